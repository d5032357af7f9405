// Parameters end to end through the unixODBC driver manager against the
// Firebird test server:
//   - a matrix of application C types against Firebird column types: each
//     value is inserted through a bound parameter, read back with
//     SQLGetData into the same C type and compared; every column also takes
//     a null through SQL_NULL_DATA;
//   - a parameter array of 10,000 rows with one row that breaks the primary
//     key: the row statuses must name that row an error and must agree with
//     the rows the table really holds;
//   - data at execution of a 4 MiB UTF-8 text (SQL_C_CHAR pieces of 64 KiB
//     that split characters) and a 4 MiB binary value into blobs, read back
//     in pieces and compared byte for byte.
// The tables (prefix PMX_) are made once for the suite and dropped at its end.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_parameter_matrix_test {

using namespace OdbcTest;

namespace {

constexpr const char* TypesTable = "PMX_TYPES";
constexpr const char* ArrayTable = "PMX_ARRAY";
constexpr const char* BlobTable = "PMX_BLOBS";

// The columns of PMX_TYPES with the SQL type their parameters are bound as.
struct TColumn {
  const char* Name;
  const char* Definition;
  SQLSMALLINT SqlType;
  SQLULEN Size;
  SQLSMALLINT Digits;
  SQLSMALLINT NaturalCType;
};

const TColumn Columns[] = {
    {"C_SMALLINT", "SMALLINT", SQL_SMALLINT, 5, 0, SQL_C_SSHORT},
    {"C_INTEGER", "INTEGER", SQL_INTEGER, 10, 0, SQL_C_SLONG},
    {"C_BIGINT", "BIGINT", SQL_BIGINT, 19, 0, SQL_C_SBIGINT},
    {"C_FLOAT", "FLOAT", SQL_REAL, 7, 0, SQL_C_FLOAT},
    {"C_DOUBLE", "DOUBLE PRECISION", SQL_DOUBLE, 15, 0, SQL_C_DOUBLE},
    {"C_NUMERIC", "NUMERIC(18,4)", SQL_NUMERIC, 18, 4, SQL_C_NUMERIC},
    {"C_DECIMAL", "DECIMAL(9,2)", SQL_DECIMAL, 9, 2, SQL_C_NUMERIC},
    {"C_DATE", "DATE", SQL_TYPE_DATE, 10, 0, SQL_C_TYPE_DATE},
    {"C_TIME", "TIME", SQL_TYPE_TIME, 13, 4, SQL_C_TYPE_TIME},
    {"C_TIMESTAMP", "TIMESTAMP", SQL_TYPE_TIMESTAMP, 24, 4, SQL_C_TYPE_TIMESTAMP},
    {"C_CHAR", "CHAR(10)", SQL_CHAR, 10, 0, SQL_C_WCHAR},
    {"C_VARCHAR", "VARCHAR(40)", SQL_VARCHAR, 40, 0, SQL_C_WCHAR},
    {"C_TEXT", "BLOB SUB_TYPE TEXT", SQL_LONGVARCHAR, 2147483647, 0, SQL_C_WCHAR},
    {"C_BINARY", "BLOB SUB_TYPE BINARY", SQL_LONGVARBINARY, 2147483647, 0, SQL_C_BINARY},
    {"C_BOOLEAN", "BOOLEAN", SQL_BIT, 1, 0, SQL_C_BIT},
};

const TColumn& ColumnNamed(const std::string& name) {
  for (const TColumn& column : Columns)
    if (name == column.Name) return column;
  throw std::invalid_argument(name);
}

// A C value as the bytes of its buffer.
template <typename T>
std::string Raw(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
std::string Wide(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}
SQL_NUMERIC_STRUCT Numeric(unsigned long long magnitude, bool negative = false) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = 18;
  n.scale = 0;
  n.sign = negative ? 0 : 1;
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
  return n;
}

// The numeric value of a SQL_NUMERIC_STRUCT (magnitudes up to 64 bits).
long double NumericValue(const SQL_NUMERIC_STRUCT& n) {
  long double value = 0;
  for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) value = value * 256 + n.val[i];
  value /= std::pow(10.0L, n.scale);
  return n.sign == 1 ? value : -value;
}

