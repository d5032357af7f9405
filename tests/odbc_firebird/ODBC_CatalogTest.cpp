// End-to-end tests of the catalog functions through the unixODBC driver
// manager: every catalog function on a schema with a composite primary key,
// a two-column foreign key, domains (one NOT NULL), a computed column, a
// view, a procedure and grants; the empty results' column lists; the
// argument checks; type information. The schema (names CATT_*) is created
// through the Firebird layer and dropped afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/odbc_firebird/CatalogTestSchema.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

namespace {

using OdbcTest::FirstState;
using OdbcTest::Text;
using OdbcTest::TOdbcSession;
using OdbcTest::TOdbcStatement;
using TRows = std::vector<std::vector<std::string>>;

// Run in order, so an object comes after what it uses: the domains before CATT_P, CATT_P before
// the foreign key, the view and the grants that name it. The tests compare exact names, counts and
// sizes, so a new CATT_ object or column changes expected rows, such as the four names the pattern
// CATT% finds.
const char* const kSchema[] = {
    "CREATE DOMAIN CATT_DNN AS INTEGER NOT NULL",
    "CREATE DOMAIN CATT_DTXT AS VARCHAR(20) DEFAULT 'abc'",
    "CREATE TABLE CATT_P (A INTEGER NOT NULL, B VARCHAR(10) CHARACTER SET UTF8 NOT NULL, C CATT_DNN, "
    "D CATT_DTXT, E DOUBLE PRECISION, F FLOAT, G BOOLEAN, H TIMESTAMP, N NUMERIC(9,2), "
    "K COMPUTED BY (B || 'x'), CONSTRAINT CATT_P_PK PRIMARY KEY (A, B))",
    "CREATE TABLE CATT_C (ID INTEGER NOT NULL PRIMARY KEY, PA INTEGER, PB VARCHAR(10) CHARACTER SET UTF8, "
    "CONSTRAINT CATT_C_FK FOREIGN KEY (PA, PB) REFERENCES CATT_P (A, B) ON DELETE CASCADE)",
    "CREATE UNIQUE INDEX CATT_C_UX ON CATT_C (PB)",
    "CREATE DESCENDING INDEX CATT_P_DX ON CATT_P (H)",
    "COMMENT ON COLUMN CATT_P.E IS 'A description longer than the 128 characters of a name column: it says what the "
    "column holds, in which unit, and where its values come from, so it is kept whole.'",
    "CREATE TABLE \"CATT_O'Q\" (X INTEGER NOT NULL PRIMARY KEY)",
    "CREATE VIEW CATT_V AS SELECT A, B FROM CATT_P",
    "CREATE PROCEDURE CATT_PROC (X INTEGER, Y VARCHAR(5)) RETURNS (R INTEGER, S VARCHAR(10)) AS "
    "BEGIN R = X; S = Y; SUSPEND; END",
    "GRANT SELECT ON CATT_P TO PUBLIC",
    "GRANT UPDATE (D) ON CATT_P TO PUBLIC",
};
// Dependent objects go first: the view and CATT_C before CATT_P, which they refer to, and the
// domains last, since columns C and D of CATT_P use them. An object added to kSchema needs its
// DROP here, at a place that follows the same rule.
const char* const kDrop[] = {
    "DROP PROCEDURE CATT_PROC", "DROP VIEW CATT_V",      "DROP TABLE CATT_C",    "DROP TABLE \"CATT_O'Q\"",
    "DROP TABLE CATT_P",        "DROP DOMAIN CATT_DTXT", "DROP DOMAIN CATT_DNN",
};

// The schema is made once for the whole suite, while each test gets its own session and statement.
// Tests must therefore leave the CATT_ objects unchanged, but may set statement attributes freely,
// as these end with the statement.
class ODBC_CatalogTest : public ::testing::Test {
 protected:
  // Both lists are passed, so they have to stay in step with each other.
  static void SetUpTestSuite() { CatalogTestSchema::Recreate(kDrop, kSchema); }
  static void TearDownTestSuite() { CatalogTestSchema::Drop(kDrop); }
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    // A failed assertion in SetUp keeps the test body from running, so the bodies can use
    // Statement without checking it for null.
    ASSERT_TRUE(Session.Connect());
    Statement = std::make_unique<TOdbcStatement>(Session);
  }

