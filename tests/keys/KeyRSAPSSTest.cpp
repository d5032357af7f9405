// RSASSA-PSS keys (id-RSASSA-PSS, RFC 4055) in PKCS#8 against openssl:
// openssl's keys with and without parameters (and their "PUBLIC KEY"
// files) read as RSA keys restricted to RSASSA-PSS, written back under the same identifier (openssl derives the
// same public key from ours), sign for openssl's verifier, and refuse
// PKCS#1 v1.5 and encryption.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "KeyTestUtil.h"
#include "keys/asn1/QsASN1.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Stream.h"

// This file's own names: test files compile several to one translation unit.
namespace key_rsapss_test {

using namespace KeyTestUtil;
using ASN1TestUtil::ReadFile;
using ASN1TestUtil::Tlv;

namespace {

class KeyRSAPSS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    S = new TScratch;
    Ready = S->Run("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out bare.pem"
                   " && openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048"
                   " -pkeyopt rsa_pss_keygen_md:sha384 -pkeyopt rsa_pss_keygen_mgf1_md:sha384"
                   " -pkeyopt rsa_pss_keygen_saltlen:48 -out sha384.pem"
                   " && for k in bare sha384; do openssl pkey -in $k.pem -pubout -out $k.pub || exit 1; done") == 0;
  }
  static void TearDownTestSuite() {
    delete S;
    S = nullptr;
  }
  void SetUp() override {
    REQUIRE_PEER(Ready, "openssl could not make RSA-PSS keys");
  }
  static TScratch* S;
  static bool Ready;
};

TScratch* KeyRSAPSS::S = nullptr;
bool KeyRSAPSS::Ready = false;

TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

