// CMS identifiers, attribute lists, content info, signer info and the
// message base (see QsCMS.h for the guarantees).
#include "x509/QsCMS.h"

#include <algorithm>
#include <cmath>

#include "base/QsDates.h"
#include "base/QsFunctions.h"
#include "crypto/QsAlgorithmSupport.h"
#include "rtl/FormatSettings.h"
#include "rtl/HexText.h"

namespace {

// Key identifiers are compared as hexadecimal text without regard to case.
bool SameKeyId(const std::string& a, const std::string& b) { return !a.empty() && SameTextAscii(a, b); }

// Serial numbers are compared as exact text, and before the issuer names, so the name comparison
// runs just for certificates whose serial number already agrees.
bool SameIssuerAndSerial(const TQsDistinguishedName& issuer, const std::string& serial, TQsCertificate& certificate) {
  return serial == certificate.GetSerialNumber() && issuer.IsEqual(&certificate.GetIssuerName());
}

// The child of a decoded node, nullptr when the template has none.
TQsLexemInfo* Child(TQsLexemInfo* node, const char* name) {
  // GetLexem raises for a name it does not find; turning that into nullptr lets callers test for
  // optional children. Exceptions other than EQsError still pass through.
  try {
    return node->GetLexem(name);
  } catch (const EQsError&) {
    return nullptr;
  }
}

// The hash of a message in reads of at most 65,536 octets.
TBytes HashStream(THashAlgorithm& hash, TStream& stream, std::int64_t count) {
  // The count sizes the buffer and must not be negative; ComputeDigestStream replaces zero and
  // negative counts by the stream size before calling. A count of zero skips the loop and yields
  // the hash of an empty message.
  TBytes buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 65536)));
  hash.Initialize();
  while (count > 0) {
    const std::int64_t want = std::min<std::int64_t>(count, 65536);
    // A read may deliver less than asked, so count falls by what really arrived. For 150,000
    // octets and full reads the sizes are 65,536, 65,536 and 18,928.
    const std::int64_t got = stream.Read(buffer.data(), want);
    // The stream ended before count octets arrived; raising here keeps the digest of a shortened
    // message from being returned.
    if (got <= 0) throw EQsError(seWrongDataFormat);
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    count -= got;
  }
  // Closes the hash without adding data; HashValue is read after this step.
  hash.TransformFinalBuffer(nullptr, 0);
  return hash.HashValue;
}

}  // namespace

// ---- TQsCMSSubjectIdentifier ----

void TQsCMSSubjectIdentifier::CheckReadOnly() const {
  if (ReadOnly) throw EQsError(seChangingReadOnlyObject);
}

void TQsCMSSubjectIdentifier::SetIdentifierType(TQsCMSSubjectIdentifierType value) {
  CheckReadOnly();
  IdentifierType = value;
}

void TQsCMSSubjectIdentifier::SetIssuer(const TQsDistinguishedName& value) {
  CheckReadOnly();
  Issuer.Assign(&value);
}

void TQsCMSSubjectIdentifier::SetSerialNumber(const std::string& value) {
  CheckReadOnly();
  SerialNumber = value;
}

void TQsCMSSubjectIdentifier::SetSubjectKeyIdentifier(const std::string& value) {
  CheckReadOnly();
  SubjectKeyIdentifier = value;
}

void TQsCMSSubjectIdentifier::SetDate(TDateTime value) {
  CheckReadOnly();
  Date = value;
}

// Fills issuer, serial number and key identifier from the certificate whatever the type; the type
// later decides which of them Matches and Encode use.
void TQsCMSSubjectIdentifier::Init(TQsCMSSubjectIdentifierType identifierType, TQsCertificate* certificate) {
  CheckReadOnly();
  if (certificate == nullptr) throw EQsError(seInvalidInputArgs);
  IdentifierType = identifierType;
  Issuer.Assign(&certificate->GetIssuerName());
  SerialNumber = certificate->GetSerialNumber();
  SubjectKeyIdentifier = certificate->GetSubjectKeyIdentifier();
  Date = 0;
  // Both key-identifier types need a certificate that has a subject key identifier; with issuer
  // and serial number an empty one is accepted.
  if (identifierType != sitIssuerAndSerialNumber && SubjectKeyIdentifier.empty())
    throw EQsError(seNullSubjectKeyIdentifier);
}

void TQsCMSSubjectIdentifier::Init(TQsCertificate* certificate) { Init(sitIssuerAndSerialNumber, certificate); }

