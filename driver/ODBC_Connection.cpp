// The ODBC connection handle.
#include "driver/ODBC_Connection.h"

#include <chrono>
#include <cstring>
#include <string>

#include "access/JWCommand.h"
#include "access/JWRecordSet.h"
#include "access/JWSQLInfo.h"
#include "access/JWTransaction.h"
#include "base/QsTypes.h"
#include "driver/ODBC_Consts.h"
#include "driver/ODBC_Errors.h"
#include "driver/ODBC_Statement.h"
#include "driver/ODBC_Types.h"
#include "typemap/MapRules.h"

namespace {

// The access-layer connection of a driver built without a database layer:
// it keeps its properties but refuses to connect.
class TUnboundConnection : public TJWConnection {
 public:
  const TJWTransactionClass& GetTransactionClass() override { return TJWTransactionClass::Base(); }
  const TJWCommandClass& GetCommandClass() override { return TJWCommandClass::Base(); }
  void Connect(const std::string&) override {
    throw Exception("This driver build has no database access layer; connecting is not possible");
  }
  // Connect throws before any link exists, so there is nothing to close here and clearing the flag
  // is enough.
  void Disconnect() override { Connected = false; }
  std::string GetServerVersion() override { return std::string(); }
};

// The factory behind TODBCConnection::Class(). It passes the environment on as the owner of the
// new connection and hands the result back as the base type.
class TBaseConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnectionBase> Create(TODBCEnvironment* owner) const override {
    return TODBCConnection::New<TODBCConnection>(owner);
  }
};

// A boolean variant is used as it is; anything else is turned into text and parsed. Text that does
// not parse gives the fallback and no error, so a misspelt value for a property whose fallback is
// true leaves that property true. The fallback is returned explicitly because a failed parse may
// have touched result.
bool PropAsBoolean(const Variant& value, bool fallback) {
  if (value.VarType() == varBoolean) return value.AsBoolean();
  bool result = fallback;
  if (!TryStrToBool(VarToStr(value), result)) return fallback;
  return result;
}

// Boolean connection-string properties are reported as text, not as boolean variants. SetProp
// takes either form back through PropAsBoolean.
Variant BooleanText(bool value) { return Variant(std::string(value ? "True" : "False")); }

// ODBC passes integer attributes inside the pointer argument itself, so the pointer's own value is
// the number and must not be dereferenced. Only the low 32 bits are kept, also where pointers have
// 64.
std::int32_t PointerInteger(SQLPOINTER value) {
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(value));
}

// T decides how many bytes land in the application's buffer, so callers name it explicitly: on a
// 64-bit platform SQLULEN writes 8 bytes and SQLUINTEGER 4. The copy is done with memcpy because
// the buffer need not be aligned for T. A null target is skipped, which spares callers the check.
template <class T>
void WriteValue(SQLPOINTER target, T value) {
  if (target != nullptr) std::memcpy(target, &value, sizeof(T));
}

}  // namespace

// ---- Construction ----

TODBCConnection::TODBCConnection(TODBCEnvironment* owner) : TODBCConnectionBase(owner) {}

// The instance is built on the first call and shared by every later one; the language makes that
// first construction thread-safe.
const TODBCConnectionClass& TODBCConnection::Class() {
  static const TBaseConnectionClass instance;
  return instance;
}

// The order matters. The internal connection comes first because GetProp and SetProp, which the
// builder calls back into, forward unknown codes to it. The builder must exist before
// InitConnectProps, which looks up a parameter in it.
void TODBCConnection::Init() {
  InternalConnection = CreateInternalConnection();
  // Auto-commit is kept twice: this property belongs to the access layer, while
  // TransactionSettings holds what the application asked for. They may differ. With auto-commit
  // switched off, the property stays true until BeginManualTransaction opens a transaction.
  InternalConnection->SetProp(JWProps::prAutoCommit, Variant(true));
  InternalConnection->SetProp(JWProps::prConnectionTimeout,
                              Variant(static_cast<std::int32_t>(GetDefaultLoginTimeout())));
  StatementSettings.SetQueryTimeout(GetDefaultQueryTimeout());
  Builder = CreateConnectionStringBuilder();
  Detector.Reset();
  StatementSettings.SetPrefetchRows(25);
  TransactionSettings.SetAutoCommit(true);
  TransactionSettings.SetIsolation(SQL_TXN_READ_COMMITTED);
  StatementSettings.SetMetadataId(false);
  CatalogState.SetAllowNullStrings(true);
  CatalogState.SetEmptyStringsAsNull(false);
  ValueState.SetOption10011(true);
  ValueState.SetRegionalNumbers(false);
  ValueState.SetRegionalDateTime(false);
  ValueState.SetStringTypes(stmDefault);
  ValueState.SetODBCBehavior(0);
  InitConnectProps();
}

TODBCConnection::~TODBCConnection() {
  // Children first, while this connection is whole.
  BeginDestroy();
  // The pointer is null if Init never got as far as creating the connection. The open transaction
  // has to be finished before the disconnect, while the server can still be told how to end it.
  if (InternalConnection) {
    FinishTransactionOnFree();
    // An exception leaving a destructor would end the whole process, so it is swallowed here.
    try {
      if (InternalConnection->GetConnected()) InternalConnection->Disconnect();
    } catch (...) {
      // A failing disconnect must not stop the handle from going away.
    }
  }
  InternalConnection.reset();
  Builder.reset();
}

std::unique_ptr<TODBCStatementBase> TODBCConnection::CreateStatement() {
  return TODBCStatement::New<TODBCStatement>(this);
}

std::unique_ptr<TJWConnection> TODBCConnection::CreateInternalConnection() {
  return TJWConnection::New<TUnboundConnection>();
}

const TConnectionStringBuilderClass& TODBCConnection::GetConnectionStringBuilderClass() const {
  return TODBCConnectionStringBuilder::Class();
}

// The three callbacks let the builder read, write and find defaults for properties through this
// connection. They hold a plain pointer to it, so the builder must not outlive the connection; the
// destructor drops it for that reason.
std::unique_ptr<TODBCConnectionStringBuilder> TODBCConnection::CreateConnectionStringBuilder() {
  std::unique_ptr<TConnectionStringBuilder> builder = GetConnectionStringBuilderClass().Create(
      [this](int code) { return GetProp(code); }, [this](int code, const Variant& value) { SetProp(code, value); },
      [this](int code, Variant& value) { GetPropDefault(code, value); });
  // The cast is checked before ownership is released. When it fails, the unique_ptr still owns the
  // builder and frees it as the exception leaves.
  auto* odbcBuilder = dynamic_cast<TODBCConnectionStringBuilder*>(builder.get());
  if (odbcBuilder == nullptr) throw EInvalidCast("The connection-string builder is not an ODBC builder");
  builder.release();
  return std::unique_ptr<TODBCConnectionStringBuilder>(odbcBuilder);
}

// ---- Connection string and properties ----

std::string TODBCConnection::GetConnectionString() { return Builder->GetConnectionString(); }

void TODBCConnection::SetConnectionString(const std::string& text) {
  // An unchanged text is no change at all, so a live connection and its statements survive it. Any
  // other text disconnects first, which also frees the child handles.
  if (text == GetConnectionString()) return;
  Disconnect();
  // The origin starts again from ctDriver, so that the kind of an earlier string does not carry
  // over into this one. It has to be reset before the builder applies the new keys.
  OriginSettings.SetKind(ctDriver);
  Builder->SetConnectionString(text);
  // An unknown key is only a warning: 01S00 is in the warning class, and the recognised keys have
  // already been applied.
  if (Builder->UnknownKeySeen) PostState(ss01S00);
}

