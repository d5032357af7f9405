// Converters whose source is one of the eight integer kinds: to the other
// integers (checked narrowing, clamped under IgnoreConvertErrors), floats,
// dtBCD (value * 10000), dtFMTBCD (precision-checked), dtBool, text (decimal,
// truncation reported as csValueOverflow), memos, bytes, blobs and variants.
// The numeric targets allocate nothing.
#include <limits>
#include <type_traits>

#include "typemap/ConverterManager.h"
#include "typemap/DataConverters.h"
#include "typemap/DirectText.h"
#include "typemap/StoredValues.h"

namespace {

using namespace TDataConverters;

// Reads the source as S and lets NarrowInteger test whether the value fits T. For example, an
// Int16 of 300 does not fit UInt8: with IgnoreConvertErrors the clamped 255 is stored, without it
// just the status comes back.
template <class S, class T>
TConvertStatus IntToInt(TConvertInfo& ci) {
  const S v = ReadStored<S>(ci.Source);
  T r{};
  const TConvertStatus status = NarrowInteger(v, r, ci.IgnoreConvertErrors);
  // On a range error without IgnoreConvertErrors the destination keeps its old contents, so a
  // caller must look at the status before reading Dest.
  if (status == csSuccess || ci.IgnoreConvertErrors) WriteStored<T>(ci.Dest, r);
  return status;
}

// Reports success even where the target has too few significand bits and the value is rounded: an
// Int32 of 16777217 stored as float becomes 16777216. A double holds integers exactly up to 2^53.
template <class S, class F>
TConvertStatus IntToFloat(TConvertInfo& ci) {
  WriteStored<F>(ci.Dest, static_cast<F>(ReadStored<S>(ci.Source)));
  return csSuccess;
}

// WriteExtended stores 10 bytes, so Dest must have room for that many. The x87 format has a 64-bit
// significand, which holds any 64-bit integer exactly, so no status other than success is needed.
template <class S>
TConvertStatus IntToExtended(TConvertInfo& ci) {
  WriteExtended(ci.Dest, static_cast<long double>(ReadStored<S>(ci.Source)));
  return csSuccess;
}

template <class S>
TConvertStatus IntToBCD(TConvertInfo& ci) {
  // The largest whole number that still fits after scaling: 922337203685477 * 10000 is
  // 9223372036854770000, just under the Int64 maximum of 9223372036854775807, while one more would
  // overflow.
  constexpr std::int64_t Bound = 922337203685477;
  const S v = ReadStored<S>(ci.Source);
  // Narrower sources skip the range test because they cannot exceed the bound: the UInt32 maximum
  // 4294967295 scales to 42949672950000.
  if constexpr (sizeof(S) == 8) {
    // The signedness test must come first. A UInt64 above the Int64 maximum turns negative in the
    // cast and would otherwise be taken for a value below the range.
    const bool below = std::is_signed<S>::value && static_cast<std::int64_t>(v) < -Bound;
    // Testing v > 0 first keeps a negative Int64 from becoming a huge unsigned number and being
    // reported as above the range.
    const bool above = v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Bound);
    if (below || above) {
      // The clamp stays on a whole number, so the stored extremes are plus and minus
      // 9223372036854770000 and not the limits of Int64. The status is csValueOutOfRange either
      // way.
      if (ci.IgnoreConvertErrors) WriteStored<std::int64_t>(ci.Dest, (below ? -Bound : Bound) * 10000);
      return csValueOutOfRange;
    }
  }
  // The value is widened to 64 bits before the multiplication, so narrow sources cannot overflow
  // in their own type. 12 is stored as 120000.
  WriteStored<std::int64_t>(ci.Dest, static_cast<std::int64_t>(v) * 10000);
  return csSuccess;
}

template <class S>
TConvertStatus IntToFMTBCD(TConvertInfo& ci) {
  const S v = ReadStored<S>(ci.Source);
  // Signed and unsigned sources take separate routes so that a UInt64 above the Int64 maximum
  // keeps its positive value instead of passing through a signed type.
  const TBcd bcd = std::is_signed<S>::value ? IntegerToBcd(static_cast<std::int64_t>(v))
                                            : UInt64ToBcd(static_cast<std::uint64_t>(v));
  TBcd result;
  // For this target DestLen carries the precision and DestScale the scale. With precision 3 and
  // scale 0, 12345 gives csValueOutOfRange, and under IgnoreConvertErrors FitBcd puts 999 in
  // result.
  const TConvertStatus status = FitBcd(result, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors, bcd);
  // Without IgnoreConvertErrors a failing FitBcd returns before it assigns result, so the write
  // has to be skipped here.
  if (status == csSuccess || ci.IgnoreConvertErrors) WriteStored<TBcd>(ci.Dest, result);
  return status;
}

