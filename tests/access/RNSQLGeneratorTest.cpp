// Tests of the SQL generator: exact statement texts for single and
// composite keys and quoted mixed-case names, crafted names, parameters,
// record-set queries and the smart-fetch query texts.
#include <gtest/gtest.h>

#include "TestProvider.h"
#include "access/RNConsts.h"
#include "access/RNSQLGenerator.h"

// This file's own names: test files compile several to one translation unit.
namespace rnsql_generator_test {

namespace {

// Hands the generator whatever the test puts in. The buffers are only borrowed; the fixture
// allocates and frees them. Both SQL getters return the same text.
class TTestService : public TSQLGeneratorService {
 public:
  void* GetOldRecBuf() override { return OldBuf; }
  void* GetNewRecBuf() override { return NewBuf; }
  std::string GetFinalSQL() override { return FinalSQL; }
  std::string GetSQL() override { return FinalSQL; }
  std::string GetExtraTextB() override { return std::string(); }
  void* OldBuf = nullptr;
  void* NewBuf = nullptr;
  std::string FinalSQL;
};

using TTestServiceClass = TJWClassImpl<TSQLGeneratorService, TTestService>;

// A record set over a table "Orders" (ID, LINE, Name, Note) with a
// generator, the first row in the old buffer and a copy in the new one.
struct TFixture {
  explicit TFixture(const std::string& keyFields, const std::string& table = "\"Orders\"",
                    const std::string& noteName = "Note") {
    Table->Columns = {{"ID", dtInt32, 0}, {"LINE", dtInt32, 0}, {"Name", dtString, 20}, {noteName, dtString, 30}};
    Table->Rows = {{Variant(1), Variant(10), Variant(std::string("a")), Variant(std::string("x"))},
                   {Variant(2), Variant(20), Variant(std::string("b")), Variant::Null()}};
    Table->KeyColumns = {"ID"};
    RS = TJWRecordSet::New<TTableRecordSet>();
    RS->TableCmd().Table = Table;
    RS->SetProp(JWProps::prFetchRows, Variant(std::int32_t(10)));
    RS->SetSQL("SELECT * FROM " + table);
    // The set is opened before the updating table is assigned, because the loop below needs the
    // fields and then ties each one to that table.
    RS->Open();
    RS->SetProp(JWProps::prUpdatingTable, Variant(table));
    for (int i = 0; i < RS->Fields->GetCount(); ++i)
      static_cast<TJWFieldDesc*>(RS->Fields->GetItem(i))->TableInfo = RS->GetUpdatingTableInfo();
    // An empty string leaves the property unset, so a test can exercise the search for keys.
    if (!keyFields.empty()) RS->SetProp(JWProps::prKeyFields, Variant(keyFields));
    Gen = std::make_unique<TRNSQLGenerator>(TTestServiceClass::Instance());
    Gen->SetRecordSet(RS.get());
    Service().FinalSQL = "SELECT * FROM " + table;
    OldBuf = RS->AllocRecBuf();
    NewBuf = RS->AllocRecBuf();
    RS->SetToBegin();
    // GetNextRecord moves to the first row and GetRecord copies that same row without moving. Old
    // and new values start equal, and a field counts as modified only after a test writes to
    // NewBuf.
    RS->GetNextRecord(OldBuf);
    RS->GetRecord(NewBuf);
    Service().OldBuf = OldBuf;
    Service().NewBuf = NewBuf;
  }
  // The body runs before the members are destroyed, so the buffers are freed while the record set
  // still exists.
  ~TFixture() {
    TData::FreeRecBuf(OldBuf);
    TData::FreeRecBuf(NewBuf);
  }
  // The cast holds because the generator was built from TTestServiceClass.
  TTestService& Service() { return static_cast<TTestService&>(Gen->GetService()); }
  TFieldDesc* Field(const std::string& name) { return RS->FieldByName(name); }
  // Params is shared by all calls and filled anew each time, so a test must look at it before
  // generating the next statement. An index of -1 leaves parameter names without a number.
  std::string Generate(_TStatementType type, bool modifiedOnly = false, int index = -1) {
    std::string sql;
    Gen->GenerateSQL(sql, Params, type, modifiedOnly, index);
    return sql;
  }
  std::vector<std::string> ParamNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < Params.Count(); ++i) names.push_back(Params.GetItem(i)->ParamName);
    return names;
  }

  std::shared_ptr<TMemTable> Table = std::make_shared<TMemTable>();
  std::unique_ptr<TTableRecordSet> RS;
  std::unique_ptr<TRNSQLGenerator> Gen;
  TRNParamsInfo Params;
  void* OldBuf = nullptr;
  void* NewBuf = nullptr;
};

