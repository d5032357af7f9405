// Through the driver manager: CHAR values of the UTF8 connection (the
// driver's default character set) read with SQLGetData as 8-bit and UTF-16
// text have their declared number of characters, and an application that
// exits with connections and executed statements still allocated (no
// SQLFreeHandle, no SQLDisconnect) exits with status 0.
#include <gtest/gtest.h>

#include <string>

#include "OdbcTestSupport.h"
#include "tests/firebird/ZQNChildProgram.h"

// This file's own names: test files compile several to one translation unit.
namespace zqn_fixed_char_exit_driver_test {

namespace {

using OdbcTest::TOdbcSession;
using OdbcTest::TOdbcStatement;

constexpr const char* ChildTest = "ZQNExitDriverChild.DISABLED_Run";

struct TCharCase {
  const char* Expression;
  std::string Narrow;    // SQL_C_CHAR value (UTF-8)
  std::u16string Wide;   // SQL_C_WCHAR value
};

TEST(ZQNFixedCharDriverTest, CharValuesHaveTheirDeclaredCharacters) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  const TCharCase cases[] = {
      {"UPPER('ab')", "AB", u"AB"},
      {"CAST('x' AS CHAR(3) CHARACTER SET UTF8)", "x  ", u"x  "},
      {"CAST(_UTF8 '\xC3\xA9' AS CHAR(2) CHARACTER SET UTF8)", "\xC3\xA9 ", u"\u00E9 "},
      {"CAST(_UTF8 '\xE4\xB8\xAD\xF0\x9F\x98\x80' AS CHAR(4) CHARACTER SET UTF8)",
       "\xE4\xB8\xAD\xF0\x9F\x98\x80  ", u"\u4E2D\U0001F600  "},
  };
  for (const TCharCase& c : cases) {
    SCOPED_TRACE(c.Expression);
    TOdbcStatement st(session);
    ASSERT_TRUE(st.Exec(std::string("SELECT ") + c.Expression + ", " + c.Expression + " FROM RDB$DATABASE"));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << st.Diag();
    char narrow[256] = {};
    SQLLEN narrowLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, narrow, sizeof narrow, &narrowLength))) << st.Diag();
    EXPECT_EQ(std::string(narrow), c.Narrow);
    EXPECT_EQ(narrowLength, static_cast<SQLLEN>(c.Narrow.size()));
    SQLWCHAR wide[128] = {};
    SQLLEN wideLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 2, SQL_C_WCHAR, wide, sizeof wide, &wideLength))) << st.Diag();
    ASSERT_EQ(wideLength, static_cast<SQLLEN>(c.Wide.size() * 2));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide), c.Wide.size()), c.Wide);
  }
  TOdbcStatement st(session);
  const std::string name = st.Scalar("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE");
  EXPECT_EQ(name.size(), 31u) << "[" << name << "]";
}

// The child: connects through the driver manager (the configuration comes
// from the parent's environment), runs statements and exits at once.
TEST(ZQNExitDriverChild, DISABLED_Run) {
  if (!ZQNChildProgram::Mode()) GTEST_SKIP() << "run only as a child program";
  SQLHENV env = SQL_NULL_HANDLE;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLConnect(dbc, OdbcTest::Text("BrelixFirebirdTest"), SQL_NTS,
                                OdbcTest::Text(FirebirdTestServer::User()), SQL_NTS,
                                OdbcTest::Text(FirebirdTestServer::Password()), SQL_NTS)))
    std::exit(3);
  for (const char* sql : {"SELECT RDB$RELATION_NAME FROM RDB$RELATIONS", "SELECT 1 FROM RDB$DATABASE"}) {
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, OdbcTest::Text(sql), SQL_NTS))) std::exit(4);
    if (!SQL_SUCCEEDED(SQLFetch(stmt))) std::exit(5);
  }
  // A prepared statement never executed.
  SQLHSTMT prepared = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &prepared);
  if (!SQL_SUCCEEDED(SQLPrepare(prepared, OdbcTest::Text("SELECT 2 FROM RDB$DATABASE"), SQL_NTS))) std::exit(6);
  ZQNChildProgram::ExitChild();
}

TEST(ZQNExitDriverTest, ApplicationExitsWithStatementsStillAllocated) {
  FIREBIRD_REQUIRE_SERVER();
  // The session's configuration (ODBCSYSINI, ODBCINI) reaches the child.
  TOdbcSession session;
  const ZQNChildProgram::TResult r = ZQNChildProgram::Run(ChildTest, "statements");
  EXPECT_TRUE(r.Finished);
  EXPECT_TRUE(r.ExitedWithZero()) << "wait status " << r.Status;
}

}  // namespace

}  // namespace zqn_fixed_char_exit_driver_test
