// ODBC_StatementState: the state objects a statement owns, each named for
// what it holds and changed only through its own methods:
// - TRowsetState: the cursor's current rowset, the row the cursor stands
//   on and the counts of the last fetch;
// - TColumnReadState: how result columns reach the application (the
//   conversion chosen per bound column, the readers of the rowset under
//   way, SQLGetData's records, conversions, readers and piece progress);
// - TParamExchangeState: parameter rows and the data exchanged at
//   execution (data-at-execution items, streamed output parameters);
// - TPositionedState: the row operation SQLSetPos or SQLBulkOperations
//   started and the row buffers it works with.
//
// Guarantees:
// - Reading is inline and costs what reading a field costs, so the fetch
//   loop has no extra indirection per row.
// - Every row buffer TPositionedState holds is freed by FreeRows, by
//   FreeBuffers or at the latest by its destructor.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "access/JWParams.h"
#include "driver/ODBC_Descriptors.h"
#include "driver/ODBC_Errors.h"
#include "memdata/MemDataStore.h"
#include "rtl/RtlTypes.h"
#include "typemap/ClientTimeStamps.h"
#include "typemap/ScaledIntegers.h"

class TOnDemandConverter;
class TJWRecordSet;
class TODBCStatement;
struct TFormatSettings;
struct TColumnReader;

// A column reader's routine: reads the value of row index of record (the
// stored or direct-road record of the row) into the application's buffers
// the reader names, from source unit sourceOffset on; sets sourceRemaining
// to the source units from that offset on and returns the column's state
// (posted on statement when not ssSuccess). Chosen once with the reader,
// so a value pays no dispatch on the reader's way or target.
using TColumnReadRoutine = TSQLState (*)(TODBCStatement& statement, const TColumnReader& reader,
                                         std::uint8_t* record, std::uint64_t index, std::int64_t sourceOffset,
                                         std::int64_t& sourceRemaining);

// The routine of a reader that reads nothing (no column bound): ssSuccess,
// nothing remaining.
TSQLState ReadNoColumn(TODBCStatement& statement, const TColumnReader& reader, std::uint8_t* record,
                       std::uint64_t index, std::int64_t sourceOffset, std::int64_t& sourceRemaining);

// One row of the current rowset: its record item and its row status.
struct TRowsetEntry {
  PItemHeader Item = nullptr;
  SQLUSMALLINT Status = SQL_ROW_SUCCESS;
};

// The row operation that SQLSetPos or SQLBulkOperations started.
struct TRowOperation {
  std::uint16_t Operation = 0;
  bool AllRows = false;
  std::uint64_t FirstRow = 0;
  std::uint64_t LastRow = 0;
};

// The conversion chosen for a result column or a parameter: a converter
// of the registry, or none when the stored value already has the form of
// the other side (Direct).
struct TColumnConversion {
  TOnDemandConverter* Converter = nullptr;
  bool Direct = false;
  bool Chosen = false;
  // The stored double holds a single (a FLOAT column): Converter is the
  // single's, given the value as the single it is.
  bool SingleSource = false;
  // A time stamp read as binary data: Converter is the ODBC time-stamp
  // structure's, given the value as that structure.
  bool StampSource = false;
};

// How a reader turns each value of its column into the application's form,
// chosen once with the reader. The text ways stand in for the one general
// routine named, with its bytes, length and status (DirectText and
// ScaledIntegers keep their writers equal to those routines).
enum class TReadWay : std::uint8_t {
  General,      // the conversion's routine (ConvertValue), the client's forms
                // of the direct road converted as the record store's values
  Copy,         // the stored value is already in the application's form
  Refused,      // no conversion between the two: 07006
  IntegerText,  // a signed integer into 8-bit text (the integer routine)
  FloatText,    // a double into 8-bit text (TDataConverters::FloatToString)
  StoredText,   // 8-bit text into 8-bit text (StringToString, ExtStringToString)
  ScaledText,   // on the direct road: a scaled integer with the column's
                // scale into 8-bit or UTF-16 text (ScaledIntegers::TryConvert's
                // text)
  ScaledFloat,  // on the direct road: a scaled integer into a double
                // (ScaledIntegers::TryConvert's double); on the record
                // store's rows the same from the stored packed decimal
  ClientText,   // on the direct road: a date-time in the client's form into
                // 8-bit text under the driver's layouts (the date-time routines)
  ScaledNumeric,  // on the direct road: a scaled integer into the ODBC numeric
                  // structure (ScaledIntegers::TryConvert's structure); on
                  // the record store's rows the same from the stored packed
                  // decimal
};

