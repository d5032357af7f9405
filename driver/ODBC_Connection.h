// The ODBC connection handle: connection attributes and properties,
// transactions, SQLGetInfo and SQLGetFunctions, client detection, and
// connecting and disconnecting.
//
// TODBCConnection owns the data-access core's connection (built by the
// factory CreateInternalConnection, which a provider's connection class
// overrides), the connection-string builder that holds every key of the
// connection string, and the client detector. Connections are made with
// TODBCConnection::New<T>(environment), which runs the virtual construction
// steps (Init) once the object is complete. Whether the connection is open is
// always asked of the access-layer connection.
//
// Guarantees:
// - A connect does not go ahead when a connection-string value (or the
//   user name or password given to SQLConnect) was refused: the call fails
//   with the refusal's diagnostic instead of connecting with what the builder
//   kept. Unknown keys only post 01S00 and the connect goes on.
// - Freeing a connection never commits work the application has not
//   committed: an open transaction is rolled back unless the connection is in
//   auto-commit mode (then it is committed, as every statement's work is).
// - A refused isolation level leaves the stored level unchanged.
// - The base class has no database access layer: its access-layer connection
//   refuses to connect with a message saying so.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>

#include "access/JWAccess.h"
#include "access/JWConnection.h"
#include "driver/ODBC_ClientDetection.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_ConnectionString.h"
#include "driver/ODBC_DSN.h"
#include "rtl/FormatSettings.h"
#include "rtl/Variant.h"

// ---- The connection's settings ----

// How the connection is asked for: the texts of the DRIVER, DSN, FILEDSN
// and SAVEFILE keys, which of them names the data source, the login
// time-out, and key 10005.
class TConnectOrigin {
 public:
  // The text of the key of kind; empty when not given.
  const std::string& KeyText(TConnectType kind) const { return Keys[kind]; }
  // Stores the text of the key of kind; a text that is not empty makes
  // kind the one that names the data source.
  void SetKeyText(TConnectType kind, const std::string& text) {
    Keys[kind] = text;
    if (!text.empty()) Named = kind;
  }
  // Which key names the data source (the DRIVER key until another is given).
  TConnectType Kind() const { return Named; }
  void SetKind(TConnectType kind) { Named = kind; }
  // Seconds the connect may take (SQL_ATTR_LOGIN_TIMEOUT), as last given
  // or the connection-string key's default; 0: no limit.
  std::int32_t LoginTimeout() const { return LoginSeconds; }
  void SetLoginTimeout(std::int32_t seconds) { LoginSeconds = seconds; }
  // Key 10005: kept as given and answered back.
  const std::string& Option10005() const { return Key10005; }
  void SetOption10005(const std::string& text) { Key10005 = text; }

 private:
  std::string Keys[4];  // by TConnectType
  TConnectType Named = ctDriver;
  std::int32_t LoginSeconds = 0;
  std::string Key10005;
};

// The transaction settings: isolation level, auto-commit, the read-only
// key and SQL_ATTR_ACCESS_MODE.
class TTransactionSettings {
 public:
  // SQL_TXN_READ_UNCOMMITTED .. SQL_TXN_SERIALIZABLE.
  std::int32_t Isolation() const { return Level; }
  void SetIsolation(std::int32_t level) { Level = level; }
  bool AutoCommit() const { return Auto; }
  void SetAutoCommit(bool value) { Auto = value; }
  // The read-only key, or an access mode of SQL_MODE_READ_ONLY.
  bool ReadOnly() const { return ReadOnlyMode; }
  void SetReadOnly(bool value) { ReadOnlyMode = value; }
  // SQL_ATTR_ACCESS_MODE as last set; 0 when never set.
  std::int32_t AccessMode() const { return Access; }
  void SetAccessMode(std::int32_t value) { Access = value; }

 private:
  std::int32_t Level = SQL_TXN_READ_COMMITTED;
  bool Auto = true;
  bool ReadOnlyMode = false;
  std::int32_t Access = 0;
};

