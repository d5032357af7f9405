// SHA-512 compression with an AVX2 message schedule: two blocks go through
// the schedule together, block one in the low and block two in the high
// 128-bit half of each register (two words per half), while the rounds run
// in scalar registers with BMI2's rorx. The schedule of both blocks is
// computed in step with the rounds of the first one, so the vector and the
// integer units work side by side; the second block's rounds then read their
// W + K values from memory.
#include <immintrin.h>

#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsShaCore.h"

#define QS_TARGET_AVX2 __attribute__((target("avx2,bmi2")))

namespace QsShaCore {

static_assert(Sha512Avx2Features == (QsCpuFeatures::cfAVX2 | QsCpuFeatures::cfBMI2), "feature bits");

namespace {

template <int N>
QS_TARGET_AVX2 inline __m256i Ror(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
}

// The big-endian words 2p and 2p + 1 of both blocks (lo: first block).
QS_TARGET_AVX2 inline __m256i LoadPair(const std::uint8_t* lo, const std::uint8_t* hi, int p, __m256i bswap) {
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + 16 * p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + 16 * p)), 1);
  return _mm256_shuffle_epi8(v, bswap);
}

// Words 2p and 2p + 1 from the sixteen before them (W holds pairs p - 8 ..
// p - 1 at W[(p - 8) % 8] ...; the new pair replaces pair p - 8).
QS_TARGET_AVX2 inline __m256i NextPair(const __m256i w16, const __m256i w14, const __m256i w8, const __m256i w6,
                                       const __m256i w2, __m256i ror8) {
  // Words 2p - 15, 2p - 14 and 2p - 7, 2p - 6: one word later than the pairs.
  const __m256i w15 = _mm256_alignr_epi8(w14, w16, 8), w7 = _mm256_alignr_epi8(w6, w8, 8);
  const __m256i sig0 = _mm256_xor_si256(_mm256_xor_si256(Ror<1>(w15), _mm256_shuffle_epi8(w15, ror8)),
                                        _mm256_srli_epi64(w15, 7));
  const __m256i sig1 = _mm256_xor_si256(_mm256_xor_si256(Ror<19>(w2), Ror<61>(w2)), _mm256_srli_epi64(w2, 6));
  return _mm256_add_epi64(_mm256_add_epi64(w16, sig0), _mm256_add_epi64(w7, sig1));
}

// W + K of pair p into both blocks' tables.
QS_TARGET_AVX2 inline void StorePair(__m256i w, int p, std::uint64_t* wk0, std::uint64_t* wk1) {
  const __m256i k = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(Sha512RoundConstants + 2 * p)));
  const __m256i v = _mm256_add_epi64(w, k);
  _mm_store_si128(reinterpret_cast<__m128i*>(wk0 + 2 * p), _mm256_castsi256_si128(v));
  _mm_store_si128(reinterpret_cast<__m128i*>(wk1 + 2 * p), _mm256_extracti128_si256(v, 1));
}

}  // namespace

QS_TARGET_AVX2 void Sha512Avx2(std::uint64_t state[8], const std::uint8_t* blocks, std::size_t count) {
  const __m256i bswap = _mm256_set_epi64x(0x08090a0b0c0d0e0fll, 0x0001020304050607ll, 0x08090a0b0c0d0e0fll,
                                          0x0001020304050607ll);
  // Rotation right by 8 bits of each 64-bit word as a byte shuffle.
  const __m256i ror8 = _mm256_set_epi64x(0x080f0e0d0c0b0a09ll, 0x0007060504030201ll, 0x080f0e0d0c0b0a09ll,
                                         0x0007060504030201ll);
  alignas(32) std::uint64_t wk0[80], wk1[80];
  std::uint64_t s[8];
  for (int i = 0; i < 8; ++i) s[i] = state[i];
  while (count) {
    // An odd last block is scheduled twice; its second copy goes unused.
    const std::uint8_t* second = count >= 2 ? blocks + 128 : blocks;
    __m256i W[8];
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) {
      W[p] = LoadPair(blocks, second, p, bswap);
      StorePair(W[p], p, wk0, wk1);
    }
    std::uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7], bc = b ^ c;
    // Group i of eight rounds uses pairs 4i .. 4i + 3, and the schedule
    // computes pairs 8 + 4i .. 11 + 4i meanwhile (ready for group i + 2).
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
      QsShaCore::Sha512Eight(a, b, c, d, e, f, g, h, bc, wk0 + 8 * i);
      if (i < 8)
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
          const int p = 8 + 4 * i + q;
          W[p % 8] = NextPair(W[p % 8], W[(p + 1) % 8], W[(p + 4) % 8], W[(p + 5) % 8], W[(p + 7) % 8], ror8);
          StorePair(W[p % 8], p, wk0, wk1);
        }
    }
    s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h;
    if (count >= 2) {
      QsShaCore::Sha512Rounds(s, wk1);
      count -= 2;
      blocks += 256;
    } else {
      count = 0;
    }
  }
  for (int i = 0; i < 8; ++i) state[i] = s[i];
  QsCryptoBytes::SecureZero(wk0, sizeof wk0);
  QsCryptoBytes::SecureZero(wk1, sizeof wk1);
  QsCryptoBytes::SecureZero(s, sizeof s);
}

}  // namespace QsShaCore
