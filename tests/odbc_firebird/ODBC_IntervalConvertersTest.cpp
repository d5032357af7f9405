// Tests of the interval converters: the text form both ways, numbers, time
// values, interval-to-interval and raw bytes, called directly and through
// the pairs registered in the driver's converter registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ODBCConverterHarness.h"
#include "OdbcTestSupport.h"
#include "odbc_firebird/ODBC_IntervalConverters.h"
#include "rtl/Bcd.h"
#include "rtl/DateTime.h"

namespace {

using namespace ODBC_IntervalConverters;
using ODBCConverterHarness::TCall;
using OdbcTest::TOdbcSession;
using OdbcTest::TOdbcStatement;

// An interval of kind kind; the fields not used by the kind stay zero.
struct TFields {
  // The order of the members matters: some rows use plain braces, so {1, 2} means year 1, month 2,
  // and {} means an interval of zero.
  SQLUINTEGER Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Fraction = 0;
};

// Fields by name: F().Day(3).Hour(4).
struct F : TFields {
  // The setters return the object itself, so calls can be chained on a temporary. F adds no data
  // of its own, which is why slicing it into a TFields member of a case table loses nothing.
  F& Year(SQLUINTEGER v) { return Set(&TFields::Year, v); }
  F& Month(SQLUINTEGER v) { return Set(&TFields::Month, v); }
  F& Day(SQLUINTEGER v) { return Set(&TFields::Day, v); }
  F& Hour(SQLUINTEGER v) { return Set(&TFields::Hour, v); }
  F& Minute(SQLUINTEGER v) { return Set(&TFields::Minute, v); }
  F& Second(SQLUINTEGER v) { return Set(&TFields::Second, v); }
  F& Fraction(SQLUINTEGER v) { return Set(&TFields::Fraction, v); }

