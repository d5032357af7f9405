// ODBC_SetPos: positioned operation bodies of TODBCStatement and the row
// operations behind them.
#include "driver/ODBC_SetPos.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "access/JWCommand.h"
#include "access/JWConnection.h"
#include "access/JWRecordSet.h"
#include "access/JWTablesInfo.h"
#include "driver/ODBC_Connection.h"
#include "driver/ODBC_Fetch.h"
#include "driver/ODBC_Parameters.h"
#include "driver/ODBC_Statement.h"
#include "memdata/StringHeap.h"
#include "rtl/Exceptions.h"
#include "typemap/ConverterManager.h"

namespace {

// The value of field in the record at buffer, whole: a time stamp with
// its tenths of a millisecond (the record's Variant reading keeps whole
// milliseconds), so that a row is found by the value it holds.
Variant StoredValue(TJWRecordSet& recordSet, TFieldDesc& field, void* buffer) {
  if (field.DataType() == dtDateTime && !field.HasParent()) {
    double stamp = 0;
    std::memcpy(&stamp, static_cast<const std::uint8_t*>(buffer) + field.DataOffset, sizeof stamp);
    return Variant::FromDate(stamp);
  }
  Variant value;
  recordSet.GetFieldAsVariant(&field, buffer, value);
  return value;
}

// target takes source's bytes, in their own width (8-bit or UTF-16).
void CopyBlob(TBlob& source, TBlob& target) {
  const TBytes bytes = source.GetAsBytes();
  target.Clear();
  target.SetIsUnicode(source.IsUnicode());
  target.SetAsBytes(bytes);
}

}  // namespace

// ---- TODBCSQLGeneratorService ----

void* TODBCSQLGeneratorService::GetOldRecBuf() {
  return Statement != nullptr ? Statement->GetPositioned().OldRow() : nullptr;
}

void* TODBCSQLGeneratorService::GetNewRecBuf() {
  if (Statement == nullptr) return nullptr;
  return Statement->GetPositioned().NewRow(Statement->GetRowset().CurrentRow());
}

std::string TODBCSQLGeneratorService::GetFinalSQL() {
  return Statement != nullptr ? Statement->GetCommand().GetSQL() : std::string();
}

std::string TODBCSQLGeneratorService::GetSQL() {
  return Statement != nullptr ? Statement->GetCommand().GetSQL() : std::string();
}

const TSQLGeneratorServiceClass& TODBCSQLGeneratorService::Class() {
  return TJWClassImpl<TSQLGeneratorService, TODBCSQLGeneratorService>::Instance();
}

// ---- TODBCRowOperations ----

TODBCRowOperations::TODBCRowOperations(TODBCStatement& statement) : Statement(statement) {}

TODBCRowOperations::~TODBCRowOperations() = default;

TRNSQLGenerator& TODBCRowOperations::Generator() {
  if (!SQLGenerator) {
    const TSQLGeneratorServiceClass& serviceClass = TODBCSQLGeneratorService::Class();
    if (auto* factory = dynamic_cast<IODBCSQLGeneratorFactory*>(&Statement))
      SQLGenerator = factory->CreateSQLGenerator(serviceClass);
    if (!SQLGenerator) SQLGenerator = std::make_unique<TRNSQLGenerator>(serviceClass);
    if (auto* service = dynamic_cast<TODBCSQLGeneratorService*>(&SQLGenerator->GetService()))
      service->SetStatement(&Statement);
    SQLGenerator->SetRecordSet(&Statement.GetRecordSet());
    // Values concurrency: a row changed since the fetch matches nothing.
    SQLGenerator->SetCompareOldValues(Statement.GetConcurrency() == SQL_CONCUR_VALUES);
  }
  return *SQLGenerator;
}

bool TODBCRowOperations::IsScrollable() const { return Statement.GetCursorType() != ctForwardOnly; }

void TODBCRowOperations::ClearExchangeState() { Statement.GetExchange().ClearProgress(); }

void TODBCRowOperations::ClearPieceState() {
  Statement.GetColumnReads().ResetPiece();
  ClearExchangeState();
}

// ---- Positioning ----

bool TODBCRowOperations::PositionRow(std::uint64_t index, std::uint16_t operation) {
  TODBCStatement& S = Statement;
  TRowsetState& rowset = S.GetRowset();
  if (index >= rowset.Size()) {
    S.AddError(static_cast<std::int64_t>(index) + 1, -1, ssHY109, std::string());
    return false;
  }
  const TRowsetEntry& entry = rowset.Entry(index);
  rowset.MoveTo(index, entry.Item);
  if (operation == SQL_ADD) return true;
  if (rowset.CurrentItem() == nullptr) {
    S.AddError(static_cast<std::int64_t>(index) + 1, -1, ss24000, std::string());
    return false;
  }
  if (entry.Status == SQL_ROW_DELETED || entry.Status == SQL_ROW_NOROW) {
    S.AddError(static_cast<std::int64_t>(index) + 1, -1, ssHY109, std::string());
    return false;
  }
  return true;
}

bool TODBCRowOperations::PositionRowForSetPos(std::uint64_t index, std::uint16_t operation) {
  if (Statement.GetState() == ssNeedColumnData) {
    Statement.PostState(ssHY109);
    return false;
  }
  if (!PositionRow(index, operation)) return false;
  ClearPieceState();
  return true;
}

