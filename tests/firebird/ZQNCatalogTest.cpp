// Tests of the catalog queries: the exact WHERE texts composed from the
// restrictions, and the answers for a fixture schema on the test server
// (tables, columns, keys, indexes, procedures and their parameters).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "FirebirdTestServer.h"
#include "firebird/ZQNCatalog.h"
#include "firebird/ZQNRecordSet.h"
#include "memdata/MemDataUtils.h"

namespace {

using FirebirdTestConnection::Execute;
using FirebirdTestConnection::ExecuteIgnoringErrors;

// The text between "FROM <table> " and " ORDER BY".
std::string WherePart(const std::string& sql) {
  // The result starts at the word WHERE itself. Without an ORDER BY the length wraps to a huge
  // count and substr simply takes the rest. A query with no WHERE gives an empty string, which the
  // UNIQUE=yes case expects.
  const std::size_t w = sql.find("WHERE ");
  if (w == std::string::npos) return std::string();
  return sql.substr(w, sql.find(" ORDER BY") - w);
}

// Checks the composed SQL as text only, so no connection or server is needed. The comparison is
// exact: a changed blank, bracket or order of conditions fails a case.
TEST(ZQNCatalogTextTest, WhereTextsOfTheRestrictions) {
  struct TCase {
    // A pointer to member lets one table drive several query builders; each builder listed must
    // have this exact signature.
    std::string (TGDSMetaData::*Build)(const TJWStrings&);
    TJWStrings Restrictions;
    const char* Where;
  } cases[] = {
      {&TGDSMetaData::TablesQuery, {"SCOPE=local"}, "WHERE RDB$SYSTEM_FLAG = 0"},
      {&TGDSMetaData::TablesQuery,
       {"SCOPE=LOCAL", "TABLE_NAME=t1"},
       "WHERE RDB$RELATION_NAME = 'T1' AND (RDB$SYSTEM_FLAG = 0)"},
      {&TGDSMetaData::TablesQuery, {"TABLE_TYPE=VIEW"},
       "WHERE NOT (RDB$VIEW_BLR IS NULL) AND RDB$SYSTEM_FLAG = 0"},
      {&TGDSMetaData::TablesQuery,
       {"TABLE_TYPE=TABLE, SYSTEM TABLE", "TABLE_NAME=T"},
       "WHERE RDB$RELATION_NAME = 'T' AND (RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0 OR RDB$SYSTEM_FLAG <> 0)"},
      {&TGDSMetaData::TablesQuery, {"TABLE_NAME=it's"}, "WHERE RDB$RELATION_NAME = 'IT''S'"},
      {&TGDSMetaData::TablesQuery, {"TABLE_NAME=\"Mixed\""}, "WHERE RDB$RELATION_NAME = 'Mixed'"},
      {&TGDSMetaData::ConstraintsQuery, {"CONSTRAINT_TYPE=CHECK"},
       "WHERE RDB$CONSTRAINT_TYPE IN ('PCHECK', 'NOT NULL')"},
      {&TGDSMetaData::ConstraintsQuery, {"CONSTRAINT_TYPE=UNKNOWN"},
       "WHERE NOT RDB$CONSTRAINT_TYPE IN ('PCHECK', 'NOT NULL', 'PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY')"},
      {&TGDSMetaData::ConstraintsQuery, {"CONSTRAINT_TYPE=NOTHING"}, "WHERE 0 = 1"},
      {&TGDSMetaData::IndexColumnsQuery, {"UNIQUE=yes"}, ""},
      {&TGDSMetaData::IndexColumnsQuery, {"UNIQUE=1"}, "WHERE I.RDB$UNIQUE_FLAG = '1'"},
      {&TGDSMetaData::GeneratorsQuery, {"SCOPE=Local", "GENERATOR_NAME=g"},
       "WHERE RDB$SYSTEM_FLAG = 0 AND RDB$GENERATOR_NAME = 'G'"},
  };
  const std::unique_ptr<TGDSMetaData> meta = TJWMetaData::New<TGDSMetaData>();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    // The inner brackets are required, because a call binds tighter than the pointer-to-member
    // operator.
    EXPECT_EQ(WherePart(((*meta).*c.Build)(c.Restrictions)), c.Where);
  }
  // With no restrictions this text ends in the blank after which a WHERE part would follow.
  EXPECT_EQ(meta->ConstraintColumnsQuery({}).back(), ' ');
  // The two blanks before ORDER BY are expected: the WHERE part between them is empty.
  EXPECT_EQ(meta->RolesQuery({}), "SELECT RDB$ROLE_NAME ROLE_NAME FROM RDB$ROLES  ORDER BY RDB$ROLE_NAME");
}

