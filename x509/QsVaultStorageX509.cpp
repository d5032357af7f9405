// The certificate layer's part of the key stores (see QsVaultStorageX509.h).
#include "x509/QsVaultStorageX509.h"

#include "base/QsUtils.h"
#include "x509/QsPKCS12.h"
#include "x509/QsVaultCRL.h"
#include "x509/QsVaultCertificate.h"

namespace {

class TCertificateItemClass final : public TQsStorageItemClass {
 public:
  std::unique_ptr<TQsStorageItem> NewItem() const override { return std::make_unique<TQsCertificate>(); }
  bool IsInstance(const TQsPersistent* object) const override {
    return dynamic_cast<const TQsCertificate*>(object) != nullptr;
  }
  std::string GetClassName() const override { return "TQsCertificate"; }
  void WriteData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm, const std::string&,
                 bool) const override {
    Cast(item).ExportToStream(stream, cfPEM);
  }
  void ReadData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm, const std::string&) const override {
    Cast(item).ImportFromStream(stream);
  }

 private:
  static TQsCertificate& Cast(TQsStorageItem& item) {
    auto* certificate = dynamic_cast<TQsCertificate*>(&item);
    if (!certificate) QsUtils::RaiseError(seInvalidInputArgs);
    return *certificate;
  }
};

class TCRLItemClass final : public TQsStorageItemClass {
 public:
  std::unique_ptr<TQsStorageItem> NewItem() const override { return std::make_unique<TQsCRL>(); }
  bool IsInstance(const TQsPersistent* object) const override { return dynamic_cast<const TQsCRL*>(object) != nullptr; }
  std::string GetClassName() const override { return "TQsCRL"; }
  void WriteData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm, const std::string&,
                 bool) const override {
    Cast(item).ExportToStream(stream, cfPEM);
  }
  void ReadData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm, const std::string&) const override {
    Cast(item).ImportFromStream(stream);
  }

 private:
  static TQsCRL& Cast(TQsStorageItem& item) {
    auto* crl = dynamic_cast<TQsCRL*>(&item);
    if (!crl) QsUtils::RaiseError(seInvalidInputArgs);
    return *crl;
  }
};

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
  static const auto itemClass = std::make_shared<const TCertificateItemClass>();  // immutable
  return itemClass;
}

std::shared_ptr<const TQsStorageItemClass> CRLItemClass() {
  static const auto itemClass = std::make_shared<const TCRLItemClass>();  // immutable
  return itemClass;
}

TQsImportedContents DecodePKCS12(TStream& stream, const std::string& password) {
  TQsPKCS12Processor processor;
  processor.ImportFromStream(stream, password);
  TQsImportedContents contents;
  MoveBags(processor.Keys, contents.Keys);
  MoveBags(processor.Certificates, contents.Certificates);
  MoveBags(processor.CRLs, contents.CRLs);
  return contents;
}

void InstallX509Classes(TQsStorage& store) {
  store.SetItemClass(skCertificate, CertificateItemClass());
  store.SetItemClass(skCRL, CRLItemClass());
  store.SetPKCS12Decoder(&DecodePKCS12);
}

}  // namespace QsVaultStorageX509
