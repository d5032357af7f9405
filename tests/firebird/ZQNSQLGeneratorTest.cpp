// Tests of the Firebird SQL generator: parameter names, table and value
// queries, empty-result forms, PLAN ... ORDER detection and record-count
// forms as text; then against the server: counts equal to the rows the
// queries return (aggregates, DISTINCT, FIRST/SKIP, GROUP BY, UNION),
// generated UPDATE / DELETE / refresh / lock statements that touch exactly
// the intended row of tables with a single key and with a composite key
// of quoted mixed-case names, values that never reach the SQL text, and a
// smart fetch that returns the same rows as a plain fetch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "ZQNTestUtil.h"
#include "access/JWSQLInfo.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNSQLGenerator.h"
#include "firebird/ZQNTransaction.h"
#include "base/QsFunctions.h"
#include "memdata/MemDataUtils.h"

namespace {

using namespace FirebirdTestConnection;

// The generator's view of its owner: a query text and two row buffers.
class TTestService : public TSQLGeneratorService {
 public:
  void* GetOldRecBuf() override { return Old; }
  void* GetNewRecBuf() override { return New; }
  std::string GetFinalSQL() override { return SQL; }
  std::string GetSQL() override { return SQL; }
  std::string GetExtraTextB() override { return std::string(); }
  TSharedObject* GetFieldObject(TFieldDesc* /*field*/, bool /*old*/) override { return FieldObject; }
  std::string SQL;
  TSharedObject* FieldObject = nullptr;
  void* Old = nullptr;
  void* New = nullptr;
};

using TTestServiceClass = TJWClassImpl<TSQLGeneratorService, TTestService>;

TTestService& ServiceOf(TRNSQLGenerator& generator) { return static_cast<TTestService&>(generator.GetService()); }

// A generator that answers for another server kind.
class TOtherServerGenerator : public TCustomZQNSQLGenerator {
 public:
  TOtherServerGenerator(bool firebird, int major, int minor)
      : TCustomZQNSQLGenerator(TTestServiceClass::Instance()), Firebird(firebird), Major(major), Minor(minor) {}

 protected:
  bool IsFirebird() const override { return Firebird; }
  int MajorVersion() const override { return Major; }
  int MinorVersion() const override { return Minor; }

