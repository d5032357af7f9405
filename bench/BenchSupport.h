// Helpers shared by the benchmark programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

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

// Seconds since a point in time.
inline double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace BenchSupport
