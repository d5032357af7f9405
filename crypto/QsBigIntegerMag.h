// Magnitude arithmetic shared by the big-integer sources (not a public
// interface): unsigned numbers as 32-bit word arrays, least significant
// first, without zero top words (zero is the empty array). Products and
// Montgomery steps run on 64-bit limbs with 128-bit intermediates. Every
// array uses the wiping allocator.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/QsBigInteger.h"

using TMag = TBigWords;
using TLimbs = std::vector<std::uint64_t, TWipingAllocator<std::uint64_t>>;

// Reads and writes the private state of TBigInteger for the arithmetic.
struct TBigIntegerAccess {
  static TBigWords& Data(TBigInteger& x) { return x.Data; }
  static int& Used(TBigInteger& x) { return x.Used; }
  static TCriticalSection& Lock(const TBigInteger& x) { return x.Lock; }
  static std::atomic<bool>& BarrettPrepared(const TBigInteger& x) { return x.BarrettPrepared; }
  static std::unique_ptr<TBigInteger>& BarrettConstant(const TBigInteger& x) { return x.BarrettConstant; }
  static std::atomic<bool>& MontPrepared(const TBigInteger& x) { return x.MontPrepared; }
  static std::unique_ptr<TMontgomeryContext>& Mont(const TBigInteger& x) { return x.Mont; }
  static std::atomic<bool>& SetBitsPrepared(const TBigInteger& x) { return x.SetBitsPrepared; }
  static std::vector<int>& SetBits(const TBigInteger& x) { return x.SetBits; }
};

struct TMontgomeryContext {
  int N = 0;        // limbs
  TLimbs M;         // modulus
  std::uint64_t N0 = 0;  // -M^-1 mod 2^64
  std::uint64_t N0High = 0;  // the word above N0 of -M^-1 mod 2^128 (N >= 2)
  TLimbs RR;        // R^2 mod M, R = 2^(64N)
  TLimbs One;       // R mod M
  int L52 = 0;      // limbs of the radix-2^52 kernel (0: none for this size)
  TLimbs RR52;      // 2^(104 L52) mod M, as N limbs (when L52 != 0)
};

namespace QsBigIntegerMag {

void Trim(TMag& a);
int Compare(const TMag& a, const TMag& b);
TMag Add(const TMag& a, const TMag& b);
// a - b for a >= b.
TMag Sub(const TMag& a, const TMag& b);
TMag Mul(const TMag& a, const TMag& b);
// Quotient and remainder (either may be null); b must not be empty.
void DivMod(const TMag& a, const TMag& b, TMag* q, TMag* r);
TMag Mod(const TMag& a, const TMag& b);
// a / d (into q when given); returns the remainder.
std::uint32_t DivWord(const TMag& a, std::uint32_t d, TMag* q);
TMag ShiftLeft(const TMag& a, int n);
TMag ShiftRight(const TMag& a, int n);
int BitLength(const TMag& a);
TMag FromUInt64(std::uint64_t v);

// Magnitude and sign of a number (an empty number is zero).
TMag ToMag(const TBigInteger& x, bool& negative);
TMag ToMag(const TBigInteger& x);
// A new number in canonical form.
std::unique_ptr<TBigInteger> FromMag(bool negative, const TMag& mag);
// Sets x to the canonical form of the value.
void Store(TBigInteger& x, bool negative, const TMag& mag);

TLimbs ToLimbs(const TMag& a, int limbs);

// ---- constant-time modular exponentiation (work and addresses depend only
// on the lengths of the operands, never on their values)
// The Montgomery constants of an odd modulus m > 1, without division.
std::unique_ptr<TMontgomeryContext> BuildMontgomery(const TMag& m);
// a mod m (any length of a), as n limbs.
TLimbs ReduceConstantTime(const TMag& a, const TMontgomeryContext& c);
// The window width of the fixed-window exponentiation for an exponent of
// that many bits.
int WindowBits(int expBits);
// The Montgomery products an exponentiation runs on: the fastest the CPU
// offers within QsCpuFeatures' restriction (mpChosen: the AVX-512 IFMA
// kernel, else the MULX/ADX one, else the portable code), or, for the
// tests and the constant-time check, the portable products or the MULX/ADX
// ones whatever the restriction says (mpMulx: the CPU must have BMI2 and
// ADX).
enum TMontProducts { mpChosen, mpPortable, mpMulx };
// b^exp mod m for b < m given as n limbs; every bit of exp's words is
// processed (fixed window, table read by masking every entry), on the
// products chosen by `products`.
TLimbs MontgomeryPowLimbs(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c,
                          TMontProducts products = mpChosen);
// MontgomeryPowLimbs for two exponentiations, interleaved on the AVX-512
// IFMA kernel when both contexts are served at one size, else one after
// the other.
void MontgomeryPowLimbsPair(const TLimbs& b1, const TMag& exp1, const TMontgomeryContext& c1, const TLimbs& b2,
                            const TMag& exp2, const TMontgomeryContext& c2, TLimbs& r1, TLimbs& r2);
TMag FromLimbs(const TLimbs& a);

}  // namespace QsBigIntegerMag
