// What a parameter array reports against what the database holds afterwards
// (read through the Firebird client library itself, ClientReadBack):
// - with SQL_ATTR_PARAM_OPERATION_PTR, SQLRowCount gives the rows the whole
//   array changed (one count for the array), 0 when every row was ignored,
//   and ignored rows read SQL_PARAM_UNUSED;
// - when a failed array's rows cannot be undone to its savepoint (a client
//   library whose rollback to the array's savepoint the server refuses,
//   odbc_savepoint_fault_client), the statuses and the transaction still
//   agree: the transaction is rolled back and 25S03 says so, and no row of
//   the array is ever committed.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/odbc_firebird/ClientReadBack.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace param_array_outcome_test {

constexpr const char* Counted = "ODBC_ARRAY_COUNT";
constexpr const char* Undo = "ODBC_ARRAY_UNDO";

// Every diagnostic record's SQLSTATE, in order.
std::vector<std::string> States(SQLHSTMT statement) {
  std::vector<std::string> states;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, statement, record, state, &native, message, sizeof message,
                                     &length)))
      break;
    states.emplace_back(reinterpret_cast<char*>(state));
  }
  return states;
}

bool Has(const std::vector<std::string>& states, const std::string& state) {
  for (const std::string& s : states)
    if (s == state) return true;
  return false;
}

// The IDs of the table's rows, as the client library reads them.
std::set<int> StoredIds(const std::string& table, const std::string& where = std::string()) {
  std::set<int> ids;
  for (const ClientReadBack::TRow& row :
       ClientReadBack::Rows("SELECT CAST(ID AS VARCHAR(12)) FROM " + table + (where.empty() ? "" : " WHERE " + where)))
    ids.insert(std::stoi(*row[0]));
  return ids;
}

class ParamArrayRowCount : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    ASSERT_TRUE(CreateSuiteTable(Counted, "ID INTEGER NOT NULL PRIMARY KEY, GRP INTEGER, V INTEGER"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Counted); }
};

