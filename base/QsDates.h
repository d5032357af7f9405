// Dates, time zones and Internet date texts of the transport library.
//
// These are the date routines of QsFunctions; they are declared here, in
// namespace QsFunctions, so that callers use the QsFunctions:: names while
// the date code stays one module. The local time zone comes from the C
// library (TZ): every conversion of a given instant uses the offset that was
// in force at that instant (daylight saving included); only the "current
// offset" routines read the offset of the present moment. Parsing never
// raises: failures give false or 0.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/RtlTypes.h"

namespace QsFunctions {

// Days from 1899-12-30 to 1970-01-01.
constexpr double UnixDateDelta = 25569.0;
// The smallest date-time value (0001-01-01 00:00).
constexpr double MinInternetDateTime = -693593.99999999;

// The local offset from UTC now, in seconds east; both forms are equal.
int GetUtcOffset();
int GetLocalUtcOffset();
// GetUtcOffsetMinutes (the offset now in minutes) is declared with the
// other clock routines in QsFunctions.h.
// The local offset in seconds east at the UTC instant utc.
int GetUtcOffsetAtUtc(TDateTime utc);
// The local offset in seconds east for the local clock time local (a time
// that a daylight-saving change skips or repeats is resolved as mktime does).
int GetUtcOffsetAtLocal(TDateTime local);

// a + b with the negative-date convention: whole days added, the time of
// day of a plus the fraction of b carried into the days.
TDateTime AddDateTime(TDateTime a, TDateTime b);
// AddDateTime, never below MinInternetDateTime.
TDateTime AddDateTimeClamped(TDateTime a, TDateTime b);
// A UTC date-time as local clock time, with the offset in force at it.
TDateTime UniversalToLocalTime(TDateTime utc);
// A local clock time as UTC, with the offset in force at it.
TDateTime LocalToUniversalTime(TDateTime local);
// The occurrence of a weekday (0 = Sunday .. 6) in a month: week 1..4 the
// first to fourth, 5 or more the last. Raises EConvertError for an invalid
// year, month or time.
TDateTime EncodeDateWeek(int year, int month, int dayOfWeek, int week, int hour, int minute, int second,
                         int msec);

// 1..7 (Sunday first) for an English day abbreviation, 0 otherwise.
int DayOfWeekFromName(const std::string& text);
// 1..12 for a month spelling of the table (English, Spanish, German, Dutch,
// Danish, Russian transliteration and French forms), 0 otherwise.
int MonthFromName(const std::string& text);
// "+hhmm"/"-hhmm" of the first zone of that name; "-0000" when unknown.
std::string TimeZoneNameToOffset(const std::string& name);
// A zone text (+hh, +hhmm, +hh:mm or a zone name) as a day fraction; 0 when
// it cannot be read.
double ParseTimeZoneOffset(const std::string& text);

// Parses an RFC 822/1123, RFC 850 or asctime date; on success text holds
// what followed the date and time (normally the zone) and value is the date
// and time as written.
bool TryParseInternetDate(std::string& text, TDateTime& value);
// The date and time as written (no zone applied); 0 when unparsable.
TDateTime InternetDateToDateTime(const std::string& text);
// The instant of the date text as local clock time; 0 when unparsable.
TDateTime InternetDateToLocalTime(const std::string& text);
// The instant of the date text in UTC; 0 when unparsable.
TDateTime InternetDateToUniversalTime(const std::string& text);

// 0..99 as two digits.
std::string TwoDigits(int n);
// "GMT" for 0 when useGMT, else +hhmm / -hhmm of the minutes east.
std::string FormatZoneOffset(int minutes, bool useGMT);
// "Sun, 6 Nov 1994 08:49:37 +0100": value is local clock time, labelled
// with the offset in force at it.
std::string DateTimeToRfc822(TDateTime value, bool useGMT);
// "Sun, 06 Nov 1994 08:49:37 GMT": value is UTC.
std::string DateTimeToHttpDate(TDateTime value);

}  // namespace QsFunctions
