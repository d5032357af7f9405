// TJWRecordSet: open, describe, map, fetch in blocks, keys and data fields;
// its encrypted fields are in JWRecordSetEncryption.cpp, its smart fetch in
// JWRecordSetSmartFetch.cpp.
#include "access/JWRecordSet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "access/JWCommand.h"
#include "access/JWConnection.h"
#include "access/JWParams.h"
#include "access/JWSQLInfo.h"
#include "access/RNConsts.h"
#include "access/RNSQLGenerator.h"
#include "memdata/Blob.h"
#include "memdata/MemDataSort.h"
#include "memdata/MemDataUtils.h"
#include "rtl/FormatSettings.h"
#include "typemap/JWDataTypeMap.h"

using namespace MemDataUtils;

namespace {

// Factory that TJWRecordSetClass::Base hands out; it goes through TJWRecordSet::New, so callers
// get a heap object they own through the unique_ptr.
class TBaseRecordSetClass : public TJWRecordSetClass {
 public:
  std::unique_ptr<TJWRecordSet> Create() const override { return TJWRecordSet::New<TJWRecordSet>(); }
};

// Gives null for a null descriptor or one of another class, so callers test the result before
// using the members that TJWFieldDesc adds.
TJWFieldDesc* AsJW(TFieldDesc* field) { return dynamic_cast<TJWFieldDesc*>(field); }

bool IsDateTimeKind(TDataType t) { return t == dtDate || t == dtTime || t == dtDateTime; }

// A range test: it depends on the string kinds standing next to each other in the enumeration,
// from dtString to dtExtWideString.
bool IsStringKind(TDataType t) { return t >= dtString && t <= dtExtWideString; }


// Frees a buffer made by ToInternalDateTime when it is not the original.
struct TInternalBuffer {
  TInternalBuffer(void* buffer, void* original) : Buffer(buffer), Original(original) {}
  ~TInternalBuffer() {
    // ToInternalDateTime returns its own argument for types that need no conversion, so equal
    // pointers mean a borrowed buffer that must not be freed.
    if (Buffer != Original) std::free(Buffer);
  }
  // Not copyable, because two holders of one converted buffer would both free it.
  TInternalBuffer(const TInternalBuffer&) = delete;
  TInternalBuffer& operator=(const TInternalBuffer&) = delete;
  void* Buffer;
  void* Original;
};

// Leaves the clone lock on scope exit.
struct TCloneLockGuard {
  // Takes over a lock that has already been entered; nothing is entered here. A null lock is
  // accepted and makes the guard do nothing.
  explicit TCloneLockGuard(TCriticalSection* lock) : Lock(lock) {}
  ~TCloneLockGuard() {
    if (Lock) Lock->Leave();
  }
  TCloneLockGuard(const TCloneLockGuard&) = delete;
  TCloneLockGuard& operator=(const TCloneLockGuard&) = delete;
  TCriticalSection* Lock;
};

}  // namespace

const TJWRecordSetClass& TJWRecordSetClass::Base() {
  // Built on the first call and shared by later ones, so the returned reference stays valid until
  // the program ends.
  static const TBaseRecordSetClass cls;
  return cls;
}

// ---- Life ----

TJWRecordSet::TJWRecordSet() : ReceivedFieldDescs(std::make_unique<TFieldDescs>()) {}

// An exception leaving a destructor would end the program, so errors from closing are swallowed.
// The command is released only after Close, since closing may still work through it.
TJWRecordSet::~TJWRecordSet() {
  try {
    Close();
  } catch (...) {
  }
  FreeFetchBuffer();
  Command.reset();
  TablesInfo.reset();
}

// Must run after construction: CreateCommand is overridden by derived classes, and a virtual call
// from the constructor would not reach them. It comes first because the following lines go through
// Cmd(), which asserts when there is no command.
void TJWRecordSet::Init() {
  CreateCommand();
  TablesInfo = std::make_unique<TJWTablesInfo>(Cmd().GetTableInfoClass());
  MapRules = Cmd().GetMapRulesClass().Create();
  MapRules->Enabled = true;
}

// A derived class has to override this and pass its command to SetCommand; Init uses the command
// straight afterwards.
void TJWRecordSet::CreateCommand() { AbstractError(); }

void TJWRecordSet::SetCommand(std::unique_ptr<TJWCommand> value) { Command = std::move(value); }

// Asserts when there is no command. GetConnection is the tolerant route and gives null instead,
// which lets code that treats the connection as optional run without a command.
TJWCommand& TJWRecordSet::Cmd() const {
  if (!Command) AssertionFailed("The record set has no command");
  return *Command;
}

TJWConnection* TJWRecordSet::GetConnection() const { return Command ? Command->GetConnection() : nullptr; }

void* TJWRecordSet::GetCommandContext() const { return Cmd().Context; }

void TJWRecordSet::SetCommandContext(void* value) { Cmd().Context = value; }

void TJWRecordSet::SetConnection(TJWConnection* value) { Cmd().SetConnection(value); }

void TJWRecordSet::SetTransaction(TJWTransaction* value) { Cmd().SetTransaction(value); }

void TJWRecordSet::SetSQL(const std::string& value) { Cmd().SetSQL(value); }

// The flag is held by both the memory data and the command, and the two are kept equal here.
void TJWRecordSet::SetTrimFixedChar(bool value) {
  TMemData::SetTrimFixedChar(value);
  Cmd().TrimFixedChar = value;
}

bool TJWRecordSet::NeedConvertEOL(TFieldDesc*) {
  TJWConnection* connection = GetConnection();
  return connection && connection->ConvertEOL;
}

// A callback replaces the inherited notification; the two are never both run.
void TJWRecordSet::DataChanged() {
  if (OnDataChanged)
    OnDataChanged();
  else
    TMemData::DataChanged();
}

bool TJWRecordSet::IsCursorCommand() { return Cmd().CommandType == ctCursor; }

bool TJWRecordSet::RowsReturn() { return Cmd().CommandType == ctCursor; }

// An inactive cursor counts as finished too, so Fetch on a set that was never executed returns
// false instead of asking for rows.
bool TJWRecordSet::IsFetchFinished() {
  const TCursorState state = Cmd().GetCursorState();
  return state == csInactive || state == csFetched;
}

// Describes the fields ahead of opening, so that OpenCursor can skip the description while
// Prepared holds. A command that returns no cursor leaves before that step.
void TJWRecordSet::Prepare() {
  if (Prepared) return;
  TMemData::Prepare();
  if (!IsCursorCommand()) return;
  try {
    InitFields();
    Prepared = true;
  } catch (...) {
    // If the description fails, the command is unprepared again, so a failed Prepare does not
    // leave a half-prepared statement behind.
    Prepared = false;
    InternalUnprepare();
    throw;
  }
}

// The table list is cleared whether or not the inherited call throws, so no tables of the old
// statement remain.
void TJWRecordSet::Unprepare() {
  try {
    TMemData::Unprepare();
  } catch (...) {
    TablesInfo->Clear();
    throw;
  }
  TablesInfo->Clear();
}

// Unprepares the command directly, without going through Unprepare, so TablesInfo is not cleared
// here.
void TJWRecordSet::Disconnect() {
  InternalUnprepare();
  Prepared = false;
}

void TJWRecordSet::InternalPrepare() { Cmd().Prepare(); }

void TJWRecordSet::InternalUnprepare() { Cmd().Unprepare(); }

// Resets the fetch state, then either hands over to the smart fetch or opens the cursor itself. If
// the open fails, the cursor state is rolled back so that a later open can start again.
void TJWRecordSet::InternalOpen(bool disableInitFields) {
  BreakFetchRequested = false;
  AllFetched = false;
  FEOF = false;
  if (SmartFetchState != sfNone) {
    SmartFetchOpen();
    return;
  }
  try {
    OpenCursor(disableInitFields);
  } catch (...) {
    if (!Prepared) InternalUnprepare();
    // States past csExecuting mean the execution got through before the failure. A prepared
    // statement returns to csBound, ready to execute again; an unprepared one returns to
    // csInactive.
    if (Cmd().GetCursorState() > csExecuting) Cmd().SetCursorState(Prepared ? csBound : csInactive);
    throw;
  }
}

