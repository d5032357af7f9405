// Fetch benchmark of the Firebird ODBC driver against the client library:
// 1,000,000 rows of (INTEGER, VARCHAR(40), DOUBLE PRECISION, TIMESTAMP,
// NUMERIC(18,4)) read three ways from the server on loopback:
//   1. the client library's own isc_dsql_fetch loop into one row of native
//      buffers (the ceiling);
//   2. ODBC through the unixODBC driver manager, forward-only cursor,
//      SQLBindCol with a rowset of 1 row (one SQLFetch per row);
//   3. the same with a rowset of 1000 rows.
// The ODBC columns are bound as SQL_C_SLONG, SQL_C_CHAR, SQL_C_DOUBLE,
// SQL_C_TYPE_TIMESTAMP and SQL_C_DOUBLE. Every pass sums the IDs and the
// text lengths so that each row is really read, and the sums must agree.
// Each pass runs twice, alternating; the faster run is reported in rows/s
// with its ratio to the client loop, and the resident memory is sampled
// every 100,000 rows, so a pass whose memory grows with the rows shows.
//
// The driver is the library built beside this program
// (libbrelixodbcfirebird.3.6.1.x64.so in the build folder, or the path in
// BRELIX_ODBC_DRIVER), registered in a temporary odbcinst.ini. Server
// settings as the tests: BRELIX_FB_HOST (127.0.0.1), BRELIX_FB_DATABASE,
// BRELIX_FB_USER, BRELIX_FB_PASSWORD. The table ODBC_FETCH_BENCH is created
// and filled through the driver when it does not hold the rows.
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OdbcBenchSupport.h"

#include "BenchSupport.h"
#include "FirebirdBenchSupport.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNSQLDA.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/MemDataUtils.h"

namespace {

constexpr int Rows = 1000000;
constexpr const char* Table = "ODBC_FETCH_BENCH";
constexpr const char* Query = "SELECT ID, NAME, D, TS, NUM FROM ODBC_FETCH_BENCH";
// A VARCHAR(40) in UTF8: up to 160 bytes and the terminating zero.
constexpr int TextBytes = 161;

using BenchSupport::Seconds;
using FirebirdBenchSupport::Env;

long StatusKB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t keyLength = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, keyLength, key) == 0) return std::atol(line.c_str() + keyLength);
  return 0;
}

struct TResult {
  double Seconds = 1e9;
  long long Checksum = 0;
  int Rows = 0;
  long StartKB = 0;
  long MaxKB = 0;
};

// Samples resident memory every 100,000 rows.
void Sample(TResult& r) {
  if (r.Rows % 100000 == 0) r.MaxKB = std::max(r.MaxKB, StatusKB("VmRSS:"));
}

// ---- The client library's loop ----

void Check(TGDSConnection& c, ISC_STATUS result, ISC_STATUS* status) {
  if (result != 0) c.CheckStatus(status, false);
}

