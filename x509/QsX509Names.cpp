// Attributes, distinguished names and general names (see QsX509Names.h).
#include "x509/QsX509Names.h"

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

using QsFunctions::Join;

// Because this never returns, GetValueByOId can end with a call to it and needs no return value
// after it. The message carries the key exactly as the caller passed it.
[[noreturn]] void RaiseNotFound(const std::string& oidOrName) {
  throw EQsError::CreateFmt(seDistinguishedNameNotFound, QsConsts::ErrorMessage(seDistinguishedNameNotFound),
                            oidOrName.c_str());
}

// The text of a value kept with its own tag and length (the content of an
// explicitly tagged ANY): the inner element converted by its universal
// type; lower-case hex pairs when it is not one well-formed element.
std::string InnerValueText(const TBytes& tlv) {
  // Only a one-byte universal tag is taken apart here. Values from 0x40 up belong to other tag
  // classes, and low bits 0x1F announce a tag number that continues in further bytes. Anything
  // else goes to the hex fallback at the end.
  if (tlv.size() >= 2 && tlv[0] < 0x40 && (tlv[0] & 0x1F) != 0x1F) {
    std::size_t pos = 1;
    std::size_t len = tlv[pos++];
    bool ok = true;
    if (len & 0x80) {
      const std::size_t n = len & 0x7F;
      // In the long form the low seven bits give the number of length bytes. Zero (indefinite
      // length) and more than four are refused, and the bytes must be present before the loop
      // reads them.
      ok = n >= 1 && n <= 4 && tlv.size() - pos >= n;
      len = 0;
      // Length bytes are big-endian: 82 01 00 has n = 2, so len goes 0, 1, 256 and pos ends on the
      // first content byte.
      for (std::size_t i = 0; ok && i < n; ++i) len = (len << 8) | tlv[pos++];
    }
    // The element must fill the buffer exactly. For 0C 02 41 42, pos is 2 and len is 2, which
    // equals the two bytes left, so 41 42 is converted by tag 0C. For 0C 02 41 only one byte is
    // left, so the whole input becomes "0c0241". pos never exceeds the size, so the unsigned
    // subtraction cannot wrap.
    if (ok && len == tlv.size() - pos) {
      const TBytes content(tlv.begin() + static_cast<std::ptrdiff_t>(pos), tlv.end());
      return TQsASN1Reader::ReadString(content, QsASN1Types::TagToDataType(tlv[0]));
    }
  }
  return TQsASN1Reader::ReadString(tlv, dtOctetString);
}

// The text of an ANY node as read: the inner element for a tagged ANY.
std::string AnyText(TQsLexemInfo* node) {
  // An absent optional node yields an empty text, which ReadLexem of a general name relies on for
  // a missing NameAssigner.
  if (node->GetIsNull()) return std::string();
  return InnerValueText(node->GetContent());
}

}  // namespace

// ---- TQsASN1Attribute ----

TQsASN1Attribute::TQsASN1Attribute(const std::string& oid, const TBytes& value, TQsASN1DataType dataType)
    : OId(oid), DataType(dataType), Value(value) {}

// The text is converted once, here. The attribute then holds only content octets and their type,
// and GetValueText converts them back on request.
std::unique_ptr<TQsASN1Attribute> TQsASN1Attribute::CreateFromText(const std::string& oid, const std::string& text,
                                                                   TQsASN1DataType dataType) {
  return std::make_unique<TQsASN1Attribute>(oid, TQsASN1Writer::WriteString(text, dataType), dataType);
}

// Cloning is a default-constructed object filled by Assign, so a new field has to be added to
// Assign to survive a copy. The other classes in this file clone the same way.
std::unique_ptr<TQsPersistent> TQsASN1Attribute::Clone() const {
  auto copy = std::make_unique<TQsASN1Attribute>();
  copy->Assign(this);
  return copy;
}

void TQsASN1Attribute::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsASN1Attribute*>(source);
  // The cast gives nullptr both for a null source and for an object of another class. The lines
  // below dereference other, so this call must not return.
  if (other == nullptr) RaiseAssignError(source, this);
  if (other == this) return;
  OId.Assign(&other->OId);
  DataType = other->DataType;
  Value = other->Value;
}

