// TJWRecordSet's smart fetch: the key-only open, the fetch of the other
// columns of a run of rows by their keys and its merge into the items, the
// checks that the received columns match the record set's, and the
// reference slots that let records copied from an item share its complex
// values (see JWRecordSet.h for its guarantees).
#include "access/JWRecordSet.h"

#include <algorithm>
#include <cstdlib>

#include "access/JWCommand.h"
#include "access/JWParams.h"
#include "access/RNConsts.h"
#include "access/RNSQLGenerator.h"
#include "memdata/MemDataUtils.h"
#include "rtl/FormatSettings.h"

using namespace MemDataUtils;

// Opens a query on its key columns and fills in the rest of a row when one of its fields is read.
// SmartFetchOpen moves SmartFetchState through sfMetaInfo and sfKeyOnly to sfDataByKey. From then
// on a read in GetNull leads through EnsureRecordFetched and EnsureBlockFetched to FetchDataByKey,
// and MergeDataByKey puts the received rows into the items. Records carry a status byte, a slot
// number and a pointer to their item, and AddRefRecord and ReleaseRecord count the holders of an
// item's values in RefSlots.
TFetchedStatus TJWRecordSet::GetFetchedStatus(void* recBuf) const {
  return static_cast<TFetchedStatus>(Bytes(recBuf)[FetchedStatusPos]);
}

std::int32_t TJWRecordSet::RecordSlot(void* recBuf) const { return Load<std::int32_t>(Bytes(recBuf) + RefSlotPos); }

PItemHeader TJWRecordSet::RecordItem(void* recBuf) const {
  return static_cast<PItemHeader>(LoadPtr(Bytes(recBuf) + ItemRefPos));
}

// Returns the raw counter, which starts at 101 for a single holder, so an item with one copy gives
// 102. Without a valid slot the result is 0.
std::uint32_t TJWRecordSet::GetRecordRefCount(void* recBuf) const {
  const std::int32_t slot = RecordSlot(recBuf);
  if (slot < 0 || slot >= static_cast<std::int32_t>(RefSlots.size())) return 0;
  return RefSlots[static_cast<std::size_t>(slot)].Count;
}

// A child field follows its outermost parent. Fields other than fdkData count as delivered, so
// reading one does not start a fetch.
bool TJWRecordSet::DeliveredByKeyOnly(const TFieldDesc* field) const {
  while (field->ParentField()) field = field->ParentField();
  const auto* f = dynamic_cast<const TJWFieldDesc*>(field);
  return field->FieldDescKind != fdkData || (f && (f->KeyOnlyField || f->PrefetchedField));
}

void TJWRecordSet::SetCreateParamsFromSQL(bool value) {
  TJWCommand& cmd = Cmd();
  Variant current;
  cmd.GetProp(JWProps::prCreateParamsFromSQL, current);
  if (current.AsBoolean() == value) return;
  if (!value) {
    cmd.SetProp(JWProps::prCreateParamsFromSQL, Variant(false));
    return;
  }
  // Switching it on makes the command scan its text again and build new
  // parameters; the parameters (and their values) it had are kept instead.
  TParamDescs& params = cmd.GetParams();
  std::vector<std::unique_ptr<TParamDesc>> saved;
  while (params.GetCount() > 0) saved.push_back(params.Extract(0));
  // Copied before the rescan so that both exits can put the positions back. The parameter objects
  // are moved, not cloned, so the ParamRef pointers in this copy still refer to them.
  TRNParamsInfo positions;
  positions.Assign(cmd.GetParamsInfo());
  try {
    cmd.SetProp(JWProps::prCreateParamsFromSQL, Variant(true));
  } catch (...) {
    params.Clear();
    for (auto& p : saved) params.Add(std::move(p));
    cmd.GetParamsInfo().Assign(positions);
    throw;
  }
  params.Clear();
  for (auto& p : saved) params.Add(std::move(p));
  cmd.GetParamsInfo().Assign(positions);
}

