// Tests of the record set's smart fetch on the table-backed provider: the
// same rows as a plain fetch, runs fetched by key with the live block, rows
// deleted between the key and the data fetch, the data-by-key query text and
// parameter order, record copies and their reference counts.
#include <gtest/gtest.h>

#include "TestProvider.h"
#include "access/RNConsts.h"
#include "access/RNSQLGenerator.h"

namespace {

// Both buffers are null and all texts empty, so any query text seen in these tests has to come
// from the record set and not from the service.
class TNoService : public TSQLGeneratorService {
 public:
  void* GetOldRecBuf() override { return nullptr; }
  void* GetNewRecBuf() override { return nullptr; }
  std::string GetFinalSQL() override { return std::string(); }
  std::string GetSQL() override { return std::string(); }
  std::string GetExtraTextB() override { return std::string(); }
};

// IDs run from 1 and equal the row's position, so until rows are deleted an item's Order is also
// its ID. NOTE holds seven times the ID (row 99 gives "note 693"), which makes a value read from
// the wrong row visible.
std::shared_ptr<TMemTable> MakeTable(int rows) {
  auto table = std::make_shared<TMemTable>();
  table->Columns = {{"ID", dtInt32, 0}, {"Name", dtString, 20}, {"NOTE", dtExtString, 40}};
  table->KeyColumns = {"ID"};
  for (int i = 1; i <= rows; ++i)
    table->Rows.push_back({Variant(i), Variant("name " + std::to_string(i)), Variant("note " + std::to_string(i * 7))});
  return table;
}

struct TSmart {
  // Properties, state, generator and hook are all set before Open, which already uses them. The
  // hook captures this; the declared destructor and the unique_ptr members keep the object from
  // being copied or moved, so that pointer stays valid.
  TSmart(std::shared_ptr<TMemTable> table, bool smart, int fetchRows, const std::string& sql = "SELECT * FROM T") {
    RS = TJWRecordSet::New<TTableRecordSet>();
    RS->TableCmd().Table = std::move(table);
    RS->SetProp(JWProps::prFetchRows, Variant(std::int32_t(fetchRows)));
    RS->SetProp(JWProps::prKeyFields, Variant(std::string("ID")));
    RS->SetProp(JWProps::prFetchAll, Variant(!smart));
    RS->SetSQL(sql);
    Gen = std::make_unique<TRNSQLGenerator>(TJWClassImpl<TSQLGeneratorService, TNoService>::Instance());
    Gen->SetRecordSet(RS.get());
    if (smart) {
      // sfMetaInfo is the state a smart open starts from. Open moves it on to sfDataByKey and
      // Close puts it back.
      RS->SetSmartFetchState(sfMetaInfo);
      RS->SQLGenerator = Gen.get();
    }
    // Notes the first order and the length of each run fetched by key, so tests can compare the
    // exact sequence of runs.
    RS->OnBeforeFetchByKey = [this](PItemHeader first, int count) {
      const int order = first->Order;
      Runs.emplace_back(order, count);
    };
    RS->Open();
  }
  // Closes while Gen still exists. Members are destroyed in reverse order, so Gen goes before RS,
  // which holds a raw pointer to it.
  ~TSmart() { RS->Close(); }
  // Walks the list from the start; orders count from 1. The result is null when no item has that
  // order, and callers pass it straight on, so they ask only for rows that exist.
  PItemHeader ItemAt(int order) {
    for (PItemHeader i = RS->GetFirstItem(); i; i = i->Next)
      if (i->Order == order) return i;
    return nullptr;
  }
  static void* Rec(PItemHeader item) { return TBlockManager::GetRecordPtr(item); }
  // Reading a column outside the key through an item's own record is what makes the record set
  // fetch the run around it. NULL comes back as "<null>" to tell it from an empty string.
  std::string Value(void* rec, const char* field) {
    Variant v;
    RS->GetFieldAsVariant(RS->FieldByName(field), rec, v);
    return v.IsNull() ? "<null>" : v.AsString();
  }
  // Every row read through the items' own records.
  std::vector<std::string> AllRows() {
    std::vector<std::string> rows;
    for (PItemHeader i = RS->GetFirstItem(); i; i = i->Next)
      rows.push_back(Value(Rec(i), "ID") + "|" + Value(Rec(i), "Name") + "|" + Value(Rec(i), "NOTE"));
    return rows;
  }
  // Looks only at the status of each record and reads no field, so asking does not itself start a
  // run.
  std::vector<int> Fetched() {
    std::vector<int> orders;
    for (PItemHeader i = RS->GetFirstItem(); i; i = i->Next)
      if (RS->GetFetchedStatus(Rec(i)) == fsFetched) {
        const int order = i->Order;
        orders.push_back(order);
      }
    return orders;
  }

