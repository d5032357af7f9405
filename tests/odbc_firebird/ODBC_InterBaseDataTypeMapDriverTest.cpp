// End-to-end tests of the ODBC structure converters through the driver
// manager and the test server: date, time, bit and numeric structures as
// parameters and bound columns, invalid dates refused and lost
// milliseconds reported. They run once the Firebird environment names its
// converter manager.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "odbc_firebird/ODBC_Firebird.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

using OdbcTest::TOdbcSession;
using OdbcTest::TOdbcStatement;

namespace {

bool ConvertersNamed() { return TODBCFirebirdEnvironment::Class().GetConverterManagerClass() != nullptr; }

std::string State(SQLHSTMT handle) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, handle, 1, state, &native, message, sizeof message, &length)))
    return "";
  return reinterpret_cast<char*>(state);
}

// Runs a DDL statement on a connection of its own, committed when it closes.
// Metadata changes of other test processes on the same database can make
// it meet an update conflict; it is then tried again.
::testing::AssertionResult Ddl(const std::string& sql) {
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  for (int attempt = 0; attempt < 5; ++attempt) {
    TOdbcSession ddl;
    if (!ddl.Connect()) return ::testing::AssertionFailure() << "connect: " << ddl.Diag();
    TOdbcStatement statement(ddl);
    result = statement.Exec(sql);
    if (result || statement.Diag().find("deadlock") == std::string::npos) return result;
    usleep(200000);
  }
  return result;
}

// Each test its own table (named after the test and the process), created and dropped on
// connections of their own so no open transaction holds its metadata.
class ODBCStructuresThroughTheDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(ConvertersNamed()) << "the Firebird environment names no converter manager";
    // A name of this run: a table dropped a moment ago by an earlier run
    // can still hold its name's metadata records.
    Table = "ODBC_IBDTM_" +
            UpperCaseStr(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 6)) +
            "_" + std::to_string(getpid());
    (void)Ddl("DROP TABLE " + Table);
    ASSERT_TRUE(Ddl("CREATE TABLE " + Table + " (ID INTEGER, D DATE, T TIME, B BOOLEAN, N NUMERIC(18,4))"));
    Session = std::make_unique<TOdbcSession>();
    ASSERT_TRUE(Session->Connect());
  }
  void TearDown() override {
    if (Table.empty()) return;
    Session.reset();
    EXPECT_TRUE(Ddl("DROP TABLE " + Table));
  }
  std::string Table;
  std::unique_ptr<TOdbcSession> Session;
};

}  // namespace

TEST_F(ODBCStructuresThroughTheDriver, ParametersAndBoundColumns) {
  TOdbcStatement insert(*Session);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
      insert, OdbcTest::Text("INSERT INTO " + Table + " VALUES (1, ?, ?, ?, ?)"), SQL_NTS)))
      << insert.Diag();
  SQL_DATE_STRUCT date{2024, 2, 29};
  SQL_TIME_STRUCT time{10, 11, 12};
  unsigned char bit = 1;
  SQL_NUMERIC_STRUCT numeric{};
  numeric.precision = 18;
  numeric.scale = 4;
  numeric.sign = 0;
  numeric.val[0] = 0x40;  // 123456: -12.3456
  numeric.val[1] = 0xE2;
  numeric.val[2] = 0x01;
  SQLLEN sizes[4] = {0, 0, 0, sizeof numeric};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &date,
                                             0, &sizes[0])));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, &time,
                                             0, &sizes[1])));
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &bit, 0, &sizes[2])));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(insert, 4, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 18, 4, &numeric,
                                             sizeof numeric, &sizes[3])));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(insert))) << insert.Diag();

  TOdbcStatement text(*Session);
  ASSERT_TRUE(text.Exec(std::string("SELECT CAST(D AS VARCHAR(10)), CAST(T AS VARCHAR(13)), ") +
                        "CASE WHEN B THEN 1 ELSE 0 END, CAST(N AS VARCHAR(30)) FROM " + Table));
  const auto rows = text.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"2024-02-29", "10:11:12.0000", "1", "-12.3456"}));

  TOdbcStatement select(*Session);
  ASSERT_TRUE(select.Exec("SELECT D, T, B FROM " + Table));
  SQL_DATE_STRUCT gotDate{};
  SQL_TIME_STRUCT gotTime{};
  unsigned char gotBit = 7;
  SQLLEN ind[3] = {0, 0, 0};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(select, 1, SQL_C_TYPE_DATE, &gotDate, sizeof gotDate, &ind[0])));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(select, 2, SQL_C_TYPE_TIME, &gotTime, sizeof gotTime, &ind[1])));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(select, 3, SQL_C_BIT, &gotBit, 1, &ind[2])));
  ASSERT_EQ(SQLFetch(select), SQL_SUCCESS) << select.Diag();
  EXPECT_TRUE(gotDate.year == 2024 && gotDate.month == 2 && gotDate.day == 29);
  EXPECT_TRUE(gotTime.hour == 10 && gotTime.minute == 11 && gotTime.second == 12);
  EXPECT_EQ(gotBit, 1);
}

TEST_F(ODBCStructuresThroughTheDriver, InvalidDateParameterIsRefused) {
  TOdbcStatement insert(*Session);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
      insert, OdbcTest::Text("INSERT INTO " + Table + " (ID, D) VALUES (2, ?)"), SQL_NTS)));
  SQL_DATE_STRUCT date{2024, 2, 30};
  SQLLEN size = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &date,
                                             0, &size)));
  EXPECT_EQ(SQLExecute(insert), SQL_ERROR);
  EXPECT_EQ(State(insert), "22007");  // ODBC: invalid datetime format (into a DATE)
  TOdbcStatement count(*Session);
  EXPECT_EQ(count.Scalar("SELECT COUNT(*) FROM " + Table), "0");
}

TEST(ODBCStructuresThroughTheDriverAlone, LostMillisecondsAreAWarning) {
  FIREBIRD_REQUIRE_SERVER();
  ASSERT_TRUE(ConvertersNamed()) << "the Firebird environment names no converter manager";
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement select(session);
  ASSERT_TRUE(select.Exec("SELECT CAST('10:11:12.345' AS TIME) FROM RDB$DATABASE"));
  SQL_TIME_STRUCT gotTime{};
  SQLLEN ind = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(select, 1, SQL_C_TYPE_TIME, &gotTime, sizeof gotTime, &ind)));
  EXPECT_EQ(SQLFetch(select), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(select), "01S07");
  EXPECT_TRUE(gotTime.hour == 10 && gotTime.minute == 11 && gotTime.second == 12);
}