bool TODBCRowOperations::PositionRowByBookmark(std::uint64_t index, TAppDesc& bookmark) {
  TODBCStatement& S = Statement;
  TRowsetState& rowset = S.GetRowset();
  const std::int64_t rowNumber = static_cast<std::int64_t>(index) + 1;
  if (index >= rowset.Size()) {
    S.AddError(rowNumber, -1, ssHY109, std::string());
    return false;
  }
  std::uint64_t value = 0;
  const SQLLEN* indicator = bookmark.GetIndicatorPtrForRow(index);
  if (indicator == nullptr || *indicator != SQL_NULL_DATA) {
    const SQLLEN* lengthPtr = bookmark.GetOctetLengthPtrForRow(index);
    const std::int64_t length = lengthPtr != nullptr ? *lengthPtr : 8;
    const SQLSMALLINT type = bookmark.GetConciseType();
    const bool fits = type == SQL_C_UBIGINT || ((type == SQL_C_BINARY || type == SQL_C_DEFAULT) && length >= 8);
    if (!fits) {
      S.AddError(rowNumber, 0, ssHY003, std::string());
    } else if (const void* data = bookmark.GetDataPtrForRow(index)) {
      std::memcpy(&value, data, sizeof value);
    }
  }
  PItemHeader item = nullptr;
  if (value == 0) {
    rowset.SetStatus(index, SQL_ROW_NOROW);
    S.AddError(rowNumber, -1, ss01S01, std::string());
  } else {
    item = S.GetBookmarks() != nullptr ? S.GetBookmarks()->GetItem(value) : nullptr;
    if (item == nullptr) {
      rowset.SetStatus(index, SQL_ROW_ERROR);
      S.AddError(rowNumber, -1, ss01S01, std::string());
    }
  }
  rowset.SetItem(index, item);
  if (index != rowset.CurrentRow() || item != rowset.CurrentItem()) {
    rowset.MoveTo(index, item);
    ClearPieceState();
  }
  return item != nullptr;
}

bool TODBCRowOperations::IsRowIgnored() const {
  const TODBCDescriptors* ard = Statement.GetARD();
  return Statement.GetPositioned().Operation().AllRows && ard->ArrayStatusPtr != nullptr &&
         ard->ArrayStatusPtr[Statement.GetRowset().CurrentRow()] == SQL_ROW_IGNORE;
}

void TODBCRowOperations::SaveRowPosition() {
  SavedRow = Statement.GetRowset().CurrentRow();
  SavedItem = Statement.GetRowset().CurrentItem();
}

void TODBCRowOperations::RestoreRowPosition() {
  if (SavedItem != nullptr)
    PositionRow(SavedRow, SQL_ADD);
  else
    ClearRowPosition();
  ClearExchangeState();
}

void TODBCRowOperations::ClearRowPosition() { Statement.GetRowset().ClearPosition(); }

void TODBCRowOperations::InitRowStatus(std::uint64_t rows) { Statement.GetRowset().Resize(std::max<std::uint64_t>(rows, 1)); }

void TODBCRowOperations::SetRowStatus(std::uint64_t index) {
  SQLUSMALLINT* statuses = Statement.GetIRD()->ArrayStatusPtr;
  const TRowsetState& rowset = Statement.GetRowset();
  if (statuses == nullptr || index >= rowset.Size()) return;
  if (statuses[index] != SQL_ROW_DELETED) statuses[index] = rowset.Entry(index).Status;
}

bool TODBCRowOperations::PlaceOnCurrentItem() {
  const TRowsetState& rowset = Statement.GetRowset();
  PItemHeader item = rowset.CurrentItem();
  TJWRecordSet& R = Statement.GetRecordSet();
  // A scrollable cursor's record set moves to the row. A forward-only one
  // stays where its fetches left it and keeps only the rows it stands on,
  // so the row of an earlier bookmark is only checked to be still there.
  if (item != nullptr && (IsScrollable() ? R.GotoItem(item) : R.IsItemValid(item))) return true;
  Statement.AddError(static_cast<std::int64_t>(rowset.CurrentRow()) + 1, -1, ss24000, std::string());
  return false;
}

// ---- The row loop ----

template <class Work>
void TODBCRowOperations::ForEachRow(TAppDesc* bookmark, SQLUSMALLINT successStatus, Work&& work) {
  TODBCStatement& S = Statement;
  TRowsetState& rowset = S.GetRowset();
  const TRowOperation operation = S.GetPositioned().Operation();
  for (std::uint64_t index = operation.FirstRow; index <= operation.LastRow; ++index) {
    const bool positioned =
        bookmark != nullptr ? PositionRowByBookmark(index, *bookmark) : PositionRow(index, operation.Operation);
    if (positioned && !IsRowIgnored()) {
      const std::int64_t rowNumber = static_cast<std::int64_t>(rowset.CurrentRow()) + 1;
      rowset.SetStatus(rowset.CurrentRow(), SQL_ROW_ERROR);
      try {
        if (work()) rowset.SetStatus(rowset.CurrentRow(), successStatus);
      } catch (const std::exception& error) {
        std::int32_t nativeError = 0;
        const TSQLState state = ODBC_Errors::ExceptionState(error, ssHY000, nativeError);
        S.AddError(rowNumber, -1, state, error.what(), nativeError);
      } catch (...) {
        S.AddError(rowNumber, -1, ssHY000, std::string());
      }
    }
    SetRowStatus(index);
    if (index == std::numeric_limits<std::uint64_t>::max()) break;
  }
}