// Executes the command, describes the fields if needed, then fetches the first rows. The smart
// fetch state selects which description is made and how many rows are read.
void TJWRecordSet::OpenCursor(bool disableInitFields) {
  TParamDescs& params = Cmd().GetParams();
  const std::int32_t batchIters = Cmd().GetBatchIters();
  const std::int32_t batchOffset = Cmd().GetBatchOffset();
  // An iteration count other than 1, a nonzero offset or an array in the first parameter selects
  // batch execution. ExecCommand repeats the test, so it also decides correctly for other callers.
  if (batchIters != 1 || batchOffset != 0 || (params.GetCount() > 0 && params[0]->GetArraySize() > 1))
    ExecCommand(batchIters, batchOffset);
  else
    ExecCommand(1, 0);

  // Reopen passes true to keep the existing descriptors; ReinitFieldsOnExecute can still force a
  // new description.
  if (!disableInitFields || ReinitFieldsOnExecute()) {
    // A prepared set already has its fields from Prepare and builds them again only on demand; an
    // unprepared set builds them here each time.
    const bool build = Prepared ? NeedInitFieldDescs() : true;
    if (build) {
      switch (SmartFetchState) {
        case sfNone:
          InitFields();
          break;
        case sfMetaInfo:
          // A new description of the main query makes an earlier check of the data-by-key query
          // worthless, so that check has to be made again.
          DataByKeyChecked = false;
          InitFields();
          if (OnFieldsInfo) OnFieldsInfo();
          break;
        case sfKeyOnly:
          DescribeReceived(false);
          break;
        case sfDataByKey:
          // The data-by-key query may run many times in one open set; once the flag is set, its
          // description is skipped.
          if (!DataByKeyChecked) DescribeReceived(true);
          break;
      }
    }
  }
  // With DirectFetch the open ends here: no first block is read, no local sort is made and
  // OnAfterOpen is not called.
  if (DirectFetch) return;
  try {
    // A data-by-key query delivers one run of rows into the live block.
    if (SmartFetchState == sfDataByKey)
      Fetch(false);
    else if (FetchAllOption || SmartFetchState != sfNone)
      FetchAll();
    else
      Fetch(false);
    // A local sort order applies to the rows as soon as the set is open.
    if (HasSortColumns()) SortItems();
  } catch (...) {
    // The callback learns of the failure before the exception goes on to the caller of the open.
    if (OnAfterOpen) OnAfterOpen(false);
    throw;
  }
  if (OnAfterOpen) OnAfterOpen(true);
}

void TJWRecordSet::ExecCommand(std::int32_t iterations, std::int32_t offset) {
  TParamDescs& params = Cmd().GetParams();
  if (iterations != 1 || offset != 0 || (params.GetCount() > 0 && params[0]->GetArraySize() > 1)) {
    Cmd().ExecuteBatch(iterations, offset);
  } else {
    // A plain execution sets the batch properties back to one iteration at offset 0, so values
    // left by an earlier batch cannot affect it.
    Cmd().SetProp(JWProps::prBatchIters, Variant(std::int32_t(1)));
    Cmd().SetProp(JWProps::prBatchOffset, Variant(std::int32_t(0)));
    Cmd().Execute();
  }
  // Only a break requested after execution counts; DoBeforeFetch turns it into an exception at the
  // next fetch.
  BreakFetchRequested = false;
}

void TJWRecordSet::InternalClose() {
  AllFetched = false;
  FieldsInfoLoaded = false;
  FreeFetchBuffer();
  // A nonempty SavedSQL means the command's text was replaced for the smart fetch. The text is
  // restored before the saved copy is cleared, and the cleared copy makes a second close skip this
  // step.
  if (SmartFetchState != sfNone && !SavedSQL.empty()) {
    SmartFetchState = sfMetaInfo;
    DataByKeyChecked = false;
    RestoreSavedSQL();
    SavedSQL.clear();
  }
}

// The live block is allocated stand-alone, so it is freed here by itself. The pointer is then
// nulled, which lets FetchLiveBlock allocate a new one. RefSlots and its free index are reset
// together, as slot numbers refer to rows that are going away.
void TJWRecordSet::FreeData() {
  LiveBlockStart = nullptr;
  RefSlots.clear();
  NextFreeRefSlot = 0;
  if (LiveBlockBuffer && BlockManager) BlockManager->FreeBlock(LiveBlockBuffer, true);
  LiveBlockBuffer = nullptr;
  TMemData::FreeData();
}

// A clone does nothing here. Unless a full reopen is required, the rows are dropped and the
// command is executed again while the field descriptors stay in place.
void TJWRecordSet::Reopen() {
  if (IsClone()) return;
  if (IsFullReopen()) {
    TMemData::Reopen();
    return;
  }
  // The cursor has to go back to csBound before executing; otherwise the state left by the last
  // fetch, such as csFetched, would still be in force.
  if (Cmd().GetCursorState() > csBound) Cmd().SetCursorState(csBound);
  FreeData();
  InitData();
  if (OnBeforeReopen) OnBeforeReopen();
  InternalOpen(true);
  // The filter is applied after the open, because the rows it tests have only now arrived.
  if (IsFiltered()) FilterUpdated();
}

// Both members are reset together: DoFetch and FetchLiveBlock allocate a buffer only when the size
// is 0 and the pointer is null.
void TJWRecordSet::FreeFetchBuffer() {
  FetchBuffer.reset();
  FetchBufferSize = 0;
}

// ---- Properties ----

bool TJWRecordSet::SetProp(int prop, const Variant& value) {
  using namespace JWProps;
  switch (prop) {
    case prUniDirectional:
      UniDirectional = value.AsBoolean();
      // One-way reading keeps a single block in memory, so fetch-all is switched off. Setting the
      // property back to false does not switch it on again.
      if (UniDirectional) FetchAllOption = false;
      return true;
    case prFetchRows: {
      const std::int32_t rows = value.AsInteger();
      // Setting the same row count again keeps the current buffer; only a real change discards it.
      if (rows != FetchRows) {
        FreeFetchBuffer();
        FetchRows = rows;
      }
      return true;
    }
    case prFetchAll:
      // The request is ignored while the option is locked and forced to false for a unidirectional
      // set. The call reports success in both cases, so read the property back to learn the value
      // in force.
      if (!FetchAllLocked) FetchAllOption = value.AsBoolean() && !UniDirectional;
      return true;
    case prLongStrings:
      LongStrings = value.AsBoolean();
      return true;
    case prFlatBuffers:
      FlatBuffers = value.AsBoolean();
      return true;
    case prIndexFieldNames: {
      // Refused before it is stored, so a unidirectional record set never
      // holds a sort order it cannot apply.
      const std::string text = value.AsString();
      if (UniDirectional && !TrimStr(text).empty())
        throw Exception(RNConsts::sindexfieldnameswithunidirectional);
      SetIndexFieldNames(text);
      return true;
    }
    case prRefreshOption30:
      RefreshOption30 = value.AsBoolean();
      return true;
    case prFetchAllLocked:
      FetchAllLocked = value.AsBoolean();
      return true;
    case prDetectReadOnly:
      DetectReadOnlyFields = value.AsBoolean();
      return true;
    case prForceFieldsInfo:
      ForceFieldsInfo = value.AsBoolean();
      return true;
    case prFieldOrigins:
      FieldOrigins = static_cast<TFieldOrigins>(value.AsInteger());
      return true;
    case prRecordSetOption41:
      // Accepted without storing anything, so that setting it is not reported as an unknown
      // property.
      return true;
    case prEncryptedFields:
      EncryptedFields = value.AsString();
      return true;
    case prRefreshOption81:
      RefreshOption81 = value.AsBoolean();
      return true;
    case prRecordSetOption82:
      Option82 = value.AsBoolean();
      return true;
    case prKeyFields:
      KeyFields = value.AsString();
      // Both the normal and the alternate key list were derived from the old names, so both are
      // rebuilt at the next request.
      KeyFieldsCacheValid[0] = KeyFieldsCacheValid[1] = false;
      return true;
    case prUpdatingTable:
      UpdatingTable = value.AsString();
      ClearFieldCaches();
      FieldsInfoLoaded = false;
      // Everything derived from the old table is dropped. An active set finds its table and
      // identity field again at once; a closed one leaves that to EnsureFieldsInfo.
      UpdatingTableIndex = -1;
      IdentityField = nullptr;
      if (Active) {
        DetectUpdatingTable();
        DetectIdentityField();
      }
      return true;
    case prPrefetchedFields:
      PrefetchedFields = value.AsString();
      return true;
    case prLiveBlock:
      LiveBlock = value.AsBoolean();
      return true;
    case prTrackChangedFields:
      TrackChangedFields = value.AsBoolean();
      return true;
    default:
      JWAccess::UnknownProp(prop);
  }
}

