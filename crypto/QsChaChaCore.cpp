// The ChaCha20 key-stream kernels: each lane of a vector register carries
// one block, so the sixteen state words are sixteen registers and the quarter
// rounds run on four (SSE2), eight (AVX2) or sixteen (AVX-512) blocks at
// once; the words are transposed back into blocks at the end. One or two
// blocks run row-wise instead (a row of four words per register).
#include <immintrin.h>

#include <cstring>

#include "crypto/QsChaChaCore.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"

#define QS_TARGET_AVX2 __attribute__((target("avx2")))
#define QS_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512vl")))
#define QS_TARGET_AVX512F __attribute__((target("avx2,avx512f")))

namespace QsChaChaCore {

namespace {

template <int N>
inline __m128i Rot128(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

#define QS_QR(a, b, c, d, ADD, XOR, R16, R12, R8, R7) \
  a = ADD(a, b); d = R16(XOR(d, a));                 \
  c = ADD(c, d); b = R12(XOR(b, c));                 \
  a = ADD(a, b); d = R8(XOR(d, a));                  \
  c = ADD(c, d); b = R7(XOR(b, c))

#define QS_DOUBLE_ROUND(x, ADD, XOR, R16, R12, R8, R7)               \
  QS_QR(x[0], x[4], x[8], x[12], ADD, XOR, R16, R12, R8, R7);       \
  QS_QR(x[1], x[5], x[9], x[13], ADD, XOR, R16, R12, R8, R7);       \
  QS_QR(x[2], x[6], x[10], x[14], ADD, XOR, R16, R12, R8, R7);      \
  QS_QR(x[3], x[7], x[11], x[15], ADD, XOR, R16, R12, R8, R7);      \
  QS_QR(x[0], x[5], x[10], x[15], ADD, XOR, R16, R12, R8, R7);      \
  QS_QR(x[1], x[6], x[11], x[12], ADD, XOR, R16, R12, R8, R7);      \
  QS_QR(x[2], x[7], x[8], x[13], ADD, XOR, R16, R12, R8, R7);       \
  QS_QR(x[3], x[4], x[9], x[14], ADD, XOR, R16, R12, R8, R7)

// Four blocks of key stream into out (256 bytes), or (Xor) XORed with in
// into out (in == out, or the two apart): XORing straight from the source
// keeps the key stream out of a buffer, whose stores followed by loads of
// the data can stall as false dependencies.
template <bool Xor>
void Blocks4(const std::uint32_t s[16], std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out) {
  __m128i x[16], init[16];
  for (int i = 0; i < 16; ++i) init[i] = _mm_set1_epi32(static_cast<int>(s[i]));
  init[12] = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(counter)), _mm_set_epi32(3, 2, 1, 0));
  for (int i = 0; i < 16; ++i) x[i] = init[i];
  for (int r = 0; r < 10; ++r) {
    QS_DOUBLE_ROUND(x, _mm_add_epi32, _mm_xor_si128, Rot128<16>, Rot128<12>, Rot128<8>, Rot128<7>);
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm_add_epi32(x[i], init[i]);
  // 4 x 4 transposes: words 4g..4g+3 of the four blocks.
  for (int g = 0; g < 4; ++g) {
    const __m128i t0 = _mm_unpacklo_epi32(x[4 * g], x[4 * g + 1]), t1 = _mm_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m128i t2 = _mm_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m128i t3 = _mm_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m128i w[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2), _mm_unpacklo_epi64(t1, t3),
                          _mm_unpackhi_epi64(t1, t3)};
    for (int b = 0; b < 4; ++b) {
      const std::size_t at = 64 * b + 16 * g;
      __m128i* p = reinterpret_cast<__m128i*>(out + at);
      _mm_storeu_si128(p, Xor ? _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)), w[b]) : w[b]);
    }
  }
}

