// The converter families whose source is text, a large object, raw bytes, a
// variant or a GUID: the four string kinds (to numbers, Booleans, dates and
// times, the other string kinds, memos and blobs, bytes, variants and GUID
// text), blob/memo/wide-memo values, the four bytes kinds, dtVariant and
// dtGuid. Every routine has the converter signature and is registered in
// TConverterDirectory by its family's RegisterRoutines at start-up.
//
// Guarantees shared by all of them: a value that does not fit comes back as
// a status, never as an exception; without IgnoreConvertErrors a failing
// routine leaves the target as it was; with it the substitute value is
// stored and the status is still returned. 8-bit text is UTF-8, so text
// moves between the 8-bit and UTF-16 kinds without loss, characters beyond
// the Basic Multilingual Plane included (a surrogate pair is one character
// of four UTF-8 bytes); 8-bit text of another character set (the
// conversion's Charset) moves through that set, and a character it cannot
// hold is csInvalidCharacterValue. Piece copies take SourceOffset/DestOffset and report
// the length reached in DestLen.
#pragma once

#include <cstdint>
#include <string>

#include "typemap/DataConverters.h"

namespace TDataConverters {

// ---------------- Shared steps of the text families ----------------
// The whole source text of a string-kind source (dtString, dtExtString,
// dtWideString, dtExtWideString) as UTF-8: SourceLen units as they stand
// (terminating NULs included), an empty text for a negative SourceLen or an
// empty heap slot.
std::string WorkingText(TDataType sourceKind, const TConvertInfo& ConvertInfo);
// The same text as UTF-16.
WideString WorkingWideText(TDataType sourceKind, const TConvertInfo& ConvertInfo);
// The text of a string-kind source for a text target of the other width:
// as 8-bit text (NarrowText) or as UTF-16 (WideText), the 8-bit side in the
// conversion's character set (UTF-8 without one). False when a character
// does not convert (out then holds no usable text).
bool NarrowText(TDataType sourceKind, const TConvertInfo& ConvertInfo, std::string& out);
bool WideText(TDataType sourceKind, const TConvertInfo& ConvertInfo, WideString& out);
// count bytes of 8-bit text as UTF-16, and count UTF-16 units as 8-bit
// text, in the conversion's character set (UTF-8 without one, read as
// Utf8Decode reads it); false when a character does not convert.
bool DecodeNarrow(const TConvertInfo& ConvertInfo, const char* text, std::size_t count, WideString& out);
bool EncodeWide(const TConvertInfo& ConvertInfo, const WideChar* text, std::size_t count, std::string& out);

// Stores the value a working text spells into a number, Boolean, date or
// time target (dtInt8 .. dtUInt64, dtSingle, dtFloat, dtCurrency,
// dtExtended, dtBCD, dtFMTBCD, dtBool, dtDate, dtTime, dtDateTime,
// dtSQLTimeStamp, dtSQLTimeStampOffset) with the rules of the string
// converters.
TConvertStatus TextToValue(const std::string& text, TDataType target, TConvertInfo& ConvertInfo);

// Piece copies of a produced text into a text target from character
// sourceOffset to DestOffset with DestLen as capacity; SourceLen becomes
// the text's length less sourceOffset. 8-bit text goes to dtString and
// dtExtString, UTF-16 text to dtWideString and dtExtWideString.
TConvertStatus WriteNarrowPiece(TConvertInfo& ConvertInfo, TDataType target, const char* text, std::int32_t length,
                                std::int32_t sourceOffset);
TConvertStatus WriteWidePiece(TConvertInfo& ConvertInfo, TDataType target, const WideChar* text,
                              std::int32_t length, std::int32_t sourceOffset);
// A UTF-8 text into any of the four text targets (converted to UTF-16 for
// the wide ones; offsets and lengths then count UTF-16 units).
TConvertStatus WriteTextPiece(TConvertInfo& ConvertInfo, TDataType target, const std::string& text,
                              std::int32_t sourceOffset);

// Piece copy of count raw bytes from sourceOffset into a bytes target
// (dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes) at DestOffset, or into
// the blob of a dtBlob, dtMemo or dtWideMemo slot (DestLen <= 0: no limit;
// DestOffset 0 replaces the content). csBinaryTruncated when the target is
// too short. A negative count copies nothing.
TConvertStatus WriteBytesPiece(TConvertInfo& ConvertInfo, TDataType target, const void* data, std::int32_t count,
                               std::int32_t sourceOffset);

// A fixed-size value (number, decimal, Boolean, date or time target) taken
// from count stored bytes, of which min(count, target size) are at data.
// count must equal the target's size; an empty source gives a zero value
// when emptyIsZero; any other count gives sizeStatus (with
// IgnoreConvertErrors the bytes there are are copied). Date, time and
// time-stamp values are then checked and replaced when invalid.
TConvertStatus FixedBytesToValue(TConvertInfo& ConvertInfo, TDataType target, const Byte* data, std::int64_t count,
                                 bool emptyIsZero, TConvertStatus sizeStatus);
// The stored size of a fixed-size target (0 for other kinds).
std::int32_t FixedTargetSize(TDataType target);

// ---------------- Routine declarations ----------------
#define TYPEMAP_TEXT_VALUE_TARGETS(X, S)                                                                     \
  X(S, Int8) X(S, UInt8) X(S, Int16) X(S, UInt16) X(S, Int32) X(S, UInt32) X(S, Int64) X(S, UInt64)         \
  X(S, Single) X(S, Float) X(S, Extended) X(S, BCD) X(S, FMTBCD) X(S, Bool) X(S, Date) X(S, Time)           \
  X(S, DateTime) X(S, SQLTimeStamp) X(S, SQLTimeStampOffset)
#define TYPEMAP_STRING_OTHER_TARGETS(X, S)                                                                   \
  X(S, String) X(S, ExtString) X(S, WideString) X(S, ExtWideString) X(S, Memo) X(S, WideMemo) X(S, Bytes)  \
  X(S, VarBytes) X(S, ExtBytes) X(S, ExtVarBytes) X(S, Variant) X(S, Guid)
#define TYPEMAP_STRING_SOURCES(X) X(String) X(ExtString) X(WideString) X(ExtWideString)
#define TYPEMAP_BYTES_TARGETS(X, S)                                                                          \
  TYPEMAP_TEXT_VALUE_TARGETS(X, S)                                                                           \
  X(S, String) X(S, ExtString) X(S, WideString) X(S, ExtWideString) X(S, Bytes) X(S, VarBytes)              \
  X(S, ExtBytes) X(S, ExtVarBytes) X(S, Variant) X(S, Blob) X(S, Guid)
#define TYPEMAP_BYTES_SOURCES(X) X(Bytes) X(VarBytes) X(ExtBytes) X(ExtVarBytes)
#define TYPEMAP_VARIANT_TARGETS(X, S)                                                                        \
  X(S, Int8) X(S, UInt8) X(S, Int16) X(S, UInt16) X(S, Int32) X(S, UInt32) X(S, Int64) X(S, UInt64)         \
  X(S, Single) X(S, Float) X(S, Extended) X(S, BCD) X(S, FMTBCD) X(S, Bool) X(S, Date) X(S, Time)           \
  X(S, DateTime) X(S, String) X(S, ExtString) X(S, WideString) X(S, ExtWideString) X(S, Bytes)              \
  X(S, VarBytes) X(S, ExtBytes) X(S, ExtVarBytes) X(S, Blob)
#define TYPEMAP_GUID_TARGETS(X, S)                                                                           \
  X(S, String) X(S, ExtString) X(S, WideString) X(S, ExtWideString) X(S, Bytes) X(S, VarBytes)              \
  X(S, ExtBytes) X(S, ExtVarBytes)
#define TYPEMAP_BLOB_TARGETS(X, S)                                                                           \
  TYPEMAP_TEXT_VALUE_TARGETS(X, S)                                                                           \
  X(S, WideString) X(S, ExtWideString) X(S, Bytes) X(S, VarBytes) X(S, ExtBytes) X(S, ExtVarBytes) X(S, Variant)
#define TYPEMAP_MEMO_TARGETS(X, S)                                                                           \
  TYPEMAP_TEXT_VALUE_TARGETS(X, S) X(S, String) X(S, ExtString) X(S, WideString) X(S, ExtWideString)

#define TYPEMAP_DECLARE_TEXT_CONVERTER(S, T) TConvertStatus S##To##T(TConvertInfo& ConvertInfo);
#define TYPEMAP_DECLARE_STRING_SOURCE(S)                       \
  TYPEMAP_TEXT_VALUE_TARGETS(TYPEMAP_DECLARE_TEXT_CONVERTER, S) \
  TYPEMAP_STRING_OTHER_TARGETS(TYPEMAP_DECLARE_TEXT_CONVERTER, S)
#define TYPEMAP_DECLARE_BYTES_SOURCE(S) TYPEMAP_BYTES_TARGETS(TYPEMAP_DECLARE_TEXT_CONVERTER, S)
TYPEMAP_STRING_SOURCES(TYPEMAP_DECLARE_STRING_SOURCE)
TYPEMAP_BYTES_SOURCES(TYPEMAP_DECLARE_BYTES_SOURCE)
TYPEMAP_VARIANT_TARGETS(TYPEMAP_DECLARE_TEXT_CONVERTER, Variant)
TYPEMAP_GUID_TARGETS(TYPEMAP_DECLARE_TEXT_CONVERTER, Guid)
TYPEMAP_BLOB_TARGETS(TYPEMAP_DECLARE_TEXT_CONVERTER, Blob)
TYPEMAP_MEMO_TARGETS(TYPEMAP_DECLARE_TEXT_CONVERTER, Memo)
TYPEMAP_MEMO_TARGETS(TYPEMAP_DECLARE_TEXT_CONVERTER, WideMemo)
#undef TYPEMAP_DECLARE_BYTES_SOURCE
#undef TYPEMAP_DECLARE_STRING_SOURCE
#undef TYPEMAP_DECLARE_TEXT_CONVERTER
// UTF-16 text into a dtBlob slot as its code units (no width check).
TConvertStatus WideStringToBlob(TConvertInfo& ConvertInfo);
TConvertStatus ExtWideStringToBlob(TConvertInfo& ConvertInfo);

}  // namespace TDataConverters

// Registration of each family's routines in TConverterDirectory (module start-up).
namespace StringConverters {
void RegisterRoutines();
}
namespace BlobConverters {
void RegisterRoutines();
}
namespace BytesConverters {
void RegisterRoutines();
}
namespace VariantConverters {
void RegisterRoutines();
}
namespace GuidConverters {
void RegisterRoutines();
}
