// Parameter values at the edges of their column, checked against what the
// Firebird client library itself reads from the table (ClientReadBack), not
// against the driver's own reading:
// - a 19-digit value declared SQL_NUMERIC or SQL_DECIMAL (as pyodbc binds a
//   Decimal) is stored whenever the column holds it, from every C type that
//   can carry it, in a lone statement and in a parameter array; 22003 only
//   for a value the column cannot hold, and the statement runs again after it;
// - a declared scale below the value's places keeps every place the column
//   keeps, and a value of more digits than a 64-bit integer is rounded to
//   the column's places once, alone and in every row of a parameter array;
// - text declared SQL_BIT follows ODBC's rule for a bit (22003 beyond 0
//   and 1, 01S07 for a fraction between);
// - an empty value sent at execution (SQLPutData of length 0, no piece at
//   all) gives the answer the same empty value bound directly gives: 22018
//   or 22007 for a number, Boolean or date, the empty text for a text
//   column; NULL only from SQL_NULL_DATA;
// - a value at a column's edge written through a cursor (SQLSetPos
//   SQL_UPDATE, SQLBulkOperations SQL_UPDATE_BY_BOOKMARK) gets the answer
//   and stores the value the same value as a parameter of the column's type
//   does; a value refused leaves the row as it was.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/odbc_firebird/ClientReadBack.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace exact_param_values_test {

constexpr const char* Exact = "ODBC_EXACT_19";
constexpr const char* Empty = "ODBC_EMPTY_AT_EXEC";
constexpr const char* Edges = "ODBC_CURSOR_EDGES";

// The state of a return: "" for success (with or without information),
// "NO_DATA", else the SQLSTATE of the statement's first record.
std::string Outcome(TOdbcCalls& odbc, SQLHSTMT statement, SQLRETURN rc) {
  if (SQL_SUCCEEDED(rc)) return "";
  if (rc == SQL_NO_DATA) return "NO_DATA";
  const std::string state = odbc.State(SQL_HANDLE_STMT, statement);
  return state.empty() ? "rc " + std::to_string(rc) : state.substr(0, 5);
}

// The entries in which two maps by ID differ, one line each ("" when equal).
template <class V>
std::string Differences(const std::map<int, V>& stored, const std::map<int, V>& expected) {
  auto text = [](const auto& value) -> std::string {
    if constexpr (std::is_same<std::decay_t<decltype(value)>, std::optional<std::string>>::value)
      return value ? "'" + *value + "'" : "NULL";
    else
      return "'" + value + "'";
  };
  std::string lines;
  for (const auto& [id, value] : expected) {
    const auto found = stored.find(id);
    if (found == stored.end())
      lines += "ID " + std::to_string(id) + ": expected " + text(value) + ", no row\n";
    else if (!(found->second == value))
      lines += "ID " + std::to_string(id) + ": expected " + text(value) + ", stored " + text(found->second) + "\n";
  }
  for (const auto& [id, value] : stored)
    if (expected.count(id) == 0) lines += "ID " + std::to_string(id) + ": unexpected row " + text(value) + "\n";
  return lines;
}

// UTF-16 units of ASCII text (no terminator).
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// SQL_NUMERIC_STRUCT of a decimal text with `scale` places (at most 38 digits).
SQL_NUMERIC_STRUCT NumericOf(const std::string& text, int scale) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = 19;
  n.scale = static_cast<SQLSCHAR>(scale);
  n.sign = text[0] == '-' ? 0 : 1;
  unsigned __int128 magnitude = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  for (int k = 0; k < SQL_MAX_NUMERIC_LEN; ++k) {
    n.val[k] = static_cast<SQLCHAR>(magnitude & 0xFF);
    magnitude >>= 8;
  }
  return n;
}

// One C-typed application value and its binding.
struct TAppValue {
  SQLSMALLINT CType = SQL_C_CHAR;
  std::string Narrow;
  std::u16string WideText;
  SQL_NUMERIC_STRUCT Numeric{};
  SQLBIGINT Big = 0;
  SQLUBIGINT UnsignedBig = 0;
  double Double = 0;
  SQLLEN Length = 0;

  SQLPOINTER Data() {
    switch (CType) {
      case SQL_C_WCHAR: return WideText.data();
      case SQL_C_NUMERIC: return &Numeric;
      case SQL_C_SBIGINT: return &Big;
      case SQL_C_UBIGINT: return &UnsignedBig;
      case SQL_C_DOUBLE: return &Double;
      default: return Narrow.data();
    }
  }
  SQLLEN Buffer() const {
    switch (CType) {
      case SQL_C_WCHAR: return static_cast<SQLLEN>(WideText.size() * 2);
      case SQL_C_CHAR: return static_cast<SQLLEN>(Narrow.size());
      default: return 0;
    }
  }
};

// The value of decimal text `text` (with `scale` places) as C type cType;
// nullopt when that type cannot carry it exactly.
std::optional<TAppValue> AppValue(SQLSMALLINT cType, const std::string& text, int scale) {
  TAppValue v;
  v.CType = cType;
  switch (cType) {
    case SQL_C_CHAR:
      v.Narrow = text;
      break;
    case SQL_C_WCHAR:
      v.WideText = Wide(text);
      break;
    case SQL_C_NUMERIC:
      v.Numeric = NumericOf(text, scale);
      break;
    case SQL_C_SBIGINT: {
      if (scale != 0) return std::nullopt;
      errno = 0;
      char* end = nullptr;
      const long long parsed = std::strtoll(text.c_str(), &end, 10);
      if (errno != 0 || *end != '\0') return std::nullopt;
      v.Big = parsed;
      break;
    }
    case SQL_C_UBIGINT: {
      if (scale != 0 || text[0] == '-') return std::nullopt;
      errno = 0;
      char* end = nullptr;
      const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
      if (errno != 0 || *end != '\0') return std::nullopt;
      v.UnsignedBig = parsed;
      break;
    }
    case SQL_C_DOUBLE: {
      if (scale != 0) return std::nullopt;
      const double parsed = std::strtod(text.c_str(), nullptr);
      // Only a value the double holds exactly: its integer text is the text.
      if (std::fabs(parsed) > 1e19) return std::nullopt;
      const auto whole = static_cast<__int128>(parsed);
      std::string back;
      for (unsigned __int128 m = whole < 0 ? -whole : whole; m != 0; m /= 10)
        back.insert(back.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      if ((whole < 0 ? "-" : "") + back != text) return std::nullopt;
      v.Double = parsed;
      break;
    }
    default: return std::nullopt;
  }
  v.Length = v.Buffer();
  return v;
}

const char* CTypeName(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_CHAR: return "SQL_C_CHAR";
    case SQL_C_WCHAR: return "SQL_C_WCHAR";
    case SQL_C_NUMERIC: return "SQL_C_NUMERIC";
    case SQL_C_SBIGINT: return "SQL_C_SBIGINT";
    case SQL_C_UBIGINT: return "SQL_C_UBIGINT";
    case SQL_C_DOUBLE: return "SQL_C_DOUBLE";
    default: return "?";
  }
}

class ExactParamValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    ASSERT_TRUE(CreateSuiteTable(
        Exact, "ID INTEGER NOT NULL PRIMARY KEY, B BIGINT, N0 NUMERIC(18,0), N4 NUMERIC(18,4), D2 DECIMAL(18,2), "
               "DP DOUBLE PRECISION, V VARCHAR(30)"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Exact); }

  // The server's text of every stored value of the column, by ID, read
  // through the client library.
  static std::map<int, std::string> Stored(const std::string& column) {
    std::map<int, std::string> stored;
    for (const ClientReadBack::TRow& row :
         ClientReadBack::Rows("SELECT CAST(ID AS VARCHAR(12)), CAST(" + column + " AS VARCHAR(40)) FROM " + Exact +
                              " WHERE " + column + " IS NOT NULL"))
      stored[std::stoi(*row[0])] = *row[1];
    return stored;
  }
};

struct TColumnCase {
  const char* Column;
  int Scale;              // the column's, and the parameter's decimal digits
  const char* Value;      // decimal text
  bool Holds;             // the column holds the value (else 22003)
};

const TColumnCase ColumnCases[] = {
    {"B", 0, "1000000000000000000", true},
    {"B", 0, "-9223372036854775808", true},
    {"B", 0, "9223372036854775807", true},
    {"B", 0, "9223372036854775808", false},
    {"B", 0, "-9223372036854775809", false},
    {"N0", 0, "1000000000000000000", true},
    {"N0", 0, "-9223372036854775808", true},
    {"N0", 0, "9223372036854775807", true},
    {"N0", 0, "9223372036854775808", false},
    {"N4", 4, "922337203685477.5807", true},
    {"N4", 4, "-922337203685477.5808", true},
    {"N4", 4, "922337203685477.5808", false},
    {"N4", 4, "1000000000000000000.0000", false},
    {"D2", 2, "92233720368547758.07", true},
    {"D2", 2, "-92233720368547758.08", true},
    {"D2", 2, "92233720368547758.08", false},
};

// Every column case from every C type that carries the value, declared
// SQL_NUMERIC and SQL_DECIMAL of 19 digits (and SQL_BIGINT where the
// column has no places): stored exactly, or refused with 22003 and the
// statement runs again.
TEST_F(ExactParamValues, NineteenDigitsStoredWhereTheColumnHoldsThem) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcCalls odbc(false);
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec(std::string("DELETE FROM ") + Exact));
  std::map<std::string, std::map<int, std::string>> expected;  // column -> ID -> text
  int id = 0;
  for (const TColumnCase& c : ColumnCases) {
    for (const SQLSMALLINT sqlType : {SQL_NUMERIC, SQL_DECIMAL, SQL_BIGINT}) {
      if (sqlType == SQL_BIGINT && c.Scale != 0) continue;
      for (const SQLSMALLINT cType :
           {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_NUMERIC, SQL_C_SBIGINT, SQL_C_UBIGINT, SQL_C_DOUBLE}) {
        std::optional<TAppValue> value = AppValue(cType, c.Value, c.Scale);
        if (!value) continue;
        ++id;
        SCOPED_TRACE(std::string(c.Column) + " " + c.Value + " from " + CTypeName(cType) + " as SQL type " +
                     std::to_string(sqlType) + ", ID " + std::to_string(id));
        const std::string sql = std::string("INSERT INTO ") + Exact + " (ID, " + c.Column + ") VALUES (?, ?)";
        ASSERT_EQ(SQLPrepare(statement, Text(sql), SQL_NTS), SQL_SUCCESS) << statement.Diag();
        SQLINTEGER key = id;
        SQLLEN keyLength = 0;
        ASSERT_EQ(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(statement, 2, SQL_PARAM_INPUT, cType, sqlType, 19,
                                   static_cast<SQLSMALLINT>(sqlType == SQL_BIGINT ? 0 : c.Scale), value->Data(),
                                   value->Buffer(), &value->Length),
                  SQL_SUCCESS)
            << statement.Diag();
        const SQLRETURN rc = SQLExecute(statement);
        if (c.Holds) {
          EXPECT_EQ(Outcome(odbc, statement, rc), "") << statement.Diag();
          // The server's text of a NUMERIC keeps its scale's places.
          std::string text = c.Value;
          if (c.Scale > 0 && text.find('.') == std::string::npos) text += "." + std::string(c.Scale, '0');
          expected[c.Column][id] = text;
        } else {
          EXPECT_EQ(Outcome(odbc, statement, rc), "22003") << statement.Diag();
          // The next execution of the same statement with a value the
          // column holds succeeds.
          SQLINTEGER one = 1;
          SQLLEN oneLength = 0;
          ASSERT_EQ(SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_SLONG, sqlType, 19, 0, &one, 0, &oneLength),
                    SQL_SUCCESS);
          EXPECT_EQ(Outcome(odbc, statement, SQLExecute(statement)), "") << statement.Diag();
          expected[c.Column][id] = c.Scale > 0 ? "1." + std::string(c.Scale, '0') : "1";
        }
        SQLFreeStmt(statement, SQL_RESET_PARAMS);
      }
    }
  }
  for (const char* column : {"B", "N0", "N4", "D2"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Differences(Stored(column), expected[column]), "");
  }
}

// A NUMERIC or DECIMAL value and its declaration, what the server then
// holds (its text of the column; empty when refused) and the state of the
// execution.
struct TDeclaredCase {
  const char* Column;
  const char* Value;
  SQLULEN Precision;
  SQLSMALLINT Scale;
  const char* Stored;  // "" when refused
  const char* State;   // "", "01S07" or the refusal's
};

// The ways a declared value goes: alone (prepared, run directly) and as
// rows 2 and 3 of a parameter array whose first row is 1 (prepared, run
// directly), so that the later rows of an array are seen.
enum class TDeclaredWay { Prepared, Direct, Array, ArrayDirect };

const char* WayName(TDeclaredWay way) {
  switch (way) {
    case TDeclaredWay::Prepared: return "prepared";
    case TDeclaredWay::Direct: return "run directly";
    case TDeclaredWay::Array: return "parameter array, prepared";
    case TDeclaredWay::ArrayDirect: return "parameter array, run directly";
  }
  return "?";
}

