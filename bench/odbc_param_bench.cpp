// Parameter benchmark of the Firebird ODBC driver through the unixODBC
// driver manager: 100,000 rows of (INTEGER, VARCHAR(40), DOUBLE PRECISION,
// TIMESTAMP, NUMERIC(18,4)) inserted into a fresh table two ways:
//   a. a prepared INSERT run with parameter arrays of 1,000 rows
//      (SQL_ATTR_PARAMSET_SIZE, column-wise bound arrays,
//      SQL_ATTR_PARAM_STATUS_PTR, every status checked);
//   b. the same statement run once per row (one SQLExecute per row).
// Each pass runs in one transaction (auto-commit off, a commit at the end)
// and the table's row count is checked after it. The rows per second of
// both passes and their ratio are printed; the exit status is 1 when a
// pass fails or leaves the wrong number of rows.
//
// The driver is the library built beside this program
// (libbrelixodbcfirebird.3.6.1.x64.so in the build folder, or the path in
// BRELIX_ODBC_DRIVER), registered in a temporary odbcinst.ini. Server
// settings as the tests: BRELIX_FB_HOST (127.0.0.1), BRELIX_FB_DATABASE,
// BRELIX_FB_USER, BRELIX_FB_PASSWORD. The table ODBC_PARAM_BENCH is
// dropped at the end.
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OdbcBenchSupport.h"

namespace {

constexpr int Rows = 100000;
constexpr SQLULEN ArrayRows = 1000;
constexpr const char* Table = "ODBC_PARAM_BENCH";
constexpr int NameBytes = 41;
constexpr int NumBytes = 24;

using OdbcBenchSupport::Diagnostics;
using OdbcBenchSupport::Require;
using OdbcBenchSupport::TDriverRegistration;
using OdbcBenchSupport::TOdbcConnection;
using OdbcBenchSupport::Text;

// Column-wise parameter buffers for `rows` rows and their lengths.
struct TParamArrays {
  explicit TParamArrays(SQLULEN rows)
      : Ids(rows), Names(rows * NameBytes), Doubles(rows), Stamps(rows), Nums(rows * NumBytes),
        Lengths(rows * 5, 0), Statuses(rows, 0xFFFF) {}

  // Fills slot `slot` with the values of row `id`.
  void Fill(SQLULEN slot, int id) {
    const SQLULEN rows = Ids.size();
    Ids[slot] = id;
    Lengths[slot] = sizeof(SQLINTEGER);
    Lengths[rows + slot] =
        std::snprintf(&Names[slot * NameBytes], NameBytes, "row name number %d", id);
    Doubles[slot] = id * 0.25;
    Lengths[2 * rows + slot] = sizeof(double);
    SQL_TIMESTAMP_STRUCT& ts = Stamps[slot];
    ts.year = 2020;
    ts.month = 1 + id % 12;
    ts.day = 1 + id % 28;
    ts.hour = id % 24;
    ts.minute = id % 60;
    ts.second = (id / 60) % 60;
    ts.fraction = static_cast<SQLUINTEGER>(id % 10000) * 100000u;
    Lengths[3 * rows + slot] = sizeof(SQL_TIMESTAMP_STRUCT);
    Lengths[4 * rows + slot] =
        std::snprintf(&Nums[slot * NumBytes], NumBytes, "%d.%04d", id, (id * 7) % 10000);
  }

  void Bind(SQLHSTMT statement) {
    const SQLULEN rows = Ids.size();
    SQLLEN* len = Lengths.data();
    Require(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids.data(), 0, len),
            SQL_HANDLE_STMT, statement, "bind 1");
    Require(SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, Names.data(),
                             NameBytes, len + rows),
            SQL_HANDLE_STMT, statement, "bind 2");
    Require(SQLBindParameter(statement, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Doubles.data(), 0,
                             len + 2 * rows),
            SQL_HANDLE_STMT, statement, "bind 3");
    Require(SQLBindParameter(statement, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 24, 4,
                             Stamps.data(), 0, len + 3 * rows),
            SQL_HANDLE_STMT, statement, "bind 4");
    Require(SQLBindParameter(statement, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 18, 4, Nums.data(), NumBytes,
                             len + 4 * rows),
            SQL_HANDLE_STMT, statement, "bind 5");
  }

  std::vector<SQLINTEGER> Ids;
  std::vector<char> Names;
  std::vector<double> Doubles;
  std::vector<SQL_TIMESTAMP_STRUCT> Stamps;
  std::vector<char> Nums;
  std::vector<SQLLEN> Lengths;
  std::vector<SQLUSMALLINT> Statuses;
};

