// ODBC_DataTypeMap: the conversions between the internal field types and the
// ODBC C structures the application's buffers hold (date, time, numeric,
// GUID, bit; the interval structures come from ODBC_IntervalConverters).
//
// It fixes the byte layouts of those structures, the operations the
// converter families share (text and raw-byte sources and destinations, the
// numeric-structure arithmetic, date/time and GUID parsing), and the
// converter-manager class that registers every (internal type, C-structure
// type) pair into a converter registry.
//
// Guarantees: every routine reports problems as a TConvertStatus and never
// raises for a bad value; without IgnoreConvertErrors a failing routine
// leaves its destination untouched; with it the substitute value is stored
// and the failure status is still returned (never dropped). Statuses of
// several steps combine to the highest. Registration adds each pair once, in
// a fixed order; a registry already holding one of the pairs makes it raise
// "List does not allow duplicates".
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/JWMemoryUtils.h"
#include "driver/ODBC_Common.h"
#include "memdata/DataTypes.h"
#include "rtl/Guid.h"
#include "typemap/ConverterManager.h"

// ---- Structure layouts of the application buffers (little-endian, packed) ----
#pragma pack(push, 1)
// SQL_DATE_STRUCT.
struct TODBCDateStruct {
  std::int16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
};
// SQL_TIME_STRUCT.
struct TODBCTimeStruct {
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
};
#pragma pack(pop)
static_assert(sizeof(TODBCDateStruct) == 6, "SQL_DATE_STRUCT is 6 bytes");
static_assert(sizeof(TODBCTimeStruct) == 6, "SQL_TIME_STRUCT is 6 bytes");
// SQL_NUMERIC_STRUCT is TSqlNumeric (base/JWMemoryUtils.h; its scale byte is
// signed here: the value is magnitude x 10^-scale), the GUID is TGUID.
constexpr std::int32_t SqlNumericSize = 19;
constexpr std::int32_t PackedDateTimeSize = 6;
constexpr std::int32_t PackedGuidSize = 16;
constexpr std::int32_t PackedBooleanSize = 1;
// The numeric structure's precision ceiling (38 digits fit 16 bytes).
constexpr std::int32_t SqlNumericMaxPrecision = 38;

// Holder of the operations the ODBC structure converters share. It has no
// instances.
class TSQLODBCDataConverters {
 public:
  TSQLODBCDataConverters() = delete;

  // ---- Text and raw-byte conventions ----
  static bool IsTextKind(TDataType kind) {
    return kind == dtString || kind == dtExtString || kind == dtWideString || kind == dtExtWideString;
  }
  static bool IsRawKind(TDataType kind) {
    return kind == dtBytes || kind == dtVarBytes || kind == dtExtBytes || kind == dtExtVarBytes;
  }
  // Writes value to Dest when the status allows it (success, or errors
  // ignored) and returns the status.
  template <class T>
  static TConvertStatus StoreIf(TConvertInfo& ConvertInfo, const T& value, TConvertStatus status) {
    if (status == csSuccess || ConvertInfo.IgnoreConvertErrors) std::memcpy(ConvertInfo.Dest, &value, sizeof(T));
    return status;
  }
  // The settings a routine uses: the record's, or the process default.
  static std::shared_ptr<const TFormatSettings> Settings(const TConvertInfo& ConvertInfo);
  // A produced text into a text destination (dtString, dtExtString,
  // dtWideString, dtExtWideString) from its first character after DestOffset,
  // with DestLen as capacity; SourceLen := the text's length. The copier's
  // status (csStringTruncated when it does not fit).
  static TConvertStatus WriteText(TConvertInfo& ConvertInfo, TDataType target, const std::string& text);
  // The SourceLen characters of a text source as UTF-8.
  static std::string ReadText(const TConvertInfo& ConvertInfo, TDataType source);
  // An n-byte structure into a raw destination (dtBytes, dtVarBytes,
  // dtExtBytes, dtExtVarBytes); csBinaryTruncated when DestLen is short.
  static TConvertStatus WriteRaw(TConvertInfo& ConvertInfo, TDataType target, const void* data, std::int32_t n);
  // A raw source whose length must be n exactly (csInvalidBinaryValue
  // otherwise; with IgnoreConvertErrors the first min(length, n) bytes are
  // copied). dest receives the bytes.
  static TConvertStatus ReadRaw(const TConvertInfo& ConvertInfo, TDataType source, void* dest, std::int32_t n);
  // The bytes and length of a raw source.
  static void RawSource(const TConvertInfo& ConvertInfo, TDataType source, const Byte*& data, std::int32_t& length);

