// Date and time routines: encoding, decoding, time stamps, the local clock,
// the picture formatter and the classic date/time text parser.
#include "rtl/DateTime.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// Row 0 serves common years and row 1 leap years; the month index is zero-based, so callers pass
// month - 1.
const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Day number (0001-01-01 = 1) of a valid date.
std::int32_t DayNumber(int y, int m, int d) {
  // Takes a date already checked by TryEncodeDate; the loop reads one table entry for each month
  // before m, with no bounds check of its own.
  const int* md = kMonthDays[IsLeapYear(y) ? 1 : 0];
  int dayOfYear = d;
  for (int i = 0; i < m - 1; ++i) dayOfYear += md[i];
  int p = y - 1;
  // Whole years before y, plus their leap days, plus the day of the year. For 1899-12-30, p is
  // 1898: 692770 + 474 - 18 + 4 + 364 = 693594, which is DateDelta.
  return p * 365 + p / 4 - p / 100 + p / 400 + dayOfYear;
}

[[noreturn]] void DateEncodeError() { throw EConvertError("Invalid argument to date encode"); }

// The width counts digits without the sign, and longer numbers are not cut: Pad(7, 2) gives "07",
// Pad(-5, 2) gives "-05" and Pad(123, 2) gives "123".
std::string Pad(int value, int width) {
  std::string s = std::to_string(value < 0 ? -value : value);
  while (int(s.size()) < width) s.insert(s.begin(), '0');
  return value < 0 ? "-" + s : s;
}

// Folds ASCII letters only. The end of p counts as a mismatch, so the comparison never reads past
// the terminator of a format that stops in the middle of a marker.
bool StartsWithNoCase(const char* p, const char* word) {
  for (; *word; ++p, ++word) {
    char a = *p, b = *word;
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b || a == '\0') return false;
  }
  return true;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

class TDateFormatter {
 public:
  // Fs keeps a reference, so the settings must outlive the formatter. DayOfWeek answers 1..7, and
  // one is taken off to index the day-name arrays.
  TDateFormatter(TDateTime value, const TFormatSettings& fs) : Fs(fs) {
    DecodeDateTime(value, Year, Month, Day, Hour, Minute, Second, MSec);
    DayOfWeekIndex = DayOfWeek(value) - 1;
  }

