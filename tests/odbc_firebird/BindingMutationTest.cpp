// No parameter binding reads or writes outside its buffers: a seeded
// mutation test of SQLBindParameter against the test server.
//
// From a seed, each binding is drawn afresh (its own generator from the seed
// and its index, so any one replays alone): the C type (every ODBC C type,
// intervals, GUID, numeric and the date and time structures among them,
// SQL_C_DEFAULT and codes that are none), the SQL type (every one, the wide,
// long, interval, GUID and BIT types, codes that are none), the column size
// (0, small, about the value's size, 2^15, 2^16, 2^29, 2^31 and 2^32 with
// their neighbours, the largest SQLULEN), the decimal digits (negative to
// large), the buffer length (0, exact, short, longer, huge), the
// length/indicator of each row (SQL_NULL_DATA, SQL_NTS, exact, short,
// longer than the buffer, none, SQL_DATA_AT_EXEC and SQL_LEN_DATA_AT_EXEC
// with the value sent by SQLPutData in pieces), the parameter array size
// (with and without the status and processed pointers), the direction
// (input, output, input-output, none of them), the way in (straight into
// the driver library, now and then through the unixODBC driver manager;
// SQLExecDirect or SQLPrepare and SQLExecute) and the statement over a
// table of every Firebird 3 column kind: INSERT, UPDATE ... WHERE,
// SELECT ... WHERE V = ?, SELECT CAST(? AS ...), {call P(?, ?)}, EXECUTE
// PROCEDURE and INSERT and UPDATE ... RETURNING, on UTF8, WIN1252 and NONE
// connections.
//
// What must hold for every binding:
// - the application's buffers are heap blocks of exactly the bytes the
//   binding lets the driver touch (value buffers, length/indicator arrays,
//   the status array, the processed count, each SQLPutData piece), so the
//   AddressSanitizer of the test build sees any read or write past them; a
//   buffer the driver may only read is unchanged after the calls, and an
//   output buffer's bytes outside the rows' stated lengths are too (the
//   Release build's only check);
// - every call answers a code its function may answer, and SQL_ERROR and
//   SQL_SUCCESS_WITH_INFO come with a diagnostic record;
// - afterwards a simple statement on the same statement handle works.
//
// The bindings run in child copies of this program, a few hundred each,
// several children at a time; each child writes a binding's description
// before it runs it, so a sanitizer report (which ends the child) or a
// crash names the binding, the seed and how to replay it. In the children
// an allocation the sanitizer cannot serve answers null (the driver's
// HY001), and in the Release build the address space is limited, so a
// binding that asks for gigabytes fails instead of exhausting the machine.
//
// Fixed bindings (FixedCase) keep what the draw found: a test of its own
// each, KnownFault_ while the fault stands.
//
// BRELIX_BINDING_SEEDS chooses the seeds (a count, a range "a-b" or a list
// "7,9"; default 1), BRELIX_BINDING_COUNT the bindings per seed (default
// DefaultCount), BRELIX_BINDING_PICK a range of binding indices of each
// seed to run alone ("123" or "100-123"), BRELIX_BINDING_JOBS the children
// at a time (default 3); BRELIX_BINDING_KNOWN draws the classes of known
// faults KnownFaultClass leaves out ("all", or a word of their names), and
// BRELIX_BINDING_VERBOSE prints every call's answer and the children's
// whole error output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"
#include "tests/odbc_firebird/SeedList.h"

extern char** environ;

// This file's own names: test files compile several to one translation unit.
namespace binding_mutation_test {

using namespace OdbcTest;

namespace {

// The bindings per seed CI runs (about a minute of one test process in the
// sanitizer build on a busy machine).
constexpr std::uint64_t DefaultCount = 2500;
// The bindings one child runs before the next child takes over.
constexpr std::uint64_t ChunkSize = 250;
constexpr const char* ChildVariable = "BRELIX_BINDING_CHILD";
// The seed that names the fixed bindings (FixedCase) instead of drawn ones.
constexpr std::uint64_t CaseSeed = ~std::uint64_t{0};

// ---- the types -----------------------------------------------------------

// A C or SQL type code: its name and, for a C type, the bytes of its value
// (0 for text and binary, whose length the binding gives; -1 for a code
// that is no type).
struct TTypeCode {
  SQLSMALLINT Code;
  const char* Name;
  int Size;
};

constexpr int IntervalSize = static_cast<int>(sizeof(SQL_INTERVAL_STRUCT));

const TTypeCode CTypes[] = {
    {SQL_C_CHAR, "SQL_C_CHAR", 0},
    {SQL_C_WCHAR, "SQL_C_WCHAR", 0},
    {SQL_C_BINARY, "SQL_C_BINARY", 0},
    {SQL_C_BIT, "SQL_C_BIT", 1},
    {SQL_C_TINYINT, "SQL_C_TINYINT", 1},
    {SQL_C_STINYINT, "SQL_C_STINYINT", 1},
    {SQL_C_UTINYINT, "SQL_C_UTINYINT", 1},
    {SQL_C_SHORT, "SQL_C_SHORT", 2},
    {SQL_C_SSHORT, "SQL_C_SSHORT", 2},
    {SQL_C_USHORT, "SQL_C_USHORT", 2},
    {SQL_C_LONG, "SQL_C_LONG", 4},
    {SQL_C_SLONG, "SQL_C_SLONG", 4},
    {SQL_C_ULONG, "SQL_C_ULONG", 4},
    {SQL_C_SBIGINT, "SQL_C_SBIGINT", 8},
    {SQL_C_UBIGINT, "SQL_C_UBIGINT", 8},
    {SQL_BIGINT, "SQL_BIGINT(as C type)", 8},
    {SQL_C_FLOAT, "SQL_C_FLOAT", 4},
    {SQL_C_DOUBLE, "SQL_C_DOUBLE", 8},
    {SQL_C_NUMERIC, "SQL_C_NUMERIC", static_cast<int>(sizeof(SQL_NUMERIC_STRUCT))},
    {SQL_C_DATE, "SQL_C_DATE", 6},
    {SQL_C_TIME, "SQL_C_TIME", 6},
    {SQL_C_TIMESTAMP, "SQL_C_TIMESTAMP", 16},
    {SQL_C_TYPE_DATE, "SQL_C_TYPE_DATE", 6},
    {SQL_C_TYPE_TIME, "SQL_C_TYPE_TIME", 6},
    {SQL_C_TYPE_TIMESTAMP, "SQL_C_TYPE_TIMESTAMP", 16},
    {SQL_C_GUID, "SQL_C_GUID", 16},
    {SQL_C_INTERVAL_YEAR, "SQL_C_INTERVAL_YEAR", IntervalSize},
    {SQL_C_INTERVAL_MONTH, "SQL_C_INTERVAL_MONTH", IntervalSize},
    {SQL_C_INTERVAL_DAY, "SQL_C_INTERVAL_DAY", IntervalSize},
    {SQL_C_INTERVAL_HOUR, "SQL_C_INTERVAL_HOUR", IntervalSize},
    {SQL_C_INTERVAL_MINUTE, "SQL_C_INTERVAL_MINUTE", IntervalSize},
    {SQL_C_INTERVAL_SECOND, "SQL_C_INTERVAL_SECOND", IntervalSize},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, "SQL_C_INTERVAL_YEAR_TO_MONTH", IntervalSize},
    {SQL_C_INTERVAL_DAY_TO_HOUR, "SQL_C_INTERVAL_DAY_TO_HOUR", IntervalSize},
    {SQL_C_INTERVAL_DAY_TO_MINUTE, "SQL_C_INTERVAL_DAY_TO_MINUTE", IntervalSize},
    {SQL_C_INTERVAL_DAY_TO_SECOND, "SQL_C_INTERVAL_DAY_TO_SECOND", IntervalSize},
    {SQL_C_INTERVAL_HOUR_TO_MINUTE, "SQL_C_INTERVAL_HOUR_TO_MINUTE", IntervalSize},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, "SQL_C_INTERVAL_HOUR_TO_SECOND", IntervalSize},
    {SQL_C_INTERVAL_MINUTE_TO_SECOND, "SQL_C_INTERVAL_MINUTE_TO_SECOND", IntervalSize},
};
const TTypeCode OddCTypes[] = {
    {SQL_C_DEFAULT, "SQL_C_DEFAULT", 0}, {0, "C type 0", -1},  {3, "C type 3", -1},
    {6, "C type 6", -1},                 {-1, "C type -1", -1}, {200, "C type 200", -1},
};

const TTypeCode SqlTypes[] = {
    {SQL_CHAR, "SQL_CHAR", 0},
    {SQL_VARCHAR, "SQL_VARCHAR", 0},
    {SQL_LONGVARCHAR, "SQL_LONGVARCHAR", 0},
    {SQL_WCHAR, "SQL_WCHAR", 0},
    {SQL_WVARCHAR, "SQL_WVARCHAR", 0},
    {SQL_WLONGVARCHAR, "SQL_WLONGVARCHAR", 0},
    {SQL_BINARY, "SQL_BINARY", 0},
    {SQL_VARBINARY, "SQL_VARBINARY", 0},
    {SQL_LONGVARBINARY, "SQL_LONGVARBINARY", 0},
    {SQL_BIT, "SQL_BIT", 0},
    {SQL_TINYINT, "SQL_TINYINT", 0},
    {SQL_SMALLINT, "SQL_SMALLINT", 0},
    {SQL_INTEGER, "SQL_INTEGER", 0},
    {SQL_BIGINT, "SQL_BIGINT", 0},
    {SQL_REAL, "SQL_REAL", 0},
    {SQL_FLOAT, "SQL_FLOAT", 0},
    {SQL_DOUBLE, "SQL_DOUBLE", 0},
    {SQL_NUMERIC, "SQL_NUMERIC", 0},
    {SQL_DECIMAL, "SQL_DECIMAL", 0},
    {SQL_DATE, "SQL_DATE", 0},
    {SQL_TIME, "SQL_TIME", 0},
    {SQL_TIMESTAMP, "SQL_TIMESTAMP", 0},
    {SQL_TYPE_DATE, "SQL_TYPE_DATE", 0},
    {SQL_TYPE_TIME, "SQL_TYPE_TIME", 0},
    {SQL_TYPE_TIMESTAMP, "SQL_TYPE_TIMESTAMP", 0},
    {SQL_GUID, "SQL_GUID", 0},
    {SQL_INTERVAL_YEAR, "SQL_INTERVAL_YEAR", 0},
    {SQL_INTERVAL_MONTH, "SQL_INTERVAL_MONTH", 0},
    {SQL_INTERVAL_DAY, "SQL_INTERVAL_DAY", 0},
    {SQL_INTERVAL_HOUR, "SQL_INTERVAL_HOUR", 0},
    {SQL_INTERVAL_MINUTE, "SQL_INTERVAL_MINUTE", 0},
    {SQL_INTERVAL_SECOND, "SQL_INTERVAL_SECOND", 0},
    {SQL_INTERVAL_YEAR_TO_MONTH, "SQL_INTERVAL_YEAR_TO_MONTH", 0},
    {SQL_INTERVAL_DAY_TO_HOUR, "SQL_INTERVAL_DAY_TO_HOUR", 0},
    {SQL_INTERVAL_DAY_TO_MINUTE, "SQL_INTERVAL_DAY_TO_MINUTE", 0},
    {SQL_INTERVAL_DAY_TO_SECOND, "SQL_INTERVAL_DAY_TO_SECOND", 0},
    {SQL_INTERVAL_HOUR_TO_MINUTE, "SQL_INTERVAL_HOUR_TO_MINUTE", 0},
    {SQL_INTERVAL_HOUR_TO_SECOND, "SQL_INTERVAL_HOUR_TO_SECOND", 0},
    {SQL_INTERVAL_MINUTE_TO_SECOND, "SQL_INTERVAL_MINUTE_TO_SECOND", 0},
};
// Codes the driver takes as SQL types without a data type of its own, and
// codes that are no SQL type.
const TTypeCode OddSqlTypes[] = {
    {-150, "SQL type -150", 0}, {-152, "SQL type -152", 0}, {-1000, "SQL type -1000", 0}, {0, "SQL type 0", 0},
    {13, "SQL type 13", 0},     {99, "SQL type 99", 0},     {114, "SQL type 114", 0},     {-200, "SQL type -200", 0},
};

