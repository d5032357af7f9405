// Field descriptors, their list and the classification of data types.
#include "memdata/MemDataFields.h"

#include <cwchar>
#include <cwctype>

#include "memdata/ObjectType.h"
#include "rtl/Exceptions.h"

// ---- TFieldDescClass ----

std::unique_ptr<TFieldDesc> TFieldDescClass::Create(const TDataClass& dataClass) const {
  return std::make_unique<TFieldDesc>(dataClass);
}

const TFieldDescClass& TFieldDescClass::Base() {
  // Built on first use and alive until the program ends, so references to it can be kept freely.
  static const TFieldDescClass instance;
  return instance;
}

// ---- TDataClass ----

bool TDataClass::IsBlobDataType(TDataType dataType) const {
  return IsBlobKind(dataType);
}

bool TDataClass::IsObjectDataType(TDataType) const { return false; }

// Both questions are virtual calls, so a derived class that widens either one also widens this
// answer and the one from IsComplexDataType.
bool TDataClass::IsSharedObjectDataType(TDataType dataType) const {
  return IsBlobDataType(dataType) || IsObjectDataType(dataType);
}

// The kinds listed here keep a pointer or handle in the record instead of the value itself; shared
// objects are added to them.
bool TDataClass::IsComplexDataType(TDataType dataType) const {
  switch (dataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
    case dtVariant:
      return true;
    default:
      return IsSharedObjectDataType(dataType);
  }
}

bool TDataClass::HasValueLength(TDataType dataType) const {
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case 5:
    case 6:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtGuid:
      return true;
    default:
      return false;
  }
}

bool TDataClass::IsReservedDataType(TDataType) const { return false; }

int TDataClass::GetBufferSize(TDataType dataType, int length) const {
  switch (dataType) {
    // Characters plus a 2-byte length word and a 1-byte NUL: length 20 takes 23 bytes.
    // dtWideString doubles the characters and the terminator, giving 44.
    case dtString: return length + 3;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
    case dtExtended:
      // For the three "Ext" kinds this is an 8-byte pointer plus the 2-byte length word, so the
      // declared length plays no part.
      return 10;
    case dtWideString: return 2 * length + 4;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBool:
      return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle:
      return 4;
    case dtFMTBCD: return 34;
    case dtSQLTimeStamp: return 16;
    case dtSQLTimeStampOffset: return 20;
    // Length word and data only; bytes need no terminator.
    case dtBytes:
    case dtVarBytes:
      return length + 2;
    // 38 characters of GUID text with braces, a NUL and the length word.
    case dtGuid: return 41;
    case dtPackedDate:
    case dtPackedTime:
      return 6;
    case dtPackedDecimal:
    case dtPackedDecimal2:
      return 19;
    case dtPackedGuid: return 16;
    case dtPackedBoolean: return 1;
    // Covers doubles, 64-bit integers and handles, but also codes not listed above; a provider
    // type of another size needs an override.
    default: return 8;
  }
}

const TFieldDescClass& TDataClass::GetFieldDescClass() const { return TFieldDescClass::Base(); }

const TDataClass& TDataClass::Base() {
  static const TDataClass instance;
  return instance;
}

// ---- TFieldDesc ----

TFieldDesc::TFieldDesc(const TDataClass& dataClass) : FDataClass(&dataClass) {}

// Defined here, where ObjectType.h is included, because the header only forward-declares the type
// that the RefPtr member releases.
TFieldDesc::~TFieldDesc() = default;

// The flags must change together with the type, since the accessors return them without asking the
// class again. Before the first call they are all false.
void TFieldDesc::SetDataType(TDataType value) {
  FDataType = value;
  FIsBlob = FDataClass->IsBlobDataType(value);
  FIsObject = FDataClass->IsObjectDataType(value);
  FIsSharedObject = FDataClass->IsSharedObjectDataType(value);
  FIsComplex = FDataClass->IsComplexDataType(value);
  FHasValueLen = FDataClass->HasValueLength(value);
}

