// TGDSCommand's parameter values: the items of an execution (one per
// parameter, or per parameter and row of a batch block), the descriptor
// areas' variables set from them, each value written into the input
// message in the client's form by its data kind's writer
// (ZQNParamWriters), and the output parameters read back from the output
// message after an execution (each by its SQL type's reader,
// ZQNSQLTypes::SQLTypeEntry).
//
// Guarantees: an input item never indexes past its area; a value that
// cannot be converted raises before anything reaches the server; text
// sent as a blob is a text blob in its character set
// (ZQNSQLTypes::TextBlobCharset).
#include <algorithm>
#include <limits>

#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNParamWriters.h"
#include "firebird/ZQNSQLTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Variant.h"

namespace {

// Whether value is a text (narrow or wide) with no characters; read in
// place, without the copy AsString makes.
bool IsEmptyText(const Variant& value) {
  if (const std::string* text = value.StrRef()) return text->empty();
  if (const WideString* text = value.WideRef()) return text->empty();
  return false;
}

bool IsInputDirection(TParamDirection d) { return d == pdUnknown || d == pdInput || d == pdInputOutput; }

bool IsStringKind(TDataType t) {
  return t == dtString || t == dtWideString || t == dtFixedString || t == dtFixedWideString || t == dtBytes ||
         t == dtVarBytes;
}

// An output declared as text or binary data, or as a time stamp, takes the
// value in the type the server gives it (its own type, character set and length): the
// server's text of a time stamp, a float, OCTETS or a blob is not the one a
// column of that type reads as, and the output reads as that column would
// (a blob as the blob it names, not the server's text of it).
// Arrays and the types of Firebird 4 keep their declared type.
bool ReadsOwnType(const TZQNParamDesc& param) {
  const TParamDirection d = param.GetParamType();
  return (d == pdOutput || d == pdResult) && (IsStringKind(param.GetDataType()) || param.GetDataType() == dtSQLTimeStamp);
}
bool OwnTypeReadable(int sqlType) {
  switch (sqlType) {
    case ZQNSQLType::SQL_TEXT:
    case ZQNSQLType::SQL_VARYING:
    case ZQNSQLType::SQL_SHORT:
    case ZQNSQLType::SQL_LONG:
    case ZQNSQLType::SQL_INT64:
    case ZQNSQLType::SQL_FLOAT:
    case ZQNSQLType::SQL_DOUBLE:
    case ZQNSQLType::SQL_TIMESTAMP:
    case ZQNSQLType::SQL_TYPE_TIME:
    case ZQNSQLType::SQL_TYPE_DATE:
    case ZQNSQLType::SQL_BOOLEAN:
    case ZQNSQLType::SQL_BLOB: return true;
    default: return false;
  }
}
bool IsNumberKind(TDataType t) {
  return (t >= dtInt8 && t <= dtUInt64) || t == dtSingle || t == dtFloat || t == dtCurrency || t == dtBCD ||
         t == dtFMTBCD;
}

}  // namespace

// ---- Parameter values ----

void TGDSCommand::ParamItems(std::vector<TParamItem>& items) {
  items.clear();
  TGDSCommand* owner = BatchOwner;
  if (owner != nullptr && owner->GetBatchCommand() == this && owner->GetParamsInfo().Count() > 0) {
    TRNParamsInfo& positions = owner->GetParamsInfo();
    const int p = positions.Count();
    items.reserve(static_cast<std::size_t>(p) * static_cast<std::size_t>(std::max(BatchIters, 1)));
    // The positions' items of the first row, then the same for every
    // further row of the block.
    for (int i = 0; i < p && BatchIters > 0; ++i) {
      auto* param = static_cast<TZQNParamDesc*>(positions.GetItem(i)->ParamRef);
      if (param == nullptr) continue;
      items.push_back({param, IsInputDirection(param->GetParamType()), BatchOffset, 0});
    }
    const std::size_t perRow = items.size();
    for (int row = 1; row < BatchIters; ++row)
      for (std::size_t k = 0; k < perRow; ++k) {
        TParamItem item = items[k];
        item.ValueRow = row + BatchOffset;
        item.BufferRow = row;
        items.push_back(item);
      }
    return;
  }
  items.reserve(static_cast<std::size_t>(Params.Count()));
  for (int i = 0; i < Params.Count(); ++i) {
    TZQNParamDesc* param = ParamAt(i);
    items.push_back({param, IsInputDirection(param->GetParamType()), param->GetArraySize() > 1 ? BatchOffset : 0, 0});
  }
}

