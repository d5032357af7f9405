// The in-memory record list: blocks and items, navigation, record numbers,
// bookmarks, inserts and deletes with renumbering, filters, events, clones
// and the life of a store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_set>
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

// Whether an address is a live item of the list, as GotoItem and
// IsItemValid answer it, beside the list itself, through appends, inserts
// and deletes at random places with blocks of changing item counts (so
// freed memory is taken again by blocks of another layout), the blocks
// growing past the number the store scans and shrinking again, and across
// a close: an address held from any earlier state, or a byte or eight past
// one, is taken exactly when it is an item of the list now. The sanitizer
// build checks that no freed memory is read on the way.
TEST(MemDataStore, LiveItemTestAgreesWithTheListThroughFreesAndReuse) {
  TIntStore s;
  std::mt19937 random(20261217);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<PItemHeader> held;
  auto hold = [&](PItemHeader item) {
    if (held.size() < 3000)
      held.push_back(item);
    else
      held[static_cast<std::size_t>(below(3000))] = item;
  };
  int checks = 0;
  auto check = [&](int step) {
    std::unordered_set<const void*> listed;
    for (PItemHeader i = s.Data.GetFirstItem(); i; i = i->Next) listed.insert(i);
    ASSERT_EQ(static_cast<int>(listed.size()), s.Data.GetRecordCount()) << "step " << step;
    ASSERT_EQ(s.Data.GetBlockManager().BlockCount(), static_cast<std::size_t>(s.Blocks())) << "step " << step;
    for (PItemHeader h : held)
      for (const int shift : {0, 1, 8}) {
        auto* address = reinterpret_cast<PItemHeader>(reinterpret_cast<std::uint8_t*>(h) + shift);
        ASSERT_EQ(s.Data.IsItemValid(address), listed.count(address) == 1) << "step " << step << " shift " << shift;
      }
    // GotoItem takes a live item and leaves the position alone otherwise.
    for (int k = 0; k < 20 && !held.empty(); ++k) {
      PItemHeader h = held[static_cast<std::size_t>(below(static_cast<int>(held.size())))];
      PItemHeader before = s.Data.GetCurrentItem();
      const bool live = listed.count(h) == 1;
      ASSERT_EQ(s.Data.GotoItem(h), live) << "step " << step;
      ASSERT_EQ(s.Data.GetCurrentItem(), live ? h : before) << "step " << step;
    }
    ++checks;
  };
  std::int32_t value = 0;
  bool indexed = false;
  for (int step = 0; step < 6000; ++step) {
    if (step % 400 == 0) s.Data.GetBlockManager().DefaultItemCount = std::uint32_t(1 + below(40));
    if (step == 4500) {
      s.Data.Close();
      s.Data.Open();
    }
    const int count = s.Data.GetRecordCount();
    // Growing in the first and third parts, shrinking in the second.
    const int grow = step < 2000 || step >= 3500 ? 70 : 25;
    const int roll = below(100);
    if (count == 0 || roll < grow / 2) {
      s.Append(++value);
      hold(s.Data.GetCurrentItem());
    } else if (roll < grow) {
      s.Data.SetRecNo(1 + below(count));
      s.Insert(++value);
      hold(s.Data.GetCurrentItem());
    } else {
      s.Data.SetRecNo(1 + below(count));
      s.Data.DeleteRecord();
    }
    indexed = indexed || s.Data.GetBlockManager().BlockCount() > 16;
    if (step % 50 == 49) check(step);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_TRUE(indexed) << "the blocks never passed the number the store scans";
  EXPECT_EQ(checks, 120);
}

// The block index against a model of live blocks, on made-up addresses it
// never reads: blocks added where no live block lies (often over freed
// ones, at their start, below it or above it), removed at random, and every
// address of the space asked for the block holding it.
TEST(MemDataStore, BlockIndexFindsTheLiveBlockHoldingAnAddress) {
  std::mt19937 random(4417);
  constexpr std::uintptr_t Base = 0x100000, Space = 0x4000;
  auto block = [](std::uintptr_t address) { return reinterpret_cast<PBlockHeader>(address); };
  TBlockIndex index(nullptr, 0);
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> live;  // [start, end)
  auto holder = [&](std::uintptr_t p) -> PBlockHeader {
    for (const auto& [start, end] : live)
      if (start <= p && p < end) return block(start);
    return nullptr;
  };
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || random() % 100 < 55) {
      const std::uintptr_t start = Base + (random() % (Space / 16)) * 16;
      const std::uintptr_t bytes = 16 * (1 + random() % 40);
      bool overlaps = start + bytes > Base + Space;
      for (const auto& range : live) overlaps = overlaps || (start < range.second && range.first < start + bytes);
      if (overlaps) continue;
      index.Add(block(start), bytes);
      live.emplace_back(start, start + bytes);
    } else {
      const std::size_t k = random() % live.size();
      index.Remove(block(live[k].first));
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    }
    for (int q = 0; q < 8; ++q) {
      const std::uintptr_t p = Base - 32 + random() % (Space + 64);
      PBlockHeader found = index.Floor(reinterpret_cast<const void*>(p));
      if (found != nullptr) {
        // The caller's size check, from the model's size of that block.
        const auto it = std::find_if(live.begin(), live.end(), [&](const auto& r) { return block(r.first) == found; });
        ASSERT_NE(it, live.end()) << "step " << step << ": a freed block answered";
        if (p >= it->second) found = nullptr;
      }
      ASSERT_EQ(found, holder(p)) << "step " << step << " address " << std::hex << p;
    }
  }
}

// Addresses that were never items of the list: none is taken.
TEST(MemDataStore, LiveItemTestRefusesForeignAddresses) {
  for (const int rows : {10, 1000}) {  // blocks scanned, blocks indexed
    TIntStore s(rows);
    TIntStore other(rows);
    PItemHeader first = s.Data.GetFirstItem();
    PBlockHeader block = first->Block;
    EXPECT_FALSE(s.Data.IsItemValid(nullptr));
    EXPECT_FALSE(s.Data.GotoItem(nullptr));
    EXPECT_FALSE(s.Data.IsItemValid(reinterpret_cast<PItemHeader>(block))) << "a block's header";
    EXPECT_FALSE(s.Data.IsItemValid(other.Data.GetFirstItem())) << "another store's item";
    std::uint8_t local[64] = {};
    EXPECT_FALSE(s.Data.IsItemValid(reinterpret_cast<PItemHeader>(local))) << "the stack";
    // Past the last item of a block.
    TBlockManager& manager = s.Data.GetBlockManager();
    EXPECT_FALSE(s.Data.IsItemValid(manager.ItemAt(block, static_cast<int>(block->ItemCount))));
    // A stand-alone block of the same manager is not the list's.
    PBlockHeader alone = nullptr;
    manager.AllocBlock(alone, 4, true);
    EXPECT_FALSE(s.Data.IsItemValid(manager.ItemAt(alone, 0)));
    manager.FreeBlock(alone, true);
    EXPECT_TRUE(s.Data.IsItemValid(first));
    EXPECT_TRUE(s.Data.GotoItem(s.Data.GetLastItem()));
    EXPECT_EQ(s.Current(), rows);
  }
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
