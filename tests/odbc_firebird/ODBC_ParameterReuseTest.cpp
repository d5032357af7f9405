// Parameters, values read in pieces and statement reuse as applications use
// them, through the unixODBC driver manager against the Firebird test
// server:
//   - SQLGetData asked first with a buffer too small for any data (the
//     "length first, then allocate" pattern) still delivers the value;
//   - a parameter array that stops at a row whose value cannot be converted
//     reports that row an error, the others unused or undone, and leaves no
//     work behind for a later statement to commit;
//   - SQLDescribeParam answers the server's description of each marker (of
//     a call escape: the procedure's inputs and outputs, before anything
//     is bound, and the call then runs as described), and an array sends
//     NUMERIC values given as text;
//   - ColumnSize and DecimalDigits are ignored for integer and floating
//     types; a NUMERIC precision out of range is HY104 at bind time;
//   - a huge declared VARCHAR size does not size the parameter's buffer;
//   - a statement handle runs catalog functions after a wide query, and
//     takes a cursor type after an UPDATE;
//   - a prepared UPDATE releases its table once its handle is freed;
//   - an execution that fails (a value that cannot be converted, a row the
//     server refuses, a value sent at execution that fails) leaves the
//     statement prepared: the next SQLExecute sends the application's
//     values as they are then, nothing of the failed call;
//   - text declared SQL_LONGVARCHAR or SQL_WLONGVARCHAR, and text sent in
//     pieces cut inside characters, reaches VARCHAR, CHAR and text BLOB
//     columns with every character; such text longer than its VARCHAR
//     column is 22001 alone and in arrays, whatever rows it meets;
//   - a parameter array runs whatever follows the statement's last marker
//     (';' in a string, a comment, a closing ';');
//   - a marker without a bound parameter is 07002.
// Tables have the prefix PRU_ and are dropped by the tests that make them.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

class ParameterReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(Session.Connect());
  }
  // Drops the table (if any) and creates it with the given columns.
  void MakeTable(const std::string& name, const std::string& columns) {
    TOdbcStatement st(Session);
    ASSERT_TRUE(st.Exec(DropTableIfExists(name)));
    ASSERT_TRUE(st.Exec("CREATE TABLE " + name + " (" + columns + ")"));
  }
  void DropTable(const std::string& name) {
    TOdbcStatement st(Session);
    EXPECT_TRUE(st.Exec(DropTableIfExists(name)));
  }
  // The row count of a table seen from a connection of its own.
  static std::string CountElsewhere(const std::string& table) {
    TOdbcSession other;
    if (!other.Connect()) return "no connection";
    TOdbcStatement st(other);
    return st.Scalar("SELECT COUNT(*) FROM " + table);
  }

  TOdbcSession Session;
};

// Resident memory of this process in bytes.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Text with one-, two-, three- and four-byte UTF-8 characters (a é € 😀 z 中).
const std::string Mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xE4\xB8\xAD";

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// The UTF-16 form of well-formed UTF-8 text.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

// The bytes of a value as the application's buffer holds it.
std::string Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}
template <class T>
std::string Raw(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The text the application sends, in the bytes of a C type (SQL_C_CHAR:
// UTF-8, SQL_C_WCHAR: UTF-16).
std::string InCType(const std::string& utf8, SQLSMALLINT cType) {
  return cType == SQL_C_WCHAR ? Bytes(Utf16(utf8)) : utf8;
}

// Of three runs of a statement, the second fails with `state` and the others
// succeed (rc: what the run returned).
void ExpectSecondRunFails(TOdbcStatement& st, int run, SQLRETURN rc, const char* state) {
  if (run == 1) {
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), state) << st.Diag();
  } else {
    EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
  }
}

// Bytes as upper-case hexadecimal text.
// "ID:V" of every row of a table by ID, comma-separated.
std::string StoredRows(TOdbcSession& session, const std::string& table) {
  TOdbcStatement st(session);
  return st.Scalar("SELECT LIST(ID || ':' || V, ',') FROM (SELECT ID, V FROM " + table + " ORDER BY ID)");
}

}  // namespace

// A first SQLGetData with a buffer that holds no data (0 or 1 byte for
// text, up to 2 for wide text, 0 for binary) answers 01004 with the full
// length; the value is still there for the next call.
TEST_F(ParameterReuse, GetDataWithNoRoomAnswersTheLengthAndKeepsTheValue) {
  struct TCase {
    const char* Column;
    SQLSMALLINT CType;
    SQLLEN FirstBuffer;
    SQLLEN Length;       // the full length in bytes of the C type
  };
  const TCase cases[] = {
      {"TXT", SQL_C_CHAR, 0, 11},  {"TXT", SQL_C_CHAR, 1, 11},   {"TXT", SQL_C_WCHAR, 0, 22},
      {"TXT", SQL_C_WCHAR, 2, 22}, {"MEMO", SQL_C_CHAR, 1, 11},  {"MEMO", SQL_C_WCHAR, 2, 22},
      {"BIN", SQL_C_BINARY, 0, 4}, {"BINBLOB", SQL_C_BINARY, 0, 4},
  };
  MakeTable("PRU_GETDATA", "TXT VARCHAR(20), MEMO BLOB SUB_TYPE TEXT, BIN CHAR(4) CHARACTER SET OCTETS, "
                           "BINBLOB BLOB SUB_TYPE BINARY");
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec("INSERT INTO PRU_GETDATA VALUES ('hello world', 'hello world', x'01020304', x'01020304')"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " C type " + std::to_string(c.CType) + " buffer " +
                 std::to_string(c.FirstBuffer));
    ASSERT_TRUE(st.Exec(std::string("SELECT ") + c.Column + " FROM PRU_GETDATA"));
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
    char probe[4] = {0};
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(st, 1, c.CType, probe, c.FirstBuffer, &length), SQL_SUCCESS_WITH_INFO) << st.Diag();
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "01004");
    EXPECT_EQ(length, c.Length);
    std::vector<char> value(static_cast<std::size_t>(c.Length) + 2, '\0');
    length = 0;
    EXPECT_EQ(SQLGetData(st, 1, c.CType, value.data(), static_cast<SQLLEN>(value.size()), &length), SQL_SUCCESS)
        << st.Diag();
    EXPECT_EQ(length, c.Length);
    if (c.CType == SQL_C_CHAR) {
      EXPECT_STREQ(value.data(), "hello world");
    } else if (c.CType == SQL_C_WCHAR) {
      EXPECT_EQ(value[0], 'h');
    } else {
      EXPECT_EQ(std::string(value.data(), 4), std::string("\x01\x02\x03\x04", 4));
    }
    EXPECT_EQ(SQLGetData(st, 1, c.CType, value.data(), static_cast<SQLLEN>(value.size()), &length), SQL_NO_DATA);
    SQLCloseCursor(st);
  }
  DropTable("PRU_GETDATA");
}

// Row 3 of a five-row array holds text that is no integer. Sent whole, no
// row reaches the server: row 3 is an error and the others unused. Run row
// by row in auto-commit mode, rows 1 and 2 ran and are undone with the
// array: no later statement commits them.
TEST_F(ParameterReuse, ArrayStoppedByABadValueLeavesNothingBehind) {
  struct TMode {
    const char* Name;
    bool RowByRow;
    std::vector<SQLUSMALLINT> Statuses;
  };
  const TMode modes[] = {
      {"whole array", false, {SQL_PARAM_UNUSED, SQL_PARAM_UNUSED, SQL_PARAM_ERROR, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED}},
      {"row by row", true, {SQL_PARAM_ERROR, SQL_PARAM_ERROR, SQL_PARAM_ERROR, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED}},
  };
  for (const TMode& mode : modes) {
    SCOPED_TRACE(mode.Name);
    MakeTable("PRU_ARRAY", "ID INTEGER NOT NULL PRIMARY KEY, N INTEGER");
    constexpr SQLULEN Rows = 5;
    SQLINTEGER ids[Rows] = {1, 2, 3, 4, 5};
    char numbers[Rows][8] = {"10", "20", "abc", "40", "50"};
    SQLLEN lengths[Rows] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT statuses[Rows] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
    // Row 5 ignored: the driver then runs the rows one by one.
    SQLUSMALLINT operations[Rows] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED,
                                     SQL_PARAM_IGNORE};
    SQLULEN processed = 0;
    {
      TOdbcStatement st(Session);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
      if (mode.RowByRow) {
        ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0), SQL_SUCCESS);
      }
      ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, numbers, sizeof numbers[0],
                                 lengths),
                SQL_SUCCESS);
      EXPECT_EQ(SQLExecDirect(st, Text("INSERT INTO PRU_ARRAY (ID, N) VALUES (?, ?)"), SQL_NTS), SQL_ERROR);
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22018") << st.Diag();
    }
    EXPECT_EQ(processed, 3u);
    for (SQLULEN row = 0; row < Rows; ++row) EXPECT_EQ(statuses[row], mode.Statuses[row]) << "row " << row + 1;
    // An unrelated statement in auto-commit mode commits nothing of it.
    TOdbcStatement other(Session);
    EXPECT_EQ(other.Scalar("SELECT COUNT(*) FROM PRU_ARRAY"), "0");
    EXPECT_EQ(CountElsewhere("PRU_ARRAY"), "0");
  }
  DropTable("PRU_ARRAY");
}