// What a new statement of the connection starts with: the query time-out,
// SQL_ATTR_METADATA_ID and the rows a cursor fetches ahead.
class TStatementDefaults {
 public:
  // Seconds; 0: none.
  std::int32_t QueryTimeout() const { return QuerySeconds; }
  void SetQueryTimeout(std::int32_t seconds) { QuerySeconds = seconds; }
  bool MetadataId() const { return Identifiers; }
  void SetMetadataId(bool value) { Identifiers = value; }
  // At least 1.
  std::int32_t PrefetchRows() const { return Prefetch; }
  void SetPrefetchRows(std::int32_t rows) { Prefetch = rows; }

 private:
  std::int32_t QuerySeconds = 0;
  bool Identifiers = false;
  std::int32_t Prefetch = 25;
};

// Catalog settings: the catalog a connect opens, the default collation
// read once connected, and how null and empty texts pass as catalog
// arguments.
class TCatalogSettings {
 public:
  // SQL_ATTR_CURRENT_CATALOG given before the connect; empty when none.
  const std::string& PendingCatalog() const { return Pending; }
  void SetPendingCatalog(const std::string& name) { Pending = name; }
  // Empty until read from the server.
  const std::string& DefaultCollation() const { return Collation; }
  void SetDefaultCollation(const std::string& name) { Collation = name; }
  bool AllowNullStrings() const { return NullStrings; }
  void SetAllowNullStrings(bool value) { NullStrings = value; }
  bool EmptyStringsAsNull() const { return EmptyAsNull; }
  void SetEmptyStringsAsNull(bool value) { EmptyAsNull = value; }

 private:
  std::string Pending;
  std::string Collation;
  bool NullStrings = true;
  bool EmptyAsNull = false;
};

// What a client application recognised by its SQLGetInfo sequence
// (TClientDetector) gets from its connection: each setting is false until
// the connection's own requests complete the sequence that turns it on
// (TODBCConnection::ApplyDetected), and is read only for that connection's
// answers, so one application's requests never change what another
// connection of the process answers. Like the rest of the handle, used by
// the thread that holds the connection handle. Each setter answers whether
// the setting changed.
class TClientSettings {
 public:
  // GetCurrentCatalog answers "default" on a connection that allows a
  // default catalog (AllowDefaultCatalog). Sequence A1.
  bool ReportDefaultCatalog() const { return DefaultCatalog; }
  bool SetReportDefaultCatalog(bool value) { return Change(DefaultCatalog, value); }
  // Character columns longer than 8000 characters are described as
  // SQL_LONGVARCHAR and ARRAY columns as 2000 characters (result columns
  // and SQLColumns); SQL_DBMS_NAME answers the environment's
  // GetCompatDbmsNameA; the pseudo catalog and schema names are not
  // written into the columns of a catalog argument given empty. Sequence A2.
  bool LongTextAsLongTypes() const { return LongText; }
  bool SetLongTextAsLongTypes(bool value) { return Change(LongText, value); }
  // A VARCHAR without a length in statement text becomes the connection's
  // GetVarCharReplacement. Sequence B.
  bool ReplaceBareVarChar() const { return BareVarChar; }
  bool SetReplaceBareVarChar(bool value) { return Change(BareVarChar, value); }
  // The client of sequences C1 and C2 was recognised; no answer depends on
  // it.
  bool ClientCRecognised() const { return ClientC; }
  bool SetClientCRecognised(bool value) { return Change(ClientC, value); }
  // SQL_DBMS_NAME answers the environment's GetCompatDbmsNameB (unless
  // LongTextAsLongTypes chose the other name). Sequences D1 and D2.
  bool AlternateDbmsName() const { return AlternateName; }
  bool SetAlternateDbmsName(bool value) { return Change(AlternateName, value); }
  // The client of sequence E was recognised; no answer depends on it (its
  // setting makes the connection apply its mapping rules again).
  bool ClientERecognised() const { return ClientE; }
  bool SetClientERecognised(bool value) { return Change(ClientE, value); }
  // The Firebird connection's SQL_GETDATA_EXTENSIONS adds SQL_GD_ANY_ORDER.
  // Sequence F.
  bool GetDataAnyOrder() const { return AnyOrder; }
  bool SetGetDataAnyOrder(bool value) { return Change(AnyOrder, value); }

