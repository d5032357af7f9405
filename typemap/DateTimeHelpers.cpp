// Date and time helpers of the converters: format shortening, date, time,
// date-time and SQL time-stamp text, parsing with the format of a mapping
// rule, and moves between the time-stamp form (day number, milliseconds),
// TDateTime and SQL time stamps with validation. See DataConverters.h.
//
// Parsing with a format works on a private copy of the module's conversion
// settings; nothing here writes state another thread can see.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/QsFunctions.h"
#include "typemap/DataConverters.h"
#include "typemap/JWDataTypeMap.h"

namespace TDataConverters {

namespace {

constexpr std::int32_t MaxDayNumber = 3652059;  // 9999-12-31

// Keeps the leading digits of a three-digit, zero-padded number, so it cuts and doesn't round: 45
// ms with two digits gives "045" and then ".04". The clamp keeps the length within the digits
// printed. A count of 0 would leave a lone point, so the caller asks only for counts above 0.
std::string MillisecondDigits(std::int32_t msec, std::int32_t fractionDigits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(std::abs(msec % 1000)));
  return "." + std::string(buf, static_cast<std::size_t>(std::clamp<std::int32_t>(fractionDigits, 0, 3)));
}

// Works as MillisecondDigits does, on nine digits: 5000000 ns with three digits gives "005000000"
// and then ".005". The remainder keeps the number at nine digits at most.
std::string NanosecondDigits(std::uint32_t ns, std::int32_t fractionDigits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(ns % 1000000000u));
  return "." + std::string(buf, static_cast<std::size_t>(std::clamp<std::int32_t>(fractionDigits, 0, 9)));
}

// The leading blank sets the time off from the date text it is appended to; the value 0.0 has no
// time part, so the format renders midnight.
std::string MidnightText(const TFormatSettings& settings) {
  return " " + FormatDateTime(settings.LongTimeFormat, 0.0, settings);
}

// The conversion settings with a rule's formats and the separators they imply.
TFormatSettings SettingsForFormats(const std::string& dateFormat, const std::string& timeFormat,
                                   const std::string& separatorSource) {
  // A copy, so the formats and separators set below stay with this one parse and leave the shared
  // settings as they were.
  TFormatSettings fs = JWDataTypeMap::ConvertFormatSettings();
  fs.ShortDateFormat = dateFormat;
  fs.LongTimeFormat = timeFormat;
  // Only a '-' in the source selects '-'; a source without one, an empty one included, gets '.'.
  fs.DateSeparator = separatorSource.find('-') != std::string::npos ? '-' : '.';
  // SplitFraction looks for this character, so with a mapping format the fraction is expected
  // after a point.
  fs.DecimalSeparator = '.';
  return fs;
}

// Splits at the first blank: "yyyy-mm-dd hh:nn:ss" gives "yyyy-mm-dd" and "hh:nn:ss". Without a
// blank the whole format counts as the date format and the time format is empty. Later blanks stay
// in the time format.
void SplitDateTimeFormat(const std::string& format, std::string& dateFormat, std::string& timeFormat) {
  const std::size_t blank = format.find(' ');
  if (blank == std::string::npos) {
    dateFormat = format;
    timeFormat.clear();
  } else {
    dateFormat = format.substr(0, blank);
    timeFormat = format.substr(blank + 1);
  }
}

// A null settings pointer selects the parser overload that takes no settings; the callers pass
// null for an empty format. An Exception from the parser becomes false, so callers handle one kind
// of failure only.
bool TryParse(const std::string& text, const TFormatSettings* settings, TDateTime& value) {
  try {
    const std::string t = TrimStr(text);
    return settings ? TryStrToDateTime(t, value, *settings) : TryStrToDateTime(t, value);
  } catch (const Exception&) {
    return false;
  }
}

