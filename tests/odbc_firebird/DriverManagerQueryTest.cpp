// Statements through the unixODBC driver manager against the test server:
// DDL and DML with their row counts, every Firebird 3 column type read into
// its default C type and as text, the SQL types the driver describes, and
// the visibility of work from a second connection with auto-commit on and
// off (SQLEndTran, SQLDisconnect refused with 25000 while work is open).
#include <cstring>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

// Drops a table when it exists, ignoring the error when it does not.
void DropIfExists(TOdbcSession& session, const std::string& table) {
  TOdbcStatement statement(session);
  SQLExecDirect(statement, Text("DROP TABLE " + table), SQL_NTS);
}

SQLLEN RowCount(TOdbcStatement& statement) {
  SQLLEN count = -2;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLRowCount(statement, &count))) << statement.Diag();
  return count;
}

}  // namespace

TEST(FirebirdDriverQuery, DdlAndDmlWithRowCounts) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  DropIfExists(session, "ODBC_FB_DML");
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec("CREATE TABLE ODBC_FB_DML (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30))"));
  ASSERT_TRUE(statement.Exec("INSERT INTO ODBC_FB_DML VALUES (1, 'one')"));
  EXPECT_EQ(RowCount(statement), 1);
  ASSERT_TRUE(statement.Exec("INSERT INTO ODBC_FB_DML SELECT 2, 'two' FROM RDB$DATABASE UNION ALL "
                             "SELECT 3, 'six' FROM RDB$DATABASE"));
  EXPECT_EQ(RowCount(statement), 2);
  ASSERT_TRUE(statement.Exec("UPDATE ODBC_FB_DML SET NAME = NAME || '!' WHERE ID >= 2"));
  EXPECT_EQ(RowCount(statement), 2);
  ASSERT_TRUE(statement.Exec("DELETE FROM ODBC_FB_DML WHERE ID = 1"));
  EXPECT_EQ(RowCount(statement), 1);
  ASSERT_TRUE(statement.Exec("SELECT ID, NAME FROM ODBC_FB_DML ORDER BY ID"));
  const std::vector<std::vector<std::string>> expected = {{"2", "two!"}, {"3", "six!"}};
  EXPECT_EQ(statement.Rows(), expected);
  // A failing statement reports the server's error and leaves the
  // connection usable.
  EXPECT_FALSE(statement.Exec("INSERT INTO ODBC_FB_DML VALUES (2, 'duplicate')"));
  EXPECT_EQ(statement.Scalar("SELECT COUNT(*) FROM ODBC_FB_DML"), "2");
  ASSERT_TRUE(statement.Exec("DROP TABLE ODBC_FB_DML"));
}

TEST(FirebirdDriverQuery, PreparedStatementWithParameters) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  DropIfExists(session, "ODBC_FB_PARAMS");
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec("CREATE TABLE ODBC_FB_PARAMS (ID INTEGER, NAME VARCHAR(30))"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(statement, Text("INSERT INTO ODBC_FB_PARAMS VALUES (?, ?)"), SQL_NTS)))
      << statement.Diag();
  SQLINTEGER id = 0;
  char name[31] = {0};
  SQLLEN nameLength = SQL_NTS;
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, name,
                                             sizeof name, &nameLength)));
  for (int i = 1; i <= 3; ++i) {
    id = i;
    std::snprintf(name, sizeof name, "name %d", i * 10);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(statement))) << statement.Diag();
  }
  SQLFreeStmt(statement, SQL_RESET_PARAMS);
  EXPECT_EQ(statement.Scalar("SELECT LIST(NAME, ',') FROM (SELECT NAME FROM ODBC_FB_PARAMS ORDER BY ID)"),
            "name 10,name 20,name 30");
  ASSERT_TRUE(statement.Exec("DROP TABLE ODBC_FB_PARAMS"));
}

namespace {

// One Firebird column type: its SQL description, its default C type with
// the bytes expected there, and its text.
struct TTypeCase {
  const char* Column;      // column definition
  const char* Literal;     // value inserted
  SQLSMALLINT SqlType;     // SQLDescribeCol
  SQLSMALLINT DefaultC;    // the C type of SQL_C_DEFAULT for that SQL type
  std::vector<std::uint8_t> DefaultBytes;
  const char* Text;        // SQL_C_CHAR (null: not checked)
};

template <class T>
std::vector<std::uint8_t> BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  return std::vector<std::uint8_t>(p, p + sizeof(T));
}

