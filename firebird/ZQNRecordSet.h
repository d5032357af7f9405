// The Firebird record set: runs one TGDSCommand and keeps the rows of its
// result in the in-memory record store.
//
// TGDSRecordSet describes the command's output (isc_dsql_describe into its
// own descriptor area) into TZQNFieldDesc descriptors, choosing each
// column's internal data type from a mapping rule or the built-in defaults
// and adjusting the XSQLVAR so that the client delivers the value in the
// form the record holds. Rows are fetched block by block with one
// isc_dsql_fetch per row straight into the block's records; values whose
// stored form differs (heap strings, UTF-16, blob and array IDs, time-zone
// values, FMTBCD, dates) go through a per-block fetch buffer or an in-place
// conversion pass. Null indicators are the client's 2-byte indicators.
//
// Guarantees:
// - No XSQLVAR is ever pointed at a place smaller than what the client
//   writes for it: every column's delivery is checked against its record
//   slot (or fetch-buffer slot) when the fetch layout is built, and an
//   exact number stored as SMALLINT/INTEGER/BIGINT gets an integer kind at
//   least as wide as its storage, whatever its declared precision.
// - A Boolean made from an integer domain is delivered as a 16-bit value.
// - Values the server stores in 16 bytes (INT128, DECFLOAT(34)) and shown
//   as FMTBCD are converted from all 16 bytes, chosen by the delivered SQL
//   type, never by the declared length.
// - A VARBINARY kept in the record receives the client's length word and
//   bytes in place, within the field's size.
// - The fetch path makes no heap allocation per row and no converter
//   lookup per value for the ordinary kinds (numbers, dates, in-record
//   strings); the fetch layout is computed once per description.
// A record set is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/JWRecordSet.h"
#include "access/JWTablesInfo.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNRowScratch.h"
#include "firebird/ZQNSQLDA.h"
#include "firebird/ZQNSQLTypes.h"
#include "typemap/ClientTimeStamps.h"

class TGDS;
class TGDSCommand;
class TRNSQLGenerator;
class TSQLGeneratorService;
class TGDSConnection;
class TGDSTransaction;
class TSQLVARAccessor;
class TZQNObjectCursor;

// Property codes of the Firebird record set.
namespace ZQNRecordSetProps {
constexpr int prFieldsAsString = 36;
constexpr int prAutoClose = 1009;
constexpr int prCursorName = 1010;
constexpr int prReadRowsAffected = 1012;
constexpr int prDeferredBlobRead = 1015;
constexpr int prComplexArrayFields = 1018;
constexpr int prDeferredArrayRead = 1020;
constexpr int prBooleanDomainFields = 1021;
constexpr int prDomainNames = 1032;
// The command's ZQNCommandProps::prFitOutputArea.
constexpr int prFitOutputArea = 1052;
}  // namespace ZQNRecordSetProps

// Messages of the record set.
namespace ZQNRecordSetConsts {
constexpr const char* SCursorNotOpened = "Cursor must be opened";
constexpr const char* SNotRows = "SQL statement doesn't return rows";
constexpr const char* SDataTypeNotSupported = "Data type is not supported";
}  // namespace ZQNRecordSetConsts

class TZQNFieldDesc : public TJWFieldDesc {
 public:
  explicit TZQNFieldDesc(const TDataClass& dataClass) : TJWFieldDesc(dataClass) {}
  // The core's, then the two fetch flags of the type.
  void SetDataType(TDataType value) override;
  // Nothing when KeepReadOnly; otherwise the core's.
  void SetFieldReadOnly(bool setReadOnly, const TJWTableInfo* updatingTable) override;

  std::int32_t CharsetID = 0;
  std::int32_t CharLength = 1;
  std::int32_t SQLSubType = 0;
  std::string DomainName;
  // The precision a NUMERIC or DECIMAL table column declares (from the
  // system tables at describe); 0 when unknown (expressions, other types).
  std::int32_t DeclaredPrecision = 0;
  // The characters a CHAR or VARCHAR table column declares where the
  // server described it cut to its message's limit (more characters than
  // ZQNSQLTypes::MaxMessageTextChars of the described set: a WIN1252
  // VARCHAR(32765) on a UTF8 connection); 0 otherwise.
  std::int32_t DeclaredLength = 0;
  bool UsesFetchBuffer = false;
  bool NeedsFetchConversion = false;
  bool KeepReadOnly = false;
};