void FreshTable(TOdbcConnection& odbc) {
  odbc.SetAutoCommit(true);
  odbc.Run(std::string("DROP TABLE ") + Table);
  std::string error;
  if (!odbc.Run(std::string("CREATE TABLE ") + Table +
                    " (ID INTEGER NOT NULL, NAME VARCHAR(40), D DOUBLE PRECISION, TS TIMESTAMP, NUM NUMERIC(18,4))",
                &error))
    throw std::runtime_error("creating the table: " + error);
  odbc.SetAutoCommit(false);
}

// Inserts Rows rows with parameter sets of `arrayRows` rows in one
// transaction; answers the seconds taken (prepare to commit).
double InsertPass(TOdbcConnection& odbc, SQLULEN arrayRows) {
  FreshTable(odbc);
  SQLHSTMT statement = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_STMT, odbc.Dbc, &statement);
  TParamArrays arrays(arrayRows);
  SQLULEN processed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  Require(SQLPrepare(statement, Text(std::string("INSERT INTO ") + Table + " VALUES (?, ?, ?, ?, ?)"), SQL_NTS),
          SQL_HANDLE_STMT, statement, "prepare");
  if (arrayRows > 1) {
    Require(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN),
                           0),
            SQL_HANDLE_STMT, statement, "bind type");
    Require(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(arrayRows), 0),
            SQL_HANDLE_STMT, statement, "paramset size");
    Require(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, arrays.Statuses.data(), 0), SQL_HANDLE_STMT,
            statement, "status array");
    Require(SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_HANDLE_STMT, statement,
            "processed count");
  }
  arrays.Bind(statement);
  for (int first = 1; first <= Rows; first += static_cast<int>(arrayRows)) {
    for (SQLULEN slot = 0; slot < arrayRows; ++slot) arrays.Fill(slot, first + static_cast<int>(slot));
    Require(SQLExecute(statement), SQL_HANDLE_STMT, statement, "execute at row " + std::to_string(first));
    if (arrayRows > 1) {
      if (processed != arrayRows)
        throw std::runtime_error("rows processed " + std::to_string(processed) + " at row " + std::to_string(first));
      for (SQLULEN slot = 0; slot < arrayRows; ++slot)
        if (arrays.Statuses[slot] != SQL_PARAM_SUCCESS)
          throw std::runtime_error("status " + std::to_string(arrays.Statuses[slot]) + " for row " +
                                   std::to_string(first + static_cast<int>(slot)));
    }
  }
  Require(SQLEndTran(SQL_HANDLE_DBC, odbc.Dbc, SQL_COMMIT), SQL_HANDLE_DBC, odbc.Dbc, "commit");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  const long long count = odbc.Count(Table);
  odbc.SetAutoCommit(true);
  if (count != Rows)
    throw std::runtime_error("the table holds " + std::to_string(count) + " rows after the pass, not " +
                             std::to_string(Rows));
  return seconds;
}

}  // namespace

int main() {
  int rc = 0;
  try {
    const std::string driver =
        OdbcBenchSupport::Env("BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
    TDriverRegistration registration(driver);
    TOdbcConnection odbc;
    const double arraySeconds = InsertPass(odbc, ArrayRows);
    const double singleSeconds = InsertPass(odbc, 1);
    const double arrayRate = Rows / arraySeconds;
    const double singleRate = Rows / singleSeconds;
    std::printf("parameter arrays of %lu rows: %d rows in %.3f s = %9.0f rows/s\n",
                static_cast<unsigned long>(ArrayRows), Rows, arraySeconds, arrayRate);
    std::printf("one SQLExecute per row:       %d rows in %.3f s = %9.0f rows/s\n", Rows, singleSeconds,
                singleRate);
    std::printf("ratio arrays / single rows:   %.2f\n", arrayRate / singleRate);
    odbc.Run(std::string("DROP TABLE ") + Table);
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    rc = 1;
  }
  return rc;
}
