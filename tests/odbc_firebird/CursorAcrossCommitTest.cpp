// A cursor left open across the end of its transaction (SQLEndTran, or
// COMMIT or ROLLBACK run as SQL), through the unixODBC driver manager
// against the test server: whatever the statement (a plain SELECT, a
// parameterised one prepared once, a selectable EXECUTE BLOCK or stored
// procedure, SELECT ... FOR UPDATE), SQLEndTran closes it (SQL_CB_CLOSE);
// after COMMIT or ROLLBACK run as SQL the application's close succeeds
// once, also when another statement has started the next transaction
// meanwhile (the server closed the cursor with its transaction); then no
// cursor is open (a close is 24000) and the statement runs again. A read
// of the fetched row after the end answers as a first read on that row
// would, though the column was read the same way on the row before. Both
// fetch roads
// (odbc_firebird:IscRoad).
#include <memory>

#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace cursor_across_commit_test {

using namespace OdbcTest;

namespace {

struct TCursorCase {
  const char* Name;
  const char* Sql;  // one integer parameter, bound to 1
  bool Prepared;    // SQLPrepare once and SQLExecute, else SQLExecDirect
};

// A connection without auto-commit with the statement under test, its
// integer parameter bound to 1, and another statement.
struct TCursorConnection {
  TOdbcSession Session;
  std::unique_ptr<TOdbcStatement> Statement;
  std::unique_ptr<TOdbcStatement> Other;
  SQLINTEGER Parameter = 1;
  SQLLEN ParameterLength = 0;
  ::testing::AssertionResult Open() {
    if (!Session.ConnectString() || !Session.SetAutoCommit(false))
      return ::testing::AssertionFailure() << "connect: " << Session.Diag();
    Statement = std::make_unique<TOdbcStatement>(Session);
    Other = std::make_unique<TOdbcStatement>(Session);
    if (SQLBindParameter(*Statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Parameter, 0,
                         &ParameterLength) != SQL_SUCCESS)
      return ::testing::AssertionFailure() << "bind: " << Statement->Diag();
    return ::testing::AssertionSuccess();
  }
};

}  // namespace

class FirebirdCursorAcrossCommit : public ::testing::TestWithParam<TCursorCase> {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Unusable().empty()) return;
    ASSERT_TRUE(RunDDL(DropTableIfExists("CONC_CURSOR")));
    ASSERT_TRUE(RunDDL("CREATE TABLE CONC_CURSOR (ID INTEGER NOT NULL PRIMARY KEY)"));
    ASSERT_TRUE(RunDDL("INSERT INTO CONC_CURSOR SELECT RDB$RELATION_ID FROM RDB$RELATIONS ROWS 5"));
    ASSERT_TRUE(RunDDL("CREATE OR ALTER PROCEDURE CONC_ROWS (A INTEGER) RETURNS (X INTEGER) AS "
                       "BEGIN X = A; SUSPEND; X = A + 1; SUSPEND; END"));
  }
  static void TearDownTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    RunDDL("DROP PROCEDURE CONC_ROWS");
    DropSuiteTable("CONC_CURSOR");
  }
};

TEST_P(FirebirdCursorAcrossCommit, TheCursorClosesOnceAfterTheTransactionEnded) {
  FIREBIRD_REQUIRE_SERVER();
  const TCursorCase& c = GetParam();
  TCursorConnection connection;
  ASSERT_TRUE(connection.Open());
  TOdbcSession& session = connection.Session;
  TOdbcStatement& statement = *connection.Statement;
  TOdbcStatement& other = *connection.Other;
  if (c.Prepared) {
    ASSERT_EQ(SQLPrepare(statement, Text(c.Sql), SQL_NTS), SQL_SUCCESS) << statement.Diag();
  }
  auto execute = [&] { return c.Prepared ? SQLExecute(statement) : SQLExecDirect(statement, Text(c.Sql), SQL_NTS); };
  // The transaction ends through SQLEndTran, or by COMMIT or ROLLBACK run
  // as SQL on another statement.
  for (const char* end : {"SQLEndTran COMMIT", "SQLEndTran ROLLBACK", "COMMIT", "ROLLBACK"}) {
    for (const bool nextTransaction : {false, true}) {
      SCOPED_TRACE(std::string(end) + (nextTransaction ? ", then another statement" : ""));
      ASSERT_TRUE(SQL_SUCCEEDED(execute())) << statement.Diag();
      ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
      const std::string text = end;
      if (text.rfind("SQLEndTran", 0) == 0) {
        ASSERT_TRUE(session.EndTran(text.find("COMMIT") != std::string::npos ? SQL_COMMIT : SQL_ROLLBACK));
      } else {
        ASSERT_TRUE(other.Exec(text));
      }
      if (nextTransaction) {
        EXPECT_EQ(other.Scalar("SELECT COUNT(*) FROM CONC_CURSOR"), "5");
      }
      // SQLEndTran closed the cursor (SQL_CURSOR_COMMIT_BEHAVIOR and
      // SQL_CURSOR_ROLLBACK_BEHAVIOR are SQL_CB_CLOSE), so a close finds
      // none; after COMMIT or ROLLBACK run as SQL the application's close
      // succeeds once.
      if (text.rfind("SQLEndTran", 0) != 0) {
        EXPECT_EQ(SQLCloseCursor(statement), SQL_SUCCESS) << statement.Diag();
      }
      EXPECT_EQ(SQLCloseCursor(statement), SQL_ERROR);
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "24000");
      ASSERT_TRUE(SQL_SUCCEEDED(execute())) << statement.Diag();
      EXPECT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
      EXPECT_EQ(SQLCloseCursor(statement), SQL_SUCCESS) << statement.Diag();
      ASSERT_TRUE(session.EndTran(SQL_COMMIT));
    }
  }
}