 private:
  static bool Change(bool& setting, bool value) {
    if (setting == value) return false;
    setting = value;
    return true;
  }

  bool DefaultCatalog = false;
  bool LongText = false;
  bool BareVarChar = false;
  bool ClientC = false;
  bool AlternateName = false;
  bool ClientE = false;
  bool AnyOrder = false;
};

// How values are written and read: key 10011, whether numbers and dates
// follow the regional settings, the format settings that result, the
// string-type mode, and the ODBC behaviour (version) asked for.
class TValueSettings {
 public:
  // Key 10011: kept as given and answered back.
  bool Option10011() const { return Key10011; }
  void SetOption10011(bool value) { Key10011 = value; }
  bool RegionalNumbers() const { return Numbers; }
  void SetRegionalNumbers(bool value) { Numbers = value; }
  bool RegionalDateTime() const { return DateTime; }
  void SetRegionalDateTime(bool value) { DateTime = value; }
  // Built at each connect from the two regional choices.
  const TFormatSettings& Format() const { return Settings; }
  void SetFormat(const TFormatSettings& settings) { Settings = settings; }
  TStringTypesMode StringTypes() const { return Strings; }
  void SetStringTypes(TStringTypesMode mode) { Strings = mode; }
  // 0 (the environment's version), 2 or 3.
  std::int32_t ODBCBehavior() const { return Behavior; }
  void SetODBCBehavior(std::int32_t version) { Behavior = version; }

 private:
  bool Key10011 = true;
  bool Numbers = false;
  bool DateTime = false;
  TFormatSettings Settings;
  TStringTypesMode Strings = stmDefault;
  std::int32_t Behavior = 0;
};

class TODBCConnection : public TODBCConnectionBase {
 public:
  explicit TODBCConnection(TODBCEnvironment* owner);
  ~TODBCConnection() override;

  // Builds a connection of class T owned by environment, runs Init and
  // registers the whole object (its handle is valid from then on).
  template <class T>
  static std::unique_ptr<T> New(TODBCEnvironment* environment) {
    std::unique_ptr<T> connection(new T(environment));
    static_cast<TODBCConnection*>(connection.get())->Init();
    connection->Register();
    return connection;
  }
  // The class object of this class (connections without a database layer).
  static const TODBCConnectionClass& Class();

  // ---- Construction steps and factories ----
  // Access-layer connection (auto-commit on, timeout 15), query timeout,
  // builder, counters and defaults, InitConnectProps.
  virtual void Init();
  // The access-layer connection of the provider (base: one that cannot
  // connect).
  virtual std::unique_ptr<TJWConnection> CreateInternalConnection();
  // The connection-string builder class (with this connection's property
  // callbacks).
  virtual const TConnectionStringBuilderClass& GetConnectionStringBuilderClass() const;
  std::unique_ptr<TODBCConnectionStringBuilder> CreateConnectionStringBuilder();

  // ---- Connection string and properties ----
  virtual std::string GetConnectionString();
  virtual void SetConnectionString(const std::string& text);
  virtual Variant GetProp(int propCode);
  virtual void SetProp(int propCode, const Variant& value);
  // The builder's default-value callback.
  virtual void GetPropDefault(int propCode, Variant& value);
  void InitConnectProps();