// Codes that belong to the ODBC driver are answered from the settings objects of this class; every
// other code goes to the access-layer connection. SetProp splits the codes the same way, so a new
// code of the driver's own needs a case in both.
Variant TODBCConnection::GetProp(int propCode) {
  switch (propCode) {
    case ODBCProp::QueryTimeout:
      return Variant(StatementSettings.QueryTimeout());
    case ODBCProp::Driver:
      return Variant(OriginSettings.KeyText(ctDriver));
    case ODBCProp::DSN:
      return Variant(OriginSettings.KeyText(ctDSN));
    case ODBCProp::FileDSN:
      return Variant(OriginSettings.KeyText(ctFileDSN));
    case ODBCProp::SaveFile:
      return Variant(OriginSettings.KeyText(ctSaveFile));
    case ODBCProp::Option10005:
      return Variant(OriginSettings.Option10005());
    case ODBCProp::Description:
      // SetProp accepts a description without keeping it, so there is nothing to give back.
      return Variant(std::string());
    case ODBCProp::ReadOnly:
      return Variant(TransactionSettings.ReadOnly());
    case ODBCProp::AllowNullStringsInMetadata:
      return BooleanText(CatalogState.AllowNullStrings());
    case ODBCProp::EmptyStringsAsNullInMetadata:
      return BooleanText(CatalogState.EmptyStringsAsNull());
    case ODBCProp::Option10011:
      return BooleanText(ValueState.Option10011());
    case ODBCProp::RegionalNumberSettings:
      return BooleanText(ValueState.RegionalNumbers());
    case ODBCProp::RegionalDateTimeSettings:
      return BooleanText(ValueState.RegionalDateTime());
    case ODBCProp::PrefetchRows:
      return Variant(IntToStr(StatementSettings.PrefetchRows()));
    case ODBCProp::StringTypes:
      return Variant(static_cast<std::int32_t>(ValueState.StringTypes()));
    case ODBCProp::ODBCBehavior:
      return Variant(ValueState.ODBCBehavior());
    case ODBCProp::ConfigLibrary:
      return Variant(GetDataSources().ConfiguredLibrary());
    default: {
      Variant value;
      InternalConnection->GetProp(propCode, value);
      return value;
    }
  }
}

void TODBCConnection::SetProp(int propCode, const Variant& value) {
  switch (propCode) {
    case ODBCProp::QueryTimeout:
      StatementSettings.SetQueryTimeout(value.AsInteger());
      return;
    case ODBCProp::Driver:
    case ODBCProp::DSN:
    case ODBCProp::FileDSN:
    case ODBCProp::SaveFile: {
      const std::string text = VarToStr(value);
      // The table is indexed by the distance from ODBCProp::Driver, so the four codes must stay
      // consecutive and in this order. ODBCProp::DSN, one above Driver, picks kinds[1], which is
      // ctDSN. Renumbering the codes without changing the table would store a text under the wrong
      // kind or read past the end.
      static constexpr TConnectType kinds[] = {ctDriver, ctDSN, ctFileDSN, ctSaveFile};
      OriginSettings.SetKeyText(kinds[propCode - ODBCProp::Driver], text);
      return;
    }
    case ODBCProp::Option10005:
      OriginSettings.SetOption10005(VarToStr(value));
      return;
    case ODBCProp::Description:
      return;
    case ODBCProp::ReadOnly:
      TransactionSettings.SetReadOnly(PropAsBoolean(value, false));
      return;
    case ODBCProp::AllowNullStringsInMetadata:
      // The fallback for unreadable text is the value Init gives this setting. A change of the
      // default in Init needs the same change here.
      CatalogState.SetAllowNullStrings(PropAsBoolean(value, true));
      return;
    case ODBCProp::EmptyStringsAsNullInMetadata:
      CatalogState.SetEmptyStringsAsNull(PropAsBoolean(value, false));
      return;
    case ODBCProp::Option10011:
      ValueState.SetOption10011(PropAsBoolean(value, true));
      return;
    case ODBCProp::RegionalNumberSettings:
      ValueState.SetRegionalNumbers(PropAsBoolean(value, false));
      return;
    case ODBCProp::RegionalDateTimeSettings:
      ValueState.SetRegionalDateTime(PropAsBoolean(value, false));
      return;
    case ODBCProp::PrefetchRows: {
      int rows = 0;
      // Text that is not a number, and numbers below 1, are ignored without an error. After Init,
      // "0" or "abc" therefore leaves the prefetch at 25 rows.
      if (TryStrToInt(VarToStr(value), rows) && rows > 0) StatementSettings.SetPrefetchRows(rows);
      return;
    }
    case ODBCProp::StringTypes:
      ValueState.SetStringTypes(static_cast<TStringTypesMode>(static_cast<std::uint8_t>(value.AsInteger())));
      return;
    case ODBCProp::ODBCBehavior: {
      const std::int32_t version = value.AsInteger();
      // 0 means that the connection does not override the version, and GetODBCVersion then asks
      // the base class; 2 and 3 force that behaviour. The check comes before the store, so a
      // refused value leaves the old one in place.
      if (version != 0 && version != 2 && version != 3) throw Exception("Invalid ODBC version");
      ValueState.SetODBCBehavior(version);
      return;
    }
    case ODBCProp::ConfigLibrary:
      GetDataSources().ConfigureLibrary(VarToStr(value));
      return;
    default:
      InternalConnection->SetProp(propCode, value);
      return;
  }
}

// Supplies defaults to the connection-string builder from what the application set by attribute.
// The value is written only where the connection has something to offer; otherwise it stays as the
// caller passed it in.
void TODBCConnection::GetPropDefault(int propCode, Variant& value) {
  switch (propCode) {
    case JWProps::prConnectionTimeout:
      value = Variant(OriginSettings.LoginTimeout());
      break;
    case JWProps::prDatabase:
      if (SupportsCatalogs()) value = Variant(CatalogState.PendingCatalog());
      break;
    case JWProps::prRefreshOption30:
    case ODBCProp::ReadOnly:
      // This looks at the requested access mode and not at ReadOnly, because ReadOnly can also be
      // set by the connection string itself.
      if (SupportsReadOnly() && TransactionSettings.AccessMode() == SQL_MODE_READ_ONLY) value = Variant(true);
      break;
    default:
      break;
  }
}

// Resets what an application can set ahead of a connect: access mode 0 is SQL_MODE_READ_WRITE, and
// no catalog is pending. The login time-out comes from the builder's own parameter default, where
// a null or empty default counts as 0. Without such a parameter the stored time-out is left alone.
void TODBCConnection::InitConnectProps() {
  TransactionSettings.SetAccessMode(0);
  CatalogState.SetPendingCatalog(std::string());
  if (const TConnectionStringParam* param = Builder->FindParamByProp(JWProps::prConnectionTimeout))
    OriginSettings.SetLoginTimeout(
        param->DefaultValue.IsNull() || param->DefaultValue.IsEmpty() ? 0 : param->DefaultValue.AsInteger());
}

// ---- Catalog, schema, user, collation ----

std::string TODBCConnection::GetCurrentCatalog() {
  // With real catalogs the answer is the database property. Without them "default" is reported in
  // two cases: when the driver always uses a default catalog name, or when it allows one and
  // client detection has switched ReportDefaultCatalog on. In all other cases the name is empty.
  if (SupportsCatalogs()) return GetDatabaseName();
  if (UseDefaultCatalogName() || (AllowDefaultCatalog() && ClientState.ReportDefaultCatalog())) return "default";
  return std::string();
}

