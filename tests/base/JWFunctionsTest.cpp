// Packed-decimal helpers of the data-access function module.
#include <gtest/gtest.h>

#include "base/JWFunctions.h"

namespace {

using namespace JWFunctions;

TBcd B(const char* s) { return StrToBcd(s, TFormatSettings()); }

// Writes out all Precision digits, leading and trailing zeros included, without sign or point, so
// padding shows up in comparisons.
std::string Digits(const TBcd& b) {
  std::string s;
  for (int k = 0; k < b.Precision; ++k) s += char('0' + b.Digit(k));
  return s;
}

// EXPECT_EQ compares doubles exactly, so results past 1e18 are spelled as products whose rounding
// must match: 37 is 18 + 18 + 1.
TEST(JWFunctions, Power10) {
  EXPECT_EQ(Power10(0), 1.0);
  EXPECT_EQ(Power10(18), 1e18);
  EXPECT_EQ(Power10(19), 1e18 * 10);
  EXPECT_EQ(Power10(37), 1e18 * 1e18 * 10);
  EXPECT_EQ(Power10(40), 1e18 * 1e18 * 1e4);
}

// Trailing fraction zeros count for neither result and leading integer zeros not for the span, but
// zeros right after the point do: 0.05 spans 2, 007.20 spans 2.
TEST(JWFunctions, UsedScaleAndDigitSpan) {
  struct Case { const char* text; int usedScale; int span; };
  const Case cases[] = {
      {"123.4", 1, 4}, {"1.5", 1, 2},  {"1.50", 1, 2},  {"12.30", 1, 3}, {"1.05", 2, 3},
      {"100", 0, 3},   {"100.5", 1, 4}, {"0.05", 2, 2}, {"0.5", 1, 1},   {"007.20", 1, 2},
      {"0", 0, 0},     {"0.000", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BcdUsedScale(B(c.text)), c.usedScale) << c.text;
    EXPECT_EQ(BcdDigitSpan(B(c.text)), c.span) << c.text;
  }
  TBcd odd = B("12");
  odd.SignSpecialPlaces = 5;  // more places than digits
  EXPECT_EQ(BcdUsedScale(odd), 0);
}

TEST(JWFunctions, IntegralAndZero) {
  EXPECT_TRUE(BcdIsIntegral(B("3.00")));
  EXPECT_FALSE(BcdIsIntegral(B("3.01")));
  EXPECT_TRUE(BcdIsIntegral(B("17")));
  // Setting the sign bit on 0.00 keeps its two places and gives a negative zero, which must still
  // count as zero.
  TBcd negZero = NullBcd(4, 2);
  negZero.SignSpecialPlaces |= 0x80;
  EXPECT_TRUE(BcdIsZero(negZero));
  EXPECT_FALSE(BcdIsZero(B("0.01")));
}

// The result is false only when a nonzero digit is lost at either end, yet the output is still
// filled: 1.25 at scale 1 is cut to 1.2, and 123 at precision 2 keeps 23.
TEST(JWFunctions, NormalizeBcdToTruncates) {
  struct Case { const char* in; int precision; int scale; bool ok; const char* digits; };
  const Case cases[] = {
      {"1.25", 2, 1, false, "12"}, {"1.20", 2, 1, true, "12"},  {"123", 2, 0, false, "23"},
      {"5", 3, 1, true, "050"},    {"-9.99", 4, 1, false, "0099"}, {"0.5", 1, 0, false, "0"},
      {"12.5", 5, 3, true, "12500"},
  };
  for (const Case& c : cases) {
    TBcd out;
    EXPECT_EQ(NormalizeBcdTo(B(c.in), out, c.precision, c.scale), c.ok) << c.in;
    EXPECT_EQ(Digits(out), c.digits) << c.in;
    EXPECT_EQ(out.Places(), c.scale);
    EXPECT_EQ(out.IsNegative(), c.in[0] == '-');
    // Nibbles after the last digit are clear.
    for (int k = c.precision; k < 64; ++k) EXPECT_EQ(out.Digit(k), 0) << c.in;
  }
  // A precision above the 64 digits a TBcd holds is refused outright, leaving the destination
  // unchanged.
  TBcd dest = B("42"), before = dest;
  EXPECT_FALSE(NormalizeBcdTo(B("1"), dest, 65, 0));
  EXPECT_TRUE(BcdSameBytes(dest, before));
}

TEST(JWFunctions, CurrencyAndIndexStr) {
  // Currency counts ten-thousandths, so raw 15000 is 1.5.
  TBcd c = JWFunctions::CurrToBcd(Currency::FromRaw(15000));
  EXPECT_EQ(c.Precision, 32);
  EXPECT_EQ(c.Places(), 4);
  EXPECT_EQ(BcdToStr(c, TFormatSettings()), "1.5");
  EXPECT_EQ(JWFunctions::BcdToCurr(B("-2.5")).Raw, -25000);
  // Matching is case-sensitive: "b" passes over "B" at index 1.
  EXPECT_EQ(IndexStr("b", {"a", "B", "b"}), 2);
  EXPECT_EQ(IndexStr("c", {"a", "B", "b"}), -1);
}

}  // namespace