  // Column count and rows of the open result.
  SQLSMALLINT Columns() {
    // Starts at -1 so that a failed call cannot pass for a result with no columns. The loops over
    // 1..n then simply do not run.
    SQLSMALLINT n = -1;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(*Statement, &n))) << Statement->Diag();
    return n;
  }
  // Describes one column of the open result, counted from 1, and returns its name. The type and
  // size are written only where the caller passes a pointer; callers that want just the type drop
  // the returned name. After a failed call the zeroed locals give an empty name, type 0 and size
  // 0, next to the recorded failure.
  std::string ColumnName(SQLUSMALLINT column, SQLSMALLINT* sqlType = nullptr, SQLULEN* columnSize = nullptr) {
    SQLCHAR name[128] = {0};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_TRUE(
        SQL_SUCCEEDED(SQLDescribeCol(*Statement, column, name, sizeof name, &length, &type, &size, &digits, &nullable)))
        << Statement->Diag();
    if (sqlType != nullptr) *sqlType = type;
    if (columnSize != nullptr) *columnSize = size;
    return reinterpret_cast<char*>(name);
  }
  // NAME:SQL type:column size of each column of the open result, in order,
  // blank-separated.
  std::string Described() {
    // Packs the whole column list into one string, so that a single comparison checks names,
    // types, sizes and order. A column TABLE_CAT of type 12 and size 128 becomes
    // "TABLE_CAT:12:128", with a blank before each later column.
    std::string text;
    const SQLSMALLINT n = Columns();
    for (SQLSMALLINT i = 1; i <= n; ++i) {
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      const std::string name = ColumnName(static_cast<SQLUSMALLINT>(i), &type, &size);
      text += (text.empty() ? "" : " ") + name + ":" + std::to_string(type) + ":" + std::to_string(size);
    }
    return text;
  }
  ::testing::AssertionResult Ok(SQLRETURN rc) {
    // Takes the return code of a call just made on Statement, so that a failed ASSERT_TRUE prints
    // the code and the diagnostics. SQL_SUCCESS_WITH_INFO counts as success too. Calls on another
    // handle should not go through here, because the diagnostics are read from Statement.
    if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "returned " << rc << ": " << Statement->Diag();
  }
  // Rows as maps from column name to text.
  std::vector<std::map<std::string, std::string>> Named() {
    // The names are read before Rows(), while the result is still open. The tests start the next
    // catalog call right after Rows() or Named(), so they count on Rows() to end the result: a
    // call on an open cursor fails with 24000, as ArgumentChecks shows.
    const SQLSMALLINT n = Columns();
    std::vector<std::string> names;
    for (SQLSMALLINT i = 1; i <= n; ++i) names.push_back(ColumnName(static_cast<SQLUSMALLINT>(i)));
    std::vector<std::map<std::string, std::string>> result;
    for (const auto& row : Statement->Rows()) {
      std::map<std::string, std::string> named;
      // Values pair with names by position. If two columns had the same name, the later one would
      // win.
      for (std::size_t i = 0; i < row.size() && i < names.size(); ++i) named[names[i]] = row[i];
      result.push_back(named);
    }
    return result;
  }

  // Declared before Statement on purpose: members are destroyed in reverse order, so the statement
  // goes before the session it was made from.
  TOdbcSession Session;
  std::unique_ptr<TOdbcStatement> Statement;
};

