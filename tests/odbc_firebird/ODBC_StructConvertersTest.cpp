// Tests of the date, time and GUID structure converters, run through the
// registered pairs. Day numbers come from Python's date.toordinal (the same
// count: 0001-01-01 is day 1), GUID bytes from uuid.UUID.bytes_le.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/odbc_firebird/ODBCConverterHarness.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_struct_converters_test {

using ODBCConverterHarness::TCall;

namespace {

// Milliseconds in a day, kept as a double because a dtDateTime value here is day number times
// this, plus the milliseconds of the day. Even the last day, 3652059, gives about 3.2e14, far
// below 2^53, so the products are exact and the tests can compare doubles with EXPECT_EQ.
constexpr double MSecsPerDayD = 86400000.0;

// Takes plain ints so that the case tables need no casts. The fields are narrowed to 16 bits
// unchecked, so a negative argument would wrap to a large value. An all-zero date is accepted as
// it stands, which the time tests use for a stamp without a date.
TSQLTimeStamp Stamp(int y, int mo, int d, int h, int mi, int s, std::uint32_t fraction) {
  TSQLTimeStamp ts{};
  ts.Year = static_cast<std::uint16_t>(y);
  ts.Month = static_cast<std::uint16_t>(mo);
  ts.Day = static_cast<std::uint16_t>(d);
  ts.Hour = static_cast<std::uint16_t>(h);
  ts.Minute = static_cast<std::uint16_t>(mi);
  ts.Second = static_cast<std::uint16_t>(s);
  ts.Fractions = fraction;
  return ts;
}

bool SameDate(const TODBCDateStruct& d, int y, int m, int day) {
  return d.Year == y && d.Month == m && d.Day == day;
}
bool SameTime(const TODBCTimeStruct& t, int h, int m, int s) {
  return t.Hour == h && t.Minute == m && t.Second == s;
}

// Runs the pair strictly (a failure leaves the structure untouched) and
// with errors ignored, expecting the same status; the ignored run's
// structure stays in call.
void ExpectStrictAndIgnored(TCall& call, TDataType source, TDataType code, const void* value,
                            std::int32_t sourceLen, TConvertStatus status) {
  // The strict run has to come first: both runs share call's destination, and the ignored run
  // stores a result there even when the status reports an error.
  EXPECT_EQ(call.Get(source, code, value, sourceLen, 0), status);
  if (status != csSuccess) {
    // Six bytes are the whole structure, three 16-bit fields for a date as for a time. Truncation
    // statuses are held to this too, so a strict call that would lose part of the value stores
    // nothing.
    EXPECT_TRUE(call.Untouched(6));
  }
  EXPECT_EQ(call.Get(source, code, value, sourceLen, 0, 0, true), status);
}

}  // namespace

// ---------------- Date ----------------

