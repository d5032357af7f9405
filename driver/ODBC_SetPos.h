// ODBC_SetPos: SQLSetPos and SQLBulkOperations of a statement: positioning,
// refreshing, adding, updating and deleting rows of the current rowset, and
// fetching, updating and deleting rows named by bookmarks.
//
// Rows are added, changed and removed by INSERT, UPDATE and DELETE texts
// that the data-access layer's SQL generator builds from a new-row buffer
// (the bound values) and an old-row buffer (the stored row); they run on
// the statement's second record set, and the rows held in the main record
// set are brought in line in memory afterwards. A bound value is converted
// as a parameter of the column's own SQL type is
// (TODBCStatement::ConvertParamValue) and the row's statement takes it so.
//
// Guarantees:
// - Row numbers are 64-bit throughout: a row above 65,535 is that row.
// - SQLSetPos works on the rowset of the last fetch, of its size: the
//   row-array size after SQLFetch and SQLFetchScroll, SQL_ROWSET_SIZE after
//   an ODBC 2 application's SQLExtendedFetch; SQLBulkOperations on the
//   row-array size.
// - SQL_POSITION works on every cursor type, a forward-only one included:
//   SQLGetData then reads the positioned row of the current rowset. Every
//   other operation on a forward-only cursor answers HY109.
// - A read-only cursor (SQL_ATTR_CONCURRENCY SQL_CONCUR_READ_ONLY) adds,
//   updates and deletes no row: those operations answer HY092.
// - Under SQL_CONCUR_VALUES a row's UPDATE and DELETE require it to hold
//   every comparable value the cursor holds for it (blobs and arrays
//   aside): a row another transaction changed or removed since the fetch
//   is left as it is, with SQL_ROW_ERROR and 01001, and so is its copy in
//   memory.
// - A failed row does not stop the others; a call on several rows then
//   answers SQL_SUCCESS_WITH_INFO and the row statuses tell which rows
//   failed; a call on one row (a row number, or a rowset or bulk array of
//   one row) answers SQL_ERROR and nothing is committed.
// - A value written through the cursor stores what the same value stores
//   as a parameter declared with the column's SQL type, size and digits,
//   with the same diagnostics; an update writes every bound column.
// - Columns the application has not bound (no data, indicator or length
//   buffer) are left out of the generated INSERT and UPDATE, and an update
//   keeps their values in the rows held in memory.
// - Every buffer made for a row operation is freed when the call ends; for
//   an add or update waiting for column data at execution, when the last
//   SQLParamData ends, SQLCancel abandons it or the cursor closes.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>

#include "access/RNSQLGenerator.h"
#include "memdata/MemDataStore.h"

class TAppDesc;
class TFieldDesc;
class TODBCStatement;
class TParamDesc;
struct TCursorColumnPlace;

// The callbacks through which a statement's SQL generator reads the row
// buffers of the row being written and the statement's query text.
class TODBCSQLGeneratorService : public TSQLGeneratorService {
 public:
  TODBCStatement* GetStatement() const { return Statement; }
  void SetStatement(TODBCStatement* value) { Statement = value; }

  void* GetOldRecBuf() override;
  void* GetNewRecBuf() override;
  std::string GetFinalSQL() override;
  std::string GetSQL() override;
  std::string GetExtraTextB() override { return std::string(); }

  // The class object that builds services of this class.
  static const TSQLGeneratorServiceClass& Class();

 private:
  TODBCStatement* Statement = nullptr;  // not owned
};

// A statement class whose provider writes row statements its own way
// implements this interface; other statements get the data-access layer's
// generator.
class IODBCSQLGeneratorFactory {
 public:
  virtual ~IODBCSQLGeneratorFactory() = default;
  virtual std::unique_ptr<TRNSQLGenerator> CreateSQLGenerator(const TSQLGeneratorServiceClass& serviceClass) = 0;
};

// The row operations of one SQLSetPos, SQLBulkOperations or SQLParamData
// call on a statement.
class TODBCRowOperations {
 public:
  explicit TODBCRowOperations(TODBCStatement& statement);
  ~TODBCRowOperations();
  TODBCRowOperations(const TODBCRowOperations&) = delete;
  TODBCRowOperations& operator=(const TODBCRowOperations&) = delete;

  // The bodies of the exports.
  SQLRETURN SetPos(SQLSETPOSIROW rowNumber, SQLUSMALLINT operation);
  SQLRETURN BulkOperations(SQLSMALLINT operation);
  // Finishes the add or update that waited for column data (statement in
  // ssBoundColumns): the rows, the commit and the release of the buffers.
  SQLRETURN FinishPendingOperation();
  // Data at execution for columns (statement in ssNeedColumnData): hands
  // out the next column of the pending add or update that waits for its
  // data (token: the column's data address for the row); false when every
  // such column has its data. Rows the operation skipped ask for nothing.
  bool NextColumnDataItem(SQLPOINTER& token);

