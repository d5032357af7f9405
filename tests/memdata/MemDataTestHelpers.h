// Helpers of the record-store tests: describing fields by hand and laying
// the record out, and a record buffer that frees itself.
#pragma once

#include <string>

#include "memdata/MemData.h"

namespace MemDataTest {

// Appends a descriptor of the given type (size from the store's class).
inline TFieldDesc* AddField(TData& data, TDataType type, std::uint16_t length = 0, const std::string& name = "",
                            std::uint16_t scale = 0, TFieldDescKind kind = fdkData) {
  std::unique_ptr<TFieldDesc> f = data.CreateFieldDesc();
  f->Name = name;
  f->ActualName = name;
  f->SetDataType(type);
  f->Length = length;
  f->Scale = scale;
  f->Size = data.GetBufferSize(type, length);
  f->FieldNo = std::uint16_t(data.Fields->GetCount() + 1);
  f->FieldDescKind = kind;
  TFieldDesc* raw = f.get();
  data.Fields->Add(std::move(f));
  return raw;
}

// Lays out fields that were added by hand.
inline void Layout(TData& data) {
  data.AutoInitFields = false;
  data.InitFields();
}

class TBuf {
 public:
  explicit TBuf(TData& data) : Ptr(data.AllocRecBuf()) { data.InitRecord(Ptr); }
  ~TBuf() { TData::FreeRecBuf(Ptr); }
  TBuf(const TBuf&) = delete;
  TBuf& operator=(const TBuf&) = delete;
  void* Get() const { return Ptr; }
  operator void*() const { return Ptr; }

 private:
  void* Ptr;
};

}  // namespace MemDataTest