void WriteBytes(const std::string& path, const TBytes& bytes) {
  TFileStream out(path, fmCreate);
  out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

TEST_F(KeyRSAPSS, OpensslKeysReadWriteBackAndSign) {
  struct Row {
    const char* Name;
    bool Parameters;
    TQsHashAlgorithm Hash;  // of the key's PSS parameters after reading
    int Salt;
    const char* Digest;
  } rows[] = {{"bare", false, haSHA1, 20, "sha256"}, {"sha384", true, haSHA2_384, 48, "sha384"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const std::string name = r.Name;
    TQsKey key;
    key.ImportFromFile(S->Path(name + ".pem"), "");
    ASSERT_TRUE(key.GetReady());
    EXPECT_EQ(key.GetAlgorithm(), aaRSA);
    EXPECT_TRUE(key.GetIsPrivate());
    EXPECT_TRUE(key.GetIsRSAPSSKey());
    EXPECT_EQ(key.GetRSAPSSKeyParameters().empty(), !r.Parameters);
    EXPECT_EQ(key.GetPSSParams().HashAlgorithm, r.Hash);
    EXPECT_EQ(key.GetPSSParams().SaltLength, r.Salt);

    // Its "PUBLIC KEY" (SubjectPublicKeyInfo under id-RSASSA-PSS) reads as
    // the public half, restricted alike.
    TQsKey pub;
    pub.ImportFromFile(S->Path(name + ".pub"), "");
    EXPECT_FALSE(pub.GetIsPrivate());
    EXPECT_TRUE(pub.GetIsRSAPSSKey());
    EXPECT_EQ(pub.GetRSAPSSKeyParameters(), key.GetRSAPSSKeyParameters());
    EXPECT_TRUE(pub.IsEqual(&key));

    // Plain and encrypted PKCS#8 of ours: openssl reads them as the same
    // RSA-PSS key (same SubjectPublicKeyInfo, parameters included).
    key.ExportToFile(S->Path(name + ".ours.pem"), false, "", saAES256_cbc, kfPKCS8, "");
    key.ExportToFile(S->Path(name + ".enc.pem"), false, "pw", saAES256_cbc, kfPKCS8enc, "");
    const std::string theirs = S->Capture("openssl pkey -in " + name + ".pem -pubout");
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(S->Capture("openssl pkey -in " + name + ".ours.pem -pubout"), theirs);
    EXPECT_EQ(S->Capture("openssl pkey -in " + name + ".enc.pem -passin pass:pw -pubout"), theirs);
    // ... and ours reads back with the restriction.
    TQsKey back;
    back.ImportFromFile(S->Path(name + ".enc.pem"), "pw");
    EXPECT_TRUE(back.GetIsRSAPSSKey());
    EXPECT_EQ(back.GetRSAPSSKeyParameters(), key.GetRSAPSSKeyParameters());
    EXPECT_TRUE(back.IsEqual(&key));

    // A PSS signature of ours under the key's hash, salt = digest length.
    TQsPSSParams params;
    params.HashAlgorithm = params.MaskGenHashAlgorithm = r.Digest == std::string("sha384") ? haSHA2_384 : haSHA2_256;
    params.SaltLength = r.Digest == std::string("sha384") ? 48 : 32;
    TQsKey signer;
    signer.Assign(&key);
    EXPECT_TRUE(signer.GetIsRSAPSSKey());
    signer.SetPSSParams(&params);
    const TBytes data = Text("signed by an RSASSA-PSS key");
    WriteBytes(S->Path("data.bin"), data);
    WriteBytes(S->Path("sig.bin"), signer.Sign(data, params.HashAlgorithm, TQsPaddingMode::pmPSS));
    EXPECT_EQ(S->Run(std::string("openssl pkeyutl -verify -pubin -inkey ") + r.Name + ".pub -rawin -digest " +
                     r.Digest + " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:" +
                     std::to_string(params.SaltLength) + " -in data.bin -sigfile sig.bin"),
              0);
    // openssl's signature with the key verifies here.
    ASSERT_EQ(S->Run(std::string("openssl pkeyutl -sign -inkey ") + r.Name + ".pem -rawin -digest " + r.Digest +
                     " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:" + std::to_string(params.SaltLength) +
                     " -in data.bin -out theirs.bin"),
              0);
    EXPECT_TRUE(signer.VerifySign(data, ReadFile(S->Path("theirs.bin")), params.HashAlgorithm, TQsPaddingMode::pmPSS));

    // The restriction: no PKCS#1 v1.5 signature, no encryption.
    EXPECT_THROW(key.Sign(data, haSHA2_256, TQsPaddingMode::pmPKCS1), EQsError);
    EXPECT_FALSE(key.VerifySign(data, ReadFile(S->Path("theirs.bin")), haSHA2_256, TQsPaddingMode::pmPKCS1));
    EXPECT_THROW(key.Encrypt(data, TQsPaddingMode::pmOAEP), EQsError);
    EXPECT_THROW(key.Decrypt(TBytes(static_cast<std::size_t>(key.GetKeySize()), 1), TQsPaddingMode::pmPKCS2),
                 EQsError);
    // Lifting it makes a plain RSA key, written under rsaEncryption.
    signer.SetRSAPSSRestriction(false);
    EXPECT_FALSE(signer.GetIsRSAPSSKey());
    TQsASN1Compiler c;
    c.ParseBytes(asn1_PKCS8_KEY_DESC, signer.EncodePKCS8());
    EXPECT_EQ(c.GetLexem("PrivateKeyAlgorithm")->GetLexem("Algorithm")->GetAsOId(), "1.2.840.113549.1.1.1");
  }
}

// id-RSASSA-PSS with parameters that are not RSASSA-PSS-params leaves the
// key not Ready; a restriction on a key that is not RSA is refused.
TEST_F(KeyRSAPSS, BadParametersAndOtherAlgorithmsAreRefused) {
  TQsKey key;
  key.ImportFromFile(S->Path("sha384.pem"), "");
  // PrivateKeyInfo under id-RSASSA-PSS with the given parameters.
  const TBytes inner = key.EncodeDER(false);
  auto pkcs8 = [&](const TBytes& parameters) {
    TBytes id = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
    id.insert(id.end(), parameters.begin(), parameters.end());
    TBytes body = {0x02, 0x01, 0x00};
    const TBytes idSeq = Tlv(0x30, id), octets = Tlv(0x04, inner);
    body.insert(body.end(), idSeq.begin(), idSeq.end());
    body.insert(body.end(), octets.begin(), octets.end());
    return Tlv(0x30, body);
  };
  const TBytes good = key.GetRSAPSSKeyParameters();
  struct Case {
    const char* Name;
    TBytes Parameters;
    bool Ready;
  } cases[] = {
      {"as openssl wrote them", good, true},
      {"all defaults", {0x30, 0x00}, true},
      {"an INTEGER", {0x02, 0x01, 0x05}, false},
      {"an untagged INTEGER inside", {0x30, 0x03, 0x02, 0x01, 0x05}, false},
      {"salt length not an INTEGER", {0x30, 0x05, 0xA2, 0x03, 0x04, 0x01, 0x05}, false},
      {"fields out of order", {0x30, 0x0A, 0xA2, 0x03, 0x02, 0x01, 0x20, 0xA2, 0x03, 0x02, 0x01, 0x20}, false},
      {"salt length 32 only", {0x30, 0x05, 0xA2, 0x03, 0x02, 0x01, 0x20}, true},
      {"NULL", {0x05, 0x00}, false},
  };
  for (const Case& k : cases) {
    TQsKey read;
    read.DecodePKCS8(pkcs8(k.Parameters));
    EXPECT_EQ(read.GetReady(), k.Ready) << k.Name;
    if (k.Ready) {
      EXPECT_TRUE(read.GetIsRSAPSSKey()) << k.Name;
      EXPECT_EQ(read.GetRSAPSSKeyParameters(), k.Parameters) << k.Name;
    }
  }
  EXPECT_THROW(key.SetRSAPSSRestriction(true, TBytes{0x30, 0x03, 0x02, 0x01, 0x05}), EQsError);
  EXPECT_THROW(key.SetRSAPSSRestriction(true, TBytes{0x30, 0x00, 0x00}), EQsError);
  EXPECT_TRUE(key.GetIsRSAPSSKey());  // unchanged
  TQsKey ec;
  ec.GenerateEC(secp256r1);
  EXPECT_THROW(ec.SetRSAPSSRestriction(true), EQsError);
  EXPECT_FALSE(ec.GetIsRSAPSSKey());
}

}  // namespace

}  // namespace key_rsapss_test
