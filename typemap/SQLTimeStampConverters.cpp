// Converters whose source is an SQL time stamp (dtSQLTimeStamp: year ..
// second and Fractions in nanoseconds) or one with a time-zone offset
// (dtSQLTimeStampOffset: the same and TimeZoneHour, TimeZoneMinute).
//
// Date, time and date-time targets check the record first: an impossible
// date or time, or Fractions of a second or more, is
// csInvalidSQLTimeStampValue with the substitute 1899-12-30 00:00:00.
// Fractions below a millisecond are dropped (never carried into the next
// second or day), except that time and date-time targets keep tenths of a
// millisecond (1/10,000 s, the finest the database stores). A time stamp
// with offset is moved into the process's local zone first; a moved value outside 0001-01-01 .. 9999-12-31 is
// csValueOutOfRange with the nearest end of the calendar stored under
// IgnoreConvertErrors. Text targets write the stored fields as they are
// (the offset kind adds " +hh:mm"); raw-bytes targets copy the 16 or 20
// stored bytes. No source value raises.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/QsFunctions.h"
#include "typemap/ConverterManager.h"
#include "typemap/NumericDateConverters.h"

namespace {

using namespace NumericDateConverters;
using namespace TDataConverters;

constexpr std::uint32_t MaxFractions = 999999999;
constexpr std::int64_t MSecsPerDay64 = MSecsPerDay;

// The date and time fields of a record (without its zone).
TSQLTimeStamp LocalPart(const TSQLTimeStamp& s) { return s; }
TSQLTimeStamp LocalPart(const TSQLTimeStampOffset& z) {
  TSQLTimeStamp s;
  std::memcpy(&s, &z, sizeof s);
  return s;
}

// The record's check: the date and time rules of the SQL time stamp and
// Fractions below one second. An invalid record is replaced by
// 1899-12-30 00:00:00.
TConvertStatus CheckRecord(TSQLTimeStamp& s) {
  const bool fractionsValid = s.Fractions <= MaxFractions;
  const TConvertStatus status = ValidateSQLTimeStamp(s);
  if (status != csSuccess) return status;
  if (!fractionsValid) {
    s = JWTimeStamp::DateTimeToSQLTimeStamp(0);
    return csInvalidSQLTimeStampValue;
  }
  return csSuccess;
}

// The time stamp of a checked record: the day number (1899-12-30 for a
// zero date) and the milliseconds of the day.
TTimeStamp StampOfValid(const TSQLTimeStamp& s) {
  TTimeStamp ts;
  TDateTime date = 0;
  if (s.Year != 0 || s.Month != 0 || s.Day != 0) TryEncodeDate(s.Year, s.Month, s.Day, date);
  ts.Date = DateDelta + static_cast<std::int32_t>(date);
  ts.Time = ((s.Hour * 60 + s.Minute) * 60 + s.Second) * 1000 + static_cast<std::int32_t>(s.Fractions / NSecsPerMSec);
  return ts;
}

// The time stamp of a record, checked (the substitute when invalid).
TConvertStatus StampOf(const TSQLTimeStamp& value, TTimeStamp& ts) {
  TSQLTimeStamp s = value;
  const TConvertStatus status = CheckRecord(s);
  ts = StampOfValid(s);
  return status;
}

// The record moved from its own offset into the process's local zone,
// Fractions kept. The caller has checked the first 16 bytes. Outside the
// calendar: csValueOutOfRange and its nearest end.
TConvertStatus MoveToLocal(const TSQLTimeStampOffset& z, TSQLTimeStamp& r) {
  TSQLTimeStamp s = LocalPart(z);
  s.Fractions = 0;
  const TTimeStamp ts = StampOfValid(s);
  const std::int64_t shift = QsFunctions::GetUtcOffsetMinutes() - JWTimeStamp::SQLTimeStampOffsetMinutes(z);
  const std::int64_t ms = ts.Date * MSecsPerDay64 + ts.Time + shift * 60000;
  std::int64_t day = ms / MSecsPerDay64, time = ms % MSecsPerDay64;
  if (time < 0) {
    time += MSecsPerDay64;
    --day;
  }
  if (day < 1) {
    r = TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0};
    return csValueOutOfRange;
  }
  if (day > MaxDayNumber) {
    r = TSQLTimeStamp{9999, 12, 31, 23, 59, 59, MaxFractions};
    return csValueOutOfRange;
  }
  TimeStampToSQLTimeStamp(TTimeStamp{static_cast<std::int32_t>(time), static_cast<std::int32_t>(day)}, r);
  r.Fractions = z.Fractions;
  return csSuccess;
}

