// Two answers at the edges of what an application hands the driver:
// - a parameter array larger than memory can hold (SQL_ATTR_PARAMSET_SIZE
//   of 2^40, with a parameter bound and without) is refused with HY001,
//   and the statement works on as before; run in a
//   child copy of the program whose sanitizer run-time, where there is
//   one, answers an allocation it cannot serve with null instead of ending
//   the process;
// - SQLGetData's length/indicator is output only: whatever the buffer held
//   before (SQL_NULL_DATA, a length, garbage), the call writes the value's
//   length (the C type's size for a fixed-length type) or SQL_NULL_DATA, on
//   the full road and on the short one (the same arguments on the next
//   row).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/firebird/ZQNChildProgram.h"
#include "tests/odbc_firebird/ThreadedCalls.h"

// This file's own names: test files compile several to one translation unit.
namespace limits_and_outputs_test {

using namespace OdbcTest;

constexpr const char* MemoryChild = "FirebirdMemoryRefusalChild.DISABLED_Run";

// The child's exit codes.
enum TMemoryFault : int {
  mfConnect = 20,
  mfBindThenSizeAnswer,
  mfBindThenSizeState,
  mfStatementAfterRefusal,
  mfSizeThenBindAnswer,  // nothing bound: the size answered otherwise than SQL_ERROR
  mfSizeThenBindState,   // ... or not with HY001
  mfBindAfterRefusal,
};

// The child: straight into the driver, two statements, the two orders.
TEST(FirebirdMemoryRefusalChild, DISABLED_Run) {
  if (ZQNChildProgram::Mode() == nullptr) GTEST_SKIP() << "run only as a child program";
  TOdbcCalls odbc(true);
  TCallsConnection connection(odbc);
  if (!odbc.Loaded() || !connection.Connected) std::exit(mfConnect);
  const SQLPOINTER huge = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1) << 40);
  SQLINTEGER value = 7;
  SQLLEN indicator = 0;
  const std::string query = "SELECT 1 FROM RDB$DATABASE WHERE 7 = ?";
  auto bind = [&](SQLHSTMT statement) {
    return odbc.SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &indicator);
  };
  auto runs = [&](SQLHSTMT statement) {
    odbc.SQLFreeStmt(statement, SQL_CLOSE);
    return odbc.SQLExecDirect(statement, Text(query), SQL_NTS) == SQL_SUCCESS && odbc.SQLFetch(statement) == SQL_SUCCESS;
  };
  // A parameter bound first: the array's size is refused.
  const SQLHSTMT first = connection.NewStatement();
  if (bind(first) != SQL_SUCCESS) std::exit(mfConnect);
  if (odbc.SQLSetStmtAttr(first, SQL_ATTR_PARAMSET_SIZE, huge, 0) != SQL_ERROR) std::exit(mfBindThenSizeAnswer);
  if (odbc.State(SQL_HANDLE_STMT, first) != "HY001 [Brelix][ODBC]Memory allocation error")
    std::exit(mfBindThenSizeState);
  SQLULEN size = 0;
  if (odbc.SQLGetStmtAttr(first, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr) != SQL_SUCCESS || size != 1 ||
      !runs(first))
    std::exit(mfStatementAfterRefusal);
  // A statement with nothing bound: refused all the same, and a parameter
  // bound afterwards takes the size of one row.
  const SQLHSTMT second = connection.NewStatement();
  if (odbc.SQLSetStmtAttr(second, SQL_ATTR_PARAMSET_SIZE, huge, 0) != SQL_ERROR) std::exit(mfSizeThenBindAnswer);
  if (odbc.State(SQL_HANDLE_STMT, second).substr(0, 5) != "HY001") std::exit(mfSizeThenBindState);
  if (bind(second) != SQL_SUCCESS || !runs(second)) std::exit(mfBindAfterRefusal);
  odbc.SQLFreeHandle(SQL_HANDLE_STMT, first);
  odbc.SQLFreeHandle(SQL_HANDLE_STMT, second);
  ZQNChildProgram::ExitChild();
}

