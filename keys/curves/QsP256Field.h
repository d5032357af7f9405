// QsP256Field: the Montgomery products under the P-256 arithmetic of
// QsP256.cpp (internal to keys/ and its tests).
//
// Numbers are four little-endian 64-bit limbs. Two interchangeable kinds
// provide the Montgomery products modulo p (MulP, SqrP) and modulo the
// group order n (MulN, SqrN): TPortable (plain C++ with 128-bit products,
// any 64-bit CPU: the full 512-bit product by MulWide or SqrWide, then
// ReduceP or ReduceN) and TMulx (inline assembly with MULX and the two
// carry chains of ADCX/ADOX, the reduction folded into the product rows;
// x86-64 CPUs with BMI2 and ADX only, the caller asks QsCpuFeatures
// first). Both kinds give the same words for every input.
//
// The reduction modulo p = 2^256 - 2^224 + 2^192 + 2^96 - 1: since -p^-1 =
// 1 mod 2^64 the quotient word is the low word itself, and adding q p
// needs one product (q times the top word of p) per word; the rest are
// shifts and additions. Modulo n it is the generic word-by-word reduction.
// Both return (t + Q m) / 2^256 less m once when that is at least m: below
// m for t < m 2^256 (a product of two numbers below m), below 2^256 and
// congruent for any 512-bit t below 2^256 m. No branch or memory index
// depends on the numbers.
#pragma once

#include <cstdint>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#define QS_P256_INLINE __attribute__((always_inline)) inline

namespace QsP256Field {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// out := a + b + carry (carry 0 or 1); the carry out.
QS_P256_INLINE u64 AddCarry(u64 a, u64 b, u64 carry, u64& out) {
#if defined(__x86_64__)
  unsigned long long o;
  const u64 c = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &o);
  out = o;
  return c;
#else
  const u128 t = static_cast<u128>(a) + b + carry;
  out = static_cast<u64>(t);
  return static_cast<u64>(t >> 64);
#endif
}

// out := a - b - borrow (borrow 0 or 1); the borrow out.
QS_P256_INLINE u64 SubBorrow(u64 a, u64 b, u64 borrow, u64& out) {
#if defined(__x86_64__)
  unsigned long long o;
  const u64 c = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &o);
  out = o;
  return c;
#else
  const u128 t = static_cast<u128>(a) - b - borrow;
  out = static_cast<u64>(t);
  return static_cast<u64>(t >> 64) & 1;
#endif
}

// The modulus p, and the group order n with -n^-1 mod 2^64.
constexpr u64 kP[4] = {0xffffffffffffffffULL, 0x00000000ffffffffULL, 0x0000000000000000ULL, 0xffffffff00000001ULL};
constexpr u64 kN[4] = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL, 0xffffffff00000000ULL};
constexpr u64 kN0 = 0xccd1c8aaee00bc4fULL;

// r := (h + top 2^256) - m when that does not borrow, else h (h + top
// 2^256 below 2^256 + m). On x86-64 the choice is made by CMOV: compilers
// turn the portable masks into vector selects that stall on the values
// just stored.
QS_P256_INLINE void FinalSubtract(u64 r[4], const u64 h[4], u64 top, const u64 m[4]) {
#if defined(__x86_64__)
  u64 d0, d1, d2, d3;
  __asm__(
      "movq %[h0], %[d0]\n\t"
      "movq %[h1], %[d1]\n\t"
      "movq %[h2], %[d2]\n\t"
      "movq %[h3], %[d3]\n\t"
      "subq 0(%[m]), %[d0]\n\t"
      "sbbq 8(%[m]), %[d1]\n\t"
      "sbbq 16(%[m]), %[d2]\n\t"
      "sbbq 24(%[m]), %[d3]\n\t"
      "sbbq $0, %[top]\n\t"
      "cmovcq %[h0], %[d0]\n\t"
      "cmovcq %[h1], %[d1]\n\t"
      "cmovcq %[h2], %[d2]\n\t"
      "cmovcq %[h3], %[d3]\n\t"
      : [d0] "=&r"(d0), [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3), [top] "+&r"(top)
      : [h0] "r"(h[0]), [h1] "r"(h[1]), [h2] "r"(h[2]), [h3] "r"(h[3]), [m] "r"(m), "m"(*(const u64(*)[4])m)
      : "cc");
  r[0] = d0;
  r[1] = d1;
  r[2] = d2;
  r[3] = d3;
#else
  u64 d[4];
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = SubBorrow(h[i], m[i], borrow, d[i]);
  const u64 keep = 0 - (borrow & (top ^ 1));
  for (int i = 0; i < 4; ++i) r[i] = (h[i] & keep) | (d[i] & ~keep);
#endif
}

