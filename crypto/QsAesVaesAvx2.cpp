// AES counter mode and GCM encryption on VAES/VPCLMULQDQ with AVX2, for
// processors that have them without AVX-512: two blocks per register,
// sixteen in flight (the kernels of QsAesVaesKernel.h on YMM registers).
// Same results as NiCTR and NiGcmEncrypt, which hand their long runs over
// when QsCpuFeatures reports the features.
#include <immintrin.h>

#define QS_VAES_TARGET __attribute__((target("vaes,vpclmulqdq,avx2,avx,aes,pclmul,ssse3,sse4.1")))

namespace QsAesCore {
namespace {

// Two 128-bit lanes in a YMM register.
struct TYmm {
  using V = __m256i;
  static constexpr bool HashBehind = true;
  static constexpr int Lanes = 2;
  QS_VAES_TARGET static V Broadcast(__m128i a) { return _mm256_broadcastsi128_si256(a); }
  QS_VAES_TARGET static V LaneIndex() { return _mm256_set_epi64x(0, 1, 0, 0); }
  QS_VAES_TARGET static V ZeroExtend(__m128i a) { return _mm256_set_m128i(_mm_setzero_si128(), a); }
  QS_VAES_TARGET static V LoadU(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  QS_VAES_TARGET static V Load(const void* p) { return _mm256_load_si256(static_cast<const V*>(p)); }
  QS_VAES_TARGET static void StoreU(unsigned char* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  QS_VAES_TARGET static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  QS_VAES_TARGET static V Zero() { return _mm256_setzero_si256(); }
  QS_VAES_TARGET static V Shuffle(V a, V s) { return _mm256_shuffle_epi8(a, s); }
  QS_VAES_TARGET static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
  QS_VAES_TARGET static V Add64(V a, V b) { return _mm256_add_epi64(a, b); }
  QS_VAES_TARGET static V AesEnc(V a, V k) { return _mm256_aesenc_epi128(a, k); }
  QS_VAES_TARGET static V AesEncLast(V a, V k) { return _mm256_aesenclast_epi128(a, k); }
  template <int Imm>
  QS_VAES_TARGET static V Clmul(V a, V b) {
    return _mm256_clmulepi64_epi128(a, b, Imm);
  }
  QS_VAES_TARGET static __m128i Fold(V v) {
    return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  }
};

}  // namespace
}  // namespace QsAesCore

#include "crypto/QsAesVaesKernel.h"

namespace QsAesCore {

void VaesAvx2CTR(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks, Byte* counter, bool counter32,
                 bool preIncrement) {
  VaesCtrKernel<TYmm>(key, in, out, blocks, counter, counter32, preIncrement);
}

void VaesAvx2GcmEncrypt(const TAesKey& key, const TGhashKey& hkey, const Byte* in, Byte* out, std::size_t blocks,
                        Byte* counter, TGhashValue& acc) {
  VaesGcmKernel<TYmm>(key, hkey, in, out, blocks, counter, acc);
}

void VaesAvx2Ghash(const TGhashKey& hkey, TGhashValue& acc, const Byte* data, std::size_t blocks) {
  VaesGhashKernel<TYmm>(hkey, acc, data, blocks);
}

}  // namespace QsAesCore