void TODBCConnection::SetCurrentCatalog(const std::string& name) {
  if (SupportsCatalogs()) SetDatabaseName(name);
}

std::string TODBCConnection::GetCurrentSchema() { return UseDefaultSchemaName() ? "default" : std::string(); }

std::string TODBCConnection::GetDefaultCollationSQL() {
  throw Exception("The GetDefaultCollationSQL function must be overriden");
}

std::string TODBCConnection::GetDefaultCollation() {
  // The collation is asked for once per connection and then served from CatalogState; Disconnect
  // clears it, since the next server may differ. A failing query leaves the text empty, so the
  // caller gets no error and the next call tries again.
  if (IsConnected() && CatalogState.DefaultCollation().empty()) {
    try {
      const Variant value = ExecuteScalar(GetDefaultCollationSQL(), 1);
      if (!value.IsNull()) CatalogState.SetDefaultCollation(VarToStr(value));
    } catch (const std::exception&) {
      CatalogState.SetDefaultCollation(std::string());
    }
  }
  return CatalogState.DefaultCollation();
}

std::string TODBCConnection::GetDBMSVersion() { return InternalConnection->GetServerVersion(); }

// Runs a query and returns one field of its first row. The field number starts at 1. Null comes
// back when there is no record set, no row, a field number out of range or a null field, so
// callers cannot tell these cases apart. Errors of the query itself are passed on as exceptions.
Variant TODBCConnection::ExecuteScalar(const std::string& sql, int field) {
  Variant result = Variant::Null();
  std::unique_ptr<TJWRecordSet> recordSet = InternalConnection->OpenRecordSet(sql);
  if (!recordSet) return result;
  void* buffer = nullptr;
  try {
    buffer = recordSet->AllocRecBuf();
    recordSet->GetNextRecord(buffer);
    const auto& fields = recordSet->RecordFields();
    // End of data is known only after the first fetch, so it is tested here and not before
    // GetNextRecord. Field 1 is fields[0], hence the subtraction on the next line.
    if (!recordSet->GetEOF() && field >= 1 && field <= static_cast<int>(fields.size())) {
      TFieldDesc* desc = fields[static_cast<std::size_t>(field - 1)];
      if (!recordSet->GetNull(desc, buffer)) recordSet->GetFieldAsVariant(desc, buffer, result);
    }
  } catch (...) {
    // The buffer is null if the allocation itself threw. Both ways out free the buffer first and
    // then give the record set back to the connection that opened it.
    if (buffer != nullptr) TMemData::FreeRecBuf(buffer);
    InternalConnection->ReleaseInternalRecordSet(recordSet);
    throw;
  }
  TMemData::FreeRecBuf(buffer);
  InternalConnection->ReleaseInternalRecordSet(recordSet);
  return result;
}

// ---- Connecting ----

void TODBCConnection::Connect() {
  ClearLinkLost();
  // The steady clock is used because a change of the system time during the connect must not make
  // the elapsed time look longer or shorter.
  const auto started = std::chrono::steady_clock::now();
  try {
    DoConnect();
  } catch (const EJWError& error) {
    // The client library ends a connect at the login time-out with a
    // network error of its own ("connection rejected by remote
    // interface"): a failure that came when the time was up is the
    // time-out (HYT00); refused credentials stay what they are.
    const std::int32_t seconds = GetLoginTimeout();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // A failure counts as a time-out from a quarter of a second before the limit, as the client
    // may give up slightly early. With a limit of 15 seconds, an error after 14.8 seconds becomes
    // HYT00 and one after 3 seconds is passed on unchanged. A limit of 0 means no time-out, so
    // nothing is translated. SQLSTATE class 28 is a refused login.
    if (seconds <= 0 || elapsed < std::chrono::seconds(seconds) - std::chrono::milliseconds(250) ||
        error.SQLState.compare(0, 2, "28") == 0)
      throw;
    // The native error code and the original message are kept inside the new error, so the
    // application still sees the cause.
    throw EJWError(error.ErrorCode, std::string("Login timeout expired: ") + error.what(), "HYT00");
  }
  // Reached only after a successful connect, since each failure leaves by exception.
  ApplyMapRules();
}

void TODBCConnection::DoConnect() {
  // The connect text is empty because SetProp and the setters have already handed the settings
  // over one by one.
  InternalConnection->Connect(std::string());
  const TFormatSettings driver = *ODBC_Common::DriverFormatSettings();
  // Starts from the process defaults and overwrites each group that is not meant to be regional
  // with the driver's fixed formats. Numbers and dates are switched separately: with
  // RegionalNumbers on and RegionalDateTime off, the separators of numbers stay regional while
  // dates, times and names come from the driver. A field in neither group keeps the process
  // default.
  TFormatSettings settings = DefaultFormatSettings();
  if (!ValueState.RegionalNumbers()) {
    settings.DecimalSeparator = driver.DecimalSeparator;
    settings.ThousandSeparator = driver.ThousandSeparator;
  }
  if (!ValueState.RegionalDateTime()) {
    settings.DateSeparator = driver.DateSeparator;
    settings.TimeSeparator = driver.TimeSeparator;
    settings.ShortDateFormat = driver.ShortDateFormat;
    settings.LongDateFormat = driver.LongDateFormat;
    settings.ShortTimeFormat = driver.ShortTimeFormat;
    settings.LongTimeFormat = driver.LongTimeFormat;
    settings.TimeAMString = driver.TimeAMString;
    settings.TimePMString = driver.TimePMString;
    settings.ShortMonthNames = driver.ShortMonthNames;
    settings.LongMonthNames = driver.LongMonthNames;
    settings.ShortDayNames = driver.ShortDayNames;
    settings.LongDayNames = driver.LongDayNames;
    settings.TwoDigitYearCenturyWindow = driver.TwoDigitYearCenturyWindow;
  }
  // The formats are stored only once the link is up; a failed connect leaves the earlier ones in
  // place.
  ValueState.SetFormat(settings);
}

// The detector and the cached collation belong to one connection and must not leak into the next.
// Child handles are freed while the link still stands, repeated until none is left. If that fails,
// the link is closed all the same and the error passed on.
void TODBCConnection::Disconnect() {
  try {
    Detector.Reset();
    CatalogState.SetDefaultCollation(std::string());
    while (GetChildCount() > 0) FreeChildren();
  } catch (...) {
    InternalConnection->Disconnect();
    throw;
  }
  InternalConnection->Disconnect();
}

// The base class has no mapping rules of its own, so applying them means emptying the list. It
// runs after each successful connect and again when a compatibility switch that affects types
// changes.
void TODBCConnection::ApplyMapRules() { InternalConnection->GetMapRules().Clear(); }

// ---- Answers ----

std::string TODBCConnection::GetReservedKeywords() { throw Exception("GetReservedKeywords must be overridden"); }

std::string TODBCConnection::GetInfoString(SQLUSMALLINT infoType) {
  // A driver that reports a default catalog name needs the separator and the term as well, or
  // applications could not build qualified names. GetInfoYesNo uses the same condition for
  // SQL_CATALOG_NAME, and the two must agree. An empty string is how ODBC reports an unsupported
  // element.
  const bool catalogs = SupportsCatalogs() || UseDefaultCatalogName();
  switch (infoType) {
    case SQL_SEARCH_PATTERN_ESCAPE:
      return "\\";
    case SQL_SCHEMA_TERM:
      return SupportsSchemas() || UseDefaultSchemaName() ? "schema" : "";
    case SQL_PROCEDURE_TERM:
      return SupportsProcedures() ? "procedure" : "";
    case SQL_CATALOG_NAME_SEPARATOR:
      return catalogs ? "." : "";
    case SQL_CATALOG_TERM:
      return catalogs ? "database" : "";
    case SQL_TABLE_TERM:
      return "table";
    case SQL_KEYWORDS:
      return GetReservedKeywords();
    default:
      return std::string();
  }
}

