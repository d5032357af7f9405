// Date, time and date-time converters through the registry: the calendar's
// ends (0001-01-01, 9999-12-31), times with milliseconds, invalid values
// with and without IgnoreConvertErrors, texts in default and rule formats,
// the local offset of the offset kind, raw bytes, variants; and the
// registration of every family of decimal, Boolean, date and time sources.
//
// Day numbers are Python's date.toordinal() (1 = 0001-01-01); date-times are
// day number * 86400000 + milliseconds of the day.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "NumericDateHarness.h"

using namespace numdate;

namespace {

constexpr double DayZeroMSecs = 59926521600000.0;  // 1899-12-30 00:00

struct TStampFields {
  int Year, Month, Day, Hour, Minute, Second;
  std::uint32_t Fractions;
};

void ExpectStamp(const TSQLTimeStamp& s, const TStampFields& e, const std::string& where) {
  EXPECT_EQ(s.Year, e.Year) << where;
  EXPECT_EQ(s.Month, e.Month) << where;
  EXPECT_EQ(s.Day, e.Day) << where;
  EXPECT_EQ(s.Hour, e.Hour) << where;
  EXPECT_EQ(s.Minute, e.Minute) << where;
  EXPECT_EQ(s.Second, e.Second) << where;
  EXPECT_EQ(s.Fractions, e.Fractions) << where;
}

const TStampFields DayZero{1899, 12, 30, 0, 0, 0, 0};

// One date, time or date-time source value and what every checked target
// receives (the substitute 1899-12-30 00:00 when invalid).
struct TStampCase {
  TDataType Type;
  double Value;  // day number, milliseconds, or date-time milliseconds
  bool Valid;
  double MSecs;  // the dtDateTime value
  TStampFields Fields;
  double Days;   // the variant's date-time (days from 1899-12-30)
};

const TStampCase StampCases[] = {
    {dtDate, 1, true, 86400000.0, {1, 1, 1, 0, 0, 0, 0}, -693593.0},
    {dtDate, 2, true, 172800000.0, {1, 1, 2, 0, 0, 0, 0}, -693592.0},
    {dtDate, 693594, true, DayZeroMSecs, DayZero, 0.0},
    {dtDate, 730179, true, 63087465600000.0, {2000, 2, 29, 0, 0, 0, 0}, 36585.0},
    {dtDate, 738886, true, 63839750400000.0, {2024, 1, 1, 0, 0, 0, 0}, 45292.0},
    {dtDate, 3652059, true, 315537897600000.0, {9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
    {dtDate, 0, false, 0, {}, 0},
    {dtDate, -5, false, 0, {}, 0},
    {dtDate, 3652060, false, 0, {}, 0},  // after 9999-12-31
    // Times count the database's 1/10,000 s since midnight.
    {dtTime, 0, true, DayZeroMSecs, DayZero, 0.0},
    {dtTime, 36000000, true, 59926525200000.0, {1899, 12, 30, 1, 0, 0, 0}, 3600000.0 / 86400000},
    {dtTime, 452967890, true, DayZeroMSecs + 45296789, {1899, 12, 30, 12, 34, 56, 789000000}, 45296789.0 / 86400000},
    {dtTime, 452967891, true, DayZeroMSecs + 45296789 + 0.1, {1899, 12, 30, 12, 34, 56, 789100000},
     45296789.1 / 86400000},
    {dtTime, 863999999, true, DayZeroMSecs + 86399999 + 0.9, {1899, 12, 30, 23, 59, 59, 999900000},
     86399999.9 / 86400000},
    {dtTime, -1, false, 0, {}, 0},
    {dtTime, 864000000, false, 0, {}, 0},  // 24:00:00 is no time of day
    {dtDateTime, 86400001.0, true, 86400001.0, {1, 1, 1, 0, 0, 0, 1000000}, -693593.0 - 1.0 / 86400000},
    {dtDateTime, 63839799930250.0, true, 63839799930250.0, {2024, 1, 1, 13, 45, 30, 250000000},
     45292.0 + 49530250.0 / 86400000},
    {dtDateTime, 315537983999999.0, true, 315537983999999.0, {9999, 12, 31, 23, 59, 59, 999000000},
     2958465.0 + 86399999.0 / 86400000},
    // Tenths of a millisecond (the database's 1/10,000 s) reach SQL time stamps and variants.
    {dtDateTime, 63839750400000.9, true, 63839750400000.0, {2024, 1, 1, 0, 0, 0, 900000}, 45292.0 + 0.9 / 86400000},
    {dtDateTime, 43200000.0, false, 0, {}, 0},  // day 0: before the calendar
    {dtDateTime, -1.0, false, 0, {}, 0},
    {dtDateTime, 315537984000000.0, false, 0, {}, 0},  // 10000-01-01
    {dtDateTime, std::numeric_limits<double>::quiet_NaN(), false, 0, {}, 0},
};

// The stored form of a case's source value.
struct TStored {
  Byte Bytes[8];
  explicit TStored(const TStampCase& c) {
    if (c.Type == dtDateTime) WriteStored<double>(Bytes, c.Value);
    else WriteStored<std::int32_t>(Bytes, static_cast<std::int32_t>(c.Value));
  }
};

std::string Where(const TStampCase& c, TDataType target, bool ignore) {
  return std::to_string(c.Type) + ":" + std::to_string(c.Value) + " -> " + std::to_string(target) +
         (ignore ? " ignore" : "");
}

}  // namespace

TEST(DateTimeConverters, CheckedTargets) {
  TZoneScope zone("UTC-2");  // local offset +120 minutes
  for (const TStampCase& c : StampCases) {
    const TStored src(c);
    const TStampFields fields = c.Valid ? c.Fields : DayZero;
    const double msecs = c.Valid ? c.MSecs : DayZeroMSecs;
    const double days = c.Valid ? c.Days : 0.0;
    const TConvertStatus status = c.Valid ? csSuccess : csInvalidDateTimeValue;
    for (const auto& [ignore, odbc] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
      TCallInfo call;
      call.Ignore = ignore;
      call.OdbcRules = odbc;
      const bool written = c.Valid || ignore;
      if (c.Type != dtDateTime) {
        TConvertCall r(c.Type, dtDateTime, src.Bytes, call);
        EXPECT_EQ(r.Status, status) << Where(c, dtDateTime, ignore);
        if (written) EXPECT_EQ(r.Target.Value<double>(), msecs) << Where(c, dtDateTime, ignore);
        else EXPECT_TRUE(r.Target.Untouched()) << Where(c, dtDateTime, ignore);
      }
      // A time of day as an SQL time stamp is on 1899-12-30, as in a
      // date-time; under ODBC's rules on the current local date.
      TStampFields stamp = fields;
      if (c.Type == dtTime && c.Valid && odbc) {
        int y, m, d;
        DecodeDate(Date(), y, m, d);
        stamp.Year = y;
        stamp.Month = m;
        stamp.Day = d;
      }
      TConvertCall s(c.Type, dtSQLTimeStamp, src.Bytes, call);
      EXPECT_EQ(s.Status, status) << Where(c, dtSQLTimeStamp, ignore);
      if (written) ExpectStamp(s.Target.Value<TSQLTimeStamp>(), stamp, Where(c, dtSQLTimeStamp, ignore));
      else EXPECT_TRUE(s.Target.Untouched());
      TConvertCall o(c.Type, dtSQLTimeStampOffset, src.Bytes, call);
      EXPECT_EQ(o.Status, status) << Where(c, dtSQLTimeStampOffset, ignore);
      if (written) {
        const auto z = o.Target.Value<TSQLTimeStampOffset>();
        TSQLTimeStamp local;
        std::memcpy(&local, &z, sizeof local);
        ExpectStamp(local, stamp, Where(c, dtSQLTimeStampOffset, ignore));  // taken as local, not shifted
        EXPECT_EQ(z.TimeZoneHour, 2);
        EXPECT_EQ(z.TimeZoneMinute, 0);
      } else {
        EXPECT_TRUE(o.Target.Untouched());
      }
      // Invalid values are reported, never raised, for variants too.
      TConvertCall v(c.Type, dtVariant, src.Bytes, call);
      EXPECT_EQ(v.Status, status) << Where(c, dtVariant, ignore);
      if (written) {
        EXPECT_EQ(v.Target.VariantValue().VarType(), varDate);
        EXPECT_NEAR(v.Target.VariantValue().RawDouble(), days, 1e-9) << Where(c, dtVariant, ignore);
      } else {
        EXPECT_TRUE(v.Target.Untouched());
      }
    }
  }
}

// TryDateTimeToSQLTimeStamp stands in for the registered date-time -> SQL
// time-stamp routine where it succeeds: the same structure, and false
// (nothing written) exactly where the routine answers another status. The
// cases above, the calendar's edges with sub-millisecond parts, and a
// seeded spread over the calendar and beyond it.
TEST(DateTimeConverters, DirectSQLTimeStampMatchesTheRoutine) {
  std::vector<double> values = {0.0, -0.0, 0.5, 86399999.9, 86400000.0, 86400000.05, 315537983999999.9,
                                315537984000000.0, -86400000.0, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()};
  for (const TStampCase& c : StampCases)
    if (c.Type == dtDateTime) values.push_back(c.Value);
  std::mt19937_64 random(20261216);
  std::uniform_real_distribution<double> spread(-1e13, 3.2e14);
  std::uniform_int_distribution<std::int64_t> units(-10, 3155379840000LL * 10 + 10);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(spread(random));
    values.push_back(static_cast<double>(units(random)) / 10.0);  // whole tenths of a millisecond
  }
  for (const double m : values) {
    Byte stored[8];
    WriteStored<double>(stored, m);
    TConvertCall routine(dtDateTime, dtSQLTimeStamp, stored);
    TSQLTimeStamp direct;
    std::memset(&direct, 0x5A, sizeof direct);
    const bool taken = TDataConverters::TryDateTimeToSQLTimeStamp(m, direct);
    ASSERT_EQ(taken, routine.Status == csSuccess) << m;
    if (!taken) {
      const Byte untouched[sizeof direct] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                             0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
      ASSERT_EQ(std::memcmp(&direct, untouched, sizeof direct), 0) << m;
      continue;
    }
    const TSQLTimeStamp expected = routine.Target.Value<TSQLTimeStamp>();
    ASSERT_EQ(std::memcmp(&direct, &expected, sizeof direct), 0) << m;
  }
}

TEST(DateTimeConverters, LocalOffsetOfTheOffsetKind) {
  // POSIX TZ texts: the sign is west of UTC.
  struct C { const char* Zone; int Hour, Minute; };
  const C cases[] = {{"UTC-2", 2, 0}, {"IST+5:30", -5, 30}, {"UTC-14", 14, 0}, {"UTC0", 0, 0}};
  const std::int32_t day = 738886;
  for (const C& c : cases) {
    TZoneScope zone(c.Zone);
    TConvertCall o(dtDate, dtSQLTimeStampOffset, &day);
    ASSERT_EQ(o.Status, csSuccess);
    EXPECT_EQ(o.Target.Value<TSQLTimeStampOffset>().TimeZoneHour, c.Hour) << c.Zone;
    EXPECT_EQ(o.Target.Value<TSQLTimeStampOffset>().TimeZoneMinute, c.Minute) << c.Zone;
  }
}

TEST(DateTimeConverters, DateTimeToDateAndTime) {
  struct C {
    double MSecs;
    TConvertStatus DateStatus;
    std::int32_t Date;
    TConvertStatus TimeStatus;
    std::int32_t Time;
  };
  const C cases[] = {
      // Times in 1/10,000 s.
      {63839793600000.0, csDataTruncated, 738886, csDataTruncated, 432000000},  // 2024-01-01 12:00
      {63839750400000.0, csSuccess, 738886, csDataTruncated, 0},
      {59926564800000.0, csDataTruncated, 693594, csSuccess, 432000000},        // 1899-12-30 12:00
      {59926564800000.0 + 0.5, csDataTruncated, 693594, csSuccess, 432000005},  // tenths kept
      {0.0, csSuccess, 0, csSuccess, 0},
      {43200000.0, csDataTruncated, 0, csSuccess, 432000000},                   // day 0 (no date)
      {86400000.0, csSuccess, 1, csDataTruncated, 0},                           // 0001-01-01
      {315537983999999.0, csDataTruncated, 3652059, csDataTruncated, 863999990},
      {63839750400000.9, csSuccess, 738886, csDataTruncated, 9},               // the date cut toward zero
      {-1.0, csInvalidDateTimeValue, 693594, csInvalidDateTimeValue, 0},
      {-86400001.0, csInvalidDateTimeValue, 693594, csInvalidDateTimeValue, 0},
      {315537984000000.0, csInvalidDateTimeValue, 693594, csInvalidDateTimeValue, 0},
      {std::numeric_limits<double>::infinity(), csInvalidDateTimeValue, 693594, csInvalidDateTimeValue, 0},
  };
  for (const C& c : cases) {
    for (bool ignore : {false, true}) {
      TCallInfo call;
      call.Ignore = ignore;
      TConvertCall d(dtDateTime, dtDate, &c.MSecs, call);
      EXPECT_EQ(d.Status, c.DateStatus) << c.MSecs;
      if (ignore || c.DateStatus == csSuccess) EXPECT_EQ(d.Target.Value<std::int32_t>(), c.Date) << c.MSecs;
      else EXPECT_TRUE(d.Target.Untouched()) << c.MSecs;
      TConvertCall t(dtDateTime, dtTime, &c.MSecs, call);
      EXPECT_EQ(t.Status, c.TimeStatus) << c.MSecs;
      if (ignore || c.TimeStatus == csSuccess) EXPECT_EQ(t.Target.Value<std::int32_t>(), c.Time) << c.MSecs;
      else EXPECT_TRUE(t.Target.Untouched()) << c.MSecs;
    }
  }
}

TEST(DateTimeConverters, TextTargets) {
  struct C {
    TDataType Source;
    double Value;
    const char* Format;
    std::int32_t DestLen, SourceScale;
    bool Ignore;
    TConvertStatus Status;
    const char* Text;  // nullptr: left as it was
  };
  const C cases[] = {
      // Dates: the settings' short date format, or the rule's format.
      {dtDate, 1, "", 64, 0, false, csSuccess, "0001-01-01"},
      {dtDate, 3652059, "", 64, 0, false, csSuccess, "9999-12-31"},
      {dtDate, 738886, "", 64, 3, false, csSuccess, "2024-01-01"},
      {dtDate, 738886, "dd.mm.yyyy", 64, 0, false, csSuccess, "01.01.2024"},
      {dtDate, 738886, "", 5, 0, false, csValueOverflow, nullptr},
      {dtDate, 738886, "", 5, 0, true, csValueOverflow, "2024-"},
      // Invalid values: the empty text whether or not errors are ignored.
      {dtDate, 0, "", 64, 0, false, csInvalidDateTimeValue, ""},
      {dtDate, 3652060, "", 64, 0, true, csInvalidDateTimeValue, ""},
      // Times (1/10,000 s): the long time format; a rule format shortened to
      // the capacity; SourceScale adds a fraction that is not zero, three
      // digits and the fourth when it is not zero.
      {dtTime, 452967890, "", 64, 0, false, csSuccess, "12:34:56"},
      {dtTime, 452967890, "", 64, 3, false, csSuccess, "12:34:56.789"},
      {dtTime, 452967891, "", 64, 4, false, csSuccess, "12:34:56.7891"},
      {dtTime, 452967891, "", 64, 2, false, csSuccess, "12:34:56.78"},
      {dtTime, 452960000, "", 64, 4, false, csSuccess, "12:34:56"},
      {dtTime, 863999999, "", 64, 4, false, csSuccess, "23:59:59.9999"},  // the seconds never round up
      {dtTime, 0, "", 64, 0, false, csSuccess, "00:00:00"},
      {dtTime, 863999990, "hh:nn:ss.zzz", 12, 0, false, csSuccess, "23:59:59.999"},
      {dtTime, 452967890, "hh:nn:ss.zzz", 8, 0, false, csSuccess, "12:34:56"},
      {dtTime, 452967890, "hh:nn AM/PM", 5, 0, false, csSuccess, "12:34"},
      {dtTime, 452967890, "hh:nn AM/PM", 11, 0, false, csSuccess, "12:34 PM"},
      {dtTime, 864000000, "", 64, 0, false, csInvalidDateTimeValue, ""},
      // Date-times: the short date, a blank and the long time (midnight too);
      // SourceScale adds up to three millisecond digits.
      {dtDateTime, 63839799930250.0, "", 64, 2, false, csSuccess, "2024-01-01 13:45:30.25"},
      {dtDateTime, 63839799930250.0, "", 64, 6, false, csSuccess, "2024-01-01 13:45:30.250"},
      {dtDateTime, 63839750400000.0, "", 64, 0, false, csSuccess, "2024-01-01 00:00:00"},
      {dtDateTime, 63839750400500.0, "", 64, 3, false, csSuccess, "2024-01-01 00:00:00.500"},
      {dtDateTime, 63839750400000.0, "yyyy-mm-dd hh:nn", 64, 0, false, csSuccess, "2024-01-01 00:00"},
      {dtDateTime, 63839799930250.0, "yyyy-mm-dd hh:nn:ss.zzz", 19, 0, false, csSuccess, "2024-01-01 13:45:30"},
      {dtDateTime, 86400001.0, "", 64, 3, false, csSuccess, "0001-01-01 00:00:00.001"},
      {dtDateTime, 315537983999999.0, "", 64, 3, false, csSuccess, "9999-12-31 23:59:59.999"},
      {dtDateTime, 63839750400000.0, "", 10, 0, false, csValueOverflow, nullptr},
      {dtDateTime, 63839750400000.0, "", 10, 0, true, csValueOverflow, "2024-01-01"},
      {dtDateTime, 43200000.0, "", 64, 0, false, csInvalidDateTimeValue, ""},
      {dtDateTime, -1.0, "", 64, 0, true, csInvalidDateTimeValue, ""},
  };
  for (const C& c : cases) {
    const TStampCase sc{c.Source, c.Value, true, 0, {}, 0};
    const TStored src(sc);
    for (TDataType t : TextTargets) {
      TConvertCall r(c.Source, t, src.Bytes, TextCall(c.Format, c.DestLen, c.SourceScale, c.Ignore, &IsoSettings()));
      ExpectTextResult(r, WriterStatus(t, c.Status), c.Text, Where(sc, t, c.Ignore) + " " + c.Format);
    }
  }
}

TEST(DateTimeConverters, MemoTargetsKeepTheWholeFormat) {
  // DestLen 0 is no limit for a memo: the rule's format is not shortened.
  const std::int32_t time = 452967890;  // 1/10,000 s
  for (TDataType t : {dtMemo, dtWideMemo}) {
    TCallInfo call;
    call.DestLen = 0;
    call.Format = "hh:nn:ss.zzz";
    TConvertCall r(dtTime, t, &time, call);
    EXPECT_EQ(r.Status, csSuccess);
    EXPECT_EQ(r.Target.Text(), "12:34:56.789") << t;
    EXPECT_EQ(r.Info.DestLen, 12);
  }
}

TEST(DateTimeConverters, RawBytesAreCopiedUnchecked) {
  const std::int32_t invalidDay = 0;
  const double instant = 63839799930250.0;
  for (TDataType t : {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob}) {
    for (TDataType source : {dtDate, dtTime, dtDateTime}) {
      const void* data = source == dtDateTime ? static_cast<const void*>(&instant) : &invalidDay;
      const std::int32_t n = source == dtDateTime ? 8 : 4;
      TCallInfo call;
      call.DestLen = 8;
      TConvertCall r(source, t, data, call);
      EXPECT_EQ(r.Status, csSuccess) << source << " -> " << t;
      EXPECT_EQ(r.Info.SourceLen, n);
      const Byte* p = static_cast<const Byte*>(data);
      EXPECT_EQ(r.Target.Bytes(n), TBytes(p, p + n)) << source << " -> " << t;
    }
  }
}

TEST(ConverterFamilies, EveryRoleOfTheDecimalBooleanDateAndTimeSourcesIsFilled) {
  const TDataType mine[] = {dtBCD,      dtFMTBCD,       dtBool,
                            dtDate,     dtTime,         dtDateTime,
                            dtSQLTimeStamp, dtSQLTimeStampOffset};
  auto isMine = [&](TDataType t) { return std::find(std::begin(mine), std::end(mine), t) != std::end(mine); };
  for (const auto& miss : TBuiltInConverters::MissingRoutines()) {
    const TDataType reader = miss.Put ? miss.Dest : miss.Source;
    EXPECT_FALSE(isMine(reader)) << miss.Source << "->" << miss.Dest << (miss.Put ? " put" : " get");
  }
  // Memo, dtExtBytes and blob targets exist only as the put routine of the
  // reverse pair; both-pairs targets share one routine in both roles.
  TConverterManager m;
  for (TDataType s : mine) {
    for (TDataType t : {dtMemo, dtWideMemo, dtExtBytes, dtBlob}) {
      EXPECT_EQ(m.GetOnDemandConverter(s, t), nullptr) << s << "->" << t;
      const TOnDemandConverter* put = m.GetOnDemandConverter(t, s);
      ASSERT_NE(put, nullptr) << t << "->" << s;
      EXPECT_EQ(put->PutDataConverter, TConverterDirectory::Find(s, t)) << s << "->" << t;
    }
    for (const auto& p : TBuiltInConverters::Pairs()) {
      if (p.Source != s || !m.GetOnDemandConverter(p.Dest, s)) continue;
      EXPECT_EQ(m.GetOnDemandConverter(s, p.Dest)->GetDataConverter,
                m.GetOnDemandConverter(p.Dest, s)->PutDataConverter)
          << s << "<->" << p.Dest;
    }
  }
}
