// TJWRecordSet: the provider-neutral record set of the data-access core.
//
// A record set owns a command that runs a SELECT-like statement, describes
// the result into TJWFieldDesc descriptors (the provider's
// InternalInitFieldDescs), applies the data-type mapping rules to them,
// marks encrypted fields, lays records out (data, null indicators, then the
// changed-fields bit map, the encrypted-fields bit map and the smart-fetch
// areas) and fetches rows block by block into the in-memory record list it
// inherits from TMemData. A provider derives from it and supplies
// CreateCommand, FetchBlock (rows into the block's records) and its buffers.
//
// Record sets are built with TJWRecordSet::New<T>(), which runs Init after
// construction (Init calls the provider's CreateCommand).
//
// Guarantees:
// - A block holds at most 65535 items, whatever the rows-per-fetch value
//   (property 11 takes any 32-bit value): a larger value fetches in blocks
//   of 65535 rows, so no 16-bit block counter ever wraps. FetchBlock must
//   read at most Block->ItemCount rows; a provider reporting more rows than
//   the block holds (or fewer than 0) fails an assertion before any item is
//   linked.
// - A block fetch that raises leaves the item list as it was before (the
//   new block is freed); a uni-directional record set whose only block
//   fails is left empty.
// - A decryption that reports an error never leaves its output as the
//   field's value: the field becomes null and its encrypted bit stays clear
//   (see DecryptRecord).
// - Mapped reads and writes that the converter refuses raise
//   EDataMappingError "Field: <name>\r\n<status message>" unless the rule
//   ignores errors.
// - Smart fetch (SmartFetchState set to sfMetaInfo by the owner, with an
//   SQLGenerator): the open fetches only the key columns of every row; the
//   other columns of a run of FetchRows rows are fetched by their keys when
//   one of those rows is read; a row the server no longer has is removed.
//   Records copied from an item share its complex values through a
//   reference slot whose 32-bit count cannot wrap, however many copies are
//   registered (AddRefRecord / ReleaseRecord). With LiveBlock only the last
//   run keeps its full data (runs still referenced by copies are released
//   with their last copy).
// A record set is used by one thread at a time; when clones are attached,
// block fetches run under the clone lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/JWAccess.h"
#include "access/JWServices.h"
#include "access/JWTablesInfo.h"
#include "memdata/MemDataStore.h"
#include "rtl/Variant.h"
#include "typemap/ConvertInfo.h"

class TJWCommand;
class TJWConnection;
class TSQLGenerator;
class TSmartFetchInfo;
class TJWTransaction;
class TJWMapRule;
class TJWMapRules;
class TOnDemandConverter;
class TFetchConverter;

enum TSmartFetchState : std::uint8_t { sfNone, sfMetaInfo, sfKeyOnly, sfDataByKey };
enum TFetchedStatus : std::uint8_t { fsNotFetched, fsFetched, fsFree };
enum TFieldOrigins : std::uint8_t { foNone, foField, foTableAndField, foTableAliasAndField };

using TJWFieldDescList = std::vector<TJWFieldDesc*>;

// The smart fetch cannot fetch a result (the owner then opens it plainly).
BRELIX_DECLARE_EXCEPTION(ESmartFetchError, Exception);

// The key and data fields the SQL generator asks for in one call.
struct TKeyAndDataFields {
  TJWFieldDescList KeyFieldDescs;
  TJWFieldDescList DataFieldDescs;
};

using TOnAfterOpenEvent = std::function<void(bool success)>;
using TOnBeforeFetchEvent = std::function<void(bool& cancel)>;
using TJWNotifyEvent = std::function<void()>;
// Key field names of a table, separated by ';'.
using TGetKeyFieldsEvent = std::function<void(std::string& keyFieldNames, const std::string& tableName, bool flag)>;
using TBeforeFetchByKeyEvent = std::function<void(PItemHeader firstItem, int count)>;
using TGetKeyOnlySQLEvent = std::function<void(std::string& sql)>;

class TJWRecordSet : public TMemData {
 public:
  // Rows per block (and so per FetchBlock call) never exceed this.
  static constexpr std::int32_t MaxBlockItems = 65535;

  TJWRecordSet();
  ~TJWRecordSet() override;

  // Builds a record set of class T and runs its Init.
  template <class T, class... Args>
  static std::unique_ptr<T> New(Args&&... args) {
    std::unique_ptr<T> recordSet(new T(std::forward<Args>(args)...));
    recordSet->Init();
    return recordSet;
  }
  // Second construction step: the command (CreateCommand), the tables info
  // and the mapping rules of the command's classes.
  virtual void Init();