// The SQL time stamp of a time stamp (fractions in nanoseconds).
TSQLTimeStamp SQLTimeStampOf(const TTimeStamp& ts) {
  TSQLTimeStamp r = NullSQLTimeStamp;
  int y, m, d;
  // A day that has no calendar date, or a time outside 0 to MSecsPerDay - 1, yields the stamp of
  // TDateTime 0. There is no status here, so callers that must report the error have to check
  // first.
  if (!DayNumberToDate(ts.Date, y, m, d) || ts.Time < 0 || ts.Time >= MSecsPerDay)
    return JWTimeStamp::DateTimeToSQLTimeStamp(0);
  r.Year = static_cast<std::uint16_t>(y);
  r.Month = static_cast<std::uint16_t>(m);
  r.Day = static_cast<std::uint16_t>(d);
  // Each field is the quotient by its unit, reduced by the next larger one. 45296789 ms gives hour
  // 12, minute 754 % 60 = 34, second 45296 % 60 = 56 and 789 ms, stored as 789000000 ns.
  r.Hour = static_cast<std::uint16_t>(ts.Time / 3600000);
  r.Minute = static_cast<std::uint16_t>(ts.Time / 60000 % 60);
  r.Second = static_cast<std::uint16_t>(ts.Time / 1000 % 60);
  r.Fractions = static_cast<std::uint32_t>(ts.Time % 1000) * NSecsPerMSec;
  return r;
}

// Gives a failed conversion a defined result, midnight of day DateDelta, and hands the status back
// so that callers can set both in one return statement.
TConvertStatus InvalidTimeStamp(TTimeStamp& ts, TConvertStatus status) {
  ts.Date = DateDelta;
  ts.Time = 0;
  return status;
}

}  // namespace

// Shortens a format that is longer than destLen. An AM/PM marker at the end is removed whole;
// otherwise trailing 'z' are dropped one at a time. When neither applies, the result can still be
// longer than destLen.
void FitDateTimeFormat(std::string& result, const std::string& format, std::int32_t destLen) {
  const std::int32_t l = static_cast<std::int32_t>(format.size());
  if (destLen >= l) {
    result = format;
    return;
  }
  auto endsWith = [&](const char* tail) {
    const std::size_t n = std::strlen(tail);
    return format.size() >= n && format.compare(format.size() - n, n, tail) == 0;
  };
  std::string r = format;
  // Each length test asks for one character more than the marker has, so a format that is nothing
  // but a marker isn't emptied here.
  if (l >= 6 && endsWith("AM/PM")) {
    r.resize(r.size() - 5);
  } else if (l >= 5 && endsWith("AMPM")) {
    r.resize(r.size() - 4);
  } else if (l >= 4 && endsWith("A/P")) {
    r.resize(r.size() - 3);
  } else {
    while (static_cast<std::int32_t>(r.size()) > destLen && !r.empty() && r.back() == 'z') r.pop_back();
    // A point left without digits goes too: "hh:nn:ss.zzz" for 10 characters becomes "hh:nn:ss.z",
    // but for 9 it becomes "hh:nn:ss".
    if (!r.empty() && r.back() == '.') r.pop_back();
  }
  result = TrimStr(r);
}

// Accepts day numbers 1 to MaxDayNumber. Outside that range the text is cleared, so no older
// content stays beside the error status.
TConvertStatus DateToText(std::int32_t date, std::string& text, const std::string& format,
                          const TFormatSettings& settings) {
  if (date < 1 || date > MaxDayNumber) {
    text.clear();
    return csInvalidDateTimeValue;
  }
  // The time stamp lists its time first and its day second, so this is midnight of the given day.
  const TDateTime dt = TimeStampToDateTime(TTimeStamp{0, date});
  text = format.empty() ? DateToStr(dt, settings) : FormatDateTime(format, dt, settings);
  return csSuccess;
}

