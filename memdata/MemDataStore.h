// TMemData: the record store that keeps every record of a result in memory.
//
// Records live in a doubly linked list of items; an item is a packed
// 44-byte header followed directly by one record of RecordSize bytes. Items
// are carved out of blocks of 25 by TBlockManager, so appending rows costs
// one allocation per 25 rows, a freed item is reused before a new block is
// taken and a block goes back as soon as its last item is freed. Memory per
// row is the header plus the record (values, null indicators, one rounding
// byte); strings of the "Ext" kinds live in the string heap, blobs in their
// shared objects.
//
// Navigation keeps a current item; record numbers are the items' Order plus
// RecNoOffset, renumbered after a change only from the changed item towards
// the nearer end. Bookmarks name an item of one list iteration (a store that
// reinitialises its list takes a new iteration number, so older bookmarks
// fall back to their record number). A bookmark whose item was freed
// together with its block is recognised without touching the freed memory.
// Whether an address held since is still a live item (GotoItem,
// IsItemValid, bookmarks) is answered without walking the list: the current
// item is live by construction, and any other address is found among the
// live blocks by a short scan while they are few, or by an index of the
// blocks by address (TBlockIndex, built on the first such question and
// kept up to date from then on) in logarithmic time.
//
// Every insert, update and delete is written through at once (the TData
// events); no pending changes are kept. Visibility is decided by the filter
// callbacks of TData and the filter expression; IndexFieldNames orders the
// list (a stable in-place merge sort, memdata/MemDataSort.h) and a changed
// record is moved to its sorted place by neighbour exchanges.
//
// A block's item count is 32-bit, so a block of any rows-per-fetch setting
// is counted exactly; a block whose size would pass the 32-bit limit is
// refused with "Memory can't be allocated for %s rows, size of %s each".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memdata/MemData.h"

enum TItemFilterState : std::uint8_t { fsNotChecked, fsNotOmitted, fsOmitted };
enum TReorderOption : std::uint8_t { roInsert, roDelete, roFull };

struct TBlockHeader;
class TSortColumn;

#pragma pack(push, 1)
struct TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;
  TItemHeader* Next;
  TItemHeader* Rollback;
  TItemStatus Status;
  TUpdateRecAction UpdateResult;
  std::int32_t Order;
  std::int32_t OrigOrder;
  std::uint8_t Flag;
  TItemFilterState FilterResult;
};

struct TBlockHeader {
  std::uint32_t ItemCount;
  std::uint32_t UsedItems;
  TBlockHeader* Prev;
  TBlockHeader* Next;
};
#pragma pack(pop)
static_assert(sizeof(TItemHeader) == 44, "item header is packed");
static_assert(sizeof(TBlockHeader) == 24, "block header is packed");

using PItemHeader = TItemHeader*;
using PBlockHeader = TBlockHeader*;

constexpr std::uint8_t ItemFlagFree = 0xDD;
constexpr std::uint8_t ItemFlagUsed = 0xEE;

// The live blocks of a manager ordered by address, for finding the block an
// address lies in without reading memory outside live blocks.
//
// Entries are block addresses in ascending order; a freed block's entry
// stays as a mark (its low bit set) until more than half of the entries are
// marks, so a free costs a search and no move. A block added removes the
// marks that start inside its memory, so the entry at or below an address
// is always the only block that can hold it: a live block holding the
// address would have removed every mark that starts between its start and
// the address, and live blocks never overlap.
class TBlockIndex {
 public:
  // The index of the blocks of a list (first block and its Next chain,
  // `blocks` of them).
  TBlockIndex(PBlockHeader first, std::size_t blocks);
  // A block of `bytes` bytes just allocated.
  void Add(PBlockHeader block, std::size_t bytes);
  // A block about to be freed (it was added).
  void Remove(PBlockHeader block);
  // The live block whose memory starts at or below the address and is the
  // only one that can hold it (null when there is none); the caller checks
  // the address against the block's size.
  PBlockHeader Floor(const void* address) const;

 private:
  static constexpr std::uintptr_t FreedMark = 1;
  std::vector<std::uintptr_t> Entries;
  std::size_t Freed = 0;
};

