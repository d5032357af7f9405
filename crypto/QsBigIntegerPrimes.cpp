// TBigInteger modular arithmetic and probable primes: the Barrett and
// Montgomery caches of a modulus, modular exponentiation, inverse, GCD,
// random numbers of an exact bit length and the Rabin-Miller test.
//
// Exponentiation by an odd modulus runs in Montgomery form (64-bit limbs,
// or the AVX-512 IFMA kernel of QsMontgomeryIfma where the CPU has it and
// the size is served; a fixed window, table entries chosen by masking every
// entry) so its operation sequence and memory addresses do not depend on
// the exponent's bits. The RSA private operation (RSAPrivateCRT) holds its
// secret numbers at the widths of their moduli, as stored, and never trims,
// compares or divides them; a public exponent (ModPowPublic) is read bit by
// bit, the base never. Witnesses and candidate mixing use generators that read the
// operating system's random source.
#include <x86intrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsBigIntegerMag.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsDivsteps.h"
#include "crypto/QsLimbs.h"
#include "crypto/QsMontgomeryAdx.h"
#include "crypto/QsMontgomeryIfma.h"
#include "crypto/QsRNG.h"

using namespace QsBigIntegerMag;
using A = TBigIntegerAccess;

namespace {

TCriticalSection ModuleLock;
RefPtr<IQsRandom> ModuleRandom;  // set at module start-up

RefPtr<IQsRandom> GetModuleRandom() {
  TLock guard(ModuleLock);
  return ModuleRandom;
}

[[noreturn]] void RaiseInternal() { throw Exception(QsConsts::sinternalerror); }

// ---- Montgomery arithmetic over n 64-bit limbs
//
// Products are formed column by column with the reduction folded in
// (Koc's "finely integrated product scanning", below). 1024- and 2048-bit
// numbers (the halves of an RSA-2048 private operation, and the modulus of
// its public operation and blinding) run it as straight-line code laid out
// at compile time (ColumnMontMul: about twice the speed of the loops at
// 2048 bits); other sizes run the same columns in loops (LoopMontMul). Each kernel is also compiled for
// BMI2/ADX and chosen at run time. Nothing branches on or indexes by the
// numbers' values.

using u128 = unsigned __int128;

#define QS_INLINE inline __attribute__((always_inline))

// ---- The column-wise Montgomery product
//
// Column k sums every a_i b_j and q_i m_j with i + j = k in a three-word
// accumulator held in registers; q_k (for k < n) is then chosen to clear
// the column's low word, and the accumulator moves down a word, so no
// partial product goes through memory; a square adds each cross product
// once, doubled.

// The accumulator (c2 c1 c0) += x y: one MULQ and an add-with-carry
// chain (compilers turn the same in C into flag materialisations that cost
// a sixth of the product). Every operand is early-clobbered: the MULQ
// writes rax and rdx as it reads y, and c0, c1 and c2 are written after
// it, so no register of theirs may hold y or an address of y's.
QS_INLINE void MulAcc(std::uint64_t& c0, std::uint64_t& c1, std::uint64_t& c2, std::uint64_t x, std::uint64_t y) {
  std::uint64_t high;
  __asm__("mulq %[y]\n\t"
          "addq %%rax, %[c0]\n\t"
          "adcq %%rdx, %[c1]\n\t"
          "adcq $0, %[c2]"
          : [c0] "+&r"(c0), [c1] "+&r"(c1), [c2] "+&r"(c2), "+&a"(x), "=&d"(high)
          : [y] "rm"(y)
          : "cc");
}

// The accumulator += the three-word (d2 d1 d0).
QS_INLINE void AddAcc(std::uint64_t& c0, std::uint64_t& c1, std::uint64_t& c2, std::uint64_t d0, std::uint64_t d1,
                      std::uint64_t d2) {
  unsigned long long lo, hi;
  unsigned char k = _addcarry_u64(0, c0, d0, &lo);
  k = _addcarry_u64(k, c1, d1, &hi);
  c0 = lo;
  c1 = hi;
  c2 += d2 + k;
}

// The end of column k of n: below n q_k is chosen (the low word times
// -m^-1 clears it), from n on the low word is the result's word k - n;
// the accumulator moves down a word. k and n are public.
QS_INLINE void EndColumn(std::uint64_t& c0, std::uint64_t& c1, std::uint64_t& c2, std::uint64_t* q,
                         const std::uint64_t* m, std::uint64_t n0, std::uint64_t* out, int k, int n) {
  if (k < n) {
    q[k] = c0 * n0;
    MulAcc(c0, c1, c2, q[k], m[0]);
  } else {
    out[k - n] = c0;
  }
  c0 = c1;
  c1 = c2;
  c2 = 0;
}

// The terms x_(From+i) y_(K-From-i) of column K, i in I.
template <int K, int From, int... I>
QS_INLINE void ColumnTerms(std::uint64_t& c0, std::uint64_t& c1, std::uint64_t& c2, const std::uint64_t* x,
                           const std::uint64_t* y, std::integer_sequence<int, I...>) {
  (MulAcc(c0, c1, c2, x[From + I], y[K - From - I]), ...);
}

// Column K of the product of a and b (Square: of a by itself) with its
// reduction terms, then its end (EndColumn).
template <int N, bool Square, int K>
QS_INLINE void Column(std::uint64_t& c0, std::uint64_t& c1, std::uint64_t& c2, const std::uint64_t* a,
                      const std::uint64_t* b, std::uint64_t* q, const std::uint64_t* m, std::uint64_t n0,
                      std::uint64_t* out) {
  constexpr int from = K < N ? 0 : K - N + 1, to = K < N ? K + 1 : N, qTo = K < N ? K : N;
  if constexpr (Square) {
    std::uint64_t d0 = 0, d1 = 0, d2 = 0;
    ColumnTerms<K, from>(d0, d1, d2, a, a, std::make_integer_sequence<int, (K + 1) / 2 - from>{});
    d2 = (d2 << 1) | (d1 >> 63);
    d1 = (d1 << 1) | (d0 >> 63);
    d0 <<= 1;
    if constexpr (K % 2 == 0) MulAcc(d0, d1, d2, a[K / 2], a[K / 2]);
    AddAcc(c0, c1, c2, d0, d1, d2);
  } else {
    ColumnTerms<K, from>(c0, c1, c2, a, b, std::make_integer_sequence<int, to - from>{});
  }
  ColumnTerms<K, from>(c0, c1, c2, q, m, std::make_integer_sequence<int, qTo - from>{});
  EndColumn(c0, c1, c2, q, m, n0, out, K, N);
}

template <int N, bool Square, int... K>
QS_INLINE void Columns(std::uint64_t& c0, std::uint64_t& c1, std::uint64_t& c2, const std::uint64_t* a,
                       const std::uint64_t* b, std::uint64_t* q, const std::uint64_t* m, std::uint64_t n0,
                       std::uint64_t* out, std::integer_sequence<int, K...>) {
  (Column<N, Square, K>(c0, c1, c2, a, b, q, m, n0, out), ...);
}

// out := a b / R mod M (a b < M R; Square: b is a) for N limbs; out may
// alias a or b (word k - N of out is written after the last read of word
// k - N of a and b). scratch has room for 2N limbs.
template <int N, bool Square>
QS_INLINE void ColumnMontMul(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b,
                             const std::uint64_t* m, std::uint64_t n0, std::uint64_t* scratch) {
  std::uint64_t c0 = 0, c1 = 0, c2 = 0;
  Columns<N, Square>(c0, c1, c2, a, b, scratch, m, n0, out, std::make_integer_sequence<int, 2 * N - 1>{});
  out[N - 1] = c0;
  QsLimbs::SubtractIfAtLeast(out, out, c1, m, scratch + N, N);
}

using QsMontgomeryAdx::TMontFn;

// The same columns in loops, for any n (NC when known at compile time,
// else nd): the column's bounds are public.
template <int NC, bool Square>
QS_INLINE void LoopMontMul(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* m,
                           std::uint64_t n0, std::uint64_t* scratch, int nd) {
  const int n = NC ? NC : nd;
  std::uint64_t* q = scratch;
  std::uint64_t c0 = 0, c1 = 0, c2 = 0;
  for (int k = 0; k < 2 * n - 1; ++k) {
    const int from = k < n ? 0 : k - n + 1;
    if (Square) {
      std::uint64_t d0 = 0, d1 = 0, d2 = 0;
      for (int i = from; 2 * i < k; ++i) MulAcc(d0, d1, d2, a[i], a[k - i]);
      d2 = (d2 << 1) | (d1 >> 63);
      d1 = (d1 << 1) | (d0 >> 63);
      d0 <<= 1;
      if (k % 2 == 0) MulAcc(d0, d1, d2, a[k / 2], a[k / 2]);
      AddAcc(c0, c1, c2, d0, d1, d2);
    } else {
      for (int i = from; i <= k && i < n; ++i) MulAcc(c0, c1, c2, a[i], b[k - i]);
    }
    for (int i = from; i < k && i < n; ++i) MulAcc(c0, c1, c2, q[i], m[k - i]);
    EndColumn(c0, c1, c2, q, m, n0, out, k, n);
  }
  out[n - 1] = c0;
  QsLimbs::SubtractIfAtLeast(out, out, c1, m, scratch + n, n);
}

template <int NC>
QS_INLINE void MontMulBody(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b,
                           const TMontgomeryContext& c, std::uint64_t* t) {
  if constexpr (NC == 16 || NC == 32) {
    if (a == b)
      ColumnMontMul<NC, true>(out, a, a, c.M.data(), c.N0, t);
    else
      ColumnMontMul<NC, false>(out, a, b, c.M.data(), c.N0, t);
  } else {
    if (a == b)
      LoopMontMul<NC, true>(out, a, a, c.M.data(), c.N0, t, c.N);
    else
      LoopMontMul<NC, false>(out, a, b, c.M.data(), c.N0, t, c.N);
  }
}

template <int NC>
void MontMulT(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b, const TMontgomeryContext& c,
              std::uint64_t* t) {
  MontMulBody<NC>(out, a, b, c, t);
}

template <int NC>
__attribute__((target("bmi2,adx"))) void MontMulMulx(std::uint64_t* out, const std::uint64_t* a,
                                                     const std::uint64_t* b, const TMontgomeryContext& c,
                                                     std::uint64_t* t) {
  MontMulBody<NC>(out, a, b, c, t);
}

// The portable products for n limbs.
TMontFn PortableMontMul(int n) {
  switch (n) {
    case 16: return &MontMulT<16>;
    case 32: return &MontMulT<32>;
    case 48: return &MontMulT<48>;
    case 64: return &MontMulT<64>;
    default: return &MontMulT<0>;
  }
}

// The products for n limbs on a CPU with BMI2 and ADX: the two-chain
// kernel (QsMontgomeryAdx) where it has code for n, else the portable
// loops compiled for MULX.
TMontFn MulxMontMul(int n) {
  if (TMontFn kernel = QsMontgomeryAdx::Kernel(n)) return kernel;
  return &MontMulMulx<0>;
}

TMontFn ChooseMontMul(int n) {
  return QsCpuFeatures::Has(QsCpuFeatures::cfBMI2 | QsCpuFeatures::cfADX) ? MulxMontMul(n) : PortableMontMul(n);
}

// x := x / R mod M, leaving Montgomery form: the MULX/ADX reduction rows
// (half a product) where mul is that kernel's product for M's size, else
// the product by 1 (spare: n limbs, overwritten). t as for the products.
void LeaveMontgomery(std::uint64_t* x, TLimbs& spare, const TMontgomeryContext& c, TMontFn mul, std::uint64_t* t) {
  if (mul == QsMontgomeryAdx::Kernel(c.N))
    if (const QsMontgomeryAdx::TReduceFn reduce = QsMontgomeryAdx::Reduction(c.N)) return reduce(x, x, c, t);
  std::fill(spare.begin(), spare.end(), 0);
  spare[0] = 1;
  mul(x, x, spare.data(), c, t);
}

// out = a * b / R mod M (out may alias a or b; a == b squares). t has room
// for 2n limbs.
void MontMul(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b, const TMontgomeryContext& c,
             std::uint64_t* t) {
  ChooseMontMul(c.N)(out, a, b, c, t);
}

// x := 2x mod m for x < m, in constant time (n limbs).
void DoubleMod(std::uint64_t* x, const std::uint64_t* m, std::uint64_t* d, int n) {
  std::uint64_t carry = 0;
  for (int j = 0; j < n; ++j) {
    const std::uint64_t v = x[j];
    x[j] = (v << 1) | carry;
    carry = v >> 63;
  }
  QsLimbs::SubtractIfAtLeast(x, x, carry, m, d, n);
}

// x := x + v mod m for x < m and v < m, in constant time.
void AddMod(std::uint64_t* x, const std::uint64_t* v, const std::uint64_t* m, std::uint64_t* d, int n) {
  u128 acc = 0;
  for (int j = 0; j < n; ++j) {
    acc += static_cast<u128>(x[j]) + v[j];
    x[j] = static_cast<std::uint64_t>(acc);
    acc >>= 64;
  }
  const std::uint64_t carry = static_cast<std::uint64_t>(acc);
  QsLimbs::SubtractIfAtLeast(x, x, carry, m, d, n);
}

// a mod m without division by the (possibly secret) modulus. With two limbs
// or more: Horner's rule over chunks of n limbs in Montgomery form, x := x R
// + chunk kept as (x R + chunk) R mod m by Montgomery products with R^2 (a
// chunk is below R, so chunk R^2 < m R as REDC needs; x is 0 before the
// top chunk, which therefore needs no product for x R), and a last
// reduction leaving the form (LeaveMontgomery). A one-limb modulus takes the
// bits one at a time.
// The work depends on the lengths only.
}  // namespace

