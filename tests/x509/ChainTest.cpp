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
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "X509TestPKI.h"
#include "base/QsUtils.h"
#include "rtl/DateTime.h"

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

// der with the last occurrence of from (an algorithm identifier's OID) made
// to, so that the outer signature algorithm differs from the signed one
// while the signed part and the signature stay as they were.
TBytes WithLastOIdReplaced(TBytes der, const TBytes& from, const TBytes& to) {
  const auto at = std::find_end(der.begin(), der.end(), from.begin(), from.end());
  EXPECT_NE(at, der.end());
  if (at != der.end()) std::copy(to.begin(), to.end(), at);
  return der;
}

const TBytes OIdSha256WithRSA = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const TBytes OIdSha512WithRSA = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
const TBytes OIdEd25519 = {0x06, 0x03, 0x2B, 0x65, 0x70};
const TBytes OIdEd448 = {0x06, 0x03, 0x2B, 0x65, 0x71};

// Writes der as <name>.der and, through openssl (kind "x509" or "crl"), as
// <name>.pem or <name>.crl.
void WritePatched(TTestPKI& pki, const std::string& name, const char* kind, const TBytes& der) {
  {
    TFileStream out(pki.Path(name + ".der"), fmCreate);
    out.WriteBytes(der);
  }
  const std::string to = name + (std::string(kind) == "crl" ? ".crl" : ".pem");
  ASSERT_EQ(pki.Run(std::string("openssl ") + kind + " -inform DER -in " + name + ".der -out " + to), 0);
}

// mismatch.pem: good.pem with its outer signature algorithm turned into
// sha512WithRSAEncryption.
void MakeMismatchedCertificate(TTestPKI& pki) {
  WritePatched(pki, "mismatch", "x509",
               WithLastOIdReplaced(pki.Certificate("good")->GetRawData(), OIdSha256WithRSA, OIdSha512WithRSA));
  auto patched = pki.Certificate("mismatch");
  EXPECT_FALSE(patched->GetSignatureAlgorithmsMatch());
}

// An instant as a date-time value: UTC date and time, plus ms milliseconds.
TDateTime At(int year, int month, int day, int hour, int minute, int second, double ms = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0) + ms / 86400000.0;
}

