// The key object's "openssh-key-v1" reader and writer against ssh-keygen:
// RSA, ECDSA and Ed25519 keys under each cipher ssh-keygen writes read
// here, and our Ed25519 containers under each cipher read by ssh-keygen.
#include <gtest/gtest.h>

#include <sstream>

#include "KeyTestUtil.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_open_ssh_test {

using namespace KeyTestUtil;

namespace {

const char* const Begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
const char* const End = "-----END OPENSSH PRIVATE KEY-----";

// The container inside an OPENSSH PRIVATE KEY block.
TBytes Unframe(const std::string& text) {
  std::istringstream in(text);
  std::string line, body;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == Begin) inside = true;
    else if (line == End) inside = false;
    else if (inside) body += line;
  }
  return TBase64::Decode(Bytes(body));
}

std::string Frame(const TBytes& container) {
  const std::string b64 = Base64(container);
  std::string out = std::string(Begin) + "\n";
  for (std::size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  return out + End + "\n";
}

// The Base64 blob field of a one-line public key.
std::string BlobField(const std::string& line) {
  std::istringstream in(line);
  std::string type, blob;
  in >> type >> blob;
  return blob;
}

std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }

// A container with the given KDF and cipher fields around a plain section.
TBytes Container(const std::string& cipher, const std::string& kdf, const TBytes& options, const TBytes& section,
                 std::uint32_t count = 1) {
  TSSH2DataStream out;
  out.WriteRaw(Bytes(std::string("openssh-key-v1") + '\0'));
  out.WriteAString(cipher);
  out.WriteAString(kdf);
  out.WriteString(options);
  out.WriteInt32(count);
  out.WriteString(TBytes());
  out.WriteString(section);
  return out.ToBytes();
}

class KeyOpenSSH : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { S = new TScratch; }
  static void TearDownTestSuite() {
    delete S;
    S = nullptr;
  }
  static TScratch* S;
};

TScratch* KeyOpenSSH::S = nullptr;

// ssh-keygen's keys under each of its block ciphers (key and IV lengths of
// the cipher), and without one: the same public key as ssh-keygen's.
TEST_F(KeyOpenSSH, SshKeygenFilesRead) {
  struct Row {
    const char* Type;  // ssh-keygen -t and -b
    const char* Cipher;
  } rows[] = {
      {"ed25519", ""},           {"ed25519", "aes256-ctr"}, {"ed25519", "aes192-ctr"},
      {"ed25519", "aes128-ctr"}, {"ed25519", "aes256-cbc"}, {"ed25519", "aes192-cbc"},
      {"ed25519", "aes128-cbc"}, {"ed25519", "3des-cbc"},   {"rsa -b 1024", "aes128-ctr"},
      {"rsa -b 1024", ""},       {"ecdsa -b 256", "aes256-ctr"}, {"ecdsa -b 384", "3des-cbc"},
      {"ecdsa -b 521", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Type) + " " + r.Cipher);
    const std::string password = *r.Cipher ? "sesame" : "";
    S->Run("rm -f k k.pub");
    std::string cmd = "ssh-keygen -q -t " + std::string(r.Type) + " -N '" + password + "' -f k";
    if (*r.Cipher) cmd += " -Z " + std::string(r.Cipher);
    ASSERT_EQ(S->Run(cmd), 0) << cmd;
    const TBytes container = Unframe(S->Capture("cat k"));
    TQsKey key;
    key.ReadOpenSSHPrivateKey(container, password);
    ASSERT_TRUE(key.GetReady());
    EXPECT_TRUE(key.GetIsPrivate());
    EXPECT_EQ(Base64(key.EncodeSSH2PublicKeyBlob()), BlobField(S->Capture("cat k.pub")));
    // The key signs: ssh-keygen's public key verifies it.
    const TBytes hash(32, 0x5A);
    const TQsPaddingMode padding = key.GetAlgorithm() == aaRSA ? TQsPaddingMode::pmPKCS1 : TQsPaddingMode::pmNone;
    EXPECT_TRUE(key.VerifyHashSign(hash, key.SignHash(hash, haSHA2_256, padding), haSHA2_256, padding));
    if (!password.empty()) {
      EXPECT_EQ(CodeOf([&] { key.ReadOpenSSHPrivateKey(container, "wrong"); }), seWrongDataFormat);
      EXPECT_FALSE(key.GetReady());
      EXPECT_EQ(CodeOf([&] { key.ReadOpenSSHPrivateKey(container, ""); }), sePasswordNotSpecified);
    }
  }
}

