// SQL time stamps: validity, comparison, TDateTime and UTC conversion,
// parsing, formatting and the two Variant kinds (see JWTimeStamp.h).
#include "memdata/JWTimeStamp.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/QsDates.h"
#include "base/QsFunctions.h"
#include "rtl/Exceptions.h"

namespace {

// Ties Fractions to seconds: a stamp's Fractions count nanoseconds, so one full second is this
// many.
constexpr std::uint32_t NSecsPerSec = 1000000000u;

// Written at start-up and shut-down only.
TVarType SQLTimeStampVarType = 0;
// Zero means "not registered". Initialize fills both codes, Finalize clears them, and the VarIs
// functions treat zero as no match.
TVarType SQLTimeStampOffsetVarType = 0;

// An all-zero date marks a stamp that carries only a time. The validity checks accept it, and
// SQLTimeStampToDateTime places it on day zero.
template <class T>
bool DateIsZero(const T& ts) { return ts.Year == 0 && ts.Month == 0 && ts.Day == 0; }
template <class T>
bool TimeIsZero(const T& ts) { return ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0; }
template <class T>
bool DateIsValid(const T& ts) {
  // The order matters: the month is known to be 1 to 12 before DaysInAMonth is asked about it. For
  // 2023-02-29 the last test compares 29 with 28 and fails.
  return ts.Year != 0 && ts.Month >= 1 && ts.Month <= 12 && ts.Day >= 1 &&
         ts.Day <= DaysInAMonth(ts.Year, ts.Month);
}
// Second 60 is refused, so a leap second cannot be stored.
template <class T>
bool TimeIsValid(const T& ts) { return ts.Hour <= 23 && ts.Minute <= 59 && ts.Second <= 59; }

// Accepts offsets from -14:00 to +14:00. The sign lives in the hour alone, so a negative minute is
// invalid.
bool ZoneIsValid(const TSQLTimeStampOffset& ts) {
  int hour = std::abs(static_cast<int>(ts.TimeZoneHour));
  // At 14 hours only minute 0 is left: 14:00 passes, 14:30 does not.
  return hour <= 14 && ts.TimeZoneMinute >= 0 && ts.TimeZoneMinute <= 59 && (hour < 14 || ts.TimeZoneMinute == 0);
}

template <class T>
int CompareFields(const T& a, const T& b) {
  // The fields are listed from the most to the least significant, so the first difference decides
  // the order. Widening to 32 bits lets the 16-bit parts share an array with Fractions.
  const std::uint32_t av[] = {a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second, a.Fractions};
  const std::uint32_t bv[] = {b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second, b.Fractions};
  for (int i = 0; i < 7; ++i)
    if (av[i] != bv[i]) return av[i] < bv[i] ? -1 : 1;
  return 0;
}

// Drops the zone without shifting the clock: 10:00 +02:00 becomes plain 10:00. Use
// SQLTimeStampOffsetToUTC where the moment matters.
TSQLTimeStamp LocalPart(const TSQLTimeStampOffset& ts) {
  return TSQLTimeStamp{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions};
}

// Attaches a zone to a local time; the clock fields are not converted.
TSQLTimeStampOffset WithZone(const TSQLTimeStamp& ts, int offsetMinutes) {
  TSQLTimeStampOffset r{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions, 0, 0};
  r.TimeZoneHour = static_cast<std::int16_t>(offsetMinutes / 60);
  // Division and remainder both round toward zero, so -330 gives hour -5 and remainder -30. The
  // minute is stored as 30, because ZoneIsValid refuses negative minutes.
  r.TimeZoneMinute = static_cast<std::int16_t>(std::abs(offsetMinutes % 60));
  return r;
}

// The date shifted by whole days; unchanged when it is no real date.
template <class T>
void ShiftDays(T& ts, int days) {
  TDateTime date;
  if (days == 0 || !TryEncodeDate(ts.Year, ts.Month, ts.Day, date)) return;
  int y, m, d;
  // The encoded date has no time part, so plain addition also works for dates before day zero,
  // where a time fraction would count the other way.
  date += days;
  // A shift that leaves the TDateTime range keeps the old date, so DecodeDate never sees a value
  // outside it.
  if (date < MinDateTime || date > MaxDateTime) return;
  DecodeDate(date, y, m, d);
  ts.Year = static_cast<std::uint16_t>(y);
  ts.Month = static_cast<std::uint16_t>(m);
  ts.Day = static_cast<std::uint16_t>(d);
}

// The text with the fraction digits after its seconds removed (some
// date-time parsers take at most milliseconds); false when there are none.
bool StripSecondsFraction(const std::string& text, const TFormatSettings& settings, std::string& rest) {
  // The last time separator is taken because the seconds follow it. In "10:20:30.123456 PM" the
  // scan stops at the mark, skips the six digits and leaves "10:20:30 PM".
  std::size_t sep = text.rfind(settings.TimeSeparator);
  if (sep == std::string::npos) return false;
  std::size_t p = sep + 1;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
  // There must be at least one digit after the separator and at least one character after the
  // mark.
  if (p == sep + 1 || p + 1 >= text.size()) return false;
  // A point is accepted even when the settings use another decimal mark, such as a comma.
  if (text[p] != '.' && text[p] != settings.DecimalSeparator) return false;
  std::size_t q = p + 1;
  while (q < text.size() && text[q] >= '0' && text[q] <= '9') ++q;
  if (q == p + 1) return false;
  rest = text.substr(0, p) + text.substr(q);
  return true;
}

// The full text is tried first so that milliseconds the parser understands are kept. The second
// try loses the fraction, which callers get back from the original text through TextFractions.
bool ParseDateTime(const std::string& text, const TFormatSettings& settings, TDateTime& value) {
  if (TryStrToDateTime(text, value, settings)) return true;
  std::string rest;
  return StripSecondsFraction(text, settings, rest) && TryStrToDateTime(rest, value, settings);
}

// The result fits 32 bits up to n = 9; TextFractions passes 0 to 8.
std::uint32_t Pow10(int n) {
  std::uint32_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// Keeps a requested precision between 1 and 9 digits, the range nanoseconds can express.
int ClampDigits(int digits) { return digits < 1 ? 1 : digits > 9 ? 9 : digits; }

// Fractions (nanoseconds) read from the text at the given precision; the
// DateTime's milliseconds when the text has no fraction digits.
std::uint32_t TextFractions(const std::string& text, const TFormatSettings& settings, int digits,
                            std::uint32_t fromDateTime) {
  std::uint32_t ns = JWTimeStamp::ParseFractions(text, settings, 9);
  // Zero stands both for "no fraction found" and for a fraction of zeros; the milliseconds already
  // decoded serve for both.
  if (ns == 0) return fromDateTime;
  std::uint32_t unit = Pow10(9 - ClampDigits(digits));
  // Cuts extra digits off and does not round. With 3 digits, .123456 is 123456000 ns, the unit is
  // 1000000, and 123000000 remains.
  return ns - ns % unit;
}

// ---- Formatting engine ----

void AppendNumber(std::string& out, unsigned value, int minDigits) {
  // Pads with zeros on the left but never shortens: 7 at two digits gives "07", while 123 at two
  // digits stays "123".
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < minDigits) out.append(minDigits - digits.size(), '0');
  out += digits;
}

// Only the text is folded to upper case, so word must be given in upper case. The folding covers
// ASCII letters and does not depend on the locale.
bool StartsWithNoCase(const std::string& s, std::size_t at, const char* word) {
  std::size_t n = std::strlen(word);
  if (at + n > s.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[at + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != word[i]) return false;
  }
  return true;
}

bool IsAmPmAt(const std::string& f, std::size_t i) {
  return StartsWithNoCase(f, i, "AM/PM") || StartsWithNoCase(f, i, "A/P") || StartsWithNoCase(f, i, "AMPM");
}

// Whether the first "A" outside quotes before the next "H" starts an AM/PM form.
bool AmPmFollows(const std::string& f, std::size_t i) {
  // Lets an hour token know its clock before the AM/PM token is reached: in "h:nn am/pm" the hour
  // is written on the 12-hour clock. Quoted text is skipped so that an "a" inside it does not
  // count, and an unclosed quote ends the search.
  while (i < f.size()) {
    char c = f[i];
    if (c == '"' || c == '\'') {
      std::size_t close = f.find(c, i + 1);
      if (close == std::string::npos) return false;
      i = close + 1;
      continue;
    }
    // Another hour token comes first, so a later AM/PM form belongs to that one.
    if (c == 'H' || c == 'h') return false;
    if (c == 'A' || c == 'a') return IsAmPmAt(f, i);
    ++i;
  }
  return false;
}

int DayOfWeekIndex(const TSQLTimeStamp& ts) {
  TDateTime date;
  // Without a real date the index falls back to 0, so the caller can still index the day name
  // tables.
  if (!TryEncodeDate(ts.Year, ts.Month, ts.Day, date)) return 0;
  return DayOfWeek(date) - 1;  // Sunday = 0
}

// Walks the format once. Each pass recognises one token, sets n to the number of format characters
// it covers, appends its text to out and moves on by n. Composite tokens call this function again
// with a format from the settings.
void FormatInto(std::string& out, const std::string& f, const TSQLTimeStamp& ts, const TFormatSettings& fs,
                int nesting) {
  // The settings' own formats may contain C, T or DDDDD and so refer back to themselves. Levels 0
  // to 2 write output and deeper ones write nothing, which ends such a loop.
  if (nesting > 2) return;
  // Set once an AM/PM form has been written, so that hours after it, as in "am/pm h", also use the
  // 12-hour clock.
  bool clock12 = false;
  char lastLetter = 0;
  const unsigned hour = ts.Hour;
  std::size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    char token = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (token >= 'A' && token <= 'Z') {
      // An M whose previous letter token was H means minutes: in "hh:mm" the second part prints
      // minutes. Separators and quoted text do not change lastLetter. Once read as N, the token is
      // remembered as N, so a later M is a month again.
      if (token == 'M' && lastLetter == 'H') token = 'N';
      lastLetter = token;
    }
    std::size_t n = 1;
    // Extends n over repeats of one letter in either case, so "Yyyy" is one token of length 4.
    auto runOf = [&](char upper) {
      while (i + n < f.size() && (f[i + n] == upper || f[i + n] == upper + 32)) ++n;
    };
    switch (token) {
      case 'C':
        runOf('C');
        FormatInto(out, fs.ShortDateFormat, ts, fs, nesting + 1);
        // The time is left out at exact midnight, so such a stamp prints as a date alone.
        if (ts.Hour || ts.Minute || ts.Second || ts.Fractions) {
          out += ' ';
          FormatInto(out, fs.LongTimeFormat, ts, fs, nesting + 1);
        }
        break;
      case 'D':
        runOf('D');
        // The run length picks the form: 1 or 2 the number, 3 the short day name, 4 the long one,
        // 5 the short date format, 6 or more the long date format.
        if (n <= 2) AppendNumber(out, ts.Day, static_cast<int>(n));
        else if (n == 3) out += fs.ShortDayNames[DayOfWeekIndex(ts)];
        else if (n == 4) out += fs.LongDayNames[DayOfWeekIndex(ts)];
        else if (n == 5) FormatInto(out, fs.ShortDateFormat, ts, fs, nesting + 1);
        else FormatInto(out, fs.LongDateFormat, ts, fs, nesting + 1);
        break;
      case 'M':
        runOf('M');
        // A time-only stamp has month 0. The range test keeps it out of the name tables, and
        // nothing is written for a name form.
        if (n <= 2) AppendNumber(out, ts.Month, static_cast<int>(n));
        else if (ts.Month >= 1 && ts.Month <= 12)
          out += n == 3 ? fs.ShortMonthNames[ts.Month - 1] : fs.LongMonthNames[ts.Month - 1];
        break;
      case 'Y':
        runOf('Y');
        // Up to two letters give the year in its century, so 2005 prints "05"; three or more give
        // at least four digits.
        if (n > 2) AppendNumber(out, ts.Year, 4);
        else AppendNumber(out, ts.Year % 100, 2);
        break;
      case 'H': {
        runOf('H');
        // The search starts behind this run of H, since AmPmFollows would stop at an H of the run
        // itself.
        bool use12 = clock12 || AmPmFollows(f, i + n);
        unsigned h = hour;
        if (use12) {
          // Midnight and noon both become 12, and 13 becomes 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, n < 2 ? static_cast<int>(n) : 2);
        break;
      }
      case 'N':
        // The token may have been typed as M and turned into N above, so the run is counted in the
        // letter that stands in the format. Otherwise the second "m" of "hh:mm" would be handled
        // as a token of its own.
        runOf(c == 'n' || c == 'N' ? 'N' : 'M');
        AppendNumber(out, ts.Minute, n < 2 ? static_cast<int>(n) : 2);
        break;
      case 'S':
        runOf('S');
        AppendNumber(out, ts.Second, n < 2 ? static_cast<int>(n) : 2);
        break;
      case 'Z': {
        runOf('Z');
        std::string digits;
        // Padding to nine digits comes before the cut, so leading zeros survive: 5000000 ns
        // becomes "005000000", and "zzz" prints "005".
        AppendNumber(digits, ts.Fractions % NSecsPerSec, 9);
        out += digits.substr(0, n < 9 ? n : 9);
        break;
      }
      case 'T':
        runOf('T');
        FormatInto(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, ts, fs, nesting + 1);
        break;
      case 'A':
        if (StartsWithNoCase(f, i, "AM/PM")) {
          // The marker is copied from the format itself and so keeps its case: "am/pm" prints "am"
          // or "pm", "AM/PM" prints capitals. AMPM takes its words from the settings instead.
          out += hour < 12 ? f.substr(i, 2) : f.substr(i + 3, 2);
          n = 5;
          clock12 = true;
        } else if (StartsWithNoCase(f, i, "A/P")) {
          out += hour < 12 ? f[i] : f[i + 2];
          n = 3;
          clock12 = true;
        } else if (StartsWithNoCase(f, i, "AMPM")) {
          out += hour <= 11 ? fs.TimeAMString : fs.TimePMString;
          n = 4;
          clock12 = true;
        } else if (StartsWithNoCase(f, i, "AAAA")) {
          // The four-letter form has to be tested before "AAA", which would match its first three
          // letters and leave one "A" over.
          out += fs.LongDayNames[DayOfWeekIndex(ts)];
          n = 4;
        } else if (StartsWithNoCase(f, i, "AAA")) {
          out += fs.ShortDayNames[DayOfWeekIndex(ts)];
          n = 3;
        } else {
          out += c;
        }
        break;
      case '/':
        // A zero separator means none is set; nothing is written then, not even the slash.
        if (fs.DateSeparator) out += fs.DateSeparator;
        break;
      case ':':
        if (fs.TimeSeparator) out += fs.TimeSeparator;
        break;
      case '"':
      case '\'': {
        std::size_t close = f.find(c, i + 1);
        // An unclosed quote runs to the end of the format. The final step then moves i past the
        // end, which stops the loop.
        if (close == std::string::npos) close = f.size();
        out.append(f, i + 1, close - i - 1);
        n = close - i + 1;
        break;
      }
      default:
        out += c;
        break;
    }
    i += n;
  }
}

// ---- Variant kinds ----

const TSQLTimeStampData* TimeStampData(const Variant& v) {
  return static_cast<const TSQLTimeStampData*>(v.CustomData());
}
const TSQLTimeStampOffsetData* OffsetData(const Variant& v) {
  return static_cast<const TSQLTimeStampOffsetData*>(v.CustomData());
}

TVariantRelationship Relation(int cmp) { return cmp < 0 ? vrLessThan : cmp > 0 ? vrGreaterThan : vrEqual; }

class TSQLTimeStampVariantType : public TCustomVariantType {
 public:
  std::string Name() const override { return "SQLTimeStamp"; }
  Variant CastTo(const Variant& src, TVarType type) const override {
    if (type == varDate || type == varDouble) {
      TDateTime dt = JWTimeStamp::SQLTimeStampToDateTime(TimeStampData(src)->Value);
      return type == varDate ? Variant::FromDate(dt) : Variant(dt);
    }
    return TCustomVariantType::CastTo(src, type);
  }
  std::string CastToString(const Variant& src) const override {
    return JWTimeStamp::SQLTimeStampToStr("", TimeStampData(src)->Value);
  }
  // Takes what VarToSQLTimeStamp takes; other source types, strings among them, raise
  // EVariantError.
  Variant CastFrom(const Variant& src) const override {
    return JWTimeStamp::VarSQLTimeStampCreate(JWTimeStamp::VarToSQLTimeStamp(src));
  }
  // Both sides are converted first, so a stamp can be compared with a date, a double or Null, the
  // last counting as the null stamp.
  TVariantRelationship Compare(const Variant& a, const Variant& b) const override {
    return Relation(JWTimeStamp::CompareSQLTimeStamps(JWTimeStamp::VarToSQLTimeStamp(a),
                                                      JWTimeStamp::VarToSQLTimeStamp(b)));
  }
};

class TSQLTimeStampOffsetVariantType : public TCustomVariantType {
 public:
  std::string Name() const override { return "SQLTimeStampOffset"; }
  Variant CastTo(const Variant& src, TVarType type) const override {
    if (type == varDate || type == varDouble) {
      // The result is the local clock time; the offset is dropped and not applied.
      TDateTime dt = JWTimeStamp::SQLTimeStampOffsetToDateTime(OffsetData(src)->Value);
      return type == varDate ? Variant::FromDate(dt) : Variant(dt);
    }
    return TCustomVariantType::CastTo(src, type);
  }
  std::string CastToString(const Variant& src) const override {
    const TSQLTimeStampOffset& v = OffsetData(src)->Value;
    std::string text = JWTimeStamp::SQLTimeStampToStr("", LocalPart(v));
    // The hour carries the sign for the whole offset, so hour -5 with minute 30 prints " -05:30".
    // The blank before the sign is the place where the offset parser splits its text.
    text += v.TimeZoneHour < 0 ? " -" : " +";
    AppendNumber(text, static_cast<unsigned>(std::abs(static_cast<int>(v.TimeZoneHour))), 2);
    text += ':';
    AppendNumber(text, static_cast<unsigned>(v.TimeZoneMinute), 2);
    return text;
  }
  Variant CastFrom(const Variant& src) const override {
    return JWTimeStamp::VarSQLTimeStampOffsetCreate(JWTimeStamp::VarToSQLTimeStampOffset(src));
  }
  TVariantRelationship Compare(const Variant& a, const Variant& b) const override {
    return Relation(JWTimeStamp::CompareSQLTimeStampOffsets(JWTimeStamp::VarToSQLTimeStampOffset(a),
                                                            JWTimeStamp::VarToSQLTimeStampOffset(b)));
  }
};

// Being noreturn, it lets the conversion functions end with this call and no return value.
[[noreturn]] void InvalidCast() { throw EVariantError("Invalid variant type cast"); }

}  // namespace