bool TODBCRowOperations::ConvertCurrentRow() {
  if ((IsScrollable() || Statement.GetRetrieveData()) && !PlaceOnCurrentItem()) return false;
  const TRowsetState& rowset = Statement.GetRowset();
  if (Statement.GetRetrieveData()) Statement.ConvertRow(rowset.CurrentItem(), rowset.CurrentRow());
  return true;
}

void TODBCRowOperations::RefreshRow() {
  TODBCStatement& S = Statement;
  S.SetRowCount(0);
  ForEachRow(nullptr, SQL_ROW_SUCCESS, [&] {
    if (!ConvertCurrentRow()) return false;
    S.AddRowCount(1);
    return true;
  });
  StoreRowsProcessed(S.GetRowCount());
}

void TODBCRowOperations::FetchByBookmark(TAppDesc& bookmark) {
  TRowsetState& rowset = Statement.GetRowset();
  rowset.ResetRowsFetched();
  ForEachRow(&bookmark, SQL_ROW_SUCCESS, [&] {
    if (!ConvertCurrentRow()) return false;
    rowset.CountRow(false);
    return true;
  });
  StoreRowsProcessed(rowset.RowsFetched());
}

std::uint64_t TODBCRowOperations::PrepareAddRows() { return PrepareUpdateRows(nullptr); }

std::uint64_t TODBCRowOperations::PrepareUpdateRows(TAppDesc* bookmark) {
  std::uint64_t ready = 0;
  ForEachRow(bookmark, SQL_ROW_SUCCESS, [&] {
    const std::uint64_t row = Statement.GetRowset().CurrentRow();
    EnsureNewRowBuffer(row);
    BindColumnsForUpdate();
    if (Statement.GetMaxStateForRow(static_cast<std::int64_t>(row) + 1) > ss02000) {
      FreeNewRowBuffer(row);
      return false;
    }
    ++ready;
    return true;
  });
  return ready;
}

// ---- Bound values into the new-row buffer ----

namespace {

// The length the application gave for a row of a bound column, and whether
// the column takes part (false: unbound or SQL_COLUMN_IGNORE).
bool ColumnTakesPart(const TAppDesc* record, std::uint64_t row) {
  if (record == nullptr) return false;
  if (record->DataPtr == nullptr && record->IndicatorPtr == nullptr && record->OctetLengthPtr == nullptr)
    return false;
  const SQLLEN* length = record->GetOctetLengthPtrForRow(row);
  if (length == nullptr) length = record->GetIndicatorPtrForRow(row);
  return length == nullptr || *length != SQL_COLUMN_IGNORE;
}

// Whether the bound column takes part in the row's add or update with a
// value the application sends at execution (not NULL, length
// SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(n)).
bool ColumnWaitsForData(const TAppDesc* record, std::uint64_t row) {
  if (!ColumnTakesPart(record, row)) return false;
  const SQLLEN* indicator = record->GetIndicatorPtrForRow(row);
  if (indicator != nullptr && *indicator == SQL_NULL_DATA) return false;
  const SQLLEN* length = record->GetOctetLengthPtrForRow(row);
  return length != nullptr && ODBC_Parameters::IsDataAtExecLength(*length);
}

}  // namespace

void TODBCRowOperations::BindColumnsForUpdate() {
  TODBCStatement& S = Statement;
  TODBCDescriptors* ard = S.GetARD();
  TODBCDescriptors* ird = S.GetIRD();
  const std::uint64_t row = S.GetRowset().CurrentRow();
  for (int column = 1; column <= ird->GetCount(); ++column) {
    auto* field = dynamic_cast<TJWFieldDesc*>(ird->GetRecordAs<TIRDesc>(column)->GetField());
    if (field == nullptr) continue;
    TAppDesc* record = column <= ard->GetCount() ? ard->GetRecordAs<TAppDesc>(column) : nullptr;
    // A column the application has not bound keeps its value: it is left
    // out of the statements like an ignored one.
    field->IgnoreForUpdate = !ColumnTakesPart(record, row);
    if (field->IgnoreForUpdate) continue;
    std::int64_t length = 0;
    const SQLLEN* indicator = record->GetIndicatorPtrForRow(row);
    const SQLLEN* lengthPtr = record->GetOctetLengthPtrForRow(row);
    if (indicator != nullptr && *indicator == SQL_NULL_DATA) {
      length = SQL_NULL_DATA;
    } else if (lengthPtr != nullptr) {
      length = *lengthPtr;
      if (ODBC_Parameters::IsDataAtExecLength(length)) {
        // The value comes with SQLParamData and SQLPutData.
        S.SetState(ssNeedColumnData);
        continue;
      }
    } else {
      length = ODBC_Parameters::IsTextKind(record->GetDataType()) ? SQL_NTS : record->GetValueSize();
    }
    S.GetExchange().SetWritten(0);
    WriteColumn(column, record->GetDataPtrForRow(row), length);
  }
}

