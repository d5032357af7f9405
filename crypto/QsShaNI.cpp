// SHA-1 and SHA-256 compression on the SHA extensions: four rounds per
// instruction pair, the message schedule with SHA1MSG1/2 and SHA256MSG1/2,
// following the published instruction descriptions.
#include <immintrin.h>

#include "crypto/QsCpuFeatures.h"
#include "crypto/QsShaCore.h"

// Each function that uses these intrinsics carries this attribute, Load included, so that it can
// be inlined into the others. Nothing here tests the CPU; that is left to the caller.
#define QS_TARGET_SHA __attribute__((target("sha,ssse3,sse4.1")))

namespace QsShaCore {

// The header spells the mask out as plain bit numbers without including QsCpuFeatures.h; this
// stops the build if the two drift apart.
static_assert(ShaNiFeatures == (QsCpuFeatures::cfSHANI | QsCpuFeatures::cfSSSE3 | QsCpuFeatures::cfSSE41),
              "feature bits");

namespace {

QS_TARGET_SHA inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}


}  // namespace

QS_TARGET_SHA void Sha256ShaNi(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  // Reverses the bytes inside each 32-bit word, since message words are big-endian; the word order
  // stays, with W0 in the lowest lane.
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // The instructions keep the state as ABEF and CDGH.
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Lanes are listed from the lowest. t becomes b,a,d,c and s1 becomes h,g,f,e; the align then
  // yields s0 = f,e,b,a and the blend s1 = h,g,d,c. With count 0 the shuffles after the loop
  // simply undo this.
  t = _mm_shuffle_epi32(t, 0xB1);
  s1 = _mm_shuffle_epi32(s1, 0x1B);
  __m128i s0 = _mm_alignr_epi8(t, s1, 8);
  s1 = _mm_blend_epi16(s1, t, 0xF0);
  for (; count; --count, blocks += 64) {
    const __m128i save0 = s0, save1 = s1;
    __m128i m[4];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      if (i < 4) {
        m[i] = _mm_shuffle_epi8(Load(blocks + 16 * i), bswap);
      } else {
        // m is a ring of the last sixteen words, and m[i & 3] is the oldest vector. At i = 4 it
        // holds W0..W3 and is replaced by W16..W19; the align supplies W9..W12, the W[t-7] terms.
        __m128i x = _mm_sha256msg1_epu32(m[i & 3], m[(i + 1) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(m[(i + 3) & 3], m[(i + 2) & 3], 4));
        m[i & 3] = _mm_sha256msg2_epu32(x, m[(i + 3) & 3]);
      }
      const __m128i k = _mm_add_epi32(m[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(QsShaCore::Sha256RoundConstants + 4 * i)));
      // Each instruction does two rounds with the low two words of k, so the second needs the high
      // pair moved down. The old s0 serves as CDGH afterwards, which is why the registers swap
      // roles without a move.
      s1 = _mm_sha256rnds2_epu32(s1, s0, k);
      s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(k, 0x0E));
    }
    s0 = _mm_add_epi32(s0, save0);
    s1 = _mm_add_epi32(s1, save1);
  }
  t = _mm_shuffle_epi32(s0, 0x1B);
  s1 = _mm_shuffle_epi32(s1, 0xB1);
  s0 = _mm_blend_epi16(t, s1, 0xF0);
  s1 = _mm_alignr_epi8(s1, t, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), s1);
}

QS_TARGET_SHA void Sha1ShaNi(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count) {
  // Reverses all sixteen bytes, so W0 lands in the highest lane, where the SHA-1 instructions
  // expect the earliest word; abcd is reversed to match.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count; --count, blocks += 64) {
    const __m128i saveAbcd = abcd, saveE = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) m[i] = _mm_shuffle_epi8(Load(blocks + 16 * i), reverse);
    // The first group adds E directly. Later groups derive it with sha1nexte, which rotates the A
    // of four rounds before.
    __m128i e = _mm_add_epi32(e0, m[0]);
    __m128i prev = abcd;
    // Twenty groups of four rounds; the round function changes every five.
#define QS_SHA1_GROUP(i, f)                                                                     \
  prev = abcd;                                                                                  \
  abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                                       \
  if ((i) + 1 < 20) {                                                                           \
    if ((i) + 1 >= 4)                                                                           \
      m[((i) + 1) & 3] = _mm_sha1msg2_epu32(                                                    \
          _mm_xor_si128(_mm_sha1msg1_epu32(m[((i) + 1) & 3], m[((i) + 2) & 3]), m[((i) + 3) & 3]), m[(i) & 3]); \
    e = _mm_sha1nexte_epu32(prev, m[((i) + 1) & 3]);                                            \
  }
    // From i = 3 on, a group also prepares the next four words: group 3 overwrites W0..W3 in m[0]
    // with W16..W19. Group 19 prepares nothing, but leaves prev for the final E.
    QS_SHA1_GROUP(0, 0) QS_SHA1_GROUP(1, 0) QS_SHA1_GROUP(2, 0) QS_SHA1_GROUP(3, 0) QS_SHA1_GROUP(4, 0)
    QS_SHA1_GROUP(5, 1) QS_SHA1_GROUP(6, 1) QS_SHA1_GROUP(7, 1) QS_SHA1_GROUP(8, 1) QS_SHA1_GROUP(9, 1)
    QS_SHA1_GROUP(10, 2) QS_SHA1_GROUP(11, 2) QS_SHA1_GROUP(12, 2) QS_SHA1_GROUP(13, 2) QS_SHA1_GROUP(14, 2)
    QS_SHA1_GROUP(15, 3) QS_SHA1_GROUP(16, 3) QS_SHA1_GROUP(17, 3) QS_SHA1_GROUP(18, 3) QS_SHA1_GROUP(19, 3)
#undef QS_SHA1_GROUP
    e0 = _mm_sha1nexte_epu32(prev, saveE);
    abcd = _mm_add_epi32(abcd, saveAbcd);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace QsShaCore