TEST(ODBCDateStruct, ValidDatesBothWays) {
  // Takes each date out of the structure to four targets, then back into it from three sources.
  // The ASSERTs end the whole test at the first failed call, because the line after each one reads
  // the slot that call should have filled.
  struct TCase {
    std::int16_t Year;
    std::uint16_t Month, Day;
    std::int32_t DayNumber;
    const char* Text;
  };
  // The first and last accepted days, the substitute date 1899-12-30 (which is itself a valid
  // value), a leap day and 1970-01-01.
  const TCase cases[] = {
      {1, 1, 1, 1, "0001-01-01"},          {9999, 12, 31, 3652059, "9999-12-31"},
      {1899, 12, 30, 693594, "1899-12-30"}, {2024, 2, 29, 738945, "2024-02-29"},
      {1970, 1, 1, 719163, "1970-01-01"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TODBCDateStruct date{c.Year, c.Month, c.Day};
    TCall call;
    ASSERT_EQ(call.Get(dtPackedDate, dtDate, &date, 0, 0), csSuccess);
    EXPECT_EQ(call.As<std::int32_t>(), c.DayNumber);
    ASSERT_EQ(call.Get(dtPackedDate, dtDateTime, &date, 0, 0), csSuccess);
    // For 1970-01-01 this is 719163 * 86400000 = 62135683200000, midnight at the start of that
    // day.
    EXPECT_EQ(call.As<double>(), c.DayNumber * MSecsPerDayD);
    ASSERT_EQ(call.Get(dtPackedDate, dtString, &date, 0, 20), csSuccess);
    EXPECT_EQ(call.Text(), c.Text);
    ASSERT_EQ(call.Get(dtPackedDate, dtSQLTimeStamp, &date, 0, 0), csSuccess);
    const auto ts = call.As<TSQLTimeStamp>();
    EXPECT_TRUE(ts.Year == c.Year && ts.Month == c.Month && ts.Day == c.Day && ts.Hour == 0 && ts.Fractions == 0);

    TCall back;
    ASSERT_EQ(back.Get(dtDate, dtPackedDate, &c.DayNumber, 0, 0), csSuccess);
    EXPECT_TRUE(SameDate(back.As<TODBCDateStruct>(), c.Year, c.Month, c.Day));
    const double msecs = c.DayNumber * MSecsPerDayD;
    ASSERT_EQ(back.Get(dtDateTime, dtPackedDate, &msecs, 0, 0), csSuccess);
    EXPECT_TRUE(SameDate(back.As<TODBCDateStruct>(), c.Year, c.Month, c.Day));
    const std::string text = c.Text;
    ASSERT_EQ(back.Get(dtString, dtPackedDate, text.data(), static_cast<std::int32_t>(text.size()), 0), csSuccess);
    EXPECT_TRUE(SameDate(back.As<TODBCDateStruct>(), c.Year, c.Month, c.Day));
  }
}

TEST(ODBCDateStruct, InvalidDatesAreRefused) {
  // One case for each way to be wrong: month past 12 or zero, day past the end of its month
  // (February in a leap year and in a common one, April), all fields zero, and years on both sides
  // of 1 to 9999. The year field is signed, so -5 reaches the converter as a negative number.
  const TODBCDateStruct invalid[] = {{2024, 13, 1}, {2024, 2, 30}, {2023, 2, 29}, {0, 0, 0},
                                     {2024, 0, 10}, {2024, 4, 31}, {-5, 1, 1},   {10000, 1, 1}};
  for (const TODBCDateStruct& date : invalid) {
    SCOPED_TRACE(std::to_string(date.Year) + "-" + std::to_string(date.Month) + "-" + std::to_string(date.Day));
    for (TDataType target : {dtDate, dtDateTime, dtSQLTimeStamp, dtString}) {
      // A new call for each target, so the untouched check cannot be disturbed by an earlier
      // conversion.
      TCall call;
      EXPECT_EQ(call.Get(dtPackedDate, target, &date, 0, 20), csInvalidDateTimeValue) << target;
      // Sixteen bytes reach past the 4-byte day number and the 8-byte double, so a partial write
      // to either of them would show as well.
      EXPECT_TRUE(call.Untouched(16)) << target;
    }
    // With errors ignored the substitute is stored and the status still told.
    TCall call;
    EXPECT_EQ(call.Get(dtPackedDate, dtDate, &date, 0, 0, 0, true), csInvalidDateTimeValue);
    // 693594 is the day number of 1899-12-30, so the three targets checked here agree on one
    // substitute date.
    EXPECT_EQ(call.As<std::int32_t>(), 693594);
    EXPECT_EQ(call.Get(dtPackedDate, dtString, &date, 0, 20, 0, true), csInvalidDateTimeValue);
    EXPECT_EQ(call.Text(), "1899-12-30");
    EXPECT_EQ(call.Get(dtPackedDate, dtSQLTimeStamp, &date, 0, 0, 0, true), csInvalidDateTimeValue);
    const auto ts = call.As<TSQLTimeStamp>();
    EXPECT_TRUE(ts.Year == 1899 && ts.Month == 12 && ts.Day == 30);
  }
}

TEST(ODBCDateStruct, IntoTheStructure) {
  struct TCase {
    TDataType Source;
    std::int32_t DayNumber;  // dtDate, or the day of a dtDateTime
    double Extra;            // milliseconds added to a dtDateTime
    TConvertStatus Status;
    int Y, M, D;             // expected with errors ignored
  };
  // Day 739012 is 2024-05-06, 67 days after 2024-02-29 (738945). Days 0 and 3652060 lie just
  // outside the valid range of 1 to 3652059. A time of day, even one millisecond, is reported as
  // csDataTruncated but keeps the date, while an invalid day gives the substitute.
  const TCase cases[] = {
      {dtDate, 739012, 0, csSuccess, 2024, 5, 6},
      {dtDate, 0, 0, csInvalidDateTimeValue, 1899, 12, 30},
      {dtDate, 3652060, 0, csInvalidDateTimeValue, 1899, 12, 30},
      {dtDateTime, 739012, 0, csSuccess, 2024, 5, 6},
      {dtDateTime, 739012, 1, csDataTruncated, 2024, 5, 6},
      {dtDateTime, 739012, 43200000, csDataTruncated, 2024, 5, 6},
      {dtDateTime, -1, 0, csInvalidDateTimeValue, 1899, 12, 30},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DayNumber);
    // Holds either a 4-byte day number or an 8-byte double, aligned for the larger. For dtDate
    // only the first four bytes are set.
    alignas(8) Byte value[8];
    if (c.Source == dtDate) {
      std::memcpy(value, &c.DayNumber, 4);
    } else {
      // For the noon case this is 739012 * 86400000 + 43200000 = 63850680000000.
      const double msecs = c.DayNumber * MSecsPerDayD + c.Extra;
      std::memcpy(value, &msecs, 8);
    }
    TCall call;
    ExpectStrictAndIgnored(call, c.Source, dtPackedDate, value, 0, c.Status);
    EXPECT_TRUE(SameDate(call.As<TODBCDateStruct>(), c.Y, c.M, c.D));
  }
}

