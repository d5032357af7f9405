// The answers applications take decisions from, checked against what the
// driver then does, through the unixODBC driver manager against the test
// server, as the clients call:
// - the catalog sizes of every column type (SQLColumns) against the
//   description of the same column in a query (SQLDescribeCol,
//   SQLColAttribute) and SQLGetTypeInfo, in three connection character
//   sets, with a value of the column's full length fetched into a buffer of
//   the reported octet length;
// - rowset positioning as node's odbc cursors do it (a rowset of 3,
//   SQLSetPos(n, SQL_POSITION), SQLGetData on each row) on forward-only,
//   static and keyset cursors;
// - the ODBC 2 information types against what an ODBC 2 application's
//   SQLExtendedFetch, SQLSetPos and statement options do, and PHP's
//   odbc_fetch_row($r, n);
// - a packaged and a plain procedure of one name in every procedure
//   catalog call, and the packaged one called as PACKAGE.PROCEDURE;
// - every SQL_CONVERT_* answer against {fn CONVERT} of a value of that type
//   into every target type on the server;
// - the ODBC 2 column attributes of every column type against their ODBC 2
//   definitions and a fetch with SQL_C_DEFAULT, also through an ODBC 2
//   application's SQLColAttributes and PHP's odbc_field_len;
// - SQL_ATTR_CONCURRENCY, the cursor attributes and SQL_SCROLL_CONCURRENCY
//   against what SQLSetPos and SQLBulkOperations change on each cursor type.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/odbc_firebird/CatalogTestSchema.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace client_decisions_test {

using namespace OdbcTest;

namespace {

const char* const kSchema[] = {
    "CREATE TABLE CLD_TYPES (C_SMALL SMALLINT, C_INT INTEGER, C_BIG BIGINT, C_FLOAT FLOAT, C_DOUBLE DOUBLE "
    "PRECISION, C_N41 NUMERIC(4,1), C_N92 NUMERIC(9,2), C_N184 NUMERIC(18,4), C_D52 DECIMAL(5,2), C_DATE DATE, "
    "C_TIME TIME, C_TS TIMESTAMP, C_CHAR CHAR(5), C_VC VARCHAR(20), C_VCU VARCHAR(20) CHARACTER SET UTF8, C_CU "
    "CHAR(3) CHARACTER SET UTF8, C_VCW VARCHAR(20) CHARACTER SET WIN1252, C_BIN CHAR(6) CHARACTER SET OCTETS, C_VBIN "
    "VARCHAR(7) CHARACTER SET OCTETS, C_BOOL BOOLEAN, C_TEXT BLOB SUB_TYPE TEXT, C_TEXTU BLOB SUB_TYPE TEXT "
    "CHARACTER SET UTF8, C_TEXTW BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, C_BLOB BLOB SUB_TYPE BINARY, C_ARR "
    "INTEGER[3], C_COMP COMPUTED BY (C_VCU || 'x'), C_LONG VARCHAR(9000) CHARACTER SET NONE)",
    // Full-length values: 20 two-byte characters in UTF-8, also WIN1252.
    "INSERT INTO CLD_TYPES (C_VCU, C_CU, C_VCW) VALUES (_UTF8 'ééééééééééééééééééé1', _UTF8 'ééé', _UTF8 "
    "'ééééééééééééééééééé2')",
    "CREATE TABLE CLD_ROWS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10), T BLOB SUB_TYPE TEXT)",
    "INSERT INTO CLD_ROWS SELECT 1, 'v1', 'text 1' FROM RDB$DATABASE UNION ALL SELECT 2, 'v2', 'text 2' FROM "
    "RDB$DATABASE UNION ALL SELECT 3, 'v3', 'text 3' FROM RDB$DATABASE UNION ALL SELECT 4, 'v4', 'text 4' FROM "
    "RDB$DATABASE UNION ALL SELECT 5, 'v5', 'text 5' FROM RDB$DATABASE UNION ALL SELECT 6, 'v6', 'text 6' FROM "
    "RDB$DATABASE UNION ALL SELECT 7, 'v7', 'text 7' FROM RDB$DATABASE",
    "CREATE TABLE CLD_POS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))",
    "INSERT INTO CLD_POS SELECT 1, 'a' FROM RDB$DATABASE UNION ALL SELECT 2, 'b' FROM RDB$DATABASE UNION ALL "
    "SELECT 3, 'c' FROM RDB$DATABASE",
    // A plain and a packaged procedure of one name, each with its own
    // parameters; a table of the package's name (packages and tables have
    // names of their own), granted to as the package is.
    "CREATE PROCEDURE CLD_PROC (A INTEGER, B BLOB SUB_TYPE TEXT) RETURNS (R INTEGER) AS BEGIN R = A + 1; SUSPEND; "
    "END",
    "CREATE PACKAGE CLD_PKG AS BEGIN PROCEDURE CLD_PROC (A INTEGER) RETURNS (R INTEGER, S VARCHAR(5)); END",
    "CREATE PACKAGE BODY CLD_PKG AS BEGIN PROCEDURE CLD_PROC (A INTEGER) RETURNS (R INTEGER, S VARCHAR(5)) AS BEGIN R "
    "= A + 100; S = 'pkg'; SUSPEND; END END",
    "CREATE TABLE CLD_PKG (X INTEGER)",
    // One column of each type, a value of its full size in each (an exact
    // number's: the largest its storage holds).
    "CREATE TABLE CLD_ATTR (A_SMALL SMALLINT, A_INT INTEGER NOT NULL, A_BIG BIGINT, A_FLOAT FLOAT, A_DOUBLE DOUBLE "
    "PRECISION, A_N92 NUMERIC(9,2), A_D184 DECIMAL(18,4), A_DATE DATE, A_TIME TIME, A_TS TIMESTAMP, A_CHAR CHAR(5), "
    "A_VC VARCHAR(20), A_VCW VARCHAR(20) CHARACTER SET WIN1252, A_BIN CHAR(6) CHARACTER SET OCTETS, A_VBIN "
    "VARCHAR(7) CHARACTER SET OCTETS, A_BOOL BOOLEAN, A_TEXT BLOB SUB_TYPE TEXT, A_BLOB BLOB SUB_TYPE BINARY)",
    "INSERT INTO CLD_ATTR VALUES (-32768, -2147483648, -9223372036854775808, -3.4e38, -1.7976931348623157e308, "
    "-21474836.48, -922337203685477.5808, '2024-02-29', '23:59:59.9999', '2024-02-29 23:59:59.9999', _UTF8 'ééééé', "
    "_UTF8 'éééééééééééééééééééé', _UTF8 'éééééééééééééééééééé', x'010203040506', x'01020304050607', TRUE, "
    "'text of a blob', x'0102')",
    "CREATE TABLE CLD_CONC (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))",
    "GRANT EXECUTE ON PACKAGE CLD_PKG TO PUBLIC",
    "GRANT SELECT ON CLD_PKG TO PUBLIC",
};
const char* const kDrop[] = {
    "DROP PACKAGE BODY CLD_PKG", "DROP PACKAGE CLD_PKG",  "DROP PROCEDURE CLD_PROC", "DROP TABLE CLD_PKG",
    "DROP TABLE CLD_TYPES",      "DROP TABLE CLD_ROWS",   "DROP TABLE CLD_POS",
    "DROP TABLE CLD_ATTR",       "DROP TABLE CLD_CONC",
};

class ClientDecisions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CatalogTestSchema::Recreate(kDrop, kSchema); }
  static void TearDownTestSuite() { CatalogTestSchema::Drop(kDrop); }
  void SetUp() override { FIREBIRD_REQUIRE_SERVER(); }
};

::testing::AssertionResult Ok(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "returned " << rc << ": " << Diagnostics(type, handle);
}