// One cell of the matrix: a value of C type CType bound to column Column,
// and the value SQLGetData answers into the same C type (Expected; the
// value itself when empty).
struct TCase {
  const char* Column;
  SQLSMALLINT CType;
  const char* CName;
  std::string Value;
  std::string Expected;
  const char* Fault = nullptr;  // a known driver fault this cell shows (KnownFault_ tests)
};

bool IsVariable(SQLSMALLINT cType) { return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY; }

const std::string Utf8Text = "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80";  // "grüß € 😀"

std::vector<TCase> MatrixCases() {
  const std::string text = Utf8Text;
  const std::string binary("\x00\x01\xFE\xFF\x80 zero\x00", 10);
  return {
      // SQL_C_CHAR
      {"C_SMALLINT", SQL_C_CHAR, "SQL_C_CHAR", "-1234", ""},
      {"C_INTEGER", SQL_C_CHAR, "SQL_C_CHAR", "2000000000", ""},
      {"C_BIGINT", SQL_C_CHAR, "SQL_C_CHAR", "-9007199254740993", ""},
      {"C_FLOAT", SQL_C_CHAR, "SQL_C_CHAR", "1.5", ""},
      {"C_DOUBLE", SQL_C_CHAR, "SQL_C_CHAR", "-2.25", ""},
      {"C_NUMERIC", SQL_C_CHAR, "SQL_C_CHAR", "12345678901234.5678", ""},
      {"C_DECIMAL", SQL_C_CHAR, "SQL_C_CHAR", "-1234567.89", ""},
      {"C_DATE", SQL_C_CHAR, "SQL_C_CHAR", "2024-02-29", ""},
      {"C_TIME", SQL_C_CHAR, "SQL_C_CHAR", "13:45:56", ""},
      {"C_TIMESTAMP", SQL_C_CHAR, "SQL_C_CHAR", "2024-02-29 13:45:56", "2024-02-29 13:45:56.000"},
      {"C_CHAR", SQL_C_CHAR, "SQL_C_CHAR", "abc", "abc       "},
      {"C_VARCHAR", SQL_C_CHAR, "SQL_C_CHAR", text, ""},
      {"C_TEXT", SQL_C_CHAR, "SQL_C_CHAR", text, ""},
      // SQL_C_WCHAR
      {"C_INTEGER", SQL_C_WCHAR, "SQL_C_WCHAR", Wide(u"-77"), ""},
      {"C_NUMERIC", SQL_C_WCHAR, "SQL_C_WCHAR", Wide(u"3.1416"), ""},
      {"C_CHAR", SQL_C_WCHAR, "SQL_C_WCHAR", Wide(u"\u00fc\u20ac"), Wide(u"\u00fc\u20ac        ")},
      {"C_VARCHAR", SQL_C_WCHAR, "SQL_C_WCHAR", Wide(u"gr\u00fc\u00df \u20ac \U0001F600"), ""},
      {"C_TEXT", SQL_C_WCHAR, "SQL_C_WCHAR", Wide(u"gr\u00fc\u00df \u20ac \U0001F600"), ""},
      // SQL_C_SLONG
      {"C_SMALLINT", SQL_C_SLONG, "SQL_C_SLONG", Raw<SQLINTEGER>(-32768), ""},
      {"C_INTEGER", SQL_C_SLONG, "SQL_C_SLONG", Raw<SQLINTEGER>(-2147483647 - 1), ""},
      {"C_BIGINT", SQL_C_SLONG, "SQL_C_SLONG", Raw<SQLINTEGER>(2147483647), ""},
      {"C_FLOAT", SQL_C_SLONG, "SQL_C_SLONG", Raw<SQLINTEGER>(-4096), ""},
      {"C_DOUBLE", SQL_C_SLONG, "SQL_C_SLONG", Raw<SQLINTEGER>(123456789), ""},
      {"C_NUMERIC", SQL_C_SLONG, "SQL_C_SLONG", Raw<SQLINTEGER>(-987654321), ""},
      {"C_DECIMAL", SQL_C_SLONG, "SQL_C_SLONG", Raw<SQLINTEGER>(9999999), ""},
      {"C_VARCHAR", SQL_C_SLONG, "SQL_C_SLONG", Raw<SQLINTEGER>(-42), ""},
      // SQL_C_SSHORT
      {"C_SMALLINT", SQL_C_SSHORT, "SQL_C_SSHORT", Raw<SQLSMALLINT>(32767), ""},
      {"C_INTEGER", SQL_C_SSHORT, "SQL_C_SSHORT", Raw<SQLSMALLINT>(-300), ""},
      {"C_BIGINT", SQL_C_SSHORT, "SQL_C_SSHORT", Raw<SQLSMALLINT>(-1), ""},
      {"C_DOUBLE", SQL_C_SSHORT, "SQL_C_SSHORT", Raw<SQLSMALLINT>(1000), ""},
      {"C_NUMERIC", SQL_C_SSHORT, "SQL_C_SSHORT", Raw<SQLSMALLINT>(-12), ""},
      {"C_DECIMAL", SQL_C_SSHORT, "SQL_C_SSHORT", Raw<SQLSMALLINT>(77), ""},
      // SQL_C_SBIGINT
      {"C_SMALLINT", SQL_C_SBIGINT, "SQL_C_SBIGINT", Raw<SQLBIGINT>(-5), ""},
      {"C_INTEGER", SQL_C_SBIGINT, "SQL_C_SBIGINT", Raw<SQLBIGINT>(2147483647), ""},
      {"C_BIGINT", SQL_C_SBIGINT, "SQL_C_SBIGINT", Raw<SQLBIGINT>(-9223372036854775807LL - 1), ""},
      {"C_NUMERIC", SQL_C_SBIGINT, "SQL_C_SBIGINT", Raw<SQLBIGINT>(12345678901234LL), ""},
      {"C_DOUBLE", SQL_C_SBIGINT, "SQL_C_SBIGINT", Raw<SQLBIGINT>(9007199254740992LL), ""},
      {"C_VARCHAR", SQL_C_SBIGINT, "SQL_C_SBIGINT", Raw<SQLBIGINT>(-9007199254740993LL), ""},
      // SQL_C_UTINYINT
      {"C_SMALLINT", SQL_C_UTINYINT, "SQL_C_UTINYINT", Raw<SQLCHAR>(200), ""},
      {"C_INTEGER", SQL_C_UTINYINT, "SQL_C_UTINYINT", Raw<SQLCHAR>(255), ""},
      {"C_BIGINT", SQL_C_UTINYINT, "SQL_C_UTINYINT", Raw<SQLCHAR>(0), ""},
      {"C_NUMERIC", SQL_C_UTINYINT, "SQL_C_UTINYINT", Raw<SQLCHAR>(129), ""},
      // SQL_C_DOUBLE
      {"C_INTEGER", SQL_C_DOUBLE, "SQL_C_DOUBLE", Raw<double>(-65536.0), ""},
      {"C_FLOAT", SQL_C_DOUBLE, "SQL_C_DOUBLE", Raw<double>(0.25), ""},
      {"C_DOUBLE", SQL_C_DOUBLE, "SQL_C_DOUBLE", Raw<double>(1.0 / 3.0), ""},
      {"C_NUMERIC", SQL_C_DOUBLE, "SQL_C_DOUBLE", Raw<double>(-12.5), ""},
      {"C_DECIMAL", SQL_C_DOUBLE, "SQL_C_DOUBLE", Raw<double>(3.25), ""},
      // SQL_C_FLOAT
      {"C_FLOAT", SQL_C_FLOAT, "SQL_C_FLOAT", Raw<float>(1.5f), ""},
      {"C_DOUBLE", SQL_C_FLOAT, "SQL_C_FLOAT", Raw<float>(-0.125f), ""},
      {"C_NUMERIC", SQL_C_FLOAT, "SQL_C_FLOAT", Raw<float>(2.5f), ""},
      // SQL_C_NUMERIC (scale 0 in the application descriptor)
      {"C_INTEGER", SQL_C_NUMERIC, "SQL_C_NUMERIC", Raw(Numeric(123456)), ""},
      {"C_BIGINT", SQL_C_NUMERIC, "SQL_C_NUMERIC", Raw(Numeric(1234567890123456789ULL, true)), ""},
      {"C_NUMERIC", SQL_C_NUMERIC, "SQL_C_NUMERIC", Raw(Numeric(98765432109876ULL)), ""},
      {"C_DECIMAL", SQL_C_NUMERIC, "SQL_C_NUMERIC", Raw(Numeric(4321, true)), ""},
      // SQL_C_BIT
      {"C_BOOLEAN", SQL_C_BIT, "SQL_C_BIT", Raw<SQLCHAR>(1), ""},
      {"C_SMALLINT", SQL_C_BIT, "SQL_C_BIT", Raw<SQLCHAR>(1), ""},
      {"C_INTEGER", SQL_C_BIT, "SQL_C_BIT", Raw<SQLCHAR>(0), ""},
      // SQL_C_TYPE_DATE
      {"C_DATE", SQL_C_TYPE_DATE, "SQL_C_TYPE_DATE", Raw(Date(2024, 2, 29)), ""},
      {"C_TIMESTAMP", SQL_C_TYPE_DATE, "SQL_C_TYPE_DATE", Raw(Date(1899, 12, 31)), ""},
      // SQL_C_TYPE_TIME
      {"C_TIME", SQL_C_TYPE_TIME, "SQL_C_TYPE_TIME", Raw(Time(23, 59, 58)), ""},
      // SQL_C_TYPE_TIMESTAMP
      {"C_TIMESTAMP", SQL_C_TYPE_TIMESTAMP, "SQL_C_TYPE_TIMESTAMP", Raw(Stamp(2024, 2, 29, 13, 45, 56, 123000000)), ""},
      // Firebird keeps a tenth of a millisecond, and so does the driver.
      {"C_TIMESTAMP", SQL_C_TYPE_TIMESTAMP, "SQL_C_TYPE_TIMESTAMP", Raw(Stamp(2024, 2, 29, 13, 45, 56, 123400000)), ""},
      {"C_TIMESTAMP", SQL_C_CHAR, "SQL_C_CHAR", "2024-02-29 13:45:56.0001", ""},
      {"C_DATE", SQL_C_TYPE_TIMESTAMP, "SQL_C_TYPE_TIMESTAMP", Raw(Stamp(2001, 9, 11, 0, 0, 0, 0)), ""},
      // SQL_C_BINARY
      {"C_BINARY", SQL_C_BINARY, "SQL_C_BINARY", binary, ""},
      {"C_TEXT", SQL_C_BINARY, "SQL_C_BINARY", text, ""},
  };
}

