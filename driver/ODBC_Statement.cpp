// The ODBC statement handle (see the header).
#include "driver/ODBC_Statement.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "access/JWCommand.h"
#include "access/JWConnection.h"
#include "access/JWParams.h"
#include "access/JWParser.h"
#include "access/JWRecordSet.h"
#include "access/JWSQLInfo.h"
#include "base/QsTypes.h"
#include "driver/ODBC_Api.h"
#include "driver/ODBC_Catalog.h"
#include "driver/ODBC_Connection.h"
#include "driver/ODBC_Fetch.h"
#include "driver/ODBC_Parameters.h"
#include "driver/ODBC_SetPos.h"
#include "typemap/ConverterManager.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "typemap/MapRules.h"

namespace {

// The pseudo catalog and schema name that StripDefaultQualifiers removes.
constexpr const char* DefaultQualifierName = "default";

// Driver-specific attribute codes accepted without effect.
constexpr SQLINTEGER AttrDriver1227 = 1227;
constexpr SQLINTEGER AttrDriver1228 = 1228;
constexpr SQLINTEGER AttrDriver1230 = 1230;

// Which descriptor header field a statement attribute stands for.
enum THeaderField : std::uint8_t { hfBindType, hfRowsetSize, hfArraySize, hfArrayStatus, hfBindOffset, hfRowsProcessed };
enum THeaderOwner : std::uint8_t { hoARD, hoAPD, hoIRD, hoIPD };

struct THeaderAttribute {
  SQLINTEGER Attribute;
  THeaderOwner Owner;
  THeaderField Field;
};

constexpr THeaderAttribute HeaderAttributes[] = {
    {SQL_ATTR_ROW_BIND_TYPE, hoARD, hfBindType},
    {SQL_ROWSET_SIZE, hoARD, hfRowsetSize},
    {SQL_ATTR_PARAM_BIND_OFFSET_PTR, hoAPD, hfBindOffset},
    {SQL_ATTR_PARAM_BIND_TYPE, hoAPD, hfBindType},
    {SQL_ATTR_PARAM_OPERATION_PTR, hoAPD, hfArrayStatus},
    {SQL_ATTR_PARAM_STATUS_PTR, hoIPD, hfArrayStatus},
    {SQL_ATTR_PARAMS_PROCESSED_PTR, hoIPD, hfRowsProcessed},
    {SQL_ATTR_PARAMSET_SIZE, hoAPD, hfArraySize},
    {SQL_ATTR_ROW_BIND_OFFSET_PTR, hoARD, hfBindOffset},
    {SQL_ATTR_ROW_OPERATION_PTR, hoARD, hfArrayStatus},
    {SQL_ATTR_ROW_STATUS_PTR, hoIRD, hfArrayStatus},
    {SQL_ATTR_ROWS_FETCHED_PTR, hoIRD, hfRowsProcessed},
    {SQL_ATTR_ROW_ARRAY_SIZE, hoARD, hfArraySize},
};

const THeaderAttribute* FindHeaderAttribute(SQLINTEGER attribute) {
  for (const THeaderAttribute& item : HeaderAttributes)
    if (item.Attribute == attribute) return &item;
  return nullptr;
}

std::int64_t PointerValue(const void* pointer) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(pointer));
}

template <class T>
T* ValuePointer(SQLPOINTER value) {
  return static_cast<T*>(value);
}

}  // namespace

// ---- Construction and destruction ----

TODBCStatement::TODBCStatement(TODBCConnection* owner)
    : TODBCStatementBase(owner), SeenTransactionEnds(owner->TransactionEndCount()) {}

TODBCStatement::~TODBCStatement() {
  // Leave the registry first, so that no handle check reaches a statement
  // that is half torn down.
  BeginDestroy();
  if (MainRecordSet) {
    try {
      // The row buffers of a pending row operation release their values
      // while the record set still knows its fields.
      TODBCRowOperations(*this).FreeSavedRows();
      MainRecordSet->Close();
      MainRecordSet->Unprepare();
      GetCommand().Close();
    } catch (...) {
      // A failing close must not keep the handle alive.
    }
  }
  ColumnDataRecord.reset();
  for (TODBCDescriptors* descriptor : {ImplicitARD, ImplicitAPD, ImplicitIRD, ImplicitIPD})
    TODBCObject::Free(descriptor);
  Positioned.FreeBuffers();
  MainRecordSet.reset();
  UpdateRecordSet.reset();
  Bookmarks.reset();
}

TODBCConnection* TODBCStatement::GetODBCConnection() const { return static_cast<TODBCConnection*>(GetOwner()); }

TJWCommand& TODBCStatement::GetCommand() const { return *MainRecordSet->GetCommand(); }

TODBCDescriptors* TODBCStatement::CreateImplicitDescriptor(TODBCDescriptorType kind) {
  std::unique_ptr<TODBCDescriptorsBase> made = GetConnection()->CreateDescriptors(kind, this);
  auto* descriptor = dynamic_cast<TODBCDescriptors*>(made.get());
  if (descriptor == nullptr) throw Exception(ODBC_DescriptorsConsts::SInvalidDescriptorType);
  made.release();
  return descriptor;
}

void TODBCStatement::Init() {
  TODBCConnection* connection = GetODBCConnection();
  TJWConnection* internal = &connection->GetInternalConnection();

  MainRecordSet = NewRecordSet();
  MainRecordSet->SetProp(JWProps::prFetchAll, Variant(false));
  MainRecordSet->SetConnection(internal);
  // Columns are converted by the statement itself, not while the record
  // set describes its fields.
  MainRecordSet->GetMapRules().Enabled = false;
  MainRecordSet->OnGetKeyFields = [this](std::string& list, const std::string& tableName, bool) {
    GetKeyFields(list, tableName);
  };

  UpdateRecordSet = NewRecordSet();
  UpdateRecordSet->SetConnection(internal);
  ResetRecordSets();

  ImplicitARD = CreateImplicitDescriptor(TODBCDescriptorType::dtARD);
  ImplicitAPD = CreateImplicitDescriptor(TODBCDescriptorType::dtAPD);
  ImplicitIRD = CreateImplicitDescriptor(TODBCDescriptorType::dtIRD);
  ImplicitIPD = CreateImplicitDescriptor(TODBCDescriptorType::dtIPD);
  CurrentARD = ImplicitARD;
  CurrentAPD = ImplicitAPD;
  ImplicitIRD->SetStatement(this, MainRecordSet.get());
  ImplicitIPD->SetStatement(this, MainRecordSet.get());
  ColumnDataRecord = std::make_unique<TAppDesc>(ImplicitIRD);

  SetQueryTimeout(connection->StatementDefaults().QueryTimeout());
  RowCount = -1;
  State = ssInactive;
  CursorType = ctForwardOnly;
  RetrieveData = true;
  MetadataId = connection->StatementDefaults().MetadataId();
}

std::unique_ptr<TJWRecordSet> TODBCStatement::NewRecordSet() {
  return GetODBCConnection()->GetInternalConnection().GetRecordSetClass().Create();
}

// ---- Virtual operations ----

std::int32_t TODBCStatement::GetQueryTimeout() { return QueryTimeoutSeconds; }

bool TODBCStatement::SetQueryTimeout(std::int32_t seconds) {
  QueryTimeoutSeconds = std::max(seconds, 0);
  return GetQueryTimeout() == seconds;
}

void TODBCStatement::SetCommandText(const std::string& sql) {
  GetCommand().SetProp(JWProps::prDisableParamScan, Variant(true));
  MainRecordSet->SetProp(JWProps::prKeyFields, Variant(std::string()));
  MainRecordSet->SetSQL(sql);
}

void TODBCStatement::DetectStatementKind() {
  TJWCommand& command = GetCommand();
  if (command.GetParsedSQLType() == qtUnparsed) command.DetectSQLType();
  const TParsedSQLType type = command.GetParsedSQLType();
  HasResultSet = type == qtSelect || type == qtCursor;
  DataModification = type == qtInsert || type == qtUpdate || type == qtDelete || type == qtInsertReturning ||
                     type == qtUpdateReturning;
  InsertValues = type == qtInsert && command.IsInsertValues();
}

void TODBCStatement::ScanParameters() {
  TJWCommand& command = GetCommand();
  command.ClearParams();
  const int count = ODBC_SQLRewrite::CountParameterMarkers(command.GetSQL(), command.GetParserClass());
  for (int i = 0; i < count; ++i) command.AddParam();
  MarkerCount = count;
}

void TODBCStatement::MakeProcedureCallSQL(std::string& text, const std::string& escapeText, bool /*inPrepare*/) {
  text = escapeText;
}

