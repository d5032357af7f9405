// Cancellation and auto-commit failures through the unixODBC driver manager
// against the test server: SQLCancel from a second thread stops a running
// fetch with HY008 without touching the buffers it reads (repeated many
// times, for the sanitizers to watch) and leaves the statement usable; a
// statement whose auto-commit fails is undone, so no later commit applies
// it, and the connection disconnects cleanly afterwards.
#include <atomic>
#include <random>
#include <thread>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

// A query whose first row takes the server long enough to be cancelled.
constexpr const char* SlowQuery =
    "SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D";
// A query of many rows that the fetch streams from the server.
constexpr const char* ManyRowsQuery =
    "SELECT ROW_NUMBER() OVER (), LPAD('', 200, 'x') FROM RDB$FIELDS A CROSS JOIN RDB$FIELDS B ROWS 20000";

}  // namespace

TEST(FirebirdCancel, CancelFromAnotherThreadStopsTheFetchWithHY008) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec(SlowQuery));
  std::atomic<bool> started{false};
  SQLRETURN cancelResult = SQL_ERROR;
  std::thread canceller([&] {
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelResult = SQLCancel(statement);
  });
  started = true;
  const auto begin = std::chrono::steady_clock::now();
  const SQLRETURN rc = SQLFetch(statement);
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  canceller.join();
  EXPECT_EQ(cancelResult, SQL_SUCCESS);
  ASSERT_EQ(rc, SQL_ERROR) << statement.Diag();
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "HY008") << statement.Diag();
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  // The statement and its connection go on working.
  EXPECT_EQ(statement.Scalar("SELECT 42 FROM RDB$DATABASE"), "42");
}

TEST(FirebirdCancel, RepeatedCancelDuringFetchKeepsBuffersAndConnectionSound) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> delay(0, 3000);
  int cancelled = 0;
  constexpr int Rounds = 1000;
  for (int round = 0; round < Rounds; ++round) {
    ASSERT_TRUE(statement.Exec(ManyRowsQuery)) << "round " << round << ": " << statement.Diag();
    SQLINTEGER number = 0;
    SQLLEN numberLength = 0;
    char text[256];
    SQLLEN textLength = 0;
    ASSERT_EQ(SQLBindCol(statement, 1, SQL_C_SLONG, &number, 0, &numberLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(statement, 2, SQL_C_CHAR, text, sizeof text, &textLength), SQL_SUCCESS);
    const int wait = delay(random);
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
      SQLCancel(statement);
    });
    SQLRETURN rc;
    std::int64_t rows = 0;
    while ((rc = SQLFetch(statement)) == SQL_SUCCESS) {
      ++rows;
      ASSERT_EQ(number, rows) << "round " << round;
    }
    canceller.join();
    if (rc == SQL_ERROR) {
      // Stopped while it ran (HY008), or closed by a cancel that came
      // between two fetches: a cancel with nothing running closes the
      // cursor, so the next fetch finds none (24000 from the driver, or
      // HY010 from the driver manager, which tracks the closed cursor).
      const std::string state = FirstState(SQL_HANDLE_STMT, statement);
      ASSERT_TRUE(state == "HY008" || state == "24000" || state == "HY010")
          << "round " << round << ": " << statement.Diag();
      if (state == "HY008") ++cancelled;
    } else {
      ASSERT_EQ(rc, SQL_NO_DATA) << "round " << round << ": " << statement.Diag();
    }
    SQLFreeStmt(statement, SQL_CLOSE);
    SQLFreeStmt(statement, SQL_UNBIND);
  }
  EXPECT_GT(cancelled, 0);
  EXPECT_EQ(statement.Scalar("SELECT 7 FROM RDB$DATABASE"), "7");
}

