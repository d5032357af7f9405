// TData: the abstract record store behind every record set.
//
// A store owns its field descriptors (TFieldDescs), lays records out from
// them (data area, one null indicator per field, calculated-field area) and
// defines how one field of a record buffer is read and written: null
// indicators, length words, stored forms per data-type code, child fields of
// structured values, values as Variants, and the complex values (string-heap
// buffers, blobs, Variant objects) a record holds by reference and that are
// created, shared, copied and released per record. It also fixes the life of
// a store (prepare, open, close), its clones (stores sharing another store's
// descriptors, string heap and records) and the edit protocol.
//
// TData keeps no records: TMemData (memdata/MemDataStore.h) does. Record
// buffers are raw byte blocks of RecordSize bytes; every value is read and
// written with memcpy, so fields may sit at any offset. The store is used by
// one thread at a time; its only lock guards the closing of clones.
//
// Writing a Variant into an integer field checks the value's range and
// raises EVariantOverflowError instead of keeping low bits; 64-bit fields
// parse text as 64-bit numbers; byte arrays longer than a 16-bit length word
// can hold are refused.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memdata/DataTypes.h"
#include "memdata/MemDataFields.h"
#include "rtl/DateTime.h"
#include "rtl/Sync.h"
#include "rtl/Variant.h"

class TStringHeap;
class TBlob;
class TFilter;
class TExpressionNode;
class TSortColumn;
class TSharedObject;
class TObjectType;
class TDBObject;

enum TItemStatus : std::uint8_t { isUnmodified, isUpdated, isAppended, isDeleted };
using TItemTypes = std::bitset<4>;  // set of TItemStatus
enum TUpdateRecAction : std::uint8_t { urFail, urAbort, urSkip, urRetry, urApplied, urNone, urSuspended };
enum TUpdateRecKind : std::uint8_t { ukUpdate, ukInsert, ukDelete };
using TUpdateRecKinds = std::bitset<3>;  // set of TUpdateRecKind
// Forms in which date and time values cross the raw field interface.
enum TDateFormat : std::uint8_t { dfMSecs, dfDateTime, dfTime, dfDate };

// Options of a value comparison (a set, one bit per option).
using TCompareOptions = std::uint8_t;
constexpr TCompareOptions coCaseInsensitive = 1;
constexpr TCompareOptions coPartialKey = 2;
constexpr TCompareOptions coPartialCompare = 4;
constexpr TCompareOptions coOrdinalCompare = 8;
constexpr TCompareOptions coInvertNullOrder = 16;
// How a sort column compares text.
enum TSortType : std::uint8_t { stCaseSensitive, stCaseInsensitive, stBinary };

using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord = std::function<void(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void* buffer, void* source)>;
using TFilterFunc = std::function<bool(void* recBuf)>;

// A position in a store. Order is the record number when it was taken (-1
// without a current record); the in-memory store also names the item and the
// list iteration the item belongs to.
struct TRecBookmark {
  std::int32_t RefreshIteration = 0;
  void* Item = nullptr;
  std::int32_t Order = -1;
};

class TData : public TObject {
 public:
  TData();
  ~TData() override;
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // ---- Class-level behaviour (layout sizes, classification) ----
  virtual const TDataClass& GetClass() const { return TDataClass::Base(); }
  bool IsBlobDataType(TDataType t) const { return GetClass().IsBlobDataType(t); }
  bool IsComplexDataType(TDataType t) const { return GetClass().IsComplexDataType(t); }
  bool HasValueLength(TDataType t) const { return GetClass().HasValueLength(t); }
  int GetBufferSize(TDataType t, int length) const { return GetClass().GetBufferSize(t, length); }

  // ---- Options ----
  virtual void SetTrimFixedChar(bool value) { TrimFixedChar = value; }
  virtual void SetTrimVarChar(bool value) { TrimVarChar = value; }

  // ---- Life ----
  virtual void Prepare();
  virtual void Unprepare();
  void Open();
  void Close();
  virtual bool IsFullReopen() { return true; }
  virtual void Reopen();
  bool IsClone() const { return CloneSource != nullptr; }