// The time counts units of 1/10,000 s since midnight and must lie below one full day. The clock
// part comes from the format, and the fraction is appended separately from the units within the
// second.
TConvertStatus TimeToText(std::int32_t time, std::int32_t fractionDigits, std::string& text,
                          const std::string& format, const TFormatSettings& settings) {
  if (time < 0 || time >= TimeUnitsPerDay) {
    text.clear();
    return csInvalidDateTimeValue;
  }
  // Formatted from the whole milliseconds, so the seconds never round up.
  const TDateTime dt = static_cast<double>(time / TimeUnitsPerMSec) / MSecsPerDay;
  text = format.empty() ? FormatDateTime(settings.LongTimeFormat, dt, settings) : FormatDateTime(format, dt, settings);
  if (fractionDigits > 0) text += TimeFractionText(time % TimeUnitsPerSecond, true, fractionDigits);
  return csSuccess;
}

// Takes the value as milliseconds in time-stamp form, not as a TDateTime. It is checked and split
// first, and the text is then built from the whole milliseconds.
TConvertStatus DateTimeToText(double value, std::int32_t fractionDigits, std::string& text,
                              const std::string& format, const TFormatSettings& settings) {
  TTimeStamp ts;
  const TConvertStatus status = DateTimeToTimeStampChecked(value, ts);
  // The checked conversion sets no limit at MaxDayNumber, so the upper bound is tested here; its
  // own error status takes precedence.
  if (status != csSuccess || ts.Date > MaxDayNumber) {
    text.clear();
    return status != csSuccess ? status : csInvalidDateTimeValue;
  }
  const TDateTime dt = TimeStampToDateTime(ts);
  text = format.empty() ? DateTimeToStr(dt, settings) : FormatDateTime(format, dt, settings);
  if (ts.Time == 0) text += MidnightText(settings);
  if (fractionDigits > 0) text += MillisecondDigits(ts.Time, fractionDigits);
  return csSuccess;
}

// An Exception from the formatter becomes csInvalidSQLTimeStampValue with an empty text. The
// fraction comes straight from the nanoseconds, so up to nine digits can be shown.
TConvertStatus SQLTimeStampToText(const TSQLTimeStamp& value, std::int32_t fractionDigits, std::string& text,
                                  const std::string& format, const TFormatSettings& settings) {
  try {
    text = JWTimeStamp::SQLTimeStampToStr(format, value, settings);
  } catch (const Exception&) {
    text.clear();
    return csInvalidSQLTimeStampValue;
  }
  if (value.Hour == 0 && value.Minute == 0 && value.Second == 0 && value.Fractions == 0)
    text += MidnightText(settings);
  if (fractionDigits > 0) text += NanosecondDigits(value.Fractions, fractionDigits);
  return csSuccess;
}

TConvertStatus SQLTimeStampOffsetToText(const TSQLTimeStampOffset& value, std::int32_t fractionDigits,
                                        std::string& text, const std::string& format,
                                        const TFormatSettings& settings) {
  TSQLTimeStamp ts;
  // Copies the leading bytes of the offset stamp, which relies on it beginning with the same
  // fields in the same layout as TSQLTimeStamp. The other copies between the two types need this
  // too.
  std::memcpy(&ts, &value, sizeof ts);
  const TConvertStatus status = SQLTimeStampToText(ts, fractionDigits, text, format, settings);
  if (status != csSuccess) return status;
  char zone[16];
  // The zone follows the fraction, after a blank: hour 2 and minute 0 give " +02:00". Absolute
  // values keep a second sign out of the numbers.
  std::snprintf(zone, sizeof zone, " %c%02d:%02d", value.TimeZoneHour < 0 ? '-' : '+',
                std::abs(static_cast<int>(value.TimeZoneHour)), std::abs(static_cast<int>(value.TimeZoneMinute)));
  text += zone;
  return csSuccess;
}