// The field descriptors come from an empty-result statement, which is unprepared before the
// key-only text replaces it. On failure the first exception is passed on, even if putting the
// user's text back fails too.
void TJWRecordSet::SmartFetchOpen() {
  if (Prepared) AssertionFailed("Smart fetch: the record set must not be prepared");
  SavedSQL = Cmd().GetUserSQL();
  try {
    SmartFetchState = sfMetaInfo;
    PrepareSmartFetchSQL(nullptr, 0);
    Cmd().Prepare();
    DataByKeyChecked = false;
    InitFields();
    if (OnFieldsInfo) OnFieldsInfo();
    Cmd().Unprepare();
    SmartFetchState = sfKeyOnly;
    PrepareSmartFetchSQL(nullptr, 0);
    OpenCursor(false);
    // Set only after the cursor is open, because this state is what lets GetNull start by-key
    // fetches.
    SmartFetchState = sfDataByKey;
  } catch (...) {
    try {
      if (Cmd().GetCursorState() > csInactive) Cmd().Unprepare();
      RestoreSavedSQL();
    } catch (...) {
    }
    SavedSQL.clear();
    throw;
  }
}

void TJWRecordSet::RestoreSavedSQL() {
  Variant keep;
  Cmd().GetProp(JWProps::prCreateParamsFromSQL, keep);
  SetCreateParamsFromSQL(false);
  RemoveByKeyParams();
  Cmd().SetSQL(SavedSQL);
  SetCreateParamsFromSQL(keep.AsBoolean());
}

// Compares the current list with the snapshot in ParamsInfo by position and deletes what does not
// match; i stays put after a deletion because the next entry moves into its place. With snapshot
// A, B and current A, X, B, entry X fails against B and goes, then B matches. This relies on the
// user's parameters keeping their order.
void TJWRecordSet::RemoveByKeyParams() {
  if (!SmartFetchInfo || !SmartFetchInfo->ByKeyParamsAdded) return;
  TRNParamsInfo& current = Cmd().GetParamsInfo();
  const TRNParamsInfo& saved = SmartFetchInfo->ParamsInfo;
  TParamDescs& params = Cmd().GetParams();
  int i = 0;
  while (i < current.Count()) {
    TRNParamInfo* p = current.GetItem(i);
    if (i < saved.Count() && saved.GetItem(i)->ParamRef == p->ParamRef) {
      ++i;
      continue;
    }
    if (p->ParamRef) {
      const int at = params.IndexOf(p->ParamRef);
      if (at >= 0) params.Delete(at);
    }
    current.Delete(i);
  }
  SmartFetchInfo->ByKeyParamsAdded = false;
}

// Puts the text for the current SmartFetchState into the command. firstItem and count matter only
// for sfDataByKey, where a null item or a zero count throws. Parameter creation is off meanwhile
// and returns to its old setting on both exits.
void TJWRecordSet::PrepareSmartFetchSQL(PItemHeader firstItem, int count) {
  if (!SQLGenerator) AssertionFailed("Smart fetch: the record set has no SQL generator");
  if (!SmartFetchInfo) {
    SmartFetchInfo = std::make_unique<TSmartFetchInfo>();
    SmartFetchInfo->SQLGenerator = SQLGenerator->Clone();
  }
  TSmartFetchInfo& info = *SmartFetchInfo;
  TSQLGenerator& generator = *info.SQLGenerator;
  TJWCommand& cmd = Cmd();
  Variant keep;
  cmd.GetProp(JWProps::prCreateParamsFromSQL, keep);
  SetCreateParamsFromSQL(false);
  try {
    std::string sql;
    switch (SmartFetchState) {
      case sfMetaInfo:
        generator.GenerateEmptyResultSQL(sql);
        cmd.SetSQL(sql);
        break;
      case sfKeyOnly:
        if (OnGetKeyOnlySQL) OnGetKeyOnlySQL(sql);
        if (sql.empty()) {
          TJWFieldDescList prefetched;
          if (!PrefetchedFields.empty()) ParseFieldNames(prefetched, PrefetchedFields, true);
          generator.GenerateSmartFetchKeyOnlySQL(sql, prefetched);
        }
        cmd.SetSQL(sql);
        break;
      case sfDataByKey: {
        // The previous run's parameters have to go before new ones are added, or they would pile
        // up from run to run.
        RemoveByKeyParams();
        if (!DataByKeyChecked) {
          GetKeyFieldDescs(info.KeyFieldDescs, false);
          if (info.KeyFieldDescs.empty()) throw ESmartFetchError(RNConsts::snokeyfields);
          cmd.SetSQL(SavedSQL);
          // RemoveByKeyParams later compares against this snapshot, so it is taken before the
          // generator adds parameters. The block is repeated until DescribeReceived has accepted a
          // by-key result and set DataByKeyChecked.
          info.ParamsInfo.Assign(cmd.GetParamsInfo());
          generator.PrepareSmartFetchParams(cmd.GetSQL(), info);
        }
        if (!firstItem || count == 0) throw ESmartFetchError(RNConsts::snodatatofetch);
        generator.GenerateSmartFetchDataByKeySQL(sql, info, cmd.GetParamsInfo(), firstItem, count);
        info.ByKeyParamsAdded = true;
        // The text is stored as it is: its parameters are already in place.
        Variant scan;
        cmd.GetProp(JWProps::prDisableParamScan, scan);
        cmd.SetProp(JWProps::prDisableParamScan, Variant(true));
        cmd.SetSQL(sql);
        cmd.SetProp(JWProps::prDisableParamScan, scan);
        break;
      }
      default:
        AssertionFailed(RNConsts::sunknownsmartfetchmode);
    }
    if (cmd.GetSQL().empty()) throw ESmartFetchError(RNConsts::sonlyselectallowed);
  } catch (...) {
    SetCreateParamsFromSQL(keep.AsBoolean());
    throw;
  }
  SetCreateParamsFromSQL(keep.AsBoolean());
}