// Reads column 1 of the current row with SQLGetData as cType: the bytes
// (pieces joined for the variable types), or null.
::testing::AssertionResult ReadValue(TOdbcStatement& st, SQLSMALLINT cType, std::size_t fixedSize,
                                     std::string& value, bool& isNull) {
  value.clear();
  isNull = false;
  const std::size_t terminator = cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? 2 : 0;
  for (;;) {
    char piece[4096] = {0};
    const SQLLEN size = IsVariable(cType) ? static_cast<SQLLEN>(sizeof piece) : static_cast<SQLLEN>(fixedSize);
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(st, 1, cType, piece, size, &indicator);
    if (rc == SQL_NO_DATA && !value.empty()) return ::testing::AssertionSuccess();
    if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << "SQLGetData returned " << rc << ": " << st.Diag();
    if (indicator == SQL_NULL_DATA) {
      isNull = true;
      return ::testing::AssertionSuccess();
    }
    if (!IsVariable(cType)) {
      value.assign(piece, fixedSize);
      return ::testing::AssertionSuccess();
    }
    const bool truncated = rc == SQL_SUCCESS_WITH_INFO && FirstState(SQL_HANDLE_STMT, st.Handle) == "01004";
    std::size_t bytes = truncated ? static_cast<std::size_t>(size) - terminator : static_cast<std::size_t>(indicator);
    if (truncated && cType == SQL_C_CHAR) bytes = std::strlen(piece);
    if (truncated && cType == SQL_C_WCHAR) {
      bytes = 0;
      while (bytes + 1 < sizeof piece && (piece[bytes] != 0 || piece[bytes + 1] != 0)) bytes += 2;
    }
    value.append(piece, bytes);
    if (!truncated) return ::testing::AssertionSuccess();
  }
}

