// Converters from dtVariant slots through a converter manager's registered
// pairs: refused variant conversions become statuses (never exceptions),
// integer ranges, the dtBCD bounds and fraction rule, dates split into day
// and time, text (UTF-16 beyond the BMP kept) and raw data.
#include <gtest/gtest.h>

#include <cfloat>

#include <cstring>

#include "typemap/JWDataTypeMap.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

// This file's own names: test files compile several to one translation unit.
namespace variant_converters_test {

namespace {

// Runs conversions between dtVariant and the other types through one shared converter manager and
// checks both the status and the bytes left in the target. A case builds a TVariantCall, which
// holds the source variant, the target memory and the call's TConvertInfo; Run then finds the
// procedure and calls it. Targets start filled with 0xCC, so a first byte that is still 0xCC shows
// a refused call wrote nothing. With IgnoreConvertErrors a refused value still reports its status,
// but a substitute such as 0 or the nearest bound is stored.
TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

// One conversion with all the memory it touches. Info points at the members Heap, SourceSlot, Dest
// and Slot, so results have to be read while this object lives.
struct TVariantCall {
  TStringHeap Heap;
  RefPtr<TVariantObject> SourceOwner = MakeRef<TVariantObject>();
  TVariantObject* Source = SourceOwner.Get();
  // Info.Source gets the address of this slot, not the handle itself: the converter reaches the
  // variant through one more pointer.
  void* SourceSlot = Source->GetGCHandle();
  TConvertInfo Info;
  alignas(8) Byte Dest[128];
  // For the dtExt types the converter stores a pointer to its result here; for dtBlob it holds the
  // handle of Obj before the call.
  void* Slot = nullptr;
  TSharedObject* Obj = nullptr;
  RefPtr<TSharedObject> ObjOwner;  // owns Obj

  TVariantCall(const Variant& v, TDataType t, std::int32_t destLen = 0) {
    Source->Value = v;
    std::memset(Dest, 0xCC, sizeof Dest);
    Info.Source = &SourceSlot;
    Info.StringHeap = &Heap;
    Info.Dest = Dest;
    Info.DestLen = destLen;
    // These targets take a pointer, so the result is read through Slot and Dest keeps its fill.
    if (t == dtExtString || t == dtExtWideString || t == dtExtBytes || t == dtExtVarBytes) Info.Dest = &Slot;
    // A blob target has to exist before the call: the converter fills the object behind the handle
    // and does not supply one.
    if (t == dtBlob) {
      Obj = new TCompressedBlob();
      ObjOwner = Obj;
      Slot = Obj->GetGCHandle();
      Info.Dest = &Slot;
    }
  }
  // Releases the source before the blob; left to member order, ObjOwner would go first. Heap is
  // declared first and so outlives both.
  ~TVariantCall() {
    SourceOwner.Reset();
    ObjOwner.Reset();
  }
  // A copy's Info would still point into the object it was copied from.
  TVariantCall(const TVariantCall&) = delete;
  TVariantCall& operator=(const TVariantCall&) = delete;