// How the values of one bound column are read and where they go, worked
// out from the descriptor records, the field and the chosen conversion
// once per rowset (or per SQLGetData call), so that each value costs only
// its null test, its conversion and its stores. Addresses are integers of
// row 0 with the bind offset added; a row adds its index times the stride.
struct TColumnReader {
  TAppDesc* Ard = nullptr;
  TFieldDesc* Field = nullptr;
  const TColumnConversion* Conversion = nullptr;
  std::intptr_t Data = 0;  // 0: the column is not bound
  std::int64_t DataStride = 0;
  std::intptr_t Indicator = 0;    // 0: no indicator array
  std::intptr_t OctetLength = 0;  // 0: no length array
  std::int64_t IndicatorStride = 0;
  TDataType AppType = dtUnknown;
  std::int64_t FixedLength = 0;   // the length reported for a fixed-size target
  std::int32_t DestLen = 0;       // converter capacity (the precision for decimals)
  bool Scratch = false;           // a text target without room for its terminating zero
  std::int32_t DestScale = 0;
  // A value copied as it is stored: its bytes (fixed-size kinds) and the
  // length reported for it.
  std::int64_t CopyBytes = 0;
  std::int64_t CopyLength = 0;
  TDataType CopyReported = dtUnknown;
  const TFormatSettings* FormatSettings = nullptr;
  // An exact-number column whose direct-road rows hold a scaled integer
  // (TODBCStatement::ScaledIntegerForm): its bytes (0: none) and scale.
  std::int8_t ScaledBytes = 0;
  std::int8_t ScaledScale = 0;
  // The client's form the direct-road rows hold a date-time column in
  // (TODBCStatement::ClientDateTimeForm).
  ClientTimeStamps::TClientForm ClientForm = ClientTimeStamps::TClientForm::None;
  // The target is the ODBC structure of ClientForm's own kind (time stamp,
  // date, time), filled straight from the client's integers.
  bool ClientStructure = false;
  TReadWay Way = TReadWay::General;
  // The ScaledNumeric way's writer for the column's scale and the target's
  // precision and scale, when it takes them (NumericWriter).
  ScaledIntegers::TNumericWriter Numeric;
  bool NumericWriter = false;
  // The decimal separator of the number text ways (the connection's).
  char Separator = '.';
  // Where the direct road's rows and the record store's hold the column's
  // NULL indicator (an int16, -1 for NULL;
  // TODBCStatement::DirectNullIndicator); -1: the record set's GetNull
  // decides.
  std::int32_t NullIndicator = -1;
  // The routines that read a value, chosen with the reader from all of the
  // above: [0] for the record store's rows, [1] for the direct road's
  // (TODBCStatement::DirectRowset picks one per value without a branch).
  TColumnReadRoutine Read[2] = {&ReadNoColumn, &ReadNoColumn};
};

// A conversion SQLGetData chose for one column, with the target it was
// chosen for; reused while a call asks for the same target.
struct TGetDataConversion {
  SQLSMALLINT ConciseType = 0;
  std::int64_t OctetLength = -1;
  std::int32_t Precision = 0;
  std::int32_t Scale = 0;
  TColumnConversion Conversion;  // Chosen false: nothing kept
};