std::size_t FixedSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_SLONG: return sizeof(SQLINTEGER);
    case SQL_C_SSHORT: return sizeof(SQLSMALLINT);
    case SQL_C_SBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_UTINYINT:
    case SQL_C_BIT: return 1;
    case SQL_C_DOUBLE: return sizeof(double);
    case SQL_C_FLOAT: return sizeof(float);
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return 0;
  }
}

// Equal values of a C type: numerics by their value (precision and scale
// of the answer are the driver's), everything else byte for byte.
bool SameValue(SQLSMALLINT cType, const std::string& expected, const std::string& actual) {
  if (cType != SQL_C_NUMERIC) return expected == actual;
  if (actual.size() != sizeof(SQL_NUMERIC_STRUCT)) return false;
  SQL_NUMERIC_STRUCT a{}, e{};
  std::memcpy(&a, actual.data(), sizeof a);
  std::memcpy(&e, expected.data(), sizeof e);
  return NumericValue(a) == NumericValue(e);
}

std::string Hex(const std::string& bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += Digits[c >> 4];
    text += Digits[c & 15];
    text += ' ';
  }
  return text;
}

class ParameterMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string types = std::string("CREATE TABLE ") + TypesTable + " (ID INTEGER NOT NULL PRIMARY KEY";
    for (const TColumn& column : Columns) types += std::string(", ") + column.Name + " " + column.Definition;
    types += ")";
    RunOnOwnSession({types,
                     std::string("CREATE TABLE ") + ArrayTable + " (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))",
                     std::string("CREATE TABLE ") + BlobTable +
                         " (ID INTEGER NOT NULL PRIMARY KEY, T BLOB SUB_TYPE TEXT, B BLOB SUB_TYPE BINARY)"});
  }
  static void TearDownTestSuite() { RunOnOwnSession({}); }
  // Drops the tables and runs the statements given on a session of its own.
  static void RunOnOwnSession(const std::vector<std::string>& statements) {
    if (!FirebirdTestServer::Reachable()) return;
    TOdbcSession owner;
    if (!owner.ConnectString()) return;
    TOdbcStatement st(owner);
    for (const char* table : {TypesTable, ArrayTable, BlobTable})
      SQLExecDirect(st, Text(std::string("DROP TABLE ") + table), SQL_NTS);
    for (const std::string& sql : statements) EXPECT_TRUE(st.Exec(sql));
  }

  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(Session.ConnectString());
  }

  // Inserts row id with value bound to column; answers the read-back value.
  ::testing::AssertionResult RoundTrip(int id, const TColumn& column, SQLSMALLINT cType, const std::string* value,
                                       std::string& readBack, bool& isNull) {
    TOdbcStatement st(Session);
    SQLINTEGER key = id;
    std::string buffer = value != nullptr ? *value : std::string(16, '\0');
    buffer.resize(buffer.size() + 2, '\0');
    SQLLEN length = value != nullptr ? static_cast<SQLLEN>(value->size()) : SQL_NULL_DATA;
    const std::string insert =
        std::string("INSERT INTO ") + TypesTable + " (ID, " + column.Name + ") VALUES (?, ?)";
    SQLRETURN rc = SQLPrepare(st, Text(insert), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << "prepare: " << st.Diag();
    rc = SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
    if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << "bind key: " << st.Diag();
    rc = SQLBindParameter(st, 2, SQL_PARAM_INPUT, cType, column.SqlType, column.Size, column.Digits, &buffer[0],
                          static_cast<SQLLEN>(buffer.size()), &length);
    if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << "bind value: " << st.Diag();
    rc = SQLExecute(st);
    if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << "insert returned " << rc << ": " << st.Diag();
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    const std::string select =
        std::string("SELECT ") + column.Name + " FROM " + TypesTable + " WHERE ID = " + std::to_string(id);
    rc = SQLExecDirect(st, Text(select), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << "select: " << st.Diag();
    rc = SQLFetch(st);
    if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << "fetch returned " << rc << ": " << st.Diag();
    const ::testing::AssertionResult read = ReadValue(st, cType, FixedSize(cType), readBack, isNull);
    SQLCloseCursor(st);
    return read;
  }

  // Round-trips the matrix cells with (knownFaults) or without a known fault.
  void CheckMatrixCells(bool knownFaults) {
    TOdbcStatement st(Session);
    ASSERT_TRUE(st.Exec(std::string("DELETE FROM ") + TypesTable));
    int id = 0;
    for (const TCase& c : MatrixCases()) {
      ++id;
      if ((c.Fault != nullptr) != knownFaults) continue;
      SCOPED_TRACE(std::string(c.CName) + " into " + c.Column + (c.Fault ? std::string(": ") + c.Fault : ""));
      std::string readBack;
      bool isNull = true;
      ASSERT_TRUE(RoundTrip(id, ColumnNamed(c.Column), c.CType, &c.Value, readBack, isNull));
      EXPECT_FALSE(isNull);
      const std::string& expected = c.Expected.empty() ? c.Value : c.Expected;
      EXPECT_TRUE(SameValue(c.CType, expected, readBack))
          << "expected " << Hex(expected) << "\n     got " << Hex(readBack)
          << (c.CType == SQL_C_CHAR ? "\n    text " + readBack : std::string());
    }
  }

  TOdbcSession Session;
};

}  // namespace

