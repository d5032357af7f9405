// The fetch calls of a statement (see the header): SQLBindCol, SQLFetch,
// SQLFetchScroll and SQLExtendedFetch with the rowset's positioning, its
// row loop (ConvertRow, ConvertPreparedRow) and bookmarks, SQLGetData,
// SQLCloseCursor, SQLRowCount and SQLMoreResults. The column readers the
// rows are converted with are in driver/ODBC_FetchReaders.cpp.
//
// Guarantees:
// - Every row of a rowset gets its entry and status from the one row loop
//   (FetchRowset), rows past the result's end SQL_ROW_NOROW, a fetched row
//   the status of its worst column; the row status array and the
//   rows-fetched count are written from those entries.
// - SQLGetData goes on with a column's value where its last call on the
//   same row stopped, and answers SQL_NO_DATA once it was all returned.
#include "driver/ODBC_Fetch.h"

#include <algorithm>
#include <cstring>

#include "access/JWRecordSet.h"
#include "driver/ODBC_Api.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_Connection.h"

namespace ODBC_Fetch {

SQLUSMALLINT RowStatusOfState(TSQLState state) {
  if (state == ssSuccess) return SQL_ROW_SUCCESS;
  return state < ss02000 ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_ERROR;
}

bool MapOrientation(SQLSMALLINT value, TFetchOrientation& orientation) {
  switch (value) {
    case SQL_FETCH_NEXT: orientation = foNext; return true;
    case SQL_FETCH_FIRST: orientation = foFirst; return true;
    case SQL_FETCH_LAST: orientation = foLast; return true;
    case SQL_FETCH_PRIOR: orientation = foPrior; return true;
    case SQL_FETCH_ABSOLUTE: orientation = foAbsolute; return true;
    case SQL_FETCH_RELATIVE: orientation = foRelative; return true;
    case SQL_FETCH_BOOKMARK: orientation = foBookmark; return true;
    default: return false;
  }
}

SQLSMALLINT AdjustIntegerCType(SQLSMALLINT cType, int dataType) {
  const bool isSigned = (dataType >= dtInt8 && dataType <= dtInt64) || (dataType >= dtSingle && dataType <= dtFMTBCD) ||
                        dataType == dtPackedDecimal || dataType == dtPackedDecimal2;
  const bool isUnsigned = dataType >= dtUInt8 && dataType <= dtUInt64;
  if (!isSigned && !isUnsigned) return cType;
  switch (cType) {
    case SQL_C_TINYINT: return isSigned ? SQL_C_STINYINT : SQL_C_UTINYINT;
    case SQL_BIGINT: return isSigned ? SQL_C_SBIGINT : SQL_C_UBIGINT;
    case SQL_C_LONG: return isSigned ? SQL_C_SLONG : SQL_C_ULONG;
    case SQL_C_SHORT: return isSigned ? SQL_C_SSHORT : SQL_C_USHORT;
    default: return cType;
  }
}

}  // namespace ODBC_Fetch

namespace {

// Number targets take the precision and scale of the column's ARD record
// when it has one.
bool IsNumberTarget(SQLSMALLINT targetType) {
  return targetType == SQL_C_NUMERIC || targetType == SQL_DECIMAL || targetType == SQL_C_FLOAT ||
         targetType == SQL_C_DOUBLE || targetType == SQL_REAL;
}

// Places the record set on row `number` of the result (1-based, as the
// store numbers its visible rows), searching from the nearest of its
// current row and the ends of its list; false when the store holds no such
// row.
bool GotoRowNumber(TJWRecordSet& R, std::int64_t number) {
  if (number < 1 || number > R.GetRecordCount()) return false;
  R.SetRecNo(static_cast<int>(number));
  return R.GetCurrentItem() != nullptr && R.GetRecNo() == number && R.GotoItem(R.GetCurrentItem());
}

}  // namespace

// ---- Bookmarks ----

std::uint64_t TODBCBookmarks::GetBookmark(PItemHeader item) {
  auto found = Numbers.find(item);
  if (found != Numbers.end()) return found->second;
  Items.push_back(item);
  const std::uint64_t number = Items.size();
  Numbers.emplace(item, number);
  return number;
}

PItemHeader TODBCBookmarks::GetItem(std::uint64_t bookmark) const {
  if (bookmark == 0 || bookmark > Items.size()) return nullptr;
  return Items[bookmark - 1];
}

void TODBCBookmarks::Forget(PItemHeader item) {
  auto found = Numbers.find(item);
  if (found == Numbers.end()) return;
  Items[found->second - 1] = nullptr;
  Numbers.erase(found);
}