  // ---- Positioning ----
  bool PositionRow(std::uint64_t index, std::uint16_t operation);
  bool PositionRowForSetPos(std::uint64_t index, std::uint16_t operation);
  bool PositionRowByBookmark(std::uint64_t index, TAppDesc& bookmark);
  bool IsRowIgnored() const;
  void SaveRowPosition();
  void RestoreRowPosition();
  void ClearRowPosition();
  // The rowset is given rows rows (existing entries kept).
  void InitRowStatus(std::uint64_t rows);
  void SetRowStatus(std::uint64_t index);

  // ---- Row work ----
  void RefreshRow();
  void FetchByBookmark(TAppDesc& bookmark);
  // Convert each row's bound values into its new-row buffer. A row whose
  // value is refused keeps SQL_ROW_ERROR and loses its buffer, so the
  // statements skip it; answers how many rows are ready.
  std::uint64_t PrepareAddRows();
  std::uint64_t PrepareUpdateRows(TAppDesc* bookmark);
  // True when at least one row was affected.
  bool AddRows();
  bool UpdateRows(TAppDesc* bookmark);
  bool DeleteRows(TAppDesc* bookmark);
  void BindColumnsForUpdate();
  // Converts a value of the application's kind (length in bytes, SQL_NTS
  // or SQL_NULL_DATA) for column of the current row as a parameter of the
  // column's SQL type is converted (TODBCStatement::ConvertParamValue): the
  // row's statement takes that value, and the new-row buffer its null mark.
  // A value that cannot be converted is posted for the row and column.
  void WriteColumn(int column, const void* data, std::int64_t length);
  // Puts the current row's converted values into its new-row buffer (the
  // record store's form), for the rows the cursor holds once the row's
  // statement has stored them.
  void StoreNewValues(void* buffer);

  // ---- Buffers ----
  void* LoadOldRow();
  void* EnsureNewRowBuffer(std::uint64_t index);
  void* GetNewRowBuffer(std::uint64_t index) const;
  void FreeNewRowBuffer(std::uint64_t index);
  void CommitRowOperations();
  void FreeSavedRows();

  // The row statement of kind for the current row; empty when none can be
  // built. Its parameters are set on the second record set.
  void GenerateRowSQL(std::string& sql, _TStatementType kind);

 private:
  // Runs work for every row of the row operation (positioned by bookmark
  // when one is given); a row whose work returns true gets successStatus.
  template <class Work>
  void ForEachRow(TAppDesc* bookmark, SQLUSMALLINT successStatus, Work&& work);
  // Runs the row statement of kind on the second record set and adds the
  // rows it affected to the row count (01001 when not exactly one); false
  // when no statement could be built or it changed no row (01001 too): the
  // row then fails and its memory row is left alone.
  bool RunRowSQL(_TStatementType kind, bool& affected);
  void StoreRowsProcessed(std::int64_t rows);
  // Places and converts the current row again (refresh, fetch by bookmark);
  // false when it cannot be placed.
  bool ConvertCurrentRow();
  // HY010 or 24000 unless the statement has an open cursor and no data
  // exchange pending.
  bool CheckCursorState();
  // HY092 for an operation that changes rows (changesRows) on a read-only
  // cursor (SQL_ATTR_CONCURRENCY SQL_CONCUR_READ_ONLY); false then.
  bool ChangeAllowed(bool changesRows);
  // RowOperation for rowNumber (0: the whole rowset of rows rows) and the
  // rowset length.
  void StartRowOperation(std::uint16_t operation, std::uint64_t rowNumber, std::uint64_t rows);
  // Prepares the rows of an add or update and runs it, unless a column
  // waits for data at execution (SQL_NEED_DATA).
  SQLRETURN AddOrUpdate(std::uint16_t operation, TAppDesc* bookmark, bool& changed);
  // Places the main record set on the current item (24000 when it cannot).
  bool PlaceOnCurrentItem();
  // Clears the piece bookkeeping of SQLGetData and of data at execution.
  void ClearPieceState();
  void ClearExchangeState();
  // The common ending of both exports: commit, buffers, return code.
  SQLRETURN Finish(SQLRETURN result, bool changed);
  TRNSQLGenerator& Generator();
  bool IsScrollable() const;
  // The place column's values are converted for in this operation, made on
  // first use from the column's description and binding; null, with the
  // row's diagnostic, when the binding cannot serve.
  TCursorColumnPlace* ColumnPlace(int column);
  // The result column of field (1-based); 0 when none.
  int ColumnOfField(const TFieldDesc* field) const;
  // Gives param (a parameter of the row's statement) value's kind, size
  // and value: a converted new value of the row.
  static void TakeNewValue(TParamDesc& param, TParamDesc& value);

  TODBCStatement& Statement;
  std::unique_ptr<TRNSQLGenerator> SQLGenerator;
  std::uint64_t SavedRow = 0;
  PItemHeader SavedItem = nullptr;
};