TEST(FirebirdMemoryRefusal, ParamsetSizeBeyondMemoryIsHY001) {
  FIREBIRD_REQUIRE_SERVER();
  const ZQNChildProgram::TResult result =
      ZQNChildProgram::Run(MemoryChild, "run", {"ASAN_OPTIONS=allocator_may_return_null=1"});
  EXPECT_TRUE(WIFEXITED(result.Status)) << "the child ended by signal " << WTERMSIG(result.Status);
  EXPECT_TRUE(result.ExitedWithZero())
      << "child exit status " << WEXITSTATUS(result.Status)
      << " (20: connect, 21/22: the size after a bound parameter answered otherwise than SQL_ERROR/HY001, 23: the "
         "statement after the refusal, 24/25: the size with nothing bound answered otherwise than SQL_ERROR/HY001, 26: "
         "the statement after that refusal)";
  EXPECT_TRUE(result.Finished);
}

// ---- SQLGetData's length/indicator ----

class FirebirdGetDataIndicator : public ::testing::Test {
 protected:
  static constexpr const char* Table = "ODBC_GETDATA_INDICATOR";
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Unusable().empty()) return;
    ASSERT_TRUE(CreateSuiteTable(Table, "ID INTEGER, I INTEGER, B BIGINT, D DOUBLE PRECISION, V VARCHAR(20), "
                                        "T TIMESTAMP"));
    ASSERT_TRUE(RunDDL(std::string("INSERT INTO ") + Table +
                       " VALUES (1, 42, 9000000000, 2.5, 'seven', '2024-02-29 12:34:56')"));
    ASSERT_TRUE(RunDDL(std::string("INSERT INTO ") + Table + " VALUES (2, NULL, NULL, NULL, NULL, NULL)"));
    ASSERT_TRUE(RunDDL(std::string("INSERT INTO ") + Table + " VALUES (3, -1, -2, -0.25, 'a longer text', "
                                                            "'1999-12-31 23:59:59')"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Table); }
};

TEST_F(FirebirdGetDataIndicator, WrittenWhateverItHeldBefore) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  struct TColumn {
    SQLUSMALLINT Number;
    SQLSMALLINT CType;
    SQLLEN BufferLength;
    SQLLEN Lengths[3];  // per row; SQL_NULL_DATA for the NULL row
  };
  const TColumn columns[] = {
      {2, SQL_C_SLONG, 0, {4, SQL_NULL_DATA, 4}},
      {3, SQL_C_SBIGINT, 0, {8, SQL_NULL_DATA, 8}},
      {4, SQL_C_DOUBLE, 0, {8, SQL_NULL_DATA, 8}},
      {5, SQL_C_CHAR, 32, {5, SQL_NULL_DATA, 13}},
      {6, SQL_C_TYPE_TIMESTAMP, 0, {static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT)), SQL_NULL_DATA,
                                    static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT))}},
      {2, SQL_C_CHAR, 32, {2, SQL_NULL_DATA, 2}},
  };
  const SQLLEN before[] = {SQL_NULL_DATA, 0, 12345, static_cast<SQLLEN>(0x5A5A5A5A5A5A5A5Aull), SQL_NO_TOTAL};
  for (const TColumn& column : columns) {
    for (SQLLEN held : before) {
      SCOPED_TRACE("column " + std::to_string(column.Number) + ", C type " + std::to_string(column.CType) +
                   ", indicator held " + std::to_string(held));
      TOdbcStatement statement(session);
      ASSERT_TRUE(statement.Exec(std::string("SELECT * FROM ") + Table + " ORDER BY ID"));
      // One buffer and one indicator for every row: the second and third
      // calls come with the same arguments (the short road).
      alignas(8) char buffer[64];
      SQLLEN indicator = 0;
      for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
        indicator = held;
        std::memset(buffer, 0x5A, sizeof buffer);
        const SQLRETURN rc = SQLGetData(statement, column.Number, column.CType, buffer, column.BufferLength, &indicator);
        EXPECT_EQ(rc, SQL_SUCCESS) << "row " << row << ": " << statement.Diag();
        EXPECT_EQ(indicator, column.Lengths[row]) << "row " << row;
      }
    }
  }
}

}  // namespace limits_and_outputs_test