  std::unique_ptr<TTableRecordSet> RS;
  std::unique_ptr<TRNSQLGenerator> Gen;
  std::vector<std::pair<int, int>> Runs;
};

// Both ends are included; from greater than to gives an empty list.
std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i <= to; ++i) r.push_back(i);
  return r;
}

}  // namespace

TEST(JWSmartFetch, ReturnsTheSameRowsAsAPlainFetch) {
  auto table = MakeTable(60);
  TSmart plain(table, false, 25);
  TSmart smart(table, true, 25);
  // These three checks must come before AllRows: after Open all 60 items exist with their keys,
  // but no row has its data yet.
  EXPECT_EQ(smart.RS->GetSmartFetchState(), sfDataByKey);
  EXPECT_EQ(smart.RS->GetRecordCount(), 60);
  EXPECT_TRUE(smart.Fetched().empty());
  EXPECT_EQ(smart.AllRows(), plain.AllRows());
  // The third run reaches back into the run the live block released.
  EXPECT_EQ(smart.Runs, (std::vector<std::pair<int, int>>{{1, 25}, {26, 25}, {36, 25}}));
}

TEST(JWSmartFetch, QueriesSentToTheServer) {
  TSmart smart(MakeTable(3), true, 2, "SELECT * FROM T WHERE ID > 0 ORDER BY ID");
  // One read of a non-key column sends the second query. With two rows per run it carries two key
  // conditions, and the query's own condition is bracketed before being joined to them with AND.
  smart.Value(TSmart::Rec(smart.ItemAt(1)), "Name");
  const std::vector<std::string>& sent = smart.RS->TableCmd().ExecutedSQL;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "SELECT ID FROM T WHERE ID > 0 ORDER BY ID");
  EXPECT_EQ(sent[1], "SELECT * FROM T WHERE (ID > 0) AND ((ID=?) OR (ID=?))  ORDER BY ID");
  // Close undoes the rewriting: the caller's text, the starting state and the empty parameter list
  // are back, so the same set can be opened again.
  smart.RS->Close();
  EXPECT_EQ(smart.RS->GetCommand()->GetSQL(), "SELECT * FROM T WHERE ID > 0 ORDER BY ID");
  EXPECT_EQ(smart.RS->GetSmartFetchState(), sfMetaInfo);
  EXPECT_EQ(smart.RS->GetCommand()->GetParams().GetCount(), 0);
  smart.RS->Open();
  EXPECT_EQ(smart.AllRows().size(), 3u);
}

TEST(JWSmartFetch, OwnParametersKeepTheirPlaceAroundTheKeyCondition) {
  auto table = MakeTable(4);
  auto rs = TJWRecordSet::New<TTableRecordSet>();
  rs->TableCmd().Table = table;
  rs->SetProp(JWProps::prFetchRows, Variant(std::int32_t(2)));
  rs->SetProp(JWProps::prKeyFields, Variant(std::string("ID")));
  rs->SetSQL("SELECT * FROM T WHERE ID > :lo ORDER BY ID");
  // The value is set before the open and has to survive both the rewriting and the Close below.
  rs->GetCommand()->GetParams().GetItem(0)->SetValue(Variant(0));
  TRNSQLGenerator gen(TJWClassImpl<TSQLGeneratorService, TNoService>::Instance());
  gen.SetRecordSet(rs.get());
  rs->SQLGenerator = &gen;
  rs->SetSmartFetchState(sfMetaInfo);
  rs->Open();
  Variant v;
  // Forces the data query, so the command now holds its text and parameters.
  rs->GetFieldAsVariant(rs->FieldByName("Name"), TBlockManager::GetRecordPtr(rs->GetFirstItem()), v);
  EXPECT_EQ(v.AsString(), "name 1");
  EXPECT_EQ(rs->GetCommand()->GetSQL(), "SELECT * FROM T WHERE (ID > ?) AND ((ID=?) OR (ID=?))  ORDER BY ID");
  std::vector<std::string> names;
  for (int i = 0; i < rs->GetCommand()->GetParams().GetCount(); ++i)
    names.push_back(rs->GetCommand()->GetParams().GetItem(i)->GetName());
  // Markers are bound by position, so the list must follow the text: lo stands in the original
  // condition, ahead of the keys added after it.
  EXPECT_EQ(names, (std::vector<std::string>{"lo", "P_0_ID", "P_1_ID"}));
  rs->Close();
  ASSERT_EQ(rs->GetCommand()->GetParams().GetCount(), 1);
  EXPECT_EQ(rs->GetCommand()->GetParams().GetItem(0)->GetValue().AsInteger(), 0);
}

