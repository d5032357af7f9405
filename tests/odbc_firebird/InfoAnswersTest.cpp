// SQLGetInfo answers checked against what the driver does, through the
// unixODBC driver manager against the test server: the cursor behaviour
// at commit and rollback (SQL_CB_CLOSE: the cursor is closed, a prepared
// statement stays prepared and runs again from its first row; the driver
// manager goes by this answer), for forward-only and static cursors; and
// the row counts of a parameter array (SQL_PARC_NO_BATCH: one count for
// the whole array, no further results).
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace info_answers_test {

using namespace OdbcTest;

namespace {

constexpr const char* Table = "ODBC_INFO_ANSWERS";

class InfoAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    RunDDL(DropTableIfExists(Table));
    RunDDL(std::string("CREATE TABLE ") + Table + " (ID INTEGER NOT NULL, G INTEGER)");
    RunDDL(std::string("INSERT INTO ") + Table + " SELECT 1, 1 FROM RDB$DATABASE UNION ALL SELECT 2, 2 FROM "
           "RDB$DATABASE UNION ALL SELECT 3, 2 FROM RDB$DATABASE UNION ALL SELECT 4, 3 FROM RDB$DATABASE "
           "UNION ALL SELECT 5, 3 FROM RDB$DATABASE UNION ALL SELECT 6, 3 FROM RDB$DATABASE");
  }
  static void TearDownTestSuite() { DropSuiteTable(Table); }
  void SetUp() override { FIREBIRD_REQUIRE_SERVER(); }
};

// The IDs of the rows fetched from the open cursor, as text.
std::string FetchIds(SQLHSTMT st) {
  std::string ids;
  for (;;) {
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLFetch(st);
    if (rc != SQL_SUCCESS) break;
    if (!SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &id, 0, &indicator))) return ids + "?";
    ids += std::to_string(id);
  }
  return ids;
}

}  // namespace

TEST_F(InfoAnswers, CursorsAtCommitAndRollbackBehaveAsAnswered) {
  struct TCase {
    const char* Name;
    SQLSMALLINT Completion;
    SQLULEN CursorType;
  };
  const TCase cases[] = {
      {"commit, forward-only", SQL_COMMIT, SQL_CURSOR_FORWARD_ONLY},
      {"rollback, forward-only", SQL_ROLLBACK, SQL_CURSOR_FORWARD_ONLY},
      {"commit, static", SQL_COMMIT, SQL_CURSOR_STATIC},
      {"rollback, static", SQL_ROLLBACK, SQL_CURSOR_STATIC},
  };
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  EXPECT_EQ(session.InfoU16(SQL_CURSOR_COMMIT_BEHAVIOR), SQL_CB_CLOSE);
  EXPECT_EQ(session.InfoU16(SQL_CURSOR_ROLLBACK_BEHAVIOR), SQL_CB_CLOSE);
  ASSERT_TRUE(session.SetAutoCommit(false));
  const std::string query = std::string("SELECT ID FROM ") + Table + " ORDER BY ID";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOdbcStatement st(session);
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.CursorType), 0), SQL_SUCCESS)
        << st.Diag();
    ASSERT_EQ(SQLPrepare(st, Text(query), SQL_NTS), SQL_SUCCESS) << st.Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << st.Diag();
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
    ASSERT_TRUE(session.EndTran(c.Completion));
    // Closed: no further row comes from the old cursor ...
    EXPECT_EQ(SQLFetch(st), SQL_ERROR);
    const std::string state = FirstState(SQL_HANDLE_STMT, st);
    EXPECT_TRUE(state == "24000" || state == "HY010") << st.Diag();
    // ... and the statement, still prepared, runs again without a close
    // from its first row.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << st.Diag();
    EXPECT_EQ(FetchIds(st), "123456");
    ASSERT_EQ(SQLCloseCursor(st), SQL_SUCCESS) << st.Diag();
    // A statement run directly is closed the same way and takes a new text.
    ASSERT_TRUE(st.Exec(query));
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
    ASSERT_TRUE(session.EndTran(c.Completion));
    EXPECT_EQ(SQLFetch(st), SQL_ERROR);
    ASSERT_TRUE(st.Exec(query));
    EXPECT_EQ(FetchIds(st), "123456");
  }
}

TEST_F(InfoAnswers, AParameterArrayGivesOneRowCountForAllItsRows) {
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  EXPECT_EQ(session.InfoU32(SQL_PARAM_ARRAY_ROW_COUNTS), static_cast<SQLUINTEGER>(SQL_PARC_NO_BATCH));
  ASSERT_TRUE(session.SetAutoCommit(false));
  TOdbcStatement st(session);
  ASSERT_EQ(SQLPrepare(st, Text(std::string("UPDATE ") + Table + " SET ID = ID WHERE G = ?"), SQL_NTS), SQL_SUCCESS)
      << st.Diag();
  // Groups of one, two and three rows.
  SQLINTEGER groups[3] = {1, 2, 3};
  SQLLEN lengths[3] = {0, 0, 0};
  SQLUSMALLINT statuses[3] = {99, 99, 99};
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, groups, 0, lengths),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  for (SQLUSMALLINT status : statuses) EXPECT_EQ(status, SQL_PARAM_SUCCESS);
  SQLLEN count = -1;
  ASSERT_EQ(SQLRowCount(st, &count), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(count, 6) << "one count for the whole array";
  EXPECT_EQ(SQLMoreResults(st), SQL_NO_DATA) << st.Diag();
  EXPECT_TRUE(session.EndTran(SQL_ROLLBACK));
}

}  // namespace info_answers_test