// Each case runs its statement with an operation array of three rows (of
// one row where the case's operation array has one), then once more with
// every row to proceed (the next call on the same handle).
// The table holds, before each case, groups 1 to 3 of two rows each (IDs
// 10 * group + 1, 10 * group + 2, V = 0).
TEST_F(ParamArrayRowCount, OneCountForTheArrayAndZeroWhenNoRowRan) {
  FIREBIRD_REQUIRE_SERVER();
  struct TCase {
    const char* Name;
    std::string Sql;          // markers: one INTEGER per row (the key or the group)
    bool Direct;              // SQLExecDirect (no prepare) instead of SQLPrepare + SQLExecute
    std::vector<SQLUSMALLINT> Operations;  // empty: no operation array
    SQLRETURN Result;
    SQLLEN Count;
    SQLLEN CountAllRows;      // the count when every row proceeds
    std::set<int> Ids;        // the table's IDs after the first run
    std::set<int> Changed;    // the IDs whose V the first run raised
  };
  const std::string t = Counted;
  const std::set<int> start{11, 12, 21, 22, 31, 32};
  auto with = [&start](std::set<int> more) {
    more.insert(start.begin(), start.end());
    return more;
  };
  const SQLUSMALLINT P = SQL_PARAM_PROCEED;
  const SQLUSMALLINT I = SQL_PARAM_IGNORE;
  const TCase cases[] = {
      {"insert, middle row ignored", "INSERT INTO " + t + " (ID, GRP, V) VALUES (?, 9, 0)", false, {P, I, P},
       SQL_SUCCESS, 2, 3, with({100, 102}), {}},
      {"insert, every row ignored", "INSERT INTO " + t + " (ID, GRP, V) VALUES (?, 9, 0)", false, {I, I, I},
       SQL_SUCCESS, 0, 3, start, {}},
      {"insert run directly, every row ignored", "INSERT INTO " + t + " (ID, GRP, V) VALUES (?, 9, 0)", true,
       {I, I, I}, SQL_SUCCESS, 0, 3, start, {}},
      {"update, middle row ignored", "UPDATE " + t + " SET V = V + 1 WHERE GRP = ?", false, {P, I, P}, SQL_SUCCESS,
       4, 6, start, {11, 12, 31, 32}},
      {"update, every row ignored", "UPDATE " + t + " SET V = V + 1 WHERE GRP = ?", false, {I, I, I}, SQL_NO_DATA,
       0, 6, start, {}},
      {"delete, first row ignored", "DELETE FROM " + t + " WHERE GRP = ?", false, {I, P, P}, SQL_SUCCESS, 4, 2,
       {11, 12}, {}},
      {"update without an operation array", "UPDATE " + t + " SET V = V + 1 WHERE GRP = ?", false, {}, SQL_SUCCESS,
       6, 6, start, {11, 12, 21, 22, 31, 32}},
      // An array of one row, that row ignored, counts as a larger one does.
      {"insert of one row, ignored", "INSERT INTO " + t + " (ID, GRP, V) VALUES (?, 9, 0)", false, {I}, SQL_SUCCESS,
       0, 1, start, {}},
      {"insert of one row run directly, ignored", "INSERT INTO " + t + " (ID, GRP, V) VALUES (?, 9, 0)", true, {I},
       SQL_SUCCESS, 0, 1, start, {}},
      {"update of one row, ignored", "UPDATE " + t + " SET V = V + 1 WHERE GRP = ?", false, {I}, SQL_NO_DATA, 0, 2,
       start, {}},
      {"update of one row, proceeding", "UPDATE " + t + " SET V = V + 1 WHERE GRP = ?", false, {P}, SQL_SUCCESS, 2, 2,
       start, {11, 12}},
  };
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(statement.Exec("DELETE FROM " + t));
    ASSERT_TRUE(statement.Exec("INSERT INTO " + t + " SELECT 10 * G + K, G, 0 FROM (SELECT 1 AS G FROM RDB$DATABASE "
                               "UNION ALL SELECT 2 FROM RDB$DATABASE UNION ALL SELECT 3 FROM RDB$DATABASE) "
                               "CROSS JOIN (SELECT 1 AS K FROM RDB$DATABASE UNION ALL SELECT 2 FROM RDB$DATABASE)"));
    const SQLULEN Rows = c.Operations.empty() ? 3 : c.Operations.size();
    // Keys 100..102 for the inserts, groups 1..3 for the others.
    const bool insert = c.Sql.rfind("INSERT", 0) == 0;
    SQLINTEGER values[3] = {insert ? 100 : 1, insert ? 101 : 2, insert ? 102 : 3};
    SQLLEN lengths[3] = {0, 0, 0};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 99;
    std::vector<SQLUSMALLINT> operations = c.Operations;
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_OPERATION_PTR, operations.empty() ? nullptr : operations.data(),
                             0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, lengths),
              SQL_SUCCESS);
    const SQLRETURN rc = c.Direct ? SQLExecDirect(statement, Text(c.Sql), SQL_NTS)
                                  : (SQLPrepare(statement, Text(c.Sql), SQL_NTS), SQLExecute(statement));
    EXPECT_EQ(rc, c.Result) << statement.Diag();
    SQLLEN count = -7;
    EXPECT_EQ(SQLRowCount(statement, &count), SQL_SUCCESS) << statement.Diag();
    EXPECT_EQ(count, c.Count);
    SQLLEN diagnosticCount = -7;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, statement, 0, SQL_DIAG_ROW_COUNT, &diagnosticCount, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(diagnosticCount, c.Count);
    EXPECT_EQ(processed, Rows);
    for (SQLULEN r = 0; r < Rows; ++r) {
      const bool ignored = !operations.empty() && operations[r] == SQL_PARAM_IGNORE;
      EXPECT_EQ(statuses[r], ignored ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS) << "row " << r;
    }
    // The database agrees with the count.
    EXPECT_EQ(StoredIds(Counted), c.Ids);
    EXPECT_EQ(StoredIds(Counted, "V > 0"), c.Changed);
    // The next call on the same handle, every row to proceed.
    for (SQLUSMALLINT& operation : operations) operation = SQL_PARAM_PROCEED;
    if (insert)
      for (SQLINTEGER& value : values) value += 10;
    const SQLRETURN again =
        c.Direct ? SQLExecDirect(statement, Text(c.Sql), SQL_NTS) : SQLExecute(statement);
    EXPECT_EQ(again, SQL_SUCCESS) << statement.Diag();
    count = -7;
    EXPECT_EQ(SQLRowCount(statement, &count), SQL_SUCCESS);
    EXPECT_EQ(count, c.CountAllRows);
    SQLFreeStmt(statement, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  }
}

// ---- A failed array whose savepoint cannot be rolled back to ----

class ParamArrayUndo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    ASSERT_TRUE(CreateSuiteTable(Undo, "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20)"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Undo); }
};

