// Size routines and number helpers of the converters: number text with the
// caller's decimal separator, length/precision/scale checks of number text,
// parsing with range checks, float and currency to integers, and the
// currency (dtBCD) and TBcd (dtFMTBCD) forms. See DataConverters.h.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/JWFunctions.h"
#include "typemap/DataConverters.h"
#include "typemap/DirectText.h"

// ---------------- Size routines ----------------
namespace TSizeConverters {
std::int32_t SameSize(std::int32_t Value) { return Value; }
// The product is formed in unsigned arithmetic, where overflow wraps, because signed overflow
// would be undefined.
std::int32_t DoubleSize(std::int32_t Value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(Value) * 2u);
}
// The unsigned shift rounds an odd size down (7 gives 3) and never yields a negative number: -1
// becomes 2147483647.
std::int32_t HalfSize(std::int32_t Value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Value) >> 1); }
std::int32_t ZeroSize(std::int32_t) { return 0; }
std::int32_t Size20(std::int32_t) { return 20; }
std::int32_t Size32(std::int32_t) { return 32; }
// 32 hexadecimal digits, 4 hyphens and 2 braces. The terminating NUL is not counted.
std::int32_t GuidTextSize(std::int32_t) { return 38; }
}  // namespace TSizeConverters

// The stored form is 10 bytes, while long double usually occupies more in memory. Starting from 0
// defines the remaining bytes, and memcpy lets the source lie at any alignment.
long double ReadExtended(const void* source) {
  long double v = 0;
  static_assert(sizeof(long double) >= 10, "long double must hold the x87 extended format");
  std::memcpy(&v, source, 10);
  return v;
}

// Writes 10 bytes and leaves out the padding of long double, so a 10-byte destination is not
// overrun.
void WriteExtended(void* dest, long double value) { std::memcpy(dest, &value, 10); }

