// SQL time-stamp converters (with and without offset) through the registry:
// record checks with and without IgnoreConvertErrors, nanoseconds (kept in
// texts and offsets, cut to milliseconds for the date kinds, never carried
// into the next day), the move into the local zone at the calendar's ends,
// offset suffixes of texts, and raw bytes.
//
// Day numbers and millisecond counts are from Python's date.toordinal().
#include <cstring>

#include "NumericDateHarness.h"

// This file's own names: test files compile several to one translation unit.
namespace sql_time_stamp_converters_test {

using namespace numdate;

namespace {

TSQLTimeStamp Stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::uint32_t f = 0) {
  return TSQLTimeStamp{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(mo), static_cast<std::uint16_t>(d),
                       static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(mi), static_cast<std::uint16_t>(s), f};
}

TSQLTimeStampOffset WithZone(const TSQLTimeStamp& s, int hour, int minute) {
  TSQLTimeStampOffset z;
  std::memcpy(&z, &s, sizeof s);
  z.TimeZoneHour = static_cast<std::int16_t>(hour);
  z.TimeZoneMinute = static_cast<std::int16_t>(minute);
  return z;
}

bool SameFields(const TSQLTimeStamp& a, const TSQLTimeStamp& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Show(const TSQLTimeStamp& s) {
  return std::to_string(s.Year) + "-" + std::to_string(s.Month) + "-" + std::to_string(s.Day) + " " +
         std::to_string(s.Hour) + ":" + std::to_string(s.Minute) + ":" + std::to_string(s.Second) + "." +
         std::to_string(s.Fractions);
}

// What the date, time and date-time targets receive from one record (the
// values stored under IgnoreConvertErrors; without it only on csSuccess).
struct TDateKindsCase {
  TSQLTimeStamp Value;
  TConvertStatus DateStatus;
  std::int32_t Date;
  TConvertStatus TimeStatus;
  std::int32_t Time;
  TConvertStatus DateTimeStatus;
  double MSecs;
};

const TDateKindsCase StampCases[] = {
    {Stamp(2024, 1, 1), csSuccess, 738886, csDataTruncated, 0, csSuccess, 63839750400000.0},
    // Times count 1/10,000 s.
    {Stamp(2024, 1, 1, 10), csDataTruncated, 738886, csDataTruncated, 360000000, csSuccess, 63839786400000.0},
    {Stamp(1899, 12, 30, 10), csDataTruncated, 693594, csSuccess, 360000000, csSuccess, 59926557600000.0},
    {Stamp(0, 0, 0), csSuccess, 693594, csSuccess, 0, csSuccess, 59926521600000.0},
    {Stamp(0, 0, 0, 10), csDataTruncated, 693594, csSuccess, 360000000, csSuccess, 59926557600000.0},
    {Stamp(1, 1, 1), csSuccess, 1, csDataTruncated, 0, csSuccess, 86400000.0},
    {Stamp(2024, 2, 29), csSuccess, 738945, csDataTruncated, 0, csSuccess, 63844848000000.0},
    // Nanoseconds are cut to milliseconds, never carried into the next day.
    {Stamp(9999, 12, 31, 23, 59, 59, 999999999), csDataTruncated, 3652059, csDataTruncated, 863999999, csSuccess,
     315537983999999.0 + 0.9},
    // A date-time keeps tenths of a millisecond (the database's 1/10,000 s).
    {Stamp(1899, 12, 30, 0, 0, 0, 999999), csSuccess, 693594, csSuccess, 9, csSuccess, 59926521600000.9},
    // Invalid records: the substitute 1899-12-30 00:00.
    {Stamp(2024, 13, 1), csInvalidSQLTimeStampValue, 693594, csInvalidSQLTimeStampValue, 0,
     csInvalidSQLTimeStampValue, 59926521600000.0},
    {Stamp(2024, 1, 1, 24), csInvalidSQLTimeStampValue, 693594, csInvalidSQLTimeStampValue, 0,
     csInvalidSQLTimeStampValue, 59926521600000.0},
    {Stamp(2023, 2, 29), csInvalidSQLTimeStampValue, 693594, csInvalidSQLTimeStampValue, 0,
     csInvalidSQLTimeStampValue, 59926521600000.0},
    {Stamp(0, 1, 1), csInvalidSQLTimeStampValue, 693594, csInvalidSQLTimeStampValue, 0, csInvalidSQLTimeStampValue,
     59926521600000.0},
    {Stamp(2024, 1, 1, 10, 0, 0, 1000000000), csInvalidSQLTimeStampValue, 693594, csInvalidSQLTimeStampValue, 0,
     csInvalidSQLTimeStampValue, 59926521600000.0},
};

template <class Record>
void ExpectDateKinds(const Record& source, const TDateKindsCase& c, const std::string& where) {
  TDataType type = sizeof(Record) == 16 ? dtSQLTimeStamp : dtSQLTimeStampOffset;
  for (bool ignore : {false, true}) {
    TCallInfo call;
    call.Ignore = ignore;
    TConvertCall d(type, dtDate, &source, call);
    EXPECT_EQ(d.Status, c.DateStatus) << where;
    if (ignore || c.DateStatus == csSuccess) EXPECT_EQ(d.Target.Value<std::int32_t>(), c.Date) << where;
    else EXPECT_TRUE(d.Target.Untouched()) << where;
    TConvertCall t(type, dtTime, &source, call);
    EXPECT_EQ(t.Status, c.TimeStatus) << where;
    if (ignore || c.TimeStatus == csSuccess) EXPECT_EQ(t.Target.Value<std::int32_t>(), c.Time) << where;
    else EXPECT_TRUE(t.Target.Untouched()) << where;
    TConvertCall m(type, dtDateTime, &source, call);
    EXPECT_EQ(m.Status, c.DateTimeStatus) << where;
    if (ignore || c.DateTimeStatus == csSuccess) EXPECT_EQ(m.Target.Value<double>(), c.MSecs) << where;
    else EXPECT_TRUE(m.Target.Untouched()) << where;
  }
}

}  // namespace

TEST(SQLTimeStampConverters, DateKindTargets) {
  // The offset kind at the local zone's own offset is not moved.
  TZoneScope zone("UTC-3");
  for (const TDateKindsCase& c : StampCases) {
    ExpectDateKinds(c.Value, c, Show(c.Value));
    ExpectDateKinds(WithZone(c.Value, 3, 0), c, Show(c.Value) + " +03:00");
  }
}

TEST(SQLTimeStampConverters, OffsetMovedToLocalTime) {
  TZoneScope zone("UTC-1");  // local offset +60 minutes
  const TSQLTimeStampOffset z = WithZone(Stamp(2024, 1, 1, 1, 0, 0, 123456789), 3, 0);
  const TDateKindsCase moved{{}, csDataTruncated, 738885, csDataTruncated, 828001234, csSuccess, 63839746800123.4};
  ExpectDateKinds(z, moved, "2024-01-01 01:00 +03:00");
  TConvertCall s(dtSQLTimeStampOffset, dtSQLTimeStamp, &z);
  EXPECT_EQ(s.Status, csSuccess);
  EXPECT_TRUE(SameFields(s.Target.Value<TSQLTimeStamp>(), Stamp(2023, 12, 31, 23, 0, 0, 123456789)))
      << Show(s.Target.Value<TSQLTimeStamp>());

  struct C {
    TSQLTimeStampOffset Value;
    TConvertStatus Status;
    TSQLTimeStamp Local;  // stored under IgnoreConvertErrors (and without it on success)
  };
  const C cases[] = {
      {WithZone(Stamp(2024, 1, 1), -5, 30), csSuccess, Stamp(2024, 1, 1, 6, 30)},
      {WithZone(Stamp(2024, 1, 1), 1, 0), csSuccess, Stamp(2024, 1, 1)},
      {WithZone(Stamp(2024, 3, 1, 0, 15), 14, 0), csSuccess, Stamp(2024, 2, 29, 11, 15)},
      {WithZone(Stamp(1, 1, 1, 1), 0, 0), csSuccess, Stamp(1, 1, 1, 2)},
      // Moved beyond the calendar: out of range, the nearest end stored.
      {WithZone(Stamp(1, 1, 1), 3, 0), csValueOutOfRange, Stamp(1, 1, 1)},
      {WithZone(Stamp(9999, 12, 31, 23, 30), -5, 0), csValueOutOfRange, Stamp(9999, 12, 31, 23, 59, 59, 999999999)},
      // A zone minute outside 0..59 is invalid and reset to 0 before the move.
      {WithZone(Stamp(2024, 1, 1, 1), 3, 75), csInvalidSQLTimeStampValue, Stamp(2023, 12, 31, 23)},
      // An invalid record: the substitute, moved from the record's zone.
      {WithZone(Stamp(2024, 13, 1), 1, 0), csInvalidSQLTimeStampValue, Stamp(1899, 12, 30)},
      {WithZone(Stamp(2024, 1, 1, 0, 0, 0, 1000000000), 1, 0), csInvalidSQLTimeStampValue, Stamp(1899, 12, 30)},
  };
  for (const C& c : cases) {
    for (bool ignore : {false, true}) {
      TCallInfo call;
      call.Ignore = ignore;
      TConvertCall r(dtSQLTimeStampOffset, dtSQLTimeStamp, &c.Value, call);
      const std::string where = Show(c.Local) + (ignore ? " ignore" : "");
      EXPECT_EQ(r.Status, c.Status) << where;
      if (ignore || c.Status == csSuccess)
        EXPECT_TRUE(SameFields(r.Target.Value<TSQLTimeStamp>(), c.Local)) << where << " got "
                                                                          << Show(r.Target.Value<TSQLTimeStamp>());
      else EXPECT_TRUE(r.Target.Untouched()) << where;
    }
  }
  // The date kinds at the calendar's ends: the nearest end as well.
  const TSQLTimeStampOffset early = WithZone(Stamp(1, 1, 1), 3, 0);
  const TDateKindsCase clamped{{}, csValueOutOfRange, 1, csValueOutOfRange, 0, csValueOutOfRange, 86400000.0};
  ExpectDateKinds(early, clamped, "0001-01-01 +03:00");
}

TEST(SQLTimeStampConverters, LocalOffsetAdded) {
  TZoneScope zone("IST+5:30");  // local offset -330 minutes
  const TSQLTimeStamp s = Stamp(2024, 1, 1, 10, 0, 0, 500);
  for (bool ignore : {false, true}) {
    TCallInfo call;
    call.Ignore = ignore;
    TConvertCall r(dtSQLTimeStamp, dtSQLTimeStampOffset, &s, call);
    EXPECT_EQ(r.Status, csSuccess);
    const auto z = r.Target.Value<TSQLTimeStampOffset>();
    EXPECT_EQ(std::memcmp(&z, &s, sizeof s), 0);  // taken as local time, not shifted
    EXPECT_EQ(z.TimeZoneHour, -5);
    EXPECT_EQ(z.TimeZoneMinute, 30);
    const TSQLTimeStamp bad = Stamp(2024, 1, 32);
    TConvertCall b(dtSQLTimeStamp, dtSQLTimeStampOffset, &bad, call);
    EXPECT_EQ(b.Status, csInvalidSQLTimeStampValue);
    if (ignore) {
      const auto y = b.Target.Value<TSQLTimeStampOffset>();
      TSQLTimeStamp local;
      std::memcpy(&local, &y, sizeof local);
      EXPECT_TRUE(SameFields(local, Stamp(1899, 12, 30))) << Show(local);
      EXPECT_EQ(y.TimeZoneHour, -5);
    } else {
      EXPECT_TRUE(b.Target.Untouched());
    }
  }
}

TEST(SQLTimeStampConverters, TextTargets) {
  struct C {
    TSQLTimeStamp Value;
    int ZoneHour, ZoneMinute;  // for the offset kind
    const char* Format;
    std::int32_t SourceScale, DestLen;
    bool Ignore;
    TConvertStatus Status;
    const char* Text;   // nullptr: left as it was
    const char* Suffix;  // the offset kind's zone text
  };
  const C cases[] = {
      {Stamp(2024, 1, 1, 10), 3, 0, "", 0, 64, false, csSuccess, "2024-01-01 10:00:00", " +03:00"},
      {Stamp(2024, 1, 1, 10), -5, 30, "", 0, 64, false, csSuccess, "2024-01-01 10:00:00", " -05:30"},
      {Stamp(2024, 1, 1), 0, 0, "", 0, 64, false, csSuccess, "2024-01-01 00:00:00", " +00:00"},
      {Stamp(2024, 1, 1), 14, 0, "yyyy-mm-dd hh:nn", 0, 64, false, csSuccess, "2024-01-01 00:00", " +14:00"},
      {Stamp(2024, 1, 1, 0, 0, 0, 5000000), -1, 0, "", 3, 64, false, csSuccess, "2024-01-01 00:00:00.005", " -01:00"},
      {Stamp(2024, 1, 1, 1, 2, 3, 123456789), 0, 0, "", 3, 64, false, csSuccess, "2024-01-01 01:02:03.123", " +00:00"},
      {Stamp(2024, 1, 1, 1, 2, 3, 123456789), 0, 0, "", 9, 64, false, csSuccess, "2024-01-01 01:02:03.123456789",
       " +00:00"},
      {Stamp(2024, 1, 1, 1, 2, 3, 123456789), 0, 0, "", 12, 64, false, csSuccess, "2024-01-01 01:02:03.123456789",
       " +00:00"},
      {Stamp(1, 1, 1), 0, 0, "", 9, 64, false, csSuccess, "0001-01-01 00:00:00.000000000", " +00:00"},
      {Stamp(9999, 12, 31, 23, 59, 59, 999999999), 0, 0, "", 9, 64, false, csSuccess,
       "9999-12-31 23:59:59.999999999", " +00:00"},
      {Stamp(2024, 1, 1, 13, 14, 15, 16000000), 0, 0, "dd.mm.yyyy hh:nn:ss.zzz", 0, 64, false, csSuccess,
       "01.01.2024 13:14:15.016", " +00:00"},
      {Stamp(2024, 1, 1, 13, 14, 15, 16000000), 0, 0, "dd.mm.yyyy hh:nn:ss.zzz", 0, 19, false, csSuccess,
       "01.01.2024 13:14:15", nullptr},
      {Stamp(2024, 1, 1, 10), 0, 0, "", 0, 10, false, csValueOverflow, nullptr, nullptr},
      {Stamp(2024, 1, 1, 10), 0, 0, "", 0, 10, true, csValueOverflow, "2024-01-01", nullptr},
      // Fractions of a second or more are no time stamp: the empty text.
      {Stamp(2024, 1, 1, 10, 0, 0, 1000000000), 0, 0, "", 3, 64, false, csInvalidSQLTimeStampValue, "", ""},
  };
  for (const C& c : cases) {
    const TSQLTimeStampOffset z = WithZone(c.Value, c.ZoneHour, c.ZoneMinute);
    for (TDataType t : TextTargets) {
      for (TDataType source : {dtSQLTimeStamp, dtSQLTimeStampOffset}) {
        const bool offset = source == dtSQLTimeStampOffset;
        if (offset && c.Suffix == nullptr) continue;  // capacity rows are for the plain kind
        const void* data = offset ? static_cast<const void*>(&z) : &c.Value;
        TConvertCall r(source, t, data, TextCall(c.Format, c.DestLen, c.SourceScale, c.Ignore, &IsoSettings()));
        const std::string expected = c.Text == nullptr ? "" : std::string(c.Text) + (offset ? c.Suffix : "");
        ExpectTextResult(r, WriterStatus(t, c.Status), c.Text == nullptr ? nullptr : expected.c_str(),
                         Show(c.Value) + " -> " + std::to_string(t) + (offset ? " offset" : ""));
      }
    }
  }
}

TEST(SQLTimeStampConverters, RawBytesAreCopiedUnchecked) {
  const TSQLTimeStamp bad = Stamp(2024, 13, 40, 99, 99, 99, 4000000000u);
  const TSQLTimeStampOffset badZone = WithZone(bad, 99, -7);
  for (TDataType t : {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob}) {
    for (bool offset : {false, true}) {
      const void* data = offset ? static_cast<const void*>(&badZone) : &bad;
      const std::int32_t n = offset ? 20 : 16;
      TCallInfo call;
      call.DestLen = 20;
      TConvertCall r(offset ? dtSQLTimeStampOffset : dtSQLTimeStamp, t, data, call);
      EXPECT_EQ(r.Status, csSuccess) << t;
      EXPECT_EQ(r.Info.SourceLen, n);
      const Byte* p = static_cast<const Byte*>(data);
      EXPECT_EQ(r.Target.Bytes(n), TBytes(p, p + n)) << t;
      TCallInfo small;
      small.DestLen = 15;
      small.Ignore = true;
      TConvertCall cut(offset ? dtSQLTimeStampOffset : dtSQLTimeStamp, t, data, small);
      EXPECT_EQ(cut.Status, csBinaryTruncated) << t;
      EXPECT_EQ(cut.Target.Bytes(15), TBytes(p, p + 15)) << t;
    }
  }
}

}  // namespace sql_time_stamp_converters_test
