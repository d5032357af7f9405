// The ODBC handle classes shared by Firebird and InterBase servers: the
// environment, the connection, the statement and the descriptors.
//
// TODBCCustomInterBaseConnection runs on a TGDSConnection (the Firebird
// access layer). All statements of a connection, and the record sets the
// catalog functions open, share the access-layer connection's one internal
// transaction; a statement starts it when it is prepared or executed, and
// the connection ends it by these rules:
// - after each executed statement, under auto-commit: commit retaining;
// - when a statement is freed while the transaction is active, under
//   auto-commit: commit (the last statement) or commit retaining (others);
//   outside auto-commit nothing is committed;
// - SQLDisconnect under auto-commit: commit; outside it an open transaction
//   makes SQLDisconnect fail with 25000;
// - freeing the connection handle: commit under auto-commit, roll back
//   otherwise. Work the application never committed is never committed
//   for it.
//
// A connect binds the client library named by "Client Library" (the default
// client when none is named), refuses a client of version 6.0 or later
// before it attaches, and after the attach adds the connection's data-type
// rules (NUMERIC and DECIMAL as FMTBCD, text kinds by "String Types"). A
// connection string that names no character set connects with "UTF8".
//
// TODBCCustomInterBaseStatement ties both record sets of a statement to the
// shared transaction, never fetches straight into application buffers,
// turns ODBC procedure-call escapes into EXECUTE PROCEDURE statements and
// writes a Null column into a bound text buffer as an empty text.
// TODBCCustomInterBaseDescriptors and TCustomInterBaseIRDesc report Firebird
// columns with their ODBC types (FLOAT as SQL_REAL, DECIMAL and NUMERIC apart,
// ARRAY as SQL_VARCHAR, the time-zone kinds as time and time stamp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/ODBC_Catalog.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_Connection.h"
#include "driver/ODBC_Descriptors.h"
#include "driver/ODBC_SetPos.h"
#include "driver/ODBC_Statement.h"
#include "odbc_firebird/ODBC_DirectFetch.h"

class TGDSConnection;
class TJWRecordSet;
class TJWTransaction;

// ---- Environment ----

class TODBCCustomInterBaseEnvironment : public TODBCEnvironment {
 public:
  using TODBCEnvironment::TODBCEnvironment;
  // "MySQL": the DBMS name of a connection whose client setting
  // AlternateDbmsName is on.
  std::string GetCompatDbmsNameB() const override;
};

// The environment class of the family: names the converter manager.
class TODBCCustomInterBaseEnvironmentClass : public TODBCEnvironmentClass {
 public:
  const TODBCConverterManagerClass* GetConverterManagerClass() const override;
};

// ---- Connection ----

// The connection holds its catalog object (the Firebird level builds it).
class TODBCCustomInterBaseConnection : public TODBCConnection, public TODBCCatalogHolder {
 public:
  explicit TODBCCustomInterBaseConnection(TODBCEnvironment* owner);
  // Frees the statements first, then ends an open transaction (commit under
  // auto-commit, rollback otherwise), then the base frees its objects.
  ~TODBCCustomInterBaseConnection() override;

  // ---- Construction ----
  // The base steps, then: statement count 0, RTrimDeclared false,
  // EmptyStringsAsNullInMetadata on, text blobs as memo fields.
  void Init() override;
  std::unique_ptr<TJWConnection> CreateInternalConnection() override;
  const TConnectionStringBuilderClass& GetConnectionStringBuilderClass() const override;
  std::unique_ptr<TODBCDescriptorsBase> CreateDescriptors(TODBCDescriptorType kind,
                                                          TODBCStatementBase* statement) override;

  // ---- Connection string, names and answers ----
  // The base parse, then the character set "UTF8" when none was given.
  void SetConnectionString(const std::string& text) override;
  std::string GetCurrentCatalog() override { return std::string(); }
  std::string GetDefaultCollationSQL() override;
  std::string GetDBMSVersion() override;
  std::string GetReservedKeywords() override;
  std::string GetInfoString(SQLUSMALLINT infoType) override;
  std::string GetInfoYesNo(SQLUSMALLINT infoType) override;
  std::uint32_t GetInfoDbmsValue(SQLUSMALLINT infoType) override;
  std::uint32_t GetInfoDriverValue(SQLUSMALLINT infoType) override;
  bool SupportsCatalogs() override { return false; }
  bool SupportsSchemas() override { return false; }
  // The double quote; a blank (identifiers not quoted) for a dialect-1
  // database or a non-Firebird client of version 4.0 to 6.0.
  std::string GetIdentifierQuoteChar() override;

  // ---- Connecting ----
  // CheckClientLibrary, the base connect (attach, format settings), then
  // ApplyMapRules.
  void Connect() override;
  // Under auto-commit an open transaction is committed.
  void BeforeDisconnect() override;
  void ApplyMapRules() override;
  // Binds the access-layer connection to its client library.
  virtual void CheckClientLibrary();

