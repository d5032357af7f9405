// Time-zone values in the client's layout, converted through the client
// library's TTimeZoneUtils (see ZQNTimeZoneValues.h).
#include "firebird/ZQNTimeZoneValues.h"

#include <cstring>

#include "base/QsDates.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNTimeZone.h"

// Keeps one zone value as raw client bytes and hands every conversion to the client library's
// TTimeZoneUtils. The data type code picks the time or the timestamp branch, and with it the
// record layout through which the single Buffer is seen. HasValue marks null: decoding calls test
// it before they touch Buffer, and encoding calls go through ForWriting, which readies a zeroed
// buffer first. ZoneName caches the zone name that reading found, and SetAsDateTime empties it. A
// new object starts null with a checked type.
TZQNTimeStampTZ::TZQNTimeStampTZ(TGDSConnection* connection, std::uint16_t dataType) : Connection(connection) {
  SetDataType(dataType);
}

void TZQNTimeStampTZ::CheckCreated(const TZQNTimeStampTZ* object) {
  if (!object)
    ZQNError::RaiseError("The TZQNTimeStampTZ object was not created. Please check the DataType of the object");
}

// The check runs before the assignment, so a refused code leaves the old type in place.
void TZQNTimeStampTZ::SetDataType(std::uint16_t code) {
  if (code < dtTimeTZEx || code > dtTimeStampTZ) ZQNError::RaiseError("TZQNTimeStampTZ object. Unknown data type");
  DataType = code;
}

bool TZQNTimeStampTZ::IsTimeKind() const { return DataType == dtTimeTZEx || DataType == dtTimeTZ; }

int TZQNTimeStampTZ::GetValueSize() const {
  // The 8 bytes are a 4-byte time, a 2-byte zone ID and a 2-byte offset; the timestamp kinds add a
  // 4-byte date. The plain kinds use the extended layout too.
  switch (DataType) {
    case dtTimeTZEx:
    case dtTimeTZ:
      return 8;
    case dtTimeStampTZEx:
    case dtTimeStampTZ:
      return 12;
    default:
      ZQNError::RaiseError("Unknown data type");
  }
}

TTimeZoneUtils* TZQNTimeStampTZ::GetTimeZoneUtils() const {
  // Conversions set by the caller win, then those of the connection's client, then those of the
  // default client; a gap in that chain gives nullptr.
  if (Utils) return Utils;
  TGDS* gds = Connection ? Connection->GetGDS() : nullptr;
  if (!gds) gds = TGDSList::GetGDS("");
  TOOApi* api = gds ? gds->GetOOApi() : nullptr;
  return api ? api->GetTimeZoneUtils() : nullptr;
}

void TZQNTimeStampTZ::SetIsNull(bool value) {
  if (!value) return;
  HasValue = false;
  // The buffer is part of the object, so going null only zeroes it and drops the flag.
  std::memset(Buffer, 0, sizeof Buffer);
}

void TZQNTimeStampTZ::AllocBuffer() {
  GetValueSize();  // raises for an unknown code
  std::memset(Buffer, 0, sizeof Buffer);
  HasValue = true;
}

TTimeZoneUtils* TZQNTimeStampTZ::ForWriting() {
  TTimeZoneUtils* utils = GetTimeZoneUtils();
  // Only a null value gets a fresh buffer, and without services a null value stays null.
  if (utils && !HasValue) AllocBuffer();
  return utils;
}

// ---- Reading ----

void TZQNTimeStampTZ::GetAsString(std::string& text) {
  text.clear();
  TTimeZoneUtils* utils = GetTimeZoneUtils();
  if (!utils || !HasValue) return;
  if (IsTimeKind())
    utils->TimeTzToText(text, Time(), ZoneName);
  else
    utils->TimeStampTzToText(text, Stamp(), ZoneName);
}