// ReadOnly is not copied, so the target keeps its own state.
void TQsCMSSubjectIdentifier::Assign(const TQsCMSSubjectIdentifier* source) {
  CheckReadOnly();
  if (source == nullptr) throw EQsError(seInvalidInputArgs);
  if (source == this) return;
  IdentifierType = source->IdentifierType;
  Issuer.Assign(&source->Issuer);
  SerialNumber = source->SerialNumber;
  SubjectKeyIdentifier = source->SubjectKeyIdentifier;
  Date = source->Date;
}

// Both key-identifier types compare the key identifier alone, ignoring letter case; Date plays no
// part, and an empty key identifier matches no certificate.
bool TQsCMSSubjectIdentifier::Matches(TQsCertificate* certificate) const {
  if (certificate == nullptr) throw EQsError(seInvalidInputArgs);
  if (IdentifierType == sitIssuerAndSerialNumber) return SameIssuerAndSerial(Issuer, SerialNumber, *certificate);
  return SameKeyId(SubjectKeyIdentifier, certificate->GetSubjectKeyIdentifier());
}

void TQsCMSSubjectIdentifier::Decode(TQsLexemInfo* node) {
  if (node == nullptr) throw EQsError(seInvalidInputArgs);
  // Everything is reset first, because each alternative below fills just its own fields and values
  // of an earlier decode would otherwise remain.
  SerialNumber.clear();
  SubjectKeyIdentifier.clear();
  Date = 0;
  Issuer.Clear();
  // The node is a CHOICE: the name of the alternative that is present selects both the type and
  // the fields to read.
  TQsLexemInfo* alt = node->GetChosenLexem();
  if (SameTextAscii(alt->Name, "IssuerAndSerialNumber")) {
    IdentifierType = sitIssuerAndSerialNumber;
    Issuer.ReadLexem(alt->GetLexem("Issuer"));
    SerialNumber = alt->GetLexem("SerialNumber")->GetAsString();
  } else if (SameTextAscii(alt->Name, "SubjectKeyIdentifier")) {
    IdentifierType = sitSubjectKeyIdentifier;
    // Key identifiers are held as lower-case hexadecimal text, so the octets 0A FF become "0aff";
    // Encode turns the text back into octets.
    SubjectKeyIdentifier = HexText::Encode(alt->GetContent(), HexText::Letters::Lower);
  } else if (SameTextAscii(alt->Name, "KeyId")) {
    IdentifierType = sitKeyIdentifier;
    SubjectKeyIdentifier = HexText::Encode(alt->GetLexem("SubjectKeyIdentifier")->GetContent(), HexText::Letters::Lower);
    // The date is optional: when the child is missing or null, Date stays at the 0 set above,
    // which Encode takes as a sign to leave the field out.
    TQsLexemInfo* date = Child(alt, "Date");
    if (date != nullptr && !date->GetIsNull()) Date = date->GetAsDateTime();
  } else {
    throw EQsError(seWrongDataFormat);
  }
}

// Builds the encoding from the template of the current type, so fields belonging to the other
// types are ignored even where Init has filled them.
TBytes TQsCMSSubjectIdentifier::Encode() const {
  TQsASN1Compiler c;
  switch (IdentifierType) {
    case sitIssuerAndSerialNumber:
      c.Parse(asn1_ISSUER_AND_SERIAL_NUMBER_DESC);
      c.GetLexem("Issuer")->SetEncodedData(Issuer.Encode());
      c.GetLexem("SerialNumber")->SetAsString(SerialNumber);
      break;
    case sitSubjectKeyIdentifier:
      c.Parse(asn1_SUBJECT_KEY_IDENTIFIER_DESC);
      c.GetRoot()->SetAsBytes(QsFunctions::HexToBytes(SubjectKeyIdentifier));
      break;
    case sitKeyIdentifier:
      c.Parse(asn1_RECIPIENT_KEY_IDENTIFIER_DESC);
      c.GetLexem("SubjectKeyIdentifier")->SetAsBytes(QsFunctions::HexToBytes(SubjectKeyIdentifier));
      if (Date != 0) c.GetLexem("Date")->SetAsDateTime(Date);
      break;
  }
  return c.Build();
}

// ---- TQsCMSOriginatorIdentifierOrKey ----

