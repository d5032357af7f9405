// TBlockManager and TMemData: the in-memory record list.
#include "memdata/MemDataStore.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "memdata/Blob.h"
#include "memdata/FilterExpression.h"
#include "memdata/MemDataSort.h"
#include "memdata/MemDataUtils.h"
#include "memdata/StringHeap.h"
#include "rtl/Exceptions.h"

namespace {

// Process-wide source of list iteration numbers; each (re)initialised list
// takes the next one, so bookmarks of an earlier list never name its items.
std::atomic<std::int32_t> RefreshIterationCounter{1};

// The items lie directly behind the block header, in the same allocation.
std::uint8_t* BlockItems(PBlockHeader block) { return reinterpret_cast<std::uint8_t*>(block) + sizeof(TBlockHeader); }

}  // namespace

// ---- TBlockIndex ----

TBlockIndex::TBlockIndex(PBlockHeader first, std::size_t blocks) {
  // Reserving first makes this the one place where the constructor can run out of memory;
  // ContainsItem catches that and scans the blocks instead.
  Entries.reserve(blocks);
  for (PBlockHeader b = first; b; b = b->Next) Entries.push_back(reinterpret_cast<std::uintptr_t>(b));
  std::sort(Entries.begin(), Entries.end());
}

void TBlockIndex::Add(PBlockHeader block, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  auto at = std::lower_bound(Entries.begin(), Entries.end(), start);
  // The marks of freed blocks that started inside the new block's memory
  // go (no live entry can start there); the first one's place takes it.
  auto past = at;
  while (past != Entries.end() && (*past & ~FreedMark) < start + bytes) ++past;
  // A mark at the very same address is covered too, as when malloc hands a freed block's memory
  // out again. Reusing the slot spares moving the later entries. The marks are counted before the
  // overwrite, while they can still be told apart.
  if (past != at) {
    Freed -= std::size_t(std::count_if(at, past, [](std::uintptr_t e) { return (e & FreedMark) != 0; }));
    *at = start;
    Entries.erase(at + 1, past);
    return;
  }
  Entries.insert(at, start);
}

// Marks the entry instead of erasing it, so most removals cost a binary search and no shifting.
// Once more than half the entries are marked they are swept out: with 10 entries the fifth mark
// still stays, the sixth triggers the sweep.
void TBlockIndex::Remove(PBlockHeader block) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  auto at = std::lower_bound(Entries.begin(), Entries.end(), start);
  if (at == Entries.end() || *at != start) return;
  *at |= FreedMark;
  if (++Freed * 2 <= Entries.size()) return;
  Entries.erase(std::remove_if(Entries.begin(), Entries.end(), [](std::uintptr_t e) { return (e & FreedMark) != 0; }),
                Entries.end());
  Freed = 0;
}

PBlockHeader TBlockIndex::Floor(const void* address) const {
  const auto p = reinterpret_cast<std::uintptr_t>(address);
  // Marked entries sort right after their block's address, before any
  // higher one, so the order holds with the marks in it.
  auto above = std::upper_bound(Entries.begin(), Entries.end(), p,
                                [](std::uintptr_t value, std::uintptr_t e) { return value < (e & ~FreedMark); });
  // The nearest start at or below the address decides. If that block was freed, no lower live
  // block can reach the address, because Add drops marks inside the memory of a live block. The
  // caller must still test the address against the end of the block returned.
  if (above == Entries.begin()) return nullptr;
  const std::uintptr_t entry = *(above - 1);
  return (entry & FreedMark) != 0 ? nullptr : reinterpret_cast<PBlockHeader>(entry);
}

// ---- TBlockManager ----

PBlockHeader TBlockManager::NewBlockMemory(std::uint32_t itemCount) const {
  // The item size is widened to 64 bits so that a large count times a large record does not wrap
  // at 32 bits before it is compared with the limit.
  const std::int64_t itemSize = std::int64_t(sizeof(TItemHeader)) + RecordSize;
  if (itemCount > 200 && std::int64_t(itemCount) * itemSize > 2147483627)
    throw Exception(FormatStr(MemDataConsts::SMemoryAllocation, std::to_string(itemCount).c_str(),
                              std::to_string(RecordSize).c_str()));
  const std::size_t size = std::size_t(itemCount) * std::size_t(itemSize) + sizeof(TBlockHeader);
  auto* b = static_cast<PBlockHeader>(std::malloc(size));
  if (!b) throw EOutOfMemory("Out of memory");
  return b;
}

std::size_t TBlockManager::BlockBytes(PBlockHeader block) const {
  return sizeof(TBlockHeader) + std::size_t(block->ItemCount) * std::size_t(ItemSize());
}

// The block is already linked when this runs, so a failure to grow the index must not escape. The
// index is dropped instead, and ContainsItem can build a new one from the block list.
void TBlockManager::Indexed(PBlockHeader block) {
  ++Blocks;
  if (!Index) return;
  try {
    Index->Add(block, BlockBytes(block));
  } catch (const std::bad_alloc&) {
    Index.reset();
  }
}

void TBlockManager::Unindexed(PBlockHeader block) {
  --Blocks;
  if (Index) Index->Remove(block);
}

void TBlockManager::AllocBlock(PBlockHeader& block, std::uint32_t itemCount, bool standAlone) {
  // Allocating before any link changes means that an exception leaves the block list as it was.
  PBlockHeader b = NewBlockMemory(itemCount);
  b->ItemCount = itemCount;
  b->UsedItems = 0;
  b->Prev = nullptr;
  b->Next = nullptr;
  // A stand-alone block is neither linked nor counted. ContainsItem does not find its items and
  // FreeAllBlocks does not release it, so the caller has to pass it to FreeBlock with standAlone
  // set.
  if (!standAlone) {
    b->Next = FirstBlock;
    if (FirstBlock) FirstBlock->Prev = b;
    FirstBlock = b;
    Indexed(b);
  }
  block = b;
}

