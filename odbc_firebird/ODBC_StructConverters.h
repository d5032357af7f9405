// ODBC_StructConverters: the converter routines of the ODBC date structure
// (SQL_DATE_STRUCT, dtPackedDate), time structure (SQL_TIME_STRUCT,
// dtPackedTime) and GUID (SQL_C_GUID, dtPackedGuid) with the internal date,
// time, time-stamp, GUID-text, text and raw-byte types.
//
// Each routine takes the partner type of its pair as an argument
// (ODBCBindKind binds it per pair). Invalid dates and times are refused with
// csInvalidDateTimeValue, lost time parts with csDataTruncated (a date-time
// read as a date keeps its stored day: the time is dropped, never rounded)
// and lost milliseconds with csFractionTruncated; a time structure into a
// time stamp takes today's date (the local calendar); with IgnoreConvertErrors
// the substitute is stored and the status still returned.
#pragma once

#include "odbc_firebird/ODBC_DataTypeMap.h"

namespace ODBC_StructConverters {

TConvertStatus DateTo(TConvertInfo& ConvertInfo, TDataType target);
TConvertStatus ToDate(TConvertInfo& ConvertInfo, TDataType source);
TConvertStatus TimeTo(TConvertInfo& ConvertInfo, TDataType target);
TConvertStatus ToTime(TConvertInfo& ConvertInfo, TDataType source);
TConvertStatus GuidTo(TConvertInfo& ConvertInfo, TDataType target);
TConvertStatus ToGuid(TConvertInfo& ConvertInfo, TDataType source);

}  // namespace ODBC_StructConverters
