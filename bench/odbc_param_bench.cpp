// Parameter benchmark of the Firebird ODBC driver through the unixODBC
// driver manager: rows of (INTEGER, VARCHAR(40), DOUBLE PRECISION,
// TIMESTAMP, NUMERIC(18,4)) inserted into a fresh table four ways, in
// interleaved rounds (BRELIX_BENCH_ROUNDS, default 5; BRELIX_BENCH_ROWS
// rows a pass, default 50,000):
//   a. a prepared INSERT run with parameter arrays of 1,000 rows
//      (SQL_ATTR_PARAMSET_SIZE, column-wise bound arrays,
//      SQL_ATTR_PARAM_STATUS_PTR, every status checked);
//   b. the same statement run once per row (one SQLExecute per row);
//   c. reference for b: the client library's own loop, the INSERT prepared
//      once and run by isc_dsql_execute once per row;
//   d. reference for a: the client library running a hand-written
//      EXECUTE BLOCK of 100 INSERTs (500 parameters), prepared once and
//      run once per 100 rows.
// "odbc_param_bench callgrind [low high]" runs each way once at `low` and
// once at `high` rows (defaults 1,000 and 5,000) under callgrind and strace
// and prints the instructions per row and the sendto calls per 1,000 rows
// of each way (the difference of the two runs, so start-up cancels) with
// the ratios a / d and b / c; "odbc_param_bench profile <way> <rows>" is
// the single pass it runs. Way 4, for profiles only (the hot-code list's),
// is b with every tenth row's NAME, D, TS and NUM sent as NULL.
// Each pass runs in one transaction (auto-commit off, a commit at the end)
// and the table's row count is checked after it. The median rows per
// second of every way, the CPU seconds of this process per 1,000 rows, and
// the ratios a / d and b / c are printed; the exit status is 1 when a pass
// fails or leaves the wrong number of rows.
//
// The driver is the library built beside this program
// (libbrelixodbcfirebird.3.6.1.x64.so in the build folder, or the path in
// BRELIX_ODBC_DRIVER), registered in a temporary odbcinst.ini. Server
// settings as the tests: BRELIX_FB_HOST (127.0.0.1), BRELIX_FB_PORT,
// BRELIX_FB_DATABASE, BRELIX_FB_USER, BRELIX_FB_PASSWORD. The table
// ODBC_PARAM_BENCH is dropped at the end.
#include <ibase.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "OdbcBenchSupport.h"

namespace {

int Rows = 50000;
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

  // Fills slot `slot` with the values of row `id`; with nulls, every tenth
  // row's columns past the ID are NULL.
  void Fill(SQLULEN slot, int id, bool nulls = false) {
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
    if (nulls && id % 10 == 0)
      for (SQLULEN column = 1; column < 5; ++column) Lengths[column * rows + slot] = SQL_NULL_DATA;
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
  std::string error;
  if (!odbc.Run(std::string("DROP TABLE ") + Table, &error) && error.find("does not exist") == std::string::npos &&
      error.find("not found") == std::string::npos)
    throw std::runtime_error("dropping the table: " + error);
  if (!odbc.Run(std::string("CREATE TABLE ") + Table +
                    " (ID INTEGER NOT NULL, NAME VARCHAR(40), D DOUBLE PRECISION, TS TIMESTAMP, NUM NUMERIC(18,4))",
                &error))
    throw std::runtime_error("creating the table: " + error);
  odbc.SetAutoCommit(false);
}

// Wall and CPU seconds of one pass.
struct TTimes {
  double Wall = 0;
  double Cpu = 0;
};

// The CPU seconds (user and system) this process has used.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Measures run() from its start to its end.
template <typename TRun>
TTimes Measure(TRun run) {
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  run();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), CpuSeconds() - cpu0};
}

// ---- The client library's own loops ----

