// Character sets and number texts for the differential value test
// (DifferentialValuesTest.cpp): the four Firebird character sets the test
// uses, encoded and decoded from code points by their published tables,
// and exact decimal numbers read from ODBC numeric literals. Small and
// independent of the driver's own routines on purpose: these are the
// oracle's tools.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/odbc_firebird/UnicodeText.h"

namespace DifferentialText {

using UnicodeText::FromUtf16;
using UnicodeText::Utf16;

enum TCharset { chUtf8, chWin1252, chIso8859_1, chNone };
inline const char* CharsetName(TCharset cs) {
  static const char* const names[] = {"UTF8", "WIN1252", "ISO8859_1", "NONE"};
  return names[cs];
}

// WIN1252's bytes 0x80 to 0x9F (0: no character).
inline char32_t Win1252High(unsigned byte) {
  static const char32_t table[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  return table[byte - 0x80];
}

// Whether the character set holds the character (NONE: as UTF-8 bytes).
inline bool Holds(TCharset cs, char32_t c) {
  switch (cs) {
    case chIso8859_1: return c < 0x100;
    case chWin1252:
      if (c < 0x80 || (c >= 0xA0 && c < 0x100)) return true;
      for (unsigned b = 0x80; b < 0xA0; ++b)
        if (Win1252High(b) == c && c != 0) return true;
      return false;
    default: return c < 0x110000 && (c < 0xD800 || c > 0xDFFF);
  }
}

// The bytes of text in cs; false when a character does not fit.
inline bool Encode(TCharset cs, const std::u32string& text, std::string& out) {
  out.clear();
  for (char32_t c : text) {
    if (!Holds(cs, c)) return false;
    if (cs == chIso8859_1 || (cs == chWin1252 && (c < 0x80 || c >= 0xA0) && c < 0x100)) {
      out += static_cast<char>(c);
    } else if (cs == chWin1252) {
      for (unsigned b = 0x80; b < 0xA0; ++b)
        if (Win1252High(b) == c) out += static_cast<char>(b);
    } else {
      out += UnicodeText::Utf8(std::u32string(1, c));
    }
  }
  return true;
}
inline std::string EncodeOrEmpty(TCharset cs, const std::u32string& text) {
  std::string out;
  Encode(cs, text, out);
  return out;
}

// The characters of bytes in cs; false for bytes that are no text of cs.
inline bool Decode(TCharset cs, const std::string& bytes, std::u32string& out) {
  out.clear();
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (cs == chIso8859_1 || (cs == chWin1252 && (b < 0x80 || b >= 0xA0))) {
      out += static_cast<char32_t>(b);
      ++i;
      continue;
    }
    if (cs == chWin1252) {
      if (Win1252High(b) == 0) return false;
      out += Win1252High(b);
      ++i;
      continue;
    }
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + static_cast<std::size_t>(n) > bytes.size()) return false;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((t >> 6) != 2) return false;
      c = (c << 6) | (t & 0x3F);
    }
    out += c;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

inline std::u32string Ascii(const std::string& text) { return std::u32string(text.begin(), text.end()); }

// An exact decimal number (Mantissa / 10^Scale) or, where exactness is not
// possible (exponent forms, floating-point values), a double.
struct TNumber {
  bool Approx = false;
  __int128 Mantissa = 0;
  int Scale = 0;
  double Real = 0;
  bool NegativeZero = false;
  // Real holds the double nearest the text the number was read from,
  // Single the single nearest it; Cut: places past Scale were dropped.
  bool HasReal = false;
  float Single = 0;
  bool Cut = false;