TLimbs QsBigIntegerMag::ReduceConstantTime(const TMag& a, const TMontgomeryContext& c) {
  const int n = c.N;
  TLimbs x(static_cast<std::size_t>(n), 0), d(static_cast<std::size_t>(n), 0), v(static_cast<std::size_t>(n), 0);
  TLimbs t(static_cast<std::size_t>(2 * n + 2), 0);
  const std::size_t limbs = (a.size() + 1) / 2;
  auto limb = [&a](std::size_t k) -> std::uint64_t {
    if (2 * k >= a.size()) return 0;
    return a[2 * k] | (2 * k + 1 < a.size() ? static_cast<std::uint64_t>(a[2 * k + 1]) << 32 : 0);
  };
  if (n >= 2) {
    const std::size_t chunks = (limbs + n - 1) / n;
    for (std::size_t k = chunks; k-- > 0;) {
      for (int j = 0; j < n; ++j) v[j] = limb(k * n + j);
      if (k + 1 < chunks) MontMul(x.data(), x.data(), c.RR.data(), c, t.data());
      MontMul(v.data(), v.data(), c.RR.data(), c, t.data());
      AddMod(x.data(), v.data(), c.M.data(), d.data(), n);
    }
    LeaveMontgomery(x.data(), v, c, ChooseMontMul(n), t.data());
  } else {
    for (std::size_t k = limbs; k-- > 0;)
      for (int bit = 63; bit >= 0; --bit) {
        DoubleMod(x.data(), c.M.data(), d.data(), n);
        v[0] = (limb(k) >> bit) & 1u;
        AddMod(x.data(), v.data(), c.M.data(), d.data(), n);
      }
  }
  QsCryptoBytes::SecureZero(d.data(), d.size() * sizeof(std::uint64_t));
  QsCryptoBytes::SecureZero(v.data(), v.size() * sizeof(std::uint64_t));
  QsCryptoBytes::SecureZero(t.data(), t.size() * sizeof(std::uint64_t));
  return x;
}

namespace {


// The Montgomery constants of an odd modulus, without division: R mod m by
// 64n constant-time doublings of 1, then 2^(2n) R by 2n more, then five
// Montgomery squarings give 2^(64n) R = R^2 mod m.
}  // namespace

std::unique_ptr<TMontgomeryContext> QsBigIntegerMag::BuildMontgomery(const TMag& m) {
  auto c = std::make_unique<TMontgomeryContext>();
  const int n = static_cast<int>((m.size() + 1) / 2);
  c->N = n;
  c->M = ToLimbs(m, n);
  // Newton iteration for m0^-1 mod 2^64.
  std::uint64_t inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - c->M[0] * inv;
  c->N0 = 0 - inv;
  if (n >= 2) {
    // One more Newton step gives M^-1 mod 2^128 from the 64-bit inverse.
    const u128 m2 = c->M[0] | static_cast<u128>(c->M[1]) << 64;
    u128 inv2 = inv;
    inv2 *= 2 - m2 * inv2;
    c->N0High = static_cast<std::uint64_t>((0 - inv2) >> 64);
  }
  TLimbs x(static_cast<std::size_t>(n), 0), d(static_cast<std::size_t>(n), 0);
  TLimbs t(static_cast<std::size_t>(2 * n + 2), 0);
  // 1 mod m (m may be 1 word of value > 1 only; m = 1 never gets here).
  x[0] = 1;
  for (int i = 0; i < 64 * n; ++i) DoubleMod(x.data(), c->M.data(), d.data(), n);
  c->One = x;
  for (int i = 0; i < 2 * n; ++i) DoubleMod(x.data(), c->M.data(), d.data(), n);
  for (int i = 0; i < 5; ++i) MontMul(x.data(), x.data(), x.data(), *c, t.data());
  c->RR = x;
  // The radix-2^52 kernel's R^2: 2^(104 L) = RR 2^(104 L - 128 n).
  c->L52 = QsMontgomeryIfma::RadixLimbs(n);
  if (c->L52) {
    for (int i = 0; i < 104 * c->L52 - 128 * n; ++i) DoubleMod(x.data(), c->M.data(), d.data(), n);
    c->RR52 = x;
  }
  return c;
}

