// The ASN.1 node classes, the template compiler and its cache, and the
// typed value getters and setters (see QsASN1.h). Decoding and encoding
// live in QsASN1Codec.cpp.
#include "keys/asn1/QsASN1.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/QsCLRClasses.h"
#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "rtl/FormatSettings.h"
#include "rtl/HexText.h"

namespace {

std::unique_ptr<TQsLexemInfo> NewLexem(TQsLexemClass cls) {
  switch (cls) {
    case lcOid: return std::make_unique<TQsOidLexemInfo>();
    case lcComplex: return std::make_unique<TQsComplexLexemInfo>();
    case lcArray: return std::make_unique<TQsArrayLexemInfo>();
    case lcRoot: return std::make_unique<TQsRootLexemInfo>();
    default: return std::make_unique<TQsLexemInfo>();
  }
}

// Hex text to octets as they are: an odd first digit forms an octet of its
// own; conversion stops at the first non-hex character.
TBytes HexRun(const std::string& text) {
  std::size_t n = 0;
  while (n < text.size() && HexText::Value(text[n]) >= 0) ++n;
  TBytes out;
  std::size_t i = 0;
  if (n % 2 == 1) {
    out.push_back(static_cast<Byte>(HexText::Value(text[0])));
    i = 1;
  }
  for (; i + 1 < n; i += 2) out.push_back(static_cast<Byte>(HexText::Value(text[i]) * 16 + HexText::Value(text[i + 1])));
  return out;
}

// Pairs of hex digits (any other character counts as 0), optionally
// separated by one blank or colon; a last unpaired digit is dropped.
TBytes HexPairs(const std::string& text) {
  TBytes out;
  std::size_t i = 0;
  while (i + 1 < text.size()) {
    const int hi = HexText::Value(text[i]), lo = HexText::Value(text[i + 1]);
    out.push_back(static_cast<Byte>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo)));
    i += 2;
    if (i < text.size() && (text[i] == ' ' || text[i] == ':')) ++i;
  }
  return out;
}

TBytes ToBytes(const std::string& s) { return TBytes(s.begin(), s.end()); }
std::string ToText(const TBytes& b) { return std::string(b.begin(), b.end()); }

// UTF-8 text to code points and back, for UniversalString (UCS-4 big
// endian); malformed sequences become U+FFFD.
std::u32string Utf8ToCodePoints(const std::string& s) {
  const WideString w = Encoding::UTF8()->GetWideString(ToBytes(s));
  std::u32string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t c = w[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    out += c;
  }
  return out;
}

std::string CodePointsToUtf8(const std::u32string& cps) {
  WideString w;
  for (char32_t c : cps) {
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      w += static_cast<char16_t>(0xD800 + (c >> 10));
      w += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      w += static_cast<char16_t>(c);
    }
  }
  return ToText(Encoding::UTF8()->GetBytesWide(w));
}

}  // namespace

// ---- TQsLexemInfo ----

TQsLexemInfo* TQsLexemInfo::GetItem(int) const { throw EQsError(seInvalidInputArgs); }

void TQsLexemInfo::SetCount(int) { throw EQsError(seCannotConvert); }

void TQsLexemInfo::CopyTo(TQsLexemInfo& target) const {
  target.Offset = Offset;
  target.HeaderSize = HeaderSize;
  target.Size = Size;
  target.DataType = DataType;
  target.Name = Name;
  target.Tag = Tag;
  target.Status = static_cast<TQsLexemStatus>(Status & ~lsIsConstructed);
  target.ChoiceTypes = ChoiceTypes;
}

std::unique_ptr<TQsLexemInfo> TQsLexemInfo::Clone(TQsLexemClass cls) const {
  std::unique_ptr<TQsLexemInfo> node = NewLexem(cls == lcOwn ? GetClass() : cls);
  CopyTo(*node);
  node->Parent = const_cast<TQsLexemInfo*>(this);
  return node;
}

TQsLexemInfo* TQsLexemInfo::InternalGetLexem(const std::string& name) {
  throw EQsError::CreateFmt(seLexemNotFound, QsConsts::ErrorMessage(seLexemNotFound), name.c_str());
}

void TQsLexemInfo::SelectChoice(const std::string&) { throw EQsError(seInvalidInputArgs); }

TQsLexemInfo* TQsLexemInfo::GetLexem(const std::string& name) {
  TQsLexemInfo* found = InternalGetLexem(name);
  return found->DataType == dtChoice ? found->GetChosenLexem() : found;
}

void TQsLexemInfo::SetDataType(TQsASN1DataType dataType) {
  if (DataType != dtAny) throw EQsError(seDataTypeIsSet);
  DataType = dataType;
}