template <std::size_t N>
const TTypeCode* Find(const TTypeCode (&table)[N], SQLSMALLINT code) {
  for (const TTypeCode& t : table)
    if (t.Code == code) return &t;
  return nullptr;
}
const TTypeCode* FindC(SQLSMALLINT code) {
  const TTypeCode* t = Find(CTypes, code);
  return t != nullptr ? t : Find(OddCTypes, code);
}
std::string CName(SQLSMALLINT code) {
  const TTypeCode* t = FindC(code);
  return t != nullptr ? t->Name : "C type " + std::to_string(code);
}
std::string SqlName(SQLSMALLINT code) {
  const TTypeCode* t = Find(SqlTypes, code);
  if (t == nullptr) t = Find(OddSqlTypes, code);
  return t != nullptr ? t->Name : "SQL type " + std::to_string(code);
}

bool IsIntervalSql(SQLSMALLINT type) { return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND; }
bool IsIntervalC(SQLSMALLINT type) { return type >= SQL_C_INTERVAL_YEAR && type <= SQL_C_INTERVAL_MINUTE_TO_SECOND; }

// The C type SQL_C_DEFAULT stands for with an SQL type (the ODBC table);
// 0 where no C type does.
SQLSMALLINT DefaultCType(SQLSMALLINT sqlType) {
  if (IsIntervalSql(sqlType)) return static_cast<SQLSMALLINT>(sqlType);  // the C interval codes are the same
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL: return SQL_C_CHAR;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_DATE:
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_GUID: return SQL_C_GUID;
    default: return 0;
  }
}

// The C type whose value the application's buffer holds: the bound one, or
// the one SQL_C_DEFAULT stands for (SQL_C_BINARY where none does: a buffer
// of the stated length).
SQLSMALLINT EffectiveCType(SQLSMALLINT cType, SQLSMALLINT sqlType) {
  if (cType != SQL_C_DEFAULT) return cType;
  const SQLSMALLINT d = DefaultCType(sqlType);
  return d != 0 ? d : SQL_C_BINARY;
}
// The bytes of a fixed-size C value, 0 for text and binary and for codes
// that are no C type (whose buffers are treated as binary ones).
int FixedSize(SQLSMALLINT effectiveCType) {
  const TTypeCode* t = FindC(effectiveCType);
  return t != nullptr && t->Size > 0 ? t->Size : 0;
}
bool IsTextC(SQLSMALLINT effectiveCType) { return effectiveCType == SQL_C_CHAR || effectiveCType == SQL_C_WCHAR; }

// ---- the tables --------------------------------------------------------

// One column kind: table BM_<k> (ID, V) and procedure BMP_<k> (A) RETURNS
// (B), all three of the kind's declaration; the C and SQL types an
// application would bind it with.
struct TColumnKind {
  const char* Decl;
  SQLSMALLINT CType;
  SQLSMALLINT SqlType;
  SQLULEN Size;
  SQLSMALLINT Digits;
  int Chars;              // declared characters of a text kind, else 0
  bool SingleByteText;    // CHAR or VARCHAR of a one-byte character set
};

const TColumnKind Columns[] = {
    {"SMALLINT", SQL_C_SSHORT, SQL_SMALLINT, 5, 0, 0, false},
    {"INTEGER", SQL_C_SLONG, SQL_INTEGER, 10, 0, 0, false},
    {"BIGINT", SQL_C_SBIGINT, SQL_BIGINT, 19, 0, 0, false},
    {"FLOAT", SQL_C_FLOAT, SQL_REAL, 7, 0, 0, false},
    {"DOUBLE PRECISION", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 0, false},
    {"NUMERIC(4,2)", SQL_C_NUMERIC, SQL_NUMERIC, 4, 2, 0, false},
    {"NUMERIC(9,3)", SQL_C_NUMERIC, SQL_NUMERIC, 9, 3, 0, false},
    {"NUMERIC(18,4)", SQL_C_NUMERIC, SQL_NUMERIC, 18, 4, 0, false},
    {"DECIMAL(18,0)", SQL_C_CHAR, SQL_DECIMAL, 18, 0, 0, false},
    {"NUMERIC(18,18)", SQL_C_DOUBLE, SQL_NUMERIC, 18, 18, 0, false},
    {"DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, 0, false},
    {"TIME", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 13, 4, 0, false},
    {"TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 24, 4, 0, false},
    {"BOOLEAN", SQL_C_BIT, SQL_BIT, 1, 0, 0, false},
    {"CHAR(1) CHARACTER SET UTF8", SQL_C_CHAR, SQL_CHAR, 1, 0, 1, false},
    {"CHAR(10) CHARACTER SET WIN1252", SQL_C_CHAR, SQL_CHAR, 10, 0, 10, true},
    {"VARCHAR(20) CHARACTER SET NONE", SQL_C_CHAR, SQL_VARCHAR, 20, 0, 20, true},
    {"VARCHAR(100) CHARACTER SET UTF8", SQL_C_WCHAR, SQL_WVARCHAR, 100, 0, 100, false},
    {"VARCHAR(8191) CHARACTER SET UTF8", SQL_C_WCHAR, SQL_WVARCHAR, 8191, 0, 8191, false},
    {"VARCHAR(8191) CHARACTER SET WIN1252", SQL_C_CHAR, SQL_VARCHAR, 8191, 0, 8191, true},
    {"VARCHAR(8192) CHARACTER SET WIN1252", SQL_C_CHAR, SQL_VARCHAR, 8192, 0, 8192, true},
    {"VARCHAR(32765) CHARACTER SET NONE", SQL_C_CHAR, SQL_VARCHAR, 32765, 0, 32765, true},
    {"CHAR(32767) CHARACTER SET WIN1252", SQL_C_CHAR, SQL_CHAR, 32767, 0, 32767, true},
    {"CHAR(16) CHARACTER SET OCTETS", SQL_C_GUID, SQL_GUID, 36, 0, 16, true},
    {"VARCHAR(32765) CHARACTER SET OCTETS", SQL_C_BINARY, SQL_VARBINARY, 32765, 0, 32765, true},
    {"BLOB SUB_TYPE TEXT CHARACTER SET UTF8", SQL_C_WCHAR, SQL_WLONGVARCHAR, 2147483647, 0, 0, false},
    {"BLOB SUB_TYPE TEXT CHARACTER SET WIN1252", SQL_C_CHAR, SQL_LONGVARCHAR, 2147483647, 0, 0, false},
    {"BLOB SUB_TYPE BINARY", SQL_C_BINARY, SQL_LONGVARBINARY, 2147483647, 0, 0, false},
};
constexpr int ColumnCount = static_cast<int>(sizeof Columns / sizeof Columns[0]);

std::string TableOf(int k) { return "BM_" + std::to_string(k); }
std::string ProcedureOf(int k) { return "BMP_" + std::to_string(k); }

// The statements a binding runs over column kind k (their markers are the
// parameters the binding draws; outputs after the markers are bound after
// them).
enum TStatementKind {
  skInsert,           // INSERT INTO BM_k (ID, V) VALUES (id, ?)
  skInsertTwo,        // INSERT INTO BM_k (ID, V) VALUES (?, ?)
  skUpdate,           // UPDATE BM_k SET V = ? WHERE ID = 1
  skSelectWhere,      // SELECT ID, V FROM BM_k WHERE V = ?
  skSelectCast,       // SELECT CAST(? AS decl) FROM RDB$DATABASE
  skCallEscape,       // {call BMP_k(?, ?)}: input, output
  skExecuteProcedure, // EXECUTE PROCEDURE BMP_k ?, output bound as 2
  skInsertReturning,  // INSERT ... VALUES (id, ?) RETURNING V, output bound as 2
  skUpdateReturning,  // UPDATE ... SET V = ? WHERE ID = 2 RETURNING ID, V, outputs bound as 2 and 3
  skStatementKinds
};
const char* const StatementNames[] = {"INSERT", "INSERT(2 markers)", "UPDATE", "SELECT WHERE", "SELECT CAST",
                                      "{call}", "EXECUTE PROCEDURE", "INSERT RETURNING", "UPDATE RETURNING"};

bool HasResultSet(int kind) { return kind == skSelectWhere || kind == skSelectCast; }

enum TCharset { csUtf8, csWin1252, csNone, csCount };
const char* const CharsetNames[] = {"UTF8", "WIN1252", "NONE"};

// ---- a binding -----------------------------------------------------------

// How a row's length/indicator word was chosen (for the description).
enum TIndicatorKind { ikNullData, ikNts, ikExact, ikShort, ikLonger, ikDataAtExec, ikLenDataAtExec, ikOdd, ikOutput };
const char* const IndicatorNames[] = {"NULL", "NTS", "exact", "short", "longer", "DAE", "LEN_DAE", "odd", "out"};

// One piece of a value sent at execution.
struct TPiece {
  SQLLEN Indicator = 0;
  std::string Bytes;  // what the piece's buffer holds (exactly its size)
};

struct TParam {
  SQLUSMALLINT Number = 1;
  SQLSMALLINT Direction = SQL_PARAM_INPUT;
  SQLSMALLINT CType = SQL_C_CHAR;
  SQLSMALLINT SqlType = SQL_VARCHAR;
  SQLULEN ColumnSize = 0;
  SQLSMALLINT Digits = 0;
  SQLLEN BufferLength = 0;
  bool NullValuePointer = false;  // ParameterValuePtr null
  bool NoIndicator = false;       // StrLen_or_IndPtr null
  // Per row: the indicator's kind and value, the bytes the row's buffer
  // holds (its value and, after SQL_NTS, the terminator), and the pieces
  // of a value sent at execution.
  std::vector<TIndicatorKind> Kinds;
  std::vector<SQLLEN> Indicators;
  std::vector<std::string> Values;
  std::vector<std::vector<TPiece>> Pieces;

  bool Reads() const { return Direction == SQL_PARAM_INPUT || Direction == SQL_PARAM_INPUT_OUTPUT; }
  bool Writes() const { return Direction == SQL_PARAM_OUTPUT || Direction == SQL_PARAM_INPUT_OUTPUT; }
};

struct TBinding {
  std::uint64_t Seed = 0;
  std::uint64_t Index = 0;
  bool Manager = false;  // through the driver manager
  int Charset = csUtf8;
  int Column = 0;
  int Statement = skInsert;
  SQLULEN ArraySize = 1;
  bool StatusArray = false;
  bool ProcessedCount = false;
  bool Prepare = false;
  bool FreshHandle = false;
  // Types, directions and lengths drawn from everything (else mostly from
  // what an application would bind, so that more bindings reach the
  // server).
  bool Wild = false;
  std::string Sql;
  std::vector<TParam> Params;
};

std::string LengthText(std::int64_t v) {
  if (v == SQL_NTS) return "SQL_NTS";
  if (v == SQL_NULL_DATA) return "SQL_NULL_DATA";
  if (v == SQL_DATA_AT_EXEC) return "SQL_DATA_AT_EXEC";
  if (v <= SQL_LEN_DATA_AT_EXEC_OFFSET) return "SQL_LEN_DATA_AT_EXEC(" + std::to_string(SQL_LEN_DATA_AT_EXEC_OFFSET - v) + ")";
  return std::to_string(v);
}

// One line naming everything the binding does.
std::string Describe(const TBinding& b) {
  std::ostringstream out;
  if (b.Seed == CaseSeed) out << "fixed binding " << b.Index << ": ";
  else out << "seed " << b.Seed << " binding " << b.Index << ": ";
  out << CharsetNames[b.Charset]
      << (b.Manager ? " via driver manager" : " direct") << ", " << StatementNames[b.Statement] << " on "
      << Columns[b.Column].Decl << " [" << b.Sql << "]" << (b.Prepare ? " prepared" : " exec-direct")
      << (b.FreshHandle ? " fresh-handle" : "") << (b.Wild ? " wild" : "") << ", paramset " << b.ArraySize
      << (b.StatusArray ? " +status" : "") << (b.ProcessedCount ? " +processed" : "");
  for (const TParam& p : b.Params) {
    out << " | p" << p.Number << " dir " << p.Direction << " " << CName(p.CType) << " as " << SqlName(p.SqlType)
        << " size " << p.ColumnSize << " digits " << p.Digits << " buflen " << p.BufferLength
        << (p.NullValuePointer ? " value-ptr-null" : "") << (p.NoIndicator ? " no-indicator" : "") << " rows [";
    for (std::size_t r = 0; r < p.Kinds.size(); ++r) {
      if (r > 0) out << ", ";
      out << IndicatorNames[p.Kinds[r]];
      if (!p.NoIndicator && p.Kinds[r] != ikOutput) out << "=" << LengthText(p.Indicators[r]);
      if (r < p.Values.size() && !p.Values[r].empty()) out << " value " << p.Values[r].size() << "B";
      if (r < p.Pieces.size() && !p.Pieces[r].empty()) {
        out << " pieces(";
        for (std::size_t i = 0; i < p.Pieces[r].size(); ++i)
          out << (i ? " " : "") << LengthText(p.Pieces[r][i].Indicator) << "/" << p.Pieces[r][i].Bytes.size() << "B";
        out << ")";
      }
    }
    out << "]";
  }
  return out.str();
}

// ---- the known faults ------------------------------------------------------

// The classes of binding that still overrun a buffer, left out of the draw
// until their fault is mended: each a test of the binding's fields that
// answers the fault's name (drop its lines when it is mended). None at
// present. BRELIX_BINDING_KNOWN draws them too (see KnownFaultsDrawn).
const char* KnownFaultClass(const TBinding& /*b*/) { return nullptr; }

// BRELIX_BINDING_KNOWN: "all" draws every class KnownFaultClass names,
// other text the classes whose name contains it ("interval"); empty or
// unset, none.
std::string KnownFaultsDrawn() {
  const char* v = std::getenv("BRELIX_BINDING_KNOWN");
  return v != nullptr ? v : "";
}
bool Excluded(const TBinding& b, const std::string& drawn) {
  const char* known = KnownFaultClass(b);
  if (known == nullptr) return false;
  return !(drawn == "all" || (!drawn.empty() && std::string(known).find(drawn) != std::string::npos));
}

// ---- drawing a binding -----------------------------------------------------

class TDraw {
 public:
  explicit TDraw(std::uint64_t seed) : Rng(seed) {}
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Rng() % n; }
  bool Chance(int percent) { return Below(100) < static_cast<std::uint64_t>(percent); }
  template <typename T, std::size_t N>
  const T& Pick(const T (&table)[N]) {
    return table[Below(N)];
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Rng()); }
  std::uint64_t Bits() { return Rng(); }

 private:
  std::mt19937_64 Rng;
};