  const TDataClass& GetClass() const override { return TJWDataClass::Instance(); }

  // ---- Virtual operations introduced here ----
  // The provider's command, stored with SetCommand (abstract here).
  virtual void CreateCommand();
  virtual void SetCommand(std::unique_ptr<TJWCommand> value);
  virtual bool SkipColumnsInfo() { return true; }
  virtual bool UseAlternateKeyFields() { return false; }
  virtual bool CanUpdateIdentityField() { return false; }
  virtual void DetectKeyFieldDescs(TJWFieldDescList& keyFields, bool alternate);
  virtual void DetectDataFieldDescs(TJWFieldDescList& dataFields, int kind);
  virtual int FindTableInfoIndex(const std::string& /*name*/) { return -1; }
  virtual void AssignFieldsTableInfo(TJWColumnsInfo& /*columns*/) {}
  virtual void RequestFieldsInfo(TJWTablesInfo& /*tables*/, TJWColumnsInfo& /*columns*/) {}
  virtual bool IsCursorCommand();
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Reads up to block->ItemCount rows into the records of the block's
  // items, from the first item on; the base delivers none.
  virtual void FetchBlock(PBlockHeader block, bool fetchBack, std::int32_t& rowsFetched);
  virtual void ProcessFetchedBlock(PBlockHeader /*block*/, bool /*fetchBack*/) {}
  virtual void ProcessNoResult(bool /*fetchBack*/) {}
  // True swallows an exception of a block fetch.
  virtual bool ProcessFetchedException(const std::exception& /*e*/) { return false; }
  virtual bool CanFetch(bool /*fetchBack*/) { return true; }
  virtual bool DoFetch(bool fetchBack);
  virtual void InitBlock(PBlockHeader block);
  virtual bool RequireFetchAll() { return false; }
  virtual void FilterFetchedRows(PBlockHeader block, std::int32_t count, bool fetchBack);
  virtual void DoBeforeFetch(bool& cancel);
  virtual void DoAfterFetch();
  virtual bool NeedInitFieldDescs() { return Fields->GetCount() == 0; }
  virtual bool AutoCloseCursor() { return false; }
  virtual bool ReinitFieldsOnExecute() { return false; }
  // Smart fetch: match the received result's descriptors to the record
  // set's (ESmartFetchError when they do not correspond).
  virtual void CheckKeyOnlyFields(TFieldDescs& received, TFieldDescs& source);
  virtual void CheckDataByKeyFields(TFieldDescs& received, TFieldDescs& source);
  virtual bool CheckFieldNamesOnSmartFetch() { return true; }
  virtual void Disconnect();
  virtual void ExecCommand(std::int32_t iterations = 1, std::int32_t offset = 0);
  virtual void DetectIdentityField();
  virtual void FindFirstKeyField();
  virtual void OpenCursor(bool disableInitFields);
  // Fetches blocks until the result is exhausted.
  virtual void FetchAll();
  virtual void BreakFetch() { BreakFetchRequested = true; }
  virtual void DoAfterExecute() {}
  virtual bool IsFetchFinished();
  virtual bool SupportsExternalBuffer() { return false; }
  virtual bool RowsReturn();
  virtual void SetConnection(TJWConnection* value);
  virtual void SetTransaction(TJWTransaction* value);
  virtual void SetSQL(const std::string& value);
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  virtual TOnDemandConverter* GetFieldMapRule(TJWFieldDesc* field, TJWMapRule*& rule);
  virtual TOnDemandConverter* GetMapRule(const std::string& name, TDataType dataType, TDataType dbType,
                                         std::int32_t dbLength, std::int32_t dbScale, TJWMapRule*& rule);
  virtual bool IsEncryptableType(TDataType dataType);
  virtual TDataType GetEncryptedDataType(TDataType dataType) { return dataType; }