// Swaps a block for one of another item count at the same place in the list. Only the header is
// carried over: the items are not copied and UsedItems starts again at 0.
void TBlockManager::ReAllocBlock(PBlockHeader& block, std::uint32_t itemCount) {
  PBlockHeader old = block;
  PBlockHeader b = NewBlockMemory(itemCount);
  // Has to be worked out before the links move, because FirstBlock stops pointing to the old block
  // below.
  const bool listed = old->Prev || old->Next || FirstBlock == old;
  *b = *old;
  b->ItemCount = itemCount;
  b->UsedItems = 0;
  if (b->Prev) b->Prev->Next = b;
  if (b->Next) b->Next->Prev = b;
  if (FirstBlock == old) FirstBlock = b;
  if (listed) Unindexed(old);
  std::free(old);
  if (listed) Indexed(b);
  block = b;
}

// The standAlone value must match the one given to AllocBlock, or the block count and links go
// wrong. Items of the block that are on the free list are not unlinked here; FreeItem does that
// before it calls.
void TBlockManager::FreeBlock(PBlockHeader block, bool standAlone) {
  if (!block) return;
  if (!standAlone) {
    if (block->Prev)
      block->Prev->Next = block->Next;
    else if (FirstBlock == block)
      FirstBlock = block->Next;
    if (block->Next) block->Next->Prev = block->Prev;
    Unindexed(block);
  }
  std::free(block);
}

void TBlockManager::FreeAllBlocks() {
  while (FirstBlock) {
    PBlockHeader next = FirstBlock->Next;
    std::free(FirstBlock);
    FirstBlock = next;
  }
  // The free list ran through the blocks just released, so its head must go with them.
  FirstFree = nullptr;
  Blocks = 0;
  Index.reset();
}

// Answers from addresses alone and never reads through item, so it can be asked about a pointer
// whose memory has been freed. Only the start of an item counts: with items of 48 bytes, an offset
// of 96 is an item and 100 is not.
bool TBlockManager::ContainsItem(const void* item) const {
  const auto* p = static_cast<const std::uint8_t*>(item);
  const std::size_t itemSize = std::size_t(ItemSize());
  // Whether block b's items hold the address (isItem: at an item's start).
  auto holds = [&](PBlockHeader b, bool& isItem) {
    const std::uint8_t* first = BlockItems(b);
    if (p < first) return false;
    const std::size_t offset = std::size_t(p - first);
    if (offset >= itemSize * b->ItemCount) return false;
    isItem = offset % itemSize == 0;
    return true;
  };
  bool isItem = false;
  // The index is built on the first lookup that finds more than ScannedBlocks blocks; shorter
  // lists are scanned. From then on Indexed and Unindexed keep it up to date.
  if (!Index && Blocks > ScannedBlocks) {
    try {
      Index = std::make_unique<TBlockIndex>(FirstBlock, Blocks);
    } catch (const std::bad_alloc&) {
      // Without the memory for an index the blocks are scanned.
    }
  }
  if (!Index) {
    // Blocks do not overlap, so the first one that holds the address settles the answer, even when
    // the address is in the middle of an item.
    for (PBlockHeader b = FirstBlock; b; b = b->Next)
      if (holds(b, isItem)) return isItem;
    return false;
  }
  PBlockHeader b = Index->Floor(p);
  return b && holds(b, isItem) && isItem;
}

void TBlockManager::AddFreeBlock() {
  PBlockHeader block = nullptr;
  AllocBlock(block, DefaultItemCount, false);
  // Each item goes to the head of the free list, so items are handed out from the highest index
  // down: with three items the order is 2, 1, 0.
  for (std::uint32_t i = 0; i < block->ItemCount; ++i) {
    PItemHeader item = ItemAt(block, int(i));
    item->Prev = nullptr;
    item->Next = FirstFree;
    if (FirstFree) FirstFree->Prev = item;
    item->Block = block;
    item->Flag = ItemFlagFree;
    FirstFree = item;
  }
}

// The item must be on the free list; FreeItem uses this to pull single items out of its middle.
void TBlockManager::UnlinkFree(PItemHeader item) {
  if (item->Prev)
    item->Prev->Next = item->Next;
  else if (FirstFree == item)
    FirstFree = item->Next;
  if (item->Next) item->Next->Prev = item->Prev;
  item->Prev = nullptr;
  item->Next = nullptr;
}

void TBlockManager::AllocItem(PItemHeader& item) {
  if (!FirstFree) AddFreeBlock();
  // Takes the head of the free list. The record bytes are not cleared and may hold those of an
  // earlier record.
  PItemHeader it = FirstFree;
  if (it->Flag != ItemFlagFree) AssertionFailed("AllocItem: item is not free");
  it->Flag = ItemFlagUsed;
  FirstFree = it->Next;
  if (FirstFree) FirstFree->Prev = nullptr;
  it->Prev = nullptr;
  it->Next = nullptr;
  ++it->Block->UsedItems;
  item = it;
}

