// The direct road of a forward-only Firebird cursor (see the header).
#include "odbc_firebird/ODBC_DirectFetch.h"

#include <cstring>
#include <limits>

#include "firebird/ZQNCommand.h"
#include "firebird/ZQNRecordSet.h"

namespace {

// Rows per rowset the road takes (the record store's block limit).
constexpr std::uint64_t MaxRows = 65535;

}  // namespace

PItemHeader TODBCDirectRows::FetchRowset(TJWRecordSet& recordSet, std::uint64_t rows, bool& direct) {
  direct = false;
  // The record set's class is asked once per cursor, not per rowset: while
  // the road is taken, Source names the record set it was taken for.
  TGDSRecordSet* gds = Active && Source == &recordSet ? Reader : dynamic_cast<TGDSRecordSet*>(&recordSet);
  if (gds == nullptr || gds->GetGDSCommand() == nullptr || rows == 0 || rows > MaxRows) {
    Active = false;
    return nullptr;
  }
  const TCursorState state = gds->GetGDSCommand()->GetCursorState();
  // A cursor executed since the last fetch starts afresh.
  if (state <= csExecuted) Active = false;
  if (!Active) {
    if (!gds->CanFetchRowsInto()) return nullptr;
    Active = true;
    Number = 0;
    Source = &recordSet;
    Reader = gds;
    // The record layout is fixed while the cursor is open.
    const std::size_t recordBytes = static_cast<std::size_t>(gds->GetBlockManager().RecordSize);
    Words = (sizeof(TItemHeader) + recordBytes + 7) / 8;
  }
  direct = true;
  const std::size_t words = Words;
  const std::size_t stride = words * 8;
  if (Items.size() < words * rows) Items.resize(words * rows, 0);
  auto* base = reinterpret_cast<std::uint8_t*>(Items.data());
  const int fetched = gds->FetchRowsInto(base + sizeof(TItemHeader), stride, static_cast<int>(rows), Scratch);
  PItemHeader previous = nullptr;
  for (int i = 0; i < fetched; ++i) {
    auto* item = reinterpret_cast<PItemHeader>(base + static_cast<std::size_t>(i) * stride);
    item->Block = nullptr;
    item->Prev = previous;
    item->Next = nullptr;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    ++Number;
    item->Order = static_cast<std::int32_t>(static_cast<std::int64_t>(Number) - recordSet.RecNoOffset);
    item->OrigOrder = item->Order;
    item->Flag = ItemFlagUsed;
    if (previous != nullptr) previous->Next = item;
    previous = item;
  }
  return fetched > 0 ? reinterpret_cast<PItemHeader>(base) : nullptr;
}

void TODBCDirectRows::Reset() {
  Active = false;
  Number = 0;
}