// The rule supplies only the date format and, through it, the date separator; the time format
// stays that of the conversion settings.
bool TryStrToDateTimeDateFmt(const std::string& text, const std::string& dateFormat, TDateTime& value) {
  if (dateFormat.empty()) return TryParse(text, nullptr, value);
  const TFormatSettings fs = SettingsForFormats(dateFormat, JWDataTypeMap::ConvertFormatSettings().LongTimeFormat,
                                               dateFormat);
  return TryParse(text, &fs, value);
}

// The counterpart for a time format: the short date format stays that of the conversion settings,
// while the date separator is derived from the time format.
bool TryStrToDateTimeTimeFmt(const std::string& text, const std::string& timeFormat, TDateTime& value) {
  if (timeFormat.empty()) return TryParse(text, nullptr, value);
  const TFormatSettings fs = SettingsForFormats(JWDataTypeMap::ConvertFormatSettings().ShortDateFormat, timeFormat,
                                               timeFormat);
  return TryParse(text, &fs, value);
}

bool TryStrToDateTimeFmt(const std::string& text, const std::string& format, TDateTime& value) {
  if (format.empty()) return TryParse(text, nullptr, value);
  std::string dateFormat, timeFormat;
  SplitDateTimeFormat(format, dateFormat, timeFormat);
  const TFormatSettings fs = SettingsForFormats(dateFormat, timeFormat, format);
  return TryParse(text, &fs, value);
}

// The fraction of a second a date-time text writes after its seconds (the
// digits after the last ':' group), in 1/10,000 s; false when it has none.
bool TextFractionUnits(const std::string& text, std::int32_t& units) {
  // Starting at the last ':' keeps points in the date from being taken for the fraction: in
  // "05.01.2024 10:15:30.5" only the last point follows it.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::size_t p = colon + 1;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
  // At least one character must follow the separator, and both point and comma are accepted,
  // whatever the settings say.
  if (p + 1 >= text.size() || (text[p] != '.' && text[p] != ',')) return false;
  ++p;
  units = 0;
  int digits = 0;
  // The loop runs over all the fraction's digits but uses only the first four, so finer digits are
  // cut, not rounded: "123456" gives 1234.
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
    if (digits < 4) {
      units = units * 10 + (text[p] - '0');
      ++digits;
    }
  if (digits == 0) return false;
  // Scales a short fraction to four places: ".5" reads 5 and becomes 5000 units.
  for (; digits < 4; ++digits) units *= 10;
  return true;
}

// Looks for a ':' in the first word only: "10:15 AM" is a time alone, "2024-01-05 10:15" is not.
// Without a blank the whole text is the first word.
bool IsTimeOnlyText(const std::string& text) {
  const std::string t = TrimStr(text);
  const std::size_t blank = t.find(' ');
  return t.substr(0, blank).find(':') != std::string::npos;
}