  // ---- Overrides of TData / TMemData ----
  void SetTrimFixedChar(bool value) override;
  void Prepare() override;
  void Unprepare() override;
  bool IsFullReopen() override { return SmartFetchState != sfNone; }
  void Reopen() override;
  bool NeedConvertEOL(TFieldDesc* field) override;
  void ClearFields() override;
  void InitFieldDescs() override;
  void InitRecordSize() override;
  void InitRecord(void* recBuf) override;
  void GetFieldData(TFieldDesc* field, void* dataBuf, std::uint16_t& dataLen, void* dest,
                    bool needConvert) override;
  void* GetMappedDataBuf(TFieldDesc* field, void* dataBuf, std::uint16_t& dataLen, TDataType& dataType,
                         bool& hasParent, bool& isFixed, bool& nativeBuffer) override;
  void PutFieldData(TFieldDesc* field, void* dataBuf, void* lenPtr, const void* source, std::uint16_t len,
                    bool needConvert, bool noRound) override;
  void SetNull(TFieldDesc* field, void* recBuf, bool value) override;
  // Completes a smart-fetched record before a field of it is read.
  bool GetNull(TFieldDesc* field, void* recBuf) override;
  void EnsureRecordFetched(void* recBuf, TFieldDesc* field) override;
  // Registers / releases a copy of a record sharing its complex values
  // (smart fetch in the data-by-key state; otherwise the plain reference
  // counting of the values).
  void AddRefRecord(void* recBuf) override;
  void ReleaseRecord(void* recBuf) override { ReleaseRecord(recBuf, false, true); }
  void ReleaseRecord(void* recBuf, bool keep, bool releaseBlobs);
  void DeleteItem(PItemHeader item) override;
  bool GetChanged(TFieldDesc* field, void* recBuf) override;
  void SetChanged(TFieldDesc* field, void* recBuf, bool value) override;
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  void PutRecord(void* recBuf) override;
  void DeleteRecord() override;
  void FilterUpdated() override;
  void InitItem(PItemHeader item) override;
  // Refuses a local sort order on a unidirectional record set.
  void CheckIndexFieldNames() override;
  // Sort columns take the connection's default sort type (property 34).
  void InitSortColumn(TSortColumn& column) override;
  // With a local sort order, fetches every row first and then sorts the
  // list; without one, does nothing.
  void SortItems() override;
  void DataChanged() override;
  // One more block (false when nothing was fetched).
  bool Fetch(bool fetchBack) override;

  // ---- Updating table, key and data fields ----
  void DetectUpdatingTable();
  TJWTableInfo* GetUpdatingTableInfo() const;
  void SetIdentityField(TJWFieldDesc* field) { IdentityField = field; }
  TJWFieldDesc* GetIdentityField() const { return IdentityField; }
  TJWFieldDesc* GetFirstKeyField() const { return FirstKeyField; }
  void GetKeyFieldDescs(TJWFieldDescList& keyFields, bool useAlternate = false);
  void GetDataFieldDescs(TJWFieldDescList& dataFields, int kind);
  void GetKeyAndDataFields(TKeyAndDataFields& fields, int kind);
  void ParseFieldNames(TJWFieldDescList& fields, const std::string& text, bool raiseIfUnknown);
  void SetFieldsReadOnly();
  // Once per open: updating table, column origins (skipped), identity field.
  void EnsureFieldsInfo();

  // ---- Encrypted fields ----
  bool IsEncryptedField(const std::string& name);
  void DecryptRecord(PItemHeader item);
  void SetFieldEncrypted(TFieldDesc* field, void* recBuf, bool value);
  bool GetFieldEncrypted(TFieldDesc* field, void* recBuf);
  void SetEncryptor(TJWEncryptor* value) { Encryptor = value; }
  TJWEncryptor* GetEncryptor() const { return Encryptor; }

  // ---- Data-type mapping ----
  TJWMapRule* FindMapRule(const std::string& name, TDataType dbType, std::int32_t dbLength, std::int32_t dbScale);
  TJWMapRule* FindMapRuleForField(TJWFieldDesc* field);
  TFetchConverter* GetFetchConverter(const std::string& name, TDataType dbType, std::int32_t dbLength,
                                     std::int32_t dbScale);
  // A new buffer holding the value of buffer (a stored date, time or
  // date-time) in the converters' form; any other type returns buffer
  // itself. A new buffer is released with std::free.
  static void* ToInternalDateTime(void* buffer, TDataType dataType, bool childFlag, bool convert);
  // The same conversion into the caller's 8 bytes, without heap memory:
  // true when the type is a date or time kind and `internal` holds the
  // converted value (the rest of its bytes zero), false when the stored
  // value is already in the converters' form.
  static bool ToInternalDateTimeValue(const void* buffer, TDataType dataType, bool childFlag, std::uint64_t& internal);
  static void FromInternalDateTime(const void* internal, void* buffer, TDataType dataType, bool childFlag);
  TJWMapRules& GetMapRules() const { return *MapRules; }