void TGDSCommand::DescribeParams() {
  // The places checked for this execution (the statement's caller checks
  // them before it writes the values) are not checked again.
  if (BatchOwner == nullptr && !PlacesChecked) DescribeParamPlaces(false);
  PlacesChecked = false;
  std::vector<TParamItem>& items = ExecItems;
  ParamItems(items);
  int inCount = 0;
  int unbound = 0;
  bool needDescribe = false;
  // Read from the connection for the first output item only: inputs never
  // need it.
  int maxString = -1;
  for (const TParamItem& item : items) {
    const TZQNParamDesc& param = *item.Param;
    if (item.Input) {
      ++inCount;
      if (!param.GetIsBound()) ++unbound;
      continue;
    }
    if (maxString < 0) maxString = TParamDesc::GetMaxStringSize(GDSConnection);
    const TDataType t = param.GetDataType();
    if (t == dtUnknown || (IsStringKind(t) && (param.GetSize() == 0 || param.GetSize() == maxString)) ||
        (t == dtFMTBCD && param.GetScale() == 0) || ReadsOwnType(param))
      needDescribe = true;
  }
  const int outCount = static_cast<int>(items.size()) - inCount;
  // Output parameters that need not match the statement's outputs take
  // their area from its description (UpdateParamDescs adds a parameter for
  // each output they leave over).
  if (FitOutputArea && outCount > 0 && StatementType == ZQNStmtType::ExecProcedure) needDescribe = true;
  AllocSQLDAs(inCount - unbound, outCount);
  if (needDescribe) UpdateParamDescs(false, inCount);

  // Bound input items take the input variables in order and output items
  // the output variables: no item ever indexes past its area.
  int inVar = 0;
  int outVar = 0;
  // The description may have added output parameters to the list.
  if (needDescribe) ParamItems(items);
  static const Variant nullValue = Variant::Null();
  for (const TParamItem& item : items) {
    TZQNParamDesc& param = *item.Param;
    if (!param.GetIsBound()) continue;
    TSQLDA& area = item.Input ? *InSQLDA : *OutSQLDA;
    const int index = item.Input ? inVar++ : outVar++;
    if (index >= area.VarCount())
      RaiseError(FormatStr("The statement has no place for parameter %s", param.GetName().c_str()));
    TSQLVARAccessor& var = area.Vars(index);
    // An output of its own type (described above) keeps the variable the
    // server described: its text or bytes at the length the server sends,
    // any other type in the form its kind's reader reads.
    const bool ownType = !item.Input && ReadsOwnType(param) && index < area.GetSQLD() &&
                         OwnTypeReadable(var.GetSQLType());
    if (ownType) {
      DescribeParam(param.GetName(), param, var);
      // A FLOAT is read as the single it is, an exact number of a scale
      // as its decimal.
      if (param.GetDataType() == dtFloat && param.GetSubDataType() == dtSingle) param.SetDataType(dtSingle);
      if (var.GetSQLScale() < 0 && (var.GetSQLType() == ZQNSQLType::SQL_SHORT ||
                                    var.GetSQLType() == ZQNSQLType::SQL_LONG || var.GetSQLType() == ZQNSQLType::SQL_INT64)) {
        param.SetDataType(dtFMTBCD);
        param.SetScale(-var.GetSQLScale());
        param.SetPrecision(18);
      }
    }
    // An input's buffer holds every row of the block: its first row's item
    // sizes it (a later row's call would find it fitting).
    if (!item.Input || item.BufferRow == 0) param.AllocParamBuffer(BatchIters, var);
    bool isNull = param.GetItemNull(item.ValueRow);
    const Variant& value = param.GetArraySize() > 1 || param.GetDataType() != dtUnknown || !isNull
                               ? *param.GetItemPtr(item.ValueRow)
                               : nullValue;
    if (!isNull && IsEmptyText(value) &&
        ((param.DBType >= zqnBoolean && param.DBType <= zqnTimeStamp) ||
         (param.DBType >= zqnInt128 && param.DBType <= zqnDecFloat34)))
      isNull = true;
    param.SetItemIndicator(item.BufferRow, isNull);
    void* data = param.GetItemDataPtr(item.BufferRow);
    void* address = data;
    if (item.Input && isNull) {
      if (IsStringKind(param.GetDataType()) || param.GetDataType() == dtGuid) var.SetSQLLen(0);
    } else if (!(ownType && IsStringKind(param.GetDataType()))) {
      address = WriteParamValue(param, value, data, var);
    }
    var.SetSQLInd(param.GetItemIndicatorPtr(item.BufferRow));
    var.SetSQLPrecision(0);
    if (!(ownType && IsStringKind(param.GetDataType())))
      SetVarType(param, var, item.Input, isNull);
    else
      var.SetSQLType(var.GetSQLType() | 1);  // with its indicator
    var.SetSQLData(address);
  }
}

