// Text to numbers, Booleans, dates and times: the readers of number text
// (decimal integers, floats with Inf/Nan, decimals) and the step
// that stores a working text into such a target (TextToValue), shared by
// the string, memo and wide-memo sources; plus the routines of the four
// string kinds to those targets.
//
// No reader raises. A text that does not read is a status
// (csInvalidIntegerValue, csInvalidNumericValue, csInvalidBooleanValue,
// csInvalidDateTimeValue); a value beyond the target is csValueOutOfRange
// (the nearest bound stored only under IgnoreConvertErrors), a dropped
// fraction csFractionTruncated. Number text is read with "." as its only
// point whatever the caller's settings (a "," makes it unreadable); integer
// targets read a base prefix ("$", "x", "0x", "%" or "&"), except under
// ODBC's rules; dates and times with the caller's short date and long
// time formats, each parse on its own copy of the settings.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "memdata/JWTimeStamp.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

namespace TDataConverters {

namespace {

constexpr std::size_t MaxNumberText = 256;

int DigitOf(char c, unsigned base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
}

// Integer text: sign, an optional base prefix when prefixes are read ("$",
// "x", "0x" hexadecimal, "%" binary, "&" octal), digits; a NUL ends the
// number. Decimal magnitudes beyond the signed range (unsigned: beyond
// 2^64 - 1) do not read (the float reading then says how far out they
// are); other bases read up to 2^64 - 1 and keep the bits. ODBC's number
// text is decimal alone (no prefixes).
bool ReadInteger(const std::string& t, bool isUnsigned, bool prefixes, std::uint64_t& bits) {
  if (t.size() >= MaxNumberText) return false;
  std::size_t i = 0, n = t.size();
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (negative && isUnsigned) return false;
  unsigned base = 10;
  if (!prefixes) {
  } else if (i < n && (t[i] == '$' || t[i] == 'x' || t[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < n && t[i] == '%') {
    base = 2;
    ++i;
  } else if (i < n && t[i] == '&') {
    base = 8;
    ++i;
  }
  std::uint64_t m = 0;
  bool any = false;
  for (; i < n && t[i] != '\0'; ++i) {
    const int d = DigitOf(t[i], base);
    if (d < 0) return false;
    if (m > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) return false;
    m = m * base + static_cast<unsigned>(d);
    any = true;
  }
  if (!any) return false;
  if (base == 10 && !isUnsigned && m > (negative ? (1ull << 63) : (1ull << 63) - 1)) return false;
  bits = negative ? ~m + 1 : m;
  return true;
}

enum class TFloatRead { frFailed, frValue, frOverflow };

// Float text: sign, digits with an optional "." and fraction digits, an
// optional exponent; or the words Inf and Nan in any case. A "," anywhere
// makes the text unreadable. An exponent beyond the extended range gives
// frOverflow with the signed infinity.
TFloatRead ReadFloat(const std::string& t, long double& value) {
  if (t.size() >= MaxNumberText || t.find(',') != std::string::npos) return TFloatRead::frFailed;
  std::size_t i = 0, n = t.size();
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::string word = UpperCaseStr(t.substr(i));
  if (word == "INF") {
    value = negative ? -std::numeric_limits<long double>::infinity() : std::numeric_limits<long double>::infinity();
    return TFloatRead::frValue;
  }
  if (word == "NAN") {
    value = std::numeric_limits<long double>::quiet_NaN();
    return TFloatRead::frValue;
  }
  std::size_t digits = 0;
  for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) ++digits;
  if (i < n && t[i] == '.')
    for (++i; i < n && t[i] >= '0' && t[i] <= '9'; ++i) ++digits;
  if (digits == 0) return TFloatRead::frFailed;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t e = 0;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) ++e;
    if (e == 0) return TFloatRead::frFailed;
  }
  if (i != n) return TFloatRead::frFailed;
  errno = 0;
  value = std::strtold(t.c_str(), nullptr);
  return std::isinf(value) ? TFloatRead::frOverflow : TFloatRead::frValue;
}

// Decimal text for dtBCD and dtFMTBCD: sign, digits with at most one ".",
// an exponent of at most 999; a "," makes it unreadable. An empty text is
// no number, as for the integer and floating targets.
bool ReadDecimal(const std::string& t, TBcd& value) {
  if (t.empty() || t.find(',') != std::string::npos) return false;
  const auto exponent = std::find_if(t.begin(), t.end(), [](char c) { return c == 'e' || c == 'E'; });
  if (exponent != t.end()) {
    const std::size_t e = static_cast<std::size_t>(exponent - t.begin());
    std::size_t k = e + 1;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    while (k < t.size() && t[k] == '0') ++k;
    if (t.size() - k > 3) return false;
  }
  // Only the separator of the settings is read: the point, set once.
  static const TFormatSettings pointSettings = [] {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    return s;
  }();
  return TryStrToBcd(t, value, pointSettings);
}

// Integer targets: integer reading, else the float reading truncated
// toward zero; then the target's range.
template <class T>
TConvertStatus TextToInteger(const std::string& text, TConvertInfo& ci) {
  constexpr bool isUnsigned64 = std::is_same<T, std::uint64_t>::value;
  const std::string t = TrimStr(text);
  std::uint64_t bits = 0;
  TConvertStatus read = csSuccess;
  if (!ReadInteger(t, isUnsigned64, !ci.OdbcRules, bits)) {
    long double x = 0;
    const TFloatRead r = ReadFloat(t, x);
    bits = 0;
    if (r == TFloatRead::frFailed || std::isnan(x)) {
      read = csInvalidIntegerValue;
    } else {
      const long double whole = std::truncl(x);
      const bool outside = isUnsigned64 ? (whole < 0 || whole > 18446744073709551615.0L)
                                        : (whole < -9223372036854775808.0L || whole > 9223372036854775807.0L);
      if (outside) {
        read = csValueOutOfRange;
      } else {
        bits = isUnsigned64 ? static_cast<std::uint64_t>(whole)
                            : static_cast<std::uint64_t>(static_cast<std::int64_t>(whole));
        if (whole != x) read = csFractionTruncated;
      }
    }
  }
  if (read != csSuccess && !ci.IgnoreConvertErrors) return read;
  if constexpr (sizeof(T) == 8) {
    WriteStored<T>(ci.Dest, static_cast<T>(bits));
    return read;
  } else {
    T r = ReadStored<T>(ci.Dest);
    const TConvertStatus range = NarrowInteger(static_cast<std::int64_t>(bits), r, ci.IgnoreConvertErrors);
    if (range == csSuccess || ci.IgnoreConvertErrors) WriteStored<T>(ci.Dest, r);
    return MaxStatus(read, range);
  }
}

// Float targets: "." is the decimal point. A value beyond
// the target's range is csValueOutOfRange (the signed bound stored under
// IgnoreConvertErrors); dtSingle's range is every value that rounds to at
// most the largest single (FitsSingle).
template <class F>
TConvertStatus TextToFloat(const std::string& text, TConvertInfo& ci) {
  const std::string t = TrimStr(text);
  long double x = 0;
  TConvertStatus status = csSuccess;
  const TFloatRead r = ReadFloat(t, x);
  const long double bound = std::is_same<F, float>::value    ? static_cast<long double>(SingleBound(1))
                      : std::is_same<F, double>::value ? static_cast<long double>(DBL_MAX)
                                                       : LDBL_MAX;
  if (r == TFloatRead::frFailed) {
    status = csInvalidNumericValue;
    x = 0;
  } else if (r == TFloatRead::frOverflow ||
             (std::isfinite(x) && (std::is_same<F, float>::value ? !FitsSingle(x) : std::fabs(x) > bound)) ||
             (std::is_same<F, float>::value && std::isinf(x))) {
    status = csValueOutOfRange;
    x = std::signbit(x) ? -bound : bound;
  }
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  if constexpr (std::is_same<F, long double>::value) WriteExtended(ci.Dest, x);
  else WriteStored<F>(ci.Dest, static_cast<F>(x));
  return status;
}

// The plain decimal form, read with one scan of the characters and one
// packing of the digits, with no string made:
// blanks (codes up to 32) around, an optional sign, digits with at most one
// "." as the point; at least one digit, at most MaxFMTBcdDigits
// digits and MaxFMTBcdPlaces places, at most 255 characters once trimmed.
// The digits are stored as written (leading and trailing zeros kept), the
// sign only on a non-zero value: what ReadDecimal gives such a text. False
// for any other text (unread: the caller takes the general reading).
bool ReadPlainDecimal(const char* p, std::size_t n, TBcd& value) {
  std::size_t i = 0;
  while (i < n && static_cast<unsigned char>(p[i]) <= 32) ++i;
  while (n > i && static_cast<unsigned char>(p[n - 1]) <= 32) --n;
  if (n - i > 255) return false;
  bool negative = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  // Whole digits [i, w), then a point and fraction digits [f, n).
  unsigned any = 0;  // non-zero once a digit other than 0 is seen
  std::size_t w = i;
  for (; w < n; ++w) {
    const unsigned d = static_cast<unsigned char>(p[w]) - unsigned('0');
    if (d > 9) break;
    any |= d;
  }
  std::size_t f = w;
  if (w < n) {
    if (p[w] != '.') return false;
    for (f = w + 1; f < n; ++f) {
      const unsigned d = static_cast<unsigned char>(p[f]) - unsigned('0');
      if (d > 9) return false;
      any |= d;
    }
    f = w + 1;
  }
  const std::size_t whole = w - i;
  const std::size_t places = n - f;
  const std::size_t digits = whole + places;
  if (digits == 0 || digits > std::size_t(MaxFMTBcdDigits) || places > std::size_t(MaxFMTBcdPlaces)) return false;
  // The digits side by side, padded with a '0' to an even count.
  char run[MaxFMTBcdDigits + 1];
  std::memcpy(run, p + i, whole);
  std::memcpy(run + whole, p + f, places);
  run[digits] = '0';
  TBcd r;
  for (std::size_t k = 0; k < digits; k += 2)
    r.Fraction[k >> 1] = static_cast<std::uint8_t>(((run[k] - '0') << 4) | (run[k + 1] - '0'));
  r.Precision = static_cast<std::uint8_t>(digits);
  r.SignSpecialPlaces = static_cast<std::uint8_t>(places | (negative && any != 0 ? 0x80 : 0));
  value = r;
  return true;
}

// Any decimal text: blanks trimmed, at most 255 characters kept, then
// ReadDecimal.
bool ReadDecimalText(const std::string& text, TBcd& value) { return ReadDecimal(TrimStr(text).substr(0, 255), value); }

// A number's text no packed decimal holds (an exponent beyond its digits,
// such as 1e309): csValueOutOfRange when its whole part is not 0, else
// csFractionTruncated (its value cut to 0); csInvalidNumericValue for text
// that is no number.
TConvertStatus BeyondDecimal(const std::string& text) {
  long double x = 0;
  const std::string t = TrimStr(text);
  const std::string word = UpperCaseStr(t);
  if (word.find("INF") != std::string::npos || word.find("NAN") != std::string::npos ||
      ReadFloat(t, x) == TFloatRead::frFailed)
    return csInvalidNumericValue;
  return std::fabs(x) >= 1 ? csValueOutOfRange : csFractionTruncated;
}

TConvertStatus TextToDecimal(const std::string& text, TDataType target, TConvertInfo& ci) {
  TBcd b;
  TConvertStatus unreadable = csSuccess;
  if (!ReadPlainDecimal(text.data(), text.size(), b) && !ReadDecimalText(text, b)) {
    unreadable = BeyondDecimal(text);
    if (!ci.IgnoreConvertErrors) return unreadable;
    if (unreadable == csValueOutOfRange) {
      // More digits than any target holds, of the text's sign: the target's
      // bound is stored.
      const std::string bound = (TrimStr(text)[0] == '-' ? "-" : "") + std::string(MaxFMTBcdDigits, '9');
      ReadPlainDecimal(bound.data(), bound.size(), b);
    } else {
      b = NullBcd();
    }
  }
  TConvertStatus status;
  if (target == dtBCD) {
    std::int64_t v = ReadStored<std::int64_t>(ci.Dest);
    status = BcdToCurrency(b, v, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors);
    WriteStored<std::int64_t>(ci.Dest, v);
  } else {
    TBcd v = ReadStored<TBcd>(ci.Dest);
    status = FitBcdToPrecision(v, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors, b);
    WriteStored<TBcd>(ci.Dest, v);
  }
  return unreadable != csSuccess ? unreadable : status;
}

TConvertStatus TextToBool(const std::string& text, TConvertInfo& ci) {
  const std::string t = TrimStr(text);
  const std::string u = UpperCaseStr(t);
  long double x = 0;
  std::int16_t v = 0;
  TConvertStatus status = csSuccess;
  if (ReadFloat(u, x) != TFloatRead::frFailed) v = x != 0 ? -1 : 0;
  else if (u == "TRUE") v = -1;
  else if (u != "FALSE") status = csInvalidBooleanValue;
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  WriteStored<std::int16_t>(ci.Dest, v);
  return status;
}

// The combined date-time format of the caller's settings: short date
// format, a blank, long time format.
std::string CombinedFormat(const TConvertInfo& ci) {
  if (ci.FormatSettings) return ci.FormatSettings->ShortDateFormat + " " + ci.FormatSettings->LongTimeFormat;
  const auto fs = DefaultFormatSettingsPtr();
  return fs->ShortDateFormat + " " + fs->LongTimeFormat;
}

// Whether ODBC's rules read the text for the target: a date, time or time
// stamp literal, a time alone not for a date, a date alone not for a time.
bool OdbcLiteralFor(const std::string& text, TDataType target) {
  const TDateTimeShape shape = DateTimeShapeOf(text);
  if (shape == TDateTimeShape::None) return false;
  if (target == dtDate) return shape != TDateTimeShape::Time;
  if (target == dtTime) return shape != TDateTimeShape::Date;
  return true;
}

// The date of today in a time stamp that holds a time alone, and the
// fraction of a second the text writes (to 1/10,000 s).
template <class Stamp>
void OnToday(Stamp& value, const std::string& text) {
  const TSQLTimeStamp today = JWTimeStamp::DateTimeToSQLTimeStamp(std::trunc(Date()));
  value.Year = today.Year;
  value.Month = today.Month;
  value.Day = today.Day;
  std::int32_t units = 0;
  if (TextFractionUnits(text, units)) value.Fractions = static_cast<std::uint32_t>(units) * NSecsPerTimeUnit;
}

TConvertStatus TextToDateTime(const std::string& given, TDataType target, TConvertInfo& ci) {
  const std::string format = CombinedFormat(ci);
  const bool ignore = ci.IgnoreConvertErrors;
  // Under ODBC's rules any other text reads as no date or time at all.
  const std::string text = !ci.OdbcRules ? given : OdbcLiteralFor(given, target) ? TrimStr(TabsAsBlanks(given)) : std::string();
  const bool today = ci.OdbcRules && IsTimeOnlyText(text);
  switch (target) {
    case dtDate: {
      std::int32_t v = ReadStored<std::int32_t>(ci.Dest);
      const TConvertStatus status = StrToDateValue(text, format, v, ignore);
      WriteStored<std::int32_t>(ci.Dest, v);
      return status;
    }
    case dtTime: {
      std::int32_t v = ReadStored<std::int32_t>(ci.Dest);
      TConvertStatus status = StrToTimeValue(text, format, v, ignore);
      // Under ODBC's rules a time stamp's date dropped is always reported.
      if (status == csSuccess && ci.OdbcRules && DateTimeShapeOf(text) == TDateTimeShape::Stamp)
        status = csDataTruncated;
      WriteStored<std::int32_t>(ci.Dest, v);
      return status;
    }
    case dtDateTime: {
      TDateTime d = 0;
      TConvertStatus status = csSuccess;
      if (!TryStrToDateTimeFmt(text, format, d)) {
        if (!ignore) return csInvalidDateTimeValue;
        d = 0;
        status = csInvalidDateTimeValue;
      } else if (today) {
        d += std::trunc(Date());
      }
      double msecs = TimeStampToMSecs(DateTimeToTimeStamp(d));
      // The fraction as written, to the database's 1/10,000 s.
      std::int32_t units = 0;
      if (status == csSuccess && TextFractionUnits(text, units))
        msecs = std::floor(msecs / 1000.0) * 1000.0 + units / static_cast<double>(TimeUnitsPerMSec);
      WriteStored<double>(ci.Dest, msecs);
      return status;
    }
    case dtSQLTimeStamp: {
      TSQLTimeStamp v = ReadStored<TSQLTimeStamp>(ci.Dest);
      const TConvertStatus status = StrToSQLTimeStampValue(text, format, v, ignore);
      if (status == csSuccess && today) OnToday(v, text);
      WriteStored<TSQLTimeStamp>(ci.Dest, v);
      return status;
    }
    default: {
      TSQLTimeStampOffset v = ReadStored<TSQLTimeStampOffset>(ci.Dest);
      const TConvertStatus status = StrToSQLTimeStampOffsetValue(text, format, v, ignore);
      if (status == csSuccess && today) OnToday(v, text);
      WriteStored<TSQLTimeStampOffset>(ci.Dest, v);
      return status;
    }
  }
}

}  // namespace