// openssl verify's error number (0 for OK) for the command's arguments
// after "openssl verify -attime <seconds since 1970>".
int OpenSSLVerifyAt(TDateTime now, const std::string& arguments) {
  const long long seconds = static_cast<long long>(std::floor((now - 25569.0) * 86400.0 + 1e-6));
  const std::string out = TTestPKI::Get().Capture("{ openssl verify -attime " + std::to_string(seconds) + " " +
                                                  arguments + " 2>&1; }");
  if (out.find(": OK") != std::string::npos) return 0;
  const std::size_t at = out.find("error ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

// One instant of a table of time bounds: whether the thing judged is valid
// then, and openssl verify's error number at that second (-2: not a whole
// second, openssl not asked).
struct TInstantRow {
  const char* What;
  TDateTime Now;
  bool Valid;
  int OpenSSL;
};

// Checks each row: flags gives our status at the row's instant, which must
// be wanted (valid rows) or empty; openssl verify -attime with arguments
// must give the row's error number.
void CheckInstants(const std::vector<TInstantRow>& rows, const std::function<TQsCertificateStatus(TDateTime)>& flags,
                   TQsCertificateStatus wanted, const std::string& arguments) {
  for (const TInstantRow& row : rows) {
    SCOPED_TRACE(row.What);
    EXPECT_EQ(flags(row.Now).GetBits(), (row.Valid ? TQsCertificateStatus{} : wanted).GetBits());
    if (row.OpenSSL != -2) {
      EXPECT_EQ(OpenSSLVerifyAt(row.Now, arguments), row.OpenSSL);
    }
  }
}

// The certificates named (end entity first), loaded into the result that
// owns them and listed in chain.
std::vector<std::unique_ptr<TQsCertificate>> LoadChain(TTestPKI& pki, const std::vector<const char*>& names,
                                                       std::vector<TQsCertificate*>& chain) {
  std::vector<std::unique_ptr<TQsCertificate>> owned;
  for (const char* name : names) {
    owned.push_back(pki.Certificate(name));
    chain.push_back(owned.back().get());
  }
  return owned;
}

}  // namespace

TEST(CertificateChain, VerdictMatchesOpenSSLVerify) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  MakeMismatchedCertificate(pki);
  for (const TChainRow& row : ChainRows()) {
    SCOPED_TRACE(row.What);
    std::vector<TQsCertificate*> chain;
    const auto owned = LoadChain(pki, row.Chain, chain);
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

// "Now" counts in whole seconds, floored (a certificate whose notBefore is
// 00:00:01 is not yet valid at 00:00:00.999), while an instant one bit off
// a whole second (the Unix clock and a certificate's date computed apart)
// is that second. The period includes both ends (RFC 5280 4.1.2.5); on the
// whole-second rows openssl verify -attime agrees, except at notAfter
// itself, which openssl already counts as expired.
TEST(CertificateChain, ValidityBoundsCountInWholeSeconds) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  auto expired = pki.Certificate("expired");  // 2020-01-01 00:00:00 to 2021-01-01 00:00:00
  const TDateTime notBefore = At(2020, 1, 1, 0, 0, 0), notAfter = At(2021, 1, 1, 0, 0, 0);
  ASSERT_DOUBLE_EQ(expired->GetNotBefore(), notBefore);
  ASSERT_DOUBLE_EQ(expired->GetNotAfter(), notAfter);
  const std::vector<TInstantRow> rows = {
      {"a second before notBefore", notBefore - 1.0 / 86400, false, 9},
      {"a millisecond before notBefore", notBefore - 1.0 / 86400000, false, -2},
      {"one bit before notBefore", std::nextafter(notBefore, 0.0), true, -2},
      {"at notBefore", notBefore, true, 0},
      {"in the period", At(2020, 6, 1, 12, 0, 0), true, 0},
      {"at notAfter", notAfter, true, 10},
      {"one bit after notAfter", std::nextafter(notAfter, 1e9), true, -2},
      {"999 ms after notAfter", At(2021, 1, 1, 0, 0, 0, 999), true, -2},
      {"a second after notAfter", notAfter + 1.0 / 86400, false, 10},
  };
  const auto flags = [&](TDateTime now) {
    TQsCertificateStatus status;
    TQsCertificateChain::VerifyCertificate(*expired, nullptr, nullptr, status, now);
    return status;
  };
  // int (valid from the same second, 2020 to 2099) as openssl's anchor: the
  // root's period starts later.
  CheckInstants(rows, flags, {csExpired}, "-partial_chain -CAfile int.pem expired.pem");
}

// A CRL is current from its thisUpdate through its nextUpdate, in whole
// seconds of "now" floored: before thisUpdate it is not yet valid
// (openssl: "CRL is not yet valid", 11), after nextUpdate out of date
// ("CRL has expired", 12); either way it leaves csCRLIsNotValid. openssl
// judges the whole-second rows alike, except at nextUpdate itself, which it
// already counts as expired.
TEST(CertificateChain, CRLIsCurrentFromThisUpdateThroughNextUpdate) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  ASSERT_EQ(pki.Run("CANAME=stale openssl ca -config openssl.cnf -gencrl -cert stale.pem -keyfile stale.key "
                    "-crlexts crl_base -crl_lastupdate 20300101000000Z -crl_nextupdate 20300201000000Z "
                    "-out window.crl 2>/dev/null"),
            0);
  TQsCRL& window = pki.CRL("window");
  const TDateTime thisUpdate = At(2030, 1, 1, 0, 0, 0), nextUpdate = At(2030, 2, 1, 0, 0, 0);
  ASSERT_DOUBLE_EQ(window.GetThisUpdate(), thisUpdate);
  auto leaf = pki.Certificate("staleleaf");
  auto issuer = pki.Certificate("stale");
  const TQsObtainCRLEvent supplier = [&](TQsCertificate&, const TQsGeneralNames&, bool, TQsCRL*& crl) {
    crl = &window;
  };
  const double second = 1.0 / 86400;
  const std::vector<TInstantRow> rows = {
      {"a day before thisUpdate", thisUpdate - 1, false, 11},
      {"a second before thisUpdate", thisUpdate - second, false, 11},
      {"a millisecond before thisUpdate", At(2029, 12, 31, 23, 59, 59, 999), false, -2},
      {"at thisUpdate", thisUpdate, true, 0},
      {"between the two", At(2030, 1, 15, 12, 0, 0), true, 0},
      {"at nextUpdate", nextUpdate, true, 12},
      {"999 ms after nextUpdate", At(2030, 2, 1, 0, 0, 0, 999), true, -2},
      {"a second after nextUpdate", nextUpdate + second, false, 12},
  };
  const auto flags = [&](TDateTime now) {
    TQsCertificateStatus status;
    TQsCertificateChain::VerifyCertificate(*leaf, supplier, issuer.get(), status, now);
    return status;
  };
  CheckInstants(rows, flags, {csCRLIsNotValid},
                "-crl_check -CRLfile window.crl -CAfile root.pem -untrusted stale.pem staleleaf.pem");
}

