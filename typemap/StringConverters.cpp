// Converters whose source is one of the four string kinds (dtString,
// dtExtString: 8-bit UTF-8 text in place or in a string-heap buffer;
// dtWideString, dtExtWideString: UTF-16 units): piece copies between the
// string kinds, piece writes into memos and blobs, raw bytes, variants and
// GUID text; the working-text and text-piece steps the other text families
// share; and the registration of the string family (the routines to
// numbers, Booleans, dates and times are in StringNumberConverters.cpp).
//
// Text changes width through UTF-8 <-> UTF-16 without loss: a character
// outside the Basic Multilingual Plane is one surrogate pair on the UTF-16
// side and four bytes on the 8-bit side; lengths and offsets count the units
// of the width the piece is copied in. 8-bit text of another character set
// (TConvertInfo::Charset) changes width through that set, strictly: a
// character it cannot hold, or bytes that are no character of it, give
// csInvalidCharacterValue and write nothing. Same-width copies read the
// source in place (a negative SourceLen: up to the terminating NUL);
// nothing is read past SourceLen otherwise.
#include <cstring>

#include "base/QsFunctions.h"
#include "rtl/TextCharsets.h"
#include "typemap/ConverterManager.h"
#include "typemap/TextConverters.h"

namespace TDataConverters {

namespace {

const char EmptyNarrow[1] = {0};
const WideChar EmptyWide[1] = {0};

constexpr bool IsHeapKind(TDataType kind) { return kind == dtExtString || kind == dtExtWideString; }
constexpr bool IsWideKind(TDataType kind) { return kind == dtWideString || kind == dtExtWideString; }

// The characters of a narrow source in place (an empty text for an empty slot).
const char* NarrowChars(TDataType kind, const TConvertInfo& ci) {
  const char* p = IsHeapKind(kind) ? *static_cast<const char* const*>(ci.Source) : static_cast<const char*>(ci.Source);
  return p ? p : EmptyNarrow;
}

const WideChar* WideChars(TDataType kind, const TConvertInfo& ci) {
  const WideChar* p = IsHeapKind(kind) ? *static_cast<const WideChar* const*>(ci.Source)
                                       : static_cast<const WideChar*>(ci.Source);
  return p ? p : EmptyWide;
}

// A source that has no characters behind it (empty heap slot) counts as empty.
std::int32_t SourceUnits(TDataType kind, const TConvertInfo& ci) {
  if (ci.SourceLen < 0) return 0;
  if (IsHeapKind(kind) && *static_cast<const void* const*>(ci.Source) == nullptr) return 0;
  return ci.SourceLen;
}

// Same-width piece copy: the source in place.
template <TDataType Source, TDataType Target>
TConvertStatus SameWidthCopy(TConvertInfo& ci) {
  const bool ignore = ci.IgnoreConvertErrors;
  if constexpr (IsWideKind(Source)) {
    const WideChar* s = WideChars(Source, ci);
    if (s == EmptyWide) ci.SourceLen = 0;
    if constexpr (Target == dtWideString)
      return CopyWideStrPiece(s, ci.SourceOffset, ci.SourceLen, static_cast<WideChar*>(ci.Dest), ci.DestOffset,
                              ci.DestLen, ignore);
    else
      return CopyWideStrPieceToHeap(ci.StringHeap, s, ci.SourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset,
                                    ci.DestLen, ignore);
  } else {
    const char* s = NarrowChars(Source, ci);
    if (s == EmptyNarrow) ci.SourceLen = 0;
    if constexpr (Target == dtString)
      return CopyStrPiece(s, ci.SourceOffset, ci.SourceLen, static_cast<char*>(ci.Dest), ci.DestOffset, ci.DestLen,
                          ignore);
    else
      return CopyStrPieceToHeap(ci.StringHeap, s, ci.SourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset,
                                ci.DestLen, ignore);
  }
}

// Piece copy between the string kinds, converting the width when it changes.
template <TDataType Source, TDataType Target>
TConvertStatus StringToText(TConvertInfo& ci) {
  if constexpr (IsWideKind(Source) == IsWideKind(Target)) {
    return SameWidthCopy<Source, Target>(ci);
  } else if constexpr (IsWideKind(Target)) {
    // Short texts (a column value, mostly) are decoded on the stack.
    constexpr std::int32_t StackUnits = 512;
    const std::int32_t n = SourceUnits(Source, ci);
    if (ci.Charset != nullptr) {
      WideString w;
      if (!DecodeNarrow(ci, NarrowChars(Source, ci), static_cast<std::size_t>(n), w)) return csInvalidCharacterValue;
      return WriteWidePiece(ci, Target, w.data(), static_cast<std::int32_t>(w.size()), ci.SourceOffset);
    }
    if (n > StackUnits) {
      const WideString w = WorkingWideText(Source, ci);
      return WriteWidePiece(ci, Target, w.data(), static_cast<std::int32_t>(w.size()), ci.SourceOffset);
    }
    WideChar units[StackUnits];
    const auto length = static_cast<std::int32_t>(
        QsFunctions::Utf8DecodeTo(NarrowChars(Source, ci), static_cast<std::size_t>(n), units));
    return WriteWidePiece(ci, Target, units, length, ci.SourceOffset);
  } else {
    std::string t;
    if (!NarrowText(Source, ci, t)) return csInvalidCharacterValue;
    return WriteNarrowPiece(ci, Target, t.data(), static_cast<std::int32_t>(t.size()), ci.SourceOffset);
  }
}

// dtMemo (and dtBlob from the 8-bit kinds): the text as 8-bit text (UTF-8,
// or the conversion's character set) in an 8-bit blob.
template <TDataType Source>
TConvertStatus StringToMemoT(TConvertInfo& ci) {
  std::string t;
  if (!NarrowText(Source, ci, t)) return csInvalidCharacterValue;
  return CopyStrPieceToMemo(t, ci.SourceOffset, ci.SourceLen, BlobFromSlot(ci.Dest), ci.DestOffset, ci.DestLen,
                            ci.IgnoreConvertErrors);
}

template <TDataType Source>
TConvertStatus StringToWideMemoT(TConvertInfo& ci) {
  WideString w;
  if (!WideText(Source, ci, w)) return csInvalidCharacterValue;
  return CopyWideStrPieceToWideMemo(w, ci.SourceOffset, ci.SourceLen, BlobFromSlot(ci.Dest), ci.DestOffset,
                                    ci.DestLen, ci.IgnoreConvertErrors, true);
}

// dtBlob from the UTF-16 kinds: the code units as bytes, whatever the
// blob's width; counts stay in characters.
template <TDataType Source>
TConvertStatus WideStringToBlobT(TConvertInfo& ci) {
  const WideString w = WorkingWideText(Source, ci);
  TBlob* blob = BlobFromSlot(ci.Dest);
  if (blob == nullptr) AssertionFailed("Blob object is not assigned");
  std::int32_t bytes = static_cast<std::int32_t>(w.size()) * 2;
  std::int32_t room = ci.DestLen > 0 ? ci.DestLen * 2 : ci.DestLen;
  TConvertStatus status = CopyPieceToBlob(w.data(), ci.SourceOffset * 2, bytes, blob, ci.DestOffset * 2, room,
                                          ci.IgnoreConvertErrors);
  ci.SourceLen = bytes / 2;
  if (status == csBinaryTruncated) status = csStringTruncated;
  if (status == csSuccess || ci.IgnoreConvertErrors) ci.DestLen = room / 2;
  return status;
}

// Bytes kinds: the stored units without conversion (UTF-16 low byte first).
template <TDataType Source, TDataType Target>
TConvertStatus StringToBytesT(TConvertInfo& ci) {
  const std::int32_t units = SourceUnits(Source, ci);
  const void* data = IsWideKind(Source) ? static_cast<const void*>(WideChars(Source, ci))
                                        : static_cast<const void*>(NarrowChars(Source, ci));
  return WriteBytesPiece(ci, Target, data, IsWideKind(Source) ? units * 2 : units, ci.SourceOffset);
}

template <TDataType Source>
TConvertStatus StringToVariantT(TConvertInfo& ci) {
  if constexpr (IsWideKind(Source)) return WriteVariantTarget(ci, Variant(WorkingWideText(Source, ci)));
  else return WriteVariantTarget(ci, Variant(WorkingText(Source, ci)));
}

template <TDataType Source>
TConvertStatus StringToGuidT(TConvertInfo& ci) {
  const std::string text = WorkingText(Source, ci);
  ci.SourceLen = static_cast<std::int32_t>(text.size());
  return PutGuidText(text, ci.SourceLen, static_cast<char*>(ci.Dest), ci.DestLen, ci.IgnoreConvertErrors);
}

}  // namespace

std::string WorkingText(TDataType sourceKind, const TConvertInfo& ci) {
  const std::int32_t n = SourceUnits(sourceKind, ci);
  if (IsWideKind(sourceKind)) return QsFunctions::Utf8Encode(WideChars(sourceKind, ci), static_cast<std::size_t>(n));
  return std::string(NarrowChars(sourceKind, ci), static_cast<std::size_t>(n));
}

WideString WorkingWideText(TDataType sourceKind, const TConvertInfo& ci) {
  const std::int32_t n = SourceUnits(sourceKind, ci);
  if (IsWideKind(sourceKind)) return WideString(WideChars(sourceKind, ci), static_cast<std::size_t>(n));
  return QsFunctions::Utf8Decode(NarrowChars(sourceKind, ci), static_cast<std::size_t>(n));
}

bool DecodeNarrow(const TConvertInfo& ci, const char* text, std::size_t count, WideString& out) {
  if (ci.Charset == nullptr) {
    out = QsFunctions::Utf8Decode(text, count);
    return true;
  }
  out.clear();
  return ci.Charset->Decode(text, count, out);
}

bool EncodeWide(const TConvertInfo& ci, const WideChar* text, std::size_t count, std::string& out) {
  if (ci.Charset == nullptr) {
    out = QsFunctions::Utf8Encode(text, count);
    return true;
  }
  out.clear();
  return ci.Charset->Encode(text, count, out);
}

bool NarrowText(TDataType sourceKind, const TConvertInfo& ci, std::string& out) {
  const std::int32_t n = SourceUnits(sourceKind, ci);
  if (IsWideKind(sourceKind)) return EncodeWide(ci, WideChars(sourceKind, ci), static_cast<std::size_t>(n), out);
  out.assign(NarrowChars(sourceKind, ci), static_cast<std::size_t>(n));
  return true;
}

bool WideText(TDataType sourceKind, const TConvertInfo& ci, WideString& out) {
  const std::int32_t n = SourceUnits(sourceKind, ci);
  if (IsWideKind(sourceKind)) {
    out.assign(WideChars(sourceKind, ci), static_cast<std::size_t>(n));
    return true;
  }
  return DecodeNarrow(ci, NarrowChars(sourceKind, ci), static_cast<std::size_t>(n), out);
}

TConvertStatus WriteNarrowPiece(TConvertInfo& ci, TDataType target, const char* text, std::int32_t length,
                                std::int32_t sourceOffset) {
  ci.SourceLen = length;
  if (target == dtString)
    return CopyStrPiece(text, sourceOffset, ci.SourceLen, static_cast<char*>(ci.Dest), ci.DestOffset, ci.DestLen,
                        ci.IgnoreConvertErrors);
  return CopyStrPieceToHeap(ci.StringHeap, text, sourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen,
                            ci.IgnoreConvertErrors);
}

TConvertStatus WriteWidePiece(TConvertInfo& ci, TDataType target, const WideChar* text, std::int32_t length,
                              std::int32_t sourceOffset) {
  ci.SourceLen = length;
  if (target == dtWideString)
    return CopyWideStrPiece(text, sourceOffset, ci.SourceLen, static_cast<WideChar*>(ci.Dest), ci.DestOffset,
                            ci.DestLen, ci.IgnoreConvertErrors);
  return CopyWideStrPieceToHeap(ci.StringHeap, text, sourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen,
                                ci.IgnoreConvertErrors);
}

TConvertStatus WriteTextPiece(TConvertInfo& ci, TDataType target, const std::string& text, std::int32_t sourceOffset) {
  if (target == dtString || target == dtExtString)
    return WriteNarrowPiece(ci, target, text.data(), static_cast<std::int32_t>(text.size()), sourceOffset);
  const WideString w = QsFunctions::Utf8Decode(text);
  return WriteWidePiece(ci, target, w.data(), static_cast<std::int32_t>(w.size()), sourceOffset);
}

}  // namespace TDataConverters