void TODBCStatement::BuildParamList(std::string& text, bool fromIPD) {
  TODBCDescriptors* ipd = ImplicitIPD;
  text = ODBC_SQLRewrite::BuildParamList(
      Call.Arguments, fromIPD, ipd->GetCount(),
      [ipd](int number) {
        TIPDesc* record = ipd->GetRecordAs<TIPDesc>(number);
        return record != nullptr ? static_cast<int>(record->GetParameterType()) : 0;
      },
      [this](int number) {
        std::string name;
        GetCallParamName(name, number);
        return name;
      },
      ParamListInParentheses());
}

void TODBCStatement::GetCallParamName(std::string& text, int /*number*/) { text = "?"; }

void TODBCStatement::SetParamNull(TAppDesc& record, std::uint64_t row) {
  if (SQLLEN* indicator = record.GetIndicatorPtrForRow(row)) ODBC_Parameters::StoreLength(indicator, SQL_NULL_DATA);
}

void TODBCStatement::ResetRecordSets() {
  MainRecordSet->SetProp(JWProps::prFlatBuffers, Variant(false));
  UpdateRecordSet->SetProp(JWProps::prFlatBuffers, Variant(false));
}

void TODBCStatement::AddNameCondition(std::string& condition, const std::string& column, const std::string& value,
                                      bool usePattern) {
  std::string name = TrimStr(value);
  if (UppercaseCatalogNames()) name = GetCommand().GetSQLInfo().NormalizeName(name, false, true);
  std::string escapeClause;
  GetLikeEscapeClause(escapeClause);
  AppendCondition(condition, ODBC_SQLRewrite::NameCondition(column, name, usePattern, MetadataId, escapeClause));
}

// ---- Preparation and execution ----

void TODBCStatement::Prepare() {
  if (State != ssSqlParsed) throw Exception(ODBC_StatementConsts::SPrepareNotParsed);
  CheckParameters(false);
  if (GetErrorCount() > 0) return;
  ApplyCursorType();
  PrepareProcedureCall();
  TODBCConnection* connection = GetODBCConnection();
  const bool started = connection->BeginManualTransaction();
  try {
    MainRecordSet->Prepare();
    State = ssPrepared;
    if (GetCommand().CommandType == ctCursor) DescribeColumns();
    PrepareDeferred = false;
  } catch (...) {
    if (started) connection->RollbackManualTransaction();
    throw;
  }
}

bool TODBCStatement::ParamRowIgnored(std::uint64_t row) const {
  const SQLUSMALLINT* operations = CurrentAPD->ArrayStatusPtr;
  if (operations == nullptr) return false;
  return operations[row] != SQL_PARAM_PROCEED && operations[row] != SQL_PARAM_SUCCESS_WITH_INFO;
}

void TODBCStatement::StoreParamsProcessed(std::uint64_t rows) {
  if (ImplicitIPD->RowsProcessedPtr != nullptr) *ImplicitIPD->RowsProcessedPtr = rows;
}

void TODBCStatement::Execute() {
  if (State == ssExecuted) State = ssPrepared;
  TODBCConnection* connection = GetODBCConnection();
  const std::uint64_t arraySize = std::max<std::uint64_t>(CurrentAPD->ArraySize, 1);
  bool started = false;
  if (State == ssSqlParsed || State == ssPrepared) {
    PrepareDeferred = false;
    if (CurrentAPD->GetCount() < ImplicitIPD->GetCount() || ImplicitIPD->GetCount() < GetParamCount()) {
      PostState(ss07002);
      return;
    }
    Exchange.SetParamRow(0);
    Exchange.SetBatch(false);
    ArrayRowsChanged = 0;
    if (arraySize > 1) {
      // Rows the application marked to be ignored are honoured by running
      // the rows one by one.
      bool anyIgnored = false;
      for (std::uint64_t row = 0; row < arraySize && !anyIgnored; ++row) anyIgnored = ParamRowIgnored(row);
      Exchange.SetBatch(!anyIgnored && GetCommand().IsValidBatchSQL());
    }
    CheckParameters(true);
    // Only an error stops the execution: a warning the preparation left
    // (01S02 for a cursor type made static) does not.
    if (GetWorstState() > ss02000) return;
    ApplyCursorType();
    started = connection->BeginManualTransaction();
  }
  try {
    if (Exchange.Batch()) {
      if (MainRecordSet->Active) MainRecordSet->Close();
      if (State != ssBoundParams) {
        for (; Exchange.ParamRow() < arraySize; Exchange.NextParamRow()) {
          BindInputParams();
          // Nothing has been sent: the array stops at this row.
          if (GetWorstState() > ss02000) return StopParamArray(arraySize, started, false);
          StoreParamsProcessed(Exchange.ParamRow() + 1);
        }
        if (State == ssNeedParamData) {
          Exchange.SetParamRow(0);
          return;
        }
      }
      ExecuteRecordSet(static_cast<std::int32_t>(arraySize));
      for (Exchange.SetParamRow(0); Exchange.ParamRow() < arraySize; Exchange.NextParamRow()) {
        FetchOutputParams();
        if (GetWorstState() > ss02000) return StopParamArray(arraySize, started, true);
        StoreParamsProcessed(Exchange.ParamRow() + 1);
      }
    } else {
      // An array run row by row has one count, as an array run as one
      // statement has: the sum of its rows' counts, 0 when no row ran (an
      // array of one row that is ignored among them).
      const bool countArray = (arraySize > 1 || ParamRowIgnored(0)) && !GetHasResultSet();
      for (; Exchange.ParamRow() < arraySize; Exchange.NextParamRow()) {
        const std::uint64_t row = Exchange.ParamRow();
        if (ParamRowIgnored(row)) {
          if (ImplicitIPD->ArrayStatusPtr != nullptr) ImplicitIPD->ArrayStatusPtr[row] = SQL_PARAM_UNUSED;
          StoreParamsProcessed(row + 1);
          continue;
        }
        if (MainRecordSet->Active) MainRecordSet->Close();
        if (State != ssBoundParams) {
          BindInputParams();
          // A warning does not keep the row from running; an error stops.
          if (GetWorstState() > ss02000) return StopParamArray(arraySize, started, false);
        }
        if (State == ssNeedParamData) return;
        ExecuteRecordSet(1);
        FetchOutputParams();
        if (GetWorstState() > ss02000) return StopParamArray(arraySize, started, true);
        // The row's count is read before the next row runs (an INSERT ...
        // VALUES adds its one row without asking).
        if (countArray) ArrayRowsChanged += InsertValues ? 1 : std::max<std::int64_t>(ResolveRowCount(), 0);
        if (State == ssParamDataAvailable) return;
        StoreParamsProcessed(Exchange.ParamRow() + 1);
      }
      if (countArray) {
        // Every row ignored: the statement ran all the same, changing nothing.
        if (State == ssSqlParsed || State == ssPrepared) State = ssExecuted;
        SetRowCount(ArrayRowsChanged);
      }
    }
    // The count that decides SQL_NO_DATA is read before the commit, so that
    // a failure to read it still leaves the work to be undone.
    if (CountDecidesNoData()) ResolveRowCount();
  } catch (...) {
    State = ssExecuted;
    if (arraySize <= 1) {
      if (KeepExecutedWork(started)) return;
      throw;
    }
    try {
      StopParamArray(arraySize, started, true);
    } catch (...) {
      // The execution's own error is the one reported.
    }
    throw;
  }
  try {
    connection->CommitStatement();
  } catch (...) {
    // The commit failed and undid the rows, or its outcome is unknown: no
    // row reads as done.
    FailParamRowsRun();
    throw;
  }
}

bool TODBCStatement::CountDecidesNoData() {
  return !GetHasResultSet() && IsDataModification() && !InsertValues && GetODBCConnection()->GetODBCVersion() > 2;
}

namespace {

// Whether failure (the exception being handled; none outside a handler)
// is a lost link.
bool IsLinkFailure(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    std::int32_t nativeError = 0;
    return ODBC_Errors::ExceptionState(error, ssHY000, nativeError) == ss08S01;
  } catch (...) {
  }
  return false;
}

}  // namespace

bool TODBCStatement::KeepExecutedWork(bool started) {
  TODBCConnection* connection = GetODBCConnection();
  const bool executed = connection->GetInternalConnection().ExecutedInScope();
  const bool lost = IsLinkFailure(std::current_exception()) || connection->IsLinkLost();
  if (!executed || lost || started) {
    // The server refused the row or never ran it, the link took the work
    // with it, or the transaction this call started goes: nothing of it
    // stays.
    FailParamRowsRun();
    if (started && !lost) connection->RollbackManualTransaction();
    return false;
  }
  if (connection->UndoUncommittedStatement()) {
    // Auto-commit: the executed row is undone before its failure is
    // reported.
    FailParamRowsRun();
    return false;
  }
  // The row ran in the application's transaction, which only the
  // application ends: the call reports what failed after it as a warning.
  RowCount = -1;
  RowCountPending = false;
  try {
    throw;
  } catch (const std::exception& error) {
    PostError(ss01000, std::string(error.what()) + " (" + ODBC_StatementConsts::SExecutedInTransaction + ")");
  } catch (...) {
    PostError(ss01000, ODBC_StatementConsts::SExecutedInTransaction);
  }
  return true;
}