const SQLULEN SizeEdges[] = {0,
                             1,
                             2,
                             3,
                             4,
                             8,
                             16,
                             17,
                             28,
                             38,
                             39,
                             255,
                             8191,
                             8192,
                             32765,
                             32767,
                             32768,
                             32769,
                             65535,
                             65536,
                             65537,
                             (SQLULEN{1} << 29) - 1,
                             SQLULEN{1} << 29,
                             SQLULEN{1} << 30,
                             (SQLULEN{1} << 31) - 1,
                             SQLULEN{1} << 31,
                             (SQLULEN{1} << 32) - 1,
                             SQLULEN{1} << 32,
                             (SQLULEN{1} << 32) + 1,
                             SQLULEN{1} << 40,
                             ~SQLULEN{0} >> 1,
                             ~SQLULEN{0}};
const SQLSMALLINT DigitEdges[] = {-32768, -100, -1, 0, 1, 2, 4, 9, 15, 18, 19, 38, 39, 100, 32767};
const std::size_t LengthEdges[] = {8190, 8191, 8192, 16383, 16384, 32764, 32765, 32766, 32767, 32768, 65535, 65536, 70000};
// Buffer lengths past anything the application holds: only for an input
// value read by its length/indicator (the driver reads no more).
const SQLLEN HugeBufferLengths[] = {SQLLEN{1} << 30, (SQLLEN{1} << 31) - 1, SQLLEN{1} << 31, (SQLLEN{1} << 32) + 5,
                                   static_cast<SQLLEN>(~std::uint64_t{0} >> 1)};

// A value's text: digits and number forms, dates, Latin-1, UTF-8 and bytes
// that are no text of any set.
std::string TextBytes(TDraw& d, std::size_t n) {
  static const char* const Samples[] = {"12",          "-4.5e3",    "0.000001",   "99999999999999999999999",
                                        "2024-02-29",  "23:59:59.9999", "2024-02-29 23:59:59.123456789",
                                        "1 12:30:00",  "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "true",
                                        "{12345678-1234-1234-1234-123456789ABC}", " ", "NaN", "1e400"};
  std::string out;
  const int style = static_cast<int>(d.Below(4));
  while (out.size() < n) {
    switch (style) {
      case 0: out += d.Pick(Samples); break;
      case 1: out += static_cast<char>('a' + d.Below(26)); break;
      case 2: out += static_cast<char>(0x80 + d.Below(0x80)); break;
      default: {
        char c = static_cast<char>(d.Byte());
        out += c == 0 ? 'z' : c;
      }
    }
  }
  out.resize(n);
  return out;
}

// n bytes of UTF-16 text (n even unless the binding is odd), lone
// surrogates among them now and then, no zero unit.
std::string WideBytes(TDraw& d, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    std::uint16_t unit;
    switch (d.Below(5)) {
      case 0: unit = static_cast<std::uint16_t>('0' + d.Below(10)); break;
      case 1: unit = static_cast<std::uint16_t>(0xD800 + d.Below(0x800)); break;
      case 2: unit = static_cast<std::uint16_t>(0x80 + d.Below(0x780)); break;
      default: unit = static_cast<std::uint16_t>('a' + d.Below(26));
    }
    out.append(reinterpret_cast<const char*>(&unit), 2);
  }
  out.resize(n);
  return out;
}

// A fixed-size C value: a sensible one or any bytes.
std::string FixedBytes(TDraw& d, SQLSMALLINT cType, int size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  for (char& c : out) c = static_cast<char>(d.Byte());
  if (d.Chance(40)) return out;  // any bytes
  switch (cType) {
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      SQL_DATE_STRUCT v = Date(static_cast<int>(d.Below(3000)), static_cast<int>(d.Below(14)), static_cast<int>(d.Below(33)));
      std::memcpy(&out[0], &v, sizeof v);
      break;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      SQL_TIME_STRUCT v = Time(static_cast<int>(d.Below(25)), static_cast<int>(d.Below(61)), static_cast<int>(d.Below(61)));
      std::memcpy(&out[0], &v, sizeof v);
      break;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT v = Stamp(static_cast<int>(d.Below(3000)), static_cast<int>(d.Below(14)),
                                     static_cast<int>(d.Below(33)), static_cast<int>(d.Below(25)),
                                     static_cast<int>(d.Below(61)), static_cast<int>(d.Below(61)),
                                     static_cast<SQLUINTEGER>(d.Below(1100000000)));
      std::memcpy(&out[0], &v, sizeof v);
      break;
    }
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT v{};
      v.precision = static_cast<SQLCHAR>(d.Below(45));
      v.scale = static_cast<SQLSCHAR>(static_cast<int>(d.Below(50)) - 10);
      v.sign = static_cast<SQLCHAR>(d.Below(3));
      for (std::size_t i = 0; i < sizeof v.val; ++i) v.val[i] = d.Chance(50) ? d.Byte() : 0;
      std::memcpy(&out[0], &v, sizeof v);
      break;
    }
    default:
      if (IsIntervalC(cType)) {
        SQL_INTERVAL_STRUCT v{};
        v.interval_type = static_cast<SQLINTERVAL>(d.Chance(80) ? cType - 100 : static_cast<int>(d.Below(20)));
        v.interval_sign = static_cast<SQLSMALLINT>(d.Below(2));
        v.intval.day_second.day = static_cast<SQLUINTEGER>(d.Below(100000));
        v.intval.day_second.hour = static_cast<SQLUINTEGER>(d.Below(30));
        v.intval.day_second.minute = static_cast<SQLUINTEGER>(d.Below(70));
        v.intval.day_second.second = static_cast<SQLUINTEGER>(d.Below(70));
        v.intval.day_second.fraction = static_cast<SQLUINTEGER>(d.Bits());
        std::memcpy(&out[0], &v, sizeof v);
      } else if (size >= 2) {
        // Small integers, floating values near the edges.
        if (cType == SQL_C_DOUBLE) {
          const double values[] = {0.0, -1.5, 1e308, -1e-308, 12345.6789, 9.2233720368547758e18};
          std::memcpy(&out[0], &values[d.Below(6)], 8);
        } else if (cType == SQL_C_FLOAT) {
          const float values[] = {0.0f, -1.5f, 3.4e38f, 1e-38f, 12345.67f};
          std::memcpy(&out[0], &values[d.Below(5)], 4);
        } else {
          for (int i = 1; i < size; ++i) out[i] = d.Chance(50) ? 0 : static_cast<char>(0xFF);
        }
      }
  }
  return out;
}

std::size_t DrawValueLength(TDraw& d, const TColumnKind& column, SQLULEN rows) {
  const std::uint64_t pick = d.Below(100);
  if (pick < 10) return 0;
  if (pick < 55) return 1 + d.Below(20);
  if (pick < 75 && column.Chars > 0) return static_cast<std::size_t>(column.Chars) + d.Below(3) - 1 + d.Below(2) * static_cast<std::size_t>(column.Chars);
  if (pick < 85) return 100 + d.Below(300);
  // The long edges, few of them in arrays (time, not reach).
  if (rows > 1 && d.Chance(70)) return 30 + d.Below(50);
  return d.Pick(LengthEdges);
}