void TBlockManager::FreeItem(PItemHeader item) {
  if (item->Flag != ItemFlagUsed) AssertionFailed("FreeItem: item is not in use");
  item->Flag = ItemFlagFree;
  PBlockHeader block = item->Block;
  // The last used item takes its whole block with it. The others must leave the free list before
  // their memory goes; item itself was not on it yet. After this branch both item and its block
  // are gone, so callers must not touch them.
  if (block->UsedItems == 1) {
    for (std::uint32_t i = 0; i < block->ItemCount; ++i) {
      PItemHeader other = ItemAt(block, int(i));
      if (other == item) continue;
      if (other->Flag != ItemFlagFree) AssertionFailed("FreeItem: item of a free block is in use");
      UnlinkFree(other);
    }
    FreeBlock(block, false);
    return;
  }
  item->Prev = nullptr;
  item->Next = FirstFree;
  if (FirstFree) FirstFree->Prev = item;
  FirstFree = item;
  --block->UsedItems;
}

// A plain byte copy: blob fields travel as the handles stored in the record, and no reference
// count changes here.
void TBlockManager::PutRecord(PItemHeader item, const void* buffer) const {
  std::memcpy(GetRecordPtr(item), buffer, std::size_t(RecordSize));
}

void TBlockManager::GetRecord(PItemHeader item, void* buffer) const {
  std::memcpy(buffer, GetRecordPtr(item), std::size_t(RecordSize));
}

void TBlockManager::CopyRecord(PItemHeader source, PItemHeader dest) const {
  std::memcpy(GetRecordPtr(dest), GetRecordPtr(source), std::size_t(RecordSize));
}

// ---- TMemData: life ----

TMemData::TMemData() {
  OwnBlockManager = std::make_unique<TBlockManager>();
  BlockManager = OwnBlockManager.get();
  OwnSortColumns = std::make_unique<TSortColumns>();
  SortColumns = OwnSortColumns.get();
  TMemData::InitData();
}

TMemData::~TMemData() {
  // An exception that left a destructor would end the program, so a failing Close is swallowed and
  // the rest is still released.
  try {
    Close();
  } catch (...) {
  }
  if (Fields) Fields->Clear();
  TMemData::DestroyData();
}

void TMemData::CreateData() {
  TData::CreateData();
  OwnBlockManager = std::make_unique<TBlockManager>();
  BlockManager = OwnBlockManager.get();
  // Blocks are sized by this value, so it has to be set before the first item is allocated.
  BlockManager->RecordSize = RecordSize;
  OwnSortColumns = std::make_unique<TSortColumns>();
  SortColumns = OwnSortColumns.get();
}

void TMemData::DestroyData() {
  // A clone borrows the block manager and the sort columns from its source and must leave them
  // alone.
  if (IsClone()) return;
  OwnBlockManager.reset();
  BlockManager = nullptr;
  FreeSortBuffers();
  OwnSortColumns.reset();
  SortColumns = nullptr;
  TData::DestroyData();
}

void TMemData::InitData() {
  TData::InitData();
  FirstItem = nullptr;
  LastItem = nullptr;
  CurrentItem = nullptr;
  Reordered = false;
  if (!IsClone()) {
    // With no block left, a remaining free-list head could only point into released memory.
    if (BlockManager && !BlockManager->FirstBlock) BlockManager->FirstFree = nullptr;
    // The new number makes bookmarks of the former list fail the iteration tests, so their item
    // pointers are not followed. A clone does not draw a number here.
    RefreshIteration = ++RefreshIterationCounter;
  }
}

void TMemData::FreeData() {
  if (!IsClone() && BlockManager) {
    // The records hold the handles of their complex fields, so these have to be released before
    // the blocks go. Items are walked only if the heap has large buffers or some field has a type
    // outside the three heap types; a table with just dtExtString fields and no large buffer skips
    // the walk.
    if (HasComplexFields && FirstItem) {
      // Heap buffers go in bulk unless large buffers need releasing one by one.
      bool heapOnly = true;
      for (TFieldDesc* f : ComplexRecordFields())
        if (f->DataType() != dtExtString && f->DataType() != dtExtWideString && f->DataType() != dtExtVarBytes)
          heapOnly = false;
      const bool large = StringHeap->HasLargeBuffers();
      if (!large) StringHeap->Clear();
      if (large || !heapOnly)
        for (PItemHeader item = FirstItem; item; item = item->Next)
          FreeComplexFields(TBlockManager::GetRecordPtr(item), true);
    }
    // Comes after the walk, which may still release heap buffers one by one.
    StringHeap->Clear();
    BlockManager->FreeAllBlocks();
  }
  TMemData::InitData();
}

void TMemData::InitFields() {
  // The base call comes first: RecordSize and the fields that the index names are looked up in
  // have to be set up before they are used here.
  TData::InitFields();
  BlockManager->RecordSize = RecordSize;
  ParseIndexFieldNames();
}

void TMemData::ClearFields() {
  if (!IsClone()) {
    // The sort columns point to field descriptions and the buffers are sized for the current
    // record layout, so both go before the fields do. The columns a clone uses belong to its
    // source.
    FreeSortBuffers();
    if (SortColumns) SortColumns->clear();
  }
  TData::ClearFields();
}

void TMemData::Reopen() {
  TData::Reopen();
  // Cached filter results are renewed before sorting, because the renumbering at the end of
  // SortItems relies on them.
  if (!GetFilterText().empty()) FilterUpdated();
  if (HasSortColumns()) SortItems();
}

bool TMemData::GetFieldTypeInfo(std::int32_t& dataType, std::string& typeName, std::int32_t& length,
                                std::int32_t& scale) const {
  dataType = 0;
  typeName.clear();
  length = -1;
  scale = -1;
  return false;
}

// ---- Items ----

void TMemData::InitItem(PItemHeader item) {
  // Items are recycled through the free list with their old contents, so these fields are reset on
  // each use. fsNotChecked makes IsItemOmitted run the filters for the new record.
  item->Rollback = nullptr;
  item->Status = isUnmodified;
  item->UpdateResult = urNone;
  item->Order = 0;
  item->OrigOrder = 0;
  item->FilterResult = fsNotChecked;
}

