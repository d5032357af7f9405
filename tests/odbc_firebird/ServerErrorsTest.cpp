// Server errors as ODBC applications see them, through the unixODBC driver
// manager against the test server: each kind of failure gives its own
// SQLSTATE and the server's SQLCODE as the native error (SQLGetDiagRec and
// SQL_DIAG_NATIVE), an ODBC 2 application reads the 2.x codes, and pyodbc
// raises the exception class its applications catch.
#include <unistd.h>

#include <fstream>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

// Each test provokes failures on a live server and compares the first diagnostic record with fixed
// expected codes. Before every test the fixture rebuilds a parent table with one row and a child
// table that refers to it, so the failing statements always meet the same data. A test runs a
// statement, expects SQL_ERROR, and takes the record through FirstRecord before the next call on
// that handle, because such a call discards the old diagnostics. The last test checks the same
// kinds of failure from a Python process.
constexpr const char* ParentTable = "ODBC_ERR_PARENT";
constexpr const char* ChildTable = "ODBC_ERR_CHILD";

// SQLSTATE and native error of the first record of a handle.
struct TFirstRecord {
  std::string State;
  SQLINTEGER Native = 12345;  // a value the driver must overwrite
  std::string Message;
};

// When no record can be read, State and Message stay empty, so a comparison with an expected
// SQLSTATE fails instead of matching by chance.
TFirstRecord FirstRecord(SQLSMALLINT type, SQLHANDLE handle) {
  TFirstRecord record;
  // Five characters of SQLSTATE and the terminating null.
  SQLCHAR state[6] = {0};
  SQLCHAR message[1024] = {0};
  SQLSMALLINT length = 0;
  // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, which is the answer when the message is
  // longer than the buffer: the text is then cut, but the state and native code are complete.
  if (SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &record.Native, message, sizeof message, &length))) {
    record.State = reinterpret_cast<char*>(state);
    record.Message = reinterpret_cast<char*>(message);
  }
  return record;
}

class FirebirdServerErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    // The child goes first, since its foreign key depends on the parent's primary key.
    ASSERT_TRUE(RunDDL(DropTableIfExists(ChildTable)));
    ASSERT_TRUE(RunDDL(DropTableIfExists(ParentTable)));
    // Each constraint serves one kind of failure: the key for duplicates, the CHECK on V, NOT NULL
    // on N, and three characters in S for text that is too long.
    ASSERT_TRUE(RunDDL(std::string("CREATE TABLE ") + ParentTable +
                       " (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER CHECK (V > 0), N INTEGER NOT NULL,"
                       " S VARCHAR(3))"));
    ASSERT_TRUE(RunDDL(std::string("CREATE TABLE ") + ChildTable + " (ID INTEGER REFERENCES " + ParentTable +
                       " (ID))"));
    // This row is the one duplicate inserts collide with and updates act on; without it the
    // too-long UPDATE would touch no row.
    ASSERT_TRUE(RunDDL(std::string("INSERT INTO ") + ParentTable + " VALUES (1, 1, 1, 'a')"));
  }
  // Results are ignored here; tables left behind are dropped by the next SetUp.
  void TearDown() override {
    RunDDL(DropTableIfExists(ChildTable));
    RunDDL(DropTableIfExists(ParentTable));
  }
};

}  // namespace

