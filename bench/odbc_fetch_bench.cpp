// Fetch benchmark of the Firebird ODBC driver against the client library:
// 1,000,000 rows of (INTEGER, VARCHAR(40), DOUBLE PRECISION, TIMESTAMP,
// NUMERIC(18,4)) from the server on loopback, read
//   - by the client library's own isc_dsql_fetch loop into one row of native
//     buffers (the reference);
//   - by the client's object-API loop (IAttachment::prepare, openCursor and
//     IResultSet::fetchNext into one message buffer), the least a driver
//     on this client can spend: every ODBC case's CPU is also given as a
//     ratio to this loop's CPU in the same round;
//   - through the unixODBC driver manager on a forward-only cursor with
//     SQLBindCol of native C types (SQL_C_SLONG, SQL_C_CHAR, SQL_C_DOUBLE,
//     SQL_C_TYPE_TIMESTAMP, and SQL_C_NUMERIC with the column's precision
//     and scale, as applications bind a NUMERIC(18,4)) and of SQL_C_CHAR
//     for every column, each at rowsets of 1 and 1000 rows;
//   - with one SQLFetch per row and SQLGetData per column, as pyodbc reads;
// and connect + disconnect 100 times beside the client's attach + detach;
// last, the static cursor beside forward-only at rowsets of 1000 and 1,
// and pyodbc's fetchall of the rows (bench/pyodbc_fetchall.py) beside the
// object-API loop.
// Every fetch pass sums the IDs and the text lengths so that each row is
// really read, and the sums must agree with the reference.
// Each case runs right after its own reference pass, the cases alternate,
// and the whole runs for several rounds (argument 1, default 3); the
// report gives medians of wall and CPU (user + system) seconds and of the
// per-round ratios (reference time / case time; case CPU / reference CPU).
// Resident memory is sampled every 100,000 rows, so a pass whose memory
// grows with the rows shows.
//
// "odbc_fetch_bench callgrind [jobs]" counts instructions instead: each
// profile case (see Profile) runs under valgrind's callgrind over the first
// 20,000 and the first 60,000 rows, and the difference over 40,000 rows is
// the case's instructions per row, start-up and connect cancelled (the
// whole process: driver manager, driver and client library). Each ODBC
// case is reported against the client's object-API loop of the same run,
// and each static cursor against the forward-only cursor of its rowset.
// Up to jobs (default 4) valgrind runs go at once.
//
// "odbc_fetch_bench memory [rows]" prints the resident memory of a fresh
// process after it read the rows (default the million): the whole set, its
// split by mapping and the runs of the driver's resident code pages, for
// the object-API loop (no driver loaded), for native bindings through
// the driver at rowsets of 1 and 1000, and for rows with NULLs described
// and bound through descriptor fields (profile case 14).
//
// The driver is the library built beside this program
// (libbrelixodbcfirebird.3.6.1.x64.so in the build folder, or the path in
// BRELIX_ODBC_DRIVER), registered in a temporary odbcinst.ini. Server
// settings as the tests: BRELIX_FB_HOST (127.0.0.1), BRELIX_FB_DATABASE,
// BRELIX_FB_USER, BRELIX_FB_PASSWORD. The table ODBC_FETCH_BENCH is created
// and filled through the driver when it does not hold the rows.
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

#include "MemDataBenchSupport.h"
#include "FirebirdBenchSupport.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNSQLDA.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/MemDataUtils.h"

namespace {

constexpr int Rows = 1000000;
using OdbcBenchSupport::Table;
constexpr const char* FullQuery = "SELECT ID, NAME, D, TS, NUM FROM ODBC_FETCH_BENCH";
// The query of the passes: all rows, or the first rows of a profiling run.
std::string Query = FullQuery;
// A VARCHAR(40) in UTF8: up to 160 bytes and the terminating zero.
constexpr int TextBytes = 161;
// The other columns as text.
constexpr int CharBytes = 48;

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

// User + system CPU seconds of the process so far.
using TCpu = double;
TCpu Cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TResult {
  double Seconds = 1e9;
  double CpuSeconds = 0;
  long long Checksum = 0;
  int Rows = 0;
  long StartKB = 0;
  long MaxKB = 0;
};

// Samples resident memory every 100,000 rows.
void Sample(TResult& r) {
  if (r.Rows % 100000 == 0) r.MaxKB = std::max(r.MaxKB, StatusKB("VmRSS:"));
}

// ---- Resident memory by mapping ----

// Set by the memory mode: the pass prints the process's resident memory by
// mapping once its last row is read, before the cursor closes.
bool ReportMemory = false;

// The runs of resident pages of the driver's code, by offset in its file
// (the hot functions' span comes first; the kernel maps up to 64 KB of
// cached pages around each faulting one, so a run is at least that long
// unless it meets the segment's ends), from /proc/self/pagemap.
void PrintDriverCodePages() {
  std::ifstream maps("/proc/self/maps");
  FILE* pagemap = std::fopen("/proc/self/pagemap", "rb");
  if (pagemap == nullptr) return;
  std::string line, runs;
  long total = 0;
  while (std::getline(maps, line)) {
    if (line.find("libbrelixodbcfirebird") == std::string::npos) continue;
    unsigned long low = 0, high = 0, offset = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx", &low, &high, perms, &offset) != 4 ||
        std::strcmp(perms, "r-xp") != 0)
      continue;
    unsigned long runStart = 0, runEnd = 0;
    auto flush = [&] {
      if (runEnd == runStart) return;
      char text[64];
      std::snprintf(text, sizeof text, " %lx-%lx (%lu KB)", runStart, runEnd, (runEnd - runStart) / 1024);
      runs += text;
      total += static_cast<long>((runEnd - runStart) / 1024);
      runStart = runEnd = 0;
    };
    for (unsigned long address = low; address < high; address += 4096) {
      std::uint64_t entry = 0;
      const bool present = std::fseek(pagemap, static_cast<long>(address / 4096 * 8), SEEK_SET) == 0 &&
                           std::fread(&entry, sizeof entry, 1, pagemap) == 1 && (entry >> 63) != 0;
      const unsigned long at = offset + (address - low);
      if (present && runEnd == at && runEnd != runStart) {
        runEnd = at + 4096;
      } else if (present) {
        flush();
        runStart = at;
        runEnd = at + 4096;
      }
    }
    flush();
  }
  std::fclose(pagemap);
  std::printf("  driver code resident %ld KB at file offsets%s\n", total, runs.c_str());
}

