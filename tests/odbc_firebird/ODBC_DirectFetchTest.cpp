// The fetch of a forward-only cursor straight from the client into the
// application's buffers, against the record store's road for the same
// calls: each scenario is run on a forward-only cursor (the direct road),
// on a forward-only cursor with a row limit and on a static cursor (both
// through the record store), and every return code, SQLSTATE with its row
// and column, buffer byte, length, indicator, row status and rows-fetched
// count is written to a transcript; the transcripts must be identical.
// The scenarios are the ones where the direct road does its own work:
// SQLGetData on unbound columns beside bound ones (in pieces), rebinding
// and unbinding between fetches (also to other buffers of the same type), row-wise binding with a moving bind
// offset, NULL without an indicator (22002, row error), truncation (01004
// with the full length), rowsets that end part-way and a fetch after the
// end, the row number and the cursor row count (forward-only cursors),
// retrieval switched off, every row of a rowset read back by SQLSetPos and
// SQLGetData (its last text column NULL, empty, short or of its whole
// length), and a cursor closed and executed again.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/odbc_firebird/ODBCConverterHarness.h"
#include "tests/odbc_firebird/FetchSuiteFixture.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_direct_fetch_test {

using namespace OdbcTest;

namespace {

constexpr const char* Table = "ODBC_DIRECT_FETCH";
constexpr int Rows = 23;

// Fills each of buffers (arrays or single values, whole) with 0x5A, so
// that bytes a call did not write are seen.
template <typename... TBuffer>
void Scribble(TBuffer&... buffers) {
  (std::memset(&buffers, 0x5A, sizeof buffers), ...);
}

// A transcript of what the application sees.
class TTranscript {
 public:
  explicit TTranscript(SQLHSTMT statement) : Statement(statement) {}
  void Call(const char* what, SQLRETURN rc) {
    Text += what;
    Text += " -> " + std::to_string(rc);
    ForEachStatementDiag(Statement, [&](const char* state, SQLLEN row, SQLINTEGER column) {
      Text += " " + std::string(state) + "@" + std::to_string(row) + ":" + std::to_string(column);
    });
    Text += "\n";
  }
  void Bytes(const char* what, const void* data, std::size_t size) {
    static const char Hex[] = "0123456789abcdef";
    Text += what;
    Text += " ";
    for (std::size_t i = 0; i < size; ++i) {
      const auto b = static_cast<const std::uint8_t*>(data)[i];
      Text += Hex[b >> 4];
      Text += Hex[b & 15];
    }
    Text += "\n";
  }
  void Value(const char* what, std::int64_t value) { Text += std::string(what) + " " + std::to_string(value) + "\n"; }
  std::string Text;

 private:
  SQLHSTMT Statement;
};

struct TRoad {
  const char* Name;
  SQLULEN Cursor;
  SQLULEN MaxRows;
};
constexpr TRoad Roads[] = {
    {"forward-only (direct)", SQL_CURSOR_FORWARD_ONLY, 0},
    {"forward-only with a row limit (record store)", SQL_CURSOR_FORWARD_ONLY, 1000},
    {"static (record store)", SQL_CURSOR_STATIC, 0},
};

// Sets the statement's cursor type and row limit for road (before it runs).
void SetRoad(SQLHSTMT st, const TRoad& road) {
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(road.Cursor), 0);
  if (road.MaxRows != 0) SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(road.MaxRows), 0);
}

// One scenario: sets attributes and binds on the executed statement, then
// fetches and reads, writing to the transcript.
struct TScenario {
  const char* Name;
  SQLULEN Rowset;
  std::function<void(SQLHSTMT, TTranscript&)> Run;
};

constexpr const char* Query = "SELECT ID, NAME, AMOUNT, TS, NOTE FROM ODBC_DIRECT_FETCH ORDER BY ID";

// Fetches to the end (and once more), recording each rowset with record.
void FetchAll(SQLHSTMT st, TTranscript& t, const std::function<void()>& record) {
  for (int guard = 0; guard < 100; ++guard) {
    const SQLRETURN rc = SQLFetch(st);
    t.Call("SQLFetch", rc);
    if (rc == SQL_NO_DATA) break;
    record();
  }
  t.Call("SQLFetch after the end", SQLFetch(st));
}

