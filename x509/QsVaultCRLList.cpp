// CRL lists, the CRL file cache and CRL downloads (see QsVaultCRLList.h).
#include "x509/QsVaultCRLList.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/QsUtils.h"

namespace {

// A memory stream that refuses to grow past a limit.
class TLimitedStream : public TMemoryStream {
 public:
  // Write and SetSize both check the limit before the base class runs, so growth by either path
  // raises and leaves the buffer as it was.
  explicit TLimitedStream(std::int64_t limit) : Limit(limit) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // The check uses the end position of the write, not the current size, so rewriting earlier
    // octets stays allowed. With a limit of 10, writing 3 octets at position 8 would end at 11 and
    // raises.
    if (count < 0 || GetPosition() + count > Limit) QsUtils::RaiseError(seWrongDataFormat);
    return TMemoryStream::Write(buffer, count);
  }
  void SetSize(std::int64_t newSize) override {
    if (newSize > Limit) QsUtils::RaiseError(seWrongDataFormat);
    TMemoryStream::SetSize(newSize);
  }

 private:
  std::int64_t Limit;
};

// Binary search for the first item whose name is not less than name, or end() when there is none.
// It relies on Items being sorted, and the caller must hold Lock. A result is not yet a match:
// callers still compare the name.
std::vector<std::unique_ptr<TQsCRL>>::const_iterator Position(const std::vector<std::unique_ptr<TQsCRL>>& items,
                                                              const std::string& name) {
  return std::lower_bound(items.begin(), items.end(), name,
                          [](const std::unique_ptr<TQsCRL>& item, const std::string& n) { return item->GetItemName() < n; });
}

}  // namespace

// ---- TQsCRLList

int TQsCRLList::GetCount() const {
  TLock guard(Lock);
  return static_cast<int>(Items.size());
}

TQsCRL* TQsCRLList::GetCRL(int index) const {
  TLock guard(Lock);
  if (index < 0 || index >= static_cast<int>(Items.size())) QsUtils::RaiseError(seInvalidInputArgs);
  return Items[static_cast<std::size_t>(index)].get();
}

TQsCRL* TQsCRLList::FindCRL(const std::string& name) const {
  TLock guard(Lock);
  auto it = Position(Items, name);
  return it != Items.end() && (*it)->GetItemName() == name ? it->get() : nullptr;
}

TQsCRL* TQsCRLList::AddCRL(std::unique_ptr<TQsCRL> crl) {
  if (!crl) QsUtils::RaiseError(seInvalidInputArgs);
  TLock guard(Lock);
  // Position gives a const_iterator, so its offset is applied to begin() to get one that can
  // modify. With "a" and "c" held, adding "b" gives offset 1 and inserts between them; adding "c"
  // also gives offset 1 but replaces.
  auto it = Items.begin() + (Position(Items, crl->GetItemName()) - Items.cbegin());
  // Taken before the moves below, which leave crl empty.
  TQsCRL* kept = crl.get();
  if (it != Items.end() && (*it)->GetItemName() == crl->GetItemName())
    *it = std::move(crl);
  else
    Items.insert(it, std::move(crl));
  return kept;
}

void TQsCRLList::RemoveCRL(const std::string& name) {
  TLock guard(Lock);
  auto it = Items.begin() + (Position(Items, name) - Items.cbegin());
  if (it != Items.end() && (*it)->GetItemName() == name) Items.erase(it);
}

std::unique_ptr<TQsCRL> TQsCRLList::Download(const std::string& url, const TQsCRLFetch& fetch,
                                             std::int64_t maxBytes) {
  if (!fetch) QsUtils::RaiseError(seInvalidInputArgs);
  TLimitedStream body(maxBytes);
  fetch(url, body);
  // The fetch leaves the position behind the last octet written, and the import reads from the
  // current position.
  body.SetPosition(0);
  auto crl = std::make_unique<TQsCRL>();
  crl->SetItemName(GetCRLName(url));
  crl->ImportFromStream(body, maxBytes);
  return crl;
}

// ---- TQsCRLCache

