// Converters whose source is a date (dtDate: day number, 1 = 0001-01-01), a
// time (dtTime: 1/10,000 s since midnight, the database's unit) or a
// date-time (dtDateTime: a double count of milliseconds, day number *
// 86400000 + time of day, tenths of a millisecond kept).
//
// Each source is first turned into a time stamp (day number, milliseconds
// of the day, the tenths of a millisecond beside it) and checked: a date
// outside 0001-01-01 .. 9999-12-31, a time outside 00:00:00.0000 ..
// 23:59:59.9999, and a date-time that falls before
// the calendar or after it, are csInvalidDateTimeValue with the substitute
// 1899-12-30 00:00:00 stored under IgnoreConvertErrors (text and memo
// targets receive an empty text). Targets: the other date and time kinds
// (a dropped part that is not empty is csDataTruncated), SQL time stamps
// (fractions in nanoseconds; a time alone on 1899-12-30, under ODBC's
// rules on the current local date; the
// offset kind takes the process's local offset, nothing is shifted), text in the rule's format or the settings'
// default formats (a short text target: csValueOverflow, except a
// date-time's text cut in its fraction, csStringTruncated), memos, raw
// bytes, blobs and date-time variants. No source value raises.
#include <cmath>
#include <type_traits>

#include "typemap/ConverterManager.h"
#include "typemap/DirectText.h"
#include "typemap/NumericDateConverters.h"