namespace {


// The used words of a non-negative number as stored, not trimmed (a secret
// modulus or exponent is read at the width of its words, never by value),
// widened with zero words to at least `words`; seInvalidInputArgs when it
// is negative or has more used words than `words` (0: any width).
TMag StoredWords(const TBigInteger& x, std::size_t words = 0) {
  if (x.IsNegative()) QsUtils::RaiseError(seInvalidInputArgs);
  const auto used = static_cast<std::size_t>(x.UsedLength());
  if (words != 0 && used > words) QsUtils::RaiseError(seInvalidInputArgs);
  TMag r(std::max(used, words), 0);
  for (std::size_t i = 0; i < used; ++i) r[i] = x.Words()[i];
  return r;
}

// The Montgomery constants of an odd modulus above 1, cached on it. The
// context is built from the stored words: the modulus' value never
// decides the work (a modulus may be a secret prime).
const TMontgomeryContext& PrepareMontgomery(const TBigInteger& m) {
  if (!A::MontPrepared(m).load(std::memory_order_acquire)) {
    TLock guard(A::Lock(m));
    if (!A::MontPrepared(m).load(std::memory_order_relaxed)) {
      A::Mont(m) = BuildMontgomery(StoredWords(m));
      A::MontPrepared(m).store(true, std::memory_order_release);
    }
  }
  return *A::Mont(m);
}

// sel := entry `digit` of a table of `entries` entries of n limbs (at most
// 64 entries), every entry read and masked: four limbs at a time gathered
// in registers (vectors where the compiler has them) across all entries.
QS_INLINE void SelectEntryBody(std::uint64_t* sel, const std::uint64_t* table, int entries, int n, unsigned digit) {
  std::uint64_t masks[64];
  for (int e = 0; e < entries; ++e)
    // All ones when e == digit (both below 2^6): only 0 - 1 sets the sign bit.
    masks[e] = 0 - (((static_cast<std::uint64_t>(e) ^ digit) - 1) >> 63);
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int e = 0; e < entries; ++e) {
      const std::uint64_t* x = table + static_cast<std::size_t>(e) * n + j;
      s0 |= x[0] & masks[e];
      s1 |= x[1] & masks[e];
      s2 |= x[2] & masks[e];
      s3 |= x[3] & masks[e];
    }
    sel[j] = s0;
    sel[j + 1] = s1;
    sel[j + 2] = s2;
    sel[j + 3] = s3;
  }
  for (; j < n; ++j) {
    std::uint64_t s = 0;
    for (int e = 0; e < entries; ++e) s |= table[static_cast<std::size_t>(e) * n + j] & masks[e];
    sel[j] = s;
  }
}

using TSelectFn = void (*)(std::uint64_t*, const std::uint64_t*, int, int, unsigned);

void SelectEntry(std::uint64_t* sel, const std::uint64_t* table, int entries, int n, unsigned digit) {
  SelectEntryBody(sel, table, entries, n, digit);
}

__attribute__((target("avx2"))) void SelectEntryAvx2(std::uint64_t* sel, const std::uint64_t* table, int entries,
                                                     int n, unsigned digit) {
  SelectEntryBody(sel, table, entries, n, digit);
}

// The same for N limbs known at compile time, in AVX2 registers: per entry
// one mask (its index compared with digit in every lane) applied to the
// entry's limbs four at a time, ORed into accumulators that stay in
// registers, up to 32 limbs (eight of them) per pass over the table.
template <int N>
__attribute__((target("avx2"))) void SelectEntryAvx2Fixed(std::uint64_t* sel, const std::uint64_t* table,
                                                          int entries, int, unsigned digit) {
  constexpr int Chunk = N <= 32 ? N : N / 2, Vectors = Chunk / 4;
  static_assert(N % Chunk == 0 && Chunk % 4 == 0 && Vectors <= 8, "passes of at most eight vectors");
  const __m256i want = _mm256_set1_epi64x(static_cast<long long>(digit)), step = _mm256_set1_epi64x(1);
  for (int j = 0; j < N; j += Chunk) {
    __m256i acc[Vectors];
    for (__m256i& v : acc) v = _mm256_setzero_si256();
    __m256i index = _mm256_setzero_si256();
    for (int e = 0; e < entries; ++e) {
      const __m256i mask = _mm256_cmpeq_epi64(index, want);
      index = _mm256_add_epi64(index, step);
      const std::uint64_t* x = table + static_cast<std::size_t>(e) * N + j;
      for (int k = 0; k < Vectors; ++k)
        acc[k] = _mm256_or_si256(
            acc[k], _mm256_and_si256(mask, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 4 * k))));
    }
    for (int k = 0; k < Vectors; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(sel + j + 4 * k), acc[k]);
  }
}

// The table read for n limbs: the AVX2 code (for the MULX/ADX products'
// sizes with the limb count fixed) where the CPU has AVX2 and vectors are
// allowed, else the portable loops.
TSelectFn ChooseSelect(int n, bool vectors) {
  if (!vectors || !QsCpuFeatures::Has(QsCpuFeatures::cfAVX2)) return &SelectEntry;
  switch (n) {
    case 8: return &SelectEntryAvx2Fixed<8>;
    case 16: return &SelectEntryAvx2Fixed<16>;
    case 24: return &SelectEntryAvx2Fixed<24>;
    case 32: return &SelectEntryAvx2Fixed<32>;
    case 48: return &SelectEntryAvx2Fixed<48>;
    case 64: return &SelectEntryAvx2Fixed<64>;
    default: return &SelectEntryAvx2;
  }
}

}  // namespace

namespace QsBigIntegerMag {

int WindowBits(int expBits) {
  if (expBits > 512) return 5;
  if (expBits > 128) return 4;
  if (expBits > 24) return 3;
  return 1;
}

namespace {

// One exponentiation on the 64-bit products (see PowInterleaved): its
// operands, products, table read, and the table, accumulator, selected
// entry and scratch, sized when it starts.
struct TPowJob {
  const TLimbs* Base;
  const TMag* Exp;
  const TMontgomeryContext* C;
  TMontFn Mul;
  TSelectFn Select;
  TLimbs Table, Acc, Sel, T;

