// Statement execution end to end: the built driver through the unixODBC
// driver manager against the Firebird test server. Preparing and running
// statements, describing result columns, bound columns (column-wise and
// row-wise, rowsets), scrolling, SQLGetData in pieces (UTF-8 and UTF-16,
// surrogate pairs), parameters (single rows, arrays with ignored rows,
// data at execution, values of 64 KiB and more, output parameters of a
// procedure call) and the server's messages.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

// A session connected to the test server with one table of 25 rows
// (ID 1..25, NAME 'row <id>', AMOUNT id * 1.5, NOTE null for even ids).
class StatementE2E : public ::testing::Test {
 protected:
  // The table is made once for the suite: no test waits on the metadata
  // locks of another one.
  static void SetUpTestSuite() { RunOnOwnSession("CREATE TABLE ODBC_STMT_E2E (ID INTEGER NOT NULL PRIMARY KEY, "
                                                "NAME VARCHAR(40), AMOUNT DOUBLE PRECISION, NOTE VARCHAR(200), "
                                                "BODY BLOB SUB_TYPE TEXT)"); }
  // Passes no statement, so only the two drops run and the suite leaves neither its table nor the
  // procedure on the server.
  static void TearDownTestSuite() { RunOnOwnSession(std::string()); }
  // A procedure with an input and two output parameters.
  static constexpr const char* ProcedureText =
      "CREATE OR ALTER PROCEDURE ODBC_STMT_E2E_P (A INTEGER) RETURNS (B INTEGER, S VARCHAR(20)) AS "
      "BEGIN B = A * 2; S = 'got ' || A; END";
  // Drops the table and runs sql (when given) on a session of its own.
  static void RunOnOwnSession(const std::string& sql) {
    // Returns quietly when no server answers, because nothing here can skip the tests; SetUp
    // repeats the check for each test.
    if (!FirebirdTestServer::Reachable()) return;
    TOdbcSession owner;
    // A failed connection is not reported here either. SetUp asserts its own connection, so the
    // failure shows up there.
    if (!owner.ConnectString()) return;
    TOdbcStatement st(owner);
    // The results of both drops are ignored on purpose: on a fresh database neither object exists
    // and the server refuses the statements. They also clear what an interrupted run left, so that
    // the CREATE TABLE finds the name free.
    SQLExecDirect(st, Text("DROP PROCEDURE ODBC_STMT_E2E_P"), SQL_NTS);
    SQLExecDirect(st, Text("DROP TABLE ODBC_STMT_E2E"), SQL_NTS);
    // The result is ignored here too, so a CREATE TABLE that fails first shows as the failing
    // DELETE in SetUp.
    if (!sql.empty()) SQLExecDirect(st, Text(sql), SQL_NTS);
  }

  // GoogleTest builds a new fixture for each test, so every test has a connection of its own,
  // while the table is shared by the suite. Refilling it here makes the tests independent of their
  // order.
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(Session.ConnectString());
    TOdbcStatement st(Session);
    // Removes the rows of the test before, including those it added beyond id 25; otherwise the
    // inserts below would hit the primary key.
    ASSERT_TRUE(st.Exec("DELETE FROM ODBC_STMT_E2E"));
    for (int id = 1; id <= 25; ++id) {
      // The quotes belong to the SQL text: id 7 gives the literal 'note 7', id 8 the bare keyword
      // NULL.
      const std::string note = id % 2 == 0 ? "NULL" : "'note " + std::to_string(id) + "'";
      ASSERT_TRUE(st.Exec("INSERT INTO ODBC_STMT_E2E (ID, NAME, AMOUNT, NOTE) VALUES (" + std::to_string(id) +
                          ", 'row " + std::to_string(id) + "', " + std::to_string(id * 1.5) + ", " + note + ")"));
    }
  }

  // Declared in the fixture so that it outlives the statements, which are locals of the test
  // bodies and are gone before their connection is.
  TOdbcSession Session;
};

// Hands back the plain return code, where Exec only tells success from failure. Tests use it to
// tell SQL_SUCCESS from SQL_NO_DATA or SQL_SUCCESS_WITH_INFO.
SQLRETURN ExecDirect(SQLHSTMT statement, const std::string& sql) {
  return SQLExecDirect(statement, Text(sql), SQL_NTS);
}

}  // namespace

