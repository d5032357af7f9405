// TBcd conversions and arithmetic. Values are unpacked into a small exact
// decimal (digit array and scale), worked on, and packed back; packing
// rounds fraction digits half away from zero when the result needs more
// than 64 digits or 63 places and raises when the integer part alone does
// not fit.
#include "rtl/Bcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using TDigits = std::vector<std::uint8_t>;  // most significant first, values 0..9

// value = (Negative ? -1 : 1) * int(Digits) * 10^-Scale
struct TDec {
  bool Negative = false;
  // May carry leading zeros or be empty (zero), and may hold fewer digits than Scale: {5} with
  // Scale 2 is 0.05. Code that indexes from the decimal point has to allow for that.
  TDigits Digits;
  int Scale = 0;
};

void StripLeading(TDigits& d) {
  std::size_t i = 0;
  while (i < d.size() && d[i] == 0) ++i;
  d.erase(d.begin(), d.begin() + std::ptrdiff_t(i));
}

bool IsZeroDigits(const TDigits& d) {
  // An empty array also counts as zero, because all_of is true when there is nothing to test.
  return std::all_of(d.begin(), d.end(), [](std::uint8_t x) { return x == 0; });
}

TDec Unpack(const TBcd& b) {
  TDec r;
  r.Negative = b.IsNegative();
  // Precision is a whole byte and could say up to 255, while Fraction holds 64 nibbles; the cap
  // keeps Digit() inside the array.
  int prec = std::min<int>(b.Precision, MaxFMTBcdDigits);
  r.Digits.reserve(std::size_t(prec));
  for (int k = 0; k < prec; ++k) r.Digits.push_back(std::uint8_t(b.Digit(k)));
  r.Scale = b.Places();
  return r;
}

// Works on copies so that leading zeros can be stripped: only then does the longer array mean the
// larger number. Scales are not looked at, so callers that compare values run Align first.
int CompareMagnitude(TDigits a, TDigits b) {
  StripLeading(a);
  StripLeading(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void AppendZeros(TDigits& d, int n) { d.insert(d.end(), std::size_t(n), 0); }

// Brings both to the same scale (the larger one).
void Align(TDec& a, TDec& b) {
  if (a.Scale < b.Scale) {
    // Appending zeros and raising the scale by the same count leaves the value alone: 1.5 (15,
    // scale 1) beside 0.25 (25, scale 2) becomes 150, scale 2.
    AppendZeros(a.Digits, b.Scale - a.Scale);
    a.Scale = b.Scale;
  } else if (b.Scale < a.Scale) {
    AppendZeros(b.Digits, a.Scale - b.Scale);
    b.Scale = a.Scale;
  }
}

TDigits AddMag(const TDigits& a, const TDigits& b) {
  // One position more than the longer operand takes the last carry, as in 99 + 1 = 100. Without a
  // carry it stays as a leading zero, which Pack strips later.
  TDigits r(std::max(a.size(), b.size()) + 1, 0);
  int carry = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i];
    if (i < b.size()) s += b[b.size() - 1 - i];
    r[r.size() - 1 - i] = std::uint8_t(s % 10);
    carry = s / 10;
  }
  return r;
}

// a - b with a >= b.
TDigits SubMag(const TDigits& a, const TDigits& b) {
  // The result is as long as a. Where b is longer, its extra front digits must be zeros, since b
  // is not greater than a, so they can be ignored.
  TDigits r(a.size(), 0);
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int s = int(a[a.size() - 1 - i]) - borrow - (i < b.size() ? int(b[b.size() - 1 - i]) : 0);
    borrow = s < 0 ? 1 : 0;
    r[r.size() - 1 - i] = std::uint8_t(s + borrow * 10);
  }
  return r;
}