// ---- Routines of each string kind ----
#define TYPEMAP_STRING_ROUTINES(S)                                                                              \
  TConvertStatus TDataConverters::S##ToString(TConvertInfo& ci) { return StringToText<dt##S, dtString>(ci); }   \
  TConvertStatus TDataConverters::S##ToExtString(TConvertInfo& ci) {                                           \
    return StringToText<dt##S, dtExtString>(ci);                                                                \
  }                                                                                                             \
  TConvertStatus TDataConverters::S##ToWideString(TConvertInfo& ci) {                                          \
    return StringToText<dt##S, dtWideString>(ci);                                                               \
  }                                                                                                             \
  TConvertStatus TDataConverters::S##ToExtWideString(TConvertInfo& ci) {                                       \
    return StringToText<dt##S, dtExtWideString>(ci);                                                            \
  }                                                                                                             \
  TConvertStatus TDataConverters::S##ToMemo(TConvertInfo& ci) { return StringToMemoT<dt##S>(ci); }             \
  TConvertStatus TDataConverters::S##ToWideMemo(TConvertInfo& ci) { return StringToWideMemoT<dt##S>(ci); }     \
  TConvertStatus TDataConverters::S##ToBytes(TConvertInfo& ci) { return StringToBytesT<dt##S, dtBytes>(ci); }  \
  TConvertStatus TDataConverters::S##ToVarBytes(TConvertInfo& ci) {                                            \
    return StringToBytesT<dt##S, dtVarBytes>(ci);                                                               \
  }                                                                                                             \
  TConvertStatus TDataConverters::S##ToExtBytes(TConvertInfo& ci) {                                            \
    return StringToBytesT<dt##S, dtExtBytes>(ci);                                                               \
  }                                                                                                             \
  TConvertStatus TDataConverters::S##ToExtVarBytes(TConvertInfo& ci) {                                         \
    return StringToBytesT<dt##S, dtExtVarBytes>(ci);                                                            \
  }                                                                                                             \
  TConvertStatus TDataConverters::S##ToVariant(TConvertInfo& ci) { return StringToVariantT<dt##S>(ci); }       \
  TConvertStatus TDataConverters::S##ToGuid(TConvertInfo& ci) { return StringToGuidT<dt##S>(ci); }