// Resident kilobytes of the mappings in /proc/self/smaps, grouped: the
// driver library split by segment (its file's headers, code, read-only
// data, relocated read-only data (RELRO, private dirty), writable data and
// bss), every other file mapping by file name, the heap, anonymous
// mappings (thread stacks and arenas of other threads, large blocks) and
// the main stack.
void PrintMemory() {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<std::pair<std::string, long>> groups;
  auto add = [&](const std::string& key, long kb) {
    for (auto& g : groups)
      if (g.first == key) {
        g.second += kb;
        return;
      }
    groups.emplace_back(key, kb);
  };
  std::string line, perms, path;
  bool driverCodeSeen = false;
  long total = 0;
  while (std::getline(smaps, line)) {
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      // "start-end perms offset dev inode path"
      perms = line.substr(space + 1, 4);
      std::size_t field = space;
      for (int k = 0; k < 4 && field != std::string::npos; ++k) field = line.find_first_not_of(' ', line.find(' ', field + 1));
      path = field == std::string::npos ? "" : line.substr(field);
      continue;
    }
    if (line.compare(0, 4, "Rss:") != 0) continue;
    const long kb = std::atol(line.c_str() + 4);
    total += kb;
    std::string group;
    if (path.find("libbrelixodbcfirebird") != std::string::npos) {
      // The segments in their order in the file: read-only (symbols,
      // relocations, read-only data, unwind tables), code, the relocated
      // read-only data (RELRO: written by the loader, then made read-only,
      // so privately dirty), writable data and bss.
      if (perms == "r-xp") {
        group = "driver code";
        driverCodeSeen = true;
      } else if (perms == "rw-p") {
        group = "driver data + bss";
      } else if (!driverCodeSeen) {
        group = "driver rodata, symbols, unwind tables";
      } else {
        group = "driver relro (vtables, typeinfo, pointers)";
      }
    } else if (path.empty()) {
      group = "anonymous";
    } else if (path[0] == '[') {
      group = path == "[heap]" || path == "[stack]" ? path : "[kernel: vdso, vvar]";
    } else {
      const std::size_t slash = path.rfind('/');
      group = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    add(group, kb);
  }
  std::printf("  resident %ld KB (VmRSS %ld KB, peak VmHWM %ld KB), by mapping:\n", total, StatusKB("VmRSS:"),
              StatusKB("VmHWM:"));
  for (const auto& g : groups)
    if (g.second > 0) std::printf("    %-44s %7ld KB\n", g.first.c_str(), g.second);
  PrintDriverCodePages();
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
  const TCpu cpu0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  Check(c, gds->isc_dsql_alloc_statement2(status, c.GetDatabaseHandleCell(), &statement), status);
  TSQLDA out(vtGDS, false);
  out.AllocSQLDA(5);
  Check(c, gds->isc_dsql_prepare(status, transaction.GetHandleCell(), &statement, 0, Query.c_str(), 3,
                                 out.GetXSQLDA()),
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
  r.CpuSeconds = Cpu() - cpu0;
  transaction.Commit();
  return r;
}

// The same rows through the client's object interface: one message buffer
// in the statement's own layout, fetchNext per row.
TResult ObjectLoopPass(TGDSConnection& c) {
  TOOApi* api = c.GetGDS()->GetOOApi();
  IAttachment* attachment = c.GetAttachmentIntf();
  if (api == nullptr || attachment == nullptr) throw std::runtime_error("no object interface on the connection");
  TGDSTransaction transaction;
  transaction.AddConnection(&c);
  transaction.StartTransaction();
  ITransaction* tra = transaction.GetTransactionIntf();
  TOOStatus status = api->GetStatus();
  TResult r;
  r.StartKB = r.MaxKB = StatusKB("VmRSS:");
  const TCpu cpu0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  IStatement* statement = attachment->prepare(status.Get(), tra, 0, Query.c_str(), 3, 0x47);
  api->CheckStatus(status);
  IMessageMetadata* meta = statement->getOutputMetadata(status.Get());
  api->CheckStatus(status);
  const unsigned idOffset = meta->getOffset(status.Get(), 0);
  const unsigned nameOffset = meta->getOffset(status.Get(), 1);
  std::vector<std::uint64_t> message((meta->getMessageLength(status.Get()) + 7) / 8);
  api->CheckStatus(status);
  IResultSet* cursor = statement->openCursor(status.Get(), tra, nullptr, nullptr, meta);
  api->CheckStatus(status);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  while (cursor->fetchNext(status.Get(), message.data()) == IResultSet::RESULT_OK) {
    r.Checksum += MemDataUtils::Load<std::int32_t>(bytes + idOffset) +
                  MemDataUtils::Load<std::uint16_t>(bytes + nameOffset);
    ++r.Rows;
    Sample(r);
  }
  api->CheckStatus(status);
  if (ReportMemory) PrintMemory();
  cursor->close(status.Get());
  api->CheckStatus(status);
  meta->release();
  statement->free(status.Get());
  api->CheckStatus(status);
  r.Seconds = Seconds(t0);
  r.CpuSeconds = Cpu() - cpu0;
  transaction.Commit();
  return r;
}

// ---- ODBC ----

using OdbcBenchSupport::Diagnostics;
using OdbcBenchSupport::Require;
using OdbcBenchSupport::TDriverRegistration;
using OdbcBenchSupport::TOdbcConnection;
using OdbcBenchSupport::Text;

// Fills the table with its `rows` rows (the benchmark's million unless a
// profile needs fewer) unless it holds that many.
void PrepareData(TOdbcConnection& odbc, int rows = Rows) {
  if (odbc.Count(Table) == rows) return;
  std::printf("filling %s with %d rows...\n", Table, rows);
  OdbcBenchSupport::FillFetchTable(odbc, rows);
}

// The columns' buffers of one pass, column-wise for `rowset` rows.
struct TBuffers {
  explicit TBuffers(SQLULEN rowset)
      : Ids(rowset), Names(rowset * TextBytes), Doubles(rowset), Stamps(rowset), Numerics(rowset),
        Texts(rowset * 4 * CharBytes), Indicators(rowset * 5) {}
  std::vector<SQLINTEGER> Ids;
  std::vector<char> Names;
  std::vector<double> Doubles;
  std::vector<SQL_TIMESTAMP_STRUCT> Stamps;
  // The profile of dates and times (mDateTime) reads the dates into the
  // time-stamp rows and the times into the text rows.
  std::vector<SQL_NUMERIC_STRUCT> Numerics;
  std::vector<char> Texts;  // columns 1, 3, 4 and 5 as text
  std::vector<SQLLEN> Indicators;
};

// The integer the decimal digits at text spell (an optional '-' first):
// the ID read back from its text, at the cost of the digits alone (the C
// library's locale-aware strtol would weigh on the driver's figure).
long long DigitsValue(const char* text) {
  const bool negative = *text == '-';
  if (negative) ++text;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

// How the ODBC pass reads the columns.
enum TMode { mNative, mChar, mGetData, mDateTime };

// One forward-only pass with a rowset of `rowset` rows bound column-wise
// (mNative: SQL_C_SLONG, SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP,
// SQL_C_NUMERIC of precision 18 and scale 4; mChar: every column as SQL_C_CHAR), or one SQLFetch per row
// and SQLGetData per column the way pyodbc reads (mGetData: SQL_C_SLONG,
// SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP, SQL_C_CHAR for the NUMERIC).
// cursorType: SQL_CURSOR_FORWARD_ONLY, or SQL_CURSOR_STATIC for the static
// cursor's pass.
TResult OdbcPass(TOdbcConnection& odbc, SQLULEN rowset, TMode mode, SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY) {
  if (mode == mGetData) rowset = 1;
  SQLHSTMT statement = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_STMT, odbc.Dbc, &statement);
  if (cursorType != SQL_CURSOR_FORWARD_ONLY)
    Require(SQLSetStmtAttr(statement, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0),
            SQL_HANDLE_STMT, statement, "cursor type");
  TBuffers b(rowset);
  SQLULEN fetched = 0;
  TResult r;
  r.StartKB = r.MaxKB = StatusKB("VmRSS:");
  const TCpu cpu0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  Require(SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0),
          SQL_HANDLE_STMT, statement, "rowset size");
  Require(SQLSetStmtAttr(statement, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, statement,
          "rows fetched");
  Require(SQLExecDirect(statement, Text(Query), SQL_NTS), SQL_HANDLE_STMT, statement, "execute");
  SQLLEN* ind = b.Indicators.data();
  auto bind = [&](SQLUSMALLINT column, SQLSMALLINT type, void* data, SQLLEN length) {
    Require(SQLBindCol(statement, column, type, data, length, ind + (column - 1) * rowset), SQL_HANDLE_STMT,
            statement, "bind");
  };
  auto text = [&](int k) { return b.Texts.data() + static_cast<std::size_t>(k) * rowset * CharBytes; };
  if (mode == mNative) {
    bind(1, SQL_C_SLONG, b.Ids.data(), sizeof(SQLINTEGER));
    bind(2, SQL_C_CHAR, b.Names.data(), TextBytes);
    bind(3, SQL_C_DOUBLE, b.Doubles.data(), sizeof(double));
    bind(4, SQL_C_TYPE_TIMESTAMP, b.Stamps.data(), sizeof(SQL_TIMESTAMP_STRUCT));
    bind(5, SQL_C_NUMERIC, b.Numerics.data(), sizeof(SQL_NUMERIC_STRUCT));
    OdbcBenchSupport::SetNumericTarget(statement, 5, 18, 4, b.Numerics.data());
  } else if (mode == mChar) {
    bind(1, SQL_C_CHAR, text(0), CharBytes);
    bind(2, SQL_C_CHAR, b.Names.data(), TextBytes);
    bind(3, SQL_C_CHAR, text(1), CharBytes);
    bind(4, SQL_C_CHAR, text(2), CharBytes);
    bind(5, SQL_C_CHAR, text(3), CharBytes);
  } else if (mode == mDateTime) {
    bind(1, SQL_C_SLONG, b.Ids.data(), sizeof(SQLINTEGER));
    bind(2, SQL_C_TYPE_DATE, b.Stamps.data(), sizeof(SQL_DATE_STRUCT));
    bind(3, SQL_C_TYPE_TIME, b.Texts.data(), sizeof(SQL_TIME_STRUCT));
  }
  for (;;) {
    const SQLRETURN rc = SQLFetch(statement);
    if (rc == SQL_NO_DATA) break;
    Require(rc, SQL_HANDLE_STMT, statement, "fetch");
    if (mode == mGetData) {
      SQLGetData(statement, 1, SQL_C_SLONG, b.Ids.data(), sizeof(SQLINTEGER), ind);
      SQLGetData(statement, 2, SQL_C_CHAR, b.Names.data(), TextBytes, ind + 1);
      SQLGetData(statement, 3, SQL_C_DOUBLE, b.Doubles.data(), sizeof(double), ind + 2);
      SQLGetData(statement, 4, SQL_C_TYPE_TIMESTAMP, b.Stamps.data(), sizeof(SQL_TIMESTAMP_STRUCT), ind + 3);
      SQLGetData(statement, 5, SQL_C_CHAR, text(3), CharBytes, ind + 4);
      r.Checksum += b.Ids[0] + static_cast<long long>(ind[1]);
      ++r.Rows;
      Sample(r);
      continue;
    }
    // The NUMERIC(18,4) holds ID * 1.2345: the structure of the rowset's
    // first row carries ID * 12345 with scale 4.
    if (mode == mNative && fetched > 0 && ind[4 * rowset] != SQL_NULL_DATA) {
      const SQL_NUMERIC_STRUCT& n = b.Numerics[0];
      std::uint64_t low = 0;
      std::memcpy(&low, n.val, sizeof low);
      if (n.scale != 4 || n.sign != 1 || low != static_cast<std::uint64_t>(b.Ids[0]) * 12345u)
        throw std::runtime_error("SQL_C_NUMERIC: wrong value for ID " + std::to_string(b.Ids[0]));
    }
    for (SQLULEN i = 0; i < fetched; ++i) {
      const long long id = mode != mChar ? b.Ids[i] : DigitsValue(text(0) + i * CharBytes);
      r.Checksum += id + static_cast<long long>(ind[rowset + i]);
      ++r.Rows;
      Sample(r);
    }
  }
  if (ReportMemory) PrintMemory();
  SQLCloseCursor(statement);
  r.Seconds = Seconds(t0);
  r.CpuSeconds = Cpu() - cpu0;
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return r;
}

// ---- NULLs and descriptor calls ----

// The rows with NULLs, described and bound the ways applications do (the
// hot-code list's profile of the code a table without NULLs never runs):
// the first rows of the table with every tenth row's NAME, D, TS and NUM
// NULL, each column described (SQLDescribeCol and SQLColAttribute of the
// fields applications ask), bound through the row descriptor's fields
// (SQLSetDescField of the type, the lengths, the indicator and length
// pointers and the data pointer last) at rowsets of 1 and 1000, then read
// by SQLFetch and SQLGetData per column; three passes over the rows.
TResult NullsPass(TOdbcConnection& odbc, int rows) {
  const std::string null = "IIF(MOD(ID, 10) = 0, NULL, ";
  const std::string query = "SELECT FIRST " + std::to_string(rows) + " ID, " + null + "NAME) AS NAME, " + null +
                            "D) AS D, " + null + "TS) AS TS, " + null + "NUM) AS NUM FROM ODBC_FETCH_BENCH";
  static const SQLUSMALLINT numberFields[] = {
      SQL_DESC_CONCISE_TYPE,  SQL_DESC_TYPE,       SQL_DESC_LENGTH,           SQL_DESC_OCTET_LENGTH,
      SQL_DESC_PRECISION,     SQL_DESC_SCALE,      SQL_DESC_NULLABLE,         SQL_DESC_DISPLAY_SIZE,
      SQL_DESC_UNSIGNED,      SQL_DESC_SEARCHABLE, SQL_DESC_UPDATABLE,        SQL_DESC_AUTO_UNIQUE_VALUE,
      SQL_DESC_CASE_SENSITIVE, SQL_DESC_FIXED_PREC_SCALE, SQL_COLUMN_LENGTH,  SQL_COLUMN_PRECISION};
  static const SQLUSMALLINT textFields[] = {SQL_DESC_NAME,       SQL_DESC_LABEL,      SQL_DESC_TYPE_NAME,
                                            SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_BASE_TABLE_NAME,
                                            SQL_DESC_TABLE_NAME, SQL_DESC_SCHEMA_NAME, SQL_DESC_CATALOG_NAME};
  TResult r;
  r.StartKB = r.MaxKB = StatusKB("VmRSS:");
  const TCpu cpu0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  for (const SQLULEN rowset : {SQLULEN(1), SQLULEN(1000), SQLULEN(0)}) {
    const bool getData = rowset == 0;
    const SQLULEN size = getData ? 1 : rowset;
    SQLHSTMT st = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, odbc.Dbc, &st);
    TBuffers b(size);
    SQLULEN fetched = 0;
    Require(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_HANDLE_STMT, st,
            "rowset size");
    Require(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, st, "rows fetched");
    Require(SQLExecDirect(st, Text(query), SQL_NTS), SQL_HANDLE_STMT, st, "execute");
    SQLSMALLINT columns = 0;
    Require(SQLNumResultCols(st, &columns), SQL_HANDLE_STMT, st, "SQLNumResultCols");
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLCHAR name[128];
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN columnSize = 0;
      Require(SQLDescribeCol(st, c, name, sizeof name, &nameLength, &type, &columnSize, &digits, &nullable),
              SQL_HANDLE_STMT, st, "SQLDescribeCol");
      SQLLEN number = 0;
      char text[128];
      SQLSMALLINT textLength = 0;
      for (const SQLUSMALLINT field : numberFields) SQLColAttribute(st, c, field, nullptr, 0, nullptr, &number);
      for (const SQLUSMALLINT field : textFields) SQLColAttribute(st, c, field, text, sizeof text, &textLength, nullptr);
    }
    SQLLEN* ind = b.Indicators.data();
    if (!getData) {
      SQLHDESC ard = SQL_NULL_HANDLE;
      Require(SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_HANDLE_STMT, st, "ARD");
      auto field = [&](SQLUSMALLINT column, SQLSMALLINT id, SQLPOINTER value) {
        Require(SQLSetDescField(ard, column, id, value, 0), SQL_HANDLE_DESC, ard, "descriptor field");
      };
      auto number = [](SQLLEN value) { return reinterpret_cast<SQLPOINTER>(value); };
      auto bind = [&](SQLUSMALLINT column, SQLSMALLINT type, SQLSMALLINT code, void* data, SQLLEN length) {
        field(column, SQL_DESC_TYPE, number(type));
        if (code != 0) field(column, SQL_DESC_DATETIME_INTERVAL_CODE, number(code));
        if (type == SQL_C_NUMERIC) {
          field(column, SQL_DESC_PRECISION, number(18));
          field(column, SQL_DESC_SCALE, number(4));
        }
        field(column, SQL_DESC_OCTET_LENGTH, number(length));
        field(column, SQL_DESC_INDICATOR_PTR, ind + (column - 1) * size);
        field(column, SQL_DESC_OCTET_LENGTH_PTR, ind + (column - 1) * size);
        field(column, SQL_DESC_DATA_PTR, data);
      };
      bind(1, SQL_C_SLONG, 0, b.Ids.data(), sizeof(SQLINTEGER));
      bind(2, SQL_C_CHAR, 0, b.Names.data(), TextBytes);
      bind(3, SQL_C_DOUBLE, 0, b.Doubles.data(), sizeof(double));
      bind(4, SQL_DATETIME, SQL_CODE_TIMESTAMP, b.Stamps.data(), sizeof(SQL_TIMESTAMP_STRUCT));
      bind(5, SQL_C_NUMERIC, 0, b.Numerics.data(), sizeof(SQL_NUMERIC_STRUCT));
    }
    for (;;) {
      const SQLRETURN rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) break;
      Require(rc, SQL_HANDLE_STMT, st, "fetch");
      if (getData) {
        SQLGetData(st, 1, SQL_C_SLONG, b.Ids.data(), sizeof(SQLINTEGER), ind);
        SQLGetData(st, 2, SQL_C_CHAR, b.Names.data(), TextBytes, ind + 1);
        SQLGetData(st, 3, SQL_C_DOUBLE, b.Doubles.data(), sizeof(double), ind + 2);
        SQLGetData(st, 4, SQL_C_TYPE_TIMESTAMP, b.Stamps.data(), sizeof(SQL_TIMESTAMP_STRUCT), ind + 3);
        SQLGetData(st, 5, SQL_C_CHAR, b.Texts.data(), CharBytes, ind + 4);
        fetched = 1;
      }
      for (SQLULEN i = 0; i < fetched; ++i) {
        const SQLLEN nameLength = ind[getData ? 1 : size + i];
        if ((nameLength == SQL_NULL_DATA) != (b.Ids[i] % 10 == 0))
          throw std::runtime_error("NULL where a value is, or a value where a NULL is, at ID " +
                                   std::to_string(b.Ids[i]));
        r.Checksum += b.Ids[i] + (nameLength == SQL_NULL_DATA ? 0 : static_cast<long long>(nameLength));
        ++r.Rows;
      }
    }
    if (ReportMemory && rowset == 1000) PrintMemory();
    SQLCloseCursor(st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  r.Seconds = Seconds(t0);
  r.CpuSeconds = Cpu() - cpu0;
  return r;
}