// Every catalog result, also an empty one, has its function's columns:
// their names, SQL types (12 SQL_VARCHAR, 5 SQL_SMALLINT, 4 SQL_INTEGER,
// 1 SQL_CHAR) and sizes, in order.
TEST_F(ODBC_CatalogTest, EmptyResultsHaveTheFullColumnList) {
  // One catalog call and the shape its result must have. Call gets the statement handle as an
  // argument, so the table can be built apart from the loop that runs it.
  struct TCase {
    const char* Function;
    std::function<SQLRETURN(SQLHSTMT)> Call;
    SQLSMALLINT Columns;
    const char* FirstColumn;
    const char* Described;  // NAME:SQL type:size of each column, in order
  };
  // Static, so that the lambda below can use it without a capture. No object of kSchema has this
  // name, which makes the lookups by name succeed with no rows; the type information case asks for
  // SQL_GUID instead.
  static const std::string kNone = "CATT_NONE";
  auto none = [] { return Text(kNone); };
  const TCase cases[] = {
      {"SQLTables", [&](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, none(), SQL_NTS, nullptr, 0); }, 5,
       "TABLE_CAT",
       "TABLE_CAT:12:128 TABLE_SCHEM:12:128 TABLE_NAME:12:128 TABLE_TYPE:12:128 REMARKS:12:128"},
      {"SQLTablePrivileges", [&](SQLHSTMT h) { return SQLTablePrivileges(h, nullptr, 0, nullptr, 0, none(), SQL_NTS); },
       7, "TABLE_CAT",
       "TABLE_CAT:12:128 TABLE_SCHEM:12:128 TABLE_NAME:12:128 GRANTOR:12:128 GRANTEE:12:128 "
       "PRIVILEGE:12:128 IS_GRANTABLE:12:3"},
      {"SQLColumns", [&](SQLHSTMT h) { return SQLColumns(h, nullptr, 0, nullptr, 0, none(), SQL_NTS, nullptr, 0); }, 18,
       "TABLE_CAT",
       "TABLE_CAT:12:128 TABLE_SCHEM:12:128 TABLE_NAME:12:128 COLUMN_NAME:12:128 DATA_TYPE:5:5 "
       "TYPE_NAME:12:128 COLUMN_SIZE:4:10 BUFFER_LENGTH:4:10 DECIMAL_DIGITS:5:5 NUM_PREC_RADIX:5:5 "
       "NULLABLE:5:5 REMARKS:12:4000 COLUMN_DEF:12:4000 SQL_DATA_TYPE:5:5 SQL_DATETIME_SUB:5:5 "
       "CHAR_OCTET_LENGTH:4:10 ORDINAL_POSITION:4:10 IS_NULLABLE:12:3"},
      {"SQLColumnPrivileges",
       [&](SQLHSTMT h) { return SQLColumnPrivileges(h, nullptr, 0, nullptr, 0, none(), SQL_NTS, nullptr, 0); }, 8,
       "TABLE_CAT",
       "TABLE_CAT:12:128 TABLE_SCHEM:12:128 TABLE_NAME:12:128 COLUMN_NAME:12:128 GRANTOR:12:128 "
       "GRANTEE:12:128 PRIVILEGE:12:128 IS_GRANTABLE:12:3"},
      {"SQLPrimaryKeys", [&](SQLHSTMT h) { return SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, none(), SQL_NTS); }, 6,
       "TABLE_CAT",
       "TABLE_CAT:12:128 TABLE_SCHEM:12:128 TABLE_NAME:12:128 COLUMN_NAME:12:128 KEY_SEQ:5:5 "
       "PK_NAME:12:128"},
      {"SQLForeignKeys",
       [&](SQLHSTMT h) {
         // The name goes in as the primary-key table and the foreign-key table stays null; one of
         // the two is enough.
         return SQLForeignKeys(h, nullptr, 0, nullptr, 0, none(), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       14, "PKTABLE_CAT",
       "PKTABLE_CAT:12:128 PKTABLE_SCHEM:12:128 PKTABLE_NAME:12:128 PKCOLUMN_NAME:12:128 "
       "FKTABLE_CAT:12:128 FKTABLE_SCHEM:12:128 FKTABLE_NAME:12:128 FKCOLUMN_NAME:12:128 KEY_SEQ:5:5 "
       "UPDATE_RULE:5:5 DELETE_RULE:5:5 FK_NAME:12:128 PK_NAME:12:128 DEFERRABILITY:5:5"},
      {"SQLSpecialColumns",
       [&](SQLHSTMT h) {
         return SQLSpecialColumns(h, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, none(), SQL_NTS, SQL_SCOPE_SESSION,
                                  SQL_NULLABLE);
       },
       8, "SCOPE",
       "SCOPE:5:5 COLUMN_NAME:12:128 DATA_TYPE:5:5 TYPE_NAME:12:128 COLUMN_SIZE:4:10 BUFFER_LENGTH:4:10 "
       "DECIMAL_DIGITS:5:5 PSEUDO_COLUMN:5:5"},
      {"SQLStatistics",
       [&](SQLHSTMT h) { return SQLStatistics(h, nullptr, 0, nullptr, 0, none(), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); },
       13, "TABLE_CAT",
       "TABLE_CAT:12:128 TABLE_SCHEM:12:128 TABLE_NAME:12:128 NON_UNIQUE:5:5 INDEX_QUALIFIER:12:128 "
       "INDEX_NAME:12:128 TYPE:5:5 ORDINAL_POSITION:5:5 COLUMN_NAME:12:128 ASC_OR_DESC:1:1 "
       "CARDINALITY:4:10 PAGES:4:10 FILTER_CONDITION:12:254"},
      {"SQLProcedures", [&](SQLHSTMT h) { return SQLProcedures(h, nullptr, 0, nullptr, 0, none(), SQL_NTS); }, 8,
       "PROCEDURE_CAT",
       "PROCEDURE_CAT:12:128 PROCEDURE_SCHEM:12:128 PROCEDURE_NAME:12:128 NUM_INPUT_PARAMS:4:10 "
       "NUM_OUTPUT_PARAMS:4:10 NUM_RESULT_SETS:4:10 REMARKS:12:128 PROCEDURE_TYPE:5:5"},
      {"SQLProcedureColumns",
       [&](SQLHSTMT h) { return SQLProcedureColumns(h, nullptr, 0, nullptr, 0, none(), SQL_NTS, nullptr, 0); }, 19,
       "PROCEDURE_CAT",
       "PROCEDURE_CAT:12:128 PROCEDURE_SCHEM:12:128 PROCEDURE_NAME:12:128 COLUMN_NAME:12:128 "
       "COLUMN_TYPE:5:5 DATA_TYPE:5:5 TYPE_NAME:12:128 COLUMN_SIZE:4:10 BUFFER_LENGTH:4:10 "
       "DECIMAL_DIGITS:5:5 NUM_PREC_RADIX:5:5 NULLABLE:5:5 REMARKS:12:4000 COLUMN_DEF:12:4000 "
       "SQL_DATA_TYPE:5:5 SQL_DATETIME_SUB:5:5 CHAR_OCTET_LENGTH:4:10 ORDINAL_POSITION:4:10 "
       "IS_NULLABLE:12:3"},
      {"SQLGetTypeInfo", [&](SQLHSTMT h) { return SQLGetTypeInfo(h, SQL_GUID); }, 19, "TYPE_NAME",
       "TYPE_NAME:12:128 DATA_TYPE:5:5 COLUMN_SIZE:4:10 LITERAL_PREFIX:12:3 LITERAL_SUFFIX:12:3 "
       "CREATE_PARAMS:12:128 NULLABLE:5:5 CASE_SENSITIVE:5:5 SEARCHABLE:5:5 UNSIGNED_ATTRIBUTE:5:5 "
       "FIXED_PREC_SCALE:5:5 AUTO_UNIQUE_VALUE:5:5 LOCAL_TYPE_NAME:12:128 MINIMUM_SCALE:5:5 "
       "MAXIMUM_SCALE:5:5 SQL_DATA_TYPE:5:5 SQL_DATETIME_SUB:5:5 NUM_PREC_RADIX:4:10 "
       "INTERVAL_PRECISION:5:5"},
  };
  // The cases share one statement, one after the other, and the first call that fails ends the
  // test because of the ASSERT.
  for (const TCase& c : cases) {
    // Adds the function name to failure messages, which would otherwise all point at the same
    // lines.
    SCOPED_TRACE(c.Function);
    ASSERT_TRUE(Ok(c.Call(*Statement)));
    EXPECT_EQ(Columns(), c.Columns);
    EXPECT_EQ(ColumnName(1), c.FirstColumn);
    EXPECT_EQ(Described(), c.Described);
    // The column checks come first, on the open result; this fetch then proves that it holds no
    // rows.
    EXPECT_EQ(SQLFetch(*Statement), SQL_NO_DATA);
    // Reaching SQL_NO_DATA does not close the cursor. Without this the next case would fail with
    // 24000.
    SQLCloseCursor(*Statement);
  }
}

