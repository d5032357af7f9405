// Direct text writers of numbers, dates and times (see the header).
#include "typemap/DirectText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "typemap/DataConverters.h"

namespace DirectText {

int WriteInt(std::int64_t value, char* out) {
  return static_cast<int>(std::to_chars(out, out + 20, value).ptr - out);
}

int WriteUInt(std::uint64_t value, char* out) {
  return static_cast<int>(std::to_chars(out, out + 20, value).ptr - out);
}

namespace {

// "00" to "99", two characters each.
constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of a double that is an integer N of at most `digits` digits
// times 10^-k (k <= 6), as the number's text shows them: N's digits (m of
// them, trailing zeros kept) and the decimal exponent of the first. Those
// are the value's digits correctly rounded to `digits` places: the product
// |value| x 10^k is N within half a unit in its last place, so the value
// lies within 1.2e-16 of N x 10^-k relative to it, closer than half a unit
// of the 15th digit (at least 5e-16 relative) can be, so no other number
// of `digits` digits is nearer. False (nothing decided) for other values,
// and for digits above 15.
// Inline in each writer: a call of its own costs more than the road saves.
[[gnu::always_inline]] inline bool ScaledDigits(double value, int digits, char* mant, int& m, int& exponent) {
  static constexpr double Powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                      1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (digits < 1 || digits > 15) return false;
  const double limit = Powers[digits];
  const double magnitude = std::fabs(value);
  for (int k = 0; k <= 6; ++k) {
    const double scaled = magnitude * Powers[k];
    if (!(scaled < limit)) return false;
    const auto n = static_cast<std::uint64_t>(scaled);
    if (static_cast<double>(n) != scaled) continue;
    if (n == 0) return false;
    // n < 10^15: its digits written in place from the last, two a step.
    int count = 1;
    while (count < 16 && static_cast<double>(n) >= Powers[count]) ++count;
    std::uint64_t rest = n;
    int i = count;
    for (; i >= 2; i -= 2, rest /= 100) std::memcpy(mant + i - 2, DigitPairs + 2 * (rest % 100), 2);
    if (i != 0) mant[0] = static_cast<char>('0' + rest);
    m = count;
    exponent = count - 1 - k;
    return true;
  }
  return false;
}

// The text of a finite non-zero number from its significant digits (mant,
// m of them) and the decimal exponent of the first: fixed notation for
// exponents -5 .. layout - 1, else d.dddE+x; trailing zero digits dropped.
int LayOut(bool negative, char* mant, int m, int exponent, int layout, char separator, char* out) {
  while (m > 1 && mant[m - 1] == '0') --m;
  // Sign, at most 64 digits, separator, and either an exponent or at most
  // five leading zeros or layout - 1 trailing zeros: within MaxBufferText
  // for the digit counts the converters use (at most 64).
  int o = 0;
  // A few characters a value: copied one by one.
  auto put = [&](const char* from, int count) {
    for (int i = 0; i < count; ++i) out[o++] = from[i];
  };
  auto zeros = [&](int count) {
    for (int i = 0; i < count; ++i) out[o++] = '0';
  };
  if (negative) out[o++] = '-';
  if (exponent >= layout || exponent < -5) {
    out[o++] = mant[0];
    if (m > 1) {
      out[o++] = separator;
      put(mant + 1, m - 1);
    }
    out[o++] = 'E';
    o = static_cast<int>(std::to_chars(out + o, out + MaxBufferText, exponent).ptr - out);
  } else if (exponent < 0) {
    out[o++] = '0';
    out[o++] = separator;
    zeros(-exponent - 1);
    put(mant, m);
  } else if (m <= exponent + 1) {
    put(mant, m);
    zeros(exponent + 1 - m);
  } else {
    put(mant, exponent + 1);
    out[o++] = separator;
    put(mant + exponent + 1, m - exponent - 1);
  }
  return o;
}

// The literal text of a NaN, an infinity or a zero (written to out, its
// length), or -1 for any other value.
template <class F>
int SpecialText(F value, char* out) {
  auto literal = [out](const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return static_cast<int>(n);
  };
  if (std::isnan(value)) return literal("Nan");
  if (std::isinf(value)) return literal(value > 0 ? "+Inf" : "-Inf");
  if (value == 0) return literal("0");
  return -1;
}

// The significant digits and decimal exponent of a scientific text
// ("-d.ddde+x", as to_chars and printf write it) into mant (room for 64).
void ScientificDigits(const char* buf, int n, char* mant, int& m, int& exponent) {
  const char* end = buf + n;
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(n)));
  if (e == nullptr) e = end;
  m = 0;
  for (const char* p = buf; p < e; ++p)
    if (*p >= '0' && *p <= '9' && m < 64) mant[m++] = *p;
  exponent = 0;
  if (e < end) {
    const char* q = e + 1;
    const bool negativeExponent = q < end && *q == '-';
    if (q < end && (*q == '+' || *q == '-')) ++q;
    std::from_chars(q, end, exponent);
    if (negativeExponent) exponent = -exponent;
  }
}