  // Writes the text for one format into Out and calls itself for tokens that stand for a format
  // from the settings. The caller's format runs at level 0 and a settings format at level 1; level
  // 2 writes nothing, so a ShortDateFormat that itself contains "ddddd" cannot recurse without
  // end.
  void Append(const std::string& format, int level) {
    if (level >= 2) return;
    const char* f = format.c_str();
    char lastToken = ' ';
    bool use12 = false;
    while (*f) {
      char starter = *f;
      char token = Upper(starter);
      if (token >= 'A' && token <= 'Z') {
        // An M whose preceding letter token was H means minutes. Separators leave lastToken alone,
        // so "hh:mm" works; the M is then remembered as N, so in "hh:mm mm" the second group is
        // the month again.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      ++f;
      int count = 1;
      // Compares with the character as written, not with token, so a run of "mm" that was turned
      // into minutes is still counted as m's.
      auto countChars = [&]() {
        while (*f && Upper(*f) == Upper(starter)) {
          ++f;
          ++count;
        }
      };
      switch (token) {
        case 'Y':
          countChars();
          // One or two letters give the last two digits (2024 becomes "24"); three or more give
          // the four-digit year.
          Out += count <= 2 ? Pad(Year % 100, 2) : Pad(Year, 4);
          break;
        case 'M':
          countChars();
          // A date outside the calendar decodes to month 0; the range test on the name branch then
          // writes nothing instead of indexing before the array.
          if (count <= 2) Out += Pad(Month, count);
          else if (Month >= 1 && Month <= 12)
            Out += count == 3 ? Fs.ShortMonthNames[std::size_t(Month - 1)]
                              : Fs.LongMonthNames[std::size_t(Month - 1)];
          break;
        case 'D':
          countChars();
          // One or two letters give the number, three the short name, four the long name, five the
          // short date format and six or more the long one.
          if (count <= 2) Out += Pad(Day, count);
          else if (count == 3) Out += Fs.ShortDayNames[std::size_t(DayOfWeekIndex)];
          else if (count == 4) Out += Fs.LongDayNames[std::size_t(DayOfWeekIndex)];
          else if (count == 5) Append(Fs.ShortDateFormat, level + 1);
          else Append(Fs.LongDateFormat, level + 1);
          break;
        case 'H': {
          countChars();
          // The hour is written before its AM/PM marker is reached, so the rest of the format is
          // searched ahead. The search ends at the first unquoted A, whether or not it starts a
          // marker, or at the next hour token, which does its own search.
          bool quoted = false;
          for (const char* p = f; *p; ++p) {
            char c = *p;
            if ((c == 'A' || c == 'a') && !quoted) {
              if (StartsWithNoCase(p, "AM/PM") || StartsWithNoCase(p, "A/P") ||
                  StartsWithNoCase(p, "AMPM"))
                use12 = true;
              break;
            }
            if (c == 'H' || c == 'h') break;
            if (c == '\'' || c == '"') quoted = !quoted;
          }
          int h = Hour;
          // On the 12-hour clock 0 becomes 12, 12 stays 12 and 13 becomes 1. use12 stays set for
          // later hour tokens in the same format.
          if (use12) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
          Out += Pad(h, count > 2 ? 2 : count);
          break;
        }
        case 'N':
          countChars();
          Out += Pad(Minute, count > 2 ? 2 : count);
          break;
        case 'S':
          countChars();
          Out += Pad(Second, count > 2 ? 2 : count);
          break;
        case 'Z':
          countChars();
          // A single z writes the number unpadded and longer runs write three digits: 5 ms gives
          // "5" or "005".
          Out += Pad(MSec, count <= 1 ? 1 : 3);
          break;
        case 'T':
          countChars();
          Append(count == 1 ? Fs.ShortTimeFormat : Fs.LongTimeFormat, level + 1);
          break;
        case 'C':
          countChars();
          Append(Fs.ShortDateFormat, level + 1);
          // The time is left out at exactly midnight, to the millisecond, so a pure date shows no
          // zeros.
          if (Hour != 0 || Minute != 0 || Second != 0 || MSec != 0) {
            Out += ' ';
            Append(Fs.LongTimeFormat, level + 1);
          }
          break;
        case 'A': {
          // f has already moved past the A, so p steps back to it, and each branch below advances
          // f by the marker's length less one.
          const char* p = f - 1;
          if (StartsWithNoCase(p, "AM/PM")) {
            // The two letters are copied from the format itself, so its case is kept: at 13:00
            // "am/pm" writes "pm". Only the AMPM form uses the strings from the settings.
            Out.append(Hour >= 12 ? p + 3 : p, 2);
            f += 4;
            use12 = true;
          } else if (StartsWithNoCase(p, "A/P")) {
            Out.append(Hour >= 12 ? p + 2 : p, 1);
            f += 2;
            use12 = true;
          } else if (StartsWithNoCase(p, "AMPM")) {
            Out += Hour < 12 ? Fs.TimeAMString : Fs.TimePMString;
            f += 3;
            use12 = true;
          } else if (StartsWithNoCase(p, "AAAA")) {
            // AAAA has to be tested before AAA, which would match its first three letters and
            // leave an A behind.
            Out += Fs.LongDayNames[std::size_t(DayOfWeekIndex)];
            f += 3;
          } else if (StartsWithNoCase(p, "AAA")) {
            Out += Fs.ShortDayNames[std::size_t(DayOfWeekIndex)];
            f += 2;
          } else {
            Out += *p;
          }
          break;
        }
        case '/':
          // A zero separator stands for none and writes nothing.
          if (Fs.DateSeparator != '\0') Out += Fs.DateSeparator;
          break;
        case ':':
          if (Fs.TimeSeparator != '\0') Out += Fs.TimeSeparator;
          break;
        case '\'':
        case '"':
          while (*f && *f != starter) Out += *f++;
          // An unterminated literal runs to the end of the format. The closing quote is skipped
          // only when there is one; otherwise f would step past the terminator and the outer loop
          // would read beyond the string.
          if (*f) ++f;
          break;
        default:
          // Writes the character as it stood in the format, not its upper-case token.
          Out += starter;
          break;
      }
    }
  }

  // Nested Append calls add to this same string, so the pieces come out in format order.
  std::string Out;

 private:
  const TFormatSettings& Fs;
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int DayOfWeekIndex = 0;
};

// ---- Parsing (classic scanner) ----

struct TScanner {
  // Held by reference, so the scanned text must outlive the scanner. Pos is shared by all the
  // methods: each one goes on where the last stopped, and a failed match may still have skipped
  // blanks.
  const std::string& S;
  std::size_t Pos = 0;