// Places the new item before the current one, at the end when at EOF and at the front when at BOF.
// Its Order stays 0 until the caller renumbers.
PItemHeader TMemData::InsertItem() {
  if (GetEOF()) return AppendItem();
  if (GetBOF()) CurrentItem = FirstItem;
  PItemHeader item = nullptr;
  BlockManager->AllocItem(item);
  InitItem(item);
  item->Next = CurrentItem;
  item->Prev = CurrentItem ? CurrentItem->Prev : nullptr;
  if (item->Prev) item->Prev->Next = item;
  if (CurrentItem) CurrentItem->Prev = item;
  // In an empty list both pointers are null, so this test also makes the new item the first one.
  if (CurrentItem == FirstItem) FirstItem = item;
  if (!LastItem) LastItem = item;
  return item;
}

PItemHeader TMemData::AppendItem() {
  PItemHeader item = nullptr;
  BlockManager->AllocItem(item);
  InitItem(item);
  item->Prev = LastItem;
  item->Next = nullptr;
  if (LastItem) {
    // A provisional number that ignores filters: after an item numbered 7 comes 8. RecordCount is
    // left to the caller.
    item->Order = LastItem->Order + 1;
    LastItem->Next = item;
  } else {
    item->Order = 1;
    FirstItem = item;
  }
  LastItem = item;
  return item;
}

// If the item was current, the position moves to its successor, or to its predecessor when it was
// last. RemoveRecord renumbers from there. An emptied list is at BOF and EOF at once.
void TMemData::DeleteItem(PItemHeader item) {
  if (item == FirstItem && item == LastItem) {
    FirstItem = nullptr;
    LastItem = nullptr;
    CurrentItem = nullptr;
    FBOF = true;
    FEOF = true;
  } else if (item == FirstItem) {
    FirstItem = item->Next;
    FirstItem->Prev = nullptr;
    if (CurrentItem == item) CurrentItem = FirstItem;
  } else if (item == LastItem) {
    LastItem = item->Prev;
    LastItem->Next = nullptr;
    if (CurrentItem == item) CurrentItem = LastItem;
  } else {
    item->Prev->Next = item->Next;
    item->Next->Prev = item->Prev;
    if (CurrentItem == item) CurrentItem = item->Next;
  }
  // Must precede FreeItem, which can release the block that holds this record.
  FreeComplexFields(TBlockManager::GetRecordPtr(item), true);
  BlockManager->FreeItem(item);
}

bool TMemData::GotoItem(PItemHeader item) {
  // The item's block may be gone; only an address inside a live block is read.
  if (!IsUsedItem(item)) return false;
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  return true;
}

bool TMemData::IsItemValid(PItemHeader item) const { return IsUsedItem(item); }

bool TMemData::IsItemOmitted(PItemHeader item) {
  if (!item) return true;
  // The cached answer stands until someone sets fsNotChecked, so code that changes a record or a
  // filter has to reset it, as PutRecord and FilterUpdated do.
  if (item->FilterResult != fsNotChecked && !NoFilterCache) return item->FilterResult == fsOmitted;
  const bool expression = HasFilterExpression();
  if (!FilterFunc && !FilterMDFunc && !FilterRangeFunc && !expression) {
    if (!NoFilterCache) item->FilterResult = fsNotOmitted;
    return false;
  }
  void* buf = TBlockManager::GetRecordPtr(item);
  // The wider buffer with calculated fields is built only for filters that may read them: the two
  // callbacks, or an expression that uses such fields. A range filter alone gets the stored
  // record.
  if (CalcRecordSize > 0 &&
      (FilterFunc || FilterMDFunc || (expression && FilterExpression->Expression->UsesCalcFields))) {
    if (!FilterCalcBuf) FilterCalcBuf.reset(new std::uint8_t[std::size_t(RecordSize + CalcRecordSize)]);
    if (OnGetCachedBuffer)
      OnGetCachedBuffer(FilterCalcBuf.get(), buf);
    else
      std::memcpy(FilterCalcBuf.get(), buf, std::size_t(RecordSize));
    buf = FilterCalcBuf.get();
  }
  // Set before the tests because ExpressionAccepts is given no buffer. The tests stop at the first
  // refusal, with the range filter last.
  FilterRecBuf = buf;
  const bool visible = (!FilterFunc || FilterFunc(buf)) && (!FilterMDFunc || FilterMDFunc(buf)) &&
                       (!expression || ExpressionAccepts()) && (!FilterRangeFunc || FilterRangeFunc(buf));
  if (!NoFilterCache) item->FilterResult = visible ? fsNotOmitted : fsOmitted;
  return !visible;
}

