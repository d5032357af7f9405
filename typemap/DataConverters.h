// The converter routines and their shared helpers.
//
// TSizeConverters are the size routines of the registry (destination length
// or scale from the source's). TDataConverters is the namespace of every
// converter routine (TConvertProcedure, named <Source>To<Target>) and of the
// helpers they are built from: number text and number parsing with range
// checks, integer narrowing, currency/BCD/float forms, GUID, blob, byte and
// text piece copies, variants, and date and time text and values. The other
// converter families add their routines to the same namespace in their own
// headers.
//
// Conventions of every helper: problems come back as a TConvertStatus, never
// as an exception (assertion failures for program errors excepted). A helper
// told to ignore errors stores the nearest value it can and still returns
// the status; otherwise it stores nothing. Text is a byte string; text
// routines take the format settings they use by reference and never write
// shared settings.
#pragma once

#include <cstdint>
#include <string>

#include "memdata/Blob.h"
#include "memdata/JWTimeStamp.h"
#include "rtl/Bcd.h"
#include "rtl/DateTime.h"
#include "rtl/Variant.h"
#include "typemap/ConvertInfo.h"

namespace TSizeConverters {
std::int32_t SameSize(std::int32_t Value);
std::int32_t DoubleSize(std::int32_t Value);
std::int32_t HalfSize(std::int32_t Value);   // unsigned shift: -1 gives 2147483647
std::int32_t ZeroSize(std::int32_t Value);
std::int32_t Size20(std::int32_t Value);
std::int32_t Size32(std::int32_t Value);
std::int32_t GuidTextSize(std::int32_t Value);  // 38
}  // namespace TSizeConverters

// The 10-byte x87 extended value of a dtExtended slot, read and written
// through long double (80-bit on x86-64).
long double ReadExtended(const void* source);
void WriteExtended(void* dest, long double value);