// WriteGeneralFloat for F = double or long double: a double is never
// wider than itself, so its road skips the long double tests and
// conversions and gives the same text as the long double of its value.
template <class F>
int WriteGeneral(F value, int digits, char separator, char* out) {
  const int special = SpecialText(value, out);
  if (special >= 0) return special;
  // The significant digits (mant, m of them) and the decimal exponent of
  // the value correctly rounded to `digits` digits.
  char mant[64];
  int m = 0;
  int exponent = 0;
  const double asDouble = static_cast<double>(value);
  const bool isDouble = std::is_same<F, double>::value || static_cast<long double>(asDouble) == value;
  if (!isDouble || !ScaledDigits(asDouble, digits, mant, m, exponent)) {
    // Correctly rounded scientific digits: through double when the value
    // is one, else through the C library's long double printing; the text
    // is then laid out in the caller's buffer, independent of the locale.
    char buf[64];
    int n;
    if (isDouble) {
      auto r = std::to_chars(buf, buf + sizeof buf, asDouble, std::chars_format::scientific, digits - 1);
      n = static_cast<int>(r.ptr - buf);
    } else {
      n = std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, static_cast<long double>(value));
      n = std::min(n, static_cast<int>(sizeof buf) - 1);
    }
    ScientificDigits(buf, n, mant, m, exponent);
  }
  return LayOut(value < 0, mant, m, exponent, digits, separator, out);
}

// The shortest digits that read back as value (to_chars's shortest
// scientific form of its type), laid out as the general text with `layout`
// digits is.
template <class F>
int WriteShortest(F value, int layout, char separator, char* out) {
  const int special = SpecialText(value, out);
  if (special >= 0) return special;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  char mant[64];
  int m = 0;
  int exponent = 0;
  ScientificDigits(buf, static_cast<int>(r.ptr - buf), mant, m, exponent);
  return LayOut(value < 0, mant, m, exponent, layout, separator, out);
}

// Whether the text of n characters (separator as its decimal separator)
// reads back as value.
bool ReadsBack(const char* text, int n, char separator, double value) {
  char copy[MaxBufferText];
  for (int i = 0; i < n; ++i) copy[i] = text[i] == separator ? '.' : text[i];
  double back = 0;
  const auto r = std::from_chars(copy, copy + n, back);
  return r.ec == std::errc() && r.ptr == copy + n && back == value;
}

}  // namespace

int WriteGeneralFloat(long double value, int digits, char separator, char* out) {
  return WriteGeneral(value, digits, separator, out);
}

int WriteGeneralFloat(double value, int digits, char separator, char* out) {
  return WriteGeneral(value, digits, separator, out);
}

