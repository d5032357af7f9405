// TQsCertificate: one X.509 certificate (RFC 5280, versions 1 to 3) held as
// its DER encoding, a storage item of the key stores; the PEM/DER file
// forms shared with the CRL class; TQsCertificateList, an in-memory list of
// certificates searched by subject.
//
// Guarantees:
// - SetRawData accepts only bytes that decode as one certificate with
//   nothing after it; anything else raises seWrongCertContext and leaves
//   the certificate empty and not Ready.
// - Names, signature algorithm, extensions and the public key are decoded
//   once, on first use, under the item's lock, and kept until FreeData;
//   getters hand out the certificate's own objects.
// - Verifying a signature never writes into the issuer's key (PSS
//   parameters travel in a private copy), so CA certificates can be shared
//   between threads.
// - The key can be replaced only by the matching private key
//   (seCertKeyCannotBeChanged, the public key restored otherwise).
// - PEM blocks are found in the raw bytes (no text conversion), so any DER
//   input imports unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keys/asn1/QsASN1.h"
#include "keys/key/QsVaultKey.h"
#include "keys/key/QsVaultStorageItem.h"
#include "rtl/DateTime.h"
#include "rtl/Stream.h"
#include "x509/QsAlgorithmIdentifier.h"
#include "x509/QsCertificateExts.h"
#include "x509/QsX509Names.h"

enum TQsCertificateEncoding { cfCER, cfPEM };

// What a certificate check found (value n is bit n of a set).
enum TQsCertificateStatusFlag : std::uint8_t {
  csValid,                      // not set by the checks here
  csOtherError,                 // not set by the checks here
  csExpired,                    // now (UTC) outside the validity period
  csInsecureSignature,          // signed with SHA-1
  csForbiddenSignature,         // signed with MD2, MD4, MD5 or no known hash
  csInvalidPolicies,            // critical policies not allowed by the issuer
  csUnknownCriticalExtension,   // a critical extension nothing here interprets
  csCRLNotFound,                // distribution points but no CRL obtained
  csCRLIsNotValid,              // a CRL out of scope, out of date or a mismatched delta
  csCertificateIsRevoked,       // a CRL lists the certificate
  csInvalidBasicConstraints,    // issuer not a CA, its path length exceeded, or a CA as end entity
  csInvalidKeyUsage,            // issuer may not sign certificates / CRLs; keyCertSign without cA
  csIssuerNotEqualSubject,      // issuer name differs from the issuer's subject
  csInvalidSubjectName,         // not set by the checks here (host-name check)
  csUntrustedRoot,              // the chain does not end in a self-signed certificate
  csInvalidSignature            // a signature does not verify
};
using TQsCertificateStatus = TQsEnumSet<TQsCertificateStatusFlag>;

// Releases an outside handle attached to a certificate.
using TQsContextRelease = void (*)(void* context);

namespace QsPEM {
// The DER of the first block labelled with one of labels (tried in order;
// case-sensitive markers "-----BEGIN <label>-----" ... "-----END <label>"),
// Base64-decoded with characters outside the alphabet skipped; data itself
// when no label is found; seUnexpectedEndStorageContent when a begin marker
// has no end marker. labelFound gets the label used ("" for none).
TBytes DecodeBlock(const TBytes& data, const std::vector<std::string>& labels, std::string* labelFound = nullptr);
// "-----BEGIN <label>-----", the Base64 of der in lines of 64 characters,
// "-----END <label>-----", every line ended by one LF.
std::string EncodeBlock(const TBytes& der, const std::string& label);
// All bytes from the stream's position to its end; more than maxBytes
// raises seWrongDataFormat before they are all read (0: no limit).
TBytes ReadAll(TStream& stream, std::int64_t maxBytes = 0);
// The length of the DER element starting at data[0] (header included), 0
// when the header is malformed or the element runs past the end.
std::size_t ElementLength(const TBytes& data);
}  // namespace QsPEM

