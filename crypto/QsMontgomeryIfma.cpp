// AVX-512 IFMA Montgomery exponentiation (radix 2^52) for 1024- to
// 4096-bit odd moduli.
//
// A number of L = 4 V limbs lives in V 256-bit vectors. The product is the
// "almost Montgomery" one: for a, b < 2m it returns a value below 2m that is
// congruent to a b / 2^(52 L); 4m < 2^(52 L) holds for every modulus of the
// served sizes, so results stay valid inputs and only the last step reduces
// fully. Each of the L rounds adds the low halves of a * b[i] and m * y,
// drops the lowest limb (divisible by 2^52 by the choice of y), adds the
// high halves and carries the dropped limb's overflow in a scalar. Lanes
// hold sums of fewer than 4 L terms below 2^52, so they never overflow 64
// bits; one carry pass at the end brings every limb below 2^52 again, as
// the multiplier instructions read only the low 52 bits of their operands.
#include "crypto/QsMontgomeryIfma.h"

#include <immintrin.h>

#include "crypto/QsCpuFeatures.h"

#define QS_TARGET_IFMA __attribute__((target("avx512f,avx512vl,avx512ifma")))

namespace QsMontgomeryIfma {

namespace {

constexpr std::uint64_t Mask52 = (std::uint64_t(1) << 52) - 1;
using u128 = unsigned __int128;

// out := a * b / 2^(52 L) mod m, below 2m for a, b < 2m (limbs below 2^52).
// out may alias a or b.
template <int V>
QS_TARGET_IFMA inline __attribute__((always_inline)) void AlmostMontMul(std::uint64_t* out, const std::uint64_t* a,
                                                                       const std::uint64_t* b,
                                                                       const std::uint64_t* m, std::uint64_t k0) {
  constexpr int L = 4 * V;
  const __m256i zero = _mm256_setzero_si256();
  __m256i A[V], M[V], R[V];
  for (int v = 0; v < V; ++v) {
    A[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * v));
    M[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4 * v));
    R[v] = zero;
  }
  const std::uint64_t a0 = a[0], a1 = a[1], m0 = m[0], m1 = m[1];
  // The scalar side keeps limb 0 of R (r0, the vector's lane 0 without the
  // owed carry) one round ahead of the vectors, from limb 1 of R and the
  // products' lowest limbs, so the choice of y never waits for the vectors.
  std::uint64_t carry = 0;  // owed to limb 0 of R
  std::uint64_t r0 = 0;
  for (int i = 0; i < L; ++i) {
    const std::uint64_t bi = b[i];
    const std::uint64_t r1 = static_cast<std::uint64_t>(_mm256_extract_epi64(R[0], 1));
    const u128 pa0 = static_cast<u128>(a0) * bi;
    const std::uint64_t t = r0 + carry + (static_cast<std::uint64_t>(pa0) & Mask52);
    const std::uint64_t y = (t * k0) & Mask52;
    const u128 pm0 = static_cast<u128>(m0) * y;
    carry = (t + (static_cast<std::uint64_t>(pm0) & Mask52)) >> 52;
    r0 = r1 + ((a1 * bi) & Mask52) + ((m1 * y) & Mask52) + static_cast<std::uint64_t>(pa0 >> 52) +
         static_cast<std::uint64_t>(pm0 >> 52);
    const __m256i B = _mm256_set1_epi64x(static_cast<long long>(bi));
    const __m256i Y = _mm256_set1_epi64x(static_cast<long long>(y));
    for (int v = 0; v < V; ++v) {
      R[v] = _mm256_madd52lo_epu64(R[v], A[v], B);
      R[v] = _mm256_madd52lo_epu64(R[v], M[v], Y);
    }
    for (int v = 0; v < V - 1; ++v) R[v] = _mm256_alignr_epi64(R[v + 1], R[v], 1);
    R[V - 1] = _mm256_alignr_epi64(zero, R[V - 1], 1);
    for (int v = 0; v < V; ++v) {
      R[v] = _mm256_madd52hi_epu64(R[v], A[v], B);
      R[v] = _mm256_madd52hi_epu64(R[v], M[v], Y);
    }
  }
  for (int v = 0; v < V; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * v), R[v]);
  std::uint64_t c = carry;
  for (int j = 0; j < L; ++j) {
    c += out[j];
    out[j] = c & Mask52;
    c >>= 52;
  }
}

// x := x - m when x >= m, else x unchanged (n limbs, constant time).
void SubtractIfAtLeast(std::uint64_t* x, const std::uint64_t* m, int n) {
  std::uint64_t borrow = 0;
  TLimbs d(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    const unsigned __int128 diff = static_cast<unsigned __int128>(x[j]) - m[j] - borrow;
    d[j] = static_cast<std::uint64_t>(diff);
    borrow = static_cast<std::uint64_t>(diff >> 64) & 1u;
  }
  const std::uint64_t useDiff = 0 - (borrow ^ 1u);
  for (int j = 0; j < n; ++j) x[j] = (d[j] & useDiff) | (x[j] & ~useDiff);
}