  void Square() { Mul(Acc.data(), Acc.data(), Acc.data(), *C, T.data()); }
  void MultiplyBySel() { Mul(Acc.data(), Acc.data(), Sel.data(), *C, T.data()); }
};

// b^exp in Montgomery form for each of `count` jobs whose exponents have
// the same word count, the jobs' steps taken in turn (each squaring,
// table read and product of one job next to the other's): the two halves
// of an RSA private operation are independent, and where one product waits
// on its own chain of carries and quotients the processor runs the other's
// instructions. A fixed window of w bits (WindowBits): the table holds
// b^0 .. b^(2^w - 1), every bit of the exponent's words is processed and
// every entry is read for each window, so the work depends on the word
// count only. The results (normal form) are left in each job's Acc.
void PowInterleaved(TPowJob* jobs, int count) {
  const int bits = static_cast<int>(32 * jobs[0].Exp->size());
  const int w = WindowBits(bits);
  const int entries = 1 << w;
  for (int j = 0; j < count; ++j) {
    TPowJob& job = jobs[j];
    const std::size_t n = static_cast<std::size_t>(job.C->N);
    job.Table.assign(static_cast<std::size_t>(entries) * n, 0);
    job.Acc = job.C->One;
    job.Sel.assign(n, 0);
    job.T.assign(2 * n + 2, 0);
    std::copy(job.C->One.begin(), job.C->One.end(), job.Table.begin());
    job.Mul(&job.Table[n], job.Base->data(), job.C->RR.data(), *job.C, job.T.data());
  }
  for (int i = 2; i < entries; ++i)
    for (int j = 0; j < count; ++j) {
      TPowJob& job = jobs[j];
      const std::size_t n = static_cast<std::size_t>(job.C->N);
      job.Mul(&job.Table[i * n], &job.Table[(i - 1) * n], &job.Table[n], *job.C, job.T.data());
    }
  const int windows = (bits + w - 1) / w;
  for (int win = windows - 1; win >= 0; --win) {
    if (win != windows - 1)
      for (int k = 0; k < w; ++k)
        for (int j = 0; j < count; ++j) jobs[j].Square();
    for (int j = 0; j < count; ++j) {
      TPowJob& job = jobs[j];
      unsigned digit = 0;
      for (int k = w - 1; k >= 0; --k) {
        const int i = win * w + k;
        digit = (digit << 1) | (i < bits ? ((*job.Exp)[i / 32] >> (i % 32)) & 1u : 0u);
      }
      job.Select(job.Sel.data(), job.Table.data(), entries, job.C->N, digit);
    }
    for (int j = 0; j < count; ++j) jobs[j].MultiplyBySel();
  }
  for (int j = 0; j < count; ++j)
    LeaveMontgomery(jobs[j].Acc.data(), jobs[j].Sel, *jobs[j].C, jobs[j].Mul, jobs[j].T.data());
}

// The job of b^exp mod c's modulus on the chosen, portable or MULX/ADX
// products (mpChosen short of the IFMA kernel).
TPowJob PowJob(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c, TMontProducts products) {
  const int n = c.N;
  const TMontFn mul = products == mpPortable ? PortableMontMul(n)
                      : products == mpMulx   ? MulxMontMul(n)
                                             : ChooseMontMul(n);
  return TPowJob{&b, &exp, &c, mul, ChooseSelect(n, products != mpPortable), {}, {}, {}, {}};
}

}  // namespace

TLimbs MontgomeryPowLimbs(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c, TMontProducts products) {
  if (products == mpChosen && QsMontgomeryIfma::Usable(c)) return QsMontgomeryIfma::PowLimbs(b, exp, c);
  TPowJob job = PowJob(b, exp, c, products);
  PowInterleaved(&job, 1);
  return std::move(job.Acc);
}

void MontgomeryPowLimbsPair(const TLimbs& b1, const TMag& exp1, const TMontgomeryContext& c1, const TLimbs& b2,
                            const TMag& exp2, const TMontgomeryContext& c2, TLimbs& r1, TLimbs& r2) {
  if (QsMontgomeryIfma::Usable(c1) && QsMontgomeryIfma::Usable(c2) && c1.L52 == c2.L52) {
    QsMontgomeryIfma::PowLimbsPair(b1, exp1, c1, b2, exp2, c2, r1, r2);
    return;
  }
  if (QsMontgomeryIfma::Usable(c1) || QsMontgomeryIfma::Usable(c2) || exp1.size() != exp2.size()) {
    r1 = MontgomeryPowLimbs(b1, exp1, c1);
    r2 = MontgomeryPowLimbs(b2, exp2, c2);
    return;
  }
  TPowJob jobs[2] = {PowJob(b1, exp1, c1, mpChosen), PowJob(b2, exp2, c2, mpChosen)};
  PowInterleaved(jobs, 2);
  r1 = std::move(jobs[0].Acc);
  r2 = std::move(jobs[1].Acc);
}

}  // namespace QsBigIntegerMag

namespace {

TMag MontgomeryPow(const TMag& base, const TMag& exp, const TMontgomeryContext& c) {
  return FromLimbs(MontgomeryPowLimbs(ReduceConstantTime(base, c), exp, c));
}

const std::uint16_t SmallPrimes[] = {
    2,    3,    5,    7,    11,   13,   17,   19,   23,   29,   31,   37,   41,   43,   47,   53,   59,   61,   67,
    71,   73,   79,   83,   89,   97,   101,  103,  107,  109,  113,  127,  131,  137,  139,  149,  151,  157,  163,
    167,  173,  179,  181,  191,  193,  197,  199,  211,  223,  227,  229,  233,  239,  241,  251,  257,  263,  269,
    271,  277,  281,  283,  293,  307,  311,  313,  317,  331,  337,  347,  349,  353,  359,  367,  373,  379,  383,
    389,  397,  401,  409,  419,  421,  431,  433,  439,  443,  449,  457,  461,  463,  467,  479,  487,  491,  499,
    503,  509,  521,  523,  541,  547,  557,  563,  569,  571,  577,  587,  593,  599,  601,  607,  613,  617,  619,
    631,  641,  643,  647,  653,  659,  661,  673,  677,  683,  691,  701,  709,  719,  727,  733,  739,  743,  751,
    757,  761,  769,  773,  787,  797,  809,  811,  821,  823,  827,  829,  839,  853,  857,  859,  863,  877,  881,
    883,  887,  907,  911,  919,  929,  937,  941,  947,  953,  967,  971,  977,  983,  991,  997,  1009, 1013, 1019,
    1021, 1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069, 1087, 1091, 1093, 1097, 1103, 1109, 1117, 1123, 1129, 1151,
    1153, 1163, 1171, 1181, 1187, 1193, 1201, 1213, 1217, 1223, 1229, 1231, 1237, 1249, 1259, 1277, 1279, 1283, 1289,
    1291, 1297, 1301, 1303, 1307, 1319, 1321, 1327, 1361, 1367, 1373, 1381, 1399, 1409, 1423, 1427, 1429, 1433, 1439,
    1447, 1451, 1453, 1459, 1471, 1481, 1483, 1487, 1489, 1493, 1499, 1511, 1523, 1531, 1543, 1549, 1553, 1559, 1567,
    1571, 1579, 1583, 1597, 1601, 1607, 1609, 1613, 1619, 1621, 1627, 1637, 1657, 1663, 1667, 1669, 1693, 1697, 1699,
    1709, 1721, 1723, 1733, 1741, 1747, 1753, 1759, 1777, 1783, 1787, 1789, 1801, 1811, 1823, 1831, 1847, 1861, 1867,
    1871, 1873, 1877, 1879, 1889, 1901, 1907, 1913, 1931, 1933, 1949, 1951, 1973, 1979, 1987, 1993, 1997, 1999};
static_assert(sizeof(SmallPrimes) / sizeof(SmallPrimes[0]) == 303, "303 primes below 2000");

}  // namespace

// ======================================================================
// Caches
// ======================================================================

void TBigInteger::PrepareBarrett() const {
  if (BarrettPrepared.load(std::memory_order_acquire)) return;
  TLock guard(Lock);
  if (BarrettPrepared.load(std::memory_order_relaxed)) return;
  const TMag m = ToMag(*this);
  if (m.empty()) QsUtils::RaiseError(seInvalidInputArgs);
  TMag q;
  DivMod(QsBigIntegerMag::ShiftLeft(TMag{1}, 64 * static_cast<int>(m.size())), m, &q, nullptr);
  BarrettConstant = FromMag(false, q);
  BarrettPrepared.store(true, std::memory_order_release);
}

void TBigInteger::ClearCache() {
  TLock guard(Lock);
  BarrettPrepared.store(false);
  BarrettConstant.reset();
  MontPrepared.store(false);
  Mont.reset();
  SetBitsPrepared.store(false);
  SetBits.clear();
}

// ======================================================================
// Modular arithmetic
// ======================================================================

// Barrett reduction of a non-negative x below b^(2k) by m (k words);
// anything else is reduced by division.
static TMag BarrettMag(const TMag& x, const TMag& m, const TMag& mu) {
  const std::size_t k = m.size();
  if (x.size() > 2 * k) return Mod(x, m);
  const TMag q3 = ShiftRight(Mul(ShiftRight(x, 32 * static_cast<int>(k - 1)), mu), 32 * static_cast<int>(k + 1));
  auto low = [k](TMag v) {
    if (v.size() > k + 1) v.resize(k + 1);
    Trim(v);
    return v;
  };
  const TMag r1 = low(x);
  const TMag r2 = low(Mul(q3, m));
  TMag r = QsBigIntegerMag::Compare(r1, r2) >= 0 ? Sub(r1, r2) : Sub(Add(r1, ShiftLeft(TMag{1}, 32 * static_cast<int>(k + 1))), r2);
  while (QsBigIntegerMag::Compare(r, m) >= 0) r = Sub(r, m);
  return r;
}

std::unique_ptr<TBigInteger> TBigInteger::BarrettReduce(const TBigInteger& x, const TBigInteger& m) {
  if (!m.BarrettPrepared.load(std::memory_order_acquire)) QsUtils::RaiseError(seInvalidInputArgs);
  bool negative;
  const TMag mx = ToMag(x, negative);
  const TMag mm = ToMag(m);
  if (negative) return x.Modulo(m);
  return FromMag(false, BarrettMag(mx, mm, ToMag(*m.BarrettConstant)));
}

std::unique_ptr<TBigInteger> TBigInteger::ModMultiply(const TBigInteger& a, const TBigInteger& b,
                                                      const TBigInteger& m) {
  m.PrepareBarrett();
  return BarrettReduce(*a.Multiply(b), m);
}