// ---- An application's calls around a fetch ----

// The calls applications make around their fetches, as isql and pyodbc
// make them (the driver manager's trace of both): connect by data source
// name; the connection's questions (SQLGetFunctions, SQLGetInfo of what
// pyodbc asks, SQLGetTypeInfo of four types, each read and closed);
// auto-commit off; the select prepared with a parameter (SQLPrepare,
// SQLNumParams, SQLBindParameter, SQLExecute) and executed directly, each
// described (SQLNumResultCols, SQLDescribeCol, SQLColAttribute of the
// display size, label and signedness), counted (SQLRowCount), read with
// SQLFetch and SQLGetData as text and closed (SQLMoreResults,
// SQLFreeStmt, SQLCloseCursor); commit, free and disconnect.
TResult ApplicationPass() {
  TResult r;
  const TCpu cpu0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  SQLHENV env = SQL_NULL_HANDLE;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  Require(SQLConnect(dbc, Text(OdbcBenchSupport::DataSource), SQL_NTS, Text(Env("BRELIX_FB_USER", "SYSDBA")),
                     SQL_NTS, Text(Env("BRELIX_FB_PASSWORD", "masterkey")), SQL_NTS),
          SQL_HANDLE_DBC, dbc, "connect by data source");
  SQLUSMALLINT functions[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, functions);
  for (const SQLUSMALLINT info : {SQL_DRIVER_ODBC_VER, SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR,
                                  SQL_NEED_LONG_DATA_LEN, SQL_DESCRIBE_PARAMETER, SQL_DBMS_NAME}) {
    char answer[256] = {};
    SQLSMALLINT length = 0;
    Require(SQLGetInfo(dbc, info, answer, sizeof answer, &length), SQL_HANDLE_DBC, dbc, "SQLGetInfo");
  }
  SQLHSTMT st = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  for (const SQLSMALLINT type : {SQL_TYPE_TIMESTAMP, SQL_VARCHAR, SQL_WVARCHAR, SQL_VARBINARY}) {
    Require(SQLGetTypeInfo(st, type), SQL_HANDLE_STMT, st, "SQLGetTypeInfo");
    SQLINTEGER size = 0;
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(SQLFetch(st))) SQLGetData(st, 3, SQL_C_SLONG, &size, sizeof size, &indicator);
    SQLFreeStmt(st, SQL_CLOSE);
  }
  Require(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, dbc, "auto-commit");
  // Describes, counts and reads the open result, then closes it.
  auto read = [&](bool prepared) {
    SQLSMALLINT columns = 0;
    Require(SQLNumResultCols(st, &columns), SQL_HANDLE_STMT, st, "SQLNumResultCols");
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLCHAR name[128];
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      Require(SQLDescribeCol(st, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
              SQL_HANDLE_STMT, st, "SQLDescribeCol");
      SQLLEN number = 0;
      char label[128];
      SQLSMALLINT labelLength = 0;
      SQLColAttribute(st, c, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &number);
      SQLColAttribute(st, c, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &number);
      SQLColAttribute(st, c, SQL_DESC_LABEL, label, sizeof label, &labelLength, nullptr);
    }
    SQLLEN count = 0;
    SQLRowCount(st, &count);
    for (SQLRETURN rc; (rc = SQLFetch(st)) != SQL_NO_DATA;) {
      Require(rc, SQL_HANDLE_STMT, st, "fetch");
      char text[TextBytes];
      SQLLEN indicator = 0;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLGetData(st, c, SQL_C_CHAR, text, sizeof text, &indicator);
        if (c == 1) r.Checksum += DigitsValue(text);
        if (c == 2) r.Checksum += indicator;
      }
      ++r.Rows;
    }
    SQLMoreResults(st);
    if (prepared)
      SQLFreeStmt(st, SQL_CLOSE);
    else
      SQLCloseCursor(st);
  };
  SQLINTEGER after = 0;
  SQLLEN afterLength = 0;
  Require(SQLPrepare(st, Text(Query + " WHERE ID > ?"), SQL_NTS), SQL_HANDLE_STMT, st, "SQLPrepare");
  SQLSMALLINT params = 0;
  SQLNumParams(st, &params);
  Require(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &after, 0, &afterLength),
          SQL_HANDLE_STMT, st, "SQLBindParameter");
  Require(SQLExecute(st), SQL_HANDLE_STMT, st, "SQLExecute");
  read(true);
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  Require(SQLExecDirect(st, Text(Query), SQL_NTS), SQL_HANDLE_STMT, st, "SQLExecDirect");
  read(false);
  SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  r.Seconds = Seconds(t0);
  r.CpuSeconds = Cpu() - cpu0;
  return r;
}