TEST(FirebirdAutoCommit, AFailedCommitIsUndoneAndNotAppliedLater) {
  FIREBIRD_REQUIRE_SERVER();
  const std::string table = "ODBC_AC_IN_USE";
  ASSERT_TRUE(RunDDL(DropTableIfExists(table)));
  ASSERT_TRUE(RunDDL("CREATE TABLE " + table + " (ID INTEGER)"));
  ASSERT_TRUE(RunDDL("INSERT INTO " + table + " VALUES (1)"));
  {
    TOdbcSession holder;
    ASSERT_TRUE(holder.Connect());
    ASSERT_TRUE(holder.SetAutoCommit(false));
    TOdbcStatement holding(holder);
    // An open transaction that used the table keeps it in use.
    EXPECT_EQ(holding.Scalar("SELECT COUNT(*) FROM " + table), "1");

    TOdbcSession session;
    ASSERT_TRUE(session.Connect());
    TOdbcStatement statement(session);
    const SQLRETURN rc = SQLExecDirect(statement, Text("DROP TABLE " + table), SQL_NTS);
    ASSERT_EQ(rc, SQL_ERROR) << "the server was expected to refuse the DROP while the table is in use";
    EXPECT_NE(statement.Diag().find("in use"), std::string::npos) << statement.Diag();
    // The next, unrelated auto-commit statement must not commit the DROP.
    EXPECT_TRUE(statement.Exec("SELECT 1 FROM RDB$DATABASE"));
    SQLCloseCursor(statement);
    EXPECT_TRUE(holder.EndTran(SQL_ROLLBACK));
    TOdbcSession observer;
    ASSERT_TRUE(observer.Connect());
    TOdbcStatement look(observer);
    EXPECT_EQ(look.Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'"), "1");
    // The disconnect has nothing left to commit and succeeds.
    SQLFreeHandle(SQL_HANDLE_STMT, statement.Handle);
    statement.Handle = SQL_NULL_HANDLE;
    EXPECT_EQ(SQLDisconnect(session.Dbc), SQL_SUCCESS) << session.Diag();
    session.Connected = false;
  }
  EXPECT_TRUE(RunDDL(DropTableIfExists(table)));
}

TEST(FirebirdAsync, AsyncOffIsAcceptedAndReadBackOnConnectionAndStatement) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  EXPECT_EQ(SQLSetConnectAttr(session.Dbc, SQL_ATTR_ASYNC_ENABLE,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_ASYNC_ENABLE_OFF)), 0),
            SQL_SUCCESS)
      << session.Diag();
  ASSERT_TRUE(session.Connect());
  SQLULEN value = 99;
  EXPECT_EQ(SQLGetConnectAttr(session.Dbc, SQL_ATTR_ASYNC_ENABLE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, static_cast<SQLULEN>(SQL_ASYNC_ENABLE_OFF));
  EXPECT_EQ(SQLSetConnectAttr(session.Dbc, SQL_ATTR_ASYNC_ENABLE,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_ASYNC_ENABLE_ON)), 0),
            SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, session.Dbc), "HYC00");
  TOdbcStatement statement(session);
  EXPECT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_ASYNC_ENABLE,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_ASYNC_ENABLE_OFF)), 0),
            SQL_SUCCESS)
      << statement.Diag();
  value = 99;
  EXPECT_EQ(SQLGetStmtAttr(statement, SQL_ATTR_ASYNC_ENABLE, &value, 0, nullptr), SQL_SUCCESS) << statement.Diag();
  EXPECT_EQ(value, static_cast<SQLULEN>(SQL_ASYNC_ENABLE_OFF));
  EXPECT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_ASYNC_ENABLE,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_ASYNC_ENABLE_ON)), 0),
            SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "HYC00");
}

TEST(FirebirdEscapes, AnEscapeWithoutItsClosingBraceIsASyntaxError) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  const char* texts[] = {"SELECT {fn UCASE('a') FROM RDB$DATABASE", "SELECT {d '2024-01-02' FROM RDB$DATABASE"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SQLExecDirect(statement, Text(text), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "42000") << statement.Diag();
  }
  EXPECT_EQ(statement.Scalar("SELECT {fn UCASE('a')} FROM RDB$DATABASE"), "A");
}
