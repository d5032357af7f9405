// Time-zone conversions on constructed client records (Firebird 3 has no
// time-zone types): zone IDs and names, offsets, the epoch rule, text
// forms, parsing, named zones through a stand-in connection (also one that
// does not answer beside other calls), and the local date arithmetic
// checked against the Firebird 3 client's IUtil.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ZQNTestUtil.h"
#include "firebird/ZQNTimeZone.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"

// This file's own names: test files compile several to one translation unit.
namespace zqn_time_zone_test {

namespace {

class TFakeServer : public IZQNTimeZoneServer {
 public:
  int GetTimeZoneOffset(const std::string& zoneName, TDateTime value) override {
    ++Calls;
    LastValue = value;
    return zoneName == "Europe/Berlin" ? 60 : 0;
  }
  int Calls = 0;
  TDateTime LastValue = 0;
};

// A connection whose answers wait until the test lets them go (a link that
// stopped answering); counts the questions it has at once.
class TWaitingServer : public IZQNTimeZoneServer {
 public:
  int GetTimeZoneOffset(const std::string&, TDateTime) override {
    std::unique_lock<std::mutex> g(Mutex);
    ++Asked;
    MostAtOnce = std::max(MostAtOnce, ++AtOnce);
    Changed.notify_all();
    Changed.wait(g, [&] { return Answering; });
    --AtOnce;
    return 60;
  }
  // Waits until count questions came (false after the bound).
  bool WaitAsked(int count) {
    std::unique_lock<std::mutex> g(Mutex);
    return Changed.wait_for(g, std::chrono::seconds(60), [&] { return Asked >= count; });
  }
  void Answer() {
    std::lock_guard<std::mutex> g(Mutex);
    Answering = true;
    Changed.notify_all();
  }
  int MostAtOnceNow() {
    std::lock_guard<std::mutex> g(Mutex);
    return MostAtOnce;
  }

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Answering = false;
  int Asked = 0, AtOnce = 0, MostAtOnce = 0;
};

std::unique_ptr<TTimeZoneUtils> LocalUtils() {
  auto tz = std::make_unique<TTimeZoneUtils>(nullptr);
  tz->SetZoneList({"65535=GMT", "65060=Europe/Berlin", "64863=America/New_York"});
  return tz;
}

}  // namespace

TEST(ZQNTimeZone, ZoneNamesAndIDs) {
  auto tz = LocalUtils();
  EXPECT_FALSE(tz->GetUseOOApi());
  EXPECT_EQ(tz->ZoneName(1439), "00:00");
  EXPECT_EQ(tz->ZoneName(1439 + 330), "+05:30");
  EXPECT_EQ(tz->ZoneName(1439 - 30), "-00:30");
  EXPECT_EQ(tz->ZoneName(0), "-23:59");
  EXPECT_EQ(tz->ZoneName(65060), "Europe/Berlin");
  EXPECT_EQ(tz->ZoneName(65000), "");
  int offset = 0;
  EXPECT_EQ(tz->ZoneID("+05:30", offset), 1769);
  EXPECT_EQ(offset, 330);
  EXPECT_EQ(tz->ZoneID("-00:30", offset), 1409);
  EXPECT_EQ(offset, -30);
  EXPECT_EQ(tz->ZoneID(" +02 ", offset), 1559);  // hours only
  EXPECT_EQ(tz->ZoneID("GMT", offset), 65535);
  EXPECT_EQ(offset, TTimeZoneUtils::UnknownOffset);
  EXPECT_EQ(tz->ZoneID("Europe/Berlin", offset), 65060);
  EXPECT_EQ(MessageOf([&] { tz->ZoneID("+14:30", offset); }),
            "Invalid Time Zone offset: +14:30: - must use format +/-hours:minutes and be between -14:00 and +14:00");
  EXPECT_EQ(MessageOf([&] { tz->ZoneID("-15:00", offset); }),
            "Invalid Time Zone offset: -15:00: - must use format +/-hours:minutes and be between -14:00 and +14:00");
  EXPECT_EQ(MessageOf([&] { tz->ZoneID("europe/berlin", offset); }), "Invalid Time Zone Name: europe/berlin");
  // Without a list and without the client's zone database a named ID has no name.
  TTimeZoneUtils bare(nullptr);
  EXPECT_EQ(MessageOf([&] { bare.ZoneName(65060); }), "Invalid Time Zone ID: (65060)");
  EXPECT_EQ(bare.ZoneName(1439 + 60), "+01:00");
}

TEST(ZQNTimeZone, OffsetTexts) {
  EXPECT_TRUE(TTimeZoneUtils::IsOffsetText(" +05:30 "));
  EXPECT_TRUE(TTimeZoneUtils::IsOffsetText(""));
  EXPECT_FALSE(TTimeZoneUtils::IsOffsetText("UTC"));
  int minutes = 0;
  EXPECT_FALSE(TTimeZoneUtils::TryParseOffset("UTC", minutes));
  EXPECT_FALSE(TTimeZoneUtils::TryParseOffset("+:", minutes));
  EXPECT_TRUE(TTimeZoneUtils::TryParseOffset("-00:30", minutes));
  EXPECT_EQ(minutes, -30);
  EXPECT_TRUE(TTimeZoneUtils::TryParseOffset("+14:00", minutes));
  EXPECT_EQ(minutes, 840);
  EXPECT_EQ(TTimeZoneUtils::FormatOffset(0), "00:00");
  EXPECT_EQ(TTimeZoneUtils::FormatOffset(-480), "-08:00");
  EXPECT_EQ(TTimeZoneUtils::FormatOffset(330), "+05:30");
  EXPECT_EQ(TTimeZoneUtils::FormatOffsetHM(5, 30), "+5:30");
  EXPECT_EQ(TTimeZoneUtils::FormatOffsetHM(-8, 0), "-8:0");
  EXPECT_EQ(TTimeZoneUtils::OffsetHours(-90), -1);
  EXPECT_EQ(TTimeZoneUtils::OffsetMinutesPart(-90), 30);
}

TEST(ZQNTimeZone, TimeParts) {
  EXPECT_EQ(MessageOf([] { TTimeZoneUtils::EncodeTimeFraction(24, 0, 0, 0); }),
            "24:0:0.0 is not a valid time specification");
  EXPECT_EQ(MessageOf([] { TTimeZoneUtils::EncodeTimeFraction(1, 2, 3, 10000); }),
            "1:2:3.10000 is not a valid time specification");
  TDateTime v = TTimeZoneUtils::EncodeTimeFraction(10, 20, 30, 5000);
  unsigned h, m, s, f;
  // The time of day only, whatever the date and its sign.
  for (TDateTime d : {v, 45000 + v, -3 - v}) {
    TTimeZoneUtils::DecodeTimeFraction(d, h, m, s, f);
    EXPECT_EQ(h * 1000000 + m * 10000 + s * 100, 10203000u);
    EXPECT_EQ(f, 5000u);
  }
  unsigned y, mo, dd;
  TTimeZoneUtils::DecodeDateParts(TTimeZoneUtils::CombineDateTime(EncodeDate(1800, 1, 1), 0.5), y, mo, dd);
  EXPECT_EQ(y * 10000 + mo * 100 + dd, 18000101u);
}

TEST(ZQNTimeZone, RecordsWithFixedOffsets) {
  auto tz = LocalUtils();
  // Timestamp 2024-03-10 10:00 at +05:30 is 04:30 UTC.
  TDateTime local = EncodeDateTime(2024, 3, 10, 10, 0, 0, 0);
  ISC_TIMESTAMP_TZ_EX ts{};
  tz->EncodeTimeStampTz(ts, "+05:30", local);
  ISC_TIMESTAMP utc;
  tz->EncodeISCTimeStamp(utc, EncodeDateTime(2024, 3, 10, 4, 30, 0, 0));
  EXPECT_EQ(ts.utc_timestamp.timestamp_date, utc.timestamp_date);
  EXPECT_EQ(ts.utc_timestamp.timestamp_time, utc.timestamp_time);
  EXPECT_EQ(ts.time_zone, 1769);
  EXPECT_EQ(ts.ext_offset, 330);
  std::string zone;
  EXPECT_NEAR(tz->DecodeTimeStampTz(ts, zone), local, 1e-9);
  EXPECT_EQ(zone, "+05:30");
  EXPECT_NEAR(tz->TimeStampTzToUTC(ts), EncodeDateTime(2024, 3, 10, 4, 30, 0, 0), 1e-9);
  EXPECT_EQ(tz->ValueOffsetMinutes(ts, zone), 330);
  EXPECT_EQ(tz->ZoneOffsetMinutes("-08:00", local), -480);
  std::string text;
  tz->TimeStampTzToText(text, ts, zone);
  EXPECT_EQ(text, FormatDateTime(DefaultFormatSettings().ShortDateFormat, local) + " 10:00:00.0000 +05:30");

  // Time 01:00:00.0250 at +02:00 is 23:00:00.0250 UTC; its offset keeps its sign.
  ISC_TIME_TZ_EX t{};
  tz->EncodeTimeTz(t, "+02:00", TTimeZoneUtils::EncodeTimeFraction(1, 0, 0, 250));
  EXPECT_EQ(t.utc_time, 828000250u);
  EXPECT_EQ(t.time_zone, 1559);
  EXPECT_NEAR(tz->DecodeTimeTz(t, zone), TTimeZoneUtils::EncodeTimeFraction(1, 0, 0, 250), 1e-12);
  EXPECT_EQ(tz->ValueOffsetMinutes(t, zone), 120);
  tz->TimeTzToText(text, t, zone);
  EXPECT_EQ(text, "01:00:00.0250 +02:00");
  EXPECT_NEAR(tz->LocalToUTCTime("-01:00", TTimeZoneUtils::EncodeTimeFraction(23, 30, 0, 0)),
              TTimeZoneUtils::EncodeTimeFraction(0, 30, 0, 0), 1e-12);
}

TEST(ZQNTimeZone, EpochRuleAndTheLastInstant) {
  auto tz = LocalUtils();
  // 1800-01-01 12:00 UTC keeps its date.
  ISC_TIMESTAMP_TZ_EX old{};
  tz->EncodeISCTimeStamp(old.utc_timestamp, TTimeZoneUtils::CombineDateTime(EncodeDate(1800, 1, 1), 0.5));
  old.time_zone = 1439;
  std::string zone;
  TDateTime v = tz->DecodeTimeStampTz(old, zone);
  EXPECT_DOUBLE_EQ(v, EncodeDate(1800, 1, 1) - 0.5);
  // 9999-12-31 23:59:59.9999 stays on its day and within its millisecond.
  ISC_TIMESTAMP_TZ_EX last{};
  last.utc_timestamp.timestamp_date = 2973483;  // python: (date(9999,12,31)-date(1858,11,17)).days
  last.utc_timestamp.timestamp_time = 863999999;
  last.time_zone = 1439;
  TDateTime l = tz->TimeStampTzToUTC(last);
  unsigned y, mo, d, h, m, s, f;
  TTimeZoneUtils::DecodeDateParts(l, y, mo, d);
  TTimeZoneUtils::DecodeTimeFraction(l, h, m, s, f);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 99991231u);
  EXPECT_EQ(h * 10000 + m * 100 + s, 235959u);
  EXPECT_EQ(f, 9990u);
  // Minutes between values on both sides of 1899-12-30.
  EXPECT_EQ(TTimeZoneUtils::SignedMinutesBetween(TTimeZoneUtils::CombineDateTime(-1, 23 / 24.0), 1 / 24.0), -120);
  EXPECT_EQ(TTimeZoneUtils::SignedMinutesBetween(1 / 24.0, TTimeZoneUtils::CombineDateTime(-1, 23 / 24.0)), 120);
}

