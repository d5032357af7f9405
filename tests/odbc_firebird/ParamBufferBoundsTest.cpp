// No parameter binding an application may make, on purpose or by mistake,
// reads or writes outside the driver's buffers: each binding runs in a
// child copy of this program (so that a crash, or a sanitizer's report,
// fails its own case and not the suite), and the parent checks how the
// child ended, what it reported (the call's return code and SQLSTATE), and
// what the database holds afterwards, read through the Firebird client
// library itself (ClientReadBack).
// - A fixed-size C value (SQL_C_SLONG, _DOUBLE, _GUID, _NUMERIC,
//   _TYPE_TIMESTAMP) bound as SQL_BINARY, SQL_VARBINARY or
//   SQL_LONGVARBINARY with a column size larger than the value sends the
//   value's own bytes, never more, in an INSERT and a WHERE comparison, at
//   execution (SQLPutData) and in a parameter array.
// - A parameter declared with an SQL interval type follows ODBC's
//   C-to-SQL interval rules: an exact number into a single-field interval
//   is that field's value, text is read as an interval, an interval C value
//   converts to the interval; any other C value is 07006 and nothing is
//   written anywhere. Firebird has no interval type: a single-field
//   interval reaches the server as its exact number (the column converts
//   it), any other as the driver's interval text.
// - A column size whose byte length passes 32 bits (or 63) is computed
//   without overflow: a parameter array stores its rows as one execution
//   would, and a row too long to travel in the row (past the 32,767 bytes
//   its variable's length can say) is refused before anything is sent.
// Beneath them, every converter of a fixed-size value into bytes or text
// reports what it wrote and writes nothing past it.
// Each case runs straight into the driver (dlopen) and, where the table
// says so, through the unixODBC driver manager as well.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/firebird/ZQNChildProgram.h"
#include "tests/odbc_firebird/ClientReadBack.h"
#include "tests/odbc_firebird/ODBCConverterHarness.h"
#include "tests/odbc_firebird/ThreadedCalls.h"

// This file's own names: test files compile several to one translation unit.
namespace param_buffer_bounds_test {

using namespace OdbcTest;

constexpr const char* Table = "ODBC_PARAM_BOUNDS";
constexpr const char* ChildTest = "ParamBufferBoundsChild.DISABLED_Run";
constexpr const char* ReportVariable = "BRELIX_BOUNDS_REPORT";

// ---- The cases ----

// Where the value goes: the column it is stored in (and compared with).
enum class TColumn { Blob, Octets, Numeric, Integer, Text };

const char* ColumnName(TColumn column) {
  switch (column) {
    case TColumn::Blob: return "B";
    case TColumn::Octets: return "O";
    case TColumn::Numeric: return "N";
    case TColumn::Integer: return "I";
    case TColumn::Text: return "V";
  }
  return "V";
}

bool BinaryColumn(TColumn column) { return column == TColumn::Blob || column == TColumn::Octets; }

// How the statement runs.
enum class TRun {
  Execute,     // SQLPrepare, SQLExecute
  ExecDirect,  // SQLExecDirect
  AtExec,      // SQLExecute with the value sent by SQLPutData
  Where,       // SQLExecDirect of a SELECT comparing the stored value with the parameter
  Array,       // SQL_ATTR_PARAMSET_SIZE 4: one row per value
};

// The length/indicator the case binds: the value's byte count, SQL_NTS,
// or this number.
constexpr SQLLEN LengthOfValue = -1000000;

struct TCase {
  const char* Name;
  TColumn Column;
  TRun Run;
  SQLSMALLINT CType;
  SQLSMALLINT SqlType;
  SQLULEN ColumnSize;
  SQLSMALLINT Digits;
  SQLLEN BufferLength;
  SQLLEN Indicator;                 // LengthOfValue, SQL_NTS or a length
  std::vector<std::string> Values;  // the C value's bytes, one per row
  const char* Outcome;              // "SUCCESS", "ERROR 07006", ...; a Where run adds " count=N"
  std::vector<std::string> Stored;  // the rows the database holds afterwards, in ID order
  bool BothWays;                    // through the driver manager as well
};

// The bytes of a C value.
template <class T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// What ClientReadBack finds of a binary column: "<length>:<hex of its bytes>".
std::string Stored(const std::string& bytes) { return std::to_string(bytes.size()) + ":" + HexBytes(bytes); }

SQLGUID Guid() {
  SQLGUID g{};
  g.Data1 = 0x01020304;
  g.Data2 = 0x0506;
  g.Data3 = 0x0708;
  for (int k = 0; k < 8; ++k) g.Data4[k] = static_cast<SQLCHAR>(0x90 + k);
  return g;
}

// 123.45, or 12345 with scale 0.
SQL_NUMERIC_STRUCT Numeric(SQLSCHAR scale = 2) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = 5;
  n.scale = scale;
  n.sign = 1;
  n.val[0] = 0x39;  // 12345
  n.val[1] = 0x30;
  return n;
}