std::string TabsAsBlanks(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

// Judges by separators alone and does not check digits or ranges, so a shape is no promise that
// the text parses. The text is cut into its first word and the remainder after the blanks:
// "2024-01-05  10:15" is a Stamp.
TDateTimeShape DateTimeShapeOf(const std::string& text) {
  const std::string t = TrimStr(TabsAsBlanks(text));
  const std::size_t blank = t.find(' ');
  const std::string first = t.substr(0, blank);
  const std::size_t rest = blank == std::string::npos ? std::string::npos : t.find_first_not_of(' ', blank);
  const std::string second = rest == std::string::npos ? std::string() : t.substr(rest);
  auto isDate = [](const std::string& word) {
    if (word.find(':') != std::string::npos) return false;
    std::size_t separators = 0;
    for (const char c : word)
      if (c == '-' || c == '/' || c == '.') ++separators;
    // Two separators are needed so that a decimal number such as "12.5" doesn't pass for a date.
    return separators >= 2;
  };
  auto isTime = [](const std::string& word) {
    // The remainder may itself hold blanks, so "2024-01-05 10:15 AM" has no time here and its
    // shape is None.
    return word.find(':') != std::string::npos && word.find(' ') == std::string::npos;
  };
  if (second.empty()) return isDate(first) ? TDateTimeShape::Date : isTime(first) ? TDateTimeShape::Time
                                                                                  : TDateTimeShape::None;
  return isDate(first) && isTime(second) ? TDateTimeShape::Stamp : TDateTimeShape::None;
}

// On failure date is set to DateDelta if ignore is true and otherwise stays as it was. A text with
// a time part still delivers its date, reported as csDataTruncated.
TConvertStatus StrToDateValue(const std::string& text, const std::string& format, std::int32_t& date, bool ignore) {
  TDateTime v;
  // A time alone reads as a time on the day of TDateTime 0, its time part
  // dropped (csDataTruncated).
  if (!TryStrToDateTimeDateFmt(text, format, v)) {
    if (ignore) date = DateDelta;
    return csInvalidDateTimeValue;
  }
  const TTimeStamp ts = DateTimeToTimeStamp(v);
  date = ts.Date;
  return ts.Time != 0 ? csDataTruncated : csSuccess;
}

// Tries the text as a time first and falls back to a full date-time. On failure time becomes 0 if
// ignore is true and otherwise keeps its value.
TConvertStatus StrToTimeValue(const std::string& text, const std::string& format, std::int32_t& time, bool ignore) {
  TDateTime v;
  TConvertStatus status = csSuccess;
  if (!TryStrToDateTimeTimeFmt(text, format, v)) {
    // A time stamp's text gives its time; the dropped date is reported.
    if (IsTimeOnlyText(text) || text.find(':') == std::string::npos || !TryStrToDateTimeFmt(text, format, v)) {
      if (ignore) time = 0;
      return csInvalidDateTimeValue;
    }
    status = csDataTruncated;
  }
  // The whole milliseconds the parser reads, then the fraction as written
  // to the database's 1/10,000 s.
  time = DateTimeToTimeStamp(v).Time * TimeUnitsPerMSec;
  std::int32_t units = 0;
  // Keeps the parsed whole seconds and replaces the fraction by the written one. For
  // "10:15:30.1234" the parsed milliseconds give 369301230 units, the division leaves 369300000,
  // and 1234 is added, so the fourth digit survives.
  if (TextFractionUnits(text, units)) time = time / TimeUnitsPerSecond * TimeUnitsPerSecond + units;
  return status;
}

// Delivers the time stamp's milliseconds as a double, the form DateTimeToText takes. On failure
// the value is set to 0 only if ignore is true.
TConvertStatus StrToDateTimeValue(const std::string& text, const std::string& format, double& value, bool ignore) {
  TDateTime v;
  if (!TryStrToDateTimeFmt(text, format, v)) {
    if (ignore) value = 0;
    return csInvalidDateTimeValue;
  }
  value = TimeStampToMSecs(DateTimeToTimeStamp(v));
  return csSuccess;
}

// Cuts the fraction of the seconds off a date-time text and returns it in nanoseconds: "2024-01-05
// 10:15:30.25" gives "2024-01-05 10:15:30" and 250000000. Without a fraction, rest is the whole
// text and fraction is 0.
void SplitFraction(const std::string& text, const TFormatSettings& settings, std::string& rest,
                   std::uint32_t& fraction) {
  rest = text;
  fraction = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    // Scanning from the end, a blank or time separator met before any decimal separator means that
    // the last group has no fraction.
    if (c == ' ' || c == settings.TimeSeparator) return;
    if (c != settings.DecimalSeparator) continue;
    // With no blank before it, the point may belong to a date such as "05.01.2024", so the text is
    // left whole.
    if (text.rfind(' ', i) == std::string::npos) return;
    std::string digits;
    for (std::size_t k = i + 1; k < text.size() && digits.size() < 9; ++k)
      if (text[k] >= '0' && text[k] <= '9') digits += text[k];
    // Padding to nine places turns the digits into nanoseconds. It also means stoul gets exactly
    // nine digits, and their largest value, 999999999, fits in 32 bits.
    digits.append(9 - digits.size(), '0');
    rest = text.substr(0, i);
    fraction = static_cast<std::uint32_t>(std::stoul(digits));
    return;
  }
}

