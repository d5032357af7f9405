// Exact numbers held as scaled integers (value = integer x 10^-scale, the
// form a database client delivers NUMERIC and DECIMAL columns of up to 18
// digits in) turned into the packed decimal (TBcd) and straight into the
// common application forms, with integer arithmetic only.
//
// Guarantees:
// - ToBcd gives the packed decimal every converter of a dtFMTBCD source
//   reads; TryConvert gives, for the targets it takes, exactly the bytes,
//   length and status that converter gives for that packed decimal
//   (dtFloat, dtString and dtWideString at offset 0, dtPackedDecimal /
//   the ODBC numeric structure). It answers false, and leaves the target
//   untouched, for every other target and for the cases it leaves to the
//   converter (truncation, overflow, values beyond 2^53 for a double), so
//   a caller converts the ToBcd value then.
// - No allocation, no text formatting library.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/JWMemoryUtils.h"
#include "rtl/Bcd.h"
#include "typemap/ConvertInfo.h"

namespace ScaledIntegers {

// value x 10^-scale as a packed decimal: the digits of the magnitude with
// scale places (leading fraction zeros stored, "0.00ddd"); a zero is one
// digit without places whatever the scale; a scale below 0 counts as 0
// (the integer itself).
void ToBcd(std::int64_t value, int scale, TBcd& target);

// ToBcd backwards: the scaled integer of scale places that the packed
// decimal value holds (value = integer x 10^-scale), when its places are
// at most scale and the integer fits an int64; false, result untouched,
// otherwise and for a negative zero (the converters keep its sign, the
// integer cannot). Any packed decimal of that value gives the same
// integer, whatever its places and leading zeros. 0 <= scale <= 18.
bool TryFromBcd(const TBcd& value, int scale, std::int64_t& result);

// The double the packed decimal's converter reads for value x 10^-scale
// (the value correctly rounded); false, result untouched, for a magnitude
// of 2^53 or more or a scale outside 0..22. TryConvert's double.
bool TryDouble(std::int64_t value, int scale, double& result);

// The plain text of value x 10^-scale with exactly scale fraction digits
// and separator before them (no sign for zero, "0" before a leading
// separator), written to out (room for 22 characters); its length is
// returned. 0 <= scale <= 18.
int ToText(std::int64_t value, int scale, char separator, char* out);

// ToText's text and a NUL written to dest when the text fits destLen
// characters (its length to length); false, nothing written, when it does
// not. The 8-bit text TryConvert gives at offset 0.
bool TryText(std::int64_t value, int scale, char separator, char* dest, std::int32_t destLen, std::int32_t& length);

// The ODBC numeric structure of precision and destScale (the target's)
// for value x 10^-scale (0 <= scale <= 18), exactly as the packed
// decimal's converter builds it, when no digit is cut (destScale >= scale)
// and the value fits the precision (at most 38); false, result untouched,
// otherwise (the converter then decides: rounding, 22003). TryConvert's
// structure.
bool TryNumeric(std::int64_t value, int scale, std::int32_t precision, std::int32_t destScale, TSqlNumeric& result);

// TryNumeric for one source scale and one target (precision, destScale),
// its checks worked out once by Prepare, so that a column of values costs
// a comparison, a multiplication and the stores per value. Prepare answers
// whether the writer takes the combination (when it does not, the caller
// keeps TryNumeric); Write then answers exactly what TryNumeric answers
// for every value and, when true, writes exactly TryNumeric's structure
// into dest (19 bytes, any alignment), leaving dest untouched otherwise.
class TNumericWriter {
 public:
  bool Prepare(int scale, std::int32_t precision, std::int32_t destScale);
  bool Write(std::int64_t value, void* dest) const {
    const std::uint64_t m = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (m >= Limit) return false;
    const unsigned __int128 magnitude = static_cast<unsigned __int128>(m) * Factor;
    const std::uint64_t low = static_cast<std::uint64_t>(magnitude);
    const std::uint64_t high = static_cast<std::uint64_t>(magnitude >> 64);
    // The structure's bytes: precision, scale, sign, then the magnitude
    // little-endian (the host's order, checked where this is defined).
    std::uint8_t bytes[sizeof(TSqlNumeric)];
    bytes[0] = Precision;
    bytes[1] = Scale;
    bytes[2] = value < 0 ? 0 : 1;
    std::memcpy(bytes + 3, &low, sizeof low);
    std::memcpy(bytes + 11, &high, sizeof high);
    std::memcpy(dest, bytes, sizeof bytes);
    return true;
  }

 private:
  // The smallest magnitude TryNumeric refuses for the precision (above
  // every int64 magnitude when none is refused), and 10^(destScale - scale).
  std::uint64_t Limit = 0;
  std::uint64_t Factor = 1;
  std::uint8_t Precision = 0;
  std::uint8_t Scale = 0;
};

// Converts value x 10^-scale, shown with textScale places (the column's
// scale), into ci's target of kind target as the dtFMTBCD converter of
// that kind does (ci as that converter is given it: Dest, DestLen,
// DestScale, settings). True with status set when done; false when the
// caller must convert the packed decimal instead (nothing written).
bool TryConvert(std::int64_t value, int scale, int textScale, TDataType target, TConvertInfo& ci,
                TConvertStatus& status);

}  // namespace ScaledIntegers