TQsCRL* TQsCRLCache::Find(const std::string& name) {
  if (Folder.empty()) return nullptr;
  // Held over the file read as well: otherwise two threads could load the same file, and the
  // second AddCRL would free the CRL already handed to the first.
  TLock guard(Lock);
  if (TQsCRL* kept = Loaded.FindCRL(name)) return kept;
  const std::string path = Folder + "/" + name + ".crl";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  try {
    auto crl = std::make_unique<TQsCRL>();
    crl->SetItemName(name);
    TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
    crl->ImportFromStream(stream);
    // Reached once the import has succeeded, so a damaged file leaves Loaded unchanged and is
    // tried again on the next Find.
    return Loaded.AddCRL(std::move(crl));
  } catch (const Exception&) {
    return nullptr;
  }
}

TQsCRL* TQsCRLCache::Store(std::unique_ptr<TQsCRL> crl) {
  if (!crl) QsUtils::RaiseError(seInvalidInputArgs);
  if (Folder.empty()) return nullptr;
  TLock guard(Lock);
  // The result is ignored because an existing folder also makes mkdir fail. Such a folder keeps
  // its mode, and missing parent folders are not created.
  mkdir(Folder.c_str(), 0700);
  // The file is written before the memory copy is replaced: if the export raises, Loaded still
  // holds the earlier CRL.
  crl->ExportToFile(Folder + "/" + crl->GetItemName() + ".crl", cfPEM);
  return Loaded.AddCRL(std::move(crl));
}

// ---- FindOrDownloadCRL

namespace QsCRLSource {

TQsCRL* FindOrDownloadCRL(TQsCertificate& sender, TQsCRLList* store, TQsCRLCache* cache, bool allowDownload,
                          const TQsCRLFetch& fetch, const TQsGeneralNames& names, const TQsObtainCRLEvent& supplier,
                          bool update) {
  std::string url;
  for (int i = 0; i < names.GetCount() && url.empty(); ++i) {
    const std::string& value = names.GetName(i)->Value;
    // The prefix also accepts "https". A value shorter than four characters compares unequal.
    if (value.compare(0, 4, "http") == 0) url = value;
  }
  if (!url.empty()) {
    const std::string name = TQsCRLList::GetCRLName(url);
    TQsCRL* cached = nullptr;
    TQsCRL* stored = nullptr;
    // An error here leaves the pointers not yet set at nullptr, and the search goes on as if there
    // were no such copy.
    try {
      if (cache != nullptr) cached = cache->Find(name);
      if (store != nullptr) stored = store->FindCRL(name);
    } catch (const Exception&) {
    }
    if (!update) {
      TQsCRL* found = stored;
      try {
        // With a stored NextUpdate of 1 May and a cached one of 8 May, the cached copy wins.
        // Neither date is compared with the current time; a caller that wants a newer list passes
        // update true.
        if (stored == nullptr || (cached != nullptr && cached->GetNextUpdate() > stored->GetNextUpdate()))
          found = cached;
      } catch (const Exception&) {
        found = stored != nullptr ? stored : cached;
      }
      if (found != nullptr) return found;
    }
    if (allowDownload && fetch) {
      try {
        std::unique_ptr<TQsCRL> downloaded = TQsCRLList::Download(url, fetch);
        TQsCRL* result = nullptr;
        // The list and the cache each own their CRL, so the list gets a separate object built from
        // the same octets. AddCRL frees the CRL that stored points to, so stored must not be
        // dereferenced afterwards.
        if (stored != nullptr) {
          auto copy = std::make_unique<TQsCRL>();
          copy->SetItemName(name);
          copy->SetRawData(downloaded->GetRawData());
          result = store->AddCRL(std::move(copy));
        }
        if (cache != nullptr && !cache->GetFolder().empty()) result = cache->Store(std::move(downloaded));
        // downloaded is still held here: the cache takes it only when it has a folder, and then
        // result is set.
        if (result == nullptr && store != nullptr) result = store->AddCRL(std::move(downloaded));
        if (result != nullptr) return result;
      } catch (const Exception&) {
      }
    }
  }
  // Reached without a URL, without a usable copy or after a failed download. Exceptions of the
  // supplier pass to the caller, and nullptr is returned when it sets no CRL.
  if (supplier) {
    TQsCRL* crl = nullptr;
    supplier(sender, names, update, crl);
    return crl;
  }
  return nullptr;
}

}  // namespace QsCRLSource