// Gives visible items consecutive numbers and omitted ones 0. A full pass starts at the first item
// and recounts RecordCount. After an insert or delete only one side of the item is renumbered,
// chosen by comparing a neighbour's number with half the count. The record number is Order +
// RecNoOffset.
void TMemData::ReorderItems(PItemHeader item, TReorderOption option) {
  std::int32_t c = 0;
  if (option == roFull) {
    item = FirstItem;
    if (!item) return;
  } else {
    if (!item) return;
    if (item->Next) {
      c = item->Next->Order;
    } else if (item->Prev) {
      c = item->Prev->Order;
    } else {
      item->Order = IsItemOmitted(item) ? 0 : 1;
      RecNoOffset = 0;
      return;
    }
  }
  // The first full pass keeps the numbers from before it in OrigOrder, so that SortItems can bring
  // the old order back once the sort columns are gone.
  const bool saveOrig = option == roFull && !Reordered;
  std::int32_t d = 0;
  // A number beyond the middle means fewer items follow than precede, so numbering runs forward
  // from the nearest visible predecessor.
  if (option == roFull || (RecordCount + RecNoOffset) / 2 < c) {
    PItemHeader p = item->Prev;
    while (p && IsItemOmitted(p)) p = p->Prev;
    if (p) {
      d = p->Order + 1;
    } else {
      d = 1;
      RecNoOffset = 0;
    }
    for (PItemHeader i = item; i; i = i->Next) {
      if (saveOrig) i->OrigOrder = i->Order;
      i->Order = IsItemOmitted(i) ? 0 : d++;
    }
  } else {
    // Numbers the front part downwards and lets the offset correct the rest. Inserting a visible
    // item before number 2 of ten: the new item gets 1, the old first 0, and the offset becomes 1,
    // so they read as 2 and 1 while the old second reads as 3 without being touched.
    PItemHeader n = item->Next;
    while (n && IsItemOmitted(n)) n = n->Next;
    if (n) {
      d = n->Order - 1;
      if (option == roDelete)
        --RecNoOffset;
      else if (option == roInsert && !IsItemOmitted(item))
        ++RecNoOffset;
    } else {
      // No visible item follows, so this side ends with the last record number and no offset is
      // needed.
      d = RecordCount;
      RecNoOffset = 0;
    }
    for (PItemHeader i = item; i; i = i->Prev) i->Order = IsItemOmitted(i) ? 0 : d--;
  }
  if (saveOrig) Reordered = true;
  // d is one past the last number given: three visible items leave it at 4.
  if (option == roFull) RecordCount = d - 1;
  SyncClones();
}

// Numbers from item to one end of the list. Backward starts from the Order already in item and
// counts down; forward continues after the nearest visible predecessor. Only forward without
// noCount adds to RecordCount, so two visible items after number 5 become 6 and 7 and raise it by
// 2. Running it twice would count them twice.
void TMemData::NumberItems(PItemHeader item, bool noCount, bool backward) {
  if (!item) return;
  std::int32_t n = 0;
  if (backward) {
    n = item->Order;
  } else {
    PItemHeader p = item->Prev;
    while (p && IsItemOmitted(p)) p = p->Prev;
    n = p ? p->Order + 1 : 1;
  }
  for (PItemHeader i = item; i; i = backward ? i->Prev : i->Next) {
    if (IsItemOmitted(i)) {
      i->Order = 0;
      continue;
    }
    i->Order = backward ? n-- : n++;
    if (!noCount && !backward) ++RecordCount;
  }
}

void TMemData::UpdateCachedBuffers(PItemHeader fromItem, PItemHeader toItem) {
  if (!OnGetCachedBuffer || CalcRecordSize != 0) return;
  // A null bound means that end of the list, and toItem itself is still processed.
  if (!fromItem) fromItem = FirstItem;
  if (!toItem) toItem = LastItem;
  for (PItemHeader i = fromItem; i; i = i->Next) {
    OnGetCachedBuffer(TBlockManager::GetRecordPtr(i), nullptr);
    if (i == toItem) break;
  }
}

// ---- Navigation ----

void TMemData::SetToBegin() {
  // The position before the first record is a null CurrentItem with FBOF set. FEOF is cleared only
  // if there are items, so an empty list can be at both ends.
  CurrentItem = nullptr;
  FBOF = true;
  if (FirstItem) FEOF = false;
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  FEOF = true;
  if (FirstItem) FBOF = false;
}

// Moves to the next visible item, from BOF to the first one. With a null recBuf it only moves.
// Running out of items leaves no current item and sets EOF.
void TMemData::GetNextRecord(void* recBuf) {
  if (GetEOF()) return;
  PItemHeader item = nullptr;
  if (GetBOF()) {
    FBOF = false;
    item = FirstItem;
  } else {
    item = CurrentItem ? CurrentItem->Next : FirstItem;
  }
  while (item && IsItemOmitted(item)) item = item->Next;
  if (!item) {
    CurrentItem = nullptr;
    FEOF = true;
    return;
  }
  CurrentItem = item;
  if (recBuf) BlockManager->GetRecord(item, recBuf);
}

// The mirror of GetNextRecord: from EOF it starts at the last item, and running out sets BOF.
void TMemData::GetPriorRecord(void* recBuf) {
  if (GetBOF()) return;
  PItemHeader item = nullptr;
  if (GetEOF()) {
    FEOF = false;
    item = LastItem;
  } else {
    item = CurrentItem ? CurrentItem->Prev : LastItem;
  }
  while (item && IsItemOmitted(item)) item = item->Prev;
  if (!item) {
    CurrentItem = nullptr;
    FBOF = true;
    return;
  }
  CurrentItem = item;
  if (recBuf) BlockManager->GetRecord(item, recBuf);
}

void TMemData::GetRecord(void* recBuf) {
  if (GetEOF() || GetBOF()) return;
  // If the current item has been filtered out, the position moves on to the next visible one
  // instead.
  if (!CurrentItem || IsItemOmitted(CurrentItem))
    GetNextRecord(recBuf);
  else
    BlockManager->GetRecord(CurrentItem, recBuf);
}

void TMemData::PutRecord(void* recBuf) {
  if (!CurrentItem) AssertionFailed("PutRecord: no current record");
  // The new contents may pass the filter where the old ones did not, or the reverse.
  CurrentItem->FilterResult = fsNotChecked;
  BlockManager->PutRecord(CurrentItem, recBuf);
}

void TMemData::GetOldRecord(void* recBuf) {
  if (GetEOF() || GetBOF() || !CurrentItem) return;
  if (IsItemOmitted(CurrentItem)) {
    // The null buffer makes this a pure move. If no visible item is left, recBuf stays unfilled.
    GetNextRecord(nullptr);
    if (!CurrentItem) return;
  }
  BlockManager->GetRecord(CurrentItem, recBuf);
}