// The type argument filters by table type, with the types quoted or bare, and in one special
// combination of arguments asks for the list of types itself.
TEST_F(ODBC_CatalogTest, TablesByTypeAndTableTypeList) {
  ASSERT_TRUE(
      Ok(SQLTables(*Statement, nullptr, 0, nullptr, 0, Text("CATT%"), SQL_NTS, Text("'TABLE','VIEW'"), SQL_NTS)));
  TRows rows = Statement->Rows();
  // Whole rows are compared, so this also fixes the order, by type and then by name, and that
  // catalog, schema and remarks are NULL rather than empty text.
  const TRows expected = {{"<NULL>", "<NULL>", "CATT_C", "TABLE", "<NULL>"},
                          {"<NULL>", "<NULL>", "CATT_O'Q", "TABLE", "<NULL>"},
                          {"<NULL>", "<NULL>", "CATT_P", "TABLE", "<NULL>"},
                          {"<NULL>", "<NULL>", "CATT_V", "VIEW", "<NULL>"}};
  EXPECT_EQ(rows, expected);

  // The same filter without quotes around the type.
  ASSERT_TRUE(Ok(SQLTables(*Statement, nullptr, 0, nullptr, 0, Text("CATT%"), SQL_NTS, Text("VIEW"), SQL_NTS)));
  rows = Statement->Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "CATT_V");

  // An unknown type: no rows.
  ASSERT_TRUE(Ok(SQLTables(*Statement, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, Text("SYNONYM"), SQL_NTS)));
  EXPECT_TRUE(Statement->Rows().empty());

  // The table-type listing.
  ASSERT_TRUE(Ok(SQLTables(*Statement, Text(""), 0, Text(""), 0, Text(""), 0, Text("%"), SQL_NTS)));
  // Empty catalog, schema and table names together with the type "%" select this listing, in which
  // column 4, TABLE_TYPE, carries the value. The three types come in alphabetical order.
  rows = Statement->Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][3], "SYSTEM TABLE");
  EXPECT_EQ(rows[1][3], "TABLE");
  EXPECT_EQ(rows[2][3], "VIEW");

  // Firebird has no catalogs: the catalog listing is refused.
  EXPECT_EQ(SQLTables(*Statement, Text("%"), SQL_NTS, Text(""), 0, Text(""), 0, nullptr, 0), SQL_ERROR);
  // HYC00 is the state for an optional feature that is not implemented.
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, *Statement), "HYC00");
}