void DrawParam(TDraw& d, const TBinding& b, TParam& p, SQLSMALLINT naturalDirection, const TColumnKind& column) {
  // Direction.
  if (d.Chance(b.Wild ? 80 : 98)) {
    p.Direction = naturalDirection;
  } else {
    const SQLSMALLINT directions[] = {SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT_OUTPUT, 0, 99};
    p.Direction = d.Pick(directions);
  }
  // Types.
  const std::uint64_t c = d.Below(100);
  p.CType = c < (b.Wild ? 40 : 60) ? column.CType : c < 90 || !b.Wild ? d.Pick(CTypes).Code : d.Pick(OddCTypes).Code;
  const std::uint64_t s = d.Below(100);
  p.SqlType = s < (b.Wild ? 40 : 60) ? column.SqlType : s < 94 || !b.Wild ? d.Pick(SqlTypes).Code : d.Pick(OddSqlTypes).Code;
  const SQLSMALLINT effective = EffectiveCType(p.CType, p.SqlType);
  const int fixed = FixedSize(effective);
  const bool wide = effective == SQL_C_WCHAR;
  const std::size_t unit = wide ? 2 : 1;
  const SQLULEN rows = b.ArraySize == 0 ? 1 : std::min<SQLULEN>(b.ArraySize, 64);

  // Value lengths per row (bytes, before any terminator).
  std::vector<std::size_t> lengths(rows);
  for (std::size_t& n : lengths) n = fixed > 0 ? static_cast<std::size_t>(fixed) : DrawValueLength(d, column, rows) * unit;
  if (wide && d.Chance(5) && lengths[0] > 0) --lengths[0];  // an odd byte count
  const std::size_t typical = lengths[0];

  // Column size and decimal digits.
  const std::uint64_t z = d.Below(100);
  if (z < 25) p.ColumnSize = column.Size;
  else if (z < 50) p.ColumnSize = typical / unit + d.Below(3) - 1 + (typical == 0 ? 1 : 0);
  else p.ColumnSize = d.Pick(SizeEdges);
  p.Digits = d.Chance(b.Wild ? 50 : 85) ? column.Digits : d.Pick(DigitEdges);

  // The buffer length (the row stride of an array of text or binary).
  const bool maySayHuge = fixed > 0 || (p.Direction == SQL_PARAM_INPUT && rows == 1);
  const std::uint64_t l = d.Below(100);
  if (fixed > 0) {
    const SQLLEN fixedChoices[] = {0, fixed, fixed - 1, fixed + 1, 1000, SQLLEN{1} << 31, -1};
    p.BufferLength = b.Wild ? d.Pick(fixedChoices) : fixedChoices[d.Below(6)];
  } else if (l < 30) {
    p.BufferLength = static_cast<SQLLEN>(typical);
  } else if (l < 45) {
    p.BufferLength = static_cast<SQLLEN>(typical + unit);
  } else if (l < 55) {
    p.BufferLength = static_cast<SQLLEN>(typical / 2);
  } else if (l < 63) {
    p.BufferLength = 0;
  } else if (l < 75) {
    p.BufferLength = static_cast<SQLLEN>(typical + 1 + d.Below(100));
  } else if (l < 85) {
    const SQLLEN edges[] = {1, 2, 3, 255, 8191, 8192, 32767, 32768, 65536};
    p.BufferLength = d.Pick(edges);
  } else if (l < 92 && maySayHuge) {
    p.BufferLength = d.Pick(HugeBufferLengths);
  } else if (l < 94 && b.Wild) {
    p.BufferLength = -1 - static_cast<SQLLEN>(d.Below(3));  // refused (HY090)
  } else {
    p.BufferLength = static_cast<SQLLEN>(typical);
  }
  const bool huge = fixed == 0 && p.BufferLength > (SQLLEN{1} << 20);

  p.NullValuePointer = d.Chance(3);
  p.NoIndicator = d.Chance(8);
  // Without an indicator a binary input is read for its buffer length;
  // that needs a buffer of that length.
  if (p.NoIndicator && huge && !IsTextC(effective)) p.NoIndicator = false;
  // Nor can rows of an array without a length end within a stride shorter
  // than a character.
  if (p.NoIndicator && rows > 1 && (huge || p.BufferLength < static_cast<SQLLEN>(unit))) p.NoIndicator = false;

  // Rows.
  const bool sameKind = d.Chance(60);
  TIndicatorKind shared = ikExact;
  for (SQLULEN r = 0; r < rows; ++r) {
    TIndicatorKind kind;
    if (!p.Reads() && d.Chance(85)) {
      kind = ikOutput;
    } else if (r > 0 && sameKind) {
      kind = shared;
    } else {
      const std::uint64_t k = d.Below(100);
      kind = k < 10 ? ikNullData
             : k < 25 ? ikNts
             : k < 50 ? ikExact
             : k < 58 ? ikShort
             : k < 66 ? ikLonger
             : k < 80 ? ikDataAtExec
             : k < 92 ? ikLenDataAtExec
                      : ikOdd;
      if (huge && kind == ikNts && !IsTextC(effective)) kind = ikExact;
      if (r == 0) shared = kind;
    }
    if (p.NoIndicator && kind != ikOutput) kind = ikNts;  // the value is read as if SQL_NTS were given
    std::size_t n = lengths[r];
    // A row of an array ends within its stride (the buffer length): an
    // application's terminated text does.
    if (kind == ikNts && rows > 1 && fixed == 0) {
      if (p.BufferLength < static_cast<SQLLEN>(unit) || huge) kind = ikExact;
      else n = std::min(n, static_cast<std::size_t>(p.BufferLength) - unit);
    }
    SQLLEN indicator = 0;
    std::string value;
    switch (kind) {
      case ikNullData: indicator = SQL_NULL_DATA; break;
      case ikNts: indicator = SQL_NTS; break;
      case ikExact: indicator = static_cast<SQLLEN>(n); break;
      case ikShort: indicator = static_cast<SQLLEN>(n / 2); break;
      case ikLonger:
        // Longer than the stated buffer; the bytes are there all the same.
        if (!huge && p.BufferLength >= 0) n = std::max(n, static_cast<std::size_t>(p.BufferLength) + 1 + d.Below(40));
        indicator = static_cast<SQLLEN>(n);
        break;
      case ikDataAtExec: indicator = SQL_DATA_AT_EXEC; break;
      case ikLenDataAtExec: indicator = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(d.Chance(20) ? d.Bits() % 100000000 : n)); break;
      case ikOdd: {
        const SQLLEN odd[] = {SQL_DEFAULT_PARAM, SQL_COLUMN_IGNORE, SQL_NO_TOTAL, -7, -99};
        indicator = d.Pick(odd);
        break;
      }
      case ikOutput: indicator = static_cast<SQLLEN>(0x5A5A5A5A5A5A5A5ALL); break;
    }
    // The bytes the row's buffer starts with.
    const bool readsValue = kind == ikNts || kind == ikExact || kind == ikShort || kind == ikLonger || kind == ikOdd;
    if (readsValue) {
      if (fixed > 0) value = FixedBytes(d, effective, fixed);
      else if (wide) value = WideBytes(d, n);
      else if (effective == SQL_C_CHAR) value = TextBytes(d, n);
      else {
        value.resize(n);
        for (char& ch : value) ch = static_cast<char>(d.Byte());
      }
      if (kind == ikNts && fixed == 0) {
        value.resize(value.size() / unit * unit);  // a terminator on a character's boundary
        value.append(unit, '\0');
      }
      // Without a length a binary value is its buffer's length.
      if (kind == ikNts && !IsTextC(effective) && fixed == 0 && p.BufferLength > 0 && !huge)
        value.resize(std::max(value.size(), static_cast<std::size_t>(p.BufferLength)), 'b');
    }
    p.Kinds.push_back(kind);
    p.Indicators.push_back(indicator);
    p.Values.push_back(value);
    // Pieces of a value at execution.
    std::vector<TPiece> pieces;
    if (kind == ikDataAtExec || kind == ikLenDataAtExec) {
      const int count = 1 + static_cast<int>(d.Below(d.Chance(20) ? 6 : 3));
      for (int i = 0; i < count; ++i) {
        TPiece piece;
        const std::uint64_t k = d.Below(100);
        std::size_t bytes = fixed > 0 ? static_cast<std::size_t>(fixed) : d.Below(n + 2) * (d.Chance(10) ? 1 : unit);
        if (k < 8 && i == 0) {
          piece.Indicator = SQL_NULL_DATA;
          bytes = fixed > 0 ? static_cast<std::size_t>(fixed) : 0;
        } else if (k < 25 && IsTextC(effective)) {
          piece.Indicator = SQL_NTS;
          bytes = bytes / unit * unit;
        } else if (k < 30) {
          const SQLLEN odd[] = {0, SQL_DEFAULT_PARAM, -7, SQL_NO_TOTAL};
          piece.Indicator = d.Pick(odd);
        } else {
          piece.Indicator = static_cast<SQLLEN>(bytes);
        }
        if (fixed > 0) piece.Bytes = FixedBytes(d, effective, fixed);
        else if (wide) piece.Bytes = WideBytes(d, bytes);
        else if (effective == SQL_C_CHAR) piece.Bytes = TextBytes(d, bytes);
        else {
          piece.Bytes.resize(bytes);
          for (char& ch : piece.Bytes) ch = static_cast<char>(d.Byte());
        }
        if (piece.Indicator == SQL_NTS) piece.Bytes.append(unit, '\0');
        pieces.push_back(piece);
      }
    }
    p.Pieces.push_back(pieces);
  }
}

// The text of a statement kind over column kind k (a row key made from
// index), with the markers (inputs) and the outputs bound after them.
std::string StatementText(int kind, int k, std::uint64_t index, int& inputs, int& outputs) {
  const std::string table = TableOf(k);
  const std::string procedure = ProcedureOf(k);
  const std::string id = std::to_string(1000 + (index % 1000000));
  inputs = 1;
  outputs = 0;
  switch (kind) {
    case skInsert: return "INSERT INTO " + table + " (ID, V) VALUES (" + id + ", ?)";
    case skInsertTwo: inputs = 2; return "INSERT INTO " + table + " (ID, V) VALUES (?, ?)";
    case skUpdate: return "UPDATE " + table + " SET V = ? WHERE ID = 1";
    case skSelectWhere: return "SELECT ID, V FROM " + table + " WHERE V = ?";
    case skSelectCast: return std::string("SELECT CAST(? AS ") + Columns[k].Decl + ") FROM RDB$DATABASE";
    case skCallEscape: outputs = 1; return "{call " + procedure + "(?, ?)}";
    case skExecuteProcedure: outputs = 1; return "EXECUTE PROCEDURE " + procedure + " ?";
    case skInsertReturning: outputs = 1; return "INSERT INTO " + table + " (ID, V) VALUES (" + id + ", ?) RETURNING V";
    case skUpdateReturning: outputs = 2; return "UPDATE " + table + " SET V = ? WHERE ID = 2 RETURNING ID, V";
    default: return "";
  }
}

// The binding of index of seed, drawn with the known faults' classes left
// out unless they are asked for (a binding in one is drawn again, from the
// same generator).
TBinding DrawBinding(std::uint64_t seed, std::uint64_t index, const std::string& knownFaults) {
  TDraw d(seed * 0x9E3779B97F4A7C15ULL + index * 0xBF58476D1CE4E5B9ULL + 1);
  for (;;) {
    TBinding b;
    b.Seed = seed;
    b.Index = index;
    b.Manager = d.Chance(12);
    const std::uint64_t cs = d.Below(100);
    b.Charset = b.Manager || cs < 45 ? csUtf8 : cs < 75 ? csWin1252 : csNone;
    b.Column = static_cast<int>(d.Below(ColumnCount));
    b.Statement = static_cast<int>(d.Below(skStatementKinds));
    const std::uint64_t a = d.Below(100);
    const SQLULEN arraySizes[] = {2, 3, 4, 5};
    b.ArraySize = a < 72 ? 1 : a < 94 ? d.Pick(arraySizes) : a < 97 ? 7 + d.Below(20) : 0;
    b.StatusArray = b.ArraySize != 1 && d.Chance(60);
    b.ProcessedCount = b.ArraySize != 1 && d.Chance(60);
    b.Prepare = d.Chance(50);
    b.FreshHandle = d.Chance(15);
    b.Wild = d.Chance(40);
    const TColumnKind& column = Columns[b.Column];
    int inputs = 1, outputs = 0;
    b.Sql = StatementText(b.Statement, b.Column, index, inputs, outputs);
    static const TColumnKind IdColumn = {"INTEGER", SQL_C_SLONG, SQL_INTEGER, 10, 0, 0, false};
    for (int k = 0; k < inputs + outputs; ++k) {
      TParam p;
      p.Number = static_cast<SQLUSMALLINT>(k + 1);
      const bool isId = (b.Statement == skInsertTwo && k == 0) || (b.Statement == skUpdateReturning && k == 1);
      DrawParam(d, b, p, k < inputs ? SQL_PARAM_INPUT : SQL_PARAM_OUTPUT, isId ? IdColumn : column);
      b.Params.push_back(p);
    }
    if (!Excluded(b, knownFaults)) return b;
  }
}

// ---- fixed bindings ------------------------------------------------------

