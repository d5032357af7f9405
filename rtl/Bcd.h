// TBcd: the classic 34-byte packed decimal, and its conversions and
// arithmetic.
//
// Layout: Precision (digits stored, 0..64), SignSpecialPlaces (bit 7 =
// negative, low 6 bits = places, the digits after the decimal point counted
// from the end of the stored digits) and 32 bytes of digits, two per byte,
// the most significant digit in the high nibble of Fraction[0]. Nibbles after
// the last stored digit are zero in every value built here.
//
// Text conversions use the given (or default) decimal separator; the text
// form is canonical: no leading zeros beyond the units digit, no trailing
// zero fraction digits, no sign for zero. Arithmetic is exact over up to 64
// digits; results that need more fraction digits are rounded half away from
// zero, results whose integer part needs more than 64 digits raise
// EBcdOverflowException.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/RtlTypes.h"

BRELIX_DECLARE_EXCEPTION(EBcdException, Exception);
BRELIX_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException);

constexpr int MaxFMTBcdDigits = 64;
constexpr int MaxFMTBcdPlaces = 63;

#pragma pack(push, 1)
struct TBcd {
  std::uint8_t Precision = 0;
  std::uint8_t SignSpecialPlaces = 0;
  std::uint8_t Fraction[32] = {};

  bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
  int Places() const { return SignSpecialPlaces & 0x3F; }
  // Digit k, 0-based from the most significant stored digit (k < 64).
  int Digit(int k) const { return (k & 1) ? (Fraction[k >> 1] & 0x0F) : (Fraction[k >> 1] >> 4); }
  void SetDigit(int k, int d) {
    std::uint8_t& b = Fraction[k >> 1];
    b = (k & 1) ? std::uint8_t((b & 0xF0) | (d & 0x0F)) : std::uint8_t((b & 0x0F) | ((d & 0x0F) << 4));
  }
};
#pragma pack(pop)
static_assert(sizeof(TBcd) == 34, "TBcd must be the 34-byte packed record");

// Byte-for-byte equality (same layout), not numeric equality.
bool BcdSameBytes(const TBcd& a, const TBcd& b);

// A zero with the given precision and places.
TBcd NullBcd(int precision = 1, int places = 0);

// Text -> TBcd: blanks around, a sign, digits with the settings' decimal
// separator, an optional exponent (E/e). Precision is the digit count of the
// text, places the digits after the separator. Fails for anything else and
// for values that need more than 64 digits or 63 places.
bool TryStrToBcd(const std::string& text, TBcd& value);
bool TryStrToBcd(const std::string& text, TBcd& value, const TFormatSettings& settings);
// As TryStrToBcd; raises EBcdOverflowException "in StrToBCD" on failure.
TBcd StrToBcd(const std::string& text);
TBcd StrToBcd(const std::string& text, const TFormatSettings& settings);
// Canonical text ("-12.5", "0.05", "0").
std::string BcdToStr(const TBcd& value);
std::string BcdToStr(const TBcd& value, const TFormatSettings& settings);

// Doubles: the double's 15-digit text form; and the value's nearest double.
TBcd DoubleToBcd(double value);
double BcdToDouble(const TBcd& value);
TBcd IntegerToBcd(std::int64_t value);
TBcd UInt64ToBcd(std::uint64_t value);
// The integral part (cut toward zero); EBcdOverflowException when it does
// not fit.
std::int64_t BcdToInt64(const TBcd& value);
bool TryBcdToInt64(const TBcd& value, std::int64_t& result);
// Currency: precision 32 and 4 places by default; back rounded half away
// from zero to 4 decimals (EBcdOverflowException when out of range).
TBcd CurrToBcd(Currency value, int precision = 32, int places = 4);
bool TryCurrToBcd(Currency value, TBcd& result, int precision = 32, int places = 4);
Currency BcdToCurr(const TBcd& value);
bool TryBcdToCurr(const TBcd& value, Currency& result);

// Numeric comparison: -1, 0 or 1 (negative zero equals zero).
int BcdCompare(const TBcd& a, const TBcd& b);
bool BcdIsZeroValue(const TBcd& value);
// The value laid out with the given precision and places, rounding half
// away from zero where fraction digits are dropped. False (destination
// unspecified) when the integer part does not fit or precision > 64.
bool NormalizeBcd(const TBcd& source, TBcd& dest, int precision, int places);
// Number of significant integer digits (0 for a value below 1).
int BcdPrecision(const TBcd& value);
// Number of places actually used (trailing zero fraction digits dropped).
int BcdScale(const TBcd& value);

TBcd BcdAdd(const TBcd& a, const TBcd& b);
TBcd BcdSubtract(const TBcd& a, const TBcd& b);
TBcd BcdMultiply(const TBcd& a, const TBcd& b);
// Quotient to as many digits as fit (64), rounded; EZeroDivide for b = 0.
TBcd BcdDivide(const TBcd& a, const TBcd& b);
TBcd BcdNegate(const TBcd& a);