  // ---- Catalog, schema, user, collation ----
  virtual std::string GetCurrentCatalog();
  virtual void SetCurrentCatalog(const std::string& name);
  virtual std::string GetCurrentSchema();
  virtual std::string GetCurrentUserSQL() { return std::string(); }
  virtual std::string GetDefaultCollationSQL();
  virtual std::string GetDefaultCollation();
  virtual int GetDefaultLoginTimeout() const { return 15; }
  virtual int GetDefaultQueryTimeout() const { return 0; }
  virtual std::string GetDBMSVersion();
  // Runs sql and gives field `field` (1-based) of its first row; Null when
  // there is no row or the field is null.
  Variant ExecuteScalar(const std::string& sql, int field);

  // ---- Connecting ----
  virtual void Connect();
  void DoConnect();
  virtual void Disconnect();
  virtual void BeforeDisconnect() {}
  virtual void ApplyMapRules();

  // ---- Answers and capabilities ----
  virtual std::string GetReservedKeywords();
  virtual std::string GetInfoString(SQLUSMALLINT infoType);
  virtual std::string GetInfoYesNo(SQLUSMALLINT infoType);
  virtual std::uint32_t GetInfoDbmsValue(SQLUSMALLINT infoType);
  virtual std::uint32_t GetInfoDriverValue(SQLUSMALLINT infoType);
  virtual bool SupportsCatalogs() { return true; }
  virtual bool SupportsSchemas() { return true; }
  virtual bool SupportsProcedures() { return true; }
  virtual bool AllowDefaultCatalog() { return false; }
  virtual bool AllowDefaultSchema() { return false; }
  virtual bool UseDefaultCatalogName() { return false; }
  virtual bool UseDefaultSchemaName() { return false; }
  virtual bool SupportsReadOnly() { return SupportsReadOnlyTransaction(); }
  virtual std::string GetVarCharReplacement() { return std::string(); }
  virtual std::string GetDriverName();
  virtual std::string GetDriverVersion();
  virtual bool BoolOption() { return false; }
  virtual std::string GetIdentifierQuoteChar() { return "\""; }
  virtual bool IsAutoIPD() { return false; }

  // ---- Transactions ----
  virtual bool UsesAutoCommitProperty() { return false; }
  virtual bool SupportsReadOnlyTransaction() { return false; }
  virtual bool CommitsEachStatement() { return false; }
  virtual bool InTransaction();
  virtual bool BeginManualTransaction();
  // Under auto-commit on a connection that commits each statement: commits
  // (retaining). When that commit fails the statement's work is rolled back
  // (DiscardUncommittedWork) before the failure is raised; when the link
  // went during the commit, its outcome is unknown: the connection is
  // marked lost and the failure raised as 08007.
  virtual void CommitStatement();
  virtual void RollbackManualTransaction();
  // In auto-commit mode, undoes the work done since the last statement's
  // commit (DiscardUncommittedWork); answers whether it was in auto-commit
  // mode. Used when an execution fails after its work reached the server.
  bool UndoUncommittedStatement();
  // Rolls back the internal transaction's uncommitted work, keeping open
  // cursors (retaining), or, when that fails, the whole transaction; a
  // failure of both (a lost link, which takes the work) is dropped.
  void DiscardUncommittedWork() noexcept;
  virtual bool StartReadOnlyTransaction();
  virtual void EndReadOnlyTransaction();
  // Raises the link's failure (08S01) when the link to the server is lost.
  // Called after an application's rollback reported success: a client
  // library may report a rollback on a lost link as done (the server drops
  // the work of an attachment it lost), which must not hide the lost link.
  // Base: nothing.
  virtual void ConfirmLinkAfterRollback() {}
  bool IsReadOnly() { return SupportsReadOnly() && TransactionSettings.ReadOnly(); }
  void StartInternalTransaction();
  // Commit and Rollback end the transaction, and with it every cursor open
  // in it; each counts in TransactionEndCount (also when it fails: the
  // transaction is gone either way).
  void Commit();
  void CommitRetaining();
  void Rollback();
  // How many times the transaction has ended (Commit, Rollback; not the
  // retaining forms). A statement whose cursor was open across an end has
  // lost it (SQL_CB_CLOSE) and closes it at its next call.
  std::uint64_t TransactionEndCount() const { return TransactionEnds.load(std::memory_order_relaxed); }
  // The access-layer level of TxnIsolation; raises for an unsupported value.
  TJWIsolationLevel GetIsolationLevel() const;
  // Raises "Internal error: unsupported transaction isolation level" for a
  // value other than 1, 2, 4, 8 and leaves TxnIsolation unchanged.
  void SetIsolationLevel(std::int32_t value);
  void SetAutoCommit(bool value);
  // Ends an open transaction of a connection that is being freed: commit in
  // auto-commit mode, else roll back. Failures are swallowed. A provider's
  // destructor calls it before it tears its own state down.
  void FinishTransactionOnFree() noexcept;

