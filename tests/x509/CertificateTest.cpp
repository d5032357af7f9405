// X.509 certificates against openssl: every certificate of the test PKI
// (RSA, EC P-256/P-384, Ed25519, X25519 and DSA keys; RSA, ECDSA, Ed25519, DSA and
// SHA-1 signatures) reads from PEM and DER, writes back byte for byte as openssl
// writes it, shows the fields openssl shows, and verifies with its issuer's
// key; malformed bytes are refused with errors; the key may only be
// completed with its own private key.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "X509TestPKI.h"
#include "base/QsUtils.h"
#include "rtl/DateTime.h"
#include "x509/QsCMS.h"

// This file's own names: test files compile several to one translation unit.
namespace certificate_test {

using ASN1TestUtil::ReadFile;
using ASN1TestUtil::ErrorOf;

namespace {

std::string Field(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + "=");
  if (at == std::string::npos) return std::string();
  const std::size_t end = text.find('\n', at);
  return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

std::string ReadText(const std::string& path) {
  const TBytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

std::string Iso(TDateTime t) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", t) + "Z"; }

struct TCertRow {
  const char* Name;
  const char* Issuer;
  TQsAsymmetricAlgorithm Algorithm;
  int Bits;
};

const TCertRow CertRows[] = {
    {"root", "root", aaRSA, 2048},     {"int", "root", aaRSA, 2048},      {"good", "int", aaRSA, 2048},
    {"ec256", "int", aaEC, 256},       {"ec384", "int", aaEC, 384},       {"ed25519", "int", aaEC, 256},
    {"sha1", "int", aaRSA, 2048},      {"expired", "int", aaRSA, 2048},   {"notyet", "int", aaRSA, 2048},
    {"ecroot", "ecroot", aaEC, 384},   {"ecleaf", "ecroot", aaEC, 256},   {"edroot", "edroot", aaEC, 256},
    {"edleaf", "edroot", aaEC, 256},   {"x25519", "int", aaEC, 256},      {"dsaroot", "dsaroot", aaDSA, 1024}, {"dsaleaf", "dsaroot", aaDSA, 1024},
};

}  // namespace

TEST(Certificate, ReadsWritesAndShowsWhatOpenSSLShows) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  for (const TCertRow& row : CertRows) {
    SCOPED_TRACE(row.Name);
    const std::string name = row.Name;
    auto cert = pki.Certificate(name);
    // DER in, DER and PEM out, byte for byte as openssl writes them.
    TQsCertificate fromDer;
    fromDer.ImportFromFile(pki.Path(name + ".der"));
    EXPECT_EQ(fromDer.GetRawData(), ReadFile(pki.Path(name + ".der")));
    EXPECT_EQ(cert->GetRawData(), fromDer.GetRawData());
    EXPECT_TRUE(cert->IsEqual(&fromDer));
    cert->ExportToFile(pki.Path(name + ".out.pem"), cfPEM);
    fromDer.ExportToFile(pki.Path(name + ".out.der"), cfCER);
    EXPECT_EQ(ReadFile(pki.Path(name + ".out.pem")), ReadFile(pki.Path(name + ".pem")));
    EXPECT_EQ(ReadFile(pki.Path(name + ".out.der")), ReadFile(pki.Path(name + ".der")));
    // Fields.
    const std::string text = pki.Capture("openssl x509 -in " + name +
                                         ".pem -noout -serial -startdate -enddate -dateopt iso_8601 -fingerprint "
                                         "-sha256");
    EXPECT_EQ(cert->GetVersion(), 3);
    EXPECT_EQ(cert->GetSerialNumber(), ASN1TestUtil::OpensslIntegerContent(Field(text, "serial")));
    EXPECT_EQ(Iso(cert->GetNotBefore()), Field(text, "notBefore"));
    EXPECT_EQ(Iso(cert->GetNotAfter()), Field(text, "notAfter"));
    std::string fp = Field(text, "sha256 Fingerprint");
    for (char& c : fp) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(cert->GetFingerprintString(haSHA2_256), fp);
    EXPECT_EQ(cert->GetSubject(), name);
    EXPECT_EQ(cert->GetIssuer(), row.Issuer);
    EXPECT_TRUE(cert->GetSignatureAlgorithmsMatch());
    EXPECT_EQ(cert->GetKey().GetAlgorithm(), row.Algorithm);
    EXPECT_EQ(cert->GetKey().GetBitCount(), row.Bits);
    EXPECT_FALSE(cert->GetKey().GetIsPrivate());
    std::string ski = pki.Capture("openssl x509 -in " + name + ".pem -noout -ext subjectKeyIdentifier | tail -1");
    std::string hex;
    for (char c : ski)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(cert->GetSubjectKeyIdentifier(), hex);
    EXPECT_EQ(cert->GetExtensions().SaveToDER(), cert->GetExtensionsDER());
    // Signature with the issuer's key; self-signed only for the roots.
    auto issuer = pki.Certificate(row.Issuer);
    EXPECT_TRUE(cert->VerifySignature(*issuer));
    EXPECT_EQ(cert->GetIsSelfSigned(), name == row.Issuer);
  }
}

TEST(Certificate, SerialIsTheContentOctetsOfItsInteger) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  // Small serials a CA counts and the 20-octet random ones openssl makes
  // for a self-signed certificate (159 bits: the first octet is 0x00 one
  // time in 128, and the number then starts with 0x80 or more half of the
  // time). The text keeps DER's sign byte, which openssl does not print.
  const struct {
    const char* Set;  // openssl's -set_serial
    const char* Content;
  } rows[] = {
      {"0", "00"},
      {"1", "01"},
      {"0x7F", "7F"},
      {"0x80", "0080"},
      {"0xFF", "00FF"},
      {"0x8000", "008000"},
      {"0x0000000080", "0080"},  // zero octets in front are no part of the number
      {"0x7F0102030405060708090A0B0C0D0E0F101112", "7F0102030405060708090A0B0C0D0E0F101112"},
      {"0x800102030405060708090A0B0C0D0E0F1011", "00800102030405060708090A0B0C0D0E0F1011"},
      {"0x010102030405060708090A0B0C0D0E0F1011", "010102030405060708090A0B0C0D0E0F1011"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Set);
    const std::string name = "serial" + std::to_string(n++);
    ASSERT_EQ(pki.Run(std::string("CANAME=int openssl x509 -req -in good.csr -CA int.pem -CAkey int.key -set_serial ") +
                      row.Set + " -days 5 -extfile openssl.cnf -extensions v3_leaf -out " + name + ".pem"),
              0);
    auto cert = pki.Certificate(name);
    EXPECT_EQ(cert->GetSerialNumber(), row.Content);
    // openssl wrote exactly these octets, after the version.
    TBytes versionAndSerial = {0xA0, 0x03, 0x02, 0x01, 0x02};
    const TBytes serial = ASN1TestUtil::Tlv(0x02, ASN1TestUtil::Hex(row.Content));
    versionAndSerial.insert(versionAndSerial.end(), serial.begin(), serial.end());
    const TBytes der = cert->GetRawData();
    EXPECT_NE(std::search(der.begin(), der.end(), versionAndSerial.begin(), versionAndSerial.end()), der.end());
    EXPECT_EQ(cert->GetSerialNumber(), ASN1TestUtil::OpensslIntegerContent(Field(
                                           pki.Capture("openssl x509 -in " + name + ".pem -noout -serial"), "serial")));
    // An issuer-and-serial identifier writes the same INTEGER back.
    TQsCMSSubjectIdentifier id;
    id.Init(cert.get());
    const TBytes written = id.Encode();
    EXPECT_NE(std::search(written.begin(), written.end(), serial.begin(), serial.end()), written.end());
    EXPECT_TRUE(id.Matches(cert.get()));
  }
}