TCursorColumnPlace* TODBCRowOperations::ColumnPlace(int column) {
  TODBCStatement& S = Statement;
  TPositionedState& positioned = S.GetPositioned();
  if (TCursorColumnPlace* place = positioned.ColumnPlace(column)) return place;
  TIRDesc& ird = *S.GetIRD()->GetRecordAs<TIRDesc>(column);
  TAppDesc& ard = *S.GetARD()->GetRecordAs<TAppDesc>(column);
  const std::int64_t rowNumber = static_cast<std::int64_t>(S.GetRowset().CurrentRow()) + 1;
  // The column as a parameter of its own SQL type, size and digits, which
  // its values are converted for as a statement's parameters are.
  auto made = std::make_unique<TCursorColumnPlace>();
  made->Ipd = std::make_unique<TIPDesc>(S.GetIPD());
  TIPDesc& ipd = *made->Ipd;
  ipd.SetParameterType(SQL_PARAM_INPUT);
  if (!ipd.CopyFrom(&ird)) {
    S.AddError(rowNumber, column, ss07006, std::string());
    return nullptr;
  }
  const TSQLState refused = S.ChooseParamConversion(ard, ipd, false, made->Conversion);
  if (refused != ssSuccess) {
    S.AddError(rowNumber, column, refused, std::string());
    return nullptr;
  }
  // The value buffer the converters write into, sized as a parameter's.
  std::int64_t declared = std::min<std::int64_t>(ipd.GetValueSize(), 1 << 30);
  if (ODBC_Parameters::GrowsWithValue(ipd.GetDataType()))
    declared = std::min<std::int64_t>(declared, ODBC_Parameters::InitialTextBufferSize);
  const int size = S.GetRecordSet().GetBufferSize(ipd.GetDataType(), static_cast<int>(std::max<std::int64_t>(declared, 0)));
  ipd.AllocValueBuffer(static_cast<std::size_t>(std::max(size, 16)) + 4);
  return &positioned.SetColumnPlace(column, std::move(made));
}

void TODBCRowOperations::WriteColumn(int column, const void* data, std::int64_t length) {
  TODBCStatement& S = Statement;
  TJWRecordSet& R = S.GetRecordSet();
  TFieldDesc& field = *S.GetIRD()->GetRecordAs<TIRDesc>(column)->GetField();
  const std::uint64_t row = S.GetRowset().CurrentRow();
  void* buffer = GetNewRowBuffer(row);
  if (buffer == nullptr) throw Exception("No row buffer for the row operation");
  R.SetNull(&field, buffer, true);
  TCursorColumnPlace* place = ColumnPlace(column);
  if (place == nullptr) return;
  // The value the row's statement takes: the application's value converted
  // as a parameter of the column's type (the same road as a statement's
  // parameters), into a parameter of the row's own.
  TParamDesc& value = S.GetPositioned().NewValue(row, column);
  S.CheckParamRecord(value, *place->Ipd, 1);
  value.SetTextCharset(field.TextCharset);
  const TODBCStatement::TParamValueTarget target{value,
                                                 *S.GetARD()->GetRecordAs<TAppDesc>(column),
                                                 *place->Ipd,
                                                 place->Conversion,
                                                 column,
                                                 static_cast<std::int64_t>(row) + 1,
                                                 -1,
                                                 true};
  S.ConvertParamValue(target, data, length);
  // The record keeps the null mark now (the statement's generator reads
  // it) and the value once the row's statement has stored it
  // (StoreNewValues). A value that failed is no value.
  R.SetNull(&field, buffer, value.GetNull());
}

void TODBCRowOperations::StoreNewValues(void* buffer) {
  TODBCStatement& S = Statement;
  TJWRecordSet& R = S.GetRecordSet();
  TODBCDescriptors* ird = S.GetIRD();
  const std::uint64_t row = S.GetRowset().CurrentRow();
  for (int column = 1; column <= ird->GetCount(); ++column) {
    TParamDesc* value = S.GetPositioned().FindNewValue(row, column);
    TFieldDesc* field = ird->GetRecordAs<TIRDesc>(column)->GetField();
    if (value == nullptr || field == nullptr) continue;
    if (value->GetNull()) {
      R.SetNull(field, buffer, true);
      continue;
    }
    if (!value->IsObjectDataType()) {
      R.PutFieldAsVariant(field, buffer, value->GetValue());
      continue;
    }
    auto* source = dynamic_cast<TBlob*>(value->GetObject());
    auto* target = dynamic_cast<TBlob*>(R.GetFieldObject(field, buffer));
    if (source == nullptr || target == nullptr) continue;
    CopyBlob(*source, *target);
    R.SetNull(field, buffer, false);
  }
}

// ---- Buffers ----

void* TODBCRowOperations::LoadOldRow() {
  return Statement.GetPositioned().LoadOldRow(Statement.GetRecordSet(), Statement.GetRowset().CurrentItem());
}

void* TODBCRowOperations::EnsureNewRowBuffer(std::uint64_t index) {
  return Statement.GetPositioned().EnsureNewRow(Statement.GetRecordSet(), index);
}

void* TODBCRowOperations::GetNewRowBuffer(std::uint64_t index) const {
  return Statement.GetPositioned().NewRow(index);
}

void TODBCRowOperations::FreeNewRowBuffer(std::uint64_t index) { Statement.GetPositioned().FreeNewRow(index); }

void TODBCRowOperations::FreeSavedRows() { Statement.GetPositioned().FreeRows(Statement.GetRecordSet()); }

void TODBCRowOperations::CommitRowOperations() { Statement.GetODBCConnection()->CommitStatement(); }

// ---- Row statements ----

