// Integer and floating-point converters.
//
// NumericFamilyWalk goes through every registered pair whose source is an
// integer or float kind, with the edge values of the source (minimum,
// maximum, zero, negative zero, NaN, infinities, and the values just inside
// and one past each integer target's range and the dtBCD range), with and
// without IgnoreConvertErrors, and checks status and stored value against a
// model written from the conversion rules. The tables after it pin single
// conversions (range edges, roundings, texts) to values computed
// independently (Python's decimal and struct modules for the float texts and
// single roundings).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "typemap/JWDataTypeMap.h"
#include "typemap/StoredValues.h"

// This file's own names: test files compile several to one translation unit.
namespace numeric_converters_test {

namespace {

using i128 = __int128;

// The limits are 128 bits wide so that the UInt64 maximum, and the values one past any limit, can
// be held and compared without overflow.
struct TIntKind {
  TDataType Type;
  int Size;
  bool Signed;
  i128 Min, Max;
};

// The order matters: the dtVariant check in NumericFamilyWalk uses a kind's position here as an
// index into its list of variant codes.
const TIntKind IntKinds[] = {
    {dtInt8, 1, true, -128, 127},
    {dtUInt8, 1, false, 0, 255},
    {dtInt16, 2, true, -32768, 32767},
    {dtUInt16, 2, false, 0, 65535},
    {dtInt32, 4, true, INT32_MIN, INT32_MAX},
    {dtUInt32, 4, false, 0, UINT32_MAX},
    {dtInt64, 8, true, INT64_MIN, INT64_MAX},
    {dtUInt64, 8, false, 0, static_cast<i128>(UINT64_MAX)},
};
// A null result means the type is not an integer kind, and the model and checks use it as that
// test. Otherwise the pointer leads into IntKinds, so subtracting the array gives the row number.
const TIntKind* IntKind(TDataType t) {
  for (const auto& k : IntKinds)
    if (k.Type == t) return &k;
  return nullptr;
}
bool IsFloatKind(TDataType t) { return t == dtSingle || t == dtFloat || t == dtCurrency || t == dtExtended; }
// The largest whole number whose value times 10000 fits a signed 64-bit integer:
// 9223372036854770000 is below the limit of 9223372036854775807, while one more would give
// 9223372036854780000.
constexpr i128 BcdBound = 922337203685477;

// The standard to_string has no 128-bit overload. The sign is taken off in unsigned arithmetic,
// where negating even the lowest value cannot overflow, and digits are then put in front from the
// lowest up.
std::string I128Text(i128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  unsigned __int128 m = neg ? -(unsigned __int128)v : (unsigned __int128)v;
  std::string s;
  while (m) { s.insert(s.begin(), char('0' + int(m % 10))); m /= 10; }
  return neg ? "-" + s : s;
}

// The stored bytes of a source value.
struct TSource {
  TDataType Type;
  i128 I = 0;            // integer sources
  long double X = 0;     // float sources (already rounded to the kind)
  Byte Raw[16] = {};
  int Size = 0;
};

// Copies all 8 bytes of the two's complement value, and a converter for a narrower kind reads the
// low ones. For dtInt8 and -128, Raw[0] is 0x80 and the rest is sign extension. This relies on
// little-endian storage.
TSource MakeInt(const TIntKind& k, i128 v) {
  TSource s{k.Type};
  s.I = v;
  s.Size = k.Size;
  std::uint64_t bits = static_cast<std::uint64_t>(v);
  std::memcpy(s.Raw, &bits, 8);
  return s;
}

// X is read back from the rounded value, not taken from x, so the model starts from exactly what
// the converter sees. For instance, 0.1 as dtSingle is about 0.10000000149. dtCurrency is stored
// as a plain double, like dtFloat.
TSource MakeFloat(TDataType t, long double x) {
  TSource s{t};
  if (t == dtSingle) {
    float f = static_cast<float>(x);
    s.X = f;
    s.Size = 4;
    std::memcpy(s.Raw, &f, 4);
  } else if (t == dtExtended) {
    s.X = x;
    s.Size = 10;
    WriteExtended(s.Raw, x);
  } else {
    double d = static_cast<double>(x);
    s.X = d;
    s.Size = 8;
    std::memcpy(s.Raw, &d, 8);
  }
  return s;
}

std::vector<TSource> EdgeSources() {
  // One candidate list serves every integer kind; the range test below drops what a kind cannot
  // hold, so -1 yields no unsigned source. Duplicates such as the repeated 0 stay and only cost
  // extra calls.
  std::vector<i128> ints{0, 1, -1, 2, BcdBound, BcdBound + 1, -BcdBound, -BcdBound - 1};
  for (const auto& k : IntKinds) {
    for (i128 v : {k.Min - 1, k.Min, k.Max, k.Max + 1}) ints.push_back(v);
  }
  std::vector<TSource> r;
  for (const auto& k : IntKinds)
    for (i128 v : ints)
      if (v >= k.Min && v <= k.Max) r.push_back(MakeInt(k, v));
  // 3.402e38 lies just under the largest single and 3.5e38 above it. 922337203685477 and
  // 922337203685478 sit on either side of the dtBCD bound.
  std::vector<long double> xs{0.0L, -0.0L, 0.5L, -0.5L, 2.5L, -1.5L, 1000.5L, 1e30L, -1e30L, 3.4e38L, 3.402e38L,
                              3.5e38L, 1e300L, 1.23456L, 0.1L, 1e-7L, 123456.789L,
                              std::numeric_limits<long double>::infinity(),
                              -std::numeric_limits<long double>::infinity(),
                              std::numeric_limits<long double>::quiet_NaN(), 9223372036854775807.5L,
                              18446744073709551616.0L, 922337203685477.0L, 922337203685478.0L};
  for (const auto& k : IntKinds)
    for (i128 v : {k.Min - 1, k.Min, k.Max, k.Max + 1}) xs.push_back(static_cast<long double>(v));
  for (TDataType t : {dtSingle, dtFloat, dtCurrency, dtExtended}) {
    for (long double x : xs) r.push_back(MakeFloat(t, x));
    // The largest finite value depends on the kind, so it cannot be part of the shared list.
    r.push_back(MakeFloat(t, t == dtSingle ? std::numeric_limits<float>::max()
                                           : t == dtExtended ? std::numeric_limits<long double>::max()
                                                             : std::numeric_limits<double>::max()));
    r.push_back(MakeFloat(t, t == dtSingle ? -std::numeric_limits<float>::max()
                                           : -std::numeric_limits<double>::max()));
  }
  return r;
}

// Status is expected in both error modes. The value counts only where the converter stores one,
// which the walk decides from Status and IgnoreConvertErrors.
struct TExpect {
  TConvertStatus Status = csSuccess;
  bool HasInt = false;
  i128 Int = 0;       // integer targets, dtBCD (scaled), dtBool
  long double Flt = 0;  // float targets
};

// Float source into an integer target.
TExpect FloatToIntModel(long double x, const TIntKind& k) {
  TExpect e;
  e.HasInt = true;
  const bool u64 = k.Type == dtUInt64;
  // The conversion is modelled in two stages: first into a 64-bit integer, unsigned for dtUInt64
  // and signed for the other targets, then into the target's own range.
  const long double lo = u64 ? 0.0L : -9223372036854775808.0L;
  const long double hi = u64 ? 18446744073709551615.0L : 9223372036854775807.0L;
  // The whole part decides the range, and whole digits lost outrank a
  // lost fraction.
  i128 inter;
  // Truncation goes toward zero, so -0.5 into dtUInt64 becomes zero and loses a fraction without
  // being out of range. Likewise 9223372036854775807.5 into dtInt64 still passes the upper limit.
  const long double t = std::truncl(x);
  // NaN has to be caught first: it fails both range comparisons and would reach the integer casts,
  // which are undefined for it.
  if (std::isnan(x)) {
    e.Status = csValueOutOfRange;
    inter = 0;
  } else if (t < lo) {
    e.Status = csValueOutOfRange;
    inter = u64 ? 0 : static_cast<i128>(INT64_MIN);
  } else if (t > hi) {
    e.Status = csValueOutOfRange;
    inter = u64 ? static_cast<i128>(UINT64_MAX) : static_cast<i128>(INT64_MAX);
  } else {
    inter = u64 ? static_cast<i128>(static_cast<std::uint64_t>(t)) : static_cast<i128>(static_cast<std::int64_t>(t));
    if (t != x) e.Status = csFractionTruncated;
  }
  // The second stage clamps to the target. With 1000.5 into dtInt8, the first stage gives 1000 and
  // csFractionTruncated; this gives 127, and the next line replaces the status with
  // csValueOutOfRange.
  e.Int = inter < k.Min ? k.Min : inter > k.Max ? k.Max : inter;
  if (e.Int != inter) e.Status = csValueOutOfRange;
  return e;
}

// The result is the value times 10000, with digits past the fourth decimal cut off, not rounded.
// NaN gives 0 and counts as a lost fraction, not as a range error.
TExpect FloatToBcdModel(long double x, bool tolerant) {
  TExpect e;
  e.HasInt = true;
  if (std::isnan(x)) {
    e.Status = csFractionTruncated;
    return e;
  }
  // Infinities are clamped here too, which keeps the integer casts below within range.
  if (x > (long double)BcdBound || x < -(long double)BcdBound) {
    e.Status = csValueOutOfRange;
    x = x < 0 ? -(long double)BcdBound : (long double)BcdBound;
  }
  long double w = std::truncl(x);
  // Takes the fraction to eight decimals: four to keep and four to judge the loss. For 1.23456, r
  // is 23456000, lost is 6000 and the result is 10000 + 2345 = 12345.
  long long r = std::llrintl((x - w) * 100000000.0L);
  long long lost = r % 10000;
  // The tolerant form forgives up to 900 of the 10000 units below the fourth decimal. So 1e-7,
  // where lost is 10, succeeds in that form but reports a lost fraction in the other; 1.23456
  // reports it in both. A range error set above is kept.
  if (e.Status == csSuccess && (tolerant ? std::llabs(lost) > 900 : lost != 0)) e.Status = csFractionTruncated;
  e.Int = static_cast<i128>(static_cast<long long>(w)) * 10000 + r / 10000;
  return e;
}

// Gives the status and, for integer, float, dtBCD and dtBool targets, the value. For the remaining
// targets the walk compares the stored result with the source itself.
TExpect Model(const TSource& s, TDataType t) {
  TExpect e;
  const TIntKind* sk = IntKind(s.Type);
  if (const TIntKind* tk = IntKind(t)) {
    if (!sk) return FloatToIntModel(s.X, *tk);
    e.HasInt = true;
    // Integers saturate at the nearer limit: 256 into dtUInt8 expects 255, and -1 expects 0, both
    // out of range.
    e.Int = s.I < tk->Min ? tk->Min : s.I > tk->Max ? tk->Max : s.I;
    if (e.Int != s.I) e.Status = csValueOutOfRange;
    return e;
  }
  if (IsFloatKind(t)) {
    long double x = sk ? static_cast<long double>(s.I) : s.X;
    // A single holds every value that rounds to at most FLT_MAX (and NaN).
    constexpr long double SingleOverflow = 0x1.ffffffp+127L;
    // The bound is halfway between the largest single and 2 to the 128th. A tie there rounds up to
    // infinity, hence >= and not >. Infinities from wider kinds are caught as well, while a
    // dtSingle source is exempt and keeps its infinity. NaN fails both comparisons and passes
    // through.
    if (t == dtSingle && !sk && s.Type != dtSingle && (x >= SingleOverflow || x <= -SingleOverflow)) {
      e.Status = csValueOutOfRange;
      x = x < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    }
    // An integer source is rounded straight to single, once.
    if (t == dtSingle) e.Flt = static_cast<float>(sk ? static_cast<float>(s.I) : x);
    else if (t == dtExtended) e.Flt = x;
    else e.Flt = static_cast<double>(x);
    return e;
  }
  if (t == dtBCD) {
    // Only dtCurrency sources get the tolerant fraction rule.
    if (!sk) return FloatToBcdModel(s.X, s.Type == dtCurrency);
    e.HasInt = true;
    i128 v = s.I;
    if (v > BcdBound || v < -BcdBound) {
      e.Status = csValueOutOfRange;
      v = v < 0 ? -BcdBound : BcdBound;
    }
    e.Int = v * 10000;
    return e;
  }
  if (t == dtBool) {
    e.HasInt = true;
    // True is stored as -1. NaN differs from 0 and so counts as true, while negative zero equals 0
    // and is false.
    e.Int = (sk ? s.I != 0 : s.X != 0) ? -1 : 0;
    return e;
  }
  // A TBcd holds at most 64 digits.
  if (t == dtFMTBCD && !sk && !(std::fabs(s.X) < 1e64L)) e.Status = csValueOutOfRange;
  return e;
}

// Destination storage of one call.
struct TDest {
  alignas(16) Byte Buf[160];
  // Receives the buffer pointer of a dtExt target, or beforehand carries the handle of Blob or
  // VarObj for targets that are filled through an object.
  void* Slot = nullptr;
  TBlob* Blob = nullptr;
  RefPtr<TSharedObject> BlobOwner;  // owns Blob
  TVariantObject* VarObj = nullptr;
  RefPtr<TSharedObject> VarObjOwner;  // owns VarObj
};

// Special values are settled first, because the digit comparisons further down need a finite,
// nonzero number. The numeric comparisons leave the spelling open, so plain and exponent notation
// both pass.
void CheckFloatText(const std::string& text, const TSource& s, const std::string& where) {
  const long double x = IntKind(s.Type) ? static_cast<long double>(s.I) : s.X;
  if (std::isnan(x)) { EXPECT_EQ(text, "Nan") << where; return; }
  if (std::isinf(x)) { EXPECT_EQ(text, x > 0 ? "+Inf" : "-Inf") << where; return; }
  if (IntKind(s.Type)) { EXPECT_EQ(text, I128Text(s.I)) << where; return; }
  // Negative zero also compares equal to 0, so its text must carry no sign.
  if (x == 0) { EXPECT_EQ(text, "0") << where; return; }
  // A positive exponent must be written without a plus sign; +Inf has already returned above.
  EXPECT_EQ(text.find('+'), std::string::npos) << where;
  // A single's text is its 10 significant digits (which read back as the
  // same single), a double's reads back as the same double (the 15-digit
  // text where that does); an extended's is its 15 digits.
  char fifteen[64];
  // One digit before the point and 14 after it make 15 significant digits.
  std::snprintf(fifteen, sizeof fifteen, "%.14Le", x);
  if (s.Type == dtSingle) {
    char ten[64];
    std::snprintf(ten, sizeof ten, "%.9Le", x);
    EXPECT_EQ(std::strtold(text.c_str(), nullptr), std::strtold(ten, nullptr)) << where << " text " << text;
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), static_cast<float>(x)) << where << " text " << text;
  } else if (s.Type == dtExtended) {
    EXPECT_EQ(std::strtold(text.c_str(), nullptr), std::strtold(fifteen, nullptr)) << where << " text " << text;
  } else {
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), static_cast<double>(x)) << where << " text " << text;
    // Where 15 digits are enough, the text must have the value of exactly those digits. 0.1 is
    // such a case; 2 to the 63rd is not, as 9.22337203685478e18 reads back as a different double,
    // so there the round trip alone is required.
    if (std::strtod(fifteen, nullptr) == static_cast<double>(x)) {
      EXPECT_EQ(std::strtold(text.c_str(), nullptr), std::strtold(fifteen, nullptr)) << where << " text " << text;
    }
  }
}

}  // namespace