void TQsCMSOriginatorIdentifierOrKey::Init(TQsCMSOriginatorIdentifierOrKeyType originatorType,
                                           TQsCertificate* certificate) {
  // oitPublicKeyInfo is refused because this method fills just issuer, serial number and key
  // identifier, not Algorithm or PublicKey.
  if (certificate == nullptr || originatorType == oitPublicKeyInfo) throw EQsError(seInvalidInputArgs);
  OriginatorType = originatorType;
  Issuer.Assign(&certificate->GetIssuerName());
  SerialNumber = certificate->GetSerialNumber();
  SubjectKeyIdentifier = certificate->GetSubjectKeyIdentifier();
}

void TQsCMSOriginatorIdentifierOrKey::Init(TQsCertificate* certificate) {
  Init(oitIssuerAndSerialNumber, certificate);
}

void TQsCMSOriginatorIdentifierOrKey::Assign(const TQsCMSOriginatorIdentifierOrKey* source) {
  if (source == nullptr) throw EQsError(seInvalidInputArgs);
  if (source == this) return;
  OriginatorType = source->OriginatorType;
  Issuer.Assign(&source->Issuer);
  SerialNumber = source->SerialNumber;
  SubjectKeyIdentifier = source->SubjectKeyIdentifier;
  Algorithm.Assign(&source->Algorithm);
  PublicKey = source->PublicKey;
}

void TQsCMSOriginatorIdentifierOrKey::Decode(TQsLexemInfo* node) {
  if (node == nullptr) throw EQsError(seInvalidInputArgs);
  // Clears the fields of all three alternatives, so that those outside the chosen one are empty
  // after decoding.
  SerialNumber.clear();
  SubjectKeyIdentifier.clear();
  Issuer.Clear();
  Algorithm.Clear();
  PublicKey.clear();
  TQsLexemInfo* alt = node->GetChosenLexem();
  if (SameTextAscii(alt->Name, "IssuerAndSerialNumber")) {
    OriginatorType = oitIssuerAndSerialNumber;
    Issuer.ReadLexem(alt->GetLexem("Issuer"));
    SerialNumber = alt->GetLexem("SerialNumber")->GetAsString();
  } else if (SameTextAscii(alt->Name, "SubjectKeyIdentifier")) {
    OriginatorType = oitSubjectKeyIdentifier;
    SubjectKeyIdentifier = HexText::Encode(alt->GetContent(), HexText::Letters::Lower);
  } else if (SameTextAscii(alt->Name, "PublicKey")) {
    OriginatorType = oitPublicKeyInfo;
    Algorithm.Decode(alt->GetLexem("Algorithm"));
    // Content of 00 04 A1 is stored as 04 A1, and Encode puts the leading 00 back.
    TBytes bits = alt->GetLexem("PublicKey")->GetContent();
    // The content of a BIT STRING starts with its unused-bits octet.
    if (!bits.empty()) bits.erase(bits.begin());
    PublicKey = std::move(bits);
  } else {
    throw EQsError(seWrongDataFormat);
  }
}

TBytes TQsCMSOriginatorIdentifierOrKey::Encode() const {
  TQsASN1Compiler c;
  switch (OriginatorType) {
    case oitIssuerAndSerialNumber:
      c.Parse(asn1_ISSUER_AND_SERIAL_NUMBER_DESC);
      c.GetLexem("Issuer")->SetEncodedData(Issuer.Encode());
      c.GetLexem("SerialNumber")->SetAsString(SerialNumber);
      break;
    case oitSubjectKeyIdentifier:
      c.Parse(asn1_SUBJECT_KEY_IDENTIFIER_DESC);
      c.GetRoot()->SetAsBytes(QsFunctions::HexToBytes(SubjectKeyIdentifier));
      break;
    case oitPublicKeyInfo: {
      c.Parse(asn1_PUBLIC_KEY_DESC);
      Algorithm.WriteTo(c.GetLexem("Algorithm"));
      TBytes bits;
      bits.reserve(PublicKey.size() + 1);
      // The leading 0 says that the last octet has no unused bits, so PublicKey has to consist of
      // whole octets.
      bits.push_back(0);
      bits.insert(bits.end(), PublicKey.begin(), PublicKey.end());
      c.GetLexem("PublicKey")->SetContent(bits);
      break;
    }
  }
  return c.Build();
}

// ---- TQsCMSSMIMEAttributes ----

TQsCMSSMIMEAttributes::TQsCMSSMIMEAttributes(const TBytes& data) { Decode(data); }