void TQsLexemInfo::ClearNullFlags() {
  for (TQsLexemInfo* p = Parent; p != nullptr; p = p->Parent) p->Status &= static_cast<TQsLexemStatus>(~lsIsNull);
}

TQsRootLexemInfo* TQsLexemInfo::FindRoot() const {
  const TQsLexemInfo* p = this;
  while (p->Parent != nullptr) p = p->Parent;
  return p->GetClass() == lcRoot ? static_cast<TQsRootLexemInfo*>(const_cast<TQsLexemInfo*>(p)) : nullptr;
}

void TQsLexemInfo::SetValueInternal(TBytes value) {
  Value = std::move(value);
  Status &= static_cast<TQsLexemStatus>(~(lsIsNull | lsIsEncodedData | lsIsConstructed));
  ClearNullFlags();
}

void TQsLexemInfo::RequireType(bool ok) const {
  if (!ok) throw EQsError(seCannotConvert);
}

TBytes TQsLexemInfo::GetContent() const {
  TQsRootLexemInfo* root = FindRoot();
  if (root == nullptr) throw EQsError(seInvalidInputArgs);
  if (!Value.empty() || root->Stream == nullptr || (Status & lsIsConstructed) != 0) return Value;
  if ((Status & lsIsNull) != 0 || Size <= 0) return TBytes();
  TStream* s = root->Stream;
  const std::int64_t start = Offset + HeaderSize;
  if (start < 0 || Size > s->GetSize() - start) throw EQsError(seWrongDataFormat);
  TBytes out(static_cast<std::size_t>(Size));
  s->SetPosition(start);
  s->ReadBuffer(out.data(), Size);
  return out;
}

TBytes TQsLexemInfo::GetAsBytes() const {
  TBytes c = GetContent();
  if (DataType == dtBit && !c.empty()) c.erase(c.begin());
  return c;
}

void TQsLexemInfo::SetAsBytes(const TBytes& value) {
  if (DataType == dtBit) {
    TBytes v;
    v.reserve(value.size() + 1);
    v.push_back(0);
    v.insert(v.end(), value.begin(), value.end());
    SetValueInternal(std::move(v));
  } else {
    SetValueInternal(value);
  }
}

std::string TQsLexemInfo::GetAsString() const { return TQsASN1Reader::ReadString(GetContent(), DataType); }

void TQsLexemInfo::SetAsString(const std::string& value) { SetValueInternal(TQsASN1Writer::WriteString(value, DataType)); }

WideString TQsLexemInfo::GetAsWideString() const { return TQsASN1Reader::ReadWideString(GetContent(), DataType); }

void TQsLexemInfo::SetAsWideString(const WideString& value) {
  SetValueInternal(TQsASN1Writer::WriteWideString(value, DataType));
}

bool TQsLexemInfo::GetAsBoolean() const {
  RequireType(DataType == dtBoolean);
  return TQsASN1Reader::ReadBoolean(GetContent());
}

void TQsLexemInfo::SetAsBoolean(bool value) {
  RequireType(DataType == dtBoolean);
  SetValueInternal(TQsASN1Writer::WriteBoolean(value));
}

std::int64_t TQsLexemInfo::GetAsInteger() const {
  RequireType(DataType == dtInteger || DataType == dtEnumerated);
  return TQsASN1Reader::ReadInteger(GetContent());
}

void TQsLexemInfo::SetAsInteger(std::int64_t value) {
  RequireType(DataType == dtInteger || DataType == dtEnumerated);
  SetValueInternal(TQsASN1Writer::WriteInteger(value));
}

TBytes TQsLexemInfo::GetAsBigInteger() const {
  RequireType(DataType == dtInteger);
  return TQsASN1Reader::ReadBigInteger(GetContent());
}

void TQsLexemInfo::SetAsBigInteger(const TBytes& magnitude) {
  RequireType(DataType == dtInteger);
  SetValueInternal(TQsASN1Writer::WriteBigInteger(magnitude));
}

std::string TQsLexemInfo::GetAsOId() const {
  RequireType(DataType == dtObjectIdentifier);
  return TQsASN1Reader::ReadOId(GetContent());
}

void TQsLexemInfo::SetAsOId(const std::string& oid) {
  RequireType(DataType == dtObjectIdentifier);
  SetValueInternal(TQsASN1Writer::WriteOId(oid));
}

TDateTime TQsLexemInfo::GetAsDateTime() const { return TQsASN1Reader::ReadDateTime(GetContent(), DataType); }

void TQsLexemInfo::SetAsDateTime(TDateTime value) {
  RequireType(DataType == dtUTCTime || DataType == dtGeneralizedTime);
  SetValueInternal(TQsASN1Writer::WriteDateTime(value, DataType));
}

