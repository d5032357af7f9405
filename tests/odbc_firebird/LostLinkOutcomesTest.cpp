// What an application is told after its link to the server is lost, through
// the unixODBC driver manager, the link cut by a forwarder between the
// driver and the test server (as a killed server or a broken network cuts
// it): whatever call first meets the lost link answers 08S01 and the
// connection reads dead (a statement that takes a new text on a handle
// whose previous statement still holds server resources among them, never
// 42000); a rollback on the dead link answers 08S01, never success or
// 08007; and a parameter array cut off in the middle reports no row as
// done: rows the server may have seen are errors, rows never sent are
// unused, the processed count covers exactly the rows it reports on, and
// the table holds none of them.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/odbc_firebird/LinkForwarder.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace lost_link_outcomes_test {

using namespace OdbcTest;

namespace {

constexpr const char* Table = "ODBC_LOST_LINK_ROWS";

class LostLinkOutcomes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    RunDDL(DropTableIfExists(Table));
    RunDDL(std::string("CREATE TABLE ") + Table + " (ID INTEGER NOT NULL, S VARCHAR(40))");
  }
  static void TearDownTestSuite() { DropSuiteTable(Table); }
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(RunDDL(std::string("DELETE FROM ") + Table));
  }
  // The rows of the table, seen from a connection of its own.
  static std::string StoredRows() {
    TOdbcSession observer;
    if (!observer.ConnectString()) return "no connection: " + observer.Diag();
    TOdbcStatement look(observer);
    return look.Scalar(std::string("SELECT COUNT(*) FROM ") + Table);
  }
};

// Releases a session whose link is dead: SQLDisconnect succeeds.
void DisconnectDead(TOdbcSession& session) {
  const SQLRETURN disconnected = SQLDisconnect(session.Dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(disconnected)) << session.Diag();
  session.Connected = !SQL_SUCCEEDED(disconnected);
}

}  // namespace

// The first call after the cut, on a connection that has done some work:
// 08S01 and a dead connection, whatever the call and whatever the
// statement handle held.
TEST_F(LostLinkOutcomes, TheFirstCallThatMeetsTheCutAnswers08S01) {
  const std::string insert = std::string("INSERT INTO ") + Table + " (ID, S) VALUES (1, 'a')";
  using TStep = SQLRETURN (*)(TOdbcSession&, TOdbcStatement&, const std::string& insert);
  struct TCase {
    const char* Name;
    bool Manual;   // manual-commit mode (else auto-commit)
    TStep Before;  // the work before the cut (the handle keeps what it left)
    TStep First;   // the first call after it
    bool OnConnection;  // the first call's diagnostics are on the connection
    int Stored;         // rows the work before the cut committed
  };
  const TStep insertDirect = [](TOdbcSession&, TOdbcStatement& st, const std::string& sql) {
    return SQLExecDirect(st, Text(sql), SQL_NTS);
  };
  const TStep insertPrepared = [](TOdbcSession&, TOdbcStatement& st, const std::string& sql) {
    const SQLRETURN rc = SQLPrepare(st, Text(sql), SQL_NTS);
    return SQL_SUCCEEDED(rc) ? SQLExecute(st) : rc;
  };
  const TStep selectOpen = [](TOdbcSession&, TOdbcStatement& st, const std::string&) {
    const SQLRETURN rc = SQLExecDirect(st, Text("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS"), SQL_NTS);
    return SQL_SUCCEEDED(rc) ? SQLFetch(st) : rc;
  };
  const TCase cases[] = {
      {"insert, then a new text with SQLExecDirect", false, insertDirect,
       [](TOdbcSession&, TOdbcStatement& st, const std::string&) {
         return SQLExecDirect(st, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS);
       },
       false, 1},
      {"insert, then a new text with SQLPrepare", false, insertDirect,
       [](TOdbcSession&, TOdbcStatement& st, const std::string&) {
         const SQLRETURN rc = SQLPrepare(st, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS);
         return SQL_SUCCEEDED(rc) ? SQLExecute(st) : rc;
       },
       false, 1},
      {"prepared insert, executed again", false, insertPrepared,
       [](TOdbcSession&, TOdbcStatement& st, const std::string&) { return SQLExecute(st); }, false, 1},
      {"prepared insert, then a new text with SQLExecDirect", false, insertPrepared,
       [](TOdbcSession&, TOdbcStatement& st, const std::string&) {
         return SQLExecDirect(st, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS);
       },
       false, 1},
      {"prepared insert, then a new text with SQLPrepare", false, insertPrepared,
       [](TOdbcSession&, TOdbcStatement& st, const std::string&) {
         const SQLRETURN rc = SQLPrepare(st, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS);
         return SQL_SUCCEEDED(rc) ? SQLExecute(st) : rc;
       },
       false, 1},
      {"open cursor, closed and a new text", false, selectOpen,
       [](TOdbcSession&, TOdbcStatement& st, const std::string&) {
         SQLCloseCursor(st);
         return SQLExecDirect(st, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS);
       },
       false, 0},
      {"insert, then a catalog function", false, insertDirect,
       [](TOdbcSession&, TOdbcStatement& st, const std::string&) {
         return SQLTables(st, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, nullptr, 0);
       },
       false, 1},
      {"manual insert, then rollback", true, insertDirect,
       [](TOdbcSession& session, TOdbcStatement&, const std::string&) {
         return SQLEndTran(SQL_HANDLE_DBC, session.Dbc, SQL_ROLLBACK);
       },
       true, 0},
      {"manual insert, then auto-commit switched on", true, insertDirect,
       [](TOdbcSession& session, TOdbcStatement&, const std::string&) {
         return SQLSetConnectAttr(session.Dbc, SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0);
       },
       true, 0},
  };
  int stored = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TForwarder forwarder;
    ASSERT_GT(forwarder.Port, 0);
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
    ASSERT_TRUE(session.SetAutoCommit(!c.Manual));
    {
      TOdbcStatement statement(session);
      ASSERT_TRUE(SQL_SUCCEEDED(c.Before(session, statement, insert))) << statement.Diag();
      forwarder.Cut();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(c.First(session, statement, insert), SQL_ERROR);
      const std::string state =
          c.OnConnection ? FirstState(SQL_HANDLE_DBC, session.Dbc) : FirstState(SQL_HANDLE_STMT, statement);
      EXPECT_EQ(state, "08S01") << statement.Diag() << session.Diag();
      EXPECT_EQ(ConnectionDead(session), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
      // A rollback after the lost link is never a success either.
      EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, session.Dbc, SQL_ROLLBACK), SQL_ERROR);
      EXPECT_EQ(FirstState(SQL_HANDLE_DBC, session.Dbc), "08S01") << session.Diag();
    }
    DisconnectDead(session);
    stored += c.Stored;
    EXPECT_EQ(StoredRows(), std::to_string(stored)) << "only the work committed before the cut is stored";
  }
}