 private:
  // The pointer to member picks the field to write, so one body serves the seven setters.
  F& Set(SQLUINTEGER TFields::*field, SQLUINTEGER v) {
    this->*field = v;
    return *this;
  }
};

// Builds the structure handed to the converters and, through Describe, the expected values. It
// doesn't check that a field belongs to the kind: a day given with SQL_IS_HOUR would be stored as
// it is. Magnitudes are unsigned, and the sign is held apart from them.
SQL_INTERVAL_STRUCT Make(int kind, bool negative, const TFields& f) {
  SQL_INTERVAL_STRUCT iv;
  // Clears padding and the unused part of the union too. Describe prints the fields a kind does
  // not use, and the raw byte test compares whole structures with memcmp, so leftover bytes would
  // cause false mismatches.
  std::memset(&iv, 0, sizeof iv);
  iv.interval_type = static_cast<SQLINTERVAL>(kind);
  iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  // The value part is a union, so the kind decides which member is written. Describe makes the
  // same choice when it reads; the two conditions have to stay in step.
  if (kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH) {
    iv.intval.year_month.year = f.Year;
    iv.intval.year_month.month = f.Month;
  } else {
    iv.intval.day_second.day = f.Day;
    iv.intval.day_second.hour = f.Hour;
    iv.intval.day_second.minute = f.Minute;
    iv.intval.day_second.second = f.Second;
    iv.intval.day_second.fraction = f.Fraction;
  }
  return iv;
}

// Every field of the structure, for comparisons.
std::string Describe(const SQL_INTERVAL_STRUCT& iv) {
  // Comparing text makes a failed check print the differing field. Day 5 gives "type=3 sign=0
  // day=5 hour=0 minute=0 second=0 fraction=0", so a converter that leaves rubbish in an unused
  // field of a day-time kind is caught as well.
  std::string text = "type=" + std::to_string(iv.interval_type) + " sign=" + std::to_string(iv.interval_sign);
  if (iv.interval_type == SQL_IS_YEAR || iv.interval_type == SQL_IS_MONTH || iv.interval_type == SQL_IS_YEAR_TO_MONTH)
    return text + " year=" + std::to_string(iv.intval.year_month.year) +
           " month=" + std::to_string(iv.intval.year_month.month);
  const auto& d = iv.intval.day_second;
  return text + " day=" + std::to_string(d.day) + " hour=" + std::to_string(d.hour) +
         " minute=" + std::to_string(d.minute) + " second=" + std::to_string(d.second) +
         " fraction=" + std::to_string(d.fraction);
}

// Expected values take the same way through Make, so fields the caller left out are compared as
// zeros.
std::string Describe(int kind, bool negative, const TFields& f) { return Describe(Make(kind, negative, f)); }

// Relies on the dtInterval codes standing in the same order as the ODBC kinds, which run from
// SQL_IS_YEAR = 1 to SQL_IS_MINUTE_TO_SECOND = 13. SQL_IS_DAY = 3 gives dtIntervalYear + 2. The
// registration test checks the way back with KindOfCode.
TDataType CodeOf(int kind) { return static_cast<TDataType>(dtIntervalYear + kind - 1); }

// ---------------- Text form ----------------

struct TTextCase {
  std::string Text;
  int Kind;  // requested
  TConvertStatus Status;
  // Also filled for a cut fraction, since the shortened value is still delivered then. Empty means
  // the result is not looked at.
  std::string Expected;  // Describe of the result on success
};

TEST(IntervalText, ParsesTheLiteralForms) {
  const std::string oneTwo = Describe(SQL_IS_YEAR_TO_MONTH, false, {1, 2});
  // Braces, the INTERVAL keyword, the quotes and the qualifier may be missing; without a qualifier
  // the requested kind says how to read the value. A qualifier that is present must name the
  // requested kind: '90:30' reads as minutes and seconds, but the same value marked HOUR TO MINUTE
  // is refused for that request. Numbers end at 2147483647, although the structure's fields are
  // unsigned and could hold more.
  const std::vector<TTextCase> cases = {
      {"{INTERVAL '1-2' YEAR TO MONTH}", SQL_IS_YEAR_TO_MONTH, csSuccess, oneTwo},
      {"INTERVAL '1-2' YEAR TO MONTH", SQL_IS_YEAR_TO_MONTH, csSuccess, oneTwo},
      {"'1-2' year to month", SQL_IS_YEAR_TO_MONTH, csSuccess, oneTwo},
      {"1-2", SQL_IS_YEAR_TO_MONTH, csSuccess, oneTwo},
      {"1-2", SQL_IS_HOUR_TO_MINUTE, csInvalidIntervalValue, ""},
      {"-'5' DAY", SQL_IS_DAY, csSuccess, Describe(SQL_IS_DAY, true, F().Day(5))},
      {"{interval +'5' day}", SQL_IS_DAY, csSuccess, Describe(SQL_IS_DAY, false, F().Day(5))},
      {"'5'", SQL_IS_MINUTE, csSuccess, Describe(SQL_IS_MINUTE, false, F().Minute(5))},
      {"7", SQL_IS_MONTH, csSuccess, Describe(SQL_IS_MONTH, false, F().Month(7))},
      {"'7' HOUR(2)", SQL_IS_HOUR, csSuccess, Describe(SQL_IS_HOUR, false, F().Hour(7))},
      {"'1 2:03:04.5' DAY TO SECOND", SQL_IS_DAY_TO_SECOND, csSuccess,
       Describe(SQL_IS_DAY_TO_SECOND, false, F().Day(1).Hour(2).Minute(3).Second(4).Fraction(500))},
      {"'1 2:03:04' DAY(3) TO SECOND(6, 3)", SQL_IS_DAY_TO_SECOND, csSuccess,
       Describe(SQL_IS_DAY_TO_SECOND, false, F().Day(1).Hour(2).Minute(3).Second(4))},
      {"'1 2' DAY TO HOUR", SQL_IS_DAY_TO_HOUR, csSuccess, Describe(SQL_IS_DAY_TO_HOUR, false, F().Day(1).Hour(2))},
      {"'1 2:3' DAY TO MINUTE", SQL_IS_DAY_TO_MINUTE, csSuccess,
       Describe(SQL_IS_DAY_TO_MINUTE, false, F().Day(1).Hour(2).Minute(3))},
      {"'2:3:4.25' HOUR TO SECOND", SQL_IS_HOUR_TO_SECOND, csSuccess,
       Describe(SQL_IS_HOUR_TO_SECOND, false, F().Hour(2).Minute(3).Second(4).Fraction(250))},
      {"'90:30'", SQL_IS_MINUTE_TO_SECOND, csSuccess,
       Describe(SQL_IS_MINUTE_TO_SECOND, false, F().Minute(90).Second(30))},
      {"'90:30' MINUTE TO SECOND", SQL_IS_MINUTE_TO_SECOND, csSuccess,
       Describe(SQL_IS_MINUTE_TO_SECOND, false, F().Minute(90).Second(30))},
      {"'3:30.5' MINUTE TO SECOND", SQL_IS_MINUTE_TO_SECOND, csSuccess,
       Describe(SQL_IS_MINUTE_TO_SECOND, false, F().Minute(3).Second(30).Fraction(500))},
      {"'90:30' HOUR TO MINUTE", SQL_IS_MINUTE_TO_SECOND, csInvalidIntervalValue, ""},
      // The fraction counts milliseconds from the decimal point.
      {"'5.5' SECOND", SQL_IS_SECOND, csSuccess, Describe(SQL_IS_SECOND, false, F().Second(5).Fraction(500))},
      {"'5.05' SECOND", SQL_IS_SECOND, csSuccess, Describe(SQL_IS_SECOND, false, F().Second(5).Fraction(50))},
      {"'5.005' SECOND", SQL_IS_SECOND, csSuccess, Describe(SQL_IS_SECOND, false, F().Second(5).Fraction(5))},
      {"5.25", SQL_IS_SECOND, csSuccess, Describe(SQL_IS_SECOND, false, F().Second(5).Fraction(250))},
      {"'5.1230' SECOND", SQL_IS_SECOND, csSuccess, Describe(SQL_IS_SECOND, false, F().Second(5).Fraction(123))},
      {"'5.1234' SECOND", SQL_IS_SECOND, csFractionTruncated,
       Describe(SQL_IS_SECOND, false, F().Second(5).Fraction(123))},
      {"'5' SECOND", SQL_IS_SECOND, csSuccess, Describe(SQL_IS_SECOND, false, F().Second(5))},
      {"'2147483647' DAY", SQL_IS_DAY, csSuccess, Describe(SQL_IS_DAY, false, F().Day(2147483647))},
      // Refused texts.
      {"'2147483648' DAY", SQL_IS_DAY, csInvalidIntervalValue, ""},
      {"'1 2147483648:0' DAY TO MINUTE", SQL_IS_DAY_TO_MINUTE, csInvalidIntervalValue, ""},
      {"'5.2147483648' SECOND", SQL_IS_SECOND, csInvalidIntervalValue, ""},
      {"", SQL_IS_DAY, csInvalidIntervalValue, ""},
      {"''", SQL_IS_DAY, csInvalidIntervalValue, ""},
      {"'1-2 YEAR TO MONTH", SQL_IS_YEAR_TO_MONTH, csInvalidIntervalValue, ""},
      {"'1-2' YEAR TO", SQL_IS_YEAR_TO_MONTH, csInvalidIntervalValue, ""},
      {"'1-2' YEAR MONTH", SQL_IS_YEAR_TO_MONTH, csInvalidIntervalValue, ""},
      {"'1-2' MONTH TO YEAR", SQL_IS_YEAR_TO_MONTH, csInvalidIntervalValue, ""},
      {"'1-2' YEAR TO MONTH X", SQL_IS_YEAR_TO_MONTH, csInvalidIntervalValue, ""},
      {"'5' FOO", SQL_IS_DAY, csInvalidIntervalValue, ""},
      {"'5' SECOND(X)", SQL_IS_SECOND, csInvalidIntervalValue, ""},
      {"'5' DAY", SQL_IS_HOUR, csInvalidIntervalValue, ""},
      {"'5.5' DAY", SQL_IS_DAY, csInvalidIntervalValue, ""},
      {"'1:2:3:4' HOUR TO SECOND", SQL_IS_HOUR_TO_SECOND, csInvalidIntervalValue, ""},
      {"'1 2:3:4.5.6' DAY TO SECOND", SQL_IS_DAY_TO_SECOND, csInvalidIntervalValue, ""},
      {"'1 2 3' DAY TO HOUR", SQL_IS_DAY_TO_HOUR, csInvalidIntervalValue, ""},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.Text + " as kind " + std::to_string(c.Kind));
    // Left uninitialised: a successful parse has to fill the whole structure itself, as Describe
    // reads the unused fields too.
    SQL_INTERVAL_STRUCT result;
    EXPECT_EQ(TextToInterval(c.Text, result, c.Kind), c.Status);
    // Rows with csFractionTruncated are compared here as well: '5.1234' must give 123 milliseconds
    // together with the status, while '5.1230' loses only a zero and counts as a success.
    if (!c.Expected.empty()) {
      EXPECT_EQ(Describe(result), c.Expected);
    }
  }
}

struct TWriteCase {
  int Kind;
  bool Negative;
  TFields Fields;
  // The one form the writer produces: braces, the keyword, the sign before the opening quote, then
  // the qualifier.
  std::string Text;
};