TBytes TQsLexemInfo::GetEncodedData() const {
  TQsRootLexemInfo* root = FindRoot();
  if (root == nullptr) throw EQsError(seInvalidInputArgs);
  if ((Status & lsIsEncodedData) != 0 && !Value.empty()) return Value;
  if (root->Stream == nullptr || (Status & lsIsNull) != 0) return TBytes();
  TStream* s = root->Stream;
  const std::int64_t total = HeaderSize + Size;
  if (Offset < 0 || total < 0 || total > s->GetSize() - Offset) throw EQsError(seWrongDataFormat);
  TBytes out(static_cast<std::size_t>(total));
  s->SetPosition(Offset);
  if (total > 0) s->ReadBuffer(out.data(), total);
  return out;
}

void TQsLexemInfo::SetEncodedData(const TBytes& data) {
  Value = data;
  Status = static_cast<TQsLexemStatus>((Status | lsIsEncodedData) & ~(lsIsNull | lsIsConstructed));
  ClearNullFlags();
}

void TQsLexemInfo::GetDataInfo(TStream*& stream, std::int64_t& position, std::int64_t& length) const {
  TQsRootLexemInfo* root = FindRoot();
  if (root == nullptr) throw EQsError(seInvalidInputArgs);
  if (root->Stream == nullptr && (Status & lsIsNull) == 0) throw EQsError(seInternalError);
  if ((Status & lsIsConstructed) != 0) throw EQsError(seCannotConvert);
  stream = root->Stream;
  position = Offset + HeaderSize;
  length = Size;
}

void TQsLexemInfo::SetDataSize(std::int64_t length) {
  if (length < 0) throw EQsError(seInvalidInputArgs);
  Size = length;
  if (length >= 1) Status |= lsIsPreDefined;
  else Status &= static_cast<TQsLexemStatus>(~lsIsPreDefined);
  Status &= static_cast<TQsLexemStatus>(~lsIsNull);
  ClearNullFlags();
}

// ---- TQsOidLexemInfo ----

void TQsOidLexemInfo::CopyTo(TQsLexemInfo& target) const {
  TQsLexemInfo::CopyTo(target);
  if (target.GetClass() == lcOid) static_cast<TQsOidLexemInfo&>(target).PredefinedOId = PredefinedOId;
}

// ---- TQsComplexLexemInfo ----

void TQsComplexLexemInfo::CopyTo(TQsLexemInfo& target) const {
  TQsLexemInfo::CopyTo(target);
  if (target.GetClass() >= lcComplex) static_cast<TQsComplexLexemInfo&>(target).ChosenIndex = ChosenIndex;
}

std::unique_ptr<TQsLexemInfo> TQsComplexLexemInfo::Clone(TQsLexemClass cls) const {
  std::unique_ptr<TQsLexemInfo> node = TQsLexemInfo::Clone(cls);
  if (node->GetClass() >= lcComplex) {
    auto* complex = static_cast<TQsComplexLexemInfo*>(node.get());
    complex->Children.reserve(Children.size());
    for (const auto& child : Children) {
      std::unique_ptr<TQsLexemInfo> c = child->Clone();
      c->Parent = complex;
      complex->Children.push_back(std::move(c));
    }
  }
  return node;
}

TQsLexemInfo* TQsComplexLexemInfo::Search(const std::string& name) {
  if (GetClass() == lcArray) {
    auto* self = static_cast<TQsArrayLexemInfo*>(this);
    if (self->Items) {
      for (const auto& item : *self->Items) {
        if (item->GetClass() < lcComplex) continue;
        if (TQsLexemInfo* hit = static_cast<TQsComplexLexemInfo*>(item.get())->Search(name)) return hit;
      }
      return nullptr;
    }
  }
  for (const auto& child : Children)
    if (SameTextAscii(child->Name, name)) return child.get();
  for (const auto& child : Children) {
    if (child->GetClass() < lcComplex) continue;
    auto* complex = static_cast<TQsComplexLexemInfo*>(child.get());
    if (complex->DataType == dtChoice && complex->ChosenIndex >= 0 &&
        complex->ChosenIndex < static_cast<int>(complex->Children.size())) {
      TQsLexemInfo* alt = complex->Children[complex->ChosenIndex].get();
      if (SameTextAscii(alt->Name, name)) return alt;
      if (alt->GetClass() >= lcComplex)
        if (TQsLexemInfo* hit = static_cast<TQsComplexLexemInfo*>(alt)->Search(name)) return hit;
    } else if (!complex->Children.empty() ||
               (complex->GetClass() == lcArray && static_cast<TQsArrayLexemInfo*>(complex)->Items)) {
      if (TQsLexemInfo* hit = complex->Search(name)) return hit;
    }
  }
  return nullptr;
}