void TODBCStatement::StopParamArray(std::uint64_t arraySize, bool started, bool rowSent) {
  TODBCConnection* connection = GetODBCConnection();
  // Work of this call that no commit will follow is undone now, so that no
  // later statement commits it: the transaction this call started, or in
  // auto-commit mode the rows of an array that ran before the failed row
  // (a single statement's failure is the server's to undo). A lost link has
  // taken the transaction, and every row in it, with it; when the undo
  // itself fails the rows' fate is unknown. Either way no row that ran is
  // reported as done, and the undo's failure is raised after the statuses
  // are set.
  if (arraySize <= 1 && !rowSent) {
    // The single row failed before it reached the server.
    FailParamRowsRun();
    return;
  }
  bool undone = IsLinkFailure(std::current_exception()) || connection->IsLinkLost();
  std::exception_ptr undoFailure;
  if (!undone) {
    try {
      if (started) {
        connection->RollbackManualTransaction();
        undone = true;
      } else {
        undone = connection->UndoUncommittedStatement();
      }
    } catch (...) {
      undoFailure = std::current_exception();
      undone = true;
    }
  }
  // The command could not undo the rows of the array it ran (the rollback
  // to its savepoint failed on a live link) and nothing above undid them:
  // they would stay in the application's transaction while every row
  // reads as failed. The transaction is rolled back and 25S03 says so.
  const std::string& batchUndoFailure = GetCommand().BatchUndoFailure;
  if (!undone && Exchange.Batch() && rowSent && !batchUndoFailure.empty()) {
    const std::string reason = batchUndoFailure;
    try {
      connection->Rollback();
      PostError(ss25S03, "The rows of the parameter array could not be undone (" + reason +
                             "); the transaction was rolled back");
    } catch (const std::exception& error) {
      // Neither undo worked: what the transaction holds is not known.
      PostException(error);
      PostError(ss40003, "The rows of the parameter array could not be undone (" + reason +
                             ") and the transaction's rollback failed");
    }
    undone = true;
  }
  SQLUSMALLINT* statuses = ImplicitIPD->ArrayStatusPtr;
  if (Exchange.Batch() && rowSent) {
    // The server ran the array as one statement: all of it failed or was
    // undone.
    if (statuses != nullptr)
      for (std::uint64_t row = 0; row < arraySize; ++row) statuses[row] = SQL_PARAM_ERROR;
    StoreParamsProcessed(arraySize);
    if (undoFailure) std::rethrow_exception(undoFailure);
    return;
  }
  const std::uint64_t failed = std::min(Exchange.ParamRow(), arraySize - 1);
  if (statuses != nullptr) {
    for (std::uint64_t row = 0; row < failed; ++row) {
      if (Exchange.Batch())
        statuses[row] = SQL_PARAM_UNUSED;  // bound but never sent
      else if (undone && statuses[row] != SQL_PARAM_UNUSED)
        statuses[row] = SQL_PARAM_ERROR;  // ran, and was undone with the array
    }
    statuses[failed] = SQL_PARAM_ERROR;
    for (std::uint64_t row = failed + 1; row < arraySize; ++row) statuses[row] = SQL_PARAM_UNUSED;
  }
  StoreParamsProcessed(failed + 1);
  if (undoFailure) std::rethrow_exception(undoFailure);
}

void TODBCStatement::FailParamRowsRun() {
  SQLUSMALLINT* statuses = ImplicitIPD->ArrayStatusPtr;
  if (statuses == nullptr) return;
  const std::uint64_t arraySize = std::max<std::uint64_t>(CurrentAPD->ArraySize, 1);
  for (std::uint64_t row = 0; row < arraySize; ++row)
    if (statuses[row] != SQL_PARAM_UNUSED) statuses[row] = SQL_PARAM_ERROR;
}

void TODBCStatement::ExecuteRecordSet(std::int32_t rowCount) {
  if (!GetHasResultSet()) {
    ExecuteCommand(*MainRecordSet, rowCount);
    State = ssExecuted;
    RowCount = -1;
    RowCountPending = true;
  }
  if (State != ssExecuted || GetCommand().CommandType == ctCursor) {
    if (CursorType == ctKeysetDriven || CursorType == ctDynamic) {
      if (MainRecordSet->Active) MainRecordSet->Close();
      if (MainRecordSet->Prepared) MainRecordSet->Unprepare();
    }
    ResetFetchState();
    ApplyFetchOptions();
    AdjustCursorType();
    ApplyFetchRows();
    try {
      MainRecordSet->Open();
    } catch (const ESmartFetchError&) {
      MainRecordSet->SetSmartFetchState(sfNone);
      SmartFetch = false;
      if (MainRecordSet->Active) MainRecordSet->Close();
      MainRecordSet->Open();
      CursorType = ctStatic;
      PostState(ss01S02);
    }
    DescribeColumns();
    State = ssFetching;
  }
}

void TODBCStatement::ExecuteCommand(TJWRecordSet& recordSet, std::int32_t rowCount) {
  TODBCConnection* connection = GetODBCConnection();
  if (connection->IsReadOnly() && connection->StartReadOnlyTransaction()) {
    try {
      recordSet.ExecCommand(rowCount);
    } catch (...) {
      connection->EndReadOnlyTransaction();
      throw;
    }
    connection->EndReadOnlyTransaction();
    return;
  }
  recordSet.ExecCommand(rowCount);
}

void TODBCStatement::SubstituteStaticCursor() {
  if (CursorType != ctKeysetDriven && CursorType != ctDynamic) return;
  // Without a row generator the record set cannot serve rows by key.
  if (MainRecordSet->SQLGenerator != nullptr) return;
  CursorType = ctStatic;
  PostState(ss01S02);
}

void TODBCStatement::ApplyCursorType() {
  SubstituteStaticCursor();
  const bool smart = (CursorType == ctKeysetDriven || CursorType == ctDynamic) && MainRecordSet->SQLGenerator != nullptr;
  if (smart) MainRecordSet->SetProp(JWProps::prLiveBlock, Variant(CursorType == ctDynamic));
  SmartFetch = smart;
  MainRecordSet->SetSmartFetchState(smart ? sfMetaInfo : sfNone);
  FetchIntoAppBuffers = UseBookmarks == ubOff && CursorType == ctForwardOnly;
}

void TODBCStatement::AdjustCursorType() {
  if (CursorType != ctKeysetDriven && CursorType != ctDynamic) return;
  Variant keys;
  MainRecordSet->GetProp(JWProps::prKeyFields, keys);
  if (!keys.IsNull() && !keys.IsEmpty() && !keys.AsString().empty()) return;
  if (MainRecordSet->GetUpdatingTableInfo() == nullptr) return;
  TJWFieldDescList keyFields;
  MainRecordSet->GetKeyFieldDescs(keyFields);
  if (keyFields.empty()) {
    MainRecordSet->SetSmartFetchState(sfNone);
    SmartFetch = false;
    CursorType = ctStatic;
    PostState(ss01S02);
    return;
  }
  std::string names;
  for (TJWFieldDesc* field : keyFields) {
    if (!names.empty()) names += ",";
    names += field->Name;
  }
  MainRecordSet->SetProp(JWProps::prKeyFields, Variant(names));
}

void TODBCStatement::ApplyFetchOptions() {
  MainRecordSet->SetProp(JWProps::prUniDirectional, Variant(CursorType == ctForwardOnly && MaxRows == 0));
  MainRecordSet->SetProp(JWProps::prFetchAll, Variant(CursorType == ctStatic));
  if (MaxRows != 0)
    MainRecordSet->OnBeforeFetch = [this](bool& cancel) { CheckMaxRows(cancel); };
  else
    MainRecordSet->OnBeforeFetch = nullptr;
}

std::uint64_t TODBCStatement::GetFetchRows() {
  const std::uint64_t arraySize = std::max<std::uint64_t>(CurrentARD->ArraySize, 1);
  // A static cursor takes every row at its execution, and the other
  // scrollable ones their rows by key runs: all fill the record store in
  // blocks of at least the prefetch rows, whatever the rowset.
  if (CursorType != ctForwardOnly) {
    const std::int32_t prefetch = GetODBCConnection()->StatementDefaults().PrefetchRows();
    if (prefetch > 0 && static_cast<std::uint64_t>(prefetch) >= arraySize) return static_cast<std::uint64_t>(prefetch);
  }
  return arraySize;
}