class TZQNFieldDescClass : public TFieldDescClass {
 public:
  std::unique_ptr<TFieldDesc> Create(const TDataClass& dataClass) const override;
  static const TZQNFieldDescClass& Instance();
};

// Class-level answers of the Firebird record store.
class TGDSDataClass : public TJWDataClass {
 public:
  bool IsObjectDataType(TDataType dataType) const override;
  bool IsSharedObjectDataType(TDataType dataType) const override;
  // dtVarBytes takes Length + 3 bytes; the rest as the core.
  int GetBufferSize(TDataType dataType, int length) const override;
  const TFieldDescClass& GetFieldDescClass() const override { return TZQNFieldDescClass::Instance(); }
  static const TGDSDataClass& Instance();
};

class TGDSRecordSet : public TJWRecordSet {
 public:
  TGDSRecordSet();
  ~TGDSRecordSet() override;

  static const TJWRecordSetClass& Class();
  const TDataClass& GetClass() const override { return TGDSDataClass::Instance(); }

  static bool UsesFetchBufferType(TDataType dataType);
  static bool NeedsFetchConversionType(TDataType dataType);

  // ---- Statement life ----
  void CreateCommand() override;
  void SetCommand(std::unique_ptr<TJWCommand> value) override;
  void SetConnection(TJWConnection* value) override;
  void ExecCommand(std::int32_t iterations = 1, std::int32_t offset = 0) override;
  void OpenCursor(bool infoQuery) override;
  void Reopen() override;
  void Disconnect() override;
  void DetectIdentityField() override;
  bool RowsReturn() override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;
  TGDSTransaction* GetTransaction() const;
  TGDSCommand* GetGDSCommand() const { return GDSCommand; }
  // The server's description of input marker index (0-based) of the
  // prepared statement: client SQL type (NULL bit included), sub-type,
  // scale (negative for scaled numbers), byte length and the bytes per
  // character of a text marker's character set. False when the statement
  // is not prepared or has no such marker.
  struct TInputDescription {
    int SQLType = 0;
    int SubType = 0;
    int Scale = 0;
    int Length = 0;
    int BytesPerChar = 1;
  };
  bool DescribeInput(int index, TInputDescription& answer);
  // The server's description of the prepared statement's 0-based output
  // column index (an EXECUTE PROCEDURE's output parameter), read into an
  // area of its own; false when there is none.
  bool DescribeOutput(int index, TInputDescription& answer);
  // The precision declared for the NUMERIC or DECIMAL table column the
  // 0-based input marker is plainly assigned to or compared with
  // (ZQNParamColumns), when that column's scale is `scale`; 0 when the
  // text or the system tables do not say. One system-table query per
  // prepared text.
  int DeclaredInputPrecision(int index, int scale);
  TGDSConnection* GetGDSConnection() const { return GDSConnection; }
  TGDS* GetGDS() const;
  void CheckStatus(ISC_STATUS result);

  // Cached server facts (answered also after the connection is gone).
  bool IsFirebirdServer();
  int GetMajorServerVersion();
  int GetMinorServerVersion();
  bool GetUseUnicode();
  int GetCharLength();
  int GetSQLDialect();