// Points Fields at a scratch list so that InternalInitFieldDescs describes the received columns
// there, then checks them against the real descriptors. Fields has to be back in place before the
// checks and on failure, or the record set would go on with the scratch list.
void TJWRecordSet::DescribeReceived(bool dataByKey) {
  TFieldDescs* real = Fields;
  ReceivedFieldDescs->Clear();
  Fields = ReceivedFieldDescs.get();
  try {
    InternalInitFieldDescs();
  } catch (...) {
    Fields = real;
    ReceivedFieldDescs->Clear();
    throw;
  }
  Fields = real;
  try {
    if (dataByKey)
      CheckDataByKeyFields(*ReceivedFieldDescs, *Fields);
    else
      CheckKeyOnlyFields(*ReceivedFieldDescs, *Fields);
  } catch (...) {
    ReceivedFieldDescs->Clear();
    throw;
  }
  ReceivedFieldDescs->Clear();
  if (dataByKey) DataByKeyChecked = true;
}

namespace {

// The received descriptor describes the same column as the record set's.
bool SameColumn(TFieldDesc* received, TFieldDesc* source, bool exactNames) {
  auto* r = dynamic_cast<TJWFieldDesc*>(received);
  auto* s = dynamic_cast<TJWFieldDesc*>(source);
  if (!r || !s) return false;
  // These have to agree exactly, because MergeDataByKey copies received records into items that
  // are read through the source descriptors.
  if (r->DBType != s->DBType || r->DBLength != s->DBLength || r->DBScale != s->DBScale ||
      r->DataType() != s->DataType())
    return false;
  return exactNames ? r->ActualName == s->ActualName : SameTextAscii(r->ActualName, s->ActualName);
}

}  // namespace

// Matches by name, so the statement may return some of the columns in another order. Flags and
// numbers are reset first; a data column that did not arrive keeps ActualFieldNo -1.
void TJWRecordSet::CheckKeyOnlyFields(TFieldDescs& received, TFieldDescs& source) {
  if (received.GetCount() == 0) throw ESmartFetchError(RNConsts::snokeyfields);
  for (int i = 0; i < source.GetCount(); ++i) {
    TFieldDesc* f = source.GetItem(i);
    if (auto* jw = dynamic_cast<TJWFieldDesc*>(f)) {
      jw->KeyOnlyField = false;
      jw->PrefetchedField = false;
    }
    if (f->FieldDescKind != fdkCalculated) f->ActualFieldNo = -1;
  }
  const bool exact = CheckFieldNamesOnSmartFetch();
  for (int i = 0; i < received.GetCount(); ++i) {
    TFieldDesc* r = received.GetItem(i);
    TFieldDesc* s = source.FindField(r->Name);
    if (!s) throw ESmartFetchError(RNConsts::snokeyfields);
    if (!SameColumn(r, s, exact)) throw ESmartFetchError(RNConsts::sfieldsnotcorresponding);
    if (auto* jw = dynamic_cast<TJWFieldDesc*>(s)) {
      jw->KeyOnlyField = true;
      jw->PrefetchedField = !PrefetchedFields.empty();
    }
    s->ActualFieldNo = r->ActualFieldNo;
  }
}