// The reader SQLGetData made for a column, with the target and buffers it
// was made for; reused while a call has the same.
struct TGetDataReader {
  TColumnReader Reader;
  const TFieldDesc* Field = nullptr;
  SQLSMALLINT ConciseType = 0;
  std::int64_t OctetLength = 0;
  std::int32_t Precision = 0;
  std::int32_t Scale = 0;
  SQLPOINTER Data = nullptr;
  SQLLEN* Indicator = nullptr;
  SQLLEN* OctetLengthPtr = nullptr;
  bool Valid = false;
  bool SameTarget(const TGetDataReader& other) const {
    return Valid && other.Valid && Field == other.Field && ConciseType == other.ConciseType &&
           OctetLength == other.OctetLength && Precision == other.Precision && Scale == other.Scale &&
           Data == other.Data && Indicator == other.Indicator && OctetLengthPtr == other.OctetLengthPtr;
  }
  // The arguments of the last call that read through the reader, when a
  // call with the same ones may use the column's record, conversion and
  // reader as they stand (CallValid): a target type that depends on no
  // other descriptor (not SQL_ARD_TYPE, SQL_C_DEFAULT, nor a number type
  // while the column has an ARD record whose precision and scale it takes)
  // and a length pointer of the application.
  bool CallValid = false;
  SQLSMALLINT CallType = 0;
  SQLPOINTER CallData = nullptr;
  SQLLEN CallBufferLength = 0;
  SQLLEN* CallLengthPtr = nullptr;
  // A call with the same target type and buffer length may also name other
  // buffers (an application that reads into fresh memory each time): the
  // reader then only moves to them (MoveTo).
  bool SameCall(const TFieldDesc* field, SQLSMALLINT type, SQLLEN bufferLength, SQLLEN* lengthPtr) const {
    return CallValid && Valid && Field == field && CallType == type && CallBufferLength == bufferLength &&
           lengthPtr != nullptr;
  }
  // Points the reader and the kept arguments at data and lengthPtr (both
  // non-null, as the kept ones are while CallValid).
  [[gnu::always_inline]] void MoveTo(SQLPOINTER data, SQLLEN* lengthPtr) {
    if (data != CallData) {
      Reader.Data += reinterpret_cast<std::intptr_t>(data) - reinterpret_cast<std::intptr_t>(CallData);
      Data = CallData = data;
    }
    if (lengthPtr != CallLengthPtr) {
      const std::intptr_t moved = reinterpret_cast<std::intptr_t>(lengthPtr) - reinterpret_cast<std::intptr_t>(CallLengthPtr);
      if (Reader.Indicator != 0) Reader.Indicator += moved;
      if (Reader.OctetLength != 0) Reader.OctetLength += moved;
      Indicator = OctetLengthPtr = CallLengthPtr = lengthPtr;
    }
  }
};

// Piece bookkeeping of SQLGetData.
struct TGetDataState {
  std::uint64_t Key = 0;      // parameter-set row when the state started
  std::int32_t Column = 0;    // 0: no column under way
  std::int64_t Offset = 0;    // source units already returned
  bool Done = false;
};

// The cursor's current rowset: one entry per row of the rowset, the row
// the cursor stands on (0-based inside the rowset, with its item and its
// 1-based number in the result) and the counts of the last fetch.
// Invariant: RowsFetched() <= Size() after a fetch, and ErrorRows() <=
// RowsFetched().
class TRowsetState {
 public:
  // ---- Reading ----
  std::size_t Size() const { return Rows.size(); }
  bool Empty() const { return Rows.empty(); }
  // The entry of row index (index < Size()).
  const TRowsetEntry& Entry(std::uint64_t index) const { return Rows[static_cast<std::size_t>(index)]; }
  // The last entry (not Empty()).
  const TRowsetEntry& Last() const { return Rows.back(); }
  // The first item of the rowset the last fetch made.
  PItemHeader Start() const { return StartItem; }
  PItemHeader CurrentItem() const { return Item; }
  std::uint64_t CurrentRow() const { return Row; }
  // The number the last fetch found for its current row (0: none).
  std::uint64_t CurrentRowNumber() const { return RowNumber; }
  std::int64_t RowsFetched() const { return Fetched; }
  std::int64_t ErrorRows() const { return Errors; }

