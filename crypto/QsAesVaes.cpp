// AES counter mode and GCM encryption on VAES/VPCLMULQDQ with AVX-512: four
// blocks per register, sixteen in flight. Same results as NiCTR and
// NiGcmEncrypt, which hand their long runs over when QsCpuFeatures reports
// the features.
#include <immintrin.h>

#include "crypto/QsAesCore.h"
#include "crypto/QsCryptoBytes.h"

#define QS_TARGET_VAES __attribute__((target("vaes,vpclmulqdq,avx512f,avx512bw,aes,pclmul,ssse3,sse4.1")))

namespace QsAesCore {

// GCC 12's AVX-512 headers start some intrinsics from an undefined register
// and then warn about it when they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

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

QS_TARGET_VAES void VaesGcmEncrypt(const TAesKey& key, const TGhashKey& hkey, Byte* data, std::size_t blocks,
                                   Byte* counter, TGhashValue& acc) {
  const int rounds = key.Rounds;
  __m512i rk[15];
  for (int i = 0; i <= rounds; ++i)
    rk[i] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key.Enc[i])));
  const __m128i swap128 = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i swap = _mm512_broadcast_i32x4(swap128);
  // Powers in block order: register j, lane k multiplies block 4j + k of a
  // step by H^(16 - 4j - k).
  alignas(64) std::uint64_t pw[16][2];
  for (int k = 0; k < 16; ++k) {
    pw[k][0] = hkey.H[15 - k].Lo;
    pw[k][1] = hkey.H[15 - k].Hi;
  }
  __m512i hz[4];
  for (int j = 0; j < 4; ++j) hz[j] = _mm512_load_si512(pw[4 * j]);
  const __m128i base = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), swap128);
  // Counter before block 4j + k of a step: base + 1 + 4j + k (32-bit lane).
  __m512i ctr = _mm512_add_epi32(_mm512_broadcast_i32x4(base), _mm512_set_epi32(0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1));
  const __m512i four = _mm512_set_epi32(0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4);
  __m128i accReg = _mm_set_epi64x(static_cast<long long>(acc.Hi), static_cast<long long>(acc.Lo));
  __m512i b[4];
  for (std::size_t n = blocks / 16; n; --n, data += 256) {
    for (int j = 0; j < 4; ++j) {
      b[j] = _mm512_xor_si512(_mm512_shuffle_epi8(ctr, swap), rk[0]);
      ctr = _mm512_add_epi32(ctr, four);
    }
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 4; ++j) b[j] = _mm512_aesenc_epi128(b[j], rk[r]);
    __m512i lo = _mm512_setzero_si512(), mid = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
    for (int j = 0; j < 4; ++j) {
      Byte* p = data + 64 * j;
      const __m512i c = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_aesenclast_epi128(b[j], rk[rounds]));
      _mm512_storeu_si512(p, c);
      __m512i x = _mm512_shuffle_epi8(c, swap);
      if (j == 0) x = _mm512_xor_si512(x, _mm512_zextsi128_si512(accReg));
      lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(x, hz[j], 0x00));
      hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(x, hz[j], 0x11));
      mid = _mm512_xor_si512(mid, _mm512_xor_si512(_mm512_clmulepi64_epi128(x, hz[j], 0x01),
                                                   _mm512_clmulepi64_epi128(x, hz[j], 0x10)));
    }
    auto fold = [](__m512i v) QS_TARGET_VAES {
      const __m128i a = _mm_xor_si128(_mm512_extracti32x4_epi32(v, 0), _mm512_extracti32x4_epi32(v, 1));
      const __m128i b2 = _mm_xor_si128(_mm512_extracti32x4_epi32(v, 2), _mm512_extracti32x4_epi32(v, 3));
      return _mm_xor_si128(a, b2);
    };
    const __m128i l = fold(lo), m = fold(mid), h = fold(hi);
    // Reduction as in the 128-bit kernels (see GhashReduce).
    const __m128i xl = _mm_xor_si128(l, _mm_slli_si128(m, 8));
    const __m128i xh = _mm_xor_si128(h, _mm_srli_si128(m, 8));
    const __m128i cl = _mm_srli_epi64(xl, 63), ch = _mm_srli_epi64(xh, 63);
    const __m128i lo1 = _mm_or_si128(_mm_slli_epi64(xl, 1), _mm_slli_si128(cl, 8));
    const __m128i hi1 =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi64(xh, 1), _mm_slli_si128(ch, 8)), _mm_srli_si128(cl, 8));
    const __m128i a =
        _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo1, 63), _mm_slli_epi64(lo1, 62)), _mm_slli_epi64(lo1, 57));
    const __m128i x = _mm_xor_si128(lo1, _mm_slli_si128(a, 8));
    const __m128i e = _mm_or_si128(_mm_srli_epi64(x, 1), _mm_srli_si128(_mm_slli_epi64(x, 63), 8));
    const __m128i f = _mm_or_si128(_mm_srli_epi64(x, 2), _mm_srli_si128(_mm_slli_epi64(x, 62), 8));
    const __m128i g = _mm_or_si128(_mm_srli_epi64(x, 7), _mm_srli_si128(_mm_slli_epi64(x, 57), 8));
    accReg = _mm_xor_si128(hi1, _mm_xor_si128(_mm_xor_si128(x, e), _mm_xor_si128(f, g)));
  }
  acc.Hi = static_cast<std::uint64_t>(_mm_extract_epi64(accReg, 1));
  acc.Lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(accReg));
  const __m128i next = _mm_add_epi32(base, _mm_set_epi32(0, 0, 0, static_cast<int>(blocks / 16 * 16)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(next, swap128));
  QsCryptoBytes::SecureZero(rk, sizeof rk);
  QsCryptoBytes::SecureZero(pw, sizeof pw);
}

#pragma GCC diagnostic pop

}  // namespace QsAesCore
