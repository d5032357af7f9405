// X.509 extensions of certificates, CRLs and CRL entries (RFC 5280 4.2 and
// 5.2/5.3) and the signed certificate timestamp list of RFC 6962.
//
// TQsExtensions reads an Extensions SEQUENCE (from a decoded template node
// or from DER) and creates, for each entry, the class registered for its
// extnID; an extnID outside the table becomes a plain TQsCertificateExtension
// that keeps its value bytes. Every extension keeps its extnID, critical flag
// and the exact content octets of extnValue, so SaveToDER writes back the
// octets it read; the typed fields are decoded once, when the object is
// initialised (Init) or assigned.
//
// Guarantees: malformed input (truncated, wrong tags, bad lengths, values
// that do not fit the class's structure, octets after a value) raises
// EQsError (seWrongExtensionData for a value that does not fit its class,
// seWrongDataFormat for a broken list or a structural defect the ASN.1
// engine finds) and never reads outside the given bytes; an extension list naming the same extnID twice is refused
// (RFC 5280 4.2); a policy qualifier of an unknown kind is kept by its id and
// does not make the list fail. Criticality is only stored: FindUnknownCritical
// tells a verifier which critical extension no class here interprets.
// Objects serve one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/DateTime.h"
#include "rtl/RtlTypes.h"
#include "x509/QsAlgorithmIdentifier.h"
#include "x509/QsOIdNames.h"
#include "x509/QsX509Names.h"

// ---------------------------------------------------------------------------
// Flag sets

// Key usage bits, in KeyUsage BIT STRING order (bit 0 first).
enum TQsKeyUsageFlag : std::uint8_t {
  kfDigitalSignature,
  kfNonRepudiation,
  kfKeyEncipherment,
  kfDataEncipherment,
  kfKeyAgreement,
  kfKeyCertSign,
  kfCRLSign,
  kfEncipherOnly,
  kfDecipherOnly
};
constexpr int QsKeyUsageFlagCount = 9;

// Revocation reasons in display order; the CRLReason codes and ReasonFlags
// bits are given by QsCertificateExts::ReasonCode/ReasonFlagBit.
enum TQsCRLReason : std::uint8_t {
  crKeyCompromise,
  crCACompromise,
  crAffiliationChanged,
  crSuperseded,
  crCessationOfOperation,
  crCertificateHold,
  crPrivilegeWithdrawn,
  crAACompromise,
  crRemoveFromCRL,
  crUnspecified
};
constexpr int QsCRLReasonCount = 10;

// A set of values of a small enumeration (at most 32 values).
template <class E>
class TQsEnumSet {
 public:
  constexpr TQsEnumSet() = default;
  constexpr TQsEnumSet(std::initializer_list<E> values) {
    for (E v : values) Bits |= Bit(v);
  }
  bool Contains(E v) const { return (Bits & Bit(v)) != 0; }
  void Include(E v) { Bits |= Bit(v); }
  void Exclude(E v) { Bits &= ~Bit(v); }
  bool Empty() const { return Bits == 0; }
  std::uint32_t GetBits() const { return Bits; }
  bool operator==(const TQsEnumSet& other) const { return Bits == other.Bits; }
  bool operator!=(const TQsEnumSet& other) const { return Bits != other.Bits; }

 private:
  static constexpr std::uint32_t Bit(E v) { return std::uint32_t{1} << static_cast<unsigned>(v); }
  std::uint32_t Bits = 0;
};
using TQsKeyUsageFlags = TQsEnumSet<TQsKeyUsageFlag>;
using TQsCRLReasons = TQsEnumSet<TQsCRLReason>;

namespace QsCertificateExts {
// "Digital Signature", ..., "Decipher Only".
const char* KeyUsageText(TQsKeyUsageFlag flag);
// "Key Compromise", ..., "Unspecified".
const char* CRLReasonText(TQsCRLReason reason);
// The CRLReason code of a reason (crUnspecified gives 0).
int ReasonCode(TQsCRLReason reason);
// The reason of a CRLReason code: 0, 7 and codes not listed give
// crUnspecified.
TQsCRLReason ReasonFromCode(std::int64_t code);
// The ReasonFlags bit of a reason; -1 for crRemoveFromCRL and crUnspecified.
int ReasonFlagBit(TQsCRLReason reason);
}  // namespace QsCertificateExts