void TODBCBookmarks::Clear() {
  Items.clear();
  Numbers.clear();
}

// ---- Binding ----

SQLRETURN TODBCStatement::SqlBindCol(SQLUSMALLINT columnNumber, SQLSMALLINT targetType, SQLPOINTER targetValuePtr,
                                     SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) {
  if (!ODBC_Common::IsValidCType(targetType)) return PostState(ssHY003), SQL_ERROR;
  if (bufferLength < 0) return PostState(ssHY090), SQL_ERROR;
  if (columnNumber == 0 && UseBookmarks == ubOff) return PostState(ss07009), SQL_ERROR;
  if (targetValuePtr != nullptr) {
    TAppDesc* record = nullptr;
    if (columnNumber == 0) {
      if (CurrentARD->GetBookmarkRecord() == nullptr) CurrentARD->EnsureBookmarkRecord();
      record = dynamic_cast<TAppDesc*>(CurrentARD->GetBookmarkRecord());
    } else {
      if (columnNumber > CurrentARD->GetCount()) CurrentARD->SetCount(columnNumber);
      record = CurrentARD->GetRecordAs<TAppDesc>(columnNumber);
    }
    if (record == nullptr) throw Exception(ODBC_DescriptorsConsts::SInvalidDescriptorIndex);
    record->SetConciseType(targetType);
    record->SetOctetLength(bufferLength);
    if (!record->IsConsistent(targetValuePtr)) return PostState(ssHY021), SQL_ERROR;
    record->IndicatorPtr = strLenOrIndPtr;
    record->OctetLengthPtr = strLenOrIndPtr;
    record->Changed = true;
    return SQL_SUCCESS;
  }
  if (columnNumber == 0) {
    CurrentARD->FreeBookmarkRecord();
    return SQL_SUCCESS;
  }
  int count = CurrentARD->GetCount();
  if (columnNumber == count) {
    --count;
    while (count > 0 && CurrentARD->GetRecordAs<TAppDesc>(count) != nullptr &&
           CurrentARD->GetRecordAs<TAppDesc>(count)->DataPtr == nullptr)
      --count;
    CurrentARD->SetCount(count);
  } else if (columnNumber < count) {
    if (TAppDesc* record = CurrentARD->GetRecordAs<TAppDesc>(columnNumber)) {
      record->DataPtr = nullptr;
      record->Changed = true;
    }
  }
  return SQL_SUCCESS;
}

// ---- Fetching ----

SQLRETURN TODBCStatement::FetchResult(bool scroll) {
  const TSQLState worst = GetWorstState();
  const std::int64_t fetched = RowsetState.RowsFetched();
  const std::int64_t errors = RowsetState.ErrorRows();
  if (scroll) {
    if (fetched > 0 && fetched == errors) return SQL_ERROR;
  } else if (worst != ssSuccess && errors == fetched) {
    return SQL_ERROR;
  }
  if (worst > ss02000) return SQL_ERROR;
  if (fetched == 0) return SQL_NO_DATA;
  return ODBC_Api::StateToReturnCode(worst);
}

SQLRETURN TODBCStatement::SqlFetch() {
  const TSQLState refused = StateTest(sfFetch, State);
  if (refused != ssSuccess) return PostState(refused), SQL_ERROR;
  FetchRowset(foNext, 0);
  return FetchResult(false);
}

SQLRETURN TODBCStatement::SqlFetchScroll(SQLSMALLINT fetchOrientation, SQLLEN fetchOffset) {
  const TSQLState refused = StateTest(sfFetch, State);
  if (refused != ssSuccess) return PostState(refused), SQL_ERROR;
  TFetchOrientation orientation;
  if (!ODBC_Fetch::MapOrientation(fetchOrientation, orientation)) return PostState(ssHY106), SQL_ERROR;
  FetchRowset(orientation, fetchOffset);
  return FetchResult(true);
}

