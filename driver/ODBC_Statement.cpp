// The ODBC statement handle (see the header).
#include "driver/ODBC_Statement.h"

#include <cstring>

#include "access/JWCommand.h"
#include "access/JWConnection.h"
#include "access/JWParams.h"
#include "access/JWParser.h"
#include "access/JWRecordSet.h"
#include "access/JWSQLInfo.h"
#include "base/QsTypes.h"
#include "driver/ODBC_Connection.h"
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

// ---- State tests ----

TSQLState TODBCStatement::StateTest(TStatementFunction function, TStatementState state) {
  const bool waitsForData = state == ssNeedParamData || state == ssParamDataAvailable || state == ssNeedColumnData;
  switch (function) {
    case sfExecute:
      if (state == ssInactive || waitsForData) return ssHY010;
      return state >= ssFetching ? ss24000 : ssSuccess;
    case sfDescribe:
      return state == ssInactive || waitsForData ? ssHY010 : ssSuccess;
    case sfPrepare:
    case sfCatalog:
      return state >= ssFetching ? ss24000 : ssSuccess;
    case sfNumParams:
      return state == ssInactive ? ssHY010 : ssSuccess;
    case sfParamData:
      return waitsForData ? ssSuccess : ssHY010;
    case sfPutData:
      return state == ssNeedParamData || state == ssNeedColumnData ? ssSuccess : ssHY010;
    case sfFetch:
      if (waitsForData) return ssHY010;
      return state < ssFetching ? ss24000 : ssSuccess;
    case sfGetData:
      if (state == ssInactive || state == ssNeedParamData || state == ssNeedColumnData) return ssHY010;
      return state == ssParamDataAvailable || state == ssFetching ? ssSuccess : ss24000;
    case sfRowCount:
      return state == ssExecuted || state == ssFetching || state == ssFetched ? ssSuccess : ssHY010;
    case sfCloseCursor:
      return state < ssFetching ? ss24000 : ssSuccess;
  }
  return ssSuccess;
}

// ---- Construction and destruction ----

TODBCStatement::TODBCStatement(TODBCConnection* owner) : TODBCStatementBase(owner) {}

TODBCStatement::~TODBCStatement() {
  // Leave the registry first, so that no handle check reaches a statement
  // that is half torn down.
  BeginDestroy();
  if (MainRecordSet) {
    try {
      MainRecordSet->Close();
      MainRecordSet->Unprepare();
    } catch (...) {
      // A failing close must not keep the handle alive.
    }
  }
  ColumnDataRecord.reset();
  for (TODBCDescriptors* descriptor : {ImplicitARD, ImplicitAPD, ImplicitIRD, ImplicitIPD})
    TODBCObject::Free(descriptor);
  if (OldRowBuffer != nullptr) TData::FreeRecBuf(OldRowBuffer);
  for (void* buffer : NewRowBuffers)
    if (buffer != nullptr) TData::FreeRecBuf(buffer);
  MainRecordSet.reset();
  UpdateRecordSet.reset();
  Bookmarks.reset();
}

TODBCConnection* TODBCStatement::GetODBCConnection() const { return static_cast<TODBCConnection*>(GetOwner()); }

TJWCommand& TODBCStatement::GetCommand() const { return *MainRecordSet->GetCommand(); }

TODBCDescriptors* TODBCStatement::CreateImplicitDescriptor(TODBCDescriptorType kind) {
  std::unique_ptr<TODBCDescriptorsBase> made = GetConnection()->CreateDescriptors(kind);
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

  SetQueryTimeout(connection->QueryTimeout);
  RowCount = -1;
  State = ssInactive;
  CursorType = ctForwardOnly;
  RetrieveData = true;
  MetadataId = connection->MetadataId;
}

std::unique_ptr<TJWRecordSet> TODBCStatement::NewRecordSet() {
  return GetODBCConnection()->GetInternalConnection().GetRecordSetClass().Create();
}

// ---- Virtual operations ----

std::int32_t TODBCStatement::GetQueryTimeout() {
  Variant value;
  GetCommand().GetProp(JWProps::prCommandValue89, value);
  return value.IsNull() || value.IsEmpty() ? 0 : value.AsInteger();
}

bool TODBCStatement::SetQueryTimeout(std::int32_t seconds) {
  GetCommand().SetProp(JWProps::prCommandValue89, Variant(seconds));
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
}