std::unique_ptr<TBigInteger> TBigInteger::ModMultiplyOdd(const TBigInteger& a, const TBigInteger& b,
                                                        const TBigInteger& m) {
  if (a.IsNegative() || b.IsNegative() || m.IsNegative()) return a.Multiply(b)->Modulo(m);
  const TMag ma = ToMag(a), mb = ToMag(b), mm = ToMag(m);
  if (mm.empty() || !(mm[0] & 1u) || (mm.size() == 1 && mm[0] == 1) || QsBigIntegerMag::Compare(ma, mm) >= 0 ||
      QsBigIntegerMag::Compare(mb, mm) >= 0)
    return a.Multiply(b)->Modulo(m);
  const TMontgomeryContext& c = PrepareMontgomery(m);
  const int n = c.N;
  TLimbs x = ToLimbs(ma, n), y = ToLimbs(mb, n), t(static_cast<std::size_t>(2 * n + 2), 0);
  // a b < m^2 < m R, and then (a b / R) R^2 < m R: both products are in
  // REDC's range and leave fully reduced values.
  MontMul(x.data(), x.data(), y.data(), c, t.data());     // a b / R mod m
  MontMul(x.data(), x.data(), c.RR.data(), c, t.data());  // a b mod m
  return FromMag(false, FromLimbs(x));
}

void TBigInteger::ModPowPair(const TBigInteger& b1, const TBigInteger& e1, const TBigInteger& m1,
                             const TBigInteger& b2, const TBigInteger& e2, const TBigInteger& m2,
                             std::unique_ptr<TBigInteger>& r1, std::unique_ptr<TBigInteger>& r2) {
  // The interleaved road takes only what ModPow would run in Montgomery
  // form: non-negative operands, odd moduli above 1, exponents above 0.
  auto montgomery = [](const TBigInteger& b, const TBigInteger& e, const TBigInteger& m) {
    if (b.IsNegative() || e.IsNegative() || m.IsNegative()) return false;
    const TMag mm = ToMag(m);
    return !mm.empty() && (mm[0] & 1u) && !(mm.size() == 1 && mm[0] == 1) && !ToMag(e).empty();
  };
  if (montgomery(b1, e1, m1) && montgomery(b2, e2, m2)) {
    const TMontgomeryContext& c1 = PrepareMontgomery(m1);
    const TMontgomeryContext& c2 = PrepareMontgomery(m2);
    if (QsMontgomeryIfma::Usable(c1) && QsMontgomeryIfma::Usable(c2) && c1.L52 == c2.L52) {
      TLimbs x, y;
      MontgomeryPowLimbsPair(ReduceConstantTime(ToMag(b1), c1), ToMag(e1), c1, ReduceConstantTime(ToMag(b2), c2),
                             ToMag(e2), c2, x, y);
      auto a = FromMag(false, FromLimbs(x));
      r2 = FromMag(false, FromLimbs(y));
      r1 = std::move(a);
      return;
    }
  }
  auto a = b1.ModPow(e1, m1);
  r2 = b2.ModPow(e2, m2);
  r1 = std::move(a);
}

namespace {
TLimbs Recombine(TLimbs a, const TLimbs& m2, const TLimbs& ur, const TMontgomeryContext& cp, const TLimbs& ql);
}  // namespace

std::unique_ptr<TBigInteger> TBigInteger::CRTCombine(const TBigInteger& m1, const TBigInteger& m2,
                                                     const TBigInteger& p, const TBigInteger& q,
                                                     const TBigInteger& invQ) {
  if (m1.IsNegative() || m2.IsNegative() || invQ.IsNegative() || p.IsNegative() || q.IsNegative())
    QsUtils::RaiseError(seInvalidInputArgs);
  const TMag pm = ToMag(p), qm = ToMag(q);
  if (pm.empty() || !(pm[0] & 1u) || (pm.size() == 1 && pm[0] == 1) || qm.empty()) QsUtils::RaiseError(seInvalidInputArgs);
  const TMontgomeryContext& c = PrepareMontgomery(p);
  // m := h q + m2 with h := (m1 - m2) invQ mod p, over fixed widths (m2 < q).
  const int nq = static_cast<int>((qm.size() + 1) / 2);
  const TMag m1m = ToMag(m1), m2m = ToMag(m2);
  if (static_cast<int>((m2m.size() + 1) / 2) > nq) QsUtils::RaiseError(seInvalidInputArgs);
  TLimbs m1l = ReduceConstantTime(m1m, c), m2l = ToLimbs(m2m, nq), ur = ReduceConstantTime(ToMag(invQ), c);
  TLimbs out = Recombine(m1l, m2l, ur, c, ToLimbs(qm, nq));
  QsCryptoBytes::SecureZero(m1l.data(), m1l.size() * sizeof(std::uint64_t));
  QsCryptoBytes::SecureZero(ur.data(), ur.size() * sizeof(std::uint64_t));
  QsCryptoBytes::SecureZero(m2l.data(), m2l.size() * sizeof(std::uint64_t));
  auto result = FromMag(false, FromLimbs(out));
  QsCryptoBytes::SecureZero(out.data(), out.size() * sizeof(std::uint64_t));
  return result;
}

