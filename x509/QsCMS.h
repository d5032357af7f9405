// CMS (RFC 5652) building blocks shared by signed and enveloped messages:
// the identifier of a signer's or recipient's certificate, the originator
// of a key-agreement recipient, the signed and unsigned attribute lists,
// the S/MIME capabilities attribute, the content info (content in memory or
// as a window of a stream), the signer info with its attributes and
// digests, the message certificate list and TQsCMSData, the base of every
// CMS message object (output form, text writer, certificates).
//
// Guarantees:
// - Identifiers, content infos and signer infos carry a read-only flag set
//   by their owner; a change while it is set raises
//   seChangingReadOnlyObject before anything changes.
// - Decoding an identifier from a tree of unknown shape raises
//   seWrongDataFormat, never reads outside the tree.
// - signing-time is written and read as UTC (UTCTime for 1950..2049,
//   GeneralizedTime otherwise), whole seconds, independent of the locale.
// - Certificates found in a message belong to the message's certificate
//   list; signer infos only refer to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QsPersistent.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/DateTime.h"
#include "rtl/Stream.h"
#include "x509/QsAlgorithmIdentifier.h"
#include "x509/QsCMSEncoding.h"
#include "x509/QsCertificateExts.h"
#include "x509/QsOIdNames.h"
#include "x509/QsVaultCertificate.h"
#include "x509/QsX509Names.h"

// Object identifiers of the CMS content types and attributes.
namespace QsCMSOId {
constexpr const char* Data = "1.2.840.113549.1.7.1";
constexpr const char* SignedData = "1.2.840.113549.1.7.2";
constexpr const char* EnvelopedData = "1.2.840.113549.1.7.3";
constexpr const char* ContentType = "1.2.840.113549.1.9.3";
constexpr const char* MessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* SigningTime = "1.2.840.113549.1.9.5";
constexpr const char* SMIMECapabilities = "1.2.840.113549.1.9.15";
// The item-name prefix of certificates read from a message.
constexpr const char* TempCertificatePrefix = "{84A2AFA4-B460-41EB-8DC4-9E270B9AAF62}";
}  // namespace QsCMSOId

enum TQsCMSSubjectIdentifierType { sitIssuerAndSerialNumber, sitSubjectKeyIdentifier, sitKeyIdentifier };

// A SignerIdentifier / RecipientIdentifier (or a RecipientKeyIdentifier,
// sitKeyIdentifier). Made from a certificate, all of issuer, serial number
// and key identifier are filled; the type says which are written and
// compared.
class TQsCMSSubjectIdentifier : public TObject {
 public:
  TQsCMSSubjectIdentifier() = default;
  TQsCMSSubjectIdentifier(const TQsCMSSubjectIdentifier&) = delete;
  TQsCMSSubjectIdentifier& operator=(const TQsCMSSubjectIdentifier&) = delete;

  TQsCMSSubjectIdentifierType GetIdentifierType() const { return IdentifierType; }
  const TQsDistinguishedName& GetIssuer() const { return Issuer; }
  // Upper-case hexadecimal of the INTEGER's content octets.
  const std::string& GetSerialNumber() const { return SerialNumber; }
  // Hexadecimal text (decoding gives lower case).
  const std::string& GetSubjectKeyIdentifier() const { return SubjectKeyIdentifier; }
  // The RecipientKeyIdentifier date (UTC); 0 for none.
  TDateTime GetDate() const { return Date; }
  bool GetReadOnly() const { return ReadOnly; }

  // The setters refuse a read-only identifier.
  void SetIdentifierType(TQsCMSSubjectIdentifierType value);
  void SetIssuer(const TQsDistinguishedName& value);
  void SetSerialNumber(const std::string& value);
  void SetSubjectKeyIdentifier(const std::string& value);
  void SetDate(TDateTime value);
  void SetReadOnly(bool flag) { ReadOnly = flag; }
  // seChangingReadOnlyObject when read-only.
  void CheckReadOnly() const;

