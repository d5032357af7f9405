// Statement execution end to end: the built driver through the unixODBC
// driver manager against the Firebird test server. Preparing and running
// statements, describing result columns, bound columns (column-wise and
// row-wise, rowsets), scrolling, SQLGetData in pieces (UTF-8 and UTF-16,
// surrogate pairs), parameters (single rows, arrays with ignored rows,
// data at execution, values of 64 KiB and more) and the server's messages.
#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

// A session connected to the test server with one table of 25 rows
// (ID 1..25, NAME 'row <id>', AMOUNT id * 1.5, NOTE null for even ids).
class StatementE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(Session.ConnectString());
    TOdbcStatement st(Session);
    SQLExecDirect(st, Text("DROP TABLE ODBC_STMT_E2E"), SQL_NTS);
    ASSERT_TRUE(st.Exec("CREATE TABLE ODBC_STMT_E2E (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), "
                        "AMOUNT DOUBLE PRECISION, NOTE VARCHAR(200))"));
    for (int id = 1; id <= 25; ++id) {
      const std::string note = id % 2 == 0 ? "NULL" : "'note " + std::to_string(id) + "'";
      ASSERT_TRUE(st.Exec("INSERT INTO ODBC_STMT_E2E VALUES (" + std::to_string(id) + ", 'row " +
                          std::to_string(id) + "', " + std::to_string(id * 1.5) + ", " + note + ")"));
    }
  }
  void TearDown() override {
    if (!Session.Connected) return;
    TOdbcStatement st(Session);
    SQLExecDirect(st, Text("DROP TABLE ODBC_STMT_E2E"), SQL_NTS);
  }

  TOdbcSession Session;
};

SQLRETURN ExecDirect(SQLHSTMT statement, const std::string& sql) {
  return SQLExecDirect(statement, Text(sql), SQL_NTS);
}

}  // namespace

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
  ASSERT_EQ(SQLBindCol(st, 1, SQL_C_LONG, &id, 0, &idLength), SQL_SUCCESS) << st.Diag();
  ASSERT_EQ(SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS) << st.Diag();
  ASSERT_EQ(SQLBindCol(st, 3, SQL_C_DOUBLE, &amount, 0, &amountLength), SQL_SUCCESS) << st.Diag();
  int rows = 0;
  for (SQLRETURN rc = SQLFetch(st); rc != SQL_NO_DATA; rc = SQLFetch(st)) {
    ASSERT_EQ(rc, SQL_SUCCESS) << st.Diag();
    ++rows;
    EXPECT_EQ(id, rows);
    EXPECT_EQ(std::string(name), "row " + std::to_string(rows));
    EXPECT_EQ(nameLength, static_cast<SQLLEN>(std::strlen(name)));
    EXPECT_DOUBLE_EQ(amount, rows * 1.5);
  }
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(SQLCloseCursor(st), SQL_SUCCESS);
  EXPECT_EQ(SQLCloseCursor(st), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "24000");
}