SQLRETURN TODBCStatement::SqlExtendedFetch(SQLUSMALLINT fetchOrientation, SQLLEN fetchOffset, SQLULEN* rowCountPtr,
                                           SQLUSMALLINT* rowStatusArray) {
  const std::uint64_t savedArraySize = CurrentARD->ArraySize;
  CurrentARD->ArraySize = static_cast<std::uint64_t>(std::max<std::int64_t>(CurrentARD->RowsetSize, 1));
  SQLRETURN result;
  try {
    result = SqlFetchScroll(static_cast<SQLSMALLINT>(fetchOrientation), fetchOffset);
  } catch (const std::exception& error) {
    CurrentARD->ArraySize = savedArraySize;
    PostException(error);
    return SQL_ERROR;
  }
  CurrentARD->ArraySize = savedArraySize;
  const std::int64_t fetched = RowsetState.RowsFetched();
  const std::int64_t errors = RowsetState.ErrorRows();
  if (rowCountPtr != nullptr) *rowCountPtr = static_cast<SQLULEN>(fetched);
  if (rowStatusArray != nullptr)
    for (std::size_t i = 0; i < RowsetState.Size(); ++i) rowStatusArray[i] = RowsetState.Entry(i).Status;
  if (result == SQL_ERROR && fetched > 0 && fetched == errors) result = SQL_SUCCESS_WITH_INFO;
  if (errors > 0) {
    PostState(ss01S01);
    if (rowStatusArray != nullptr)
      for (std::int64_t i = 0; i < fetched; ++i)
        if (rowStatusArray[i] == SQL_ROW_SUCCESS_WITH_INFO) rowStatusArray[i] = SQL_ROW_SUCCESS;
  }
  return result;
}

void TODBCStatement::MoveForward(std::uint64_t count) {
  for (std::uint64_t i = 0; i < count && !MainRecordSet->GetEOF(); ++i) MainRecordSet->GetNextRecord(nullptr);
}

void TODBCStatement::MoveBack(std::uint64_t count) {
  const std::uint64_t arraySize = std::max<std::uint64_t>(CurrentARD->ArraySize, 1);
  for (std::uint64_t i = 0; i < count && !MainRecordSet->GetBOF(); ++i) {
    if (MainRecordSet->GetCurrentItem() != nullptr &&
        MainRecordSet->GetCurrentItem() == MainRecordSet->GetFirstItem() && arraySize >= count)
      break;
    MainRecordSet->GetPriorRecord(nullptr);
  }
}

