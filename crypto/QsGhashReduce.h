// The GHASH reduction on SSE2 registers, shared by the carry-less multiply
// kernels of every width (AES-NI, VAES with AVX2, VAES with AVX-512).
//
// Guarantees: SSE2 instructions only (every x86-64 has them), so any kernel
// may inline it whatever extensions it is compiled for; no branch and no
// memory access, so its time does not depend on the values.
#pragma once

#include <emmintrin.h>

namespace QsAesCore {

// The value of GhashReduce for the 256-bit carry-less product given as its
// three partial sums, each an XOR of products of registers that hold a value
// as QsAesCore keeps it (Hi in the upper lane, Lo in the lower): lo of the
// low halves, hi of the high halves, mid of the cross products. The product
// is shifted left by one and its low half folded in twice
// (x^128 = x^7 + x^2 + x + 1, reflected).
inline __m128i GhashReduceSums(__m128i lo, __m128i mid, __m128i hi) {
  const __m128i xl = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  const __m128i xh = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  const __m128i cl = _mm_srli_epi64(xl, 63), ch = _mm_srli_epi64(xh, 63);
  const __m128i lo1 = _mm_or_si128(_mm_slli_epi64(xl, 1), _mm_slli_si128(cl, 8));
  const __m128i hi1 = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(xh, 1), _mm_slli_si128(ch, 8)), _mm_srli_si128(cl, 8));
  const __m128i a =
      _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo1, 63), _mm_slli_epi64(lo1, 62)), _mm_slli_epi64(lo1, 57));
  const __m128i x = _mm_xor_si128(lo1, _mm_slli_si128(a, 8));  // [D : X0]
  const __m128i e = _mm_or_si128(_mm_srli_epi64(x, 1), _mm_srli_si128(_mm_slli_epi64(x, 63), 8));
  const __m128i f = _mm_or_si128(_mm_srli_epi64(x, 2), _mm_srli_si128(_mm_slli_epi64(x, 62), 8));
  const __m128i g = _mm_or_si128(_mm_srli_epi64(x, 7), _mm_srli_si128(_mm_slli_epi64(x, 57), 8));
  return _mm_xor_si128(hi1, _mm_xor_si128(_mm_xor_si128(x, e), _mm_xor_si128(f, g)));
}

}  // namespace QsAesCore