void TODBCStatement::ApplyFetchRows() {
  const std::uint64_t rows = GetFetchRows();
  if (rows < (std::uint64_t(1) << 31)) {
    // Set only when it changes: this runs on every fetch.
    if (MainRecordSet->GetFetchRows() != static_cast<std::int32_t>(rows))
      MainRecordSet->SetProp(JWProps::prFetchRows, Variant(static_cast<std::int32_t>(rows)));
    FetchIntoAppBuffers = FetchIntoAppBuffers && rows == std::max<std::uint64_t>(CurrentARD->ArraySize, 1);
  } else {
    if (MainRecordSet->GetFetchRows() != std::int32_t(2147483647))
      MainRecordSet->SetProp(JWProps::prFetchRows, Variant(std::int32_t(2147483647)));
    FetchIntoAppBuffers = false;
  }
  if (!FetchIntoAppBuffers && CursorType != ctForwardOnly)
    MainRecordSet->SetProp(JWProps::prUniDirectional, Variant(false));
}

SQLRETURN TODBCStatement::PrepareStatement() {
  PrepareDeferred = false;
  try {
    Prepare();
  } catch (const std::exception& error) {
    PostException(error);
  }
  return ODBC_Api::StateToReturnCode(GetWorstState());
}

SQLRETURN TODBCStatement::ExecuteStatement() {
  // From its first request that changes data to its commit, no cancel of
  // the application reaches the server: a call that got that far reports
  // its own outcome.
  TJWExecutionScope scope(GetODBCConnection()->GetInternalConnection());
  bool failed = false;
  try {
    Execute();
    if (State != ssNeedParamData && State != ssParamDataAvailable) AfterExecute();
  } catch (const std::exception& error) {
    PostException(error);
    failed = true;
  }
  if (failed || GetWorstState() > ss02000) {
    // Nothing of a failed execution's values may serve the next one: a
    // statement stopped while binding or collecting its values is prepared
    // again (one the server ran or refused is executed, and binds afresh).
    if (State == ssNeedParamData || State == ssBoundParams) ReturnToPrepared();
    return SQL_ERROR;
  }
  if (State == ssNeedParamData) return SQL_NEED_DATA;
  if (State == ssParamDataAvailable) return SQL_PARAM_DATA_AVAILABLE;
  // A searched UPDATE or DELETE (or INSERT ... SELECT) that changed no row
  // ends in SQL_NO_DATA (the execution read the count before its commit;
  // -1 when that read failed after the work took effect).
  if (CountDecidesNoData() && GetRowCount() == 0) return SQL_NO_DATA;
  return ODBC_Api::StateToReturnCode(GetWorstState());
}

bool TODBCStatement::GetHasResultSet() {
  if (State > ssExecuted) return MainRecordSet->RowsReturn();
  switch (GetCommand().CommandType) {
    case ctCursor: return true;
    case ctStatement: return false;
    default: return HasResultSet;
  }
}

// ---- Result columns ----

void TODBCStatement::DescribeColumns() {
  if (InitFieldsOnDescribe()) MainRecordSet->EnsureFieldsInfo();
  TFieldDescs& fields = *MainRecordSet->Fields;
  const int count = fields.GetCount();
  ImplicitIRD->SetCount(count);
  int visible = 0;
  for (int i = 0; i < count; ++i) {
    TFieldDesc* field = fields[i];
    if (IsHiddenField(*field)) continue;
    ++visible;
    ImplicitIRD->GetRecordAs<TIRDesc>(visible)->SetField(field);
  }
  ImplicitIRD->SetCount(visible);
  ColumnReads.ResetColumns(static_cast<std::size_t>(visible));
  for (int i = 1; i <= CurrentARD->GetCount(); ++i)
    if (TAppDesc* record = CurrentARD->GetRecordAs<TAppDesc>(i)) record->Changed = true;
}

bool TODBCStatement::IsHiddenField(const TFieldDesc& field) {
  return field.HasParent() || field.FieldDescKind != fdkData;
}

bool TODBCStatement::ApplyFieldMapRule(TAppDesc& ard, TIRDesc& ird, bool piecewise, TColumnConversion& conversion) {
  TFieldDesc* field = ird.GetField();
  if (field == nullptr) throw Exception(ODBC_StatementConsts::SInvalidFieldMapRule);
  // The bound columns' readers were made from what is applied now.
  ColumnReads.BindingChanged();
  ard.Changed = false;
  conversion = TColumnConversion();
  conversion.Chosen = true;
  if (ard.DataPtr == nullptr) return true;
  if (ard.GetDataType() == dtUnknown || ard.GetDataType() == TIPDesc::UnresolvedDataType) {
    const int dataType = CurrentARD->CTypeToDataType(ird.GetDefaultCType());
    if (dataType <= 0) {
      PostState(ssHY021);
      conversion.Chosen = false;
      return false;
    }
    ard.SetDataType(static_cast<TDataType>(dataType), 0);
  }
  if (ODBC_Fetch::CanReadColumnDirectly(field->DataType(), field->Length, field->Scale, ard.GetDataType(),
                                        ard.GetValueSize(), ard.GetPrecision(), ard.GetScale(), piecewise,
                                        FetchIntoAppBuffers)) {
    conversion.Direct = true;
    return true;
  }
  TDataType source = field->DataType();
  if (source == dtVarBytes) source = dtBytes;
  if (source == dtExtVarBytes) source = dtExtBytes;
  // A single held as a double reads as text as the single it is, and as
  // binary data as the single's 4 bytes; a time stamp as binary data as
  // the bytes of its ODBC structure: the forms a parameter of its type
  // takes back.
  const TDataType target = ard.GetDataType();
  if (source == dtFloat && field->SubDataType() == dtSingle &&
      (target == dtString || target == dtWideString || target == dtBytes)) {
    source = dtSingle;
    conversion.SingleSource = true;
  }
  if (source == dtDateTime && target == dtBytes) {
    source = dtSQLTimeStamp;
    conversion.StampSource = true;
  }
  conversion.Converter = GetConverterManager()->GetOnDemandConverter(source, target);
  if (conversion.Converter == nullptr) {
    PostState(ss07006);
    conversion.Chosen = false;
    return false;
  }
  return true;
}

TConverterManager* TODBCStatement::GetConverterManager() const {
  TConverterManager* manager = MainRecordSet->GetMapRules().GetConverterManager();
  if (manager == nullptr) throw Exception(ODBC_StatementConsts::SNoConverterManager);
  return manager;
}

bool TODBCStatement::CheckBoundColumns() {
  if (State == ssBoundColumns) return true;
  const int count = std::min(ImplicitIRD->GetCount(), CurrentARD->GetCount());
  ColumnReads.EnsureColumns(static_cast<std::size_t>(ImplicitIRD->GetCount()));
  // After a switch to another application descriptor every record of it
  // is applied: the conversions were chosen for the other one's records.
  const bool switched = !ColumnReads.ChosenFor(CurrentARD);
  // Nothing to apply when no record changed since the last check.
  const std::uint64_t changes = CurrentARD->GetRecordChanges();
  if (!switched && ColumnReads.BoundColumnsApplied(CurrentARD, count, changes)) return true;
  if (switched) ColumnReads.ChooseFor(CurrentARD);
  for (int i = 1; i <= count; ++i) {
    // Records of an application descriptor are application records (the
    // check runs on every fetch: no type test and no range check per
    // column, i stays within both counts).
    auto* ard = static_cast<TAppDesc*>(CurrentARD->RecordAt(i));
    TColumnConversion& conversion = ColumnReads.Conversion(static_cast<std::size_t>(i));
    if (ard == nullptr || !(switched || ard->Changed || !conversion.Chosen)) continue;
    ApplyFieldMapRule(*ard, *ImplicitIRD->GetRecordAs<TIRDesc>(i), false, conversion);
    if (GetErrorCount() > 0) return false;
  }
  ColumnReads.KeepBoundColumns(CurrentARD, count, CurrentARD->GetRecordChanges());
  return true;
}