  // ---- Changing ----
  // No rowset, no current row, nothing fetched.
  void Clear() {
    StartItem = nullptr;
    Item = nullptr;
    Row = 0;
    RowNumber = 0;
    Fetched = 0;
    Rows.clear();
  }
  // rows entries; entries kept keep their item and status.
  void Resize(std::uint64_t rows) { Rows.resize(static_cast<std::size_t>(rows)); }
  // A new rowset of rows entries from start on: the cursor stands on start
  // and nothing is counted yet (the entries are filled by SetItem,
  // SetStatus and SetNoRow).
  void BeginRowset(PItemHeader start, std::uint64_t rows) {
    StartItem = start;
    Item = start;
    Fetched = 0;
    Errors = 0;
    Rows.resize(static_cast<std::size_t>(rows));
  }
  void SetItem(std::uint64_t index, PItemHeader item) { Rows[static_cast<std::size_t>(index)].Item = item; }
  void SetStatus(std::uint64_t index, SQLUSMALLINT status) {
    Rows[static_cast<std::size_t>(index)].Status = status;
  }
  // Row index has no row behind it.
  void SetNoRow(std::uint64_t index) {
    TRowsetEntry& entry = Rows[static_cast<std::size_t>(index)];
    entry.Item = nullptr;
    entry.Status = SQL_ROW_NOROW;
  }
  // One more row fetched (an error row when error).
  void CountRow(bool error) {
    ++Fetched;
    if (error) ++Errors;
  }
  // Restarts the fetched-row count (positioned fetches count their rows).
  void ResetRowsFetched() { Fetched = 0; }
  // The cursor stands on row index of the rowset, on item.
  void MoveTo(std::uint64_t index, PItemHeader item) {
    Row = index;
    Item = item;
  }
  // The cursor stands on row index; its item is left as it is.
  void SetCurrentRow(std::uint64_t index) { Row = index; }
  void SetCurrentRowNumber(std::uint64_t number) { RowNumber = number; }
  // The cursor stands on no row.
  void ClearPosition() {
    Row = 0;
    Item = nullptr;
    RowNumber = 0;
  }

 private:
  std::vector<TRowsetEntry> Rows;
  PItemHeader StartItem = nullptr;
  PItemHeader Item = nullptr;
  std::uint64_t Row = 0;
  std::uint64_t RowNumber = 0;
  std::int64_t Fetched = 0;
  std::int64_t Errors = 0;
};

