// Calls as PHP (PDO_ODBC), Perl DBI (DBD::ODBC) and pyodbc make them,
// through the unixODBC driver manager against the test server: text sent at
// execution into numbers and dates, UTF-16 parameters that are not whole
// characters, array sizes of 0, a value too large for NUMERIC(18,4), number
// text declared SQL_NUMERIC without decimal digits (Perl's bind_param), the
// table-type enumeration with null qualifiers, SQL_ATTR_METADATA_ID in
// SQLPrimaryKeys, the row order of SQLStatistics, every advertised isolation
// level and SQLCancel with nothing running under ODBC 2 and 3.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

namespace {

// A connected session and a table of its own, dropped at scope end.
struct TTableFixture {
  explicit TTableFixture(const std::string& table, const std::string& columns) : Table(table) {
    Ready = RunDDL(DropTableIfExists(table)) && RunDDL("CREATE TABLE " + table + " (" + columns + ")");
    Ready = Ready && Session.Connect();
  }
  ~TTableFixture() {
    if (Session.Connected) {
      SQLDisconnect(Session.Dbc);
      Session.Connected = false;
    }
    RunDDL(DropTableIfExists(Table));
  }
  std::string Table;
  TOdbcSession Session;
  bool Ready = false;
};

// The number of rows of table matching condition.
std::string CountWhere(TOdbcSession& session, const std::string& table, const std::string& condition) {
  TOdbcStatement st(session);
  return st.Scalar("SELECT COUNT(*) FROM " + table + (condition.empty() ? "" : " WHERE " + condition));
}

}  // namespace

// PDO_ODBC binds every input as SQL_C_CHAR sent at execution; each kind of
// column takes its text, sent here in two pieces.
TEST(FirebirdApplicationPatterns, TextSentAtExecutionIntoEveryColumnKind) {
  FIREBIRD_REQUIRE_SERVER();
  TTableFixture fixture("ODBC_AP_DAE",
                        "I INTEGER, BI BIGINT, D DATE, T TIME, TS TIMESTAMP, N NUMERIC(18,4), F DOUBLE PRECISION, "
                        "V VARCHAR(20), B BLOB SUB_TYPE TEXT");
  ASSERT_TRUE(fixture.Ready) << fixture.Session.Diag();
  struct TCase {
    const char* Column;
    SQLSMALLINT SqlType;
    SQLULEN Size;
    SQLSMALLINT Digits;
    const char* First;
    const char* Second;
    const char* Check;
  };
  const TCase cases[] = {
      {"I", SQL_INTEGER, 10, 0, "4", "2", "I = 42"},
      {"BI", SQL_BIGINT, 19, 0, "-9007199", "254740993", "BI = -9007199254740993"},
      {"D", SQL_TYPE_DATE, 10, 0, "2024-02", "-29", "D = DATE '2024-02-29'"},
      {"T", SQL_TYPE_TIME, 8, 0, "13:14", ":15", "T = TIME '13:14:15'"},
      {"TS", SQL_TYPE_TIMESTAMP, 23, 3, "2024-02-29 13:1", "4:15.250", "TS = TIMESTAMP '2024-02-29 13:14:15.250'"},
      {"N", SQL_NUMERIC, 18, 4, "1234.5", "678", "N = 1234.5678"},
      {"F", SQL_DOUBLE, 15, 0, "2.", "5", "F = 2.5"},
      {"V", SQL_VARCHAR, 20, 0, "Noël ", "text", "V = 'Noël text'"},
      {"B", SQL_LONGVARCHAR, 2000, 0, "long ", "text", "B = 'long text'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Column);
    TOdbcStatement st(fixture.Session);
    const std::string sql = std::string("INSERT INTO ODBC_AP_DAE (") + c.Column + ") VALUES (?)";
    ASSERT_EQ(SQLPrepare(st, Text(sql), SQL_NTS), SQL_SUCCESS) << st.Diag();
    SQLLEN length = SQL_LEN_DATA_AT_EXEC(0);
    char token[] = "token";
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, c.SqlType, c.Size, c.Digits, token, 0, &length),
              SQL_SUCCESS)
        << st.Diag();
    ASSERT_EQ(SQLExecute(st), SQL_NEED_DATA) << st.Diag();
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(SQLParamData(st, &asked), SQL_NEED_DATA) << st.Diag();
    EXPECT_EQ(asked, static_cast<SQLPOINTER>(token));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPutData(st, Text(c.First), SQL_NTS))) << st.Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPutData(st, Text(c.Second), SQL_NTS))) << st.Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(st, &asked))) << st.Diag();
    EXPECT_EQ(CountWhere(fixture.Session, "ODBC_AP_DAE", c.Check), "1");
  }
}

