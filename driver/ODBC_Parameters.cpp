// The parameter side of a statement (see the header).
#include "driver/ODBC_Parameters.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "access/JWCommand.h"
#include "access/JWConnection.h"
#include "access/JWParams.h"
#include "access/JWRecordSet.h"
#include "driver/ODBC_Api.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_Connection.h"
#include "driver/ODBC_DataTypeMapping.h"
#include "driver/ODBC_Fetch.h"
#include "driver/ODBC_SetPos.h"
#include "driver/ODBC_Statement.h"
#include "memdata/Blob.h"
#include "memdata/JWTimeStamp.h"
#include "memdata/SharedObject.h"
#include "rtl/Bcd.h"
#include "rtl/TextCharsets.h"
#include "typemap/ConverterManager.h"

namespace ODBC_Parameters {

SQLLEN LoadLength(const SQLLEN* address) {
  SQLLEN value = 0;
  std::memcpy(&value, address, sizeof value);
  return value;
}

void StoreLength(SQLLEN* address, SQLLEN value) { std::memcpy(address, &value, sizeof value); }

bool IsDataAtExecLength(std::int64_t length) { return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

bool IsValidValueType(SQLSMALLINT type) {
  switch (type) {
    case -28: case -27: case -26: case -25: case -18: case -17: case -16: case -15: case -11: case -8: case -7:
    case -6: case -5: case -2: case 1: case 2: case 4: case 5: case 7: case 8: case 9: case 10: case 11: case 91:
    case 92: case 93: case 99: return true;
    default: return type >= 101 && type <= 113;
  }
}

bool IsValidParameterType(SQLSMALLINT type) {
  return type == -1000 || type == -152 || type == -150 || type == -11 || (type >= -10 && type <= -1) ||
         (type >= 1 && type <= 12) || type == 91 || type == 92 || type == 93 || (type >= 101 && type <= 113);
}

TParamDirection DirectionOf(SQLSMALLINT parameterType) {
  switch (parameterType) {
    case SQL_PARAM_INPUT: return pdInput;
    case SQL_PARAM_INPUT_OUTPUT:
    case SQL_PARAM_INPUT_OUTPUT_STREAM: return pdInputOutput;
    case SQL_PARAM_OUTPUT:
    case SQL_PARAM_OUTPUT_STREAM: return pdOutput;
    default: return pdUnknown;
  }
}

bool IsNumericSQLType(SQLSMALLINT type) {
  return type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_FLOAT || type == SQL_REAL || type == SQL_DOUBLE;
}

bool IsSecondsSQLType(SQLSMALLINT type) {
  return type == SQL_TIME || type == SQL_TIMESTAMP || type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP ||
         type == SQL_INTERVAL_SECOND || type == SQL_INTERVAL_DAY_TO_SECOND || type == SQL_INTERVAL_HOUR_TO_SECOND ||
         type == SQL_INTERVAL_MINUTE_TO_SECOND;
}

bool IsTextKind(TDataType type) {
  return type == dtString || type == dtExtString || type == dtWideString || type == dtExtWideString || type == dtMemo ||
         type == dtWideMemo;
}

std::int64_t SourceLength(TDataType type, const void* data, std::int64_t length, std::int64_t valueSize) {
  switch (type) {
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: return length == SQL_NTS ? valueSize : length;
    case dtString:
    case dtExtString:
    case dtMemo:
      if (length != SQL_NTS) return length;
      return data != nullptr ? static_cast<std::int64_t>(std::strlen(static_cast<const char*>(data))) : 0;
    case dtWideString:
    case dtExtWideString:
    case dtWideMemo: {
      if (length != SQL_NTS) return length / 2;
      std::int64_t units = 0;
      if (data != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        while (bytes[units * 2] != 0 || bytes[units * 2 + 1] != 0) ++units;
      }
      return units;
    }
    default: return 0;
  }
}

bool IsWideTextKind(TDataType type) { return type == dtWideString || type == dtExtWideString || type == dtWideMemo; }

bool PiecewiseKind(TDataType appType) { return IsTextKind(appType) || appType == dtBytes || appType == dtVarBytes; }

bool FractionBelowTwo(TDataType kind, const Variant& value, bool& overOne) {
  if (kind == dtFMTBCD) {
    if (value.IsNull() || value.IsEmpty()) return false;
    // Read from the digits (this runs for every packed decimal sent): the
    // whole part must be 0 or 1 and some digit of the fraction not zero.
    const TBcd number = VarToBcd(value);
    if (number.IsNegative() || number.Places() == 0) return false;
    const int digits = std::min<int>(number.Precision, MaxFMTBcdDigits);
    const int whole = std::max(0, digits - number.Places());
    for (int k = 0; k + 1 < whole; ++k)
      if (number.Digit(k) != 0) return false;
    const int units = whole > 0 ? number.Digit(whole - 1) : 0;
    if (units > 1) return false;
    for (int k = whole; k < digits; ++k) {
      if (number.Digit(k) != 0) {
        overOne = units == 1;
        return true;
      }
    }
    return false;
  }
  if (kind != dtSingle && kind != dtFloat && kind != dtBCD && kind != dtCurrency) return false;
  if (value.IsNull() || value.IsEmpty()) return false;
  const double number = value.AsDouble();
  overOne = number > 1;
  return number > 0 && number < 2 && number != 1;
}

bool IsNumberKind(TDataType type) {
  return (type >= dtInt8 && type <= dtUInt64) || type == dtSingle || type == dtFloat || type == dtPackedDecimal ||
         type == dtPackedDecimal2;
}

TSQLState Utf16State(const void* data, std::int64_t units) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::int64_t k = 0; k < units; ++k) {
    std::uint16_t unit;
    std::memcpy(&unit, bytes + k * 2, sizeof unit);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return ss22018;
    if (unit < 0xD800 || unit > 0xDBFF) continue;
    if (k + 1 == units) return ss22018;
    std::uint16_t next;
    std::memcpy(&next, bytes + (k + 1) * 2, sizeof next);
    if (next < 0xDC00 || next > 0xDFFF) return ss22018;
    ++k;
  }
  return ssSuccess;
}

bool CanPassParamDirectly(TDataType& paramType, TDataType appType, bool piecewise, bool sameNumericShape) {
  const bool packed = paramType == dtPackedDecimal || paramType == dtPackedDecimal2;
  if (paramType == appType) {
    if (paramType == dtString || paramType == dtWideString || paramType == dtBytes || paramType == dtVarBytes)
      return !piecewise;
    return packed ? sameNumericShape : true;
  }
  if (packed && (appType == dtPackedDecimal || appType == dtPackedDecimal2)) return sameNumericShape;
  if (paramType >= dtInt8 && paramType <= dtInt64 && appType == paramType + (dtUInt8 - dtInt8)) {
    paramType = appType;
    return true;
  }
  return false;
}

bool GrowsWithValue(TDataType type) {
  return type == dtString || type == dtExtString || type == dtWideString || type == dtExtWideString ||
         type == dtBytes || type == dtVarBytes || type == dtExtVarBytes;
}

std::size_t ValueBytes(const Variant& value) {
  if (const std::string* text = value.StrRef()) return text->size();
  if (const WideString* text = value.WideRef()) return text->size() * 2;
  if (value.IsByteArray()) return value.ByteCount();
  return 0;
}

std::size_t KindUnits(TDataType kind, const Variant& value) {
  if (IsWideTextKind(kind)) {
    if (const WideString* text = value.WideRef()) return text->size();
    return value.AsWideString().size();
  }
  if (const std::string* text = value.StrRef()) return text->size();
  if (value.IsByteArray()) return value.ByteCount();
  return value.AsString().size();
}

TDataType OwnKind(TDataType type) {
  switch (type) {
    case dtExtString:
    case ODBC_DataTypeMapping::dtFixedString: return dtString;
    case dtExtWideString:
    case ODBC_DataTypeMapping::dtFixedWideString: return dtWideString;
    case dtExtVarBytes: return dtVarBytes;
    default: return type;
  }
}

TDataType ConverterSourceKind(TDataType type) {
  if (type == dtVarBytes) return dtBytes;
  if (type == dtExtVarBytes) return dtExtBytes;
  return type;
}

bool MakeLongValue(TDataType type, const void* data, std::int64_t length, Variant& value) {
  const std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(length, 0));
  switch (type) {
    case dtString:
    case dtExtString:
    case dtMemo:
      value = Variant(std::string(static_cast<const char*>(data), n));
      return true;
    case dtWideString:
    case dtExtWideString:
    case dtWideMemo: {
      WideString text(n, u'\0');
      if (n > 0) std::memcpy(&text[0], data, n * 2);
      value = Variant(text);
      return true;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
      value = Variant::FromBytes(data, n);
      return true;
    default: return false;
  }
}