std::string TODBCConnection::GetInfoYesNo(SQLUSMALLINT infoType) {
  switch (infoType) {
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_OUTER_JOINS:
    case SQL_INTEGRITY:
    case SQL_COLUMN_ALIAS:
    case SQL_LIKE_ESCAPE_CLAUSE:
      return "Y";
    case SQL_PROCEDURES:
      return SupportsProcedures() ? "Y" : "N";
    case SQL_CATALOG_NAME:
      return SupportsCatalogs() || UseDefaultCatalogName() ? "Y" : "N";
    default:
      // Whatever is not listed counts as unsupported. That is the cautious answer, because an
      // application then avoids the feature.
      return "N";
  }
}

std::uint32_t TODBCConnection::GetInfoDbmsValue(SQLUSMALLINT infoType) {
  if (infoType < 22 || infoType > 173) return 0;
  // Schema and catalog usage: DML, table and index definitions, plus
  // privilege definitions and procedure calls when supported.
  const auto usage = [this](bool supported) -> std::uint32_t {
    if (!supported) return 0;
    // 13 is 1 for DML, 4 for table definitions and 8 for index definitions. Privilege definitions
    // add 0x10 and procedure calls 2, so a driver with everything reports 31.
    std::uint32_t value = 13;
    // This calls the enclosing method again. It ends after one step, because SQL_SQL92_GRANT has
    // no case below and is answered by the default branch; giving it a case that uses this lambda
    // would recurse without end.
    if (GetInfoDbmsValue(SQL_SQL92_GRANT) != 0) value += 0x10;
    if (SupportsProcedures()) value += 2;
    return value;
  };
  switch (infoType) {
    case SQL_IDENTIFIER_CASE:
      // The results are ODBC's own codes: 1 for upper, 2 for lower, 3 for case-sensitive and 4 for
      // mixed case stored as written but compared without case.
      switch (GetSQLInfo().IdentCase()) {
        case icUpper:
          return 1;
        case icLower:
          return 2;
        case icMixedCaseSensitive:
          return 3;
        default:
          return 4;
      }
    case SQL_SCHEMA_USAGE:
      return usage(SupportsSchemas() || UseDefaultSchemaName());
    case SQL_CATALOG_USAGE:
      return usage(SupportsCatalogs() || UseDefaultCatalogName());
    case SQL_CATALOG_LOCATION:
      // Only real catalogs count here, unlike in the usage answer above. 1 says that the catalog
      // stands at the start of a qualified name, 0 that there is none.
      return SupportsCatalogs() ? 1 : 0;
    case SQL_CREATE_SCHEMA:
      // 3 combines the bit for CREATE SCHEMA (1) with the bit for its AUTHORIZATION clause (2).
      return SupportsSchemas() ? 3 : 0;
    case SQL_DROP_SCHEMA:
      return SupportsSchemas() ? 1 : 0;
    default:
      return ODBC_Consts::BaseDbmsInfoValue(infoType);
  }
}

std::uint32_t TODBCConnection::GetInfoDriverValue(SQLUSMALLINT infoType) {
  return ODBC_Consts::BaseDriverInfoValue(infoType);
}

std::string TODBCConnection::GetDriverName() { return GetEnvironment()->GetDriverName(); }

std::string TODBCConnection::GetDriverVersion() {
  return TODBCEnvironment::GetDriverVersionText(GetEnvironment()->GetClass().GetDriverInfoClass().GetVersion());
}

std::string TODBCConnection::GetDriverODBCVerText() { return GetEnvironment()->GetDriverODBCVer(); }

// ---- Transactions ----

bool TODBCConnection::InTransaction() {
  // There are two ways to run transactions. Where the access layer works by its auto-commit
  // property, a transaction is open for as long as that property is false. Otherwise the internal
  // transaction object knows.
  if (UsesAutoCommitProperty()) {
    Variant value;
    InternalConnection->GetProp(JWProps::prAutoCommit, value);
    return !value.AsBoolean();
  }
  return InternalConnection->GetInternalTransaction()->GetInTransaction();
}

// Opens a transaction for an application that has switched auto-commit off. SetAutoCommit only
// records the wish, and the transaction itself begins here. True means that this call started it;
// false means that none was needed or one was already open, so a caller can tell whether it is the
// one to undo it.
bool TODBCConnection::BeginManualTransaction() {
  if (IsReadOnly() || TransactionSettings.AutoCommit() || InTransaction()) return false;
  if (UsesAutoCommitProperty())
    InternalConnection->SetProp(JWProps::prAutoCommit, Variant(false));
  else
    StartInternalTransaction();
  return true;
}

void TODBCConnection::CommitStatement() {
  // Nothing is done unless the driver commits after each statement and the application has
  // auto-commit on. In manual mode the work waits for EndTran.
  if (!CommitsEachStatement() || !TransactionSettings.AutoCommit()) return;
  try {
    // The retaining commit makes the work permanent but keeps the transaction context, so that
    // what is still open in it can go on being used. It does not count in TransactionEnds.
    CommitRetaining();
  } catch (const std::exception& error) {
    std::int32_t nativeError = 0;
    if (ODBC_Errors::ExceptionState(error, ssHY000, nativeError) == ss08S01) {
      // The link went while the commit was under way: the server may have
      // applied it, and nothing can be undone any more.
      MarkLinkLost();
      // 08007 tells the application that the outcome is unknown, which a plain lost-link error
      // would not. The mark set just before makes a later EndTran fail instead of reporting
      // success.
      throw EJWError(nativeError, error.what(), "08007");
    }
    // The statement's work must not stay in the transaction for a later
    // commit to apply: it is undone, and the commit's failure reported.
    DiscardUncommittedWork();
    // Rethrows the commit's own error. Exceptions caught inside DiscardUncommittedWork do not
    // replace it, as they were finished before this line.
    throw;
  }
}

// Tries the retaining rollback first, as it keeps the transaction context, and the full rollback
// only if that fails. CommitStatement calls this while it is handling another error, so nothing
// may be thrown from here.
void TODBCConnection::DiscardUncommittedWork() noexcept {
  TJWTransaction* transaction = InternalConnection->GetInternalTransaction();
  try {
    transaction->RollbackRetaining();
  } catch (...) {
    try {
      transaction->Rollback();
    } catch (...) {
      // Only a lost link keeps both from running, and it took the work.
    }
  }
}

void TODBCConnection::RollbackManualTransaction() {
  if (UsesAutoCommitProperty())
    InternalConnection->SetProp(JWProps::prAutoCommit, Variant(true));
  else
    Rollback();
}

// Undoes the work of a statement whose commit will not come. It acts only where CommitStatement
// would have committed, and leaves a manual transaction alone, since that is the application's to
// end. The result says whether an undo was attempted.
bool TODBCConnection::UndoUncommittedStatement() {
  if (!TransactionSettings.AutoCommit() || !CommitsEachStatement() || UsesAutoCommitProperty() || !InTransaction()) return false;
  DiscardUncommittedWork();
  return true;
}

bool TODBCConnection::StartReadOnlyTransaction() {
  TJWTransaction* transaction = InternalConnection->GetInternalTransaction();
  // Both properties have to be set before the start, because they describe the transaction about
  // to begin.
  transaction->SetProp(JWProps::prTransactionReadOnly, Variant(true));
  transaction->SetProp(JWProps::prIsolationLevel, Variant(static_cast<std::int32_t>(GetIsolationLevel())));
  transaction->StartTransaction();
  return true;
}