TResult ClientPass(TGDSConnection& c) {
  TGDS* gds = c.GetGDS();
  TGDSTransaction transaction;
  transaction.AddConnection(&c);
  transaction.StartTransaction();
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  isc_stmt_handle statement = 0;
  TResult r;
  r.StartKB = r.MaxKB = StatusKB("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  Check(c, gds->isc_dsql_alloc_statement2(status, c.GetDatabaseHandleCell(), &statement), status);
  TSQLDA out(vtGDS, false);
  out.AllocSQLDA(5);
  Check(c, gds->isc_dsql_prepare(status, transaction.GetHandleCell(), &statement, 0, Query, 3, out.GetXSQLDA()),
        status);
  alignas(8) std::uint8_t buffers[5][192] = {};
  std::int16_t nulls[5] = {};
  for (int i = 0; i < 5; ++i) {
    out.Vars(i).SetSQLData(buffers[i]);
    out.Vars(i).SetSQLInd(&nulls[i]);
  }
  Check(c, gds->isc_dsql_execute(status, transaction.GetHandleCell(), &statement, 3, nullptr), status);
  for (;;) {
    const ISC_STATUS result = gds->isc_dsql_fetch(status, &statement, 3, out.GetXSQLDA());
    if (result == 100) break;
    Check(c, result, status);
    r.Checksum += MemDataUtils::Load<std::int32_t>(buffers[0]) + MemDataUtils::Load<std::uint16_t>(buffers[1]);
    ++r.Rows;
    Sample(r);
  }
  Check(c, gds->isc_dsql_free_statement(status, &statement, 2), status);
  r.Seconds = Seconds(t0);
  transaction.Commit();
  return r;
}

// ---- ODBC ----

using OdbcBenchSupport::Diagnostics;
using OdbcBenchSupport::Require;
using OdbcBenchSupport::TDriverRegistration;
using OdbcBenchSupport::TOdbcConnection;
using OdbcBenchSupport::Text;

void PrepareData(TOdbcConnection& odbc) {
  if (odbc.Count(Table) == Rows) return;
  std::printf("filling %s with %d rows...\n", Table, Rows);
  odbc.Run(std::string("DROP TABLE ") + Table);
  std::string error;
  if (!odbc.Run(std::string("CREATE TABLE ") + Table +
                    " (ID INTEGER NOT NULL, NAME VARCHAR(40), D DOUBLE PRECISION, TS TIMESTAMP, NUM NUMERIC(18,4))",
                &error) ||
      !odbc.Run("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(Rows) +
                    ") DO BEGIN INSERT INTO " + Table +
                    " VALUES (:I, 'row name number ' || :I, :I * 0.25e0, "
                    "DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 00:00:00'), :I * 1.2345); I = I + 1; END END",
                &error))
    throw std::runtime_error("filling the table: " + error);
}

// One forward-only pass with a rowset of `rowset` rows bound column-wise.
TResult OdbcPass(TOdbcConnection& odbc, SQLULEN rowset) {
  SQLHSTMT statement = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_STMT, odbc.Dbc, &statement);
  std::vector<SQLINTEGER> ids(rowset);
  std::vector<char> names(rowset * TextBytes);
  std::vector<double> doubles(rowset);
  std::vector<SQL_TIMESTAMP_STRUCT> stamps(rowset);
  std::vector<double> numerics(rowset);
  std::vector<SQLLEN> indicators(rowset * 5);
  SQLULEN fetched = 0;
  TResult r;
  r.StartKB = r.MaxKB = StatusKB("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  Require(SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0),
          SQL_HANDLE_STMT, statement, "rowset size");
  Require(SQLSetStmtAttr(statement, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, statement,
          "rows fetched");
  Require(SQLExecDirect(statement, Text(Query), SQL_NTS), SQL_HANDLE_STMT, statement, "execute");
  SQLLEN* ind = indicators.data();
  Require(SQLBindCol(statement, 1, SQL_C_SLONG, ids.data(), sizeof(SQLINTEGER), ind), SQL_HANDLE_STMT, statement,
          "bind 1");
  Require(SQLBindCol(statement, 2, SQL_C_CHAR, names.data(), TextBytes, ind + rowset), SQL_HANDLE_STMT, statement,
          "bind 2");
  Require(SQLBindCol(statement, 3, SQL_C_DOUBLE, doubles.data(), sizeof(double), ind + 2 * rowset), SQL_HANDLE_STMT,
          statement, "bind 3");
  Require(SQLBindCol(statement, 4, SQL_C_TYPE_TIMESTAMP, stamps.data(), sizeof(SQL_TIMESTAMP_STRUCT),
                     ind + 3 * rowset),
          SQL_HANDLE_STMT, statement, "bind 4");
  Require(SQLBindCol(statement, 5, SQL_C_DOUBLE, numerics.data(), sizeof(double), ind + 4 * rowset),
          SQL_HANDLE_STMT, statement, "bind 5");
  for (;;) {
    const SQLRETURN rc = SQLFetch(statement);
    if (rc == SQL_NO_DATA) break;
    Require(rc, SQL_HANDLE_STMT, statement, "fetch");
    for (SQLULEN i = 0; i < fetched; ++i) {
      r.Checksum += ids[i] + static_cast<long long>(ind[rowset + i]);
      ++r.Rows;
      Sample(r);
    }
  }
  SQLCloseCursor(statement);
  r.Seconds = Seconds(t0);
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return r;
}

void Report(const char* name, const TResult& r, double clientRate) {
  const double rate = r.Rows / r.Seconds;
  std::printf("%-34s %d rows in %.3f s = %9.0f rows/s, ratio %.3f, RSS %ld KB -> max %ld KB (+%ld KB)\n", name, r.Rows,
              r.Seconds, rate, clientRate > 0 ? rate / clientRate : 1.0, r.StartKB, r.MaxKB, r.MaxKB - r.StartKB);
}

}  // namespace

int main() {
  FirebirdBenchSupport::StartAllModules();
  int rc = 0;
  try {
    const std::string driver =
        Env("BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
    TDriverRegistration registration(driver);
    TOdbcConnection odbc;
    PrepareData(odbc);
    std::unique_ptr<TGDSConnection> c = FirebirdBenchSupport::NewTestConnection();
    c->Connect("");
    ClientPass(*c);  // warms the server's cache
    TResult client, single, block;
    for (int round = 0; round < 2; ++round) {
      const TResult a = ClientPass(*c);
      const TResult b = OdbcPass(odbc, 1);
      const TResult d = OdbcPass(odbc, 1000);
      if (a.Seconds < client.Seconds) client = a;
      if (b.Seconds < single.Seconds) single = b;
      if (d.Seconds < block.Seconds) block = d;
    }
    for (const TResult* r : {&single, &block}) {
      if (r->Rows != Rows || r->Checksum != client.Checksum) {
        std::printf("mismatch: client loop %d rows (sum %lld), ODBC pass %d rows (sum %lld)\n", client.Rows,
                    client.Checksum, r->Rows, r->Checksum);
        rc = 1;
      }
    }
    const double clientRate = client.Rows / client.Seconds;
    Report("client isc_dsql_fetch loop:", client, clientRate);
    Report("ODBC SQLBindCol, rowset 1:", single, clientRate);
    Report("ODBC SQLBindCol, rowset 1000:", block, clientRate);
    std::printf("peak resident memory of the process: %ld KB\n", StatusKB("VmHWM:"));
    c->Disconnect();
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    rc = 1;
  }
  StopModules();
  return rc;
}
