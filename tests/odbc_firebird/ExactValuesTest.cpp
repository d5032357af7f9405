// Values at their types' edges, through the unixODBC driver manager against
// the Firebird test server, on both roads of a result (the forward-only
// cursor's rows straight from the client, a static cursor's rows from the
// record store), checked against the Firebird client library's own reading
// of the same rows (IscOracle):
//   - a TIMESTAMP read as SQL_C_TYPE_DATE gives its stored day, with 01S07
//     whenever a time part (even one under a millisecond) is dropped;
//   - an exact or floating value read into an integer C type, or sent from
//     one, is 22003 when whole digits are lost, fraction or not, and 01S07
//     when only a fraction is; the next read or execution goes on;
//   - a FLOAT holds every single up to FLT_MAX: read as SQL_C_FLOAT, written
//     from SQL_C_DOUBLE and from text;
//   - DOUBLE PRECISION read as text reads back as the same double (the
//     15-digit text when that already does), FLOAT as the same single;
//   - the length of a fixed-size C type is its size (SQL_C_STINYINT: 1);
//   - a number's or a time stamp's text cut in a short buffer goes on in
//     pieces; a number's text is never cut inside its exponent (22003 when
//     its whole digits do not fit, else the same number without the
//     exponent, cut in its fraction).
// The table EV_VALUES is made by each test and dropped at its end.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/odbc_firebird/IscOracle.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace exact_values_test {

using namespace OdbcTest;

namespace {

// The two roads of a result.
struct TRoad {
  const char* Name;
  SQLULEN CursorType;
};
const TRoad Roads[] = {{"forward-only", SQL_CURSOR_FORWARD_ONLY}, {"static", SQL_CURSOR_STATIC}};

class ExactValues : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Oracle = std::make_unique<IscOracle::TIscConnection>(FirebirdTestServer::DatabasePath(), "UTF8");
    ASSERT_TRUE(Oracle->Attached()) << Oracle->Error();
    ASSERT_EQ(Oracle->Execute(DropTableIfExists("EV_VALUES")), "");
    ASSERT_TRUE(Session.ConnectString());
  }
  void TearDown() override {
    if (Oracle && Oracle->Attached()) {
      EXPECT_EQ(Oracle->Execute(DropTableIfExists("EV_VALUES")), "");
    }
  }
  void MakeTable(const std::string& columns) {
    ASSERT_EQ(Oracle->Execute("CREATE TABLE EV_VALUES (ID INTEGER NOT NULL PRIMARY KEY, " + columns + ")"), "");
  }
  void Insert(int id, const std::string& column, const std::string& literal) {
    ASSERT_EQ(Oracle->Execute("INSERT INTO EV_VALUES (ID, " + column + ") VALUES (" + std::to_string(id) + ", " +
                              literal + ")"),
              "")
        << column << " " << literal;
  }
  // A statement selecting column of row id on road.
  void Select(TOdbcStatement& st, const TRoad& road, const std::string& column, int id) {
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(road.CursorType), 0), SQL_SUCCESS);
    ASSERT_TRUE(st.Exec("SELECT " + column + " FROM EV_VALUES WHERE ID = " + std::to_string(id)));
  }

  std::unique_ptr<IscOracle::TIscConnection> Oracle;
  TOdbcSession Session;
};

// The SQLSTATE of the statement's first record ("" without one).
std::string StateOf(SQLHSTMT st) { return FirstState(SQL_HANDLE_STMT, st); }

// A number's text with an exponent written without it ("-1.5E-7" ->
// "-0.00000015", "1.5E20" -> "150000000000000000000"); other text as it is.
std::string WithoutExponent(const std::string& text) {
  const std::size_t mark = text.find_first_of("eE");
  if (mark == std::string::npos) return text;
  const bool negative = text[0] == '-';
  std::string digits = text.substr(negative ? 1 : 0, mark - (negative ? 1 : 0));
  const std::size_t dot = digits.find('.');
  long point = static_cast<long>(dot == std::string::npos ? digits.size() : dot) + std::stol(text.substr(mark + 1));
  if (dot != std::string::npos) digits.erase(dot, 1);
  const std::string sign = negative ? "-" : "";
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= static_cast<long>(digits.size()))
    return sign + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

// The first diagnostic record's state when rc reports one, else "".
std::string Warning(SQLRETURN rc, SQLHSTMT st) { return rc == SQL_SUCCESS ? std::string() : StateOf(st); }

}  // namespace

// ---- TIMESTAMP read as a date ----

// Every time of day keeps its stored day: a time part is dropped with
// 01S07 (one under a millisecond too), never rounded into the next day,
// and the calendar's last instant is a date like any other. The day is the
// one the client library gives for the same row (CAST(TS AS DATE)).
TEST_F(ExactValues, TimestampReadAsDateKeepsTheStoredDay) {
  MakeTable("TS TIMESTAMP");
  const char* const stamps[] = {
      "2024-02-29 00:00:00.0000", "2024-02-29 00:00:00.0001", "2024-02-29 00:00:00.0004",
      "2024-02-29 12:00:00.0000", "2024-02-29 23:59:59.9995", "2024-02-29 23:59:59.9999",
      "9999-12-31 23:59:59.9999", "9999-12-31 00:00:00.0000", "0001-01-01 00:00:00.0000",
      "0001-01-01 00:00:00.0001", "1858-11-17 23:59:59.9999", "1899-12-30 00:00:00.0001",
      "1899-12-29 23:59:59.9999",
  };
  int id = 1;
  for (const char* stamp : stamps) Insert(id++, "TS", std::string("TIMESTAMP '") + stamp + "'");
  for (const TRoad& road : Roads) {
    for (int row = 1; row < id; ++row) {
      const std::string stamp = stamps[row - 1];
      const std::optional<std::string> day =
          Oracle->Text("SELECT CAST(CAST(TS AS DATE) AS VARCHAR(10)) FROM EV_VALUES WHERE ID = " + std::to_string(row));
      ASSERT_TRUE(day.has_value()) << Oracle->Error();
      const bool dropsTime = stamp.substr(11) != "00:00:00.0000";
      for (bool bound : {true, false}) {
        SCOPED_TRACE(std::string(road.Name) + ", " + stamp + (bound ? ", bound" : ", SQLGetData"));
        TOdbcStatement st(Session);
        Select(st, road, "TS", row);
        SQL_DATE_STRUCT date{};
        SQLLEN length = 0;
        SQLRETURN rc;
        if (bound) {
          ASSERT_EQ(SQLBindCol(st, 1, SQL_C_TYPE_DATE, &date, sizeof date, &length), SQL_SUCCESS);
          rc = SQLFetch(st);
        } else {
          ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
          rc = SQLGetData(st, 1, SQL_C_TYPE_DATE, &date, sizeof date, &length);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
        EXPECT_EQ(Warning(rc, st), dropsTime ? "01S07" : "") << st.Diag();
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", date.year, static_cast<unsigned>(date.month),
                      static_cast<unsigned>(date.day));
        EXPECT_EQ(text, *day);
        EXPECT_EQ(length, static_cast<SQLLEN>(sizeof date));
      }
    }
  }
}

// ---- Whole digits lost ----