class TQsCertificate : public TQsStorageItem, public IQsKeyOwner {
 public:
  // Not Ready; joins list when given.
  explicit TQsCertificate(TQsStorageList* list = nullptr);
  ~TQsCertificate() override;

  // ---- storage item
  std::unique_ptr<TQsStorageItem> NewItem(TQsStorageList* list) const override;
  bool IsOwnClass(const TQsPersistent* source) const override;
  // False for another class; both made Ready; equal RawData and the same
  // answer of GetKey().GetIsPrivate().
  bool IsEqual(const TQsPersistent* other) override;

  // ---- the encoding
  // Replaces the whole certificate (see the head comment); the previous
  // context is released by FreeData, the new one attached.
  void SetRawData(void* context, TQsContextRelease release, const TBytes& der);
  void SetRawData(const TBytes& der) { SetRawData(nullptr, nullptr, der); }
  // A copy of the DER (empty when none); no readiness check.
  TBytes GetRawData() const;
  // Releases the old context (when both it and a release routine are set),
  // then stores the new pair.
  void SetContext(void* context, TQsContextRelease release);
  void* GetContext() const { return Context; }

  // PEM ("CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE": only the
  // leading certificate of the last is read) or DER; then SaveToStorage.
  void ImportFromStream(TStream& stream);
  void ImportFromFile(const std::string& fileName);
  // seCertificateNotReady when not Ready (not loaded on the way).
  void ExportToStream(TStream& stream, TQsCertificateEncoding encoding);
  void ExportToFile(const std::string& fileName, TQsCertificateEncoding encoding);

  // ---- fields (each makes the certificate Ready first: CheckReady)
  // "Version" + 1 (1 when absent).
  int GetVersion();
  // Upper-case hexadecimal of the INTEGER's content octets.
  std::string GetSerialNumber();
  // As encoded (UTC), no zone conversion.
  TDateTime GetNotBefore();
  TDateTime GetNotAfter();
  // The bits of "SignatureValue".
  TBytes GetSignature();
  // The DER of "TBSCertificate" (header included): what the signature covers.
  TBytes GetTBSCertificate();
  // From the "Signature" field inside TBSCertificate; cached.
  TQsSignatureAlgorithmIdentifier& GetSignatureAlgorithm();
  // True when the outer "SignatureAlgorithm" has the same DER as the inner
  // one (RFC 5280 4.1.1.2).
  bool GetSignatureAlgorithmsMatch();
  TQsDistinguishedName& GetIssuerName();
  TQsDistinguishedName& GetSubjectName();
  // Display text: the first commonName, else organizationalUnitName, else
  // organizationName, else emailAddress, else the very first attribute.
  std::string GetIssuer();
  std::string GetSubject();
  // The DER of the SEQUENCE OF Extension (empty without extensions).
  TBytes GetExtensionsDER();
  // Decoded on first use (empty without extensions); a value its class
  // cannot decode raises seWrongExtensionData (and again on the next call).
  TQsExtensions& GetExtensions();
  // The first subject-key-identifier extension's value, or empty.
  std::string GetSubjectKeyIdentifier();
  // The public key, decoded on first use (a key whose data was discarded is
  // decoded again); seInvalidPublicKeyAlgorithm for an algorithm outside the
  // table of QsSubjectPublicKeyInfo.
  TQsKey& GetKey();
  // The SubjectPublicKeyInfo's algorithm identifier (OID and parameters as
  // encoded), decoded on first use and cached until FreeData: what kind of
  // key the certificate certifies, e.g. rsaEncryption or id-RSASSA-PSS.
  const TQsASN1AlgorithmIdentifier& GetPublicKeyAlgorithm();
  // Whether the certified key is an RSA key restricted to RSASSA-PSS (its
  // identifier is id-RSASSA-PSS, 1.2.840.113549.1.1.10), whatever
  // algorithm signed the certificate.
  bool GetKeyIsRSAPSS();
  // Issuer name equals subject name and the own key verifies the
  // signature; cached until FreeData; an exception counts as false.
  bool GetIsSelfSigned();
  TBytes GetFingerprint(TQsHashAlgorithm hash);
  std::string GetFingerprintString(TQsHashAlgorithm hash);

