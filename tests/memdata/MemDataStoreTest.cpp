// The in-memory record list: blocks and items, navigation, record numbers,
// bookmarks, inserts and deletes with renumbering, filters, events, clones
// and the life of a store.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memdata/MemDataStore.h"
#include "MemDataTestHelpers.h"

using namespace MemDataTest;

namespace {

// A store of one INTEGER column holding 1..n.
class TIntStore {
 public:
  explicit TIntStore(int n = 0) {
    Field = AddField(Data, dtInt32, 0, "N");
    Layout(Data);
    Data.Open();
    for (int i = 1; i <= n; ++i) Append(i);
  }
  void Append(std::int32_t v) {
    TBuf rec(Data);
    Data.PutField(Field, rec, &v, 0);
    Data.AppendRecord(rec);
  }
  void Insert(std::int32_t v) {
    TBuf rec(Data);
    Data.PutField(Field, rec, &v, 0);
    Data.InsertRecord(rec);
  }
  std::int32_t Current() {
    TBuf rec(Data);
    Data.GetRecord(rec);
    std::int32_t v = 0;
    std::uint16_t len = 0;
    bool blank = false;
    Data.GetField(Field, rec, &v, len, false, blank);
    return v;
  }
  static std::int32_t ValueOf(PItemHeader item) {
    std::int32_t v;
    std::memcpy(&v, TBlockManager::GetRecordPtr(item), 4);
    return v;
  }
  std::vector<std::int32_t> Forward() {
    std::vector<std::int32_t> out;
    Data.SetToBegin();
    for (Data.GetNextRecord(nullptr); !Data.GetEOF(); Data.GetNextRecord(nullptr)) out.push_back(Current());
    return out;
  }
  // Record numbers of every visible item must be 1..RecordCount in order.
  void CheckNumbers() {
    int expect = 0;
    for (PItemHeader i = Data.GetFirstItem(); i; i = i->Next)
      if (!Data.IsItemOmitted(i)) {
        EXPECT_EQ(i->Order + Data.RecNoOffset, ++expect);
      }
    EXPECT_EQ(expect, Data.GetRecordCount());
  }
  int Blocks() const {
    int n = 0;
    for (PBlockHeader b = Data.GetBlockManager().FirstBlock; b; b = b->Next) ++n;
    return n;
  }

  TMemData Data;
  TFieldDesc* Field;
};

}  // namespace

TEST(MemDataStore, NewStoreState) {
  TMemData d;
  EXPECT_TRUE(d.GetBOF());
  EXPECT_TRUE(d.GetEOF());
  EXPECT_EQ(d.GetRecordCount(), 0);
  EXPECT_EQ(d.GetRecNo(), 0);
  TData base;
  EXPECT_EQ(base.GetRecNo(), -1);
  TRecBookmark bm;
  base.GetBookmark(&bm);
  EXPECT_EQ(bm.Order, -1);
  EXPECT_FALSE(base.BookmarkValid(&bm));
  base.SetToEnd();
  base.SetToBegin();
  EXPECT_TRUE(base.GetBOF());
  EXPECT_FALSE(base.GetEOF());
  EXPECT_THROW(base.GetRecord(nullptr), EAbstractError);
  base.DoUpdateRecord();  // nothing assigned: nothing happens
}

