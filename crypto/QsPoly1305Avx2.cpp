// The four-way AVX2 Poly1305 kernel and the 26-bit-limb multiplication its
// key powers are built with.
#include <immintrin.h>

#include "crypto/QsCryptoBytes.h"
#include "crypto/QsPoly1305Core.h"

#define QS_TARGET_AVX2 __attribute__((target("avx2")))

namespace QsPoly1305Core {

namespace {

constexpr std::uint64_t M26 = 0x3FFFFFF;
alignas(32) const std::uint64_t Mask26[4] = {M26, M26, M26, M26};
alignas(32) const std::uint64_t Bit24[4] = {1u << 24, 1u << 24, 1u << 24, 1u << 24};

// The five limbs of four 16-byte chunks with the 2^128 bit. The lanes hold
// chunks 0, 2, 1, 3 in this order (the 64-bit unpacks work within 128-bit
// halves); the final powers follow that order.
QS_TARGET_AVX2 inline void LoadChunks(const std::uint8_t* m, __m256i l[5]) {
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32));
  const __m256i lo = _mm256_unpacklo_epi64(x0, x1), hi = _mm256_unpackhi_epi64(x0, x1);
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(M26));
  l[0] = _mm256_and_si256(lo, mask);
  l[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
  l[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
  l[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
  l[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1ll << 24));
}

QS_TARGET_AVX2 inline __m256i mul(__m256i a, __m256i b) { return _mm256_mul_epu32(a, b); }

QS_TARGET_AVX2 inline __m256i lanes(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return _mm256_set_epi64x(static_cast<long long>(d), static_cast<long long>(c), static_cast<long long>(b),
                           static_cast<long long>(a));
}

// h := h * r lane by lane (r, s = 5 r per lane), partially carried.
QS_TARGET_AVX2 inline void MulLanes(__m256i h[5], const __m256i r[5], const __m256i s[5]) {
  __m256i d0 = _mm256_add_epi64(_mm256_add_epi64(mul(h[0], r[0]), mul(h[1], s[4])),
                                _mm256_add_epi64(_mm256_add_epi64(mul(h[2], s[3]), mul(h[3], s[2])), mul(h[4], s[1])));
  __m256i d1 = _mm256_add_epi64(_mm256_add_epi64(mul(h[0], r[1]), mul(h[1], r[0])),
                                _mm256_add_epi64(_mm256_add_epi64(mul(h[2], s[4]), mul(h[3], s[3])), mul(h[4], s[2])));
  __m256i d2 = _mm256_add_epi64(_mm256_add_epi64(mul(h[0], r[2]), mul(h[1], r[1])),
                                _mm256_add_epi64(_mm256_add_epi64(mul(h[2], r[0]), mul(h[3], s[4])), mul(h[4], s[3])));
  __m256i d3 = _mm256_add_epi64(_mm256_add_epi64(mul(h[0], r[3]), mul(h[1], r[2])),
                                _mm256_add_epi64(_mm256_add_epi64(mul(h[2], r[1]), mul(h[3], r[0])), mul(h[4], s[4])));
  __m256i d4 = _mm256_add_epi64(_mm256_add_epi64(mul(h[0], r[4]), mul(h[1], r[3])),
                                _mm256_add_epi64(_mm256_add_epi64(mul(h[2], r[2]), mul(h[3], r[1])), mul(h[4], r[0])));
  // Carries in two interleaved chains (d0 -> d1 -> d2 -> d3 and
  // d3 -> d4 -> 5 d0 -> d1), which leaves every limb below 2^26 but d1 and
  // d4 a little above: enough for the next multiplication.
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(M26));
  __m256i c0 = _mm256_srli_epi64(d0, 26), c3 = _mm256_srli_epi64(d3, 26);
  d0 = _mm256_and_si256(d0, mask);
  d3 = _mm256_and_si256(d3, mask);
  d1 = _mm256_add_epi64(d1, c0);
  d4 = _mm256_add_epi64(d4, c3);
  c0 = _mm256_srli_epi64(d1, 26);
  c3 = _mm256_srli_epi64(d4, 26);
  d1 = _mm256_and_si256(d1, mask);
  d4 = _mm256_and_si256(d4, mask);
  d2 = _mm256_add_epi64(d2, c0);
  d0 = _mm256_add_epi64(d0, _mm256_add_epi64(c3, _mm256_slli_epi64(c3, 2)));  // + 5 c3
  c0 = _mm256_srli_epi64(d2, 26);
  c3 = _mm256_srli_epi64(d0, 26);
  d2 = _mm256_and_si256(d2, mask);
  d0 = _mm256_and_si256(d0, mask);
  d3 = _mm256_add_epi64(d3, c0);
  d1 = _mm256_add_epi64(d1, c3);
  c0 = _mm256_srli_epi64(d3, 26);
  d3 = _mm256_and_si256(d3, mask);
  d4 = _mm256_add_epi64(d4, c0);
  h[0] = d0;
  h[1] = d1;
  h[2] = d2;
  h[3] = d3;
  h[4] = d4;
}

}  // namespace

