// Test harness of the decimal, Boolean, date and time converter tests: one
// converter call through a converter manager (the routine of the registered
// pair, so registration is exercised too) into a destination of any target
// kind, and readers of what the destination holds afterwards.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "typemap/JWDataTypeMap.h"
#include "typemap/NumericDateConverters.h"
#include "typemap/StoredValues.h"

namespace numdate {

constexpr Byte Fill = 0xCC;

inline bool IsSlotTarget(TDataType t) {
  return t == dtExtString || t == dtExtWideString || t == dtExtBytes || t == dtExtVarBytes || t == dtMemo ||
         t == dtWideMemo || t == dtBlob || t == dtVariant;
}

// The routine the registry uses to read a `source` value as `dest`: the
// get routine of the pair (source, dest), or for a pair registered only in
// the other direction the put routine of (dest, source).
inline TConvertProcedure RoutineOf(const TConverterManager& m, TDataType source, TDataType dest) {
  if (const TOnDemandConverter* c = m.GetOnDemandConverter(source, dest)) return c->GetDataConverter;
  if (const TOnDemandConverter* c = m.GetOnDemandConverter(dest, source)) return c->PutDataConverter;
  return nullptr;
}

// The destination of one call; slot kinds own their object or heap buffer.
class TTarget {
 public:
  TTarget(TDataType type, TStringHeap& heap) : Type(type), Heap(heap) {
    std::memset(Buf, Fill, sizeof Buf);
    if (type == dtMemo || type == dtWideMemo || type == dtBlob) {
      Blob = new TCompressedBlob(type == dtWideMemo);
      BlobOwner = Blob;
      Slot = Blob->GetGCHandle();
    } else if (type == dtVariant) {
      Var = new TVariantObject();
      VarOwner = Var;
      Slot = Var->GetGCHandle();
    }
  }
  TTarget(const TTarget&) = delete;
  TTarget& operator=(const TTarget&) = delete;
  ~TTarget() {
    BlobOwner.Reset();
    VarOwner.Reset();
    if (Slot && !Blob && !Var) Heap.DisposeBuf(Slot);
  }

  void* Dest() { return IsSlotTarget(Type) ? static_cast<void*>(&Slot) : static_cast<void*>(Buf); }
  // True while the call left the destination as it was.
  bool Untouched() const {
    if (Blob) return Blob->GetSize() == 0;
    if (Var) return Var->Value.VarType() == varEmpty;
    if (IsSlotTarget(Type)) return Slot == nullptr;
    for (Byte b : Buf)
      if (b != Fill) return false;
    return true;
  }
  // The text of a text or memo destination (UTF-16 narrowed; the texts
  // here are ASCII).
  std::string Text() const {
    switch (Type) {
      case dtString: return reinterpret_cast<const char*>(Buf);
      case dtExtString: return Slot ? static_cast<const char*>(Slot) : "";
      case dtWideString:
      case dtExtWideString: {
        const char16_t* w = Type == dtWideString ? reinterpret_cast<const char16_t*>(Buf)
                                                 : static_cast<const char16_t*>(Slot);
        std::string r;
        for (; w && *w; ++w) r += static_cast<char>(*w);
        return r;
      }
      case dtMemo: return Blob->GetAsString();
      case dtWideMemo: {
        std::string r;
        for (char16_t c : Blob->GetAsWideString()) r += static_cast<char>(c);
        return r;
      }
      default: ADD_FAILURE() << "no text target " << Type; return "";
    }
  }
  // The bytes of a raw-bytes destination: the count of the length word of
  // the var kinds, `written` bytes for dtBytes and dtExtBytes.
  TBytes Bytes(std::int32_t written) const {
    switch (Type) {
      case dtVarBytes: return TBytes(Buf + 2, Buf + 2 + ReadStored<std::uint16_t>(Buf));
      case dtBytes: return TBytes(Buf, Buf + written);
      case dtExtBytes: return TBytes(static_cast<Byte*>(Slot), static_cast<Byte*>(Slot) + written);
      case dtExtVarBytes: {
        const Byte* p = static_cast<const Byte*>(Slot);
        return TBytes(p + 2, p + 2 + ReadStored<std::uint16_t>(p));
      }
      case dtBlob: return Blob->GetAsBytes();
      default: ADD_FAILURE() << "no bytes target " << Type; return TBytes();
    }
  }
  template <class T>
  T Value() const { return ReadStored<T>(Buf); }
  const Variant& VariantValue() const { return Var->Value; }