// ---- Connect and disconnect ----

constexpr int Connects = 100;

// connects times the client library's own attach and detach.
TResult RawConnectPass(TGDSConnection& c, int connects = Connects) {
  TGDS* gds = c.GetGDS();
  const std::string database = Env("BRELIX_FB_HOST", "127.0.0.1") + "/" + Env("BRELIX_FB_PORT", "3050") + ":" +
                               Env("BRELIX_FB_DATABASE", "/var/lib/firebird/3.0/data/brelix_test.fdb");
  // The parameter-block tags of the client's ibase.h.
  constexpr char DpbVersion1 = 1, DpbUserName = 28, DpbPassword = 29, DpbLcCtype = 48;
  std::string dpb(1, DpbVersion1);
  auto add = [&](char tag, const std::string& value) {
    dpb += tag;
    dpb += char(value.size());
    dpb += value;
  };
  add(DpbUserName, Env("BRELIX_FB_USER", "SYSDBA"));
  add(DpbPassword, Env("BRELIX_FB_PASSWORD", "masterkey"));
  add(DpbLcCtype, "UTF8");
  TResult r;
  const TCpu cpu0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < connects; ++i) {
    ISC_STATUS status[ISC_STATUS_LENGTH] = {};
    isc_db_handle db = 0;
    Check(c, gds->isc_attach_database(status, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()),
          status);
    Check(c, gds->isc_detach_database(status, &db), status);
    ++r.Rows;
  }
  r.Seconds = Seconds(t0);
  r.CpuSeconds = Cpu() - cpu0;
  return r;
}

