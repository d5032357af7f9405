// Time stamps in the form a database client delivers them (a day count from
// 1858-11-17 and the time of day in 1/10,000 s, as Firebird's ISC_TIMESTAMP)
// turned into the stored date-time (TDateTime) and straight into the ODBC
// time-stamp structure with integer arithmetic.
//
// Guarantees:
// - ToDateTime is the one place that turns the client's form into the
//   date-time the record store holds.
// - ToSQLTimeStamp gives exactly the structure the date-time converter
//   gives for the ToDateTime value of the same stamp (fraction in
//   nanoseconds: the 1/10,000 s times 100,000), and answers false, leaving
//   the target untouched, for a day outside 0001-01-01..9999-12-31 or a
//   time outside one day, which the caller leaves to that converter.
// - No allocation.
#pragma once

#include <cstdint>

#include "memdata/JWTimeStamp.h"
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

// The stamp as the ODBC structure; false (target untouched) for a stamp
// outside the calendar or a time outside one day.
bool ToSQLTimeStamp(const TClientTimeStamp& stamp, TSQLTimeStamp& target);

}  // namespace ClientTimeStamps