  // ---- Describing ----
  void InternalInitFieldDescs() override;
  void InitRecordSize() override;
  std::string GetArrayFieldName(TObjectType* objectType, int index) override;
  TOnDemandConverter* GetFieldMapRule(TJWFieldDesc* field, TJWMapRule*& rule) override;
  void DescribeField(TZQNFieldDesc& field, TSQLVARAccessor& var, int index, const std::vector<std::string>* longNames);
  void DetectFieldType(const std::string& fieldName, TDataType dbType, std::int32_t dbLength, std::int32_t dbScale,
                       bool isDbKey, std::int32_t charsetID, std::int32_t charLength, bool hasTable,
                       TDataType& dataType, TDataType& subDataType, int& length, int& scale, bool& fixed);
  void GetDefaultFieldType(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale, bool isDbKey,
                           std::int32_t charsetID, TDataType& dataType, TDataType& subDataType, int& length,
                           int& effectiveLength);
  TJWMapRule* FindFieldMapRule(const std::string& fieldName, TDataType dbType, std::int32_t dbLength,
                               std::int32_t dbScale, std::int32_t charsetID, bool keyFieldsExcepted);
  TFetchConverter* FindMappedFetchConverter(const std::string& fieldName, TDataType dbType, std::int32_t dbLength,
                                            std::int32_t dbScale, std::int32_t charsetID);
  // Quoted, sorted, distinct table names of the fields ("" when none).
  std::string GetTableNamesList(bool integersOnly);
  void FillDomainInfo(bool integersOnly);
  // Sets DeclaredPrecision of the NUMERIC and DECIMAL fields and
  // DeclaredLength of the text fields described at the message's limit
  // that come from table columns (one system-table query, only when there
  // are such fields).
  void FillDeclaredPrecisions();
  // DeclaredInputPrecision's answers (precision, scale per marker) for the
  // text in DeclaredInputSQL.
  std::string DeclaredInputSQL;
  std::vector<std::pair<int, int>> DeclaredInputs;
  void DescribeBooleanField();
  void FillComputedFields();
  void ParseTablesFromSQL();
  void DetectTextBlobCharset(TZQNFieldDesc& field, const std::string& tableName);
  // ---- SQL generator ----
  // The generator of this provider (TCustomZQNSQLGenerator, ZQNSQLGenerator)
  // with the owner's service class, bound to this record set. The owner
  // keeps it and may make it the record set's SQLGenerator.
  std::unique_ptr<TRNSQLGenerator> CreateSQLGenerator(const TJWClassOf<TSQLGeneratorService>& serviceClass);

  // A record set on the same connection and transaction for a catalog lookup.
  std::unique_ptr<TGDSRecordSet> CreateInternalRecordSet(const std::string& sql);
  TSQLDA* GetOutSQLDA() const { return OutSQLDA.get(); }
  bool GetHasWideStrings() const { return HasWideStrings; }

  // ---- Fetching ----
  int GetIndicatorItemSize() const override { return 2; }
  bool GetNull(TFieldDesc* field, void* recBuf) override;
  // The offset in a record of field's NULL indicator (an int16, -1 for
  // NULL) when GetNull reads nothing else for it on a row that needs no
  // fetch by key: a field of the record itself (no parent, not computed)
  // that holds no blob, array or time-zone value. -1 for every other field.
  int PlainNullIndicator(const TFieldDesc& field) const;
  void SetNull(TFieldDesc* field, void* recBuf, bool value) override;
  void AllocFetchBuffer() override;
  void InitBlock(PBlockHeader block) override;
  void FetchBlock(PBlockHeader block, bool fetchBack, std::int32_t& rowsFetched) override;
  void FetchAll() override;
  void SetToEnd() override;
  bool AutoCloseCursor() override { return AutoClose; }
  void CreateComplexField(void* recBuf, TFieldDesc* field) override;
  void FreeComplexField(void* recBuf, TFieldDesc* field) override;
  void CopyComplexField(void* source, void* dest, TFieldDesc* field) override;
  void GetDataAsVariant(void* dataBuf, std::uint16_t dataLen, TDataType dataType, TDataType subDataType,
                        bool hasParent, bool isFixed, Variant& value, bool useRollback) override;
  TCompareOptions GetSortOptions(const TSortColumn& column) override;
  bool HasPackedDateTimeFields();
  // Bytes of a field's fetch-buffer slot: for text and bytes the client's
  // value (ClientValueSize of its variable) and a NUL, else 8 (12 for a
  // time stamp with time zone).
  int GetFetchBufferSize(const TZQNFieldDesc& field, TSQLVARAccessor& var);

