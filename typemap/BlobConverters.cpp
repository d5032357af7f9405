// Converters whose source is a large object held in a blob (dtBlob bytes,
// dtMemo 8-bit text: UTF-8, or the conversion's character set when it
// changes width; dtWideMemo UTF-16 text). A fixed-size target
// takes exactly its stored size from the blob (an empty blob is a zero
// value); text and bytes targets are filled piece by piece from a read
// position, reading only what fits the room left; a memo or wide memo that
// becomes a number, Boolean, date or time is read as text and converted as
// a string is; dtBlob becomes a byte-array variant.
//
// A slot without a blob, a UTF-16 blob given to an 8-bit text reader or an
// 8-bit blob given to a UTF-16 text reader is a program error
// (EAssertionFailed); everything else is reported by status.
#include <algorithm>
#include <vector>

#include "base/QsFunctions.h"
#include "typemap/ConverterManager.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

namespace TDataConverters {

namespace {

TBlob* SourceBlob(const TConvertInfo& ci) {
  TBlob* blob = BlobFromSlot(ci.Source);
  if (blob == nullptr) AssertionFailed("Blob object is not assigned");
  return blob;
}

// dtBlob to a fixed-size target: at most the target's size is read.
template <TDataType T>
TConvertStatus BlobToFixed(TConvertInfo& ci) {
  TBlob* blob = SourceBlob(ci);
  const std::int64_t size = blob->GetSize();
  Byte buf[34] = {};
  const std::int64_t n = std::min<std::int64_t>(size, FixedTargetSize(T));
  if (n > 0) blob->Read(0, n, buf);
  return FixedBytesToValue(ci, T, buf, size, true, csInvalidBlobValue);
}

// The whole text of a memo (8-bit) or wide memo (UTF-16, as UTF-8) from
// SourceOffset on; SourceLen := what was available there.
std::string MemoText(TConvertInfo& ci, bool wide) {
  std::int32_t offset = ci.SourceOffset;
  if (!wide) {
    std::string text;
    BlobToAnsiText(SourceBlob(ci), offset, ci.SourceLen, 0, -1, text);
    return text;
  }
  WideString w;
  BlobToWideText(SourceBlob(ci), offset, ci.SourceLen, 0, -1, w, true);
  return QsFunctions::Utf8Encode(w);
}

// A piece of the blob's bytes as 8-bit text (the read takes only the room).
template <TDataType T>
TConvertStatus MemoPieceToNarrow(TConvertInfo& ci) {
  std::string text;
  const TConvertStatus read = BlobToAnsiText(SourceBlob(ci), ci.SourceOffset, ci.SourceLen, ci.DestOffset, ci.DestLen, text);
  if (read != csSuccess && !ci.IgnoreConvertErrors) return read;
  std::int32_t len = static_cast<std::int32_t>(text.size());
  const TConvertStatus copy =
      T == dtString ? CopyStrPiece(text.c_str(), 0, len, static_cast<char*>(ci.Dest), ci.DestOffset, ci.DestLen,
                                   ci.IgnoreConvertErrors)
                    : CopyStrPieceToHeap(ci.StringHeap, text.c_str(), 0, len, ci.Dest, ci.DestOffset, ci.DestLen,
                                         ci.IgnoreConvertErrors);
  return read != csSuccess ? read : copy;
}

// A piece of the blob's bytes taken as UTF-16 units (size div 2 of them).
template <TDataType T>
TConvertStatus BlobPieceToWide(TConvertInfo& ci, bool requireUnicode) {
  WideString text;
  const TConvertStatus read = BlobToWideText(SourceBlob(ci), ci.SourceOffset, ci.SourceLen, ci.DestOffset,
                                             ci.DestLen, text, requireUnicode);
  if (read != csSuccess && !ci.IgnoreConvertErrors) return read;
  std::int32_t len = static_cast<std::int32_t>(text.size());
  const TConvertStatus copy =
      T == dtWideString ? CopyWideStrPiece(text.c_str(), 0, len, static_cast<WideChar*>(ci.Dest), ci.DestOffset,
                                           ci.DestLen, ci.IgnoreConvertErrors)
                        : CopyWideStrPieceToHeap(ci.StringHeap, text.c_str(), 0, len, ci.Dest, ci.DestOffset,
                                                 ci.DestLen, ci.IgnoreConvertErrors);
  return read != csSuccess ? read : copy;
}

// The whole memo converted to the other width, copied from SourceOffset;
// the 8-bit side in the conversion's character set when it has one.
template <TDataType T>
TConvertStatus MemoWholeToText(TConvertInfo& ci) {
  TBlob* blob = SourceBlob(ci);
  if constexpr (T == dtWideString || T == dtExtWideString) {
    WideString w;
    if (ci.Charset != nullptr) {
      std::string bytes;
      BlobToString(blob, ci.SourceLen, bytes, true);
      if (!DecodeNarrow(ci, bytes.data(), bytes.size(), w)) return csInvalidCharacterValue;
    } else {
      BlobToWideString(blob, ci.SourceLen, w, true);
    }
    return WriteWidePiece(ci, T, w.data(), static_cast<std::int32_t>(w.size()), ci.SourceOffset);
  } else {
    std::string t;
    if (ci.Charset != nullptr) {
      WideString w;
      BlobToWideString(blob, ci.SourceLen, w, true);
      if (!EncodeWide(ci, w.data(), w.size(), t)) return csInvalidCharacterValue;
    } else {
      BlobToString(blob, ci.SourceLen, t, true);
    }
    return WriteNarrowPiece(ci, T, t.data(), static_cast<std::int32_t>(t.size()), ci.SourceOffset);
  }
}

template <TDataType T>
TConvertStatus BlobToBytesT(TConvertInfo& ci) {
  TBlob* blob = SourceBlob(ci);
  const bool ignore = ci.IgnoreConvertErrors;
  switch (T) {
    case dtBytes:
      return CopyBlobPiece(blob, ci.SourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen, ignore);
    case dtVarBytes:
      return CopyBlobPieceToVarBytes(blob, ci.SourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen, ignore);
    case dtExtBytes:
      return CopyBlobPieceToHeap(ci.StringHeap, blob, ci.SourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset,
                                 ci.DestLen, ignore);
    default:
      return CopyBlobPieceToHeapVar(ci.StringHeap, blob, ci.SourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset,
                                    ci.DestLen, ignore);
  }
}

}  // namespace

}  // namespace TDataConverters