// Only some of the properties that SetProp accepts can be read back here; prFetchRows and
// prUniDirectional, for instance, go to UnknownProp.
bool TJWRecordSet::GetProp(int prop, Variant& value) {
  using namespace JWProps;
  switch (prop) {
    case prFetchAll:
      value = FetchAllOption;
      return true;
    case prRefreshOption30:
      value = RefreshOption30;
      return true;
    case prDetectReadOnly:
      value = DetectReadOnlyFields;
      return true;
    case prForceFieldsInfo:
      value = ForceFieldsInfo;
      return true;
    case prFieldOrigins:
      value = std::int32_t(FieldOrigins);
      return true;
    case prRefreshOption81:
      value = RefreshOption81;
      return true;
    case prRecordSetOption82:
      value = Option82;
      return true;
    case prKeyFields:
      value = KeyFields;
      return true;
    case prTrackChangedFields:
      value = TrackChangedFields;
      return true;
    default:
      JWAccess::UnknownProp(prop);
  }
}

std::uint16_t TJWRecordSet::GetBlockItemCount() const {
  // Keeps the block size between 1 and MaxBlockItems, so a FetchRows of 0 or -5 gives blocks of
  // one row, and the narrowing cast works on a bounded value.
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(FetchRows, 1, MaxBlockItems));
}

// Covers the order of calls that SetProp cannot catch: a sort order stored first and the set made
// unidirectional afterwards.
void TJWRecordSet::CheckIndexFieldNames() {
  if (UniDirectional && !TrimStr(GetIndexFieldNames()).empty())
    throw Exception(RNConsts::sindexfieldnameswithunidirectional);
}

void TJWRecordSet::InitSortColumn(TSortColumn& column) {
  TMemData::InitSortColumn(column);
  if (const TJWConnection* connection = GetConnection())
    column.SortType = static_cast<TSortType>(connection->DefaultSortType);
}

void TJWRecordSet::SortItems() {
  // A set that was reordered earlier still goes to the inherited sort when its sort columns are
  // gone, and in that case no further rows are fetched.
  if (!HasSortColumns() && !Reordered) return;
  // The order covers the whole result: rows still on the server would
  // otherwise arrive after the sorted ones.
  if (HasSortColumns()) FetchAll();
  TMemData::SortItems();
}

// ---- Descriptors and layout ----

void TJWRecordSet::ClearFieldCaches() {
  // For the key fields, slot 1 holds the alternate list; for the data fields, it holds the list
  // for a nonzero kind.
  for (int i = 0; i < 2; ++i) {
    KeyFieldsCache[i].clear();
    KeyFieldsCacheValid[i] = false;
    DataFieldsCache[i].clear();
    DataFieldsCacheValid[i] = false;
  }
}

// The caches and the identity and first key pointers refer to descriptors, so they are dropped
// before the inherited call clears those descriptors.
void TJWRecordSet::ClearFields() {
  ClearFieldCaches();
  IdentityField = nullptr;
  FirstKeyField = nullptr;
  EncryptedFieldCount = 0;
  TMemData::ClearFields();
}

// The order matters: mapping rules are matched against descriptors that the inherited call has
// built, and the encrypted fields are set up after that.
void TJWRecordSet::InitFieldDescs() {
  ClearFieldCaches();
  IdentityField = nullptr;
  FirstKeyField = nullptr;
  TMemData::InitFieldDescs();
  ApplyMapRules();
  SetupEncryptedFields();
}

// Appends the service areas behind the field data and the null indicators. With 40 bytes of those,
// 9 fields, change tracking and smart fetch but no encryption: change bits at 40 take 2 bytes, the
// fetched status is at 42, the slot at 43, the item pointer at 47, the end at 55, and the size
// rounds up to 56.
void TJWRecordSet::InitRecordSize() {
  TMemData::InitRecordSize();
  std::int32_t pos = DataSize + GetIndicatorSize();
  const int count = Fields->GetCount();
  if (TrackChangedFields && count > 0) {
    ChangedBitsPos = pos;
    // One bit for each field, rounded up to whole bytes: 8 fields give 7 / 8 + 1 = 1 byte, 9
    // fields give 8 / 8 + 1 = 2.
    pos += (count - 1) / 8 + 1;
  }
  if (EncryptedFieldCount > 0) {
    EncryptedBitsPos = pos;
    pos += (EncryptedFieldCount - 1) / 8 + 1;
  }
  if (SmartFetchState != sfNone) {
    FetchedStatusPos = pos;
    RefSlotPos = pos + 1;
    ItemRefPos = pos + 5;
    // One status byte, a 4-byte slot number and 8 bytes for the item pointer. The slot and the
    // pointer may lie at odd addresses, so they are written with Store and StorePtr.
    pos += 13;
  }
  // An odd size is rounded up to the next even one.
  RecordSize = pos + (pos & 1);
}

// A newly made record has nothing waiting on the server, so it starts as fsFetched with no slot,
// while InitItem marks fetched rows fsNotFetched. The item pointer is left for PutRecord to fill
// in.
void TJWRecordSet::InitRecord(void* recBuf) {
  TMemData::InitRecord(recBuf);
  std::uint8_t* rec = Bytes(recBuf);
  if (TrackChangedFields && Fields->GetCount() > 0)
    std::memset(rec + ChangedBitsPos, 0, std::size_t((Fields->GetCount() - 1) / 8 + 1));
  if (EncryptedFieldCount > 0) std::memset(rec + EncryptedBitsPos, 0, std::size_t((EncryptedFieldCount - 1) / 8 + 1));
  if (SmartFetchState != sfNone) {
    rec[FetchedStatusPos] = fsFetched;
    Store<std::int32_t>(rec + RefSlotPos, -1);
  }
}

// Field numbers start at 1: field 10 is bit 9, which is mask 2 in the second byte. Without
// tracking, or for a number outside the list, the answer is false, because no bit was reserved.
bool TJWRecordSet::GetChanged(TFieldDesc* field, void* recBuf) {
  if (!TrackChangedFields || field->FieldNo < 1 || field->FieldNo > Fields->GetCount()) return false;
  const int bit = field->FieldNo - 1;
  return (Bytes(recBuf)[ChangedBitsPos + bit / 8] & (1u << (bit % 8))) != 0;
}

// Uses the same bit position as GetChanged and leaves the neighbouring fields' bits as they are.
// It does nothing when no bit was reserved.
void TJWRecordSet::SetChanged(TFieldDesc* field, void* recBuf, bool value) {
  if (!TrackChangedFields || field->FieldNo < 1 || field->FieldNo > Fields->GetCount()) return;
  const int bit = field->FieldNo - 1;
  std::uint8_t& b = Bytes(recBuf)[ChangedBitsPos + bit / 8];
  b = value ? std::uint8_t(b | (1u << (bit % 8))) : std::uint8_t(b & ~(1u << (bit % 8)));
}

void TJWRecordSet::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  TMemData::SetNull(field, recBuf, value);
  // The encrypted mark is the opposite of the null state: a null has no value to encrypt, and a
  // field that gets a value is marked again.
  if (EncryptedFieldCount > 0) SetFieldEncrypted(field, recBuf, !value);
}

void TJWRecordSet::InitItem(PItemHeader item) {
  TMemData::InitItem(item);
  if (SmartFetchState != sfNone) {
    std::uint8_t* rec = Bytes(TBlockManager::GetRecordPtr(item));
    // In smart fetch a row first arrives without its full data, so it is marked as not fetched,
    // has no slot (-1) and carries a pointer to its own item header.
    rec[FetchedStatusPos] = fsNotFetched;
    Store<std::int32_t>(rec + RefSlotPos, -1);
    StorePtr(rec + ItemRefPos, item);
  }
}

void TJWRecordSet::PutRecord(void* recBuf) {
  // The buffer may have been filled from another item or by InitRecord, so the pointer is set to
  // the current item before the record is stored.
  if (SmartFetchState != sfNone && CurrentItem) StorePtr(Bytes(recBuf) + ItemRefPos, CurrentItem);
  TMemData::PutRecord(recBuf);
}

// ---- Fetching ----

void TJWRecordSet::FetchBlock(PBlockHeader, bool, std::int32_t& rowsFetched) { rowsFetched = 0; }

// Complex fields hold pointers. Nulling them before the fetch lets the cleanup paths walk the
// whole block, including rows that were never filled.
void TJWRecordSet::InitBlock(PBlockHeader block) {
  if (!HasComplexFields) return;
  for (int i = 0; i < static_cast<int>(block->ItemCount); ++i) {
    std::uint8_t* rec = Bytes(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, i)));
    for (TFieldDesc* f : ComplexRecordFields()) StorePtr(rec + f->DataOffset, nullptr);
  }
}

