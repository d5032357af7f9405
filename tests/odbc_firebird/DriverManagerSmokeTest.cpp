// The built Firebird driver through the unixODBC driver manager against the
// test server: connecting by data source and DSN-less, the Firebird
// SQLGetInfo answers, and the connection-string defaults the driver fills in.
#include <cctype>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

// Each test needs the live test server and opens a session of its own, so no connection state
// passes from one test to the next. Two of them connect through the session helper and then
// inspect what the driver reports, either in the completed connection string or through
// information queries. The refusal test calls SQLDriverConnect itself, because it must see the raw
// return code and the connection's SQLSTATE.
TEST(FirebirdDriverSmoke, ConnectsByDataSourceAndByConnectionString) {
  FIREBIRD_REQUIRE_SERVER();
  {
    // The inner scope destroys this session before the one for the DSN-less connection is created.
    TOdbcSession session;
    ASSERT_TRUE(session.Connect());
    EXPECT_EQ(session.InfoText(SQL_DATA_SOURCE_NAME), "BrelixFirebirdTest");
  }
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  // No character set named: the connection uses UTF8 and says so.
  EXPECT_NE(session.OutConnectionString().find("Character Set=UTF8"), std::string::npos)
      << session.OutConnectionString();
  EXPECT_EQ(session.OutConnectionString().find("EmptyStringsAsNullInMetadata"), std::string::npos)
      << session.OutConnectionString();
}

TEST(FirebirdDriverSmoke, WrongPasswordIsRefusedWith28000) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  // Host, port, database and user come from the server settings, which leaves the password as the
  // deliberately wrong part.
  const std::string text = "DRIVER={Brelix Firebird Test};Data Source=" + FirebirdTestServer::Host() +
                           ";Port=" + FirebirdTestServer::Port() + ";Database=" + FirebirdTestServer::Database() + ";User ID=" + FirebirdTestServer::User() +
                           ";Password=wrong-password";
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  const SQLRETURN rc =
      SQLDriverConnect(session.Dbc, nullptr, Text(text), SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
  EXPECT_EQ(rc, SQL_ERROR);
  // The state is read from the connection handle because that is the handle the failed call was
  // made on.
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, session.Dbc), "28000") << session.Diag();
}

TEST(FirebirdDriverSmoke, GetInfoAnswers) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  EXPECT_EQ(session.InfoText(SQL_DBMS_NAME), "Firebird");
  EXPECT_EQ(session.InfoText(SQL_DRIVER_VER), "03.06.0100");
  // The test server is Firebird 3: "03.00." then release and build.
  const std::string version = session.InfoText(SQL_DBMS_VER);
  // "03.00." is six characters long, so the digits checked below start at index 6.
  EXPECT_EQ(version.substr(0, 6), "03.00.") << version;
  // Ten characters means at least four digits after the prefix.
  EXPECT_GE(version.size(), 10u) << version;
  // The cast matters because isdigit is undefined for a negative char value.
  for (std::size_t i = 6; i < version.size(); ++i)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version[i]))) << version;
  EXPECT_EQ(session.InfoText(SQL_IDENTIFIER_QUOTE_CHAR), "\"");
  // "N" says catalogs are not supported, which agrees with the empty catalog term and the zero
  // catalog name length expected below.
  EXPECT_EQ(session.InfoText(SQL_CATALOG_NAME), "N");
  EXPECT_EQ(session.InfoText(SQL_DATABASE_NAME), "");
  EXPECT_EQ(session.InfoText(SQL_CATALOG_TERM), "");
  EXPECT_EQ(session.InfoText(SQL_SCHEMA_TERM), "");
  EXPECT_EQ(session.InfoText(SQL_OUTER_JOINS), "N");
  EXPECT_EQ(session.InfoText(SQL_MULTIPLE_ACTIVE_TXN), "Y");
  // The match is exact, so a changed order fails as well as a missing character.
  EXPECT_EQ(session.InfoText(SQL_SPECIAL_CHARACTERS), " !\"#%&'()*+,-.:;<=>?@\\`{|}~");
  EXPECT_EQ(session.InfoText(SQL_USER_NAME), FirebirdTestServer::User());
  EXPECT_EQ(session.InfoText(SQL_COLLATION_SEQ), "");
  const std::string keywords = session.InfoText(SQL_KEYWORDS);
  // Only the two ends of the list are compared: 19 characters here and the 12 of "YEAR,YEARDAY"
  // next.
  EXPECT_EQ(keywords.substr(0, 19), "ABS,ACCENT,ACOS,ACT") << keywords;
  EXPECT_EQ(keywords.substr(keywords.size() - 12), "YEAR,YEARDAY") << keywords;
  EXPECT_EQ(session.InfoU16(SQL_TXN_CAPABLE), 2);
  EXPECT_EQ(session.InfoU16(SQL_IDENTIFIER_CASE), 1);
  EXPECT_EQ(session.InfoU16(SQL_MAX_CATALOG_NAME_LEN), 0);
  EXPECT_EQ(session.InfoU16(SQL_MAX_TABLE_NAME_LEN), 128);
  EXPECT_EQ(session.InfoU32(SQL_NUMERIC_FUNCTIONS), 786175u);
  // Text converts to every type but the intervals, wide text included.
  EXPECT_EQ(session.InfoU32(SQL_CONVERT_VARCHAR),
            0x7FFFFu | SQL_CVT_WCHAR | SQL_CVT_WVARCHAR | SQL_CVT_WLONGVARCHAR | SQL_CVT_GUID);
}