namespace {

// The words of n limbs, not trimmed.
TMag WordsOfLimbs(const TLimbs& a) {
  TMag r(a.size() * 2);
  for (std::size_t i = 0; i < a.size(); ++i) {
    r[2 * i] = static_cast<std::uint32_t>(a[i]);
    r[2 * i + 1] = static_cast<std::uint32_t>(a[i] >> 32);
  }
  return r;
}

// Big-endian octets as `limbs` limbs (the octets must fit), every octet
// placed by its position only.
TLimbs LimbsOfOctets(const TBytes& b, int limbs) {
  TLimbs r(static_cast<std::size_t>(limbs), 0);
  const std::size_t size = b.size();
  if (size > 8 * r.size()) QsUtils::RaiseError(seInvalidInputArgs);
  for (std::size_t i = 0; i < size; ++i) r[i / 8] |= static_cast<std::uint64_t>(b[size - 1 - i]) << (8 * (i % 8));
  return r;
}

// The low `length` octets of limbs, big-endian (higher octets dropped).
void OctetsOfLimbs(const TLimbs& a, TBytes& out) {
  const std::size_t length = out.size();
  for (std::size_t i = 0; i < length; ++i)
    out[length - 1 - i] = i / 8 < a.size() ? static_cast<Byte>(a[i / 8] >> (8 * (i % 8))) : 0;
}

// x := x y mod m for x, y < m (two Montgomery products; a y aliasing x
// squares). t has room for 2n + 2 limbs.
void ModMulLimbs(TLimbs& x, const TLimbs& y, const TMontgomeryContext& c, TLimbs& t) {
  MontMul(x.data(), x.data(), y.data(), c, t.data());     // x y / R
  MontMul(x.data(), x.data(), c.RR.data(), c, t.data());  // x y
}

// m2 + q ((m1 - m2) u mod p) over np + nq limbs for m1 below p (np limbs),
// m2 < q (nq limbs) and u of np limbs (any value: a Montgomery product of
// a number below p by one below R needs no more), cp the context of p and
// ql q as nq limbs: m2 reduced by Montgomery products, the difference
// corrected by a masked addition of p, the product over fixed widths; the
// temporaries wiped.
TLimbs Recombine(TLimbs a, const TLimbs& m2, const TLimbs& ur, const TMontgomeryContext& cp, const TLimbs& ql) {
  const int n = cp.N, nq = static_cast<int>(ql.size());
  if (static_cast<int>(a.size()) != n || static_cast<int>(ur.size()) != n) QsUtils::RaiseError(seInvalidInputArgs);
  TLimbs b = ReduceConstantTime(WordsOfLimbs(m2), cp);
  TLimbs t(static_cast<std::size_t>(2 * n + 2), 0);
  std::uint64_t borrow = 0;
  for (int j = 0; j < n; ++j) {
    const u128 diff = static_cast<u128>(a[j]) - b[j] - borrow;
    a[j] = static_cast<std::uint64_t>(diff);
    borrow = static_cast<std::uint64_t>(diff >> 64) & 1u;
  }
  const std::uint64_t mask = 0 - borrow;
  u128 acc = 0;
  for (int j = 0; j < n; ++j) {
    acc += static_cast<u128>(a[j]) + (cp.M[j] & mask);
    a[j] = static_cast<std::uint64_t>(acc);
    acc >>= 64;
  }
  ModMulLimbs(a, ur, cp, t);  // h = (m1 - m2) u mod p
  TLimbs out(static_cast<std::size_t>(n + nq), 0);
  for (int i = 0; i < n; ++i) {
    u128 carry = 0;
    for (int j = 0; j < nq; ++j) {
      carry += static_cast<u128>(a[i]) * ql[j] + out[i + j];
      out[i + j] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
    out[i + nq] = static_cast<std::uint64_t>(carry);
  }
  acc = 0;
  for (int j = 0; j < n + nq; ++j) {
    acc += static_cast<u128>(out[j]) + (j < static_cast<int>(m2.size()) ? m2[j] : 0);
    out[j] = static_cast<std::uint64_t>(acc);
    acc >>= 64;
  }
  for (TLimbs* secret : {&a, &b, &t})
    QsCryptoBytes::SecureZero(secret->data(), secret->size() * sizeof(std::uint64_t));
  return out;
}

// b^e mod m for b < m (n limbs) and a public exponent e > 0: a squaring
// for each bit of e below its top bit and a product by b for each set one
// (on the IFMA kernel where it serves); the result in normal form. The
// values of b decide nothing.
TLimbs PowPublicExponent(const TLimbs& b, const TMag& e, const TMontgomeryContext& c) {
  if (QsMontgomeryIfma::Usable(c)) return QsMontgomeryIfma::PowPublicLimbs(b, e, c);
  const int n = c.N;
  TLimbs bm(static_cast<std::size_t>(n), 0), t(static_cast<std::size_t>(2 * n + 2), 0);
  MontMul(bm.data(), b.data(), c.RR.data(), c, t.data());  // b R
  TLimbs acc(bm);
  for (int i = BitLength(e) - 2; i >= 0; --i) {
    MontMul(acc.data(), acc.data(), acc.data(), c, t.data());
    if ((e[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1u) MontMul(acc.data(), acc.data(), bm.data(), c, t.data());
  }
  LeaveMontgomery(acc.data(), bm, c, ChooseMontMul(n), t.data());
  return acc;
}

// An odd modulus above 1 (seInvalidInputArgs otherwise), read at its
// stored width.
const TMontgomeryContext& OddModulus(const TBigInteger& m) {
  const TMag words = StoredWords(m);
  if (words.empty()) QsUtils::RaiseError(seInvalidInputArgs);
  // Whether a secret prime is odd and above 1 is what a sound key says
  // anyway: the verdict is public, the words are not read by a branch.
  std::uint32_t above = 0;
  for (std::size_t i = 1; i < words.size(); ++i) above |= words[i];
  above |= words[0] & ~1u;
  std::uint32_t sound = (words[0] & 1u) & static_cast<std::uint32_t>((0ull - above) >> 63);
  QsCryptoBytes::Declassify(&sound, sizeof sound);
  if (!sound) QsUtils::RaiseError(seInvalidInputArgs);
  return PrepareMontgomery(m);
}

}  // namespace

TBytes TBigInteger::RSAPrivateCRT(const TBytes& c, TBytes& blind, TBytes& unblind, bool square, const TBigInteger& n,
                                  const TBigInteger& e, const TBigInteger& p, const TBigInteger& q,
                                  const TBigInteger& dp, const TBigInteger& dq, const TBigInteger& invQ, bool check) {
  const TMontgomeryContext& cn = OddModulus(n);
  const TMontgomeryContext& cp = OddModulus(p);
  const TMontgomeryContext& cq = OddModulus(q);
  const std::size_t length = static_cast<std::size_t>((BitLength(ToMag(n)) + 7) / 8);
  if (c.size() != length || blind.size() != length || unblind.size() != length) QsUtils::RaiseError(seInvalidInputArgs);
  const TMag dpw = StoredWords(dp, 2 * static_cast<std::size_t>(cp.N));
  const TMag dqw = StoredWords(dq, 2 * static_cast<std::size_t>(cq.N));
  const TMag invQw = StoredWords(invQ);
  const TMag ew = ToMag(e);  // public
  if (ew.empty() || e.IsNegative()) QsUtils::RaiseError(seInvalidInputArgs);
  const int nn = cn.N;
  TLimbs t(static_cast<std::size_t>(2 * nn + 2), 0);
  // The pair as a R and u R (R = 2^(64 nn)): a Montgomery product by one
  // of them is the plain product by a or u, and squares stay in the form.
  TLimbs a = LimbsOfOctets(blind, nn), u = LimbsOfOctets(unblind, nn);
  if (square) {
    MontMul(a.data(), a.data(), a.data(), cn, t.data());
    MontMul(u.data(), u.data(), u.data(), cn, t.data());
    OctetsOfLimbs(a, blind);
    OctetsOfLimbs(u, unblind);
  }
  // x = c blind mod n; its halves mod p and q, each raised to its exponent
  // (interleaved where the kernel serves both).
  TLimbs x = LimbsOfOctets(c, nn);
  MontMul(x.data(), x.data(), a.data(), cn, t.data());
  const TMag xw = WordsOfLimbs(x);
  TLimbs m1, m2;
  MontgomeryPowLimbsPair(ReduceConstantTime(xw, cp), dpw, cp, ReduceConstantTime(xw, cq), dqw, cq, m1, m2);
  const TLimbs ql = ToLimbs(StoredWords(q), cq.N);
  // m1 is below p; invQ (below p in a sound key) serves at p's width as it
  // is, a wider one (the width is public) is reduced first.
  TLimbs ur = invQw.size() <= 2 * static_cast<std::size_t>(cp.N) ? ToLimbs(invQw, cp.N)
                                                                  : ReduceConstantTime(invQw, cp);
  TLimbs combined = Recombine(m1, m2, ur, cp, ql);
  QsCryptoBytes::SecureZero(ur.data(), ur.size() * sizeof(std::uint64_t));
  // Below p q = n for a sound key, so one conditional subtraction leaves it
  // below n; whether it did says only whether the key's numbers belong
  // together (public, as the check's verdict is). A key whose numbers do
  // not, or whose halves are wider than n, is reduced all the same, so it
  // still gives a number below n.
  TLimbs m(static_cast<std::size_t>(nn), 0);
  std::uint32_t below = 0;
  if (combined.size() <= static_cast<std::size_t>(nn)) {
    combined.resize(static_cast<std::size_t>(nn), 0);
    QsLimbs::SubtractIfAtLeast(m.data(), combined.data(), 0, cn.M.data(), t.data(), nn);
    std::uint64_t borrow = 0;
    for (int j = 0; j < nn; ++j)
      borrow = static_cast<std::uint64_t>((static_cast<u128>(m[j]) - cn.M[j] - borrow) >> 64) & 1u;
    below = static_cast<std::uint32_t>(borrow);
  }
  QsCryptoBytes::Declassify(&below, sizeof below);
  if (!below) m = ReduceConstantTime(WordsOfLimbs(combined), cn);
  QsCryptoBytes::SecureZero(combined.data(), combined.size() * sizeof(std::uint64_t));
  if (check) {
    // A fault in the exponentiations or the recombination must not release
    // a result that reveals a factor of n: m^e must be x again.
    const TLimbs back = PowPublicExponent(m, ew, cn);
    std::uint64_t diff = 0;
    for (int j = 0; j < nn; ++j) diff |= back[j] ^ x[j];
    std::uint32_t sound = static_cast<std::uint32_t>(((diff | (0 - diff)) >> 63) ^ 1u);
    QsCryptoBytes::Declassify(&sound, sizeof sound);
    if (!sound) QsUtils::RaiseError(seBrokenKey);
  }
  MontMul(m.data(), m.data(), u.data(), cn, t.data());
  TBytes out(length);
  OctetsOfLimbs(m, out);
  return out;
}

void TBigInteger::RSABlindingForm(TBytes& value, const TBigInteger& n) {
  const TMontgomeryContext& cn = OddModulus(n);
  if (value.size() != static_cast<std::size_t>((BitLength(ToMag(n)) + 7) / 8)) QsUtils::RaiseError(seInvalidInputArgs);
  TLimbs x = LimbsOfOctets(value, cn.N), t(static_cast<std::size_t>(2 * cn.N + 2), 0);
  MontMul(x.data(), x.data(), cn.RR.data(), cn, t.data());  // x R^2 / R
  OctetsOfLimbs(x, value);
}

std::unique_ptr<TBigInteger> TBigInteger::ModPowPublic(const TBigInteger& e, const TBigInteger& m) const {
  if (IsNegative() || e.IsNegative() || m.IsNegative()) return ModPow(e, m);
  const TMag me = ToMag(e), mm = ToMag(m);
  if (me.empty() || mm.empty() || !(mm[0] & 1u) || (mm.size() == 1 && mm[0] == 1)) return ModPow(e, m);
  const TMontgomeryContext& c = PrepareMontgomery(m);
  const int n = c.N;
  const TMag base = StoredWords(*this);
  // A base below m (what RSA's operations pass, checked without a branch on
  // its words; only the verdict decides) is used as it is; another one is
  // reduced first.
  TLimbs b;
  std::uint32_t below = 0;
  if (base.size() <= 2 * static_cast<std::size_t>(n)) {
    b = ToLimbs(base, n);
    std::uint64_t borrow = 0;
    for (int j = 0; j < n; ++j) borrow = static_cast<std::uint64_t>((static_cast<u128>(b[j]) - c.M[j] - borrow) >> 64) & 1u;
    below = static_cast<std::uint32_t>(borrow);
  }
  QsCryptoBytes::Declassify(&below, sizeof below);
  if (!below) b = ReduceConstantTime(base, c);
  return FromMag(false, FromLimbs(PowPublicExponent(b, me, c)));
}

TBytes TBigInteger::ModPowFixed(const TBigInteger& e, const TBigInteger& m) const {
  const TMontgomeryContext& c = OddModulus(m);
  const TMag exponent = StoredWords(e);
  TLimbs r = MontgomeryPowLimbs(ReduceConstantTime(StoredWords(*this), c), exponent, c);
  TBytes out(static_cast<std::size_t>((BitLength(ToMag(m)) + 7) / 8));
  OctetsOfLimbs(r, out);
  QsCryptoBytes::SecureZero(r.data(), r.size() * sizeof(std::uint64_t));
  return out;
}

std::unique_ptr<TBigInteger> TBigInteger::ModPow(const TBigInteger& e, const TBigInteger& m) const {
  if (IsNegative() || e.IsNegative()) QsUtils::RaiseError(seNotPositiveExponents);
  std::unique_ptr<TBigInteger> absolute;
  const TBigInteger* mod = &m;
  if (m.IsNegative()) {
    absolute = m.Abs();
    mod = absolute.get();
  }
  const TMag mm = ToMag(*mod);
  if (mm.empty()) throw EZeroDivide("Division by zero");
  const TMag me = ToMag(e);
  if (me.empty()) return CreateFromInt(1);
  const TMag base = ToMag(*this);
  if (mm.size() == 1 && mm[0] == 1) return CreateFromInt(0);
  // An odd modulus (an RSA prime among them) runs in Montgomery form only:
  // no Barrett constant, whose division takes time by the modulus' value.
  if (mm[0] & 1u) return FromMag(false, MontgomeryPow(base, me, PrepareMontgomery(*mod)));
  // Even modulus: square and multiply with Barrett reduction.
  mod->PrepareBarrett();
  const TMag mu = ToMag(*mod->BarrettConstant);
  TMag result{1};
  const TMag b = Mod(base, mm);
  for (int i = BitLength(me) - 1; i >= 0; --i) {
    result = BarrettMag(Mul(result, result), mm, mu);
    if ((me[i / 32] >> (i % 32)) & 1u) result = BarrettMag(Mul(result, b), mm, mu);
  }
  return FromMag(false, result);
}

namespace {

// x^-1 mod m for x below m and an odd m > 1, n limbs each, by Bernstein and
// Yang's division steps in their variable-time form (batches of 62 steps
// chosen from the low words, then one matrix product over the numbers, as
// libsecp256k1's modinv64_var arranges them; the matrix products are
// QsDivsteps' batch steps, shared with QsSafeGcd), for callers that invert
// public or blinded values; false when gcd(x, m) is not 1. The numbers are
// held in signed 62-bit limbs: f and g (|f|, |g| <= m, gcd(f, g) =
// gcd(x, m)), and d and e with d x = f and e x = g (mod m), both in
// (-2m, m); f ends at the gcd (up to sign) when g reaches 0.
bool DivstepInverse(const TLimbs& x, const TLimbs& m, TLimbs& result) {
  using i64 = std::int64_t;
  using QsDivsteps::M62;
  const int n = static_cast<int>(m.size());
  using TSigned = std::vector<i64, TWipingAllocator<i64>>;  // wiped as TLimbs are
  const int k = 64 * n / 62 + 2;  // room for 64 n + 2 signed bits
  // Signed 62-bit limbs of a non-negative number of n limbs.
  auto toSigned = [&](const TLimbs& a) {
    TSigned r(static_cast<std::size_t>(k), 0);
    for (int i = 0; i < k; ++i) {
      const int bit = 62 * i, word = bit / 64, off = bit % 64;
      std::uint64_t v = word < n ? a[word] >> off : 0;
      if (off > 2 && word + 1 < n) v |= a[word + 1] << (64 - off);
      r[i] = static_cast<i64>(v & M62);
    }
    return r;
  };
  const TSigned mod = toSigned(m);
  TSigned f = mod, g = toSigned(x), d(static_cast<std::size_t>(k), 0), e(static_cast<std::size_t>(k), 0);
  e[0] = 1;
  // m^-1 mod 2^62 by Newton's iteration (right to 3 bits for an odd m).
  std::uint64_t inv = m[0];
  for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
  const std::uint64_t inv62 = inv & M62;
  i64 eta = -1;
  int len = k;
  for (;;) {
    // 62 division steps on the low words: the matrix (u v; q r), scaled by
    // 2^62, with which t (f, g) = 2^62 (f', g').
    std::uint64_t u = 1, v = 0, q = 0, r = 1, fl = static_cast<std::uint64_t>(f[0]),
                  gl = static_cast<std::uint64_t>(g[0]);
    int left = 62;
    for (;;) {
      const int zeros = __builtin_ctzll(gl | (~std::uint64_t{0} << left));
      gl >>= zeros;
      u <<= zeros;
      v <<= zeros;
      eta -= zeros;
      left -= zeros;
      if (left == 0) break;
      std::uint64_t w;
      if (eta < 0) {
        eta = -eta;
        std::uint64_t t = fl;
        fl = gl;
        gl = 0 - t;
        t = u;
        u = q;
        q = 0 - t;
        t = v;
        v = r;
        r = 0 - t;
        const int limit = std::min(static_cast<int>(eta) + 1, left);
        const std::uint64_t mask = (~std::uint64_t{0} >> (64 - limit)) & 63u;
        w = (fl * gl * (fl * fl - 2)) & mask;
      } else {
        const int limit = std::min(static_cast<int>(eta) + 1, left);
        const std::uint64_t mask = (~std::uint64_t{0} >> (64 - limit)) & 15u;
        w = fl + (((fl + 1) & 4) << 1);
        w = (0 - w * gl) & mask;
      }
      gl += fl * w;
      q += u * w;
      r += v * w;
    }
    const QsDivsteps::TMatrix t{static_cast<i64>(u), static_cast<i64>(v), static_cast<i64>(q), static_cast<i64>(r)};
    // (d, e) := t (d, e) / 2^62 mod m, kept in (-2m, m); (f, g) := t (f, g)
    // / 2^62 over their len limbs.
    QsDivsteps::UpdateDE(d.data(), e.data(), k, t, mod.data(), inv62);
    QsDivsteps::UpdateFG(f.data(), g.data(), len, t);
    bool gZero = true;
    for (int i = 0; i < len && gZero; ++i) gZero = g[i] == 0;
    if (gZero) break;
    // Both tops a mere sign extension: one limb shorter.
    const i64 fn = f[len - 1], gn = g[len - 1];
    if (len > 1 && (fn ^ (fn >> 63)) == 0 && (gn ^ (gn >> 63)) == 0) {
      f[len - 2] = static_cast<i64>(static_cast<std::uint64_t>(f[len - 2]) | (static_cast<std::uint64_t>(fn) << 62));
      g[len - 2] = static_cast<i64>(static_cast<std::uint64_t>(g[len - 2]) | (static_cast<std::uint64_t>(gn) << 62));
      --len;
    }
  }
  // f = +-gcd: an inverse only for +-1 (lower limbs all ones or zero below
  // a top limb of the sign alone).
  const i64 sign = f[len - 1] >> 63;
  for (int i = 0; i < len; ++i) {
    const i64 want = i == len - 1 ? (sign ? -1 : (len == 1 ? 1 : 0)) : (sign ? static_cast<i64>(M62) : (i == 0 ? 1 : 0));
    if (f[i] != want) return false;
  }
  // d as a two's-complement number of `words` limbs (its limbs below the
  // top are 62-bit fields, the top one signed), times the sign of f, then
  // brought into [0, m) from (-2m, m).
  const int words = 62 * k / 64 + 2;
  TLimbs value(static_cast<std::size_t>(words), 0);
  for (int i = 0; i < k; ++i) {
    const int bit = 62 * i, word = bit / 64, off = bit % 64;
    const std::uint64_t limb = static_cast<std::uint64_t>(d[i]);
    value[word] |= limb << off;
    if (i < k - 1) {
      if (off > 2) value[word + 1] |= limb >> (64 - off);
    } else {
      // The top limb with its sign carried up through every higher word.
      const std::uint64_t ext = d[i] < 0 ? ~std::uint64_t{0} : 0;
      if (off > 0) value[word + 1] |= (limb >> (64 - off)) | (ext << off);
      else value[word + 1] |= ext;
      for (int w = word + 2; w < words; ++w) value[w] = ext;
    }
  }
  auto addTo = [&](const std::uint64_t* add, std::uint64_t addTop, bool negateFirst) {
    // value := (negateFirst ? -value : value) + add (n limbs, then addTop above).
    u128 acc = negateFirst ? 1 : 0;
    for (int i = 0; i < words; ++i) {
      const std::uint64_t vi = negateFirst ? ~value[i] : value[i];
      const std::uint64_t ai = add ? (i < n ? add[i] : addTop) : 0;
      acc += static_cast<u128>(vi) + ai;
      value[i] = static_cast<std::uint64_t>(acc);
      acc >>= 64;
    }
  };
  TLimbs negM(static_cast<std::size_t>(n), 0);
  {
    u128 acc = 1;
    for (int i = 0; i < n; ++i) {
      acc += static_cast<u128>(~m[i]);
      negM[i] = static_cast<std::uint64_t>(acc);
      acc >>= 64;
    }
  }
  if (sign) addTo(nullptr, 0, true);
  auto negative = [&] { return static_cast<i64>(value[words - 1]) < 0; };
  auto atLeastM = [&] {
    for (int i = words - 1; i >= n; --i)
      if (value[i]) return true;
    for (int i = n - 1; i >= 0; --i)
      if (value[i] != m[i]) return value[i] > m[i];
    return true;
  };
  while (negative()) addTo(m.data(), 0, false);
  while (atLeastM()) addTo(negM.data(), ~std::uint64_t{0}, false);
  result.assign(value.begin(), value.begin() + n);
  return true;
}

}  // namespace

std::unique_ptr<TBigInteger> TBigInteger::ModInverse(const TBigInteger& m) const {
  const TMag mm = ToMag(m);
  if (mm.empty()) QsUtils::RaiseError(seValueHasNoInverse);
  if (!IsNegative() && ToMag(*this) == TMag{1}) return CreateFromInt(1);
  if ((mm[0] & 1u) && !(mm.size() == 1 && mm[0] == 1)) {
    // An odd modulus: division steps on limbs.
    const int n = static_cast<int>((mm.size() + 1) / 2);
    TLimbs r;
    if (!DivstepInverse(ToLimbs(ToMag(*Modulo(m)), n), ToLimbs(mm, n), r)) QsUtils::RaiseError(seValueHasNoInverse);
    return FromMag(false, FromLimbs(r));
  }
  // Extended Euclid on (m, x mod m) with signed coefficients of x.
  TMag a = mm, b = ToMag(*Modulo(m));
  TMag p0, p1{1};  // coefficients of x for a and b
  bool n0 = false, n1 = false;
  while (!b.empty()) {
    TMag q, r;
    DivMod(a, b, &q, &r);
    // p2 = p0 - q * p1
    const TMag qp = Mul(q, p1);
    TMag p2;
    bool n2;
    if (n0 != n1) {
      p2 = QsBigIntegerMag::Add(p0, qp);
      n2 = n0;
    } else if (QsBigIntegerMag::Compare(p0, qp) >= 0) {
      p2 = Sub(p0, qp);
      n2 = n0;
    } else {
      p2 = Sub(qp, p0);
      n2 = !n0;
    }
    a = std::move(b);
    b = std::move(r);
    p0 = std::move(p1);
    n0 = n1;
    p1 = std::move(p2);
    n1 = n2;
  }
  if (a != TMag{1}) QsUtils::RaiseError(seValueHasNoInverse);
  return FromMag(n0, p0)->Modulo(m);
}

std::unique_ptr<TBigInteger> TBigInteger::GCD(const TBigInteger& a, const TBigInteger& b) {
  TMag x = ToMag(a), y = ToMag(b);
  while (!y.empty()) {
    TMag r = Mod(x, y);
    x = std::move(y);
    y = std::move(r);
  }
  return FromMag(false, x);
}

// ======================================================================
// Random numbers and primes
// ======================================================================

void TBigInteger::GenRandomBits(int n, IQsRandom* random) {
  if (!random) RaiseInternal();
  ClearCache();
  if (n < 1) {
    SetZero();
    return;
  }
  const int words = n / 32 + (n % 32 ? 1 : 0);
  TBigWords w(static_cast<std::size_t>(words) + 1, 0);
  random->Random(w.data(), 4 * words);
  const int r = n % 32;
  if (r) {
    w[words - 1] &= (1u << r) - 1;
    w[words - 1] |= 1u << (r - 1);
  } else {
    w[words - 1] |= 0xC0000000u;
  }
  w[words] = 0;
  Data = std::move(w);
  Used = words;
}

std::unique_ptr<TBigInteger> TBigInteger::GenPseudoPrime(int bits, int confidence, IQsRandom* random) {
  if (!random) RaiseInternal();
  if (bits < 2) QsUtils::RaiseError(seInvalidInputArgs);
  const int words = (bits + 31) / 32;
  TBigWords os(static_cast<std::size_t>(words));
  for (;;) {
    auto candidate = std::make_unique<TBigInteger>();
    candidate->GenRandomBits(bits, random);
    // Mix in the operating system's generator below the fixed top bits.
    QsRNG::OSRandomBytes(os.data(), os.size() * 4);
    const int keep = bits % 32 ? bits - 1 : bits - 2;  // bits left to chance
    for (int i = 0; i < words; ++i) {
      const int low = 32 * i;
      std::uint32_t mask = keep >= low + 32 ? 0xFFFFFFFFu : (keep > low ? (1u << (keep - low)) - 1 : 0u);
      candidate->Data[i] ^= os[i] & mask;
    }
    candidate->Data[0] |= 1u;
    if (candidate->IsProbablePrime(confidence)) return candidate;
  }
}

bool TBigInteger::IsProbablePrime(int confidence) const {
  const TMag v = ToMag(*this);
  for (std::uint16_t p : SmallPrimes) {
    if (QsBigIntegerMag::Compare(TMag{p}, v) >= 0) break;
    if (DivWord(v, p, nullptr) == 0) return false;
  }
  return RabinMillerTest(confidence);
}

bool TBigInteger::RabinMillerTest(int confidence) const {
  RefPtr<IQsRandom> random = GetModuleRandom();
  if (!random) RaiseInternal();
  auto v = Abs();
  const TMag mv = ToMag(*v);
  if (mv.size() <= 1) {
    const std::uint32_t x = mv.empty() ? 0 : mv[0];
    if (x < 2) return false;
    if (x < 4) return true;
  }
  if (!(mv[0] & 1u)) return false;
  if (confidence < 1) return true;
  auto vMinus1 = v->SubtractInt(1);
  int s = 0;
  while (!vMinus1->TestBit(s)) ++s;
  auto t = vMinus1->ShiftRight(s);
  const int vBits = BitLength(mv);
  for (int round = 0; round < confidence; ++round) {
    // A witness in [2, v - 2].
    std::unique_ptr<TBigInteger> a;
    for (;;) {
      std::uint32_t draw;
      int w;
      do {
        random->Random(&draw, 4);
        w = static_cast<int>((draw & 0x7FFFFFFFu) % static_cast<std::uint32_t>(vBits + 1));
      } while (w < 2);
      auto raw = std::make_unique<TBigInteger>();
      raw->GenRandomBits(w, random.Get());
      a = raw->Modulo(*v);
      const TMag ma = ToMag(*a);
      if (BitLength(ma) > 1 && a->NotEquals(vMinus1.get())) break;
    }
    if (!GCD(*a, *v)->Equals(CreateFromInt(1).get())) return false;
    auto b = a->ModPow(*t, *v);
    if (ToMag(*b) == TMag{1} || b->Equals(vMinus1.get())) continue;
    bool passed = false;
    for (int j = 1; j < s; ++j) {
      b = b->Multiply(*b)->Modulo(*v);
      if (b->Equals(vMinus1.get())) {
        passed = true;
        break;
      }
    }
    if (!passed) return false;
  }
  return true;
}

namespace QsBigInteger {

void Initialize() {
  TLock guard(ModuleLock);
  ModuleRandom = RefPtr<IQsRandom>(new TQsRandomLFSR());
}

void Finalize() {
  TLock guard(ModuleLock);
  ModuleRandom.Reset();
}

}  // namespace QsBigInteger