  void Blanks() {
    while (Pos < S.size() && S[Pos] == ' ') ++Pos;
  }
  bool Char(char c) {
    Blanks();
    // A zero character never matches, so a date cannot be parsed with settings that have no date
    // separator, and a time then has only its hour.
    if (c != '\0' && Pos < S.size() && S[Pos] == c) {
      ++Pos;
      return true;
    }
    return false;
  }
  // Up to 4 digits; digitCount receives how many were read.
  bool Number(int& value, int& digitCount) {
    Blanks();
    std::size_t start = Pos;
    // Reading stops once n reaches 1000, so value is at most 9999 and cannot overflow: "12345"
    // yields 1234 and leaves the 5 for the caller to trip over. Leading zeros do not move n
    // towards that limit, though digitCount includes them.
    int n = 0;
    while (Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9' && n < 1000) n = n * 10 + (S[Pos++] - '0');
    digitCount = int(Pos - start);
    if (digitCount == 0) return false;
    value = n;
    return true;
  }
  bool Word(const std::string& w) {
    Blanks();
    // An empty word never matches, so an empty AM or PM string in the settings falls through to
    // the literal "AM" or "PM" tried after it.
    if (w.empty() || Pos + w.size() > S.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
      if (Upper(S[Pos + i]) != Upper(w[i])) return false;
    // Matches a prefix without looking for a word boundary; Pos passes the word only when all of
    // it matched.
    Pos += w.size();
    return true;
  }
  bool AtEnd() const { return Pos >= S.size(); }
};

enum TDateOrder { doMDY, doDMY, doYMD };

// The first E, Y, M or D in the format decides, in either case: "dd/mm/yyyy" gives doDMY and
// "yyyy-mm-dd" gives doYMD. A format with none of them counts as month first.
TDateOrder GetDateOrder(const std::string& format) {
  for (char c : format) {
    switch (Upper(c)) {
      case 'E':
      case 'Y': return doYMD;
      case 'M': return doMDY;
      case 'D': return doDMY;
      default: break;
    }
  }
  return doMDY;
}

bool ScanDate(TScanner& sc, TDateTime& value, const TFormatSettings& fs) {
  TDateOrder order = GetDateOrder(fs.ShortDateFormat);
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  if (!sc.Number(n1, l1) || !sc.Char(fs.DateSeparator) || !sc.Number(n2, l2)) return false;
  int y, m, d, yl;
  int curYear, curMonth, curDay;
  // The current local year completes two-number dates and anchors the window for two-digit years.
  DecodeDate(Date(), curYear, curMonth, curDay);
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    switch (order) {
      case doMDY: y = n3; yl = l3; m = n1; d = n2; break;
      case doDMY: y = n3; yl = l3; m = n2; d = n1; break;
      default: y = n1; yl = l1; m = n2; d = n3; break;
    }
    // A short year is placed in the 100 years that start at centuryBase. With a current year of
    // 2024 and a window of 50 the base is 1974: 80 becomes 1980, while 30 becomes 1930, lies below
    // the base and moves to 2030. The digit count matters: "0030" is the year 30. With a window of
    // 0 the year simply joins the current century.
    if (y <= 99 && yl <= 2) {
      int centuryBase = curYear - fs.TwoDigitYearCenturyWindow;
      y += centuryBase / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && y < centuryBase) y += 100;
    }
  } else {
    y = curYear;
    // Without a year, the year-first order reads month then day, just like the month-first one.
    if (order == doDMY) {
      d = n1;
      m = n2;
    } else {
      m = n1;
      d = n2;
    }
  }
  // Skips trailing blanks so that the callers' AtEnd test holds, and so that a time may follow the
  // date.
  sc.Blanks();
  return TryEncodeDate(y, m, d, value);
}

bool ScanTime(TScanner& sc, TDateTime& value, const TFormatSettings& fs) {
  // -1 means no marker has been seen and the hour is on the 24-hour clock. A marker is accepted
  // before the hour or, if none stood there, after the time.
  int baseHour = -1;
  if (sc.Word(fs.TimeAMString) || sc.Word("AM")) baseHour = 0;
  else if (sc.Word(fs.TimePMString) || sc.Word("PM")) baseHour = 12;
  int hour, minute = 0, second = 0, msec = 0, l;
  if (!sc.Number(hour, l)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(minute, l)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(second, l)) return false;
      if (sc.Char(fs.DecimalSeparator)) {
        // Fraction of a second: the first three digits are milliseconds.
        std::size_t start = sc.Pos;
        // Digits after the third are read but dropped, and missing ones are filled with zeros:
        // ".5" gives 500 ms and ".1239" gives 123 ms. A decimal separator with no digit after it
        // fails.
        int digits = 0;
        msec = 0;
        while (sc.Pos < sc.S.size() && sc.S[sc.Pos] >= '0' && sc.S[sc.Pos] <= '9') {
          if (digits < 3) {
            msec = msec * 10 + (sc.S[sc.Pos] - '0');
            ++digits;
          }
          ++sc.Pos;
        }
        if (sc.Pos == start) return false;
        for (; digits < 3; ++digits) msec *= 10;
      }
    }
  }
  if (baseHour < 0) {
    if (sc.Word(fs.TimeAMString) || sc.Word("AM")) baseHour = 0;
    else if (sc.Word(fs.TimePMString) || sc.Word("PM")) baseHour = 12;
  }
  if (baseHour >= 0) {
    // With a marker the hour must be 1..12. Twelve becomes 0 before the base is added, so 12 AM is
    // 0, 12 PM is 12 and 1 PM is 13.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  sc.Blanks();
  return TryEncodeTime(hour, minute, second, msec, value);
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  // The month is tested before DaysInAMonth is called, and all the tests come before DayNumber,
  // which relies on a valid date. On failure value is left as it was.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
    return false;
  // Shifts the count so that 1899-12-30 is 0; 2000-01-01 becomes 36526.
  value = double(DayNumber(year, month, day) - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v;
  if (!TryEncodeDate(year, month, day, v)) DateEncodeError();
  return v;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  // The largest sum is 86399999, which fits an int. Noon gives 43200000 / 86400000 = 0.5.
  value = double(hour * 3600000 + minute * 60000 + second * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime v;
  if (!TryEncodeTime(hour, minute, second, msec, v))
    throw EConvertError("Invalid argument to time encode");
  return v;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // The sign comes from the date alone and that of time is ignored: -1 with 0.25 gives -1.25, and
  // 1 with 0.25 gives 1.25.
  return date < 0 ? date - std::fabs(time) : date + std::fabs(time);
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& value) {
  TDateTime d, t;
  // Both parts are encoded into locals first, so value is written only when date and time are both
  // valid.
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, minute, second, msec, t)) return false;
  value = ComposeDateTime(d, t);
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  TDateTime v;
  // A time out of range also raises the date message here, unlike in EncodeTime.
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, msec, v)) DateEncodeError();
  return v;
}

