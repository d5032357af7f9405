// Record store helpers shared by the benchmark programs built on the
// memdata layer (with the layer-free helpers of BenchSupport.h).
#pragma once

#include <cstdint>
#include <memory>

#include "BenchSupport.h"
#include "memdata/MemData.h"

namespace BenchSupport {

// Appends a field of the given type to a record store's descriptors.
inline TFieldDesc* AddField(TData& data, TDataType type, std::uint16_t length, const char* name) {
  std::unique_ptr<TFieldDesc> f = data.CreateFieldDesc();
  f->Name = name;
  f->SetDataType(type);
  f->Length = length;
  f->Size = data.GetBufferSize(type, length);
  f->FieldNo = std::uint16_t(data.Fields->GetCount() + 1);
  TFieldDesc* raw = f.get();
  data.Fields->Add(std::move(f));
  return raw;
}

}  // namespace BenchSupport
