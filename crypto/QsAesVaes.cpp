// AES counter mode on VAES with AVX-512: four blocks per register, sixteen
// in flight. Same results as NiCTR; called from it only when
// QsCpuFeatures reports VAES, AVX512F and AVX512BW.
#include <immintrin.h>

#include "crypto/QsAesCore.h"
#include "crypto/QsCryptoBytes.h"

#define QS_TARGET_VAES __attribute__((target("vaes,avx512f,avx512bw,aes,ssse3,sse4.1")))

namespace QsAesCore {

// GCC 12's AVX-512 headers start some intrinsics from an undefined register
// and then warn about it when they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

QS_TARGET_VAES void VaesCTR(const TAesKey& key, Byte* data, std::size_t blocks, Byte* counter, bool counter32,
                            bool preIncrement) {
  const int rounds = key.Rounds;
  __m512i rk[15];
  for (int i = 0; i <= rounds; ++i)
    rk[i] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key.Enc[i])));
  const __m128i swap128 = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i swap = _mm512_broadcast_i32x4(swap128);
  // The counter reversed in every lane, lane k advanced by k (+1 when the
  // counter is advanced before each block).
  const __m128i base = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), swap128);
  const __m512i offsets = _mm512_set_epi64(0, 3, 0, 2, 0, 1, 0, 0);
  const __m512i start = _mm512_set1_epi64(preIncrement ? 1 : 0);
  const __m512i four = _mm512_set_epi64(0, 4, 0, 4, 0, 4, 0, 4);
  auto add = [counter32](__m512i a, __m512i b) QS_TARGET_VAES {
    return counter32 ? _mm512_add_epi32(a, b) : _mm512_add_epi64(a, b);
  };
  __m512i ctr = add(add(_mm512_broadcast_i32x4(base), offsets), _mm512_maskz_mov_epi64(0x55, start));
  __m512i b[4];
  for (std::size_t n = blocks / 16; n; --n, data += 256) {
    for (int j = 0; j < 4; ++j) {
      b[j] = _mm512_xor_si512(_mm512_shuffle_epi8(ctr, swap), rk[0]);
      ctr = add(ctr, four);
    }
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 4; ++j) b[j] = _mm512_aesenc_epi128(b[j], rk[r]);
    for (int j = 0; j < 4; ++j) {
      b[j] = _mm512_aesenclast_epi128(b[j], rk[rounds]);
      Byte* p = data + 64 * j;
      _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), b[j]));
    }
  }
  // The counter after the blocks: base + blocks.
  const __m128i inc = counter32 ? _mm_set_epi32(0, 0, 0, static_cast<int>(blocks / 16 * 16))
                                : _mm_set_epi64x(0, static_cast<long long>(blocks / 16 * 16));
  const __m128i next = counter32 ? _mm_add_epi32(base, inc) : _mm_add_epi64(base, inc);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(next, swap128));
  QsCryptoBytes::SecureZero(rk, sizeof rk);
}

#pragma GCC diagnostic pop

}  // namespace QsAesCore