// Replaces the whole list. Empty input is refused before Clear and leaves the list as it was,
// while data that does not parse leaves it empty.
void TQsCMSSMIMEAttributes::Decode(const TBytes& data) {
  if (data.empty()) throw EQsError(seInvalidInputArgs);
  Clear();
  TQsASN1Compiler c;
  if (!c.ParseBytes(asn1_SMIME_ATTRIBUTE_DESC, data)) throw EQsError(seWrongDataFormat);
  TQsLexemInfo* list = c.GetRoot();
  for (int i = 0; i < list->GetCount(); ++i) {
    TQsLexemInfo* item = list->GetItem(i);
    const std::string type = item->GetLexem("AttrType")->GetAsOId();
    TQsLexemInfo* value = item->GetLexem("AttrValue");
    // A null value is stored as dtAny with no octets, the combination that Encode recognises and
    // writes without a value.
    if (value->GetIsNull())
      Add(std::make_unique<TQsASN1Attribute>(type, TBytes(), dtAny));
    else
      Add(std::make_unique<TQsASN1Attribute>(type, value->GetContent(), value->GetDataType()));
  }
}

TBytes TQsCMSSMIMEAttributes::Encode() const {
  TQsASN1Compiler c;
  c.Parse(asn1_SMIME_ATTRIBUTE_DESC);
  TQsLexemInfo* list = c.GetRoot();
  // Sizes the list first, so that GetItem finds a node for each attribute in the loop.
  list->SetCount(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    const TQsASN1Attribute* a = GetAttribute(i);
    TQsLexemInfo* item = list->GetItem(i);
    item->GetLexem("AttrType")->SetAsOId(a->GetOId().GetValue());
    // An empty value with a definite type is still written; just dtAny without octets leaves
    // AttrValue untouched.
    if (a->GetDataType() != dtAny || !a->GetValue().empty()) {
      TQsLexemInfo* value = item->GetLexem("AttrValue");
      value->SetDataType(a->GetDataType());
      value->SetContent(a->GetValue());
    }
  }
  return c.Build();
}

// ---- TQsCMSContentInfo ----

TQsCMSContentInfo::TQsCMSContentInfo() { ContentType.SetValue(QsCMSOId::Data); }

void TQsCMSContentInfo::SetReadOnly(bool flag) {
  ReadOnly = flag;
  ContentType.SetReadOnly(flag);
}

void TQsCMSContentInfo::CheckReadOnly() const {
  if (ReadOnly) throw EQsError(seChangingReadOnlyObject);
}

void TQsCMSContentInfo::Clear() {
  CheckReadOnly();
  ContentType.SetValue(QsCMSOId::Data);
  Content.clear();
  StreamInfo.Init(nullptr, 0, 0);
}

void TQsCMSContentInfo::SetContent(const TQsOId* contentType, const TBytes& data) {
  CheckReadOnly();
  if (contentType == nullptr) throw EQsError(seInvalidInputArgs);
  ContentType.Assign(contentType);
  Content = data;
  // A null stream tells GetContent to return Content. The setters for octets drop the stream and
  // those for a stream empty Content, so one source is in use at a time.
  StreamInfo.Init(nullptr, 0, 0);
}

void TQsCMSContentInfo::SetContentStream(const TQsOId* contentType, TStream* stream) {
  CheckReadOnly();
  if (contentType == nullptr || stream == nullptr) throw EQsError(seInvalidInputArgs);
  ContentType.Assign(contentType);
  Content.clear();
  // The content runs from the current position to the end: a stream of 110 octets standing at 10
  // gives a window of 100. Nothing is read yet, so the stream must still exist when GetContent is
  // called.
  const std::int64_t position = stream->GetPosition();
  StreamInfo.Init(stream, position, stream->GetSize() - position);
}

void TQsCMSContentInfo::SetData(const TBytes& data) {
  CheckReadOnly();
  ContentType.SetValue(QsCMSOId::Data);
  Content = data;
  StreamInfo.Init(nullptr, 0, 0);
}

void TQsCMSContentInfo::SetDataStream(TStream* stream) {
  CheckReadOnly();
  if (stream == nullptr) throw EQsError(seInvalidInputArgs);
  ContentType.SetValue(QsCMSOId::Data);
  Content.clear();
  const std::int64_t position = stream->GetPosition();
  StreamInfo.Init(stream, position, stream->GetSize() - position);
}

// Leaves the content type alone and takes the window as given, without asking the stream for its
// position or size. With a null stream the content is empty.
void TQsCMSContentInfo::SetStreamWindow(TStream* stream, std::int64_t position, std::int64_t count) {
  CheckReadOnly();
  Content.clear();
  StreamInfo.Init(stream, position, count);
}

