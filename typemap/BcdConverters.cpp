// Converters whose source is a decimal: dtBCD (a signed 64-bit integer
// holding the value times 10000) and dtFMTBCD (a 34-byte TBcd of up to 64
// digits). Targets: integers (a lost fraction is csFractionTruncated, a
// whole part outside the target's range csValueOutOfRange), floats, dtBCD
// (scale check), dtFMTBCD (precision and scale fitting), dtBool, text padded
// to the source scale, memos, raw bytes, blobs and variants.
//
// No value raises: a whole part beyond 64 bits is reported as out of range
// like any other, and a negative value into dtUInt64 is out of range (0
// under IgnoreConvertErrors) like the narrower unsigned kinds.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/JWFunctions.h"
#include "typemap/ConverterManager.h"
#include "typemap/NumericDateConverters.h"

namespace {

using namespace NumericDateConverters;
using namespace TDataConverters;

constexpr std::int64_t Scale4 = 10000;

// Number text with "." as separator, for parsing into floats.
const TFormatSettings& PlainSettings() {
  static const TFormatSettings settings;  // built once, never changed
  return settings;
}

// ---------------- dtBCD sources ----------------

std::int64_t CurrencySource(const TConvertInfo& ci) { return ReadStored<std::int64_t>(ci.Source); }

// The value as a TBcd with four places. Values below 0.1 keep leading
// fraction zeros as stored digits (0.0005 is precision 4, places 4) so that
// the used-scale and digit-span measures of the fitting see every place.
TBcd CurrencyToFmtBcd(std::int64_t v) {
  std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>(m % 10);
    m /= 10;
  } while (m != 0);
  const int precision = std::max(n, 4);
  TBcd r;
  r.Precision = static_cast<std::uint8_t>(precision);
  r.SignSpecialPlaces = static_cast<std::uint8_t>((v < 0 ? 0x80 : 0) | 4);
  for (int k = 0; k < precision; ++k) {
    const int fromEnd = precision - 1 - k;
    r.SetDigit(k, fromEnd < n ? digits[fromEnd] : 0);
  }
  return r;
}

template <class T>
TConvertStatus ScaledToWhole(TConvertInfo& ci) {
  const std::int64_t v = CurrencySource(ci);
  return StoreWhole<T>(ci, v / Scale4, v % Scale4 != 0);
}

template <class F>
TConvertStatus ScaledToFloat(TConvertInfo& ci) {
  const double x = static_cast<double>(CurrencySource(ci)) / 10000.0;
  if constexpr (std::is_same<F, long double>::value) WriteExtended(ci.Dest, x);
  else WriteStored<F>(ci.Dest, static_cast<F>(x));
  return csSuccess;
}

TConvertStatus ScaledToScaled(TConvertInfo& ci) {
  const std::int64_t v = CurrencySource(ci);
  std::int64_t r = v;
  const TConvertStatus status = ApplyBcdScale(v, r, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors);
  return StoreIf(ci, r, status);
}

TConvertStatus ScaledToPacked(TConvertInfo& ci) {
  TBcd r;
  const TConvertStatus status =
      FitBcd(r, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors, CurrencyToFmtBcd(CurrencySource(ci)));
  return StoreIf(ci, r, status);
}

TConvertStatus ScaledToBool(TConvertInfo& ci) {
  const std::int64_t v = CurrencySource(ci);
  const TConvertStatus status = v % Scale4 != 0 ? csFractionTruncated : csSuccess;
  return StoreIf<std::int16_t>(ci, v / Scale4 != 0 ? -1 : 0, status);
}

// The decimal text of the source padded to SourceScale, stored into a text
// or memo target; the padding's status first, truncation never mapped.
template <TDataType Target, class Render>
TConvertStatus PaddedText(TConvertInfo& ci, Render render) {
  const auto settings = SettingsOf(ci);
  std::string text;
  const TConvertStatus padded = render(text, TextCapacity(ci, Target), *settings);
  // padded is the whole text's length check: a later piece (after a cut)
  // is judged by its copy alone.
  return StoreText(ci, Target, text, ci.SourceOffset > 0 ? csSuccess : padded, false);
}

template <TDataType Target>
TConvertStatus ScaledToText(TConvertInfo& ci) {
  return PaddedText<Target>(ci, [&](std::string& text, std::int32_t capacity, const TFormatSettings& settings) {
    return CurrencyToTextPadded(CurrencySource(ci), ci.SourceScale, text, capacity, settings);
  });
}

TConvertStatus ScaledToVariant(TConvertInfo& ci) {
  return WriteVariantTarget(ci, Variant(static_cast<double>(CurrencySource(ci)) / 10000.0));
}