// How result columns reach the application: the conversion chosen for
// each bound column (by column number), the readers of the bound columns
// for the rowset under way, and for SQLGetData the record each column
// reads through, the conversion and reader kept from the column's last
// call and the piece progress of the column under way.
class TColumnReadState {
 public:
  // ---- Bound columns ----
  // Conversion slots for columns 0..columns (existing slots are kept;
  // growing the slots moves them, so the readers pointing into them are
  // made again).
  void EnsureColumns(std::size_t columns) {
    if (Conversions.size() < columns + 1) {
      Conversions.resize(columns + 1);
      ++BindingGeneration;
      BoundValid = false;
    }
  }
  // Whether the conversions were chosen for the records of descriptor;
  // ChooseFor records that they now are (the application may switch the
  // statement to another descriptor between fetches, whose records were
  // applied to other conversions or never).
  bool ChosenFor(const void* descriptor) const { return ConversionDescriptor == descriptor; }
  void ChooseFor(const void* descriptor) {
    ConversionDescriptor = descriptor;
    ++BindingGeneration;
    BoundValid = false;
  }
  // Whether every record of descriptor's first count columns was applied
  // (its conversion chosen, its mark cleared) while the descriptor's
  // record changes stood at changes: with no change counted since, the
  // fetch has no record to apply.
  bool BoundColumnsApplied(const void* descriptor, int count, std::uint64_t changes) const {
    return BoundValid && ConversionDescriptor == descriptor && BoundDescriptor == descriptor &&
           BoundCount == count && BoundChanges == changes;
  }
  // Every record of descriptor's first count columns is now applied, at
  // changes.
  void KeepBoundColumns(const void* descriptor, int count, std::uint64_t changes) {
    BoundValid = true;
    BoundDescriptor = descriptor;
    BoundCount = count;
    BoundChanges = changes;
  }
  // The conversion slot of a bound column (column <= the last
  // EnsureColumns or ResetColumns count).
  TColumnConversion& Conversion(std::size_t column) { return Conversions[column]; }
  // The conversion chosen for a bound column; a default one when none.
  TColumnConversion ConversionOf(std::size_t column) const {
    return column < Conversions.size() ? Conversions[column] : TColumnConversion();
  }
  // The readers of the rowset under way.
  const std::vector<TColumnReader>& Readers() const { return RowReaders; }
  void ClearReaders(std::size_t capacity) {
    RowReaders.clear();
    RowReaders.reserve(capacity);
  }
  void AddReader(const TColumnReader& reader) { RowReaders.push_back(reader); }
  // Something a reader is made from changed: an application record was
  // applied again (every call that changes a record marks it Changed, and
  // the statement applies a changed record before it next moves data), or
  // the conversion slots moved. The readers are made again before the
  // next rowset.
  void BindingChanged() { ++BindingGeneration; }
  // Whether the readers were made, since the last BindingChanged and since
  // the columns were last described, for count columns under this
  // descriptor, bind type and bind offset: one comparison per rowset, not
  // one per column.
  bool ReadersMadeFrom(const void* descriptor, int count, std::int64_t bindType, std::int64_t bindOffset) const {
    return ReadersValid && ReaderGeneration == BindingGeneration && ReaderDescriptor == descriptor &&
           ReaderCount == count && ReaderBindType == bindType && ReaderBindOffset == bindOffset;
  }
  // The readers now made were made under these.
  void KeepReaderState(const void* descriptor, int count, std::int64_t bindType, std::int64_t bindOffset) {
    // Readers made anew (also outside a fetch: SQLSetPos) void the fetch's
    // key until the fetch keeps it again.
    Ready.Valid = false;
    ReadersValid = true;
    ReaderGeneration = BindingGeneration;
    ReaderDescriptor = descriptor;
    ReaderCount = count;
    ReaderBindType = bindType;
    ReaderBindOffset = bindOffset;
  }
  // The readers must be made again before the next rowset.
  void InvalidateReaders() {
    ReadersValid = false;
    Ready.Valid = false;
  }
  // What a fetch's bound columns and readers were made under: the
  // descriptor, its record-change count, the result and descriptor column
  // counts, bind type and bind offset.
  struct TBindingKey {
    const void* Descriptor = nullptr;
    std::uint64_t Changes = 0;
    int ResultColumns = 0;
    int BoundColumns = 0;
    std::int64_t BindType = 0;
    std::int64_t BindOffset = 0;
    bool operator==(const TBindingKey& o) const {
      return Descriptor == o.Descriptor && Changes == o.Changes && ResultColumns == o.ResultColumns &&
             BoundColumns == o.BoundColumns && BindType == o.BindType && BindOffset == o.BindOffset;
    }
  };
  // Whether the last fetch applied the bound columns and made the readers
  // under key with no change of the bindings since: a fetch then needs
  // neither (one comparison per fetch instead of the two checks).
  bool ReadyFor(const TBindingKey& key) const {
    return Ready.Valid && Ready.Generation == BindingGeneration && Ready.Key == key;
  }
  // The bound columns were applied and the readers made under key.
  void KeepReady(const TBindingKey& key) { Ready = TReadyKey{true, BindingGeneration, key}; }