 private:
  bool Firebird;
  int Major;
  int Minor;
};

std::string CountSQL(TCustomZQNSQLGenerator& generator, const std::string& query) {
  ServiceOf(generator).SQL = query;
  std::string sql;
  generator.GenerateRecCountSQL(sql, true);
  return sql;
}

std::string EmptySQL(TCustomZQNSQLGenerator& generator, const std::string& query) {
  ServiceOf(generator).SQL = query;
  std::string sql;
  generator.GenerateEmptyResultSQL(sql);
  return sql;
}

// ---- Text forms (no server) ----

TEST(ZQNSQLGeneratorText, ParameterAndAliasNames) {
  EXPECT_EQ(TCustomZQNSQLGenerator::ParamNameToIndex("ZQN$12"), 12);
  for (const char* name : {"ZQN$", "zqn$12", "ZQN$1x", "_12", "", "ZQN$99999999999"})
    EXPECT_EQ(TCustomZQNSQLGenerator::ParamNameToIndex(name), -1) << name;
  TCustomZQNSQLGenerator g(TTestServiceClass::Instance());
  EXPECT_EQ(g.IndexToParamName("3"), "ZQN$3");
}

TEST(ZQNSQLGeneratorText, TableValueAndEmptyResultQueries) {
  TCustomZQNSQLGenerator g(TTestServiceClass::Instance());
  std::string sql;
  // Without a connection the dialect is 1: unquoted names are upper-cased,
  // a quoted identifier keeps its letters.
  g.GenerateTableSQL(sql, " emp ", "a; b,c");
  EXPECT_EQ(sql, "SELECT * FROM EMP\rORDER BY a, b,c\r");
  g.GenerateTableSQL(sql, "emp", "  ");
  EXPECT_EQ(sql, "SELECT * FROM EMP\r\r");
  g.GenerateTableSQL(sql, "\"MixedCase Tbl\"", "");
  EXPECT_EQ(sql, "SELECT * FROM \"MixedCase Tbl\"\r\r");
  EXPECT_EQ(g.NormalizeObjectName("\tsch.\"a\"\"b\".tab\n"), "SCH.\"a\"\"b\".TAB");
  g.GenerateSelectValues(sql, "1, 2");
  EXPECT_EQ(sql, "SELECT 1, 2 FROM RDB$DATABASE");

  TOtherServerGenerator interbase(false, 7, 1);
  const struct {
    const char* Query;
    const char* Firebird;
    const char* InterBase;
  } cases[] = {
      {"SELECT FIRST 10 * FROM t", "SELECT FIRST 0 * FROM t", "SELECT FIRST 0 * FROM t"},
      {"SELECT FIRST (5 + 5) SKIP 2 * FROM t", "SELECT FIRST 0 SKIP 2 * FROM t", "SELECT FIRST 0 SKIP 2 * FROM t"},
      {"SELECT * FROM t", "SELECT FIRST 0 * FROM t", "SELECT * FROM t ROWS 0"},
      {"select a /* FIRST 3 */ from t", "select FIRST 0 a /* FIRST 3 */ from t",
       "select a /* FIRST 3 */ from t ROWS 0"},
      {"SELECT FIRST (1", "SELECT FIRST (1", "SELECT FIRST (1"},
      {"UPDATE t SET a = 1", "UPDATE t SET a = 1", "UPDATE t SET a = 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EmptySQL(g, c.Query), c.Firebird) << c.Query;
    EXPECT_EQ(EmptySQL(interbase, c.Query), c.InterBase) << c.Query;
  }
  EXPECT_TRUE(g.PlanHasOrder("SELECT * FROM T PLAN (T ORDER IDX) ORDER BY A"));
  EXPECT_TRUE(g.PlanHasOrder("SELECT * FROM T PLAN JOIN (T ORDER IDX, U NATURAL)"));
  EXPECT_FALSE(g.PlanHasOrder("SELECT * FROM T PLAN (T NATURAL) ORDER BY A"));
  EXPECT_FALSE(g.PlanHasOrder("SELECT * FROM T ORDER BY A; PLAN (T ORDER IDX)"));
  EXPECT_FALSE(g.PlanHasOrder("SELECT * FROM T /* PLAN (T ORDER X) */ ORDER BY A"));
}

TEST(ZQNSQLGeneratorText, CountForms) {
  TCustomZQNSQLGenerator g(TTestServiceClass::Instance());
  const std::pair<const char*, const char*> cases[] = {
      // The select list cannot change the count: replaced by a constant.
      {"SELECT a, b FROM t WHERE x = 1", "SELECT COUNT(*) FROM (\rSELECT 1 AS C  FROM t WHERE x = 1\r) q"},
      {"SELECT a FROM t ORDER BY a", "SELECT COUNT(*) FROM (\rSELECT 1 AS C  FROM t\r) q"},
      {"SELECT a FROM t;", "SELECT COUNT(*) FROM (\rSELECT 1 AS C  FROM t\r) q;"},
      // The ORDER BY goes, the closing semicolon stays.
      {"SELECT a FROM t ORDER BY a; ", "SELECT COUNT(*) FROM (\rSELECT 1 AS C  FROM t\r) q; "},
      // The list or the clauses decide the rows: the query stays whole, its
      // columns named (Firebird refuses unnamed derived-table columns)
      // unless a star leaves their number open.
      {"SELECT a FROM t GROUP BY a", "SELECT COUNT(*) FROM (SELECT  a FROM t GROUP BY a) q (C1)"},
      {"SELECT DISTINCT a FROM t", "SELECT COUNT(*) FROM (SELECT  DISTINCT a FROM t) q (C1)"},
      {"SELECT DISTINCT a * 2, b FROM t", "SELECT COUNT(*) FROM (SELECT  DISTINCT a * 2, b FROM t) q (C1, C2)"},
      {"SELECT MAX(a) AS M, COUNT(*) FROM t", "SELECT COUNT(*) FROM (SELECT  MAX(a) AS M, COUNT(*) FROM t) q (C1, C2)"},
      {"SELECT FIRST 3 a FROM t", "SELECT COUNT(*) FROM (SELECT  FIRST 3 a FROM t) q (C1)"},
      {"SELECT FIRST (1 + 2) SKIP 3 a FROM t", "SELECT COUNT(*) FROM (SELECT  FIRST (1 + 2) SKIP 3 a FROM t) q (C1)"},
      {"SELECT FIRST 5 * FROM t", "SELECT COUNT(*) FROM (SELECT  FIRST 5 * FROM t) q"},
      {"SELECT DISTINCT t.*, a FROM t", "SELECT COUNT(*) FROM (SELECT  DISTINCT t.*, a FROM t) q"},
      {"SELECT a FROM t UNION SELECT b FROM u",
       "SELECT COUNT(*) FROM (SELECT  a FROM t UNION SELECT b FROM u) q (C1)"},
      {"SELECT a FROM t PLAN (t ORDER i) ORDER BY a",
       "SELECT COUNT(*) FROM (SELECT  a FROM t PLAN (t ORDER i) ORDER BY a) q (C1)"},
      {"WITH x AS (SELECT a FROM t) SELECT a FROM x",
       "SELECT COUNT(*) FROM (\rWITH x AS (SELECT a FROM t) SELECT 1 AS C  FROM x\r) q"},
      {"no query", ""},
      {"SELECT 1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CountSQL(g, c.first), c.second) << c.first;
  // Servers before Firebird 2 have no derived tables.
  TOtherServerGenerator old(true, 1, 5);
  EXPECT_EQ(CountSQL(old, "SELECT a, b FROM t WHERE x = 1"), "SELECT COUNT(*) FROM t WHERE x = 1");
}

TEST(ZQNSQLGeneratorText, ArrayFieldIsModifiedWhenItsArraySaysSo) {
  // A cached INTEGER[1:3] on a descriptor built here.
  std::vector<Byte> desc(136, 0);
  TDescAccessor accessor(adGDS, desc.data());
  accessor.SetElementType(ZQNBlr::blr_long);
  accessor.SetLength(4);
  accessor.SetDimensions(1);
  accessor.SetLowerBound(0, 1);
  accessor.SetUpperBound(0, 3);
  RefPtr<TCustomZQNArray> array = MakeRef<TCustomZQNArray>(isc_db_handle(0), isc_tr_handle(0));
  array->SetDesc(desc.data());
  array->SetCached(true);
  TZQNFieldDesc field(TGDSDataClass::Instance());
  field.SetDataType(dtArray);
  TCustomZQNSQLGenerator g(TTestServiceClass::Instance());
  ServiceOf(g).FieldObject = array.Get();
  EXPECT_FALSE(g.FieldModified(&field));
  array->SetItemAsInteger({2}, 7);
  EXPECT_TRUE(g.FieldModified(&field));
}

// ---- Against the server ----

class ZQNSQLGeneratorServer : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Connection = Open();
    Suffix = std::to_string(getpid());
  }
  void TearDown() override {
    RecordSets.clear();
    if (Connection) {
      if (Connection->GetGDSInternalTransaction().GetActive()) Connection->GetGDSInternalTransaction().Rollback();
      Connection->Disconnect();
      Connection.reset();
    }
    if (Drops.empty()) return;
    std::unique_ptr<TGDSConnection> fresh = Open();
    for (const std::string& drop : Drops) ExecuteIgnoringErrors(*fresh, drop);
  }

  void CreateTable(const std::string& name, const std::string& columns) {
    Execute(*Connection, "CREATE TABLE " + name + " (" + columns + ")");
    Drops.push_back("DROP TABLE " + name);
  }

  TGDSTransaction& Transaction() { return Connection->GetGDSInternalTransaction(); }
  void Begin() {
    if (!Transaction().GetActive()) Transaction().StartTransaction();
  }

  TGDSRecordSet& Query(const std::string& sql) {
    std::unique_ptr<TGDSRecordSet> rs = TJWRecordSet::New<TGDSRecordSet>();
    rs->SetConnection(Connection.get());
    rs->SetTransaction(&Transaction());
    rs->SetSQL(sql);
    RecordSets.push_back(std::move(rs));
    return *RecordSets.back();
  }

  // The rows in which two readings differ, one line each naming the row
  // and both values ("" when they agree).
  static std::string RowDifferences(const std::vector<std::vector<std::string>>& actual,
                                    const std::vector<std::vector<std::string>>& expected) {
    const auto text = [](const std::vector<std::string>& row) {
      std::string line = "(";
      for (std::size_t k = 0; k < row.size(); ++k) line += (k > 0 ? ", " : "") + row[k];
      return line + ")";
    };
    std::string lines;
    for (std::size_t r = 0; r < std::max(actual.size(), expected.size()); ++r) {
      const std::string got = r < actual.size() ? text(actual[r]) : "no row";
      const std::string want = r < expected.size() ? text(expected[r]) : "no row";
      if (got != want) lines += "row " + std::to_string(r) + ": " + got + ", expected " + want + "\n";
    }
    return lines;
  }

  // The rows of query read by a plain fetch in the transaction (begun when
  // none is active).
  std::vector<std::vector<std::string>> PlainRows(const std::string& query) {
    Begin();
    TGDSRecordSet& plain = Query(query);
    plain.Open();
    std::vector<std::vector<std::string>> rows = Rows(plain);
    plain.Close();
    return rows;
  }

  // A record set of query set up for a smart fetch by the key ("Id",
  // "Part") in runs of 7 rows through a live block, not opened yet;
  // generator keeps its SQL generator.
  TGDSRecordSet& SmartQuery(const std::string& query, std::unique_ptr<TRNSQLGenerator>& generator) {
    TGDSRecordSet& smart = Query(query);
    smart.SetProp(JWProps::prKeyFields, Variant(std::string("Id;Part")));
    smart.SetProp(JWProps::prFetchRows, Variant(7));
    smart.SetProp(JWProps::prLiveBlock, Variant(true));
    generator = smart.CreateSQLGenerator(TTestServiceClass::Instance());
    ServiceOf(*generator).SQL = query;
    smart.SQLGenerator = generator.get();
    smart.SetSmartFetchState(sfMetaInfo);
    return smart;
  }

  // Every row of an open record set, each value as text ("(null)" for Null).
  static std::vector<std::vector<std::string>> Rows(TGDSRecordSet& rs) {
    std::vector<std::vector<std::string>> rows;
    MemDataUtils::TRecBuf buffer(rs);
    rs.SetToBegin();
    for (;;) {
      rs.GetNextRecord(buffer.Get());
      if (rs.GetEOF()) break;
      std::vector<std::string> row;
      for (int i = 0; i < rs.Fields->GetCount(); ++i) {
        Variant v;
        rs.GetFieldAsVariant(rs.Fields->GetItem(i), buffer.Get(), v);
        row.push_back(v.IsNull() ? "(null)" : VarToStr(v));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  int RowCount(const std::string& sql) {
    Begin();
    TGDSRecordSet& rs = Query(sql);
    rs.Open();
    rs.FetchAll();
    const int count = rs.GetRecordCount();
    rs.Close();
    Transaction().Commit();
    return count;
  }

  // The generated statement of a record set's row (old and new buffers).
  struct TGenerated {
    std::string SQL;
    TRNParamsInfo Params;
  };
  static void Generate(TGenerated& g, TRNSQLGenerator& generator, _TStatementType type, void* oldBuf,
                       void* newBuf) {
    ServiceOf(generator).Old = oldBuf;
    ServiceOf(generator).New = newBuf;
    generator.GenerateSQL(g.SQL, g.Params, type, false, -1);
  }

  // The values of the recorded parameters put on a command's "?" markers.
  static void BindParams(TJWCommand& command, TGDSRecordSet& rs, const TRNParamsInfo& params, void* oldBuf,
                         void* newBuf) {
    ASSERT_EQ(command.GetParams().Count(), params.Count());
    for (int i = 0; i < params.Count(); ++i) {
      const TRNParamInfo* info = params.GetItem(i);
      TParamDesc* p = command.GetParams().Items(i);
      Variant v;
      rs.GetFieldAsVariant(info->Field, info->Old ? oldBuf : newBuf, v);
      p->SetDataType(info->Field->DataType() == dtInt32 ? dtInt32 : dtString);
      p->SetValue(v);
    }
  }

  // Runs a generated UPDATE / DELETE; the rows it affected.
  int RunStatement(const TGenerated& g, TGDSRecordSet& rs, void* oldBuf, void* newBuf) {
    Begin();
    TGDSCommand command;
    command.SetConnection(Connection.get());
    command.SetTransaction(&Transaction());
    command.SetSQL(g.SQL);
    BindParams(command, rs, g.Params, oldBuf, newBuf);
    command.Execute();
    Variant affected;
    command.GetProp(ZQNCommandProps::prRowsAffected, affected);
    return affected.AsInteger();
  }

  // Runs a generated SELECT (refresh, lock); its rows.
  std::vector<std::vector<std::string>> RunQuery(const TGenerated& g, TGDSRecordSet& rs, void* oldBuf, void* newBuf) {
    Begin();
    TGDSRecordSet& q = Query(g.SQL);
    q.Prepare();
    BindParams(*q.GetCommand(), rs, g.Params, oldBuf, newBuf);
    q.Open();
    std::vector<std::vector<std::string>> rows = Rows(q);
    q.Close();
    return rows;
  }

  // Positions buffer on the row of an open record set whose key fields
  // hold the given texts.
  static bool FindRow(TGDSRecordSet& rs, void* buffer, const std::vector<std::string>& key) {
    rs.SetToBegin();
    for (;;) {
      rs.GetNextRecord(buffer);
      if (rs.GetEOF()) return false;
      bool match = true;
      for (std::size_t k = 0; k < key.size() && match; ++k) {
        Variant v;
        rs.GetFieldAsVariant(rs.Fields->GetItem(static_cast<int>(k)), buffer, v);
        match = VarToStr(v) == key[k];
      }
      if (match) return true;
    }
  }

  std::unique_ptr<TGDSConnection> Connection;
  std::vector<std::unique_ptr<TGDSRecordSet>> RecordSets;
  std::vector<std::string> Drops;
  std::string Suffix;
};

TEST_F(ZQNSQLGeneratorServer, CountsEqualTheRowsOfTheQueries) {
  const std::string t = "ZQNGEN_CNT_" + Suffix;
  CreateTable(t, "ID INTEGER NOT NULL PRIMARY KEY, G INTEGER");
  Execute(*Connection, "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 50) DO BEGIN INSERT INTO " + t +
                           " VALUES (:I, MOD(:I, 4)); I = I + 1; END END");
  const std::string queries[] = {
      "SELECT ID, G FROM " + t + " WHERE ID > 10",
      "SELECT MAX(ID) AS M FROM " + t,
      "SELECT COUNT(*) FROM " + t + " WHERE ID < 0",
      "SELECT DISTINCT G FROM " + t,
      "SELECT FIRST 7 ID FROM " + t,
      "SELECT FIRST 5 SKIP 48 ID FROM " + t,
      "SELECT SKIP 45 ID FROM " + t,
      "SELECT ID FROM " + t + " ROWS 3 TO 8",
      "SELECT G, COUNT(*) AS N FROM " + t + " GROUP BY G",
      "SELECT G FROM " + t + " GROUP BY G HAVING COUNT(*) > 12",
      "SELECT ID FROM " + t + " ORDER BY ID DESC",
      "SELECT ID FROM " + t + " ORDER BY ID ROWS 5",
      "SELECT ID FROM " + t + " ORDER BY ID DESC ROWS 2 TO 4;",
      "SELECT G FROM " + t + " UNION SELECT ID FROM " + t + " WHERE ID < 3",
      "SELECT ID, ROW_NUMBER() OVER (ORDER BY ID) FROM " + t,
      "WITH X AS (SELECT ID FROM " + t + " WHERE G = 1) SELECT ID FROM X",
      "WITH X AS (SELECT G FROM " + t + ") SELECT DISTINCT G FROM X",
  };
  TCustomZQNSQLGenerator g(TTestServiceClass::Instance());
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const std::string count = CountSQL(g, query);
    ASSERT_FALSE(count.empty());
    EXPECT_EQ(Scalar(*Connection, count), std::to_string(RowCount(query)));
  }
}

// Row statements on a table with a composite key of quoted mixed-case
// names and on a table with a single key.
struct TRowTable {
  const char* Name;        // as written in SQL
  const char* Columns;
  const char* KeyFields;   // record-set key field names
  const char* Insert;      // VALUES lists of the rows
  std::vector<std::string> Target;  // key texts of the row acted on
  const char* TargetWhere;          // the same row in SQL
  int ValueField;                   // index of the text column changed
};

const TRowTable RowTables[] = {
    {"\"MixedCase Tbl %s\"",
     "\"Id\" INTEGER NOT NULL, \"Part\" VARCHAR(10) NOT NULL, \"Val ue\" VARCHAR(30), N INTEGER, "
     "PRIMARY KEY (\"Id\", \"Part\")",
     "Id;Part",
     "(1, 'a', 'one a', 10);(1, 'b', 'one b', 11);(2, 'a', 'two a', 12);(2, 'b', 'two b', 13)",
     {"1", "b"},
     "\"Id\" = 1 AND \"Part\" = 'b'",
     2},
    {"ZQNGEN_ONE_%s", "ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), N INTEGER", "ID",
     "(1, 'x', 1);(2, 'y', 2);(3, 'z', 3)", {"2"}, "ID = 2", 1},
};

std::string TableName(const TRowTable& t, const std::string& suffix) {
  std::string name = t.Name;
  name.replace(name.find("%s"), 2, suffix);
  return name;
}

TEST_F(ZQNSQLGeneratorServer, RowStatementsActOnExactlyTheIntendedRow) {
  for (const TRowTable& table : RowTables) {
    const std::string name = TableName(table, Suffix);
    SCOPED_TRACE(name);
    CreateTable(name, table.Columns);
    for (const std::string& values : QsFunctions::SplitString(table.Insert, ";"))
      Execute(*Connection, "INSERT INTO " + name + " VALUES " + values);
    const std::string total = Scalar(*Connection, "SELECT COUNT(*) FROM " + name);
    ASSERT_EQ(total, std::to_string(QsFunctions::SplitString(table.Insert, ";").size()));

    Begin();
    TGDSRecordSet& rs = Query("SELECT * FROM " + name);
    rs.SetProp(JWProps::prKeyFields, Variant(std::string(table.KeyFields)));
    rs.Open();
    rs.EnsureFieldsInfo();
    std::unique_ptr<TRNSQLGenerator> generator = rs.CreateSQLGenerator(TTestServiceClass::Instance());
    ASSERT_NE(dynamic_cast<TCustomZQNSQLGenerator*>(generator.get()), nullptr);
    // The record count through the statement entry point: the count query once.
    ServiceOf(*generator).SQL = "SELECT * FROM " + name;
    TGenerated count;
    Generate(count, *generator, _stRecCount, nullptr, nullptr);
    EXPECT_EQ(count.SQL.find("COUNT(*)"), count.SQL.rfind("COUNT(*)")) << count.SQL;
    EXPECT_EQ(Scalar(*Open(), count.SQL), total) << count.SQL;

    MemDataUtils::TRecBuf oldRow(rs);
    MemDataUtils::TRecBuf newRow(rs);
    ASSERT_TRUE(FindRow(rs, oldRow.Get(), table.Target));
    std::memcpy(newRow.Get(), oldRow.Get(), static_cast<std::size_t>(rs.RecordSize));
    // A value that would end a string literal early if it were spliced in.
    const std::string value = "it's \"new\" -- ;";
    rs.PutFieldAsVariant(rs.Fields->GetItem(table.ValueField), newRow.Get(), Variant(value));

    // UPDATE: the one row changes, the others keep their values.
    TGenerated update;
    Generate(update, *generator, _stUpdate, oldRow.Get(), newRow.Get());
    EXPECT_EQ(update.SQL.find("it's"), std::string::npos) << update.SQL;
    EXPECT_EQ(RunStatement(update, rs, oldRow.Get(), newRow.Get()), 1) << update.SQL;
    Transaction().Commit();
    const std::string column = rs.Fields->GetItem(table.ValueField)->ActualName;
    const std::string quotedColumn = "\"" + column + "\"";
    EXPECT_EQ(Scalar(*Connection, "SELECT " + quotedColumn + " FROM " + name + " WHERE " + table.TargetWhere), value);
    EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + name + " WHERE " + quotedColumn + " = " +
                                      TSQLInfo::QuoteString(value)),
              "1");

    // Refresh: the row read back by its key, with the stored values.
    TGenerated refresh;
    Generate(refresh, *generator, _stRefresh, newRow.Get(), newRow.Get());
    std::vector<std::vector<std::string>> refreshed = RunQuery(refresh, rs, newRow.Get(), newRow.Get());
    ASSERT_EQ(refreshed.size(), 1u) << refresh.SQL;
    EXPECT_EQ(refreshed[0][static_cast<std::size_t>(table.ValueField)], value);

    // Lock: the row is selected FOR UPDATE WITH LOCK; another attachment
    // can still change the other rows but not this one until commit.
    TGenerated lock;
    Generate(lock, *generator, _stLock, newRow.Get(), newRow.Get());
    EXPECT_NE(lock.SQL.find("FOR UPDATE WITH LOCK"), std::string::npos) << lock.SQL;
    EXPECT_EQ(RunQuery(lock, rs, newRow.Get(), newRow.Get()).size(), 1u) << lock.SQL;
    {
      std::unique_ptr<TGDSConnection> other = Open();
      EXPECT_NE(MessageOf([&] { Execute(*other, "UPDATE " + name + " SET N = N + 1 WHERE " + table.TargetWhere); })
                    .find("update conflicts with concurrent update"),
                std::string::npos);
      EXPECT_EQ(MessageOf([&] {
                  Execute(*other, "UPDATE " + name + " SET N = N + 1 WHERE NOT (" + std::string(table.TargetWhere) +
                                      ")");
                }),
                "<no exception>");
      Transaction().Commit();
      EXPECT_EQ(MessageOf([&] { Execute(*other, "UPDATE " + name + " SET N = N WHERE " + table.TargetWhere); }),
                "<no exception>");
    }

    // The row of an old server's lock form (self-assignment UPDATE) is the
    // same single row.
    {
      TOtherServerGenerator old(false, 6, 0);
      old.SetRecordSet(&rs);
      TGenerated lockUpdate;
    Generate(lockUpdate, old, _stLock, newRow.Get(), newRow.Get());
      EXPECT_EQ(lockUpdate.SQL.rfind("UPDATE ", 0), 0u) << lockUpdate.SQL;
      EXPECT_EQ(RunStatement(lockUpdate, rs, newRow.Get(), newRow.Get()), 1) << lockUpdate.SQL;
      Transaction().Commit();
    }

    // DELETE: only the row goes (its old values are the updated ones now).
    std::memcpy(oldRow.Get(), newRow.Get(), static_cast<std::size_t>(rs.RecordSize));
    TGenerated del;
    Generate(del, *generator, _stDelete, oldRow.Get(), newRow.Get());
    EXPECT_EQ(RunStatement(del, rs, oldRow.Get(), newRow.Get()), 1) << del.SQL;
    Transaction().Commit();
    EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + name + " WHERE " + table.TargetWhere), "0");
    EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) + 1 FROM " + name), total);
    rs.Close();
  }
}