// Binds after execution and lets each SQLFetch overwrite the same three buffers, so every row must
// be checked before the next fetch.
TEST_F(StatementE2E, ExecDirectSelectFetchesThroughBoundColumns) {
  TOdbcStatement st(Session);
  ASSERT_EQ(ExecDirect(st, "SELECT ID, NAME, AMOUNT FROM ODBC_STMT_E2E ORDER BY ID"), SQL_SUCCESS) << st.Diag();
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(st, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 3);
  SQLINTEGER id = 0;
  char name[41] = {0};
  double amount = 0;
  SQLLEN idLength = 0, nameLength = 0, amountLength = 0;
  // A buffer length of 0 is fine for the fixed-size C types, whose size follows from the type. The
  // character column needs its real size, which bounds what is written.
  ASSERT_EQ(SQLBindCol(st, 1, SQL_C_LONG, &id, 0, &idLength), SQL_SUCCESS) << st.Diag();
  ASSERT_EQ(SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS) << st.Diag();
  ASSERT_EQ(SQLBindCol(st, 3, SQL_C_DOUBLE, &amount, 0, &amountLength), SQL_SUCCESS) << st.Diag();
  int rows = 0;
  // Only SQL_NO_DATA ends the loop. Any other code but SQL_SUCCESS fails the assertion, which
  // leaves the test, so an error cannot make it run forever.
  for (SQLRETURN rc = SQLFetch(st); rc != SQL_NO_DATA; rc = SQLFetch(st)) {
    ASSERT_EQ(rc, SQL_SUCCESS) << st.Diag();
    ++rows;
    // The ids run from 1 without gaps and the query sorts by them, so the row counter doubles as
    // the expected id.
    EXPECT_EQ(id, rows);
    EXPECT_EQ(std::string(name), "row " + std::to_string(rows));
    EXPECT_EQ(nameLength, static_cast<SQLLEN>(std::strlen(name)));
    EXPECT_DOUBLE_EQ(amount, rows * 1.5);
  }
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(SQLCloseCursor(st), SQL_SUCCESS);
  // Reaching the end of the rows did not close the cursor, so the first close succeeds; the second
  // finds none open and gets 24000.
  EXPECT_EQ(SQLCloseCursor(st), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "24000");
}