TEST(ZQNTimeZone, ParseDateTimeZone) {
  TFormatSettings fs = DefaultFormatSettings();
  TDateTime date = EncodeDate(2024, 1, 15);
  std::string dateText = FormatDateTime(fs.ShortDateFormat, date);
  TDateTime v;
  std::string zone;
  ASSERT_TRUE(TTimeZoneUtils::ParseDateTimeZone(" " + dateText + " 10:20:30.5 Europe/Berlin ", v, zone, false));
  EXPECT_NEAR(v, date + TTimeZoneUtils::EncodeTimeFraction(10, 20, 30, 5000), 1e-10);
  EXPECT_EQ(zone, "Europe/Berlin");
  ASSERT_TRUE(TTimeZoneUtils::ParseDateTimeZone("10:20:30.123456 +05:30", v, zone, true));
  EXPECT_NEAR(v, TTimeZoneUtils::EncodeTimeFraction(10, 20, 30, 1234), 1e-12);
  EXPECT_EQ(zone, "+05:30");
  ASSERT_TRUE(TTimeZoneUtils::ParseDateTimeZone("10:20", v, zone, true));
  EXPECT_EQ(zone, "");
  EXPECT_FALSE(TTimeZoneUtils::ParseDateTimeZone("", v, zone, false));
  EXPECT_FALSE(TTimeZoneUtils::ParseDateTimeZone("noon UTC", v, zone, false));

  auto tz = LocalUtils();
  ISC_TIMESTAMP_TZ_EX ts{};
  tz->TextToTimeStampTz(ts, dateText + " 10:00 -01:00");
  EXPECT_EQ(ts.time_zone, 1379);
  EXPECT_NEAR(tz->TimeStampTzToUTC(ts), date + 11 / 24.0, 1e-9);
  EXPECT_THROW(tz->TextToTimeStampTz(ts, "not a time"), EConvertError);
}

