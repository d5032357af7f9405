// The ODBC handle classes shared by Firebird and InterBase servers.
#include "odbc_firebird/ODBC_InterBaseCommon.h"

#include <algorithm>
#include <cstring>

#include "access/JWCommand.h"
#include "access/JWParams.h"
#include "access/JWRecordSet.h"
#include "access/JWTablesInfo.h"
#include "access/JWTransaction.h"
#include "rtl/FormatSettings.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNConnectionString.h"
#include "firebird/ZQNDatabaseInfo.h"
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNSQLGenerator.h"
#include "memdata/DataTypes.h"
#include "odbc_firebird/ODBC_FirebirdConsts.h"
#include "odbc_firebird/ODBC_InterBaseDataTypeMap.h"
#include "odbc_firebird/ODBC_InterBaseMacros.h"
#include "odbc_firebird/ODBC_InterbaseCommonConnectionString.h"
#include "rtl/Exceptions.h"
#include "typemap/MapRules.h"

using namespace ODBC_FirebirdConsts;

namespace {

// Runs ODBC connections, statements and descriptors on the Firebird access layer, with one
// internal transaction shared by the statements of a connection. A statement binds its record sets
// to that transaction in Init, makes sure it is active in ApplyCursorType, and on destruction
// closes its cursors before StatementFinished decides how to commit. Call escapes become EXECUTE
// PROCEDURE text in two passes, first with plain markers and then at prepare time with named
// parameters; a probing prepare finds which arguments are inputs and which stand for outputs. That
// probe is cached per SQL text, so SetCommandText has to reset it. The descriptors then turn the
// access layer's field types and sizes into the ones ODBC reports.
bool IsMarker(const std::string& argument) { return TrimStr(argument) == "?"; }

}  // namespace

// ---- Environment ----

std::string TODBCCustomInterBaseEnvironment::GetCompatDbmsNameB() const {
  return ODBC_FirebirdConsts::CompatDbmsNameB;
}

const TODBCConverterManagerClass* TODBCCustomInterBaseEnvironmentClass::GetConverterManagerClass() const {
  return &TInterBaseODBCConverterManager::Class();
}

// ---- Connection ----

TODBCCustomInterBaseConnection::TODBCCustomInterBaseConnection(TODBCEnvironment* owner)
    : TODBCConnection(owner) {}

TODBCCustomInterBaseConnection::~TODBCCustomInterBaseConnection() {
  // Statements go first, while this connection is whole: each of them
  // reports to StatementFinished.
  BeginDestroy();
  // Done in this body because virtual calls made once it has ended no longer reach this class's
  // overrides.
  FinishTransactionOnFree();
}

// The base steps must come first: InternalConnection has to exist before the memo property can be
// set on it.
void TODBCCustomInterBaseConnection::Init() {
  TODBCConnection::Init();
  StatementCount = 0;
  RTrimDeclared = false;
  SetProp(ODBCProp::EmptyStringsAsNullInMetadata, Variant(true));
  InternalConnection->SetProp(ZQNProps::prEnableMemos, Variant(true));
}

std::unique_ptr<TJWConnection> TODBCCustomInterBaseConnection::CreateInternalConnection() {
  return TJWConnection::New<TGDSConnection>();
}

const TConnectionStringBuilderClass& TODBCCustomInterBaseConnection::GetConnectionStringBuilderClass() const {
  return TODBCCustomInterBaseConnectionStringBuilder::Class();
}

std::unique_ptr<TODBCDescriptorsBase> TODBCCustomInterBaseConnection::CreateDescriptors(TODBCDescriptorType kind,
                                                                                      TODBCStatementBase* statement) {
  return TODBCDescriptors::New<TODBCCustomInterBaseDescriptors>(this, kind, statement);
}

// The cast is unchecked. It holds because CreateInternalConnection builds a TGDSConnection, so an
// override that builds another kind must also replace this accessor's users.
TGDSConnection& TODBCCustomInterBaseConnection::GetGDSConnection() const {
  return static_cast<TGDSConnection&>(*InternalConnection);
}

TJWTransaction* TODBCCustomInterBaseConnection::GetSharedTransaction() const {
  return InternalConnection->GetInternalTransaction();
}

void TODBCCustomInterBaseConnection::SetConnectionString(const std::string& text) {
  TODBCConnection::SetConnectionString(text);
  const Variant charset = GetProp(ZQNProps::prCharset);
  // Null, empty and blank-string values all count as no character set, while one that the
  // connection string names is kept. The test has to follow the base call, which parses the text.
  if (charset.IsNull() || charset.IsEmpty() || VarToStr(charset).empty())
    SetProp(ZQNProps::prCharset, Variant(std::string(ODBC_FirebirdConsts::DefaultCharset)));
}

std::string TODBCCustomInterBaseConnection::GetDefaultCollationSQL() {
  return ODBC_FirebirdConsts::DefaultCollationSQL;
}

std::string TODBCCustomInterBaseConnection::GetDBMSVersion() {
  return ODBC_FirebirdConsts::FormatDBMSVersion(InternalConnection->GetServerVersion());
}

std::string TODBCCustomInterBaseConnection::GetReservedKeywords() { return ODBC_FirebirdConsts::ReservedKeywords(); }

std::string TODBCCustomInterBaseConnection::GetInfoString(SQLUSMALLINT infoType) {
  if (infoType == SQL_SPECIAL_CHARACTERS) return ODBC_FirebirdConsts::SpecialCharacters();
  return TODBCConnection::GetInfoString(infoType);
}

