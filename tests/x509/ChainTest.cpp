// Chain verification against `openssl verify -crl_check_all` (with
// -use_deltas where the row takes delta CRLs, -auth_level 2 so that SHA-1
// counts as weak): for every case of the test PKI our status flags are the
// expected ones and our verdict (no flag) agrees with openssl's (OK), and
// openssl gives the expected error. Also the rules openssl does not show:
// UTC "now", the supplier never asked for a certificate whose signature did
// not verify, flags kept through a chain. Rows marked strict run openssl
// with -x509_strict; the one row openssl accepts and we do not (a CA
// certificate as end entity) says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "TestSupport.h"
#include "X509TestPKI.h"
#include "base/QsUtils.h"

namespace {

struct TChainRow {
  const char* What;
  std::vector<const char*> Chain;  // end entity first; the last is the trust anchor
  bool Deltas;
  TQsCertificateStatus Expected;
  int OpenSSLError;  // 0: OK
  bool Strict = false;          // openssl verify -x509_strict
  bool StricterThanOpenSSL = false;  // openssl accepts what we flag
};

const std::vector<TChainRow>& ChainRows() {
  static const std::vector<TChainRow> rows = {
      {"RSA leaf", {"good", "int", "root"}, true, {}, 0},
      {"EC P-256 leaf", {"ec256", "int", "root"}, true, {}, 0},
      {"EC P-384 leaf", {"ec384", "int", "root"}, true, {}, 0},
      {"Ed25519 leaf", {"ed25519", "int", "root"}, true, {}, 0},
      {"P-256 leaf of a P-384 root", {"ecleaf", "ecroot"}, true, {}, 0},
      {"Ed25519 leaf of an Ed25519 root", {"edleaf", "edroot"}, true, {}, 0},
      {"expired", {"expired", "int", "root"}, true, {csExpired}, 10},
      {"not yet valid", {"notyet", "int", "root"}, true, {csExpired}, 9},
      {"revoked in the base CRL", {"revoked", "int", "root"}, true, {csCertificateIsRevoked}, 23},
      {"revoked in the delta CRL", {"delta", "int", "root"}, true, {csCertificateIsRevoked}, 23},
      {"delta CRL not used", {"delta", "int", "root"}, false, {}, 0},
      {"on hold, released by the delta", {"held", "int", "root"}, true, {}, 0},
      {"on hold, no delta", {"held", "int", "root"}, false, {csCertificateIsRevoked}, 23},
      {"SHA-1 signature", {"sha1", "int", "root"}, true, {csInsecureSignature}, 68},
      {"SHA-1 signature on an EC key", {"ecsha1", "int", "root"}, true, {csInsecureSignature}, 68},
      {"path length exceeded", {"deep", "sub", "int", "root"}, true, {csInvalidBasicConstraints}, 25},
      // openssl names the CA invalid (79) first, then its key usage (32).
      {"issuer without keyCertSign", {"badku", "nosign", "root"}, true, {csInvalidKeyUsage}, 79},
      {"issuer without basic constraints", {"nobcleaf", "nobc", "root"}, true, {csInvalidBasicConstraints}, 79},
      {"unknown critical extension", {"critext", "int", "root"}, true, {csUnknownCriticalExtension}, 34},
      {"no root", {"good", "int"}, true, {csUntrustedRoot}, 2},
      {"outer signature algorithm differs from the signed one", {"mismatch", "int", "root"}, true,
       {csInvalidSignature}, 7},
      {"root with an unknown critical extension", {"critroot"}, true, {csUnknownCriticalExtension}, 34},
      {"base CRL out of date", {"staleleaf", "stale", "root"}, true, {csCRLIsNotValid}, 12},
      {"end entity with keyCertSign but no cA", {"kucert", "int", "root"}, true, {csInvalidKeyUsage}, 82, true},
      // A CA certificate is no end entity (RFC 5280 4.2.1.9; webpki refuses
      // it too); openssl lets it pass.
      {"end entity with cA TRUE", {"caleaf", "root"}, true, {csInvalidBasicConstraints}, 0, false, true},
  };
  return rows;
}

// openssl's error number for the row (0 for OK).
int OpenSSLVerdict(const TChainRow& row) {
  const std::vector<const char*>& c = row.Chain;
  std::string command = "openssl verify -auth_level 2 -crl_check_all";
  if (row.Strict) command += " -x509_strict";
  if (row.Deltas) command += " -use_deltas -CRLfile int-delta.crl";
  for (const char* crl : {"int", "root", "nosign", "ecroot", "edroot", "sub", "nobc", "critroot", "stale"})
    command += std::string(" -CRLfile ") + crl + ".crl";
  const bool rooted = std::string(c.back()).find("root") != std::string::npos;
  command += std::string(" -CAfile ") + c.back() + ".pem";
  for (std::size_t i = 1; i + (rooted ? 1 : 0) < c.size(); ++i) command += std::string(" -untrusted ") + c[i] + ".pem";
  if (!rooted) command += " -no-CAfile";
  command += std::string(" ") + c.front() + ".pem";
  const std::string out = TTestPKI::Get().Capture("{ " + command + " 2>&1; }");
  if (out.find(": OK") != std::string::npos) return 0;
  const std::size_t at = out.find("error ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

// mismatch.pem: good.pem with its outer signature algorithm (the last
// sha256WithRSAEncryption identifier) turned into sha512WithRSAEncryption;
// the signed part and the signature are unchanged.
void MakeMismatchedCertificate(TTestPKI& pki) {
  TBytes der = pki.Certificate("good")->GetRawData();
  const TBytes oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
  const auto at = std::find_end(der.begin(), der.end(), oid.begin(), oid.end());
  ASSERT_NE(at, der.end());
  *(at + 10) = 0x0D;
  {
    TFileStream out(pki.Path("mismatch.der"), fmCreate);
    out.WriteBytes(der);
  }
  ASSERT_EQ(pki.Run("openssl x509 -inform DER -in mismatch.der -out mismatch.pem"), 0);
  auto patched = pki.Certificate("mismatch");
  EXPECT_FALSE(patched->GetSignatureAlgorithmsMatch());
}

}  // namespace

TEST(CertificateChain, VerdictMatchesOpenSSLVerify) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  MakeMismatchedCertificate(pki);
  for (const TChainRow& row : ChainRows()) {
    SCOPED_TRACE(row.What);
    std::vector<std::unique_ptr<TQsCertificate>> owned;
    std::vector<TQsCertificate*> chain;
    for (const char* name : row.Chain) {
      owned.push_back(pki.Certificate(name));
      chain.push_back(owned.back().get());
    }
    const TQsCertificateStatus status = TQsCertificateChain::Verify(pki.Supplier(row.Deltas), chain);
    EXPECT_EQ(status.GetBits(), row.Expected.GetBits());
    const int openssl = OpenSSLVerdict(row);
    EXPECT_EQ(openssl, row.OpenSSLError);
    if (!row.StricterThanOpenSSL) {
      EXPECT_EQ(status.Empty(), openssl == 0);
    }
  }
}

TEST(CertificateChain, ValidityIsJudgedInUTC) {
  REQUIRE_TEST_PKI();
  auto expired = TTestPKI::Get().Certificate("expired");
  const TDateTime notAfter = expired->GetNotAfter();  // 2021-01-01 00:00:00 UTC
  const double second = 1.0 / 86400;
  // Under a zone far from UTC the result does not move: only the instant
  // counts.
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Anchorage"}) {
    SCOPED_TRACE(zone);
    TestSupport::TZoneScope tz(zone);
    const TDateTime now = TQsCertificateChain::NowUTC();
    EXPECT_NEAR(now, 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0, 2 * second);
    for (const auto& [offset, flagged] : std::vector<std::pair<double, bool>>{{-second, false}, {second, true}}) {
      TQsCertificateStatus status;
      TQsCertificateChain::VerifyCertificate(*expired, nullptr, nullptr, status, notAfter + offset);
      EXPECT_EQ(status.Contains(csExpired), flagged);
    }
  }
}

