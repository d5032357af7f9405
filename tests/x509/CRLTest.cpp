// Certificate revocation lists against openssl: the CRLs `openssl ca
// -gencrl` makes (a base CRL, its delta, CRLs of RSA, P-384 and Ed25519
// CAs) read from PEM and DER and write back byte for byte; dates, entries
// and reason codes match `openssl crl`; signatures verify with the issuing
// CA only; the revocation lookup reports each entry's reason whether or not
// the entries were decoded before; malformed and oversized input is
// refused.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "X509TestPKI.h"
#include "base/QsUtils.h"
#include "rtl/DateTime.h"

using ASN1TestUtil::ReadFile;
using ASN1TestUtil::ErrorOf;

namespace {

// In this format nn stands for minutes, since mm is already the month. The result has the form
// openssl prints with -dateopt iso_8601.
std::string Iso(TDateTime t) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", t) + "Z"; }

// Returns the text between "key=" and the end of its line, or an empty string when the key is
// absent. For "a=bc\n" and key "a", at is 0 and end is 4, so the length is 4 - 0 - 1 - 1 = 2 and
// the result is "bc". Without a final newline the length becomes huge and substr stops at the end
// of the text.
std::string Field(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + "=");
  if (at == std::string::npos) return std::string();
  const std::size_t end = text.find('\n', at);
  return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

}  // namespace

TEST(CRL, ReadsWritesAndShowsWhatOpenSSLShows) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  const struct {
    const char* Name;
    const char* Issuer;
    int Entries;
  } rows[] = {{"int", "int", 2}, {"int-delta", "int", 3}, {"root", "root", 0}, {"ecroot", "ecroot", 0},
              {"edroot", "edroot", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string name = row.Name;
    TQsCRL crl;
    crl.ImportFromFile(pki.Path(name + ".crl"));
    TQsCRL fromDer;
    fromDer.ImportFromFile(pki.Path(name + ".crl.der"));
    // The PEM import must hold exactly the DER that openssl wrote, which also makes the two
    // objects equal.
    EXPECT_EQ(crl.GetRawData(), ReadFile(pki.Path(name + ".crl.der")));
    EXPECT_TRUE(crl.IsEqual(&fromDer));
    // The exports go to names of their own, because the originals are read again for the
    // comparison and are shared with other tests.
    crl.ExportToFile(pki.Path(name + ".out.crl"), cfPEM);
    crl.ExportToFile(pki.Path(name + ".out.crl.der"), cfCER);
    EXPECT_EQ(ReadFile(pki.Path(name + ".out.crl")), ReadFile(pki.Path(name + ".crl")));
    EXPECT_EQ(ReadFile(pki.Path(name + ".out.crl.der")), ReadFile(pki.Path(name + ".crl.der")));
    const std::string text =
        pki.Capture("openssl crl -in " + name + ".crl -noout -lastupdate -nextupdate -dateopt iso_8601");
    EXPECT_EQ(Iso(crl.GetThisUpdate()), Field(text, "lastUpdate"));
    EXPECT_EQ(Iso(crl.GetNextUpdate()), Field(text, "nextUpdate"));
    // Version 2 is the number for display; the DER stores it as 1.
    EXPECT_EQ(crl.GetVersion(), 2);
    EXPECT_EQ(crl.GetIssuer(), row.Issuer);
    EXPECT_EQ(crl.IsDelta(), name == "int-delta");
    EXPECT_EQ(crl.GetRevokedCertificates().GetCount(), row.Entries);
    auto issuer = pki.Certificate(row.Issuer);
    EXPECT_TRUE(crl.VerifySignature(*issuer));
    // CheckIssuer reports through this set, which starts empty. A matching issuer must add
    // nothing, and the bits are printed if it does.
    TQsCertificateStatus status;
    crl.CheckIssuer(*issuer, status);
    EXPECT_TRUE(status.Empty()) << status.GetBits();
  }
}