TEST(ODBCDateStruct, FromTimeStampsAndText) {
  struct TStampCase {
    TSQLTimeStamp Value;
    TConvertStatus Status;
  };
  // The status depends on what would be lost: a time of day gives csValueOutOfRange here, whereas
  // the same loss from a dtDateTime or from text gives csDataTruncated. A fraction alone gives
  // csFractionTruncated. With errors ignored the date comes through in all three cases.
  const TStampCase stamps[] = {
      {Stamp(2024, 5, 6, 0, 0, 0, 0), csSuccess},
      {Stamp(2024, 5, 6, 12, 0, 0, 0), csValueOutOfRange},
      {Stamp(2024, 5, 6, 0, 0, 0, 500), csFractionTruncated},  // the fraction is not lost silently
  };
  for (const TStampCase& c : stamps) {
    TCall call;
    ExpectStrictAndIgnored(call, dtSQLTimeStamp, dtPackedDate, &c.Value, 0, c.Status);
    EXPECT_TRUE(SameDate(call.As<TODBCDateStruct>(), 2024, 5, 6));
  }
  struct TTextCase {
    const char* Text;
    TConvertStatus Status;
    int Y, M, D;  // with errors ignored
  };
  // Text is refused, and replaced by the substitute, unless it holds a complete valid date. A
  // complete time after the date only truncates, so the date is kept.
  const TTextCase texts[] = {
      {" 2024-05-06 ", csSuccess, 2024, 5, 6},
      {"2024-05-06 10:00:00", csDataTruncated, 2024, 5, 6},
      {"2024-02-30", csInvalidDateTimeValue, 1899, 12, 30},
      {"hello", csInvalidDateTimeValue, 1899, 12, 30},
      {"", csInvalidDateTimeValue, 1899, 12, 30},
      // A bare number is no date (a parser reads it as a time of day), nor
      // a time alone, nor a date whose hour lacks its ':'.
      {"12", csInvalidDateTimeValue, 1899, 12, 30},
      {" 0 ", csInvalidDateTimeValue, 1899, 12, 30},
      {"10:00:00", csInvalidDateTimeValue, 1899, 12, 30},
      {"2024-05-06 10", csInvalidDateTimeValue, 1899, 12, 30},
      // Blanks and tabs around a date, and between it and its time.
      {"\t2024-05-06\t", csSuccess, 2024, 5, 6},
      {"2024-05-06\t10:00:00", csDataTruncated, 2024, 5, 6},
  };
  for (const TTextCase& c : texts) {
    SCOPED_TRACE(c.Text);
    const std::string text = c.Text;
    TCall call;
    ExpectStrictAndIgnored(call, dtString, dtPackedDate, text.data(), static_cast<std::int32_t>(text.size()),
                           c.Status);
    EXPECT_TRUE(SameDate(call.As<TODBCDateStruct>(), c.Y, c.M, c.D));
  }
  const std::u16string wide = u"2024-05-06";
  TCall call;
  // The length counts char16_t units, 10 here, not the 20 bytes they occupy.
  ASSERT_EQ(call.Get(dtWideString, dtPackedDate, wide.data(), static_cast<std::int32_t>(wide.size()), 0), csSuccess);
  EXPECT_TRUE(SameDate(call.As<TODBCDateStruct>(), 2024, 5, 6));
}

