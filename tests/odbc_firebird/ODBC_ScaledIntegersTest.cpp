// Exact numbers read from the client's scaled integer straight into the
// application's forms must give what the registered converter of the
// packed decimal gives: for a table of values (zero, signs, the 16-, 32-
// and 64-bit limits, 2^53 and its neighbours, trailing zeros) at every
// scale 0..18 and every target the integer road takes (double, 8-bit and
// UTF-16 text at several capacities, the numeric structure at several
// precisions and scales), the destination bytes, lengths and status of
// both are compared, and the integer road must take the common cases.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "rtl/Bcd.h"
#include "tests/odbc_firebird/ODBCConverterHarness.h"
#include "typemap/ScaledIntegers.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_scaled_integers_test {

using ODBCConverterHarness::TCall;

namespace {

std::vector<std::int64_t> Values() {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t p53 = std::int64_t(1) << 53;
  std::vector<std::int64_t> values = {0,      1,        -1,         5,          -5,         10,       -100,
                                      12340000, 123456789, -987654321, 32767,      -32768,     2147483647,
                                      -2147483647 - 1,  999999999999999999, -999999999999999999, 100000000000000000,
                                      p53 - 1, p53, p53 + 1, -p53, -p53 - 1, max, -max - 1, max - 1};
  // Each digit count's first and last value (the digit count's edges).
  for (std::int64_t power = 1; power <= 1000000000000000000; power *= 10) {
    values.push_back(power);
    values.push_back(-power);
    values.push_back(power - 1);
    values.push_back(1 - power);
    if (power == 1000000000000000000) break;
  }
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 40; ++i) {
    const int digits = 1 + static_cast<int>(random() % 18);
    std::int64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    const auto v = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(limit));
    values.push_back(i % 2 ? -v : v);
  }
  return values;
}

struct TTarget {
  TDataType Kind;
  std::int32_t DestLen;  // text capacity, or the numeric precision
  std::int32_t DestScale;
  bool ShiftScale;       // the numeric scale is the value's scale plus DestScale
};

// Runs the integer road and the converter on separate calls and compares
// them; answers whether the integer road took the value.
bool Compare(std::int64_t value, int scale, const TTarget& target) {
  const std::int32_t destScale = target.ShiftScale ? scale + target.DestScale : target.DestScale;
  TBcd bcd;
  ScaledIntegers::ToBcd(value, scale, bcd);
  TCall reference;
  reference.Info.SourceScale = scale;
  const TConvertStatus expected = reference.Get(dtFMTBCD, target.Kind, &bcd, 34, target.DestLen, destScale, true);
  TCall fast;
  fast.Prepare(&bcd, 34, target.DestLen, destScale, true);
  fast.Info.SourceScale = scale;
  TConvertStatus status = csSuccess;
  if (!ScaledIntegers::TryConvert(value, scale, scale, target.Kind, fast.Info, status)) {
    EXPECT_TRUE(fast.Untouched(sizeof fast.Dest)) << value << " scale " << scale;
    return false;
  }
  const std::string where = std::to_string(value) + " scale " + std::to_string(scale) + " kind " +
                            std::to_string(target.Kind) + " len " + std::to_string(target.DestLen) + " dest scale " +
                            std::to_string(destScale);
  EXPECT_EQ(status, expected) << where;
  EXPECT_EQ(std::memcmp(fast.Dest, reference.Dest, sizeof fast.Dest), 0) << where;
  if (target.Kind == dtString || target.Kind == dtWideString) {
    EXPECT_EQ(fast.Info.SourceLen, reference.Info.SourceLen) << where;
    EXPECT_EQ(fast.Info.DestLen, reference.Info.DestLen) << where;
  }
  return true;
}

}  // namespace