TEST(CRL, EntriesMatchOpenSSLText) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  TQsCRL& delta = pki.CRL("int-delta");
  const std::string text = pki.Capture("openssl crl -in int-delta.crl -noout -text");
  const struct {
    const char* Serial;
    TQsCRLReason Reason;
    const char* Text;
  } rows[] = {{"1001", crKeyCompromise, "Key Compromise"},
              {"1002", crRemoveFromCRL, "Remove From CRL"},
              {"1003", crSuperseded, "Superseded"}};
  TQsRevokedCertificates& entries = delta.GetRevokedCertificates();
  ASSERT_EQ(entries.GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].Serial);
    TQsRevokedCertificate* entry = entries.GetRevokedCertificate(i);
    EXPECT_EQ(entry->SerialNumber, rows[i].Serial);
    EXPECT_NE(text.find(std::string("Serial Number: ") + rows[i].Serial), std::string::npos);
    // This search shows that the reason occurs somewhere in openssl's text, not that it belongs to
    // this serial. The link between entry and reason is made by the extension check below.
    EXPECT_NE(text.find(rows[i].Text), std::string::npos);
    auto* reason = entry->GetExtensions().Find<TQsCRLReasonCodeExtension>();
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->Reason, rows[i].Reason);
  }
  auto* number = delta.GetExtensions().Find<TQsCRLDeltaIndicatorExtension>();
  ASSERT_NE(number, nullptr);
  // The delta indicator and the different entries do not change the scope, so a delta can be
  // matched with its base. A CRL of another issuer has a different scope.
  EXPECT_TRUE(pki.CRL("int").HasSameScope(delta));
  EXPECT_FALSE(pki.CRL("int").HasSameScope(pki.CRL("root")));
}

TEST(CRL, LookupGivesEachEntrysReasonBeforeAndAfterDecoding) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  // The base and the delta give different answers for the same certificate: "held" is on hold in
  // one and has removeFromCRL in the other. The lookup still returns true for removeFromCRL, so a
  // caller must look at the reason before treating the certificate as revoked.
  const struct {
    const char* Crl;
    const char* Cert;
    bool Revoked;
    TQsCRLReason Reason;
  } rows[] = {
      {"int", "revoked", true, crKeyCompromise},       {"int", "held", true, crCertificateHold},
      {"int", "good", false, crUnspecified},           {"int", "delta", false, crUnspecified},
      {"int-delta", "held", true, crRemoveFromCRL},    {"int-delta", "delta", true, crSuperseded},
      {"root", "int", false, crUnspecified},
  };
  // Fresh CRL objects (fast serial list first), then the same objects once
  // their entries exist.
  for (int pass = 0; pass < 2; ++pass) {
    // The map is created anew in each pass, so objects used in the first pass cannot influence the
    // second. Within a pass, rows that name the same CRL share one object and repeat the lookup on
    // it.
    std::map<std::string, std::unique_ptr<TQsCRL>> crls;
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.Crl) + "/" + row.Cert + (pass ? " decoded" : " fresh"));
      auto& crl = crls[row.Crl];
      if (!crl) {
        crl = std::make_unique<TQsCRL>();
        crl->ImportFromFile(pki.Path(std::string(row.Crl) + ".crl"));
        // Called for its effect alone: it builds the entry objects, so that the lookups of this
        // pass run with them present.
        if (pass == 1) crl->GetRevokedCertificates();
      }
      auto cert = pki.Certificate(row.Cert);
      // This value is in none of the rows. A lookup that left the argument untouched would be
      // caught, also for certificates that are not revoked, where the reason must be reset to
      // crUnspecified.
      TQsCRLReason reason = crAACompromise;
      EXPECT_EQ(crl->IsRevoked(*cert, reason), row.Revoked);
      EXPECT_EQ(reason, row.Reason);
    }
  }
}