// r := a + b mod p (a, b below p; r may alias).
QS_P256_INLINE void AddP(u64 r[4], const u64 a[4], const u64 b[4]) {
  u64 s[4];
  u64 carry = 0;
  for (int i = 0; i < 4; ++i) carry = AddCarry(a[i], b[i], carry, s[i]);
  FinalSubtract(r, s, carry, kP);
}

// r := a - b mod p (a, b below p; r may alias): p added back by mask when
// the difference borrows.
QS_P256_INLINE void SubP(u64 r[4], const u64 a[4], const u64 b[4]) {
#if defined(__x86_64__)
  u64 s0 = a[0], s1 = a[1], s2 = a[2], s3 = a[3], mask, m1, m3;
  __asm__(
      "subq 0(%[b]), %[s0]\n\t"
      "sbbq 8(%[b]), %[s1]\n\t"
      "sbbq 16(%[b]), %[s2]\n\t"
      "sbbq 24(%[b]), %[s3]\n\t"
      "sbbq %[mask], %[mask]\n\t"  // all ones when it borrowed
      "movl %k[mask], %k[m1]\n\t"  // p1 = 2^32 - 1
      "movq %[mask], %[m3]\n\t"
      "shlq $32, %[m3]\n\t"
      "leaq 1(%[m3]), %[m3]\n\t"
      "andq %[mask], %[m3]\n\t"  // p3 = 2^64 - 2^32 + 1
      "addq %[mask], %[s0]\n\t"  // p0 = 2^64 - 1, p2 = 0
      "adcq %[m1], %[s1]\n\t"
      "adcq $0, %[s2]\n\t"
      "adcq %[m3], %[s3]\n\t"
      : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [mask] "=&r"(mask), [m1] "=&r"(m1),
        [m3] "=&r"(m3)
      : [b] "r"(b), "m"(*(const u64(*)[4])b)
      : "cc");
  r[0] = s0;
  r[1] = s1;
  r[2] = s2;
  r[3] = s3;
#else
  u64 d[4];
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = SubBorrow(a[i], b[i], borrow, d[i]);
  const u64 mask = 0 - borrow;
  u64 carry = 0;
  for (int i = 0; i < 4; ++i) carry = AddCarry(d[i], kP[i] & mask, carry, r[i]);
#endif
}

// r := t R^-1 mod p (see the head comment). Each step folds the low word
// q into the next ones: q p / 2^64 + q = q 2^32 (word 1 and 2) + q (2^64 -
// 2^32 + 1) 2^128 (words 3 and 4); the running value stays below 2^256.
QS_P256_INLINE void ReduceP(u64 r[4], const u64 t[8]) {
  u64 a0 = t[0], a1 = t[1], a2 = t[2], a3 = t[3];
  for (int i = 0; i < 4; ++i) {
    const u64 q = a0;
    const u128 m = static_cast<u128>(q) * kP[3];
    u64 c = AddCarry(a1, q << 32, 0, a0);
    c = AddCarry(a2, q >> 32, c, a1);
    c = AddCarry(a3, static_cast<u64>(m), c, a2);
    a3 = static_cast<u64>(m >> 64) + c;
  }
  u64 h[4];
  u64 c = AddCarry(a0, t[4], 0, h[0]);
  c = AddCarry(a1, t[5], c, h[1]);
  c = AddCarry(a2, t[6], c, h[2]);
  c = AddCarry(a3, t[7], c, h[3]);
  FinalSubtract(r, h, c, kP);
}