// A read-only transaction has no changes to keep, so a rollback ends it without loss.
void TODBCConnection::EndReadOnlyTransaction() { Rollback(); }

void TODBCConnection::StartInternalTransaction() {
  TJWTransaction* transaction = InternalConnection->GetInternalTransaction();
  transaction->SetProp(JWProps::prIsolationLevel, Variant(static_cast<std::int32_t>(GetIsolationLevel())));
  transaction->StartTransaction();
}

void TODBCConnection::Commit() {
  // The count goes up before the commit is tried, so a failed attempt counts too. Relaxed order is
  // enough for a plain counter; it must not be used to publish other data between threads.
  TransactionEnds.fetch_add(1, std::memory_order_relaxed);
  InternalConnection->GetInternalTransaction()->Commit();
  // Without this InTransaction would go on answering true in property mode. If the commit throws,
  // the line is not reached and the transaction still counts as open. In manual mode,
  // BeginManualTransaction sets the property to false again for the next transaction.
  if (UsesAutoCommitProperty()) InternalConnection->SetProp(JWProps::prAutoCommit, Variant(true));
}

void TODBCConnection::CommitRetaining() { InternalConnection->GetInternalTransaction()->CommitRetaining(); }

void TODBCConnection::Rollback() {
  TransactionEnds.fetch_add(1, std::memory_order_relaxed);
  InternalConnection->GetInternalTransaction()->Rollback();
  if (UsesAutoCommitProperty()) InternalConnection->SetProp(JWProps::prAutoCommit, Variant(true));
}

namespace {

// Translates an ODBC isolation value into the access layer's level. For an unknown value it
// returns false and leaves level untouched, and both callers turn that into an exception.
bool IsolationLevelOf(std::int32_t value, TJWIsolationLevel& level) {
  switch (value) {
    case SQL_TXN_READ_UNCOMMITTED:
      // The server has no dirty reads: the next stronger level serves.
      level = ilReadCommitted;
      return true;
    case SQL_TXN_READ_COMMITTED:
      level = ilReadCommitted;
      return true;
    case SQL_TXN_REPEATABLE_READ:
      level = ilRepeatableRead;
      return true;
    case SQL_TXN_SERIALIZABLE:
      level = ilIsolated;
      return true;
    default:
      return false;
  }
}

const char* const UnsupportedIsolation = "Internal error: unsupported transaction isolation level";

}  // namespace

TJWIsolationLevel TODBCConnection::GetIsolationLevel() const {
  TJWIsolationLevel level = ilReadCommitted;
  if (!IsolationLevelOf(TransactionSettings.Isolation(), level)) throw Exception(UnsupportedIsolation);
  return level;
}

void TODBCConnection::SetIsolationLevel(std::int32_t value) {
  TJWIsolationLevel level = ilReadCommitted;
  if (!IsolationLevelOf(value, level)) throw Exception(UnsupportedIsolation);
  // The value is stored as the application gave it, not as the level it maps to.
  // SQL_TXN_READ_UNCOMMITTED runs as ilReadCommitted but is read back through SqlGetConnectAttr as
  // what was set. The check above comes first, so a refused value changes nothing.
  TransactionSettings.SetIsolation(value);
  InternalConnection->SetIsolationLevel(level);
}

void TODBCConnection::SetAutoCommit(bool value) {
  if (value == TransactionSettings.AutoCommit()) return;
  // Switching auto-commit on commits the open transaction, as ODBC requires. If that commit
  // throws, the setting stays off and the application can still roll back. Switching it off starts
  // nothing yet.
  if (value && InTransaction()) {
    if (UsesAutoCommitProperty()) InternalConnection->SetProp(JWProps::prAutoCommit, Variant(true));
    Commit();
  }
  TransactionSettings.SetAutoCommit(value);
}

void TODBCConnection::FinishTransactionOnFree() noexcept {
  try {
    if (!InternalConnection || !InternalConnection->GetConnected() || !InTransaction()) return;
    // With auto-commit on, the application was never asked to commit, so work still open is kept.
    // In manual mode nobody confirmed it, so it is undone.
    if (TransactionSettings.AutoCommit())
      Commit();
    else
      Rollback();
  } catch (...) {
    // The handle goes away all the same; the server ends the transaction
    // when the attachment closes.
  }
}

void TODBCConnection::EndTran(SQLSMALLINT completionType) {
  // After a lost link nothing reaches the server, and whatever the
  // transaction did there is gone: no later commit may report it done.
  if (IsLinkLost())
    throw EJWError(0, completionType == SQL_COMMIT
                          ? "The connection to the server is lost; the transaction was not committed"
                          : "The connection to the server is lost",
                   "08S01");
  // Ending a transaction when none is open is a success in ODBC, not an error.
  if (!InTransaction()) return;
  if (completionType == SQL_COMMIT) {
    Commit();
  } else {
    Rollback();
    ConfirmLinkAfterRollback();
  }
}

void TODBCConnection::CancelRunning() { InternalConnection->CancelRequest(); }

void TODBCConnection::WithdrawCancel() noexcept {
  try {
    InternalConnection->ClearCancelRequest();
  } catch (...) {
  }
}

void TODBCConnection::AbortLink() { InternalConnection->AbortConnection(); }

// ---- Client detection ----

void TODBCConnection::ApplyDetected(unsigned flags) {
  // The flags are bits, so one detection may switch on several behaviours at once. Nothing here
  // switches one off again.
  if (flags & cfCompatA) SetReportDefaultCatalog(true);
  if (flags & cfCompatB) SetLongTextAsLongTypes(true);
  if (flags & cfCompatC) SetReplaceBareVarChar(true);
  if (flags & cfCompatD) SetClientCRecognised(true);
  if (flags & cfCompatE) SetAlternateDbmsName(true);
  if (flags & cfCompatF) SetClientERecognised(true);
  if (flags & cfCompatG) SetGetDataAnyOrder(true);
}

// Detection works from the info types an application asks for. SqlGetInfo feeds each request to
// all six detectors, and a result takes effect at once through ApplyDetected.
void TODBCConnection::DetectClientA(SQLUSMALLINT infoType) { ApplyDetected(Detector.DetectClientA(infoType)); }
void TODBCConnection::DetectClientB(SQLUSMALLINT infoType) { ApplyDetected(Detector.DetectClientB(infoType)); }
void TODBCConnection::DetectClientC(SQLUSMALLINT infoType) { ApplyDetected(Detector.DetectClientC(infoType)); }
void TODBCConnection::DetectClientD(SQLUSMALLINT infoType) { ApplyDetected(Detector.DetectClientD(infoType)); }
void TODBCConnection::DetectClientE(SQLUSMALLINT infoType) { ApplyDetected(Detector.DetectClientE(infoType)); }
void TODBCConnection::DetectClientF(SQLUSMALLINT infoType) { ApplyDetected(Detector.DetectClientF(infoType)); }

void TODBCConnection::DetectJetClient(const std::string& name) {
  if (ODBC_ClientDetection::IsJetClientName(name)) SetJetCompatibility(true);
}