// True is stored as the 16-bit value -1, the same form StrToBoolValue produces. Any nonzero source
// counts as true, negative ones included.
template <class S>
TConvertStatus IntToBool(TConvertInfo& ci) {
  WriteStored<std::int16_t>(ci.Dest, ReadStored<S>(ci.Source) != 0 ? -1 : 0);
  return csSuccess;
}

// Builds the decimal text as a string for the memo targets. Widening to 64 bits first lets one
// signed and one unsigned routine serve all source widths.
template <class S>
std::string IntText(const void* source) {
  const S v = ReadStored<S>(source);
  return std::is_signed<S>::value ? Int64ToText(static_cast<std::int64_t>(v)) : UInt64ToText(static_cast<std::uint64_t>(v));
}

template <class S, TDataType Target>
TConvertStatus IntToText(TConvertInfo& ci) {
  // The digits in a stack buffer: the text IntText gives, without a string.
  const S v = ReadStored<S>(ci.Source);
  // The longest texts, -9223372036854775808 and 18446744073709551615, are 20 characters each, so
  // 24 leaves room to spare.
  char text[24];
  const int length = std::is_signed<S>::value ? DirectText::WriteInt(static_cast<std::int64_t>(v), text)
                                              : DirectText::WriteUInt(static_cast<std::uint64_t>(v), text);
  const TConvertStatus status = DirectText::WriteTextBuffer(ci, Target, text, length);
  // Text with digits cut off would read as a different number (12345 cut to three characters is
  // 123), so truncation is reported as a value overflow. Other statuses pass through unchanged.
  return status == csStringTruncated ? csValueOverflow : status;
}

template <class S, TDataType Target>
TConvertStatus IntToMemo(TConvertInfo& ci) {
  return WriteMemoTarget(ci, Target, IntText<S>(ci.Source));
}

// Hands over the integer's bytes as they lie in memory, not its digits, so the result follows the
// machine's byte order. On a little-endian machine an Int32 of 1 gives 01 00 00 00.
template <class S, TDataType Target>
TConvertStatus IntToBytes(TConvertInfo& ci) {
  return WriteRawBytesTarget(ci, Target, ci.Source, static_cast<std::int32_t>(sizeof(S)));
}

// std::int64_t may be long on one platform and long long on another. Casting 64-bit sources to
// long long or unsigned long long gives Variant the same argument type everywhere, while narrower
// sources keep their own type.
template <class S>
TConvertStatus IntToVariant(TConvertInfo& ci) {
  using V = std::conditional_t<sizeof(S) == 8, std::conditional_t<std::is_signed<S>::value, long long, unsigned long long>, S>;
  return WriteVariantTarget(ci, Variant(static_cast<V>(ReadStored<S>(ci.Source))));
}

}  // namespace