TEST(Certificate, SignatureOfAnotherKeyOrAlteredBytesFails) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  auto good = pki.Certificate("good");
  // Keys of other kinds answer false, never a wrong success or a crash.
  for (const char* other : {"root", "ecroot", "edroot", "good"}) {
    SCOPED_TRACE(other);
    auto issuer = pki.Certificate(other);
    EXPECT_FALSE(good->VerifySignature(*issuer));
  }
  for (const char* name : {"ecleaf", "edleaf"}) {
    SCOPED_TRACE(name);
    auto leaf = pki.Certificate(name);
    auto int_ = pki.Certificate("int");
    EXPECT_FALSE(leaf->VerifySignature(*int_));
  }
  // One bit of the subject changed: the signature no longer verifies.
  for (const char* name : {"good", "ec256", "ed25519"}) {
    SCOPED_TRACE(name);
    TBytes der = pki.Certificate(name)->GetRawData();
    const std::string subject = name;
    auto at = std::search(der.begin(), der.end(), subject.begin(), subject.end());
    ASSERT_NE(at, der.end());
    *at ^= 0x20;
    TQsCertificate altered;
    altered.SetRawData(der);
    auto int_ = pki.Certificate("int");
    EXPECT_FALSE(altered.VerifySignature(*int_));
  }
}

