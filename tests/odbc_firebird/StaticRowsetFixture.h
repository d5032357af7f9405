// The fixture of the positioned-update tests: a keyed table of the suite's
// own (ID INTEGER primary key, NAME, AMOUNT INTEGER), made once per test
// process and refilled before every test, and a static cursor over it
// (SELECT ID, NAME, AMOUNT ... ORDER BY ID) with every column bound
// column-wise, row statuses and the rows-fetched count set, and the first
// rowset of three rows fetched.
//
// Guarantees: the table is named after the suite and the process, so test
// processes running at once never meet; it is dropped at the end of the
// suite from a connection of its own once every session of the tests is
// closed; without a reachable server every test skips (or fails where the
// server is required) before touching a table.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

namespace OdbcTest {

// The fixture for a Suite that says what its table holds:
//   static constexpr const char* TablePrefix;  // the table's name before the pid
//   static constexpr const char* NameType;     // the NAME column's type
//   static std::vector<std::string> Rows();    // each row's VALUES list
// Each suite (each Suite type) has a table of its own.
template <typename Suite>
class TStaticRowsetTest : public ::testing::Test {
 protected:
  // Rows a fetch brings (SQL_ATTR_ROW_ARRAY_SIZE).
  static constexpr SQLULEN RowsetSize = 3;

  // Makes the suite's table (nothing without a server).
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    Table = std::string(Suite::TablePrefix) + std::to_string(getpid());
    TableMade = RunDDL("CREATE TABLE " + Table + " (ID INTEGER NOT NULL PRIMARY KEY, NAME " + Suite::NameType +
                       ", AMOUNT INTEGER)");
  }
  // Drops the table from a connection of its own.
  static void TearDownTestSuite() {
    if (TableMade) {
      EXPECT_TRUE(RunDDL(DropTableIfExists(Table)));
    }
    TableMade = false;
  }

  // Connects, refills the table with Suite::Rows() and opens the cursor
  // with its first rowset fetched.
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(TableMade);
    ASSERT_TRUE(Session.Connect());
    TOdbcStatement setup(Session);
    ASSERT_TRUE(setup.Exec("DELETE FROM " + Table));
    for (const std::string& values : Suite::Rows())
      ASSERT_TRUE(setup.Exec("INSERT INTO " + Table + " VALUES (" + values + ")"));
    Cursor = std::make_unique<TOdbcStatement>(Session);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(*Cursor, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)))
        << Cursor->Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(*Cursor, SQL_ATTR_ROW_ARRAY_SIZE,
                                             reinterpret_cast<SQLPOINTER>(RowsetSize), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(*Cursor, SQL_ATTR_ROW_STATUS_PTR, Statuses, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(*Cursor, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0)));
    ASSERT_TRUE(Cursor->Exec("SELECT ID, NAME, AMOUNT FROM " + Table + " ORDER BY ID"));
    ASSERT_EQ(SQLBindCol(*Cursor, 1, SQL_C_SLONG, Ids, sizeof Ids[0], IdLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(*Cursor, 2, SQL_C_CHAR, Names, sizeof Names[0], NameLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(*Cursor, 3, SQL_C_SLONG, Amounts, sizeof Amounts[0], AmountLengths), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(*Cursor, SQL_FETCH_NEXT, 0))) << Cursor->Diag();
    ASSERT_EQ(Fetched, RowsetSize);
  }
  // Closes the cursor before the session.
  void TearDown() override { Cursor.reset(); }

  // A CHAR value without its padding.
  static std::string Trim(const std::string& text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

  // The table as another statement reads it: "id name amount" per row (a
  // CHAR name without its padding).
  std::vector<std::string> TableRows() {
    const bool padded = std::string(Suite::NameType).rfind("CHAR", 0) == 0;
    TOdbcStatement reader(Session);
    std::vector<std::string> rows;
    if (!reader.Exec("SELECT ID, NAME, AMOUNT FROM " + Table + " ORDER BY ID")) return rows;
    for (const auto& row : reader.Rows()) rows.push_back(row[0] + " " + (padded ? Trim(row[1]) : row[1]) + " " + row[2]);
    return rows;
  }
  // Fills row (0-based) of the bound buffers: a NUL-terminated name, the
  // lengths of whole values.
  void SetRow(int row, int id, const char* name, int amount) {
    Ids[row] = id;
    std::strcpy(Names[row], name);
    Amounts[row] = amount;
    IdLengths[row] = sizeof Ids[row];
    NameLengths[row] = SQL_NTS;
    AmountLengths[row] = sizeof Amounts[row];
  }

  static inline std::string Table;
  static inline bool TableMade = false;
  TOdbcSession Session;
  std::unique_ptr<TOdbcStatement> Cursor;
  SQLINTEGER Ids[RowsetSize] = {};
  char Names[RowsetSize][64] = {};
  SQLINTEGER Amounts[RowsetSize] = {};
  SQLLEN IdLengths[RowsetSize] = {};
  SQLLEN NameLengths[RowsetSize] = {};
  SQLLEN AmountLengths[RowsetSize] = {};
  SQLUSMALLINT Statuses[RowsetSize] = {};
  SQLULEN Fetched = 0;
};

}  // namespace OdbcTest