// Column `column` of the current row as a number; `absent` for NULL.
SQLLEN Number(SQLHSTMT st, SQLUSMALLINT column, SQLLEN absent = -1) {
  SQLLEN value = 0;
  SQLLEN indicator = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(st, column, SQL_C_SBIGINT, &value, 0, &indicator)))
      << Diagnostics(SQL_HANDLE_STMT, st);
  return indicator == SQL_NULL_DATA ? absent : value;
}

// Column `column` of the current row as text read in pieces of 7 bytes.
std::string Piecewise(SQLHSTMT st, SQLUSMALLINT column) {
  std::string value;
  for (;;) {
    char piece[8];
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(st, column, SQL_C_CHAR, piece, sizeof piece, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return value + "<" + Diagnostics(SQL_HANDLE_STMT, st) + ">";
    if (indicator == SQL_NULL_DATA) return "<NULL>";
    value += piece;
    if (rc == SQL_SUCCESS) break;
  }
  return value;
}

// The SQLColumns row of one column, and the description of the same column
// in a query.
struct TSizes {
  SQLLEN DataType = 0, ColumnSize = 0, BufferLength = 0, DecimalDigits = 0, OctetLength = 0;
  std::string TypeName;
};

}  // namespace

// COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS and CHAR_OCTET_LENGTH of every
// column type are what a query describes the column with, in each
// connection character set; a blob's sizes are the largest size, also in
// SQLGetTypeInfo; a value of a character column's full length fits a buffer
// of its octet length.
TEST_F(ClientDecisions, CatalogSizesAreTheDescribedSizes) {
  constexpr SQLLEN Largest = 2147483647;
  for (const char* charset : {"UTF8", "WIN1252", "NONE"}) {
    SCOPED_TRACE(charset);
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectString(std::string("Character Set=") + charset));
    std::map<std::string, TSizes> catalog;
    {
      TOdbcStatement st(session);
      ASSERT_TRUE(Ok(SQLColumns(st, nullptr, 0, nullptr, 0, Text("CLD_TYPES"), SQL_NTS, nullptr, 0),
                     SQL_HANDLE_STMT, st));
      while (SQLFetch(st) == SQL_SUCCESS) {
        TSizes& row = catalog[st.ColumnText(4)];
        row.DataType = Number(st, 5);
        row.TypeName = st.ColumnText(6);
        row.ColumnSize = Number(st, 7);
        row.BufferLength = Number(st, 8, 0);  // NULL for BOOLEAN, whose octet length is 0
        row.DecimalDigits = Number(st, 9, 0);  // NULL where not applicable, 0 in SQLDescribeCol
        row.OctetLength = Number(st, 16);      // NULL for other than character and binary types
      }
    }
    ASSERT_EQ(catalog.size(), 27u);
    TOdbcStatement query(session);
    ASSERT_TRUE(query.Exec("SELECT * FROM CLD_TYPES"));
    SQLSMALLINT columns = 0;
    ASSERT_TRUE(Ok(SQLNumResultCols(query, &columns), SQL_HANDLE_STMT, query));
    ASSERT_EQ(columns, 27);
    ASSERT_EQ(SQLFetch(query), SQL_SUCCESS) << query.Diag();
    for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
      SQLCHAR name[64] = {0};
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      ASSERT_TRUE(Ok(SQLDescribeCol(query, column, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
                     SQL_HANDLE_STMT, query));
      SQLLEN octets = 0;
      ASSERT_TRUE(Ok(SQLColAttribute(query, column, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets),
                     SQL_HANDLE_STMT, query));
      const std::string columnName = reinterpret_cast<char*>(name);
      SCOPED_TRACE(columnName);
      ASSERT_EQ(catalog.count(columnName), 1u);
      const TSizes& row = catalog[columnName];
      EXPECT_EQ(row.DataType, type);
      EXPECT_EQ(row.ColumnSize, static_cast<SQLLEN>(size));
      EXPECT_EQ(row.DecimalDigits, digits);
      EXPECT_EQ(row.BufferLength, octets);
      const bool characterOrBinary = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR ||
                                     type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY ||
                                     type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
      EXPECT_EQ(row.OctetLength, characterOrBinary ? octets : -1);
      if (type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY) {
        EXPECT_EQ(row.ColumnSize, Largest);
        EXPECT_EQ(row.OctetLength, Largest);
      }
      // The value a fetch transfers fits the reported octet length.
      if (type == SQL_CHAR || type == SQL_VARCHAR) {
        std::vector<char> buffer(static_cast<std::size_t>(octets) + 1);
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(query, column, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator),
                  SQL_SUCCESS)
            << query.Diag();
        EXPECT_LE(indicator, octets);
      }
    }
    SQLCloseCursor(query);
    // SQLGetTypeInfo gives each blob type the same largest size.
    for (const SQLSMALLINT blobType : {SQL_LONGVARCHAR, SQL_LONGVARBINARY}) {
      TOdbcStatement types(session);
      ASSERT_TRUE(Ok(SQLGetTypeInfo(types, blobType), SQL_HANDLE_STMT, types));
      ASSERT_EQ(SQLFetch(types), SQL_SUCCESS) << types.Diag();
      EXPECT_EQ(Number(types, 3), Largest) << blobType;
    }
  }
  // A blob parameter of a procedure has the same sizes.
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  TOdbcStatement st(session);
  ASSERT_TRUE(Ok(SQLProcedureColumns(st, nullptr, 0, nullptr, 0, Text("CLD_PROC"), SQL_NTS, Text("B"), SQL_NTS),
                 SQL_HANDLE_STMT, st));
  ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(Number(st, 6), SQL_LONGVARCHAR);
  EXPECT_EQ(Number(st, 8), Largest);   // COLUMN_SIZE
  EXPECT_EQ(Number(st, 9), Largest);   // BUFFER_LENGTH
  EXPECT_EQ(Number(st, 17), Largest);  // CHAR_OCTET_LENGTH
}