  // ---- Client detection (SQLGetInfo order) and client settings ----
  void DetectClientA(SQLUSMALLINT infoType);
  void DetectClientB(SQLUSMALLINT infoType);
  void DetectClientC(SQLUSMALLINT infoType);
  void DetectClientD(SQLUSMALLINT infoType);
  void DetectClientE(SQLUSMALLINT infoType);
  void DetectClientF(SQLUSMALLINT infoType);
  void DetectJetClient(const std::string& name);
  void SetJetCompatibility(bool value);
  // Set one of this connection's client settings (TClientSettings);
  // LongTextAsLongTypes and ClientERecognised make the connection apply its
  // mapping rules again when they change.
  void SetReportDefaultCatalog(bool value);
  void SetLongTextAsLongTypes(bool value);
  void SetReplaceBareVarChar(bool value);
  void SetClientCRecognised(bool value);
  void SetAlternateDbmsName(bool value);
  void SetClientERecognised(bool value);
  void SetGetDataAnyOrder(bool value);
  std::string GetDbmsName();
  const TClientDetector& GetDetector() const { return Detector; }

  // ---- Non-virtual services ----
  TJWConnection& GetInternalConnection() const { return *InternalConnection; }
  TODBCConnectionStringBuilder& GetBuilder() const { return *Builder; }
  TSQLInfo& GetSQLInfo() { return InternalConnection->GetSQLInfo(); }
  std::string GetDriverODBCVerText();
  // The login time-out (SQL_ATTR_LOGIN_TIMEOUT, the access layer's
  // connect time-out): seconds the connect may take; 0: no limit.
  // SQL_ATTR_CONNECTION_TIMEOUT is the base's request time-out
  // (GetRequestTimeout).
  int GetLoginTimeout();
  void SetLoginTimeout(int seconds);
  std::string GetDatabaseName();
  void SetDatabaseName(const std::string& name);
  void SetServerName(const std::string& name);
  int GetPort();
  void SetPort(int value);
  void SetUserName(const std::string& name);
  void SetPassword(const std::string& password);
  std::string GetPassword() const;
  std::string GetUserName();
  void SetAccessMode(std::int32_t value);
  void SetCatalogAttr(const std::string& name);
  void SetSavepoint(const std::string& name);
  void ReleaseSavepoint(const std::string& name);
  void RollbackToSavepoint(const std::string& name);
  // The installer-library loader used for DSN and FILEDSN.
  virtual TODBCDSN& GetDataSources() { return DataSources; }