const TScenario Scenarios[] = {
    {"bound columns with SQLGetData in pieces on the others", 1,
     [](SQLHSTMT st, TTranscript& t) {
       SQLINTEGER id = 0;
       SQLLEN idLength = 0;
       char amount[8];
       SQLLEN amountLength = 0;
       t.Call("bind 1", SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idLength));
       t.Call("bind 3", SQLBindCol(st, 3, SQL_C_CHAR, amount, sizeof amount, &amountLength));
       FetchAll(st, t, [&] {
         t.Value("id", id);
         t.Bytes("amount", amount, sizeof amount);
         t.Value("amount length", amountLength);
         for (int piece = 0; piece < 6; ++piece) {
           char name[10];
           Scribble(name);
           SQLLEN length = 7;
           const SQLRETURN rc = SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &length);
           t.Call("get 2", rc);
           if (rc == SQL_NO_DATA) break;
           t.Bytes("name piece", name, sizeof name);
           t.Value("name length", length);
         }
         SQL_TIMESTAMP_STRUCT ts;
         Scribble(ts);
         SQLLEN length = 7;
         t.Call("get 4", SQLGetData(st, 4, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &length));
         t.Bytes("ts", &ts, sizeof ts);
         t.Value("ts length", length);
         wchar_t note[4];
         length = 7;
         Scribble(note);
         t.Call("get 5", SQLGetData(st, 5, SQL_C_WCHAR, note, 8, &length));
         t.Bytes("note", note, 8);
         t.Value("note length", length);
       });
     }},
    {"rebinding and unbinding between rowsets", 4,
     [](SQLHSTMT st, TTranscript& t) {
       SQLINTEGER id[4];
       SQLLEN idLength[4];
       char name[4][20];
       SQLLEN nameLength[4];
       SQLWCHAR wide[4][12];
       SQL_TIMESTAMP_STRUCT ts[4];
       SQLLEN tsLength[4];
       double amount[4];
       SQLLEN amountLength[4];
       SQLULEN fetched = 0;
       SQLUSMALLINT statuses[4];
       SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
       SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
       auto clear = [&] {
         Scribble(id, idLength, name, nameLength, ts, tsLength, amount, amountLength);
       };
       clear();
       t.Call("bind 1", SQLBindCol(st, 1, SQL_C_SLONG, id, 0, idLength));
       t.Call("bind 2", SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name[0], nameLength));
       t.Call("bind 3", SQLBindCol(st, 3, SQL_C_DOUBLE, amount, 0, amountLength));
       int rowset = 0;
       FetchAll(st, t, [&] {
         t.Value("fetched", static_cast<std::int64_t>(fetched));
         t.Bytes("statuses", statuses, sizeof statuses);
         SQLULEN number = 0;
         t.Call("row number", SQLGetStmtAttr(st, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr));
         t.Value("row number", static_cast<std::int64_t>(number));
         // A forward-only cursor counts the rows fetched so far; a static
         // one knows them all.
         SQLLEN cursorRows = -2;
         SQLGetDiagField(SQL_HANDLE_STMT, st, 0, SQL_DIAG_CURSOR_ROW_COUNT, &cursorRows, 0, nullptr);
         t.Value("cursor row count", cursorRows);
         t.Bytes("id", id, sizeof id);
         t.Bytes("id length", idLength, sizeof idLength);
         t.Bytes("name", name, sizeof name);
         t.Bytes("name length", nameLength, sizeof nameLength);
         t.Bytes("amount", amount, sizeof amount);
         t.Bytes("amount length", amountLength, sizeof amountLength);
         t.Bytes("ts", ts, sizeof ts);
         t.Bytes("ts length", tsLength, sizeof tsLength);
         if (++rowset == 2) {
           // Column 2 as UTF-16 into the same lengths, column 1 unbound,
           // column 4 bound, column 3 without its length array.
           t.Call("rebind 2", SQLBindCol(st, 2, SQL_C_WCHAR, wide, sizeof wide[0], nameLength));
           t.Call("unbind 1", SQLBindCol(st, 1, SQL_C_SLONG, nullptr, 0, nullptr));
           t.Call("bind 4", SQLBindCol(st, 4, SQL_C_TYPE_TIMESTAMP, ts, sizeof ts[0], tsLength));
           t.Call("rebind 3", SQLBindCol(st, 3, SQL_C_DOUBLE, amount, 0, nullptr));
           Scribble(wide);
         }
         if (rowset > 2) t.Bytes("wide", wide, sizeof wide);
         clear();
       });
     }},
    {"row-wise binding with a moving bind offset", 3,
     [](SQLHSTMT st, TTranscript& t) {
       struct TRow {
         SQLINTEGER Id;
         SQLLEN IdLength;
         char Name[6];
         SQLLEN NameLength;
         SQL_NUMERIC_STRUCT Amount;
         SQLLEN AmountLength;
       };
       TRow rows[6];
       Scribble(rows);
       SQLLEN offset = 0;
       SQLULEN fetched = 0;
       SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(TRow)), 0);
       SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
       SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
       t.Call("bind 1", SQLBindCol(st, 1, SQL_C_SLONG, &rows[0].Id, 0, &rows[0].IdLength));
       t.Call("bind 2", SQLBindCol(st, 2, SQL_C_CHAR, rows[0].Name, sizeof rows[0].Name, &rows[0].NameLength));
       t.Call("bind 3", SQLBindCol(st, 3, SQL_C_NUMERIC, &rows[0].Amount, sizeof rows[0].Amount, &rows[0].AmountLength));
       int rowset = 0;
       FetchAll(st, t, [&] {
         t.Value("fetched", static_cast<std::int64_t>(fetched));
         t.Bytes("rows", rows, sizeof rows);
         Scribble(rows);
         offset = (++rowset % 2) * static_cast<SQLLEN>(3 * sizeof(TRow));
       });
     }},
    {"the same types bound to other buffers between rowsets", 2,
     [](SQLHSTMT st, TTranscript& t) {
       SQLINTEGER first[2], second[2];
       SQLLEN firstLength[2], secondLength[2];
       double amount[2], other[2];
       auto clear = [&] {
         Scribble(first, second, firstLength, secondLength, amount, other);
       };
       clear();
       SQLHDESC ard = nullptr;
       SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
       t.Call("bind 1", SQLBindCol(st, 1, SQL_C_SLONG, first, 0, firstLength));
       t.Call("bind 3", SQLBindCol(st, 3, SQL_C_DOUBLE, amount, 0, nullptr));
       int rowset = 0;
       FetchAll(st, t, [&] {
         t.Bytes("first", first, sizeof first);
         t.Bytes("second", second, sizeof second);
         t.Bytes("first length", firstLength, sizeof firstLength);
         t.Bytes("second length", secondLength, sizeof secondLength);
         t.Bytes("amount", amount, sizeof amount);
         t.Bytes("other", other, sizeof other);
         clear();
         switch (++rowset % 3) {
           case 1:
             t.Call("rebind 1", SQLBindCol(st, 1, SQL_C_SLONG, second, 0, secondLength));
             t.Call("data 3", SQLSetDescField(ard, 3, SQL_DESC_DATA_PTR, other, 0));
             break;
           case 2:
             t.Call("data 1", SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, first, 0));
             t.Call("length 3", SQLSetDescField(ard, 3, SQL_DESC_OCTET_LENGTH_PTR, secondLength, 0));
             break;
           default:
             t.Call("rebind 1", SQLBindCol(st, 1, SQL_C_SLONG, first, 0, firstLength));
             t.Call("rebind 3", SQLBindCol(st, 3, SQL_C_DOUBLE, amount, 0, nullptr));
             break;
         }
       });
     }},
    {"NULL without an indicator and truncation", 5,
     [](SQLHSTMT st, TTranscript& t) {
       char note[5][4];
       char name[5][3];
       SQLLEN nameLength[5];
       SQLULEN fetched = 0;
       SQLUSMALLINT statuses[5];
       Scribble(note, name);
       SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
       SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
       t.Call("bind 5", SQLBindCol(st, 5, SQL_C_CHAR, note, sizeof note[0], nullptr));
       t.Call("bind 2", SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name[0], nameLength));
       FetchAll(st, t, [&] {
         t.Value("fetched", static_cast<std::int64_t>(fetched));
         t.Bytes("statuses", statuses, sizeof statuses);
         t.Bytes("note", note, sizeof note);
         t.Bytes("name", name, sizeof name);
         t.Bytes("name length", nameLength, sizeof nameLength);
         Scribble(note, name);
       });
     }},
    {"every row of a rowset read back by position, last row first", 4,
     [](SQLHSTMT st, TTranscript& t) {
       // The text columns stay unbound: each row's values are read from
       // what the rowset keeps of them, after the later rows of the rowset
       // were read in behind them.
       SQLINTEGER id[4];
       SQLLEN idLength[4];
       SQLULEN fetched = 0;
       Scribble(id);
       SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
       t.Call("bind 1", SQLBindCol(st, 1, SQL_C_SLONG, id, 0, idLength));
       FetchAll(st, t, [&] {
         t.Value("fetched", static_cast<std::int64_t>(fetched));
         for (SQLULEN row = fetched; row >= 1; --row) {
           t.Call("position", SQLSetPos(st, static_cast<SQLSETPOSIROW>(row), SQL_POSITION, SQL_LOCK_NO_CHANGE));
           t.Value("id", id[row - 1]);
           for (const SQLUSMALLINT column : {5, 2}) {
             char text[48];
             Scribble(text);
             SQLLEN length = 7;
             t.Call("get", SQLGetData(st, column, SQL_C_CHAR, text, sizeof text, &length));
             t.Bytes("text", text, sizeof text);
             t.Value("length", length);
           }
         }
         Scribble(id);
       });
     }},
    {"retrieval off, then on; closed and executed again", 7,
     [](SQLHSTMT st, TTranscript& t) {
       SQLINTEGER id[7];
       SQLLEN idLength[7];
       SQLULEN fetched = 0;
       Scribble(id);
       SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
       SQLSetStmtAttr(st, SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(SQL_RD_OFF), 0);
       t.Call("bind 1", SQLBindCol(st, 1, SQL_C_SLONG, id, 0, idLength));
       t.Call("SQLFetch", SQLFetch(st));
       t.Value("fetched", static_cast<std::int64_t>(fetched));
       t.Bytes("id", id, sizeof id);
       SQLSetStmtAttr(st, SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(SQL_RD_ON), 0);
       t.Call("SQLFetch", SQLFetch(st));
       t.Value("fetched", static_cast<std::int64_t>(fetched));
       t.Bytes("id", id, sizeof id);
       t.Call("close", SQLFreeStmt(st, SQL_CLOSE));
       t.Call("execute", SQLExecDirect(st, Text(Query), SQL_NTS));
       FetchAll(st, t, [&] {
         t.Value("fetched", static_cast<std::int64_t>(fetched));
         t.Bytes("id", id, sizeof id);
         t.Bytes("id length", idLength, sizeof idLength);
       });
     }},
};

