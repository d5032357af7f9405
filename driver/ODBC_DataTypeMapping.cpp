// Type translation tables of the descriptors.
#include "driver/ODBC_DataTypeMapping.h"

#include "rtl/Exceptions.h"

namespace ODBC_DataTypeMapping {

namespace {

// Translates type codes through switch tables that keep no state, so the functions can be called
// in any order. Interval codes bypass the tables: a range test picks them out and an offset
// carries them over, which relies on both numberings listing the kinds in the same order. Going
// out from a data-type code, the sub-type can tell fixed from variable length, and the SQL
// date-time rows pass through VersionedDateTimeType. Coming in, SQLTypeToDataType also hands back
// the sub-type that leads to SQL_CHAR or SQL_WCHAR again.
bool IsFixedSubType(int subType) { return subType == dtFixedString || subType == dtFixedWideString; }

// This test and the offset arithmetic behind it hold only while the interval codes stay contiguous
// and in ODBC's order; a code inserted among them would shift the translations after it.
bool IsIntervalDataType(int dataType) { return dataType >= dtIntervalYear && dataType <= dtIntervalMinuteToSecond; }

// Serves SQL and C types alike, because ODBC gives the C interval types the same numbers, 101 to
// 113.
bool IsIntervalType(int type) { return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND; }

// Being [[noreturn]], it lets the two tables that end in it leave their default case without a
// return value.
[[noreturn]] void InvalidDataType() { throw Exception(SInvalidInternalDataType); }

}  // namespace

SQLSMALLINT DataTypeToSQLType(int dataType, int subType, std::int32_t odbcVersion) {
  // The distance from dtIntervalYear is added to SQL_INTERVAL_YEAR (101): a code two above
  // dtIntervalYear becomes 103, SQL_INTERVAL_DAY.
  if (IsIntervalDataType(dataType)) return static_cast<SQLSMALLINT>(SQL_INTERVAL_YEAR + dataType - dtIntervalYear);
  switch (dataType) {
    case dtString:
    case dtExtString: return IsFixedSubType(subType) ? SQL_CHAR : SQL_VARCHAR;
    case dtWideString:
    case dtExtWideString: return IsFixedSubType(subType) ? SQL_WCHAR : SQL_WVARCHAR;
    case dtFixedString: return SQL_CHAR;
    case dtFixedWideString: return SQL_WCHAR;
    // SQL types have no unsigned forms, so both codes share a row and the sign is lost here;
    // DataTypeToCType keeps it.
    case dtInt8:
    case dtUInt8: return SQL_TINYINT;
    case dtInt16:
    case dtUInt16: return SQL_SMALLINT;
    case dtInt32:
    case dtUInt32: return SQL_INTEGER;
    case dtInt64:
    case dtUInt64: return SQL_BIGINT;
    case dtSingle: return SQL_REAL;
    // A dtFloat field can still be single precision: the sub-type dtSingle makes it SQL_REAL.
    case dtFloat: return subType == dtSingle ? SQL_REAL : SQL_DOUBLE;
    case dtExtended:
    case dtCurrency: return SQL_DOUBLE;
    case dtBCD:
    case dtFMTBCD: return SQL_DECIMAL;
    case dtDate:
    // The ODBC 3 code goes in, so 91 comes out as 9 under ODBC 2 and unchanged otherwise.
    case dtPackedDate: return VersionedDateTimeType(SQL_TYPE_DATE, odbcVersion);
    case dtTime:
    case dtPackedTime: return VersionedDateTimeType(SQL_TYPE_TIME, odbcVersion);
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: return VersionedDateTimeType(SQL_TYPE_TIMESTAMP, odbcVersion);
    case dtBool:
    case dtPackedBoolean: return SQL_BIT;
    case dtBytes: return SQL_BINARY;
    case dtVarBytes:
    case dtExtVarBytes: return subType == dtBytes ? SQL_BINARY : SQL_VARBINARY;
    case dtBlob: return SQL_LONGVARBINARY;
    case dtMemo: return SQL_LONGVARCHAR;
    case dtWideMemo: return SQL_WLONGVARCHAR;
    case dtGuid:
    case dtPackedGuid: return SQL_GUID;
    case dtPackedDecimal: return SQL_NUMERIC;
    case dtPackedDecimal2: return SQL_DECIMAL;
    default: InvalidDataType();
  }
}

SQLSMALLINT DataTypeToCType(int dataType, int /*subType*/) {
  if (IsIntervalDataType(dataType))
    return static_cast<SQLSMALLINT>(SQL_C_INTERVAL_YEAR + dataType - dtIntervalYear);
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtFixedString:
    case dtMemo: return SQL_C_CHAR;
    case dtWideString:
    case dtExtWideString:
    case dtFixedWideString:
    case dtWideMemo: return SQL_C_WCHAR;
    case dtInt8: return SQL_C_STINYINT;
    case dtInt16: return SQL_C_SSHORT;
    case dtInt32: return SQL_C_SLONG;
    case dtInt64: return SQL_C_SBIGINT;
    case dtUInt8: return SQL_C_UTINYINT;
    case dtUInt16: return SQL_C_USHORT;
    case dtUInt32: return SQL_C_ULONG;
    case dtUInt64: return SQL_C_UBIGINT;
    case dtSingle: return SQL_C_FLOAT;
    case dtFloat:
    case dtExtended:
    case dtCurrency: return SQL_C_DOUBLE;
    case dtBCD:
    case dtFMTBCD:
    case dtPackedDecimal:
    case dtPackedDecimal2: return SQL_C_NUMERIC;
    case dtDate:
    case dtPackedDate: return SQL_C_TYPE_DATE;
    case dtTime:
    case dtPackedTime: return SQL_C_TYPE_TIME;
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: return SQL_C_TYPE_TIMESTAMP;
    case dtBool:
    case dtPackedBoolean: return SQL_C_BIT;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob: return SQL_C_BINARY;
    case dtGuid:
    case dtPackedGuid: return SQL_C_GUID;
    default: InvalidDataType();
  }
}