// connects times SQLDriverConnect and SQLDisconnect on one connection handle.
TResult OdbcConnectPass(TOdbcConnection& odbc, int connects = Connects) {
  const std::string text =
      "DRIVER={Brelix Firebird Bench};Data Source=" + Env("BRELIX_FB_HOST", "127.0.0.1") +
      ";Port=" + Env("BRELIX_FB_PORT", "3050") + ";Database=" + Env("BRELIX_FB_DATABASE", "/var/lib/firebird/3.0/data/brelix_test.fdb") +
      ";User ID=" + Env("BRELIX_FB_USER", "SYSDBA") + ";Password=" + Env("BRELIX_FB_PASSWORD", "masterkey");
  SQLHDBC dbc = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_DBC, odbc.Env, &dbc);
  TResult r;
  const TCpu cpu0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < connects; ++i) {
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    Require(SQLDriverConnect(dbc, nullptr, Text(text), SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT),
            SQL_HANDLE_DBC, dbc, "connect");
    SQLDisconnect(dbc);
    ++r.Rows;
  }
  r.Seconds = Seconds(t0);
  r.CpuSeconds = Cpu() - cpu0;
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return r;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The rounds of one case: its results and its ratios to the reference of the same round.
struct TCase {
  const char* Name;
  std::vector<TResult> Runs;
  std::vector<double> Ratios;     // reference seconds / case seconds (speed)
  std::vector<double> CpuRatios;  // case CPU seconds / reference CPU seconds
  std::vector<double> ObjectCpuRatios;  // case CPU seconds / object-API loop CPU seconds
};

