// The extension framework: the extension base class, the list with its
// class table, the flag tables and the shared helpers (see
// QsCertificateExts.h).
#include "x509/QsCertificateExts.h"

#include <algorithm>
#include <set>

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "rtl/HexText.h"
#include "x509/QsCertificateExtsInternal.h"

// ---------------------------------------------------------------------------
// Helpers

namespace QsCertificateExtsInternal {

// Gives the helpers and the list parser one shared error, so a value with a broken structure and a
// repeated extension are reported alike as seWrongExtensionData.
void WrongData() { throw EQsError(seWrongExtensionData); }

// Parses value against the template and raises unless a root was found. A definite-length root
// must start at offset 0 and span the whole buffer: 03 02 05 A0 passes because header 2 plus size
// 2 equals 4, while the same bytes with one more octet behind them are refused.
void ParseValue(TQsASN1Compiler& compiler, TQsASN1Description description, const TBytes& value) {
  if (!compiler.ParseBytes(description, value)) WrongData();
  // The value is exactly one element: nothing may follow it.
  const TQsLexemInfo* root = compiler.GetRoot();
  if (root == nullptr || root->Offset != 0 ||
      (!root->Indefinite && root->HeaderSize + root->Size != static_cast<std::int64_t>(value.size())))
    WrongData();
}

TBytes Tlv(std::uint8_t tag, const TBytes& content) { return TQsASN1Writer::WriteElement(tag, content); }

// Grows out once and copies part behind the old end. part must be a different vector from out,
// because the resize would change part as well.
void Append(TBytes& out, const TBytes& part) {
  const std::size_t old = out.size();
  out.resize(old + part.size());
  std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(old));
}

// Takes one element apart without the compiler. False means a wrong tag, an unusable length or a
// size mismatch, and content is then left untouched.
bool SplitElement(const TBytes& der, std::uint8_t tag, TBytes& content) {
  if (der.size() < 2 || der[0] != tag) return false;
  std::size_t pos = 1;
  std::size_t len = der[pos++];
  // Long form: the low seven bits count the length octets that follow. For 30 82 01 00, n is 2 and
  // len becomes 256, so der must hold 260 octets. A count of 0 (the indefinite form) or more than
  // 4 is refused, and the check against the remaining size keeps the loop inside der.
  if (len & 0x80) {
    const std::size_t n = len & 0x7F;
    if (n < 1 || n > 4 || der.size() - pos < n) return false;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | der[pos++];
  }
  // Equality refuses both truncated content and octets after the element.
  if (len != der.size() - pos) return false;
  content.assign(der.begin() + static_cast<std::ptrdiff_t>(pos), der.end());
  return true;
}

// Falls back to the dotted text when the table has no name, so the caller still gets something to
// display.
std::string OIdName(const std::string& oid) {
  std::string name = QsOIdNames::OIdToName(oid);
  return name.empty() ? oid : name;
}

// Each pair of digits makes one octet, so "4A0F" gives two and "4A0" is refused for its odd
// length. A count of decoded pairs below the expected one also raises; empty text yields an empty
// result.
TBytes HexToBytesStrict(const std::string& text) {
  if (text.size() % 2 != 0) throw EQsError(seInvalidInputArgs);
  TBytes out(text.size() / 2);
  if (HexText::DecodePairs(text.data(), out.size(), out.data()) != out.size()) throw EQsError(seInvalidInputArgs);
  return out;
}

}  // namespace QsCertificateExtsInternal

using namespace QsCertificateExtsInternal;

// ---------------------------------------------------------------------------
// Flag tables

namespace {

const char* const KeyUsageTexts[QsKeyUsageFlagCount] = {
    "Digital Signature", "Non-Repudiation", "Key Encipherment", "Data Encipherment", "Key Agreement",
    "Certificate Signing", "CRL Signing", "Encipher Only", "Decipher Only"};

// Code is the number used for a single reason, FlagBit its position in a set of reasons; the two
// differ in places, and -1 marks a reason that has no bit.
struct TReasonRow {
  const char* Text;
  int Code;
  int FlagBit;
};
// Rows are indexed by the TQsCRLReason value, so their order must follow the enum. Privilege
// Withdrawn, for example, has code 9 but flag bit 7.
const TReasonRow ReasonRows[QsCRLReasonCount] = {
    {"Key Compromise", 1, 1},      {"CA Compromise", 2, 2},          {"Affiliation Changed", 3, 3},
    {"Superseded", 4, 4},          {"Cessation Of Operation", 5, 5}, {"Certificate Hold", 6, 6},
    {"Privilege Withdrawn", 9, 7}, {"AA Compromise", 10, 8},         {"Remove From CRL", 8, -1},
    {"Unspecified", 0, -1}};

}  // namespace

