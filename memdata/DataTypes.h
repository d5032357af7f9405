// Data-type codes: the small integers that name the internal value kinds of
// a record field, and the set type over them.
//
// Every record store, converter and provider speaks in these codes. The
// storage size of each kind in a record is given by the record store class
// (TDataClass::GetBufferSize in memdata/MemDataFields.h). The numeric values
// are fixed: the converter registry is keyed by them and providers add their
// own codes in the gaps (the Firebird layer uses 102-105).
#pragma once

#include <bitset>
#include <initializer_list>
#include <cstdint>

using TDataType = std::uint16_t;

// No type.
constexpr TDataType dtUnknown = 0;
// Character kinds: kept in the record, or in the string heap ("Ext").
constexpr TDataType dtString = 1;
constexpr TDataType dtExtString = 2;
constexpr TDataType dtWideString = 3;
constexpr TDataType dtExtWideString = 4;
// Integers. The 8-bit kinds occupy a 16-bit slot whose low byte is the value.
constexpr TDataType dtInt8 = 7;
constexpr TDataType dtInt16 = 8;
constexpr TDataType dtInt32 = 9;
constexpr TDataType dtInt64 = 10;
constexpr TDataType dtUInt8 = 11;
constexpr TDataType dtUInt16 = 12;
constexpr TDataType dtUInt32 = 13;
constexpr TDataType dtUInt64 = 14;
// Floating point and decimals.
constexpr TDataType dtSingle = 15;
constexpr TDataType dtFloat = 16;
constexpr TDataType dtExtended = 17;    // 10-byte x87 extended
constexpr TDataType dtCurrency = 18;    // stored as a double
constexpr TDataType dtBCD = 19;         // stored as Currency (value * 10000)
constexpr TDataType dtFMTBCD = 20;      // stored as TBcd (34 bytes)
// Dates and times: TDateTime in the record, SQL time stamps as records.
constexpr TDataType dtDate = 21;
constexpr TDataType dtTime = 22;
constexpr TDataType dtDateTime = 23;
constexpr TDataType dtSQLTimeStamp = 24;
constexpr TDataType dtSQLTimeStampOffset = 25;
constexpr TDataType dtBool = 26;        // 16-bit, 0 false, other true
// Byte kinds.
constexpr TDataType dtBytes = 27;
constexpr TDataType dtVarBytes = 28;
constexpr TDataType dtExtBytes = 29;    // 8-byte reference the store never owns
constexpr TDataType dtExtVarBytes = 30; // string-heap buffer
// Values held by reference.
constexpr TDataType dtBlob = 31;
constexpr TDataType dtMemo = 32;
constexpr TDataType dtWideMemo = 33;
constexpr TDataType dtVariant = 34;
constexpr TDataType dtObject = 35;
constexpr TDataType dtArray = 37;
constexpr TDataType dtTable = 38;
constexpr TDataType dtGuid = 39;        // "{8-4-4-4-12}" text kept in the record
// Structures of the ODBC application buffers.
constexpr TDataType dtPackedDate = 151;
constexpr TDataType dtPackedTime = 152;
constexpr TDataType dtPackedDecimal = 153;
constexpr TDataType dtPackedDecimal2 = 154;
constexpr TDataType dtPackedGuid = 155;
constexpr TDataType dtPackedBoolean = 156;
constexpr TDataType dtIntervalYear = 160;
constexpr TDataType dtIntervalMonth = 161;
constexpr TDataType dtIntervalDay = 162;
constexpr TDataType dtIntervalHour = 163;
constexpr TDataType dtIntervalMinute = 164;
constexpr TDataType dtIntervalSecond = 165;
constexpr TDataType dtIntervalYearToMonth = 166;
constexpr TDataType dtIntervalDayToHour = 167;
constexpr TDataType dtIntervalDayToMinute = 168;
constexpr TDataType dtIntervalDayToSecond = 169;
constexpr TDataType dtIntervalHourToMinute = 170;
constexpr TDataType dtIntervalHourToSecond = 171;
constexpr TDataType dtIntervalMinuteToSecond = 172;

// Whether t is a blob kind: a binary blob, an 8-bit or a UTF-16 memo.
constexpr bool IsBlobKind(TDataType t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }

// A set of data-type codes 0..255; codes of 256 and above are never members.
class TFieldTypeSet {
 public:
  TFieldTypeSet() = default;
  TFieldTypeSet(std::initializer_list<TDataType> codes) {
    for (TDataType c : codes) Include(c);
  }
  void Include(TDataType code) { if (code < 256) Bits.set(code); }
  bool Contains(TDataType code) const { return code < 256 && Bits.test(code); }

 private:
  std::bitset<256> Bits;
};