void TODBCConnection::SetJetCompatibility(bool value) {
  // The flag lives in the environment, so it is seen by all connections of that environment. The
  // exchange returns the old value in one atomic step, and the map rules are built again only when
  // the value really changed.
  if (GetEnvironment()->JetCompatible.exchange(value) != value) ApplyMapRules();
}
void TODBCConnection::SetReportDefaultCatalog(bool value) { ClientState.SetReportDefaultCatalog(value); }
void TODBCConnection::SetLongTextAsLongTypes(bool value) {
  // The setter in ClientState tells whether the value changed. This switch and ClientERecognised
  // rebuild the map rules; the other ClientState setters just store their flag.
  if (ClientState.SetLongTextAsLongTypes(value)) ApplyMapRules();
}
void TODBCConnection::SetReplaceBareVarChar(bool value) { ClientState.SetReplaceBareVarChar(value); }
void TODBCConnection::SetClientCRecognised(bool value) { ClientState.SetClientCRecognised(value); }
void TODBCConnection::SetAlternateDbmsName(bool value) { ClientState.SetAlternateDbmsName(value); }
void TODBCConnection::SetClientERecognised(bool value) {
  if (ClientState.SetClientERecognised(value)) ApplyMapRules();
}
void TODBCConnection::SetGetDataAnyOrder(bool value) { ClientState.SetGetDataAnyOrder(value); }

std::string TODBCConnection::GetDbmsName() {
  TODBCEnvironment* environment = GetEnvironment();
  // The order decides when several switches are on: LongTextAsLongTypes wins over
  // AlternateDbmsName. Without either, the registered environment class gives the name, and this
  // connection's own environment does so if none is registered.
  if (ClientState.LongTextAsLongTypes()) return environment->GetCompatDbmsNameA();
  if (ClientState.AlternateDbmsName()) return environment->GetCompatDbmsNameB();
  const TODBCEnvironmentClass* registered = ODBC_Common::EnvironmentClass();
  return registered != nullptr ? registered->DbmsName() : environment->DbmsName();
}

// ---- Non-virtual services ----

int TODBCConnection::GetLoginTimeout() {
  Variant value;
  InternalConnection->GetProp(JWProps::prConnectionTimeout, value);
  // An unset property counts as 0, which Connect reads as no limit.
  return value.IsNull() || value.IsEmpty() ? 0 : value.AsInteger();
}

void TODBCConnection::SetLoginTimeout(int seconds) {
  // The value goes to two places: OriginSettings, from where GetPropDefault offers it to the
  // connection-string builder, and the access layer, which uses it for the connect.
  OriginSettings.SetLoginTimeout(seconds);
  InternalConnection->SetProp(JWProps::prConnectionTimeout, Variant(static_cast<std::int32_t>(seconds)));
}

std::string TODBCConnection::GetDatabaseName() {
  Variant value;
  InternalConnection->GetProp(JWProps::prDatabase, value);
  return value.IsNull() || value.IsEmpty() ? std::string() : VarToStr(value);
}

void TODBCConnection::SetDatabaseName(const std::string& name) {
  if (name != GetDatabaseName()) InternalConnection->SetProp(JWProps::prDatabase, Variant(name));
}

std::string TODBCConnection::GetServerName() const { return InternalConnection->GetServer(); }

void TODBCConnection::SetServerName(const std::string& name) { InternalConnection->SetServer(name); }

int TODBCConnection::GetPort() {
  Variant value;
  InternalConnection->GetProp(JWProps::prPort, value);
  return value.IsNull() || value.IsEmpty() ? 0 : value.AsInteger();
}

void TODBCConnection::SetPort(int value) {
  InternalConnection->SetProp(JWProps::prPort, Variant(static_cast<std::int32_t>(value)));
}

void TODBCConnection::SetUserName(const std::string& name) { InternalConnection->SetUsername(name); }

void TODBCConnection::SetPassword(const std::string& password) { InternalConnection->SetPassword(password); }

std::string TODBCConnection::GetPassword() const { return InternalConnection->GetPassword(); }

std::string TODBCConnection::GetUserName() {
  std::string name = InternalConnection->GetUsername();
  // The server may know the session under another name than the one used to log in, so it is asked
  // when there is a link and the driver has a query for it. In all other cases, and when the query
  // fails or gives null, the stored login name is returned.
  const std::string sql = IsConnected() ? GetCurrentUserSQL() : std::string();
  if (sql.empty()) return name;
  try {
    const Variant value = ExecuteScalar(sql, 1);
    if (!value.IsNull()) name = VarToStr(value);
  } catch (const std::exception&) {
    // The stored user name stands.
  }
  return name;
}

void TODBCConnection::SetAccessMode(std::int32_t value) {
  if (!SupportsReadOnly()) return;
  // The access mode is the application's request, which GetPropDefault offers to the builder,
  // while ReadOnly is the setting in force. Both are set together here. A driver without read-only
  // support ignores the request and posts nothing.
  TransactionSettings.SetAccessMode(value);
  TransactionSettings.SetReadOnly(value == SQL_MODE_READ_ONLY);
}

void TODBCConnection::SetCatalogAttr(const std::string& name) {
  if (!SupportsCatalogs()) return;
  // The name is also kept as pending, so that GetPropDefault can offer it as the default database
  // when a connection string is applied later.
  CatalogState.SetPendingCatalog(name);
  SetCurrentCatalog(name);
}

void TODBCConnection::SetSavepoint(const std::string& name) {
  InternalConnection->GetInternalTransaction()->Savepoint(name);
}

void TODBCConnection::ReleaseSavepoint(const std::string& name) {
  InternalConnection->GetInternalTransaction()->ReleaseSavepoint(name);
}

void TODBCConnection::RollbackToSavepoint(const std::string& name) {
  InternalConnection->GetInternalTransaction()->RollbackToSavepoint(name);
}

// ---- TODBCConnectionBase services ----

bool TODBCConnection::IsConnected() const { return InternalConnection && InternalConnection->GetConnected(); }

std::int32_t TODBCConnection::GetODBCVersion() const {
  return ValueState.ODBCBehavior() != 0 ? ValueState.ODBCBehavior() : TODBCConnectionBase::GetODBCVersion();
}

std::string TODBCConnection::GetDataSourceName() const {
  switch (OriginSettings.Kind()) {
    case ctDSN:
      return OriginSettings.KeyText(ctDSN);
    case ctFileDSN:
      return OriginSettings.KeyText(ctFileDSN);
    case ctSaveFile:
      return OriginSettings.KeyText(ctSaveFile);
    default:
      return std::string();
  }
}

bool TODBCConnection::SupportsCatalogNames() { return GetInfoYesNo(SQL_CATALOG_NAME) == "Y"; }

// ---- Connection exports ----

bool TODBCConnection::ReadDataSource(const std::string& name, std::string& text) {
  TODBCDSN& sources = GetDataSources();
  // False means that a diagnostic has already been posted, so callers only need to stop. IM002
  // says that the data source is unknown; when the configuration library could not be loaded, the
  // message names that library instead.
  if (sources.ReadDSNConnectionString(name, text, *Builder)) return true;
  if (sources.CheckLoaded() != nullptr)
    PostState(ssIM002);
  else
    PostError(ssHY000, "Cannot load library: " + sources.LibraryFileName());
  return false;
}

bool TODBCConnection::ApplyConnectString(const std::string& text) {
  try {
    SetConnectionString(text);
  } catch (const std::exception& error) {
    PostError(ss01S00, error.what());
    return false;
  }
  return true;
}