// With a format, the fraction is taken off before the parser sees the text and stored afterwards,
// so it keeps all nine digits. Without one, the parser gets the whole trimmed text. The value may
// be changed even when the result is false.
bool TryStrToSQLTimeStampText(const std::string& text, const std::string& format, TSQLTimeStamp& value) {
  try {
    if (format.empty()) return JWTimeStamp::TryStrToSQLTimeStamp(TrimStr(text), value, 3);
    std::string dateFormat, timeFormat;
    SplitDateTimeFormat(format, dateFormat, timeFormat);
    const TFormatSettings fs = SettingsForFormats(dateFormat, timeFormat, format);
    std::string rest;
    std::uint32_t fraction;
    SplitFraction(text, fs, rest, fraction);
    const bool ok = JWTimeStamp::TryStrToSQLTimeStampFmt(rest, value, fs, 3);
    value.Fractions = fraction;
    return ok;
  } catch (const Exception&) {
    return false;
  }
}

TConvertStatus StrToSQLTimeStampValue(const std::string& text, const std::string& format, TSQLTimeStamp& value,
                                      bool ignore) {
  // Parses into a local stamp because a failed parse may leave partial fields; value is replaced
  // only on success or if ignore is true.
  TSQLTimeStamp ts;
  if (TryStrToSQLTimeStampText(text, format, ts)) {
    value = ts;
    return csSuccess;
  }
  if (ignore) value = JWTimeStamp::DateTimeToSQLTimeStamp(0);
  return csInvalidDateTimeValue;
}

TConvertStatus StrToSQLTimeStampOffsetValue(const std::string& text, const std::string& format,
                                            TSQLTimeStampOffset& value, bool ignore) {
  // The text is read without a zone and the offset is set to +00:00. When parsing fails and ignore
  // is false, value stays untouched.
  TSQLTimeStamp ts = NullSQLTimeStamp;
  const TConvertStatus status = StrToSQLTimeStampValue(text, format, ts, ignore);
  if (status == csSuccess || ignore) {
    std::memcpy(&value, &ts, sizeof ts);
    value.TimeZoneHour = 0;
    value.TimeZoneMinute = 0;
  }
  return status;
}

// Splits milliseconds into day and time and always fills timeStamp, also on failure. There is no
// check against 9999-12-31, so callers that need that limit test the day themselves.
TConvertStatus DateTimeToTimeStampChecked(double msecs, TTimeStamp& timeStamp) {
  TConvertStatus status = csSuccess;
  // Written as a negated "less than" because each comparison with NaN is false. The bound also
  // keeps the rounding within 64 bits and the day, at most 11574074, within 32.
  if (!(std::fabs(msecs) < 1e15)) {  // NaN, infinities and values far beyond 9999-12-31
    timeStamp.Date = DateDelta;
    timeStamp.Time = 0;
    return csInvalidDateTimeValue;
  }
  const std::int64_t ms = std::llround(msecs);
  std::int64_t day = ms / MSecsPerDay;
  std::int64_t time = ms % MSecsPerDay;
  // Integer division truncates toward zero, so a negative input gives parts that are negative or
  // zero. For -1 the day is 0 and the time -1, which is why both parts are tested.
  if (day < 0) {
    day = DateDelta;
    status = csInvalidDateTimeValue;
  }
  if (time < 0) {
    time = 0;
    status = csInvalidDateTimeValue;
  }
  timeStamp.Date = static_cast<std::int32_t>(day);
  timeStamp.Time = static_cast<std::int32_t>(time);
  return status;
}