// Matches by position. The result may be shorter than the source list only if the remaining
// descriptors are not fdkData: 4 columns fit 5 descriptors when the fifth is calculated, but throw
// when it is a data field.
void TJWRecordSet::CheckDataByKeyFields(TFieldDescs& received, TFieldDescs& source) {
  if (received.GetCount() > source.GetCount()) throw ESmartFetchError(RNConsts::sfieldsnotcorresponding);
  const bool exact = CheckFieldNamesOnSmartFetch();
  for (int i = 0; i < received.GetCount(); ++i) {
    if (!SameColumn(received.GetItem(i), source.GetItem(i), exact))
      throw ESmartFetchError(RNConsts::sfieldsnotcorresponding);
    source.GetItem(i)->ActualFieldNo = received.GetItem(i)->ActualFieldNo;
  }
  for (int i = received.GetCount(); i < source.GetCount(); ++i)
    if (source.GetItem(i)->FieldDescKind == fdkData) throw ESmartFetchError(RNConsts::sfieldsnotcorresponding);
}

bool TJWRecordSet::GetNull(TFieldDesc* field, void* recBuf) {
  // Reading a field is what triggers the fetch. The flags hold it back during a fetch, where
  // KeysEqual calls GetNull itself and would otherwise start a fetch inside the fetch.
  if (SmartFetchState == sfDataByKey && !InFetchBlock && !FetchingByKey) EnsureRecordFetched(recBuf, field);
  return TMemData::GetNull(field, recBuf);
}

// recBuf may be the item's own record or a copy. A copy is filled again from the item, or from the
// neighbour EnsureBlockFetched chose if the row is gone. A status of fsFree does not fetch, since
// copies still hold the values.
void TJWRecordSet::EnsureRecordFetched(void* recBuf, TFieldDesc* field) {
  if (SmartFetchState != sfDataByKey || FetchingByKey || !recBuf) return;
  if (field && DeliveredByKeyOnly(field)) return;
  if (GetFetchedStatus(recBuf) != fsNotFetched) return;
  PItemHeader item = RecordItem(recBuf);
  if (!item) return;
  const PItemHeader original = item;
  const bool ownRecord = recBuf == TBlockManager::GetRecordPtr(original);
  bool removed = false;
  EnsureBlockFetched(item, removed);
  // The caller's buffer was the record of an item that is gone.
  if (!item || (ownRecord && item != original)) {
    if (removed && OnDataChanged) OnDataChanged();
    throw ESmartFetchError(RNConsts::srecordnotfound);
  }
  void* itemRec = TBlockManager::GetRecordPtr(item);
  if (recBuf != itemRec) {
    // The fetch may have deleted the old item, so its presence is tested before ReleaseRecord
    // follows the pointer.
    if (RecordSlot(recBuf) >= 0 && RecordItem(recBuf) && BlockManager->ContainsItem(RecordItem(recBuf)) &&
        RecordItem(recBuf) != item)
      ReleaseRecord(recBuf);
    // Counted before the copy is taken, so the buffer receives a slot number that already includes
    // it.
    AddRefRecord(itemRec);
    BlockManager->GetRecord(item, recBuf);
    StorePtr(Bytes(recBuf) + ItemRefPos, item);
  }
  if (removed && OnDataChanged) OnDataChanged();
  if (item != original && !PrefetchedFields.empty()) throw ESmartFetchError(RNConsts::srecordnotfound);
}