SQL_INTERVAL_STRUCT Interval(SQLINTERVAL kind, SQLUINTEGER first, SQLUINTEGER second = 0,
                             SQLUINTEGER fraction = 0) {
  SQL_INTERVAL_STRUCT v{};
  v.interval_type = kind;
  v.interval_sign = SQL_FALSE;
  switch (kind) {
    case SQL_IS_YEAR: v.intval.year_month.year = first; break;
    case SQL_IS_DAY: v.intval.day_second.day = first; break;
    case SQL_IS_SECOND:
      v.intval.day_second.second = first;
      v.intval.day_second.fraction = fraction;
      break;
    case SQL_IS_DAY_TO_SECOND:
      v.intval.day_second.day = first;
      v.intval.day_second.hour = second;
      v.intval.day_second.minute = 11;
      v.intval.day_second.second = 12;
      break;
    default: break;
  }
  return v;
}

std::vector<std::string> Four(const std::string& value) { return {value, value, value, value}; }

// Fixed-size C values as binary SQL types, larger than the value.
std::vector<TCase> FixedAsBinaryCases() {
  const std::string slong = Bytes(SQLINTEGER{7});
  const std::string dbl = Bytes(1.5);
  const std::string guid = Bytes(Guid());
  const std::string numeric = Bytes(Numeric());
  const std::string stamp = Bytes(Stamp(2024, 2, 29, 12, 34, 56, 0));
  const auto B = TColumn::Blob;
  const auto O = TColumn::Octets;
  return {
      {"SlongVarbinary1000Blob", B, TRun::Execute, SQL_C_SLONG, SQL_VARBINARY, 1000, 0, 4, 4, {slong}, "SUCCESS",
       {Stored(slong)}, true},
      {"SlongVarbinary9000Blob", B, TRun::ExecDirect, SQL_C_SLONG, SQL_VARBINARY, 9000, 0, 4, 4, {slong}, "SUCCESS",
       {Stored(slong)}, false},
      {"SlongVarbinary100000Blob", B, TRun::Execute, SQL_C_SLONG, SQL_VARBINARY, 100000, 0, 4, 4, {slong}, "SUCCESS",
       {Stored(slong)}, true},
      {"SlongLongvarbinary20000Blob", B, TRun::Execute, SQL_C_SLONG, SQL_LONGVARBINARY, 20000, 0, 0, 4, {slong},
       "SUCCESS", {Stored(slong)}, false},
      {"DoubleBinary3000Octets", O, TRun::Execute, SQL_C_DOUBLE, SQL_BINARY, 3000, 0, 8, 8, {dbl}, "SUCCESS",
       {Stored(dbl)}, false},
      {"GuidVarbinary100000Blob", B, TRun::Execute, SQL_C_GUID, SQL_VARBINARY, 100000, 0, 16, 16, {guid}, "SUCCESS",
       {Stored(guid)}, false},
      {"NumericVarbinary100000Blob", B, TRun::Execute, SQL_C_NUMERIC, SQL_VARBINARY, 100000, 0, 19, 19,
       {numeric}, "SUCCESS", {Stored(numeric)}, false},
      {"TimestampBinary9000Blob", B, TRun::Execute, SQL_C_TYPE_TIMESTAMP, SQL_BINARY, 9000, 0, 16, 16, {stamp},
       "SUCCESS", {Stored(stamp)}, false},
      // The value compared with what a literal stored: only its own bytes
      // are equal to them.
      {"SlongVarbinaryWhere", O, TRun::Where, SQL_C_SLONG, SQL_VARBINARY, 9000, 0, 4, 4, {slong}, "SUCCESS count=1",
       {Stored(slong)}, true},
      {"GuidBinaryWhere", O, TRun::Where, SQL_C_GUID, SQL_BINARY, 100000, 0, 16, 16, {guid}, "SUCCESS count=1",
       {Stored(guid)}, false},
      {"SlongVarbinaryAtExec", B, TRun::AtExec, SQL_C_SLONG, SQL_VARBINARY, 100000, 0, 4, 0, {slong}, "SUCCESS",
       {Stored(slong)}, true},
      {"SlongVarbinaryArray", B, TRun::Array, SQL_C_SLONG, SQL_VARBINARY, 100000, 0, 4, 4, Four(slong), "SUCCESS",
       {Stored(slong), Stored(slong), Stored(slong), Stored(slong)}, true},
      {"DoubleVarbinaryArrayOctets", O, TRun::Array, SQL_C_DOUBLE, SQL_VARBINARY, 9000, 0, 8, 8, Four(dbl),
       "SUCCESS", {Stored(dbl), Stored(dbl), Stored(dbl), Stored(dbl)}, false},
  };
}

