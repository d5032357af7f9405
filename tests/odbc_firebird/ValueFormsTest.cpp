// Value forms through the unixODBC driver manager against the Firebird test
// server, as applications see them:
//   - time values keep Firebird's 1/10,000 s: through parameters, fetched
//     structures and text, and in what SQLDescribeCol and SQLGetTypeInfo
//     answer (TIMESTAMP size 24 with 4 digits, TIME size 13 with 4 digits);
//     pyodbc with its default settings sends and reads back the fraction;
//   - NUMERIC/DECIMAL columns describe with their declared precision, and a
//     decimal parameter with more fraction digits than the column's scale is
//     rounded as the server rounds it;
//   - binary values read as text give two hexadecimal digits per byte, and
//     text bound to a binary parameter is read as hexadecimal pairs;
//   - SQLGetTypeInfo is ordered by DATA_TYPE and lists no time-zone types on
//     a Firebird 3 server; SQLGetFunctions answers what the calls do;
//     SQLFreeHandle with an unknown handle type is SQL_INVALID_HANDLE;
//     SQLColumns answers BUFFER_LENGTH;
//   - a value of each fixed-size type read as SQL_C_BINARY (a FLOAT's
//     single, a TIMESTAMP's structure) goes back into its column as
//     SQL_C_BINARY unchanged;
//   - text read as SQL_C_NUMERIC loses blanks and tabs around it, and
//     '-0' is positive zero.
// The tables (prefix VF_) are made by each test and dropped at its end.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace value_forms_test {

using namespace OdbcTest;

namespace {

class ValueForms : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(Session.ConnectString());
  }
  // Creates table `name` with `columns` (dropped first when it exists).
  void MakeTable(const std::string& name, const std::string& columns) {
    TOdbcStatement st(Session);
    ASSERT_TRUE(st.Exec(DropTableIfExists(name)));
    ASSERT_TRUE(st.Exec("CREATE TABLE " + name + " (" + columns + ")"));
    Tables.push_back(name);
  }
  void TearDown() override {
    for (const std::string& name : Tables) {
      TOdbcStatement st(Session);
      EXPECT_TRUE(st.Exec(DropTableIfExists(name)));
    }
  }
  // SQLDescribeCol of column `column` of the prepared `sql`.
  void Describe(const std::string& sql, SQLUSMALLINT column, SQLSMALLINT& type, SQLULEN& size,
                SQLSMALLINT& digits) {
    TOdbcStatement st(Session);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text(sql), SQL_NTS))) << st.Diag();
    SQLCHAR name[128];
    SQLSMALLINT nameLength = 0, nullable = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLDescribeCol(st, column, name, sizeof name, &nameLength, &type, &size, &digits, &nullable)))
        << st.Diag();
  }

  TOdbcSession Session;
  std::vector<std::string> Tables;
};

}  // namespace

// ---- Time fractions ----

TEST_F(ValueForms, TimeValuesKeepTenThousandthsOfASecond) {
  MakeTable("VF_TIMES", "ID INTEGER NOT NULL PRIMARY KEY, TS TIMESTAMP, T TIME");
  TOdbcStatement st(Session);
  // A parameter fraction of 123,456,789 ns keeps 1/10,000 s: .1234.
  SQL_TIMESTAMP_STRUCT stamp = Stamp(2024, 2, 29, 13, 45, 56, 123456789);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("INSERT INTO VF_TIMES (ID, TS) VALUES (1, ?)"), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 24,
                                             4, &stamp, sizeof stamp, nullptr)))
      << st.Diag();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << st.Diag();
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  ASSERT_TRUE(st.Exec("INSERT INTO VF_TIMES (ID, TS, T) VALUES (2, '2023-12-31 23:59:58.0001', '12:34:56.7891')"));

  EXPECT_EQ(st.Scalar("SELECT CAST(TS AS VARCHAR(30)) FROM VF_TIMES WHERE ID = 1"), "2024-02-29 13:45:56.1234");
  // Fetched structures and text keep the fraction.
  ASSERT_TRUE(st.Exec("SELECT TS, T FROM VF_TIMES WHERE ID = 2"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
  SQL_TIMESTAMP_STRUCT back{};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_TYPE_TIMESTAMP, &back, sizeof back, nullptr))) << st.Diag();
  EXPECT_EQ(back.second, 58);
  EXPECT_EQ(back.fraction, 100000u);
  SQLCloseCursor(st);
  ASSERT_TRUE(st.Exec("SELECT TS, T FROM VF_TIMES WHERE ID = 2"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
  EXPECT_EQ(st.ColumnText(1), "2023-12-31 23:59:58.0001");
  SQLCloseCursor(st);
  ASSERT_TRUE(st.Exec("SELECT TS FROM VF_TIMES WHERE ID = 1"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_TYPE_TIMESTAMP, &back, sizeof back, nullptr))) << st.Diag();
  EXPECT_EQ(back.fraction, 123400000u);
  SQLCloseCursor(st);

  // Described sizes and digits.
  SQLSMALLINT type = 0, digits = 0;
  SQLULEN size = 0;
  Describe("SELECT TS, T FROM VF_TIMES", 1, type, size, digits);
  EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(digits, 4);
  Describe("SELECT TS, T FROM VF_TIMES", 2, type, size, digits);
  EXPECT_EQ(type, SQL_TYPE_TIME);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(digits, 4);

  // SQLGetTypeInfo's TIMESTAMP row: COLUMN_SIZE 24, MAXIMUM_SCALE 4.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(st, SQL_TYPE_TIMESTAMP))) << st.Diag();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
  SQLINTEGER columnSize = 0;
  SQLSMALLINT maximumScale = 0;
  SQLLEN indicator = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_SLONG, &columnSize, 0, &indicator))) << st.Diag();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 15, SQL_C_SSHORT, &maximumScale, 0, &indicator))) << st.Diag();
  EXPECT_EQ(columnSize, 24);
  EXPECT_EQ(maximumScale, 4);
  SQLCloseCursor(st);
}

