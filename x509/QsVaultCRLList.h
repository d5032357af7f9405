// Obtaining CRLs for the revocation check: a named list of CRLs (a key
// store's), the file cache of downloaded CRLs (<folder>/<SHA-1 of the
// URL>.crl, PEM), the download through a fetch routine the caller supplies
// (the HTTP client), and FindOrDownloadCRL, which tries the cache and the
// list, then a download, then the application's own supplier.
//
// Guarantees:
// - A download never holds more than TQsCRL::MaxCRLSize octets (or the
//   limit given): the body goes through a stream that refuses to grow past
//   it, whatever the fetch routine does.
// - Errors of a download or of saving it are swallowed by
//   FindOrDownloadCRL (the application's supplier is asked instead); a
//   damaged cache file counts as no cached copy.
// - The cache folder is created with mode 0700 on the first save and files
//   are named only by the hexadecimal SHA-1 of the URL, so no URL text can
//   reach a file path.
// - Lists and the cache take their own locks; the CRLs they hand out stay
//   owned by them and live until replaced or the owner is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Stream.h"
#include "rtl/Sync.h"
#include "x509/QsVaultCRL.h"

// Writes the body of url into body (an HTTP GET; proxies are the routine's
// business). Raises on failure. body refuses to grow past its limit.
using TQsCRLFetch = std::function<void(const std::string& url, TStream& body)>;

// CRLs by name (owned), in ascending name order.
class TQsCRLList {
 public:
  int GetCount() const;
  // The index-th CRL by name order; EQsError seInvalidInputArgs outside.
  TQsCRL* GetCRL(int index) const;
  // nullptr when none has the name.
  TQsCRL* FindCRL(const std::string& name) const;
  // Takes crl under its item name, replacing (freeing) one of the same
  // name; nullptr raises seInvalidInputArgs.
  TQsCRL* AddCRL(std::unique_ptr<TQsCRL> crl);
  // Frees the CRL of that name; nothing when there is none.
  void RemoveCRL(const std::string& name);

  // The cache name of a URL (TQsCRL::GetCRLName).
  static std::string GetCRLName(const std::string& url) { return TQsCRL::GetCRLName(url); }

  // Fetches url through fetch into memory (at most maxBytes octets) and
  // decodes it (PEM or DER) into a new CRL named GetCRLName(url).
  static std::unique_ptr<TQsCRL> Download(const std::string& url, const TQsCRLFetch& fetch,
                                          std::int64_t maxBytes = TQsCRL::MaxCRLSize);

 private:
  mutable TCriticalSection Lock;
  std::vector<std::unique_ptr<TQsCRL>> Items;  // sorted by item name
};

// The file cache of downloaded CRLs.
class TQsCRLCache {
 public:
  // folder empty: no cache (Find gives nothing, Store does nothing).
  explicit TQsCRLCache(std::string folder) : Folder(std::move(folder)) {}
  const std::string& GetFolder() const { return Folder; }
  // The CRL of that name: kept in memory, or read from its file (a file
  // that does not decode counts as none).
  TQsCRL* Find(const std::string& name);
  // Writes the CRL to <folder>/<name>.crl as PEM (folder made 0700) and
  // keeps it, replacing an earlier copy; returns the kept CRL.
  TQsCRL* Store(std::unique_ptr<TQsCRL> crl);

 private:
  std::string Folder;
  TQsCRLList Loaded;
  TCriticalSection Lock;
};

namespace QsCRLSource {

// Finds or obtains the CRL of one distribution point (names):
// 1. the URL is the first name whose value starts with "http";
// 2. with a URL and update false: the cached or the stored copy (the one
//    whose NextUpdate is later, the stored one on a tie) when there is one;
// 3. with a URL, allowDownload and a fetch routine: a download, which
//    replaces the stored copy (only when the store had one) and the cached
//    copy (without a cache folder the store keeps it); errors are
//    swallowed;
// 4. otherwise the application's supplier, when given.
// store and cache may be nullptr. The CRL returned is owned by the store,
// the cache or the supplier.
TQsCRL* FindOrDownloadCRL(TQsCertificate& sender, TQsCRLList* store, TQsCRLCache* cache, bool allowDownload,
                          const TQsCRLFetch& fetch, const TQsGeneralNames& names, const TQsObtainCRLEvent& supplier,
                          bool update);

}  // namespace QsCRLSource