TDigits MulMag(const TDigits& a, const TDigits& b) {
  // The products are summed without carrying: digit i times digit j lands at i + j + 1, which
  // leaves position 0 free for the final carry. The second loop then carries from right to left,
  // so each cell ends up as a single digit.
  std::vector<int> acc(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += a[i] * b[j];
  for (std::size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  TDigits r(acc.size());
  for (std::size_t k = 0; k < acc.size(); ++k) r[k] = std::uint8_t(acc[k]);
  return r;
}

// Quotient of a / b (b non-zero), long division digit by digit.
TDigits DivMag(const TDigits& a, TDigits b) {
  StripLeading(b);
  TDigits q, rem;
  for (std::uint8_t d : a) {
    rem.push_back(d);
    StripLeading(rem);
    // The remainder was below b before the next digit was brought down, so at most nine
    // subtractions follow and n is a single digit. For 75 / 6: 7 gives 1 with remainder 1, then 15
    // gives 2, quotient 12.
    int n = 0;
    while (CompareMagnitude(rem, b) >= 0) {
      rem = SubMag(rem, b);
      StripLeading(rem);
      ++n;
    }
    q.push_back(std::uint8_t(n));
  }
  return q;
}

// Drops `count` trailing digits, rounding half away from zero.
void RoundOff(TDec& v, int count) {
  if (count <= 0) return;
  // More digits are dropped than exist, so the first dropped position is an implied zero and the
  // result rounds to zero. When count equals the length, the first digit still decides: 0.7 to no
  // places becomes 1.
  if (std::size_t(count) > v.Digits.size()) {
    v.Digits.clear();
    v.Scale -= count;
    return;
  }
  // Only the first dropped digit matters for half away from zero. The sign is kept apart, so
  // raising the magnitude moves negative values away from zero too: -2.5 to no places gives -3.
  bool up = v.Digits[v.Digits.size() - std::size_t(count)] >= 5;
  v.Digits.resize(v.Digits.size() - std::size_t(count));
  v.Scale -= count;
  if (up) {
    TDigits one{1};
    v.Digits = AddMag(v.Digits, one);
  }
}

// Packs; false when the integer part needs more than 64 digits.
bool Pack(TDec v, TBcd& out, bool trimTrailing) {
  StripLeading(v.Digits);
  // A negative scale stands for zeros left of the point; they are written out because the packed
  // form stores only places from 0 to 63.
  if (v.Scale < 0) {
    AppendZeros(v.Digits, -v.Scale);
    v.Scale = 0;
  }
  if (trimTrailing)
    while (v.Scale > 0 && !v.Digits.empty() && v.Digits.back() == 0) {
      v.Digits.pop_back();
      --v.Scale;
    }
  // Rounding can carry into a new integer digit, so the fit is tested again. 9 followed by 64
  // nines after the point rounds to 10 with 63 places, which is 65 digits, and a second pass cuts
  // it to 62 places.
  for (;;) {
    StripLeading(v.Digits);
    int intDigits = std::max<int>(int(v.Digits.size()) - v.Scale, 1);
    if (intDigits > MaxFMTBcdDigits) return false;
    int over = std::max(intDigits + v.Scale - MaxFMTBcdDigits, v.Scale - MaxFMTBcdPlaces);
    if (over <= 0) break;
    RoundOff(v, over);
  }
  // At least one integer digit is stored, so a value below 1 gets a units zero. For 0.05 the
  // digits {5} with scale 2 give prec 3 and offset 2, stored as 005.
  int intDigits = std::max<int>(int(v.Digits.size()) - v.Scale, 1);
  int prec = intDigits + v.Scale;
  TBcd r;
  r.Precision = std::uint8_t(prec);
  // Tested after rounding, so a small negative value that rounds away to nothing is stored without
  // a sign bit.
  bool zero = IsZeroDigits(v.Digits);
  r.SignSpecialPlaces = std::uint8_t(v.Scale | (v.Negative && !zero ? 0x80 : 0));
  int offset = prec - int(v.Digits.size());
  for (std::size_t i = 0; i < v.Digits.size(); ++i) r.SetDigit(offset + int(i), v.Digits[i]);
  out = r;
  return true;
}

// Turns a failed Pack into the exception; `where` becomes its message and names the public
// operation that failed.
TBcd PackOrRaise(const TDec& v, bool trimTrailing, const char* where) {
  TBcd r;
  if (!Pack(v, r, trimTrailing)) throw EBcdOverflowException(where);
  return r;
}

// Integer part (cut toward zero) as a magnitude that fits 64 bits.
bool IntegerMagnitude(const TDec& v, std::uint64_t& m) {
  m = 0;
  int intCount = int(v.Digits.size()) - v.Scale;
  for (int i = 0; i < intCount; ++i) {
    int d = i < int(v.Digits.size()) ? v.Digits[std::size_t(i)] : 0;
    // Tested before multiplying, as the unsigned product would otherwise wrap unnoticed. The
    // division rounds down, so m * 10 + d fits exactly when this test lets it through.
    if (m > (UINT64_MAX - std::uint64_t(d)) / 10) return false;
    m = m * 10 + std::uint64_t(d);
  }
  return true;
}

// Applies the sign to a magnitude; false outside the signed 64-bit range.
bool SignedFromMagnitude(bool negative, std::uint64_t m, std::int64_t& result) {
  // The negative range reaches one further: a magnitude of 2^63 is accepted only with a minus
  // sign.
  const std::uint64_t limit = std::uint64_t(INT64_MAX) + (negative ? 1 : 0);
  if (m > limit) return false;
  // The negation is done unsigned because 2^63 has no positive signed counterpart to negate.
  result = negative ? std::int64_t(0 - m) : std::int64_t(m);
  return true;
}

TDec FromMagnitude(bool negative, std::uint64_t m, int scale) {
  TDec r;
  r.Negative = negative;
  r.Scale = scale;
  std::string s = std::to_string(m);
  for (char c : s) r.Digits.push_back(std::uint8_t(c - '0'));
  return r;
}

}  // namespace

bool BcdSameBytes(const TBcd& a, const TBcd& b) { return std::memcmp(&a, &b, sizeof(TBcd)) == 0; }

TBcd NullBcd(int precision, int places) {
  TBcd r;
  r.Precision = std::uint8_t(std::clamp(precision, 0, MaxFMTBcdDigits));
  r.SignSpecialPlaces = std::uint8_t(std::clamp(places, 0, MaxFMTBcdPlaces));
  return r;
}

namespace {

// The stored digits as one unsigned integer and the places it is scaled by
// (value = +-magnitude / 10^places), read without any text; false when the
// digits do not fit 64 bits.
bool BcdToScaledUInt64(const TBcd& value, std::uint64_t& magnitude, int& places) {
  const int precision = std::min<int>(value.Precision, MaxFMTBcdDigits);
  std::uint64_t m = 0;
  for (int k = 0; k < precision; ++k) {
    const unsigned d = static_cast<unsigned>(value.Digit(k));
    if (m > (UINT64_MAX - d) / 10) return false;
    m = m * 10 + d;
  }
  magnitude = m;
  places = value.Places();
  return true;
}

// The nearest double of a value whose digits make an integer below 2^53
// and whose places are at most 22 (both exact as doubles, so one division
// rounds correctly: the same double the value's text parses to; a zero with
// the sign bit gives -0.0); false for any other value.
bool TryBcdToDoubleExact(const TBcd& value, double& result) {
  static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::uint64_t m;
  int places;
  if (!BcdToScaledUInt64(value, m, places) || m >= (std::uint64_t(1) << 53) || places > 22) return false;
  const double r = static_cast<double>(m) / Powers[places];
  // No digits at all read as +0, whatever the sign bit says.
  result = value.IsNegative() && value.Precision > 0 ? -r : r;
  return true;
}

}  // namespace

bool TryStrToBcd(const std::string& text, TBcd& value) {
  return TryStrToBcd(text, value, *DefaultFormatSettingsPtr());
}

bool TryStrToBcd(const std::string& text, TBcd& value, const TFormatSettings& settings) {
  TDecimalText t;
  if (!ScanDecimalText(text, settings.DecimalSeparator, t)) return false;
  // The number's digits are `leading` zeros, the scanned digits, then
  // `trailing` zeros; [first, last) of that sequence is what is kept. No
  // digit is copied until the kept ones are stored.
  const std::string& scanned = t.Digits;
  const long size = static_cast<long>(scanned.size());
  long places = long(t.Places) - t.Exponent;
  long trailing = 0;
  if (places < 0) {
    // Counts the scanned digits plus the zeros the exponent adds, so a text such as 1e300 is
    // refused before those zeros are handled.
    if (size - places > 4 * MaxFMTBcdDigits) return false;
    trailing = -places;
    places = 0;
  }
  long count = size + trailing;
  // Fraction digits missing in front (0.00ddd from an exponent).
  long leading = 0;
  if (places > count) {
    if (places > 4 * MaxFMTBcdDigits) return false;
    // For 5e-3 the scanned digit is 5 and places is 3, so two zeros are supplied in front and 005
    // is stored with 3 places.
    leading = places - count;
    count = places;
  }
  auto digitAt = [&](long k) -> std::uint8_t {
    k -= leading;
    return k >= 0 && k < size ? std::uint8_t(scanned[static_cast<std::size_t>(k)] - '0') : 0;
  };
  long first = 0;
  long last = count;
  // Surplus digits: leading zeros of the integer part go first, then
  // trailing zeros of the fraction; significant digits are never dropped.
  while (last - first > MaxFMTBcdDigits && last - first > places && digitAt(first) == 0) ++first;
  // Dropping the last digit and lowering places together keeps the value. 0.5 followed by 70 zeros
  // first loses its units zero, then trailing zeros until 63 digits and 63 places remain.
  while ((last - first > MaxFMTBcdDigits || places > MaxFMTBcdPlaces) && places > 0 && digitAt(last - 1) == 0) {
    --last;
    --places;
  }
  if (last - first > MaxFMTBcdDigits || places > MaxFMTBcdPlaces) return false;
  TBcd r;
  // Zeros that fit are kept, so the layout follows the text: 1.50 has precision 3 and 2 places,
  // not the shortest form.
  r.Precision = std::uint8_t(last - first);
  bool zero = true;
  for (long k = first; k < last; ++k) {
    const std::uint8_t digit = digitAt(k);
    zero = zero && digit == 0;
    r.SetDigit(int(k - first), digit);
  }
  r.SignSpecialPlaces = std::uint8_t(places | (t.Negative && !zero ? 0x80 : 0));
  value = r;
  return true;
}

TBcd StrToBcd(const std::string& text) { return StrToBcd(text, *DefaultFormatSettingsPtr()); }

TBcd StrToBcd(const std::string& text, const TFormatSettings& settings) {
  TBcd r;
  if (!TryStrToBcd(text, r, settings)) throw EBcdOverflowException("in StrToBCD");
  return r;
}

std::string BcdToStr(const TBcd& value) { return BcdToStr(value, *DefaultFormatSettingsPtr()); }

std::string BcdToStr(const TBcd& value, const TFormatSettings& settings) {
  std::uint64_t m;
  int places;
  // Trailing zeros go first, so -12.50 shrinks from 1250 with 2 places to 125 with 1 and prints
  // -12.5. When n <= places, zeros fill the gap: 5 with 2 places gives 0.05.
  if (BcdToScaledUInt64(value, m, places)) {
    // Up to 19 digits: written from the integer, no digit vector.
    while (places > 0 && m % 10 == 0) {
      m /= 10;
      --places;
    }
    if (m == 0) return "0";
    char digits[20];
    const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
    std::string s;
    s.reserve(static_cast<std::size_t>(std::max(n, places) + 3));
    if (value.IsNegative()) s += '-';
    if (n <= places) {
      s += '0';
      s += settings.DecimalSeparator;
      s.append(static_cast<std::size_t>(places - n), '0');
      s.append(digits, static_cast<std::size_t>(n));
    } else {
      s.append(digits, static_cast<std::size_t>(n - places));
      if (places > 0) {
        s += settings.DecimalSeparator;
        s.append(digits + n - places, static_cast<std::size_t>(places));
      }
    }
    return s;
  }
  TDec v = Unpack(value);
  // Places may exceed the stored digit count. Padding in front to at least Scale digits makes
  // intCount non-negative and keeps back() below from reading an empty array.
  if (int(v.Digits.size()) < v.Scale) v.Digits.insert(v.Digits.begin(), std::size_t(v.Scale) - v.Digits.size(), 0);
  while (v.Scale > 0 && v.Digits.back() == 0) {
    v.Digits.pop_back();
    --v.Scale;
  }
  int intCount = int(v.Digits.size()) - v.Scale;
  int first = 0;
  while (first < intCount - 1 && v.Digits[std::size_t(first)] == 0) ++first;
  std::string s;
  if (v.Negative && !IsZeroDigits(v.Digits)) s += '-';
  if (intCount <= 0) s += '0';
  for (int i = first; i < intCount; ++i) s += char('0' + v.Digits[std::size_t(i)]);
  if (v.Scale > 0) {
    s += settings.DecimalSeparator;
    for (int i = intCount; i < int(v.Digits.size()); ++i) s += char('0' + v.Digits[std::size_t(i)]);
  }
  return s;
}

TBcd DoubleToBcd(double value) {
  if (!std::isfinite(value)) throw EBcdOverflowException("in DoubleToBCD");
  // One settings object serves both writing and reading, so the default separator in force
  // elsewhere cannot affect the result.
  TFormatSettings dot;
  return StrToBcd(FloatToStr(value, dot), dot);
}

double BcdToDouble(const TBcd& value) {
  double exact;
  if (TryBcdToDoubleExact(value, exact)) return exact;
  // The slow path hands all digits to from_chars as an integer with an exponent, so 12.5 becomes
  // 125e-1. Only one rounding takes place, and no decimal separator is involved.
  TDec v = Unpack(value);
  std::string t;
  for (std::uint8_t d : v.Digits) t += char('0' + d);
  if (t.empty()) return 0.0;
  t += "e-" + std::to_string(v.Scale);
  double r = 0;
  std::from_chars(t.data(), t.data() + t.size(), r);
  return v.Negative ? -r : r;
}


TBcd IntegerToBcd(std::int64_t value) {
  // Subtracting from zero in unsigned arithmetic gives the right magnitude for the smallest int64
  // too, where a signed negation would overflow.
  std::uint64_t m = value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
  return PackOrRaise(FromMagnitude(value < 0, m, 0), false, "in IntegerToBCD");
}

TBcd UInt64ToBcd(std::uint64_t value) {
  return PackOrRaise(FromMagnitude(false, value, 0), false, "in IntegerToBCD");
}

bool TryBcdToInt64(const TBcd& value, std::int64_t& result) {
  // The fraction digits are never read, so -1.9 gives -1. The result is written only on success.
  TDec v = Unpack(value);
  std::uint64_t m;
  if (!IntegerMagnitude(v, m)) return false;
  return SignedFromMagnitude(v.Negative, m, result);
}

std::int64_t BcdToInt64(const TBcd& value) {
  std::int64_t r;
  if (!TryBcdToInt64(value, r)) throw EBcdOverflowException("in BCDToInt64");
  return r;
}

bool TryCurrToBcd(Currency value, TBcd& result, int precision, int places) {
  std::uint64_t m = value.Raw < 0 ? std::uint64_t(0) - std::uint64_t(value.Raw) : std::uint64_t(value.Raw);
  TBcd plain;
  // Raw is the amount times 10^4, so 1.5 arrives as 15000 with scale 4. Pack builds an exact
  // intermediate, and NormalizeBcd then lays it out in the requested precision and places.
  if (!Pack(FromMagnitude(value.Raw < 0, m, 4), plain, false)) return false;
  return NormalizeBcd(plain, result, precision, places);
}

TBcd CurrToBcd(Currency value, int precision, int places) {
  TBcd r;
  if (!TryCurrToBcd(value, r, precision, places)) throw EBcdOverflowException("in CurrToBCD");
  return r;
}

bool TryBcdToCurr(const TBcd& value, Currency& result) {
  TDec v = Unpack(value);
  // Brings the value to exactly four places so that its digits are the raw Currency integer:
  // 1.23456 rounds to 12346, and 1.5 is padded to 15000.
  if (v.Scale > 4) RoundOff(v, v.Scale - 4);
  while (v.Scale < 4) {
    v.Digits.push_back(0);
    ++v.Scale;
  }
  v.Scale = 0;  // now the value times 10^4
  std::uint64_t m;
  if (!IntegerMagnitude(v, m)) return false;
  std::int64_t raw;
  if (!SignedFromMagnitude(v.Negative, m, raw)) return false;
  result = Currency::FromRaw(raw);
  return true;
}

Currency BcdToCurr(const TBcd& value) {
  Currency c;
  if (!TryBcdToCurr(value, c)) throw EBcdOverflowException("in BCDToCurr");
  return c;
}

bool BcdIsZeroValue(const TBcd& value) { return IsZeroDigits(Unpack(value).Digits); }

int BcdCompare(const TBcd& a, const TBcd& b) {
  TDec x = Unpack(a), y = Unpack(b);
  // A sign on a zero is disregarded, otherwise negative zero would sort below zero. Once the signs
  // agree, the magnitude order is simply reversed for negative values.
  bool xz = IsZeroDigits(x.Digits), yz = IsZeroDigits(y.Digits);
  bool xn = x.Negative && !xz, yn = y.Negative && !yz;
  if (xn != yn) return xn ? -1 : 1;
  Align(x, y);
  int c = CompareMagnitude(x.Digits, y.Digits);
  return xn ? -c : c;
}

bool NormalizeBcd(const TBcd& source, TBcd& dest, int precision, int places) {
  if (precision < 0 || precision > MaxFMTBcdDigits || places < 0 || places > MaxFMTBcdPlaces ||
      places > precision)
    return false;
  TDec v = Unpack(source);
  if (v.Scale > places) RoundOff(v, v.Scale - places);
  while (v.Scale < places) {
    v.Digits.push_back(0);
    ++v.Scale;
  }
  // Checked after rounding, since a carry may add a digit: 9.995 with precision 3 and 2 places
  // becomes 1000 and is refused. The destination is not touched in that case.
  StripLeading(v.Digits);
  if (int(v.Digits.size()) > precision) return false;
  TBcd r;
  r.Precision = std::uint8_t(precision);
  // The sign bit is copied even when the digits round to zero, unlike in Pack. BcdCompare and
  // BcdToStr disregard it on a zero.
  r.SignSpecialPlaces = std::uint8_t(places | (source.IsNegative() ? 0x80 : 0));
  int offset = precision - int(v.Digits.size());
  for (std::size_t i = 0; i < v.Digits.size(); ++i) r.SetDigit(offset + int(i), v.Digits[i]);
  dest = r;
  return true;
}

int BcdPrecision(const TBcd& value) {
  TDec v = Unpack(value);
  int intCount = int(v.Digits.size()) - v.Scale;
  for (int i = 0; i < intCount; ++i)
    if (v.Digits[std::size_t(i)] != 0) return intCount - i;
  return 0;
}

int BcdScale(const TBcd& value) {
  TDec v = Unpack(value);
  int s = v.Scale;
  for (std::size_t i = v.Digits.size(); s > 0 && i-- > 0 && v.Digits[i] == 0;) --s;
  return s;
}

TBcd BcdNegate(const TBcd& a) {
  TBcd r = a;
  // The mask clears the sign and keeps the places, so negating a zero never yields negative zero.
  if (BcdIsZeroValue(a)) r.SignSpecialPlaces &= 0x3F;
  else r.SignSpecialPlaces ^= 0x80;
  return r;
}

TBcd BcdAdd(const TBcd& a, const TBcd& b) {
  TDec x = Unpack(a), y = Unpack(b);
  Align(x, y);
  TDec r;
  r.Scale = x.Scale;
  if (x.Negative == y.Negative) {
    r.Digits = AddMag(x.Digits, y.Digits);
    r.Negative = x.Negative;
  } else if (CompareMagnitude(x.Digits, y.Digits) >= 0) {
    r.Digits = SubMag(x.Digits, y.Digits);
    r.Negative = x.Negative;
  } else {
    r.Digits = SubMag(y.Digits, x.Digits);
    r.Negative = y.Negative;
  }
  return PackOrRaise(r, false, "in BCDAdd");
}

TBcd BcdSubtract(const TBcd& a, const TBcd& b) {
  TBcd nb = b;
  // Flips the sign in a copy only. A zero b turns into negative zero here, which does not change
  // the sum.
  nb.SignSpecialPlaces ^= 0x80;
  return BcdAdd(a, nb);
}

TBcd BcdMultiply(const TBcd& a, const TBcd& b) {
  TDec x = Unpack(a), y = Unpack(b);
  TDec r;
  r.Digits = MulMag(x.Digits, y.Digits);
  // The scales add up and may reach 126, so an exact product can need more places than TBcd holds;
  // Pack does the rounding.
  r.Scale = x.Scale + y.Scale;
  r.Negative = x.Negative != y.Negative;
  return PackOrRaise(r, false, "in BCDMultiply");
}

TBcd BcdDivide(const TBcd& a, const TBcd& b) {
  TDec x = Unpack(a), y = Unpack(b);
  StripLeading(x.Digits);
  StripLeading(y.Digits);
  if (y.Digits.empty()) throw EZeroDivide("Division by zero");
  TDec r;
  r.Negative = x.Negative != y.Negative;
  if (x.Digits.empty()) return PackOrRaise(r, true, "in BCDDivide");
  // Integer digits of the quotient are at most this many.
  int intDigits = (int(x.Digits.size()) - x.Scale) - (int(y.Digits.size()) - y.Scale) + 1;
  // Takes all the places that the integer digits leave free. For 1 / 3 intDigits is 1, giving 63
  // places; shift is then 64, and 64 threes are computed before the guard digit is rounded off.
  int scale = std::min(MaxFMTBcdPlaces, MaxFMTBcdDigits - std::max(intDigits, 1));
  if (scale < 0) throw EBcdOverflowException("in BCDDivide");
  // q = x / y * 10^(scale + 1) = X * 10^(scale + 1 - xs + ys) / Y, one guard digit.
  int shift = scale + 1 - x.Scale + y.Scale;
  TDigits num = x.Digits, den = y.Digits;
  if (shift >= 0) AppendZeros(num, shift);
  else AppendZeros(den, -shift);
  r.Digits = DivMag(num, den);
  r.Scale = scale + 1;
  // DivMag cuts the quotient off, yet one guard digit is enough: the lost remainder cannot lift a
  // guard digit of 4 to a half. Trimming then turns 0.2500... into 0.25.
  RoundOff(r, 1);
  return PackOrRaise(r, true, "in BCDDivide");
}
