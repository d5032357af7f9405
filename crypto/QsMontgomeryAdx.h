// Montgomery products on 64-bit limbs with MULX, ADCX and ADOX (BMI2 and
// ADX) for moduli of 8, 16, 24, 32, 48 and 64 limbs (512 to 4096 bits):
// the RSA, DSA and Diffie-Hellman sizes, the halves of RSA private
// operations among them. Not a public interface: the big-integer sources
// choose it when the CPU has both extensions.
//
// Guarantees: the result equals the portable Montgomery product's for every
// operand in its range; the instruction sequence and every memory address
// depend only on the limb count and on whether the two factors are one
// array (a squaring), never on the values: no branch and no index is taken
// from them.
#pragma once

#include <cstdint>

#include "crypto/QsBigIntegerMag.h"

namespace QsMontgomeryAdx {

// out := a b / R mod m for a b < m R (R = 2^(64 n)), the result fully
// reduced; a == b (the same array) squares. out may alias a or b, not m or
// t; t has room for 2 n + 2 limbs. Runs only on a CPU with BMI2 and ADX.
using TMontFn = void (*)(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b,
                         const TMontgomeryContext& c, std::uint64_t* t);

// The product for n limbs, or nullptr when the kernel has no code for n.
TMontFn Kernel(int n);

// out := a / R mod m for a below m R, fully reduced (leaving Montgomery
// form: the product by 1 at half its cost, the reduction rows alone). out
// may alias a; t as for the products. Runs only on a CPU with BMI2 and ADX.
using TReduceFn = void (*)(std::uint64_t* out, const std::uint64_t* a, const TMontgomeryContext& c,
                           std::uint64_t* t);

// The reduction for n limbs, or nullptr where Kernel(n) is.
TReduceFn Reduction(int n);

}  // namespace QsMontgomeryAdx