// The type OID is left out of the comparison, so callers pair attributes by OID first, as the
// RDN's IsEqual does. The same letters stored under two different string types are unequal.
bool TQsASN1Attribute::IsEqualValue(const TQsASN1Attribute& other) const {
  return DataType == other.DataType && Value == other.Value;
}

TBytes TQsASN1Attribute::Encode() const {
  TQsASN1Compiler c;
  c.Parse(asn1_ATTR_AND_VALUE_DESC);
  c.GetLexem("AttrType")->SetAsOId(OId.GetValue());
  TQsLexemInfo* v = c.GetLexem("AttrValue");
  // The template leaves the value's type open. Setting it from the attribute keeps the string type
  // that was read or chosen, instead of normalising it.
  v->SetDataType(DataType);
  v->SetContent(Value);
  return c.Build();
}

std::string TQsASN1Attribute::GetValueText() const { return TQsASN1Reader::ReadString(Value, DataType); }

void TQsASN1Attributes::SetAttribute(int index, std::unique_ptr<TQsASN1Attribute> attribute) {
  // The check comes before the move, so an existing entry stays in place when the call is refused.
  if (!attribute) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(attribute));
}

// ---- TQsPKCS7Attribute(s) ----

std::unique_ptr<TQsPersistent> TQsPKCS7Attribute::Clone() const {
  auto copy = std::make_unique<TQsPKCS7Attribute>();
  copy->Assign(this);
  return copy;
}

void TQsPKCS7Attribute::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsPKCS7Attribute*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  if (other == this) return;
  OId.Assign(&other->OId);
  Values.Assign(&other->Values);
}

void TQsPKCS7Attribute::ReadLexem(TQsLexemInfo* lexem) {
  Values.Clear();
  // The type must be read before the loop, because each value is created with a copy of this OID.
  // The elements of the value set carry none of their own.
  OId.SetValue(lexem->GetLexem("Type")->GetAsOId());
  TQsLexemInfo* values = lexem->GetLexem("Values");
  for (int i = 0; i < values->GetCount(); ++i) {
    TQsLexemInfo* v = values->GetItem(i)->GetLexem("Value");
    Values.Add(std::make_unique<TQsASN1Attribute>(OId.GetValue(), v->GetContent(), v->GetDataType()));
  }
}

TBytes TQsPKCS7Attribute::Encode() const {
  TQsASN1Compiler c;
  c.Parse(asn1_ATTRIBUTE_DESC);
  // Only the attribute's own OID is written. The OIDs held by the individual values are ignored
  // here, so a value added with a different one is still encoded under this type.
  c.GetLexem("Type")->SetAsOId(OId.GetValue());
  TQsLexemInfo* values = c.GetLexem("Values");
  // The template's set needs its element count before GetItem(i) can be filled. With no values the
  // set is written empty.
  values->SetCount(Values.GetCount());
  for (int i = 0; i < Values.GetCount(); ++i) {
    TQsLexemInfo* v = values->GetItem(i)->GetLexem("Value");
    v->SetDataType(Values.GetAttribute(i)->GetDataType());
    v->SetContent(Values.GetAttribute(i)->GetValue());
  }
  return c.Build();
}

void TQsPKCS7Attribute::AddValue(std::unique_ptr<TQsASN1Attribute> value) {
  if (!value) throw EQsError(seInvalidInputArgs);
  Values.Add(std::move(value));
}

// The bytes are taken as finished content octets, without tag, length or conversion. The OID is
// copied at this moment, so a later SetOId does not reach values already added.
void TQsPKCS7Attribute::AddValueBytes(const TBytes& bytes, TQsASN1DataType dataType) {
  Values.Add(std::make_unique<TQsASN1Attribute>(OId.GetValue(), bytes, dataType));
}

void TQsPKCS7Attribute::AddValueText(const std::string& text, TQsASN1DataType dataType) {
  Values.Add(TQsASN1Attribute::CreateFromText(OId.GetValue(), text, dataType));
}