TYPEMAP_STRING_SOURCES(TYPEMAP_STRING_ROUTINES)
#undef TYPEMAP_STRING_ROUTINES

TConvertStatus TDataConverters::WideStringToBlob(TConvertInfo& ci) { return WideStringToBlobT<dtWideString>(ci); }
TConvertStatus TDataConverters::ExtWideStringToBlob(TConvertInfo& ci) {
  return WideStringToBlobT<dtExtWideString>(ci);
}

namespace StringConverters {

void RegisterRoutines() {
#define TYPEMAP_REGISTER(S, T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
#define TYPEMAP_REGISTER_SOURCE(S)                \
  TYPEMAP_TEXT_VALUE_TARGETS(TYPEMAP_REGISTER, S) \
  TYPEMAP_STRING_OTHER_TARGETS(TYPEMAP_REGISTER, S)
  TYPEMAP_STRING_SOURCES(TYPEMAP_REGISTER_SOURCE)
#undef TYPEMAP_REGISTER_SOURCE
#undef TYPEMAP_REGISTER
  // Text written into a blob field: 8-bit text as a memo, UTF-16 text as its units.
  TConverterDirectory::Register(dtString, dtBlob, &TDataConverters::StringToMemo);
  TConverterDirectory::Register(dtExtString, dtBlob, &TDataConverters::ExtStringToMemo);
  TConverterDirectory::Register(dtWideString, dtBlob, &TDataConverters::WideStringToBlob);
  TConverterDirectory::Register(dtExtWideString, dtBlob, &TDataConverters::ExtWideStringToBlob);
}

}  // namespace StringConverters
