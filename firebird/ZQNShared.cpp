// Date encodings, scaled-integer BCD, descriptor sizes and the event-buffer lock.
#include "firebird/ZQNShared.h"

#include <memory>
#include <string>

#include "firebird/ZQNError.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "typemap/ClientTimeStamps.h"
#include "typemap/ScaledIntegers.h"

namespace ZQNShared {

namespace {

// Day number (0001-01-01 = 1) of 1858-11-17, day 0 of the client.
constexpr std::int32_t ISCDayNumberOffset = 678576;

// Null before Initialize and again after Finalize; EventBufferLock turns that state into an error.
std::unique_ptr<TCriticalSection> EventBufferLockPtr;

}  // namespace

void DateTimeToISCTimeStamp(TDateTime value, ISC_TIMESTAMP& target) {
  // Rounded to the server's 1/10,000 s.
  const std::int64_t units = MSecsToTimeUnits(DateTimeToMSecs(value));
  std::int64_t day = units / TimeUnitsPerDay;
  std::int64_t time = units % TimeUnitsPerDay;
  // Division truncates toward zero, so a moment before day 0 leaves a negative remainder.
  // Borrowing one day keeps the time within 0 to TimeUnitsPerDay - 1: units of -1 become day -1
  // and that day's last unit.
  if (time < 0) {
    time += TimeUnitsPerDay;
    --day;
  }
  target.timestamp_date = static_cast<ISC_DATE>(day - ISCDayNumberOffset);
  target.timestamp_time = static_cast<ISC_TIME>(time);
}

bool PlainSQLTimeStampToISCTimeStamp(const TSQLTimeStamp& source, ISC_TIMESTAMP& target) {
  if (source.Year < 1900 || source.Hour > 23 || source.Minute > 59 || source.Second > 59 ||
      source.Fractions > 999999999)
    return false;
  TDateTime date = 0;
  // The checks all precede the first write, so a false return leaves target as it was.
  if (!TryEncodeDate(source.Year, source.Month, source.Day, date)) return false;
  target.timestamp_date = static_cast<ISC_DATE>(static_cast<std::int64_t>(date) + DateDelta - ISCDayNumberOffset);
  // The largest time, 23:59:59 with 9999 units, is 863999999 and fits 32 bits. The division
  // truncates the fraction, so it cannot carry into the next second.
  target.timestamp_time = static_cast<ISC_TIME>(
      ((static_cast<std::uint32_t>(source.Hour) * 60 + source.Minute) * 60 + source.Second) * 10000u +
      source.Fractions / NSecsPerTimeUnit);
  return true;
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
  return ClientTimeStamps::ToDateTime({source.timestamp_date, source.timestamp_time});
}

TDateTime ISCDateToDateTime(ISC_DATE source) { return ClientTimeStamps::DateToDateTime(source); }

TDateTime ISCTimeToDateTime(ISC_TIME source) { return ClientTimeStamps::TimeToDateTime(source); }

void ScaledInt64ToBcd(std::int64_t value, int scale, TBcd& target) { ScaledIntegers::ToBcd(value, scale, target); }

// Two vtGDS variables take 24 + 2 * 160 = 344 bytes.
int GetSQLDALength(int count, TXSQLVARType layout) { return 24 + count * (layout == vtGDS7 ? 312 : 160); }

TCriticalSection& EventBufferLock() {
  if (!EventBufferLockPtr) ZQNError::RaiseError("The Firebird layer is not initialised");
  return *EventBufferLockPtr;
}

void Initialize() {
  // Must run before the first EventBufferLock call; a repeated call would destroy the lock that
  // earlier callers still refer to.
  EventBufferLockPtr = std::make_unique<TCriticalSection>();
}

void Finalize() {
  // References handed out by EventBufferLock end here, so their users must have finished.
  EventBufferLockPtr.reset();
}

}  // namespace ZQNShared