void TQsPKCS7Attributes::ReadLexem(TQsLexemInfo* lexem) {
  // Clearing comes before the null test, so an absent set leaves an empty list and not the
  // previous contents.
  Clear();
  if (lexem == nullptr) return;
  for (int i = 0; i < lexem->GetCount(); ++i) {
    auto attribute = std::make_unique<TQsPKCS7Attribute>();
    TQsPKCS7Attribute* a = attribute.get();
    // Ownership passes to the list here, and the raw pointer taken above is used to fill the
    // object afterwards.
    Add(std::move(attribute));
    auto* item = static_cast<TQsComplexLexemInfo*>(lexem->GetItem(i));
    // A set element may be a wrapper around the attribute or the attribute's own node. With
    // children present the first one is read, otherwise the element itself.
    a->ReadLexem(item->Children.empty() ? item : item->Children.front().get());
  }
}

TBytes TQsPKCS7Attributes::Encode() const {
  TQsASN1Compiler c;
  // The template comes from a virtual method, so a derived list can change the outer encoding and
  // reuse this loop, provided each element of its template has a first child to hold the
  // attribute.
  c.Parse(GetASN1Description());
  TQsLexemInfo* set = c.GetRoot();
  set->SetCount(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    auto* item = static_cast<TQsComplexLexemInfo*>(set->GetItem(i));
    // Each attribute's Encode already yields a complete element with tag and length, so it is
    // inserted as encoded data and not as content.
    item->Children.front()->SetEncodedData(GetAttribute(i)->Encode());
  }
  return c.Build();
}

void TQsPKCS7Attributes::SetAttribute(int index, std::unique_ptr<TQsPKCS7Attribute> attribute) {
  if (!attribute) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(attribute));
}

// ---- TQsRelativeDistinguishedName ----

std::unique_ptr<TQsPersistent> TQsRelativeDistinguishedName::Clone() const {
  auto copy = std::make_unique<TQsRelativeDistinguishedName>();
  copy->Assign(this);
  return copy;
}

void TQsRelativeDistinguishedName::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsRelativeDistinguishedName*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  if (other == this) return;
  Attributes.Assign(&other->Attributes);
}

void TQsRelativeDistinguishedName::ReadLexem(TQsLexemInfo* lexem) {
  // As with the attribute lists, old contents go first, so a null node means an empty RDN.
  Attributes.Clear();
  if (lexem == nullptr) return;
  for (int i = 0; i < lexem->GetCount(); ++i) {
    TQsLexemInfo* item = lexem->GetItem(i);
    TQsLexemInfo* value = item->GetLexem("AttrValue");
    Attributes.Add(std::make_unique<TQsASN1Attribute>(item->GetLexem("AttrType")->GetAsOId(), value->GetContent(),
                                                      value->GetDataType()));
  }
}

TBytes TQsRelativeDistinguishedName::Encode() const {
  TQsASN1Compiler c;
  c.Parse(asn1_RDN_FORMAT);
  TQsLexemInfo* set = c.GetRoot();
  set->SetCount(GetCount());
  // An attribute encodes to its OID and value without an enclosing SEQUENCE, so the bytes are set
  // as the content of "Attr", whose template node supplies the wrapper. Elements keep their list
  // order.
  for (int i = 0; i < GetCount(); ++i) set->GetItem(i)->GetLexem("Attr")->SetContent(GetAttribute(i)->Encode());
  return c.Build();
}

std::string TQsRelativeDistinguishedName::GetText() const {
  std::vector<std::string> parts;
  for (int i = 0; i < GetCount(); ++i) parts.push_back(GetAttributeName(i) + "=" + GetAttributeValue(i));
  return Join(parts, ", ");
}

void TQsRelativeDistinguishedName::AddAttribute(const std::string& oid, const std::string& text,
                                                TQsASN1DataType dataType) {
  Attributes.Add(TQsASN1Attribute::CreateFromText(oid, text, dataType));
}