SQLRETURN TODBCConnection::SqlConnect(SQLCHAR* serverName, SQLSMALLINT nameLength1, SQLCHAR* userName,
                                      SQLSMALLINT nameLength2, SQLCHAR* authentication, SQLSMALLINT nameLength3) {
  std::string dsn;
  TSQLState state = ODBC_Types::ReadInputString(serverName, nameLength1, dsn);
  if (state != ssSuccess) {
    PostState(state);
    return SQL_SUCCESS;
  }
  std::string dsnText;
  // The failure travels in the posted diagnostic, not in the value returned here. The other early
  // exits with SQL_SUCCESS work the same way.
  if (!ReadDataSource(dsn, dsnText)) return SQL_SUCCESS;
  std::string user;
  std::string password;
  if (userName != nullptr) state = ODBC_Types::ReadInputString(userName, nameLength2, user);
  if (state == ssSuccess && authentication != nullptr)
    state = ODBC_Types::ReadInputString(authentication, nameLength3, password);
  if (state != ssSuccess) {
    PostState(state);
    return SQL_SUCCESS;
  }
  // A refused value fails the connect: going on would connect with what
  // the builder kept instead of what the application asked for.
  bool applied = ApplyConnectString("DSN=" + Builder->QuoteValue(dsn) + ";" + dsnText);
  if (applied) {
    try {
      // The credentials are set after the data source's text, so those passed in the call replace
      // stored ones. Empty ones are skipped and leave the stored values in place.
      if (!user.empty()) SetUserName(user);
      if (!password.empty()) SetPassword(password);
    } catch (const std::exception& error) {
      PostError(ss01S00, error.what());
      applied = false;
    }
  }
  // 01S00 belongs to the warning class, so the posted state alone would not mark the call as
  // failed. SQL_ERROR has to say so.
  if (!applied) return SQL_ERROR;
  if (ODBC_Errors::IsErrorState(GetWorstState())) return SQL_SUCCESS;
  Connect();
  return SQL_SUCCESS;
}

SQLRETURN TODBCConnection::SqlDriverConnect(SQLHWND /*windowHandle*/, SQLCHAR* inConnectionString,
                                            SQLSMALLINT stringLength1, SQLCHAR* outConnectionString,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* stringLength2Ptr,
                                            SQLUSMALLINT /*driverCompletion*/) {
  std::string input;
  TSQLState state = ODBC_Types::ReadInputString(inConnectionString, stringLength1, input);
  if (state != ssSuccess) {
    PostState(state);
    return SQL_SUCCESS;
  }
  ODBC_ConnectionString::TSplitConnectionString split;
  try {
    // Separates the data source named in the input, if there is one, from the remaining keys. The
    // window handle and the completion mode are not used, so the driver shows no dialog and the
    // string has to be complete.
    split = ODBC_ConnectionString::SplitConnectionString(*Builder, input);
  } catch (const std::exception& error) {
    // Nothing was connected: the call fails.
    PostError(ss01S00, error.what());
    return SQL_ERROR;
  }
  std::string text = input;
  const bool useDsn = !split.DSN.empty();
  // A DSN is preferred when both a DSN and a file DSN are given.
  if (useDsn || !split.FileDSN.empty()) {
    const std::string& name = useDsn ? split.DSN : split.FileDSN;
    std::string dsnText;
    if (!ReadDataSource(name, dsnText)) return SQL_SUCCESS;
    // The stored keys go between the data source's name and the application's own keys.
    // "DSN=Sales;UID=app" with the stored text "SERVER=h1" becomes "DSN=Sales;SERVER=h1;UID=app",
    // quoting aside.
    text = std::string(useDsn ? "DSN=" : "FILEDSN=") + Builder->QuoteValue(name) + ";" + dsnText + ";" + split.Rest;
  }
  if (!ApplyConnectString(text)) return SQL_ERROR;
  if (ODBC_Errors::IsErrorState(GetWorstState())) return SQL_SUCCESS;
  SQLINTEGER fullLength = 0;
  // The completed string is written before the connect, so an error in writing it ends the call
  // with no link opened.
  state = ODBC_Types::WriteOutputString(GetConnectionString(), outConnectionString, bufferLength, fullLength);
  PostState(state);
  if (stringLength2Ptr != nullptr) *stringLength2Ptr = static_cast<SQLSMALLINT>(fullLength);
  if (ODBC_Errors::IsErrorState(GetWorstState())) return SQL_SUCCESS;
  Connect();
  return SQL_SUCCESS;
}

SQLRETURN TODBCConnection::SqlDisconnect() {
  if (IsLinkLost()) {
    // Nothing can reach the server any more: the handle is let go of, and
    // what failed on the way is a warning.
    ClearLinkLost();
    // The check for an open transaction is skipped on this path: the transaction can no longer be
    // ended, and insisting on it would leave the application with a handle it could not
    // disconnect.
    try {
      Disconnect();
    } catch (const std::exception& error) {
      PostError(ss01002, error.what());
    }
    return SQL_SUCCESS;
  }
  BeforeDisconnect();
  // ODBC wants the application to end its transaction itself. The connection stays open here, so
  // it can still call EndTran and then disconnect.
  if (InTransaction()) {
    PostState(ss25000);
    return SQL_ERROR;
  }
  Disconnect();
  return SQL_SUCCESS;
}

SQLRETURN TODBCConnection::SqlSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (attribute < 0) {
    PostState(ssHYC00);
    return SQL_SUCCESS;
  }
  // Taken from the pointer for every attribute, but meaningful only for the integer ones. The text
  // attributes below read the same argument as a string.
  const std::int32_t number = PointerInteger(value);
  switch (attribute) {
    case SQL_QUERY_TIMEOUT:
      StatementSettings.SetQueryTimeout(number);
      break;
    // These are accepted and dropped, so that applications which set them as a matter of routine
    // do not fail.
    case SQL_MAX_ROWS:
    case SQL_ATTR_QUIET_MODE:
    case 1204:
      break;
    case SQL_ATTR_ACCESS_MODE:
      SetAccessMode(number);
      break;
    case SQL_ATTR_AUTOCOMMIT:
      // Anything other than SQL_AUTOCOMMIT_ON switches to manual mode.
      SetAutoCommit(number == SQL_AUTOCOMMIT_ON);
      break;
    case SQL_ATTR_LOGIN_TIMEOUT:
      SetLoginTimeout(number);
      break;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      // Bounds the requests after the connect; the connect itself has the
      // login time-out.
      SetRequestTimeout(number);
      break;
    case SQL_ATTR_TXN_ISOLATION:
      // The level is fixed when a transaction starts, so a change in the middle of one is refused
      // with HY011.
      if (InTransaction())
        PostState(ssHY011);
      else
        SetIsolationLevel(number);
      break;
    case SQL_ATTR_CURRENT_CATALOG:
    case 30002: {
      std::string text;
      const TSQLState state = ODBC_Types::ReadInputString(static_cast<const SQLCHAR*>(value), stringLength, text);
      if (state != ssSuccess) {
        PostState(state);
        return SQL_ERROR;
      }
      if (attribute == SQL_ATTR_CURRENT_CATALOG)
        SetCatalogAttr(text);
      else
        DetectJetClient(text);
      break;
    }
    case SQL_ATTR_ANSI_APP:
      // The driver manager takes this error as the answer that ANSI and Unicode applications are
      // treated alike. No diagnostic is posted with it.
      if (number == 1) return SQL_ERROR;
      break;
    case SQL_ATTR_METADATA_ID:
      StatementSettings.SetMetadataId(number == SQL_TRUE);
      break;
    case SQL_ATTR_ASYNC_ENABLE:
      // Functions always run to completion; only "off" can be had.
      if (number != SQL_ASYNC_ENABLE_OFF) PostState(ssHYC00);
      break;
    default:  // SQL_ATTR_CONNECTION_DEAD, SQL_ATTR_AUTO_IPD among them
      PostState(ssHYC00);
      break;
  }
  return SQL_SUCCESS;
}