bool DayNumberToDate(std::int32_t dayNumber, int& year, int& month, int& day) {
  constexpr std::int32_t LastDayNumber = 3652059;  // 9999-12-31
  // The zeros reach DecodeDate's callers, which do not see the return value. The test also keeps
  // the unsigned arithmetic below within its range.
  if (dayNumber < 1 || dayNumber > LastDayNumber) {
    year = month = day = 0;
    return false;
  }
  // The Euclidean affine forms of the proleptic Gregorian calendar (Neri
  // and Schneider): days counted from 0000-03-01, so that a year's leap day
  // is its last; centuries of 36,524.25 days, years of 365.25 days inside a
  // century and months by the 153-day five-month rhythm, each a
  // multiplication and a shift or a division by a constant.
  const std::uint32_t n = static_cast<std::uint32_t>(dayNumber) + 305;  // 0001-01-01 is day 306 from 0000-03-01
  // Century and day of the century.
  const std::uint32_t n1 = 4 * n + 3;
  // 146097 is the number of days in 400 years, so dividing four times the day count by it gives
  // centuries.
  const std::uint32_t century = n1 / 146097;
  const std::uint32_t dayOfCentury = n1 % 146097 / 4;
  // Year of the century and day of the year (0: 1 March).
  const std::uint64_t p2 = std::uint64_t(2939745) * (4 * dayOfCentury + 3);
  // 2939745 is 2^32 / 1461 rounded up, 1461 being the days of four years. The high half of the
  // product is therefore the quotient, and the low half holds the remainder from which the day of
  // the year is taken.
  const auto yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
  const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4;
  // Month (3..14) and day of the month.
  const std::uint32_t n3 = 2141 * dayOfYear + 197913;
  const std::uint32_t monthFromMarch = n3 >> 16;
  // For day number 1, n is 306, century and yearOfCentury are 0 and dayOfYear is 306. n3 is then
  // 853059, whose high part is 13 and whose low part is 1091, so the day is 1; month 13 turns into
  // January of year 1.
  day = static_cast<int>((n3 & 0xFFFF) / 2141 + 1);
  // January and February belong to the next year.
  const bool nextYear = dayOfYear >= 306;
  month = static_cast<int>(nextYear ? monthFromMarch - 12 : monthFromMarch);
  year = static_cast<int>(100 * century + yearOfCentury + (nextYear ? 1 : 0));
  return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  double msF = std::round(value * MSecsPerDay);
  // Clamp far outside the calendar so the integer conversion stays defined.
  if (!(msF > -9.0e17)) msF = -9.0e17;
  // The negated comparisons also catch NaN, which ends at the lower bound instead of reaching the
  // integer conversion.
  if (!(msF < 9.0e17)) msF = 9.0e17;
  std::int64_t ms = std::int64_t(msF);
  TTimeStamp ts;
  // Division truncates toward zero and the time is taken from the magnitude, as the negative
  // convention needs: -1.25 is -108000000 ms, giving day 693593 and 21600000 ms, 06:00.
  ts.Date = std::int32_t(DateDelta + ms / MSecsPerDay);
  ts.Time = std::int32_t((ms < 0 ? -ms : ms) % MSecsPerDay);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& value) {
  if (value.Time < 0 || value.Date <= 0)
    throw EConvertError(FormatStr("'%d.%d' is not a valid timestamp", value.Date, value.Time));
  // The time goes through ComposeDateTime so that it is subtracted before 1899-12-30: day 693593
  // with 21600000 ms gives -1.25 again.
  return ComposeDateTime(double(value.Date - DateDelta), double(value.Time) / MSecsPerDay);
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp ts;
  // msecs already counts in day numbers, so DateDelta plays no part. Fractions of a millisecond
  // are cut, not rounded: 86401500.7 gives day 1 and 1500 ms.
  double date = std::trunc(msecs / MSecsPerDay);
  ts.Date = std::int32_t(date);
  ts.Time = std::int32_t(std::trunc(msecs - date * MSecsPerDay));
  return ts;
}

