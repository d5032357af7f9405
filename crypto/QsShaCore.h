// Compression functions of SHA-1 and SHA-256 on the SHA extensions (SHA-NI),
// and of SHA-512 with its message schedule in vector registers beside the
// scalar rounds (SSE2 intrinsics; or, with AVX2 and BMI2, one assembly
// routine scheduling two blocks at once, its AVX-512VL form rotating in the
// schedule).
//
// Guarantees: the same state transformation as the portable Transform of
// THash_SHA1 / THash_SHA2_256 / THash_SHA2_512 over count consecutive blocks
// (64 bytes; 128 for SHA-512); the SHA-NI functions are called only when
// QsCpuFeatures::Has(cfSHANI | cfSSSE3 | cfSSE41) holds, Sha512Avx2 only when
// Has(cfAVX2 | cfBMI2) does, Sha512Avx512 only when Has(Sha512Avx512Features)
// does. No branch or index depends on the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

#include "crypto/QsCryptoBytes.h"

namespace QsShaCore {

// The SHA-256 round constants K0..K63 (FIPS 180-4), shared by the portable
// compression function and the SHA-NI one.
alignas(16) inline constexpr std::uint32_t Sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The SHA-512 round constants K0..K79 (FIPS 180-4), shared by the SSE2 and
// the AVX2 compression functions.
alignas(32) inline constexpr std::uint64_t Sha512RoundConstants[80] = {
      0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
      0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
      0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
      0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
      0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
      0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
      0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
      0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
      0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
      0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
      0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
      0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
      0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
      0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
      0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
      0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
      0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
      0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
      0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
      0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

// Eight SHA-512 rounds on the working variables a..h with wk[0..7] =
// W[t] + K[t] of those rounds; bc carries b ^ c from round to round (set it
// to b ^ c before the first).
#define QS_SHA512_RND(a, b, c, d, e, f, g, h, wi, AB, BC) \
  do {                                                   \
    h += (wi) + (g ^ (e & (f ^ g))) + S1(e);             \
    d += h;                                              \
    AB = a ^ b;                                          \
    h += S0(a) + (b ^ (AB & BC));                        \
  } while (0)
__attribute__((always_inline)) inline void Sha512Eight(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c,
                                                       std::uint64_t& d, std::uint64_t& e, std::uint64_t& f,
                                                       std::uint64_t& g, std::uint64_t& h, std::uint64_t& bc,
                                                       const std::uint64_t* wk) {
  auto Ror = [](std::uint64_t v, unsigned n) { return (v >> n) | (v << (64 - n)); };
  // One round with h + W[i] + K[i] and Ch summed before S1(e) joins, and
  // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)) reusing the previous round's
  // a ^ b as this round's b ^ c (AB and BC alternate between bc and x).
  auto S0 = [Ror](std::uint64_t v) { return Ror(v, 28) ^ Ror(v, 34) ^ Ror(v, 39); };
  auto S1 = [Ror](std::uint64_t v) { return Ror(v, 14) ^ Ror(v, 18) ^ Ror(v, 41); };
  std::uint64_t x;
  QS_SHA512_RND(a, b, c, d, e, f, g, h, wk[0], x, bc);
  QS_SHA512_RND(h, a, b, c, d, e, f, g, wk[1], bc, x);
  QS_SHA512_RND(g, h, a, b, c, d, e, f, wk[2], x, bc);
  QS_SHA512_RND(f, g, h, a, b, c, d, e, wk[3], bc, x);
  QS_SHA512_RND(e, f, g, h, a, b, c, d, wk[4], x, bc);
  QS_SHA512_RND(d, e, f, g, h, a, b, c, wk[5], bc, x);
  QS_SHA512_RND(c, d, e, f, g, h, a, b, wk[6], x, bc);
  QS_SHA512_RND(b, c, d, e, f, g, h, a, wk[7], bc, x);
}
#undef QS_SHA512_RND

// SHA-512 compression of count 128-byte blocks with the message schedule
// in 128-bit vectors (two words per register, SSE2), computed in step with
// the rounds: each group of eight rounds computes the four word pairs of
// the group after next, so the vector and the integer units work side by
// side. The compression of every x86-64 without AVX2 and BMI2.
__attribute__((always_inline)) inline void Sha512Blocks(std::uint64_t state[8], const std::uint8_t* blocks,
                                                        std::size_t count) {
  const std::uint64_t* const K = QsShaCore::Sha512RoundConstants;
  auto ror = [](__m128i x, int n) { return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n)); };
  // The pair starting one word later: the high word of lo, the low of hi.
  auto shifted = [](__m128i lo, __m128i hi) {
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(lo), _mm_castsi128_pd(hi), 1));
  };
  // Pair p (words 2p, 2p + 1) from pairs p - 8, p - 7, p - 4, p - 3, p - 1.
  auto next = [&](__m128i w16, __m128i w14, __m128i w8, __m128i w6, __m128i w2) {
    const __m128i w15 = shifted(w16, w14), w7 = shifted(w8, w6);
    const __m128i sig0 = _mm_xor_si128(_mm_xor_si128(ror(w15, 1), ror(w15, 8)), _mm_srli_epi64(w15, 7));
    const __m128i sig1 = _mm_xor_si128(_mm_xor_si128(ror(w2, 19), ror(w2, 61)), _mm_srli_epi64(w2, 6));
    return _mm_add_epi64(_mm_add_epi64(w16, sig0), _mm_add_epi64(w7, sig1));
  };
  alignas(16) std::uint64_t wk[80];
  std::uint64_t s[8];
  for (int i = 0; i < 8; ++i) s[i] = state[i];
  for (; count; --count, blocks += 128) {
    // W[p % 8] holds words 2p and 2p + 1 of the last eight pairs; each
    // group of eight rounds computes four pairs for the group after next,
    // so the schedule runs beside the rounds.
    __m128i W[8];
    auto store = [&](int p) {
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * p),
                      _mm_add_epi64(W[p % 8], _mm_load_si128(reinterpret_cast<const __m128i*>(K + 2 * p))));
    };
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) {
      W[p] = _mm_set_epi64x(static_cast<long long>(QsCryptoBytes::Load64BE(blocks + 16 * p + 8)),
                            static_cast<long long>(QsCryptoBytes::Load64BE(blocks + 16 * p)));
      store(p);
    }
    std::uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7], bc = b ^ c;
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
      // The rounds read W + K from memory, not from the vector registers.
      __asm__ volatile("" ::: "memory");
      Sha512Eight(a, b, c, d, e, f, g, h, bc, wk + 8 * i);
      if (i < 8)
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
          const int p = 8 + 4 * i + q;
          W[p % 8] = next(W[p % 8], W[(p + 1) % 8], W[(p + 4) % 8], W[(p + 5) % 8], W[(p + 7) % 8]);
          store(p);
        }
    }
    s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h;
  }
  for (int i = 0; i < 8; ++i) state[i] = s[i];
  QsCryptoBytes::SecureZero(s, sizeof s);
  QsCryptoBytes::SecureZero(wk, sizeof wk);
}

constexpr unsigned ShaNiFeatures = (1u << 6) | (1u << 0) | (1u << 1);  // cfSHANI | cfSSSE3 | cfSSE41

void Sha1ShaNi(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);
void Sha256ShaNi(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);

constexpr unsigned Sha512Avx2Features = (1u << 5) | (1u << 7);  // cfAVX2 | cfBMI2
constexpr unsigned Sha512Avx512Features = Sha512Avx2Features | (1u << 11) | (1u << 14);  // | cfAVX512F | cfAVX512VL

// Sha512Blocks' transformation in inline assembly on AVX2 and BMI2 (rorx
// and andn in the rounds; the schedule of two blocks in 256-bit registers);
// count may be 0.
void Sha512Avx2(std::uint64_t state[8], const std::uint8_t* blocks, std::size_t count);
// The same routine with AVX-512VL rotates (vprorq, vpternlogq) in the
// schedule.
void Sha512Avx512(std::uint64_t state[8], const std::uint8_t* blocks, std::size_t count);

}  // namespace QsShaCore
