// Sorting of the in-memory record list: IndexFieldNames parsing and its
// errors, ascending/descending/case options, null order, stability,
// restoring the fetch order, keeping inserted and updated records in order,
// large sorts on integer and string keys, the list operations themselves
// (including a comparison that fails half-way), and blocks of more than
// 65535 items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memdata/MemDataSort.h"
#include "memdata/MemDataStore.h"
#include "MemDataTestHelpers.h"

using namespace MemDataTest;

namespace {

// ID (fetch order), K (integer, may be null), S (text).
class TSortStore {
 public:
  TSortStore() {
    Id = AddField(Data, dtInt32, 0, "ID");
    K = AddField(Data, dtInt32, 0, "K");
    S = AddField(Data, dtString, 20, "S");
    // No row gets a value here; the column gives the parser a name with a space, which needs
    // brackets in IndexFieldNames.
    AddField(Data, dtInt32, 0, "FIRST NAME");
    Layout(Data);
    Data.Open();
  }
  void Add(int k, const std::string& s, bool kNull = false) {
    TBuf rec(Data);
    // IDs count up from 1 in append order, so Ids() shows directly how a sort moved the rows.
    // Tests that call Fill themselves choose the ID, and Count does not advance.
    Fill(rec, ++Count, k, s, kNull);
    Data.AppendRecord(rec);
  }
  void Fill(void* rec, int id, int k, const std::string& s, bool kNull) {
    Data.PutField(Id, rec, &id, 0);
    if (kNull)
      Data.SetNull(K, rec, true);
    else
      Data.PutField(K, rec, &k, 0);
    Data.PutField(S, rec, s.data(), std::uint16_t(s.size()));
  }
  // Reads the four bytes at the field's offset without looking at the null flag, so the result
  // means nothing for a null K. The copy avoids relying on the alignment of the record.
  int IntOf(TFieldDesc* f, void* rec) {
    std::int32_t v = 0;
    std::memcpy(&v, static_cast<std::uint8_t*>(rec) + f->DataOffset, 4);
    return v;
  }
  std::vector<int> Ids() {
    std::vector<int> r;
    // Follows the links directly, so the store's current position stays where the test left it.
    for (PItemHeader i = Data.GetFirstItem(); i; i = i->Next) r.push_back(IntOf(Id, TBlockManager::GetRecordPtr(i)));
    return r;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> r;
    for (PItemHeader i = Data.GetFirstItem(); i; i = i->Next)
      r.push_back(static_cast<const char*>(TBlockManager::GetRecordPtr(i)) + S->DataOffset);
    return r;
  }
  // Links both ways, record numbers 1..n in list order.
  void CheckList() {
    int n = 0;
    PItemHeader prev = nullptr;
    for (PItemHeader i = Data.GetFirstItem(); i; i = i->Next) {
      const PItemHeader linkBack = i->Prev;  // packed field: compare a copy
      // A failed ASSERT leaves only CheckList; the calling test goes on.
      ASSERT_EQ(linkBack, prev);
      // The record number is the sum of the item's Order and the store-wide RecNoOffset, so
      // neither part can be compared with n alone.
      EXPECT_EQ(i->Order + Data.RecNoOffset, ++n);
      prev = i;
    }
    // For an empty list prev is still null, and the last item must be null as well.
    EXPECT_EQ(prev, Data.GetLastItem());
    EXPECT_EQ(n, Data.GetRecordCount());
  }

  TMemData Data;
  TFieldDesc *Id, *K, *S;
  int Count = 0;
};

}  // namespace

