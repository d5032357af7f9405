// End-to-end tests of the ODBC structure converters through the driver
// manager and the test server: date, time, bit and numeric structures as
// parameters and bound columns, invalid dates refused and lost
// milliseconds reported. They run once the Firebird environment names its
// converter manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odbc_firebird/ODBC_Firebird.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

using OdbcTest::TOdbcSession;
using OdbcTest::TOdbcStatement;

namespace {

const char* const TableName = "ODBC_IBDTM_T";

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

class ODBCStructuresThroughTheDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConvertersNamed()) GTEST_SKIP() << "the Firebird environment names no converter manager yet";
    ASSERT_TRUE(Session.Connect());
    TOdbcStatement drop(Session);
    (void)drop.Exec(std::string("DROP TABLE ") + TableName);
    TOdbcStatement create(Session);
    ASSERT_TRUE(create.Exec(std::string("CREATE TABLE ") + TableName +
                            " (ID INTEGER, D DATE, T TIME, B BOOLEAN, N NUMERIC(18,4))"));
  }
  void TearDown() override {
    if (!Session.Connected) return;
    TOdbcStatement drop(Session);
    (void)drop.Exec(std::string("DROP TABLE ") + TableName);
  }
  TOdbcSession Session;
};

}  // namespace

TEST_F(ODBCStructuresThroughTheDriver, ParametersAndBoundColumns) {
  TOdbcStatement insert(Session);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
      insert, OdbcTest::Text(std::string("INSERT INTO ") + TableName + " VALUES (1, ?, ?, ?, ?)"), SQL_NTS)))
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

  TOdbcStatement text(Session);
  ASSERT_TRUE(text.Exec(std::string("SELECT CAST(D AS VARCHAR(10)), CAST(T AS VARCHAR(13)), ") +
                        "CASE WHEN B THEN 1 ELSE 0 END, CAST(N AS VARCHAR(30)) FROM " + TableName));
  const auto rows = text.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"2024-02-29", "10:11:12.0000", "1", "-12.3456"}));

  TOdbcStatement select(Session);
  ASSERT_TRUE(select.Exec(std::string("SELECT D, T, B FROM ") + TableName));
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
  TOdbcStatement insert(Session);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
      insert, OdbcTest::Text(std::string("INSERT INTO ") + TableName + " (ID, D) VALUES (2, ?)"), SQL_NTS)));
  SQL_DATE_STRUCT date{2024, 2, 30};
  SQLLEN size = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &date,
                                             0, &size)));
  EXPECT_EQ(SQLExecute(insert), SQL_ERROR);
  EXPECT_EQ(State(insert).substr(0, 2), "22");
  TOdbcStatement count(Session);
  EXPECT_EQ(count.Scalar(std::string("SELECT COUNT(*) FROM ") + TableName), "0");
}

TEST_F(ODBCStructuresThroughTheDriver, LostMillisecondsAreAWarning) {
  TOdbcStatement select(Session);
  ASSERT_TRUE(select.Exec("SELECT CAST('10:11:12.345' AS TIME) FROM RDB$DATABASE"));
  SQL_TIME_STRUCT gotTime{};
  SQLLEN ind = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(select, 1, SQL_C_TYPE_TIME, &gotTime, sizeof gotTime, &ind)));
  EXPECT_EQ(SQLFetch(select), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(select), "01S07");
  EXPECT_TRUE(gotTime.hour == 10 && gotTime.minute == 11 && gotTime.second == 12);
}