namespace {

// An integer C type with its range.
struct TIntegerType {
  const char* Name;
  SQLSMALLINT CType;
  long double Low;
  long double High;
  int Size;
};
const TIntegerType IntegerTypes[] = {
    {"SQL_C_STINYINT", SQL_C_STINYINT, -128, 127, 1},
    {"SQL_C_UTINYINT", SQL_C_UTINYINT, 0, 255, 1},
    {"SQL_C_SSHORT", SQL_C_SSHORT, -32768, 32767, 2},
    {"SQL_C_USHORT", SQL_C_USHORT, 0, 65535, 2},
    {"SQL_C_SLONG", SQL_C_SLONG, -2147483648.0L, 2147483647.0L, 4},
    {"SQL_C_ULONG", SQL_C_ULONG, 0, 4294967295.0L, 4},
    {"SQL_C_SBIGINT", SQL_C_SBIGINT, -9223372036854775808.0L, 9223372036854775807.0L, 8},
    {"SQL_C_UBIGINT", SQL_C_UBIGINT, 0, 18446744073709551615.0L, 8},
};

// The value read into an integer buffer of size bytes, signed or not.
long double IntegerOf(const unsigned char* buffer, int size, bool isSigned) {
  switch (size) {
    case 1: return isSigned ? static_cast<long double>(static_cast<std::int8_t>(buffer[0])) : buffer[0];
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, buffer, 2);
      return isSigned ? static_cast<long double>(static_cast<std::int16_t>(v)) : v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, buffer, 4);
      return isSigned ? static_cast<long double>(static_cast<std::int32_t>(v)) : v;
    }
    default: {
      std::uint64_t v;
      std::memcpy(&v, buffer, 8);
      return isSigned ? static_cast<long double>(static_cast<std::int64_t>(v)) : static_cast<long double>(v);
    }
  }
}

// The text of a value with one place, exactly ("-327.5").
std::string OnePlace(long double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1Lf", value);
  return text;
}

}  // namespace

// Each integer C type, from an exact column (NUMERIC(18,1)) and a DOUBLE
// PRECISION one, with values just inside and just outside its range, with
// and without a fraction: outside is 22003 whatever the fraction (then the
// next row reads), inside with a fraction is 01S07 and the value cut
// toward zero, the value the client library reads for the row.
TEST_F(ExactValues, WholeDigitsLostIs22003FractionOrNot) {
  MakeTable("N NUMERIC(18,1), D DOUBLE PRECISION");
  struct TRow {
    long double Value;
    const TIntegerType* Type;
  };
  std::vector<TRow> rows;
  int id = 1;
  for (const TIntegerType& type : IntegerTypes) {
    // Values that NUMERIC(18,1) and a double both hold exactly.
    const bool wide = type.Size == 8;
    const long double high = wide ? 4503599627370495.0L : type.High;
    const long double low = wide && type.Low < 0 ? -4503599627370495.0L : type.Low;
    std::vector<long double> values = {high, high + 0.5L, high - 0.5L, low, low - 0.5L, low + 0.5L};
    if (!wide) {
      values.push_back(high + 1);
      values.push_back(high + 1.5L);
      values.push_back(low - 1);
      values.push_back(low - 1.5L);
    } else {
      values.push_back(type.Low < 0 ? -1.0e19L : -1.5L);
      values.push_back(2.0e19L);  // beyond every 64-bit range: DOUBLE only
    }
    for (long double value : values) {
      rows.push_back({value, &type});
      // The double as a literal the server reads (at most 17 digits before
      // its exponent); the client library's reading decides what it holds.
      char approximate[48];
      std::snprintf(approximate, sizeof approximate, "%.16Le", value);
      const bool fitsNumeric = std::fabs(value) < 1e17L;
      ASSERT_EQ(Oracle->Execute("INSERT INTO EV_VALUES (ID, N, D) VALUES (" + std::to_string(id) + ", " +
                                (fitsNumeric ? OnePlace(value) : std::string("NULL")) + ", " + approximate + ")"),
                "");
      ++id;
    }
  }
  ASSERT_EQ(Oracle->Execute("INSERT INTO EV_VALUES (ID, N, D) VALUES (0, 1, 1)"), "");
  for (const TRoad& road : Roads) {
    for (const char* column : {"N", "D"}) {
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const TRow& row = rows[k];
        const int rowId = static_cast<int>(k) + 1;
        const bool isSigned = row.Type->Low < 0;
        SCOPED_TRACE(std::string(road.Name) + ", " + column + " " + OnePlace(row.Value) + " as " + row.Type->Name);
        // What the row holds as the client library reads it: the double,
        // or the exact decimal's text (no double holds every one of them).
        long double stored = 0;
        const std::string where = " FROM EV_VALUES WHERE ID = " + std::to_string(rowId);
        if (std::string(column) == "D") {
          const std::optional<double> value = Oracle->Double("SELECT D" + where);
          ASSERT_TRUE(value.has_value()) << Oracle->Error();
          stored = *value;
        } else {
          const std::optional<std::string> text = Oracle->Text("SELECT CAST(N AS VARCHAR(24))" + where);
          if (!text) continue;  // NULL: beyond NUMERIC(18,1)
          stored = std::strtold(text->c_str(), nullptr);
        }
        const long double whole = std::trunc(stored);
        const bool outside = whole < row.Type->Low || whole > row.Type->High;
        const bool fraction = whole != stored;
        for (bool bound : {true, false}) {
          TOdbcStatement st(Session);
          ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(road.CursorType), 0),
                    SQL_SUCCESS);
          ASSERT_TRUE(st.Exec(std::string("SELECT ") + column + " FROM EV_VALUES WHERE ID IN (" +
                              std::to_string(rowId) + ", 0) ORDER BY ID DESC"));
          unsigned char buffer[8] = {};
          SQLLEN length = 0;
          SQLRETURN rc;
          if (bound) {
            ASSERT_EQ(SQLBindCol(st, 1, row.Type->CType, buffer, sizeof buffer, &length), SQL_SUCCESS);
            rc = SQLFetch(st);
          } else {
            ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
            rc = SQLGetData(st, 1, row.Type->CType, buffer, sizeof buffer, &length);
          }
          if (outside) {
            EXPECT_EQ(rc, SQL_ERROR) << (bound ? "bound" : "SQLGetData");
            EXPECT_EQ(StateOf(st), "22003") << st.Diag();
          } else {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
            EXPECT_EQ(Warning(rc, st), fraction ? "01S07" : "") << st.Diag();
            EXPECT_EQ(IntegerOf(buffer, row.Type->Size, isSigned), whole);
            EXPECT_EQ(length, row.Type->Size);
          }
          // The next row reads on.
          std::memset(buffer, 0, sizeof buffer);
          if (bound) {
            ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
          } else {
            ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
            ASSERT_EQ(SQLGetData(st, 1, row.Type->CType, buffer, sizeof buffer, &length), SQL_SUCCESS) << st.Diag();
          }
          EXPECT_EQ(IntegerOf(buffer, row.Type->Size, isSigned), 1);
        }
      }
    }
  }
}

// The numeric structure of a decimal text ("-327.68").
SQL_NUMERIC_STRUCT NumericOf(const std::string& text) {
  SQL_NUMERIC_STRUCT n{};
  n.sign = text[0] == '-' ? 0 : 1;
  unsigned __int128 value = 0;
  bool point = false;
  for (char c : text) {
    if (c == '.') point = true;
    if (c < '0' || c > '9') continue;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (point) ++n.scale;
  }
  n.precision = 38;
  for (int i = 0; i < 16; ++i, value >>= 8) n.val[i] = static_cast<SQLCHAR>(value & 0xFF);
  return n;
}