TQsLexemInfo* TQsComplexLexemInfo::InternalGetLexem(const std::string& name) {
  if (TQsLexemInfo* hit = Search(name)) return hit;
  return TQsLexemInfo::InternalGetLexem(name);
}

TQsLexemInfo* TQsComplexLexemInfo::GetChosenLexem() {
  if (DataType == dtChoice && ChosenIndex >= 0 && ChosenIndex < static_cast<int>(Children.size()))
    return Children[ChosenIndex].get();
  return this;
}

void TQsComplexLexemInfo::SelectChoice(const std::string& name) {
  if (DataType != dtChoice) throw EQsError(seInvalidInputArgs);
  for (std::size_t i = 0; i < Children.size(); ++i)
    if (SameTextAscii(Children[i]->Name, name)) {
      ChosenIndex = static_cast<int>(i);
      return;
    }
  throw EQsError(seInvalidInputArgs);
}

TQsLexemInfo* TQsComplexLexemInfo::AddChild(TQsASN1DataType dataType, bool isArray) {
  TQsLexemClass cls = lcPlain;
  if (isArray) cls = lcArray;
  else if (dataType == dtAny || dataType == dtImplicitArray || dataType == dtChoice || dataType == dtBit ||
           dataType == dtOctetString || dataType == dtSequence || dataType == dtSet)
    cls = lcComplex;
  else if (dataType == dtObjectIdentifier)
    cls = lcOid;
  std::unique_ptr<TQsLexemInfo> node = NewLexem(cls);
  node->DataType = dataType;
  node->Parent = this;
  Children.push_back(std::move(node));
  return Children.back().get();
}

// ---- TQsArrayLexemInfo ----

TQsLexemInfo* TQsArrayLexemInfo::GetItem(int index) const {
  if (!Items) throw EQsError(seInvalidInputArgs);
  if (index < 0 || index >= static_cast<int>(Items->size()))
    throw EQsError::CreateFmt(seInvalidInputArgs, "List index out of bounds (%d)", index);
  return (*Items)[index].get();
}

void TQsArrayLexemInfo::SetCount(int count) {
  if (DataType != dtImplicitArray && DataType != dtSequence && DataType != dtSet) throw EQsError(seCannotConvert);
  if (count <= 0) {
    Items.reset();
    return;
  }
  if (!Items) Items = std::make_unique<std::vector<std::unique_ptr<TQsLexemInfo>>>();
  while (static_cast<int>(Items->size()) > count) Items->pop_back();
  while (static_cast<int>(Items->size()) < count) {
    std::unique_ptr<TQsLexemInfo> item = Clone();
    item->IsItemContainer = true;
    item->Parent = this;
    Items->push_back(std::move(item));
  }
}

// ---- Template compiler ----

namespace {

class TTemplateParser {
 public:
  explicit TTemplateParser(const std::string& text) : T(text) {}

  // Parses the items of [p, last] into node; the character at last is
  // never the start of an item.
  void ParseList(TQsComplexLexemInfo* node, std::size_t p, std::size_t last, int depth) {
    if (depth > 32) throw EQsError(seWrongDataFormat);
    while (p < last) {
      while (p <= last && (T[p] == ' ' || T[p] == ',')) ++p;
      if (p > last) break;
      if (T[p] == '}') break;
      if (p >= last && !IsKeywordChar(T[p])) break;
      p = ParseItem(node, p, last, depth);
    }
  }

 private:
  static bool IsKeywordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

  void SkipBlanks(std::size_t& p, std::size_t last) const {
    while (p <= last && T[p] == ' ') ++p;
  }

  bool At(std::size_t p, std::size_t last, const char* word) const {
    const std::size_t n = std::strlen(word);
    return p + n <= last + 1 && T.compare(p, n, word) == 0;
  }

  std::size_t Find(char c, std::size_t from, std::size_t last) const {
    for (std::size_t i = from; i <= last && i < T.size(); ++i)
      if (T[i] == c) return i;
    throw EQsError(seWrongDataFormat);
  }