// A NUMERIC or DECIMAL marker that plainly stands for a table column (a
// whole INSERT value, one side of a comparison or assignment with a lone
// column) answers the column's declared precision; any other marker the
// precision of the storage the server describes (Firebird 3 describes an
// input by storage type and scale only).
TEST_F(ParameterReuse, DescribeParamAnswersTheDeclaredPrecision) {
  MakeTable("PRU_PRECISION", "ID INTEGER, N NUMERIC(15,2), D DECIMAL(5,1), S NUMERIC(4,1), \"Mixed\" NUMERIC(11,3)");
  struct TCase {
    const char* Sql;
    std::vector<SQLULEN> Sizes;  // per marker
  } cases[] = {
      {"INSERT INTO PRU_PRECISION (ID, N, D, S, \"Mixed\") VALUES (?, ?, ?, ?, ?)", {10, 15, 5, 4, 11}},
      {"UPDATE PRU_PRECISION SET N = ? WHERE D = ?", {15, 5}},
      {"SELECT ID FROM PRU_PRECISION P WHERE ? < P.N AND P.\"Mixed\" >= ?", {15, 11}},
      {"SELECT A.ID FROM PRU_PRECISION A JOIN PRU_PRECISION B ON B.ID = A.ID WHERE B.D = ?", {5}},
      {"DELETE FROM PRU_PRECISION WHERE /* N = ? */ S = ?", {4}},
      // Expressions and markers without a column: the storage precision.
      {"SELECT ID FROM PRU_PRECISION WHERE N + 1 = ?", {18}},
      {"SELECT ID FROM PRU_PRECISION WHERE N = ? * 2", {18}},
      {"SELECT CAST(? AS NUMERIC(7,2)) FROM RDB$DATABASE", {9}},
      {"INSERT INTO PRU_PRECISION (ID, N) VALUES (1, ? + 1)", {18}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TOdbcStatement st(Session);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text(c.Sql), SQL_NTS))) << st.Diag();
    for (std::size_t i = 0; i < c.Sizes.size(); ++i) {
      SQLSMALLINT type = 0, digits = -1, nullable = -1;
      SQLULEN size = 0;
      ASSERT_EQ(SQLDescribeParam(st, static_cast<SQLUSMALLINT>(i + 1), &type, &size, &digits, &nullable), SQL_SUCCESS)
          << st.Diag();
      EXPECT_EQ(size, c.Sizes[i]) << "marker " << i + 1;
    }
  }
}

// SQLDescribeParam answers what the server says of each marker; a
// parameter array of NUMERIC values given as text runs whole.
TEST_F(ParameterReuse, DescribeParamAnswersTheServersDescription) {
  MakeTable("PRU_DESCRIBE", "ID INTEGER NOT NULL, AMOUNT NUMERIC(15,2), WHEN_AT TIMESTAMP, NAME VARCHAR(30) NOT NULL");
  {
    TOdbcStatement st(Session);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLPrepare(st, Text("INSERT INTO PRU_DESCRIBE (ID, AMOUNT, WHEN_AT, NAME) VALUES (?, ?, ?, ?)"), SQL_NTS)))
        << st.Diag();
    struct TExpected {
      SQLSMALLINT Type;
      SQLULEN Size;
      SQLSMALLINT Digits;
    };
    const TExpected expected[] = {
        {SQL_INTEGER, 10, 0}, {SQL_NUMERIC, 15, 2}, {SQL_TYPE_TIMESTAMP, 0, 0}, {SQL_WVARCHAR, 30, 0}};
    for (SQLUSMALLINT number = 1; number <= 4; ++number) {
      SCOPED_TRACE("parameter " + std::to_string(number));
      SQLSMALLINT type = 0, digits = -1, nullable = -1;
      SQLULEN size = 0;
      ASSERT_EQ(SQLDescribeParam(st, number, &type, &size, &digits, &nullable), SQL_SUCCESS) << st.Diag();
      const TExpected& e = expected[number - 1];
      if (e.Type == SQL_WVARCHAR) {
        EXPECT_TRUE(type == SQL_VARCHAR || type == SQL_WVARCHAR) << type;
      } else {
        EXPECT_TRUE(type == e.Type || (e.Type == SQL_NUMERIC && type == SQL_DECIMAL)) << type;
      }
      if (e.Type == SQL_NUMERIC) {
        EXPECT_EQ(size, 15u);  // the column's declared precision
      } else if (e.Type == SQL_TYPE_TIMESTAMP) {
        EXPECT_GE(size, 19u);
      } else {
        EXPECT_EQ(size, e.Size);
      }
      if (e.Type != SQL_TYPE_TIMESTAMP) {
        EXPECT_EQ(digits, e.Digits);
      }
      EXPECT_EQ(nullable, number == 2 || number == 3 ? SQL_NULLABLE : SQL_NO_NULLS);
    }
  }
  {
    // Amounts as text in an array sent whole: each is declared as the text
    // it is, not cut to the column's 8 bytes.
    TOdbcStatement st(Session);
    constexpr SQLULEN Rows = 3;
    SQLINTEGER ids[Rows] = {1, 2, 3};
    char amounts[Rows][24] = {"1234567890123.45", "-0.5", "42"};
    char names[Rows][8] = {"a", "b", "c"};
    SQLLEN nts[Rows] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT statuses[Rows] = {};
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 23, 0, amounts, sizeof amounts[0], nts),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, names, sizeof names[0], nts),
              SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(st, Text("INSERT INTO PRU_DESCRIBE (ID, AMOUNT, NAME) VALUES (?, ?, ?)"), SQL_NTS)))
        << st.Diag();
    for (SQLUSMALLINT status : statuses) EXPECT_EQ(status, SQL_PARAM_SUCCESS);
  }
  TOdbcStatement st(Session);
  EXPECT_EQ(st.Scalar("SELECT LIST(AMOUNT, ' ') FROM (SELECT AMOUNT FROM PRU_DESCRIBE ORDER BY ID)"),
            "1234567890123.45 -0.50 42.00");
  DropTable("PRU_DESCRIBE");
}