// ---- Data objects ----

TSQLTimeStampData::TSQLTimeStampData(const TSQLTimeStamp& value)
    : Value((JWTimeStamp::CheckSQLTimeStamp(value), value)) {}

// The comma operator runs the check before the copy, so an invalid value throws and no data object
// comes into being.
TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value)
    : Value((JWTimeStamp::CheckSQLTimeStampOffset(value), value)) {}

// Text is read at millisecond precision: a fraction of .123456 is kept as 123000000 ns.
TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(const std::string& text)
    : Value(JWTimeStamp::StrToSQLTimeStampOffset(text, 3)) {}

namespace JWTimeStamp {

// Compares raw bytes, so a stamp with only Fractions set does not count as zero. A new field that
// brings padding into the struct would make this comparison unreliable.
bool SQLTimeStampIsZero(const TSQLTimeStamp& ts) { return std::memcmp(&ts, &NullSQLTimeStamp, sizeof ts) == 0; }

bool SQLTimeStampOffsetIsZero(const TSQLTimeStampOffset& ts) {
  return std::memcmp(&ts, &NullSQLTimeStampOffset, sizeof ts) == 0;
}

int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b) { return CompareFields(a, b); }

// Compares moments and not clock readings: 12:00 +02:00 equals 10:00 +00:00.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  return CompareFields(SQLTimeStampOffsetToUTC(a), SQLTimeStampOffsetToUTC(b));
}

