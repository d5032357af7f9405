// Every Firebird 3 column type read into each common C type along every
// road the driver has, compared byte for byte: bound columns on a
// forward-only cursor at rowsets of 1 and 1000 (column-wise and row-wise
// binding; without a blob column these rowsets go straight from the client
// into the application's buffers, with one or with a row limit through the
// record store), bound columns on a static (scrollable) cursor, and
// SQLGetData per column. The bytes written, the lengths and indicators, the NULLs, the
// row statuses, SQL_ATTR_ROWS_FETCHED_PTR and the SQLSTATEs (truncation
// warnings, conversion errors) must agree, so a faster road for one cursor
// kind cannot drift from the others.
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/odbc_firebird/FetchSuiteFixture.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_fetch_paths_test {

using namespace OdbcTest;

namespace {

constexpr const char* Table = "ODBC_FETCH_PATHS";
constexpr int Rows = 4;  // three values and one row of NULLs

// The columns: one of each Firebird 3 type (NUMERIC on each integer width).
constexpr const char* Columns =
    "ID INTEGER NOT NULL, SI SMALLINT, BI BIGINT, FL FLOAT, DP DOUBLE PRECISION, N4 NUMERIC(4,1), "
    "N9 NUMERIC(9,2), N18 NUMERIC(18,4), D18 DECIMAL(18,0), DT DATE, TM TIME, TS TIMESTAMP, CH CHAR(6), "
    "VC VARCHAR(24), BO BOOLEAN, TX BLOB SUB_TYPE TEXT";
constexpr int ColumnCount = 16;
// The select lists: every column, and every column but the blob (a result
// the forward-only cursor reads without the record store).
struct TSelection {
  const char* List;
  int Count;
};
constexpr TSelection Selections[] = {
    {"*", ColumnCount},
    {"ID, SI, BI, FL, DP, N4, N9, N18, D18, DT, TM, TS, CH, VC, BO", ColumnCount - 1},
};
constexpr const char* Values[] = {
    "1, -12, 1234567890123, 1.5, -2.25, 123.4, -1234567.89, 12345678901234.5678, -999999999999999999, "
    "'2024-02-29', '13:45:07.1234', '2024-02-29 13:45:07.1234', 'ab', 'hello fetch paths', TRUE, 'short text'",
    "2, 32767, -9223372036854775808, -0.125, 1e300, -0.5, 0.05, -0.0001, 0, '0001-01-01', '00:00:00', "
    "'9999-12-31 23:59:59.9999', 'abcdef', '', FALSE, 'a somewhat longer text value in a blob'",
    "3, 0, 0, 0, 0, 0, 0, 0, 1, '1970-01-01', '23:59:59.9999', '1970-01-01 00:00:00', '      ', "
    "'twenty-four characters..', TRUE, ''",
    "4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
};

// One C type and the buffer each column gets for it.
struct TCType {
  const char* Name;
  SQLSMALLINT Type;
  SQLLEN Buffer;
};
constexpr TCType CTypes[] = {
    {"SQL_C_CHAR", SQL_C_CHAR, 64},
    {"SQL_C_CHAR (short)", SQL_C_CHAR, 6},
    {"SQL_C_WCHAR", SQL_C_WCHAR, 128},
    {"SQL_C_SLONG", SQL_C_SLONG, sizeof(SQLINTEGER)},
    {"SQL_C_SBIGINT", SQL_C_SBIGINT, sizeof(SQLBIGINT)},
    {"SQL_C_SSHORT", SQL_C_SSHORT, sizeof(SQLSMALLINT)},
    {"SQL_C_DOUBLE", SQL_C_DOUBLE, sizeof(double)},
    {"SQL_C_FLOAT", SQL_C_FLOAT, sizeof(float)},
    {"SQL_C_NUMERIC", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {"SQL_C_BIT", SQL_C_BIT, 1},
    {"SQL_C_TYPE_TIMESTAMP", SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
    {"SQL_C_TYPE_DATE", SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},
    {"SQL_C_TYPE_TIME", SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT)},
    {"SQL_C_BINARY", SQL_C_BINARY, 64},
};

// What one road read for one value: the buffer's bytes, the length or
// indicator, and the SQLSTATEs posted for the value (sorted text).
struct TCell {
  std::string Bytes;
  SQLLEN Length = 0;
  std::string States;
  bool operator==(const TCell& other) const {
    return Bytes == other.Bytes && Length == other.Length && States == other.States;
  }
};
struct TResult {
  std::vector<std::vector<TCell>> Cells;  // [row][column]
  std::vector<SQLUSMALLINT> Statuses;     // per row (SQLGetData: none)
  std::string Failure;                    // a call that failed outright
  std::string Refused;                    // the states of a fetch that converted no row
};

// The states of the records of a handle whose row number is row (1-based)
// and column number column; for SQLGetData (row 0) the record of the call.
std::map<std::pair<SQLLEN, SQLINTEGER>, std::string> DiagStates(SQLHSTMT statement) {
  std::map<std::pair<SQLLEN, SQLINTEGER>, std::string> states;
  ForEachStatementDiag(statement, [&](const char* state, SQLLEN row, SQLINTEGER column) {
    std::string& text = states[{row, column}];
    text += state;
    text += ' ';
  });
  return states;
}

// Clears the bytes the driver did not write for a value so that only the
// written part is compared: a text keeps its terminated content, other
// types their full size.
std::string Written(const std::uint8_t* data, const TCType& type, SQLLEN length) {
  if (length == SQL_NULL_DATA) return std::string();
  if (type.Type == SQL_C_CHAR) return std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), static_cast<std::size_t>(type.Buffer)));
  if (type.Type == SQL_C_WCHAR) {
    std::size_t n = 0;
    while (n + 1 < static_cast<std::size_t>(type.Buffer) && (data[n] != 0 || data[n + 1] != 0)) n += 2;
    return std::string(reinterpret_cast<const char*>(data), n);
  }
  if (type.Type == SQL_C_BINARY)
    return std::string(reinterpret_cast<const char*>(data),
                       static_cast<std::size_t>(std::min<SQLLEN>(std::max<SQLLEN>(length, 0), type.Buffer)));
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(type.Buffer));
}

