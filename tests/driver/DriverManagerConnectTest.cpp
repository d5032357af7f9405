// The connection functions of the built driver library through the real
// unixODBC driver manager, over a temporary odbcinst.ini / odbc.ini
// (ODBCSYSINI / ODBCINI point there; the system's files are never read or
// written): SQLDriverConnect and SQLConnect with a data source reach the
// driver, which answers with its own diagnostics; an unknown data source is
// refused. A driver library that cannot be loaded or answer fails the test.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/TestSupport.h"
#include "tests/driver/ODBC_TempOdbcIni.h"

namespace {

std::string DriverLibraryPath() { return TestSupport::BinaryDir() + "/libbrelixodbcfirebird.3.6.1.x64.so"; }

SQLCHAR* Text(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

std::pair<std::string, std::string> Diag(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record = 1) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length)))
    return {"", ""};
  return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
}

class DriverManagerConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
  }
  void TearDown() override {
    if (Dbc != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    if (Env != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
  // The driver manager loads the driver at the connect; a connection string
  // naming the driver without a server reaches it, which the driver's own
  // diagnostics show.
  ::testing::AssertionResult LoadDriver() {
    const SQLRETURN rc = SQLDriverConnect(Dbc, nullptr, Text("DRIVER=Brelix Connect Driver;NoSuchKey=1"), SQL_NTS,
                                          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    const auto diag = Diag(SQL_HANDLE_DBC, Dbc);
    if (!SQL_SUCCEEDED(rc) && diag.second.find("[Brelix][ODBC]") == std::string::npos)
      return ::testing::AssertionFailure() << "the driver did not answer: " << diag.first << " " << diag.second;
    return ::testing::AssertionSuccess();
  }

  ConnTest::TTempOdbcIni Ini{"[Brelix Connect Driver]\nDriver=" + DriverLibraryPath() + "\nDontDLClose=1\n",
                             "[BrelixConnectDSN]\nDriver=Brelix Connect Driver\nDatabase=/nonexistent/x.fdb\n"
                             "UID=dsnuser\n"};
  SQLHENV Env = SQL_NULL_HANDLE;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
};

TEST_F(DriverManagerConnect, ConnectReachesTheDriver) {
  ASSERT_TRUE(LoadDriver());
  // Without a database layer or server the connect fails in the driver,
  // after the unknown key was noted; nothing is connected.
  bool sawDriverMessage = false;
  for (SQLSMALLINT record = 1; record <= 3; ++record)
    sawDriverMessage =
        sawDriverMessage || Diag(SQL_HANDLE_DBC, Dbc, record).second.find("[Brelix][ODBC]") != std::string::npos;
  EXPECT_TRUE(sawDriverMessage);
  const SQLRETURN rc = SQLConnect(Dbc, Text("BrelixConnectDSN"), SQL_NTS, nullptr, 0, nullptr, 0);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_NE(Diag(SQL_HANDLE_DBC, Dbc).second.find("[Brelix][ODBC]"), std::string::npos);
}

TEST_F(DriverManagerConnect, UnknownDataSourceIsRefusedByTheDriverManager) {
  EXPECT_EQ(SQLConnect(Dbc, Text("NoSuchBrelixDSN"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, Dbc).first, "IM002");
}

}  // namespace