void TODBCStatement::AddFieldWithSubType(const std::string& name, TDataType dataType, int length, TDataType subType) {
  std::unique_ptr<TFieldDesc> field = MainRecordSet->CreateFieldDesc();
  TFieldDescs& fields = *MainRecordSet->Fields;
  field->FieldNo = static_cast<std::uint16_t>(fields.GetCount() + 1);
  field->ActualFieldNo = fields.GetCount();
  field->Name = name;
  field->ActualName = name;
  field->SetDataType(dataType);
  field->SetSubDataType(subType);
  field->Size = MainRecordSet->GetBufferSize(dataType, length);
  if (field->HasValueLen()) {
    field->Length = static_cast<std::uint16_t>(length);
  } else {
    field->Length = 0;
  }
  TFieldDesc* added = field.get();
  fields.Add(std::unique_ptr<TObject>(field.release()));
  ImplicitIRD->SetCount(fields.GetCount());
  ImplicitIRD->GetRecordAs<TIRDesc>(fields.GetCount())->SetField(added);
}

void TODBCStatement::CloseCursor() {
  std::exception_ptr failure;
  try {
    // Before the close: the buffers' values are released through the
    // record set's fields.
    TODBCRowOperations(*this).FreeSavedRows();
    if (MainRecordSet->Active) MainRecordSet->Close();
  } catch (...) {
    failure = std::current_exception();
  }
  ResetFetchState();
  if (!MainRecordSet->Prepared) ImplicitIRD->SetCount(0);
  for (int i = 1; i <= CurrentARD->GetCount(); ++i)
    if (TAppDesc* record = CurrentARD->GetRecordAs<TAppDesc>(i)) record->Changed = true;
  // A statement without an open cursor keeps its state (an executed
  // statement can run again at once).
  if (State >= ssFetching) State = ssSqlParsed;
  MainRecordSet->SetIndexFieldNames(std::string());
  if (failure) std::rethrow_exception(failure);
}

void TODBCStatement::CloseCursorEndedByTransaction() noexcept {
  const std::uint64_t ends = GetODBCConnection()->TransactionEndCount();
  if (ends == SeenTransactionEnds) return;
  const bool leftByCancel = SeenTransactionEnds == LeftByCancel;
  bool close = ends != (leftByCancel ? SeenBeforeCancel : SeenTransactionEnds);
  SeenTransactionEnds = ends;
  if (leftByCancel) {
    close = close || CancelClosesCursor;
    CancelClosesCursor = false;
    if (CancelFreesRows) {
      CancelFreesRows = false;
      try {
        // Before the cursor closes: the record set still knows the fields.
        TODBCRowOperations(*this).FreeSavedRows();
      } catch (...) {
      }
    }
  }
  if (!close || State < ssFetching) return;
  try {
    CloseCursor();
  } catch (...) {
    // The server closed the cursor with its transaction, or the cancel
    // that asked for the close had ended it.
  }
}

void TODBCStatement::LeaveToNextFunction(bool closeCursor, bool freeRows) {
  if (SeenTransactionEnds != LeftByCancel) SeenBeforeCancel = SeenTransactionEnds;
  SeenTransactionEnds = LeftByCancel;
  CancelClosesCursor = CancelClosesCursor || closeCursor;
  CancelFreesRows = CancelFreesRows || freeRows;
}

void TODBCStatement::Reset() {
  if (MainRecordSet->Active) MainRecordSet->Close();
  if (MainRecordSet->Prepared) MainRecordSet->Unprepare();
  State = ssInactive;
}

bool TODBCStatement::MoreResults() {
  if (MainRecordSet->Active) CloseCursor();
  return false;
}

void TODBCStatement::CancelDataAtExec() {
  Exchange.ClearProgress();
  switch (State) {
    case ssParamDataAvailable: State = ssExecuted; break;
    case ssNeedParamData: ReturnToPrepared(); break;
    case ssNeedColumnData:
      // The pending add or update is abandoned with the values sent so far.
      TODBCRowOperations(*this).FreeSavedRows();
      State = ssFetching;
      break;
    default: break;
  }
}

void TODBCStatement::ReturnToPrepared() {
  Exchange.ClearProgress();
  Exchange.ClearPieces();
  State = DirectExecution ? ssSqlParsed : ssPrepared;
}

void TODBCStatement::AbandonDataAtExec() {
  try {
    StopParamArray(std::max<std::uint64_t>(CurrentAPD->ArraySize, 1), false, false);
  } catch (const std::exception& error) {
    PostException(error);
  }
  ReturnToPrepared();
}

std::string TODBCStatement::GetTableKeyColumns(const std::string& catalog, const std::string& schema,
                                               const std::string& table) {
  if (IODBCCatalog* c = ODBC_Catalog::CatalogOf(this)) return c->GetKeyColumns(*this, catalog, schema, table);
  return std::string();
}

// ---- SQL text ----

IODBCEscapeProcessor* TODBCStatement::GetEscapeProcessor() {
  if (!EscapeProcessorMade) {
    EscapeProcessor = CreateEscapeProcessor();
    EscapeProcessorMade = true;
  }
  return EscapeProcessor.get();
}

void TODBCStatement::SetSQL(const std::string& source) {
  std::string text = TrimStr(source);
  if (MainRecordSet->Active) CloseCursor();
  if (MainRecordSet->Prepared) MainRecordSet->Unprepare();
  // A statement run without a result set leaves its command prepared on
  // the server; it is released before the command takes a new text.
  GetCommand().Close();
  PrepareDeferred = false;
  State = ssInactive;
  Call.Clear();
  MarkerCount = 0;
  try {
    ExpandEscapes(text);
    StripDefaultQualifiers(text);
    RewriteBareVarChar(text);
    SetCommandText(text);
    DetectStatementKind();
    ScanParameters();
    SizeIPDToParams();
  } catch (...) {
    State = ssInactive;
    Call.Clear();
    throw;
  }
  State = ssSqlParsed;
}

void TODBCStatement::ExpandEscapes(std::string& text) {
  if (text.find_first_of("{[") == std::string::npos) return;
  std::string quote;
  if (ConvertBracketQuotes()) quote = TrimStr(GetODBCConnection()->GetIdentifierQuoteChar());
  ODBC_SQLRewrite::ExpandEscapes(
      text, GetCommand().GetParserClass(), GetEscapeProcessor(), quote,
      [this, &text](TParser& lexer, std::size_t start, std::string& replacement) {
        ParseCallEscape(lexer);
        if (!Call.IsCall) return;
        const std::size_t end = static_cast<std::size_t>(lexer.CurrPos());
        MakeProcedureCallSQL(replacement, text.substr(start, end - start), false);
      });
}

void TODBCStatement::ParseCallEscape(TParser& lexer) {
  GetCommand().ClearParams();
  ODBC_SQLRewrite::ParseCallEscape(lexer, GetEscapeProcessor(), Call);
}

void TODBCStatement::StripDefaultQualifiers(std::string& text) {
  TODBCConnection* connection = GetODBCConnection();
  if (!connection->UseDefaultCatalogName() && !connection->UseDefaultSchemaName()) return;
  ODBC_SQLRewrite::StripDefaultQualifiers(text, {DefaultQualifierName});
}

void TODBCStatement::RewriteBareVarChar(std::string& text) {
  TODBCConnection* connection = GetODBCConnection();
  if (!connection->ClientSettings().ReplaceBareVarChar()) return;
  const std::string replacement = connection->GetVarCharReplacement();
  if (!replacement.empty()) ODBC_SQLRewrite::RewriteBareVarChar(text, replacement);
}

void TODBCStatement::SizeIPDToParams() {
  // Output parameters bound after the markers of a text whose outputs
  // follow them stay bound (SQLExecDirect after SQLBindParameter); any
  // other record after the markers goes.
  ImplicitIPD->SetCount(GetParamCount() + TrailingOutputCount());
}

// ---- Descriptors, bookmarks, rows ----

// A change of the descriptor in use forgets the conversions chosen for the
// records of the one before: a descriptor freed and another made at its
// address must not find them its own.
void TODBCStatement::SetARD(TODBCDescriptors* descriptor) {
  if (descriptor != nullptr && descriptor->GetConnection() != GetConnection())
    throw Exception(ODBC_StatementConsts::SInvalidSetARD);
  TODBCDescriptors* const next = descriptor != nullptr ? descriptor : ImplicitARD;
  if (next != CurrentARD) ColumnReads.ChooseFor(nullptr);
  CurrentARD = next;
}

void TODBCStatement::SetAPD(TODBCDescriptors* descriptor) {
  if (descriptor != nullptr && descriptor->GetConnection() != GetConnection())
    throw Exception(ODBC_StatementConsts::SInvalidSetAPD);
  TODBCDescriptors* const next = descriptor != nullptr ? descriptor : ImplicitAPD;
  if (next != CurrentAPD) Exchange.ChooseFor(nullptr);
  CurrentAPD = next;
}

void TODBCStatement::DetachDescriptor(TODBCDescriptorsBase* descriptor) {
  if (descriptor == nullptr) return;
  if (CurrentARD == descriptor) SetARD(nullptr);
  if (CurrentAPD == descriptor) SetAPD(nullptr);
}