TEST(CertificateChain, PeriodBoundsCountToTheSecond) {
  REQUIRE_TEST_PKI();
  auto expired = TTestPKI::Get().Certificate("expired");
  // The same instant computed from the Unix clock and from a certificate's
  // date may differ in the last bit (in about one second of eight): a
  // "now" one bit before notBefore or after notAfter is still that second.
  const TDateTime notBefore = expired->GetNotBefore();
  const TDateTime notAfter = expired->GetNotAfter();
  for (const TDateTime now : {std::nextafter(notBefore, 0.0), std::nextafter(notAfter, 1e9)}) {
    TQsCertificateStatus status;
    TQsCertificateChain::VerifyCertificate(*expired, nullptr, nullptr, status, now);
    EXPECT_FALSE(status.Contains(csExpired));
  }
}

TEST(CertificateChain, UndecodableValidityIsInvalidNotAnError) {
  REQUIRE_TEST_PKI();
  TBytes der = TTestPKI::Get().Certificate("good")->GetRawData();
  // The first UTCTime (notBefore): YYMMDDHHMMSSZ; month 13 does not exist.
  bool patched = false;
  for (std::size_t i = 0; i + 15 <= der.size() && !patched; ++i) {
    if (der[i] == 0x17 && der[i + 1] == 0x0D && der[i + 14] == 'Z') {
      der[i + 4] = '1';
      der[i + 5] = '3';
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  TQsCertificate certificate;
  certificate.SetRawData(der);
  TQsCertificateStatus status;
  EXPECT_NO_THROW(TQsCertificateChain::VerifyCertificate(certificate, nullptr, nullptr, status, -1));
  EXPECT_TRUE(status.Contains(csExpired));
  EXPECT_TRUE(status.Contains(csOtherError));
}

TEST(CertificateChain, SupplierIsNotAskedForUnverifiedCertificates) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  auto good = pki.Certificate("good");
  auto int_ = pki.Certificate("int");
  auto wrongIssuer = pki.Certificate("ecroot");
  int calls = 0;
  const TQsObtainCRLEvent counting = [&](TQsCertificate& c, const TQsGeneralNames& n, bool u, TQsCRL*& crl) {
    ++calls;
    pki.Supplier(true)(c, n, u, crl);
  };
  TQsCertificateStatus status;
  TQsCertificateChain::VerifyCertificate(*good, counting, wrongIssuer.get(), status, -1);
  EXPECT_TRUE(status.Contains(csInvalidSignature));
  EXPECT_EQ(calls, 0);
  TQsCertificateChain::VerifyCertificate(*good, counting, nullptr, status, -1);
  EXPECT_EQ(calls, 0);
  TQsCertificateStatus verified;
  TQsCertificateChain::VerifyCertificate(*good, counting, int_.get(), verified, -1);
  EXPECT_EQ(calls, 2);  // the base CRL and the delta
  EXPECT_TRUE(verified.Empty());
}

TEST(CertificateChain, MissingCRLsAndSupplierFailures) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  auto good = pki.Certificate("good");
  auto int_ = pki.Certificate("int");
  const struct {
    const char* What;
    TQsObtainCRLEvent Supplier;
    TQsCertificateStatus Expected;
  } rows[] = {
      {"no CRL at all", [](TQsCertificate&, const TQsGeneralNames&, bool, TQsCRL*& crl) { crl = nullptr; },
       {csCRLNotFound}},
      {"supplier throws", [](TQsCertificate&, const TQsGeneralNames&, bool, TQsCRL*&) { throw EQsError(seWrongDataFormat); },
       {csCRLNotFound}},
      {"a CRL of another CA", [&](TQsCertificate&, const TQsGeneralNames&, bool, TQsCRL*& crl) { crl = &pki.CRL("ecroot"); },
       {csCRLIsNotValid, csIssuerNotEqualSubject, csInvalidSignature}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    TQsCertificateStatus status;
    TQsCertificateChain::VerifyCertificate(*good, row.Supplier, int_.get(), status, -1);
    EXPECT_EQ(status.GetBits(), row.Expected.GetBits());
  }
  TQsCertificateStatus status;
  EXPECT_THROW(TQsCertificateChain::CheckRevocation(*good, nullptr, int_.get(), status, -1), EQsError);
  // An empty chain is an untrusted one.
  EXPECT_EQ(TQsCertificateChain::Verify(nullptr, {}).GetBits(), TQsCertificateStatus{csUntrustedRoot}.GetBits());
}

TEST(CertificateChain, PolicyRule) {
  // certificatePolicies values made by hand: SEQUENCE OF PolicyInformation.
  auto policies = [](std::vector<std::string> oids) {
    TBytes body;
    for (const std::string& oid : oids) {
      const TBytes content = TQsASN1Writer::WriteOId(oid);
      TBytes info = {0x30, static_cast<Byte>(content.size() + 2), 0x06, static_cast<Byte>(content.size())};
      info.insert(info.end(), content.begin(), content.end());
      body.insert(body.end(), info.begin(), info.end());
    }
    TBytes value = {0x30, static_cast<Byte>(body.size())};
    value.insert(value.end(), body.begin(), body.end());
    auto e = TQsCertificateExtension::Create("2.5.29.32", true, value);
    return std::unique_ptr<TQsCertPoliciesExtension>(static_cast<TQsCertPoliciesExtension*>(e.release()));
  };
  const std::string p1 = "1.3.6.1.4.1.99999.5.1", p2 = "1.3.6.1.4.1.99999.5.2", any = "2.5.29.32.0";
  const struct {
    const char* What;
    std::vector<std::string> Own, Issuer;
    bool Allowed;
  } rows[] = {
      {"subset", {p1}, {p1, p2}, true},
      {"one not allowed", {p1, p2}, {p1}, false},
      {"issuer allows any policy", {p1, p2}, {any}, true},
      {"own list empty", {}, {p1}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    auto own = policies(row.Own);
    auto issuer = policies(row.Issuer);
    EXPECT_EQ(TQsCertificateChain::CheckPolicies(own.get(), issuer.get()), row.Allowed);
  }
  auto one = policies({p1});
  EXPECT_FALSE(TQsCertificateChain::CheckPolicies(one.get(), nullptr));
  EXPECT_FALSE(TQsCertificateChain::CheckPolicies(nullptr, one.get()));
}