TEST_F(ZQNSQLGeneratorServer, InsertWithEveryValueNullStillNamesItsColumns) {
  const std::string name = "ZQNGEN_INS_" + Suffix;
  CreateTable(name, "ID INTEGER, NAME VARCHAR(10)");
  Begin();
  TGDSRecordSet& rs = Query("SELECT * FROM " + name);
  rs.SetProp(JWProps::prKeyFields, Variant(std::string("ID")));
  rs.Open();
  rs.EnsureFieldsInfo();
  std::unique_ptr<TRNSQLGenerator> generator = rs.CreateSQLGenerator(TTestServiceClass::Instance());
  MemDataUtils::TRecBuf row(rs);
  rs.InitRecord(row.Get());
  ServiceOf(*generator).New = row.Get();
  ServiceOf(*generator).Old = row.Get();
  TGenerated insert;
  generator->GenerateSQL(insert.SQL, insert.Params, _stInsert, true, -1);
  EXPECT_NE(insert.SQL.find("(ID, NAME)"), std::string::npos) << insert.SQL;
  EXPECT_EQ(RunStatement(insert, rs, row.Get(), row.Get()), 1) << insert.SQL;
  Transaction().Commit();
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + name + " WHERE ID IS NULL AND NAME IS NULL"), "1");

  // The null test reads the service's current buffers, not the ones of an
  // earlier call.
  MemDataUtils::TRecBuf filled(rs);
  rs.InitRecord(filled.Get());
  TJWFieldDesc* id = dynamic_cast<TJWFieldDesc*>(rs.Fields->GetItem(0));
  rs.PutFieldAsVariant(id, filled.Get(), Variant(5));
  EXPECT_TRUE(generator->FieldIsNull(id, true));
  ServiceOf(*generator).Old = filled.Get();
  EXPECT_FALSE(generator->FieldIsNull(id, true));
  EXPECT_TRUE(generator->FieldIsNull(id, false));
  ServiceOf(*generator).New = filled.Get();
  EXPECT_FALSE(generator->FieldIsNull(id, false));
}