// The count lets a caller stop at the rows in use or cover the whole block after a failed fetch.
void TJWRecordSet::FreeBlockComplexFields(PBlockHeader block, int count) {
  if (!HasComplexFields) return;
  for (int i = 0; i < count; ++i) FreeComplexFields(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, i)), true);
}

// Takes the block's free items out of the shared free list. This has to come before the block is
// released or reused, or the list would keep links into memory that no longer holds free items.
void TJWRecordSet::UnlinkFreeItems(PBlockHeader block) {
  for (int i = 0; i < static_cast<int>(block->ItemCount); ++i) {
    PItemHeader item = BlockManager->ItemAt(block, i);
    if (item->Flag != ItemFlagFree) continue;
    // An item can be flagged free without being in the list, so a missing Prev alone does not make
    // it the head; the head moves only when it is this very item.
    if (item->Prev)
      item->Prev->Next = item->Next;
    else if (BlockManager->FirstFree == item)
      BlockManager->FirstFree = item->Next;
    if (item->Next) item->Next->Prev = item->Prev;
    item->Flag = 0;
  }
}

void TJWRecordSet::DiscardBlock(PBlockHeader block, bool standAlone) {
  UnlinkFreeItems(block);
  BlockManager->FreeBlock(block, standAlone);
}

namespace {

// Every item header of a block fresh for a fetch: not in use, not free.
void ResetBlockItems(TBlockManager& manager, PBlockHeader block) {
  for (int i = 0; i < static_cast<int>(block->ItemCount); ++i) {
    PItemHeader item = manager.ItemAt(block, i);
    item->Block = block;
    item->Prev = nullptr;
    item->Next = nullptr;
    item->Rollback = nullptr;
    // With no flag set, UnlinkFreeItems passes over the item if the fetch fails before the rows
    // are linked.
    item->Flag = 0;
  }
  block->UsedItems = 0;
}

}  // namespace

// Calls the overridden FetchBlock and checks its row count. An exception from FetchBlock leaves
// InFetchBlock set, so the callers clear it in their handlers.
void TJWRecordSet::FetchCheckedBlock(PBlockHeader block, bool fetchBack) {
  InFetchBlock = true;
  RowsFetched = 0;
  FetchBlock(block, fetchBack, RowsFetched);
  InFetchBlock = false;
  // The count is used as an index limit for the block's items; a larger one would make
  // LinkFetchedRows run past the end of the block.
  if (RowsFetched < 0 || RowsFetched > static_cast<std::int32_t>(block->ItemCount))
    AssertionFailed(FormatStr("FetchBlock reported %d rows for a block of %d", RowsFetched, int(block->ItemCount)));
}

// Reads one block of rows and links it into the list. Returns false when no rows came or when
// ProcessFetchedException has dealt with the error; other errors are undone and thrown on.
bool TJWRecordSet::DoFetch(bool fetchBack) {
  if (Cmd().GetCursorState() < csFetching) Cmd().SetCursorState(csFetching);
  if (!CanFetch(fetchBack)) return false;
  if (SmartFetchState == sfDataByKey) return FetchLiveBlock();

  const std::uint16_t itemCount = GetBlockItemCount();
  // Taken before a reused block empties the list, so that row numbers continue: after a last row
  // numbered 25, the next block starts at 26.
  const std::int32_t lastOrder = LastItem ? LastItem->Order : 0;
  PBlockHeader block = nullptr;
  bool isNew = false;
  // In the one-block modes, the first block is overwritten by each later fetch; otherwise every
  // fetch adds a block.
  const bool reused = BlockManager->FirstBlock && (UniDirectional || RequireFetchAll());
  if (reused) {
    block = BlockManager->FirstBlock;
    // The old rows' complex values must be freed now, because InitBlock will overwrite the only
    // pointers to them.
    FreeBlockComplexFields(block, static_cast<int>(block->UsedItems));
    // The block's items leave the list; its free items leave the free list.
    UnlinkFreeItems(block);
    if (block->ItemCount != itemCount) {
      BlockManager->ReAllocBlock(block, itemCount);
      isNew = true;
    }
    // The list pointed into the block being overwritten, so it is emptied before new rows arrive.
    FirstItem = nullptr;
    LastItem = nullptr;
    CurrentItem = nullptr;
  } else {
    BlockManager->AllocBlock(block, itemCount);
    isNew = true;
  }
  ResetBlockItems(*BlockManager, block);
  if (isNew && FetchBufferSize == 0 && !FetchBuffer) AllocFetchBuffer();
  InitBlock(block);
  // Kept for undo. For a reused block both are null here, as its old rows cannot be brought back.
  PItemHeader savedFirst = FirstItem;
  PItemHeader savedLast = LastItem;

  // Restores the list to its state before the fetch. It covers all items of the block, not just
  // the fetched ones, as InitBlock made every complex pointer valid to free.
  auto undo = [&]() {
    InFetchBlock = false;
    FreeBlockComplexFields(block, static_cast<int>(block->ItemCount));
    if (BlockManager->FirstBlock) {
      DiscardBlock(block, false);
      FirstItem = savedFirst;
      LastItem = savedLast;
      // The new block may already have been joined to the list, so the outer links of the old ends
      // are cut again.
      if (FirstItem) FirstItem->Prev = nullptr;
      if (LastItem) LastItem->Next = nullptr;
      if (reused) CurrentItem = nullptr;
    }
    if (!BlockManager->FirstBlock) InitData();
  };

  try {
    FetchCheckedBlock(block, fetchBack);
    if (RowsFetched > 0) {
      // DirectFetch on a reused block leaves the rows out of the item list; they are only passed
      // to ProcessFetchedBlock.
      if (!(DirectFetch && reused)) LinkFetchedRows(block, RowsFetched, fetchBack, reused, lastOrder);
      ProcessFetchedBlock(block, fetchBack);
      if (IsFetchFinished()) FreeFetchBuffer();
      return true;
    }
    // An empty result gives the block back at once, so no block without rows stays in the list.
    FreeBlockComplexFields(block, static_cast<int>(block->ItemCount));
    DiscardBlock(block, false);
    FreeFetchBuffer();
    ProcessNoResult(fetchBack);
    if (!BlockManager->FirstBlock) InitData();
    return false;
  } catch (const std::exception& e) {
    undo();
    if (!ProcessFetchedException(e)) throw;
    return false;
  } catch (...) {
    undo();
    throw;
  }
}

// Turns a filled block into list items: the fetched rows become used items and the rest go to the
// free list. A block of 25 with 10 rows gives 10 used and 15 free items. Rows are then numbered,
// joined to the list, decrypted and filtered, in that order.
void TJWRecordSet::LinkFetchedRows(PBlockHeader block, std::int32_t rows, bool fetchBack, bool reused,
                                   std::int32_t lastOrder) {
  const int n = static_cast<int>(block->ItemCount);
  for (int i = 0; i < rows; ++i) {
    PItemHeader item = BlockManager->ItemAt(block, i);
    item->Block = block;
    item->Flag = ItemFlagUsed;
    InitItem(item);
  }
  for (int i = rows; i < n; ++i) {
    PItemHeader item = BlockManager->ItemAt(block, i);
    item->Block = block;
    item->Flag = ItemFlagFree;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->Prev = nullptr;
    // The spare item is pushed on the head of the shared free list, so Next is now a free-list
    // link and no longer a row link.
    item->Next = BlockManager->FirstFree;
    if (BlockManager->FirstFree) BlockManager->FirstFree->Prev = item;
    BlockManager->FirstFree = item;
    if (HasComplexFields) FreeComplexFields(TBlockManager::GetRecordPtr(item), true);
  }
  block->UsedItems = static_cast<decltype(block->UsedItems)>(rows);
  for (int i = 0; i < rows; ++i) {
    PItemHeader item = BlockManager->ItemAt(block, i);
    item->Prev = i > 0 ? BlockManager->ItemAt(block, i - 1) : nullptr;
    item->Next = i + 1 < rows ? BlockManager->ItemAt(block, i + 1) : nullptr;
  }
  PItemHeader first = BlockManager->ItemAt(block, 0);
  PItemHeader last = BlockManager->ItemAt(block, rows - 1);

  // A block read backwards goes before the first row and is numbered downwards from its last row.
  // If the first row has order 51, a block of 25 gets 50 down to 26. With an empty list, the
  // numbering starts at RecordCount.
  if (fetchBack) {
    std::int32_t order = 0;
    if (FirstItem) {
      last->Next = FirstItem;
      FirstItem->Prev = last;
      order = FirstItem->Order - 1;
    } else {
      order = RecordCount;
      LastItem = last;
    }
    for (PItemHeader item = last; item; item = item->Prev) item->Order = order--;
    FirstItem = first;
  } else {
    PItemHeader pred = nullptr;
    std::int32_t order = 1;
    // In the one-block modes the new block becomes the whole list. Only a reused block continues
    // the earlier numbering; the first one starts at 1.
    if (UniDirectional || RequireFetchAll() || !FirstItem) {
      FirstItem = first;
      if (reused) order = lastOrder + 1;
    } else {
      pred = LastItem;
      // If the old last item has been freed, its Next belongs to the free list, and writing to it
      // would break that list.
      if (pred->Flag != ItemFlagFree) pred->Next = first;
      first->Prev = pred;
      order = pred->Order + 1;
    }
    for (PItemHeader item = first; item; item = item->Next) item->Order = order++;
    LastItem = last;
  }
  FirstItem->Prev = nullptr;
  LastItem->Next = nullptr;
  // Decryption comes before the cached buffers are updated and the filter is applied, so both work
  // on the decrypted rows.
  if (Encryptor && EncryptedFieldCount > 0)
    for (int i = 0; i < rows; ++i) DecryptRecord(BlockManager->ItemAt(block, i));
  UpdateCachedBuffers(first, last);
  FilterFetchedRows(block, rows, fetchBack);
  // A forward block that is not full is the last one. The flag is set after FilterFetchedRows,
  // which counts rows only while AllFetched is false; set earlier, it would leave this block out
  // of RecordCount. A last block that happens to be full does not set it.
  if (!fetchBack && rows < n) AllFetched = true;
}