void TODBCStatement::FetchRowset(TFetchOrientation orientation, std::int64_t offset) {
  TJWRecordSet& R = *MainRecordSet;
  // Once the record set fetches the rows the rowset asks (the rowset size,
  // or the prefetch rows of a scrollable cursor), ApplyFetchRows would
  // change nothing: the execution set the rest.
  const std::uint64_t arraySize = std::max<std::uint64_t>(CurrentARD->ArraySize, 1);
  const std::uint64_t fetchRows = CursorType == ctForwardOnly ? arraySize : GetFetchRows();
  if (fetchRows >= (std::uint64_t(1) << 31) || R.GetFetchRows() != static_cast<std::int32_t>(fetchRows))
    ApplyFetchRows();
  if (CursorType == ctForwardOnly && orientation != foNext) return PostState(ssHY106);
  if (orientation == foBookmark && UseBookmarks == ubOff) return PostState(ssHY106);
  // Bound columns applied and readers made by the last fetch under the same
  // bindings serve as they are.
  const bool ready = ColumnReads.ReadyFor(CurrentBindingKey());
  if (!ready && !CheckBoundColumns()) return;
  TRowsetState& rowset = RowsetState;
  rowset.SetCurrentRow(0);
  const std::uint64_t rowsFetched = static_cast<std::uint64_t>(std::max<std::int64_t>(rowset.RowsFetched(), 0));
  // The first row of the current rowset that is still in the store.
  auto gotoRowsetRow = [&]() -> std::uint64_t {
    std::uint64_t k = 0;
    if (rowset.Empty()) return 0;
    for (; k < rowsFetched && k < rowset.Size(); ++k) {
      PItemHeader item = rowset.Entry(k).Item;
      if (R.GotoItem(item)) return k;
    }
    return rowsFetched;
  };
  bool direct = false;
  PItemHeader start = rowset.Start();
  if (orientation == foNext && CursorType == ctForwardOnly && UseBookmarks == ubOff && MaxRows == 0)
    start = FetchDirectRowset(arraySize, direct);
  if (!direct) switch (orientation) {
    case foNext:
      if (R.GetBOF() || rowset.Empty())
        R.GetNextRecord(nullptr);
      else if (rowsFetched > 0 && rowset.Last().Item != nullptr) {
        // SQLSetPos may have placed the record set on another row of the
        // rowset (refresh, update): the next rowset follows the last one.
        PItemHeader last = rowset.Last().Item;
        if (CursorType != ctForwardOnly) R.GotoItem(last);
        R.GetNextRecord(nullptr);
      }
      break;
    case foPrior:
      if (rowsFetched > 0 && rowset.Size() > 1) gotoRowsetRow();
      for (std::uint64_t i = 0; i < arraySize; ++i) {
        R.GetPriorRecord(nullptr);
        if (R.GetBOF() || R.GetCurrentItem() == R.GetFirstItem()) break;
      }
      break;
    case foFirst:
      R.SetToBegin();
      R.GetNextRecord(nullptr);
      break;
    case foLast:
      R.SetToEnd();
      for (std::uint64_t i = 0; i < arraySize; ++i) {
        R.GetPriorRecord(nullptr);
        if (R.GetBOF() || R.GetCurrentItem() == R.GetFirstItem()) break;
      }
      break;
    case foAbsolute: {
      // By record number from where the cursor stands, so that reading
      // the rows one absolute position after another walks no list. Back
      // past the first row lands on it only while the rowset reaches back
      // that far.
      const std::int64_t rows = R.GetRecordCount();
      const std::uint64_t back = offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : 0;
      if (offset > 0 && GotoRowNumber(R, std::min<std::int64_t>(offset, rows))) {
        if (offset > rows) MoveForward(static_cast<std::uint64_t>(offset - rows));
      } else if (offset < 0 && GotoRowNumber(R, back <= static_cast<std::uint64_t>(rows) ? rows + 1 + offset : 1)) {
        if (back > static_cast<std::uint64_t>(rows) && arraySize < back) R.SetToBegin();
      } else if (offset == 0) {
        R.SetToBegin();
      } else if (offset > 0) {
        R.SetToBegin();
        MoveForward(static_cast<std::uint64_t>(offset));
      } else {
        R.SetToEnd();
        MoveBack(back);
      }
      break;
    }
    case foRelative: {
      const std::uint64_t k = gotoRowsetRow();
      // Back from a rowset that starts at the first row is before the
      // start (no data); only a rowset further on stops at the first row.
      if (offset < 0 && rowsFetched > 0 && R.GetCurrentItem() != nullptr && R.GetCurrentItem() == R.GetFirstItem()) {
        R.SetToBegin();
        break;
      }
      if (offset > 0)
        MoveForward(k == 0 ? static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset) - 1);
      else if (offset < 0)
        MoveBack(static_cast<std::uint64_t>(-offset));
      break;
    }
    case foBookmark: {
      if (FetchBookmarkPtr == nullptr || !Bookmarks) return PostState(ssHY111);
      std::uint64_t bookmark = 0;
      std::memcpy(&bookmark, FetchBookmarkPtr, sizeof bookmark);
      PItemHeader item = Bookmarks->GetItem(bookmark);
      if (!R.GotoItem(item)) return PostState(ssHY111);
      if (offset > 0)
        MoveForward(static_cast<std::uint64_t>(offset));
      else if (offset < 0)
        MoveBack(static_cast<std::uint64_t>(-offset));
      break;
    }
  }
  DirectRowset = direct;
  if (!direct) start = R.GetCurrentItem();
  // A forward-only cursor does not keep the blocks it has passed.
  PItemHeader previous = rowset.CurrentItem();
  if (!direct && !R.GetUniDirectional() && CursorType == ctForwardOnly && R.GetIndexFieldNames().empty() &&
      previous != nullptr && (start == nullptr || start->Block != previous->Block))
    R.ReleaseFetchedRows();
  rowset.BeginRowset(start, arraySize);
  ColumnReads.ResetPiece();
  Exchange.ClearProgress();
  PItemHeader item = start;
  SQLUSMALLINT* statusArray = ImplicitIRD->ArrayStatusPtr;
  if (RetrieveData && item != nullptr && !ready) {
    PrepareRowReaders();
    if (State != ssBoundColumns) ColumnReads.KeepReady(CurrentBindingKey());
  }
  for (std::uint64_t i = 0; i < arraySize; ++i) {
    if (item != nullptr) {
      rowset.SetItem(i, item);
      if (UseBookmarks != ubOff) WriteBookmark(item, i);
      if (RetrieveData) ConvertPreparedRow(item, i);
      rowset.CountRow(rowset.Entry(i).Status == SQL_ROW_ERROR);
      if (direct) {
        item = item->Next;
      } else if (i + 1 < arraySize) {
        R.GetNextRecord(nullptr);
        item = R.GetCurrentItem();
      } else {
        item = nullptr;
      }
    } else {
      rowset.SetNoRow(i);
    }
    if (statusArray != nullptr) statusArray[i] = rowset.Entry(i).Status;
  }
  if (ImplicitIRD->RowsProcessedPtr != nullptr)
    *ImplicitIRD->RowsProcessedPtr = static_cast<SQLULEN>(rowset.RowsFetched());
  rowset.SetCurrentRowNumber(0);
  rowset.SetCurrentRowNumber(GetRowNumber());
}

