// Date-time encoding, time stamps, formatting and parsing. Day counts and
// weekdays were computed with Python's datetime.
#include <gtest/gtest.h>

#include <cmath>

#include "rtl/DateTime.h"

namespace {

// Checks that dates and times survive conversion between calendar parts, a floating-point day
// value, a time stamp and text. Most tests build a value with the encoders and then compare it
// with a decoded, formatted or parsed form, so the encoders underlie nearly everything else and
// are checked first against fixed day counts. Text tests pass their own format settings, which
// decide both the order of the date parts and the output.
TEST(DateTime, EncodeDateMatchesTheCalendar) {
  struct Case { int y, m, d; double days; int dayOfWeek; int dayNumber; };
  // Day values count from 1899-12-30 as 0 and day numbers from 0001-01-01 as 1, so they differ by
  // 693594: 45352 + 693594 = 738946. Weekdays run from Sunday as 1 to Saturday as 7. The years
  // 1600 and 2000 are leap years because 400 divides them.
  const Case cases[] = {
      {2024, 3, 1, 45352, 6, 738946},    {1, 1, 1, -693593, 2, 1},
      {9999, 12, 31, 2958465, 6, 3652059}, {2000, 2, 29, 36585, 3, 730179},
      {1899, 12, 29, -1, 6, 693593},     {1600, 2, 29, -109512, 3, 584082},
      {1970, 1, 1, 25569, 5, 719163},    {1899, 12, 30, 0, 7, 693594},
  };
  for (const Case& c : cases) {
    TDateTime v = EncodeDate(c.y, c.m, c.d);
    EXPECT_EQ(v, c.days) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(DayOfWeek(v), c.dayOfWeek) << c.y;
    EXPECT_EQ(DateTimeToTimeStamp(v).Date, c.dayNumber) << c.y;
    int y, m, d;
    DecodeDate(v, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
}

TEST(DateTime, DayNumbersDecodeToTheDatesThatEncodeToThem) {
  // Every day of the calendar: the decoded date is valid and encodes back
  // to its day number; the ends of the range are refused one day out.
  for (std::int32_t n = 1; n <= 3652059; ++n) {
    int y = 0, m = 0, d = 0;
    ASSERT_TRUE(DayNumberToDate(n, y, m, d)) << n;
    TDateTime v;
    ASSERT_TRUE(TryEncodeDate(y, m, d, v)) << n << ": " << y << "-" << m << "-" << d;
    ASSERT_EQ(DateTimeToTimeStamp(v).Date, n) << y << "-" << m << "-" << d;
  }
  // The sevens make it visible that a refused day number sets the parts to zero instead of leaving
  // them alone.
  int y = 7, m = 7, d = 7;
  EXPECT_FALSE(DayNumberToDate(0, y, m, d));
  EXPECT_FALSE(DayNumberToDate(3652060, y, m, d));
  EXPECT_EQ(y + m + d, 0);
}

TEST(DateTime, InvalidPartsAreRejected) {
  TDateTime v;
  // 1900 is divisible by 100 but not by 400, so it has no 29 February.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(2023, 13, 1, v));
  EXPECT_FALSE(TryEncodeDate(2023, 4, 31, v));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, v));
  try {
    EncodeDate(2023, 2, 29);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
  EXPECT_THROW(EncodeTime(25, 0, 0, 0), EConvertError);
}

TEST(DateTime, NegativeConventionBeforeTheEpoch) {
  // 1899-12-29 06:00 is -1.25: the time is subtracted from the day.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  int y, m, d, h, n, s, ms;
  // The whole part gives the day, -1, and the size of the fraction gives the time, 0.25 or 06:00.
  // Rounding down to -2 would give the wrong day and 18:00.
  DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
  EXPECT_EQ(y, 1899);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 29);
  EXPECT_EQ(h, 6);
  TTimeStamp ts = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(ts.Date, 693593);
  EXPECT_EQ(ts.Time, 21600000);
  EXPECT_EQ(TimeStampToDateTime(ts), -1.25);
}

TEST(DateTime, TimeStampsRoundToTheMillisecond) {
  // The extra 0.4 ms must round away and leave 999, without carrying into the next second.
  TTimeStamp ts = DateTimeToTimeStamp(EncodeDateTime(2024, 3, 1, 10, 20, 30, 999) + 0.4 / MSecsPerDay);
  EXPECT_EQ(ts.Time, (10 * 3600 + 20 * 60 + 30) * 1000 + 999);
  // The time comes first in the initializer: 43200000 ms is noon, and 693594 is the day whose
  // value is 0.
  EXPECT_EQ(TimeStampToDateTime({43200000, 693594}), 0.5);
  try {
    // Day number 0 lies before the first valid day; the message prints the date before the time.
    TimeStampToDateTime({5, 0});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.5' is not a valid timestamp");
  }
  EXPECT_THROW(TimeStampToDateTime({-1, 10}), EConvertError);
  TTimeStamp m = MSecsToTimeStamp(TimeStampToMSecs({1234, 700000}));
  EXPECT_EQ(m.Date, 700000);
  EXPECT_EQ(m.Time, 1234);
}

TEST(DateTime, FormatPictures) {
  TFormatSettings fs;
  TDateTime v = EncodeDateTime(2024, 3, 1, 14, 5, 9, 7);  // a Friday
  struct Case { const char* format; const char* text; };
  // The slash stands for the date separator of the settings, hence "1-3-24". The case of the am/pm
  // marker follows the picture for "am/pm" and "A/P". A doubled quote ends one quoted piece and
  // starts another, so no apostrophe appears in "oclock".
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-01 14:05:09.007"},
      {"d/m/yy", "1-3-24"},
      {"h:m", "14:5"},  // m after h is minutes
      {"hh:mm", "14:05"},
      {"ddd dddd mmm mmmm", "Fri Friday Mar March"},
      {"h:nn am/pm", "2:05 pm"},
      {"h:nn A/P", "2:05 P"},
      {"hh:nn ampm", "02:05 PM"},
      {"\"at\" hh 'o''clock'", "at 14 oclock"},
      {"c", "1-3-2024 14:05:09"},
      {"ddddd", "1-3-2024"},
      {"t", "14:05"},
      {"z", "7"},
      {"aaaa", "Friday"},
  };
  // The pictures "c" and "ddddd" take their date part from this setting, so it must be set before
  // the loop.
  fs.ShortDateFormat = "d/m/yyyy";
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, v, fs), c.text) << c.format;
  // At midnight the combined form leaves the time out, while the time-only form below still writes
  // it.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 1), fs), "1-3-2024");
  EXPECT_EQ(TimeToStr(EncodeTime(0, 0, 0, 0), fs), "00:00:00");
  EXPECT_EQ(FormatDateTime("h am/pm", EncodeTime(0, 30, 0, 0), fs), "12 am");
}