  // Stores type, issuer name, serial number and key identifier of the
  // certificate (nullptr: seInvalidInputArgs). For the key-identifier
  // types a certificate without one raises seNullSubjectKeyIdentifier
  // (after the fields were filled).
  void Init(TQsCMSSubjectIdentifierType identifierType, TQsCertificate* certificate);
  // Issuer and serial number; no key-identifier check.
  void Init(TQsCertificate* certificate);
  // Copies type, issuer, serial number, key identifier and date;
  // nullptr: seInvalidInputArgs.
  void Assign(const TQsCMSSubjectIdentifier* source);
  // Issuer and serial number: equal issuer name and exactly equal serial
  // text. Key identifiers: equal without regard to ASCII case.
  // nullptr: seInvalidInputArgs.
  bool Matches(TQsCertificate* certificate) const;
  // From a decoded CHOICE node ("IssuerAndSerialNumber", "SubjectKeyIdentifier"
  // or "KeyId"); another alternative raises seWrongDataFormat. Works on a
  // read-only identifier (owners decode into their own objects).
  void Decode(TQsLexemInfo* node);
  // The DER of the chosen alternative, to be put into the owner's tree as a
  // ready encoding.
  TBytes Encode() const;

 private:
  TQsCMSSubjectIdentifierType IdentifierType = sitIssuerAndSerialNumber;
  TQsDistinguishedName Issuer;
  std::string SerialNumber;
  std::string SubjectKeyIdentifier;
  TDateTime Date = 0;
  bool ReadOnly = false;
};

enum TQsCMSOriginatorIdentifierOrKeyType { oitIssuerAndSerialNumber, oitSubjectKeyIdentifier, oitPublicKeyInfo };

// The originator of a key-agreement recipient info.
class TQsCMSOriginatorIdentifierOrKey : public TObject {
 public:
  TQsCMSOriginatorIdentifierOrKey() = default;
  TQsCMSOriginatorIdentifierOrKey(const TQsCMSOriginatorIdentifierOrKey&) = delete;
  TQsCMSOriginatorIdentifierOrKey& operator=(const TQsCMSOriginatorIdentifierOrKey&) = delete;

  TQsCMSOriginatorIdentifierOrKeyType OriginatorType = oitIssuerAndSerialNumber;
  TQsDistinguishedName Issuer;
  std::string SerialNumber;
  std::string SubjectKeyIdentifier;
  // The algorithm of the originator's public key (oitPublicKeyInfo).
  TQsASN1AlgorithmIdentifier Algorithm;
  // The content of the public-key BIT STRING (no unused-bits octet).
  TBytes PublicKey;

  // nullptr or oitPublicKeyInfo raise seInvalidInputArgs; stores the type
  // and the certificate's issuer, serial number and key identifier.
  void Init(TQsCMSOriginatorIdentifierOrKeyType originatorType, TQsCertificate* certificate);
  void Init(TQsCertificate* certificate);
  // Copies every field; nullptr: seInvalidInputArgs.
  void Assign(const TQsCMSOriginatorIdentifierOrKey* source);
  // From the decoded "Originator" CHOICE node; another alternative raises
  // seWrongDataFormat.
  void Decode(TQsLexemInfo* node);
  // The DER of the chosen alternative.
  TBytes Encode() const;
};

// The [0] IMPLICIT SET OF Attribute of a SignerInfo.
class TQsCMSSignedAttributes : public TQsPKCS7Attributes {
 public:
  TQsASN1Description GetASN1Description() const override { return asn1_SIGNED_ATTRS_DESC; }
};

// The [1] IMPLICIT SET OF Attribute of a SignerInfo.
class TQsCMSUnsignedAttributes : public TQsPKCS7Attributes {
 public:
  TQsASN1Description GetASN1Description() const override { return asn1_UNSIGNED_ATTRS_DESC; }
};

// An SMIMECapabilities value (RFC 8551): one item per capability, the
// capability OID as type, the parameters' data type and content octets as
// value (dtAny and no octets without parameters).
class TQsCMSSMIMEAttributes : public TQsASN1Attributes {
 public:
  TQsCMSSMIMEAttributes() = default;
  // Decode(data).
  explicit TQsCMSSMIMEAttributes(const TBytes& data);
  // Replaces the items; empty data seInvalidInputArgs, anything that is no
  // SEQUENCE OF capability seWrongDataFormat.
  void Decode(const TBytes& data);
  TBytes Encode() const;
};

