// The certificate and CRL extension classes other than policies,
// distribution points and timestamps: basic constraints, key usage,
// extended key usage, key identifiers, alternative names, directory
// attributes, information access, CRL and delta numbers, reason code,
// invalidity date and certificate issuer (see QsCertificateExts.h).
#include <climits>

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "rtl/HexText.h"
#include "x509/QsCertificateExts.h"
#include "x509/QsCertificateExtsInternal.h"

using namespace QsCertificateExtsInternal;

namespace {

// A non-negative INTEGER's content as a 32-bit value: negative encodings
// are refused (seWrongExtensionData), values beyond 2^31 - 1 read as
// 2^31 - 1 whatever their length.
std::int32_t ReadNonNegative(const TBytes& content) {
  // INTEGER content is two's complement, so a set top bit in the first octet means a negative
  // number. Empty content is no INTEGER at all and is refused the same way.
  if (content.empty() || (content[0] & 0x80) != 0) WrongData();
  std::uint64_t v = 0;
  for (Byte b : content) {
    v = (v << 8) | b;
    // Testing after every octet keeps v below 2^31 before the next shift, so the 64-bit
    // accumulator cannot overflow however long the content is. Leading zero octets do no harm: 00
    // 80 00 00 00 climbs to 0x80000000 on its last octet and returns 2147483647.
    if (v > static_cast<std::uint64_t>(INT32_MAX)) return INT32_MAX;
  }
  return static_cast<std::int32_t>(v);
}

// INTEGER content from upper- or lower-case hexadecimal text (empty text:
// zero).
TBytes IntegerContent(const std::string& hex) {
  TBytes c = HexToBytesStrict(hex);
  // An INTEGER needs at least one content octet, so an empty number is written as 02 01 00 rather
  // than with length zero.
  if (c.empty()) c.push_back(0);
  return c;
}

// Appends one entry per AccessDescription in encoding order and does not clear out, so the callers
// clear it first. An absent list adds nothing and is no error.
void ReadInfoAccess(TQsLexemInfo* list, TQsInfoAccessList& out) {
  if (!Present(list)) return;
  for (int i = 0; i < list->GetCount(); ++i) {
    auto access = std::make_unique<TQsInfoAccess>();
    // The plain pointer is taken before the move, because access is empty afterwards. The entry
    // joins the list before it is filled, so an exception from the reads below leaves a partly
    // filled entry in out.
    TQsInfoAccess* a = access.get();
    out.Add(std::move(access));
    TQsLexemInfo* d = list->GetItem(i)->GetLexem("AccessDescription");
    a->AccessMethod.SetValue(d->GetLexem("AccessMethod")->GetAsOId());
    a->AccessLocation.ReadLexem(d->GetLexem("AccessLocation"));
  }
}

// Builds one block per entry, numbered from 1 in list order. The first block of the authority form
// starts with "[1]Authority Info Access", followed by the method's name with its dotted OID in
// parentheses, then the location.
std::string InfoAccessText(const TQsInfoAccessList& list, const char* title) {
  std::vector<std::string> parts;
  for (int i = 0; i < list.GetCount(); ++i) {
    const TQsInfoAccess* a = list.GetAccess(i);
    parts.push_back("[" + std::to_string(i + 1) + "]" + title + " \r\n" + "Access Method=" + a->AccessMethod.GetName() +
                    " (" + a->AccessMethod.GetValue() + "); \r\n" + "Alternative Name: " + a->AccessLocation.GetText());
  }
  return Join(parts, "; \r\n");
}

}  // namespace

// ---- Basic constraints ----

void TQsCertBasicConstraintsExtension::DecodeValue(const TBytes& value) {
  // The fields are reset before parsing because an object can be decoded more than once; if the
  // new value is refused, nothing from the previous one remains.
  CA = false;
  HasPathLengthConstraint = false;
  PathLengthConstraint = 0;
  TQsASN1Compiler c;
  // The extnID selects the structure, so it must already be set when the value is decoded.
  const bool old = GetOId().GetValue() == "2.5.29.10";
  ParseValue(c, old ? asn1_BASIC_CONSTRAINTS_EXTENSION_DESC : asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, value);
  if (old) {
    TQsLexemInfo* type = c.GetLexem("SubjectType");
    if (Present(type)) {
      const TBytes bits = type->GetAsBytes();
      // The old form names the subject type in a BIT STRING whose bit 0, the top bit of the first
      // octet, stands for a CA: 80 gives CA, while 40 gives an end entity.
      CA = !bits.empty() && (bits[0] & 0x80) != 0;
    }
  } else {
    TQsLexemInfo* ca = c.GetLexem("CA");
    // An absent cA field means its default, FALSE.
    CA = Present(ca) && ca->GetAsBoolean();
  }
  TQsLexemInfo* len = c.GetLexem("Len");
  // The flag is what tells a limit of 0 from no limit, since PathLengthConstraint is 0 in both
  // cases.
  HasPathLengthConstraint = Present(len);
  if (HasPathLengthConstraint) PathLengthConstraint = ReadNonNegative(len->GetContent());
}

