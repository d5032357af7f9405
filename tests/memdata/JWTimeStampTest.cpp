// SQL time stamps: validity edges, comparison across zones, UTC shifts,
// TDateTime round trips (expected values computed with Python's datetime),
// parsing and formatting tables, Variant kinds and the local zone.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "memdata/JWTimeStamp.h"
#include "rtl/Exceptions.h"

using namespace JWTimeStamp;

namespace {

// The casts apply no range check, so impossible values such as month 13 or hour 24 reach the code
// under test unchanged. Omitted time parts are zero, so a call with three arguments means
// midnight.
TSQLTimeStamp TS(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::uint32_t ns = 0) {
  return TSQLTimeStamp{std::uint16_t(y), std::uint16_t(mo), std::uint16_t(d), std::uint16_t(h),
                       std::uint16_t(mi), std::uint16_t(s), ns};
}

// The zone parts are cast to signed 16-bit values, and the minute carries no sign of its own: -5
// and 30 stand for -05:30. The nanoseconds come last here, although the struct holds them before
// the zone.
TSQLTimeStampOffset TSO(int y, int mo, int d, int h, int mi, int s, int zh, int zm, std::uint32_t ns = 0) {
  return TSQLTimeStampOffset{std::uint16_t(y), std::uint16_t(mo), std::uint16_t(d), std::uint16_t(h),
                             std::uint16_t(mi), std::uint16_t(s), ns, std::int16_t(zh), std::int16_t(zm)};
}

// Equality rests on CompareSQLTimeStamps, so the tests that use it depend on that function telling
// stamps apart. CompareFieldByFieldAndAcrossZones checks it directly.
bool Same(const TSQLTimeStamp& a, const TSQLTimeStamp& b) { return CompareSQLTimeStamps(a, b) == 0; }

// Prints invalid stamps too, since failure messages need them. Six 16-bit numbers of up to five
// digits, ten digits of fraction and six separators make 46 characters, which fits the buffer.
std::string Text(const TSQLTimeStamp& ts) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%09u", ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute,
                ts.Second, ts.Fractions);
  return buf;
}

// Sets only the members the expected texts depend on and leaves the others at their defaults. A
// test either passes the result as an argument or installs it through TFormatSettingsScope for
// functions that take no settings.
TFormatSettings IsoSettings() {
  TFormatSettings fs;
  fs.ShortDateFormat = "yyyy-mm-dd";
  fs.DateSeparator = '-';
  fs.LongTimeFormat = "hh:nn:ss";
  fs.TimeSeparator = ':';
  fs.DecimalSeparator = '.';
  return fs;
}

// Each row goes through both the predicate and the throwing check, so the two must agree. A date
// of all zeros is accepted, alone or with a time, but a zero in just one date part, as in
// 0000-01-01 or 2024-00-01, is not.
TEST(JWTimeStamp, Validity) {
  struct Case {
    TSQLTimeStamp ts;
    bool valid;
  } cases[] = {
      {NullSQLTimeStamp, true},
      {TS(2024, 2, 29), true},          // leap year
      {TS(2023, 2, 29), false},
      {TS(1900, 2, 29), false},         // century, not a leap year
      {TS(2000, 2, 29), true},          // 400-year rule
      {TS(9999, 12, 31, 23, 59, 59, 999999999), true},
      {TS(1, 1, 1), true},
      {TS(2024, 13, 1), false},
      {TS(2024, 0, 1), false},
      {TS(2024, 4, 31), false},
      {TS(2024, 1, 0), false},
      {TS(0, 1, 1), false},
      {TS(2024, 1, 1, 24, 0, 0), false},
      {TS(2024, 1, 1, 23, 60, 0), false},
      {TS(2024, 1, 1, 23, 59, 60), false},
      {TS(0, 0, 0, 12, 30, 0), true},    // time only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidSQLTimeStamp(c.ts), c.valid) << Text(c.ts);
    if (c.valid) EXPECT_NO_THROW(CheckSQLTimeStamp(c.ts)) << Text(c.ts);
    else EXPECT_THROW(CheckSQLTimeStamp(c.ts), EConvertError) << Text(c.ts);
  }
}