void TQsCMSContentInfo::SetContentType(const std::string& oid) {
  CheckReadOnly();
  ContentType.SetValue(oid);
}

void TQsCMSContentInfo::Assign(const TQsCMSContentInfo* source) {
  CheckReadOnly();
  if (source == nullptr) throw EQsError(seInvalidInputArgs);
  if (source == this) return;
  ContentType.Assign(&source->ContentType);
  Content = source->Content;
  StreamInfo.Assign(&source->StreamInfo);
}

// Reads the whole window into memory at each call and leaves the stream standing behind it, so
// other users of the stream must not count on its position.
TBytes TQsCMSContentInfo::GetContent() const {
  if (StreamInfo.Stream == nullptr) return Content;
  TBytes out(static_cast<std::size_t>(StreamInfo.Count));
  StreamInfo.Stream->SetPosition(StreamInfo.Position);
  // An empty window skips the read, as the data pointer of an empty vector may be null.
  if (StreamInfo.Count > 0) StreamInfo.Stream->ReadBuffer(out.data(), StreamInfo.Count);
  return out;
}

// ---- TQsCMSCertificates ----

TQsCertificate* TQsCMSCertificates::Add(std::unique_ptr<TQsCertificate> certificate) {
  // Null is refused here, so the search methods can dereference the items without a test.
  if (!certificate) throw EQsError(seInvalidInputArgs);
  Items.push_back(std::move(certificate));
  // The list owns the certificate; the returned pointer is borrowed and is valid no longer than
  // its entry.
  return Items.back().get();
}

// Returns the first match in the order of adding, or nullptr; the list remains the owner.
TQsCertificate* TQsCMSCertificates::FindByIssuerAndSerial(const TQsDistinguishedName& issuer,
                                                          const std::string& serial) const {
  for (const auto& c : Items)
    if (SameIssuerAndSerial(issuer, serial, *c)) return c.get();
  return nullptr;
}

TQsCertificate* TQsCMSCertificates::FindBySubjectKeyIdentifier(const std::string& keyId) const {
  for (const auto& c : Items)
    if (SameKeyId(keyId, c->GetSubjectKeyIdentifier())) return c.get();
  return nullptr;
}

TQsCertificate* TQsCMSCertificates::Find(const TQsCMSSubjectIdentifier& identifier) const {
  if (identifier.GetIdentifierType() == sitSubjectKeyIdentifier)
    return FindBySubjectKeyIdentifier(identifier.GetSubjectKeyIdentifier());
  return FindByIssuerAndSerial(identifier.GetIssuer(), identifier.GetSerialNumber());
}

// ---- TQsCMSSignerInfo ----

TQsCMSSignerInfo::TQsCMSSignerInfo() {
  // The OID of SHA-256, so a new signer digests with it until another algorithm is set; the
  // signature algorithm starts as RSA encryption with NULL parameters.
  DigestAlgorithm.SetAlgorithmText("2.16.840.1.101.3.4.2.1");
  SignatureAlgorithm.SetRSAEncryption();
}

TQsCMSSignerInfo::TQsCMSSignerInfo(TQsCMSSubjectIdentifierType identifierType, TQsCertificate* certificate)
    : TQsCMSSignerInfo() {
  if (certificate == nullptr) throw EQsError(seInvalidInputArgs);
  // Just the pointer is kept, and Assign hands the same pointer to copies, so the certificate must
  // stay alive for as long as any of them uses it.
  Certificate = certificate;
  SignerIdentifier.Init(identifierType, certificate);
}

TQsCMSSignerInfo::TQsCMSSignerInfo(TQsCertificate* certificate) : TQsCMSSignerInfo() {
  if (certificate == nullptr) throw EQsError(seInvalidInputArgs);
  Certificate = certificate;
  SignerIdentifier.Init(certificate);
}

std::unique_ptr<TQsPersistent> TQsCMSSignerInfo::Clone() const {
  auto copy = std::make_unique<TQsCMSSignerInfo>();
  copy->Assign(this);
  return copy;
}

void TQsCMSSignerInfo::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsCMSSignerInfo*>(source);
  // RaiseAssignError has to raise, because other is dereferenced further down. ReadOnly is not
  // among the copied fields, so a clone of a read-only signer does not take over that state.
  if (other == nullptr) RaiseAssignError(source, this);
  CheckReadOnly();
  if (other == this) return;
  DigestAlgorithm.Assign(&other->DigestAlgorithm);
  SignerIdentifier.Assign(&other->SignerIdentifier);
  SignedAttributes.Assign(&other->SignedAttributes);
  UnsignedAttributes.Assign(&other->UnsignedAttributes);
  SignatureAlgorithm.Assign(&other->SignatureAlgorithm);
  Certificate = other->Certificate;
  IncludedAttributes = other->IncludedAttributes;
  SMIMEAttributes.Assign(&other->SMIMEAttributes);
}