TEST(ODBCDateStruct, TextDestinations) {
  const TODBCDateStruct date{2024, 5, 6};
  TCall call;
  // The text 2024-05-06 needs ten characters, so nine is the largest length that must still be
  // reported as too short.
  EXPECT_EQ(call.Get(dtPackedDate, dtString, &date, 0, 9), csStringTruncated);
  // The same slot is used next for a different kind of result: dtExtWideString leaves a pointer in
  // it, not characters.
  call.EmptySlot();
  ASSERT_EQ(call.Get(dtPackedDate, dtExtWideString, &date, 0, 20), csSuccess);
  // Dest holds the address of the text. The string is built from that pointer alone, so the text
  // must end with a zero character.
  EXPECT_EQ(std::u16string(*reinterpret_cast<char16_t* const*>(call.Dest)), u"2024-05-06");
  TCall dotted;
  // The call's settings govern both directions. Below, 07.05.2024 must be read as 7 May; a
  // month-first reading would give 5 July.
  dotted.Settings.ShortDateFormat = "dd.mm.yyyy";
  dotted.Settings.DateSeparator = '.';
  ASSERT_EQ(dotted.Get(dtPackedDate, dtString, &date, 0, 20), csSuccess);
  EXPECT_EQ(dotted.Text(), "06.05.2024");
  const std::string text = "07.05.2024";
  ASSERT_EQ(dotted.Get(dtString, dtPackedDate, text.data(), 10, 0), csSuccess);
  EXPECT_TRUE(SameDate(dotted.As<TODBCDateStruct>(), 2024, 5, 7));
}

// ---------------- Time ----------------

TEST(ODBCTimeStruct, FromTheStructure) {
  const TODBCTimeStruct time{10, 11, 12};
  TCall call;
  ASSERT_EQ(call.Get(dtPackedTime, dtTime, &time, 0, 0), csSuccess);
  // 10:11:12 is 36672 seconds into the day, and 36672 * 10000 = 366720000. The dtDateTime check
  // further down counts the same time in milliseconds, 36672000.
  EXPECT_EQ(call.As<std::int32_t>(), 366720000);  // 1/10,000 s
  // A time into a time stamp is a time of today (read before and after
  // the calls, should midnight pass between them).
  const std::int32_t before = DateTimeToTimeStamp(Date()).Date;
  ASSERT_EQ(call.Get(dtPackedTime, dtDateTime, &time, 0, 0), csSuccess);
  const double stamp = call.As<double>();
  ASSERT_EQ(call.Get(dtPackedTime, dtString, &time, 0, 20), csSuccess);
  EXPECT_EQ(call.Text(), "10:11:12");
  ASSERT_EQ(call.Get(dtPackedTime, dtSQLTimeStamp, &time, 0, 0), csSuccess);
  const auto ts = call.As<TSQLTimeStamp>();
  const std::int32_t after = DateTimeToTimeStamp(Date()).Date;
  // Either day is accepted, since the conversion may have run on one side of midnight and the
  // readings around it on the other.
  EXPECT_TRUE(stamp == before * MSecsPerDayD + 36672000 || stamp == after * MSecsPerDayD + 36672000) << stamp;
  int y = 0, m = 0, d = 0;
  ASSERT_TRUE(DayNumberToDate(after, y, m, d));
  // The comparison with the later day is saved first because the next call overwrites y, m and d
  // with the earlier day.
  const bool today = ts.Year == y && ts.Month == m && ts.Day == d;
  ASSERT_TRUE(DayNumberToDate(before, y, m, d));
  EXPECT_TRUE(today || (ts.Year == y && ts.Month == m && ts.Day == d));
  EXPECT_TRUE(ts.Hour == 10 && ts.Minute == 11 && ts.Second == 12 && ts.Fractions == 0);
  const TODBCTimeStruct last{23, 59, 59};
  ASSERT_EQ(call.Get(dtPackedTime, dtTime, &last, 0, 0), csSuccess);
  // 86399 seconds * 10000, the last whole second of a day.
  EXPECT_EQ(call.As<std::int32_t>(), 863990000);
}