std::string TQsCertBasicConstraintsExtension::GetStringValue() const {
  return std::string("Subject Type=") + (CA ? "CA" : "End Entity") + "; Path Length Constraint=" +
         (HasPathLengthConstraint ? std::to_string(PathLengthConstraint) : std::string("None"));
}

TBytes TQsCertBasicConstraintsExtension::EncodeValue() const {
  // The old form is never rebuilt from the fields; its kept octets are returned even if the fields
  // were changed.
  if (GetOId().GetValue() == "2.5.29.10") return GetValue();
  TBytes body;
  // DER leaves out a field that equals its default, so FALSE is not written. A CA with path length
  // 0 gives 30 06 01 01 FF 02 01 00, and an end entity without a limit gives 30 00.
  if (CA) Append(body, Tlv(0x01, TBytes{0xFF}));
  if (HasPathLengthConstraint) Append(body, Tlv(0x02, TQsASN1Writer::WriteInteger(PathLengthConstraint)));
  return Tlv(0x30, body);
}

// ---- Key usage ----

void TQsCertKeyUsageExtension::DecodeValue(const TBytes& value) {
  KeyUsage = TQsKeyUsageFlags();
  TQsASN1Compiler c;
  ParseValue(c, asn1_KEY_USAGE_EXTENSION_DESC, value);
  const TBytes bits = c.GetLexem("Data")->GetAsBytes();
  // The enumerators follow the bit order, so the bit index casts directly to a flag; reordering
  // the enum would change what is read and written. An octet of 06 has bits 5 and 6 set, which
  // gives kfKeyCertSign and kfCRLSign.
  if (!bits.empty())
    for (int i = 0; i < 8; ++i)
      if (bits[0] & (0x80 >> i)) KeyUsage.Include(static_cast<TQsKeyUsageFlag>(i));
  // The ninth flag, bit 8, is the top bit of the second octet. Any later bits are ignored.
  if (bits.size() >= 2 && (bits[1] & 0x80)) KeyUsage.Include(kfDecipherOnly);
}

std::string TQsCertKeyUsageExtension::GetStringValue() const {
  std::vector<std::string> parts;
  for (int i = 0; i < QsKeyUsageFlagCount; ++i)
    if (KeyUsage.Contains(static_cast<TQsKeyUsageFlag>(i)))
      parts.push_back(QsCertificateExts::KeyUsageText(static_cast<TQsKeyUsageFlag>(i)));
  return Join(parts, ", ");
}

TBytes TQsCertKeyUsageExtension::EncodeValue() const {
  // DER: no trailing zero bits; the unused-bits octet counts the padding.
  TBytes octets{0, 0};
  // Flag i goes to octet i / 8 under mask 0x80 >> (i % 8), so kfDecipherOnly (8) sets 80 in the
  // second octet. That octet is trimmed below when it stays zero.
  for (int i = 0; i < QsKeyUsageFlagCount; ++i)
    if (KeyUsage.Contains(static_cast<TQsKeyUsageFlag>(i)))
      octets[static_cast<std::size_t>(i / 8)] |= static_cast<Byte>(0x80 >> (i % 8));
  while (!octets.empty() && octets.back() == 0) octets.pop_back();
  // After trimming, the last octet is nonzero, which is what ends the counting loop. For
  // kfKeyCertSign and kfCRLSign it is 06 with one trailing zero bit, giving 03 02 01 06; an empty
  // set gives 03 01 00.
  Byte unused = 0;
  if (!octets.empty())
    while (((octets.back() >> unused) & 1) == 0) ++unused;
  TBytes content{unused};
  Append(content, octets);
  return Tlv(0x03, content);
}

// ---- Extended key usage ----

void TQsCertExtendedKeyUsageExtension::DecodeValue(const TBytes& value) {
  // The loop below appends, so without this a second decode would add to the old list.
  Usages.Clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, value);
  TQsLexemInfo* list = c.GetLexem("Usage");
  for (int i = 0; i < list->GetCount(); ++i)
    Usages.Add(std::make_unique<TQsOId>(list->GetItem(i)->GetLexem("ID")->GetAsOId()));
}

