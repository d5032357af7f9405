// Dates, time zones and Internet date texts, checked against the C
// library's zone rules, date -R output and strftime renderings.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/QsDates.h"
#include "base/QsUtils.h"
#include "rtl/DateTime.h"

namespace {

using namespace QsFunctions;

using ZoneScope = TestSupport::TZoneScope;

// Checks date parsing, date formatting, zone offsets and local time conversion against values
// computed independently. A TDateTime is a count of days with the time as its fraction, so the
// helpers build one from calendar fields, turn it into Unix seconds, or compare two with a
// tolerance. The parsing tests go from text to value and back, while the local time tests first
// select a zone for the process and then convert. Expected values are therefore tied to the zone
// named at the top of each such test.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s, 0); }

// Rounding matters: a whole second is seldom an exact fraction of a day in binary, and truncation
// could land one second low.
std::time_t UnixOf(TDateTime utc) { return static_cast<std::time_t>(std::llround((utc - UnixDateDelta) * 86400)); }

// Allows half a second, written as a part of a day, because day fractions are not exact. On
// failure both values are printed as readable dates.
void ExpectSameSecond(TDateTime actual, TDateTime expected) {
  EXPECT_NEAR(actual, expected, 0.5 / 86400) << DateTimeToHttpDate(actual) << " vs " << DateTimeToHttpDate(expected);
}

// Rest is the text left over after parsing, usually the zone. It is null in the failing rows,
// where it is not compared.
struct ParseCase {
  const char* Text;
  bool Ok;
  TDateTime Expected;
  const char* Rest;
};

TEST(InternetDate, ParsesTheThreeFormsAndVariants) {
  // Rows worth tracing: two-digit years split between 49, which is 2049, and 50, which is 1950,
  // and 12:30 AM is half past midnight. In the +0100 row the time is not shifted; the offset is
  // only handed back in Rest.
  const ParseCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, At(1994, 11, 6, 8, 49, 37), "GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, At(1994, 11, 6, 8, 49, 37), "GMT"},
      {"Sun Nov  6 08:49:37 1994", true, At(1994, 11, 6, 8, 49, 37), ""},
      {"Sun,06 Nov 1994 08:49:37 GMT", true, At(1994, 11, 6, 8, 49, 37), "GMT"},
      {"  06 Nov 1994 08:49:37 +0100  ", true, At(1994, 11, 6, 8, 49, 37), "+0100"},
      {"06 Nov 49 10:00", true, At(2049, 11, 6, 10), ""},
      {"06 Nov 50 10:00", true, At(1950, 11, 6, 10), ""},
      {"06 Nov 094 10:00", true, At(1994, 11, 6, 10), ""},
      {"06 Nov 1994 12:30 AM", true, At(1994, 11, 6, 0, 30), ""},
      {"06 Nov 1994 01:30 PM", true, At(1994, 11, 6, 13, 30), ""},
      {"06 Nov 1994 08:49:37.250", true, At(1994, 11, 6, 8, 49, 0), ""},
      {"06 Nov 1994 08:49:37.250 GMT", false, 0, nullptr},
      {"06 Nov 1994 08.49.37 GMT", true, At(1994, 11, 6, 8, 49, 37), "GMT"},
      {"06 Nov 1994 08:49:37 AMST", true, At(1994, 11, 6, 8, 49, 37), ""},
      {"Sun, 06 November 1994 08:49:37 GMT", false, 0, nullptr},
      {"Nov 6 1994", true, At(1994, 11, 6), ""},
      {"06 Sept 1994 08:49:37", true, At(1994, 9, 6, 8, 49, 37), ""},
      {"06 f\xC3\xa9vr 1994 08:49:37", true, At(1994, 2, 6, 8, 49, 37), ""},
      {"06 Okt 1994 08:49:37", true, At(1994, 10, 6, 8, 49, 37), ""},
      {"31 Feb 1994 08:49:37", false, 0, nullptr},
      {"06 Nov 1994 24:00:00", false, 0, nullptr},
      {"06 Nov year 08:49", false, 0, nullptr},
      {"", false, 0, nullptr},
      {"   ", false, 0, nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The parser changes its argument, cutting off what it has read, so it needs a string of its
    // own.
    std::string text = c.Text;
    // Starting at -1 makes the check for 0 after a failure prove that the parser wrote the value.
    TDateTime value = -1;
    ASSERT_EQ(TryParseInternetDate(text, value), c.Ok);
    if (c.Ok) {
      ExpectSameSecond(value, c.Expected);
      EXPECT_EQ(text, c.Rest);
      // This converter ignores the zone: 08:49:37 +0100 stays 08:49:37.
      ExpectSameSecond(InternetDateToDateTime(c.Text), c.Expected);
    } else {
      EXPECT_EQ(value, 0);
      // The converters show failure as 0 and do not throw; the bool of TryParseInternetDate is the
      // direct way to detect it.
      EXPECT_EQ(InternetDateToDateTime(c.Text), 0);
      EXPECT_EQ(InternetDateToLocalTime(c.Text), 0);
    }
  }
}

// Every form written by strftime (UTC) reads back to the same instant.
TEST(InternetDate, RoundTripsRfc1123Rfc850AndAsctime) {
  // Includes both leap days at their edges, 29 February 2000 at midnight and 29 February 2024 at
  // its last second, and 1960, which lies before the Unix epoch. All years fall within 1950 to
  // 2049, as the two-digit form below requires.
  const std::time_t instants[] = {0, 784111777, 951782400, 1234567890, 1709251199, 2147483647, -315619200};
  for (std::time_t t : instants) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char rfc850[64], asc[64];
    // strftime takes the names from the LC_TIME locale, so these texts are English only while that
    // locale is.
    std::strftime(rfc850, sizeof rfc850, "%A, %d-%b-%y %H:%M:%S GMT", &utc);
    std::strftime(asc, sizeof asc, "%a %b %e %H:%M:%S %Y", &utc);
    TDateTime expected = UnixDateDelta + static_cast<double>(t) / 86400;
    std::string rfc1123 = DateTimeToHttpDate(expected);
    char rfc1123c[64];
    std::strftime(rfc1123c, sizeof rfc1123c, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    // The library's own text is first compared with strftime's, so the round trip below cannot
    // hide an error made both ways.
    EXPECT_EQ(rfc1123, rfc1123c);
    for (const std::string& text : {rfc1123, std::string(rfc850), std::string(asc)}) {
      SCOPED_TRACE(text);
      ExpectSameSecond(InternetDateToDateTime(text), expected);
      // Both converters agree here because the zone is GMT or, in the asctime form, absent and
      // read as UTC.
      ExpectSameSecond(InternetDateToUniversalTime(text), expected);
    }
  }
  EXPECT_EQ(DateTimeToHttpDate(At(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
}

// Texts printed by `date -R -d @<unix time>` in Europe/Berlin.
TEST(InternetDate, ReadsDateRWithOffsets) {
  const std::pair<const char*, std::time_t> cases[] = {
      {"Tue, 14 Nov 2023 23:13:20 +0100", 1700000000},
      {"Sun, 09 Sep 2001 03:46:40 +0200", 1000000000},
      {"Sat, 14 Feb 2009 00:31:30 +0100", 1234567890},
      {"Mon, 25 Dec 2023 23:59:59 +0530", 1703528999},
      {"Mon, 15 Jan 2024 10:00:00 +1030", 1705275000},
  };
  for (const auto& [text, unix] : cases) {
    SCOPED_TRACE(text);
    // The offset is subtracted: 10:00 +1030 on 15 January is 23:30 UTC on the day before.
    EXPECT_EQ(UnixOf(InternetDateToUniversalTime(text)), unix);
  }
}

TEST(TimeZones, ParseTimeZoneOffset) {
  // Expected values are hours. Abbreviations follow the library's own table, where EST is +11 and
  // CST is +10:30, not the North American zones. Malformed or unknown texts give 0, the same as
  // GMT, so the result alone cannot reveal a bad zone.
  const std::pair<const char*, double> cases[] = {
      {"+05:30", 5.5},  {"+0530", 5.5},  {"+05", 5},    {"-0800", -8}, {"EST", 11},  {"est", 11},
      {"GMT", 0},       {"XYZ", 0},      {"+2500", 0},  {"", 0},       {"  +0100 rest", 1},
      {"CHADT", 13.75}, {"ChST", 10},    {"+05x30", 0}, {"IST", 1},    {"NPT", 5.75}, {"VET", -4.5},
  };
  // Offsets come back as a fraction of a day: +05:30 is 5.5 / 24.
  for (const auto& [text, hours] : cases) EXPECT_NEAR(ParseTimeZoneOffset(text), hours / 24, 1e-9) << text;
  EXPECT_EQ(TimeZoneNameToOffset("CST"), "+1030");
  // An unknown name gives a minus sign with zeros, which sets it apart from a real zero offset
  // written +0000.
  EXPECT_EQ(TimeZoneNameToOffset("nowhere"), "-0000");
}

TEST(TimeZones, FormatZoneOffset) {
  // The flag matters only for a zero offset; 60 minutes with the flag set is still written +0100.
  EXPECT_EQ(FormatZoneOffset(0, true), "GMT");
  EXPECT_EQ(FormatZoneOffset(0, false), "+0000");
  // Minutes are split into hours and minutes after the sign is set aside: 330 is 5 times 60 plus
  // 30.
  EXPECT_EQ(FormatZoneOffset(-330, false), "-0530");
  EXPECT_EQ(FormatZoneOffset(60, true), "+0100");
  EXPECT_EQ(FormatZoneOffset(765, false), "+1245");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(42), "42");
}

TEST(Names, DaysAndMonths) {
  // Days run from 1 for Sunday to 7 for Saturday, and 0 means not found. Full names are not
  // accepted.
  EXPECT_EQ(DayOfWeekFromName("sun"), 1);
  EXPECT_EQ(DayOfWeekFromName("SAT"), 7);
  EXPECT_EQ(DayOfWeekFromName("Sunday"), 0);
  // Short names from several languages are matched without regard to case, accented letters
  // included. The last December literal is split in two because C is a hex digit and would
  // otherwise be read as part of the escape before it.
  const std::pair<const char*, int> months[] = {{"jan", 1}, {"ENO", 1},  {"F\xC3\x89V", 2}, {"f\xC3\xa9v", 2},
                                                {"MRT", 3}, {"ab", 4},   {"MEI", 5},        {"JUI", 7},
                                                {"ao\xC3\xbbt", 8}, {"SBRE", 9}, {"OKT", 10}, {"D\xC3\x89" "C", 12},
                                                {"", 0},    {"NOVEMBER", 0}};
  for (const auto& [text, month] : months) EXPECT_EQ(MonthFromName(text), month) << text;
}

TEST(DateArithmetic, AddDateTimeAndEncodeDateWeek) {
  // In a negative value the fraction still counts forward from midnight: -1.25 is day -1 at 06:00.
  // Half a day later is 18:00 on the same day, written -1.75, where plain addition would give
  // -0.75.
  EXPECT_DOUBLE_EQ(AddDateTime(-1.25, 0.5), -1.75);
  EXPECT_DOUBLE_EQ(AddDateTime(1.5, 0.75), 2.25);
  EXPECT_DOUBLE_EQ(AddDateTime(-1.25, 1), 0.25);
  EXPECT_DOUBLE_EQ(AddDateTime(0.25, -1), -1.25);
  EXPECT_NEAR(AddDateTime(1.1, -0.25), 0.85, 1e-12);
  EXPECT_DOUBLE_EQ(AddDateTimeClamped(MinDateTime, -2), MinInternetDateTime);

  // After year and month come the weekday, 0 for Sunday, and its occurrence in the month, then the
  // hour. The Sundays of March 2024 are 3, 10, 17, 24 and 31, so the fifth is the 31st.
  ExpectSameSecond(EncodeDateWeek(2024, 3, 0, 5, 2, 0, 0, 0), At(2024, 3, 31, 2));
  ExpectSameSecond(EncodeDateWeek(2024, 10, 0, 1, 3, 0, 0, 0), At(2024, 10, 6, 3));
  ExpectSameSecond(EncodeDateWeek(2024, 11, 0, 1, 2, 0, 0, 0), At(2024, 11, 3, 2));  // US fall-back Sunday
  ExpectSameSecond(EncodeDateWeek(2024, 3, 0, 2, 2, 0, 0, 0), At(2024, 3, 10, 2));   // US spring-forward Sunday
  ExpectSameSecond(EncodeDateWeek(2024, 2, 4, 5, 0, 0, 0, 0), At(2024, 2, 29));      // last Thursday, leap year
  EXPECT_THROW(EncodeDateWeek(2024, 13, 0, 1, 0, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeDateWeek(2024, 1, 0, 1, 24, 0, 0, 0), EConvertError);
}

// Conversions take the offset in force at the instant, not the one of now.
TEST(LocalTime, FollowsDaylightSavingOfTheInstant) {
  ZoneScope zone("Europe/Berlin");
  // Spring forward at 01:00 UTC, fall back at 01:00 UTC.
  ExpectSameSecond(UniversalToLocalTime(At(2024, 3, 31, 0, 30)), At(2024, 3, 31, 1, 30));
  // An hour of UTC after the line above, local time has moved by two: 02:00 to 03:00 does not
  // exist on that day.
  ExpectSameSecond(UniversalToLocalTime(At(2024, 3, 31, 1, 30)), At(2024, 3, 31, 3, 30));
  ExpectSameSecond(UniversalToLocalTime(At(2024, 10, 27, 0, 30)), At(2024, 10, 27, 2, 30));
  // Two different instants give the same local 02:30, so a local time in that hour cannot be
  // turned back into a single UTC time.
  ExpectSameSecond(UniversalToLocalTime(At(2024, 10, 27, 1, 30)), At(2024, 10, 27, 2, 30));
  // Offsets are in seconds and positive to the east.
  EXPECT_EQ(GetUtcOffsetAtUtc(At(2024, 1, 15)), 3600);
  EXPECT_EQ(GetUtcOffsetAtUtc(At(2024, 7, 15)), 7200);
  EXPECT_EQ(GetUtcOffsetAtLocal(At(2024, 7, 15, 12)), 7200);
  ExpectSameSecond(LocalToUniversalTime(At(2024, 7, 15, 12)), At(2024, 7, 15, 10));
  ExpectSameSecond(LocalToUniversalTime(At(2024, 1, 15, 12)), At(2024, 1, 15, 11));
  ExpectSameSecond(InternetDateToLocalTime("Sun, 14 Jan 2024 17:00:00 GMT"), At(2024, 1, 14, 18));
  ExpectSameSecond(InternetDateToLocalTime("Sun, 14 Jul 2024 17:00:00 GMT"), At(2024, 7, 14, 19));
  // The offset in the text is applied first: 17:00 -0400 is 21:00 UTC, which is 23:00 in Berlin's
  // summer.
  ExpectSameSecond(InternetDateToLocalTime("Sun, 14 Jul 2024 17:00:00 -0400"), At(2024, 7, 14, 23));
}

// DateTimeToRfc822 against `TZ=America/New_York date -R -d '<local time>'`
// (the day is written without a leading zero, so days from 10 on compare).
TEST(LocalTime, Rfc822MatchesDateR) {
  ZoneScope zone("America/New_York");
  EXPECT_EQ(DateTimeToRfc822(At(2024, 7, 14, 12), false), "Sun, 14 Jul 2024 12:00:00 -0400");
  EXPECT_EQ(DateTimeToRfc822(At(2024, 1, 14, 12), false), "Sun, 14 Jan 2024 12:00:00 -0500");
  EXPECT_EQ(DateTimeToRfc822(At(2024, 11, 3, 12), false), "Sun, 3 Nov 2024 12:00:00 -0500");
  // Replaces the zone while the first scope is still alive; C++ destroys the two in reverse order.
  ZoneScope utc("UTC");
  EXPECT_EQ(DateTimeToRfc822(At(1994, 11, 6, 8, 49, 37), true), "Sun, 6 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(DateTimeToRfc822(At(1994, 11, 16, 8, 49, 37), false), "Wed, 16 Nov 1994 08:49:37 +0000");
}

TEST(Clock, UnixTimesAndOffsets) {
  // This zone is five and a half hours ahead all year, so 19800 seconds holds whatever the date of
  // the run.
  ZoneScope zone("Asia/Kolkata");
  EXPECT_EQ(GetUtcOffset(), 19800);
  EXPECT_EQ(GetLocalUtcOffset(), 19800);
  EXPECT_DOUBLE_EQ(QsUtils::GetUtcOffsetDays(), 19800.0 / 86400);
  // The clock moves during the test, so the readings are bracketed by two calls to time instead of
  // compared for equality.
  std::int64_t before = std::time(nullptr);
  std::int64_t unix = QsUtils::GetUnixTime();
  std::int64_t local = QsUtils::GetLocalUnixTime();
  std::int64_t after = std::time(nullptr);
  EXPECT_GE(unix, before);
  EXPECT_LE(unix, after);
  // The local value is the Unix time plus the zone offset; taking off 19800 must bring it back
  // between the two readings.
  EXPECT_GE(local - 19800, before);
  EXPECT_LE(local - 19800, after);
}

}  // namespace