TEST_F(ZQNSQLGeneratorServer, SmartFetchReturnsTheRowsOfAPlainFetch) {
  const std::string name = "\"MixedCase Smart " + Suffix + "\"";
  CreateTable(name, "\"Id\" INTEGER NOT NULL, \"Part\" VARCHAR(10) NOT NULL, TXT VARCHAR(40), N INTEGER, "
                    "PRIMARY KEY (\"Id\", \"Part\")");
  Execute(*Connection, "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 60) DO BEGIN INSERT INTO " + name +
                           " VALUES (:I / 3, 'p' || MOD(:I, 3), 'row ' || :I, IIF(MOD(:I, 7) = 0, NULL, :I)); "
                           "I = I + 1; END END");
  const std::string queries[] = {
      "SELECT * FROM " + name + " ORDER BY \"Id\", \"Part\"",
      "SELECT \"Part\", TXT, \"Id\" FROM " + name + " WHERE N > 20 ORDER BY N DESC",
      "SELECT DISTINCT \"Id\", \"Part\", N FROM " + name + " ORDER BY 1, 2",
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const std::vector<std::vector<std::string>> expected = PlainRows(query);
    ASSERT_FALSE(expected.empty());

    std::unique_ptr<TRNSQLGenerator> generator;
    TGDSRecordSet& smart = SmartQuery(query, generator);
    int runs = 0;
    smart.OnBeforeFetchByKey = [&](PItemHeader, int count) {
      ++runs;
      EXPECT_LE(count, 7);
    };
    smart.Open();
    EXPECT_EQ(smart.GetSmartFetchState(), sfDataByKey);
    EXPECT_EQ(runs, 0);  // the open fetched the keys only
    EXPECT_EQ(smart.GetRecordCount(), static_cast<int>(expected.size()));
    EXPECT_EQ(RowDifferences(Rows(smart), expected), "");
    // Read in order, the rows came by key in runs of FetchRows.
    EXPECT_EQ(runs, static_cast<int>((expected.size() + 6) / 7));
    smart.Close();
    smart.SQLGenerator = nullptr;
  }
  Transaction().Commit();

  // A row deleted on the server after the keys were fetched is dropped
  // when its run is read; the others are all there.
  const std::string query = queries[0];
  std::vector<std::vector<std::string>> expected = PlainRows(query);
  TGDSRecordSet& smart = Query(query);
  smart.SetProp(JWProps::prKeyFields, Variant(std::string("Id;Part")));
  smart.SetProp(JWProps::prFetchRows, Variant(7));
  std::unique_ptr<TRNSQLGenerator> generator = smart.CreateSQLGenerator(TTestServiceClass::Instance());
  smart.SQLGenerator = generator.get();
  smart.SetSmartFetchState(sfMetaInfo);
  smart.Open();
  const std::size_t gone = 10;  // key columns "Id", "Part" come first
  Execute(*Open(), "DELETE FROM " + name + " WHERE \"Id\" = " + expected[gone][0] + " AND \"Part\" = '" +
                       expected[gone][1] + "'");
  expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(gone));
  EXPECT_EQ(RowDifferences(Rows(smart), expected), "");
  EXPECT_EQ(smart.GetRecordCount(), static_cast<int>(expected.size()));
  smart.Close();
  smart.SQLGenerator = nullptr;
  Transaction().Commit();
}