// Every kind written and read back to the same structure.
TEST(IntervalText, WritesEveryKindAndReadsItBack) {
  // Whole fields are written without leading zeros. The fraction is padded to three digits and
  // then loses its trailing zeros: 7 becomes .007, 50 becomes .05 and 700 becomes .7. Without the
  // padding, 7 and 700 would read back as the same value.
  const std::vector<TWriteCase> cases = {
      {SQL_IS_YEAR, false, F().Year(12), "{INTERVAL '12' YEAR}"},
      {SQL_IS_MONTH, true, F().Month(300), "{INTERVAL -'300' MONTH}"},
      {SQL_IS_DAY, false, F().Day(2147483647), "{INTERVAL '2147483647' DAY}"},
      {SQL_IS_HOUR, false, F().Hour(25), "{INTERVAL '25' HOUR}"},
      {SQL_IS_MINUTE, false, F().Minute(0), "{INTERVAL '0' MINUTE}"},
      {SQL_IS_SECOND, false, F().Second(5).Fraction(250), "{INTERVAL '5.25' SECOND}"},
      {SQL_IS_SECOND, false, F().Second(5).Fraction(5), "{INTERVAL '5.005' SECOND}"},
      {SQL_IS_SECOND, false, F().Second(5).Fraction(50), "{INTERVAL '5.05' SECOND}"},
      {SQL_IS_YEAR_TO_MONTH, false, F().Year(1).Month(2), "{INTERVAL '1-2' YEAR TO MONTH}"},
      {SQL_IS_DAY_TO_HOUR, false, F().Day(3).Hour(4), "{INTERVAL '3 4' DAY TO HOUR}"},
      {SQL_IS_DAY_TO_MINUTE, true, F().Day(3).Hour(4).Minute(5), "{INTERVAL -'3 4:5' DAY TO MINUTE}"},
      {SQL_IS_DAY_TO_SECOND, true, F().Day(3).Hour(4).Minute(5).Second(6).Fraction(7),
       "{INTERVAL -'3 4:5:6.007' DAY TO SECOND}"},
      {SQL_IS_DAY_TO_SECOND, true, F().Day(3).Hour(4).Minute(5).Second(6).Fraction(700),
       "{INTERVAL -'3 4:5:6.7' DAY TO SECOND}"},
      {SQL_IS_HOUR_TO_MINUTE, false, F().Hour(10).Minute(30), "{INTERVAL '10:30' HOUR TO MINUTE}"},
      {SQL_IS_HOUR_TO_SECOND, false, F().Hour(1).Minute(2).Second(3), "{INTERVAL '1:2:3' HOUR TO SECOND}"},
      {SQL_IS_MINUTE_TO_SECOND, false, F().Minute(90).Second(30).Fraction(999),
       "{INTERVAL '90:30.999' MINUTE TO SECOND}"},
  };
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const SQL_INTERVAL_STRUCT iv = Make(c.Kind, c.Negative, c.Fields);
    std::string text;
    // 100 is longer than the texts in the table, so the length limit plays no part here;
    // DestinationLength covers it.
    EXPECT_EQ(IntervalToText(iv, c.Kind, text, 100), csSuccess);
    EXPECT_EQ(text, c.Text);
    SQL_INTERVAL_STRUCT back;
    EXPECT_EQ(TextToInterval(text, back, c.Kind), csSuccess);
    // Compared with the structure that was written, so writer and reader cannot drift apart even
    // if both changed.
    EXPECT_EQ(Describe(back), Describe(iv));
  }
  // A fraction beyond the milliseconds is no valid value.
  std::string text;
  // 1500 milliseconds are not carried over into 6.5 seconds; the value is refused.
  EXPECT_EQ(IntervalToText(Make(SQL_IS_SECOND, false, F().Second(5).Fraction(1500)), SQL_IS_SECOND, text, 100),
            csInvalidIntervalValue);
}

TEST(IntervalText, DestinationLength) {
  // Written as {INTERVAL '5.25' SECOND}, which is 24 characters. The part before the decimal
  // point, {INTERVAL '5, takes 12.
  const SQL_INTERVAL_STRUCT seconds = Make(SQL_IS_SECOND, false, F().Second(5).Fraction(250));
  const SQL_INTERVAL_STRUCT days = Make(SQL_IS_DAY, false, F().Day(5));  // {INTERVAL '5' DAY}: 18
  const struct {
    const SQL_INTERVAL_STRUCT* Interval;
    int Kind;
    std::int32_t DestLen;
    TConvertStatus Status;
  } cases[] = {
      {&seconds, SQL_IS_SECOND, 24, csSuccess},           {&seconds, SQL_IS_SECOND, 23, csFractionTruncated},
      {&seconds, SQL_IS_SECOND, 12, csFractionTruncated}, {&seconds, SQL_IS_SECOND, 11, csValueOverflow},
      {&seconds, SQL_IS_SECOND, 0, csValueOverflow},      {&days, SQL_IS_DAY, 18, csSuccess},
      {&days, SQL_IS_DAY, 17, csValueOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.DestLen);
    std::string text;
    EXPECT_EQ(IntervalToText(*c.Interval, c.Kind, text, c.DestLen), c.Status);
  }
}

TEST(IntervalText, TokensAndQualifiers) {
  // Covers the token rules in one text: quoted and bracketed parts stay whole with their
  // delimiters and inner spaces, a run of digits ends where letters begin, and other signs stand
  // alone.
  const std::string text = "  {a} 'b c' (1, 2) [x] \"q\" 123ABC-:";
  std::size_t at = 0;
  std::vector<std::string> tokens;
  // The call moves the position on past the token it returns. An empty token ends the loop.
  for (std::string t = NextIntervalToken(text, at); !t.empty(); t = NextIntervalToken(text, at)) tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"{a}", "'b c'", "(1, 2)", "[x]", "\"q\"", "123", "ABC", "-", ":"}));
  // The position belongs to one text and has to be reset before another is read.
  at = 0;
  // An unclosed quote also gives an empty token, so a caller cannot tell it from the end of the
  // text by the token alone.
  EXPECT_EQ(NextIntervalToken("'open", at), "");

  // Rest is the token that follows the qualifier: reading one includes its optional precision and
  // one token beyond, which lets a caller look for TO. Two precisions are accepted after SECOND
  // but not after DAY, and empty places as in (,) are allowed. The result 0 is free to mean "no
  // qualifier" because the kinds start at 1.
  struct {
    const char* Text;
    int Field;
    const char* Rest;
  } qualifiers[] = {
      {"YEAR", SQL_IS_YEAR, ""},
      {"SECOND(2, 3) TO", SQL_IS_SECOND, "TO"},
      {"SECOND(,) X", SQL_IS_SECOND, "X"},
      {"DAY(2,3)", 0, ""},
      {"HOUR(A)", 0, ""},
      {"WEEK", 0, ""},
  };
  for (const auto& q : qualifiers) {
    SCOPED_TRACE(q.Text);
    std::size_t position = 0;
    std::string token;
    // A refused qualifier must leave the token empty as well as return 0.
    EXPECT_EQ(ReadIntervalQualifier(q.Text, position, token), q.Field);
    EXPECT_EQ(token, q.Rest);
  }
}