// The content of a message: in memory, or a window of a stream (not
// owned) that must outlive the content info's use of it.
class TQsCMSContentInfo : public TObject {
 public:
  TQsCMSContentInfo();
  TQsCMSContentInfo(const TQsCMSContentInfo&) = delete;
  TQsCMSContentInfo& operator=(const TQsCMSContentInfo&) = delete;

  const TQsOId& GetContentType() const { return ContentType; }
  const TBytes& GetContentBytes() const { return Content; }
  const TQsStreamInfo& GetStreamInfo() const { return StreamInfo; }
  bool GetReadOnly() const { return ReadOnly; }
  // Also on the content type.
  void SetReadOnly(bool flag);
  void CheckReadOnly() const;

  // id-data, no content, no window.
  void Clear();
  // nullptr contentType: seInvalidInputArgs.
  void SetContent(const TQsOId* contentType, const TBytes& data);
  // Window from the stream's position to its end; nullptr arguments
  // raise seInvalidInputArgs.
  void SetContentStream(const TQsOId* contentType, TStream* stream);
  void SetData(const TBytes& data);
  void SetDataStream(TStream* stream);
  // Sets the window directly (owners reading a message).
  void SetStreamWindow(TStream* stream, std::int64_t position, std::int64_t count);
  void SetContentType(const std::string& oid);
  // nullptr: seInvalidInputArgs.
  void Assign(const TQsCMSContentInfo* source);
  // Content, or the window read from its stream (left after the content).
  TBytes GetContent() const;
  // True when the content lives in a stream window (stream set).
  bool HasStream() const { return StreamInfo.Stream != nullptr; }

 private:
  TQsOId ContentType;
  TBytes Content;
  TQsStreamInfo StreamInfo;
  bool ReadOnly = false;
};

enum TQsCMSIncludedAttribute { ciaContentType, ciaMessageDigest, ciaSigningTime, ciaSMIMEAttribute };
using TQsCMSIncludedAttributes = TQsEnumSet<TQsCMSIncludedAttribute>;

// The certificates of a message, owned, in the order they were added.
// Certificates read from a message carry item names starting with
// QsCMSOId::TempCertificatePrefix followed by their number.
class TQsCMSCertificates {
 public:
  TQsCMSCertificates() = default;
  TQsCMSCertificates(const TQsCMSCertificates&) = delete;
  TQsCMSCertificates& operator=(const TQsCMSCertificates&) = delete;

  int GetCount() const { return static_cast<int>(Items.size()); }
  TQsCertificate* GetCertificate(int index) const { return Items.at(static_cast<std::size_t>(index)).get(); }
  // Takes the certificate; nullptr raises seInvalidInputArgs.
  TQsCertificate* Add(std::unique_ptr<TQsCertificate> certificate);
  void Clear() { Items.clear(); }
  // The first certificate with exactly this serial text and an equal
  // issuer name, or nullptr.
  TQsCertificate* FindByIssuerAndSerial(const TQsDistinguishedName& issuer, const std::string& serial) const;
  // The first certificate whose key identifier equals keyId without
  // regard to ASCII case, or nullptr.
  TQsCertificate* FindBySubjectKeyIdentifier(const std::string& keyId) const;
  // The certificate an identifier names (FindBySubjectKeyIdentifier for
  // sitSubjectKeyIdentifier, else FindByIssuerAndSerial), or nullptr.
  TQsCertificate* Find(const TQsCMSSubjectIdentifier& identifier) const;

 private:
  std::vector<std::unique_ptr<TQsCertificate>> Items;
};