namespace TDataConverters {

// Registered for a pair whose routine no converter family has supplied:
// writes nothing and reports csInvalidDataMapping.
TConvertStatus RoutineNotAvailable(TConvertInfo& ConvertInfo);

// ---------------- Status and separators ----------------
void ReplaceDecimalSeparator(std::string& text, char separator);
void NormalizeDecimalSeparator(std::string& text);

// ---------------- Number to text ----------------
// value in units of 1/10000: 12345678 -> "1234.5678", -5000 -> "-0.5".
void CurrencyToText(std::string& text, std::int64_t value, const TFormatSettings& settings);
TConvertStatus CurrencyToStr(std::int64_t value, std::string& text, std::int32_t precision, std::int32_t scale);
TConvertStatus CurrencyToTextPadded(std::int64_t value, std::int32_t scale, std::string& text,
                                    std::int32_t destLen, const TFormatSettings& settings);
TConvertStatus CheckNumericStr(const std::string& text, std::int32_t precision, std::int32_t scale,
                               const TFormatSettings& settings);
TConvertStatus CheckNumericTextLength(const std::string& text, std::int32_t destLen,
                                      const TFormatSettings& settings);
TConvertStatus PadToScale(std::string& text, std::int32_t scale, std::int32_t destLen,
                          const TFormatSettings& settings);
std::string Int8ToText(std::int8_t value);
std::string UInt8ToText(std::uint8_t value);
std::string Int16ToText(std::int16_t value);
std::string UInt16ToText(std::uint16_t value);
std::string Int32ToText(std::int32_t value);
std::string UInt32ToText(std::uint32_t value);
std::string Int64ToText(std::int64_t value);
std::string UInt64ToText(std::uint64_t value);
// General float text: p significant digits (10 for a single, 15 otherwise),
// fixed notation for decimal exponents -5 .. p-1, else d.dddE+x; "Nan",
// "+Inf", "-Inf"; "-0" becomes "0".
std::string FloatToGeneralText(long double value, int digits, char separator);
TConvertStatus SingleToTextChecked(float value, std::string& text, std::int32_t destLen,
                                   const TFormatSettings& settings);
TConvertStatus FloatToTextChecked(double value, std::string& text, std::int32_t destLen,
                                  const TFormatSettings& settings);
TConvertStatus ExtendedToTextChecked(long double value, std::string& text, std::int32_t destLen,
                                     const TFormatSettings& settings);
TConvertStatus SingleToTextPrecision(float value, std::string& text, std::int32_t precision, std::int32_t scale);
TConvertStatus FloatToTextPrecision(double value, std::string& text, std::int32_t precision, std::int32_t scale);
TConvertStatus ExtendedToTextPrecision(long double value, std::string& text, std::int32_t precision,
                                       std::int32_t scale);
TConvertStatus BcdToTextPadded(const TBcd& bcd, std::int32_t scale, std::string& text, std::int32_t destLen,
                               const TFormatSettings& settings);
TConvertStatus BcdToTextChecked(const TBcd& bcd, std::string& text, std::int32_t precision, std::int32_t scale);
inline TConvertStatus BcdToStrChecked(const TBcd& bcd, std::string& text, std::int32_t precision,
                                      std::int32_t scale) {
  return BcdToTextChecked(bcd, text, precision, scale);
}
void BoolToText(std::int16_t value, std::string& text);

// ---------------- Text to number ----------------
TConvertStatus StrToInt64Checked(const std::string& text, std::int64_t& value);
TConvertStatus StrToUInt64Checked(const std::string& text, std::uint64_t& value);
TConvertStatus StrToInt8Checked(const std::string& text, std::int8_t& value, bool ignore);
TConvertStatus StrToUInt8Checked(const std::string& text, std::uint8_t& value, bool ignore);
TConvertStatus StrToInt16Checked(const std::string& text, std::int16_t& value, bool ignore);
TConvertStatus StrToUInt16Checked(const std::string& text, std::uint16_t& value, bool ignore);
TConvertStatus StrToInt32Checked(const std::string& text, std::int32_t& value, bool ignore);
TConvertStatus StrToUInt32Checked(const std::string& text, std::uint32_t& value, bool ignore);
TConvertStatus StrToInt64Range(const std::string& text, std::int64_t& value, bool ignore);
TConvertStatus StrToUInt64Range(const std::string& text, std::uint64_t& value, bool ignore);
TConvertStatus StrToSingleValue(const std::string& text, float& value, bool ignore);
TConvertStatus StrToFloatValue(const std::string& text, double& value, bool ignore);
TConvertStatus StrToExtendedValue(const std::string& text, long double& value, bool ignore);
TConvertStatus StrToBcdValue(const std::string& text, std::int64_t& value, std::int32_t precision,
                             std::int32_t scale, bool ignore);
TConvertStatus StrToFmtBcdValue(const std::string& text, TBcd& value, std::int32_t precision, std::int32_t scale,
                                bool ignore);
TConvertStatus StrToBoolValue(const std::string& text, std::int16_t& value, bool ignore);

// ---------------- Integer narrowing ----------------
// csValueOutOfRange when the value does not fit; with ignore the nearest
// bound of the target is stored (0 for a negative value into an unsigned
// target, the maximum for any value above the range).
template <class Target, class Source>
TConvertStatus NarrowInteger(Source value, Target& result, bool ignore);

// ---------------- The single range ----------------
// Whether x becomes a finite single: every value below the halfway point
// between the largest single (FLT_MAX) and 2^128 rounds to at most FLT_MAX
// (so the shortest text of FLT_MAX, 3.4028235E38, is a single), from there
// on it would be an infinity. NaN and the infinities are no concern here.
inline bool FitsSingle(long double x) {
  constexpr long double Overflow = 0x1.ffffffp+127L;  // 2^128 - 2^103
  return !(x >= Overflow || x <= -Overflow);
}
// The largest single with the sign of x: what a value beyond the range
// stores under IgnoreConvertErrors.
inline float SingleBound(long double x) { return x < 0 ? -0x1.fffffep+127f : 0x1.fffffep+127f; }

// ---------------- Float and currency to integer ----------------
// The value truncated toward zero (csFractionTruncated when it had a
// fraction). A whole part out of range (infinities included; -0.5 into an
// unsigned type is 0, not out of range): csValueOutOfRange and the nearest
// bound stored; NaN: csValueOutOfRange and 0.
TConvertStatus SingleToInt64Value(float value, std::int64_t& result);
TConvertStatus FloatToInt64Value(double value, std::int64_t& result);
TConvertStatus ExtendedToInt64Value(long double value, std::int64_t& result);
TConvertStatus SingleToUInt64Value(float value, std::uint64_t& result);
TConvertStatus FloatToUInt64Value(double value, std::uint64_t& result);
TConvertStatus ExtendedToUInt64Value(long double value, std::uint64_t& result);
// Currency form (value * 10000) to whole numbers.
TConvertStatus CurrencyToInt64Value(std::int64_t value, std::int64_t& result);
TConvertStatus CurrencyToUInt64Value(std::int64_t value, std::uint64_t& result);

// ---------------- Float to the currency form (dtBCD) ----------------
TConvertStatus ExtendedToBcdValue(long double x, std::int64_t& value, std::int32_t precision, std::int32_t scale,
                                  bool ignore);
TConvertStatus ExtendedToBcdValueTolerant(long double x, std::int64_t& value, std::int32_t precision,
                                          std::int32_t scale, bool ignore);
TConvertStatus ApplyBcdScale(std::int64_t value, std::int64_t& dest, std::int32_t precision, std::int32_t scale,
                             bool ignore);
TConvertStatus ApplyBcdScaleUnsigned(std::uint64_t value, std::uint64_t& dest, std::int32_t precision,
                                     std::int32_t scale, bool ignore);

// ---------------- FMTBCD forms ----------------
TConvertStatus FmtBcdToInt64Value(const TBcd& bcd, std::int64_t& value);
TConvertStatus FmtBcdToUInt64Value(const TBcd& bcd, std::uint64_t& value);
TConvertStatus BcdToCurrency(const TBcd& bcd, std::int64_t& value, std::int32_t precision, std::int32_t scale,
                             bool ignore);
TConvertStatus FitBcd(TBcd& dest, std::int32_t precision, std::int32_t scale, bool ignore, const TBcd& value);
inline TConvertStatus FitBcdToPrecision(TBcd& dest, std::int32_t precision, std::int32_t scale, bool ignore,
                                        const TBcd& value) {
  return FitBcd(dest, precision, scale, ignore, value);
}

// ---------------- Direct copies ----------------
TConvertStatus CopyByte(TConvertInfo& ConvertInfo);
TConvertStatus CopyWord(TConvertInfo& ConvertInfo);
TConvertStatus CopyLongWord(TConvertInfo& ConvertInfo);

// ---------------- GUIDs ----------------
// Braces added when missing; a text that is no GUID gives csInvalidGUIDValue
// (with ignore the null GUID text is written). sourceLen := the text's
// length, destLen := 38; dest holds 39 characters.
TConvertStatus CopyGuidText(const std::string& text, std::int32_t& sourceLen, char* dest, std::int32_t& destLen,
                            bool ignore);
inline TConvertStatus PutGuidText(const std::string& text, std::int32_t& sourceLen, char* dest,
                                  std::int32_t& destLen, bool ignore) {
  return CopyGuidText(text, sourceLen, dest, destLen, ignore);
}
// 16 bytes in storage order as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
TConvertStatus GuidBytesToText(const void* source, std::int32_t& sourceLen, char* dest, std::int32_t& destLen,
                               bool ignore);
// The 32 hexadecimal digits of a GUID text (braces optional, "-" ignored) as
// 16 bytes in text order. A text that is not exactly that gives
// csInvalidGUIDValue (with ignore 16 zero bytes); a destination below 16
// bytes gives csBinaryTruncated (with ignore the bytes that fit).
TConvertStatus GuidTextToBytes(const char* source, std::int32_t sourceLen, void* dest, std::int32_t destLen,
                               bool ignore);

// ---------------- Blobs ----------------
// The blob a record slot refers to (the slot holds its handle); nullptr
// when the slot is empty.
TBlob* BlobFromSlot(const void* slot);
TConvertStatus CopyPieceToBlob(const void* source, std::int32_t sourceOffset, std::int32_t& sourceLen, TBlob* blob,
                               std::int32_t destOffset, std::int32_t& destLen, bool ignore);
TConvertStatus CopyPieceToBlob(const void* source, std::int32_t& sourceLen, TBlob* blob, std::int32_t& destLen,
                               bool ignore);
TConvertStatus CopyStrPieceToMemo(const std::string& text, std::int32_t sourceOffset, std::int32_t& sourceLen,
                                  TBlob* blob, std::int32_t destOffset, std::int32_t& destLen, bool ignore);
TConvertStatus CopyWideStrPieceToWideMemo(const WideString& text, std::int32_t sourceOffset,
                                          std::int32_t& sourceLen, TBlob* blob, std::int32_t destOffset,
                                          std::int32_t& destLen, bool ignore, bool setUnicode);
TConvertStatus BlobToFixedBytes(TBlob* blob, void* dest, std::int32_t destLen, bool ignore);
TConvertStatus CopyBlobPiece(TBlob* blob, std::int32_t sourceOffset, std::int32_t& sourceLen, void* dest,
                             std::int32_t destOffset, std::int32_t& destLen, bool ignore);
TConvertStatus CopyBlobPieceToVarBytes(TBlob* blob, std::int32_t sourceOffset, std::int32_t& sourceLen,
                                       void* dest, std::int32_t destOffset, std::int32_t& destLen, bool ignore);
TConvertStatus CopyBlobPieceToHeap(TStringHeap* heap, TBlob* blob, std::int32_t sourceOffset,
                                   std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                   std::int32_t& destLen, bool ignore);
TConvertStatus CopyBlobPieceToHeapVar(TStringHeap* heap, TBlob* blob, std::int32_t sourceOffset,
                                      std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                      std::int32_t& destLen, bool ignore);
TConvertStatus BlobToAnsiText(TBlob* blob, std::int32_t& sourceOffset, std::int32_t& sourceLen,
                              std::int32_t destOffset, std::int32_t destLen, std::string& text);
TConvertStatus BlobToWideText(TBlob* blob, std::int32_t& sourceOffset, std::int32_t& sourceLen,
                              std::int32_t destOffset, std::int32_t destLen, WideString& text, bool checkUnicode);
TConvertStatus BlobToWideString(TBlob* blob, std::int32_t& sourceLen, WideString& text, bool whole);
TConvertStatus BlobToString(TBlob* blob, std::int32_t& sourceLen, std::string& text, bool whole);

// ---------------- Bytes and text ----------------
void BytesToAnsiText(const void* source, std::int32_t& len, std::string& text);
void BytesToWideText(const void* source, std::int32_t& len, WideString& text);
void VarBytesToAnsiText(const void* varBytes, std::string& text, std::int32_t& len);
void VarBytesToWideText(const void* varBytes, WideString& text, std::int32_t& len);
TConvertStatus CopyBytesPiece(const void* source, std::int32_t sourceOffset, std::int32_t& sourceLen, void* dest,
                              std::int32_t destOffset, std::int32_t& destLen, bool ignore);
TConvertStatus CopyBytesPieceToVarBytes(const void* source, std::int32_t sourceOffset, std::int32_t& sourceLen,
                                        void* dest, std::int32_t destOffset, std::int32_t& destLen, bool ignore);
TConvertStatus CopyBytesPieceToHeap(TStringHeap* heap, const void* source, std::int32_t sourceOffset,
                                    std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                    std::int32_t& destLen, bool ignore);
TConvertStatus CopyBytesPieceToHeap(TStringHeap* heap, const void* source, std::int32_t& sourceLen,
                                    void* destSlot, std::int32_t& destLen, bool ignore);
TConvertStatus CopyVarBytesPieceToHeap(TStringHeap* heap, const void* source, std::int32_t sourceOffset,
                                       std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                       std::int32_t& destLen, bool ignore);
TConvertStatus CopyVarBytesPieceToHeap(TStringHeap* heap, const void* source, std::int32_t& sourceLen,
                                       void* destSlot, std::int32_t& destLen, bool ignore);
TConvertStatus CopyFixedBytes(const void* source, std::int32_t sourceLen, void* dest, std::int32_t destLen,
                              bool ignore);
TConvertStatus CopyVarBytesFixed(const void* varBytes, void* dest, std::int32_t destLen, bool ignore);
void BytesToByteString(std::string& text, const void* source, std::int32_t count);
void BytesPtrToByteString(std::string& text, const void* sourceSlot, std::int32_t count);
void WideCharsToString(WideString& text, const WideChar* source, std::int32_t count);
void WideCharsPtrToString(WideString& text, const void* sourceSlot, std::int32_t count);

// ---------------- Text pieces ----------------
// Copies what fits of source[sourceOffset..] to dest[destOffset..] with a
// terminating zero (dest holds destLen + 1 characters). sourceLen < 0: the
// zero-terminated length. On return sourceLen is the remaining source
// length and destLen the destination length including the offset
// (csStringTruncated without ignore: nothing written, destLen the space left).
TConvertStatus CopyStrPiece(const char* source, std::int32_t sourceOffset, std::int32_t& sourceLen, char* dest,
                            std::int32_t destOffset, std::int32_t& destLen, bool ignore);
TConvertStatus CopyWideStrPiece(const WideChar* source, std::int32_t sourceOffset, std::int32_t& sourceLen,
                                WideChar* dest, std::int32_t destOffset, std::int32_t& destLen, bool ignore);
// The same into a new string-heap buffer stored in *destSlot (the first
// destOffset characters of the previous buffer kept, the previous released).
TConvertStatus CopyStrPieceToHeap(TStringHeap* heap, const char* source, std::int32_t sourceOffset,
                                  std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                  std::int32_t& destLen, bool ignore);
TConvertStatus CopyWideStrPieceToHeap(TStringHeap* heap, const WideChar* source, std::int32_t sourceOffset,
                                      std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                      std::int32_t& destLen, bool ignore);

// ---------------- Variants ----------------
// The address and size of a variant's data; csInvalidDataMapping for a kind
// without a plain data block.
TConvertStatus VariantDataPointer(const Variant& value, const void*& data, std::int32_t& size);
inline TConvertStatus GetVariantData(const Variant& value, const void*& data, std::int32_t& size) {
  return VariantDataPointer(value, data, size);
}
// The variant object a dtVariant slot refers to (assertion failure when none).
TVariantObject& VariantObjectFromSlot(void* slot);

// ---------------- Target writers ----------------
// The steps that store a produced value into a text, memo, raw-bytes or
// variant target (by the target's data type), shared by every family.
// Text: the piece copy from text position 0 to DestOffset; returns its
// status (csStringTruncated when the text does not fit).
TConvertStatus WriteTextTarget(TConvertInfo& ConvertInfo, TDataType target, const std::string& text);
// Memo (dtMemo 8-bit, dtWideMemo UTF-16): from SourceOffset at DestOffset,
// DestLen <= 0 meaning no limit.
TConvertStatus WriteMemoTarget(TConvertInfo& ConvertInfo, TDataType target, const std::string& text);
// dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob from n bytes;
// DestLen := the bytes written (n, or the capacity a short one cut it to).
TConvertStatus WriteRawBytesTarget(TConvertInfo& ConvertInfo, TDataType target, const void* data,
                                   std::int32_t n);
// Replaces the value of the dtVariant slot's variant object.
TConvertStatus WriteVariantTarget(TConvertInfo& ConvertInfo, const Variant& value);

// ---------------- Date and time ----------------
void FitDateTimeFormat(std::string& result, const std::string& format, std::int32_t destLen);
TConvertStatus DateToText(std::int32_t date, std::string& text, const std::string& format,
                          const TFormatSettings& settings);
// time: 1/10,000 s since midnight (0 .. 863,999,999, else empty text and
// csInvalidDateTimeValue). fractionDigits > 0 adds a fraction that is not
// zero: "." and three digits, the fourth when it is not zero, at most
// fractionDigits digits.
TConvertStatus TimeToText(std::int32_t time, std::int32_t fractionDigits, std::string& text,
                          const std::string& format, const TFormatSettings& settings);
// value: milliseconds (day number * 86400000 + milliseconds of the day).
TConvertStatus DateTimeToText(double value, std::int32_t fractionDigits, std::string& text,
                              const std::string& format, const TFormatSettings& settings);
TConvertStatus SQLTimeStampToText(const TSQLTimeStamp& value, std::int32_t fractionDigits, std::string& text,
                                  const std::string& format, const TFormatSettings& settings);
TConvertStatus SQLTimeStampOffsetToText(const TSQLTimeStampOffset& value, std::int32_t fractionDigits,
                                        std::string& text, const std::string& format,
                                        const TFormatSettings& settings);
// Parsing with the format of a mapping rule; each works on its own copy of
// the conversion settings.
bool TryStrToDateTimeDateFmt(const std::string& text, const std::string& dateFormat, TDateTime& value);
bool TryStrToDateTimeTimeFmt(const std::string& text, const std::string& timeFormat, TDateTime& value);
bool TryStrToDateTimeFmt(const std::string& text, const std::string& format, TDateTime& value);
// Whether a date-time text is a time alone (its first blank-separated word
// holds a ':'): it names no day.
bool IsTimeOnlyText(const std::string& text);
// The literal a date-time text has the form of (blanks and control
// characters around it ignored): a date (one word with two date separators,
// '-', '/' or '.', and no ':'), a time (one word with a ':'), a time stamp (a
// date word, blanks, a time word), or none (a bare number such as "12",
// which the parser reads as a time of day, or a date with a time lacking
// its ':'). The parser still decides whether the fields are valid.
enum class TDateTimeShape { None, Date, Time, Stamp };
TDateTimeShape DateTimeShapeOf(const std::string& text);
// The text with each tab a blank: ODBC's rules read tabs around and between
// a literal's words as blanks, as the server does.
std::string TabsAsBlanks(std::string text);
// date: the day number; a time part dropped is csDataTruncated (a time
// alone gives the day of TDateTime 0, 1899-12-30).
TConvertStatus StrToDateValue(const std::string& text, const std::string& format, std::int32_t& date, bool ignore);
// The fraction of a second a time or date-time text writes after its
// seconds (the digits after the last ':' group, '.' or ','), in 1/10,000 s
// (finer digits dropped); false when it has none.
bool TextFractionUnits(const std::string& text, std::int32_t& units);
// time: 1/10,000 s since midnight, the fraction as the text writes it. A
// time stamp's text gives its time with csDataTruncated (the date dropped).
TConvertStatus StrToTimeValue(const std::string& text, const std::string& format, std::int32_t& time, bool ignore);
// value: milliseconds, as dtDateTime travels in converters.
TConvertStatus StrToDateTimeValue(const std::string& text, const std::string& format, double& value, bool ignore);
// Splits "... hh:nn:ss.fffffffff" into the text before the fraction and
// the fraction in nanoseconds (0 and the whole text when there is none).
void SplitFraction(const std::string& text, const TFormatSettings& settings, std::string& rest,
                   std::uint32_t& fraction);
bool TryStrToSQLTimeStampText(const std::string& text, const std::string& format, TSQLTimeStamp& value);
inline bool TryTextToSQLTimeStamp(const std::string& text, const std::string& format, TSQLTimeStamp& value) {
  return TryStrToSQLTimeStampText(text, format, value);
}
TConvertStatus StrToSQLTimeStampValue(const std::string& text, const std::string& format, TSQLTimeStamp& value,
                                      bool ignore);
TConvertStatus StrToSQLTimeStampOffsetValue(const std::string& text, const std::string& format,
                                            TSQLTimeStampOffset& value, bool ignore);
// msecs: milliseconds; a negative day becomes 693594 and a negative time 0,
// each with csInvalidDateTimeValue.
TConvertStatus DateTimeToTimeStampChecked(double msecs, TTimeStamp& timeStamp);
void TimeStampToSQLTimeStamp(const TTimeStamp& timeStamp, TSQLTimeStamp& value);
void TimeStampToSQLTimeStampOffset(const TTimeStamp& timeStamp, TSQLTimeStampOffset& value);
// The structure the date-time -> SQL time-stamp routine
// (DateTimeToSQLTimeStamp) stores for msecs (milliseconds, as dtDateTime
// travels in converters) where it succeeds; false, value untouched, where
// it answers another status.
bool TryDateTimeToSQLTimeStamp(double msecs, TSQLTimeStamp& value);
void SQLTimeStampToLocalOffset(const TSQLTimeStamp& value, TSQLTimeStampOffset& result);
void SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& value, TSQLTimeStamp& result);
TConvertStatus SQLTimeStampToTimeStamp(const TSQLTimeStamp& value, TTimeStamp& timeStamp);
TConvertStatus SQLTimeStampOffsetToTimeStamp(const TSQLTimeStampOffset& value, TTimeStamp& timeStamp);
TConvertStatus SQLTimeStampToDateValue(const TSQLTimeStamp& value, std::int32_t& date);
// time: 1/10,000 s since midnight (finer fractions dropped).
TConvertStatus SQLTimeStampToTimeValue(const TSQLTimeStamp& value, std::int32_t& time);
TConvertStatus ValidateSQLTimeStamp(TSQLTimeStamp& value);
TConvertStatus ValidateSQLTimeStampOffset(TSQLTimeStampOffset& value);
TConvertStatus CopyValidSQLTimeStamp(const TSQLTimeStamp& value, TSQLTimeStamp& result);
TConvertStatus CopyValidSQLTimeStampOffset(const TSQLTimeStampOffset& value, TSQLTimeStampOffset& result);