// Prepares three statements in turn on one handle. The rows 101 and 102 added by the INSERT are
// counted again by the SELECT at the end, and the parameter bound for the INSERT serves that
// SELECT too.
TEST_F(StatementE2E, PreparedStatementsRunAgainAndDescribeTheirColumns) {
  TOdbcStatement st(Session);
  // Preparation is deferred: a syntax error shows at execution with the server's message.
  ASSERT_EQ(SQLPrepare(st, Text("SELEC ID FROM ODBC_STMT_E2E"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(st), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "42000");
  EXPECT_NE(st.Diag().find("Token unknown"), std::string::npos) << st.Diag();

  ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO ODBC_STMT_E2E (ID, NAME) VALUES (100 + ?, 'x')"), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT count = -1;
  // A statement without a result set answers 0 columns and no error. The count starts at -1 to
  // show that it was really written.
  EXPECT_EQ(SQLNumResultCols(st, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  SQLINTEGER value = 1;
  // The binding keeps the address of value, not its content; the variable is read at each
  // SQLExecute. With 1 in it, 100 + ? gives the id 101.
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  // Changing the variable is enough for the second run, which inserts 102 with no new preparation
  // or binding.
  value = 2;
  EXPECT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(st, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);

  // No SQLBindParameter follows: preparing new text leaves the parameter bindings of the handle in
  // place, so value now fills the marker in WHERE ID > ?.
  ASSERT_EQ(SQLPrepare(st, Text("SELECT ID, NAME AS AMOUNTNAME, AMOUNT FROM ODBC_STMT_E2E WHERE ID > ?"), SQL_NTS),
            SQL_SUCCESS);
  // The columns are asked for before any execution, so the deferred preparation has to take place
  // by this call at the latest.
  ASSERT_EQ(SQLNumResultCols(st, &count), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(count, 3);
  // Deliberately too small for the alias: five bytes hold four characters and the terminator.
  SQLCHAR name[5] = {0};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // AMOUNTNAME is cut to AMOU with warning 01004, but the length reported is the full 10, from
  // which a caller can size a second attempt. The size of 40 comes from VARCHAR(40).
  EXPECT_EQ(SQLDescribeCol(st, 2, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "01004");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "AMOU");
  EXPECT_EQ(nameLength, 10);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  // The name ID fits the same five bytes, so this time there is no warning. The key column is
  // declared NOT NULL, hence SQL_NO_NULLS.
  EXPECT_EQ(SQLDescribeCol(st, 1, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_INTEGER);
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  SQLLEN numeric = -1;
  // SQL_DESC_COUNT describes the whole result, so the column number is ignored and 99 does no
  // harm. The next call asks for a field of a column, and there the same 99 is an invalid index.
  EXPECT_EQ(SQLColAttribute(st, 99, SQL_DESC_COUNT, nullptr, 0, nullptr, &numeric), SQL_SUCCESS);
  EXPECT_EQ(numeric, 3);
  EXPECT_EQ(SQLColAttribute(st, 99, SQL_DESC_NAME, name, sizeof name, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "07009");
  EXPECT_EQ(SQLColAttribute(st, 1, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &numeric), SQL_SUCCESS);
  EXPECT_EQ(numeric, 0);
  EXPECT_EQ(SQLColAttribute(st, 3, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &numeric), SQL_SUCCESS);
  EXPECT_EQ(numeric, SQL_DOUBLE);
  char label[64] = {0};
  SQLSMALLINT labelLength = 0;
  // The label is the alias given in the query, not the name of the table's column.
  EXPECT_EQ(SQLColAttribute(st, 2, SQL_DESC_LABEL, label, sizeof label, &labelLength, nullptr), SQL_SUCCESS);
  EXPECT_EQ(std::string(label), "AMOUNTNAME");
  // The column is valid here but the field identifier is not, which has a state of its own: HY091
  // and not 07009.
  EXPECT_EQ(SQLColAttribute(st, 2, 9999, label, sizeof label, &labelLength, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY091");

  value = 20;
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(st.Rows().size(), 7u);  // 21..25, 101, 102
  // Now 25, 101 and 102 match. SQLExecute is refused while a cursor is open on the handle, so
  // Rows() must have left none behind.
  value = 24;
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(st.Rows().size(), 3u);
}

// Prepared modifications executed in auto-commit mode: the count SQLRowCount
// and SQL_DIAG_ROW_COUNT report after the commit is the execution's own;
// a searched UPDATE or DELETE, or an INSERT ... SELECT, that changes no row
// ends in SQL_NO_DATA, an INSERT ... VALUES in SQL_SUCCESS.
TEST_F(StatementE2E, PreparedModificationsReportTheirRowCountsAfterCommit) {
  struct TCase {
    const char* SQL;
    SQLINTEGER Value;
    SQLRETURN Result;
    SQLLEN Rows;
  };
  // The order matters, as each case works on what the earlier ones left. The first two add 101 and
  // 102, the two rows that ID > 100 then copies to 1101 and 1102. The bound ID < 100 keeps all of
  // these out of the updates, leaving 21 to 25, five rows. The first DELETE takes row 25, so the
  // same DELETE finds nothing the second time.
  const TCase cases[] = {
      {"INSERT INTO ODBC_STMT_E2E (ID, NAME) VALUES (?, 'new')", 101, SQL_SUCCESS, 1},
      {"INSERT INTO ODBC_STMT_E2E (ID, NAME) VALUES (?, 'new')", 102, SQL_SUCCESS, 1},
      {"INSERT INTO ODBC_STMT_E2E (ID, NAME) SELECT ID + 1000, NAME FROM ODBC_STMT_E2E WHERE ID > ?", 100,
       SQL_SUCCESS, 2},
      {"INSERT INTO ODBC_STMT_E2E (ID, NAME) SELECT ID + 2000, NAME FROM ODBC_STMT_E2E WHERE ID > ?", 5000,
       SQL_NO_DATA, 0},
      {"UPDATE ODBC_STMT_E2E SET NAME = 'x' WHERE ID > ? AND ID < 100", 20, SQL_SUCCESS, 5},
      {"UPDATE ODBC_STMT_E2E SET NAME = 'x' WHERE ID > ? AND ID < 100", 100, SQL_NO_DATA, 0},
      {"DELETE FROM ODBC_STMT_E2E WHERE ID = ?", 25, SQL_SUCCESS, 1},
      {"DELETE FROM ODBC_STMT_E2E WHERE ID = ?", 25, SQL_NO_DATA, 0},
  };
  TOdbcStatement st(Session);
  // Holds the text now prepared on the handle. Neighbouring cases with the same text skip the
  // preparation, so they also test that a second execution reports its own count and not that of
  // the first.
  std::string prepared;
  SQLINTEGER value = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.SQL) + " with " + std::to_string(c.Value));
    if (prepared != c.SQL) {
      ASSERT_EQ(SQLPrepare(st, Text(c.SQL), SQL_NTS), SQL_SUCCESS) << st.Diag();
      ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr),
                SQL_SUCCESS);
      prepared = c.SQL;
    }
    // Set after the binding, which is harmless: the value is read through its address when
    // SQLExecute runs.
    value = c.Value;
    EXPECT_EQ(SQLExecute(st), c.Result) << st.Diag();
    // A count no case expects, so a call that succeeds without writing its output is noticed.
    SQLLEN rows = -7;
    // The row count is a field of the diagnostic header, hence record number 0. It is read before
    // SQLRowCount because a further call on the handle may replace the diagnostics.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, st, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(rows, c.Rows);
    rows = -7;
    EXPECT_EQ(SQLRowCount(st, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, c.Rows);
  }
}

// The same rules for statements executed directly, without preparation, followed by the server's
// own errors.
TEST_F(StatementE2E, DataModificationsReportTheirRowCounts) {
  TOdbcStatement st(Session);
  // Nothing has been executed on this handle yet, so the question comes out of sequence.
  EXPECT_EQ(SQLRowCount(st, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY010");
  // Ids 21 to 25 match, so five rows are counted.
  EXPECT_EQ(ExecDirect(st, "UPDATE ODBC_STMT_E2E SET NAME = 'x' WHERE ID > 20"), SQL_SUCCESS) << st.Diag();
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(st, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(ExecDirect(st, "UPDATE ODBC_STMT_E2E SET NAME = 'x' WHERE ID > 1000"), SQL_NO_DATA) << st.Diag();
  EXPECT_EQ(ExecDirect(st, "DELETE FROM ODBC_STMT_E2E WHERE ID = 25"), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(SQLRowCount(st, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  // A SELECT without rows succeeds; SQLMoreResults closes the cursor.
  EXPECT_EQ(ExecDirect(st, "SELECT ID FROM ODBC_STMT_E2E WHERE ID > 1000"), SQL_SUCCESS) << st.Diag();
  // An empty result still opens a cursor: this fetch is legal and finds the end, while the one
  // after SQLMoreResults has no cursor to read from and fails.
  EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
  EXPECT_EQ(SQLMoreResults(st), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(st), SQL_ERROR);
  // The server's refusal carries its message.
  EXPECT_EQ(ExecDirect(st, "INSERT INTO ODBC_STMT_E2E (ID) VALUES (1)"), SQL_ERROR);
  // Id 1 is there from SetUp, so the primary key is violated: 23000 is the class for broken
  // constraints.
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "23000");
  EXPECT_NE(st.Diag().find("PRIMARY or UNIQUE KEY"), std::string::npos) << st.Diag();
  // The text of the message is checked for the column's name, which only the server's own
  // explanation could contain.
  EXPECT_EQ(ExecDirect(st, "SELECT NOPE FROM ODBC_STMT_E2E"), SQL_ERROR);
  EXPECT_NE(st.Diag().find("NOPE"), std::string::npos) << st.Diag();
}

// Reads rowsets of ten rows twice on one handle, first into one array per column, then into one
// structure per row. The status and count pointers are set once and serve both halves.
TEST_F(StatementE2E, RowsetsBindColumnWiseAndRowWise) {
  TOdbcStatement st(Session);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0);
  SQLUSMALLINT status[10];
  SQLULEN fetched = 0;
  // The statement keeps these addresses and writes through them at every fetch, so both variables
  // must live until the last one.
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  ASSERT_EQ(ExecDirect(st, "SELECT ID, NOTE FROM ODBC_STMT_E2E ORDER BY ID"), SQL_SUCCESS) << st.Diag();
  SQLINTEGER ids[10];
  SQLLEN idLengths[10];
  char notes[10][8];
  SQLLEN noteLengths[10];
  ASSERT_EQ(SQLBindCol(st, 1, SQL_C_LONG, ids, 0, idLengths), SQL_SUCCESS);
  // For a character column the buffer length is also the step between rows: row i is written at
  // notes + i * 8, which is why it must equal the inner array size.
  ASSERT_EQ(SQLBindCol(st, 2, SQL_C_CHAR, notes, 8, noteLengths), SQL_SUCCESS);
  // 25 rows in rowsets of ten: two full ones and a last one of five.
  const SQLULEN expected[] = {10, 10, 5};
  int first = 1;
  for (SQLULEN n : expected) {
    const SQLRETURN rc = SQLFetch(st);
    // "note 11" and longer do not fit 8 bytes: 01004, the row a warning.
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
    EXPECT_EQ(fetched, n);
    for (SQLULEN i = 0; i < 10; ++i) {
      // Rows past the end of a short rowset are told only by their status. Their buffers may still
      // hold values of the rowset before, so they are not looked at.
      if (i >= n) {
        EXPECT_EQ(status[i], SQL_ROW_NOROW);
        continue;
      }
      const int id = first + static_cast<int>(i);
      EXPECT_EQ(ids[i], id);
      if (id % 2 == 0) {
        // A null is reported through the length array alone; the text buffer has no defined
        // content then and is not compared.
        EXPECT_EQ(noteLengths[i], SQL_NULL_DATA);
        EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
      } else {
        const std::string note = "note " + std::to_string(id);
        EXPECT_EQ(noteLengths[i], static_cast<SQLLEN>(note.size()));
        EXPECT_EQ(std::string(notes[i]), note.substr(0, 7));
        EXPECT_EQ(status[i], note.size() > 7 ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS);
      }
    }
    first += 10;
  }
  EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
  // The fetch that finds the end also resets the count, which would otherwise still say 5.
  EXPECT_EQ(fetched, 0u);
  // The handle must have no open cursor before it can execute the next query.
  ASSERT_EQ(SQLCloseCursor(st), SQL_SUCCESS);

  // Row-wise: one structure per row.
  struct TRow {
    SQLINTEGER Id;
    SQLLEN IdLength;
    double Amount;
    SQLLEN AmountLength;
  } rows[10];
  // Drops the column-wise bindings before the bind type changes. The type holds for the whole
  // statement, so old array addresses would otherwise be stepped by the size of the structure.
  SQLFreeStmt(st, SQL_UNBIND);
  // Row i is now found by adding i * sizeof(TRow) to each bound address, for values and lengths
  // alike. That is why the bindings below give only the members of rows[0].
  SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(TRow)), 0);
  // Ids 16 to 25 are exactly ten rows: one full rowset, after which the next fetch finds nothing.
  ASSERT_EQ(ExecDirect(st, "SELECT ID, AMOUNT FROM ODBC_STMT_E2E WHERE ID > 15 ORDER BY ID"), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st, 1, SQL_C_LONG, &rows[0].Id, 0, &rows[0].IdLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st, 2, SQL_C_DOUBLE, &rows[0].Amount, 0, &rows[0].AmountLength), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(fetched, 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(rows[i].Id, 16 + i);
    EXPECT_DOUBLE_EQ(rows[i].Amount, (16 + i) * 1.5);
    EXPECT_EQ(rows[i].AmountLength, 8);
  }
  EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
}

// Walks a static cursor with rowsets of three over 25 rows, then reads a smaller result with the
// older SQLExtendedFetch on the same handle.
TEST_F(StatementE2E, ScrollableCursorMovesInEveryDirection) {
  TOdbcStatement st(Session);
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
            SQL_SUCCESS);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  SQLULEN fetched = 0;
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  ASSERT_EQ(ExecDirect(st, "SELECT ID FROM ODBC_STMT_E2E ORDER BY ID"), SQL_SUCCESS) << st.Diag();
  SQLINTEGER ids[3];
  SQLLEN lengths[3];
  ASSERT_EQ(SQLBindCol(st, 1, SQL_C_LONG, ids, 0, lengths), SQL_SUCCESS);
  // Each step starts where the one before ended, so none can be moved alone. LAST gives the last
  // full rowset, 23 to 25. From 10, relative 5 leads to 15 and relative -2 back to 13. Absolute -1
  // counts from the end and starts at row 25, where only one row is left; absolute 24 leaves two.
  // Absolute 0 stands before the first row, and relative 1 from there gives row 1.
  const struct {
    SQLSMALLINT Orientation;
    SQLLEN Offset;
    SQLRETURN Result;
    int FirstId;
    SQLULEN Rows;
  } steps[] = {
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 3},       {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 4, 3},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, 3},      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 23, 3},      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 3},      {SQL_FETCH_ABSOLUTE, 10, SQL_SUCCESS, 10, 3},
      {SQL_FETCH_RELATIVE, 5, SQL_SUCCESS, 15, 3},  {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 13, 3},
      {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 25, 1}, {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_ABSOLUTE, 24, SQL_SUCCESS, 24, 2},
      // Back from the first rowset is before the start.
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 3},      {SQL_FETCH_RELATIVE, -1, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_RELATIVE, 1, SQL_SUCCESS, 1, 3},
  };
  for (const auto& step : steps) {
    const SQLRETURN rc = SQLFetchScroll(st, step.Orientation, step.Offset);
    EXPECT_EQ(rc, step.Result) << step.Orientation << " " << step.Offset << " " << st.Diag();
    EXPECT_EQ(fetched, step.Rows) << step.Orientation << " " << step.Offset;
    // In the steps that end in SQL_NO_DATA the expected id 0 is only a filler, and ids keeps the
    // rows of an earlier fetch.
    if (rc == SQL_SUCCESS) {
      EXPECT_EQ(ids[0], step.FirstId) << step.Orientation << " " << step.Offset;
    }
  }
  // 99 is no fetch orientation at all, which gets the same HY106 as an orientation the cursor does
  // not support.
  EXPECT_EQ(SQLFetchScroll(st, 99, 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY106");
  ASSERT_EQ(SQLCloseCursor(st), SQL_SUCCESS);

  // SQLExtendedFetch uses SQL_ROWSET_SIZE and fills the caller's status array.
  SQLSetStmtAttr(st, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  // SQL_ATTR_ROW_ARRAY_SIZE is still 3 here, so the count of 2 below proves that the other
  // attribute decides. The binding to ids outlived the closed cursor.
  ASSERT_EQ(ExecDirect(st, "SELECT ID FROM ODBC_STMT_E2E WHERE ID <= 3 ORDER BY ID"), SQL_SUCCESS);
  SQLULEN count = 0;
  // Filled with 9 so that the entries can be seen to be written by the call.
  SQLUSMALLINT status[2] = {9, 9};
  EXPECT_EQ(SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  // Of three rows only the last is left: one row counted, and the second entry is marked as having
  // none.
  EXPECT_EQ(SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_NOROW);
  EXPECT_EQ(SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &count, status), SQL_NO_DATA);
}

// No cursor type is set, so the default forward-only cursor is used. It refuses SQL_FETCH_FIRST
// even before anything was fetched.
TEST_F(StatementE2E, ForwardOnlyCursorRefusesScrolling) {
  TOdbcStatement st(Session);
  ASSERT_EQ(ExecDirect(st, "SELECT ID FROM ODBC_STMT_E2E"), SQL_SUCCESS);
  EXPECT_EQ(SQLFetchScroll(st, SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY106");
}

// Row 2 has a null NOTE, and without a length pointer there is nowhere to say so. As it is the
// only row of the rowset, its error becomes the result of the whole fetch.
TEST_F(StatementE2E, NullWithoutIndicatorIsARowError) {
  TOdbcStatement st(Session);
  ASSERT_EQ(ExecDirect(st, "SELECT NOTE FROM ODBC_STMT_E2E WHERE ID = 2"), SQL_SUCCESS);
  char note[16];
  ASSERT_EQ(SQLBindCol(st, 1, SQL_C_CHAR, note, sizeof note, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(st), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22002");
}

namespace {

// UTF-8 text mixing one-, two-, three- and four-byte characters.
const std::string MixedUtf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
// The same text in UTF-16LE code units (the emoji as a surrogate pair).
const std::u16string MixedUtf16 = u"a\u00E9\u20AC\U0001F600z";

}  // namespace

// Reads one long text twice, as bytes and as UTF-16, with buffers small enough to cut through
// characters, then a null from the second row. Moving to another column is what makes a column
// readable from its start again.
TEST_F(StatementE2E, GetDataReadsInPiecesAcrossMultiByteCharacters) {
  TOdbcStatement st(Session);
  std::string text;
  for (int i = 0; i < 6; ++i) text += MixedUtf8;  // 6 x 11 bytes, 6 x 6 UTF-16 units
  ASSERT_TRUE(st.Exec("UPDATE ODBC_STMT_E2E SET NOTE = '" + text + "' WHERE ID = 1"));
  // Row 1 carries the long text; row 2 has a null NOTE and the amount 3.0 for the last part.
  ASSERT_EQ(ExecDirect(st, "SELECT ID, NOTE, AMOUNT FROM ODBC_STMT_E2E WHERE ID IN (1, 2) ORDER BY ID"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
  // 8-bit pieces of 9 bytes + terminator: the bytes join to the whole text.
  std::string joined;
  // Nine bytes a piece cut the text anywhere: the first piece ends three bytes into the four-byte
  // emoji. The 66 bytes take eight calls, the last bringing three.
  char piece[10];
  SQLLEN length = 0;
  std::vector<SQLLEN> reported;
  for (;;) {
    const SQLRETURN rc = SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &length);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
    reported.push_back(length);
    // The length tells what was left before the call, not what was copied, so it is capped at the
    // nine bytes a piece can hold. A cut piece has to be filled completely for this to join
    // correctly.
    joined += std::string(piece, static_cast<std::size_t>(std::min<SQLLEN>(length, 9)));
    if (rc == SQL_SUCCESS) {
      EXPECT_LE(length, 9);
    } else {
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "01004");
    }
  }
  EXPECT_EQ(joined, text);
  ASSERT_FALSE(reported.empty());
  // Only the first call reports the whole 66 bytes; the later lengths shrink by what was
  // delivered.
  EXPECT_EQ(reported.front(), static_cast<SQLLEN>(text.size()));
  // Another column, then the first one again from its beginning, as UTF-16.
  SQLINTEGER id = 0;
  // Reading column 1 gives up the position in column 2, so the loop below starts that text anew
  // instead of answering SQL_NO_DATA.
  EXPECT_EQ(SQLGetData(st, 1, SQL_C_LONG, &id, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(id, 1);
  // A fixed-size value is delivered whole by the first call, so asking again finds nothing left.
  EXPECT_EQ(SQLGetData(st, 1, SQL_C_LONG, &id, 0, nullptr), SQL_NO_DATA);
  std::u16string wide;
  char16_t units[5];  // 4 units + terminator per piece
  for (;;) {
    const SQLRETURN rc = SQLGetData(st, 2, SQL_C_WCHAR, units, sizeof units, &length);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
    // True for the first piece alone, where the length must be that of the whole text: 36 units,
    // or 72 bytes.
    if (wide.empty()) {
      EXPECT_EQ(length, static_cast<SQLLEN>(MixedUtf16.size() * 6 * 2));
    }
    // Lengths are in bytes also for wide text, hence the halving. The first four units are a, é, €
    // and the first half of the emoji's surrogate pair; appending the next piece puts the pair
    // together again.
    wide += std::u16string(units, static_cast<std::size_t>(std::min<SQLLEN>(length / 2, 4)));
  }
  std::u16string expected;
  for (int i = 0; i < 6; ++i) expected += MixedUtf16;
  EXPECT_EQ(wide, expected);
  // A NULL value: SQL_NULL_DATA once, then no data; without an indicator 22002.
  ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
  EXPECT_EQ(SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
  double amount = 0;
  // Besides its own check, this read leaves column 2, so the null there can be asked for once more
  // below, this time without an indicator.
  EXPECT_EQ(SQLGetData(st, 3, SQL_C_DOUBLE, &amount, 0, &length), SQL_SUCCESS);
  EXPECT_DOUBLE_EQ(amount, 3.0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(SQLGetData(st, 2, SQL_C_WCHAR, units, sizeof units, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22002");
  EXPECT_EQ(SQLGetData(st, 9, SQL_C_CHAR, piece, sizeof piece, &length), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "07009");
  EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
}

// Writes text with characters outside the basic plane from UTF-16 parameters, once with a byte
// length and once terminated, and compares both the stored UTF-8 and the text read back.
TEST_F(StatementE2E, WideParametersKeepSurrogatePairs) {
  TOdbcStatement st(Session);
  ASSERT_EQ(SQLPrepare(st, Text("UPDATE ODBC_STMT_E2E SET NOTE = ? WHERE ID = ?"), SQL_NTS), SQL_SUCCESS);
  std::u16string value = MixedUtf16 + u"\U0001F680";  // and a rocket
  // The length is in bytes: eight units, as each emoji takes two, make 16.
  SQLLEN valueLength = static_cast<SQLLEN>(value.size() * 2);
  SQLINTEGER id = 3;
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 50, 0, &value[0], valueLength,
                             &valueLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  // SQL_NTS counts UTF-16 units up to the terminator.
  std::u16string second = u"\U0001F600\u00E9";
  // Bound by address like the value itself, so it must stay in scope until SQLExecute has run.
  SQLLEN nts = SQL_NTS;
  id = 5;
  // Only the first parameter is bound again. The second still points at id, which now holds 5, and
  // the prepared text is kept.
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 50, 0, &second[0], 0, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  TOdbcStatement check(Session);
  ASSERT_EQ(ExecDirect(check, "SELECT NOTE, OCTET_LENGTH(NOTE), CHAR_LENGTH(NOTE) FROM ODBC_STMT_E2E "
                              "WHERE ID IN (3, 5) ORDER BY ID"),
            SQL_SUCCESS);
  const auto rows = check.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], MixedUtf8 + "\xF0\x9F\x9A\x80");
  // 11 bytes of the mixed text and four of the rocket. Surrogate halves encoded one by one would
  // take three bytes each and give more; the six characters show as well that each pair became
  // one.
  EXPECT_EQ(rows[0][1], "15");
  EXPECT_EQ(rows[0][2], "6");
  EXPECT_EQ(rows[1][0], "\xF0\x9F\x98\x80\xC3\xA9");
  // Read back as UTF-16 through a bound column.
  ASSERT_EQ(ExecDirect(check, "SELECT NOTE FROM ODBC_STMT_E2E WHERE ID = 3"), SQL_SUCCESS);
  char16_t back[32] = {0};
  SQLLEN backLength = 0;
  ASSERT_EQ(SQLBindCol(check, 1, SQL_C_WCHAR, back, sizeof back, &backLength), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(check), SQL_SUCCESS) << check.Diag();
  EXPECT_EQ(backLength, static_cast<SQLLEN>(value.size() * 2));
  // The string is built up to the first zero unit, so this also checks that the driver terminated
  // the text.
  EXPECT_EQ(std::u16string(back), value);
}

// Runs one prepared INSERT over arrays of three rows, first with the middle row masked out, then
// with all of them.
TEST_F(StatementE2E, ParameterArraysSkipIgnoredRows) {
  TOdbcStatement st(Session);
  SQLINTEGER ids[3] = {201, 202, 203};
  char names[3][8] = {"one", "two", "three"};
  SQLLEN nameLengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
  // 99 is none of the states expected below, so an entry the driver leaves alone is noticed.
  SQLUSMALLINT statuses[3] = {99, 99, 99};
  SQLULEN processed = 0;
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO ODBC_STMT_E2E (ID, NAME) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, names, 8, nameLengths),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  // The ignored row counts as processed: the number says how far the array was worked through, not
  // how many rows were inserted.
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
  EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
  // Without an operation array the rows run together.
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0);
  // The bound arrays are read anew at each execution, so new ids are enough; the names stay as
  // they were.
  ids[0] = 301, ids[1] = 302, ids[2] = 303;
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  TOdbcStatement check(Session);
  ASSERT_EQ(ExecDirect(check, "SELECT ID, NAME FROM ODBC_STMT_E2E WHERE ID > 200 ORDER BY ID"), SQL_SUCCESS);
  const auto rows = check.Rows();
  // Two rows of the first run, as 202 was ignored, and three of the second. ID > 200 leaves out
  // the rows of SetUp.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"201", "one"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"203", "three"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"301", "one"}));
  EXPECT_EQ(rows[4], (std::vector<std::string>{"303", "three"}));
}

// Parameter arrays (run as EXECUTE BLOCKs) report the rows the whole array
// affected: an INSERT ... VALUES its rows, a searched UPDATE or DELETE the
// rows it matched, and SQL_NO_DATA when none.
TEST_F(StatementE2E, ParameterArraysReportTheirRowCounts) {
  // Large enough that the join case below would need 900 relation contexts in one block, far over
  // the limit, so the array must be split and the counts of the blocks added up.
  constexpr SQLULEN Rows = 300;
  struct TCase {
    const char* SQL;
    SQLINTEGER FirstId;  // ids FirstId .. FirstId + Rows - 1
    SQLRETURN Result;
    SQLLEN Count;
  };
  // These cases build on each other too. The first makes 1001 to 1300, of which the update over
  // 1201 to 1500 meets 100. The copies go to 2001 to 2025 and 3001 to 3025, clear of all other
  // ids. Nothing lies in 5001 to 5300, and the last range, 901 to 1200, meets the 200 rows from
  // 1001 on.
  const TCase cases[] = {
      {"INSERT INTO ODBC_STMT_E2E (ID, NAME) VALUES (?, 'array')", 1001, SQL_SUCCESS, 300},
      {"UPDATE ODBC_STMT_E2E SET NAME = 'moved' WHERE ID = ?", 1201, SQL_SUCCESS, 100},  // 1201..1300 exist
      {"INSERT INTO ODBC_STMT_E2E (ID, NAME) SELECT ID + 2000, NAME FROM ODBC_STMT_E2E WHERE ID = ?", 1,
       SQL_SUCCESS, 25},  // 1..25 exist
      // Three relation contexts a row: a block of 100 would pass the
      // server's limit of 256, so the blocks must be smaller.
      {"INSERT INTO ODBC_STMT_E2E (ID, NAME) SELECT A.ID + 3000, A.NAME FROM ODBC_STMT_E2E A "
       "JOIN ODBC_STMT_E2E B ON B.ID = A.ID WHERE A.ID = ?",
       1, SQL_SUCCESS, 25},
      {"DELETE FROM ODBC_STMT_E2E WHERE ID = ?", 5001, SQL_NO_DATA, 0},
      {"DELETE FROM ODBC_STMT_E2E WHERE ID = ?", 901, SQL_SUCCESS, 200},  // 1001..1200 exist
  };
  TOdbcStatement st(Session);
  std::vector<SQLINTEGER> ids(Rows);
  std::vector<SQLUSMALLINT> statuses(Rows);
  SQLULEN processed = 0;
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.SQL) + " from " + std::to_string(c.FirstId));
    // Refills the vector in place. It is never resized, so the address given to the driver stays
    // valid.
    for (SQLULEN i = 0; i < Rows; ++i) ids[i] = c.FirstId + static_cast<SQLINTEGER>(i);
    std::fill(statuses.begin(), statuses.end(), SQLUSMALLINT{99});
    ASSERT_EQ(SQLPrepare(st, Text(c.SQL), SQL_NTS), SQL_SUCCESS) << st.Diag();
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(st), c.Result) << st.Diag();
    EXPECT_EQ(processed, Rows);
    // A row that matched nothing is still a success: even the DELETE that ends in SQL_NO_DATA
    // marks all 300 this way. Only the row count tells the difference.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SQLUSMALLINT{SQL_PARAM_SUCCESS}),
              static_cast<std::ptrdiff_t>(Rows));
    SQLLEN count = -7;
    EXPECT_EQ(SQLRowCount(st, &count), SQL_SUCCESS);
    EXPECT_EQ(count, c.Count);
  }
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
}

// Sends the same text in three ways, as the rows 401 to 403, and then requires all three to be
// stored alike.
TEST_F(StatementE2E, LongParameterValuesArriveWhole) {
  TOdbcStatement st(Session);
  std::string body;
  // Stops just above 70000 bytes, past the 65536 of 64 KiB. The numbered lines make every stretch
  // different, so a lost, repeated or swapped part cannot go unnoticed.
  for (int i = 0; body.size() < 70000; ++i) body += "line " + std::to_string(i) + "\n";
  SQLLEN bodyLength = static_cast<SQLLEN>(body.size());
  ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO ODBC_STMT_E2E (ID, BODY) VALUES (400 + ?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER id = 1;
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  // As a VARCHAR parameter (the value copied as it is) ...
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, body.size(), 0, &body[0], bodyLength,
                             &bodyLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  // ... and as a long text through its converter.
  id = 2;
  // Replaces only the second binding; the first still reads id, and the statement stays prepared.
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, body.size(), 0, &body[0],
                             bodyLength, &bodyLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  // ... and put at execution in pieces.
  id = 3;
  // The macro turns the byte count into a negative code that asks for data at execution and
  // announces how much will come.
  SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(body.size()));
  // The pointer is no address here but a mark of the caller's choice, never read through;
  // SQLParamData hands it back to say which parameter it wants.
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, body.size(), 0,
                             reinterpret_cast<SQLPOINTER>(2), 0, &atExec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(st), SQL_NEED_DATA) << st.Diag();
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(st, &token), SQL_NEED_DATA) << st.Diag();
  EXPECT_EQ(token, reinterpret_cast<SQLPOINTER>(2));
  // Two pieces of 30000 bytes and a shorter rest. Each is passed with its own length, as the
  // pieces are not terminated.
  for (std::size_t at = 0; at < body.size(); at += 30000) {
    const std::size_t n = std::min<std::size_t>(30000, body.size() - at);
    ASSERT_EQ(SQLPutData(st, &body[at], static_cast<SQLLEN>(n)), SQL_SUCCESS) << st.Diag();
  }
  // With no parameter left to ask for, this call ends the exchange and runs the INSERT.
  ASSERT_EQ(SQLParamData(st, &token), SQL_SUCCESS) << st.Diag();
  TOdbcStatement check(Session);
  ASSERT_EQ(ExecDirect(check, "SELECT ID, OCTET_LENGTH(BODY), BODY FROM ODBC_STMT_E2E WHERE ID > 400 ORDER BY ID"), SQL_SUCCESS);
  const auto rows = check.Rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row[1], std::to_string(body.size())) << row[0];
    // Compared as a truth value, so that a failure names the row and does not print two texts of
    // 70000 bytes.
    EXPECT_TRUE(row[2] == body) << row[0];
  }
}

TEST_F(StatementE2E, OutputParametersOfAProcedureCall) {
  TOdbcStatement st(Session);
  // Made by the test itself and not for the suite. CREATE OR ALTER lets it run when the procedure
  // is already there, and the suite's teardown drops it.
  ASSERT_TRUE(st.Exec(ProcedureText));
  // The first marker is the input A; the other two stand for the returned B and S, in the order
  // the procedure declares them.
  ASSERT_EQ(SQLPrepare(st, Text("{call ODBC_STMT_E2E_P(?, ?, ?)}"), SQL_NTS), SQL_SUCCESS) << st.Diag();
  SQLINTEGER a = 21, b = 0;
  char text[21] = {0};
  SQLLEN bLength = 0, textLength = 0;
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, &bLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, sizeof text,
                             &textLength),
            SQL_SUCCESS);
  // The outputs are in their buffers as soon as the execution returns, with no fetch: 21 doubled
  // is 42, and the text length of 6 leaves out the terminator.
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(b, 42);
  EXPECT_EQ(bLength, 4);
  EXPECT_EQ(std::string(text), "got 21");
  EXPECT_EQ(textLength, 6);
}