// The same inserts from PHP through PDO_ODBC, values bound as PHP binds them.
TEST(FirebirdApplicationPatterns, PhpPdoOdbcBindsNumbersAndDates) {
  FIREBIRD_REQUIRE_SERVER();
  BRELIX_REQUIRE(ProgramExists("/usr/bin/php"), "/usr/bin/php (php-cli with php-odbc) is not installed");
  TTableFixture fixture("ODBC_AP_PHP", "ID INTEGER, D DATE, TS TIMESTAMP, N NUMERIC(18,4), V VARCHAR(20)");
  ASSERT_TRUE(fixture.Ready) << fixture.Session.Diag();
  const TTempFile script("client.php", R"PHP(<?php
$db = new PDO("odbc:BrelixFirebirdTest", $argv[1], $argv[2]);
$db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$insert = $db->prepare("INSERT INTO ODBC_AP_PHP (ID, D, TS, N, V) VALUES (?, ?, ?, ?, ?)");
$insert->execute([7, "2024-02-29", "2024-02-29 13:14:15", "12.5", "php"]);
$insert->bindValue(1, 8, PDO::PARAM_INT);
$insert->bindValue(2, "2023-01-02");
$insert->bindValue(3, "2023-01-02 03:04:05");
$insert->bindValue(4, "-1.25");
$insert->bindValue(5, "bound");
$insert->execute();
$rows = $db->query("SELECT ID, D, N, V FROM ODBC_AP_PHP ORDER BY ID")->fetchAll(PDO::FETCH_NUM);
foreach ($rows as $row) echo implode("|", array_map("trim", $row)), "\n";
echo "php done\n";
)PHP");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  std::string output;
  // PDO and PDO_ODBC loaded by hand.
  const int status = RunCommand(PhpCommand("-d extension=pdo -d extension=pdo_odbc") + script.Path + " " +
                                    FirebirdTestServer::User() + " " + FirebirdTestServer::Password(),
                                output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("7|2024-02-29|12.5000|php\n"), std::string::npos) << output;
  EXPECT_NE(output.find("8|2023-01-02|-1.2500|bound\n"), std::string::npos) << output;
  EXPECT_NE(output.find("php done"), std::string::npos) << output;
}