  // ---- Direct binding ----
  // In direct-binding mode a field given an application buffer receives
  // its values there instead of in the record: row r of a fetch (the r-th
  // row of a block of the record store, or of one FetchRowsInto call) goes
  // to data + stride * r. A field whose value needs no conversion (the
  // numbers, Booleans, FLOAT widened to double) is written there by the
  // client itself; any other value is converted from the record or its
  // fetch-buffer slot into it (8-bit text with its NUL, UTF-16 text with its
  // NUL, packed decimals, date-times as the record store's double, bytes;
  // heap-held text and bytes as in-record ones; blobs and arrays as their
  // stable handle). Null indicators, and the length words of values that
  // have them, still go to the record; what a NULL leaves in the
  // application buffer is not defined. The mode and the bindings hold
  // until changed; they may change between fetches.
  void SetDirectBinding(bool value);
  bool GetDirectBinding() const { return DirectBinding; }
  // Gives the field at fieldIndex (in Fields) its application buffer: data
  // is row 0's value, stride the bytes from one row to the next (at least
  // ExternalValueSize of the field). lengths, when not null, is row 0's
  // 64-bit length cell, written for the values that carry a length (text,
  // bytes: their bytes), lengthStride apart. A null data removes the
  // field's buffer. Raises for an index outside the fields or a zero
  // stride.
  void SetExternalBinding(int fieldIndex, void* data, std::size_t stride, std::int64_t* lengths = nullptr,
                          std::size_t lengthStride = sizeof(std::int64_t));
  // Removes every field's application buffer.
  void ClearExternalBindings();
  // Bytes one row of the field at fieldIndex takes in an application
  // buffer in direct-binding mode (the widened value, text with its NUL);
  // 0 for a field that is not fetched (calculated, child, no column).
  int ExternalValueSize(int fieldIndex) const;

  // ---- Rows into caller-owned records (bodies in ZQNRecordSetDirectFetch.cpp) ----
  // Whether FetchRowsInto can read the open cursor: its fetch layout is
  // built, no column is held as a blob, array, time-zone or heap value, no
  // row has been fetched into the record store and the cursor is not at
  // its end.
  bool CanFetchRowsInto();
  // Fetches up to count rows of the open cursor, row i into the record at
  // firstRecord + i * stride (each RecordSize bytes, laid out and filled as
  // the record store's records, null indicators included); scratch holds
  // the values that pass through the fetch buffer. Returns the rows
  // fetched, fewer than count only at the end of the result (the cursor is
  // then marked fetched and later calls return 0). In direct-binding mode a
  // field with an application buffer receives row i's value there (see
  // SetDirectBinding), and the record keeps its indicator, its length word
  // and, for the heap-held kinds, the value in scratch as well. Nothing is
  // allocated per row; a failure of the server or a cancel raises.
  int FetchRowsInto(std::uint8_t* firstRecord, std::size_t stride, int count, TRowScratch& scratch);
  // Whether the records FetchRowsInto fills hold field's value as the
  // client delivers it: an exact number (dtFMTBCD) of up to 18 digits kept
  // as a scaled integer of bytes (2, 4 or 8) bytes at the field's
  // DataOffset with scale places, not as the record store's packed
  // decimal. Answers from the fetch layout of the prepared result.
  bool KeepsScaledInteger(const TFieldDesc& field, int& bytes, int& scale) const;
  // The client's form those records hold field's value in at the field's
  // DataOffset instead of the record store's date-time: ISC_TIMESTAMP for a
  // dtDateTime delivered as SQL_TIMESTAMP, ISC_DATE for a dtDate delivered
  // as SQL_TYPE_DATE, ISC_TIME for a dtTime delivered as SQL_TYPE_TIME;
  // None for every other field. Answers from the fetch layout.
  ClientTimeStamps::TClientForm KeepsClientDateTime(const TFieldDesc& field) const;

 protected:
  // Whether an opening reads the server cursor forward, each row once: a
  // one-way read, or a read of every row at the opening (FetchAll); never
  // with smart fetch. Such a read of a plain select goes through the
  // client's object interface where the connection has it.
  bool ReadsForwardOnce() const;
  void InternalPrepare() override;
  void InternalUnprepare() override;
  void InternalClose() override;