double TimeStampToMSecs(const TTimeStamp& value) {
  return double(value.Date) * MSecsPerDay + double(value.Time);
}

std::int64_t MSecsToTimeUnits(double msecs) {
  // 12.34 ms is 123.4 units and becomes 123. The bounds below keep the cast defined, for NaN as
  // well.
  double units = std::round(msecs * TimeUnitsPerMSec);
  if (!(units > -9.0e17)) units = -9.0e17;
  if (!(units < 9.0e17)) units = 9.0e17;
  return static_cast<std::int64_t>(units);
}

double DateTimeToMSecs(TDateTime value) {
  // Day and time apart, so the time of day keeps the double's precision.
  double day = std::trunc(value);
  double time = std::fabs(value - day);
  std::int64_t units = MSecsToTimeUnits(time * MSecsPerDay);
  // Rounding can lift the time to a full 864000000 units; that becomes a zero time with a carry
  // into day, so the time part stays below one day.
  if (units >= TimeUnitsPerDay) {
    units -= TimeUnitsPerDay;
    day += value < 0 ? -1 : 1;
  }
  // The time is added even when the date is negative, because this count runs forward from day 0:
  // -1.25 gives 693593 days plus 21600000 ms.
  return (day + DateDelta) * MSecsPerDay + static_cast<double>(units) / TimeUnitsPerMSec;
}