QS_TARGET_AVX2 inline __m256i Add8(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
QS_TARGET_AVX2 inline __m256i Xor8(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
QS_TARGET_AVX2 inline __m256i Rot8_16(__m256i x) {
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                                14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
QS_TARGET_AVX2 inline __m256i Rot8_8(__m256i x) {
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12,
                                                15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
}
QS_TARGET_AVX2 inline __m256i Rot8_12(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, 12), _mm256_srli_epi32(x, 20));
}
QS_TARGET_AVX2 inline __m256i Rot8_7(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, 7), _mm256_srli_epi32(x, 25));
}

// Eight blocks of key stream XORed with in into out (512 bytes; in == out,
// or the two apart), with the given lane operations.
#define QS_BLOCKS8_XOR(ADD, XOR, R16, R12, R8, R7)                                                                     \
  __m256i x[16], init[16];                                                                                             \
  for (int i = 0; i < 16; ++i) init[i] = _mm256_set1_epi32(static_cast<int>(s[i]));                                    \
  init[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0)); \
  for (int i = 0; i < 16; ++i) x[i] = init[i];                                                                         \
  for (int r = 0; r < 10; ++r) {                                                                                       \
    QS_DOUBLE_ROUND(x, ADD, XOR, R16, R12, R8, R7);                                                                    \
  }                                                                                                                    \
  for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], init[i]);                                                 \
  /* Two 8 x 8 transposes: words 0..7 and 8..15 of the eight blocks. */                                                \
  for (int h = 0; h < 2; ++h) {                                                                                        \
    __m256i* r = x + 8 * h;                                                                                            \
    __m256i t[8], u[8];                                                                                                \
    for (int i = 0; i < 4; ++i) {                                                                                      \
      t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);                                                        \
      t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);                                                    \
    }                                                                                                                  \
    for (int i = 0; i < 2; ++i) {                                                                                      \
      u[4 * i + 0] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);                                                    \
      u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);                                                    \
      u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);                                                \
      u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);                                                \
    }                                                                                                                  \
    for (int l = 0; l < 4; ++l) {                                                                                      \
      const std::size_t lo = 64 * l + 32 * h, hi = 64 * (l + 4) + 32 * h;                                              \
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + lo),                                                        \
                          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + lo)),              \
                                           _mm256_permute2x128_si256(u[l], u[l + 4], 0x20)));                          \
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + hi),                                                        \
                          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + hi)),              \
                                           _mm256_permute2x128_si256(u[l], u[l + 4], 0x31)));                          \
    }                                                                                                                  \
  }

// The ChaCha20 rounds of eight blocks on AVX2 (Rounds8Avx2 below). Sixteen
// rows and the temporaries of the rotations need more than the sixteen
// vector registers, and left to the compiler the rows spill at random; here
// rows a, b and d stay in registers, and of the four rows c the two that the
// next two quarter rounds use are in registers and the other two in memory.
// The diagonal round takes the c pair the column round ended with, so each
// double round moves rows c twice (two stores, two loads).
alignas(32) const std::uint8_t RotMask16[32] = {2,  3,  0, 1, 6,  7,  4,  5,  10, 11, 8,  9,  14, 15, 12, 13,
                                                2,  3,  0, 1, 6,  7,  4,  5,  10, 11, 8,  9,  14, 15, 12, 13};
alignas(32) const std::uint8_t RotMask8[32] = {3,  0,  1, 2, 7,  4,  5,  6,  11, 8,  9,  10, 15, 12, 13, 14,
                                               3,  0,  1, 2, 7,  4,  5,  6,  11, 8,  9,  10, 15, 12, 13, 14};