  std::size_t ParseItem(TQsComplexLexemInfo* node, std::size_t p, std::size_t last, int depth) {
    std::string name;
    if (T[p] == '"') {
      const std::size_t q = Find('"', p + 1, last);
      name = T.substr(p + 1, q - p - 1);
      p = q + 1;
    }
    SkipBlanks(p, last);
    bool optional = false, implicit = false, isArray = false;
    int tagNumber = -1;
    if (At(p, last, "OPTIONAL")) {
      optional = true;
      p += 8;
      SkipBlanks(p, last);
    }
    if (p <= last && T[p] == '[') {
      const std::size_t q = Find(']', p + 1, last);
      const std::string digits = T.substr(p + 1, q - p - 1);
      if (digits.empty() || digits.size() > 2) throw EQsError(seWrongDataFormat);
      tagNumber = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') throw EQsError(seWrongDataFormat);
        tagNumber = tagNumber * 10 + (c - '0');
      }
      if (tagNumber > 30) throw EQsError(seWrongDataFormat);
      p = q + 1;
      SkipBlanks(p, last);
    }
    if (At(p, last, "IMPLICIT")) {
      implicit = true;
      p += 8;
      SkipBlanks(p, last);
    }
    const std::size_t k = p;
    while (p <= last && IsKeywordChar(T[p])) ++p;
    const TQsASN1DataType type = QsASN1Types::KeywordToDataType(T.substr(k, p - k));
    SkipBlanks(p, last);
    if (p < last && T[p] == '[') {
      if (T[p + 1] != ']') throw EQsError(seWrongDataFormat);
      isArray = true;
      p += 2;
      SkipBlanks(p, last);
    }
    if (implicit && (tagNumber < 0 || type == dtAny || type == dtImplicitArray || type == dtChoice))
      throw EQsError(seWrongDataFormat);
    std::uint8_t tag;
    if (tagNumber >= 0)
      tag = static_cast<std::uint8_t>(
          ((!implicit || type == dtSequence || type == dtSet || type == dtImplicitArray) ? 0xA0 : 0x80) | tagNumber);
    else
      tag = type == dtAny ? 0xFF : QsASN1Types::DataTypeToTag(type);

    TQsLexemInfo* child = node->AddChild(type, isArray);
    child->Tag = tag;
    child->Name = name;
    if (implicit) child->Status |= lsIsImplicit;
    if (optional) child->Status |= lsIsOptional;

    if (type == dtNull) {
      child->Status &= static_cast<TQsLexemStatus>(~lsIsNull);
    } else if (type == dtObjectIdentifier) {
      if (p <= last && T[p] == '(') {
        const std::size_t q = Find(')', p + 1, last);
        static_cast<TQsOidLexemInfo*>(child)->PredefinedOId = T.substr(p + 1, q - p - 1);
        child->Status &= static_cast<TQsLexemStatus>(~lsIsNull);
        child->ClearNullFlags();
        p = q + 1;
      }
    } else if (type == dtSequence || type == dtSet || type == dtChoice || type == dtImplicitArray ||
               type == dtBit || type == dtOctetString) {
      const bool required = type == dtSequence || type == dtSet || type == dtChoice;
      if (p <= last && T[p] == '{') {
        std::size_t q = p + 1;
        int level = 1;
        for (; q <= last && q < T.size(); ++q) {
          if (T[q] == '{') ++level;
          else if (T[q] == '}' && --level == 0) break;
        }
        if (level != 0 || q > last) throw EQsError(seWrongDataFormat);
        ParseList(static_cast<TQsComplexLexemInfo*>(child), p + 1, q, depth + 1);
        p = q + 1;
        if (type == dtChoice) FoldSimpleChoice(node);
      } else if (required) {
        throw EQsError(seWrongDataFormat);
      }
    }
    return p;
  }

  // Replaces the last child (a CHOICE just parsed) by a dtSimpleChoice node
  // when every alternative is a plain typed value written without IMPLICIT.
  static void FoldSimpleChoice(TQsComplexLexemInfo* node) {
    auto* choice = static_cast<TQsComplexLexemInfo*>(node->Children.back().get());
    if (choice->Children.empty()) return;
    std::uint32_t types = 0;
    for (const auto& alt : choice->Children) {
      const TQsASN1DataType t = alt->DataType;
      const bool simple = t == dtBoolean || t == dtInteger || t == dtNull || t == dtEnumerated ||
                          (t >= dtUTF8String && t <= dtBMPString) || t == dtUTCTime || t == dtGeneralizedTime;
      if (!simple || (alt->Status & lsIsImplicit) != 0 || alt->GetClass() == lcArray) return;
      types |= 1u << t;
    }
    auto folded = std::make_unique<TQsLexemInfo>();
    folded->Name = choice->Name;
    folded->Tag = choice->Tag;
    folded->Status = choice->Status;
    folded->DataType = dtSimpleChoice;
    folded->ChoiceTypes = types;
    folded->Parent = node;
    node->Children.back() = std::move(folded);
  }

  const std::string& T;
};

