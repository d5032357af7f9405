// The data-access library's string-and-function module: everything of
// QsFunctions (one implementation serves both names) plus the packed-decimal
// routines that the numeric converters use to fit a value into a column's
// precision and scale, and a string-array lookup.
//
// None of these routines raises. NormalizeBcdTo truncates (never rounds) and
// reports lost non-zero digits through its result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/QsFunctions.h"
#include "rtl/Bcd.h"
#include "rtl/RtlTypes.h"

namespace JWFunctions {

using namespace QsFunctions;

// 10^n as a double, built from the exact powers 1e0..1e18.
double Power10(std::uint32_t n);
// Integer digits from the first non-zero one through the units digit, plus
// BcdUsedScale (100 -> 3, 100.5 -> 4, 0.05 -> 2, 0 -> 0).
std::int32_t BcdDigitSpan(const TBcd& value);
// Fraction digits up to and including the last non-zero one (1.50 -> 1);
// 0 when the places exceed the precision.
std::int32_t BcdUsedScale(const TBcd& value);
// True when every fraction digit is 0.
bool BcdIsIntegral(const TBcd& value);
// True when all 32 digit bytes are zero, whatever precision and sign say.
bool BcdIsZero(const TBcd& value);
// The value laid out with the given precision and scale, truncating: false
// when a non-zero digit was dropped (dest is written anyway) and, with dest
// unchanged, when the precision is above 64 or the scale outside 0..63.
bool NormalizeBcdTo(const TBcd& source, TBcd& dest, std::int32_t precision, std::int32_t scale);
// Currency <-> TBcd (precision 32, 4 decimals; back rounded to 4 decimals).
TBcd CurrToBcd(Currency value);
Currency BcdToCurr(const TBcd& value);
// Index of the first element equal to text (case-sensitive); -1 when none.
int IndexStr(const std::string& text, const std::vector<std::string>& values);

}  // namespace JWFunctions