TEST_F(FirebirdServerErrors, EachServerErrorHasItsStateAndNativeCode) {
  struct TCase {
    const char* What;
    std::string Sql;
    const char* State;
    SQLINTEGER Native;
  };
  const std::string parent = ParentTable;
  // Each statement breaks one rule only: (2, -1, 1, 'c') has a new key, a filled N and a short S,
  // so just the CHECK on V can refuse it. Both codes are needed to tell cases apart: 23000 comes
  // with four native codes, and -802 with three states.
  const TCase cases[] = {
      {"duplicate key", "INSERT INTO " + parent + " VALUES (1, 1, 1, 'b')", "23000", -803},
      {"foreign key", std::string("INSERT INTO ") + ChildTable + " VALUES (99)", "23000", -530},
      {"check constraint", "INSERT INTO " + parent + " VALUES (2, -1, 1, 'c')", "23000", -297},
      {"not null", "INSERT INTO " + parent + " VALUES (3, 1, NULL, 'd')", "23000", -625},
      {"unknown table", "SELECT * FROM ODBC_ERR_NO_SUCH_TABLE", "42S02", -204},
      {"unknown column", "SELECT NO_SUCH_COLUMN FROM " + parent, "42S22", -206},
      {"syntax error", "SELEC 1 FROM " + parent, "42000", -104},
      {"existing table", "CREATE TABLE " + parent + " (X INTEGER)", "42S01", -607},
      {"string too long", "UPDATE " + parent + " SET S = 'abcdef'", "22001", -802},
      {"numeric overflow", "SELECT CAST(100000 AS SMALLINT) FROM RDB$DATABASE", "22003", -802},
      {"division by zero", "SELECT 1 / 0 FROM RDB$DATABASE", "22012", -802},
      {"bad number text", "SELECT CAST('x' AS INTEGER) FROM RDB$DATABASE", "22018", -413},
  };
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A new statement per case keeps a cursor or diagnostics of one case out of the next.
    TOdbcStatement statement(session);
    SQLRETURN rc = SQLExecDirect(statement, Text(c.Sql), SQL_NTS);
    // A query may fail only when its first row is fetched.
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(statement);
    ASSERT_EQ(rc, SQL_ERROR) << c.Sql;
    const TFirstRecord record = FirstRecord(SQL_HANDLE_STMT, statement);
    EXPECT_EQ(record.State, c.State) << record.Message;
    EXPECT_EQ(record.Native, c.Native) << record.Message;
    // Zero is none of the expected codes, so a field left unwritten fails the comparison. Reading
    // diagnostics does not clear them, so the same record can be read both ways.
    SQLINTEGER native = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, statement, 1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(native, c.Native);
    // The server's text stays as it is.
    EXPECT_NE(record.Message.find("[Brelix][ODBC][Firebird]"), std::string::npos) << record.Message;
  }
}

TEST_F(FirebirdServerErrors, UpdateConflictBetweenTwoConnectionsIsASerializationFailure) {
  TOdbcSession first;
  TOdbcSession second;
  ASSERT_TRUE(first.Connect());
  ASSERT_TRUE(second.Connect());
  // With auto-commit on, each SELECT below would end its own transaction, and the second UPDATE
  // would start after the first commit and meet no conflict.
  ASSERT_TRUE(first.SetAutoCommit(false));
  ASSERT_TRUE(second.SetAutoCommit(false));
  // A snapshot transaction may not overwrite a row committed after it began.
  ASSERT_EQ(SQLSetConnectAttr(second.Dbc, SQL_ATTR_TXN_ISOLATION,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_REPEATABLE_READ)), 0),
            SQL_SUCCESS)
      << second.Diag();
  TOdbcStatement one(first);
  TOdbcStatement two(second);
  // Both transactions start before either changes the row.
  EXPECT_EQ(one.Scalar(std::string("SELECT V FROM ") + ParentTable + " WHERE ID = 1"), "1");
  EXPECT_EQ(two.Scalar(std::string("SELECT V FROM ") + ParentTable + " WHERE ID = 1"), "1");
  ASSERT_TRUE(one.Exec(std::string("UPDATE ") + ParentTable + " SET V = 2 WHERE ID = 1"));
  ASSERT_TRUE(first.EndTran(SQL_COMMIT));
  const SQLRETURN rc =
      SQLExecDirect(two, Text(std::string("UPDATE ") + ParentTable + " SET V = 3 WHERE ID = 1"), SQL_NTS);
  const TFirstRecord record = FirstRecord(SQL_HANDLE_STMT, two);
  // The rollback comes before rc is judged because a failing ASSERT_EQ leaves the test at once.
  // The return code and the record are already saved, so ending the transaction cannot disturb
  // them.
  EXPECT_TRUE(second.EndTran(SQL_ROLLBACK));
  ASSERT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(record.State, "40001") << record.Message;
  EXPECT_EQ(record.Native, -913) << record.Message;
}