// An array of 300 INSERT rows runs in several blocks under a savepoint;
// its last row repeats the key of its first, so the last block fails after
// the others have inserted their rows. Before it the application inserted
// a row of its own (ID 1) in the same transaction where the mode keeps one
// open. Afterwards the application commits: the database, read by the
// client library, must hold exactly what the statuses and diagnostics say.
TEST_F(ParamArrayUndo, StatusesAndTransactionAgree) {
  FIREBIRD_REQUIRE_SERVER();
  struct TCase {
    const char* Name;
    bool FaultyClient;        // the array's savepoint cannot be rolled back to
    bool AutoCommit;
    bool OpenTransaction;     // the application's row was inserted first, in the same transaction
    bool Direct;              // SQLExecDirect instead of SQLPrepare and SQLExecute
    bool RolledBack;          // 25S03: the transaction was rolled back
    std::set<int> After;      // the IDs committed at the end
  };
  const TCase cases[] = {
      {"savepoint undone, manual commit, open transaction", false, false, true, false, false, {1}},
      {"savepoint refused, manual commit, open transaction", true, false, true, false, true, {}},
      // The connection's transaction, open since it left auto-commit, holds nothing else.
      {"savepoint refused, manual commit, run directly", true, false, false, true, true, {}},
      {"savepoint refused, auto-commit", true, true, true, false, false, {1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TOdbcSession cleaner;
      ASSERT_TRUE(cleaner.Connect());
      TOdbcStatement clean(cleaner);
      ASSERT_TRUE(clean.Exec(std::string("DELETE FROM ") + Undo));
    }
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectString(
        c.FaultyClient ? "Client Library=" + TestSupport::BinaryDir() + "/" BRELIX_SAVEPOINT_FAULT_CLIENT : ""));
    ASSERT_TRUE(session.SetAutoCommit(c.AutoCommit));
    TOdbcStatement statement(session);
    if (c.OpenTransaction) {
      ASSERT_TRUE(statement.Exec(std::string("INSERT INTO ") + Undo + " VALUES (1, 'own')"));
    }
    constexpr SQLULEN Rows = 300;
    std::vector<SQLINTEGER> keys(Rows);
    std::vector<SQLLEN> keyLengths(Rows, 0);
    std::vector<SQLUSMALLINT> statuses(Rows, 99);
    for (SQLULEN r = 0; r < Rows; ++r) keys[r] = 1000 + static_cast<SQLINTEGER>(r);
    keys[Rows - 1] = keys[0];
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
    const std::string sql = std::string("INSERT INTO ") + Undo + " (ID, V) VALUES (?, 'array')";
    const auto execute = [&]() {
      return c.Direct ? SQLExecDirect(statement, Text(sql), SQL_NTS) : SQLExecute(statement);
    };
    if (!c.Direct) {
      ASSERT_EQ(SQLPrepare(statement, Text(sql), SQL_NTS), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys.data(), 0,
                               keyLengths.data()),
              SQL_SUCCESS);
    EXPECT_EQ(execute(), SQL_ERROR);
    const std::vector<std::string> states = States(statement);
    EXPECT_TRUE(Has(states, "23000")) << statement.Diag();
    EXPECT_EQ(Has(states, "25S03"), c.RolledBack) << statement.Diag();
    for (SQLULEN r = 0; r < Rows; ++r) ASSERT_EQ(statuses[r], SQL_PARAM_ERROR) << "row " << r;
    // What the connection's own next statement sees, then what a commit keeps.
    TOdbcStatement look(session);
    EXPECT_EQ(look.Scalar(std::string("SELECT COUNT(*) FROM ") + Undo + " WHERE ID >= 1000"), "0");
    if (!c.AutoCommit) {
      ASSERT_TRUE(session.EndTran(SQL_COMMIT));
    }
    EXPECT_EQ(StoredIds(Undo), c.After);
    // The next call on the same statement, with the repeated key mended.
    keys[Rows - 1] = 1000 + static_cast<SQLINTEGER>(Rows - 1);
    EXPECT_EQ(execute(), SQL_SUCCESS) << statement.Diag();
    for (SQLULEN r = 0; r < Rows; ++r) ASSERT_EQ(statuses[r], SQL_PARAM_SUCCESS) << "row " << r;
    if (!c.AutoCommit) {
      ASSERT_TRUE(session.EndTran(SQL_COMMIT));
    }
    EXPECT_EQ(StoredIds(Undo, "ID >= 1000").size(), Rows);
  }
}

}  // namespace param_array_outcome_test