bool MakeFixedValue(TDataType type, const void* data, Variant& value) {
  switch (type) {
    case dtInt16: {
      std::int16_t v;
      std::memcpy(&v, data, sizeof v);
      value = Variant(v);
      return true;
    }
    case dtInt32: {
      std::int32_t v;
      std::memcpy(&v, data, sizeof v);
      value = Variant(v);
      return true;
    }
    case dtInt64: {
      std::int64_t v;
      std::memcpy(&v, data, sizeof v);
      value = Variant(static_cast<long long>(v));
      return true;
    }
    case dtFloat: {
      double v;
      std::memcpy(&v, data, sizeof v);
      value = Variant(v);
      return true;
    }
    case dtSQLTimeStamp: {
      TSQLTimeStamp v;
      std::memcpy(&v, data, sizeof v);
      value = JWTimeStamp::VarSQLTimeStampCreate(v);
      return true;
    }
    case dtFMTBCD: {
      TBcd v;
      std::memcpy(&v, data, sizeof v);
      value = VarFMTBcdCreate(v);
      return true;
    }
    default: return false;
  }
}

// A time stamp whose fraction is finer than the parameter keeps: a
// date-time, time or time stamp keeps 1/10,000 s (the server's unit).
// ODBC calls the cut fractional truncation (01S07).
bool LosesTimeFraction(TDataType appType, TDataType paramType, const void* data) {
  if (appType != dtSQLTimeStamp || (paramType != dtDateTime && paramType != dtTime && paramType != dtSQLTimeStamp))
    return false;
  TSQLTimeStamp value;
  std::memcpy(&value, data, sizeof value);
  return value.Fractions % NSecsPerTimeUnit != 0;
}

bool StructFieldOverflow(TDataType appType, const void* data) {
  auto dateValid = [](int y, int m, int d) {
    TDateTime unused;
    return TryEncodeDate(y, m, d, unused);
  };
  auto timeValid = [](int h, int mi, int s) { return h <= 23 && mi <= 59 && s <= 59; };
  switch (appType) {
    case dtPackedDate: {
      std::int16_t y;
      std::uint16_t md[2];
      std::memcpy(&y, data, sizeof y);
      std::memcpy(md, static_cast<const std::uint8_t*>(data) + 2, sizeof md);
      return !dateValid(y, md[0], md[1]);
    }
    case dtPackedTime: {
      std::uint16_t t[3];
      std::memcpy(t, data, sizeof t);
      return !timeValid(t[0], t[1], t[2]);
    }
    case dtSQLTimeStamp: {
      TSQLTimeStamp v;
      std::memcpy(&v, data, sizeof v);
      const bool dateZero = v.Year == 0 && v.Month == 0 && v.Day == 0;
      return !(dateZero || dateValid(static_cast<std::int16_t>(v.Year), v.Month, v.Day)) ||
             !timeValid(v.Hour, v.Minute, v.Second) || v.Fractions >= 1000000000u;
    }
    default: return false;
  }
}

TSQLState StructFieldState(TDataType appType, TDataType targetType, const void* data) {
  if (!StructFieldOverflow(appType, data)) return ssSuccess;
  const bool character = IsTextKind(targetType) || targetType == ODBC_DataTypeMapping::dtFixedString ||
                         targetType == ODBC_DataTypeMapping::dtFixedWideString;
  return character ? ss22008 : ss22007;
}

bool PassAsBlob(TDataType paramType, const Variant& value) {
  constexpr std::size_t InRowLimit = 32765;
  switch (paramType) {
    case dtString:
      return value.StrRef() != nullptr && value.StrRef()->size() > InRowLimit;
    case dtWideString:
      return value.WideRef() != nullptr && value.WideRef()->size() * 3 > InRowLimit;
    case dtBytes:
    case dtVarBytes: return value.ByteCount() > InRowLimit;
    default: return false;
  }
}

bool IsIntervalKind(TDataType type) { return type >= dtIntervalYear && type <= dtIntervalMinuteToSecond; }

TDataType IntervalWireType(TDataType interval) { return interval <= dtIntervalSecond ? dtFMTBCD : dtString; }

bool IntervalAccepts(TDataType interval, TDataType appType) {
  if (IsTextKind(appType) || appType == dtBytes || IsIntervalKind(appType)) return true;
  const bool exactNumber = (appType >= dtInt8 && appType <= dtUInt64) || appType == dtPackedDecimal;
  return exactNumber && interval <= dtIntervalSecond;
}

}  // namespace ODBC_Parameters

using namespace ODBC_Parameters;

namespace {

// Points the value buffer of a parameter of an object kind (a blob, an
// array) at the object its value holds now (the row's, at item, in a
// parameter array), making one where it holds none; answers it (null when
// the value is no object). The converters read and write the value through
// the buffer, and an execution may have put another object in the value's
// place (the one the server returned) and released the one the buffer
// named: the buffer is pointed again before every use.
TSharedObject* PointBufferAtObject(TParamDesc& param, TIPDesc& ipd, int item) {
  TSharedObject* object = param.GetItemObject(item);
  if (object == nullptr && param.GetItemValue(item).IsEmpty()) {
    param.CreateObject();
    object = param.GetItemObject(item);
  }
  if (ipd.GetValueBuffer() != nullptr && ipd.GetValueBufferSize() >= sizeof object)
    std::memcpy(ipd.GetValueBuffer(), &object, sizeof object);
  return object;
}

}  // namespace

// ---- Binding and describing ----