// Sent the other way: text, doubles and numeric structures into SMALLINT
// and INTEGER parameters. Whole digits lost is 22003 and nothing is stored (then the
// same statement stores the next value); a lost fraction alone is 01S07
// with the value cut toward zero, as the client library then reads it.
TEST_F(ExactValues, WholeDigitsLostInParametersIs22003) {
  MakeTable("S SMALLINT, I INTEGER");
  struct TCase {
    const char* Column;
    SQLSMALLINT SqlType;
    const char* Text;  // sent as SQL_C_CHAR and as SQL_C_DOUBLE
    const char* State;
    const char* Stored;
  };
  const TCase cases[] = {
      {"S", SQL_SMALLINT, "40000.5", "22003", nullptr},   {"S", SQL_SMALLINT, "32768", "22003", nullptr},
      {"S", SQL_SMALLINT, "-32768.5", "01S07", "-32768"}, {"S", SQL_SMALLINT, "-32769.5", "22003", nullptr},
      {"S", SQL_SMALLINT, "32767.5", "01S07", "32767"},   {"S", SQL_SMALLINT, "-327.68", "01S07", "-327"},
      {"I", SQL_INTEGER, "-3000000000.5", "22003", nullptr}, {"I", SQL_INTEGER, "2147483648", "22003", nullptr},
      {"I", SQL_INTEGER, "-2147483648.5", "01S07", "-2147483648"}, {"I", SQL_INTEGER, "2147483647.5", "01S07", "2147483647"},
  };
  int id = 1;
  for (const TCase& c : cases) {
    for (int way = 0; way < 3; ++way) {
      const bool asText = way == 0;
      const char* wayName[] = {" as SQL_C_CHAR", " as SQL_C_DOUBLE", " as SQL_C_NUMERIC"};
      SCOPED_TRACE(std::string(c.Column) + " " + c.Text + wayName[way]);
      TOdbcStatement st(Session);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
          st, Text("INSERT INTO EV_VALUES (ID, " + std::string(c.Column) + ") VALUES (?, ?)"), SQL_NTS)))
          << st.Diag();
      SQLINTEGER rowId = id++;
      char text[32];
      std::snprintf(text, sizeof text, "%s", c.Text);
      double number = std::strtod(c.Text, nullptr);
      SQL_NUMERIC_STRUCT numeric = NumericOf(c.Text);
      SQLLEN length = asText ? SQL_NTS : 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rowId, 0,
                                                 nullptr)));
      if (asText)
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, c.SqlType, 0, 0, text, sizeof text, &length)));
      else if (way == 1)
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, c.SqlType, 0, 0, &number, 0, nullptr)));
      else
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_NUMERIC, c.SqlType, 0, 0, &numeric, 0, nullptr)));
      const SQLRETURN rc = SQLExecute(st);
      const std::optional<std::string> stored = Oracle->Text("SELECT CAST(" + std::string(c.Column) +
                                                             " AS VARCHAR(20)) FROM EV_VALUES WHERE ID = " +
                                                             std::to_string(rowId));
      if (c.Stored == nullptr) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(StateOf(st), c.State) << st.Diag();
        EXPECT_FALSE(stored.has_value());
        // The same statement with the next value.
        std::snprintf(text, sizeof text, "7");
        number = 7;
        numeric = NumericOf("7");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << st.Diag();
        EXPECT_EQ(Oracle->Text("SELECT CAST(" + std::string(c.Column) + " AS VARCHAR(20)) FROM EV_VALUES WHERE ID = " +
                               std::to_string(rowId))
                      .value_or("<none>"),
                  "7");
      } else {
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(StateOf(st), c.State) << st.Diag();
        EXPECT_EQ(stored.value_or("<none>"), c.Stored);
      }
    }
  }
}

// ---- FLOAT's range ----

// The largest single and its neighbours: a FLOAT column holds FLT_MAX,
// read as SQL_C_FLOAT bit for bit; written from SQL_C_DOUBLE (as SQL_REAL
// and as SQL_FLOAT) and from text (its shortest text and its exact
// decimal), it is stored as the client library then reads it; a value that
// rounds past FLT_MAX is 22003 and the statement runs with the next one.
TEST_F(ExactValues, FloatHoldsEverySingleUpToFltMax) {
  MakeTable("F FLOAT");
  // FLT_MAX and -FLT_MAX: the server refuses a double past 3.402823466E38,
  // so the literals are the doubles that round to them.
  Insert(1, "F", "3.4028234e38");
  Insert(2, "F", "-3.4028234e38");
  Insert(3, "F", "1.17549435e-38");
  for (const TRoad& road : Roads) {
    for (int id = 1; id <= 3; ++id) {
      SCOPED_TRACE(std::string(road.Name) + ", row " + std::to_string(id));
      const std::optional<double> stored =
          Oracle->Double("SELECT F FROM EV_VALUES WHERE ID = " + std::to_string(id));
      ASSERT_TRUE(stored.has_value()) << Oracle->Error();
      TOdbcStatement st(Session);
      Select(st, road, "F", id);
      float value = 0;
      SQLLEN length = 0;
      ASSERT_EQ(SQLBindCol(st, 1, SQL_C_FLOAT, &value, sizeof value, &length), SQL_SUCCESS);
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
      EXPECT_EQ(static_cast<double>(value), *stored);
      EXPECT_EQ(length, 4);
    }
  }
  EXPECT_EQ(*Oracle->Double("SELECT F FROM EV_VALUES WHERE ID = 1"), static_cast<double>(FLT_MAX));
  struct TCase {
    const char* Text;
    bool Fits;
  };
  const TCase cases[] = {
      {"3.4028235E38", true},            // FLT_MAX's shortest text
      {"3.4028234663852886E38", true},   // FLT_MAX exactly
      {"-3.4028235E38", true},
      {"3.40282356E38", true},           // rounds to FLT_MAX
      {"3.4028236E38", false},           // rounds past it
      {"-3.5E38", false},
      {"1E39", false},
  };
  int id = 10;
  for (const TCase& c : cases) {
    for (int way = 0; way < 3; ++way) {
      const char* wayName[] = {"SQL_C_DOUBLE as SQL_REAL", "SQL_C_DOUBLE as SQL_FLOAT", "SQL_C_CHAR as SQL_REAL"};
      SCOPED_TRACE(std::string(c.Text) + ", " + wayName[way]);
      TOdbcStatement st(Session);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("INSERT INTO EV_VALUES (ID, F) VALUES (?, ?)"), SQL_NTS)));
      SQLINTEGER rowId = id++;
      double number = std::strtod(c.Text, nullptr);
      char text[40];
      std::snprintf(text, sizeof text, "%s", c.Text);
      SQLLEN length = SQL_NTS;
      ASSERT_TRUE(SQL_SUCCEEDED(
          SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rowId, 0, nullptr)));
      if (way == 2)
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_REAL, 0, 0, text, sizeof text, &length)));
      else
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE,
                                                   way == 0 ? SQL_REAL : SQL_FLOAT, 15, 0, &number, 0, nullptr)));
      const SQLRETURN rc = SQLExecute(st);
      const std::optional<double> stored = Oracle->Double("SELECT F FROM EV_VALUES WHERE ID = " + std::to_string(rowId));
      if (c.Fits) {
        ASSERT_EQ(rc, SQL_SUCCESS) << st.Diag();
        ASSERT_TRUE(stored.has_value()) << Oracle->Error();
        EXPECT_EQ(*stored, static_cast<double>(static_cast<float>(std::strtod(c.Text, nullptr))));
        continue;
      }
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(StateOf(st), "22003") << st.Diag();
      EXPECT_FALSE(stored.has_value());
      number = 1.5;
      std::snprintf(text, sizeof text, "1.5");
      ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
      EXPECT_EQ(Oracle->Double("SELECT F FROM EV_VALUES WHERE ID = " + std::to_string(rowId)).value_or(0), 1.5);
    }
  }
}

