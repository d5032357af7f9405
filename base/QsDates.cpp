// Dates, time zones and Internet date texts.
#include "base/QsDates.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/QsFunctions.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"

namespace QsFunctions {

namespace {

// Converts date-times, held as days with a fraction, between UTC, local clock time and the date
// texts of mail and HTTP headers. TryParseInternetDate takes a text apart word by word and leaves
// the zone behind in its argument; InternetDateToUniversalTime and InternetDateToLocalTime hand
// that rest to ParseTimeZoneOffset and subtract the result to reach UTC, and the local form then
// adds the offset in force at that instant. The formatting functions decode the value and look
// names up in the tables. The tables are constant and the module keeps no state of its own; the
// local zone is the C library's.
const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Text must be in the form UpperText produces, since MonthFromName upper-cases only the text it
// looks up and compares it with the table as it stands.
struct TMonthSpelling {
  const char* Text;
  int Month;
};

// Month spellings in search order (row by row, months ascending in a row).
// The accented French forms are held in UTF-8.
const TMonthSpelling MonthSpellings[] = {
    {"JAN", 1}, {"FEB", 2}, {"MAR", 3}, {"APR", 4}, {"MAY", 5}, {"JUN", 6},
    {"JUL", 7}, {"AUG", 8}, {"SEP", 9}, {"OCT", 10}, {"NOV", 11}, {"DEC", 12},
    {"JUNE", 6}, {"JULY", 7}, {"SEPT", 9},
    {"ENO", 1}, {"FBRO", 2}, {"MZO", 3}, {"AB", 4}, {"AGTO", 8}, {"SBRE", 9}, {"OBRE", 10}, {"NBRE", 11}, {"DBRE", 12},
    {"MRZ", 3}, {"MAI", 5}, {"OKT", 10}, {"DEZ", 12},
    {"MRT", 3}, {"MEI", 5}, {"OKT", 10},
    {"MAJ", 5}, {"AVG", 8},
    {"JANV", 1}, {"F\xC3\x89V", 2}, {"MARS", 3}, {"AVR", 4}, {"MAI", 5}, {"JUIN", 6}, {"JUIL", 7},
    {"AO\xC3\x9B", 8}, {"SEPT", 9}, {"D\xC3\x89" "C", 12},
    {"F\xC3\x89VR", 2}, {"JUI", 7}, {"AO\xC3\x9BT", 8},
};

// Offset must be a sign and four digits: ParseTimeZoneOffset cuts hours and minutes out of it by
// position.
struct TZoneEntry {
  const char* Name;
  const char* Offset;
};

// Zone abbreviations in search order; the first entry of a name wins.
const TZoneEntry TimeZones[] = {
    {"A", "+0100"}, {"ACDT", "+1030"}, {"ACST", "+0930"}, {"ACT", "+0800"}, {"ADT", "-0300"}, {"AEDT", "+1100"},
    {"AEST", "+1000"}, {"AFT", "+0430"}, {"AKDT", "-0800"}, {"AKST", "-0900"}, {"AMST", "-0300"}, {"AMST", "+0500"},
    {"AMT", "-0400"}, {"AMT", "+0400"}, {"ART", "-0300"}, {"AST", "-0400"}, {"AST", "+0300"}, {"AWDT", "+0900"},
    {"AWST", "+0800"}, {"AZOST", "-0100"}, {"AZT", "+0400"}, {"B", "+0200"}, {"BDT", "+0800"}, {"BIOT", "+0600"},
    {"BIT", "-1200"}, {"BOT", "-0400"}, {"BRT", "-0300"}, {"BST", "+0100"}, {"BST", "+0600"}, {"BTT", "+0600"},
    {"C", "+0300"}, {"CAT", "+0200"}, {"CCT", "+0630"}, {"CDT", "+1030"}, {"CDT", "-0500"}, {"CEDT", "+0200"},
    {"CEST", "+0200"}, {"CET", "+0100"}, {"CHADT", "+1345"}, {"CHAST", "+1245"}, {"CHOT", "+0800"}, {"ChST", "+1000"},
    {"CHUT", "+1000"}, {"CIST", "-0800"}, {"CIT", "+0800"}, {"CKT", "-1000"}, {"CLST", "-0300"}, {"CLT", "-0400"},
    {"COST", "-0400"}, {"COT", "-0500"}, {"CST", "+1030"}, {"CST", "+0930"}, {"CST", "-0600"}, {"CST", "+0800"},
    {"CST", "-0500"}, {"CT", "+0800"}, {"CVT", "-0100"}, {"CWST", "+0845"}, {"CXT", "+0700"}, {"D", "+0400"},
    {"DAVT", "+0700"}, {"DDUT", "+1000"}, {"DFT", "+0100"}, {"E", "+0500"}, {"EASST", "-0500"}, {"EAST", "-0600"},
    {"EAT", "+0300"}, {"ECT", "-0400"}, {"ECT", "-0500"}, {"EDT", "+1100"}, {"EDT", "-0400"}, {"EEDT", "+0300"},
    {"EEST", "+0300"}, {"EET", "+0200"}, {"EGST", "+0000"}, {"EGT", "-0100"}, {"EIT", "+0900"}, {"EST", "+1100"},
    {"EST", "+1000"}, {"EST", "-0500"}, {"F", "+0600"}, {"FET", "+0300"}, {"FJT", "+1200"}, {"FKST", "-0300"},
    {"FKST", "-0300"}, {"FKT", "-0400"}, {"FNT", "-0200"}, {"G", "+0700"}, {"GALT", "-0600"}, {"GAMT", "-0900"},
    {"GET", "+0400"}, {"GFT", "-0300"}, {"GILT", "+1200"}, {"GIT", "-0900"}, {"GMT", "+0000"}, {"GST", "-0200"},
    {"GST", "+0400"}, {"GYT", "-0400"}, {"H", "+0800"}, {"HAA", "-0300"}, {"HAC", "-0500"}, {"HADT", "-0900"},
    {"HAE", "-0400"}, {"HAEC", "+0200"}, {"HAP", "-0700"}, {"HAR", "-0600"}, {"HAST", "-1000"}, {"HAT", "-0230"},
    {"HAY", "-0800"}, {"HKT", "+0800"}, {"HMT", "+0500"}, {"HNA", "-0400"}, {"HNC", "-0600"}, {"HNE", "-0500"},
    {"HNP", "-0800"}, {"HNR", "-0700"}, {"HNT", "-0330"}, {"HNY", "-0900"}, {"HOVT", "+0700"}, {"HST", "-1000"},
    {"I", "+0900"}, {"ICT", "+0700"}, {"IDT", "+0300"}, {"IOT", "+0300"}, {"IRDT", "+0430"}, {"IRKT", "+0900"},
    {"IRST", "+0330"}, {"IST", "+0100"}, {"IST", "+0530"}, {"IST", "+0200"}, {"JST", "+0900"}, {"K", "+1000"},
    {"KGT", "+0600"}, {"KOST", "+1100"}, {"KRAT", "+0700"}, {"KST", "+0900"}, {"L", "+1100"}, {"LHST", "+1030"},
    {"LHST", "+1100"}, {"LINT", "+1400"}, {"M", "+1200"}, {"MAGT", "+1200"}, {"MART", "-0930"}, {"MAWT", "+0500"},
    {"MDT", "-0600"}, {"MEHSZ", "+0300"}, {"MEST", "+0200"}, {"MESZ", "+0200"}, {"MET", "+0100"}, {"MEZ", "+0100"},
    {"MHT", "+1200"}, {"MIST", "+1100"}, {"MIT", "-0930"}, {"MMT", "+0630"}, {"MSD", "+0400"}, {"MSK", "+0300"},
    {"MST", "-0700"}, {"MST", "+0800"}, {"MST", "+0630"}, {"MUT", "+0400"}, {"MVT", "+0500"}, {"MYT", "+0800"},
    {"N", "-0100"}, {"NCT", "+1100"}, {"NDT", "-0230"}, {"NFT", "+1130"}, {"NPT", "+0545"}, {"NST", "-0330"},
    {"NT", "-0330"}, {"NUT", "-1100"}, {"NZDT", "+1300"}, {"NZST", "+1200"}, {"O", "-0200"}, {"OMST", "+0700"},
    {"ORAT", "+0500"}, {"P", "-0300"}, {"PDT", "-0700"}, {"PET", "-0500"}, {"PETT", "+1200"}, {"PGT", "+1000"},
    {"PHOT", "+1300"}, {"PKT", "+0500"}, {"PMDT", "-0200"}, {"PMST", "-0300"}, {"PONT", "+1100"}, {"PST", "-0800"},
    {"PST", "+0800"}, {"PYST", "-0300"}, {"PYT", "-0400"}, {"Q", "-0400"}, {"R", "-0500"}, {"RET", "+0400"},
    {"ROTT", "-0300"}, {"S", "-0600"}, {"SAKT", "+1100"}, {"SAMT", "+0400"}, {"SAST", "+0200"}, {"SBT", "+1100"},
    {"SCT", "+0400"}, {"SGT", "+0800"}, {"SLST", "+0530"}, {"SRT", "-0300"}, {"SST", "-1100"}, {"SST", "+0800"},
    {"SYOT", "+0300"}, {"T", "-0700"}, {"TAHT", "-1000"}, {"THA", "+0700"}, {"TFT", "+0500"}, {"TJT", "+0500"},
    {"TKT", "+1300"}, {"TLT", "+0900"}, {"TMT", "+0500"}, {"TOT", "+1300"}, {"TVT", "+1200"}, {"U", "-0800"},
    {"UCT", "+0000"}, {"ULAT", "+0800"}, {"UT", "+0000"}, {"UTC", "+0000"}, {"UYST", "-0200"}, {"UYT", "-0300"},
    {"UZT", "+0500"}, {"V", "-0900"}, {"VET", "-0430"}, {"VLAT", "+1000"}, {"VOLT", "+0400"}, {"VOST", "+0600"},
    {"VUT", "+1100"}, {"W", "-1000"}, {"WAKT", "+1200"}, {"WAST", "+0200"}, {"WAT", "+0100"}, {"WDT", "+0900"},
    {"WEDT", "+0100"}, {"WEST", "+0100"}, {"WET", "+0000"}, {"WIT", "+0700"}, {"WST", "+0900"}, {"WST", "+0800"},
    {"X", "-1100"}, {"Y", "-1200"}, {"YAKT", "+1000"}, {"YEKT", "+0600"}, {"Z", "+0000"},
};

// Upper case of ASCII letters and of the Latin-1 letters written in UTF-8
// (U+00E0..U+00FE except U+00F7), which is all the tables need.
std::string UpperText(const std::string& s) {
  std::string r(s);
  for (std::size_t i = 0; i < r.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(r[i]);
    if (c >= 'a' && c <= 'z') {
      r[i] = static_cast<char>(c - 32);
    } else if (c == 0xC3 && i + 1 < r.size()) {
      // Both bytes of the pair are handled at once: a small e acute is C3 A9 and becomes C3 89. B7
      // is left out because C3 B7 is the division sign, and the extra step passes over the second
      // byte.
      unsigned char d = static_cast<unsigned char>(r[i + 1]);
      if (d >= 0xA0 && d <= 0xBE && d != 0xB7) r[i + 1] = static_cast<char>(d - 0x20);
      ++i;
    }
  }
  return r;
}

bool SameText(const std::string& a, const char* b) { return UpperText(a) == UpperText(b); }

// The cast keeps bytes from 0x80 up, which are parts of UTF-8 characters, from counting as
// negative and so as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string TrimLeft(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

std::string TrimRight(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

// The text before the first separator; the source keeps what follows it
// (the whole text, and the source emptied, without the separator).
std::string TakeWord(std::string& source, char separator) { return ExtractFirstWord(source, std::string(1, separator)); }

// An optional sign followed by decimal digits only.
bool TryToInt(const std::string& s, int& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Checking after each digit keeps v far from overflow. The limit is the same for both signs,
    // so -2147483648 is refused. On failure value stays untouched.
    if (v > 0x7FFFFFFF) return false;
  }
  value = static_cast<int>(negative ? -v : v);
  return true;
}

int ToIntDef(const std::string& s, int def) {
  int v;
  return TryToInt(s, v) ? v : def;
}

// "Before the first space": the position exists and lies before a space
// that exists.
bool OccursBeforeFirstSpace(const std::string& s, char c, std::size_t minPos) {
  // In "06-Nov-94 08:49:37" the dash comes before the first space, so it separates the date parts;
  // in "06 Nov 1994 08:49:37 -0500" it comes later and belongs to the zone.
  std::size_t p = s.find(c);
  std::size_t space = s.find(' ');
  return p != std::string::npos && p >= minPos && space != std::string::npos && p < space;
}

std::int64_t ToUnixSeconds(TDateTime utc) {
  // Rounds to the nearest second, because a day fraction in a double is seldom exact and cutting
  // it off could land one second early.
  return static_cast<std::int64_t>(std::floor((utc - UnixDateDelta) * SecsPerDay + 0.5));
}

// tm_gmtoff is seconds east of UTC with daylight saving included; a time the C library cannot
// convert gives 0.
int OffsetOfUnixTime(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace

int GetUtcOffset() { return OffsetOfUnixTime(std::time(nullptr)); }
int GetLocalUtcOffset() { return GetUtcOffset(); }

int GetUtcOffsetAtUtc(TDateTime utc) { return OffsetOfUnixTime(static_cast<std::time_t>(ToUnixSeconds(utc))); }

int GetUtcOffsetAtLocal(TDateTime local) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(local, year, month, day, hour, minute, second, msec);
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative tm_isdst makes mktime work out itself whether daylight saving applies.
  tm.tm_isdst = -1;
  // mktime also returns -1 for the valid instant one second before 1970, so errno is cleared first
  // to tell the two apart. On a real failure the present offset stands in.
  errno = 0;
  if (std::mktime(&tm) == static_cast<std::time_t>(-1) && errno != 0) return GetUtcOffset();
  return static_cast<int>(tm.tm_gmtoff);
}

// Below zero the fraction still counts forward from the start of the day, so -1.25 is day -1 at
// 06:00. Days and times are therefore summed apart: -1.25 plus -0.5 gives day -1 and 0.25 - 0.5 =
// -0.25, which borrows a day to make day -2 and 0.75, joined as -2.75.
TDateTime AddDateTime(TDateTime a, TDateTime b) {
  double days = std::trunc(a) + std::trunc(b);
  double fraction = std::fabs(a - std::trunc(a)) + (b - std::trunc(b));
  if (fraction < 0) {
    days -= 1;
    fraction += 1;
  } else if (fraction >= 1) {
    days += 1;
    fraction -= 1;
  }
  return days >= 0 ? days + fraction : days - fraction;
}

TDateTime AddDateTimeClamped(TDateTime a, TDateTime b) {
  TDateTime r = AddDateTime(a, b);
  return r < MinInternetDateTime ? MinInternetDateTime : r;
}

TDateTime UniversalToLocalTime(TDateTime utc) {
  return AddDateTimeClamped(utc, GetUtcOffsetAtUtc(utc) / static_cast<double>(SecsPerDay));
}

// Looks the offset up by clock time, since the UTC instant is what is being worked out.
TDateTime LocalToUniversalTime(TDateTime local) {
  return AddDateTimeClamped(local, -GetUtcOffsetAtLocal(local) / static_cast<double>(SecsPerDay));
}

// Starts from the first day of the month, or from the last for week 5 and up, and moves to the
// wanted weekday. week must be at least 1; 0 would land seven days before the first match.
TDateTime EncodeDateWeek(int year, int month, int dayOfWeek, int week, int hour, int minute, int second,
                         int msec) {
  TDateTime time = EncodeTime(hour, minute, second, msec);
  TDateTime date;
  if (week < 5) {
    date = EncodeDate(year, month, 1);
    int first = DayOfWeek(date) - 1;
    // A remainder can be negative in C++, so 7 is added and the remainder taken again. If the
    // month starts on a Wednesday (3), the second Sunday (0) gives -3, then 4 days on, plus 7: the
    // 12th.
    date += ((dayOfWeek - first) % 7 + 7) % 7 + 7 * (week - 1);
  } else {
    date = EncodeDate(year, month, DaysInAMonth(year, month));
    int last = DayOfWeek(date) - 1;
    date -= ((last - dayOfWeek) % 7 + 7) % 7;
  }
  return ComposeDateTime(date, time);
}

int DayOfWeekFromName(const std::string& text) {
  for (int i = 0; i < 7; ++i)
    if (SameText(text, DayNames[i])) return i + 1;
  return 0;
}

int MonthFromName(const std::string& text) {
  if (text.empty()) return 0;
  const std::string upper = UpperText(text);
  for (const TMonthSpelling& m : MonthSpellings)
    if (upper == m.Text) return m.Month;
  return 0;
}

std::string TimeZoneNameToOffset(const std::string& name) {
  // The table's names are upper-cased too, because "ChST" is held in mixed case.
  const std::string upper = UpperText(name);
  for (const TZoneEntry& z : TimeZones)
    if (upper == UpperText(z.Name)) return z.Offset;
  // This has the same shape as the table entries, so callers can cut it up the same way, and it
  // works out to an offset of 0.
  return "-0000";
}

// Brings each accepted form to a sign, hh and mm, then encodes that as a time of day: "+05:30" and
// "+0530" both give 5.5 / 24, about 0.229, and "+05" is read as "+0500". Only the first word
// counts, so a remark after the zone is ignored.
double ParseTimeZoneOffset(const std::string& text) {
  std::string rest = Trim(text);
  std::string word = TakeWord(rest, ' ');
  if (word.empty()) return 0;
  if (word[0] == '+' || word[0] == '-') {
    if (word.size() == 6 && word[3] == ':') word.erase(3, 1);
    else if (word.size() == 3) word += "00";
    int h, m;
    // The length is tested first, so the substr calls cannot start beyond the end of a short word.
    if (word.size() != 5 || !TryToInt(word.substr(1, 2), h) || !TryToInt(word.substr(3, 2), m)) return 0;
  } else {
    word = TimeZoneNameToOffset(word);
  }
  int hours, minutes;
  TDateTime offset;
  if (!TryToInt(word.substr(1, 2), hours) || !TryToInt(word.substr(3, 2), minutes) ||
      !TryEncodeTime(hours, minutes, 0, 0, offset))
    return 0;
  return word[0] == '-' ? -offset : offset;
}

// Works on a trimmed copy from left to right: weekday, day and month in either order, year, time.
// text is replaced only on success, and value is 0 after a failure.
bool TryParseInternetDate(std::string& text, TDateTime& value) {
  value = 0;
  std::string s = Trim(text);
  if (s.empty()) return false;

  if (s.size() >= 3 && DayOfWeekFromName(s.substr(0, 3)) > 0) {
    // "Sun,06 Nov 1994" lacks the space that ends the weekday, so one is put in; otherwise the day
    // would be dropped along with it.
    if (s.size() > 4 && s[3] == ',' && s[4] != ' ') s.insert(4, " ");
    TakeWord(s, ' ');
    s = TrimLeft(s);
  }

  const char dateSeparator = OccursBeforeFirstSpace(s, '-', 1) ? '-' : ' ';
  int day, month;
  std::string word = TakeWord(s, dateSeparator);
  // A first word that is a month means month-first order, as in asctime's "Nov 6"; otherwise that
  // word is the day, or 1 if it is no number.
  month = MonthFromName(word);
  if (month == 0) {
    day = ToIntDef(word, 1);
    s = TrimLeft(s);
    month = MonthFromName(TakeWord(s, dateSeparator));
  } else {
    // Blanks are trimmed before the next word because asctime pads one-digit days, and a second
    // blank would give an empty word.
    s = TrimLeft(s);
    day = ToIntDef(TakeWord(s, dateSeparator), 1);
  }

  s = TrimLeft(s);
  std::string yearWord = TakeWord(s, ' ');
  int year;
  if (!TryToInt(yearWord, year)) {
    // asctime form: the time comes before the year.
    std::string kept = yearWord;
    // For "08:49:37 1994" the word that failed is the time. The year is taken from behind it and
    // the time put back in front of the rest, so the code below sees the same layout for both
    // forms.
    yearWord = TakeWord(s, ' ');
    s = TrimRight(kept + ' ' + s);
    if (!TryToInt(yearWord, year)) return false;
  }
  // The written width decides, not the value: 94 gives 1994, 49 gives 2049, and three digits count
  // from 1900, so 103 gives 2003.
  if (yearWord.size() == 2) year += year < 50 ? 2000 : 1900;
  else if (yearWord.size() == 3) year += 1900;

  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return false;

  bool am = false, pm = false;
  std::size_t p = s.find("AM");
  if (p != std::string::npos) {
    s.erase(p);
    am = true;
  } else if ((p = s.find("PM")) != std::string::npos) {
    s.erase(p);
    pm = true;
  }

  const char timeSeparator = OccursBeforeFirstSpace(s, '.', 0) ? '.' : ':';
  TDateTime time = 0;
  if (s.find(timeSeparator) != std::string::npos) {
    std::string timeWord = TakeWord(s, ' ');
    int hour = ToIntDef(TakeWord(timeWord, timeSeparator), 0);
    int minute = ToIntDef(TakeWord(timeWord, timeSeparator), 0);
    // Two cuts leave the seconds in timeWord; for "08:49" nothing is left and they are 0.
    int second = ToIntDef(timeWord, 0);
    // On a 12-hour clock 12 AM is hour 0 and 12 PM stays 12, while 1 PM becomes 13.
    if (am && hour == 12) hour = 0;
    if (pm && hour < 12) hour += 12;
    if (!TryEncodeTime(hour, minute, second, 0, time)) return false;
  }
  // For a date below zero the time is subtracted, so that the size of the fraction is still the
  // time of day.
  value = date >= 0 ? date + time : date - time;
  text = TrimLeft(s);
  return true;
}

TDateTime InternetDateToDateTime(const std::string& text) {
  std::string s = text;
  TDateTime value;
  return TryParseInternetDate(s, value) ? value : 0;
}

// After parsing, s holds the zone: 08:49:37 +0100 becomes 07:49:37. Without a zone the offset is
// 0, so the time is taken as UTC.
TDateTime InternetDateToUniversalTime(const std::string& text) {
  std::string s = text;
  TDateTime value;
  if (!TryParseInternetDate(s, value)) return 0;
  return value - ParseTimeZoneOffset(s);
}

// Goes through UTC first, since the local offset has to be looked up for the instant and not for
// the time as written.
TDateTime InternetDateToLocalTime(const std::string& text) {
  std::string s = text;
  TDateTime value;
  if (!TryParseInternetDate(s, value)) return 0;
  TDateTime utc = value - ParseTimeZoneOffset(s);
  return utc + GetUtcOffsetAtUtc(utc) / static_cast<double>(SecsPerDay);
}

std::string TwoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string FormatZoneOffset(int minutes, bool useGMT) {
  if (minutes == 0 && useGMT) return "GMT";
  // Uses the size alone, as / and % would both carry a minus sign: -210 gives 3 and 30, hence
  // -0330. The leading blank in the format is a place for the sign.
  int a = minutes < 0 ? -minutes : minutes;
  std::string r = FormatStr(" %02d%02d", a / 60, a % 60);
  r[0] = minutes < 0 ? '-' : '+';
  return r;
}

// The offset is taken from the same value, in whole minutes, so useGMT has an effect only where
// the local offset at that time is 0.
std::string DateTimeToRfc822(TDateTime value, bool useGMT) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  return FormatStr("%s, %d %s %d %s:%s:%s %s", DayNames[DayOfWeek(value) - 1], day, MonthNames[month - 1], year,
                   TwoDigits(hour).c_str(), TwoDigits(minute).c_str(), TwoDigits(second).c_str(),
                   FormatZoneOffset(GetUtcOffsetAtLocal(value) / 60, useGMT).c_str());
}

// Does no conversion: the caller has to pass UTC, since GMT is fixed text here. Unlike
// DateTimeToRfc822 it pads the day to two digits.
std::string DateTimeToHttpDate(TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  return FormatStr("%s, %s %s %d %s:%s:%s GMT", DayNames[DayOfWeek(value) - 1], TwoDigits(day).c_str(),
                   MonthNames[month - 1], year, TwoDigits(hour).c_str(), TwoDigits(minute).c_str(),
                   TwoDigits(second).c_str());
}

}  // namespace QsFunctions
