// Date encodings, scaled-integer BCD, descriptor sizes and the event locks.
#include "firebird/ZQNShared.h"

#include <memory>
#include <string>

#include "firebird/ZQNError.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"

namespace ZQNShared {

namespace {

// Day number (0001-01-01 = 1) of 1858-11-17, day 0 of the client.
constexpr std::int32_t ISCDayNumberOffset = 678576;

std::unique_ptr<TCriticalSection> EventsLockPtr;
std::unique_ptr<TCriticalSection> EventBufferLockPtr;

}  // namespace

void DateTimeToISCTimeStamp(TDateTime value, ISC_TIMESTAMP& target) {
  // Rounded to the server's 1/10,000 s.
  const std::int64_t units = MSecsToTimeUnits(DateTimeToMSecs(value));
  std::int64_t day = units / TimeUnitsPerDay;
  std::int64_t time = units % TimeUnitsPerDay;
  if (time < 0) {
    time += TimeUnitsPerDay;
    --day;
  }
  target.timestamp_date = static_cast<ISC_DATE>(day - ISCDayNumberOffset);
  target.timestamp_time = static_cast<ISC_TIME>(time);
}

void DateTimeToISCDate(TDateTime value, ISC_DATE& target) {
  ISC_TIMESTAMP ts;
  DateTimeToISCTimeStamp(value, ts);
  target = ts.timestamp_date;
}

void DateTimeToISCTime(TDateTime value, ISC_TIME& target) {
  ISC_TIMESTAMP ts;
  DateTimeToISCTimeStamp(value, ts);
  target = ts.timestamp_time;
}

TDateTime ISCTimeStampToDateTime(const ISC_TIMESTAMP& source) {
  double d = static_cast<double>(source.timestamp_date) + ISCDateOffset;
  double f = static_cast<double>(source.timestamp_time) / ISCTimeUnitsPerDay;
  return d >= 0 ? d + f : d - f;
}

TDateTime ISCDateToDateTime(ISC_DATE source) { return static_cast<double>(source) + ISCDateOffset; }

TDateTime ISCTimeToDateTime(ISC_TIME source) { return static_cast<double>(source) / ISCTimeUnitsPerDay; }

void ScaledInt64ToBcd(std::int64_t value, int scale, TBcd& target) {
  // The decimal digits of the magnitude, most significant first, written
  // straight into the packed layout: no text on the way.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::uint8_t digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<std::uint8_t>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  TBcd r;
  if (value == 0) {
    // Zero keeps one digit and no places whatever the scale.
    r.Precision = 1;
    target = r;
    return;
  }
  // A fraction longer than the digits gets its leading zeros (and the
  // units digit 0) stored in front, as "0.00ddd" is stored.
  const int leading = scale >= n ? scale - n + 1 : 0;
  int k = 0;
  if (leading + n <= 64) {
    // The digit sequence packed two digits a byte (the record starts zeroed).
    std::uint8_t sequence[64];
    for (; k < leading; ++k) sequence[k] = 0;
    for (int i = n - 1; i >= 0; --i) sequence[k++] = digits[i];
    int j = 0;
    for (; j + 1 < k; j += 2)
      r.Fraction[j >> 1] = static_cast<std::uint8_t>((sequence[j] << 4) | sequence[j + 1]);
    if (j < k) r.Fraction[j >> 1] = static_cast<std::uint8_t>(sequence[j] << 4);
  } else {
    for (; k < leading; ++k) r.SetDigit(k, 0);
    for (int i = n - 1; i >= 0; --i) r.SetDigit(k++, digits[i]);
  }
  r.Precision = static_cast<std::uint8_t>(k);
  const int places = scale > 0 ? scale : 0;
  r.SignSpecialPlaces = static_cast<std::uint8_t>(places | (value < 0 ? 0x80 : 0));
  target = r;
}

int GetSQLDALength(int count, TXSQLVARType layout) { return 24 + count * (layout == vtGDS7 ? 312 : 160); }

TCriticalSection& EventsLock() {
  if (!EventsLockPtr) ZQNError::RaiseError("The Firebird layer is not initialised");
  return *EventsLockPtr;
}

TCriticalSection& EventBufferLock() {
  if (!EventBufferLockPtr) ZQNError::RaiseError("The Firebird layer is not initialised");
  return *EventBufferLockPtr;
}

void Initialize() {
  EventsLockPtr = std::make_unique<TCriticalSection>();
  EventBufferLockPtr = std::make_unique<TCriticalSection>();
}

void Finalize() {
  EventsLockPtr.reset();
  EventBufferLockPtr.reset();
}

}  // namespace ZQNShared