// Runs every case every way (SQL_C_CHAR, and SQL_C_WCHAR for the arrays);
// the server's text of every column, read by the client library, must be
// the cases' and nothing else.
void RunDeclaredCases(const std::vector<TDeclaredCase>& cases,
                      std::map<int, std::string> (*stored)(const std::string&)) {
  TOdbcCalls odbc(false);
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec(std::string("DELETE FROM ") + Exact));
  std::map<std::string, std::map<int, std::string>> expected;
  std::set<int> firstRows;  // the arrays' rows of 1, not compared
  int id = 0;
  for (const TDeclaredCase& c : cases) {
    for (const TDeclaredWay way :
         {TDeclaredWay::Prepared, TDeclaredWay::Direct, TDeclaredWay::Array, TDeclaredWay::ArrayDirect}) {
      SCOPED_TRACE(std::string(c.Column) + " " + c.Value + " as DECIMAL(" + std::to_string(c.Precision) + "," +
                   std::to_string(c.Scale) + "), " + WayName(way));
      const bool array = way == TDeclaredWay::Array || way == TDeclaredWay::ArrayDirect;
      const bool direct = way == TDeclaredWay::Direct || way == TDeclaredWay::ArrayDirect;
      const SQLULEN rows = array ? 3 : 1;
      SQLINTEGER keys[3];
      SQLLEN keyLengths[3] = {0, 0, 0};
      char16_t texts[3][48] = {};
      SQLLEN textLengths[3];
      SQLUSMALLINT statuses[3] = {99, 99, 99};
      for (SQLULEN r = 0; r < rows; ++r) {
        keys[r] = ++id;
        const std::string text = array && r == 0 ? "1" : c.Value;
        std::copy(text.begin(), text.end(), texts[r]);
        textLengths[r] = static_cast<SQLLEN>(text.size() * 2);
      }
      char narrow[48] = {};
      std::strcpy(narrow, c.Value);
      SQLLEN narrowLength = SQL_NTS;
      ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, keyLengths),
                SQL_SUCCESS);
      const SQLRETURN bound =
          array ? SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_DECIMAL, c.Precision, c.Scale, texts,
                                   sizeof texts[0], textLengths)
                : SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, c.Precision, c.Scale, narrow,
                                   0, &narrowLength);
      ASSERT_EQ(bound, SQL_SUCCESS) << statement.Diag();
      const std::string sql = std::string("INSERT INTO ") + Exact + " (ID, " + c.Column + ") VALUES (?, ?)";
      const SQLRETURN rc = direct ? SQLExecDirect(statement, Text(sql), SQL_NTS)
                                  : (SQLPrepare(statement, Text(sql), SQL_NTS), SQLExecute(statement));
      EXPECT_EQ(Outcome(odbc, statement, rc), *c.Stored == '\0' ? c.State : "") << statement.Diag();
      if (*c.Stored != '\0') {
        const std::string states = statement.Diag();
        EXPECT_EQ(states.find("01S07") != std::string::npos, std::string(c.State) == "01S07") << states;
        for (SQLULEN r = 0; r < rows; ++r) {
          const bool cut = (!array || r > 0) && std::string(c.State) == "01S07";
          if (array) {
            EXPECT_EQ(statuses[r], cut ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS) << "row " << r;
          }
          if (!array || r > 0) expected[c.Column][keys[r]] = c.Stored;
        }
      }
      if (array) firstRows.insert(keys[0]);
      SQLFreeStmt(statement, SQL_RESET_PARAMS);
      ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
    }
  }
  std::set<std::string> columns;
  for (const TDeclaredCase& c : cases) columns.insert(c.Column);
  for (const std::string& column : columns) {
    SCOPED_TRACE(column);
    std::map<int, std::string> have = stored(column);
    for (int key : firstRows) have.erase(key);
    EXPECT_EQ(Differences(have, expected[column]), "");
  }
}

// A value declared with more places than a 64-bit integer holds beside its
// whole digits, into a column of fewer places, is stored as the value
// rounded once to the column's places (never first to the places that fit
// and then again by the server: .49 to .5 and then to 1); alone and in the
// later rows of a parameter array.
TEST_F(ExactParamValues, FractionPastA64BitIntegerIsRoundedOnce) {
  FIREBIRD_REQUIRE_SERVER();
  RunDeclaredCases(
      {
          {"B", "96946052140658487.49", 19, 2, "96946052140658487", ""},
          {"N0", "-130492878382486861.45", 20, 2, "-130492878382486861", ""},
          {"N4", "-41240881818106.462747", 20, 6, "-41240881818106.4627", ""},
          {"N0", "1.4999999999999999999", 20, 19, "1", ""},
          {"N0", "99999999999999.49999", 19, 5, "99999999999999", ""},
          {"N0", "-2.5000000000000000001", 20, 19, "-3", ""},
          {"D2", "0.0049999999999999999999", 22, 22, "0.00", ""},
          {"N4", "922337203685477.58074999999", 27, 11, "922337203685477.5807", ""},
          {"N4", "922337203685477.58075", 20, 5, "", "22003"},
      },
      &Stored);
}

// A declared scale smaller than the value's places keeps every place the
// column itself keeps (its own scale, as the server describes the
// parameter; every place for a floating or text column), the whole digits
// as declared; places beyond the column's are cut (01S07) as for a
// declaration of the column's own scale, and a declaration finer than the
// column is rounded by the server, once.
TEST_F(ExactParamValues, DeclaredScaleBelowTheColumnsKeepsItsPlaces) {
  FIREBIRD_REQUIRE_SERVER();
  RunDeclaredCases(
      {
          {"N4", "12.5", 18, 0, "12.5000", ""},
          {"N4", "0.0001", 18, 0, "0.0001", ""},
          {"D2", "12.5", 9, 0, "12.50", ""},
          {"N4", "-12.5", 3, 1, "-12.5000", ""},
          {"N4", "12345.5", 5, 0, "12345.5000", ""},
          {"N4", "12.34567", 18, 0, "12.3456", "01S07"},
          {"N4", "12.34567", 18, 2, "12.3456", "01S07"},
          {"N4", "12.34565", 18, 5, "12.3457", ""},
          {"N4", "123456.5", 5, 0, "", "22003"},
          {"B", "12.5", 18, 0, "12", "01S07"},
          {"B", "12.5", 18, 1, "13", ""},
          {"DP", "12.5", 18, 0, "12.50000000000000", ""},
          {"V", "12.5", 18, 0, "12.5", ""},
      },
      &Stored);
}

// One parameter bound in turn with unsigned and signed C types, without a
// reset between them: an unsigned value beyond the signed range is 22003,
// and after an unsigned binding a signed one keeps its whole range.
TEST_F(ExactParamValues, SignedAfterUnsignedBindingKeepsItsRange) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcCalls odbc(false);
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec(std::string("DELETE FROM ") + Exact));
  ASSERT_EQ(SQLPrepare(statement, Text(std::string("INSERT INTO ") + Exact + " (ID, B) VALUES (?, ?)"), SQL_NTS),
            SQL_SUCCESS);
  SQLINTEGER key = 0;
  SQLLEN keyLength = 0;
  ASSERT_EQ(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength),
            SQL_SUCCESS);
  SQLUBIGINT unsignedValue = 0;
  SQLBIGINT signedValue = 0;
  double doubleValue = 0;
  SQLLEN length = 0;
  struct TStep {
    SQLSMALLINT CType;
    const char* Value;
    const char* State;
  };
  const TStep steps[] = {
      {SQL_C_UBIGINT, "18446744073709551615", "22003"},
      {SQL_C_UBIGINT, "9223372036854775807", ""},
      {SQL_C_SBIGINT, "-9223372036854775808", ""},
      {SQL_C_UBIGINT, "9223372036854775808", "22003"},
      {SQL_C_DOUBLE, "-1000000000000000000", ""},
      {SQL_C_SBIGINT, "-1", ""},
  };
  std::map<int, std::string> expected;
  for (const TStep& step : steps) {
    ++key;
    SCOPED_TRACE(std::string(CTypeName(step.CType)) + " " + step.Value);
    SQLPOINTER data = &signedValue;
    if (step.CType == SQL_C_UBIGINT) {
      unsignedValue = std::strtoull(step.Value, nullptr, 10);
      data = &unsignedValue;
    } else if (step.CType == SQL_C_DOUBLE) {
      doubleValue = std::strtod(step.Value, nullptr);
      data = &doubleValue;
    } else {
      signedValue = std::strtoll(step.Value, nullptr, 10);
    }
    ASSERT_EQ(SQLBindParameter(statement, 2, SQL_PARAM_INPUT, step.CType, SQL_BIGINT, 0, 0, data, 0, &length),
              SQL_SUCCESS);
    EXPECT_EQ(Outcome(odbc, statement, SQLExecute(statement)), step.State) << statement.Diag();
    if (*step.State == '\0') expected[key] = step.Value;
  }
  EXPECT_EQ(Differences(Stored("B"), expected), "");
}