TEST(DateTime, ParsingFollowsTheSettings) {
  TFormatSettings fs;  // d/m/y with '-'
  TDateTime v;
  ASSERT_TRUE(TryStrToDate("30-12-1899", v, fs));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(TryStrToDateTime("1-3-2024 14:05:09", v, fs));
  EXPECT_EQ(v, EncodeDateTime(2024, 3, 1, 14, 5, 9, 0));
  ASSERT_TRUE(TryStrToTime("2:05 PM", v, fs));
  EXPECT_EQ(v, EncodeTime(14, 5, 0, 0));
  ASSERT_TRUE(TryStrToTime("10:20:30.5", v, fs));
  // The digits after the point are a decimal fraction: .5 means 500 ms, not 5.
  EXPECT_EQ(DateTimeToTimeStamp(v).Time % 1000, 500);
  // Text without a date is read as a time alone, on day 0.
  ASSERT_TRUE(TryStrToDateTime("10:20", v, fs));
  EXPECT_EQ(v, EncodeTime(10, 20, 0, 0));

  TFormatSettings iso = fs;
  // The order of the parts comes from this picture; the same text layout would not fit day-first
  // settings.
  iso.ShortDateFormat = "yyyy-mm-dd";
  ASSERT_TRUE(TryStrToDateTime("2024-03-01 10:20:30", v, iso));
  EXPECT_EQ(v, EncodeDateTime(2024, 3, 1, 10, 20, 30, 0));

  // Trailing text is refused as well as impossible parts, and an hour of 13 cannot be combined
  // with PM.
  const char* bad[] = {"", "31-2-2024", "1-3-2024 25:00", "x", "1-3-2024 10:00 junk", "13:00 PM"};
  for (const char* t : bad) EXPECT_FALSE(TryStrToDateTime(t, v, fs)) << t;
  try {
    StrToDate("99-99-99", fs);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"99-99-99\" is not a valid date format");
  }
}

TEST(DateTime, TwoDigitYearsUseTheCenturyWindow) {
  TFormatSettings fs;
  int year, m, d;
  // The window moves with the current date, so the expected range is computed from today instead
  // of being fixed.
  DecodeDate(Date(), year, m, d);
  TDateTime v;
  ASSERT_TRUE(TryStrToDate("1-1-00", v, fs));
  int y0;
  DecodeDate(v, y0, m, d);
  // The year is the one within 50 years before today up to 49 after.
  EXPECT_GE(y0, year - 50);
  EXPECT_LT(y0, year + 50);
  EXPECT_EQ(y0 % 100, 0);
}

TEST(DateTime, NowIsPlausible) {
  TDateTime n = Now();
  EXPECT_GT(n, EncodeDate(2020, 1, 1));
  EXPECT_LT(n, EncodeDate(2200, 1, 1));
  EXPECT_EQ(Date(), std::floor(Date()));
}

}  // namespace

namespace {

// The fraction of a second in 1/10,000 s units as text: four digits, or
// three when the last is 0, at most maxDigits; nothing for 0 when asked.
TEST(DateTime, TimeFractionTextDigits) {
  // Extra digits are cut, not rounded: 9999 at two digits gives .99. The sign and whole seconds
  // are ignored, so -1234 and 91234 both give .1234. A limit of zero or less gives no text, and a
  // limit above four adds no digits.
  struct Case { std::int32_t units; bool omitZero; int maxDigits; const char* text; };
  const Case cases[] = {
      {1234, false, 4, ".1234"}, {1230, false, 4, ".123"}, {5, false, 4, ".0005"}, {50, false, 4, ".005"},
      {0, false, 4, ".000"},     {0, true, 4, ""},         {9999, false, 2, ".99"}, {1234, false, 0, ""},
      {-1234, false, 4, ".1234"}, {91234, false, 4, ".1234"}, {7, false, -1, ""},  {4000, true, 9, ".400"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeFractionText(c.units, c.omitZero, c.maxDigits), c.text) << c.units << " " << c.maxDigits;
}

}  // namespace