std::string TODBCCustomInterBaseConnection::GetInfoYesNo(SQLUSMALLINT infoType) {
  switch (infoType) {
    case SQL_ROW_UPDATES:
    case SQL_MULTIPLE_ACTIVE_TXN:
      return "Y";
    case SQL_OUTER_JOINS:
    case SQL_CATALOG_NAME:
      return "N";
    default:
      return TODBCConnection::GetInfoYesNo(infoType);
  }
}

// The sources are asked in order: the escape conversions, the Firebird constants, then the base;
// the first to know the information type answers. Before a connect the server is taken to be
// Firebird 3. Afterwards both flags come from the server: Firebird with major version 2 clears
// only Firebird3, and a server that is not Firebird clears both, whatever its version number.
std::uint32_t TODBCCustomInterBaseConnection::GetInfoDbmsValue(SQLUSMALLINT infoType) {
  std::uint32_t value = 0;
  TInterBaseMacrosOptions server;
  server.FirebirdServer = !IsConnected() || GetGDSConnection().IsFirebirdServer();
  server.Firebird3 = !IsConnected() || (server.FirebirdServer && GetGDSConnection().GetMajorServerVersion() >= 3);
  if (TODBCCustomInterBaseMacros::ConvertInfo(infoType, server, value)) return value;
  if (ODBC_FirebirdConsts::DbmsInfoValue(infoType, value)) return value;
  return TODBCConnection::GetInfoDbmsValue(infoType);
}

std::uint32_t TODBCCustomInterBaseConnection::GetInfoDriverValue(SQLUSMALLINT infoType) {
  if (infoType == SQL_GETDATA_EXTENSIONS && ClientSettings().GetDataAnyOrder()) return 23;
  return TODBCConnection::GetInfoDriverValue(infoType);
}

// The client test comes first because it needs only a loaded library, whereas the dialect is a
// database request and so is made only when connected. Both version bounds are inclusive: a
// non-Firebird client of 60000 answers a blank at once, one of 60001 goes on to the dialect test.
// Without a loaded library the client test is skipped.
std::string TODBCCustomInterBaseConnection::GetIdentifierQuoteChar() {
  TGDSConnection& connection = GetGDSConnection();
  if (const TGDS* gds = connection.GetGDS()) {
    const TClientVersion& client = gds->GetClientVersion();
    if (!client.IsFirebird && client.Version >= 40000 && client.Version <= 60000) return " ";
  }
  if (IsConnected() && connection.GetDatabaseInfo().GetIntegerInfo(ZQNInfo::isc_info_db_sql_dialect) == 1)
    return " ";
  return "\"";
}

// ---- Connecting ----

void TODBCCustomInterBaseConnection::Connect() {
  // Loading comes before the attach, so an exception from the library load leaves no database
  // connection behind.
  CheckClientLibrary();
  TODBCConnection::Connect();
}

void TODBCCustomInterBaseConnection::CheckClientLibrary() { GetGDSConnection().LoadClientLibrary(); }

void TODBCCustomInterBaseConnection::BeforeDisconnect() {
  if (InTransaction() && Transactions().AutoCommit()) Commit();
}

void TODBCCustomInterBaseConnection::ApplyMapRules() {
  // The base rules go in first and the family's are added after them. NUMERIC and DECIMAL get
  // their rule under every string setting; only the text kinds depend on StringTypes.
  TODBCConnection::ApplyMapRules();
  TJWMapRules& rules = InternalConnection->GetMapRules();
  const auto addRule = [&rules](TDataType dbType, TDataType fieldType) {
    rules.AddDBTypeRule(std::string(), dbType, -1, -1, -1, -1, fieldType, -1, -1, false, std::string());
  };
  addRule(dbtNumeric, dtFMTBCD);
  addRule(dbtDecimal, dtFMTBCD);
  switch (Values().StringTypes()) {
    case stmAnsi:
      addRule(dbtChar, dtFixedText);
      addRule(dbtVarchar, dtString);
      addRule(dbtText, dtMemo);
      break;
    case stmUnicode:
      addRule(dbtChar, dtFixedWideText);
      addRule(dbtVarchar, dtWideString);
      addRule(dbtText, dtWideMemo);
      break;
    // Other settings add no text rule, so the text kinds keep whatever mapping they have without
    // one.
    default:
      break;
  }
}

// ---- Transactions ----

void TODBCCustomInterBaseConnection::CommitStatement() {
  // Another statement or a catalog record set may already have ended the shared transaction, so
  // the base commit is reached only while it is active.
  if (GetSharedTransaction()->GetInTransaction()) TODBCConnection::CommitStatement();
}

// False means that nothing was started here: a transaction already active belongs to other work
// and must not be replaced by a read-only one.
bool TODBCCustomInterBaseConnection::StartReadOnlyTransaction() {
  if (GetSharedTransaction()->GetInTransaction()) return false;
  return TODBCConnection::StartReadOnlyTransaction();
}

void TODBCCustomInterBaseConnection::EndReadOnlyTransaction() {
  if (GetSharedTransaction()->GetInTransaction()) TODBCConnection::EndReadOnlyTransaction();
}

void TODBCCustomInterBaseConnection::ConfirmLinkAfterRollback() {
  // The value is dropped; the request is made only for its failure, which shows that the link is
  // gone.
  GetGDSConnection().GetDatabaseInfo().GetIntegerInfo(ZQNInfo::isc_info_base_level);
}

