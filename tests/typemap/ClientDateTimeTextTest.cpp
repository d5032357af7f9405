// Client time stamps, dates and times of day written as text under the
// driver's layouts straight from their integers, against the road they took
// before: the stored date-time, its internal form and the registry's text
// routine, for every fraction scale. Edge days and times, a seeded spread,
// short targets, and values outside the calendar or one day left to the
// converters.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "NumericDateHarness.h"
#include "memdata/MemData.h"
#include "rtl/DateTime.h"
#include "tests/typemap/ClientCalendarFixture.h"
#include "typemap/ClientTimeStamps.h"
#include "typemap/DirectText.h"

using namespace numdate;
using ClientTimeStamps::TClientForm;

namespace {

using ClientCalendarFixture::DayUnits;
using ClientCalendarFixture::FirstDay;
using ClientCalendarFixture::LastDay;

using ClientCalendarFixture::DriverSettings;

// Form decides which numbers count: the Date form uses no Time and the Time form uses no Date, and
// the tests pass 0 for the unused one.
struct TValue {
  TClientForm Form;
  std::int32_t Date;
  std::uint32_t Time;
};

std::string Where(const TValue& v, int scale) {
  return "form " + std::to_string(static_cast<int>(v.Form)) + " date " + std::to_string(v.Date) + " time " +
         std::to_string(v.Time) + " scale " + std::to_string(scale);
}

// The client's bytes of the value.
void Bytes(const TValue& v, std::uint8_t* out) {
  // A time of day occupies the first four bytes by itself, and the rest of the caller's buffer
  // stays unset. The other forms put the date first and the time behind it.
  if (v.Form == TClientForm::Time) {
    std::memcpy(out, &v.Time, 4);
    return;
  }
  std::memcpy(out, &v.Date, 4);
  std::memcpy(out + 4, &v.Time, 4);
}

// The text target's text and status on the former road.
TConvertStatus Before(const TValue& v, int scale, std::int32_t destLen, std::string& text) {
  // The integers first become a TDateTime, then the internal form for the chosen format, and then
  // text through the converter. Source kind and format must be switched together, because the
  // converter reads the internal bytes according to its source kind.
  TDateTime stored = 0;
  TDataType source = dtDateTime;
  TDateFormat format = dfMSecs;
  switch (v.Form) {
    case TClientForm::Date:
      stored = ClientTimeStamps::DateToDateTime(v.Date);
      source = dtDate;
      format = dfDate;
      break;
    case TClientForm::Time:
      stored = ClientTimeStamps::TimeToDateTime(v.Time);
      source = dtTime;
      format = dfTime;
      break;
    // Time stamps keep the dtDateTime and dfMSecs set above.
    default: stored = ClientTimeStamps::ToDateTime({v.Date, v.Time}); break;
  }
  // Eight cleared bytes of raw storage for whichever internal form the format selects; the number
  // itself is not used as an integer.
  std::uint64_t internal = 0;
  TData::DateTimeToInternal(&stored, &internal, false, format);
  const TConvertCall c(source, dtString, &internal, TextCall("", destLen, scale, true, &DriverSettings()));
  text = c.Target.Text();
  return c.Status;
}

void ExpectSame(const TValue& v) {
  std::uint8_t bytes[8];
  Bytes(v, bytes);
  // A client time counts 1/10,000 s, so scales 0 to 4 run from no fraction digits to all it can
  // hold.
  for (int scale = 0; scale <= 4; ++scale) {
    std::string old;
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next value;
    // the message therefore names value and scale.
    ASSERT_EQ(Before(v, scale, 64, old), csSuccess) << Where(v, scale);
    char out[32];
    // The returned length marks the end of the text, so the comparison does not depend on a
    // terminator. The longest text, a time stamp with four fraction digits, takes 24 of the 32
    // characters.
    const int length = ClientTimeStamps::WriteDriverText(v.Form, bytes, scale, out);
    ASSERT_GE(length, 0) << Where(v, scale);
    ASSERT_EQ(std::string(out, static_cast<std::size_t>(length)), old) << Where(v, scale);
  }
}

}  // namespace

TEST(ClientDateTimeText, TheDriverSettingsAreTheDriverLayout) {
  // The comparisons below depend on this: both roads must write the same layout, or their texts
  // would differ for reasons unrelated to the values.
  EXPECT_TRUE(DirectText::IsDriverLayout(DriverSettings()));
}