// r := t R^-1 mod n (see the head comment); t is overwritten.
QS_P256_INLINE void ReduceN(u64 r[4], u64 t[8]) {
  u64 top = 0;
  for (int i = 0; i < 4; ++i) {
    const u64 q = t[i] * kN0;
    u64 c = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 x = static_cast<u128>(q) * kN[j] + t[i + j] + c;
      t[i + j] = static_cast<u64>(x);
      c = static_cast<u64>(x >> 64);
    }
    const u128 x = static_cast<u128>(t[i + 4]) + c + top;
    t[i + 4] = static_cast<u64>(x);
    top = static_cast<u64>(x >> 64);
  }
  FinalSubtract(r, t + 4, top, kN);
}

// The portable products and reduction modulo n.
struct TPortable {
  // r := a b R^-1 mod n.
  static QS_P256_INLINE void MulN(u64 r[4], const u64 a[4], const u64 b[4]) {
    u64 t[8];
    MulWide(t, a, b);
    ReduceN(r, t);
  }

  // r := a^2 R^-1 mod n.
  static QS_P256_INLINE void SqrN(u64 r[4], const u64 a[4]) {
    u64 t[8];
    SqrWide(t, a);
    ReduceN(r, t);
  }

  // t := a b.
  static QS_P256_INLINE void MulWide(u64 t[8], const u64 a[4], const u64 b[4]) {
    u64 c = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 s = static_cast<u128>(a[j]) * b[0] + c;
      t[j] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    t[4] = c;
    for (int i = 1; i < 4; ++i) {
      c = 0;
      for (int j = 0; j < 4; ++j) {
        const u128 s = static_cast<u128>(a[j]) * b[i] + t[i + j] + c;
        t[i + j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
      t[i + 4] = c;
    }
  }

  // r := a b R^-1 mod p.
  static QS_P256_INLINE void MulP(u64 r[4], const u64 a[4], const u64 b[4]) {
    u64 t[8];
    MulWide(t, a, b);
    ReduceP(r, t);
  }

  // r := a^2 R^-1 mod p.
  static QS_P256_INLINE void SqrP(u64 r[4], const u64 a[4]) {
    u64 t[8];
    SqrWide(t, a);
    ReduceP(r, t);
  }

  // t := a^2: the six cross products doubled plus the four squares.
  static QS_P256_INLINE void SqrWide(u64 t[8], const u64 a[4]) {
    u128 s = static_cast<u128>(a[0]) * a[1];
    t[1] = static_cast<u64>(s);
    s = static_cast<u128>(a[0]) * a[2] + static_cast<u64>(s >> 64);
    t[2] = static_cast<u64>(s);
    s = static_cast<u128>(a[0]) * a[3] + static_cast<u64>(s >> 64);
    t[3] = static_cast<u64>(s);
    t[4] = static_cast<u64>(s >> 64);
    s = static_cast<u128>(a[1]) * a[2] + t[3];
    t[3] = static_cast<u64>(s);
    s = static_cast<u128>(a[1]) * a[3] + t[4] + static_cast<u64>(s >> 64);
    t[4] = static_cast<u64>(s);
    t[5] = static_cast<u64>(s >> 64);
    s = static_cast<u128>(a[2]) * a[3] + t[5];
    t[5] = static_cast<u64>(s);
    t[6] = static_cast<u64>(s >> 64);
    t[7] = t[6] >> 63;
    for (int i = 6; i > 1; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
    t[1] <<= 1;
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
      const u128 d = static_cast<u128>(a[i]) * a[i];
      if (i == 0) {
        t[0] = static_cast<u64>(d);
      } else {
        carry = AddCarry(t[2 * i], static_cast<u64>(d), carry, t[2 * i]);
      }
      carry = AddCarry(t[2 * i + 1], static_cast<u64>(d >> 64), carry, t[2 * i + 1]);
    }
  }
};

#if defined(__x86_64__)
// The MULX/ADCX/ADOX products (inline assembly, so no target attribute is
// needed where they are inlined; run only where BMI2 and ADX are present).
struct TMulx {
  // r := a b R^-1 mod p in one pass: after each row of products the lowest
  // word q is folded in (q 2^32 into the next word, q >> 32 into the one
  // after, q p3 into the two above; -p^-1 = 1 mod 2^64, so q is the word
  // itself); six registers rotate as the words, then p is subtracted unless
  // that borrows past the top word (CMOV). The same words as MulWide and
  // ReduceP give.
  static QS_P256_INLINE void MulP(u64 r[4], const u64 a[4], const u64 b[4]) {
    u64 r0, r1, r2, r3, r4, r5, lo, hi;
    __asm__(
        // row 0: w0..w4 := a b0
        "movq 0(%[b]), %%rdx\n\t"
        "mulxq 0(%[a]), %[r0], %[r1]\n\t"
        "mulxq 8(%[a]), %[lo], %[r2]\n\t"
        "addq %[lo], %[r1]\n\t"
        "mulxq 16(%[a]), %[lo], %[r3]\n\t"
        "adcq %[lo], %[r2]\n\t"
        "mulxq 24(%[a]), %[lo], %[r4]\n\t"
        "adcq %[lo], %[r3]\n\t"
        "adcq $0, %[r4]\n\t"
        // reduce word 0: q = w0; w1 += q 2^32, w2 += q >> 32, w3..w4 += q p3
        "movl $0, %k[r5]\n\t"
        "movq %[r0], %%rdx\n\t"
        "mulxq %[p3], %[lo], %[hi]\n\t"
        "shlq $32, %%rdx\n\t"
        "shrq $32, %[r0]\n\t"
        "addq %%rdx, %[r1]\n\t"
        "adcq %[r0], %[r2]\n\t"
        "adcq %[lo], %[r3]\n\t"
        "adcq %[hi], %[r4]\n\t"
        "adcq $0, %[r5]\n\t"
        // row 1: w1..w5 += a b1, the carries into w6
        "movq 8(%[b]), %%rdx\n\t"
        "xorl %k[r0], %k[r0]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "adoxq %[hi], %[r2]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "adoxq %[hi], %[r3]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[lo], %[r0]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        // reduce word 1: q = w1; w2 += q 2^32, w3 += q >> 32, w4..w5 += q p3
        "movq %[r1], %%rdx\n\t"
        "mulxq %[p3], %[lo], %[hi]\n\t"
        "shlq $32, %%rdx\n\t"
        "shrq $32, %[r1]\n\t"
        "addq %%rdx, %[r2]\n\t"
        "adcq %[r1], %[r3]\n\t"
        "adcq %[lo], %[r4]\n\t"
        "adcq %[hi], %[r5]\n\t"
        "adcq $0, %[r0]\n\t"
        // row 2: w2..w6 += a b2, the carries into w7
        "movq 16(%[b]), %%rdx\n\t"
        "xorl %k[r1], %k[r1]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "adoxq %[hi], %[r3]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[hi], %[r0]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "adoxq %[lo], %[r1]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        // reduce word 2: q = w2; w3 += q 2^32, w4 += q >> 32, w5..w6 += q p3
        "movq %[r2], %%rdx\n\t"
        "mulxq %[p3], %[lo], %[hi]\n\t"
        "shlq $32, %%rdx\n\t"
        "shrq $32, %[r2]\n\t"
        "addq %%rdx, %[r3]\n\t"
        "adcq %[r2], %[r4]\n\t"
        "adcq %[lo], %[r5]\n\t"
        "adcq %[hi], %[r0]\n\t"
        "adcq $0, %[r1]\n\t"
        // row 3: w3..w7 += a b3, the carries into w8
        "movq 24(%[b]), %%rdx\n\t"
        "xorl %k[r2], %k[r2]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[hi], %[r0]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "adoxq %[hi], %[r1]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "adoxq %[lo], %[r2]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        // reduce word 3: q = w3; w4 += q 2^32, w5 += q >> 32, w6..w7 += q p3
        "movq %[r3], %%rdx\n\t"
        "mulxq %[p3], %[lo], %[hi]\n\t"
        "shlq $32, %%rdx\n\t"
        "shrq $32, %[r3]\n\t"
        "addq %%rdx, %[r4]\n\t"
        "adcq %[r3], %[r5]\n\t"
        "adcq %[lo], %[r0]\n\t"
        "adcq %[hi], %[r1]\n\t"
        "adcq $0, %[r2]\n\t"
        // w4..w7 - p unless that borrows past w8
        "movq %[r4], %[r3]\n\t"
        "movq %[r5], %[lo]\n\t"
        "movq %[r0], %[hi]\n\t"
        "movq %[r1], %%rdx\n\t"
        "subq $-1, %[r3]\n\t"
        "sbbq %[p1], %[lo]\n\t"
        "sbbq $0, %[hi]\n\t"
        "sbbq %[p3], %%rdx\n\t"
        "sbbq $0, %[r2]\n\t"
        "cmovncq %[r3], %[r4]\n\t"
        "cmovncq %[lo], %[r5]\n\t"
        "cmovncq %[hi], %[r0]\n\t"
        "cmovncq %%rdx, %[r1]\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
          [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(a), [b] "r"(b), [p1] "m"(kP[1]), [p3] "m"(kP[3])
        : "rdx", "cc", "memory");
    r[0] = r4;
    r[1] = r5;
    r[2] = r0;
    r[3] = r1;
  }

  // r := a^2 R^-1 mod p: the one-pass product (faster here than the
  // separate square and reduction).
  static QS_P256_INLINE void SqrP(u64 r[4], const u64 a[4]) { MulP(r, a, a); }

  // r := a b R^-1 mod n in one pass: after each row of products the lowest
  // word is cleared by adding q n (q = that word times -n^-1 mod 2^64) on
  // the two carry chains; six registers rotate as the words, then n is
  // subtracted unless that borrows past the top word (CMOV).
  static QS_P256_INLINE void MulN(u64 r[4], const u64 a[4], const u64 b[4]) {
    u64 r0, r1, r2, r3, r4, r5, lo, hi;
    __asm__(
        // row 0: w0..w4 := a b0
        "movq 0(%[b]), %%rdx\n\t"
        "mulxq 0(%[a]), %[r0], %[r1]\n\t"
        "mulxq 8(%[a]), %[lo], %[r2]\n\t"
        "addq %[lo], %[r1]\n\t"
        "mulxq 16(%[a]), %[lo], %[r3]\n\t"
        "adcq %[lo], %[r2]\n\t"
        "mulxq 24(%[a]), %[lo], %[r4]\n\t"
        "adcq %[lo], %[r3]\n\t"
        "adcq $0, %[r4]\n\t"
        // reduce word 0: q = w0 n0; w0..w4 += q n, the carries into w5
        "movq %[r0], %%rdx\n\t"
        "imulq %[n0], %%rdx\n\t"
        "xorl %k[r5], %k[r5]\n\t"
        "mulxq %[m0], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "adoxq %[hi], %[r1]\n\t"
        "mulxq %[m1], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "adoxq %[hi], %[r2]\n\t"
        "mulxq %[m2], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "adoxq %[hi], %[r3]\n\t"
        "mulxq %[m3], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[lo], %[r5]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        // row 1: w1..w5 += a b1, the carries into w6
        "movq 8(%[b]), %%rdx\n\t"
        "xorl %k[r0], %k[r0]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "adoxq %[hi], %[r2]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "adoxq %[hi], %[r3]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[lo], %[r0]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        // reduce word 1: q = w1 n0; w1..w5 += q n, the carries into w6
        "movq %[r1], %%rdx\n\t"
        "imulq %[n0], %%rdx\n\t"
        "xorl %k[lo], %k[lo]\n\t"
        "mulxq %[m0], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "adoxq %[hi], %[r2]\n\t"
        "mulxq %[m1], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "adoxq %[hi], %[r3]\n\t"
        "mulxq %[m2], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq %[m3], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[lo], %[r0]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        // row 2: w2..w6 += a b2, the carries into w7
        "movq 16(%[b]), %%rdx\n\t"
        "xorl %k[r1], %k[r1]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "adoxq %[hi], %[r3]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[hi], %[r0]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "adoxq %[lo], %[r1]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        // reduce word 2: q = w2 n0; w2..w6 += q n, the carries into w7
        "movq %[r2], %%rdx\n\t"
        "imulq %[n0], %%rdx\n\t"
        "xorl %k[lo], %k[lo]\n\t"
        "mulxq %[m0], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "adoxq %[hi], %[r3]\n\t"
        "mulxq %[m1], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq %[m2], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "mulxq %[m3], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[hi], %[r0]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "adoxq %[lo], %[r1]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        // row 3: w3..w7 += a b3, the carries into w8
        "movq 24(%[b]), %%rdx\n\t"
        "xorl %k[r2], %k[r2]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[hi], %[r0]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "adoxq %[hi], %[r1]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "adoxq %[lo], %[r2]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        // reduce word 3: q = w3 n0; w3..w7 += q n, the carries into w8
        "movq %[r3], %%rdx\n\t"
        "imulq %[n0], %%rdx\n\t"
        "xorl %k[lo], %k[lo]\n\t"
        "mulxq %[m0], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq %[m1], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "mulxq %[m2], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[hi], %[r0]\n\t"
        "mulxq %[m3], %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "adoxq %[hi], %[r1]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "adoxq %[lo], %[r2]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        // w4..w7 - n unless that borrows past w8
        "movq %[r4], %[r3]\n\t"
        "movq %[r5], %[lo]\n\t"
        "movq %[r0], %[hi]\n\t"
        "movq %[r1], %%rdx\n\t"
        "subq %[m0], %[r3]\n\t"
        "sbbq %[m1], %[lo]\n\t"
        "sbbq %[m2], %[hi]\n\t"
        "sbbq %[m3], %%rdx\n\t"
        "sbbq $0, %[r2]\n\t"
        "cmovncq %[r3], %[r4]\n\t"
        "cmovncq %[lo], %[r5]\n\t"
        "cmovncq %[hi], %[r0]\n\t"
        "cmovncq %%rdx, %[r1]\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
          [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(a), [b] "r"(b), [n0] "m"(kN0), [m0] "m"(kN[0]), [m1] "m"(kN[1]), [m2] "m"(kN[2]), [m3] "m"(kN[3])
        : "rdx", "cc", "memory");
    r[0] = r4;
    r[1] = r5;
    r[2] = r0;
    r[3] = r1;
  }

  // r := a^2 R^-1 mod n.
  static QS_P256_INLINE void SqrN(u64 r[4], const u64 a[4]) { MulN(r, a, a); }
};
#else
using TMulx = TPortable;
#endif

// r := a b R^-1 mod p with the products of F (a, b below p; r may alias).
template <class F>
QS_P256_INLINE void MulP(u64 r[4], const u64 a[4], const u64 b[4]) {
  F::MulP(r, a, b);
}

// r := a^2 R^-1 mod p.
template <class F>
QS_P256_INLINE void SqrP(u64 r[4], const u64 a[4]) {
  F::SqrP(r, a);
}

// r := a b R^-1 mod n.
template <class F>
QS_P256_INLINE void MulN(u64 r[4], const u64 a[4], const u64 b[4]) {
  F::MulN(r, a, b);
}

// r := a^2 R^-1 mod n.
template <class F>
QS_P256_INLINE void SqrN(u64 r[4], const u64 a[4]) {
  F::SqrN(r, a);
}

}  // namespace QsP256Field