// A TIME column keeps 1/10,000 s end to end: fetched as text, as a time
// stamp and as a time structure (which has no fraction: 01S07), and sent as
// a time stamp or as text. A whole second shows no fraction in its text.
TEST_F(ValueForms, TimeColumnKeepsItsFraction) {
  MakeTable("VF_TIME_ONLY", "ID INTEGER, T TIME");
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec("INSERT INTO VF_TIME_ONLY (ID, T) VALUES (1, '12:34:56.7891')"));
  ASSERT_TRUE(st.Exec("INSERT INTO VF_TIME_ONLY (ID, T) VALUES (2, '12:34:56')"));
  // Parameters: a time stamp's fraction and a text's fraction reach the server.
  SQL_TIMESTAMP_STRUCT sent = Stamp(1899, 12, 30, 23, 59, 59, 999900000);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("INSERT INTO VF_TIME_ONLY (ID, T) VALUES (3, ?)"), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, 13, 4,
                                             &sent, sizeof sent, nullptr)));
  EXPECT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  char text[] = "00:00:00.0001";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("INSERT INTO VF_TIME_ONLY (ID, T) VALUES (4, ?)"), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIME, 13, 4, text,
                                             sizeof text, nullptr)));
  EXPECT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  // The server's own text of what arrived.
  const auto stored = [&] {
    EXPECT_TRUE(st.Exec("SELECT CAST(T AS VARCHAR(20)) FROM VF_TIME_ONLY ORDER BY ID"));
    return st.Rows();
  }();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[2][0], "23:59:59.9999");
  EXPECT_EQ(stored[3][0], "00:00:00.0001");

  struct TCase {
    int Id;
    const char* Text;
    SQLUINTEGER Fraction;
    SQLRETURN TimeStruct;  // SQL_C_TYPE_TIME: SQL_SUCCESS_WITH_INFO (01S07) when a fraction is cut
  } cases[] = {
      {1, "12:34:56.7891", 789100000, SQL_SUCCESS_WITH_INFO},
      {2, "12:34:56", 0, SQL_SUCCESS},
      {3, "23:59:59.9999", 999900000, SQL_SUCCESS_WITH_INFO},
      {4, "00:00:00.0001", 100000, SQL_SUCCESS_WITH_INFO},
  };
  for (const TCase& c : cases) {
    const std::string select = "SELECT T FROM VF_TIME_ONLY WHERE ID = " + std::to_string(c.Id);
    ASSERT_TRUE(st.Exec(select));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
    EXPECT_EQ(st.ColumnText(1), c.Text) << c.Id;
    SQLCloseCursor(st);
    ASSERT_TRUE(st.Exec(select));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
    SQL_TIMESTAMP_STRUCT back{};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_TYPE_TIMESTAMP, &back, sizeof back, nullptr))) << st.Diag();
    EXPECT_EQ(back.fraction, c.Fraction) << c.Id;
    SQLCloseCursor(st);
    ASSERT_TRUE(st.Exec(select));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
    SQL_TIME_STRUCT time{};
    EXPECT_EQ(SQLGetData(st, 1, SQL_C_TYPE_TIME, &time, sizeof time, nullptr), c.TimeStruct) << c.Id;
    if (c.TimeStruct == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st.Handle), "01S07") << c.Id;
    }
    EXPECT_EQ(time.second, c.Id == 4 ? 0 : c.Id == 3 ? 59 : 56) << c.Id;
    SQLCloseCursor(st);
  }
}