// SQL interval types.
std::vector<TCase> IntervalCases() {
  const std::string five = Bytes(SQLINTEGER{5});
  const std::string seven = Bytes(static_cast<SQLCHAR>(7));
  const std::string minusThree = Bytes(static_cast<SQLBIGINT>(-3));
  const std::string huge = Bytes(static_cast<SQLBIGINT>(1) << 40);
  const std::string bit = Bytes(static_cast<SQLCHAR>(1));
  const std::string dbl = Bytes(5.0);
  const std::string day = Bytes(Interval(SQL_IS_DAY, 5));
  const std::string year = Bytes(Interval(SQL_IS_YEAR, 5));
  const std::string second = Bytes(Interval(SQL_IS_SECOND, 5, 0, 250));
  const std::string daySecond = Bytes(Interval(SQL_IS_DAY_TO_SECOND, 1, 10));
  const auto N = TColumn::Numeric;
  const auto I = TColumn::Integer;
  const auto V = TColumn::Text;
  const auto X = TRun::Execute;
  return {
      {"SlongDayNumeric", N, X, SQL_C_SLONG, SQL_INTERVAL_DAY, 0, 0, 0, 4, {five}, "SUCCESS", {"5.00"}, true},
      {"SlongDayInteger", I, TRun::ExecDirect, SQL_C_SLONG, SQL_INTERVAL_DAY, 0, 0, 0, 4, {five}, "SUCCESS", {"5"},
       true},
      {"SlongYearText", V, X, SQL_C_SLONG, SQL_INTERVAL_YEAR, 0, 0, 0, 4, {five}, "SUCCESS", {"5"}, false},
      {"UtinyintYearInteger", I, X, SQL_C_UTINYINT, SQL_INTERVAL_YEAR, 0, 0, 0, 1, {seven}, "SUCCESS", {"7"}, true},
      {"SbigintHourInteger", I, X, SQL_C_SBIGINT, SQL_INTERVAL_HOUR, 0, 0, 0, 8, {minusThree}, "SUCCESS", {"-3"},
       false},
      {"NumericStructMinuteInteger", I, X, SQL_C_NUMERIC, SQL_INTERVAL_MINUTE, 0, 0, 0, 19, {Bytes(Numeric(0))},
       "SUCCESS", {"12345"}, false},
      {"CharDayInteger", I, X, SQL_C_CHAR, SQL_INTERVAL_DAY, 0, 0, 2, SQL_NTS, {std::string("5\0", 2)}, "SUCCESS",
       {"5"}, true},
      {"CharDayLiteralText", V, X, SQL_C_CHAR, SQL_INTERVAL_DAY, 0, 0, 20, SQL_NTS,
       {std::string("INTERVAL '5' DAY\0", 17)}, "SUCCESS", {"5"}, false},
      {"CharDayToSecondText", V, X, SQL_C_CHAR, SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 20, SQL_NTS,
       {std::string("1 10:11:12\0", 11)}, "SUCCESS", {"{INTERVAL '1 10:11:12' DAY TO SECOND}"}, false},
      {"WcharDayInteger", I, X, SQL_C_WCHAR, SQL_INTERVAL_DAY, 0, 0, 4, SQL_NTS, {std::string("5\0\0\0", 4)},
       "SUCCESS", {"5"}, false},
      {"BinaryStructureDayInteger", I, X, SQL_C_BINARY, SQL_INTERVAL_DAY, 0, 0, 28, 28, {day}, "SUCCESS", {"5"},
       false},
      {"IntervalDayDayInteger", I, X, SQL_C_INTERVAL_DAY, SQL_INTERVAL_DAY, 0, 0, 0, 28, {day}, "SUCCESS", {"5"},
       true},
      {"IntervalSecondSecondNumeric", N, X, SQL_C_INTERVAL_SECOND, SQL_INTERVAL_SECOND, 0, 3, 0, 28, {second},
       "SUCCESS", {"5.25"}, false},
      {"IntervalDayToSecondText", V, X, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 0, 28,
       {daySecond}, "SUCCESS", {"{INTERVAL '1 10:11:12' DAY TO SECOND}"}, false},
      // What ODBC does not define is 07006, before anything is written.
      {"BitDayInteger", I, X, SQL_C_BIT, SQL_INTERVAL_DAY, 0, 0, 0, 1, {bit}, "ERROR 07006", {}, true},
      {"DoubleDayNumeric", N, X, SQL_C_DOUBLE, SQL_INTERVAL_DAY, 0, 0, 0, 8, {dbl}, "ERROR 07006", {}, false},
      {"SlongDayToSecondText", V, X, SQL_C_SLONG, SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 0, 4, {five}, "ERROR 07006", {},
       true},
      {"TimestampHourText", V, X, SQL_C_TYPE_TIMESTAMP, SQL_INTERVAL_HOUR, 0, 0, 0, 16,
       {Bytes(Stamp(2024, 1, 2, 3, 0, 0, 0))}, "ERROR 07006", {}, false},
      {"IntervalYearDayInteger", I, X, SQL_C_INTERVAL_YEAR, SQL_INTERVAL_DAY, 0, 0, 0, 28, {year}, "ERROR 07006", {},
       false},
      // Values no interval holds.
      {"SbigintDayOverflow", I, X, SQL_C_SBIGINT, SQL_INTERVAL_DAY, 0, 0, 0, 8, {huge}, "ERROR 22015", {}, false},
      {"CharDayNotAnInterval", I, X, SQL_C_CHAR, SQL_INTERVAL_DAY, 0, 0, 4, SQL_NTS, {std::string("abc\0", 4)},
       "ERROR 22018", {}, false},
      // The other roads.
      {"SlongDayAtExec", I, TRun::AtExec, SQL_C_SLONG, SQL_INTERVAL_DAY, 0, 0, 0, 0, {five}, "SUCCESS", {"5"}, true},
      {"CharDayAtExec", I, TRun::AtExec, SQL_C_CHAR, SQL_INTERVAL_DAY, 0, 0, 0, SQL_NTS, {std::string("5\0", 2)},
       "SUCCESS", {"5"}, false},
      {"SlongDayArray", I, TRun::Array, SQL_C_SLONG, SQL_INTERVAL_DAY, 0, 0, 0, 4, Four(five), "SUCCESS",
       {"5", "5", "5", "5"}, true},
      {"BitDayArray", I, TRun::Array, SQL_C_BIT, SQL_INTERVAL_DAY, 0, 0, 0, 1, Four(bit), "ERROR 07006", {}, false},
  };
}