  TDataType Type;
  alignas(16) Byte Buf[256];
  void* Slot = nullptr;
  TBlob* Blob = nullptr;
  RefPtr<TSharedObject> BlobOwner;  // owns Blob
  TVariantObject* Var = nullptr;
  RefPtr<TSharedObject> VarOwner;  // owns Var

 private:
  TStringHeap& Heap;
};

// The record of one call; fields a case does not set keep these values.
struct TCallInfo {
  std::int32_t DestLen = 64;
  std::int32_t DestScale = 0;
  std::int32_t SourceScale = 0;
  std::int32_t DestOffset = 0;
  std::int32_t SourceOffset = 0;
  bool Ignore = false;
  bool OdbcRules = false;
  std::string Format;
  const TFormatSettings* Settings = nullptr;
};

// The record of a call into a text or memo target.
inline TCallInfo TextCall(const std::string& format, std::int32_t destLen, std::int32_t sourceScale, bool ignore,
                          const TFormatSettings* settings) {
  TCallInfo call;
  call.Format = format;
  call.DestLen = destLen;
  call.SourceScale = sourceScale;
  call.Ignore = ignore;
  call.Settings = settings;
  return call;
}

// One converter call through the manager's routine of the pair.
class TConvertCall {
 public:
  TConvertCall(TDataType source, TDataType dest, const void* value, const TCallInfo& call = TCallInfo())
      : Target(dest, Heap) {
    static const TConverterManager manager;
    const TConvertProcedure routine = RoutineOf(manager, source, dest);
    if (routine == nullptr || routine == &TDataConverters::RoutineNotAvailable) {
      ADD_FAILURE() << "no routine for " << source << " -> " << dest;
      Status = csInvalidDataMapping;
      return;
    }
    Info.StringHeap = &Heap;
    Info.Source = value;
    Info.Dest = Target.Dest();
    Info.DestLen = call.DestLen;
    Info.DestScale = call.DestScale;
    Info.SourceScale = call.SourceScale;
    Info.DestOffset = call.DestOffset;
    Info.SourceOffset = call.SourceOffset;
    Info.IgnoreConvertErrors = call.Ignore;
    Info.OdbcRules = call.OdbcRules;
    Info.Format = call.Format;
    Info.FormatSettings = call.Settings;
    Status = routine(Info);
  }

  TStringHeap Heap;
  TTarget Target;
  TConvertInfo Info;
  TConvertStatus Status = csSuccess;
};

// The text and memo targets.
inline constexpr TDataType TextTargets[] = {dtString, dtWideString, dtExtString, dtExtWideString, dtMemo, dtWideMemo};

// A text call's status as a memo target reports it: a text target's
// csValueOverflow from its writer stays csStringTruncated for memos.
inline TConvertStatus WriterStatus(TDataType target, TConvertStatus textStatus) {
  return NumericDateConverters::IsMemoTarget(target) && textStatus == csValueOverflow ? csStringTruncated : textStatus;
}

// Checks a call into a text or memo target: the status, and the stored
// text with DestLen at its length (text == nullptr: the target untouched).
inline void ExpectTextResult(const TConvertCall& r, TConvertStatus status, const char* text, const std::string& where) {
  EXPECT_EQ(r.Status, status) << where;
  if (text == nullptr) {
    EXPECT_TRUE(r.Target.Untouched()) << where;
    return;
  }
  EXPECT_EQ(r.Target.Text(), text) << where;
  EXPECT_EQ(r.Info.DestLen, static_cast<std::int32_t>(std::strlen(text))) << where;
}

// Settings with ISO date and time formats (the converters' texts below).
inline const TFormatSettings& IsoSettings() {
  static const TFormatSettings fs = [] {
    TFormatSettings s;
    s.ShortDateFormat = "yyyy-mm-dd";
    s.LongTimeFormat = "hh:nn:ss";
    s.DateSeparator = '-';
    return s;
  }();
  return fs;
}

using TZoneScope = TestSupport::TZoneScope;

}  // namespace numdate