// An active transaction is left as it is, so a changed isolation level or read-only setting takes
// effect only at the next start. Both properties must be set before StartTransaction to apply to
// that start.
void TODBCCustomInterBaseConnection::EnsureTransactionStarted() {
  TJWTransaction* transaction = GetSharedTransaction();
  if (transaction->GetInTransaction()) return;
  transaction->SetProp(JWProps::prIsolationLevel, Variant(static_cast<std::int32_t>(GetIsolationLevel())));
  transaction->SetProp(JWProps::prTransactionReadOnly, Variant(IsReadOnly()));
  transaction->StartTransaction();
}

// The count is read and then lowered before anything else, so it stays right on the early return
// and when a commit throws. With two statements, freeing the first sees 2 and commits retaining,
// which keeps the other's cursor usable; freeing the second sees 1 and commits fully. The caller
// must have closed its own cursors before this call.
void TODBCCustomInterBaseConnection::StatementFinished() {
  const std::int32_t count = StatementCount;
  --StatementCount;
  if (!IsConnected() || !GetSharedTransaction()->GetInTransaction() || !Transactions().AutoCommit()) return;
  if (count <= 1)
    Commit();
  else
    CommitRetaining();
}

// ---- Services ----

bool TODBCCustomInterBaseConnection::IsFirebirdServer() { return IsConnected() && GetGDSConnection().IsFirebirdServer(); }

int TODBCCustomInterBaseConnection::GetCharLength() {
  const int length = GetGDSConnection().GetCharLength();
  return length > 0 ? length : 1;
}

std::string TODBCCustomInterBaseConnection::GetTrimFunction() const { return ODBC_FirebirdConsts::TrimFunction; }

// ---- Statement ----

TODBCCustomInterBaseStatement::TODBCCustomInterBaseStatement(TODBCConnection* owner) : TODBCStatement(owner) {}

TODBCCustomInterBaseStatement::~TODBCCustomInterBaseStatement() {
  BeginDestroy();
  // Cursors are closed before the connection may commit the transaction
  // they run in.
  for (TJWRecordSet* recordSet : {MainRecordSet.get(), UpdateRecordSet.get()}) {
    // Each record set has its own try block below, so a failure while closing the main one does
    // not keep the update one from being closed.
    if (recordSet == nullptr) continue;
    try {
      recordSet->Close();
      recordSet->Unprepare();
      // A statement run without a result set keeps only its command prepared.
      if (TJWCommand* command = recordSet->GetCommand(); command != nullptr && command->GetPrepared())
        command->Unprepare();
    } catch (...) {
      // A failing close must not keep the handle alive.
    }
  }
  // Counted is false when Init threw before it registered the statement. Reporting then would
  // lower the count for a statement that was never added and could make a remaining one look like
  // the last.
  if (!Counted) return;
  try {
    GetInterBaseConnection()->StatementFinished();
  } catch (...) {
    // A destructor cannot report; the transaction stays open and the next
    // commit or the disconnect ends it.
  }
}

// The cast is unchecked, so a statement of this class must be created with a
// TODBCCustomInterBaseConnection as its owner.
TODBCCustomInterBaseConnection* TODBCCustomInterBaseStatement::GetInterBaseConnection() const {
  return static_cast<TODBCCustomInterBaseConnection*>(GetODBCConnection());
}

// The base Init must already have made the record sets, since BindSharedTransaction uses them
// without a null test. Counted is set last, so that the destructor calls StatementFinished only
// for a StatementCreated that really happened.
void TODBCCustomInterBaseStatement::Init() {
  TODBCStatement::Init();
  BindSharedTransaction();
  GetInterBaseConnection()->StatementCreated();
  Counted = true;
}

void TODBCCustomInterBaseStatement::BindSharedTransaction() {
  TODBCCustomInterBaseConnection* connection = GetInterBaseConnection();
  TJWTransaction* shared = connection->GetSharedTransaction();
  MainRecordSet->SetConnection(&connection->GetInternalConnection());
  MainRecordSet->SetTransaction(shared);
  UpdateRecordSet->SetTransaction(shared);
}

std::unique_ptr<TJWRecordSet> TODBCCustomInterBaseStatement::NewRecordSet() {
  return TGDSRecordSet::Class().Create();
}

// ---- SQL text ----

void TODBCCustomInterBaseStatement::SetCommandText(const std::string& sql) {
  ImplicitIRD->SetCount(0);
  // These four values describe the call in the previous text. If they stayed, ParamAtOutput and
  // DescribeServerParam would answer for the old procedure, and a new return value bound
  // input-output would not be moved to the end. They are cleared before the base takes the new
  // text.
  CallParamsDescribed = false;
  CallParams.clear();
  CallInputs = std::string::npos;
  ReturnValueMoved = false;
  TODBCStatement::SetCommandText(sql);
}

// Arguments are copied as written, so literals and markers keep their places: the arguments ? and
// 5 of procedure P give "EXECUTE PROCEDURE P (?,5)". With no arguments, or a single empty one, the
// parentheses are left out altogether.
std::string TODBCCustomInterBaseStatement::MakeUnnamedProcedureCallSQL() const {
  std::string list;
  for (std::size_t i = 0; i < Call.Arguments.size(); ++i) {
    if (i > 0) list += ",";
    list += Call.Arguments[i];
  }
  list = "(" + list + ")";
  if (list == "()") list.clear();
  return "EXECUTE PROCEDURE " + Call.Name + " " + list;
}