  // ---- Rows ----
  // Releases every block before the current item's block (all of them
  // without a current item).
  void ReleaseFetchedRows();

  // ---- Accessors ----
  TJWCommand* GetCommand() const { return Command.get(); }
  TJWConnection* GetConnection() const;
  TJWTablesInfo& GetTablesInfo() const { return *TablesInfo; }
  bool GetUniDirectional() const { return UniDirectional; }
  std::int32_t GetFetchRows() const { return FetchRows; }
  // The items of one block: FetchRows within 1 .. MaxBlockItems.
  std::uint16_t GetBlockItemCount() const;
  bool GetFetchAllOption() const { return FetchAllOption; }
  bool GetAllFetched() const { return AllFetched; }
  std::int32_t GetRowsFetched() const { return RowsFetched; }
  TSmartFetchState GetSmartFetchState() const { return SmartFetchState; }
  // The owner switches the smart fetch on (sfMetaInfo) and off (sfNone).
  void SetSmartFetchState(TSmartFetchState value) { SmartFetchState = value; }
  const std::string& GetSavedSQL() const { return SavedSQL; }
  bool GetLiveBlock() const { return LiveBlock; }
  // Smart fetch: the fetched status of a record and its reference count
  // (0 without a slot).
  TFetchedStatus GetFetchedStatus(void* recBuf) const;
  std::uint32_t GetRecordRefCount(void* recBuf) const;
  const std::string& GetKeyFields() const { return KeyFields; }
  const std::string& GetUpdatingTable() const { return UpdatingTable; }
  std::int32_t GetChangedBitsPos() const { return ChangedBitsPos; }
  std::int32_t GetEncryptedBitsPos() const { return EncryptedBitsPos; }
  bool GetLongStrings() const { return LongStrings; }
  bool GetFlatBuffers() const { return FlatBuffers; }
  bool GetDetectReadOnlyFields() const { return DetectReadOnlyFields; }
  void* GetCommandContext() const;
  void SetCommandContext(void* value);

  // ---- Events and owner-written fields ----
  TOnAfterOpenEvent OnAfterOpen;
  TOnBeforeFetchEvent OnBeforeFetch;
  TJWNotifyEvent OnAfterFetch;
  TJWNotifyEvent OnDataChanged;
  TJWNotifyEvent OnBeforeReopen;
  TBeforeFetchByKeyEvent OnBeforeFetchByKey;
  TJWNotifyEvent OnAfterFetchByKey;
  TGetKeyOnlySQLEvent OnGetKeyOnlySQL;
  TJWNotifyEvent OnFieldsInfo;
  TGetKeyFieldsEvent OnGetKeyFields;
  // Written by the owner for forward-only cursors, read by the provider.
  bool DirectFetch = false;
  // Not owned; needed by the smart fetch.
  TSQLGenerator* SQLGenerator = nullptr;

 protected:
  void InternalPrepare() override;
  void InternalUnprepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;
  void FreeData() override;

  // The command, checked (EAssertionFailed without one).
  TJWCommand& Cmd() const;
  // Releases the complex values of the first `count` records of a block.
  void FreeBlockComplexFields(PBlockHeader block, int count);
  // Takes the block's free items off the free-item list.
  void UnlinkFreeItems(PBlockHeader block);
  // UnlinkFreeItems, then frees the block.
  void DiscardBlock(PBlockHeader block, bool standAlone);
  // Links the first `rows` items of a freshly fetched block into the list.
  void LinkFetchedRows(PBlockHeader block, std::int32_t rows, bool fetchBack, bool reused,
                       std::int32_t lastOrderBefore);
  // Applies the mapping rules / marks encrypted fields (InitFieldDescs).
  void ApplyMapRules();
  void SetupEncryptedFields();
  void ClearFieldCaches();
  // ConvertInfo for one mapped read or write of field.
  void FillConvertInfo(TJWFieldDesc* field, const TFormatSettings& settings, const void* source,
                       std::int32_t sourceLen, std::int32_t sourceScale, void* dest, std::int32_t destLen,
                       std::int32_t destScale);
  [[noreturn]] void RaiseMappingError(TFieldDesc* field, TConvertStatus status, const std::string& valueText);
  std::string DataValueText(const void* data, std::uint16_t dataLen, TDataType dataType, TFieldDesc* field);
  std::string EncryptionTypeName(TFieldDesc* field) const;