std::int32_t DateTimeToTimeOfDayUnits(TDateTime value) {
  std::int64_t units = MSecsToTimeUnits(DateTimeToMSecs(value)) % TimeUnitsPerDay;
  // The remainder takes the sign of the count, so moments before day 0 are lifted back into the
  // day. The result is below 864000000 and fits 32 bits.
  if (units < 0) units += TimeUnitsPerDay;
  return static_cast<std::int32_t>(units);
}

TDateTime MSecsToDateTime(double msecs) {
  const std::int64_t units = MSecsToTimeUnits(msecs);
  std::int64_t day = units / TimeUnitsPerDay;
  std::int64_t time = units % TimeUnitsPerDay;
  // Turns the truncating division into a floor, since the time must run forward from the start of
  // its day: -1 ms is -10 units, which becomes day -1 with 863999990 units.
  if (time < 0) {
    time += TimeUnitsPerDay;
    --day;
  }
  return ComposeDateTime(static_cast<double>(day - DateDelta), static_cast<double>(time) / TimeUnitsPerDay);
}

std::string TimeFractionText(std::int32_t units, bool omitZero, int maxDigits) {
  units = std::abs(units) % TimeUnitsPerSecond;
  if (units == 0 && omitZero) return std::string();
  // 1234 gives ".1234", 1230 gives ".123", and 0 gives ".000" when omitZero is false. maxDigits
  // then cuts without rounding: 2 makes ".12" of 1234, and 0 or less gives an empty string.
  int count = units % 10 != 0 ? 4 : 3;
  count = std::min(count, std::max(maxDigits, 0));
  if (count == 0) return std::string();
  // "." and the four digits of the units, zero-padded, cut to count.
  const char text[5] = {'.', static_cast<char>('0' + units / 1000), static_cast<char>('0' + units / 100 % 10),
                        static_cast<char>('0' + units / 10 % 10), static_cast<char>('0' + units % 10)};
  return std::string(text, static_cast<std::size_t>(count) + 1);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // A date outside years 1..9999 raises nothing here; all three outputs become 0.
  DayNumberToDate(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  // Reads the same rounded time stamp as DecodeDate, so both agree near midnight: a time 0.4 ms
  // before it decodes as 00:00 of the next day in both. Time is never negative, even for negative
  // date-times.
  int t = DateTimeToTimeStamp(value).Time;
  hour = t / 3600000;
  t %= 3600000;
  minute = t / 60000;
  t %= 60000;
  second = t / 1000;
  msec = t % 1000;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
}

int DayOfWeek(TDateTime value) {
  int d = DateTimeToTimeStamp(value).Date;
  // Day number 1 is a Monday, so multiples of 7 are Sundays and come out as 1. 1899-12-30 is
  // 693594, remainder 6, hence 7, a Saturday. The correction below serves day numbers under 0.
  int r = d % 7;
  if (r < 0) r += 7;
  return r + 1;
}

// Truncation, not floor, finds the day under the negative convention: -1.25 belongs to day -1,
// where floor would give -2.
TDateTime DateOf(TDateTime value) { return std::trunc(value); }

TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tmv{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tmv);
  // tm counts years from 1900 and months from 0. It may report second 60 for a leap second, which
  // EncodeDateTime would reject with an exception, so it is held at 59. Nanoseconds are cut to
  // whole milliseconds.
  return EncodeDateTime(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
                        tmv.tm_sec > 59 ? 59 : tmv.tm_sec, int(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() { return Now() - std::trunc(Now()); }

// ---- Formatting ----

std::string FormatDateTime(const std::string& format, TDateTime value) {
  return FormatDateTime(format, value, *DefaultFormatSettingsPtr());
}

std::string FormatDateTime(const std::string& format, TDateTime value, const TFormatSettings& settings) {
  TDateFormatter f(value, settings);
  // An empty format means "c", the short date with the long time when there is one.
  f.Append(format.empty() ? std::string("c") : format, 0);
  return f.Out;
}

std::string DateToStr(TDateTime value) { return DateToStr(value, *DefaultFormatSettingsPtr()); }
std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  // The token hands over to ShortDateFormat one level down, so that format can use plain tokens
  // but not ones that pull in a further settings format.
  return FormatDateTime("ddddd", value, settings);
}
std::string TimeToStr(TDateTime value) { return TimeToStr(value, *DefaultFormatSettingsPtr()); }
std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("tt", value, settings);
}
std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, *DefaultFormatSettingsPtr()); }
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