std::vector<std::uint8_t> TextBytes(const char* text) {
  return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

// Creates a table with one column per case, inserts the literals and a row
// of Nulls, and checks the described SQL types, SQL_C_DEFAULT reads and
// SQL_C_CHAR reads.
void CheckTypes(const std::string& table, const std::vector<TTypeCase>& cases) {
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  DropIfExists(session, table);
  std::string columns;
  std::string values;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    columns += std::string(i == 0 ? "" : ", ") + "C" + std::to_string(i) + " " + cases[i].Column;
    values += std::string(i == 0 ? "" : ", ") + cases[i].Literal;
  }
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec("CREATE TABLE " + table + " (" + columns + ")"));
  ASSERT_TRUE(statement.Exec("INSERT INTO " + table + " VALUES (" + values + ")"));
  ASSERT_TRUE(statement.Exec("INSERT INTO " + table + " DEFAULT VALUES"));
  // Described types.
  ASSERT_TRUE(statement.Exec("SELECT * FROM " + table));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeCol(statement, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name,
                                             &nameLength, &type, &size, &digits, &nullable)))
        << statement.Diag();
    EXPECT_EQ(type, cases[i].SqlType) << cases[i].Column;
    EXPECT_EQ(nullable, SQL_NULLABLE) << cases[i].Column;
  }
  SQLCloseCursor(statement);
  // Default C types, read with SQLGetData, then the same row as text.
  ASSERT_TRUE(statement.Exec("SELECT * FROM " + table + " WHERE C0 IS NOT NULL"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(statement))) << statement.Diag();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::uint8_t buffer[256];
    std::memset(buffer, 0xEE, sizeof buffer);
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_C_DEFAULT, buffer,
                                    sizeof buffer, &indicator);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << cases[i].Column << ": " << statement.Diag();
    const std::vector<std::uint8_t>& want = cases[i].DefaultBytes;
    ASSERT_GE(indicator, 0) << cases[i].Column;
    const std::vector<std::uint8_t> got(buffer, buffer + std::min<std::size_t>(want.size(), sizeof buffer));
    EXPECT_EQ(got, want) << cases[i].Column;
  }
  SQLCloseCursor(statement);
  ASSERT_TRUE(statement.Exec("SELECT * FROM " + table + " ORDER BY C0 NULLS LAST"));
  const std::vector<std::vector<std::string>> rows = statement.Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].Text != nullptr) {
      EXPECT_EQ(rows[0][i], cases[i].Text) << cases[i].Column;
    }
    EXPECT_EQ(rows[1][i], "<NULL>") << cases[i].Column;
  }
  ASSERT_TRUE(statement.Exec("DROP TABLE " + table));
}

}  // namespace

TEST(FirebirdDriverQuery, EveryTypeIntoItsDefaultCTypeAndAsText) {
  FIREBIRD_REQUIRE_SERVER();
  CheckTypes("ODBC_FB_TYPES",
             {
                 {"SMALLINT", "-12345", SQL_SMALLINT, SQL_C_SSHORT, BytesOf<SQLSMALLINT>(-12345), "-12345"},
                 {"INTEGER", "2000000001", SQL_INTEGER, SQL_C_SLONG, BytesOf<SQLINTEGER>(2000000001), "2000000001"},
                 {"BIGINT", "-9000000000000000001", SQL_BIGINT, SQL_C_SBIGINT,
                  BytesOf<SQLBIGINT>(-9000000000000000001LL), "-9000000000000000001"},
                 {"FLOAT", "1.5", SQL_REAL, SQL_C_FLOAT, BytesOf<SQLREAL>(1.5f), "1.5"},
                 {"DOUBLE PRECISION", "-2.25", SQL_DOUBLE, SQL_C_DOUBLE, BytesOf<SQLDOUBLE>(-2.25), "-2.25"},
                 // NUMERIC and DECIMAL: SQL_C_DEFAULT of SQL_NUMERIC and SQL_DECIMAL is text.
                 {"NUMERIC(18,4)", "12345.6789", SQL_NUMERIC, SQL_C_CHAR, TextBytes("12345.6789"), "12345.6789"},
                 {"DECIMAL(9,2)", "-42.5", SQL_DECIMAL, SQL_C_CHAR, TextBytes("-42.50"), "-42.50"},
                 {"DATE", "'2024-02-29'", SQL_TYPE_DATE, SQL_C_TYPE_DATE, BytesOf(Date(2024, 2, 29)), "2024-02-29"},
                 {"TIME", "'13:45:07'", SQL_TYPE_TIME, SQL_C_TYPE_TIME, BytesOf(Time(13, 45, 7)), "13:45:07"},
                 {"TIMESTAMP", "'2023-12-31 23:59:58.125'", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP,
                  BytesOf(Stamp(2023, 12, 31, 23, 59, 58, 125000000)), "2023-12-31 23:59:58.125"},
                 {"VARCHAR(20)", "'Grüße, 世界'", SQL_VARCHAR, SQL_C_CHAR, TextBytes("Grüße, 世界"), "Grüße, 世界"},
                 {"BLOB SUB_TYPE TEXT", "'long text ✓'", SQL_LONGVARCHAR, SQL_C_CHAR, TextBytes("long text ✓"),
                  "long text ✓"},
                 {"BLOB SUB_TYPE BINARY", "x'00FF10'", SQL_LONGVARBINARY, SQL_C_BINARY, {0x00, 0xFF, 0x10}, nullptr},
                 {"VARCHAR(4) CHARACTER SET OCTETS", "x'CAFE'", SQL_VARBINARY, SQL_C_BINARY, {0xCA, 0xFE}, nullptr},
                 {"BOOLEAN", "TRUE", SQL_BIT, SQL_C_BIT, {1}, "1"},
             });
}