// The text pairs of the registry, narrow and wide, both directions.
TEST(IntervalText, RegisteredTextPairs) {
  // 40 milliseconds must appear as .04 in the text and come back as 40.
  const SQL_INTERVAL_STRUCT iv = Make(SQL_IS_HOUR_TO_SECOND, true, F().Hour(1).Minute(2).Second(3).Fraction(40));
  TCall narrow;
  EXPECT_EQ(narrow.Get(dtIntervalHourToSecond, dtString, &iv, sizeof iv, 100), csSuccess);
  EXPECT_EQ(narrow.Text(), "{INTERVAL -'1:2:3.04' HOUR TO SECOND}");
  TCall wide;
  EXPECT_EQ(wide.Get(dtIntervalHourToSecond, dtWideString, &iv, sizeof iv, 100), csSuccess);
  EXPECT_EQ(wide.WideText(), u"{INTERVAL -'1:2:3.04' HOUR TO SECOND}");

  // The reader is given the form without braces, which the writer does not produce.
  const std::string text = "INTERVAL -'1:2:3.04' HOUR TO SECOND";
  TCall back;
  EXPECT_EQ(back.Get(dtString, dtIntervalHourToSecond, text.data(), static_cast<std::int32_t>(text.size()), 0),
            csSuccess);
  EXPECT_EQ(Describe(back.As<SQL_INTERVAL_STRUCT>()), Describe(iv));
  const std::u16string wideText = u"'1:2:3.04' HOUR TO SECOND";
  TCall wideBack;
  // Put names the pair in the same order as Get but moves the data from the second type to the
  // first, here from wide text into the interval. This text has no minus, so the expected sign is
  // positive.
  EXPECT_EQ(wideBack.Put(dtIntervalHourToSecond, dtWideString, wideText.data(),
                         static_cast<std::int32_t>(wideText.size()), 0),
            csSuccess);
  EXPECT_EQ(Describe(wideBack.As<SQL_INTERVAL_STRUCT>()),
            Describe(Make(SQL_IS_HOUR_TO_SECOND, false, F().Hour(1).Minute(2).Second(3).Fraction(40))));
  // A refused text leaves the buffer untouched unless errors are ignored.
  const std::string bad = "'1-2' YEAR TO MONTH";
  // The text is a valid interval but of the year-month family, so it can't be read as days.
  TCall strict;
  EXPECT_EQ(strict.Get(dtString, dtIntervalDay, bad.data(), static_cast<std::int32_t>(bad.size()), 0),
            csInvalidIntervalValue);
  EXPECT_TRUE(strict.Untouched(sizeof(SQL_INTERVAL_STRUCT)));
  // A short text buffer: the fraction is cut, the status says so.
  TCall shortBuffer;
  // The text up to the decimal point, {INTERVAL -'1:2:3, takes 17 characters and the whole takes
  // 37. The limit of 20 falls between them, so this is a cut fraction and not an overflow.
  EXPECT_EQ(shortBuffer.Get(dtIntervalHourToSecond, dtString, &iv, sizeof iv, 20, 0, true), csFractionTruncated);
}

// ---------------- Numbers ----------------

// The fraction counts milliseconds: '5.5' SECOND is 5.5 s as a double and as
// a time of day, and fractions 5, 50 and 500 are three different values.
TEST(IntervalNumbers, FractionIsMilliseconds) {
  SQL_INTERVAL_STRUCT iv;
  // The checks below read iv, so a failed parse ends the test here.
  ASSERT_EQ(TextToInterval("'5.5' SECOND", iv, SQL_IS_SECOND), csSuccess);
  double value = 0;
  EXPECT_EQ(IntervalToDouble(iv, SQL_IS_SECOND, value), csSuccess);
  EXPECT_DOUBLE_EQ(value, 5.5);
  std::int32_t msecs = 0;
  // This function counts in milliseconds, so 5.5 s is 5500. The registered dtTime pairs count in
  // 1/10,000 s instead.
  EXPECT_EQ(IntervalToTimeValue(iv, SQL_IS_SECOND, msecs), csSuccess);
  EXPECT_EQ(msecs, 5500);

  const struct {
    SQLUINTEGER Fraction;
    double Value;
  } fractions[] = {{5, 5.005}, {50, 5.05}, {500, 5.5}, {250, 5.25}, {999, 5.999}};
  for (const auto& f : fractions) {
    SCOPED_TRACE(f.Fraction);
    // The sign applies to seconds and fraction together: 5 s and 50 ms with the sign set is -5.05.
    EXPECT_EQ(IntervalToDouble(Make(SQL_IS_SECOND, true, F().Second(5).Fraction(f.Fraction)), SQL_IS_SECOND, value),
              csSuccess);
    EXPECT_DOUBLE_EQ(value, -f.Value);
  }
  std::int64_t whole = 0;
  // The whole part is delivered along with the status: 5.25 s gives 5.
  EXPECT_EQ(IntervalToInt64(Make(SQL_IS_SECOND, false, F().Second(5).Fraction(250)), SQL_IS_SECOND, whole),
            csFractionTruncated);
  EXPECT_EQ(whole, 5);
  // A kind of two fields has no single number, even when its second field is zero as here.
  EXPECT_EQ(IntervalToInt64(Make(SQL_IS_DAY_TO_HOUR, false, F().Day(1)), SQL_IS_DAY_TO_HOUR, whole),
            csInvalidDataMapping);
}

TEST(IntervalNumbers, Int64ToInterval) {
  // Starts with seconds and a fraction in place, so that anything the conversion fails to clear
  // shows up in Describe.
  SQL_INTERVAL_STRUCT iv = Make(SQL_IS_SECOND, false, F().Second(9).Fraction(9));
  // 300 months stay 300 months; they are not turned into 25 years.
  EXPECT_EQ(Int64ToInterval(300, iv, SQL_IS_MONTH, false), csSuccess);
  EXPECT_EQ(Describe(iv), Describe(SQL_IS_MONTH, false, F().Month(300)));
  // The rest of the value part is cleared: no fraction left behind.
  iv = Make(SQL_IS_SECOND, false, F().Second(9).Fraction(9));
  EXPECT_EQ(Int64ToInterval(-7, iv, SQL_IS_SECOND, false), csSuccess);
  EXPECT_EQ(Describe(iv), Describe(SQL_IS_SECOND, true, F().Second(7)));
  EXPECT_EQ(Int64ToInterval(300, iv, SQL_IS_YEAR_TO_MONTH, false), csInvalidDataMapping);
  // 4294967296 is 2^32, one more than an unsigned 32-bit field holds.
  EXPECT_EQ(Int64ToInterval(4294967296LL, iv, SQL_IS_DAY, false), csValueOutOfRange);
  // Neither refused call may have changed the structure, so it still holds the -7 seconds from
  // above.
  EXPECT_EQ(Describe(iv), Describe(SQL_IS_SECOND, true, F().Second(7)));
  // INT64_MIN has no positive counterpart in 64 bits, so its magnitude cannot be had by a plain
  // negation. With errors ignored the field gets its largest value and the minus sign is kept.
  EXPECT_EQ(Int64ToInterval(INT64_MIN, iv, SQL_IS_DAY, true), csValueOutOfRange);
  EXPECT_EQ(Describe(iv), Describe(SQL_IS_DAY, true, F().Day(4294967295u)));
  // Numbers may use the full unsigned range of the field, unlike the text form, which ends at
  // 2147483647.
  EXPECT_EQ(Int64ToInterval(4294967295LL, iv, SQL_IS_DAY, false), csSuccess);
  EXPECT_EQ(Describe(iv), Describe(SQL_IS_DAY, false, F().Day(4294967295u)));
}