int TQsRelativeDistinguishedName::IndexOf(const std::string& oidOrName) const {
  for (int i = 0; i < GetCount(); ++i) {
    const TQsOId& oid = GetAttribute(i)->GetOId();
    if (SameTextAscii(oid.GetValue(), oidOrName) || SameTextAscii(oid.GetName(), oidOrName)) return i;
  }
  return -1;
}

// Only one attribute goes per call. When a type occurs several times, the later ones stay and move
// up one position.
void TQsRelativeDistinguishedName::Remove(const std::string& oidOrName) {
  const int i = IndexOf(oidOrName);
  if (i >= 0) Attributes.Delete(i);
}

std::string TQsRelativeDistinguishedName::GetValueByOId(const std::string& oidOrName) const {
  const int i = IndexOf(oidOrName);
  if (i < 0) RaiseNotFound(oidOrName);
  return GetAttributeValue(i);
}

// Order inside an RDN does not matter: {A=1, B=2} equals {B=2, A=1}. Each attribute here looks up
// its partner by exact OID in the other RDN. The count check is needed because the loop never
// visits extra attributes on the other side.
bool TQsRelativeDistinguishedName::IsEqual(const TQsRelativeDistinguishedName* other) const {
  if (other == nullptr || other->GetCount() != GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i) {
    const TQsASN1Attribute* a = GetAttribute(i);
    const TQsASN1Attribute* partner = nullptr;
    for (int j = 0; j < other->GetCount() && partner == nullptr; ++j)
      if (other->GetAttribute(j)->GetOId().GetValue() == a->GetOId().GetValue()) partner = other->GetAttribute(j);
    if (partner == nullptr || !partner->IsEqualValue(*a)) return false;
  }
  return true;
}

// ---- TQsDistinguishedName ----

std::unique_ptr<TQsPersistent> TQsDistinguishedName::Clone() const {
  auto copy = std::make_unique<TQsDistinguishedName>();
  copy->Assign(this);
  return copy;
}

void TQsDistinguishedName::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsDistinguishedName*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  // Without this test, assigning a name to itself would clear the very list it is about to copy
  // from.
  if (other == this) return;
  RDNs.Clear();
  for (int i = 0; i < other->GetCount(); ++i) {
    auto rdn = std::make_unique<TQsRelativeDistinguishedName>();
    // Each RDN is copied into a new object, so later changes to the list of one name do not show
    // in the other.
    rdn->Assign(other->GetRDN(i));
    RDNs.Add(std::move(rdn));
  }
}

void TQsDistinguishedName::ReadLexem(TQsLexemInfo* lexem) {
  RDNs.Clear();
  if (lexem == nullptr) return;
  for (int i = 0; i < lexem->GetCount(); ++i) {
    auto rdn = std::make_unique<TQsRelativeDistinguishedName>();
    TQsRelativeDistinguishedName* r = rdn.get();
    RDNs.Add(std::move(rdn));
    r->ReadLexem(lexem->GetItem(i)->GetLexem("Attrs"));
  }
}

void TQsDistinguishedName::Decode(const TBytes& data, std::int64_t offset, std::int64_t count) {
  TQsASN1Compiler c;
  bool ok = false;
  try {
    ok = c.ParseBuffer(asn1_DISTINGUISHED_NAMES, data, offset, count);
  } catch (const EQsError&) {
    // A parser error is treated like a plain false result. Other exception types pass through to
    // the caller.
    ok = false;
  }
  if (!ok) return;
  // The tree is read into a temporary and assigned only when complete, so an exception from
  // ReadLexem, which runs outside the try block, also leaves this name as it was.
  TQsDistinguishedName read;
  read.ReadLexem(c.GetLexem("Names"));
  Assign(&read);
}

TBytes TQsDistinguishedName::Encode() const {
  TQsASN1Compiler c;
  c.Parse(asn1_DISTINGUISHED_NAME_FORMAT);
  TQsLexemInfo* seq = c.GetRoot();
  seq->SetCount(GetCount());
  // The RDN's Encode returns the whole SET, so it goes in as encoded data, unlike the bare
  // attribute content one level down.
  for (int i = 0; i < GetCount(); ++i) seq->GetItem(i)->GetLexem("Attrs")->SetEncodedData(GetRDN(i)->Encode());
  return c.Build();
}