  // ---- Transactions ----
  bool SupportsReadOnlyTransaction() override { return true; }
  bool CommitsEachStatement() override { return true; }
  void CommitStatement() override;
  bool StartReadOnlyTransaction() override;
  void EndReadOnlyTransaction() override;
  // One database-information request: the client library reports a
  // rollback on a lost link as done, but not the next request.
  void ConfirmLinkAfterRollback() override;
  // The shared transaction, started with the connection's isolation level
  // (and read-only on a read-only connection) when it is not active.
  void EnsureTransactionStarted();
  // A statement of this connection was built / is being freed.
  void StatementCreated() { ++StatementCount; }
  // Called while a statement is freed: when the shared transaction is
  // active and auto-commit is on, commit (last statement) or commit
  // retaining; then the count goes down.
  void StatementFinished();

  // ---- Services for escapes and catalogs ----
  bool IsFirebirdServer();
  // Bytes per character of the connection character set (1 without one).
  int GetCharLength();
  std::string GetTrimFunction() const;
  TGDSConnection& GetGDSConnection() const;
  TJWTransaction* GetSharedTransaction() const;
  int GetStatementCount() const { return StatementCount; }

  bool RTrimDeclared = false;

 private:
  std::int32_t StatementCount = 0;
};

// ---- Statement ----

class TODBCCustomInterBaseStatement : public TODBCStatement, public IODBCSQLGeneratorFactory {
 public:
  explicit TODBCCustomInterBaseStatement(TODBCConnection* owner);
  // Closes the record sets, then tells the connection (StatementFinished).
  ~TODBCCustomInterBaseStatement() override;

  TODBCCustomInterBaseConnection* GetInterBaseConnection() const;

  // ---- Construction ----
  // The base steps, then both record sets on the shared transaction.
  void Init() override;
  // A TGDSRecordSet.
  std::unique_ptr<TJWRecordSet> NewRecordSet() override;

  // ---- SQL text ----
  // A new text forgets the result columns of the previous one first (their
  // fields go with the unprepared record set), so SQLNumResultCols and
  // SQLDescribeCol never reach a freed field.
  void SetCommandText(const std::string& sql) override;
  bool ConvertBracketQuotes() override { return true; }
  // The EXECUTE PROCEDURE text of a call escape: unnamed ("?" markers) at
  // escape time, with named parameters (":p1") at prepare time.
  void MakeProcedureCallSQL(std::string& text, const std::string& escapeText, bool inPrepare) override;
  void GetCallParamName(std::string& text, int number) override;
  void PrepareProcedureCall() override;
  void GetLikeEscapeClause(std::string& text) override;
  bool UppercaseCatalogNames() override { return false; }
  // Row statements of SQLSetPos/SQLBulkOperations come from the Firebird
  // SQL generator.
  std::unique_ptr<TRNSQLGenerator> CreateSQLGenerator(const TSQLGeneratorServiceClass& serviceClass) override;
  // The unnamed and named procedure-call texts. The named text leaves out
  // the markers of output parameters; a parameter bound input-output at an
  // argument that stands for an output of the procedure (CallInputs) is
  // left out too and made an output parameter, so that it receives that
  // output; at an input's argument it stays an input.
  std::string MakeUnnamedProcedureCallSQL() const;
  std::string MakeNamedProcedureCallSQL();
  // With a return value whose IPD record 1 is an output parameter, moves
  // parameter 1 (APD, IPD and command) to the end. A return value bound
  // input-output is moved once per text (ReturnValueMoved): after the move
  // record 1 is the first argument's, which may be bound so too.
  void DescribeProcedureParams();
  // Whether DescribeProcedureParams moves parameter 1 now.
  bool ReturnValueToMove() const;
  // A call escape's argument stands for an output when it comes after the
  // arguments the procedure takes as inputs (CallInputs); other texts as
  // the base answers.
  bool ParamAtOutput(int number) override;