// A parameter array of 19-digit values declared SQL_NUMERIC(19,0) runs as
// one block and stores every row; one row the column cannot hold fails the
// whole array (its one unit) with 22003, and nothing of it is stored.
TEST_F(ExactParamValues, NineteenDigitsInAParameterArray) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcCalls odbc(false);
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec(std::string("DELETE FROM ") + Exact));
  struct TArrayCase {
    const char* Column;
    std::vector<std::string> Values;
    const char* State;
  };
  const TArrayCase cases[] = {
      {"B", {"1000000000000000000", "-9223372036854775808", "9223372036854775807"}, ""},
      {"N0", {"-9223372036854775808", "5", "9223372036854775807"}, ""},
      {"N0", {"7", "9223372036854775808", "8"}, "22003"},
  };
  int base = 1000;
  std::map<std::string, std::map<int, std::string>> expected;
  for (const TArrayCase& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " array from " + std::to_string(base));
    constexpr std::size_t Rows = 3;
    SQLINTEGER keys[Rows];
    SQLLEN keyLengths[Rows] = {0, 0, 0};
    char texts[Rows][24] = {};
    SQLLEN textLengths[Rows];
    SQLUSMALLINT statuses[Rows] = {99, 99, 99};
    for (std::size_t r = 0; r < Rows; ++r) {
      keys[r] = base + static_cast<SQLINTEGER>(r);
      std::strcpy(texts[r], c.Values[r].c_str());
      textLengths[r] = SQL_NTS;
    }
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    const std::string sql = std::string("INSERT INTO ") + Exact + " (ID, " + c.Column + ") VALUES (?, ?)";
    ASSERT_EQ(SQLPrepare(statement, Text(sql), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, keyLengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 19, 0, texts, sizeof texts[0],
                               textLengths),
              SQL_SUCCESS);
    const SQLRETURN rc = SQLExecute(statement);
    EXPECT_EQ(Outcome(odbc, statement, rc), c.State) << statement.Diag();
    for (std::size_t r = 0; r < Rows; ++r) {
      EXPECT_EQ(statuses[r], *c.State == '\0' ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR) << "row " << r;
      if (*c.State == '\0') expected[c.Column][keys[r]] = c.Values[r];
    }
    if (*c.State == '\0') {
      SQLLEN count = -1;
      EXPECT_EQ(SQLRowCount(statement, &count), SQL_SUCCESS);
      EXPECT_EQ(count, static_cast<SQLLEN>(Rows));
    }
    SQLFreeStmt(statement, SQL_RESET_PARAMS);
    base += 100;
  }
  ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
  // The next statement on the handle runs.
  EXPECT_TRUE(statement.Exec(std::string("DELETE FROM ") + Exact + " WHERE ID = -1"));
  for (const char* column : {"B", "N0"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Differences(Stored(column), expected[column]), "");
  }
}

// pyodbc binds a Decimal as SQL_NUMERIC of its own digits: the extremes of
// a BIGINT and of NUMERIC(18,0) go in through execute and executemany.
TEST_F(ExactParamValues, PyodbcDecimalsAtTheEdgesOfABigint) {
  FIREBIRD_REQUIRE_SERVER();
  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  {
    TOdbcSession session;
    ASSERT_TRUE(session.Connect());
    TOdbcStatement statement(session);
    ASSERT_TRUE(statement.Exec(std::string("DELETE FROM ") + Exact));
  }
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  const TTempFile script("decimals.py", std::string(R"PY(
import sys
from decimal import Decimal
import pyodbc
connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
cursor = connection.cursor()
table = ")PY") + Exact + R"PY("
cursor.execute("INSERT INTO " + table + " (ID, B, N0) VALUES (?, ?, ?)", 1, Decimal("-9223372036854775808"), Decimal("1000000000000000000"))
cursor.executemany("INSERT INTO " + table + " (ID, B, N0) VALUES (?, ?, ?)",
                   [(2, Decimal("9223372036854775807"), Decimal("-9223372036854775808")),
                    (3, Decimal("1000000000000000000"), Decimal("9223372036854775807"))])
try:
    cursor.execute("INSERT INTO " + table + " (ID, B) VALUES (?, ?)", 4, Decimal("9223372036854775808"))
    print("out of range accepted")
except pyodbc.Error as error:
    print("refused " + error.args[0])
connection.commit()
connection.close()
print("decimals done")
)PY");
  std::string output;
  EXPECT_EQ(RunPython(script, output), 0) << output;
  EXPECT_NE(output.find("refused 22003"), std::string::npos) << output;
  EXPECT_NE(output.find("decimals done"), std::string::npos) << output;
  const std::map<int, std::string> bigint{
      {1, "-9223372036854775808"}, {2, "9223372036854775807"}, {3, "1000000000000000000"}};
  const std::map<int, std::string> numeric{
      {1, "1000000000000000000"}, {2, "-9223372036854775808"}, {3, "9223372036854775807"}};
  EXPECT_EQ(Differences(Stored("B"), bigint), "");
  EXPECT_EQ(Differences(Stored("N0"), numeric), "");
}

// pyodbc binds a Decimal as SQL_NUMERIC of its own digits and scale: one
// with more places than a 64-bit integer holds beside its whole digits is
// rounded once to the column's places, through execute, executemany and
// executemany with fast_executemany (a parameter array).
TEST_F(ExactParamValues, PyodbcDecimalsPastABigintAreRoundedOnce) {
  FIREBIRD_REQUIRE_SERVER();
  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  {
    TOdbcSession session;
    ASSERT_TRUE(session.Connect());
    TOdbcStatement statement(session);
    ASSERT_TRUE(statement.Exec(std::string("DELETE FROM ") + Exact));
  }
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  const TTempFile script("rounded.py", std::string(R"PY(
import sys
from decimal import Decimal
import pyodbc
connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
cursor = connection.cursor()
table = ")PY") + Exact + R"PY("
insert = "INSERT INTO " + table + " (ID, N0, N4) VALUES (?, ?, ?)"
values = [(Decimal("1.4999999999999999999"), Decimal("-41240881818106.462747")),
          (Decimal("99999999999999.49999"), Decimal("12.34565000000000000001")),
          (Decimal("-2.5000000000000000001"), Decimal("0.00004999999999999999999"))]
cursor.execute(insert, 1, *values[0])
cursor.executemany(insert, [(10 + k, a, b) for k, (a, b) in enumerate(values)])
cursor.fast_executemany = True
cursor.executemany(insert, [(20 + k, a, b) for k, (a, b) in enumerate(values)])
connection.commit()
connection.close()
print("decimals done")
)PY");
  std::string output;
  EXPECT_EQ(RunPython(script, output), 0) << output;
  EXPECT_NE(output.find("decimals done"), std::string::npos) << output;
  const char* const n0[] = {"1", "99999999999999", "-3"};
  const char* const n4[] = {"-41240881818106.4627", "12.3457", "0.0000"};
  std::map<int, std::string> wantN0{{1, n0[0]}}, wantN4{{1, n4[0]}};
  for (int k = 0; k < 3; ++k)
    for (int base : {10, 20}) {
      wantN0[base + k] = n0[k];
      wantN4[base + k] = n4[k];
    }
  EXPECT_EQ(Differences(Stored("N0"), wantN0), "");
  EXPECT_EQ(Differences(Stored("N4"), wantN4), "");
}