// A parameter of fixed rows: each row's indicator kind and the bytes its
// buffer holds.
TParam MakeParam(SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size,
                 SQLLEN bufferLength, const std::vector<std::pair<TIndicatorKind, std::string>>& rows) {
  TParam p;
  p.Number = number;
  p.Direction = direction;
  p.CType = cType;
  p.SqlType = sqlType;
  p.ColumnSize = size;
  p.BufferLength = bufferLength;
  for (const auto& row : rows) {
    p.Kinds.push_back(row.first);
    p.Values.push_back(row.second);
    p.Pieces.emplace_back();
    p.Indicators.push_back(row.first == ikNullData ? SQL_NULL_DATA
                           : row.first == ikNts    ? SQL_NTS
                           : row.first == ikOutput ? static_cast<SQLLEN>(0x5A5A5A5A5A5A5A5ALL)
                                                   : static_cast<SQLLEN>(row.second.size()));
  }
  return p;
}

template <typename T>
std::string BytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The fixed bindings: each a fault this test found (named by the test that
// runs it) or the case a mended one keeps.
TBinding FixedCase(std::uint64_t number) {
  TBinding b;
  b.Seed = CaseSeed;
  b.Index = number;
  const std::pair<TIndicatorKind, std::string> null{ikNullData, ""}, out{ikOutput, ""};
  auto text = [](const std::string& v) { return std::make_pair(ikExact, v); };
  SQL_INTERVAL_STRUCT interval{};
  interval.interval_type = SQL_IS_DAY_TO_HOUR;
  interval.intval.day_second.day = 2;
  interval.intval.day_second.hour = 3;
  const double one = 1.5;
  auto setup = [&](int charset, int column, int statement, SQLULEN rows, bool prepare) {
    b.Charset = charset;
    b.Column = column;
    b.Statement = statement;
    b.ArraySize = rows;
    b.Prepare = prepare;
    int inputs = 0, outputs = 0;
    b.Sql = StatementText(statement, column, number, inputs, outputs);
  };
  switch (number) {
    case 0:  // a parameter array row of 65,531 bytes into VARCHAR(32765)
      setup(csUtf8, 24, skUpdate, 2, true);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 65531, 65531,
                            {text(std::string(65531, 'x')), text("abc")})};
      break;
    case 1:  // outputs of a parameter array, one of SQL_LONGVARCHAR
      setup(csUtf8, 19, skUpdateReturning, 2, true);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_VARCHAR, 3, 4, {null, null}),
                  MakeParam(2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_LONGVARCHAR, 10, 4, {out, out}),
                  MakeParam(3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 11, {out, out})};
      break;
    case 2:  // SQL_C_DEFAULT doubles in a parameter array, buffer length 16
      setup(csUtf8, 2, skInsert, 2, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_DOUBLE, 15, 16,
                            {text(BytesOf(one)), text(BytesOf(one))})};
      break;
    case 3:  // a RETURNING value of VARCHAR(20) into an output declared DECIMAL
      setup(csWin1252, 16, skInsertReturning, 1, true);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 21, {text("abc")}),
                  MakeParam(2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_DECIMAL, 7, 8, {out})};
      break;
    case 4:  // a procedure's CHAR(16) output declared SQL_GUID of 32,769 characters
      setup(csWin1252, 23, skCallEscape, 1, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 16, 16, {text(std::string(16, 'g'))}),
                  MakeParam(2, SQL_PARAM_OUTPUT, SQL_C_GUID, SQL_GUID, 32769, 16, {out})};
      break;
    case 5:  // an input-output parameter of the ARRAY SQL type in a SELECT
      setup(csUtf8, 8, skSelectWhere, 1, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, -1000, 18, 20, {text("abc")})};
      break;
    case 6:  // SQL_C_INTERVAL_DAY_TO_HOUR sent as SQL_INTERVAL_DAY
      setup(csUtf8, 13, skUpdate, 1, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_INTERVAL_DAY_TO_HOUR, SQL_INTERVAL_DAY, 2, 28,
                            {text(BytesOf(interval))})};
      break;
    case 7:  // one row of VARCHAR declared 2^32 - 1 characters
      setup(csNone, 16, skUpdate, 1, true);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4294967295u, 0, {null})};
      break;
    case 8:  // the RETURNING value of a UTF8 VARCHAR(8191) on a UTF8 connection
      setup(csUtf8, 18, skUpdateReturning, 1, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 11, {null}),
                  MakeParam(2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 4, {out})};
      break;
    case 9:  // a procedure's text output into 3 and into 0 bytes of SQL_C_CHAR
    case 10:
      setup(csUtf8, 17, skCallEscape, 1, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 6, {text("abcdef")}),
                  MakeParam(2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 100, number == 9 ? 3 : 0, {out})};
      break;
    case 11:  // ... and into 6 and 1 bytes of SQL_C_WCHAR
    case 12:
      setup(csUtf8, 17, skCallEscape, 1, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 6, {text("abcdef")}),
                  MakeParam(2, SQL_PARAM_OUTPUT, SQL_C_WCHAR, SQL_WVARCHAR, 100, number == 11 ? 6 : 1, {out})};
      break;
    case 13:  // a record bound as input after a RETURNING statement's markers
      setup(csWin1252, 9, skUpdateReturning, 1, true);
      b.FreshHandle = true;
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_WVARCHAR, 3, 9, {null}),
                  MakeParam(2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 4, 4, {out}),
                  MakeParam(3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_GUID, 19, 18, {text(std::string(22, 'q'))})};
      break;
    case 14:  // a wide text declared the largest SQLLEN
      setup(csUtf8, 12, skUpdate, 1, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_WLONGVARCHAR, 9223372036854775807u, 17,
                            {text(BytesOf(Stamp(2024, 2, 29, 12, 0, 0, 0)))})};
      break;
    case 15:  // UTF-16 rows 179 bytes apart (the second at an odd address)
      setup(csUtf8, 25, skUpdate, 2, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_LONGVARBINARY, 180, 179,
                            {text(std::string("4\0001\0004\0002\0", 8)), text(std::string("4\0001\0", 4))})};
      break;
    case 17:  // UTF-16 rows 1 byte apart into a WIN1252 text on a WIN1252 connection
      setup(csWin1252, 26, skUpdate, 2, false);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_LONGVARCHAR, 100, 1,
                            {text(std::string("a\0b\0c\0d\0e\0", 10)), text(std::string("f\0g\0h\0i\0j\0", 10))})};
      break;
    case 18:  // the RETURNING value of a CHAR(32767) into an output declared ARRAY
      setup(csWin1252, 22, skInsertReturning, 1, true);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 11, {text("abc")}),
                  MakeParam(2, SQL_PARAM_OUTPUT, SQL_C_CHAR, -1000, 32766, 32766, {out})};
      break;
    case 16:  // a procedure's binary blob output into 0 bytes of SQL_C_BINARY
      setup(csWin1252, 27, skExecuteProcedure, 1, true);
      b.Params = {MakeParam(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARCHAR, 12, 6, {text(std::string(22, 'b'))}),
                  MakeParam(2, SQL_PARAM_OUTPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 8191, 0, {out})};
      break;
  }
  return b;
}

// ---- running a binding (in the child) --------------------------------------

// An application buffer: a heap block of exactly its size, with what it
// held after the application filled it, and which of its bytes the driver
// may write.
class TAppBuffer {
 public:
  explicit TAppBuffer(std::size_t size) : Size(size), Data(static_cast<std::uint8_t*>(std::malloc(size))) {
    if (Data == nullptr && size > 0) throw std::bad_alloc();
    Writable.assign(size, false);
  }
  ~TAppBuffer() { std::free(Data); }
  TAppBuffer(const TAppBuffer&) = delete;
  TAppBuffer& operator=(const TAppBuffer&) = delete;

  void Fill(std::uint8_t byte) {
    if (Size > 0) std::memset(Data, byte, Size);
  }
  void Put(std::size_t at, const std::string& bytes) {
    if (!bytes.empty()) std::memcpy(Data + at, bytes.data(), bytes.size());
  }
  void AllowWrites(std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count && i < Size; ++i) Writable[i] = true;
  }
  void Snapshot() { Before.assign(reinterpret_cast<const char*>(Data), Size); }
  // The first byte the driver changed without leave, or -1.
  std::int64_t FirstForeignWrite() const {
    for (std::size_t i = 0; i < Size; ++i)
      if (!Writable[i] && static_cast<char>(Data[i]) != Before[i]) return static_cast<std::int64_t>(i);
    return -1;
  }
  std::uint8_t* Bytes() { return Data; }

  const std::size_t Size;

 private:
  std::uint8_t* Data;
  std::vector<bool> Writable;
  std::string Before;
};

// The driver's functions the child calls beyond TOdbcCalls's.
struct TMoreCalls {
  decltype(&::SQLNumResultCols) NumResultCols = nullptr;
  void Bind(const TOdbcCalls& odbc) {
    NumResultCols = !odbc.Direct ? &::SQLNumResultCols
                                 : reinterpret_cast<decltype(&::SQLNumResultCols)>(dlsym(odbc.Library, "SQLNumResultCols"));
  }
};

// One connection of a character set on one road, with the statement handle
// bindings reuse.
struct TRigConnection {
  TOdbcCalls* Odbc = nullptr;
  SQLHENV Env = SQL_NULL_HANDLE;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
  SQLHSTMT Statement = SQL_NULL_HANDLE;
  bool Connected = false;
  std::string Why;

  bool Open(TOdbcCalls& odbc, int charset) {
    Odbc = &odbc;
    odbc.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
    odbc.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_OV_ODBC3)), 0);
    odbc.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    const std::string keys = odbc.ConnectString() + ";Character Set=" + CharsetNames[charset];
    Connected = SQL_SUCCEEDED(
        odbc.SQLDriverConnect(Dbc, nullptr, Text(keys), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    if (!Connected) {
      Why = odbc.State(SQL_HANDLE_DBC, Dbc);
      return false;
    }
    odbc.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Statement);
    return true;
  }
  void Close() {
    if (Odbc == nullptr) return;
    if (Statement != SQL_NULL_HANDLE) Odbc->SQLFreeHandle(SQL_HANDLE_STMT, Statement);
    if (Connected) {
      Odbc->SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
      Odbc->SQLDisconnect(Dbc);
    }
    if (Dbc != SQL_NULL_HANDLE) Odbc->SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    if (Env != SQL_NULL_HANDLE) Odbc->SQLFreeHandle(SQL_HANDLE_ENV, Env);
    Statement = Dbc = Env = SQL_NULL_HANDLE;
    Connected = false;
  }
};

const char* ReturnName(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    case SQL_STILL_EXECUTING: return "SQL_STILL_EXECUTING";
    default: return "an unknown code";
  }
}

// The codes a function may answer here (no asynchronous execution, no
// streamed outputs).
enum TAnswers { anPlain = 1, anNeedData = 2, anNoData = 4 };

class TChild {
 public:
  // Checks go to Failures ("call: what"), which the child reports.
  std::vector<std::string> Failures;

  bool Open(std::string& why) {
    Direct = std::make_unique<TOdbcCalls>(true);
    if (!Direct->Loaded()) return why = "the driver library does not load", false;
    Ini = std::make_unique<ConnTest::TTempOdbcIni>(OdbcInstText(), OdbcIniText());
    Manager = std::make_unique<TOdbcCalls>(false);
    DirectMore.Bind(*Direct);
    ManagerMore.Bind(*Manager);
    for (int cs = 0; cs < csCount; ++cs)
      if (!DirectConnections[cs].Open(*Direct, cs)) return why = "connect " + std::string(CharsetNames[cs]) + ": " + DirectConnections[cs].Why, false;
    if (!ManagerConnections[csUtf8].Open(*Manager, csUtf8)) return why = "connect through the driver manager: " + ManagerConnections[csUtf8].Why, false;
    return true;
  }
  void Close() {
    for (TRigConnection& c : DirectConnections) c.Close();
    for (TRigConnection& c : ManagerConnections) c.Close();
  }

