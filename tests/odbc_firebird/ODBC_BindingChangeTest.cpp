// Bound columns keep the way their values are read from one fetch to the
// next only while nothing it was made from changed: each case below binds
// column 1 (the row's number) and column 2 (a text), fetches a row, changes
// the binding by one call (a new buffer or type through SQLBindCol, a
// descriptor field, a whole descriptor record, a copied descriptor,
// another descriptor, the bind type, a refresh under another bind offset,
// unbinding all and binding again, a
// new execution of another statement text), fetches the next row and
// checks where and how it arrived. Each case runs on a forward-only cursor
// (the direct road) and on a static cursor (the record store).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/odbc_firebird/FetchSuiteFixture.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

constexpr const char* Table = "ODBC_BINDING_CHANGE";
constexpr const char* Query = "SELECT ID, NAME FROM ODBC_BINDING_CHANGE ORDER BY ID";

// What a case binds first and reads back: the first row went to Id / Name.
struct TBuffers {
  SQLINTEGER Id[2] = {0, 0};
  SQLLEN IdLength[2] = {0, 0};
  char Name[2][16] = {};
  SQLLEN NameLength[2] = {0, 0};
  SQLINTEGER OtherId[2] = {0, 0};
  SQLLEN OtherLength[2] = {0, 0};
  char IdText[2][12] = {};
  char Short[2][4] = {};
};

struct TCase {
  const char* Name;
  // Changes the binding after the first row (st: the statement, ard: its
  // application row descriptor).
  std::function<void(SQLHSTMT st, SQLHDESC ard, TBuffers& b)> Change;
  // Checks the second row (ID 2, NAME "second") where the change put it.
  std::function<void(const TBuffers& b, const std::string& where)> Check;
};

void ExpectOk(SQLRETURN rc, const char* what) { EXPECT_TRUE(SQL_SUCCEEDED(rc)) << what << " -> " << rc; }