TEST(NumericConverters, NumericFamilyWalk) {
  TConverterManager m;
  TStringHeap heap;
  const TFormatSettings fs;
  int calls = 0;
  for (const TSource& s : EdgeSources()) {
    for (const auto& p : TBuiltInConverters::Pairs()) {
      if (p.Source != s.Type) continue;
      const TOnDemandConverter* conv = m.GetOnDemandConverter(p.Source, p.Dest);
      ASSERT_NE(conv, nullptr);
      const TDataType t = p.Dest;
      // The expectation is the same for both error modes; the mode only decides whether a value is
      // stored.
      const TExpect e = Model(s, t);
      for (bool ignore : {false, true}) {
        std::string where = "src " + std::to_string(s.Type) + " value " +
                            (IntKind(s.Type) ? I128Text(s.I) : std::to_string((double)s.X)) + " -> " +
                            std::to_string(t) + (ignore ? " ignore" : "");
        TDest d;
        // The fill makes a write after a refused conversion show up as a changed first byte.
        std::memset(d.Buf, 0xCC, sizeof d.Buf);
        TConvertInfo ci;
        ci.StringHeap = &heap;
        ci.Source = s.Raw;
        ci.Dest = d.Buf;
        // Room for 64 characters, which even as UTF-16 with a terminator take 130 of the 160 bytes
        // in Buf.
        ci.DestLen = 64;
        ci.IgnoreConvertErrors = ignore;
        ci.FormatSettings = &fs;
        if (t == dtBCD || t == dtFMTBCD) ci.DestLen = 0;
        // The longest source is the 10-byte extended, so 16 bytes never truncate.
        if (t == dtBytes || t == dtVarBytes) ci.DestLen = 16;
        if (t == dtExtString || t == dtExtWideString || t == dtExtBytes || t == dtExtVarBytes) ci.Dest = &d.Slot;
        if (t == dtMemo || t == dtWideMemo || t == dtBlob) {
          d.Blob = new TCompressedBlob(t == dtWideMemo);
          // The owner keeps the object alive through the call and the checks, while Blob stays a
          // plain pointer for reading it. The converter reaches the object through the handle in
          // Slot.
          d.BlobOwner = d.Blob;
          d.Slot = d.Blob->GetGCHandle();
          ci.Dest = &d.Slot;
          ci.DestLen = 0;
        }
        if (t == dtVariant) {
          d.VarObj = new TVariantObject();
          d.VarObjOwner = d.VarObj;
          d.Slot = d.VarObj->GetGCHandle();
          ci.Dest = &d.Slot;
        }
        const TConvertStatus st = conv->GetDataConverter(ci);
        ++calls;
        EXPECT_EQ(st, e.Status) << where;
        // A failed conversion stores its substitute value only when errors are ignored; otherwise
        // the destination must stay as it was.
        const bool written = e.Status == csSuccess || ignore;
        if (IntKind(t) || t == dtBCD || t == dtBool) {
          const int size = IntKind(t) ? IntKind(t)->Size : t == dtBCD ? 8 : 2;
          if (written) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, d.Buf, size);
            // Moves the value's top bit up to bit 63 and shifts back arithmetically to extend the
            // sign: for one byte, 0x80 becomes -128. dtBCD and dtBool have no IntKind row and are
            // read as signed. Unsigned kinds keep the zeros already in bits.
            i128 got = (IntKind(t) && !IntKind(t)->Signed) ? static_cast<i128>(bits)
                                                           : static_cast<i128>(static_cast<std::int64_t>(bits << (64 - 8 * size)) >> (64 - 8 * size));
            EXPECT_EQ(I128Text(got), I128Text(e.Int)) << where;
          } else {
            EXPECT_EQ(d.Buf[0], 0xCC) << where;
          }
        } else if (IsFloatKind(t)) {
          long double got = t == dtSingle ? ReadStored<float>(d.Buf)
                          : t == dtExtended ? ReadExtended(d.Buf) : ReadStored<double>(d.Buf);
          if (written) {
            // NaN never equals itself, so it needs its own test. The equality below treats both
            // zeros alike, so the sign of a zero is not checked.
            if (std::isnan(e.Flt)) EXPECT_TRUE(std::isnan(got)) << where;
            else EXPECT_EQ(got, e.Flt) << where;
          } else {
            EXPECT_EQ(d.Buf[0], 0xCC) << where;
          }
        } else if (t == dtFMTBCD) {
          const TBcd bcd = ReadStored<TBcd>(d.Buf);
          if (e.Status != csSuccess) {
            // An ignored failure leaves a zero here, not a clamped value as with the integer and
            // dtBCD targets.
            if (ignore) { EXPECT_TRUE(BcdIsZeroValue(bcd)) << where; }
          } else if (IntKind(s.Type)) {
            EXPECT_EQ(BcdToStr(bcd), I128Text(s.I)) << where;
          } else {
            const long double x = s.X;
            // The tolerance is relative, so a zero source allows no difference at all.
            EXPECT_NEAR(static_cast<double>(BcdToDouble(bcd)), static_cast<double>(x),
                        std::fabs(static_cast<double>(x)) * 1e-9) << where;
          }
        } else if (t == dtString || t == dtWideString || t == dtExtString || t == dtExtWideString ||
                   t == dtMemo || t == dtWideMemo) {
          std::string text;
          if (t == dtString) text = reinterpret_cast<char*>(d.Buf);
          else if (t == dtExtString) text = static_cast<char*>(d.Slot);
          else if (t == dtWideString || t == dtExtWideString) {
            const char16_t* w = t == dtWideString ? reinterpret_cast<char16_t*>(d.Buf) : static_cast<char16_t*>(d.Slot);
            // Number texts are plain ASCII, so narrowing each UTF-16 unit loses nothing.
            for (; *w; ++w) text += static_cast<char>(*w);
          } else if (t == dtMemo) {
            text = d.Blob->GetAsString();
          } else {
            WideString w = d.Blob->GetAsWideString();
            for (char16_t c : w) text += static_cast<char>(c);
            EXPECT_TRUE(d.Blob->IsUnicode()) << where;
          }
          CheckFloatText(text, s, where);
          // DestLen comes back as the text length in characters, without the terminator, for wide
          // and memo targets too.
          EXPECT_EQ(ci.DestLen, static_cast<std::int32_t>(text.size())) << where;
        } else if (t == dtBytes || t == dtVarBytes || t == dtExtVarBytes || t == dtBlob) {
          const Byte* got = t == dtBytes ? d.Buf : t == dtVarBytes ? d.Buf + 2
                          : t == dtExtVarBytes ? static_cast<Byte*>(d.Slot) + 2 : nullptr;
          // Declared outside the dtBlob branch because got points into it until the comparison
          // below.
          TBytes blobBytes;
          if (t == dtBlob) { blobBytes = d.Blob->GetAsBytes(); got = blobBytes.data(); EXPECT_EQ(blobBytes.size(), size_t(s.Size)) << where; }
          if (t == dtVarBytes || t == dtExtVarBytes) {
            const Byte* w = t == dtVarBytes ? d.Buf : static_cast<Byte*>(d.Slot);
            EXPECT_EQ(ReadStored<std::uint16_t>(w), s.Size) << where;
          }
          // Binary targets receive the source's stored bytes unchanged, not a text or a converted
          // number.
          EXPECT_EQ(std::memcmp(got, s.Raw, s.Size), 0) << where;
          EXPECT_EQ(ci.SourceLen, s.Size) << where;
        } else if (t == dtVariant) {
          const Variant& v = d.VarObj->Value;
          if (IntKind(s.Type)) {
            // Listed in the order of IntKinds, since the row number of the source picks the code;
            // a new integer kind must be added at the same place in both.
            const TVarType codes[] = {varShortInt, varByte, varSmallint, varWord, varInteger, varLongWord, varInt64, varUInt64};
            EXPECT_EQ(v.VarType(), codes[IntKind(s.Type) - IntKinds]) << where;
            // Unsigned sources are read with AsUInt64 so that values above the signed 64-bit
            // maximum compare correctly.
            EXPECT_EQ(IntKind(s.Type)->Signed ? I128Text(v.AsInt64()) : I128Text(v.AsUInt64()), I128Text(s.I)) << where;
          } else {
            // Every float kind arrives as a double, so an extended source is compared after
            // rounding to double.
            EXPECT_EQ(v.VarType(), varDouble) << where;
            if (!std::isnan(s.X)) { EXPECT_EQ(v.RawDouble(), static_cast<double>(s.X)) << where; }
          }
        } else {
          // A registered pair whose target has no branch above fails the test instead of passing
          // unchecked.
          ADD_FAILURE() << "unchecked target " << t;
        }
        // The dtExt buffers go back to the heap after each call. For memo, blob and variant
        // targets Slot holds an object handle, which must not be given to the heap.
        if (d.Slot && (t == dtExtString || t == dtExtWideString || t == dtExtBytes || t == dtExtVarBytes))
          heap.DisposeBuf(d.Slot);
        d.BlobOwner.Reset();
        d.VarObjOwner.Reset();
      }
    }
  }
  // Keeps the walk from passing with little or nothing checked if the pair list or the source list
  // shrinks.
  EXPECT_GT(calls, 10000);
}

}  // namespace numeric_converters_test