// ---- Floating values read as text ----

namespace {

// The wide text of column 1 of the current row as UTF-8 (ASCII here).
std::string WideColumn(SQLHSTMT st, SQLRETURN& rc) {
  char16_t buffer[64] = {};
  SQLLEN length = 0;
  rc = SQLGetData(st, 1, SQL_C_WCHAR, buffer, sizeof buffer, &length);
  std::string text;
  for (SQLLEN i = 0; i < length / 2; ++i) text += static_cast<char>(buffer[i]);
  return text;
}

}  // namespace

// DOUBLE PRECISION values read as SQL_C_CHAR and SQL_C_WCHAR: the text
// reads back as the double the client library reads for the row; where 15
// digits already do, it is the 15-digit text. FLOAT values read as the
// single they are, in the general text of 10 significant digits (0.1 gives
// 0.1000000015), which reads back as the same single.
TEST_F(ExactValues, FloatingValuesReadAsTextReadBackExactly) {
  MakeTable("D DOUBLE PRECISION, F FLOAT");
  struct TCase {
    const char* Column;
    const char* Literal;
    const char* Text;  // the text expected
  };
  const TCase cases[] = {
      {"D", "1.7976931348623157e308", "1.7976931348623157E308"},
      {"D", "-1.7976931348623157e308", "-1.7976931348623157E308"},
      {"D", "0.1e0 + 0.2e0", "0.30000000000000004"},
      {"D", "0.1e0", "0.1"},
      {"D", "1e0 / 3e0", "0.3333333333333333"},
      {"D", "POWER(2e0, -1022)", "2.2250738585072014E-308"},  // DBL_MIN (the server reads no such literal)
      {"D", "POWER(2e0, -1074)", "4.94065645841247E-324"},  // 15 digits read back: today's text
      {"D", "POWER(2e0, 60)", "1.152921504606847E18"},
      {"D", "1e15", "1E15"},
      {"D", "123456789012345e0", "123456789012345"},
      {"D", "1234567890123456e0", "1.234567890123456E15"},
      {"D", "100e0", "100"},
      {"D", "-1.5e0", "-1.5"},
      {"D", "0.000012345e0", "0.000012345"},
      {"D", "0.0000012345e0", "1.2345E-6"},
      {"F", "0.1e0", "0.1000000015"},
      {"F", "3.4028234e38", "3.402823466E38"},  // FLT_MAX (the server refuses a double past 3.402823466E38)
      {"F", "16777216e0", "16777216"},
      {"F", "1.401298464324817e-45", "1.401298464E-45"},
      {"F", "3.14159265358979e0", "3.141592741"},
      {"F", "-2.5e0", "-2.5"},
  };
  int id = 1;
  for (const TCase& c : cases) Insert(id++, c.Column, c.Literal);
  for (const TRoad& road : Roads) {
    for (int row = 1; row < id; ++row) {
      const TCase& c = cases[row - 1];
      const bool single = std::string(c.Column) == "F";
      SCOPED_TRACE(std::string(road.Name) + ", " + c.Column + " " + c.Literal);
      const std::optional<double> stored =
          Oracle->Double("SELECT " + std::string(c.Column) + " FROM EV_VALUES WHERE ID = " + std::to_string(row));
      ASSERT_TRUE(stored.has_value()) << Oracle->Error();
      for (int way = 0; way < 3; ++way) {
        TOdbcStatement st(Session);
        Select(st, road, c.Column, row);
        std::string text;
        SQLRETURN rc = SQL_SUCCESS;
        if (way == 0) {
          char buffer[64] = {};
          SQLLEN length = 0;
          ASSERT_EQ(SQLBindCol(st, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
          rc = SQLFetch(st);
          text.assign(buffer, static_cast<std::size_t>(std::max<SQLLEN>(length, 0)));
        } else {
          ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
          if (way == 1) {
            char buffer[64] = {};
            SQLLEN length = 0;
            rc = SQLGetData(st, 1, SQL_C_CHAR, buffer, sizeof buffer, &length);
            text.assign(buffer, static_cast<std::size_t>(std::max<SQLLEN>(length, 0)));
          } else {
            text = WideColumn(st, rc);
          }
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << "way " << way << ": " << st.Diag();
        EXPECT_EQ(text, c.Text) << "way " << way;
        // The text reads back as the value the client library reads.
        if (single) {
          float back = 0;
          const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
          EXPECT_EQ(r.ec, std::errc()) << text;
          EXPECT_EQ(static_cast<double>(back), *stored) << text;
        } else {
          double back = 0;
          const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
          EXPECT_EQ(r.ec, std::errc()) << text;
          EXPECT_EQ(back, *stored) << text;
        }
      }
    }
  }
}

// ---- Lengths of fixed-size C types ----

// Every fixed-size C type reports its own size as the length, bound and
// with SQLGetData, on both roads.
TEST_F(ExactValues, FixedSizeCTypesReportTheirSize) {
  MakeTable("S SMALLINT, TS TIMESTAMP, N NUMERIC(9,2)");
  Insert(1, "S, TS, N", "5, TIMESTAMP '2024-01-02 03:04:05', 12.5");
  struct TCase {
    const char* Column;
    SQLSMALLINT CType;
    SQLLEN Size;
  };
  const TCase cases[] = {
      {"S", SQL_C_STINYINT, 1},  {"S", SQL_C_UTINYINT, 1},     {"S", SQL_C_TINYINT, 1},
      {"S", SQL_C_BIT, 1},       {"S", SQL_C_SSHORT, 2},       {"S", SQL_C_USHORT, 2},
      {"S", SQL_C_SLONG, 4},     {"S", SQL_C_ULONG, 4},        {"S", SQL_C_SBIGINT, 8},
      {"S", SQL_C_UBIGINT, 8},   {"S", SQL_C_FLOAT, 4},        {"S", SQL_C_DOUBLE, 8},
      {"N", SQL_C_STINYINT, 1},  {"N", SQL_C_UTINYINT, 1},     {"N", SQL_C_NUMERIC, 19},
      {"TS", SQL_C_TYPE_TIMESTAMP, 16}, {"TS", SQL_C_TYPE_DATE, 6}, {"TS", SQL_C_TYPE_TIME, 6},
  };
  for (const TRoad& road : Roads) {
    for (const TCase& c : cases) {
      for (bool bound : {true, false}) {
        SCOPED_TRACE(std::string(road.Name) + ", " + c.Column + " as C type " + std::to_string(c.CType) +
                     (bound ? ", bound" : ", SQLGetData"));
        TOdbcStatement st(Session);
        Select(st, road, c.Column, 1);
        unsigned char buffer[32] = {};
        SQLLEN length = -99;
        SQLRETURN rc;
        if (bound) {
          ASSERT_EQ(SQLBindCol(st, 1, c.CType, buffer, sizeof buffer, &length), SQL_SUCCESS);
          rc = SQLFetch(st);
        } else {
          ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
          rc = SQLGetData(st, 1, c.CType, buffer, sizeof buffer, &length);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
        EXPECT_EQ(length, c.Size);
        // A bit from a number is 1 for any value but 0 (see the README).
        if (c.CType == SQL_C_BIT) {
          EXPECT_EQ(buffer[0], 1);
        }
      }
    }
  }
}

// A number's or a time stamp's text cut in a short buffer (01004: the whole
// digits, or the seconds, fit) goes on where it stopped at the next
// SQLGetData: the pieces put together are the text one large buffer gets,
// every piece but the last is 01004 with the length left, the last
// SQL_SUCCESS, and the call after it SQL_NO_DATA (an application reading
// until the data ends stops).
TEST_F(ExactValues, CutNumberAndTimeStampTextGoesOnInPieces) {
  MakeTable("D DOUBLE PRECISION, F FLOAT, N NUMERIC(18,6), TS TIMESTAMP");
  Insert(1, "D, F, N, TS", "0.30000000000000004, 1.4e-45, -123456.789012, TIMESTAMP '2024-01-02 03:04:05.6789'");
  struct TCase {
    const char* Column;
    SQLSMALLINT CType;
    SQLLEN First;  // the first piece's buffer (bytes), then Rest
    SQLLEN Rest;
  };
  const TCase cases[] = {
      {"D", SQL_C_CHAR, 5, 4},  {"D", SQL_C_WCHAR, 10, 6}, {"F", SQL_C_CHAR, 2, 3},
      {"N", SQL_C_CHAR, 8, 3},  {"N", SQL_C_WCHAR, 16, 4}, {"TS", SQL_C_CHAR, 20, 3},
      {"TS", SQL_C_CHAR, 23, 2}, {"TS", SQL_C_WCHAR, 40, 4},
  };
  const auto textOf = [](const std::vector<unsigned char>& b, SQLSMALLINT cType) {
    if (cType == SQL_C_CHAR) return std::string(reinterpret_cast<const char*>(b.data()));
    std::string text;
    for (std::size_t i = 0; i + 1 < b.size() && (b[i] || b[i + 1]); i += 2) text += static_cast<char>(b[i]);
    return text;
  };
  for (const TRoad& road : Roads) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(road.Name) + ", " + c.Column + " as C type " + std::to_string(c.CType) +
                   ", first piece " + std::to_string(c.First));
      const SQLLEN width = c.CType == SQL_C_WCHAR ? 2 : 1;
      std::string whole;
      {
        TOdbcStatement st(Session);
        Select(st, road, c.Column, 1);
        ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
        std::vector<unsigned char> b(256, 0xCC);
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetData(st, 1, c.CType, b.data(), static_cast<SQLLEN>(b.size()), &length), SQL_SUCCESS)
            << st.Diag();
        whole = textOf(b, c.CType);
        // A text with an exponent is cut as the same number without it.
        if (whole.find('E') != std::string::npos) {
          ASSERT_EQ(length, static_cast<SQLLEN>(whole.size()) * width);
          whole = WithoutExponent(whole);
          length = static_cast<SQLLEN>(whole.size()) * width;
        }
        ASSERT_EQ(length, static_cast<SQLLEN>(whole.size()) * width);
        ASSERT_GT(static_cast<SQLLEN>(whole.size() + 1) * width, c.First) << whole;
      }
      TOdbcStatement st(Session);
      Select(st, road, c.Column, 1);
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
      std::string joined;
      SQLLEN size = c.First;
      SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
      for (int calls = 0; rc == SQL_SUCCESS_WITH_INFO && calls < 64; ++calls) {
        std::vector<unsigned char> b(static_cast<std::size_t>(size) + 2, 0xCC);
        SQLLEN length = 0;
        rc = SQLGetData(st, 1, c.CType, b.data(), size, &length);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
        EXPECT_EQ(length, static_cast<SQLLEN>(whole.size() - joined.size()) * width) << joined;
        if (rc == SQL_SUCCESS_WITH_INFO) {
          EXPECT_EQ(StateOf(st), "01004");
        }
        joined += textOf(b, c.CType);
        size = c.Rest;
      }
      EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
      EXPECT_EQ(joined, whole);
      char after[8];
      SQLLEN length = 0;
      EXPECT_EQ(SQLGetData(st, 1, c.CType, after, sizeof after, &length), SQL_NO_DATA);
    }
  }
}