void Report(const TCase& c) {
  std::vector<double> seconds, cpu;
  long maxGrowth = 0;
  for (const TResult& r : c.Runs) {
    seconds.push_back(r.Seconds);
    cpu.push_back(r.CpuSeconds);
    maxGrowth = std::max(maxGrowth, r.MaxKB - r.StartKB);
  }
  std::printf("%-36s median %7.3f s (CPU %6.3f s), speed ratio %.3f, CPU ratio %.3fx, RSS growth max %ld KB\n",
              c.Name, Median(seconds), Median(cpu), c.Ratios.empty() ? 1.0 : Median(c.Ratios),
              c.CpuRatios.empty() ? 1.0 : Median(c.CpuRatios), maxGrowth);
}

}  // namespace

// Profiling: "odbc_fetch_bench profile <case> <rows>" runs one pass of the
// first rows only (case 0: the client loop, 1..5: the ODBC cases in the
// order of the report; 6 and 7: ID, the time stamp's DATE and its TIME
// bound as SQL_C_SLONG, SQL_C_TYPE_DATE and SQL_C_TYPE_TIME at rowsets of 1
// and 1000; 8 and 9: <rows> times the client's attach + detach and the
// driver's connect + disconnect; 10: native types at a rowset of 1000 on a
// static cursor; 11: the object-API loop; 12: an application's calls
// around its fetches (ApplicationPass), the rows read twice; 13: native
// types at a rowset of 1 on a static cursor; 14: rows with NULLs described
// and bound through descriptor fields (NullsPass), the rows read three
// times), for instruction counts under callgrind. The table must hold the rows: "odbc_fetch_bench fill [rows]"
// fills it unless it holds that many (with the million rows every other
// mode fills it with, unless told fewer).
int Profile(int which, int rows) {
  const std::string driver =
      Env("BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
  TDriverRegistration registration(driver);
  // The driver is loaded only by the cases that use it, so the client's
  // own loops measure a process without it.
  const bool usesDriver = which != 0 && which != 8 && which != 11 && which != 12;
  std::unique_ptr<TOdbcConnection> connection = usesDriver ? std::make_unique<TOdbcConnection>() : nullptr;
  Query = "SELECT FIRST " + std::to_string(rows) + " ID, NAME, D, TS, NUM FROM ODBC_FETCH_BENCH";
  const struct {
    SQLULEN Rowset;
    TMode Mode;
  } shapes[] = {{1, mNative}, {1000, mNative}, {1, mChar}, {1000, mChar}, {1, mGetData}, {1, mDateTime},
                {1000, mDateTime}};
  if (which == 6 || which == 7)
    Query = "SELECT FIRST " + std::to_string(rows) +
            " ID, CAST(TS AS DATE), CAST(TS AS TIME) FROM ODBC_FETCH_BENCH";
  TResult r;
  if (which == 0) {
    std::unique_ptr<TGDSConnection> c = FirebirdBenchSupport::NewTestConnection();
    c->Connect("");
    r = ClientPass(*c);
    c->Disconnect();
  } else if (which == 8) {
    std::unique_ptr<TGDSConnection> c = FirebirdBenchSupport::NewTestConnection();
    c->Connect("");
    r = RawConnectPass(*c, rows);
    c->Disconnect();
  } else if (which == 9) {
    r = OdbcConnectPass(*connection, rows);
  } else if (which == 10) {
    r = OdbcPass(*connection, 1000, mNative, SQL_CURSOR_STATIC);
  } else if (which == 13) {
    r = OdbcPass(*connection, 1, mNative, SQL_CURSOR_STATIC);
  } else if (which == 14) {
    r = NullsPass(*connection, rows);
  } else if (which == 11) {
    std::unique_ptr<TGDSConnection> c = FirebirdBenchSupport::NewTestConnection();
    c->Connect("");
    r = ObjectLoopPass(*c);
    c->Disconnect();
  } else if (which == 12) {
    r = ApplicationPass();
  } else if (which >= 1 && which <= 7) {
    r = OdbcPass(*connection, shapes[which - 1].Rowset, shapes[which - 1].Mode);
  }
  std::printf("case %d: %d rows, sum %lld\n", which, r.Rows, r.Checksum);
  return 0;
}

// ---- Instructions under callgrind ----

// The instructions of one profile case over rows rows: valgrind's
// callgrind runs this program's profile mode and the total of its output
// file is read back (-1 when the run failed).
struct TCountRun {
  int Case;
  int Rows;
  std::string OutFile;
  long long Instructions = -1;
};

int Callgrind(int jobs) {
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
    std::printf("the callgrind mode needs valgrind on the PATH\n");
    return 1;
  }
  {
    const std::string driver =
        Env("BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
    TDriverRegistration registration(driver);
    TOdbcConnection odbc;
    PrepareData(odbc);
  }
  char pattern[] = "/tmp/brelix-fetch-callgrind-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("cannot create a temporary folder");
  const std::string folder = made;
  char self[4096] = {};
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) throw std::runtime_error("cannot find this program");
  constexpr int FewRows = 20000, ManyRows = 60000;
  const struct {
    int Case;
    const char* Name;
  } cases[] = {{11, "client object-API loop"},
               {0, "client isc_dsql_fetch loop"},
               {2, "ODBC native SQLBindCol, rowset 1000"},
               {1, "ODBC native SQLBindCol, rowset 1"},
               {4, "ODBC SQL_C_CHAR SQLBindCol, rowset 1000"},
               {3, "ODBC SQL_C_CHAR SQLBindCol, rowset 1"},
               {5, "ODBC SQLGetData per column"},
               {10, "ODBC static cursor, native, rowset 1000"},
               {13, "ODBC static cursor, native, rowset 1"}};
  std::vector<TCountRun> runs;
  for (const auto& c : cases)
    for (const int rows : {FewRows, ManyRows})
      runs.push_back({c.Case, rows, folder + "/case" + std::to_string(c.Case) + "-" + std::to_string(rows) + ".out"});
  // The runs in groups of jobs, each group started together and awaited.
  for (std::size_t first = 0; first < runs.size(); first += static_cast<std::size_t>(jobs)) {
    std::string command;
    for (std::size_t k = first; k < std::min(runs.size(), first + static_cast<std::size_t>(jobs)); ++k)
      command += "valgrind --tool=callgrind --callgrind-out-file=" + runs[k].OutFile + " " + self + " profile " +
                 std::to_string(runs[k].Case) + " " + std::to_string(runs[k].Rows) + " >" + runs[k].OutFile +
                 ".log 2>&1 & ";
    command += "wait";
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) std::printf("a valgrind group failed\n");
    for (std::size_t k = first; k < std::min(runs.size(), first + static_cast<std::size_t>(jobs)); ++k) {
      std::ifstream log(runs[k].OutFile + ".log");
      std::string line;
      bool done = false;
      while (std::getline(log, line))
        if (line.compare(0, 5, "case ") == 0 && line.find(" rows, sum ") != std::string::npos) done = true;
      if (done) runs[k].Instructions = BenchSupport::CallgrindTotal(runs[k].OutFile);
      if (runs[k].Instructions < 0) std::printf("case %d over %d rows failed (see %s.log)\n", runs[k].Case,
                                                runs[k].Rows, runs[k].OutFile.c_str());
    }
  }
  auto perRow = [&](int which) {
    long long few = -1, many = -1;
    for (const TCountRun& r : runs)
      if (r.Case == which) (r.Rows == FewRows ? few : many) = r.Instructions;
    return few < 0 || many < 0 ? -1.0 : static_cast<double>(many - few) / (ManyRows - FewRows);
  };
  const double limit = perRow(11);
  std::printf("instructions per row under callgrind, (%d rows - %d rows) / %d, whole process:\n", ManyRows, FewRows,
              ManyRows - FewRows);
  int rc = 0;
  for (const auto& c : cases) {
    const double value = perRow(c.Case);
    if (value < 0) {
      rc = 1;
      continue;
    }
    std::printf("  %-42s %9.1f", c.Name, value);
    if (c.Case != 11 && limit > 0) std::printf("  %.3fx the object-API loop (%+.1f per row)", value / limit, value - limit);
    std::printf("\n");
  }
  // Each static cursor against the forward-only cursor of its rowset.
  const double static1000 = perRow(10), forward1000 = perRow(2), static1 = perRow(13), forward1 = perRow(1);
  if (static1000 > 0 && forward1000 > 0 && static1 > 0 && forward1 > 0)
    std::printf("  static cursor against forward-only: rowset 1000 %.3fx, rowset 1 %.3fx\n", static1000 / forward1000,
                static1 / forward1);
  if (rc == 0) {
    for (const TCountRun& r : runs) {
      unlink(r.OutFile.c_str());
      unlink((r.OutFile + ".log").c_str());
    }
    rmdir(folder.c_str());
  } else {
    std::printf("outputs kept in %s\n", folder.c_str());
  }
  return rc;
}

