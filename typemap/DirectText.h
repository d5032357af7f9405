// Text of numbers, dates and times written straight into a caller's stack
// buffer, and such a buffer stored into a text target: the converters'
// text targets produce their values through these routines, so a value
// costs its digits and one copy, with no allocation and no format string
// interpreted per value.
//
// Guarantees:
// - Every writer gives exactly the text of the general routine it stands
//   beside (Int64ToText / UInt64ToText, FloatToGeneralText, the driver's
//   default date and time layouts), byte for byte; the round-trip float
//   writers are the text targets' own, and their text reads back as the
//   value written.
// - WriteTextBuffer gives a text target exactly what WriteTextTarget gives
//   it for the same characters (bytes, length, status); only the wide
//   targets of texts longer than MaxBufferText go through a heap copy.
// - No writer reads shared state other than the settings it is given.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "rtl/FormatSettings.h"
#include "typemap/ConvertInfo.h"

namespace DirectText {

// Room a caller gives each writer (the longest text any writer produces,
// a general float of a long double with 64 digits and an exponent, fits).
constexpr int MaxBufferText = 160;

// The decimal digits of value, "-" before a negative one; the length.
// out: room for 20 characters.
int WriteInt(std::int64_t value, char* out);
int WriteUInt(std::uint64_t value, char* out);

// FloatToGeneralText's text (digits significant digits, separator as the
// decimal separator) written to out (room for MaxBufferText); the length.
int WriteGeneralFloat(long double value, int digits, char separator, char* out);
// The same text for a double, without long double arithmetic.
int WriteGeneralFloat(double value, int digits, char separator, char* out);
// The text of a double as text targets get it: the general text of 15
// digits when it reads back as value, else the shortest digits that do (16
// or 17), laid out alike (fixed notation for decimal exponents -5 .. 14).
// "Nan", "+Inf", "-Inf", "0" as the general text writes them.
int WriteRoundTripFloat(double value, char separator, char* out);
// The text of a single: the shortest digits that read back as the same
// single (at most 9), laid out as the general text of 10 digits is.
int WriteRoundTripSingle(float value, char separator, char* out);

// Whether settings hold the driver's default layouts (short date
// "yyyy-mm-dd", long time "hh:mm:ss", ":" between the time fields), the
// layouts the fixed writers below produce.
bool IsDriverLayout(const TFormatSettings& settings);

// "yyyy-mm-dd" of a proleptic Gregorian date (1 <= year <= 9999); 10
// characters.
int WriteDate(int year, int month, int day, char* out);
// "hh:mm:ss" (0 <= each field < 100); 8 characters.
int WriteTime(int hour, int minute, int second, char* out);
// "." and the first digits (at most width) of value written with width
// digits, zeros on the left; nothing for digits <= 0. The length.
int WriteFraction(std::uint32_t value, std::int32_t digits, int width, char* out);

// TimeFractionText's text of units time units (1/10,000 s): "." and three
// digits, and the fourth when it is not zero; nothing when units is 0 and
// omitZero; maxDigits (0..4) cuts the digits. The length (at most 5).
int WriteTimeFraction(std::int32_t units, bool omitZero, int maxDigits, char* out);

// CopyStrPiece's copy with conversion errors ignored into a target at
// offset 0 (dest with room for destLen characters and a NUL, destLen >= 0;
// null: nothing written, as for a target too small for its NUL): the
// characters of text (length >= 0 of them) from sourceOffset >= 0 on, as
// many as destLen holds, then a NUL. sourceLen gets the characters left
// from sourceOffset on (0 past the end); csStringTruncated when they do not
// all fit, else csSuccess.
inline TConvertStatus CopyText(const char* text, std::int32_t length, std::int32_t sourceOffset, char* dest,
                               std::int32_t destLen, std::int32_t& sourceLen) {
  sourceLen = length > sourceOffset ? length - sourceOffset : 0;
  const bool fits = sourceLen <= destLen;
  const std::int32_t n = fits ? sourceLen : destLen;
  if (dest != nullptr) {
    if (n > 0) std::memcpy(dest, text + sourceOffset, static_cast<std::size_t>(n));
    dest[n] = 0;
  }
  return fits ? csSuccess : csStringTruncated;
}

// The status the number routines give a number text (length characters,
// sep its decimal separator) before it is copied into a text target of
// destLen characters: csSuccess when it fits, csStringTruncated when the
// whole digits fit and only fraction digits are cut, csValueOverflow when
// the whole digits do not fit. The whole digits are the number's: with an
// exponent, the sign and the mantissa's whole digits moved by the exponent
// ("1.5E20": 21, "-1.5E-7": "-0", 2), not the characters before the "E".
TConvertStatus NumberTextStatus(const char* text, std::int32_t length, std::int32_t destLen, char sep);

// The text a text target of destLen characters gets of a number's text when
// its piece from sourceOffset on is read: false (the text itself) unless
// the text has an exponent and is cut (or this is a later piece of such a
// cut) with its whole digits fitting (NumberTextStatus); then true, and
// fixed gets the same number written without an exponent ("1.5E-20" as
// "0.000000000000000000015"), whose cut loses only fraction digits. No
// prefix of the exponent form ("1.5E2" of "1.5E20") is the number.
bool FixedNumberText(const char* text, std::int32_t length, std::int32_t destLen, std::int32_t sourceOffset,
                     char sep, std::string& fixed);

// The status of a date-time text copied into a text target of destLen
// characters from sourceOffset on (copied: CopyText's or WriteTextBuffer's
// status): a time stamp's text cut at or after its seconds
// ("yyyy-mm-dd hh:mm:ss", only fraction digits lost) is csStringTruncated,
// and so is a later piece's cut; any other cut csValueOverflow.
constexpr std::int32_t StampSecondsLength = 19;
inline TConvertStatus DateTimeTextStatus(TConvertStatus copied, bool stamp, std::int32_t destLen,
                                         std::int32_t sourceOffset) {
  if (copied != csStringTruncated || sourceOffset > 0) return copied;
  return stamp && destLen >= StampSecondsLength ? csStringTruncated : csValueOverflow;
}

// Stores length characters of text (ASCII) into ci's text target
// (dtString, dtExtString, dtWideString, dtExtWideString) as
// WriteTextTarget does: SourceLen set to length, the piece copy's status.
TConvertStatus WriteTextBuffer(TConvertInfo& ci, TDataType target, const char* text, std::int32_t length);

}  // namespace DirectText