// SQL_C_WCHAR values that are not whole UTF-16 characters store nothing:
// an unpaired surrogate is 22018, an odd byte length HY090; whole
// characters, surrogate pairs included, pass, also split between pieces.
TEST(FirebirdApplicationPatterns, WideParametersMustBeWholeCharacters) {
  FIREBIRD_REQUIRE_SERVER();
  TTableFixture fixture("ODBC_AP_WIDE", "ID INTEGER, V VARCHAR(20) CHARACTER SET UTF8");
  ASSERT_TRUE(fixture.Ready) << fixture.Session.Diag();
  struct TCase {
    const char* Name;
    std::vector<std::vector<SQLWCHAR>> Pieces;  // one piece: bound directly
    SQLLEN OddBytes;                            // > 0: this byte length instead of the units'
    const char* State;                          // "" for success
  };
  const TCase cases[] = {
      {"lone high surrogate", {{'a', 0xD800, 'b'}}, 0, "22018"},
      {"lone low surrogate", {{'a', 0xDC00, 'b'}}, 0, "22018"},
      {"high surrogate at the end", {{'a', 0xD83D}}, 0, "22018"},
      {"odd byte length", {{'a', 'b', 'c'}}, 5, "HY090"},
      {"surrogate pair", {{'a', 0xD83D, 0xDE00, 'b'}}, 0, ""},
      {"pair split between pieces", {{'a', 0xD83D}, {0xDE00, 'b'}}, 0, ""},
      {"pieces ending in a high surrogate", {{'a'}, {'b', 0xD83D}}, 0, "22018"},
      {"odd piece", {{'a', 'b'}, {'c', 'd'}}, 3, "HY090"},
  };
  int id = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    TOdbcStatement st(fixture.Session);
    const std::string sql = "INSERT INTO ODBC_AP_WIDE (ID, V) VALUES (" + std::to_string(id) + ", ?)";
    ASSERT_EQ(SQLPrepare(st, Text(sql), SQL_NTS), SQL_SUCCESS) << st.Diag();
    SQLRETURN rc;
    if (c.Pieces.size() == 1) {
      std::vector<SQLWCHAR> value = c.Pieces[0];
      SQLLEN length = c.OddBytes > 0 ? c.OddBytes : static_cast<SQLLEN>(value.size() * sizeof(SQLWCHAR));
      ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, value.data(),
                                 static_cast<SQLLEN>(value.size() * sizeof(SQLWCHAR)), &length),
                SQL_SUCCESS);
      rc = SQLExecute(st);
    } else {
      SQLLEN length = SQL_DATA_AT_EXEC;
      ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, nullptr, 0, &length),
                SQL_SUCCESS);
      ASSERT_EQ(SQLExecute(st), SQL_NEED_DATA) << st.Diag();
      SQLPOINTER token = nullptr;
      ASSERT_EQ(SQLParamData(st, &token), SQL_NEED_DATA) << st.Diag();
      rc = SQL_SUCCESS;
      for (std::size_t k = 0; k < c.Pieces.size() && SQL_SUCCEEDED(rc); ++k) {
        std::vector<SQLWCHAR> piece = c.Pieces[k];
        const SQLLEN bytes = k + 1 == c.Pieces.size() && c.OddBytes > 0
                                 ? c.OddBytes
                                 : static_cast<SQLLEN>(piece.size() * sizeof(SQLWCHAR));
        rc = SQLPutData(st, piece.data(), bytes);
      }
      if (SQL_SUCCEEDED(rc)) rc = SQLParamData(st, &token);
    }
    const std::string state = FirstState(SQL_HANDLE_STMT, st);
    const std::string diagnostics = st.Diag();
    if (!SQL_SUCCEEDED(rc)) SQLCancel(st);
    if (*c.State == '\0') {
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics;
      EXPECT_EQ(CountWhere(fixture.Session, "ODBC_AP_WIDE", "ID = " + std::to_string(id)), "1");
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state, c.State) << diagnostics;
      EXPECT_EQ(CountWhere(fixture.Session, "ODBC_AP_WIDE", "ID = " + std::to_string(id)), "0");
    }
  }
  // The stored pairs read back as the emoji, byte for byte in UTF-8 (the
  // octets read as hexadecimal text).
  TOdbcStatement st(fixture.Session);
  EXPECT_EQ(st.Scalar("SELECT CAST(V AS VARCHAR(20) CHARACTER SET OCTETS) FROM ODBC_AP_WIDE WHERE ID = 5"),
            "61F09F988062");
  EXPECT_EQ(st.Scalar("SELECT CAST(V AS VARCHAR(20) CHARACTER SET OCTETS) FROM ODBC_AP_WIDE WHERE ID = 6"),
            "61F09F988062");
}

