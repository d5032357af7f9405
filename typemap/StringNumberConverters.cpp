// Text to numbers, Booleans, dates and times: the reader of number text
// (the server's numeric literals, of any length) and the step
// that stores a working text into such a target (TextToValue), shared by
// the string, memo and wide-memo sources; plus the routines of the four
// string kinds to those targets.
//
// No reader raises. A text that does not read is a status
// (csInvalidIntegerValue, csInvalidNumericValue, csInvalidBooleanValue,
// csInvalidDateTimeValue); a value beyond the target is csValueOutOfRange
// (the nearest bound stored only under IgnoreConvertErrors), a dropped
// fraction csFractionTruncated. Number text is read with "." as its only
// point whatever the caller's settings (a "," makes it unreadable), no Inf
// or NaN, its value exact whatever its length: integers cut toward zero,
// doubles correctly rounded, decimals cut by the target's scale; integer
// targets also read a base prefix ("$", "x", "0x", "%" or "&"), except
// under ODBC's rules, whose number text is decimal alone; dates and times with the caller's short date and long
// time formats, each parse on its own copy of the settings.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "memdata/JWTimeStamp.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

namespace TDataConverters {

namespace {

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

// A number literal as the server reads one: blanks (codes up to 32) around,
// an optional sign, digits with at most one "." (a digit on at least one
// side of it), an optional exponent (E or e, an optional sign, digits).
// Nothing else is a number: no "," and no words such as Inf or NaN. Its
// value is 0.Digits * 10^Point, Digits without leading or trailing zeros
// (empty for zero); Point is held within +-ExponentBound, far beyond every
// target, so any length of text reads.
constexpr long long ExponentBound = 1000000000;

struct TNumberLiteral {
  bool Negative = false;
  std::string Digits;
  long long Point = 0;
};

bool ScanNumberLiteral(const std::string& text, TNumberLiteral& result) {
  const char* p = text.data();
  std::size_t i = 0, n = text.size();
  while (i < n && static_cast<unsigned char>(p[i]) <= 32) ++i;
  while (n > i && static_cast<unsigned char>(p[n - 1]) <= 32) --n;
  TNumberLiteral r;
  if (i < n && (p[i] == '+' || p[i] == '-')) r.Negative = p[i++] == '-';
  // Whole digits [i, w), fraction digits [w + 1, f) after a point.
  std::size_t w = i;
  while (w < n && p[w] >= '0' && p[w] <= '9') ++w;
  std::size_t f = w;
  if (w < n && p[w] == '.') {
    f = w + 1;
    while (f < n && p[f] >= '0' && p[f] <= '9') ++f;
  }
  const std::size_t fractionBegin = w < f ? w + 1 : w;
  if (w == i && f == fractionBegin) return false;  // no digit at all
  long long exponent = 0;
  std::size_t k = f;
  if (k < n && (p[k] == 'e' || p[k] == 'E')) {
    ++k;
    bool negative = false;
    if (k < n && (p[k] == '+' || p[k] == '-')) negative = p[k++] == '-';
    const std::size_t begin = k;
    for (; k < n && p[k] >= '0' && p[k] <= '9'; ++k)
      exponent = std::min(exponent * 10 + (p[k] - '0'), ExponentBound);
    if (k == begin) return false;
    if (negative) exponent = -exponent;
  }
  if (k != n) return false;
  // The significant digits: leading zeros of the whole part and of the
  // fraction move the point, trailing zeros are dropped.
  long long point = static_cast<long long>(w - i);
  std::size_t first = i;
  while (first < w && p[first] == '0') {
    ++first;
    --point;
  }
  if (first == w) {
    first = fractionBegin;
    while (first < f && p[first] == '0') {
      ++first;
      --point;
    }
  }
  r.Digits.reserve((w - std::min(first, w)) + (f - std::max(first, fractionBegin)));
  for (std::size_t j = first; j < w; ++j) r.Digits += p[j];
  for (std::size_t j = std::max(first, fractionBegin); j < f; ++j) r.Digits += p[j];
  while (!r.Digits.empty() && r.Digits.back() == '0') r.Digits.pop_back();
  if (r.Digits.empty()) point = 0;
  r.Point = std::max(-2 * ExponentBound, std::min(point + exponent, 2 * ExponentBound));
  result = std::move(r);
  return true;
}

int DigitOf(char c, unsigned base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
}

// Integer text: sign, an optional base prefix when prefixes are read ("$",
// "x", "0x" hexadecimal, "%" binary, "&" octal), digits (the common case,
// read without the literal's scan); a NUL ends the number. Decimal
// magnitudes beyond the signed range (unsigned: beyond 2^64 - 1) do not
// read here; other bases read up to 2^64 - 1 and keep the bits.
bool ReadInteger(const std::string& t, bool isUnsigned, bool prefixes, std::uint64_t& bits) {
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

// A literal's whole part cut toward zero into 64 bits: csFractionTruncated
// when a fraction digit is lost, csValueOutOfRange when the whole part is
// beyond the signed (unsigned: 0 .. 2^64 - 1) range.
TConvertStatus LiteralToWhole(const TNumberLiteral& v, bool isUnsigned, std::uint64_t& bits) {
  bits = 0;
  if (v.Digits.empty()) return csSuccess;
  const bool fraction = static_cast<long long>(v.Digits.size()) > v.Point;
  if (v.Point <= 0) return csFractionTruncated;  // |value| < 1: 0 (-0.5 into an unsigned type too)
  if (v.Point > 20) return csValueOutOfRange;
  unsigned __int128 m = 0;
  for (long long k = 0; k < v.Point; ++k)
    m = m * 10 + (k < static_cast<long long>(v.Digits.size()) ? static_cast<unsigned>(v.Digits[k] - '0') : 0u);
  const unsigned __int128 limit = isUnsigned ? (v.Negative ? 0 : ~std::uint64_t(0))
                                             : (v.Negative ? (std::uint64_t(1) << 63) : (std::uint64_t(1) << 63) - 1);
  if (m > limit) return csValueOutOfRange;
  const std::uint64_t magnitude = static_cast<std::uint64_t>(m);
  bits = v.Negative ? ~magnitude + 1 : magnitude;
  return fraction ? csFractionTruncated : csSuccess;
}

// A literal's value as a double, correctly rounded (beyond the largest
// double: false; below the smallest: zero of the sign).
bool LiteralToDouble(const TNumberLiteral& v, double& value) {
  value = v.Negative ? -0.0 : 0.0;
  if (v.Digits.empty() || v.Point < -400) return true;
  if (v.Point > 400) return false;
  // 800 digits decide every rounding of a double; a further non-zero digit
  // only needs to be there (the last kept digit made non-zero).
  constexpr std::size_t Decisive = 800;
  std::string t = "0.";
  if (v.Digits.size() <= Decisive) {
    t += v.Digits;
  } else {
    t.append(v.Digits, 0, Decisive);
    t += '1';
  }
  t += 'e';
  t += std::to_string(v.Point);
  double d = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    if (v.Point > 0) return false;
    d = 0;
  } else if (res.ec != std::errc()) {
    return false;
  }
  value = v.Negative ? -d : d;
  return true;
}

// A literal's value as an extended (infinite beyond its range). The text
// given to strtold has no decimal point, so the process locale plays no
// part.
long double LiteralToExtended(const TNumberLiteral& v) {
  if (v.Digits.empty() || v.Point < -6000) return v.Negative ? -0.0L : 0.0L;
  if (v.Point > 6000)
    return v.Negative ? -std::numeric_limits<long double>::infinity() : std::numeric_limits<long double>::infinity();
  const std::string t = v.Digits + "e" + std::to_string(v.Point - static_cast<long long>(v.Digits.size()));
  errno = 0;
  const long double x = std::strtold(t.c_str(), nullptr);
  return v.Negative ? -x : x;
}

// A literal as a packed decimal: every whole digit and the fraction digits
// a TBcd keeps; fraction digits beyond them leave a non-zero last place,
// so a scale that cuts the value still reports the cut. False when the
// whole digits are more than a TBcd holds (the value is then out of every
// decimal target's range).
bool LiteralToBcd(const TNumberLiteral& v, TBcd& value) {
  if (v.Digits.empty()) return ReadPlainDecimal("0", 1, value);
  if (v.Point > MaxFMTBcdDigits) return false;
  const long long whole = std::max<long long>(v.Point, 0);
  const long long room = std::min<long long>(MaxFMTBcdPlaces, MaxFMTBcdDigits - whole);
  const long long size = static_cast<long long>(v.Digits.size());
  // Digits[k] weighs 10^(Point - 1 - k): whole digits are k < Point, the
  // fraction's place q (1-based) is k = Point - 1 + q.
  auto digitAt = [&](long long k) { return k >= 0 && k < size ? v.Digits[static_cast<std::size_t>(k)] : '0'; };
  std::string t = v.Negative ? "-" : "";
  if (whole == 0) t += '0';
  for (long long k = 0; k < whole; ++k) t += digitAt(k);
  const long long needed = size - v.Point;
  const long long places = std::min(needed, room);
  if (places > 0) {
    t += '.';
    for (long long q = 1; q <= places; ++q) t += digitAt(v.Point - 1 + q);
    if (needed > room && t.back() == '0') t.back() = '1';
  }
  return ReadPlainDecimal(t.data(), t.size(), value);
}

// Integer targets: integer reading, else the literal's whole part cut
// toward zero (exactly, at any length of text); then the target's range.
template <class T>
TConvertStatus TextToInteger(const std::string& text, TConvertInfo& ci) {
  constexpr bool isUnsigned64 = std::is_same<T, std::uint64_t>::value;
  const std::string t = TrimStr(text);
  std::uint64_t bits = 0;
  TConvertStatus read = csSuccess;
  if (!ReadInteger(t, isUnsigned64, !ci.OdbcRules, bits)) {
    TNumberLiteral v;
    if (!ScanNumberLiteral(t, v)) read = csInvalidIntegerValue;
    else read = LiteralToWhole(v, isUnsigned64, bits);
    if (read == csValueOutOfRange || read == csInvalidIntegerValue) bits = 0;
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

// Float targets: the literal's value, a double correctly rounded from the
// text (an extended for dtExtended and dtSingle). A value beyond the
// target's range is csValueOutOfRange (the signed bound stored under
// IgnoreConvertErrors); dtSingle's range is every value that rounds to at
// most the largest single (FitsSingle).
template <class F>
TConvertStatus TextToFloat(const std::string& text, TConvertInfo& ci) {
  TNumberLiteral v;
  TConvertStatus status = csSuccess;
  const long double bound = std::is_same<F, float>::value    ? static_cast<long double>(SingleBound(1))
                            : std::is_same<F, double>::value ? static_cast<long double>(DBL_MAX)
                                                             : LDBL_MAX;
  F value = 0;
  if (!ScanNumberLiteral(text, v)) {
    status = csInvalidNumericValue;
  } else if constexpr (std::is_same<F, double>::value) {
    if (!LiteralToDouble(v, value)) {
      status = csValueOutOfRange;
      value = v.Negative ? -DBL_MAX : DBL_MAX;
    }
  } else {
    long double x = LiteralToExtended(v);
    if (std::isinf(x) || (std::is_same<F, float>::value && !FitsSingle(x))) {
      status = csValueOutOfRange;
      x = v.Negative ? -bound : bound;
    }
    value = static_cast<F>(x);
  }
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  if constexpr (std::is_same<F, long double>::value) WriteExtended(ci.Dest, value);
  else WriteStored<F>(ci.Dest, value);
  return status;
}

TConvertStatus TextToDecimal(const std::string& text, TDataType target, TConvertInfo& ci) {
  TBcd b;
  TConvertStatus unreadable = csSuccess;
  if (!ReadPlainDecimal(text.data(), text.size(), b)) {
    TNumberLiteral v;
    if (!ScanNumberLiteral(text, v)) {
      unreadable = csInvalidNumericValue;
      if (!ci.IgnoreConvertErrors) return unreadable;
      b = NullBcd();
    } else if (!LiteralToBcd(v, b)) {
      // More whole digits than any target holds: the target's bound of the
      // text's sign is stored.
      unreadable = csValueOutOfRange;
      if (!ci.IgnoreConvertErrors) return unreadable;
      const std::string bound = (v.Negative ? "-" : "") + std::string(MaxFMTBcdDigits, '9');
      ReadPlainDecimal(bound.data(), bound.size(), b);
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
  const std::string u = UpperCaseStr(TrimStr(text));
  TNumberLiteral number;
  std::int16_t v = 0;
  TConvertStatus status = csSuccess;
  if (ScanNumberLiteral(u, number)) v = number.Digits.empty() ? 0 : -1;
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
