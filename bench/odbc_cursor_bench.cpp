// Scrollable-cursor benchmark of the Firebird ODBC driver: what reading a
// static or keyset-driven cursor costs as the rows grow, through the
// unixODBC driver manager against the test server.
//
//   odbc_cursor_bench [--reads-only] [rows...]
//
// First the check: a static cursor read with SQLFetch at a rowset of 1 row
// (ODBC's default) costs at most twice the same read at a rowset of 1000
// rows, 50,000 rows, CPU seconds of the process (user + system) from
// SQLExecDirect to SQLCloseCursor, medians of 3 rounds. The program fails
// (exit 1) when the ratio passes 2 or a read returns other rows.
//
// Then, for each row count given (default 50,000 and 100,000):
//   - the CPU of the whole read, static and keyset-driven (which the driver
//     serves as static, 01S02), at rowsets of 1 and 1000;
//   - unless --reads-only, the CPU per row of the access patterns of a
//     static cursor after its execution: SQLFetch; SQLFetchScroll with
//     SQL_FETCH_ABSOLUTE of every row in turn, SQL_FETCH_RELATIVE 1 from the
//     first row, SQL_FETCH_PRIOR from the last; SQL_FETCH_BOOKMARK of every
//     row's bookmark (kept by a first pass); SQLSetPos(SQL_REFRESH) of every
//     row of rowsets of 1000 rows, last row first. Beside each size the
//     growth of the per-row cost from the size before it: about 1 when the
//     cost is linear in the rows, about 2 per doubling when quadratic.
//
// Columns: (INTEGER, VARCHAR(40), DOUBLE PRECISION, TIMESTAMP,
// NUMERIC(18,4)) of the fetch benchmarks' table, bound as SQL_C_SLONG,
// SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP and SQL_C_NUMERIC(18,4);
// every read sums the IDs, which must be 1 + ... + rows. The table is
// filled (1,000,000 rows, or the largest count asked for) when it holds
// fewer rows than a pass needs; the passes read its first rows.
//
// The driver is the library built beside this program (or the path in
// BRELIX_ODBC_DRIVER); server settings as the tests (BRELIX_FB_HOST,
// BRELIX_FB_PORT, BRELIX_FB_DATABASE, BRELIX_FB_USER, BRELIX_FB_PASSWORD).
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OdbcBenchSupport.h"

