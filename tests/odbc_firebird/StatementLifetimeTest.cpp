// A statement's cursor and preparation over its life, through the unixODBC
// driver manager against the test server, on whichever road the process
// takes (the object interface by default, the isc_ functions with
// BRELIX_FB_ISC_ONLY=1):
// - a fetch after the transaction that owned the cursor was committed or
//   rolled back fails (the driver answers SQL_CB_CLOSE for both, so the
//   driver manager refuses it with HY010; the driver itself answers 24000)
//   and never repeats or invents a row;
// - one statement handle running statements of different result layouts
//   one after the other (by SQLExecDirect, by SQLPrepare/SQLExecute, read
//   with SQLGetData or bound columns) reads every value as a fresh handle
//   reads it;
// - a statement is prepared on the server once (counted in MON$STATEMENTS
//   while its cursor is open);
// - nested escape clauses on a thread with a 256 KB stack are expanded up
//   to a sane depth and refused with 42000 beyond it, quickly and without
//   a crash.
#include <pthread.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

using TRows = std::vector<std::vector<std::string>>;

constexpr const char* RowsTable = "ODBC_LIFE_ROWS";
constexpr const char* RowsProcedure = "ODBC_LIFE_PROC";

class StatementLifetime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    RunDDL("EXECUTE BLOCK AS BEGIN IF (EXISTS(SELECT 1 FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = '" +
           std::string(RowsProcedure) + "')) THEN EXECUTE STATEMENT 'DROP PROCEDURE " + RowsProcedure + "'; END");
    RunDDL(DropTableIfExists(RowsTable));
    ASSERT_TRUE(RunDDL(std::string("CREATE TABLE ") + RowsTable + " (ID INTEGER NOT NULL, NAME VARCHAR(20))"));
    ASSERT_TRUE(RunDDL(std::string("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 100) DO BEGIN "
                                   "INSERT INTO ") +
                       RowsTable + " VALUES (:I, 'name ' || :I); I = I + 1; END END"));
    ASSERT_TRUE(RunDDL(std::string("CREATE PROCEDURE ") + RowsProcedure +
                       " RETURNS (B BIGINT, V VARCHAR(100)) AS BEGIN B = 9000000000000000001; V = 'first'; "
                       "SUSPEND; B = -42; V = NULL; SUSPEND; END"));
  }
  static void TearDownTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    RunDDL(std::string("DROP PROCEDURE ") + RowsProcedure);
    DropSuiteTable(RowsTable);
  }
  void SetUp() override { FIREBIRD_REQUIRE_SERVER(); }
};

// ---- A fetch after the end of the cursor's transaction ----

TEST_F(StatementLifetime, FetchAfterEndTranFailsAndNeverRepeatsARow) {
  for (const SQLSMALLINT completion : {SQL_COMMIT, SQL_ROLLBACK}) {
    SCOPED_TRACE(completion == SQL_COMMIT ? "commit" : "rollback");
    TOdbcSession session;
    ASSERT_TRUE(session.Connect());
    ASSERT_TRUE(session.SetAutoCommit(false));
    TOdbcStatement statement(session);
    ASSERT_TRUE(statement.Exec(std::string("SELECT ID FROM ") + RowsTable + " ORDER BY ID"));
    SQLINTEGER id = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindCol(statement, 1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS);
    for (int row = 1; row <= 10; ++row) {
      ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
      ASSERT_EQ(id, row);
    }
    ASSERT_TRUE(session.EndTran(completion));
    // The cursor is gone: an error, never a row again and never endlessly
    // (were rows the driver had already read to come, then in order).
    SQLRETURN rc = SQL_SUCCESS;
    int last = 10;
    for (int tries = 0; tries < 200 && rc == SQL_SUCCESS; ++tries) {
      rc = SQLFetch(statement);
      if (rc != SQL_SUCCESS) break;
      ASSERT_EQ(id, last + 1) << "a row out of order after the end of the transaction";
      last = id;
    }
    ASSERT_EQ(rc, SQL_ERROR) << "last row " << last;
    const std::string state = FirstState(SQL_HANDLE_STMT, statement);
    EXPECT_TRUE(state == "HY010" || state == "24000") << statement.Diag();
    // The handle and connection go on working.
    SQLFreeStmt(statement, SQL_UNBIND);
    SQLCloseCursor(statement);
    EXPECT_EQ(statement.Scalar(std::string("SELECT COUNT(*) FROM ") + RowsTable), "100");
  }
}

// ---- One handle, statements of different layouts ----

// How the matrix runs one statement on a handle.
enum class TRunMode { ExecDirect, PrepareExecute, BoundColumns };

struct TMatrixStatement {
  const char* Name;
  // Runs the statement on the handle (prepare: through SQLPrepare and
  // SQLExecute where the statement has text).
  std::function<SQLRETURN(SQLHSTMT, bool prepare)> Run;
};