TEST_F(FirebirdServerErrors, RefusedCredentialsAreAnAuthorizationError) {
  TOdbcSession session;
  const SQLRETURN rc = SQLConnect(session.Dbc, Text("BrelixFirebirdTest"), SQL_NTS, Text(FirebirdTestServer::User()),
                                  SQL_NTS, Text("not-the-password"), SQL_NTS);
  ASSERT_EQ(rc, SQL_ERROR);
  // The connection failed, so there is no statement, and the record sits on the connection handle.
  const TFirstRecord record = FirstRecord(SQL_HANDLE_DBC, session.Dbc);
  EXPECT_EQ(record.State, "28000") << record.Message;
  EXPECT_EQ(record.Native, -902) << record.Message;
}

TEST_F(FirebirdServerErrors, AnOdbc2ApplicationReadsTheOdbc2Codes) {
  TOdbcSession session;
  // The version can change only while the environment has no connection.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, session.Dbc), SQL_SUCCESS);
  // If a later assertion returns early, the session then holds a null handle and not a freed one.
  session.Dbc = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLSetEnvAttr(session.Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, session.Env, &session.Dbc), SQL_SUCCESS);
  ASSERT_TRUE(session.Connect());
  // One handle serves all three failures: a failed SQLExecDirect leaves no cursor open, and each
  // call replaces the previous diagnostics.
  TOdbcStatement statement(session);
  ASSERT_EQ(SQLExecDirect(statement, Text("SELECT * FROM ODBC_ERR_NO_SUCH_TABLE"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(FirstRecord(SQL_HANDLE_STMT, statement).State, "S0002");
  ASSERT_EQ(SQLExecDirect(statement, Text("SELEC 1 FROM RDB$DATABASE"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(FirstRecord(SQL_HANDLE_STMT, statement).State, "37000");
  ASSERT_EQ(SQLExecDirect(statement, Text(std::string("INSERT INTO ") + ParentTable + " VALUES (1, 1, 1, 'x')"),
                          SQL_NTS),
            SQL_ERROR);
  // The key 1 collides with the row from SetUp. Unlike the two codes above, which are S0002 for
  // 42S02 and 37000 for 42000, this state is the same in both ODBC versions.
  EXPECT_EQ(FirstRecord(SQL_HANDLE_STMT, statement).State, "23000");
}

TEST_F(FirebirdServerErrors, PyodbcRaisesTheExceptionClassOfEachError) {
  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  // The script spells out the table names, so they must change together with the constants at the
  // top. It compares exact types, so a subclass of the expected exception fails too, and it calls
  // fetchall inside the try because an error may arrive only with the rows.
  const TTempFile script("errors.py", R"PY(
import sys
import pyodbc

connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
cursor = connection.cursor()
cases = [
    ("INSERT INTO ODBC_ERR_PARENT VALUES (1, 1, 1, 'b')", pyodbc.IntegrityError),
    ("INSERT INTO ODBC_ERR_CHILD VALUES (99)", pyodbc.IntegrityError),
    ("SELECT * FROM ODBC_ERR_NO_SUCH_TABLE", pyodbc.ProgrammingError),
    ("SELEC 1 FROM RDB$DATABASE", pyodbc.ProgrammingError),
    ("SELECT 1 / 0 FROM RDB$DATABASE", pyodbc.DataError),
]
for sql, expected in cases:
    try:
        cursor.execute(sql).fetchall()
        print("no error: " + sql)
        sys.exit(1)
    except pyodbc.Error as error:
        if type(error) is not expected:
            print("%s raised %s, not %s: %s" % (sql, type(error).__name__, expected.__name__, error))
            sys.exit(1)
try:
    pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=wrong-password" % sys.argv[1])
    print("connected with a wrong password")
    sys.exit(1)
except pyodbc.InterfaceError:
    pass
connection.close()
print("pyodbc error classes OK")
)PY");
  std::string output;
  const int status = RunPython(script, output);
  EXPECT_EQ(status, 0) << output;
  // The script prints this line last, after every case and the refused login, so finding it shows
  // that the script ran to its end.
  EXPECT_NE(output.find("pyodbc error classes OK"), std::string::npos) << output;
}
