// Client time stamps into the stored date-time and the ODBC structure (see
// the header).
#include "typemap/ClientTimeStamps.h"

#include <cstring>

#include "rtl/DateTime.h"
#include "typemap/DirectText.h"
#include "typemap/NumericDateConverters.h"

namespace ClientTimeStamps {

TDateTime ToDateTime(const TClientTimeStamp& stamp) {
  const double d = static_cast<double>(stamp.Date) + DateTimeDayOffset;
  const double f = static_cast<double>(stamp.Time) / static_cast<double>(TimeUnitsPerDay);
  // Before day 0 the time is subtracted: 06:00 on the day before it has d = -1 and f = 0.25, which
  // gives -1.25, not -0.75.
  return d >= 0 ? d + f : d - f;
}

// ToSQLTimeStamp checks against LastCalendarDay and ToCalendarDay against MaxDayNumber; the build
// stops if the two ranges ever differ.
static_assert(LastCalendarDay == NumericDateConverters::MaxDayNumber, "the converters' calendar ends where ours does");

TDateTime DateToDateTime(std::int32_t date) { return static_cast<double>(date) + DateTimeDayOffset; }

TDateTime TimeToDateTime(std::uint32_t time) {
  return static_cast<double>(time) / static_cast<double>(TimeUnitsPerDay);
}

bool ToCalendarDay(std::int32_t date, int& year, int& month, int& day) {
  // Day number from 0001-01-01 (day 1), as the converters count.
  const std::int64_t dayNumber = static_cast<std::int64_t>(date) + DateTimeDayOffset + DateDelta;
  // The sum is held in 64 bits so that an extreme date cannot overflow, and the range is tested
  // before the cast back to 32 bits.
  if (dayNumber < 1 || dayNumber > NumericDateConverters::MaxDayNumber) return false;
  return DayNumberToDate(static_cast<std::int32_t>(dayNumber), year, month, day);
}

bool ToClockTime(std::uint32_t time, int& hour, int& minute, int& second, bool& fraction) {
  if (time >= TimeUnitsPerDay) return false;
  // A time of 450615000 gives 45061 whole seconds, so 12:31:01, and the remaining 5000 units set
  // the fraction flag.
  const std::uint32_t seconds = time / 10000;
  hour = static_cast<int>(seconds / 3600);
  minute = static_cast<int>(seconds / 60 % 60);
  second = static_cast<int>(seconds % 60);
  fraction = time % 10000 != 0;
  return true;
}

int WriteDriverText(TClientForm form, const void* value, int sourceScale, char* out) {
  const auto* p = static_cast<const std::uint8_t*>(value);
  std::int32_t date = 0;
  std::uint32_t time = 0;
  switch (form) {
    case TClientForm::TimeStamp:
      // Copied bytewise because the value may be unaligned; the date takes the first four bytes
      // and the time the next four.
      std::memcpy(&date, p, sizeof date);
      std::memcpy(&time, p + 4, sizeof time);
      break;
    case TClientForm::Date: std::memcpy(&date, p, sizeof date); break;
    case TClientForm::Time: std::memcpy(&time, p, sizeof time); break;
    // TClientForm::None is in the record store's form, so there is nothing to decode here.
    default: return -1;
  }
  int year = 0, month = 0, day = 0;
  if (form != TClientForm::Time && !ToCalendarDay(date, year, month, day)) return -1;
  // Both range checks come before the first write to out, which keeps a refused value from leaving
  // partial text. The Date form passes here, as its time is still 0.
  if (time >= TimeUnitsPerDay) return -1;
  if (form == TClientForm::Date) return DirectText::WriteDate(year, month, day, out);
  int length = 0;
  if (form == TClientForm::TimeStamp) {
    length = DirectText::WriteDate(year, month, day, out);
    out[length++] = ' ';
  }
  const std::uint32_t seconds = time / 10000;
  length += DirectText::WriteTime(static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                                  static_cast<int>(seconds % 60), out + length);
  // A time of day leaves out a zero fraction; a date-time writes it.
  if (sourceScale > 0)
    length += DirectText::WriteTimeFraction(static_cast<std::int32_t>(time % 10000), form == TClientForm::Time,
                                            sourceScale, out + length);
  return length;
}

}  // namespace ClientTimeStamps