// Registers: rows a0..a3 in ymm0..3, b0..b3 in ymm4..7, the c pair in use
// in ymm8 and ymm9, the temporaries in ymm10 and ymm11, d0..d3 in
// ymm12..15; x at the register p (row i at 32 i). Two quarter rounds side by
// side: (A, B, ymm8, D) and (E, F, ymm9, H), the rotations by 16 and 8 as
// byte shuffles, by 12 and 7 as two shifts and an OR.
#define QS_QR2_HALF(A, B, D, E, F, H, MASK, L, R)    \
  "vpaddd %%ymm" #B ", %%ymm" #A ", %%ymm" #A "\n\t" \
  "vpaddd %%ymm" #F ", %%ymm" #E ", %%ymm" #E "\n\t" \
  "vpxor %%ymm" #A ", %%ymm" #D ", %%ymm" #D "\n\t"  \
  "vpxor %%ymm" #E ", %%ymm" #H ", %%ymm" #H "\n\t"  \
  "vpshufb %[" #MASK "], %%ymm" #D ", %%ymm" #D "\n\t"  \
  "vpshufb %[" #MASK "], %%ymm" #H ", %%ymm" #H "\n\t"  \
  "vpaddd %%ymm" #D ", %%ymm8, %%ymm8\n\t"          \
  "vpaddd %%ymm" #H ", %%ymm9, %%ymm9\n\t"          \
  "vpxor %%ymm8, %%ymm" #B ", %%ymm" #B "\n\t"      \
  "vpxor %%ymm9, %%ymm" #F ", %%ymm" #F "\n\t"      \
  "vpslld $" #L ", %%ymm" #B ", %%ymm10\n\t"        \
  "vpsrld $" #R ", %%ymm" #B ", %%ymm" #B "\n\t"    \
  "vpslld $" #L ", %%ymm" #F ", %%ymm11\n\t"        \
  "vpsrld $" #R ", %%ymm" #F ", %%ymm" #F "\n\t"    \
  "vpor %%ymm10, %%ymm" #B ", %%ymm" #B "\n\t"      \
  "vpor %%ymm11, %%ymm" #F ", %%ymm" #F "\n\t"
#define QS_QR2(A, B, D, E, F, H) \
  QS_QR2_HALF(A, B, D, E, F, H, m16, 12, 20) QS_QR2_HALF(A, B, D, E, F, H, m8, 7, 25)
// The c pair in registers goes to rows OUT0, OUT1 of x; rows IN0, IN1 come in.
#define QS_SWAP_C(OUT0, OUT1, IN0, IN1)         \
  "vmovdqa %%ymm8, " #OUT0 "*32(%[p])\n\t"      \
  "vmovdqa %%ymm9, " #OUT1 "*32(%[p])\n\t"      \
  "vmovdqa " #IN0 "*32(%[p]), %%ymm8\n\t"       \
  "vmovdqa " #IN1 "*32(%[p]), %%ymm9\n\t"
#define QS_ROW_IN(I, R) "vmovdqa " #I "*32(%[s]), %%ymm" #R "\n\t"
#define QS_ROW_OUT(R, I) "vpaddd " #I "*32(%[s]), %%ymm" #R ", %%ymm" #R "\n\t" "vmovdqa %%ymm" #R ", " #I "*32(%[p])\n\t"