// The transcript without the cursor row counts (which only a forward-only
// cursor shows growing).
std::string WithoutCursorRowCount(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    if (line.rfind("cursor row count", 0) != 0) kept += line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return kept;
}

// Runs a transcript on the static cursor's road and on every other road and
// expects them alike (cursor row counts aside); answers the static road's.
std::string ExpectAlikeOnEveryRoad(const std::function<std::string(const TRoad&)>& run) {
  const std::string reference = run(Roads[1]);
  EXPECT_NE(reference.find("SQLFetch -> 100"), std::string::npos) << reference;
  for (const TRoad& road : Roads) {
    if (&road == &Roads[1]) continue;
    EXPECT_EQ(WithoutCursorRowCount(run(road)), WithoutCursorRowCount(reference)) << road.Name;
  }
  return reference;
}

class DirectFetch : public TFetchSuiteTest {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string> rows;
    for (int i = 1; i <= Rows; ++i) {
      // NOTE, the last text column: NULL, empty, of its whole declared
      // length in characters of 3 and of 4 bytes, or short.
      const std::string note = i % 5 == 0   ? "NULL"
                               : i % 7 == 0 ? "''"
                               : i % 6 == 0 ? "'\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC'"
                               : i % 4 == 0 ? "'\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80'"
                                            : "'n" + std::to_string(i) + "'";
      rows.push_back(std::to_string(i) + ", 'name of row " + std::to_string(i) + " with some more text', " +
                     std::to_string(i * 1234567) + ".0625, TIMESTAMP '2026-12-14 22:08:00' + " + std::to_string(i) +
                     " * 1.001, " + note);
    }
    MakeSuiteTable(Table, "ID INTEGER NOT NULL, NAME VARCHAR(40), AMOUNT NUMERIC(18,4), TS TIMESTAMP, "
                   "NOTE VARCHAR(10) CHARACTER SET UTF8",
                   rows);
  }
  static void TearDownTestSuite() { DropSuiteTable(Table); }

  std::string Run(const TRoad& road, const TScenario& scenario) {
    TOdbcStatement st(Session);
    TTranscript t(st);
    SetRoad(st, road);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(scenario.Rowset), 0);
    t.Call("execute", SQLExecDirect(st, Text(Query), SQL_NTS));
    scenario.Run(st, t);
    return t.Text;
  }
};

}  // namespace

TEST_F(DirectFetch, EveryScenarioReadsAlikeOnEveryRoad) {
  for (const TScenario& scenario : Scenarios) {
    const std::string reference = Run(Roads[1], scenario);
    EXPECT_NE(reference.find("SQLFetch -> 100"), std::string::npos) << scenario.Name << "\n" << reference;
    if (std::string(scenario.Name).rfind("every row of a rowset", 0) == 0) {
      for (const char* length : {"length -1\n", "length 0\n", "length 30\n", "length 40\n"})
        EXPECT_NE(reference.find(length), std::string::npos) << length << reference;
    }
    for (const TRoad& road : Roads) {
      if (&road == &Roads[1]) continue;
      if (road.Cursor == SQL_CURSOR_FORWARD_ONLY)
        EXPECT_EQ(Run(road, scenario), reference) << scenario.Name << " / " << road.Name;
      else
        EXPECT_EQ(WithoutCursorRowCount(Run(road, scenario)), WithoutCursorRowCount(reference))
            << scenario.Name << " / " << road.Name;
    }
  }
}