void TGDSCommand::SetVarType(TZQNParamDesc& param, TSQLVARAccessor& var, bool input, bool isNull) {
  auto set = [&](int type, int len = -1, int scale = std::numeric_limits<int>::min()) {
    var.SetSQLType(type);
    if (len >= 0) var.SetSQLLen(len);
    if (scale != std::numeric_limits<int>::min()) var.SetSQLScale(scale);
  };
  switch (param.GetTimeZoneKind()) {
    case dtTimeTZ: set(32757, 8); return;
    case dtTimeStampTZ: set(32755, 12); return;
    case dtTimeTZEx: set(32751, 8); return;
    case dtTimeStampTZEx: set(32749, 12); return;
    default: break;
  }
  // A number for a place the server describes as BOOLEAN goes as a
  // Boolean (ZQNParamWriters::WriteBooleanOfNumber).
  if (input && !isNull && param.GetBooleanPlace() && IsNumberKind(param.GetDataType()))
    return SetBooleanVarType(var, true);
  if (param.DBType == zqnInt128) return set(32753, 16);
  if (param.DBType == zqnDecFloat16) return set(32761, 8);
  if (param.DBType == zqnDecFloat34) return set(32763, 16);
  switch (param.GetDataType()) {
    case dtUnknown:
      if (input && isNull) return set(453);
      throw Exception(FormatStr("Unknown data type of parameter %s", param.GetName().c_str()));
    case dtString: return set(input ? 453 : 449);
    case dtFixedString:
    case dtBytes:
    case dtFixedWideString:
    case dtGuid: return set(453);
    case dtWideString: return set(param.GetParamType() == pdOutput ? 449 : 453);
    case dtVarBytes: return set(449);
    case dtInt8:
    case dtInt16:
    case dtUInt8: return set(501, 2, 0);
    case dtInt32:
    case dtUInt16: return set(497, 4, 0);
    case dtInt64:
    case dtUInt32:
    case dtUInt64: return set(581, 8, 0);
    case dtSingle: return set(483, 4, 0);
    case dtFloat: return input && param.SinglePlace ? set(483, 4, 0) : set(481, 8, 0);
    case dtCurrency:
    case dtBCD: return set(581, 8, -4);
    case dtFMTBCD:
      if (var.GetSQLType() == ZQNSQLType::SQL_VARYING || var.GetSQLType() == ZQNSQLType::SQL_TEXT)
        return set(input ? 453 : 449);  // WriteParamValue chose text
      return set(581, 8);
    case dtDate: return set(GDSConnection->GetSQLDialect() < 3 ? 511 : 571, GDSConnection->GetSQLDialect() < 3 ? 8 : 4);
    case dtTime: return set(GDSConnection->GetSQLDialect() < 3 ? 511 : 561, GDSConnection->GetSQLDialect() < 3 ? 8 : 4);
    case dtDateTime:
    case dtSQLTimeStamp: return set(511, 8);
    case dtBool: return SetBooleanVarType(var, param.GetSubDataType() == dtBool || param.GetSubDataType() == 0);
    case dtBlob: return set(521, 8, 0);
    // An input text blob names its content's character set (in the
    // scale): the one the server takes the parameter's text in.
    case dtMemo:
    case dtWideMemo:
      return set(521, 8, input ? ZQNSQLTypes::TextBlobCharset(*GDSConnection, param, param.GetDataType()) : 0);
    case dtArray: return set(541, 8);
    default: return;
  }
}