// A run starts at the row asked for unless too few rows follow. Row 60 gives 60 to 84; row 99 has
// only two rows left, so the run becomes 100 - 25 + 1 = 76 to 100, and rows 60 to 75 lose their
// data.
TEST(JWSmartFetch, LiveBlockKeepsOnlyTheLastRun) {
  TSmart smart(MakeTable(100), true, 25);
  EXPECT_EQ(smart.Value(TSmart::Rec(smart.ItemAt(60)), "Name"), "name 60");
  EXPECT_EQ(smart.Fetched(), Range(60, 84));
  EXPECT_EQ(smart.Value(TSmart::Rec(smart.ItemAt(99)), "NOTE"), "note 693");
  EXPECT_EQ(smart.Fetched(), Range(76, 100));
  EXPECT_EQ(smart.Runs, (std::vector<std::pair<int, int>>{{60, 25}, {76, 25}}));
  // Key columns are read without a fetch.
  EXPECT_EQ(smart.Value(TSmart::Rec(smart.ItemAt(3)), "ID"), "3");
  EXPECT_EQ(smart.Runs.size(), 2u);
}

TEST(JWSmartFetch, RowsDeletedBeforeTheDataFetchAreRemoved) {
  auto table = MakeTable(30);
  TSmart smart(table, true, 10);
  // Rows 5 and 6 vanish on the server after the key-only fetch.
  table->Rows.erase(table->Rows.begin() + 4, table->Rows.begin() + 6);
  int changes = 0;
  smart.RS->OnDataChanged = [&] { ++changes; };

  // Read through a copy, the way a caller's row buffer is read.
  void* buf = smart.RS->AllocRecBuf();
  std::vector<std::string> seen;
  smart.RS->SetToBegin();
  // The end is tested right after each step, so the buffer is not read once the set has run out.
  for (smart.RS->GetNextRecord(buf); !smart.RS->GetEOF(); smart.RS->GetNextRecord(buf))
    seen.push_back(smart.Value(buf, "ID") + "|" + smart.Value(buf, "Name"));
  TData::FreeRecBuf(buf);

  // Opened after the deletion, so it shows the 28 rows that are left and serves as the expected
  // result.
  TSmart plain(table, false, 10);
  std::vector<std::string> expected;
  // Cuts the text at the last bar to drop NOTE: "7|name 7|note 49" becomes "7|name 7".
  for (const std::string& row : plain.AllRows()) expected.push_back(row.substr(0, row.rfind('|')));
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(smart.RS->GetRecordCount(), 28);
  EXPECT_GE(changes, 1);
  // Reading a removed row through its own record reports it.
  table->Rows.erase(table->Rows.begin() + 20);
  TSmart again(MakeTable(30), true, 10);
  again.RS->TableCmd().Table->Rows.erase(again.RS->TableCmd().Table->Rows.begin());
  // Moving through a buffer skips a vanished row, but here the caller holds the record of that
  // very row, so the read raises an error. The item is still taken out, leaving 29.
  EXPECT_EQ(MessageOf<ESmartFetchError>([&] { again.Value(TSmart::Rec(again.ItemAt(1)), "Name"); }),
            "Record is not found");
  EXPECT_EQ(again.RS->GetRecordCount(), 29);
}

