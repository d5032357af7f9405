// The ODBC statement handle: its two access-layer record sets, its four
// implicit descriptors, the statement attributes, the statement state
// machine and the SQL text it runs.
//
// TODBCStatement is built with TODBCStatement::New<T>(connection), which runs
// the virtual construction steps (Init) once the object is complete; a
// failure there frees whatever was built and reaches the caller. The
// implicit descriptors are handle objects owned by the connection; the
// statement creates them, frees them when it is freed, and never frees an
// explicit descriptor it uses.
//
// Guarantees:
// - SQLSetStmtAttr changes nothing when it posts an error (SQL_ATTR_MAX_ROWS
//   in a cursor state keeps the new value and warns with 01S02).
// - An attribute value the statement cannot honour as given is never
//   reported as accepted: SQL_ATTR_QUERY_TIMEOUT answers with the timeout
//   actually in effect, and setting another one warns with 01S02.
// - SQLGetStmtAttr never writes through a null value pointer (HY009).
// - When SetSQL fails the statement is left in ssInactive with the
//   procedure-call fields cleared.
// - SQLCancel only asks the access layer to break a running execution or
//   fetch and may be called from any thread while another one runs the
//   statement.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/JWAccess.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_Descriptors.h"
#include "driver/ODBC_SQLRewrite.h"
#include "driver/ODBC_Types.h"
#include "memdata/MemDataStore.h"

class TJWCommand;
class TJWRecordSet;
class TODBCConnection;
class TParamDesc;
class TParser;

// Texts of the statement's internal failures.
namespace ODBC_StatementConsts {
constexpr const char* SInvalidSetARD = "Internal error on set ARDs";
constexpr const char* SInvalidSetAPD = "Internal error on set APDs";
constexpr const char* SPrepareNotParsed = "Internal error on prepare not parsed SQL";
}  // namespace ODBC_StatementConsts

// Bookmarks of the rows of a cursor while SQL_ATTR_USE_BOOKMARKS is on.
class TODBCBookmarks : public TObject {
 public:
  virtual void Clear() {}
};

// One row of the current rowset: its record item and its row status.
struct TRowsetEntry {
  PItemHeader Item = nullptr;
  SQLUSMALLINT Status = SQL_ROW_SUCCESS;
};

// The row operation that SQLSetPos or SQLBulkOperations started.
struct TRowOperation {
  std::uint16_t Operation = 0;
  bool AllRows = false;
  std::uint64_t FirstRow = 0;
  std::uint64_t LastRow = 0;
};

// The statement functions whose calls depend on the statement state.
enum TStatementFunction : std::uint8_t {
  sfExecute,          // SQLExecute
  sfDescribe,         // SQLNumResultCols, SQLDescribeCol, SQLColAttribute, SQLDescribeParam
  sfPrepare,          // SQLPrepare, SQLExecDirect
  sfNumParams,        // SQLNumParams
  sfParamData,        // SQLParamData
  sfPutData,          // SQLPutData
  sfFetch,            // SQLFetch, SQLFetchScroll, SQLExtendedFetch
  sfGetData,          // SQLGetData
  sfRowCount,         // SQLRowCount
  sfCloseCursor,      // SQLCloseCursor
  sfCatalog           // SQLGetTypeInfo and the catalog functions
};

class TODBCStatement : public TODBCStatementBase {
 public:
  explicit TODBCStatement(TODBCConnection* owner);
  ~TODBCStatement() override;

  // Builds a statement of class T owned by connection and runs Init.
  template <class T>
  static std::unique_ptr<T> New(TODBCConnection* connection) {
    std::unique_ptr<T> statement(new T(connection));
    static_cast<TODBCStatement*>(statement.get())->Init();
    return statement;
  }

  // The state a statement function posts before doing any work in state
  // (ssSuccess: the call goes on).
  static TSQLState StateTest(TStatementFunction function, TStatementState state);

  // ---- Construction ----
  // Record sets, implicit descriptors, column-data record, query timeout
  // and defaults.
  virtual void Init();
  TODBCConnection* GetODBCConnection() const;