// A parameter array whose link is cut once the driver has sent part of it,
// run as one unit (a plain INSERT) and row by row (one row marked to be
// ignored), in auto-commit mode, in a manual transaction of its own and in
// one that was open before: SQLExecute answers 08S01, no row reads as
// done, the rows after the processed count are unused and the table holds
// nothing.
TEST_F(LostLinkOutcomes, AParameterArrayCutMidwayReportsNoRowAsDone) {
  constexpr SQLULEN Rows = 4000;
  struct TCase {
    const char* Name;
    bool RowByRow;
    bool Manual;
    bool OpenBefore;  // the manual transaction was open before the array
  };
  const TCase cases[] = {
      {"one unit, auto-commit", false, false, false},
      {"one unit, manual commit", false, true, false},
      {"one unit, inside an open manual transaction", false, true, true},
      {"row by row, auto-commit", true, false, false},
      {"row by row, manual commit", true, true, false},
      {"row by row, inside an open manual transaction", true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TForwarder forwarder;
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
    ASSERT_TRUE(session.SetAutoCommit(!c.Manual));
    std::vector<SQLINTEGER> ids(Rows);
    std::vector<char> texts(Rows * 21, '\0');
    std::vector<SQLLEN> idLengths(Rows, 0);
    std::vector<SQLLEN> textLengths(Rows, SQL_NTS);
    for (SQLULEN row = 0; row < Rows; ++row) {
      ids[row] = static_cast<SQLINTEGER>(row + 1);
      std::snprintf(&texts[row * 21], 21, "row %06lu of array", static_cast<unsigned long>(row));
    }
    std::vector<SQLUSMALLINT> operations(Rows, SQL_PARAM_PROCEED);
    if (c.RowByRow) operations[Rows - 1] = SQL_PARAM_IGNORE;
    std::vector<SQLUSMALLINT> statuses(Rows, 0xBEEF);
    SQLULEN processed = 0xBEEF;
    if (c.OpenBefore) {
      TOdbcStatement before(session);
      ASSERT_TRUE(before.Exec(std::string("INSERT INTO ") + Table + " (ID, S) VALUES (0, 'before')"));
    }
    {
      TOdbcStatement st(session);
      ASSERT_EQ(SQLPrepare(st, Text(std::string("INSERT INTO ") + Table + " (ID, S) VALUES (?, ?)"), SQL_NTS),
                SQL_SUCCESS)
          << st.Diag();
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operations.data(), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                                 idLengths.data()),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, texts.data(), 21,
                                 textLengths.data()),
                SQL_SUCCESS);
      // A few kilobytes in: well inside the array either way.
      forwarder.CutAfter(c.RowByRow ? 20000 : 40000);
      EXPECT_EQ(SQLExecute(st), SQL_ERROR);
      EXPECT_TRUE(forwarder.CutDone()) << "the array ended before the cut";
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "08S01") << st.Diag();
    }
    EXPECT_EQ(ConnectionDead(session), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    ASSERT_LE(processed, Rows);
    if (c.RowByRow) {
      EXPECT_LT(processed, Rows - 1) << "the cut came after the last row";
    }
    // Rows up to the processed count failed or have no status of their
    // own; the rest were never sent.
    std::string wrong;
    for (SQLULEN row = 0; row < Rows && wrong.empty(); ++row) {
      const SQLUSMALLINT status = statuses[row];
      const bool right = row < processed ? status == SQL_PARAM_ERROR || status == SQL_PARAM_DIAG_UNAVAILABLE
                                         : status == SQL_PARAM_UNUSED;
      if (!right) wrong = "row " + std::to_string(row) + ": status " + std::to_string(status);
    }
    EXPECT_EQ(wrong, "") << processed << " of " << Rows << " rows processed";
    DisconnectDead(session);
    EXPECT_EQ(StoredRows(), "0");
  }
}

}  // namespace lost_link_outcomes_test