TEST(MemDataStore, BaseBookmarkComparison) {
  TData d;
  TRecBookmark a, b;
  a.Order = 1;
  b.Order = 2;
  EXPECT_EQ(d.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(d.CompareBookmarks(&a, nullptr), -1);
  EXPECT_EQ(d.CompareBookmarks(nullptr, &a), 1);
  EXPECT_EQ(d.CompareBookmarks(&a, &b), -1);
  EXPECT_EQ(d.CompareBookmarks(&b, &a), 1);
  EXPECT_EQ(d.CompareBookmarks(&a, &a), 0);
}

TEST(MemDataStore, BlocksHoldTwentyFiveItems) {
  TIntStore s(26);
  EXPECT_EQ(s.Blocks(), 2);
  EXPECT_EQ(s.Data.GetRecordCount(), 26);
  // Delete the first 25 records: the block that held them goes back.
  s.Data.SetToBegin();
  s.Data.GetNextRecord(nullptr);
  for (int i = 0; i < 25; ++i) s.Data.DeleteRecord();
  EXPECT_EQ(s.Data.GetRecordCount(), 1);
  EXPECT_EQ(s.Forward(), std::vector<std::int32_t>({26}));
  s.CheckNumbers();
  EXPECT_LE(s.Blocks(), 2);
  // Freed items are reused before a new block is taken.
  const int before = s.Blocks();
  s.Append(27);
  EXPECT_EQ(s.Blocks(), before);
}

TEST(MemDataStore, BlockSizeLimit) {
  TBlockManager m;
  m.RecordSize = 40000;
  PBlockHeader b = nullptr;
  try {
    m.AllocBlock(b, 60000);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Memory can't be allocated for 60000 rows, size of 40000 each");
  }
  EXPECT_EQ(m.FirstBlock, nullptr);
  m.AllocBlock(b, 200, true);  // no size test up to 200 items
  EXPECT_EQ(m.FirstBlock, nullptr);
  m.ReAllocBlock(b, 10);
  EXPECT_EQ(b->ItemCount, 10);
  m.FreeBlock(b, true);
}

TEST(MemDataStore, NavigationForwardAndBackward) {
  TIntStore s(5);
  EXPECT_EQ(s.Forward(), std::vector<std::int32_t>({1, 2, 3, 4, 5}));
  EXPECT_TRUE(s.Data.GetEOF());
  std::vector<std::int32_t> back;
  s.Data.SetToEnd();
  for (s.Data.GetPriorRecord(nullptr); !s.Data.GetBOF(); s.Data.GetPriorRecord(nullptr)) back.push_back(s.Current());
  EXPECT_EQ(back, std::vector<std::int32_t>({5, 4, 3, 2, 1}));
  s.Data.SetToEnd();
  s.Data.SetToBegin();
  EXPECT_TRUE(s.Data.GetBOF());
  EXPECT_FALSE(s.Data.GetEOF());
}

TEST(MemDataStore, SetRecNo) {
  TIntStore s(100);
  for (int target : {1, 50, 100, 2, 99, 37}) {
    s.Data.SetRecNo(target);
    EXPECT_EQ(s.Data.GetRecNo(), target);
    EXPECT_EQ(s.Current(), target);
  }
  s.Data.SetRecNo(40);
  s.Data.SetRecNo(0);
  EXPECT_EQ(s.Data.GetRecNo(), 40);
  s.Data.SetRecNo(101);
  EXPECT_EQ(s.Data.GetRecNo(), 40);
  TIntStore empty;
  empty.Data.SetRecNo(1);
  EXPECT_EQ(empty.Data.GetRecNo(), 0);
}

TEST(MemDataStore, InsertsAndDeletesRenumber) {
  TIntStore s(10);
  // Insert before record 3 (first half: the front is renumbered backwards).
  s.Data.SetRecNo(3);
  s.Insert(100);
  EXPECT_EQ(s.Data.GetRecNo(), 3);
  s.CheckNumbers();
  EXPECT_EQ(s.Forward(), std::vector<std::int32_t>({1, 2, 100, 3, 4, 5, 6, 7, 8, 9, 10}));
  s.Data.SetRecNo(11);
  EXPECT_EQ(s.Current(), 10);
  // Insert near the end, delete in the first half and at both ends.
  s.Data.SetRecNo(10);
  s.Insert(200);
  s.CheckNumbers();
  s.Data.SetRecNo(2);
  s.Data.DeleteRecord();
  EXPECT_EQ(s.Current(), 100);
  s.CheckNumbers();
  s.Data.SetRecNo(1);
  s.Data.DeleteRecord();
  EXPECT_EQ(s.Current(), 100) << "the next item becomes current";
  s.Data.SetRecNo(s.Data.GetRecordCount());
  s.Data.DeleteRecord();
  s.CheckNumbers();
  EXPECT_EQ(s.Forward(), std::vector<std::int32_t>({100, 3, 4, 5, 6, 7, 8, 200, 9}));
  // Delete everything: the store is empty again.
  s.Data.SetToBegin();
  s.Data.GetNextRecord(nullptr);
  while (s.Data.GetRecordCount() > 0) s.Data.DeleteRecord();
  EXPECT_TRUE(s.Data.GetBOF());
  EXPECT_TRUE(s.Data.GetEOF());
  EXPECT_EQ(s.Blocks(), 0);
}

TEST(MemDataStore, InsertInAFrontOfALargeListShiftsLaterNumbers) {
  TIntStore s(1000);
  PItemHeader last = s.Data.GetLastItem();
  const std::int32_t lastOrder = last->Order;
  s.Data.SetRecNo(10);
  s.Insert(-1);
  EXPECT_EQ(std::int32_t(last->Order), lastOrder) << "the far side keeps its numbers";
  s.Data.SetRecNo(1001);
  EXPECT_EQ(s.Current(), 1000);
  s.CheckNumbers();
}

TEST(MemDataStore, Bookmarks) {
  TIntStore s(30);
  s.Data.SetRecNo(7);
  TRecBookmark at7;
  s.Data.GetBookmark(&at7);
  EXPECT_EQ(at7.Order, 7);
  EXPECT_TRUE(s.Data.BookmarkValid(&at7));
  s.Data.SetRecNo(20);
  TRecBookmark at20;
  s.Data.GetBookmark(&at20);
  EXPECT_EQ(s.Data.CompareBookmarks(&at7, &at20), -1);
  EXPECT_EQ(s.Data.CompareBookmarks(&at20, &at7), 1);
  EXPECT_EQ(s.Data.CompareBookmarks(&at7, &at7), 0);
  EXPECT_EQ(s.Data.CompareBookmarks(nullptr, &at7), 1);
  EXPECT_EQ(s.Data.CompareBookmarks(nullptr, nullptr), 0);
  s.Data.SetToBookmark(&at7);
  EXPECT_EQ(s.Current(), 7);
  // An insert in front moves the record; the bookmark follows its item.
  s.Data.SetRecNo(2);
  s.Insert(-5);
  s.Data.SetToBookmark(&at7);
  EXPECT_EQ(s.Current(), 7);
  EXPECT_EQ(s.Data.GetRecNo(), 8);

  // Every record of the first block deleted: its block is freed; the
  // bookmark then falls back to its record number without reading the item.
  TRecBookmark first;
  s.Data.SetRecNo(1);
  s.Data.GetBookmark(&first);
  s.Data.SetRecNo(1);
  for (int i = 0; i < 26; ++i) s.Data.DeleteRecord();
  s.Data.SetToBookmark(&first);
  EXPECT_EQ(s.Data.GetRecNo(), 1);
}

TEST(MemDataStore, BookmarkOfAnEarlierListUsesItsRecordNumber) {
  TIntStore s(5);
  s.Data.SetRecNo(3);
  TRecBookmark bm;
  s.Data.GetBookmark(&bm);
  const std::int32_t iteration = s.Data.GetRefreshIteration();
  s.Data.Close();
  s.Data.Open();
  EXPECT_NE(s.Data.GetRefreshIteration(), iteration);
  for (int i = 10; i <= 14; ++i) s.Append(i);
  s.Data.SetToBookmark(&bm);
  EXPECT_EQ(s.Current(), 12);
}

TEST(MemDataStore, FilterCallbacksHideRecords) {
  TIntStore s(10);
  int calls = 0;
  s.Data.FilterFunc = [&](void* rec) {
    ++calls;
    std::int32_t v;
    std::memcpy(&v, rec, 4);
    return v % 2 == 0;
  };
  s.Data.FilterUpdated();
  EXPECT_EQ(s.Data.GetRecordCount(), 5);
  EXPECT_EQ(s.Forward(), std::vector<std::int32_t>({2, 4, 6, 8, 10}));
  s.CheckNumbers();
  const int afterFirstWalk = calls;
  s.Forward();
  EXPECT_EQ(calls, afterFirstWalk) << "results are cached per item";
  s.Data.SetRecNo(3);
  EXPECT_EQ(s.Current(), 6);
  TRecBookmark bm;
  s.Data.GetBookmark(&bm);
  EXPECT_TRUE(s.Data.BookmarkValid(&bm));
  s.Data.FilterMDFunc = [](void* rec) {
    std::int32_t v;
    std::memcpy(&v, rec, 4);
    return v > 6;
  };
  s.Data.FilterUpdated();
  EXPECT_EQ(s.Forward(), std::vector<std::int32_t>({8, 10}));
  EXPECT_FALSE(s.Data.BookmarkValid(&bm));
}

TEST(MemDataStore, EventsFireBeforeTheChange) {
  TIntStore s(3);
  std::vector<std::string> log;
  s.Data.OnInsertRecord = [&] { log.push_back("insert " + std::to_string(s.Data.GetRecordCount())); };
  s.Data.OnDeleteRecord = [&] { log.push_back("delete " + std::to_string(s.Data.GetRecordCount())); };
  s.Data.OnUpdateRecord = [&] { log.push_back(std::string("update posting=") + (s.Data.Posting ? "1" : "0")); };
  s.Append(4);
  s.Data.SetRecNo(1);
  s.Data.DeleteRecord();
  TBuf rec(s.Data);
  s.Data.GetRecord(rec);
  s.Data.EditRecord(rec);
  const std::int32_t v = 99;
  s.Data.PutField(s.Field, rec, &v, 0);
  s.Data.PostRecord(rec);
  EXPECT_FALSE(s.Data.Posting);
  EXPECT_EQ(log, std::vector<std::string>({"insert 3", "delete 4", "update posting=1"}));
  EXPECT_EQ(s.Current(), 99);
  TUpdateRecAction action = urFail;
  s.Data.OnApplyRecord = [](TUpdateRecKind kind, TUpdateRecAction& a, bool last) {
    if (kind == ukDelete && last) a = urApplied;
  };
  s.Data.DoApplyRecord(ukDelete, action, true);
  EXPECT_EQ(action, urApplied);
  s.Data.OnInsertRecord = [] { throw Exception("refused"); };
  EXPECT_THROW(s.Append(5), Exception);
  EXPECT_EQ(s.Data.GetRecordCount(), 3);
}

TEST(MemDataStore, ClonesShareRecordsAndCloseWithTheirSource) {
  TIntStore s(4);
  TMemData clone;
  clone.AttachToSource(&s.Data);
  EXPECT_TRUE(clone.IsClone());
  EXPECT_TRUE(clone.Active);
  EXPECT_EQ(clone.Fields, s.Data.Fields);
  EXPECT_EQ(clone.GetRecordCount(), 4);
  s.Append(5);
  EXPECT_EQ(clone.GetRecordCount(), 5);
  clone.SetToBegin();
  clone.GetNextRecord(nullptr);
  EXPECT_EQ(TIntStore::ValueOf(clone.GetCurrentItem()), 1);
  EXPECT_EQ(s.Data.GetRecNo(), 5) << "each keeps its own position";

  // A second clone asks instead of being closed.
  TMemData second;
  second.AttachToSource(&s.Data);
  int requests = 0;
  second.OnCloseRequest = [&] { ++requests; };
  s.Data.Close();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(clone.IsClone());
  EXPECT_FALSE(clone.Active);
  EXPECT_TRUE(second.IsClone());
  second.Close();
  EXPECT_FALSE(second.IsClone());
}

TEST(MemDataStore, CloneCloseLeavesTheSourceOpen) {
  TIntStore s(2);
  {
    TMemData clone;
    clone.AttachToSource(&s.Data);
    clone.Close();
  }
  EXPECT_TRUE(s.Data.Active);
  EXPECT_EQ(s.Forward(), std::vector<std::int32_t>({1, 2}));
}

TEST(MemDataStore, OpenFailureFreesTheData) {
  struct TFailing : TMemData {
    bool fail = true;
    void InternalOpen(bool) override {
      if (fail) throw Exception("no server");
    }
  } d;
  EXPECT_THROW(d.Open(), Exception);
  EXPECT_FALSE(d.Active);
  d.fail = false;
  d.Open();
  EXPECT_TRUE(d.Active);
  d.Prepare();
  EXPECT_TRUE(d.Prepared);
  d.Unprepare();
  EXPECT_FALSE(d.Prepared);
}