TColumnReadState::TBindingKey TODBCStatement::CurrentBindingKey() const {
  const TODBCDescriptors& ard = *CurrentARD;
  return {&ard,          ard.GetRecordChanges(), ImplicitIRD->GetCount(), ard.GetCount(),
          ard.BindType, ard.BindOffsetPtr != nullptr ? *ard.BindOffsetPtr : 0};
}

std::uint64_t TODBCStatement::GetRowNumber() const {
  // The store numbers its rows from 1 in result order (also after rows of
  // a forward-only cursor were released, and after positioned inserts and
  // deletes); a row without an item keeps the number of the last fetch.
  PItemHeader current = RowsetState.CurrentItem();
  if (current == nullptr || !MainRecordSet) return RowsetState.CurrentRowNumber();
  const std::int64_t number = static_cast<std::int64_t>(current->Order) + MainRecordSet->RecNoOffset;
  return number > 0 ? static_cast<std::uint64_t>(number) : 0;
}

void TODBCStatement::ConvertRow(PItemHeader item, std::uint64_t index) {
  PrepareRowReaders();
  ConvertPreparedRow(item, index);
}

void TODBCStatement::ConvertPreparedRow(PItemHeader item, std::uint64_t index) {
  auto* record = static_cast<std::uint8_t*>(TBlockManager::GetRecordPtr(item));
  TSQLState worst = ssSuccess;
  // The road is the rowset's: one choice for all readers.
  const int road = DirectRowset ? 1 : 0;
  for (const TColumnReader& reader : ColumnReads.Readers()) {
    std::int64_t remaining = 0;
    const TSQLState state = reader.Read[road](*this, reader, record, index, 0, remaining);
    if (state > worst) worst = state;
  }
  RowsetState.SetStatus(index, ODBC_Fetch::RowStatusOfState(worst));
}

void TODBCStatement::WriteBookmark(PItemHeader item, std::uint64_t index) {
  auto* record = dynamic_cast<TAppDesc*>(CurrentARD->GetBookmarkRecord());
  if (record == nullptr || record->DataPtr == nullptr || !Bookmarks) return;
  const SQLSMALLINT type = record->GetType();
  if (!(type == SQL_C_UBIGINT || ((type == SQL_C_BINARY || type == SQL_C_DEFAULT) && record->GetOctetLength() >= 8))) {
    AddError(static_cast<std::int64_t>(index) + 1, 0, ssHY003, std::string());
    return;
  }
  const std::uint64_t bookmark = Bookmarks->GetBookmark(item);
  std::memcpy(record->GetDataPtrForRow(index), &bookmark, sizeof bookmark);
  if (SQLLEN* indicator = record->GetIndicatorPtrForRow(index)) *indicator = 0;
  if (SQLLEN* length = record->GetOctetLengthPtrForRow(index)) *length = 8;
}

void TODBCStatement::CheckMaxRows(bool& cancel) {
  if (MaxRows == 0 || MaxRows > 2147483647u || MainRecordSet->GetSmartFetchState() == sfDataByKey) return;
  const std::uint64_t held = static_cast<std::uint64_t>(std::max(MainRecordSet->GetRecordCount(), 0));
  if (held >= MaxRows) {
    cancel = true;
    return;
  }
  const std::uint64_t allowed = MaxRows - held;
  if (allowed < static_cast<std::uint64_t>(std::max(MainRecordSet->GetFetchRows(), 0)))
    MainRecordSet->SetProp(JWProps::prFetchRows, Variant(static_cast<std::int32_t>(allowed)));
}

// ---- Cursor end, row count, more results ----