// ---- Text declared SQL_BIT ----

constexpr const char* Bits = "ODBC_TEXT_BIT";

class TextAsBit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    ASSERT_TRUE(CreateSuiteTable(Bits, "ID INTEGER NOT NULL PRIMARY KEY, BO BOOLEAN"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Bits); }
};

// Text declared SQL_BIT takes ODBC's rule for character data into a bit:
// 0 and 1 (any text of them) as they are, a number between 0 and 2 cut to
// its whole part with 01S07, any other number 22003; text that is no
// number is a Boolean's text (TRUE, FALSE) or 22018. Narrow and wide, bound
// and as a row of a parameter array (that row alone fails); the statement
// runs again after a refusal.
TEST_F(TextAsBit, NumberTextFollowsOdbcsBitRule) {
  FIREBIRD_REQUIRE_SERVER();
  struct TCase {
    const char* Text;
    const char* State;
    const char* Stored;  // the server's text, "" when refused
  };
  const TCase cases[] = {
      {"0", "", "FALSE"},      {"1", "", "TRUE"},         {"1.0", "", "TRUE"},      {" 1 ", "", "TRUE"},
      {"-0", "", "FALSE"},     {"0.5", "01S07", "FALSE"}, {"1.5", "01S07", "TRUE"}, {"1.999", "01S07", "TRUE"},
      {"1e-1", "01S07", "FALSE"}, {"12", "22003", ""},    {"-5", "22003", ""},      {"1e3", "22003", ""},
      {"2", "22003", ""},      {"-0.5", "22003", ""},     {"true", "", "TRUE"},     {"FALSE", "", "FALSE"},
      {"abc", "22018", ""},    {"1e309", "22003", ""},    {"1e-400", "01S07", "FALSE"},
      {"-1e-400", "22003", ""}, {"-1e-1", "22003", ""},   {"inf", "22018", ""},     {"NaN", "22018", ""},
      {"1.", "", "TRUE"},      {"1.99999999999999999999", "01S07", "TRUE"},
  };
  TOdbcCalls odbc(false);
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec(std::string("DELETE FROM ") + Bits));
  const std::string sql = std::string("INSERT INTO ") + Bits + " (ID, BO) VALUES (?, ?)";
  std::map<int, std::string> expected;
  int id = 0;
  for (const TCase& c : cases) {
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(std::string("'") + c.Text + (wide ? "' as SQL_C_WCHAR" : "' as SQL_C_CHAR"));
      ASSERT_EQ(SQLPrepare(statement, Text(sql), SQL_NTS), SQL_SUCCESS);
      SQLINTEGER key = ++id;
      SQLLEN keyLength = 0;
      std::string narrow = c.Text;
      std::u16string wideText = Wide(c.Text);
      SQLLEN length = static_cast<SQLLEN>(wide ? wideText.size() * 2 : narrow.size());
      ASSERT_EQ(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(statement, 2, SQL_PARAM_INPUT, wide ? SQL_C_WCHAR : SQL_C_CHAR, SQL_BIT, 1, 0,
                                 wide ? static_cast<SQLPOINTER>(wideText.data()) : narrow.data(), length, &length),
                SQL_SUCCESS);
      const SQLRETURN rc = SQLExecute(statement);
      if (*c.Stored == '\0') {
        EXPECT_EQ(Outcome(odbc, statement, rc), c.State) << statement.Diag();
      } else {
        EXPECT_EQ(rc, *c.State == '\0' ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << statement.Diag();
        if (*c.State != '\0') {
          EXPECT_NE(statement.Diag().find(c.State), std::string::npos) << statement.Diag();
        }
      }
      if (*c.Stored != '\0') expected[key] = c.Stored;
      // The next execution of the statement with a bit the column takes.
      key = ++id;
      narrow = "1";
      wideText.assign(1, u'1');  // same storage: the binding still points at it
      length = wide ? 2 : 1;
      EXPECT_EQ(Outcome(odbc, statement, SQLExecute(statement)), "") << statement.Diag();
      expected[key] = "TRUE";
      SQLFreeStmt(statement, SQL_RESET_PARAMS);
    }
  }
  // The refused texts as the middle row of a parameter array: that row
  // fails alone, before anything is sent.
  for (const TCase& c : cases) {
    if (*c.Stored != '\0') continue;
    SCOPED_TRACE(std::string("'") + c.Text + "' in a parameter array");
    SQLINTEGER keys[3] = {++id, ++id, ++id};
    char texts[3][24] = {"1", "", "0"};
    std::strcpy(texts[1], c.Text);
    SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_BIT, 1, 0, texts, sizeof texts[0],
                               lengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(statement, Text(sql), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Outcome(odbc, statement, SQLExecute(statement)), c.State) << statement.Diag();
    EXPECT_EQ(statuses[0], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[1], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[2], SQL_PARAM_UNUSED);
    SQLFreeStmt(statement, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
  }
  std::map<int, std::string> stored;
  for (const ClientReadBack::TRow& row : ClientReadBack::Rows(
           std::string("SELECT CAST(ID AS VARCHAR(12)), CAST(BO AS VARCHAR(5)) FROM ") + Bits))
    stored[std::stoi(*row[0])] = row[1].value_or("NULL");
  EXPECT_EQ(Differences(stored, expected), "");
}

// ---- Empty values sent at execution ----

class EmptyAtExecution : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    ASSERT_TRUE(CreateSuiteTable(Empty,
                                 "ID INTEGER NOT NULL PRIMARY KEY, BO BOOLEAN, I INTEGER, D DOUBLE PRECISION, "
                                 "DT DATE, TS TIMESTAMP, N NUMERIC(18,2), V VARCHAR(10), C CHAR(3)"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Empty); }
};

// How the empty value goes.
enum TEmptyPath {
  epBound,           // bound directly with length 0
  epBoundWide,       // bound directly as SQL_C_WCHAR, length 0
  epPutEmpty,        // SQLPutData of length 0
  epPutEmptyWide,    // SQLPutData of length 0 as SQL_C_WCHAR
  epPutEmptyTwice,   // two SQLPutData of length 0
  epPutNullPointer,  // SQLPutData(NULL, 0)
  epNoPiece,         // SQLParamData without SQLPutData (refused by unixODBC itself)
};

const char* PathName(TEmptyPath path) {
  switch (path) {
    case epBound: return "bound";
    case epBoundWide: return "bound wide";
    case epPutEmpty: return "SQLPutData 0";
    case epPutEmptyWide: return "SQLPutData 0 wide";
    case epPutEmptyTwice: return "SQLPutData 0 twice";
    case epPutNullPointer: return "SQLPutData(NULL, 0)";
    case epNoPiece: return "no piece";
  }
  return "?";
}