// Date and time parts fail with different messages: month 13 gives the first, while hour 25 on a
// valid date gives the second. FAIL() returns from the test rather than throwing, so the catch
// block can't swallow it.
TEST(JWTimeStamp, CheckMessages) {
  try {
    CheckSQLTimeStamp(TS(2024, 13, 1));
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid date/timestamp: \"%s\"");
  }
  try {
    CheckSQLTimeStamp(TS(2024, 1, 1, 25));
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid SQL date/time values");
  }
}

TEST(JWTimeStamp, OffsetValidity) {
  struct Case {
    // The offset must lie between -14:00 and +14:00, with minutes from 0 to 59. Minutes extend the
    // offset away from zero on both sides, so 14:01 and -14:30 are out of range while -13:45 is
    // inside.
    int zh, zm;
    bool valid;
  } cases[] = {{0, 0, true},    {14, 0, true},  {-14, 0, true},  {14, 1, false}, {-14, 30, false},
               {13, 59, true},  {-13, 45, true}, {-12, 0, true}, {15, 0, false}, {-15, 0, false},
               {5, 60, false},  {5, -30, false}};
  for (const Case& c : cases) {
    TSQLTimeStampOffset ts = TSO(2024, 6, 1, 12, 0, 0, c.zh, c.zm);
    EXPECT_EQ(IsValidSQLTimeStampOffset(ts), c.valid) << c.zh << ":" << c.zm;
    if (c.valid) EXPECT_NO_THROW(CheckSQLTimeStampOffset(ts));
    else EXPECT_THROW(CheckSQLTimeStampOffset(ts), EConvertError);
  }
  // The all-zero stamp is valid here as well, and the next checks show that a good zone doesn't
  // rescue a bad date.
  EXPECT_TRUE(IsValidSQLTimeStampOffset(NullSQLTimeStampOffset));
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(NullSQLTimeStampOffset));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 13, 1, 0, 0, 0, 0, 0)));
  EXPECT_TRUE(SQLTimeStampOffsetIsZero(NullSQLTimeStampOffset));
  // The zero test covers the zone too: a lone zone minute of 30 is enough to make the value
  // non-zero.
  EXPECT_FALSE(SQLTimeStampOffsetIsZero(TSO(0, 0, 0, 0, 0, 0, 0, 30)));
}

TEST(JWTimeStamp, CompareFieldByFieldAndAcrossZones) {
  // The result is exactly 1, 0 or -1, and a single nanosecond decides when all other fields match.
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1, 0, 0, 0, 1), TS(2024, 1, 1)), 1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2023, 12, 31, 23), TS(2024, 1, 1)), -1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 5, 5, 5, 5, 5, 5), TS(2024, 5, 5, 5, 5, 5, 5)), 0);

  // Offsets are compared as instants: 10:00 at +02:00 and 08:00 at +00:00 are both 08:00 UTC.
  // Equality therefore doesn't mean equal fields, which is why other tests use memcmp to check the
  // zone.
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 10, 0, 0, 2, 0), TSO(2024, 1, 1, 8, 0, 0, 0, 0)), 0);
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 0, 30, 0, 5, 30), TSO(2023, 12, 31, 19, 0, 0, 0, 0)), 0);
  // The later local clock loses here: 01:00 at -05:00 is 06:00 UTC, one hour after 05:00.
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 1, 0, 0, -5, 0), TSO(2024, 1, 1, 5, 0, 0, 0, 0)), 1);
  // The two extreme zones meet at 22:00 UTC on 31 December, although their local clocks are 28
  // hours apart.
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 12, 0, 0, 14, 0), TSO(2023, 12, 31, 8, 0, 0, -14, 0)), 0);
}

