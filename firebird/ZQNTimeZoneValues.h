// Values of TIME / TIMESTAMP WITH TIME ZONE columns and parameters.
//
// TZQNTimeStampTZ holds one value of the data-type codes 102 (extended
// time with zone), 103 (extended timestamp with zone), 104 (time with zone)
// and 105 (timestamp with zone) exactly in the client's layout (8 bytes for
// the time kinds, 12 for the timestamp kinds; no buffer means null). Every
// conversion to and from text and date-time values is done by the client
// library's TTimeZoneUtils. Without that object (a client without time-zone
// support) reading answers empty results and writing leaves the value
// unchanged. Client errors of a conversion are raised by TTimeZoneUtils
// through the object interface's status.
//
// Guarantees: the process's local offset, wherever a value without a zone
// takes it, is the offset in force at the date concerned (daylight saving
// included), not an offset read once; a time without a date takes the
// offset in force now. A fresh buffer is all zeros.
#pragma once

#include <cstdint>
#include <string>

#include "firebird/ZQNCall.h"
#include "memdata/SharedObject.h"
#include "rtl/RtlTypes.h"

class TGDSConnection;
class TTimeZoneUtils;

class TZQNTimeStampTZ : public TSharedObject {
 public:
  // One reference (the caller's); the value is null. Raises
  // "TZQNTimeStampTZ object. Unknown data type" for a code outside 102-105.
  TZQNTimeStampTZ(TGDSConnection* connection, std::uint16_t dataType);
  std::string ClassName() const override { return "TZQNTimeStampTZ"; }

  // Raises "The TZQNTimeStampTZ object was not created. Please check the
  // DataType of the object" for a missing object.
  static void CheckCreated(const TZQNTimeStampTZ* object);

  TGDSConnection* GetConnection() const { return Connection; }
  void SetConnection(TGDSConnection* value) { Connection = value; }
  std::uint16_t GetDataType() const { return DataType; }
  void SetDataType(std::uint16_t code);
  // The conversions of this object (a test or a caller with a client of
  // its own sets them; otherwise they come from the connection's client
  // library, or the default one).
  void SetTimeZoneUtils(TTimeZoneUtils* value) { Utils = value; }
  TTimeZoneUtils* GetTimeZoneUtils() const;

  bool IsNull() const { return !HasValue; }
  // True frees the buffer; false does nothing.
  void SetIsNull(bool value);
  // A zero-filled buffer of the kind's size.
  void AllocBuffer();
  // The buffer handed to the client; nullptr when null.
  void* GetValuePtr() { return HasValue ? Buffer : nullptr; }
  // 8 or 12; "Unknown data type" for other codes.
  int GetValueSize() const;

  void GetAsString(std::string& text);
  TDateTime GetAsDateTime(std::string& zone);
  TDateTime GetUTCDateTime();
  TDateTime GetLocalDateTime();
  void GetTimeZoneName(std::string& zone);
  int GetTimeZoneID();
  // Empty text makes the value null.
  void SetAsString(const std::string& text);
  // An empty zone takes the process's local offset at the value.
  void SetAsDateTime(const std::string& zone, TDateTime value);
  // Encodes the value in the zone GetDefaultZone names.
  void SetDateTime(TDateTime value);
  // The offset text of the process's local offset in force at value (for
  // the time kinds, now); empty without time-zone services.
  void GetDefaultZone(std::string& text, std::uint16_t code, TDateTime value);
  // Takes the connection and data type; copies the source's value when it
  // has one.
  void Assign(const TZQNTimeStampTZ& source);

  const std::string& GetZoneNameCache() const { return ZoneName; }

 private:
  bool IsTimeKind() const;
  ISC_TIME_TZ_EX& Time() { return *reinterpret_cast<ISC_TIME_TZ_EX*>(Buffer); }
  ISC_TIMESTAMP_TZ_EX& Stamp() { return *reinterpret_cast<ISC_TIMESTAMP_TZ_EX*>(Buffer); }
  // The services for a writing operation, with a buffer ready; nullptr when
  // there are none.
  TTimeZoneUtils* ForWriting();

  TGDSConnection* Connection;
  TTimeZoneUtils* Utils = nullptr;
  alignas(8) Byte Buffer[12] = {};
  bool HasValue = false;
  std::uint16_t DataType = 0;
  std::string ZoneName;
};