// One SignerInfo (RFC 5652 section 5.3) with its attribute management and
// digests; signing and verifying are added by TQsCMSSignature.
class TQsCMSSignerInfo : public TQsPersistent {
 public:
  TQsCMSSignerInfo();
  // TQsCMSSignerInfo(), then the certificate (nullptr:
  // seInvalidInputArgs) and the identifier made from it.
  TQsCMSSignerInfo(TQsCMSSubjectIdentifierType identifierType, TQsCertificate* certificate);
  explicit TQsCMSSignerInfo(TQsCertificate* certificate);
  TQsCMSSignerInfo(const TQsCMSSignerInfo&) = delete;
  TQsCMSSignerInfo& operator=(const TQsCMSSignerInfo&) = delete;

  // A new object of this class and Assign.
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Source must be a TQsCMSSignerInfo (seAssignError). Copies digest
  // algorithm, identifier, both attribute lists, signature algorithm,
  // certificate reference, included attributes and S/MIME attributes (not
  // Certificates, not ReadOnly). Refused when read-only.
  void Assign(const TQsPersistent* source) override;
  // On the signer info, its algorithms and its identifier.
  virtual void SetReadOnly(bool flag);
  bool GetReadOnly() const { return ReadOnly; }
  void CheckReadOnly() const;

  const TQsASN1AlgorithmIdentifier& GetDigestAlgorithm() const { return DigestAlgorithm; }
  const TQsCMSSubjectIdentifier& GetSignerIdentifier() const { return SignerIdentifier; }
  const TQsASN1AlgorithmIdentifier& GetSignatureAlgorithm() const { return SignatureAlgorithm; }
  TQsCMSSignedAttributes& GetSignedAttributes() { return SignedAttributes; }
  const TQsCMSSignedAttributes& GetSignedAttributes() const { return SignedAttributes; }
  TQsCMSUnsignedAttributes& GetUnsignedAttributes() { return UnsignedAttributes; }
  const TQsCMSUnsignedAttributes& GetUnsignedAttributes() const { return UnsignedAttributes; }
  const TQsCMSSMIMEAttributes& GetSMIMEAttributes() const { return SMIMEAttributes; }
  TQsCertificate* GetCertificate() const { return Certificate; }
  TQsCMSCertificates* GetCertificates() const { return Certificates; }
  void SetCertificates(TQsCMSCertificates* list) { Certificates = list; }
  TQsCMSIncludedAttributes GetIncludedAttributes() const { return IncludedAttributes; }

  // 1 for issuer and serial number, 3 for a subject key identifier;
  // sitKeyIdentifier raises seInvalidIdentifierType.
  int GetVersion() const;
  // Refused when read-only; a certificate also re-initialises the
  // identifier to its issuer and serial number.
  void SetCertificate(TQsCertificate* certificate);
  // Refused when read-only; Assign into the owned objects.
  void SetDigestAlgorithm(const TQsASN1AlgorithmIdentifier& identifier);
  void SetSignerIdentifier(const TQsCMSSubjectIdentifier& identifier);
  void SetSignatureAlgorithm(const TQsASN1AlgorithmIdentifier& identifier);
  // haNone for an empty OID; seUnknownHashAlgorithm for an unknown one.
  TQsHashAlgorithm GetDigestHashAlgorithm() const;
  // Refused when read-only; the OID changes, the parameters stay.
  void SetDigestHashAlgorithm(TQsHashAlgorithm hash);
  // saUnknown for an empty OID; seUnknownSignatureAlgorithm for an
  // unknown one.
  TQsSignatureAlgorithm GetSignatureAlgorithmValue() const;
  // Refused when read-only; saRSA_Encryption .. saEC_SHA512 (others
  // seUnknownSignatureAlgorithm); the OID changes, the parameters stay.
  void SetSignatureAlgorithmValue(TQsSignatureAlgorithm value);

  TBytes ComputeDigest(const TBytes& data) const;
  // count octets from the stream's position in reads of at most 65,536;
  // count <= 0: the whole stream from its beginning.
  TBytes ComputeDigestStream(TStream* stream, std::int64_t count) const;
  // The stored message digest must exist (seMessageDigestNotExists) and
  // equal the computed one (seInvalidMessageDigest).
  void CheckDigest(const TBytes& data) const;
  void CheckDigestStream(TStream* stream, std::int64_t count) const;