// Compares the column descriptions with the declarations in kSchema and with what the driver
// reports for a query on the same table. The underscore in the plain name CATT_P is a pattern
// character that fits any one character, but no other name in the schema matches.
TEST_F(ODBC_CatalogTest, ColumnsTypesNullabilityDefaults) {
  ASSERT_TRUE(Ok(SQLColumns(*Statement, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS, nullptr, 0)));
  // The types are looked at before Named(), which reads the result to its end.
  SQLSMALLINT type = 0;
  ColumnName(5, &type);
  EXPECT_EQ(type, SQL_SMALLINT);  // DATA_TYPE
  ColumnName(7, &type);
  EXPECT_EQ(type, SQL_INTEGER);  // COLUMN_SIZE
  const auto rows = Named();
  ASSERT_EQ(rows.size(), 10u);
  // Indexed by column name, then by result column. Operator [] yields an empty string for a
  // missing entry, so a missing column shows up as a failed comparison, whereas at() above throws.
  std::map<std::string, std::map<std::string, std::string>> byName;
  for (const auto& row : rows) byName[row.at("COLUMN_NAME")] = row;
  // The order of declaration in CATT_P, with the computed column K last. ORDINAL_POSITION counts
  // from 1, so A is 1 and K is 10.
  const std::vector<std::string> order = {"A", "B", "C", "D", "E", "F", "G", "H", "N", "K"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at("COLUMN_NAME"), order[i]);
    EXPECT_EQ(rows[i].at("ORDINAL_POSITION"), std::to_string(i + 1));
    EXPECT_EQ(rows[i].at("TABLE_NAME"), "CATT_P");
    EXPECT_EQ(rows[i].at("TABLE_CAT"), "<NULL>");
  }
  // NOT NULL by the column or by its domain.
  for (const char* name : {"A", "B", "C"}) {
    // A and B carry NOT NULL themselves, while C has it only through CATT_DNN. A lookup that read
    // just the column's own flag would report C as nullable.
    SCOPED_TRACE(name);
    EXPECT_EQ(byName[name]["NULLABLE"], "0");
    EXPECT_EQ(byName[name]["IS_NULLABLE"], "NO");
  }
  // D also uses a domain, but one without NOT NULL, so having a domain alone must not make a
  // column required. Its default comes from that domain as well, and keeps its quotes.
  EXPECT_EQ(byName["D"]["NULLABLE"], "1");
  EXPECT_EQ(byName["D"]["IS_NULLABLE"], "YES");
  // Defaults and type names.
  EXPECT_EQ(byName["D"]["COLUMN_DEF"], "'abc'");
  // No default is NULL, not an empty string.
  EXPECT_EQ(byName["A"]["COLUMN_DEF"], "<NULL>");
  EXPECT_EQ(byName["A"]["TYPE_NAME"], "INTEGER");
  EXPECT_EQ(byName["A"]["DATA_TYPE"], std::to_string(SQL_INTEGER));
  // Decimal digits, not bytes: the largest value, 2147483647, has ten.
  EXPECT_EQ(byName["A"]["COLUMN_SIZE"], "10");
  EXPECT_EQ(byName["B"]["TYPE_NAME"], "VARCHAR");
  // Characters as declared, although a UTF8 character can take up to four bytes.
  EXPECT_EQ(byName["B"]["COLUMN_SIZE"], "10");
  EXPECT_EQ(byName["E"]["TYPE_NAME"], "DOUBLE PRECISION");
  // The full text has to come back, which is why REMARKS is 4000 wide here and not 128 like the
  // name columns.
  EXPECT_EQ(byName["E"]["REMARKS"],
            "A description longer than the 128 characters of a name column: it says what the column holds, in which "
            "unit, and where its values come from, so it is kept whole.");
  EXPECT_EQ(byName["A"]["REMARKS"], "<NULL>");
  EXPECT_EQ(byName["F"]["TYPE_NAME"], "FLOAT");
  EXPECT_EQ(byName["G"]["TYPE_NAME"], "BOOLEAN");
  EXPECT_EQ(byName["H"]["TYPE_NAME"], "TIMESTAMP");
  EXPECT_EQ(byName["N"]["TYPE_NAME"], "NUMERIC");
  // NUMERIC(9,2) has two digits after the point, and radix 10 says that its precision counts
  // decimal digits.
  EXPECT_EQ(byName["N"]["DECIMAL_DIGITS"], "2");
  EXPECT_EQ(byName["N"]["NUM_PREC_RADIX"], "10");
  // DATA_TYPE is the type a query column of the table is described with.
  TOdbcStatement query(Session);
  ASSERT_TRUE(query.Exec("SELECT A, B, E, F, G, H, N FROM CATT_P"));
  // Must list the same columns in the same order as the SELECT above. ODBC counts columns from 1
  // and this array from 0, hence column - 1 below.
  const char* described[] = {"A", "B", "E", "F", "G", "H", "N"};
  for (SQLUSMALLINT column = 1; column <= 7; ++column) {
    SQLCHAR name[64] = {0};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLDescribeCol(query, column, name, sizeof name, &length, &type, &size, &digits, &nullable)));
    EXPECT_EQ(byName[described[column - 1]]["DATA_TYPE"], std::to_string(type)) << described[column - 1];
  }
  // No row was fetched, as describing needs only the executed statement, but the cursor is open
  // and has to be closed.
  SQLCloseCursor(query);
  // BUFFER_LENGTH: the bytes of the default C type (SQL_C_SLONG).
  EXPECT_EQ(byName["A"]["BUFFER_LENGTH"], "4");
  // The computed text column: characters, not bytes divided by the
  // character-set id.
  EXPECT_EQ(byName["K"]["TYPE_NAME"], "VARCHAR");
  // Ten characters of B plus one for the appended 'x'.
  EXPECT_EQ(byName["K"]["COLUMN_SIZE"], "11");

  // One column by name; the name pattern with an escaped underscore.
  ASSERT_TRUE(Ok(SQLColumns(*Statement, nullptr, 0, nullptr, 0, Text("CATT\\_P"), SQL_NTS, Text("D"), SQL_NTS)));
  // The C++ literal passes CATT\_P, in which the backslash makes the underscore stand for itself.
  // Of the ten columns only D is left by the column name.
  EXPECT_EQ(Statement->Rows().size(), 1u);
}