// Text and binary values whose declared column size, in bytes, passes 32
// bits (most in parameter arrays), and array rows longer than a row.
std::vector<TCase> ArraySizeCases() {
  const std::vector<std::string> narrow = {std::string("a\0", 2), std::string("bb\0", 3), std::string("ccc\0", 4),
                                           std::string("dddd\0", 5)};
  auto wide = [](const std::string& text) {
    std::string bytes;
    for (char c : text) {
      bytes += c;
      bytes += '\0';
    }
    return bytes;
  };
  const std::vector<std::string> wideValues = {wide(std::string("a\0", 2)), wide(std::string("bb\0", 3)),
                                               wide(std::string("ccc\0", 4)), wide(std::string("dddd\0", 5))};
  const std::vector<std::string> binary = {"\x01", "\x02\x02", "\x03\x03\x03", "\x04\x04\x04\x04"};
  const std::vector<std::string> texts = {"a", "bb", "ccc", "dddd"};
  const std::vector<std::string> stored = {Stored(binary[0]), Stored(binary[1]), Stored(binary[2]),
                                           Stored(binary[3])};
  const SQLULEN max31 = 2147483647u;
  const SQLULEN pow29 = 536870912u;
  const SQLULEN pow30 = 1073741824u;
  const auto V = TColumn::Text;
  const auto A = TRun::Array;
  return {
      {"CharVarchar2e31Array", V, A, SQL_C_CHAR, SQL_VARCHAR, max31, 0, 8, SQL_NTS, narrow, "SUCCESS", texts, true},
      {"CharVarchar2e29Array", V, A, SQL_C_CHAR, SQL_VARCHAR, pow29, 0, 8, SQL_NTS, narrow, "SUCCESS", texts, false},
      {"CharLongvarchar2e31Array", V, A, SQL_C_CHAR, SQL_LONGVARCHAR, max31, 0, 8, SQL_NTS, narrow, "SUCCESS", texts,
       false},
      {"WcharWvarchar2e30Array", V, A, SQL_C_WCHAR, SQL_WVARCHAR, pow30, 0, 16, SQL_NTS, wideValues, "SUCCESS", texts,
       true},
      {"WcharWvarchar2e31Array", V, A, SQL_C_WCHAR, SQL_WVARCHAR, max31, 0, 16, SQL_NTS, wideValues, "SUCCESS",
       texts, false},
      {"CharVarchar2e40Array", V, A, SQL_C_CHAR, SQL_VARCHAR, static_cast<SQLULEN>(1) << 40, 0, 8, SQL_NTS, narrow,
       "SUCCESS", texts, false},
      {"BinaryVarbinary2e31Array", TColumn::Octets, A, SQL_C_BINARY, SQL_VARBINARY, max31, 0, 8, LengthOfValue,
       binary, "SUCCESS", stored, false},
      // A row's value travels in the row, whose length is a signed 16-bit
      // count: a longer one is refused before anything is sent (it was cut
      // to its length's low 16 bits, or handed to the client with a
      // negative length it read past).
      {"BinaryPast32767Array", TColumn::Blob, A, SQL_C_BINARY, SQL_VARBINARY, 100000, 0, 40000, LengthOfValue,
       {std::string(40000, 'x'), std::string(40000, 'y')}, "ERROR HY000", {}, false},
      {"BinaryPast65535Array", TColumn::Blob, A, SQL_C_BINARY, SQL_VARBINARY, max31, 0, 70000, LengthOfValue,
       {std::string(70000, 'x'), std::string(10, 'y')}, "ERROR HY000", {}, false},
      // Declared long, the rows travel as blobs, whole.
      {"BinaryLongvarbinaryArray", TColumn::Blob, A, SQL_C_BINARY, SQL_LONGVARBINARY, max31, 0, 70000,
       LengthOfValue, {std::string(70000, 'x'), std::string(10, 'y')}, "SUCCESS",
       {"70000:" + HexBytes(std::string(100, 'x')), Stored(std::string(10, 'y'))}, false},
      {"CharPast32767Array", TColumn::Blob, A, SQL_C_CHAR, SQL_VARCHAR, 100000, 0, 40001, SQL_NTS,
       {std::string(40000, 'x') + std::string(1, '\0'), std::string("y\0", 2)}, "ERROR HY000", {}, false},
      // One execution with the same size, as it always was.
      {"CharVarchar2e31Single", V, TRun::Execute, SQL_C_CHAR, SQL_VARCHAR, max31, 0, 8, SQL_NTS, {narrow[3]},
       "SUCCESS", {"dddd"}, false},
      {"CharVarchar2e62Single", V, TRun::Execute, SQL_C_CHAR, SQL_VARCHAR, static_cast<SQLULEN>(1) << 62, 0, 8,
       SQL_NTS, {narrow[3]}, "SUCCESS", {"dddd"}, false},
      {"CharVarchar2e62Array", V, A, SQL_C_CHAR, SQL_VARCHAR, static_cast<SQLULEN>(1) << 62, 0, 8, SQL_NTS, narrow,
       "SUCCESS", texts, false},
      {"WcharWvarchar2e62Array", V, A, SQL_C_WCHAR, SQL_WVARCHAR, static_cast<SQLULEN>(1) << 62, 0, 16, SQL_NTS,
       wideValues, "SUCCESS", texts, false},
      {"CharWvarchar2e63Single", V, TRun::Execute, SQL_C_CHAR, SQL_WVARCHAR, static_cast<SQLULEN>(1) << 63, 0, 8,
       SQL_NTS, {narrow[3]}, "SUCCESS", {"dddd"}, false},
      {"WcharWvarcharAllOnesSingle", V, TRun::Execute, SQL_C_WCHAR, SQL_WVARCHAR, ~static_cast<SQLULEN>(0), 0, 16,
       SQL_NTS, {wideValues[3]}, "SUCCESS", {"dddd"}, false},
      {"SlongVarbinary2e62Single", TColumn::Octets, TRun::Execute, SQL_C_SLONG, SQL_VARBINARY,
       static_cast<SQLULEN>(1) << 62, 0, 4, 4, {Bytes(SQLINTEGER{7})}, "SUCCESS", {Stored(Bytes(SQLINTEGER{7}))},
       false},
  };
}