  // ---- SQLGetData ----
  // What SQLGetData keeps for one column: the record it reads the column
  // through (made with owner on first use; kept as the call leaves it),
  // the conversion and the reader of the column's last call. One slot per
  // column, so a call finds all three with one look-up.
  struct TGetDataColumn {
    std::unique_ptr<TAppDesc> Record;
    TGetDataConversion Kept;
    TGetDataReader Reader;
  };
  // The slot of column, its record made with owner when it has none.
  TGetDataColumn& GetDataColumn(std::size_t column, TODBCDescriptors* owner) {
    if (GetDataColumns.size() <= column) GetDataColumns.resize(column + 1);
    TGetDataColumn& slot = GetDataColumns[column];
    if (!slot.Record) slot.Record = std::make_unique<TAppDesc>(owner);
    return slot;
  }
  // Whether column has its slot and record (GetDataColumn made them).
  bool HasGetDataColumn(std::size_t column) const {
    return column < GetDataColumns.size() && GetDataColumns[column].Record != nullptr;
  }
  // The conversion SQLGetData uses for the column under way.
  TColumnConversion& GetDataConversion() { return Current; }
  // The piece progress of the column under way.
  const TGetDataState& Piece() const { return Progress; }
  // The column under way starts from its beginning (for parameter-set row
  // key).
  void StartPiece(std::uint64_t key, std::int32_t column) {
    Progress.Key = key;
    Progress.Column = column;
    Progress.Offset = 0;
    Progress.Done = false;
  }
  // A call returned units more of the column's value; done: nothing is
  // left for the next call.
  void AdvancePiece(std::int64_t units, bool done) {
    Progress.Offset += units;
    Progress.Done = done;
  }
  void SetPieceDone() { Progress.Done = true; }
  // No column under way.
  void ResetPiece() { Progress = TGetDataState(); }

  // After the result columns were described (columns visible): nothing
  // chosen, nothing kept, no column under way.
  void ResetColumns(std::size_t columns) {
    ReadersValid = false;
    Ready.Valid = false;
    BoundValid = false;
    Conversions.assign(columns + 1, TColumnConversion());
    // The records stay (their owner is the IRD); what they were read
    // into is forgotten.
    if (GetDataColumns.size() < columns + 1) GetDataColumns.resize(columns + 1);
    for (TGetDataColumn& slot : GetDataColumns) {
      slot.Kept = TGetDataConversion();
      slot.Reader = TGetDataReader();
    }
    Progress = TGetDataState();
  }

 private:
  std::vector<TColumnConversion> Conversions;           // by column number (bound columns)
  const void* ConversionDescriptor = nullptr;           // the descriptor whose records Conversions serve
  std::vector<TColumnReader> RowReaders;                // the bound columns of the rowset under way
  // What RowReaders were made under (ReadersMadeFrom). Invariant: while
  // ReadersValid and ReaderGeneration == BindingGeneration, no application
  // record of ReaderDescriptor was applied again and no conversion slot
  // moved since the readers were made.
  std::uint64_t BindingGeneration = 0;
  bool ReadersValid = false;
  std::uint64_t ReaderGeneration = 0;
  const void* ReaderDescriptor = nullptr;
  int ReaderCount = 0;
  std::int64_t ReaderBindType = 0;
  std::int64_t ReaderBindOffset = 0;
  // What BoundColumnsApplied compares. Invariant: while BoundValid, every
  // conversion slot 1..BoundCount of a record of BoundDescriptor is chosen
  // for it, unless the descriptor counted a change since BoundChanges.
  // What ReadyFor compares. Invariant: while Valid and Generation ==
  // BindingGeneration, BoundColumnsApplied and ReadersMadeFrom both hold
  // for the key's descriptor, counts, bind type and offset.
  struct TReadyKey {
    bool Valid = false;
    std::uint64_t Generation = 0;
    TBindingKey Key;
  };
  TReadyKey Ready;
  bool BoundValid = false;
  const void* BoundDescriptor = nullptr;
  int BoundCount = 0;
  std::uint64_t BoundChanges = 0;
  TColumnConversion Current;                            // the column SQLGetData reads
  std::vector<TGetDataColumn> GetDataColumns;           // by column number
  TGetDataState Progress;
};