void TJWRecordSet::ReleaseSlotValues(void* itemRec, bool releaseBlobs) {
  for (TFieldDesc* f : ComplexRecordFields()) {
    // Key and prefetched values stay, because the key is needed to fetch the row again.
    if (DeliveredByKeyOnly(f) || (!releaseBlobs && f->IsBlob())) continue;
    FreeComplexField(itemRec, f);
    StorePtr(Bytes(itemRec) + f->DataOffset, nullptr);
  }
  const std::int32_t slot = RecordSlot(itemRec);
  if (slot >= 0) FreeRefSlot(slot);
  Store<std::int32_t>(Bytes(itemRec) + RefSlotPos, -1);
}

// Repeats until item is no longer waiting. When its row turns out to be gone, item becomes a
// neighbour and the loop tries again; it ends up null when no row is left. removed tells the
// caller that the list got shorter.
void TJWRecordSet::EnsureBlockFetched(PItemHeader& item, bool& removed) {
  removed = false;
  const int rows = GetBlockItemCount();
  while (item && GetFetchedStatus(TBlockManager::GetRecordPtr(item)) == fsNotFetched) {
    if (LiveBlock) {
      // The last completed run gives up its data.
      PItemHeader p = LiveBlockStart;
      for (int n = 0; p && n < rows; ++n, p = p->Next) {
        std::uint8_t* rec = Bytes(TBlockManager::GetRecordPtr(p));
        if (rec[FetchedStatusPos] != fsFetched) continue;
        const std::int32_t slot = RecordSlot(rec);
        // Above 101 there are copies besides the item. The item gives up its share, so 102 becomes
        // 101, and fsFree leaves the values to the copies. Otherwise the item is the sole holder
        // and its values go at once.
        if (slot >= 0 && RefSlots[static_cast<std::size_t>(slot)].Count > 101) {
          --RefSlots[static_cast<std::size_t>(slot)].Count;
          rec[FetchedStatusPos] = fsFree;
        } else {
          if (slot >= 0) ReleaseSlotValues(rec, true);
          rec[FetchedStatusPos] = fsNotFetched;
        }
      }
      LiveBlockStart = p;
    }
    // The run: forward from the item, then backward.
    const auto notFetched = [this](PItemHeader p) {
      return p && GetFetchedStatus(TBlockManager::GetRecordPtr(p)) == fsNotFetched;
    };
    // With rows = 4 and one waiting row after item, the run takes item, that row and up to two
    // rows before it. It stops at the first row with another status, so the run has no gaps.
    int count = 1;
    PItemHeader last = item;
    while (count < rows && notFetched(last->Next)) {
      last = last->Next;
      ++count;
    }
    PItemHeader first = item;
    while (count < rows && notFetched(first->Prev)) {
      first = first->Prev;
      ++count;
    }
    LiveBlockStart = first;
    FetchDataByKey(first, count);

    // Rows the server no longer has leave the list.
    bool itemRemoved = false;
    PItemHeader p = first;
    for (int n = 0; p && n < count; ++n) {
      PItemHeader next = p->Next;
      if (p->Status == isDeleted && p->UpdateResult == urApplied) {
        if (p == item) {
          // If the next row is to be deleted as well, it equals item when the loop reaches it and
          // the choice is made again.
          item = p->Next ? p->Next : p->Prev;
          itemRemoved = true;
        }
        PItemHeader neighbour = p->Next ? p->Next : p->Prev;
        DeleteItem(p);
        --RecordCount;
        ReorderItems(neighbour, roDelete);
        removed = true;
      }
      p = next;
    }
    if (!itemRemoved) return;
  }
}

// FetchingByKey is cleared before OnAfterFetchByKey on both exits, so reads in that handler behave
// normally, and the handler runs even after a failure.
void TJWRecordSet::FetchDataByKey(PItemHeader firstItem, int count) {
  FetchingByKey = true;
  try {
    if (OnBeforeFetchByKey) OnBeforeFetchByKey(firstItem, count);
    Cmd().Close();
    Cmd().SetCursorState(csInactive);
    Cmd().CommandType = ctUnknown;
    if (LiveBlockBuffer) LiveBlockBuffer->UsedItems = 0;
    PrepareSmartFetchSQL(firstItem, count);
    OpenCursor(false);
    MergeDataByKey(firstItem, count);
  } catch (...) {
    FetchingByKey = false;
    if (OnAfterFetchByKey) OnAfterFetchByKey();
    throw;
  }
  FetchingByKey = false;
  if (OnAfterFetchByKey) OnAfterFetchByKey();
}

