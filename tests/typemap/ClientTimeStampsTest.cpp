// Client time stamps (day count from 1858-11-17, 1/10,000 s) straight into
// the ODBC structure, against the road they took before: the stored
// date-time, its internal milliseconds and the registry's date-time ->
// SQL time-stamp routine. Edge days (the calendar's ends, day 0 of both
// encodings, leap days), every fraction digit, and a seeded spread over
// the whole calendar; stamps outside it are left to the converter.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "NumericDateHarness.h"
#include "memdata/MemData.h"
#include "rtl/DateTime.h"
#include "tests/typemap/ClientCalendarFixture.h"
#include "typemap/ClientTimeStamps.h"

using namespace numdate;
using ClientTimeStamps::TClientTimeStamp;

namespace {

using ClientCalendarFixture::DayUnits;
using ClientCalendarFixture::FirstDay;
using ClientCalendarFixture::LastDay;

std::string Where(const TClientTimeStamp& s) {
  return "date " + std::to_string(s.Date) + " time " + std::to_string(s.Time);
}

// The structure the converter gives for the date-time of the stamp.
TSQLTimeStamp Before(const TClientTimeStamp& stamp, TConvertStatus& status) {
  const TDateTime value = ClientTimeStamps::ToDateTime(stamp);
  double internal = 0;
  TData::DateTimeToInternal(&value, &internal, false, dfMSecs);
  TCallInfo call;
  call.Ignore = true;
  TConvertCall c(dtDateTime, dtSQLTimeStamp, &internal, call);
  status = c.Status;
  return c.Target.Value<TSQLTimeStamp>();
}

void ExpectSame(const TClientTimeStamp& stamp) {
  TConvertStatus status = csSuccess;
  const TSQLTimeStamp old = Before(stamp, status);
  ASSERT_EQ(status, csSuccess) << Where(stamp);
  TSQLTimeStamp now{};
  ASSERT_TRUE(ClientTimeStamps::ToSQLTimeStamp(stamp, now)) << Where(stamp);
  EXPECT_EQ(now.Year, old.Year) << Where(stamp);
  EXPECT_EQ(now.Month, old.Month) << Where(stamp);
  EXPECT_EQ(now.Day, old.Day) << Where(stamp);
  EXPECT_EQ(now.Hour, old.Hour) << Where(stamp);
  EXPECT_EQ(now.Minute, old.Minute) << Where(stamp);
  EXPECT_EQ(now.Second, old.Second) << Where(stamp);
  EXPECT_EQ(now.Fractions, old.Fractions) << Where(stamp);
}

}  // namespace

TEST(ClientTimeStampsTest, EdgeDaysAndFractionsMatchTheDateTimeRoad) {
  // 1858-11-17 is day 0, 1899-12-30 day 15018; leap days 1600-02-29
  // (-94494), 2000-02-29 (51603), 2024-02-29 (60369); 1900-02-28 (15078)
  // is followed by 1900-03-01, 1800-02-28 (-21446) by 1800-03-01.
  const std::int32_t days[] = {FirstDay, FirstDay + 1, -1,     0,     1,     15017,       15018,  15019,
                               15078,    15079,        -94494, -94493, -21446, -21445, 51603, 51604,
                               60369,    -15018,       -15019, LastDay - 1, LastDay};
  const std::uint32_t times[] = {0,         1,         5,         9,         10,        99,        999,
                                 1000,      9999,      10000,     10001,     599999,    35999999,  432000000,
                                 432001234, 863990000, 863999990, 863999999, 863999991, 123456789};
  for (std::int32_t d : days)
    for (std::uint32_t t : times) ExpectSame({d, t});
}

TEST(ClientTimeStampsTest, EveryFractionAtTheCalendarEnds) {
  // The largest day numbers leave a double the fewest fraction bits.
  for (std::int32_t d : {FirstDay, -15019, 15018, LastDay - 366, LastDay})
    for (std::uint32_t t = 863900000; t < DayUnits; t += 7) ExpectSame({d, t});
}

TEST(ClientTimeStampsTest, SpreadOverTheCalendarMatchesTheDateTimeRoad) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::int32_t> day(FirstDay, LastDay);
  std::uniform_int_distribution<std::uint32_t> time(0, DayUnits - 1);
  for (int i = 0; i < 300000; ++i) ExpectSame({day(random), time(random)});
}

TEST(ClientTimeStampsTest, KnownStamps) {
  struct TCase {
    TClientTimeStamp Stamp;
    TSQLTimeStamp Fields;
  };
  const TCase cases[] = {
      {{FirstDay, 0}, {1, 1, 1, 0, 0, 0, 0}},
      {{LastDay, DayUnits - 1}, {9999, 12, 31, 23, 59, 59, 999900000}},
      {{0, 0}, {1858, 11, 17, 0, 0, 0, 0}},
      {{51603, 450061234}, {2000, 2, 29, 12, 30, 6, 123400000}},
  };
  for (const TCase& c : cases) {
    TSQLTimeStamp s{};
    ASSERT_TRUE(ClientTimeStamps::ToSQLTimeStamp(c.Stamp, s)) << Where(c.Stamp);
    EXPECT_EQ(0, std::memcmp(&s, &c.Fields, sizeof s)) << Where(c.Stamp);
  }
}

TEST(ClientTimeStampsTest, StampsOutsideTheCalendarAreLeftToTheConverter) {
  const TClientTimeStamp outside[] = {{FirstDay - 1, 0}, {LastDay + 1, 0}, {0, DayUnits}, {INT32_MIN, 0},
                                      {INT32_MAX, 0}, {0, UINT32_MAX}};
  for (const TClientTimeStamp& stamp : outside) {
    TSQLTimeStamp s{7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(ClientTimeStamps::ToSQLTimeStamp(stamp, s)) << Where(stamp);
    EXPECT_EQ(s.Year, 7) << Where(stamp);
  }
}

TEST(ClientTimeStampsTest, EveryDayOfTheCalendarHasTheDateRoutinesFields) {
  // The calendar day of each client date against DayNumberToDate, the
  // routine of the date structure's converter, over the whole calendar.
  for (std::int32_t d = FirstDay; d <= LastDay; ++d) {
    int year = 0, month = 0, day = 0;
    ASSERT_TRUE(ClientTimeStamps::ToCalendarDay(d, year, month, day)) << d;
    int y = 0, m = 0, dd = 0;
    ASSERT_TRUE(DayNumberToDate(d + ClientTimeStamps::DateTimeDayOffset + DateDelta, y, m, dd)) << d;
    if (year != y || month != m || day != dd)
      FAIL() << "date " << d << ": " << year << "-" << month << "-" << day << " instead of " << y << "-" << m << "-"
             << dd;
  }
  int year = 7, month = 7, day = 7;
  EXPECT_FALSE(ClientTimeStamps::ToCalendarDay(FirstDay - 1, year, month, day));
  EXPECT_FALSE(ClientTimeStamps::ToCalendarDay(LastDay + 1, year, month, day));
  EXPECT_EQ(year + month + day, 21);
}