  // ---- Smart fetch ----
  void SmartFetchOpen();
  void PrepareSmartFetchSQL(PItemHeader firstItem, int count);
  void RemoveByKeyParams();
  // Gives the command back the text smart fetch saved (SavedSQL), without
  // the by-key parameters and keeping the command's property 7.
  void RestoreSavedSQL();
  // Sets the command's property 7 keeping its parameter objects.
  void SetCreateParamsFromSQL(bool value);
  // Describes the current result into ReceivedFieldDescs and checks it.
  void DescribeReceived(bool dataByKey);
  bool DeliveredByKeyOnly(const TFieldDesc* field) const;
  void EnsureBlockFetched(PItemHeader& item, bool& removed);
  void FetchDataByKey(PItemHeader firstItem, int count);
  void MergeDataByKey(PItemHeader firstItem, int count);
  // Whether the key fields of an item's record and of a fetched row agree
  // (nulls as the record set reads them); called while FetchingByKey.
  bool KeysEqual(const TJWFieldDescList& keys, void* itemRec, void* rowRec);
  // FetchBlock into block under InFetchBlock; the reported row count is checked.
  void FetchCheckedBlock(PBlockHeader block, bool fetchBack);
  // The data-by-key block fetch into the live block.
  bool FetchLiveBlock();
  // Releases the values a slot holds (not those of key-only columns) and
  // frees the slot.
  void ReleaseSlotValues(void* itemRec, bool releaseBlobs);
  std::int32_t TakeRefSlot();
  void FreeRefSlot(std::int32_t slot);
  std::int32_t RecordSlot(void* recBuf) const;
  PItemHeader RecordItem(void* recBuf) const;

  std::unique_ptr<TJWCommand> Command;
  std::unique_ptr<TFieldDescs> ReceivedFieldDescs;
  bool UniDirectional = false;
  std::int32_t FetchRows = 0;
  bool FetchAllOption = false;
  bool FetchAllLocked = false;
  bool AllFetched = false;
  bool LongStrings = true;
  bool FlatBuffers = true;
  bool DetectReadOnlyFields = false;
  bool ForceFieldsInfo = false;
  TFieldOrigins FieldOrigins = foNone;
  bool RefreshOption30 = false;
  bool RefreshOption81 = false;
  bool Option82 = false;
  std::string KeyFields;
  std::string UpdatingTable;
  std::unique_ptr<std::uint8_t[]> FetchBuffer;
  std::int32_t FetchBufferSize = 0;
  std::atomic<bool> BreakFetchRequested{false};  // set from another thread by BreakFetch
  std::int32_t RowsFetched = 0;
  bool TrackChangedFields = false;
  std::int32_t ChangedBitsPos = 0;
  bool InFetchBlock = false;
  std::int32_t EncryptedBitsPos = 0;
  std::int32_t EncryptedFieldCount = 0;
  std::int32_t FetchedStatusPos = 0;
  std::int32_t RefSlotPos = 0;
  std::int32_t ItemRefPos = 0;
  TConvertInfo ConvertInfo;
  std::unique_ptr<TJWMapRules> MapRules;
  TJWEncryptor* Encryptor = nullptr;
  std::string EncryptedFields;
  // Smart-fetch state (the smart fetch fills it).
  std::string SavedSQL;
  TSmartFetchState SmartFetchState = sfNone;
  std::string PrefetchedFields;
  bool LiveBlock = true;
  std::unique_ptr<TSmartFetchInfo> SmartFetchInfo;
  bool DataByKeyChecked = false;
  bool FetchingByKey = false;
  PBlockHeader LiveBlockBuffer = nullptr;
  PItemHeader LiveBlockStart = nullptr;
  struct TRefSlot {
    bool InUse = false;
    std::uint32_t Count = 0;
  };
  std::vector<TRefSlot> RefSlots;
  std::int32_t NextFreeRefSlot = 0;
  std::unique_ptr<TJWTablesInfo> TablesInfo;
  bool UpdatingTableAdded = false;
  std::int32_t UpdatingTableIndex = -1;
  TJWFieldDesc* IdentityField = nullptr;
  TJWFieldDesc* FirstKeyField = nullptr;
  bool FieldsInfoLoaded = false;
  TJWFieldDescList KeyFieldsCache[2];
  bool KeyFieldsCacheValid[2] = {false, false};
  TJWFieldDescList DataFieldsCache[2];
  bool DataFieldsCacheValid[2] = {false, false};
};