int WriteRoundTripFloat(double value, char separator, char* out) {
  const int n = WriteGeneral(value, 15, separator, out);
  if (!std::isfinite(value) || ReadsBack(out, n, separator, value)) return n;
  return WriteShortest(value, 15, separator, out);
}

int WriteRoundTripSingle(float value, char separator, char* out) { return WriteShortest(value, 10, separator, out); }

bool IsDriverLayout(const TFormatSettings& settings) {
  // Sizes first: the common miss costs no character compare.
  const std::string& date = settings.ShortDateFormat;
  const std::string& time = settings.LongTimeFormat;
  return settings.TimeSeparator == ':' && date.size() == 10 && time.size() == 8 &&
         std::memcmp(date.data(), "yyyy-mm-dd", 10) == 0 && std::memcmp(time.data(), "hh:mm:ss", 8) == 0;
}

namespace {

// Two digits of a field below 100.
inline void Put2(char* out, int value) { std::memcpy(out, DigitPairs + 2 * value, 2); }

}  // namespace

int WriteDate(int year, int month, int day, char* out) {
  Put2(out, year / 100);
  Put2(out + 2, year % 100);
  out[4] = '-';
  Put2(out + 5, month);
  out[7] = '-';
  Put2(out + 8, day);
  return 10;
}

int WriteTime(int hour, int minute, int second, char* out) {
  Put2(out, hour);
  out[2] = ':';
  Put2(out + 3, minute);
  out[5] = ':';
  Put2(out + 6, second);
  return 8;
}

int WriteFraction(std::uint32_t value, std::int32_t digits, int width, char* out) {
  if (digits <= 0) return 0;
  // value with width digits, zeros on the left (a value wider than width
  // keeps all its digits, as "%0*u" does), then the first digits of it.
  char text[16];
  const int length = static_cast<int>(std::to_chars(text, text + sizeof text, value).ptr - text);
  char padded[16];
  const int pad = std::max(width - length, 0);
  std::memset(padded, '0', static_cast<std::size_t>(pad));
  std::memcpy(padded + pad, text, static_cast<std::size_t>(length));
  const int n = std::min<std::int32_t>(digits, width);
  out[0] = '.';
  std::memcpy(out + 1, padded, static_cast<std::size_t>(n));
  return n + 1;
}

int WriteTimeFraction(std::int32_t units, bool omitZero, int maxDigits, char* out) {
  units = std::abs(units) % 10000;
  if (units == 0 && omitZero) return 0;
  int count = units % 10 != 0 ? 4 : 3;
  count = std::min(count, std::max(maxDigits, 0));
  if (count == 0) return 0;
  char digits[4];
  Put2(digits, units / 100);
  Put2(digits + 2, units % 100);
  out[0] = '.';
  switch (count) {
    case 4: std::memcpy(out + 1, digits, 4); break;
    case 3: std::memcpy(out + 1, digits, 3); break;
    case 2: std::memcpy(out + 1, digits, 2); break;
    default: out[1] = digits[0]; break;
  }
  return count + 1;
}

namespace {

// The parts of a number's text: its sign, mantissa digits (whole ones
// [wholeBegin, wholeEnd), fraction ones [fractionBegin, mantissaEnd)), and
// the exponent after "E" or "e" (false when it has none).
struct TNumberParts {
  bool Negative = false;
  std::int32_t WholeBegin = 0, WholeEnd = 0, FractionBegin = 0, MantissaEnd = 0;
  long Exponent = 0;
};

bool ExponentParts(const char* text, std::int32_t length, char sep, TNumberParts& parts) {
  std::int32_t i = 0;
  if (i < length && (text[i] == '-' || text[i] == '+')) parts.Negative = text[i++] == '-';
  parts.WholeBegin = i;
  while (i < length && text[i] != sep && text[i] != 'e' && text[i] != 'E') ++i;
  parts.WholeEnd = i;
  if (i < length && text[i] == sep) ++i;
  parts.FractionBegin = i;
  while (i < length && text[i] != 'e' && text[i] != 'E') ++i;
  parts.MantissaEnd = i;
  if (i >= length) return false;
  ++i;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long e = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) e = std::min(e * 10 + (text[i] - '0'), 100000L);
  parts.Exponent = negative ? -e : e;
  return true;
}

}  // namespace