// A number's text with an exponent is never cut inside it, on either road,
// read with SQLGetData or bound, narrow or wide: its whole digits are the
// number's (1E20 has 21), 22003 when they do not fit; when they do, the
// number goes without the exponent and only fraction digits are cut
// (01004), or it fits whole. A text that fits keeps its exponent. A
// FLOAT's text has ten significant digits (1e-7 is 1.000000012E-7).
TEST_F(ExactValues, NumberTextIsNeverCutInsideItsExponent) {
  MakeTable("D DOUBLE PRECISION, F FLOAT");
  Insert(1, "D, F", "1e20, 1e20");
  Insert(2, "D, F", "1.5e20, 1.5e-20");
  Insert(3, "D, F", "1.5e-20, -2.5e-10");
  Insert(4, "D, F", "-2.5e-10, 1e-7");
  Insert(5, "D, F", "1.2345678901234568e17, 1.5e20");
  struct TCase {
    int Id;
    const char* Column;
    SQLLEN Chars;  // the buffer's characters, the terminator's included
    const char* State;
    const char* Text;  // what the buffer holds ("" after 22003)
  };
  const TCase cases[] = {
      {1, "D", 4, "22003", ""},     {2, "D", 6, "22003", ""},        {2, "D", 7, "", "1.5E20"},
      {1, "D", 5, "", "1E20"},    {3, "D", 6, "01004", "0.000"},   {3, "D", 2, "01004", "0"},
      {4, "D", 5, "01004", "-0.0"}, {4, "D", 2, "22003", ""},        {4, "D", 3, "01004", "-0"},
      {5, "D", 20, "", "123456789012345680"},                         {5, "D", 18, "22003", ""},
      {1, "F", 4, "22003", ""},     {2, "F", 6, "01004", "0.000"},   {3, "F", 5, "01004", "-0.0"},
      {4, "F", 4, "01004", "0.0"},  {4, "F", 5, "01004", "0.00"},         {5, "F", 6, "22003", ""},
  };
  const auto textOf = [](const std::vector<unsigned char>& b, SQLSMALLINT cType) {
    if (cType == SQL_C_CHAR) return std::string(reinterpret_cast<const char*>(b.data()));
    std::string text;
    for (std::size_t i = 0; i + 1 < b.size() && (b[i] || b[i + 1]); i += 2) text += static_cast<char>(b[i]);
    return text;
  };
  for (const TRoad& road : Roads)
    for (const bool bound : {false, true})
      for (const SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR})
        for (const TCase& c : cases) {
          SCOPED_TRACE(std::string(road.Name) + (bound ? ", bound" : ", SQLGetData") + ", row " +
                       std::to_string(c.Id) + " " + c.Column + (cType == SQL_C_CHAR ? " as SQL_C_CHAR" : " as SQL_C_WCHAR") +
                       " in " + std::to_string(c.Chars) + " characters");
          const SQLLEN width = cType == SQL_C_WCHAR ? 2 : 1;
          std::vector<unsigned char> b(static_cast<std::size_t>(c.Chars * width) + 8, 0);
          SQLLEN length = 0;
          TOdbcStatement st(Session);
          Select(st, road, c.Column, c.Id);
          SQLRETURN rc;
          if (bound) {
            ASSERT_EQ(SQLBindCol(st, 1, cType, b.data(), c.Chars * width, &length), SQL_SUCCESS) << st.Diag();
            rc = SQLFetch(st);
          } else {
            ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
            rc = SQLGetData(st, 1, cType, b.data(), c.Chars * width, &length);
          }
          if (*c.State == '\0') {
            EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
          } else {
            EXPECT_NE(rc, SQL_SUCCESS);
            EXPECT_EQ(StateOf(st), c.State) << st.Diag();
          }
          if (*c.State == '\0' || std::string(c.State) == "01004") {
            EXPECT_EQ(textOf(b, cType), c.Text);
          }
        }
}

