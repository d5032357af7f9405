// QsCurve25519Field64: arithmetic modulo p = 2^255 - 19 on four 64-bit
// limbs (radix 2^64) with MULX and the two carry chains of ADCX/ADOX, for
// the X25519 ladder of QsCurve25519.cpp (internal to keys/ and its tests).
// x86-64 CPUs with BMI2 and ADX only: the caller asks QsCpuFeatures first.
// The code is inline assembly, so no target attribute is needed where it is
// inlined.
//
// An element is any 256-bit number and stands for its residue modulo p.
// Every operation takes any four words (also values >= p, up to 2^256 - 1)
// and returns four words below 2^256 congruent to the result: the carries
// out of bit 256 are folded back as 38 (2^256 = 38 mod p), so no bound has
// to be tracked between operations. Fe64Canonical gives the unique value
// below p.
//
// Constant time: straight-line code; no branch and no memory index depends
// on the values (the carries of the folds become 0 or 38 through the masks
// SBB makes).
#pragma once

#include <cstdint>

#define QS_FE64_INLINE __attribute__((always_inline)) inline

namespace QsCurve25519Field64 {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// A residue modulo p: little-endian words, any value below 2^256.
struct Fe64 {
  u64 v[4];
};

// The unique value below p congruent to f (constant time): bit 255 folded
// in as 19 twice (below 2^255 after that), then p subtracted by a mask when
// the value is at least p.
QS_FE64_INLINE Fe64 Fe64Canonical(const Fe64& f) {
  constexpr u64 kLow63 = ~u64(0) >> 1;
  Fe64 t = f;
  for (int round = 0; round < 2; ++round) {
    u128 s = static_cast<u128>(t.v[0]) + (t.v[3] >> 63) * 19;
    t.v[3] &= kLow63;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) s = static_cast<u128>(t.v[i]) + static_cast<u64>(s >> 64);
      t.v[i] = static_cast<u64>(s);
    }
  }
  // t < 2^255 now; t >= p exactly when t + 19 reaches bit 255.
  Fe64 u;
  u128 s = static_cast<u128>(t.v[0]) + 19;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) s = static_cast<u128>(t.v[i]) + static_cast<u64>(s >> 64);
    u.v[i] = static_cast<u64>(s);
  }
  const u64 mask = 0 - (u.v[3] >> 63);
  u.v[3] &= kLow63;
  for (int i = 0; i < 4; ++i) t.v[i] = (t.v[i] & ~mask) | (u.v[i] & mask);
  return t;
}

// Swaps the words of f and g when bit is 1, leaves them when 0, without a
// branch (also the radix-2^51 field's swap).
template <int N>
QS_FE64_INLINE void CSwapWords(u64 (&f)[N], u64 (&g)[N], u64 bit) {
  const u64 mask = 0 - bit;
  for (int i = 0; i < N; ++i) {
    const u64 x = (f[i] ^ g[i]) & mask;
    f[i] ^= x;
    g[i] ^= x;
  }
}

// Swaps f and g when bit is 1, leaves them when 0, without a branch.
QS_FE64_INLINE void Fe64CSwap(Fe64& f, Fe64& g, u64 bit) { CSwapWords(f.v, g.v, bit); }

#if defined(__x86_64__)

// Folds the 512-bit number w0..w7 into w0..w3 below 2^256: w0..w3 + 38
// w4..w7 (the ADCX chain takes the low halves, ADOX the high ones; the top
// word is at most 39), then that top word times 38 added at w0 and, when
// the addition carries out of w3, 38 once more (w0 is below 1482 then, so
// that cannot carry). Uses lo, hi and rdx; w4 is overwritten.
#define QS_FE64_FOLD38                  \
  "xorl %k[hi], %k[hi]\n\t"                  \
  "movl $38, %%edx\n\t"                      \
  "mulxq %[w4], %[lo], %[hi]\n\t"            \
  "adcxq %[lo], %[w0]\n\t"                   \
  "adoxq %[hi], %[w1]\n\t"                   \
  "mulxq %[w5], %[lo], %[hi]\n\t"            \
  "adcxq %[lo], %[w1]\n\t"                   \
  "adoxq %[hi], %[w2]\n\t"                   \
  "mulxq %[w6], %[lo], %[hi]\n\t"            \
  "adcxq %[lo], %[w2]\n\t"                   \
  "adoxq %[hi], %[w3]\n\t"                   \
  "mulxq %[w7], %[lo], %[w4]\n\t"            \
  "adcxq %[lo], %[w3]\n\t"                   \
  "movl $0, %%edx\n\t"                       \
  "adcxq %%rdx, %[w4]\n\t"                   \
  "adoxq %%rdx, %[w4]\n\t"                   \
  "imulq $38, %[w4], %[w4]\n\t"              \
  "addq %[w4], %[w0]\n\t"                    \
  "adcq $0, %[w1]\n\t"                       \
  "adcq $0, %[w2]\n\t"                       \
  "adcq $0, %[w3]\n\t"                       \
  "sbbq %%rdx, %%rdx\n\t"                    \
  "andl $38, %%edx\n\t"                      \
  "addq %%rdx, %[w0]\n\t"