  // Attribute management on the signed attributes (no read-only check).
  void SetIncludedAttributes(TQsCMSIncludedAttributes value);
  TQsPKCS7Attribute* FindSignedAttribute(const std::string& oid) const;
  std::string GetContentType() const;
  void SetContentType(const std::string& oid);
  TBytes GetMessageDigest() const;
  void SetMessageDigest(const TBytes& digest);
  // UTC; 0 without the attribute (or with a value that is no time).
  TDateTime GetSigningTime() const;
  // UTC, whole seconds kept; 0 removes the attribute.
  void SetSigningTime(TDateTime utc);
  // The current time as UTC.
  static TDateTime UtcNow();

 protected:
  // Removes the attribute of that type (freed); nothing when absent.
  void RemoveSignedAttribute(const std::string& oid);
  // The attribute of that type emptied of its values, or a new one.
  TQsPKCS7Attribute* ResetSignedAttribute(const std::string& oid);

  TQsASN1AlgorithmIdentifier DigestAlgorithm;
  TQsCMSSubjectIdentifier SignerIdentifier;
  TQsCMSSignedAttributes SignedAttributes;
  TQsCMSUnsignedAttributes UnsignedAttributes;
  TQsASN1AlgorithmIdentifier SignatureAlgorithm;
  TQsCertificate* Certificate = nullptr;      // not owned
  TQsCMSCertificates* Certificates = nullptr;  // not owned
  TQsCMSIncludedAttributes IncludedAttributes{ciaContentType, ciaMessageDigest, ciaSigningTime};
  TQsCMSSMIMEAttributes SMIMEAttributes;
  bool ReadOnly = false;
};

// The base of CMS message objects: output form, text writer and the
// message's certificates.
class TQsCMSData : public TObject {
 public:
  TQsCMSData();
  TQsCMSData(const TQsCMSData&) = delete;
  TQsCMSData& operator=(const TQsCMSData&) = delete;
  ~TQsCMSData() override;

  TQsCMSEncoding GetEncoding() const { return Writer.Encoding; }
  void SetEncoding(TQsCMSEncoding value) { Writer.Encoding = value; }
  TQsCMSCertificates& GetCertificates() { return Certificates; }
  const TQsCMSCertificates& GetCertificates() const { return Certificates; }
  // Empties the certificate list (the certificates read from a message and
  // the copies of signer certificates are all owned and freed).
  void RemoveTempCertificates();

  // The text framing of the object's form (see TQsCMSTextWriter); S/MIME
  // headers carry the object's smime-type (GetSMIMEType).
  TBytes GetPrologue() const;
  TBytes GetEpilogue() const { return Writer.GetEpilogue(); }
  // nullptr raises seInvalidInputArgs.
  void WritePrologue(TStream* stream) const;
  void WriteEpilogue(TStream* stream) const { Writer.WriteEpilogue(stream); }
  TBytes EncodeBody(const TBytes& data, std::int64_t offset, std::int64_t count) const {
    return Writer.EncodeBody(data, offset, count);
  }
  void WriteChunk(const TBytes& data, std::int64_t offset, std::int64_t count, TStream* stream, bool final,
                  int& leftOver) {
    Writer.WriteChunk(data, offset, count, stream, final, leftOver);
  }
  static TBytes DecodeBytes(const TBytes& data, TQsCMSEncoding& encoding) {
    return QsCMSEncoding::DecodeBytes(data, encoding);
  }
  static void DecodeStream(TStream* inStream, TStream* outStream, TQsCMSEncoding& encoding) {
    QsCMSEncoding::DecodeStream(inStream, outStream, encoding);
  }

 protected:
  // The smime-type written in S/MIME headers ("signed-data",
  // "enveloped-data"); empty leaves it out.
  virtual std::string GetSMIMEType() const { return std::string(); }
  // Brings the writer's smime-type up to date (GetPrologue and
  // WritePrologue do so on their own).
  void PrepareWriter() { Writer.SMIMEType = GetSMIMEType(); }

  TQsCMSTextWriter Writer;
  TQsCMSCertificates Certificates;
};