// ---- Number text ----

// Number text written into number parameters is read as the server reads a
// numeric literal, exactly at any length: integers cut toward zero (never
// rounded first, 01S07 for the fraction), NUMERIC cut to its scale, doubles
// correctly rounded; Inf and NaN are no number (22018), as for the server.
// Checked against the client library's reading of the stored row.
TEST_F(ExactValues, NumberTextParametersAreReadExactly) {
  MakeTable("SI SMALLINT, I INTEGER, B BIGINT, N NUMERIC(18,4), D DOUBLE PRECISION, F FLOAT");
  const std::string digits64 = "1234567890123456789012345678901234567890123456789012345678901234";
  struct TCase {
    const char* Column;
    SQLSMALLINT SqlType;
    std::string Text;
    const char* State;
    const char* Stored;  // the server's text of an exact value ("" for D and F, or refused)
    double Real;         // D and F
  };
  const TCase cases[] = {
      {"SI", SQL_SMALLINT, "1.99999999999999999999", "01S07", "1", 0},
      {"I", SQL_INTEGER, "1.99999999999999999999", "01S07", "1", 0},
      {"B", SQL_BIGINT, "1.99999999999999999999", "01S07", "1", 0},
      {"I", SQL_INTEGER, "0.99999999999999999999", "01S07", "0", 0},
      {"B", SQL_BIGINT, "-1.99999999999999999999", "01S07", "-1", 0},
      {"B", SQL_BIGINT, "7640844652560498531.75563", "01S07", "7640844652560498531", 0},
      {"I", SQL_INTEGER, "1." + std::string(20, '0') + "1", "01S07", "1", 0},
      {"I", SQL_INTEGER, "5.", "", "5", 0},
      {"SI", SQL_SMALLINT, "000000000000000000000000000000012", "", "12", 0},
      {"B", SQL_BIGINT, "9223372036854775807.99999999999999", "01S07", "9223372036854775807", 0},
      {"B", SQL_BIGINT, "9223372036854775808.00000000000001", "22003", "", 0},
      {"I", SQL_INTEGER, "inf", "22018", "", 0},
      {"N", SQL_NUMERIC, "1.99999999999999999999", "01S07", "1.9999", 0},
      {"N", SQL_NUMERIC, "0." + digits64, "01S07", "0.1234", 0},
      {"N", SQL_NUMERIC, "12." + digits64 + "987654", "01S07", "12.1234", 0},
      {"N", SQL_NUMERIC, "-" + std::string(30, '0') + "12.5", "", "-12.5000", 0},
      {"N", SQL_NUMERIC, "0." + std::string(300, '0') + "1", "01S07", "0.0000", 0},
      {"N", SQL_NUMERIC, "5.", "", "5.0000", 0},
      {"N", SQL_NUMERIC, "NaN", "22018", "", 0},
      {"D", SQL_DOUBLE, "5" + std::string(300, '0'), "", "", 5e300},
      {"D", SQL_DOUBLE, "9007199254740993.000000000000000000000000001", "", "", 9007199254740994.0},
      {"D", SQL_DOUBLE, "9007199254740993", "", "", 9007199254740992.0},
      {"D", SQL_DOUBLE, "1.00000000000000011102230246251565404236316680908203125001", "", "", 1.0000000000000002},
      {"D", SQL_DOUBLE, "0.1", "", "", 0.1},
      {"D", SQL_DOUBLE, "1e-400", "", "", 0.0},
      {"D", SQL_DOUBLE, "inf", "22018", "", 0},
      {"D", SQL_DOUBLE, "-inf", "22018", "", 0},
      {"D", SQL_DOUBLE, "NaN", "22018", "", 0},
      {"F", SQL_REAL, "inf", "22018", "", 0},
      {"F", SQL_REAL, "nan", "22018", "", 0},
  };
  int id = 0;
  for (const TCase& c : cases)
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(std::string(c.Column) + " '" + c.Text + "'" + (wide ? " as SQL_C_WCHAR" : " as SQL_C_CHAR"));
      const int key = ++id;
      TOdbcStatement st(Session);
      const std::string sql = std::string("INSERT INTO EV_VALUES (ID, ") + c.Column + ") VALUES (" +
                              std::to_string(key) + ", ?)";
      std::string narrow = c.Text;
      std::u16string units(c.Text.begin(), c.Text.end());
      SQLLEN length = static_cast<SQLLEN>(wide ? units.size() * 2 : narrow.size());
      ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, wide ? SQL_C_WCHAR : SQL_C_CHAR, c.SqlType,
                                 c.SqlType == SQL_NUMERIC ? 18 : 0, c.SqlType == SQL_NUMERIC ? 4 : 0,
                                 wide ? static_cast<SQLPOINTER>(units.data()) : narrow.data(), length, &length),
                SQL_SUCCESS);
      const SQLRETURN rc = SQLExecDirect(st, Text(sql), SQL_NTS);
      if (*c.State == '\0') {
        EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
      } else {
        EXPECT_EQ(rc, c.State[0] == '0' && c.State[1] == '1' ? SQL_SUCCESS_WITH_INFO : SQL_ERROR) << st.Diag();
        EXPECT_EQ(StateOf(st), c.State) << st.Diag();
      }
      const std::string where = std::string(" FROM EV_VALUES WHERE ID = ") + std::to_string(key);
      if (!SQL_SUCCEEDED(rc)) {
        EXPECT_EQ(Oracle->Text("SELECT CAST(ID AS VARCHAR(12))" + where), std::nullopt);
        continue;
      }
      if (*c.Stored != '\0') {
        EXPECT_EQ(Oracle->Text(std::string("SELECT CAST(") + c.Column + " AS VARCHAR(40))" + where), c.Stored);
      } else {
        const std::optional<double> stored = Oracle->Double(std::string("SELECT ") + c.Column + where);
        ASSERT_TRUE(stored.has_value()) << Oracle->Error();
        EXPECT_EQ(*stored, c.Real);
      }
    }
}