// Interval to integer targets: range checks with the nearer bound stored
// when errors are ignored.
TEST(IntervalNumbers, RegisteredIntegerTargets) {
  // The rows sit at the edge of a target's range or beyond it: 127 fits dtInt8 and 128 does not,
  // and -300 is stored as -128 when errors are ignored. For unsigned targets the nearer bound of a
  // negative value is 0.
  const struct {
    TDataType Target;
    std::int64_t Days;  // negative: sign 1
    bool Ignore;
    TConvertStatus Status;
    std::int64_t Stored;
  } cases[] = {
      {dtInt8, 127, false, csSuccess, 127},
      {dtInt8, 128, false, csValueOutOfRange, 0},
      {dtInt8, 300, true, csValueOutOfRange, 127},
      {dtInt8, -300, true, csValueOutOfRange, -128},
      {dtUInt8, -1, true, csValueOutOfRange, 0},
      {dtInt16, -32768, false, csSuccess, -32768},
      {dtUInt16, 65536, true, csValueOutOfRange, 65535},
      {dtInt32, -4294967295LL, true, csValueOutOfRange, INT32_MIN},
      {dtUInt32, 4294967295LL, false, csSuccess, 4294967295LL},
      {dtInt64, -4294967295LL, false, csSuccess, -4294967295LL},
      {dtUInt64, -5, true, csValueOutOfRange, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Target) + " " + std::to_string(c.Days));
    // The structure holds a magnitude and a sign, so a negative number of days is negated first.
    // This is done in 64 bits, where -4294967295 turns into 4294967295 without overflow.
    const SQL_INTERVAL_STRUCT iv =
        Make(SQL_IS_DAY, c.Days < 0, F().Day(static_cast<SQLUINTEGER>(c.Days < 0 ? -c.Days : c.Days)));
    TCall call;
    EXPECT_EQ(call.Get(dtIntervalDay, c.Target, &iv, sizeof iv, 0, 0, c.Ignore), c.Status);
    std::int64_t stored = 0;
    // Reads the buffer in the width and signedness of the target. A wider read would take in bytes
    // the converter did not write, and an unsigned read of -128 would give 128.
    switch (c.Target) {
      case dtInt8: stored = call.As<std::int8_t>(); break;
      case dtUInt8: stored = call.As<std::uint8_t>(); break;
      case dtInt16: stored = call.As<std::int16_t>(); break;
      case dtUInt16: stored = call.As<std::uint16_t>(); break;
      case dtInt32: stored = call.As<std::int32_t>(); break;
      case dtUInt32: stored = call.As<std::uint32_t>(); break;
      case dtUInt64: stored = static_cast<std::int64_t>(call.As<std::uint64_t>()); break;
      default: stored = call.As<std::int64_t>(); break;
    }
    // A refused conversion must not write at all. Eight bytes cover the widest target in the
    // table; the value read above is meaningless in that case and is not compared.
    if (c.Status == csSuccess || c.Ignore)
      EXPECT_EQ(stored, c.Stored);
    else
      EXPECT_TRUE(call.Untouched(8));
  }
}

TEST(IntervalNumbers, RegisteredNumberSources) {
  TCall month;
  const std::int32_t three = 300;
  // Numbers go into the one field of the kind, so 300 is read as 300 months.
  EXPECT_EQ(month.Get(dtInt32, dtIntervalMonth, &three, 4, 0), csSuccess);
  EXPECT_EQ(Describe(month.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_MONTH, false, F().Month(300)));

  TCall tooBig;
  const std::int64_t big = 4294967296LL;
  EXPECT_EQ(tooBig.Get(dtInt64, dtIntervalDay, &big, 8, 0), csValueOutOfRange);
  EXPECT_TRUE(tooBig.Untouched(sizeof(SQL_INTERVAL_STRUCT)));

  // An unsigned value of 2^63 or more is out of range, never 0 and success.
  const std::uint64_t huge = 9223372036854775808ull;
  TCall hugeStrict;
  // Read as a signed 64-bit number, 2^63 would turn negative, so the range has to be checked
  // before such a step.
  EXPECT_EQ(hugeStrict.Get(dtUInt64, dtIntervalDay, &huge, 8, 0), csValueOutOfRange);
  EXPECT_TRUE(hugeStrict.Untouched(sizeof(SQL_INTERVAL_STRUCT)));
  TCall hugeIgnored;
  EXPECT_EQ(hugeIgnored.Get(dtUInt64, dtIntervalDay, &huge, 8, 0, 0, true), csValueOutOfRange);
  // The substitute is positive. A minus here would mean that the unsigned source had been taken
  // for a signed one.
  EXPECT_EQ(Describe(hugeIgnored.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_DAY, false, F().Day(4294967295u)));
  const std::uint64_t five = 5;
  TCall small;
  EXPECT_EQ(small.Get(dtUInt64, dtIntervalHour, &five, 8, 0), csSuccess);
  EXPECT_EQ(Describe(small.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_HOUR, false, F().Hour(5)));

  // With errors ignored, the two values that are too large end differently. 5e9 fits a 64-bit
  // integer but not the field, so the field's maximum is stored; 1e30 does not fit 64 bits either,
  // and zero days are stored. Both report csValueOutOfRange.
  const struct {
    double Value;
    bool Ignore;
    TConvertStatus Status;
    std::string Expected;  // empty: untouched
  } floats[] = {
      {-7.0, false, csSuccess, Describe(SQL_IS_DAY, true, F().Day(7))},
      {5.7, false, csFractionTruncated, ""},
      {5.7, true, csFractionTruncated, Describe(SQL_IS_DAY, false, F().Day(5))},
      {1e30, false, csValueOutOfRange, ""},
      {1e30, true, csValueOutOfRange, Describe(SQL_IS_DAY, false, {})},
      {5e9, true, csValueOutOfRange, Describe(SQL_IS_DAY, false, F().Day(4294967295u))},
  };
  for (const auto& f : floats) {
    SCOPED_TRACE(f.Value);
    TCall call;
    EXPECT_EQ(call.Get(dtFloat, dtIntervalDay, &f.Value, 8, 0, 0, f.Ignore), f.Status);
    // Without errors ignored, 5.7 is refused outright: the status names the cut fraction and no 5
    // is stored.
    if (f.Expected.empty())
      EXPECT_TRUE(call.Untouched(sizeof(SQL_INTERVAL_STRUCT)));
    else
      EXPECT_EQ(Describe(call.As<SQL_INTERVAL_STRUCT>()), f.Expected);
  }

  // dtBCD is an integer scaled by 10,000, so 123456 stands for 12.3456 and leaves 12 days.
  const std::int64_t bcd = 123456;  // 12.3456
  TCall fromBcd;
  EXPECT_EQ(fromBcd.Get(dtBCD, dtIntervalDay, &bcd, 8, 0, 0, true), csFractionTruncated);
  EXPECT_EQ(Describe(fromBcd.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_DAY, false, F().Day(12)));

  const TBcd fmt = StrToBcd("-42");
  TCall fromFmt;
  EXPECT_EQ(fromFmt.Get(dtFMTBCD, dtIntervalMinute, &fmt, sizeof fmt, 0), csSuccess);
  EXPECT_EQ(Describe(fromFmt.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_MINUTE, true, F().Minute(42)));

  // The magnitude is given in hex, 0x7b = 123. The last argument is the sign, where 1 means
  // positive.
  const TSqlNumeric numeric = ODBCConverterHarness::NumericOf("7b", 10, 0, 1);  // 123
  TCall fromNumeric;
  EXPECT_EQ(fromNumeric.Get(dtPackedDecimal, dtIntervalYear, &numeric, sizeof numeric, 0), csSuccess);
  EXPECT_EQ(Describe(fromNumeric.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_YEAR, false, F().Year(123)));

  // A dtBool true is the number -1 and must give minus one day, while the dtPackedBoolean bit
  // below counts as plus one.
  const std::int16_t trueValue = -1;
  TCall fromBool;
  EXPECT_EQ(fromBool.Get(dtBool, dtIntervalDay, &trueValue, 2, 0), csSuccess);
  EXPECT_EQ(Describe(fromBool.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_DAY, true, F().Day(1)));
  const std::uint8_t bit = 1;
  TCall fromBit;
  EXPECT_EQ(fromBit.Get(dtPackedBoolean, dtIntervalDay, &bit, 1, 0), csSuccess);
  EXPECT_EQ(Describe(fromBit.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_DAY, false, F().Day(1)));
}