void TQsCMSSignerInfo::SetReadOnly(bool flag) {
  ReadOnly = flag;
  // These three parts check flags of their own, which have to follow the signer's flag; otherwise
  // Assign could pass the signer's check and be refused by a part halfway through.
  DigestAlgorithm.SetReadOnly(flag);
  SignerIdentifier.SetReadOnly(flag);
  SignatureAlgorithm.SetReadOnly(flag);
}

void TQsCMSSignerInfo::CheckReadOnly() const {
  if (ReadOnly) throw EQsError(seChangingReadOnlyObject);
}

// The version follows the identifier type, as RFC 5652 lays down for SignerInfo: 1 for issuer and
// serial number, 3 for a subject key identifier. sitKeyIdentifier has no version here and raises.
int TQsCMSSignerInfo::GetVersion() const {
  switch (SignerIdentifier.GetIdentifierType()) {
    case sitIssuerAndSerialNumber: return 1;
    case sitSubjectKeyIdentifier: return 3;
    default: throw EQsError(seInvalidIdentifierType);
  }
}

void TQsCMSSignerInfo::SetCertificate(TQsCertificate* certificate) {
  CheckReadOnly();
  Certificate = certificate;
  // Switches the identifier to issuer and serial number even if it was a key identifier before, so
  // another type has to be set after this call. Null drops the certificate but keeps the
  // identifier.
  if (certificate != nullptr) SignerIdentifier.Init(certificate);
}

void TQsCMSSignerInfo::SetDigestAlgorithm(const TQsASN1AlgorithmIdentifier& identifier) {
  CheckReadOnly();
  DigestAlgorithm.Assign(&identifier);
}

void TQsCMSSignerInfo::SetSignerIdentifier(const TQsCMSSubjectIdentifier& identifier) {
  CheckReadOnly();
  SignerIdentifier.Assign(&identifier);
}

void TQsCMSSignerInfo::SetSignatureAlgorithm(const TQsASN1AlgorithmIdentifier& identifier) {
  CheckReadOnly();
  SignatureAlgorithm.Assign(&identifier);
}

TQsHashAlgorithm TQsCMSSignerInfo::GetDigestHashAlgorithm() const {
  const std::string& oid = DigestAlgorithm.GetAlgorithm().GetValue();
  // An empty OID means that no digest algorithm is set and is answered without asking
  // CipherFactory.
  if (oid.empty()) return haNone;
  return CipherFactory::OIDToHash(oid);
}

void TQsCMSSignerInfo::SetDigestHashAlgorithm(TQsHashAlgorithm hash) {
  CheckReadOnly();
  // Replaces the OID alone; parameters already held by the identifier stay.
  DigestAlgorithm.SetAlgorithmText(CipherFactory::HashToOID(hash));
}

TQsSignatureAlgorithm TQsCMSSignerInfo::GetSignatureAlgorithmValue() const {
  const std::string& oid = SignatureAlgorithm.GetAlgorithm().GetValue();
  if (oid.empty()) return saUnknown;
  return CipherFactory::OIDToSignatureAlgorithm(oid);
}

void TQsCMSSignerInfo::SetSignatureAlgorithmValue(TQsSignatureAlgorithm value) {
  CheckReadOnly();
  // Values outside these two ends are refused, so an algorithm added to the enumeration has to be
  // declared between them to be accepted here.
  if (value < saRSA_Encryption || value > saEC_SHA512) throw EQsError(seUnknownSignatureAlgorithm);
  SignatureAlgorithm.SetAlgorithmText(CipherFactory::SignatureAlgorithmToOID(value));
}

// The hash is chosen from the digest OID at the time of the call, so a changed digest algorithm
// takes effect at once.
TBytes TQsCMSSignerInfo::ComputeDigest(const TBytes& data) const {
  auto hash = CipherFactory::CreateHash(GetDigestHashAlgorithm());
  return hash->ComputeHash(data.data(), data.size());
}