int TMemData::GetRecNo() { return CurrentItem ? CurrentItem->Order + RecNoOffset : 0; }

void TMemData::SetRecNo(int value) {
  if (!FirstItem || value < 1) return;
  PItemHeader last = LastItem;
  while (last && IsItemOmitted(last)) last = last->Prev;
  if (!last) return;
  PItemHeader cur = CurrentItem ? CurrentItem : FirstItem;
  const std::int64_t lastDist = std::llabs(std::int64_t(last->Order) + RecNoOffset - value);
  const std::int64_t curDist = std::llabs(std::int64_t(cur->Order) + RecNoOffset - value);
  PItemHeader item = nullptr;
  bool forward = true;
  // The walk starts from the nearest of three places, with value standing for the distance from
  // the front. Among 100 records, with 90 current and 80 wanted, the distances are 80, 20 and 10,
  // so it goes backward from the current one.
  if (value < lastDist && value < curDist) {
    item = FirstItem;
  } else {
    item = lastDist < curDist ? last : cur;
    forward = item->Order + RecNoOffset < value;
  }
  while (item) {
    if (!IsItemOmitted(item) && item->Order + RecNoOffset == value) {
      CurrentItem = item;
      return;
    }
    if (forward) {
      // At the end of the loaded items more are fetched, so a number beyond them can still be
      // reached. If nothing matches, CurrentItem keeps its place.
      if (!item->Next) Fetch(false);
      item = item->Next;
    } else {
      item = item->Prev;
    }
  }
}

// ---- Bookmarks ----

void TMemData::GetBookmark(TRecBookmark* bookmark) {
  if (!bookmark) return;
  bookmark->RefreshIteration = RefreshIteration;
  bookmark->Item = CurrentItem;
  bookmark->Order = CurrentItem ? GetRecNo() : -1;
}

void TMemData::SetToBookmark(const TRecBookmark* bookmark) {
  // The stored pointer is used only for the same iteration, and GotoItem checks it again because
  // the item may have been deleted since. Otherwise the base class looks for the place.
  if (bookmark && bookmark->RefreshIteration == RefreshIteration && bookmark->Item &&
      GotoItem(static_cast<PItemHeader>(bookmark->Item)))
    return;
  TData::SetToBookmark(bookmark);
}

bool TMemData::BookmarkValid(const TRecBookmark* bookmark) {
  if (!bookmark) return false;
  const bool sameIteration = bookmark->RefreshIteration == RefreshIteration;
  auto* item = static_cast<PItemHeader>(bookmark->Item);
  // The order of the tests matters: the flag may be read only once the address is known to lie in
  // a live block.
  const bool liveItem = sameIteration && IsLiveItem(item) && item->Flag == ItemFlagUsed;
  bool valid = (bookmark->Order != -1 && bookmark->Order <= RecordCount) ||
               (liveItem && item->Order != -1 && item->Order <= RecordCount);
  // Under a filter, a bookmark of the current list needs a live, visible item; one of another
  // iteration keeps the result of the number test.
  if (valid && IsFiltered() && sameIteration) valid = liveItem && !IsItemOmitted(item);
  return valid;
}

int TMemData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  if (!b1 && !b2) return 0;
  // A null bookmark sorts after any other.
  if (!b1) return 1;
  if (!b2) return -1;
  if (b1->RefreshIteration == b2->RefreshIteration && b1->RefreshIteration == RefreshIteration) {
    if (b1->Item && b1->Item == b2->Item) return 0;
    auto* i1 = static_cast<PItemHeader>(b1->Item);
    auto* i2 = static_cast<PItemHeader>(b2->Item);
    // The items' present numbers are compared, not those stored in the bookmarks, which an insert
    // or sort may have outdated.
    if (IsLiveItem(i1) && IsLiveItem(i2)) {
      if (i1->Order < i2->Order) return -1;
      return i1->Order != i2->Order ? 1 : 0;
    }
  }
  return TData::CompareBookmarks(b1, b2);
}

// ---- Editing ----

void TMemData::InsertRecordItem(void* recBuf) {
  // Saved because the current item changes below and the new record is compared with the one it
  // was inserted before.
  PItemHeader previous = CurrentItem;
  PItemHeader item = InsertItem();
  CurrentItem = item;
  PutRecord(recBuf);
  if (HasBlobFields) {
    auto* rec = static_cast<std::uint8_t*>(TBlockManager::GetRecordPtr(item));
    for (TFieldDesc* f : BlobRecordFields())
      if (auto* blob = static_cast<TBlob*>(TSharedObject::FromHandle(MemDataUtils::LoadPtr(rec + f->DataOffset))))
        blob->Commit();
  }
  // The sign tells which way to move. An appended record has no previous one and stands last, so
  // -1 sends it towards the front. A record equal to the previous one stays just before it.
  if (HasSortColumns())
    MoveToSortedPlace(previous ? CompareRecords(TBlockManager::GetRecordPtr(item),
                                                TBlockManager::GetRecordPtr(previous))
                               : -1);
  // Counted before renumbering, because ReorderItems uses RecordCount to choose a side and as the
  // last number.
  if (!IsItemOmitted(item)) ++RecordCount;
  ReorderItems(item, roInsert);
}

void TMemData::InsertRecord(void* recBuf) {
  DoInsertRecord();
  InsertRecordItem(recBuf);
}

void TMemData::AppendRecord(void* recBuf) {
  // Puts the position at EOF, so that InsertItem appends instead of inserting before a record.
  SetToEnd();
  InsertRecord(recBuf);
}