// ---- Fixed-size targets of dtBlob; memo and wide memo read as text ----
#define TYPEMAP_BLOB_VALUE(S, T)                                                                          \
  TConvertStatus TDataConverters::Blob##To##T(TConvertInfo& ci) { return BlobToFixed<dt##T>(ci); }         \
  TConvertStatus TDataConverters::Memo##To##T(TConvertInfo& ci) {                                         \
    return TextToValue(MemoText(ci, false), dt##T, ci);                                                   \
  }                                                                                                       \
  TConvertStatus TDataConverters::WideMemo##To##T(TConvertInfo& ci) {                                     \
    return TextToValue(MemoText(ci, true), dt##T, ci);                                                    \
  }
TYPEMAP_TEXT_VALUE_TARGETS(TYPEMAP_BLOB_VALUE, _)
#undef TYPEMAP_BLOB_VALUE

TConvertStatus TDataConverters::MemoToString(TConvertInfo& ci) { return MemoPieceToNarrow<dtString>(ci); }
TConvertStatus TDataConverters::MemoToExtString(TConvertInfo& ci) { return MemoPieceToNarrow<dtExtString>(ci); }
TConvertStatus TDataConverters::MemoToWideString(TConvertInfo& ci) { return MemoWholeToText<dtWideString>(ci); }
TConvertStatus TDataConverters::MemoToExtWideString(TConvertInfo& ci) {
  return MemoWholeToText<dtExtWideString>(ci);
}
TConvertStatus TDataConverters::BlobToWideString(TConvertInfo& ci) { return BlobPieceToWide<dtWideString>(ci, false); }
TConvertStatus TDataConverters::BlobToExtWideString(TConvertInfo& ci) {
  return BlobPieceToWide<dtExtWideString>(ci, false);
}
TConvertStatus TDataConverters::WideMemoToWideString(TConvertInfo& ci) {
  return BlobPieceToWide<dtWideString>(ci, true);
}
TConvertStatus TDataConverters::WideMemoToExtWideString(TConvertInfo& ci) {
  return BlobPieceToWide<dtExtWideString>(ci, true);
}
TConvertStatus TDataConverters::WideMemoToString(TConvertInfo& ci) { return MemoWholeToText<dtString>(ci); }
TConvertStatus TDataConverters::WideMemoToExtString(TConvertInfo& ci) { return MemoWholeToText<dtExtString>(ci); }
TConvertStatus TDataConverters::BlobToBytes(TConvertInfo& ci) { return BlobToBytesT<dtBytes>(ci); }
TConvertStatus TDataConverters::BlobToVarBytes(TConvertInfo& ci) { return BlobToBytesT<dtVarBytes>(ci); }
TConvertStatus TDataConverters::BlobToExtBytes(TConvertInfo& ci) { return BlobToBytesT<dtExtBytes>(ci); }
TConvertStatus TDataConverters::BlobToExtVarBytes(TConvertInfo& ci) { return BlobToBytesT<dtExtVarBytes>(ci); }