TBytes TQsCMSSignerInfo::ComputeDigestStream(TStream* stream, std::int64_t count) const {
  if (stream == nullptr) throw EQsError(seInvalidInputArgs);
  auto hash = CipherFactory::CreateHash(GetDigestHashAlgorithm());
  // Zero or a negative count means the whole stream from its start; a positive count begins at the
  // current position. At position 100 of 500 octets, count 0 hashes all 500 and count 50 hashes
  // octets 100 to 149.
  if (count <= 0) {
    stream->SetPosition(0);
    count = stream->GetSize();
  }
  return HashStream(*hash, *stream, count);
}

namespace {
// Keeps two failures apart: no stored digest, and a stored one that differs in length or content.
void CompareDigest(const TBytes& stored, const TBytes& computed) {
  if (stored.empty()) throw EQsError(seMessageDigestNotExists);
  if (stored != computed) throw EQsError(seInvalidMessageDigest);
}
}  // namespace

void TQsCMSSignerInfo::CheckDigest(const TBytes& data) const {
  const TBytes stored = GetMessageDigest();
  // Tested before hashing, so a signer without a stored digest fails without the cost of a hash.
  if (stored.empty()) throw EQsError(seMessageDigestNotExists);
  CompareDigest(stored, ComputeDigest(data));
}

void TQsCMSSignerInfo::CheckDigestStream(TStream* stream, std::int64_t count) const {
  const TBytes stored = GetMessageDigest();
  // Raised before ComputeDigestStream runs, so in this case the stream is neither read nor moved.
  if (stored.empty()) throw EQsError(seMessageDigestNotExists);
  CompareDigest(stored, ComputeDigestStream(stream, count));
}

// Returns the first attribute with this OID, or nullptr. SignedAttributes stays the owner, but the
// attribute can be changed through the pointer; the accessors for content type, digest and signing
// time rely on this search.
TQsPKCS7Attribute* TQsCMSSignerInfo::FindSignedAttribute(const std::string& oid) const {
  for (int i = 0; i < SignedAttributes.GetCount(); ++i)
    if (SignedAttributes.GetAttribute(i)->GetOId().GetValue() == oid) return SignedAttributes.GetAttribute(i);
  return nullptr;
}

void TQsCMSSignerInfo::RemoveSignedAttribute(const std::string& oid) {
  TQsPKCS7Attribute* a = FindSignedAttribute(oid);
  if (a != nullptr) SignedAttributes.Remove(a);
}

// Returns the attribute emptied and ready for a value. An existing one is reused and so keeps its
// place in the list. The callers then add a single value, as RFC 5652 demands for content type,
// message digest and signing time.
TQsPKCS7Attribute* TQsCMSSignerInfo::ResetSignedAttribute(const std::string& oid) {
  TQsPKCS7Attribute* a = FindSignedAttribute(oid);
  if (a != nullptr) {
    a->ClearValues();
    return a;
  }
  auto created = std::make_unique<TQsPKCS7Attribute>();
  created->GetOId().SetValue(oid);
  // The pointer is taken before the move below, which leaves created empty.
  a = created.get();
  SignedAttributes.Add(std::move(created));
  return a;
}

std::string TQsCMSSignerInfo::GetContentType() const {
  TQsPKCS7Attribute* a = FindSignedAttribute(QsCMSOId::ContentType);
  // A missing attribute and one without values both read as an empty string.
  if (a == nullptr || a->GetValueCount() == 0) return std::string();
  return a->GetValue(0)->GetValueText();
}

void TQsCMSSignerInfo::SetContentType(const std::string& oid) {
  // The included flag and the attribute change together: an empty OID takes both away, another one
  // sets both.
  if (oid.empty()) {
    IncludedAttributes.Exclude(ciaContentType);
    RemoveSignedAttribute(QsCMSOId::ContentType);
    return;
  }
  IncludedAttributes.Include(ciaContentType);
  ResetSignedAttribute(QsCMSOId::ContentType)->AddValueText(oid, dtObjectIdentifier);
}

TBytes TQsCMSSignerInfo::GetMessageDigest() const {
  TQsPKCS7Attribute* a = FindSignedAttribute(QsCMSOId::MessageDigest);
  if (a == nullptr || a->GetValueCount() == 0) return TBytes();
  // The octets of the first value, which CheckDigest compares directly with a computed hash.
  return a->GetValue(0)->GetValue();
}

// Stores the digest as given, without comparing its length with the digest algorithm; an empty one
// takes the attribute and its flag away.
void TQsCMSSignerInfo::SetMessageDigest(const TBytes& digest) {
  if (digest.empty()) {
    IncludedAttributes.Exclude(ciaMessageDigest);
    RemoveSignedAttribute(QsCMSOId::MessageDigest);
    return;
  }
  IncludedAttributes.Include(ciaMessageDigest);
  ResetSignedAttribute(QsCMSOId::MessageDigest)->AddValueBytes(digest, dtOctetString);
}