namespace QsCertificateExts {

const char* KeyUsageText(TQsKeyUsageFlag flag) {
  const int i = static_cast<int>(flag);
  return i < QsKeyUsageFlagCount ? KeyUsageTexts[i] : "";
}

const char* CRLReasonText(TQsCRLReason reason) {
  const int i = static_cast<int>(reason);
  return i < QsCRLReasonCount ? ReasonRows[i].Text : "";
}

int ReasonCode(TQsCRLReason reason) {
  const int i = static_cast<int>(reason);
  return i < QsCRLReasonCount ? ReasonRows[i].Code : 0;
}

// The reverse of ReasonCode: code 9 is found in row 6, and that index is cast to the enum. Codes
// without a row give crUnspecified instead of an error, so the caller cannot tell them from a real
// code 0.
TQsCRLReason ReasonFromCode(std::int64_t code) {
  if (code == 0 || code == 7) return crUnspecified;
  for (int i = 0; i < QsCRLReasonCount; ++i)
    if (ReasonRows[i].Code == code) return static_cast<TQsCRLReason>(i);
  return crUnspecified;
}

int ReasonFlagBit(TQsCRLReason reason) {
  const int i = static_cast<int>(reason);
  return i < QsCRLReasonCount ? ReasonRows[i].FlagBit : -1;
}

}  // namespace QsCertificateExts

// ---------------------------------------------------------------------------
// Class table

namespace {

using TFactory = std::unique_ptr<TQsCertificateExtension> (*)();

// Gives every extension class a creator with the same signature, so that plain function pointers
// can stand in the table.
template <class T>
std::unique_ptr<TQsCertificateExtension> Make() {
  return std::make_unique<T>();
}

struct TClassRow {
  const char* OId;
  TFactory Factory;
};

const TClassRow ClassTable[] = {
    {"2.5.29.10", &Make<TQsCertBasicConstraintsExtension>},
    {"2.5.29.19", &Make<TQsCertBasicConstraintsExtension>},
    {"2.5.29.15", &Make<TQsCertKeyUsageExtension>},
    {"2.5.29.37", &Make<TQsCertExtendedKeyUsageExtension>},
    {"2.5.29.14", &Make<TQsCertSubjectKeyIdExtension>},
    {"2.5.29.35", &Make<TQsCertAuthorityKeyIdExtension>},
    {"2.5.29.1", &Make<TQsCertAuthorityKeyIdExtension>},
    {"2.5.29.17", &Make<TQsCertSubjectAlternativeNameExtension>},
    {"2.5.29.18", &Make<TQsCertIssuerAlternativeNameExtension>},
    {"2.5.29.9", &Make<TQsCertSubjectDirectoryAttributesExtension>},
    {"2.5.29.32", &Make<TQsCertPoliciesExtension>},
    {"2.5.29.33", &Make<TQsCertPolicyMappingsExtension>},
    {"2.5.29.31", &Make<TQsCertCRLDistributionPointsExtension>},
    {"2.5.29.46", &Make<TQsCertFreshestCRLExtension>},
    {"1.3.6.1.5.5.7.1.1", &Make<TQsCertAuthorityInfoAccessExtension>},
    {"1.3.6.1.5.5.7.1.11", &Make<TQsCertSubjectInfoAccessExtension>},
    {"2.5.29.20", &Make<TQsCRLNumberExtension>},
    {"2.5.29.27", &Make<TQsCRLDeltaIndicatorExtension>},
    {"2.5.29.28", &Make<TQsCRLIssuingDistributionPointExtension>},
    {"2.5.29.21", &Make<TQsCRLReasonCodeExtension>},
    {"2.5.29.24", &Make<TQsCRLInvalidityDateExtension>},
    {"2.5.29.29", &Make<TQsCRLCertificateIssuerExtension>},
    {"1.3.6.1.4.1.11129.2.4.2", &Make<TQsCertSignedCertificateTimestampListExtension>},
};

}  // namespace

// ---------------------------------------------------------------------------
// TQsCertificateExtension

std::unique_ptr<TQsCertificateExtension> TQsCertificateExtension::Create(const std::string& oid, bool critical,
                                                                         const TBytes& value) {
  std::unique_ptr<TQsCertificateExtension> ext;
  for (const TClassRow& row : ClassTable)
    if (oid == row.OId) ext = row.Factory();
  if (!ext) ext = std::make_unique<TQsCertificateExtension>();
  // Init runs on the finished object, so its DecodeValue call reaches the override of the class
  // chosen above. If it throws, ext frees the object.
  ext->Init(oid, critical, value);
  return ext;
}