template <int V>
QS_TARGET_IFMA void Pow(std::uint64_t* result, const TLimbs& b, const TMag& exp, const TMontgomeryContext& c) {
  constexpr int L = 4 * V;
  const int n = c.N;
  const std::uint64_t k0 = c.N0 & Mask52;
  const int bits = static_cast<int>(32 * exp.size());
  const int w = QsBigIntegerMag::WindowBits(bits);
  const int entries = 1 << w;
  // m, RR52, the base, 1, the accumulator and the selected entry, then the
  // table.
  TLimbs work(static_cast<std::size_t>(6 + entries) * L, 0);
  std::uint64_t* m = &work[0];
  std::uint64_t* rr = &work[L];
  std::uint64_t* base = &work[2 * L];
  std::uint64_t* one = &work[3 * L];
  std::uint64_t* acc = &work[4 * L];
  std::uint64_t* sel = &work[5 * L];
  std::uint64_t* table = &work[6 * L];
  ToRadix52(c.M.data(), n, m, L);
  ToRadix52(c.RR52.data(), n, rr, L);
  ToRadix52(b.data(), n, base, L);
  one[0] = 1;
  AlmostMontMul<V>(&table[0], rr, one, m, k0);  // R mod m
  AlmostMontMul<V>(&table[L], base, rr, m, k0);
  for (int i = 2; i < entries; ++i) AlmostMontMul<V>(&table[i * L], &table[(i - 1) * L], &table[L], m, k0);
  for (int j = 0; j < L; ++j) acc[j] = table[j];
  auto expBit = [&](int i) -> std::uint64_t { return i < bits ? (exp[i / 32] >> (i % 32)) & 1u : 0u; };
  const int windows = (bits + w - 1) / w;
  for (int win = windows - 1; win >= 0; --win) {
    if (win != windows - 1)
      for (int k = 0; k < w; ++k) AlmostMontMul<V>(acc, acc, acc, m, k0);
    std::uint64_t digit = 0;
    for (int k = w - 1; k >= 0; --k) digit = (digit << 1) | expBit(win * w + k);
    __m256i S[V];
    for (int v = 0; v < V; ++v) S[v] = _mm256_setzero_si256();
    for (int e = 0; e < entries; ++e) {
      // All ones when e == digit (both below 2^5, so the difference's sign
      // bit is set only for 0 - 1).
      const std::uint64_t mask = 0 - (((static_cast<std::uint64_t>(e) ^ digit) - 1) >> 63);
      const __m256i vm = _mm256_set1_epi64x(static_cast<long long>(mask));
      for (int v = 0; v < V; ++v)
        S[v] = _mm256_or_si256(
            S[v], _mm256_and_si256(vm, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&table[e * L + 4 * v]))));
    }
    for (int v = 0; v < V; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(sel + 4 * v), S[v]);
    AlmostMontMul<V>(acc, acc, sel, m, k0);
  }
  // Out of Montgomery form: a b / R for b = 1 is at most m.
  AlmostMontMul<V>(acc, acc, one, m, k0);
  FromRadix52(acc, L, result, n);
  SubtractIfAtLeast(result, c.M.data(), n);
}

}  // namespace

int RadixLimbs(int n) {
  switch (n) {
    case 16: return 20;
    case 32: return 40;
    case 48: return 60;
    case 64: return 80;
    default: return 0;
  }
}

bool Usable(const TMontgomeryContext& c) {
  using namespace QsCpuFeatures;
  return c.L52 != 0 && !c.RR52.empty() && Has(cfAVX512F | cfAVX512VL | cfAVX512IFMA);
}

TLimbs PowLimbs(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c) {
  TLimbs r(static_cast<std::size_t>(c.N), 0);
  switch (c.L52) {
    case 20: Pow<5>(r.data(), b, exp, c); break;
    case 40: Pow<10>(r.data(), b, exp, c); break;
    case 60: Pow<15>(r.data(), b, exp, c); break;
    case 80: Pow<20>(r.data(), b, exp, c); break;
    default: break;
  }
  return r;
}

void ToRadix52(const std::uint64_t* x, int n, std::uint64_t* out, int l) {
  for (int j = 0; j < l; ++j) {
    const int bit = 52 * j, word = bit / 64, off = bit % 64;
    std::uint64_t v = word < n ? x[word] >> off : 0;
    if (off > 12 && word + 1 < n) v |= x[word + 1] << (64 - off);
    out[j] = v & Mask52;
  }
}

void FromRadix52(const std::uint64_t* y, int l, std::uint64_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0;
  for (int j = 0; j < l; ++j) {
    const int bit = 52 * j, word = bit / 64, off = bit % 64;
    if (word < n) out[word] |= y[j] << off;
    if (off > 12 && word + 1 < n) out[word + 1] |= y[j] >> (64 - off);
  }
}

}  // namespace QsMontgomeryIfma