void TMemData::UpdateRecord(void* recBuf) {
  if (!CurrentItem) AssertionFailed("UpdateRecord: no current record");
  DoUpdateRecord();
  Posting = false;
  // Compared before PutRecord overwrites the old values. A positive result means the record now
  // sorts later and has to move towards the end.
  const int order = HasSortColumns() ? CompareRecords(recBuf, TBlockManager::GetRecordPtr(CurrentItem)) : 0;
  PutRecord(recBuf);
  if (order != 0) {
    MoveToSortedPlace(order);
    ReorderItems(nullptr, roFull);
  } else if (IsItemOmitted(CurrentItem)) {
    // Without a move there is no full recount, so a record that its new values hide is taken off
    // the count here.
    --RecordCount;
  }
}

void TMemData::PostRecord(void* recBuf) {
  TFilterFunc saved = std::move(FilterFunc);
  // The filter function is suspended while the base class posts, and put back on both ways out. A
  // moved-from std::function has no defined content, so it is emptied explicitly.
  FilterFunc = nullptr;
  try {
    TData::PostRecord(recBuf);
  } catch (...) {
    FilterFunc = std::move(saved);
    throw;
  }
  FilterFunc = std::move(saved);
  if (FilterFunc && CurrentItem) {
    // A result cached during the post was found without the filter function, so it is checked
    // again and a hidden record leaves the count.
    CurrentItem->FilterResult = fsNotChecked;
    if (IsItemOmitted(CurrentItem)) --RecordCount;
  }
}

void TMemData::DeleteRecord() {
  // At the last loaded item more records are fetched first, so that a successor can become current
  // after the deletion.
  if (CurrentItem && !CurrentItem->Next) Fetch(false);
  if (CurrentItem) EnsureRecordFetched(TBlockManager::GetRecordPtr(CurrentItem), nullptr);
  DoDeleteRecord();
  RemoveRecord();
}

void TMemData::RemoveRecord() {
  if (!CurrentItem) return;
  // Moves CurrentItem to a neighbour, which is the starting point for the renumbering below. After
  // the last record it is null and ReorderItems returns at once.
  DeleteItem(CurrentItem);
  --RecordCount;
  ReorderItems(CurrentItem, roDelete);
}

void TMemData::CommitUpdates() {
  InApply = true;
  InApply = false;
}

// ---- Filters ----

void TMemData::SetFilterItemTypes(const TItemTypes& value) {
  if (value == FilterItemTypes) return;
  FilterItemTypes = value;
  if (Active) FilterUpdated();
}

void TMemData::FilterUpdated() {
  // Has to finish before renumbering, since ReorderItems asks IsItemOmitted, which would answer
  // from the old results.
  for (PItemHeader i = FirstItem; i; i = i->Next) i->FilterResult = fsNotChecked;
  ReorderItems(nullptr, roFull);
  if (RecordCount == 0) FEOF = true;
}

void TMemData::SetFilterRecBuf(void* recBuf) {
  FilterRecBuf = recBuf ? recBuf : (CurrentItem ? TBlockManager::GetRecordPtr(CurrentItem) : nullptr);
}

// ---- Clones ----

void TMemData::AttachToSource(TData* source) {
  TData::AttachToSource(source);
  auto* src = dynamic_cast<TMemData*>(source);
  if (!src) return;
  // The clone works on the source's blocks and sort columns without owning them. The list ends are
  // copies that SyncWithSource renews, while CurrentItem is the clone's own position.
  BlockManager = src->BlockManager;
  FirstItem = src->FirstItem;
  LastItem = src->LastItem;
  Reordered = src->Reordered;
  SortColumns = src->SortColumns;
  IndexFieldNames = src->IndexFieldNames;
  CurrentItem = nullptr;
  Active = true;
}

void TMemData::SyncWithSource() {
  if (auto* src = dynamic_cast<TMemData*>(CloneSource)) {
    FirstItem = src->FirstItem;
    LastItem = src->LastItem;
    Reordered = src->Reordered;
  }
  TData::SyncWithSource();
}

void TMemData::DetachFromSource() {
  Active = false;
  if (IsClone()) {
    // Borrowed pointers are only cleared, not freed, because the source goes on using what they
    // point to.
    FirstItem = nullptr;
    LastItem = nullptr;
    CurrentItem = nullptr;
    BlockManager = nullptr;
    SortColumns = nullptr;
  }
  TData::DetachFromSource();
}

bool TMemData::ExpressionAccepts() {
  Variant result;
  bool calcFieldUsed = false;
  EvaluateExpression(result, FilterExpression->Expression, calcFieldUsed);
  // A null or empty result counts as a refusal, so AsBoolean is asked only of a real value.
  return !result.IsNull() && !result.IsEmpty() && result.AsBoolean();
}

// ---- Sorting ----

const TSortColumns& TMemData::GetSortColumns() const {
  static const TSortColumns none;
  return SortColumns ? *SortColumns : none;
}

void TMemData::InitSortColumn(TSortColumn& column) {
  column.DescendingOrder = false;
  column.SortType = stCaseSensitive;
}

void TMemData::FreeSortBuffers() {
  SortBuf[0].reset();
  SortBuf[1].reset();
}

void* TMemData::SortBuffer(int index) {
  // Sized for the record layout at first use, which is why a change of fields has to free the
  // buffers. The trailing () zeroes the memory, so its content is defined even without
  // OnGetCachedBuffer to fill it.
  if (!SortBuf[index]) SortBuf[index].reset(new std::uint8_t[std::size_t(RecordSize + CalcRecordSize)]());
  return SortBuf[index].get();
}

