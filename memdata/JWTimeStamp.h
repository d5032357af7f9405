// SQL time stamps: date-time records with and without a time-zone offset,
// as the record store keeps them (dtSQLTimeStamp, dtSQLTimeStampOffset).
//
// Fractions hold nanoseconds (0 .. 999,999,999) everywhere: in stored
// fields, in Variants and in every routine of this module, so values read
// from the server keep their full precision. Conversions to TDateTime round
// to the nearest millisecond (a carry moves into the seconds and the date);
// conversions from TDateTime give whole milliseconds (ms * 1,000,000).
// Parsing reads up to nine fraction digits; formatting with "z" patterns
// writes the leading fraction digits ("zzz" milliseconds, up to nine).
//
// The zone of a TSQLTimeStampOffset is TimeZoneHour (negative west of UTC)
// and a non-negative TimeZoneMinute that takes the sign of the hour; a zero
// hour counts as east of UTC (+00:30). A valid zone lies within -14:00 ..
// +14:00.
//
// Values travel in Variants as two custom kinds registered at start-up
// (VarSQLTimeStamp, VarSQLTimeStampOffset); their data objects never change
// once built. No routine keeps shared state.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "rtl/RefCounted.h"
#include "rtl/RtlTypes.h"
#include "rtl/Variant.h"

#pragma pack(push, 1)
struct TSQLTimeStamp {
  std::uint16_t Year;
  std::uint16_t Month;
  std::uint16_t Day;
  std::uint16_t Hour;
  std::uint16_t Minute;
  std::uint16_t Second;
  std::uint32_t Fractions;  // nanoseconds
};

struct TSQLTimeStampOffset {
  std::uint16_t Year;
  std::uint16_t Month;
  std::uint16_t Day;
  std::uint16_t Hour;
  std::uint16_t Minute;
  std::uint16_t Second;
  std::uint32_t Fractions;  // nanoseconds
  std::int16_t TimeZoneHour;
  std::int16_t TimeZoneMinute;
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16, "stored form is 16 bytes");
static_assert(sizeof(TSQLTimeStampOffset) == 20, "stored form is 20 bytes");

constexpr TSQLTimeStamp NullSQLTimeStamp{0, 0, 0, 0, 0, 0, 0};
constexpr TSQLTimeStampOffset NullSQLTimeStampOffset{0, 0, 0, 0, 0, 0, 0, 0, 0};

// Nanoseconds per millisecond.
constexpr std::uint32_t NSecsPerMSec = 1000000;

// Data objects of the two Variant kinds.
class TSQLTimeStampData : public TRefCounted {
 public:
  // Checked with CheckSQLTimeStamp.
  explicit TSQLTimeStampData(const TSQLTimeStamp& value);
  TSQLTimeStampData(const TSQLTimeStampData& other) : TRefCounted(), Value(other.Value) {}
  const TSQLTimeStamp Value;
};

class TSQLTimeStampOffsetData : public TRefCounted {
 public:
  // Checked with CheckSQLTimeStampOffset.
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value);
  // Parsed with StrToSQLTimeStampOffset (3 fraction digits).
  explicit TSQLTimeStampOffsetData(const std::string& text);
  TSQLTimeStampOffsetData(const TSQLTimeStampOffsetData& other) : TRefCounted(), Value(other.Value) {}
  const TSQLTimeStampOffset Value;
};

namespace JWTimeStamp {

bool SQLTimeStampIsZero(const TSQLTimeStamp& ts);
bool SQLTimeStampOffsetIsZero(const TSQLTimeStampOffset& ts);

// -1, 0 or 1, field by field from Year to Fractions.
int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
// Compared as UTC instants.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);

// Fractions = milliseconds * 1,000,000.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// 0 for the zero record; the fractions rounded to the millisecond.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
// The local fields; the zone is ignored.
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& ts);
// The local fields from value, the zone from the local time zone now.
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value);
// The same instant in UTC (the zone removed).
TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts);
// The zone's offset east of UTC in minutes.
int SQLTimeStampOffsetMinutes(const TSQLTimeStampOffset& ts);

// Zero date part or a real date (year 1.., month 1..12, day within the
// month); hour <= 23, minute <= 59, second <= 59; for the offset form a zone
// within -14:00 .. +14:00 with minute <= 59.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts);
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts);
// Raise EConvertError when invalid: "Invalid date/timestamp: \"%s\"" for a
// bad date, "Invalid SQL date/time values" for a bad time or zone.
void CheckSQLTimeStamp(const TSQLTimeStamp& ts);
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts);

// Parsing. fractionDigits is the precision kept from the text (1..9
// digits); the result is in nanoseconds. False leaves the zero record.
bool TryStrToSQLTimeStamp(const std::string& text, TSQLTimeStamp& ts, int fractionDigits = 3);
bool TryStrToSQLTimeStampFmt(const std::string& text, TSQLTimeStamp& ts, const TFormatSettings& settings,
                             int fractionDigits = 3);
// EConvertError "Could not parse SQL TimeStamp string".
TSQLTimeStamp StrToSQLTimeStamp(const std::string& text, int fractionDigits = 3);
// Date-time, blanks, then an optional zone "+hh:mm" / "-hh:mm".
bool TryStrToSQLTimeStampOffset(const std::string& text, TSQLTimeStampOffset& ts, int fractionDigits = 3);
// EConvertError "Could not parse SQL TimeStamp Offset string".
TSQLTimeStampOffset StrToSQLTimeStampOffset(const std::string& text, int fractionDigits = 3);
// The fraction digits written after the seconds of a date-time text, scaled
// to exactly `digits` digits (padded with zeros, further digits dropped); 0
// when there are none.
std::uint32_t ParseFractions(const std::string& text, const TFormatSettings& settings, int digits);

// Formatting with the date-time picture language; an empty format is "C".
std::string SQLTimeStampToStr(const std::string& format, const TSQLTimeStamp& ts,
                              const TFormatSettings& settings);
std::string SQLTimeStampToStr(const std::string& format, const TSQLTimeStamp& ts);

// Variants.
TVarType VarSQLTimeStamp();
TVarType VarSQLTimeStampOffset();
Variant VarSQLTimeStampCreate();
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& ts);
Variant VarSQLTimeStampOffsetCreate();
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& ts);
bool VarIsSQLTimeStamp(const Variant& v);
bool VarIsSQLTimeStampOffset(const Variant& v);
// Empty/Null: zero record; double or date: from TDateTime; the own kind: its
// value; anything else: EVariantError "Invalid variant type cast".
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v);
// As above, and strings are parsed as by TSQLTimeStampOffsetData.
TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v);

// Start-up: registers the two Variant kinds; shut-down frees them.
void Initialize();
void Finalize();

}  // namespace JWTimeStamp