// SQLDescribeParam of a call escape describes every marker as the
// procedure's parameter at its place (inputs, then outputs, and a return
// value's marker as the output it takes), before anything is bound, as
// EXECUTE PROCEDURE describes them; an application that binds what it was
// told (inputs as inputs, the rest as outputs) then runs the call.
TEST_F(ParameterReuse, DescribeParamOfACallDescribesInputsAndOutputs) {
  {
    TOdbcStatement st(Session);
    EXPECT_TRUE(st.Exec("CREATE OR ALTER PROCEDURE PRU_CALL (A INTEGER, B VARCHAR(10), C NUMERIC(9,2)) "
                        "RETURNS (R TIMESTAMP, S VARCHAR(5) CHARACTER SET OCTETS) AS BEGIN "
                        "R = TIMESTAMP '2024-02-29 13:45:56.1234' + A; S = B; END"));
  }
  struct TMarker {
    SQLSMALLINT Type;
    SQLULEN Size;
    SQLSMALLINT Digits;
  };
  const TMarker a{SQL_INTEGER, 10, 0}, b{SQL_WVARCHAR, 10, 0}, c{SQL_NUMERIC, 9, 2}, r{SQL_TYPE_TIMESTAMP, 24, 4},
      s{SQL_VARBINARY, 5, 0};
  const struct {
    const char* Sql;
    std::vector<TMarker> Markers;
  } cases[] = {
      {"{call PRU_CALL(?, ?, ?, ?, ?)}", {a, b, c, r, s}},
      {"{call PRU_CALL(?, 'x', ?, ?)}", {a, c, r}},
      {"{? = call PRU_CALL(?, ?, ?)}", {r, a, b, c}},
      {"{call PRU_CALL(?, ?, ?)}", {a, b, c}},
      {"EXECUTE PROCEDURE PRU_CALL(?, ?, ?)", {a, b, c}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Sql);
    TOdbcStatement st(Session);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text(k.Sql), SQL_NTS))) << st.Diag();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumParams(st, &count), SQL_SUCCESS);
    ASSERT_EQ(static_cast<std::size_t>(count), k.Markers.size());
    for (SQLUSMALLINT number = 1; number <= count; ++number) {
      SQLSMALLINT type = 0, digits = -1, nullable = -1;
      SQLULEN size = 0;
      ASSERT_EQ(SQLDescribeParam(st, number, &type, &size, &digits, &nullable), SQL_SUCCESS) << st.Diag();
      const TMarker& e = k.Markers[number - 1];
      EXPECT_EQ(type, e.Type) << "marker " << number;
      EXPECT_EQ(size, e.Size) << "marker " << number;
      EXPECT_EQ(digits, e.Digits) << "marker " << number;
    }
  }
  // Described, then bound as described and run.
  TOdbcStatement st(Session);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("{call PRU_CALL(?, ?, ?, ?, ?)}"), SQL_NTS))) << st.Diag();
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  for (SQLUSMALLINT number = 1; number <= 5; ++number)
    ASSERT_EQ(SQLDescribeParam(st, number, &type, &size, &digits, &nullable), SQL_SUCCESS) << st.Diag();
  SQLINTEGER days = 1;
  char text[] = "pq";
  char amount[] = "12.34";
  SQL_TIMESTAMP_STRUCT stamp{};
  unsigned char bytes[8] = {0};
  SQLLEN nts = SQL_NTS, stampLength = 0, bytesLength = 0;
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &days, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 10, 0, text, sizeof text, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 9, 2, amount, sizeof amount, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 4, SQL_PARAM_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 24, 4, &stamp,
                             sizeof stamp, &stampLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 5, SQL_PARAM_OUTPUT, SQL_C_BINARY, SQL_VARBINARY, 5, 0, bytes, sizeof bytes,
                             &bytesLength),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << st.Diag();
  EXPECT_EQ(stamp.year, 2024);
  EXPECT_EQ(stamp.month, 3);
  EXPECT_EQ(stamp.day, 1);
  EXPECT_EQ(stamp.second, 56);
  EXPECT_EQ(bytesLength, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 2), "pq");
  TOdbcStatement drop(Session);
  EXPECT_TRUE(drop.Exec("DROP PROCEDURE PRU_CALL"));
}

// ColumnSize and DecimalDigits mean nothing for integer and floating types;
// a NUMERIC precision the driver cannot hold is refused at bind time.
TEST_F(ParameterReuse, IgnoredColumnSizeAndDecimalDigitsAreIgnored) {
  struct TCase {
    SQLSMALLINT SqlType;
    SQLULEN ColumnSize;
    SQLSMALLINT DecimalDigits;
  };
  const TCase cases[] = {{SQL_INTEGER, 200, 0},  {SQL_SMALLINT, 1000, 40}, {SQL_BIGINT, 70000, 0},
                         {SQL_REAL, 300, 50},    {SQL_FLOAT, 200, 33},     {SQL_DOUBLE, 15, 33},
                         {SQL_DOUBLE, 100000, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("SQL type " + std::to_string(c.SqlType) + " size " + std::to_string(c.ColumnSize) + " digits " +
                 std::to_string(c.DecimalDigits));
    TOdbcStatement st(Session);
    SQLINTEGER value = 42;
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, c.SqlType, c.ColumnSize, c.DecimalDigits, &value,
                               0, nullptr),
              SQL_SUCCESS)
        << st.Diag();
    EXPECT_EQ(st.Scalar("SELECT CAST(? AS INTEGER) + 1 FROM RDB$DATABASE"), "43");
  }
  TOdbcStatement st(Session);
  char text[] = "1.5";
  EXPECT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 200, 2, text, sizeof text, nullptr),
            SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY104");
  EXPECT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 12, text, sizeof text, nullptr),
            SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY104");
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 18, 2, text, sizeof text, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(st.Scalar("SELECT CAST(? AS NUMERIC(18,2)) FROM RDB$DATABASE"), "1.50");
}

// A query run directly whose parameter places the driver asks the server
// about before it writes the values (a fraction its declared scale cuts,
// wide text on a connection that is not UTF8, a fraction for a Boolean)
// opens its cursor on that preparation and reads its row.
TEST_F(ParameterReuse, DirectQueryDescribedBeforeItsValuesReadsItsRows) {
  {
    TOdbcStatement st(Session);
    char text[] = "1.555";
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 18, 2, text, sizeof text, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(st.Scalar("SELECT CAST(? AS NUMERIC(18,4)) FROM RDB$DATABASE"), "1.5550");
  }
  {
    TOdbcStatement st(Session);
    double half = 1.5;
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &half, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(st, Text("SELECT CAST(? AS BOOLEAN) FROM RDB$DATABASE"), SQL_NTS), SQL_SUCCESS_WITH_INFO)
        << st.Diag();
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "01S07");
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
    SQLINTEGER value = -1;
    ASSERT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS) << st.Diag();
    EXPECT_EQ(value, 1);
  }
  TOdbcSession win1252;
  ASSERT_TRUE(win1252.ConnectString("Character Set=WIN1252"));
  TOdbcStatement st(win1252);
  SQLWCHAR text[] = {u'a', 0xE9, 0};
  SQLLEN length = 4;
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_EQ(st.Scalar("SELECT CAST(? AS VARCHAR(10) CHARACTER SET WIN1252) FROM RDB$DATABASE"), "a\xE9");
}

// A 3-byte value bound with a declared size of 100 MB (and 2^31-1) does
// not hold memory for the declared size.
TEST_F(ParameterReuse, ParameterBufferFollowsTheValueNotTheDeclaredSize) {
  for (SQLULEN declared : {static_cast<SQLULEN>(100u * 1024 * 1024), static_cast<SQLULEN>(2147483647u)}) {
    SCOPED_TRACE("declared size " + std::to_string(declared));
    TOdbcStatement st(Session);
    char value[] = "abc";
    SQLLEN length = 3;
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, declared, 0, value, sizeof value,
                               &length),
              SQL_SUCCESS);
    const long before = ResidentBytes();
    EXPECT_EQ(st.Scalar("SELECT CAST(? AS VARCHAR(10)) FROM RDB$DATABASE"), "abc");
    const long grown = ResidentBytes() - before;
    EXPECT_LT(grown, 64L * 1024 * 1024) << "the statement holds " << grown / (1024 * 1024) << " MiB more";
  }
}