bool TJWRecordSet::KeysEqual(const TJWFieldDescList& keys, void* itemRec, void* rowRec) {
  for (TJWFieldDesc* f : keys) {
    // The provider's own reading of a null (it may keep its indicators in a
    // form of its own: the memory store's flag bytes would then be other
    // indicators' bytes, and an item's key whatever a column the key-only
    // open did not fetch left there). FetchingByKey keeps it from fetching.
    const bool itemNull = GetNull(f, itemRec);
    const bool rowNull = GetNull(f, rowRec);
    if (itemNull || rowNull) {
      if (itemNull != rowNull) return false;
      continue;
    }
    void* value = nullptr;
    std::uint16_t len = 0;
    bool isBlank = false;
    bool nativeBuffer = true;
    if (f->HasParent()) {
      GetChildField(f, rowRec, value, len, isBlank, nativeBuffer);
    } else {
      value = Bytes(rowRec) + f->DataOffset;
      if (f->HasValueLen()) len = Load<std::uint16_t>(Bytes(rowRec) + f->Offset);
    }
    const int r = CompareFieldWithValue(value, len, f->DataType(), f, itemRec, 0, false);
    // GetChildField may hand back a separate buffer, marked by nativeBuffer being false, which has
    // to be freed before the result is returned.
    if (!nativeBuffer) std::free(value);
    if (r != 0) return false;
  }
  return true;
}

// Searches by key, so the server's row order does not matter. A row is used once: two items with
// key 5 and a single row with key 5 leave the second item unmatched.
void TJWRecordSet::MergeDataByKey(PItemHeader firstItem, int count) {
  TJWFieldDescList keys;
  GetKeyFieldDescs(keys, false);
  PBlockHeader live = LiveBlockBuffer;
  const int rows = live ? static_cast<int>(live->UsedItems) : 0;
  std::vector<bool> matched(static_cast<std::size_t>(rows), false);
  PItemHeader item = firstItem;
  for (int k = 0; item && k < count; ++k, item = item->Next) {
    void* rec = TBlockManager::GetRecordPtr(item);
    if (item->Flag != ItemFlagUsed || GetFetchedStatus(rec) != fsNotFetched) continue;
    int found = -1;
    for (int r = 0; r < rows && found < 0; ++r)
      if (!matched[static_cast<std::size_t>(r)] &&
          KeysEqual(keys, rec, TBlockManager::GetRecordPtr(BlockManager->ItemAt(live, r))))
        found = r;
    if (found < 0) {
      // The item is only marked here, because this loop still walks the list; EnsureBlockFetched
      // deletes it afterwards.
      item->Status = isDeleted;
      item->UpdateResult = urApplied;
      item->FilterResult = fsOmitted;
      continue;
    }
    matched[static_cast<std::size_t>(found)] = true;
    // The copy overwrites the item's pointers, so its old complex values have to be released
    // first.
    if (HasComplexFields) FreeComplexFields(rec, true);
    BlockManager->CopyRecord(BlockManager->ItemAt(live, found), item);
    item->Flag = ItemFlagUsed;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    std::uint8_t* bytes = Bytes(rec);
    bytes[FetchedStatusPos] = fsFetched;
    // With no slot, AddRefRecord takes a new one and references the complex values. That has to
    // happen before the loop below frees the live rows, or the shared values would be lost.
    Store<std::int32_t>(bytes + RefSlotPos, -1);
    StorePtr(bytes + ItemRefPos, item);
    AddRefRecord(rec);
  }
  // The items hold the values now; the live block lets go of its references.
  if (HasComplexFields)
    for (int r = 0; r < rows; ++r) FreeComplexFields(TBlockManager::GetRecordPtr(BlockManager->ItemAt(live, r)), true);
}