// Readers kept from one rowset to the next follow every change of the
// binding, also those that leave the type alone: a data pointer set
// through the descriptor, another indicator, a new bind offset.
TEST_F(DirectFetch, TheNextRowsetGoesWhereTheBindingNowPoints) {
  for (const TRoad& road : Roads) {
    TOdbcStatement st(Session);
    SetRoad(st, road);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, Text(Query), SQL_NTS))) << road.Name;
    SQLINTEGER a[2] = {0, 0}, b[4] = {0, 0, 0, 0};
    SQLLEN aLength = 0, bLength[2] = {0, 0}, offset = 0;
    SQLHDESC ard = nullptr;
    SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
    ASSERT_EQ(SQLBindCol(st, 1, SQL_C_SLONG, a, 0, &aLength), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(a[0], 1) << road.Name;
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, b, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(a[0], 1) << road.Name;
    EXPECT_EQ(b[0], 2) << road.Name;
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, bLength, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, bLength, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(b[0], 3) << road.Name;
    EXPECT_EQ(bLength[0], 4) << road.Name;
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(b[0], 4) << road.Name;
    // The offset moves data and lengths alike (8 bytes: two values, one length).
    offset = sizeof(SQLLEN);
    bLength[1] = 0;
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(b[0], 4) << road.Name;
    EXPECT_EQ(b[2], 5) << road.Name;
    EXPECT_EQ(bLength[1], 4) << road.Name;
  }
}

namespace {

// Exact numbers of every storage width and scale, with their edge values:
// the direct road keeps the client's scaled integers and converts from
// them, the record store converts from its packed decimals.
constexpr const char* NumberTable = "ODBC_DIRECT_NUMBERS";
constexpr const char* NumberColumns =
    "N4_2 NUMERIC(4,2), N9_3 NUMERIC(9,3), N18_0 NUMERIC(18,0), N18_4 NUMERIC(18,4), D18_18 DECIMAL(18,18), "
    "D10_5 DECIMAL(10,5)";
constexpr int NumberColumnCount = 6;
const char* const NumberRows[] = {
    "0, 0, 0, 0, 0, 0",
    "327.67, 2147483.647, 9223372036854775807, 922337203685477.5807, 9.223372036854775807, 12345.6789",
    "-327.68, -2147483.648, -9223372036854775808, -922337203685477.5808, -9.223372036854775808, -0.00001",
    "-0.05, 0.001, 9007199254740993, 123.4, 0.000000000000000001, 99999.99999",
    "1.5, -1.5, -9007199254740992, -0.0001, -0.5, 100",
    "NULL, NULL, NULL, NULL, NULL, NULL",
};

struct TNumberTarget {
  const char* Name;
  SQLSMALLINT Type;
  SQLLEN Size;
  // The numeric structure's precision and scale (set through the ARD).
  SQLSMALLINT Precision = 38;
  SQLSMALLINT Scale = 6;
};
const TNumberTarget NumberTargets[] = {
    {"char", SQL_C_CHAR, 64},     {"short char", SQL_C_CHAR, 6},   {"wchar", SQL_C_WCHAR, 96},
    {"short wchar", SQL_C_WCHAR, 12}, {"one byte", SQL_C_CHAR, 1},
    {"double", SQL_C_DOUBLE, 8},  {"float", SQL_C_FLOAT, 4},       {"numeric", SQL_C_NUMERIC, 19},
    {"bigint", SQL_C_SBIGINT, 8}, {"long", SQL_C_SLONG, 4},        {"bit", SQL_C_BIT, 1},
    {"binary", SQL_C_BINARY, 40}, {"default", SQL_C_DEFAULT, 64},
    // The numeric structure at the column scales and below them (rounded),
    // at a precision the widest values overflow (22003), with more places
    // than 18 and with no whole digit.
    {"numeric 18,4", SQL_C_NUMERIC, 19, 18, 4},   {"numeric 38,0", SQL_C_NUMERIC, 19, 38, 0},
    {"numeric 5,2", SQL_C_NUMERIC, 19, 5, 2},     {"numeric 38,20", SQL_C_NUMERIC, 19, 38, 20},
    {"numeric 18,18", SQL_C_NUMERIC, 19, 18, 18}, {"numeric 1,0", SQL_C_NUMERIC, 19, 1, 0},
};

class DirectFetchNumbers : public TFetchSuiteTest {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string> rows;
    int id = 0;
    for (const char* row : NumberRows) rows.push_back(std::to_string(++id) + ", " + row);
    MakeSuiteTable(NumberTable, std::string("ID INTEGER, ") + NumberColumns, rows);
  }
  static void TearDownTestSuite() { DropSuiteTable(NumberTable); }

  // Every column into target, bound (rowset 4, column-wise, the numeric
  // structure at the target's precision and scale through the descriptor) or read
  // with SQLGetData (SQL_ARD_TYPE for the numeric structure).
  std::string Run(const TRoad& road, const TNumberTarget& target, bool bound) {
    TOdbcStatement st(Session);
    TTranscript t(st);
    SetRoad(st, road);
    const SQLULEN rowset = bound ? 4 : 1;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
    t.Call("execute", SQLExecDirect(st, Text(std::string("SELECT * FROM ") + NumberTable + " ORDER BY ID"),
                                    SQL_NTS));
    std::vector<std::uint8_t> data(static_cast<std::size_t>(NumberColumnCount * 4 * target.Size), 0x5A);
    std::vector<SQLLEN> lengths(NumberColumnCount * 4, 7);
    SQLHDESC ard = nullptr;
    SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
    auto column = [&](int c) { return data.data() + static_cast<std::size_t>(c * 4 * target.Size); };
    for (int c = 0; c < NumberColumnCount; ++c) {
      const auto number = static_cast<SQLUSMALLINT>(c + 2);
      if (bound) t.Call("bind", SQLBindCol(st, number, target.Type, column(c), target.Size, &lengths[c * 4]));
      if (target.Type == SQL_C_NUMERIC) {
        SQLSetDescField(ard, number, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0);
        SQLSetDescField(ard, number, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(SQLLEN{target.Precision}), 0);
        SQLSetDescField(ard, number, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(SQLLEN{target.Scale}), 0);
        if (bound) {
          SQLSetDescField(ard, number, SQL_DESC_DATA_PTR, column(c), 0);
          SQLSetDescField(ard, number, SQL_DESC_INDICATOR_PTR, &lengths[c * 4], 0);
          SQLSetDescField(ard, number, SQL_DESC_OCTET_LENGTH_PTR, &lengths[c * 4], 0);
        }
      }
    }
    FetchAll(st, t, [&] {
      if (!bound) {
        const SQLSMALLINT type = target.Type == SQL_C_NUMERIC ? SQL_ARD_TYPE : target.Type;
        for (int c = 0; c < NumberColumnCount; ++c)
          t.Call("get", SQLGetData(st, static_cast<SQLUSMALLINT>(c + 2), type, column(c), target.Size,
                                   &lengths[c * 4]));
      }
      t.Bytes("data", data.data(), data.size());
      t.Bytes("lengths", lengths.data(), lengths.size() * sizeof(SQLLEN));
      std::fill(data.begin(), data.end(), 0x5A);
      std::fill(lengths.begin(), lengths.end(), 7);
    });
    return t.Text;
  }
};

}  // namespace