TEST(CRL, ChecksOfIssuerAndScope) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  TQsCRL& crl = pki.CRL("int");
  // The whole set is compared, so a missing flag fails as well as an extra one. A wrong CA gives
  // two flags, and the end-entity certificate adds a third for its key usage.
  const struct {
    const char* Issuer;
    TQsCertificateStatus Expected;
  } rows[] = {
      {"int", {}},
      {"root", {csIssuerNotEqualSubject, csInvalidSignature}},
      {"good", {csIssuerNotEqualSubject, csInvalidKeyUsage, csInvalidSignature}},  // key usage without cRLSign
      {"ecroot", {csIssuerNotEqualSubject, csInvalidSignature}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Issuer);
    TQsCertificateStatus status;
    // The certificate is a temporary that lives until the end of this statement, so the CRL must
    // not keep a reference to it.
    crl.CheckIssuer(*pki.Certificate(row.Issuer), status);
    EXPECT_EQ(status.GetBits(), row.Expected.GetBits());
  }
  auto good = pki.Certificate("good");
  auto* points = good->GetExtensions().Find<TQsCertCRLDistributionPointsExtension>();
  ASSERT_NE(points, nullptr);
  // The certificate's own first distribution point is the measure: its CA's CRL covers it and the
  // root's does not.
  EXPECT_TRUE(crl.CheckScope(*good, *points->DistributionPoints.GetPoint(0)));
  EXPECT_FALSE(pki.CRL("root").CheckScope(*good, *points->DistributionPoints.GetPoint(0)));
}

TEST(CRL, MalformedAndOversizedInputIsRefused) {
  REQUIRE_TEST_PKI();
  const TBytes der = ReadFile(TTestPKI::Get().Path("int.crl.der"));
  TBytes trailing = der;
  // The DER before this byte is complete and valid, so the case shows that the import checks for
  // data left over.
  trailing.push_back(0);
  const std::string pemNoEnd = "-----BEGIN X509 CRL-----\nMIIB\n";
  struct {
    const char* What;
    TBytes Data;
    TQsErrorCode Error;
  } rows[] = {
      {"empty", {}, seWrongCRLContext},
      {"truncated", TBytes(der.begin(), der.end() - 10), seWrongCRLContext},
      {"trailing byte", trailing, seWrongCRLContext},
      {"a certificate", ReadFile(TTestPKI::Get().Path("good.der")), seWrongCRLContext},
      {"PEM without end line", TBytes(pemNoEnd.begin(), pemNoEnd.end()), seUnexpectedEndStorageContent},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    TQsCRL crl;
    TBytesStream stream(row.Data);
    EXPECT_EQ(ErrorOf([&] { crl.ImportFromStream(stream); }), row.Error);
    // A refused import leaves the object not ready, and an export from it fails instead of writing
    // an empty or partial file.
    EXPECT_FALSE(crl.GetReady());
    TBytesStream out;
    EXPECT_EQ(ErrorOf([&] { crl.ExportToStream(out, cfCER); }), seCRLNotReady);
  }
  // A body larger than the limit is refused before it is all read.
  TQsCRL crl;
  TBytesStream big(TBytes(4096, 'A'));
  // The size limit has an error code of its own, different from the seWrongCRLContext of the DER
  // cases above, so this result shows that the limit stopped the import and not the parser.
  EXPECT_EQ(ErrorOf([&] { crl.ImportFromStream(big, 1024); }), seWrongDataFormat);
  TBytesStream fits(der);
  // The limit is inclusive: a body of exactly that many bytes is accepted.
  crl.ImportFromStream(fits, static_cast<std::int64_t>(der.size()));
  EXPECT_TRUE(crl.GetReady());
}

TEST(CRL, CacheNameIsTheSHA1OfTheURL) {
  REQUIRE_TEST_PKI();
  const std::string url = "http://crl.test/int.crl";
  // printf %s adds no newline, which would change the hash. With -r openssl prints the digest
  // first, so the first 40 characters are its hex digits.
  const std::string out = TTestPKI::Get().Capture("printf %s '" + url + "' | openssl sha1 -r");
  EXPECT_EQ(TQsCRL::GetCRLName(url), out.substr(0, 40));
  EXPECT_EQ(TQsCRL::GetCRLName(url).size(), 40u);
}