TConvertStatus NumberTextStatus(const char* text, std::int32_t length, std::int32_t destLen, char sep) {
  if (destLen >= length) return csSuccess;
  TNumberParts parts;
  long whole;
  if (!ExponentParts(text, length, sep, parts)) {
    whole = parts.WholeEnd;  // sign and digits before the separator
  } else {
    const long digits = std::max(1L, static_cast<long>(parts.WholeEnd - parts.WholeBegin) + parts.Exponent);
    whole = (parts.Negative ? 1 : 0) + digits;
  }
  return destLen < whole ? csValueOverflow : csStringTruncated;
}

bool FixedNumberText(const char* text, std::int32_t length, std::int32_t destLen, std::int32_t sourceOffset,
                     char sep, std::string& fixed) {
  // A first piece that fits whole needs no look at the text (the common case).
  if (sourceOffset <= 0 && destLen >= length) return false;
  TNumberParts parts;
  if (!ExponentParts(text, length, sep, parts)) return false;
  if (sourceOffset <= 0 && NumberTextStatus(text, length, destLen, sep) == csValueOverflow) return false;
  std::string digits(text + parts.WholeBegin, static_cast<std::size_t>(parts.WholeEnd - parts.WholeBegin));
  digits.append(text + parts.FractionBegin, static_cast<std::size_t>(parts.MantissaEnd - parts.FractionBegin));
  // The point after `point` digits (moved by the exponent).
  long point = static_cast<long>(parts.WholeEnd - parts.WholeBegin) + parts.Exponent;
  fixed = parts.Negative ? "-" : "";
  if (point <= 0) {
    fixed += '0';
    fixed += sep;
    fixed.append(static_cast<std::size_t>(-point), '0');
    fixed += digits;
  } else if (point >= static_cast<long>(digits.size())) {
    fixed += digits;
    fixed.append(static_cast<std::size_t>(point - static_cast<long>(digits.size())), '0');
  } else {
    fixed.append(digits, 0, static_cast<std::size_t>(point));
    fixed += sep;
    fixed.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return true;
}

TConvertStatus WriteTextBuffer(TConvertInfo& ci, TDataType target, const char* text, std::int32_t length) {
  ci.SourceLen = length;
  // A later piece of the text goes on where the last one stopped.
  const std::int32_t from = std::min(std::max(ci.SourceOffset, 0), length);
  switch (target) {
    case dtString:
      return TDataConverters::CopyStrPiece(text, from, ci.SourceLen, static_cast<char*>(ci.Dest), ci.DestOffset,
                                           ci.DestLen, ci.IgnoreConvertErrors);
    case dtExtString:
      return TDataConverters::CopyStrPieceToHeap(ci.StringHeap, text, from, ci.SourceLen, ci.Dest, ci.DestOffset,
                                                 ci.DestLen, ci.IgnoreConvertErrors);
    default: {
      if (length > MaxBufferText) return TDataConverters::WriteTextTarget(ci, target, std::string(text, length));
      // Number and date texts are ASCII: one UTF-16 unit per character.
      WideChar wide[MaxBufferText + 1];
      for (std::int32_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
      wide[length] = 0;
      if (target == dtWideString)
        return TDataConverters::CopyWideStrPiece(wide, from, ci.SourceLen, static_cast<WideChar*>(ci.Dest),
                                                 ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
      return TDataConverters::CopyWideStrPieceToHeap(ci.StringHeap, wide, from, ci.SourceLen, ci.Dest, ci.DestOffset,
                                                     ci.DestLen, ci.IgnoreConvertErrors);
    }
  }
}

}  // namespace DirectText