// "odbc_fetch_bench memory [rows]": the resident memory of a process that
// reads the rows (default the million) once, each case in a fresh process
// of this program's profile mode: the object-API loop (no driver at all),
// then native types through the driver at rowsets of 1 and 1000. Each
// prints the whole process's resident set and its split by mapping once
// the last row is read. The table must hold the rows ("fill").
int Memory(int rows) {
  char self[4096] = {};
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) {
    std::printf("cannot find this program\n");
    return 1;
  }
  // The kernel maps the pages around a faulting one that are already in
  // the page cache, so a library's resident pages depend on how much of its
  // file the cache holds: the driver's file is read whole first (as right
  // after it is installed or linked), which makes the figure the same from
  // run to run and from one build of the driver to another.
  {
    const std::string driver = Env(
        "BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
    std::ifstream file(driver, std::ios::binary);
    char chunk[65536];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    }
  }
  const struct {
    int Case;
    const char* Name;
  } cases[] = {{11, "client object-API loop (no driver)"},
               {1, "ODBC native SQLBindCol, rowset 1"},
               {2, "ODBC native SQLBindCol, rowset 1000"},
               {14, "ODBC with NULLs and descriptor calls (after its rowset 1000 pass)"}};
  int rc = 0;
  for (const auto& c : cases) {
    std::printf("%s, %d rows:\n", c.Name, rows);
    std::fflush(stdout);
    const std::string command =
        std::string(self) + " profile " + std::to_string(c.Case) + " " + std::to_string(rows) + " memory";
    if (std::system(command.c_str()) != 0) rc = 1;
  }
  return rc;
}

