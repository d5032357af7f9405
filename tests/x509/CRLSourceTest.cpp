// Obtaining CRLs: downloads through a fetch routine are held to a size
// limit whatever the routine writes; FindOrDownloadCRL takes the cached or
// stored copy, downloads when asked for a fresh one, saves downloads in the
// cache folder (PEM named by the URL's SHA-1) and falls back to the
// application's supplier when there is no URL or the download fails. The
// CRLs are the test PKI's (openssl ca -gencrl); no network is used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "X509TestPKI.h"
#include "x509/QsVaultCRLList.h"

using ASN1TestUtil::ReadFile;
using ASN1TestUtil::ErrorOf;

namespace {

std::unique_ptr<TQsGeneralNames> Names(std::vector<std::pair<std::string, std::string>> kindsAndValues) {
  auto names = std::make_unique<TQsGeneralNames>();
  for (auto& [kind, value] : kindsAndValues) {
    auto n = std::make_unique<TQsGeneralName>();
    n->Kind = kind;
    n->Value = value;
    names->Add(std::move(n));
  }
  return names;
}

// A fetch routine that serves one file's bytes for every URL and counts
// its calls.
struct TServedFile {
  TBytes Body;
  int Calls = 0;
  bool Fail = false;
  TQsCRLFetch Fetch() {
    return [this](const std::string&, TStream& body) {
      ++Calls;
      if (Fail) throw EQsError(seWrongDataFormat);
      // Written in pieces, as a network reader would.
      const std::size_t piece = 16384;
      for (std::size_t at = 0; at < Body.size(); at += piece)
        body.WriteBuffer(Body.data() + at, static_cast<std::int64_t>(std::min(piece, Body.size() - at)));
    };
  }
};

}  // namespace

TEST(CRLSource, DownloadIsHeldToTheSizeLimit) {
  REQUIRE_TEST_PKI();
  TServedFile served;
  served.Body = ReadFile(TTestPKI::Get().Path("int.crl"));
  const std::string url = "http://crl.test/int.crl";
  auto crl = TQsCRLList::Download(url, served.Fetch());
  EXPECT_EQ(crl->GetItemName(), TQsCRL::GetCRLName(url));
  EXPECT_EQ(crl->GetRawData(), ReadFile(TTestPKI::Get().Path("int.crl.der")));
  // A body past the limit is refused while it is written.
  served.Body = TBytes(1 << 20, 'A');
  EXPECT_EQ(ErrorOf([&] { TQsCRLList::Download(url, served.Fetch(), 4096); }), seWrongDataFormat);
  EXPECT_EQ(ErrorOf([&] { TQsCRLList::Download(url, nullptr); }), seInvalidInputArgs);
}

TEST(CRLSource, FindOrDownloadTakesCacheStoreDownloadThenSupplier) {
  REQUIRE_TEST_PKI();
  TTestPKI& pki = TTestPKI::Get();
  ASN1TestUtil::TScratch scratch;
  ASSERT_FALSE(scratch.Dir.empty());
  const std::string folder = scratch.Path("CRL");
  auto good = pki.Certificate("good");
  const std::string url = "http://crl.test/int.crl";
  const std::string name = TQsCRL::GetCRLName(url);
  const auto urlNames = Names({{"URL", "ldap://dir.test/cn=int"}, {"URL", url}});
  const TQsGeneralNames& byUrl = *urlNames;
  TQsCRL appCRL;
  appCRL.ImportFromFile(pki.Path("root.crl"));
  int supplierCalls = 0;
  const TQsObtainCRLEvent supplier = [&](TQsCertificate&, const TQsGeneralNames&, bool, TQsCRL*& crl) {
    ++supplierCalls;
    crl = &appCRL;
  };
  TServedFile served;
  served.Body = ReadFile(pki.Path("int.crl"));

  TQsCRLCache cache(folder);
  TQsCRLList store;
  // No URL among the names: only the application is asked.
  EXPECT_EQ(QsCRLSource::FindOrDownloadCRL(*good, &store, &cache, true, served.Fetch(),
                                           *Names({{"DirectoryName", "CN=int"}, {"URL", "ldap://dir.test/x"}}), supplier,
                                           false),
            &appCRL);
  EXPECT_EQ(served.Calls, 0);
  EXPECT_EQ(supplierCalls, 1);
  // Nothing cached or stored: a download, saved in the cache folder as PEM;
  // the store, which had no copy, gets none.
  TQsCRL* first = QsCRLSource::FindOrDownloadCRL(*good, &store, &cache, true, served.Fetch(), byUrl, supplier, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(served.Calls, 1);
  EXPECT_EQ(first->GetRawData(), ReadFile(pki.Path("int.crl.der")));
  EXPECT_EQ(ReadFile(folder + "/" + name + ".crl"), ReadFile(pki.Path("int.crl")));
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(store.FindCRL(name), nullptr);
  // Asked again: the cached copy, no download; a new cache object reads the file.
  EXPECT_EQ(QsCRLSource::FindOrDownloadCRL(*good, &store, &cache, true, served.Fetch(), byUrl, supplier, false), first);
  TQsCRLCache reopened(folder);
  TQsCRL* fromFile = QsCRLSource::FindOrDownloadCRL(*good, nullptr, &reopened, false, nullptr, byUrl, nullptr, false);
  ASSERT_NE(fromFile, nullptr);
  EXPECT_TRUE(fromFile->IsEqual(first));
  EXPECT_EQ(served.Calls, 1);
  // A stored copy with the same NextUpdate wins over the cached one.
  auto storedCopy = std::make_unique<TQsCRL>();
  storedCopy->SetItemName(name);
  storedCopy->SetRawData(first->GetRawData());
  TQsCRL* stored = store.AddCRL(std::move(storedCopy));
  EXPECT_EQ(QsCRLSource::FindOrDownloadCRL(*good, &store, &cache, true, served.Fetch(), byUrl, supplier, false), stored);
  // update asks for a fresh copy: downloaded again, replacing both copies.
  served.Body = ReadFile(pki.Path("int-delta.crl"));
  TQsCRL* fresh = QsCRLSource::FindOrDownloadCRL(*good, &store, &cache, true, served.Fetch(), byUrl, supplier, true);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(served.Calls, 2);
  EXPECT_TRUE(fresh->IsDelta());
  EXPECT_TRUE(store.FindCRL(name)->IsDelta());
  EXPECT_EQ(ReadFile(folder + "/" + name + ".crl"), ReadFile(pki.Path("int-delta.crl")));
  // Failed, oversized or undecodable downloads fall back to the supplier.
  const int before = supplierCalls;
  served.Fail = true;
  EXPECT_EQ(QsCRLSource::FindOrDownloadCRL(*good, &store, &cache, true, served.Fetch(), byUrl, supplier, true), &appCRL);
  served.Fail = false;
  served.Body = TBytes(TQsCRL::MaxCRLSize + 1, '0');
  EXPECT_EQ(QsCRLSource::FindOrDownloadCRL(*good, &store, &cache, true, served.Fetch(), byUrl, supplier, true), &appCRL);
  served.Body = TBytes{'n', 'o', 't', ' ', 'a', ' ', 'C', 'R', 'L'};
  EXPECT_EQ(QsCRLSource::FindOrDownloadCRL(*good, &store, &cache, true, served.Fetch(), byUrl, supplier, true), &appCRL);
  // Downloads not allowed: the supplier at once.
  EXPECT_EQ(QsCRLSource::FindOrDownloadCRL(*good, &store, &cache, false, served.Fetch(), byUrl, supplier, true), &appCRL);
  EXPECT_EQ(supplierCalls, before + 4);
}