  // ---- Virtual operations ----
  // A new record set of the statement's record-set class (base: the
  // access-layer connection's record-set class).
  virtual std::unique_ptr<TJWRecordSet> NewRecordSet();
  // The query timeout in effect, read from the main command (property 89).
  virtual std::int32_t GetQueryTimeout();
  // Hands seconds to the main command (property 89); false when the
  // timeout in effect afterwards is not the one asked for.
  virtual bool SetQueryTimeout(std::int32_t seconds);
  // Whether names in square brackets get the identifier quote.
  virtual bool ConvertBracketQuotes() { return false; }
  virtual void SetCommandText(const std::string& sql);
  virtual void DetectStatementKind();
  virtual void ScanParameters();
  virtual void MakeProcedureCallSQL(std::string& text, const std::string& escapeText, bool inPrepare);
  virtual void BuildParamList(std::string& text, bool fromIPD);
  virtual void GetCallParamName(std::string& text, int number);
  virtual bool ParamListInParentheses() { return true; }
  virtual bool InitFieldsOnDescribe() { return false; }
  // Sets the row's indicator of an application record to SQL_NULL_DATA.
  virtual void SetParamNull(TAppDesc& record, std::uint64_t row);
  // Record-set property 15 false on both record sets.
  virtual void ResetRecordSets();
  virtual void PrepareProcedureCall() {}
  virtual void GetLikeEscapeClause(std::string& text) { text.clear(); }
  virtual bool UppercaseCatalogNames() { return true; }
  virtual bool BoolOptionA() { return true; }
  virtual void AddNameCondition(std::string& condition, const std::string& column, const std::string& value,
                                bool usePattern);
  virtual bool BoolOptionB() { return true; }
  virtual bool PrepareOnExecute() { return true; }
  // Preparation and execution; in any state other than ssSqlParsed,
  // Prepare raises SPrepareNotParsed.
  virtual void Prepare();
  virtual void Execute();
  virtual void AfterExecute() {}
  virtual void NextResult() {}
  virtual bool IsDataModification() { return DataModification; }
  // Closes an open cursor: the main record set is closed, the fetch state
  // reset, and a statement with an open cursor goes back to ssSqlParsed.
  virtual void CloseCursor();
  // Abandons a data-at-execution or streamed-output exchange.
  virtual void CancelDataAtExec();
  // The connection's escape-sequence processor (none: escapes are left as
  // written).
  virtual std::unique_ptr<IODBCEscapeProcessor> CreateEscapeProcessor() { return nullptr; }
  // The key columns of a table, separated by ";" (base: none known).
  virtual std::string GetTableKeyColumns(const std::string& catalog, const std::string& schema,
                                         const std::string& table);

  // ---- SQL text ----
  // The whole rewriting of an application's SQL text (may raise).
  void SetSQL(const std::string& text);
  void ExpandEscapes(std::string& text);
  void StripDefaultQualifiers(std::string& text);
  void RewriteBareVarChar(std::string& text);
  void ParseCallEscape(TParser& lexer);
  static void AppendCondition(std::string& condition, const std::string& text) {
    ODBC_SQLRewrite::AppendCondition(condition, text);
  }
  // The IPD's record count := the command's parameter count.
  void SizeIPDToParams();

  // ---- Descriptors, bookmarks, rows ----
  void SetARD(TODBCDescriptors* descriptor);
  void SetAPD(TODBCDescriptors* descriptor);
  void SetUseBookmarks(TUseBookmarks value);
  // The key-fields callback of the main record set.
  void GetKeyFields(std::string& list, const std::string& tableName);
  int GetParamCount() const;
  void ResetFetchState();

  // ---- Accessors ----
  TStatementState GetState() const { return State; }
  void SetState(TStatementState value) { State = value; }
  TJWRecordSet& GetRecordSet() const { return *MainRecordSet; }
  TJWRecordSet& GetUpdateRecordSet() const { return *UpdateRecordSet; }
  TJWCommand& GetCommand() const;
  TODBCDescriptors* GetARD() const { return CurrentARD; }
  TODBCDescriptors* GetAPD() const { return CurrentAPD; }
  TODBCDescriptors* GetIRD() const { return ImplicitIRD; }
  TODBCDescriptors* GetIPD() const { return ImplicitIPD; }
  TODBCDescriptors* GetImplicitARD() const { return ImplicitARD; }
  TODBCDescriptors* GetImplicitAPD() const { return ImplicitAPD; }
  TAppDesc* GetColumnDataRecord() const { return ColumnDataRecord.get(); }
  TODBCBookmarks* GetBookmarks() const { return Bookmarks.get(); }
  const TProcedureCallEscape& GetCallEscape() const { return Call; }