TEST_F(DirectFetchNumbers, EveryTargetReadsAlikeOnEveryRoad) {
  for (const TNumberTarget& target : NumberTargets)
    for (const bool bound : {true, false}) {
      const std::string reference = Run(Roads[2], target, bound);
      EXPECT_NE(reference.find("SQLFetch -> 100"), std::string::npos) << target.Name << "\n" << reference;
      EXPECT_EQ(Run(Roads[0], target, bound), reference) << target.Name << (bound ? " bound" : " SQLGetData");
      EXPECT_EQ(Run(Roads[1], target, bound), reference) << target.Name << (bound ? " bound" : " SQLGetData");
    }
}

// Time stamps the direct road keeps in the client's form read alike on
// every road: the calendar's ends, days before 1858-11-17 and 1899-12-30,
// leap days, every fraction digit and NULL, bound as both time-stamp
// structures, as text, date and time, and read with SQLGetData as text.
TEST_F(DirectFetch, EdgeTimeStampsReadAlikeOnEveryRoad) {
  constexpr const char* StampTable = "ODBC_DIRECT_FETCH_TS";
  const char* const stamps[] = {"'0001-01-01 00:00:00'",      "'9999-12-31 23:59:59.9999'",
                                "'1858-11-17 00:00:00.0001'", "'1858-11-16 23:59:59.9999'",
                                "'1899-12-29 12:00:00.5'",    "'1899-12-30 00:00:00'",
                                "'1900-02-28 23:59:59.999'",  "'1900-03-01 00:00:00.0010'",
                                "'2000-02-29 12:30:06.1234'", "'1600-02-29 06:07:08.0009'",
                                "'2024-02-29 23:59:59.9999'", "NULL"};
  {
    TOdbcStatement st(Session);
    SQLExecDirect(st, Text(std::string("DROP TABLE ") + StampTable), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        st, Text(std::string("CREATE TABLE ") + StampTable + " (ID INTEGER NOT NULL, TS TIMESTAMP)"), SQL_NTS)));
    int id = 0;
    for (const char* stamp : stamps) {
      const std::string value = std::string(stamp) == "NULL" ? "NULL" : std::string("TIMESTAMP ") + stamp;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, Text("INSERT INTO " + std::string(StampTable) + " VALUES (" +
                                                     std::to_string(++id) + ", " + value + ")"),
                                              SQL_NTS)))
          << stamp;
    }
  }
  const std::string query = std::string("SELECT TS, TS, TS, TS, TS, TS FROM ") + StampTable + " ORDER BY ID";
  auto run = [&](const TRoad& road) {
    TOdbcStatement st(Session);
    TTranscript t(st);
    SetRoad(st, road);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    t.Call("execute", SQLExecDirect(st, Text(query), SQL_NTS));
    SQL_TIMESTAMP_STRUCT ts[3], odbc2[3];
    char text[3][32];
    SQL_DATE_STRUCT date[3];
    SQL_TIME_STRUCT time[3];
    SQLLEN lengths[5][3];
    auto clear = [&] {
      Scribble(ts, odbc2, text, date, time, lengths);
    };
    clear();
    t.Call("bind 1", SQLBindCol(st, 1, SQL_C_TYPE_TIMESTAMP, ts, sizeof ts[0], lengths[0]));
    t.Call("bind 2", SQLBindCol(st, 2, SQL_C_TIMESTAMP, odbc2, sizeof odbc2[0], lengths[1]));
    t.Call("bind 3", SQLBindCol(st, 3, SQL_C_CHAR, text, sizeof text[0], lengths[2]));
    t.Call("bind 4", SQLBindCol(st, 4, SQL_C_TYPE_DATE, date, sizeof date[0], lengths[3]));
    t.Call("bind 5", SQLBindCol(st, 5, SQL_C_TYPE_TIME, time, sizeof time[0], lengths[4]));
    FetchAll(st, t, [&] {
      t.Bytes("ts", ts, sizeof ts);
      t.Bytes("odbc2", odbc2, sizeof odbc2);
      t.Bytes("text", text, sizeof text);
      t.Bytes("date", date, sizeof date);
      t.Bytes("time", time, sizeof time);
      t.Bytes("lengths", lengths, sizeof lengths);
      SQLWCHAR wide[32];
      Scribble(wide);
      SQLLEN length = 7;
      t.Call("get 6", SQLGetData(st, 6, SQL_C_WCHAR, wide, sizeof wide, &length));
      t.Bytes("wide", wide, sizeof wide);
      t.Value("wide length", length);
      clear();
    });
    return t.Text;
  };
  const std::string reference = ExpectAlikeOnEveryRoad(run);
  // 9999-12-31 23:59:59.9999 arrives whole: 270f 0c00 1f00 1700 3b00 3b00, 999900000 ns.
  EXPECT_NE(reference.find("0f270c001f0017003b003b006043993b"), std::string::npos) << reference;
  DropSuiteTable(StampTable);
}

