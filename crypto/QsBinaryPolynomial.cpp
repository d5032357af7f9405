// TBigInteger as a polynomial over GF(2): the set-bit list of a field
// polynomial (a trinomial or pentanomial with a constant term), reduction,
// squaring, carry-less multiplication, inversion and division in GF(2^m).
#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsBigIntegerMag.h"

int TBigInteger::HighestBit(std::uint32_t word) { return word ? 32 - __builtin_clz(word) : 0; }
