// ODBC_Parameters: the parameter side of a statement (SQLBindParameter,
// SQLNumParams, SQLDescribeParam, SQLParamData, SQLPutData and the
// transfer of parameter values; bodies of TODBCStatement in
// ODBC_Parameters.cpp) and the rules they share.
//
// Guarantees:
// - A value reaches the command with its full length: lengths are 64-bit
//   all the way, never cut to 16 bits, whatever the size of the value.
// - UTF-16 values (SQL_C_WCHAR) are measured in whole UTF-16 units and
//   passed on unit for unit, surrogate pairs included; an odd byte length
//   (HY090) or a surrogate without its partner (22018) stores nothing.
// - A number or date sent at execution starts null, text and binary values
//   empty, until the first piece arrives; the pieces of a text or binary
//   value are converted together once the last one is in, so that no piece
//   boundary splits a character.
// - A value too long for its parameter is refused with 22001, never cut;
//   text and binary values too long to travel in the row go as blobs.
// - An output value longer than the application's buffer is cut to it by
//   the ODBC rules (01004, its whole length in the indicator); nothing is
//   written past the buffer.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "access/JWAccess.h"
#include "driver/ODBC_Errors.h"
#include "memdata/DataTypes.h"
#include "rtl/Variant.h"

namespace ODBC_Parameters {

// A length value that asks for data at execution (SQL_DATA_AT_EXEC or
// SQL_LEN_DATA_AT_EXEC(n)).
bool IsDataAtExecLength(std::int64_t length);

// The C types SQLBindParameter accepts as ValueType.
bool IsValidValueType(SQLSMALLINT type);
// The SQL types SQLBindParameter accepts as ParameterType.
bool IsValidParameterType(SQLSMALLINT type);

// The access-layer direction of an ODBC parameter type.
TParamDirection DirectionOf(SQLSMALLINT parameterType);

// The SQL types whose precision SQLBindParameter takes from ColumnSize.
bool IsNumericSQLType(SQLSMALLINT type);
// The SQL types whose precision SQLBindParameter takes from DecimalDigits.
bool IsSecondsSQLType(SQLSMALLINT type);

// The kinds whose SQL_NTS length is measured up to the terminating zero.
bool IsTextKind(TDataType type);

// The UTF-16 kinds (SQL_C_WCHAR values).
bool IsWideTextKind(TDataType type);

// The application kinds whose value SQLPutData may send in pieces (text
// and binary data); any other comes whole in one call.
bool PiecewiseKind(TDataType appType);

// The number kinds of application values: the integers, the floating
// types and the numeric structure.
bool IsNumberKind(TDataType type);

// Whether value, a parameter's number of kind (a floating or exact kind
// that keeps fractions), lies between 0 and 2 without being 0 or 1: the
// fraction ODBC's bit rule cuts (overOne: the whole part is 1). False for
// any other kind.
bool FractionBelowTwo(TDataType kind, const Variant& value, bool& overOne);

// The state of `units` UTF-16 code units: ss22018 when a surrogate lacks its
// partner, else ssSuccess.
TSQLState Utf16State(const void* data, std::int64_t units);

// The source length of an application value: bytes for binary data and
// 8-bit text, UTF-16 units for wide text (half the byte length), 0 for
// fixed-size kinds; SQL_NTS measures up to the terminating zero (binary
// data: valueSize bytes).
std::int64_t SourceLength(TDataType type, const void* data, std::int64_t length, std::int64_t valueSize);
// Whether a date, time or time-stamp structure (appType dtPackedDate,
// dtPackedTime or dtSQLTimeStamp) holds a field out of range: month 13,
// 30 February, hour 24, minute or second 60, a fraction of a whole second
// or more (a time stamp's date may be all zero).
bool StructFieldOverflow(TDataType appType, const void* data);
// The state of such a structure sent into a place of kind targetType
// (ODBC's C-to-SQL rules): 22008 (datetime field overflow) into a character
// place, 22007 (invalid datetime format) into any other (a date, time or
// time stamp); ssSuccess when no field is out of range.
TSQLState StructFieldState(TDataType appType, TDataType targetType, const void* data);

// Whether an application value of type appType can be handed to a
// parameter of type paramType as it is; an unsigned application integer
// changes paramType to its own kind.
bool CanPassParamDirectly(TDataType& paramType, TDataType appType, bool piecewise, bool sameNumericShape);

// A length or indicator of the application's buffers, read or written
// whatever its alignment (row-wise bound arrays may pack them).
SQLLEN LoadLength(const SQLLEN* address);
void StoreLength(SQLLEN* address, SQLLEN value);

// The text and binary kinds whose parameter value buffer starts at
// InitialTextBufferSize bytes at most and grows with the values written.
bool GrowsWithValue(TDataType type);
constexpr std::int64_t InitialTextBufferSize = 8192;

// The bytes a text, wide-text or byte-array value holds (0 for others).
std::size_t ValueBytes(const Variant& value);

// The length of a text or bytes value in the units of kind: UTF-16 code
// units for the wide text kinds, bytes otherwise (a value of another form
// as its text in that form).
std::size_t KindUnits(TDataType kind, const Variant& value);

// The kind a parameter's value of kind type converts as: the plain text
// and bytes kinds for their heap-held and fixed-length forms, any other
// kind itself.
TDataType OwnKind(TDataType type);
// The source kind of the converter a value of kind type takes (variable
// bytes as bytes).
TDataType ConverterSourceKind(TDataType type);
// The fraction digits of the server's times and time stamps (1/10,000 s),
// which their text shows as a column's does.
constexpr int ServerTimeFractionDigits = 4;

// The value of `length` units of a buffer of kind type as a Variant, built
// in full for text and binary kinds (no 16-bit length anywhere).
bool MakeLongValue(TDataType type, const void* data, std::int64_t length, Variant& value);

// The value of a 16-, 32- or 64-bit integer, a double, an SQL timestamp
// or a BCD at data as a Variant, the form the record set's
// GetDataAsVariant gives it; false for every other kind.
bool MakeFixedValue(TDataType type, const void* data, Variant& value);

// Whether a value of a text or binary parameter is too long to travel in
// the row and is passed as a blob (more than 32765 bytes, UTF-16 text
// counted at three bytes a unit).
bool PassAsBlob(TDataType paramType, const Variant& value);

// ---- Parameters of an SQL interval type ----
// The server has no interval type: the application's value becomes the
// interval of the parameter's kind (ODBC's C-to-SQL rules), which travels
// as its field's exact number when the kind has one field (the server
// converts it to the column as it does a decimal parameter) and as the
// driver's interval text ("{INTERVAL '1 10:11:12' DAY TO SECOND}") when it
// has more.

// The interval kinds of the parameter descriptor (an SQL interval type).
bool IsIntervalKind(TDataType type);
// The kind an interval of kind `interval` travels as: dtFMTBCD for the six
// single-field kinds, dtString for the others.
TDataType IntervalWireType(TDataType interval);
// The characters a parameter of the interval text form is sized for (the
// longest interval text, with room to spare).
constexpr int IntervalTextCapacity = 128;
// ODBC's C-to-SQL interval rule: an application value of kind appType
// converts to an interval of kind `interval` when it is text, binary data
// (the interval structure itself), an interval (whose fields decide at
// execution), or an exact number (an integer or SQL_C_NUMERIC) and the
// interval has one field. Any other (a floating number, a bit, a date, a
// GUID) is 07006.
bool IntervalAccepts(TDataType interval, TDataType appType);

}  // namespace ODBC_Parameters
