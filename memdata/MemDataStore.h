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
  PItemHeader ItemAt(PBlockHeader block, int index) const;
  // True when the address is an item of a block of the list (no item memory is read).
  bool ContainsItem(const void* item) const;
  int ItemSize() const { return int(sizeof(TItemHeader)) + RecordSize; }

  std::int32_t RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  std::uint32_t DefaultItemCount = 25;

 private:
  // Raw memory of a block; refuses item parts above the 32-bit limit.
  PBlockHeader NewBlockMemory(std::uint32_t itemCount) const;
  void AddFreeBlock();
  void UnlinkFree(PItemHeader item);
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
  bool GotoItem(PItemHeader item);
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