// An attachment of the client library with one transaction at a time.
class TClient {
 public:
  TClient() {
    const std::string host = OdbcBenchSupport::Env("BRELIX_FB_HOST", "127.0.0.1");
    const std::string port = OdbcBenchSupport::Env("BRELIX_FB_PORT", "3050");
    const std::string path =
        host + "/" + port + ":" + OdbcBenchSupport::Env("BRELIX_FB_DATABASE", "/var/lib/firebird/3.0/data/brelix_test.fdb");
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    auto add = [&dpb](char item, const std::string& value) {
      dpb += item;
      dpb += static_cast<char>(value.size());
      dpb += value;
    };
    add(isc_dpb_user_name, OdbcBenchSupport::Env("BRELIX_FB_USER", "SYSDBA"));
    add(isc_dpb_password, OdbcBenchSupport::Env("BRELIX_FB_PASSWORD", "masterkey"));
    add(isc_dpb_lc_ctype, "UTF8");
    Check(isc_attach_database(Status, 0, path.c_str(), &Db, static_cast<short>(dpb.size()), dpb.data()), "attach");
  }
  ~TClient() {
    if (Tr != 0) isc_rollback_transaction(Status, &Tr);
    if (Db != 0) isc_detach_database(Status, &Db);
  }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  void Check(ISC_STATUS result, const std::string& what) {
    if (result == 0) return;
    char text[512];
    const ISC_STATUS* vector = Status;
    std::string message = what + ":";
    while (fb_interpret(text, sizeof text, &vector) > 0) message += std::string(" ") + text;
    throw std::runtime_error(message);
  }
  void Start() { Check(isc_start_transaction(Status, &Tr, 1, &Db, 0, nullptr), "start"); }
  void Commit() { Check(isc_commit_transaction(Status, &Tr), "commit"); }

  // Prepares sql and lays its input out in area (one buffer a variable,
  // NULL indicators cleared).
  isc_stmt_handle Prepare(const std::string& sql, std::vector<char>& areaBytes, std::vector<char>& data,
                          std::vector<short>& nulls) {
    isc_stmt_handle statement = 0;
    Check(isc_dsql_allocate_statement(Status, &Db, &statement), "allocate");
    Check(isc_dsql_prepare(Status, &Tr, &statement, 0, sql.c_str(), 3, nullptr), "prepare");
    areaBytes.assign(XSQLDA_LENGTH(1), 0);
    auto* area = reinterpret_cast<XSQLDA*>(areaBytes.data());
    area->version = SQLDA_VERSION1;
    area->sqln = 1;
    Check(isc_dsql_describe_bind(Status, &statement, 1, area), "describe");
    const int count = area->sqld;
    areaBytes.assign(XSQLDA_LENGTH(count), 0);
    area = reinterpret_cast<XSQLDA*>(areaBytes.data());
    area->version = SQLDA_VERSION1;
    area->sqln = static_cast<short>(count);
    Check(isc_dsql_describe_bind(Status, &statement, 1, area), "describe");
    std::size_t size = 0;
    for (int i = 0; i < count; ++i) size += (area->sqlvar[i].sqllen + 2 + 7) & ~std::size_t{7};
    data.assign(size, 0);
    nulls.assign(count, 0);
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
      XSQLVAR& var = area->sqlvar[i];
      var.sqldata = data.data() + at;
      var.sqlind = &nulls[i];
      at += (var.sqllen + 2 + 7) & ~std::size_t{7};
    }
    return statement;
  }

  isc_db_handle Db = 0;
  isc_tr_handle Tr = 0;
  ISC_STATUS_ARRAY Status = {};
};

// Writes the values of row id into the five variables from var.
void FillClientRow(XSQLVAR* var, int id) {
  *reinterpret_cast<ISC_LONG*>(var[0].sqldata) = id;
  char name[NameBytes];
  const int length = std::snprintf(name, sizeof name, "row name number %d", id);
  *reinterpret_cast<short*>(var[1].sqldata) = static_cast<short>(length);
  std::memcpy(var[1].sqldata + 2, name, static_cast<std::size_t>(length));
  *reinterpret_cast<double*>(var[2].sqldata) = id * 0.25;
  tm when{};
  when.tm_year = 120;
  when.tm_mon = id % 12;
  when.tm_mday = 1 + id % 28;
  when.tm_hour = id % 24;
  when.tm_min = id % 60;
  when.tm_sec = (id / 60) % 60;
  auto* stamp = reinterpret_cast<ISC_TIMESTAMP*>(var[3].sqldata);
  isc_encode_timestamp(&when, stamp);
  stamp->timestamp_time += static_cast<ISC_TIME>(id % 10000);
  *reinterpret_cast<ISC_INT64*>(var[4].sqldata) = static_cast<ISC_INT64>(id) * 10000 + (id * 7) % 10000;
}