const TCase Cases[] = {
    {"SQLBindCol to another buffer of the same type",
     [](SQLHSTMT st, SQLHDESC, TBuffers& b) { ExpectOk(SQLBindCol(st, 1, SQL_C_SLONG, b.OtherId, 0, b.OtherLength), "bind"); },
     [](const TBuffers& b, const std::string& where) {
       EXPECT_EQ(b.Id[0], 1) << where;
       EXPECT_EQ(b.OtherId[0], 2) << where;
       EXPECT_EQ(b.OtherLength[0], 4) << where;
     }},
    {"SQLBindCol to text at the same address",
     [](SQLHSTMT st, SQLHDESC, TBuffers& b) {
       ExpectOk(SQLBindCol(st, 1, SQL_C_CHAR, b.Id, sizeof b.Id, b.IdLength), "bind");
     },
     [](const TBuffers& b, const std::string& where) {
       EXPECT_STREQ(reinterpret_cast<const char*>(b.Id), "2") << where;
       EXPECT_EQ(b.IdLength[0], 1) << where;
     }},
    {"SQL_DESC_CONCISE_TYPE, DATA_PTR and OCTET_LENGTH through the descriptor",
     [](SQLHSTMT, SQLHDESC ard, TBuffers& b) {
       ExpectOk(SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), 0), "type");
       ExpectOk(SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(sizeof b.IdText[0]), 0),
                "length");
       ExpectOk(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, b.IdText, 0), "data");
     },
     [](const TBuffers& b, const std::string& where) {
       EXPECT_STREQ(b.IdText[0], "2") << where;
       EXPECT_EQ(b.Id[0], 1) << where;
     }},
    {"SQL_DESC_OCTET_LENGTH shorter (and the data pointer again): the text is cut",
     [](SQLHSTMT, SQLHDESC ard, TBuffers& b) {
       ExpectOk(SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(4), 0), "length");
       ExpectOk(SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, b.Name, 0), "data");
     },
     [](const TBuffers& b, const std::string& where) {
       EXPECT_STREQ(b.Name[0], "sec") << where;
       EXPECT_EQ(b.NameLength[0], 6) << where;
     }},
    {"SQLSetDescRec: text into the short buffer with another length array",
     [](SQLHSTMT, SQLHDESC ard, TBuffers& b) {
       ExpectOk(SQLSetDescRec(ard, 2, SQL_C_CHAR, 0, sizeof b.Short[0], 0, 0, b.Short, b.OtherLength, b.OtherLength),
                "record");
     },
     [](const TBuffers& b, const std::string& where) {
       EXPECT_STREQ(b.Short[0], "sec") << where;
       EXPECT_EQ(b.OtherLength[0], 6) << where;
       EXPECT_STREQ(b.Name[0], "first") << where;
     }},
    {"SQLFreeStmt(SQL_UNBIND) and the same binding again",
     [](SQLHSTMT st, SQLHDESC, TBuffers& b) {
       ExpectOk(SQLFreeStmt(st, SQL_UNBIND), "unbind");
       ExpectOk(SQLBindCol(st, 2, SQL_C_CHAR, b.Name, sizeof b.Name[0], b.NameLength), "bind 2");
     },
     [](const TBuffers& b, const std::string& where) {
       // Column 1 is no longer bound: its buffer keeps the first row.
       EXPECT_EQ(b.Id[0], 1) << where;
       EXPECT_STREQ(b.Name[0], "second") << where;
     }},
    {"SQLSetPos(SQL_REFRESH) under a bind offset, then the offset back to 0",
     [](SQLHSTMT st, SQLHDESC, TBuffers&) {
       // The refresh reads row 1 through readers made for offset 16 (all
       // targets stay inside the buffers); the next fetch is back at 0.
       static SQLLEN offset = 0;
       offset = 16;
       ExpectOk(SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), "offset");
       // A forward-only cursor may refuse the refresh: the fetch after it
       // is checked all the same.
       SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
       offset = 0;
     },
     [](const TBuffers& b, const std::string& where) {
       EXPECT_EQ(b.Id[0], 2) << where;
       EXPECT_EQ(b.IdLength[0], 4) << where;
       EXPECT_STREQ(b.Name[0], "second") << where;
     }},
    {"SQL_ATTR_ROW_BIND_TYPE: row-wise with a stride of 8",
     [](SQLHSTMT st, SQLHDESC, TBuffers&) {
       ExpectOk(SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(8), 0), "bind type");
     },
     [](const TBuffers& b, const std::string& where) {
       // One row: the stride does not move row 0.
       EXPECT_EQ(b.Id[0], 2) << where;
       EXPECT_STREQ(b.Name[0], "second") << where;
     }},
};

class BindingChange : public TFetchSuiteTest {
 protected:
  static void SetUpTestSuite() {
    const char* const names[] = {"first", "second", "third", "fourth", "fifth"};
    std::vector<std::string> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back(std::to_string(i) + ", '" + names[i - 1] + "'");
    MakeSuiteTable(Table, "ID INTEGER NOT NULL, NAME VARCHAR(10)", rows);
  }
  static void TearDownTestSuite() { DropSuiteTable(Table); }
};

constexpr SQLULEN Cursors[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC};

std::string CursorName(SQLULEN cursor) { return cursor == SQL_CURSOR_STATIC ? "static" : "forward-only"; }

// Runs Query on st with a cursor of type cursor.
bool OpenQuery(SQLHSTMT st, SQLULEN cursor) {
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0);
  return SQL_SUCCEEDED(SQLExecDirect(st, Text(Query), SQL_NTS));
}

}  // namespace

TEST_F(BindingChange, TheNextFetchFollowsEveryChangeOfTheBinding) {
  for (SQLULEN cursor : Cursors) {
    for (const TCase& c : Cases) {
      const std::string where = std::string(c.Name) + (cursor == SQL_CURSOR_STATIC ? " (static)" : " (forward-only)");
      TOdbcStatement st(Session);
      SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, Text(Query), SQL_NTS))) << where;
      SQLHDESC ard = nullptr;
      SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
      TBuffers b;
      ASSERT_EQ(SQLBindCol(st, 1, SQL_C_SLONG, b.Id, 0, b.IdLength), SQL_SUCCESS) << where;
      ASSERT_EQ(SQLBindCol(st, 2, SQL_C_CHAR, b.Name, sizeof b.Name[0], b.NameLength), SQL_SUCCESS) << where;
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << where;
      EXPECT_EQ(b.Id[0], 1) << where;
      EXPECT_STREQ(b.Name[0], "first") << where;
      c.Change(st, ard, b);
      const SQLRETURN rc = SQLFetch(st);
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << where << " -> " << rc;
      c.Check(b, where);
    }
  }
}