void TQsCertificateExtension::Init(const std::string& oid, bool critical, const TBytes& value) {
  TQsASN1Writer::WriteOId(oid);  // refuses text that is not a dotted OID
  OId.SetValue(oid);
  Critical = critical;
  Value = value;
  DecodeValue(Value);
}

std::unique_ptr<TQsCertificateExtension> TQsCertificateExtension::CreateEmpty() const {
  return std::make_unique<TQsCertificateExtension>();
}

// CreateEmpty supplies the object and Init decodes the value again, so decoded fields are rebuilt
// from the raw octets, not copied.
std::unique_ptr<TQsPersistent> TQsCertificateExtension::Clone() const {
  std::unique_ptr<TQsCertificateExtension> copy = CreateEmpty();
  copy->Init(OId.GetValue(), Critical, Value);
  return copy;
}

void TQsCertificateExtension::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsCertificateExtension*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  if (other == this) return;
  const TBytes value = other->Value;
  OId.Assign(&other->OId);
  Critical = other->Critical;
  Value = value;
  DecodeValue(Value);
}

// The base class accepts any octets, so an unrecognised extension loads without error and keeps
// its raw Value.
void TQsCertificateExtension::DecodeValue(const TBytes&) {}

std::string TQsCertificateExtension::GetStringValue() const { return QsFunctions::BytesToHex(Value); }

TBytes TQsCertificateExtension::Encode() const {
  TBytes body = Tlv(0x06, TQsASN1Writer::WriteOId(OId.GetValue()));
  if (Critical) Append(body, Tlv(0x01, TBytes{0xFF}));
  Append(body, Tlv(0x04, Value));
  return Tlv(0x30, body);
}

// ---------------------------------------------------------------------------
// TQsExtensions

void TQsExtensions::ParseExtensions(TQsLexemInfo* lexem) {
  Clear();
  if (!Present(lexem)) return;
  std::set<std::string> seen;
  for (int i = 0; i < lexem->GetCount(); ++i) {
    TQsLexemInfo* item = lexem->GetItem(i);
    const std::string oid = item->GetLexem("ExtnID")->GetAsOId();
    TQsLexemInfo* critical = item->GetLexem("Critical");
    const bool isCritical = Present(critical) && critical->GetAsBoolean();
    const TBytes value = item->GetLexem("ExtnValue")->GetAsBytes();
    // An OID may occur once per list; a repeat raises before its object is created. Extensions
    // added earlier stay in the list when this or Create throws.
    if (!seen.insert(oid).second) WrongData();
    Add(TQsCertificateExtension::Create(oid, isCritical, value));
  }
}

void TQsExtensions::LoadFromDER(const TBytes& data) {
  TQsASN1Compiler c;
  if (!c.ParseBytes(asn1_EXTENSIONS_DESC, data)) throw EQsError(seWrongDataFormat);
  ParseExtensions(c.GetRoot());
}

// Writes the extensions in list order inside one SEQUENCE; an empty list gives 30 00.
TBytes TQsExtensions::SaveToDER() const {
  TBytes body;
  for (int i = 0; i < GetCount(); ++i) Append(body, GetExtension(i)->Encode());
  return Tlv(0x30, body);
}

TQsCertificateExtension* TQsExtensions::FindExtensionByClass(const std::type_info& cls) const {
  for (int i = 0; i < GetCount(); ++i) {
    TQsCertificateExtension* e = GetExtension(i);
    // The match is on the exact dynamic type: an object of a class derived from cls is not found.
    if (typeid(*e) == cls) return e;
  }
  return nullptr;
}

TQsCertificateExtension* TQsExtensions::FindExtensionByOId(const std::string& oid) const {
  for (int i = 0; i < GetCount(); ++i)
    if (GetExtension(i)->GetOId().GetValue() == oid) return GetExtension(i);
  return nullptr;
}

TQsCertificateExtension* TQsExtensions::FindUnknownCritical() const {
  for (int i = 0; i < GetCount(); ++i) {
    TQsCertificateExtension* e = GetExtension(i);
    // Create uses the plain base class only for OIDs without a table row, so this exact type marks
    // an extension nothing here interprets. nullptr means every critical extension has a class of
    // its own.
    if (e->GetCritical() && typeid(*e) == typeid(TQsCertificateExtension)) return e;
  }
  return nullptr;
}

void TQsExtensions::SetExtension(int index, std::unique_ptr<TQsCertificateExtension> extension) {
  // Checked before the list is touched, so a refused call leaves the old item in place.
  if (!extension) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(extension));
}