// Each source's routines, from the templates above.
#define TYPEMAP_INT_ROUTINES(S, C)                                                                           \
  TConvertStatus TDataConverters::S##ToInt8(TConvertInfo& ci) { return IntToInt<C, std::int8_t>(ci); }      \
  TConvertStatus TDataConverters::S##ToUInt8(TConvertInfo& ci) { return IntToInt<C, std::uint8_t>(ci); }    \
  TConvertStatus TDataConverters::S##ToInt16(TConvertInfo& ci) { return IntToInt<C, std::int16_t>(ci); }    \
  TConvertStatus TDataConverters::S##ToUInt16(TConvertInfo& ci) { return IntToInt<C, std::uint16_t>(ci); }  \
  TConvertStatus TDataConverters::S##ToInt32(TConvertInfo& ci) { return IntToInt<C, std::int32_t>(ci); }    \
  TConvertStatus TDataConverters::S##ToUInt32(TConvertInfo& ci) { return IntToInt<C, std::uint32_t>(ci); }  \
  TConvertStatus TDataConverters::S##ToInt64(TConvertInfo& ci) { return IntToInt<C, std::int64_t>(ci); }    \
  TConvertStatus TDataConverters::S##ToUInt64(TConvertInfo& ci) { return IntToInt<C, std::uint64_t>(ci); }  \
  TConvertStatus TDataConverters::S##ToSingle(TConvertInfo& ci) { return IntToFloat<C, float>(ci); }        \
  TConvertStatus TDataConverters::S##ToFloat(TConvertInfo& ci) { return IntToFloat<C, double>(ci); }        \
  TConvertStatus TDataConverters::S##ToExtended(TConvertInfo& ci) { return IntToExtended<C>(ci); }          \
  TConvertStatus TDataConverters::S##ToBCD(TConvertInfo& ci) { return IntToBCD<C>(ci); }                    \
  TConvertStatus TDataConverters::S##ToFMTBCD(TConvertInfo& ci) { return IntToFMTBCD<C>(ci); }              \
  TConvertStatus TDataConverters::S##ToBool(TConvertInfo& ci) { return IntToBool<C>(ci); }                  \
  TConvertStatus TDataConverters::S##ToString(TConvertInfo& ci) { return IntToText<C, dtString>(ci); }      \
  TConvertStatus TDataConverters::S##ToWideString(TConvertInfo& ci) { return IntToText<C, dtWideString>(ci); } \
  TConvertStatus TDataConverters::S##ToExtString(TConvertInfo& ci) { return IntToText<C, dtExtString>(ci); } \
  TConvertStatus TDataConverters::S##ToExtWideString(TConvertInfo& ci) {                                    \
    return IntToText<C, dtExtWideString>(ci);                                                               \
  }                                                                                                         \
  TConvertStatus TDataConverters::S##ToMemo(TConvertInfo& ci) { return IntToMemo<C, dtMemo>(ci); }          \
  TConvertStatus TDataConverters::S##ToWideMemo(TConvertInfo& ci) { return IntToMemo<C, dtWideMemo>(ci); }  \
  TConvertStatus TDataConverters::S##ToBytes(TConvertInfo& ci) { return IntToBytes<C, dtBytes>(ci); }       \
  TConvertStatus TDataConverters::S##ToVarBytes(TConvertInfo& ci) { return IntToBytes<C, dtVarBytes>(ci); } \
  TConvertStatus TDataConverters::S##ToExtBytes(TConvertInfo& ci) { return IntToBytes<C, dtExtBytes>(ci); } \
  TConvertStatus TDataConverters::S##ToExtVarBytes(TConvertInfo& ci) {                                      \
    return IntToBytes<C, dtExtVarBytes>(ci);                                                                \
  }                                                                                                         \
  TConvertStatus TDataConverters::S##ToBlob(TConvertInfo& ci) { return IntToBytes<C, dtBlob>(ci); }         \
  TConvertStatus TDataConverters::S##ToVariant(TConvertInfo& ci) { return IntToVariant<C>(ci); }

// The second argument must be the type in which the source kind is stored, because ReadStored
// reads the source through it. The expansion also defines same-kind routines such as Int8ToInt8,
// which RegisterRoutines leaves out.
TYPEMAP_INT_ROUTINES(Int8, std::int8_t)
TYPEMAP_INT_ROUTINES(UInt8, std::uint8_t)
TYPEMAP_INT_ROUTINES(Int16, std::int16_t)
TYPEMAP_INT_ROUTINES(UInt16, std::uint16_t)
TYPEMAP_INT_ROUTINES(Int32, std::int32_t)
TYPEMAP_INT_ROUTINES(UInt32, std::uint32_t)
TYPEMAP_INT_ROUTINES(Int64, std::int64_t)
TYPEMAP_INT_ROUTINES(UInt64, std::uint64_t)
#undef TYPEMAP_INT_ROUTINES

namespace IntegerConverters {

// Enters the routines defined above in the converter directory under their source and target
// codes.
void RegisterRoutines() {
// The test skips the pair whose source and target are the same kind. The routine's name is still
// compiled for that pair, so it has to exist even though it is not registered here.
#define TYPEMAP_REGISTER(S, T) \
  if (dt##S != dt##T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
#define TYPEMAP_REGISTER_SOURCE(S) TYPEMAP_NUMERIC_TARGETS(TYPEMAP_REGISTER, S)
  TYPEMAP_REGISTER_SOURCE(Int8)
  TYPEMAP_REGISTER_SOURCE(UInt8)
  TYPEMAP_REGISTER_SOURCE(Int16)
  TYPEMAP_REGISTER_SOURCE(UInt16)
  TYPEMAP_REGISTER_SOURCE(Int32)
  TYPEMAP_REGISTER_SOURCE(UInt32)
  TYPEMAP_REGISTER_SOURCE(Int64)
  TYPEMAP_REGISTER_SOURCE(UInt64)
#undef TYPEMAP_REGISTER_SOURCE
#undef TYPEMAP_REGISTER
}

}  // namespace IntegerConverters