// Builds the prepare-time text and, on the way, names the command's parameters and may change
// their types. The counter advances on markers only: for inputs without names, the arguments ?, 5,
// ? of procedure P give "EXECUTE PROCEDURE P(:p1, 5, :p2)", and if the second marker is an output
// the text ends in "(:p1, 5)".
std::string TODBCCustomInterBaseStatement::MakeNamedProcedureCallSQL() {
  std::string list;
  const auto append = [&list](const std::string& item) {
    if (!list.empty()) list += ", ";
    list += item;
  };
  TParamDescs& params = GetCommand().GetParams();
  int counter = 1;
  for (const std::string& argument : Call.Arguments) {
    if (!IsMarker(argument)) {
      append(argument);
      continue;
    }
    // A marker without an IPD record ends the list, and the arguments after it are left out too,
    // literals included.
    if (ImplicitIPD->GetCount() < counter) break;
    if (counter <= params.GetCount()) {
      // Parameter numbers count from 1, the command's list from 0. A marker beyond that list adds
      // no text but still uses up a number, which keeps the later ones aligned.
      TParamDesc* param = params.Items(counter - 1);
      // Firebird has no input-output parameter: one bound so receives the
      // output its argument stands for, or is an input.
      if (param->GetParamType() == pdInputOutput && ParamAtOutput(counter)) param->SetParamType(pdOutput);
      if (param->GetParamType() != pdOutput) {
        // A name already present is kept, so preparing again uses the same name in the text and in
        // the parameter.
        if (param->GetName().empty()) {
          std::string name;
          GetCallParamName(name, counter);
          param->SetName(name);
        }
        append(":" + param->GetName());
      }
    }
    ++counter;
  }
  std::string text = "EXECUTE PROCEDURE " + Call.Name;
  if (!TrimStr(list).empty()) text += "(" + list + ")";
  return text;
}

void TODBCCustomInterBaseStatement::MakeProcedureCallSQL(std::string& text, const std::string& escapeText,
                                                         bool inPrepare) {
  if (!Call.IsCall) {
    text = escapeText;
    return;
  }
  if (inPrepare) {
    text = MakeNamedProcedureCallSQL();
    return;
  }
  // The return value is taken from the procedure's last output.
  if (Call.ReturnValue) Call.Arguments.push_back("?");
  // The marker added above stays in Call.Arguments, and the later steps count on finding the
  // return value last there: ParamAtOutput, DescribeCallParams and the named text. For a call of P
  // with a return value and one marker this gives "EXECUTE PROCEDURE P (?,?)". Each run of this
  // branch adds a marker, so it must run once per parsed call.
  text = MakeUnnamedProcedureCallSQL();
}

void TODBCCustomInterBaseStatement::GetCallParamName(std::string& text, int number) {
  text = "p" + std::to_string(number);
}

void TODBCCustomInterBaseStatement::PrepareProcedureCall() {
  if (!Call.IsCall) return;
  // The text is built before the parameters are moved. For a call of P with one input and a return
  // value bound as output, parameter 1 is still the return value and is left out, and parameter 2
  // gives "EXECUTE PROCEDURE P(:p2)". DescribeProcedureParams then puts the return value last.
  MainRecordSet->SetSQL(MakeNamedProcedureCallSQL());
  DescribeProcedureParams();
}

bool TODBCCustomInterBaseStatement::ParamAtOutput(int number) {
  if (!Call.IsCall) return TODBCStatement::ParamAtOutput(number);
  // The argument each parameter stands at: the markers' in order, except
  // that before the return value is moved last (DescribeProcedureParams)
  // parameter 1 is the return value's, the last marker.
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < Call.Arguments.size(); ++i)
    if (IsMarker(Call.Arguments[i])) places.push_back(i);
  if (number < 1 || static_cast<std::size_t>(number) > places.size()) return false;
  // Brings the last marker to the front to match the application's numbering. With three markers
  // at places 0, 1, 2 and the return value not yet moved, the order becomes 2, 0, 1; if the
  // procedure takes two inputs, parameter 1 stands at place 2 and is an output, while parameters 2
  // and 3 are inputs.
  if (ReturnValueToMove()) std::rotate(places.begin(), places.end() - 1, places.end());
  if (!CallParamsDescribed) DescribeCallParams();
  // While the number of inputs is unknown no marker counts as an output, so an input-output
  // parameter stays an input.
  return CallInputs != std::string::npos && places[static_cast<std::size_t>(number) - 1] >= CallInputs;
}

// With a single record there is nothing to move. A first record bound as output is moved whatever
// the flag says; one bound input-output is moved only while ReturnValueMoved is false, because its
// type alone cannot tell a return value from an ordinary argument.
bool TODBCCustomInterBaseStatement::ReturnValueToMove() const {
  if (!Call.ReturnValue || ImplicitIPD->GetCount() <= 1) return false;
  const TIPDesc* first = ImplicitIPD->GetRecordAs<TIPDesc>(1);
  if (first == nullptr) return false;
  return first->GetParameterType() == SQL_PARAM_OUTPUT ||
         (first->GetParameterType() == SQL_PARAM_INPUT_OUTPUT && !ReturnValueMoved);
}