// How the products address their factors. An optimised GCC build names
// each word as a memory operand, which the compiler addresses off the stack
// or a register it already has. An unoptimised build, and clang at any
// level (with a frame pointer kept, or where the factors' addresses are not
// at hand), gives memory operands registers of their own, and with ten
// early-clobber outputs those do not fit; there the factors are read
// through one pointer register each, with a "memory" clobber. The
// instructions are the same either way.
#if defined(__OPTIMIZE__) && !defined(__clang__)
#define QS_FE64_W(F, I) "%[" #F #I "]"
#define QS_FE64_IN(F) [F##0] "m"(F.v[0]), [F##1] "m"(F.v[1]), [F##2] "m"(F.v[2]), [F##3] "m"(F.v[3])
#define QS_FE64_MEMORY
#else
#define QS_FE64_W(F, I) #I "*8(%[" #F "])"
#define QS_FE64_IN(F) [F] "r"(F.v)
#define QS_FE64_MEMORY , "memory"
#endif

// One row of the product: x0..x4 += a * (the word B), where x4 starts at 0
// (cleared here, which also clears CF and OF) and takes both chains' carries.
#define QS_FE64_ROW(B, X0, X1, X2, X3, X4) \
  "movq " B ", %%rdx\n\t"                    \
  "xorl %k[" X4 "], %k[" X4 "]\n\t"          \
  "mulxq " QS_FE64_W(a, 0) ", %[lo], %[hi]\n\t" \
  "adcxq %[lo], %[" X0 "]\n\t"               \
  "adoxq %[hi], %[" X1 "]\n\t"               \
  "mulxq " QS_FE64_W(a, 1) ", %[lo], %[hi]\n\t" \
  "adcxq %[lo], %[" X1 "]\n\t"               \
  "adoxq %[hi], %[" X2 "]\n\t"               \
  "mulxq " QS_FE64_W(a, 2) ", %[lo], %[hi]\n\t" \
  "adcxq %[lo], %[" X2 "]\n\t"               \
  "adoxq %[hi], %[" X3 "]\n\t"               \
  "mulxq " QS_FE64_W(a, 3) ", %[lo], %[hi]\n\t" \
  "adcxq %[lo], %[" X3 "]\n\t"               \
  "adoxq %[hi], %[" X4 "]\n\t"               \
  "movl $0, %k[lo]\n\t"                      \
  "adcxq %[lo], %[" X4 "]\n\t"

// r := a b mod p (below 2^256; r may alias a or b): the 512-bit product by
// rows, then QS_FE64_FOLD38. In the pointer form the ten early-clobber
// outputs, rdx and the two pointers take 13 registers: all there are when a
// frame pointer is kept.
QS_FE64_INLINE void Fe64Mul(Fe64& r, const Fe64& a, const Fe64& b) {
  u64 w0, w1, w2, w3, w4, w5, w6, w7, lo, hi;
  __asm__(
      // row 0: w0..w4 := a b0
      "movq " QS_FE64_W(b, 0) ", %%rdx\n\t"
      "mulxq " QS_FE64_W(a, 0) ", %[w0], %[w1]\n\t"
      "mulxq " QS_FE64_W(a, 1) ", %[lo], %[w2]\n\t"
      "addq %[lo], %[w1]\n\t"
      "mulxq " QS_FE64_W(a, 2) ", %[lo], %[w3]\n\t"
      "adcq %[lo], %[w2]\n\t"
      "mulxq " QS_FE64_W(a, 3) ", %[lo], %[w4]\n\t"
      "adcq %[lo], %[w3]\n\t"
      "adcq $0, %[w4]\n\t"
      QS_FE64_ROW(QS_FE64_W(b, 1), "w1", "w2", "w3", "w4", "w5")
      QS_FE64_ROW(QS_FE64_W(b, 2), "w2", "w3", "w4", "w5", "w6")
      QS_FE64_ROW(QS_FE64_W(b, 3), "w3", "w4", "w5", "w6", "w7")
      QS_FE64_FOLD38
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4), [w5] "=&r"(w5),
        [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : QS_FE64_IN(a), QS_FE64_IN(b)
      : "rdx", "cc" QS_FE64_MEMORY);
  r.v[0] = w0;
  r.v[1] = w1;
  r.v[2] = w2;
  r.v[3] = w3;
}

