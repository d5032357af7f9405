// ODBC_NumericConverters: the converter routines of the ODBC numeric
// structure (SQL_NUMERIC_STRUCT, dtPackedDecimal and dtPackedDecimal2) and
// of the ODBC bit (SQL_C_BIT, dtPackedBoolean) with the internal number,
// Boolean, text, raw-byte, blob and variant types.
//
// Each routine takes the partner type of its pair as an argument
// (ODBCBindKind binds it per pair). Exact conversions run on the 16-byte
// magnitude or on decimal text; a float becomes a structure through its
// decimal text (a whole number with all its digits, else the shortest
// digits that read back as it), a structure a float through its decimal
// text. Guarantees as in ODBC_DataTypeMap.h: statuses, never exceptions for
// bad values; nothing written on failure without IgnoreConvertErrors.
#pragma once

#include "odbc_firebird/ODBC_DataTypeMap.h"

namespace ODBC_NumericConverters {

// A numeric structure at Source to a value of kind target at Dest. For a
// numeric-structure or FMTBCD target DestLen is the precision and
// DestScale the scale.
TConvertStatus NumericTo(TConvertInfo& ConvertInfo, TDataType target);
// A value of kind source at Source to the numeric structure at Dest
// (precision DestLen, scale DestScale).
TConvertStatus ToNumeric(TConvertInfo& ConvertInfo, TDataType source);
// One numeric structure to another of precision DestLen and scale DestScale.
TConvertStatus NumericToNumeric(TConvertInfo& ConvertInfo);

// The bit byte at Source to a value of kind target at Dest.
TConvertStatus BitTo(TConvertInfo& ConvertInfo, TDataType target);
// A value of kind source at Source to the bit byte at Dest (0 or 1).
TConvertStatus ToBit(TConvertInfo& ConvertInfo, TDataType source);

}  // namespace ODBC_NumericConverters