// Text columns read into number C types take the same reading: the whole
// part of long text cut toward zero, correctly rounded doubles, no Inf or
// NaN, "5." a number for the numeric structure too; on both roads.
TEST_F(ExactValues, NumberTextColumnsAreReadExactly) {
  MakeTable("V VARCHAR(400)");
  struct TCase {
    std::string Text;
    SQLSMALLINT CType;
    const char* State;
    long long Whole;  // integer C types and the numeric structure
    double Real;      // SQL_C_DOUBLE
  };
  const TCase cases[] = {
      {"1.99999999999999999999", SQL_C_SSHORT, "01S07", 1, 0},
      {"1.99999999999999999999", SQL_C_SLONG, "01S07", 1, 0},
      {"1.99999999999999999999", SQL_C_SBIGINT, "01S07", 1, 0},
      {"0.99999999999999999999", SQL_C_SLONG, "01S07", 0, 0},
      {"7640844652560498531.75563", SQL_C_SBIGINT, "01S07", 7640844652560498531LL, 0},
      {"1." + std::string(20, '0') + "1", SQL_C_SLONG, "01S07", 1, 0},
      {std::string(40, '0') + "42", SQL_C_SLONG, "", 42, 0},
      {"5.", SQL_C_NUMERIC, "", 5, 0},
      {"-5.", SQL_C_NUMERIC, "", -5, 0},
      {"5.", SQL_C_SLONG, "", 5, 0},
      {".", SQL_C_NUMERIC, "22018", 0, 0},
      {"NaN", SQL_C_DOUBLE, "22018", 0, 0},
      {"inf", SQL_C_DOUBLE, "22018", 0, 0},
      {"-Inf", SQL_C_SLONG, "22018", 0, 0},
      {"5" + std::string(300, '0'), SQL_C_DOUBLE, "", 0, 5e300},
      {"9007199254740993.000000000000000000000000001", SQL_C_DOUBLE, "", 0, 9007199254740994.0},
      {"1.00000000000000011102230246251565404236316680908203125001", SQL_C_DOUBLE, "", 0, 1.0000000000000002},
  };
  int id = 0;
  for (const TCase& c : cases) Insert(++id, "V", "'" + c.Text + "'");
  for (const TRoad& road : Roads) {
    id = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(road.Name) + ", '" + c.Text + "' as C type " + std::to_string(c.CType));
      TOdbcStatement st(Session);
      Select(st, road, "V", ++id);
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
      unsigned char b[64] = {};
      SQLLEN length = 0;
      const SQLRETURN rc = SQLGetData(st, 1, c.CType, b, sizeof b, &length);
      if (*c.State == '\0') {
        EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
      } else {
        EXPECT_NE(rc, SQL_SUCCESS);
        EXPECT_EQ(StateOf(st), c.State) << st.Diag();
      }
      if (!SQL_SUCCEEDED(rc)) continue;
      switch (c.CType) {
        case SQL_C_SSHORT: EXPECT_EQ(*reinterpret_cast<SQLSMALLINT*>(b), c.Whole); break;
        case SQL_C_SLONG: EXPECT_EQ(*reinterpret_cast<SQLINTEGER*>(b), c.Whole); break;
        case SQL_C_SBIGINT: EXPECT_EQ(*reinterpret_cast<SQLBIGINT*>(b), c.Whole); break;
        case SQL_C_DOUBLE: EXPECT_EQ(*reinterpret_cast<double*>(b), c.Real); break;
        case SQL_C_NUMERIC: {
          const auto* n = reinterpret_cast<const SQL_NUMERIC_STRUCT*>(b);
          EXPECT_EQ(n->sign, c.Whole < 0 ? 0 : 1);
          EXPECT_EQ(n->val[0], static_cast<SQLCHAR>(c.Whole < 0 ? -c.Whole : c.Whole));
          EXPECT_EQ(n->scale, 0);
          break;
        }
        default: break;
      }
    }
  }
}

// ---- Exact numbers and date-times on a static cursor ----