// The catalog functions run on a statement handle that ran a query with
// wider columns than theirs.
TEST_F(ParameterReuse, CatalogFunctionsRunAfterAWideQuery) {
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec("SELECT CAST('x' AS VARCHAR(800)) AS A, CAST('y' AS VARCHAR(800)) AS B, "
                      "CAST('z' AS VARCHAR(800)) AS C, CAST('w' AS VARCHAR(800)) AS D, 1 AS E, "
                      "CAST('v' AS VARCHAR(800)) AS F FROM RDB$DATABASE"));
  ASSERT_EQ(st.Rows().size(), 1u);
  struct TCatalogCall {
    const char* Name;
    SQLRETURN (*Call)(SQLHSTMT);
  };
  const TCatalogCall calls[] = {
      {"SQLTables", [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, Text("RDB$DATABASE"), SQL_NTS, nullptr, 0); }},
      {"SQLColumns", [](SQLHSTMT h) { return SQLColumns(h, nullptr, 0, nullptr, 0, Text("RDB$DATABASE"), SQL_NTS, nullptr, 0); }},
      {"SQLPrimaryKeys", [](SQLHSTMT h) { return SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, Text("RDB$DATABASE"), SQL_NTS); }},
      {"SQLStatistics", [](SQLHSTMT h) {
         return SQLStatistics(h, nullptr, 0, nullptr, 0, Text("RDB$DATABASE"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       }},
      {"SQLSpecialColumns", [](SQLHSTMT h) {
         return SQLSpecialColumns(h, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, Text("RDB$DATABASE"), SQL_NTS,
                                  SQL_SCOPE_SESSION, SQL_NULLABLE);
       }},
      {"SQLForeignKeys", [](SQLHSTMT h) {
         return SQLForeignKeys(h, nullptr, 0, nullptr, 0, Text("RDB$DATABASE"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLTablePrivileges", [](SQLHSTMT h) { return SQLTablePrivileges(h, nullptr, 0, nullptr, 0, Text("RDB$DATABASE"), SQL_NTS); }},
      {"SQLColumnPrivileges", [](SQLHSTMT h) {
         return SQLColumnPrivileges(h, nullptr, 0, nullptr, 0, Text("RDB$DATABASE"), SQL_NTS, nullptr, 0);
       }},
      {"SQLProcedures", [](SQLHSTMT h) { return SQLProcedures(h, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLProcedureColumns", [](SQLHSTMT h) { return SQLProcedureColumns(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLGetTypeInfo", [](SQLHSTMT h) { return SQLGetTypeInfo(h, SQL_ALL_TYPES); }},
  };
  for (const TCatalogCall& call : calls) {
    SCOPED_TRACE(call.Name);
    EXPECT_TRUE(SQL_SUCCEEDED(call.Call(st))) << st.Diag();
    st.Rows();
    // The wide query again on the same handle.
    ASSERT_TRUE(st.Exec("SELECT CAST('x' AS VARCHAR(800)) AS A FROM RDB$DATABASE"));
    EXPECT_EQ(st.Rows().size(), 1u);
  }
}

// After an UPDATE and SQLFreeStmt(SQL_CLOSE), as after a SELECT, the
// statement takes a new cursor type and runs a query with it.
TEST_F(ParameterReuse, CursorTypeIsTakenAfterAnUpdate) {
  MakeTable("PRU_CURSOR", "ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(10)");
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec("INSERT INTO PRU_CURSOR VALUES (1, 'a')"));
  for (const char* sql : {"UPDATE PRU_CURSOR SET TXT = 'b'", "SELECT ID FROM PRU_CURSOR"}) {
    SCOPED_TRACE(sql);
    ASSERT_TRUE(st.Exec(sql));
    ASSERT_EQ(SQLFreeStmt(st, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS)
        << st.Diag();
    EXPECT_EQ(st.Scalar("SELECT TXT FROM PRU_CURSOR"), "b");
    SQLULEN type = 0;
    EXPECT_EQ(SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0),
              SQL_SUCCESS)
        << st.Diag();
  }
  DropTable("PRU_CURSOR");
}

// pyodbc with default settings: fast_executemany of 10,000 rows with
// Decimal, datetime and str columns (it describes the markers first), then
// a cursor that ran a wide query runs cursor.tables().
TEST_F(ParameterReuse, PyodbcFastExecuteManyAndCatalogOnAUsedCursor) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  MakeTable("PRU_PYODBC", "ID INTEGER NOT NULL, AMOUNT NUMERIC(15,2), WHEN_AT TIMESTAMP, NAME VARCHAR(40)");
  const TTempFile script("script.py", R"PY(
import datetime, decimal, sys
import pyodbc
connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
cursor = connection.cursor()
cursor.fast_executemany = True
base = datetime.datetime(2024, 5, 6, 13, 45, 56, 123400)
rows = [(i, decimal.Decimal(i) / 100 + decimal.Decimal("1000000.05"), base + datetime.timedelta(seconds=i),
         "name %d" % i) for i in range(10000)]
cursor.executemany("INSERT INTO PRU_PYODBC (ID, AMOUNT, WHEN_AT, NAME) VALUES (?, ?, ?, ?)", rows)
connection.commit()
count = cursor.execute("SELECT COUNT(*) FROM PRU_PYODBC").fetchone()[0]
assert count == 10000, count
row = cursor.execute("SELECT ID, AMOUNT, WHEN_AT, NAME FROM PRU_PYODBC WHERE ID = 9999").fetchone()
assert row[0] == 9999 and row[1] == decimal.Decimal("1000100.04"), row
assert row[3] == "name 9999", row
# The time stamp to the second here; its fraction to the precision the
# driver carries.
expected = base + datetime.timedelta(seconds=9999)
assert row[2].replace(microsecond=0) == expected.replace(microsecond=0), row
assert row[2].microsecond in (0, 123000, 123400), row
wide = cursor.execute("SELECT CAST('x' AS VARCHAR(800)) AS A, CAST('y' AS VARCHAR(800)) AS B FROM RDB$DATABASE").fetchall()
assert len(wide) == 1
tables = [t.table_name for t in cursor.tables(table="PRU_PYODBC")]
assert tables == ["PRU_PYODBC"], tables
connection.close()
print("pyodbc bulk and catalog OK")
)PY");
  std::string output;
  EXPECT_EQ(RunPython(script, output), 0) << output;
  EXPECT_NE(output.find("pyodbc bulk and catalog OK"), std::string::npos) << output;
  DropTable("PRU_PYODBC");
}

// Prepared once, bound once, values changed between executions: a good
// row, a row that fails (in the driver's conversion or at the server), a
// good row. The failure leaves the statement prepared, and the third
// execution converts and sends its own values: in auto-commit mode, what is
// stored is exactly what was sent.
TEST_F(ParameterReuse, FailedExecutionLeavesNothingForTheNext) {
  struct TRow {
    SQLINTEGER Id;
    std::string Value;  // the bytes of the C type
  };
  struct TCase {
    const char* Name;
    const char* Column;
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    std::vector<TRow> Rows;  // good, failing, good
    const char* State;       // of the failing row
    const char* Stored;
  };
  const TCase cases[] = {
      {"text into an integer", "INTEGER", SQL_C_CHAR, SQL_INTEGER, {{1, "11"}, {2, "abc"}, {3, "13"}}, "22018",
       "1:11,3:13"},
      {"wide text with a lone surrogate", "VARCHAR(20)", SQL_C_WCHAR, SQL_WVARCHAR,
       {{1, Bytes(u"ok1")}, {2, Bytes(u"x\xD800y")}, {3, Bytes(u"ok2")}}, "22018", "1:ok1,3:ok2"},
      {"integer out of range", "SMALLINT", SQL_C_SLONG, SQL_SMALLINT,
       {{1, Raw<SQLINTEGER>(7)}, {2, Raw<SQLINTEGER>(100000)}, {3, Raw<SQLINTEGER>(9)}}, "22003", "1:7,3:9"},
      {"decimal text", "NUMERIC(9,2)", SQL_C_CHAR, SQL_NUMERIC, {{1, "1.5"}, {2, "1.x"}, {3, "2.25"}}, "22018",
       "1:1.50,3:2.25"},
      {"date text", "DATE", SQL_C_CHAR, SQL_TYPE_DATE, {{1, "2024-01-02"}, {2, "2024-13-45"}, {3, "2024-03-04"}},
       "22007", "1:2024-01-02,3:2024-03-04"},
      {"date structure", "DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE,
       {{1, Raw(Date(2024, 1, 2))}, {2, Raw(Date(2024, 2, 30))}, {3, Raw(Date(2024, 3, 4))}}, "22007",
       "1:2024-01-02,3:2024-03-04"},
      {"a duplicate key", "VARCHAR(20)", SQL_C_CHAR, SQL_VARCHAR, {{1, "a"}, {1, "b"}, {3, "c"}}, "23000",
       "1:a,3:c"},
      {"text too long for the column", "VARCHAR(3)", SQL_C_CHAR, SQL_VARCHAR, {{1, "abc"}, {2, "abcdef"}, {3, "xyz"}},
       "22001", "1:abc,3:xyz"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTable("PRU_RETRY", std::string("ID INTEGER NOT NULL PRIMARY KEY, V ") + c.Column);
    TOdbcStatement st(Session);
    ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO PRU_RETRY (ID, V) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << st.Diag();
    SQLINTEGER id = 0;
    alignas(8) char value[64] = {0};
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, c.CType, c.SqlType, 20, 2, value, sizeof value, &length),
              SQL_SUCCESS)
        << st.Diag();
    for (std::size_t row = 0; row < c.Rows.size(); ++row) {
      SCOPED_TRACE("execution " + std::to_string(row + 1));
      id = c.Rows[row].Id;
      std::memset(value, 0, sizeof value);
      std::memcpy(value, c.Rows[row].Value.data(), c.Rows[row].Value.size());
      length = static_cast<SQLLEN>(c.Rows[row].Value.size());
      ExpectSecondRunFails(st, static_cast<int>(row), SQLExecute(st), c.State);
    }
    EXPECT_EQ(StoredRows(Session, "PRU_RETRY"), c.Stored);
  }
  DropTable("PRU_RETRY");
}

// A parameter array whose row 2 holds text with a lone surrogate fails,
// bound or sent at execution: nothing of it stays (rows run one by one are
// undone) and the rows say so. The same statement run again with the value
// put right stores every row as it is then sent.
TEST_F(ParameterReuse, FailedArrayLeavesNothingAndRunsAfresh) {
  constexpr SQLUSMALLINT U = SQL_PARAM_UNUSED, E = SQL_PARAM_ERROR;
  struct TMode {
    const char* Name;
    bool RowByRow;
    bool AtExecution;
    std::vector<SQLUSMALLINT> Statuses;  // after the failure
    const char* Stored;                  // after the second run
  };
  const TMode modes[] = {
      {"whole array", false, false, {U, E, U, U}, "1:v1,2:v2,3:v3,4:v4"},
      {"row by row", true, false, {E, E, U, U}, "1:v1,2:v2,3:v3"},
      {"whole array at execution", false, true, {U, E, U, U}, "1:v1,2:v2,3:v3,4:v4"},
      {"row by row at execution", true, true, {E, E, U, U}, "1:v1,2:v2,3:v3"},
  };
  for (const TMode& mode : modes) {
    SCOPED_TRACE(mode.Name);
    MakeTable("PRU_ARRAYRETRY", "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10)");
    constexpr SQLULEN Rows = 4;
    SQLINTEGER ids[Rows] = {1, 2, 3, 4};
    std::u16string texts[Rows];
    char16_t values[Rows][8] = {};
    SQLLEN lengths[Rows] = {};
    SQLUSMALLINT statuses[Rows] = {};
    // Row 4 ignored: the driver then runs the rows one by one.
    SQLUSMALLINT operations[Rows] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE};
    {
      TOdbcStatement st(Session);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
      if (mode.RowByRow) {
        ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0), SQL_SUCCESS);
      }
      ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO PRU_ARRAYRETRY (ID, V) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS)
          << st.Diag();
      ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, values, sizeof values[0],
                                 lengths),
                SQL_SUCCESS);
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        for (SQLULEN row = 0; row < Rows; ++row) {
          texts[row] = run == 0 && row == 1 ? u"bad\xD800" : u"v" + Utf16(std::to_string(row + 1));
          std::copy(texts[row].begin(), texts[row].end(), values[row]);
          lengths[row] = mode.AtExecution ? SQL_DATA_AT_EXEC : static_cast<SQLLEN>(texts[row].size() * 2);
        }
        SQLRETURN rc = SQLExecute(st);
        // Each SQL_NEED_DATA asks for the next row's value.
        for (std::size_t row = 0; rc == SQL_NEED_DATA; ++row) {
          SQLPOINTER token = nullptr;
          rc = SQLParamData(st, &token);
          if (rc != SQL_NEED_DATA) break;
          ASSERT_LT(row, Rows);
          EXPECT_EQ(SQLPutData(st, &texts[row][0], static_cast<SQLLEN>(texts[row].size() * 2)), SQL_SUCCESS)
              << st.Diag();
        }
        if (run == 0) {
          EXPECT_EQ(rc, SQL_ERROR);
          EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22018") << st.Diag();
          for (SQLULEN row = 0; row < Rows; ++row) EXPECT_EQ(statuses[row], mode.Statuses[row]) << "row " << row + 1;
          EXPECT_EQ(StoredRows(Session, "PRU_ARRAYRETRY"), "<NULL>");
        } else {
          EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
        }
      }
    }
    EXPECT_EQ(StoredRows(Session, "PRU_ARRAYRETRY"), mode.Stored);
  }
  DropTable("PRU_ARRAYRETRY");
}