SQLRETURN RunText(SQLHSTMT statement, bool prepare, const std::string& sql) {
  if (!prepare) return SQLExecDirect(statement, Text(sql), SQL_NTS);
  const SQLRETURN rc = SQLPrepare(statement, Text(sql), SQL_NTS);
  return SQL_SUCCEEDED(rc) ? SQLExecute(statement) : rc;
}

std::vector<TMatrixStatement> MatrixStatements() {
  static SQLINTEGER parameter = 7;
  static SQLLEN parameterLength = 0;
  const std::string table = RowsTable;
  return {
      {"two columns", [table](SQLHSTMT s, bool p) { return RunText(s, p, "SELECT ID, NAME FROM " + table + " WHERE ID=1"); }},
      {"other types",
       [](SQLHSTMT s, bool p) {
         return RunText(s, p,
                        "SELECT CAST(12.345 AS NUMERIC(10,3)) AS N, TIMESTAMP '2024-05-06 07:08:09.1234' AS TS "
                        "FROM RDB$DATABASE");
       }},
      {"wide types",
       [](SQLHSTMT s, bool p) {
         return RunText(s, p,
                        "SELECT CAST(9223372036854775807 AS BIGINT) AS B, CAST(LPAD('', 90, 'w') AS VARCHAR(100)) "
                        "AS V FROM RDB$DATABASE");
       }},
      {"execute block",
       [](SQLHSTMT s, bool p) {
         return RunText(s, p,
                        "EXECUTE BLOCK RETURNS (D DOUBLE PRECISION, S VARCHAR(20)) AS BEGIN D=1.7; S='abc'; "
                        "SUSPEND; D=-2.5; S=NULL; SUSPEND; END");
       }},
      {"procedure", [](SQLHSTMT s, bool p) { return RunText(s, p, std::string("SELECT B, V FROM ") + RowsProcedure); }},
      {"catalog",
       [table](SQLHSTMT s, bool) {
         return SQLColumns(s, nullptr, 0, nullptr, 0, Text(table), SQL_NTS, nullptr, 0);
       }},
      {"parameterised",
       [table](SQLHSTMT s, bool p) {
         parameterLength = 0;
         const SQLRETURN bound = SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &parameter,
                                                  0, &parameterLength);
         if (!SQL_SUCCEEDED(bound)) return bound;
         return RunText(s, p, "SELECT NAME, ID FROM " + table + " WHERE ID = ? OR ID = 99 ORDER BY ID");
       }},
  };
}

// Every row of the open result as text: read with SQLGetData, or through
// columns bound as SQL_C_CHAR; the cursor is closed and everything unbound
// afterwards.
TRows ReadAll(TOdbcStatement& statement, bool bound) {
  TRows rows;
  if (!bound) {
    rows = statement.Rows();
  } else {
    SQLSMALLINT columns = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(statement, &columns))) << statement.Diag();
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(columns), std::vector<char>(512));
    std::vector<SQLLEN> lengths(static_cast<std::size_t>(columns));
    for (SQLUSMALLINT c = 1; c <= columns; ++c)
      EXPECT_EQ(SQLBindCol(statement, c, SQL_C_CHAR, buffers[c - 1].data(), 512, &lengths[c - 1]), SQL_SUCCESS);
    for (;;) {
      const SQLRETURN rc = SQLFetch(statement);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        ADD_FAILURE() << "SQLFetch: " << statement.Diag();
        break;
      }
      std::vector<std::string> row;
      for (std::size_t c = 0; c < buffers.size(); ++c)
        row.push_back(lengths[c] == SQL_NULL_DATA ? "<NULL>" : std::string(buffers[c].data()));
      rows.push_back(std::move(row));
    }
    SQLCloseCursor(statement);
  }
  SQLFreeStmt(statement, SQL_UNBIND);
  SQLFreeStmt(statement, SQL_RESET_PARAMS);
  return rows;
}

TEST_F(StatementLifetime, OneHandleReadsEachLayoutAsAFreshHandle) {
  const std::vector<TMatrixStatement> statements = MatrixStatements();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  // What a fresh handle reads for each statement.
  std::vector<TRows> expected;
  for (const TMatrixStatement& entry : statements) {
    TOdbcStatement fresh(session);
    EXPECT_TRUE(SQL_SUCCEEDED(entry.Run(fresh, false))) << entry.Name << ": " << fresh.Diag();
    expected.push_back(ReadAll(fresh, false));
    EXPECT_FALSE(expected.back().empty()) << entry.Name;
  }
  for (const TRunMode mode : {TRunMode::ExecDirect, TRunMode::PrepareExecute, TRunMode::BoundColumns}) {
    const bool prepare = mode == TRunMode::PrepareExecute;
    const bool bound = mode == TRunMode::BoundColumns;
    for (std::size_t first = 0; first < statements.size(); ++first) {
      for (std::size_t second = 0; second < statements.size(); ++second) {
        SCOPED_TRACE(std::string(statements[first].Name) + " then " + statements[second].Name + ", mode " +
                     std::to_string(static_cast<int>(mode)));
        TOdbcStatement statement(session);
        for (const std::size_t index : {first, second}) {
          ASSERT_TRUE(SQL_SUCCEEDED(statements[index].Run(statement, prepare))) << statement.Diag();
          EXPECT_EQ(ReadAll(statement, bound), expected[index]) << statements[index].Name;
        }
      }
    }
  }
}