  // ---- TODBCStatementBase ----
  std::int64_t GetRowCount() const override { return RowCount; }
  std::int64_t GetCursorRowCount() const override;
  bool GetMetadataId() const override { return MetadataId; }
  void DetachDescriptor(TODBCDescriptorsBase* descriptor) override;
  SQLRETURN SqlFreeStmt(SQLUSMALLINT option) override;
  SQLRETURN SqlSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) override;
  SQLRETURN SqlGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                           SQLINTEGER* stringLengthPtr) override;
  SQLRETURN SqlCancel() override;
  SQLRETURN SqlGetCursorName(SQLCHAR* cursorName, SQLSMALLINT bufferLength, SQLSMALLINT* nameLengthPtr) override;
  SQLRETURN SqlSetCursorName(SQLCHAR* cursorName, SQLSMALLINT nameLength) override;

  // ---- Catalog functions (bodies in ODBC_Catalog.cpp) ----
  SQLRETURN SqlTables(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName, SQLSMALLINT nameLength2,
                      SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* tableType,
                      SQLSMALLINT nameLength4) override;
  SQLRETURN SqlColumns(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName, SQLSMALLINT nameLength2,
                       SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* columnName,
                       SQLSMALLINT nameLength4) override;
  SQLRETURN SqlColumnPrivileges(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                                SQLCHAR* columnName, SQLSMALLINT nameLength4) override;
  SQLRETURN SqlTablePrivileges(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                               SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3) override;
  SQLRETURN SqlPrimaryKeys(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                           SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3) override;
  SQLRETURN SqlForeignKeys(SQLCHAR* pkCatalogName, SQLSMALLINT nameLength1, SQLCHAR* pkSchemaName,
                           SQLSMALLINT nameLength2, SQLCHAR* pkTableName, SQLSMALLINT nameLength3,
                           SQLCHAR* fkCatalogName, SQLSMALLINT nameLength4, SQLCHAR* fkSchemaName,
                           SQLSMALLINT nameLength5, SQLCHAR* fkTableName, SQLSMALLINT nameLength6) override;
  SQLRETURN SqlSpecialColumns(SQLUSMALLINT identifierType, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                              SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName,
                              SQLSMALLINT nameLength3, SQLUSMALLINT scope, SQLUSMALLINT nullable) override;
  SQLRETURN SqlStatistics(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                          SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                          SQLUSMALLINT unique, SQLUSMALLINT reserved) override;
  SQLRETURN SqlProcedures(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                          SQLSMALLINT nameLength2, SQLCHAR* procName, SQLSMALLINT nameLength3) override;
  SQLRETURN SqlProcedureColumns(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                SQLSMALLINT nameLength2, SQLCHAR* procName, SQLSMALLINT nameLength3,
                                SQLCHAR* columnName, SQLSMALLINT nameLength4) override;
  SQLRETURN SqlGetTypeInfo(SQLSMALLINT dataType) override;

  // ---- Positioned operations (bodies in ODBC_SetPos.cpp) ----
  SQLRETURN SqlSetPos(SQLSETPOSIROW rowNumber, SQLUSMALLINT operation, SQLUSMALLINT lockType) override;
  SQLRETURN SqlBulkOperations(SQLSMALLINT operation) override;

  // ---- Fields ----
  void* OldRowBuffer = nullptr;           // a record buffer of the main record set
  std::vector<void*> NewRowBuffers;       // record buffers by rowset row
  TRowOperation RowOperation;
  TCursorType CursorType = ctForwardOnly;
  std::uint64_t CurrentParamRow = 0;
  std::uint64_t CurrentRow = 0;           // 0-based, inside the rowset
  std::uint64_t CurrentRowNumber = 0;     // SQL_ATTR_ROW_NUMBER of the current row
  std::int32_t GetDataColumn = 0;         // piecewise SQLGetData progress
  std::int64_t GetDataOffset = 0;
  std::int32_t DataAtExecIndex = 0;       // next descriptor record to examine
  std::int64_t DataAtExecWritten = 0;     // bytes or characters written for the current item
  std::int32_t StreamIndex = 0;           // streamed output parameters
  std::int64_t StreamRead = 0;
  bool StreamStarted = false;
  std::uint64_t MaxRows = 0;
  std::int64_t RowsFetched = 0;
  std::int64_t ErrorRows = 0;
  std::int64_t RowCount = -1;
  std::vector<TRowsetEntry> Rowset;
  bool PrepareDeferred = false;
  bool MetadataId = false;
  bool RetrieveData = true;
  bool BatchParameters = false;
  TUseBookmarks UseBookmarks = ubOff;
  SQLPOINTER FetchBookmarkPtr = nullptr;
  PItemHeader RowsetStart = nullptr;
  PItemHeader CurrentItem = nullptr;
  bool HasResultSet = false;
  bool DataModification = false;

 protected:
  // Posts the state of the cursor-attribute rule; true when posted.
  bool CursorAttributeRefused();
  // The descriptor rule of SQL_ATTR_APP_ROW_DESC / SQL_ATTR_APP_PARAM_DESC.
  void SetAppDescriptor(SQLPOINTER value, bool row);
  // The descriptor whose header field an attribute names; null otherwise.
  TODBCDescriptors* HeaderDescriptor(SQLINTEGER attribute) const;

  TStatementState State = ssInactive;
  TProcedureCallEscape Call;
  std::unique_ptr<TJWRecordSet> MainRecordSet;
  std::unique_ptr<TJWRecordSet> UpdateRecordSet;
  // Handle objects owned by the connection; created and freed here.
  TODBCDescriptors* ImplicitARD = nullptr;
  TODBCDescriptors* ImplicitAPD = nullptr;
  TODBCDescriptors* ImplicitIRD = nullptr;
  TODBCDescriptors* ImplicitIPD = nullptr;
  TODBCDescriptors* CurrentARD = nullptr;
  TODBCDescriptors* CurrentAPD = nullptr;
  std::unique_ptr<TAppDesc> ColumnDataRecord;
  std::unique_ptr<TODBCBookmarks> Bookmarks;
  std::unique_ptr<IODBCEscapeProcessor> EscapeProcessor;
  bool EscapeProcessorMade = false;

 private:
  TODBCDescriptors* CreateImplicitDescriptor(TODBCDescriptorType kind);
  IODBCEscapeProcessor* GetEscapeProcessor();
};