TEST(ZQNTimeZone, NamedZonesAskTheConnectionWhileItLives) {
  auto tz = LocalUtils();
  ISC_TIMESTAMP_TZ_EX ts{};
  TDateTime local = EncodeDateTime(2024, 1, 15, 12, 0, 0, 0);
  // No connection: a clear error, not a record left unchanged.
  EXPECT_EQ(MessageOf([&] { tz->EncodeTimeStampTz(ts, "Europe/Berlin", local); }),
            "The offset of time zone \"Europe/Berlin\" cannot be found without a connection");
  {
    TFakeServer server;
    tz->SetConnection(&server);
    tz->EncodeTimeStampTz(ts, "Europe/Berlin", local);
    EXPECT_EQ(server.Calls, 1);
    EXPECT_EQ(ts.time_zone, 65060);
    EXPECT_EQ(ts.ext_offset, 60);
    EXPECT_NEAR(tz->TimeStampTzToUTC(ts), local - 1 / 24.0, 1e-9);
    std::string zone;
    EXPECT_NEAR(tz->DecodeTimeStampTz(ts, zone), local, 1e-9);
    EXPECT_EQ(zone, "Europe/Berlin");
    // A time asks for the offset on 2020-01-01.
    ISC_TIME_TZ_EX t{};
    tz->EncodeTimeTz(t, "Europe/Berlin", TTimeZoneUtils::EncodeTimeFraction(12, 0, 0, 0));
    EXPECT_NEAR(server.LastValue, EncodeDateTime(2020, 1, 1, 12, 0, 0, 0), 1e-9);
    EXPECT_EQ(t.utc_time, 396000000u);
    // Another connection's withdrawal changes nothing.
    TFakeServer other;
    tz->ReleaseConnection(&other);
    EXPECT_EQ(tz->GetConnection(), &server);
    tz->ReleaseConnection(&server);
  }
  EXPECT_EQ(tz->GetConnection(), nullptr);
  EXPECT_THROW(tz->EncodeTimeStampTz(ts, "Europe/Berlin", local), Exception);
  // Fixed offsets never need the server.
  EXPECT_NO_THROW(tz->EncodeTimeStampTz(ts, "+01:00", local));
}

// While one thread waits for a connection's answer, the other calls of the
// client library's conversions go on (zone names and IDs, fixed offsets,
// another connection taking over and answering, its withdrawal): all of it
// before the waiting connection answers. That connection's withdrawal
// waits for its question.
TEST(ZQNTimeZone, AQuestionToAConnectionHoldsOnlyThatConnection) {
  auto tz = LocalUtils();
  const TDateTime local = EncodeDateTime(2024, 1, 15, 12, 0, 0, 0);
  TWaitingServer waiting;
  tz->SetConnection(&waiting);
  ISC_TIMESTAMP_TZ_EX first{};
  std::thread asking([&] { tz->EncodeTimeStampTz(first, "Europe/Berlin", local); });
  ASSERT_TRUE(waiting.WaitAsked(1));
  std::atomic<bool> done{false}, released{false};
  std::string failure;
  std::thread others([&] {
    try {
      int offset = 0;
      if (tz->ZoneName(65060) != "Europe/Berlin" || tz->ZoneID("America/New_York", offset) != 64863 ||
          !tz->GetZoneListLoaded())
        failure = "the zone list read wrong";
      ISC_TIMESTAMP_TZ_EX fixed{};
      tz->EncodeTimeStampTz(fixed, "+01:00", local);
      TFakeServer other;
      tz->SetConnection(&other);
      ISC_TIMESTAMP_TZ_EX named{};
      tz->EncodeTimeStampTz(named, "Europe/Berlin", local);
      if (other.Calls != 1 || named.ext_offset != 60) failure = "the other connection was not asked";
      tz->ReleaseConnection(&other);
    } catch (const Exception& e) {
      failure = e.Message;
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const bool doneFirst = done;
  std::thread releasing([&] {
    tz->ReleaseConnection(&waiting);
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool releasedEarly = released;
  waiting.Answer();
  asking.join();
  others.join();
  releasing.join();
  EXPECT_TRUE(doneFirst) << "other calls waited for the connection's answer";
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(releasedEarly) << "the connection withdrew during its question";
  EXPECT_TRUE(released);
  EXPECT_EQ(first.ext_offset, 60);
  EXPECT_EQ(tz->GetConnection(), nullptr);
}

// Two threads' questions to one connection run one after the other.
TEST(ZQNTimeZone, QuestionsToOneConnectionRunOneAtATime) {
  auto tz = LocalUtils();
  const TDateTime local = EncodeDateTime(2024, 1, 15, 12, 0, 0, 0);
  TWaitingServer waiting;
  tz->SetConnection(&waiting);
  ISC_TIMESTAMP_TZ_EX first{}, second{};
  std::thread one([&] { tz->EncodeTimeStampTz(first, "Europe/Berlin", local); });
  std::thread two([&] { tz->EncodeTimeStampTz(second, "Europe/Berlin", local); });
  ASSERT_TRUE(waiting.WaitAsked(1));
  // Time for the second question to come too, if it could.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  waiting.Answer();
  one.join();
  two.join();
  EXPECT_TRUE(waiting.WaitAsked(2));
  EXPECT_EQ(waiting.MostAtOnceNow(), 1);
  EXPECT_EQ(first.ext_offset, 60);
  EXPECT_EQ(second.ext_offset, 60);
}

// The local date and time arithmetic gives what the client's IUtil gives.
TEST(ZQNTimeZone, LocalDateArithmeticMatchesTheClient) {
  TGDS* gds = TGDSList::GetGDS("libfbclient.so");
  ASSERT_NE(gds->GetOOApi(), nullptr);
  TTimeZoneUtils client(gds->GetOOApi());
  EXPECT_FALSE(client.GetUseOOApi());  // Firebird 3's IUtil has no zones
  TTimeZoneUtils local(nullptr);
  for (TDateTime v : {EncodeDateTime(1, 1, 1, 0, 0, 0, 0), EncodeDateTime(1600, 2, 29, 23, 59, 59, 999),
                      EncodeDateTime(1858, 11, 17, 0, 0, 0, 1), EncodeDateTime(1899, 12, 29, 12, 0, 0, 0),
                      EncodeDateTime(2024, 2, 29, 6, 7, 8, 9), EncodeDateTime(9999, 12, 31, 23, 59, 59, 0)}) {
    ISC_TIMESTAMP a, b;
    client.EncodeISCTimeStamp(a, v);
    local.EncodeISCTimeStamp(b, v);
    EXPECT_EQ(a.timestamp_date, b.timestamp_date) << v;
    EXPECT_EQ(a.timestamp_time, b.timestamp_time) << v;
    EXPECT_DOUBLE_EQ(client.DecodeISCTimeStamp(a), local.DecodeISCTimeStamp(a));
    EXPECT_NEAR(client.DecodeISCTimeStamp(a), v, 1e-8);
  }
}

}  // namespace zqn_time_zone_test
