// Time-zone value objects on constructed client records (Firebird 3 has no
// time-zone types): buffer layout and sizes, behaviour without time-zone
// services (the Firebird 3 client), text, UTC and zone of fixed-offset and
// named-zone values, and values without a zone on both sides of the
// daylight-saving changes of Europe/Berlin (expected instants from Python's
// zoneinfo).
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZQNTestUtil.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNShared.h"
#include "firebird/ZQNTimeZone.h"
#include "firebird/ZQNTimeZoneValues.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"

// This file's own names: test files compile several to one translation unit.
namespace zqn_time_zone_values_test {

namespace {

class TFixedServer : public IZQNTimeZoneServer {
 public:
  int GetTimeZoneOffset(const std::string& zoneName, TDateTime) override { return zoneName == "Europe/Berlin" ? 120 : 0; }
};

using TZScope = TestSupport::TZoneScope;

RefPtr<TZQNTimeStampTZ> Value(std::uint16_t code, TTimeZoneUtils* utils) {
  auto value = MakeRef<TZQNTimeStampTZ>(nullptr, code);
  value->SetTimeZoneUtils(utils);
  return value;
}

TDateTime At(int y, int mo, int d, int h, int mi) { return EncodeDate(y, mo, d) + EncodeTime(h, mi, 0, 0); }

}  // namespace

TEST(ZQNTimeZoneValues, BuffersAndCodes) {
  for (std::uint16_t code : {dtTimeTZEx, dtTimeStampTZEx, dtTimeTZ, dtTimeStampTZ}) {
    SCOPED_TRACE(code);
    auto value = Value(code, nullptr);
    EXPECT_TRUE(value->IsNull());
    EXPECT_EQ(value->GetValuePtr(), nullptr);
    value->AllocBuffer();
    ASSERT_NE(value->GetValuePtr(), nullptr);
    const int size = code == dtTimeTZEx || code == dtTimeTZ ? 8 : 12;
    EXPECT_EQ(value->GetValueSize(), size);
    const auto* bytes = static_cast<const Byte*>(value->GetValuePtr());
    for (int i = 0; i < size; ++i) EXPECT_EQ(bytes[i], 0);
    value->SetIsNull(false);
    EXPECT_FALSE(value->IsNull());
    value->SetIsNull(true);
    EXPECT_TRUE(value->IsNull());
  }
  EXPECT_EQ(MessageOf([] { TZQNTimeStampTZ value(nullptr, 101); }), "TZQNTimeStampTZ object. Unknown data type");
  EXPECT_EQ(MessageOf([] { Value(dtTimeTZ, nullptr)->SetDataType(106); }), "TZQNTimeStampTZ object. Unknown data type");
  EXPECT_EQ(MessageOf([] { TZQNTimeStampTZ::CheckCreated(nullptr); }),
            "The TZQNTimeStampTZ object was not created. Please check the DataType of the object");
}

TEST(ZQNTimeZoneValues, WithoutTimeZoneServicesNothingChanges) {
  // The default client library is Firebird 3's: no time-zone object.
  TZQNTimeStampTZ value(nullptr, dtTimeStampTZEx);
  ASSERT_EQ(value.GetTimeZoneUtils(), nullptr);
  value.AllocBuffer();
  static_cast<Byte*>(value.GetValuePtr())[8] = 0x1F;  // zone ID bytes
  std::string text = "x", zone = "y";
  value.GetAsString(text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(value.GetTimeZoneID(), 0);
  EXPECT_EQ(value.GetAsDateTime(zone), 0);
  EXPECT_EQ(zone, "");
  value.SetAsString("");
  EXPECT_FALSE(value.IsNull());
  value.SetAsString("2024-01-01 10:00 +01:00");
  EXPECT_EQ(static_cast<Byte*>(value.GetValuePtr())[8], 0x1F);
  value.GetDefaultZone(text, dtTimeStampTZ, 0);
  EXPECT_EQ(text, "");
}

TEST(ZQNTimeZoneValues, FixedOffsetAndNamedZones) {
  TTimeZoneUtils utils(nullptr);
  utils.SetZoneList({"65535=GMT", "65060=Europe/Berlin"});
  // 2024-07-15 10:00 UTC at +05:30 (zone ID 1439 + 330).
  auto stamp = Value(dtTimeStampTZEx, &utils);
  stamp->AllocBuffer();
  auto* record = static_cast<ISC_TIMESTAMP_TZ_EX*>(stamp->GetValuePtr());
  record->utc_timestamp.timestamp_date = 60506;
  record->utc_timestamp.timestamp_time = 10 * 3600 * 10000;
  record->time_zone = 1769;
  record->ext_offset = 330;
  EXPECT_EQ(stamp->GetTimeZoneID(), 1769);
  EXPECT_DOUBLE_EQ(stamp->GetUTCDateTime(), At(2024, 7, 15, 10, 0));
  std::string text, zone;
  stamp->GetAsString(text);
  EXPECT_EQ(text, FormatDateTime(DefaultFormatSettings().ShortDateFormat, EncodeDate(2024, 7, 15)) +
                      " 15:30:00.0000 +05:30");
  EXPECT_EQ(stamp->GetZoneNameCache(), "+05:30");
  EXPECT_NEAR(stamp->GetAsDateTime(zone), At(2024, 7, 15, 15, 30), 1e-9);
  EXPECT_EQ(zone, "+05:30");
  // A time value names its zone from bytes 4-5.
  auto time = Value(dtTimeTZ, &utils);
  time->SetAsString("08:15:00 -03:00");
  EXPECT_EQ(time->GetValueSize(), 8);
  EXPECT_EQ(time->GetTimeZoneID(), 1439 - 180);
  EXPECT_NEAR(time->GetUTCDateTime(), EncodeTime(11, 15, 0, 0), 1e-9);
  time->GetTimeZoneName(zone);
  EXPECT_EQ(zone, "-03:00");
  // A named zone: the offset is asked from the connection.
  TFixedServer server;
  utils.SetConnection(&server);
  auto named = Value(dtTimeStampTZEx, &utils);
  named->SetAsDateTime("Europe/Berlin", At(2024, 7, 15, 12, 0));
  EXPECT_EQ(named->GetTimeZoneID(), 65060);
  EXPECT_NEAR(named->GetUTCDateTime(), At(2024, 7, 15, 10, 0), 1e-9);
  named->GetTimeZoneName(zone);
  EXPECT_EQ(zone, "Europe/Berlin");
  utils.ReleaseConnection(&server);
  // Empty text nulls; unreadable text raises and leaves the value.
  auto copy = Value(dtTimeStampTZEx, &utils);
  copy->Assign(*stamp);
  EXPECT_EQ(std::memcmp(copy->GetValuePtr(), stamp->GetValuePtr(), 12), 0);
  EXPECT_THROW(copy->SetAsString("not a time stamp"), EConvertError);
  EXPECT_EQ(copy->GetTimeZoneID(), 1769);
  copy->SetAsString("");
  EXPECT_TRUE(copy->IsNull());
  // Assigning a null source keeps the target's value.
  auto null = Value(dtTimeStampTZEx, &utils);
  stamp->Assign(*null);
  EXPECT_FALSE(stamp->IsNull());
}

TEST(ZQNTimeZoneValues, LocalOffsetFollowsDaylightSaving) {
  TZScope berlin("Europe/Berlin");
  TTimeZoneUtils utils(nullptr);
  struct Case {
    TDateTime Local, Utc;
    const char* Zone;
  } cases[] = {
      {At(2024, 1, 15, 12, 0), At(2024, 1, 15, 11, 0), "+01:00"},
      {At(2024, 7, 15, 12, 0), At(2024, 7, 15, 10, 0), "+02:00"},
      {At(2024, 3, 31, 1, 30), At(2024, 3, 31, 0, 30), "+01:00"},   // before the spring change
      {At(2024, 3, 31, 3, 30), At(2024, 3, 31, 1, 30), "+02:00"},   // after it
      {At(2024, 10, 27, 4, 0), At(2024, 10, 27, 3, 0), "+01:00"},   // after the autumn change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Zone);
    auto value = Value(dtTimeStampTZEx, &utils);
    std::string zone;
    value->GetDefaultZone(zone, dtTimeStampTZEx, c.Local);
    EXPECT_EQ(zone, c.Zone);
    value->SetDateTime(c.Local);
    EXPECT_NEAR(value->GetUTCDateTime(), c.Utc, 1e-9);
    EXPECT_NEAR(value->GetLocalDateTime(), c.Local, 1e-9);
    // Without a zone in the call or in the text the same offset is taken.
    auto empty = Value(dtTimeStampTZ, &utils);
    empty->SetAsDateTime("", c.Local);
    EXPECT_NEAR(empty->GetUTCDateTime(), c.Utc, 1e-9);
    auto text = Value(dtTimeStampTZ, &utils);
    text->SetAsString(FormatDateTime(DefaultFormatSettings().ShortDateFormat + " hh:nn:ss", c.Local));
    EXPECT_NEAR(text->GetUTCDateTime(), c.Utc, 1e-9);
  }
}

}  // namespace zqn_time_zone_values_test