  // ---- TODBCConnectionBase ----
  bool IsConnected() const override;
  std::int32_t GetODBCVersion() const override;
  std::string GetServerName() const override;
  std::string GetDataSourceName() const override;
  // Commits (SQL_COMMIT) or rolls back the open transaction; nothing
  // without one. After a lost link it raises 08S01 every time, until the
  // connection is let go of; a rollback that met the lost link raises 08S01
  // too (ConfirmLinkAfterRollback).
  void EndTran(SQLSMALLINT completionType) override;
  // The access-layer connection's CancelRequest, ClearCancelRequest and
  // AbortConnection.
  void CancelRunning() override;
  void WithdrawCancel() noexcept override;
  void AbortLink() override;
  // A TODBCStatement; a provider's connection builds its own statement class.
  std::unique_ptr<TODBCStatementBase> CreateStatement() override;
  bool SupportsCatalogNames() override;
  bool SupportsSchemaNames() override { return SupportsSchemas(); }
  bool GetAllowNullStringsInMetadata() const override { return CatalogState.AllowNullStrings(); }
  bool GetEmptyStringsAsNullInMetadata() const override { return CatalogState.EmptyStringsAsNull(); }
  SQLRETURN SqlConnect(SQLCHAR* serverName, SQLSMALLINT nameLength1, SQLCHAR* userName, SQLSMALLINT nameLength2,
                       SQLCHAR* authentication, SQLSMALLINT nameLength3) override;
  SQLRETURN SqlDriverConnect(SQLHWND windowHandle, SQLCHAR* inConnectionString, SQLSMALLINT stringLength1,
                             SQLCHAR* outConnectionString, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength2Ptr,
                             SQLUSMALLINT driverCompletion) override;
  SQLRETURN SqlDisconnect() override;
  SQLRETURN SqlSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) override;
  SQLRETURN SqlGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                              SQLINTEGER* stringLengthPtr) override;
  SQLRETURN SqlNativeSql(SQLCHAR* inStatementText, SQLINTEGER textLength1, SQLCHAR* outStatementText,
                         SQLINTEGER bufferLength, SQLINTEGER* textLength2Ptr) override;
  SQLRETURN SqlGetInfo(SQLUSMALLINT infoType, SQLPOINTER infoValue, SQLSMALLINT bufferLength,
                       SQLSMALLINT* stringLengthPtr) override;
  SQLRETURN SqlGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported) override;

  // ---- Settings ----
  const TConnectOrigin& Origin() const { return OriginSettings; }
  const TTransactionSettings& Transactions() const { return TransactionSettings; }
  const TStatementDefaults& StatementDefaults() const { return StatementSettings; }
  const TCatalogSettings& Catalog() const { return CatalogState; }
  const TValueSettings& Values() const { return ValueState; }
  const TClientSettings& ClientSettings() const { return ClientState; }

 protected:
  // The settings objects, for the connection's own operations (the setters
  // above keep the access layer in step where it holds a setting too).
  TConnectOrigin& MutableOrigin() { return OriginSettings; }
  TTransactionSettings& MutableTransactions() { return TransactionSettings; }
  TStatementDefaults& MutableStatementDefaults() { return StatementSettings; }
  TCatalogSettings& MutableCatalog() { return CatalogState; }
  TValueSettings& MutableValues() { return ValueState; }
  // Turns on the client settings of a detection result (TCompatFlag bits).
  void ApplyDetected(unsigned flags);
  // Reads the keys of data source name from odbc.ini into text; on failure
  // posts IM002 (the installer library is there) or HY000 "Cannot load
  // library: ..." and answers false.
  bool ReadDataSource(const std::string& name, std::string& text);
  // SetConnectionString under the connect functions' rule: a refusal is
  // posted as 01S00 with its message and answers false; unknown keys post
  // 01S00 and answer true.
  bool ApplyConnectString(const std::string& text);

  std::unique_ptr<TJWConnection> InternalConnection;
  std::unique_ptr<TODBCConnectionStringBuilder> Builder;
  TClientDetector Detector;
  TODBCDSN DataSources;

 private:
  TConnectOrigin OriginSettings;
  TTransactionSettings TransactionSettings;
  TStatementDefaults StatementSettings;
  TCatalogSettings CatalogState;
  TValueSettings ValueState;
  TClientSettings ClientState;
  std::atomic<std::uint64_t> TransactionEnds{0};
};
