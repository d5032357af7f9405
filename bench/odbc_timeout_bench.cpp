// Time-out benchmark of the Firebird ODBC driver through the unixODBC
// driver manager: the cost the call watchdog adds to short calls. 200,000
// rows of a server query are read with one SQLFetch and one SQLGetData per
// row, three ways on one connection, side by side in the same run (five
// interleaved rounds, the fastest pass of each way counts):
//   a. no time-out (the reference);
//   b. the connection time-out (SQL_ATTR_CONNECTION_TIMEOUT) at 60 s;
//   c. the query time-out (SQL_ATTR_QUERY_TIMEOUT) at 60 s.
// Every call of b and c is watched (registered with the connection's
// watchdog and withdrawn again); none runs out of time. The calls per
// second of each pass and their ratios to the reference are printed; the
// exit status is 1 when a pass fails or reads the wrong number of rows.
//
// The driver is the library built beside this program
// (libbrelixodbcfirebird.3.6.1.x64.so in the build folder, or the path in
// BRELIX_ODBC_DRIVER), registered in a temporary odbcinst.ini. Server
// settings as the tests: BRELIX_FB_HOST (127.0.0.1), BRELIX_FB_PORT,
// BRELIX_FB_DATABASE, BRELIX_FB_USER, BRELIX_FB_PASSWORD.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "OdbcBenchSupport.h"

using namespace OdbcBenchSupport;

namespace {

constexpr int Rows = 200000;
constexpr int Rounds = 5;
constexpr const char* Query = "SELECT A.RDB$FIELD_NAME FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C ROWS 200000";

// Reads every row of Query with SQLFetch + SQLGetData; answers the seconds
// taken. queryTimeout is set on the statement.
double ReadPass(TOdbcConnection& odbc, SQLULEN queryTimeout) {
  SQLHSTMT statement = SQL_NULL_HANDLE;
  Require(SQLAllocHandle(SQL_HANDLE_STMT, odbc.Dbc, &statement), SQL_HANDLE_DBC, odbc.Dbc, "statement");
  Require(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(queryTimeout), 0),
          SQL_HANDLE_STMT, statement, "query time-out");
  const auto begin = std::chrono::steady_clock::now();
  Require(SQLExecDirect(statement, Text(Query), SQL_NTS), SQL_HANDLE_STMT, statement, "execute");
  int rows = 0;
  char name[64];
  SQLLEN length = 0;
  SQLRETURN rc = SQL_SUCCESS;
  while ((rc = SQLFetch(statement)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    Require(SQLGetData(statement, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_HANDLE_STMT, statement, "get data");
    ++rows;
  }
  const auto end = std::chrono::steady_clock::now();
  if (rc != SQL_NO_DATA) Require(rc, SQL_HANDLE_STMT, statement, "fetch");
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  if (rows != Rows) throw std::runtime_error("read " + std::to_string(rows) + " rows, expected " + std::to_string(Rows));
  return std::chrono::duration<double>(end - begin).count();
}

void SetConnectionTimeout(TOdbcConnection& odbc, SQLULEN seconds) {
  Require(SQLSetConnectAttr(odbc.Dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0),
          SQL_HANDLE_DBC, odbc.Dbc, "connection time-out");
}

}  // namespace

int main() {
  int rc = 0;
  try {
    const std::string driver = OdbcBenchSupport::Env(
        "BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
    TDriverRegistration registration(driver);
    TOdbcConnection odbc;
    ReadPass(odbc, 0);  // warm-up: the server's caches
    // Rounds of the three passes, interleaved; the fastest of each counts.
    double reference = 1e9, connectionTimeout = 1e9, queryTimeout = 1e9;
    for (int round = 0; round < Rounds; ++round) {
      reference = std::min(reference, ReadPass(odbc, 0));
      SetConnectionTimeout(odbc, 60);
      connectionTimeout = std::min(connectionTimeout, ReadPass(odbc, 0));
      SetConnectionTimeout(odbc, 0);
      queryTimeout = std::min(queryTimeout, ReadPass(odbc, 60));
    }
    const auto rate = [](double seconds) { return 2.0 * Rows / seconds; };  // SQLFetch + SQLGetData per row
    std::printf("no time-out (reference):   %d rows in %.3f s = %9.0f calls/s\n", Rows, reference, rate(reference));
    std::printf("connection time-out 60 s:  %d rows in %.3f s = %9.0f calls/s  ratio to reference %.2f\n", Rows,
                connectionTimeout, rate(connectionTimeout), rate(connectionTimeout) / rate(reference));
    std::printf("query time-out 60 s:       %d rows in %.3f s = %9.0f calls/s  ratio to reference %.2f\n", Rows,
                queryTimeout, rate(queryTimeout), rate(queryTimeout) / rate(reference));
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    rc = 1;
  }
  return rc;
}