// The two separators show the structure: an RDN with A=1 and B=2 followed by one with C=3 prints
// as "A=1, B=2; C=3".
std::string TQsDistinguishedName::GetText() const {
  std::vector<std::string> parts;
  for (int i = 0; i < GetCount(); ++i) parts.push_back(GetRDN(i)->GetText());
  return Join(parts, "; ");
}

// Every call starts a new RDN, even for a type already present. An RDN with several attributes has
// to be built separately and passed to AddRDN.
void TQsDistinguishedName::AddAttribute(const std::string& oid, const std::string& text, TQsASN1DataType dataType) {
  auto rdn = std::make_unique<TQsRelativeDistinguishedName>();
  rdn->AddAttribute(oid, text, dataType);
  RDNs.Add(std::move(rdn));
}

int TQsDistinguishedName::GetAttributeCount() const {
  int n = 0;
  for (int i = 0; i < GetCount(); ++i) n += GetRDN(i)->GetCount();
  return n;
}

// The result is a flat position, the one GetAttributeName and GetAttributeValue accept, not an RDN
// index. With RDNs of 2, 1 and 3 attributes, a match at position 1 of the third gives 2 + 1 + 1 =
// 4.
int TQsDistinguishedName::IndexOf(const std::string& oidOrName) const {
  int before = 0;
  for (int i = 0; i < GetCount(); ++i) {
    const int k = GetRDN(i)->IndexOf(oidOrName);
    if (k >= 0) return before + k;
    before += GetRDN(i)->GetCount();
  }
  return -1;
}

// This reverses the flat count of IndexOf. With RDNs of 2, 1 and 3 attributes, index 4 leaves rest
// at 2, then 1, and selects attribute 1 of the third RDN. Empty RDNs are stepped over, and a
// negative index skips the loop and raises.
const TQsASN1Attribute* TQsDistinguishedName::AttributeAt(int index) const {
  int rest = index;
  for (int i = 0; i < GetCount() && rest >= 0; ++i) {
    if (rest < GetRDN(i)->GetCount()) return GetRDN(i)->GetAttribute(rest);
    rest -= GetRDN(i)->GetCount();
  }
  // The number in the message is the distance past the end, not the index: with 6 attributes,
  // index 7 reports 1.
  throw EListError("List index out of bounds (" + std::to_string(index - GetAttributeCount()) + ")");
}

std::string TQsDistinguishedName::GetAttributeName(int index) const { return AttributeAt(index)->GetOId().GetName(); }

std::string TQsDistinguishedName::GetAttributeValue(int index) const { return AttributeAt(index)->GetValueText(); }

// RDNs are searched in order and the first match wins, so later attributes of the same type are
// reachable only by position.
std::string TQsDistinguishedName::GetValueByOId(const std::string& oidOrName) const {
  for (int i = 0; i < GetCount(); ++i) {
    const int k = GetRDN(i)->IndexOf(oidOrName);
    if (k >= 0) return GetRDN(i)->GetAttributeValue(k);
  }
  RaiseNotFound(oidOrName);
}

// RDNs are compared position by position, so their order counts, while the order of attributes
// within one RDN does not.
bool TQsDistinguishedName::IsEqual(const TQsDistinguishedName* other) const {
  if (other == nullptr || other->GetCount() != GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (!GetRDN(i)->IsEqual(other->GetRDN(i))) return false;
  return true;
}

void TQsDistinguishedNameList::SetName(int index, std::unique_ptr<TQsDistinguishedName> name) {
  if (!name) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(name));
}

// ---- TQsGeneralName(s) ----

std::unique_ptr<TQsPersistent> TQsGeneralName::Clone() const {
  auto copy = std::make_unique<TQsGeneralName>();
  copy->Assign(this);
  return copy;
}

void TQsGeneralName::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsGeneralName*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  if (other == this) return;
  Kind = other->Kind;
  Value = other->Value;
  DirectoryName.Assign(&other->DirectoryName);
}