TEST(ODBCTimeStruct, InvalidTimesAreRefused) {
  // Each field one past its largest value, then 65535, the largest value an unsigned 16-bit hour
  // can hold, which would turn into -1 if it were narrowed to a signed type.
  const TODBCTimeStruct invalid[] = {{24, 0, 0}, {0, 60, 0}, {0, 0, 60}, {65535, 0, 0}};
  for (const TODBCTimeStruct& time : invalid) {
    for (TDataType target : {dtTime, dtDateTime, dtSQLTimeStamp, dtString}) {
      TCall call;
      EXPECT_EQ(call.Get(dtPackedTime, target, &time, 0, 20), csInvalidDateTimeValue) << target;
      EXPECT_TRUE(call.Untouched(16)) << target;
    }
    TCall call;
    EXPECT_EQ(call.Get(dtPackedTime, dtString, &time, 0, 20, 0, true), csInvalidDateTimeValue);
    // The substitute for an invalid time is midnight, stored as 0 in a dtTime.
    EXPECT_EQ(call.Text(), "00:00:00");
    EXPECT_EQ(call.Get(dtPackedTime, dtTime, &time, 0, 0, 0, true), csInvalidDateTimeValue);
    EXPECT_EQ(call.As<std::int32_t>(), 0);
  }
}

TEST(ODBCTimeStruct, IntoTheStructure) {
  struct TCase {
    TDataType Source;
    // A double holds both kinds exactly enough for the table: any 32-bit count fits without loss,
    // and a dtDateTime may need parts of a millisecond.
    double Value;  // 1/10,000 s of the day for dtTime, milliseconds for dtDateTime
    TConvertStatus Status;
    int H, M, S;   // with errors ignored
  };
  // Day 693594, 1899-12-30, counts as no date, so a dtDateTime on it converts cleanly, while day
  // 739012 has a date to lose and gives csDataTruncated. 864000000 is 24 hours, the first dtTime
  // value out of range. Near 6e13 doubles lie 1/128 ms apart, so the added 0.1 and 0.9 are stored
  // slightly changed but remain fractions the converter has to notice.
  const TCase cases[] = {
      {dtTime, 366720000, csSuccess, 10, 11, 12},
      {dtTime, 366723450, csFractionTruncated, 10, 11, 12},  // milliseconds are not dropped silently
      {dtTime, 366720001, csFractionTruncated, 10, 11, 12},  // nor a tenth of a millisecond
      {dtTime, 366729999, csFractionTruncated, 10, 11, 12},  // cut, never rounded up
      {dtTime, -1, csInvalidDateTimeValue, 0, 0, 0},
      {dtTime, 864000000, csInvalidDateTimeValue, 0, 0, 0},
      {dtDateTime, 693594 * MSecsPerDayD + 36672000, csSuccess, 10, 11, 12},
      {dtDateTime, 693594 * MSecsPerDayD + 36672007, csFractionTruncated, 10, 11, 12},
      {dtDateTime, 693594 * MSecsPerDayD + 36672000 + 0.1, csFractionTruncated, 10, 11, 12},
      {dtDateTime, 693594 * MSecsPerDayD + 36672999 + 0.9, csFractionTruncated, 10, 11, 12},
      {dtDateTime, 739012 * MSecsPerDayD + 36672000, csDataTruncated, 10, 11, 12},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    alignas(8) Byte value[8];
    if (c.Source == dtTime) {
      // Counts 1/10,000 s here, the dtTime unit. The table's dtTime values are whole numbers
      // within 32 bits, so the cast loses nothing.
      const std::int32_t ms = static_cast<std::int32_t>(c.Value);
      std::memcpy(value, &ms, 4);
    } else {
      std::memcpy(value, &c.Value, 8);
    }
    TCall call;
    ExpectStrictAndIgnored(call, c.Source, dtPackedTime, value, 0, c.Status);
    EXPECT_TRUE(SameTime(call.As<TODBCTimeStruct>(), c.H, c.M, c.S));
  }
}

