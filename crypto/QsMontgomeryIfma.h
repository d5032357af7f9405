// Modular exponentiation by an odd modulus of 1024, 2048, 3072 or 4096 bits
// (16, 32, 48 or 64 limbs of 64 bits) on AVX-512 IFMA: numbers in radix
// 2^52, Montgomery products by vpmadd52luq/vpmadd52huq on 256-bit vectors,
// and for the two exponentiations of PowLimbsPair on 512-bit vectors that
// hold both numbers side by side. Not a public interface: the big-integer
// sources choose it.
//
// Guarantees: the result equals the portable Montgomery exponentiation's for
// every operand; the instruction sequence and every memory address depend
// only on the limb count and the exponent's word count, never on the values
// (fixed window, table entries chosen by masking every entry, no branch on
// data). Every temporary array is wiped before it is released.
#pragma once

#include "crypto/QsBigIntegerMag.h"

namespace QsMontgomeryIfma {

// The number of 52-bit limbs the kernel uses for a modulus of n 64-bit
// limbs (a multiple of 4 with 52 L >= 64 n + 2), or 0 when no kernel is
// built for that size.
int RadixLimbs(int n);
// True when the CPU (within QsCpuFeatures' restriction) runs the kernel and
// the context has its constants (RR52).
bool Usable(const TMontgomeryContext& c);
// b^exp mod m for b < m as c.N 64-bit limbs (the result fully reduced),
// with the contract of QsBigIntegerMag::MontgomeryPowLimbs; only when
// Usable(c); seInvalidInputArgs when c has no radix-2^52 constants.
TLimbs PowLimbs(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c);
// The same computation from the same source with the four vector
// instructions emulated in portable code, on any CPU: what the tests
// compare with the native kernel and what the constant-time check runs
// under valgrind. c must have the radix-2^52 constants (L52 != 0).
TLimbs PowLimbsEmulated(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c);

// b^exp mod m for b < m as c.N 64-bit limbs and a public exponent exp > 0
// (an RSA public exponent): squarings and a product per set bit of exp,
// the sequence depending on exp's bits and the size only, never on b; the
// result fully reduced. Only when Usable(c).
TLimbs PowPublicLimbs(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c);
// r1 := b1^exp1 mod c1's modulus and r2 := b2^exp2 mod c2's, the two
// exponentiations interleaved in one loop (the halves of an RSA private
// operation with the Chinese remainder theorem), each with the contract of
// PowLimbs; the work depends only on the limb count and the longer
// exponent's word count. Only when Usable(c1) and Usable(c2) with
// c1.L52 == c2.L52 (seInvalidInputArgs otherwise).
void PowLimbsPair(const TLimbs& b1, const TMag& exp1, const TMontgomeryContext& c1, const TLimbs& b2,
                  const TMag& exp2, const TMontgomeryContext& c2, TLimbs& r1, TLimbs& r2);
// PowLimbsPair over the emulated vector instructions (any CPU), as
// PowLimbsEmulated is to PowLimbs.
void PowLimbsPairEmulated(const TLimbs& b1, const TMag& exp1, const TMontgomeryContext& c1, const TLimbs& b2,
                          const TMag& exp2, const TMontgomeryContext& c2, TLimbs& r1, TLimbs& r2);

// The interleaved kernel's carry pass, for the tests: pair holds two
// numbers of l radix-2^52 limbs (l = 20, 40, 60 or 80) in the pair layout
// (limb j of number h at (j / 4) 8 + 4 h + j % 4), each limb below 2^64 -
// 2^12; adds carry[h] at limb 0 of number h and brings every limb below
// 2^52, the carry out of each top limb dropped. Native (emulated false)
// only where the CPU has AVX-512 F and IFMA; seInvalidInputArgs for
// another l.
void NormalizePairLimbs(std::uint64_t* pair, int l, const std::uint64_t carry[2], bool emulated);

// Radix conversion, portable (shared with the tests): x (n 64-bit limbs)
// into l limbs of 52 bits and back (bits beyond the target are dropped).
void ToRadix52(const std::uint64_t* x, int n, std::uint64_t* out, int l);
void FromRadix52(const std::uint64_t* y, int l, std::uint64_t* out, int n);

}  // namespace QsMontgomeryIfma