  // ---- Numeric structure ----
  // magnitude := magnitude x 10 + digit; false on overflow of the 16 bytes.
  static bool SqlNumericMulAdd(std::uint8_t* magnitude, int digit);
  // Decimal text (blanks, tabs and other control characters around, a
  // sign, "." or "," as separator) to a structure of precision P and scale
  // S; zero is always positive (sign 1, also from "-0"). Status csSuccess,
  // csFractionTruncated (a non-zero digit beyond S: the value cut after S
  // digits), csValueOutOfRange (more than P digits or 16 bytes: the largest
  // value of P digits with the sign) or csInvalidNumericValue. dest is
  // always written; callers store it only when the status allows.
  static TConvertStatus TextToSqlNumeric(const std::string& text, TSqlNumeric& dest, std::int32_t precision,
                                         std::int32_t scale);
  // The exact decimal text with "." (a negative scale appends zeros; no
  // exponent, no minus for zero).
  static std::string SqlNumericToPlainText(const TSqlNumeric& numeric);
  // The same with the settings' decimal separator.
  static std::string SqlNumericToText(const TSqlNumeric& numeric, const TFormatSettings& settings);
  // The value truncated toward zero (csFractionTruncated when a non-zero
  // digit was dropped); csValueOutOfRange and 0 when it does not fit.
  static TConvertStatus SqlNumericToInt64(const TSqlNumeric& numeric, std::int64_t& value);
  static TConvertStatus SqlNumericToUInt64(const TSqlNumeric& numeric, std::uint64_t& value);
  // A structure of precision 38 and the given scale (a scale below 0 keeps
  // scale 0); csValueOutOfRange when the scaled magnitude overflows. dest is
  // written on success or when ignoreErrors is set.
  static TConvertStatus Int64ToSqlNumeric(std::int64_t value, TSqlNumeric& dest, std::int32_t precision,
                                          std::int32_t scale, bool ignoreErrors);
  static TConvertStatus UInt64ToSqlNumeric(std::uint64_t value, TSqlNumeric& dest, std::int32_t precision,
                                           std::int32_t scale, bool ignoreErrors);
  static std::int32_t SqlNumericScale(const TSqlNumeric& numeric) { return static_cast<std::int8_t>(numeric.Scale); }

  // ---- Date and time structures ----
  // The date as days since 1899-12-30; an invalid date (all-zero included)
  // gives 0 and csInvalidDateTimeValue.
  static TConvertStatus PackedDateToDateTime(const TODBCDateStruct& date, TDateTime& value);
  // The time as a fraction of a day; an invalid time gives 0 and
  // csInvalidDateTimeValue.
  static TConvertStatus PackedTimeToDateTime(const TODBCTimeStruct& time, TDateTime& value);

  // ---- GUID ----
  // Trimmed text, braces added where missing, read as a GUID;
  // csInvalidGUIDValue (the null GUID written with ignoreErrors) otherwise.
  static TConvertStatus TextToGuid(const std::string& text, TGUID& dest, bool ignoreErrors);
};

// ---- Binding a family routine to a fixed partner type ----
// A family routine takes the partner type (the other side of the pair) as
// an argument; the registry wants a routine per pair, so each pair gets the
// instantiation that passes its partner type.
using TODBCKindRoutine = TConvertStatus (*)(TConvertInfo& ConvertInfo, TDataType kind);

template <TODBCKindRoutine F, TDataType K>
TConvertStatus ODBCBoundRoutine(TConvertInfo& ConvertInfo) {
  return F(ConvertInfo, K);
}

template <TODBCKindRoutine F, TDataType... Ks>
TConvertProcedure ODBCBindKindOf(TDataType kind, std::integer_sequence<TDataType, Ks...>) {
  TConvertProcedure routine = nullptr;
  ((kind == Ks ? (void)(routine = &ODBCBoundRoutine<F, Ks>) : (void)0), ...);
  return routine;
}

// Every type a structure converter meets on the other side of a pair.
using TODBCPartnerKinds =
    std::integer_sequence<TDataType, dtString, dtExtString, dtWideString, dtExtWideString, dtInt8, dtInt16, dtInt32,
                          dtInt64, dtUInt8, dtUInt16, dtUInt32, dtUInt64, dtSingle, dtFloat, dtExtended, dtCurrency,
                          dtBCD, dtFMTBCD, dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtBool, dtBytes, dtVarBytes,
                          dtExtBytes, dtExtVarBytes, dtBlob, dtVariant, dtGuid, dtPackedDecimal, dtPackedDecimal2,
                          dtPackedBoolean>;

// The routine F bound to kind (raises EAssertionFailed for a kind outside
// TODBCPartnerKinds).
template <TODBCKindRoutine F>
TConvertProcedure ODBCBindKind(TDataType kind) {
  TConvertProcedure routine = ODBCBindKindOf<F>(kind, TODBCPartnerKinds{});
  if (routine == nullptr) AssertionFailed("No converter routine for data type " + std::to_string(kind));
  return routine;
}

// ---- Converter managers ----
// The ODBC converter manager class: RegisterConverters adds the pairs of the
// interval, numeric, bit, date, time and GUID structures and then calls
// RegisterGuidConverters, which adds the GUID text pairs. One instance per
// class (Class()); a descendant overrides either operation.
class TSQLODBCConverterManager : public TODBCConverterManagerClass {
 public:
  void RegisterConverters(TConverterManager* registry) const override;
  virtual void RegisterGuidConverters(TConverterManager* registry) const;
  static const TSQLODBCConverterManager& Class();

 protected:
  TSQLODBCConverterManager() = default;
};