// Compares the dotted text exactly. A listed anyExtendedKeyUsage (2.5.29.37.0) does not match
// other purposes, so a caller that accepts it has to ask for it separately.
bool TQsCertExtendedKeyUsageExtension::HasUsage(const std::string& oid) const {
  for (int i = 0; i < Usages.GetCount(); ++i)
    if (Usages.GetOId(i)->GetValue() == oid) return true;
  return false;
}

std::string TQsCertExtendedKeyUsageExtension::GetStringValue() const {
  std::vector<std::string> parts;
  for (int i = 0; i < Usages.GetCount(); ++i)
    parts.push_back(Usages.GetOId(i)->GetName() + " (" + Usages.GetOId(i)->GetValue() + ")");
  return Join(parts, ", ");
}

TBytes TQsCertExtendedKeyUsageExtension::EncodeValue() const {
  TBytes body;
  for (int i = 0; i < Usages.GetCount(); ++i)
    Append(body, Tlv(0x06, TQsASN1Writer::WriteOId(Usages.GetOId(i)->GetValue())));
  return Tlv(0x30, body);
}

// ---- Subject key identifier ----

void TQsCertSubjectKeyIdExtension::DecodeValue(const TBytes& value) {
  KeyIdentifier.clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_SUBJECT_KEY_ID_EXTENSION_DESC, value);
  KeyIdentifier = QsFunctions::BytesToHex(c.GetLexem("Data")->GetAsBytes());
}

std::string TQsCertSubjectKeyIdExtension::GetStringValue() const { return KeyIdentifier; }

// The value is itself an OCTET STRING inside extnValue, so the identifier gets its own tag and
// length: "0a1b" becomes 04 02 0A 1B.
TBytes TQsCertSubjectKeyIdExtension::EncodeValue() const { return Tlv(0x04, HexToBytesStrict(KeyIdentifier)); }

// ---- Authority key identifier ----

void TQsCertAuthorityKeyIdExtension::DecodeValue(const TBytes& value) {
  KeyIdentifier.clear();
  CertIssuer.Clear();
  CertSerialNumber.clear();
  TQsASN1Compiler c;
  // This choice governs both the template and the shape of the issuer field: general names in the
  // current form, a list of directory names in the old one.
  const bool current = GetOId().GetValue() == "2.5.29.35";
  ParseValue(c, current ? asn1_AUTHORITY_KEY_ID_EXTENSION_DESC : asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2, value);
  TQsLexemInfo* keyId = c.GetLexem("KeyID");
  if (Present(keyId)) KeyIdentifier = QsFunctions::BytesToHex(keyId->GetAsBytes());
  TQsLexemInfo* serial = c.GetLexem("SerialNumber");
  // The content octets are kept whole, including a leading 00 that marks a positive number, so
  // content 00 80 reads as "0080". The letters are upper case here but lower case in
  // KeyIdentifier, which matters when comparing text.
  if (Present(serial)) CertSerialNumber = HexText::Encode(serial->GetContent(), HexText::Letters::Upper);
  TQsLexemInfo* issuer = c.GetLexem("Issuer");
  if (current) {
    CertIssuer.ReadLexem(issuer);
  } else if (Present(issuer)) {
    // Each directory name of the old form is wrapped as a general name, carrying both the
    // structured name and its text, so readers of CertIssuer handle both forms alike.
    for (int i = 0; i < issuer->GetCount(); ++i) {
      auto name = std::make_unique<TQsGeneralName>();
      TQsDistinguishedName dn;
      dn.ReadLexem(issuer->GetItem(i)->GetLexem("DirectoryName"));
      name->SetDirectoryName(dn);
      name->Value = dn.GetText();
      CertIssuer.Add(std::move(name));
    }
  }
}

std::string TQsCertAuthorityKeyIdExtension::GetStringValue() const {
  std::string s = "KeyID=" + KeyIdentifier;
  if (CertIssuer.GetCount() > 0) s += "; \r\nCertificate Issuer: \r\n" + CertIssuer.GetText();
  if (!CertSerialNumber.empty()) s += "; \r\nCertificate SerialNumber=" + CertSerialNumber;
  return s;
}