int SQLTypeToDataType(int sqlType, int& subType) {
  // Cleared first, so the caller gets no stale sub-type even when the answer is -1.
  subType = 0;
  if (IsIntervalType(sqlType)) return dtIntervalYear + sqlType - SQL_INTERVAL_YEAR;
  switch (sqlType) {
    // The sub-type is all that sets SQL_CHAR apart from SQL_VARCHAR, as both are dtString.
    case SQL_CHAR: subType = dtFixedString; return dtString;
    case SQL_VARCHAR: return dtString;
    case SQL_LONGVARCHAR: return dtMemo;
    case SQL_WCHAR: subType = dtFixedWideString; return dtWideString;
    case SQL_WVARCHAR: return dtWideString;
    case SQL_WLONGVARCHAR: return dtWideMemo;
    // SQL_NUMERIC does not survive a round trip: it arrives as dtFMTBCD, which DataTypeToSQLType
    // reports as SQL_DECIMAL.
    case SQL_NUMERIC:
    case SQL_DECIMAL: return dtFMTBCD;
    case SQL_INTEGER: return dtInt32;
    case SQL_SMALLINT: return dtInt16;
    case SQL_TINYINT: return dtInt8;
    case SQL_BIGINT: return dtInt64;
    case SQL_FLOAT:
    case SQL_DOUBLE: return dtFloat;
    case SQL_REAL: return dtSingle;
    case SQL_BIT: return dtBool;
    case SQL_DATE:
    case SQL_TYPE_DATE: return dtDate;
    case SQL_TIME:
    case SQL_TYPE_TIME: return dtTime;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return dtSQLTimeStamp;
    case SQL_BINARY: return dtBytes;
    case SQL_VARBINARY: return dtVarBytes;
    case SQL_LONGVARBINARY: return dtBlob;
    case SQL_GUID: return dtGuid;
    case SQL_UNKNOWN_TYPE: return dtUnknown;
    default: return -1;
  }
}