// One expected text; Name only labels the case in a failure message.
struct TStatementCase {
  const char* Name;
  const char* KeyFields;
  _TStatementType Type;
  bool ModifiedOnly;
  const char* Expected;
};

}  // namespace

TEST(RNSQLGenerator, StatementTextsForSingleAndCompositeKeys) {
  // Texts are compared exactly, line breaks and trailing blanks included. ID and LINE stay bare
  // because they are plain upper case, while mixed-case names need quotes to keep their spelling.
  // Parts of a composite key are joined with AND, and the refresh query names its columns _0, _1
  // and so on by position.
  const TStatementCase cases[] = {
      {"insert", "ID", _stInsert, false,
       "INSERT INTO \"Orders\"\n  (ID, LINE, \"Name\", \"Note\")\nVALUES\n  (?, ?, ?, ?)"},
      {"update all", "ID", _stUpdate, false,
       "UPDATE \"Orders\"\nSET\n  ID = ?, LINE = ?, \"Name\" = ?, \"Note\" = ?\nWHERE\n  ID = ?"},
      {"update modified", "ID", _stUpdate, true, "UPDATE \"Orders\"\nSET\n  \"Name\" = ?\nWHERE\n  ID = ?"},
      {"update composite", "ID;LINE", _stUpdate, true,
       "UPDATE \"Orders\"\nSET\n  \"Name\" = ?\nWHERE\n  ID = ? AND LINE = ?"},
      {"delete", "ID", _stDelete, false, "DELETE FROM \"Orders\"\nWHERE\n  ID = ?"},
      {"delete composite", "ID;LINE", _stDelete, false, "DELETE FROM \"Orders\"\nWHERE\n  ID = ? AND LINE = ?"},
      {"refresh", "ID;LINE", _stRefresh, false,
       "SELECT ID AS _0, LINE AS _1, \"Name\" AS _2, \"Note\" AS _3 FROM \"Orders\"\nWHERE\n  ID = ? AND LINE = ?"},
      {"refresh quick", "ID", _stRefreshQuick, false, "SELECT * FROM \"Orders\"\nWHERE ID = ? "},
      {"check deleted", "ID;LINE", _stRefreshCheckDeleted, false,
       "SELECT \"Orders\".ID, \"Orders\".LINE FROM \"Orders\" ORDER BY \"Orders\".ID, \"Orders\".LINE"},
      {"lock (none in the core)", "ID", _stLock, false, ""},
      {"record count", "ID", _stRecCount, false, "SELECT COUNT(*) FROM (SELECT * FROM \"Orders\")"},
  };
  for (const TStatementCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new fixture for each case, so the changed Name and the parameters of one statement cannot
    // leak into the next.
    TFixture fx(c.KeyFields);
    fx.RS->PutFieldAsVariant(fx.Field("Name"), fx.NewBuf, Variant(std::string("changed")));
    EXPECT_EQ(fx.Generate(c.Type, c.ModifiedOnly), c.Expected);
  }
}

TEST(RNSQLGenerator, ParametersCarryOldAndNewValuesInTextOrder) {
  TFixture fx("ID;LINE");
  fx.RS->PutFieldAsVariant(fx.Field("Name"), fx.NewBuf, Variant(std::string("changed")));
  const std::string sql = fx.Generate(_stUpdate, true);
  // SET comes before WHERE in the text, so the new value is first and the old key values follow.
  // The prefix keeps an old value apart from a new one of the same field.
  EXPECT_EQ(fx.ParamNames(), (std::vector<std::string>{"\"Name\"", "Old_ID", "Old_LINE"}));
  EXPECT_FALSE(fx.Params.GetItem(0)->Old);
  EXPECT_TRUE(fx.Params.GetItem(1)->Old);
  EXPECT_EQ(fx.Params.GetItem(1)->Field, fx.Field("ID"));
  // Every recorded position is the "?" in its builder.
  for (int i = 0; i < fx.Params.Count(); ++i) EXPECT_EQ(fx.Params.GetItem(i)->EndPosition - fx.Params.GetItem(i)->StartPosition, 1);

  // An index puts P_2_ in front of each name, which keeps the parameters of numbered statements
  // distinct.
  fx.Generate(_stDelete, false, 2);
  EXPECT_EQ(fx.ParamNames(), (std::vector<std::string>{"P_2_Old_ID", "P_2_Old_LINE"}));
}