// A static cursor's rows (the record store's values) give the bytes,
// lengths and states the forward-only cursor's rows (straight from the
// client) give, byte for byte, for NUMERIC and DECIMAL of every integer
// width (negative, zero, the 18-digit and int64 edges, places beyond the
// digits) and TIMESTAMP, DATE and TIME (ten-thousandths of a second,
// days before 1858-11-17 and 1899-12-30, the calendar's ends), bound at a
// rowset of several rows (the native structures with the column's own
// precision and scale as applications bind them, text, doubles and
// integers) and read with SQLGetData.
TEST_F(ExactValues, StaticCursorReadsExactNumbersAndDateTimesAsForwardOnly) {
  MakeTable("N4 NUMERIC(4,1), N9 NUMERIC(9,2), N18 NUMERIC(18,4), D18 DECIMAL(18,0), F18 NUMERIC(18,18), "
            "TS TIMESTAMP, DT DATE, TM TIME");
  const char* rows[] = {
      "0, 0, 0, 0, 0, '1899-12-30 00:00:00', '1899-12-30', '00:00:00'",
      "-0.1, -0.01, -0.0001, -1, -0.000000000000000001, '1899-12-29 23:59:59.9999', '1899-12-29', '23:59:59.9999'",
      "999.9, 9999999.99, 99999999999999.9999, 999999999999999999, 0.999999999999999999, "
      "'9999-12-31 23:59:59.9999', '9999-12-31', '12:00:00.0001'",
      "-999.9, -9999999.99, -99999999999999.9999, -999999999999999999, -0.999999999999999999, "
      "'0001-01-01 00:00:00.0001', '0001-01-01', '00:00:00.0001'",
      "12.5, 1234567.89, 12345678901234.5678, 9223372036854775807, 9.223372036854775807, "
      "'1858-11-17 00:00:00', '1858-11-17', '13:45:07.1234'",
      "-12.5, -0.05, -1234.5, -9223372036854775808, -9.223372036854775808, "
      "'1858-11-16 23:59:59.9999', '1858-11-16', '06:30:00.5'",
      "1, 100, 100000000000000, 100000000000000000, 0.1, '1600-02-29 12:34:56.7891', '1600-03-01', '01:02:03'",
      "-100, 0.01, 0.0001, 10, 0.000000000000000001, '1899-12-31 00:00:00.0001', '1900-01-01', '23:59:59'",
      "5.0, -123456.7, 7777777.7777, -123456789012345678, -0.5, '2024-02-29 13:45:07.1234', '2024-02-29', "
      "'12:00:00'",
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
  };
  int id = 1;
  for (const char* row : rows) Insert(id++, "N4, N9, N18, D18, F18, TS, DT, TM", row);
  constexpr int AllColumns = 8;
  const char* names[AllColumns] = {"N4", "N9", "N18", "D18", "F18", "TS", "DT", "TM"};
  const SQLSMALLINT precisions[AllColumns] = {4, 9, 18, 18, 18, 0, 0, 0};
  const SQLSMALLINT scales[AllColumns] = {1, 2, 4, 0, 18, 0, 0, 0};
  // The exact numbers and the date-times are read apart, so that a C type
  // one kind refuses (07006 stops a bound fetch) still reads the other.
  struct TColumns {
    int First;
    int Count;
  };
  const TColumns groups[] = {{0, 5}, {5, 3}};
  // A C type, and whether a SQL_C_NUMERIC target takes the column's own
  // precision and scale (else the defaults of SQLBindCol).
  struct TCType {
    const char* Name;
    SQLSMALLINT Type;
    SQLLEN Buffer;
    bool ColumnScale;
  };
  const TCType types[] = {
      {"SQL_C_NUMERIC (column's precision and scale)", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), true},
      {"SQL_C_NUMERIC", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), false},
      {"SQL_C_CHAR", SQL_C_CHAR, 48, false},
      {"SQL_C_CHAR (short)", SQL_C_CHAR, 8, false},
      {"SQL_C_WCHAR", SQL_C_WCHAR, 96, false},
      {"SQL_C_DOUBLE", SQL_C_DOUBLE, sizeof(double), false},
      {"SQL_C_SBIGINT", SQL_C_SBIGINT, sizeof(SQLBIGINT), false},
      {"SQL_C_SLONG", SQL_C_SLONG, sizeof(SQLINTEGER), false},
      {"SQL_C_TYPE_TIMESTAMP", SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), false},
      {"SQL_C_TYPE_DATE", SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), false},
      {"SQL_C_TYPE_TIME", SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT), false},
  };
  constexpr SQLULEN Rowset = 4;
  constexpr std::size_t Cell = 104;
  // Every cell read on one road: its bytes (the whole buffer, so that what
  // is left untouched counts too), its length or indicator and the
  // SQLSTATEs of its row (bound) or of its call (SQLGetData).
  struct TCell {
    std::string Bytes;
    SQLLEN Length;
    std::string States;
    bool operator==(const TCell& o) const { return Bytes == o.Bytes && Length == o.Length && States == o.States; }
  };
  auto statesOf = [](SQLHSTMT st) {
    std::string states;
    for (SQLSMALLINT k = 1;; ++k) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR message[512];
      SQLSMALLINT length = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, k, state, &native, message, sizeof message, &length)))
        break;
      states += reinterpret_cast<const char*>(state);
      states += ' ';
    }
    return states;
  };
  auto read = [&](SQLULEN cursorType, const TCType& type, const TColumns& group, bool getData,
                  std::vector<TCell>& cells) {
    const int Columns = group.Count;
    std::string list;
    for (int c = 0; c < Columns; ++c) list += std::string(c > 0 ? ", " : "") + names[group.First + c];
    TOdbcStatement st(Session);
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0), SQL_SUCCESS);
    const SQLULEN rowset = getData ? 1 : Rowset;
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_TRUE(st.Exec("SELECT " + list + " FROM EV_VALUES ORDER BY ID"));
    std::vector<std::uint8_t> data(static_cast<std::size_t>(Columns) * Rowset * Cell);
    std::vector<SQLLEN> lengths(static_cast<std::size_t>(Columns) * Rowset);
    auto cell = [&](int c, SQLULEN r) { return data.data() + (static_cast<std::size_t>(c) * Rowset + r) * Cell; };
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    auto setNumericTarget = [&](int c, SQLPOINTER target) {
      const auto record = static_cast<SQLSMALLINT>(c + 1);
      ASSERT_EQ(SQLSetDescField(ard, record, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0),
                SQL_SUCCESS);
      ASSERT_EQ(SQLSetDescField(ard, record, SQL_DESC_PRECISION,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(precisions[group.First + c])), 0),
                SQL_SUCCESS);
      ASSERT_EQ(SQLSetDescField(ard, record, SQL_DESC_SCALE,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(scales[group.First + c])), 0),
                SQL_SUCCESS);
      ASSERT_EQ(SQLSetDescField(ard, record, SQL_DESC_DATA_PTR, target, 0), SQL_SUCCESS);
    };
    const bool columnScale = type.ColumnScale;
    if (!getData) {
      for (int c = 0; c < Columns; ++c) {
        ASSERT_EQ(SQLBindCol(st, static_cast<SQLUSMALLINT>(c + 1), type.Type, cell(c, 0), Cell,
                             &lengths[static_cast<std::size_t>(c) * Rowset]),
                  SQL_SUCCESS);
        if (columnScale && precisions[group.First + c] > 0) setNumericTarget(c, cell(c, 0));
      }
    }
    for (int guard = 0; guard < 100; ++guard) {
      std::fill(data.begin(), data.end(), 0xAB);
      std::fill(lengths.begin(), lengths.end(), 0x5A5A);
      fetched = 0;
      const SQLRETURN rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) return;
      if (!getData) {
        const std::string states = SQL_SUCCEEDED(rc) ? statesOf(st) : "error " + statesOf(st);
        // A refused fetch counts as one cell of its own.
        if (!SQL_SUCCEEDED(rc) && fetched == 0) cells.push_back({std::string(), rc, states});
        for (SQLULEN r = 0; r < fetched; ++r)
          for (int c = 0; c < Columns; ++c)
            cells.push_back({std::string(reinterpret_cast<const char*>(cell(c, r)), Cell),
                             lengths[static_cast<std::size_t>(c) * Rowset + r], states});
        if (!SQL_SUCCEEDED(rc)) return;
        continue;
      }
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
      for (int c = 0; c < Columns; ++c) {
        SQLLEN length = 0x5A5A;
        SQLRETURN got;
        if (columnScale && precisions[group.First + c] > 0) {
          // SQL_ARD_TYPE: the target the application row descriptor names
          // (the column left unbound).
          setNumericTarget(c, nullptr);
          got = SQLGetData(st, static_cast<SQLUSMALLINT>(c + 1), SQL_ARD_TYPE, cell(c, 0), Cell, &length);
        } else {
          got = SQLGetData(st, static_cast<SQLUSMALLINT>(c + 1), type.Type, cell(c, 0), Cell, &length);
        }
        cells.push_back({std::string(reinterpret_cast<const char*>(cell(c, 0)), Cell), length,
                         std::to_string(got) + " " + statesOf(st)});
      }
    }
  };
  int valuesRead = 0;
  for (const TCType& type : types) {
    for (const TColumns& group : groups) {
      for (const bool getData : {false, true}) {
        SCOPED_TRACE(std::string(type.Name) + (getData ? ", SQLGetData" : ", bound") + ", columns from " +
                     names[group.First]);
        std::vector<TCell> forward, scrollable;
        read(SQL_CURSOR_FORWARD_ONLY, type, group, getData, forward);
        read(SQL_CURSOR_STATIC, type, group, getData, scrollable);
        ASSERT_FALSE(forward.empty());
        ASSERT_EQ(scrollable.size(), forward.size());
        if (forward.size() > 1) valuesRead += static_cast<int>(forward.size());
        for (std::size_t k = 0; k < forward.size(); ++k) {
          EXPECT_TRUE(scrollable[k] == forward[k])
              << "row " << k / static_cast<std::size_t>(group.Count) + 1 << " column "
              << names[group.First + static_cast<int>(k % static_cast<std::size_t>(group.Count))]
              << ": forward-only length " << forward[k].Length << " states '" << forward[k].States
              << "', static length " << scrollable[k].Length << " states '" << scrollable[k].States << "'";
        }
      }
    }
  }
  // The native targets read values (not only refusals): every row of both
  // groups at least for the structures and text.
  EXPECT_GE(valuesRead, 8 * static_cast<int>(std::size(rows)) * AllColumns);
}

}  // namespace exact_values_test