TConvertStatus TDataConverters::BlobToVariant(TConvertInfo& ci) {
  TBlob* blob = SourceBlob(ci);
  const std::int64_t n = std::max<std::int64_t>(blob->GetSize() - std::max<std::int32_t>(ci.SourceOffset, 0), 0);
  TBytes bytes(static_cast<std::size_t>(n));
  if (n > 0) blob->Read(ci.SourceOffset, n, bytes.data());
  ci.SourceLen = static_cast<std::int32_t>(n);
  return WriteVariantTarget(ci, Variant::FromBytes(bytes));
}

namespace BlobConverters {

void RegisterRoutines() {
  using namespace TDataConverters;
#define TYPEMAP_REGISTER(S, T)                                              \
  TConverterDirectory::Register(dtBlob, dt##T, &Blob##To##T);              \
  TConverterDirectory::Register(dtMemo, dt##T, &Memo##To##T);              \
  TConverterDirectory::Register(dtWideMemo, dt##T, &WideMemo##To##T);
  TYPEMAP_TEXT_VALUE_TARGETS(TYPEMAP_REGISTER, _)
#undef TYPEMAP_REGISTER
  for (TDataType s : {dtMemo, dtBlob}) {
    TConverterDirectory::Register(s, dtString, &MemoToString);
    TConverterDirectory::Register(s, dtExtString, &MemoToExtString);
  }
  TConverterDirectory::Register(dtBlob, dtWideString, &BlobToWideString);
  TConverterDirectory::Register(dtBlob, dtExtWideString, &BlobToExtWideString);
  TConverterDirectory::Register(dtMemo, dtWideString, &MemoToWideString);
  TConverterDirectory::Register(dtMemo, dtExtWideString, &MemoToExtWideString);
  TConverterDirectory::Register(dtWideMemo, dtString, &WideMemoToString);
  TConverterDirectory::Register(dtWideMemo, dtExtString, &WideMemoToExtString);
  TConverterDirectory::Register(dtWideMemo, dtWideString, &WideMemoToWideString);
  TConverterDirectory::Register(dtWideMemo, dtExtWideString, &WideMemoToExtWideString);
  for (TDataType s : {dtBlob, dtMemo, dtWideMemo}) {
    TConverterDirectory::Register(s, dtBytes, &BlobToBytes);
    TConverterDirectory::Register(s, dtVarBytes, &BlobToVarBytes);
    TConverterDirectory::Register(s, dtExtBytes, &BlobToExtBytes);
    TConverterDirectory::Register(s, dtExtVarBytes, &BlobToExtVarBytes);
  }
  TConverterDirectory::Register(dtBlob, dtVariant, &BlobToVariant);
}

}  // namespace BlobConverters
