// Shared routines of the Firebird layer: the client's date encodings, the
// scaled-integer BCD, byte order and the module's locks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "firebird/ZQNShared.h"
#include "memdata/JWTimeStamp.h"
#include "rtl/DateTime.h"

// The direct road of a plain SQL timestamp gives what the date-time road
// gives (whole seconds through the date-time, then the 1/10,000 s units
// added), and refuses what it does not cover.
TEST(ZQNShared, PlainSQLTimeStampMatchesDateTimeRoad) {
  auto dateTimeRoad = [](TSQLTimeStamp ts) {
    const std::uint32_t units = ts.Fractions / NSecsPerTimeUnit;
    ts.Fractions = 0;
    ISC_TIMESTAMP out{};
    ZQNShared::DateTimeToISCTimeStamp(
        JWTimeStamp::SQLTimeStampToDateTime(ts) + static_cast<double>(units) / static_cast<double>(TimeUnitsPerDay),
        out);
    return out;
  };
  std::vector<TSQLTimeStamp> cases = {
      {1900, 1, 1, 0, 0, 0, 0},          {1900, 3, 1, 23, 59, 59, 999999999}, {1970, 1, 1, 0, 0, 0, 100000},
      {2000, 2, 29, 12, 0, 0, 50},       {2024, 2, 29, 12, 34, 56, 789012345}, {2038, 1, 19, 3, 14, 7, 999999},
      {9999, 12, 31, 23, 59, 59, 999999999}, {2020, 12, 31, 0, 0, 1, 99999},
  };
  // A sweep over dates and times of every month.
  std::uint32_t seed = 12345;
  for (int k = 0; k < 3000; ++k) {
    seed = seed * 1103515245u + 12345u;
    const auto year = static_cast<std::uint16_t>(1900 + seed % 8100);
    seed = seed * 1103515245u + 12345u;
    const auto month = static_cast<std::uint16_t>(1 + seed % 12);
    const auto day = static_cast<std::uint16_t>(1 + (seed >> 8) % 28);
    seed = seed * 1103515245u + 12345u;
    cases.push_back({year, month, day, static_cast<std::uint16_t>(seed % 24), static_cast<std::uint16_t>((seed >> 5) % 60),
                     static_cast<std::uint16_t>((seed >> 11) % 60), (seed >> 3) % 1000000000u});
  }
  for (const TSQLTimeStamp& ts : cases) {
    ISC_TIMESTAMP direct{};
    ASSERT_TRUE(ZQNShared::PlainSQLTimeStampToISCTimeStamp(ts, direct)) << ts.Year << "-" << ts.Month << "-" << ts.Day;
    const ISC_TIMESTAMP road = dateTimeRoad(ts);
    EXPECT_EQ(direct.timestamp_date, road.timestamp_date) << ts.Year << "-" << ts.Month << "-" << ts.Day;
    EXPECT_EQ(direct.timestamp_time, road.timestamp_time)
        << ts.Year << "-" << ts.Month << "-" << ts.Day << " " << ts.Hour << ":" << ts.Minute << ":" << ts.Second << "."
        << ts.Fractions;
  }
  // Outside the plain range: left to the date-time road, target untouched.
  const TSQLTimeStamp refused[] = {
      {1899, 12, 31, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},      {2023, 2, 29, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0},  {2024, 1, 0, 0, 0, 0, 0},   {2024, 1, 1, 24, 0, 0, 0},
      {2024, 1, 1, 0, 60, 0, 0},  {2024, 1, 1, 0, 0, 60, 0},  {2024, 1, 1, 0, 0, 0, 1000000000},
  };
  for (const TSQLTimeStamp& ts : refused) {
    ISC_TIMESTAMP target{7, 7};
    EXPECT_FALSE(ZQNShared::PlainSQLTimeStampToISCTimeStamp(ts, target)) << ts.Year << "-" << ts.Month;
    EXPECT_EQ(target.timestamp_date, 7);
    EXPECT_EQ(target.timestamp_time, 7u);
  }
}