TEST_F(ParameterMatrix, EveryCTypeIntoEveryColumnTypeReadsBackTheSameValue) {
  CheckMatrixCells(false);
}

// An integrity constraint violation is SQLSTATE 23000.
TEST_F(ParameterMatrix, PrimaryKeyViolationIsSqlState23000) {
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec(std::string("DELETE FROM ") + ArrayTable));
  ASSERT_TRUE(st.Exec(std::string("INSERT INTO ") + ArrayTable + " (ID, NAME) VALUES (1, 'first')"));
  EXPECT_EQ(SQLExecDirect(st, Text(std::string("INSERT INTO ") + ArrayTable + " (ID, NAME) VALUES (1, 'again')"),
                          SQL_NTS),
            SQL_ERROR);
  const std::string diagnostics = st.Diag();
  EXPECT_NE(diagnostics.find("violation of PRIMARY or UNIQUE KEY"), std::string::npos) << diagnostics;
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st.Handle), "23000") << diagnostics;
}

TEST_F(ParameterMatrix, NullDataIntoEveryColumnReadsBackNull) {
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec(std::string("DELETE FROM ") + TypesTable));
  int id = 1000;
  for (const TColumn& column : Columns) {
    for (SQLSMALLINT cType : {static_cast<SQLSMALLINT>(SQL_C_CHAR), column.NaturalCType}) {
      ++id;
      SCOPED_TRACE(std::string(column.Name) + " C type " + std::to_string(cType));
      std::string readBack;
      bool isNull = false;
      ASSERT_TRUE(RoundTrip(id, column, cType, nullptr, readBack, isNull));
      EXPECT_TRUE(isNull) << Hex(readBack);
    }
  }
}