void TODBCCustomInterBaseStatement::DescribeProcedureParams() {
  if (!ReturnValueToMove()) return;
  ReturnValueMoved = true;
  // Rotate by copies, so that each record and parameter object keeps its
  // identity: record k takes the contents of record k+1, the last one
  // those of the old first.
  const auto rotate = [](TODBCDescriptors* descriptors) {
    const int count = descriptors->GetCount();
    if (count <= 1) return;
    std::unique_ptr<TODBCBaseDescriptor> saved = descriptors->CreateRecord();
    saved->CopyFrom(descriptors->GetRecord(1));
    for (int i = 1; i < count; ++i) descriptors->GetRecord(i)->CopyFrom(descriptors->GetRecord(i + 1));
    descriptors->GetRecord(count)->CopyFrom(saved.get());
  };
  // The application's bindings, the parameter descriptions and the command's parameters have to
  // move in step, or a value would be read from or written to another argument's buffer. In each
  // of them the order R, A, B becomes A, B, R.
  rotate(CurrentAPD);
  rotate(ImplicitIPD);
  TParamDescs& params = GetCommand().GetParams();
  const int count = params.GetCount();
  if (count > 1) {
    // The command's list counts from 0 and has its own length, so it is rotated apart from the
    // descriptors, again by copying contents.
    std::unique_ptr<TParamDesc> saved = GetCommand().GetParamDescClass().Create();
    saved->Assign(*params.Items(0));
    for (int i = 0; i + 1 < count; ++i) params.Items(i)->Assign(*params.Items(i + 1));
    params.Items(count - 1)->Assign(*saved);
  }
}

std::unique_ptr<TRNSQLGenerator> TODBCCustomInterBaseStatement::CreateSQLGenerator(
    const TSQLGeneratorServiceClass& serviceClass) {
  return std::make_unique<TCustomZQNSQLGenerator>(serviceClass);
}

void TODBCCustomInterBaseStatement::GetLikeEscapeClause(std::string& text) {
  text = ODBC_FirebirdConsts::LikeEscapeClause;
}

// ---- Execution ----

void TODBCCustomInterBaseStatement::ApplyCursorType() {
  // The call text must be in place before the base settles the cursor for it.
  PrepareProcedureCall();
  TODBCStatement::ApplyCursorType();
  // Both switches are set after the base call, so they hold whatever the base chose.
  FetchIntoAppBuffers = false;
  MainRecordSet->DirectFetch = false;
  // Comes last because describing a call above may have committed through FreeRecordSet; the
  // statement must find the shared transaction active when it runs.
  GetInterBaseConnection()->EnsureTransactionStarted();
}

std::unique_ptr<IODBCEscapeProcessor> TODBCCustomInterBaseStatement::CreateEscapeProcessor() {
  return TODBCCustomInterBaseMacros::Create(GetInterBaseConnection()->GetGDSConnection());
}

// Only a TGDSRecordSet can keep the client's own number format. Without a record set, or with one
// of another class, the answer is false and the outputs are not set.
bool TODBCCustomInterBaseStatement::ScaledIntegerForm(const TFieldDesc& field, int& bytes, int& scale) const {
  const auto* gds = MainRecordSet ? dynamic_cast<const TGDSRecordSet*>(MainRecordSet.get()) : nullptr;
  return gds != nullptr && gds->KeepsScaledInteger(field, bytes, scale);
}

ClientTimeStamps::TClientForm TODBCCustomInterBaseStatement::ClientDateTimeForm(const TFieldDesc& field) const {
  const auto* gds = MainRecordSet ? dynamic_cast<const TGDSRecordSet*>(MainRecordSet.get()) : nullptr;
  return gds != nullptr ? gds->KeepsClientDateTime(field) : ClientTimeStamps::TClientForm::None;
}

int TODBCCustomInterBaseStatement::DirectNullIndicator(const TFieldDesc& field) const {
  const auto* gds = MainRecordSet ? dynamic_cast<const TGDSRecordSet*>(MainRecordSet.get()) : nullptr;
  // Here -1 says that no indicator can be read directly.
  return gds != nullptr ? gds->PlainNullIndicator(field) : -1;
}

void TODBCCustomInterBaseStatement::FitOutputArea(bool on) {
  MainRecordSet->SetProp(ZQNRecordSetProps::prFitOutputArea, Variant(on));
}