// node's odbc package fetches rowsets of its fetch size with a column bound
// and reaches each row's other columns by SQLSetPos(n, SQL_POSITION) and
// SQLGetData, on every cursor type; on a forward-only cursor every other
// operation stays refused.
TEST_F(ClientDecisions, EveryRowOfARowsetIsReachedBySQLPosition) {
  struct TCase {
    const char* Name;
    SQLULEN CursorType;
    SQLULEN MaxRows;  // a row limit keeps a forward-only cursor's rows in the record store
    bool Blob;        // so does a blob column; without either the rows come by the direct road
  };
  const TCase cases[] = {
      {"forward-only, direct road", SQL_CURSOR_FORWARD_ONLY, 0, false},
      {"forward-only with a blob", SQL_CURSOR_FORWARD_ONLY, 0, true},
      {"forward-only, row limit", SQL_CURSOR_FORWARD_ONLY, 100, false},
      {"static", SQL_CURSOR_STATIC, 0, true},
      {"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0, true},
  };
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOdbcStatement st(session);
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.CursorType), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(c.MaxRows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    char bound[3][11] = {};
    SQLLEN boundLength[3] = {};
    ASSERT_EQ(SQLBindCol(st, 2, SQL_C_CHAR, bound, sizeof bound[0], boundLength), SQL_SUCCESS);
    ASSERT_TRUE(st.Exec(c.Blob ? "SELECT ID, V, T FROM CLD_ROWS ORDER BY ID"
                               : "SELECT ID, V, 'text ' || ID FROM CLD_ROWS ORDER BY ID"));
    std::string seen;
    for (int rowset = 0;; ++rowset) {
      const SQLRETURN rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) break;
      ASSERT_EQ(rc, SQL_SUCCESS) << st.Diag();
      ASSERT_LE(fetched, 3u);
      // Each row, the last first, then back to the first.
      std::vector<SQLSETPOSIROW> order;
      for (SQLSETPOSIROW row = fetched; row >= 1; --row) order.push_back(row);
      for (SQLSETPOSIROW row = 1; row <= fetched; ++row) order.push_back(row);
      for (std::size_t k = 0; k < order.size(); ++k) {
        const SQLSETPOSIROW row = order[k];
        ASSERT_EQ(SQLSetPos(st, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << st.Diag();
        const SQLLEN id = Number(st, 1);
        EXPECT_EQ(id, rowset * 3 + static_cast<SQLLEN>(row));
        EXPECT_EQ(Piecewise(st, 3), "text " + std::to_string(id));
        EXPECT_EQ(std::string(bound[row - 1]), "v" + std::to_string(id));
        if (k >= fetched) seen += std::to_string(id);
      }
      // Past the rows fetched; row 0 is no row to position on.
      EXPECT_EQ(SQLSetPos(st, fetched + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY107");
      EXPECT_EQ(SQLSetPos(st, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY109");
      if (c.CursorType == SQL_CURSOR_FORWARD_ONLY) {
        for (const SQLUSMALLINT operation : {SQL_REFRESH, SQL_UPDATE, SQL_DELETE}) {
          EXPECT_EQ(SQLSetPos(st, 1, operation, SQL_LOCK_NO_CHANGE), SQL_ERROR) << operation;
          EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY109") << operation;
        }
      }
    }
    EXPECT_EQ(seen, "1234567");
    SQLCloseCursor(st);
  }
}

namespace {

// An ODBC 2 application's handles: SQLAllocEnv, SQLAllocConnect, SQLConnect
// by the rig's data source.
class TOdbc2Session {
 public:
  TOdbc2Session() : Ini(OdbcInstText(), OdbcIniText()) {
    SQLAllocEnv(&Env);
    SQLAllocConnect(Env, &Dbc);
    Connected = SQL_SUCCEEDED(SQLConnect(Dbc, Text("BrelixFirebirdTest"), SQL_NTS, Text(FirebirdTestServer::User()),
                                         SQL_NTS, Text(FirebirdTestServer::Password()), SQL_NTS));
  }
  ~TOdbc2Session() {
    if (Connected) SQLDisconnect(Dbc);
    SQLFreeConnect(Dbc);
    SQLFreeEnv(Env);
  }
  TOdbc2Session(const TOdbc2Session&) = delete;
  TOdbc2Session& operator=(const TOdbc2Session&) = delete;

  SQLUINTEGER Info32(SQLUSMALLINT type) {
    SQLUINTEGER value = 0;
    EXPECT_EQ(SQLGetInfo(Dbc, type, &value, sizeof value, nullptr), SQL_SUCCESS)
        << type << ": " << Diagnostics(SQL_HANDLE_DBC, Dbc);
    return value;
  }
  SQLUSMALLINT Info16(SQLUSMALLINT type) {
    SQLUSMALLINT value = 0;
    EXPECT_EQ(SQLGetInfo(Dbc, type, &value, sizeof value, nullptr), SQL_SUCCESS)
        << type << ": " << Diagnostics(SQL_HANDLE_DBC, Dbc);
    return value;
  }

  ConnTest::TTempOdbcIni Ini;
  SQLHENV Env = SQL_NULL_HANDLE;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
  bool Connected = false;
};

// An ODBC 2 statement over a scrollable cursor of cursorType with rowsets
// of `rows` rows and column 1 bound to Ids.
class TOdbc2Cursor {
 public:
  TOdbc2Cursor(TOdbc2Session& session, SQLUINTEGER cursorType, SQLUINTEGER rows) : Rows(rows) {
    SQLAllocStmt(session.Dbc, &Stmt);
    Ready = SQLSetStmtOption(Stmt, SQL_CURSOR_TYPE, cursorType) == SQL_SUCCESS &&
            SQLSetStmtOption(Stmt, SQL_ROWSET_SIZE, rows) == SQL_SUCCESS &&
            SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids, sizeof Ids[0], Lengths) == SQL_SUCCESS;
  }
  ~TOdbc2Cursor() { SQLFreeStmt(Stmt, SQL_DROP); }
  TOdbc2Cursor(const TOdbc2Cursor&) = delete;
  TOdbc2Cursor& operator=(const TOdbc2Cursor&) = delete;

  // The IDs of the rowset SQLExtendedFetch gives, "-" past the end, or the
  // SQLSTATE when it fails.
  std::string Fetch(SQLUSMALLINT orientation, SQLLEN offset) {
    SQLULEN count = 0;
    const SQLRETURN rc = SQLExtendedFetch(Stmt, orientation, offset, &count, Status);
    if (rc == SQL_NO_DATA) return "-";
    if (rc != SQL_SUCCESS) return FirstState(SQL_HANDLE_STMT, Stmt);
    std::string ids;
    for (SQLULEN i = 0; i < count; ++i) ids += (i == 0 ? "" : ",") + std::to_string(Ids[i]);
    return ids;
  }
  std::string Diag() const { return Diagnostics(SQL_HANDLE_STMT, Stmt); }

  SQLHSTMT Stmt = SQL_NULL_HANDLE;
  SQLUINTEGER Rows;
  bool Ready = false;
  SQLINTEGER Ids[4] = {};
  SQLLEN Lengths[4] = {};
  SQLUSMALLINT Status[4] = {};
};

}  // namespace

// Each direction SQL_FETCH_DIRECTION promises is one SQLExtendedFetch
// gives, on static and keyset cursors; each concurrency of
// SQL_SCROLL_CONCURRENCY is taken; each SQL_POS_OPERATIONS operation (with
// the SQL_LOCK_TYPES lock) does its work; SELECT ... FOR UPDATE
// (SQL_POSITIONED_STATEMENTS) runs; own updates and additions are seen
// (SQL_STATIC_SENSITIVITY); the conformance types answer.
TEST_F(ClientDecisions, Odbc2InformationTypesAreWhatTheCallsDo) {
  TOdbc2Session session;
  ASSERT_TRUE(session.Connected) << Diagnostics(SQL_HANDLE_DBC, session.Dbc);
  struct TDirection {
    SQLUINTEGER Bit;
    SQLUSMALLINT Orientation;
    SQLLEN Offset;
    const char* Rows;  // after a first rowset 1,2 of rowsets of 2 over rows 1 .. 7
  };
  const TDirection directions[] = {
      {SQL_FD_FETCH_NEXT, SQL_FETCH_NEXT, 0, "3,4"},     {SQL_FD_FETCH_FIRST, SQL_FETCH_FIRST, 0, "1,2"},
      {SQL_FD_FETCH_LAST, SQL_FETCH_LAST, 0, "6,7"},     {SQL_FD_FETCH_PRIOR, SQL_FETCH_PRIOR, 0, "-"},
      {SQL_FD_FETCH_ABSOLUTE, SQL_FETCH_ABSOLUTE, 4, "4,5"}, {SQL_FD_FETCH_RELATIVE, SQL_FETCH_RELATIVE, 3, "4,5"},
  };
  const SQLUINTEGER promised = session.Info32(SQL_FETCH_DIRECTION);
  SQLUINTEGER tested = 0;
  for (const TDirection& d : directions) tested |= d.Bit;
  // Fetching by bookmark needs a 32-bit ODBC 2 bookmark, which the driver
  // does not give: not promised.
  EXPECT_EQ(promised, tested);
  for (const SQLUINTEGER cursorType : {SQLUINTEGER(SQL_CURSOR_STATIC), SQLUINTEGER(SQL_CURSOR_KEYSET_DRIVEN)}) {
    for (const TDirection& d : directions) {
      if ((promised & d.Bit) == 0) continue;
      SCOPED_TRACE(std::to_string(cursorType) + " " + std::to_string(d.Orientation));
      TOdbc2Cursor cursor(session, cursorType, 2);
      ASSERT_TRUE(cursor.Ready) << cursor.Diag();
      ASSERT_TRUE(Ok(SQLExecDirect(cursor.Stmt, Text("SELECT ID FROM CLD_ROWS ORDER BY ID"), SQL_NTS),
                     SQL_HANDLE_STMT, cursor.Stmt));
      ASSERT_EQ(cursor.Fetch(SQL_FETCH_NEXT, 0), "1,2");
      EXPECT_EQ(cursor.Fetch(d.Orientation, d.Offset), d.Rows);
      // And once more from the middle: PRIOR from 4,5 is 2,3.
      if (d.Orientation == SQL_FETCH_PRIOR) {
        ASSERT_EQ(cursor.Fetch(SQL_FETCH_ABSOLUTE, 4), "4,5");
        EXPECT_EQ(cursor.Fetch(SQL_FETCH_PRIOR, 0), "2,3");
      }
    }
  }

  // Concurrencies: each promised one is taken as it is.
  const SQLUINTEGER concurrencies = session.Info32(SQL_SCROLL_CONCURRENCY);
  const std::pair<SQLUINTEGER, SQLUINTEGER> concurrencyOf[] = {{SQL_SCCO_READ_ONLY, SQL_CONCUR_READ_ONLY},
                                                               {SQL_SCCO_LOCK, SQL_CONCUR_LOCK},
                                                               {SQL_SCCO_OPT_ROWVER, SQL_CONCUR_ROWVER},
                                                               {SQL_SCCO_OPT_VALUES, SQL_CONCUR_VALUES}};
  EXPECT_NE(concurrencies & SQL_SCCO_READ_ONLY, 0u);
  for (const auto& [bit, concurrency] : concurrencyOf) {
    if ((concurrencies & bit) == 0) continue;
    TOdbc2Cursor cursor(session, SQL_CURSOR_KEYSET_DRIVEN, 2);
    EXPECT_EQ(SQLSetStmtOption(cursor.Stmt, SQL_CONCURRENCY, concurrency), SQL_SUCCESS) << bit << cursor.Diag();
    ASSERT_TRUE(Ok(SQLExecDirect(cursor.Stmt, Text("SELECT ID FROM CLD_ROWS ORDER BY ID"), SQL_NTS),
                   SQL_HANDLE_STMT, cursor.Stmt));
    EXPECT_EQ(cursor.Fetch(SQL_FETCH_LAST, 0), "6,7") << bit;
  }

  // SQLSetPos operations on a keyset cursor, with the one lock type.
  EXPECT_EQ(session.Info32(SQL_LOCK_TYPES), SQLUINTEGER(SQL_LCK_NO_CHANGE));
  EXPECT_EQ(session.Info32(SQL_POS_OPERATIONS),
            SQLUINTEGER(SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD));
  const SQLUINTEGER sensitivity = session.Info32(SQL_STATIC_SENSITIVITY);
  EXPECT_EQ(sensitivity, SQLUINTEGER(SQL_SS_ADDITIONS | SQL_SS_UPDATES));
  {
    TOdbc2Cursor cursor(session, SQL_CURSOR_KEYSET_DRIVEN, 3);
    char values[3][11] = {};
    SQLLEN valueLengths[3] = {};
    ASSERT_EQ(SQLBindCol(cursor.Stmt, 2, SQL_C_CHAR, values, sizeof values[0], valueLengths), SQL_SUCCESS);
    ASSERT_TRUE(Ok(SQLExecDirect(cursor.Stmt, Text("SELECT ID, V FROM CLD_POS ORDER BY ID"), SQL_NTS),
                   SQL_HANDLE_STMT, cursor.Stmt));
    ASSERT_EQ(cursor.Fetch(SQL_FETCH_NEXT, 0), "1,2,3");
    EXPECT_EQ(SQLSetPos(cursor.Stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << cursor.Diag();
    EXPECT_EQ(SQLSetPos(cursor.Stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << cursor.Diag();
    std::strcpy(values[0], "changed");
    valueLengths[0] = SQL_NTS;
    EXPECT_EQ(SQLSetPos(cursor.Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << cursor.Diag();
    EXPECT_EQ(SQLSetPos(cursor.Stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << cursor.Diag();
    cursor.Ids[1] = 4;
    std::strcpy(values[1], "added");
    valueLengths[1] = SQL_NTS;
    EXPECT_EQ(SQLSetPos(cursor.Stmt, 2, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << cursor.Diag();
    // The cursor sees its own update and addition (the deleted row's place
    // aside).
    std::string seen;
    for (std::string ids = cursor.Fetch(SQL_FETCH_FIRST, 0); ids != "-"; ids = cursor.Fetch(SQL_FETCH_NEXT, 0))
      for (SQLULEN i = 0; i < 3 && cursor.Status[i] != SQL_ROW_NOROW; ++i)
        seen += std::to_string(cursor.Ids[i]) + "=" + values[i] + " ";
    EXPECT_NE(seen.find("1=changed "), std::string::npos) << seen;
    EXPECT_NE(seen.find("4=added "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("3="), std::string::npos) << seen;
  }
  {
    TOdbcSession check;
    ASSERT_TRUE(check.ConnectString());
    TOdbcStatement st(check);
    ASSERT_TRUE(st.Exec("SELECT LIST(ID || '=' || V, ' ') FROM (SELECT ID, V FROM CLD_POS ORDER BY ID)"));
    EXPECT_EQ(st.Rows(), (std::vector<std::vector<std::string>>{{"1=changed 2=b 4=added"}}));
  }

  // Positioned statements: SELECT ... FOR UPDATE.
  EXPECT_EQ(session.Info32(SQL_POSITIONED_STATEMENTS), SQLUINTEGER(SQL_PS_SELECT_FOR_UPDATE));
  {
    TOdbc2Cursor cursor(session, SQL_CURSOR_FORWARD_ONLY, 1);
    ASSERT_TRUE(Ok(SQLExecDirect(cursor.Stmt, Text("SELECT ID FROM CLD_ROWS WHERE ID = 3 FOR UPDATE"), SQL_NTS),
                   SQL_HANDLE_STMT, cursor.Stmt));
    EXPECT_EQ(cursor.Fetch(SQL_FETCH_NEXT, 0), "3");
  }
  // The conformance types and the provisional ODBC 2.01 outer-join number.
  EXPECT_EQ(session.Info16(SQL_ODBC_API_CONFORMANCE), SQL_OAC_LEVEL1);
  EXPECT_EQ(session.Info16(SQL_ODBC_SQL_CONFORMANCE), SQL_OSC_CORE);
  EXPECT_EQ(session.Info16(SQL_ODBC_SAG_CLI_CONFORMANCE), SQL_OSCC_COMPLIANT);
  EXPECT_EQ(session.Info32(65003), session.Info32(SQL_OJ_CAPABILITIES));
}

namespace {

// Text with every "{L}" replaced by literal and every "{N}" by its length
// without the quotes.
std::string WithLiteral(std::string text, const std::string& literal) {
  for (std::size_t at; (at = text.find("{L}")) != std::string::npos;) text.replace(at, 3, literal);
  for (std::size_t at; (at = text.find("{N}")) != std::string::npos;)
    text.replace(at, 3, std::to_string(literal.size() - 2));
  return text;
}

// Whether a query's first row reads without an error, column 1 as text in
// pieces; the diagnostics otherwise.
bool FirstValueReads(TOdbcSession& session, const std::string& sql, std::string& failure) {
  TOdbcStatement st(session);
  SQLRETURN rc = SQLExecDirect(st, Text(sql), SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st);
  for (char piece[4096]; SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA;) {
    SQLLEN indicator = 0;
    rc = SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &indicator);
    if (rc == SQL_SUCCESS) break;
  }
  failure = SQL_SUCCEEDED(rc) ? std::string() : st.Diag();
  return failure.empty();
}

}  // namespace

// Each SQL_CONVERT_* answer names exactly the targets {fn CONVERT(v, type)}
// turns a value of that type into: every target bit of every information
// type is tried against the server with a value of the type (text that
// reads as the target where the target needs it: '1' for numbers, a date's
// text for a date), and the bit is set exactly when the conversion works.
// Each value is first checked to be described as the type asked about.
// Qt reads SQL_CONVERT_CHAR, _VARCHAR and _LONGVARCHAR and sends its text
// as wide text when they have the wide bits.
TEST_F(ClientDecisions, ConvertAnswersAreWhatConvertDoes) {
  struct TTarget {
    const char* Name;
    SQLUINTEGER Bit;
    const char* Literal;
  };
  const TTarget targets[] = {
      {"SQL_CHAR", SQL_CVT_CHAR, "'1'"},
      {"SQL_NUMERIC", SQL_CVT_NUMERIC, "'1'"},
      {"SQL_DECIMAL", SQL_CVT_DECIMAL, "'1'"},
      {"SQL_INTEGER", SQL_CVT_INTEGER, "'1'"},
      {"SQL_SMALLINT", SQL_CVT_SMALLINT, "'1'"},
      {"SQL_FLOAT", SQL_CVT_FLOAT, "'1'"},
      {"SQL_REAL", SQL_CVT_REAL, "'1'"},
      {"SQL_DOUBLE", SQL_CVT_DOUBLE, "'1'"},
      {"SQL_VARCHAR", SQL_CVT_VARCHAR, "'1'"},
      {"SQL_LONGVARCHAR", SQL_CVT_LONGVARCHAR, "'1'"},
      {"SQL_BINARY", SQL_CVT_BINARY, "'1'"},
      {"SQL_VARBINARY", SQL_CVT_VARBINARY, "'1'"},
      {"SQL_BIT", SQL_CVT_BIT, "'1'"},
      {"SQL_TINYINT", SQL_CVT_TINYINT, "'1'"},
      {"SQL_BIGINT", SQL_CVT_BIGINT, "'1'"},
      {"SQL_DATE", SQL_CVT_DATE, "'2024-01-02'"},
      {"SQL_TIME", SQL_CVT_TIME, "'10:11:12'"},
      {"SQL_TIMESTAMP", SQL_CVT_TIMESTAMP, "'2024-01-02 10:11:12'"},
      {"SQL_LONGVARBINARY", SQL_CVT_LONGVARBINARY, "'1'"},
      {"SQL_INTERVAL_YEAR_TO_MONTH", SQL_CVT_INTERVAL_YEAR_MONTH, "'1-2'"},
      {"SQL_INTERVAL_DAY_TO_SECOND", SQL_CVT_INTERVAL_DAY_TIME, "'1 10:11:12'"},
      {"SQL_WCHAR", SQL_CVT_WCHAR, "'1'"},
      {"SQL_WLONGVARCHAR", SQL_CVT_WLONGVARCHAR, "'1'"},
      {"SQL_WVARCHAR", SQL_CVT_WVARCHAR, "'1'"},
      {"SQL_GUID", SQL_CVT_GUID, "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'"},
  };
  struct TSource {
    SQLUSMALLINT InfoType;
    const char* Value;      // nullptr: the server has no value of the type
    SQLSMALLINT Described;  // 0: no column is described so (the nearest value is tried)
    bool Wide;              // described so with String Types=Unicode
  };
  const TSource sources[] = {
      {SQL_CONVERT_CHAR, "CAST({L} AS CHAR(40))", SQL_CHAR, false},
      {SQL_CONVERT_VARCHAR, "CAST({L} AS VARCHAR(40))", SQL_VARCHAR, false},
      {SQL_CONVERT_LONGVARCHAR, "CAST({L} AS BLOB SUB_TYPE TEXT)", SQL_LONGVARCHAR, false},
      {SQL_CONVERT_WCHAR, "CAST({L} AS CHAR(40))", SQL_WCHAR, true},
      {SQL_CONVERT_WVARCHAR, "CAST({L} AS VARCHAR(40))", SQL_WVARCHAR, true},
      {SQL_CONVERT_WLONGVARCHAR, "CAST({L} AS BLOB SUB_TYPE TEXT)", SQL_WLONGVARCHAR, true},
      {SQL_CONVERT_BINARY, "CAST({L} AS CHAR({N}) CHARACTER SET OCTETS)", SQL_BINARY, false},
      {SQL_CONVERT_VARBINARY, "CAST({L} AS VARCHAR(40) CHARACTER SET OCTETS)", SQL_VARBINARY, false},
      {SQL_CONVERT_LONGVARBINARY, "CAST({L} AS BLOB SUB_TYPE BINARY)", SQL_LONGVARBINARY, false},
      {SQL_CONVERT_BIT, "TRUE", SQL_BIT, false},
      {SQL_CONVERT_TINYINT, "CAST(1 AS SMALLINT)", 0, false},
      {SQL_CONVERT_SMALLINT, "CAST(1 AS SMALLINT)", SQL_SMALLINT, false},
      {SQL_CONVERT_INTEGER, "CAST(1 AS INTEGER)", SQL_INTEGER, false},
      {SQL_CONVERT_BIGINT, "CAST(1 AS BIGINT)", SQL_BIGINT, false},
      {SQL_CONVERT_NUMERIC, "CAST(1 AS NUMERIC(18,4))", SQL_NUMERIC, false},
      {SQL_CONVERT_DECIMAL, "CAST(1 AS DECIMAL(9,2))", SQL_DECIMAL, false},
      {SQL_CONVERT_REAL, "CAST(1 AS FLOAT)", SQL_REAL, false},
      {SQL_CONVERT_FLOAT, "CAST(1 AS DOUBLE PRECISION)", 0, false},
      {SQL_CONVERT_DOUBLE, "CAST(1 AS DOUBLE PRECISION)", SQL_DOUBLE, false},
      {SQL_CONVERT_DATE, "DATE '2024-01-02'", SQL_TYPE_DATE, false},
      {SQL_CONVERT_TIME, "TIME '10:11:12'", SQL_TYPE_TIME, false},
      {SQL_CONVERT_TIMESTAMP, "TIMESTAMP '2024-01-02 10:11:12'", SQL_TYPE_TIMESTAMP, false},
      {SQL_CONVERT_GUID, nullptr, 0, false},
      {SQL_CONVERT_INTERVAL_YEAR_MONTH, nullptr, 0, false},
      {SQL_CONVERT_INTERVAL_DAY_TIME, nullptr, 0, false},
  };
  TOdbcSession plain;
  ASSERT_TRUE(plain.ConnectString());
  TOdbcSession unicode;
  ASSERT_TRUE(unicode.ConnectString("String Types=Unicode"));
  for (const TSource& source : sources) {
    SCOPED_TRACE(std::to_string(source.InfoType) + (source.Value != nullptr ? std::string(" ") + source.Value : ""));
    TOdbcSession* session = source.Wide ? &unicode : &plain;
    const SQLUINTEGER answer = session->InfoU32(source.InfoType);
    if (source.Value == nullptr) {
      EXPECT_EQ(answer, 0u);
      continue;
    }
    if (source.Described != 0) {
      TOdbcStatement st(*session);
      ASSERT_TRUE(st.Exec("SELECT " + WithLiteral(source.Value, "'1'") + " FROM RDB$DATABASE"));
      SQLSMALLINT type = 0;
      ASSERT_TRUE(Ok(SQLDescribeCol(st, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr),
                     SQL_HANDLE_STMT, st));
      EXPECT_EQ(type, source.Described);
    }
    for (const TTarget& target : targets) {
      const std::string sql = "SELECT {fn CONVERT(" + WithLiteral(source.Value, target.Literal) + ", " +
                              target.Name + ")} FROM RDB$DATABASE";
      std::string failure;
      const bool works = FirstValueReads(*session, sql, failure);
      EXPECT_EQ((answer & target.Bit) != 0, works) << sql << "\n" << failure;
    }
  }
  // Text converts to wide text: Qt's test.
  EXPECT_NE(plain.InfoU32(SQL_CONVERT_CHAR) & SQL_CVT_WCHAR, 0u);
  EXPECT_NE(plain.InfoU32(SQL_CONVERT_VARCHAR) & SQL_CVT_WVARCHAR, 0u);
  EXPECT_NE(plain.InfoU32(SQL_CONVERT_LONGVARCHAR) & SQL_CVT_WLONGVARCHAR, 0u);
}

// The ODBC 2 column attributes answer their ODBC 2 definitions for each
// column type: SQL_COLUMN_LENGTH the bytes a fetch into the default C type
// transfers (a fetch of the row's full-size values with SQL_C_DEFAULT is
// the check; a NUMERIC's text holds every digit of the integer it is
// stored in, -21474836.48 in a NUMERIC(9,2)), SQL_COLUMN_PRECISION the
// column size (a VARCHAR's characters, a TIMESTAMP's 19 characters, point
// and fraction digits), SQL_COLUMN_SCALE the decimal digits; the count,
// name, type and nullable identifiers answer as SQLNumResultCols and
// SQLDescribeCol do; unsigned is true for every column but a number's. Asked by an ODBC 3 application's
// SQLColAttribute and by an ODBC 2 application's SQLColAttributes, whose
// date and time columns are of the ODBC 2 types.
TEST_F(ClientDecisions, Odbc2ColumnAttributesAnswerTheirOdbc2Definitions) {
  constexpr SQLLEN Largest = 2147483647;
  struct TColumn {
    const char* Name;
    SQLLEN Precision, Scale, Length;
    bool Exact;  // the full-size value transfers exactly Length bytes
    SQLSMALLINT Odbc2Type;
  };
  const TColumn expected[] = {
      {"A_SMALL", 5, 0, 2, true, SQL_SMALLINT},        {"A_INT", 10, 0, 4, true, SQL_INTEGER},
      {"A_BIG", 19, 0, 8, true, SQL_BIGINT},           {"A_FLOAT", 7, 0, 4, true, SQL_REAL},
      {"A_DOUBLE", 15, 0, 8, true, SQL_DOUBLE},        {"A_N92", 9, 2, 12, true, SQL_NUMERIC},
      {"A_D184", 18, 4, 21, true, SQL_DECIMAL},        {"A_DATE", 10, 0, 6, true, SQL_DATE},
      {"A_TIME", 13, 4, 6, true, SQL_TIME},            {"A_TS", 24, 4, 16, true, SQL_TIMESTAMP},
      {"A_CHAR", 5, 0, 20, false, SQL_CHAR},           {"A_VC", 20, 0, 80, false, SQL_VARCHAR},
      {"A_VCW", 20, 0, 80, false, SQL_VARCHAR},        {"A_BIN", 6, 0, 6, true, SQL_BINARY},
      {"A_VBIN", 7, 0, 7, true, SQL_VARBINARY},        {"A_BOOL", 1, 0, 1, true, SQL_BIT},
      {"A_TEXT", Largest, 0, Largest, false, SQL_LONGVARCHAR},
      {"A_BLOB", Largest, 0, Largest, false, SQL_LONGVARBINARY},
  };
  const SQLUSMALLINT count = static_cast<SQLUSMALLINT>(std::size(expected));
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  TOdbcStatement query(session);
  ASSERT_TRUE(query.Exec("SELECT * FROM CLD_ATTR"));
  const auto numeric = [&](SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN value = -12345;
    EXPECT_EQ(SQLColAttribute(query, column, field, nullptr, 0, nullptr, &value), SQL_SUCCESS)
        << field << ": " << query.Diag();
    return value;
  };
  SQLSMALLINT columns = 0;
  ASSERT_TRUE(Ok(SQLNumResultCols(query, &columns), SQL_HANDLE_STMT, query));
  ASSERT_EQ(columns, count);
  EXPECT_EQ(numeric(1, SQL_COLUMN_COUNT), count);
  ASSERT_EQ(SQLFetch(query), SQL_SUCCESS) << query.Diag();
  for (SQLUSMALLINT column = 1; column <= count; ++column) {
    const TColumn& c = expected[column - 1];
    SCOPED_TRACE(c.Name);
    SQLCHAR name[64] = {0};
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_TRUE(Ok(SQLDescribeCol(query, column, name, sizeof name, nullptr, &type, &size, &digits, &nullable),
                   SQL_HANDLE_STMT, query));
    ASSERT_EQ(std::string(reinterpret_cast<char*>(name)), c.Name);
    char text[64] = {0};
    SQLSMALLINT textLength = 0;
    EXPECT_EQ(SQLColAttribute(query, column, SQL_COLUMN_NAME, text, sizeof text, &textLength, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::string(text), c.Name);
    EXPECT_EQ(numeric(column, SQL_COLUMN_TYPE), type);
    EXPECT_EQ(numeric(column, SQL_COLUMN_NULLABLE), nullable);
    EXPECT_EQ(numeric(column, SQL_COLUMN_PRECISION), c.Precision);
    EXPECT_EQ(numeric(column, SQL_COLUMN_PRECISION), static_cast<SQLLEN>(size));
    EXPECT_EQ(numeric(column, SQL_COLUMN_SCALE), c.Scale);
    EXPECT_EQ(numeric(column, SQL_COLUMN_SCALE), digits);
    const SQLLEN length = numeric(column, SQL_COLUMN_LENGTH);
    EXPECT_EQ(length, c.Length);
    const bool isNumber = c.Odbc2Type != SQL_CHAR && c.Odbc2Type != SQL_VARCHAR && c.Odbc2Type != SQL_LONGVARCHAR &&
                          c.Odbc2Type != SQL_BINARY && c.Odbc2Type != SQL_VARBINARY &&
                          c.Odbc2Type != SQL_LONGVARBINARY && c.Odbc2Type != SQL_DATE && c.Odbc2Type != SQL_TIME &&
                          c.Odbc2Type != SQL_TIMESTAMP && c.Odbc2Type != SQL_BIT;
    EXPECT_EQ(numeric(column, SQL_COLUMN_UNSIGNED), isNumber ? SQL_FALSE : SQL_TRUE);
    // What a fetch into the default C type transfers.
    std::vector<char> buffer(4096);
    SQLLEN indicator = 0;
    ASSERT_TRUE(Ok(SQLGetData(query, column, SQL_C_DEFAULT, buffer.data(), static_cast<SQLLEN>(buffer.size()),
                              &indicator),
                   SQL_HANDLE_STMT, query));
    if (c.Exact) {
      EXPECT_EQ(indicator, length);
    } else {
      EXPECT_LE(indicator, length);
    }
  }
  SQLCloseCursor(query);

  // An ODBC 2 application's SQLColAttributes.
  TOdbc2Session odbc2;
  ASSERT_TRUE(odbc2.Connected) << Diagnostics(SQL_HANDLE_DBC, odbc2.Dbc);
  SQLHSTMT st = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocStmt(odbc2.Dbc, &st), SQL_SUCCESS);
  ASSERT_TRUE(Ok(SQLExecDirect(st, Text("SELECT * FROM CLD_ATTR"), SQL_NTS), SQL_HANDLE_STMT, st));
  for (SQLUSMALLINT column = 1; column <= count; ++column) {
    const TColumn& c = expected[column - 1];
    SCOPED_TRACE(c.Name);
    const auto attribute = [&](SQLUSMALLINT field) {
      SQLLEN value = -12345;
      EXPECT_EQ(SQLColAttributes(st, column, field, nullptr, 0, nullptr, &value), SQL_SUCCESS)
          << field << ": " << Diagnostics(SQL_HANDLE_STMT, st);
      return value;
    };
    EXPECT_EQ(attribute(SQL_COLUMN_TYPE), c.Odbc2Type);
    EXPECT_EQ(attribute(SQL_COLUMN_PRECISION), c.Precision);
    EXPECT_EQ(attribute(SQL_COLUMN_SCALE), c.Scale);
    EXPECT_EQ(attribute(SQL_COLUMN_LENGTH), c.Length);
  }
  SQLFreeStmt(st, SQL_DROP);
}

// PHP's odbc_field_len (the ODBC 2 precision) and odbc_field_scale give the
// column sizes and decimal digits: characters of a VARCHAR, 10 for a DATE,
// 24 for a TIMESTAMP of four fraction digits, the largest size for a blob.
TEST_F(ClientDecisions, PhpOdbcFieldLenGivesColumnSizes) {
  BRELIX_REQUIRE(ProgramExists("/usr/bin/php"), "/usr/bin/php (php-cli with php-odbc) is not installed");
  const TTempFile script("field_len.php", R"PHP(<?php
$c = odbc_connect("BrelixFirebirdTest", $argv[1], $argv[2]);
if (!$c) { echo "connect failed: ", odbc_errormsg(), "\n"; exit(1); }
$r = odbc_exec($c, "SELECT A_VC, A_DATE, A_TS, A_TEXT, A_BLOB, A_N92, A_INT FROM CLD_ATTR");
for ($i = 1; $i <= odbc_num_fields($r); $i++)
  echo odbc_field_name($r, $i), "=", odbc_field_len($r, $i), "/", odbc_field_scale($r, $i), "\n";
echo "php done\n";
)PHP");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  std::string output;
  const int status = RunPhp("-d extension=odbc", script, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("A_VC=20/0\nA_DATE=10/0\nA_TS=24/4\nA_TEXT=2147483647/0\nA_BLOB=2147483647/0\n"
                        "A_N92=9/2\nA_INT=10/0\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("php done"), std::string::npos) << output;
}

// SQL_ATTR_CONCURRENCY keeps every concurrency the cursor type's attributes
// 2 name and takes any other as one they name (01S02); a statement that
// never sets it has one they name. SQLSetPos and SQLBulkOperations change
// rows exactly when the cursor type's attributes 1 name the operation and
// the concurrency is not read-only (HY092 then, HY109 for an operation the
// cursor type lacks), as the table shows afterwards; refreshing a
// read-only cursor's rows works. SQL_SCROLL_CONCURRENCY names the
// concurrencies of the scrollable cursor types.
TEST_F(ClientDecisions, ConcurrencyIsWhatPositionedOperationsDo) {
  struct TCursor {
    const char* Name;
    SQLULEN Type;
    SQLUSMALLINT Attributes1, Attributes2;
  };
  const TCursor cursors[] = {
      {"forward-only", SQL_CURSOR_FORWARD_ONLY, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1,
       SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2},
      {"static", SQL_CURSOR_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2},
      {"keyset", SQL_CURSOR_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2},
      {"dynamic", SQL_CURSOR_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
  };
  struct TConcurrency {
    SQLULEN Value;  // 0: not set
    SQLUINTEGER Attribute2, Scroll;
  };
  const TConcurrency concurrencies[] = {
      {0, 0, 0},
      {SQL_CONCUR_READ_ONLY, SQL_CA2_READ_ONLY_CONCURRENCY, SQL_SCCO_READ_ONLY},
      {SQL_CONCUR_LOCK, SQL_CA2_LOCK_CONCURRENCY, SQL_SCCO_LOCK},
      {SQL_CONCUR_ROWVER, SQL_CA2_OPT_ROWVER_CONCURRENCY, SQL_SCCO_OPT_ROWVER},
      {SQL_CONCUR_VALUES, SQL_CA2_OPT_VALUES_CONCURRENCY, SQL_SCCO_OPT_VALUES},
  };
  const auto bitOf = [&](SQLULEN value) {
    for (const TConcurrency& c : concurrencies)
      if (c.Value == value) return c.Attribute2;
    return SQLUINTEGER{0};
  };
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  SQLUINTEGER scrollable = 0;
  for (const TCursor& cursor : cursors) {
    const SQLUINTEGER attributes1 = session.InfoU32(cursor.Attributes1);
    const SQLUINTEGER attributes2 = session.InfoU32(cursor.Attributes2);
    for (const TConcurrency& concurrency : concurrencies) {
      SCOPED_TRACE(std::string(cursor.Name) + " " + std::to_string(concurrency.Value));
      if (cursor.Type != SQL_CURSOR_FORWARD_ONLY && (attributes2 & concurrency.Attribute2) != 0)
        scrollable |= concurrency.Scroll;
      {
        TOdbcStatement reset(session);
        ASSERT_TRUE(reset.Exec("DELETE FROM CLD_CONC"));
        ASSERT_TRUE(reset.Exec("INSERT INTO CLD_CONC SELECT 1, 'a' FROM RDB$DATABASE UNION ALL SELECT 2, 'b' FROM "
                               "RDB$DATABASE UNION ALL SELECT 3, 'c' FROM RDB$DATABASE"));
      }
      TOdbcStatement st(session);
      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor.Type), 0), SQL_SUCCESS);
      if (concurrency.Value != 0) {
        const SQLRETURN rc =
            SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(concurrency.Value), 0);
        if ((attributes2 & concurrency.Attribute2) != 0) {
          EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
        } else {
          EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
          EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "01S02");
        }
      }
      SQLULEN used = 0;
      ASSERT_EQ(SQLGetStmtAttr(st, SQL_ATTR_CONCURRENCY, &used, 0, nullptr), SQL_SUCCESS);
      EXPECT_NE(attributes2 & bitOf(used), 0u) << used;
      if ((attributes2 & concurrency.Attribute2) != 0) {
        EXPECT_EQ(used, concurrency.Value);
      }
      const bool readOnly = used == SQL_CONCUR_READ_ONLY;

      ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
      SQLINTEGER ids[3] = {};
      SQLLEN idLengths[3] = {};
      char values[3][11] = {};
      SQLLEN valueLengths[3] = {};
      ASSERT_EQ(SQLBindCol(st, 1, SQL_C_SLONG, ids, sizeof ids[0], idLengths), SQL_SUCCESS);
      ASSERT_EQ(SQLBindCol(st, 2, SQL_C_CHAR, values, sizeof values[0], valueLengths), SQL_SUCCESS);
      ASSERT_TRUE(st.Exec("SELECT ID, V FROM CLD_CONC ORDER BY ID"));
      ASSERT_EQ(SQLFetchScroll(st, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << st.Diag();
      const auto expectChange = [&](SQLRETURN rc, SQLUINTEGER operationBit, const char* what) {
        const bool changes = (attributes1 & operationBit) != 0 && !readOnly;
        EXPECT_EQ(SQL_SUCCEEDED(rc), changes) << what << ": " << st.Diag();
        if (!changes) {
          EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), (attributes1 & operationBit) != 0 ? "HY092" : "HY109") << what;
        }
        return changes;
      };
      if (readOnly && cursor.Type != SQL_CURSOR_FORWARD_ONLY) {
        EXPECT_EQ(SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << st.Diag();
      }
      std::strcpy(values[0], "new");
      valueLengths[0] = SQL_NTS;
      const bool updated =
          expectChange(SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_CA1_POS_UPDATE, "update");
      const bool deleted =
          expectChange(SQLSetPos(st, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_CA1_POS_DELETE, "delete");
      for (int row = 0; row < 3; ++row) {
        ids[row] = 11 + row;
        std::strcpy(values[row], "added");
        idLengths[row] = sizeof ids[row];
        valueLengths[row] = SQL_NTS;
      }
      const bool added = expectChange(SQLBulkOperations(st, SQL_ADD), SQL_CA1_BULK_ADD, "add");
      SQLCloseCursor(st);
      TOdbcStatement check(session);
      ASSERT_TRUE(check.Exec("SELECT ID, V FROM CLD_CONC ORDER BY ID"));
      std::string rows;
      for (const auto& row : check.Rows()) rows += row[0] + "=" + row[1] + " ";
      std::string want = updated ? "1=new " : "1=a ";
      if (!deleted) want += "2=b ";
      want += "3=c ";
      if (added) want += "11=added 12=added 13=added ";
      EXPECT_EQ(rows, want);
    }
  }
  EXPECT_EQ(session.InfoU32(SQL_SCROLL_CONCURRENCY), scrollable);
  EXPECT_NE(scrollable & SQL_SCCO_READ_ONLY, 0u);
}

// PHP's odbc_fetch_row($r, n) fetches row n when SQL_FETCH_DIRECTION
// promises absolute fetches (and the next row otherwise).
TEST_F(ClientDecisions, PhpOdbcFetchRowFetchesRowN) {
  BRELIX_REQUIRE(ProgramExists("/usr/bin/php"), "/usr/bin/php (php-cli with php-odbc) is not installed");
  const TTempFile script("fetch_row.php", R"PHP(<?php
$c = odbc_connect("BrelixFirebirdTest", $argv[1], $argv[2]);
if (!$c) { echo "connect failed: ", odbc_errormsg(), "\n"; exit(1); }
$r = odbc_exec($c, "SELECT ID FROM CLD_ROWS ORDER BY ID");
foreach ([4, 2, 7, 1] as $n) {
  if (!odbc_fetch_row($r, $n)) { echo "row $n: none\n"; continue; }
  echo odbc_result($r, 1), " ";
}
odbc_fetch_row($r);
echo odbc_result($r, 1), "\n";
echo "php done\n";
)PHP");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  std::string output;
  const int status = RunPhp("-d extension=odbc", script, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("4 2 7 1 2\n"), std::string::npos) << output;
  EXPECT_NE(output.find("php done"), std::string::npos) << output;
}

// A packaged and a plain procedure of one name: each listed once (the
// packaged one as PACKAGE.PROCEDURE), each with its own parameters, found
// by either name, and called as it is listed; a table of the package's
// name has its own column privileges only.
TEST_F(ClientDecisions, PackagedProceduresAreTheirOwn) {
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  const auto procedures = [&](const char* pattern) {
    TOdbcStatement st(session);
    EXPECT_TRUE(Ok(SQLProcedures(st, nullptr, 0, nullptr, 0, Text(pattern), SQL_NTS), SQL_HANDLE_STMT, st));
    std::string names;
    for (const auto& row : st.Rows()) names += row[2] + " ";
    return names;
  };
  const auto parameters = [&](const char* pattern) {
    TOdbcStatement st(session);
    EXPECT_TRUE(Ok(SQLProcedureColumns(st, nullptr, 0, nullptr, 0, Text(pattern), SQL_NTS, nullptr, 0),
                   SQL_HANDLE_STMT, st));
    std::string names;
    for (const auto& row : st.Rows()) names += row[2] + "." + row[3] + ":" + row[4] + " ";
    return names;
  };
  struct TCase {
    const char* Pattern;
    const char* Procedures;
    const char* Parameters;  // procedure.parameter:COLUMN_TYPE
  };
  const TCase cases[] = {
      {"CLD%", "CLD_PKG.CLD_PROC CLD_PROC ", "CLD_PKG.CLD_PROC.A:1 CLD_PKG.CLD_PROC.R:4 CLD_PKG.CLD_PROC.S:4 "
                                             "CLD_PROC.A:1 CLD_PROC.B:1 CLD_PROC.R:4 "},
      {"CLD_PROC", "CLD_PROC ", "CLD_PROC.A:1 CLD_PROC.B:1 CLD_PROC.R:4 "},
      {"CLD_PKG.CLD_PROC", "CLD_PKG.CLD_PROC ", "CLD_PKG.CLD_PROC.A:1 CLD_PKG.CLD_PROC.R:4 CLD_PKG.CLD_PROC.S:4 "},
      {"CLD\\_PKG.%", "CLD_PKG.CLD_PROC ", "CLD_PKG.CLD_PROC.A:1 CLD_PKG.CLD_PROC.R:4 CLD_PKG.CLD_PROC.S:4 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pattern);
    EXPECT_EQ(procedures(c.Pattern), c.Procedures);
    EXPECT_EQ(parameters(c.Pattern), c.Parameters);
  }
  // The name SQLProcedures gives is the name to call.
  struct TCall {
    const char* Sql;
    bool Selects;  // the outputs come as a row, not as output parameters
    SQLINTEGER Expected;
  };
  const TCall calls[] = {
      {"{call CLD_PKG.CLD_PROC(?, ?, ?)}", false, 101},
      {"EXECUTE PROCEDURE CLD_PKG.CLD_PROC(?)", false, 101},
      {"SELECT R, S FROM CLD_PKG.CLD_PROC(?)", true, 101},
      {"{call CLD_PROC(?, NULL, ?)}", false, 2},
  };
  for (const TCall& call : calls) {
    SCOPED_TRACE(call.Sql);
    TOdbcStatement st(session);
    SQLINTEGER input = 1, result = 0;
    char text[6] = {0};
    SQLLEN inputLength = 0, resultLength = 0, textLength = 0;
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &input, 0, &inputLength),
              SQL_SUCCESS);
    if (!call.Selects) {
      ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &result, 0, &resultLength),
                SQL_SUCCESS);
      if (std::string(call.Sql).find("CLD_PKG") != std::string::npos) {
        ASSERT_EQ(SQLBindParameter(st, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, text, sizeof text,
                                   &textLength),
                  SQL_SUCCESS);
      }
    }
    ASSERT_TRUE(st.Exec(call.Sql));
    if (call.Selects) {
      const auto rows = st.Rows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], std::to_string(call.Expected));
      EXPECT_EQ(rows[0][1], "pkg");
    } else {
      EXPECT_EQ(result, call.Expected);
      if (std::string(call.Sql).find("CLD_PKG") != std::string::npos) {
        EXPECT_STREQ(text, "pkg");
      }
    }
  }
  // Column privileges of the table CLD_PKG: its SELECT grant, not the
  // package's EXECUTE.
  TOdbcStatement st(session);
  ASSERT_TRUE(Ok(SQLColumnPrivileges(st, nullptr, 0, nullptr, 0, Text("CLD_PKG"), SQL_NTS, nullptr, 0),
                 SQL_HANDLE_STMT, st));
  std::string privileges;
  for (const auto& row : st.Rows())
    if (row[5] == "PUBLIC") privileges += row[3] + ":" + row[6] + " ";
  EXPECT_EQ(privileges, "X:SELECT ");
}

}  // namespace client_decisions_test
