// ssh.com ("SSH2 ENCRYPTED PRIVATE KEY") private key blobs: files of
// puttygen read, files written here read by puttygen and ssh-keygen, and
// the blob's fields.
#include <gtest/gtest.h>

#include "KeyTextTestUtil.h"
#include "base/QsConsts.h"
#include "keys/key/QsPEM.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_ietf_test {

using namespace KeyTextTestUtil;

namespace {

const std::string IETFEnd = QsPEM::EndLine(QsPEM::SSH2EncryptedPrivateKeyLabel, true);

TBytes BlockBody(const std::vector<std::string>& lines) {
  std::string comment;
  return TQsKey::ReadArmoredBlock(lines, IETFEnd, comment);
}

void WriteIETFFile(const TScratch& s, const std::string& name, const TBytes& blob) {
  TMemoryStream out;
  QsPEM::WriteBlock(out, QsPEM::SSH2EncryptedPrivateKeyLabel, true, blob, "ours", QsPEM::IETFLineLength);
  WriteText(s, name, StreamText(out));
}

TEST(KeyIETF, PuttygenFilesBothWays) {
  TScratch s;
  ASSERT_EQ(s.Run("printf s3cret > pw && : > empty"), 0);
  for (const char* type : {"rsa -b 1024", "dsa -b 1024"})
    for (const std::string password : {"", "s3cret"}) {
      SCOPED_TRACE(std::string(type) + " '" + password + "'");
      const std::string pwFile = password.empty() ? "empty" : "pw";
      ASSERT_EQ(s.Run(std::string("rm -f k.* && puttygen -t ") + type + " -o k.ppk --new-passphrase empty"), 0);
      ASSERT_EQ(s.Run("puttygen k.ppk -O private-sshcom -o k.ssh --new-passphrase " + pwFile), 0);
      ASSERT_EQ(s.Run("puttygen k.ppk -O public-openssh -o k.pub"), 0);
      const TBytes publicBlob = BlobOfLine(ReadText(s, "k.pub"));
      TQsKey key;
      ASSERT_TRUE(key.ReadIETFPrivateKey(BlockBody(ReadLines(s, "k.ssh")), password));
      EXPECT_EQ(key.EncodeSSH2PublicKeyBlob(), publicBlob);
      ExpectSignsFor(key, publicBlob);
      // Ours, read by puttygen (and, unencrypted, by ssh-keygen -i).
      WriteIETFFile(s, "ours.ssh", key.WriteIETFPrivateKey(password));
      ASSERT_EQ(s.Run("rm -f ours.pub && puttygen ours.ssh --old-passphrase " + pwFile + " -O public-openssh -o ours.pub"),
                0);
      EXPECT_EQ(BlobOfLine(ReadText(s, "ours.pub")), publicBlob);
      if (password.empty()) {
        ASSERT_EQ(s.Run("ssh-keygen -i -f ours.ssh > conv && chmod 600 conv"), 0);
        EXPECT_EQ(BlobOfLine(s.Capture("ssh-keygen -y -f conv")), publicBlob);
      }
    }
}

TEST(KeyIETF, BlobFieldsAndRoundTrip) {
  TQsKey rsa;
  rsa.Generate(aaRSA, 1024);
  for (const std::string password : {"", "pw"}) {
    const TBytes blob = rsa.WriteIETFPrivateKey(password);
    TSSH2DataReader r(blob);
    EXPECT_EQ(r.ReadUInt32(), 0x3F6FF9EBu);
    EXPECT_EQ(r.ReadUInt32(), blob.size());  // total length
    r.ReadString();
    const TBytes cipher = r.ReadString();
    EXPECT_EQ(std::string(cipher.begin(), cipher.end()), password.empty() ? "none" : "3des-cbc");
    const TBytes data = r.ReadString();
    EXPECT_EQ(r.Rest(), 0);
    if (password.empty()) {
      // No padding: the inner length is everything after itself.
      EXPECT_EQ(QsConsts::ReadUInt32BE(data.data(), 0), data.size() - 4);
    } else {
      EXPECT_EQ(data.size() % 8, 0u);
    }
    TQsKey back;
    ASSERT_TRUE(back.ReadIETFPrivateKey(blob, password));
    EXPECT_TRUE(back.IsEqual(&rsa));
    EXPECT_TRUE(back.GetRSANumbers().P->Equals(rsa.GetRSANumbers().P.get()));
    EXPECT_TRUE(back.GetRSANumbers().Q->Equals(rsa.GetRSANumbers().Q.get()));
  }
  // Encrypted with a password: the inner length excludes the padding.
  TQsKey dsa;
  dsa.Generate(aaDSA, 1024);
  const TBytes plain = dsa.WriteIETFPrivateKey("");
  TQsKey back;
  ASSERT_TRUE(back.ReadIETFPrivateKey(dsa.WriteIETFPrivateKey("pw"), "pw"));
  EXPECT_TRUE(back.IsEqual(&dsa));
  // A wrong password gives numbers that make no key.
  EXPECT_EQ(CodeOf([&] { back.ReadIETFPrivateKey(rsa.WriteIETFPrivateKey("pw"), "wrong"); }), seBrokenKey);
  EXPECT_FALSE(back.GetReady());
  EXPECT_EQ(CodeOf([&] { back.ReadIETFPrivateKey(dsa.WriteIETFPrivateKey("pw"), "wrong"); }), seBrokenKey);
  EXPECT_FALSE(back.GetReady());
}

TEST(KeyIETF, ForeignAndBrokenBlobs) {
  TQsKey rsa;
  rsa.Generate(aaRSA, 1024);
  const TBytes good = rsa.WriteIETFPrivateKey("");
  auto withCipher = [&](const std::string& name) {
    TSSH2DataReader r(good);
    r.ReadUInt32();
    r.ReadUInt32();
    const TBytes type = r.ReadString();
    r.ReadString();
    TSSH2DataStream out;
    out.WriteInt32(0x3F6FF9EB);
    out.WriteInt32(0);
    out.WriteString(type);
    out.WriteAString(name);
    out.WriteString(r.ReadString());
    return out.ToBytes();
  };
  TBytes badMagic = good;
  badMagic[0] ^= 1;
  TQsKey key;
  key.Generate(aaRSA, 512);
  EXPECT_FALSE(key.ReadIETFPrivateKey(withCipher("aes128-cbc"), ""));
  EXPECT_FALSE(key.GetReady());
  EXPECT_FALSE(key.ReadIETFPrivateKey(badMagic, ""));
  EXPECT_TRUE(key.ReadIETFPrivateKey(withCipher("none"), ""));
  EXPECT_EQ(CodeOf([&] { key.ReadIETFPrivateKey(TBytes(good.begin(), good.end() - 5), ""); }), seUnexpectedEOP);
  EXPECT_FALSE(key.GetReady());
  // Public and EC keys are not written.
  TQsKey ec;
  ec.GenerateEC(secp256r1);
  EXPECT_EQ(CodeOf([&] { ec.WriteIETFPrivateKey(""); }), seNotCompatibleFormatWithECKey);
  TQsKey pub;
  pub.ImportSSH2PublicKeyBlob(rsa.EncodeSSH2PublicKeyBlob());
  EXPECT_EQ(CodeOf([&] { pub.WriteIETFPrivateKey(""); }), seKeyNotPrivate);
}

}  // namespace

}  // namespace key_ietf_test