  void Run(const TBinding& b) {
    Failures.clear();
    const int charset = b.Manager ? csUtf8 : b.Charset;
    TRigConnection& connection = b.Manager ? ManagerConnections[charset] : DirectConnections[charset];
    if (!connection.Connected) {
      connection.Close();
      if (!connection.Open(b.Manager ? *Manager : *Direct, charset)) {
        Failures.push_back("reconnect: " + connection.Why);
        return;
      }
    }
    TOdbcCalls& odbc = *connection.Odbc;
    Odbc = &odbc;
    More = b.Manager ? &ManagerMore : &DirectMore;
    SQLHSTMT st = connection.Statement;
    if (b.FreshHandle) {
      st = SQL_NULL_HANDLE;
      Check("SQLAllocHandle", anPlain, SQL_HANDLE_DBC, connection.Dbc,
            odbc.SQLAllocHandle(SQL_HANDLE_STMT, connection.Dbc, &st));
    }
    Statement = st;
    RunOn(b, st);
    // The same handle runs a simple statement afterwards.
    FollowUp(st);
    if (b.FreshHandle) odbc.SQLFreeHandle(SQL_HANDLE_STMT, st);
  }

 private:
  std::unique_ptr<TOdbcCalls> Direct;
  std::unique_ptr<ConnTest::TTempOdbcIni> Ini;
  std::unique_ptr<TOdbcCalls> Manager;
  TMoreCalls DirectMore, ManagerMore;
  TRigConnection DirectConnections[csCount];
  TRigConnection ManagerConnections[csCount];
  TOdbcCalls* Odbc = nullptr;
  TMoreCalls* More = nullptr;
  SQLHSTMT Statement = SQL_NULL_HANDLE;

  // Checks an answer: a code the function may give, and a diagnostic
  // record with SQL_ERROR and SQL_SUCCESS_WITH_INFO. Answers rc.
  SQLRETURN Check(const char* call, int answers, SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN rc) {
    const bool valid = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR ||
                       (rc == SQL_NEED_DATA && (answers & anNeedData)) || (rc == SQL_NO_DATA && (answers & anNoData));
    if (!valid) {
      Failures.push_back(std::string(call) + " answered " + std::to_string(rc) + " (" + ReturnName(rc) + ")");
      return rc;
    }
    SQLCHAR state[6] = {0};
    SQLCHAR message[512] = {0};
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      const SQLRETURN diag = Odbc->SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof message, &length);
      if (!SQL_SUCCEEDED(diag))
        Failures.push_back(std::string(call) + " answered " + ReturnName(rc) + " without a diagnostic record");
    }
    // BRELIX_BINDING_VERBOSE: every call's answer in the child's error output.
    if (std::getenv("BRELIX_BINDING_VERBOSE") != nullptr)
      std::fprintf(stderr, "  %s: %s %s %s\n", call, ReturnName(rc), state, message);
    return rc;
  }
  SQLRETURN CheckStmt(const char* call, int answers, SQLRETURN rc) {
    return Check(call, answers, SQL_HANDLE_STMT, Statement, rc);
  }

  // The buffers of one parameter.
  struct TParamBuffers {
    std::unique_ptr<TAppBuffer> Value;      // null when ParameterValuePtr is null
    std::unique_ptr<TAppBuffer> Indicator;  // null when StrLen_or_IndPtr is null
    std::size_t Stride = 0;
    std::vector<std::size_t> PiecesPut;  // per row: pieces sent so far
  };

  static void PrepareBuffers(const TParam& p, SQLULEN rows, TParamBuffers& out) {
    const SQLSMALLINT effective = EffectiveCType(p.CType, p.SqlType);
    const int fixed = FixedSize(effective);
    const bool huge = fixed == 0 && p.BufferLength > (SQLLEN{1} << 20);
    const std::size_t stated = p.BufferLength > 0 && !huge ? static_cast<std::size_t>(p.BufferLength) : 0;
    out.Stride = fixed > 0 ? static_cast<std::size_t>(fixed) : stated;
    // Per row: the bytes the driver may read (the value) or write (the
    // stated length, a fixed value's size).
    std::size_t size = 0;
    for (SQLULEN r = 0; r < rows; ++r) {
      const std::size_t at = r * out.Stride;
      std::size_t need = fixed > 0 ? static_cast<std::size_t>(fixed) : stated;
      if (r < p.Values.size()) need = std::max(need, p.Values[r].size());
      size = std::max(size, at + need);
    }
    if (!p.NullValuePointer) {
      out.Value = std::make_unique<TAppBuffer>(size);
      out.Value->Fill(0xA5);
      for (SQLULEN r = 0; r < rows; ++r)
        if (r < p.Values.size()) out.Value->Put(r * out.Stride, p.Values[r]);
      if (p.Writes())
        for (SQLULEN r = 0; r < rows; ++r) out.Value->AllowWrites(r * out.Stride, fixed > 0 ? static_cast<std::size_t>(fixed) : stated);
      out.Value->Snapshot();
    }
    if (!p.NoIndicator) {
      out.Indicator = std::make_unique<TAppBuffer>(rows * sizeof(SQLLEN));
      for (SQLULEN r = 0; r < rows; ++r) {
        const SQLLEN v = p.Indicators[r];
        std::memcpy(out.Indicator->Bytes() + r * sizeof(SQLLEN), &v, sizeof v);
      }
      if (p.Writes()) out.Indicator->AllowWrites(0, rows * sizeof(SQLLEN));
      out.Indicator->Snapshot();
    }
    out.PiecesPut.assign(rows, 0);
  }

  // Sends the pieces of the value at execution the token names.
  void PutPieces(const TBinding& b, SQLULEN rows, std::vector<TParamBuffers>& buffers, SQLPOINTER token) {
    // The first row waiting for its value whose buffer the token is (the
    // row's own address, or the parameter's buffer for every row).
    for (std::size_t k = 0; k < b.Params.size(); ++k) {
      const TParam& p = b.Params[k];
      TParamBuffers& buf = buffers[k];
      const std::uint8_t* base = buf.Value ? buf.Value->Bytes() : nullptr;
      for (SQLULEN r = 0; r < rows && r < p.Kinds.size(); ++r) {
        if ((p.Kinds[r] != ikDataAtExec && p.Kinds[r] != ikLenDataAtExec) || buf.PiecesPut[r] != 0) continue;
        const void* row = base != nullptr ? base + r * buf.Stride : nullptr;
        if (token != row && token != static_cast<const void*>(base)) continue;
        const SQLSMALLINT effective = EffectiveCType(p.CType, p.SqlType);
        for (const TPiece& piece : p.Pieces[r]) {
          const std::size_t size = std::max<std::size_t>(piece.Bytes.size(), static_cast<std::size_t>(FixedSize(effective)));
          TAppBuffer data(size);
          data.Fill(0xC3);
          data.Put(0, piece.Bytes);
          data.Snapshot();
          const SQLRETURN rc = CheckStmt("SQLPutData", anPlain, Odbc->SQLPutData(Statement, data.Bytes(), piece.Indicator));
          if (data.FirstForeignWrite() >= 0) Failures.push_back("SQLPutData wrote into the piece's buffer");
          if (rc == SQL_ERROR) break;
        }
        buf.PiecesPut[r] = 1;
        return;
      }
    }
    Failures.push_back("SQLParamData named a buffer that no data-at-execution row of the binding has");
  }

  void RunOn(const TBinding& b, SQLHSTMT st) {
    TOdbcCalls& odbc = *Odbc;
    const SQLULEN rows = b.ArraySize == 0 ? 1 : std::min<SQLULEN>(b.ArraySize, 64);
    std::unique_ptr<TAppBuffer> statuses, processed;
    if (b.ArraySize != 1)
      CheckStmt("SQLSetStmtAttr(PARAMSET_SIZE)", anPlain,
                odbc.SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(b.ArraySize), 0));
    if (b.StatusArray) {
      statuses = std::make_unique<TAppBuffer>(rows * sizeof(SQLUSMALLINT));
      statuses->Fill(0x77);
      statuses->AllowWrites(0, rows * sizeof(SQLUSMALLINT));
      statuses->Snapshot();
      CheckStmt("SQLSetStmtAttr(PARAM_STATUS_PTR)", anPlain,
                odbc.SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses->Bytes(), 0));
    }
    if (b.ProcessedCount) {
      processed = std::make_unique<TAppBuffer>(sizeof(SQLULEN));
      processed->Fill(0x77);
      processed->AllowWrites(0, sizeof(SQLULEN));
      processed->Snapshot();
      CheckStmt("SQLSetStmtAttr(PARAMS_PROCESSED_PTR)", anPlain,
                odbc.SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, processed->Bytes(), 0));
    }
    bool prepared = true;
    if (b.Prepare)
      prepared = SQL_SUCCEEDED(CheckStmt("SQLPrepare", anPlain, odbc.SQLPrepare(st, Text(b.Sql), SQL_NTS)));
    std::vector<TParamBuffers> buffers(b.Params.size());
    for (std::size_t k = 0; k < b.Params.size(); ++k) {
      const TParam& p = b.Params[k];
      PrepareBuffers(p, rows, buffers[k]);
      CheckStmt("SQLBindParameter", anPlain,
                odbc.SQLBindParameter(st, p.Number, p.Direction, p.CType, p.SqlType, p.ColumnSize, p.Digits,
                                      buffers[k].Value ? buffers[k].Value->Bytes() : nullptr, p.BufferLength,
                                      buffers[k].Indicator ? reinterpret_cast<SQLLEN*>(buffers[k].Indicator->Bytes())
                                                           : nullptr));
    }
    SQLRETURN rc = SQL_ERROR;
    if (prepared) {
      rc = b.Prepare ? CheckStmt("SQLExecute", anNeedData | anNoData, odbc.SQLExecute(st))
                     : CheckStmt("SQLExecDirect", anNeedData | anNoData, odbc.SQLExecDirect(st, Text(b.Sql), SQL_NTS));
    }
    bool cancel = false;
    for (int turns = 0; rc == SQL_NEED_DATA; ++turns) {
      if (turns > 400) {
        Failures.push_back("SQLParamData still asks for data after 400 values");
        cancel = true;
        break;
      }
      SQLPOINTER token = nullptr;
      rc = CheckStmt("SQLParamData", anNeedData | anNoData, odbc.SQLParamData(st, &token));
      if (rc != SQL_NEED_DATA) break;
      const std::size_t before = Failures.size();
      PutPieces(b, rows, buffers, token);
      if (Failures.size() != before) {
        cancel = true;
        break;
      }
    }
    if (rc == SQL_ERROR) cancel = true;
    if (SQL_SUCCEEDED(rc) && HasResultSet(b.Statement)) ReadRows(st);
    if (cancel) CheckStmt("SQLCancel", anPlain, odbc.SQLCancel(st));
    // What the driver wrote where it had no leave to.
    for (std::size_t k = 0; k < b.Params.size(); ++k) {
      const std::string name = "parameter " + std::to_string(b.Params[k].Number);
      if (buffers[k].Value) {
        const std::int64_t at = buffers[k].Value->FirstForeignWrite();
        if (at >= 0)
          Failures.push_back(name + ": the driver wrote byte " + std::to_string(at) + " of the value buffer (" +
                             std::to_string(buffers[k].Value->Size) + " bytes), outside the rows' stated lengths");
      }
      if (buffers[k].Indicator && buffers[k].Indicator->FirstForeignWrite() >= 0)
        Failures.push_back(name + ": the driver wrote the length/indicator of an input parameter");
      if (buffers[k].Indicator && b.Params[k].Writes() && rc == SQL_SUCCESS && rows == 1) {
        SQLLEN v;
        std::memcpy(&v, buffers[k].Indicator->Bytes(), sizeof v);
        const SQLLEN before = b.Params[k].Indicators[0];
        if (v != before && v < 0 && v != SQL_NULL_DATA && v != SQL_NO_TOTAL)
          Failures.push_back(name + ": output length/indicator " + std::to_string(v));
      }
    }
    if (statuses && SQL_SUCCEEDED(rc)) {
      for (SQLULEN r = 0; r < rows; ++r) {
        SQLUSMALLINT s;
        std::memcpy(&s, statuses->Bytes() + r * sizeof s, sizeof s);
        if (s != SQL_PARAM_SUCCESS && s != SQL_PARAM_SUCCESS_WITH_INFO && s != SQL_PARAM_ERROR &&
            s != SQL_PARAM_UNUSED && s != SQL_PARAM_DIAG_UNAVAILABLE && s != 0x7777)
          Failures.push_back("row " + std::to_string(r) + " status " + std::to_string(s));
      }
    }
    if (processed && SQL_SUCCEEDED(rc)) {
      SQLULEN n;
      std::memcpy(&n, processed->Bytes(), sizeof n);
      if (n > rows) Failures.push_back("rows processed " + std::to_string(n) + " of " + std::to_string(rows));
    }
    // Back to a plain statement before the buffers go.
    CheckStmt("SQLFreeStmt(CLOSE)", anPlain, odbc.SQLFreeStmt(st, SQL_CLOSE));
    CheckStmt("SQLFreeStmt(RESET_PARAMS)", anPlain, odbc.SQLFreeStmt(st, SQL_RESET_PARAMS));
    if (b.ArraySize != 1)
      CheckStmt("SQLSetStmtAttr(PARAMSET_SIZE 1)", anPlain,
                odbc.SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
    if (statuses) CheckStmt("SQLSetStmtAttr(PARAM_STATUS_PTR null)", anPlain, odbc.SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0));
    if (processed)
      CheckStmt("SQLSetStmtAttr(PARAMS_PROCESSED_PTR null)", anPlain,
                odbc.SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0));
    if (statuses && statuses->FirstForeignWrite() >= 0) Failures.push_back("status array changed outside its rows");
  }

  // Fetches a few rows of the result, each column as text into a buffer of
  // its own size.
  void ReadRows(SQLHSTMT st) {
    SQLSMALLINT columns = 0;
    CheckStmt("SQLNumResultCols", anPlain, More->NumResultCols(st, &columns));
    for (int row = 0; row < 4; ++row) {
      const SQLRETURN rc = CheckStmt("SQLFetch", anNoData, Odbc->SQLFetch(st));
      if (!SQL_SUCCEEDED(rc)) break;
      for (SQLUSMALLINT c = 1; c <= columns && c <= 4; ++c) {
        TAppBuffer text(48);
        text.AllowWrites(0, 48);
        SQLLEN indicator = 0;
        CheckStmt("SQLGetData", anNoData, Odbc->SQLGetData(st, c, SQL_C_CHAR, text.Bytes(), 48, &indicator));
      }
    }
  }

  void FollowUp(SQLHSTMT st) {
    TOdbcCalls& odbc = *Odbc;
    const SQLRETURN rc = odbc.SQLExecDirect(st, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      Failures.push_back("the next statement on the handle failed: " + odbc.State(SQL_HANDLE_STMT, st));
      odbc.SQLFreeStmt(st, SQL_CLOSE);
      return;
    }
    SQLINTEGER one = 0;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(odbc.SQLFetch(st)) ||
        !SQL_SUCCEEDED(odbc.SQLGetData(st, 1, SQL_C_SLONG, &one, sizeof one, &indicator)) || one != 1)
      Failures.push_back("the next statement on the handle read no 1: " + odbc.State(SQL_HANDLE_STMT, st));
    odbc.SQLFreeStmt(st, SQL_CLOSE);
  }
};