// Dates and times of day the direct road keeps in the client's form read
// alike on every road: the calendar's ends, days around 1858-11-17 and
// 1899-12-30, leap days, the day's ends, every fraction digit and NULL,
// bound as both date and time structures, as text and as time stamps, and
// read with SQLGetData as structures and as wide text.
TEST_F(DirectFetch, EdgeDatesAndTimesReadAlikeOnEveryRoad) {
  constexpr const char* DateTable = "ODBC_DIRECT_FETCH_DT";
  const char* const values[][2] = {
      {"'0001-01-01'", "'00:00:00'"},       {"'9999-12-31'", "'23:59:59.9999'"},
      {"'1858-11-17'", "'00:00:00.0001'"},  {"'1858-11-16'", "'23:59:59'"},
      {"'1899-12-29'", "'12:00:00.5'"},     {"'1899-12-30'", "'00:00:01'"},
      {"'1900-02-28'", "'23:59:59.999'"},   {"'1900-03-01'", "'00:00:00.0010'"},
      {"'2000-02-29'", "'12:30:06.1234'"},  {"'1600-02-29'", "'06:07:08.0009'"},
      {"'2024-02-29'", "'00:00:00.0000'"},  {"NULL", "NULL"}};
  {
    TOdbcStatement st(Session);
    SQLExecDirect(st, Text(std::string("DROP TABLE ") + DateTable), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        st, Text(std::string("CREATE TABLE ") + DateTable + " (ID INTEGER NOT NULL, D DATE, T TIME)"), SQL_NTS)));
    int id = 0;
    for (const auto& v : values) {
      const std::string date = std::string(v[0]) == "NULL" ? "NULL" : std::string("DATE ") + v[0];
      const std::string time = std::string(v[1]) == "NULL" ? "NULL" : std::string("TIME ") + v[1];
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, Text("INSERT INTO " + std::string(DateTable) + " VALUES (" +
                                                     std::to_string(++id) + ", " + date + ", " + time + ")"),
                                              SQL_NTS)))
          << v[0] << " " << v[1];
    }
  }
  const std::string query =
      std::string("SELECT D, D, D, D, T, T, T, T, D, T, T, D, T FROM ") + DateTable + " ORDER BY ID";
  auto run = [&](const TRoad& road) {
    TOdbcStatement st(Session);
    TTranscript t(st);
    SetRoad(st, road);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    t.Call("execute", SQLExecDirect(st, Text(query), SQL_NTS));
    SQL_DATE_STRUCT date, odbc2Date;
    SQL_TIME_STRUCT time, odbc2Time;
    SQL_TIMESTAMP_STRUCT dateStamp, timeStamp;
    char dateText[32], timeText[32], shortDate[6], shortTime[6];
    SQLLEN lengths[10];
    auto clear = [&] {
      Scribble(date, odbc2Date, time, odbc2Time, dateStamp, timeStamp, dateText, timeText, shortDate, shortTime,
               lengths);
    };
    clear();
    // Texts too long for their buffers too.
    t.Call("bind 12", SQLBindCol(st, 12, SQL_C_CHAR, shortDate, sizeof shortDate, &lengths[8]));
    t.Call("bind 13", SQLBindCol(st, 13, SQL_C_CHAR, shortTime, sizeof shortTime, &lengths[9]));
    t.Call("bind 1", SQLBindCol(st, 1, SQL_C_TYPE_DATE, &date, sizeof date, &lengths[0]));
    t.Call("bind 2", SQLBindCol(st, 2, SQL_C_DATE, &odbc2Date, sizeof odbc2Date, &lengths[1]));
    t.Call("bind 3", SQLBindCol(st, 3, SQL_C_CHAR, dateText, sizeof dateText, &lengths[2]));
    t.Call("bind 4", SQLBindCol(st, 4, SQL_C_TYPE_TIMESTAMP, &dateStamp, sizeof dateStamp, &lengths[3]));
    t.Call("bind 5", SQLBindCol(st, 5, SQL_C_TYPE_TIME, &time, sizeof time, &lengths[4]));
    t.Call("bind 6", SQLBindCol(st, 6, SQL_C_TIME, &odbc2Time, sizeof odbc2Time, &lengths[5]));
    t.Call("bind 7", SQLBindCol(st, 7, SQL_C_CHAR, timeText, sizeof timeText, &lengths[6]));
    t.Call("bind 8", SQLBindCol(st, 8, SQL_C_TYPE_TIMESTAMP, &timeStamp, sizeof timeStamp, &lengths[7]));
    FetchAll(st, t, [&] {
      t.Bytes("date", &date, sizeof date);
      t.Bytes("odbc2 date", &odbc2Date, sizeof odbc2Date);
      t.Bytes("date text", dateText, sizeof dateText);
      t.Bytes("date stamp", &dateStamp, sizeof dateStamp);
      t.Bytes("time", &time, sizeof time);
      t.Bytes("odbc2 time", &odbc2Time, sizeof odbc2Time);
      t.Bytes("time text", timeText, sizeof timeText);
      t.Bytes("time stamp", &timeStamp, sizeof timeStamp);
      t.Bytes("short date", shortDate, sizeof shortDate);
      t.Bytes("short time", shortTime, sizeof shortTime);
      t.Bytes("lengths", lengths, sizeof lengths);
      SQL_DATE_STRUCT gotDate;
      SQL_TIME_STRUCT gotTime;
      SQLWCHAR wide[32];
      Scribble(gotDate, gotTime, wide);
      SQLLEN length[3] = {7, 7, 7};
      t.Call("get 9", SQLGetData(st, 9, SQL_C_TYPE_DATE, &gotDate, sizeof gotDate, &length[0]));
      t.Call("get 10", SQLGetData(st, 10, SQL_C_TYPE_TIME, &gotTime, sizeof gotTime, &length[1]));
      t.Call("get 11", SQLGetData(st, 11, SQL_C_WCHAR, wide, sizeof wide, &length[2]));
      t.Bytes("got date", &gotDate, sizeof gotDate);
      t.Bytes("got time", &gotTime, sizeof gotTime);
      t.Bytes("wide", wide, sizeof wide);
      t.Bytes("got lengths", length, sizeof length);
      clear();
    });
    return t.Text;
  };
  const std::string reference = ExpectAlikeOnEveryRoad(run);
  // 9999-12-31 arrives whole: 0f27 0c00 1f00; 23:59:59 too: 1700 3b00 3b00.
  EXPECT_NE(reference.find("0f270c001f00"), std::string::npos) << reference;
  EXPECT_NE(reference.find("17003b003b00"), std::string::npos) << reference;
  DropSuiteTable(DateTable);
}