TBytes TQsCertAuthorityKeyIdExtension::EncodeValue() const {
  // Issuer names are held as text only; a value that carries them is kept.
  if (CertIssuer.GetCount() > 0 || GetOId().GetValue() != "2.5.29.35") return GetValue();
  // Only the current form without issuer names gets here. Tags 80 and 82 are the implicit [0] and
  // [2], which replace the usual OCTET STRING and INTEGER tags. Key identifier "0a1b" with serial
  // "0080" gives 30 08 80 02 0A 1B 82 02 00 80.
  TBytes body;
  if (!KeyIdentifier.empty()) Append(body, Tlv(0x80, HexToBytesStrict(KeyIdentifier)));
  if (!CertSerialNumber.empty()) Append(body, Tlv(0x82, IntegerContent(CertSerialNumber)));
  return Tlv(0x30, body);
}

// ---- Alternative names ----

void TQsCertAlternativeNameExtension::DecodeValue(const TBytes& value) {
  GeneralNames.Clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_ALTERNATIVE_NAME_EXTENSION_DESC, value);
  GeneralNames.ReadLexem(c.GetLexem("GeneralNames"));
}

std::string TQsCertAlternativeNameExtension::GetStringValue() const { return GeneralNames.GetText(); }

// ---- Subject directory attributes ----

void TQsCertSubjectDirectoryAttributesExtension::DecodeValue(const TBytes& value) {
  Attributes.Clear();
  // RFC 5280 writes the list as a SEQUENCE OF Attribute; the shared
  // template reads a SET OF with the same content, so the outer tag is
  // taken as either.
  TBytes asSet = value;
  // Only the local copy is changed, so the kept value still starts with its original tag. Both
  // tags take one octet, so the length that follows stays valid.
  if (!asSet.empty() && asSet[0] == 0x30) asSet[0] = 0x31;
  TQsASN1Compiler c;
  ParseValue(c, asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC, asSet);
  Attributes.ReadLexem(c.GetLexem("Attributes"));
}

std::string TQsCertSubjectDirectoryAttributesExtension::GetStringValue() const {
  // Values of one attribute are joined with commas, and attributes with a semicolon and line
  // break, each led by the name of its attribute type.
  std::vector<std::string> parts;
  for (int i = 0; i < Attributes.GetCount(); ++i) {
    const TQsPKCS7Attribute* a = Attributes.GetAttribute(i);
    std::vector<std::string> values;
    for (int j = 0; j < a->GetValueCount(); ++j) values.push_back(a->GetValue(j)->GetValueText());
    parts.push_back(a->GetOId().GetName() + ": " + Join(values, ", "));
  }
  return Join(parts, "; \r\n");
}

// ---- Information access ----

void TQsCertAuthorityInfoAccessExtension::DecodeValue(const TBytes& value) {
  AccessDescriptions.Clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC, value);
  ReadInfoAccess(c.GetLexem("AuthorityInfoAccess"), AccessDescriptions);
}

std::string TQsCertAuthorityInfoAccessExtension::GetStringValue() const {
  return InfoAccessText(AccessDescriptions, "Authority Info Access");
}

// Differs from the authority form only in the template and the name of the list node; the entries
// are read by the same helper.
void TQsCertSubjectInfoAccessExtension::DecodeValue(const TBytes& value) {
  AccessDescriptions.Clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC, value);
  ReadInfoAccess(c.GetLexem("SubjectInfoAccess"), AccessDescriptions);
}

std::string TQsCertSubjectInfoAccessExtension::GetStringValue() const {
  return InfoAccessText(AccessDescriptions, "Subject Info Access");
}

// ---- CRL number and delta CRL indicator ----

void TQsCRLNumberExtension::DecodeValue(const TBytes& value) {
  CRLNumber.clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_CRL_NUMBER_EXTENSION_DESC, value);
  // The number stays as hexadecimal text because CRL numbers may exceed any built-in integer type.
  // Content 01 2C (300) reads as "012C", not as decimal.
  CRLNumber = HexText::Encode(c.GetLexem("CRLNumber")->GetContent(), HexText::Letters::Upper);
}

std::string TQsCRLNumberExtension::GetStringValue() const { return "CRL Number: " + CRLNumber; }

TBytes TQsCRLNumberExtension::EncodeValue() const { return Tlv(0x02, IntegerContent(CRLNumber)); }

void TQsCRLDeltaIndicatorExtension::DecodeValue(const TBytes& value) {
  BaseCRLNumber.clear();
  TQsASN1Compiler c;
  // The base number has the same plain INTEGER syntax as a CRL number, so the template and its
  // node name are shared.
  ParseValue(c, asn1_CRL_NUMBER_EXTENSION_DESC, value);
  BaseCRLNumber = HexText::Encode(c.GetLexem("CRLNumber")->GetContent(), HexText::Letters::Upper);
}

std::string TQsCRLDeltaIndicatorExtension::GetStringValue() const { return "Base CRL Number: " + BaseCRLNumber; }