// The source is decoded to milliseconds, so Fractions comes out as a whole multiple of
// NSecsPerMSec: 250 ms gives 250000000.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
  return TSQLTimeStamp{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(d),
                       static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(s),
                       static_cast<std::uint32_t>(ms) * NSecsPerMSec};
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  if (SQLTimeStampIsZero(ts)) return 0;
  if (!TimeIsValid(ts)) throw EConvertError("Invalid argument to time encode");
  // Nanoseconds are rounded to the nearest millisecond, which can fill up the day: 23:59:59 with
  // 999600000 ns becomes 86400000 ms. That is split into one carried day and a time of zero.
  std::int64_t msecs = ((std::int64_t(ts.Hour) * 60 + ts.Minute) * 60 + ts.Second) * 1000 +
                       (std::int64_t(ts.Fractions) + NSecsPerMSec / 2) / NSecsPerMSec;
  std::int64_t carryDays = msecs / MSecsPerDay;
  msecs %= MSecsPerDay;
  // A stamp without a date counts from day zero, so the result is the bare time.
  TDateTime date = DateIsZero(ts) ? 0 : EncodeDate(ts.Year, ts.Month, ts.Day);
  date += static_cast<double>(carryDays);
  TDateTime time = static_cast<double>(msecs) / MSecsPerDay;
  // Before day zero a TDateTime counts its time part away from zero: day -1 at 06:00 is -1.25.
  // That is why the time is subtracted there.
  return date >= 0 ? date + time : date - time;
}

TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& ts) {
  return SQLTimeStampToDateTime(LocalPart(ts));
}

// The zone is the local offset in force at that local time (daylight
// saving included), not the offset of the present moment.
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value) {
  return WithZone(DateTimeToSQLTimeStamp(value), QsFunctions::GetUtcOffsetAtLocal(value) / 60);
}

int SQLTimeStampOffsetMinutes(const TSQLTimeStampOffset& ts) {
  // The stored minute has no sign and takes that of the hour: -5 and 30 give -300 - 30 = -330, the
  // value WithZone started from.
  return ts.TimeZoneHour * 60 + (ts.TimeZoneHour < 0 ? -ts.TimeZoneMinute : ts.TimeZoneMinute);
}

TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts) {
  TSQLTimeStamp r = LocalPart(ts);
  if (ts.TimeZoneHour == 0 && ts.TimeZoneMinute == 0) return r;
  // UTC is local time minus the offset. For 01:30 +02:00 this is 90 - 120 = -30; the loop below
  // makes it 1410 and days -1, so the result is 23:30 on the day before. Seconds and fractions
  // stay as they are, since offsets are whole minutes.
  int m = ts.Hour * 60 + ts.Minute - SQLTimeStampOffsetMinutes(ts);
  int days = 0;
  while (m < 0) {
    m += 1440;
    --days;
  }
  while (m >= 1440) {
    m -= 1440;
    ++days;
  }
  // A stamp without a real date keeps its date fields, and only its time wraps around midnight.
  ShiftDays(r, days);
  r.Hour = static_cast<std::uint16_t>(m / 60);
  r.Minute = static_cast<std::uint16_t>(m % 60);
  return r;
}