// A value sent at execution that fails its conversion (at SQLPutData or
// at the last SQLParamData) ends the execution: the statement is prepared
// again, and the next SQLExecute asks for its values afresh.
TEST_F(ParameterReuse, FailedDataAtExecutionLeavesTheStatementPrepared) {
  struct TCase {
    const char* Name;
    const char* Column;
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    std::string Good;
    std::string Bad;
    const char* State;
    const char* Stored;
  };
  const TCase cases[] = {
      {"text into an integer", "INTEGER", SQL_C_CHAR, SQL_INTEGER, "12", "abc", "22018", "1:12,3:12"},
      {"text out of range", "SMALLINT", SQL_C_CHAR, SQL_SMALLINT, "7", "99999", "22003", "1:7,3:7"},
      {"date text", "DATE", SQL_C_CHAR, SQL_TYPE_DATE, "2024-03-04", "2024-13-45", "22007",
       "1:2024-03-04,3:2024-03-04"},
      {"integer out of range", "SMALLINT", SQL_C_SLONG, SQL_SMALLINT, Raw<SQLINTEGER>(5), Raw<SQLINTEGER>(100000),
       "22003", "1:5,3:5"},
      {"wide text ending in half a pair", "VARCHAR(20)", SQL_C_WCHAR, SQL_WVARCHAR, Bytes(u"ok"), Bytes(u"ab\xD800"),
       "22018", "1:ok,3:ok"},
      {"wide text with a lone low surrogate", "BLOB SUB_TYPE TEXT", SQL_C_WCHAR, SQL_WLONGVARCHAR, Bytes(u"ok"),
       Bytes(u"ab\xDC00" u"cd"), "22018", "1:ok,3:ok"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTable("PRU_DAE", std::string("ID INTEGER NOT NULL PRIMARY KEY, V ") + c.Column);
    TOdbcStatement st(Session);
    ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO PRU_DAE (ID, V) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << st.Diag();
    SQLINTEGER id = 0;
    SQLLEN atExecution = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, c.CType, c.SqlType, 20, 0, reinterpret_cast<SQLPOINTER>(2), 0,
                               &atExecution),
              SQL_SUCCESS)
        << st.Diag();
    const std::string* values[] = {&c.Good, &c.Bad, &c.Good};
    for (int row = 0; row < 3; ++row) {
      SCOPED_TRACE("execution " + std::to_string(row + 1));
      id = row + 1;
      ASSERT_EQ(SQLExecute(st), SQL_NEED_DATA) << st.Diag();
      SQLPOINTER token = nullptr;
      ASSERT_EQ(SQLParamData(st, &token), SQL_NEED_DATA) << st.Diag();
      EXPECT_EQ(token, reinterpret_cast<SQLPOINTER>(2));
      std::string piece = *values[row];
      SQLRETURN rc = SQLPutData(st, &piece[0], static_cast<SQLLEN>(piece.size()));
      if (rc != SQL_ERROR) {
        EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
        rc = SQLParamData(st, &token);
      }
      ExpectSecondRunFails(st, row, rc, c.State);
    }
    EXPECT_EQ(StoredRows(Session, "PRU_DAE"), c.Stored);
  }
  DropTable("PRU_DAE");
}