  // ---- Descriptors and layout ----
  std::unique_ptr<TFieldDesc> CreateFieldDesc() const;
  virtual int GetIndicatorItemSize() const { return 1; }
  virtual int GetIndicatorSize() const;
  virtual void InitRecordSize();
  void InitCalcRecordSize();
  virtual void InitFieldDescs();
  virtual void InternalInitFieldDescs() {}
  virtual void InitFields();
  virtual void ExplicitInitFields() { InitFields(); }
  virtual void ClearFields();
  void MakeFieldNamesUnique();
  void UpdateHasBlobFields();
  void UpdateHasComplexFields();
  // Rebuilds the per-record field lists below from Fields (InitFields and
  // ClearFields do it; a provider that edits Fields by hand calls it).
  void UpdateFieldLists();
  // Top-level, non-calculated fields; of those, the complex and the blob ones.
  const std::vector<TFieldDesc*>& RecordFields() const { return FRecordFields; }
  const std::vector<TFieldDesc*>& ComplexRecordFields() const { return FComplexFields; }
  const std::vector<TFieldDesc*>& BlobRecordFields() const { return FBlobFields; }
  bool HasFieldOfTypes(const TFieldTypeSet& types) const;
  TFieldDesc* FindField(const std::string& name) const { return Fields->FindField(name); }
  TFieldDesc* FieldByName(const std::string& name) const { return Fields->FieldByName(name); }
  // Adds the child descriptors of a structured value (depth first).
  void CreateObjectFields(TObjectType* objectType, TFieldDesc* parent);
  virtual std::string GetArrayFieldName(TObjectType* objectType, int index);

  // ---- Record buffers ----
  void* AllocRecBuf() const;
  static void FreeRecBuf(void* recBuf);
  void AppendBlankRecord();
  // An empty record: every top-level field null (references zeroed first
  // when the store has complex fields).
  virtual void InitRecord(void* recBuf);

  // ---- Raw field access ----
  virtual void GetField(TFieldDesc* field, void* recBuf, void* dest, std::uint16_t& destLen,
                        bool needConvert, bool& isBlank);
  virtual void GetFieldData(TFieldDesc* field, void* dataBuf, std::uint16_t& dataLen, void* dest,
                            bool needConvert);
  virtual void* GetMappedDataBuf(TFieldDesc* field, void* dataBuf, std::uint16_t& dataLen,
                                 TDataType& dataType, bool& hasParent, bool& isFixed, bool& nativeBuffer);
  void* GetMappedFieldBuf(void* recBuf, TFieldDesc* field, std::uint16_t& dataLen, TDataType& dataType,
                          bool& hasParent, bool& isFixed, bool& isBlank, bool& nativeBuffer);
  virtual void PutField(TFieldDesc* field, void* recBuf, const void* source, std::uint16_t len,
                        bool needConvert = false, bool noRound = false);
  virtual void PutFieldData(TFieldDesc* field, void* dataBuf, void* lenPtr, const void* source,
                            std::uint16_t len, bool needConvert, bool noRound);
  virtual bool GetNull(TFieldDesc* field, void* recBuf);
  virtual void SetNull(TFieldDesc* field, void* recBuf, bool value);
  virtual bool GetChanged(TFieldDesc*, void*) { return false; }
  virtual void SetChanged(TFieldDesc*, void*, bool) {}
  virtual bool NeedConvertEOL(TFieldDesc*) { return false; }

  // Child fields (attributes and elements of structured values).
  virtual void GetChildField(TFieldDesc* field, void* recBuf, void*& valueBuf, std::uint16_t& len,
                             bool& isBlank, bool& nativeBuffer);
  virtual bool GetChildFieldIsNull(TFieldDesc* field, void* recBuf);
  void PutChildField(TFieldDesc* field, void* recBuf, const void* source, std::uint16_t len);
  void GetRootField(TFieldDesc* field, TFieldDesc*& root, std::string& path) const;

  // Internal date and time forms (the record holds TDateTime). dfMSecs keeps
  // the tenths of a millisecond the database stores (DateTimeToMSecs); dfTime
  // is a 32-bit count of those 1/10,000 s since midnight (the date dropped),
  // negative counts raising EConvertError.
  static void DateTimeToInternal(const void* source, void* dest, bool hasParent, TDateFormat format);
  static void InternalToDateTime(void* dest, const void* source, bool hasParent, TDateFormat format);
  // Rounds half away from zero to scale decimals (see the source).
  static double RoundToScale(int scale, double value);