void TODBCRowOperations::GenerateRowSQL(std::string& sql, _TStatementType kind) {
  TODBCStatement& S = Statement;
  TJWRecordSet& R = S.GetRecordSet();
  // The columns of this row that take part (a previous row may have
  // ignored others).
  TODBCDescriptors* ard = S.GetARD();
  TODBCDescriptors* ird = S.GetIRD();
  for (int column = 1; column <= ird->GetCount(); ++column) {
    auto* field = dynamic_cast<TJWFieldDesc*>(ird->GetRecordAs<TIRDesc>(column)->GetField());
    if (field == nullptr) continue;
    TAppDesc* record = column <= ard->GetCount() ? ard->GetRecordAs<TAppDesc>(column) : nullptr;
    field->IgnoreForUpdate = !ColumnTakesPart(record, S.GetRowset().CurrentRow());
  }
  // The updating table and the fields' tables come from the query text.
  R.EnsureFieldsInfo();
  TRNParamsInfo params;
  // Every bound column is written, changed or not: its value is the one
  // the application bound, whatever the row held.
  Generator().GenerateSQL(sql, params, kind, false);
  if (sql.empty()) return;
  TJWRecordSet& target = S.GetUpdateRecordSet();
  if (target.Active) target.Close();
  target.SetSQL(sql);
  TJWCommand& command = *target.GetCommand();
  TParamDescs& list = command.GetParams();
  if (list.GetCount() != params.Count()) {
    command.ClearParams();
    for (int k = 0; k < params.Count(); ++k) command.AddParam();
  }
  const std::uint64_t row = S.GetRowset().CurrentRow();
  void* newBuffer = GetNewRowBuffer(row);
  for (int k = 0; k < params.Count(); ++k) {
    const TRNParamInfo& info = *params.GetItem(k);
    TParamDesc& param = *list.Items(k);
    TFieldDesc* field = info.Field;
    param.SetName(field->Name);
    // A new value is the bound value as it was converted (WriteColumn).
    const int column = info.Old ? 0 : ColumnOfField(field);
    if (TParamDesc* value = column > 0 ? S.GetPositioned().FindNewValue(row, column) : nullptr) {
      TakeNewValue(param, *value);
      continue;
    }
    S.MapParamType(param, field->DataType(), field->SubDataType());
    param.SetParamType(info.ParamType == pdUnknown ? pdInput : info.ParamType);
    param.SetSize(field->Length);
    param.SetScale(field->Scale);
    if (param.GetParamType() != pdInput && param.GetParamType() != pdInputOutput) continue;
    void* source = info.Old ? S.GetPositioned().OldRow() : newBuffer;
    if (source == nullptr || R.GetNull(field, source)) {
      param.SetNull(true);
      continue;
    }
    param.SetValue(StoredValue(R, *field, source));
  }
}

int TODBCRowOperations::ColumnOfField(const TFieldDesc* field) const {
  TODBCDescriptors* ird = Statement.GetIRD();
  for (int column = 1; column <= ird->GetCount(); ++column)
    if (ird->GetRecordAs<TIRDesc>(column)->GetField() == field) return column;
  return 0;
}

void TODBCRowOperations::TakeNewValue(TParamDesc& param, TParamDesc& value) {
  param.SetDataType(value.GetDataType());
  param.SetSubDataType(value.GetSubDataType());
  param.SetParamType(pdInput);
  param.SetSize(value.GetSize());
  param.SetPrecision(value.GetPrecision());
  param.SetScale(value.GetScale());
  if (value.GetNull()) {
    param.SetNull(true);
  } else if (value.IsObjectDataType()) {
    // The statement's parameter has a blob of its provider's class: it
    // takes the value's bytes, in their own width.
    param.CreateObject();
    auto* source = dynamic_cast<TBlob*>(value.GetObject());
    auto* target = dynamic_cast<TBlob*>(param.GetObject());
    if (source == nullptr || target == nullptr) throw Exception("No blob for a blob parameter of the row");
    CopyBlob(*source, *target);
    param.SetNull(false);
  } else {
    param.SetValue(value.GetValue());
  }
}

bool TODBCRowOperations::RunRowSQL(_TStatementType kind, bool& affected) {
  TODBCStatement& S = Statement;
  const std::int64_t rowNumber = static_cast<std::int64_t>(S.GetRowset().CurrentRow()) + 1;
  std::string sql;
  GenerateRowSQL(sql, kind);
  if (sql.empty()) {
    S.AddError(rowNumber, -1, ss01001, std::string());
    return false;
  }
  TJWRecordSet& target = S.GetUpdateRecordSet();
  S.ExecuteCommand(target, 1);
  Variant value;
  const std::int64_t count =
      target.GetCommand()->GetProp(9, value) && !value.IsNull() && !value.IsEmpty() ? value.AsInt64() : 0;
  // The next row has a text of its own; the server's statement is not
  // kept (it would keep the table in use).
  if (target.Prepared) target.Unprepare();
  if (count != 1) S.AddError(rowNumber, -1, ss01001, std::string());
  // No row matched: the row is gone, its key changed or (under values)
  // another transaction changed it since the fetch. Nothing was written,
  // and the row held in memory stays as it is.
  if (count <= 0) return false;
  S.AddRowCount(count);
  affected = true;
  return true;
}

void TODBCRowOperations::StoreRowsProcessed(std::int64_t rows) {
  if (SQLULEN* processed = Statement.GetIRD()->RowsProcessedPtr) *processed = static_cast<SQLULEN>(rows);
}

