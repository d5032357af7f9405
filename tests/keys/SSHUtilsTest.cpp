// SSH algorithm lists against the names `ssh -Q` lists, the information
// objects, the terminal settings, the identification strings and the
// data-size parser.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "TestSupport.h"
#include "KeyTestUtil.h"
#include "base/QsConsts.h"
#include "keys/ssh/QsSSHUtils.h"
#include "rtl/FormatSettings.h"

// This file's own names: test files compile several to one translation unit.
namespace ssh_utils_test {

using namespace KeyTestUtil;

namespace {

std::set<std::string> SshNames(const std::string& query) {
  TScratch s;
  std::istringstream lines(s.Capture("ssh -Q " + query));
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

// Every value of the enumeration: each of its names parses back to the
// value; answers how many of the names OpenSSH lists.
template <class TList, class E>
int MatchOpenSSH(const std::set<std::string>& known, int count) {
  int matched = 0;
  for (int v = 0; v < count; ++v) {
    TList list(nullptr);
    list.AddAlgorithm(static_cast<E>(v));
    std::vector<std::string> names;
    std::istringstream parts(list.GetAsString());
    for (std::string part; std::getline(parts, part, ',');) names.push_back(part);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      if (known.count(name)) ++matched;
      TList back(nullptr);
      back.SetAsString(name);
      EXPECT_EQ(back.GetCount(), 1);
      if (back.GetCount() == 1) {
        EXPECT_EQ(back.GetItem(0)->Algorithm, static_cast<E>(v));
      }
    }
  }
  return matched;
}

TEST(SSHUtils, NamesMatchOpenSSH) {
  // OpenSSH dropped blowfish and cast128; the rest it lists.
  EXPECT_EQ((MatchOpenSSH<TQsSSHCiphers, TQsSymmetricAlgorithm>(SshNames("cipher"), saTripleDES_cbc + 1)), 7);
  // OpenSSH has no hmac-sha2-224/384.
  EXPECT_EQ((MatchOpenSSH<TQsSSHHMacAlgorithms, TQsHMACAlgorithm>(SshNames("mac"), hmacMD5 + 1)), 7);
  EXPECT_EQ((MatchOpenSSH<TQsSSHKeyExchangeAlgorithms, TQsKeyExchangeAlgorithm>(SshNames("kex"), keDHExchSha1 + 1)),
            12);
  const std::set<std::string> keys = SshNames("key");
  for (const char* name : {"ssh-dss", "ssh-rsa", "ecdsa-sha2-nistp256", "ssh-ed25519"}) {
    EXPECT_TRUE(keys.count(name)) << name;
    TQsSSHHostKeyAlgorithms list(nullptr);
    list.SetAsString(name);
    EXPECT_EQ(list.GetItem(0)->Algorithm, std::string(name) == "ssh-dss"   ? aaDSA
                                          : std::string(name) == "ssh-rsa" ? aaRSA
                                                                           : aaEC);
  }
}

TEST(SSHUtils, NameListsParseAndPrint) {
  TQsSSHCiphers ciphers(nullptr);
  ciphers.SetAsString("  AES128-CTR , 3des-cbc  ");
  ASSERT_EQ(ciphers.GetCount(), 2);
  EXPECT_EQ(ciphers.GetItem(0)->Algorithm, saAES128_ctr);
  EXPECT_EQ(ciphers.GetItem(1)->Algorithm, saTripleDES_cbc);
  EXPECT_EQ(ciphers.GetAsString(), "aes128-ctr,3des-cbc");

  TQsSSHKeyExchangeAlgorithms kex(nullptr);
  kex.AddAlgorithm(keCurve25519Sha256);
  EXPECT_EQ(kex.GetAsString(), "curve25519-sha256,curve25519-sha256@libssh.org");
  TQsSSHKeyExchangeAlgorithms kexBack(nullptr);
  kexBack.SetAsString(kex.GetAsString());
  ASSERT_EQ(kexBack.GetCount(), 2);
  EXPECT_EQ(kexBack.GetItem(0)->Algorithm, keCurve25519Sha256);
  EXPECT_EQ(kexBack.GetItem(1)->Algorithm, keCurve25519Sha256);

  TQsSSHHostKeyAlgorithms hostKeys(nullptr);
  hostKeys.SetAsString("rsa-sha2-512,ssh-ed25519");
  EXPECT_EQ(hostKeys.GetAsString(), "ssh-rsa,ecdsa");

  TQsSSHHMacAlgorithms macs(nullptr);
  macs.SetAsString("hmac-sha2-256-etm@openssh.com,hmac-sha1");
  EXPECT_EQ(macs.GetItem(0)->Algorithm, hmacSHA2_256_etm);

  const struct {
    std::function<void()> parse;
    TQsErrorCode code;
  } bad[] = {
      {[] { TQsSSHCiphers(nullptr).SetAsString("aes128-gcm@openssh.com"); }, seInvalidCipherAlgorithm},
      {[] { TQsSSHHMacAlgorithms(nullptr).SetAsString("umac-64@openssh.com"); }, seInvalidHashAlgorithm},
      {[] { TQsSSHKeyExchangeAlgorithms(nullptr).SetAsString("sntrup761x25519-sha512"); }, seInvalidKeyExchangeAlgorithm},
      {[] { TQsSSHHostKeyAlgorithms(nullptr).SetAsString("sk-ssh-ed25519@openssh.com"); }, seInvalidPublicKeyAlgorithm},
  };
  for (const auto& b : bad) EXPECT_EQ(CodeOf(b.parse), b.code);

  TQsSSHCipherItem a, c;
  a.Algorithm = saCast128_cbc;
  c.Assign(a);
  EXPECT_EQ(c.Algorithm, saCast128_cbc);
}

TEST(SSHUtils, ParseDataSize) {
  const struct {
    const char* text;
    std::int64_t value;
    const char* after;
  } cases[] = {{"256M", 256ll << 20, "256M"}, {"1G", 1ll << 30, "1G"},   {"1.5K", 1536, "1.5K"},
               {"10", 10240, "10"},           {"", 0, ""},               {"2G", 2ll << 30, "2G"},
               {"2GB", 2ll << 30, "2G"},      {" 3 K", 3072, " 3 K"},    {"0.5M", 512 << 10, "0.5M"}};
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(QsSSHUtils::ParseDataSize(text), c.value) << c.text;
    EXPECT_EQ(text, c.after);
  }
  for (const char* bad : {"256m", "abc", "1e400", "9000000000G"}) {
    std::string text = bad;
    EXPECT_THROW(QsSSHUtils::ParseDataSize(text), EConvertError) << bad;
  }
  // A decimal-comma default does not change how sizes read.
  TFormatSettings comma = DefaultFormatSettings();
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  const TestSupport::TFormatSettingsScope settings(comma);
  std::string text = "1.5K";
  std::int64_t value = 0;
  EXPECT_NO_THROW(value = QsSSHUtils::ParseDataSize(text));
  EXPECT_EQ(value, 1536);
}

TEST(SSHUtils, InformationObjectsAndTerminal) {
  const void* notified = nullptr;
  const void* address = nullptr;
  {
    TQsSSHClientInfo info;
    address = &info;
    info.OnDestroy = [&](TQsSSHConnectionInfo* sender) { notified = sender; };
    EXPECT_EQ(info.GetChannelPermissions(), AllChannelPermissions);
    EXPECT_EQ(info.GetCiphersClientToServer().GetCount(), 0);
    TQsSSHCiphers given(nullptr);
    given.SetAsString("aes256-ctr,aes128-cbc");
    TQsSSHConnectionInfoUtils::SetCiphersClientToServer(info, given);
    TQsSSHConnectionInfoUtils::SetCiphersClientToServer(info, info.GetCiphersClientToServer());
    EXPECT_EQ(info.GetCiphersClientToServer().GetAsString(), "aes256-ctr,aes128-cbc");
    TQsSSHConnectionInfoUtils::SetUserName(info, "alice");
    TQsSSHConnectionInfoUtils::SetChannelPermissions(info, ChannelPermissionBit(cpAllowShell));
    EXPECT_EQ(info.GetChannelPermissions(), 4u);
    TQsSFTPSessionInfo sftp(&info);
    EXPECT_EQ(sftp.GetUserName(), "alice");
    EXPECT_EQ(sftp.GetConnectionInfo(), &info);
  }
  EXPECT_EQ(notified, address);

  TQsTerminalInfo terminal;
  EXPECT_EQ(terminal.Cols, 80);
  EXPECT_EQ(terminal.Rows, 25);
  EXPECT_EQ(terminal.Width, 640);
  EXPECT_EQ(terminal.Height, 480);
  EXPECT_EQ(terminal.TerminalType, "vt100");
  bool stored = true;
  terminal.DefineProperties([&](const std::string& name, bool hasData) {
    EXPECT_EQ(name, "TerminalType");
    stored = hasData;
  });
  EXPECT_FALSE(stored);
  TQsTerminalInfo copy;
  terminal.Cols = 132;
  terminal.TerminalType = "xterm";
  copy.Assign(&terminal);
  EXPECT_EQ(copy.Cols, 132);
  copy.DefineProperties([&](const std::string&, bool hasData) { stored = hasData; });
  EXPECT_TRUE(stored);

  EXPECT_EQ(TSshUtils::GetClientVersion(false), "SSH-2.0-Brelix_10.5");
  EXPECT_EQ(TSshUtils::GetServerVersion(false), "SSH-2.0-Brelix_10.5");
  EXPECT_EQ(TSshUtils::GetClientVersion(true), "SSH-1.5-Brelix-1.0");
  EXPECT_EQ(std::string(QsSSHUtils::DataSizeValues[3]), "2G");
}

}  // namespace

}  // namespace ssh_utils_test