void TODBCStatement::SetUseBookmarks(TUseBookmarks value) {
  if (value == ubOn || value == ubVariable) {
    if (ImplicitIRD->GetBookmarkRecord() == nullptr) ImplicitIRD->EnsureBookmarkRecord();
    if (!Bookmarks) Bookmarks = std::make_unique<TODBCBookmarks>();
    UseBookmarks = value;
    return;
  }
  UseBookmarks = value;
  CurrentARD->FreeBookmarkRecord();
  ImplicitIRD->FreeBookmarkRecord();
  Bookmarks.reset();
}

void TODBCStatement::GetKeyFields(std::string& list, const std::string& tableName) {
  TSQLObjectInfo info;
  TSQLInfo& sqlInfo = GetCommand().GetSQLInfo();
  sqlInfo.SplitObjectName(tableName, info);
  std::string catalog = sqlInfo.Unquote(info.Catalog);
  std::string schema = sqlInfo.Unquote(info.Schema);
  const std::string name = sqlInfo.Unquote(info.Name);
  TODBCConnection* connection = GetODBCConnection();
  if (catalog.empty()) catalog = connection->GetCurrentCatalog();
  if (schema.empty()) schema = connection->GetCurrentSchema();
  list = GetTableKeyColumns(catalog, schema, name);
}

int TODBCStatement::GetParamCount() const { return MarkerCount; }

std::int64_t TODBCStatement::ResolveRowCount() const {
  if (RowCountPending) {
    RowCountPending = false;
    RowCount = -1;
    Variant value;
    RowCount = GetCommand().GetProp(9, value) && !value.IsNull() && !value.IsEmpty() ? value.AsInt64() : -1;
  }
  return RowCount;
}

std::int64_t TODBCStatement::GetRowCount() const {
  try {
    return ResolveRowCount();
  } catch (...) {
    return -1;
  }
}

std::int64_t TODBCStatement::GetCursorRowCount() const { return MainRecordSet ? MainRecordSet->GetRecordCount() : 0; }

void TODBCStatement::ResetFetchState() {
  RowsetState.Clear();
  DirectRowset = false;
  RowCount = -1;
  RowCountPending = false;
  if (Bookmarks) Bookmarks->Clear();
}

// ---- Exported functions ----