// r := a^2 mod p (below 2^256; r may alias a): the six cross products once,
// then doubled on the ADCX chain while the four squares come in on the ADOX
// chain, then QS_FE64_FOLD38.
QS_FE64_INLINE void Fe64Sqr(Fe64& r, const Fe64& a) {
  u64 w0, w1, w2, w3, w4, w5, w6, w7, lo, hi;
  __asm__(
      // w1..w4 := a0 (a1, a2, a3)
      "movq " QS_FE64_W(a, 0) ", %%rdx\n\t"
      "mulxq " QS_FE64_W(a, 1) ", %[w1], %[w2]\n\t"
      "mulxq " QS_FE64_W(a, 2) ", %[lo], %[w3]\n\t"
      "addq %[lo], %[w2]\n\t"
      "mulxq " QS_FE64_W(a, 3) ", %[lo], %[w4]\n\t"
      "adcq %[lo], %[w3]\n\t"
      "adcq $0, %[w4]\n\t"
      // w3..w5 += a1 (a2, a3)
      "movq " QS_FE64_W(a, 1) ", %%rdx\n\t"
      "xorl %k[w5], %k[w5]\n\t"
      "mulxq " QS_FE64_W(a, 2) ", %[lo], %[hi]\n\t"
      "adcxq %[lo], %[w3]\n\t"
      "adoxq %[hi], %[w4]\n\t"
      "mulxq " QS_FE64_W(a, 3) ", %[lo], %[hi]\n\t"
      "adcxq %[lo], %[w4]\n\t"
      "adoxq %[hi], %[w5]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[lo], %[w5]\n\t"
      // w5..w6 += a2 a3
      "movq " QS_FE64_W(a, 2) ", %%rdx\n\t"
      "mulxq " QS_FE64_W(a, 3) ", %[lo], %[w6]\n\t"
      "addq %[lo], %[w5]\n\t"
      "adcq $0, %[w6]\n\t"
      // w0..w7 := 2 (w1..w6) + a0^2 + a1^2 2^128 + a2^2 2^256 + a3^2 2^384
      "xorl %k[w7], %k[w7]\n\t"
      "movq " QS_FE64_W(a, 0) ", %%rdx\n\t"
      "mulxq %%rdx, %[w0], %[hi]\n\t"
      "adcxq %[w1], %[w1]\n\t"
      "adoxq %[hi], %[w1]\n\t"
      "movq " QS_FE64_W(a, 1) ", %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[w2], %[w2]\n\t"
      "adoxq %[lo], %[w2]\n\t"
      "adcxq %[w3], %[w3]\n\t"
      "adoxq %[hi], %[w3]\n\t"
      "movq " QS_FE64_W(a, 2) ", %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[w4], %[w4]\n\t"
      "adoxq %[lo], %[w4]\n\t"
      "adcxq %[w5], %[w5]\n\t"
      "adoxq %[hi], %[w5]\n\t"
      "movq " QS_FE64_W(a, 3) ", %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[w6], %[w6]\n\t"
      "adoxq %[lo], %[w6]\n\t"
      "adcxq %[hi], %[w7]\n\t"
      "movl $0, %k[lo]\n\t"
      "adoxq %[lo], %[w7]\n\t"
      QS_FE64_FOLD38
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4), [w5] "=&r"(w5),
        [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : QS_FE64_IN(a)
      : "rdx", "cc" QS_FE64_MEMORY);
  r.v[0] = w0;
  r.v[1] = w1;
  r.v[2] = w2;
  r.v[3] = w3;
}