namespace {

using namespace NumericDateConverters;
using namespace TDataConverters;

constexpr double MSecsPerDayF = 86400000.0;

TConvertStatus Substitute(TTimeStamp& ts) {
  ts.Date = DateDelta;
  ts.Time = 0;
  return csInvalidDateTimeValue;
}

// ---------------- Sources ----------------

struct TDateSource {
  static constexpr std::int32_t Size = 4;
  static constexpr bool Stamped = false;  // a date and a time of day
  static std::int32_t Tenths(const TConvertInfo&) { return 0; }
  static TConvertStatus Stamp(const TConvertInfo& ci, TTimeStamp& ts) {
    const std::int32_t d = ReadStored<std::int32_t>(ci.Source);
    if (d < 1 || d > MaxDayNumber) return Substitute(ts);
    ts.Date = d;
    ts.Time = 0;
    return csSuccess;
  }
  // The text Text gives with the default format under the driver's
  // layouts, into out (room for 16); false when the general routine must
  // write it.
  static bool Direct(const TConvertInfo& ci, char* out, int& length, TConvertStatus& status) {
    const std::int32_t d = ReadStored<std::int32_t>(ci.Source);
    length = 0;
    status = csSuccess;
    if (d < 1 || d > MaxDayNumber) return status = csInvalidDateTimeValue, true;
    int year, month, day;
    if (!DayNumberToDate(d, year, month, day)) return false;
    length = DirectText::WriteDate(year, month, day, out);
    return true;
  }
  // The date in the rule's format, or in the settings' short date format.
  static TConvertStatus Text(const TConvertInfo& ci, const std::string& fmt, std::string& text) {
    const auto settings = SettingsOf(ci);
    return DateToText(ReadStored<std::int32_t>(ci.Source), text, fmt,
                      fmt.empty() ? *settings : *DefaultFormatSettingsPtr());
  }
};

// A time: 1/10,000 s since midnight (0 .. 863,999,999).
struct TTimeSource {
  static constexpr std::int32_t Size = 4;
  static constexpr bool Stamped = false;
  // The tenths of a millisecond beyond the whole milliseconds (0..9).
  static std::int32_t Tenths(const TConvertInfo& ci) {
    const std::int32_t t = ReadStored<std::int32_t>(ci.Source);
    return t >= 0 && t < TimeUnitsPerDay ? t % TimeUnitsPerMSec : 0;
  }
  static TConvertStatus Stamp(const TConvertInfo& ci, TTimeStamp& ts) {
    const std::int32_t t = ReadStored<std::int32_t>(ci.Source);
    if (t < 0 || t >= TimeUnitsPerDay) return Substitute(ts);
    ts.Date = DateDelta;
    ts.Time = t / TimeUnitsPerMSec;
    return csSuccess;
  }
  // As TDateSource::Direct (room for 16).
  static bool Direct(const TConvertInfo& ci, char* out, int& length, TConvertStatus& status) {
    const std::int32_t t = ReadStored<std::int32_t>(ci.Source);
    length = 0;
    status = csSuccess;
    if (t < 0 || t >= TimeUnitsPerDay) return status = csInvalidDateTimeValue, true;
    const int seconds = t / TimeUnitsPerMSec / 1000;
    length = DirectText::WriteTime(seconds / 3600, seconds / 60 % 60, seconds % 60, out);
    if (ci.SourceScale > 0) length += DirectText::WriteTimeFraction(t % TimeUnitsPerSecond, true, ci.SourceScale, out + length);
    return true;
  }
  // The time in the rule's format, or in the settings' long time format;
  // SourceScale > 0 adds a fraction that is not zero (see TimeToText).
  static TConvertStatus Text(const TConvertInfo& ci, const std::string& fmt, std::string& text) {
    const auto settings = SettingsOf(ci);
    return TimeToText(ReadStored<std::int32_t>(ci.Source), ci.SourceScale, text, fmt,
                      fmt.empty() ? *settings : *DefaultFormatSettingsPtr());
  }
};

// The split of a date-time: the milliseconds cut toward zero, the day
// number and the rest. A negative value (negative day or time) and a day
// beyond 9999-12-31 are invalid and replaced by 1899-12-30 00:00.
TConvertStatus SplitMSecs(double m, TTimeStamp& ts) {
  if (!(std::fabs(m) < (MaxDayNumber + 1.0) * MSecsPerDayF)) return Substitute(ts);
  const std::int64_t whole = static_cast<std::int64_t>(m);
  const std::int64_t date = whole / MSecsPerDay;
  const std::int64_t time = whole - date * MSecsPerDay;
  if (date < 0 || time < 0) return Substitute(ts);
  ts.Date = static_cast<std::int32_t>(date);
  ts.Time = static_cast<std::int32_t>(time);
  return csSuccess;
}

// The default text of a time stamp when the settings hold the driver's
// layouts (short date "yyyy-mm-dd", long time "hh:mm:ss", ":" between the
// time fields): written digit by digit from the day number and the
// milliseconds, the same text FormatDateTime gives for these layouts.
// False for any other settings.
bool DriverLayoutText(const TTimeStamp& ts, const TFormatSettings& settings, std::string& text) {
  if (settings.TimeSeparator != ':' || settings.ShortDateFormat != "yyyy-mm-dd" ||
      settings.LongTimeFormat != "hh:mm:ss")
    return false;
  int year, month, day;
  if (!DayNumberToDate(ts.Date, year, month, day) || ts.Time < 0) return false;
  const int seconds = ts.Time / 1000;
  const int fields[] = {month, day, seconds / 3600, seconds / 60 % 60, seconds % 60};
  char out[19] = {char('0' + year / 1000), char('0' + year / 100 % 10), char('0' + year / 10 % 10),
                  char('0' + year % 10)};
  static constexpr char Separators[] = {'-', '-', ' ', ':', ':'};
  for (int i = 0; i < 5; ++i) {
    out[4 + i * 3] = Separators[i];
    out[5 + i * 3] = char('0' + fields[i] / 10);
    out[6 + i * 3] = char('0' + fields[i] % 10);
  }
  text.assign(out, sizeof out);
  return true;
}

// The tenths of a millisecond of a date-time m beyond its whole
// milliseconds (0..9): the database's 1/10,000 s that a date-time carries.
std::int32_t DateTimeTenths(double m) {
  if (!(std::fabs(m) < (MaxDayNumber + 1.0) * MSecsPerDayF) || m < 0) return 0;
  const std::int64_t units = MSecsToTimeUnits(m) - static_cast<std::int64_t>(m) * TimeUnitsPerMSec;
  return units >= 0 && units < TimeUnitsPerMSec ? static_cast<std::int32_t>(units) : 0;
}

// The split of a date-time m, and a value of less than one day (day 0,
// before the calendar) is invalid too.
TConvertStatus DateTimeStamp(double m, TTimeStamp& ts) {
  const TConvertStatus status = SplitMSecs(m, ts);
  if (status == csSuccess && ts.Date < 1) return Substitute(ts);
  return status;
}

struct TDateTimeSource {
  static constexpr std::int32_t Size = 8;
  static constexpr bool Stamped = true;
  static std::int32_t Tenths(const TConvertInfo& ci) { return DateTimeTenths(ReadStored<double>(ci.Source)); }
  static TConvertStatus Stamp(const TConvertInfo& ci, TTimeStamp& ts) {
    return DateTimeStamp(ReadStored<double>(ci.Source), ts);
  }
  // As TDateSource::Direct (room for 32).
  static bool Direct(const TConvertInfo& ci, char* out, int& length, TConvertStatus& status) {
    TTimeStamp ts;
    length = 0;
    status = Stamp(ci, ts);
    if (status != csSuccess) return true;
    int year, month, day;
    if (!DayNumberToDate(ts.Date, year, month, day) || ts.Time < 0) return false;
    const int seconds = ts.Time / 1000;
    length = DirectText::WriteDate(year, month, day, out);
    out[length++] = ' ';
    length += DirectText::WriteTime(seconds / 3600, seconds / 60 % 60, seconds % 60, out + length);
    if (ci.SourceScale > 0)
      length += DirectText::WriteTimeFraction(ts.Time % 1000 * TimeUnitsPerMSec + Tenths(ci), false, ci.SourceScale,
                                              out + length);
    return true;
  }
  // Rule's format: as written. Default: the short date, a blank and the long
  // time (midnight included). SourceScale > 0 adds the fraction after ".":
  // three digits, and the fourth (1/10,000 s) when it is not zero, at most
  // SourceScale digits.
  static TConvertStatus Text(const TConvertInfo& ci, const std::string& fmt, std::string& text) {
    TTimeStamp ts;
    text.clear();
    const TConvertStatus status = Stamp(ci, ts);
    if (status != csSuccess) return status;
    const auto settings = SettingsOf(ci);
    const TDateTime dt = TimeStampToDateTime(ts);
    if (fmt.empty()) {
      if (!DriverLayoutText(ts, *settings, text))
        text = DateToStr(dt, *settings) + " " + FormatDateTime(settings->LongTimeFormat, dt, *settings);
    }
    else {
      text = FormatDateTime(fmt, dt, *DefaultFormatSettingsPtr());
    }
    if (ci.SourceScale > 0) text += TimeFractionText(ts.Time % 1000 * TimeUnitsPerMSec + Tenths(ci), false, ci.SourceScale);
    return csSuccess;
  }
};

// ---------------- Targets ----------------

template <class Source>
TConvertStatus ToDateTime(TConvertInfo& ci) {
  TTimeStamp ts;
  const TConvertStatus status = Source::Stamp(ci, ts);
  const double tenths = status == csSuccess ? Source::Tenths(ci) / static_cast<double>(TimeUnitsPerMSec) : 0.0;
  return StoreIf<double>(ci, static_cast<double>(ts.Date) * MSecsPerDayF + ts.Time + tenths, status);
}

// Record: TSQLTimeStamp, or TSQLTimeStampOffset with the local offset. A
// time of day is a time stamp on 1899-12-30, the day 0 of the date-time
// numbers, as in a date-time; under ODBC's rules on the current (local)
// date.
template <class Source, class Record>
TConvertStatus ToSQLTimeStamp(TConvertInfo& ci) {
  TTimeStamp ts;
  const TConvertStatus status = Source::Stamp(ci, ts);
  if constexpr (std::is_same<Source, TTimeSource>::value)
    if (status == csSuccess && ci.OdbcRules) ts.Date = DateDelta + static_cast<std::int32_t>(Date());
  Record r;
  if constexpr (std::is_same<Record, TSQLTimeStamp>::value) TimeStampToSQLTimeStamp(ts, r);
  else TimeStampToSQLTimeStampOffset(ts, r);
  if (status == csSuccess) r.Fractions += static_cast<std::uint32_t>(Source::Tenths(ci)) * NSecsPerTimeUnit;
  return StoreIf(ci, r, status);
}


template <class Source>
TConvertStatus ToVariant(TConvertInfo& ci) {
  TTimeStamp ts;
  const TConvertStatus status = Source::Stamp(ci, ts);
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  // The tenths of a millisecond moved away from 1899-12-30, as the negative
  // convention of earlier dates counts the time.
  TDateTime value = TimeStampToDateTime(ts);
  const double tenths = status == csSuccess ? Source::Tenths(ci) / static_cast<double>(TimeUnitsPerDay) : 0.0;
  value = value < 0 ? value - tenths : value + tenths;
  WriteVariantTarget(ci, Variant::FromDate(value));
  return status;
}

template <class Source, TDataType Target>
TConvertStatus ToText(TConvertInfo& ci) {
  // The default format under the driver's layouts: the text written
  // straight into a stack buffer (the same text as below).
  if (!IsMemoTarget(Target) && ci.Format.empty()) {
    const auto settings = SettingsOf(ci);
    char out[32];
    int length = 0;
    TConvertStatus status = csSuccess;
    if (DirectText::IsDriverLayout(*settings) && Source::Direct(ci, out, length, status)) {
      const TConvertStatus written = DirectText::DateTimeTextStatus(
          DirectText::WriteTextBuffer(ci, Target, out, length), Source::Stamped, ci.DestLen, ci.SourceOffset);
      return status != csSuccess ? status : written;
    }
  }
  std::string text;
  const TConvertStatus status = Source::Text(ci, FitFormat(ci, Target), text);
  if (IsMemoTarget(Target)) return StoreText(ci, Target, text, status, true);
  const TConvertStatus written = DirectText::DateTimeTextStatus(WriteTextTarget(ci, Target, text), Source::Stamped,
                                                               ci.DestLen, ci.SourceOffset);
  return status != csSuccess ? status : written;
}

template <class Source, TDataType Target>
TConvertStatus ToBytes(TConvertInfo& ci) {
  return WriteRawBytesTarget(ci, Target, ci.Source, Source::Size);
}

// A date-time's day number; a time of day that is not midnight is dropped
// with csDataTruncated.
TConvertStatus DateTimeDay(TConvertInfo& ci) {
  TTimeStamp ts;
  TConvertStatus status = SplitMSecs(ReadStored<double>(ci.Source), ts);
  if (status == csSuccess && ts.Time != 0) status = csDataTruncated;
  return StoreIf<std::int32_t>(ci, ts.Date, status);
}

// A date-time's time of day in 1/10,000 s; a day other than 1899-12-30 (or
// none) is dropped with csDataTruncated.
TConvertStatus DateTimeTimeOfDay(TConvertInfo& ci) {
  TTimeStamp ts;
  TConvertStatus status = SplitMSecs(ReadStored<double>(ci.Source), ts);
  if (status == csSuccess && ts.Date != 0 && ts.Date != DateDelta) status = csDataTruncated;
  const std::int32_t tenths = status == csSuccess || status == csDataTruncated ? TDateTimeSource::Tenths(ci) : 0;
  return StoreIf<std::int32_t>(ci, ts.Time * TimeUnitsPerMSec + tenths, status);
}

}  // namespace

