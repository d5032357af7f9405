// Certificates whose key is an id-RSASSA-PSS key (openssl req -newkey
// rsa-pss): the key decodes as an RSA key restricted to RSASSA-PSS with the
// identifier's parameters, the certificate tells its key's identifier, its
// own signature verifies, and a private key assigned to it takes the
// certificate's restriction whatever file it came from.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "../keys/ASN1TestUtil.h"
#include "keys/key/QsVaultKey.h"
#include "x509/QsVaultCertificate.h"

namespace {

class CertificateRSAPSSKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new ASN1TestUtil::TScratch();
    Ready = Dir->Run("openssl req -x509 -newkey rsa-pss -pkeyopt rsa_keygen_bits:2048 -nodes -keyout pss.key"
                     " -out pss.pem -days 2 -subj /CN=pss"
                     " && openssl req -x509 -newkey rsa-pss -pkeyopt rsa_keygen_bits:2048 -pkeyopt"
                     " rsa_pss_keygen_md:sha512 -pkeyopt rsa_pss_keygen_mgf1_md:sha512 -pkeyopt"
                     " rsa_pss_keygen_saltlen:64 -nodes -keyout pss512.key -out pss512.pem -days 2 -subj /CN=pss512"
                     " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 2"
                     " -subj /CN=rsa") == 0;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override {
    REQUIRE_PEER(Ready, "openssl could not make the test certificates");
  }
  static std::unique_ptr<TQsCertificate> Load(const std::string& name) {
    auto c = std::make_unique<TQsCertificate>();
    c->ImportFromFile(Dir->Path(name + ".pem"));
    return c;
  }
  static ASN1TestUtil::TScratch* Dir;
  static bool Ready;
};
ASN1TestUtil::TScratch* CertificateRSAPSSKey::Dir = nullptr;
bool CertificateRSAPSSKey::Ready = false;

TEST_F(CertificateRSAPSSKey, KeyDecodesWithItsIdentifierAndParameters) {
  struct Row {
    const char* Name;
    bool Pss;
    bool Parameters;
    TQsHashAlgorithm Hash;  // the key's PSS parameters
    int Salt;
  } rows[] = {{"pss", true, false, haSHA1, 20}, {"pss512", true, true, haSHA2_512, 64}, {"rsa", false, false, haSHA1, 20}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    auto cert = Load(r.Name);
    TQsKey& key = cert->GetKey();
    EXPECT_EQ(key.GetAlgorithm(), aaRSA);
    EXPECT_EQ(key.GetBitCount(), 2048);
    EXPECT_EQ(cert->GetKeyIsRSAPSS(), r.Pss);
    EXPECT_EQ(key.GetIsRSAPSSKey(), r.Pss);
    EXPECT_EQ(cert->GetPublicKeyAlgorithm().GetAlgorithm().GetValue(),
              r.Pss ? "1.2.840.113549.1.1.10" : "1.2.840.113549.1.1.1");
    EXPECT_EQ(cert->GetPublicKeyAlgorithm().GetReadOnly(), true);
    EXPECT_EQ(key.GetRSAPSSKeyParameters().empty(), !r.Parameters);
    if (r.Pss) {
      EXPECT_EQ(key.GetRSAPSSKeyParameters(), cert->GetPublicKeyAlgorithm().GetParameters());
    }
    EXPECT_EQ(key.GetPSSParams().HashAlgorithm, r.Hash);
    EXPECT_EQ(key.GetPSSParams().SaltLength, r.Salt);
    // openssl signed each with its own key (RSASSA-PSS for the PSS keys).
    EXPECT_TRUE(cert->GetIsSelfSigned());
  }
}

TEST_F(CertificateRSAPSSKey, AssignedPrivateKeyTakesTheCertificatesRestriction) {
  // The PSS key's numbers without the restriction (as a PKCS#1 file would
  // give them): the certificate's key is restricted again.
  auto pss = Load("pss512");
  TQsKey plain;
  plain.ImportFromFile(Dir->Path("pss512.key"), "");
  ASSERT_TRUE(plain.GetIsRSAPSSKey());
  plain.SetRSAPSSRestriction(false);
  pss->GetKey().Assign(&plain);
  EXPECT_TRUE(pss->GetKey().GetIsPrivate());
  EXPECT_TRUE(pss->GetKey().GetIsRSAPSSKey());
  EXPECT_EQ(pss->GetKey().GetRSAPSSKeyParameters(), pss->GetPublicKeyAlgorithm().GetParameters());
  EXPECT_EQ(pss->GetKey().GetPSSParams().HashAlgorithm, haSHA2_512);
  const TBytes data = {1, 2, 3};
  EXPECT_THROW(pss->Sign(data, haSHA2_256, TQsPaddingMode::pmPKCS1), EQsError);
  const TBytes signature = pss->Sign(data, haSHA2_512, TQsPaddingMode::pmPSS);
  EXPECT_TRUE(Load("pss512")->VerifySign(data, signature, haSHA2_512, TQsPaddingMode::pmPSS));

  // An rsaEncryption certificate lifts a restriction its private key had.
  auto rsa = Load("rsa");
  TQsKey restricted;
  restricted.ImportFromFile(Dir->Path("rsa.key"), "");
  restricted.SetRSAPSSRestriction(true);
  rsa->GetKey().Assign(&restricted);
  EXPECT_TRUE(rsa->GetKey().GetIsPrivate());
  EXPECT_FALSE(rsa->GetKey().GetIsRSAPSSKey());
  EXPECT_NO_THROW(rsa->Sign(data, haSHA2_256, TQsPaddingMode::pmPKCS1));
}

}  // namespace
