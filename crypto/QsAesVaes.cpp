// AES counter mode and GCM encryption on VAES/VPCLMULQDQ with AVX-512: four
// blocks per register, sixteen in flight (the kernels of QsAesVaesKernel.h
// on ZMM registers). Same results as NiCTR and NiGcmEncrypt, which hand
// their long runs over when QsCpuFeatures reports the features.
#include <immintrin.h>

#define QS_VAES_TARGET __attribute__((target("vaes,vpclmulqdq,avx512f,avx512bw,aes,pclmul,ssse3,sse4.1")))

// GCC 12's AVX-512 headers start some intrinsics from an undefined register
// and then warn about it when they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace QsAesCore {
namespace {

// Four 128-bit lanes in a ZMM register.
struct TZmm {
  using V = __m512i;
  static constexpr bool HashBehind = false;
  static constexpr int Lanes = 4;
  QS_VAES_TARGET static V Broadcast(__m128i a) { return _mm512_broadcast_i32x4(a); }
  QS_VAES_TARGET static V LaneIndex() { return _mm512_set_epi64(0, 3, 0, 2, 0, 1, 0, 0); }
  QS_VAES_TARGET static V ZeroExtend(__m128i a) { return _mm512_zextsi128_si512(a); }
  QS_VAES_TARGET static V LoadU(const unsigned char* p) { return _mm512_loadu_si512(p); }
  QS_VAES_TARGET static V Load(const void* p) { return _mm512_load_si512(p); }
  QS_VAES_TARGET static void StoreU(unsigned char* p, V v) { _mm512_storeu_si512(p, v); }
  QS_VAES_TARGET static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
  QS_VAES_TARGET static V Zero() { return _mm512_setzero_si512(); }
  QS_VAES_TARGET static V Shuffle(V a, V s) { return _mm512_shuffle_epi8(a, s); }
  QS_VAES_TARGET static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
  QS_VAES_TARGET static V Add64(V a, V b) { return _mm512_add_epi64(a, b); }
  QS_VAES_TARGET static V AesEnc(V a, V k) { return _mm512_aesenc_epi128(a, k); }
  QS_VAES_TARGET static V AesEncLast(V a, V k) { return _mm512_aesenclast_epi128(a, k); }
  template <int Imm>
  QS_VAES_TARGET static V Clmul(V a, V b) {
    return _mm512_clmulepi64_epi128(a, b, Imm);
  }
  QS_VAES_TARGET static __m128i Fold(V v) {
    const __m128i a = _mm_xor_si128(_mm512_extracti32x4_epi32(v, 0), _mm512_extracti32x4_epi32(v, 1));
    return _mm_xor_si128(a, _mm_xor_si128(_mm512_extracti32x4_epi32(v, 2), _mm512_extracti32x4_epi32(v, 3)));
  }
};

}  // namespace
}  // namespace QsAesCore

#include "crypto/QsAesVaesKernel.h"

namespace QsAesCore {

void VaesCTR(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks, Byte* counter, bool counter32,
             bool preIncrement) {
  VaesCtrKernel<TZmm>(key, in, out, blocks, counter, counter32, preIncrement);
}

void VaesGcmEncrypt(const TAesKey& key, const TGhashKey& hkey, const Byte* in, Byte* out, std::size_t blocks,
                    Byte* counter, TGhashValue& acc) {
  VaesGcmKernel<TZmm>(key, hkey, in, out, blocks, counter, acc);
}

void VaesGhash(const TGhashKey& hkey, TGhashValue& acc, const Byte* data, std::size_t blocks) {
  VaesGhashKernel<TZmm>(hkey, acc, data, blocks);
}

}  // namespace QsAesCore

#pragma GCC diagnostic pop