// A CRL whose outer signature algorithm is not the one it was signed with
// (an unknown one included) has an invalid signature, as a certificate with
// the same change has; neither ends the verification with an error.
// openssl finds the CRL's signature bad too ("CRL signature failure", 8).
TEST(CertificateChain, AnotherOuterAlgorithmIsAnInvalidSignature) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  TQsCRL edroot;
  edroot.ImportFromFile(pki.Path("edroot.crl"));
  WritePatched(pki, "edroot-ed448", "crl", WithLastOIdReplaced(edroot.GetRawData(), OIdEd25519, OIdEd448));
  TQsCRL intCRL;
  intCRL.ImportFromFile(pki.Path("int.crl"));
  WritePatched(pki, "int-sha512", "crl", WithLastOIdReplaced(intCRL.GetRawData(), OIdSha256WithRSA, OIdSha512WithRSA));
  WritePatched(pki, "edleaf-ed448", "x509",
               WithLastOIdReplaced(pki.Certificate("edleaf")->GetRawData(), OIdEd25519, OIdEd448));
  const struct {
    const char* What;
    std::vector<const char*> Chain;  // end entity first
    const char* CRL;                 // every distribution point gets this one
    int OpenSSL;
  } rows[] = {
      {"Ed448 named on an Ed25519-signed CRL", {"edleaf", "edroot"}, "edroot-ed448", 8},
      {"SHA-512 named on a SHA-256-signed CRL", {"good", "int", "root"}, "int-sha512", 8},
      {"Ed448 named on an Ed25519-signed certificate", {"edleaf-ed448", "edroot"}, "edroot", 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    std::vector<TQsCertificate*> chain;
    const auto owned = LoadChain(pki, row.Chain, chain);
    TQsCRL& crl = pki.CRL(row.CRL);
    const TQsObtainCRLEvent supplier = [&](TQsCertificate& c, const TQsGeneralNames& names, bool, TQsCRL*& out) {
      // The end entity's CRL is the row's (no delta); the CAs' are root's.
      const bool delta = names.GetCount() > 0 && names.GetName(0)->Value.find("-delta") != std::string::npos;
      out = delta ? nullptr : &c == chain[0] ? &crl : &pki.CRL("root");
    };
    TQsCertificateStatus status;
    EXPECT_NO_THROW(status = TQsCertificateChain::Verify(supplier, chain));
    EXPECT_EQ(status.GetBits(), TQsCertificateStatus{csInvalidSignature}.GetBits());
    std::string arguments = std::string("-crl_check -CRLfile ") + row.CRL + ".crl -CAfile " + row.Chain.back() + ".pem";
    for (std::size_t i = 1; i + 1 < row.Chain.size(); ++i) arguments += std::string(" -untrusted ") + row.Chain[i] + ".pem";
    EXPECT_EQ(OpenSSLVerifyAt(TQsCertificateChain::NowUTC(), arguments + " " + row.Chain[0] + ".pem"), row.OpenSSL);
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
    TBytes value(body.size() + 2);
    value[0] = 0x30;
    value[1] = static_cast<Byte>(body.size());
    std::copy(body.begin(), body.end(), value.begin() + 2);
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