// The compiled templates, one per description, each compiled on first use:
// Owned holds them (written under Lock), Ready publishes each once built
// for reading without the lock; it is never modified afterwards.
struct TTemplateCache {
  std::mutex Lock;
  std::array<std::unique_ptr<TQsRootLexemInfo>, QsASN1DescriptionCount> Owned;
  std::array<std::atomic<const TQsRootLexemInfo*>, QsASN1DescriptionCount> Ready{};
};

// Made by the module's start-up, freed by its finalisation, written by
// nothing else (before any caller runs and after the last one finished).
std::unique_ptr<TTemplateCache> Cache;

}  // namespace

namespace QsASN1 {

std::unique_ptr<TQsRootLexemInfo> CompileText(const std::string& text) {
  auto root = std::make_unique<TQsRootLexemInfo>();
  if (!text.empty()) TTemplateParser(text).ParseList(root.get(), 0, text.size() - 1, 0);
  return root;
}

const TQsRootLexemInfo* CompiledTemplate(TQsASN1Description description) {
  if (description < 0 || description >= QsASN1DescriptionCount) throw EQsError(seInvalidInputArgs);
  if (!Cache) throw EQsError(seInternalError);
  const auto index = static_cast<std::size_t>(description);
  if (const TQsRootLexemInfo* root = Cache->Ready[index].load(std::memory_order_acquire)) return root;
  std::lock_guard<std::mutex> guard(Cache->Lock);
  if (!Cache->Owned[index]) {
    Cache->Owned[index] = CompileText(QsASN1Types::TemplateText(description));
    Cache->Ready[index].store(Cache->Owned[index].get(), std::memory_order_release);
  }
  return Cache->Owned[index].get();
}

namespace {
// A failed allocation leaves the module's start-up, which reports it; a
// second start keeps the cache (callers may hold its templates).
void Initialize() {
  if (!Cache) Cache = std::make_unique<TTemplateCache>();
}

void Finalize() { Cache.reset(); }
}  // namespace

TModuleEntry ModuleEntry() { return {"QsASN1", &Initialize, &Finalize}; }

}  // namespace QsASN1

// ---- Compiler ----

TQsASN1Compiler::~TQsASN1Compiler() = default;

void TQsASN1Compiler::InstallTree(TQsASN1Description description) {
  Root.reset();
  const TQsRootLexemInfo* compiled = QsASN1::CompiledTemplate(description);
  std::unique_ptr<TQsLexemInfo> clone = compiled->Clone();
  Root.reset(static_cast<TQsRootLexemInfo*>(clone.release()));
  Root->Parent = nullptr;
}

bool TQsASN1Compiler::Parse(TQsASN1Description description) {
  OwnedStream.reset();
  InstallTree(description);
  return true;
}

bool TQsASN1Compiler::ParseBytes(TQsASN1Description description, const TBytes& data) {
  return ParseBuffer(description, data, 0, static_cast<std::int64_t>(data.size()));
}

bool TQsASN1Compiler::ParseBuffer(TQsASN1Description description, const TBytes& buffer, std::int64_t offset,
                                  std::int64_t count) {
  if (offset < 0 || count < 0 || offset > static_cast<std::int64_t>(buffer.size()) ||
      count > static_cast<std::int64_t>(buffer.size()) - offset)
    throw EQsError(seInvalidInputArgs);
  Root.reset();
  auto stream = std::make_unique<TMemoryStream>();
  if (count > 0) stream->WriteBuffer(buffer.data() + offset, count);
  stream->SetPosition(0);
  OwnedStream = std::move(stream);
  return ParseStream(description, *OwnedStream);
}

TQsLexemInfo* TQsASN1Compiler::GetRoot() const {
  if (!Root || Root->Children.empty()) return nullptr;
  return Root->Children.front().get();
}

TQsLexemInfo* TQsASN1Compiler::GetLexem(const std::string& name) const {
  if (!Root) return nullptr;
  return Root->GetLexem(name);
}

// ---- Readers ----

bool TQsASN1Reader::ReadBoolean(const TBytes& content) { return !content.empty() && content[0] != 0; }

std::int64_t TQsASN1Reader::ReadInteger(const TBytes& content) {
  if (content.size() > 8) throw EQsError(seCannotConvert);
  std::uint64_t v = 0;
  for (Byte b : content) v = (v << 8) | b;
  return static_cast<std::int64_t>(v);
}

TBytes TQsASN1Reader::ReadBigInteger(const TBytes& content) {
  std::size_t i = 0;
  while (i + 1 < content.size() && content[i] == 0) ++i;
  return TBytes(content.begin() + static_cast<std::ptrdiff_t>(i), content.end());
}