  static TNumber Exact(__int128 mantissa, int scale) {
    TNumber n;
    n.Mantissa = mantissa;
    n.Scale = scale;
    return n;
  }
  static TNumber Of(double d) {
    TNumber n;
    n.Approx = true;
    n.Real = d;
    return n;
  }
  double ToDouble() const;
  // The decimal text of an exact number ("-12.50"); a double as %.17g.
  std::string Text() const {
    if (Approx) {
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.17g", Real);
      return buffer;
    }
    const bool negative = Mantissa < 0;
    unsigned __int128 m = negative ? static_cast<unsigned __int128>(-Mantissa) : static_cast<unsigned __int128>(Mantissa);
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    while (static_cast<int>(digits.size()) <= Scale) digits.insert(digits.begin(), '0');
    if (Scale > 0) digits.insert(digits.size() - static_cast<std::size_t>(Scale), ".");
    return (negative ? "-" : "") + digits;
  }
};

inline __int128 Pow10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

inline double TNumber::ToDouble() const { return Approx || HasReal ? Real : std::strtod(Text().c_str(), nullptr); }
inline __int128 Pow10Of(long n) { return Pow10(static_cast<int>(n)); }

// Reads an ODBC numeric literal ([sign] digits [. digits] [E [sign] digits],
// a digit on at least one side of the point, blanks around it allowed) of
// any length; nothing for any other text (Inf and NaN included). A value
// of at most 37 whole digits is exact: its places beyond those a column of
// 18 digits can round at (at least two more than the scale of any column
// that holds its whole part) are kept only as far as whether one is not 0
// (the last kept place then made non-zero), which decides every cut and
// every rounding the same (Cut says that places were dropped). Real and
// Single are the double and the single nearest the whole text (strtod,
// strtof: correctly rounded). A larger value is a double (Approx).
inline std::optional<TNumber> ParseNumber(const std::string& text) {
  std::size_t b = text.find_first_not_of(' ');
  std::size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  const std::string t = text.substr(b, e - b + 1);
  std::size_t i = 0;
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
  std::string digits;
  long wholeDigits = 0, fractionDigits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') digits += t[i++], ++wholeDigits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') digits += t[i++], ++fractionDigits;
  }
  if (wholeDigits + fractionDigits == 0) return std::nullopt;
  long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    bool minus = false;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) minus = t[j++] == '-';
    if (j >= t.size() || t[j] < '0' || t[j] > '9') return std::nullopt;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') exponent = std::min(exponent * 10 + (t[j++] - '0'), 100000L);
    if (minus) exponent = -exponent;
    i = j;
  }
  if (i != t.size()) return std::nullopt;
  // The significant digits and the place of the point among them.
  long point = wholeDigits + exponent;
  const std::size_t first = digits.find_first_not_of('0');
  TNumber n;
  n.Real = std::strtod(t.c_str(), nullptr);
  n.Single = std::strtof(t.c_str(), nullptr);
  n.HasReal = true;
  if (first == std::string::npos) {
    n.NegativeZero = negative;
    return n;
  }
  point -= static_cast<long>(first);
  std::string significant = digits.substr(first);
  significant.erase(significant.find_last_not_of('0') + 1);
  if (point > 37) {
    n.Approx = true;
    return n;
  }
  const long size = static_cast<long>(significant.size());
  const long cap = std::min<long>(30, 37 - std::max(point, 0L));
  const long places = std::min(size - point, cap);
  // Digit k of the significant ones weighs 10^(point - 1 - k).
  for (long k = 0; k < point + places; ++k) {
    const int digit = k >= 0 && k < size ? significant[static_cast<std::size_t>(k)] - '0' : 0;
    n.Mantissa = n.Mantissa * 10 + digit;
  }
  n.Cut = size - point > cap;
  if (n.Cut && n.Mantissa % 10 == 0) n.Mantissa += 1;
  if (places < 0) n.Mantissa *= Pow10Of(-places);
  n.Scale = static_cast<int>(std::max(places, 0L));
  if (negative) n.Mantissa = -n.Mantissa;
  return n;
}

// Whether two numbers are the same value (exact against exact by their
// scaled integers; anything against a double by the double).
inline bool SameNumber(const TNumber& a, const TNumber& b) {
  if (a.Approx || b.Approx) return a.ToDouble() == b.ToDouble();
  const int scale = a.Scale > b.Scale ? a.Scale : b.Scale;
  return a.Mantissa * Pow10(scale - a.Scale) == b.Mantissa * Pow10(scale - b.Scale);
}

// The shortest decimal text that reads back as the same double.
inline std::string ShortestText(double d) {
  char buffer[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, d);
    if (std::strtod(buffer, nullptr) == d) break;
  }
  return buffer;
}
inline std::string ShortestText(float f) {
  char buffer[40];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(f));
    if (std::strtof(buffer, nullptr) == f) break;
  }
  return buffer;
}

}  // namespace DifferentialText