void TFieldDesc::Assign(const TFieldDesc& source) {
  Name = source.Name;
  ActualName = source.ActualName;
  // The virtual setter recomputes the flags from this descriptor's own class, so it has to run
  // before the flags are copied at the end. ActualFieldNo is not copied, so a new descriptor keeps
  // -1.
  SetDataType(source.FDataType);
  SetSubDataType(source.FSubDataType);
  Length = source.Length;
  Scale = source.Scale;
  Size = source.Size;
  Offset = source.Offset;
  DataOffset = source.DataOffset;
  Required = source.Required;
  FieldNo = source.FieldNo;
  TextCharset = source.TextCharset;
  // The cached flags come from the source, whatever this class would answer.
  FIsBlob = source.FIsBlob;
  FIsObject = source.FIsObject;
  FIsSharedObject = source.FIsSharedObject;
  FIsComplex = source.FIsComplex;
  FHasValueLen = source.FHasValueLen;
}

void TFieldDesc::SetObjectType(TObjectType* value) { FObjectType = value; }

// ---- TFieldDescs ----

namespace {

// Decodes UTF-8 into code points (bytes of malformed sequences stand for
// themselves) with each letter folded to lower case by the C library.
std::wstring FoldName(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes should follow.
    const std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    std::uint32_t cp = c;
    std::size_t used = 1;
    // The bound makes sure the last continuation byte exists; a sequence cut off by the end of the
    // string is taken byte by byte.
    if (extra && i + extra < s.size()) {
      // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 continuation
      // bytes. C3 89 gives 3, then (3 << 6) | 9 = 0xC9, which is É.
      std::uint32_t v = c & (0x3Fu >> extra);
      bool ok = true;
      for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) { ok = false; break; }
        v = (v << 6) | (cc & 0x3Fu);
      }
      // Only a complete sequence advances by more than one byte; otherwise used stays 1, so the
      // loop always moves on.
      if (ok) { cp = v; used = extra + 1; }
    }
    out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(cp))));
    i += used;
  }
  return out;
}

}  // namespace

int MemDataFields::CompareNames(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  std::wstring fa = FoldName(a), fb = FoldName(b);
  if (fa == fb) return 0;
  int r = std::wcscoll(fa.c_str(), fb.c_str());
  // Collation may rank different names as equal. The code-point comparison breaks that tie, so 0
  // is returned only for names that are the same after folding, which FindField relies on.
  if (r == 0) r = fa.compare(fb);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Two passes, so a top-level Name wins even when a child of the same name stands earlier in the
// list. Within a pass the first match in list order is returned, and null entries are skipped.
TFieldDesc* TFieldDescs::FindField(const std::string& name) const {
  const int n = GetCount();
  for (int i = 0; i < n; ++i) {
    TFieldDesc* f = GetItem(i);
    if (f && !f->HasParent() && MemDataFields::CompareNames(f->Name, name) == 0) return f;
  }
  for (int i = 0; i < n; ++i) {
    TFieldDesc* f = GetItem(i);
    if (!f) continue;
    if ((f->HasParent() && MemDataFields::CompareNames(f->Name, name) == 0) ||
        MemDataFields::CompareNames(f->ActualName, name) == 0)
      return f;
  }
  return nullptr;
}

// For callers that need the field to exist: the result is never null.
TFieldDesc* TFieldDescs::FieldByName(const std::string& name) const {
  TFieldDesc* f = FindField(name);
  if (!f) throw Exception(FormatStr(MemDataConsts::SFieldNotFound, name.c_str()));
  return f;
}

// With duplicates the first in list order wins. Descriptors without a number hold -1, so searching
// for -1 finds the first of those.
TFieldDesc* TFieldDescs::FindFieldByActualNo(int no) const {
  const int n = GetCount();
  for (int i = 0; i < n; ++i) {
    TFieldDesc* f = GetItem(i);
    if (f && f->ActualFieldNo == no) return f;
  }
  return nullptr;
}