  // Blobs and objects of records.
  TBlob* GetBlob(TFieldDesc* field, void* recBuf);
  // Stores blob in the field's slot; the slot takes over the reference the
  // caller hands it (DetachShared).
  void SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob);
  TSharedObject* GetFieldObject(TFieldDesc* field, void* recBuf);
  std::int64_t GetBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback, bool asUnicode);

  // ---- Values as Variants ----
  virtual void GetFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value, bool useRollback = false);
  virtual void GetDataAsVariant(void* dataBuf, std::uint16_t dataLen, TDataType dataType,
                                TDataType subDataType, bool hasParent, bool isFixed, Variant& value,
                                bool useRollback);
  virtual void GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value, bool useRollback,
                                       bool extAsInline);
  virtual void GetMappedDataAsVariant(TFieldDesc* field, void* dataBuf, std::uint16_t dataLen,
                                      Variant& value, bool useRollback, bool extAsInline);
  virtual void PutFieldAsVariant(TFieldDesc* field, void* recBuf, const Variant& value, bool noRound = false);
  virtual void PutDataAsVariant(void* dataBuf, void* lenPtr, TDataType dataType, std::uint16_t len,
                                std::uint16_t scale, bool hasParent, const Variant& value, bool noRound);

  // ---- Complex values of one record ----
  virtual void CreateComplexField(void* recBuf, TFieldDesc* field);
  virtual void FreeComplexField(void* recBuf, TFieldDesc* field);
  virtual void CopyComplexField(void* source, void* dest, TFieldDesc* field);
  virtual void AddRefComplexFields(void* recBuf, bool createMissing);
  void CreateComplexFields(void* recBuf, bool withBlobs);
  void FreeComplexFields(void* recBuf, bool withBlobs);
  void CopyComplexFields(void* source, void* dest, bool withBlobs);
  virtual void AddRefRecord(void*) {}
  virtual void ReleaseRecord(void*) {}

  // ---- Records (provided by the in-memory store) ----
  virtual void GetRecord(void* recBuf);
  virtual void GetNextRecord(void* recBuf);
  virtual void GetPriorRecord(void* recBuf);
  virtual void PutRecord(void* recBuf);
  virtual void AppendRecord(void* recBuf);
  virtual void InsertRecord(void* recBuf);
  virtual void UpdateRecord(void* recBuf);
  virtual void DeleteRecord();
  virtual void EditRecord(void* recBuf);
  virtual void PostRecord(void* recBuf);
  virtual void CancelRecord(void* recBuf);
  virtual void EnsureRecordFetched(void*, TFieldDesc*) {}

  // ---- Navigation, bookmarks, update status ----
  virtual bool GetEOF() { return FEOF; }
  virtual bool GetBOF() { return FBOF; }
  virtual int GetRecordCount() { return RecordCount; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNo(int) {}
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(TRecBookmark* bookmark);
  virtual void SetToBookmark(const TRecBookmark* bookmark);
  virtual bool BookmarkValid(const TRecBookmark* bookmark);
  virtual int CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2);
  virtual bool GetReservedFlag() { return false; }
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasPendingEditsOrDeletes() { return false; }
  virtual bool GetUpdatesPending() { return false; }
  virtual void SetFilterItemTypes(const TItemTypes& value) { FilterItemTypes = value; }
  virtual void SetFilterRecBuf(void*) {}

  // ---- Comparison (memdata/MemDataCompare.h has the rules) ----
  // Orders value 1 against value 2 (negative, 0, positive); both are in
  // their stored form. Null flags are not consulted: callers test them.
  virtual int CompareFieldValue(const void* valuePtr1, int valueLen1, TDataType valueType1, const void* valuePtr2,
                                int valueLen2, TDataType valueType2, bool hasParent, bool isFixed,
                                TCompareOptions options);
  // Compares a value (value 1) with the field's value in recBuf (value 2).
  int CompareFieldWithValue(const void* valuePtr, int valueLen, TDataType valueType, TFieldDesc* field,
                            void* recBuf, TCompareOptions options, bool mapped);
  virtual TCompareOptions GetSortOptions(const TSortColumn& column);

  // ---- Filter expression (memdata/FilterExpression.h) ----
  // Unless a clone: creates the filter on first use, stores the text and,
  // when Active, parses it. Items are not refiltered (FilterUpdated does it).
  virtual void SetFilterText(const std::string& text);
  std::string GetFilterText() const;
  TFilter* GetFilterExpression() const { return FilterExpression; }
  // True when a parsed filter tree exists.
  bool HasFilterExpression() const;
  // Evaluates the tree under node against FilterRecBuf
  // (memdata/FilterEvaluation.h).
  virtual void EvaluateExpression(Variant& result, TExpressionNode* node, bool& calcFieldUsed);
  static bool MatchLikePattern(const std::string& text, const std::string& pattern);

  // Cached updates: the store writes every change through at once, so
  // these find nothing to do.
  virtual void SetCacheRecBufs(void*, void*) {}
  virtual void ApplyUpdates(const TUpdateRecKinds&) {}
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void GetOldRecord(void*) {}
  virtual void FilterUpdated() {}

  // ---- Events ----
  virtual void DoInsertRecord() { if (OnInsertRecord) OnInsertRecord(); }
  virtual void DoDeleteRecord() { if (OnDeleteRecord) OnDeleteRecord(); }
  virtual void DoUpdateRecord() { if (OnUpdateRecord) OnUpdateRecord(); }
  virtual void DoRevertRecord() { if (OnRevertRecord) OnRevertRecord(); }
  virtual void DoAfterApplyUpdates() { if (OnAfterApplyUpdates) OnAfterApplyUpdates(); }
  virtual void DoCancelUpdates() { if (OnCancelUpdates) OnCancelUpdates(); }
  virtual void DoApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem) {
    if (OnApplyRecord) OnApplyRecord(updateKind, action, lastItem);
  }
  void DoAfterApplyRecords() { if (OnAfterApplyRecords) OnAfterApplyRecords(); }

  // ---- Clones ----
  virtual void AttachToSource(TData* source);
  virtual void DetachFromSource();
  void AddClone(TData* clone);
  void RemoveClone(TData* clone);
  void SyncClones();
  void CloseClones();
  // The clone lock, entered, when clones exist; otherwise null.
  TCriticalSection* LockClones();
  virtual void SyncWithSource();
  virtual void DataChanged() { SyncWithSource(); }

  // ---- State ----
  bool Active = false;
  bool Prepared = false;
  bool CachedUpdates = false;
  bool LocalUpdate = false;
  TOnModifyRecord OnCloseRequest;
  TOnModifyRecord OnInsertRecord;
  TOnModifyRecord OnDeleteRecord;
  TOnModifyRecord OnUpdateRecord;
  TOnApplyRecord OnApplyRecord;
  TOnModifyRecord OnRevertRecord;
  TOnModifyRecord OnAfterApplyUpdates;
  TOnModifyRecord OnCancelUpdates;
  TOnModifyRecord OnAfterApplyRecords;
  bool AutoInitFields = true;
  bool TrimFixedChar = false;
  bool TrimVarChar = false;
  TOnFieldsChanged OnFieldsChanged;
  // Visibility callbacks of the in-memory store, consulted in this order.
  TFilterFunc FilterFunc;
  TFilterFunc FilterMDFunc;
  TFilterFunc FilterRangeFunc;
  TItemTypes FilterItemTypes;
  bool Posting = false;
  bool HasBlobFields = false;
  bool HasComplexFields = false;
  TOnModifyRecord OnAfterInitFieldDescs;
  TOnGetCachedBuffer OnGetCachedBuffer;
  std::int32_t DataSize = 0;
  std::int32_t RecordSize = 0;
  std::int32_t CalcDataSize = 0;
  std::int32_t CalcRecordSize = 0;
  void* FilterRecBuf = nullptr;
  std::int32_t RecNoOffset = 0;
  std::int32_t RecordCount = 0;
  // Before the first / after the last record (EOF itself is a C macro).
  bool FBOF = true;
  bool FEOF = true;
  // Owned by a store that is not a clone; a clone points at its source's.
  TFieldDescs* Fields = nullptr;
  TStringHeap* StringHeap = nullptr;
  TData* CloneSource = nullptr;
  // The parsed filter text; owned by a store that is not a clone, shared by
  // its clones. Null until a filter text is set.
  TFilter* FilterExpression = nullptr;

 protected:
  virtual void InternalPrepare() {}
  virtual void InternalUnprepare() {}
  virtual void InternalOpen(bool /*disableInitFields*/) {}
  virtual void InternalClose() {}
  virtual void InitData();
  virtual void FreeData() { TData::InitData(); }
  virtual void CreateData();
  virtual void DestroyData();

  // Null indicator byte of a top-level or calculated field.
  std::uint8_t* IndicatorPtr(TFieldDesc* field, void* recBuf) const;

 private:
  std::unique_ptr<TFieldDescs> OwnFields;
  std::unique_ptr<TStringHeap> OwnStringHeap;
  std::unique_ptr<TFilter> OwnFilter;
  std::vector<TData*> Clones;
  std::unique_ptr<TCriticalSection> ClonesLock;
  std::vector<TFieldDesc*> FRecordFields;
  std::vector<TFieldDesc*> FComplexFields;
  std::vector<TFieldDesc*> FBlobFields;
};

namespace MemData {
// Copies 8-bit text, writing a lone LF as CR LF, up to a NUL, SourceLen
// bytes or DestLen bytes of output; a NUL follows (Dest holds DestLen + 1).
// Returns the new length.
int ExpandLineBreaks(const char* source, int sourceLen, char* dest, int destLen);
int ExpandLineBreaksW(const WideChar* source, int sourceLen, WideChar* dest, int destLen);
// Limits of the object expansion.
constexpr int MaxArrayElements = 100;
}  // namespace MemData
