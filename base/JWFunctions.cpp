// Packed-decimal routines of the data-access library's function module.
#include "base/JWFunctions.h"

#include <algorithm>

namespace JWFunctions {

namespace {
const double kPowers[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                            1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// The precision byte can hold up to 255, so it is clamped to keep the digit loops below inside the
// Fraction array.
int StoredDigits(const TBcd& v) { return std::min<int>(v.Precision, MaxFMTBcdDigits); }
}  // namespace

// Takes out factors of 1e18 until the rest fits the table: n = 40 goes to 1e18 with 22 left, then
// 1e36 with 4 left, and returns 1e36 * 1e4.
double Power10(std::uint32_t n) {
  if (n <= 18) return kPowers[n];
  double r = 1e18;
  n -= 18;
  while (n > 18) {
    r *= 1e18;
    n -= 18;
  }
  return r * kPowers[n];
}

std::int32_t BcdUsedScale(const TBcd& value) {
  int prec = StoredDigits(value), places = value.Places();
  if (places > prec) return 0;
  for (int k = prec - 1; k >= prec - places; --k)
    if (value.Digit(k) != 0) return k - (prec - places) + 1;
  return 0;
}

std::int32_t BcdDigitSpan(const TBcd& value) {
  int prec = StoredDigits(value);
  int intCount = prec - std::min(value.Places(), prec);
  int span = 0;
  for (int k = 0; k < intCount; ++k)
    if (value.Digit(k) != 0) {
      span = intCount - k;
      break;
    }
  return span + BcdUsedScale(value);
}

// When the places exceed the precision the scan starts at digit 0, so every stored digit counts as
// a fraction digit.
bool BcdIsIntegral(const TBcd& value) {
  int prec = StoredDigits(value);
  for (int k = prec - std::min(value.Places(), prec); k < prec; ++k)
    if (value.Digit(k) != 0) return false;
  return true;
}

bool BcdIsZero(const TBcd& value) {
  for (std::uint8_t b : value.Fraction)
    if (b != 0) return false;
  return true;
}

bool NormalizeBcdTo(const TBcd& source, TBcd& dest, std::int32_t precision, std::int32_t scale) {
  if (precision < 0 || precision > MaxFMTBcdDigits || scale < 0 || scale > MaxFMTBcdPlaces) return false;
  const int srcPrec = StoredDigits(source), srcPlaces = source.Places();
  bool result = true;
  // Source fraction digits beyond the new scale are dropped.
  int kept = srcPrec;
  if (srcPlaces > scale) {
    int drop = std::min(srcPlaces - scale, srcPrec);
    for (int k = srcPrec - drop; k < srcPrec; ++k)
      if (source.Digit(k) != 0) result = false;
    kept = srcPrec - drop;
  }
  auto src = [&](int i) { return (i < 0 || i >= kept) ? 0 : source.Digit(i); };
  // Source integer digits minus target integer digits. 12.345 into precision 4, scale 1 keeps
  // three digits and gives 2 - 3 = -1, so the result is 0123 with one place. A positive shift cuts
  // leading digits, which the next loop checks for lost non-zero ones.
  int shift = (srcPrec - srcPlaces) - (precision - scale);
  for (int i = 0; i < shift && i < kept; ++i)
    if (source.Digit(i) != 0) result = false;
  // Built in a local and assigned last, so source and dest may be the same object.
  TBcd r;
  for (int d = 0; d < precision; ++d) r.SetDigit(d, src(d + shift));
  r.Precision = std::uint8_t(precision);
  r.SignSpecialPlaces = std::uint8_t((source.SignSpecialPlaces & 0x80) | scale);
  dest = r;
  return result;
}

TBcd CurrToBcd(Currency value) { return ::CurrToBcd(value, 32, 4); }

// The :: is needed: an unqualified name would find this function first and recurse.
Currency BcdToCurr(const TBcd& value) { return ::BcdToCurr(value); }

int IndexStr(const std::string& text, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == text) return int(i);
  return -1;
}

}  // namespace JWFunctions
