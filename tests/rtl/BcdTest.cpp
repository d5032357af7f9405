// Packed decimals: layout, text forms, conversions and arithmetic. Expected
// arithmetic results were computed with Python's decimal module.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "rtl/Bcd.h"

namespace {

// Checks packed decimals by reading them from text, operating on them and writing them back, so
// the expected values can be plain strings. The two helpers here use default format settings and
// carry most of the checks, and a fault in reading or writing text can therefore show up in the
// arithmetic tests too. Because canonical text drops redundant zeros, tests that care about the
// stored digit count, places or sign look at the value's fields as well. The tests share no state
// and can run in any order.
TBcd B(const char* s) { return StrToBcd(s, TFormatSettings()); }
std::string S(const TBcd& b) { return BcdToStr(b, TFormatSettings()); }

// The double read from the digits is the double the value's text parses
// to, bit for bit, on the range read from one integer and beyond it.
TEST(Bcd, DoubleFromDigitsIsTheDoubleOfTheText) {
  // 9007199254740992 is 2 to the 53rd, beyond which a double no longer holds every integer, so the
  // values around and above it exercise rounding. Likewise 10 to the 22nd is the largest power of
  // ten a double holds exactly, which 1e-22 and 3e-23 straddle.
  const char* values[] = {"0",          "1",           "-1",          "0.1",        "0.25",      "1.2345",
                          "-123.4567",  "12345.6789",  "0.0001",      "-0.0005",    "9007199254740991",
                          "900719925474099.1", "9007199254740992", "123456789012345678", "1e-22", "3e-23",
                          "0.3333333333333333333333", "99999999999999999999", "1234567890123.4567"};
  for (const char* text : values) {
    const TBcd b = B(text);
    const std::string canonical = S(b);
    double expected = 0;
    // from_chars ignores the locale and rounds to the nearest double, which makes it a usable
    // reference.
    std::from_chars(canonical.data(), canonical.data() + canonical.size(), expected);
    const double got = BcdToDouble(b);
    // Comparing bytes also tells 0.0 from -0.0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << ": " << got << " vs " << expected;
  }
  // A negative zero keeps its sign bit, as the text path gave it.
  TBcd negativeZero = B("0.00");
  // The sign bit is set by hand because reading text such as "-0.000" yields a zero without it.
  negativeZero.SignSpecialPlaces |= 0x80;
  EXPECT_TRUE(std::signbit(BcdToDouble(negativeZero)));
}

// Canonical text of values up to 19 digits (written from the integer) and
// beyond (written digit by digit) follows one rule.
TEST(Bcd, CanonicalTextOnBothSidesOfNineteenDigits) {
  // 18446744073709551615 is the largest unsigned 64-bit integer and the next case is one more, so
  // a slip in choosing between the integer and digit paths shows there.
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {{"12.3400", "12.34"}, {"0.000", "0"}, {"-0.00", "0"}, {"100", "100"}, {"-0.0005", "-0.0005"},
               {"007.50", "7.5"}, {"1e-22", "0.0000000000000000000001"}, {"1234567890123456789", "1234567890123456789"},
               {"-922337203685477.5808", "-922337203685477.5808"}, {"18446744073709551615", "18446744073709551615"},
               {"18446744073709551616", "18446744073709551616"}, {"-123456789012345678901.50", "-123456789012345678901.5"},
               {"0.00000000000000000000001234567", "0.00000000000000000000001234567"}};
  for (const auto& c : cases) EXPECT_EQ(S(B(c.In)), c.Out) << c.In;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(BcdToStr(B("-12.5"), comma), "-12,5");
}

TEST(Bcd, LayoutIsPackedHighNibbleFirst) {
  TBcd b = B("-12.5");
  EXPECT_EQ(b.Precision, 3);
  // The top bit is the sign and the low bits count the decimal places, here one.
  EXPECT_EQ(b.SignSpecialPlaces, 0x80 | 1);
  EXPECT_EQ(b.Fraction[0], 0x12);
  EXPECT_EQ(b.Fraction[1], 0x50);  // spare nibble after the last digit is zero
  // The unused bytes must be zero too; 32 bytes at two digits each give the capacity of 64 digits.
  for (int i = 2; i < 32; ++i) EXPECT_EQ(b.Fraction[i], 0) << i;
}

TEST(Bcd, TextReadGivesDigitCountAndPlaces) {
  struct Case { const char* text; int precision; int places; const char* canonical; };
  // Precision counts digits as written, leading zeros included: "007" has 3. An exponent moves the
  // places: "1.5E3" uses up its one place and appends two zeros, giving 1500 with 4 digits, while
  // "1.5e-3" needs 1 + 3 = 4 places and is padded to the digits 0015.
  const Case cases[] = {
      {"1.50", 3, 2, "1.5"},       {"007", 3, 0, "7"},        {"0.05", 3, 2, "0.05"},
      {".5", 1, 1, "0.5"},         {"-0", 1, 0, "0"},         {"  42  ", 2, 0, "42"},
      {"+3.25", 3, 2, "3.25"},     {"1.5E3", 4, 0, "1500"},   {"1.5e-3", 4, 4, "0.0015"},
      {"12E-1", 2, 1, "1.2"},      {"0", 1, 0, "0"},          {"-0.000", 4, 3, "0"},
  };
  for (const Case& c : cases) {
    TBcd b;
    ASSERT_TRUE(TryStrToBcd(c.text, b, TFormatSettings())) << c.text;
    EXPECT_EQ(b.Precision, c.precision) << c.text;
    EXPECT_EQ(b.Places(), c.places) << c.text;
    EXPECT_EQ(S(b), c.canonical) << c.text;
  }
}

TEST(Bcd, TextReadRejectsNonNumbersAndOversizedValues) {
  // "1,5" fails because the default separator is a point, and "1e" and "1e+" because an exponent
  // needs at least one digit.
  const char* bad[] = {"", "abc", "1.2.3", "1,5", "--1", "1e", "1e+", "NaN", "Inf",
                       // 65 significant digits
                       "12345678901234567890123456789012345678901234567890123456789012345",
                       // 64 places
                       "0.1234567890123456789012345678901234567890123456789012345678901234"};
  for (const char* t : bad) {
    TBcd b;
    EXPECT_FALSE(TryStrToBcd(t, b, TFormatSettings())) << t;
  }
  // The throwing form reports the same refusal as an exception; FAIL() covers the case where
  // nothing is thrown.
  try {
    StrToBcd("x1", TFormatSettings());
    FAIL();
  } catch (const EBcdOverflowException& e) {
    EXPECT_STREQ(e.what(), "in StrToBCD");
  }
}

TEST(Bcd, InsignificantZerosDoNotCountAgainstTheCapacity) {
  TBcd b;
  // 70 digits, of which only 3 significant.
  std::string t = "000000000000000000000000000000000001.5" + std::string(33, '0');
  // The text has more digits than the 64 that fit, so the read succeeds only if redundant zeros
  // are dropped before the limit is applied.
  ASSERT_TRUE(TryStrToBcd(t, b, TFormatSettings()));
  EXPECT_EQ(S(b), "1.5");
  // Zeros of the integer part carry value and cannot be dropped: 1 and 63 zeros fill the capacity
  // exactly.
  ASSERT_TRUE(TryStrToBcd("1" + std::string(63, '0'), b, TFormatSettings()));
  EXPECT_EQ(b.Precision, 64);
}

TEST(Bcd, ExponentZerosAreAddedAndDroppedAtTheEdges) {
  struct Case { const char* text; bool ok; int precision; int places; bool negative; };
  // The limits are 64 digits and 63 places. "1.5e-62" needs 1 + 62 = 63 places and just fits, and
  // "-7e63" needs exactly 64 digits, but "5e64" would need 65. A zero can lose places without
  // changing, so "-0.0e-70" is cut to 63 places and loses its sign, whereas "1e-70" would lose its
  // only nonzero digit and is refused.
  const Case cases[] = {
      {"12e-3", true, 3, 3, false},     {"1.5e-62", true, 63, 63, false}, {"5e60", true, 61, 0, false},
      {"-0.0e-70", true, 63, 63, false}, {"-25e-1", true, 2, 1, true},    {"1e-70", false, 0, 0, false},
      {"5e64", false, 0, 0, false},      {"-7e63", true, 64, 0, true},
  };
  for (const Case& c : cases) {
    TBcd b;
    ASSERT_EQ(TryStrToBcd(c.text, b, TFormatSettings()), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(b.Precision, c.precision) << c.text;
    EXPECT_EQ(b.Places(), c.places) << c.text;
    EXPECT_EQ(b.IsNegative(), c.negative) << c.text;
  }
  TBcd b;
  ASSERT_TRUE(TryStrToBcd("12e-3", b, TFormatSettings()));
  EXPECT_EQ(S(b), "0.012");
  ASSERT_TRUE(TryStrToBcd("1.5e-62", b, TFormatSettings()));
  EXPECT_EQ(S(b), "0." + std::string(61, '0') + "15");
}

TEST(Bcd, SeparatorComesFromTheSettings) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  TBcd b = StrToBcd("-3,75", fs);
  EXPECT_EQ(BcdToStr(b, fs), "-3,75");
  TBcd dummy;
  // The point is not accepted as a fallback once the settings name another separator.
  EXPECT_FALSE(TryStrToBcd("3.75", dummy, fs));
}

TEST(Bcd, ArithmeticMatchesDecimal) {
  struct Case { const char* a; const char* b; const char* sum; const char* diff; const char* prod; };
  // The cases cover differing scales, results that change sign, a carry through 32 nines, and a
  // product of 39 integer digits and 18 places, which still fits and so must be exact. The last
  // pair spans 21 integer digits and 20 places in its sum, yet its product is exactly 1.
  const Case cases[] = {
      {"1.5", "2.25", "3.75", "-0.75", "3.375"},
      {"-12.345", "0.005", "-12.34", "-12.35", "-0.061725"},
      {"99999999999999999999999999999999", "1", "100000000000000000000000000000000",
       "99999999999999999999999999999998", "99999999999999999999999999999999"},
      {"0.1", "-0.3", "-0.2", "0.4", "-0.03"},
      {"123456789012345678901234567890.123456789", "-987654321.987654321",
       "123456789012345678900246913568.135802468", "123456789012345678902222222212.11111111",
       "-121932631246761163237311385323731138532.360920590112635269"},
      {"-1", "3", "2", "-4", "-3"},
      {"2", "-0.125", "1.875", "2.125", "-0.25"},
      {"1E-20", "1E+20", "100000000000000000000.00000000000000000001",
       "-99999999999999999999.99999999999999999999", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(BcdAdd(B(c.a), B(c.b))), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(S(BcdSubtract(B(c.a), B(c.b))), c.diff) << c.a << " - " << c.b;
    EXPECT_EQ(S(BcdMultiply(B(c.a), B(c.b))), c.prod) << c.a << " * " << c.b;
  }
}

TEST(Bcd, DivisionRoundsToSixtyFourDigits) {
  struct Case { const char* a; const char* b; const char* q; };
  // Quotients that do not end are rounded at the 63rd place, not cut: 2/3 ends in 7, and in 1/7
  // the digits 142 followed by 857 become 143.
  const Case cases[] = {
      {"1", "3", "0.333333333333333333333333333333333333333333333333333333333333333"},
      {"2", "3", "0.666666666666666666666666666666666666666666666666666666666666667"},
      {"10", "4", "2.5"},
      {"-1", "7", "-0.142857142857142857142857142857142857142857142857142857142857143"},
      {"1", "8", "0.125"},
      {"0", "5", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(BcdDivide(B(c.a), B(c.b))), c.q) << c.a << " / " << c.b;
  // A zero divisor must be recognised by its value, even when it is stored with decimal places.
  EXPECT_THROW(BcdDivide(B("1"), B("0.00")), EZeroDivide);
}

TEST(Bcd, IntegerOverflowRaises) {
  // All 64 digits are in use, so one more integer digit has nowhere to go and dropping it would
  // change the magnitude.
  TBcd big = B(std::string(64, '9').c_str());
  EXPECT_THROW(BcdAdd(big, B("1")), EBcdOverflowException);
  EXPECT_THROW(BcdMultiply(big, B("10")), EBcdOverflowException);
  // Fraction digits that do not fit are rounded instead.
  TBcd r = BcdMultiply(B(("0." + std::string(40, '3')).c_str()), B(("0." + std::string(40, '3')).c_str()));
  EXPECT_LE(r.Places(), 63);
}

TEST(Bcd, CompareIsNumeric) {
  // Stored digits and places differ between equal values, so a comparison of the raw fields would
  // fail here.
  EXPECT_EQ(BcdCompare(B("1.50"), B("1.5")), 0);
  EXPECT_EQ(BcdCompare(B("-0"), B("0.00")), 0);
  EXPECT_EQ(BcdCompare(B("-2"), B("1")), -1);
  EXPECT_EQ(BcdCompare(B("-2"), B("-10")), 1);
  EXPECT_EQ(BcdCompare(B("0.001"), B("0.0009")), 1);
  EXPECT_EQ(BcdCompare(B("100"), B("99.999")), 1);
}

TEST(Bcd, NormalizeRoundsHalfAwayFromZero) {
  struct Case { const char* in; int precision; int places; bool ok; const char* out; };
  // Rounding can add a digit: 9.99 at one place becomes 10.0, which fits a precision of 3 but not
  // of 2. The value 123 does not fit two digits and is refused rather than cut.
  const Case cases[] = {
      {"1.25", 3, 1, true, "1.3"},  {"-1.25", 3, 1, true, "-1.3"}, {"1.24", 2, 1, true, "1.2"},
      {"9.99", 3, 1, true, "10"},    {"9.99", 2, 1, false, ""},     {"123", 2, 0, false, ""},
      {"5", 3, 1, true, "5"},
  };
  for (const Case& c : cases) {
    TBcd out;
    bool ok = NormalizeBcd(B(c.in), out, c.precision, c.places);
    EXPECT_EQ(ok, c.ok) << c.in;
    if (ok) {
      EXPECT_EQ(S(out), c.out) << c.in;
      // The result has exactly the requested precision, padded with leading zeros if need be: 1.25
      // becomes the digits 013 with one place.
      EXPECT_EQ(out.Precision, c.precision);
      EXPECT_EQ(out.Places(), c.places);
    }
  }
  TBcd out;
  // A precision above the capacity of 64 is refused even though the value itself is small.
  EXPECT_FALSE(NormalizeBcd(B("1"), out, 65, 0));
}

TEST(Bcd, IntegerAndCurrencyConversions) {
  // The lowest 64-bit integer has no positive counterpart, so simply negating it first would
  // overflow.
  EXPECT_EQ(S(IntegerToBcd(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(BcdToInt64(B("-9223372036854775808")), INT64_MIN);
  // Conversion to an integer cuts the fraction towards zero, unlike the currency conversion below,
  // which rounds.
  EXPECT_EQ(BcdToInt64(B("-7.9")), -7);
  EXPECT_THROW(BcdToInt64(B("9223372036854775808")), EBcdOverflowException);
  EXPECT_EQ(S(UInt64ToBcd(UINT64_MAX)), "18446744073709551615");

  TBcd c = CurrToBcd(Currency::FromRaw(-123456));
  // Currency values get a fixed shape of 32 digits and 4 places, whatever their size.
  EXPECT_EQ(c.Precision, 32);
  EXPECT_EQ(c.Places(), 4);
  EXPECT_EQ(S(c), "-12.3456");
  // Raw counts ten-thousandths, so 1.23455 is 12345.5 units and the half goes away from zero to
  // 12346.
  EXPECT_EQ(BcdToCurr(B("1.23455")).Raw, 12346);
  EXPECT_EQ(BcdToCurr(B("-1.23455")).Raw, -12346);
  EXPECT_EQ(BcdToCurr(B("922337203685477.5807")).Raw, INT64_MAX);
  EXPECT_THROW(BcdToCurr(B("922337203685477.5808")), EBcdOverflowException);
}

TEST(Bcd, DoubleConversions) {
  // The double nearest 0.1 is not exactly 0.1; the conversion must give the short decimal, not the
  // double's full binary expansion.
  EXPECT_EQ(S(DoubleToBcd(0.1)), "0.1");
  EXPECT_EQ(S(DoubleToBcd(-1e20)), "-100000000000000000000");
  EXPECT_EQ(S(DoubleToBcd(1.5e-10)), "0.00000000015");
  EXPECT_DOUBLE_EQ(BcdToDouble(B("-12.5")), -12.5);
  EXPECT_EQ(BcdToDouble(B("0.1")), 0.1);
  EXPECT_THROW(DoubleToBcd(1.0 / 0.0), EBcdOverflowException);
}

TEST(Bcd, PrecisionAndScaleHelpers) {
  // These helpers count significant digits only, unlike the stored fields: 00120.50 has the
  // integer digits 120 and one needed place, and 0.5 has no integer digits at all.
  EXPECT_EQ(BcdPrecision(B("00120.50")), 3);
  EXPECT_EQ(BcdScale(B("00120.50")), 1);
  EXPECT_EQ(BcdPrecision(B("0.5")), 0);
  EXPECT_TRUE(BcdIsZeroValue(B("-0.00")));
  EXPECT_EQ(S(BcdNegate(B("2.5"))), "-2.5");
}

}  // namespace