// x := the state of the eight blocks init (word i of the eight blocks in
// init[i]) after the 20 rounds, plus init: the key stream of the eight
// blocks, word i in x[i]. Rows c2 and c3 live in x during the rounds.
QS_TARGET_AVX2 void Rounds8Avx2(const __m256i (&init)[16], __m256i (&x)[16]) {
  unsigned rounds = 10;
  __asm__(
      QS_ROW_IN(10, 10) QS_ROW_IN(11, 11) "vmovdqa %%ymm10, 10*32(%[p])\n\t" "vmovdqa %%ymm11, 11*32(%[p])\n\t"
      QS_ROW_IN(0, 0) QS_ROW_IN(1, 1) QS_ROW_IN(2, 2) QS_ROW_IN(3, 3) QS_ROW_IN(4, 4) QS_ROW_IN(5, 5)
      QS_ROW_IN(6, 6) QS_ROW_IN(7, 7) QS_ROW_IN(8, 8) QS_ROW_IN(9, 9) QS_ROW_IN(12, 12) QS_ROW_IN(13, 13)
      QS_ROW_IN(14, 14) QS_ROW_IN(15, 15)
      "1:\n\t"
      // Column round: c0, c1 in registers, then c2, c3.
      QS_QR2(0, 4, 12, 1, 5, 13) QS_SWAP_C(8, 9, 10, 11) QS_QR2(2, 6, 14, 3, 7, 15)
      // Diagonal round: c2, c3 still in registers, then c0, c1.
      QS_QR2(0, 5, 15, 1, 6, 12) QS_SWAP_C(10, 11, 8, 9) QS_QR2(2, 7, 13, 3, 4, 14)
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      QS_ROW_OUT(0, 0) QS_ROW_OUT(1, 1) QS_ROW_OUT(2, 2) QS_ROW_OUT(3, 3) QS_ROW_OUT(4, 4) QS_ROW_OUT(5, 5)
      QS_ROW_OUT(6, 6) QS_ROW_OUT(7, 7) QS_ROW_OUT(8, 8) QS_ROW_OUT(9, 9) QS_ROW_OUT(12, 12)
      QS_ROW_OUT(13, 13) QS_ROW_OUT(14, 14) QS_ROW_OUT(15, 15)
      "vmovdqa 10*32(%[p]), %%ymm10\n\t" "vmovdqa 11*32(%[p]), %%ymm11\n\t"
      QS_ROW_OUT(10, 10) QS_ROW_OUT(11, 11)
      // [n] counts down before [p] and [s] are last read: early clobber.
      : [n] "+&r"(rounds), "=m"(x)
      : [p] "r"(x), [s] "r"(init), "m"(init), [m16] "m"(*reinterpret_cast<const __m256i*>(RotMask16)),
        [m8] "m"(*reinterpret_cast<const __m256i*>(RotMask8))
      : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
        "xmm12", "xmm13", "xmm14", "xmm15");
}

#undef QS_ROW_OUT
#undef QS_ROW_IN
#undef QS_SWAP_C
#undef QS_QR2
#undef QS_QR2_HALF

// Eight blocks XORed with in into out (512 bytes; in == out, or the two
// apart): init holds the state of the eight blocks as Rounds8Avx2 reads it,
// x is the work space. Each half of the output (words 0..7 and 8..15 of the
// eight blocks) is transposed, then its eight pieces of input are loaded
// before any of its stores.
QS_TARGET_AVX2 void Blocks8XorAvx2(const __m256i (&init)[16], __m256i (&x)[16], const std::uint8_t* in,
                                   std::uint8_t* out) {
  Rounds8Avx2(init, x);
  for (int h = 0; h < 2; ++h) {
    const __m256i* r = x + 8 * h;
    __m256i t[8], u[8], data[8];
    for (int i = 0; i < 8; ++i) {
      const std::size_t at = 64 * (i & 3) + 256 * (i >> 2) + 32 * h;
      data[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    }
    for (int i = 0; i < 4; ++i) {
      t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
      u[4 * i + 0] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
      u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    // u[l] holds words 8h..8h+3 of blocks l and l + 4, u[l + 4] words
    // 8h+4..8h+7 of the same blocks.
    for (int l = 0; l < 4; ++l) {
      const std::size_t lo = 64 * l + 32 * h, hi = 64 * (l + 4) + 32 * h;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + lo),
                          _mm256_xor_si256(data[l], _mm256_permute2x128_si256(u[l], u[l + 4], 0x20)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + hi),
                          _mm256_xor_si256(data[l + 4], _mm256_permute2x128_si256(u[l], u[l + 4], 0x31)));
    }
  }
}