// Key lookups from both sides, with keys of two columns so that the order and pairing of columns
// matter.
TEST_F(ODBC_CatalogTest, PrimaryForeignKeysAndSpecialColumns) {
  ASSERT_TRUE(Ok(SQLPrimaryKeys(*Statement, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS)));
  // One row for each key column, in key order, with KEY_SEQ counting from 1.
  const TRows keys = {{"<NULL>", "<NULL>", "CATT_P", "A", "1", "CATT_P_PK"},
                      {"<NULL>", "<NULL>", "CATT_P", "B", "2", "CATT_P_PK"}};
  EXPECT_EQ(Statement->Rows(), keys);

  // A name holding a quote finds its table.
  ASSERT_TRUE(Ok(SQLPrimaryKeys(*Statement, nullptr, 0, nullptr, 0, Text("CATT_O'Q"), SQL_NTS)));
  // The quote in CATT_O'Q must reach the lookup as part of the name and not end a string literal.
  // The key of this table has no declared name, so only its column is checked.
  TRows rows = Statement->Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "X");

  // The two columns of the foreign key, each paired with its own key column.
  ASSERT_TRUE(Ok(
      SQLForeignKeys(*Statement, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0)));
  // Exactly two rows: PA goes with A and PB with B by position in the key. Matching the columns by
  // constraint alone would give 2 x 2 = 4 rows, with false pairs such as PA with B.
  auto fk = Named();
  ASSERT_EQ(fk.size(), 2u);
  EXPECT_EQ(fk[0]["PKCOLUMN_NAME"], "A");
  EXPECT_EQ(fk[0]["FKCOLUMN_NAME"], "PA");
  EXPECT_EQ(fk[0]["KEY_SEQ"], "1");
  EXPECT_EQ(fk[1]["PKCOLUMN_NAME"], "B");
  EXPECT_EQ(fk[1]["FKCOLUMN_NAME"], "PB");
  EXPECT_EQ(fk[1]["KEY_SEQ"], "2");
  for (const auto& row : fk) {
    EXPECT_EQ(row.at("FKTABLE_NAME"), "CATT_C");
    EXPECT_EQ(row.at("FK_NAME"), "CATT_C_FK");
    // From the ON DELETE CASCADE in kSchema. The schema states no update rule, so for UPDATE_RULE
    // the test asks only that there is a value.
    EXPECT_EQ(row.at("DELETE_RULE"), std::to_string(SQL_CASCADE));
    EXPECT_NE(row.at("UPDATE_RULE"), "<NULL>");
    EXPECT_EQ(row.at("DEFERRABILITY"), std::to_string(SQL_NOT_DEFERRABLE));
  }
  // By the foreign-key table the same two rows.
  ASSERT_TRUE(Ok(
      SQLForeignKeys(*Statement, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, Text("CATT_C"), SQL_NTS)));
  EXPECT_EQ(Statement->Rows().size(), 2u);

  ASSERT_TRUE(Ok(SQLSpecialColumns(*Statement, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS,
                                   SQL_SCOPE_SESSION, SQL_NULLABLE)));
  // The best row identifier of CATT_P is its primary key, so both key columns come back, in key
  // order.
  auto special = Named();
  ASSERT_EQ(special.size(), 2u);
  EXPECT_EQ(special[0]["COLUMN_NAME"], "A");
  EXPECT_EQ(special[0]["TYPE_NAME"], "INTEGER");
  EXPECT_EQ(special[0]["SCOPE"], std::to_string(SQL_SCOPE_TRANSACTION));
  EXPECT_EQ(special[1]["COLUMN_NAME"], "B");
  ASSERT_TRUE(Ok(SQLSpecialColumns(*Statement, SQL_ROWVER, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS,
                                   SQL_SCOPE_SESSION, SQL_NULLABLE)));
  // No column of CATT_P changes by itself on each update, so the call succeeds with no rows.
  EXPECT_TRUE(Statement->Rows().empty());
  // Both the identifier type 3 and the scope 5 are out of range. HY097 is the state for the type,
  // so the type is checked before the scope, whose state would be HY098.
  EXPECT_EQ(SQLSpecialColumns(*Statement, 3, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS, 5, SQL_NULLABLE),
            SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, *Statement), "HY097");
}

// Checks index uniqueness and direction, then the procedure and its parameters.
TEST_F(ODBC_CatalogTest, StatisticsAndProcedures) {
  ASSERT_TRUE(Ok(SQLStatistics(*Statement, nullptr, 0, nullptr, 0, Text("CATT_C"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)));
  SQLSMALLINT type = 0;
  // The names at these positions are checked as well, since applications often bind catalog
  // columns by number.
  EXPECT_EQ(ColumnName(7), "TYPE");
  EXPECT_EQ(ColumnName(12), "PAGES");
  ColumnName(10, &type);
  EXPECT_EQ(type, SQL_CHAR);  // ASC_OR_DESC
  auto stats = Named();
  // An index on several columns has one row for each of them. These repeat the same NON_UNIQUE, so
  // it does no harm that a later row replaces an earlier one.
  std::map<std::string, std::string> nonUnique;
  for (const auto& row : stats) nonUnique[row.at("INDEX_NAME")] = row.at("NON_UNIQUE");
  // 0 means unique. The index behind the foreign key bears the constraint's name and is not
  // unique, because many rows of CATT_C may refer to the same row of CATT_P.
  EXPECT_EQ(nonUnique["CATT_C_UX"], "0");
  EXPECT_EQ(nonUnique["CATT_C_FK"], "1");
  // A descending index is reported as such.
  ASSERT_TRUE(Ok(SQLStatistics(*Statement, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)));
  std::map<std::string, std::string> order;
  for (const auto& row : Named()) order[row.at("INDEX_NAME")] = row.at("ASC_OR_DESC");
  // D stands for descending and A for ascending. The two indexes of one table differ here, so a
  // fixed value for the whole table would fail.
  EXPECT_EQ(order["CATT_P_DX"], "D");
  EXPECT_EQ(order["CATT_P_PK"], "A");
  ASSERT_TRUE(
      Ok(SQLStatistics(*Statement, nullptr, 0, nullptr, 0, Text("CATT_C"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK)));
  // With SQL_INDEX_UNIQUE the index CATT_C_FK has to drop out. The index name is printed to show
  // which one slipped through.
  for (const auto& row : Named()) EXPECT_EQ(row.at("NON_UNIQUE"), "0") << row.at("INDEX_NAME");

  ASSERT_TRUE(Ok(SQLProcedures(*Statement, nullptr, 0, nullptr, 0, Text("CATT%"), SQL_NTS)));
  TRows rows = Statement->Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The three count columns are NULL even though CATT_PROC has two inputs and two outputs; the
  // parameters are listed by SQLProcedureColumns.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"<NULL>", "<NULL>", "CATT_PROC", "<NULL>", "<NULL>", "<NULL>", "<NULL>",
                                               std::to_string(SQL_PT_PROCEDURE)}));

  ASSERT_TRUE(Ok(SQLProcedureColumns(*Statement, nullptr, 0, nullptr, 0, Text("CATT_PROC"), SQL_NTS, nullptr, 0)));
  auto params = Named();
  // Two inputs and two outputs. The inputs come first, each group in the order of declaration.
  ASSERT_EQ(params.size(), 4u);
  const char* names[] = {"X", "Y", "R", "S"};
  const int kinds[] = {SQL_PARAM_INPUT, SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_OUTPUT};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(params[i]["COLUMN_NAME"], names[i]);
    EXPECT_EQ(params[i]["COLUMN_TYPE"], std::to_string(kinds[i]));
  }
  EXPECT_EQ(params[0]["TYPE_NAME"], "INTEGER");
  EXPECT_EQ(params[1]["TYPE_NAME"], "VARCHAR");
  // The declared length of Y, VARCHAR(5).
  EXPECT_EQ(params[1]["COLUMN_SIZE"], "5");
}

