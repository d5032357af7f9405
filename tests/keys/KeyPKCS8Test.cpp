// The key object's PKCS#8 reader and writer against openssl: PrivateKeyInfo
// of RSA, DSA, EC, X25519 and Ed25519 keys written octet for octet as
// openssl writes them, EncryptedPrivateKeyInfo of openssl's schemes read
// here (also through the file import, DER or PEM, with the reason a key
// does not come out), and ours read by openssl under each cipher.
#include <gtest/gtest.h>

#include "KeyTestUtil.h"
#include "keys/asn1/QsASN1.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Stream.h"

// This file's own names: test files compile several to one translation unit.
namespace key_pkcs8_test {

using namespace KeyTestUtil;
using ASN1TestUtil::ReadFile;

namespace {

int ModeOf(const TQsKey& key) {
  const auto* curve = dynamic_cast<const TQsECCryptographyX25519*>(key.GetECRecord().Curve.get());
  return curve ? curve->Mode : -1;
}

class KeyPKCS8 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    S = new TScratch;
    ASSERT_EQ(S->Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem"
                     " && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dp.pem"
                     " && openssl genpkey -paramfile dp.pem -out dsa.pem"
                     " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec.pem"
                     " && openssl genpkey -algorithm X25519 -out x25519.pem"
                     " && openssl genpkey -algorithm ED25519 -out ed25519.pem"
                     " && for k in rsa dsa ec x25519 ed25519; do"
                     " openssl pkcs8 -topk8 -nocrypt -in $k.pem -outform DER -out $k.p8 || exit 1; done"),
              0);
  }
  static void TearDownTestSuite() {
    delete S;
    S = nullptr;
  }
  static TBytes File(const std::string& name) { return ReadFile(S->Path(name)); }
  static TScratch* S;
};

TScratch* KeyPKCS8::S = nullptr;