// A CHAR column of a multi-byte character set comes back padded to its
// number of characters, not to its byte length.
TEST(FirebirdDriverQuery, MultiByteCharColumnsKeepTheirCharacterLength) {
  FIREBIRD_REQUIRE_SERVER();
  CheckTypes("ODBC_FB_TYPES_CHAR", {{"CHAR(6)", "'ab'", SQL_CHAR, SQL_C_CHAR, TextBytes("ab    "), "ab    "}});
}

// Binary columns read as SQL_C_CHAR give two hexadecimal digits per byte.
TEST(FirebirdDriverQuery, BinaryColumnsAsText) {
  FIREBIRD_REQUIRE_SERVER();
  CheckTypes("ODBC_FB_TYPES_TEXT",
             {
                 {"BLOB SUB_TYPE BINARY", "x'00FF10'", SQL_LONGVARBINARY, SQL_C_BINARY, {0x00, 0xFF, 0x10}, "00FF10"},
                 {"VARCHAR(4) CHARACTER SET OCTETS", "x'CAFE'", SQL_VARBINARY, SQL_C_BINARY, {0xCA, 0xFE}, "CAFE"},
             });
}

TEST(FirebirdDriverQuery, CommitVisibilityFromASecondConnection) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession writer;
  ASSERT_TRUE(writer.Connect());
  DropIfExists(writer, "ODBC_FB_VISIBLE");
  TOdbcStatement write(writer);
  ASSERT_TRUE(write.Exec("CREATE TABLE ODBC_FB_VISIBLE (ID INTEGER)"));
  auto readerSession = std::make_unique<TOdbcSession>();
  TOdbcSession& reader = *readerSession;
  ASSERT_TRUE(reader.ConnectString());
  auto readStatement = std::make_unique<TOdbcStatement>(reader);
  TOdbcStatement& read = *readStatement;
  const std::string count = "SELECT COUNT(*) FROM ODBC_FB_VISIBLE";

  // Auto-commit on: the other connection sees the row at once.
  ASSERT_TRUE(write.Exec("INSERT INTO ODBC_FB_VISIBLE VALUES (1)"));
  EXPECT_EQ(read.Scalar(count), "1");

  // Auto-commit off: nothing is seen until SQLEndTran commits it.
  ASSERT_TRUE(writer.SetAutoCommit(false));
  ASSERT_TRUE(write.Exec("INSERT INTO ODBC_FB_VISIBLE VALUES (2)"));
  EXPECT_EQ(read.Scalar(count), "1");
  EXPECT_EQ(write.Scalar(count), "2");
  // Open work keeps the connection from disconnecting.
  EXPECT_EQ(SQLDisconnect(writer.Dbc), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, writer.Dbc), "25000") << writer.Diag();
  ASSERT_TRUE(writer.EndTran(SQL_COMMIT));
  EXPECT_EQ(read.Scalar(count), "2");

  // A rollback takes the work back.
  ASSERT_TRUE(write.Exec("INSERT INTO ODBC_FB_VISIBLE VALUES (3)"));
  ASSERT_TRUE(writer.EndTran(SQL_ROLLBACK));
  EXPECT_EQ(read.Scalar(count), "2");
  EXPECT_EQ(write.Scalar(count), "2");

  // Switching auto-commit back on commits the open work.
  ASSERT_TRUE(write.Exec("INSERT INTO ODBC_FB_VISIBLE VALUES (4)"));
  ASSERT_TRUE(writer.SetAutoCommit(true));
  EXPECT_EQ(read.Scalar(count), "3");
  // The reader lets go of the table before it is dropped.
  readStatement.reset();
  readerSession.reset();
  ASSERT_TRUE(write.Exec("DROP TABLE ODBC_FB_VISIBLE"));
}