TEST(IntervalNumbers, RegisteredNumberTargets) {
  const SQL_INTERVAL_STRUCT seconds = Make(SQL_IS_SECOND, true, F().Second(1).Fraction(500));
  TCall toFloat;
  EXPECT_EQ(toFloat.Get(dtIntervalSecond, dtFloat, &seconds, sizeof seconds, 0), csSuccess);
  EXPECT_DOUBLE_EQ(toFloat.As<double>(), -1.5);
  TCall toSingle;
  EXPECT_EQ(toSingle.Get(dtIntervalSecond, dtSingle, &seconds, sizeof seconds, 0), csSuccess);
  EXPECT_FLOAT_EQ(toSingle.As<float>(), -1.5f);
  TCall toBcd;
  EXPECT_EQ(toBcd.Get(dtIntervalSecond, dtBCD, &seconds, sizeof seconds, 0), csSuccess);
  // Scaled by 10,000: -1.5 becomes -15000.
  EXPECT_EQ(toBcd.As<std::int64_t>(), -15000);
  TCall toFmt;
  EXPECT_EQ(toFmt.Get(dtIntervalSecond, dtFMTBCD, &seconds, sizeof seconds, 0), csSuccess);
  EXPECT_EQ(BcdToStr(toFmt.As<TBcd>()), "-1.5");
  TCall toNumeric;
  const SQL_INTERVAL_STRUCT days = Make(SQL_IS_DAY, true, F().Day(123));
  // The last two arguments are precision 10 and scale 2. The 123 days are therefore stored as
  // 12300, which is 0x300c, and the minus sign goes to the separate Sign member as 0.
  EXPECT_EQ(toNumeric.Get(dtIntervalDay, dtPackedDecimal2, &days, sizeof days, 10, 2), csSuccess);
  const TSqlNumeric n = toNumeric.As<TSqlNumeric>();
  EXPECT_EQ(ODBCConverterHarness::HexMagnitude(n), "300c");  // 12300 at scale 2
  EXPECT_EQ(n.Sign, 0);
  TCall toBool;
  EXPECT_EQ(toBool.Get(dtIntervalDay, dtBool, &days, sizeof days, 0), csSuccess);
  // The number is passed on as it is and not reduced to true or false; the dtPackedBoolean target
  // below does reduce it, to 1.
  EXPECT_EQ(toBool.As<std::int16_t>(), -123);
  TCall toBit;
  EXPECT_EQ(toBit.Get(dtIntervalDay, dtPackedBoolean, &days, sizeof days, 0), csSuccess);
  EXPECT_EQ(toBit.As<std::uint8_t>(), 1);
  TCall fractionCut;
  // The cut goes towards zero: -1.5 gives -1, not -2.
  EXPECT_EQ(fractionCut.Get(dtIntervalSecond, dtInt32, &seconds, sizeof seconds, 0, 0, true), csFractionTruncated);
  EXPECT_EQ(fractionCut.As<std::int32_t>(), -1);
}

// ---------------- Time values ----------------

TEST(IntervalTime, ToTimeAndDateTime) {
  // Fields must lie in the range of a clock: 25 hours, 60 minutes or 1000 milliseconds are refused
  // and not carried over. Days are left out when the kind also has time fields, so 9 days
  // 1:02:03.5 gives 3600000 + 120000 + 3500 = 3723500 ms. A kind without any time field cannot be
  // mapped.
  const struct {
    int Kind;
    TFields Fields;
    TConvertStatus Status;
    std::int32_t Msecs;
  } cases[] = {
      {SQL_IS_HOUR, F().Hour(23), csSuccess, 23 * 3600000},
      {SQL_IS_HOUR, F().Hour(25), csInvalidDateTimeValue, 0},
      {SQL_IS_DAY_TO_SECOND, F().Day(9).Hour(1).Minute(2).Second(3).Fraction(500), csSuccess, 3723500},
      {SQL_IS_MINUTE_TO_SECOND, F().Minute(60), csInvalidDateTimeValue, 0},
      {SQL_IS_SECOND, F().Second(5).Fraction(1000), csInvalidDateTimeValue, 0},
      {SQL_IS_DAY, F().Day(1), csInvalidDataMapping, 0},
      {SQL_IS_YEAR_TO_MONTH, F().Year(1), csInvalidDataMapping, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.Kind, false, c.Fields));
    const SQL_INTERVAL_STRUCT iv = Make(c.Kind, false, c.Fields);
    TCall time;
    EXPECT_EQ(time.Get(CodeOf(c.Kind), dtTime, &iv, sizeof iv, 0), c.Status);
    if (c.Status == csSuccess) {
      EXPECT_EQ(time.As<std::int32_t>(), c.Msecs * 10);  // the time form counts 1/10,000 s
    }
    TCall dateTime;
    EXPECT_EQ(dateTime.Get(CodeOf(c.Kind), dtDateTime, &iv, sizeof iv, 0), c.Status);
    if (c.Status == csSuccess) {
      // A date-time counts milliseconds, with 86400000 to the day. A bare time is placed on day
      // 693594, which is 1899-12-30.
      EXPECT_DOUBLE_EQ(dateTime.As<double>(), 693594.0 * 86400000 + c.Msecs);
    }
  }
}