// Date and time are judged apart, so a bare time with an all-zero date is valid.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts) {
  return (DateIsZero(ts) || DateIsValid(ts)) && TimeIsValid(ts);
}

bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  return (DateIsZero(ts) || DateIsValid(ts)) && TimeIsValid(ts) && ZoneIsValid(ts);
}

void CheckSQLTimeStamp(const TSQLTimeStamp& ts) {
  if (!DateIsZero(ts) && !DateIsValid(ts)) throw EConvertError("Invalid date/timestamp: \"%s\"");
  if (!TimeIsZero(ts) && !TimeIsValid(ts)) throw EConvertError("Invalid SQL date/time values");
}

// Accepts the same values as IsValidSQLTimeStampOffset but throws for the rest, for callers such
// as the data object constructor that cannot return a result.
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  bool zoneZero = ts.TimeZoneHour == 0 && ts.TimeZoneMinute == 0;
  if ((!DateIsZero(ts) && !DateIsValid(ts)) ||
      (!(TimeIsZero(ts) && zoneZero) && !(TimeIsValid(ts) && ZoneIsValid(ts))))
    throw EConvertError("Invalid SQL date/time values");
}

// Finds the fraction by parsing the text for its hour, minute and second and then locating these
// in the text one after another. Zero is returned when the text does not parse, a part is not
// found or no digits follow. The result is scaled to digits places: .5 gives 500 at 3 and
// 500000000 at 9.
std::uint32_t ParseFractions(const std::string& text, const TFormatSettings& settings, int digits) {
  TDateTime value;
  if (!ParseDateTime(text, settings, value)) return 0;
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  const std::string sep(1, settings.TimeSeparator);

  std::size_t p = text.find(std::to_string(h) + sep);
  // Afternoon text on the 12-hour clock shows a smaller number: "1:05:09 PM" decodes to hour 13,
  // so "1:" is looked for after "13:" fails.
  if (p == std::string::npos && h > 12) p = text.find(std::to_string(h - 12) + sep);
  if (p == std::string::npos) return 0;
  // Searching on from the separator after the hour keeps the date and the hour out of the search
  // for the minute.
  std::string rest = text.substr(text.find(sep, p));

  std::string minute = std::to_string(n) + sep;
  p = rest.find(minute);
  if (p == std::string::npos) return 0;
  // The separator after the minute is kept, because the search for the seconds starts with it:
  // "10:20:30.125" is now ":30.125".
  rest = rest.substr(p + minute.size() - 1);

  std::string second = sep + std::to_string(s);
  p = rest.find(second);
  if (p == std::string::npos && s < 10) {
    // Seconds below 10 may be written with a leading zero, so ":09" is tried when ":9" is not
    // there.
    second = sep + "0" + std::to_string(s);
    p = rest.find(second);
  } else if (p == 0 && s == 0 && rest.compare(0, sep.size() + 2, sep + "00") == 0) {
    // For ":00.5" the search matched only ":0". Both zeros must be counted, or the digits would be
    // looked for at the decimal mark and none found.
    second = sep + "00";
  }
  if (p == std::string::npos) return 0;
  std::size_t q = p + second.size() + 1;  // past the seconds and the decimal mark

  std::string collected;
  while (q < rest.size() && rest[q] >= '0' && rest[q] <= '9') collected += rest[q++];
  if (collected.empty()) return 0;
  digits = ClampDigits(digits);
  // Pads with zeros on the right or cuts to the wanted length: "125" at 9 digits becomes
  // "125000000". Nine digits at most fit the 32-bit result.
  collected.resize(static_cast<std::size_t>(digits), '0');
  return static_cast<std::uint32_t>(std::strtoul(collected.c_str(), nullptr, 10));
}

