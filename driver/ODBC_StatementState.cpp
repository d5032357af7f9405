// The row buffers of a statement's positioned operations (see the header).
#include "driver/ODBC_StatementState.h"

#include <cstring>

#include "access/JWRecordSet.h"

void* TPositionedState::LoadOldRow(TJWRecordSet& recordSet, PItemHeader item) {
  if (OldRowBuffer == nullptr) OldRowBuffer = recordSet.AllocRecBuf();
  std::memcpy(OldRowBuffer, TBlockManager::GetRecordPtr(item), static_cast<std::size_t>(recordSet.RecordSize));
  return OldRowBuffer;
}

void* TPositionedState::EnsureNewRow(TJWRecordSet& recordSet, std::uint64_t index) {
  if (NewRowBuffers.size() <= index) NewRowBuffers.resize(static_cast<std::size_t>(index) + 1, nullptr);
  void*& buffer = NewRowBuffers[static_cast<std::size_t>(index)];
  if (buffer == nullptr)
    buffer = recordSet.AllocRecBuf();
  else
    recordSet.FreeComplexFields(buffer, true);
  recordSet.InitRecord(buffer);
  recordSet.CreateComplexFields(buffer, true);
  return buffer;
}

void TPositionedState::FreeNewRow(std::uint64_t index) {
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
  std::vector<void*>().swap(NewRowBuffers);
  if (OldRowBuffer != nullptr) TData::FreeRecBuf(OldRowBuffer);
  OldRowBuffer = nullptr;
}

void TPositionedState::FreeBuffers() {
  if (OldRowBuffer != nullptr) TData::FreeRecBuf(OldRowBuffer);
  OldRowBuffer = nullptr;
  for (void* buffer : NewRowBuffers)
    if (buffer != nullptr) TData::FreeRecBuf(buffer);
  NewRowBuffers.clear();
}