// ---------------- Integer and floating-point converters ----------------
// Every source of the two families has one routine per target; the
// integer-to-integer routine of a source to itself does not exist.
#define TYPEMAP_NUMERIC_TARGETS(X, S)                                                                   \
  X(S, Int8) X(S, UInt8) X(S, Int16) X(S, UInt16) X(S, Int32) X(S, UInt32) X(S, Int64) X(S, UInt64)     \
  X(S, Single) X(S, Float) X(S, Extended) X(S, BCD) X(S, FMTBCD) X(S, Bool) X(S, String)                \
  X(S, WideString) X(S, ExtString) X(S, ExtWideString) X(S, Memo) X(S, WideMemo) X(S, Bytes)            \
  X(S, VarBytes) X(S, ExtBytes) X(S, ExtVarBytes) X(S, Variant) X(S, Blob)
#define TYPEMAP_NUMERIC_SOURCES(X)                                                                       \
  X(Int8) X(UInt8) X(Int16) X(UInt16) X(Int32) X(UInt32) X(Int64) X(UInt64) X(Single) X(Float) X(Extended)
#define TYPEMAP_DECLARE_CONVERTER(S, T) TConvertStatus S##To##T(TConvertInfo& ConvertInfo);
#define TYPEMAP_DECLARE_SOURCE(S) TYPEMAP_NUMERIC_TARGETS(TYPEMAP_DECLARE_CONVERTER, S)
TYPEMAP_NUMERIC_SOURCES(TYPEMAP_DECLARE_SOURCE)
#undef TYPEMAP_DECLARE_SOURCE
#undef TYPEMAP_DECLARE_CONVERTER
// (The lists above include S##To##S for each source; those routines are
// defined as plain copies and are not registered.)

