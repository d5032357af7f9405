// Converters whose source is a Boolean (dtBool: a 16-bit integer, 0 false,
// anything else true). Every routine first reduces the source to b = 1 or
// 0 and writes it as a number (1/0, 1.0/0.0), a decimal (1.0000 in dtBCD,
// the TBcd 1 fitted to the target's precision and scale), the text "1" or
// "0" (a text that does not fit is csValueOverflow), a memo, the two bytes
// 01 00 or 00 00, or a Boolean variant. No source value is invalid.
#include "typemap/ConverterManager.h"
#include "typemap/NumericDateConverters.h"

namespace {

using namespace NumericDateConverters;
using namespace TDataConverters;

// Every nonzero 16-bit pattern collapses to 1, so a stored -1, the form the decimal converters
// write for true, also comes out as 1 and no target sees the raw source value.
std::int16_t BoolBit(const TConvertInfo& ci) { return ReadStored<std::int16_t>(ci.Source) != 0 ? 1 : 0; }

// Both possible values, 1 and 0, are exact in each number type used here, so there is no range or
// fraction check and the status is success whatever IgnoreConvertErrors says.
template <class T>
TConvertStatus BitToNumber(TConvertInfo& ci) {
  // A long double target goes through WriteExtended, as in the decimal converters; the other kinds
  // are stored directly as T.
  if constexpr (std::is_same<T, long double>::value) WriteExtended(ci.Dest, BoolBit(ci));
  else WriteStored<T>(ci.Dest, static_cast<T>(BoolBit(ci)));
  return csSuccess;
}

TConvertStatus BitToScaled(TConvertInfo& ci) {
  // dtBCD holds the value times 10000, so true becomes 10000 (1.0000) and false stays 0.
  const std::int64_t v = BoolBit(ci) * std::int64_t{10000};
  std::int64_t r = v;
  return StoreIf(ci, r, ApplyBcdScale(v, r, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors));
}

TConvertStatus BitToPacked(TConvertInfo& ci) {
  TBcd r;
  // FitBcd fills r, so it has to finish before StoreIf is given r together with the status.
  const TConvertStatus status = FitBcd(r, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors, IntegerToBcd(BoolBit(ci)));
  return StoreIf(ci, r, status);
}

template <TDataType Target>
TConvertStatus BitToText(TConvertInfo& ci) {
  // Producing the text cannot fail, hence csSuccess as the incoming status. The last argument is
  // true here, unlike in the decimal converters' PaddedText, so a target without room for the
  // single character reports csValueOverflow instead of a truncation.
  return StoreText(ci, Target, BoolBit(ci) ? "1" : "0", csSuccess, true);
}

template <TDataType Target>
TConvertStatus BitToBytes(TConvertInfo& ci) {
  Byte bytes[2];
  // The bytes are written from the reduced bit, not copied from ci.Source as the decimal
  // converters do: a source of -1 (FF FF) gives 01 00.
  WriteStored<std::int16_t>(bytes, BoolBit(ci));
  return WriteRawBytesTarget(ci, Target, bytes, 2);
}

// The comparison turns the 16-bit number into a bool, so the variant is built as a Boolean and not
// as an integer.
TConvertStatus BitToVariant(TConvertInfo& ci) { return WriteVariantTarget(ci, Variant(BoolBit(ci) != 0)); }

}  // namespace

// These named routines only pick the template instance for a target; their names must keep the
// form BoolTo plus the target kind, because RegisterRoutines builds them by token pasting.
TConvertStatus TDataConverters::BoolToInt8(TConvertInfo& ci) { return BitToNumber<std::int8_t>(ci); }
TConvertStatus TDataConverters::BoolToUInt8(TConvertInfo& ci) { return BitToNumber<std::uint8_t>(ci); }
TConvertStatus TDataConverters::BoolToInt16(TConvertInfo& ci) { return BitToNumber<std::int16_t>(ci); }
TConvertStatus TDataConverters::BoolToUInt16(TConvertInfo& ci) { return BitToNumber<std::uint16_t>(ci); }
TConvertStatus TDataConverters::BoolToInt32(TConvertInfo& ci) { return BitToNumber<std::int32_t>(ci); }
TConvertStatus TDataConverters::BoolToUInt32(TConvertInfo& ci) { return BitToNumber<std::uint32_t>(ci); }
TConvertStatus TDataConverters::BoolToInt64(TConvertInfo& ci) { return BitToNumber<std::int64_t>(ci); }
TConvertStatus TDataConverters::BoolToUInt64(TConvertInfo& ci) { return BitToNumber<std::uint64_t>(ci); }
TConvertStatus TDataConverters::BoolToSingle(TConvertInfo& ci) { return BitToNumber<float>(ci); }
TConvertStatus TDataConverters::BoolToFloat(TConvertInfo& ci) { return BitToNumber<double>(ci); }
TConvertStatus TDataConverters::BoolToExtended(TConvertInfo& ci) { return BitToNumber<long double>(ci); }
TConvertStatus TDataConverters::BoolToBCD(TConvertInfo& ci) { return BitToScaled(ci); }
TConvertStatus TDataConverters::BoolToFMTBCD(TConvertInfo& ci) { return BitToPacked(ci); }
TConvertStatus TDataConverters::BoolToString(TConvertInfo& ci) { return BitToText<dtString>(ci); }
TConvertStatus TDataConverters::BoolToWideString(TConvertInfo& ci) { return BitToText<dtWideString>(ci); }
TConvertStatus TDataConverters::BoolToExtString(TConvertInfo& ci) { return BitToText<dtExtString>(ci); }
TConvertStatus TDataConverters::BoolToExtWideString(TConvertInfo& ci) { return BitToText<dtExtWideString>(ci); }
TConvertStatus TDataConverters::BoolToMemo(TConvertInfo& ci) { return BitToText<dtMemo>(ci); }
TConvertStatus TDataConverters::BoolToWideMemo(TConvertInfo& ci) { return BitToText<dtWideMemo>(ci); }
TConvertStatus TDataConverters::BoolToBytes(TConvertInfo& ci) { return BitToBytes<dtBytes>(ci); }
TConvertStatus TDataConverters::BoolToVarBytes(TConvertInfo& ci) { return BitToBytes<dtVarBytes>(ci); }
TConvertStatus TDataConverters::BoolToExtBytes(TConvertInfo& ci) { return BitToBytes<dtExtBytes>(ci); }
TConvertStatus TDataConverters::BoolToExtVarBytes(TConvertInfo& ci) { return BitToBytes<dtExtVarBytes>(ci); }
TConvertStatus TDataConverters::BoolToBlob(TConvertInfo& ci) { return BitToBytes<dtBlob>(ci); }
TConvertStatus TDataConverters::BoolToVariant(TConvertInfo& ci) { return BitToVariant(ci); }

namespace BooleanConverters {

void RegisterRoutines() {
// For Bool and Int8 this expands to Register(dtBool, dtInt8, &TDataConverters::BoolToInt8), so a
// target added to the list without a matching routine does not compile.
#define TYPEMAP_REGISTER(S, T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
  TYPEMAP_BOOL_TARGETS(TYPEMAP_REGISTER, Bool)
#undef TYPEMAP_REGISTER
}

}  // namespace BooleanConverters