 private:
  // One column of the fetch layout, with its reader (ZQNSQLTypes).
  using TFetchField = ZQNSQLTypes::TFetchField;
  void UpdateCommandType();
  void CloseServerCursor(bool checkTransaction, ISC_STATUS& result);
  void RequestRelationAliases();
  void BuildLongNames(std::vector<std::vector<std::string>>& names);
  void AdjustDelivery(TZQNFieldDesc& field, TSQLVARAccessor& var);
  // The fetch layout of the described output columns; none for fields laid
  // out by hand (AutoInitFields off).
  void BuildFetchLayout();
  // Bytes the client writes for the variable.
  static int ClientValueSize(TSQLVARAccessor& var);
  // After the client wrote a row through the descriptor area into the
  // record rec: the floats widened to doubles and the Booleans to 16-bit
  // values in place, and the indicators of the columns that cannot be NULL
  // set to 0.
  void FinishAreaRow(std::uint8_t* rec);
  // The converted values of the block's first rowCount rows, each by its
  // column's reader.
  void ReadFetchedValues(PBlockHeader block, int rowCount);
  // What the column readers of a fetch call share.
  ZQNSQLTypes::TFetchContext FetchContext();
  void ReadComplexValues(PBlockHeader block, int rowCount);
  // FetchRowsInto's read of a heap-held value into its slot (8-bit text,
  // bytes) or into wide (UTF-16 text).
  void ReadHeapValue(TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot, std::uint8_t* wide);
  // FetchRowsInto's work on a fetched row for one column, its kind decided
  // once per cursor (scaled integers and the client's date-time forms are
  // kept as delivered and take no step unless the field has an application
  // buffer).
  struct TRowStep {
    enum class TKind : std::uint8_t {
      VaryingHeap,  // a VARCHAR 8-bit text or bytes kept in its slot
      Heap,         // any other heap-held value (ReadHeapValue)
      Converted,    // any other converted value, or a value converted into
                    // its application buffer (the column's reader)
    };
    TKind Kind;
    bool Terminated;  // VaryingHeap: a NUL follows the bytes (text)
    TFetchField* Field;
    int Slot;         // slot offset within a fetch-buffer row; -1 without a slot
    int Target;       // the value (pointer) offset in the record
    int LengthWord;   // the length word offset in the record
    int Indicator;    // the indicator offset in the record
    int WideRoom;     // UTF-16 room taken in the row's wide area (8-byte multiple)
  };
  // FetchRowsInto's plan of the open cursor: the steps per row, the UTF-16
  // room per row, and, on the object road, the cursor's copy plan to the
  // record, slot and application-buffer places of FetchFields (false: the
  // row's variables are pointed at those places instead). Built at the
  // cursor's first FetchRowsInto (its state still before csFetching) and
  // again after the direct-binding mode or a binding changed; an object
  // cursor that lost its copy plan since (a new layout) is read through the
  // area.
  void PlanRowsInto(TZQNObjectCursor* cursor);
  // Plans cursor's copy of each row to the places FetchRowThroughArea
  // points the variables at, widened as that road widens; false when a
  // column has no single field or the cursor refuses the plan.
  bool PlanCursorRows(TZQNObjectCursor& cursor);
  // The next row through the area: every variable pointed at rec (or at
  // slotRow, or at its application buffer of row), the command's
  // FetchInto, then the widening and the indicators of the columns that
  // cannot be NULL. Returns as FetchInto.
  ISC_STATUS FetchRowThroughArea(std::uint8_t* rec, std::uint8_t* slotRow, int row, unsigned short dialect);
  // RowSteps on the fetched row in rec, slotRow and its UTF-16 room wide;
  // row is its index in the rows of the call, context the call's readers'.
  void FinishRow(const ZQNSQLTypes::TFetchContext& context, std::uint8_t* rec, std::uint8_t* slotRow,
                 std::uint8_t* wide, int row);
  // FetchBlock's rows by the object cursor's plan (PlanCursorRows), each
  // row i of the block into its record and fetch-buffer row i, then
  // FinishBlock.
  void FetchBlockByPlan(TZQNObjectCursor& cursor, PBlockHeader block, std::int32_t& rowsFetched);
  // The converted and complex values of a block's first rowsFetched rows;
  // a read by key ends the cursor.
  void FinishBlock(PBlockHeader block, int rowsFetched);
  // Whether FetchBlock's rows are copied by the object cursor's plan:
  // planned once per opening, layout and binding (StorePlanBuilt), and
  // again when the cursor dropped its plan (a new message layout).
  bool StorePlanBuilt = false;
  bool StorePlanned = false;
  std::vector<TRowStep> RowSteps;
  std::size_t RowWideRoom = 0;
  // On the object road's plan: the slot offset of the last value of a
  // fetch-buffer row when it is a VARCHAR kept in its slot (a VaryingHeap
  // step and nothing else reads it), -1 otherwise. Such a row then takes
  // only the bytes its value uses (PackedRowBytes), so the rows of a call
  // lie packed in the scratch instead of a whole slot row apart.
  int PackedTail = -1;
  int PackedTailRoom = 0;       // the last value's slot bytes (its most)
  int PackedTailIndicator = 0;  // its indicator's offset in the record
  // Bytes the fetch-buffer row at slotRow of the record rec takes when
  // PackedTail is set: up to its last value's NUL, 8-byte aligned.
  std::size_t PackedRowBytes(const std::uint8_t* rec, const std::uint8_t* slotRow) const;
  bool RowPlanBuilt = false;
  bool RowsByCursorPlan = false;
  std::int16_t* IndicatorOf(TFieldDesc* field, void* recBuf) const;
  void RefreshServerFacts();
  // An application buffer of a fetched field.
  struct TExternalBinding {
    std::uint8_t* Data = nullptr;
    std::size_t Stride = 0;
    std::uint8_t* Lengths = nullptr;
    std::size_t LengthStride = sizeof(std::int64_t);
  };
  // ExternalIndex, ExternalDirect, the application buffer and the reader of
  // every fetched field from the mode and the bindings (nothing to do while
  // neither the mode with a binding nor an earlier binding is in force).
  void ResolveExternalBindings();
  // Whether some fetched field has an application buffer's reader.
  bool HasExternalReaders = false;
  // Field ff's application buffer of row (ExternalIndex 0 or more).
  std::uint8_t* ExternalValue(const TFetchField& ff, std::size_t row) const {
    const TExternalBinding& b = ExternalBindings[static_cast<std::size_t>(ff.ExternalIndex)];
    return b.Data + b.Stride * row;
  }
  bool DirectBinding = false;
  // By field index; a binding without Data is none.
  std::vector<TExternalBinding> ExternalBindings;