// A dtCurrency source read as a double into the currency form, tolerating
// the representation error of a stored currency.
TConvertStatus CurrencyToBCD(TConvertInfo& ConvertInfo);
// The 8 bytes of a double copied unchanged (dtFloat <-> dtCurrency).
TConvertStatus FloatToCurrency(TConvertInfo& ConvertInfo);
// Copies the blob reference of the source slot into the destination slot,
// taking a reference of its own for the destination and releasing what
// the destination slot held before.
TConvertStatus MemoToBlob(TConvertInfo& ConvertInfo);
inline TConvertStatus WideMemoToBlob(TConvertInfo& ConvertInfo) { return MemoToBlob(ConvertInfo); }

}  // namespace TDataConverters

// Registration of the two families' routines in TConverterDirectory (module start-up).
namespace IntegerConverters {
void RegisterRoutines();
}
namespace FloatConverters {
void RegisterRoutines();
}

// ---- Integer narrowing (template definition) ----
#include <limits>
#include <type_traits>
template <class Target, class Source>
TConvertStatus TDataConverters::NarrowInteger(Source value, Target& result, bool ignore) {
  static_assert(std::is_integral<Source>::value && std::is_integral<Target>::value, "integers only");
  using TL = std::numeric_limits<Target>;
  bool below, above;
  if constexpr (std::is_signed<Source>::value) {
    below = std::is_signed<Target>::value ? (static_cast<std::int64_t>(value) < static_cast<std::int64_t>(TL::min()))
                                          : (value < 0);
    above = value > 0 && static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(TL::max());
  } else {
    below = false;
    above = static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(TL::max());
  }
  if (!below && !above) {
    result = static_cast<Target>(value);
    return csSuccess;
  }
  if (ignore) result = below ? TL::min() : TL::max();
  return csValueOutOfRange;
}