SQLRETURN TODBCStatement::SqlBindParameter(SQLUSMALLINT parameterNumber, SQLSMALLINT inputOutputType,
                                           SQLSMALLINT valueType, SQLSMALLINT parameterType, SQLULEN columnSize,
                                           SQLSMALLINT decimalDigits, SQLPOINTER parameterValuePtr,
                                           SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) {
  if (parameterNumber == 0) return PostState(ss07009), SQL_ERROR;
  if (inputOutputType != SQL_PARAM_INPUT && inputOutputType != SQL_PARAM_INPUT_OUTPUT &&
      inputOutputType != SQL_PARAM_OUTPUT)
    return PostState(ssHY105), SQL_ERROR;
  if (!IsValidValueType(valueType)) return PostState(ssHY003), SQL_ERROR;
  if (!IsValidParameterType(parameterType)) return PostState(ssHY004), SQL_ERROR;
  if (bufferLength < 0) return PostState(ssHY090), SQL_ERROR;
  // Only a decimal type's precision and scale describe the value; one the
  // descriptors cannot hold is refused now rather than at execution.
  const bool decimalType = parameterType == SQL_NUMERIC || parameterType == SQL_DECIMAL;
  if (decimalType && (columnSize > static_cast<SQLULEN>(ImplicitIPD->GetMaxPrecision()) || decimalDigits < 0 ||
                      decimalDigits > ImplicitIPD->GetMaxScale() || static_cast<SQLULEN>(decimalDigits) > columnSize))
    return PostState(ssHY104), SQL_ERROR;
  if (CurrentAPD->GetCount() < parameterNumber) CurrentAPD->SetCount(parameterNumber);
  if (ImplicitIPD->GetCount() < parameterNumber) ImplicitIPD->SetCount(parameterNumber);
  TIPDesc& ipd = *ImplicitIPD->GetRecordAs<TIPDesc>(parameterNumber);
  TAppDesc& apd = *CurrentAPD->GetRecordAs<TAppDesc>(parameterNumber);
  ipd.SetParameterType(inputOutputType);
  ipd.SetConciseType(parameterType);
  if (decimalType) {
    ipd.SetPrecision(static_cast<SQLSMALLINT>(columnSize));
    ipd.SetScale(decimalDigits);
  } else if (IsNumericSQLType(parameterType) || parameterType == SQL_INTEGER || parameterType == SQL_SMALLINT ||
             parameterType == SQL_BIGINT || parameterType == SQL_TINYINT) {
    // The column size and decimal digits of an integer or floating type
    // are ignored: the type alone fixes the value's form.
    const SQLULEN limit = static_cast<SQLULEN>(ImplicitIPD->GetMaxPrecision());
    ipd.SetPrecision(static_cast<SQLSMALLINT>(columnSize <= limit ? columnSize : 0));
    ipd.SetScale(0);
  } else if (parameterType == SQL_CHAR || parameterType == SQL_VARCHAR) {
    ipd.SetLengths(static_cast<std::int64_t>(columnSize), bufferLength);
  } else {
    ipd.SetLength(static_cast<std::int64_t>(columnSize));
    if (IsSecondsSQLType(parameterType)) ipd.SetPrecision(decimalDigits);
  }
  apd.SetConciseType(valueType);
  apd.SetOctetLength(bufferLength);
  if (!apd.IsConsistent(parameterValuePtr)) return PostState(ssHY021), SQL_ERROR;
  apd.IndicatorPtr = strLenOrIndPtr;
  apd.OctetLengthPtr = strLenOrIndPtr;
  apd.Changed = true;
  apd.RowFlags.assign(static_cast<std::size_t>(std::max<std::uint64_t>(CurrentAPD->ArraySize, 1)), 0);
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::SqlNumParams(SQLSMALLINT* parameterCountPtr) {
  if (State == ssInactive) return PostState(ssHY010), SQL_ERROR;
  if (parameterCountPtr != nullptr) *parameterCountPtr = static_cast<SQLSMALLINT>(GetParamCount());
  return SQL_SUCCESS;
}

void TODBCStatement::DefaultUntypedParam(TIPDesc& ipd) {
  if (ipd.GetConciseType() != 0) return;
  ipd.SetConciseType(SQL_WVARCHAR);
  std::int64_t size = 255;
  if (IODBCTypeCatalog* catalog = ImplicitIPD->GetTypeCatalog()) {
    const std::int64_t answer = catalog->GetColumnSize(SQL_WVARCHAR, 0, 0, false);
    if (answer > 0) size = answer;
  }
  ipd.SetLength(size);
}

SQLRETURN TODBCStatement::SqlDescribeParam(SQLUSMALLINT parameterNumber, SQLSMALLINT* dataTypePtr,
                                           SQLULEN* parameterSizePtr, SQLSMALLINT* decimalDigitsPtr,
                                           SQLSMALLINT* nullablePtr) {
  const TSQLState refused = StateTest(sfDescribe, State);
  if (refused != ssSuccess) return PostState(refused), SQL_ERROR;
  if (parameterNumber == 0 || parameterNumber > ImplicitIPD->GetCount()) return PostState(ss07009), SQL_ERROR;
  if (GetODBCConnection()->IsAutoIPD() && PrepareDeferred && PrepareStatement() == SQL_ERROR) return SQL_ERROR;
  TIPDesc& ipd = *ImplicitIPD->GetRecordAs<TIPDesc>(parameterNumber);
  // A marker the application has not described is described by the server
  // from the prepared statement; a statement that cannot be prepared gets
  // the default answer.
  if (ipd.GetConciseType() == 0) {
    if (State == ssSqlParsed && GetErrorCount() == 0) {
      try {
        Prepare();
      } catch (...) {
      }
      if (GetErrorCount() > 0) ClearErrors();
    }
    // A call escape's markers are described from the procedure whether or
    // not the call prepares as the application has bound it.
    TServerParamDescription answer;
    if (((State >= ssPrepared && MainRecordSet->Prepared) || Call.IsCall) &&
        DescribeServerParam(parameterNumber, answer)) {
      if (dataTypePtr != nullptr) *dataTypePtr = answer.Type;
      if (parameterSizePtr != nullptr) *parameterSizePtr = answer.Size;
      if (decimalDigitsPtr != nullptr) *decimalDigitsPtr = answer.Digits;
      if (nullablePtr != nullptr) *nullablePtr = answer.Nullable;
      return SQL_SUCCESS;
    }
  }
  DefaultUntypedParam(ipd);
  const SQLSMALLINT type = ipd.GetConciseType();
  if (dataTypePtr != nullptr) *dataTypePtr = type;
  if (parameterSizePtr != nullptr)
    *parameterSizePtr = static_cast<SQLULEN>(IsNumericSQLType(type) ? ipd.GetPrecision() : ipd.GetLength());
  if (decimalDigitsPtr != nullptr) *decimalDigitsPtr = IsSecondsSQLType(type) ? ipd.GetPrecision() : ipd.GetScale();
  if (nullablePtr != nullptr) *nullablePtr = SQL_NULLABLE;
  return SQL_SUCCESS;
}

// ---- Checks before preparing and running ----

void TODBCStatement::MapParamType(TParamDesc& param, TDataType dataType, TDataType subType) {
  if (dataType == dtExtString) dataType = dtString;
  if (dataType == dtExtWideString) dataType = dtWideString;
  if (dataType == dtExtVarBytes) dataType = dtVarBytes;
  param.SetDataType(dataType);
  param.SetSubDataType(subType);
}

bool TODBCStatement::OutputsFollowMarkers() const {
  if (Call.IsCall) return false;
  switch (GetCommand().GetParsedSQLType()) {
    case qtCallProc:
    case qtInsertReturning:
    case qtUpdateReturning:
    case qtDeleteReturning:
    case qtInsertOnConflictReturning: return true;
    default: return false;
  }
}

bool TODBCStatement::ParamAtOutput(int number) { return number > MarkerCount && OutputsFollowMarkers(); }

int TODBCStatement::TrailingOutputCount() const {
  if (!OutputsFollowMarkers()) return 0;
  int count = 0;
  for (int number = MarkerCount + 1; number <= ImplicitIPD->GetCount() && number <= CurrentAPD->GetCount(); ++number) {
    const SQLSMALLINT kind = ImplicitIPD->GetRecordAs<TIPDesc>(number)->GetParameterType();
    if (kind != SQL_PARAM_OUTPUT && kind != SQL_PARAM_INPUT_OUTPUT) break;
    ++count;
  }
  return count;
}

void TODBCStatement::FitOutputParams() {
  TJWCommand& command = GetCommand();
  TParamDescs& params = command.GetParams();
  const int outputs = TrailingOutputCount();
  // Parameters after the markers are this step's (or the command's, which
  // adds one for each output of the statement no parameter stands for):
  // they are made again for the bindings of this run.
  const int wanted = MarkerCount + outputs;
  while (params.GetCount() > wanted) params.Delete(params.GetCount() - 1);
  while (params.GetCount() < wanted) command.AddParam()->SetParamType(pdOutput);
  FitOutputArea(outputs > 0);
}

void TODBCStatement::CheckParameters(bool forExecution) {
  FitOutputParams();
  TParamDescs& params = GetCommand().GetParams();
  const int count = std::min(params.GetCount(), ImplicitIPD->GetCount());
  Exchange.EnsureParams(static_cast<std::size_t>(ImplicitIPD->GetCount()));
  const int arraySize = Exchange.Batch() ? static_cast<int>(std::max<std::uint64_t>(CurrentAPD->ArraySize, 1)) : 1;
  // After a switch to another parameter descriptor every record of it is
  // applied: the conversions were chosen for the other one's records.
  const bool switched = !Exchange.ChosenFor(CurrentAPD);
  if (switched) Exchange.ChooseFor(CurrentAPD);
  for (int k = 0; k < count; ++k) {
    const int number = k + 1;
    TIPDesc& ipd = *ImplicitIPD->GetRecordAs<TIPDesc>(number);
    // A marker the application never described is checked at execution (07002).
    if (ipd.GetConciseType() == 0 && (number > CurrentAPD->GetCount() || !forExecution)) continue;
    if (!ipd.IsConsistent(nullptr)) return PostState(ssHY021);
    // No value comes back to an application buffer as an array: the
    // server, asked for an output in that type of a value that is no
    // array, fails (a Firebird 3 server process ends), and an
    // input-output's array would be read back without any to read.
    if (forExecution && ipd.GetDataType() == dtArray && ipd.GetParameterType() != SQL_PARAM_INPUT)
      return PostState(ss07006);
    if (number <= CurrentAPD->GetCount()) {
      TAppDesc& apd = *CurrentAPD->GetRecordAs<TAppDesc>(number);
      const SQLSMALLINT kind = ipd.GetParameterType();
      const bool output = kind == SQL_PARAM_OUTPUT || kind == SQL_PARAM_INPUT_OUTPUT_STREAM || kind == SQL_PARAM_OUTPUT_STREAM;
      if (!output && apd.DataPtr == nullptr && apd.OctetLengthPtr == nullptr) {
        if (forExecution) return PostState(ss07002);
        continue;
      }
      if (switched || apd.Changed || !Exchange.Conversion(static_cast<std::size_t>(number)).Chosen ||
          kind == SQL_PARAM_INPUT_OUTPUT_STREAM || kind == SQL_PARAM_OUTPUT_STREAM) {
        ApplyParamMapRule(apd, ipd, number, false);
        if (GetWorstState() > ss02000) return;
      }
    }
    if (ipd.GetValueBuffer() == nullptr) {
      // Text and binary buffers start small and grow with the values they
      // take: a declared size is a limit, not what a value needs.
      std::int64_t declared = std::min<std::int64_t>(ipd.GetValueSize(), 1 << 30);
      if (GrowsWithValue(ipd.GetDataType())) declared = std::min<std::int64_t>(declared, InitialTextBufferSize);
      int size = MainRecordSet->GetBufferSize(ipd.GetDataType(), static_cast<int>(declared));
      // The record store keeps no interval: the converters write the
      // application's interval structure there.
      if (IsIntervalKind(ipd.GetDataType())) size = std::max<int>(size, sizeof(SQL_INTERVAL_STRUCT));
      ipd.AllocValueBuffer(static_cast<std::size_t>(std::max(size, 16)) + 4);
    }
    CheckParamRecord(*params.Items(k), ipd, arraySize);
    // A parameter bound input-output where the statement has an output
    // receives that output, as an output parameter does.
    if (params.Items(k)->GetParamType() == pdInputOutput && ParamAtOutput(number))
      params.Items(k)->SetParamType(pdOutput);
  }
  Exchange.ClearProgress();
  Exchange.SetStreamDone(false);
}

void TODBCStatement::CheckParamRecord(TParamDesc& param, TIPDesc& ipd, int arraySize) {
  if (!ipd.GetName().empty()) param.SetName(ipd.GetName());
  const bool interval = IsIntervalKind(ipd.GetDataType());
  MapParamType(param, interval ? IntervalWireType(ipd.GetDataType()) : ipd.GetDataType(), ipd.GetSubDataType());
  param.SetParamType(DirectionOf(ipd.GetParameterType()));
  const SQLSMALLINT type = ipd.GetConciseType();
  if (interval && param.GetDataType() == dtString) {
    param.SetSize(IntervalTextCapacity);
  } else if (IsNumericSQLType(type)) {
    param.SetSize(ipd.GetPrecision());
    param.SetScale(ipd.GetScale());
  } else if (IsSecondsSQLType(type)) {
    param.SetScale(ipd.GetPrecision());
  } else if (type == SQL_CHAR || type == SQL_VARCHAR) {
    // The buffer length counts a terminating zero the value need not have:
    // a value as long as its buffer is not refused, nor one as long as its
    // declared column size.
    const std::int64_t octets = ipd.GetOctetLength();
    std::int64_t size = BoolOptionA() ? (octets > 0 ? octets - 1 : octets) : ipd.GetLength();
    if (BoolOptionA()) size = std::max({size, octets, ipd.GetLength()});
    param.SetSize(static_cast<int>(std::min<std::int64_t>(size, std::numeric_limits<int>::max())));
  } else {
    param.SetSize(static_cast<int>(std::min<std::int64_t>(ipd.GetLength(), std::numeric_limits<int>::max())));
  }
  if (param.GetArraySize() != arraySize) param.SetArraySize(arraySize);
  param.SetNull(true);
  param.CreateObject();
  if (param.IsObjectDataType() && !Exchange.Batch()) PointBufferAtObject(param, ipd, 0);
}

bool TODBCStatement::ApplyParamMapRule(TAppDesc& apd, TIPDesc& ipd, int number, bool piecewise) {
  TColumnConversion& conversion = Exchange.Conversion(static_cast<std::size_t>(number));
  apd.Changed = false;
  const bool receives = ipd.GetParameterType() == SQL_PARAM_INPUT_OUTPUT && ParamAtOutput(number);
  const TSQLState refused = ChooseParamConversion(apd, ipd, piecewise, conversion, receives);
  if (refused != ssSuccess) return PostState(refused), false;
  return true;
}

TSQLState TODBCStatement::ChooseParamConversion(TAppDesc& apd, TIPDesc& ipd, bool piecewise,
                                                TColumnConversion& conversion, bool receives) {
  conversion = TColumnConversion();
  if (apd.GetDataType() == dtUnknown || apd.GetDataType() == TIPDesc::UnresolvedDataType) {
    SQLSMALLINT cType = ImplicitIPD->DataTypeToCType(ipd.GetDataType(), ipd.GetSubDataType());
    if (cType == SQL_C_NUMERIC) cType = SQL_C_CHAR;
    const int dataType = CurrentAPD->CTypeToDataType(cType);
    if (dataType <= 0) return ssHY021;
    apd.SetDataType(static_cast<TDataType>(dataType), 0);
    // A parameter array's rows of a fixed-size type lie its size apart.
    apd.DefaultTypeSize = TODBCDescriptors::GetCTypeSize(cType);
  }
  const SQLSMALLINT kind = ipd.GetParameterType();
  const bool stream = kind == SQL_PARAM_INPUT_OUTPUT_STREAM || kind == SQL_PARAM_OUTPUT_STREAM;
  // No SQL type describes an unsigned integer: such a kind is what an
  // earlier binding of an unsigned C type made of the parameter (below),
  // and the parameter's own signed kind serves any other C type.
  if (ipd.GetDataType() >= dtUInt8 && ipd.GetDataType() <= dtUInt64)
    ipd.SetDataType(static_cast<TDataType>(ipd.GetDataType() - (dtUInt8 - dtInt8)), ipd.GetSubDataType());
  TDataType paramType = ipd.GetDataType();
  if (IsIntervalKind(paramType)) {
    // The value becomes the interval structure (in the value buffer; an
    // interval of the parameter's own kind is read where it is), then its
    // travelling form (IntervalParamValue).
    if (stream || !IntervalAccepts(paramType, apd.GetDataType())) return ss07006;
    if (apd.GetDataType() != paramType) {
      conversion.Converter = GetConverterManager()->GetOnDemandConverter(paramType, apd.GetDataType());
      if (conversion.Converter == nullptr) return ss07006;
    }
    conversion.Chosen = true;
    return ssSuccess;
  }
  const bool sameShape = apd.GetPrecision() == ipd.GetPrecision() && apd.GetScale() == ipd.GetScale();
  // A signed output read into the unsigned C type of its width goes
  // through the converter, which refuses a negative value (22003); only an
  // input is handed over as the unsigned kind.
  const bool outputOnly = ipd.GetParameterType() == SQL_PARAM_OUTPUT || receives;
  TDataType directType = paramType;
  if (!stream && CanPassParamDirectly(directType, apd.GetDataType(), piecewise, sameShape) &&
      !(outputOnly && directType != paramType)) {
    paramType = directType;
    if (paramType != ipd.GetDataType()) ipd.SetDataType(paramType, ipd.GetSubDataType());
    conversion.Direct = true;
    conversion.Chosen = true;
    return ssSuccess;
  }
  TDataType source = ipd.GetDataType();
  if (source == dtVarBytes) source = dtBytes;
  if (source == dtExtVarBytes) source = dtExtBytes;
  conversion.Converter = GetConverterManager()->GetOnDemandConverter(source, apd.GetDataType());
  if (conversion.Converter == nullptr) return ss07006;
  conversion.Chosen = true;
  return ssSuccess;
}

// ---- Input values ----

void TODBCStatement::StoreParamRowStatus(std::uint64_t row) {
  SQLUSMALLINT* statuses = ImplicitIPD->ArrayStatusPtr;
  if (statuses == nullptr) return;
  // No diagnostic at all: no row can have failed (no lock taken).
  const TSQLState worst =
      GetWorstState() == ssSuccess ? ssSuccess : GetMaxStateForRow(static_cast<std::int64_t>(row) + 1);
  statuses[row] = worst == ssSuccess ? SQL_PARAM_SUCCESS
                                     : worst < ss02000 ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_ERROR;
}

bool TODBCStatement::ParamTextNeedsCharset() {
  const int count = std::min(CurrentAPD->GetCount(), ImplicitIPD->GetCount());
  for (int k = 1; k <= count; ++k) {
    const TDataType app = CurrentAPD->GetRecordAs<TAppDesc>(k)->GetDataType();
    const TDataType param = ImplicitIPD->GetRecordAs<TIPDesc>(k)->GetDataType();
    const bool narrowParam = param == dtString || param == dtExtString || param == dtMemo;
    if ((IsWideTextKind(app) && (narrowParam || Exchange.Batch())) ||
        (IsTextKind(app) && !IsWideTextKind(app) && IsWideTextKind(param)))
      return true;
  }
  return false;
}

void TODBCStatement::BindInputParams() {
  DataAtExecWarnings.clear();
  // The character set each parameter's text travels in, for text of the
  // other width (narrow text passes as its bytes) and for the rows of a
  // parameter array of UTF-16 text: a statement not prepared yet
  // (SQLExecDirect) is prepared for it where a parameter needs it.
  GetCommand().DescribeParamPlaces(!GetCommand().GetPrepared() && ParamTextNeedsCharset());
  TParamDescs& params = GetCommand().GetParams();
  const std::uint64_t row = Exchange.ParamRow();
  for (int k = 0; k < params.GetCount(); ++k) {
    TParamDesc& param = *params.Items(k);
    const TParamDirection direction = param.GetParamType();
    if (direction != pdUnknown && direction != pdInput && direction != pdInputOutput) continue;
    if (k + 1 > CurrentAPD->GetCount()) continue;
    TAppDesc& apd = *CurrentAPD->GetRecordAs<TAppDesc>(k + 1);
    std::int64_t length;
    SQLLEN* indicator = apd.GetIndicatorPtrForRow(row);
    SQLLEN* octets = apd.GetOctetLengthPtrForRow(row);
    if (indicator != nullptr && LoadLength(indicator) == SQL_NULL_DATA) {
      length = SQL_NULL_DATA;
    } else if (octets != nullptr) {
      length = LoadLength(octets);
      if (IsDataAtExecLength(length)) {
        State = ssNeedParamData;
        continue;
      }
    } else {
      length = IsTextKind(apd.GetDataType()) ? SQL_NTS : apd.GetValueSize();
    }
    Exchange.SetWritten(0);
    WriteParamValue(k + 1, param, apd, apd.GetDataPtrForRow(row), length);
    if (GetWorstState() > ss02000) break;
  }
  StoreParamRowStatus(row);
  if (State != ssNeedParamData) State = ssBoundParams;
  Exchange.ResetItem();
  Exchange.SetWritten(0);
}

void TODBCStatement::WriteParamValue(int number, const void* data, std::int64_t length) {
  WriteParamValue(number, *GetCommand().GetParams().Items(number - 1), *CurrentAPD->GetRecordAs<TAppDesc>(number), data,
                  length);
}

void TODBCStatement::WriteParamValue(int number, TParamDesc& param, TAppDesc& apd, const void* data,
                                     std::int64_t length) {
  const std::uint64_t row = Exchange.ParamRow();
  if (row < apd.RowFlags.size()) apd.RowFlags[row] = 1;
  const TParamValueTarget target{param,
                                 apd,
                                 *ImplicitIPD->GetRecordAs<TIPDesc>(number),
                                 Exchange.Conversion(static_cast<std::size_t>(number)),
                                 number,
                                 static_cast<std::int64_t>(row) + 1,
                                 Exchange.Batch() ? static_cast<int>(row) : -1,
                                 false};
  ConvertParamValue(target, data, length);
}

void TODBCStatement::ConvertParamValue(const TParamValueTarget& target, const void* data, std::int64_t length) {
  TParamDesc& param = target.Param;
  TAppDesc& apd = target.Apd;
  TIPDesc& ipd = target.Ipd;
  const int number = target.Number;
  const std::int64_t rowNumber = target.RowNumber;
  const bool batch = target.Item >= 0;
  const int item = batch ? target.Item : 0;
  if (length == SQL_NULL_DATA) {
    if (batch)
      param.SetItemNull(item, true);
    else
      param.SetNull(true);
    return;
  }
  const TDataType appType = apd.GetDataType();
  if (data == nullptr) {
    // No buffer is an empty value for text and bytes (a value sent at
    // execution starts so); for other types it is HY009.
    const bool bytesKind = appType == dtBytes || appType == dtVarBytes || appType == dtExtVarBytes;
    if (!((IsTextKind(appType) && (length == 0 || length == SQL_NTS)) || (bytesKind && length == 0)))
      return AddError(rowNumber, number, ssHY009, "");
    static const char16_t Empty[1] = {0};
    data = Empty;
    length = 0;
  }
  const TDataType paramType = ipd.GetDataType();
  const TSQLState fieldState = StructFieldState(appType, paramType, data);
  if (fieldState != ssSuccess) return AddError(rowNumber, number, fieldState, "");
  const std::int64_t sourceLength = SourceLength(appType, data, length, apd.GetValueSize());
  // UTF-16 text comes in whole code units and whole characters: an odd
  // byte length or a surrogate without its partner stores nothing; in a
  // parameter array, nor does a row whose characters its set cannot hold.
  if (IsWideTextKind(appType)) {
    if (length > 0 && length % 2 != 0) return AddError(rowNumber, number, ssHY090, "");
    const TSQLState textState = Utf16State(data, sourceLength);
    if (textState != ssSuccess) return AddError(rowNumber, number, textState, "");
    if (batch && !WideTextFitsCharset(param, paramType, data, sourceLength))
      return AddError(rowNumber, number, ss22018,
                      "Value of parameter " + std::to_string(number) + " holds a character that character set " +
                          param.GetTextCharset()->Name() + " cannot hold");
  }
  const TColumnConversion& conversion = target.Conversion;
  Variant value;
  bool fractionCut = false;  // 01S07 posted for the value
  if (IsIntervalKind(paramType)) {
    if (!IntervalParamValue(number, rowNumber, conversion, ipd, data, sourceLength, value)) return;
  } else if (conversion.Converter != nullptr) {
    if (param.IsObjectDataType() && PointBufferAtObject(param, ipd, item) == nullptr)
      return AddError(rowNumber, number, ssHY000, "");
    const bool dateKind = paramType == dtDate || paramType == dtTime || paramType == dtDateTime;
    std::uint8_t dateBuffer[16] = {};
    void* dest = dateKind ? static_cast<void*>(dateBuffer) : static_cast<void*>(ipd.GetValueBuffer());
    const SQLSMALLINT sqlType = ipd.GetConciseType();
    const std::int64_t capacity = IsNumericSQLType(sqlType) ? ipd.GetPrecision() : ipd.GetValueSize();
    TConvertInfo info;
    info.StringHeap = MainRecordSet->StringHeap;
    info.Source = data;
    info.SourceOffset = 0;
    const auto sourceLen =
        static_cast<std::int32_t>(std::min<std::int64_t>(sourceLength, std::numeric_limits<std::int32_t>::max()));
    info.SourceLen = sourceLen;
    info.SourceScale = apd.GetScale();
    info.Dest = dest;
    info.DestOffset = 0;
    info.DestLen = static_cast<std::int32_t>(std::min<std::int64_t>(capacity, std::numeric_limits<std::int32_t>::max()));
    info.DestScale = ipd.GetScale();
    info.IgnoreConvertErrors = true;
    info.FormatSettings = &GetODBCConnection()->Values().Format();
    info.Charset = param.GetTextCharset();
    info.OdbcRules = true;
    // Text and binary values grow the value buffer to what they need, so
    // that no value is cut by the buffer of its declared size.
    if (!param.IsObjectDataType() && !dateKind &&
        (paramType == dtString || paramType == dtWideString || paramType == dtBytes || paramType == dtVarBytes)) {
      const std::int64_t units = info.DestOffset + sourceLength * (appType == dtString && paramType == dtWideString ? 1 : 4);
      const std::int64_t bytes = (paramType == dtWideString ? 2 : 1) * (units + 2) + 8;
      if (static_cast<std::int64_t>(ipd.GetValueBufferSize()) < bytes) {
        TBytes keep(ipd.GetValueBuffer(), ipd.GetValueBuffer() + ipd.GetValueBufferSize());
        std::uint8_t* grown = ipd.AllocValueBuffer(static_cast<std::size_t>(bytes));
        std::memcpy(grown, keep.data(), keep.size());
        info.Dest = grown;
      }
    }
    TConvertStatus status = conversion.Converter->PutDataConverter(info);
    // A row's column is its own place: its scale is the one declared.
    if (status == csInvalidValueScale && paramType == dtFMTBCD && !target.Positioned)
      status = FitDecimalToPlace(conversion, param, ipd, info, sourceLen);
    else if (paramType == dtBool && ipd.GetConciseType() == SQL_BIT &&
             (IsTextKind(appType) || (target.Positioned && IsNumberKind(appType))))
      status = BitRule(info, appType, status);
    const std::int64_t written = info.DestLen;
    if (status == csSuccess && LosesTimeFraction(appType, paramType, data)) status = csFractionTruncated;
    if (status != csSuccess) {
      // Fraction digits beyond the parameter's scale are cut (01S07); only
      // whole digits lost are 22003.
      const TSQLState state = status == csBinaryTruncated || status == csStringTruncated ? ss22001
                              : status == csInvalidValueScale                            ? ss01S07
                                                                                         : ODBC_Fetch::ConvertStatusState(status);
      AddError(rowNumber, number, state, "");
      if (state > ss02000) return;
      fractionCut = state == ss01S07;
    }
    if (param.IsObjectDataType()) {
      if (batch)
        param.SetItemNull(item, false);
      else
        param.SetNull(false);
      return;
    }
    if (dateKind) TJWRecordSet::FromInternalDateTime(dateBuffer, ipd.GetValueBuffer(), paramType, false);
    if (!MakeLongValue(paramType, info.Dest, written, value) &&
        !MakeFixedValue(paramType, ipd.GetValueBuffer(), value))
      MainRecordSet->GetDataAsVariant(ipd.GetValueBuffer(), 0, paramType, ipd.GetSubDataType(), false, false, value,
                                      false);
  } else {
    // The value passes unconverted, so its length (SourceLength: bytes, or
    // UTF-16 units for wide text) and the parameter's value size
    // (TODBCDescriptor::SetDataType: UTF-16 units for wide text) count alike.
    const std::int64_t limit = ipd.GetValueSize();
    if (sourceLength > 0 && limit > 0 && sourceLength > limit) return AddError(rowNumber, number, ss22001, "");
    if (LosesTimeFraction(appType, paramType, data)) {
      AddError(rowNumber, number, ss01S07, "");
      fractionCut = true;
    }
    // A timestamp structure passes as it is: one with a field out of range
    // (hour 24, month 13, 30 February) is no timestamp.
    if (paramType == dtSQLTimeStamp || paramType == dtSQLTimeStampOffset) {
      TSQLTimeStamp stamp;
      std::memcpy(&stamp, data, sizeof stamp);
      if (!JWTimeStamp::IsValidSQLTimeStamp(stamp)) return AddError(rowNumber, number, ss22007, "");
    }
    if (!MakeLongValue(paramType, data, sourceLength, value) && !MakeFixedValue(paramType, data, value))
      MainRecordSet->GetDataAsVariant(const_cast<void*>(data), 0, paramType, ipd.GetSubDataType(), false, false,
                                      value, false);
  }
  // A number for a place the server describes as BOOLEAN goes as FALSE or
  // TRUE when it is 0 or 1 (the command's doing; any other number it
  // refuses with 22003); a fraction between 0 and 2 is cut to its whole
  // part first, with 01S07, by ODBC's bit rule. Rare: the places are
  // described for it now (a statement run directly is prepared for it, as
  // its execution's own preparation).
  bool cutToBit = false;
  if (!target.Positioned && FractionBelowTwo(paramType, value, cutToBit)) {
    GetCommand().DescribeParamPlaces(true);
    if (param.GetBooleanPlace()) {
      if (!fractionCut) AddError(rowNumber, number, ss01S07, "");
      value = Variant(cutToBit ? 1.0 : 0.0);
    }
  }
  // A text or binary value longer than the server's in-row parameters is
  // passed as a blob instead of being cut to a 16-bit length.
  if (!batch && PassAsBlob(paramType, value)) {
    param.SetDataType(paramType == dtWideString ? dtWideMemo : paramType == dtString ? dtMemo : dtBlob);
    param.CreateObject();
    auto* blob = dynamic_cast<TBlob*>(param.GetObject());
    if (blob == nullptr) return AddError(rowNumber, number, ssHY000, "");
    if (value.IsByteArray())
      blob->SetAsString(std::string(reinterpret_cast<const char*>(value.ByteData()), value.ByteCount()));
    else if (paramType == dtWideString)
      blob->SetAsWideString(value.AsWideString());
    else
      blob->SetAsString(value.AsString());
    param.SetNull(false);
    return;
  }
  if (batch)
    param.TakeItemValue(item, std::move(value));
  else
    param.TakeValue(std::move(value));
}

bool TODBCStatement::IntervalParamValue(int number, std::int64_t rowNumber, const TColumnConversion& conversion,
                                        TIPDesc& ipd, const void* data, std::int64_t sourceLength, Variant& value) {
  const TDataType interval = ipd.GetDataType();
  // A failed step stores nothing; a value outside an interval field is
  // ODBC's interval field overflow.
  auto failed = [&](TConvertStatus status) {
    if (status == csSuccess) return false;
    const TSQLState state = status == csValueOutOfRange || status == csValueOverflow
                                ? ss22015
                                : ODBC_Fetch::ConvertStatusState(status);
    AddError(rowNumber, number, state, "");
    return state > ss02000;
  };
  TConvertInfo info;
  info.StringHeap = MainRecordSet->StringHeap;
  info.IgnoreConvertErrors = true;
  info.FormatSettings = &GetODBCConnection()->Values().Format();
  info.OdbcRules = true;
  // The application's value as the interval structure of the parameter's
  // kind (the value buffer holds one, CheckParameters), unless it is one.
  const void* structure = data;
  if (conversion.Converter != nullptr) {
    info.Source = data;
    info.SourceLen =
        static_cast<std::int32_t>(std::min<std::int64_t>(sourceLength, std::numeric_limits<std::int32_t>::max()));
    info.Dest = ipd.GetValueBuffer();
    info.DestLen = static_cast<std::int32_t>(sizeof(SQL_INTERVAL_STRUCT));
    if (failed(conversion.Converter->PutDataConverter(info))) return false;
    structure = ipd.GetValueBuffer();
  }
  // Then its travelling form: the field's number (a packed decimal, no
  // precision or scale imposed) or the interval text, made in place.
  const TDataType wire = IntervalWireType(interval);
  const TOnDemandConverter* travel = GetConverterManager()->GetOnDemandConverter(wire, interval);
  if (travel == nullptr) return AddError(rowNumber, number, ss07006, ""), false;
  alignas(8) std::uint8_t form[IntervalTextCapacity + 8] = {};
  info.Source = structure;
  info.SourceOffset = 0;
  info.SourceLen = static_cast<std::int32_t>(sizeof(SQL_INTERVAL_STRUCT));
  info.Dest = form;
  info.DestOffset = 0;
  info.DestLen = wire == dtString ? IntervalTextCapacity : 0;
  info.DestScale = 0;
  if (failed(travel->PutDataConverter(info))) return false;
  if (wire == dtString)
    value = Variant(std::string(reinterpret_cast<const char*>(form),
                                static_cast<std::size_t>(std::clamp(info.DestLen, 0, IntervalTextCapacity))));
  else
    MakeFixedValue(wire, form, value);
  return true;
}

TConvertStatus TODBCStatement::FitDecimalToPlace(const TColumnConversion& conversion, TParamDesc& param,
                                                 const TIPDesc& ipd, TConvertInfo& info, std::int32_t sourceLen) {
  // The places are the statement's own: described now where they are not
  // yet (a statement run directly is prepared for it, as its execution's
  // own preparation). Rare: only a cut fraction comes here.
  GetCommand().DescribeParamPlaces(true);
  const int declared = ipd.GetScale();
  const int places = std::min(param.GetPlaceScale(), TParamDesc::AnyPlaces);
  if (places <= declared) return csInvalidValueScale;
  // The whole digits the declaration allows stay as they were: the
  // precision grows by the places added (a packed decimal holds 64 digits).
  info.SourceOffset = 0;
  info.SourceLen = sourceLen;
  info.DestOffset = 0;
  info.DestLen = std::min(ipd.GetPrecision() + places - declared, 64);
  info.DestScale = places;
  return conversion.Converter->PutDataConverter(info);
}

bool TODBCStatement::WideTextFitsCharset(const TParamDesc& param, TDataType paramType, const void* data,
                                         std::int64_t units) {
  if (paramType != dtWideString && paramType != dtExtWideString && paramType != dtWideMemo) return true;
  const TTextCharset* charset = param.GetTextCharset();
  if (charset == nullptr || units <= 0) return true;
  // The application's buffer may lie at an odd address: its units are read
  // by copy.
  WideString text(static_cast<std::size_t>(units), u'\0');
  std::memcpy(&text[0], data, static_cast<std::size_t>(units) * 2);
  std::string bytes;
  return charset->Encode(text.data(), text.size(), bytes);
}

TConvertStatus TODBCStatement::BitRule(const TConvertInfo& info, TDataType appType, TConvertStatus status) {
  // The number, read as a number parameter reads it; text that is none
  // ('TRUE', 'abc') keeps the Boolean conversion's answer.
  const TOnDemandConverter* reader = GetConverterManager()->GetOnDemandConverter(dtFMTBCD, appType);
  if (reader == nullptr) return status;
  TBcd number;
  TConvertInfo read = info;
  read.SourceOffset = 0;
  read.Dest = &number;
  read.DestOffset = 0;
  read.DestLen = 64;
  read.DestScale = TParamDesc::AnyPlaces;
  read.IgnoreConvertErrors = true;
  const TConvertStatus readStatus = reader->PutDataConverter(read);
  // A number beyond every packed decimal ('1e309') is no bit; one below
  // its places ('1e-400') lies between 0 and 1.
  if (readStatus == csValueOutOfRange) return csValueOutOfRange;
  const bool cut = readStatus == csInvalidValueScale || readStatus == csFractionTruncated;
  if (readStatus != csSuccess && !cut) return status;
  TBcd one, two;
  TryStrToBcd("1", one);
  TryStrToBcd("2", two);
  std::int16_t bit = 0;
  if (!BcdIsZeroValue(number) && (number.IsNegative() || BcdCompare(number, two) >= 0)) return csValueOutOfRange;
  // 0 and 1 as they are; between 0 and 2 the whole part, its fraction cut.
  const int againstOne = BcdCompare(number, one);
  if (againstOne >= 0) bit = -1;
  std::memcpy(info.Dest, &bit, sizeof bit);
  return cut || (againstOne != 0 && !BcdIsZeroValue(number)) ? csInvalidValueScale : csSuccess;
}

// ---- Output values ----

void TODBCStatement::FetchOutputParams() {
  TParamDescs& params = GetCommand().GetParams();
  const std::uint64_t row = Exchange.ParamRow();
  for (int k = 0; k < params.GetCount(); ++k) {
    TParamDesc& param = *params.Items(k);
    const TParamDirection direction = param.GetParamType();
    // A parameter still input-output stands at an input of the statement
    // (one at an output's place was made an output parameter): nothing
    // comes back for it, and its buffers stay as the application set them.
    if (direction != pdOutput && direction != pdResult) continue;
    if (k + 1 > CurrentAPD->GetCount() || k + 1 > ImplicitIPD->GetCount()) continue;
    TAppDesc& apd = *CurrentAPD->GetRecordAs<TAppDesc>(k + 1);
    TIPDesc& ipd = *ImplicitIPD->GetRecordAs<TIPDesc>(k + 1);
    if (apd.DataPtr == nullptr && apd.IndicatorPtr == nullptr) continue;
    // A record bound as input receives nothing, whatever the statement
    // returns in its place: its buffers are the application's to read.
    if (ipd.GetParameterType() == SQL_PARAM_INPUT) continue;
    const bool isNull = Exchange.Batch() ? param.GetItemNull(static_cast<int>(row)) : param.GetNull();
    SQLLEN* indicator = apd.GetIndicatorPtrForRow(row);
    if (isNull) {
      if (indicator != nullptr)
        StoreLength(indicator, SQL_NULL_DATA);
      else
        AddError(static_cast<std::int64_t>(row) + 1, k + 1, ss22002, "");
      continue;
    }
    if (apd.DataPtr == nullptr) continue;
    const SQLSMALLINT kind = ipd.GetParameterType();
    if (kind == SQL_PARAM_INPUT_OUTPUT_STREAM || kind == SQL_PARAM_OUTPUT_STREAM) {
      State = ssParamDataAvailable;
      continue;
    }
    bool noData = false;
    SQLLEN written = 0;
    ReadValue(k + 1, apd.GetConciseType(), apd.GetDataPtrForRow(row), apd.GetOctetLength(), &written, noData);
    if (indicator != nullptr) StoreLength(indicator, 0);
    if (SQLLEN* octets = apd.GetOctetLengthPtrForRow(row)) StoreLength(octets, written);
  }
  StoreParamRowStatus(row);
}

void TODBCStatement::ReadValue(int number, SQLSMALLINT /*targetType*/, SQLPOINTER data, SQLLEN bufferLength,
                               SQLLEN* lengthPtr, bool& noData) {
  noData = false;
  if (number > ImplicitIPD->GetCount()) return PostState(ss07009);
  TParamDesc& param = *GetCommand().GetParams().Items(number - 1);
  TAppDesc& apd = *CurrentAPD->GetRecordAs<TAppDesc>(number);
  TIPDesc& ipd = *ImplicitIPD->GetRecordAs<TIPDesc>(number);
  const std::int64_t rowNumber = static_cast<std::int64_t>(Exchange.ParamRow()) + 1;
  if (State == ssParamDataAvailable && Exchange.StreamDone()) {
    noData = true;
    return;
  }
  const int item = static_cast<int>(Exchange.ParamRow());
  const bool isNull = Exchange.Batch() ? param.GetItemNull(item) : param.GetNull();
  if (isNull) {
    if (lengthPtr == nullptr) return AddError(rowNumber, number, ss22002, "");
    *lengthPtr = SQL_NULL_DATA;
    if (State == ssParamDataAvailable) Exchange.SetStreamDone(true);
    return;
  }
  const Variant value = Exchange.Batch() ? param.GetItemValue(item) : param.GetValue();
  const TColumnConversion& conversion = Exchange.Conversion(static_cast<std::size_t>(number));
  TDataType paramType = ipd.GetDataType();
  TOnDemandConverter* converter = conversion.Converter;
  // An output the command read in its own type (one declared as text or
  // binary data) converts from that type, as a column of it does.
  const TDataType own = OwnKind(param.GetDataType());
  if (own != dtUnknown && !param.IsObjectDataType() && own != OwnKind(paramType)) {
    paramType = own;
    converter = GetConverterManager()->GetOnDemandConverter(ConverterSourceKind(own), apd.GetDataType());
    if (converter == nullptr) return AddError(rowNumber, number, ss07006, "");
  }
  // A blob output declared as text or binary data is read as the blob it
  // names: it converts from the blob's kind, as a column of that blob does.
  if (GrowsWithValue(paramType) && IsBlobKind(param.GetDataType())) {
    paramType = param.GetDataType();
    converter = GetConverterManager()->GetOnDemandConverter(paramType, apd.GetDataType());
    if (converter == nullptr) return AddError(rowNumber, number, ss07006, "");
  }
  // Text and bytes in the buffer's own kind go through their converter as
  // well: it cuts a value longer than the buffer by the ODBC rules (01004,
  // the whole length reported), where the plain copy below, made for values
  // of a fixed size, would write past the buffer.
  if (converter == nullptr && GrowsWithValue(paramType)) {
    TDataType source = paramType;
    if (source == dtVarBytes) source = dtBytes;
    if (source == dtExtVarBytes) source = dtExtBytes;
    converter = GetConverterManager()->GetOnDemandConverter(source, apd.GetDataType());
    if (converter == nullptr) return AddError(rowNumber, number, ss07006, "");
  }
  std::int64_t written = 0;
  TSQLState state = ssSuccess;
  if (converter != nullptr) {
    // Text and bytes go in whole: their length in the kind's units is the
    // room they take (other kinds have their own size).
    const std::size_t units = GrowsWithValue(paramType) && !param.IsObjectDataType() ? KindUnits(paramType, value) : 0;
    if (!param.IsObjectDataType()) {
      // At least the room of the largest fixed-size kind (a packed decimal
      // of 34 bytes): an output read in its own type may be of another
      // kind than the one the buffer was made for.
      const std::size_t needed = std::max<std::size_t>(std::max(ValueBytes(value), units) * 2 + 16, 64);
      if (ipd.GetValueBufferSize() < needed) ipd.AllocValueBuffer(needed);
    }
    if (param.IsObjectDataType() && PointBufferAtObject(param, ipd, Exchange.Batch() ? item : 0) == nullptr)
      return AddError(rowNumber, number, ssHY000, "");
    std::uint8_t* buffer = ipd.GetValueBuffer();
    std::uint16_t length = 0;
    if (!param.IsObjectDataType())
      MainRecordSet->PutDataAsVariant(buffer + 2, &length, paramType,
                                      static_cast<std::uint16_t>(std::min<std::size_t>(units, 65535)),
                                      static_cast<std::uint16_t>(ipd.GetScale()), false, value, false);
    void* internal = TJWRecordSet::ToInternalDateTime(buffer + 2, paramType, false, true);
    TConvertInfo info;
    info.StringHeap = MainRecordSet->StringHeap;
    info.Source = param.IsObjectDataType() ? static_cast<void*>(buffer) : internal;
    info.SourceOffset = static_cast<std::int32_t>(Exchange.StreamRead());
    info.SourceLen = length;
    info.Dest = data;
    info.DestLen = static_cast<std::int32_t>(State == ssParamDataAvailable ? bufferLength : apd.GetValueSize());
    info.DestScale = apd.GetScale();
    // A numeric structure of the precision a column read gives it.
    if (apd.GetConciseType() == SQL_C_NUMERIC && State != ssParamDataAvailable) info.DestLen = 38;
    // Times and time stamps in the server's fraction digits, as columns.
    if (paramType == dtDateTime || paramType == dtTime || paramType == dtSQLTimeStamp)
      info.SourceScale = ServerTimeFractionDigits;
    // An exact number in its places, as a column of its scale.
    if (paramType == dtFMTBCD || paramType == dtBCD) info.SourceScale = param.GetScale();
    info.IgnoreConvertErrors = true;
    info.FormatSettings = &GetODBCConnection()->Values().Format();
    info.Charset = param.GetTextCharset();
    info.OdbcRules = true;
    const TConvertStatus status = converter->GetDataConverter(info);
    if (internal != buffer + 2) std::free(internal);
    state = ODBC_Fetch::ConvertStatusState(status);
    // Text that holds no time or time stamp, read into a time or time-stamp
    // structure, is 22018, as for a column (into a date structure 22007).
    if (status == csInvalidDateTimeValue && IsTextKind(paramType) &&
        (apd.GetDataType() == dtPackedTime || apd.GetDataType() == dtSQLTimeStamp))
      state = ss22018;
    if (state != ssSuccess) AddError(rowNumber, number, state, "");
    if (state > ss02000) return;
    if (state == ss01004 && State == ssParamDataAvailable) Exchange.AddStreamRead(info.DestLen);
    // A value cut to its buffer reports its whole length (the converter's
    // source length, in the buffer's units); a piece of a stream what it
    // wrote.
    written = state == ss01004 && State != ssParamDataAvailable ? info.SourceLen : info.DestLen;
  } else {
    std::uint16_t length = 0;
    MainRecordSet->PutDataAsVariant(data, &length, paramType,
                                    static_cast<std::uint16_t>(std::clamp<SQLLEN>(bufferLength, 0, 65535)),
                                    static_cast<std::uint16_t>(ipd.GetScale()), false, value, false);
    written = length;
  }
  if (lengthPtr != nullptr)
    *lengthPtr = ODBC_Fetch::ReportedLength(apd.GetDataType(), written, apd.GetValueSize());
  if (State == ssParamDataAvailable && state != ss01004) Exchange.SetStreamDone(true);
}

// ---- Data at execution ----

bool TODBCStatement::ParamData(SQLPOINTER& token) {
  if (State == ssNeedParamData) {
    const std::uint64_t arraySize = std::max<std::uint64_t>(CurrentAPD->ArraySize, 1);
    // Only the statement's own parameters are asked for: records bound for
    // an earlier text beyond this one's markers stay bound but unused
    // (BindInputParams skips them alike).
    const int items = std::min({CurrentAPD->GetCount(), ImplicitIPD->GetCount(), GetCommand().GetParams().GetCount()});
    while (Exchange.ParamRow() < arraySize) {
      while (Exchange.Item() < items) {
        const int number = Exchange.NextItem();
        TAppDesc& apd = *CurrentAPD->GetRecordAs<TAppDesc>(number);
        SQLLEN* octets = apd.GetOctetLengthPtrForRow(Exchange.ParamRow());
        if (octets == nullptr || !IsDataAtExecLength(LoadLength(octets))) continue;
        Exchange.SetWritten(0);
        token = apd.GetDataPtrForRow(Exchange.ParamRow());
        // A text or binary value starts empty: pieces are appended to it.
        // Any other value (a number, a date, whatever the parameter's type)
        // has no empty form and starts null until its one piece arrives.
        Exchange.ClearPieces();
        const bool piecewise = GrowsInPieces(number) && PiecewiseKind(apd.GetDataType());
        WriteParamValue(number, nullptr, piecewise ? 0 : SQL_NULL_DATA);
        Exchange.SetWritten(0);
        return GetWorstState() <= ss02000;
      }
      if (!Exchange.Batch()) return false;
      Exchange.ResetItem();
      Exchange.NextParamRow();
    }
    State = ssBoundParams;
    return false;
  }
  if (State == ssParamDataAvailable) {
    const int items = std::min(CurrentAPD->GetCount(), ImplicitIPD->GetCount());
    while (Exchange.StreamItem() < items) {
      const int number = Exchange.NextStreamItem();
      TAppDesc& apd = *CurrentAPD->GetRecordAs<TAppDesc>(number);
      TIPDesc* ipd = ImplicitIPD->GetRecordAs<TIPDesc>(number);
      if (apd.OctetLengthPtr == nullptr || ipd == nullptr) continue;
      const SQLSMALLINT kind = ipd->GetParameterType();
      if (kind != SQL_PARAM_INPUT_OUTPUT_STREAM && kind != SQL_PARAM_OUTPUT_STREAM) continue;
      Exchange.StartStream();
      token = apd.GetDataPtrForRow(Exchange.ParamRow());
      return true;
    }
    return false;
  }
  if (State == ssNeedColumnData) {
    // The columns of SQLSetPos or SQLBulkOperations sent at execution.
    if (TODBCRowOperations(*this).NextColumnDataItem(token)) return GetWorstState() <= ss02000;
    State = ssBoundColumns;
    return false;
  }
  return false;
}

bool TODBCStatement::GrowsInPieces(int number) {
  const TDataType paramType = ImplicitIPD->GetRecordAs<TIPDesc>(number)->GetDataType();
  return IsTextKind(paramType) || paramType == dtBytes || paramType == dtVarBytes || paramType == dtExtBytes ||
         paramType == dtExtVarBytes || paramType == dtBlob ||
         GetCommand().GetParams().Items(number - 1)->IsObjectDataType();
}

void TODBCStatement::WriteItemValue(int number, const void* data, std::int64_t length) {
  if (State == ssNeedColumnData)
    TODBCRowOperations(*this).WriteColumn(number, data, length);
  else
    WriteParamValue(number, data, length);
}

void TODBCStatement::PutData(const void* data, std::int64_t length) {
  // A parameter's value or, for SQLSetPos and SQLBulkOperations, a
  // column's: the same pieces, converted the same way.
  const bool column = State == ssNeedColumnData;
  if (State != ssNeedParamData && !column) return PostState(ssHY010);
  const int number = Exchange.Item();
  if (number < 1) return PostState(ssHY010);
  TAppDesc& apd = *(column ? CurrentARD : CurrentAPD)->GetRecordAs<TAppDesc>(number);
  const std::int64_t rowNumber = static_cast<std::int64_t>(column ? RowsetState.CurrentRow() : Exchange.ParamRow()) + 1;
  if (length == SQL_NULL_DATA) {
    Exchange.ClearPieces();
    Exchange.SetItemInput(TParamExchangeState::TItemInput::Whole);
    return WriteItemValue(number, data, length);
  }
  const TDataType appType = apd.GetDataType();
  // A number or a date in its C structure comes whole in one piece.
  if (!PiecewiseKind(appType)) {
    Exchange.SetItemInput(TParamExchangeState::TItemInput::Whole);
    return WriteItemValue(number, data, length);
  }
  if (length < 0 && length != SQL_NTS) return AddError(rowNumber, number, ssHY090, "");
  if (data == nullptr && length != 0 && length != SQL_NTS) return AddError(rowNumber, number, ssHY009, "");
  if (IsWideTextKind(appType) && length > 0 && length % 2 != 0) return AddError(rowNumber, number, ssHY090, "");
  // Text and binary pieces are kept until the last one is in
  // (FinishPieces): the value is converted whole, so that no piece
  // boundary splits a character, whatever the parameter's type. An empty
  // piece counts: the value is then the empty text, never NULL.
  Exchange.SetItemInput(TParamExchangeState::TItemInput::Pieces);
  if (data == nullptr) return;
  const std::int64_t pieceLength = SourceLength(appType, data, length, apd.GetValueSize());
  if (pieceLength > 0)
    Exchange.AppendPiece(data, static_cast<std::size_t>(pieceLength * (IsWideTextKind(appType) ? 2 : 1)));
}

bool TODBCStatement::FinishPieces() {
  const TBytes& pieces = Exchange.Pieces();
  const int number = Exchange.Item();
  const bool column = State == ssNeedColumnData;
  TODBCDescriptors* application = column ? CurrentARD : CurrentAPD;
  if ((State != ssNeedParamData && !column) || number < 1 || number > application->GetCount()) return true;
  using TItemInput = TParamExchangeState::TItemInput;
  if (Exchange.ItemInput() == TItemInput::Whole) return true;
  if (Exchange.ItemInput() == TItemInput::None &&
      !PiecewiseKind(application->GetRecordAs<TAppDesc>(number)->GetDataType())) {
    // A number or a date structure has no empty form: its one piece is due.
    AddError(static_cast<std::int64_t>(column ? RowsetState.CurrentRow() : Exchange.ParamRow()) + 1, number, ssHY010, "");
    return false;
  }
  // Text or bytes, as its pieces came; with none (or only empty ones) the
  // empty value, which the parameter's type takes or refuses as it does a
  // bound empty value (22018 for a number, 22007 for a date).
  Exchange.SetWritten(0);
  if (pieces.empty())
    WriteItemValue(number, nullptr, 0);
  else
    WriteItemValue(number, pieces.data(), static_cast<std::int64_t>(pieces.size()));
  return GetWorstState() <= ss02000;
}

SQLRETURN TODBCStatement::SqlPutData(SQLPOINTER dataPtr, SQLLEN strLenOrInd) {
  if (State != ssNeedParamData && State != ssNeedColumnData) return PostState(ssHY010), SQL_ERROR;
  PutData(dataPtr, strLenOrInd);
  // A failed piece ends the execution (the driver manager takes the
  // statement back to its prepared state as well).
  if (GetWorstState() > ss02000 && State == ssNeedParamData) AbandonDataAtExec();
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::SqlParamData(SQLPOINTER* valuePtrPtr) {
  const SQLRETURN result = ParamDataStep(valuePtrPtr);
  // The warnings of an item a call finished while it asks for the next one
  // (SQL_NEED_DATA, after which no application reads diagnostics, nor does
  // the driver manager) are given with the call that ends the exchange.
  if (result == SQL_NEED_DATA) {
    for (TODBCError& record : GetRecords())
      if (record.State < ss02000) DataAtExecWarnings.push_back(std::move(record));
  } else {
    for (const TODBCError& record : DataAtExecWarnings)
      AddError(record.RowNumber, record.ColumnNumber, record.State, record.Message, record.NativeError);
    DataAtExecWarnings.clear();
  }
  return result;
}

SQLRETURN TODBCStatement::ParamDataStep(SQLPOINTER* valuePtrPtr) {
  if (State != ssNeedParamData && State != ssParamDataAvailable && State != ssNeedColumnData)
    return PostState(ssHY010), SQL_ERROR;
  SQLPOINTER token = nullptr;
  if (!FinishPieces()) {
    // A column's value that failed leaves the add or update waiting, as a
    // failed column does (SQLCancel abandons it).
    if (State == ssNeedParamData) AbandonDataAtExec();
    return SQL_ERROR;
  }
  Exchange.ClearPieces();
  if (ParamData(token)) {
    if (valuePtrPtr != nullptr) *valuePtrPtr = token;
    return State == ssParamDataAvailable ? SQL_PARAM_DATA_AVAILABLE : SQL_NEED_DATA;
  }
  if (GetWorstState() > ss02000) {
    if (State == ssNeedParamData) AbandonDataAtExec();
    return SQL_ERROR;
  }
  switch (State) {
    case ssBoundParams: return ExecuteStatement();
    case ssNeedParamData: {
      State = ssBoundParams;
      const SQLRETURN result = ExecuteStatement();
      if (result != SQL_NEED_DATA) return result;
      if (ParamData(token)) {
        if (valuePtrPtr != nullptr) *valuePtrPtr = token;
        return SQL_NEED_DATA;
      }
      if (GetWorstState() > ss02000 && State == ssNeedParamData) AbandonDataAtExec();
      return ODBC_Api::StateToReturnCode(GetWorstState());
    }
    case ssParamDataAvailable:
      State = ssExecuted;
      return SQL_NO_DATA;
    case ssBoundColumns: {
      TJWExecutionScope scope(GetODBCConnection()->GetInternalConnection());
      return TODBCRowOperations(*this).FinishPendingOperation();
    }
    default: return ODBC_Api::StateToReturnCode(GetWorstState());
  }
}