SQLRETURN TODBCStatement::SqlFreeStmt(SQLUSMALLINT option) {
  switch (option) {
    case SQL_CLOSE: CloseCursor(); break;
    case SQL_DROP:
      // The entry point frees the handle itself (SQLFreeHandle), outside
      // the frame that still uses the object.
      break;
    case SQL_UNBIND:
      CurrentARD->FreeBookmarkRecord();
      CurrentARD->SetCount(0);
      break;
    case SQL_RESET_PARAMS: CurrentAPD->SetCount(0); break;
    default: PostState(ssHY092);
  }
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::SqlCancel() {
  try {
    switch (State) {
      case ssNeedParamData:
      case ssParamDataAvailable: CancelDataAtExec(); break;
      case ssNeedColumnData:
        // The pending add or update is abandoned with the values sent so
        // far; its rows go with the next function.
        Exchange.ClearProgress();
        LeaveToNextFunction(false, true);
        State = ssFetching;
        break;
      case ssFetching:
      case ssFetched:
        // With nothing running, an ODBC 3 application's cancel has no
        // effect; an ODBC 2 application's closes the cursor: the next
        // function closes it first, within the connection's session, and
        // finds it closed, as it would have right after this cancel.
        if (GetODBCConnection()->GetODBCVersion() != SQL_OV_ODBC2) break;
        LeaveToNextFunction(true, false);
        break;
      default:
        GetCommand().BreakExec();
        MainRecordSet->BreakFetch();
    }
  } catch (const EJWError& error) {
    ClearErrors();
    PostError(ssHY018, error.what());
    return SQL_ERROR;
  } catch (const std::exception& error) {
    ClearErrors();
    PostException(error);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

bool TODBCStatement::CancelWhileIdleActs() {
  switch (State) {
    case ssNeedParamData:
    case ssParamDataAvailable:
    case ssNeedColumnData: return true;
    case ssFetching:
    case ssFetched: return GetODBCConnection()->GetODBCVersion() == SQL_OV_ODBC2;
    default: return false;
  }
}

void TODBCStatement::CancelRunning(bool bounded) { GetCommand().CancelRequest(bounded); }

void TODBCStatement::WithdrawCancel() noexcept {
  // The cancelling thread has sent its request once it leaves the cancel lock.
  std::lock_guard<std::mutex> cancel(Calls().CancelLock());
  try {
    GetCommand().ClearCancelRequest();
  } catch (...) {
  }
  Calls().SetCancelRequested(false);
}

void TODBCStatement::AbortLink() { GetCommand().AbortConnection(); }

SQLRETURN TODBCStatement::FinishCancelledCall(SQLRETURN result) noexcept {
  try {
    // A time-out's cancel that came while a cursor was open may have met
    // the cursor's read-ahead on the server, whose failure would show only
    // on a later call: a call that ended anyway answers the time-out and
    // the cursor closes, unless the call applied work.
    if (Calls().TimedOut() && SQL_SUCCEEDED(result) && State >= ssFetching && !Calls().Applied()) {
      PostState(Calls().TimeoutState());
      result = SQL_ERROR;
    }
    if (result == SQL_ERROR && State >= ssFetching) CloseCursor();
  } catch (...) {
  }
  return TODBCStatementBase::FinishCancelledCall(result);
}

SQLRETURN TODBCStatement::SqlGetCursorName(SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) {
  PostState(ssIM001);
  return SQL_ERROR;
}

SQLRETURN TODBCStatement::SqlSetCursorName(SQLCHAR*, SQLSMALLINT) {
  PostState(ssIM001);
  return SQL_ERROR;
}

bool TODBCStatement::CursorAttributeRefused() {
  // A statement that ran without a result set holds no cursor: like a
  // closed cursor, it takes the attribute for its next run.
  if (State == ssExecuted) {
    State = ssSqlParsed;
    return false;
  }
  if (State >= ssExecuted) {
    PostState(ss24000);
    return true;
  }
  if (State == ssPrepared || State == ssNeedParamData || State == ssBoundParams) {
    PostState(ssHY011);
    return true;
  }
  return false;
}

void TODBCStatement::SetAppDescriptor(SQLPOINTER value, bool row) {
  TODBCDescriptors* implicit = row ? ImplicitARD : ImplicitAPD;
  if (value == nullptr) {
    row ? SetARD(nullptr) : SetAPD(nullptr);
    return;
  }
  auto* descriptor = TODBCObject::CheckHandle<TODBCDescriptors>(value, true);
  if (descriptor == nullptr) return PostState(ssHY024);
  if (descriptor->IsAutoAllocated() && descriptor != implicit) return PostState(ssHY017);
  if (descriptor->GetConnection() != GetConnection()) return PostState(ssHY024);
  row ? SetARD(descriptor) : SetAPD(descriptor);
}

TODBCDescriptors* TODBCStatement::HeaderDescriptor(SQLINTEGER attribute) const {
  const THeaderAttribute* item = FindHeaderAttribute(attribute);
  if (item == nullptr) return nullptr;
  switch (item->Owner) {
    case hoARD: return CurrentARD;
    case hoAPD: return CurrentAPD;
    case hoIRD: return ImplicitIRD;
    case hoIPD: return ImplicitIPD;
  }
  return nullptr;
}

SQLRETURN TODBCStatement::SqlSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER /*stringLength*/) {
  const std::int64_t number = PointerValue(value);
  switch (attribute) {
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
      if (CursorAttributeRefused()) return SQL_SUCCESS;
      break;
    default: break;
  }
  if (TODBCDescriptors* descriptor = HeaderDescriptor(attribute)) {
    switch (FindHeaderAttribute(attribute)->Field) {
      case hfBindType: descriptor->BindType = number; break;
      case hfRowsetSize:
        // A row set or parameter set has at least one row.
        if (number == 0) return PostState(ssHY024), SQL_SUCCESS;
        descriptor->RowsetSize = number;
        break;
      case hfArraySize:
        if (number == 0) return PostState(ssHY024), SQL_SUCCESS;
        if (attribute == SQL_ATTR_PARAMSET_SIZE)
          descriptor->SetParamsetSize(static_cast<std::uint64_t>(number));
        else
          descriptor->ArraySize = static_cast<std::uint64_t>(number);
        break;
      case hfArrayStatus: descriptor->ArrayStatusPtr = ValuePointer<SQLUSMALLINT>(value); break;
      case hfBindOffset: descriptor->BindOffsetPtr = ValuePointer<SQLLEN>(value); break;
      case hfRowsProcessed: descriptor->RowsProcessedPtr = ValuePointer<SQLULEN>(value); break;
    }
    return SQL_SUCCESS;
  }
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
      // Only a timeout that is in effect is reported as accepted.
      if (!SetQueryTimeout(static_cast<std::int32_t>(static_cast<std::uint32_t>(number)))) PostState(ss01S02);
      break;
    case SQL_ATTR_MAX_ROWS:
      MaxRows = static_cast<std::uint64_t>(number);
      if (State >= ssFetching) PostState(ss01S02);
      break;
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_SIMULATE_CURSOR:
    case AttrDriver1227:
    case AttrDriver1228:
    case AttrDriver1230: break;
    case SQL_ATTR_MAX_LENGTH: PostState(ss01S02); break;
    case SQL_ATTR_CURSOR_TYPE:
      switch (number) {
        case SQL_CURSOR_FORWARD_ONLY: CursorType = ctForwardOnly; break;
        case SQL_CURSOR_KEYSET_DRIVEN: CursorType = ctKeysetDriven; break;
        case SQL_CURSOR_DYNAMIC: CursorType = ctDynamic; break;
        case SQL_CURSOR_STATIC: CursorType = ctStatic; break;
        default: PostState(ssHY024);
      }
      break;
    case SQL_ATTR_CONCURRENCY:
      switch (number) {
        case SQL_CONCUR_READ_ONLY:
        case SQL_CONCUR_VALUES: Concurrency = static_cast<SQLULEN>(number); break;
        // No row lock outlives the statement that takes it (auto-commit
        // ends the transaction that would hold it), and rows carry no
        // version the driver could compare: both are taken as values.
        case SQL_CONCUR_LOCK:
        case SQL_CONCUR_ROWVER:
          Concurrency = SQL_CONCUR_VALUES;
          PostState(ss01S02);
          break;
        default: PostState(ssHY024);
      }
      break;
    case SQL_ATTR_RETRIEVE_DATA: RetrieveData = number == SQL_RD_ON; break;
    case SQL_ATTR_USE_BOOKMARKS:
      if (number < ubOff || number > ubVariable)
        PostState(ssHY024);
      else
        SetUseBookmarks(static_cast<TUseBookmarks>(number));
      break;
    case SQL_ATTR_ENABLE_AUTO_IPD:
      if (!GetODBCConnection()->IsAutoIPD()) PostState(ssHYC00);
      break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: FetchBookmarkPtr = value; break;
    case SQL_ATTR_APP_ROW_DESC: SetAppDescriptor(value, true); break;
    case SQL_ATTR_APP_PARAM_DESC: SetAppDescriptor(value, false); break;
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC: PostState(ssHY017); break;
    case SQL_ATTR_METADATA_ID: MetadataId = number == SQL_TRUE; break;
    case SQL_ATTR_ASYNC_ENABLE:
      // Functions always run to completion; only "off" can be had.
      if (number != SQL_ASYNC_ENABLE_OFF) PostState(ssHYC00);
      break;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      if (number == SQL_NONSCROLLABLE)
        CursorType = ctForwardOnly;
      else if (number == SQL_SCROLLABLE)
        CursorType = CursorType == ctForwardOnly ? ctStatic : CursorType;
      else
        PostState(ssHY024);
      break;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      if (number == SQL_INSENSITIVE)
        CursorType = ctStatic;
      else if (number == SQL_SENSITIVE)
        CursorType = CursorType == ctKeysetDriven || CursorType == ctDynamic ? CursorType : ctDynamic;
      else if (number != SQL_UNSPECIFIED)
        PostState(ssHY024);
      break;
    default: PostState(ssHYC00);
  }
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::SqlGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER /*bufferLength*/,
                                         SQLINTEGER* /*stringLengthPtr*/) {
  // Attributes answered without writing anything.
  switch (attribute) {
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_SIMULATE_CURSOR:
    case AttrDriver1230: return SQL_SUCCESS;
    case AttrDriver1227:
    case AttrDriver1228: PostState(ssHYC00); return SQL_SUCCESS;
    case SQL_ATTR_ROW_NUMBER:
      // Only while the cursor stands on a row.
      if (State != ssFetching || GetRowNumber() == 0) return PostState(ss24000), SQL_SUCCESS;
      break;
    default: break;
  }
  std::int64_t answer = 0;
  if (TODBCDescriptors* descriptor = HeaderDescriptor(attribute)) {
    switch (FindHeaderAttribute(attribute)->Field) {
      case hfBindType: answer = descriptor->BindType; break;
      case hfRowsetSize: answer = descriptor->RowsetSize; break;
      case hfArraySize: answer = static_cast<std::int64_t>(descriptor->ArraySize); break;
      case hfArrayStatus: answer = PointerValue(descriptor->ArrayStatusPtr); break;
      case hfBindOffset: answer = PointerValue(descriptor->BindOffsetPtr); break;
      case hfRowsProcessed: answer = PointerValue(descriptor->RowsProcessedPtr); break;
    }
  } else {
    switch (attribute) {
      case SQL_ATTR_QUERY_TIMEOUT: answer = GetQueryTimeout(); break;
      case SQL_ATTR_MAX_ROWS: answer = static_cast<std::int64_t>(MaxRows); break;
      case SQL_ATTR_MAX_LENGTH:
      case SQL_ATTR_KEYSET_SIZE: answer = 0; break;
      case SQL_ATTR_CURSOR_TYPE: {
        static constexpr std::int64_t Codes[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC,
                                                 SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC};
        answer = Codes[CursorType];
        break;
      }
      case SQL_ATTR_CONCURRENCY: answer = static_cast<std::int64_t>(Concurrency); break;
      case SQL_ATTR_RETRIEVE_DATA: answer = RetrieveData ? SQL_RD_ON : SQL_RD_OFF; break;
      case SQL_ATTR_USE_BOOKMARKS: answer = UseBookmarks; break;
      case SQL_ATTR_ROW_NUMBER: answer = static_cast<std::int64_t>(GetRowNumber()); break;
      case SQL_ATTR_ENABLE_AUTO_IPD: answer = GetODBCConnection()->IsAutoIPD() ? SQL_TRUE : SQL_FALSE; break;
      case SQL_ATTR_FETCH_BOOKMARK_PTR: answer = PointerValue(FetchBookmarkPtr); break;
      case SQL_ATTR_APP_ROW_DESC: answer = PointerValue(CurrentARD->GetHandle()); break;
      case SQL_ATTR_APP_PARAM_DESC: answer = PointerValue(CurrentAPD->GetHandle()); break;
      case SQL_ATTR_IMP_ROW_DESC: answer = PointerValue(ImplicitIRD->GetHandle()); break;
      case SQL_ATTR_IMP_PARAM_DESC: answer = PointerValue(ImplicitIPD->GetHandle()); break;
      case SQL_ATTR_METADATA_ID: answer = MetadataId ? SQL_TRUE : SQL_FALSE; break;
      case SQL_ATTR_ASYNC_ENABLE: answer = SQL_ASYNC_ENABLE_OFF; break;
      case SQL_ATTR_CURSOR_SCROLLABLE: answer = CursorType == ctForwardOnly ? SQL_NONSCROLLABLE : SQL_SCROLLABLE; break;
      case SQL_ATTR_CURSOR_SENSITIVITY:
        answer = CursorType == ctForwardOnly || CursorType == ctStatic ? SQL_INSENSITIVE : SQL_SENSITIVE;
        break;
      default: PostState(ssHYC00); return SQL_SUCCESS;
    }
  }
  if (value == nullptr) return PostState(ssHY009), SQL_SUCCESS;
  std::memcpy(value, &answer, sizeof answer);
  return SQL_SUCCESS;
}

// ---- Prepare and execute exports ----

namespace {

// Reads the SQL text argument; false when a diagnostic was posted.
bool ReadStatementText(TODBCStatement& statement, SQLCHAR* text, SQLINTEGER length, std::string& value) {
  const TSQLState state = ODBC_Types::ReadInputString(text, length, value);
  if (state != ssSuccess) statement.PostState(state);
  return statement.GetErrorCount() == 0;
}

}  // namespace

bool TODBCStatement::SetSQLGuarded(const std::string& text) {
  try {
    SetSQL(text);
  } catch (const std::exception& error) {
    const auto* coded = dynamic_cast<const EJWError*>(&error);
    if (coded == nullptr || coded->SQLState.empty()) {
      PostState(ss42000);
      return false;
    }
    std::int32_t nativeError = 0;
    const TSQLState state = ODBC_Errors::ExceptionState(error, ssHY000, nativeError);
    PostServerError(state, error.what(), nativeError, state == ss08S01);
    return false;
  }
  return true;
}

SQLRETURN TODBCStatement::SqlPrepare(SQLCHAR* statementText, SQLINTEGER textLength) {
  if (State >= ssFetching) return PostState(ss24000), SQL_ERROR;
  std::string text;
  if (!ReadStatementText(*this, statementText, textLength, text)) return SQL_ERROR;
  if (!SetSQLGuarded(text)) return SQL_ERROR;
  DirectExecution = false;
  // The cursor type the execution will open is told here, where ODBC
  // expects 01S02, not at a describe call that makes the deferred
  // preparation.
  SubstituteStaticCursor();
  if (BoolOptionB()) {
    PrepareDeferred = true;
  } else if (PrepareStatement() == SQL_ERROR) {
    return SQL_ERROR;
  }
  AdjustCursorType();
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::SqlExecute() {
  const TSQLState refused = StateTest(sfExecute, State);
  if (refused != ssSuccess) return PostState(refused), SQL_ERROR;
  DirectExecution = false;
  if (PrepareDeferred && PrepareOnExecute() && PrepareStatement() == SQL_ERROR) return SQL_ERROR;
  return ExecuteStatement();
}

SQLRETURN TODBCStatement::SqlExecDirect(SQLCHAR* statementText, SQLINTEGER textLength) {
  if (State >= ssFetching) return PostState(ss24000), SQL_ERROR;
  std::string text;
  if (!ReadStatementText(*this, statementText, textLength, text)) return SQL_ERROR;
  if (!SetSQLGuarded(text)) return SQL_ERROR;
  DirectExecution = true;
  return ExecuteStatement();
}

// ---- Result-column exports ----

bool TODBCStatement::EnsureDescribed(bool forDataModification) {
  const TSQLState refused = StateTest(sfDescribe, State);
  if (refused != ssSuccess) return PostState(refused), false;
  if (PrepareDeferred && (forDataModification || !IsDataModification()) && State == ssSqlParsed)
    return PrepareStatement() != SQL_ERROR;
  return true;
}

TIRDesc* TODBCStatement::DescribedColumn(SQLUSMALLINT columnNumber) {
  if (ImplicitIRD->GetCount() == 0) return PostState(ss07005), nullptr;
  if (columnNumber > ImplicitIRD->GetCount() || (columnNumber == 0 && UseBookmarks == ubOff))
    return PostState(ss07009), nullptr;
  if (columnNumber == 0) {
    if (ImplicitIRD->GetBookmarkRecord() == nullptr) ImplicitIRD->EnsureBookmarkRecord();
    return dynamic_cast<TIRDesc*>(ImplicitIRD->GetBookmarkRecord());
  }
  return ImplicitIRD->GetRecordAs<TIRDesc>(columnNumber);
}

SQLRETURN TODBCStatement::SqlNumResultCols(SQLSMALLINT* columnCountPtr) {
  if (!EnsureDescribed(false)) return SQL_ERROR;
  if (columnCountPtr != nullptr) *columnCountPtr = static_cast<SQLSMALLINT>(ImplicitIRD->GetCount());
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::SqlDescribeCol(SQLUSMALLINT columnNumber, SQLCHAR* columnName, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* nameLengthPtr, SQLSMALLINT* dataTypePtr,
                                         SQLULEN* columnSizePtr, SQLSMALLINT* decimalDigitsPtr,
                                         SQLSMALLINT* nullablePtr) {
  if (!EnsureDescribed(true)) return SQL_ERROR;
  TIRDesc* record = DescribedColumn(columnNumber);
  if (record == nullptr) return SQL_ERROR;
  SQLINTEGER fullLength = 0;
  const TSQLState state = ODBC_Types::WriteOutputString(record->GetName(), columnName, bufferLength, fullLength);
  PostState(state);
  if (state > ss02000) return SQL_ERROR;
  if (nameLengthPtr != nullptr) *nameLengthPtr = static_cast<SQLSMALLINT>(fullLength);
  if (dataTypePtr != nullptr) *dataTypePtr = record->GetConciseType();
  if (columnSizePtr != nullptr) *columnSizePtr = static_cast<SQLULEN>(record->GetColumnLength());
  if (decimalDigitsPtr != nullptr) *decimalDigitsPtr = record->GetScale();
  if (nullablePtr != nullptr) *nullablePtr = record->GetNullable();
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::SqlColAttribute(SQLUSMALLINT columnNumber, SQLUSMALLINT fieldIdentifier,
                                          SQLPOINTER characterAttributePtr, SQLSMALLINT bufferLength,
                                          SQLSMALLINT* stringLengthPtr, SQLLEN* numericAttributePtr) {
  if (!EnsureDescribed(true)) return SQL_ERROR;
  auto numeric = [&](std::int64_t value) {
    if (numericAttributePtr != nullptr) *numericAttributePtr = static_cast<SQLLEN>(value);
    return SQL_SUCCESS;
  };
  if (fieldIdentifier == SQL_DESC_COUNT || fieldIdentifier == SQL_COLUMN_COUNT)
    return numeric(ImplicitIRD->GetCount());
  TIRDesc* record = DescribedColumn(columnNumber);
  if (record == nullptr) return SQL_ERROR;
  auto text = [&](const std::string& value) {
    SQLINTEGER fullLength = 0;
    const TSQLState state = ODBC_Types::WriteOutputString(value, characterAttributePtr, bufferLength, fullLength);
    PostState(state);
    if (state > ss02000) return SQL_ERROR;
    if (stringLengthPtr != nullptr) *stringLengthPtr = static_cast<SQLSMALLINT>(fullLength);
    return SQL_SUCCESS;
  };
  switch (fieldIdentifier) {
    case SQL_COLUMN_NAME:
    case SQL_DESC_NAME: return text(record->GetName());
    case SQL_DESC_CONCISE_TYPE: return numeric(record->GetConciseType());
    // The ODBC 2 identifiers keep their ODBC 2 meaning: the bytes a fetch
    // into the default C type transfers, the column size, the decimal
    // digits (those of SQLDescribeCol).
    case SQL_COLUMN_LENGTH: return numeric(record->GetTransferOctetLength());
    case SQL_COLUMN_PRECISION: return numeric(record->GetColumnLength());
    case SQL_DESC_LENGTH: return numeric(record->GetColumnLength());
    case SQL_DESC_PRECISION: return numeric(record->GetPrecision());
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE: return numeric(record->GetScale());
    case SQL_DESC_DISPLAY_SIZE: return numeric(record->GetDisplaySize());
    case SQL_COLUMN_NULLABLE:
    case SQL_DESC_NULLABLE: return numeric(record->GetNullable());
    case SQL_DESC_UNSIGNED: return numeric(record->IsSigned() ? 0 : 1);
    case SQL_DESC_FIXED_PREC_SCALE: return numeric(record->IsFixedPrecScale());
    case SQL_DESC_UPDATABLE: return numeric(record->GetUpdatable());
    case SQL_DESC_AUTO_UNIQUE_VALUE: return numeric(record->IsAutoIncrement());
    case SQL_DESC_CASE_SENSITIVE: return numeric(record->IsCaseSensitive());
    case SQL_DESC_SEARCHABLE: return numeric(record->GetSearchable());
    case SQL_DESC_TYPE_NAME: return text(record->GetTypeName());
    case SQL_DESC_TABLE_NAME: return text(record->GetTableName());
    case SQL_DESC_SCHEMA_NAME: return text(record->GetSchemaName());
    case SQL_DESC_CATALOG_NAME: return text(record->GetCatalogName());
    case SQL_DESC_LABEL: return text(record->GetLabel());
    case SQL_DESC_BASE_COLUMN_NAME: return text(record->GetBaseColumnName());
    case SQL_DESC_BASE_TABLE_NAME: return text(record->GetBaseTableName());
    case SQL_DESC_LITERAL_PREFIX: return text(record->GetLiteralPrefix());
    case SQL_DESC_LITERAL_SUFFIX: return text(record->GetLiteralSuffix());
    case SQL_DESC_LOCAL_TYPE_NAME: return text(record->GetLocalTypeName());
    case SQL_DESC_NUM_PREC_RADIX: return numeric(record->GetNumPrecRadix());
    case SQL_DESC_TYPE: return numeric(record->GetType());
    case SQL_DESC_UNNAMED: return numeric(record->IsUnnamed());
    case SQL_DESC_OCTET_LENGTH: return numeric(record->GetOctetLength());
    case 1201: return numeric(256);
    case 1211:
    case 1212: return numeric(0);
    default: PostState(ssHY091); return SQL_ERROR;
  }
}