// The converter here runs with the column's scale as its text scale, as the
// driver calls it (SourceScale is the field's scale).
TEST(ScaledIntegers, EveryTargetMatchesThePackedDecimalConverter) {
  const TTarget targets[] = {
      {dtFloat, 8, 0, false},          {dtString, 64, 0, false},        {dtString, 21, 0, false},
      {dtString, 5, 0, false},         {dtString, 1, 0, false},         {dtWideString, 64, 0, false},
      {dtWideString, 7, 0, false},     {dtPackedDecimal, 38, 0, true},  {dtPackedDecimal, 38, 4, true},
      {dtPackedDecimal, 18, 0, true},  {dtPackedDecimal, 19, 0, true},  {dtPackedDecimal, 10, 2, false},
      {dtPackedDecimal, 38, -1, true}, {dtPackedDecimal, 5, 0, false},  {dtPackedDecimal, 38, 18, false},
      {dtPackedDecimal, 38, 20, true}, {dtPackedDecimal, 38, 38, false}, {dtPackedDecimal, 1, 0, true},
      {dtPackedDecimal, 0, 0, true},   {dtPackedDecimal, 4, 2, true},    {dtPackedDecimal2, 18, 4, false},
      {dtPackedDecimal, 39, 0, true},
  };
  for (const std::int64_t value : Values())
    for (int scale = 0; scale <= 18; ++scale) {
      for (const TTarget& target : targets) {
        const bool taken = Compare(value, scale, target);
        // The integer road takes every double below 2^53, every text that
        // fits and every numeric structure that holds the value unchanged.
        const std::uint64_t magnitude =
            value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        if (target.Kind == dtFloat) {
          EXPECT_EQ(taken, magnitude < (std::uint64_t(1) << 53)) << value << " scale " << scale;
        }
        if (target.Kind == dtString && target.DestLen == 64) {
          EXPECT_TRUE(taken) << value << " scale " << scale;
        }
        if (target.Kind == dtPackedDecimal && target.DestLen == 38 && target.ShiftScale && target.DestScale >= 0 &&
            target.DestScale <= 4) {
          EXPECT_TRUE(taken) << value << " scale " << scale;
        }
      }
    }
}

// The numeric writer a bound column prepares once answers and writes
// exactly what TryNumeric does, value by value, for every source scale and
// every target precision and scale it takes; it declines only targets
// TryNumeric handles with more than one factor or refuses anyway.
TEST(ScaledIntegers, NumericWriterWritesWhatTryNumericWrites) {
  std::vector<std::int64_t> values = Values();
  // Magnitudes at each power of ten and one below it: the precision's edge.
  std::vector<std::int64_t> edges;
  for (std::int64_t p = 1; p <= std::numeric_limits<std::int64_t>::max() / 10; p *= 10)
    for (const std::int64_t v : {p, p - 1, p * 10 - 1}) {
      edges.push_back(v);
      edges.push_back(-v);
    }
  for (int scale = -1; scale <= 19; ++scale)
    for (std::int32_t precision = -1; precision <= 39; ++precision)
      for (std::int32_t destScale = -1; destScale <= 39; ++destScale) {
        ScaledIntegers::TNumericWriter writer;
        if (!writer.Prepare(scale, precision, destScale)) {
          // Declined: TryNumeric refuses every value, or the factor is above 10^18.
          if (scale >= 0 && scale <= 18 && destScale >= scale && destScale - scale <= 18 && destScale <= 38 &&
              precision <= 38 && precision >= destScale)
            ADD_FAILURE() << "declined scale " << scale << " precision " << precision << " dest scale " << destScale;
          continue;
        }
        for (const std::vector<std::int64_t>* list : {&values, &edges})
          for (const std::int64_t value : *list) {
            TSqlNumeric expected;
            expected.Precision = expected.Scale = expected.Sign = 0x5A;
            std::uint8_t written[sizeof(TSqlNumeric) + 2];
            std::memset(written, 0x5A, sizeof written);
            const bool taken = ScaledIntegers::TryNumeric(value, scale, precision, destScale, expected);
            ASSERT_EQ(writer.Write(value, written + 1), taken)
                << value << " scale " << scale << " precision " << precision << " dest scale " << destScale;
            EXPECT_EQ(written[0], 0x5A);
            EXPECT_EQ(written[sizeof written - 1], 0x5A);
            if (taken) {
              ASSERT_EQ(std::memcmp(written + 1, &expected, sizeof expected), 0)
                  << value << " scale " << scale << " precision " << precision << " dest scale " << destScale;
            } else {
              for (std::size_t i = 1; i <= sizeof(TSqlNumeric); ++i) ASSERT_EQ(written[i], 0x5A);
            }
          }
      }
}

TEST(ScaledIntegers, TextHasExactlyTheScalePlaces) {
  struct TCase {
    std::int64_t Value;
    int Scale;
    const char* Text;
  };
  const TCase cases[] = {
      {0, 0, "0"},
      {0, 4, "0.0000"},
      {-5, 4, "-0.0005"},
      {12340000, 4, "1234.0000"},
      {std::numeric_limits<std::int64_t>::min(), 18, "-9.223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), 0, "9223372036854775807"},
      {1, 18, "0.000000000000000001"},
  };
  for (const TCase& c : cases) {
    char text[24];
    const int length = ScaledIntegers::ToText(c.Value, c.Scale, '.', text);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), c.Text);
  }
}