// ---- Output parameters: their cases join here ----
// A table of its own (with a TRun for the statement that fills them, a
// procedure call, added to RunCase), run by the same child and checked by
// the same parent: a TEST_F of theirs calls RunTable(3).
std::vector<TCase> OutputCases() { return {}; }

// The tables, by name (the child finds its case by table and index).
struct TTable {
  const char* Name;
  std::vector<TCase> (*Cases)();
};
const TTable BoundsTables[] = {
    {"fixed", &FixedAsBinaryCases},
    {"interval", &IntervalCases},
    {"arraysize", &ArraySizeCases},
    {"output", &OutputCases},
};

// The first ID of a case's rows (an array's rows take the next three).
int FirstId(int table, int index, bool direct) { return (table + 1) * 10000 + index * 20 + (direct ? 0 : 10); }

// ---- The child ----

std::string ReturnName(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS: return "SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "WITH_INFO";
    case SQL_ERROR: return "ERROR";
    case SQL_NEED_DATA: return "NEED_DATA";
    case SQL_NO_DATA: return "NO_DATA";
    case SQL_INVALID_HANDLE: return "INVALID_HANDLE";
    default: return std::to_string(rc);
  }
}

// The child's exit codes (the parent names them).
enum TChildFault : int { cfConnect = 20, cfUnknownCase, cfSetUp, cfEndTran, cfDisconnect };