TEST(ZQNShared, ClientDateEncodings) {
  ISC_TIMESTAMP ts;
  ZQNShared::DateTimeToISCTimeStamp(EncodeDate(1858, 11, 17), ts);
  EXPECT_EQ(ts.timestamp_date, 0);
  EXPECT_EQ(ts.timestamp_time, 0u);
  ISC_DATE d;
  ZQNShared::DateTimeToISCDate(0.0, d);
  EXPECT_EQ(d, 15018);
  // 2024-02-29 12:34:56.789 (date: python (date(2024,2,29)-date(1858,11,17)).days = 60369).
  TDateTime v = EncodeDateTime(2024, 2, 29, 12, 34, 56, 789);
  ZQNShared::DateTimeToISCTimeStamp(v, ts);
  EXPECT_EQ(ts.timestamp_date, 60369);
  EXPECT_EQ(ts.timestamp_time, 452967890u);
  EXPECT_NEAR(ZQNShared::ISCTimeStampToDateTime(ts), v, 1e-9);
  // The server keeps 1/10,000 s: tenths of a millisecond stay, finer
  // fractions are rounded to the nearest tenth.
  ISC_TIME t;
  ZQNShared::DateTimeToISCTime(0.4 / 86400000.0 + 1.0 / 86400000.0, t);
  EXPECT_EQ(t, 14u);
  ZQNShared::DateTimeToISCTime(0.66 / 86400000.0 + 1.0 / 86400000.0, t);
  EXPECT_EQ(t, 17u);
  v = EncodeDateTime(2024, 2, 29, 13, 45, 56, 123) + 0.4 / 86400000.0;
  ZQNShared::DateTimeToISCTimeStamp(v, ts);
  EXPECT_EQ(ts.timestamp_time, ((13u * 60 + 45) * 60 + 56) * 10000 + 1234);
  EXPECT_NEAR(ZQNShared::ISCTimeStampToDateTime(ts), v, 1e-10);
  // Before 1899-12-30 the time is carried away from zero.
  ISC_TIMESTAMP noon{15017, 432000000};
  EXPECT_DOUBLE_EQ(ZQNShared::ISCTimeStampToDateTime(noon), -1.5);
  EXPECT_DOUBLE_EQ(ZQNShared::ISCDateToDateTime(15017), -1.0);
  EXPECT_DOUBLE_EQ(ZQNShared::ISCTimeToDateTime(432000000), 0.5);
  // And back.
  ZQNShared::DateTimeToISCTimeStamp(-1.5, ts);
  EXPECT_EQ(ts.timestamp_date, 15017);
  EXPECT_EQ(ts.timestamp_time, 432000000u);
}

TEST(ZQNShared, ScaledInt64ToBcd) {
  struct Case {
    std::int64_t Value;
    int Scale;
    const char* Text;
  } cases[] = {
      {-5, 2, "-0.05"},  {0, 4, "0"},         {12345, 0, "12345"}, {12345, 2, "123.45"},
      {5, 2, "0.05"},    {-12345, 5, "-0.12345"}, {7, -2, "7"},    {INT64_MIN, 4, "-922337203685477.5808"},
  };
  for (const Case& c : cases) {
    TBcd bcd;
    ZQNShared::ScaledInt64ToBcd(c.Value, c.Scale, bcd);
    EXPECT_EQ(BcdToStr(bcd), c.Text) << c.Value << " scale " << c.Scale;
  }
}

// The packed value is the one the value's decimal text gives ("0.05" for 5
// at scale 2, the units digit and the fraction's leading zeros stored),
// byte for byte, for every scale a NUMERIC or DECIMAL can have.
TEST(ZQNShared, ScaledInt64ToBcdMatchesItsText) {
  const std::int64_t values[] = {0,          1,          -1,         9,          10,         -10,
                                 99,         12345,      -12345,     100000,     1234567890, -987654321012,
                                 INT64_MAX,  INT64_MIN,  INT64_MAX - 1, INT64_MIN + 1, 1000000000000000000};
  for (std::int64_t value : values)
    for (int scale = 0; scale <= 19; ++scale) {
      std::string digits = std::to_string(value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                                    : static_cast<std::uint64_t>(value));
      const int n = static_cast<int>(digits.size());
      std::string text = value == 0 ? "0"
                         : scale >= n ? "0." + std::string(static_cast<std::size_t>(scale - n), '0') + digits
                         : scale > 0  ? digits.substr(0, static_cast<std::size_t>(n - scale)) + "." +
                                           digits.substr(static_cast<std::size_t>(n - scale))
                                      : digits;
      if (value < 0) text = "-" + text;
      TFormatSettings dot;
      dot.DecimalSeparator = '.';
      const TBcd expected = StrToBcd(text, dot);
      TBcd bcd;
      ZQNShared::ScaledInt64ToBcd(value, scale, bcd);
      EXPECT_TRUE(BcdSameBytes(bcd, expected)) << value << " scale " << scale << ": " << BcdToStr(bcd, dot)
                                               << " precision " << int(bcd.Precision) << " expected precision "
                                               << int(expected.Precision);
    }
}

TEST(ZQNShared, ByteOrderAndLocks) {
  EXPECT_EQ(ZQNShared::SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(ZQNShared::SwapBytes32(0x12345678u), 0x78563412u);
  TCriticalSection& lock = ZQNShared::EventBufferLock();
  EXPECT_EQ(&lock, &ZQNShared::EventBufferLock());
  TLock first(lock);
  TLock again(lock);  // re-entrant
}