// A row set or parameter set of 0 rows is refused with HY024 and the size
// stays what it was.
TEST(FirebirdApplicationPatterns, ArraySizesOfZeroAreRefused) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  for (SQLINTEGER attribute : {SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_PARAMSET_SIZE}) {
    SCOPED_TRACE(attribute);
    TOdbcStatement st(session);
    ASSERT_EQ(SQLSetStmtAttr(st, attribute, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(3)), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(st, attribute, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(0)), 0), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "HY024");
    SQLULEN value = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(st, attribute, &value, sizeof value, nullptr)));
    EXPECT_EQ(value, 3u);
  }
}

// A value too large for NUMERIC(18,4) is 22003 with the server's SQLCODE for
// an arithmetic overflow, naming the marker by its number; nothing is
// stored. From pyodbc the Decimal raises DataError.
TEST(FirebirdApplicationPatterns, NumericOverflowIsOutOfRange) {
  FIREBIRD_REQUIRE_SERVER();
  TTableFixture fixture("ODBC_AP_NUM", "ID INTEGER, N NUMERIC(18,4)");
  ASSERT_TRUE(fixture.Ready) << fixture.Session.Diag();
  TOdbcStatement st(fixture.Session);
  ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO ODBC_AP_NUM (ID, N) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << st.Diag();
  SQLINTEGER id = 1;
  SQLLEN idLength = 0;
  char value[] = "123456789012345678901.5";
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, &idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 22, 1, value, 0, &length),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(st), SQL_ERROR);
  SQLCHAR state[6] = {0};
  SQLCHAR message[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT messageLength = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, message, sizeof message,
                                          &messageLength)));
  EXPECT_STREQ(reinterpret_cast<char*>(state), "22003");
  EXPECT_EQ(native, -802);
  EXPECT_NE(std::string(reinterpret_cast<char*>(message)).find("parameter 2 does not fit"), std::string::npos)
      << message;
  EXPECT_EQ(CountWhere(fixture.Session, "ODBC_AP_NUM", ""), "0");

  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  const TTempFile script("overflow.py", R"PY(
import sys
from decimal import Decimal
import pyodbc
connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
cursor = connection.cursor()
try:
    cursor.execute("INSERT INTO ODBC_AP_NUM (ID, N) VALUES (?, ?)", 2, Decimal("123456789012345678901.5"))
    print("no error")
except pyodbc.DataError as error:
    print("DataError", error.args[0])
connection.rollback()
connection.close()
)PY");
  std::string output;
  EXPECT_EQ(RunPython(script, output), 0) << output;
  EXPECT_NE(output.find("DataError 22003"), std::string::npos) << output;
}