// Text declared as any text type, sent as SQL_C_CHAR or SQL_C_WCHAR, short
// and longer than 2,000 UTF-16 units (pyodbc declares such a str
// SQL_WLONGVARCHAR), keeps every character in VARCHAR, CHAR and text BLOB
// columns; a binary BLOB column gets its UTF-8 bytes (read back as
// hexadecimal text).
TEST_F(ParameterReuse, TextOfEveryDeclaredTypeKeepsEveryCharacter) {
  MakeTable("PRU_TEXTTYPES", "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(8000), C CHAR(40), B BLOB SUB_TYPE TEXT, "
                             "O BLOB SUB_TYPE BINARY");
  const std::string shortText = Mixed;
  const std::string longText = Repeated(Mixed, 400);  // 2,800 UTF-16 units
  const SQLSMALLINT declared[] = {SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_VARCHAR, SQL_WVARCHAR, SQL_CHAR, SQL_WCHAR};
  int id = 0;
  for (const char* column : {"V", "C", "B", "O"}) {
    TOdbcStatement st(Session);
    TOdbcStatement check(Session);
    ASSERT_EQ(SQLPrepare(st, Text(std::string("INSERT INTO PRU_TEXTTYPES (ID, ") + column + ") VALUES (?, ?)"),
                         SQL_NTS),
              SQL_SUCCESS)
        << st.Diag();
    for (SQLSMALLINT sqlType : declared) {
      for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
        for (const std::string* text : {&shortText, &longText}) {
          if (*column == 'C' && text == &longText) continue;
          SCOPED_TRACE(std::string(column) + " declared " + std::to_string(sqlType) + " C type " +
                       std::to_string(cType) + " of " + std::to_string(text->size()) + " bytes");
          SQLINTEGER key = ++id;
          std::string value = InCType(*text, cType);
          SQLLEN length = static_cast<SQLLEN>(value.size());
          ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
                    SQL_SUCCESS);
          ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, cType, sqlType, 8000, 0, &value[0], length, &length),
                    SQL_SUCCESS);
          ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
          const std::string read = *column == 'C' ? "TRIM(TRAILING FROM C)" : column;
          EXPECT_EQ(check.Scalar("SELECT " + read + " FROM PRU_TEXTTYPES WHERE ID = " + std::to_string(key)),
                    *column == 'O' ? HexBytes(*text) : *text);
        }
      }
    }
  }
  DropTable("PRU_TEXTTYPES");
}

// The same in a parameter array sent whole (its rows run as one EXECUTE
// BLOCK): every row keeps every character, and binary values every byte,
// in VARCHAR, text BLOB and binary BLOB columns.
TEST_F(ParameterReuse, ArrayValuesKeepEveryCharacterAndByte) {
  MakeTable("PRU_TEXTARRAY", "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(100), B BLOB SUB_TYPE TEXT, "
                             "O BLOB SUB_TYPE BINARY");
  struct TKind {
    SQLSMALLINT CType;
    std::vector<SQLSMALLINT> Declared;
    const char* Columns;
  };
  const TKind kinds[] = {
      {SQL_C_CHAR, {SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_VARCHAR, SQL_WVARCHAR}, "VBO"},
      {SQL_C_WCHAR, {SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_VARCHAR, SQL_WVARCHAR}, "VBO"},
      {SQL_C_BINARY, {SQL_VARBINARY, SQL_BINARY, SQL_LONGVARBINARY}, "O"},
  };
  constexpr SQLULEN Rows = 3;
  const std::string texts[Rows] = {Mixed, "\xC3\xA9", Repeated(Mixed, 3)};
  SQLINTEGER id = 0;
  for (const TKind& kind : kinds) {
    for (const char* column = kind.Columns; *column != '\0'; ++column) {
      for (SQLSMALLINT sqlType : kind.Declared) {
        SCOPED_TRACE(std::string(1, *column) + " declared " + std::to_string(sqlType) + " C type " +
                     std::to_string(kind.CType));
        SQLINTEGER ids[Rows];
        char values[Rows][128] = {};
        SQLLEN lengths[Rows];
        SQLUSMALLINT statuses[Rows] = {};
        std::string expected;
        for (SQLULEN row = 0; row < Rows; ++row) {
          ids[row] = ++id;
          const std::string value = InCType(texts[row], kind.CType);
          std::memcpy(values[row], value.data(), value.size());
          lengths[row] = static_cast<SQLLEN>(value.size());
          expected += (row == 0 ? "" : "|") + texts[row];
        }
        // A binary column's list is bytes too, read back as hexadecimal text.
        if (*column == 'O') expected = HexBytes(expected);
        {
          TOdbcStatement st(Session);
          ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS);
          ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
          ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                    SQL_SUCCESS);
          ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, kind.CType, sqlType, 100, 0, values, sizeof values[0],
                                     lengths),
                    SQL_SUCCESS);
          EXPECT_EQ(SQLExecDirect(st, Text("INSERT INTO PRU_TEXTARRAY (ID, " + std::string(1, *column) + ") VALUES (?, ?)"),
                                  SQL_NTS),
                    SQL_SUCCESS)
              << st.Diag();
        }
        for (SQLUSMALLINT status : statuses) EXPECT_EQ(status, SQL_PARAM_SUCCESS);
        TOdbcStatement check(Session);
        EXPECT_EQ(check.Scalar("SELECT LIST(" + std::string(1, *column) + ", '|') FROM (SELECT " +
                               std::string(1, *column) + " FROM PRU_TEXTARRAY WHERE ID > " + std::to_string(id - 3) +
                               " ORDER BY ID)"),
                  expected);
      }
    }
  }
  DropTable("PRU_TEXTARRAY");
}

// One value sent at execution in pieces of several sizes, cut inside UTF-8
// characters (SQL_C_CHAR) and between the halves of surrogate pairs
// (SQL_C_WCHAR), is stored whole into a text BLOB and a VARCHAR column,
// whatever text type it is declared.
TEST_F(ParameterReuse, PiecesCutInsideCharactersMakeOneValue) {
  MakeTable("PRU_PIECES", "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(2000), B BLOB SUB_TYPE TEXT");
  const std::string text = Repeated(Mixed, 20);
  struct TPieces {
    SQLSMALLINT CType;
    std::vector<std::size_t> Sizes;  // bytes per piece
  };
  const TPieces pieces[] = {{SQL_C_CHAR, {1, 2, 3, 5, 7, 13}}, {SQL_C_WCHAR, {2, 4, 6, 10, 14}}};
  SQLINTEGER id = 0;
  for (const char* column : {"B", "V"}) {
    TOdbcStatement st(Session);
    TOdbcStatement check(Session);
    ASSERT_EQ(SQLPrepare(st, Text(std::string("INSERT INTO PRU_PIECES (ID, ") + column + ") VALUES (?, ?)"),
                         SQL_NTS),
              SQL_SUCCESS)
        << st.Diag();
    for (SQLSMALLINT sqlType : {SQL_WLONGVARCHAR, SQL_LONGVARCHAR, SQL_WVARCHAR, SQL_VARCHAR}) {
      for (const TPieces& kind : pieces) {
        const std::string value = InCType(text, kind.CType);
        for (std::size_t size : kind.Sizes) {
          SCOPED_TRACE(std::string(column) + " declared " + std::to_string(sqlType) + " C type " +
                       std::to_string(kind.CType) + " in pieces of " + std::to_string(size));
          ++id;
          SQLLEN atExecution = SQL_LEN_DATA_AT_EXEC(0);
          ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                    SQL_SUCCESS);
          ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, kind.CType, sqlType, 2000, 0,
                                     reinterpret_cast<SQLPOINTER>(2), 0, &atExecution),
                    SQL_SUCCESS);
          ASSERT_EQ(SQLExecute(st), SQL_NEED_DATA) << st.Diag();
          SQLPOINTER token = nullptr;
          ASSERT_EQ(SQLParamData(st, &token), SQL_NEED_DATA) << st.Diag();
          for (std::size_t at = 0; at < value.size(); at += size) {
            std::string piece = value.substr(at, size);
            ASSERT_EQ(SQLPutData(st, &piece[0], static_cast<SQLLEN>(piece.size())), SQL_SUCCESS) << st.Diag();
          }
          ASSERT_EQ(SQLParamData(st, &token), SQL_SUCCESS) << st.Diag();
          EXPECT_EQ(check.Scalar(std::string("SELECT ") + column + " FROM PRU_PIECES WHERE ID = " +
                                 std::to_string(id)),
                    text);
        }
      }
    }
  }
  DropTable("PRU_PIECES");
}

