// ODBC_StructConverters: routines between the ODBC date, time and GUID
// structures and the internal types. See the header.
#include "odbc_firebird/ODBC_StructConverters.h"

#include <cstring>

#include "typemap/DataConverters.h"
#include "typemap/StoredValues.h"

namespace ODBC_StructConverters {

namespace {

using C = TSQLODBCDataConverters;

constexpr std::int32_t MSecsPerHour = 3600000;
constexpr std::int32_t MSecsPerMinute = 60000;

// The date structure of a day number (0001-01-01 = 1); false beyond the
// representable dates.
bool DayToPacked(std::int32_t dayNumber, TODBCDateStruct& date) {
  int y, m, d;
  if (!DayNumberToDate(dayNumber, y, m, d)) return false;
  date.Year = static_cast<std::int16_t>(y);
  date.Month = static_cast<std::uint16_t>(m);
  date.Day = static_cast<std::uint16_t>(d);
  return true;
}

TODBCDateStruct ZeroDay() {
  TODBCDateStruct date;
  DayToPacked(DateDelta, date);
  return date;
}

// The time structure of milliseconds of the day (0 .. 86399999); a
// millisecond part is reported as csFractionTruncated.
TConvertStatus MSecsToPacked(std::int32_t msecs, TODBCTimeStruct& time) {
  time.Hour = static_cast<std::uint16_t>(msecs / MSecsPerHour);
  time.Minute = static_cast<std::uint16_t>(msecs / MSecsPerMinute % 60);
  time.Second = static_cast<std::uint16_t>(msecs / 1000 % 60);
  return msecs % 1000 != 0 ? csFractionTruncated : csSuccess;
}

// The time structure of 1/10,000 s of the day (0 .. 863,999,999); a
// fraction of a second is reported as csFractionTruncated.
TConvertStatus UnitsToPacked(std::int32_t units, TODBCTimeStruct& time) {
  const TConvertStatus status = MSecsToPacked(units / TimeUnitsPerMSec, time);
  return units % TimeUnitsPerSecond != 0 ? csFractionTruncated : status;
}

// 1/10,000 s of the day of a time structure.
std::int32_t PackedToUnits(const TODBCTimeStruct& time) {
  return (time.Hour * MSecsPerHour + time.Minute * MSecsPerMinute + time.Second * 1000) * TimeUnitsPerMSec;
}

// A date-time in milliseconds (tenths kept) split into its day number and
// its time of day in 1/10,000 s; false for a negative or non-finite value.
bool MSecsToDayAndUnits(double msecs, std::int64_t& day, std::int32_t& units) {
  if (!(msecs >= 0 && msecs < 1e15)) return false;
  const std::int64_t all = MSecsToTimeUnits(msecs);
  day = all / TimeUnitsPerDay;
  units = static_cast<std::int32_t>(all % TimeUnitsPerDay);
  return true;
}

// A time stamp of a text read with the record's settings (short date
// format, long time format, decimal separator); csInvalidDateTimeValue and
// 1899-12-30 00:00 when it cannot be read or is no literal of the target's
// (ODBC's rules): a date or a time stamp for a date (dateRequired), a time
// or a time stamp for a time. A bare number such as "3", which the parser
// reads as a time (03:00), is neither.
TConvertStatus TextToTimeStamp(const TConvertInfo& ci, TDataType source, TTimeStamp& ts, bool dateRequired) {
  TDateTime value = 0;
  const std::string text = TrimStr(TDataConverters::TabsAsBlanks(C::ReadText(ci, source)));
  const TFormatSettings& settings = *C::Settings(ci);
  using TDataConverters::TDateTimeShape;
  const TDateTimeShape shape = TDataConverters::DateTimeShapeOf(text);
  const bool literal = shape == TDateTimeShape::Stamp ||
                       shape == (dateRequired ? TDateTimeShape::Date : TDateTimeShape::Time);
  if (!literal || !TryStrToDateTime(text, value, settings) || (dateRequired && TryStrToTime(text, value, settings))) {
    ts = TTimeStamp{0, DateDelta};
    return csInvalidDateTimeValue;
  }
  ts = DateTimeToTimeStamp(value);
  return csSuccess;
}

}  // namespace

// ---------------- Date ----------------

TConvertStatus DateTo(TConvertInfo& ci, TDataType target) {
  const TODBCDateStruct date = ReadStored<TODBCDateStruct>(ci.Source);
  TDateTime value;
  switch (target) {
    case dtDate: {
      const TConvertStatus status = C::PackedDateToDateTime(date, value);
      return C::StoreIf<std::int32_t>(ci, DateDelta + static_cast<std::int32_t>(value), status);
    }
    case dtDateTime: {
      const TConvertStatus status = C::PackedDateToDateTime(date, value);
      return C::StoreIf<double>(ci, (DateDelta + value) * static_cast<double>(MSecsPerDay), status);
    }
    case dtSQLTimeStamp: {
      // Checked like every other target: an invalid date is no time stamp.
      const TConvertStatus status = C::PackedDateToDateTime(date, value);
      const TODBCDateStruct checked = status == csSuccess ? date : ZeroDay();
      TSQLTimeStamp ts{};
      ts.Year = static_cast<std::uint16_t>(checked.Year);
      ts.Month = checked.Month;
      ts.Day = checked.Day;
      return C::StoreIf(ci, ts, status);
    }
    default: break;
  }
  if (C::IsTextKind(target)) {
    const TConvertStatus status = C::PackedDateToDateTime(date, value);
    if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
    return MaxStatus(status, C::WriteText(ci, target, DateToStr(value, *C::Settings(ci))));
  }
  if (C::IsRawKind(target)) return C::WriteRaw(ci, target, &date, PackedDateTimeSize);
  return csInvalidDataMapping;
}

TConvertStatus ToDate(TConvertInfo& ci, TDataType source) {
  TODBCDateStruct date;
  switch (source) {
    case dtDate: {
      if (DayToPacked(ReadStored<std::int32_t>(ci.Source), date)) return C::StoreIf(ci, date, csSuccess);
      return C::StoreIf(ci, ZeroDay(), csInvalidDateTimeValue);
    }
    case dtDateTime: {
      // The stored day, whatever the time of day: a time part (to the
      // database's 1/10,000 s, so that one below a millisecond counts too)
      // is dropped and reported, never rounded into the next day.
      std::int64_t day = DateDelta;
      std::int32_t units = 0;
      if (!MSecsToDayAndUnits(ReadStored<double>(ci.Source), day, units) ||
          !DayToPacked(static_cast<std::int32_t>(day), date))
        return C::StoreIf(ci, ZeroDay(), csInvalidDateTimeValue);
      return C::StoreIf(ci, date, units != 0 ? csDataTruncated : csSuccess);
    }
    case dtSQLTimeStamp: {
      const TSQLTimeStamp ts = ReadStored<TSQLTimeStamp>(ci.Source);
      TConvertStatus status = csSuccess;
      if (ts.Hour != 0 || ts.Minute != 0 || ts.Second != 0)
        status = csValueOutOfRange;
      else if (ts.Fractions != 0)
        status = csFractionTruncated;
      date.Year = static_cast<std::int16_t>(ts.Year);
      date.Month = ts.Month;
      date.Day = ts.Day;
      return C::StoreIf(ci, date, status);
    }
    default: break;
  }
  if (C::IsTextKind(source)) {
    TTimeStamp ts;
    TConvertStatus status = TextToTimeStamp(ci, source, ts, true);
    if (status == csSuccess && ts.Time != 0) status = csDataTruncated;
    if (!DayToPacked(ts.Date, date)) return C::StoreIf(ci, ZeroDay(), csInvalidDateTimeValue);
    return C::StoreIf(ci, date, status);
  }
  if (C::IsRawKind(source)) return C::ReadRaw(ci, source, ci.Dest, PackedDateTimeSize);
  return csInvalidDataMapping;
}

// ---------------- Time ----------------

TConvertStatus TimeTo(TConvertInfo& ci, TDataType target) {
  const TODBCTimeStruct time = ReadStored<TODBCTimeStruct>(ci.Source);
  TDateTime value;
  const TConvertStatus status = C::PackedTimeToDateTime(time, value);
  const std::int32_t units = status == csSuccess ? PackedToUnits(time) : 0;
  switch (target) {
    case dtTime: return C::StoreIf<std::int32_t>(ci, units, status);
    // A time into a time stamp is a time of today.
    case dtDateTime:
      return C::StoreIf<double>(ci, static_cast<double>(DateTimeToTimeStamp(Date()).Date) * MSecsPerDay +
                                        units / TimeUnitsPerMSec,
                                status);
    case dtSQLTimeStamp: {
      TSQLTimeStamp ts{};
      if (status == csSuccess) {
        TODBCDateStruct today;
        if (DayToPacked(DateTimeToTimeStamp(Date()).Date, today)) {
          ts.Year = today.Year;
          ts.Month = today.Month;
          ts.Day = today.Day;
        }
        ts.Hour = time.Hour;
        ts.Minute = time.Minute;
        ts.Second = time.Second;
      }
      return C::StoreIf(ci, ts, status);
    }
    default: break;
  }
  if (C::IsTextKind(target)) {
    if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
    return MaxStatus(status, C::WriteText(ci, target, TimeToStr(value, *C::Settings(ci))));
  }
  if (C::IsRawKind(target)) return C::WriteRaw(ci, target, &time, PackedDateTimeSize);
  return csInvalidDataMapping;
}

TConvertStatus ToTime(TConvertInfo& ci, TDataType source) {
  TODBCTimeStruct time;
  switch (source) {
    case dtTime: {
      const std::int32_t units = ReadStored<std::int32_t>(ci.Source);
      if (units < 0 || units >= TimeUnitsPerDay) return C::StoreIf(ci, TODBCTimeStruct{}, csInvalidDateTimeValue);
      const TConvertStatus status = UnitsToPacked(units, time);
      return C::StoreIf(ci, time, status);
    }
    case dtDateTime: {
      // The time of day to the database's 1/10,000 s, so that a fraction
      // below a millisecond is reported as truncated too.
      std::int64_t day = DateDelta;
      std::int32_t units = 0;
      TConvertStatus status = csSuccess;
      if (!MSecsToDayAndUnits(ReadStored<double>(ci.Source), day, units)) {
        status = csInvalidDateTimeValue;
        day = DateDelta;
        units = 0;
      }
      if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
      if (day != DateDelta) status = MaxStatus(status, csDataTruncated);
      status = MaxStatus(status, UnitsToPacked(units, time));
      return C::StoreIf(ci, time, status);
    }
    case dtSQLTimeStamp: {
      const TSQLTimeStamp ts = ReadStored<TSQLTimeStamp>(ci.Source);
      const bool zeroDate = ts.Year == 0 && ts.Month == 0 && ts.Day == 0;
      const bool baseDate = ts.Year == 1899 && ts.Month == 12 && ts.Day == 30;
      TConvertStatus status = zeroDate || baseDate ? csSuccess : csDataTruncated;
      if (ts.Fractions != 0) status = MaxStatus(status, csFractionTruncated);
      time.Hour = ts.Hour;
      time.Minute = ts.Minute;
      time.Second = ts.Second;
      return C::StoreIf(ci, time, status);
    }
    default: break;
  }
  if (C::IsTextKind(source)) {
    TTimeStamp ts;
    TConvertStatus status = TextToTimeStamp(ci, source, ts, false);
    if (status == csSuccess && ts.Date != DateDelta) status = csDataTruncated;
    status = MaxStatus(status, MSecsToPacked(ts.Time, time));
    return C::StoreIf(ci, time, status);
  }
  if (C::IsRawKind(source)) return C::ReadRaw(ci, source, ci.Dest, PackedDateTimeSize);
  return csInvalidDataMapping;
}

// ---------------- GUID ----------------

TConvertStatus GuidTo(TConvertInfo& ci, TDataType target) {
  const TGUID guid = ReadStored<TGUID>(ci.Source);
  if (target == dtGuid) {
    // A dtGuid slot always holds the whole text.
    const std::string text = GUIDToString(guid);
    ci.SourceLen = static_cast<std::int32_t>(text.size());
    ci.DestLen = static_cast<std::int32_t>(text.size());
    return TDataConverters::CopyStrPiece(text.c_str(), 0, ci.SourceLen, static_cast<char*>(ci.Dest), 0, ci.DestLen,
                                         ci.IgnoreConvertErrors);
  }
  if (C::IsTextKind(target)) return C::WriteText(ci, target, GUIDToString(guid));
  if (C::IsRawKind(target)) return C::WriteRaw(ci, target, &guid, PackedGuidSize);
  return csInvalidDataMapping;
}

TConvertStatus ToGuid(TConvertInfo& ci, TDataType source) {
  TGUID guid;
  if (source == dtGuid) {
    const char* text = static_cast<const char*>(ci.Source);
    const std::size_t stored = strnlen(text, 38);
    const std::size_t n = ci.SourceLen < 0 ? stored : std::min<std::size_t>(stored, ci.SourceLen);
    return C::StoreIf(ci, guid, C::TextToGuid(std::string(text, n), guid, ci.IgnoreConvertErrors));
  }
  if (C::IsTextKind(source))
    return C::StoreIf(ci, guid, C::TextToGuid(C::ReadText(ci, source), guid, ci.IgnoreConvertErrors));
  if (C::IsRawKind(source)) return C::ReadRaw(ci, source, ci.Dest, PackedGuidSize);
  return csInvalidDataMapping;
}

}  // namespace ODBC_StructConverters