TEST(MemDataSort, IndexFieldNamesParsing) {
  struct Column {
    std::string Field;
    bool Desc;
    TSortType Type;
    bool operator==(const Column& o) const { return Field == o.Field && Desc == o.Desc && Type == o.Type; }
  };
  struct Case {
    const char* Text;
    std::vector<Column> Columns;
  } cases[] = {
      {"K;S", {{"K", false, stCaseSensitive}, {"S", false, stCaseSensitive}}},
      {"K,S", {{"K", false, stCaseSensitive}, {"S", false, stCaseSensitive}}},
      {"S DESC CIS; [FIRST NAME] ASC", {{"S", true, stCaseInsensitive}, {"FIRST NAME", false, stCaseSensitive}}},
      {"s bin desc", {{"S", true, stBinary}}},
      {"K cs ASC", {{"K", false, stCaseSensitive}}},
      {"'S'", {{"S", false, stCaseSensitive}}},
      {"\"K\" DESC", {{"K", true, stCaseSensitive}}},
      {"  ", {}},
      {"", {}},
  };
  TSortStore s;
  for (const Case& c : cases) {
    // All cases share one store, so each call must replace the columns of the case before it; the
    // blank texts must leave none.
    s.Data.SetIndexFieldNames(c.Text);
    std::vector<Column> got;
    for (const auto& col : s.Data.GetSortColumns())
      got.push_back({col->FieldDesc->Name, col->DescendingOrder, col->SortType});
    EXPECT_EQ(got.size(), c.Columns.size()) << c.Text;
    EXPECT_TRUE(got == c.Columns) << c.Text;
  }
  struct Bad {
    const char* Text;
    const char* Message;
    // Columns read before the error stay in place. "K DESC, 'Nope'" keeps K and leaves 1, while ";
    // K" fails before any name and leaves 0.
    std::size_t ColumnsLeft;
  } bad[] = {
      {"K DESC DESC", "Invalid IndexFieldNames format!", 1},
      {"K CIS CS", "Invalid IndexFieldNames format!", 1},
      {"K 5", "Invalid IndexFieldNames format!", 1},
      {"K DESC = ", "Invalid IndexFieldNames format!", 1},
      {"; K", "Invalid IndexFieldNames format!", 0},
      {"Nope", "Field Nope not found", 0},
      {"K DESC, 'Nope'", "Field Nope not found", 1},
  };
  for (const Bad& b : bad) {
    try {
      s.Data.SetIndexFieldNames(b.Text);
      // ADD_FAILURE does not return, so the remaining texts are still tried.
      ADD_FAILURE() << "no exception: " << b.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, b.Message) << b.Text;
    }
    EXPECT_EQ(s.Data.GetSortColumns().size(), b.ColumnsLeft) << b.Text;
  }
}