int CTypeToDataType(int cType) {
  if (IsIntervalType(cType)) return dtIntervalYear + cType - SQL_C_INTERVAL_YEAR;
  switch (cType) {
    case SQL_C_CHAR: return dtString;
    case SQL_C_WCHAR: return dtWideString;
    // These codes describe an application buffer, so some differ from SQLTypeToDataType: a numeric
    // is dtPackedDecimal rather than dtFMTBCD, a date dtPackedDate rather than dtDate.
    case SQL_C_NUMERIC: return dtPackedDecimal;
    case SQL_C_LONG:
    case SQL_C_SLONG: return dtInt32;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return dtInt16;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: return dtInt8;
    case SQL_BIGINT:  // -5, accepted as a C type too
    case SQL_C_SBIGINT: return dtInt64;
    case SQL_C_ULONG: return dtUInt32;
    case SQL_C_USHORT: return dtUInt16;
    case SQL_C_UTINYINT: return dtUInt8;
    case SQL_C_UBIGINT: return dtUInt64;
    case SQL_C_FLOAT: return dtSingle;
    case SQL_C_DOUBLE: return dtFloat;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: return dtPackedDate;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: return dtPackedTime;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return dtSQLTimeStamp;
    case SQL_C_BIT: return dtPackedBoolean;
    case SQL_C_BINARY: return dtBytes;
    case SQL_C_GUID: return dtPackedGuid;
    case SQL_C_DEFAULT: return dtUnknown;
    default: return -1;
  }
}

int GetCTypeSize(int cType) {
  // Without this test the interval types would fall to the default case and answer 0.
  if (IsIntervalType(cType)) return static_cast<int>(sizeof(SQL_INTERVAL_STRUCT));
  switch (cType) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_BIT:
    case SQL_C_TINYINT: return 1;
    case SQL_C_USHORT:
    case SQL_C_SSHORT:
    case SQL_C_SHORT: return 2;
    case SQL_C_ULONG:
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_C_DOUBLE: return 8;
    case SQL_C_NUMERIC:
    case SQL_DECIMAL: return static_cast<int>(sizeof(SQL_NUMERIC_STRUCT));
    // Three 16-bit fields make 6 bytes; a timestamp has six of them and a 32-bit fraction, 6 * 2 +
    // 4 = 16.
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_GUID: return 16;
    // Unknown codes end here together with the character and binary types, so 0 does not prove
    // that a type is valid.
    default: return 0;
  }
}

SQLSMALLINT SplitConciseType(int conciseType, Variant& code) {
  switch (conciseType) {
    // SQL_DATE and SQL_TIME have the same numbers, 9 and 10, as the verbose SQL_DATETIME and
    // SQL_INTERVAL. The argument must therefore be a concise type: a verbose 10 would be split as
    // a time.
    case SQL_DATE:
    case SQL_TYPE_DATE: code = Variant(std::int32_t{SQL_CODE_DATE}); return SQL_DATETIME;
    case SQL_TIME:
    case SQL_TYPE_TIME: code = Variant(std::int32_t{SQL_CODE_TIME}); return SQL_DATETIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: code = Variant(std::int32_t{SQL_CODE_TIMESTAMP}); return SQL_DATETIME;
    default: break;
  }
  if (IsIntervalType(conciseType)) {
    // Concise interval types lie 100 above their codes: 110 gives SQL_INTERVAL with code 10, day
    // to second.
    code = Variant(static_cast<std::int32_t>(conciseType - 100));
    return SQL_INTERVAL;
  }
  code = Variant::Null();
  return static_cast<SQLSMALLINT>(conciseType);
}

SQLSMALLINT VersionedDateTimeType(int type, std::int32_t odbcVersion) {
  // Every version other than SQL_OV_ODBC2 is treated as ODBC 3. A code already in the wanted form
  // matches neither range and falls through, so a repeated call changes nothing: under ODBC 2, 93
  // becomes 11 and 11 stays 11.
  if (odbcVersion == SQL_OV_ODBC2) {
    if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) return static_cast<SQLSMALLINT>(type - 82);
  } else if (type >= SQL_DATE && type <= SQL_TIMESTAMP) {
    return static_cast<SQLSMALLINT>(type + 82);
  }
  return static_cast<SQLSMALLINT>(type);
}

}  // namespace ODBC_DataTypeMapping