// Sends an empty value for parameter 2 of the prepared INSERT with ID id
// along path; the outcome (Outcome's form) of the call that ran it.
std::string SendEmpty(TOdbcCalls& odbc, SQLHSTMT statement, SQLSMALLINT sqlType, TEmptyPath path, SQLINTEGER& id,
                      SQLLEN& idLength) {
  static char narrow[4] = "";
  static SQLWCHAR wide[2] = {0, 0};
  const bool isWide = path == epBoundWide || path == epPutEmptyWide;
  static SQLLEN length = 0;
  const bool atExec = path != epBound && path != epBoundWide;
  length = atExec ? SQL_DATA_AT_EXEC : 0;
  odbc.SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLength);
  SQLPOINTER data = atExec ? reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(2))
                           : isWide ? static_cast<SQLPOINTER>(wide) : static_cast<SQLPOINTER>(narrow);
  const SQLSMALLINT digits = sqlType == SQL_NUMERIC ? 2 : 0;
  const SQLRETURN bound = odbc.SQLBindParameter(statement, 2, SQL_PARAM_INPUT, isWide ? SQL_C_WCHAR : SQL_C_CHAR,
                                                sqlType, 18, digits, data, 4, &length);
  if (!SQL_SUCCEEDED(bound)) return "bind " + Outcome(odbc, statement, bound);
  SQLRETURN rc = odbc.SQLExecute(statement);
  if (!atExec || rc != SQL_NEED_DATA) return Outcome(odbc, statement, rc);
  SQLPOINTER token = nullptr;
  rc = odbc.SQLParamData(statement, &token);
  if (rc != SQL_NEED_DATA) return "first SQLParamData " + Outcome(odbc, statement, rc);
  if (token != data) return "wrong token";
  for (int piece = 0; piece < (path == epPutEmptyTwice ? 2 : path == epNoPiece ? 0 : 1); ++piece) {
    const SQLRETURN put = odbc.SQLPutData(statement, path == epPutNullPointer ? nullptr
                                                     : isWide                 ? static_cast<SQLPOINTER>(wide)
                                                                              : static_cast<SQLPOINTER>(narrow),
                                          0);
    if (!SQL_SUCCEEDED(put)) return "SQLPutData " + Outcome(odbc, statement, put);
  }
  rc = odbc.SQLParamData(statement, &token);
  const std::string outcome = Outcome(odbc, statement, rc);
  // A data-at-execution sequence that failed is over; unixODBC needs the
  // cancel to know it.
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) odbc.SQLCancel(statement);
  return outcome;
}

// Every path, into every column, declared as the column's own SQL type (as
// an application that asks SQLDescribeParam binds) and as SQL_VARCHAR:
// each path answers as the value bound directly does, nothing is stored
// for an error, the empty text for a text column, and the next execution of
// the same statement stores a real value. Straight into the driver and
// through unixODBC (which answers SQLParamData without a piece itself).
TEST_F(EmptyAtExecution, GivesTheAnswerOfTheSameValueBound) {
  FIREBIRD_REQUIRE_SERVER();
  struct TColumn {
    const char* Name;
    SQLSMALLINT SQLType;
    const char* Refusal;  // the SQLSTATE of the empty value, "" when it is stored
    const char* Real;     // a value the column takes, as text
    const char* RealRead; // that value as the server's text
    const char* EmptyRead = "";  // the server's text of the stored empty value
  };
  const TColumn columns[] = {
      {"BO", SQL_BIT, "22018", "1", "TRUE"},
      {"I", SQL_INTEGER, "22018", "42", "42"},
      {"D", SQL_DOUBLE, "22018", "2.5", "2.500000000000000"},
      {"DT", SQL_TYPE_DATE, "22007", "2024-02-29", "2024-02-29"},
      {"TS", SQL_TYPE_TIMESTAMP, "22007", "2024-02-29 10:11:12", "2024-02-29 10:11:12.0000"},
      {"N", SQL_NUMERIC, "22018", "12.25", "12.25"},
      {"V", SQL_VARCHAR, "", "abc", "abc"},
      {"C", SQL_CHAR, "", "xy", "xy ", "   "},
      // Text declared for a column of another type: the server's conversion refuses it.
      {"I", SQL_VARCHAR, "22018", "43", "43"},
      {"BO", SQL_VARCHAR, "22018", "false", "FALSE"},
      {"DT", SQL_VARCHAR, "22018", "2024-03-01", "2024-03-01"},
  };
  for (const bool direct : {false, true}) {
    TOdbcCalls odbc(direct);
    ASSERT_TRUE(odbc.Loaded()) << dlerror();
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT statement = SQL_NULL_HANDLE;
    odbc.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    odbc.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    odbc.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.SQLDriverConnect(dbc, nullptr, Text(odbc.ConnectString()), SQL_NTS, nullptr, 0,
                                                    nullptr, SQL_DRIVER_NOPROMPT)))
        << odbc.State(SQL_HANDLE_DBC, dbc);
    odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement);
    odbc.SQLExecDirect(statement, Text(std::string("DELETE FROM ") + Empty), SQL_NTS);
    std::map<int, std::optional<std::string>> expected;  // ID -> the server's text of its column
    std::map<int, std::string> columnOf;
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    for (const TColumn& c : columns) {
      const std::string sql = std::string("INSERT INTO ") + Empty + " (ID, " + c.Name + ") VALUES (?, ?)";
      for (const TEmptyPath path :
           {epBound, epBoundWide, epPutEmpty, epPutEmptyWide, epPutEmptyTwice, epPutNullPointer, epNoPiece}) {
        SCOPED_TRACE(std::string(direct ? "driver: " : "driver manager: ") + c.Name + " as SQL type " +
                     std::to_string(c.SQLType) + ", " + PathName(path));
        ASSERT_EQ(odbc.SQLPrepare(statement, Text(sql), SQL_NTS), SQL_SUCCESS);
        ++id;
        const std::string outcome = SendEmpty(odbc, statement, c.SQLType, path, id, idLength);
        if (path == epNoPiece && !direct) {
          // unixODBC wants a piece before the next SQLParamData.
          EXPECT_EQ(outcome, "HY010");
          odbc.SQLCancel(statement);
        } else {
          EXPECT_EQ(outcome, c.Refusal);
          if (*c.Refusal == '\0') {
            expected[id] = std::string(c.EmptyRead);
            columnOf[id] = c.Name;
          }
        }
        // The next execution on the handle stores a real value.
        ++id;
        SQLLEN realLength = SQL_NTS;
        std::string real = c.Real;
        odbc.SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_CHAR, c.SQLType, 18,
                              static_cast<SQLSMALLINT>(c.SQLType == SQL_NUMERIC ? 2 : 0), real.data(), 0,
                              &realLength);
        const SQLRETURN next = odbc.SQLExecute(statement);
        EXPECT_EQ(Outcome(odbc, statement, next), "");
        expected[id] = std::string(c.RealRead);
        columnOf[id] = c.Name;
        odbc.SQLFreeStmt(statement, SQL_RESET_PARAMS);
      }
    }
    // A NULL comes only from SQL_NULL_DATA, sent at execution too.
    {
      ++id;
      ASSERT_EQ(odbc.SQLPrepare(statement, Text(std::string("INSERT INTO ") + Empty + " (ID, I) VALUES (?, ?)"),
                                SQL_NTS),
                SQL_SUCCESS);
      SQLLEN length = SQL_DATA_AT_EXEC;
      odbc.SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLength);
      odbc.SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0,
                            reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(2)), 0, &length);
      ASSERT_EQ(odbc.SQLExecute(statement), SQL_NEED_DATA);
      SQLPOINTER token = nullptr;
      ASSERT_EQ(odbc.SQLParamData(statement, &token), SQL_NEED_DATA);
      ASSERT_EQ(odbc.SQLPutData(statement, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
      EXPECT_EQ(odbc.SQLParamData(statement, &token), SQL_SUCCESS) << odbc.State(SQL_HANDLE_STMT, statement);
      expected[id] = std::nullopt;
      columnOf[id] = "I";
      odbc.SQLFreeStmt(statement, SQL_RESET_PARAMS);
    }
    // A number in its C structure has no empty form: SQLParamData without
    // its piece is a sequence error, from the driver as from unixODBC, and
    // the statement runs again with the value.
    {
      ++id;
      ASSERT_EQ(odbc.SQLPrepare(statement, Text(std::string("INSERT INTO ") + Empty + " (ID, I) VALUES (?, ?)"),
                                SQL_NTS),
                SQL_SUCCESS);
      SQLINTEGER number = 7;
      SQLLEN length = SQL_DATA_AT_EXEC;
      odbc.SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLength);
      odbc.SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &length);
      ASSERT_EQ(odbc.SQLExecute(statement), SQL_NEED_DATA);
      SQLPOINTER token = nullptr;
      ASSERT_EQ(odbc.SQLParamData(statement, &token), SQL_NEED_DATA);
      const SQLRETURN rc = odbc.SQLParamData(statement, &token);
      EXPECT_EQ(Outcome(odbc, statement, rc), "HY010");
      odbc.SQLCancel(statement);
      ++id;
      length = 0;
      EXPECT_EQ(Outcome(odbc, statement, odbc.SQLExecute(statement)), "");
      expected[id] = std::string("7");
      columnOf[id] = "I";
      odbc.SQLFreeStmt(statement, SQL_RESET_PARAMS);
    }
    odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
    odbc.SQLDisconnect(dbc);
    odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    odbc.SQLFreeHandle(SQL_HANDLE_ENV, env);
    // Every row, as the client library reads it: those expected and no other.
    std::map<int, std::optional<std::string>> stored;
    for (const ClientReadBack::TRow& row : ClientReadBack::Rows(
             std::string("SELECT CAST(ID AS VARCHAR(12)), CAST(BO AS VARCHAR(5)), CAST(I AS VARCHAR(12)), "
                         "CAST(D AS VARCHAR(30)), CAST(DT AS VARCHAR(12)), CAST(TS AS VARCHAR(30)), "
                         "CAST(N AS VARCHAR(24)), V, CAST(C AS VARCHAR(3)) FROM ") +
             Empty)) {
      const int key = std::stoi(*row[0]);
      const std::string column = columnOf.count(key) != 0 ? columnOf[key] : "";
      const char* names[] = {"ID", "BO", "I", "D", "DT", "TS", "N", "V", "C"};
      for (std::size_t k = 1; k < row.size(); ++k) {
        if (column == names[k])
          stored[key] = row[k];
        else
          EXPECT_FALSE(row[k].has_value()) << "ID " << key << " column " << names[k];
      }
    }
    EXPECT_EQ(Differences(stored, expected), "");
    TOdbcSession cleaner;
    ASSERT_TRUE(cleaner.Connect());
    TOdbcStatement clean(cleaner);
    EXPECT_TRUE(clean.Exec(std::string("DELETE FROM ") + Empty));
  }
}