TEST(ZQNCatalogTextTest, KindsAndRestrictionLists) {
  const std::unique_ptr<TGDSMetaData> meta = TJWMetaData::New<TGDSMetaData>();
  std::vector<std::string> kinds;
  meta->GetMetaDataKindNames(kinds);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "Generators"), kinds.end());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "Roles"), kinds.end());
  // This is plain byte order, so a kind name starting in lower case would have to come after the
  // capitalised ones.
  EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
  std::vector<std::string> list;
  meta->GetRestrictionNames(list, "Generators");
  EXPECT_EQ(list, std::vector<std::string>{"GENERATOR_NAME"});
  // The same list is passed again without clearing, so the exact comparison also proves that the
  // call replaces old entries. The lower-case kind shows that case is ignored.
  meta->GetRestrictionNames(list, "roles");
  EXPECT_EQ(list, std::vector<std::string>{"ROLE_NAME"});
  // Kinds the core defines keep the core's restriction names.
  meta->GetRestrictionNames(list, "Tables");
  EXPECT_EQ(list, (std::vector<std::string>{"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}));
}

// Gives each test its own connection and metadata object over one shared schema. Tests call Get,
// which runs the catalog query through Answer and copies the rows out as text. The expected counts
// and positions in the tests follow from the CREATE statements in SetUp, so change both together.
class ZQNCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Connection = FirebirdTestConnection::Open();
    // Shared by all tests of the process, so the schema is built by the first test that gets here.
    // The flag is set before the statements run; later tests do not retry a failed creation.
    static bool created = false;
    if (!created) {
      created = true;
      // Dependents go first: the view and the child table refer to CAT_PARENT, which could not be
      // dropped before them. On a fresh database none of these exist, hence the ignored errors.
      for (const char* drop : {"DROP PROCEDURE CAT_PROC", "DROP PROCEDURE CAT_NOARGS", "DROP VIEW CAT_VIEW",
                               "DROP TABLE CAT_CHILD", "DROP TABLE CAT_PARENT", "DROP SEQUENCE CAT_SEQ"})
        ExecuteIgnoringErrors(*Connection, drop);
      // The primary key and the UNIQUE column each bring a unique index, which is why the index
      // test counts two for this table.
      Execute(*Connection,
              "CREATE TABLE CAT_PARENT (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(10) NOT NULL UNIQUE, "
              "NOTE VARCHAR(20) DEFAULT 'n/a', AMOUNT NUMERIC(10,2) CHECK (AMOUNT >= 0))");
      Execute(*Connection,
              "CREATE TABLE CAT_CHILD (ID INTEGER NOT NULL, PARENT_ID INTEGER REFERENCES CAT_PARENT (ID), "
              "CONSTRAINT PK_CAT_CHILD PRIMARY KEY (ID))");
      // The key order is the reverse of the column order in the table, so a mix-up of the two
      // positions shows in the index test.
      Execute(*Connection, "CREATE DESCENDING INDEX IX_CAT_CHILD_DESC ON CAT_CHILD (PARENT_ID, ID)");
      Execute(*Connection, "CREATE VIEW CAT_VIEW AS SELECT ID FROM CAT_PARENT");
      Execute(*Connection, "CREATE SEQUENCE CAT_SEQ");
      Execute(*Connection,
              "CREATE PROCEDURE CAT_PROC (A INTEGER, B VARCHAR(5)) RETURNS (C INTEGER) AS BEGIN C = A; SUSPEND; END");
      Execute(*Connection, "CREATE PROCEDURE CAT_NOARGS AS BEGIN END");
    }
    // Reached as the core sees it: the connection's metadata class.
    Meta = Connection->GetMetaDataClass().Create();
    ASSERT_NE(dynamic_cast<TGDSMetaData*>(Meta.get()), nullptr);
  }
  // Also runs when SetUp stopped early, so Connection may still be null. Meta is released before
  // the internal transaction its queries ran in is committed.
  void TearDown() override {
    Meta.reset();
    if (Connection && Connection->GetGDSInternalTransaction().GetInTransaction())
      Connection->GetGDSInternalTransaction().Commit();
  }

  // Rows of the answer as maps from column name to text ("(null)" for Null).
  TData* Answer(const std::string& kind, const TJWStrings& r) {
    return Meta->GetMetaData(Connection.get(), &Connection->GetGDSInternalTransaction(), kind, r);
  }

  // The rows are copied out, so a test may keep them across a further query on the same Meta.
  std::vector<std::map<std::string, std::string>> Get(const std::string& kind, const TJWStrings& r) {
    TData& data = *Answer(kind, r);
    std::vector<std::map<std::string, std::string>> rows;
    MemDataUtils::TRecBuf buffer(data);
    // Reading starts before the first record: each pass fetches first and then tests for the end,
    // so an empty answer yields no rows.
    data.SetToBegin();
    for (;;) {
      data.GetNextRecord(buffer.Get());
      if (data.GetEOF()) break;
      std::map<std::string, std::string> row;
      for (int i = 0; i < data.Fields->GetCount(); ++i) {
        Variant v;
        data.GetFieldAsVariant(data.Fields->GetItem(i), buffer.Get(), v);
        // Trimming removes the blank padding of fixed-width catalog names, which would otherwise
        // break the comparisons.
        row[data.Fields->GetItem(i)->Name] = v.IsNull() ? "(null)" : TrimStr(VarToStr(v));
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::unique_ptr<TGDSConnection> Connection;
  std::unique_ptr<TJWMetaData> Meta;
};

TEST_F(ZQNCatalogTest, TablesWithTheirTypes) {
  auto rows = Get("tables", {"TABLE_NAME=cat_parent"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["TABLE_TYPE"], "TABLE");
  // The "(null)" text proves that the column exists; a missing one would read as an empty string
  // through operator[].
  EXPECT_EQ(rows[0]["TABLE_CATALOG"], "(null)");
  rows = Get("Tables", {"TABLE_NAME=CAT_VIEW"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["TABLE_TYPE"], "VIEW");
  rows = Get("tables", {"TABLE_NAME=RDB$RELATIONS", "TABLE_TYPE=SYSTEM TABLE"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["TABLE_TYPE"], "SYSTEM TABLE");
  EXPECT_TRUE(Get("tables", {"TABLE_NAME=RDB$RELATIONS", "SCOPE=LOCAL"}).empty());
}

TEST_F(ZQNCatalogTest, ColumnsWithPositionsTypesAndNullability) {
  auto rows = Get("columns", {"TABLE_NAME=CAT_PARENT"});
  ASSERT_EQ(rows.size(), 4u);
  const char* names[] = {"ID", "CODE", "NOTE", "AMOUNT"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[static_cast<std::size_t>(i)]["COLUMN_NAME"], names[i]);
    // Column positions count from 0, so ID is 0 and AMOUNT is 3.
    EXPECT_EQ(rows[static_cast<std::size_t>(i)]["POSITION"], std::to_string(i));
  }
  EXPECT_EQ(rows[0]["NULLABLE"], "0");
  EXPECT_EQ(rows[2]["NULLABLE"], "1");
  EXPECT_EQ(rows[0]["DATA_TYPE"], "8");   // INTEGER
  EXPECT_EQ(rows[1]["DATA_TYPE"], "37");  // VARCHAR
  // Firebird stores the scale as a negative power of ten: NUMERIC(10,2) gives -2 with precision
  // 10.
  EXPECT_EQ(rows[3]["DATA_SCALE"], "-2");
  EXPECT_EQ(rows[3]["DATA_PRECISION"], "10");
  EXPECT_NE(rows[2]["DEFAULT_VALUE"].find("n/a"), std::string::npos);
}

TEST_F(ZQNCatalogTest, KeysAndTheirColumns) {
  auto rows = Get("constraints", {"TABLE_NAME=CAT_PARENT", "CONSTRAINT_TYPE=PRIMARY KEY, UNIQUE"});
  // A multiset ignores row order but still catches a duplicate.
  std::multiset<std::string> kinds;
  for (auto& r : rows) kinds.insert(r["CONSTRAINT_TYPE"]);
  EXPECT_EQ(kinds, (std::multiset<std::string>{"PRIMARY KEY", "UNIQUE"}));
  rows = Get("constraints", {"TABLE_NAME=CAT_PARENT", "CONSTRAINT_TYPE=CHECK"});
  ASSERT_FALSE(rows.empty());
  // The restriction also selects NOT NULL constraints, and those too must be reported as CHECK.
  // Their number is left open.
  for (auto& r : rows) EXPECT_EQ(r["CONSTRAINT_TYPE"], "CHECK");
  rows = Get("constraints", {"TABLE_NAME=CAT_CHILD", "CONSTRAINT_TYPE=FOREIGN KEY"});
  ASSERT_EQ(rows.size(), 1u);
  // Copied because rows is overwritten before the check at the end.
  const std::string fkIndex = rows[0]["INDEX_NAME"];
  rows = Get("constraintcolumns", {"CONSTRAINT_NAME=PK_CAT_CHILD"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["COLUMN_NAME"], "ID");
  // Positions in a constraint count from 1, unlike those of table and index columns.
  EXPECT_EQ(rows[0]["COLUMN_POSITION"], "1");
  EXPECT_EQ(rows[0]["TABLE_NAME"], "CAT_CHILD");
  EXPECT_FALSE(fkIndex.empty());
}

TEST_F(ZQNCatalogTest, IndexesAndIndexColumns) {
  auto rows = Get("indexes", {"TABLE_NAME=CAT_CHILD", "INDEX_NAME=IX_CAT_CHILD_DESC"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["SORT_ORDER"], "DESC");
  EXPECT_EQ(rows[0]["UNIQUE"], "0");
  rows = Get("indexcolumns", {"INDEX_NAME=IX_CAT_CHILD_DESC"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["COLUMN_NAME"], "PARENT_ID");
  EXPECT_EQ(rows[0]["COLUMN_POSITION"], "0");
  EXPECT_EQ(rows[1]["COLUMN_NAME"], "ID");
  EXPECT_EQ(rows[1]["SORT_ORDER"], "DESC");
  rows = Get("indexes", {"TABLE_NAME=CAT_PARENT"});
  int unique = 0;
  // Each comparison adds 1 or 0, so the row order does not matter.
  for (auto& r : rows) unique += r["UNIQUE"] == "1";
  EXPECT_EQ(unique, 2);
}

TEST_F(ZQNCatalogTest, ProceduresAndParameters) {
  auto rows = Get("procedures", {"PROCEDURE_NAME=CAT_PROC"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["IN_PARAMETERS"], "2");
  EXPECT_EQ(rows[0]["OUT_PARAMETERS"], "1");
  // Tests for the column's presence, not its value; operator[] would insert a missing key and hide
  // the difference.
  EXPECT_EQ(rows[0].count("PROCEDURE_PACKAGE"), 1u);  // Firebird 3: packages exist
  rows = Get("procedures", {"PROCEDURE_NAME=CAT_NOARGS"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["IN_PARAMETERS"], "0");
  rows = Get("procedureparameters", {"PROCEDURE_NAME=CAT_PROC"});
  // Two inputs and one output, expected in declaration order with the inputs first.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["PARAMETER_NAME"], "A");
  EXPECT_EQ(rows[0]["DIRECTION"], "IN");
  EXPECT_EQ(rows[1]["PARAMETER_NAME"], "B");
  EXPECT_EQ(rows[1]["DATA_TYPE"], "37");
  EXPECT_EQ(rows[2]["PARAMETER_NAME"], "C");
  EXPECT_EQ(rows[2]["DIRECTION"], "OUT");
}

TEST_F(ZQNCatalogTest, GeneratorsAndRolesAnswerTheQueryItself) {
  auto rows = Get("generators", {"GENERATOR_NAME=cat_seq"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["GENERATOR_NAME"], "CAT_SEQ");
  // Compares addresses: the answer is the query's own record set, not a copy, so it belongs to
  // Meta and the caller must not free it.
  EXPECT_EQ(Answer("roles", {}), static_cast<TData*>(Meta->GetQueryRecordSet()));
  EXPECT_THROW(Answer("nonsense", {}), Exception);
}

}  // namespace