std::string TQsASN1Reader::ReadOId(const TBytes& content) {
  std::string out;
  std::uint64_t arc = 0;
  bool first = true, inArc = false;
  for (Byte b : content) {
    if (arc > (UINT64_MAX >> 7)) throw EQsError(seWrongDataFormat);
    arc = (arc << 7) | (b & 0x7F);
    inArc = true;
    if (b & 0x80) continue;
    if (first) {
      const std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      out = std::to_string(top) + "." + std::to_string(arc - top * 40);
      first = false;
    } else {
      out += "." + std::to_string(arc);
    }
    arc = 0;
    inArc = false;
  }
  if (inArc) throw EQsError(seWrongDataFormat);
  return out;
}

TDateTime TQsASN1Reader::ReadDateTime(const TBytes& content, TQsASN1DataType dataType) {
  if (content.empty()) return 0;
  const bool utc = dataType == dtUTCTime;
  if (!((utc && content.size() == 13) || (dataType == dtGeneralizedTime && content.size() == 15)))
    throw EQsError(seCannotConvert);
  if (content.back() != 'Z') throw EQsError(seWrongDataFormat);
  for (std::size_t i = 0; i + 1 < content.size(); ++i)
    if (content[i] < '0' || content[i] > '9') throw EQsError(seWrongDataFormat);
  auto two = [&](std::size_t i) { return (content[i] - '0') * 10 + (content[i + 1] - '0'); };
  int year;
  std::size_t p;
  if (utc) {
    year = two(0);
    year += year >= 50 ? 1900 : 2000;
    p = 2;
  } else {
    year = two(0) * 100 + two(2);
    p = 4;
  }
  return EncodeDateTime(year, two(p), two(p + 2), two(p + 4), two(p + 6), two(p + 8), 0);
}

std::string TQsASN1Reader::ReadString(const TBytes& content, TQsASN1DataType dataType) {
  switch (dataType) {
    case dtBoolean: return ReadBoolean(content) ? "True" : "False";
    case dtInteger:
    case dtEnumerated: return HexText::Encode(content, HexText::Letters::Upper);
    case dtBit:
      return content.size() <= 1 ? std::string()
                                 : HexText::Encode(content.data() + 1, content.size() - 1, HexText::Letters::Upper);
    case dtNull: return std::string();
    case dtObjectIdentifier: return ReadOId(content);
    case dtUTF8String:
    case dtNumericString:
    case dtPrintableString:
    case dtTeletexString:
    case dtVideotexString:
    case dtIA5String:
    case dtGraphicString:
    case dtVisibleString:
    case dtGeneralString: return ToText(content);
    case dtUniversalString: {
      std::u32string cps;
      for (std::size_t i = 0; i + 3 < content.size(); i += 4)
        cps += static_cast<char32_t>((std::uint32_t(content[i]) << 24) | (std::uint32_t(content[i + 1]) << 16) |
                                     (std::uint32_t(content[i + 2]) << 8) | content[i + 3]);
      return CodePointsToUtf8(cps);
    }
    case dtBMPString: return ToText(Encoding::UTF8()->GetBytesWide(Encoding::BigEndianUnicode()->GetWideString(content)));
    case dtUTCTime:
    case dtGeneralizedTime: return DateTimeToStr(ReadDateTime(content, dataType));
    default: return HexText::Encode(content, HexText::Letters::Lower, " ");
  }
}

WideString TQsASN1Reader::ReadWideString(const TBytes& content, TQsASN1DataType dataType) {
  if (dataType == dtBMPString) return Encoding::BigEndianUnicode()->GetWideString(content);
  if (dataType >= dtUTF8String && dataType <= dtGeneralString) return Encoding::UTF8()->GetWideString(content);
  return Encoding::UTF8()->GetWideString(ToBytes(ReadString(content, dataType)));
}

// ---- Writers ----

TBytes TQsASN1Writer::WriteElement(Byte tag, const TBytes& content) {
  // Header first, then one allocation of the final size.
  Byte header[10];
  std::size_t h = 0;
  header[h++] = tag;
  const std::size_t n = content.size();
  if (n < 0x80) {
    header[h++] = static_cast<Byte>(n);
  } else {
    int k = 0;
    for (std::size_t v = n; v != 0; v >>= 8) ++k;
    header[h++] = static_cast<Byte>(0x80 | k);
    for (int i = k - 1; i >= 0; --i) header[h++] = static_cast<Byte>(n >> (i * 8));
  }
  TBytes out(h + n);
  std::copy(header, header + h, out.begin());
  std::copy(content.begin(), content.end(), out.begin() + static_cast<std::ptrdiff_t>(h));
  return out;
}

TBytes TQsASN1Writer::WriteBoolean(bool value) { return TBytes{static_cast<Byte>(value ? 1 : 0)}; }