// Every kind reads and is written back exactly as openssl wrote it; X25519
// keeps its identifier and mode, Ed25519 its own.
TEST_F(KeyPKCS8, PlainBothWays) {
  struct Row {
    const char* Name;
    TQsAsymmetricAlgorithm Algorithm;
    int Mode;  // Curve25519 mode, -1 for others
  } rows[] = {{"rsa", aaRSA, -1}, {"dsa", aaDSA, -1}, {"ec", aaEC, -1}, {"x25519", aaEC, 0}, {"ed25519", aaEC, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const TBytes p8 = File(std::string(r.Name) + ".p8");
    TQsKey key;
    key.DecodePKCS8(p8);
    ASSERT_TRUE(key.GetReady());
    EXPECT_EQ(key.GetAlgorithm(), r.Algorithm);
    EXPECT_EQ(ModeOf(key), r.Mode);
    EXPECT_TRUE(key.GetIsPrivate());
    EXPECT_EQ(ToHex(key.EncodePKCS8()), ToHex(p8));
    TQsKey back;
    back.ImportFromBytes(key.EncodePKCS8(), kefPKCS8, aaRSA, false);
    EXPECT_EQ(ModeOf(back), r.Mode);
    EXPECT_TRUE(back.IsEqual(&key));
  }
  // Our own X25519 key: id-X25519 on the way out, X25519 on the way in.
  TQsKey x;
  x.GenerateEC(x25519);
  const TBytes p8 = x.EncodePKCS8();
  EXPECT_NE(ToHex(p8).find("06032B656E"), std::string::npos);
  WriteBytes(*S, "ours-x.p8", p8);
  EXPECT_EQ(S->Capture("openssl pkey -inform DER -in ours-x.p8 -noout -text | head -1"), "X25519 Private-Key:\n");
  TQsKey back;
  back.DecodePKCS8(p8);
  EXPECT_EQ(ModeOf(back), 0);
  EXPECT_TRUE(back.IsEqual(&x));
  // Unknown algorithm and a public key.
  TQsKey none;
  std::string hex = ToHex(File("x25519.p8"));
  hex.replace(hex.find("06032B656E"), 10, "06032B656F");  // 1.3.101.111
  const TBytes unknown = Hex(hex);
  none.DecodePKCS8(unknown);
  EXPECT_FALSE(none.GetReady());
  EXPECT_EQ(CodeOf([&] { none.ImportFromBytes(unknown, kefPKCS8, aaRSA, false); }), seBrokenKey);
  TQsKey pub;
  pub.SetCurve25519PublicKey(TBytes(32, 9), 1);
  EXPECT_EQ(CodeOf([&] { pub.EncodePKCS8(); }), seBrokenKey);
  EXPECT_EQ(CodeOf([&] { TQsKey().EncodePKCS8(); }), seKeyNotReady);
}

// openssl's encrypted files read here: PBES2 with each PRF and cipher, and
// the PKCS#12 scheme; a wrong password leaves the key not Ready.
TEST_F(KeyPKCS8, OpenSSLEncryptedRead) {
  const char* const schemes[] = {"-v2 aes-256-cbc -v2prf hmacWithSHA1", "-v2 aes-256-cbc -v2prf hmacWithSHA256",
                                 "-v2 aes-128-cbc", "-v2 des3", "-v1 PBE-SHA1-3DES"};
  for (const char* name : {"rsa", "ec", "ed25519"}) {
    const TBytes plain = File(std::string(name) + ".p8");
    for (const char* scheme : schemes) {
      SCOPED_TRACE(std::string(name) + " " + scheme);
      ASSERT_EQ(S->Run("openssl pkcs8 -topk8 " + std::string(scheme) + " -passout pass:s3cret -in " + name +
                       ".pem -outform DER -out enc.p8"),
                0);
      const TBytes enc = File("enc.p8");
      TQsKey key;
      key.DecodeEncryptedPKCS8(enc, "s3cret");
      ASSERT_TRUE(key.GetReady());
      EXPECT_EQ(ToHex(key.EncodePKCS8()), ToHex(plain));
      key.DecodeEncryptedPKCS8(enc, "wrong");
      EXPECT_FALSE(key.GetReady());
    }
  }
}

// The same files through the import entry point: DER EncryptedPrivateKeyInfo
// (no PEM armour) from a file and a stream, and PEM; a key that does not
// come out says why.
TEST_F(KeyPKCS8, EncryptedImportFromFileGivesTheReason) {
  const char* const schemes[] = {"-v2 aes-256-cbc -v2prf hmacWithSHA256", "-v2 aes-128-cbc", "-v2 des3",
                                 "-v1 PBE-SHA1-3DES"};
  for (const char* name : {"rsa", "dsa", "ec", "ed25519"}) {
    const TBytes plain = File(std::string(name) + ".p8");
    for (const char* scheme : schemes) {
      for (const char* form : {"DER", "PEM"}) {
        SCOPED_TRACE(std::string(name) + " " + scheme + " " + form);
        ASSERT_EQ(S->Run("openssl pkcs8 -topk8 " + std::string(scheme) + " -passout pass:s3cret -in " + name +
                         ".pem -outform " + form + " -out enc.key"),
                  0);
        TQsKey key;
        ASSERT_EQ(CodeOf([&] { key.ImportFromFile(S->Path("enc.key"), "s3cret"); }), seSuccess);
        EXPECT_EQ(ToHex(key.EncodePKCS8()), ToHex(plain));
        TBytesStream stream(File("enc.key"));
        TQsKey fromStream;
        fromStream.ImportFromStream(stream, "s3cret");
        EXPECT_TRUE(fromStream.IsEqual(&key));
      }
    }
  }
  const struct {
    const char* What;
    const char* Make;  // openssl pkcs8 options that write enc.key
    const char* Password;
    TQsErrorCode Code;
    const char* Message;
  } rows[] = {
      {"wrong password", "-v2 aes-256-cbc -passout pass:s3cret", "wrong", seBrokenKey,
       "Key is broken: wrong password or damaged data"},
      {"no password", "-v2 aes-256-cbc -passout pass:s3cret", "", sePasswordNotSpecified, "Password not specified"},
      {"scrypt", "-scrypt -passout pass:s3cret", "s3cret", seUnsupportedKeyEncryption, "Unsupported key encryption"},
  };
  for (const auto& row : rows) {
    for (const char* form : {"DER", "PEM"}) {
      SCOPED_TRACE(std::string(row.What) + " " + form);
      ASSERT_EQ(S->Run(std::string("openssl pkcs8 -topk8 ") + row.Make + " -in rsa.pem -outform " + form +
                       " -out enc.key"),
                0);
      TQsKey key;
      try {
        key.ImportFromFile(S->Path("enc.key"), row.Password);
        ADD_FAILURE() << "imported";
      } catch (const EQsError& e) {
        EXPECT_EQ(e.ErrorCode, row.Code);
        EXPECT_STREQ(e.what(), row.Message);
      }
      EXPECT_FALSE(key.GetReady());
    }
  }
}

// Ours read by openssl under each cipher; the structure names the PRF it
// used, salt and IV are one block, and the padding is never left out (a
// plain text of whole blocks gets a whole block).
TEST_F(KeyPKCS8, EncryptedWrittenForOpenSSL) {
  struct Row {
    TQsSymmetricAlgorithm Cipher;
    const char* Oid;
    int Block;
    bool Sha256;
  } rows[] = {{saAES256_cbc, "2.16.840.1.101.3.4.1.42", 16, true},
              {saAES192_cbc, "2.16.840.1.101.3.4.1.22", 16, false},
              {saAES128_cbc, "2.16.840.1.101.3.4.1.2", 16, false},
              {saTripleDES_cbc, "1.2.840.113549.3.7", 8, false}};
  for (const char* name : {"rsa", "dsa", "ec", "x25519", "ed25519"}) {
    TQsKey key;
    key.DecodePKCS8(File(std::string(name) + ".p8"));
    const TBytes plain = key.EncodePKCS8();
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(name) + " " + r.Oid);
      const TBytes enc = key.EncodeEncryptedPKCS8("pässword", r.Cipher);
      TQsASN1Compiler c;
      ASSERT_TRUE(c.ParseBytes(asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, enc));
      EXPECT_EQ(c.GetLexem("Algo")->GetAsOId(), r.Oid);
      EXPECT_EQ(c.GetLexem("Iters")->GetAsInteger(), 10000);
      EXPECT_EQ(c.GetLexem("Salt")->GetAsBytes().size(), static_cast<std::size_t>(r.Block));
      EXPECT_EQ(c.GetLexem("IV")->GetAsBytes().size(), static_cast<std::size_t>(r.Block));
      EXPECT_EQ(c.GetLexem("Prf")->GetIsNull(), !r.Sha256);
      if (r.Sha256) {
        EXPECT_EQ(c.GetLexem("PrfAlgorithm")->GetAsOId(), "1.2.840.113549.2.9");
      }
      EXPECT_EQ(c.GetLexem("EncryptedData")->GetAsBytes().size(), (plain.size() / r.Block + 1) * r.Block);
      WriteBytes(*S, "ours.p8", enc);
      // openssl pkcs8 decrypts to the algorithm's own form; -topk8 makes it
      // PKCS#8 again.
      ASSERT_EQ(S->Run("openssl pkcs8 -inform DER -in ours.p8 -passin pass:pässword -out dec.pem"
                       " && openssl pkcs8 -topk8 -nocrypt -in dec.pem -outform DER -out dec.p8"),
                0);
      EXPECT_EQ(ToHex(File("dec.p8")), ToHex(plain));
      TQsKey back;
      back.DecodeEncryptedPKCS8(enc, "pässword");
      ASSERT_TRUE(back.GetReady());
      EXPECT_TRUE(back.IsEqual(&key));
    }
  }
  TQsKey key;
  key.DecodePKCS8(File("ec.p8"));
  EXPECT_EQ(CodeOf([&] { key.EncodeEncryptedPKCS8("pw", saAES256_ctr); }), seCipherNotSupported);
  EXPECT_EQ(CodeOf([&] { key.EncodeEncryptedPKCS8("pw", saBlowfish_cbc); }), seCipherNotSupported);
}

// A plain text that is a whole number of blocks long (an X25519 key: 48
// octets) still gets a block of padding.
TEST_F(KeyPKCS8, WholeBlockPadding) {
  TQsKey key;
  key.GenerateEC(x25519);
  const TBytes plain = key.EncodePKCS8();
  ASSERT_EQ(plain.size(), 48u);
  const TBytes enc = key.EncodeEncryptedPKCS8("pw", saAES128_cbc);
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, enc));
  EXPECT_EQ(c.GetLexem("EncryptedData")->GetAsBytes().size(), 64u);
  WriteBytes(*S, "whole.p8", enc);
  EXPECT_EQ(S->Run("openssl pkcs8 -inform DER -in whole.p8 -passin pass:pw -out whole.pem"
                   " && openssl pkcs8 -topk8 -nocrypt -in whole.pem -outform DER -out whole-dec.p8"),
            0);
  EXPECT_EQ(ToHex(File("whole-dec.p8")), ToHex(plain));
}

}  // namespace

}  // namespace key_pkcs8_test