// The keys of the rows a smart fetch reads by key are matched to its items
// with the record set's own reading of NULL: the memory store's flag bytes
// lie, in this record set, within the columns' 16-bit indicators, and a
// column the key-only open did not fetch leaves its indicator as the
// memory held it. Here every such indicator holds 0x0101, which the flag
// byte of "Id" (third column, after TXT) would read as NULL: no item may
// be taken for a row the server no longer has.
TEST_F(ZQNSQLGeneratorServer, SmartFetchMatchesKeysWhateverTheUnfetchedColumnsHold) {
  const std::string name = "\"MixedCase Poisoned " + Suffix + "\"";
  CreateTable(name, "\"Id\" INTEGER NOT NULL, \"Part\" VARCHAR(10) NOT NULL, TXT VARCHAR(40), N INTEGER, "
                    "PRIMARY KEY (\"Id\", \"Part\")");
  Execute(*Connection, "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 30) DO BEGIN INSERT INTO " + name +
                           " VALUES (:I / 3, 'p' || MOD(:I, 3), 'row ' || :I, :I); I = I + 1; END END");
  const std::string query = "SELECT \"Part\", TXT, \"Id\" FROM " + name + " ORDER BY N DESC";
  const std::vector<std::vector<std::string>> expected = PlainRows(query);
  std::unique_ptr<TRNSQLGenerator> generator;
  TGDSRecordSet& smart = SmartQuery(query, generator);
  smart.Open();
  ASSERT_EQ(smart.GetSmartFetchState(), sfDataByKey);
  int poisoned = 0;
  for (PItemHeader item = smart.GetFirstItem(); item; item = item->Next) {
    auto* rec = static_cast<std::uint8_t*>(TBlockManager::GetRecordPtr(item));
    for (int i = 0; i < smart.Fields->GetCount(); ++i) {
      TFieldDesc* field = smart.Fields->GetItem(i);
      if (field->Name == "Id" || field->Name == "Part") continue;
      const int at = smart.PlainNullIndicator(*field);
      if (at < 0) continue;
      const std::int16_t garbage = 0x0101;
      std::memcpy(rec + at, &garbage, sizeof garbage);
      ++poisoned;
    }
  }
  ASSERT_GT(poisoned, 0);
  EXPECT_EQ(RowDifferences(Rows(smart), expected), "");
  EXPECT_EQ(smart.GetRecordCount(), static_cast<int>(expected.size()));
  smart.Close();
  smart.SQLGenerator = nullptr;
  Transaction().Commit();
}

}  // namespace