void Mul26(const std::uint64_t a[5], const std::uint64_t b[5], std::uint64_t out[5]) {
  const std::uint64_t s1 = b[1] * 5, s2 = b[2] * 5, s3 = b[3] * 5, s4 = b[4] * 5;
  std::uint64_t d[5];
  d[0] = a[0] * b[0] + a[1] * s4 + a[2] * s3 + a[3] * s2 + a[4] * s1;
  d[1] = a[0] * b[1] + a[1] * b[0] + a[2] * s4 + a[3] * s3 + a[4] * s2;
  d[2] = a[0] * b[2] + a[1] * b[1] + a[2] * b[0] + a[3] * s4 + a[4] * s3;
  d[3] = a[0] * b[3] + a[1] * b[2] + a[2] * b[1] + a[3] * b[0] + a[4] * s4;
  d[4] = a[0] * b[4] + a[1] * b[3] + a[2] * b[2] + a[3] * b[1] + a[4] * b[0];
  std::uint64_t c = 0;
  for (int i = 0; i < 5; ++i) {
    d[i] += c;
    c = d[i] >> 26;
    d[i] &= M26;
  }
  d[0] += c * 5;
  c = d[0] >> 26;
  d[0] &= M26;
  d[1] += c;
  for (int i = 0; i < 5; ++i) out[i] = d[i];
}

// The loop of BlocksAvx2: n times acc := acc * r^4 + the next four chunks
// at m, lane by lane. Left to the compiler, the five accumulators, five
// products, the message limbs and ten powers spill into every step; here
// they are pinned: h0..h4 in ymm0..4, the products d0..d4 in ymm5..9,
// temporaries in ymm10..14, the limb mask in ymm15, and the powers
// (r0..r4, then 5 r1 .. 5 r4) read from memory by the multiplications. The
// carries run in two interleaved chains (d3 -> d4 -> d0 -> d1 and
// d0 -> d1 -> d2 -> d3 -> d4), leaving the limbs below 2^26 but d1 and d4
// a little above, enough for the next step.
#define QS_MUL(P, H, D) "vpmuludq " #P "*32(%[rs]), %%ymm" #H ", %%ymm" #D "\n\t"
#define QS_MULADD(P, H, D) QS_MUL(P, H, 10) "vpaddq %%ymm10, %%ymm" #D ", %%ymm" #D "\n\t"
#define QS_CARRY(FROM, TO, T)                          \
  "vpsrlq $26, %%ymm" #FROM ", %%ymm" #T "\n\t"        \
  "vpand %%ymm15, %%ymm" #FROM ", %%ymm" #FROM "\n\t"  \
  "vpaddq %%ymm" #T ", %%ymm" #TO ", %%ymm" #TO "\n\t"
QS_TARGET_AVX2 void StepsAvx2(__m256i (&acc)[5], const __m256i (&rs)[9], const std::uint8_t* m, std::size_t n) {
  __asm__(
      "vmovdqa 0*32(%[h]), %%ymm0\n\t"
      "vmovdqa 1*32(%[h]), %%ymm1\n\t"
      "vmovdqa 2*32(%[h]), %%ymm2\n\t"
      "vmovdqa 3*32(%[h]), %%ymm3\n\t"
      "vmovdqa 4*32(%[h]), %%ymm4\n\t"
      "vmovdqa %[mask], %%ymm15\n\t"
      "1:\n\t"
      // d := h * r^4 (powers: 0..4 r0..r4, 5..8 5 r1..5 r4).
      QS_MUL(0, 2, 7) QS_MUL(1, 2, 8) QS_MUL(2, 2, 9) QS_MUL(7, 2, 5) QS_MUL(8, 2, 6)
      QS_MULADD(0, 0, 5) QS_MULADD(1, 0, 6) QS_MULADD(2, 0, 7) QS_MULADD(3, 0, 8) QS_MULADD(4, 0, 9)
      QS_MULADD(0, 1, 6) QS_MULADD(1, 1, 7) QS_MULADD(2, 1, 8) QS_MULADD(3, 1, 9) QS_MULADD(8, 1, 5)
      QS_MULADD(0, 3, 8) QS_MULADD(1, 3, 9) QS_MULADD(6, 3, 5) QS_MULADD(7, 3, 6) QS_MULADD(8, 3, 7)
      QS_MULADD(0, 4, 9) QS_MULADD(5, 4, 5) QS_MULADD(6, 4, 6) QS_MULADD(7, 4, 7) QS_MULADD(8, 4, 8)
      // The next four chunks as limbs in h (lanes: chunks 0, 2, 1, 3).
      "vmovdqu (%[m]), %%ymm11\n\t"
      "vmovdqu 32(%[m]), %%ymm12\n\t"
      "vpunpcklqdq %%ymm12, %%ymm11, %%ymm13\n\t"
      "vpunpckhqdq %%ymm12, %%ymm11, %%ymm14\n\t"
      "vpand %%ymm15, %%ymm13, %%ymm0\n\t"
      "vpsrlq $26, %%ymm13, %%ymm1\n\t"
      "vpand %%ymm15, %%ymm1, %%ymm1\n\t"
      "vpsrlq $52, %%ymm13, %%ymm2\n\t"
      "vpsllq $12, %%ymm14, %%ymm11\n\t"
      "vpor %%ymm11, %%ymm2, %%ymm2\n\t"
      "vpand %%ymm15, %%ymm2, %%ymm2\n\t"
      "vpsrlq $14, %%ymm14, %%ymm3\n\t"
      "vpand %%ymm15, %%ymm3, %%ymm3\n\t"
      "vpsrlq $40, %%ymm14, %%ymm4\n\t"
      "vpor %[bit24], %%ymm4, %%ymm4\n\t"
      // Carries of d, then h += d.
      QS_CARRY(8, 9, 11) QS_CARRY(5, 6, 12)
      "vpsrlq $26, %%ymm9, %%ymm11\n\t"
      "vpand %%ymm15, %%ymm9, %%ymm9\n\t"
      QS_CARRY(6, 7, 12)
      "vpaddq %%ymm11, %%ymm5, %%ymm5\n\t"
      "vpsllq $2, %%ymm11, %%ymm11\n\t"
      "vpaddq %%ymm11, %%ymm5, %%ymm5\n\t"
      QS_CARRY(7, 8, 12) QS_CARRY(5, 6, 11) QS_CARRY(8, 9, 12)
      "vpaddq %%ymm5, %%ymm0, %%ymm0\n\t"
      "vpaddq %%ymm6, %%ymm1, %%ymm1\n\t"
      "vpaddq %%ymm7, %%ymm2, %%ymm2\n\t"
      "vpaddq %%ymm8, %%ymm3, %%ymm3\n\t"
      "vpaddq %%ymm9, %%ymm4, %%ymm4\n\t"
      "add $64, %[m]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "vmovdqa %%ymm0, 0*32(%[h])\n\t"
      "vmovdqa %%ymm1, 1*32(%[h])\n\t"
      "vmovdqa %%ymm2, 2*32(%[h])\n\t"
      "vmovdqa %%ymm3, 3*32(%[h])\n\t"
      "vmovdqa %%ymm4, 4*32(%[h])\n\t"
      // [m] and [n] change in the loop before [h] and [rs] are last read:
      // early clobbers.
      : [m] "+&r"(m), [n] "+&r"(n), "+m"(acc)
      : [h] "r"(acc), [rs] "r"(rs), "m"(rs),
        [mask] "m"(Mask26), [bit24] "m"(Bit24)
      // "memory": the asm reads the 64 n bytes at m.
      : "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
#undef QS_CARRY
#undef QS_MULADD
#undef QS_MUL

QS_TARGET_AVX2 void BlocksAvx2(std::uint64_t h[5], const std::uint64_t rpow[4][5], const std::uint8_t* m,
                               std::size_t blocks) {
  alignas(32) __m256i rs[9], acc[5];
  for (int i = 0; i < 5; ++i) rs[i] = _mm256_set1_epi64x(static_cast<long long>(rpow[3][i]));
  for (int i = 1; i < 5; ++i) rs[4 + i] = _mm256_set1_epi64x(static_cast<long long>(rpow[3][i] * 5));
  LoadChunks(m, acc);
  for (int i = 0; i < 5; ++i) acc[i] = _mm256_add_epi64(acc[i], lanes(h[i], 0, 0, 0));
  if (blocks > 4) StepsAvx2(acc, rs, m + 64, blocks / 4 - 1);  // n = 0 would run 2^64 steps
  QsCryptoBytes::SecureZero(rs, sizeof rs);
  // Chunk j of the last four times r^(4 - j) (lanes hold chunks 0, 2, 1,
  // 3), then the lanes summed.
  __m256i rf[5], sf[5];
  for (int i = 0; i < 5; ++i) {
    rf[i] = lanes(rpow[3][i], rpow[1][i], rpow[2][i], rpow[0][i]);
    sf[i] = lanes(rpow[3][i] * 5, rpow[1][i] * 5, rpow[2][i] * 5, rpow[0][i] * 5);
  }
  MulLanes(acc, rf, sf);
  alignas(32) std::uint64_t v[4];
  std::uint64_t sum[5];
  for (int i = 0; i < 5; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), acc[i]);
    sum[i] = v[0] + v[1] + v[2] + v[3];
  }
  QsCryptoBytes::SecureZero(acc, sizeof acc);
  QsCryptoBytes::SecureZero(v, sizeof v);
  std::uint64_t c = 0;
  for (int i = 0; i < 5; ++i) {
    sum[i] += c;
    c = sum[i] >> 26;
    sum[i] &= M26;
  }
  sum[0] += c * 5;
  c = sum[0] >> 26;
  sum[0] &= M26;
  sum[1] += c;
  for (int i = 0; i < 5; ++i) h[i] = sum[i];
}

}  // namespace QsPoly1305Core
