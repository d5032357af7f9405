// What the converter tests share for one converter call through a
// converter manager's registered pairs: the routine that converts one kind
// to another (the get routine of the pair, or the put routine of the pair
// registered the other way), a call of it, and the destination of a call
// with the storage its target kind needs.
//
// Guarantees: a destination starts filled with 0xCC, so bytes a converter
// did not write are seen; a target object (blob, memo or variant) is owned
// by the destination and released when its owner says so or with it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "typemap/JWDataTypeMap.h"
#include "typemap/StoredValues.h"

namespace ConverterCall {

// The routine that converts s to t: the get routine of the pair (s, t), or
// the put routine of the pair (t, s) for conversions registered one way;
// nullptr when neither is registered.
inline TConvertProcedure Routine(TConverterManager& manager, TDataType s, TDataType t) {
  if (const TOnDemandConverter* c = manager.GetOnDemandConverter(s, t)) return c->GetDataConverter;
  const TOnDemandConverter* c = manager.GetOnDemandConverter(t, s);
  return c ? c->PutDataConverter : nullptr;
}

// Runs the routine converting s to t on info (IgnoreConvertErrors set to
// ignore); a missing or unavailable routine is a test failure and answers
// csInvalidDataMapping.
inline TConvertStatus Run(TConverterManager& manager, TConvertInfo& info, TDataType s, TDataType t, bool ignore) {
  info.IgnoreConvertErrors = ignore;
  TConvertProcedure p = Routine(manager, s, t);
  EXPECT_NE(p, nullptr) << s << " -> " << t;
  EXPECT_NE(p, &TDataConverters::RoutineNotAvailable) << s << " -> " << t;
  return p ? p(info) : csInvalidDataMapping;
}

// The destination of one call: Size bytes for values held in place, the
// slot for the kinds held elsewhere (heap text and bytes, blobs, memos,
// variants) and the object such a slot stands for.
template <std::size_t Size>
struct TDestination {
  TDestination() { std::memset(Dest, 0xCC, sizeof Dest); }
  TDestination(const TDestination&) = delete;
  TDestination& operator=(const TDestination&) = delete;

  // Points info at the storage of target kind t: the slot for the heap
  // kinds, a new blob (or memo) when blobs is set and a new variant object
  // behind the slot; Dest is left for the others.
  void Aim(TConvertInfo& info, TDataType t, bool blobs) {
    if (t == dtExtString || t == dtExtWideString || t == dtExtBytes || t == dtExtVarBytes) info.Dest = &Slot;
    if (blobs && (t == dtBlob || t == dtMemo || t == dtWideMemo)) Own(new TCompressedBlob(t == dtWideMemo), info);
    if (t == dtVariant) Own(new TVariantObject(), info);
  }

  alignas(8) Byte Dest[Size];
  void* Slot = nullptr;
  TSharedObject* Obj = nullptr;
  RefPtr<TSharedObject> ObjOwner;  // owns Obj

 private:
  // Takes object as the target behind the slot.
  void Own(TSharedObject* object, TConvertInfo& info) {
    Obj = object;
    ObjOwner = Obj;
    Slot = Obj->GetGCHandle();
    info.Dest = &Slot;
  }
};

}  // namespace ConverterCall