// UTC is the local time minus the offset, with the zone minute taking the sign of the hour. For
// 20:00 at -05:30 on 28 February 2023, adding 5:30 gives 01:30 on 1 March. The rows make the shift
// cross day, month, leap-day and year borders, and seconds and nanoseconds must pass through
// unchanged.
TEST(JWTimeStamp, ToUtc) {
  struct Case {
    TSQLTimeStampOffset in;
    TSQLTimeStamp utc;
  } cases[] = {
      {TSO(2024, 6, 10, 0, 30, 0, 1, 0), TS(2024, 6, 9, 23, 30)},
      {TSO(2024, 6, 10, 23, 30, 0, -1, 0), TS(2024, 6, 11, 0, 30)},
      {TSO(2024, 1, 1, 0, 30, 15, 1, 0, 7), TS(2023, 12, 31, 23, 30, 15, 7)},
      {TSO(2024, 3, 1, 0, 10, 0, 5, 30), TS(2024, 2, 29, 18, 40)},   // leap day
      {TSO(2023, 2, 28, 20, 0, 0, -5, 30), TS(2023, 3, 1, 1, 30)},
      {TSO(2024, 1, 1, 12, 0, 0, 0, 30), TS(2024, 1, 1, 11, 30)},     // zero hour counts east
      {TSO(9999, 12, 31, 10, 0, 0, 0, 0), TS(9999, 12, 31, 10, 0)},
  };
  for (const Case& c : cases) {
    TSQLTimeStamp got = SQLTimeStampOffsetToUTC(c.in);
    EXPECT_TRUE(Same(got, c.utc)) << Text(got) << " expected " << Text(c.utc);
  }
}

TEST(JWTimeStamp, DateTimeRoundTrip) {
  // TDateTime values from Python: (datetime - datetime(1899,12,30)) in days.
  struct Case {
    TSQLTimeStamp ts;
    // Before day zero the fraction still counts forward from midnight, so it is not a plain signed
    // difference: 06:00 on 1899-12-29 is day -1 with a quarter day, written -1.25 and not -0.75.
    double value;
  } cases[] = {
      {TS(2024, 3, 1, 10, 20, 30, 123000000), 45352.43090420139},
      {TS(9999, 12, 31, 23, 59, 59, 999000000), 2958465.9999999884},
      {TS(1, 1, 1), -693593.0},
      {TS(2000, 2, 29, 12), 36585.5},
      {TS(1899, 12, 29, 6), -1.25},
  };
  for (const Case& c : cases) {
    // The tolerance of 1e-9 day is about 86 microseconds, wide enough for the coarser spacing of
    // doubles near year 9999 and still far below one millisecond.
    EXPECT_NEAR(SQLTimeStampToDateTime(c.ts), c.value, 1e-9) << Text(c.ts);
    // The way back starts from the table's constant and not from the value just computed, so an
    // error in one direction can't cancel an error in the other.
    EXPECT_TRUE(Same(DateTimeToSQLTimeStamp(c.value), c.ts)) << Text(DateTimeToSQLTimeStamp(c.value));
  }
  // A null stamp becomes 0.0, the same number that stands for midnight on 1899-12-30.
  EXPECT_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp), 0.0);
}