TEST(RNSQLGenerator, NullKeyIsWrittenAsIsNullWithoutParameter) {
  TFixture fx("ID;LINE");
  // In SQL a comparison with NULL is never true, so "ID = ?" would match no row. The test is
  // written as IS NULL and needs no parameter, leaving only LINE in the list.
  fx.RS->SetNull(fx.Field("ID"), fx.OldBuf, true);
  EXPECT_EQ(fx.Generate(_stDelete), "DELETE FROM \"Orders\"\nWHERE\n  ID IS NULL AND LINE = ?");
  EXPECT_EQ(fx.ParamNames(), (std::vector<std::string>{"Old_LINE"}));
}

// Both buffers hold the same row, so nothing is left for SET. The result is an empty text with no
// parameters, which a caller has to tell from a real statement.
TEST(RNSQLGenerator, UpdateWithoutModifiedFieldsIsEmpty) {
  TFixture fx("ID");
  EXPECT_EQ(fx.Generate(_stUpdate, true), "");
  EXPECT_EQ(fx.Params.Count(), 0);
}

TEST(RNSQLGenerator, WithoutKeysTheNonBlobDataFieldsIdentifyTheRow) {
  TFixture fx("");
  // Clearing the names in the hook leaves no key, so the generator falls back to comparing the
  // data fields. All four columns take part, each with its old value.
  fx.RS->OnGetKeyFields = [](std::string& names, const std::string&, bool) { names.clear(); };
  EXPECT_EQ(fx.Generate(_stDelete),
            "DELETE FROM \"Orders\"\nWHERE\n  ID = ? AND LINE = ? AND \"Name\" = ? AND \"Note\" = ?");
}

TEST(RNSQLGenerator, CraftedNamesCannotChangeTheStatement) {
  // A column and a table whose names try to close the identifier.
  TFixture fx("ID", "\"Orders\"", "N\" = 1; DROP TABLE T; --");
  fx.RS->PutFieldAsVariant(fx.Field("N\" = 1; DROP TABLE T; --"), fx.NewBuf, Variant(std::string("v")));
  EXPECT_EQ(fx.Generate(_stUpdate, true),
            "UPDATE \"Orders\"\nSET\n  \"N\"\" = 1; DROP TABLE T; --\" = ?\nWHERE\n  ID = ?");

  // A table name given without quotes is put in upper case and quoted as a whole, so the semicolon
  // stays part of the name.
  TFixture crafted("ID", "Orders; DELETE FROM Users");
  crafted.RS->PutFieldAsVariant(crafted.Field("Name"), crafted.NewBuf, Variant(std::string("v")));
  EXPECT_EQ(crafted.Generate(_stUpdate, true),
            "UPDATE \"ORDERS; DELETE FROM USERS\"\nSET\n  \"Name\" = ?\nWHERE\n  ID = ?");
  std::string sql;
  // An empty sort order adds no ORDER BY line.
  crafted.Gen->GenerateTableSQL(sql, "T\"; DROP TABLE X; --", "");
  EXPECT_EQ(sql, "SELECT * FROM \"T\"\"; DROP TABLE X; --\"\n");
}

TEST(RNSQLGenerator, MissingKeysAndBadTypesAreReported) {
  TFixture fx("");
  fx.RS->OnGetKeyFields = [](std::string& names, const std::string&, bool) { names.clear(); };
  // This closes the fallback to data fields too: the table loses its columns and every field
  // becomes read-only. The delete then ends in an error and not in a statement without a
  // condition.
  fx.Table->Columns.clear();
  for (int i = 0; i < fx.RS->Fields->GetCount(); ++i) fx.RS->Fields->GetItem(i)->ReadOnly = true;
  fx.RS->SetProp(JWProps::prUpdatingTable, Variant(std::string("\"Orders\"")));
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Generate(_stDelete); }), "Key fields not found");
  TFixture other("ID");
  EXPECT_EQ(MessageOf<Exception>([&] { other.Generate(_stCustom); }), "Bad statement type");
}

TEST(RNSQLGenerator, RecordSetQueries) {
  TFixture fx("ID");
  std::string sql;
  // A sort order of blanks counts as none. The bare name is folded to upper case, while the quoted
  // one below keeps its case.
  fx.Gen->GenerateTableSQL(sql, "Orders", "  ");
  EXPECT_EQ(sql, "SELECT * FROM ORDERS\n");
  fx.Gen->GenerateTableSQL(sql, "\"Orders\"", "ID DESC");
  EXPECT_EQ(sql, "SELECT * FROM \"Orders\"\nORDER BY ID DESC\n");
  fx.Gen->GenerateTableDeleteSQL(sql, "\"Orders\"");
  EXPECT_EQ(sql, "DELETE FROM \"Orders\"");
  fx.Gen->GenerateSelectValues(sql, "1, 2");
  EXPECT_EQ(sql, "SELECT 1, 2");
  fx.Service().FinalSQL = "SELECT A FROM T";
  fx.Gen->GenerateRecCountSQL(sql, true);
  EXPECT_EQ(sql, "SELECT COUNT(*) FROM (SELECT A FROM T)");
  // Without a query there is nothing to count, so an error is raised instead of a SELECT around
  // empty brackets.
  fx.Service().FinalSQL.clear();
  EXPECT_EQ(MessageOf<Exception>([&] { fx.Gen->GenerateRecCountSQL(sql, false); }), "No SQL statement provided");
}

