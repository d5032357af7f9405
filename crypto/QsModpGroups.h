// The seven fixed Diffie-Hellman (MODP) prime groups: the published primes
// (RFC 2409 group 2, RFC 3526 groups 5 and 14-18; generator 2), held as
// upper-case hexadecimal text and given as big-endian bytes.
#pragma once

#include "rtl/RtlTypes.h"

namespace QsModpGroups {

// The MODP primes as upper-case hexadecimal text.
extern const char* const ModpGroup2Hex;  // 1024 bits, RFC 2409
extern const char* const ModpGroup5Hex;  // 1536 bits, RFC 3526
extern const char* const ModpGroup14Hex;  // 2048 bits, RFC 3526
extern const char* const ModpGroup15Hex;  // 3072 bits, RFC 3526
extern const char* const ModpGroup16Hex;  // 4096 bits, RFC 3526
extern const char* const ModpGroup17Hex;  // 6144 bits, RFC 3526
extern const char* const ModpGroup18Hex;  // 8192 bits, RFC 3526

// The prime of MODP group 2, 5, 14, 15, 16, 17 or 18 as big-endian bytes;
// EQsError seInvalidInputArgs for another group number.
TBytes ModpPrimeBytes(int group);
// Its hexadecimal text, or nullptr for another group number.
const char* ModpPrimeHex(int group);

}  // namespace QsModpGroups