int main(int argc, char** argv) {
  FirebirdBenchSupport::StartAllModules();
  if (argc > 1 && std::strcmp(argv[1], "callgrind") == 0) {
    int rc = 1;
    try {
      rc = Callgrind(argc > 2 ? std::max(1, std::atoi(argv[2])) : 4);
    } catch (const std::exception& e) {
      std::printf("error: %s\n", e.what());
    }
    StopModules();
    return rc;
  }
  if (argc > 1 && std::strcmp(argv[1], "memory") == 0) return Memory(argc > 2 ? std::max(1, std::atoi(argv[2])) : Rows);
  if (argc > 1 && std::strcmp(argv[1], "fill") == 0) {
    int rc = 1;
    try {
      const std::string driver = Env(
          "BRELIX_ODBC_DRIVER", (std::string(BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so").c_str());
      TDriverRegistration registration(driver);
      TOdbcConnection odbc;
      const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : Rows;
      if (odbc.Count(Table) < rows) PrepareData(odbc, rows);  // more rows serve as well
      rc = 0;
    } catch (const std::exception& e) {
      std::printf("error: %s\n", e.what());
    }
    StopModules();
    return rc;
  }
  if (argc > 3 && std::strcmp(argv[1], "profile") == 0) {
    int rc = 1;
    ReportMemory = argc > 4 && std::strcmp(argv[4], "memory") == 0;
    try {
      rc = Profile(std::atoi(argv[2]), std::atoi(argv[3]));
    } catch (const std::exception& e) {
      std::printf("error: %s\n", e.what());
    }
    StopModules();
    return rc;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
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
    TCase client{"client isc_dsql_fetch loop:", {}, {}, {}, {}};
    TCase objectLoop{"client object-API loop:", {}, {}, {}, {}};
    TCase cases[] = {{"ODBC native SQLBindCol, rowset 1:", {}, {}, {}, {}},
                     {"ODBC native SQLBindCol, rowset 1000:", {}, {}, {}, {}},
                     {"ODBC SQL_C_CHAR SQLBindCol, rowset 1:", {}, {}, {}, {}},
                     {"ODBC SQL_C_CHAR SQLBindCol, rowset 1000:", {}, {}, {}, {}},
                     {"ODBC SQLGetData per column:", {}, {}, {}, {}}};
    const struct {
      SQLULEN Rowset;
      TMode Mode;
    } shapes[] = {{1, mNative}, {1000, mNative}, {1, mChar}, {1000, mChar}, {1, mGetData}};
    TCase rawConnect{"client attach + detach x100:", {}, {}, {}, {}};
    TCase odbcConnect{"ODBC connect + disconnect x100:", {}, {}, {}, {}};
    for (int round = 0; round < rounds; ++round) {
      // The reference runs beside each case, so a busy moment of the
      // machine weighs on both sides of a ratio.
      for (std::size_t k = 0; k < std::size(cases); ++k) {
        const TResult a = ClientPass(*c);
        const TResult o = ObjectLoopPass(*c);
        const TResult d = OdbcPass(odbc, shapes[k].Rowset, shapes[k].Mode);
        client.Runs.push_back(a);
        objectLoop.Runs.push_back(o);
        objectLoop.Ratios.push_back(a.Seconds / o.Seconds);
        objectLoop.CpuRatios.push_back(o.CpuSeconds / std::max(a.CpuSeconds, 1e-9));
        cases[k].Runs.push_back(d);
        cases[k].Ratios.push_back(a.Seconds / d.Seconds);
        cases[k].CpuRatios.push_back(d.CpuSeconds / std::max(a.CpuSeconds, 1e-9));
        cases[k].ObjectCpuRatios.push_back(d.CpuSeconds / std::max(o.CpuSeconds, 1e-9));
        if (o.Rows != Rows || o.Checksum != a.Checksum) {
          std::printf("mismatch in %s: client loop %d rows (sum %lld), object-API loop %d rows (sum %lld)\n",
                      objectLoop.Name, a.Rows, a.Checksum, o.Rows, o.Checksum);
          rc = 1;
        }
        if (d.Rows != Rows || d.Checksum != a.Checksum) {
          std::printf("mismatch in %s: client loop %d rows (sum %lld), ODBC pass %d rows (sum %lld)\n",
                      cases[k].Name, a.Rows, a.Checksum, d.Rows, d.Checksum);
          rc = 1;
        }
      }
      const TResult a = RawConnectPass(*c);
      const TResult d = OdbcConnectPass(odbc);
      rawConnect.Runs.push_back(a);
      odbcConnect.Runs.push_back(d);
      odbcConnect.Ratios.push_back(a.Seconds / d.Seconds);
      odbcConnect.CpuRatios.push_back(d.CpuSeconds / std::max(a.CpuSeconds, 1e-9));
    }
    std::printf("%d rounds, 1,000,000 rows per pass; ratios are medians of per-round ratios to the reference\n",
                rounds);
    Report(client);
    Report(objectLoop);
    for (const TCase& k : cases) Report(k);
    std::printf("CPU against the object-API loop of the same round (medians):\n");
    for (const TCase& k : cases) std::printf("  %-36s %.3fx\n", k.Name, Median(k.ObjectCpuRatios));
    Report(rawConnect);
    Report(odbcConnect);
    // The static cursor (the rows read into the record store at execute)
    // beside forward-only and the object-API loop, native types at
    // rowsets of 1000 and 1.
    for (const SQLULEN rowset : {SQLULEN(1000), SQLULEN(1)}) {
      std::vector<double> toForward, toObject;
      std::vector<long> growth;
      for (int round = 0; round < rounds; ++round) {
        const TResult o = ObjectLoopPass(*c);
        const TResult f = OdbcPass(odbc, rowset, mNative);
        const TResult s = OdbcPass(odbc, rowset, mNative, SQL_CURSOR_STATIC);
        toForward.push_back(s.CpuSeconds / std::max(f.CpuSeconds, 1e-9));
        toObject.push_back(s.CpuSeconds / std::max(o.CpuSeconds, 1e-9));
        growth.push_back(s.MaxKB - s.StartKB);
        if (s.Rows != Rows || s.Checksum != f.Checksum) {
          std::printf("mismatch in the static cursor: %d rows (sum %lld), forward-only %d rows (sum %lld)\n", s.Rows,
                      s.Checksum, f.Rows, f.Checksum);
          rc = 1;
        }
      }
      std::printf("ODBC static cursor, native, rowset %lu: CPU %.3fx forward-only, %.3fx the object-API loop, "
                  "RSS growth max %ld KB\n",
                  static_cast<unsigned long>(rowset), Median(toForward), Median(toObject),
                  *std::max_element(growth.begin(), growth.end()));
    }
    std::printf("peak resident memory of the process: %ld KB\n", StatusKB("VmHWM:"));
    // pyodbc's fetchall, one round of the script beside one object-API
    // loop at a time: the Python process's CPU against the loop's.
    if (access("/usr/bin/python3", X_OK) == 0) {
      const std::string command =
          "/usr/bin/python3 " + std::string(BRELIX_SOURCE_DIR) + "/bench/pyodbc_fetchall.py 'Brelix Firebird Bench' 1";
      std::vector<double> ratios;
      for (int round = 0; round < rounds; ++round) {
        const TResult o = ObjectLoopPass(*c);
        std::fflush(stdout);
        FILE* script = popen(command.c_str(), "r");
        char line[512] = {};
        double pythonCpu = 0;
        while (script != nullptr && std::fgets(line, sizeof line, script) != nullptr) {
          const char* cpu = std::strstr(line, "(CPU ");
          if (cpu == nullptr) continue;
          pythonCpu = std::atof(cpu + 5);
          std::printf("  %s", line);
        }
        if (script == nullptr || pclose(script) != 0 || pythonCpu <= 0) {
          std::printf("pyodbc fetchall: failed\n");
          break;
        }
        ratios.push_back(pythonCpu / std::max(o.CpuSeconds, 1e-9));
      }
      if (!ratios.empty())
        std::printf("pyodbc fetchall of 1,000,000 rows: Python process CPU %.3fx the object-API loop (median of %zu)\n",
                    Median(ratios), ratios.size());
    }
    c->Disconnect();
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    rc = 1;
  }
  StopModules();
  return rc;
}
