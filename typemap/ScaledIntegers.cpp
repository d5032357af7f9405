// Scaled integers into packed decimals and application forms (see the
// header).
#include "typemap/ScaledIntegers.h"

#include <cstring>

#include "base/JWMemoryUtils.h"
#include "typemap/DataConverters.h"
#include "typemap/StoredValues.h"

namespace ScaledIntegers {

namespace {

// The decimal powers 10^0..10^18.
constexpr std::uint64_t Powers10[] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull};

// "00" to "99", two characters each.
constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 0..99 as a packed decimal byte (tens in the high nibble).
struct TPackedPairs {
  std::uint8_t Bytes[100];
  constexpr TPackedPairs() : Bytes() {
    for (int i = 0; i < 100; ++i) Bytes[i] = static_cast<std::uint8_t>((i / 10) << 4 | (i % 10));
  }
  constexpr std::uint8_t operator[](std::uint64_t i) const { return Bytes[i]; }
};
constexpr TPackedPairs PackedPairs;

// A packed decimal byte's two digits as 0..99; 255 where a nibble is no
// digit.
struct TPairValues {
  std::uint8_t Values[256];
  constexpr TPairValues() : Values() {
    for (int b = 0; b < 256; ++b)
      Values[b] = (b >> 4) > 9 || (b & 0x0F) > 9 ? 255 : static_cast<std::uint8_t>((b >> 4) * 10 + (b & 0x0F));
  }
  constexpr unsigned operator[](std::uint8_t b) const { return Values[b]; }
};
constexpr TPairValues PairValues;

constexpr double DoublePowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The ODBC numeric structure's largest precision.
constexpr int MaxNumericPrecision = 38;

std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace

bool TryFromBcd(const TBcd& value, int scale, std::int64_t& result) {
  const int places = value.Places();
  const int digits = value.Precision;
  if (scale < 0 || scale > 18 || places > scale || digits > MaxFMTBcdDigits || places > digits) return false;
  // Leading zero digits skipped, a byte (two digits) at a time.
  int k = 0;
  while (k + 1 < digits && value.Fraction[k >> 1] == 0) k += 2;
  if (k < digits && (value.Fraction[k >> 1] >> 4) == 0) ++k;
  // At most 19 significant digits can fit (checked against 2^63 below);
  // 19 digits stay below 2^64.
  if (digits - k > 19) return false;
  std::uint64_t magnitude = 0;
  if (k < digits && (k & 1) != 0) {
    magnitude = value.Fraction[k >> 1] & 0x0F;
    if (magnitude > 9) return false;
    ++k;
  }
  for (; k + 1 < digits; k += 2) {
    const unsigned pair = PairValues[value.Fraction[k >> 1]];
    if (pair > 99) return false;
    magnitude = magnitude * 100 + pair;
  }
  if (k < digits) {
    const unsigned last = value.Fraction[k >> 1] >> 4;
    if (last > 9) return false;
    magnitude = magnitude * 10 + last;
  }
  if (magnitude != 0) {
    // Then scale - places zeros; the product may pass 2^64, so the
    // quotient is checked first.
    const std::uint64_t factor = Powers10[scale - places];
    if (magnitude > ~std::uint64_t(0) / factor) return false;
    magnitude *= factor;
  }
  const bool negative = value.IsNegative();
  const std::uint64_t limit = (std::uint64_t(1) << 63) - (negative ? 0 : 1);
  if (magnitude > limit || (negative && magnitude == 0)) return false;
  result = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool TryNumeric(std::int64_t value, int scale, std::int32_t precision, std::int32_t destScale, TSqlNumeric& result) {
  if (scale < 0 || scale > 18 || destScale < scale || destScale > MaxNumericPrecision ||
      precision > MaxNumericPrecision)
    return false;
  const std::uint64_t m = Magnitude(value);
  // The whole digits as the text shows them (leading zeros not counted)
  // and every fraction digit up to the target's scale must fit the
  // precision: the whole part below 10^(precision - destScale). A whole
  // part of an int64 has at most 19 digits, below 10^19.
  const std::int32_t room = precision - destScale;
  if (room < 0 || (room <= 18 && m / Powers10[scale] >= Powers10[room])) return false;
  unsigned __int128 magnitude = m;
  for (int left = destScale - scale; left > 0; left -= 18)
    magnitude *= Powers10[left < 18 ? left : 18];
  TSqlNumeric r;
  const std::uint64_t low = static_cast<std::uint64_t>(magnitude);
  const std::uint64_t high = static_cast<std::uint64_t>(magnitude >> 64);
  for (int i = 0; i < 8; ++i) {
    r.Val[i] = static_cast<std::uint8_t>(low >> (8 * i));
    r.Val[8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
  }
  r.Precision = static_cast<std::uint8_t>(precision);
  r.Scale = static_cast<std::uint8_t>(destScale);
  r.Sign = value < 0 ? 0 : 1;
  result = r;
  return true;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "TNumericWriter stores the magnitude in the host's order");

bool TNumericWriter::Prepare(int scale, std::int32_t precision, std::int32_t destScale) {
  // TryNumeric's refusals that do not depend on the value, and one factor
  // of at most 10^18.
  if (scale < 0 || scale > 18 || destScale < scale || destScale > MaxNumericPrecision ||
      precision > MaxNumericPrecision || destScale - scale > 18)
    return false;
  const std::int32_t room = precision - destScale;
  if (room < 0) return false;
  // TryNumeric refuses m / 10^scale >= 10^room (room <= 18), that is
  // m >= 10^(room + scale); an int64 magnitude (at most 2^63) stays below
  // 10^19 and every larger power.
  const std::int32_t digits = room + scale;
  Limit = room > 18 || digits > 19 ? ~std::uint64_t(0)
          : digits == 19           ? 10000000000000000000ull
                                   : Powers10[digits];
  Factor = Powers10[destScale - scale];
  Precision = static_cast<std::uint8_t>(precision);
  Scale = static_cast<std::uint8_t>(destScale);
  return true;
}

bool TryDouble(std::int64_t value, int scale, double& result) {
  // m / 10^scale correctly rounded, which one IEEE division gives while
  // both operands are exact.
  const std::uint64_t m = Magnitude(value);
  if (m >= (std::uint64_t(1) << 53) || scale < 0 || scale > 22) return false;
  const double r = static_cast<double>(m) / DoublePowers[scale];
  result = value < 0 ? -r : r;
  return true;
}

void ToBcd(std::int64_t value, int scale, TBcd& target) {
  TBcd r;
  if (value == 0) {
    // Zero keeps one digit and no places whatever the scale.
    r.Precision = 1;
    target = r;
    return;
  }
  // The decimal digits of the magnitude, written straight into the packed
  // layout from the last one, two a byte: no text on the way. An int64
  // magnitude has at most 19 digits.
  std::uint64_t magnitude = Magnitude(value);
  // The digit count from the bit length (n or n + 1 digits for the bits
  // of a number of n digits), then one comparison; at most 19.
  const int bits = 64 - __builtin_clzll(magnitude);
  int n = (bits * 1233) >> 12;  // floor(bits x log10(2)), at most 19
  n = n < 19 && magnitude >= Powers10[n] ? n + 1 : std::max(n, 1);
  // A fraction longer than the digits gets its leading zeros (and the
  // units digit 0) stored in front, as "0.00ddd" is stored; the record
  // starts zeroed, so they need no store.
  const int leading = scale >= n ? scale - n + 1 : 0;
  const int k = leading + n;
  if (k <= MaxFMTBcdDigits) {
    int end = k;
    if ((k & 1) != 0) {
      // The last digit in the high nibble of its byte, the low one zero.
      r.Fraction[k >> 1] = static_cast<std::uint8_t>((magnitude % 10) << 4);
      magnitude /= 10;
      --end;
    }
    // Digits 0..end-1 fill whole bytes; the pairs go in from the end.
    for (int byte = end / 2 - 1; magnitude != 0; --byte) {
      r.Fraction[byte] = PackedPairs[magnitude % 100];
      magnitude /= 100;
    }
  } else {
    std::uint8_t digits[20];
    for (int i = n - 1; i >= 0; --i) {
      digits[i] = static_cast<std::uint8_t>(magnitude % 10);
      magnitude /= 10;
    }
    // No scale a client delivers comes here (at most 18 places); the
    // digits that fit the record are kept, never more.
    for (int i = 0; i < n && leading + i < MaxFMTBcdDigits; ++i) r.SetDigit(leading + i, digits[i]);
  }
  r.Precision = static_cast<std::uint8_t>(k < MaxFMTBcdDigits ? k : MaxFMTBcdDigits);
  const int places = scale > 0 ? scale : 0;
  r.SignSpecialPlaces = static_cast<std::uint8_t>(places | (value < 0 ? 0x80 : 0));
  target = r;
}

namespace {

// The text of value x 10^-scale as ToText lays it out: its length, and the
// whole part and the fraction digits apart (0 < scale <= 18; scale 0: all
// of it whole).
struct TScaledText {
  std::uint64_t Whole = 0;
  std::uint64_t Fraction = 0;
  int WholeDigits = 1;
  int Length = 0;
};

TScaledText Layout(std::int64_t value, int scale) {
  TScaledText t;
  const std::uint64_t m = Magnitude(value);
  t.Whole = scale > 0 ? m / Powers10[scale] : m;
  t.Fraction = scale > 0 ? m - t.Whole * Powers10[scale] : 0;
  // At least one whole digit; 10^18 is the largest power below 2^64.
  while (t.WholeDigits < 19 && t.Whole >= Powers10[t.WholeDigits]) ++t.WholeDigits;
  t.Length = (value < 0 ? 1 : 0) + t.WholeDigits + (scale > 0 ? scale + 1 : 0);
  return t;
}

// count digits of v (zeros on the left) ending just before end; two
// digits a step.
void PutDigits(char* end, std::uint64_t v, int count) {
  for (; count >= 2; count -= 2, v /= 100) {
    end -= 2;
    std::memcpy(end, DigitPairs + 2 * (v % 100), 2);
  }
  if (count != 0) end[-1] = static_cast<char>('0' + v % 10);
}

// t's text written to out (room for t.Length characters), from its last
// character.
void Write(const TScaledText& t, bool negative, int scale, char separator, char* out) {
  char* end = out + t.Length;
  if (scale > 0) {
    PutDigits(end, t.Fraction, scale);
    end -= scale;
    *--end = separator;
  }
  PutDigits(end, t.Whole, t.WholeDigits);
  if (negative) out[0] = '-';
}

}  // namespace

int ToText(std::int64_t value, int scale, char separator, char* out) {
  const TScaledText t = Layout(value, scale);
  Write(t, value < 0, scale, separator, out);
  return t.Length;
}

bool TryText(std::int64_t value, int scale, char separator, char* dest, std::int32_t destLen, std::int32_t& length) {
  const TScaledText t = Layout(value, scale);
  if (t.Length > destLen) return false;
  Write(t, value < 0, scale, separator, dest);
  dest[t.Length] = 0;
  length = t.Length;
  return true;
}

bool TryConvert(std::int64_t value, int scale, int textScale, TDataType target, TConvertInfo& ci,
                TConvertStatus& status) {
  if (scale < 0 || scale > 18) return false;
  switch (target) {
    case dtFloat: {
      double d;
      if (!TryDouble(value, scale, d)) return false;
      WriteStored<double>(ci.Dest, d);
      status = csSuccess;
      return true;
    }
    case dtPackedDecimal:
    case dtPackedDecimal2: {
      TSqlNumeric r;
      if (!TryNumeric(value, scale, ci.DestLen, ci.DestScale, r)) return false;
      std::memcpy(ci.Dest, &r, sizeof r);
      status = csSuccess;
      return true;
    }
    case dtString:
    case dtWideString: {
      // The converter's text is the value without trailing fraction zeros,
      // padded back to the column's scale: the same as scale places when
      // the two scales agree. A text longer than the target is left to it.
      if (textScale != scale || ci.SourceOffset != 0) return false;
      const char separator = ci.FormatSettings != nullptr ? ci.FormatSettings->DecimalSeparator
                                                          : DefaultFormatSettingsPtr()->DecimalSeparator;
      if (target == dtString) {
        // The whole text fits: the piece copy's bytes, lengths and status.
        std::int32_t length = 0;
        if (ci.DestOffset != 0 || !TryText(value, scale, separator, static_cast<char*>(ci.Dest), ci.DestLen, length))
          return false;
        ci.SourceLen = length;
        ci.DestLen = length;
        status = csSuccess;
      } else {
        char text[24];
        const int length = ToText(value, scale, separator, text);
        if (length > ci.DestLen) return false;
        ci.SourceLen = length;
        WideChar wide[24];
        for (int i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
        status = TDataConverters::CopyWideStrPiece(wide, 0, ci.SourceLen, static_cast<WideChar*>(ci.Dest),
                                                   ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace ScaledIntegers
