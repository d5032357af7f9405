// The converter contract: the argument record every converter reads and
// updates (TConvertInfo), the status it reports (TConvertStatus) with the
// named message of each status, the routine types of converters and size
// routines, and the exception family of the data-type mapping.
//
// Converters report, they do not raise: a value the destination cannot hold
// comes back as a status. Without IgnoreConvertErrors the destination is left
// as it was; with it the nearest representable value is stored and the
// status is still returned.
#pragma once

#include <cstdint>
#include <string>

#include "memdata/DataTypes.h"
#include "memdata/StringHeap.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

class TTextCharset;

enum TConvertStatus : std::uint8_t {
  csSuccess,
  csBinaryTruncated,
  csStringTruncated,
  csDataTruncated,
  csFractionTruncated,
  csInvalidBinaryValue,
  csInvalidBlobValue,
  csInvalidDataMapping,
  csInvalidValueScale,
  csValueOverflow,
  csValueOutOfRange,
  csInvalidBooleanValue,
  csInvalidGUIDValue,
  csInvalidIntervalValue,
  csInvalidDateTimeValue,
  csInvalidSQLTimeStampValue,
  csInvalidIntegerValue,
  csInvalidNumericValue,
  csInvalidCharacterValue  // a character the text's character set cannot hold, or bytes that are none of it
};
constexpr int ConvertStatusCount = 19;

// The argument record of every converter, passed by reference. Source and
// Dest point at values in the stored form of their data types; dates travel
// as a 32-bit day number (1 = 0001-01-01), times as 32-bit milliseconds of
// the day and date-times as a double count of milliseconds.
struct TConvertInfo {
  TStringHeap* StringHeap = nullptr;   // heap of the Ext string and bytes kinds
  const void* Source = nullptr;
  std::int32_t SourceOffset = 0;       // characters for text, bytes for binary data
  std::int32_t SourceLen = 0;          // -1: measure the zero-terminated source
  std::int32_t SourceScale = 0;
  void* Dest = nullptr;
  std::int32_t DestOffset = 0;
  std::int32_t DestLen = 0;            // in: capacity (precision for decimals); out: length written
  std::int32_t DestScale = 0;
  bool IgnoreConvertErrors = false;
  std::string Format;                  // date/time picture of the mapping rule; empty = default
  const TFormatSettings* FormatSettings = nullptr;
  // The character set of the 8-bit text on either side when it changes
  // width to or from UTF-16 (rtl/TextCharsets.h); null: UTF-8.
  const TTextCharset* Charset = nullptr;
  // ODBC's rules for date and time text (the driver's conversions): only a
  // date, time or time-stamp literal is read (a bare number such as "12" is
  // no time of day), a time alone is no date, a date alone no time, and a
  // time of day put into a time stamp takes today's date.
  bool OdbcRules = false;
};

using TConvertProcedure = TConvertStatus (*)(TConvertInfo& ConvertInfo);
using TCalcSizeFunc = std::int32_t (*)(std::int32_t Value);

// The message of each status (index = status; csSuccess has none), with a
// "%s" where the value's text goes.
extern const char* const ConvertStatusMessages[ConvertStatusCount];
// The message of a status with the value text put in place of "%s"; empty
// for csSuccess.
std::string ConvertStatusMessage(TConvertStatus status, const std::string& valueText);

// The worse (greater) of two statuses.
inline TConvertStatus MaxStatus(TConvertStatus a, TConvertStatus b) { return a > b ? a : b; }

// ---- Exceptions of the data-type mapping ----
class EDataTypeMappingError : public Exception {
 public:
  EDataTypeMappingError() : Exception("Unexpected data type mapping error") {}
  explicit EDataTypeMappingError(std::string message) : Exception(std::move(message)) {}
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<EDataTypeMappingError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};
BRELIX_DECLARE_EXCEPTION(EInvalidDBTypeMapping, EDataTypeMappingError);
BRELIX_DECLARE_EXCEPTION(EDataMappingError, EDataTypeMappingError);
BRELIX_DECLARE_EXCEPTION(EInvalidMapRuleExpression, EDataTypeMappingError);
BRELIX_DECLARE_EXCEPTION(EUnsupportedDataTypeMapping, EDataTypeMappingError);
BRELIX_DECLARE_EXCEPTION(EInvalidFieldTypeMapping, EDataTypeMappingError);