TEST(Certificate, RootWithBrokenSignatureIsNotSelfSigned) {
  REQUIRE_TEST_PKI();
  for (const char* name : {"root", "ecroot", "edroot"}) {
    SCOPED_TRACE(name);
    TBytes der = ASN1TestUtil::ReadFile(TTestPKI::Get().Path(std::string(name) + ".der"));
    der[der.size() - 2] ^= 0x01;  // inside the signature value
    TQsCertificate root;
    root.SetRawData(der);
    EXPECT_TRUE(root.GetIssuerName().IsEqual(&root.GetSubjectName()));
    EXPECT_FALSE(root.GetIsSelfSigned());
    EXPECT_FALSE(root.GetIsSelfSigned());  // cached
    const TQsCertificateStatus status = TQsCertificateChain::Verify(nullptr, {&root});
    EXPECT_TRUE(status.Contains(csUntrustedRoot));
  }
}

TEST(Certificate, MalformedBytesAreRefusedWithErrors) {
  REQUIRE_TEST_PKI();
  const TBytes der = ReadFile(TTestPKI::Get().Path("good.der"));
  TBytes trailing = der;
  trailing.push_back(0);
  TBytes wrongTag = der;
  wrongTag[0] = 0x31;
  TBytes longLength = der;
  longLength[2] = 0xFF;
  TBytes badInner = der;
  badInner[4] = 0x05;  // TBSCertificate's tag
  const std::string pemNoEnd = "-----BEGIN CERTIFICATE-----\nMIIB\n";
  struct {
    const char* What;
    TBytes Data;
    TQsErrorCode Error;
  } rows[] = {
      {"empty", {}, seWrongCertContext},
      {"one byte", {0x30}, seWrongCertContext},
      {"truncated", TBytes(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(der.size() / 2)), seWrongCertContext},
      {"trailing byte", trailing, seWrongCertContext},
      {"wrong outer tag", wrongTag, seWrongCertContext},
      {"length past the end", longLength, seWrongCertContext},
      {"wrong inner tag", badInner, seWrongCertContext},
      {"PEM without end line", TBytes(pemNoEnd.begin(), pemNoEnd.end()), seUnexpectedEndStorageContent},
      {"text", TBytes{'h', 'e', 'l', 'l', 'o'}, seWrongCertContext},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    TQsCertificate cert;
    TBytesStream stream(row.Data);
    EXPECT_EQ(ErrorOf([&] { cert.ImportFromStream(stream); }), row.Error);
    EXPECT_FALSE(cert.GetReady());
    EXPECT_EQ(ErrorOf([&] { cert.GetSerialNumber(); }), seObjNotReady);
    TBytesStream out;
    EXPECT_EQ(ErrorOf([&] { cert.ExportToStream(out, cfPEM); }), seCertificateNotReady);
  }
}

TEST(Certificate, PEMFormsAndTrustedCertificates) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  const TBytes der = ReadFile(pki.Path("good.der"));
  ASSERT_EQ(pki.Run("openssl x509 -in good.pem -trustout -addtrust serverAuth -out trusted.pem"), 0);
  const std::string pem = ReadText(pki.Path("good.pem"));
  std::string x509 = pem;
  x509.replace(x509.find("CERTIFICATE"), 11, "X509 CERTIFICATE");
  x509.replace(x509.rfind("CERTIFICATE"), 11, "X509 CERTIFICATE");
  struct {
    const char* What;
    std::string Text;
  } rows[] = {
      {"text around the block", "subject=good\nissuer=int\n" + pem + "trailer\n"},
      {"X509 CERTIFICATE label", x509},
      {"TRUSTED CERTIFICATE with trust settings", ReadText(pki.Path("trusted.pem"))},
      {"CRLF line ends", [&] {
         std::string crlf;
         for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    TQsCertificate cert;
    TBytesStream stream(TBytes(row.Text.begin(), row.Text.end()));
    cert.ImportFromStream(stream);
    EXPECT_EQ(cert.GetRawData(), der);
  }
}

TEST(Certificate, KeyTakesOnlyItsOwnPrivateKey) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  auto cert = pki.Certificate("good");
  auto copy = pki.Certificate("good");
  const TBytes publicN = cert->GetKey().GetRSANumbers().N->GetBytes();
  // The private key of another pair is refused; the public key stays.
  auto wrong = pki.Certificate("revoked");
  TQsKey other;
  other.Assign(&wrong->GetKey());
  EXPECT_EQ(ErrorOf([&] { cert->GetKey().Assign(&other); }), seCertKeyCannotBeChanged);
  EXPECT_EQ(cert->GetKey().GetRSANumbers().N->GetBytes(), publicN);
  // A public key alone (even the same one) is no change of key either.
  TQsKey samePublic;
  samePublic.Assign(&copy->GetKey());
  EXPECT_EQ(ErrorOf([&] { cert->GetKey().Assign(&samePublic); }), seCertKeyCannotBeChanged);
  EXPECT_TRUE(cert->IsEqual(copy.get()));
  // The matching private key (numbers from `openssl rsa -text`) is taken:
  // the certificate can sign, and differs from the public-only copy.
  const std::string text = pki.Capture("openssl rsa -in good.key -text -noout");
  auto block = [&](const std::string& label) {
    std::size_t at = text.find("\n" + label + ":\n");
    std::string hex;
    if (at == std::string::npos) return TBigInteger::CreateFromBytes(TBytes{0});
    at += label.size() + 3;
    while (at < text.size() && text[at] == ' ') {
      const std::size_t end = text.find('\n', at);
      hex += text.substr(at, end - at);
      at = end + 1;
    }
    return TBigInteger::CreateFromBytes(ASN1TestUtil::Hex(hex));
  };
  TQsRSANumbers numbers;
  numbers.N = block("modulus");
  numbers.E = TBigInteger::CreateFromInt(65537);
  numbers.D = block("privateExponent");
  numbers.P = block("prime1");
  numbers.Q = block("prime2");
  TQsKey priv;
  priv.SetRSAKey(std::move(numbers));
  ASSERT_TRUE(priv.GetIsPrivate());
  cert->GetKey().Assign(&priv);
  EXPECT_TRUE(cert->GetKey().GetIsPrivate());
  EXPECT_FALSE(cert->IsEqual(copy.get()));
  const TBytes data = {1, 2, 3};
  const TBytes signature = cert->Sign(data, haSHA2_256, TQsPaddingMode::pmPKCS1);
  EXPECT_TRUE(copy->VerifySign(data, signature, haSHA2_256, TQsPaddingMode::pmPKCS1));
}