TEST(JWTimeStamp, DateTimeRoundsNanosecondsToMilliseconds) {
  struct Case {
    TSQLTimeStamp in;
    // Rounding goes to the nearest millisecond, with a half going up: 123.5 ms becomes 124. The
    // carry must run through every larger field, so 999.6 ms adds a second and the last nanosecond
    // of 29 February gives 1 March. The last row does the same across day zero, where the sign of
    // the day number changes.
    TSQLTimeStamp back;  // after a round trip through TDateTime
  } cases[] = {
      {TS(2024, 3, 1, 10, 20, 30, 123456789), TS(2024, 3, 1, 10, 20, 30, 123000000)},
      {TS(2024, 3, 1, 10, 20, 30, 123500000), TS(2024, 3, 1, 10, 20, 30, 124000000)},
      {TS(2024, 3, 1, 10, 20, 30, 999600000), TS(2024, 3, 1, 10, 20, 31, 0)},
      {TS(2024, 2, 29, 23, 59, 59, 999999999), TS(2024, 3, 1, 0, 0, 0, 0)},
      {TS(1899, 12, 29, 23, 59, 59, 999700000), TS(1899, 12, 30, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    TSQLTimeStamp back = DateTimeToSQLTimeStamp(SQLTimeStampToDateTime(c.in));
    EXPECT_TRUE(Same(back, c.back)) << Text(c.in) << " -> " << Text(back);
  }
}

TEST(JWTimeStamp, ParseTable) {
  const TFormatSettings fs = IsoSettings();
  struct Case {
    const char* text;
    // The most fraction digits to keep. Shorter fractions are scaled and not read as a plain
    // count, so ".25" with 6 digits is 250,000,000 ns; digits past the limit are dropped from the
    // result.
    int digits;
    bool ok;
    TSQLTimeStamp ts;
  } cases[] = {
      {"2024-03-01 10:20:30", 3, true, TS(2024, 3, 1, 10, 20, 30)},
      {"2024-03-01 10:20:30.5", 3, true, TS(2024, 3, 1, 10, 20, 30, 500000000)},
      {"2024-03-01 10:20:30.123", 3, true, TS(2024, 3, 1, 10, 20, 30, 123000000)},
      {"2024-03-01 10:20:30.123456789", 9, true, TS(2024, 3, 1, 10, 20, 30, 123456789)},
      {"2024-03-01 10:20:30.123456789", 3, true, TS(2024, 3, 1, 10, 20, 30, 123000000)},
      {"2024-03-01 10:20:30.1234", 3, true, TS(2024, 3, 1, 10, 20, 30, 123000000)},
      {"2024-03-01 10:20:03.25", 6, true, TS(2024, 3, 1, 10, 20, 3, 250000000)},
      {"2024-03-01 10:20:00.75", 3, true, TS(2024, 3, 1, 10, 20, 0, 750000000)},
      {"2024-02-29", 3, true, TS(2024, 2, 29)},
      {"9999-12-31 23:59:59.999", 3, true, TS(9999, 12, 31, 23, 59, 59, 999000000)},
      {"2023-02-29 10:00:00", 3, false, NullSQLTimeStamp},
      {"not a date", 3, false, NullSQLTimeStamp},
      {"", 3, false, NullSQLTimeStamp},
  };
  for (const Case& c : cases) {
    // A non-null starting value makes the failing rows prove that the output is reset to the null
    // stamp.
    TSQLTimeStamp ts = TS(1, 2, 3);
    EXPECT_EQ(TryStrToSQLTimeStampFmt(c.text, ts, fs, c.digits), c.ok) << c.text;
    EXPECT_TRUE(Same(ts, c.ts)) << c.text << " -> " << Text(ts);
  }
  // The result counts units of the requested precision: with 3 digits, ".5" is 500 and not 5. Text
  // without a fraction gives 0.
  EXPECT_EQ(ParseFractions("2024-03-01 10:20:30.5", fs, 3), 500u);
  EXPECT_EQ(ParseFractions("2024-03-01 10:20:30.123", fs, 3), 123u);
  EXPECT_EQ(ParseFractions("2024-03-01 10:20:30", fs, 3), 0u);
}

TEST(JWTimeStamp, ParseWithZone) {
  // The functions called below take no settings argument, so the ISO settings must stay installed
  // until the test ends.
  const TestSupport::TFormatSettingsScope settings(IsoSettings());
  struct Case {
    const char* text;
    bool ok;
    TSQLTimeStampOffset ts;
  } cases[] = {
      {"2024-03-01 10:20:30 -05:30", true, TSO(2024, 3, 1, 10, 20, 30, -5, 30)},
      {"2024-03-01 10:20:30.25 +02:00", true, TSO(2024, 3, 1, 10, 20, 30, 2, 0, 250000000)},
      {"2024-03-01 10:20:30   +14:00", true, TSO(2024, 3, 1, 10, 20, 30, 14, 0)},
      {"2024-03-01 10:20:30 -14:00", true, TSO(2024, 3, 1, 10, 20, 30, -14, 0)},
      {"2024-03-01 10:20:30 +14:30", false, NullSQLTimeStampOffset},
      {"2024-03-01 10:20:30", true, TSO(2024, 3, 1, 10, 20, 30, 0, 0)},
      {"2024-03-01", true, TSO(2024, 3, 1, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    // The value starts zeroed, so the failing +14:30 row only shows that the output ends up null,
    // not that the call cleared it.
    TSQLTimeStampOffset ts{};
    EXPECT_EQ(TryStrToSQLTimeStampOffset(c.text, ts), c.ok) << c.text;
    // A byte comparison is needed because CompareSQLTimeStampOffsets would accept a different zone
    // for the same instant. Text without a zone must give offset zero.
    EXPECT_EQ(std::memcmp(&ts, &c.ts, sizeof ts), 0) << c.text << " -> " << ts.TimeZoneHour << ":" << ts.TimeZoneMinute;
  }
  EXPECT_THROW(StrToSQLTimeStampOffset("junk"), EConvertError);
  EXPECT_THROW(StrToSQLTimeStamp("junk"), EConvertError);
  try {
    StrToSQLTimeStamp("");
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not parse SQL TimeStamp string");
  }
}

TEST(JWTimeStamp, FormatTable) {
  const TFormatSettings fs = IsoSettings();
  // The fraction is .045678901 s, so its leading zero shows whether "z" pads. The number of z's
  // sets the digits, and the rest is cut, not rounded: six give 045678, where rounding would give
  // 045679.
  const TSQLTimeStamp ts = TS(2024, 3, 1, 9, 5, 7, 45678901);
  struct Case {
    // An AM/PM marker anywhere in the format switches the hours to the 12-hour clock. Quoted text
    // is copied without its quotes, unknown letters such as "xQ" are copied as they stand, and an
    // empty format acts like "c" for this stamp.
    const char* format;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2024-03-01 09:05:07"},
      {"h:m", "9:5"},                       // m after h is the minute
      {"d/m/yy", "1-3-24"},                  // "/" is the date separator
      {"hh:nn:ss.zzz", "09:05:07.045"},
      {"ss.zzzzzz", "07.045678"},
      {"ss.zzzzzzzzz", "07.045678901"},
      {"ss.z", "07.0"},
      {"ddd dddd mmm mmmm", "Fri Friday Mar March"},
      {"aaa aaaa", "Fri Friday"},
      {"hh:nn AM/PM", "09:05 AM"},
      {"h:nn am/pm", "9:05 am"},
      {"h a/p", "9 a"},
      {"h ampm", "9 AM"},
      {"'at' hh \"o'clock\"", "at 09 o'clock"},
      {"c", "2024-03-01 09:05:07"},
      {"", "2024-03-01 09:05:07"},
      {"ddddd", "2024-03-01"},
      {"t|tt", "09:05|09:05:07"},
      {"yyyy-mm-dd xQ", "2024-03-01 xQ"},
  };
  for (const Case& c : cases) EXPECT_EQ(SQLTimeStampToStr(c.format, ts, fs), c.text) << c.format;

  // On the 12-hour clock 21 becomes 9, which "hh" still pads to 09, and hour 0 becomes 12.
  const TSQLTimeStamp evening = TS(2024, 3, 1, 21, 0, 0);
  EXPECT_EQ(SQLTimeStampToStr("hh:nn AM/PM", evening, fs), "09:00 PM");
  EXPECT_EQ(SQLTimeStampToStr("h a/p", evening, fs), "9 p");
  EXPECT_EQ(SQLTimeStampToStr("h AMPM", TS(2024, 3, 1, 0, 0, 0), fs), "12 AM");
  // An empty format prints only the date when the time part is zero.
  EXPECT_EQ(SQLTimeStampToStr("", TS(2024, 3, 1), fs), "2024-03-01");
  // One nanosecond counts as a time part, so the time is printed even though its visible digits
  // are all zero.
  EXPECT_EQ(SQLTimeStampToStr("", TS(2024, 3, 1, 0, 0, 0, 1), fs), "2024-03-01 00:00:00");
}

TEST(JWTimeStamp, VariantKinds) {
  EXPECT_NE(VarSQLTimeStamp(), 0);
  EXPECT_NE(VarSQLTimeStampOffset(), VarSQLTimeStamp());

  const TSQLTimeStamp ts = TS(2024, 3, 1, 10, 20, 30, 123456789);
  Variant v = VarSQLTimeStampCreate(ts);
  EXPECT_TRUE(VarIsSQLTimeStamp(v));
  EXPECT_FALSE(VarIsSQLTimeStampOffset(v));
  Variant copy = v;
  EXPECT_TRUE(Same(VarToSQLTimeStamp(copy), ts));  // nanoseconds kept
  // Creating without an argument and converting a Null variant both give the zero stamp instead of
  // an error.
  EXPECT_TRUE(SQLTimeStampIsZero(VarToSQLTimeStamp(VarSQLTimeStampCreate())));
  EXPECT_TRUE(SQLTimeStampIsZero(VarToSQLTimeStamp(Variant::Null())));
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant::FromDate(36585.5)), TS(2000, 2, 29, 12)));
  // A plain double is read as a TDateTime, just like a date variant. The integer 42 below is
  // refused, so not every number converts.
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant(36585.5)), TS(2000, 2, 29, 12)));
  EXPECT_THROW(VarSQLTimeStampCreate(TS(2024, 13, 1)), EConvertError);
  try {
    VarToSQLTimeStamp(Variant(42));
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Invalid variant type cast");
  }
  EXPECT_EQ(VarCompareValue(v, VarSQLTimeStampCreate(TS(2024, 3, 1, 10, 20, 31))), vrLessThan);
  EXPECT_EQ(VarCompareValue(v, VarSQLTimeStampCreate(ts)), vrEqual);
  // AsDateTime rounds to milliseconds: the dropped 0.456789 ms is about 5e-9 day, more than the
  // tolerance would let through.
  EXPECT_NEAR(v.AsDateTime(), 45352.43090420139, 1e-9);

  const TSQLTimeStampOffset tso = TSO(2024, 3, 1, 10, 0, 0, 2, 0, 5);
  Variant o = VarSQLTimeStampOffsetCreate(tso);
  EXPECT_TRUE(VarIsSQLTimeStampOffset(o));
  TSQLTimeStampOffset back = VarToSQLTimeStampOffset(o);
  EXPECT_EQ(std::memcmp(&back, &tso, sizeof back), 0);
  // Variant comparison also works on instants: 10:00 at +02:00 equals 08:00 UTC, with the same 5
  // ns on both sides.
  EXPECT_EQ(VarCompareValue(o, VarSQLTimeStampOffsetCreate(TSO(2024, 3, 1, 8, 0, 0, 0, 0, 5))), vrEqual);
  EXPECT_THROW(VarSQLTimeStampOffsetCreate(TSO(2024, 3, 1, 10, 0, 0, 15, 0)), EConvertError);
  // A stamp without a zone is not promoted to one with a zone; the cast fails as a wrong variant
  // type.
  EXPECT_THROW(VarToSQLTimeStampOffset(v), EVariantError);
}

