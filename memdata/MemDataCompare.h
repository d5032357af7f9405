// The value comparison of the record store: one rule per data-type code for
// values in their stored form, the 8-bit and wide text rules (collation,
// case, partial keys, partial matches, trailing-blank trimming), the byte
// rules and the Variant rules. TData::CompareFieldValue answers with these.
//
// Guarantees: results are negative, 0 or positive (-1, 0, 1 except for
// ordinal text comparisons, whose sign alone counts). Unsigned 64-bit
// values order as unsigned; dtBCD (64-bit, scaled by 10,000) and the
// decimal structures compare exactly; packed date and time structures are
// decoded before the date rule. Temporary strings are released on every
// path. A code without a rule fails with EAssertionFailed, a value that has
// no text form for the text rules with EConvertError "Cannot convert type".
#pragma once

#include <string>

#include "memdata/MemData.h"
#include "rtl/DateTime.h"
#include "rtl/RtlTypes.h"
#include "rtl/Variant.h"

namespace MemDataCompare {

// Two day values closer than this compare equal: half of the database's
// time unit (1/10,000 s), so values the record store keeps apart (a tenth
// of a millisecond or more) never compare equal, and the rounding noise of
// a double (below a unit even at 9999-12-31) never tells equal values apart.
constexpr double DateTimeTolerance = 0.5 / static_cast<double>(TimeUnitsPerDay);

// The rules for (value 1, value 2) as TData::CompareFieldValue documents.
int CompareValues(TData& data, const void* valuePtr1, int valueLen1, TDataType valueType1, const void* valuePtr2,
                  int valueLen2, TDataType valueType2, bool hasParent, bool isFixed, TCompareOptions options);

// The text rule: K against V (partial compare, partial key, full).
int CompareText(const std::string& k, const std::string& v, TCompareOptions options);
int CompareWideText(const WideString& k, const WideString& v, TCompareOptions options);
// The byte rule; trimZeros drops trailing zero bytes of the longer operand
// down to the shorter one's length first (fixed-length byte values).
int CompareBytes(const std::uint8_t* a, std::size_t lenA, const std::uint8_t* b, std::size_t lenB,
                 TCompareOptions options, bool trimZeros);
// The Variant rule.
int CompareVariants(const Variant& v1, const Variant& v2, TCompareOptions options);

}  // namespace MemDataCompare
