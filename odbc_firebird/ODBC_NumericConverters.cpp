// ODBC_NumericConverters: routines between the ODBC numeric structure or
// bit and the internal types. See the header.
#include "odbc_firebird/ODBC_NumericConverters.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/JWFunctions.h"
#include "typemap/DataConverters.h"
#include "typemap/StoredValues.h"

namespace ODBC_NumericConverters {

namespace {

using C = TSQLODBCDataConverters;

// The signed integer kinds, dtBool and the bit read as a 64-bit integer;
// false for other kinds.
bool ReadSignedKind(const TConvertInfo& ci, TDataType kind, std::int64_t& v) {
  // Integer sources funnel through here so that ToNumeric and ToBit need a single path for them.
  // dtUInt64 is left out because its upper half does not fit a signed 64-bit value; both callers
  // test for it separately. On false, v is left unset and must not be read.
  switch (kind) {
    case dtInt8: v = ReadStored<std::int8_t>(ci.Source); return true;
    case dtUInt8: v = ReadStored<std::uint8_t>(ci.Source); return true;
    case dtInt16: v = ReadStored<std::int16_t>(ci.Source); return true;
    case dtUInt16: v = ReadStored<std::uint16_t>(ci.Source); return true;
    case dtInt32: v = ReadStored<std::int32_t>(ci.Source); return true;
    case dtUInt32: v = ReadStored<std::uint32_t>(ci.Source); return true;
    case dtInt64: v = ReadStored<std::int64_t>(ci.Source); return true;
    // Read as a signed 16-bit value, so a true stored as -1 arrives as -1, not as 65535 or 1.
    case dtBool: v = ReadStored<std::int16_t>(ci.Source); return true;
    case dtPackedBoolean: v = ReadStored<std::uint8_t>(ci.Source); return true;
    default: return false;
  }
}

// dtCurrency counts as a float here because its slot holds a double. The integer scaled by 10000
// is dtBCD, which the callers handle on their own.
bool IsFloatKind(TDataType kind) {
  return kind == dtSingle || kind == dtFloat || kind == dtCurrency || kind == dtExtended;
}

// Widens to long double, which holds a float or double exactly. The default branch serves dtFloat
// and dtCurrency, so call this only for a kind that IsFloatKind accepts; another kind would be
// read as a double.
long double ReadFloatKind(const TConvertInfo& ci, TDataType kind) {
  switch (kind) {
    case dtSingle: return ReadStored<float>(ci.Source);
    case dtExtended: return ReadExtended(ci.Source);
    default: return ReadStored<double>(ci.Source);
  }
}

// The value rounded to `digits` significant digits in plain notation
// ("1E20" is written out in full), locale-free, without trailing fraction
// zeros and without a minus for zero; "NaN" for a value that is no number.
std::string FloatPlainText(long double x, int digits) {
  // Infinities take this exit too, so "NaN" stands for them as well.
  if (!std::isfinite(x)) return "NaN";
  if (x == 0) return "0";
  char buf[64];
  // Scientific form puts one digit before the point, so digits - 1 fraction digits give exactly
  // `digits` significant ones.
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, digits - 1);
  std::string sci(buf, res.ptr);
  const std::size_t e = sci.find('e');
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string mantissa;
  // Keeps the digits alone; the sign and the point fall away here, which is why the sign is taken
  // from sci[0] afterwards.
  for (std::size_t i = 0; i < e; ++i)
    if (sci[i] >= '0' && sci[i] <= '9') mantissa += sci[i];
  const bool negative = sci[0] == '-';
  // mantissa = d1 d2 ... dn with the point after d1, times 10^exponent.
  std::string text;
  // For 1234.5 at 5 digits, sci is "1.2345e+03": the mantissa is 12345, the exponent 3 and pointAt
  // 4, so the text becomes "1234" + "." + "5".
  const int pointAt = exponent + 1;  // digits before the point
  if (pointAt <= 0) {
    // The value is below 1, so zeros fill the gap after the point: 0.00123 at 3 digits has
    // mantissa 123 and pointAt -2, giving "0." + "00" + "123".
    text = "0." + std::string(static_cast<std::size_t>(-pointAt), '0') + mantissa;
  } else if (pointAt >= static_cast<int>(mantissa.size())) {
    // The point lies at or past the last digit, so zeros make up the missing places: 1E20 at 21
    // digits has pointAt 21 and needs none, while 1E40 needs 20.
    text = mantissa + std::string(static_cast<std::size_t>(pointAt) - mantissa.size(), '0');
  } else {
    text = mantissa.substr(0, static_cast<std::size_t>(pointAt)) + "." +
           mantissa.substr(static_cast<std::size_t>(pointAt));
  }
  // Zeros may go only when there is a point; without this test the whole number 100 would shrink
  // to 1. The point itself stops the loop.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return negative ? "-" + text : text;
}

// The decimal value of a binary floating-point number of kind (dtSingle,
// dtFloat, dtExtended) as plain text for the numeric structure,
// locale-free: a whole number with every digit it holds (2^63 is
// 9223372036854775808, not its leading 15 digits), a number with a fraction
// as the shortest digits that read back as the same value of its kind
// (1000000000000000.2, 0.29; not the binary expansion 0.28999...). A
// magnitude of 1E40 or more keeps its leading digits (it is out of the
// structure's range whatever they are); a non-zero magnitude below 1E-40
// is written as a 1 past the 40th fraction digit (a fraction no scale
// holds); "NaN" for a value that is no number.
std::string FloatDecimalText(long double x, TDataType kind) {
  if (!std::isfinite(x)) return "NaN";
  if (x == 0) return "0";
  const long double magnitude = std::fabs(x);
  // Such a value has at least 41 integer digits, and writing it in fixed form could outgrow the
  // buffer below, so it takes the rounding path.
  if (magnitude >= 1e40L) return FloatPlainText(x, 21);
  if (magnitude < 1e-40L) return std::string(x < 0 ? "-0." : "0.") + std::string(40, '0') + "1";
  // The two magnitude tests above bound the length: a whole number has at most 40 digits here, and
  // a fraction starts no later than its 40th place.
  char buf[160];
  char* const end = buf + sizeof buf;
  std::to_chars_result res;
  // Precision 0 prints a whole number exactly, since there is no fraction to round. For fractions
  // the value is cast back to its own kind first, because the shortest digits depend on the type:
  // a dtSingle 0.1 gives "0.1", while the same value printed as a long double would show the
  // digits of its binary error. dtCurrency takes the double branch.
  if (x == std::trunc(x)) res = std::to_chars(buf, end, x, std::chars_format::fixed, 0);
  else if (kind == dtSingle) res = std::to_chars(buf, end, static_cast<float>(x), std::chars_format::fixed);
  else if (kind == dtExtended) res = std::to_chars(buf, end, x, std::chars_format::fixed);
  else res = std::to_chars(buf, end, static_cast<double>(x), std::chars_format::fixed);
  return res.ec == std::errc() ? std::string(buf, res.ptr) : FloatPlainText(x, 21);
}

// The plain decimal text of a packed decimal ("." separator).
std::string BcdPlainText(const TBcd& bcd) {
  const int places = bcd.Places();
  // The cap keeps the digit index within MaxFMTBcdDigits even when the stored precision is larger.
  const int precision = std::min<int>(bcd.Precision, MaxFMTBcdDigits);
  std::string digits;
  for (int k = 0; k < precision; ++k) digits += static_cast<char>('0' + bcd.Digit(k));
  if (places > 0) {
    // Pads with zeros until one digit stands before the point: digits "5" with 2 places become
    // "005" and then "0.05".
    if (static_cast<int>(digits.size()) <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, 1, '.');
  }
  if (digits.empty()) digits = "0";
  return bcd.IsNegative() ? "-" + digits : digits;
}

// The currency form (value x 10000) as plain decimal text.
std::string CurrencyPlainText(std::int64_t value) {
  // The magnitude is formed in unsigned arithmetic because negating the lowest 64-bit value as a
  // signed number would overflow.
  const std::uint64_t m = value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  std::string text = std::to_string(m / 10000);
  const unsigned frac = static_cast<unsigned>(m % 10000);
  if (frac != 0) {
    // Adding 10000 and dropping the first character keeps the leading zeros of the fraction:
    // 120500 leaves 500, which becomes "10500", then "0500", then "05", for "12.05". The loop ends
    // because frac is not zero.
    std::string f = std::to_string(frac + 10000).substr(1);
    while (f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return value < 0 ? "-" + text : text;
}

// The check of a number text against a precision and scale:
// csValueOverflow when the integer digits exceed precision - scale,
// csFractionTruncated when non-zero fraction digits exceed the scale.
TConvertStatus CheckPlainNumber(const std::string& text, std::int32_t precision, std::int32_t scale) {
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  // Signs and leading zeros are not counted, so "0.5" has no integer digits and fits a precision
  // equal to its scale. "NaN" has no digits either and passes this check; judging it is left to
  // the conversion.
  std::int32_t intDigits = 0;
  bool leading = true;
  for (char c : whole) {
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++intDigits;
  }
  std::int32_t fracDigits = 0;
  if (dot != std::string::npos) {
    std::string frac = text.substr(dot + 1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    fracDigits = static_cast<std::int32_t>(frac.size());
  }
  // Tested before the fraction so that lost integer digits win. With precision 5 and scale 2,
  // "1234.5" overflows (4 digits against 3), while "12.345" is only truncated (3 fraction digits
  // against 2).
  if (intDigits > precision - std::max<std::int32_t>(scale, 0)) return csValueOverflow;
  if (fracDigits > scale) return csFractionTruncated;
  return csSuccess;
}

// A number text into the numeric structure at Dest (DestLen, DestScale),
// checked first: written when the conversion succeeds or errors are
// ignored; the higher status returned.
TConvertStatus CheckedTextToNumeric(TConvertInfo& ci, const std::string& text) {
  const TConvertStatus check = CheckPlainNumber(text, ci.DestLen, ci.DestScale);
  TSqlNumeric r;
  const TConvertStatus conv = C::TextToSqlNumeric(text, r, ci.DestLen, ci.DestScale);
  // Storing depends on conv alone; the check can raise the reported status but does not hold back
  // the write.
  C::StoreIf(ci, r, conv);
  return MaxStatus(check, conv);
}

// The variant without CheckPlainNumber, used for text sources and for one structure to another:
// the conversion's own status decides both the write and the result.
TConvertStatus TextToNumeric(TConvertInfo& ci, const std::string& text) {
  TSqlNumeric r;
  return C::StoreIf(ci, r, C::TextToSqlNumeric(text, r, ci.DestLen, ci.DestScale));
}

// Whole digits lost (out of range) outrank a lost fraction.
template <class T>
TConvertStatus NumericToInteger(TConvertInfo& ci, const TSqlNumeric& num) {
  std::int64_t v;
  const TConvertStatus read = C::SqlNumericToInt64(num, v);
  // A lost fraction goes on to the narrowing step, because the whole part may still be out of
  // range for T and that is the status to report. Other failures end here unless errors are
  // ignored.
  if (read != csSuccess && read != csFractionTruncated && !ci.IgnoreConvertErrors) return read;
  T r;
  const TConvertStatus worst = MaxStatus(read, TDataConverters::NarrowInteger<T>(v, r, true));
  return C::StoreIf<T>(ci, r, worst);
}

bool ParseFloat(const std::string& text, long double& x) {
  const char* end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, x);
  // The whole text must be consumed, so a valid number followed by other characters is refused, as
  // is an empty text. from_chars does not depend on the locale, which suits the "." of the plain
  // text.
  return res.ec == std::errc() && res.ptr == end;
}

TConvertStatus NumericToFloat(TConvertInfo& ci, const TSqlNumeric& num, TDataType target) {
  const std::string text = C::SqlNumericToPlainText(num);
  long double x = 0;
  TConvertStatus status = csSuccess;
  if (!ParseFloat(text, x)) {
    if (!ci.IgnoreConvertErrors) return csInvalidNumericValue;
    x = 0;
    status = csInvalidNumericValue;
  }
  switch (target) {
    case dtSingle: {
      float f;
      // The range is tested on the wide value before anything is narrowed. With errors ignored,
      // the bound that SingleBound supplies is stored and the status still tells of the overflow.
      if (!TDataConverters::FitsSingle(x)) {
        if (!ci.IgnoreConvertErrors) return csValueOutOfRange;
        f = TDataConverters::SingleBound(x);
        status = csValueOutOfRange;
      } else {
        // The text is parsed again directly as a float instead of casting x: rounding first to
        // long double and then to float can land on a neighbouring value. The cast is only the
        // fallback. The double branch below does the same.
        const auto res = std::from_chars(text.data(), text.data() + text.size(), f);
        if (res.ec != std::errc()) f = static_cast<float>(x);
      }
      WriteStored<float>(ci.Dest, f);
      return status;
    }
    case dtExtended: WriteExtended(ci.Dest, x); return status;
    // dtFloat and dtCurrency share this branch, as both slots hold a double.
    default: {
      double d;
      const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
      if (res.ec != std::errc()) d = static_cast<double>(x);
      WriteStored<double>(ci.Dest, d);
      return status;
    }
  }
}

bool ReadBcdText(const std::string& text, TBcd& bcd) {
  // The settings are copied once, on the first call, with the separator forced to "." because the
  // plain text always uses it, whatever the defaults say. Later changes to the default settings do
  // not reach this copy.
  static const TFormatSettings dotSettings = [] {
    TFormatSettings fs = *DefaultFormatSettingsPtr();
    fs.DecimalSeparator = '.';
    return fs;
  }();
  return TryStrToBcd(text, bcd, dotSettings);
}

}  // namespace

TConvertStatus NumericToNumeric(TConvertInfo& ci) {
  // Going through decimal text lets the value be refitted to DestLen and DestScale, even when
  // source and target are of the same kind.
  return TextToNumeric(ci, C::SqlNumericToPlainText(ReadStored<TSqlNumeric>(ci.Source)));
}

TConvertStatus NumericTo(TConvertInfo& ci, TDataType target) {
  const TSqlNumeric num = ReadStored<TSqlNumeric>(ci.Source);
  const bool ignore = ci.IgnoreConvertErrors;
  switch (target) {
    case dtInt8: return NumericToInteger<std::int8_t>(ci, num);
    case dtUInt8: return NumericToInteger<std::uint8_t>(ci, num);
    case dtInt16: return NumericToInteger<std::int16_t>(ci, num);
    case dtUInt16: return NumericToInteger<std::uint16_t>(ci, num);
    case dtInt32: return NumericToInteger<std::int32_t>(ci, num);
    case dtUInt32: return NumericToInteger<std::uint32_t>(ci, num);
    case dtInt64: {
      std::int64_t v = 0;
      return C::StoreIf(ci, v, C::SqlNumericToInt64(num, v));
    }
    // Has its own conversion because values above the signed 64-bit maximum are valid for this
    // target.
    case dtUInt64: {
      std::uint64_t v = 0;
      return C::StoreIf(ci, v, C::SqlNumericToUInt64(num, v));
    }
    case dtBool: {
      std::int64_t v;
      // Any non-zero whole value is true (-1), not just its low 16 bits.
      const TConvertStatus status = C::SqlNumericToInt64(num, v);
      return C::StoreIf<std::int16_t>(ci, v != 0 ? -1 : 0, status);
    }
    case dtPackedBoolean: {
      std::int64_t v;
      const TConvertStatus status = C::SqlNumericToInt64(num, v);
      return C::StoreIf<std::uint8_t>(ci, v != 0 ? 1 : 0, status);
    }
    case dtSingle:
    case dtFloat:
    case dtCurrency:
    case dtExtended: return NumericToFloat(ci, num, target);
    // Two steps: the plain text is parsed into a packed decimal, which is then turned into the
    // 64-bit currency form under DestLen and DestScale.
    case dtBCD: {
      TBcd bcd;
      if (!ReadBcdText(C::SqlNumericToPlainText(num), bcd)) return csInvalidNumericValue;
      std::int64_t v = 0;
      const TConvertStatus status = TDataConverters::BcdToCurrency(bcd, v, ci.DestLen, ci.DestScale, ignore);
      return C::StoreIf(ci, v, status);
    }
    case dtFMTBCD: {
      TBcd bcd;
      TConvertStatus status = csSuccess;
      if (!ReadBcdText(C::SqlNumericToPlainText(num), bcd)) {
        if (!ignore) return csInvalidNumericValue;
        // With errors ignored, a substitute decimal is fitted and stored in place of the
        // unreadable value; MaxStatus at the end keeps the earlier error from being hidden by a
        // successful fit.
        bcd = NullBcd(8, 2);
        status = csInvalidNumericValue;
      }
      TBcd fitted;
      const TConvertStatus fit = TDataConverters::FitBcd(fitted, ci.DestLen, ci.DestScale, ignore, bcd);
      C::StoreIf(ci, fitted, fit);
      return MaxStatus(status, fit);
    }
    case dtPackedDecimal:
    case dtPackedDecimal2: return NumericToNumeric(ci);
    default:
      // Text for the user follows the record's format settings, unlike the "." text used for the
      // conversions above.
      if (C::IsTextKind(target)) return C::WriteText(ci, target, C::SqlNumericToText(num, *C::Settings(ci)));
      // Raw targets receive the bytes of the structure itself, with no change of value; ToNumeric
      // reads the same layout back.
      if (C::IsRawKind(target)) return C::WriteRaw(ci, target, &num, SqlNumericSize);
      return csInvalidDataMapping;
  }
}

TConvertStatus ToNumeric(TConvertInfo& ci, TDataType source) {
  std::int64_t v;
  // Integers go straight to the structure, without a detour through text. Kinds that are groups,
  // such as text and raw bytes, are tested last through their predicates.
  if (ReadSignedKind(ci, source, v)) {
    TSqlNumeric r;
    return C::StoreIf(ci, r, C::Int64ToSqlNumeric(v, r, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors));
  }
  if (source == dtUInt64) {
    TSqlNumeric r;
    return C::StoreIf(ci, r,
                   C::UInt64ToSqlNumeric(ReadStored<std::uint64_t>(ci.Source), r, ci.DestLen, ci.DestScale,
                                         ci.IgnoreConvertErrors));
  }
  if (IsFloatKind(source))
    return CheckedTextToNumeric(ci, FloatDecimalText(ReadFloatKind(ci, source), source));
  // The slot holds the value times 10000, so it is read as an integer and its digits stay exact; a
  // double would round large amounts.
  if (source == dtBCD) return CheckedTextToNumeric(ci, CurrencyPlainText(ReadStored<std::int64_t>(ci.Source)));
  if (source == dtFMTBCD) return CheckedTextToNumeric(ci, BcdPlainText(ReadStored<TBcd>(ci.Source)));
  if (source == dtPackedDecimal || source == dtPackedDecimal2) return NumericToNumeric(ci);
  if (C::IsTextKind(source)) return TextToNumeric(ci, C::ReadText(ci, source));
  if (C::IsRawKind(source)) return C::ReadRaw(ci, source, ci.Dest, SqlNumericSize);
  return csInvalidDataMapping;
}

// ---------------- Bit ----------------

TConvertStatus BitTo(TConvertInfo& ci, TDataType target) {
  // The byte is passed on by its numeric value and not folded to 0 or 1; only the dtBool target
  // reduces it to false or true.
  const std::uint8_t b = ReadStored<std::uint8_t>(ci.Source);
  switch (target) {
    case dtBool: WriteStored<std::int16_t>(ci.Dest, b != 0 ? -1 : 0); return csSuccess;
    case dtInt8: WriteStored<std::int8_t>(ci.Dest, static_cast<std::int8_t>(b)); return csSuccess;
    case dtUInt8: WriteStored<std::uint8_t>(ci.Dest, b); return csSuccess;
    case dtInt16: WriteStored<std::int16_t>(ci.Dest, b); return csSuccess;
    case dtUInt16: WriteStored<std::uint16_t>(ci.Dest, b); return csSuccess;
    case dtInt32: WriteStored<std::int32_t>(ci.Dest, b); return csSuccess;
    case dtUInt32: WriteStored<std::uint32_t>(ci.Dest, b); return csSuccess;
    case dtInt64: WriteStored<std::int64_t>(ci.Dest, b); return csSuccess;
    case dtUInt64: WriteStored<std::uint64_t>(ci.Dest, b); return csSuccess;
    case dtSingle: WriteStored<float>(ci.Dest, b); return csSuccess;
    case dtFloat:
    case dtCurrency: WriteStored<double>(ci.Dest, b); return csSuccess;
    case dtExtended: WriteExtended(ci.Dest, b); return csSuccess;
    case dtBCD: {
      std::int64_t v = 0;
      // Multiplying by 10000 puts the bit into the currency form, so 1 becomes 10000, before the
      // scale is applied.
      const TConvertStatus status = TDataConverters::ApplyBcdScale(static_cast<std::int64_t>(b) * 10000, v,
                                                                   ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors);
      return C::StoreIf(ci, v, status);
    }
    case dtFMTBCD: {
      TBcd fitted;
      const TConvertStatus status =
          TDataConverters::FitBcd(fitted, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors, IntegerToBcd(b));
      return C::StoreIf(ci, fitted, status);
    }
    case dtBlob: return TDataConverters::WriteRawBytesTarget(ci, dtBlob, &b, PackedBooleanSize);
    case dtVariant: return TDataConverters::WriteVariantTarget(ci, Variant(b));
    default:
      if (C::IsTextKind(target)) {
        const TConvertStatus status = C::WriteText(ci, target, std::to_string(b));
        // A text cut short is normally a truncation, but a number missing digits is a different
        // number, so it is reported as an overflow.
        return status == csStringTruncated ? csValueOverflow : status;
      }
      if (C::IsRawKind(target)) return C::WriteRaw(ci, target, &b, PackedBooleanSize);
      return csInvalidDataMapping;
  }
}

namespace {

// Decimal text of a 32-bit integer: an optional sign and digits only.
bool ParseInt32(const std::string& text, std::int32_t& value) {
  const char* p = text.data();
  const char* end = p + text.size();
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over by hand.
  if (p != end && *p == '+') ++p;
  const auto res = std::from_chars(p, end, value);
  // Refuses an empty text, a lone "+", trailing characters as in "1.5", and values beyond 32 bits.
  return p != end && res.ec == std::errc() && res.ptr == end;
}

// Non-zero integral digits in a packed decimal.
bool BcdWholeIsZero(const TBcd& bcd) {
  // True means that no digit before the point is non-zero. A pure fraction, say precision 2 with 2
  // places, has whole = 0, so the loop does not run and the result is true.
  const int whole = std::min<int>(bcd.Precision, MaxFMTBcdDigits) - bcd.Places();
  for (int k = 0; k < whole; ++k)
    if (bcd.Digit(k) != 0) return false;
  return true;
}

}  // namespace

TConvertStatus ToBit(TConvertInfo& ci, TDataType source) {
  const bool ignore = ci.IgnoreConvertErrors;
  std::int64_t v;
  // Any non-zero integer counts as 1 and is a full success; the size of the number is not reported
  // as a loss.
  if (ReadSignedKind(ci, source, v)) return C::StoreIf<std::uint8_t>(ci, v != 0 ? 1 : 0, csSuccess);
  if (source == dtUInt64)
    return C::StoreIf<std::uint8_t>(ci, ReadStored<std::uint64_t>(ci.Source) != 0 ? 1 : 0, csSuccess);
  if (IsFloatKind(source)) {
    // A NaN compares unequal to 0 and so counts as true.
    return C::StoreIf<std::uint8_t>(ci, ReadFloatKind(ci, source) != 0 ? 1 : 0, csSuccess);
  }
  switch (source) {
    case dtBCD: {
      const std::int64_t stored = ReadStored<std::int64_t>(ci.Source);
      // Here the whole part decides, unlike for floats, where any non-zero value is true: 15000
      // (1.5) gives 1 and 5000 (0.5) gives 0, both with csFractionTruncated. Division drops the
      // fraction toward zero, so -5000 gives 0 too.
      const TConvertStatus status = stored % 10000 != 0 ? csFractionTruncated : csSuccess;
      return C::StoreIf<std::uint8_t>(ci, stored / 10000 != 0 ? 1 : 0, status);
    }
    case dtFMTBCD: {
      const TBcd bcd = ReadStored<TBcd>(ci.Source);
      const TConvertStatus status = JWFunctions::BcdIsIntegral(bcd) ? csSuccess : csFractionTruncated;
      return C::StoreIf<std::uint8_t>(ci, BcdWholeIsZero(bcd) ? 0 : 1, status);
    }
    case dtBlob: {
      TBlob* blob = TDataConverters::BlobFromSlot(ci.Source);
      // A missing blob is treated like an empty one: the bit is 0 and the status is success.
      const std::int64_t size = blob ? blob->GetSize() : 0;
      std::uint8_t first = 0;
      if (size > 0) blob->Read(0, 1, &first);
      // Only the first byte decides the bit; a longer blob is reported as invalid because the rest
      // of it has no place in a bit.
      return C::StoreIf<std::uint8_t>(ci, first != 0 ? 1 : 0, size > 1 ? csInvalidBlobValue : csSuccess);
    }
    case dtVariant: {
      bool value = false;
      TConvertStatus status = csSuccess;
      // A variant that cannot be read as a Boolean raises an Exception, which is turned into a
      // status here because the routines report bad values without throwing.
      try {
        value = TDataConverters::VariantObjectFromSlot(const_cast<void*>(ci.Source)).Value.AsBoolean();
      } catch (const Exception&) {
        status = csInvalidBooleanValue;
      }
      return C::StoreIf<std::uint8_t>(ci, value ? 1 : 0, status);
    }
    default: break;
  }
  if (C::IsTextKind(source)) {
    std::int32_t n = 0;
    // Only integers are accepted, after trimming: " 2 " gives 1, while "True" or "1.0" is an
    // invalid Boolean value. With errors ignored, 0 is stored for these.
    if (!ParseInt32(TrimStr(C::ReadText(ci, source)), n)) {
      if (ignore) WriteStored<std::uint8_t>(ci.Dest, 0);
      return csInvalidBooleanValue;
    }
    return C::StoreIf<std::uint8_t>(ci, n != 0 ? 1 : 0, csSuccess);
  }
  if (C::IsRawKind(source)) {
    const Byte* data;
    std::int32_t length;
    C::RawSource(ci, source, data, length);
    // The length test keeps data[0] from being read on an empty source. Exactly one byte is
    // expected, so an empty source is an error here, unlike an empty blob.
    const std::uint8_t first = length > 0 ? data[0] : 0;
    return C::StoreIf<std::uint8_t>(ci, first != 0 ? 1 : 0, length == 1 ? csSuccess : csInvalidBinaryValue);
  }
  return csInvalidDataMapping;
}

}  // namespace ODBC_NumericConverters
