// Scrollable cursors as an updatable front end opens them, and what each
// concurrency keeps when a second connection changes rows under a cursor.
//
// - Every cursor type fetches its rows whether the query is prepared and
//   executed or executed directly (keyset-driven and dynamic cursors are
//   made static with 01S02), and a row of such a cursor can be changed.
// - Each SQL_ATTR_CONCURRENCY value against a second connection that
//   changes and removes rows after the first one fetched them: read-only
//   changes nothing (HY092); values (and lock and row versions, taken as
//   values with 01S02) never overwrite or remove a row changed or removed
//   since the fetch (01001, SQL_ROW_ERROR) and change the others. Checked
//   against the table as a fresh statement reads it.
// - The comparison covers every column kind but blobs: a change of any
//   other column by the second connection is seen, an unchanged row is
//   matched (NULLs, FLOAT and DOUBLE, exact numbers, dates and times, text),
//   also after the cursor's own update of it.
// - A table a cursor changed rows of can be dropped on its connection once
//   the statement is freed: the row statements keep nothing on the server.
//   The known faults: the server refuses the driver's no-wait DROP TABLE
//   of a table the connection made and updated, or that another
//   connection still holds (isql's no-wait transaction gets the same
//   answer; a waiting one drops the table).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace cursor_concurrency_test {

namespace {

using OdbcTest::TOdbcSession;
using OdbcTest::TOdbcStatement;

SQLPOINTER Value(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(value); }

const char* CursorName(SQLULEN type) {
  switch (type) {
    case SQL_CURSOR_FORWARD_ONLY: return "forward-only";
    case SQL_CURSOR_STATIC: return "static";
    case SQL_CURSOR_KEYSET_DRIVEN: return "keyset-driven";
    default: return "dynamic";
  }
}

const char* ConcurrencyName(SQLULEN concurrency) {
  switch (concurrency) {
    case SQL_CONCUR_READ_ONLY: return "read-only";
    case SQL_CONCUR_LOCK: return "lock";
    case SQL_CONCUR_ROWVER: return "rowver";
    default: return "values";
  }
}

// A table of the test's own (made from a connection of its own), K INTEGER
// primary key and V INTEGER, rows (1, 10), (2, 20), (3, 30); dropped at the
// end, once the test's session is closed, when it is still there and the
// server lets it go (a table whose changed rows the server has not cleaned
// up yet stays in the process's database, which goes at exit).
class CursorTable : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    static int made = 0;
    Table = "CURSOR_CC_" + std::to_string(getpid()) + "_" + std::to_string(++made);
    ASSERT_TRUE(OdbcTest::CreateSuiteTable(Table, Columns()));
    ASSERT_TRUE(Session.Connect());
    TOdbcStatement setup(Session);
    for (const std::string& values : Rows()) ASSERT_TRUE(setup.Exec("INSERT INTO " + Table + " VALUES (" + values + ")"));
  }
  void TearDown() override {
    // A connection that read the table keeps another's no-wait DROP out.
    SessionHolder.reset();
    if (!Table.empty()) OdbcTest::RunDDL(OdbcTest::DropTableIfExists(Table));
  }

  virtual std::string Columns() const { return "K INTEGER NOT NULL PRIMARY KEY, V INTEGER"; }
  virtual std::vector<std::string> Rows() const { return {"1, 10", "2, 20", "3, 30"}; }

  // The table as a fresh statement of session reads it, "k v" per row.
  std::vector<std::string> TableRows(TOdbcSession& session) {
    TOdbcStatement reader(session);
    std::vector<std::string> rows;
    if (!reader.Exec("SELECT K, V FROM " + Table + " ORDER BY K")) return rows;
    for (const auto& row : reader.Rows()) rows.push_back(row[0] + " " + row[1]);
    return rows;
  }

  std::string Table;
  std::unique_ptr<TOdbcSession> SessionHolder = std::make_unique<TOdbcSession>();
  TOdbcSession& Session = *SessionHolder;
};