// A parameter fraction finer than 1/10,000 s is cut with 01S07, as ODBC
// says for fractional truncation; a fraction the server keeps is not.
TEST_F(ValueForms, TimeStampParameterFinerThanTheServerReportsFractionalTruncation) {
  MakeTable("VF_CUT", "ID INTEGER, TS TIMESTAMP");
  TOdbcStatement st(Session);
  SQL_TIMESTAMP_STRUCT stamp = Stamp(2024, 1, 2, 3, 4, 5, 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("INSERT INTO VF_CUT (ID, TS) VALUES (1, ?)"), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 24,
                                             4, &stamp, sizeof stamp, nullptr)));
  stamp.fraction = 500000000;
  EXPECT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  stamp.fraction = 999999999;
  EXPECT_EQ(SQLExecute(st), SQL_SUCCESS_WITH_INFO) << st.Diag();
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st.Handle), "01S07");
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  const auto rows = [&] {
    EXPECT_TRUE(st.Exec("SELECT CAST(TS AS VARCHAR(30)) FROM VF_CUT ORDER BY TS"));
    return st.Rows();
  }();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "2024-01-02 03:04:05.5000");
  EXPECT_EQ(rows[1][0], "2024-01-02 03:04:05.9999");
}

// Text for a DATE, TIME or TIMESTAMP parameter must be a date, time or time
// stamp literal: a bare number (which a date-time parser would take as a
// time of day) and a time stamp whose time lacks its ':' are refused with
// 22007, as the server refuses the same text in a CAST; blanks and tabs
// around a literal are allowed.
TEST_F(ValueForms, DateTimeParameterTextMustBeALiteral) {
  MakeTable("VF_LIT", "ID INTEGER, D DATE, T TIME, TS TIMESTAMP");
  struct TCase {
    const char* Text;
    const char* Column;  // D, T or TS
    const char* Type;    // its SQL type, for the server's CAST
    SQLSMALLINT SqlType;
    const char* State;   // "" when stored
    const char* Stored;  // the column's text when stored
  };
  const TCase cases[] = {
      {"12", "D", "DATE", SQL_TYPE_DATE, "22007", nullptr},
      {"12", "T", "TIME", SQL_TYPE_TIME, "22007", nullptr},
      {"12", "TS", "TIMESTAMP", SQL_TYPE_TIMESTAMP, "22007", nullptr},
      {"0", "TS", "TIMESTAMP", SQL_TYPE_TIMESTAMP, "22007", nullptr},
      {"23", "T", "TIME", SQL_TYPE_TIME, "22007", nullptr},
      {" 7 ", "D", "DATE", SQL_TYPE_DATE, "22007", nullptr},
      {"\t12\t", "TS", "TIMESTAMP", SQL_TYPE_TIMESTAMP, "22007", nullptr},
      {"2024-01-15 12", "TS", "TIMESTAMP", SQL_TYPE_TIMESTAMP, "22007", nullptr},
      {"2024-01-15", "T", "TIME", SQL_TYPE_TIME, "22007", nullptr},
      {"10:30:00", "D", "DATE", SQL_TYPE_DATE, "22007", nullptr},  // (the server reads it, on today)
      {"\t2024-01-15 ", "D", "DATE", SQL_TYPE_DATE, "", "2024-01-15"},
      {" 10:30:00\t", "T", "TIME", SQL_TYPE_TIME, "", "10:30:00.0000"},
      {"\t2024-01-15 10:30:00 ", "TS", "TIMESTAMP", SQL_TYPE_TIMESTAMP, "", "2024-01-15 10:30:00.0000"},
      {"2024-01-15\t10:30:00", "TS", "TIMESTAMP", SQL_TYPE_TIMESTAMP, "", "2024-01-15 10:30:00.0000"},
  };
  TOdbcStatement st(Session);
  TOdbcStatement check(Session);
  int id = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.Text + "' into " + c.Type);
    ++id;
    const std::string sql = "INSERT INTO VF_LIT (ID, " + std::string(c.Column) + ") VALUES (" + std::to_string(id) +
                            ", ?)";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text(sql), SQL_NTS))) << st.Diag();
    SQLLEN length = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, c.SqlType, 24, 0,
                                               const_cast<char*>(c.Text), 0, &length)));
    const SQLRETURN rc = SQLExecute(st);
    const std::string state = FirstState(SQL_HANDLE_STMT, st.Handle);
    const std::string diag = st.Diag();
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    // The server's own reading of the same text (it converts at the fetch).
    const bool serverReads =
        SQL_SUCCEEDED(SQLExecDirect(check, Text("SELECT CAST('" + std::string(c.Text) + "' AS " + c.Type +
                                                ") FROM RDB$DATABASE"),
                                    SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(check));
    SQLFreeStmt(check, SQL_CLOSE);
    if (*c.State != '\0') {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state, c.State) << diag;
      EXPECT_EQ(check.Scalar("SELECT COUNT(*) FROM VF_LIT WHERE ID = " + std::to_string(id)), "0");
      // A time alone is no date, though the server takes it on today.
      if (std::string(c.Text) != "10:30:00") {
        EXPECT_FALSE(serverReads) << "the server reads the text the driver refuses";
      }
      continue;
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << diag;
    EXPECT_TRUE(serverReads) << "the server refuses the text the driver stores";
    EXPECT_EQ(check.Scalar("SELECT CAST(" + std::string(c.Column) + " AS VARCHAR(30)) FROM VF_LIT WHERE ID = " +
                           std::to_string(id)),
              c.Stored);
  }
}

