// The certificate layer's part of the key stores: the item classes that
// store certificates and CRLs (as PEM, read back as PEM or DER) and the
// PKCS#12 decoder that feeds TQsStorage::ImportFromPKCS12Stream, built on
// TQsPKCS12Processor.
//
// Guarantees: the item classes write only Ready items and read with the
// certificate's and CRL's own bounded readers; the decoder hands every
// decoded key, certificate and CRL to the store with its friendly name
// (the store decides the item names, see QsVaultStorage.h) and frees what
// the store does not take.
#pragma once

#include <memory>

#include "keys/store/QsVaultStorage.h"

namespace QsVaultStorageX509 {

// The item class of TQsCertificate: written with ExportToStream as PEM,
// read with ImportFromStream.
std::shared_ptr<const TQsStorageItemClass> CertificateItemClass();
// The item class of TQsCRL, likewise.
std::shared_ptr<const TQsStorageItemClass> CRLItemClass();
// Decodes a PKCS#12 stream with TQsPKCS12Processor into the store's bags.
TQsImportedContents DecodePKCS12(TStream& stream, const std::string& password);

// Gives store the certificate and CRL item classes and the PKCS#12
// decoder (the user class is the user layer's).
void InstallX509Classes(TQsStorage& store);

}  // namespace QsVaultStorageX509