// The record store keeps a scaled-integer column as a packed decimal; its
// readers take the integer back (TryFromBcd) and write the target from it.
// Every packed decimal of a value, with the column's places (ToBcd) or
// fewer (the canonical text's), must give the integer back, and the
// converter must give the same target bytes for both packed decimals, so
// the integer's writer agrees with the converter on any of them; more
// places than the scale, a negative zero and an integer beyond int64 are
// refused.
TEST(ScaledIntegers, PackedDecimalsGiveBackTheirScaledInteger) {
  struct TTargetCase {
    TDataType Kind;
    std::int32_t DestLen;
    std::int32_t ExtraScale;  // the target's scale past the value's
  };
  const TTargetCase targets[] = {{dtFloat, 8, 0}, {dtPackedDecimal, 38, 0}, {dtPackedDecimal, 38, 4},
                                 {dtPackedDecimal, 18, 0}};
  for (const std::int64_t value : Values())
    for (int scale = 0; scale <= 18; ++scale) {
      TBcd stored;
      ScaledIntegers::ToBcd(value, scale, stored);
      TBcd canonical = StrToBcd(BcdToStr(stored));
      // ToBcd stores the digits the text with the scale's places has.
      if (value != 0) {
        char text[24];
        const int length = ScaledIntegers::ToText(value, scale, '.', text);
        EXPECT_TRUE(BcdSameBytes(stored, StrToBcd(std::string(text, static_cast<std::size_t>(length)))))
            << value << " scale " << scale;
      }
      for (const TBcd* bcd : {&stored, &canonical}) {
        std::int64_t back = 0x5A5A;
        ASSERT_TRUE(ScaledIntegers::TryFromBcd(*bcd, scale, back)) << value << " scale " << scale;
        EXPECT_EQ(back, value) << value << " scale " << scale;
      }
      for (const TTargetCase& target : targets) {
        TCall a, b;
        a.Info.SourceScale = b.Info.SourceScale = scale;
        const TConvertStatus sa = a.Get(dtFMTBCD, target.Kind, &stored, 34, target.DestLen, scale + target.ExtraScale, true);
        const TConvertStatus sb =
            b.Get(dtFMTBCD, target.Kind, &canonical, 34, target.DestLen, scale + target.ExtraScale, true);
        EXPECT_EQ(sa, sb) << value << " scale " << scale << " kind " << target.Kind;
        EXPECT_EQ(std::memcmp(a.Dest, b.Dest, sizeof a.Dest), 0) << value << " scale " << scale << " kind " << target.Kind;
      }
      if (value != 0 && scale > 0) {
        std::int64_t untouched = 0x5A5A;
        EXPECT_FALSE(ScaledIntegers::TryFromBcd(stored, scale - 1, untouched)) << value << " scale " << scale;
        EXPECT_EQ(untouched, 0x5A5A);
      }
    }
  struct TRefusal {
    const char* Text;
    int Scale;
    bool Taken;
    std::int64_t Value;
  };
  const TRefusal cases[] = {
      {"9223372036854775807", 0, true, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", 0, true, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0, false, 0},
      {"-9223372036854775809", 0, false, 0},
      {"922337203685477.5807", 4, true, std::numeric_limits<std::int64_t>::max()},
      {"922337203685477.5808", 4, false, 0},
      {"922337203685477.58", 4, true, 9223372036854775800},
      {"92233720368547758", 2, true, 9223372036854775800},
      {"12345678901234567890", 0, false, 0},
      {"99999999999999999999", 0, false, 0},
      {"0.5", 18, true, 500000000000000000},
      {"-10", 18, false, 0},
      {"1.25", 1, false, 0},
  };
  for (const TRefusal& c : cases) {
    std::int64_t result = 0x5A5A;
    const bool taken = ScaledIntegers::TryFromBcd(StrToBcd(c.Text), c.Scale, result);
    EXPECT_EQ(taken, c.Taken) << c.Text;
    EXPECT_EQ(result, c.Taken ? c.Value : 0x5A5A) << c.Text;
  }
  // Leading zeros stored in front of the digits, and a negative zero.
  TBcd padded;
  padded.Precision = 30;
  padded.SetDigit(29, 7);
  padded.SignSpecialPlaces = 0x80 | 2;
  std::int64_t result = 0;
  EXPECT_TRUE(ScaledIntegers::TryFromBcd(padded, 3, result));
  EXPECT_EQ(result, -70);
  // A nibble above 9 anywhere is no packed decimal.
  for (int digit = 0; digit < 5; ++digit) {
    TBcd bad = StrToBcd("12345");
    bad.SetDigit(digit, 0xA);
    result = 0x5A5A;
    EXPECT_FALSE(ScaledIntegers::TryFromBcd(bad, 0, result)) << digit;
    EXPECT_EQ(result, 0x5A5A);
  }
  TBcd negativeZero;
  negativeZero.Precision = 1;
  negativeZero.SignSpecialPlaces = 0x80;
  result = 0x5A5A;
  EXPECT_FALSE(ScaledIntegers::TryFromBcd(negativeZero, 0, result));
  EXPECT_EQ(result, 0x5A5A);
}

}  // namespace odbc_scaled_integers_test