// Perl DBI's $sth->bind_param(2, "12.5", SQL_NUMERIC): DBD::ODBC binds the
// text as SQL_C_CHAR declared SQL_NUMERIC of the text's length with no
// decimal digits, and execute_array binds its rows so as one parameter
// array. Every place the column keeps is stored, with SQL_SUCCESS (the
// declaration's scale cuts nothing the column holds); places beyond the
// column's are cut with 01S07, as for a declaration of the column's scale.
TEST(FirebirdApplicationPatterns, PerlNumericWithoutDecimalDigitsKeepsTheColumnsPlaces) {
  FIREBIRD_REQUIRE_SERVER();
  TTableFixture fixture("ODBC_AP_PERL", "ID INTEGER, N NUMERIC(18,4), D DECIMAL(9,2)");
  ASSERT_TRUE(fixture.Ready) << fixture.Session.Diag();
  struct TCase {
    const char* Column;
    SQLSMALLINT SqlType;
    const char* Value;
    SQLRETURN Result;
    const char* Check;
  };
  const TCase cases[] = {
      {"N", SQL_NUMERIC, "12.5", SQL_SUCCESS, "N = 12.5"},
      {"N", SQL_NUMERIC, "0.0001", SQL_SUCCESS, "N = 0.0001"},
      {"N", SQL_NUMERIC, "-7.25", SQL_SUCCESS, "N = -7.25"},
      {"D", SQL_DECIMAL, "12.5", SQL_SUCCESS, "D = 12.5"},
      {"N", SQL_NUMERIC, "1.23456", SQL_SUCCESS_WITH_INFO, "N = 1.2345"},
  };
  int id = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " " + c.Value);
    TOdbcStatement st(fixture.Session);
    const std::string sql = std::string("INSERT INTO ODBC_AP_PERL (ID, ") + c.Column + ") VALUES (?, ?)";
    ASSERT_EQ(SQLPrepare(st, Text(sql), SQL_NTS), SQL_SUCCESS) << st.Diag();
    SQLINTEGER key = ++id;
    SQLLEN keyLength = 0;
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, c.SqlType, std::strlen(c.Value), 0,
                               const_cast<char*>(c.Value), 0, &length),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(st), c.Result) << st.Diag();
    EXPECT_EQ(CountWhere(fixture.Session, "ODBC_AP_PERL", "ID = " + std::to_string(key) + " AND " + c.Check), "1");
  }
  // execute_array: the rows of a parameter array, declared alike.
  TOdbcStatement st(fixture.Session);
  ASSERT_EQ(SQLPrepare(st, Text("INSERT INTO ODBC_AP_PERL (ID, N) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << st.Diag();
  SQLINTEGER keys[3] = {101, 102, 103};
  char values[3][8] = {"12.5", "0.0001", "-7.25"};
  SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT statuses[3] = {99, 99, 99};
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, keys, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 6, 0, values, sizeof values[0], lengths),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(st), SQL_SUCCESS) << st.Diag();
  for (int r = 0; r < 3; ++r) EXPECT_EQ(statuses[r], SQL_PARAM_SUCCESS) << "row " << r;
  EXPECT_EQ(CountWhere(fixture.Session, "ODBC_AP_PERL",
                       "(ID = 101 AND N = 12.5) OR (ID = 102 AND N = 0.0001) OR (ID = 103 AND N = -7.25)"),
            "3");
}

// The table-type enumeration: table "" and types "%", with the catalog and
// schema null (as DBI sends them, this data source having neither) or empty.
TEST(FirebirdApplicationPatterns, TableTypeEnumerationWithNullQualifiers) {
  FIREBIRD_REQUIRE_SERVER();
  struct TCase {
    const char* Name;
    const char* Catalog;  // nullptr: a null pointer
    const char* Schema;
    const char* Extra;    // connection keys
  };
  const TCase cases[] = {
      {"null qualifiers", nullptr, nullptr, ""},
      {"empty qualifiers", "", "", ""},
      {"null catalog, empty schema", nullptr, "", ""},
      {"null qualifiers, empty strings not null", nullptr, nullptr, "EmptyStringsAsNullInMetadata=0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectString(c.Extra));
    TOdbcStatement st(session);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(st, c.Catalog ? Text(c.Catalog) : nullptr, c.Catalog ? SQL_NTS : 0,
                                        c.Schema ? Text(c.Schema) : nullptr, c.Schema ? SQL_NTS : 0, Text(""),
                                        SQL_NTS, Text("%"), SQL_NTS)))
        << st.Diag();
    std::vector<std::string> types;
    for (const auto& row : st.Rows()) {
      EXPECT_EQ(row.at(2), "<NULL>");
      types.push_back(row.at(3));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"SYSTEM TABLE", "TABLE", "VIEW"}));
  }
}

