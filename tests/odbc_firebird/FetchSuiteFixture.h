// What the fetch tests share: a suite fixture over one table that the suite
// makes and fills once on a session of its own and drops at its end, each
// test connecting its own session, and a walk over the diagnostic records
// of a statement with the row and column each names.
//
// Guarantees: the table is dropped first when an earlier run left it
// behind; without a reachable server nothing is made and every test skips
// (or fails where the server is required) in SetUp.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

namespace OdbcTest {

// A suite over one table of its own, made by the derived suite's
// SetUpTestSuite (MakeSuiteTable) and dropped by its TearDownTestSuite
// (DropSuiteTable).
class TFetchSuiteTest : public ::testing::Test {
 protected:
  // Drops table if it is there, creates it with columns (the text between
  // the parentheses) and inserts each of rows (the text of a VALUES list),
  // on a session of its own; does nothing without a server.
  static void MakeSuiteTable(const std::string& table, const std::string& columns,
                             const std::vector<std::string>& rows) {
    if (!FirebirdTestServer::Reachable()) return;
    TOdbcSession owner;
    if (!owner.ConnectString()) return;
    TOdbcStatement st(owner);
    SQLExecDirect(st, Text("DROP TABLE " + table), SQL_NTS);
    SQLExecDirect(st, Text("CREATE TABLE " + table + " (" + columns + ")"), SQL_NTS);
    for (const std::string& row : rows) SQLExecDirect(st, Text("INSERT INTO " + table + " VALUES (" + row + ")"), SQL_NTS);
  }

  // Skips without the server; connects Session by connection string.
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(Session.ConnectString());
  }

  TOdbcSession Session;
};

// Calls visit(state, row, column) for each diagnostic record of statement
// in order: its SQLSTATE and the row and column numbers it names (0 where
// it names none).
template <typename Visit>
void ForEachStatementDiag(SQLHSTMT statement, Visit visit) {
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[512];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, statement, i, state, &native, message, sizeof message, &length)))
      break;
    SQLLEN row = 0;
    SQLINTEGER column = 0;
    SQLGetDiagField(SQL_HANDLE_STMT, statement, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
    SQLGetDiagField(SQL_HANDLE_STMT, statement, i, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
    visit(reinterpret_cast<const char*>(state), row, column);
  }
}

}  // namespace OdbcTest