// Inserts Rows rows through the client library: statements of `blockRows`
// INSERTs (an EXECUTE BLOCK when more than one), prepared once.
void ClientPass(TClient& client, int blockRows) {
  client.Start();
  std::string sql;
  if (blockRows == 1) {
    sql = std::string("INSERT INTO ") + Table + " VALUES (?, ?, ?, ?, ?)";
  } else {
    sql = "EXECUTE BLOCK (";
    for (int row = 0; row < blockRows; ++row) {
      const std::string n = std::to_string(row);
      sql += std::string(row > 0 ? "," : "") + "i" + n + " INTEGER = ?, s" + n + " VARCHAR(40) = ?, d" + n +
             " DOUBLE PRECISION = ?, t" + n + " TIMESTAMP = ?, n" + n + " NUMERIC(18,4) = ?";
    }
    sql += ") AS BEGIN ";
    for (int row = 0; row < blockRows; ++row) {
      const std::string n = std::to_string(row);
      sql += std::string("INSERT INTO ") + Table + " VALUES (:i" + n + ", :s" + n + ", :d" + n + ", :t" + n + ", :n" +
             n + ");";
    }
    sql += " END";
  }
  std::vector<char> areaBytes, data;
  std::vector<short> nulls;
  isc_stmt_handle statement = client.Prepare(sql, areaBytes, data, nulls);
  auto* area = reinterpret_cast<XSQLDA*>(areaBytes.data());
  for (int first = 1; first <= Rows; first += blockRows) {
    for (int row = 0; row < blockRows; ++row) FillClientRow(area->sqlvar + row * 5, first + row);
    client.Check(isc_dsql_execute(client.Status, &client.Tr, &statement, 1, area), "execute");
  }
  client.Check(isc_dsql_free_statement(client.Status, &statement, DSQL_drop), "free");
  client.Commit();
}

// Inserts Rows rows with parameter sets of `arrayRows` rows in one
// transaction (prepare to commit); with nulls, every tenth row's values
// past the ID are NULL.
void InsertPass(TOdbcConnection& odbc, SQLULEN arrayRows, bool nulls = false) {
  SQLHSTMT statement = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_STMT, odbc.Dbc, &statement);
  TParamArrays arrays(arrayRows);
  SQLULEN processed = 0;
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
    for (SQLULEN slot = 0; slot < arrayRows; ++slot) arrays.Fill(slot, first + static_cast<int>(slot), nulls);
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
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
}

// Checks that the pass left Rows rows.
void CheckCount(TOdbcConnection& odbc) {
  const long long count = odbc.Count(Table);
  odbc.SetAutoCommit(true);
  if (count != Rows)
    throw std::runtime_error("the table holds " + std::to_string(count) + " rows after the pass, not " +
                             std::to_string(Rows));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const char* const WayNames[] = {"a. parameter arrays of 1,000 rows", "b. one SQLExecute per row",
                               "c. client isc_dsql_execute loop", "d. client 100-row EXECUTE BLOCK loop"};

// Runs one pass of way `way` (0..3, as WayNames; 4: b with NULLs) over Rows rows into a
// fresh table, checks the count and returns the times of the pass alone.
TTimes RunWay(TOdbcConnection& odbc, int way) {
  FreshTable(odbc);
  TTimes times;
  {
    // The client attaches for its pass only: its detach frees the table
    // for the next pass's DROP.
    std::unique_ptr<TClient> client = way == 2 || way == 3 ? std::make_unique<TClient>() : nullptr;
    switch (way) {
      case 0: times = Measure([&] { InsertPass(odbc, ArrayRows); }); break;
      case 1: times = Measure([&] { InsertPass(odbc, 1); }); break;
      case 2: times = Measure([&] { ClientPass(*client, 1); }); break;
      case 4: times = Measure([&] { InsertPass(odbc, 1, true); }); break;
      default: times = Measure([&] { ClientPass(*client, 100); }); break;
    }
  }
  CheckCount(odbc);
  return times;
}

// Profiling: "odbc_param_bench profile <way> <rows>" runs one pass of way
// <way> (0..4) over <rows> rows (a multiple of 1,000), for instruction
// counts under callgrind.
int Profile(int way, int rows) {
  try {
    Rows = std::max(1000, rows / 1000 * 1000);
    const std::string driver = OdbcBenchSupport::Env(
        "BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
    TDriverRegistration registration(driver);
    TOdbcConnection odbc;
    RunWay(odbc, std::min(4, std::max(0, way)));
    std::printf("way %d: %d rows\n", way, Rows);
    odbc.Run(std::string("DROP TABLE ") + Table);
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
  return 0;
}

// Runs `command` through the shell; false when it fails.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The sendto calls strace counted in its summary file, -1 when unknown.
long long SendCount(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" sendto") == std::string::npos) continue;
    // "% time seconds usecs/call calls [errors] syscall": calls is field 4.
    char* at = &line[0];
    for (int field = 0; field < 3; ++field) std::strtod(at, &at);
    return std::strtoll(at, nullptr, 10);
  }
  return -1;
}

// "odbc_param_bench callgrind [low high]": runs every way's profile pass at
// `low` and at `high` rows under callgrind (whole process, so start-up
// cancels in the difference) and under strace (sendto calls), and prints
// instructions and sends per 1,000 rows with the ratios a / d and b / c.
int CallgrindRatios(const char* self, int low, int high) {
  low = std::max(1000, low / 1000 * 1000);
  high = std::max(low + 1000, high / 1000 * 1000);
  char pattern[] = "/tmp/brelix-param-profile-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string dir = made;
  const bool strace = Shell("command -v strace >/dev/null 2>&1");
  double perRow[4] = {}, sends[4] = {};
  for (int way = 0; way < 4; ++way) {
    long long total[2] = {};
    long long sent[2] = {};
    const int rows[2] = {low, high};
    for (int i = 0; i < 2; ++i) {
      const std::string tag = dir + "/w" + std::to_string(way) + "-" + std::to_string(rows[i]);
      const std::string run = std::string(" ") + self + " profile " + std::to_string(way) + " " + std::to_string(rows[i]);
      if (!Shell("valgrind --tool=callgrind --callgrind-out-file=" + tag + ".out" + run + " >" + tag + ".log 2>&1")) {
        std::printf("error: callgrind run failed, see %s.log\n", tag.c_str());
        return 1;
      }
      total[i] = BenchSupport::CallgrindTotal(tag + ".out");
      sent[i] = strace && Shell("strace -f -qq -c -e trace=sendto -o " + tag + ".strace" + run + " >/dev/null 2>&1")
                    ? SendCount(tag + ".strace")
                    : -1;
    }
    perRow[way] = static_cast<double>(total[1] - total[0]) / (high - low);
    sends[way] = sent[0] < 0 || sent[1] < 0 ? -1 : (sent[1] - sent[0]) * 1000.0 / (high - low);
    std::printf("%-38s %9.0f instructions per row  %6.1f sends per 1,000 rows\n", WayNames[way], perRow[way],
                sends[way]);
  }
  std::printf("instructions a / d (arrays / 100-row EXECUTE BLOCK loop): %.3f\n", perRow[0] / perRow[3]);
  std::printf("instructions b / c (single rows / isc_dsql_execute loop): %.3f\n", perRow[1] / perRow[2]);
  std::printf("callgrind files in %s\n", dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "profile") == 0) return Profile(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc > 1 && std::strcmp(argv[1], "callgrind") == 0)
    return CallgrindRatios(argv[0], argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? std::atoi(argv[3]) : 5000);
  int rc = 0;
  try {
    Rows = std::max(1000, std::stoi(OdbcBenchSupport::Env("BRELIX_BENCH_ROWS", "50000")) / 1000 * 1000);
    const int rounds = std::max(1, std::stoi(OdbcBenchSupport::Env("BRELIX_BENCH_ROUNDS", "5")));
    const std::string driver =
        OdbcBenchSupport::Env("BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
    TDriverRegistration registration(driver);
    TOdbcConnection odbc;
    std::vector<double> wall[4], cpu[4];
    for (int round = 0; round < rounds; ++round) {
      for (int way = 0; way < 4; ++way) {
        const TTimes times = RunWay(odbc, way);
        wall[way].push_back(times.Wall);
        cpu[way].push_back(times.Cpu);
      }
    }
    double rate[4];
    std::printf("%d rows a pass, medians of %d interleaved rounds\n", Rows, rounds);
    for (int way = 0; way < 4; ++way) {
      rate[way] = Rows / Median(wall[way]);
      std::printf("%-38s %9.0f rows/s  %6.3f ms CPU per 1,000 rows\n", WayNames[way], rate[way],
                  Median(cpu[way]) * 1e6 / Rows);
    }
    std::printf("ratio a / d (arrays / 100-row EXECUTE BLOCK loop, rows/s): %.2f\n", rate[0] / rate[3]);
    std::printf("ratio b / c (single rows / isc_dsql_execute loop, rows/s): %.2f\n", rate[1] / rate[2]);
    odbc.Run(std::string("DROP TABLE ") + Table);
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    rc = 1;
  }
  return rc;
}