// The routines of one date or time source kind S (C: its source class).
#define TYPEMAP_STAMP_ROUTINES(S, C)                                                                             \
  TConvertStatus TDataConverters::S##ToSQLTimeStamp(TConvertInfo& ci) {                                       \
    return ToSQLTimeStamp<C, TSQLTimeStamp>(ci);                                                                \
  }                                                                                                             \
  TConvertStatus TDataConverters::S##ToSQLTimeStampOffset(TConvertInfo& ci) {                                 \
    return ToSQLTimeStamp<C, TSQLTimeStampOffset>(ci);                                                          \
  }                                                                                                             \
  TConvertStatus TDataConverters::S##ToVariant(TConvertInfo& ci) { return ToVariant<C>(ci); }                   \
  TYPEMAP_TEXT_BYTES_ROUTINES(S, C)

bool TDataConverters::TryDateTimeToSQLTimeStamp(double msecs, TSQLTimeStamp& value) {
  // ToSQLTimeStamp<TDateTimeSource, TSQLTimeStamp> on its successful road.
  TTimeStamp ts;
  if (DateTimeStamp(msecs, ts) != csSuccess) return false;
  TimeStampToSQLTimeStamp(ts, value);
  value.Fractions += static_cast<std::uint32_t>(DateTimeTenths(msecs)) * NSecsPerTimeUnit;
  return true;
}