std::int32_t TJWRecordSet::TakeRefSlot() {
  // No free slot lies below NextFreeRefSlot, so the search can start there. With 64 slots in use
  // and the index at 64, the list grows to 128 and slot 64 is returned.
  for (std::size_t i = static_cast<std::size_t>(NextFreeRefSlot);; ++i) {
    if (i >= RefSlots.size()) RefSlots.resize(RefSlots.size() + 64);
    if (!RefSlots[i].InUse) {
      RefSlots[i].InUse = true;
      NextFreeRefSlot = static_cast<std::int32_t>(i + 1);
      return static_cast<std::int32_t>(i);
    }
  }
}

void TJWRecordSet::FreeRefSlot(std::int32_t slot) {
  RefSlots[static_cast<std::size_t>(slot)] = TRefSlot();
  NextFreeRefSlot = std::min(NextFreeRefSlot, slot);
}

// In sfDataByKey the complex values are referenced once per slot and further holders only raise
// the counter; in other states each call references the values themselves.
void TJWRecordSet::AddRefRecord(void* recBuf) {
  if (SmartFetchState != sfDataByKey) {
    AddRefComplexFields(recBuf, false);
    return;
  }
  const std::int32_t slot = RecordSlot(recBuf);
  if (slot < 0) {
    const std::int32_t taken = TakeRefSlot();
    Store<std::int32_t>(Bytes(recBuf) + RefSlotPos, taken);
    AddRefComplexFields(recBuf, false);
    RefSlots[static_cast<std::size_t>(taken)].Count = 101;
    return;
  }
  TRefSlot& s = RefSlots.at(static_cast<std::size_t>(slot));
  if (s.Count == UINT32_MAX) AssertionFailed("AddRefRecord: reference count overflow");
  ++s.Count;
}

void TJWRecordSet::ReleaseRecord(void* recBuf, bool keep, bool releaseBlobs) {
  if (SmartFetchState != sfDataByKey) {
    FreeComplexFields(recBuf, releaseBlobs);
    return;
  }
  PItemHeader item = RecordItem(recBuf);
  const std::int32_t slot = RecordSlot(recBuf);
  if (!item || slot < 0 || slot >= static_cast<std::int32_t>(RefSlots.size()) ||
      !RefSlots[static_cast<std::size_t>(slot)].InUse || RefSlots[static_cast<std::size_t>(slot)].Count < 101)
    AssertionFailed("ReleaseRecord: the record holds no reference");
  TRefSlot& s = RefSlots[static_cast<std::size_t>(slot)];
  void* itemRec = TBlockManager::GetRecordPtr(item);
  // The item still uses this slot. With one copy the count is 102, and releasing the copy gives
  // 101 with the values untouched. If EnsureBlockFetched has already taken the item's share, the
  // count is 101 with fsFree, so the copy's release frees the values.
  if (RecordSlot(itemRec) == slot) {
    if (s.Count > 101) {
      --s.Count;
    } else if (!keep && (recBuf == itemRec || GetFetchedStatus(itemRec) == fsFree)) {
      // The last holder: the values the slot kept go, and the row is
      // fetched again when it is read.
      ReleaseSlotValues(itemRec, releaseBlobs);
      Bytes(itemRec)[FetchedStatusPos] = fsNotFetched;
    }
    // A copy that was never registered leaves the item's values alone.
  } else if (s.Count > 101) {
    --s.Count;
  } else if (!keep) {
    // The item no longer uses this slot, so the values are released through the buffer instead.
    ReleaseSlotValues(recBuf, releaseBlobs);
  }
  // A second release of the same copy then fails the check above.
  if (recBuf != itemRec) Store<std::int32_t>(Bytes(recBuf) + RefSlotPos, -1);
}

void TJWRecordSet::DeleteItem(PItemHeader item) {
  if (item == LiveBlockStart) LiveBlockStart = item->Next;
  if (SmartFetchState != sfNone && item) {
    void* rec = TBlockManager::GetRecordPtr(item);
    const std::int32_t slot = RecordSlot(rec);
    if (slot >= 0 && slot < static_cast<std::int32_t>(RefSlots.size())) FreeRefSlot(slot);
    Store<std::int32_t>(Bytes(rec) + RefSlotPos, -1);
  }
  // Called last, since the slot number is read from and written to the item's own record.
  TMemData::DeleteItem(item);
}