// Parameter rows and the data exchanged at execution: the parameter row
// under way, whether the rows go to the server as one batch, the
// conversion chosen per parameter, the data-at-execution item under way
// (a parameter, or a column of a pending add or update) with what it has
// received, and the streamed output parameter under way with what it has
// returned.
class TParamExchangeState {
 public:
  // ---- Parameter rows ----
  std::uint64_t ParamRow() const { return Row; }
  void SetParamRow(std::uint64_t row) { Row = row; }
  void NextParamRow() { ++Row; }
  // The parameter rows run as one batch.
  bool Batch() const { return BatchRows; }
  void SetBatch(bool value) { BatchRows = value; }
  // Conversion slots for parameters 0..count (existing slots are kept).
  void EnsureParams(std::size_t count) {
    if (Conversions.size() < count + 1) Conversions.resize(count + 1);
  }
  // The conversion slot of a parameter (number <= the EnsureParams count).
  TColumnConversion& Conversion(std::size_t number) { return Conversions[number]; }
  // Whether the conversions were chosen for the records of descriptor;
  // ChooseFor records that they now are (the application may switch the
  // statement to another parameter descriptor between executions).
  bool ChosenFor(const void* descriptor) const { return ConversionDescriptor == descriptor; }
  void ChooseFor(const void* descriptor) { ConversionDescriptor = descriptor; }

  // ---- Data at execution ----
  // The descriptor record of the item under way (0: none yet).
  std::int32_t Item() const { return DataItem; }
  // Goes on to the next descriptor record; its number.
  std::int32_t NextItem() { return ++DataItem; }
  void ResetItem() { DataItem = 0; }
  // Bytes or characters the item under way received.
  std::int64_t Written() const { return DataWritten; }
  void SetWritten(std::int64_t value) { DataWritten = value; }
  void AddWritten(std::int64_t value) { DataWritten += value; }
  // What the item under way received by SQLPutData: nothing yet, text or
  // binary pieces (kept until it is written; an empty piece leaves none),
  // or a whole value written at once (a number or date structure, or
  // SQL_NULL_DATA).
  enum class TItemInput : std::uint8_t { None, Pieces, Whole };
  TItemInput ItemInput() const { return Input; }
  void SetItemInput(TItemInput value) { Input = value; }
  // The pieces the item under way received and keeps until it is written.
  const TBytes& Pieces() const { return PieceBuffer; }
  void AppendPiece(const void* data, std::size_t bytes) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    PieceBuffer.insert(PieceBuffer.end(), begin, begin + bytes);
  }
  // No piece and nothing received: a new item starts (or none is under way).
  void ClearPieces() {
    PieceBuffer.clear();
    Input = TItemInput::None;
  }

  // ---- Streamed output parameters ----
  // The descriptor record of the stream under way (0: none yet).
  std::int32_t StreamItem() const { return StreamIndex; }
  std::int32_t NextStreamItem() { return ++StreamIndex; }
  // Units of the stream under way already returned.
  std::int64_t StreamRead() const { return ReadUnits; }
  void AddStreamRead(std::int64_t units) { ReadUnits += units; }
  // The stream under way was returned to its end.
  bool StreamDone() const { return Done; }
  void SetStreamDone(bool value) { Done = value; }
  // A new stream starts: nothing returned.
  void StartStream() {
    ReadUnits = 0;
    Done = false;
  }

  // No item and no stream under way (the batch mark, the parameter row
  // and the end mark of a stream stay).
  void ClearProgress() {
    DataItem = 0;
    DataWritten = 0;
    StreamIndex = 0;
    ReadUnits = 0;
  }

 private:
  std::uint64_t Row = 0;
  bool BatchRows = false;
  std::vector<TColumnConversion> Conversions;  // by parameter number
  const void* ConversionDescriptor = nullptr;  // the descriptor whose records Conversions serve
  std::int32_t DataItem = 0;                   // next descriptor record to examine
  std::int64_t DataWritten = 0;                // bytes or characters written for the current item
  TBytes PieceBuffer;                          // data-at-execution pieces of the item under way
  TItemInput Input = TItemInput::None;         // what the item under way received
  std::int32_t StreamIndex = 0;                // streamed output parameters
  std::int64_t ReadUnits = 0;
  bool Done = false;                           // the output-stream parameter under way was returned
};