// With a filter and no fetch-all, NumberItems takes over the numbering, starting from the row next
// to the old list: the last one when reading backwards, the first otherwise. In other cases a
// forward block simply adds its rows to RecordCount.
void TJWRecordSet::FilterFetchedRows(PBlockHeader block, std::int32_t count, bool fetchBack) {
  if (IsFiltered() && !FetchAllOption)
    NumberItems(BlockManager->ItemAt(block, fetchBack ? count - 1 : 0), false, fetchBack);
  else if (!fetchBack && !AllFetched)
    RecordCount += count;
}

// Gives a pending break request and the OnBeforeFetch callback a chance to stop the fetch: the
// first raises an exception, the second cancels quietly.
void TJWRecordSet::DoBeforeFetch(bool& cancel) {
  if (BreakFetchRequested) throw Exception(RNConsts::sopeningwascanceled);
  cancel = false;
  if (!OnBeforeFetch) return;
  OnBeforeFetch(cancel);
  if (cancel) {
    const TCursorState state = Cmd().GetCursorState();
    // Marking the cursor as fetched makes IsFetchFinished true, so later fetches stop at once
    // instead of asking the callback again.
    if (state == csFetching || state == csFetchingAll) Cmd().SetCursorState(csFetched);
  }
}

void TJWRecordSet::DoAfterFetch() {
  if (OnAfterFetch) OnAfterFetch();
  SyncClones();
}

// The entry point for reading a block, with events, clone locking and end flags around DoFetch. It
// returns false at the end of the data, on cancel, or when DoFetch gives no rows.
bool TJWRecordSet::Fetch(bool fetchBack) {
  TCloneLockGuard guard(LockClones());
  if (IsClone()) {
    // A clone has no rows of its own to read; its source does the fetch and SyncClones passes the
    // result on.
    auto* source = dynamic_cast<TMemData*>(CloneSource);
    return source ? source->Fetch(fetchBack) : false;
  }
  if (IsFetchFinished()) return false;
  bool result = false;
  try {
    bool cancel = false;
    DoBeforeFetch(cancel);
    if (cancel) return false;
    try {
      result = DoFetch(fetchBack);
    } catch (...) {
      // The after-fetch step runs on failure as well, so the callback is paired with each fetch
      // that was started and the clones are still synchronized.
      DoAfterFetch();
      throw;
    }
    DoAfterFetch();
  } catch (...) {
    // A failed fetch marks the end of the set in the direction of reading, so navigation stops
    // there.
    if (fetchBack)
      FBOF = true;
    else
      FEOF = true;
    throw;
  }
  if (Cmd().GetCursorState() == csFetched && AutoCloseCursor()) {
    // The type is saved across the unprepare, because IsCursorCommand and RowsReturn still depend
    // on it while the fetched rows are in use.
    const TCommandType type = Cmd().CommandType;
    InternalUnprepare();
    Cmd().CommandType = type;
    Prepared = false;
  }
  return result;
}

void TJWRecordSet::FetchAll() {
  // Ends at the first false from Fetch, which also covers a cancel by the callback; the set is
  // then not necessarily complete.
  while (Fetch(false)) {
  }
}

// Moves to the next visible row, fetching more blocks as needed. With no more rows, CurrentItem
// becomes null and FEOF is set. A null buffer moves the position without copying a record.
void TJWRecordSet::GetNextRecord(void* recBuf) {
  if (GetEOF()) return;
  const bool oneBlock = UniDirectional || RequireFetchAll();
  PItemHeader item = CurrentItem ? CurrentItem->Next : FirstItem;
  if (!FirstItem) {
    if (!Fetch(false)) {
      CurrentItem = nullptr;
      FEOF = true;
      return;
    }
    item = FirstItem;
  }
  for (;;) {
    while (!item) {
      // Remembered before the fetch, as new rows are appended behind it. In the one-block modes
      // that item has been overwritten, so reading goes on from FirstItem instead.
      PItemHeader oldLast = LastItem;
      if (!Fetch(false)) {
        CurrentItem = nullptr;
        FEOF = true;
        return;
      }
      item = (oneBlock || !oldLast) ? FirstItem : oldLast->Next;
    }
    // Omitted rows are skipped; if a whole block is omitted, the inner loop fetches the next one.
    if (!IsItemOmitted(item)) break;
    item = item->Next;
  }
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  if (recBuf) BlockManager->GetRecord(item, recBuf);
}

// A unidirectional set has given up its earlier rows, so stepping back only moves to the position
// before the first row.
void TJWRecordSet::GetPriorRecord(void* recBuf) {
  if (UniDirectional) {
    FBOF = true;
    CurrentItem = nullptr;
    return;
  }
  TMemData::GetPriorRecord(recBuf);
}