// Looks for the two grants of kSchema among the rows. Rows for other grantees, such as the owner,
// may be there too, so the tests search and do not compare the whole list.
TEST_F(ODBC_CatalogTest, Privileges) {
  ASSERT_TRUE(Ok(SQLTablePrivileges(*Statement, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS)));
  bool publicSelect = false;
  for (const auto& row : Named())
    if (row.at("GRANTEE") == "PUBLIC" && row.at("PRIVILEGE") == "SELECT") {
      publicSelect = true;
      // The grant was given without WITH GRANT OPTION.
      EXPECT_EQ(row.at("IS_GRANTABLE"), "NO");
      EXPECT_EQ(row.at("TABLE_NAME"), "CATT_P");
    }
  EXPECT_TRUE(publicSelect);

  ASSERT_TRUE(Ok(SQLColumnPrivileges(*Statement, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS, Text("D"), SQL_NTS)));
  bool publicUpdate = false;
  for (const auto& row : Named()) {
    // Holds for each row, whoever the grantee is: the column name given to the call must keep out
    // the other columns.
    EXPECT_EQ(row.at("COLUMN_NAME"), "D");
    // Rows for other privileges on D may come before or after, so the result is gathered over the
    // whole loop.
    publicUpdate = publicUpdate || (row.at("GRANTEE") == "PUBLIC" && row.at("PRIVILEGE") == "UPDATE");
  }
  EXPECT_TRUE(publicUpdate);
}

// Reads the full type list first, then single types, and sets the row limit last because it stays
// on the statement and would cut the later lists.
TEST_F(ODBC_CatalogTest, TypeInfo) {
  ASSERT_TRUE(Ok(SQLGetTypeInfo(*Statement, SQL_ALL_TYPES)));
  auto rows = Named();
  // Every row but UNKNOWN, and on a Firebird 3 server none of the two
  // time-zone types; ordered by DATA_TYPE.
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(rows.front()["TYPE_NAME"], "ARRAY");
  EXPECT_EQ(rows.back()["TYPE_NAME"], "TIMESTAMP");
  for (const auto& row : rows) {
    EXPECT_NE(row.at("TYPE_NAME"), "UNKNOWN");
    // True for names that start with TIMESTAMP, so a longer name with that beginning is checked
    // too.
    if (row.at("TYPE_NAME").rfind("TIMESTAMP", 0) == 0) {
      EXPECT_EQ(row.at("NULLABLE"), "1") << row.at("TYPE_NAME");
    }
  }
  ASSERT_TRUE(Ok(SQLGetTypeInfo(*Statement, SQL_TYPE_TIMESTAMP)));
  rows = Named();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["TYPE_NAME"], "TIMESTAMP");
  // SQL_DATA_TYPE holds the general type SQL_DATETIME, and the subcode tells a timestamp from a
  // date or a time.
  EXPECT_EQ(rows[0]["SQL_DATA_TYPE"], std::to_string(SQL_DATETIME));
  EXPECT_EQ(rows[0]["SQL_DATETIME_SUB"], std::to_string(SQL_CODE_TIMESTAMP));
  ASSERT_TRUE(Ok(SQLGetTypeInfo(*Statement, SQL_REAL)));
  rows = Named();
  ASSERT_EQ(rows.size(), 1u);
  // Firebird's FLOAT is single precision, which in ODBC is SQL_REAL; the ODBC type SQL_FLOAT is a
  // double.
  EXPECT_EQ(rows[0]["TYPE_NAME"], "FLOAT");

  // SQL_ATTR_MAX_ROWS limits the rows built.
  ASSERT_TRUE(Ok(SQLSetStmtAttr(*Statement, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0)));
  // The same request as at the start of the test, now cut from 22 rows to 3.
  ASSERT_TRUE(Ok(SQLGetTypeInfo(*Statement, SQL_ALL_TYPES)));
  EXPECT_EQ(Statement->Rows().size(), 3u);
}