// SQLGetData of the row already fetched, with the arguments of the
// column's last call on the row before, after the transaction ended:
// after SQLEndTran the cursor is closed; after COMMIT or ROLLBACK run as
// SQL the call answers as the first call on that row would (the row is
// still in the statement's memory), and the application's close succeeds
// once. Then the statement runs again and reads its rows.
TEST_P(FirebirdCursorAcrossCommit, AReadOfTheFetchedRowAfterTheTransactionEndedAnswersAsAFirstRead) {
  FIREBIRD_REQUIRE_SERVER();
  TCursorConnection connection;
  ASSERT_TRUE(connection.Open());
  TOdbcStatement& statement = *connection.Statement;
  const char* const sql = GetParam().Sql;
  for (const char* end : {"SQLEndTran ROLLBACK", "SQLEndTran COMMIT", "ROLLBACK", "COMMIT"}) {
    SCOPED_TRACE(end);
    const std::string text = end;
    const bool endTran = text.rfind("SQLEndTran", 0) == 0;
    // The same steps, with the column read on the row before (kept) and
    // without (each read the first on its row).
    std::string answers[2];
    for (const bool kept : {false, true}) {
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(statement, Text(sql), SQL_NTS))) << statement.Diag();
      SQLINTEGER value = 0;
      SQLLEN length = 0;
      ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
      if (kept) {
        ASSERT_EQ(SQLGetData(statement, 1, SQL_C_SLONG, &value, sizeof value, &length), SQL_SUCCESS);
      }
      ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
      if (endTran) {
        ASSERT_TRUE(connection.Session.EndTran(text.find("COMMIT") != std::string::npos ? SQL_COMMIT : SQL_ROLLBACK));
      } else {
        ASSERT_TRUE(connection.Other->Exec(text));
      }
      value = 0;
      const SQLRETURN rc = SQLGetData(statement, 1, SQL_C_SLONG, &value, sizeof value, &length);
      answers[kept ? 1 : 0] = std::to_string(rc) + " " + (SQL_SUCCEEDED(rc) ? std::to_string(value)
                                                                              : FirstState(SQL_HANDLE_STMT, statement));
      if (endTran) {
        EXPECT_EQ(rc, SQL_ERROR);
      } else {
        EXPECT_EQ(SQLCloseCursor(statement), SQL_SUCCESS) << statement.Diag();
      }
      EXPECT_EQ(SQLCloseCursor(statement), SQL_ERROR);
      ASSERT_TRUE(connection.Session.EndTran(SQL_COMMIT));
    }
    EXPECT_EQ(answers[1], answers[0]);
  }
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(statement, Text(sql), SQL_NTS))) << statement.Diag();
  ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
  SQLINTEGER value = 0;
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(statement, 1, SQL_C_SLONG, &value, sizeof value, &length), SQL_SUCCESS) << statement.Diag();
  EXPECT_GE(value, 1);
  EXPECT_EQ(SQLCloseCursor(statement), SQL_SUCCESS) << statement.Diag();
}

INSTANTIATE_TEST_SUITE_P(
    Statements, FirebirdCursorAcrossCommit,
    ::testing::Values(TCursorCase{"Select", "SELECT ID FROM CONC_CURSOR WHERE ID >= ?", false},
                      TCursorCase{"PreparedSelect", "SELECT ID FROM CONC_CURSOR WHERE ID >= ?", true},
                      TCursorCase{"ExecuteBlock",
                                  "EXECUTE BLOCK (A INTEGER = ?) RETURNS (X INTEGER) AS "
                                  "BEGIN X = A; SUSPEND; X = A + 1; SUSPEND; END",
                                  false},
                      TCursorCase{"PreparedExecuteBlock",
                                  "EXECUTE BLOCK (A INTEGER = ?) RETURNS (X INTEGER) AS "
                                  "BEGIN X = A; SUSPEND; X = A + 1; SUSPEND; END",
                                  true},
                      TCursorCase{"SelectableProcedure", "SELECT X FROM CONC_ROWS(?)", false},
                      TCursorCase{"SelectForUpdate", "SELECT ID FROM CONC_CURSOR WHERE ID >= ? FOR UPDATE", false}),
    [](const ::testing::TestParamInfo<TCursorCase>& info) { return std::string(info.param.Name); });

}  // namespace cursor_across_commit_test