// ---- One preparation per statement ----
// A select read through the object interface is prepared there alone and
// described from its layouts; on the isc_ road the statement handle serves
// it all. Either way the server holds one statement for it.

TEST_F(StatementLifetime, AStatementIsPreparedOnTheServerOnce) {
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  struct TCase {
    const char* Name;
    bool Prepare;
    std::string Sql;
  };
  const std::vector<TCase> cases = {
      {"exec direct", false, std::string("SELECT /*ONCE_1*/ ID FROM ") + RowsTable},
      {"prepare and execute", true, std::string("SELECT /*ONCE_2*/ ID FROM ") + RowsTable},
      {"parameterised", true, std::string("SELECT /*ONCE_3*/ ID FROM ") + RowsTable + " WHERE ID > ?"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOdbcStatement statement(session);
    SQLINTEGER zero = 0;
    SQLLEN zeroLength = 0;
    ASSERT_EQ(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &zero, 0, &zeroLength),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(RunText(statement, c.Prepare, c.Sql))) << statement.Diag();
    ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
    const std::string marker = c.Sql.substr(c.Sql.find("/*"), 10);
    TOdbcStatement monitor(session);
    EXPECT_EQ(monitor.Scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION "
                             "AND MON$SQL_TEXT STARTING WITH 'SELECT " + marker + "'"),
              "1");
    SQLCloseCursor(statement);
  }
}

// ---- Nested escape clauses ----

struct TNestingRun {
  std::string Sql;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
  SQLRETURN Result = SQL_ERROR;
  std::string State;
  std::string Value;
};

void* RunNested(void* argument) {
  auto* run = static_cast<TNestingRun*>(argument);
  SQLHSTMT statement = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_STMT, run->Dbc, &statement);
  run->Result = SQLExecDirect(statement, Text(run->Sql), SQL_NTS);
  run->State = FirstState(SQL_HANDLE_STMT, statement);
  if (SQL_SUCCEEDED(run->Result) && SQL_SUCCEEDED(SQLFetch(statement))) {
    char value[64] = {0};
    SQLLEN length = 0;
    SQLGetData(statement, 1, SQL_C_CHAR, value, sizeof value, &length);
    run->Value = value;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return nullptr;
}

// Runs sql on a thread of a 256 KB stack.
void RunOnSmallStack(TNestingRun& run) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, RunNested, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

std::string NestedUcase(int levels) {
  std::string sql = "SELECT ";
  for (int i = 0; i < levels; ++i) sql += "{fn UCASE(";
  sql += "'a'";
  for (int i = 0; i < levels; ++i) sql += ")}";
  return sql + " FROM RDB$DATABASE";
}

std::string NestedBrackets(int levels) {
  return "SELECT {fn UCASE(" + std::string(static_cast<std::size_t>(levels), '(') + "'a'" +
         std::string(static_cast<std::size_t>(levels), ')') + ")} FROM RDB$DATABASE";
}

TEST_F(StatementLifetime, NestedEscapesAreExpandedOrRefusedOnASmallStack) {
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  struct TCase {
    std::string Name;
    std::string Sql;
    bool Accepted;
  };
  const std::vector<TCase> cases = {
      {"10 levels", NestedUcase(10), true},
      {"100 levels", NestedUcase(100), true},
      {"500 levels", NestedUcase(500), false},
      {"10000 levels", NestedUcase(10000), false},
      {"100 brackets", NestedBrackets(100), true},
      {"10000 brackets", NestedBrackets(10000), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TNestingRun run;
    run.Sql = c.Sql;
    run.Dbc = session.Dbc;
    const auto begin = std::chrono::steady_clock::now();
    RunOnSmallStack(run);
    // A generous bound: the expansion itself takes milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    if (c.Accepted) {
      EXPECT_TRUE(SQL_SUCCEEDED(run.Result)) << run.State;
      EXPECT_EQ(run.Value, "A");
    } else {
      EXPECT_EQ(run.Result, SQL_ERROR);
      EXPECT_EQ(run.State, "42000");
    }
  }
}

}  // namespace