bool TryStrToSQLTimeStampFmt(const std::string& text, TSQLTimeStamp& ts, const TFormatSettings& settings,
                             int fractionDigits) {
  // Cleared first, so after a failure the caller holds the null stamp and not an old value.
  ts = NullSQLTimeStamp;
  TDateTime value;
  if (text.empty() || !ParseDateTime(text, settings, value)) return false;
  TSQLTimeStamp r = DateTimeToSQLTimeStamp(value);
  r.Fractions = TextFractions(text, settings, fractionDigits, r.Fractions);
  if (!IsValidSQLTimeStamp(r)) return false;
  // ts receives the result only after the validity check.
  ts = r;
  return true;
}

bool TryStrToSQLTimeStamp(const std::string& text, TSQLTimeStamp& ts, int fractionDigits) {
  return TryStrToSQLTimeStampFmt(text, ts, DefaultFormatSettings(), fractionDigits);
}

TSQLTimeStamp StrToSQLTimeStamp(const std::string& text, int fractionDigits) {
  TSQLTimeStamp ts;
  if (!TryStrToSQLTimeStamp(text, ts, fractionDigits)) throw EConvertError("Could not parse SQL TimeStamp string");
  return ts;
}

// A zone follows the first blank after the time when it starts with "+" or
// "-"; other text there (such as "PM") belongs to the date-time.
bool TryStrToSQLTimeStampOffset(const std::string& text, TSQLTimeStampOffset& ts, int fractionDigits) {
  if (text.empty()) return false;
  // The pointer is kept for the whole call, so all steps below read the same settings object.
  const auto snapshot = DefaultFormatSettingsPtr();
  const TFormatSettings& settings = *snapshot;
  std::string dateTimeText = text;
  int zoneMinutes = 0;
  // The search for the zone starts at the time, so dashes in the date and the blank before the
  // time are not taken for it.
  std::size_t p = text.find(settings.TimeSeparator);
  if (p != std::string::npos) {
    std::size_t blank = text.find(' ', p);
    if (blank != std::string::npos) {
      std::size_t z = blank;
      while (z < text.size() && text[z] == ' ') ++z;
      if (z + 1 < text.size() && (text[z] == '+' || text[z] == '-')) {
        // The zone is read as a time of day without its sign. For "2024-03-01 10:20:30 -05:30" it
        // decodes to 5 and 30, zoneMinutes becomes -330, and "2024-03-01 10:20:30" is left as the
        // date-time.
        TDateTime zone = StrToTime(text.substr(z + 1), settings);
        int zh, zn, zs, zms;
        DecodeTime(zone, zh, zn, zs, zms);
        zoneMinutes = zh * 60 + zn;
        if (text[z] == '-') zoneMinutes = -zoneMinutes;
        dateTimeText = text.substr(0, blank);
      }
    }
  }
  TDateTime value;
  TSQLTimeStampOffset r = NullSQLTimeStampOffset;
  if (ParseDateTime(dateTimeText, settings, value)) {
    TSQLTimeStamp local = DateTimeToSQLTimeStamp(value);
    local.Fractions = TextFractions(text, settings, fractionDigits, local.Fractions);
    r = WithZone(local, zoneMinutes);
    // Refuses zones beyond 14:00 too, which StrToTime accepts as ordinary times of day.
    if (IsValidSQLTimeStampOffset(r)) {
      ts = r;
      return true;
    }
  }
  ts = NullSQLTimeStampOffset;
  return false;
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(const std::string& text, int fractionDigits) {
  TSQLTimeStampOffset ts;
  if (!TryStrToSQLTimeStampOffset(text, ts, fractionDigits))
    throw EConvertError("Could not parse SQL TimeStamp Offset string");
  return ts;
}

std::string SQLTimeStampToStr(const std::string& format, const TSQLTimeStamp& ts, const TFormatSettings& settings) {
  std::string out;
  // An empty format means "C": the short date, followed by the long time unless it is midnight.
  FormatInto(out, format.empty() ? std::string("C") : format, ts, settings, 0);
  return out;
}

std::string SQLTimeStampToStr(const std::string& format, const TSQLTimeStamp& ts) {
  return SQLTimeStampToStr(format, ts, DefaultFormatSettings());
}

TVarType VarSQLTimeStamp() { return SQLTimeStampVarType; }
TVarType VarSQLTimeStampOffset() { return SQLTimeStampOffsetVarType; }

Variant VarSQLTimeStampCreate() { return VarSQLTimeStampCreate(NullSQLTimeStamp); }

// The data object checks ts in its constructor, so an invalid stamp throws here before a variant
// is made.
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& ts) {
  return Variant::MakeCustom(SQLTimeStampVarType, new TSQLTimeStampData(ts));
}