QS_TARGET_AVX512 inline __m256i Add8V(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
QS_TARGET_AVX512 inline __m256i Xor8V(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
template <int N>
QS_TARGET_AVX512 inline __m256i RolV(__m256i x) { return _mm256_rol_epi32(x, N); }

// Eight blocks on AVX-512VL (QS_BLOCKS8_XOR): with 32 vector registers and a
// rotate instruction the compiler keeps every row in a register.
QS_TARGET_AVX512 void Blocks8XorVL(const std::uint32_t s[16], std::uint32_t counter, const std::uint8_t* in,
                                   std::uint8_t* out) {
  QS_BLOCKS8_XOR(Add8V, Xor8V, RolV<16>, RolV<12>, RolV<8>, RolV<7>);
}

#undef QS_BLOCKS8_XOR

// GCC 12's AVX-512 headers start some intrinsics from an undefined register
// (_mm512_undefined_epi32) and then warn about it when they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
QS_TARGET_AVX512F inline __m512i Add16(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
QS_TARGET_AVX512F inline __m512i Xor16(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
template <int N>
QS_TARGET_AVX512F inline __m512i Rol16(__m512i x) { return _mm512_rol_epi32(x, N); }

// Sixteen blocks XORed with in into out (1024 bytes) on AVX-512: after the rounds
// the words are transposed with 32-bit and 64-bit unpacks (four words of one
// block per 128-bit lane) and a 4 x 4 transpose of the 128-bit lanes.
QS_TARGET_AVX512F void Blocks16Xor(const std::uint32_t s[16], std::uint32_t counter, const std::uint8_t* in,
                                   std::uint8_t* out) {
  __m512i x[16], init[16];
  for (int i = 0; i < 16; ++i) init[i] = _mm512_set1_epi32(static_cast<int>(s[i]));
  init[12] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(counter)),
                              _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  for (int i = 0; i < 16; ++i) x[i] = init[i];
  for (int r = 0; r < 10; ++r) {
    QS_DOUBLE_ROUND(x, Add16, Xor16, Rol16<16>, Rol16<12>, Rol16<8>, Rol16<7>);
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], init[i]);
  __m512i u[16];
  for (int g = 0; g < 4; ++g) {
    const __m512i* r = x + 4 * g;
    const __m512i t0 = _mm512_unpacklo_epi32(r[0], r[1]), t1 = _mm512_unpackhi_epi32(r[0], r[1]);
    const __m512i t2 = _mm512_unpacklo_epi32(r[2], r[3]), t3 = _mm512_unpackhi_epi32(r[2], r[3]);
    // u[4g + k], lane i: words 4g..4g+3 of block 4i + k.
    u[4 * g + 0] = _mm512_unpacklo_epi64(t0, t2);
    u[4 * g + 1] = _mm512_unpackhi_epi64(t0, t2);
    u[4 * g + 2] = _mm512_unpacklo_epi64(t1, t3);
    u[4 * g + 3] = _mm512_unpackhi_epi64(t1, t3);
  }
  for (int k = 0; k < 4; ++k) {
    const __m512i a = u[k], b = u[4 + k], c = u[8 + k], d = u[12 + k];
    const __m512i t0 = _mm512_shuffle_i32x4(a, b, 0x44), t1 = _mm512_shuffle_i32x4(a, b, 0xEE);
    const __m512i t2 = _mm512_shuffle_i32x4(c, d, 0x44), t3 = _mm512_shuffle_i32x4(c, d, 0xEE);
    const __m512i stream[4] = {_mm512_shuffle_i32x4(t0, t2, 0x88), _mm512_shuffle_i32x4(t0, t2, 0xDD),
                               _mm512_shuffle_i32x4(t1, t3, 0x88), _mm512_shuffle_i32x4(t1, t3, 0xDD)};
    for (int i = 0; i < 4; ++i) {
      const std::size_t at = 64 * (4 * i + k);
      _mm512_storeu_si512(out + at, _mm512_xor_si512(_mm512_loadu_si512(in + at), stream[i]));
    }
  }
}

#pragma GCC diagnostic pop

// Row-wise kernels for one or two blocks (short messages and tails): the
// four rows of a block are four registers, so a quarter round runs on all
// four columns at once, and word shuffles turn the diagonals into columns
// and back. One double round on rows a, b, c, d:
#define QS_ROW_QR(a, b, c, d, ADD, XOR, R16, R12, R8, R7) \
  a = ADD(a, b); d = R16(XOR(d, a));                     \
  c = ADD(c, d); b = R12(XOR(b, c));                     \
  a = ADD(a, b); d = R8(XOR(d, a));                      \
  c = ADD(c, d); b = R7(XOR(b, c))
#define QS_ROW_DOUBLE_ROUND(a, b, c, d, ADD, XOR, R16, R12, R8, R7, SHUF) \
  QS_ROW_QR(a, b, c, d, ADD, XOR, R16, R12, R8, R7);                      \
  b = SHUF(b, 0x39); c = SHUF(c, 0x4E); d = SHUF(d, 0x93);                \
  QS_ROW_QR(a, b, c, d, ADD, XOR, R16, R12, R8, R7);                      \
  b = SHUF(b, 0x93); c = SHUF(c, 0x4E); d = SHUF(d, 0x39)

// Two blocks (counter, counter + 1) into out (128 bytes) on SSE2: two
// independent sets of rows, interleaved.
void Rows2Sse2(const std::uint32_t s[16], std::uint32_t counter, std::uint8_t* out) {
  const __m128i i0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i i1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4));
  const __m128i i2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
  const __m128i i3 = _mm_set_epi32(static_cast<int>(s[15]), static_cast<int>(s[14]), static_cast<int>(s[13]),
                                   static_cast<int>(counter));
  const __m128i j3 = _mm_add_epi32(i3, _mm_set_epi32(0, 0, 0, 1));
  __m128i a = i0, b = i1, c = i2, d = i3, e = i0, f = i1, g = i2, h = j3;
  for (int r = 0; r < 10; ++r) {
    QS_ROW_DOUBLE_ROUND(a, b, c, d, _mm_add_epi32, _mm_xor_si128, Rot128<16>, Rot128<12>, Rot128<8>, Rot128<7>,
                        _mm_shuffle_epi32);
    QS_ROW_DOUBLE_ROUND(e, f, g, h, _mm_add_epi32, _mm_xor_si128, Rot128<16>, Rot128<12>, Rot128<8>, Rot128<7>,
                        _mm_shuffle_epi32);
  }
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o + 0, _mm_add_epi32(a, i0));
  _mm_storeu_si128(o + 1, _mm_add_epi32(b, i1));
  _mm_storeu_si128(o + 2, _mm_add_epi32(c, i2));
  _mm_storeu_si128(o + 3, _mm_add_epi32(d, i3));
  _mm_storeu_si128(o + 4, _mm_add_epi32(e, i0));
  _mm_storeu_si128(o + 5, _mm_add_epi32(f, i1));
  _mm_storeu_si128(o + 6, _mm_add_epi32(g, i2));
  _mm_storeu_si128(o + 7, _mm_add_epi32(h, j3));
}

