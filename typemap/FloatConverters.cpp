// Converters whose source is a floating-point kind (dtSingle, dtFloat and
// dtCurrency, which is stored as a double, and dtExtended): to integers
// through a checked 64-bit intermediate, to the other floats, to dtBCD and
// dtFMTBCD with range, fraction and scale checks, dtBool, text (a double's
// that reads back as the same value, a single's of 10 digits), memos, bytes, blobs and
// variants; plus the currency copies and the
// blob reference copy of the large-object kinds.
//
// Every computation works on the source widened exactly to long double.
// Under IgnoreConvertErrors an out-of-range value stores the nearest bound
// of the target (a NaN stores 0).
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "typemap/ConverterManager.h"
#include "typemap/DataConverters.h"
#include "typemap/DirectText.h"
#include "typemap/StoredValues.h"

namespace {

using namespace TDataConverters;

// The stored form of each source.
template <class F>
long double ReadFloat(const void* source) {
  if constexpr (std::is_same<F, long double>::value) return ReadExtended(source);
  else return ReadStored<F>(source);
}

template <class F>
constexpr int TextDigits() { return std::is_same<F, float>::value ? 10 : 15; }

template <class F>
constexpr std::int32_t StoredSize() { return std::is_same<F, long double>::value ? 10 : sizeof(F); }

template <class F, class T>
TConvertStatus FloatToIntT(TConvertInfo& ci) {
  const long double x = ReadFloat<F>(ci.Source);
  const bool ignore = ci.IgnoreConvertErrors;
  if constexpr (std::is_same<T, std::uint64_t>::value || std::is_same<T, std::int64_t>::value) {
    T r{};
    const TConvertStatus status = std::is_same<T, std::uint64_t>::value
                                      ? ExtendedToUInt64Value(x, reinterpret_cast<std::uint64_t&>(r))
                                      : ExtendedToInt64Value(x, reinterpret_cast<std::int64_t&>(r));
    if (status == csSuccess || ignore) WriteStored<T>(ci.Dest, r);
    return status;
  } else {
    std::int64_t wide = 0;
    const TConvertStatus status = ExtendedToInt64Value(x, wide);
    T r{};
    const TConvertStatus narrow = NarrowInteger(wide, r, ignore);
    // Whole digits lost (out of range) outrank a lost fraction.
    const TConvertStatus worst = MaxStatus(status, narrow);
    if (worst == csSuccess || ignore) WriteStored<T>(ci.Dest, r);
    return worst;
  }
}

template <class F, class T>
TConvertStatus FloatToFloatT(TConvertInfo& ci) {
  const long double x = ReadFloat<F>(ci.Source);
  if constexpr (std::is_same<T, long double>::value) {
    WriteExtended(ci.Dest, x);
  } else if constexpr (std::is_same<T, float>::value && !std::is_same<F, float>::value) {
    if (!FitsSingle(x)) {
      if (ci.IgnoreConvertErrors) WriteStored<float>(ci.Dest, SingleBound(x));
      return csValueOutOfRange;
    }
    WriteStored<float>(ci.Dest, static_cast<float>(x));
  } else {
    WriteStored<T>(ci.Dest, static_cast<T>(x));
  }
  return csSuccess;
}

TConvertStatus ToBCD(TConvertInfo& ci, long double x, bool tolerant) {
  std::int64_t v = 0;
  const TConvertStatus status =
      tolerant ? ExtendedToBcdValueTolerant(x, v, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors)
               : ExtendedToBcdValue(x, v, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors);
  if (status == csSuccess || ci.IgnoreConvertErrors) WriteStored<std::int64_t>(ci.Dest, v);
  return status;
}

template <class F>
TConvertStatus FloatToBCDT(TConvertInfo& ci) {
  return ToBCD(ci, ReadFloat<F>(ci.Source), false);
}

// The text a packed decimal is read from: the shortest digits that read
// back as the same double (a single's value taken exactly as a double), so
// that 0.30000000000000004 and -2977016248321.7505 keep every digit, except
// for a whole number too long
// for its digits, which the source holds exactly and which keeps all of
// them (-2^63 is -9223372036854775808, not -9.22337203685478E18, which no
// 64-bit integer holds).
template <class F>
std::string FloatDecimalText(long double x, char separator) {
  long double limit = 1;
  for (int k = 0; k < TextDigits<F>(); ++k) limit *= 10;
  const long double magnitude = std::fabs(x);
  if (!std::isfinite(x) || magnitude < limit || magnitude >= 0x1p127L || x != std::trunc(x)) {
    if constexpr (!std::is_same<F, long double>::value) {
      char text[DirectText::MaxBufferText];
      return std::string(text, static_cast<std::size_t>(DirectText::WriteRoundTripFloat(static_cast<double>(x), separator, text)));
    }
    return FloatToGeneralText(x, TextDigits<F>(), separator);
  }
  auto whole = static_cast<unsigned __int128>(magnitude);
  std::string digits;
  for (; whole != 0; whole /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
  return x < 0 ? "-" + digits : digits;
}

template <class F>
TConvertStatus FloatToFMTBCDT(TConvertInfo& ci) {
  auto fs = DefaultFormatSettingsPtr();
  const std::string text = FloatDecimalText<F>(ReadFloat<F>(ci.Source), fs->DecimalSeparator);
  TBcd bcd;
  TConvertStatus parse = csSuccess;
  if (!TryStrToBcd(text, bcd, *fs)) {
    // Beyond a packed decimal's digits: below 1 the value is cut to 0.
    parse = std::fabs(ReadFloat<F>(ci.Source)) < 1 ? csFractionTruncated : csValueOutOfRange;
    if (!ci.IgnoreConvertErrors) return parse;
    bcd = parse == csFractionTruncated ? NullBcd() : NullBcd(8, 2);
  }
  TBcd result;
  const TConvertStatus fit = FitBcd(result, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors, bcd);
  if (fit == csSuccess || ci.IgnoreConvertErrors) WriteStored<TBcd>(ci.Dest, result);
  return parse != csSuccess ? parse : fit;
}

template <class F>
TConvertStatus FloatToBoolT(TConvertInfo& ci) {
  WriteStored<std::int16_t>(ci.Dest, ReadFloat<F>(ci.Source) == 0 ? 0 : -1);
  return csSuccess;
}

// The text a text target gets for the source: for a double the text that
// reads back as the same value (DirectText's round-trip writer), for a
// single its general text of 10 digits (0.1 gives 0.1000000015, which
// reads back as the same single), for an extended of 15 digits.
template <class F>
std::int32_t WriteFloatText(const TConvertInfo& ci, char sep, char* text) {
  if constexpr (std::is_same<F, double>::value)
    return DirectText::WriteRoundTripFloat(ReadStored<double>(ci.Source), sep, text);
  else
    return DirectText::WriteGeneralFloat(ReadFloat<F>(ci.Source), TextDigits<F>(), sep, text);
}

template <class F>
std::string FloatText(const TConvertInfo& ci) {
  const char sep = ci.FormatSettings ? ci.FormatSettings->DecimalSeparator : DefaultDecimalSeparator();
  char text[DirectText::MaxBufferText];
  return std::string(text, static_cast<std::size_t>(WriteFloatText<F>(ci, sep, text)));
}

// csValueOverflow when the whole digits do not fit destLen characters,
// csStringTruncated when only fraction or exponent characters are lost.
TConvertStatus BufferPreStatus(const char* text, std::int32_t length, std::int32_t destLen, char sep) {
  return DirectText::NumberTextStatus(text, length, destLen, sep);
}

// BufferPreStatus of a string, with the conversion's decimal separator.
TConvertStatus TextPreStatus(const std::string& text, std::int32_t destLen, const TConvertInfo& ci) {
  const char sep = ci.FormatSettings ? ci.FormatSettings->DecimalSeparator : DefaultDecimalSeparator();
  return BufferPreStatus(text.data(), static_cast<std::int32_t>(text.size()), destLen, sep);
}

template <class F, TDataType Target>
TConvertStatus FloatToTextT(TConvertInfo& ci) {
  // FloatText's text written into a stack buffer.
  const char sep = ci.FormatSettings ? ci.FormatSettings->DecimalSeparator : DefaultDecimalSeparator();
  char text[DirectText::MaxBufferText];
  const std::int32_t length = WriteFloatText<F>(ci, sep, text);
  // A text with an exponent that is cut goes without it.
  std::string fixed;
  if (DirectText::FixedNumberText(text, length, ci.DestLen, ci.SourceOffset, sep, fixed)) {
    const TConvertStatus pre =
        ci.SourceOffset > 0 ? csSuccess : TextPreStatus(fixed, ci.DestLen, ci);
    const TConvertStatus copy =
        DirectText::WriteTextBuffer(ci, Target, fixed.data(), static_cast<std::int32_t>(fixed.size()));
    return pre != csSuccess ? pre : copy;
  }
  // A later piece (after a cut) is judged by its copy alone.
  const TConvertStatus pre = ci.SourceOffset > 0 ? csSuccess : BufferPreStatus(text, length, ci.DestLen, sep);
  const TConvertStatus copy = DirectText::WriteTextBuffer(ci, Target, text, length);
  return pre != csSuccess ? pre : copy;
}

template <class F, TDataType Target>
TConvertStatus FloatToMemoT(TConvertInfo& ci) {
  std::string text = FloatText<F>(ci);
  std::string fixed;
  const char sep = ci.FormatSettings ? ci.FormatSettings->DecimalSeparator : DefaultDecimalSeparator();
  if (ci.DestLen > 0 && DirectText::FixedNumberText(text.data(), static_cast<std::int32_t>(text.size()), ci.DestLen,
                                                    ci.SourceOffset, sep, fixed))
    text = fixed;
  const TConvertStatus pre = ci.DestLen > 0 ? TextPreStatus(text, ci.DestLen, ci) : csSuccess;
  const TConvertStatus piece = WriteMemoTarget(ci, Target, text);
  return pre != csSuccess ? pre : piece;
}

template <class F, TDataType Target>
TConvertStatus FloatToBytesT(TConvertInfo& ci) {
  return WriteRawBytesTarget(ci, Target, ci.Source, StoredSize<F>());
}

template <class F>
TConvertStatus FloatToVariantT(TConvertInfo& ci) {
  return WriteVariantTarget(ci, Variant(static_cast<double>(ReadFloat<F>(ci.Source))));
}

}  // namespace

#define TYPEMAP_FLOAT_ROUTINES(S, C)                                                                            \
  TConvertStatus TDataConverters::S##ToInt8(TConvertInfo& ci) { return FloatToIntT<C, std::int8_t>(ci); }       \
  TConvertStatus TDataConverters::S##ToUInt8(TConvertInfo& ci) { return FloatToIntT<C, std::uint8_t>(ci); }     \
  TConvertStatus TDataConverters::S##ToInt16(TConvertInfo& ci) { return FloatToIntT<C, std::int16_t>(ci); }     \
  TConvertStatus TDataConverters::S##ToUInt16(TConvertInfo& ci) { return FloatToIntT<C, std::uint16_t>(ci); }   \
  TConvertStatus TDataConverters::S##ToInt32(TConvertInfo& ci) { return FloatToIntT<C, std::int32_t>(ci); }     \
  TConvertStatus TDataConverters::S##ToUInt32(TConvertInfo& ci) { return FloatToIntT<C, std::uint32_t>(ci); }   \
  TConvertStatus TDataConverters::S##ToInt64(TConvertInfo& ci) { return FloatToIntT<C, std::int64_t>(ci); }     \
  TConvertStatus TDataConverters::S##ToUInt64(TConvertInfo& ci) { return FloatToIntT<C, std::uint64_t>(ci); }   \
  TConvertStatus TDataConverters::S##ToSingle(TConvertInfo& ci) { return FloatToFloatT<C, float>(ci); }         \
  TConvertStatus TDataConverters::S##ToFloat(TConvertInfo& ci) { return FloatToFloatT<C, double>(ci); }         \
  TConvertStatus TDataConverters::S##ToExtended(TConvertInfo& ci) { return FloatToFloatT<C, long double>(ci); } \
  TConvertStatus TDataConverters::S##ToBCD(TConvertInfo& ci) { return FloatToBCDT<C>(ci); }                     \
  TConvertStatus TDataConverters::S##ToFMTBCD(TConvertInfo& ci) { return FloatToFMTBCDT<C>(ci); }               \
  TConvertStatus TDataConverters::S##ToBool(TConvertInfo& ci) { return FloatToBoolT<C>(ci); }                   \
  TConvertStatus TDataConverters::S##ToString(TConvertInfo& ci) { return FloatToTextT<C, dtString>(ci); }       \
  TConvertStatus TDataConverters::S##ToWideString(TConvertInfo& ci) { return FloatToTextT<C, dtWideString>(ci); } \
  TConvertStatus TDataConverters::S##ToExtString(TConvertInfo& ci) { return FloatToTextT<C, dtExtString>(ci); } \
  TConvertStatus TDataConverters::S##ToExtWideString(TConvertInfo& ci) {                                       \
    return FloatToTextT<C, dtExtWideString>(ci);                                                                \
  }                                                                                                            \
  TConvertStatus TDataConverters::S##ToMemo(TConvertInfo& ci) { return FloatToMemoT<C, dtMemo>(ci); }           \
  TConvertStatus TDataConverters::S##ToWideMemo(TConvertInfo& ci) { return FloatToMemoT<C, dtWideMemo>(ci); }   \
  TConvertStatus TDataConverters::S##ToBytes(TConvertInfo& ci) { return FloatToBytesT<C, dtBytes>(ci); }        \
  TConvertStatus TDataConverters::S##ToVarBytes(TConvertInfo& ci) { return FloatToBytesT<C, dtVarBytes>(ci); }  \
  TConvertStatus TDataConverters::S##ToExtBytes(TConvertInfo& ci) { return FloatToBytesT<C, dtExtBytes>(ci); }  \
  TConvertStatus TDataConverters::S##ToExtVarBytes(TConvertInfo& ci) {                                         \
    return FloatToBytesT<C, dtExtVarBytes>(ci);                                                                 \
  }                                                                                                            \
  TConvertStatus TDataConverters::S##ToBlob(TConvertInfo& ci) { return FloatToBytesT<C, dtBlob>(ci); }          \
  TConvertStatus TDataConverters::S##ToVariant(TConvertInfo& ci) { return FloatToVariantT<C>(ci); }