#undef QS_FE64_ROW
#undef QS_FE64_FOLD38
#undef QS_FE64_W
#undef QS_FE64_IN
#undef QS_FE64_MEMORY

// r := 121666 a mod p (below 2^256; r may alias a): the five-word product,
// its top word times 38 added at w0, and 38 more on a carry out of w3.
QS_FE64_INLINE void Fe64Mul121666(Fe64& r, const Fe64& a) {
  u64 w0, w1, w2, w3, lo, hi;
  __asm__(
      "movl $121666, %%edx\n\t"
      "mulxq %[a0], %[w0], %[w1]\n\t"
      "mulxq %[a1], %[lo], %[w2]\n\t"
      "addq %[lo], %[w1]\n\t"
      "mulxq %[a2], %[lo], %[w3]\n\t"
      "adcq %[lo], %[w2]\n\t"
      "mulxq %[a3], %[lo], %[hi]\n\t"
      "adcq %[lo], %[w3]\n\t"
      "adcq $0, %[hi]\n\t"
      "imulq $38, %[hi], %[hi]\n\t"
      "addq %[hi], %[w0]\n\t"
      "adcq $0, %[w1]\n\t"
      "adcq $0, %[w2]\n\t"
      "adcq $0, %[w3]\n\t"
      "sbbq %%rdx, %%rdx\n\t"
      "andl $38, %%edx\n\t"
      "addq %%rdx, %[w0]\n\t"
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [a0] "m"(a.v[0]), [a1] "m"(a.v[1]), [a2] "m"(a.v[2]), [a3] "m"(a.v[3])
      : "rdx", "cc");
  r.v[0] = w0;
  r.v[1] = w1;
  r.v[2] = w2;
  r.v[3] = w3;
}

// r := a + b mod p (below 2^256; r may alias a or b): the 257-bit sum with
// its carry folded as 38, twice (after a second carry w0 is below 38).
QS_FE64_INLINE void Fe64Add(Fe64& r, const Fe64& a, const Fe64& b) {
  u64 w0 = a.v[0], w1 = a.v[1], w2 = a.v[2], w3 = a.v[3], t;
  __asm__(
      "addq %[b0], %[w0]\n\t"
      "adcq %[b1], %[w1]\n\t"
      "adcq %[b2], %[w2]\n\t"
      "adcq %[b3], %[w3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andl $38, %k[t]\n\t"
      "addq %[t], %[w0]\n\t"
      "adcq $0, %[w1]\n\t"
      "adcq $0, %[w2]\n\t"
      "adcq $0, %[w3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andl $38, %k[t]\n\t"
      "addq %[t], %[w0]\n\t"
      : [w0] "+&r"(w0), [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3), [t] "=&r"(t)
      : [b0] "m"(b.v[0]), [b1] "m"(b.v[1]), [b2] "m"(b.v[2]), [b3] "m"(b.v[3])
      : "cc");
  r.v[0] = w0;
  r.v[1] = w1;
  r.v[2] = w2;
  r.v[3] = w3;
}

// r := a - b mod p (below 2^256; r may alias a or b): the difference, a
// borrow out of the top folded as 38 less (2^256 = 38), twice (after a
// second borrow w0 is at least 2^64 - 38).
QS_FE64_INLINE void Fe64Sub(Fe64& r, const Fe64& a, const Fe64& b) {
  u64 w0 = a.v[0], w1 = a.v[1], w2 = a.v[2], w3 = a.v[3], t;
  __asm__(
      "subq %[b0], %[w0]\n\t"
      "sbbq %[b1], %[w1]\n\t"
      "sbbq %[b2], %[w2]\n\t"
      "sbbq %[b3], %[w3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andl $38, %k[t]\n\t"
      "subq %[t], %[w0]\n\t"
      "sbbq $0, %[w1]\n\t"
      "sbbq $0, %[w2]\n\t"
      "sbbq $0, %[w3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andl $38, %k[t]\n\t"
      "subq %[t], %[w0]\n\t"
      : [w0] "+&r"(w0), [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3), [t] "=&r"(t)
      : [b0] "m"(b.v[0]), [b1] "m"(b.v[1]), [b2] "m"(b.v[2]), [b3] "m"(b.v[3])
      : "cc");
  r.v[0] = w0;
  r.v[1] = w1;
  r.v[2] = w2;
  r.v[3] = w3;
}

#endif  // __x86_64__

}  // namespace QsCurve25519Field64