// The same on AVX2: block counter in the low 128-bit lane, counter + 1 in
// the high one.
#define QS_ROWS2_YMM(ADD, XOR, R16, R12, R8, R7)                                                            \
  const __m256i i0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));     \
  const __m256i i1 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4))); \
  const __m256i i2 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8))); \
  const __m256i i3 = _mm256_add_epi32(                                                                      \
      _mm256_broadcastsi128_si256(_mm_set_epi32(static_cast<int>(s[15]), static_cast<int>(s[14]),          \
                                                static_cast<int>(s[13]), static_cast<int>(counter))),      \
      _mm256_set_epi32(0, 0, 0, 1, 0, 0, 0, 0));                                                            \
  __m256i a = i0, b = i1, c = i2, d = i3;                                                                   \
  for (int r = 0; r < 10; ++r) {                                                                            \
    QS_ROW_DOUBLE_ROUND(a, b, c, d, ADD, XOR, R16, R12, R8, R7, _mm256_shuffle_epi32);                      \
  }                                                                                                         \
  a = _mm256_add_epi32(a, i0);                                                                              \
  b = _mm256_add_epi32(b, i1);                                                                              \
  c = _mm256_add_epi32(c, i2);                                                                              \
  d = _mm256_add_epi32(d, i3);                                                                              \
  __m256i* o = reinterpret_cast<__m256i*>(out);                                                             \
  _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(a, b, 0x20));                                        \
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(c, d, 0x20));                                        \
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(a, b, 0x31));                                        \
  _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(c, d, 0x31))

QS_TARGET_AVX2 void Rows2Avx2(const std::uint32_t s[16], std::uint32_t counter, std::uint8_t* out) {
  QS_ROWS2_YMM(Add8, Xor8, Rot8_16, Rot8_12, Rot8_8, Rot8_7);
}