TEST(IntervalTime, FromTimeAndDateTime) {
  // Times in 1/10,000 s.
  const std::int32_t tenThirty = (10 * 60 + 30) * 600000;
  // Ten hours are 360000000 units, and the added 5000 are half a second.
  const std::int32_t tenAndAHalfSecond = 10 * 36000000 + 5000;
  // The fields are those of the clock and are not folded into smaller units: 10:30 does not become
  // 630 minutes, so SQL_IS_MINUTE is refused over the hours and SQL_IS_HOUR over the minutes. For
  // MINUTE TO SECOND, 615000 units are 61.5 s, stored as 1 minute, 1 second and 500 ms.
  const struct {
    std::int32_t Units;
    int Kind;
    bool Ignore;
    TConvertStatus Status;
    std::string Expected;  // empty: untouched
  } cases[] = {
      {tenThirty, SQL_IS_HOUR, false, csValueOutOfRange, ""},
      {tenThirty, SQL_IS_HOUR_TO_MINUTE, false, csSuccess,
       Describe(SQL_IS_HOUR_TO_MINUTE, false, F().Hour(10).Minute(30))},
      {tenThirty, SQL_IS_MINUTE, false, csValueOutOfRange, ""},
      {tenThirty, SQL_IS_DAY_TO_SECOND, false, csSuccess,
       Describe(SQL_IS_DAY_TO_SECOND, false, F().Hour(10).Minute(30))},
      {15000, SQL_IS_SECOND, false, csSuccess, Describe(SQL_IS_SECOND, false, F().Second(1).Fraction(500))},
      {615000, SQL_IS_MINUTE_TO_SECOND, false, csSuccess,
       Describe(SQL_IS_MINUTE_TO_SECOND, false, F().Minute(1).Second(1).Fraction(500))},
      // The interval's fraction keeps milliseconds: a tenth beyond them is cut.
      {15001, SQL_IS_SECOND, false, csFractionTruncated, ""},
      {15001, SQL_IS_SECOND, true, csFractionTruncated, Describe(SQL_IS_SECOND, false, F().Second(1).Fraction(500))},
      // Milliseconds with no place in the kind are not dropped silently.
      {tenAndAHalfSecond, SQL_IS_HOUR, false, csFractionTruncated, ""},
      {tenAndAHalfSecond, SQL_IS_HOUR, true, csFractionTruncated, Describe(SQL_IS_HOUR, false, F().Hour(10))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Units) + " as kind " + std::to_string(c.Kind));
    TCall call;
    EXPECT_EQ(call.Get(dtTime, CodeOf(c.Kind), &c.Units, 4, 0, 0, c.Ignore), c.Status);
    if (c.Expected.empty())
      EXPECT_TRUE(call.Untouched(sizeof(SQL_INTERVAL_STRUCT)));
    else
      EXPECT_EQ(Describe(call.As<SQL_INTERVAL_STRUCT>()), c.Expected);
  }
  TCall day;
  // A time has nothing to put into a day-only kind, and ignoring errors does not change that.
  EXPECT_EQ(day.Get(dtTime, dtIntervalDay, &tenThirty, 4, 0, 0, true), csInvalidDataMapping);

  // A date other than 1899-12-30 is dropped with its status.
  const double newYear = 738886.0 * 86400000 + 10 * 3600000;  // 2024-01-01 10:00
  TCall dated;
  // The hour alone would fit, but losing the date is reported, and without errors ignored nothing
  // is written.
  EXPECT_EQ(dated.Get(dtDateTime, dtIntervalHour, &newYear, 8, 0), csDataTruncated);
  EXPECT_TRUE(dated.Untouched(sizeof(SQL_INTERVAL_STRUCT)));
  TCall datedIgnored;
  EXPECT_EQ(datedIgnored.Get(dtDateTime, dtIntervalHour, &newYear, 8, 0, 0, true), csDataTruncated);
  EXPECT_EQ(Describe(datedIgnored.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_HOUR, false, F().Hour(10)));

  // A value before 0001-01-01 stays a failure, also when errors are ignored
  // (its substitute, midnight of 1899-12-30, is written then).
  const double before = -1.0;
  TCall negative;
  EXPECT_EQ(negative.Get(dtDateTime, dtIntervalHourToSecond, &before, 8, 0), csInvalidDateTimeValue);
  EXPECT_TRUE(negative.Untouched(sizeof(SQL_INTERVAL_STRUCT)));
  TCall negativeIgnored;
  EXPECT_EQ(negativeIgnored.Get(dtDateTime, dtIntervalHourToSecond, &before, 8, 0, 0, true), csInvalidDateTimeValue);
  EXPECT_EQ(Describe(negativeIgnored.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_HOUR_TO_SECOND, false, {}));
}

// ---------------- Interval to interval ----------------

