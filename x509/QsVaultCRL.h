// TQsCRL: one X.509 certificate revocation list (RFC 5280 CertificateList,
// versions 1 and 2) held as its DER encoding, a storage item of the key
// stores; its entries, its signature and issuer check, the scope and delta
// rules of the revocation check, and the serial-number lookup.
//
// Guarantees:
// - SetRawData accepts only bytes that decode as one CRL with nothing
//   after it (seWrongCRLContext otherwise, the CRL left empty).
// - Loading reads only the outer structure and the issuer; the signature
//   algorithm and the entries are decoded on demand (a CRL naming an
//   algorithm nothing here knows loads, and its signature never verifies),
//   and a lookup without the entries decodes the serial numbers once into a
//   flat list.
// - IsRevoked reports the entry's own reason code and honours certificate
//   issuer entries (indirect CRLs) whichever decoding stage the CRL is in:
//   a serial that matches is always judged on its full entry.
// - ImportFromStream reads at most MaxCRLSize octets (seWrongDataFormat
//   past it), so a CRL obtained from outside cannot exhaust memory.
// - All lazy decoding runs under the item's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "keys/asn1/QsASN1.h"
#include "keys/key/QsVaultStorageItem.h"
#include "rtl/DateTime.h"
#include "rtl/Stream.h"
#include "x509/QsAlgorithmIdentifier.h"
#include "x509/QsCertificateExts.h"
#include "x509/QsVaultCertificate.h"
#include "x509/QsX509Names.h"

class TQsCRL;

// The CRL supplier: for the certificate being checked and the names of one
// distribution point, a CRL (not owned; nullptr for none). update asks for
// a fresh copy because the one at hand is not current.
using TQsObtainCRLEvent =
    std::function<void(TQsCertificate& sender, const TQsGeneralNames& names, bool update, TQsCRL*& crl)>;

// One entry of a CRL.
class TQsRevokedCertificate : public TQsPersistent {
 public:
  std::string SerialNumber;  // upper-case hexadecimal of the INTEGER content
  TDateTime RevocationDate = 0;

  // The entry extensions, decoded from the pending DER on first use
  // (seWrongDataFormat when they do not decode).
  TQsExtensions& GetExtensions();
  // Sets the pending DER of "CrlEntryExtensions" (empty: none).
  void SetPendingExtensions(const TBytes& der) { PendingExtensions = der; }

  std::unique_ptr<TQsPersistent> Clone() const override;
  // seAssignError unless a TQsRevokedCertificate; copies serial, date and
  // the decoded extensions (pending ones are decoded first).
  void Assign(const TQsPersistent* source) override;

 private:
  TQsExtensions Extensions;
  TBytes PendingExtensions;
};

class TQsRevokedCertificates : public TQsPersistentObjectListOf<TQsRevokedCertificate> {
 public:
  TQsRevokedCertificate* GetRevokedCertificate(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetRevokedCertificate(int index, std::unique_ptr<TQsRevokedCertificate> entry);
};

class TQsCRL : public TQsStorageItem {
 public:
  // The most octets ImportFromStream reads (64 MiB).
  static constexpr std::int64_t MaxCRLSize = std::int64_t{64} << 20;

  explicit TQsCRL(TQsStorageList* list = nullptr);
  ~TQsCRL() override;

  std::unique_ptr<TQsStorageItem> NewItem(TQsStorageList* list) const override;
  bool IsOwnClass(const TQsPersistent* source) const override;
  // A TQsCRL with the same DER (both made Ready).
  bool IsEqual(const TQsPersistent* other) override;

  // Replaces the CRL (see the head comment).
  void SetRawData(const TBytes& der);
  TBytes GetRawData() const;
  // PEM ("X509 CRL", then "CRL") or DER, at most maxBytes octets; then
  // SaveToStorage.
  void ImportFromStream(TStream& stream, std::int64_t maxBytes = MaxCRLSize);
  void ImportFromFile(const std::string& fileName);
  // seCRLNotReady when not Ready.
  void ExportToStream(TStream& stream, TQsCertificateEncoding encoding);
  void ExportToFile(const std::string& fileName, TQsCertificateEncoding encoding);

  // ---- fields (each makes the CRL Ready first)
  int GetVersion();
  TBytes GetSignature();
  // Decoded on first use: EQsError seUnknownHashAlgorithm for an algorithm
  // nothing here knows.
  TQsSignatureAlgorithmIdentifier& GetSignatureAlgorithm();
  // Whether the outer signature algorithm is the one in the signed part.
  bool GetSignatureAlgorithmsMatch();
  TQsDistinguishedName& GetIssuerName();
  std::string GetIssuer();
  // As encoded (UTC); an absent NextUpdate reads as 0.
  TDateTime GetThisUpdate();
  TDateTime GetNextUpdate();
  bool HasNextUpdate();
  TBytes GetTBSCertList();
  TQsExtensions& GetExtensions();
  TQsRevokedCertificates& GetRevokedCertificates();

  // ---- checks
  // Whether issuer's key verifies the CRL's signature (the key only read);
  // false when the outer signature algorithm differs from the signed one.
  bool VerifySignature(TQsCertificate& issuer);
  // Adds csIssuerNotEqualSubject, csInvalidKeyUsage (a key usage without
  // cRLSign), csInvalidSignature.
  void CheckIssuer(TQsCertificate& issuer, TQsCertificateStatus& status);
  // Whether this CRL covers certificate and its distribution point.
  bool CheckScope(TQsCertificate& certificate, const TQsCRLDistributionPoint& point);
  // Whether other (a delta) belongs with this CRL: same issuer, same
  // issuing distribution point and authority key identifier.
  bool HasSameScope(TQsCRL& other);
  // Whether the CRL lists certificate; reason gets the entry's reason
  // (crUnspecified without a reason code).
  bool IsRevoked(TQsCertificate& certificate, TQsCRLReason& reason);
  // Whether the CRL carries a delta-CRL indicator.
  bool IsDelta();

  // The cache name of a URL: SHA-1 of its UTF-8 octets, 40 lower-case
  // hexadecimal digits.
  static std::string GetCRLName(const std::string& url);

 protected:
  void InternalAssign(const TQsPersistent* source) override;
  void FreeData() override;

 private:
  TQsASN1Compiler& Tree();
  // Decodes RawData again with the full template (once).
  void DecodeFully();
  bool IsRevokedByEntries(TQsCertificate& certificate, TQsCRLReason& reason);

  TBytes RawData;
  std::unique_ptr<TQsASN1Compiler> Decoded;
  bool PartiallyDecoded = false;
  std::unique_ptr<TQsSignatureAlgorithmIdentifier> SignatureAlgorithm;
  std::unique_ptr<TQsDistinguishedName> IssuerName;
  std::unique_ptr<TQsExtensions> Extensions;
  std::unique_ptr<TQsRevokedCertificates> RevokedCertificates;
  std::unique_ptr<std::set<std::string>> RevokedSerials;
};