void TQsGeneralName::ReadLexem(TQsLexemInfo* lexem) {
  // The name of the template node becomes Kind, and the comparisons in GetText, IsEqual and
  // FindByKind depend on those names. Renaming an alternative in the template changes their
  // behaviour.
  Kind = lexem->Name;
  if (SameTextAscii(Kind, "OtherName")) {
    Value = lexem->GetLexem("TypeId")->GetAsString() + "=" + AnyText(lexem->GetLexem("Value"));
  } else if (SameTextAscii(Kind, "DirectoryName")) {
    DirectoryName.ReadLexem(lexem);
    // The directory name must be read first, since Value is its text taken at this moment. A later
    // SetDirectoryName does not refresh Value.
    Value = DirectoryName.GetText();
  } else if (SameTextAscii(Kind, "EdiPartyName")) {
    // The "=" is written even when the assigner is absent, so a party name P alone gives "=P".
    Value = AnyText(lexem->GetLexem("NameAssigner")) + "=" + AnyText(lexem->GetLexem("PartyName"));
  } else {
    Value = lexem->GetAsString();
  }
}

// A name without a kind prints its bare value. The kinds tested below use a colon, and the rest
// print as kind=value, so Kind "K" with Value "v" gives "K=v".
std::string TQsGeneralName::GetText() const {
  if (Kind.empty()) return Value;
  if (SameTextAscii(Kind, "DirectoryName")) return "Directory Address: " + Value;
  if (SameTextAscii(Kind, "OtherName") || SameTextAscii(Kind, "EdiPartyName") || SameTextAscii(Kind, "Relative Name"))
    return Kind + ": " + Value;
  return Kind + "=" + Value;
}

bool TQsGeneralName::IsEqual(const TQsGeneralName* other) const {
  if (other == nullptr) return false;
  // Two directory names are compared by structure, using exact values. Other pairs are compared by
  // Value alone, with ASCII case folded.
  if (SameTextAscii(Kind, "DirectoryName") && SameTextAscii(other->Kind, "DirectoryName"))
    return DirectoryName.IsEqual(&other->DirectoryName);
  return SameTextAscii(Value, other->Value);
}

bool TQsGeneralName::SameDirectoryName(const TQsDistinguishedName* name) const {
  return name != nullptr && DirectoryName.IsEqual(name);
}

void TQsGeneralNames::SetName(int index, std::unique_ptr<TQsGeneralName> name) {
  if (!name) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(name));
}

void TQsGeneralNames::ReadLexem(TQsLexemInfo* lexem) {
  // Unlike the other ReadLexem methods, this one does not clear first, so successive calls
  // accumulate names. A caller that wants only the new list has to clear it beforehand.
  if (lexem == nullptr || lexem->GetIsNull()) return;
  for (int i = 0; i < lexem->GetCount(); ++i) {
    auto name = std::make_unique<TQsGeneralName>();
    TQsGeneralName* n = name.get();
    Add(std::move(name));
    n->ReadLexem(lexem->GetItem(i)->GetLexem("Name"));
  }
}

// The first name of that kind is returned, or nullptr when there is none. The list keeps
// ownership, so the pointer must not be deleted or used after the entry is removed.
TQsGeneralName* TQsGeneralNames::FindByKind(const std::string& kind) const {
  for (int i = 0; i < GetCount(); ++i)
    if (SameTextAscii(GetName(i)->Kind, kind)) return GetName(i);
  return nullptr;
}

// Names are matched by position, so the same names in another order make the lists unequal.
bool TQsGeneralNames::IsEqual(const TQsGeneralNames* other) const {
  if (other == nullptr || other->GetCount() != GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (!GetName(i)->IsEqual(other->GetName(i))) return false;
  return true;
}

bool TQsGeneralNames::ContainsDirectoryName(const TQsDistinguishedName* name) const {
  // A null name is never contained, even in an empty list.
  if (name == nullptr) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (GetName(i)->SameDirectoryName(name)) return true;
  return false;
}

std::string TQsGeneralNames::GetText() const {
  std::vector<std::string> parts;
  for (int i = 0; i < GetCount(); ++i) parts.push_back(GetName(i)->GetText());
  return Join(parts, "; ");
}