// How a road binds and moves.
struct TRoad {
  const char* Name;
  SQLULEN Cursor;  // SQL_CURSOR_FORWARD_ONLY or SQL_CURSOR_STATIC
  SQLULEN Rowset;
  bool RowWise;
  bool GetData;
  SQLULEN MaxRows = 0;  // a row limit keeps a forward-only cursor on the record store
  // SQLGetData into other buffers and length words on every other row.
  bool MovingBuffers = false;
};
constexpr TRoad Roads[] = {
    {"SQLGetData", SQL_CURSOR_FORWARD_ONLY, 1, false, true},
    {"SQLGetData, buffers moving between rows", SQL_CURSOR_FORWARD_ONLY, 1, false, true, 0, true},
    {"forward-only, rowset 1", SQL_CURSOR_FORWARD_ONLY, 1, false, false},
    {"forward-only, rowset 1000, column-wise", SQL_CURSOR_FORWARD_ONLY, 1000, false, false},
    {"forward-only, rowset 1000, row-wise", SQL_CURSOR_FORWARD_ONLY, 1000, true, false},
    {"forward-only, rowset 1, row limit", SQL_CURSOR_FORWARD_ONLY, 1, false, false, 1000},
    {"forward-only, rowset 1000, row-wise, row limit", SQL_CURSOR_FORWARD_ONLY, 1000, true, false, 1000},
    {"static, rowset 1", SQL_CURSOR_STATIC, 1, false, false},
    {"static, rowset 1000, column-wise", SQL_CURSOR_STATIC, 1000, false, false},
};

class FetchPaths : public TFetchSuiteTest {
 protected:
  static void SetUpTestSuite() { MakeSuiteTable(Table, Columns, std::vector<std::string>(std::begin(Values), std::end(Values))); }
  static void TearDownTestSuite() { DropSuiteTable(Table); }