TBytes TQsASN1Writer::WriteInteger(std::int64_t value) {
  // Minimal two's complement.
  TBytes out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<Byte>(static_cast<std::uint64_t>(value) >> (i * 8)));
  std::size_t i = 0;
  while (i + 1 < out.size() && ((out[i] == 0 && !(out[i + 1] & 0x80)) || (out[i] == 0xFF && (out[i + 1] & 0x80))))
    ++i;
  return TBytes(out.begin() + static_cast<std::ptrdiff_t>(i), out.end());
}

TBytes TQsASN1Writer::WriteBigInteger(const TBytes& magnitude) {
  TBytes out;
  if (magnitude.empty() || (magnitude[0] & 0x80)) out.push_back(0);
  out.insert(out.end(), magnitude.begin(), magnitude.end());
  return out;
}

TBytes TQsASN1Writer::WriteOId(const std::string& oid) {
  std::vector<std::uint64_t> arcs;
  std::uint64_t arc = 0;
  bool digits = false;
  for (char c : oid) {
    if (c == '.') {
      if (!digits) throw EQsError(seCannotConvert);
      arcs.push_back(arc);
      arc = 0;
      digits = false;
    } else if (c >= '0' && c <= '9') {
      if (arc > (static_cast<std::uint64_t>(INT64_MAX) - 9) / 10) throw EQsError(seCannotConvert);
      arc = arc * 10 + static_cast<std::uint64_t>(c - '0');
      digits = true;
    } else {
      throw EQsError(seCannotConvert);
    }
  }
  if (!digits) throw EQsError(seCannotConvert);
  arcs.push_back(arc);
  if (arcs.size() < 2 || arcs.size() > 32 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) ||
      arcs[1] > static_cast<std::uint64_t>(INT64_MAX) - 80)
    throw EQsError(seCannotConvert);
  TBytes out;
  auto put = [&out](std::uint64_t v) {
    Byte tmp[10];
    int n = 0;
    do {
      tmp[n++] = static_cast<Byte>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n > 0) {
      --n;
      out.push_back(static_cast<Byte>(tmp[n] | (n > 0 ? 0x80 : 0)));
    }
  };
  put(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  if (out.size() > 128) throw EQsError(seCannotConvert);
  return out;
}

TBytes TQsASN1Writer::WriteDateTime(TDateTime value, TQsASN1DataType dataType) {
  if (dataType != dtUTCTime && dataType != dtGeneralizedTime) throw EQsError(seCannotConvert);
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char buf[32];
  if (dataType == dtUTCTime) {
    if (y < 1950 || y > 2049) throw EQsError(seCannotConvert);
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", y % 100, mo, d, h, mi, s);
  } else {
    if (y < 0 || y > 9999) throw EQsError(seCannotConvert);
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", y, mo, d, h, mi, s);
  }
  return ToBytes(buf);
}

TBytes TQsASN1Writer::WriteString(const std::string& text, TQsASN1DataType dataType) {
  switch (dataType) {
    case dtBoolean: return WriteBoolean(StrToBool(text));
    case dtInteger:
    case dtEnumerated: return HexRun(text);
    case dtBit: {
      TBytes out{0};
      const TBytes v = HexRun(text);
      out.insert(out.end(), v.begin(), v.end());
      return out;
    }
    case dtNull: return TBytes();
    case dtObjectIdentifier: return WriteOId(text);
    case dtUTF8String:
    case dtNumericString:
    case dtPrintableString:
    case dtTeletexString:
    case dtVideotexString:
    case dtIA5String:
    case dtGraphicString:
    case dtVisibleString:
    case dtGeneralString: return ToBytes(text);
    case dtUniversalString: {
      TBytes out;
      for (char32_t c : Utf8ToCodePoints(text)) {
        out.push_back(static_cast<Byte>(c >> 24));
        out.push_back(static_cast<Byte>(c >> 16));
        out.push_back(static_cast<Byte>(c >> 8));
        out.push_back(static_cast<Byte>(c));
      }
      return out;
    }
    case dtBMPString: return Encoding::BigEndianUnicode()->GetBytesWide(Encoding::UTF8()->GetWideString(ToBytes(text)));
    case dtUTCTime:
    case dtGeneralizedTime: return WriteDateTime(StrToDateTime(text), dataType);
    default: return HexPairs(text);
  }
}

TBytes TQsASN1Writer::WriteWideString(const WideString& text, TQsASN1DataType dataType) {
  if (dataType == dtBMPString) return Encoding::BigEndianUnicode()->GetBytesWide(text);
  return WriteString(ToText(Encoding::UTF8()->GetBytesWide(text)), dataType);
}