// The cursor of the tests: K and V bound for a rowset of three rows, row
// statuses and the rows fetched kept.
struct TKeyValueCursor {
  static constexpr SQLULEN RowsetSize = 3;

  explicit TKeyValueCursor(TOdbcSession& session) : Statement(std::make_unique<TOdbcStatement>(session)) {}

  // Sets the attributes (answers of the cursor type and concurrency are
  // kept), runs the query prepared or directly and fetches the first
  // rowset.
  ::testing::AssertionResult Open(const std::string& table, SQLULEN type, SQLULEN concurrency, bool prepared) {
    SQLHSTMT h = *Statement;
    TypeAnswer = SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, Value(type), 0);
    ConcurrencyAnswer = SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY, Value(concurrency), 0);
    ConcurrencyState = OdbcTest::FirstState(SQL_HANDLE_STMT, h);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, Value(RowsetSize), 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, Statuses, 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0);
    const std::string sql = "SELECT K, V FROM " + table + " ORDER BY K";
    if (prepared) {
      PrepareAnswer = SQLPrepare(h, OdbcTest::Text(sql), SQL_NTS);
      PrepareState = OdbcTest::FirstState(SQL_HANDLE_STMT, h);
      if (!SQL_SUCCEEDED(PrepareAnswer)) return ::testing::AssertionFailure() << "SQLPrepare: " << Statement->Diag();
      // The columns are described before the execution, as a front end
      // does.
      SQLSMALLINT columns = 0;
      DescribeAnswer = SQLNumResultCols(h, &columns);
      ExecuteAnswer = SQLExecute(h);
    } else {
      ExecuteAnswer = SQLExecDirect(h, OdbcTest::Text(sql), SQL_NTS);
    }
    ExecuteState = OdbcTest::FirstState(SQL_HANDLE_STMT, h);
    if (!SQL_SUCCEEDED(ExecuteAnswer)) return ::testing::AssertionFailure() << "execute: " << Statement->Diag();
    if (SQLBindCol(h, 1, SQL_C_SLONG, Keys, sizeof Keys[0], KeyLengths) != SQL_SUCCESS ||
        SQLBindCol(h, 2, SQL_C_SLONG, Values, sizeof Values[0], ValueLengths) != SQL_SUCCESS)
      return ::testing::AssertionFailure() << "SQLBindCol: " << Statement->Diag();
    const SQLRETURN rc = SQLFetchScroll(h, SQL_FETCH_NEXT, 0);
    if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << "SQLFetchScroll: " << Statement->Diag();
    return ::testing::AssertionSuccess();
  }
  // Row (0-based) of the buffers set to key and value for an update.
  void SetRow(int row, SQLINTEGER key, SQLINTEGER value) {
    Keys[row] = key;
    Values[row] = value;
    KeyLengths[row] = sizeof Keys[row];
    ValueLengths[row] = sizeof Values[row];
  }
  SQLRETURN SetPos(SQLSETPOSIROW row, SQLUSMALLINT operation) {
    return SQLSetPos(*Statement, row, operation, SQL_LOCK_NO_CHANGE);
  }
  std::string State() const { return OdbcTest::FirstState(SQL_HANDLE_STMT, *Statement); }
  SQLULEN Attribute(SQLINTEGER attribute) const {
    SQLULEN value = 0;
    SQLGetStmtAttr(*Statement, attribute, &value, 0, nullptr);
    return value;
  }

  std::unique_ptr<TOdbcStatement> Statement;
  SQLRETURN TypeAnswer = SQL_ERROR;
  SQLRETURN ConcurrencyAnswer = SQL_ERROR;
  std::string ConcurrencyState;
  SQLRETURN PrepareAnswer = SQL_ERROR;
  std::string PrepareState;
  SQLRETURN DescribeAnswer = SQL_ERROR;
  SQLRETURN ExecuteAnswer = SQL_ERROR;
  std::string ExecuteState;
  SQLINTEGER Keys[RowsetSize] = {};
  SQLINTEGER Values[RowsetSize] = {};
  SQLLEN KeyLengths[RowsetSize] = {};
  SQLLEN ValueLengths[RowsetSize] = {};
  SQLUSMALLINT Statuses[RowsetSize] = {};
  SQLULEN Fetched = 0;
};