// Integers read as SQL_C_CHAR give their decimal digits on every road, bound
// and through SQLGetData: the extremes of SMALLINT, INTEGER and BIGINT, zero,
// -1 and a seeded spread; a buffer too short for the digits is 22003, as
// the integer routine reports it.
TEST_F(DirectFetch, IntegersAsTextGiveTheirDigitsOnEveryRoad) {
  constexpr const char* IntTable = "ODBC_DIRECT_FETCH_INT";
  struct TRow {
    std::int16_t S;
    std::int32_t I;
    std::int64_t B;
  };
  std::vector<TRow> rows = {{0, 0, 0},
                            {-1, -1, -1},
                            {INT16_MIN, INT32_MIN, INT64_MIN},
                            {INT16_MAX, INT32_MAX, INT64_MAX},
                            {1, 10, 1000000000000000000}};
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t r = random();
    const int shift = static_cast<int>(random() % 64);
    rows.push_back({static_cast<std::int16_t>(r), static_cast<std::int32_t>(r >> 16),
                    static_cast<std::int64_t>(r) >> shift});
  }
  {
    TOdbcStatement st(Session);
    SQLExecDirect(st, Text(std::string("DROP TABLE ") + IntTable), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        st, Text(std::string("CREATE TABLE ") + IntTable + " (ID INTEGER NOT NULL, S SMALLINT, I INTEGER, B BIGINT)"),
        SQL_NTS)));
    int id = 0;
    for (const TRow& row : rows)
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
          st, Text("INSERT INTO " + std::string(IntTable) + " VALUES (" + std::to_string(++id) + ", " +
                   std::to_string(row.S) + ", " + std::to_string(row.I) + ", " + std::to_string(row.B) + ")"),
          SQL_NTS)));
  }
  const std::string query = std::string("SELECT S, I, B, B FROM ") + IntTable + " ORDER BY ID";
  for (const TRoad& road : Roads) {
    SCOPED_TRACE(road.Name);
    TOdbcStatement st(Session);
    SetRoad(st, road);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, Text(query), SQL_NTS)));
    char s[8], i[16], b[24];
    SQLLEN ls = 0, li = 0, lb = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 1, SQL_C_CHAR, s, sizeof s, &ls)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 2, SQL_C_CHAR, i, sizeof i, &li)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 3, SQL_C_CHAR, b, sizeof b, &lb)));
    for (const TRow& row : rows) {
      const std::string where = std::to_string(row.B);
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << where;
      EXPECT_EQ(std::string(s), std::to_string(row.S)) << where;
      EXPECT_EQ(ls, static_cast<SQLLEN>(std::to_string(row.S).size())) << where;
      EXPECT_EQ(std::string(i), std::to_string(row.I)) << where;
      EXPECT_EQ(li, static_cast<SQLLEN>(std::to_string(row.I).size())) << where;
      EXPECT_EQ(std::string(b), std::to_string(row.B)) << where;
      EXPECT_EQ(lb, static_cast<SQLLEN>(std::to_string(row.B).size())) << where;
      char got[24];
      SQLLEN length = 0;
      ASSERT_EQ(SQLGetData(st, 4, SQL_C_CHAR, got, sizeof got, &length), SQL_SUCCESS) << where;
      EXPECT_EQ(std::string(got), std::to_string(row.B)) << where;
      EXPECT_EQ(length, static_cast<SQLLEN>(std::to_string(row.B).size())) << where;
    }
    EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
  }
  {
    // Too short: INT64_MIN's 20 characters into 8 bytes.
    TOdbcStatement st(Session);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        st, Text(std::string("SELECT B FROM ") + IntTable + " WHERE B = " + std::to_string(INT64_MIN)), SQL_NTS)));
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
    char shortText[8];
    SQLLEN length = 7;
    EXPECT_EQ(SQLGetData(st, 1, SQL_C_CHAR, shortText, sizeof shortText, &length), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22003");
  }
  DropSuiteTable(IntTable);
}

// Doubles read as SQL_C_CHAR give the text of the double routine with the
// driver's settings on every road, bound and through SQLGetData: zero,
// signs, the extremes, sums with binary noise and a seeded spread of bit
// patterns.
TEST_F(DirectFetch, DoublesAsTextGiveTheRoutinesTextOnEveryRoad) {
  constexpr const char* DoubleTable = "ODBC_DIRECT_FETCH_DBL";
  std::vector<double> values = {0.0, -1.0, 1.5, 0.1 + 0.2, 1.0 / 3, 3.141592653589793, 1e300, -1e-300,
                                123456789012345678.0, 4.9406564584124654e-324, 1.7976931348623157e308};
  std::mt19937_64 random(20261215);
  while (values.size() < 60) {
    double v = 0;
    const std::uint64_t bits = random();
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  {
    TOdbcStatement st(Session);
    SQLExecDirect(st, Text(std::string("DROP TABLE ") + DoubleTable), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        st, Text(std::string("CREATE TABLE ") + DoubleTable + " (ID INTEGER NOT NULL, D DOUBLE PRECISION)"),
        SQL_NTS)));
    SQLDOUBLE bound = 0;
    SQLINTEGER id = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLPrepare(st, Text("INSERT INTO " + std::string(DoubleTable) + " VALUES (?, ?)"), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &bound, 0, nullptr)));
    for (double v : values) {
      ++id;
      bound = v;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << v;
    }
  }
  const std::string query = std::string("SELECT D, D, D FROM ") + DoubleTable + " ORDER BY ID";
  for (const TRoad& road : Roads) {
    SCOPED_TRACE(road.Name);
    TOdbcStatement st(Session);
    SetRoad(st, road);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, Text(query), SQL_NTS)));
    char text[64];
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 1, SQL_C_CHAR, text, sizeof text, &length)));
    for (double v : values) {
      ODBCConverterHarness::TCall routine;
      ASSERT_EQ(routine.Get(dtFloat, dtString, &v, 8, 64), csSuccess) << v;
      const std::string expected = routine.Text();
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << expected;
      EXPECT_EQ(std::string(text), expected);
      EXPECT_EQ(length, static_cast<SQLLEN>(expected.size())) << expected;
      char got[64];
      SQLLEN gotLength = 0;
      ASSERT_EQ(SQLGetData(st, 2, SQL_C_CHAR, got, sizeof got, &gotLength), SQL_SUCCESS) << expected;
      EXPECT_EQ(std::string(got), expected);
      EXPECT_EQ(gotLength, static_cast<SQLLEN>(expected.size())) << expected;
      // Into 8 characters: the routine's bytes and status (01004 when only
      // fraction digits are lost, 22003 when whole digits are).
      ODBCConverterHarness::TCall shortRoutine;
      const TConvertStatus status = shortRoutine.Get(dtFloat, dtString, &v, 8, 8, 0, true);
      char shortText[9];
      SQLLEN shortLength = 0;
      const SQLRETURN rc = SQLGetData(st, 3, SQL_C_CHAR, shortText, sizeof shortText, &shortLength);
      EXPECT_EQ(std::string(shortText), shortRoutine.Text()) << expected;
      if (status == csSuccess) {
        EXPECT_EQ(rc, SQL_SUCCESS) << expected;
        EXPECT_EQ(shortLength, static_cast<SQLLEN>(expected.size())) << expected;
      } else if (status == csValueOverflow) {
        EXPECT_EQ(rc, SQL_ERROR) << expected;
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22003") << expected;
      } else {
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << expected;
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "01004") << expected;
        // A text with an exponent is cut as the same number without it: the
        // length is that text's, as the routine reports it.
        EXPECT_EQ(shortLength, static_cast<SQLLEN>(shortRoutine.Info.SourceLen)) << expected;
        if (expected.find('E') == std::string::npos) {
          EXPECT_EQ(shortLength, static_cast<SQLLEN>(expected.size())) << expected;
        }
      }
    }
    EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
  }
  DropSuiteTable(DoubleTable);
}