SQLRETURN TODBCConnection::SqlGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                             SQLINTEGER* stringLengthPtr) {
  const auto writeText = [&](const std::string& text) {
    SQLINTEGER fullLength = 0;
    PostState(ODBC_Types::WriteOutputString(text, value, bufferLength, fullLength));
    if (stringLengthPtr != nullptr) *stringLengthPtr = fullLength;
  };
  const auto write32 = [&](std::int32_t answer) { WriteValue<SQLUINTEGER>(value, static_cast<SQLUINTEGER>(answer)); };
  switch (attribute) {
    case SQL_QUERY_TIMEOUT:
      // The statement options are SQLULEN wide, while the connection attributes below are written
      // as 32 bits. Mixing them up would overrun the buffer or leave half of it unset.
      WriteValue<SQLULEN>(value, static_cast<SQLULEN>(StatementSettings.QueryTimeout()));
      break;
    // Nothing is kept for these; 0 is written rather than leaving the
    // application's buffer as it was.
    case SQL_MAX_ROWS:
    case SQL_ASYNC_ENABLE:
      WriteValue<SQLULEN>(value, 0);
      break;
    case SQL_ATTR_ACCESS_MODE:
      write32(TransactionSettings.ReadOnly() && SupportsReadOnly() ? 1 : 0);
      break;
    case SQL_ATTR_AUTOCOMMIT:
      write32(TransactionSettings.AutoCommit() ? 1 : 0);
      break;
    case SQL_ATTR_LOGIN_TIMEOUT:
      write32(GetLoginTimeout());
      break;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      write32(GetRequestTimeout());
      break;
    case SQL_ATTR_TXN_ISOLATION:
      // Answers with the ODBC value that was set, which may be weaker than the level actually
      // used.
      write32(TransactionSettings.Isolation());
      break;
    case SQL_ATTR_CURRENT_CATALOG:
      writeText(GetCurrentCatalog());
      break;
    case SQL_ATTR_CONNECTION_DEAD:
      // Either sign is enough to report the connection as dead: no open link, or a link already
      // marked as lost.
      write32(IsConnected() && !IsLinkLost() ? SQL_CD_FALSE : SQL_CD_TRUE);
      break;
    case SQL_ATTR_AUTO_IPD:
      write32(IsAutoIPD() ? 1 : 0);
      break;
    case SQL_ATTR_METADATA_ID:
      write32(StatementSettings.MetadataId() ? 1 : 0);
      break;
    case 30002:
      // This attribute can only be set; reading it gives an empty text.
      writeText(std::string());
      break;
    default:  // negative codes, SQL_ATTR_QUIET_MODE, 1204, SQL_ATTR_ANSI_APP among them
      PostState(ssHYC00);
      break;
  }
  return SQL_SUCCESS;
}

SQLRETURN TODBCConnection::SqlNativeSql(SQLCHAR* inStatementText, SQLINTEGER textLength1, SQLCHAR* outStatementText,
                                        SQLINTEGER bufferLength, SQLINTEGER* textLength2Ptr) {
  std::string text;
  TSQLState state = ODBC_Types::ReadInputString(inStatementText, textLength1, text);
  if (state != ssSuccess) {
    PostState(state);
    return SQL_SUCCESS;
  }
  SQLINTEGER fullLength = 0;
  // The statement is handed back as it came in, since the driver does no translation at this
  // point.
  PostState(ODBC_Types::WriteOutputString(text, outStatementText, bufferLength, fullLength));
  if (textLength2Ptr != nullptr) *textLength2Ptr = fullLength;
  return SQL_SUCCESS;
}

SQLRETURN TODBCConnection::SqlGetInfo(SQLUSMALLINT infoType, SQLPOINTER infoValue, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* stringLengthPtr) {
  // Detection runs before the answer is worked out, because it may change that very answer: a
  // client recognised by its request for SQL_DBMS_NAME already gets the adjusted name.
  DetectClientA(infoType);
  DetectClientB(infoType);
  DetectClientC(infoType);
  DetectClientD(infoType);
  DetectClientE(infoType);
  DetectClientF(infoType);
  // ODBC 2.01 asked for the outer-join capabilities under a provisional
  // number.
  constexpr SQLUSMALLINT ODBC201OuterJoinCapabilities = 65003;
  // Done after the detectors, so they see the number the application really sent.
  if (infoType == ODBC201OuterJoinCapabilities) infoType = SQL_OJ_CAPABILITIES;
  // The kind decides both where the answer comes from, in the first switch, and how wide it is
  // written, in the second. A new kind has to be handled in both.
  const TInfoKind kind = ODBC_Consts::GetInfoKind(infoType);
  std::string text;
  std::uint32_t number = 0;
  switch (kind) {
    case ikNone:
      PostState(ssHYC00);
      return SQL_SUCCESS;
    case ikFixed16:
    case ikFixed32:
      number = ODBC_Consts::FixedInfoValue(infoType);
      break;
    case ikFixedText:
      text = ODBC_Consts::FixedInfoText(infoType);
      break;
    case ikInfoString:
      text = GetInfoString(infoType);
      break;
    case ikYesNo:
      text = GetInfoYesNo(infoType);
      break;
    case ikDbms16:
    case ikDbms32:
      number = GetInfoDbmsValue(infoType);
      break;
    case ikDriver16:
    case ikDriver32:
      number = GetInfoDriverValue(infoType);
      break;
    case ikConnectionText:
      // Some of these answers cost a round trip: the user name and the collation may run a query
      // on the server.
      switch (infoType) {
        case SQL_DATA_SOURCE_NAME:
          text = GetDataSourceName();
          break;
        case SQL_DRIVER_NAME:
          text = GetDriverName();
          break;
        case SQL_DRIVER_VER:
          text = GetDriverVersion();
          break;
        case SQL_SERVER_NAME:
          text = GetServerName();
          break;
        case SQL_DATABASE_NAME:
          text = GetCurrentCatalog();
          break;
        case SQL_DBMS_NAME:
          text = GetDbmsName();
          break;
        case SQL_DBMS_VER:
          text = GetDBMSVersion();
          break;
        case SQL_IDENTIFIER_QUOTE_CHAR:
          text = GetIdentifierQuoteChar();
          break;
        case SQL_USER_NAME:
          text = GetUserName();
          break;
        case SQL_COLLATION_SEQ:
          text = GetDefaultCollation();
          break;
        default:
          text = GetDriverODBCVerText();
          break;  // SQL_DRIVER_ODBC_VER, SQL_DM_VER
      }
      break;
  }
  SQLINTEGER length = 0;
  switch (kind) {
    case ikFixed16:
    case ikDbms16:
    case ikDriver16:
      // The width must match what the application expects for this info type. Four bytes written
      // into a two-byte variable would overwrite its neighbour.
      WriteValue<SQLUSMALLINT>(infoValue, static_cast<SQLUSMALLINT>(number));
      // The length is set even if infoValue is null, so an application can ask for the size alone.
      length = sizeof(SQLUSMALLINT);
      break;
    case ikFixed32:
    case ikDbms32:
    case ikDriver32:
      WriteValue<SQLUINTEGER>(infoValue, static_cast<SQLUINTEGER>(number));
      length = sizeof(SQLUINTEGER);
      break;
    default:
      PostState(ODBC_Types::WriteOutputString(text, infoValue, bufferLength, length));
      break;
  }
  if (stringLengthPtr != nullptr) *stringLengthPtr = static_cast<SQLSMALLINT>(length);
  return SQL_SUCCESS;
}

SQLRETURN TODBCConnection::SqlGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported) {
  if (supported == nullptr) {
    PostState(ssHY009);
    return SQL_SUCCESS;
  }
  // supported may point to a whole array: for the codes that ask about all functions at once, the
  // application has to pass one of the size ODBC lays down.
  ODBC_Consts::GetFunctions(functionId, supported);
  return SQL_SUCCESS;
}