// The local time stamp of a record with offset, checked first.
TConvertStatus StampOf(const TSQLTimeStampOffset& z, TTimeStamp& ts) {
  TSQLTimeStamp s = LocalPart(z);
  TConvertStatus status = CheckRecord(s);
  if (status == csSuccess) {
    TSQLTimeStamp local;
    status = MoveToLocal(z, local);
    s = local;
  }
  ts = StampOfValid(s);
  return status;
}

// ---------------- Sources ----------------

struct TStampSource {
  using Record = TSQLTimeStamp;
  static constexpr std::int32_t Size = 16;
  static std::string Suffix(const Record&) { return std::string(); }
};

struct TOffsetSource {
  using Record = TSQLTimeStampOffset;
  static constexpr std::int32_t Size = 20;
  // " +hh:mm" / " -hh:mm": the hour's sign (a zero hour takes the minute's).
  static std::string Suffix(const Record& z) {
    const bool negative = z.TimeZoneHour < 0 || (z.TimeZoneHour == 0 && z.TimeZoneMinute < 0);
    char buf[24];
    std::snprintf(buf, sizeof buf, " %c%02d:%02d", negative ? '-' : '+', std::abs(static_cast<int>(z.TimeZoneHour)),
                  std::abs(static_cast<int>(z.TimeZoneMinute)));
    return buf;
  }
};

template <class Source>
typename Source::Record Read(const TConvertInfo& ci) {
  return ReadStored<typename Source::Record>(ci.Source);
}

// ---------------- Targets ----------------

template <class Source>
TConvertStatus ToDate(TConvertInfo& ci) {
  TTimeStamp ts;
  TConvertStatus status = StampOf(Read<Source>(ci), ts);
  if (status == csSuccess && ts.Time != 0) status = csDataTruncated;
  return StoreIf<std::int32_t>(ci, ts.Date, status);
}

// The time of day in 1/10,000 s (the database's unit); finer digits are
// dropped.
template <class Source>
TConvertStatus ToTime(TConvertInfo& ci) {
  TTimeStamp ts;
  const typename Source::Record z = Read<Source>(ci);
  TConvertStatus status = StampOf(z, ts);
  const bool valid = status == csSuccess;
  if (valid && ts.Date != 0 && ts.Date != DateDelta) status = csDataTruncated;
  const std::int32_t tenths =
      valid ? static_cast<std::int32_t>(LocalPart(z).Fractions % NSecsPerMSec / NSecsPerTimeUnit) : 0;
  return StoreIf<std::int32_t>(ci, ts.Time * TimeUnitsPerMSec + tenths, status);
}

// The milliseconds keep the tenths of a millisecond of the fraction (the
// database's 1/10,000 s); finer digits are dropped.
template <class Source>
TConvertStatus ToDateTime(TConvertInfo& ci) {
  TTimeStamp ts;
  const typename Source::Record z = Read<Source>(ci);
  const TConvertStatus status = StampOf(z, ts);
  const std::uint32_t tenths = status == csSuccess ? LocalPart(z).Fractions % NSecsPerMSec / NSecsPerTimeUnit : 0;
  return StoreIf<double>(ci, static_cast<double>(ts.Date) * MSecsPerDay + ts.Time + tenths / 10.0, status);
}