// Text read into a date, time or time-stamp structure must be a literal of
// it (ODBC's table for character data): a bare number is none (22007 into a
// date, 22018 into a time or time stamp), a date alone is no time (22018)
// and a time alone no date; a time stamp's text gives its time with 01S07
// for the dropped date, a time alone read as a time stamp is on today's
// date. Bound columns and SQLGetData agree.
TEST_F(ValueForms, DateTimeTextReadsAsALiteralOnly) {
  MakeTable("VF_RLIT", "ID INTEGER, V VARCHAR(40)");
  const char* const texts[] = {"12",         "0",        "\t23 ",          "2024-01-15",          "2024-01-15 10:30:00",
                               "10:30:00",   "2024-01-15 12", " \t2024-01-15\t", "2024-01-15\t10:30:00"};
  {
    TOdbcStatement st(Session);
    int id = 0;
    for (const char* t : texts)
      ASSERT_TRUE(st.Exec("INSERT INTO VF_RLIT VALUES (" + std::to_string(++id) + ", '" + t + "')"));
  }
  SQL_TIMESTAMP_STRUCT today{};
  {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    today.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    today.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    today.day = static_cast<SQLUSMALLINT>(local.tm_mday);
  }
  struct TCase {
    int Id;
    SQLSMALLINT CType;
    const char* State;  // "" for success
    int A, B, C;        // the date (y, m, d) or time (h, m, s) read
    int H = 0, M = 0, S = 0;  // a time stamp's time
  };
  const TCase cases[] = {
      {1, SQL_C_TYPE_DATE, "22007", 0, 0, 0},
      {1, SQL_C_TYPE_TIME, "22018", 0, 0, 0},
      {1, SQL_C_TYPE_TIMESTAMP, "22018", 0, 0, 0},
      {2, SQL_C_TYPE_TIME, "22018", 0, 0, 0},
      {3, SQL_C_TYPE_TIMESTAMP, "22018", 0, 0, 0},
      {4, SQL_C_TYPE_TIME, "22018", 0, 0, 0},
      {4, SQL_C_TYPE_DATE, "", 2024, 1, 15},
      {4, SQL_C_TYPE_TIMESTAMP, "", 2024, 1, 15},
      {5, SQL_C_TYPE_TIME, "01S07", 10, 30, 0},
      {5, SQL_C_TYPE_DATE, "01S07", 2024, 1, 15},
      {6, SQL_C_TYPE_TIME, "", 10, 30, 0},
      {6, SQL_C_TYPE_DATE, "22007", 0, 0, 0},
      {6, SQL_C_TYPE_TIMESTAMP, "", today.year, today.month, today.day, 10, 30, 0},
      {7, SQL_C_TYPE_TIMESTAMP, "22018", 0, 0, 0},
      {7, SQL_C_TYPE_DATE, "22007", 0, 0, 0},
      {8, SQL_C_TYPE_DATE, "", 2024, 1, 15},
      {8, SQL_C_TYPE_TIME, "22018", 0, 0, 0},
      {9, SQL_C_TYPE_TIMESTAMP, "", 2024, 1, 15, 10, 30, 0},
      {9, SQL_C_TYPE_TIME, "01S07", 10, 30, 0},
  };
  for (const TCase& c : cases) {
    for (const bool bound : {true, false}) {
      SCOPED_TRACE("row " + std::to_string(c.Id) + " as C type " + std::to_string(c.CType) +
                   (bound ? ", bound" : ", SQLGetData"));
      TOdbcStatement st(Session);
      ASSERT_TRUE(st.Exec("SELECT V FROM VF_RLIT WHERE ID = " + std::to_string(c.Id)));
      SQL_TIMESTAMP_STRUCT value{};
      SQLLEN ind = 0;
      SQLRETURN rc;
      if (bound) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 1, c.CType, &value, sizeof value, &ind)));
        rc = SQLFetch(st);
      } else {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
        rc = SQLGetData(st, 1, c.CType, &value, sizeof value, &ind);
      }
      const std::string want = c.State;
      const SQLRETURN wantRc = want.empty() ? SQL_SUCCESS : want == "01S07" ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
      EXPECT_EQ(rc, wantRc) << st.Diag();
      if (!want.empty()) {
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st.Handle), want) << st.Diag();
      }
      if (!SQL_SUCCEEDED(rc)) continue;
      SQLUSMALLINT f[6];
      std::memcpy(f, &value, sizeof f);  // the date's or time's three fields first
      if (c.CType == SQL_C_TYPE_TIME) {
        EXPECT_EQ(f[0], c.A);
        EXPECT_EQ(f[1], c.B);
        EXPECT_EQ(f[2], c.C);
      } else {
        EXPECT_EQ(static_cast<SQLSMALLINT>(f[0]), c.A);
        EXPECT_EQ(f[1], c.B);
        EXPECT_EQ(f[2], c.C);
      }
      if (c.CType == SQL_C_TYPE_TIMESTAMP) {
        EXPECT_EQ(value.hour, c.H);
        EXPECT_EQ(value.minute, c.M);
        EXPECT_EQ(value.second, c.S);
      }
    }
  }
}