TEST(IntervalToIntervalPairs, FieldRules) {
  // Conversion copies fields of the same name and does no arithmetic. One year and five months do
  // not become 17 months: the year has no place in SQL_IS_MONTH, so a non-zero year is out of
  // range, while a zero one is dropped without complaint. Kinds with no field in common, such as
  // hours and days, cannot be mapped at all.
  const struct {
    int From;
    TFields Fields;
    bool Negative;
    int To;
    TConvertStatus Status;
    std::string Expected;
  } cases[] = {
      {SQL_IS_YEAR_TO_MONTH, F().Year(0).Month(5), false, SQL_IS_MONTH, csSuccess,
       Describe(SQL_IS_MONTH, false, F().Month(5))},
      {SQL_IS_YEAR_TO_MONTH, F().Year(1).Month(5), false, SQL_IS_MONTH, csValueOutOfRange, ""},
      {SQL_IS_HOUR, F().Hour(1), false, SQL_IS_DAY, csInvalidDataMapping, ""},
      {SQL_IS_YEAR, F().Year(1), false, SQL_IS_DAY_TO_SECOND, csInvalidDataMapping, ""},
      {SQL_IS_DAY, F().Day(4), true, SQL_IS_DAY_TO_SECOND, csSuccess, Describe(SQL_IS_DAY_TO_SECOND, true, F().Day(4))},
      {SQL_IS_DAY_TO_SECOND, F().Day(1).Hour(2).Minute(3).Second(4).Fraction(5), false, SQL_IS_HOUR_TO_SECOND,
       csValueOutOfRange, ""},
      {SQL_IS_DAY_TO_SECOND, F().Hour(2).Minute(3).Second(4).Fraction(5), true, SQL_IS_HOUR_TO_SECOND, csSuccess,
       Describe(SQL_IS_HOUR_TO_SECOND, true, F().Hour(2).Minute(3).Second(4).Fraction(5))},
      // A fraction with no seconds to go to is reported, not dropped.
      {SQL_IS_DAY_TO_SECOND, F().Day(1).Fraction(500), false, SQL_IS_DAY, csFractionTruncated, ""},
      {SQL_IS_MINUTE_TO_SECOND, F().Minute(5), false, SQL_IS_HOUR_TO_MINUTE, csSuccess,
       Describe(SQL_IS_HOUR_TO_MINUTE, false, F().Minute(5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.From, c.Negative, c.Fields) + " to kind " + std::to_string(c.To));
    const SQL_INTERVAL_STRUCT iv = Make(c.From, c.Negative, c.Fields);
    TCall call;
    // Strict conversion: rows that expect a failure also expect the target to stay untouched.
    EXPECT_EQ(call.Get(CodeOf(c.From), CodeOf(c.To), &iv, sizeof iv, 0), c.Status);
    if (c.Expected.empty())
      EXPECT_TRUE(call.Untouched(sizeof(SQL_INTERVAL_STRUCT)));
    else
      EXPECT_EQ(Describe(call.As<SQL_INTERVAL_STRUCT>()), c.Expected);
  }
  // With errors ignored the fields both kinds have are copied.
  const SQL_INTERVAL_STRUCT iv = Make(SQL_IS_DAY_TO_SECOND, false, F().Day(1).Hour(2).Fraction(500));
  TCall ignored;
  // Both the day and the fraction are lost here. The lost day decides the status,
  // csValueOutOfRange, ahead of the cut fraction.
  EXPECT_EQ(ignored.Get(dtIntervalDayToSecond, dtIntervalHour, &iv, sizeof iv, 0, 0, true), csValueOutOfRange);
  EXPECT_EQ(Describe(ignored.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_HOUR, false, F().Hour(2)));
  // The put routine converts the other way.
  const SQL_INTERVAL_STRUCT hours = Make(SQL_IS_HOUR, false, F().Hour(7));
  TCall put;
  // The data again goes from the second type to the first, here from hours into DAY TO MINUTE,
  // whose other fields must be zero.
  EXPECT_EQ(put.Put(dtIntervalDayToMinute, dtIntervalHour, &hours, sizeof hours, 0), csSuccess);
  EXPECT_EQ(Describe(put.As<SQL_INTERVAL_STRUCT>()), Describe(SQL_IS_DAY_TO_MINUTE, false, F().Hour(7)));
}

// ---------------- Raw bytes and registration ----------------

TEST(IntervalRaw, StructureBytes) {
  const SQL_INTERVAL_STRUCT iv = Make(SQL_IS_DAY_TO_HOUR, true, F().Day(3).Hour(4));
  TCall toBytes;
  // 28 is the size of the structure: 4 bytes of type, 2 of sign, 2 of padding and 20 for the five
  // day-time fields.
  EXPECT_EQ(toBytes.Get(dtIntervalDayToHour, dtBytes, &iv, sizeof iv, 28), csSuccess);
  // The comparison takes in the padding bytes as well, which have a known value because Make
  // clears the structure first.
  EXPECT_EQ(std::memcmp(toBytes.Dest, &iv, 28), 0);
  TCall shortBytes;
  EXPECT_EQ(shortBytes.Get(dtIntervalDayToHour, dtBytes, &iv, sizeof iv, 27), csBinaryTruncated);
  TCall back;
  EXPECT_EQ(back.Get(dtBytes, dtIntervalDayToHour, &iv, 28, 0), csSuccess);
  EXPECT_EQ(Describe(back.As<SQL_INTERVAL_STRUCT>()), Describe(iv));
  TCall wrongLength;
  // As a source, the bytes must have exactly the length of the structure; 27 bytes are refused
  // rather than filled up.
  EXPECT_EQ(wrongLength.Get(dtBytes, dtIntervalDayToHour, &iv, 27, 0), csInvalidBinaryValue);
  EXPECT_TRUE(wrongLength.Untouched(28));
}

TEST(IntervalRegistration, PairsPresentAndAbsent) {
  TConverterManager& registry = ODBCConverterHarness::Registry();
  // Walks the 13 kinds by number, which works because SQL_IS_YEAR to SQL_IS_MINUTE_TO_SECOND are
  // consecutive.
  for (int kind = SQL_IS_YEAR; kind <= SQL_IS_MINUTE_TO_SECOND; ++kind) {
    const TDataType code = CodeOf(kind);
    SCOPED_TRACE(code);
    EXPECT_EQ(KindOfCode(code), kind);
    // The registry has no converter from a kind to itself, nor from dtCurrency. Code that looks up
    // a pair has to expect a null result.
    EXPECT_EQ(registry.GetOnDemandConverter(code, code), nullptr);
    EXPECT_EQ(registry.GetOnDemandConverter(dtCurrency, code), nullptr);
    for (TDataType partner : {dtTime, dtDateTime, dtString, dtWideString, dtExtString, dtExtWideString, dtBytes,
                              dtVarBytes, dtExtBytes, dtExtVarBytes}) {
      EXPECT_NE(registry.GetOnDemandConverter(code, partner), nullptr);
      EXPECT_NE(registry.GetOnDemandConverter(partner, code), nullptr);
    }
    // Numeric partners exist just for kinds of one field, matching the rule that a kind such as
    // DAY TO HOUR has no single number. Presence is compared with that rule in both directions, so
    // an extra pair fails as much as a missing one.
    for (TDataType partner : {dtInt32, dtFloat, dtBCD, dtPackedDecimal, dtPackedBoolean}) {
      const bool single = IsSingleFieldKind(kind);
      EXPECT_EQ(registry.GetOnDemandConverter(code, partner) != nullptr, single);
      EXPECT_EQ(registry.GetOnDemandConverter(partner, code) != nullptr, single);
    }
  }
  // 0 is the answer for a code that is not an interval; it cannot clash with a kind, as those
  // start at 1.
  EXPECT_EQ(KindOfCode(dtPackedBoolean), 0);
}

// ---------------- Through the driver ----------------

// Column values fetched into interval buffers with SQLGetData, and an
// interval parameter sent to an INTEGER parameter.
TEST(IntervalEndToEnd, GetDataAndParameters) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement st(session);
  // One row supplies the source types: integers, a time, and a text without a qualifier, which the
  // requested C type has to interpret.
  ASSERT_TRUE(st.Exec("SELECT 42, CAST('10:30:00' AS TIME), CAST('1 2:03:04.5' AS VARCHAR(20)), -7 FROM RDB$DATABASE"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
  const struct {
    SQLUSMALLINT Column;
    SQLSMALLINT CType;
    std::string Expected;
  } columns[] = {
      {1, SQL_C_INTERVAL_DAY, Describe(SQL_IS_DAY, false, F().Day(42))},
      {2, SQL_C_INTERVAL_HOUR_TO_MINUTE, Describe(SQL_IS_HOUR_TO_MINUTE, false, F().Hour(10).Minute(30))},
      {3, SQL_C_INTERVAL_DAY_TO_SECOND,
       Describe(SQL_IS_DAY_TO_SECOND, false, F().Day(1).Hour(2).Minute(3).Second(4).Fraction(500))},
      {4, SQL_C_INTERVAL_MINUTE, Describe(SQL_IS_MINUTE, true, F().Minute(7))},
  };
  for (const auto& c : columns) {
    SCOPED_TRACE(c.Column);
    SQL_INTERVAL_STRUCT value;
    // Filled with a pattern so that a field the driver leaves unwritten shows up in Describe and
    // does not pass as a zero.
    std::memset(&value, 0xCC, sizeof value);
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(st, c.Column, c.CType, &value, sizeof value, &indicator);
    // SQL_SUCCESS exactly: a conversion that loses something would return SQL_SUCCESS_WITH_INFO
    // and must not pass.
    ASSERT_EQ(rc, SQL_SUCCESS) << st.Diag();
    EXPECT_EQ(Describe(value), c.Expected);
  }
  // The handle is used for another query below, and ODBC refuses to execute on a statement whose
  // cursor is still open.
  SQLCloseCursor(st);

  // Binding keeps the addresses of the value and of its length and reads them at execution, so
  // both variables must live until Exec has run.
  SQL_INTERVAL_STRUCT parameter = Make(SQL_IS_SECOND, true, F().Second(5));
  SQLLEN length = sizeof parameter;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_INTERVAL_SECOND, SQL_INTEGER, 0, 0,
                                             &parameter, sizeof parameter, &length)))
      << st.Diag();
  ASSERT_TRUE(st.Exec("SELECT CAST(? AS INTEGER) + 1 FROM RDB$DATABASE"));
  // Minus five seconds arrive as the integer -5, and adding 1 gives -4, which shows that the sign
  // survived.
  EXPECT_EQ(st.Rows(), (std::vector<std::vector<std::string>>{{"-4"}}));
}

}  // namespace