// Rule's format or the settings' default ("C": the short date, and the
// long time unless the time of day is all zero); the default at midnight
// shows the midnight time; SourceScale > 0 adds up to nine fraction digits.
template <class Source, TDataType Target>
TConvertStatus ToText(TConvertInfo& ci) {
  const typename Source::Record z = Read<Source>(ci);
  const TSQLTimeStamp s = LocalPart(z);
  const std::string fmt = FitFormat(ci, Target);
  const auto settings = SettingsOf(ci);
  std::string text;
  TConvertStatus status = csSuccess;
  if (s.Fractions > MaxFractions) {
    status = csInvalidSQLTimeStampValue;
  } else {
    try {
      text = JWTimeStamp::SQLTimeStampToStr(fmt, s, *settings);
      if (fmt.empty() && s.Hour == 0 && s.Minute == 0 && s.Second == 0 && s.Fractions == 0)
        text += MidnightText(*settings);
      text += FractionText(s.Fractions, ci.SourceScale, 9);
      text += Source::Suffix(z);
    } catch (const Exception&) {
      text.clear();
      status = csInvalidSQLTimeStampValue;
    }
  }
  return StoreText(ci, Target, text, status, true);
}

template <class Source, TDataType Target>
TConvertStatus ToBytes(TConvertInfo& ci) {
  return WriteRawBytesTarget(ci, Target, ci.Source, Source::Size);
}

// The record checked and given the process's local offset; the fields are
// taken as local time and not shifted.
TConvertStatus StampToOffset(TConvertInfo& ci) {
  TSQLTimeStamp s = Read<TStampSource>(ci);
  const TConvertStatus status = CheckRecord(s);
  TSQLTimeStampOffset r;
  SQLTimeStampToLocalOffset(s, r);
  return StoreIf(ci, r, status);
}

// The record checked (a zone minute outside 0..59 is invalid and becomes
// 0) and moved into the process's local zone.
TConvertStatus OffsetToStamp(TConvertInfo& ci) {
  TSQLTimeStampOffset z = Read<TOffsetSource>(ci);
  TSQLTimeStamp s = LocalPart(z);
  TConvertStatus status = CheckRecord(s);
  std::memcpy(&z, &s, sizeof s);
  if (status == csSuccess && (z.TimeZoneMinute < 0 || z.TimeZoneMinute > 59)) {
    z.TimeZoneMinute = 0;
    status = csInvalidSQLTimeStampValue;
  }
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  TSQLTimeStamp r;
  const TConvertStatus moved = MoveToLocal(z, r);
  if (status == csSuccess) status = moved;
  if (status == csSuccess || ci.IgnoreConvertErrors) WriteStored(ci.Dest, r);
  return status;
}

}  // namespace

// The routines of one SQL time-stamp source kind S (C: its source class).
#define TYPEMAP_SQLSTAMP_ROUTINES(S, C)                                                                          \
  TConvertStatus TDataConverters::S##ToDate(TConvertInfo& ci) { return ToDate<C>(ci); }                         \
  TConvertStatus TDataConverters::S##ToTime(TConvertInfo& ci) { return ToTime<C>(ci); }                         \
  TConvertStatus TDataConverters::S##ToDateTime(TConvertInfo& ci) { return ToDateTime<C>(ci); }                 \
  TYPEMAP_TEXT_BYTES_ROUTINES(S, C)

TYPEMAP_SQLSTAMP_ROUTINES(SQLTimeStamp, TStampSource)
TYPEMAP_SQLSTAMP_ROUTINES(SQLTimeStampOffset, TOffsetSource)
#undef TYPEMAP_SQLSTAMP_ROUTINES

TConvertStatus TDataConverters::SQLTimeStampToSQLTimeStampOffset(TConvertInfo& ci) { return StampToOffset(ci); }
TConvertStatus TDataConverters::SQLTimeStampOffsetToSQLTimeStamp(TConvertInfo& ci) { return OffsetToStamp(ci); }

namespace SQLTimeStampConverters {

void RegisterRoutines() {
#define TYPEMAP_REGISTER(S, T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
  TYPEMAP_SQLTIMESTAMP_TARGETS(TYPEMAP_REGISTER, SQLTimeStamp)
  TYPEMAP_SQLTIMESTAMPOFFSET_TARGETS(TYPEMAP_REGISTER, SQLTimeStampOffset)
#undef TYPEMAP_REGISTER
}

}  // namespace SQLTimeStampConverters