// Runs case c on the ODBC calls given; answers the outcome text.
std::string RunCase(TOdbcCalls& odbc, TCallsConnection& connection, const TCase& c, int id) {
  const SQLHSTMT statement = connection.NewStatement();
  const std::string column = ColumnName(c.Column);
  const std::size_t rows = c.Values.size();
  // The value buffers: BufferLength apart (at least the largest value).
  std::size_t stride = static_cast<std::size_t>(std::max<SQLLEN>(c.BufferLength, 1));
  for (const std::string& v : c.Values) stride = std::max(stride, v.size());
  std::vector<char> buffer(stride * rows, '\0');
  std::vector<SQLLEN> lengths(rows, 0);
  std::vector<SQLINTEGER> ids(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    std::memcpy(buffer.data() + row * stride, c.Values[row].data(), c.Values[row].size());
    lengths[row] = c.Indicator == LengthOfValue ? static_cast<SQLLEN>(c.Values[row].size()) : c.Indicator;
    ids[row] = id + static_cast<SQLINTEGER>(row);
  }
  const SQLLEN bufferLength = c.Run == TRun::Array ? static_cast<SQLLEN>(stride) : c.BufferLength;
  SQLRETURN rc = SQL_SUCCESS;
  std::string outcome;
  auto answer = [&](SQLRETURN result) {
    const std::string state = odbc.State(SQL_HANDLE_STMT, statement).substr(0, 5);
    return ReturnName(result) + (result == SQL_SUCCESS || state.empty() ? "" : " " + state);
  };
  switch (c.Run) {
    case TRun::Execute:
    case TRun::ExecDirect:
    case TRun::AtExec: {
      const std::string sql = "INSERT INTO " + std::string(Table) + " (ID, " + column + ") VALUES (" +
                              std::to_string(id) + ", ?)";
      SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
      SQLLEN* indicator = c.Run == TRun::AtExec ? &atExec : &lengths[0];
      if (odbc.SQLBindParameter(statement, 1, SQL_PARAM_INPUT, c.CType, c.SqlType, c.ColumnSize, c.Digits,
                                c.Run == TRun::AtExec ? reinterpret_cast<SQLPOINTER>(1) : buffer.data(), bufferLength,
                                indicator) != SQL_SUCCESS)
        return "BIND " + odbc.State(SQL_HANDLE_STMT, statement);
      if (c.Run == TRun::ExecDirect) {
        rc = odbc.SQLExecDirect(statement, Text(sql), SQL_NTS);
      } else {
        if (odbc.SQLPrepare(statement, Text(sql), SQL_NTS) != SQL_SUCCESS)
          return "PREPARE " + odbc.State(SQL_HANDLE_STMT, statement);
        rc = odbc.SQLExecute(statement);
      }
      if (c.Run == TRun::AtExec && rc == SQL_NEED_DATA) {
        SQLPOINTER token = nullptr;
        rc = odbc.SQLParamData(statement, &token);
        if (rc == SQL_NEED_DATA) {
          const SQLRETURN put = odbc.SQLPutData(statement, buffer.data(), lengths[0]);
          if (put != SQL_SUCCESS) return "PUTDATA " + answer(put);
          rc = odbc.SQLParamData(statement, &token);
        }
      }
      outcome = answer(rc);
      break;
    }
    case TRun::Where: {
      // The row holds the value's bytes, written as a literal.
      const std::string insert = "INSERT INTO " + std::string(Table) + " (ID, " + column + ") VALUES (" +
                                 std::to_string(id) + ", x'" + HexBytes(c.Values[0]) + "')";
      if (odbc.SQLExecDirect(statement, Text(insert), SQL_NTS) != SQL_SUCCESS) return "INSERT " + answer(SQL_ERROR);
      if (odbc.SQLBindParameter(statement, 1, SQL_PARAM_INPUT, c.CType, c.SqlType, c.ColumnSize, c.Digits,
                                buffer.data(), bufferLength, &lengths[0]) != SQL_SUCCESS)
        return "BIND " + odbc.State(SQL_HANDLE_STMT, statement);
      const std::string select = "SELECT COUNT(*) FROM " + std::string(Table) + " WHERE ID = " +
                                 std::to_string(id) + " AND " + column + " = ?";
      rc = odbc.SQLExecDirect(statement, Text(select), SQL_NTS);
      outcome = answer(rc);
      if (SQL_SUCCEEDED(rc) && odbc.SQLFetch(statement) == SQL_SUCCESS) {
        SQLINTEGER count = -1;
        SQLLEN indicator = 0;
        odbc.SQLGetData(statement, 1, SQL_C_SLONG, &count, 0, &indicator);
        outcome += " count=" + std::to_string(count);
      }
      odbc.SQLCloseCursor(statement);
      break;
    }
    case TRun::Array: {
      const std::string sql = "INSERT INTO " + std::string(Table) + " (ID, " + column + ") VALUES (?, ?)";
      if (odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)), 0) != SQL_SUCCESS ||
          odbc.SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                                nullptr) != SQL_SUCCESS ||
          odbc.SQLBindParameter(statement, 2, SQL_PARAM_INPUT, c.CType, c.SqlType, c.ColumnSize, c.Digits,
                                buffer.data(), bufferLength, lengths.data()) != SQL_SUCCESS)
        return "BIND " + odbc.State(SQL_HANDLE_STMT, statement);
      rc = odbc.SQLExecDirect(statement, Text(sql), SQL_NTS);
      outcome = answer(rc);
      break;
    }
  }
  odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return outcome;
}

// The child: the case named by the mode ("<table> <index> <direct|manager>"),
// its outcome written to the report file, then the transaction's end and
// the disconnection (where a corrupted heap would show).
TEST(ParamBufferBoundsChild, DISABLED_Run) {
  const char* modeText = ZQNChildProgram::Mode();
  if (modeText == nullptr) GTEST_SKIP() << "run only as a child program";
  std::istringstream mode(modeText);
  std::size_t table = 0;
  std::size_t index = 0;
  std::string road;
  mode >> table >> index >> road;
  if (table >= std::size(BoundsTables)) std::exit(cfUnknownCase);
  const std::vector<TCase> cases = BoundsTables[table].Cases();
  if (index >= cases.size()) std::exit(cfUnknownCase);
  const bool direct = road == "direct";
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  TOdbcCalls odbc(direct);
  if (!odbc.Loaded()) std::exit(cfConnect);
  std::string outcome;
  {
    TCallsConnection connection(odbc);
    if (!connection.Connected) std::exit(cfConnect);
    outcome = RunCase(odbc, connection, cases[index], FirstId(static_cast<int>(table), static_cast<int>(index), direct));
    if (!SQL_SUCCEEDED(odbc.SQLEndTran(SQL_HANDLE_DBC, connection.Dbc, SQL_COMMIT))) std::exit(cfEndTran);
    if (!SQL_SUCCEEDED(odbc.SQLDisconnect(connection.Dbc))) std::exit(cfDisconnect);
    connection.Connected = false;
  }
  if (const char* report = std::getenv(ReportVariable)) std::ofstream(report, std::ios::trunc) << outcome;
  ZQNChildProgram::ExitChild();
}