namespace TDataConverters {

namespace {

// With the 64-bit significand of the x87 format these three limits are exact, so the comparisons
// in FloatToWhole are right up to the last integer.
constexpr long double Int64Low = -9223372036854775808.0L;
constexpr long double Int64High = 9223372036854775807.0L;
constexpr long double UInt64High = 18446744073709551615.0L;
// The Int64 maximum divided by 10000, rounded down: whole parts up to here can be scaled by 10000
// without overflow.
constexpr std::int64_t MaxCurrencyWhole = 922337203685477;
// Indexed by scale, the number of fraction digits to keep. An entry is the smallest currency step
// at that scale: scale 2 gives 100, which is 0.01 in units of 1/10000.
constexpr std::int64_t BcdScaleSteps[4] = {10000, 1000, 100, 10};

// The position counts from 1, with 0 for no separator, so the text size minus the position is the
// number of fraction digits. In "12.5" the separator is at 3 and one digit follows.
int SeparatorPos(const std::string& text, char sep) {
  std::size_t p = text.find(sep);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

// Reads a decimal text (blanks around, sign, separator, exponent) as an
// extended value. Underflow reads as 0; overflow gives an infinity.
bool TryTextToExtended(const std::string& text, char sep, long double& value) {
  TDecimalText d;
  if (!ScanDecimalText(text, sep, d)) return false;
  // The number is rebuilt from its digits with the decimal places moved into the exponent, so
  // strtold meets no decimal point and the C locale does not matter. "12.5e3" has digits 125,
  // exponent 3 and 1 place, which gives "125e2", or 12500.
  std::string t = d.Digits + "e" + std::to_string(static_cast<long>(d.Exponent) - d.Places);
  errno = 0;
  long double v = std::strtold(t.c_str(), nullptr);
  value = d.Negative ? -v : v;
  return true;
}

// The largest magnitude of a precision and scale with a sign, as a TBcd;
// precision 0 gives a zero of precision 8 with 2 places.
bool LargestBcd(std::int32_t precision, std::int32_t scale, bool negative, TBcd& result) {
  if (precision == 0) {
    result = NullBcd(8, 2);
    return true;
  }
  std::string t = negative ? "-" : "";
  // Spells the limit as text: precision 5 and scale 2 give "999.99". When the scale uses up the
  // whole precision the integer part is 0, so precision 2 and scale 2 give "0.99".
  t += scale >= precision ? std::string("0") : std::string(static_cast<std::size_t>(precision - scale), '9');
  const char sep = DefaultDecimalSeparator();
  if (scale > 0) {
    t += sep;
    t.append(static_cast<std::size_t>(scale), '9');
  }
  return TryStrToBcd(t, result, *DefaultFormatSettingsPtr());
}

// Drops the fraction toward zero and stores a result on every path: 2.7 gives 2 with
// csFractionTruncated, while values out of range give the nearest limit with csValueOutOfRange.
template <class Int>
TConvertStatus FloatToWhole(long double x, Int& result) {
  constexpr bool isSigned = std::is_signed<Int>::value;
  // NaN has to be caught first. It compares false with both limits and would reach the cast to an
  // integer, which is undefined for it.
  if (std::isnan(x)) {
    result = 0;
    return csValueOutOfRange;
  }
  const long double low = isSigned ? Int64Low : 0.0L;
  const long double high = isSigned ? Int64High : UInt64High;
  // The whole part decides the range (-0.5 into an unsigned type is 0 with
  // a lost fraction, not out of range).
  const long double t = std::truncl(x);
  if (t < low) {
    result = std::numeric_limits<Int>::min();
    return csValueOutOfRange;
  }
  if (t > high) {
    result = std::numeric_limits<Int>::max();
    return csValueOutOfRange;
  }
  result = static_cast<Int>(t);
  return t != x ? csFractionTruncated : csSuccess;
}

// Tries a plain integer first, so whole numbers never pass through floating point. Failing that,
// the text is read as a decimal: "12.5" gives 12 with csFractionTruncated, and a number too large
// gives the limit. Unreadable text stores 0.
template <class Int>
TConvertStatus StrToWholeChecked(const std::string& text, Int& value) {
  if constexpr (std::is_signed<Int>::value) {
    std::int64_t v;
    if (TryStrToInt64(text, v)) {
      value = v;
      return csSuccess;
    }
  } else {
    std::uint64_t v;
    if (TryStrToUInt64(text, v)) {
      value = v;
      return csSuccess;
    }
  }
  long double x;
  if (TryTextToExtended(TrimStr(text), DefaultDecimalSeparator(), x)) return FloatToWhole(x, value);
  value = 0;
  return csInvalidIntegerValue;
}

// Reads through a 64-bit integer, which covers the range of the narrow types, and then narrows.
// Without ignore, value is written on full success alone: "12.5" into an Int32 returns
// csFractionTruncated and leaves value as it was, while ignore stores 12.
template <class Target>
TConvertStatus StrToNarrowChecked(const std::string& text, Target& value, bool ignore) {
  std::int64_t v = 0;
  TConvertStatus status = csSuccess;
  const std::string trimmed = TrimStr(text);
  if (!TryStrToInt64(trimmed, v) && !TryStrToInt64(text, v)) status = StrToWholeChecked(trimmed, v);
  // A lost fraction must not end the routine here, because the whole part may also be out of
  // range. "300.5" into an Int8 has to report the range error.
  if (status != csSuccess && status != csFractionTruncated && !ignore) return status;
  // Whole digits lost (out of range) outrank a lost fraction.
  Target r{};
  // Narrowing runs with ignore set so that r holds a clamped value whatever the outcome. The
  // caller's own flag decides afterwards whether r is stored.
  const TConvertStatus worst = MaxStatus(status, NarrowInteger(v, r, true));
  if (worst == csSuccess || ignore) value = r;
  return worst;
}

// Works on a local copy, because StrToWholeChecked stores a result even when it fails. The
// caller's value therefore changes on success or under ignore alone.
template <class Int>
TConvertStatus StrToWholeRange(const std::string& text, Int& value, bool ignore) {
  Int v = 0;
  TConvertStatus status = StrToWholeChecked(text, v);
  if (status == csSuccess || ignore) value = v;
  return status;
}

// The text is handed back even when the status says that it does not fit destLen, so the caller
// decides what to do with it.
TConvertStatus FloatTextChecked(long double value, int digits, std::string& text, std::int32_t destLen,
                                const TFormatSettings& settings) {
  text = FloatToGeneralText(value, digits, settings.DecimalSeparator);
  return CheckNumericTextLength(text, destLen, settings);
}

TConvertStatus FloatTextPrecision(long double value, int digits, std::string& text, std::int32_t precision,
                                  std::int32_t scale) {
  auto fs = DefaultFormatSettingsPtr();
  text = FloatToGeneralText(value, digits, fs->DecimalSeparator);
  return CheckNumericStr(text, precision, scale, *fs);
}

// Converts to units of 1/10000, dropping further digits toward zero. For 1.23456 the whole part is
// 1 and the fraction is 23456000 units of 1e-8. Of these 6000 are lost, so the result is 12345
// with csFractionTruncated.
TConvertStatus BcdValueFromFloat(long double x, std::int64_t& value, std::int32_t precision, std::int32_t scale,
                                 bool ignore, bool tolerant) {
  TConvertStatus status = csSuccess;
  // NaN is reported as a lost fraction, not as a range error, and gives 0 under ignore.
  if (std::isnan(x)) {
    if (ignore) value = 0;
    return csFractionTruncated;
  }
  // The range test comes before any integer arithmetic, so neither the cast of the whole part nor
  // its scaling by 10000 can overflow. The clamped value is whole and thus loses no fraction
  // later.
  if (x < -static_cast<long double>(MaxCurrencyWhole) || x > static_cast<long double>(MaxCurrencyWhole)) {
    if (!ignore) return csValueOutOfRange;
    x = x < 0 ? -static_cast<long double>(MaxCurrencyWhole) : static_cast<long double>(MaxCurrencyWhole);
    status = csValueOutOfRange;
  }
  const long double whole = std::truncl(x);
  // Separating the whole part first keeps the scaled fraction below 1e8 in magnitude, so rounding
  // it to an integer absorbs small binary errors of the float.
  const std::int64_t r = std::llrintl((x - whole) * 100000000.0L);  // fraction in units of 1e-8
  const std::int64_t lost = r % 10000;
  // The tolerant form accepts a remainder of up to 900 units of 1e-8. 0.123405 leaves 500 and
  // becomes 0.1234 with success, while the strict form reports it as a lost fraction.
  const bool fractionLost = tolerant ? (lost > 900 || lost < -900) : lost != 0;
  if (fractionLost) {
    if (!ignore) return csFractionTruncated;
    if (status == csSuccess) status = csFractionTruncated;
  }
  const std::int64_t v = static_cast<std::int64_t>(whole) * 10000 + r / 10000;
  TConvertStatus scaleStatus = ApplyBcdScale(v, value, precision, scale, ignore);
  // An earlier range or fraction status outranks the scale status.
  return status != csSuccess ? status : scaleStatus;
}

}  // namespace

TConvertStatus RoutineNotAvailable(TConvertInfo&) { return csInvalidDataMapping; }

// ---------------- Separators ----------------
void ReplaceDecimalSeparator(std::string& text, char separator) {
  // The first "," or ".", found by one pass over the text.
  for (char& c : text)
    if (c == ',' || c == '.') {
      // Later separators are kept: with '.' as the separator, "1,234.5" becomes "1.234.5".
      c = separator;
      return;
    }
}

void NormalizeDecimalSeparator(std::string& text) { ReplaceDecimalSeparator(text, DefaultDecimalSeparator()); }

// ---------------- Number to text ----------------
void CurrencyToText(std::string& text, std::int64_t value, const TFormatSettings& settings) {
  const std::int64_t r = value % 10000;
  if (r == 0) {
    text = std::to_string(value / 10000);
    return;
  }
  // The magnitude is formed in unsigned arithmetic, because negating the smallest Int64 would
  // overflow.
  const std::uint64_t mag = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char frac[5];
  std::uint64_t f = mag % 10000;
  // Fills four digits from the right, so leading zeros of the fraction survive. For -12050 the
  // digits are 2050. The loop below drops the last zero, and the text becomes -1.205 with '.' as
  // separator.
  for (int i = 3; i >= 0; --i, f /= 10) frac[i] = static_cast<char>('0' + f % 10);
  int k = 4;
  while (k > 0 && frac[k - 1] == '0') --k;
  text.clear();
  // The sign is written by hand because the whole part may be 0 and would lose it: -5000 must read
  // -0.5.
  if (value < 0) text += '-';
  text += std::to_string(mag / 10000);
  text += settings.DecimalSeparator;
  text.append(frac, static_cast<std::size_t>(k));
}

TConvertStatus CurrencyToStr(std::int64_t value, std::string& text, std::int32_t precision, std::int32_t scale) {
  auto fs = DefaultFormatSettingsPtr();
  CurrencyToText(text, value, *fs);
  return CheckNumericStr(text, precision, scale, *fs);
}

TConvertStatus CurrencyToTextPadded(std::int64_t value, std::int32_t scale, std::string& text,
                                    std::int32_t destLen, const TFormatSettings& settings) {
  CurrencyToText(text, value, settings);
  // Currency text carries no trailing zeros, so the places wanted by scale are added before the
  // length is checked.
  return PadToScale(text, scale, destLen, settings);
}

// Checks the text against a precision and scale. With precision 5 and scale 2, "1234.5" has four
// integer digits where three are allowed and gives csValueOverflow, while "-123.456" has one
// fraction digit too many and gives csFractionTruncated.
TConvertStatus CheckNumericStr(const std::string& text, std::int32_t precision, std::int32_t scale,
                               const TFormatSettings& settings) {
  const int l = static_cast<int>(text.size());
  if (precision >= l) return csSuccess;
  int c = 0;
  // A minus sign and one leading zero do not count as digits of the precision.
  if (!text.empty() && text[0] == '-') ++c;
  if (static_cast<int>(text.size()) > c && text[static_cast<std::size_t>(c)] == '0') ++c;
  if (precision >= l - c) return csSuccess;
  const int p = SeparatorPos(text, settings.DecimalSeparator);
  // Too long a text without a separator has no fraction to give up, so it is an overflow.
  // Otherwise p - 1 - c is the number of integer digits.
  if (p == 0 || p - 1 - c > precision - scale) return csValueOverflow;
  return l - p > scale ? csFractionTruncated : csSuccess;
}

TConvertStatus CheckNumericTextLength(const std::string& text, std::int32_t destLen,
                                      const TFormatSettings& settings) {
  return DirectText::NumberTextStatus(text.data(), static_cast<std::int32_t>(text.size()), destLen,
                                     settings.DecimalSeparator);
}

// Adds zeros but never removes digits: at scale 2, "5" becomes "5.00", "5.1" becomes "5.10" and
// "5.123" stays. A scale of 0 or less changes nothing. The length is checked last because the
// added zeros count too.
TConvertStatus PadToScale(std::string& text, std::int32_t scale, std::int32_t destLen,
                          const TFormatSettings& settings) {
  if (scale > 0) {
    const int p = SeparatorPos(text, settings.DecimalSeparator);
    if (p == 0) {
      text += settings.DecimalSeparator;
      text.append(static_cast<std::size_t>(scale), '0');
    } else {
      const int have = static_cast<int>(text.size()) - p;
      if (have < scale) text.append(static_cast<std::size_t>(scale - have), '0');
    }
  }
  return CheckNumericTextLength(text, destLen, settings);
}

// std::to_string takes the 8-bit value as an int, so 65 gives "65" and not the character with that
// code.
std::string Int8ToText(std::int8_t value) { return std::to_string(value); }
std::string UInt8ToText(std::uint8_t value) { return std::to_string(value); }
std::string Int16ToText(std::int16_t value) { return std::to_string(value); }
std::string UInt16ToText(std::uint16_t value) { return std::to_string(value); }
std::string Int32ToText(std::int32_t value) { return std::to_string(value); }
std::string UInt32ToText(std::uint32_t value) { return std::to_string(value); }
std::string Int64ToText(std::int64_t value) { return std::to_string(value); }
std::string UInt64ToText(std::uint64_t value) { return std::to_string(value); }

// The text is built in a stack buffer and its returned length delimits the string, so no
// terminator is needed.
std::string FloatToGeneralText(long double value, int digits, char separator) {
  char out[DirectText::MaxBufferText];
  return std::string(out, static_cast<std::size_t>(DirectText::WriteGeneralFloat(value, digits, separator, out)));
}

TConvertStatus SingleToTextChecked(float value, std::string& text, std::int32_t destLen,
                                   const TFormatSettings& settings) {
  return FloatTextChecked(value, 10, text, destLen, settings);
}
TConvertStatus FloatToTextChecked(double value, std::string& text, std::int32_t destLen,
                                  const TFormatSettings& settings) {
  return FloatTextChecked(value, 15, text, destLen, settings);
}
// Extended values use the same 15 digits as double, while single values use 10.
TConvertStatus ExtendedToTextChecked(long double value, std::string& text, std::int32_t destLen,
                                     const TFormatSettings& settings) {
  return FloatTextChecked(value, 15, text, destLen, settings);
}
TConvertStatus SingleToTextPrecision(float value, std::string& text, std::int32_t precision, std::int32_t scale) {
  return FloatTextPrecision(value, 10, text, precision, scale);
}
TConvertStatus FloatToTextPrecision(double value, std::string& text, std::int32_t precision, std::int32_t scale) {
  return FloatTextPrecision(value, 15, text, precision, scale);
}
TConvertStatus ExtendedToTextPrecision(long double value, std::string& text, std::int32_t precision,
                                       std::int32_t scale) {
  return FloatTextPrecision(value, 15, text, precision, scale);
}

TConvertStatus BcdToTextPadded(const TBcd& bcd, std::int32_t scale, std::string& text, std::int32_t destLen,
                               const TFormatSettings& settings) {
  text = BcdToStr(bcd, settings);
  return PadToScale(text, scale, destLen, settings);
}

TConvertStatus BcdToTextChecked(const TBcd& bcd, std::string& text, std::int32_t precision, std::int32_t scale) {
  auto fs = DefaultFormatSettingsPtr();
  text = BcdToStr(bcd, *fs);
  return CheckNumericStr(text, precision, scale, *fs);
}

// Any nonzero value gives "1", so the stored true value -1 does not show as a number.
void BoolToText(std::int16_t value, std::string& text) { text = value == 0 ? "0" : "1"; }

// ---------------- Text to number ----------------
TConvertStatus StrToInt64Checked(const std::string& text, std::int64_t& value) {
  // Stores a result even on failure: 0 for unreadable text, the limit for a value out of range.
  // StrToInt64Range is the form that leaves value alone unless ignore is set.
  return StrToWholeChecked(text, value);
}
TConvertStatus StrToUInt64Checked(const std::string& text, std::uint64_t& value) {
  return StrToWholeChecked(text, value);
}
TConvertStatus StrToInt8Checked(const std::string& text, std::int8_t& value, bool ignore) {
  return StrToNarrowChecked(text, value, ignore);
}
TConvertStatus StrToUInt8Checked(const std::string& text, std::uint8_t& value, bool ignore) {
  return StrToNarrowChecked(text, value, ignore);
}
TConvertStatus StrToInt16Checked(const std::string& text, std::int16_t& value, bool ignore) {
  return StrToNarrowChecked(text, value, ignore);
}
TConvertStatus StrToUInt16Checked(const std::string& text, std::uint16_t& value, bool ignore) {
  return StrToNarrowChecked(text, value, ignore);
}
TConvertStatus StrToInt32Checked(const std::string& text, std::int32_t& value, bool ignore) {
  return StrToNarrowChecked(text, value, ignore);
}
TConvertStatus StrToUInt32Checked(const std::string& text, std::uint32_t& value, bool ignore) {
  return StrToNarrowChecked(text, value, ignore);
}
TConvertStatus StrToInt64Range(const std::string& text, std::int64_t& value, bool ignore) {
  return StrToWholeRange(text, value, ignore);
}
TConvertStatus StrToUInt64Range(const std::string& text, std::uint64_t& value, bool ignore) {
  return StrToWholeRange(text, value, ignore);
}

// Works on a copy whose first comma or point becomes the default separator, so "1,5" and "1.5"
// read alike.
TConvertStatus StrToSingleValue(const std::string& text, float& value, bool ignore) {
  std::string t = text;
  NormalizeDecimalSeparator(t);
  long double x;
  if (!TryTextToExtended(TrimStr(t), DefaultDecimalSeparator(), x)) {
    if (ignore) value = 0;
    return csInvalidNumericValue;
  }
  // The range is tested before the cast to float, which is undefined for a finite value outside
  // the target's range.
  if (!FitsSingle(x)) {
    if (ignore) value = SingleBound(x);
    return csValueOutOfRange;
  }
  value = static_cast<float>(x);
  return csSuccess;
}

TConvertStatus StrToFloatValue(const std::string& text, double& value, bool ignore) {
  long double x;
  TConvertStatus status = StrToExtendedValue(text, x, ignore);
  // x has no value when parsing fails without ignore, so it may be read under this condition
  // alone.
  if (status == csSuccess || ignore) value = static_cast<double>(x);
  return status;
}

TConvertStatus StrToExtendedValue(const std::string& text, long double& value, bool ignore) {
  std::string t = text;
  NormalizeDecimalSeparator(t);
  long double x;
  if (!TryTextToExtended(TrimStr(t), DefaultDecimalSeparator(), x)) {
    if (ignore) value = 0;
    return csInvalidNumericValue;
  }
  value = x;
  return csSuccess;
}

TConvertStatus StrToBcdValue(const std::string& text, std::int64_t& value, std::int32_t precision,
                             std::int32_t scale, bool ignore) {
  // Text beyond the first 255 characters is not considered.
  std::string t = text.substr(0, 255);
  NormalizeDecimalSeparator(t);
  TBcd bcd;
  if (!TryStrToBcd(TrimStr(t), bcd, *DefaultFormatSettingsPtr())) {
    if (ignore) value = 0;
    return csInvalidNumericValue;
  }
  return BcdToCurrency(bcd, value, precision, scale, ignore);
}

TConvertStatus StrToFmtBcdValue(const std::string& text, TBcd& value, std::int32_t precision, std::int32_t scale,
                                bool ignore) {
  std::string t = text.substr(0, 255);
  NormalizeDecimalSeparator(t);
  TBcd bcd;
  if (!TryStrToBcd(TrimStr(t), bcd, *DefaultFormatSettingsPtr())) {
    if (!ignore) return csInvalidNumericValue;
    // Under ignore a zero is stored that has been fitted to the wanted precision and scale. The
    // status of this fit is dropped, as the text itself was invalid.
    FitBcd(value, precision, scale, true, NullBcd());
    return csInvalidNumericValue;
  }
  return FitBcd(value, precision, scale, ignore, bcd);
}

TConvertStatus StrToBoolValue(const std::string& text, std::int16_t& value, bool ignore) {
  bool b;
  if (!TryStrToBool(TrimStr(text), b)) {
    if (ignore) value = 0;
    return csInvalidBooleanValue;
  }
  value = b ? -1 : 0;
  return csSuccess;
}

// ---------------- Float and currency to integer ----------------
TConvertStatus SingleToInt64Value(float value, std::int64_t& result) { return FloatToWhole<std::int64_t>(value, result); }
TConvertStatus FloatToInt64Value(double value, std::int64_t& result) { return FloatToWhole<std::int64_t>(value, result); }
TConvertStatus ExtendedToInt64Value(long double value, std::int64_t& result) {
  return FloatToWhole<std::int64_t>(value, result);
}
TConvertStatus SingleToUInt64Value(float value, std::uint64_t& result) {
  return FloatToWhole<std::uint64_t>(value, result);
}
TConvertStatus FloatToUInt64Value(double value, std::uint64_t& result) {
  return FloatToWhole<std::uint64_t>(value, result);
}
TConvertStatus ExtendedToUInt64Value(long double value, std::uint64_t& result) {
  return FloatToWhole<std::uint64_t>(value, result);
}

// Integer division drops the fraction toward zero: -15000, which is -1.5, gives -1 with
// csFractionTruncated.
TConvertStatus CurrencyToInt64Value(std::int64_t value, std::int64_t& result) {
  result = value / 10000;
  return value % 10000 != 0 ? csFractionTruncated : csSuccess;
}

TConvertStatus CurrencyToUInt64Value(std::int64_t value, std::uint64_t& result) {
  const std::int64_t whole = value / 10000;
  // The whole part decides the range, as in FloatToWhole: -5000 (-0.5) gives 0 with
  // csFractionTruncated, while -10000 (-1) is out of range.
  if (whole < 0) {
    result = 0;
    return csValueOutOfRange;
  }
  result = static_cast<std::uint64_t>(whole);
  return value % 10000 != 0 ? csFractionTruncated : csSuccess;
}

// ---------------- The currency form ----------------
TConvertStatus ExtendedToBcdValue(long double x, std::int64_t& value, std::int32_t precision, std::int32_t scale,
                                  bool ignore) {
  return BcdValueFromFloat(x, value, precision, scale, ignore, false);
}

TConvertStatus ExtendedToBcdValueTolerant(long double x, std::int64_t& value, std::int32_t precision,
                                          std::int32_t scale, bool ignore) {
  return BcdValueFromFloat(x, value, precision, scale, ignore, true);
}

TConvertStatus ApplyBcdScale(std::int64_t value, std::int64_t& dest, std::int32_t precision, std::int32_t scale,
                             bool ignore) {
  // With neither precision nor scale set there is no limit to check. Scales from 4 up need none
  // either, because the currency form has four places.
  if ((precision > 0 || scale > 0) && scale >= 0 && scale <= 3) {
    const std::int64_t step = BcdScaleSteps[scale];
    if (value % step != 0) {
      // The remainder has the sign of the value, so the cut goes toward zero. At scale 2 the step
      // is 100: 12345 becomes 12300 and -12345 becomes -12300. Without ignore, dest is left
      // unchanged.
      if (ignore) dest = value - value % step;
      return csInvalidValueScale;
    }
  }
  dest = value;
  return csSuccess;
}

TConvertStatus ApplyBcdScaleUnsigned(std::uint64_t value, std::uint64_t& dest, std::int32_t precision,
                                     std::int32_t scale, bool ignore) {
  if ((precision > 0 || scale > 0) && scale >= 0 && scale <= 3) {
    const std::uint64_t step = static_cast<std::uint64_t>(BcdScaleSteps[scale]);
    if (value % step != 0) {
      if (ignore) dest = value - value % step;
      return csInvalidValueScale;
    }
  }
  dest = value;
  return csSuccess;
}

// ---------------- FMTBCD forms ----------------
TConvertStatus FmtBcdToInt64Value(const TBcd& bcd, std::int64_t& value) {
  TBcd whole;
  // The fraction is removed before the text is made, because the integer parser takes whole
  // numbers. The status below therefore has to come from the original bcd, not from whole.
  JWFunctions::NormalizeBcdTo(bcd, whole, bcd.Precision, 0);
  value = StrToInt64(BcdToStr(whole, *DefaultFormatSettingsPtr()));
  return JWFunctions::BcdIsIntegral(bcd) ? csSuccess : csFractionTruncated;
}

TConvertStatus FmtBcdToUInt64Value(const TBcd& bcd, std::uint64_t& value) {
  TBcd whole;
  JWFunctions::NormalizeBcdTo(bcd, whole, bcd.Precision, 0);
  value = StrToUInt64(BcdToStr(whole, *DefaultFormatSettingsPtr()));
  return JWFunctions::BcdIsIntegral(bcd) ? csSuccess : csFractionTruncated;
}

TConvertStatus BcdToCurrency(const TBcd& bcd, std::int64_t& value, std::int32_t precision, std::int32_t scale,
                             bool ignore) {
  TConvertStatus status = csSuccess;
  TBcd work = bcd;
  // The currency form keeps four places, so more used places mean a lost fraction. Without ignore
  // the routine ends here and value is not written.
  if (JWFunctions::BcdUsedScale(bcd) > 4) {
    if (!ignore) return csFractionTruncated;
    JWFunctions::NormalizeBcdTo(bcd, work, bcd.Precision, 4);
    status = csFractionTruncated;
  }
  // The digits extended to four fraction digits, read as a whole number.
  const int places = work.Places();
  const int intDigits = work.Precision - places;
  std::string digits = work.IsNegative() ? "-" : "";
  // For 12.5 the digits are 125 with one place. The next loop adds three zeros, and 125000 is 12.5
  // in units of 1/10000. The bound intDigits + 4 skips places beyond the fourth, which hold zeros
  // by now.
  for (int k = 0; k < work.Precision && k < intDigits + 4; ++k) digits += static_cast<char>('0' + work.Digit(k));
  for (int k = places; k < 4; ++k) digits += '0';
  std::int64_t v;
  if (!TryStrToInt64(digits, v)) {
    v = work.IsNegative() ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    status = csValueOutOfRange;
  }
  std::int64_t scaled;
  TConvertStatus scaleStatus = ApplyBcdScale(v, scaled, precision, scale, ignore);
  if (scaleStatus != csSuccess) {
    if (status == csSuccess) status = scaleStatus;
    if (!ignore) return status;
  }
  value = scaled;
  return status;
}

// Fits a value into a precision and scale, first the places and then the total digits. Without
// ignore the first violation returns before dest is assigned. With neither limit set the value is
// stored as it is.
TConvertStatus FitBcd(TBcd& dest, std::int32_t precision, std::int32_t scale, bool ignore, const TBcd& value) {
  TConvertStatus status = csSuccess;
  TBcd v = value;
  if (precision > 0 || scale > 0) {
    const std::int32_t used = JWFunctions::BcdUsedScale(v);
    if (scale >= 0 && scale < used) {
      if (!ignore) return csInvalidValueScale;
      TBcd cut;
      // The new precision is the digit span less the dropped places: 123.456 at scale 2 has a span
      // of 6 and 3 used places, leaving 6 + 2 - 3 = 5 digits.
      JWFunctions::NormalizeBcdTo(v, cut, JWFunctions::BcdDigitSpan(v) + scale - used, scale);
      v = cut;
      status = csInvalidValueScale;
    }
    // Tested after the scale step, so places already cut no longer count. A range error replaces
    // the scale status, and the value becomes the largest of its sign: 12345 at precision 3 and
    // scale 0 gives 999.
    if (precision >= 0 && precision < JWFunctions::BcdDigitSpan(v)) {
      if (!ignore) return csValueOutOfRange;
      TBcd largest;
      if (LargestBcd(precision, scale, v.IsNegative(), largest)) v = largest;
      status = csValueOutOfRange;
    }
  }
  dest = v;
  return status;
}

// ---------------- Direct copies ----------------
TConvertStatus CopyByte(TConvertInfo& ConvertInfo) {
  // The copies move raw bytes without reading them as numbers, so one routine can serve different
  // types of the same width. memcpy also accepts unaligned addresses, but source and destination
  // must not overlap.
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 1);
  return csSuccess;
}
TConvertStatus CopyWord(TConvertInfo& ConvertInfo) {
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 2);
  return csSuccess;
}
TConvertStatus CopyLongWord(TConvertInfo& ConvertInfo) {
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 4);
  return csSuccess;
}

}  // namespace TDataConverters