// Our Ed25519 containers under each cipher, and without one, open in
// ssh-keygen (-y gives the same public key) and here.
TEST_F(KeyOpenSSH, WrittenForSshKeygen) {
  ASSERT_EQ(S->Run("rm -f e e.pub && ssh-keygen -q -t ed25519 -N '' -f e"), 0);
  TQsKey key;
  key.ReadOpenSSHPrivateKey(Unframe(S->Capture("cat e")), "");
  const std::string blob = BlobField(S->Capture("cat e.pub"));
  struct Row {
    TQsSymmetricAlgorithm Cipher;
    const char* Name;
  } rows[] = {{saAES256_ctr, "aes256-ctr"}, {saAES192_ctr, "aes192-ctr"}, {saAES128_ctr, "aes128-ctr"},
              {saAES256_cbc, "aes256-cbc"}, {saAES192_cbc, "aes192-cbc"}, {saAES128_cbc, "aes128-cbc"},
              {saTripleDES_cbc, "3des-cbc"}};
  for (const char* password : {"", "pa ss"}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.Name) + " '" + password + "'");
      const TBytes container = key.WriteOpenSSHPrivateKey(password, r.Cipher);
      TSSH2DataReader reader(container);
      reader.ReadBytes(15);
      const std::string cipher = Text(reader.ReadString()), kdf = Text(reader.ReadString());
      const TBytes options = reader.ReadString();
      if (*password) {
        EXPECT_EQ(cipher, r.Name);
        EXPECT_EQ(kdf, "bcrypt");
        TSSH2DataReader o(options);
        EXPECT_EQ(o.ReadString().size(), 16u);
        EXPECT_EQ(o.ReadUInt32(), 16u);
      } else {
        EXPECT_EQ(cipher, "none");
        EXPECT_EQ(kdf, "none");
        EXPECT_TRUE(options.empty());
      }
      EXPECT_EQ(reader.ReadUInt32(), 1u);
      EXPECT_EQ(Base64(reader.ReadString()), blob);
      EXPECT_EQ(reader.ReadString().size() % 16, 0u);
      WriteBytes(*S, "ours", Bytes(Frame(container)));
      S->Run("chmod 600 ours");
      EXPECT_EQ(BlobField(S->Capture("ssh-keygen -y -P '" + std::string(password) + "' -f ours")), blob);
      TQsKey back;
      back.ReadOpenSSHPrivateKey(container, password);
      EXPECT_TRUE(back.IsEqual(&key));
      if (!*password) break;  // without a password the cipher plays no part
    }
  }
}

