// What the client date-time tests share: the range of the client's day
// count that the converters take (0001-01-01 to 9999-12-31), the units of
// one day of a client time, and the format settings of the driver's text
// layouts (yyyy-mm-dd, hh:mm:ss, '.' for fractions).
#pragma once

#include <cstdint>

#include "rtl/FormatSettings.h"

namespace ClientCalendarFixture {

constexpr std::int32_t FirstDay = -678575;  // 0001-01-01
constexpr std::int32_t LastDay = 2973483;   // 9999-12-31
constexpr std::uint32_t DayUnits = 864000000;

// The process defaults with the driver's date, time and decimal layouts.
inline const TFormatSettings& DriverSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings s = *DefaultFormatSettingsPtr();
    s.DecimalSeparator = '.';
    s.DateSeparator = '-';
    s.TimeSeparator = ':';
    s.ShortDateFormat = "yyyy-mm-dd";
    s.LongTimeFormat = "hh:mm:ss";
    return s;
  }();
  return settings;
}

}  // namespace ClientCalendarFixture