namespace {

// The ODBC description of a server variable (an input marker or an output
// column): the SQL type the driver maps its server type to, its size
// (characters for text, the storage precision for scaled numbers unless
// declared gives the precision its column declares), decimal digits and
// nullability. False for types without an ODBC form here.
template <class Declared>
bool DescribeServerVar(const TGDSRecordSet::TInputDescription& var, Declared&& declared,
                       TODBCStatement::TServerParamDescription& answer) {
  // Client type codes (isc_ SQL types without the NULL bit).
  enum : int {
    fbVarying = 448, fbText = 452, fbDouble = 480, fbFloat = 482, fbLong = 496, fbShort = 500, fbTimeStamp = 510,
    fbBlob = 520, fbDFloat = 530, fbTime = 560, fbDate = 570, fbInt64 = 580, fbBoolean = 32764
  };
  // The lowest bit says that NULL is allowed and is no part of the type: 497 is a nullable 496.
  // The scale arrives negative, so -2 below becomes two decimal digits.
  const int type = var.SQLType & ~1;
  const int scale = -var.Scale;
  const int subType = var.SubType;
  answer.Nullable = (var.SQLType & 1) != 0 ? SQL_NULLABLE : SQL_NO_NULLS;
  answer.Digits = 0;
  // An exact number answers the precision its column declares where one
  // is known (declared(scale) > 0); otherwise the precision its storage
  // holds (Firebird describes no precision for an input).
  auto scaled = [&](SQLSMALLINT plain, SQLULEN plainSize, SQLULEN precision) {
    // A scale or a numeric sub type makes the integer an exact decimal number. A 32-bit value with
    // scale 2 and a declared precision of 7 answers size 7; with a declared 0 (unknown) or 12
    // (more than the storage holds) it answers 9. A precision smaller than the scale is refused in
    // the same way. A scaled value of sub type 0 is reported as NUMERIC.
    if (scale > 0 || subType == 1 || subType == 2) {
      answer.Type = subType == 2 ? SQL_DECIMAL : SQL_NUMERIC;
      const int given = declared(scale);
      answer.Size = given >= scale && given > 0 && static_cast<SQLULEN>(given) <= precision
                        ? static_cast<SQLULEN>(given)
                        : precision;
      answer.Digits = static_cast<SQLSMALLINT>(scale);
    } else {
      answer.Type = plain;
      answer.Size = plainSize;
    }
  };
  switch (type) {
    case fbShort: scaled(SQL_SMALLINT, 5, 4); return true;
    case fbLong: scaled(SQL_INTEGER, 10, 9); return true;
    case fbInt64: scaled(SQL_BIGINT, 19, 18); return true;
    case fbFloat: answer.Type = SQL_REAL; answer.Size = 7; return true;
    case fbDouble:
    case fbDFloat: answer.Type = SQL_DOUBLE; answer.Size = 15; return true;
    case fbDate: answer.Type = SQL_TYPE_DATE; answer.Size = 10; return true;
    // Firebird keeps times to 1/10,000 s.
    case fbTime: answer.Type = SQL_TYPE_TIME; answer.Size = 13; answer.Digits = 4; return true;
    case fbTimeStamp: answer.Type = SQL_TYPE_TIMESTAMP; answer.Size = 24; answer.Digits = 4; return true;
    case fbBoolean: answer.Type = SQL_BIT; answer.Size = 1; return true;
    case fbText:
    case fbVarying: {
      // Only the low byte of the sub type names the character set. Octets are reported as binary
      // with their length in bytes, other text as wide characters.
      const int charset = subType & 0xFF;
      const bool octets = charset == 1;
      answer.Type = octets ? (type == fbText ? SQL_BINARY : SQL_VARBINARY) : (type == fbText ? SQL_WCHAR : SQL_WVARCHAR);
      // The server gives the length in bytes: 40 bytes at 4 bytes per character are 10 characters.
      // BytesPerChar must not be zero for text.
      answer.Size = static_cast<SQLULEN>(var.Length / (octets ? 1 : var.BytesPerChar));
      return true;
    }
    case fbBlob:
      answer.Type = subType == 1 ? SQL_WLONGVARCHAR : SQL_LONGVARBINARY;
      answer.Size = 2147483647;
      return true;
    default: return false;
  }
}

}  // namespace

// The number counts from 1, the server's inputs from 0. A call is answered from the probe's cached
// results, so it needs no prepare of its own; other text is answered by the statement's record
// set. Only the latter looks up declared precisions, so a call's scaled numbers answer their
// storage precision.
bool TODBCCustomInterBaseStatement::DescribeServerParam(int number, TServerParamDescription& answer) {
  if (Call.IsCall) {
    if (!CallParamsDescribed) DescribeCallParams();
    if (number < 1 || static_cast<std::size_t>(number) > CallParams.size() ||
        !CallParams[static_cast<std::size_t>(number) - 1].first)
      return false;
    answer = CallParams[static_cast<std::size_t>(number) - 1].second;
    return true;
  }
  auto* recordSet = dynamic_cast<TGDSRecordSet*>(&GetRecordSet());
  TGDSRecordSet::TInputDescription var;
  if (recordSet == nullptr || !recordSet->DescribeInput(number - 1, var)) return false;
  return DescribeServerVar(
      var, [&](int scale) { return recordSet->DeclaredInputPrecision(number - 1, scale); }, answer);
}