TEST(JWSmartFetch, CopiesKeepValuesAndTheCountDoesNotWrap) {
  TSmart smart(MakeTable(10), true, 2);
  PItemHeader item = smart.ItemAt(1);
  void* rec = TSmart::Rec(item);
  EXPECT_EQ(smart.Value(rec, "NOTE"), "note 7");
  // A freshly fetched row counts 101 before any copy is made; the later checks build on this base.
  EXPECT_EQ(smart.RS->GetRecordRefCount(rec), 101u);
  // 300 copies register themselves (an 8-bit count would wrap).
  std::vector<void*> copies;
  for (int i = 0; i < 300; ++i) {
    copies.push_back(smart.RS->AllocRecBuf());
    // The block manager fills the buffer and the count is raised by a separate call, so each copy
    // needs exactly one ReleaseRecord. An 8-bit count would show 401 - 256 = 145 here.
    smart.RS->GetBlockManager().GetRecord(item, copies.back());
    smart.RS->AddRefRecord(rec);
  }
  EXPECT_EQ(smart.RS->GetRecordRefCount(rec), 401u);
  // Another run is fetched: the copied run is only marked free.
  EXPECT_EQ(smart.Value(TSmart::Rec(smart.ItemAt(9)), "Name"), "name 9");
  EXPECT_EQ(smart.RS->GetFetchedStatus(rec), fsFree);
  // Stops one short of the end to keep the last copy, which must still read its note after every
  // other release.
  for (std::size_t i = 0; i + 1 < copies.size(); ++i) {
    smart.RS->ReleaseRecord(copies[i]);
    EXPECT_EQ(smart.Value(copies.back(), "NOTE"), "note 7");
  }
  // 401 less 299 releases would be 102; the missing one is the hold that ended when the run
  // stopped being the live one.
  EXPECT_EQ(smart.RS->GetRecordRefCount(rec), 101u);
  smart.RS->ReleaseRecord(copies.back());
  // The last release gives up the row's data, while the item stays in the list and can be fetched
  // again.
  EXPECT_EQ(smart.RS->GetFetchedStatus(rec), fsNotFetched);
  EXPECT_EQ(smart.RS->GetRecordRefCount(rec), 0u);
  // Read again, the row comes back by key.
  EXPECT_EQ(smart.Value(rec, "NOTE"), "note 7");
  for (void* copy : copies) TData::FreeRecBuf(copy);
}

TEST(JWSmartFetch, FailuresOfTheOpen) {
  auto table = MakeTable(3);
  // No key fields: the owner falls back to a plain open.
  auto rs = TJWRecordSet::New<TTableRecordSet>();
  rs->TableCmd().Table = table;
  rs->SetProp(JWProps::prFetchAll, Variant(true));
  rs->SetSQL("SELECT * FROM T");
  // No key property is set and the hook clears the names, so no key can be found.
  rs->OnGetKeyFields = [](std::string& names, const std::string&, bool) { names.clear(); };
  TRNSQLGenerator gen(TJWClassImpl<TSQLGeneratorService, TNoService>::Instance());
  gen.SetRecordSet(rs.get());
  rs->SQLGenerator = &gen;
  rs->SetSmartFetchState(sfMetaInfo);
  EXPECT_EQ(MessageOf<ESmartFetchError>([&] { rs->Open(); }), "Key fields not found");
  EXPECT_EQ(rs->GetCommand()->GetSQL(), "SELECT * FROM T");
  // The fallback is the caller's step: the failed open restores the text, then the state is set to
  // sfNone before opening again.
  rs->SetSmartFetchState(sfNone);
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 3);
  rs->Close();
  // A row limit is refused the same way.
  rs->SetProp(JWProps::prKeyFields, Variant(std::string("ID")));
  rs->SetSQL("SELECT FIRST 2 * FROM T");
  rs->SetSmartFetchState(sfMetaInfo);
  EXPECT_EQ(MessageOf<ESmartFetchError>([&] { rs->Open(); }), RNConsts::ssmartfetchrowlimit);
  EXPECT_EQ(rs->GetCommand()->GetSQL(), "SELECT FIRST 2 * FROM T");
}