// SQL_C_WCHAR written to an odd address (column-wise binding with an odd
// buffer length, SQLGetData into an odd buffer) is stored unit by unit
// as bytes, for every way a column is read as wide text.
TEST_F(ValueForms, WideTextAtOddAddresses) {
  MakeTable("VF_ODD", "ID INTEGER, V VARCHAR(10), I INTEGER, N NUMERIC(9,2), F DOUBLE PRECISION, D DATE, "
                      "TS TIMESTAMP");
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec("INSERT INTO VF_ODD VALUES (1, 'abc', 42, 12.5, 0.5, DATE '2024-01-15', "
                      "TIMESTAMP '2024-01-15 10:30:00')"));
  ASSERT_TRUE(st.Exec("INSERT INTO VF_ODD VALUES (2, 'de', -7, -3.25, 2.5, DATE '2023-12-31', "
                      "TIMESTAMP '2023-12-31 23:59:59')"));
  const char* const columns[] = {"V", "I", "N", "F", "D", "TS"};
  const std::vector<std::vector<std::string>> want = {
      {"abc", "42", "12.50", "0.5", "2024-01-15", "2024-01-15 10:30:00.000"},
      {"de", "-7", "-3.25", "2.5", "2023-12-31", "2023-12-31 23:59:59.000"}};
  auto wide = [](const unsigned char* bytes, SQLLEN length) {
    std::string text;
    for (SQLLEN i = 0; i + 2 <= length; i += 2) {
      char16_t unit;
      std::memcpy(&unit, bytes + i, sizeof unit);
      text += static_cast<char>(unit);
    }
    return text;
  };
  for (std::size_t k = 0; k < std::size(columns); ++k) {
    SCOPED_TRACE(columns[k]);
    // Two rows bound column-wise with an odd buffer length: the second
    // row's buffer starts at an odd address.
    {
      TOdbcStatement rs(Session);
      constexpr SQLLEN Length = 61;
      alignas(8) unsigned char buffer[2 * Length + 1];
      SQLLEN ind[2] = {};
      SQLULEN fetched = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(rs, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(rs, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
      ASSERT_TRUE(rs.Exec("SELECT " + std::string(columns[k]) + " FROM VF_ODD ORDER BY ID"));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(rs, 1, SQL_C_WCHAR, buffer + 1, Length, ind)));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(rs))) << rs.Diag();
      ASSERT_EQ(fetched, 2u);
      for (int row = 0; row < 2; ++row)
        EXPECT_EQ(wide(buffer + 1 + row * Length, ind[row]), want[static_cast<std::size_t>(row)][k]);
    }
    // SQLGetData into an odd buffer, whole and in pieces.
    {
      TOdbcStatement rs(Session);
      ASSERT_TRUE(rs.Exec("SELECT " + std::string(columns[k]) + " FROM VF_ODD ORDER BY ID"));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(rs))) << rs.Diag();
      alignas(8) unsigned char buffer[72];
      SQLLEN ind = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(rs, 1, SQL_C_WCHAR, buffer + 1, 64, &ind))) << rs.Diag();
      EXPECT_EQ(wide(buffer + 1, ind), want[0][k]);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(rs))) << rs.Diag();
      std::string pieces;
      SQLRETURN rc;
      // Two characters and the terminator a piece (dates and time stamps,
      // which are not cut, whole).
      const bool dated = k >= 4;
      while ((rc = SQLGetData(rs, 1, SQL_C_WCHAR, buffer + 3, dated ? 64 : 6, &ind)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rs.Diag();
        const SQLLEN got = rc == SQL_SUCCESS_WITH_INFO ? 4 : ind;
        pieces += wide(buffer + 3, got);
        if (rc == SQL_SUCCESS) break;
      }
      EXPECT_EQ(pieces, want[1][k]);
    }
  }
}

TEST_F(ValueForms, PyodbcSendsAndReadsTimeFractions) {
  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  MakeTable("VF_PYTIMES", "ID INTEGER, TS TIMESTAMP");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  const TTempFile script("script.py", R"PY(
import sys, datetime
import pyodbc
connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
cursor = connection.cursor()
sent = datetime.datetime(2024, 2, 29, 13, 45, 56, 123456)
cursor.execute("INSERT INTO VF_PYTIMES (ID, TS) VALUES (1, ?)", sent)
connection.commit()
text = cursor.execute("SELECT CAST(TS AS VARCHAR(30)) FROM VF_PYTIMES").fetchone()[0]
back = cursor.execute("SELECT TS FROM VF_PYTIMES").fetchone()[0]
print("stored", text, "read", back.isoformat())
assert text == "2024-02-29 13:45:56.1234", text
assert back == datetime.datetime(2024, 2, 29, 13, 45, 56, 123400), back
connection.close()
print("time fractions OK")
)PY");
  std::string output;
  const int status = RunPython(script, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("time fractions OK"), std::string::npos) << output;
}

// ---- NUMERIC and DECIMAL ----