void TimeStampToSQLTimeStamp(const TTimeStamp& timeStamp, TSQLTimeStamp& value) { value = SQLTimeStampOf(timeStamp); }

// Labels the stamp with the local UTC offset; the clock fields are not shifted.
void TimeStampToSQLTimeStampOffset(const TTimeStamp& timeStamp, TSQLTimeStampOffset& value) {
  SQLTimeStampToLocalOffset(SQLTimeStampOf(timeStamp), value);
}

void SQLTimeStampToLocalOffset(const TSQLTimeStamp& value, TSQLTimeStampOffset& result) {
  std::memcpy(&result, &value, sizeof value);
  const int offset = QsFunctions::GetUtcOffsetMinutes();
  // The hour carries the sign and the minute is kept at 0 to 59, as ValidateSQLTimeStampOffset
  // demands: -210 minutes become -3 and 30.
  result.TimeZoneHour = static_cast<std::int16_t>(offset / 60);
  result.TimeZoneMinute = static_cast<std::int16_t>(std::abs(offset) % 60);
}

void SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& value, TSQLTimeStamp& result) {
  TSQLTimeStampOffset whole = value;
  // The fraction is taken out for the calculation and restored at the end. A shift of whole
  // minutes can't change it, and the millisecond form couldn't hold all its digits.
  whole.Fractions = 0;
  // In minutes: with a local offset of 60 and a stamp offset of 120, the clock moves by -60.
  const int shift = QsFunctions::GetUtcOffsetMinutes() - JWTimeStamp::SQLTimeStampOffsetMinutes(value);
  TTimeStamp ts = DateTimeToTimeStamp(JWTimeStamp::SQLTimeStampOffsetToDateTime(whole));
  const double ms = TimeStampToMSecs(ts) + static_cast<double>(shift) * 60000.0;
  // The day is worked out again after the shift, so crossing midnight changes the date: 23:30
  // moved by 60 minutes is 88200000 ms into the day, which gives the next day and 1800000 ms, or
  // 00:30.
  ts.Date = static_cast<std::int32_t>(std::floor(ms / MSecsPerDay));
  ts.Time = static_cast<std::int32_t>(ms - static_cast<double>(ts.Date) * MSecsPerDay);
  result = SQLTimeStampOf(ts);
  result.Fractions = value.Fractions;
}

TConvertStatus SQLTimeStampToTimeStamp(const TSQLTimeStamp& value, TTimeStamp& timeStamp) {
  // Validation overwrites a bad stamp, so it works on a copy and the caller's value stays
  // unchanged.
  TSQLTimeStamp v = value;
  const TConvertStatus status = ValidateSQLTimeStamp(v);
  if (status != csSuccess) return InvalidTimeStamp(timeStamp, status);
  try {
    TSQLTimeStamp whole = v;
    whole.Fractions = 0;
    timeStamp = DateTimeToTimeStamp(JWTimeStamp::SQLTimeStampToDateTime(whole));
    // The fraction is added as whole milliseconds, cut and not rounded: 789999999 ns adds 789. The
    // remainder by 1000 keeps the addition below one second, so it can't carry.
    timeStamp.Time += static_cast<std::int32_t>(v.Fractions / NSecsPerMSec % 1000);
  } catch (const Exception&) {
    return InvalidTimeStamp(timeStamp, csInvalidSQLTimeStampValue);
  }
  return csSuccess;
}

// The result is in local time: the stamp is moved from its own offset to the local one before the
// conversion, which then validates it once more.
TConvertStatus SQLTimeStampOffsetToTimeStamp(const TSQLTimeStampOffset& value, TTimeStamp& timeStamp) {
  TSQLTimeStampOffset v = value;
  const TConvertStatus status = ValidateSQLTimeStampOffset(v);
  if (status != csSuccess) return InvalidTimeStamp(timeStamp, status);
  TSQLTimeStamp local;
  SQLTimeStampOffsetToLocal(v, local);
  return SQLTimeStampToTimeStamp(local, timeStamp);
}