// ---- Values at a column's edge written through a cursor ----

class CursorEdgeValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    ASSERT_TRUE(CreateSuiteTable(Edges, "ID INTEGER NOT NULL PRIMARY KEY, N0 NUMERIC(18,0), BO BOOLEAN"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Edges); }

  // The server's text of column in the row of key id.
  static std::string StoredText(const std::string& column, int id) {
    return ClientReadBack::Scalar("SELECT CAST(" + column + " AS VARCHAR(40)) FROM " + Edges +
                                  " WHERE ID = " + std::to_string(id));
  }
};

// A fixed-size C value (its bytes) bound for a column.
struct TEdgeCase {
  const char* Column;
  SQLSMALLINT CType;
  double Number;       // the value, as the C type holds it
  const char* Before;  // the row's value before the write
  const char* State;   // the cursor's answer: "" or the refusal's
  const char* Stored;  // the server's text after the write
};

std::string EdgeBytes(SQLSMALLINT cType, double number) {
  std::string bytes;
  auto put = [&bytes](auto value) { bytes.assign(reinterpret_cast<const char*>(&value), sizeof value); };
  switch (cType) {
    case SQL_C_FLOAT: put(static_cast<float>(number)); break;
    case SQL_C_DOUBLE: put(number); break;
    case SQL_C_SSHORT: put(static_cast<SQLSMALLINT>(number)); break;
    default: put(static_cast<SQLBIGINT>(number)); break;
  }
  return bytes;
}