// SQLPrimaryKeys takes its table name as an identifier under
// SQL_ATTR_METADATA_ID (folded to upper case unless quoted), as SQLColumns
// does; as a plain value otherwise.
TEST(FirebirdApplicationPatterns, PrimaryKeysFollowMetadataId) {
  FIREBIRD_REQUIRE_SERVER();
  TTableFixture fixture("ODBC_AP_PK", "A INTEGER NOT NULL, B INTEGER NOT NULL, CONSTRAINT PK_ODBC_AP_PK PRIMARY KEY (B, A)");
  ASSERT_TRUE(fixture.Ready) << fixture.Session.Diag();
  struct TCase {
    SQLULEN MetadataId;
    const char* Table;
    std::size_t Rows;
  };
  const TCase cases[] = {
      {SQL_TRUE, "odbc_ap_pk", 2},  {SQL_TRUE, "ODBC_AP_PK", 2}, {SQL_FALSE, "ODBC_AP_PK", 2},
      {SQL_FALSE, "odbc_ap_pk", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Table) + (c.MetadataId == SQL_TRUE ? " as identifier" : " as value"));
    TOdbcStatement st(fixture.Session);
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(c.MetadataId), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeys(st, nullptr, 0, nullptr, 0, Text(c.Table), SQL_NTS))) << st.Diag();
    const auto rows = st.Rows();
    ASSERT_EQ(rows.size(), c.Rows);
    if (c.Rows == 2) {
      EXPECT_EQ(rows[0][3], "B");
      EXPECT_EQ(rows[0][4], "1");
      EXPECT_EQ(rows[1][3], "A");
      EXPECT_EQ(rows[1][4], "2");
    }
  }
}

// SQLStatistics rows come ordered by NON_UNIQUE, TYPE, INDEX_QUALIFIER,
// INDEX_NAME and ORDINAL_POSITION.
TEST(FirebirdApplicationPatterns, StatisticsRowsInOdbcOrder) {
  FIREBIRD_REQUIRE_SERVER();
  TTableFixture fixture("ODBC_AP_STAT", "A INTEGER NOT NULL, B INTEGER, C INTEGER, D INTEGER");
  ASSERT_TRUE(fixture.Ready) << fixture.Session.Diag();
  ASSERT_TRUE(RunDDL("CREATE UNIQUE INDEX IX_AP_STAT_U ON ODBC_AP_STAT (D, B, C)"));
  ASSERT_TRUE(RunDDL("CREATE INDEX IX_AP_STAT_A ON ODBC_AP_STAT (C, A)"));
  ASSERT_TRUE(RunDDL("ALTER TABLE ODBC_AP_STAT ADD CONSTRAINT PK_AP_STAT PRIMARY KEY (A)"));
  struct TCase {
    SQLUSMALLINT Unique;
    std::vector<std::string> Expected;  // NON_UNIQUE INDEX_NAME ORDINAL COLUMN
  };
  const TCase cases[] = {
      {SQL_INDEX_ALL,
       {"0 IX_AP_STAT_U 1 D", "0 IX_AP_STAT_U 2 B", "0 IX_AP_STAT_U 3 C", "0 PK_AP_STAT 1 A", "1 IX_AP_STAT_A 1 C",
        "1 IX_AP_STAT_A 2 A"}},
      {SQL_INDEX_UNIQUE, {"0 IX_AP_STAT_U 1 D", "0 IX_AP_STAT_U 2 B", "0 IX_AP_STAT_U 3 C", "0 PK_AP_STAT 1 A"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Unique);
    TOdbcStatement st(fixture.Session);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLStatistics(st, nullptr, 0, nullptr, 0, Text("ODBC_AP_STAT"), SQL_NTS, c.Unique, SQL_QUICK)))
        << st.Diag();
    std::vector<std::string> got;
    for (const auto& row : st.Rows())
      if (row.at(6) != "0") got.push_back(row.at(3) + " " + row.at(5) + " " + row.at(7) + " " + row.at(8));
    EXPECT_EQ(got, c.Expected);
  }
}