TConvertStatus SQLTimeStampToDateValue(const TSQLTimeStamp& value, std::int32_t& date) {
  TTimeStamp ts;
  const TConvertStatus status = SQLTimeStampToTimeStamp(value, ts);
  // Assigned before the status is examined, so on failure the caller gets DateDelta.
  date = ts.Date;
  if (status != csSuccess) return status;
  return ts.Time != 0 ? csDataTruncated : csSuccess;
}

TConvertStatus SQLTimeStampToTimeValue(const TSQLTimeStamp& value, std::int32_t& time) {
  TTimeStamp ts;
  const TConvertStatus status = SQLTimeStampToTimeStamp(value, ts);
  time = ts.Time * TimeUnitsPerMSec;
  // Adds the 1/10,000 s digit that milliseconds can't hold: for 123456789 ns the time stamp gives
  // 1230 units and the remaining 456789 ns add 4. A failed conversion must stay at 0.
  if (status == csSuccess) time += static_cast<std::int32_t>(value.Fractions % NSecsPerMSec / NSecsPerTimeUnit);
  if (status != csSuccess) return status;
  // Day 0 and DateDelta both count as having no date, so dropping them isn't reported as
  // truncation.
  return (ts.Date != 0 && ts.Date != DateDelta) ? csDataTruncated : csSuccess;
}

// Accepts an all-zero date as a time without a date. Any other date needs a real month and day, so
// 2023-02-29 fails. An invalid stamp is overwritten with that of TDateTime 0, so callers that need
// the original must pass a copy.
TConvertStatus ValidateSQLTimeStamp(TSQLTimeStamp& value) {
  const bool dateZero = value.Year == 0 && value.Month == 0 && value.Day == 0;
  const bool timeZero = value.Hour == 0 && value.Minute == 0 && value.Second == 0;
  bool valid = true;
  // The month is tested before DaysInAMonth is called, so that function only gets months 1 to 12.
  if (!dateZero)
    valid = value.Year != 0 && value.Month >= 1 && value.Month <= 12 && value.Day >= 1 &&
            value.Day <= DaysInAMonth(value.Year, value.Month);
  if (valid && !timeZero) valid = value.Hour <= 23 && value.Minute <= 59 && value.Second <= 59;
  if (valid) return csSuccess;
  value = JWTimeStamp::DateTimeToSQLTimeStamp(0);
  return csInvalidSQLTimeStampValue;
}

TConvertStatus ValidateSQLTimeStampOffset(TSQLTimeStampOffset& value) {
  TSQLTimeStamp ts;
  std::memcpy(&ts, &value, sizeof ts);
  const TConvertStatus status = ValidateSQLTimeStamp(ts);
  // Copied back on both outcomes, because a failed check has replaced the date and time fields.
  std::memcpy(&value, &ts, sizeof ts);
  if (status != csSuccess) return status;
  // The sign belongs to the hour, so a negative minute is an error. Only the minute is reset then;
  // the date and time stay as they were.
  if (value.TimeZoneMinute < 0 || value.TimeZoneMinute > 59) {
    value.TimeZoneMinute = 0;
    return csInvalidSQLTimeStampValue;
  }
  return csSuccess;
}

// Validates in place after copying, so result holds either the valid stamp or the replacement for
// an invalid one, and value is not modified.
TConvertStatus CopyValidSQLTimeStamp(const TSQLTimeStamp& value, TSQLTimeStamp& result) {
  result = value;
  return ValidateSQLTimeStamp(result);
}

TConvertStatus CopyValidSQLTimeStampOffset(const TSQLTimeStampOffset& value, TSQLTimeStampOffset& result) {
  result = value;
  return ValidateSQLTimeStampOffset(result);
}

}  // namespace TDataConverters
