// The translations between the record store's data-type codes and the ODBC
// SQL and C type codes that the descriptors report and accept.
//
// Guarantees: every table is total over its input. The two directions out of
// a data-type code (SQL type, default C type) raise "Internal error: invalid
// internal data type" for a code without a row; the two directions into a
// data-type code answer -1 for a type without a row and never raise. The
// date-time C types chosen here are always the ODBC 3 codes; only the SQL
// date-time types follow the ODBC version given.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "memdata/DataTypes.h"
#include "rtl/Variant.h"

namespace ODBC_DataTypeMapping {

// Fixed-length 8-bit and UTF-16 strings; as the sub-type of a string field
// they make the column SQL_CHAR or SQL_WCHAR.
constexpr TDataType dtFixedString = 5;
constexpr TDataType dtFixedWideString = 6;

// The text of the exception raised for a data-type code without a row.
constexpr const char* SInvalidInternalDataType = "Internal error: invalid internal data type";

// SQL type of a data-type code; date-time types through
// VersionedDateTimeType with odbcVersion.
SQLSMALLINT DataTypeToSQLType(int dataType, int subType, std::int32_t odbcVersion);
// Default C type of a data-type code (the sub-type is not used).
SQLSMALLINT DataTypeToCType(int dataType, int subType);
// Data-type code (and sub-type) of an SQL type; -1 (sub-type 0) without a row.
int SQLTypeToDataType(int sqlType, int& subType);
// Data-type code of the buffer of a C type; -1 without a row.
int CTypeToDataType(int cType);
// Bytes of a fixed-size C type; 0 for a variable-size one.
int GetCTypeSize(int cType);
// Verbose type of a concise type; code receives the date-time or interval
// code, or Null for the other types.
SQLSMALLINT SplitConciseType(int conciseType, Variant& code);
// The date-time SQL types in the form of the ODBC version: 91..93 become
// 9..11 under ODBC 2, 9..11 become 91..93 otherwise.
SQLSMALLINT VersionedDateTimeType(int type, std::int32_t odbcVersion);

}  // namespace ODBC_DataTypeMapping