// 10,000 rows in one parameter array; row 7,000 repeats the key of row 10.
// Whatever way the driver runs the array (row by row, or in blocks the
// server applies whole), the statuses must call the repeated row an error
// and must not call a row done that the table does not hold.
TEST_F(ParameterMatrix, ArrayWithOneFailingRowReportsItsStatusAndKeepsTheOthers) {
  constexpr SQLULEN Rows = 10000;
  constexpr SQLULEN Failing = 6999;  // row 7,000
  // The driver sends an array whole as one server statement, unless a row
  // is to be ignored: then it runs the rows one by one.
  struct TMode {
    const char* Name;
    bool IgnoreFirstRow;
  };
  for (const TMode& mode : {TMode{"whole array", false}, TMode{"row by row", true}}) {
  SCOPED_TRACE(mode.Name);
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec(std::string("DELETE FROM ") + ArrayTable));
  std::vector<SQLINTEGER> ids(Rows);
  std::vector<char> names(Rows * 21, '\0');
  std::vector<SQLLEN> nameLengths(Rows, SQL_NTS);
  for (SQLULEN row = 0; row < Rows; ++row) {
    ids[row] = static_cast<SQLINTEGER>(row + 1);
    std::snprintf(&names[row * 21], 21, "name %lu", static_cast<unsigned long>(row + 1));
  }
  ids[Failing] = 10;
  std::vector<SQLUSMALLINT> statuses(Rows, 0xBEEF);
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS)
      << st.Diag();
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS) << st.Diag();
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS) << st.Diag();
  std::vector<SQLUSMALLINT> operations(Rows, SQL_PARAM_PROCEED);
  operations[0] = SQL_PARAM_IGNORE;
  if (mode.IgnoreFirstRow) {
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operations.data(), 0), SQL_SUCCESS) << st.Diag();
  }
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLPrepare(st, Text(std::string("INSERT INTO ") + ArrayTable + " (ID, NAME) VALUES (?, ?)"), SQL_NTS)))
      << st.Diag();
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names.data(),
                                             21, nameLengths.data())));
  const SQLRETURN rc = SQLExecute(st);
  const std::string diagnostics = st.Diag();
  EXPECT_TRUE(rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) << rc << ": " << diagnostics;
  EXPECT_NE(diagnostics.find("violation of PRIMARY or UNIQUE KEY"), std::string::npos) << diagnostics;
  // An integrity constraint violation is SQLSTATE 23000.
  EXPECT_NE(diagnostics.find("23000"), std::string::npos) << diagnostics;
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);

  EXPECT_LE(processed, Rows);
  // The rows the statuses call done against the rows the table holds.
  TOdbcStatement query(Session);
  ASSERT_TRUE(query.Exec(std::string("SELECT ID FROM ") + ArrayTable));
  std::vector<bool> present(Rows + 1, false);
  std::size_t count = 0;
  for (const std::vector<std::string>& row : query.Rows()) {
    present[static_cast<std::size_t>(std::stoul(row.at(0)))] = true;
    ++count;
  }
  std::size_t done = 0, wrong = 0;
  for (SQLULEN row = 0; row < processed; ++row) {
    const bool ok = statuses[row] == SQL_PARAM_SUCCESS || statuses[row] == SQL_PARAM_SUCCESS_WITH_INFO;
    if (ok) ++done;
    if (row != Failing && ok != present[row + 1]) ++wrong;
  }
  // The refused row reads SQL_PARAM_ERROR; sent whole, the server undoes
  // the array and every row reads SQL_PARAM_ERROR.
  const bool sound = statuses[Failing] == SQL_PARAM_ERROR && processed >= Failing + 1 && wrong == 0 && done == count;
  const std::string report = std::string(mode.Name) + ": row " + std::to_string(Failing + 1) + " status " +
                        std::to_string(statuses[Failing]) + ", " + std::to_string(done) + " rows called done, " +
                        std::to_string(count) + " rows held, " + std::to_string(wrong) + " disagree, " +
                        std::to_string(processed) + " processed";
  EXPECT_TRUE(sound) << report;
  }
}