void TJWRecordSet::DeleteRecord() {
  if (!UniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  // What follows handles the unidirectional set. If a next row is in memory, removing the record
  // is enough; at the end of the block, the next block is fetched and its first row becomes
  // current.
  if (!CurrentItem) return;
  DoDeleteRecord();
  if (CurrentItem->Next) {
    RemoveRecord();
    return;
  }
  RemoveRecord();
  if (Fetch(false)) {
    CurrentItem = FirstItem;
    FBOF = false;
    FEOF = false;
  }
}

// Changing the filter keeps the end flag only if nothing remains to be fetched. Otherwise it is
// cleared, because rows still on the server may pass the new filter and GetNextRecord must be able
// to ask for them.
void TJWRecordSet::FilterUpdated() {
  const bool wasEOF = FEOF;
  TMemData::FilterUpdated();
  FEOF = wasEOF && IsFetchFinished();
}

// Gives back the rows ahead of the current one, in whole blocks. The block that holds the current
// row stays; with no current row, all blocks go.
void TJWRecordSet::ReleaseFetchedRows() {
  if (!CurrentItem) {
    for (PItemHeader item = FirstItem; item; item = item->Next)
      if (HasComplexFields) FreeComplexFields(TBlockManager::GetRecordPtr(item), true);
    BlockManager->FreeAllBlocks();
    FirstItem = nullptr;
    LastItem = nullptr;
    return;
  }
  PBlockHeader current = CurrentItem->Block;
  std::vector<PBlockHeader> released;
  PItemHeader item = FirstItem;
  while (item && item->Block != current) {
    const PBlockHeader block = item->Block;
    // A block is recorded once and released only after the walk, since the items being walked,
    // with their Next links, lie inside it.
    if (std::find(released.begin(), released.end(), block) == released.end()) released.push_back(block);
    if (HasComplexFields) FreeComplexFields(TBlockManager::GetRecordPtr(item), true);
    item = item->Next;
  }
  FirstItem = item;
  if (FirstItem) FirstItem->Prev = nullptr;
  for (PBlockHeader block : released) DiscardBlock(block, false);
}

// Counterpart of DoFetch for the data-by-key query. Its rows go into one stand-alone block that is
// kept between calls and never joined to FirstItem or LastItem, so the main list is untouched.
bool TJWRecordSet::FetchLiveBlock() {
  const std::uint16_t itemCount = GetBlockItemCount();
  bool isNew = false;
  // The block is replaced only when it is too small; a larger one is used again as it is.
  if (LiveBlockBuffer && LiveBlockBuffer->ItemCount < itemCount) {
    BlockManager->FreeBlock(LiveBlockBuffer, true);
    LiveBlockBuffer = nullptr;
  }
  if (!LiveBlockBuffer) {
    BlockManager->AllocBlock(LiveBlockBuffer, itemCount, true);
    isNew = true;
  }
  PBlockHeader block = LiveBlockBuffer;
  ResetBlockItems(*BlockManager, block);
  if (isNew && FetchBufferSize == 0 && !FetchBuffer) AllocFetchBuffer();
  InitBlock(block);
  try {
    FetchCheckedBlock(block, false);
  } catch (const std::exception& e) {
    InFetchBlock = false;
    FreeBlockComplexFields(block, static_cast<int>(block->ItemCount));
    if (!ProcessFetchedException(e)) throw;
    return false;
  }
  // No rows is a normal result here: the block is kept for the next query, unlike in DoFetch.
  if (RowsFetched == 0) {
    FreeBlockComplexFields(block, static_cast<int>(block->ItemCount));
    ProcessNoResult(false);
    return false;
  }
  const int rows = RowsFetched;
  for (int i = 0; i < static_cast<int>(block->ItemCount); ++i) {
    PItemHeader item = BlockManager->ItemAt(block, i);
    item->Block = block;
    if (i < rows) {
      item->Flag = ItemFlagUsed;
      InitItem(item);
      item->Prev = i > 0 ? BlockManager->ItemAt(block, i - 1) : nullptr;
      item->Next = i + 1 < rows ? BlockManager->ItemAt(block, i + 1) : nullptr;
    } else {
      // Flagged free but deliberately not put on the shared free list, so that new records cannot
      // be placed in the live block.
      item->Flag = ItemFlagFree;
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
    }
  }
  block->UsedItems = static_cast<decltype(block->UsedItems)>(rows);
  if (Encryptor && EncryptedFieldCount > 0)
    for (int i = 0; i < rows; ++i) DecryptRecord(BlockManager->ItemAt(block, i));
  ProcessFetchedBlock(block, false);
  return true;
}

// ---- Updating table, key and data fields ----

void TJWRecordSet::DetectUpdatingTable() {
  // The name is normalized before the lookup so that it has the same form as the names in the
  // table list.
  const std::string name = Cmd().GetSQLInfo().NormalizeName(UpdatingTable);
  UpdatingTableAdded = false;
  if (TablesInfo->GetCount() > 0) {
    // With tables known but none named, the first one is taken as the updating table.
    if (name.empty()) {
      UpdatingTableIndex = 0;
      return;
    }
    // Tried in turn as a table name, as an alias, and through FindTableInfoIndex; a name that none
    // of them finds is an error.
    int index = TablesInfo->IndexByName(name);
    if (index < 0) index = TablesInfo->IndexByAlias(name);
    if (index < 0) index = FindTableInfoIndex(name);
    if (index < 0) throw Exception(FormatStr(RNConsts::sbadupdatingtable, name.c_str()));
    UpdatingTableIndex = index;
  } else if (!name.empty()) {
    // The statement gave no tables, but one was named: an entry is made for it, and the flag
    // records that it did not come from the statement.
    TablesInfo->Add()->SetTableName(name);
    UpdatingTableIndex = 0;
    UpdatingTableAdded = true;
  } else {
    UpdatingTableIndex = -1;
  }
}

TJWTableInfo* TJWRecordSet::GetUpdatingTableInfo() const {
  // The index can be -1, or out of date after the list was cleared, so it is checked against the
  // current count on each call.
  if (TablesInfo->GetCount() == 0 || UpdatingTableIndex < 0 || UpdatingTableIndex >= TablesInfo->GetCount())
    return nullptr;
  return TablesInfo->GetItem(UpdatingTableIndex);
}

// Takes the first auto-increment data field whose TableInfo is the updating table. The match is by
// pointer, so the fields must have been assigned to their tables first.
void TJWRecordSet::DetectIdentityField() {
  IdentityField = nullptr;
  TJWTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  for (int i = 0; i < Fields->GetCount(); ++i) {
    TJWFieldDesc* f = AsJW(Fields->GetItem(i));
    if (f && f->FieldDescKind == fdkData && f->IsAutoIncrement && f->TableInfo == table) {
      IdentityField = f;
      return;
    }
  }
}

void TJWRecordSet::FindFirstKeyField() {
  FirstKeyField = nullptr;
  if (KeyFields.empty()) return;
  // Positions are 1-based, and ExtractFieldName moves pos past the name it returns. Only the first
  // name in KeyFields is looked at here.
  int pos = 1;
  const std::string name = Cmd().GetSQLInfo().NormalizeName(ExtractFieldName(KeyFields, pos), false, true);
  FirstKeyField = AsJW(FindField(name));
}

// Resolves a list of names to descriptors in the order given. Empty names are skipped; unknown
// ones raise an error or are left out, as the caller chooses.
void TJWRecordSet::ParseFieldNames(TJWFieldDescList& fields, const std::string& text, bool raiseIfUnknown) {
  fields.clear();
  TSQLInfo& info = Cmd().GetSQLInfo();
  int pos = 1;
  while (pos <= static_cast<int>(text.size())) {
    const std::string name = info.NormalizeName(ExtractFieldName(text, pos), false, true);
    if (name.empty()) continue;
    TJWFieldDesc* f = AsJW(FindField(name));
    if (f)
      fields.push_back(f);
    else if (raiseIfUnknown)
      throw Exception(FormatStr(RNConsts::sfieldnotfound, name.c_str()));
  }
}

// Explicit KeyFields win, then the identity field, then detection through the callback. The list
// is cached only after it was built without an exception, so a failure is tried again next time.
void TJWRecordSet::GetKeyFieldDescs(TJWFieldDescList& keyFields, bool useAlternate) {
  // The alternate slot is used only when the caller asks for it and UseAlternateKeyFields agrees.
  const int a = (useAlternate && UseAlternateKeyFields()) ? 1 : 0;
  if (KeyFieldsCacheValid[a]) {
    keyFields = KeyFieldsCache[a];
    return;
  }
  if (!KeyFields.empty())
    ParseFieldNames(keyFields, KeyFields, true);
  else if (!IdentityField)
    DetectKeyFieldDescs(keyFields, a == 1);
  else
    keyFields = {IdentityField};
  KeyFieldsCache[a] = keyFields;
  KeyFieldsCacheValid[a] = true;
}

void TJWRecordSet::DetectKeyFieldDescs(TJWFieldDescList& keyFields, bool) {
  keyFields.clear();
  TJWTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  if (!OnGetKeyFields) AssertionFailed("The record set has no key-fields callback");
  std::string names;
  OnGetKeyFields(names, table->TableName(), false);
  // Key names come from the table, not from the query, so a key column the query does not select
  // is left out without an error.
  ParseFieldNames(keyFields, names, false);
}

void TJWRecordSet::GetDataFieldDescs(TJWFieldDescList& dataFields, int kind) {
  // Any nonzero kind shares the second slot; detection treats such kinds alike, since it tests
  // only for 0.
  const int k = kind == 0 ? 0 : 1;
  if (DataFieldsCacheValid[k]) {
    dataFields = DataFieldsCache[k];
    return;
  }
  DetectDataFieldDescs(dataFields, kind);
  DataFieldsCache[k] = dataFields;
  DataFieldsCacheValid[k] = true;
}

// Collects the fields that can be written. Kind 0 accepts only fields of the updating table; other
// kinds accept fields of any table.
void TJWRecordSet::DetectDataFieldDescs(TJWFieldDescList& dataFields, int kind) {
  dataFields.clear();
  TJWTableInfo* table = GetUpdatingTableInfo();
  TJWFieldDesc* lastTaken = nullptr;
  for (int i = 0; i < Fields->GetCount(); ++i) {
    TFieldDesc* f = Fields->GetItem(i);
    TFieldDesc* candidate = nullptr;
    if (f->HasParent()) {
      if (!f->Updateable) continue;
      candidate = f;
      while (candidate->ParentField()) candidate = candidate->ParentField();
      // Children of a complex field stand for their outermost parent. Three updateable children in
      // a row give that parent once, because the last field taken is remembered.
      if (candidate == lastTaken) continue;
    } else {
      // A nested table is let through even when it is not marked updateable.
      if (!f->Updateable && f->DataType() != dtTable) continue;
      candidate = f;
    }
    TJWFieldDesc* c = AsJW(candidate);
    if (!c || c->HasParent() || c->FieldDescKind != fdkData) continue;
    if (kind == 0 && (!c->TableInfo || c->TableInfo != table)) continue;
    // The identity field is judged by CanUpdateIdentityField alone; its ReadOnly flag is not
    // consulted.
    if (c == IdentityField ? !CanUpdateIdentityField() : c->ReadOnly) continue;
    dataFields.push_back(c);
    lastTaken = c;
  }
}

void TJWRecordSet::GetKeyAndDataFields(TKeyAndDataFields& fields, int kind) {
  GetKeyFieldDescs(fields.KeyFieldDescs, false);
  GetDataFieldDescs(fields.DataFieldDescs, kind);
}

void TJWRecordSet::SetFieldsReadOnly() {
  TJWTableInfo* table = GetUpdatingTableInfo();
  for (int i = 0; i < Fields->GetCount(); ++i)
    if (TJWFieldDesc* f = AsJW(Fields->GetItem(i))) f->SetFieldReadOnly(Option82, table);
}

// Loads table details for the fields once. The updating table is found first, then columns are
// tied to tables, and only then can the identity field be matched by table. The flag is set last,
// so a failure is tried again at the next call.
void TJWRecordSet::EnsureFieldsInfo() {
  if (FieldsInfoLoaded) return;
  DetectUpdatingTable();
  if (!SkipColumnsInfo()) {
    TJWColumnsInfo columns;
    Cmd().GetSQLInfo().ParseColumnsInfo(Cmd().GetSQL(), columns);
    RequestFieldsInfo(*TablesInfo, columns);
    AssignFieldsTableInfo(columns);
  }
  DetectIdentityField();
  FieldsInfoLoaded = true;
}

// ---- Data-type mapping ----

TJWMapRule* TJWRecordSet::FindMapRule(const std::string& name, TDataType dbType, std::int32_t dbLength,
                                      std::int32_t dbScale) {
  // A rule for the field's name beats a rule for its type, and at each level the set's own rules
  // come before the connection's.
  TJWConnection* connection = GetConnection();
  if (TJWMapRule* r = MapRules->FindRuleForField(name, dbType, dbLength, dbScale)) return r;
  if (connection)
    if (TJWMapRule* r = connection->GetMapRules().FindRuleForField(name, dbType, dbLength, dbScale)) return r;
  if (TJWMapRule* r = MapRules->FindRuleForType(dbType, dbLength, dbScale)) return r;
  if (connection) return connection->GetMapRules().FindRuleForType(dbType, dbLength, dbScale);
  return nullptr;
}

TJWMapRule* TJWRecordSet::FindMapRuleForField(TJWFieldDesc* field) {
  return FindMapRule(field->Name, field->DBType, field->DBLength, field->DBScale);
}

TOnDemandConverter* TJWRecordSet::GetFieldMapRule(TJWFieldDesc* field, TJWMapRule*& rule) {
  return GetMapRule(field->Name, field->DataType(), field->DBType, field->DBLength, field->DBScale, rule);
}

// Finds the rule for a field and the converter that carries it out. Both come back null when no
// rule applies or the field already has the wanted form; a rule without a converter means that
// none is registered for the pair of types.
TOnDemandConverter* TJWRecordSet::GetMapRule(const std::string& name, TDataType dataType, TDataType dbType,
                                             std::int32_t dbLength, std::int32_t dbScale, TJWMapRule*& rule) {
  rule = FindMapRule(name, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  const TDataType ft = rule->FieldType;
  const bool covers = ft == dataType || (ft == dtString && dataType == dtExtString) ||
                      (ft == dtWideString && dataType == dtExtWideString);
  // A length or scale of -1 in the rule matches anything. For a dtExtString field of length 20, a
  // rule for dtString with length 20 is already met; with length 50 it is not, and a converter is
  // looked up.
  if (covers && (rule->FieldLength == -1 || rule->FieldLength == dbLength) &&
      (rule->FieldScale == -1 || rule->FieldScale == dbScale)) {
    rule = nullptr;
    return nullptr;
  }
  TDataType source = dataType;
  // The variable-length byte kinds use the converters registered for the fixed kinds.
  if (source == dtVarBytes) source = dtBytes;
  if (source == dtExtVarBytes) source = dtExtBytes;
  // The rule may belong to the connection, so the converter manager is taken from the collection
  // that holds the rule; the set's own rules are the fallback.
  auto* rules = dynamic_cast<TJWMapRules*>(rule->Collection);
  TConverterManager* manager = (rules ? rules : MapRules.get())->GetConverterManager();
  return manager ? manager->GetOnDemandConverter(source, ft) : nullptr;
}

TFetchConverter* TJWRecordSet::GetFetchConverter(const std::string& name, TDataType dbType, std::int32_t dbLength,
                                                 std::int32_t dbScale) {
  // Encrypted fields are left out of mapping here as in ApplyMapRules, since what arrives from the
  // server is not yet the real value.
  if (IsEncryptedField(name)) return nullptr;
  TJWMapRule* rule = FindMapRule(name, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  auto* rules = dynamic_cast<TJWMapRules*>(rule->Collection);
  TConverterManager* manager = (rules ? rules : MapRules.get())->GetConverterManager();
  return manager ? manager->FindFetchConverter(dbType, dbLength, dbScale, rule->FieldType) : nullptr;
}

void TJWRecordSet::ApplyMapRules() {
  if (!MapRules->Enabled) return;
  TJWConnection* connection = GetConnection();
  if (MapRules->Count() == 0 && !(connection && connection->GetMapRules().Count() > 0)) return;
  for (int i = 0; i < Fields->GetCount(); ++i) {
    TJWFieldDesc* f = AsJW(Fields->GetItem(i));
    if (!f) continue;
    // Earlier results are cleared first, so a field whose rule has gone returns to plain access.
    f->MapRule = nullptr;
    f->MapConverter = nullptr;
    if (IsEncryptedField(f->Name)) continue;
    TJWMapRule* rule = nullptr;
    TOnDemandConverter* converter = GetFieldMapRule(f, rule);
    if (!rule) continue;
    const TDataType dt = f->DataType();
    bool already = dt == rule->FieldType;
    // For strings, bytes and decimals, the type alone does not decide: the length must match too,
    // and for the decimal kinds also the scale. Here the field's own Length and Scale count, not
    // the database ones.
    if (already && (IsStringKind(dt) || dt == dtBytes || dt == dtVarBytes || dt == dtExtVarBytes || dt == dtBCD ||
                    dt == dtFMTBCD))
      already = rule->FieldLength == -1 || rule->FieldLength == f->Length;
    if (already && (dt == dtBCD || dt == dtFMTBCD)) already = rule->FieldScale == -1 || rule->FieldScale == f->Scale;
    if (already) continue;
    // The rule is recorded even without a converter; GetFieldData and PutFieldData test
    // MapConverter, so such a field is still read and written unconverted.
    f->MapRule = rule;
    if (!converter) continue;
    f->MapConverter = converter;
    f->MapHasValueLength = f->DataClass().HasValueLength(converter->DestDataType);
    // A length in the rule comes first, then the converter's own calculation, then a default of 20
    // for types with a value length, and otherwise the field's length. The scale follows the same
    // order, ending with the field's scale.
    if (rule->FieldLength >= 0)
      f->MapLength = rule->FieldLength;
    else if (converter->LengthConverter)
      f->MapLength = converter->LengthConverter(f->Length);
    else
      f->MapLength = f->MapHasValueLength ? 20 : f->Length;
    if (rule->FieldScale >= 0)
      f->MapScale = rule->FieldScale;
    else if (converter->ScaleConverter)
      f->MapScale = converter->ScaleConverter(f->Scale);
    else
      f->MapScale = f->Scale;
  }
}

namespace {

// The converters' form of a stored date or time kind and its bytes; false
// for every other type.
bool InternalDateTimeForm(TDataType dataType, TDateFormat& format, std::size_t& size) {
  switch (dataType) {
    case dtDate:
      format = dfDate;
      size = 4;
      return true;
    case dtTime:
      format = dfTime;
      size = 4;
      return true;
    case dtDateTime:
      format = dfMSecs;
      size = 8;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns the buffer itself for types other than date and time kinds; otherwise a new block that
// the caller must free, as TInternalBuffer does. With convert false, the block stays zeroed and
// serves as a destination.
void* TJWRecordSet::ToInternalDateTime(void* buffer, TDataType dataType, bool childFlag, bool convert) {
  TDateFormat format = dfMSecs;
  std::size_t size = 8;
  if (!InternalDateTimeForm(dataType, format, size)) return buffer;
  void* internal = std::calloc(1, size);
  if (!internal) throw EOutOfMemory("Out of memory");
  if (convert) TData::DateTimeToInternal(buffer, internal, childFlag, format);
  return internal;
}

bool TJWRecordSet::ToInternalDateTimeValue(const void* buffer, TDataType dataType, bool childFlag,
                                           std::uint64_t& internal) {
  TDateFormat format = dfMSecs;
  std::size_t size = 8;
  if (!InternalDateTimeForm(dataType, format, size)) return false;
  // Date and time fill only 4 of the 8 bytes, so the rest must be zero for the whole number to be
  // comparable.
  internal = 0;
  TData::DateTimeToInternal(buffer, &internal, childFlag, format);
  return true;
}

// The reverse of ToInternalDateTime. Other types leave the buffer untouched.
void TJWRecordSet::FromInternalDateTime(const void* internal, void* buffer, TDataType dataType, bool childFlag) {
  switch (dataType) {
    case dtDate:
      TData::InternalToDateTime(buffer, internal, childFlag, dfDate);
      break;
    case dtTime:
      TData::InternalToDateTime(buffer, internal, childFlag, dfTime);
      break;
    case dtDateTime:
      TData::InternalToDateTime(buffer, internal, childFlag, dfMSecs);
      break;
    default:
      break;
  }
}

// Text for an error message only. A value that cannot be turned into text gives an empty string,
// so that this failure does not hide the mapping error being reported.
std::string TJWRecordSet::DataValueText(const void* data, std::uint16_t dataLen, TDataType dataType,
                                        TFieldDesc* field) {
  try {
    Variant v;
    GetDataAsVariant(const_cast<void*>(data), dataLen, dataType, field->SubDataType(), field->HasParent(),
                     field->Fixed, v, false);
    return v.AsString();
  } catch (const Exception&) {
    return std::string();
  }
}

void TJWRecordSet::RaiseMappingError(TFieldDesc* field, TConvertStatus status, const std::string& valueText) {
  throw EDataMappingError("Field: " + field->Name + "\r\n" + ConvertStatusMessage(status, valueText));
}

void TJWRecordSet::FillConvertInfo(TJWFieldDesc* field, const TFormatSettings& settings, const void* source,
                                   std::int32_t sourceLen, std::int32_t sourceScale, void* dest, std::int32_t destLen,
                                   std::int32_t destScale) {
  // One ConvertInfo is shared by reads and writes, so it is emptied first and nothing from the
  // previous field carries over.
  ConvertInfo = TConvertInfo();
  ConvertInfo.StringHeap = StringHeap;
  ConvertInfo.Source = source;
  ConvertInfo.SourceLen = sourceLen;
  ConvertInfo.SourceScale = sourceScale;
  ConvertInfo.Dest = dest;
  ConvertInfo.DestLen = destLen;
  ConvertInfo.DestScale = destScale;
  ConvertInfo.IgnoreConvertErrors = field->MapRule && field->MapRule->IgnoreErrors;
  ConvertInfo.Format = field->MapRule ? field->MapRule->Format : std::string();
  ConvertInfo.FormatSettings = &settings;
}

// Reads a field and, if it is mapped, converts it to the mapped type. Date and time kinds first
// take the form the converters expect. dataLen goes in as the stored length and comes out as the
// converted one, or 0 for types without a value length.
void TJWRecordSet::GetFieldData(TFieldDesc* field, void* dataBuf, std::uint16_t& dataLen, void* dest,
                                bool needConvert) {
  TJWFieldDesc* f = needConvert ? AsJW(field) : nullptr;
  if (!f || !f->MapConverter) {
    TMemData::GetFieldData(field, dataBuf, dataLen, dest, needConvert);
    return;
  }
  TInternalBuffer source(ToInternalDateTime(dataBuf, f->DataType(), f->HasParent(), true), dataBuf);
  // Must stay in scope until the converter returns, because ConvertInfo keeps only a pointer to
  // the settings.
  const auto snapshot = DefaultFormatSettingsPtr();
  const TFormatSettings& settings = *snapshot;
  FillConvertInfo(f, settings, source.Buffer, f->HasValueLen() ? dataLen : f->Length, f->Scale, dest, f->MapLength,
                  f->MapScale);
  const TConvertStatus status = f->MapConverter->GetDataConverter(ConvertInfo);
  if (status != csSuccess && !ConvertInfo.IgnoreConvertErrors) {
    // The length is saved before it is zeroed, since the message still has to format the stored
    // value.
    const std::uint16_t storedLen = dataLen;
    dataLen = 0;
    RaiseMappingError(f, status, DataValueText(dataBuf, storedLen, f->DataType(), f));
  }
  dataLen = f->MapHasValueLength ? static_cast<std::uint16_t>(ConvertInfo.DestLen) : 0;
}

// Returns the original buffer for an unmapped field. For a mapped one it returns a new buffer,
// sets nativeBuffer to false, and the caller has to release it.
void* TJWRecordSet::GetMappedDataBuf(TFieldDesc* field, void* dataBuf, std::uint16_t& dataLen, TDataType& dataType,
                                     bool& hasParent, bool& isFixed, bool& nativeBuffer) {
  TJWFieldDesc* f = AsJW(field);
  if (!f || !f->MapConverter) return dataBuf;
  dataType = f->GetMapDataType();
  // At least 8 bytes are reserved so that the 8-byte copy below stays inside the buffer: a 4-byte
  // type gives 8 + 2 = 10.
  const int size = std::max(GetBufferSize(dataType, f->GetMapLength()), 8) + 2;
  void* buffer = std::calloc(1, std::size_t(size));
  if (!buffer) throw EOutOfMemory("Out of memory");
  try {
    GetFieldData(field, dataBuf, dataLen, buffer, true);
    if (IsDateTimeKind(dataType)) {
      std::uint8_t internal[8];
      // Source and destination of the conversion back are the same buffer, so the internal form is
      // copied out first.
      std::memcpy(internal, buffer, sizeof(internal));
      FromInternalDateTime(internal, buffer, dataType, hasParent);
    }
  } catch (...) {
    std::free(buffer);
    throw;
  }
  (void)isFixed;
  nativeBuffer = false;
  return buffer;
}

// The reverse of GetFieldData: converts from the mapped type to the stored one, with the mapped
// length and scale describing the source and the field's own describing the destination.
void TJWRecordSet::PutFieldData(TFieldDesc* field, void* dataBuf, void* lenPtr, const void* source,
                                std::uint16_t len, bool needConvert, bool noRound) {
  TJWFieldDesc* f = needConvert ? AsJW(field) : nullptr;
  if (!f || !f->MapConverter) {
    TMemData::PutFieldData(field, dataBuf, lenPtr, source, len, needConvert, noRound);
    return;
  }
  // Nothing is converted into this buffer beforehand, as it only receives the result; for date and
  // time kinds it is a temporary one.
  TInternalBuffer dest(ToInternalDateTime(dataBuf, f->DataType(), f->HasParent(), false), dataBuf);
  const auto snapshot = DefaultFormatSettingsPtr();
  const TFormatSettings& settings = *snapshot;
  FillConvertInfo(f, settings, source, f->MapHasValueLength ? len : f->MapLength, f->MapScale, dest.Buffer, f->Length,
                  f->Scale);
  const TConvertStatus status = f->MapConverter->PutDataConverter(ConvertInfo);
  if (status != csSuccess && !ConvertInfo.IgnoreConvertErrors) {
    // The stored length is cleared before the exception, so a failed write does not leave the old
    // length beside a value that may be half written.
    if (lenPtr) Store<std::uint16_t>(lenPtr, 0);
    RaiseMappingError(f, status, DataValueText(source, len, f->GetMapDataType(), f));
  }
  if (lenPtr) Store<std::uint16_t>(lenPtr, static_cast<std::uint16_t>(ConvertInfo.DestLen));
  // Only a temporary buffer needs converting back; for other types the converter has already
  // written into the record.
  if (dest.Buffer != dataBuf) FromInternalDateTime(dest.Buffer, dataBuf, f->DataType(), f->HasParent());
}