TEST(ODBCTimeStruct, FromTimeStampsAndText) {
  struct TStampCase {
    TSQLTimeStamp Value;
    TConvertStatus Status;
  };
  // Two dates count as no date, 1899-12-30 and all zeros. Any real date is reported as
  // csDataTruncated, and a fraction as csFractionTruncated. The time itself is the same in the
  // four cases.
  const TStampCase stamps[] = {
      {Stamp(1899, 12, 30, 10, 11, 12, 0), csSuccess},
      {Stamp(0, 0, 0, 10, 11, 12, 0), csSuccess},
      {Stamp(2024, 5, 6, 10, 11, 12, 0), csDataTruncated},
      {Stamp(1899, 12, 30, 10, 11, 12, 5000000), csFractionTruncated},
  };
  for (const TStampCase& c : stamps) {
    TCall call;
    ExpectStrictAndIgnored(call, dtSQLTimeStamp, dtPackedTime, &c.Value, 0, c.Status);
    EXPECT_TRUE(SameTime(call.As<TODBCTimeStruct>(), 10, 11, 12));
  }
  struct TTextCase {
    const char* Text;
    TConvertStatus Status;
    int H, M, S;
  };
  // Mirrors the text cases of the date test: there the time is what gets lost, here the date.
  // Refused text leaves midnight when errors are ignored.
  const TTextCase texts[] = {
      {"10:11:12", csSuccess, 10, 11, 12},
      {"2024-05-06 10:00:00", csDataTruncated, 10, 0, 0},
      {"25:00:00", csInvalidDateTimeValue, 0, 0, 0},
      {"noon", csInvalidDateTimeValue, 0, 0, 0},
      // A bare number is no time; a date alone is none either (ODBC's
      // table: a time or a time stamp's time).
      {"12", csInvalidDateTimeValue, 0, 0, 0},
      {"\t23 ", csInvalidDateTimeValue, 0, 0, 0},
      {"2024-05-06", csInvalidDateTimeValue, 0, 0, 0},
      {"2024-05-06 10", csInvalidDateTimeValue, 0, 0, 0},
      {" \t10:11:12\t", csSuccess, 10, 11, 12},
      {"2024-05-06\t10:00:00", csDataTruncated, 10, 0, 0},
  };
  for (const TTextCase& c : texts) {
    SCOPED_TRACE(c.Text);
    const std::string text = c.Text;
    TCall call;
    ExpectStrictAndIgnored(call, dtString, dtPackedTime, text.data(), static_cast<std::int32_t>(text.size()),
                           c.Status);
    EXPECT_TRUE(SameTime(call.As<TODBCTimeStruct>(), c.H, c.M, c.S));
  }
}

TEST(ODBCTimeStruct, RawRoundTrip) {
  const TODBCTimeStruct time{1, 2, 3};
  TCall call;
  ASSERT_EQ(call.Get(dtPackedTime, dtBytes, &time, 0, 6), csSuccess);
  TCall back;
  // Six bytes are the full size of the structure. The source is the first call's own destination,
  // so a second TCall has to receive the result.
  ASSERT_EQ(back.Get(dtBytes, dtPackedTime, call.Dest, 6, 0), csSuccess);
  EXPECT_TRUE(SameTime(back.As<TODBCTimeStruct>(), 1, 2, 3));
}

// ---------------- GUID ----------------

namespace {
// 6F9619FF-8B86-D011-B42D-00C04FC964FF in storage order.
const Byte GuidBytes[16] = {0xff, 0x19, 0x96, 0x6f, 0x86, 0x8b, 0x11, 0xd0,
                            0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff};
// 38 characters: 32 hex digits, 4 hyphens and 2 braces. In GuidBytes the first three groups are
// stored low byte first, so 6F9619FF becomes ff 19 96 6f and 8B86 becomes 86 8b, while the last
// eight bytes keep their written order.
const char* const GuidText = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
}  // namespace