// Query columns of every kind describe with a real type name.
TEST_F(ODBC_CatalogTest, DescribedColumnsHaveTypeNames) {
  // The cast supplies a CHAR column, which CATT_P does not have. The expected names below follow
  // the order of this list.
  ASSERT_TRUE(Statement->Exec("SELECT A, B, E, F, G, H, N, CAST('x' AS CHAR(3)) FROM CATT_P"));
  // Null: any real name (the numeric column's type follows the mapping).
  const char* expected[] = {"INTEGER", "VARCHAR", "DOUBLE PRECISION", "FLOAT", "BOOLEAN", "TIMESTAMP", nullptr, "CHAR"};
  for (SQLUSMALLINT column = 1; column <= 8; ++column) {
    SQLCHAR name[64] = {0};
    SQLSMALLINT length = 0;
    // The type name is text, so it comes back through the character buffer and the pointer for
    // numeric attributes stays null.
    ASSERT_TRUE(Ok(SQLColAttribute(*Statement, column, SQL_DESC_TYPE_NAME, name, sizeof name, &length, nullptr)));
    const std::string text = reinterpret_cast<char*>(name);
    EXPECT_NE(text, "UNKNOWN") << "column " << column;
    EXPECT_FALSE(text.empty()) << "column " << column;
    // Column 7, N, has no fixed name here, but the two checks above still apply to it.
    if (expected[column - 1] != nullptr) {
      EXPECT_EQ(text, expected[column - 1]) << "column " << column;
    }
  }
  SQLCloseCursor(*Statement);
}

// Wrong calls must fail with the right state, and a failed check must not spoil the next one on
// the same statement.
TEST_F(ODBC_CatalogTest, ArgumentChecks) {
  // A required table name: HY009, checked before the cursor state.
  EXPECT_EQ(SQLPrimaryKeys(*Statement, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, *Statement), "HY009");
  // Each of the two table names may be null, but not both at once.
  EXPECT_EQ(SQLForeignKeys(*Statement, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, *Statement), "HY009");
  // An open cursor: 24000.
  ASSERT_TRUE(Ok(SQLGetTypeInfo(*Statement, SQL_ALL_TYPES)));
  // Puts the cursor on a row, so the next call meets a result that is truly in use.
  ASSERT_EQ(SQLFetch(*Statement), SQL_SUCCESS);
  EXPECT_EQ(SQLGetTypeInfo(*Statement, SQL_ALL_TYPES), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, *Statement), "24000");
  // Needed so that the next call is judged by its schema name and not refused again with 24000.
  SQLCloseCursor(*Statement);
  // A schema name where Firebird has none.
  EXPECT_EQ(SQLColumns(*Statement, nullptr, 0, Text("SOME"), SQL_NTS, Text("CATT_P"), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, *Statement), "HYC00");
}

// How names and lists are read: quoted names, exact names against patterns, and blanks in the type
// list.
TEST_F(ODBC_CatalogTest, NameArguments) {
  // A quoted name is looked up without its quotes.
  ASSERT_TRUE(Ok(SQLColumns(*Statement, nullptr, 0, nullptr, 0, Text("\"CATT_P\""), SQL_NTS, Text("A"), SQL_NTS)));
  EXPECT_EQ(Statement->Rows().size(), 1u);
  // The foreign-key table is an exact name: "%" matches no table.
  ASSERT_TRUE(
      Ok(SQLForeignKeys(*Statement, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS)));
  // Taken as a pattern, "%" would have found CATT_C and its two key columns.
  EXPECT_TRUE(Statement->Rows().empty());
  // A table-type list in quotes with blanks after the comma.
  ASSERT_TRUE(
      Ok(SQLTables(*Statement, nullptr, 0, nullptr, 0, Text("CATT_%"), SQL_NTS, Text("'VIEW', 'TABLE'"), SQL_NTS)));
  // Three tables and one view. If the blank before 'TABLE' stayed part of the type, only the view
  // would match and one row would come back.
  EXPECT_EQ(Statement->Rows().size(), 4u);
  // SQL_ATTR_MAX_ROWS also limits a listing built by the driver.
  ASSERT_TRUE(Ok(SQLSetStmtAttr(*Statement, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(2), 0)));
  ASSERT_TRUE(Ok(SQLTables(*Statement, Text(""), 0, Text(""), 0, Text(""), 0, Text("%"), SQL_NTS)));
  // Two of the three table types.
  EXPECT_EQ(Statement->Rows().size(), 2u);
  ASSERT_TRUE(Ok(SQLColumns(*Statement, nullptr, 0, nullptr, 0, Text("CATT_P"), SQL_NTS, nullptr, 0)));
  // The limit is still set on the statement, so it also cuts the ten columns of CATT_P to two.
  EXPECT_EQ(Statement->Rows().size(), 2u);
}

// Catalog calls leave the database as they found it.
TEST_F(ODBC_CatalogTest, CatalogCallsChangeNothing) {
  // A statement of its own, so that counting does not touch the one under test.
  TOdbcStatement probe(Session);
  // RDB$FUNCTIONS is the system table of functions, so a catalog call that left a helper function
  // behind would raise this count.
  const std::string before = probe.Scalar("SELECT COUNT(*) FROM RDB$FUNCTIONS");
  ASSERT_TRUE(Ok(SQLColumns(*Statement, nullptr, 0, nullptr, 0, Text("CATT%"), SQL_NTS, nullptr, 0)));
  // Reading the rows to the end includes work done during the fetches, and frees the statement for
  // the next call.
  Statement->Rows();
  ASSERT_TRUE(Ok(SQLTables(*Statement, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, nullptr, 0)));
  Statement->Rows();
  EXPECT_EQ(probe.Scalar("SELECT COUNT(*) FROM RDB$FUNCTIONS"), before);
}

}  // namespace