bool TODBCRowOperations::AddRows() {
  TODBCStatement& S = Statement;
  TJWRecordSet& R = S.GetRecordSet();
  S.SetRowCount(0);
  bool affected = false;
  TRowsetState& rowset = S.GetRowset();
  ForEachRow(nullptr, SQL_ROW_ADDED, [&] {
    void* buffer = GetNewRowBuffer(rowset.CurrentRow());
    if (buffer == nullptr) return false;
    if (IsScrollable() && (rowset.CurrentItem() == nullptr || !R.GotoItem(rowset.CurrentItem()))) R.SetToEnd();
    S.SetState(ssFetching);
    if (!RunRowSQL(_stInsert, affected)) return false;
    if (IsScrollable()) {
      // The store takes the buffer's complex values with the record.
      StoreNewValues(buffer);
      R.InsertRecordItem(buffer);
      if (S.GetUseBookmarks() != ubOff) S.WriteBookmark(R.GetCurrentItem(), rowset.CurrentRow());
    } else {
      R.FreeComplexFields(buffer, true);
    }
    FreeNewRowBuffer(rowset.CurrentRow());
    return true;
  });
  StoreRowsProcessed(S.GetRowCount());
  return affected;
}

bool TODBCRowOperations::UpdateRows(TAppDesc* bookmark) {
  TODBCStatement& S = Statement;
  TJWRecordSet& R = S.GetRecordSet();
  S.SetRowCount(0);
  bool affected = false;
  TRowsetState& rowset = S.GetRowset();
  ForEachRow(bookmark, SQL_ROW_UPDATED, [&] {
    void* buffer = GetNewRowBuffer(rowset.CurrentRow());
    if (buffer == nullptr) return false;
    if (!PlaceOnCurrentItem()) return false;
    S.SetState(ssFetching);
    void* old = LoadOldRow();
    if (!RunRowSQL(_stUpdate, affected)) return false;
    if (IsScrollable()) {
      StoreNewValues(buffer);
      // Columns left out of the statement keep their stored values.
      for (TFieldDesc* field : R.RecordFields()) {
        auto* accessField = dynamic_cast<TJWFieldDesc*>(field);
        if (accessField == nullptr || !accessField->IgnoreForUpdate) continue;
        if (R.GetNull(field, old)) {
          R.SetNull(field, buffer, true);
          continue;
        }
        R.PutFieldAsVariant(field, buffer, StoredValue(R, *field, old));
      }
      R.UpdateRecord(buffer);
      // The stored row's previous complex values were only referenced by
      // the old-row copy now.
      R.FreeComplexFields(old, true);
    } else {
      R.FreeComplexFields(buffer, true);
    }
    FreeNewRowBuffer(rowset.CurrentRow());
    return true;
  });
  StoreRowsProcessed(S.GetRowCount());
  return affected;
}

bool TODBCRowOperations::DeleteRows(TAppDesc* bookmark) {
  TODBCStatement& S = Statement;
  TJWRecordSet& R = S.GetRecordSet();
  TRowsetState& rowset = S.GetRowset();
  S.SetRowCount(0);
  bool affected = false;
  std::vector<PItemHeader> deleted;
  ForEachRow(bookmark, SQL_ROW_DELETED, [&] {
    if (!PlaceOnCurrentItem()) return false;
    LoadOldRow();
    if (!RunRowSQL(_stDelete, affected)) return false;
    if (IsScrollable()) {
      PItemHeader item = rowset.CurrentItem();
      PItemHeader previous = item->Prev;
      R.DeleteRecord();
      deleted.push_back(item);
      if (previous != nullptr && R.GetCurrentItem() == previous)
        R.SetToEnd();
      else if (previous == nullptr && !R.GetBOF())
        R.SetToBegin();
    }
    rowset.SetItem(rowset.CurrentRow(), nullptr);
    if (rowset.CurrentRow() == SavedRow) SavedItem = nullptr;
    return true;
  });
  // The deleted rows' bookmarks name no row from now on, and a row added
  // later in their memory gets a bookmark of its own. (Within the operation
  // a later row naming one of them was still positioned, then refused.)
  if (TODBCBookmarks* bookmarks = S.GetBookmarks())
    for (PItemHeader item : deleted) bookmarks->Forget(item);
  return affected;
}

// ---- The exports ----

bool TODBCRowOperations::CheckCursorState() {
  switch (Statement.GetState()) {
    case ssInactive:
    case ssNeedParamData:
    case ssParamDataAvailable:
    case ssNeedColumnData: Statement.PostState(ssHY010); return false;
    case ssFetching: return true;
    default: Statement.PostState(ss24000); return false;
  }
}

void TODBCRowOperations::StartRowOperation(std::uint16_t operation, std::uint64_t rowNumber, std::uint64_t rows) {
  // Row number 0: every row of the rowset.
  const std::uint64_t arraySize = std::max<std::uint64_t>(rows, 1);
  Statement.GetPositioned().Start(operation, rowNumber == 0, rowNumber == 0 ? 0 : rowNumber - 1,
                                  rowNumber == 0 ? arraySize - 1 : rowNumber - 1);
  InitRowStatus(arraySize);
}