namespace {

// About 4 MiB of UTF-8 text mixing characters of one to four bytes, ending
// on a character boundary.
std::string BigText() {
  const std::string pattern = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 line\n";  // "aé€😀 line\n"
  std::string text;
  const std::string unit = pattern + "\xD0\x96";  // plus "Ж": 18 bytes, so 64 KiB pieces split characters
  while (text.size() + unit.size() <= 4u * 1024 * 1024) text += unit;
  return text;
}

// 4 MiB of bytes of every value, zeros included.
std::string BigBinary() {
  std::string bytes(4u * 1024 * 1024, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Column `column` of the current row read with SQLGetData in pieces of
// 64 KiB as cType (SQL_C_CHAR or SQL_C_BINARY).
::testing::AssertionResult ReadInPieces(TOdbcStatement& st, SQLUSMALLINT column, SQLSMALLINT cType, std::string& value) {
  value.clear();
  std::vector<char> piece(64 * 1024);
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(st, column, cType, piece.data(), static_cast<SQLLEN>(piece.size()), &indicator);
    if (rc == SQL_NO_DATA) return ::testing::AssertionSuccess();
    if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << "SQLGetData returned " << rc << ": " << st.Diag();
    if (indicator == SQL_NULL_DATA) return ::testing::AssertionFailure() << "null";
    const bool truncated = rc == SQL_SUCCESS_WITH_INFO && FirstState(SQL_HANDLE_STMT, st.Handle) == "01004";
    std::size_t bytes = truncated ? piece.size() : static_cast<std::size_t>(indicator);
    if (cType == SQL_C_CHAR && truncated) bytes = ::strnlen(piece.data(), piece.size());
    value.append(piece.data(), bytes);
    if (!truncated) return ::testing::AssertionSuccess();
  }
}

}  // namespace

// A 4 MiB text sent as SQL_C_CHAR in 64 KiB pieces (most of them cut
// inside a character), declared SQL_LONGVARCHAR and SQL_WLONGVARCHAR (what
// SQLDescribeParam answers for a text blob), and a 4 MiB binary value sent
// as SQL_C_BINARY, each at execution time into its blob column, read back
// in pieces byte for byte.
TEST_F(ParameterMatrix, DataAtExecutionOfLargeTextAndBinaryBlobsRoundTrips) {
  struct TBlobCase {
    int Id;
    const char* Column;
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    std::string Value;
  };
  const TBlobCase cases[] = {
      {1, "T", SQL_C_CHAR, SQL_LONGVARCHAR, BigText()},
      {3, "T", SQL_C_CHAR, SQL_WLONGVARCHAR, BigText()},
      {2, "B", SQL_C_BINARY, SQL_LONGVARBINARY, BigBinary()},
  };
  constexpr std::size_t Piece = 64 * 1024;
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec(std::string("DELETE FROM ") + BlobTable));
  for (const TBlobCase& c : cases) {
    SCOPED_TRACE(c.Column);
    const std::string& data = c.Value;
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text(std::string("INSERT INTO ") + BlobTable + " (ID, " + c.Column +
                                                  ") VALUES (" + std::to_string(c.Id) + ", ?)"),
                                         SQL_NTS)))
        << st.Diag();
    SQLLEN length = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(data.size()));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, c.CType, c.SqlType, data.size(), 0,
                                               reinterpret_cast<SQLPOINTER>(7), 0, &length)))
        << st.Diag();
    ASSERT_EQ(SQLExecute(st), SQL_NEED_DATA) << st.Diag();
    SQLPOINTER token = nullptr;
    SQLRETURN rc = SQLParamData(st, &token);
    ASSERT_EQ(rc, SQL_NEED_DATA) << st.Diag();
    EXPECT_EQ(token, reinterpret_cast<SQLPOINTER>(7));
    for (std::size_t at = 0; at < data.size(); at += Piece) {
      const SQLLEN size = static_cast<SQLLEN>(std::min(Piece, data.size() - at));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLPutData(st, const_cast<char*>(data.data() + at), size))) << st.Diag();
    }
    rc = SQLParamData(st, &token);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << ": " << st.Diag();
    SQLFreeStmt(st, SQL_RESET_PARAMS);

    ASSERT_TRUE(st.Exec(std::string("SELECT ") + c.Column + " FROM " + BlobTable + " WHERE ID = " +
                        std::to_string(c.Id)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
    std::string back;
    ASSERT_TRUE(ReadInPieces(st, 1, c.CType, back));
    SQLCloseCursor(st);
    const bool same = back == data;
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(same) << "the value differs first at byte "
                      << std::mismatch(data.begin(), data.end(), back.begin()).first - data.begin();
  }
}

}  // namespace odbc_parameter_matrix_test