void TGDSCommand::SetBooleanVarType(TSQLVARAccessor& var, bool boolean) {
  const std::int64_t client = GDSConnection->GetGDS()->GetClientVersion().Version;
  auto set = [&var](int type, int len) {
    var.SetSQLType(type);
    var.SetSQLLen(len);
    var.SetSQLScale(0);
  };
  if (client >= 70000) return set(591, 2);
  if (GDSConnection->IsFirebirdServer() && client >= 30000 && boolean) return set(32765, 1);
  set(501, 2);
}

void* TGDSCommand::WriteParamValue(TZQNParamDesc& param, const Variant& value, void* data, TSQLVARAccessor& var) {
  const bool input = IsInputDirection(param.GetParamType());
  void* address = nullptr;
  if (param.GetTimeZoneKind() != 0 && ZQNParamWriters::TimeZoneObjectData(value, input, data, address)) return address;
  const ZQNParamWriters::TParamWrite w{param, value, data, var, *GDSConnection, GDSTransaction, BlobStreaming, Params};
  const TDataType type = param.GetDataType();
  if (input && (type == dtGuid || param.GetSubDataType() == dtGuid)) return ZQNParamWriters::WriteGuid(w);
  if (input && param.GetBooleanPlace() && IsNumberKind(type)) return ZQNParamWriters::WriteBooleanOfNumber(w);
  const ZQNParamWriters::TParamKindWriters& writers = ZQNParamWriters::ParamWriters(type);
  return input ? writers.Input(w) : writers.Output(w);
}

void TGDSCommand::ReadOutParams() {
  // No output variable: no item has anything to read.
  if (!OutSQLDA || OutSQLDA->GetXSQLDA() == nullptr || OutSQLDA->VarCount() == 0) return;
  int outVar = 0;
  ParamItems(ExecItems);
  for (const TParamItem& item : ExecItems) {
    if (item.Input || !item.Param->GetIsBound()) continue;
    if (outVar >= OutSQLDA->VarCount()) break;
    // A parameter after the statement's last output (prFitOutputArea)
    // got no value: it reads NULL.
    const bool returned = outVar < OutSQLDA->GetSQLD();
    TSQLVARAccessor& var = OutSQLDA->Vars(outVar++);
    TZQNParamDesc& param = *item.Param;
    const bool isNull = !returned || *param.GetItemIndicatorPtr(item.BufferRow) == -1;
    if (param.GetArraySize() > 1) {
      if (isNull) param.SetItemNull(item.ValueRow, true);
    } else {
      param.SetNullFlag(isNull);
    }
    if (isNull) continue;
    ReadOutValue(param, item.ValueRow, var, static_cast<const Byte*>(var.GetSQLData()));
  }
}

void TGDSCommand::ReadOutValue(TZQNParamDesc& param, int row, TSQLVARAccessor& var, const Byte* data) {
  Variant* target = param.GetItemPtr(row);
  Variant value = *target;
  const ZQNSQLTypes::TOutValue out{
      param, row, var, data, *GDSConnection, GDSTransaction, TrimFixedChar, BlobCache, BlobStreaming, ArrayCache};
  if (ZQNSQLTypes::SQLTypeEntry(var.GetSQLType()).ReadOut(out, value) == ZQNSQLTypes::TOutRead::Value) *target = value;
}