TEST_F(ValueForms, NumericColumnsDescribeDeclaredPrecisionAndParametersRound) {
  MakeTable("VF_NUMBERS", "ID INTEGER, N92 NUMERIC(9,2), D184 DECIMAL(18,4), N41 NUMERIC(4,1)");
  struct TCase {
    SQLUSMALLINT Column;
    SQLSMALLINT Type;
    SQLULEN Size;
    SQLSMALLINT Digits;
  };
  for (const TCase& c : {TCase{2, SQL_NUMERIC, 9, 2}, TCase{3, SQL_DECIMAL, 18, 4}, TCase{4, SQL_NUMERIC, 4, 1}}) {
    SCOPED_TRACE(c.Column);
    SQLSMALLINT type = 0, digits = 0;
    SQLULEN size = 0;
    Describe("SELECT ID, N92, D184, N41 FROM VF_NUMBERS", c.Column, type, size, digits);
    EXPECT_EQ(type, c.Type);
    EXPECT_EQ(size, c.Size);
    EXPECT_EQ(digits, c.Digits);
  }
  // More fraction digits than the scale: rounded half away from zero, as the
  // server rounds text cast to the column.
  TOdbcStatement st(Session);
  char text[64] = "12345678901234.56789";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("INSERT INTO VF_NUMBERS (ID, D184) VALUES (1, ?)"), SQL_NTS)));
  // Bound as pyodbc binds a Decimal: the value's own precision and scale.
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 19, 5, text, sizeof text, nullptr)));
  EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << st.Diag();
  std::strcpy(text, "-1.00005");
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("INSERT INTO VF_NUMBERS (ID, D184) VALUES (2, ?)"), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 6, 5, text, sizeof text, nullptr)));
  EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << st.Diag();
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  EXPECT_EQ(st.Scalar("SELECT D184 FROM VF_NUMBERS WHERE ID = 1"), "12345678901234.5679");
  EXPECT_EQ(st.Scalar("SELECT D184 FROM VF_NUMBERS WHERE ID = 2"), "-1.0001");
}

// ---- Binary values as text ----

TEST_F(ValueForms, BinaryValuesTravelAsHexadecimalText) {
  MakeTable("VF_BINARY", "ID INTEGER, B BLOB SUB_TYPE BINARY, O VARCHAR(8) CHARACTER SET OCTETS");
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec("INSERT INTO VF_BINARY (ID, B, O) VALUES (1, x'00FF10', x'CAFE')"));
  ASSERT_TRUE(st.Exec("SELECT B, O FROM VF_BINARY WHERE ID = 1"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
  EXPECT_EQ(st.ColumnText(1), "00FF10");
  EXPECT_EQ(st.ColumnText(2), "CAFE");
  SQLCloseCursor(st);
  // Lengths count two characters per byte; a short buffer truncates with
  // 01004 and the rest follows.
  ASSERT_TRUE(st.Exec("SELECT O FROM VF_BINARY WHERE ID = 1"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
  char piece[4] = {0};
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st.Handle), "01004");
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(piece, "CAF");
  EXPECT_EQ(SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS) << st.Diag();
  EXPECT_STREQ(piece, "E");
  SQLCloseCursor(st);
  ASSERT_TRUE(st.Exec("SELECT O FROM VF_BINARY WHERE ID = 1"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
  SQLWCHAR wide[8] = {0};
  EXPECT_EQ(SQLGetData(st, 1, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"CAFE");
  SQLCloseCursor(st);

  // Text into a binary parameter is read as hexadecimal pairs.
  struct TCase {
    const char* Text;
    bool Accepted;
    const char* Stored;
  };
  int id = 10;
  for (const TCase& c : {TCase{"00ff7A", true, "00FF7A"}, TCase{"ABC", false, nullptr},
                         TCase{"zz", false, nullptr}}) {
    SCOPED_TRACE(c.Text);
    ++id;
    char text[16];
    std::strcpy(text, c.Text);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
        st, Text("INSERT INTO VF_BINARY (ID, B, O) VALUES (" + std::to_string(id) + ", ?, ?)"), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARBINARY, 100, 0,
                                               text, sizeof text, nullptr)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARBINARY, 8, 0, text, sizeof text, nullptr)));
    const SQLRETURN rc = SQLExecute(st);
    if (!c.Accepted) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st.Handle), "22018") << st.Diag();
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    const std::string where = " FROM VF_BINARY WHERE ID = " + std::to_string(id);
    EXPECT_EQ(st.Scalar("SELECT B" + where), c.Stored);
    EXPECT_EQ(st.Scalar("SELECT OCTET_LENGTH(O)" + where), "3");
    EXPECT_EQ(st.Scalar("SELECT O" + where), c.Stored);
  }
  SQLFreeStmt(st, SQL_RESET_PARAMS);
}

// ---- Catalog and handle answers ----

