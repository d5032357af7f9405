// ODBC_Fetch: the fetch side of a statement (SQLBindCol, SQLFetch,
// SQLFetchScroll, SQLExtendedFetch, SQLGetData, SQLCloseCursor,
// SQLRowCount, SQLMoreResults; TODBCStatement's bodies in ODBC_Fetch.cpp and,
// its column readers, ODBC_FetchReaders.cpp) and the rules they share.
//
// Guarantees:
// - Every converter status reaches the application through one table
//   (ConvertStatusState); a value that does not fit its buffer is never
//   cut silently: the part that fits is delivered, the state is 01004 and
//   the length word holds the full length from the current offset on.
// - The conversion of a bound column is chosen once per binding (when the
//   ARD record changed), never per row.
// - A buffer too small for even the terminating zero is never written past.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "driver/ODBC_Errors.h"
#include "driver/ODBC_Statement.h"
#include "memdata/DataTypes.h"
#include "typemap/ConvertInfo.h"

namespace ODBC_Fetch {

// The SQLSTATE of a converter status (ssSuccess for csSuccess).
TSQLState ConvertStatusState(TConvertStatus status);

// The row status of a column state: success, success with info for a
// warning (01xxx), error otherwise.
SQLUSMALLINT RowStatusOfState(TSQLState state);

// Whether a stored field value (type fieldType, length fieldLength, scale
// fieldScale) can be copied as it is into an application record (internal
// type appType, value capacity appCapacity, precision and scale).
bool CanReadColumnDirectly(TDataType fieldType, int fieldLength, int fieldScale, TDataType appType,
                           std::int64_t appCapacity, int appPrecision, int appScale, bool piecewise,
                           bool fetchIntoAppBuffers);

// The SQLFetchScroll orientation; false for an unknown value (HY106).
bool MapOrientation(SQLSMALLINT value, TFetchOrientation& orientation);

// The signed or unsigned variant of an integer C type for a column of
// dataType (the type itself for anything else).
SQLSMALLINT AdjustIntegerCType(SQLSMALLINT cType, int dataType);

// The length reported for a value of internal type dataType whose
// remaining source length is units (bytes for 8-bit text and binary data,
// UTF-16 units for wide text) and whose fixed storage size is fixedSize.
std::int64_t ReportedLength(TDataType dataType, std::int64_t units, std::int64_t fixedSize);

}  // namespace ODBC_Fetch