namespace {

using OdbcBenchSupport::Require;
using OdbcBenchSupport::TDriverRegistration;
using OdbcBenchSupport::TOdbcConnection;
using OdbcBenchSupport::Text;

constexpr int CheckRows = 50000;
constexpr double CheckLimit = 2.0;
constexpr int Rounds = 3;
constexpr int TextBytes = 161;

double Cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Grouped(long long value) {
  std::string digits = std::to_string(value), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A statement on a static (or keyset-driven) cursor over the first rows of
// the table, its columns bound for rowsets of `rowset` rows.
class TCursor {
 public:
  TCursor(TOdbcConnection& odbc, SQLULEN cursorType, SQLULEN rowset, bool bookmarks = false)
      : Rowset(rowset), UsesBookmarks(bookmarks), Ids(rowset), Names(rowset * TextBytes), Doubles(rowset), Stamps(rowset), Numerics(rowset),
        Indicators(rowset * 5), Bookmarks(rowset) {
    SQLAllocHandle(SQL_HANDLE_STMT, odbc.Dbc, &Statement);
    Require(SQLSetStmtAttr(Statement, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0),
            SQL_HANDLE_STMT, Statement, "cursor type");
    if (bookmarks)
      Require(SQLSetStmtAttr(Statement, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0),
              SQL_HANDLE_STMT, Statement, "bookmarks");
    Require(SQLSetStmtAttr(Statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0),
            SQL_HANDLE_STMT, Statement, "rowset size");
    Require(SQLSetStmtAttr(Statement, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0), SQL_HANDLE_STMT, Statement,
            "rows fetched");
  }
  ~TCursor() { SQLFreeHandle(SQL_HANDLE_STMT, Statement); }
  TCursor(const TCursor&) = delete;
  TCursor& operator=(const TCursor&) = delete;

  // Executes the query over the first rows and binds the columns.
  void Open(int rows) {
    const std::string query =
        "SELECT FIRST " + std::to_string(rows) + " ID, NAME, D, TS, NUM FROM " + OdbcBenchSupport::Table;
    Require(SQLExecDirect(Statement, Text(query), SQL_NTS), SQL_HANDLE_STMT, Statement, "execute");
    SQLLEN* ind = Indicators.data();
    auto bind = [&](SQLUSMALLINT column, SQLSMALLINT type, void* data, SQLLEN length) {
      Require(SQLBindCol(Statement, column, type, data, length, ind + (column - 1) * Rowset), SQL_HANDLE_STMT,
              Statement, "bind");
    };
    bind(1, SQL_C_SLONG, Ids.data(), sizeof(SQLINTEGER));
    bind(2, SQL_C_CHAR, Names.data(), TextBytes);
    bind(3, SQL_C_DOUBLE, Doubles.data(), sizeof(double));
    bind(4, SQL_C_TYPE_TIMESTAMP, Stamps.data(), sizeof(SQL_TIMESTAMP_STRUCT));
    bind(5, SQL_C_NUMERIC, Numerics.data(), sizeof(SQL_NUMERIC_STRUCT));
    OdbcBenchSupport::SetNumericTarget(Statement, 5, 18, 4, Numerics.data());
    if (UsesBookmarks)
      Require(SQLBindCol(Statement, 0, SQL_C_VARBOOKMARK, Bookmarks.data(), sizeof(SQLULEN), nullptr),
              SQL_HANDLE_STMT, Statement, "bookmark column");
  }
  void Close() { SQLCloseCursor(Statement); }

  // One SQLFetchScroll; false at SQL_NO_DATA. The IDs of the rows fetched
  // are added to Sum.
  bool Scroll(SQLSMALLINT orientation, SQLLEN offset = 0) {
    const SQLRETURN rc = SQLFetchScroll(Statement, orientation, offset);
    if (rc == SQL_NO_DATA) return false;
    Require(rc, SQL_HANDLE_STMT, Statement, "fetch");
    for (SQLULEN i = 0; i < Fetched; ++i) Sum += Ids[i];
    return true;
  }

  SQLHSTMT Statement = SQL_NULL_HANDLE;
  SQLULEN Rowset;
  bool UsesBookmarks;
  SQLULEN Fetched = 0;
  long long Sum = 0;
  std::vector<SQLINTEGER> Ids;
  std::vector<char> Names;
  std::vector<double> Doubles;
  std::vector<SQL_TIMESTAMP_STRUCT> Stamps;
  std::vector<SQL_NUMERIC_STRUCT> Numerics;
  std::vector<SQLLEN> Indicators;
  std::vector<SQLULEN> Bookmarks;
};

long long ExpectedSum(int rows) { return static_cast<long long>(rows) * (rows + 1) / 2; }

void CheckSum(const char* what, long long sum, int rows) {
  if (sum != ExpectedSum(rows))
    throw std::runtime_error(std::string(what) + ": read IDs summing to " + std::to_string(sum) + ", expected " +
                             std::to_string(ExpectedSum(rows)));
}

// The CPU seconds of a whole read: execute, SQLFetch to the end, close.
double ReadPass(TOdbcConnection& odbc, SQLULEN cursorType, SQLULEN rowset, int rows) {
  TCursor cursor(odbc, cursorType, rowset);
  const double cpu0 = Cpu();
  cursor.Open(rows);
  while (cursor.Scroll(SQL_FETCH_NEXT)) {
  }
  cursor.Close();
  const double cpu = Cpu() - cpu0;
  CheckSum("read", cursor.Sum, rows);
  return cpu;
}

// One access pattern of a static cursor: its loop runs after the execution
// (which reads every row into the driver) and is timed alone, less the
// CPU seconds of preparation it returns.
struct TPattern {
  const char* Name;
  SQLULEN Rowset;
  bool Bookmarks;
  std::function<double(TCursor&, int rows)> Loop;
};

const TPattern Patterns[] = {
    {"SQLFetch", 1, false,
     [](TCursor& c, int) {
       while (c.Scroll(SQL_FETCH_NEXT)) {
       }
       return 0.0;
     }},
    {"SQL_FETCH_ABSOLUTE of each row", 1, false,
     [](TCursor& c, int rows) {
       for (int i = 1; i <= rows; ++i) c.Scroll(SQL_FETCH_ABSOLUTE, i);
       return 0.0;
     }},
    {"SQL_FETCH_RELATIVE 1 from the first", 1, false,
     [](TCursor& c, int) {
       if (c.Scroll(SQL_FETCH_FIRST))
         while (c.Scroll(SQL_FETCH_RELATIVE, 1)) {
         }
       return 0.0;
     }},
    {"SQL_FETCH_PRIOR from the last", 1, false,
     [](TCursor& c, int) {
       if (c.Scroll(SQL_FETCH_LAST))
         while (c.Scroll(SQL_FETCH_PRIOR)) {
         }
       return 0.0;
     }},
    {"SQL_FETCH_BOOKMARK of each row", 1, true,
     [](TCursor& c, int rows) {
       // The first pass keeps the bookmarks (preparation).
       std::vector<SQLULEN> kept;
       kept.reserve(static_cast<std::size_t>(rows));
       const double before = Cpu();
       while (c.Scroll(SQL_FETCH_NEXT)) kept.push_back(c.Bookmarks[0]);
       c.Sum = 0;
       const double untimed = Cpu() - before;
       SQLULEN bookmark = 0;
       Require(SQLSetStmtAttr(c.Statement, SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark, 0), SQL_HANDLE_STMT, c.Statement,
               "bookmark pointer");
       for (const SQLULEN value : kept) {
         bookmark = value;
         c.Scroll(SQL_FETCH_BOOKMARK, 0);
       }
       return untimed;
     }},
    {"SQLSetPos(SQL_REFRESH) of each row, rowset 1000", 1000, false,
     [](TCursor& c, int) {
       while (c.Scroll(SQL_FETCH_NEXT))
         for (SQLULEN k = c.Fetched; k >= 1; --k)
           Require(SQLSetPos(c.Statement, static_cast<SQLSETPOSIROW>(k), SQL_REFRESH, SQL_LOCK_NO_CHANGE),
                   SQL_HANDLE_STMT, c.Statement, "refresh");
       return 0.0;
     }},
};

// The pattern's CPU seconds per row over the first rows.
double PatternPass(TOdbcConnection& odbc, const TPattern& pattern, int rows) {
  TCursor cursor(odbc, SQL_CURSOR_STATIC, pattern.Rowset, pattern.Bookmarks);
  cursor.Open(rows);
  const double cpu0 = Cpu();
  const double untimed = pattern.Loop(cursor, rows);
  const double cpu = Cpu() - cpu0 - untimed;
  cursor.Close();
  // Refreshing rereads the rows already counted.
  if (pattern.Rowset == 1) CheckSum(pattern.Name, cursor.Sum, rows);
  return cpu / rows;
}

int Run(const std::vector<int>& sizes, bool readsOnly) {
  int rc = 0;
  const std::string driver = OdbcBenchSupport::Env(
      "BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
  TDriverRegistration registration(driver);
  TOdbcConnection odbc;
  const int needed = std::max(CheckRows, *std::max_element(sizes.begin(), sizes.end()));
  if (odbc.Count(OdbcBenchSupport::Table) < needed) {
    const int rows = std::max(needed, 1000000);
    std::printf("filling %s with %s rows...\n", OdbcBenchSupport::Table, Grouped(rows).c_str());
    std::fflush(stdout);
    OdbcBenchSupport::FillFetchTable(odbc, rows);
  }
  ReadPass(odbc, SQL_CURSOR_STATIC, 1000, CheckRows);  // warms the server's cache

  std::vector<double> one, thousand, ratios;
  for (int round = 0; round < Rounds; ++round) {
    one.push_back(ReadPass(odbc, SQL_CURSOR_STATIC, 1, CheckRows));
    thousand.push_back(ReadPass(odbc, SQL_CURSOR_STATIC, 1000, CheckRows));
    ratios.push_back(one.back() / std::max(thousand.back(), 1e-9));
  }
  const double ratio = Median(ratios);
  std::printf("static cursor, %s rows: rowset 1 CPU %.3f s, rowset 1000 CPU %.3f s, ratio %.2f (limit %.1f): %s\n",
              Grouped(CheckRows).c_str(), Median(one), Median(thousand), ratio, CheckLimit,
              ratio <= CheckLimit ? "ok" : "FAILED");
  std::fflush(stdout);
  if (ratio > CheckLimit) rc = 1;

  std::printf("whole reads (execute, SQLFetch to the end, close), CPU seconds:\n");
  std::printf("  %12s %14s %14s %14s %14s\n", "rows", "static 1", "static 1000", "keyset 1", "keyset 1000");
  for (const int rows : sizes) {
    std::printf("  %12s", Grouped(rows).c_str());
    for (const SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN})
      for (const SQLULEN rowset : {1, 1000}) {
        std::printf(" %14.3f", ReadPass(odbc, type, rowset, rows));
        std::fflush(stdout);
      }
    std::printf("\n");
  }
  if (readsOnly) return rc;

  std::printf("static cursor after its execution, CPU microseconds per row (growth from the size before):\n");
  for (const TPattern& pattern : Patterns) {
    std::printf("  %-48s", pattern.Name);
    double previous = 0;
    for (const int rows : sizes) {
      const double perRow = PatternPass(odbc, pattern, rows);
      std::printf(" %s: %.3f", Grouped(rows).c_str(), perRow * 1e6);
      if (previous > 0) std::printf(" (x%.2f)", perRow / previous);
      previous = perRow;
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  bool readsOnly = false;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reads-only") == 0)
      readsOnly = true;
    else if (std::atoi(argv[i]) > 0)
      sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {CheckRows, 2 * CheckRows};
  try {
    return Run(sizes, readsOnly);
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}