TEST(FirebirdDriverQuery, NullIntoBoundTextBuffersIsAnEmptyText) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec("SELECT CAST(NULL AS VARCHAR(10)), CAST(NULL AS VARCHAR(10)), CAST(NULL AS INTEGER) "
                             "FROM RDB$DATABASE"));
  char narrow[16];
  SQLWCHAR wide[16];
  SQLINTEGER number = 77;
  std::memset(narrow, 'X', sizeof narrow);
  std::memset(wide, 0x58, sizeof wide);
  SQLLEN indicators[3] = {0, 0, 0};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(statement, 1, SQL_C_CHAR, narrow, sizeof narrow, &indicators[0])));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(statement, 2, SQL_C_WCHAR, wide, sizeof wide, &indicators[1])));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(statement, 3, SQL_C_SLONG, &number, sizeof number, &indicators[2])));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(statement))) << statement.Diag();
  for (SQLLEN indicator : indicators) EXPECT_EQ(indicator, SQL_NULL_DATA);
  EXPECT_EQ(narrow[0], '\0');
  EXPECT_EQ(narrow[1], 'X');
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(wide[1], 0x5858);
  // Other kinds are left as they were.
  EXPECT_EQ(number, 77);
}

TEST(FirebirdDriverQuery, ReturnValueCallTakesTheProcedureOutput) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  {
    TOdbcStatement drop(session);
    SQLExecDirect(drop, Text("DROP PROCEDURE ODBC_FB_TWICE"), SQL_NTS);
  }
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec("CREATE PROCEDURE ODBC_FB_TWICE (A INTEGER, B INTEGER) RETURNS (R INTEGER) AS "
                             "BEGIN R = A * 2 + B; END"));
  // The application's parameter 1 is the return value; the procedure's
  // inputs are parameters 2 and 3.
  SQLINTEGER result = 0, a = 20, b = 2;
  SQLLEN resultLength = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(statement, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                             &result, 0, &resultLength)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(statement, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, nullptr)));
  ASSERT_TRUE(statement.Exec("{? = call ODBC_FB_TWICE(?, ?)}"));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(resultLength, 4);
  SQLFreeStmt(statement, SQL_RESET_PARAMS);
  ASSERT_TRUE(statement.Exec("DROP PROCEDURE ODBC_FB_TWICE"));
}

// A prepared UPDATE (and a plain UPDATE or DELETE) whose handle is freed
// leaves nothing of the driver's on the server: no statement of the
// connection and no read-write transaction (seen from a second connection
// in the monitoring tables), and the table can be dropped.
//
// The drop runs in a transaction that waits for locks (SQL_TXN_SERIALIZABLE
// gives a waiting transaction). The server's garbage collector (GCPolicy
// combined, the SuperServer default, or background) keeps a lock on a table
// whose old record versions it has collected, and gives it up only when a
// waiting request asks for it; a NO WAIT drop (the driver's default
// transactions) can meet that lock as "lock conflict on no wait
// transaction ... object TABLE is in use" although no connection uses the
// table. With GCPolicy cooperative the NO WAIT drop succeeds as well.
TEST(FirebirdDriverQuery, PreparedUpdateReleasesItsTable) {
  FIREBIRD_REQUIRE_SERVER();
  const char* const changes[] = {
      "UPDATE ODBC_FB_RELEASE SET TXT = TXT || 'b' WHERE ID = 1",
      "UPDATE ODBC_FB_RELEASE SET TXT = 'c'",
      "DELETE FROM ODBC_FB_RELEASE WHERE ID = 1",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    TOdbcSession session;
    ASSERT_TRUE(session.Connect());
    DropIfExists(session, "ODBC_FB_RELEASE");
    std::string attachment;
    {
      TOdbcStatement statement(session);
      ASSERT_TRUE(statement.Exec("CREATE TABLE ODBC_FB_RELEASE (ID INTEGER, TXT VARCHAR(20))"));
      ASSERT_TRUE(statement.Exec("INSERT INTO ODBC_FB_RELEASE VALUES (1, 'a')"));
      attachment = statement.Scalar("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    }
    {
      TOdbcStatement statement(session);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(statement, Text(change), SQL_NTS)));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(statement))) << statement.Diag();
    }
    {
      TOdbcSession monitor;
      ASSERT_TRUE(monitor.Connect());
      TOdbcStatement look(monitor);
      EXPECT_EQ(look.Scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = " + attachment), "0");
      EXPECT_EQ(look.Scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " + attachment +
                            " AND MON$READ_ONLY = 0"),
                "0");
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(session.Dbc, SQL_ATTR_TXN_ISOLATION,
                                                reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0)))
        << session.Diag();
    TOdbcStatement statement(session);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0)));
    EXPECT_TRUE(statement.Exec("DROP TABLE ODBC_FB_RELEASE"));
  }
}