QS_TARGET_AVX512 void Rows2Avx512(const std::uint32_t s[16], std::uint32_t counter, std::uint8_t* out) {
  QS_ROWS2_YMM(Add8V, Xor8V, RolV<16>, RolV<12>, RolV<8>, RolV<7>);
}

#undef QS_ROWS2_YMM

// Two blocks into out (128 bytes) with the widest row kernel enabled.
void Rows2(const std::uint32_t s[16], std::uint32_t counter, std::uint8_t* out) {
  if (QsCpuFeatures::Has(QsCpuFeatures::cfAVX512F | QsCpuFeatures::cfAVX512VL))
    Rows2Avx512(s, counter, out);
  else if (QsCpuFeatures::Has(QsCpuFeatures::cfAVX2))
    Rows2Avx2(s, counter, out);
  else
    Rows2Sse2(s, counter, out);
}

void LoadState(const std::uint8_t* state, std::uint32_t s[16]) {
  for (int i = 0; i < 16; ++i) s[i] = QsCryptoBytes::Load32LE(state + 4 * i);
}

}  // namespace

void KeyStream2(const std::uint8_t* state, std::uint32_t counter, std::uint8_t out[128]) {
  std::uint32_t s[16];
  LoadState(state, s);
  Rows2(s, counter, out);
  QsCryptoBytes::SecureZero(s, sizeof s);
}

void XorKeyStreamSse2(const std::uint8_t* state, std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks) {
  std::uint32_t s[16];
  LoadState(state, s);
  for (; blocks >= 4; blocks -= 4, in += 256, out += 256, counter += 4) Blocks4<true>(s, counter, in, out);
  alignas(16) std::uint8_t stream[256];
  if (blocks) {
    if (blocks <= 2)
      Rows2(s, counter, stream);  // the row kernel costs a third of four blocks
    else
      Blocks4<false>(s, counter, stream, stream);
    QsCryptoBytes::XorBytes(out, in, stream, 64 * blocks);
  }
  QsCryptoBytes::SecureZero(stream, sizeof stream);
  QsCryptoBytes::SecureZero(s, sizeof s);
}

QS_TARGET_AVX2 void XorKeyStreamAvx2(const std::uint8_t* state, std::uint32_t counter, const std::uint8_t* in,
                                     std::uint8_t* out, std::size_t blocks) {
  std::uint32_t s[16];
  LoadState(state, s);
  if (QsCpuFeatures::Has(QsCpuFeatures::cfAVX512F | QsCpuFeatures::cfAVX512VL)) {
    for (; blocks >= 16; blocks -= 16, in += 1024, out += 1024, counter += 16) Blocks16Xor(s, counter, in, out);
    for (; blocks >= 8; blocks -= 8, in += 512, out += 512, counter += 8) Blocks8XorVL(s, counter, in, out);
  }
  if (blocks >= 8) {
    alignas(32) __m256i init[16], x[16];
    for (int i = 0; i < 16; ++i) init[i] = _mm256_set1_epi32(static_cast<int>(s[i]));
    init[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    for (; blocks >= 8; blocks -= 8, in += 512, out += 512, counter += 8) {
      Blocks8XorAvx2(init, x, in, out);
      init[12] = _mm256_add_epi32(init[12], _mm256_set1_epi32(8));
    }
    QsCryptoBytes::SecureZero(init, sizeof init);
    QsCryptoBytes::SecureZero(x, sizeof x);
  }
  QsCryptoBytes::SecureZero(s, sizeof s);
  if (blocks) XorKeyStreamSse2(state, counter, in, out, blocks);
}

void XorKeyStream(const std::uint8_t* state, std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t blocks) {
  if (blocks >= 8 && QsCpuFeatures::Has(QsCpuFeatures::cfAVX2))
    XorKeyStreamAvx2(state, counter, in, out, blocks);
  else
    XorKeyStreamSse2(state, counter, in, out, blocks);
}

}  // namespace QsChaChaCore