TYPEMAP_FLOAT_ROUTINES(Single, float)
TYPEMAP_FLOAT_ROUTINES(Float, double)
TYPEMAP_FLOAT_ROUTINES(Extended, long double)
#undef TYPEMAP_FLOAT_ROUTINES

TConvertStatus TDataConverters::CurrencyToBCD(TConvertInfo& ci) {
  return ToBCD(ci, ReadStored<double>(ci.Source), true);
}

TConvertStatus TDataConverters::FloatToCurrency(TConvertInfo& ci) {
  std::memcpy(ci.Dest, ci.Source, 8);
  return csSuccess;
}

TConvertStatus TDataConverters::MemoToBlob(TConvertInfo& ci) {
  void* source = *static_cast<void* const*>(ci.Source);
  void*& dest = *static_cast<void**>(ci.Dest);
  if (source != dest) {
    // The destination slot holds its own reference from now on; the blob it
    // held before loses the slot's reference.
    const RefPtr<TSharedObject> previous = AdoptShared(TSharedObject::FromHandle(dest));
    dest = ShareShared(TSharedObject::FromHandle(source));
  }
  return csSuccess;
}

namespace FloatConverters {

void RegisterRoutines() {
#define TYPEMAP_REGISTER(S, T) \
  if (dt##S != dt##T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
#define TYPEMAP_REGISTER_SOURCE(S) TYPEMAP_NUMERIC_TARGETS(TYPEMAP_REGISTER, S)
  TYPEMAP_REGISTER_SOURCE(Single)
  TYPEMAP_REGISTER_SOURCE(Float)
  TYPEMAP_REGISTER_SOURCE(Extended)
#undef TYPEMAP_REGISTER_SOURCE
#undef TYPEMAP_REGISTER
  TConverterDirectory::Register(dtCurrency, dtBCD, &TDataConverters::CurrencyToBCD);
  TConverterDirectory::Register(dtFloat, dtCurrency, &TDataConverters::FloatToCurrency);
  TConverterDirectory::Register(dtCurrency, dtFloat, &TDataConverters::FloatToCurrency);
  // The one routine of the large-object reference copies, in both roles.
  for (TDataType s : {dtBlob, dtMemo, dtWideMemo})
    for (TDataType d : {dtBlob, dtMemo, dtWideMemo})
      if (s != d && !(d == dtBlob && s == dtBlob)) TConverterDirectory::Register(s, d, &TDataConverters::MemoToBlob);
}

}  // namespace FloatConverters