// ---------------- dtFMTBCD sources ----------------

// The source laid out with at least as many digits as places (a value whose
// places exceed its precision has implied leading fraction zeros, which the
// used-scale measure would not count).
TBcd FmtBcdSource(const TConvertInfo& ci) {
  const TBcd t = ReadStored<TBcd>(ci.Source);
  TBcd r = t;
  if (t.Places() > t.Precision && !JWFunctions::NormalizeBcdTo(t, r, t.Places(), t.Places())) r = t;
  return r;
}

// The whole part, cut toward zero, saturated just beyond the 64-bit
// ranges (2^65 in magnitude).
__int128 WholePart(const TBcd& t) {
  const int precision = std::min<int>(t.Precision, MaxFMTBcdDigits);
  const int intDigits = precision - std::min(t.Places(), precision);
  const unsigned __int128 cap = static_cast<unsigned __int128>(1) << 65;
  unsigned __int128 m = 0;
  for (int k = 0; k < intDigits; ++k) {
    m = m * 10 + static_cast<unsigned>(t.Digit(k));
    if (m > cap) m = cap;
  }
  const __int128 s = static_cast<__int128>(m);
  return t.IsNegative() ? -s : s;
}

template <class T>
TConvertStatus PackedToWhole(TConvertInfo& ci) {
  const TBcd t = FmtBcdSource(ci);
  return StoreWhole<T>(ci, WholePart(t), !JWFunctions::BcdIsIntegral(t));
}

// The value read as a float of kind F, correctly rounded from its digits.
template <class F>
F FmtBcdValue(const TBcd& t) {
  if constexpr (std::is_same<F, double>::value) {
    // The same correctly rounded double, read from the digits (the text of
    // a zero has no sign).
    const double value = BcdToDouble(t);
    return value == 0 ? 0.0 : value;
  }
  const std::string text = BcdToStr(t, PlainSettings());
  F value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond F's range (or below its smallest subnormal).
    const long double wide = std::strtold(text.c_str(), nullptr);
    if (std::fabs(wide) > 1) value = wide < 0 ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    else value = 0;
  }
  return value;
}

template <class F>
TConvertStatus PackedToFloat(TConvertInfo& ci) {
  const TBcd t = FmtBcdSource(ci);
  if constexpr (std::is_same<F, long double>::value) {
    WriteExtended(ci.Dest, FmtBcdValue<long double>(t));
  } else if constexpr (std::is_same<F, float>::value) {
    // Values beyond the single range are reported, not stored as infinities.
    const long double x = FmtBcdValue<long double>(t);
    if (!FitsSingle(x)) {
      if (ci.IgnoreConvertErrors) WriteStored<float>(ci.Dest, SingleBound(x));
      return csValueOutOfRange;
    }
    WriteStored<float>(ci.Dest, FmtBcdValue<float>(t));
  } else {
    WriteStored<double>(ci.Dest, FmtBcdValue<double>(t));
  }
  return csSuccess;
}

TConvertStatus PackedToScaled(TConvertInfo& ci) {
  // BcdToCurrency writes its result only when the value may be stored;
  // starting from the target's own bytes leaves them as they were otherwise.
  std::int64_t v = ReadStored<std::int64_t>(ci.Dest);
  const TConvertStatus status = BcdToCurrency(FmtBcdSource(ci), v, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors);
  WriteStored<std::int64_t>(ci.Dest, v);
  return status;
}

TConvertStatus PackedToPacked(TConvertInfo& ci) {
  TBcd r;
  const TConvertStatus status = FitBcd(r, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors, FmtBcdSource(ci));
  return StoreIf(ci, r, status);
}

TConvertStatus PackedToBool(TConvertInfo& ci) {
  const TBcd t = FmtBcdSource(ci);
  const TConvertStatus status = JWFunctions::BcdIsIntegral(t) ? csSuccess : csFractionTruncated;
  return StoreIf<std::int16_t>(ci, WholePart(t) != 0 ? -1 : 0, status);
}

template <TDataType Target>
TConvertStatus PackedToText(TConvertInfo& ci) {
  return PaddedText<Target>(ci, [&](std::string& text, std::int32_t capacity, const TFormatSettings& settings) {
    return BcdToTextPadded(FmtBcdSource(ci), ci.SourceScale, text, capacity, settings);
  });
}

TConvertStatus PackedToVariant(TConvertInfo& ci) {
  return WriteVariantTarget(ci, Variant(FmtBcdValue<double>(FmtBcdSource(ci))));
}

template <TDataType Target, std::int32_t Size>
TConvertStatus StoredBytes(TConvertInfo& ci) {
  return WriteRawBytesTarget(ci, Target, ci.Source, Size);
}

}  // namespace