// Every isolation level SQL_TXN_ISOLATION_OPTION advertises is accepted,
// reads back as set and lets statements run; READ UNCOMMITTED runs as READ
// COMMITTED (the server has no dirty reads).
TEST(FirebirdApplicationPatterns, EveryAdvertisedIsolationLevelWorks) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  const SQLUINTEGER advertised = session.InfoU32(SQL_TXN_ISOLATION_OPTION);
  for (SQLUINTEGER level : {SQL_TXN_READ_UNCOMMITTED, SQL_TXN_READ_COMMITTED, SQL_TXN_REPEATABLE_READ,
                            SQL_TXN_SERIALIZABLE}) {
    SCOPED_TRACE(level);
    if ((advertised & level) == 0) continue;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(session.Dbc, SQL_ATTR_TXN_ISOLATION,
                                                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(level)), 0)))
        << session.Diag();
    SQLUINTEGER read = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(session.Dbc, SQL_ATTR_TXN_ISOLATION, &read, sizeof read, nullptr)));
    EXPECT_EQ(read, level);
    TOdbcStatement st(session);
    EXPECT_EQ(st.Scalar("SELECT 1 FROM RDB$DATABASE"), "1");
    EXPECT_TRUE(session.EndTran(SQL_COMMIT));
  }
  EXPECT_EQ(advertised & SQL_TXN_READ_UNCOMMITTED, static_cast<SQLUINTEGER>(SQL_TXN_READ_UNCOMMITTED));
}

// SQLCancel with nothing running: no effect for an ODBC 3 application (the
// cursor stays open, the next fetch reads on), the cursor closed for an
// ODBC 2 application. Through the driver manager an ODBC 3 application gets
// HY010 for that fetch from unixODBC itself (2.3.11 resets its own
// statement state after every successful SQLCancel); straight into the
// driver the fetch reads the next row.
namespace {

constexpr const char* SeveralRows = "SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE RDB$RELATION_ID < 5 ORDER BY 1";

}  // namespace

TEST(FirebirdApplicationPatterns, CancelWithNothingRunningFollowsOdbcVersion) {
  FIREBIRD_REQUIRE_SERVER();
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  struct TCase {
    SQLULEN Version;
    bool Direct;           // straight into the driver, else through the driver manager
    const char* NextFetch;  // "" the fetch succeeds, else its SQLSTATE
  };
  const TCase cases[] = {
      {SQL_OV_ODBC3, true, ""},
      {SQL_OV_ODBC2, true, "24000"},
      {SQL_OV_ODBC3, false, "HY010"},
      {SQL_OV_ODBC2, false, "S1010"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Direct ? "driver, " : "driver manager, ") +
                 (c.Version == SQL_OV_ODBC3 ? "ODBC 3" : "ODBC 2"));
    TOdbcCalls odbc(c.Direct);
    ASSERT_TRUE(odbc.Loaded()) << dlerror();
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    SQLHSTMT st = SQL_NULL_HANDLE;
    ASSERT_EQ(odbc.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(odbc.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(c.Version), 0),
              SQL_SUCCESS);
    ASSERT_EQ(odbc.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.SQLDriverConnect(dbc, nullptr, Text(odbc.ConnectString()), SQL_NTS, nullptr, 0,
                                                    nullptr, SQL_DRIVER_NOPROMPT)))
        << odbc.State(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(st, Text(SeveralRows), SQL_NTS)));
    ASSERT_EQ(odbc.SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(odbc.SQLCancel(st), SQL_SUCCESS);
    const SQLRETURN next = odbc.SQLFetch(st);
    const std::string state = odbc.State(SQL_HANDLE_STMT, st);
    if (*c.NextFetch == '\0') {
      EXPECT_EQ(next, SQL_SUCCESS) << state;
    } else {
      EXPECT_EQ(next, SQL_ERROR);
      EXPECT_EQ(state.substr(0, 5), c.NextFetch) << state;
    }
    // Closed (SQLFreeStmt passes to the driver whatever the driver
    // manager thinks), the statement runs again.
    odbc.SQLFreeStmt(st, SQL_CLOSE);
    EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(st, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS)));
    odbc.SQLFreeHandle(SQL_HANDLE_STMT, st);
    odbc.SQLDisconnect(dbc);
    odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    odbc.SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
}

