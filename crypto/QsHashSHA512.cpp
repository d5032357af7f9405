// SHA-384 and SHA-512: the 128-byte block digests of FIPS 180-4. The
// message schedule of each block (with the round constants added) is
// computed two words at a time in SSE2 registers (part of every x86-64)
// ahead of the rounds, which leaves the integer units to the rounds.
#include <emmintrin.h>

#include <cstring>

#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHash.h"

using namespace QsCryptoBytes;

QS_DEFINE_HASH_CLASS(THash_SHA2_512);
QS_DEFINE_HASH_CLASS(THash_SHA2_384);

THash_SHA2_512::~THash_SHA2_512() {
  SecureZero(Buffer, sizeof Buffer);
  SecureZero(Digest, sizeof Digest);
}

void THash_SHA2_512::Reset(const std::uint64_t (&iv)[8]) {
  Count = 0;
  std::memset(Buffer, 0, sizeof Buffer);
  std::memcpy(Digest, iv, sizeof Digest);
}

void THash_SHA2_512::Initialize() {
  static const std::uint64_t iv[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                      0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                      0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
  Reset(iv);
}

void THash_SHA2_384::Initialize() {
  static const std::uint64_t iv[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                      0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                      0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
  Reset(iv);
}

void THash_SHA2_512::HashCore(const Byte* data, std::size_t count) {
  FeedBlocks<128>(Count, Buffer, data, count, [this](const Byte* blocks, std::size_t n) { Transform(blocks, n); });
}

TBytes THash_SHA2_512::HashFinal() {
  std::size_t used = static_cast<std::size_t>(Count % 128);
  Buffer[used++] = 0x80;
  if (used > 112) {
    std::memset(Buffer + used, 0, 128 - used);
    Transform(Buffer, 1);
    used = 0;
  }
  std::memset(Buffer + used, 0, 128 - used);
  // 128-bit bit count: the upper half holds the bits shifted out of 64.
  Store64BE(Buffer + 112, Count >> 61);
  Store64BE(Buffer + 120, Count << 3);
  Transform(Buffer, 1);
  TBytes out(static_cast<std::size_t>(GetHashSize()));
  for (std::size_t i = 0; i < out.size() / 8; ++i) Store64BE(&out[8 * i], Digest[i]);
  return out;
}

void THash_SHA2_512::Transform(const Byte* blocks, std::size_t count) {
  static const std::uint64_t K[80] = {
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
  std::uint64_t s[8];
  std::memcpy(s, Digest, sizeof s);
  alignas(16) std::uint64_t wk[80];
  for (; count; --count, blocks += 128) {
    // W[p] holds words 2p and 2p + 1.
    __m128i W[40];
    for (int p = 0; p < 8; ++p)
      W[p] = _mm_set_epi64x(static_cast<long long>(Load64BE(blocks + 16 * p + 8)),
                            static_cast<long long>(Load64BE(blocks + 16 * p)));
    auto ror = [](__m128i x, int n) { return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n)); };
    // The pair starting one word later: words 2p + 1 and 2p + 2.
    auto shifted = [](__m128i lo, __m128i hi) { return _mm_or_si128(_mm_srli_si128(lo, 8), _mm_slli_si128(hi, 8)); };
    for (int p = 8; p < 40; ++p) {
      const __m128i w15 = shifted(W[p - 8], W[p - 7]), w7 = shifted(W[p - 4], W[p - 3]), w2 = W[p - 1];
      const __m128i sig0 = _mm_xor_si128(_mm_xor_si128(ror(w15, 1), ror(w15, 8)), _mm_srli_epi64(w15, 7));
      const __m128i sig1 = _mm_xor_si128(_mm_xor_si128(ror(w2, 19), ror(w2, 61)), _mm_srli_epi64(w2, 6));
      W[p] = _mm_add_epi64(_mm_add_epi64(W[p - 8], sig0), _mm_add_epi64(w7, sig1));
    }
    for (int p = 0; p < 40; ++p)
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * p),
                      _mm_add_epi64(W[p], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 2 * p))));
    std::uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
#define S0(x) (Ror64(x, 28) ^ Ror64(x, 34) ^ Ror64(x, 39))
#define S1(x) (Ror64(x, 14) ^ Ror64(x, 18) ^ Ror64(x, 41))
// One round with h + W[i] + K[i] and Ch summed before S1(e) joins, and
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)) reusing the previous round's a ^ b
// as this round's b ^ c (AB and BC alternate between two variables).
#define RND(a, b, c, d, e, f, g, h, i, wi, AB, BC) \
  do {                                             \
    h += (wi) + (g ^ (e & (f ^ g))) + S1(e);       \
    d += h;                                        \
    AB = a ^ b;                                    \
    h += S0(a) + (b ^ (AB & BC));                  \
  } while (0)
#define WK(i) wk[i]
#define EIGHT(i, WI)                                 \
  RND(a, b, c, d, e, f, g, h, (i) + 0, WI((i) + 0), x, y); \
  RND(h, a, b, c, d, e, f, g, (i) + 1, WI((i) + 1), y, x); \
  RND(g, h, a, b, c, d, e, f, (i) + 2, WI((i) + 2), x, y); \
  RND(f, g, h, a, b, c, d, e, (i) + 3, WI((i) + 3), y, x); \
  RND(e, f, g, h, a, b, c, d, (i) + 4, WI((i) + 4), x, y); \
  RND(d, e, f, g, h, a, b, c, (i) + 5, WI((i) + 5), y, x); \
  RND(c, d, e, f, g, h, a, b, (i) + 6, WI((i) + 6), x, y); \
  RND(b, c, d, e, f, g, h, a, (i) + 7, WI((i) + 7), y, x)
    std::uint64_t x, y = b ^ c;
    for (int i = 0; i < 80; i += 8) { EIGHT(i, WK); }
#undef EIGHT
#undef WK
#undef RND
#undef S0
#undef S1
    s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h;
  }
  std::memcpy(Digest, s, sizeof s);
  SecureZero(wk, sizeof wk);
}