  bool AutoClose = false;
  std::unique_ptr<TSQLDA> OutSQLDA;
  bool FieldsAsString = false;
  bool ComplexArrayFields = false;
  bool DeferredBlobRead = false;
  bool DeferredArrayRead = false;
  bool HasWideStrings = false;
  bool CachedIsFirebird = false;
  int CachedMinorVersion = 0;
  int CachedMajorVersion = 0;
  bool CachedUseUnicode = false;
  int CachedCharLength = 0;
  int CachedSQLDialect = 0;
  bool BooleanDomainFields = false;
  bool DomainNames = false;

 public:
  bool InternalQuery = false;

 private:
  TGDSCommand* GDSCommand = nullptr;
  TGDSConnection* GDSConnection = nullptr;

  // Fetch layout, rebuilt by InitRecordSize.
  std::vector<TFetchField> FetchFields;
  std::vector<TFetchField*> WidenFloat;
  std::vector<TFetchField*> WidenBoolean;
  std::vector<TFetchField*> NotNullable;
  std::vector<TFetchField*> ConvertedFields;
  int FetchRowSize = 0;
  bool NeedReadFetched = false;
  // Whether a fetched column holds a blob or an array (ReadComplexValues'
  // work after each block).
  bool FetchesObjects = false;
  // Relation alias of each column (from the statement information).
  std::vector<std::string> RelationAliases;
  // Conversion room of heap-held UTF-16 values, reused across rows.
  std::vector<WideChar> WideScratch;
};