TDateTime TZQNTimeStampTZ::GetAsDateTime(std::string& zone) {
  zone.clear();
  TTimeZoneUtils* utils = GetTimeZoneUtils();
  // Zero is also a valid date-time, so a caller must ask IsNull to tell the two apart.
  if (!utils || !HasValue) return 0;
  TDateTime value = IsTimeKind() ? utils->DecodeTimeTz(Time(), zone) : utils->DecodeTimeStampTz(Stamp(), zone);
  ZoneName = zone;
  return value;
}

TDateTime TZQNTimeStampTZ::GetUTCDateTime() {
  TTimeZoneUtils* utils = GetTimeZoneUtils();
  if (!utils || !HasValue) return 0;
  return IsTimeKind() ? utils->TimeTzToUTC(Time()) : utils->TimeStampTzToUTC(Stamp());
}

TDateTime TZQNTimeStampTZ::GetLocalDateTime() {
  TTimeZoneUtils* utils = GetTimeZoneUtils();
  if (!utils || !HasValue) return 0;
  ZoneName.clear();
  return IsTimeKind() ? utils->TimeTzToProcessTime(Time()) : utils->TimeStampTzToProcessTime(Stamp());
}

void TZQNTimeStampTZ::GetTimeZoneName(std::string& zone) {
  if (!ZoneName.empty()) {
    zone = ZoneName;
    return;
  }
  zone.clear();
  TTimeZoneUtils* utils = GetTimeZoneUtils();
  if (!utils || !HasValue) return;
  if (IsTimeKind())
    utils->TimeTzZoneName(zone, Time());
  else
    utils->TimeStampTzZoneName(zone, Stamp());
  ZoneName = zone;
}

int TZQNTimeStampTZ::GetTimeZoneID() {
  if (!GetTimeZoneUtils() || !HasValue) return 0;
  return IsTimeKind() ? TTimeZoneUtils::TimeTzZone(Time()) : TTimeZoneUtils::TimeStampTzZone(Stamp());
}

// ---- Writing ----

void TZQNTimeStampTZ::SetAsString(const std::string& text) {
  // Tested before the empty text, so without services even an empty text does not clear the value.
  if (!GetTimeZoneUtils()) return;
  if (text.empty()) {
    SetIsNull(true);
    return;
  }
  TTimeZoneUtils* utils = ForWriting();
  if (IsTimeKind())
    utils->TextToTimeTz(Time(), text);
  else
    utils->TextToTimeStampTz(Stamp(), text);
}

void TZQNTimeStampTZ::SetAsDateTime(const std::string& zone, TDateTime value) {
  TTimeZoneUtils* utils = ForWriting();
  if (!utils) return;
  // An empty zone is the local offset in force at the value's own date.
  std::string target = zone;
  if (target.empty()) GetDefaultZone(target, DataType, value);
  if (IsTimeKind())
    utils->EncodeTimeTz(Time(), target, value);
  else
    utils->EncodeTimeStampTz(Stamp(), target, value);
  ZoneName.clear();
}

void TZQNTimeStampTZ::SetDateTime(TDateTime value) {
  std::string zone;
  GetDefaultZone(zone, DataType, value);
  SetAsDateTime(zone, value);
}

void TZQNTimeStampTZ::GetDefaultZone(std::string& text, std::uint16_t code, TDateTime value) {
  text.clear();
  if (!GetTimeZoneUtils()) return;
  const bool timeOnly = code == dtTimeTZEx || code == dtTimeTZ;
  // The offset at a date comes in seconds and FormatOffset takes minutes: 7200 / 60 gives 120, two
  // hours east.
  text = timeOnly ? TTimeZoneUtils::LocalOffsetText()
                  : TTimeZoneUtils::FormatOffset(QsFunctions::GetUtcOffsetAtLocal(value) / 60);
}

void TZQNTimeStampTZ::Assign(const TZQNTimeStampTZ& source) {
  Connection = source.Connection;
  Utils = source.Utils;
  DataType = source.DataType;
  if (!source.HasValue) return;
  if (!HasValue) AllocBuffer();
  // DataType was taken over above, so the size copied, 8 or 12 bytes, is that of the source's
  // kind.
  std::memcpy(Buffer, source.Buffer, static_cast<std::size_t>(GetValueSize()));
}