// ---- the child's side --------------------------------------------------------

// The child's report: one line per event, written unbuffered so a crash
// loses nothing: "B <index> <description>" before a binding runs,
// "F <index> <what>" for a failed check, "D" when the range is done.
class TReport {
 public:
  explicit TReport(const std::string& path) : Fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {}
  ~TReport() {
    if (Fd >= 0) close(Fd);
  }
  void Line(const std::string& text) {
    std::string line = text;
    for (char& c : line)
      if (c == '\n') c = ' ';
    line += '\n';
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = write(Fd, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int Fd;
};

// BRELIX_BINDING_CHILD: "<seed> <first> <last> <report file>"; runs the
// bindings [first, last) of the seed.
void RunChild(const char* task) {
  std::istringstream in(task);
  std::uint64_t seed = 0, first = 0, last = 0;
  std::string path;
  in >> seed >> first >> last >> path;
  TReport report(path);
#if !defined(__SANITIZE_ADDRESS__)
  // Without the sanitizer's allocator an allocation of gigabytes would be
  // served; the limit makes it fail as it does under the sanitizer.
  rlimit limit{std::uint64_t{6} << 30, std::uint64_t{6} << 30};
  setrlimit(RLIMIT_AS, &limit);
#endif
  TChild child;
  std::string why;
  if (!child.Open(why)) {
    report.Line("X " + why);
    std::exit(3);
  }
  const std::string known = KnownFaultsDrawn();
  for (std::uint64_t index = first; index < last; ++index) {
    const TBinding b = seed == CaseSeed ? FixedCase(index) : DrawBinding(seed, index, known);
    const char* knownClass = KnownFaultClass(b);
    report.Line("B " + std::to_string(index) + " " + Describe(b) +
                (knownClass != nullptr ? std::string(" [known fault: ") + knownClass + "]" : ""));
    child.Run(b);
    for (const std::string& f : child.Failures) report.Line("F " + std::to_string(index) + " " + f);
  }
  child.Close();
  report.Line("D");
}

// ---- the parent's side -------------------------------------------------------

struct TChunk {
  std::uint64_t Seed, First, Last;
};

struct TTotals {
  std::mutex Lock;
  std::uint64_t Bindings = 0;
  std::uint64_t Children = 0;
  std::vector<std::string> Findings;
  void Add(const std::string& finding) {
    std::lock_guard<std::mutex> guard(Lock);
    Findings.push_back(finding);
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sanitizer's report in a child's error output: its headline and the
// first frames.
std::string SanitizerSummary(const std::string& errors) {
  if (std::getenv("BRELIX_BINDING_VERBOSE") != nullptr) return errors;  // the whole output
  std::istringstream in(errors);
  std::string line, out;
  int frames = 0;
  bool started = false;
  while (std::getline(in, line)) {
    const bool head = line.find("ERROR: AddressSanitizer") != std::string::npos ||
                      line.find("ERROR: LeakSanitizer") != std::string::npos ||
                      line.find("runtime error:") != std::string::npos ||
                      line.find("AddressSanitizer:DEADLYSIGNAL") != std::string::npos;
    if (head) started = true;
    if (!started) continue;
    if (line.find("    #") == 0) {
      if (frames++ >= 10) continue;
    } else if (!head && line.find("READ of") == std::string::npos && line.find("WRITE of") == std::string::npos &&
               line.find("is located") == std::string::npos) {
      continue;
    }
    out += "    " + line + "\n";
    if (out.size() > 4000) break;
  }
  if (out.empty()) {
    // No report: the last lines of the output.
    const std::size_t from = errors.size() > 1500 ? errors.size() - 1500 : 0;
    out = errors.substr(from);
  }
  return out;
}

std::string Replay(std::uint64_t seed, const std::string& pick) {
  if (seed == CaseSeed) return "fixed binding " + pick;
  return "replay: BRELIX_BINDING_SEEDS=" + std::to_string(seed) + "-" + std::to_string(seed) + " BRELIX_BINDING_PICK=" + pick +
         (KnownFaultsDrawn().empty() ? "" : " BRELIX_BINDING_KNOWN='" + KnownFaultsDrawn() + "'") +
         " tests_odbc_firebird --gtest_filter='BindingMutation.*'";
}

// Runs the chunk's bindings in children of this program, one after the
// other from where a child died.
void RunChunk(const TChunk& chunk, TTotals& totals) {
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    totals.Add("cannot find this program");
    return;
  }
  std::uint64_t first = chunk.First;
  while (first < chunk.Last) {
    char reportTemplate[] = "/tmp/brelix-binding-report-XXXXXX";
    char errorTemplate[] = "/tmp/brelix-binding-errors-XXXXXX";
    const int reportFd = mkstemp(reportTemplate);
    const int errorFd = mkstemp(errorTemplate);
    if (reportFd < 0 || errorFd < 0) {
      totals.Add("cannot make the child's report files");
      return;
    }
    close(reportFd);
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0";
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) asan = std::string(*e);
      else if (std::strncmp(*e, ChildVariable, std::strlen(ChildVariable)) != 0) env.push_back(*e);
    }
    // An allocation the sanitizer cannot serve answers null, as malloc does.
    env.push_back(asan + ":allocator_may_return_null=1:max_allocation_size_mb=4096");
    env.push_back(std::string(ChildVariable) + "=" + std::to_string(chunk.Seed) + " " + std::to_string(first) + " " +
                  std::to_string(chunk.Last) + " " + reportTemplate);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=BindingMutationChild.DISABLED_Run";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe, disabled.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(errorFd);
    if (spawned != 0) {
      totals.Add("cannot start a child");
      unlink(reportTemplate);
      unlink(errorTemplate);
      return;
    }
    // Waits, ending a child whose report has not grown for long (a hang).
    int status = 0;
    off_t seen = -1;
    auto lastGrowth = std::chrono::steady_clock::now();
    bool hung = false;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      struct stat info {};
      if (stat(reportTemplate, &info) == 0 && info.st_size != seen) {
        seen = info.st_size;
        lastGrowth = std::chrono::steady_clock::now();
      }
      if (std::chrono::steady_clock::now() - lastGrowth > std::chrono::seconds(300)) {
        hung = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What the child said.
    std::istringstream lines(ReadFile(reportTemplate));
    const std::string errors = ReadFile(errorTemplate);
    if (std::getenv("BRELIX_BINDING_VERBOSE") != nullptr) std::fputs(errors.c_str(), stdout);
    unlink(reportTemplate);
    unlink(errorTemplate);
    std::string line, lastDescription;
    std::uint64_t lastIndex = first;
    bool started = false, finished = false;
    std::uint64_t ran = 0;
    std::vector<std::pair<std::string, std::string>> failures;  // binding, what failed
    std::string refused;
    while (std::getline(lines, line)) {
      if (line.rfind("B ", 0) == 0) {
        std::istringstream fields(line.substr(2));
        fields >> lastIndex;
        lastDescription = line.substr(2);
        started = true;
        ++ran;
      } else if (line.rfind("F ", 0) == 0) {
        const std::size_t blank = line.find(' ', 2);
        failures.emplace_back(lastDescription, blank == std::string::npos ? line : line.substr(blank + 1));
      } else if (line == "D") {
        finished = true;
      } else if (line.rfind("X ", 0) == 0) {
        refused = line.substr(2);
      }
    }
    {
      std::lock_guard<std::mutex> guard(totals.Lock);
      totals.Bindings += ran;
      ++totals.Children;
    }
    for (const auto& f : failures) {
      const std::string index = f.first.substr(0, f.first.find(' '));
      totals.Add(f.second + " in " + f.first.substr(index.size() + 1) + "\n  (" + Replay(chunk.Seed, index) + ")");
    }
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!refused.empty()) {
      totals.Add("a child could not start: " + refused);
      return;
    }
    if (finished && clean) return;
    std::string how = hung ? "hung (no progress for 300 s)"
                      : WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                            : "exited with status " + std::to_string(WEXITSTATUS(status));
    if (finished) {
      // Every binding ran: the sanitizer's leak check at exit.
      totals.Add("the child of bindings " + std::to_string(first) + "-" + std::to_string(chunk.Last - 1) + " of seed " +
                 std::to_string(chunk.Seed) + " " + how + " after its last binding:\n" + SanitizerSummary(errors) +
                 "  (" + Replay(chunk.Seed, std::to_string(first) + "-" + std::to_string(chunk.Last - 1)) + ")");
      return;
    }
    if (!started) {
      totals.Add("a child " + how + " before its first binding:\n" + SanitizerSummary(errors));
      return;
    }
    totals.Add("the child " + how + " in " + lastDescription + "\n" + SanitizerSummary(errors) + "  (" +
               Replay(chunk.Seed, std::to_string(lastIndex)) + "; after bindings " + std::to_string(first) + "-" +
               std::to_string(lastIndex) + " of the same child: BRELIX_BINDING_PICK=" + std::to_string(first) + "-" +
               std::to_string(lastIndex) + ")");
    {
      std::lock_guard<std::mutex> guard(totals.Lock);
      if (totals.Findings.size() > 60) return;  // enough to go on with
    }
    first = lastIndex + 1;
  }
}

// The schema: one table and one procedure per column kind, a few rows in
// each table.
::testing::AssertionResult MakeSchema() {
  TOdbcSession session;
  ::testing::AssertionResult connected = session.ConnectString();
  if (!connected) return connected;
  TOdbcStatement st(session);
  for (int k = 0; k < ColumnCount; ++k) {
    const std::string decl = Columns[k].Decl;
    for (const std::string& sql :
         {"RECREATE TABLE " + TableOf(k) + " (ID INTEGER, V " + decl + ")",
          "CREATE OR ALTER PROCEDURE " + ProcedureOf(k) + " (A " + decl + ") RETURNS (B " + decl + ") AS BEGIN B = A; END",
          "INSERT INTO " + TableOf(k) + " (ID, V) VALUES (1, NULL)",
          "INSERT INTO " + TableOf(k) + " (ID, V) VALUES (2, NULL)"}) {
      ::testing::AssertionResult done = st.Exec(sql);
      if (!done) return done;
    }
  }
  return ::testing::AssertionSuccess();
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::stoull(v) : fallback;
}

TEST(BindingMutationChild, DISABLED_Run) {
  const char* task = std::getenv(ChildVariable);
  if (task == nullptr) GTEST_SKIP() << "run only as a child program";
  RunChild(task);
}

class BindingMutation : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    static bool made = false;
    if (!made) {
      ASSERT_TRUE(MakeSchema());
      made = true;
    }
  }
  // Runs the fixed bindings first to last in a child; fails with what
  // they showed.
  static void ExpectClean(std::uint64_t first, std::uint64_t last) {
    TTotals totals;
    RunChunk({CaseSeed, first, last + 1}, totals);
    for (const std::string& finding : totals.Findings) ADD_FAILURE() << finding;
  }
};

