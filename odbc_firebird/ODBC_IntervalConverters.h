// ODBC_IntervalConverters: converters between the ODBC interval structures
// (SQL_INTERVAL_STRUCT, the driver's interval type codes 160-172) and the
// internal numeric, date-time, text and raw types, with the interval text
// form "{INTERVAL [-]'<value>' <qualifier>}".
//
// The kind of an interval (SQL_IS_YEAR 1 ... SQL_IS_MINUTE_TO_SECOND 13) is
// the kind of the pair's interval code (160 + kind - 1); the structure's own
// interval_type field is never trusted on input and always written on
// output. The fraction of a seconds field counts milliseconds (0-999): the
// double, the time of day and the text "5.5" all mean 5 s and 500 ms, and
// "5.05" is 50 ms, so different fractions never meet in one value.
//
// Guarantees: every routine reports problems as a TConvertStatus and never
// raises for a bad value. Without IgnoreConvertErrors a failing routine
// leaves its destination untouched; with it the substitute value is stored
// and the failure status is still returned (never replaced by a later
// step's success). Statuses of several steps combine to the highest.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "memdata/DataTypes.h"
#include "typemap/ConvertInfo.h"

class TConverterManager;

static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "SQL_INTERVAL_STRUCT is 28 bytes");
static_assert(sizeof(SQLUINTEGER) == 4, "interval fields are 32-bit");

namespace ODBC_IntervalConverters {

// The size of SQL_INTERVAL_STRUCT in a raw-byte value.
constexpr std::int32_t IntervalSize = 28;
// The largest fraction: milliseconds.
constexpr SQLUINTEGER MaxFraction = 999;

// The kind (1-13) of a driver interval code 160-172; 0 for any other code.
int KindOfCode(TDataType code);
// Kinds 1-6: one field (a SECOND value also has its fraction).
bool IsSingleFieldKind(int kind);

// ---- Numbers ----
// Kinds 1-6: the field, negated when interval_sign is 1; a SECOND value
// with a fraction gives csFractionTruncated. Other kinds: 0 and
// csInvalidDataMapping.
TConvertStatus IntervalToInt64(const SQL_INTERVAL_STRUCT& interval, int kind, std::int64_t& value);
// The same with the fraction as milliseconds: SECOND 5 with fraction 500 is
// 5.5.
TConvertStatus IntervalToDouble(const SQL_INTERVAL_STRUCT& interval, int kind, double& value);
// The magnitude of value into the field of single-field kind kind (the rest
// of the value part zeroed), interval_type := kind, interval_sign := 1 for
// a negative value. A magnitude of 2^32 or more gives csValueOutOfRange
// (4294967295 stored with ignoreErrors); a kind outside 1-6 gives
// csInvalidDataMapping (the magnitude goes to the first value slot with
// ignoreErrors).
TConvertStatus Int64ToInterval(std::int64_t value, SQL_INTERVAL_STRUCT& dest, int kind, bool ignoreErrors);

// ---- Time values ----
// Hour, minute, second and fraction (as the kind has them, missing ones 0)
// as milliseconds of the day. YEAR, MONTH, DAY and YEAR TO MONTH give
// csInvalidDataMapping; hour above 23, minute or second above 59 or a
// fraction above 999 give 0 and csInvalidDateTimeValue.
TConvertStatus IntervalToTimeValue(const SQL_INTERVAL_STRUCT& interval, int kind, std::int32_t& msecs);
// A time stamp (day number, 1899-12-30 being 693594; milliseconds of the
// day) to a day-time interval of kind kind; the value part is zeroed first,
// sign 0. Another day than 693594 gives csDataTruncated; a field the kind
// lacks that is not zero gives csValueOutOfRange, non-zero milliseconds the
// kind has no place for give csFractionTruncated; kinds without hours,
// minutes or seconds give csInvalidDataMapping. dest is written on
// csSuccess or with ignoreErrors.
TConvertStatus TimeStampToInterval(std::int32_t date, std::int32_t msecs, SQL_INTERVAL_STRUCT& dest, int kind,
                                   bool ignoreErrors);

// ---- Interval to interval ----
// Fields both kinds have are copied (the rest zeroed), the sign kept.
// No common field: csInvalidDataMapping; a non-zero field the target lacks:
// csValueOutOfRange; a non-zero fraction the target has no seconds for:
// csFractionTruncated. dest is written on csSuccess or with ignoreErrors.
TConvertStatus IntervalToInterval(const SQL_INTERVAL_STRUCT& source, int sourceKind, SQL_INTERVAL_STRUCT& dest,
                                  int destKind, bool ignoreErrors);

// ---- Text form ----
// "{INTERVAL " + "-" when negative + "'" + value + "' " + qualifier + "}",
// e.g. {INTERVAL -'3 4:5:6.007' DAY TO SECOND}: fields as unsigned
// decimals, the fraction as "." and up to three millisecond digits without
// trailing zeros. Longer than destLen: csValueOverflow when the text has no
// "." or destLen is below the part before it, else csFractionTruncated. A
// fraction above 999 gives csInvalidIntervalValue (its digits written as
// they stand).
TConvertStatus IntervalToText(const SQL_INTERVAL_STRUCT& interval, int kind, std::string& text, std::int32_t destLen);
// The next token of text from position (blanks skipped): a quoted or
// bracketed run with both delimiters ("", '', (), [], {}), a run of
// digits, a run of upper-case letters A-Z, or one other character; empty
// at the end of the text and for an unterminated run.
std::string NextIntervalToken(const std::string& text, std::size_t& position);
// Reads a field name (YEAR 1 ... SECOND 6, anything else 0) and an
// optional "(precision)" or, for SECOND, "(precision, fraction precision)"
// (integers, empty parts 0; anything else gives 0). The token after them is
// left in token.
int ReadIntervalQualifier(const std::string& text, std::size_t& position, std::string& token);
// Moves the number in the first value slot to the field of single-field
// kind kind (first slot cleared before) and sets interval_type.
void MoveSingleIntervalField(SQL_INTERVAL_STRUCT& interval, int kind);
// Parses interval text (any case; braces, INTERVAL, a sign, a quoted value
// and its qualifier optional) into result, requested kind kind. Fraction
// digits count from the decimal point: ".5" is 500 ms; digits beyond the
// third that are not zero give csFractionTruncated. Text that is not an
// interval of the requested kind gives csInvalidIntervalValue. result holds
// what was parsed (zero where nothing was) in every case.
TConvertStatus TextToInterval(const std::string& text, SQL_INTERVAL_STRUCT& result, int kind);

// ---- Pair routines ----
// An interval of kind kind at Source to a value of type target at Dest.
TConvertStatus IntervalTo(TConvertInfo& ConvertInfo, int kind, TDataType target);
// A value of type source at Source to an interval of kind kind at Dest.
TConvertStatus ToInterval(TConvertInfo& ConvertInfo, TDataType source, int kind);

}  // namespace ODBC_IntervalConverters

// Registers every interval converter pair on the manager: for each interval
// code 160-172 in order, the single-field codes with the 17 number, Boolean,
// bit and numeric-structure types (both directions), every code with the 10
// time, date-time, text and raw types (both directions), then with each
// other interval code. 620 registrations.
void RegisterIntervalConverters(TConverterManager& manager);
