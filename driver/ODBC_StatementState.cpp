// The row buffers of a statement's positioned operations (see the header).
#include "driver/ODBC_StatementState.h"

#include <cstring>

#include "access/JWRecordSet.h"

// Manages the raw record buffers and parameter values of a row operation, creating each when it is
// first asked for. Buffers and values share the rowset row as index, so resetting or freeing a
// row's buffer also drops its values. EnsureNewRow therefore has to run before NewValue fills a
// row. Buffers are raw pointers freed by hand, while values and places go with their unique_ptr.
TPositionedState::TPositionedState() = default;

TPositionedState::~TPositionedState() { FreeBuffers(); }

void* TPositionedState::LoadOldRow(TJWRecordSet& recordSet, PItemHeader item) {
  if (OldRowBuffer == nullptr) OldRowBuffer = recordSet.AllocRecBuf();
  // There is one old-row buffer, so each call overwrites the row that an earlier returned pointer
  // shows.
  std::memcpy(OldRowBuffer, TBlockManager::GetRecordPtr(item), static_cast<std::size_t>(recordSet.RecordSize));
  return OldRowBuffer;
}

void* TPositionedState::EnsureNewRow(TJWRecordSet& recordSet, std::uint64_t index) {
  // Index 3 on an empty vector gives four slots, with 0 to 2 null until their rows are asked for.
  if (NewRowBuffers.size() <= index) NewRowBuffers.resize(static_cast<std::size_t>(index) + 1, nullptr);
  void*& buffer = NewRowBuffers[static_cast<std::size_t>(index)];
  if (buffer == nullptr)
    buffer = recordSet.AllocRecBuf();
  else
    recordSet.FreeComplexFields(buffer, true);
  recordSet.InitRecord(buffer);
  recordSet.CreateComplexFields(buffer, true);
  if (index < NewValues.size()) NewValues[static_cast<std::size_t>(index)].clear();
  return buffer;
}

void TPositionedState::FreeNewRow(std::uint64_t index) {
  // Done before the range check below, because NewValue can give a row values without a buffer.
  if (index < NewValues.size()) NewValues[static_cast<std::size_t>(index)].clear();
  if (index >= NewRowBuffers.size()) return;
  TData::FreeRecBuf(NewRowBuffers[static_cast<std::size_t>(index)]);
  NewRowBuffers[static_cast<std::size_t>(index)] = nullptr;
}

void TPositionedState::FreeRows(TJWRecordSet& recordSet) {
  for (void*& buffer : NewRowBuffers) {
    if (buffer == nullptr) continue;
    recordSet.FreeComplexFields(buffer, true);
    TData::FreeRecBuf(buffer);
    buffer = nullptr;
  }
  // Swapping with an empty temporary also releases the vector's capacity, which clear would keep.
  std::vector<void*>().swap(NewRowBuffers);
  if (OldRowBuffer != nullptr) TData::FreeRecBuf(OldRowBuffer);
  OldRowBuffer = nullptr;
  NewValues.clear();
  Places.clear();
}

void TPositionedState::FreeBuffers() {
  if (OldRowBuffer != nullptr) TData::FreeRecBuf(OldRowBuffer);
  OldRowBuffer = nullptr;
  for (void* buffer : NewRowBuffers)
    if (buffer != nullptr) TData::FreeRecBuf(buffer);
  NewRowBuffers.clear();
  NewValues.clear();
  Places.clear();
}

TCursorColumnPlace& TPositionedState::SetColumnPlace(int column, std::unique_ptr<TCursorColumnPlace> place) {
  const auto index = static_cast<std::size_t>(column);
  if (Places.size() <= index) Places.resize(index + 1);
  // An earlier place of the column is destroyed here, ending references to it; place must not be
  // null.
  Places[index] = std::move(place);
  return *Places[index];
}

TParamDesc& TPositionedState::NewValue(std::uint64_t index, int column) {
  const auto row = static_cast<std::size_t>(index);
  const auto at = static_cast<std::size_t>(column);
  if (NewValues.size() <= row) NewValues.resize(row + 1);
  std::vector<std::unique_ptr<TParamDesc>>& values = NewValues[row];
  if (values.size() <= at) values.resize(at + 1);
  // Growing the vectors moves only the pointers, so references returned earlier stay valid.
  if (!values[at]) values[at] = std::make_unique<TParamDesc>();
  return *values[at];
}

TParamDesc* TPositionedState::FindNewValue(std::uint64_t index, int column) const {
  const auto row = static_cast<std::size_t>(index);
  const auto at = static_cast<std::size_t>(column);
  if (row >= NewValues.size() || at >= NewValues[row].size()) return nullptr;
  return NewValues[row][at].get();
}