TBytes TQsCRLDeltaIndicatorExtension::EncodeValue() const { return Tlv(0x02, IntegerContent(BaseCRLNumber)); }

// ---- Reason code ----

namespace {
// Shared by decoding and encoding, so both judge the kept octets by the same rule. A value that is
// not a reason code raises from ParseValue.
TQsCRLReason CodeOfValue(const TBytes& value) {
  TQsASN1Compiler c;
  ParseValue(c, asn1_CRL_REASON_EXTENSION_DESC, value);
  const TBytes content = c.GetLexem("CRLReason")->GetContent();
  // Negative codes and codes beyond 64 bits are no listed code.
  if (content.empty() || (content[0] & 0x80) != 0) return crUnspecified;
  // Skips leading zero octets but keeps at least one, so the size check below counts only
  // significant octets.
  std::size_t first = 0;
  while (first + 1 < content.size() && content[first] == 0) ++first;
  // More than eight significant octets would shift the top ones out of code, and a huge number
  // could then pass for a listed reason.
  if (content.size() - first > 8) return crUnspecified;
  std::uint64_t code = 0;
  for (std::size_t i = first; i < content.size(); ++i) code = (code << 8) | content[i];
  // The bound keeps the cast to a signed type from turning a large code negative. Content 04 goes
  // through the table and gives crSuperseded.
  return code > 100 ? crUnspecified : QsCertificateExts::ReasonFromCode(static_cast<std::int64_t>(code));
}
}  // namespace

void TQsCRLReasonCodeExtension::DecodeValue(const TBytes& value) {
  // Set first because CodeOfValue can raise; the object then holds crUnspecified instead of the
  // reason from an earlier value.
  Reason = crUnspecified;
  Reason = CodeOfValue(value);
}

std::string TQsCRLReasonCodeExtension::GetStringValue() const {
  return std::string("CRL Reason: ") + QsCertificateExts::CRLReasonText(Reason);
}

TBytes TQsCRLReasonCodeExtension::EncodeValue() const {
  // Codes that read as crUnspecified (7, 11, ...) keep their octets while
  // the reason is unchanged.
  if (!GetValue().empty() && CodeOfValue(GetValue()) == Reason) return GetValue();
  // Reached when there is no kept value or Reason has been changed since decoding. With 0A 01 07
  // kept and Reason set to crKeyCompromise, the result is 0A 01 01. The empty test above spares a
  // fresh object from parsing nothing.
  return Tlv(0x0A, TQsASN1Writer::WriteInteger(QsCertificateExts::ReasonCode(Reason)));
}

// ---- Invalidity date ----

void TQsCRLInvalidityDateExtension::DecodeValue(const TBytes& value) {
  // Zero is also what remains when the value is refused, so a failed decode does not leave the
  // earlier date in place.
  InvalidityDate = 0;
  TQsASN1Compiler c;
  ParseValue(c, asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC, value);
  InvalidityDate = c.GetLexem("InvalidityDate")->GetAsDateTime();
}

std::string TQsCRLInvalidityDateExtension::GetStringValue() const {
  return "Invalidity Date: " + DateTimeToStr(InvalidityDate);
}

// ---- Certificate issuer ----

void TQsCRLCertificateIssuerExtension::DecodeValue(const TBytes& value) {
  CertificateIssuer.Clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC, value);
  CertificateIssuer.ReadLexem(c.GetLexem("CertificateIssuer"));
}

std::string TQsCRLCertificateIssuerExtension::GetStringValue() const {
  return "Certificate Issuer: \r\n" + CertificateIssuer.GetText();
}

// ---- Supporting lists ----

std::unique_ptr<TQsPersistent> TQsInfoAccess::Clone() const {
  // Copying goes through Assign, so a field added to this class needs to be handled only there.
  auto copy = std::make_unique<TQsInfoAccess>();
  copy->Assign(this);
  return copy;
}

void TQsInfoAccess::Assign(const TQsPersistent* source) {
  // The cast yields nullptr for a null source as well as for another class, so both end in the
  // assign error. RaiseAssignError must not return, because other is dereferenced below.
  const auto* other = dynamic_cast<const TQsInfoAccess*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  if (other == this) return;
  AccessMethod.Assign(&other->AccessMethod);
  AccessLocation.Assign(&other->AccessLocation);
}

void TQsInfoAccessList::SetAccess(int index, std::unique_ptr<TQsInfoAccess> access) {
  // Refusing null here keeps empty slots out of the list; InfoAccessText dereferences the entries
  // without a check.
  if (!access) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(access));
}