SQLRETURN TODBCStatement::SqlCloseCursor() {
  if (State < ssFetching) return PostState(ss24000), SQL_ERROR;
  CloseCursor();
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::SqlRowCount(SQLLEN* rowCountPtr) {
  if (State != ssExecuted && State != ssFetching && State != ssFetched) return PostState(ssHY010), SQL_ERROR;
  std::int64_t count = -1;
  try {
    count = ResolveRowCount();
  } catch (const std::exception& error) {
    PostException(error);
    return SQL_ERROR;
  }
  if (rowCountPtr != nullptr) *rowCountPtr = static_cast<SQLLEN>(count);
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::SqlMoreResults() {
  if (State <= ssBoundParams) return SQL_NO_DATA;
  if (State == ssParamDataAvailable) return SQL_PARAM_DATA_AVAILABLE;
  if (MoreResults()) return SQL_SUCCESS;
  return GetWorstState() > ss02000 ? SQL_ERROR : SQL_NO_DATA;
}

// ---- Reading column data in pieces ----

SQLSMALLINT TODBCStatement::AdjustIntegerCType(SQLSMALLINT cType, int dataType) {
  return ODBC_Fetch::AdjustIntegerCType(cType, dataType);
}

SQLRETURN TODBCStatement::SqlGetData(SQLUSMALLINT columnNumber, SQLSMALLINT targetType, SQLPOINTER targetValuePtr,
                                     SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) {
  // An open cursor first: the call applications make once per column.
  if (State == ssFetching) {
    if (columnNumber > ImplicitIRD->GetCount()) return PostState(ss07009), SQL_ERROR;
    if (targetValuePtr == nullptr) return PostState(ssHY009), SQL_ERROR;
    if (bufferLength < 0) return PostState(ssHY090), SQL_ERROR;
    return GetData(columnNumber, targetType, targetValuePtr, bufferLength, strLenOrIndPtr);
  }
  if (State == ssInactive || State == ssNeedParamData || State == ssNeedColumnData)
    return PostState(ssHY010), SQL_ERROR;
  if (State != ssParamDataAvailable) return PostState(ss24000), SQL_ERROR;
  if (columnNumber > ImplicitIPD->GetCount()) return PostState(ss07009), SQL_ERROR;
  if (targetValuePtr == nullptr) return PostState(ssHY009), SQL_ERROR;
  if (bufferLength < 0) return PostState(ssHY090), SQL_ERROR;
  bool noData = false;
  ReadValue(columnNumber, targetType, targetValuePtr, bufferLength, strLenOrIndPtr, noData);
  if (GetWorstState() > ss02000) return SQL_ERROR;
  if (noData) return SQL_NO_DATA;
  return ODBC_Api::StateToReturnCode(GetWorstState());
}

bool TODBCStatement::ReadsFetchedRow(SQLUSMALLINT column) {
  if (State != ssFetching || column == 0 || column > ImplicitIRD->GetCount()) return false;
  if (RowsetState.CurrentItem() == nullptr) return false;
  const TFieldDesc* field = static_cast<TIRDesc*>(ImplicitIRD->GetRecord(column))->GetField();
  return field != nullptr && !field->IsBlob() && !field->IsObject();
}

// (Inline: the short way of SQLGetData ends with it.)
[[gnu::always_inline]] inline SQLRETURN TODBCStatement::GetDataResult() const {
  const TSQLState worst = GetWorstState();
  return worst > ss02000 ? SQL_ERROR : ODBC_Api::StateToReturnCode(worst);
}

SQLRETURN TODBCStatement::GetData(int column, SQLSMALLINT targetType, SQLPOINTER data, SQLLEN bufferLength,
                                  SQLLEN* lengthPtr) {
  PItemHeader current = RowsetState.CurrentItem();
  if (current == nullptr) return PostState(ss24000), SQL_ERROR;
  // (SqlGetData checked column against the result's columns.)
  if (column == 0) {
    if (UseBookmarks == ubOff) return PostState(ss07009), SQL_ERROR;
    ReadBookmarkColumn(targetType, data, bufferLength, lengthPtr);
    return GetDataResult();
  }
  // The records of an IRD above 0 are result-column records: no type test
  // (and column is within its count).
  TIRDesc& ird = *static_cast<TIRDesc*>(ImplicitIRD->RecordAt(column));
  TFieldDesc& field = *ird.GetField();
  // Each column reads through its own record, so a call that asks for the
  // column's previous target finds the record as it left it.
  TColumnReadState::TGetDataColumn& slot = ColumnReads.GetDataColumn(static_cast<std::size_t>(column), ImplicitIRD);
  const TGetDataState& piece = ColumnReads.Piece();
  const bool firstPiece = piece.Key != Exchange.ParamRow() || piece.Column != column;
  if (firstPiece) {
    ColumnReads.StartPiece(Exchange.ParamRow(), column);
  } else if (piece.Done) {
    return GetWorstState() > ss02000 ? SQL_ERROR : SQL_NO_DATA;
  }
  TGetDataReader& cached = slot.Reader;
  // Number targets take the precision and scale of the column's ARD
  // record when it has one: the short way only while it has none.
  const bool fromArd = IsNumberTarget(targetType) && column <= CurrentARD->GetCount();
  SQLLEN localLength = 0;
  if (!fromArd && cached.SameCall(&field, targetType, bufferLength, lengthPtr)) {
    ReuseGetDataCall(slot, data, lengthPtr);
  } else {
    // A column's first piece applies its record again.
    if (firstPiece) slot.Record->Changed = true;
    if (!SetUpGetDataRead(column, ird, slot, targetType, data, bufferLength, lengthPtr, fromArd, localLength))
      return GetDataResult();
  }
  return ReadGetDataPiece(current, slot, lengthPtr);
}

[[gnu::always_inline]] inline void TODBCStatement::ReuseGetDataCall(TColumnReadState::TGetDataColumn& slot,
                                                                   SQLPOINTER data, SQLLEN* lengthPtr) {
  // The column's last call asked for the same target with the same buffer
  // length: its record, conversion and reader serve as they stand (the
  // record keeps that call's type and length), moved to this call's
  // buffers.
  TAppDesc& record = *slot.Record;
  slot.Reader.MoveTo(data, lengthPtr);
  record.DataPtr = data;
  ColumnReads.GetDataConversion() = slot.Kept.Conversion;
  record.Changed = false;
  record.IndicatorPtr = lengthPtr;
  record.OctetLengthPtr = lengthPtr;
}

[[gnu::always_inline]] inline SQLRETURN TODBCStatement::ReadGetDataPiece(PItemHeader current,
                                                                         TColumnReadState::TGetDataColumn& slot,
                                                                         SQLLEN* lengthPtr) {
  TAppDesc& record = *slot.Record;
  std::int64_t remaining = 0;
  const TSQLState state = ReadColumnWith(slot.Reader.Reader, TBlockManager::GetRecordPtr(current), 0,
                                         ColumnReads.Piece().Offset, remaining);
  const SQLLEN written = *record.OctetLengthPtr;
  record.OctetLengthPtr = nullptr;
  record.IndicatorPtr = nullptr;
  if (state > ss02000) return GetDataResult();
  if (lengthPtr != nullptr && *lengthPtr == SQL_NULL_DATA) {
    ColumnReads.SetPieceDone();
  } else if (state == ss01004) {
    // A buffer too small for any data still leaves the value to be read:
    // the next call starts where this one stopped.
    ColumnReads.AdvancePiece(std::max<std::int64_t>(record.GetValueSize(), 0), false);
  } else {
    ColumnReads.AdvancePiece(record.GetDataType() == dtWideString ? written / 2 : written, true);
  }
  return GetDataResult();
}

bool TODBCStatement::ReadFetchedColumn(SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER data,
                                       SQLLEN bufferLength, SQLLEN* lengthPtr, SQLRETURN& result) {
  // The checks of SqlGetData and GetData that fail post a record: those
  // calls go the full way.
  if (State != ssFetching || column == 0 || column > ImplicitIRD->GetCount() || data == nullptr || bufferLength < 0)
    return false;
  // A transaction that ended since the last call closes the cursor first
  // (CloseCursorEndedByTransaction, under the session).
  if (SeenTransactionEnds != static_cast<const TODBCConnection*>(GetOwner())->TransactionEndCount()) return false;
  const PItemHeader current = RowsetState.CurrentItem();
  if (current == nullptr || !ColumnReads.HasGetDataColumn(column)) return false;
  TIRDesc& ird = *static_cast<TIRDesc*>(ImplicitIRD->RecordAt(column));
  const TFieldDesc* field = ird.GetField();
  // BLOBs and objects are read from the server.
  if (field == nullptr || field->IsBlob() || field->IsObject()) return false;
  TColumnReadState::TGetDataColumn& slot = ColumnReads.GetDataColumn(column, ImplicitIRD);
  if (!slot.Reader.SameCall(field, targetType, bufferLength, lengthPtr)) return false;
  // A number target reads the ARD's count, which an explicit ARD keeps
  // under its connection's session.
  if (IsNumberTarget(targetType) && (CurrentARD != ImplicitARD || column <= CurrentARD->GetCount())) return false;
  const TGetDataState& piece = ColumnReads.Piece();
  if (piece.Key != Exchange.ParamRow() || piece.Column != column) {
    ColumnReads.StartPiece(Exchange.ParamRow(), column);
  } else if (piece.Done) {
    result = GetWorstState() > ss02000 ? SQL_ERROR : SQL_NO_DATA;
    return true;
  }
  ReuseGetDataCall(slot, data, lengthPtr);
  result = ReadGetDataPiece(current, slot, lengthPtr);
  return true;
}

bool TODBCStatement::SetUpGetDataRead(int column, TIRDesc& ird, TColumnReadState::TGetDataColumn& slot,
                                      SQLSMALLINT targetType, SQLPOINTER data, SQLLEN bufferLength,
                                      SQLLEN* lengthPtr, bool fromArd, SQLLEN& localLength) {
  TFieldDesc& field = *ird.GetField();
  TAppDesc& record = *slot.Record;
  TGetDataReader& cached = slot.Reader;
  TGetDataConversion& kept = slot.Kept;
  TColumnConversion& conversion = ColumnReads.GetDataConversion();
  // The record changes below: no short way until this call got through.
  cached.CallValid = false;
  const SQLSMALLINT before = record.GetConciseType();
  const std::int64_t octetBefore = record.GetOctetLength();
  if (targetType == SQL_ARD_TYPE) {
    if (column > CurrentARD->GetCount()) return PostState(ss07009), false;
    TAppDesc* ard = CurrentARD->GetRecordAs<TAppDesc>(column);
    record.SetConciseType(AdjustIntegerCType(ard->GetConciseType(), field.DataType()));
    record.SetPrecision(ard->GetPrecision());
    record.SetScale(ard->GetScale());
  } else {
    record.SetConciseType(AdjustIntegerCType(targetType, field.DataType()));
    if (fromArd) {
      TAppDesc* ard = CurrentARD->GetRecordAs<TAppDesc>(column);
      record.SetPrecision(ard->GetPrecision());
      record.SetScale(ard->GetScale());
    }
  }
  record.SetOctetLength(bufferLength);
  if (!record.IsConsistent(data)) return PostState(ssHY003), false;
  if (record.GetConciseType() != before || record.GetOctetLength() != octetBefore) record.Changed = true;
  record.IndicatorPtr = lengthPtr;
  record.OctetLengthPtr = lengthPtr != nullptr ? lengthPtr : &localLength;
  // Whether the kept conversion was chosen for the record's target as it
  // stands now.
  auto keptFits = [&] {
    return kept.Conversion.Chosen && kept.ConciseType == record.GetConciseType() &&
           kept.OctetLength == record.GetOctetLength() && kept.Precision == record.GetPrecision() &&
           kept.Scale == record.GetScale();
  };
  if (record.Changed || !conversion.Chosen) {
    // The conversion chosen for this column and target before is reused
    // (SQL_C_DEFAULT resolves its type while choosing, so it chooses anew).
    const bool resolved = record.GetDataType() != dtUnknown && record.GetDataType() != TIPDesc::UnresolvedDataType;
    if (resolved && keptFits()) {
      conversion = kept.Conversion;
      record.Changed = false;
    } else {
      ApplyFieldMapRule(record, ird, true, conversion);
      if (GetErrorCount() > 0) {
        record.OctetLengthPtr = nullptr;
        return false;
      }
      if (resolved)
        kept = TGetDataConversion{record.GetConciseType(), record.GetOctetLength(), record.GetPrecision(),
                                  record.GetScale(), conversion};
    }
  }
  // The column's reader is made again only when its target or its
  // buffers differ from the last call's.
  const TGetDataReader key{TColumnReader(), &field, record.GetConciseType(), record.GetOctetLength(),
                           record.GetPrecision(), record.GetScale(), record.DataPtr, record.IndicatorPtr,
                           record.OctetLengthPtr, true};
  if (!cached.SameTarget(key)) {
    cached = key;
    cached.Reader = MakeColumnReader(record, ird, conversion);
  }
  // A later call with these arguments may go the short way.
  cached.CallValid = targetType != SQL_ARD_TYPE && targetType != SQL_C_DEFAULT && !fromArd && lengthPtr != nullptr &&
                     keptFits() && conversion.Converter == kept.Conversion.Converter &&
                     conversion.Direct == kept.Conversion.Direct;
  cached.CallType = targetType;
  cached.CallData = data;
  cached.CallBufferLength = bufferLength;
  cached.CallLengthPtr = lengthPtr;
  return true;
}

void TODBCStatement::ReadBookmarkColumn(SQLSMALLINT targetType, SQLPOINTER data, SQLLEN bufferLength,
                                        SQLLEN* lengthPtr) {
  const bool suitable = targetType == SQL_C_UBIGINT ||
                        ((targetType == SQL_C_BINARY || targetType == SQL_C_DEFAULT) && bufferLength >= 8);
  if (!suitable || !Bookmarks) return PostState(ssHY003);
  const std::uint64_t bookmark = Bookmarks->GetBookmark(RowsetState.CurrentItem());
  std::memcpy(data, &bookmark, sizeof bookmark);
  if (lengthPtr != nullptr) *lengthPtr = 8;
}