// Another descriptor of the application and a new execution with other
// column types: the readers of the earlier ones are not used again.
TEST_F(BindingChange, AnotherDescriptorAndAnotherResultAreReadAfresh) {
  for (SQLULEN cursor : Cursors) {
    const std::string where = CursorName(cursor);
    TOdbcStatement st(Session);
    ASSERT_TRUE(OpenQuery(st, cursor)) << where;
    SQLINTEGER id[1] = {0};
    SQLLEN idLength[1] = {0};
    // The implicit descriptor's handle, asked for while it is the
    // statement's (the driver manager answers the last one set later on).
    SQLHDESC implicit = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &implicit, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(st, 1, SQL_C_SLONG, id, 0, idLength), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << where;
    EXPECT_EQ(id[0], 1) << where;
    // An explicitly allocated descriptor as the statement's ARD, bound to
    // text.
    SQLHDBC connection = Session.Dbc;
    SQLHDESC own = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, connection, &own), SQL_SUCCESS);
    char text[1][12] = {};
    SQLLEN textLength[1] = {0};
    ASSERT_EQ(SQLSetDescRec(own, 1, SQL_C_CHAR, 0, sizeof text[0], 0, 0, text, textLength, textLength), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, own, 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << where;
    EXPECT_STREQ(text[0], "2") << where;
    EXPECT_EQ(id[0], 1) << where;
    // Back to the implicit descriptor, whose binding is as it was.
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << where;
    EXPECT_EQ(id[0], 3) << where;
    // The explicit descriptor copied into the implicit one: text again.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << where;
    EXPECT_EQ(id[0], 4) << where;
    ASSERT_EQ(SQLCopyDesc(own, implicit), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << where;
    EXPECT_STREQ(text[0], "5") << where;
    EXPECT_EQ(id[0], 4) << where;
    ASSERT_EQ(SQLBindCol(st, 1, SQL_C_SLONG, id, 0, idLength), SQL_SUCCESS);
    // The same binding over another statement text whose column 1 is text.
    ASSERT_EQ(SQLFreeStmt(st, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(st, Text(std::string("SELECT CAST(ID * 10 AS VARCHAR(8)), NAME FROM ") + Table + " ORDER BY ID"),
                      SQL_NTS)))
        << where;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << where;
    EXPECT_EQ(id[0], 10) << where;
    SQLFreeHandle(SQL_HANDLE_DESC, own);
  }
}

// SQLGetData repeated with the same target reads each row afresh, in
// pieces when the buffer is short, and after a call that failed a call
// with the earlier target reads as before.
TEST_F(BindingChange, SQLGetDataFollowsEveryTarget) {
  for (SQLULEN cursor : Cursors) {
    const std::string where = CursorName(cursor);
    TOdbcStatement st(Session);
    ASSERT_TRUE(OpenQuery(st, cursor)) << where;
    char name[16] = {};
    char piece[4] = {};
    SQLINTEGER id = 0;
    SQLLEN length = 0;
    // Rows 1 and 2: the same target twice, then nothing more.
    for (const char* expected : {"first", "second"}) {
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << where;
      ASSERT_EQ(SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS) << where;
      EXPECT_STREQ(name, expected) << where;
      EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(expected))) << where;
      EXPECT_EQ(SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_NO_DATA) << where;
    }
    // Row 3: in pieces of three characters.
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << where;
    ASSERT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &id, sizeof id, &length), SQL_SUCCESS) << where;
    EXPECT_EQ(id, 3) << where;
    EXPECT_EQ(SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO) << where;
    EXPECT_STREQ(piece, "thi") << where;
    EXPECT_EQ(length, 5) << where;
    EXPECT_EQ(SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS) << where;
    EXPECT_STREQ(piece, "rd") << where;
    EXPECT_EQ(length, 2) << where;
    EXPECT_EQ(SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA) << where;
    // Row 4: a refused target, then the earlier one.
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << where;
    EXPECT_EQ(SQLGetData(st, 1, 1234, &id, sizeof id, &length), SQL_ERROR) << where;
    id = 0;
    ASSERT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &id, sizeof id, &length), SQL_SUCCESS) << where;
    EXPECT_EQ(id, 4) << where;
    // Row 5: the same column as text, then as a number again.
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << where;
    ASSERT_EQ(SQLGetData(st, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS) << where;
    EXPECT_STREQ(name, "5") << where;
    EXPECT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &id, sizeof id, &length), SQL_NO_DATA) << where;
    EXPECT_EQ(SQLFetch(st), SQL_NO_DATA) << where;
  }
}