// A float or a double into NUMERIC(18,0) answers and stores through a
// cursor what the same value as a parameter declared with the column's type
// (SQL_NUMERIC, 18, 0) does: a value of 18 digits is stored, -2^63 and 2^63
// (19 digits) are 22003 and leave the row as it was. A number other than 0
// and 1 into a BOOLEAN is 22003 by ODBC's rule for a bit and leaves the
// row as it was. Each by SQLSetPos(SQL_UPDATE) on a static cursor and by
// SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK); after a refusal the next write
// on the same cursor works. Checked against the client library's reading
// of the rows.
TEST_F(CursorEdgeValues, StoreWhatTheParameterStoresAndARefusalChangesNothing) {
  FIREBIRD_REQUIRE_SERVER();
  const double lowest = -9223372036854775808.0;
  const TEdgeCase cases[] = {
      {"N0", SQL_C_DOUBLE, lowest, "7", "22003", "7"},
      {"N0", SQL_C_FLOAT, lowest, "7", "22003", "7"},
      {"N0", SQL_C_DOUBLE, -lowest, "7", "22003", "7"},
      {"N0", SQL_C_FLOAT, -lowest, "7", "22003", "7"},
      {"N0", SQL_C_DOUBLE, -999999999999999872.0, "7", "", "-999999999999999872"},
      {"N0", SQL_C_FLOAT, -1e17, "7", "", "-99999998430674944"},
      {"BO", SQL_C_DOUBLE, -3000000000.5, "FALSE", "22003", "FALSE"},
      {"BO", SQL_C_SSHORT, -32768, "FALSE", "22003", "FALSE"},
      {"BO", SQL_C_SSHORT, 2, "FALSE", "22003", "FALSE"},
      {"BO", SQL_C_SSHORT, 1, "FALSE", "", "TRUE"},
      {"BO", SQL_C_DOUBLE, 0, "TRUE", "", "FALSE"},
  };
  TOdbcCalls odbc(false);
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  int id = 0;
  for (const TEdgeCase& c : cases) {
    for (const bool bookmarks : {false, true}) {
      const int key = ++id;
      SCOPED_TRACE(std::string(c.Column) + " from C type " + std::to_string(c.CType) + " " + std::to_string(c.Number) +
                   (bookmarks ? ", SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK)" : ", SQLSetPos(SQL_UPDATE)") + ", ID " +
                   std::to_string(key));
      {
        TOdbcStatement setup(session);
        ASSERT_TRUE(setup.Exec(std::string("INSERT INTO ") + Edges + " (ID, " + c.Column + ") VALUES (" +
                               std::to_string(key) + ", " + c.Before + ")"));
        ASSERT_TRUE(session.EndTran(SQL_COMMIT));
      }
      // The same value as a parameter declared with the column's type, into
      // a row of its own, prepared and run directly.
      if (std::string(c.Column) == "N0") {
        for (const bool direct : {false, true}) {
          TOdbcStatement param(session);
          std::string bytes = EdgeBytes(c.CType, c.Number);
          SQLINTEGER paramKey = key + (direct ? 2000 : 1000);
          SQLLEN length = 0, keyLength = 0;
          const std::string sql = std::string("INSERT INTO ") + Edges + " (ID, N0) VALUES (?, ?)";
          ASSERT_EQ(SQLBindParameter(param, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &paramKey, 0,
                                     &keyLength),
                    SQL_SUCCESS);
          ASSERT_EQ(SQLBindParameter(param, 2, SQL_PARAM_INPUT, c.CType, SQL_NUMERIC, 18, 0, &bytes[0], 0, &length),
                    SQL_SUCCESS);
          const SQLRETURN rc = direct ? SQLExecDirect(param, Text(sql), SQL_NTS)
                                      : (SQLPrepare(param, Text(sql), SQL_NTS), SQLExecute(param));
          EXPECT_EQ(Outcome(odbc, param, rc), c.State) << "as a parameter: " << param.Diag();
          ASSERT_TRUE(session.EndTran(SQL_COMMIT));
          EXPECT_EQ(StoredText("N0", paramKey), *c.State == '\0' ? c.Stored : "<none>") << "as a parameter";
        }
      }
      TOdbcStatement cursor(session);
      SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
      if (bookmarks)
        SQLSetStmtAttr(cursor, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
      SQLUSMALLINT status = 99;
      SQLSetStmtAttr(cursor, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
      ASSERT_TRUE(cursor.Exec(std::string("SELECT ID, ") + c.Column + " FROM " + Edges + " WHERE ID = " +
                              std::to_string(key)));
      std::uint64_t mark = 0;
      SQLLEN markLength = 0, idLength = 0, valueLength = 0;
      SQLINTEGER fetchedId = 0;
      if (bookmarks) SQLBindCol(cursor, 0, SQL_C_VARBOOKMARK, &mark, sizeof mark, &markLength);
      ASSERT_EQ(SQLBindCol(cursor, 1, SQL_C_SLONG, &fetchedId, 0, &idLength), SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cursor, SQL_FETCH_NEXT, 0))) << cursor.Diag();
      std::string bytes = EdgeBytes(c.CType, c.Number);
      ASSERT_EQ(SQLBindCol(cursor, 2, c.CType, &bytes[0], static_cast<SQLLEN>(bytes.size()), &valueLength),
                SQL_SUCCESS);
      valueLength = static_cast<SQLLEN>(bytes.size());
      auto write = [&]() {
        return bookmarks ? SQLBulkOperations(cursor, SQL_UPDATE_BY_BOOKMARK)
                         : SQLSetPos(cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
      };
      // The session commits each row operation itself (autocommit): the
      // cursor stays open for the next write.
      EXPECT_EQ(Outcome(odbc, cursor, write()), c.State) << cursor.Diag();
      if (*c.State == '\0') {
        EXPECT_EQ(status, SQL_ROW_UPDATED);
      } else {
        EXPECT_EQ(status, SQL_ROW_ERROR);
      }
      EXPECT_EQ(StoredText(c.Column, key), c.Stored);
      if (*c.State == '\0') continue;
      // The next write on the same cursor, of a value the column takes.
      bytes = EdgeBytes(c.CType, 1);
      EXPECT_EQ(Outcome(odbc, cursor, write()), "") << cursor.Diag();
      EXPECT_EQ(StoredText(c.Column, key), std::string(c.Column) == "BO" ? "TRUE" : "1");
    }
  }
}

// A refused value fails its own row only: in a rowset of three whose middle
// row's BOOLEAN value is 5, SQLSetPos(0, SQL_UPDATE) and
// SQLBulkOperations(SQL_ADD) write the first and the third row, answer
// SQL_SUCCESS_WITH_INFO with 22003, and mark the middle row SQL_ROW_ERROR;
// the server holds the two rows and not the third.
TEST_F(CursorEdgeValues, ARefusedValueFailsItsRowAlone) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  {
    TOdbcStatement setup(session);
    for (int key : {501, 502, 503})
      ASSERT_TRUE(setup.Exec(std::string("INSERT INTO ") + Edges + " (ID, BO) VALUES (" + std::to_string(key) +
                             ", FALSE)"));
    ASSERT_TRUE(session.EndTran(SQL_COMMIT));
  }
  for (const bool add : {false, true}) {
    SCOPED_TRACE(add ? "SQLBulkOperations(SQL_ADD)" : "SQLSetPos(0, SQL_UPDATE)");
    TOdbcStatement cursor(session);
    SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    SQLSetStmtAttr(cursor, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLSetStmtAttr(cursor, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    ASSERT_TRUE(cursor.Exec(std::string("SELECT ID, BO FROM ") + Edges + " WHERE ID BETWEEN 501 AND 503 ORDER BY ID"));
    SQLINTEGER ids[3] = {};
    SQLSMALLINT bits[3] = {};
    SQLLEN idLengths[3] = {}, bitLengths[3] = {};
    ASSERT_EQ(SQLBindCol(cursor, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(cursor, 2, SQL_C_SSHORT, bits, 0, bitLengths), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cursor, SQL_FETCH_NEXT, 0))) << cursor.Diag();
    const int first = add ? 511 : 501;
    for (int k = 0; k < 3; ++k) {
      ids[k] = first + k;
      bits[k] = k == 1 ? 5 : 1;
      idLengths[k] = sizeof ids[k];
      bitLengths[k] = sizeof bits[k];
    }
    const SQLRETURN rc = add ? SQLBulkOperations(cursor, SQL_ADD) : SQLSetPos(cursor, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << cursor.Diag();
    EXPECT_NE(cursor.Diag().find("22003"), std::string::npos) << cursor.Diag();
    const SQLUSMALLINT done = add ? SQL_ROW_ADDED : SQL_ROW_UPDATED;
    EXPECT_EQ(status[0], done);
    EXPECT_EQ(status[1], SQL_ROW_ERROR);
    EXPECT_EQ(status[2], done);
    EXPECT_EQ(StoredText("BO", first), "TRUE");
    EXPECT_EQ(StoredText("BO", first + 1), add ? "<none>" : "FALSE");
    EXPECT_EQ(StoredText("BO", first + 2), "TRUE");
  }
}

}  // namespace exact_param_values_test