Variant VarSQLTimeStampOffsetCreate() { return VarSQLTimeStampOffsetCreate(NullSQLTimeStampOffset); }

Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& ts) {
  return Variant::MakeCustom(SQLTimeStampOffsetVarType, new TSQLTimeStampOffsetData(ts));
}

// The test for a nonzero code matters: zero is also the type code of an empty variant, which would
// otherwise match before Initialize has run.
bool VarIsSQLTimeStamp(const Variant& v) { return SQLTimeStampVarType && v.VarType() == SQLTimeStampVarType; }

bool VarIsSQLTimeStampOffset(const Variant& v) {
  return SQLTimeStampOffsetVarType && v.VarType() == SQLTimeStampOffsetVarType;
}

// Empty and Null give the null stamp, and doubles are read as TDateTime. The remaining types,
// strings and offset stamps included, raise EVariantError.
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) return NullSQLTimeStamp;
  if (v.VarType() == varDouble || v.VarType() == varDate) return DateTimeToSQLTimeStamp(v.RawDouble());
  if (VarIsSQLTimeStamp(v)) return TimeStampData(v)->Value;
  InvalidCast();
}

// Unlike VarToSQLTimeStamp this also parses strings, at millisecond precision. Dates and doubles
// are taken as local time and get the local offset for that time.
TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) return NullSQLTimeStampOffset;
  if (v.VarType() == varString || v.VarType() == varUString || v.VarType() == varOleStr)
    return TSQLTimeStampOffsetData(v.AsString()).Value;
  if (v.VarType() == varDouble || v.VarType() == varDate) return DateTimeToSQLTimeStampOffset(v.RawDouble());
  if (VarIsSQLTimeStampOffset(v)) return OffsetData(v)->Value;
  InvalidCast();
}

// A kind that already has a code is skipped, so a repeated call does not register it twice.
void Initialize() {
  if (!SQLTimeStampVarType)
    SQLTimeStampVarType = TCustomVariantType::Register(std::make_unique<TSQLTimeStampVariantType>());
  if (!SQLTimeStampOffsetVarType)
    SQLTimeStampOffsetVarType = TCustomVariantType::Register(std::make_unique<TSQLTimeStampOffsetVariantType>());
}

void Finalize() {
  if (SQLTimeStampOffsetVarType) TCustomVariantType::Unregister(SQLTimeStampOffsetVarType);
  if (SQLTimeStampVarType) TCustomVariantType::Unregister(SQLTimeStampVarType);
  // With the codes back at zero the VarIs functions answer false, and a later Initialize can
  // register the kinds again.
  SQLTimeStampOffsetVarType = 0;
  SQLTimeStampVarType = 0;
}

}  // namespace JWTimeStamp