// A column that a row operation adds or updates, described as the
// parameter its values are converted for: the place of the column's own
// SQL type (its record: kind, precision, scale, value buffer) and the
// conversion of the bound C type into it.
struct TCursorColumnPlace {
  std::unique_ptr<TIPDesc> Ipd;
  TColumnConversion Conversion;
};

// The row operation SQLSetPos or SQLBulkOperations started and its row
// buffers: a copy of the stored row (the old row) and, by rowset row, the
// new-row buffers holding the values the application bound, in the record
// store's form, beside each bound column's value as the row's statement
// takes it (a parameter converted as the statement's own parameters are).
class TPositionedState {
 public:
  TPositionedState();
  ~TPositionedState();
  TPositionedState(const TPositionedState&) = delete;
  TPositionedState& operator=(const TPositionedState&) = delete;

  const TRowOperation& Operation() const { return Current; }
  // Starts operation on rows first..last (allRows: the whole rowset).
  void Start(std::uint16_t operation, bool allRows, std::uint64_t first, std::uint64_t last) {
    Current.Operation = operation;
    Current.AllRows = allRows;
    Current.FirstRow = first;
    Current.LastRow = last;
  }

  // The old-row buffer (null until LoadOldRow).
  void* OldRow() const { return OldRowBuffer; }
  // Copies the record of item into the old-row buffer (made on first use
  // from recordSet) and returns it. A plain copy: the stored row keeps
  // ownership of its complex values.
  void* LoadOldRow(TJWRecordSet& recordSet, PItemHeader item);
  // The new-row buffer of row index, empty and with its complex fields
  // made (an existing one is emptied first).
  void* EnsureNewRow(TJWRecordSet& recordSet, std::uint64_t index);
  // The new-row buffer of row index; null when there is none.
  void* NewRow(std::uint64_t index) const {
    return index < NewRowBuffers.size() ? NewRowBuffers[static_cast<std::size_t>(index)] : nullptr;
  }
  // Frees the new-row buffer of row index (its complex values belong to
  // whoever took them).
  void FreeNewRow(std::uint64_t index);
  // Frees every buffer with the complex values of the new rows.
  void FreeRows(TJWRecordSet& recordSet);
  // Frees every buffer's memory only (the record set may be gone).
  void FreeBuffers();

  // The place of column (1-based) for this operation's values; null until
  // SetColumnPlace gave one. Places go with FreeRows and FreeBuffers: the
  // next operation describes its columns for its own bindings.
  TCursorColumnPlace* ColumnPlace(int column) const {
    const auto index = static_cast<std::size_t>(column);
    return index < Places.size() ? Places[index].get() : nullptr;
  }
  TCursorColumnPlace& SetColumnPlace(int column, std::unique_ptr<TCursorColumnPlace> place);
  // The value of column (1-based) of row index as the row's statement
  // takes it: made empty on first use; null from FindNewValue when the row
  // has none. The values of a row go with its new-row buffer.
  TParamDesc& NewValue(std::uint64_t index, int column);
  TParamDesc* FindNewValue(std::uint64_t index, int column) const;

 private:
  TRowOperation Current;
  void* OldRowBuffer = nullptr;      // a record buffer of the main record set
  std::vector<void*> NewRowBuffers;  // record buffers by rowset row
  // By rowset row, by column: the values the row's statement takes.
  std::vector<std::vector<std::unique_ptr<TParamDesc>>> NewValues;
  std::vector<std::unique_ptr<TCursorColumnPlace>> Places;  // by column
};
