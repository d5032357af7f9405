// Tests of the table and column lists of a SELECT, their readers, the
// server field descriptor and ExtractFieldName.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/JWSQLInfo.h"
#include "access/JWTablesInfo.h"

namespace {

// A plain copy of one list entry, so whole lists can be compared in a single check.
struct TTableRow {
  std::string Name;
  std::string Alias;
  bool operator==(const TTableRow& o) const { return Name == o.Name && Alias == o.Alias; }
};

// Lets the test library print readable rows when a comparison fails.
std::ostream& operator<<(std::ostream& os, const TTableRow& r) { return os << r.Name << "/" << r.Alias; }

// Parses one statement and copies the result out. It also checks that the reader leaves the list
// outside an update and that each Index equals its position. EXPECT is used because ASSERT cannot
// return from a function with a result.
std::vector<TTableRow> Tables(const std::string& sql) {
  TSQLInfo info(&TSQLParser::Class());
  TJWTablesInfo tables;
  info.ParseTablesInfo(sql, tables);
  EXPECT_FALSE(tables.IsUpdating());
  std::vector<TTableRow> rows;
  for (int i = 0; i < tables.GetCount(); ++i) {
    EXPECT_EQ(tables[i]->Index, i);
    rows.push_back({tables[i]->TableName(), tables[i]->TableAlias()});
  }
  return rows;
}

TEST(JWTablesInfoTest, TablesOfSelect) {
  struct TCase {
    const char* Sql;
    std::vector<TTableRow> Expected;
  };
  // A repeated table without an alias is listed once, but different aliases keep both entries.
  // Quotes and a schema prefix stay in the name, a procedure call is left out, and a WITH name is
  // listed instead of the table inside it. Statements without a FROM list, or other than SELECT,
  // give an empty list.
  const TCase cases[] = {
      {"SELECT * FROM A x JOIN B ON x.ID = B.ID WHERE x.ID > 1", {{"A", "x"}, {"B", ""}}},
      {"SELECT * FROM A, A", {{"A", ""}}},
      {"SELECT * FROM A a1, A a2", {{"A", "a1"}, {"A", "a2"}}},
      {"SELECT * FROM P(1)", {}},
      {"WITH c AS (SELECT * FROM B) SELECT * FROM c", {{"c", ""}}},
      {"select a from T1 as t left outer join T2 u on t.id = u.id order by 1", {{"T1", "t"}, {"T2", "u"}}},
      {"SELECT * FROM (A JOIN B ON A.ID = B.ID), C", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"SELECT * FROM S.T tt WHERE 1 = 1", {{"S.T", "tt"}}},
      {"SELECT * FROM \"My Table\" m", {{"\"My Table\"", "m"}}},
      {"SELECT * FROM A /* comment */ x -- more\n, B", {{"A", "x"}, {"B", ""}}},
      {"SELECT 1", {}},
      {"UPDATE A SET X = 1", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Tables(c.Sql), c.Expected) << c.Sql;
}

// Only the absence of B is required; whatever else the list holds for the derived table is left
// open.
TEST(JWTablesInfoTest, DerivedTableIsNotRead) {
  for (const TTableRow& r : Tables("SELECT * FROM (SELECT * FROM B) d")) EXPECT_NE(r.Name, "B");
}

// A null lexer class is accepted by the constructor and fails only when something is parsed, in
// both readers.
TEST(JWTablesInfoTest, ReaderNeedsLexerClass) {
  TSQLInfo info(nullptr);
  TJWTablesInfo tables;
  EXPECT_THROW(info.ParseTablesInfo("SELECT * FROM A", tables), EAssertionFailed);
  TJWColumnsInfo columns;
  EXPECT_THROW(info.ParseColumnsInfo("SELECT A FROM A", columns), EAssertionFailed);
}

TEST(JWTablesInfoTest, IndexesDuringAndAfterUpdate) {
  TJWTablesInfo tables;
  tables.BeginUpdate();
  TJWTableInfo* a = tables.Add();
  a->SetTableName("ORDERS");
  a->SetTableAlias("o");
  TJWTableInfo* b = tables.Add();
  b->SetTableName("Lines");
  // Lookups already work inside an update, and they ignore case by default: "lines" finds "Lines"
  // and "O" finds "o".
  EXPECT_EQ(tables.IndexByName("lines"), 1);
  EXPECT_EQ(tables.IndexByAlias("O"), 0);
  tables.EndUpdate();
  EXPECT_EQ(tables.IndexByName("orders"), 0);
  EXPECT_EQ(tables.IndexByName("LINES"), 1);
  EXPECT_EQ(tables.IndexByAlias("o"), 0);
  EXPECT_EQ(tables.IndexByName("NONE"), -1);
  EXPECT_EQ(tables.FindByName("Orders"), a);
  // The switch has to affect entries that are already indexed: "lines" stops matching while
  // "Lines" is still found.
  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.IndexByName("lines"), -1);
  EXPECT_EQ(tables.IndexByName("Lines"), 1);
  // Renaming an entry rebuilds the index.
  b->SetTableName("ITEMS");
  EXPECT_EQ(tables.IndexByName("ITEMS"), 1);
  EXPECT_EQ(tables.IndexByName("Lines"), -1);
}

// The last argument decides whether the alias must match exactly. With false, an entry without an
// alias accepts any alias, so the first T wins although the second fits exactly; with true that
// entry is passed over.
TEST(JWTablesInfoTest, FindByNameAndAlias) {
  TJWTablesInfo tables;
  TJWTableInfo* plain = tables.Add();
  plain->SetTableName("T");
  TJWTableInfo* aliased = tables.Add();
  aliased->SetTableName("T");
  aliased->SetTableAlias("X");
  EXPECT_EQ(tables.FindByNameAndAlias("T", "X", false), plain);  // an empty alias matches first
  EXPECT_EQ(tables.FindByNameAndAlias("T", "X", true), aliased);
  EXPECT_EQ(tables.FindByNameAndAlias("T", "Y", true), nullptr);
  EXPECT_EQ(tables.FindByNameAndAlias("U", "", false), nullptr);
}

TEST(JWTablesInfoTest, ItemBoundsAndReplace) {
  TJWTablesInfo tables;
  tables.Add()->SetTableName("A");
  // Caught by hand because the message, which carries the wrong index, is checked as well as the
  // type.
  try {
    tables.GetItem(-1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index (-1) out of bounds");
  }
  // The list has one entry, so index 1, equal to the count, is already out of range.
  EXPECT_THROW(tables.GetItem(1), EListError);
  auto other = std::make_unique<TJWTableInfo>(nullptr);
  other->SetTableName("B");
  // The list takes ownership and makes itself the Owner, although the item was created without
  // one. The name lookup must follow the replacement too.
  tables.SetItem(0, std::move(other));
  EXPECT_EQ(tables[0]->TableName(), "B");
  EXPECT_EQ(tables[0]->Owner, &tables);
  EXPECT_EQ(tables.IndexByName("B"), 0);
  // Unlike GetItem, an index out of range raises nothing here and leaves the list as it was.
  tables.SetItem(5, std::make_unique<TJWTableInfo>(nullptr));  // ignored
  EXPECT_EQ(tables.GetCount(), 1);
  tables.Clear();
  EXPECT_EQ(tables.GetCount(), 0);
  // Clear must empty the name index together with the items, or the old name would still be found.
  EXPECT_EQ(tables.IndexByName("B"), -1);
}

// A plain column fills Name and perhaps Table; anything computed fills Expr and leaves both empty.
struct TColumnRow {
  std::string Name, Table, Expr, Alias;
  bool operator==(const TColumnRow& o) const {
    return Name == o.Name && Table == o.Table && Expr == o.Expr && Alias == o.Alias;
  }
};

std::ostream& operator<<(std::ostream& os, const TColumnRow& r) {
  return os << "[" << r.Name << "|" << r.Table << "|" << r.Expr << "|" << r.Alias << "]";
}

std::vector<TColumnRow> Columns(const std::string& sql) {
  TSQLInfo info(&TSQLParser::Class());
  TJWColumnsInfo columns;
  info.ParseColumnsInfo(sql, columns);
  std::vector<TColumnRow> rows;
  for (int i = 0; i < columns.GetCount(); ++i) {
    const TJWColumnInfo* c = columns[i];
    // Parsing the columns alone does not link them to a table list, so the index stays at -1.
    EXPECT_EQ(c->TableIndex, -1);
    rows.push_back({c->Name, c->Table, c->Expr, c->Alias});
  }
  return rows;
}

TEST(JWTablesInfoTest, ColumnsOfSelect) {
  struct TCase {
    const char* Sql;
    std::vector<TColumnRow> Expected;
  };
  // The last part of a dotted name is the column and the rest the table, so S.T.C gives C and S.T.
  // Column names lose their quotes, unlike table names. Expressions are joined without blanks, "a
  // + b" becoming "a+b", and NULL and numbers count as expressions.
  const TCase cases[] = {
      {"SELECT A, t.B, S.T.C AS cc FROM T",
       {{"A", "", "", ""}, {"B", "t", "", ""}, {"C", "S.T", "", "cc"}}},
      {"SELECT DISTINCT * FROM T", {{"*", "", "", ""}}},
      {"SELECT t.* FROM T t", {{"*", "t", "", ""}}},
      {"SELECT \"Quoted Col\" q FROM T", {{"Quoted Col", "", "", "q"}}},
      {"SELECT a + b AS s, NULL, 1 FROM T",
       {{"", "", "a+b", "s"}, {"", "", "NULL", ""}, {"", "", "1", ""}}},
      // Nothing inside brackets is kept; the closing bracket is.
      {"SELECT COUNT(*) n FROM T", {{"", "", "COUNT)", "n"}}},
      {"WITH c AS (SELECT X FROM B) SELECT Y FROM c", {{"Y", "", "", ""}}},
      {"UPDATE T SET A = 1", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Columns(c.Sql), c.Expected) << c.Sql;
}

TEST(JWTablesInfoTest, ExtractFieldName) {
  const std::string text = "ID; NAME";
  // Positions count from 1. In "ID; NAME" the separator is at 3, so the first call leaves 4; the
  // second drops the leading blank and ends at 9, one past the eight characters. Further calls
  // return an empty name and do not move.
  int pos = 1;
  EXPECT_EQ(ExtractFieldName(text, pos), "ID");
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(ExtractFieldName(text, pos), "NAME");
  EXPECT_EQ(pos, 9);
  EXPECT_EQ(ExtractFieldName(text, pos), "");
  EXPECT_EQ(pos, 9);
  pos = 1;
  // An empty name between separators also gives "", so only the position tells it from the end of
  // the text.
  EXPECT_EQ(ExtractFieldName(";X;", pos), "");
  EXPECT_EQ(pos, 2);
}

TEST(JWTablesInfoTest, FieldDescReadOnlyMarking) {
  TJWTablesInfo tables;
  TJWTableInfo* t1 = tables.Add();
  TJWTableInfo* t2 = tables.Add();
  // Created through the data class, so the cast also proves that the factory makes the derived
  // descriptor. owned keeps the object alive; f only points to it.
  std::unique_ptr<TFieldDesc> owned = TJWDataClass::Instance().GetFieldDescClass().Create(TJWDataClass::Instance());
  auto* f = dynamic_cast<TJWFieldDesc*>(owned.get());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->Nullable);
  f->TableInfo = t2;
  // The table passed is the one being updated. A field of another table becomes read-only, and
  // switching that off again clears Required along with it.
  f->SetFieldReadOnly(true, t1);
  EXPECT_TRUE(f->ReadOnly);
  f->Required = true;
  f->SetFieldReadOnly(false, t1);
  EXPECT_FALSE(f->ReadOnly);
  EXPECT_FALSE(f->Required);
  f->TableInfo = t1;
  f->Required = true;
  // A field of the updating table itself is left alone in both directions, so Required survives.
  f->SetFieldReadOnly(true, t1);
  EXPECT_FALSE(f->ReadOnly);
  f->SetFieldReadOnly(false, t1);
  EXPECT_TRUE(f->Required);
  // A calculated field belongs to no table and must not be marked merely because its TableInfo
  // differs.
  f->FieldDescKind = fdkCalculated;
  f->TableInfo = nullptr;
  f->SetFieldReadOnly(true, t1);
  EXPECT_FALSE(f->ReadOnly);
}

TEST(JWTablesInfoTest, FieldDescQuotedNameAndAssign) {
  TSQLInfo info(nullptr);
  TJWFieldDesc f(TJWDataClass::Instance());
  f.ActualName = "my col";
  EXPECT_EQ(f.GetActualNameQuoted(info, false), "\"my col\"");
  // Each mode keeps its own first result. The new name therefore shows only in the mode not asked
  // before, and ActualName has to be final before the first call.
  f.ActualName = "changed";  // cached per mode
  EXPECT_EQ(f.GetActualNameQuoted(info, false), "\"my col\"");
  EXPECT_EQ(f.GetActualNameQuoted(info, true), "\"changed\"");
  TJWFieldDesc g(TJWDataClass::Instance());
  g.ActualName = "ID";
  EXPECT_EQ(g.GetActualNameQuoted(info, false), "ID");

  f.DBType = 7;
  f.DBLength = 40;
  f.DBScale = 2;
  f.Length = 12;
  f.MapLength = 99;  // no converter: the mapped length is Length
  TJWFieldDesc copy(TJWDataClass::Instance());
  copy.Assign(f);
  EXPECT_EQ(copy.DBType, 7);
  EXPECT_EQ(copy.DBLength, 40);
  EXPECT_EQ(copy.DBScale, 2);
  // The length is worked out again from Length, 12, and the stored 99 is not copied.
  EXPECT_EQ(copy.MapLength, 12);
  // A descriptor of the base class lacks the server fields, so Assign refuses it.
  TFieldDesc plain(TDataClass::Base());
  EXPECT_THROW(copy.Assign(plain), EAssertionFailed);
}

}  // namespace