// SQLGetData of a number into SQL_C_NUMERIC takes the scale of the
// column's record in the application row descriptor, on every row: a
// scale changed between rows (in the implicit descriptor, then in an
// explicit one the statement uses, then after that one was freed) is
// honoured by the next row's call, whose arguments are those of the last
// call; so is a column read as the last call read it, row after row.
TEST_F(BindingChange, SQLGetDataOfANumberTakesTheScaleTheDescriptorHasNow) {
  for (SQLULEN cursor : Cursors) {
    const std::string where = CursorName(cursor);
    TOdbcStatement st(Session);
    ASSERT_TRUE(OpenQuery(st, cursor)) << where;
    SQLHDESC implicitArd = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &implicitArd, 0, nullptr), SQL_SUCCESS);
    SQLHDESC own = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, Session.Dbc, &own), SQL_SUCCESS);
    auto setScale = [&](SQLHDESC ard, SQLSMALLINT scale) {
      ExpectOk(SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0), "type");
      ExpectOk(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(18), 0), "precision");
      ExpectOk(SQLSetDescField(ard, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(scale)), 0),
               "scale");
    };
    // Per row: what happens before the fetch, and the scale the row's
    // SQL_C_NUMERIC arrives with (ID n as n * 10^scale).
    const struct {
      const char* Step;
      std::function<void()> Before;
      SQLSCHAR Scale;
    } rows[] = {
        {"implicit ARD, scale 2", [&] { setScale(implicitArd, 2); }, 2},
        {"implicit ARD, scale 1", [&] { setScale(implicitArd, 1); }, 1},
        {"explicit ARD, scale 3",
         [&] {
           setScale(own, 3);
           ExpectOk(SQLSetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, own, 0), "use the explicit ARD");
         },
         3},
        {"explicit ARD freed: the implicit one, scale 1",
         [&] {
           ExpectOk(SQLFreeHandle(SQL_HANDLE_DESC, own), "free the explicit ARD");
           own = nullptr;
         },
         1},
        {"the same call again", [] {}, 1},
    };
    SQLINTEGER expectedId = 0;
    for (const auto& row : rows) {
      SCOPED_TRACE(where + ": " + row.Step);
      row.Before();
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
      ++expectedId;
      SQL_NUMERIC_STRUCT number = {};
      SQLLEN length = 0;
      ASSERT_EQ(SQLGetData(st, 1, SQL_C_NUMERIC, &number, sizeof number, &length), SQL_SUCCESS) << st.Diag();
      std::uint64_t value = 0;
      std::memcpy(&value, number.val, sizeof value);
      std::uint64_t scaled = static_cast<std::uint64_t>(expectedId);
      for (int i = 0; i < row.Scale; ++i) scaled *= 10;
      EXPECT_EQ(number.scale, row.Scale);
      EXPECT_EQ(value, scaled);
      EXPECT_EQ(SQLGetData(st, 1, SQL_C_NUMERIC, &number, sizeof number, &length), SQL_NO_DATA);
    }
    if (own != nullptr) SQLFreeHandle(SQL_HANDLE_DESC, own);
  }
}

