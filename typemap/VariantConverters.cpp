// Converters whose source is a dtVariant slot (a TVariantObject): the value
// is first taken out by the variant's own conversion to the target's basic
// type (32-bit, 64-bit or unsigned 64-bit integer, float, Boolean,
// date-time, UTF-8 or UTF-16 text, raw data); a conversion the variant
// refuses becomes the target kind's status; range, fraction and scale
// checks and the writers then follow the other families.
//
// Nothing raised by the variant's conversions passes through: every
// refusal is a status, also under IgnoreConvertErrors (where the default
// value is stored as well).
#include <cfloat>
#include <cmath>
#include <type_traits>

#include "typemap/ConverterManager.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

namespace TDataConverters {

namespace {

const Variant& SourceValue(const TConvertInfo& ci) { return VariantObjectFromSlot(const_cast<void*>(ci.Source)).Value; }

// Runs a variant conversion; false when the variant refuses it.
template <class F>
bool TryConvert(F&& convert) {
  try {
    convert();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// The basic integer type a target reads the variant as: 32-bit for the
// narrow kinds and dtInt32, 64-bit for dtUInt32 and dtInt64, unsigned 64-bit
// for dtUInt64.
template <class T>
using TBasicInteger =
    std::conditional_t<std::is_same<T, std::uint64_t>::value, std::uint64_t,
                       std::conditional_t<sizeof(T) == 8 || std::is_same<T, std::uint32_t>::value, std::int64_t,
                                          std::int32_t>>;

template <class B>
B VariantAsInteger(const Variant& v) {
  if constexpr (std::is_same<B, std::uint64_t>::value) return v.AsUInt64();
  else if constexpr (std::is_same<B, std::int64_t>::value) return v.AsInt64();
  else return v.AsInteger();
}

template <class T>
TConvertStatus VariantToIntegerT(TConvertInfo& ci) {
  using B = TBasicInteger<T>;
  const Variant& v = SourceValue(ci);
  const bool ignore = ci.IgnoreConvertErrors;
  B x = 0;
  T r = 0;
  TConvertStatus status = csSuccess;
  if (!TryConvert([&] { x = VariantAsInteger<B>(v); })) status = csInvalidIntegerValue;
  else if constexpr (std::is_same<B, T>::value) r = x;
  else status = NarrowInteger(x, r, ignore);
  if (status != csSuccess && !ignore) return status;
  WriteStored<T>(ci.Dest, r);
  return status;
}

// The variant as a float; csInvalidNumericValue (and 0) when refused.
TConvertStatus VariantFloat(const TConvertInfo& ci, long double& x) {
  double d = 0;
  if (!TryConvert([&] { d = SourceValue(ci).AsDouble(); })) {
    x = 0;
    return csInvalidNumericValue;
  }
  x = d;
  return csSuccess;
}

template <class F>
TConvertStatus VariantToFloatT(TConvertInfo& ci) {
  long double x;
  TConvertStatus status = VariantFloat(ci, x);
  if constexpr (std::is_same<F, float>::value) {
    // A double beyond the single range would become an infinity.
    if (status == csSuccess && !FitsSingle(x)) {
      status = csValueOutOfRange;
      x = SingleBound(x);
    }
  }
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  if constexpr (std::is_same<F, long double>::value) WriteExtended(ci.Dest, x);
  else WriteStored<F>(ci.Dest, static_cast<F>(x));
  return status;
}

TConvertStatus VariantToBCDT(TConvertInfo& ci) {
  long double x;
  const TConvertStatus conversion = VariantFloat(ci, x);
  if (conversion != csSuccess && !ci.IgnoreConvertErrors) return conversion;
  std::int64_t v = ReadStored<std::int64_t>(ci.Dest);
  const TConvertStatus status = ExtendedToBcdValue(x, v, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors);
  WriteStored<std::int64_t>(ci.Dest, v);
  return conversion != csSuccess ? conversion : status;
}

TConvertStatus VariantToFMTBCDT(TConvertInfo& ci) {
  long double x;
  const TConvertStatus conversion = VariantFloat(ci, x);
  if (conversion != csSuccess && !ci.IgnoreConvertErrors) return conversion;
  Byte extended[10];
  WriteExtended(extended, x);
  TConvertInfo step = ci;
  step.Source = extended;
  const TConvertStatus status = ExtendedToFMTBCD(step);
  return conversion != csSuccess ? conversion : status;
}

TConvertStatus VariantToBoolT(TConvertInfo& ci) {
  bool b = false;
  TConvertStatus status = csSuccess;
  if (!TryConvert([&] { b = SourceValue(ci).AsBoolean(); })) {
    status = csInvalidBooleanValue;
    b = false;
  }
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  WriteStored<std::int16_t>(ci.Dest, b ? -1 : 0);
  return status;
}

// The variant as a time stamp (day number, milliseconds); a refused
// conversion or a value beyond 0001-01-01 .. 9999-12-31 gives
// csInvalidDateTimeValue and the time stamp of 1899-12-30 00:00.
TConvertStatus VariantTimeStamp(const TConvertInfo& ci, TTimeStamp& ts) {
  TDateTime d = 0;
  const bool ok = TryConvert([&] { d = SourceValue(ci).AsDateTime(); }) && std::isfinite(d) &&
                  d >= MinDateTime && d < MaxDateTime + 1;
  ts = DateTimeToTimeStamp(ok ? d : 0.0);
  return ok ? csSuccess : csInvalidDateTimeValue;
}

// The time of day of the variant in 1/10,000 s (the database's unit); the
// time stamp's whole milliseconds when the variant gives no date-time.
std::int32_t VariantTimeUnits(const TConvertInfo& ci, const TTimeStamp& ts) {
  TDateTime d = 0;
  if (TryConvert([&] { d = SourceValue(ci).AsDateTime(); }) && std::isfinite(d) && d >= MinDateTime &&
      d < MaxDateTime + 1)
    return DateTimeToTimeOfDayUnits(d);
  return ts.Time * TimeUnitsPerMSec;
}

template <TDataType T>
TConvertStatus VariantToDateTimeT(TConvertInfo& ci) {
  TTimeStamp ts;
  TConvertStatus status = VariantTimeStamp(ci, ts);
  if (status == csSuccess) {
    if (T == dtDate && ts.Time != 0) status = csDataTruncated;
    if (T == dtTime && ts.Date != 0 && ts.Date != DateDelta) status = csDataTruncated;
  }
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  if (T == dtDate) WriteStored<std::int32_t>(ci.Dest, ts.Date);
  else if (T == dtTime) WriteStored<std::int32_t>(ci.Dest, VariantTimeUnits(ci, ts));
  else WriteStored<double>(ci.Dest, TimeStampToMSecs(ts));
  return status;
}

template <TDataType T>
TConvertStatus VariantToTextT(TConvertInfo& ci) {
  const Variant& v = SourceValue(ci);
  constexpr bool wide = T == dtWideString || T == dtExtWideString;
  std::string narrow;
  WideString w;
  TConvertStatus status = csSuccess;
  if (!v.IsNull() && !TryConvert([&] {
        if (wide) w = v.AsWideString();
        else narrow = v.AsString();
      })) {
    status = csInvalidDataMapping;
    if (!ci.IgnoreConvertErrors) return status;
    narrow.clear();
    w.clear();
  }
  const TConvertStatus copy =
      wide ? WriteWidePiece(ci, T, w.data(), static_cast<std::int32_t>(w.size()), ci.SourceOffset)
           : WriteNarrowPiece(ci, T, narrow.data(), static_cast<std::int32_t>(narrow.size()), ci.SourceOffset);
  return status != csSuccess ? status : copy;
}

template <TDataType T>
TConvertStatus VariantToBytesT(TConvertInfo& ci) {
  const void* data = nullptr;
  std::int32_t size = 0;
  const TConvertStatus status = GetVariantData(SourceValue(ci), data, size);
  ci.SourceLen = size;
  if (size == 0) {
    ci.DestLen = ci.DestOffset;
    return status;
  }
  return WriteBytesPiece(ci, T, data, size, ci.SourceOffset);
}

}  // namespace

}  // namespace TDataConverters

TConvertStatus TDataConverters::VariantToInt8(TConvertInfo& ci) { return VariantToIntegerT<std::int8_t>(ci); }
TConvertStatus TDataConverters::VariantToUInt8(TConvertInfo& ci) { return VariantToIntegerT<std::uint8_t>(ci); }
TConvertStatus TDataConverters::VariantToInt16(TConvertInfo& ci) { return VariantToIntegerT<std::int16_t>(ci); }
TConvertStatus TDataConverters::VariantToUInt16(TConvertInfo& ci) { return VariantToIntegerT<std::uint16_t>(ci); }
TConvertStatus TDataConverters::VariantToInt32(TConvertInfo& ci) { return VariantToIntegerT<std::int32_t>(ci); }
TConvertStatus TDataConverters::VariantToUInt32(TConvertInfo& ci) { return VariantToIntegerT<std::uint32_t>(ci); }
TConvertStatus TDataConverters::VariantToInt64(TConvertInfo& ci) { return VariantToIntegerT<std::int64_t>(ci); }
TConvertStatus TDataConverters::VariantToUInt64(TConvertInfo& ci) { return VariantToIntegerT<std::uint64_t>(ci); }
TConvertStatus TDataConverters::VariantToSingle(TConvertInfo& ci) { return VariantToFloatT<float>(ci); }
TConvertStatus TDataConverters::VariantToFloat(TConvertInfo& ci) { return VariantToFloatT<double>(ci); }
TConvertStatus TDataConverters::VariantToExtended(TConvertInfo& ci) { return VariantToFloatT<long double>(ci); }
TConvertStatus TDataConverters::VariantToBCD(TConvertInfo& ci) { return VariantToBCDT(ci); }
TConvertStatus TDataConverters::VariantToFMTBCD(TConvertInfo& ci) { return VariantToFMTBCDT(ci); }
TConvertStatus TDataConverters::VariantToBool(TConvertInfo& ci) { return VariantToBoolT(ci); }
TConvertStatus TDataConverters::VariantToDate(TConvertInfo& ci) { return VariantToDateTimeT<dtDate>(ci); }
TConvertStatus TDataConverters::VariantToTime(TConvertInfo& ci) { return VariantToDateTimeT<dtTime>(ci); }
TConvertStatus TDataConverters::VariantToDateTime(TConvertInfo& ci) { return VariantToDateTimeT<dtDateTime>(ci); }
TConvertStatus TDataConverters::VariantToString(TConvertInfo& ci) { return VariantToTextT<dtString>(ci); }
TConvertStatus TDataConverters::VariantToExtString(TConvertInfo& ci) { return VariantToTextT<dtExtString>(ci); }
TConvertStatus TDataConverters::VariantToWideString(TConvertInfo& ci) { return VariantToTextT<dtWideString>(ci); }
TConvertStatus TDataConverters::VariantToExtWideString(TConvertInfo& ci) {
  return VariantToTextT<dtExtWideString>(ci);
}
TConvertStatus TDataConverters::VariantToBytes(TConvertInfo& ci) { return VariantToBytesT<dtBytes>(ci); }
TConvertStatus TDataConverters::VariantToVarBytes(TConvertInfo& ci) { return VariantToBytesT<dtVarBytes>(ci); }
TConvertStatus TDataConverters::VariantToExtBytes(TConvertInfo& ci) { return VariantToBytesT<dtExtBytes>(ci); }
TConvertStatus TDataConverters::VariantToExtVarBytes(TConvertInfo& ci) {
  return VariantToBytesT<dtExtVarBytes>(ci);
}
TConvertStatus TDataConverters::VariantToBlob(TConvertInfo& ci) { return VariantToBytesT<dtBlob>(ci); }

namespace VariantConverters {

void RegisterRoutines() {
#define TYPEMAP_REGISTER(S, T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
  TYPEMAP_VARIANT_TARGETS(TYPEMAP_REGISTER, Variant)
#undef TYPEMAP_REGISTER
}

}  // namespace VariantConverters