SQLRETURN TODBCRowOperations::AddOrUpdate(std::uint16_t operation, TAppDesc* bookmark, bool& changed) {
  Statement.ClearDataAtExecWarnings();
  const std::uint64_t ready = operation == SQL_ADD ? PrepareAddRows() : PrepareUpdateRows(bookmark);
  // A refused value fails its row; the other rows of an operation on
  // several go on (Finish answers SQL_SUCCESS_WITH_INFO), an operation on
  // one row fails whole.
  if (Statement.GetWorstState() > ss02000) {
    const TRowOperation& rows = Statement.GetPositioned().Operation();
    if (ready == 0 || !rows.AllRows || rows.LastRow == rows.FirstRow) return SQL_ERROR;
  }
  if (Statement.GetState() == ssNeedColumnData) return SQL_NEED_DATA;
  changed = operation == SQL_ADD ? AddRows() : UpdateRows(bookmark);
  return SQL_SUCCESS;
}

SQLRETURN TODBCRowOperations::Finish(SQLRETURN result, bool changed) {
  TODBCStatement& S = Statement;
  if (result == SQL_NEED_DATA) {
    // The columns are asked for from the operation's first row on, wherever
    // the rowset position stood before the call.
    TRowsetState& rowset = S.GetRowset();
    const std::uint64_t first = S.GetPositioned().Operation().FirstRow;
    rowset.MoveTo(first, first < rowset.Size() ? rowset.Entry(first).Item : nullptr);
    S.GetExchange().ClearPieces();
    return result;
  }
  bool cancelled = false;
  if (result != SQL_ERROR && S.GetWorstState() > ss02000) {
    // An error on a row of several leaves the others' work; an operation
    // on one row (a row number, or a rowset or bulk array of one row)
    // fails whole.
    const TRowOperation& operation = S.GetPositioned().Operation();
    if (operation.AllRows && operation.LastRow > operation.FirstRow)
      result = SQL_SUCCESS_WITH_INFO;
    else
      cancelled = true;
  }
  if (changed && !cancelled && result != SQL_ERROR) {
    try {
      CommitRowOperations();
      S.Calls().MarkApplied();
    } catch (const std::exception& error) {
      S.PostException(error);
      result = SQL_ERROR;
    }
  }
  FreeSavedRows();
  return result;
}

bool TODBCRowOperations::ChangeAllowed(bool changesRows) {
  if (!changesRows || !Statement.IsReadOnlyCursor()) return true;
  Statement.PostState(ssHY092);
  return false;
}

SQLRETURN TODBCRowOperations::SetPos(SQLSETPOSIROW rowNumber, SQLUSMALLINT operation) {
  TODBCStatement& S = Statement;
  if (!CheckCursorState()) return SQL_ERROR;
  // The row number is compared and used with its full 64 bits.
  const std::uint64_t rowsFetched = static_cast<std::uint64_t>(std::max<std::int64_t>(S.GetRowset().RowsFetched(), 0));
  if (operation != SQL_ADD && rowNumber > rowsFetched) {
    S.PostState(ssHY107);
    return SQL_ERROR;
  }
  // A forward-only cursor's rowset stays whole until the next fetch: its
  // rows can be positioned on (for SQLGetData on each), not changed or
  // refreshed.
  if (S.GetCursorType() == ctForwardOnly && operation != SQL_POSITION) {
    S.PostState(ssHY109);
    return SQL_ERROR;
  }
  if (!ChangeAllowed(operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD)) return SQL_ERROR;
  if (!S.CheckBoundColumns()) return SQL_ERROR;
  // The rowset of the last fetch, of the size that fetch used.
  const std::size_t fetchedRowset = S.GetRowset().Size();
  StartRowOperation(operation, rowNumber, fetchedRowset != 0 ? fetchedRowset : S.GetARD()->ArraySize);
  SQLRETURN result = SQL_SUCCESS;
  bool changed = false;
  try {
    switch (operation) {
      case SQL_POSITION:
        if (rowNumber == 0) {
          S.PostState(ssHY109);
          return SQL_ERROR;
        }
        if (!PositionRowForSetPos(rowNumber - 1, operation)) result = SQL_ERROR;
        break;
      case SQL_REFRESH:
        SaveRowPosition();
        RefreshRow();
        RestoreRowPosition();
        break;
      case SQL_ADD:
      case SQL_UPDATE:
        SaveRowPosition();
        result = AddOrUpdate(operation, nullptr, changed);
        RestoreRowPosition();
        break;
      case SQL_DELETE:
        SaveRowPosition();
        changed = DeleteRows(nullptr);
        RestoreRowPosition();
        break;
      default: S.PostState(ssHY092); return SQL_ERROR;
    }
  } catch (...) {
    RestoreRowPosition();
    FreeSavedRows();
    throw;
  }
  return Finish(result, changed);
}

