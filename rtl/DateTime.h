// Date and time routines over TDateTime (a double of days since 1899-12-30,
// the fraction being the time of day).
//
// Dates before 1899-12-30 follow the classic negative convention: the
// integral part is the (negative) day and the time is subtracted from it,
// so -1.25 is 1899-12-29 06:00. TTimeStamp is the exact pair (milliseconds
// of the day, day number with 0001-01-01 = day 1). Conversions to the time
// stamp round to the millisecond, half away from zero. Parsing and
// formatting follow the classic run-time library and the given format
// settings; nothing reads mutable global state (the defaults are a
// snapshot, see FormatSettings.h).
#pragma once

#include <cstdint>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/RtlTypes.h"

struct TTimeStamp {
  std::int32_t Time = 0;  // milliseconds since midnight
  std::int32_t Date = 0;  // day number, 0001-01-01 is day 1
};

constexpr std::int32_t DateDelta = 693594;  // day number of 1899-12-30
constexpr std::int32_t MSecsPerDay = 86400000;
constexpr std::int32_t SecsPerDay = 86400;
// The smallest and largest representable date-times (0001-01-01 00:00 and 9999-12-31 23:59:59.999).
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958465.99999999;

// Leap years by the Gregorian rule.
bool IsLeapYear(int year);
// Days of the month (0 for an invalid month).
int DaysInAMonth(int year, int month);

// Day count since 1899-12-30; Try forms return false for an invalid date
// (year 1..9999, month 1..12, day within the month), the raising forms raise
// EConvertError "Invalid argument to date encode".
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
TDateTime EncodeDate(int year, int month, int day);
// Fraction of a day; hour 0..23, minute and second 0..59, ms 0..999
// ("Invalid argument to time encode").
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// Date plus time, the time subtracted for dates before 1899-12-30
// ("Invalid argument to date encode").
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& value);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
// Combines a date value and a time fraction with the negative convention.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);
// Day of the week, 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
// The date part (time cleared) and the time part (a fraction in [0, 1)).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Time stamps. TimeStampToDateTime raises EConvertError
// "'%d.%d' is not a valid timestamp" (date, then time) for a date below 1
// or a negative time.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& value);
TTimeStamp MSecsToTimeStamp(double msecs);
double TimeStampToMSecs(const TTimeStamp& value);
// ---- Fractions of a second as the database keeps them ----
// Firebird keeps times to 1/10,000 s ("time units"). Milliseconds travel as
// a double where a time unit is a tenth of a millisecond; these routines
// are the one place that rounds to that unit.
constexpr std::int32_t TimeUnitsPerSecond = 10000;
constexpr std::int32_t TimeUnitsPerMSec = 10;
constexpr std::uint32_t NSecsPerTimeUnit = 100000;
constexpr std::int64_t TimeUnitsPerDay = 864000000;
// Milliseconds since 0001-01-01 (TimeStampToMSecs of the time stamp) with the
// tenths of a millisecond kept: value rounded to the nearest time unit.
double DateTimeToMSecs(TDateTime value);
// The inverse of DateTimeToMSecs (the negative convention before 1899-12-30).
TDateTime MSecsToDateTime(double msecs);
// Whole time units of a millisecond count: msecs rounded to the nearest tenth,
// as an integer count of tenths.
std::int64_t MSecsToTimeUnits(double msecs);
// The time of day of a date-time in time units (0 .. TimeUnitsPerDay - 1),
// rounded to the nearest unit; a time that rounds up to midnight is 0.
std::int32_t DateTimeToTimeOfDayUnits(TDateTime value);
// The text after the seconds of a time with `units` time units (0..9999):
// "." and three digits, and the fourth digit when it is not zero ("" when
// units is 0 and omitZero). maxDigits (0..4) cuts the digits written.
std::string TimeFractionText(std::int32_t units, bool omitZero, int maxDigits = 4);

// Day number (0001-01-01 = 1) <-> year/month/day; false for a day below 1
// or beyond 9999-12-31.
bool DayNumberToDate(std::int32_t dayNumber, int& year, int& month, int& day);

// Local clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Formatting with the classic picture language: c d dd ddd dddd ddddd
// dddddd m mm mmm mmmm (minutes after h/hh) yy yyyy h hh n nn s ss z zzz
// t tt am/pm a/p ampm, "/" and ":" for the settings' separators, quoted
// literals.
std::string FormatDateTime(const std::string& format, TDateTime value);
std::string FormatDateTime(const std::string& format, TDateTime value,
                           const TFormatSettings& settings);
std::string DateToStr(TDateTime value);
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
// Date, and the long time when the time part is not zero.
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);

// Parsing as the classic run-time library does: the date's numbers in the
// order of ShortDateFormat separated by DateSeparator (a two-number date
// takes the current year; two-digit years use TwoDigitYearCenturyWindow),
// times as h[:n[:s[.z]]] with optional AM/PM text, date and time separated
// by blanks. Failures raise EConvertError with "\"%s\" is not a valid date
// format", "\"%s\" is not a valid time format" or "\"%s\" is not a valid
// date and time".
bool TryStrToDate(const std::string& text, TDateTime& value);
bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToDate(const std::string& text);
TDateTime StrToDate(const std::string& text, const TFormatSettings& settings);
bool TryStrToTime(const std::string& text, TDateTime& value);
bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToTime(const std::string& text);
TDateTime StrToTime(const std::string& text, const TFormatSettings& settings);
bool TryStrToDateTime(const std::string& text, TDateTime& value);
bool TryStrToDateTime(const std::string& text, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToDateTime(const std::string& text);
TDateTime StrToDateTime(const std::string& text, const TFormatSettings& settings);
