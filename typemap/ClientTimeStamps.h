// Time stamps, dates and times of day in the form a database client
// delivers them (a day count from 1858-11-17 and the time of day in
// 1/10,000 s, as Firebird's ISC_TIMESTAMP, ISC_DATE and ISC_TIME) turned
// into the stored date-time (TDateTime) and straight into the fields of the
// ODBC time-stamp, date and time structures with integer arithmetic.
//
// Guarantees:
// - ToDateTime, DateToDateTime and TimeToDateTime are the one place that
//   turns the client's forms into the date-time the record store holds.
// - ToSQLTimeStamp gives exactly the structure the date-time converter
//   gives for the ToDateTime value of the same stamp (fraction in
//   nanoseconds: the 1/10,000 s times 100,000), and answers false, leaving
//   the target untouched, for a day outside 0001-01-01..9999-12-31 or a
//   time outside one day, which the caller leaves to that converter.
// - ToCalendarDay and ToClockTime give exactly the fields the date and time
//   structure converters give for the stored value of the same date or
//   time (the day number, the time of day in 1/10,000 s), and answer false,
//   leaving their outputs untouched, outside 0001-01-01..9999-12-31 or one
//   day.
// - WriteDriverText writes exactly the text the converters write under the
//   driver's layouts for the stored value of the same date-time.
// - No allocation.
#pragma once

#include <cstdint>

#include "memdata/JWTimeStamp.h"
#include "rtl/DateTime.h"
#include "rtl/RtlTypes.h"

namespace ClientTimeStamps {

// The client's time stamp: its bytes are those of ISC_TIMESTAMP.
struct TClientTimeStamp {
  std::int32_t Date;  // days from 1858-11-17 (negative before it)
  std::uint32_t Time; // time of day in 1/10,000 s
};

// Days from 1858-11-17 to 1899-12-30, the date-time's day 0 (negative).
constexpr std::int32_t DateTimeDayOffset = -15018;
// Units of the client's time of day in one day.
constexpr std::uint32_t TimeUnitsPerDay = 864000000;

// The stored date-time of a stamp (day part and time fraction apart, the
// fraction moved away from day 0 for days before it).
TDateTime ToDateTime(const TClientTimeStamp& stamp);

// The day number (0001-01-01 = 1) of 9999-12-31, the calendar's last day.
constexpr std::int32_t LastCalendarDay = 3652059;

// The stamp as the ODBC structure; false (target untouched) for a stamp
// outside the calendar or a time outside one day. Inline: a fetch of time
// stamps runs it once per value.
inline bool ToSQLTimeStamp(const TClientTimeStamp& stamp, TSQLTimeStamp& target) {
  // Day number from 0001-01-01 (day 1), as the converters count.
  const std::int64_t dayNumber = static_cast<std::int64_t>(stamp.Date) + DateTimeDayOffset + DateDelta;
  if (dayNumber < 1 || dayNumber > LastCalendarDay || stamp.Time >= TimeUnitsPerDay) return false;
  int year, month, day;
  DayNumberToDate(static_cast<std::int32_t>(dayNumber), year, month, day);
  const std::uint32_t seconds = stamp.Time / 10000;
  target.Year = static_cast<std::uint16_t>(year);
  target.Month = static_cast<std::uint16_t>(month);
  target.Day = static_cast<std::uint16_t>(day);
  target.Hour = static_cast<std::uint16_t>(seconds / 3600);
  target.Minute = static_cast<std::uint16_t>(seconds / 60 % 60);
  target.Second = static_cast<std::uint16_t>(seconds % 60);
  target.Fractions = stamp.Time % 10000 * 100000;
  return true;
}

// The stored date-time of a client date (ISC_DATE: days from 1858-11-17).
TDateTime DateToDateTime(std::int32_t date);
// The stored date-time of a client time of day (ISC_TIME: 1/10,000 s), a
// fraction of day 0.
TDateTime TimeToDateTime(std::uint32_t time);

// The calendar day of a client date; false (outputs untouched) outside
// 0001-01-01..9999-12-31.
bool ToCalendarDay(std::int32_t date, int& year, int& month, int& day);

// Hours, minutes and seconds of a client time of day, and whether a part of
// a second is left (which the time structure cannot hold); false (outputs
// untouched) for a time outside one day.
bool ToClockTime(std::uint32_t time, int& hour, int& minute, int& second, bool& fraction);

// Which of the client's forms a value of the direct road is kept in.
enum class TClientForm : std::uint8_t {
  None,       // the record store's own form
  TimeStamp,  // TClientTimeStamp (ISC_TIMESTAMP)
  Date,       // std::int32_t days (ISC_DATE)
  Time,       // std::uint32_t 1/10,000 s (ISC_TIME)
};

// The text the date, time and date-time converters write into a text
// target under the driver's layouts (DirectText::IsDriverLayout, no rule
// format) for the stored value of the client value of form at value
// (unaligned bytes of ISC_TIMESTAMP, ISC_DATE or ISC_TIME), with the
// fraction digits sourceScale asks for: "yyyy-mm-dd", "hh:mm:ss[.ffff]",
// "yyyy-mm-dd hh:mm:ss[.ffff]". Written into out (room for 32); its length,
// or -1 (nothing written) for a value outside the calendar or one day,
// which the caller leaves to the converter.
int WriteDriverText(TClientForm form, const void* value, int sourceScale, char* out);

}  // namespace ClientTimeStamps