// Threads sharing one connection, each with a statement of its own, in
// auto-commit: the connection's statements behave as one session, so a
// thread updating only the rows it inserted meets no update conflict; with
// the driver manager serializing calls (its default) and without
// (Threading=0 in odbcinst.ini).
TEST(FirebirdApplicationPatterns, ThreadsSharingAConnectionActAsOneSession) {
  FIREBIRD_REQUIRE_SERVER();
  ASSERT_TRUE(RunDDL(DropTableIfExists("ODBC_AP_THREADS")));
  ASSERT_TRUE(RunDDL("CREATE TABLE ODBC_AP_THREADS (T INTEGER, K INTEGER, V INTEGER)"));
  constexpr int Threads = 8;
  constexpr int Rounds = 40;
  for (const char* threading : {"", "Threading=0\n"}) {
    SCOPED_TRACE(*threading ? "Threading=0" : "default threading");
    TOdbcSession session;
    ConnTest::TTempOdbcIni ini(OdbcInstText() + threading, OdbcIniText());
    ASSERT_TRUE(session.Connect());
    {
      TOdbcStatement clear(session);
      ASSERT_TRUE(clear.Exec("DELETE FROM ODBC_AP_THREADS"));
    }
    std::vector<std::string> failures(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
      workers.emplace_back([&, t] {
        TOdbcStatement st(session);
        for (int k = 0; k < Rounds && failures[t].empty(); ++k) {
          const std::string row = std::to_string(t) + ", " + std::to_string(k);
          for (const std::string& sql :
               {"INSERT INTO ODBC_AP_THREADS VALUES (" + row + ", 0)",
                "UPDATE ODBC_AP_THREADS SET V = V + 1 WHERE T = " + std::to_string(t) + " AND K >= " +
                    std::to_string(k > 2 ? k - 2 : 0)}) {
            const SQLRETURN rc = SQLExecDirect(st, Text(sql), SQL_NTS);
            if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
              failures[t] = sql + ": " + st.Diag();
              break;
            }
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < Threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(CountWhere(session, "ODBC_AP_THREADS", ""), std::to_string(Threads * Rounds));
    TOdbcSession observer;
    ASSERT_TRUE(observer.Connect());
    EXPECT_EQ(CountWhere(observer, "ODBC_AP_THREADS", ""), std::to_string(Threads * Rounds));
    EXPECT_EQ(CountWhere(observer, "ODBC_AP_THREADS", "V = 0"), "0");
  }
  RunDDL(DropTableIfExists("ODBC_AP_THREADS"));
}

// A process connected through the driver keeps its own answer to SIGTERM
// and SIGINT (here the default: it ends): the handlers the Firebird client
// library installs when it starts are taken back.
TEST(FirebirdApplicationPatterns, SigtermStillEndsAConnectedProcess) {
  FIREBIRD_REQUIRE_SERVER();
  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  for (const char* signalName : {"SIGTERM", "SIGINT"}) {
    SCOPED_TRACE(signalName);
    const TTempFile script("terminate.py", std::string(R"PY(
import os, signal, sys, time
import pyodbc
signal.signal(signal.SIGINT, signal.SIG_DFL)
connection = pyodbc.connect("DSN=BrelixFirebirdTest;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
connection.cursor().execute("SELECT 1 FROM RDB$DATABASE").fetchall()
print("connected", flush=True)
os.kill(os.getpid(), signal.)PY") + signalName + R"PY()
time.sleep(3)
print("still running", flush=True)
)PY");
    std::string output;
    RunPython(script, output);
    EXPECT_NE(output.find("connected"), std::string::npos) << output;
    EXPECT_EQ(output.find("still running"), std::string::npos) << output;
  }
}