TEST(Certificate, SharedIssuerIsOnlyReadWhileThreadsVerify) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  // A PSS-signed certificate and a PKCS#1 one under the same CA key, checked
  // from several threads at once: the CA key's own PSS parameters never
  // change.
  ASSERT_EQ(pki.Run("CANAME=int openssl x509 -req -in good.csr -CA int.pem -CAkey int.key -set_serial 77 "
                    "-days 10 -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -out pss.pem"),
            0);
  auto issuer = pki.Certificate("int");
  auto pss = pki.Certificate("pss");
  auto pkcs1 = pki.Certificate("good");
  const TQsPSSParams before = issuer->GetKey().GetPSSParams();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        TQsCertificate& c = (t + i) % 2 ? *pss : *pkcs1;
        if (!c.VerifySignature(*issuer)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(issuer->GetKey().GetPSSParams().HashAlgorithm, before.HashAlgorithm);
  EXPECT_EQ(issuer->GetKey().GetPSSParams().SaltLength, before.SaltLength);
  EXPECT_EQ(pss->GetSignatureAlgorithm().GetPSSParams().SaltLength, 32);
}

TEST(Certificate, VersionOneHasNoExtensions) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  ASSERT_EQ(pki.Run("openssl x509 -req -in good.csr -signkey good.key -days 5 -out v1.pem"), 0);
  auto v1 = pki.Certificate("v1");
  EXPECT_EQ(v1->GetVersion(), 1);
  EXPECT_EQ(v1->GetExtensions().GetCount(), 0);
  EXPECT_TRUE(v1->GetExtensionsDER().empty());
  EXPECT_TRUE(v1->GetIsSelfSigned());
  // A version-1 issuer has no basic constraints: it may not issue.
  TQsCertificateStatus status;
  auto good = pki.Certificate("good");
  TQsCertificateChain::VerifyCertificate(*good, nullptr, v1.get(), status, -1);
  EXPECT_TRUE(status.Contains(csInvalidBasicConstraints));
}

TEST(Certificate, AttachedContextIsReleasedOnce) {
  REQUIRE_TEST_PKI();
  static int released[3];
  const TBytes der = ASN1TestUtil::ReadFile(TTestPKI::Get().Path("good.der"));
  {
    TQsCertificate cert;
    cert.SetRawData(&released[0], [](void* c) { ++*static_cast<int*>(c); }, der);
    cert.SetContext(&released[1], [](void* c) { ++*static_cast<int*>(c); });  // releases the first
    EXPECT_EQ(released[0], 1);
    cert.SetRawData(&released[2], [](void* c) { ++*static_cast<int*>(c); }, der);  // releases the second
    EXPECT_EQ(released[1], 1);
    EXPECT_EQ(cert.GetContext(), &released[2]);
  }  // destruction releases the third
  EXPECT_EQ(released[0], 1);
  EXPECT_EQ(released[1], 1);
  EXPECT_EQ(released[2], 1);
}

TEST(Certificate, ListFindsBySubject) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  TQsCertificateList list;
  for (const char* name : {"root", "int", "good"}) list.Add(pki.Certificate(name));
  auto good = pki.Certificate("good");
  TQsCertificate* found = list.FindCertificateBySubject(good->GetIssuerName());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetSubject(), "int");
  EXPECT_EQ(list.FindCertificateBySubject(pki.Certificate("ecroot")->GetSubjectName()), nullptr);
}

}  // namespace certificate_test