class TBlockManager {
 public:
  TBlockManager() = default;
  ~TBlockManager() { FreeAllBlocks(); }
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  // One block of itemCount items (none in use). A stand-alone block is not
  // entered in the block list.
  void AllocBlock(PBlockHeader& block, std::uint32_t itemCount, bool standAlone = false);
  // A block for a new item count taking the old one's place (items not kept).
  void ReAllocBlock(PBlockHeader& block, std::uint32_t itemCount);
  void FreeBlock(PBlockHeader block, bool standAlone = false);
  void FreeAllBlocks();
  void AllocItem(PItemHeader& item);
  void FreeItem(PItemHeader item);

  void PutRecord(PItemHeader item, const void* buffer) const;
  void GetRecord(PItemHeader item, void* buffer) const;
  void CopyRecord(PItemHeader source, PItemHeader dest) const;
  static void* GetRecordPtr(PItemHeader item) { return reinterpret_cast<std::uint8_t*>(item) + sizeof(TItemHeader); }
  // The item at index of a block.
  // Inline: the record set's fetch and linking run it per row.
  PItemHeader ItemAt(PBlockHeader block, int index) const {
    return reinterpret_cast<PItemHeader>(reinterpret_cast<std::uint8_t*>(block) + sizeof(TBlockHeader) +
                                         std::size_t(index) * std::size_t(ItemSize()));
  }
  // True when the address is an item of a block of the list (no memory
  // outside the list's blocks is read). A scan of the blocks while they are
  // few, a search of the block index (made by the first call that needs
  // it) otherwise.
  bool ContainsItem(const void* item) const;
  int ItemSize() const { return int(sizeof(TItemHeader)) + RecordSize; }
  // The blocks of the list.
  std::size_t BlockCount() const { return Blocks; }

  std::int32_t RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  std::uint32_t DefaultItemCount = 25;

 private:
  // Lists of up to this many blocks are scanned rather than indexed.
  static constexpr std::size_t ScannedBlocks = 16;
  // Raw memory of a block; refuses item parts above the 32-bit limit.
  PBlockHeader NewBlockMemory(std::uint32_t itemCount) const;
  std::size_t BlockBytes(PBlockHeader block) const;
  // The index learns of a block of the list added or about to be freed;
  // an index that cannot take the change is dropped (made again when
  // needed).
  void Indexed(PBlockHeader block);
  void Unindexed(PBlockHeader block);
  void AddFreeBlock();
  void UnlinkFree(PItemHeader item);
  std::size_t Blocks = 0;
  mutable std::unique_ptr<TBlockIndex> Index;
};

class TMemData : public TData {
 public:
  TMemData();
  ~TMemData() override;

  // ---- Items ----
  virtual void InitItem(PItemHeader item);
  virtual void DeleteItem(PItemHeader item);
  PItemHeader InsertItem();
  PItemHeader AppendItem();
  PItemHeader GetFirstItem() const { return FirstItem; }
  PItemHeader GetLastItem() const { return LastItem; }
  PItemHeader GetCurrentItem() const { return CurrentItem; }
  // Makes a live item of the list current (true); false, with nothing
  // changed, for an address that is not one (freed, or never an item of
  // this list). No memory outside the list's blocks is read.
  bool GotoItem(PItemHeader item);
  // Whether the address is a live item of the list, as GotoItem tests it.
  bool IsItemValid(PItemHeader item) const;
  bool IsItemOmitted(PItemHeader item);
  bool IsFiltered() const { return FilterFunc || FilterMDFunc || HasFilterExpression(); }
  void ReorderItems(PItemHeader item, TReorderOption option);
  void NumberItems(PItemHeader item, bool noCount, bool backward);
  void UpdateCachedBuffers(PItemHeader fromItem = nullptr, PItemHeader toItem = nullptr);
  void InsertRecordItem(void* recBuf);
  void RemoveRecord();
  std::int32_t GetRefreshIteration() const { return RefreshIteration; }
  TBlockManager& GetBlockManager() const { return *BlockManager; }
  virtual bool Fetch(bool /*backward*/) { return false; }
  virtual bool GetReservedState() { return false; }
  // Type information of a provider's field type; none here (type 0, empty
  // name, -1, -1 and false).
  virtual bool GetFieldTypeInfo(std::int32_t& dataType, std::string& typeName, std::int32_t& length,
                                std::int32_t& scale) const;

