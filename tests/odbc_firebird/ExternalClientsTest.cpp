// The built driver under two outside ODBC programs against the test server:
// unixODBC's isql (ANSI calls) and Debian's python3 with pyodbc (wide calls,
// default settings). Both create a table, insert rows with accented and CJK
// text (pyodbc also an emoji sent as a parameter), read them back and check
// that every character arrived intact, then drop the table. pyodbc also
// declares numbers itself (setinputsizes) with fewer places than the
// column's, which keeps them, and puts an emoji into the SQL text, which
// arrives only when handed to the driver as UTF-8.
//
// The programs are not built with the sanitizers; the sanitized driver of a
// test build runs in them with the sanitizer run-time preloaded.
#include <unistd.h>

#include <fstream>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

}  // namespace

TEST(FirebirdDriverClients, IsqlKeepsAccentedAndCjkText) {
  FIREBIRD_REQUIRE_SERVER();
  BRELIX_REQUIRE(ProgramExists("/usr/bin/isql"), "unixODBC isql is not installed");
  {
    TOdbcSession session;
    ASSERT_TRUE(session.Connect());
    TOdbcStatement statement(session);
    SQLExecDirect(statement, Text("DROP TABLE ODBC_FB_ISQL"), SQL_NTS);
  }
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  // One statement per line; isql runs each under auto-commit.
  const TTempFile script("isql.sql",
                         "CREATE TABLE ODBC_FB_ISQL (ID INTEGER, TXT VARCHAR(40))\n"
                         "INSERT INTO ODBC_FB_ISQL VALUES (1, 'Crème brûlée à Noël')\n"
                         "INSERT INTO ODBC_FB_ISQL VALUES (2, '日本語のテキスト')\n"
                         "INSERT INTO ODBC_FB_ISQL VALUES (3, 'Ελληνικά и кириллица')\n"
                         "UPDATE ODBC_FB_ISQL SET TXT = TXT || ' ✓' WHERE ID = 3\n"
                         "SELECT ID, TXT FROM ODBC_FB_ISQL ORDER BY ID\n");
  std::string output;
  const int status = RunCommand(OutsideProgramEnvironment() + "/usr/bin/isql BrelixFirebirdTest " +
                                    FirebirdTestServer::User() + " " + FirebirdTestServer::Password() +
                                    " -b -v -d'|' < " + script.Path,
                                output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("1|Crème brûlée à Noël\n"), std::string::npos) << output;
  EXPECT_NE(output.find("2|日本語のテキスト\n"), std::string::npos) << output;
  EXPECT_NE(output.find("3|Ελληνικά и кириллица ✓\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  EXPECT_TRUE(statement.Exec("DROP TABLE ODBC_FB_ISQL"));
}

TEST(FirebirdDriverClients, PyodbcRoundTripsTextAndEmojiParameters) {
  FIREBIRD_REQUIRE_SERVER();
  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  const TTempFile script("client.py", R"PY(
import sys
import pyodbc

connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
cursor = connection.cursor()
try:
    cursor.execute("DROP TABLE ODBC_FB_PYODBC")
    connection.commit()
except pyodbc.Error:
    connection.rollback()
cursor.execute("CREATE TABLE ODBC_FB_PYODBC (ID INTEGER, TXT VARCHAR(40))")
connection.commit()
rows = [(1, "Crème brûlée à Noël"), (2, "日本語のテキスト"), (3, "emoji \U0001F600 and \U0001F680")]
for row in rows:
    cursor.execute("INSERT INTO ODBC_FB_PYODBC (ID, TXT) VALUES (?, ?)", row)
connection.commit()
# Text written into the SQL itself travels through the driver manager's
# wide-to-narrow conversion of the statement.
cursor.execute("INSERT INTO ODBC_FB_PYODBC (ID, TXT) VALUES (4, 'Ünïcödé literal')")
connection.commit()
rows.append((4, "Ünïcödé literal"))
found = [tuple(r) for r in cursor.execute("SELECT ID, TXT FROM ODBC_FB_PYODBC ORDER BY ID").fetchall()]
print(ascii(found))
assert found == rows, ascii(found)
# Parameters in a WHERE clause find the row.
match = cursor.execute("SELECT ID FROM ODBC_FB_PYODBC WHERE TXT = ?", "日本語のテキスト").fetchall()
assert [r[0] for r in match] == [2], ascii(match)
cursor.execute("DROP TABLE ODBC_FB_PYODBC")
connection.commit()
connection.close()
print("pyodbc round trip OK")
)PY");
  std::string output;
  const int status = RunPython(script, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("pyodbc round trip OK"), std::string::npos) << output;
}

// The README's account of emoji in SQL text with pyodbc: through the driver
// manager's conversion of the statement a character beyond U+FFFF does not
// arrive, and no error says so; handed to the driver as UTF-8 (the
// README's example) it does.
TEST(FirebirdDriverClients, PyodbcEmojiLiteralArrivesOnlyAsUtf8) {
  FIREBIRD_REQUIRE_SERVER();
  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  const TTempFile script("emoji.py", R"PY(
import sys
import pyodbc

emoji = "\U0001F600"
plain = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
got = plain.execute("SELECT 'a" + emoji + "' FROM RDB$DATABASE").fetchone()[0]
print("default settings:", ascii(got))
assert got != "a" + emoji, ascii(got)
utf8 = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
utf8.setencoding(encoding="utf-8")
utf8.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8")
got = utf8.execute("SELECT 'a" + emoji + "' FROM RDB$DATABASE").fetchone()[0]
assert got == "a" + emoji, ascii(got)
print("emoji OK")
)PY");
  std::string output;
  const int status = RunPython(script, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("emoji OK"), std::string::npos) << output;
}

// pyodbc with the parameter's declaration set by the application
// (cursor.setinputsizes: SQL_NUMERIC of 18 digits and no decimal digits, as
// Perl's DBD::ODBC declares a typed number): the column's places are kept,
// from text and from a Decimal, through execute, executemany and
// executemany of text as one parameter array (fast_executemany); a Decimal of more
// digits than a 64-bit integer holds is rounded to the column once.
TEST(FirebirdDriverClients, PyodbcDeclaredNumericKeepsTheColumnsPlaces) {
  FIREBIRD_REQUIRE_SERVER();
  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  const TTempFile script("declared.py", R"PY(
import sys
from decimal import Decimal
import pyodbc

connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
cursor = connection.cursor()
try:
    cursor.execute("DROP TABLE ODBC_FB_DECLARED")
    connection.commit()
except pyodbc.Error:
    connection.rollback()
cursor.execute("CREATE TABLE ODBC_FB_DECLARED (ID INTEGER, N NUMERIC(18,4), Z NUMERIC(18,0))")
connection.commit()
insert = "INSERT INTO ODBC_FB_DECLARED (ID, N) VALUES (?, ?)"
cursor.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_NUMERIC, 18, 0)])
cursor.execute(insert, 1, "12.5")
cursor.execute(insert, 2, Decimal("0.0001"))
cursor.executemany(insert, [(3, "-7.25"), (4, Decimal("12.5"))])
cursor.fast_executemany = True
cursor.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_NUMERIC, 18, 0)])
cursor.executemany(insert, [(5, "3.1416"), (6, "-0.5")])
cursor.fast_executemany = False
cursor.setinputsizes(None)
cursor.execute("INSERT INTO ODBC_FB_DECLARED (ID, Z) VALUES (?, ?)", 7, Decimal("1.4999999999999999999"))
connection.commit()
found = [tuple(r) for r in cursor.execute("SELECT ID, N, Z FROM ODBC_FB_DECLARED ORDER BY ID").fetchall()]
print(found)
assert found == [(1, Decimal("12.5000"), None), (2, Decimal("0.0001"), None), (3, Decimal("-7.2500"), None),
                 (4, Decimal("12.5000"), None), (5, Decimal("3.1416"), None), (6, Decimal("-0.5000"), None),
                 (7, None, Decimal("1"))], found
cursor.execute("DROP TABLE ODBC_FB_DECLARED")
connection.commit()
connection.close()
print("declared numbers OK")
)PY");
  std::string output;
  const int status = RunPython(script, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("declared numbers OK"), std::string::npos) << output;
}

