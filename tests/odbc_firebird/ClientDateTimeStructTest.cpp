// Client dates (ISC_DATE: days from 1858-11-17) and times of day (ISC_TIME:
// 1/10,000 s) straight into the fields of the ODBC date and time
// structures, against the road they took before: the stored date-time, its
// internal day number or time units, and the registered date -> date
// structure and time -> time structure routines. Every day of the calendar,
// edge times and a seeded spread of times; values outside the calendar or
// one day are left to the converters.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "memdata/MemData.h"
#include "tests/odbc_firebird/ODBCConverterHarness.h"
#include "tests/typemap/ClientCalendarFixture.h"
#include "typemap/ClientTimeStamps.h"

using ODBCConverterHarness::TCall;

namespace {

using ClientCalendarFixture::DayUnits;
using ClientCalendarFixture::FirstDay;
using ClientCalendarFixture::LastDay;

// The date structure the registered routine gives for the stored value of
// a client date.
TODBCDateStruct DateBefore(TCall& call, std::int32_t date, TConvertStatus& status) {
  const TDateTime value = ClientTimeStamps::DateToDateTime(date);
  std::int32_t internal = 0;
  TData::DateTimeToInternal(&value, &internal, false, dfDate);
  status = call.Get(dtDate, dtPackedDate, &internal, 0, 0, 0, true);
  return call.As<TODBCDateStruct>();
}

// The time structure and status of the registered routine for the stored
// value of a client time.
TODBCTimeStruct TimeBefore(TCall& call, std::uint32_t time, TConvertStatus& status) {
  const TDateTime value = ClientTimeStamps::TimeToDateTime(time);
  std::int32_t internal = 0;
  TData::DateTimeToInternal(&value, &internal, false, dfTime);
  status = call.Get(dtTime, dtPackedTime, &internal, 0, 0, 0, true);
  return call.As<TODBCTimeStruct>();
}

void ExpectSameTime(TCall& call, std::uint32_t time) {
  TConvertStatus status = csSuccess;
  const TODBCTimeStruct old = TimeBefore(call, time, status);
  int hour = -1, minute = -1, second = -1;
  bool fraction = false;
  ASSERT_TRUE(ClientTimeStamps::ToClockTime(time, hour, minute, second, fraction)) << time;
  ASSERT_EQ(hour, old.Hour) << time;
  ASSERT_EQ(minute, old.Minute) << time;
  ASSERT_EQ(second, old.Second) << time;
  ASSERT_EQ(fraction ? csFractionTruncated : csSuccess, status) << time;
}

}  // namespace

TEST(ClientDateTimeStruct, EveryDayOfTheCalendarMatchesTheDateTimeRoad) {
  TCall call;
  for (std::int32_t date = FirstDay; date <= LastDay; ++date) {
    TConvertStatus status = csSuccess;
    const TODBCDateStruct old = DateBefore(call, date, status);
    ASSERT_EQ(status, csSuccess) << date;
    int year = 0, month = 0, day = 0;
    ASSERT_TRUE(ClientTimeStamps::ToCalendarDay(date, year, month, day)) << date;
    ASSERT_EQ(year, old.Year) << date;
    ASSERT_EQ(month, old.Month) << date;
    ASSERT_EQ(day, old.Day) << date;
  }
}

TEST(ClientDateTimeStruct, EdgeAndSpreadTimesMatchTheDateTimeRoad) {
  const std::uint32_t edges[] = {0,        1,        9,         10,        999,       1000,      9999,
                                 10000,    10001,    599999,    600000,    35999999,  36000000,  432000000,
                                 432001234, 863990000, 863999990, 863999999, 863999991, 123456789};
  TCall call;
  for (std::uint32_t t : edges) ExpectSameTime(call, t);
  // Every whole second of the day, then a seeded spread of any unit.
  for (std::uint32_t t = 0; t < DayUnits; t += 10000) ExpectSameTime(call, t);
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::uint32_t> time(0, DayUnits - 1);
  for (int i = 0; i < 300000; ++i) ExpectSameTime(call, time(random));
}

TEST(ClientDateTimeStruct, KnownDatesAndTimes) {
  struct TDate {
    std::int32_t Date;
    int Year, Month, Day;
  };
  const TDate dates[] = {{FirstDay, 1, 1, 1}, {LastDay, 9999, 12, 31}, {0, 1858, 11, 17},
                         {15018, 1899, 12, 30}, {51603, 2000, 2, 29}, {60369, 2024, 2, 29}};
  for (const TDate& c : dates) {
    int y = 0, m = 0, d = 0;
    ASSERT_TRUE(ClientTimeStamps::ToCalendarDay(c.Date, y, m, d)) << c.Date;
    EXPECT_EQ(y, c.Year) << c.Date;
    EXPECT_EQ(m, c.Month) << c.Date;
    EXPECT_EQ(d, c.Day) << c.Date;
  }
  int h = 0, mi = 0, s = 0;
  bool fraction = true;
  ASSERT_TRUE(ClientTimeStamps::ToClockTime(450060000, h, mi, s, fraction));
  EXPECT_TRUE(h == 12 && mi == 30 && s == 6 && !fraction);
  ASSERT_TRUE(ClientTimeStamps::ToClockTime(DayUnits - 1, h, mi, s, fraction));
  EXPECT_TRUE(h == 23 && mi == 59 && s == 59 && fraction);
}

TEST(ClientDateTimeStruct, ValuesOutsideTheCalendarOrTheDayAreLeftToTheConverters) {
  for (std::int32_t date : {FirstDay - 1, LastDay + 1, INT32_MIN, INT32_MAX}) {
    int y = 7, m = 7, d = 7;
    EXPECT_FALSE(ClientTimeStamps::ToCalendarDay(date, y, m, d)) << date;
    EXPECT_TRUE(y == 7 && m == 7 && d == 7) << date;
  }
  for (std::uint32_t time : {DayUnits, DayUnits + 1, UINT32_MAX}) {
    int h = 7, mi = 7, s = 7;
    bool fraction = true;
    EXPECT_FALSE(ClientTimeStamps::ToClockTime(time, h, mi, s, fraction)) << time;
    EXPECT_TRUE(h == 7 && mi == 7 && s == 7 && fraction) << time;
  }
}