  // ---- Sorting (memdata/MemDataSort.h) ----
  // Called before a non-empty IndexFieldNames is parsed; accepts all here.
  virtual void CheckIndexFieldNames() {}
  virtual void InitSortColumn(TSortColumn& column);
  // Stores the text; parses it and re-sorts when Active, parses it when
  // only Prepared. Nothing happens for the stored text.
  virtual void SetIndexFieldNames(const std::string& text);
  const std::string& GetIndexFieldNames() const { return IndexFieldNames; }
  void ParseIndexFieldNames();
  bool HasSortColumns() const { return SortColumns && !SortColumns->empty(); }
  const std::vector<std::unique_ptr<TSortColumn>>& GetSortColumns() const;
  // The filter text of the store (empty without a filter).
  using TData::GetFilterText;
  // Order of record 1 against record 2 under the sort columns.
  int CompareRecords(void* recBuf1, void* recBuf2);
  // Sorts the list, or restores the original order without sort columns.
  virtual void SortItems();
  static int CompareItemsByOrigOrder(PItemHeader a, PItemHeader b);
  void SwapItems(PItemHeader a, PItemHeader b);
  // Moves the current item towards the end (> 0) or the start (< 0) while
  // it is out of order with its neighbour.
  void MoveToSortedPlace(int direction);

  // ---- TData overrides ----
  void InitFields() override;
  void ClearFields() override;
  void Reopen() override;
  void SyncWithSource() override;
  bool GetEOF() override { return !CurrentItem && FEOF; }
  bool GetBOF() override { return !CurrentItem && FBOF; }
  int GetRecNo() override;
  void SetRecNo(int value) override;
  void SetFilterItemTypes(const TItemTypes& value) override;
  void AttachToSource(TData* source) override;
  void DetachFromSource() override;
  void GetRecord(void* recBuf) override;
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  void PutRecord(void* recBuf) override;
  void AppendRecord(void* recBuf) override;
  void InsertRecord(void* recBuf) override;
  void UpdateRecord(void* recBuf) override;
  void DeleteRecord() override;
  void PostRecord(void* recBuf) override;
  void SetToBegin() override;
  void SetToEnd() override;
  void GetBookmark(TRecBookmark* bookmark) override;
  void SetToBookmark(const TRecBookmark* bookmark) override;
  bool BookmarkValid(const TRecBookmark* bookmark) override;
  int CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) override;
  TItemStatus GetUpdateStatus() override { return CurrentItem ? CurrentItem->Status : isUnmodified; }
  TUpdateRecAction GetUpdateResult() override { return CurrentItem ? CurrentItem->UpdateResult : urNone; }
  void SetCacheRecBufs(void* newBuf, void* oldBuf) override {
    NewCacheRecBuf = newBuf;
    OldCacheRecBuf = oldBuf;
  }
  void CommitUpdates() override;
  void GetOldRecord(void* recBuf) override;
  void FilterUpdated() override;
  void SetFilterRecBuf(void* recBuf) override;

  // When set, the visibility test runs every time instead of being cached.
  bool NoFilterCache = false;
  bool Reordered = false;
  bool InApply = false;
  void* NewCacheRecBuf = nullptr;
  void* OldCacheRecBuf = nullptr;

 protected:
  void InitData() override;
  void FreeData() override;
  void CreateData() override;
  void DestroyData() override;

  PItemHeader FirstItem = nullptr;
  PItemHeader LastItem = nullptr;
  PItemHeader CurrentItem = nullptr;
  TBlockManager* BlockManager = nullptr;
  std::int32_t RefreshIteration = 0;

 private:
  bool IsLiveItem(const void* item) const { return item && BlockManager->ContainsItem(item); }
  // Every item of a live block flagged used is on the list (the list is
  // made of used items only, and an item leaves it only to be freed or
  // reset), and the current item is one of them.
  bool IsUsedItem(PItemHeader item) const {
    return item && (item == CurrentItem || (IsLiveItem(item) && item->Flag == ItemFlagUsed));
  }
  bool ExpressionAccepts();
  void FreeSortBuffers();
  void* SortBuffer(int index);
  std::unique_ptr<TBlockManager> OwnBlockManager;
  std::string IndexFieldNames;
  std::unique_ptr<std::vector<std::unique_ptr<TSortColumn>>> OwnSortColumns;
  // The store's own columns, or the source's for a clone.
  std::vector<std::unique_ptr<TSortColumn>>* SortColumns = nullptr;
  std::unique_ptr<std::uint8_t[]> SortBuf[2];
  // Record plus calculated area for filter callbacks that read calculated fields.
  std::unique_ptr<std::uint8_t[]> FilterCalcBuf;
};