// ---- The parent ----

class ParamBufferBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    ASSERT_TRUE(CreateSuiteTable(Table,
                                 "ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE BINARY, "
                                 "O VARCHAR(200) CHARACTER SET OCTETS, N NUMERIC(18,2), I INTEGER, "
                                 "V VARCHAR(100)"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Table); }

  // Runs every case of table number `table` in a child, each way its row
  // asks for, and checks how the child ended, its outcome and the rows.
  // How a child ran: its end and its report ("" when it wrote none).
  struct TChildRun {
    ZQNChildProgram::TResult Result;
    std::string Outcome;
  };

  // Runs one case in a child and collects its report (any thread).
  static TChildRun RunChild(std::size_t table, std::size_t index, bool direct) {
    char pattern[] = "/tmp/brelix_bounds_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return {};
    close(fd);
    const std::string report = pattern;
    const std::string mode =
        std::to_string(table) + " " + std::to_string(index) + " " + (direct ? "direct" : "manager");
    TChildRun run;
    run.Result = ZQNChildProgram::Run(ChildTest, mode, {std::string(ReportVariable) + "=" + report});
    std::ifstream in(report);
    run.Outcome.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(report.c_str());
    return run;
  }

  // Runs every case of table number `table` in a child, each way its row
  // asks for, a few children at a time (their rows' IDs are their own),
  // and checks each in the table's order.
  static void RunTable(std::size_t table) {
    const std::vector<TCase> cases = BoundsTables[table].Cases();
    struct TRun {
      std::size_t Index;
      bool Direct;
    };
    std::vector<TRun> runs;
    for (std::size_t index = 0; index < cases.size(); ++index)
      for (const bool direct : {true, false})
        if (direct || cases[index].BothWays) runs.push_back({index, direct});
    constexpr std::size_t AtOnce = 4;
    for (std::size_t first = 0; first < runs.size(); first += AtOnce) {
      std::vector<std::future<TChildRun>> children;
      for (std::size_t k = first; k < std::min(first + AtOnce, runs.size()); ++k)
        children.push_back(std::async(std::launch::async, &RunChild, table, runs[k].Index, runs[k].Direct));
      for (std::size_t k = first; k < std::min(first + AtOnce, runs.size()); ++k) {
        const TCase& c = cases[runs[k].Index];
        SCOPED_TRACE(std::string(c.Name) +
                     (runs[k].Direct ? " (straight into the driver)" : " (through the driver manager)"));
        CheckCase(table, runs[k].Index, c, runs[k].Direct, children[k - first].get());
      }
    }
  }

  static void CheckCase(std::size_t table, std::size_t index, const TCase& c, bool direct, const TChildRun& run) {
    const ZQNChildProgram::TResult& result = run.Result;
    const std::string& outcome = run.Outcome;
    EXPECT_TRUE(WIFEXITED(result.Status)) << "the child ended by signal " << WTERMSIG(result.Status);
    EXPECT_TRUE(result.ExitedWithZero() && result.Finished)
        << "child exit status " << WEXITSTATUS(result.Status)
        << " (1: a sanitizer's report, 20: connect, 21: no such case, 23: SQLEndTran, 24: SQLDisconnect)";
    EXPECT_EQ(outcome, c.Outcome);
    const int id = FirstId(static_cast<int>(table), static_cast<int>(index), direct);
    const std::string column = ColumnName(c.Column);
    const std::string read = BinaryColumn(c.Column)
                                 ? "CAST(OCTET_LENGTH(" + column + ") AS VARCHAR(12)), CAST(SUBSTRING(" + column +
                                       " FROM 1 FOR 100) AS VARCHAR(100) CHARACTER SET OCTETS)"
                                 : "CAST(" + column + " AS VARCHAR(100))";
    std::vector<std::string> stored;
    for (const ClientReadBack::TRow& row :
         ClientReadBack::Rows("SELECT " + read + " FROM " + Table + " WHERE ID BETWEEN " + std::to_string(id) +
                              " AND " + std::to_string(id + 9) + " ORDER BY ID")) {
      if (BinaryColumn(c.Column))
        stored.push_back(row[0].value_or("<NULL>") + ":" + HexBytes(row[1].value_or("")));
      else
        stored.push_back(row[0].value_or("<NULL>"));
    }
    EXPECT_EQ(stored, c.Stored);
  }
};

TEST_F(ParamBufferBounds, FixedSizeValueAsBinarySendsItsOwnBytes) {
  FIREBIRD_REQUIRE_SERVER();
  RunTable(0);
}

TEST_F(ParamBufferBounds, IntervalParameterFollowsOdbcRules) {
  FIREBIRD_REQUIRE_SERVER();
  RunTable(1);
}

TEST_F(ParamBufferBounds, HugeSizesAndLongRowsStayWithinTheirBuffers) {
  FIREBIRD_REQUIRE_SERVER();
  RunTable(2);
}