// Hand-made containers: the KDF "none" ignores the cipher name, a DSA key,
// a wrong count, KDF or cipher name, unequal check integers, a short
// container, a truncated section and a public key that is not the seed's.
TEST_F(KeyOpenSSH, ContainerFaults) {
  TQsKey key;
  key.GenerateEC(x25519);
  ASSERT_EQ(S->Run("rm -f e e.pub && ssh-keygen -q -t ed25519 -N '' -f e"), 0);
  TQsKey ed;
  ed.ReadOpenSSHPrivateKey(Unframe(S->Capture("cat e")), "");
  // The private section of ed, as written plain.
  const TBytes plain = ed.WriteOpenSSHPrivateKey("", saAES256_ctr);
  TSSH2DataReader r(plain);
  r.ReadBytes(15);
  r.ReadString();
  r.ReadString();
  r.ReadString();
  r.ReadUInt32();
  r.ReadString();
  const TBytes section = r.ReadString();
  // The padding makes a whole number of 16-octet blocks, 1 to 16 octets.
  EXPECT_EQ(section.size() % 16, 0u);
  EXPECT_GE(section.back(), 1);
  EXPECT_LE(section.back(), 16);

  TSSH2DataStream dssStream;
  dssStream.WriteInt32(7);
  dssStream.WriteInt32(7);
  dssStream.WriteAString("ssh-dss");
  const TBytes dss = dssStream.ToBytes();
  TBytes unequal = section;
  unequal[0] ^= 1;
  TBytes otherPublic = section;
  otherPublic[4 + 4 + 4 + 11 + 4] ^= 1;  // first octet of the public point
  TSSH2DataStream optionsStream, manyRoundsStream;
  optionsStream.WriteString(TBytes(16, 1));
  optionsStream.WriteInt32(16);
  manyRoundsStream.WriteString(TBytes(16, 1));
  manyRoundsStream.WriteInt32(0xFFFFFFFFu);
  const TBytes options = optionsStream.ToBytes(), manyRounds = manyRoundsStream.ToBytes();
  TBytes badMagic = Container("none", "none", TBytes(), section);
  badMagic[3] = 'X';
  struct Row {
    const char* Name;
    TBytes Data;
    const char* Password;
    TQsErrorCode Code;
  } rows[] = {
      {"none with a cipher name", Container("aes256-ctr", "none", TBytes(), section), "", seSuccess},
      {"14 octets", Bytes("openssh-key-v1"), "", seUnexpectedEOP},
      {"ssh-dss", Container("none", "none", TBytes(), dss), "", seWrongDataFormat},
      {"two keys", Container("none", "none", TBytes(), section, 2), "", seWrongDataFormat},
      {"bad magic", badMagic, "", seWrongDataFormat},
      {"unknown kdf", Container("none", "scrypt", TBytes(), section), "", seUnsupportedKeyEncryption},
      {"unknown cipher", Container("twofish-cbc", "bcrypt", options, section), "pw", seInvalidCipherAlgorithm},
      {"too many rounds", Container("aes256-ctr", "bcrypt", manyRounds, section), "pw", seUnsupportedKeyEncryption},
      {"partial block", Container("aes256-cbc", "bcrypt", options, TBytes(section.begin(), section.end() - 1)), "pw",
       seWrongDataFormat},
      {"unequal checks", Container("none", "none", TBytes(), unequal), "", seWrongDataFormat},
      {"other public key", Container("none", "none", TBytes(), otherPublic), "", seBrokenKey},
      {"short section", Container("none", "none", TBytes(), TBytes(section.begin(), section.begin() + 30)), "",
       seUnexpectedEOP},
      {"short container", TBytes(plain.begin(), plain.begin() + 40), "", seUnexpectedEOP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TQsKey k;
    EXPECT_EQ(CodeOf([&] { k.ReadOpenSSHPrivateKey(row.Data, row.Password); }), row.Code);
    EXPECT_EQ(k.GetReady(), row.Code == seSuccess);
    if (row.Code == seSuccess) {
      EXPECT_TRUE(k.IsEqual(&ed));
    }
  }
  // The magic is compared without regard to case.
  TBytes upper = Container("none", "none", TBytes(), section);
  for (int i = 0; i < 14; ++i)
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<Byte>(upper[i] - 32);
  TQsKey k;
  k.ReadOpenSSHPrivateKey(upper, "");
  EXPECT_TRUE(k.IsEqual(&ed));
  // Only Curve25519 keys are written.
  TQsKey ec;
  ec.GenerateEC(secp256r1);
  EXPECT_THROW(ec.WriteOpenSSHPrivateKey("", saAES256_ctr), Exception);
}

// An X25519 private key in the default form goes through the Ed25519
// container, which has no X25519 kind: its public key tells it apart, so it
// comes back as the same X25519 key (ssh-keygen's Ed25519 files above stay
// Ed25519).
TEST_F(KeyOpenSSH, X25519DefaultFormatRoundTrip) {
  TQsKey key;
  key.GenerateEC(x25519);
  TQsKey back;
  EXPECT_EQ(CodeOf([&] { back.ReadOpenSSHPrivateKey(key.GetKeyDER(), ""); }), seSuccess);
  ASSERT_TRUE(back.GetReady());
  EXPECT_TRUE(back.IsEqual(&key));
}

}  // namespace

}  // namespace key_open_ssh_test