TEST(ClientDateTimeText, EdgeValuesMatchTheConverters) {
  // Besides the ends of the calendar, these surround day 0 of the client count and day 15018,
  // which is 1899-12-30. There the TDateTime is zero, and earlier days are negative, where the
  // time fraction is easily taken the wrong way.
  const std::int32_t days[] = {FirstDay, FirstDay + 1, -1,     0,      1,     15017, 15018, 15019,  15078,
                               -94494,   -21446,       51603,  60369,  -15018, -15019, LastDay - 1, LastDay};
  // Many of these sit one unit before a carry: 9999 is 0.9999 s, 599999 is 59.9999 s, 35999999
  // ends the first hour and 863999999 ends the day. Rounding up instead of cutting off would
  // change the second, minute, hour or date.
  const std::uint32_t times[] = {0,      1,        5,         9,         10,        99,        999,      1000,
                                 9999,   10000,    10001,     599999,    35999999,  432000000, 432001234,
                                 863990000, 863999990, 863999999, 123456789};
  for (std::int32_t d : days) {
    ExpectSame({TClientForm::Date, d, 0});
    for (std::uint32_t t : times) ExpectSame({TClientForm::TimeStamp, d, t});
  }
  for (std::uint32_t t : times) ExpectSame({TClientForm::Time, 0, t});
}

TEST(ClientDateTimeText, SpreadMatchesTheConverters) {
  // The fixed seed repeats the same sequence, so a failing value turns up again on the next run.
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::int32_t> day(FirstDay, LastDay);
  std::uniform_int_distribution<std::uint32_t> time(0, DayUnits - 1);
  for (int i = 0; i < 20000; ++i) {
    // Inside braces the draws are evaluated from left to right, so the day is always drawn before
    // the time.
    ExpectSame({TClientForm::TimeStamp, day(random), time(random)});
    ExpectSame({TClientForm::Date, day(random), 0});
    ExpectSame({TClientForm::Time, 0, time(random)});
  }
}

TEST(ClientDateTimeText, KnownTexts) {
  struct TCase {
    TValue Value;
    int Scale;
    const char* Text;
  };
  // 450060000 units are 45006 s, which is 12:30:06. A time stamp on a whole second still shows
  // .000 at scale 4, while a time of day shows no fraction. A fourth digit appears only when it is
  // not zero: .1230 is written as .123, but .9999 in full. Scale 0 drops the .1234 without
  // rounding.
  const TCase cases[] = {
      {{TClientForm::TimeStamp, LastDay, DayUnits - 1}, 4, "9999-12-31 23:59:59.9999"},
      {{TClientForm::TimeStamp, 51603, 450060000}, 4, "2000-02-29 12:30:06.000"},
      {{TClientForm::TimeStamp, 51603, 450061234}, 0, "2000-02-29 12:30:06"},
      {{TClientForm::Date, FirstDay, 0}, 4, "0001-01-01"},
      {{TClientForm::Time, 0, 450060000}, 4, "12:30:06"},
      {{TClientForm::Time, 0, 450061230}, 4, "12:30:06.123"},
  };
  for (const TCase& c : cases) {
    std::uint8_t bytes[8];
    Bytes(c.Value, bytes);
    char out[32];
    const int length = ClientTimeStamps::WriteDriverText(c.Value.Form, bytes, c.Scale, out);
    ASSERT_GE(length, 0) << c.Text;
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), c.Text);
  }
}

TEST(ClientDateTimeText, ValuesOutsideTheCalendarOrTheDayAreLeftToTheConverters) {
  // Most rows lie one step past a limit: the day before the first, the day after the last, and
  // DayUnits, which would be 24:00:00. A valid date does not excuse a bad time, as the row with
  // date 0 shows, and the None form has no text at all.
  const TValue outside[] = {{TClientForm::Date, FirstDay - 1, 0},      {TClientForm::Date, LastDay + 1, 0},
                            {TClientForm::TimeStamp, INT32_MIN, 0},    {TClientForm::TimeStamp, 0, DayUnits},
                            {TClientForm::Time, 0, DayUnits},          {TClientForm::Time, 0, UINT32_MAX},
                            {TClientForm::None, 0, 0}};
  for (const TValue& v : outside) {
    std::uint8_t bytes[8];
    Bytes(v, bytes);
    char out[32];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(ClientTimeStamps::WriteDriverText(v.Form, bytes, 4, out), -1) << Where(v, 4);
    // The refusal must come before the first character is written, so the caller can still pass
    // the value to the converters with its buffer as it was.
    EXPECT_EQ(out[0], 0x5A) << Where(v, 4);
  }
}