void TMemData::SetIndexFieldNames(const std::string& text) {
  if (text == IndexFieldNames) return;
  IndexFieldNames = text;
  // Open data is parsed and sorted at once, and an emptied text makes SortItems restore the former
  // order. Prepared data is only parsed, and otherwise InitFields parses the text later.
  if (Active) {
    ParseIndexFieldNames();
    SortItems();
  } else if (Prepared) {
    ParseIndexFieldNames();
  }
}

void TMemData::ParseIndexFieldNames() {
  if (IsClone() || !SortColumns) return;
  FreeSortBuffers();
  SortColumns->clear();
  if (TrimStr(IndexFieldNames).empty()) return;
  CheckIndexFieldNames();
  MemDataSort::ParseIndexFieldNames(
      IndexFieldNames, [this](const std::string& name) { return FindField(name); },
      [this](TSortColumn& column) { InitSortColumn(column); }, *SortColumns);
}

// Compares column by column, and the first difference decides. The result is negative when recBuf1
// sorts first and 0 when no column tells the records apart.
int TMemData::CompareRecords(void* recBuf1, void* recBuf2) {
  bool buffersFilled = false;
  for (const std::unique_ptr<TSortColumn>& column : *SortColumns) {
    TFieldDesc* field = column->FieldDesc;
    void* rec1 = recBuf1;
    void* rec2 = recBuf2;
    if (field->FieldDescKind == fdkCalculated) {
      // Filled on the first calculated column and reused for further ones within the same call.
      if (!buffersFilled) {
        void* b1 = SortBuffer(0);
        void* b2 = SortBuffer(1);
        if (OnGetCachedBuffer) {
          OnGetCachedBuffer(b1, recBuf1);
          OnGetCachedBuffer(b2, recBuf2);
        }
        buffersFilled = true;
      }
      rec1 = SortBuffer(0);
      rec2 = SortBuffer(1);
    }
    const TCompareOptions options = GetSortOptions(*column);
    void* value = nullptr;
    std::uint16_t len = 0;
    bool null1 = false, nativeBuffer = true;
    if (field->HasParent()) {
      GetChildField(field, rec1, value, len, null1, nativeBuffer);
    } else {
      null1 = GetNull(field, rec1);
      auto* bytes = static_cast<std::uint8_t*>(rec1);
      value = bytes + field->DataOffset;
      if (field->HasValueLen()) len = MemDataUtils::Load<std::uint16_t>(bytes + field->Offset);
    }
    MemDataUtils::TOwnedBuffer owner(nativeBuffer ? nullptr : value);
    const bool null2 = GetNull(field, rec2);
    int r = 0;
    // Two nulls are equal, and a single null sorts first unless coInvertNullOrder is set. The
    // direction is applied afterwards, so in a descending column a null gives -1, then 1, and
    // sorts last.
    if (null1 && null2)
      r = 0;
    else if (null1 || null2)
      r = (null1 ? -1 : 1) * ((options & coInvertNullOrder) ? -1 : 1);
    else
      r = CompareFieldWithValue(value, len, field->DataType(), field, rec2, options, false);
    if (r != 0) return column->DescendingOrder ? -r : r;
  }
  return 0;
}

// Positive numbers come first in rising order, then 0 and the negative ones in falling order: 1,
// 2, 5, 0, -1, -2.
int TMemData::CompareItemsByOrigOrder(PItemHeader a, PItemHeader b) {
  const std::int32_t x = a->OrigOrder, y = b->OrigOrder;
  if (x == y) return 0;
  if (x > 0 && y > 0) return x < y ? -1 : 1;
  if (x > 0) return -1;
  if (y > 0) return 1;
  return x > y ? -1 : 1;
}

void TMemData::SortItems() {
  if (!FirstItem) return;
  if (!HasSortColumns()) {
    if (!Reordered) return;
    MemDataSort::SortItemList(FirstItem, LastItem, &TMemData::CompareItemsByOrigOrder);
    // Must be true during the renumbering, or ReorderItems would overwrite OrigOrder. It is false
    // afterwards, so the next full pass saves the order afresh.
    Reordered = true;
    ReorderItems(nullptr, roFull);
    Reordered = false;
    return;
  }
  try {
    MemDataSort::SortItemList(FirstItem, LastItem, [this](PItemHeader a, PItemHeader b) {
      return CompareRecords(TBlockManager::GetRecordPtr(a), TBlockManager::GetRecordPtr(b));
    });
  } catch (...) {
    // The fallback merge sort may have moved items before the comparison failed, so the numbers
    // are renewed before the exception goes on.
    ReorderItems(nullptr, roFull);
    throw;
  }
  ReorderItems(nullptr, roFull);
}

void TMemData::SwapItems(PItemHeader a, PItemHeader b) { MemDataSort::SwapItems(a, b, FirstItem, LastItem); }

// Expects the rest of the list to be sorted and moves the current item one swap at a time. With
// 10, 20, 30 and the 10 changed to 25, it passes 20 and stops at 30. The strict comparisons stop
// at an equal neighbour. Order is not updated, so the caller renumbers.
void TMemData::MoveToSortedPlace(int direction) {
  if (!CurrentItem || direction == 0 || !HasSortColumns()) return;
  PItemHeader item = CurrentItem;
  if (direction > 0) {
    while (item->Next &&
           CompareRecords(TBlockManager::GetRecordPtr(item), TBlockManager::GetRecordPtr(item->Next)) > 0)
      SwapItems(item, item->Next);
  } else {
    // SwapItems needs the earlier item first, so the arguments change places when moving towards
    // the front.
    while (item->Prev &&
           CompareRecords(TBlockManager::GetRecordPtr(item), TBlockManager::GetRecordPtr(item->Prev)) < 0)
      SwapItems(item->Prev, item);
  }
}