// ---------------------------------------------------------------------------
// Framework

// One extension: extnID, critical flag and the content octets of extnValue.
// The base class interprets nothing (its text is the value in hexadecimal);
// subclasses decode the value into typed fields in DecodeValue.
class TQsCertificateExtension : public TQsPersistent {
 public:
  TQsCertificateExtension() = default;
  TQsCertificateExtension(const TQsCertificateExtension&) = delete;
  TQsCertificateExtension& operator=(const TQsCertificateExtension&) = delete;

  // The class registered for oid (exact dotted text), initialised with the
  // three values; a value its class cannot decode raises (seWrongExtensionData)
  // and nothing is returned.
  static std::unique_ptr<TQsCertificateExtension> Create(const std::string& oid, bool critical, const TBytes& value);
  // Sets the three fields (a copy of value) and decodes value with this
  // object's class. seCannotConvert for an oid that is not dotted text.
  void Init(const std::string& oid, bool critical, const TBytes& value);

  const TQsOId& GetOId() const { return OId; }
  bool GetCritical() const { return Critical; }
  const TBytes& GetValue() const { return Value; }

  // A new object of the same class made from the same three values (so the
  // value is decoded again).
  std::unique_ptr<TQsPersistent> Clone() const override;
  // seAssignError unless source is a TQsCertificateExtension; copies the
  // three values and decodes them with this object's own class.
  void Assign(const TQsPersistent* source) override;
  // Display text; base: the value octets in lower-case hexadecimal.
  virtual std::string GetStringValue() const;
  // DER of the whole Extension SEQUENCE (critical written only when True,
  // as DER requires for a DEFAULT FALSE field).
  TBytes Encode() const;
  // DER of the extension's value made from the typed fields. Classes whose
  // fields hold the complete value (basic constraints, key usage, extended
  // key usage, key identifiers without issuer names, CRL number, delta CRL
  // indicator, reason code) build it; the others give the kept value octets.
  virtual TBytes EncodeValue() const { return Value; }

 protected:
  // Fills the class's own fields from value; raises seWrongExtensionData
  // for a value that does not fit. Base: nothing.
  virtual void DecodeValue(const TBytes& value);
  // A new, uninitialised object of this object's class.
  virtual std::unique_ptr<TQsCertificateExtension> CreateEmpty() const;

 private:
  TQsOId OId;
  bool Critical = false;
  TBytes Value;
};

// The extensions of a certificate, CRL or CRL entry, in encoding order.
class TQsExtensions : public TQsPersistentObjectListOf<TQsCertificateExtension> {
 public:
  // Reads the SEQUENCE OF Extension node of a decoded template (the
  // "Extensions" of a certificate, "CrlExtensions" of a CRL, or the root of
  // asn1_EXTENSIONS_DESC). The list is cleared first; nullptr or an absent
  // node leaves it empty. An extension that fails to decode ends the read
  // with its exception; the extensions before it stay in the list. A second
  // extension with an extnID already read raises seWrongExtensionData.
  void ParseExtensions(TQsLexemInfo* lexem);
  // Decodes the DER (or BER) of an Extensions SEQUENCE and reads it as
  // above; bytes that are not an extension list raise seWrongDataFormat.
  void LoadFromDER(const TBytes& data);
  // DER of the Extensions SEQUENCE (each extension's Encode, in order).
  // An empty list gives the empty SEQUENCE 30 00.
  TBytes SaveToDER() const;