TYPEMAP_STAMP_ROUTINES(Date, TDateSource)
TYPEMAP_STAMP_ROUTINES(Time, TTimeSource)
TYPEMAP_STAMP_ROUTINES(DateTime, TDateTimeSource)
#undef TYPEMAP_STAMP_ROUTINES

TConvertStatus TDataConverters::DateToDateTime(TConvertInfo& ci) { return ToDateTime<TDateSource>(ci); }
TConvertStatus TDataConverters::TimeToDateTime(TConvertInfo& ci) { return ToDateTime<TTimeSource>(ci); }
TConvertStatus TDataConverters::DateTimeToDate(TConvertInfo& ci) { return DateTimeDay(ci); }
TConvertStatus TDataConverters::DateTimeToTime(TConvertInfo& ci) { return DateTimeTimeOfDay(ci); }

namespace DateTimeConverters {

void RegisterRoutines() {
#define TYPEMAP_REGISTER(S, T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
  TYPEMAP_DATE_TARGETS(TYPEMAP_REGISTER, Date)
  TYPEMAP_DATE_TARGETS(TYPEMAP_REGISTER, Time)
  TYPEMAP_DATETIME_TARGETS(TYPEMAP_REGISTER, DateTime)
#undef TYPEMAP_REGISTER
}

}  // namespace DateTimeConverters