SQLRETURN TODBCRowOperations::BulkOperations(SQLSMALLINT operation) {
  TODBCStatement& S = Statement;
  // A bulk operation, too, needs an open cursor and no pending exchange.
  if (!CheckCursorState()) return SQL_ERROR;
  auto* bookmark = dynamic_cast<TAppDesc*>(S.GetARD()->GetBookmarkRecord());
  if (bookmark != nullptr && bookmark->DataPtr == nullptr) bookmark = nullptr;
  if (operation != SQL_ADD && bookmark == nullptr) {
    S.PostState(ssHY092);
    return SQL_ERROR;
  }
  if (!ChangeAllowed(operation == SQL_ADD || operation == SQL_UPDATE_BY_BOOKMARK ||
                     operation == SQL_DELETE_BY_BOOKMARK))
    return SQL_ERROR;
  if (!S.CheckBoundColumns()) return SQL_ERROR;
  StartRowOperation(static_cast<std::uint16_t>(operation), 0, S.GetARD()->ArraySize);
  SQLRETURN result = SQL_SUCCESS;
  bool changed = false;
  SaveRowPosition();
  try {
    switch (operation) {
      case SQL_ADD: result = AddOrUpdate(SQL_ADD, nullptr, changed); break;
      case SQL_UPDATE_BY_BOOKMARK: result = AddOrUpdate(SQL_UPDATE_BY_BOOKMARK, bookmark, changed); break;
      case SQL_DELETE_BY_BOOKMARK: changed = DeleteRows(bookmark); break;
      case SQL_FETCH_BY_BOOKMARK: FetchByBookmark(*bookmark); break;
      default:
        S.PostState(ssHY092);
        RestoreRowPosition();
        return SQL_ERROR;
    }
  } catch (...) {
    RestoreRowPosition();
    FreeSavedRows();
    throw;
  }
  RestoreRowPosition();
  return Finish(result, changed);
}

bool TODBCRowOperations::NextColumnDataItem(SQLPOINTER& token) {
  TODBCStatement& S = Statement;
  const TRowOperation& operation = S.GetPositioned().Operation();
  TRowsetState& rowset = S.GetRowset();
  TParamExchangeState& exchange = S.GetExchange();
  TODBCDescriptors* ard = S.GetARD();
  const int columns = std::min(ard->GetCount(), S.GetIRD()->GetCount());
  if (rowset.CurrentRow() < operation.FirstRow) rowset.SetCurrentRow(operation.FirstRow);
  while (rowset.CurrentRow() <= operation.LastRow) {
    const std::uint64_t row = rowset.CurrentRow();
    // A row the operation skipped (ignored, not positioned) has no buffer.
    if (GetNewRowBuffer(row) != nullptr) {
      while (exchange.Item() < columns) {
        const int column = exchange.NextItem();
        TAppDesc* record = ard->GetRecordAs<TAppDesc>(column);
        if (!ColumnWaitsForData(record, row)) continue;
        exchange.SetWritten(0);
        token = record->GetDataPtrForRow(row);
        // As a parameter's: text or binary data starts empty and takes the
        // pieces whole once the last is in (TODBCStatement::FinishPieces);
        // any other value starts null until its one piece arrives.
        exchange.ClearPieces();
        TCursorColumnPlace* place = ColumnPlace(column);
        const TDataType kind = place != nullptr ? place->Ipd->GetDataType() : dtUnknown;
        const bool growing = ODBC_Parameters::GrowsWithValue(kind) || kind == dtMemo || kind == dtWideMemo ||
                             kind == dtBlob || kind == dtExtBytes;
        WriteColumn(column,
                    nullptr,
                    growing && ODBC_Parameters::PiecewiseKind(record->GetDataType()) ? 0 : SQL_NULL_DATA);
        return true;
      }
    }
    exchange.ResetItem();
    if (row == std::numeric_limits<std::uint64_t>::max()) break;
    rowset.SetCurrentRow(row + 1);
  }
  return false;
}

SQLRETURN TODBCRowOperations::FinishPendingOperation() {
  TODBCStatement& S = Statement;
  const TRowOperation operation = S.GetPositioned().Operation();
  auto* bookmark = dynamic_cast<TAppDesc*>(S.GetARD()->GetBookmarkRecord());
  // Whatever happens below, the cursor stays open for the next call.
  S.SetState(ssFetching);
  if (!PositionRow(operation.FirstRow, operation.Operation)) {
    SetRowStatus(operation.FirstRow);
    FreeSavedRows();
    return SQL_ERROR;
  }
  SaveRowPosition();
  SQLRETURN result = SQL_SUCCESS;
  bool changed = false;
  try {
    switch (operation.Operation) {
      case SQL_UPDATE: changed = UpdateRows(nullptr); break;
      case SQL_ADD: changed = AddRows(); break;
      case SQL_UPDATE_BY_BOOKMARK:
        if (bookmark == nullptr) {
          S.PostState(ssHY092);
          result = SQL_ERROR;
        } else {
          changed = UpdateRows(bookmark);
        }
        break;
      default:
        S.PostState(ssHY010);
        result = SQL_ERROR;
        break;
    }
  } catch (...) {
    RestoreRowPosition();
    FreeSavedRows();
    throw;
  }
  RestoreRowPosition();
  return Finish(result, changed);
}

// ---- TODBCStatement ----

// A row operation's statements and commit run in an execution scope, as a
// statement's execution does (ExecuteStatement).

SQLRETURN TODBCStatement::SqlSetPos(SQLSETPOSIROW rowNumber, SQLUSMALLINT operation, SQLUSMALLINT /*lockType*/) {
  TJWExecutionScope scope(GetODBCConnection()->GetInternalConnection());
  TODBCRowOperations operations(*this);
  return operations.SetPos(rowNumber, operation);
}

SQLRETURN TODBCStatement::SqlBulkOperations(SQLSMALLINT operation) {
  TJWExecutionScope scope(GetODBCConnection()->GetInternalConnection());
  TODBCRowOperations operations(*this);
  return operations.BulkOperations(operation);
}