// The routines of one decimal source kind S (C: its step prefix, N: its stored size).
#define TYPEMAP_DECIMAL_ROUTINES(S, C, N)                                                                        \
  TConvertStatus TDataConverters::S##ToInt8(TConvertInfo& ci) { return C##ToWhole<std::int8_t>(ci); }           \
  TConvertStatus TDataConverters::S##ToUInt8(TConvertInfo& ci) { return C##ToWhole<std::uint8_t>(ci); }         \
  TConvertStatus TDataConverters::S##ToInt16(TConvertInfo& ci) { return C##ToWhole<std::int16_t>(ci); }         \
  TConvertStatus TDataConverters::S##ToUInt16(TConvertInfo& ci) { return C##ToWhole<std::uint16_t>(ci); }       \
  TConvertStatus TDataConverters::S##ToInt32(TConvertInfo& ci) { return C##ToWhole<std::int32_t>(ci); }         \
  TConvertStatus TDataConverters::S##ToUInt32(TConvertInfo& ci) { return C##ToWhole<std::uint32_t>(ci); }       \
  TConvertStatus TDataConverters::S##ToInt64(TConvertInfo& ci) { return C##ToWhole<std::int64_t>(ci); }         \
  TConvertStatus TDataConverters::S##ToUInt64(TConvertInfo& ci) { return C##ToWhole<std::uint64_t>(ci); }       \
  TConvertStatus TDataConverters::S##ToSingle(TConvertInfo& ci) { return C##ToFloat<float>(ci); }               \
  TConvertStatus TDataConverters::S##ToFloat(TConvertInfo& ci) { return C##ToFloat<double>(ci); }               \
  TConvertStatus TDataConverters::S##ToExtended(TConvertInfo& ci) { return C##ToFloat<long double>(ci); }       \
  TConvertStatus TDataConverters::S##ToBCD(TConvertInfo& ci) { return C##ToScaled(ci); }                      \
  TConvertStatus TDataConverters::S##ToFMTBCD(TConvertInfo& ci) { return C##ToPacked(ci); }                     \
  TConvertStatus TDataConverters::S##ToBool(TConvertInfo& ci) { return C##ToBool(ci); }                         \
  TConvertStatus TDataConverters::S##ToString(TConvertInfo& ci) { return C##ToText<dtString>(ci); }             \
  TConvertStatus TDataConverters::S##ToWideString(TConvertInfo& ci) { return C##ToText<dtWideString>(ci); }     \
  TConvertStatus TDataConverters::S##ToExtString(TConvertInfo& ci) { return C##ToText<dtExtString>(ci); }       \
  TConvertStatus TDataConverters::S##ToExtWideString(TConvertInfo& ci) { return C##ToText<dtExtWideString>(ci); } \
  TConvertStatus TDataConverters::S##ToMemo(TConvertInfo& ci) { return C##ToText<dtMemo>(ci); }                 \
  TConvertStatus TDataConverters::S##ToWideMemo(TConvertInfo& ci) { return C##ToText<dtWideMemo>(ci); }         \
  TConvertStatus TDataConverters::S##ToBytes(TConvertInfo& ci) { return StoredBytes<dtBytes, N>(ci); }          \
  TConvertStatus TDataConverters::S##ToVarBytes(TConvertInfo& ci) { return StoredBytes<dtVarBytes, N>(ci); }    \
  TConvertStatus TDataConverters::S##ToExtBytes(TConvertInfo& ci) { return StoredBytes<dtExtBytes, N>(ci); }    \
  TConvertStatus TDataConverters::S##ToExtVarBytes(TConvertInfo& ci) { return StoredBytes<dtExtVarBytes, N>(ci); } \
  TConvertStatus TDataConverters::S##ToBlob(TConvertInfo& ci) { return StoredBytes<dtBlob, N>(ci); }            \
  TConvertStatus TDataConverters::S##ToVariant(TConvertInfo& ci) { return C##ToVariant(ci); }

TYPEMAP_DECIMAL_ROUTINES(BCD, Scaled, 8)
TYPEMAP_DECIMAL_ROUTINES(FMTBCD, Packed, 34)
#undef TYPEMAP_DECIMAL_ROUTINES

namespace BcdConverters {

void RegisterRoutines() {
#define TYPEMAP_REGISTER(S, T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
  TYPEMAP_DECIMAL_TARGETS(TYPEMAP_REGISTER, BCD)
  TYPEMAP_DECIMAL_TARGETS(TYPEMAP_REGISTER, FMTBCD)
#undef TYPEMAP_REGISTER
}

}  // namespace BcdConverters