  // ---- Execution ----
  // Before a prepare or an execution: the procedure-call text, the base
  // cursor settings, rows never fetched straight into application buffers,
  // and the shared transaction started.
  void ApplyCursorType() override;
  // The Firebird escape processor of the connection.
  std::unique_ptr<IODBCEscapeProcessor> CreateEscapeProcessor() override;
  // The base writes SQL_NULL_DATA; then a bound text or binary buffer gets
  // an empty text (one zero byte, or a zero UTF-16 unit).
  void SetParamNull(TAppDesc& record, std::uint64_t row) override;
  // From the input description of the prepared statement: the SQL type
  // the driver maps the marker's server type to, its size (characters for
  // text, the storage precision for scaled numbers), decimal digits and
  // whether the server takes NULL. False for types without an ODBC form
  // here (arrays, and the types a Firebird 3 server does not have). A
  // call escape's markers are described as the procedure's parameters
  // (DescribeCallParams), inputs and outputs, prepared or not.
  bool DescribeServerParam(int number, TServerParamDescription& answer) override;
  // The command lays its output area out from the statement's description
  // (ZQNRecordSetProps::prFitOutputArea).
  void FitOutputArea(bool on) override;
  // The rowset by the direct road when the cursor qualifies
  // (TODBCDirectRows).
  PItemHeader FetchDirectRowset(std::uint64_t rows, bool& direct) override {
    return DirectRows.FetchRowset(GetRecordSet(), rows, direct);
  }
  // The exact numbers the direct road keeps as the client's scaled
  // integers (TGDSRecordSet::KeepsScaledInteger).
  bool ScaledIntegerForm(const TFieldDesc& field, int& bytes, int& scale) const override;
  // Time stamps, dates and times stay the client's ISC_TIMESTAMP, ISC_DATE
  // and ISC_TIME there (TGDSRecordSet::KeepsClientDateTime).
  ClientTimeStamps::TClientForm ClientDateTimeForm(const TFieldDesc& field) const override;
  // The record's own indicator where TGDSRecordSet::GetNull reads nothing
  // else (TGDSRecordSet::PlainNullIndicator).
  int DirectNullIndicator(const TFieldDesc& field) const override;
  // On the direct road: the rows fetched so far, as the record store counts
  // them on a forward-only cursor.
  std::int64_t GetCursorRowCount() const override {
    return DirectRows.IsActive() ? static_cast<std::int64_t>(DirectRows.RowsFetched())
                                 : TODBCStatement::GetCursorRowCount();
  }
  // The direct road ends with the cursor.
  void CloseCursor() override {
    DirectRows.Reset();
    TODBCStatement::CloseCursor();
  }

  // ---- Private record sets of the catalog functions ----
  // A record set on the connection and the shared transaction (started);
  // the caller owns it and gives it back to FreeRecordSet.
  std::unique_ptr<TJWRecordSet> CreateRecordSet();
  // Commit retaining of the record set's transaction when active, then
  // the record set is freed.
  void FreeRecordSet(std::unique_ptr<TJWRecordSet> recordSet);

 private:
  // Makes the shared transaction the transaction of both record sets.
  void BindSharedTransaction();
  // Describes every marker of the call escape once per text, as
  // EXECUTE PROCEDURE describes the procedure's parameters: a private
  // record set prepares the call with as many leading arguments as the
  // procedure takes inputs (the most that prepare, from all of them down),
  // a marker among them is that input, one after them the output of its
  // place. Markers the server does not describe stay undescribed.
  void DescribeCallParams();
  bool CallParamsDescribed = false;
  // Per marker (the application's numbering): described, and how.
  std::vector<std::pair<bool, TServerParamDescription>> CallParams;
  // The number of leading arguments of the call the procedure takes as
  // inputs (DescribeCallParams); an argument at or after it stands for an
  // output. Unknown (npos) when no preparation of the call succeeded.
  std::size_t CallInputs = std::string::npos;
  // A return value bound input-output was moved last for this text.
  bool ReturnValueMoved = false;
  bool Counted = false;
  TODBCDirectRows DirectRows;
};

// ---- Descriptors ----

// A result column of a Firebird record set.
class TCustomInterBaseIRDesc : public TIRDesc {
 public:
  explicit TCustomInterBaseIRDesc(TODBCDescriptors* owner) : TIRDesc(owner) {}
  // Under the client setting LongTextAsLongTypes a CHAR or VARCHAR column
  // longer than 8000 is SQL_LONGVARCHAR.
  SQLSMALLINT GetConciseType() const override;
  // CHAR and VARCHAR: the database length (a table column the server
  // describes cut to its message's limit: its declared length); ARRAY
  // under LongTextAsLongTypes: 2000; NUMERIC and DECIMAL table columns:
  // their declared precision; blobs: 0 (no declared length).
  std::int64_t GetLength() const override;
  // 8-bit CHAR and VARCHAR: the characters the server describes times the
  // bytes per character of the character set it sends them in.
  std::int64_t GetOctetLength() const override;

 private:
  // The connection's client setting of that name (TClientSettings).
  bool LongTextAsLongTypes() const;
};

class TODBCCustomInterBaseDescriptors : public TODBCDescriptors {
 public:
  using TODBCDescriptors::TODBCDescriptors;
  std::string ClassName() const override { return "TODBCCustomInterBaseDescriptors"; }
  std::unique_ptr<TIRDesc> CreateIRDRecord() override;
  SQLSMALLINT DataTypeToCType(int dataType, int subType) const override;
  void SQLTypeToDataType(int sqlType, int& dataType, int& subType) const override;
  SQLSMALLINT DataTypeToSQLType(int dataType, int subType) const override;
  // A CHAR OCTETS column the record keeps as heap bytes: dtBytes, so it
  // stays SQL_BINARY at any length.
  TDataType GetFieldSubDataType(const TFieldDesc& field) const override;
  // The connection's catalog object.
  IODBCTypeCatalog* GetTypeCatalog() const override;
};