void TODBCCustomInterBaseStatement::DescribeCallParams() {
  // Set before the work starts, so a call that cannot be described is probed once per text and not
  // again for every marker.
  CallParamsDescribed = true;
  CallParams.clear();
  CallInputs = std::string::npos;
  const std::vector<std::string>& arguments = Call.Arguments;
  // The argument each marker stands at, in the application's numbering:
  // a return value's marker first (the call text carries it last).
  std::vector<std::size_t> places;
  // Leaves out the return value's marker at the end; the test for an empty list keeps the unsigned
  // subtraction from wrapping. For the arguments ?, 5, ? with a return value, plain is 2 and the
  // places become 2, 0.
  const std::size_t plain = arguments.size() - (Call.ReturnValue && !arguments.empty() ? 1 : 0);
  if (plain < arguments.size()) places.push_back(plain);
  for (std::size_t i = 0; i < plain; ++i)
    if (IsMarker(arguments[i])) places.push_back(i);
  CallParams.assign(places.size(), {false, TServerParamDescription()});
  // Without markers there is nothing to describe, so the server is not asked and CallInputs stays
  // unknown.
  if (places.empty()) return;
  std::unique_ptr<TJWRecordSet> probe;
  try {
    probe = CreateRecordSet();
    auto* recordSet = dynamic_cast<TGDSRecordSet*>(probe.get());
    if (recordSet == nullptr) {
      FreeRecordSet(std::move(probe));
      return;
    }
    // The procedure's inputs: the most leading arguments the server
    // prepares the call with.
    std::size_t inputs = arguments.size() + 1;
    // Tries the full argument list first and then one fewer each time, down to none. With three
    // arguments and a procedure of two inputs, k = 3 fails to prepare and k = 2 succeeds, so the
    // argument at place 2 stands for output 0. If nothing prepares, inputs keeps its start value,
    // one above the argument count, and the block after the loop is skipped.
    for (std::size_t k = arguments.size() + 1; k-- > 0;) {
      std::string list;
      for (std::size_t i = 0; i < k; ++i) list += (i > 0 ? "," : "") + arguments[i];
      try {
        // An earlier try may have left the record set prepared, and it has to be released before
        // it takes another text.
        if (recordSet->Prepared) recordSet->Unprepare();
        recordSet->SetSQL("EXECUTE PROCEDURE " + Call.Name + (k > 0 ? "(" + list + ")" : std::string()));
        recordSet->Prepare();
        inputs = k;
        break;
      } catch (const std::exception&) {
      }
    }
    if (inputs <= arguments.size()) {
      CallInputs = inputs;
      for (std::size_t n = 0; n < places.size(); ++n) {
        const std::size_t at = places[n];
        TGDSRecordSet::TInputDescription var;
        bool described = false;
        if (at < inputs) {
          // Literals are part of the text and have no input variable, so only the markers before
          // this one are counted: in 5, ? the marker at place 1 is input 0. Outputs below go by
          // place instead, since each argument after the inputs stands for one output.
          const auto index = std::count_if(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(at),
                                           [](const std::string& a) { return IsMarker(a); });
          described = recordSet->DescribeInput(static_cast<int>(index), var);
        } else {
          described = recordSet->DescribeOutput(static_cast<int>(at - inputs), var);
        }
        if (described)
          CallParams[n].first = DescribeServerVar(var, [](int) { return 0; }, CallParams[n].second);
      }
    }
    FreeRecordSet(std::move(probe));
  } catch (...) {
    // The markers stay undescribed: SQLDescribeParam gives its default.
    for (auto& param : CallParams) param.first = false;
    try {
      // The probe is null here when FreeRecordSet had already taken it before the exception, so it
      // is not released twice.
      if (probe) FreeRecordSet(std::move(probe));
    } catch (...) {
    }
  }
}

void TODBCCustomInterBaseStatement::SetParamNull(TAppDesc& record, std::uint64_t row) {
  TODBCStatement::SetParamNull(record, row);
  // A null pointer means that there is no buffer for this row, and only the base's indicator is
  // written.
  auto* data = static_cast<std::uint8_t*>(record.GetDataPtrForRow(row));
  if (data == nullptr) return;
  const std::int64_t octets = record.GetOctetLength();
  switch (record.GetDataType()) {
    case dtString:
    case dtBytes:
      if (octets > 0) data[0] = 0;
      break;
    case dtWideString:
      // The terminator takes two bytes, so a one-byte buffer is left untouched rather than
      // overrun.
      if (octets > 1) std::memset(data, 0, 2);
      break;
    default:
      break;
  }
}

// ---- Private record sets ----

std::unique_ptr<TJWRecordSet> TODBCCustomInterBaseStatement::CreateRecordSet() {
  TODBCCustomInterBaseConnection* connection = GetInterBaseConnection();
  std::unique_ptr<TJWRecordSet> recordSet = NewRecordSet();
  recordSet->DirectFetch = false;
  recordSet->SetConnection(&connection->GetInternalConnection());
  recordSet->SetTransaction(connection->GetSharedTransaction());
  // Started before the record set is handed out, so the caller can prepare or open it at once.
  connection->EnsureTransactionStarted();
  return recordSet;
}

void TODBCCustomInterBaseStatement::FreeRecordSet(std::unique_ptr<TJWRecordSet> recordSet) {
  if (!recordSet) return;
  TODBCCustomInterBaseConnection* connection = GetInterBaseConnection();
  // The cursor is closed before the commit. The commit is a retaining one because other statements
  // may have cursors open in the same transaction, and a full commit would close them.
  recordSet->Close();
  // Only under auto-commit: outside it the transaction holds the
  // application's own uncommitted work.
  if (connection->Transactions().AutoCommit() && connection->GetSharedTransaction()->GetInTransaction())
    connection->CommitRetaining();
  recordSet.reset();
}

// ---- Descriptors ----

namespace {

const TJWFieldDesc* FirebirdField(const TFieldDesc* field) { return dynamic_cast<const TJWFieldDesc*>(field); }

}  // namespace

bool TCustomInterBaseIRDesc::LongTextAsLongTypes() const {
  const TODBCDescriptors* owner = GetOwner();
  // A record without an owner or a matching connection counts as having the setting off.
  const auto* connection = owner != nullptr ? dynamic_cast<const TODBCConnection*>(owner->GetConnection()) : nullptr;
  return connection != nullptr && connection->ClientSettings().LongTextAsLongTypes();
}

SQLSMALLINT TCustomInterBaseIRDesc::GetConciseType() const {
  const SQLSMALLINT type = TIRDesc::GetConciseType();
  if (!LongTextAsLongTypes()) return type;
  const TJWFieldDesc* field = FirebirdField(GetField());
  // The limit itself is not long: a length of 8000 keeps the base type and 8001 becomes
  // SQL_LONGVARCHAR.
  if (field != nullptr && (field->DBType == dbtChar || field->DBType == dbtVarchar) && field->Length > 8000)
    return SQL_LONGVARCHAR;
  return type;
}