// The same for parameters: an explicit application parameter descriptor
// and back to the implicit one between executions. Known fault: the
// parameters keep the conversions chosen for the explicit descriptor's
// records, so the implicit one's integer is read as text (22018).
TEST_F(BindingChange, AnotherParameterDescriptorIsReadAfresh) {
  TOdbcStatement st(Session);
  ASSERT_EQ(SQLPrepare(st, Text("SELECT CAST(? AS INTEGER) FROM RDB$DATABASE"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER n = 7;
  SQLLEN nLength = 0;
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &nLength), SQL_SUCCESS);
  auto run = [&]() -> SQLINTEGER {
    SQLINTEGER answer = -1;
    SQLLEN length = 0;
    const SQLRETURN rc = SQLExecute(st);
    SQLCHAR state[6] = {0};
    SQLCHAR message[256] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT messageLength = 0;
    if (!SQL_SUCCEEDED(rc))
      SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, message, sizeof message, &messageLength);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << state << " " << message;
    if (!SQL_SUCCEEDED(rc)) return -1;
    EXPECT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &answer, sizeof answer, &length), SQL_SUCCESS);
    SQLFreeStmt(st, SQL_CLOSE);
    return answer;
  };
  EXPECT_EQ(run(), 7);
  SQLHDESC own = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, Session.Dbc, &own), SQL_SUCCESS);
  char text[8] = "42";
  SQLLEN textLength = 2;
  ASSERT_EQ(SQLSetDescRec(own, 1, SQL_C_CHAR, 0, sizeof text, 0, 0, text, &textLength, &textLength), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, own, 0), SQL_SUCCESS);
  EXPECT_EQ(run(), 42);
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, SQL_NULL_HDESC, 0), SQL_SUCCESS);
  n = 9;
  EXPECT_EQ(run(), 9);
  SQLFreeHandle(SQL_HANDLE_DESC, own);
}

// A column read again with the arguments of its last call (the short way
// on the row already fetched) answers as any call: its diagnostics are its
// own (a truncation's 01004 goes with the next call, a failed call's
// record too), and a failed call on another column or target leaves the
// column's reading as it was.
TEST_F(BindingChange, SQLGetDataAgainAfterAFailureAndInPieces) {
  for (SQLULEN cursor : Cursors) {
    const std::string where = CursorName(cursor);
    TOdbcStatement st(Session);
    ASSERT_TRUE(OpenQuery(st, cursor)) << where;
    char piece[4] = {};
    SQLINTEGER id = 0;
    SQLLEN length = 0;
    // Row 1 sets both columns' calls up; the later rows repeat them.
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << where;
    ASSERT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &id, sizeof id, &length), SQL_SUCCESS) << where;
    EXPECT_EQ(SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO) << where;
    for (int row = 2; row <= 4; ++row) {
      const std::string at = where + ", row " + std::to_string(row);
      const std::string name = row == 2 ? "second" : row == 3 ? "third" : "fourth";
      ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << at;
      if (row == 3) {
        // A failed call first: a column out of range, then a refused type.
        EXPECT_EQ(SQLGetData(st, 9, SQL_C_SLONG, &id, sizeof id, &length), SQL_ERROR) << at;
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "07009") << at;
        EXPECT_EQ(SQLGetData(st, 1, 1234, &id, sizeof id, &length), SQL_ERROR) << at;
      }
      id = 0;
      ASSERT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &id, sizeof id, &length), SQL_SUCCESS) << at;
      EXPECT_EQ(id, row) << at;
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "") << at;
      EXPECT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &id, sizeof id, &length), SQL_NO_DATA) << at;
      // The text in pieces of three characters: 01004 until the last.
      std::string read;
      SQLRETURN rc = SQL_SUCCESS;
      int calls = 0;
      while ((rc = SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA && calls < 10) {
        ++calls;
        const bool last = read.size() + 3 >= name.size();
        EXPECT_EQ(rc, last ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << at << ", piece " << calls;
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), last ? "" : "01004") << at << ", piece " << calls;
        EXPECT_EQ(length, static_cast<SQLLEN>(name.size() - read.size())) << at << ", piece " << calls;
        read += piece;
      }
      EXPECT_EQ(read, name) << at;
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "") << at;
      // Once read whole, the column has nothing more.
      EXPECT_EQ(SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA) << at;
    }
  }
}