// ---- Every cursor type fetches, prepared or not ----

struct TRoadCase {
  SQLULEN Type;
  bool Prepared;
};

class CursorTypeRoads : public CursorTable, public ::testing::WithParamInterface<TRoadCase> {};

TEST_P(CursorTypeRoads, EveryRowIsFetchedAndARowCanBeChanged) {
  const TRoadCase c = GetParam();
  TKeyValueCursor cursor(Session);
  ASSERT_TRUE(cursor.Open(Table, c.Type, SQL_CONCUR_VALUES, c.Prepared));
  // Made static: SQLPrepare or SQLExecDirect says so.
  const bool madeStatic = c.Type == SQL_CURSOR_KEYSET_DRIVEN || c.Type == SQL_CURSOR_DYNAMIC;
  const SQLRETURN told = c.Prepared ? cursor.PrepareAnswer : cursor.ExecuteAnswer;
  EXPECT_EQ(told, madeStatic ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
  if (madeStatic) {
    EXPECT_EQ(c.Prepared ? cursor.PrepareState : cursor.ExecuteState, "01S02");
  }
  if (c.Prepared) {
    EXPECT_EQ(cursor.DescribeAnswer, SQL_SUCCESS);
    EXPECT_EQ(cursor.ExecuteAnswer, SQL_SUCCESS) << cursor.ExecuteState;
  }
  EXPECT_EQ(cursor.Attribute(SQL_ATTR_CURSOR_TYPE), madeStatic ? SQLULEN(SQL_CURSOR_STATIC) : c.Type);
  ASSERT_EQ(cursor.Fetched, 3u);
  EXPECT_EQ(cursor.Keys[0], 1);
  EXPECT_EQ(cursor.Values[2], 30);
  if (c.Type == SQL_CURSOR_FORWARD_ONLY) {
    EXPECT_EQ(SQLFetchScroll(*cursor.Statement, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  } else {
    // Scrolling back and changing a row, as a table view does.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(*cursor.Statement, SQL_FETCH_LAST, 0))) << cursor.Statement->Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(*cursor.Statement, SQL_FETCH_FIRST, 0))) << cursor.Statement->Diag();
    cursor.SetRow(1, 2, 22);
    EXPECT_EQ(cursor.SetPos(2, SQL_UPDATE), SQL_SUCCESS) << cursor.Statement->Diag();
    EXPECT_EQ(TableRows(Session), (std::vector<std::string>{"1 10", "2 22", "3 30"}));
  }
  // The prepared statement runs again with the same rows.
  if (c.Prepared) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLCloseCursor(*cursor.Statement)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(*cursor.Statement))) << cursor.Statement->Diag();
    SQLULEN rows = 0;
    for (SQLRETURN rc; (rc = SQLFetchScroll(*cursor.Statement, SQL_FETCH_NEXT, 0)) != SQL_NO_DATA;) {
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << cursor.Statement->Diag();
      rows += cursor.Fetched;
    }
    EXPECT_EQ(rows, 3u);
  }
}

std::string RoadName(const ::testing::TestParamInfo<TRoadCase>& info) {
  std::string name = CursorName(info.param.Type);
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name + (info.param.Prepared ? "_Prepared" : "_Direct");
}

INSTANTIATE_TEST_SUITE_P(Cursors, CursorTypeRoads,
                         ::testing::Values(TRoadCase{SQL_CURSOR_FORWARD_ONLY, true},
                                           TRoadCase{SQL_CURSOR_FORWARD_ONLY, false},
                                           TRoadCase{SQL_CURSOR_STATIC, true}, TRoadCase{SQL_CURSOR_STATIC, false},
                                           TRoadCase{SQL_CURSOR_KEYSET_DRIVEN, true},
                                           TRoadCase{SQL_CURSOR_KEYSET_DRIVEN, false},
                                           TRoadCase{SQL_CURSOR_DYNAMIC, true}, TRoadCase{SQL_CURSOR_DYNAMIC, false}),
                         RoadName);