TDateTime TQsCMSSignerInfo::GetSigningTime() const {
  TQsPKCS7Attribute* a = FindSignedAttribute(QsCMSOId::SigningTime);
  if (a == nullptr || a->GetValueCount() == 0) return 0;
  const TQsASN1Attribute* v = a->GetValue(0);
  // A result of 0 stands for no usable signing time: the attribute is absent, has no value, has
  // another type or cannot be read. Callers cannot tell these cases apart.
  if (v->GetDataType() != dtUTCTime && v->GetDataType() != dtGeneralizedTime) return 0;
  try {
    return TQsASN1Reader::ReadDateTime(v->GetValue(), v->GetDataType());
  } catch (const Exception&) {
    return 0;
  }
}

void TQsCMSSignerInfo::SetSigningTime(TDateTime utc) {
  // 0 asks for removal, matching what GetSigningTime returns when there is no time.
  if (utc == 0) {
    IncludedAttributes.Exclude(ciaSigningTime);
    RemoveSignedAttribute(QsCMSOId::SigningTime);
    return;
  }
  // Whole seconds; UTCTime for 1950 to 2049, GeneralizedTime otherwise
  // (RFC 5652 section 11.3).
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(utc, year, month, day, hour, minute, second, msec);
  // Encoding again with 0 milliseconds drops the fraction: 12:30:45.678 becomes 12:30:45.
  const TDateTime whole = EncodeDateTime(year, month, day, hour, minute, second, 0);
  // 2049 still gives UTCTime and 2050 gives GeneralizedTime, since UTCTime has room for just two
  // digits of the year.
  const TQsASN1DataType type = (year >= 1950 && year <= 2049) ? dtUTCTime : dtGeneralizedTime;
  // Encoded before the flag and the list are touched, so a failure here leaves both as they were.
  const TBytes value = TQsASN1Writer::WriteDateTime(whole, type);
  IncludedAttributes.Include(ciaSigningTime);
  ResetSignedAttribute(QsCMSOId::SigningTime)->AddValueBytes(value, type);
}

TDateTime TQsCMSSignerInfo::UtcNow() { return QsFunctions::LocalToUniversalTime(Now()); }

// Attributes included before and after keep their values. A newly included content type gets the
// data OID and a newly included signing time the current UTC time; a newly included message digest
// gets just its flag, and the value has to come through SetMessageDigest.
void TQsCMSSignerInfo::SetIncludedAttributes(TQsCMSIncludedAttributes value) {
  if (value == IncludedAttributes) return;
  const TQsCMSIncludedAttributes old = IncludedAttributes;
  // Assigned before the setters run, as they include or exclude their own flags in this set and
  // end up agreeing with value.
  IncludedAttributes = value;
  auto inBoth = [&](TQsCMSIncludedAttribute a) { return old.Contains(a) && value.Contains(a); };
  // Going from content type alone to content type and signing time, the content type is in both
  // sets and stays untouched, a digest attribute is removed if there is one, and the signing time
  // becomes the current time.
  if (!inBoth(ciaContentType)) SetContentType(value.Contains(ciaContentType) ? QsCMSOId::Data : "");
  if (!value.Contains(ciaMessageDigest)) SetMessageDigest(TBytes());
  if (!inBoth(ciaSigningTime)) SetSigningTime(value.Contains(ciaSigningTime) ? UtcNow() : 0);
}

// ---- TQsCMSData ----

TQsCMSData::TQsCMSData() = default;

TQsCMSData::~TQsCMSData() { RemoveTempCertificates(); }

// Also called by the destructor, where an exception leaving it would end the program and an
// override in a derived class would not be reached.
void TQsCMSData::RemoveTempCertificates() { Certificates.Clear(); }

TBytes TQsCMSData::GetPrologue() const {
  // S/MIME output opens with header text built from the message's S/MIME type; for the other
  // encodings the writer supplies the prologue.
  if (Writer.Encoding != ceSMIME) return Writer.GetPrologue();
  const std::string headers = QsCMSEncoding::SMIMEHeaders(GetSMIMEType());
  return TBytes(headers.begin(), headers.end());
}

void TQsCMSData::WritePrologue(TStream* stream) const {
  if (stream == nullptr) throw EQsError(seInvalidInputArgs);
  stream->WriteBytes(GetPrologue());
}