TEST_F(ValueForms, TypeInfoIsOrderedByDataTypeWithoutTimeZoneTypesOnFirebird3) {
  TOdbcStatement st(Session);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(st, SQL_ALL_TYPES))) << st.Diag();
  std::vector<std::pair<SQLSMALLINT, std::string>> rows;
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    SQLSMALLINT type = 0;
    SQLLEN indicator = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 2, SQL_C_SSHORT, &type, 0, &indicator))) << st.Diag();
    rows.emplace_back(type, st.ColumnText(1));
  }
  SQLCloseCursor(st);
  ASSERT_FALSE(rows.empty());
  const std::string version = Session.InfoText(SQL_DBMS_VER);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].second);
    if (i > 0) {
      EXPECT_LE(rows[i - 1].first, rows[i].first) << "after " << rows[i - 1].second;
    }
    if (version.rfind("03", 0) == 0 || version.rfind("3.", 0) == 0) {
      EXPECT_EQ(rows[i].second.find("TIME ZONE"), std::string::npos);
    }
  }
}

TEST_F(ValueForms, GetFunctionsAgreesWithTheCalls) {
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {0};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetFunctions(Session.Dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap)));
  int asked = 0;
  for (SQLUSMALLINT id = 1; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id) {
    if (id == SQL_API_ODBC3_ALL_FUNCTIONS) continue;
    SQLUSMALLINT one = 0;
    // The driver manager refuses ids that name no function (HY095).
    if (!SQL_SUCCEEDED(SQLGetFunctions(Session.Dbc, id, &one))) continue;
    ++asked;
    EXPECT_EQ(one != 0, SQL_FUNC_EXISTS(bitmap, id) != 0) << "function " << id;
  }
  EXPECT_GT(asked, 0);
  // Cursor names are not supported: the calls answer IM001, and neither
  // answer lists them.
  EXPECT_FALSE(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLSETCURSORNAME));
  EXPECT_FALSE(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLGETCURSORNAME));
  TOdbcStatement st(Session);
  EXPECT_EQ(SQLSetCursorName(st, Text("VF_CURSOR"), SQL_NTS), SQL_ERROR);
  SQLCHAR name[64] = {0};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetCursorName(st, name, sizeof name, &length), SQL_ERROR);
}

TEST_F(ValueForms, FreeHandleWithAnUnknownTypeIsAnInvalidHandle) {
  TOdbcStatement st(Session);
  EXPECT_EQ(SQLFreeHandle(99, st.Handle), SQL_INVALID_HANDLE);
  // The statement is still there.
  EXPECT_TRUE(st.Exec("SELECT 1 FROM RDB$DATABASE"));
}

// BUFFER_LENGTH is the bytes a fetch into the column's default C type
// transfers: the C type's size, for NUMERIC (as text) the digits of the
// integer it is stored in + 2 (a NUMERIC(9,2) holds -21474836.48), 20 for
// BIGINT (as text), and CHAR_OCTET_LENGTH for character columns (UTF-8
// text of up to four bytes a character).
TEST_F(ValueForms, ColumnsAnswersTheTransferOctetLength) {
  MakeTable("VF_COLUMNS", "I INTEGER, S SMALLINT, BI BIGINT, D DOUBLE PRECISION, N NUMERIC(9,2), "
                          "V VARCHAR(10), DT DATE, TS TIMESTAMP, T TIME");
  using TRow = std::vector<std::string>;
  const std::vector<TRow> expected = {{"I", "4", "<NULL>"},   {"S", "2", "<NULL>"},   {"BI", "20", "<NULL>"},
                                      {"D", "8", "<NULL>"},   {"N", "12", "<NULL>"},  {"V", "40", "40"},
                                      {"DT", "6", "<NULL>"},  {"TS", "16", "<NULL>"}, {"T", "6", "<NULL>"}};
  TOdbcStatement st(Session);
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLColumns(st, nullptr, 0, nullptr, 0, Text("VF_COLUMNS"), SQL_NTS, nullptr, 0)))
      << st.Diag();
  std::vector<TRow> rows;
  while (SQL_SUCCEEDED(SQLFetch(st))) rows.push_back({st.ColumnText(4), st.ColumnText(8), st.ColumnText(16)});
  SQLCloseCursor(st);
  EXPECT_EQ(rows, expected);
}