  // Reads the whole table along one road with every column as type.
  TResult Read(const TRoad& road, const TCType& type, const TSelection& selection) {
    const int ColumnCount = selection.Count;
    TResult result;
    TOdbcStatement st(Session);
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(road.Cursor), 0);
    if (road.MaxRows != 0) SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(road.MaxRows), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(road.Rowset), 0);
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> statuses(road.Rowset, 0xEEEE);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0);
    const std::string sql = std::string("SELECT ") + selection.List + " FROM " + Table + " ORDER BY ID";
    if (!SQL_SUCCEEDED(SQLExecDirect(st, Text(sql), SQL_NTS))) {
      result.Failure = "execute: " + st.Diag();
      return result;
    }
    const std::size_t cell = static_cast<std::size_t>(type.Buffer);
    // Row-wise: one record per row holding every column's buffer and length.
    const std::size_t recordSize = (ColumnCount * (cell + 8) + 7) / 8 * 8 + ColumnCount * sizeof(SQLLEN);
    std::vector<std::uint8_t> data(road.Rowset * ColumnCount * (cell + 8) + road.Rowset * recordSize, 0xAB);
    std::vector<SQLLEN> lengths(road.Rowset * ColumnCount, 0x5A5A);
    // The second set of SQLGetData buffers (MovingBuffers).
    std::vector<std::uint8_t> other(static_cast<std::size_t>(ColumnCount) * (cell + 8), 0xAB);
    SQLLEN otherLengths[2] = {0x5A5A, 0x5A5A};
    auto dataOf = [&](std::size_t row, int column) -> std::uint8_t* {
      if (road.RowWise) return data.data() + row * recordSize + static_cast<std::size_t>(column) * (cell + 8);
      // Column-wise: the rows of a column follow each other at the buffer length.
      return data.data() + static_cast<std::size_t>(column) * road.Rowset * (cell + 8) + row * cell;
    };
    auto lengthOf = [&](std::size_t row, int column) -> SQLLEN* {
      if (road.RowWise)
        return reinterpret_cast<SQLLEN*>(data.data() + row * recordSize + (ColumnCount * (cell + 8) + 7) / 8 * 8 +
                                         static_cast<std::size_t>(column) * sizeof(SQLLEN));
      return &lengths[static_cast<std::size_t>(column) * road.Rowset + row];
    };
    // Untouched buffers and lengths hold the same patterns on every road.
    auto reset = [&] {
      std::fill(data.begin(), data.end(), 0xAB);
      for (std::size_t i = 0; i < road.Rowset; ++i)
        for (int c = 0; c < ColumnCount; ++c) *lengthOf(i, c) = 0x5A5A;
    };
    reset();
    if (!road.GetData) {
      if (road.RowWise) SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(recordSize), 0);
      for (int c = 0; c < ColumnCount; ++c) {
        if (!SQL_SUCCEEDED(SQLBindCol(st, static_cast<SQLUSMALLINT>(c + 1), type.Type, dataOf(0, c), type.Buffer,
                                      lengthOf(0, c)))) {
          result.Failure = "bind: " + st.Diag();
          return result;
        }
      }
    }
    for (int guard = 0; guard < 100; ++guard) {
      fetched = 0xFFFF;
      const SQLRETURN rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) break;
      const auto states = DiagStates(st);
      if (!road.GetData && rc == SQL_ERROR && fetched == 0xFFFF) {
        // A column that cannot be converted at all stops the fetch itself.
        for (const auto& entry : states) result.Refused += entry.second;
        return result;
      }
      if (rc == SQL_ERROR && road.GetData) {
        result.Failure = "fetch: " + st.Diag();
        return result;
      }
      if (road.GetData) {
        std::vector<TCell> row;
        const bool moved = road.MovingBuffers && result.Cells.size() % 2 == 1;
        for (int c = 0; c < ColumnCount; ++c) {
          std::uint8_t* target = moved ? other.data() + static_cast<std::size_t>(c) * (cell + 8) : dataOf(0, c);
          std::memset(target, 0xAB, cell + 8);
          SQLLEN& length = otherLengths[moved ? 1 : 0];
          length = 0x5A5A;
          SQLGetData(st, static_cast<SQLUSMALLINT>(c + 1), type.Type, target, type.Buffer, &length);
          const auto got = DiagStates(st);
          TCell value{Written(target, type, length), length, std::string()};
          for (const auto& entry : got) value.States += entry.second;
          row.push_back(value);
        }
        result.Cells.push_back(row);
        continue;
      }
      for (SQLULEN i = 0; i < fetched; ++i) {
        std::vector<TCell> row;
        for (int c = 0; c < ColumnCount; ++c) {
          const SQLLEN length = *lengthOf(i, c);
          TCell value{Written(dataOf(i, c), type, length), length, std::string()};
          const auto found = states.find({static_cast<SQLLEN>(i + 1), c + 1});
          if (found != states.end()) value.States = found->second;
          row.push_back(value);
        }
        result.Cells.push_back(row);
        result.Statuses.push_back(statuses[i]);
      }
      for (SQLULEN i = fetched; i < road.Rowset; ++i)
        if (statuses[i] != SQL_ROW_NOROW) result.Failure = "row status after the rowset is not SQL_ROW_NOROW";
      reset();
    }
    return result;
  }
};