TEST(ODBCGuid, TextForms) {
  // Blanks around the text are skipped, and each brace is optional on its own, so an unpaired one
  // is accepted.
  const char* const texts[] = {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "  {6F9619FF-8B86-D011-B42D-00C04FC964FF}  ",
                               "{6F9619FF-8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FF}"};
  for (const char* t : texts) {
    const std::string text = t;
    TCall call;
    ASSERT_EQ(call.Get(dtString, dtPackedGuid, text.data(), static_cast<std::int32_t>(text.size()), 0), csSuccess)
        << t;
    EXPECT_EQ(std::memcmp(call.Dest, GuidBytes, 16), 0) << t;
  }
  // The hyphens are required, a brace alone is not enough, and one character that is not a hex
  // digit (the final G) spoils the whole text.
  const char* const bad[] = {"", "{", "6F9619FF8B86D011B42D00C04FC964FF", "{6F9619FF-8B86-D011-B42D-00C04FC964FG}"};
  for (const char* t : bad) {
    const std::string text = t;
    TCall call;
    EXPECT_EQ(call.Get(dtString, dtPackedGuid, text.data(), static_cast<std::int32_t>(text.size()), 0),
              csInvalidGUIDValue)
        << t;
    EXPECT_TRUE(call.Untouched(16)) << t;
    EXPECT_EQ(call.Get(dtString, dtPackedGuid, text.data(), static_cast<std::int32_t>(text.size()), 0, 0, true),
              csInvalidGUIDValue);
    // With errors ignored, refused text is stored as a GUID of sixteen zero bytes, and the status
    // still reports the error.
    const Byte zero[16] = {};
    EXPECT_EQ(std::memcmp(call.Dest, zero, 16), 0) << t;
  }
  const std::u16string wide = u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  TCall call;
  const char16_t* p = wide.data();
  // An Ext source is passed as the address of a pointer to the text, hence &p and not p. The
  // length again counts char16_t units, 38 here.
  ASSERT_EQ(call.Get(dtExtWideString, dtPackedGuid, &p, static_cast<std::int32_t>(wide.size()), 0), csSuccess);
  EXPECT_EQ(std::memcmp(call.Dest, GuidBytes, 16), 0);
}

TEST(ODBCGuid, Destinations) {
  TCall call;
  // 38 is exactly the length of the braced text, so an exact fit must not be reported as
  // truncated.
  ASSERT_EQ(call.Get(dtPackedGuid, dtString, GuidBytes, 0, 38), csSuccess);
  EXPECT_EQ(call.Text(), GuidText);
  TCall shortText;
  EXPECT_EQ(shortText.Get(dtPackedGuid, dtString, GuidBytes, 0, 20), csStringTruncated);
  TCall wide;
  ASSERT_EQ(wide.Get(dtPackedGuid, dtWideString, GuidBytes, 0, 40), csSuccess);
  EXPECT_EQ(wide.WideText(), u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  // A dtGuid slot always receives the whole text, whatever DestLen says.
  TCall slot;
  ASSERT_EQ(slot.Get(dtPackedGuid, dtGuid, GuidBytes, 0, 5), csSuccess);
  EXPECT_EQ(slot.Text(), GuidText);
  TCall back;
  // Reads the text straight from the slot the previous call filled, so the dtGuid form has to be
  // accepted as a source exactly as it was written.
  ASSERT_EQ(back.Get(dtGuid, dtPackedGuid, slot.Dest, 38, 0), csSuccess);
  EXPECT_EQ(std::memcmp(back.Dest, GuidBytes, 16), 0);
  // Bytes travel in storage order, both ways.
  TCall bytes;
  ASSERT_EQ(bytes.Get(dtPackedGuid, dtBytes, GuidBytes, 0, 16), csSuccess);
  EXPECT_EQ(std::memcmp(bytes.Dest, GuidBytes, 16), 0);
  TCall again;
  ASSERT_EQ(again.Get(dtBytes, dtPackedGuid, bytes.Dest, 16, 0), csSuccess);
  EXPECT_EQ(std::memcmp(again.Dest, GuidBytes, 16), 0);
  // One byte short of a GUID is refused, not padded. Only the status is checked, since this slot
  // already holds the result of the call above.
  EXPECT_EQ(again.Get(dtBytes, dtPackedGuid, bytes.Dest, 15, 0), csInvalidBinaryValue);
}

}  // namespace odbc_struct_converters_test