// Every fixed-size value read as SQL_C_BINARY is bytes a parameter of its
// column's type takes back: written so into a second row, the row reads
// as the first (as text, which shows every digit and fraction); a FLOAT
// gives the 4 bytes of its single, a TIMESTAMP the 16 of its structure.
TEST_F(ValueForms, BinaryBytesOfEveryTypeGoBackUnchanged) {
  MakeTable("VF_BYTES", "ID INTEGER NOT NULL PRIMARY KEY, V_SMALL SMALLINT, V_INT INTEGER, V_BIG BIGINT, "
                        "V_FLOAT FLOAT, V_DOUBLE DOUBLE PRECISION, V_NUM NUMERIC(9,2), V_BOOL BOOLEAN, V_DATE DATE, "
                        "V_TIME TIME, V_TS TIMESTAMP");
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec("INSERT INTO VF_BYTES VALUES (1, -32768, 2147483647, -9223372036854775808, -1.23456791e-10, "
                      "-1.7976931348623157e308, -21474836.48, TRUE, '9999-12-31', '23:59:59.9999', "
                      "'2024-02-29 13:45:56.1234')"));
  const struct {
    const char* Column;
    SQLSMALLINT SqlType;
    SQLLEN Bytes;  // 0: not checked
  } columns[] = {{"V_SMALL", SQL_SMALLINT, 2},  {"V_INT", SQL_INTEGER, 4},          {"V_BIG", SQL_BIGINT, 8},
                 {"V_FLOAT", SQL_REAL, 4},      {"V_DOUBLE", SQL_DOUBLE, 8},        {"V_NUM", SQL_NUMERIC, 0},
                 {"V_BOOL", SQL_BIT, 0},        {"V_DATE", SQL_TYPE_DATE, 0},       {"V_TIME", SQL_TYPE_TIME, 0},
                 {"V_TS", SQL_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)}};
  SQLINTEGER id = 1;
  for (const auto& c : columns) {
    SCOPED_TRACE(c.Column);
    ++id;
    std::vector<char> bytes(64);
    SQLLEN length = 0;
    {
      TOdbcStatement read(Session);
      ASSERT_TRUE(read.Exec(std::string("SELECT ") + c.Column + " FROM VF_BYTES WHERE ID = 1"));
      ASSERT_EQ(SQLFetch(read), SQL_SUCCESS) << read.Diag();
      ASSERT_EQ(SQLGetData(read, 1, SQL_C_BINARY, bytes.data(), static_cast<SQLLEN>(bytes.size()), &length),
                SQL_SUCCESS)
          << read.Diag();
    }
    if (c.Bytes != 0) {
      EXPECT_EQ(length, c.Bytes);
    }
    if (std::string(c.Column) == "V_FLOAT") {
      float single = 0;
      std::memcpy(&single, bytes.data(), sizeof single);
      EXPECT_EQ(single, -1.23456791e-10f);
    }
    if (std::string(c.Column) == "V_TS") {
      SQL_TIMESTAMP_STRUCT stamp{};
      std::memcpy(&stamp, bytes.data(), sizeof stamp);
      EXPECT_EQ(stamp.year, 2024);
      EXPECT_EQ(stamp.second, 56);
      EXPECT_EQ(stamp.fraction, 123400000u);
    }
    TOdbcStatement write(Session);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(write, 1, SQL_PARAM_INPUT, SQL_C_BINARY, c.SqlType, 0, 0,
                                               bytes.data(), static_cast<SQLLEN>(bytes.size()), &length)))
        << write.Diag();
    ASSERT_TRUE(write.Exec(std::string("INSERT INTO VF_BYTES (ID, ") + c.Column + ") VALUES (" + std::to_string(id) +
                           ", ?)"));
    const std::vector<std::vector<std::string>> rows = [&] {
      TOdbcStatement both(Session);
      EXPECT_TRUE(both.Exec(std::string("SELECT ") + c.Column + " FROM VF_BYTES WHERE ID IN (1, " +
                            std::to_string(id) + ") ORDER BY ID"));
      return both.Rows();
    }();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], rows[0][0]);
  }
}

// Text read as SQL_C_NUMERIC is number text as every number target reads
// it: blanks and tabs around it go, and '-0' is zero with sign 1.
TEST_F(ValueForms, NumberTextIntoNumericStructure) {
  MakeTable("VF_NUMTEXT", "ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(20)");
  TOdbcStatement st(Session);
  ASSERT_TRUE(st.Exec("INSERT INTO VF_NUMTEXT VALUES (1, ASCII_CHAR(9) || '12.5' || ASCII_CHAR(9))"));
  ASSERT_TRUE(st.Exec("INSERT INTO VF_NUMTEXT VALUES (2, '-0')"));
  ASSERT_TRUE(st.Exec("INSERT INTO VF_NUMTEXT VALUES (3, ' -0.00 ')"));
  ASSERT_TRUE(st.Exec("INSERT INTO VF_NUMTEXT VALUES (4, ASCII_CHAR(9) || '-7' || ASCII_CHAR(13) || ASCII_CHAR(10))"));
  const struct {
    unsigned char Sign;
    unsigned Magnitude;  // at scale 2
  } expected[] = {{1, 1250}, {1, 0}, {1, 0}, {0, 700}};
  ASSERT_TRUE(st.Exec("SELECT T FROM VF_NUMTEXT ORDER BY ID"));
  SQLHDESC ard = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(10), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  for (const auto& e : expected) {
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
    SQL_NUMERIC_STRUCT n{};
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLGetData(st, 1, SQL_ARD_TYPE, &n, sizeof n, &indicator), SQL_SUCCESS) << st.Diag();
    EXPECT_EQ(n.sign, e.Sign);
    EXPECT_EQ(n.val[0] | (n.val[1] << 8), e.Magnitude);
    EXPECT_EQ(n.scale, 2);
  }
}

}  // namespace value_forms_test