TEST(MemDataSort, OrdersNullsAndDirections) {
  TSortStore s;
  const int keys[] = {5, 3, 0, 9, 3, 7};
  for (int k : keys) s.Add(k, "x");
  // The null row is given the value 0 like id 3, so the expected orders show that null is a place
  // of its own and does not tie with zero.
  s.Add(0, "x", true);  // id 7: null key
  s.Data.SetIndexFieldNames("K");
  EXPECT_EQ(s.Ids(), std::vector<int>({7, 3, 2, 5, 1, 6, 4}));  // null first, equal keys keep fetch order
  s.CheckList();
  s.Data.SetIndexFieldNames("K DESC");
  // Descending order turns the keys round but not the ties: ids 2 and 5, both with key 3, stay in
  // fetch order, and the null goes last.
  EXPECT_EQ(s.Ids(), std::vector<int>({4, 6, 1, 2, 5, 3, 7}));
  s.CheckList();
  // Back to the fetch order.
  s.Data.SetIndexFieldNames("");
  EXPECT_EQ(s.Ids(), std::vector<int>({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(s.Data.Reordered);
  s.CheckList();
}

TEST(MemDataSort, CaseOptions) {
  TSortStore s;
  for (const char* t : {"b", "A", "a", "B", "ab"}) s.Add(0, t);
  s.Data.SetIndexFieldNames("S BIN");
  EXPECT_EQ(s.Texts(), std::vector<std::string>({"A", "B", "a", "ab", "b"}));
  // Ties keep the order they had (here the binary order).
  s.Data.SetIndexFieldNames("S CIS");
  EXPECT_EQ(s.Texts(), std::vector<std::string>({"A", "a", "ab", "B", "b"}));
  s.Data.SetIndexFieldNames("S DESC CIS");
  EXPECT_EQ(s.Texts(), std::vector<std::string>({"B", "b", "ab", "A", "a"}));
  s.Data.SetIndexFieldNames("K; S BIN");
  // K is 0 in all rows, so the first column always ties and S BIN alone decides.
  EXPECT_EQ(s.Texts(), std::vector<std::string>({"A", "B", "a", "ab", "b"}));
}

TEST(MemDataSort, InsertedAndUpdatedRecordsKeepTheOrder) {
  TSortStore s;
  for (int k : {10, 20, 30, 40}) s.Add(k, "x");
  s.Data.SetIndexFieldNames("K");
  // Insert 25 while positioned on the first record: it moves to its place.
  s.Data.SetToBegin();
  // SetToBegin stops before the first record; this step moves onto it, and null means that no copy
  // of the record is wanted.
  s.Data.GetNextRecord(nullptr);
  {
    TBuf rec(s.Data);
    s.Fill(rec, 5, 25, "y", false);
    s.Data.InsertRecord(rec);
  }
  EXPECT_EQ(s.Ids(), std::vector<int>({1, 2, 5, 3, 4}));
  s.CheckList();
  // Appending 5 moves it to the front.
  {
    TBuf rec(s.Data);
    s.Fill(rec, 6, 5, "z", false);
    s.Data.AppendRecord(rec);
  }
  EXPECT_EQ(s.Ids(), std::vector<int>({6, 1, 2, 5, 3, 4}));
  s.CheckList();
  // Updating the first record's key to 35 moves it between 30 and 40.
  s.Data.SetToBegin();
  s.Data.GetNextRecord(nullptr);
  {
    TBuf rec(s.Data);
    // The whole record is read first so that the ID and text survive the update; only K is then
    // changed.
    s.Data.GetRecord(rec);
    const int k = 35;
    s.Data.PutField(s.K, rec, &k, 0);
    s.Data.UpdateRecord(rec);
  }
  EXPECT_EQ(s.Ids(), std::vector<int>({1, 2, 5, 3, 6, 4}));
  s.CheckList();
  // Switching sorting off restores the fetch order; records added after the
  // first sort come last.
  s.Data.SetIndexFieldNames("");
  // Id 6 returns to the end although its key was changed after the insert: an update does not
  // alter a record's place in the fetch order.
  EXPECT_EQ(s.Ids(), std::vector<int>({1, 2, 3, 4, 5, 6}));
  s.CheckList();
}

TEST(MemDataSort, ManyRowsOnIntegerAndStringKeys) {
  constexpr int Rows = 20000;  // bench/sort_bench.cpp sorts a million
  TSortStore s;
  std::mt19937 rng(12345);
  std::vector<int> keys;
  for (int i = 0; i < Rows; ++i) {
    // The remainder is taken while the value is unsigned, giving keys from -25000 to 24999. With
    // 20000 rows over 50000 keys some repeat, which the stability check below needs. The fixed
    // seed makes each run use the same rows.
    const int k = int(rng() % 50000) - 25000;
    keys.push_back(k);
    char text[16];
    // %08u is a minimum width, so numbers of nine or ten digits make longer texts and text order
    // differs from numeric order. The longest, "s" and ten digits, fits both the buffer and the
    // 20-character column.
    std::snprintf(text, sizeof text, "s%08u", unsigned(rng()));
    s.Add(k, text);
  }
  s.Data.SetIndexFieldNames("K");
  std::vector<int> prevIds;
  // Starting from the smallest int lets the first row pass the order check whatever its key.
  int prevKey = INT32_MIN, prevId = 0, n = 0;
  for (PItemHeader i = s.Data.GetFirstItem(); i; i = i->Next, ++n) {
    const int k = s.IntOf(s.K, TBlockManager::GetRecordPtr(i));
    const int id = s.IntOf(s.Id, TBlockManager::GetRecordPtr(i));
    ASSERT_LE(prevKey, k);
    if (k == prevKey) {
      ASSERT_LT(prevId, id);  // stable
    }
    prevKey = k;
    prevId = id;
  }
  EXPECT_EQ(n, Rows);
  s.CheckList();
  s.Data.SetIndexFieldNames("S DESC");
  const std::vector<std::string> texts = s.Texts();
  // Walking the texts backwards must give ascending order, which is the same as descending order
  // forwards.
  EXPECT_TRUE(std::is_sorted(texts.rbegin(), texts.rend()));
  EXPECT_EQ(texts.size(), std::size_t(Rows));
  // Record numbers must follow the sorted list, so a jump to the middle is tried after the second
  // sort.
  s.Data.SetRecNo(Rows / 2);
  EXPECT_EQ(s.Data.GetRecNo(), Rows / 2);
}

TEST(MemDataSort, ListOperations) {
  // A bare list of items from a block manager.
  TBlockManager m;
  m.RecordSize = 4;
  std::vector<PItemHeader> items(9);
  for (std::size_t i = 0; i < items.size(); ++i) {
    m.AllocItem(items[i]);
    // Keys run 0, 1, 2, 0, 1, 2, 0, 1, 2, so each key has three items and OrigOrder tells them
    // apart. A stable sort must give 0, 3, 6 first.
    const int key = int(i % 3);
    std::memcpy(TBlockManager::GetRecordPtr(items[i]), &key, 4);
    items[i]->OrigOrder = int(i);
  }
  // Rebuilds all links from the given order, which must not be empty because front() and back()
  // are used. Each scenario starts with it, since sorts and swaps leave the items linked
  // differently.
  auto link = [&](std::vector<PItemHeader> order, PItemHeader& first, PItemHeader& last) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      order[i]->Prev = i ? order[i - 1] : nullptr;
      order[i]->Next = i + 1 < order.size() ? order[i + 1] : nullptr;
    }
    first = order.front();
    last = order.back();
  };
  // Returns the OrigOrder values in list order, and checks on the way that each back link and the
  // final item agree with the forward links.
  auto walk = [](PItemHeader first, PItemHeader last) {
    std::vector<int> r;
    PItemHeader prev = nullptr;
    for (PItemHeader i = first; i; i = i->Next) {
      const PItemHeader linkBack = i->Prev;
      EXPECT_EQ(linkBack, prev);
      const int orig = i->OrigOrder;
      r.push_back(orig);
      prev = i;
    }
    EXPECT_EQ(prev, last);
    return r;
  };
  auto key = [](PItemHeader i) {
    int k;
    std::memcpy(&k, TBlockManager::GetRecordPtr(i), 4);
    return k;
  };
  PItemHeader first = nullptr, last = nullptr;
  link(items, first, last);
  // Subtracting is fine for keys 0 to 2; keys far apart could overflow an int.
  MemDataSort::SortItemList(first, last, [&](PItemHeader a, PItemHeader b) { return key(a) - key(b); });
  EXPECT_EQ(walk(first, last), std::vector<int>({0, 3, 6, 1, 4, 7, 2, 5, 8}));

  // Swaps: adjacent, apart, at both ends.
  link(items, first, last);
  // Swapping an end item must also move first or last, so both are handed over. Here first becomes
  // items[1].
  MemDataSort::SwapItems(items[0], items[1], first, last);
  EXPECT_EQ(walk(first, last), std::vector<int>({1, 0, 2, 3, 4, 5, 6, 7, 8}));
  // After the previous swap these two are the first and last items, so both ends change at once.
  MemDataSort::SwapItems(items[1], items[8], first, last);
  EXPECT_EQ(walk(first, last), std::vector<int>({8, 0, 2, 3, 4, 5, 6, 7, 1}));
  MemDataSort::SwapItems(items[4], items[5], first, last);
  EXPECT_EQ(walk(first, last), std::vector<int>({8, 0, 2, 3, 5, 4, 6, 7, 1}));

  // A comparison that fails half-way leaves every item linked once.
  for (int failAt : {1, 5, 12, 17}) {
    link(items, first, last);
    int calls = 0;
    EXPECT_THROW(MemDataSort::SortItemList(first, last,
                                           [&](PItemHeader a, PItemHeader b) {
                                             // Each failAt must be reached or EXPECT_THROW fails,
                                             // so sorting these nine items has to take at least 17
                                             // comparisons. The descending order forces items to
                                             // move before the stop.
                                             if (++calls == failAt) throw Exception("stop");
                                             return key(b) - key(a);
                                           }),
                 Exception);
    // The order after a failure is not fixed, so the numbers are sorted before comparing; walk has
    // already checked the links.
    std::vector<int> got = walk(first, last);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8})) << failAt;
  }

  // Original order: positive numbers ascending first, then 0 and below,
  // larger first.
  struct Case {
    // A and B are the two OrigOrder values. For example 5 against 0 gives -1 because positive
    // comes first, and -2 against -1 gives 1 because the larger comes first.
    int A, B, Expected;
  } cases[] = {{1, 2, -1}, {2, 1, 1}, {3, 3, 0}, {5, 0, -1}, {0, 5, 1}, {0, -1, -1}, {-2, -1, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    // This overwrites the numbers that walk reports, so these cases come after the last walk.
    items[0]->OrigOrder = c.A;
    items[1]->OrigOrder = c.B;
    EXPECT_EQ(TMemData::CompareItemsByOrigOrder(items[0], items[1]), c.Expected) << c.A << " " << c.B;
  }
  for (PItemHeader i : items) m.FreeItem(i);
}