// Only an underscore followed by digits gives a number, as in "_12" for 12; every other form here
// gives -1.
TEST(RNSQLGenerator, ParamNameToIndex) {
  EXPECT_EQ(TRNSQLGenerator::ParamNameToIndex("_12"), 12);
  EXPECT_EQ(TRNSQLGenerator::ParamNameToIndex("_x"), -1);
  EXPECT_EQ(TRNSQLGenerator::ParamNameToIndex("12"), -1);
  EXPECT_EQ(TRNSQLGenerator::ParamNameToIndex("_"), -1);
}

namespace {

// The key-only query of a record set opened on sql (smart-fetch state set).
std::string KeyOnlySQL(const std::string& sql) {
  TFixture fx("ID");
  // The fixture comes already open, so it is closed before the text and the state are changed.
  fx.RS->Close();
  fx.RS->SetSQL(sql);
  fx.RS->SetSmartFetchState(sfMetaInfo);
  // The generator reads the text the open saved: the hook runs it there.
  std::string result;
  // The hook runs in the middle of Open. It stores the text in result and leaves its own argument
  // as it is.
  fx.RS->OnGetKeyOnlySQL = [&](std::string&) {
    fx.Gen->GenerateSmartFetchKeyOnlySQL(result, {});
  };
  fx.RS->SQLGenerator = fx.Gen.get();
  try {
    fx.RS->Open();
  } catch (const Exception&) {
    // The generator is detached on both ways out, because the fixture destroys Gen before RS and
    // the set would be left with a pointer to a dead object. The bare throw keeps the exception's
    // type for the caller's check.
    fx.RS->SQLGenerator = nullptr;
    throw;
  }
  fx.RS->Close();
  fx.RS->SQLGenerator = nullptr;
  return result;
}

}  // namespace

TEST(RNSQLGenerator, KeyOnlyQueryReplacesOnlyTheSelectList) {
  // Everything from the outer FROM on is kept as written, and so are DISTINCT and the WITH part.
  // The last case shows that a FROM inside brackets does not end the select list: the whole list,
  // subquery included, is replaced by the key.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM \"Orders\" WHERE LINE > 5 ORDER BY \"Name\"",
       "SELECT \"Orders\".ID FROM \"Orders\" WHERE LINE > 5 ORDER BY \"Name\""},
      {"SELECT DISTINCT * FROM \"Orders\"", "SELECT DISTINCT \"Orders\".ID FROM \"Orders\""},
      {"WITH W AS (SELECT ID FROM \"Orders\") SELECT * FROM \"Orders\"",
       "WITH W AS (SELECT ID FROM \"Orders\") SELECT \"Orders\".ID FROM \"Orders\""},
      {"SELECT ID, (SELECT 1 FROM RDB) X FROM \"Orders\"", "SELECT \"Orders\".ID FROM \"Orders\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(KeyOnlySQL(c.first), c.second);
  }
}

TEST(RNSQLGenerator, KeyOnlyQueryRefusesRowLimits) {
  // The limits stand both right after SELECT and at the end of the statement, with numbers,
  // brackets and a parameter marker; each form must be recognised.
  for (const char* sql : {"SELECT FIRST 10 * FROM \"Orders\"", "SELECT SKIP (5) * FROM \"Orders\"",
                          "SELECT * FROM \"Orders\" ROWS 1 TO 10", "SELECT * FROM \"Orders\" FETCH FIRST 5 ROWS ONLY",
                          "SELECT * FROM \"Orders\" OFFSET ? ROWS"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(MessageOf<ESmartFetchError>([&] { KeyOnlySQL(sql); }), RNConsts::ssmartfetchrowlimit);
  }
  // Words that only look like limits stay.
  EXPECT_EQ(KeyOnlySQL("SELECT * FROM \"Orders\" WHERE \"Name\" <> 'FIRST 1'"),
            "SELECT \"Orders\".ID FROM \"Orders\" WHERE \"Name\" <> 'FIRST 1'");
}

}  // namespace rnsql_generator_test
