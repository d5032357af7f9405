// The direct road of a forward-only Firebird cursor: each rowset is fetched
// by the client straight into a small set of records the statement owns,
// one per rowset row, and converted from there into the application's
// buffers by the statement's prepared column readers. No record store,
// no block list and no string heap take part.
//
// Guarantees:
// - A cursor takes this road only when it starts on it (its first fetch)
//   and its result qualifies (TGDSRecordSet::CanFetchRowsInto); it keeps
//   the road to its end. Any other cursor keeps the record store.
// - The records are laid out as the record store's, so every conversion,
//   NULL test and SQLGetData call reads them exactly as it reads a stored
//   row; they stay valid until the next rowset of the statement. The one
//   difference: exact numbers of up to 18 digits hold the client's scaled
//   integer (TGDSRecordSet::KeepsScaledInteger), which the statement's
//   readers convert as the packed decimal would be.
// - Rows are numbered from 1 in result order across rowsets.
#pragma once

#include <cstdint>
#include <vector>

#include "firebird/ZQNRowScratch.h"
#include "memdata/MemDataStore.h"

class TJWRecordSet;
class TGDSRecordSet;

class TODBCDirectRows {
 public:
  // Fetches the next rowset of up to rows rows of the cursor of recordSet
  // when the cursor is on (or can start on) the direct road; direct tells
  // whether it is. The first row's item is returned (the rows are chained
  // by Next), null at the end of the result. Raises what the fetch raises.
  PItemHeader FetchRowset(TJWRecordSet& recordSet, std::uint64_t rows, bool& direct);
  // Leaves the road: the next cursor chooses again.
  void Reset();
  // Whether the current cursor is on the road, and the rows it has
  // fetched so far.
  bool IsActive() const { return Active; }
  std::uint64_t RowsFetched() const { return Number; }

 private:
  bool Active = false;
  std::uint64_t Number = 0;           // rows fetched so far on this cursor
  // While Active: the record set the road was taken for, and the same
  // object as the record set that reads it.
  const TJWRecordSet* Source = nullptr;
  TGDSRecordSet* Reader = nullptr;
  std::size_t Words = 0;              // 8-byte words of one item header and record
  std::vector<std::uint64_t> Items;   // item headers and records, 8-byte aligned
  TRowScratch Scratch;                // the fetch buffer of the rowset
};