// Text columns read as SQL_C_CHAR give their stored bytes on every road:
// bound into a buffer that holds them and into one that does not (01004,
// the full length), and through SQLGetData in pieces of 7 bytes, whose
// concatenation is the value and whose lengths count what is left; the
// empty text, NULL, multi-byte UTF-8, the declared 40 characters in three-
// and four-byte characters (every byte the client may write) and a seeded
// spread of lengths; then all rows again in rowsets of 8.
TEST_F(DirectFetch, TextColumnsGiveTheirBytesWholeAndInPiecesOnEveryRoad) {
  constexpr const char* TextTable = "ODBC_DIRECT_FETCH_TEXT";
  std::string euros, emoji;
  for (int i = 0; i < 40; ++i) {
    euros += "\xE2\x82\xAC";
    emoji += "\xF0\x9F\x98\x80";
  }
  std::vector<std::string> values = {"",    "a",  "exactly8", std::string(40, 'z'), "\xC3\x84\xC3\x96\xC3\x9C \xE2\x82\xAC 1",
                                     euros, emoji};
  std::mt19937 random(20261215);
  for (int i = 0; i < 25; ++i) {
    std::string v(random() % 41, ' ');
    // Printable ASCII without the quote.
    for (char& c : v) c = static_cast<char>('(' + random() % 80);
    values.push_back(v);
  }
  {
    TOdbcStatement st(Session);
    SQLExecDirect(st, Text(std::string("DROP TABLE ") + TextTable), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        st, Text(std::string("CREATE TABLE ") + TextTable + " (ID INTEGER NOT NULL, V VARCHAR(40) CHARACTER SET UTF8)"),
        SQL_NTS)));
    int id = 0;
    for (const std::string& v : values)
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
          st, Text("INSERT INTO " + std::string(TextTable) + " VALUES (" + std::to_string(++id) + ", '" + v + "')"),
          SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        st, Text("INSERT INTO " + std::string(TextTable) + " VALUES (" + std::to_string(++id) + ", NULL)"), SQL_NTS)));
  }
  const std::string query = std::string("SELECT V, V, V FROM ") + TextTable + " ORDER BY ID";
  for (const TRoad& road : Roads) {
    SCOPED_TRACE(road.Name);
    TOdbcStatement st(Session);
    SetRoad(st, road);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, Text(query), SQL_NTS)));
    char whole[256], shortText[6];
    SQLLEN wholeLength = 0, shortLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 1, SQL_C_CHAR, whole, sizeof whole, &wholeLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 2, SQL_C_CHAR, shortText, sizeof shortText, &shortLength)));
    for (const std::string& v : values) {
      const SQLRETURN rc = SQLFetch(st);
      const auto size = static_cast<SQLLEN>(v.size());
      EXPECT_EQ(rc, v.size() < sizeof shortText ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << v;
      if (rc == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "01004") << v;
      }
      EXPECT_EQ(std::string(whole), v);
      EXPECT_EQ(wholeLength, size) << v;
      EXPECT_EQ(std::string(shortText), v.substr(0, sizeof shortText - 1));
      EXPECT_EQ(shortLength, size) << v;
      std::string pieces;
      for (SQLLEN left = size;;) {
        char piece[8];
        Scribble(piece);
        SQLLEN length = -7;
        const SQLRETURN got = SQLGetData(st, 3, SQL_C_CHAR, piece, sizeof piece, &length);
        if (got == SQL_NO_DATA) break;
        ASSERT_TRUE(SQL_SUCCEEDED(got)) << v;
        EXPECT_EQ(length, left) << v;
        EXPECT_EQ(got, left < static_cast<SQLLEN>(sizeof piece) ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << v;
        pieces += piece;
        left -= std::min<SQLLEN>(left, sizeof piece - 1);
        ASSERT_LE(pieces.size(), v.size()) << v;
      }
      EXPECT_EQ(pieces, v);
    }
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(wholeLength, SQL_NULL_DATA);
    SQLLEN length = 0;
    char piece[8];
    EXPECT_EQ(SQLGetData(st, 3, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
    EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
  }
  // Rowsets of 8: every row of a rowset keeps its own bytes until the next.
  constexpr SQLULEN Rowset = 8;
  for (const TRoad& road : Roads) {
    SCOPED_TRACE(road.Name);
    TOdbcStatement st(Session);
    SetRoad(st, road);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(Rowset), 0);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, Text(query), SQL_NTS)));
    std::vector<char> texts(Rowset * 256);
    std::vector<SQLLEN> lengths(Rowset);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 1, SQL_C_CHAR, texts.data(), 256, lengths.data())));
    std::size_t row = 0;
    for (SQLRETURN rc; (rc = SQLFetch(st)) != SQL_NO_DATA;) {
      ASSERT_TRUE(SQL_SUCCEEDED(rc));
      for (SQLULEN i = 0; i < fetched; ++i, ++row) {
        if (row == values.size()) {
          EXPECT_EQ(lengths[i], SQL_NULL_DATA);
          continue;
        }
        ASSERT_LT(row, values.size());
        EXPECT_EQ(std::string(texts.data() + i * 256), values[row]) << "row " << row;
        EXPECT_EQ(lengths[i], static_cast<SQLLEN>(values[row].size())) << "row " << row;
      }
    }
    EXPECT_EQ(row, values.size() + 1);
  }
  DropSuiteTable(TextTable);
}

}  // namespace odbc_direct_fetch_test
