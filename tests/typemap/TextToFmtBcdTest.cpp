// Decimal text into dtFMTBCD and dtBCD through the string routines: a table
// of accepted and refused forms with the stored value, and a seeded random
// comparison, byte for byte, against a reference built from the general
// readers (a "," anywhere refused, blanks trimmed, any length, the
// literal's plain digits read by TryStrToBcd, then FitBcd; more whole
// digits than a TBcd holds out of range) over
// texts made of digits, signs, separators, blanks, exponents and stray
// letters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>

#include "typemap/JWDataTypeMap.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

// This file's own names: test files compile several to one translation unit.
namespace text_to_fmtbcd_test {

namespace {

// The plain digits of a numeric literal (sign, digits with one point,
// exponent): false for other text; else whole holds its whole digits
// without leading zeros and fraction its places without trailing zeros.
bool PlainDigits(const std::string& t, bool& negative, std::string& whole, std::string& fraction) {
  static const std::regex number(R"(([+-]?)([0-9]*)\.?([0-9]*)(?:[eE]([+-]?[0-9]+))?)");
  std::smatch m;
  if (!std::regex_match(t, m, number) || (m[2].length() == 0 && m[3].length() == 0)) return false;
  if (t.find('.') == std::string::npos && m[3].length() > 0) return false;
  negative = m[1] == "-";
  std::string digits = m[2].str() + m[3].str();
  long point = static_cast<long>(m[2].length());
  if (m[4].matched) {
    long e = 0;
    for (char c : m[4].str())
      if (c >= '0' && c <= '9') e = std::min(e * 10 + (c - '0'), 100000L);
    point += m[4].str()[0] == '-' ? -e : e;
  }
  if (point < 0) digits.insert(0, static_cast<std::size_t>(-point), '0'), point = 0;
  if (point > static_cast<long>(digits.size())) digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
  whole = digits.substr(0, static_cast<std::size_t>(point));
  fraction = digits.substr(static_cast<std::size_t>(point));
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return true;
}

// The reading the converters give a decimal text: a numeric literal of any
// length (a "," anywhere refused, blanks trimmed) read by the general
// reader when it holds the value; a value of more places than a TBcd
// keeps, its first 62 places and a last one not 0 (the cut it needs to
// report). False for text that is no number.
bool ReferenceRead(const std::string& text, TBcd& value) {
  if (text.find(',') != std::string::npos) return false;
  const std::string t = TrimStr(text);
  bool negative;
  std::string whole, fraction;
  if (!PlainDigits(t, negative, whole, fraction)) return false;
  TFormatSettings dot;
  dot.DecimalSeparator = '.';
  // A plain decimal a TBcd holds keeps its digits as written.
  const std::size_t point = t.find('.');
  const std::size_t written = t.size() - (point == std::string::npos ? 0 : 1) - (t[0] == '-' || t[0] == '+' ? 1 : 0);
  const std::size_t places = point == std::string::npos ? 0 : t.size() - point - 1;
  if (t.find_first_of("eE") == std::string::npos && written <= std::size_t(MaxFMTBcdDigits) &&
      places <= std::size_t(MaxFMTBcdPlaces))
    return TryStrToBcd(t, value, dot);
  if (whole.size() > std::size_t(MaxFMTBcdDigits)) return false;
  const std::size_t room = std::min<std::size_t>(MaxFMTBcdPlaces, MaxFMTBcdDigits - whole.size());
  if (fraction.size() > room) {
    fraction.resize(room);
    if (!fraction.empty() && fraction.back() == '0') fraction.back() = '1';
  }
  return TryStrToBcd((negative ? "-" : "") + (whole.empty() ? "0" : whole) + (fraction.empty() ? "" : "." + fraction),
                     value, dot);
}

struct TOutcome {
  TConvertStatus Status = csSuccess;
  Byte Dest[sizeof(TBcd)];
};

// One dtString -> dtFMTBCD call into a destination filled with 0xCC.
TOutcome Convert(const std::string& text, std::int32_t precision, std::int32_t scale, bool ignore) {
  static const TConverterManager manager;
  const TOnDemandConverter* c = manager.GetOnDemandConverter(dtString, dtFMTBCD);
  TOutcome r;
  std::memset(r.Dest, 0xCC, sizeof r.Dest);
  TStringHeap heap;
  const TFormatSettings fs;
  TConvertInfo ci;
  ci.StringHeap = &heap;
  ci.Source = text.c_str();
  ci.SourceLen = static_cast<std::int32_t>(text.size());
  ci.Dest = r.Dest;
  ci.DestLen = precision;
  ci.DestScale = scale;
  ci.IgnoreConvertErrors = ignore;
  ci.FormatSettings = &fs;
  r.Status = c->GetDataConverter(ci);
  return r;
}

// The same call as the converters made it from the reference reading.
TOutcome Reference(const std::string& text, std::int32_t precision, std::int32_t scale, bool ignore) {
  TOutcome r;
  std::memset(r.Dest, 0xCC, sizeof r.Dest);
  TBcd b;
  TConvertStatus unreadable = csSuccess;
  if (!ReferenceRead(text, b)) {
    // A number's text (sign, digits with one point, exponent) no decimal
    // holds is out of range, or cut to 0 when below 1.
    const std::string t = TrimStr(text);
    bool negative;
    std::string whole, fraction;
    unreadable = text.find(',') == std::string::npos && PlainDigits(t, negative, whole, fraction)
                     ? csValueOutOfRange
                     : csInvalidNumericValue;
    r.Status = unreadable;
    if (!ignore) return r;
    b = NullBcd();
    if (unreadable == csValueOutOfRange) {
      const std::string bound = (t[0] == '-' ? "-" : "") + std::string(MaxFMTBcdDigits, '9');
      TFormatSettings dot;
      dot.DecimalSeparator = '.';
      TryStrToBcd(bound, b, dot);
    }
  }
  TBcd v = ReadStored<TBcd>(r.Dest);
  r.Status = TDataConverters::FitBcdToPrecision(v, precision, scale, ignore, b);
  WriteStored<TBcd>(r.Dest, v);
  if (unreadable != csSuccess) r.Status = unreadable;
  return r;
}

void ExpectSame(const std::string& text, std::int32_t precision, std::int32_t scale) {
  for (bool ignore : {false, true}) {
    const TOutcome got = Convert(text, precision, scale, ignore);
    const TOutcome want = Reference(text, precision, scale, ignore);
    const std::string where = "'" + text + "' P=" + std::to_string(precision) + " S=" + std::to_string(scale) +
                              (ignore ? " ignore" : "");
    EXPECT_EQ(got.Status, want.Status) << where;
    EXPECT_EQ(std::memcmp(got.Dest, want.Dest, sizeof got.Dest), 0) << where;
  }
}

std::string Digits(std::size_t n, char d) { return std::string(n, d); }

}  // namespace

TEST(TextToFmtBcd, FormsAndResults) {
  struct C {
    std::string Text;
    std::int32_t P, S;
    TConvertStatus Status;  // without IgnoreConvertErrors
    const char* Value;      // what is stored (nullptr: destination untouched)
  };
  const C cases[] = {
      // No digit at all is no number (22018), as for every numeric target.
      {"", 18, 4, csInvalidNumericValue, nullptr},
      {"   ", 18, 4, csInvalidNumericValue, nullptr},
      {"\t 12.5 \n", 18, 4, csSuccess, "12.5"},
      {"-0", 18, 4, csSuccess, "0"},
      {"-0.000", 18, 4, csSuccess, "0"},
      {"+.5", 18, 4, csSuccess, "0.5"},
      {"-.5", 18, 4, csSuccess, "-0.5"},
      {"1.", 18, 4, csSuccess, "1"},
      {".", 18, 4, csInvalidNumericValue, nullptr},
      {"-", 18, 4, csInvalidNumericValue, nullptr},
      {"+-1", 18, 4, csInvalidNumericValue, nullptr},
      {"- 1", 18, 4, csInvalidNumericValue, nullptr},
      {"1 2", 18, 4, csInvalidNumericValue, nullptr},
      {"12a", 18, 4, csInvalidNumericValue, nullptr},
      {"0x10", 18, 4, csInvalidNumericValue, nullptr},
      // "." is the only point.
      {"1,5", 18, 4, csInvalidNumericValue, nullptr},
      {"1,", 18, 4, csInvalidNumericValue, nullptr},
      {"1.2,5", 18, 4, csInvalidNumericValue, nullptr},
      {"1,2.5", 18, 4, csInvalidNumericValue, nullptr},
      {"1..5", 18, 4, csInvalidNumericValue, nullptr},
      {"00000000000000000000012.3400", 18, 4, csSuccess, "12.34"},
      {"12345678901234.5678", 18, 4, csSuccess, "12345678901234.5678"},
      {"-12345678901234.5678", 18, 4, csSuccess, "-12345678901234.5678"},
      {"123456789012345.5", 18, 4, csSuccess, "123456789012345.5"},
      {Digits(19, '9'), 18, 4, csValueOutOfRange, nullptr},
      {"1.23456", 18, 4, csInvalidValueScale, nullptr},
      {"1.23450000", 18, 4, csSuccess, "1.2345"},
      {"1e3", 18, 4, csSuccess, "1000"},
      {"1.5E-2", 18, 4, csSuccess, "0.015"},
      {"-2e+0003", 18, 4, csSuccess, "-2000"},
      {"1e1000", 18, 4, csValueOutOfRange, nullptr},
      {"-1e309", 18, 4, csValueOutOfRange, nullptr},
      {"1e", 18, 4, csInvalidNumericValue, nullptr},
      {"e5", 18, 4, csInvalidNumericValue, nullptr},
      {Digits(38, '9'), 38, 0, csSuccess, "99999999999999999999999999999999999999"},
      {"-" + Digits(38, '9'), 38, 0, csSuccess, "-99999999999999999999999999999999999999"},
      {Digits(64, '7'), 64, 0, csSuccess, "7777777777777777777777777777777777777777777777777777777777777777"},
      {Digits(65, '7'), 64, 0, csValueOutOfRange, nullptr},
      {Digits(100, '0') + "5", 18, 4, csSuccess, "5"},
      {"5." + Digits(100, '0'), 18, 4, csSuccess, "5"},
      {"0." + Digits(63, '0') + "1", 18, 4, csInvalidValueScale, nullptr},
      {"0." + Digits(300, '0') + "1", 18, 4, csInvalidValueScale, nullptr},
      {Digits(300, '0') + "5", 18, 4, csSuccess, "5"},
      {"12." + Digits(70, '3'), 18, 4, csInvalidValueScale, nullptr},
      {"5" + Digits(300, '0'), 18, 4, csValueOutOfRange, nullptr},
      {"1e999999999999999999", 18, 4, csValueOutOfRange, nullptr},
      {"1e-999999999999999999", 18, 4, csInvalidValueScale, nullptr},
      {"inf", 18, 4, csInvalidNumericValue, nullptr},
      {"NaN", 18, 4, csInvalidNumericValue, nullptr},
  };
  for (const C& k : cases) {
    ExpectSame(k.Text, k.P, k.S);
    const TOutcome r = Convert(k.Text, k.P, k.S, false);
    EXPECT_EQ(r.Status, k.Status) << "'" << k.Text << "'";
    if (k.Value == nullptr) {
      EXPECT_EQ(r.Dest[0], 0xCC) << "'" << k.Text << "' written";
      continue;
    }
    ASSERT_EQ(r.Status, csSuccess) << "'" << k.Text << "'";
    const TBcd v = ReadStored<TBcd>(r.Dest);
    EXPECT_EQ(BcdToStr(v), k.Value) << "'" << k.Text << "'";
  }
}

TEST(TextToFmtBcd, RandomTextsMatchTheGeneralReaders) {
  std::mt19937 rng(20261216);
  const std::string alphabet = "0123456789012345678901234567890123456789.,.,+- \teEx";
  const std::int32_t precisions[][2] = {{18, 4}, {38, 10}, {5, 2}, {64, 0}, {64, 32}, {1, 0}};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int shape = static_cast<int>(rng() % 4);
    if (shape == 0) {
      // A plain number: blanks, sign, digits, point, digits, blanks.
      text += std::string(rng() % 3, ' ');
      if (rng() % 3 == 0) text += rng() % 2 ? '-' : '+';
      text += std::string(rng() % 4, '0');
      for (std::size_t n = rng() % 40; n > 0; --n) text += static_cast<char>('0' + rng() % 10);
      if (rng() % 2) text += rng() % 4 ? '.' : ',';
      for (std::size_t n = rng() % 40; n > 0; --n) text += static_cast<char>('0' + rng() % 10);
      text += std::string(rng() % 3, ' ');
    } else if (shape == 1) {
      // Long digit runs around 64 digits and 63 places.
      text += std::string(rng() % 70, '0');
      for (std::size_t n = rng() % 70; n > 0; --n) text += static_cast<char>('0' + rng() % 10);
      text += '.';
      for (std::size_t n = rng() % 70; n > 0; --n) text += static_cast<char>('0' + rng() % 10);
      text += std::string(rng() % 70, '0');
    } else {
      for (std::size_t n = rng() % 12; n > 0; --n) text += alphabet[rng() % alphabet.size()];
    }
    const auto& ps = precisions[rng() % (sizeof precisions / sizeof precisions[0])];
    ExpectSame(text, ps[0], ps[1]);
    if (::testing::Test::HasFailure()) break;
  }
}

// dtBCD takes the same reading: the stored 64-bit value for each form.
TEST(TextToFmtBcd, ScaledTargetReadsTheSameForms) {
  static const TConverterManager manager;
  const TOnDemandConverter* c = manager.GetOnDemandConverter(dtString, dtBCD);
  struct C {
    const char* Text;
    TConvertStatus Status;
    std::int64_t Stored;
  };
  const C cases[] = {{" -12.5 ", csSuccess, -125000}, {"+.5", csSuccess, 5000}, {"1,25", csInvalidNumericValue, 0},
                     {".", csInvalidNumericValue, 0},  {"", csInvalidNumericValue, 0}, {"7.", csSuccess, 70000}};
  for (const C& k : cases) {
    std::int64_t dest = -1;
    TConvertInfo ci;
    ci.Source = k.Text;
    ci.SourceLen = static_cast<std::int32_t>(std::strlen(k.Text));
    ci.Dest = &dest;
    ci.IgnoreConvertErrors = true;
    EXPECT_EQ(c->GetDataConverter(ci), k.Status) << k.Text;
    EXPECT_EQ(dest, k.Stored) << k.Text;
  }
}

}  // namespace text_to_fmtbcd_test
