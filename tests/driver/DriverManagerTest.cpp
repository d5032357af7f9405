// The built driver library as the unixODBC driver manager sees it: its
// exported symbols, and loading it through a data source registered in a
// temporary odbcinst.ini / odbc.ini (ODBCSYSINI / ODBCINI point there; the
// system's files are never read or written).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/driver/ODBC_TempOdbcIni.h"

namespace {

using TestSupport::BinaryDir;

std::string DriverPath() { return BinaryDir() + "/libbrelixodbcfirebird.3.6.1.x64.so"; }

class DriverManager : public ::testing::Test {
 protected:
  // The driver and its data source in the process's temporary
  // configuration, which every driver-manager test of the process shares
  // (unixODBC reads the folder once per process).
  ConnTest::TTempOdbcIni Ini{"[Brelix Test Driver]\nDescription=Brelix ODBC Driver for Firebird\nDriver=" +
                                 DriverPath() +
                                 "\n"
                                 // Kept loaded: leak reports then name its frames.
                                 "DontDLClose=1\n",
                             "[BrelixTestDSN]\nDriver=Brelix Test Driver\nDatabase=/nonexistent/brelix-test.fdb\n"};
};

std::pair<std::string, std::string> FirstDiag(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
    return {"", ""};
  return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
}

TEST(DriverLibrary, ExportsExactlyTheAnsiEntryPoints) {
  const std::vector<std::string> expected = {
      "ConfigDSN", "SQLAllocHandle", "SQLBindCol", "SQLBindParameter", "SQLBulkOperations", "SQLCancel",
      "SQLCloseCursor", "SQLColAttribute", "SQLColumnPrivileges", "SQLColumns", "SQLConnect", "SQLCopyDesc",
      "SQLDescribeCol", "SQLDescribeParam", "SQLDisconnect", "SQLDriverConnect", "SQLEndTran", "SQLExecDirect",
      "SQLExecute", "SQLExtendedFetch", "SQLFetch", "SQLFetchScroll", "SQLForeignKeys", "SQLFreeHandle",
      "SQLFreeStmt", "SQLGetConnectAttr", "SQLGetCursorName", "SQLGetData", "SQLGetDescField", "SQLGetDescRec",
      "SQLGetDiagField", "SQLGetDiagRec", "SQLGetEnvAttr", "SQLGetFunctions", "SQLGetInfo", "SQLGetStmtAttr",
      "SQLGetTypeInfo", "SQLMoreResults", "SQLNativeSql", "SQLNumParams", "SQLNumResultCols", "SQLParamData",
      "SQLPrepare", "SQLPrimaryKeys", "SQLProcedureColumns", "SQLProcedures", "SQLPutData", "SQLRowCount",
      "SQLSetConnectAttr", "SQLSetCursorName", "SQLSetDescField", "SQLSetDescRec", "SQLSetEnvAttr", "SQLSetPos",
      "SQLSetStmtAttr", "SQLSpecialColumns", "SQLStatistics", "SQLTablePrivileges", "SQLTables"};
  ASSERT_EQ(expected.size(), 59u);
  FILE* pipe = popen(("nm -D --defined-only '" + DriverPath() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> exported;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) exported.push_back(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported, expected);

  // The name without the platform suffix is a link to the same file.
  struct stat linked, real;
  ASSERT_EQ(stat((BinaryDir() + "/libbrelixodbcfirebird.3.6.1.so").c_str(), &linked), 0);
  ASSERT_EQ(stat(DriverPath().c_str(), &real), 0);
  EXPECT_EQ(linked.st_ino, real.st_ino);
}

TEST_F(DriverManager, LoadsTheDriverAndReportsItsDiagnostic) {
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);

  SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("BrelixTestDSN")), SQL_NTS, nullptr, 0,
                            nullptr, 0);
  EXPECT_EQ(rc, SQL_ERROR);
  auto diag = FirstDiag(SQL_HANDLE_DBC, dbc);
  std::printf("SQLConnect: %s %s\n", diag.first.c_str(), diag.second.c_str());
  // The data source was found, the driver loaded and its environment
  // allocated; what follows depends on the connection class the library
  // registers.
  EXPECT_FALSE(diag.first.empty());
  for (const char* notReached : {"IM002", "IM003", "IM004"}) EXPECT_NE(diag.first, notReached);

  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace
