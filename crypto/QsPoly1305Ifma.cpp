// The eight-way Poly1305 kernel on AVX-512 IFMA: h in three 44-bit limbs
// (44, 44 and 42 bits) per 64-bit lane, eight chunks in flight, each lane
// multiplied by r^8 per step with the 52-bit multiply-add instructions, and
// finally lane by lane by r^8 .. r. The low and high halves of each
// 52 x 52-bit product are gathered in separate sums; a high half sits 8 bits
// above the next limb's weight (2^52 = 2^44 * 2^8), and the one above the
// top limb wraps around times 5 * 2^10 (2^140 = 2^130 * 2^10).
#include <immintrin.h>

#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsPoly1305Core.h"

#define QS_TARGET_IFMA __attribute__((target("avx512f,avx512ifma")))

namespace QsPoly1305Core {

static_assert(IfmaFeatures == (QsCpuFeatures::cfAVX512F | QsCpuFeatures::cfAVX512IFMA), "feature bits");

namespace {

constexpr std::uint64_t M44 = (std::uint64_t(1) << 44) - 1, M42 = (std::uint64_t(1) << 42) - 1;

// GCC 12's AVX-512 headers start some intrinsics from an undefined register
// (_mm512_undefined_epi32) and then warn about it when they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The three limbs of eight 16-byte chunks with the 2^128 bit. The 64-bit
// unpacks work within 128-bit lanes, so the lanes hold chunks 0, 4, 1, 5,
// 2, 6, 3, 7 in this order.
QS_TARGET_IFMA inline void LoadChunks(const std::uint8_t* m, __m512i l[3]) {
  const __m512i x0 = _mm512_loadu_si512(m), x1 = _mm512_loadu_si512(m + 64);
  const __m512i lo = _mm512_unpacklo_epi64(x0, x1), hi = _mm512_unpackhi_epi64(x0, x1);
  const __m512i m44 = _mm512_set1_epi64(static_cast<long long>(M44));
  l[0] = _mm512_and_si512(lo, m44);
  l[1] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 44), _mm512_slli_epi64(hi, 20)), m44);
  l[2] = _mm512_or_si512(_mm512_srli_epi64(hi, 24), _mm512_set1_epi64(1ll << 40));
}

// h := h * r lane by lane (s1 = 20 r1, s2 = 20 r2), carried lazily: limbs
// below 2^44 + 2^17, 2^44 and 2^42 afterwards; inputs below 2^52.
QS_TARGET_IFMA inline void MulLanes(__m512i h[3], const __m512i r[3], const __m512i s1, const __m512i s2) {
  const __m512i z = _mm512_setzero_si512();
  __m512i l0 = _mm512_madd52lo_epu64(z, h[0], r[0]), h0 = _mm512_madd52hi_epu64(z, h[0], r[0]);
  __m512i l1 = _mm512_madd52lo_epu64(z, h[0], r[1]), h1 = _mm512_madd52hi_epu64(z, h[0], r[1]);
  __m512i l2 = _mm512_madd52lo_epu64(z, h[0], r[2]), h2 = _mm512_madd52hi_epu64(z, h[0], r[2]);
  l0 = _mm512_madd52lo_epu64(l0, h[1], s2);
  h0 = _mm512_madd52hi_epu64(h0, h[1], s2);
  l1 = _mm512_madd52lo_epu64(l1, h[1], r[0]);
  h1 = _mm512_madd52hi_epu64(h1, h[1], r[0]);
  l2 = _mm512_madd52lo_epu64(l2, h[1], r[1]);
  h2 = _mm512_madd52hi_epu64(h2, h[1], r[1]);
  l0 = _mm512_madd52lo_epu64(l0, h[2], s1);
  h0 = _mm512_madd52hi_epu64(h0, h[2], s1);
  l1 = _mm512_madd52lo_epu64(l1, h[2], s2);
  h1 = _mm512_madd52hi_epu64(h1, h[2], s2);
  l2 = _mm512_madd52lo_epu64(l2, h[2], r[0]);
  h2 = _mm512_madd52hi_epu64(h2, h[2], r[0]);
  // e0 = l0 + 5120 h2, e1 = l1 + 256 h0, e2 = l2 + 256 h1.
  __m512i e0 = _mm512_add_epi64(l0, _mm512_add_epi64(_mm512_slli_epi64(h2, 12), _mm512_slli_epi64(h2, 10)));
  __m512i e1 = _mm512_add_epi64(l1, _mm512_slli_epi64(h0, 8));
  __m512i e2 = _mm512_add_epi64(l2, _mm512_slli_epi64(h1, 8));
  const __m512i m44 = _mm512_set1_epi64(static_cast<long long>(M44)), m42 = _mm512_set1_epi64(static_cast<long long>(M42));
  e1 = _mm512_add_epi64(e1, _mm512_srli_epi64(e0, 44));
  e0 = _mm512_and_si512(e0, m44);
  e2 = _mm512_add_epi64(e2, _mm512_srli_epi64(e1, 44));
  e1 = _mm512_and_si512(e1, m44);
  const __m512i c = _mm512_srli_epi64(e2, 42);
  e2 = _mm512_and_si512(e2, m42);
  e0 = _mm512_add_epi64(e0, _mm512_add_epi64(c, _mm512_slli_epi64(c, 2)));  // + 5c
  h[0] = e0;
  h[1] = e1;
  h[2] = e2;
}

}  // namespace

QS_TARGET_IFMA void BlocksIfma(std::uint64_t h[3], const std::uint64_t rpow[8][3], const std::uint8_t* m,
                               std::size_t blocks) {
  __m512i r8[3], acc[3], msg[3];
  for (int i = 0; i < 3; ++i) r8[i] = _mm512_set1_epi64(static_cast<long long>(rpow[7][i]));
  const __m512i s81 = _mm512_set1_epi64(static_cast<long long>(rpow[7][1] * 20));
  const __m512i s82 = _mm512_set1_epi64(static_cast<long long>(rpow[7][2] * 20));
  LoadChunks(m, acc);
  for (int i = 0; i < 3; ++i) acc[i] = _mm512_add_epi64(acc[i], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(h[i])));
  m += 128;
  blocks -= 8;
  for (; blocks >= 8; blocks -= 8, m += 128) {
    MulLanes(acc, r8, s81, s82);
    LoadChunks(m, msg);
    for (int i = 0; i < 3; ++i) acc[i] = _mm512_add_epi64(acc[i], msg[i]);
  }
  // Chunk j of the last eight times r^(8 - j) (lanes hold chunks 0, 4, 1,
  // 5, 2, 6, 3, 7), then the lanes summed.
  static const int power[8] = {7, 3, 6, 2, 5, 1, 4, 0};  // index into rpow per lane
  alignas(64) std::uint64_t v[3][8], w[2][8];
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 3; ++i) v[i][j] = rpow[power[j]][i];
    w[0][j] = rpow[power[j]][1] * 20;
    w[1][j] = rpow[power[j]][2] * 20;
  }
  __m512i rf[3];
  for (int i = 0; i < 3; ++i) rf[i] = _mm512_load_si512(v[i]);
  MulLanes(acc, rf, _mm512_load_si512(w[0]), _mm512_load_si512(w[1]));
  std::uint64_t sum[3];
  for (int i = 0; i < 3; ++i) sum[i] = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(acc[i]));
  sum[1] += sum[0] >> 44;
  sum[0] &= M44;
  sum[2] += sum[1] >> 44;
  sum[1] &= M44;
  const std::uint64_t c = sum[2] >> 42;
  sum[2] &= M42;
  sum[0] += c * 5;
  sum[1] += sum[0] >> 44;
  sum[0] &= M44;
  for (int i = 0; i < 3; ++i) h[i] = sum[i];
  QsCryptoBytes::SecureZero(v, sizeof v);
  QsCryptoBytes::SecureZero(w, sizeof w);
}

#pragma GCC diagnostic pop

void Mul44(const std::uint64_t a[3], const std::uint64_t b[3], std::uint64_t out[3]) {
  using u128 = unsigned __int128;
  const std::uint64_t s1 = b[1] * 20, s2 = b[2] * 20;
  u128 d0 = u128(a[0]) * b[0] + u128(a[1]) * s2 + u128(a[2]) * s1;
  u128 d1 = u128(a[0]) * b[1] + u128(a[1]) * b[0] + u128(a[2]) * s2;
  u128 d2 = u128(a[0]) * b[2] + u128(a[1]) * b[1] + u128(a[2]) * b[0];
  d1 += static_cast<std::uint64_t>(d0 >> 44);
  std::uint64_t r0 = static_cast<std::uint64_t>(d0) & M44;
  d2 += static_cast<std::uint64_t>(d1 >> 44);
  std::uint64_t r1 = static_cast<std::uint64_t>(d1) & M44;
  const std::uint64_t c = static_cast<std::uint64_t>(d2 >> 42);
  std::uint64_t r2 = static_cast<std::uint64_t>(d2) & M42;
  r0 += c * 5;
  r1 += r0 >> 44;
  r0 &= M44;
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
}

}  // namespace QsPoly1305Core