// A row's status from the states of its cells, as SQLGetData sees them.
SQLUSMALLINT StatusOf(const std::vector<TCell>& row) {
  SQLUSMALLINT status = SQL_ROW_SUCCESS;
  for (const TCell& c : row) {
    if (c.States.empty()) continue;
    const bool warning = c.States.rfind("01", 0) == 0;
    if (!warning) return SQL_ROW_ERROR;
    status = SQL_ROW_SUCCESS_WITH_INFO;
  }
  return status;
}

}  // namespace

TEST_F(FetchPaths, EveryRoadReadsEveryTypeIntoEveryCTypeAlike) {
  for (const TSelection& selection : Selections)
  for (const TCType& type : CTypes) {
    const int ColumnCount = selection.Count;
    const TResult reference = Read(Roads[0], type, selection);
    ASSERT_TRUE(reference.Failure.empty()) << type.Name << ": " << reference.Failure;
    ASSERT_EQ(reference.Cells.size(), static_cast<std::size_t>(Rows)) << type.Name;
    for (std::size_t k = 1; k < std::size(Roads); ++k) {
      const TRoad& road = Roads[k];
      const TResult got = Read(road, type, selection);
      ASSERT_TRUE(got.Failure.empty()) << type.Name << " / " << road.Name << " [" << selection.List << "]" << ": " << got.Failure;
      if (!got.Refused.empty()) {
        // Bound, a column no conversion serves refuses the fetch (07006);
        // read with SQLGetData the same column fails with 07006 on every row.
        EXPECT_EQ(got.Refused, "07006 ") << type.Name << " / " << road.Name << " [" << selection.List << "]";
        for (const auto& row : reference.Cells) {
          bool refused = false;
          for (const TCell& c : row) refused = refused || c.States.find("07006") != std::string::npos;
          EXPECT_TRUE(refused) << type.Name << " / " << road.Name << " [" << selection.List << "]";
        }
        continue;
      }
      ASSERT_EQ(got.Cells.size(), reference.Cells.size()) << type.Name << " / " << road.Name << " [" << selection.List << "]";
      for (std::size_t r = 0; r < got.Cells.size(); ++r) {
        // SQLGetData has no row statuses.
        if (!road.GetData) {
          EXPECT_EQ(got.Statuses[r], StatusOf(reference.Cells[r])) << type.Name << " / " << road.Name << " [" << selection.List << "]" << " row " << r + 1;
        }
        for (int c = 0; c < ColumnCount; ++c) {
          const TCell& a = reference.Cells[r][static_cast<std::size_t>(c)];
          const TCell& b = got.Cells[r][static_cast<std::size_t>(c)];
          EXPECT_TRUE(a == b) << type.Name << " / " << road.Name << " [" << selection.List << "]" << " row " << r + 1 << " column " << c + 1
                              << ": SQLGetData length " << a.Length << " states '" << a.States << "', this road length "
                              << b.Length << " states '" << b.States << "'";
        }
      }
    }
  }
}

// The values themselves for NUMERIC and DECIMAL of every integer width:
// SQL_C_DOUBLE gives the double nearest to the decimal value, and
// SQL_C_CHAR text that reads back as the same double.
TEST_F(FetchPaths, NumericValuesAsDoubleAndText) {
  const double doubles[3][4] = {{123.4, -1234567.89, 12345678901234.5678, -999999999999999999.0},
                                {-0.5, 0.05, -0.0001, 0},
                                {0, 0, 0, 1}};
  for (const bool asText : {false, true}) {
    TOdbcStatement st(Session);
    ASSERT_TRUE(st.Exec(std::string("SELECT N4, N9, N18, D18 FROM ") + Table + " ORDER BY ID"));
    for (int r = 0; r < 3; ++r) {
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
      for (int c = 0; c < 4; ++c) {
        const auto column = static_cast<SQLUSMALLINT>(c + 1);
        double value = -1;
        SQLLEN length = 0;
        char text[64] = {0};
        if (asText) {
          ASSERT_EQ(SQLGetData(st, column, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << st.Diag();
          EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(text)));
          value = std::stod(text);
        } else {
          ASSERT_EQ(SQLGetData(st, column, SQL_C_DOUBLE, &value, 0, &length), SQL_SUCCESS) << st.Diag();
        }
        EXPECT_EQ(value, doubles[r][c]) << "row " << r + 1 << " column " << c + 1 << " " << text;
      }
    }
  }
}

}  // namespace odbc_fetch_paths_test