  // May be called again on the same object, but Dest is not refilled and Info keeps what the last
  // call changed, such as DestLen after a binary conversion.
  TConvertStatus Run(TDataType t, bool ignore) {
    Info.IgnoreConvertErrors = ignore;
    TConvertProcedure p = nullptr;
    // A pair may be registered in either direction: from dtVariant its GetDataConverter is the
    // procedure, while a pair registered as t to dtVariant is used backwards through its
    // PutDataConverter.
    if (const TOnDemandConverter* c = Manager().GetOnDemandConverter(dtVariant, t)) p = c->GetDataConverter;
    else if (const TOnDemandConverter* r = Manager().GetOnDemandConverter(t, dtVariant)) p = r->PutDataConverter;
    EXPECT_NE(p, nullptr) << t;
    EXPECT_NE(p, &TDataConverters::RoutineNotAvailable) << t;
    // The expectations above do not stop the function, so a missing procedure yields a failing
    // status instead of a call through null.
    return p ? p(Info) : csInvalidDataMapping;
  }
};

}  // namespace

TEST(VariantToNumber, RangesAndRefusals) {
  struct C {
    Variant Value;
    TDataType Target;
    TConvertStatus Status;
    long long Stored;  // with IgnoreConvertErrors
  };
  // Narrow targets clamp, 300 becoming 127 in dtInt8, but a value too wide for dtInt32 is refused
  // as no integer and stores 0. dtBCD stores the value times 10,000: 1.23456 gives 12345 with the
  // rest cut, and 1e15 would need 1e19, beyond 64 bits, so it stops at 922337203685477 times
  // 10,000.
  const C cases[] = {
      {Variant(300), dtInt8, csValueOutOfRange, 127},
      {Variant(-300), dtInt8, csValueOutOfRange, -128},
      {Variant(-1), dtUInt8, csValueOutOfRange, 0},
      {Variant(70000), dtUInt16, csValueOutOfRange, 65535},
      {Variant(4294967296LL), dtUInt32, csValueOutOfRange, 4294967295LL},
      {Variant(4294967295LL), dtUInt32, csSuccess, 4294967295LL},
      {Variant(std::string("abc")), dtInt32, csInvalidIntegerValue, 0},
      {Variant(std::string("42")), dtInt16, csSuccess, 42},
      {Variant(9223372036854775807LL), dtInt64, csSuccess, INT64_MAX},
      {Variant(9223372036854775807LL), dtInt32, csInvalidIntegerValue, 0},
      {Variant::Null(), dtInt32, csInvalidIntegerValue, 0},
      {Variant(-1), dtUInt64, csInvalidIntegerValue, 0},
      {Variant(1.23456), dtBCD, csFractionTruncated, 12345},
      {Variant(-1.5), dtBCD, csSuccess, -15000},
      {Variant(1e15), dtBCD, csValueOutOfRange, 9223372036854770000LL},
      {Variant(-1e15), dtBCD, csValueOutOfRange, -9223372036854770000LL},
      {Variant(std::string("x")), dtBCD, csInvalidNumericValue, 0},
      {Variant(true), dtBool, csSuccess, -1},
      {Variant(std::string("maybe")), dtBool, csInvalidBooleanValue, 0},
  };
  for (const C& k : cases)
    for (bool ignore : {false, true}) {
      TVariantCall c(k.Value, k.Target);
      EXPECT_EQ(c.Run(k.Target, ignore), k.Status) << VarToStr(k.Value) << " -> " << k.Target;
      const int size = TDataConverters::FixedTargetSize(k.Target);
      long long got = 0;
      std::memcpy(&got, c.Dest, static_cast<std::size_t>(size));
      // The copy fills only the low bytes of got, so a negative value reads as positive: -128 in
      // one byte reads as 128, bit 7 is set, and 128 - 256 gives -128 again. Unsigned targets keep
      // the value as read.
      if (size < 8 && (got >> (size * 8 - 1)) & 1 && k.Target != dtUInt8 && k.Target != dtUInt16 && k.Target != dtUInt32)
        got -= 1LL << (size * 8);  // sign-extend
      if (k.Status == csSuccess || ignore) EXPECT_EQ(got, k.Stored) << VarToStr(k.Value) << " -> " << k.Target;
      else EXPECT_EQ(c.Dest[0], 0xCC) << VarToStr(k.Value) << " -> " << k.Target;
    }
  // Floats: a double beyond the single range is out of range, not an infinity.
  TVariantCall f(Variant(1e39), dtSingle);
  EXPECT_EQ(f.Run(dtSingle, true), csValueOutOfRange);
  EXPECT_EQ(ReadStored<float>(f.Dest), FLT_MAX);
  // The bound itself is still in range.
  TVariantCall largest(Variant(static_cast<double>(FLT_MAX)), dtSingle);
  EXPECT_EQ(largest.Run(dtSingle, false), csSuccess);
  EXPECT_EQ(ReadStored<float>(largest.Dest), FLT_MAX);
  TVariantCall e(Variant(std::string("2.5")), dtExtended);
  EXPECT_EQ(e.Run(dtExtended, false), csSuccess);
  EXPECT_EQ(ReadExtended(e.Dest), 2.5L);
  TVariantCall m(Variant(12.5), dtFMTBCD, 10);
  m.Info.DestScale = 2;
  EXPECT_EQ(m.Run(dtFMTBCD, false), csSuccess);
  EXPECT_EQ(BcdToStr(ReadStored<TBcd>(m.Dest)), "12.5");
  TVariantCall n(Variant(std::string("x")), dtFMTBCD, 10);
  EXPECT_EQ(n.Run(dtFMTBCD, true), csInvalidNumericValue);
  EXPECT_EQ(BcdToStr(ReadStored<TBcd>(n.Dest)), "0");
}

TEST(VariantToDateTime, DayAndTime) {
  const TDateTime withTime = 45306.4375;  // 2024-01-15 10:30
  TVariantCall d(Variant::FromDate(withTime), dtDate);
  EXPECT_EQ(d.Run(dtDate, false), csDataTruncated);
  EXPECT_EQ(d.Dest[0], 0xCC);
  EXPECT_EQ(d.Run(dtDate, true), csDataTruncated);
  // Day numbers are the TDateTime day plus 693594: 45306 + 693594 = 738900. The time of day is
  // what gets cut.
  EXPECT_EQ(ReadStored<std::int32_t>(d.Dest), 738900);
  TVariantCall t(Variant::FromDate(0.4375), dtTime);
  EXPECT_EQ(t.Run(dtTime, false), csSuccess);
  EXPECT_EQ(ReadStored<std::int32_t>(t.Dest), 378000000);  // 1/10,000 s
  // Adds three units of 1/10,000 s, a day having 864,000,000 of them, to show that digits below
  // the millisecond survive.
  TVariantCall tenths(Variant::FromDate(0.4375 + 3.0 / 864000000.0), dtTime);
  EXPECT_EQ(tenths.Run(dtTime, false), csSuccess);
  EXPECT_EQ(ReadStored<std::int32_t>(tenths.Dest), 378000003);
  TVariantCall dt(Variant::FromDate(withTime), dtDateTime);
  EXPECT_EQ(dt.Run(dtDateTime, false), csSuccess);
  // dtDateTime counts milliseconds: the day number times 86,400,000 plus 37,800,000 for 10:30.
  EXPECT_EQ(ReadStored<double>(dt.Dest), 738900 * 86400000.0 + 37800000);
  TVariantCall first(Variant::FromDate(MinDateTime), dtDate);
  EXPECT_EQ(first.Run(dtDate, false), csSuccess);
  EXPECT_EQ(ReadStored<std::int32_t>(first.Dest), 1);
  TVariantCall bad(Variant(std::string("never")), dtDateTime);
  EXPECT_EQ(bad.Run(dtDateTime, false), csInvalidDateTimeValue);
  EXPECT_EQ(bad.Dest[0], 0xCC);
  EXPECT_EQ(bad.Run(dtDateTime, true), csInvalidDateTimeValue);
  // The substitute for unreadable text is TDateTime 0, day 693594 at midnight.
  EXPECT_EQ(ReadStored<double>(bad.Dest), 693594 * 86400000.0);
}

TEST(VariantToText, TextAndRefusals) {
  // A surrogate pair for U+1F600, which takes four bytes in UTF-8; converting each half alone
  // would give other bytes.
  const WideString wide = {u'a', 0xD83D, 0xDE00};
  TVariantCall w(Variant(wide), dtString, 10);
  EXPECT_EQ(w.Run(dtString, false), csSuccess);
  EXPECT_STREQ(reinterpret_cast<const char*>(w.Dest), "a\xF0\x9F\x98\x80");
  TVariantCall n(Variant(std::string("a\xF0\x9F\x98\x80")), dtExtWideString, 10);
  EXPECT_EQ(n.Run(dtExtWideString, false), csSuccess);
  EXPECT_EQ(WideString(static_cast<const WideChar*>(n.Slot)), wide);
  TVariantCall o(Variant(std::string("hello")), dtString, 10);
  // Skips "hel", so only the rest of the text is delivered.
  o.Info.SourceOffset = 3;
  EXPECT_EQ(o.Run(dtString, false), csSuccess);
  EXPECT_STREQ(reinterpret_cast<const char*>(o.Dest), "lo");
  // Null is valid as text and gives an empty string, although the integer targets refuse it.
  TVariantCall null(Variant::Null(), dtString, 10);
  EXPECT_EQ(null.Run(dtString, false), csSuccess);
  EXPECT_STREQ(reinterpret_cast<const char*>(null.Dest), "");
  TVariantCall arr(VarArrayOf({Variant(1), Variant(2)}), dtWideString, 10);
  EXPECT_EQ(arr.Run(dtWideString, false), csInvalidDataMapping);
  EXPECT_EQ(arr.Dest[0], 0xCC);
  // An array has no text form; when errors are ignored the target still gets a terminator, so it
  // reads as empty.
  EXPECT_EQ(arr.Run(dtWideString, true), csInvalidDataMapping);
  EXPECT_EQ(reinterpret_cast<const WideChar*>(arr.Dest)[0], 0);
  TVariantCall shortTarget(Variant(std::string("abcdef")), dtString, 3);
  EXPECT_EQ(shortTarget.Run(dtString, false), csStringTruncated);
}

TEST(VariantToBytes, RawData) {
  struct C {
    Variant Value;
    std::vector<Byte> Bytes;
  };
  // Text brings its terminator along, one zero byte for narrow and two for wide text, so "AB"
  // makes three bytes. Byte arrays come without one, and an empty variant gives no bytes at all.
  const C cases[] = {
      {Variant(std::string("AB")), {0x41, 0x42, 0}},
      {Variant(std::string()), {0}},
      {Variant(std::int32_t(1)), {1, 0, 0, 0}},
      {Variant(WideString(u"A")), {0x41, 0, 0, 0}},
      {Variant::FromBytes(TBytes{9, 8, 7}), {9, 8, 7}},
      {Variant(), {}},
  };
  for (const C& k : cases)
    for (TDataType t : {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob}) {
      TVariantCall c(k.Value, t, 16);
      EXPECT_EQ(c.Run(t, false), csSuccess) << t;
      // The call replaces the capacity of 16 with the number of data bytes, not counting the
      // length prefix of the var types.
      EXPECT_EQ(c.Info.DestLen, static_cast<std::int32_t>(k.Bytes.size())) << t;
      if (k.Bytes.empty()) continue;
      // For dtBlob this pointer is only the object's handle; the branch below reads the blob
      // through Obj instead.
      const Byte* out = t == dtBytes || t == dtVarBytes ? c.Dest : static_cast<const Byte*>(c.Slot);
      if (t == dtBlob) {
        EXPECT_EQ(static_cast<TBlob*>(c.Obj)->GetAsBytes(), TBytes(k.Bytes.begin(), k.Bytes.end()));
        continue;
      }
      // The var types put a 16-bit byte count before the data, so the data starts at offset 2.
      const bool var = t == dtVarBytes || t == dtExtVarBytes;
      if (var) {
        EXPECT_EQ(ReadStored<std::uint16_t>(out), k.Bytes.size());
      }
      EXPECT_EQ(std::memcmp(out + (var ? 2 : 0), k.Bytes.data(), k.Bytes.size()), 0) << t;
    }
  for (bool ignore : {false, true}) {
    TVariantCall c(Variant::FromBytes(TBytes{1, 2, 3, 4, 5}), dtVarBytes, 3);
    EXPECT_EQ(c.Run(dtVarBytes, ignore), csBinaryTruncated);
    if (!ignore) {
      EXPECT_EQ(c.Dest[0], 0xCC);
      continue;
    }
    EXPECT_EQ(ReadStored<std::uint16_t>(c.Dest), 3);
    // The third and last byte kept: two bytes of count, then 1, 2, 3 at offsets 2 to 4.
    EXPECT_EQ(c.Dest[4], 3);
  }
}

}  // namespace variant_converters_test