TEST(MemDataSort, BlocksBeyondSixteenBitItemCounts) {
  // Rows per fetch may exceed 65535: the block must count its items exactly.
  TBlockManager m;
  m.RecordSize = 8;
  PBlockHeader b = nullptr;
  // The last argument makes a stand-alone block, which stays out of the manager's list. A 16-bit
  // count would turn 70000 into 4464.
  m.AllocBlock(b, 70000, true);
  std::uint32_t count = b->ItemCount;
  EXPECT_EQ(count, 70000u);
  PItemHeader lastItem = m.ItemAt(b, 69999);
  std::memset(TBlockManager::GetRecordPtr(lastItem), 0xAB, 8);  // inside the allocation (ASan checks)
  m.ReAllocBlock(b, 100000);
  count = b->ItemCount;
  EXPECT_EQ(count, 100000u);
  m.FreeBlock(b, true);
  try {
    // 2147483647 rows of 8 bytes need more than 17 * 10^9 bytes, which does not fit in 32 bits, so
    // the request must be refused with an exception.
    m.AllocBlock(b, 2147483647u);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Memory can't be allocated for 2147483647 rows, size of 8 each");
  }
  // Neither the stand-alone block nor the refused one may have entered the list.
  EXPECT_EQ(m.FirstBlock, nullptr);
}

TEST(MemDataSort, FieldTypeInfoAndReopen) {
  TSortStore s;
  // The starting values differ from the expected ones, so the checks show that the call resets all
  // four outputs even though it returns false.
  std::int32_t type = 7, len = 0, scale = 0;
  std::string name = "x";
  EXPECT_FALSE(s.Data.GetFieldTypeInfo(type, name, len, scale));
  EXPECT_EQ(type, 0);
  EXPECT_EQ(name, "");
  EXPECT_EQ(len, -1);
  EXPECT_EQ(scale, -1);
  for (int k : {3, 1, 2}) s.Add(k, "x");
  s.Data.SetIndexFieldNames("K DESC");
  EXPECT_EQ(s.Ids(), std::vector<int>({1, 3, 2}));
  // A clone shares the sort columns and the list.
  TMemData clone;
  clone.AttachToSource(&s.Data);
  EXPECT_EQ(clone.GetSortColumns().size(), 1u);
  EXPECT_EQ(clone.GetIndexFieldNames(), "K DESC");
  // The clone is closed while its source still exists, because it uses the source's list and sort
  // columns.
  clone.Close();
}