// A parameter array of a statement with a ';' in a string, a comment or a
// closing ';' after its last marker stores every row.
TEST_F(ParameterReuse, ArrayRunsWhateverFollowsTheLastMarker) {
  struct TCase {
    const char* Sql;
    const char* Stored;  // S of every row
  };
  const TCase cases[] = {
      {"INSERT INTO PRU_TAIL (ID, S) VALUES (?, 'a;b')", "a;b"},
      {"INSERT INTO PRU_TAIL (ID, S) VALUES (?, 'x') -- c;", "x"},
      {"INSERT INTO PRU_TAIL (ID, S) VALUES (?, 'x');", "x"},
      {"INSERT INTO PRU_TAIL (ID, S) VALUES (?, 'x') ; -- done", "x"},
      {"INSERT INTO PRU_TAIL (ID, S) VALUES (?, 'x') /* ; */", "x"},
      {"INSERT INTO PRU_TAIL (ID, S) VALUES (?, '--') -- c\n", "--"},
      {"INSERT INTO PRU_TAIL (ID, S) VALUES (? /* ; */, -- the text\n'y')", "y"},
      {"INSERT INTO PRU_TAIL (ID, S) VALUES (?, 'x');;\n", "x"},
  };
  constexpr SQLULEN Rows = 10;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    MakeTable("PRU_TAIL", "ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10)");
    SQLINTEGER ids[Rows];
    for (SQLULEN row = 0; row < Rows; ++row) ids[row] = static_cast<SQLINTEGER>(row + 1);
    SQLUSMALLINT statuses[Rows] = {};
    {
      TOdbcStatement st(Session);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                SQL_SUCCESS);
      EXPECT_EQ(SQLExecDirect(st, Text(c.Sql), SQL_NTS), SQL_SUCCESS) << st.Diag();
    }
    for (SQLUSMALLINT status : statuses) EXPECT_EQ(status, SQL_PARAM_SUCCESS);
    TOdbcStatement check(Session);
    EXPECT_EQ(check.Scalar("SELECT COUNT(*) || ' ' || MIN(S) || ' ' || MAX(S) FROM PRU_TAIL"),
              std::to_string(Rows) + " " + c.Stored + " " + c.Stored);
  }
  DropTable("PRU_TAIL");
}

// A marker with no bound parameter is 07002 at execution; once bound, the
// same statement runs.
TEST_F(ParameterReuse, MarkerWithoutABoundParameterIs07002) {
  MakeTable("PRU_UNBOUND", "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10)");
  {
    TOdbcStatement st(Session);
    EXPECT_EQ(SQLExecDirect(st, Text("INSERT INTO PRU_UNBOUND (ID, V) VALUES (?, ?)"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "07002") << st.Diag();
    ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO PRU_UNBOUND (ID, V) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS)
        << st.Diag();
    SQLINTEGER id = 1;
    char text[] = "one";
    SQLLEN nts = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(st), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "07002") << st.Diag();
    ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &nts),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
    EXPECT_EQ(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(st), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "07002") << st.Diag();
  }
  EXPECT_EQ(StoredRows(Session, "PRU_UNBOUND"), "1:one");
  DropTable("PRU_UNBOUND");
}

// pyodbc: a str longer than 2,000 UTF-16 units (declared
// SQL_WLONGVARCHAR, sent at execution in pieces) with accents, CJK and
// emoji into a VARCHAR and a text BLOB, read back equal.
TEST_F(ParameterReuse, PyodbcLongTextKeepsEveryCharacter) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  MakeTable("PRU_PYTEXT", "ID INTEGER NOT NULL, V VARCHAR(8000), B BLOB SUB_TYPE TEXT");
  const TTempFile script("script.py", R"PY(
import sys
import pyodbc
connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]), autocommit=True)
cursor = connection.cursor()
for n, text in enumerate(["a\u00e9\u20ac\U0001F600z\u4e2d" * 700, "\u00e9" * 2001, "short \u00e9\U0001F600"]):
    cursor.execute("INSERT INTO PRU_PYTEXT (ID, V, B) VALUES (?, ?, ?)", n, text, text)
    row = cursor.execute("SELECT V, B FROM PRU_PYTEXT WHERE ID = ?", n).fetchone()
    assert row[0] == text, (n, len(row[0]), row[0][:40])
    assert row[1] == text, (n, len(row[1]), row[1][:40])
connection.close()
print("pyodbc long text OK")
)PY");
  std::string output;
  EXPECT_EQ(RunPython(script, output), 0) << output;
  EXPECT_NE(output.find("pyodbc long text OK"), std::string::npos) << output;
  DropTable("PRU_PYTEXT");
}

// A date or timestamp structure with a field out of range (hour 24, minute
// 60 or 61, second 60, month 13, day 32, 30 February, a fraction of a whole
// second or more) is no valid date or timestamp: refused with 22007 for a
// DATE or TIMESTAMP parameter, with 22008 (datetime field overflow) for
// one declared as character data, by SQLExecDirect and SQLExecute alike,
// nothing carried into the next second or day, and the next valid value on
// the same handle is stored.
TEST_F(ParameterReuse, InvalidDateTimeStructureIs22007) {
  MakeTable("PRU_STAMP", "ID INTEGER NOT NULL PRIMARY KEY, SEEN TIMESTAMP, DUE DATE, NOTE VARCHAR(40)");
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec("INSERT INTO PRU_STAMP VALUES (1, NULL, NULL, NULL)"));
  const SQL_TIMESTAMP_STRUCT good{2024, 5, 6, 7, 8, 9, 0};
  struct TCase {
    const char* Name;
    const char* Sql;
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    SQL_TIMESTAMP_STRUCT Bad;
    const char* State = "22007";
  };
  const TCase cases[] = {
      {"hour 24", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
       {2024, 5, 6, 24, 0, 0, 0}},
      {"minute 61", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
       {2024, 5, 6, 7, 61, 0, 0}},
      {"month 13", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
       {2024, 13, 6, 7, 8, 9, 0}},
      {"minute 60", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
       {2024, 5, 6, 7, 60, 0, 0}},
      {"second 60", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
       {2024, 5, 6, 7, 8, 60, 0}},
      {"second 61", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
       {2024, 5, 6, 7, 8, 61, 0}},
      {"day 32", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
       {2024, 1, 32, 7, 8, 9, 0}},
      {"30 February in a time stamp", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_TIMESTAMP, {2024, 2, 30, 7, 8, 9, 0}},
      {"a fraction of a whole second", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_TIMESTAMP, {2024, 5, 6, 23, 59, 59, 1000000000}},
      {"a fraction of more than a second", "UPDATE PRU_STAMP SET SEEN = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_TIMESTAMP, {2024, 12, 31, 23, 59, 59, 4000000000u}},
      {"a fraction of a whole second into a DATE", "UPDATE PRU_STAMP SET DUE = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_DATE, {2024, 5, 6, 0, 0, 0, 1000000000}},
      {"date of 30 February", "UPDATE PRU_STAMP SET DUE = ? WHERE ID = 1", SQL_C_TYPE_DATE, SQL_TYPE_DATE,
       {2023, 2, 30, 0, 0, 0, 0}},
      {"month 13 in a date", "UPDATE PRU_STAMP SET DUE = ? WHERE ID = 1", SQL_C_TYPE_DATE, SQL_TYPE_DATE,
       {2024, 13, 1, 0, 0, 0, 0}},
      {"hour 24 into character data", "UPDATE PRU_STAMP SET NOTE = ? WHERE ID = 1", SQL_C_TYPE_TIMESTAMP,
       SQL_VARCHAR, {2024, 5, 6, 24, 0, 0, 0}, "22008"},
      {"30 February into character data", "UPDATE PRU_STAMP SET NOTE = ? WHERE ID = 1", SQL_C_TYPE_DATE,
       SQL_VARCHAR, {2023, 2, 30, 0, 0, 0, 0}, "22008"},
  };
  for (const TCase& c : cases) {
    for (const bool direct : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (direct ? ", SQLExecDirect" : ", SQLExecute"));
      SQL_TIMESTAMP_STRUCT stamp = c.Bad;
      SQL_DATE_STRUCT date{c.Bad.year, c.Bad.month, c.Bad.day};
      void* value = c.CType == SQL_C_TYPE_DATE ? static_cast<void*>(&date) : static_cast<void*>(&stamp);
      ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, c.CType, c.SqlType, c.CType == SQL_C_TYPE_DATE ? 10 : 19, 0,
                                 value, 0, nullptr),
                SQL_SUCCESS)
          << st.Diag();
      if (!direct) {
        ASSERT_EQ(SQLPrepare(st, Text(c.Sql), SQL_NTS), SQL_SUCCESS) << st.Diag();
      }
      auto run = [&]() { return direct ? SQLExecDirect(st, Text(c.Sql), SQL_NTS) : SQLExecute(st); };
      TOdbcStatement check(Session);
      const std::string row = "SELECT COALESCE(CAST(SEEN AS VARCHAR(30)), '-') || ' ' || "
                              "COALESCE(CAST(DUE AS VARCHAR(12)), '-') || ' ' || COALESCE(NOTE, '-') "
                              "FROM PRU_STAMP WHERE ID = 1";
      const std::string before = check.Scalar(row);
      EXPECT_EQ(run(), SQL_ERROR);
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), c.State) << st.Diag();
      EXPECT_EQ(check.Scalar(row), before) << "a refused value stored";
      stamp = good;
      date = SQL_DATE_STRUCT{good.year, good.month, good.day};
      // (A time stamp's time dropped for a DATE is 01S07.)
      EXPECT_TRUE(SQL_SUCCEEDED(run())) << st.Diag();
      EXPECT_EQ(SQLFreeStmt(st, SQL_CLOSE), SQL_SUCCESS);
    }
  }
  EXPECT_EQ(st.Scalar("SELECT CAST(SEEN AS VARCHAR(30)) || ' ' || CAST(DUE AS VARCHAR(10)) FROM PRU_STAMP"),
            "2024-05-06 07:08:09.0000 2024-05-06");
  DropTable("PRU_STAMP");
}