std::int64_t TCustomInterBaseIRDesc::GetLength() const {
  const TJWFieldDesc* field = FirebirdField(GetField());
  if (field != nullptr) {
    // A blob has no declared length: the size rules give it the largest
    // size the driver reports (the record's length word is not a size).
    if (field->DBType == dbtBlob || field->DBType == dbtText) return 0;
    if (field->DBType == dbtChar || field->DBType == dbtVarchar) {
      // A table column the server describes cut to its message's limit
      // keeps its declared characters.
      const auto* column = dynamic_cast<const TZQNFieldDesc*>(field);
      // The declared length is used only when it exceeds the described one. Otherwise the
      // described length stands, also for columns that carry no declared length, such as those of
      // another field class.
      if (column != nullptr && column->DeclaredLength > field->DBLength) return column->DeclaredLength;
      return field->DBLength;
    }
    if (field->DBType == dbtArray && LongTextAsLongTypes()) return 2000;
    if (field->DBType == dbtNumeric || field->DBType == dbtDecimal) {
      const auto* column = dynamic_cast<const TZQNFieldDesc*>(field);
      // Without a known declared precision the number falls through to the base length.
      if (column != nullptr && column->DeclaredPrecision > 0) return column->DeclaredPrecision;
    }
  }
  return TIRDesc::GetLength();
}

std::int64_t TCustomInterBaseIRDesc::GetOctetLength() const {
  const auto* field = dynamic_cast<const TZQNFieldDesc*>(GetField());
  if (field == nullptr || (field->DBType != dbtChar && field->DBType != dbtVarchar)) return TIRDesc::GetOctetLength();
  switch (GetConciseType()) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: {
      // 8-bit text arrives in the character set the server describes it
      // in (the connection's, or the column's own where none is
      // converted), as many characters as the server describes (which
      // its message may cut from the declared ones).
      IODBCTypeCatalog* catalog = GetOwner()->GetTypeCatalog();
      if (catalog == nullptr) return 0;
      const Variant answer = catalog->GetBufferLength(GetConciseType(), field->DBLength);
      // A catalog answer of 10 with 4 bytes per character gives 40 bytes. A null answer counts as
      // 0, and a character length below 1 is taken as 1 so that it cannot wipe out the size.
      return (answer.IsNull() ? 0 : answer.AsInt64()) * std::max(field->CharLength, 1);
    }
    default:
      return TIRDesc::GetOctetLength();
  }
}

std::unique_ptr<TIRDesc> TODBCCustomInterBaseDescriptors::CreateIRDRecord() {
  return std::make_unique<TCustomInterBaseIRDesc>(this);
}

SQLSMALLINT TODBCCustomInterBaseDescriptors::DataTypeToCType(int dataType, int subType) const {
  switch (dataType) {
    case dtFloat:
      return subType == FloatSubType ? SQL_C_FLOAT : SQL_C_DOUBLE;
    case dtTimeWithZone:
      return SQL_C_TYPE_TIME;
    case dtTimeStampWithZone:
      return SQL_C_TYPE_TIMESTAMP;
    default:
      return TODBCDescriptors::DataTypeToCType(dataType, subType);
  }
}

void TODBCCustomInterBaseDescriptors::SQLTypeToDataType(int sqlType, int& dataType, int& subType) const {
  // This mapping works in one direction only: DataTypeToSQLType reports dtArray as SQL_VARCHAR, so
  // the array type does not come back from it.
  if (sqlType == SqlArrayType) {
    dataType = dtArray;
    subType = 0;
    return;
  }
  TODBCDescriptors::SQLTypeToDataType(sqlType, dataType, subType);
}

SQLSMALLINT TODBCCustomInterBaseDescriptors::DataTypeToSQLType(int dataType, int subType) const {
  switch (dataType) {
    case dtFloat:
      return subType == FloatSubType ? SQL_REAL : SQL_DOUBLE;
    case dtFMTBCD:
      // ApplyMapRules turns both exact number types into dtFMTBCD, so the sub type is all that
      // still tells DECIMAL from NUMERIC. Any other sub type is reported as NUMERIC.
      return subType == dbtDecimal ? SQL_DECIMAL : SQL_NUMERIC;
    case dtArray:
      return SQL_VARCHAR;
    case dtTimeWithZone:
      return VersionedDateTimeType(SQL_TYPE_TIME);
    case dtTimeStampWithZone:
      return VersionedDateTimeType(SQL_TYPE_TIMESTAMP);
    default:
      return TODBCDescriptors::DataTypeToSQLType(dataType, subType);
  }
}

TDataType TODBCCustomInterBaseDescriptors::GetFieldSubDataType(const TFieldDesc& field) const {
  const TJWFieldDesc* column = FirebirdField(&field);
  // Applies only while the field carries no sub type of its own; one that is already set goes to
  // the base unchanged.
  if (column != nullptr && column->DBType == dbtBinary &&
      (field.DataType() == dtVarBytes || field.DataType() == dtExtVarBytes) && field.SubDataType() == 0)
    return dtBytes;
  return TODBCDescriptors::GetFieldSubDataType(field);
}

IODBCTypeCatalog* TODBCCustomInterBaseDescriptors::GetTypeCatalog() const {
  return ODBC_Catalog::TypeCatalogOf(this);
}