TEST_F(StatementE2E, MaxRowsLimitsTheResult) {
  TOdbcStatement st(Session);
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(st, "SELECT ID FROM ODBC_STMT_E2E ORDER BY ID"), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(st.Rows().size(), 7u);
  // 0 lifts the limit. The attribute stays on the handle between executions, so without this the
  // second query would stop at seven rows as well.
  SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(0), 0);
  ASSERT_EQ(ExecDirect(st, "SELECT ID FROM ODBC_STMT_E2E ORDER BY ID"), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(st.Rows().size(), 25u);
}

TEST_F(StatementE2E, ParameterWarningsDoNotSkipTheRow) {
  TOdbcStatement st(Session);
  ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO ODBC_STMT_E2E (ID, NAME) VALUES (?, 'warned')"), SQL_NTS), SQL_SUCCESS);
  // Stored as 501, an id that is still free, so the warning is the only thing unusual about the
  // row.
  double id = 501.75;  // the fraction is lost on the way to INTEGER: 01S07, a warning
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  const SQLRETURN rc = SQLExecute(st);
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "01S07");
  TOdbcStatement check(Session);
  // Counts by name and not by id, so the check holds whatever the fraction became: exactly one row
  // means it was neither skipped nor sent twice.
  ASSERT_EQ(ExecDirect(check, "SELECT COUNT(*) FROM ODBC_STMT_E2E WHERE NAME = 'warned'"), SQL_SUCCESS);
  const auto rows = check.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "1");
}