void TODBCStatement::ScanParameters() {
  TJWCommand& command = GetCommand();
  command.ClearParams();
  const int count = ODBC_SQLRewrite::CountParameterMarkers(command.GetSQL(), command.GetParserClass());
  for (int i = 0; i < count; ++i) command.AddParam();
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
  if (SQLLEN* indicator = record.GetIndicatorPtrForRow(row)) *indicator = SQL_NULL_DATA;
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

void TODBCStatement::Prepare() {
  if (State != ssSqlParsed) throw Exception(ODBC_StatementConsts::SPrepareNotParsed);
  throw Exception("Statement preparation is not available in this driver build");
}

void TODBCStatement::Execute() { throw Exception("Statement execution is not available in this driver build"); }

void TODBCStatement::CloseCursor() {
  if (MainRecordSet->Active) MainRecordSet->Close();
  ResetFetchState();
  if (State >= ssFetching) State = ssSqlParsed;
}

void TODBCStatement::CancelDataAtExec() {
  GetDataColumn = 0;
  GetDataOffset = 0;
  DataAtExecIndex = 0;
  DataAtExecWritten = 0;
  StreamIndex = 0;
  StreamRead = 0;
  StreamStarted = false;
  switch (State) {
    case ssParamDataAvailable: State = ssExecuted; break;
    case ssNeedParamData: State = ssPrepared; break;
    case ssNeedColumnData: State = ssFetching; break;
    default: break;
  }
}

std::string TODBCStatement::GetTableKeyColumns(const std::string&, const std::string&, const std::string&) {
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
  PrepareDeferred = false;
  State = ssInactive;
  Call.Clear();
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
  if (!connection->GetEnvironment()->CompatFlagC) return;
  const std::string replacement = connection->GetVarCharReplacement();
  if (!replacement.empty()) ODBC_SQLRewrite::RewriteBareVarChar(text, replacement);
}

void TODBCStatement::SizeIPDToParams() { ImplicitIPD->SetCount(GetParamCount()); }

// ---- Descriptors, bookmarks, rows ----

void TODBCStatement::SetARD(TODBCDescriptors* descriptor) {
  if (descriptor == nullptr) {
    CurrentARD = ImplicitARD;
    return;
  }
  if (descriptor->GetConnection() != GetConnection()) throw Exception(ODBC_StatementConsts::SInvalidSetARD);
  CurrentARD = descriptor;
}

void TODBCStatement::SetAPD(TODBCDescriptors* descriptor) {
  if (descriptor == nullptr) {
    CurrentAPD = ImplicitAPD;
    return;
  }
  if (descriptor->GetConnection() != GetConnection()) throw Exception(ODBC_StatementConsts::SInvalidSetAPD);
  CurrentAPD = descriptor;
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

int TODBCStatement::GetParamCount() const { return GetCommand().GetParams().GetCount(); }

std::int64_t TODBCStatement::GetCursorRowCount() const { return MainRecordSet ? MainRecordSet->GetRecordCount() : 0; }

void TODBCStatement::ResetFetchState() {
  RowsetStart = nullptr;
  CurrentItem = nullptr;
  CurrentRow = 0;
  RowsFetched = 0;
  RowCount = -1;
  Rowset.clear();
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
      case ssParamDataAvailable:
      case ssNeedColumnData: CancelDataAtExec(); break;
      case ssFetching:
      case ssFetched:
        CloseCursor();
        State = ssSqlParsed;
        break;
      default:
        GetCommand().BreakExec();
        MainRecordSet->BreakFetch();
    }
  } catch (const EJWError& error) {
    PostError(ssHY018, error.what());
  } catch (const std::exception& error) {
    PostError(ssHY000, error.what());
  }
  return SQL_SUCCESS;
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
      case hfRowsetSize: descriptor->RowsetSize = number; break;
      case hfArraySize:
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
      if (number < SQL_CONCUR_READ_ONLY || number > SQL_CONCUR_VALUES) PostState(ssHY024);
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
      if (State != ssFetching) return PostState(ss24000), SQL_SUCCESS;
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
      case SQL_ATTR_CONCURRENCY: answer = SQL_CONCUR_READ_ONLY; break;
      case SQL_ATTR_RETRIEVE_DATA: answer = RetrieveData ? SQL_RD_ON : SQL_RD_OFF; break;
      case SQL_ATTR_USE_BOOKMARKS: answer = UseBookmarks; break;
      case SQL_ATTR_ROW_NUMBER: answer = static_cast<std::int64_t>(CurrentRowNumber); break;
      case SQL_ATTR_ENABLE_AUTO_IPD: answer = GetODBCConnection()->IsAutoIPD() ? SQL_TRUE : SQL_FALSE; break;
      case SQL_ATTR_FETCH_BOOKMARK_PTR: answer = PointerValue(FetchBookmarkPtr); break;
      case SQL_ATTR_APP_ROW_DESC: answer = PointerValue(CurrentARD->GetHandle()); break;
      case SQL_ATTR_APP_PARAM_DESC: answer = PointerValue(CurrentAPD->GetHandle()); break;
      case SQL_ATTR_IMP_ROW_DESC: answer = PointerValue(ImplicitIRD->GetHandle()); break;
      case SQL_ATTR_IMP_PARAM_DESC: answer = PointerValue(ImplicitIPD->GetHandle()); break;
      case SQL_ATTR_METADATA_ID: answer = MetadataId ? SQL_TRUE : SQL_FALSE; break;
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