// ---- Two connections, each concurrency ----

struct TConcurrencyCase {
  SQLULEN Concurrency;
  SQLULEN Type;
};

class CursorConcurrency : public CursorTable, public ::testing::WithParamInterface<TConcurrencyCase> {};

TEST_P(CursorConcurrency, ARowChangedSinceTheFetchIsNeverOverwritten) {
  const TConcurrencyCase c = GetParam();
  TKeyValueCursor cursor(Session);
  ASSERT_TRUE(cursor.Open(Table, c.Type, c.Concurrency, true));
  const bool readOnly = c.Concurrency == SQL_CONCUR_READ_ONLY;
  // Lock and row versions are taken as values, and say so.
  const bool substituted = c.Concurrency == SQL_CONCUR_LOCK || c.Concurrency == SQL_CONCUR_ROWVER;
  EXPECT_EQ(cursor.ConcurrencyAnswer, substituted ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
  if (substituted) {
    EXPECT_EQ(cursor.ConcurrencyState, "01S02");
  }
  EXPECT_EQ(cursor.Attribute(SQL_ATTR_CONCURRENCY), readOnly ? SQLULEN(SQL_CONCUR_READ_ONLY) : SQLULEN(SQL_CONCUR_VALUES));
  ASSERT_EQ(cursor.Fetched, 3u);

  // The second connection changes row 1 and removes row 3 after the fetch.
  TOdbcSession other;
  ASSERT_TRUE(other.Connect());
  {
    TOdbcStatement writer(other);
    ASSERT_TRUE(writer.Exec("UPDATE " + Table + " SET V = 11 WHERE K = 1"));
    ASSERT_TRUE(writer.Exec("DELETE FROM " + Table + " WHERE K = 3"));
  }

  // Every row of the rowset updated.
  for (int row = 0; row < 3; ++row) cursor.SetRow(row, row + 1, (row + 1) * 100);
  const SQLRETURN all = cursor.SetPos(0, SQL_UPDATE);
  if (readOnly) {
    EXPECT_EQ(all, SQL_ERROR);
    EXPECT_EQ(cursor.State(), "HY092");
    EXPECT_EQ(cursor.SetPos(1, SQL_DELETE), SQL_ERROR);
    EXPECT_EQ(cursor.State(), "HY092");
    EXPECT_EQ(TableRows(other), (std::vector<std::string>{"1 11", "2 20"}));
    return;
  }
  EXPECT_EQ(all, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(cursor.State(), "01001");
  EXPECT_EQ(cursor.Statuses[0], SQL_ROW_ERROR);
  EXPECT_EQ(cursor.Statuses[1], SQL_ROW_UPDATED);
  EXPECT_EQ(cursor.Statuses[2], SQL_ROW_ERROR);
  EXPECT_EQ(TableRows(other), (std::vector<std::string>{"1 11", "2 200"}));

  // One row: the changed row is neither updated nor deleted.
  cursor.SetRow(0, 1, 111);
  EXPECT_EQ(cursor.SetPos(1, SQL_UPDATE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(cursor.State(), "01001");
  EXPECT_EQ(cursor.Statuses[0], SQL_ROW_ERROR);
  EXPECT_EQ(cursor.SetPos(1, SQL_DELETE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(cursor.State(), "01001");
  EXPECT_EQ(cursor.Statuses[0], SQL_ROW_ERROR);
  EXPECT_EQ(TableRows(other), (std::vector<std::string>{"1 11", "2 200"}));

  // The row the cursor itself updated is matched by what it wrote.
  cursor.SetRow(1, 2, 201);
  EXPECT_EQ(cursor.SetPos(2, SQL_UPDATE), SQL_SUCCESS) << cursor.Statement->Diag();
  EXPECT_EQ(TableRows(other), (std::vector<std::string>{"1 11", "2 201"}));
  EXPECT_EQ(cursor.SetPos(2, SQL_DELETE), SQL_SUCCESS) << cursor.Statement->Diag();
  EXPECT_EQ(TableRows(other), (std::vector<std::string>{"1 11"}));
}

std::string ConcurrencyCaseName(const ::testing::TestParamInfo<TConcurrencyCase>& info) {
  std::string name = std::string(ConcurrencyName(info.param.Concurrency)) + "_" + CursorName(info.param.Type);
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name;
}

std::vector<TConcurrencyCase> ConcurrencyCases() {
  std::vector<TConcurrencyCase> cases;
  for (SQLULEN concurrency : {SQL_CONCUR_READ_ONLY, SQL_CONCUR_LOCK, SQL_CONCUR_VALUES, SQL_CONCUR_ROWVER})
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC})
      cases.push_back({concurrency, type});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Values, CursorConcurrency, ::testing::ValuesIn(ConcurrencyCases()), ConcurrencyCaseName);

// A change the second connection has not committed yet: the cursor's
// update of that row fails with the server's lock conflict (the driver's
// transactions do not wait), the others' rows are changed, and once the
// second connection rolls back the row is as it was.
TEST_F(CursorTable, AnUncommittedChangeIsALockConflict) {
  TKeyValueCursor cursor(Session);
  ASSERT_TRUE(cursor.Open(Table, SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, true));
  TOdbcSession other;
  ASSERT_TRUE(other.Connect());
  ASSERT_TRUE(other.SetAutoCommit(false));
  {
    TOdbcStatement writer(other);
    ASSERT_TRUE(writer.Exec("UPDATE " + Table + " SET V = 11 WHERE K = 1"));
  }
  cursor.SetRow(0, 1, 100);
  EXPECT_EQ(cursor.SetPos(1, SQL_UPDATE), SQL_ERROR);
  EXPECT_EQ(cursor.State(), "40001") << cursor.Statement->Diag();
  EXPECT_EQ(cursor.Statuses[0], SQL_ROW_ERROR);
  cursor.SetRow(1, 2, 200);
  EXPECT_EQ(cursor.SetPos(2, SQL_UPDATE), SQL_SUCCESS) << cursor.Statement->Diag();
  ASSERT_TRUE(other.EndTran(SQL_ROLLBACK));
  EXPECT_EQ(TableRows(other), (std::vector<std::string>{"1 10", "2 200", "3 30"}));
  // Nothing changed the row after all: the cursor's values still match.
  EXPECT_EQ(cursor.SetPos(1, SQL_UPDATE), SQL_SUCCESS) << cursor.Statement->Diag();
  EXPECT_EQ(TableRows(other), (std::vector<std::string>{"1 100", "2 200", "3 30"}));
}

// ---- What the comparison covers ----

// A row of every column kind; each test row differs only in its key.
class CursorComparedColumns : public CursorTable {
 protected:
  std::string Columns() const override {
    return "K INTEGER NOT NULL PRIMARY KEY, VC VARCHAR(12), F FLOAT, D DOUBLE PRECISION, N NUMERIC(9,2), "
           "BIG NUMERIC(18,4), SI SMALLINT, TS TIMESTAMP, DT DATE, TM TIME, C CHAR(6), BO BOOLEAN, NL INTEGER, "
           "B BLOB SUB_TYPE TEXT";
  }
  std::vector<std::string> Rows() const override {
    std::vector<std::string> rows;
    for (int key = 1; key <= static_cast<int>(Changes().size()) + 1; ++key)
      rows.push_back(std::to_string(key) +
                     ", 'text', 1.1, 2.2, 3.35, 12345.6789, 7, '2024-01-02 03:04:05.1234', '2024-01-02', "
                     "'03:04:05.1234', 'ab', TRUE, NULL, 'blob text'");
    return rows;
  }
  // A change of one column per row, keys 2 on (key 1 stays unchanged).
  static std::vector<std::string> Changes() {
    return {"VC = 'text2'", "F = 1.25", "D = 2.25", "N = 3.36", "BIG = 12345.6788", "SI = 8",
            "TS = '2024-01-02 03:04:05.1235'", "DT = '2024-01-03'", "TM = '03:04:05.1235'", "C = 'ac'",
            "BO = FALSE", "NL = 0", "VC = NULL"};
  }
};

TEST_F(CursorComparedColumns, AChangeOfAnyColumnButABlobIsSeen) {
  const SQLULEN rowCount = Changes().size() + 1;
  TOdbcStatement cursor(Session);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, Value(SQL_CURSOR_STATIC), 0)));
  std::vector<SQLINTEGER> keys(rowCount);
  std::vector<char> texts(rowCount * 16);
  std::vector<double> floats(rowCount);
  std::vector<SQLLEN> textLengths(rowCount), floatLengths(rowCount);
  std::vector<SQLUSMALLINT> statuses(rowCount);
  SQLSetStmtAttr(cursor, SQL_ATTR_ROW_ARRAY_SIZE, Value(rowCount), 0);
  SQLSetStmtAttr(cursor, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0);
  ASSERT_TRUE(cursor.Exec("SELECT K, VC, F, D, N, BIG, SI, TS, DT, TM, C, BO, NL, B FROM " + Table + " ORDER BY K"));
  ASSERT_EQ(SQLBindCol(cursor, 1, SQL_C_SLONG, keys.data(), 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(cursor, 2, SQL_C_CHAR, texts.data(), 16, textLengths.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(cursor, 3, SQL_C_DOUBLE, floats.data(), 0, floatLengths.data()), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cursor, SQL_FETCH_NEXT, 0))) << cursor.Diag();
  auto setRow = [&](std::size_t row, const char* text, double value) {
    std::strcpy(&texts[row * 16], text);
    textLengths[row] = SQL_NTS;
    floats[row] = value;
    floatLengths[row] = sizeof(double);
  };

  // Unchanged, the row is matched, twice: by the values fetched, then by
  // the ones the cursor wrote (a FLOAT as the column keeps it).
  setRow(0, "first", 1.3);
  ASSERT_EQ(SQLSetPos(cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << cursor.Diag();
  setRow(0, "second", 1.7);
  ASSERT_EQ(SQLSetPos(cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << cursor.Diag();

  // The second connection changes one column of each other row.
  TOdbcSession other;
  ASSERT_TRUE(other.Connect());
  TOdbcStatement writer(other);
  const std::vector<std::string> changes = Changes();
  for (std::size_t k = 0; k < changes.size(); ++k)
    ASSERT_TRUE(writer.Exec("UPDATE " + Table + " SET " + changes[k] + " WHERE K = " + std::to_string(k + 2)));
  // And the blob of row 1, which is not compared.
  ASSERT_TRUE(writer.Exec("UPDATE " + Table + " SET B = 'other blob' WHERE K = 1"));

  for (std::size_t row = 0; row < rowCount; ++row) setRow(row, "cursor", 9.5);
  EXPECT_EQ(SQLSetPos(cursor, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO) << cursor.Diag();
  EXPECT_EQ(statuses[0], SQL_ROW_UPDATED);
  for (std::size_t row = 1; row < rowCount; ++row)
    EXPECT_EQ(statuses[row], SQL_ROW_ERROR) << "change " << changes[row - 1];
  // The table: row 1 as the cursor wrote it, the others as the second
  // connection left them.
  const auto rows = writer.Exec("SELECT K, VC, F FROM " + Table + " ORDER BY K") ? writer.Rows()
                                                                                 : std::vector<std::vector<std::string>>();
  ASSERT_EQ(rows.size(), rowCount);
  EXPECT_EQ(rows[0][1], "cursor");
  EXPECT_EQ(rows[0][2].substr(0, 3), "9.5");
  for (std::size_t row = 1; row < rowCount; ++row) {
    const std::string expected = changes[row - 1] == "VC = 'text2'" ? "text2"
                                 : changes[row - 1] == "VC = NULL" ? "<NULL>"
                                                                   : "text";
    EXPECT_EQ(rows[row][1], expected) << "change " << changes[row - 1];
  }
}

// ---- A changed table can be dropped ----

class CursorTableDrop : public CursorTable, public ::testing::WithParamInterface<SQLUSMALLINT> {
 protected:
  // Runs operation on row 1 of a static cursor over the table on session;
  // the statement is freed on return.
  void ChangeThroughACursor(TOdbcSession& session, SQLUSMALLINT operation) {
    TKeyValueCursor cursor(session);
    ASSERT_TRUE(cursor.Open(Table, SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, false));
    cursor.SetRow(0, operation == SQL_ADD ? 4 : 1, 40);
    ASSERT_EQ(cursor.SetPos(1, operation), SQL_SUCCESS) << cursor.Statement->Diag();
  }
  // DROP TABLE on session, then whether the table is gone.
  ::testing::AssertionResult Drop(TOdbcSession& session) {
    TOdbcStatement drop(session);
    const ::testing::AssertionResult dropped = drop.Exec("DROP TABLE " + Table);
    TOdbcStatement check(session);
    if (check.Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + Table + "'") != "0")
      return ::testing::AssertionFailure() << "the table is still there; " << dropped.message();
    return ::testing::AssertionSuccess();
  }
};

TEST_P(CursorTableDrop, TheTableIsNotInUseOnceTheStatementIsFreed) {
  ChangeThroughACursor(Session, GetParam());
  EXPECT_TRUE(Drop(Session));
}

std::string OperationName(const ::testing::TestParamInfo<SQLUSMALLINT>& info) {
  switch (info.param) {
    case SQL_UPDATE: return "Update";
    case SQL_DELETE: return "Delete";
    case SQL_ADD: return "Add";
    default: return "Refresh";
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, CursorTableDrop, ::testing::Values(SQL_UPDATE, SQL_DELETE, SQL_ADD, SQL_REFRESH),
                         OperationName);

// The connection made the table and updated a row of it: its own
// DROP TABLE (a no-wait transaction) is refused with 40001, "object ... is in
// use", until it disconnects; a plain UPDATE statement does the same.
TEST_F(CursorTableDrop, KnownFault_TheConnectionThatMadeAndUpdatedATableCannotDropIt) {
  const std::string table = Table + "_OWN";
  {
    TOdbcStatement make(Session);
    ASSERT_TRUE(make.Exec("CREATE TABLE " + table + " (K INTEGER NOT NULL PRIMARY KEY, V INTEGER)"));
    ASSERT_TRUE(make.Exec("INSERT INTO " + table + " VALUES (1, 10)"));
  }
  {
    TKeyValueCursor cursor(Session);
    ASSERT_TRUE(cursor.Open(table, SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, false));
    cursor.SetRow(0, 1, 11);
    ASSERT_EQ(cursor.SetPos(1, SQL_UPDATE), SQL_SUCCESS) << cursor.Statement->Diag();
  }
  // (No other statement of the connection is open: its transaction was
  // committed when the cursor's statement went.)
  TOdbcStatement drop(Session);
  EXPECT_TRUE(drop.Exec("DROP TABLE " + table));
}

// The connection that updated a row through its cursor (reading the table
// alone does the same) keeps another connection's DROP TABLE (a no-wait
// transaction) out with 40001 until it disconnects.
TEST_F(CursorTableDrop, KnownFault_AnotherConnectionCannotDropATableThisOneUsed) {
  ChangeThroughACursor(Session, SQL_UPDATE);
  TOdbcSession other;
  ASSERT_TRUE(other.Connect());
  EXPECT_TRUE(Drop(other));
}

}  // namespace

}  // namespace cursor_concurrency_test