// Parameters bound for an earlier, longer text stay bound past this text's
// markers: one of them sent at execution is not asked for, and describing
// the new text checks none of them.
TEST_F(ParameterReuse, BindingsPastTheMarkersAreLeftAlone) {
  MakeTable("PRU_PAST", "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20), W INTEGER");
  TOdbcStatement st(Session);
  SQLINTEGER id = 1;
  char text[] = "one";
  SQLLEN nts = SQL_NTS;
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, sizeof text, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, reinterpret_cast<SQLPOINTER>(3),
                             0, &atExecution),
            SQL_SUCCESS);
  // A text of one marker: parameter 3 (at execution) is not the text's.
  ASSERT_EQ(SQLExecDirect(st, Text("DELETE FROM PRU_PAST WHERE ID = ?"), SQL_NTS), SQL_NO_DATA) << st.Diag();
  // A text of two markers whose second is bound at execution.
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, reinterpret_cast<SQLPOINTER>(2),
                             0, &atExecution),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(st, Text("INSERT INTO PRU_PAST (ID, V) VALUES (?, ?)"), SQL_NTS), SQL_NEED_DATA)
      << st.Diag();
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(st, &token), SQL_NEED_DATA) << st.Diag();
  EXPECT_EQ(token, reinterpret_cast<SQLPOINTER>(2));
  ASSERT_EQ(SQLPutData(st, text, SQL_NTS), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(SQLParamData(st, &token), SQL_SUCCESS) << st.Diag();
  // Described before it runs: the bindings are checked when it runs.
  ASSERT_EQ(SQLPrepare(st, Text("SELECT V FROM PRU_PAST WHERE ID = ?"), SQL_NTS), SQL_SUCCESS) << st.Diag();
  SQLSMALLINT columns = 0;
  EXPECT_EQ(SQLNumResultCols(st, &columns), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(columns, 1);
  EXPECT_EQ(st.Scalar("SELECT LIST(ID || ':' || V) FROM PRU_PAST"), "1:one");
  DropTable("PRU_PAST");
}

// A text run by SQLExecDirect whose value sent at execution failed leaves
// no prepared statement: the next text takes a new cursor type.
TEST_F(ParameterReuse, FailedDirectDataAtExecutionTakesANewCursorType) {
  MakeTable("PRU_DIRECT", "ID INTEGER NOT NULL PRIMARY KEY");
  TOdbcStatement st(Session);
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, reinterpret_cast<SQLPOINTER>(1), 0,
                             &atExecution),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(st, Text("SELECT ID FROM PRU_DIRECT WHERE ID = ?"), SQL_NTS), SQL_NEED_DATA) << st.Diag();
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(st, &token), SQL_NEED_DATA) << st.Diag();
  char bad[] = "x";
  ASSERT_EQ(SQLPutData(st, bad, SQL_NTS), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(SQLParamData(st, &token), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22018") << st.Diag();
  EXPECT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0), SQL_SUCCESS)
      << st.Diag();
  DropTable("PRU_DIRECT");
}

// A parameter array of UTF-8 text declared as long as its characters (not
// its bytes) is stored whole.
TEST_F(ParameterReuse, ArrayTextWithinItsDeclaredCharactersIsStored) {
  MakeTable("PRU_CHARS", "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10)");
  TOdbcStatement st(Session);
  SQLINTEGER ids[2] = {1, 2};
  char texts[2][16] = {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "abcd"};  // é € 😀 z: 4 characters, 10 bytes
  SQLLEN lengths[2] = {SQL_NTS, SQL_NTS};
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, texts, 16, lengths), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(st, Text("INSERT INTO PRU_CHARS (ID, V) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(StoredRows(Session, "PRU_CHARS"), "1:" + std::string(texts[0]) + ",2:abcd");
  DropTable("PRU_CHARS");
}

// Text declared SQL_LONGVARCHAR or SQL_WLONGVARCHAR and longer than its
// VARCHAR column is 22001 whether or not its row meets a row of the table,
// alone or in an array of an UPDATE, and changes nothing; the same
// statement then runs with values that fit.
TEST_F(ParameterReuse, OverlongLongTextIs22001WhereverItsRowFalls) {
  const std::string fits = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // é € 😀 z: 4 characters
  MakeTable("PRU_LONGTEXT", "ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(4)");
  for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
    for (SQLSMALLINT sqlType : {SQL_LONGVARCHAR, SQL_WLONGVARCHAR}) {
      for (SQLULEN rows : {SQLULEN{1}, SQLULEN{3}}) {
        SCOPED_TRACE("C type " + std::to_string(cType) + " declared " + std::to_string(sqlType) + ", " +
                     std::to_string(rows) + " rows");
        {
          TOdbcStatement st(Session);
          ASSERT_TRUE(st.Exec("DELETE FROM PRU_LONGTEXT"));
          ASSERT_TRUE(st.Exec("INSERT INTO PRU_LONGTEXT VALUES (1, 'a')"));
        }
        TOdbcStatement st(Session);
        ASSERT_EQ(SQLPrepare(st, Text("UPDATE PRU_LONGTEXT SET V = ? WHERE ID = ?"), SQL_NTS), SQL_SUCCESS);
        SQLINTEGER ids[3] = {99, 1, 1};  // the over-long value's row meets nothing
        char values[3][64] = {};
        SQLLEN lengths[3];
        const std::string sent[3] = {fits + "q", "b", "c"};
        for (int row = 0; row < 3; ++row) {
          const std::string value = InCType(sent[row], cType);
          std::memcpy(values[row], value.data(), value.size());
          lengths[row] = static_cast<SQLLEN>(value.size());
        }
        ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, cType, sqlType, 100, 0, values, sizeof values[0], lengths),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLExecute(st), SQL_ERROR);
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22001") << st.Diag();
        EXPECT_EQ(StoredRows(Session, "PRU_LONGTEXT"), "1:a");
        // The value that fits, in the first row's place and for the row
        // that exists.
        const std::string value = InCType(fits, cType);
        std::memcpy(values[0], value.data(), value.size());
        lengths[0] = static_cast<SQLLEN>(value.size());
        ids[0] = 1;
        ids[1] = ids[2] = 2;
        EXPECT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
        EXPECT_EQ(StoredRows(Session, "PRU_LONGTEXT"), "1:" + fits);
      }
    }
  }
  // The server's garbage collector may hold the table for a moment after
  // the UPDATEs: a DROP then fails without waiting, which is no concern
  // of this test.
  DropSuiteTable("PRU_LONGTEXT");
}
