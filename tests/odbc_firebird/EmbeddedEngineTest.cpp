// The driver on the Firebird embedded engine: a data source whose "Data
// Source" is empty opens the database file in-process (no server). The test
// database is created with the server package's isql-fb in a temporary
// directory; the driver then runs DDL, DML and queries on it and reads the
// rows back, non-ASCII text included.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

class EmbeddedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    BRELIX_REQUIRE(system("command -v isql-fb > /dev/null 2>&1") == 0, "isql-fb is not installed");
    char pattern[] = "/tmp/brelix-embedded-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    Directory = made;
    Database = Directory + "/embedded.fdb";
    const std::string script = Directory + "/create.sql";
    std::ofstream(script) << "CREATE DATABASE '" << Database << "' DEFAULT CHARACTER SET UTF8;\n";
    const std::string command = "isql-fb -q -user SYSDBA -i " + script + " > " + Directory + "/isql.log 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << "isql-fb could not create " << Database;
    std::remove(script.c_str());
  }
  void TearDown() override {
    if (Directory.empty()) return;
    std::remove(Database.c_str());
    std::remove((Directory + "/isql.log").c_str());
    rmdir(Directory.c_str());
  }

  std::string Directory;
  std::string Database;
};

std::string Column(SQLHSTMT statement, SQLUSMALLINT column) {
  char buffer[256] = {0};
  SQLLEN length = 0;
  if (!SQL_SUCCEEDED(SQLGetData(statement, column, SQL_C_CHAR, buffer, sizeof buffer, &length))) return "<error>";
  return length == SQL_NULL_DATA ? "<null>" : std::string(buffer);
}

}  // namespace

TEST_F(EmbeddedEngine, QueriesADatabaseFileWithoutAServer) {
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectWith("Database=" + Database + ";User ID=SYSDBA"));
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec("CREATE TABLE CITY (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))"));
  ASSERT_TRUE(statement.Exec("INSERT INTO CITY VALUES (1, 'Zürich')"));
  ASSERT_TRUE(statement.Exec("INSERT INTO CITY VALUES (2, '東京')"));
  ASSERT_TRUE(statement.Exec("UPDATE CITY SET NAME = NAME || '!' WHERE ID = 2"));
  SQLLEN rows = -1;
  ASSERT_EQ(SQLRowCount(statement, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  ASSERT_TRUE(statement.Exec("SELECT ID, NAME FROM CITY ORDER BY ID"));
  ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
  EXPECT_EQ(Column(statement, 1), "1");
  EXPECT_EQ(Column(statement, 2), "Zürich");
  ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS) << statement.Diag();
  EXPECT_EQ(Column(statement, 2), "東京!");
  EXPECT_EQ(SQLFetch(statement), SQL_NO_DATA);
  SQLCloseCursor(statement);
  EXPECT_TRUE(statement.Exec("DROP TABLE CITY"));
}