  // The first extension whose class is exactly cls (a subclass does not
  // match); nullptr when none.
  TQsCertificateExtension* FindExtensionByClass(const std::type_info& cls) const;
  template <class T>
  T* Find() const {
    return static_cast<T*>(FindExtensionByClass(typeid(T)));
  }
  // The first extension with this dotted extnID; nullptr when none.
  TQsCertificateExtension* FindExtensionByOId(const std::string& oid) const;
  // The first critical extension that no class here interprets (held as a
  // plain TQsCertificateExtension); nullptr when none.
  TQsCertificateExtension* FindUnknownCritical() const;

  TQsCertificateExtension* GetExtension(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs; the extension held there is freed.
  void SetExtension(int index, std::unique_ptr<TQsCertificateExtension> extension);
};

// Class-level forwarding operations used by the certificate, CRL, PKCS #12
// and CMS readers.
class TQsASNUtils {
 public:
  TQsASNUtils() = delete;
  static void ParseAlgorithmIdentifier(TQsASN1AlgorithmIdentifier& identifier, TQsLexemInfo* lexem) {
    identifier.Decode(lexem);
  }
  static void SetReadOnly(TQsASN1AlgorithmIdentifier& identifier, bool value) { identifier.SetReadOnly(value); }
  static void ParseDistinguishedName(TQsDistinguishedName& name, TQsLexemInfo* lexem) { name.ReadLexem(lexem); }
  static void ParseAttributes(TQsPKCS7Attributes& attributes, TQsLexemInfo* lexem) { attributes.ReadLexem(lexem); }
  static void ParseExtensions(TQsExtensions& extensions, TQsLexemInfo* lexem) { extensions.ParseExtensions(lexem); }
  static void SetOIdOnChanging(TQsOId& oid, TQsOIdNotify handler, void* context) {
    oid.OnChanging = handler;
    oid.OnChangingContext = context;
  }
  static void SetOIdOnChange(TQsOId& oid, TQsOIdNotify handler, void* context) {
    oid.OnChange = handler;
    oid.OnChangeContext = context;
  }
  static void SetOIdReadOnly(TQsOId& oid, bool value) { oid.SetReadOnly(value); }
};

// ---------------------------------------------------------------------------
// Supporting values

// A policy qualifier: its id and, by kind, the CPS URI or the user notice's
// organization and explicit text. A qualifier of another kind keeps only
// its id.
struct TQsQualifier {
  std::string QualifierId;
  std::string CPSuri;
  std::string Organization;
  std::string ExplicitText;
};

class TQsPolicy : public TQsPersistent {
 public:
  std::string PolicyIdentifier;           // dotted OID
  std::vector<TQsQualifier> Qualifiers;   // in encoding order
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
};

class TQsPolicyList : public TQsPersistentObjectListOf<TQsPolicy> {
 public:
  TQsPolicy* GetPolicy(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetPolicy(int index, std::unique_ptr<TQsPolicy> policy);
};

class TQsPolicyMapping : public TQsPersistent {
 public:
  TQsOId IssuerDomainPolicy;
  TQsOId SubjectDomainPolicy;
  static std::unique_ptr<TQsPolicyMapping> CreateWithPolicies(const std::string& issuerDomainPolicy,
                                                              const std::string& subjectDomainPolicy);
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
};

class TQsPolicyMappingList : public TQsPersistentObjectListOf<TQsPolicyMapping> {
 public:
  TQsPolicyMapping* GetMapping(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetMapping(int index, std::unique_ptr<TQsPolicyMapping> mapping);
};

class TQsCRLDistributionPoint : public TQsPersistent {
 public:
  // FullName entries, or one "Relative Name" entry for a name relative to
  // the CRL issuer; empty when the point has no name.
  TQsGeneralNames DistributionPointName;
  TQsCRLReasons Reasons;
  TQsGeneralNames CRLIssuer;

  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  // Reasons of a ReasonFlags BIT STRING node: absent gives the empty set;
  // bits 1 to 8 map by the reason table, bit 0 and later bits are ignored.
  static void ReadReasons(TQsLexemInfo* lexem, TQsCRLReasons& reasons);
  // Texts of the reasons in the set, in table order, joined with ", ".
  static std::string ReasonsToText(const TQsCRLReasons& reasons);
  // Reads a DistributionPointName CHOICE node (nullptr/absent adds nothing).
  static void ReadPointName(TQsLexemInfo* lexem, TQsGeneralNames& names);
};

class TQsCRLDistributionPointList : public TQsPersistentObjectListOf<TQsCRLDistributionPoint> {
 public:
  TQsCRLDistributionPoint* GetPoint(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetPoint(int index, std::unique_ptr<TQsCRLDistributionPoint> point);
};

class TQsInfoAccess : public TQsPersistent {
 public:
  TQsOId AccessMethod;
  TQsGeneralName AccessLocation;
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
};

class TQsInfoAccessList : public TQsPersistentObjectListOf<TQsInfoAccess> {
 public:
  TQsInfoAccess* GetAccess(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetAccess(int index, std::unique_ptr<TQsInfoAccess> access);
};

// ---------------------------------------------------------------------------
// Extension classes. Each overrides DecodeValue, GetStringValue and
// CreateEmpty; the fields are public and read directly by the certificate,
// CRL and TLS checks.

#define QS_EXTENSION_CLASS_BODY(cls)                                           \
 protected:                                                                    \
  std::unique_ptr<TQsCertificateExtension> CreateEmpty() const override {      \
    return std::make_unique<cls>();                                            \
  }                                                                            \
                                                                               \
 public:

// 2.5.29.19 and the old form 2.5.29.10.
class TQsCertBasicConstraintsExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertBasicConstraintsExtension)
  bool CA = false;
  bool HasPathLengthConstraint = false;
  std::int32_t PathLengthConstraint = 0;
  std::string GetStringValue() const override;
  TBytes EncodeValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.15.
class TQsCertKeyUsageExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertKeyUsageExtension)
  TQsKeyUsageFlags KeyUsage;
  std::string GetStringValue() const override;
  TBytes EncodeValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.37.
class TQsCertExtendedKeyUsageExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertExtendedKeyUsageExtension)
  TQsOIds Usages;
  // Whether the dotted purpose OID is listed.
  bool HasUsage(const std::string& oid) const;
  std::string GetStringValue() const override;
  TBytes EncodeValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.14.
class TQsCertSubjectKeyIdExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertSubjectKeyIdExtension)
  std::string KeyIdentifier;  // lower-case hexadecimal
  std::string GetStringValue() const override;
  TBytes EncodeValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.35 and the old form 2.5.29.1.
class TQsCertAuthorityKeyIdExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertAuthorityKeyIdExtension)
  std::string KeyIdentifier;     // lower-case hexadecimal; empty when absent
  TQsGeneralNames CertIssuer;
  std::string CertSerialNumber;  // upper-case hexadecimal; empty when absent
  std::string GetStringValue() const override;
  TBytes EncodeValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.32.
class TQsCertPoliciesExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertPoliciesExtension)
  TQsPolicyList Policies;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.33.
class TQsCertPolicyMappingsExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertPolicyMappingsExtension)
  TQsPolicyMappingList PolicyMappings;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// Common parent of the subject and issuer alternative names.
class TQsCertAlternativeNameExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertAlternativeNameExtension)
  TQsGeneralNames GeneralNames;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.17.
class TQsCertSubjectAlternativeNameExtension : public TQsCertAlternativeNameExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertSubjectAlternativeNameExtension)
};

// 2.5.29.18.
class TQsCertIssuerAlternativeNameExtension : public TQsCertAlternativeNameExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertIssuerAlternativeNameExtension)
};

// 2.5.29.9.
class TQsCertSubjectDirectoryAttributesExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertSubjectDirectoryAttributesExtension)
  TQsPKCS7Attributes Attributes;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.31.
class TQsCertCRLDistributionPointsExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertCRLDistributionPointsExtension)
  TQsCRLDistributionPointList DistributionPoints;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.46: the same structure, naming delta CRLs.
class TQsCertFreshestCRLExtension : public TQsCertCRLDistributionPointsExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertFreshestCRLExtension)
};

// 1.3.6.1.5.5.7.1.1.
class TQsCertAuthorityInfoAccessExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertAuthorityInfoAccessExtension)
  TQsInfoAccessList AccessDescriptions;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 1.3.6.1.5.5.7.1.11.
class TQsCertSubjectInfoAccessExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertSubjectInfoAccessExtension)
  TQsInfoAccessList AccessDescriptions;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.20.
class TQsCRLNumberExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCRLNumberExtension)
  std::string CRLNumber;  // upper-case hexadecimal of the INTEGER's content
  std::string GetStringValue() const override;
  TBytes EncodeValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.27.
class TQsCRLDeltaIndicatorExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCRLDeltaIndicatorExtension)
  std::string BaseCRLNumber;  // upper-case hexadecimal of the INTEGER's content
  std::string GetStringValue() const override;
  TBytes EncodeValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.28.
class TQsCRLIssuingDistributionPointExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCRLIssuingDistributionPointExtension)
  TQsGeneralNames DistributionPointName;
  TQsCRLReasons OnlySomeReasons;
  bool IndirectCRL = false;
  bool OnlyContainsUserCerts = false;
  bool OnlyContainsCACerts = false;
  bool OnlyContainsAttributeCerts = false;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.21 (CRL entry).
class TQsCRLReasonCodeExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCRLReasonCodeExtension)
  TQsCRLReason Reason = crUnspecified;
  std::string GetStringValue() const override;
  TBytes EncodeValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.24 (CRL entry).
class TQsCRLInvalidityDateExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCRLInvalidityDateExtension)
  TDateTime InvalidityDate = 0;  // as encoded (UTC)
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// 2.5.29.29 (CRL entry).
class TQsCRLCertificateIssuerExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCRLCertificateIssuerExtension)
  TQsGeneralNames CertificateIssuer;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

// ---------------------------------------------------------------------------
// Signed certificate timestamps (RFC 6962 3.3), read and shown only.

class TQsSignedCertificateTimestamp : public TQsPersistent {
 public:
  std::uint8_t Version = 0;        // sct_version (0 = v1)
  TBytes LogId;                    // 32 octets; empty unless Version is 0
  TDateTime Timestamp = 0;         // the entry's time in local time
  TQsHashAlgorithm HashAlgorithm = haNone;
  TQsAsymmetricAlgorithm SignatureAlgorithm = aaRSA;
  TBytes Signature;

  // Reads one entry from data at offset (the octet after its length);
  // bounds are checked against the end of data; seWrongExtensionData for an
  // entry that does not fit.
  void Parse(const TBytes& data, std::size_t offset);
  // Six lines, each ended by CR LF: "v" + version + 1, log id hex, time,
  // hash name, signature algorithm name, signature hex.
  std::string GetText() const;
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
};

class TQsSignedCertificateTimestampList : public TQsPersistentObjectListOf<TQsSignedCertificateTimestamp> {
 public:
  TQsSignedCertificateTimestamp* GetTimestamp(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetTimestamp(int index, std::unique_ptr<TQsSignedCertificateTimestamp> item);
  // The entries' texts, each followed by one more CR LF.
  std::string GetText() const;
  // Parses a SignedCertificateTimestampList (the TLS-encoded octets inside
  // the extension's OCTET STRING); the list is cleared first; a malformed
  // list raises seWrongExtensionData.
  void ParseList(const TBytes& data);
};

// 1.3.6.1.4.1.11129.2.4.2.
class TQsCertSignedCertificateTimestampListExtension : public TQsCertificateExtension {
  QS_EXTENSION_CLASS_BODY(TQsCertSignedCertificateTimestampListExtension)
  TQsSignedCertificateTimestampList Timestamps;
  std::string GetStringValue() const override;

 protected:
  void DecodeValue(const TBytes& value) override;
};

#undef QS_EXTENSION_CLASS_BODY