TEST(JWTimeStamp, VariantOffsetFromText) {
  const TestSupport::TFormatSettingsScope settings(IsoSettings());
  TSQLTimeStampOffset ts = VarToSQLTimeStampOffset(Variant(std::string("2024-03-01 10:20:30.5 -03:00")));
  const TSQLTimeStampOffset expected = TSO(2024, 3, 1, 10, 20, 30, -3, 0, 500000000);
  EXPECT_EQ(std::memcmp(&ts, &expected, sizeof ts), 0);
  // Unreadable text is a conversion error, unlike the EVariantError raised for a variant of the
  // wrong kind.
  EXPECT_THROW(VarToSQLTimeStampOffset(Variant(std::string("nonsense"))), EConvertError);
}

// The zone of a local TDateTime is the offset in force at that date, so
// summer and winter dates get different zones in a zone with daylight saving.
TEST(JWTimeStamp, LocalZoneFollowsDaylightSaving) {
  TestSupport::TZoneScope zone("Europe/Berlin");
  TSQLTimeStampOffset winter = DateTimeToSQLTimeStampOffset(SQLTimeStampToDateTime(TS(2024, 1, 15, 12)));
  TSQLTimeStampOffset summer = DateTimeToSQLTimeStampOffset(SQLTimeStampToDateTime(TS(2024, 7, 15, 12)));
  EXPECT_EQ(winter.TimeZoneHour, 1);
  EXPECT_EQ(summer.TimeZoneHour, 2);
  // The clock time is kept and only the zone is attached: noon stays noon in summer, while the
  // offset moves from 1 to 2 hours.
  EXPECT_EQ(summer.Hour, 12);
  zone.Set("America/St_Johns");  // -03:30 in winter
  TSQLTimeStampOffset nf = DateTimeToSQLTimeStampOffset(SQLTimeStampToDateTime(TS(2024, 1, 15, 12)));
  // For -03:30 the sign sits in the hour and the minute stays positive. Converting back must add
  // both parts: 12:00 plus 3:30 is 15:30 UTC.
  EXPECT_EQ(nf.TimeZoneHour, -3);
  EXPECT_EQ(nf.TimeZoneMinute, 30);
  EXPECT_TRUE(Same(SQLTimeStampOffsetToUTC(nf), TS(2024, 1, 15, 15, 30)));
}

}  // namespace