TEST_F(BindingMutation, NoBindingReadsOrWritesOutsideItsBuffers) {
  const std::vector<std::uint64_t> seeds = SeedsFromEnvironment("BRELIX_BINDING_SEEDS", "1");
  const std::uint64_t count = EnvNumber("BRELIX_BINDING_COUNT", DefaultCount);
  std::uint64_t pickFirst = 0, pickLast = count;
  if (const char* pick = std::getenv("BRELIX_BINDING_PICK")) {
    const std::string text = pick;
    const std::size_t dash = text.find('-');
    pickFirst = std::stoull(text.substr(0, dash));
    pickLast = (dash == std::string::npos ? pickFirst : std::stoull(text.substr(dash + 1))) + 1;
  }
  std::vector<TChunk> chunks;
  for (std::uint64_t seed : seeds)
    for (std::uint64_t first = pickFirst; first < pickLast; first += ChunkSize)
      chunks.push_back({seed, first, std::min(pickLast, first + ChunkSize)});
  TTotals totals;
  std::atomic<std::size_t> next{0};
  const unsigned jobs = static_cast<unsigned>(std::max<std::uint64_t>(1, EnvNumber("BRELIX_BINDING_JOBS", 3)));
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j)
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < chunks.size(); i = next++) RunChunk(chunks[i], totals);
    });
  for (std::thread& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("binding mutation: %llu bindings of %zu seeds in %llu children, %.1f s, %zu findings%s\n",
              static_cast<unsigned long long>(totals.Bindings), seeds.size(),
              static_cast<unsigned long long>(totals.Children), seconds, totals.Findings.size(),
              KnownFaultsDrawn().empty() ? "" : " (known fault classes drawn too)");
  std::string text;
  for (std::size_t i = 0; i < totals.Findings.size() && i < 30; ++i) text += totals.Findings[i] + "\n";
  EXPECT_TRUE(totals.Findings.empty()) << totals.Findings.size() << " findings:\n" << text;
}


// A procedure's text output cut to the application's buffer length,
// terminator included, with 01004 and the whole length; nothing at all in
// a buffer too short for the terminator.
TEST_F(BindingMutation, OutputTextStaysWithinItsBufferLength) {
  ExpectClean(9, 12);
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString("Character Set=UTF8"));
  for (const bool wide : {false, true}) {
    TOdbcStatement st(session);
    char input[] = "abcdef";
    SQLLEN inputLength = 6;
    const SQLLEN size = wide ? 6 : 3;
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[static_cast<std::size_t>(size)]);
    std::memset(output.get(), 0x55, static_cast<std::size_t>(size));
    SQLLEN outputLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, input, 7,
                                               &inputLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, wide ? SQL_C_WCHAR : SQL_C_CHAR,
                                               wide ? SQL_WVARCHAR : SQL_VARCHAR, 100, 0, output.get(), size,
                                               &outputLength)));
    EXPECT_EQ(SQLExecDirect(st, Text("{call " + ProcedureOf(17) + "(?, ?)}"), SQL_NTS), SQL_SUCCESS_WITH_INFO)
        << st.Diag();
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "01004");
    EXPECT_EQ(outputLength, wide ? 12 : 6);
    const std::string expected = wide ? std::string("a\0b\0\0\0", 6) : std::string("ab\0", 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(output.get()), static_cast<std::size_t>(size)), expected);
  }
}

// A record bound as input after a RETURNING statement's markers keeps its
// buffers as they were.
TEST_F(BindingMutation, InputRecordAfterTheMarkersReceivesNoOutput) { ExpectClean(13, 13); }

// A text declared with the largest SQLLEN as its column size.
TEST_F(BindingMutation, WideTextDeclaredWithTheLargestSize) { ExpectClean(14, 14); }

// A blob output into a binary buffer of no bytes.
TEST_F(BindingMutation, BlobOutputIntoAnEmptyBuffer) { ExpectClean(16, 16); }

// UTF-16 rows of an array whose stride puts a row at an odd address.
TEST_F(BindingMutation, WideRowsAtOddAddresses) { ExpectClean(15, 15); ExpectClean(17, 17); }

// Faults this test found beside the four it was written for.
TEST_F(BindingMutation, ArrayRowOverTheInRowLimit) { ExpectClean(0, 0); }
TEST_F(BindingMutation, ArrayOutputOfALongTypeReadAfterFree) { ExpectClean(1, 1); }
TEST_F(BindingMutation, DefaultCTypeArrayRowsABufferLengthApart) { ExpectClean(2, 2); }
TEST_F(BindingMutation, OutputDeclaredDecimalOfATextValue) { ExpectClean(3, 3); }
TEST_F(BindingMutation, OutputDeclaredPast16Bits) { ExpectClean(4, 4); }
TEST_F(BindingMutation, InputOutputOfTheArrayTypeBreaksTheConnection) { ExpectClean(5, 5); }
// Wider forms of the faults the test was written for.
TEST_F(BindingMutation, IntervalFromAnotherIntervalType) { ExpectClean(6, 6); }
TEST_F(BindingMutation, SingleRowTextSizedPast31Bits) { ExpectClean(7, 7); }
TEST_F(BindingMutation, Utf8Varchar8191Output) { ExpectClean(8, 8); }

// An output or input-output parameter declared with the ARRAY SQL type
// (-1000) is refused before anything reaches the server (07006): asked for
// a RETURNING text as an array, the Firebird 3 server process fails. The
// connection goes on.
TEST_F(BindingMutation, ArrayTypeOutputsAreRefused) {
  ExpectClean(18, 18);
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString("Character Set=WIN1252"));
  for (const SQLSMALLINT direction : {SQL_PARAM_OUTPUT, SQL_PARAM_INPUT_OUTPUT}) {
    SCOPED_TRACE(direction);
    TOdbcStatement st(session);
    char input[] = "abc";
    SQLLEN inputLength = SQL_NTS;
    char output[40] = "xyz";
    SQLLEN outputLength = 3;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, input, sizeof input, &inputLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(st, 2, direction, SQL_C_CHAR, -1000, 30, 0, output, sizeof output, &outputLength)));
    const std::string sql = direction == SQL_PARAM_OUTPUT
                                ? "INSERT INTO " + TableOf(15) + " (ID, V) VALUES (9201, ?) RETURNING V"
                                : "SELECT ID FROM " + TableOf(15) + " WHERE V = ? OR V = ?";
    EXPECT_EQ(SQLExecDirect(st, Text(sql), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "07006") << st.Diag();
    EXPECT_EQ(std::string(output), "xyz");
    EXPECT_EQ(outputLength, 3);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(st, SQL_RESET_PARAMS)));
    ASSERT_TRUE(st.Exec("SELECT COUNT(*) FROM " + TableOf(15) + " WHERE ID = 9201"));
    EXPECT_EQ(st.Rows(), (std::vector<std::vector<std::string>>{{"0"}}));
  }
}

// The rows of a parameter array bound SQL_C_DEFAULT as a fixed-size type
// lie the type's size apart, whatever the buffer length: the server
// stores each row's own value.
TEST_F(BindingMutation, DefaultCTypeArrayStoresEachRow) {
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  TOdbcStatement st(session);
  ASSERT_TRUE(st.Exec("DELETE FROM " + TableOf(4) + " WHERE ID IN (9101, 9102)"));
  SQLINTEGER ids[2] = {9101, 9102};
  const double values[2] = {1.5, -2.25};
  // Exactly the two doubles: a row read a buffer length apart is past it.
  std::unique_ptr<double[]> doubles(new double[2]);
  std::memcpy(doubles.get(), values, sizeof values);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_DOUBLE, 15, 0, doubles.get(), 16, nullptr)));
  ASSERT_TRUE(st.Exec("INSERT INTO " + TableOf(4) + " (ID, V) VALUES (?, ?)"));
  TOdbcStatement check(session);
  ASSERT_TRUE(check.Exec("SELECT V FROM " + TableOf(4) + " WHERE ID IN (9101, 9102) ORDER BY ID"));
  const std::vector<std::vector<std::string>> rows = check.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::stod(rows[0][0]), 1.5);
  EXPECT_EQ(std::stod(rows[1][0]), -2.25);
}

// Each row of a parameter array run row by row reads its own outputs of
// a long type (a blob the server returns for the row), as the server
// returned them.
TEST_F(BindingMutation, ArrayOutputsOfALongTypeReadEachRow) {
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString("Character Set=WIN1252"));
  TOdbcStatement st(session);
  char inputs[2][3] = {{'a', 'b', 0}, {'c', 'd', 0}};
  SQLLEN inputLengths[2] = {SQL_NTS, SQL_NTS};
  SQLINTEGER ids[2] = {0, 0};
  SQLLEN idLengths[2] = {0, 0};
  char texts[2][11] = {};
  SQLLEN textLengths[2] = {0, 0};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, inputs, 3, inputLengths)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_LONGVARCHAR, 10, 0, ids, 4, idLengths)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(st, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 10, 0, texts, 11, textLengths)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("UPDATE " + TableOf(19) + " SET V = ? WHERE ID = 2 RETURNING ID, V"),
                                       SQL_NTS)))
      << st.Diag();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << st.Diag();
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(ids[row], 2);
    EXPECT_EQ(textLengths[row], 2);
    EXPECT_EQ(std::string(texts[row]), std::string(inputs[row]));
  }
  TOdbcStatement check(session);
  ASSERT_TRUE(check.Exec("SELECT V FROM " + TableOf(19) + " WHERE ID = 2"));
  EXPECT_EQ(check.Rows(), (std::vector<std::vector<std::string>>{{"cd"}}));
}

}  // namespace

}  // namespace binding_mutation_test

