// Object types, attributes, attribute paths and the structured value
// contract (see ObjectType.h).
#include "memdata/ObjectType.h"

#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

// The range test depends on the structured codes lying side by side in TDataType, from dtObject to
// dtTable.
bool IsStructured(TDataType type) { return type >= dtObject && type <= dtTable; }

}  // namespace

// ---- TAttribute ----

TAttribute::~TAttribute() = default;

void TAttribute::SetObjectType(TObjectType* value) { FObjectType = value; }

// ---- TAttributeChain ----

TAttributeChain::TAttributeChain(TAttribute* attribute, TAttributeChain* prev, std::int32_t index)
    : Attribute(attribute), Index(index), Prev(prev) {
  // Only the forward link is set here; a prev that already had a Next would lose it, so links are
  // appended at the end.
  if (prev) prev->Next = this;
}

// Each neighbour is detached in both directions before it is deleted, so its own destructor can't
// come back to this link. With A-B-C, destroying B first deletes A and whatever precedes it, then
// C and whatever follows.
TAttributeChain::~TAttributeChain() {
  if (TAttributeChain* p = Prev) {
    Prev = nullptr;
    p->Next = nullptr;
    delete p;
  }
  if (TAttributeChain* n = Next) {
    Next = nullptr;
    n->Prev = nullptr;
    delete n;
  }
}

TAttributeChain* TAttributeChain::First() {
  TAttributeChain* link = this;
  while (link->Prev) link = link->Prev;
  return link;
}

TAttributeChain* TAttributeChain::Last() {
  TAttributeChain* link = this;
  while (link->Next) link = link->Next;
  return link;
}

// An indexed step prints only its number, not its attribute name. The links A, ELEMENT with index
// 2, and X give "A[2].X".
std::string TAttributeChain::AsString() const {
  std::string text;
  for (const TAttributeChain* link = this; link; link = link->Next) {
    if (link->Index == -1) {
      if (!text.empty()) text += '.';
      text += link->Attribute->GetName();
    } else {
      text += '[' + std::to_string(link->Index) + ']';
    }
  }
  return text;
}

// ---- TObjectType ----

TObjectType::~TObjectType() { ClearAttributes(); }

TAttribute* TObjectType::AddAttribute(std::unique_ptr<TAttribute> attribute) {
  TAttribute* result = attribute.get();
  result->Owner = this;
  // The count is taken before the add, so the first attribute gets number 1.
  result->AttributeNo = static_cast<std::uint16_t>(Attributes.GetCount() + 1);
  Attributes.Add(std::move(attribute));
  return result;
}

// Each pass cuts one step off the front of s and looks it up in the type reached so far. "A[2].X"
// takes three passes: A leaves "[2].X", the index step leaves "X", and X ends the path. Every
// early return frees the links built so far through chain.
std::unique_ptr<TAttributeChain> TObjectType::GetAttributeChain(const std::string& name) const {
  std::string s = UpperCaseStr(name);
  const TObjectType* type = this;
  std::unique_ptr<TAttributeChain> chain;  // owns the whole chain through its last link
  std::size_t dot, bracket;
  do {
    std::size_t skip = 0;
    while (skip < s.size() && static_cast<unsigned char>(s[skip]) < 33) ++skip;
    s.erase(0, skip);
    std::int32_t index = -1;
    // Both positions are taken before the step is cut off, and the tests at the end of the pass
    // use these old values to tell whether more path follows.
    dot = s.find('.');
    bracket = s.find('[');
    std::string attrName;
    if (bracket == 0) {
      std::size_t close = s.find(']');
      if (close == std::string::npos) return nullptr;
      int value;
      if (!TryStrToInt(s.substr(1, close - 1), value)) return nullptr;
      index = value;
      // An index is resolved as an attribute named ELEMENT of the current type, so an array type
      // must have one for "[n]" to match.
      attrName = "ELEMENT";
      s.erase(0, close + 1);
      if (!s.empty() && s[0] == '.') s.erase(0, 1);
    } else if (dot == std::string::npos || (bracket != std::string::npos && dot >= bracket)) {
      if (bracket != std::string::npos) {
        attrName = s.substr(0, bracket);
        s.erase(0, bracket);
      } else {
        attrName = s;
        s.clear();
      }
    } else {
      attrName = s.substr(0, dot);
      s.erase(0, dot + 1);
    }

    // The previous step had no object type, so nothing can be looked up below it.
    if (!type) return nullptr;
    TAttribute* found = nullptr;
    for (int i = 0; i < type->GetAttributeCount() && !found; ++i)
      if (UpperCaseStr(type->GetAttributes(i)->Name) == attrName) found = type->GetAttributes(i);
    if (!found) return nullptr;
    auto* link = new TAttributeChain(found, chain.get(), index);
    // The new link is already joined to the old one, so chain must let go first; a plain reset
    // would delete the old link and, with it, the new one.
    chain.release();
    chain.reset(link);
    if (dot != std::string::npos && !IsStructured(found->DataType)) return nullptr;
    type = found->ObjectType();
  } while (dot != std::string::npos || (bracket != std::string::npos && !s.empty()));
  return chain;
}

// The chain is freed on return, but the attribute belongs to its object type and stays valid as
// long as that type keeps it.
TAttribute* TObjectType::FindAttribute(const std::string& name) const {
  std::unique_ptr<TAttributeChain> chain = GetAttributeChain(name);
  return chain ? chain->Attribute : nullptr;
}

TAttribute* TObjectType::AttributeByName(const std::string& name) const {
  TAttribute* attribute = FindAttribute(name);
  if (!attribute) throw Exception(FormatStr("Attribute %s not found", name.c_str()));
  return attribute;
}

std::unique_ptr<TAttributeChain> TObjectType::AttributeChainByName(const std::string& name) const {
  std::unique_ptr<TAttributeChain> chain = GetAttributeChain(name);
  if (!chain) throw Exception(FormatStr("Attribute %s not found", name.c_str()));
  // Ownership can move from the last link to the first because deleting either one frees the whole
  // chain.
  TAttributeChain* first = chain.release()->First();
  return std::unique_ptr<TAttributeChain>(first);
}

// ---- TDBObject ----

TDBObject::~TDBObject() = default;

void TDBObject::SetObjectType(TObjectType* value) { FObjectType = value; }

bool TDBObject::GetIsNull() { AbstractError(); }

// The length is left untouched, and nativeBuffer is true so that the caller doesn't try to free
// the null buffer.
void TDBObject::GetAttributeValue(const std::string&, void*& valueBuf, std::uint16_t&, bool& isBlank,
                                  bool& nativeBuffer) {
  valueBuf = nullptr;
  isBlank = true;
  nativeBuffer = true;
}

void TDBObject::SetAttributeValue(const std::string&, const void*, std::uint16_t) {}

bool TDBObject::GetAttrIsNull(const std::string&) { return true; }
