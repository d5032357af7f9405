// ODBC_InterBaseDataTypeMap: the Firebird/InterBase converter manager: every
// ODBC structure pair of TSQLODBCConverterManager plus the conversions
// between the text kinds and Firebird array values (dtArray), which travel
// through the array's text form.
//
// Guarantees: an array text the array parser rejects, or an array whose
// text cannot be produced, gives csInvalidNumericValue and never an
// exception; a text destination is never written beyond its capacity.
#pragma once

#include "odbc_firebird/ODBC_DataTypeMap.h"

// The four array routines.
class TInterBaseODBCDataConverters : public TSQLODBCDataConverters {
 public:
  TInterBaseODBCDataConverters() = delete;
  // The SourceLen characters parsed into the array object held at Dest (with
  // IgnoreConvertErrors a rejected text resets the array from an empty text).
  static TConvertStatus StringToArray(TConvertInfo& ConvertInfo);
  static TConvertStatus WideStringToArray(TConvertInfo& ConvertInfo);
  // The text form of the array object held at Source into a text destination.
  static TConvertStatus ArrayToString(TConvertInfo& ConvertInfo);
  static TConvertStatus ArrayToWideString(TConvertInfo& ConvertInfo);
};

// The manager class the Firebird and InterBase environments name: the base
// registration, then (dtString, dtArray), (dtArray, dtString),
// (dtWideString, dtArray), (dtArray, dtWideString).
class TInterBaseODBCConverterManager : public TSQLODBCConverterManager {
 public:
  void RegisterConverters(TConverterManager* registry) const override;
  static const TInterBaseODBCConverterManager& Class();

 protected:
  TInterBaseODBCConverterManager() = default;
};
