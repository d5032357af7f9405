// The certificate layer's part of the key stores (see QsVaultStorageX509.h).
#include "x509/QsVaultStorageX509.h"

#include "base/QsUtils.h"
#include "x509/QsPKCS12.h"
#include "x509/QsVaultCRL.h"
#include "x509/QsVaultCertificate.h"

namespace {

// The item class of TItem (a certificate or a CRL): new items, instance
// test, class name, written with ExportToStream as PEM and read with
// ImportFromStream; an item of another class raises seInvalidInputArgs.
template <class TItem>
class TPEMItemClass final : public TQsStorageItemClass {
 public:
  explicit TPEMItemClass(const char* className) : ClassName(className) {}
  std::unique_ptr<TQsStorageItem> NewItem() const override { return std::make_unique<TItem>(); }
  // The pointer form of dynamic_cast yields nullptr for a null object or another class, so both
  // answer false; a class derived from TItem answers true.
  bool IsInstance(const TQsPersistent* object) const override { return dynamic_cast<const TItem*>(object) != nullptr; }
  std::string GetClassName() const override { return ClassName; }
  // The algorithm, password and flag are ignored, since the item is written as plain PEM. A
  // certificate must already be Ready, because its export raises seCertificateNotReady instead of
  // loading it.
  void WriteData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm, const std::string&,
                 bool) const override {
    Cast(item).ExportToStream(stream, cfPEM);
  }
  void ReadData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm, const std::string&) const override {
    Cast(item).ImportFromStream(stream);
  }

 private:
  // Only the pointer is kept, so the text must outlive this object; the string literals passed
  // below last as long as the program.
  const char* const ClassName;
  static TItem& Cast(TQsStorageItem& item) {
    auto* typed = dynamic_cast<TItem*>(&item);
    if (!typed) QsUtils::RaiseError(seInvalidInputArgs);
    return *typed;
  }
};

// Appends to the target in bag order and takes each Item out of its bag, leaving the bag with a
// null Item; a second pass over the same list would therefore add nothing.
void MoveBags(TQsPKCS12BagList& from, std::vector<TQsImportedBag>& to) {
  for (std::unique_ptr<TQsPKCS12Bag>& bag : from) {
    if (!bag || !bag->Item) continue;
    TQsImportedBag imported;
    imported.Item = std::move(bag->Item);
    imported.FriendlyName = bag->FriendlyName;
    to.push_back(std::move(imported));
  }
}

}  // namespace

namespace QsVaultStorageX509 {

std::shared_ptr<const TQsStorageItemClass> CertificateItemClass() {
  // Built once, on the first call, even when threads race for it; every later call shares the same
  // object.
  static const auto itemClass = std::make_shared<const TPEMItemClass<TQsCertificate>>("TQsCertificate");  // immutable
  return itemClass;
}

std::shared_ptr<const TQsStorageItemClass> CRLItemClass() {
  static const auto itemClass = std::make_shared<const TPEMItemClass<TQsCRL>>("TQsCRL");  // immutable
  return itemClass;
}

TQsImportedContents DecodePKCS12(TStream& stream, const std::string& password) {
  TQsPKCS12Processor processor;
  processor.ImportFromStream(stream, password);
  TQsImportedContents contents;
  // The processor is local and its bags go with it, so the items must be moved out before
  // returning.
  MoveBags(processor.Keys, contents.Keys);
  MoveBags(processor.Certificates, contents.Certificates);
  MoveBags(processor.CRLs, contents.CRLs);
  return contents;
}

void InstallX509Classes(TQsStorage& store) {
  store.SetItemClass(skCertificate, CertificateItemClass());
  store.SetItemClass(skCRL, CRLItemClass());
  // The decoder is a plain function without state: each call creates its own processor.
  store.SetPKCS12Decoder(&DecodePKCS12);
}

}  // namespace QsVaultStorageX509