  // ---- operations with the key (readiness check, then the key's)
  TBytes Sign(const TBytes& data, TQsHashAlgorithm hash, TQsPaddingMode padding);
  TBytes SignHash(const TBytes& hash, TQsHashAlgorithm hashAlgorithm, TQsPaddingMode padding);
  bool VerifySign(const TBytes& data, const TBytes& signature, TQsHashAlgorithm hash, TQsPaddingMode padding);
  bool VerifyHashSign(const TBytes& hash, const TBytes& signature, TQsHashAlgorithm hashAlgorithm,
                      TQsPaddingMode padding);
  // PKCS#1 v1.5 encryption padding.
  TBytes Encrypt(const TBytes& data);
  TBytes Decrypt(const TBytes& data);
  // Whether issuer's key verifies this certificate's signature over
  // TBSCertificate with this certificate's signature algorithm; false
  // without a check when the outer algorithm differs from the signed one
  // (GetSignatureAlgorithmsMatch). The issuer key is only read. Exceptions
  // of the key pass to the caller.
  bool VerifySignature(TQsCertificate& issuer);

  // The padding and hash of a signature algorithm (the PSS parameters' hash
  // for RSASSA-PSS).
  static void GetSignatureHashAndPadding(const TQsSignatureAlgorithmIdentifier& algorithm, TQsPaddingMode& padding,
                                         TQsHashAlgorithm& hash);

  // ---- IQsKeyOwner: the key was saved. It must now be private and match
  // the certified public key, else seCertKeyCannotBeChanged (key restored).
  // An accepted key takes the certificate's RSASSA-PSS restriction (or its
  // absence), whatever key file it was read from.
  TQsKeyOwnerKind GetKeyOwnerKind() const override { return okCertificate; }
  void KeyChanged(TQsKey& key) override;

  // Written by the revocation check: a TQsCRLReason value, 255 for none.
  std::uint8_t RevocationReason = 255;

 protected:
  void InternalAssign(const TQsPersistent* source) override;
  void FreeData() override;

 private:
  // The decoded tree after CheckReady (the lock is taken by callers).
  TQsASN1Compiler& Tree();
  TQsLexemInfo* Field(const char* name);

  TBytes RawData;
  std::unique_ptr<TQsASN1Compiler> Decoded;
  void* Context = nullptr;
  TQsContextRelease ContextRelease = nullptr;
  std::unique_ptr<TQsDistinguishedName> IssuerName;
  std::unique_ptr<TQsDistinguishedName> SubjectName;
  std::unique_ptr<TQsKey> Key;
  std::unique_ptr<TQsKey> CertifiedKey;
  std::unique_ptr<TQsSignatureAlgorithmIdentifier> SignatureAlgorithm;
  std::unique_ptr<TQsASN1AlgorithmIdentifier> PublicKeyAlgorithm;
  std::unique_ptr<TQsExtensions> Extensions;
  std::int32_t SelfSignedState = -1;
  bool RestoringKey = false;
};

// An in-memory list of certificates (owned), in insertion order.
class TQsCertificateList {
 public:
  int GetCount() const { return static_cast<int>(Items.size()); }
  TQsCertificate* GetCertificate(int index) const { return Items.at(static_cast<std::size_t>(index)).get(); }
  // Takes the certificate; nullptr raises seInvalidInputArgs.
  void Add(std::unique_ptr<TQsCertificate> certificate);
  // The first certificate whose subject name equals name, or nullptr.
  TQsCertificate* FindCertificateBySubject(const TQsDistinguishedName& name) const;

 private:
  std::vector<std::unique_ptr<TQsCertificate>> Items;
  mutable TCriticalSection Lock;
};