TConvertStatus TextToValue(const std::string& text, TDataType target, TConvertInfo& ci) {
  switch (target) {
    case dtInt8: return TextToInteger<std::int8_t>(text, ci);
    case dtUInt8: return TextToInteger<std::uint8_t>(text, ci);
    case dtInt16: return TextToInteger<std::int16_t>(text, ci);
    case dtUInt16: return TextToInteger<std::uint16_t>(text, ci);
    case dtInt32: return TextToInteger<std::int32_t>(text, ci);
    case dtUInt32: return TextToInteger<std::uint32_t>(text, ci);
    case dtInt64: return TextToInteger<std::int64_t>(text, ci);
    case dtUInt64: return TextToInteger<std::uint64_t>(text, ci);
    case dtSingle: return TextToFloat<float>(text, ci);
    case dtFloat:
    case dtCurrency: return TextToFloat<double>(text, ci);
    case dtExtended: return TextToFloat<long double>(text, ci);
    case dtBCD:
    case dtFMTBCD: return TextToDecimal(text, target, ci);
    case dtBool: return TextToBool(text, ci);
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: return TextToDateTime(text, target, ci);
    default: return csInvalidDataMapping;
  }
}

}  // namespace TDataConverters

#define TYPEMAP_STRING_TO_VALUE(S, T)                                       \
  TConvertStatus TDataConverters::S##To##T(TConvertInfo& ci) {               \
    return TextToValue(WorkingText(dt##S, ci), dt##T, ci);                   \
  }
#define TYPEMAP_STRING_TO_VALUE_SOURCE(S) TYPEMAP_TEXT_VALUE_TARGETS(TYPEMAP_STRING_TO_VALUE, S)
TYPEMAP_STRING_SOURCES(TYPEMAP_STRING_TO_VALUE_SOURCE)
#undef TYPEMAP_STRING_TO_VALUE_SOURCE
#undef TYPEMAP_STRING_TO_VALUE