// ---- The converters beneath ----

// A fixed-size value of the record store (numbers, dates, GUID text) or of
// the driver's ODBC structures, and its size.
struct TFixedSource {
  TDataType Type;
  std::int32_t Size;
};

std::vector<TFixedSource> FixedSources() {
  std::vector<TFixedSource> sources = {
      {dtInt8, 1},          {dtUInt8, 1},       {dtInt16, 2},       {dtUInt16, 2},         {dtInt32, 4},
      {dtUInt32, 4},        {dtInt64, 8},       {dtUInt64, 8},      {dtSingle, 4},         {dtFloat, 8},
      {dtExtended, 10},     {dtCurrency, 8},    {dtBCD, 8},         {dtFMTBCD, 34},        {dtDate, 4},
      {dtTime, 4},          {dtDateTime, 8},    {dtSQLTimeStamp, 16}, {dtSQLTimeStampOffset, 20}, {dtBool, 2},
      {dtGuid, 38},         {dtPackedDate, 6},  {dtPackedTime, 6},  {dtPackedDecimal, 19}, {dtPackedDecimal2, 19},
      {dtPackedGuid, 16},   {dtPackedBoolean, 1},
  };
  for (TDataType interval = dtIntervalYear; interval <= dtIntervalMinuteToSecond; ++interval)
    sources.push_back({interval, 28});
  return sources;
}

// Converts a zero value of source (a GUID text for dtGuid) into target
// with capacity, as the parameters do (errors ignored); nullopt when the
// pair is not registered.
std::optional<TConvertStatus> PutFixed(ODBCConverterHarness::TCall& call, TDataType target, const TFixedSource& source,
                                       std::int32_t capacity) {
  if (ODBCConverterHarness::Registry().GetOnDemandConverter(target, source.Type) == nullptr) return std::nullopt;
  alignas(16) static Byte value[64];
  std::memset(value, 0, sizeof value);
  if (source.Type == dtGuid) std::memcpy(value, "{01020304-0506-0708-9091-929394959697}", 39);
  return call.Put(target, source.Type, value, source.Size, capacity, 0, true);
}

// The first byte of the call's destination written after `from`, or -1.
int WrittenAfter(const ODBCConverterHarness::TCall& call, std::size_t from) {
  for (std::size_t k = from; k < sizeof call.Dest; ++k)
    if (call.Dest[k] != 0xCC) return static_cast<int>(k);
  return -1;
}

// Every registered conversion of a fixed-size value into raw bytes reports
// the bytes it wrote as DestLen, never its capacity, and writes nothing
// past them: the parameter takes DestLen bytes as its value. A capacity
// below the value's size is filled and no more.
TEST(ParamBufferBoundsConverters, FixedValueIntoBytesReportsWhatItWrote) {
  int tested = 0;
  for (const TDataType target : {dtBytes, dtVarBytes}) {
    for (const TFixedSource& source : FixedSources()) {
      for (const std::int32_t capacity : {200, 3}) {
        SCOPED_TRACE("source " + std::to_string(source.Type) + " into " + std::to_string(target) + ", capacity " +
                     std::to_string(capacity));
        ODBCConverterHarness::TCall call;
        const std::optional<TConvertStatus> status = PutFixed(call, target, source, capacity);
        if (!status) continue;
        const std::int32_t written = call.Info.DestLen;
        if (capacity >= 34) {
          EXPECT_EQ(*status, csSuccess);
          EXPECT_GT(written, 0);
        }
        EXPECT_LE(written, std::min<std::int32_t>({source.Size, 34, capacity}));
        const std::size_t word = target == dtVarBytes ? 2 : 0;
        if (target == dtVarBytes) {
          EXPECT_EQ(call.As<std::uint16_t>(), static_cast<std::uint16_t>(written));
        }
        EXPECT_EQ(WrittenAfter(call, word + static_cast<std::size_t>(std::max(written, 0))), -1);
        ++tested;
      }
    }
  }
  EXPECT_GE(tested, 80);
}

// The same conversions into text report the characters they wrote and
// write nothing past them and their terminating zero, nor past their
// capacity.
TEST(ParamBufferBoundsConverters, FixedValueIntoTextStaysWithinWhatItReports) {
  int tested = 0;
  for (const TDataType target : {dtString, dtWideString}) {
    const std::size_t unit = target == dtWideString ? 2 : 1;
    for (const TFixedSource& source : FixedSources()) {
      for (const std::int32_t capacity : {100, 3}) {
        SCOPED_TRACE("source " + std::to_string(source.Type) + " into " + std::to_string(target) + ", capacity " +
                     std::to_string(capacity));
        ODBCConverterHarness::TCall call;
        if (!PutFixed(call, target, source, capacity)) continue;
        const std::int32_t written = call.Info.DestLen;
        EXPECT_LE(written, capacity);
        EXPECT_EQ(WrittenAfter(call, (static_cast<std::size_t>(std::clamp(written, 0, capacity)) + 1) * unit), -1);
        ++tested;
      }
    }
  }
  EXPECT_GE(tested, 80);
}

}  // namespace param_buffer_bounds_test