// ---- Parsing ----

bool TryStrToDate(const std::string& text, TDateTime& value) {
  return TryStrToDate(text, value, *DefaultFormatSettingsPtr());
}
bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  TScanner sc{text};
  TDateTime v;
  // The whole text must be used up, so anything left after the date fails. The result goes through
  // v, which leaves the caller's value alone on failure.
  if (!ScanDate(sc, v, settings) || !sc.AtEnd()) return false;
  value = v;
  return true;
}
TDateTime StrToDate(const std::string& text) { return StrToDate(text, *DefaultFormatSettingsPtr()); }
TDateTime StrToDate(const std::string& text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDate(text, v, settings))
    throw EConvertError(FormatStr("\"%s\" is not a valid date format", text.c_str()));
  return v;
}

bool TryStrToTime(const std::string& text, TDateTime& value) {
  return TryStrToTime(text, value, *DefaultFormatSettingsPtr());
}
bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  TScanner sc{text};
  TDateTime v;
  // Same contract as TryStrToDate: nothing may follow the time, and value changes only on success.
  if (!ScanTime(sc, v, settings) || !sc.AtEnd()) return false;
  value = v;
  return true;
}
TDateTime StrToTime(const std::string& text) { return StrToTime(text, *DefaultFormatSettingsPtr()); }
TDateTime StrToTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToTime(text, v, settings))
    throw EConvertError(FormatStr("\"%s\" is not a valid time format", text.c_str()));
  return v;
}

bool TryStrToDateTime(const std::string& text, TDateTime& value) {
  return TryStrToDateTime(text, value, *DefaultFormatSettingsPtr());
}
bool TryStrToDateTime(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  TScanner sc{text};
  // t starts at 0 because a text holding only a date never reaches ScanTime and then means
  // midnight.
  TDateTime d, t = 0;
  if (ScanDate(sc, d, settings) && (sc.AtEnd() || (ScanTime(sc, t, settings) && sc.AtEnd()))) {
    value = ComposeDateTime(d, t);
    return true;
  }
  // The text is read again from its start as a time alone, so "14:30" succeeds and gives a bare
  // fraction, which is that time on 1899-12-30. A valid date followed by something that is no time
  // also comes here.
  return TryStrToTime(text, value, settings);
}
TDateTime StrToDateTime(const std::string& text) { return StrToDateTime(text, *DefaultFormatSettingsPtr()); }
TDateTime StrToDateTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, settings))
    throw EConvertError(FormatStr("\"%s\" is not a valid date and time", text.c_str()));
  return v;
}
