// The portable constant-time AES and GHASH cores.
//
// AES is bitsliced: eight blocks at a time, each of the 128 state bits of a
// block in its own bit plane of eight 128-bit SSE2 registers (SSE2 is part
// of every x86-64). Within a plane each block owns one 16-bit lane, and the
// bit of row r, column c of the state sits at position 4r + c of that lane,
// so ShiftRows rotates nibbles and MixColumns rotates lanes. The S-box is
// computed, not looked up: Boyar and Peralta's 113-gate circuit on the bit
// planes (the inverse S-box wraps it in the inverse affine map). A lone
// block (CBC encryption) runs in two 64-bit words instead, four planes per
// word, so it does not pay for eight.
// GHASH multiplies with integer multiplications whose operands are masked to
// every fourth bit, so no carry disturbs the bits that are kept (32 x 32-bit
// pieces, Karatsuba above them). Nothing branches on, or indexes memory
// by, a secret.
#include <emmintrin.h>

#include <cstring>

#include "crypto/QsAesCore.h"
#include "crypto/QsCryptoBytes.h"

namespace QsAesCore {

namespace {

using W = __m128i;

// ---------------------------------------------------------------- scalar

Byte GfMul(Byte a, Byte b) {
  Byte r = 0;
  for (int i = 0; i < 8; ++i) {
    r = static_cast<Byte>(r ^ (a & static_cast<Byte>(-((b >> i) & 1))));
    a = static_cast<Byte>((a << 1) ^ (0x1B & static_cast<Byte>(-(a >> 7))));
  }
  return r;
}

Byte Rotl8(Byte x, int n) { return static_cast<Byte>((x << n) | (x >> (8 - n))); }

// ---------------------------------------------------------------- bit planes

struct TPlanes {
  W p[8];
};

inline W Xor(W a, W b) { return _mm_xor_si128(a, b); }
inline W And(W a, W b) { return _mm_and_si128(a, b); }
inline W Or(W a, W b) { return _mm_or_si128(a, b); }
inline W Mask16(std::uint16_t m) { return _mm_set1_epi16(static_cast<short>(m)); }
inline std::uint64_t Xor(std::uint64_t a, std::uint64_t b) { return a ^ b; }
inline std::uint64_t And(std::uint64_t a, std::uint64_t b) { return a & b; }

// 8 x 8 bit-matrix transpose: byte j bit i <-> byte i bit j.
inline std::uint64_t Transpose8(std::uint64_t x) {
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Transpose8 on both 64-bit halves.
inline W Transpose8x2(W x) {
  W t = And(Xor(x, _mm_srli_epi64(x, 7)), _mm_set1_epi64x(0x00AA00AA00AA00AAll));
  x = Xor(x, Xor(t, _mm_slli_epi64(t, 7)));
  t = And(Xor(x, _mm_srli_epi64(x, 14)), _mm_set1_epi64x(0x0000CCCC0000CCCCll));
  x = Xor(x, Xor(t, _mm_slli_epi64(t, 14)));
  t = And(Xor(x, _mm_srli_epi64(x, 28)), _mm_set1_epi64x(0x00000000F0F0F0F0ll));
  return Xor(x, Xor(t, _mm_slli_epi64(t, 28)));
}

// The 4 x 4 byte transpose between a block's column order (byte r + 4c)
// and row order (byte 4r + c); it is its own inverse.
inline W TransposeBytes4(W x) {
  const W a = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
  return _mm_unpacklo_epi8(a, _mm_srli_si128(a, 8));
}

// Up to eight blocks into bit planes (missing blocks are zero): bit j of
// lane k of plane p is bit p of byte j of block k in row order, which is
// what movemask gathers once bit p is moved to the top of each byte.
void Pack(const Byte* in, std::size_t blocks, TPlanes& s) {
  alignas(16) std::uint16_t lanes[8][8] = {};
  for (std::size_t k = 0; k < blocks; ++k) {
    W x = TransposeBytes4(_mm_loadu_si128(reinterpret_cast<const W*>(in + 16 * k)));
    for (int p = 7; p >= 0; --p) {
      lanes[p][k] = static_cast<std::uint16_t>(_mm_movemask_epi8(x));
      x = _mm_add_epi8(x, x);
    }
  }
  for (int p = 0; p < 8; ++p) s.p[p] = _mm_load_si128(reinterpret_cast<const W*>(lanes[p]));
  QsCryptoBytes::SecureZero(lanes, sizeof lanes);
}

// The blocks back from the planes: an 8 x 8 transpose of the 16-bit lanes
// gives each block's lanes of planes 0..7 in one register; their low bytes
// (bytes 0..7 of the block in row order) and high bytes (8..15) as 64-bit
// words are 8 x 8 bit matrices transposed back into bytes.
void Unpack(const TPlanes& s, Byte* out, std::size_t blocks) {
  W a[8], b[8], r[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi16(s.p[2 * i], s.p[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi16(s.p[2 * i], s.p[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {
    const W* x = a + 4 * h;  // planes 4h .. 4h + 3
    b[4 * h + 0] = _mm_unpacklo_epi32(x[0], x[2]);
    b[4 * h + 1] = _mm_unpackhi_epi32(x[0], x[2]);
    b[4 * h + 2] = _mm_unpacklo_epi32(x[1], x[3]);
    b[4 * h + 3] = _mm_unpackhi_epi32(x[1], x[3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[2 * i] = _mm_unpacklo_epi64(b[i], b[4 + i]);
    r[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[4 + i]);
  }
  const W low = _mm_set1_epi16(0x00FF);
  for (std::size_t k = 0; k < 8 && k < blocks; k += 2) {
    const W lo = Transpose8x2(_mm_packus_epi16(And(r[k], low), And(r[k + 1], low)));
    const W hi = Transpose8x2(_mm_packus_epi16(_mm_srli_epi16(r[k], 8), _mm_srli_epi16(r[k + 1], 8)));
    _mm_storeu_si128(reinterpret_cast<W*>(out + 16 * k), TransposeBytes4(_mm_unpacklo_epi64(lo, hi)));
    if (k + 1 < blocks)
      _mm_storeu_si128(reinterpret_cast<W*>(out + 16 * (k + 1)), TransposeBytes4(_mm_unpackhi_epi64(lo, hi)));
  }
}

// The AES S-box on bit planes (p[i] = bit i of every byte) with the
// circuit of Boyar and Peralta: a linear layer, 32 AND gates of the
// GF(2^8) inversion in a tower field, and a linear layer with the affine
// map folded in (113 gates in all).
template <class T>
inline void SboxCircuit(const T in[8], T out[8], T ones) {
  auto Not = [ones](T x) { return Xor(x, ones); };
  const T x0 = in[7], x1 = in[6], x2 = in[5], x3 = in[4], x4 = in[3], x5 = in[2], x6 = in[1], x7 = in[0];
  const T y14 = Xor(x3, x5);
  const T y13 = Xor(x0, x6);
  const T y9 = Xor(x0, x3);
  const T y8 = Xor(x0, x5);
  const T t0 = Xor(x1, x2);
  const T y1 = Xor(t0, x7);
  const T y4 = Xor(y1, x3);
  const T y12 = Xor(y13, y14);
  const T y2 = Xor(y1, x0);
  const T y5 = Xor(y1, x6);
  const T y3 = Xor(y5, y8);
  const T t1 = Xor(x4, y12);
  const T y15 = Xor(t1, x5);
  const T y20 = Xor(t1, x1);
  const T y6 = Xor(y15, x7);
  const T y10 = Xor(y15, t0);
  const T y11 = Xor(y20, y9);
  const T y7 = Xor(x7, y11);
  const T y17 = Xor(y10, y11);
  const T y19 = Xor(y10, y8);
  const T y16 = Xor(t0, y11);
  const T y21 = Xor(y13, y16);
  const T y18 = Xor(x0, y16);
  const T t2 = And(y12, y15);
  const T t3 = And(y3, y6);
  const T t4 = Xor(t3, t2);
  const T t5 = And(y4, x7);
  const T t6 = Xor(t5, t2);
  const T t7 = And(y13, y16);
  const T t8 = And(y5, y1);
  const T t9 = Xor(t8, t7);
  const T t10 = And(y2, y7);
  const T t11 = Xor(t10, t7);
  const T t12 = And(y9, y11);
  const T t13 = And(y14, y17);
  const T t14 = Xor(t13, t12);
  const T t15 = And(y8, y10);
  const T t16 = Xor(t15, t12);
  const T t17 = Xor(t4, t14);
  const T t18 = Xor(t6, t16);
  const T t19 = Xor(t9, t14);
  const T t20 = Xor(t11, t16);
  const T t21 = Xor(t17, y20);
  const T t22 = Xor(t18, y19);
  const T t23 = Xor(t19, y21);
  const T t24 = Xor(t20, y18);
  const T t25 = Xor(t21, t22);
  const T t26 = And(t21, t23);
  const T t27 = Xor(t24, t26);
  const T t28 = And(t25, t27);
  const T t29 = Xor(t28, t22);
  const T t30 = Xor(t23, t24);
  const T t31 = Xor(t22, t26);
  const T t32 = And(t31, t30);
  const T t33 = Xor(t32, t24);
  const T t34 = Xor(t23, t33);
  const T t35 = Xor(t27, t33);
  const T t36 = And(t24, t35);
  const T t37 = Xor(t36, t34);
  const T t38 = Xor(t27, t36);
  const T t39 = And(t29, t38);
  const T t40 = Xor(t25, t39);
  const T t41 = Xor(t40, t37);
  const T t42 = Xor(t29, t33);
  const T t43 = Xor(t29, t40);
  const T t44 = Xor(t33, t37);
  const T t45 = Xor(t42, t41);
  const T z0 = And(t44, y15);
  const T z1 = And(t37, y6);
  const T z2 = And(t33, x7);
  const T z3 = And(t43, y16);
  const T z4 = And(t40, y1);
  const T z5 = And(t29, y7);
  const T z6 = And(t42, y11);
  const T z7 = And(t45, y17);
  const T z8 = And(t41, y10);
  const T z9 = And(t44, y12);
  const T z10 = And(t37, y3);
  const T z11 = And(t33, y4);
  const T z12 = And(t43, y13);
  const T z13 = And(t40, y5);
  const T z14 = And(t29, y2);
  const T z15 = And(t42, y9);
  const T z16 = And(t45, y14);
  const T z17 = And(t41, y8);
  const T t46 = Xor(z15, z16);
  const T t47 = Xor(z10, z11);
  const T t48 = Xor(z5, z13);
  const T t49 = Xor(z9, z10);
  const T t50 = Xor(z2, z12);
  const T t51 = Xor(z2, z5);
  const T t52 = Xor(z7, z8);
  const T t53 = Xor(z0, z3);
  const T t54 = Xor(z6, z7);
  const T t55 = Xor(z16, z17);
  const T t56 = Xor(z12, t48);
  const T t57 = Xor(t50, t53);
  const T t58 = Xor(z4, t46);
  const T t59 = Xor(z3, t54);
  const T t60 = Xor(t46, t57);
  const T t61 = Xor(z14, t57);
  const T t62 = Xor(t52, t58);
  const T t63 = Xor(t49, t58);
  const T t64 = Xor(z4, t59);
  const T t65 = Xor(t61, t62);
  const T t66 = Xor(z1, t63);
  const T s0 = Xor(t59, t63);
  const T s6 = Xor(t56, Not(t62));
  const T s7 = Xor(t48, Not(t60));
  const T t67 = Xor(t64, t65);
  const T s3 = Xor(t53, t66);
  const T s4 = Xor(t51, t66);
  const T s5 = Xor(t47, t65);
  const T s1 = Xor(t64, Not(s3));
  const T s2 = Xor(t55, Not(t67));
  out[7] = s0;
  out[6] = s1;
  out[5] = s2;
  out[4] = s3;
  out[3] = s4;
  out[2] = s5;
  out[1] = s6;
  out[0] = s7;
}

void SboxPlanes(const W in[8], W out[8]) { SboxCircuit(in, out, _mm_set1_epi32(-1)); }

void SubBytes(TPlanes& s) {
  W out[8];
  SboxPlanes(s.p, out);
  for (int i = 0; i < 8; ++i) s.p[i] = out[i];
}

// The inverse affine map (with its constant) on bit planes.
void InvAffine(const W in[8], W out[8]) {
  const W ones = _mm_set1_epi32(-1);
  for (int i = 0; i < 8; ++i) {
    W v = Xor(Xor(in[(i + 2) & 7], in[(i + 5) & 7]), in[(i + 7) & 7]);
    if ((0x05 >> i) & 1) v = Xor(v, ones);
    out[i] = v;
  }
}

// InvS(x) = A^-1(S(A^-1(x))): the inverse affine map, the forward S-box
// (whose inversion undoes the first, whose affine map the second undoes).
void InvSubBytes(TPlanes& s) {
  W a[8], b[8];
  InvAffine(s.p, a);
  SboxPlanes(a, b);
  InvAffine(b, s.p);
}

inline W ShiftRowsPlane(W x) {
  W r = And(x, Mask16(0x000F));
  r = Or(r, And(_mm_srli_epi64(x, 1), Mask16(0x0070)));
  r = Or(r, And(_mm_slli_epi64(x, 3), Mask16(0x0080)));
  r = Or(r, And(_mm_srli_epi64(x, 2), Mask16(0x0300)));
  r = Or(r, And(_mm_slli_epi64(x, 2), Mask16(0x0C00)));
  r = Or(r, And(_mm_srli_epi64(x, 3), Mask16(0x1000)));
  r = Or(r, And(_mm_slli_epi64(x, 1), Mask16(0xE000)));
  return r;
}

inline W InvShiftRowsPlane(W x) {
  W r = And(x, Mask16(0x000F));
  r = Or(r, And(_mm_srli_epi64(x, 3), Mask16(0x0010)));
  r = Or(r, And(_mm_slli_epi64(x, 1), Mask16(0x00E0)));
  r = Or(r, And(_mm_srli_epi64(x, 2), Mask16(0x0300)));
  r = Or(r, And(_mm_slli_epi64(x, 2), Mask16(0x0C00)));
  r = Or(r, And(_mm_srli_epi64(x, 1), Mask16(0x7000)));
  r = Or(r, And(_mm_slli_epi64(x, 3), Mask16(0x8000)));
  return r;
}

// Row r of the result holds row (r + k) mod 4 of x.
template <int K>
inline W RotRows(W x) {
  return Or(_mm_srli_epi16(x, 4 * K), _mm_slli_epi16(x, 16 - 4 * K));
}

inline void XTime(const W t[8], W out[8]) {
  out[0] = t[7];
  out[1] = Xor(t[0], t[7]);
  out[2] = t[1];
  out[3] = Xor(t[2], t[7]);
  out[4] = Xor(t[3], t[7]);
  out[5] = t[4];
  out[6] = t[5];
  out[7] = t[6];
}

void MixColumns(TPlanes& s) {
  W a1[8], t[8], x[8];
  for (int i = 0; i < 8; ++i) {
    a1[i] = RotRows<1>(s.p[i]);
    t[i] = Xor(s.p[i], a1[i]);
  }
  XTime(t, x);
  for (int i = 0; i < 8; ++i) s.p[i] = Xor(Xor(x[i], a1[i]), Xor(RotRows<2>(s.p[i]), RotRows<3>(s.p[i])));
}

void InvMixColumns(TPlanes& s) {
  W t[8], u[8], w[8];
  for (int i = 0; i < 8; ++i) t[i] = Xor(s.p[i], RotRows<2>(s.p[i]));
  XTime(t, u);
  XTime(u, w);
  for (int i = 0; i < 8; ++i) s.p[i] = Xor(s.p[i], w[i]);
  MixColumns(s);
}

inline void AddKey(TPlanes& s, const std::uint64_t (*k)[2]) {
  for (int i = 0; i < 8; ++i) s.p[i] = Xor(s.p[i], _mm_load_si128(reinterpret_cast<const W*>(k[i])));
}

// ---------------------------------------------------------------- one block
//
// A lone block (CBC encryption, single-block calls) in two 64-bit words:
// its eight bit planes of 16 bits (bit 4r + c = row r, column c, as above),
// planes 0..3 in lo (plane i at bits 16i..16i + 15), planes 4..7 in hi. The
// linear steps work on four planes per instruction; the S-box circuit runs
// on the planes shifted down to bit 0 (bits above 15 are dropped after).
//
// Two blocks A and B (a GCM message's J0 and its first counter block, the
// last two of a run) in four 64-bit words: word q holds plane 2q of A, of B,
// then plane 2q + 1 of A, of B (16 bits each). The S-box circuit runs on
// 32-bit halves (both blocks at once), so a pair costs far less than two
// lone blocks.

struct TBlockPlanes {
  std::uint64_t lo, hi;
};

constexpr std::uint64_t Rep16(std::uint64_t m) { return 0x0001000100010001ull * (m & 0xFFFF); }

// Bytes 0..3 of x to the even bytes of the result, and back.
inline std::uint64_t SpreadBytes(std::uint64_t x) {
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}
inline std::uint64_t GatherBytes(std::uint64_t x) {
  x &= 0x00FF00FF00FF00FFull;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
  return (x | (x >> 16)) & 0xFFFFFFFFull;
}

TBlockPlanes PackOne(const Byte* b) {
  Byte rm[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) rm[4 * r + c] = b[r + 4 * c];
  // Byte p of lo8 / hi8: the low / high 8 bits of plane p.
  const std::uint64_t lo8 = Transpose8(QsCryptoBytes::Load64LE(rm)), hi8 = Transpose8(QsCryptoBytes::Load64LE(rm + 8));
  QsCryptoBytes::SecureZero(rm, sizeof rm);
  return {SpreadBytes(lo8 & 0xFFFFFFFFull) | (SpreadBytes(hi8 & 0xFFFFFFFFull) << 8),
          SpreadBytes(lo8 >> 32) | (SpreadBytes(hi8 >> 32) << 8)};
}

void UnpackOne(const TBlockPlanes& s, Byte* b) {
  const std::uint64_t lo8 = GatherBytes(s.lo) | (GatherBytes(s.hi) << 32);
  const std::uint64_t hi8 = GatherBytes(s.lo >> 8) | (GatherBytes(s.hi >> 8) << 32);
  Byte rm[16];
  QsCryptoBytes::Store64LE(rm, Transpose8(lo8));
  QsCryptoBytes::Store64LE(rm + 8, Transpose8(hi8));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) b[r + 4 * c] = rm[4 * r + c];
  QsCryptoBytes::SecureZero(rm, sizeof rm);
}

inline std::uint64_t ShiftRows64(std::uint64_t x) {
  return (x & Rep16(0x000F)) | ((x >> 1) & Rep16(0x0070)) | ((x << 3) & Rep16(0x0080)) |
         ((x >> 2) & Rep16(0x0300)) | ((x << 2) & Rep16(0x0C00)) | ((x >> 3) & Rep16(0x1000)) |
         ((x << 1) & Rep16(0xE000));
}

// Row r of each plane gets row (r + K) mod 4.
template <int K>
inline std::uint64_t RotRows64(std::uint64_t x) {
  return ((x >> (4 * K)) & Rep16(0xFFFFu >> (4 * K))) | ((x << (16 - 4 * K)) & Rep16(0xFFFFu << (16 - 4 * K)));
}

inline void SubBytesOne(TBlockPlanes& s) {
  const std::uint64_t in[8] = {s.lo, s.lo >> 16, s.lo >> 32, s.lo >> 48, s.hi, s.hi >> 16, s.hi >> 32, s.hi >> 48};
  std::uint64_t o[8];
  SboxCircuit<std::uint64_t>(in, o, ~std::uint64_t(0));
  const std::uint64_t m = 0xFFFF;
  s.lo = (o[0] & m) | ((o[1] & m) << 16) | ((o[2] & m) << 32) | (o[3] << 48);
  s.hi = (o[4] & m) | ((o[5] & m) << 16) | ((o[6] & m) << 32) | (o[7] << 48);
}

// MixColumns as in the eight-block form: x(t) ^ rot1(s) ^ rot2(t) with
// t = s ^ rot1(s); x() multiplies by x, which moves every plane up by one
// (plane 7 into plane 0) and adds plane 7 into planes 1, 3 and 4.
inline void MixColumnsOne(TBlockPlanes& s) {
  const std::uint64_t aL = RotRows64<1>(s.lo), aH = RotRows64<1>(s.hi);
  const std::uint64_t tL = s.lo ^ aL, tH = s.hi ^ aH;
  const std::uint64_t t7 = tH >> 48;
  const std::uint64_t xL = (tL << 16) ^ t7 ^ (t7 << 16) ^ (t7 << 48);
  const std::uint64_t xH = (tH << 16) ^ (tL >> 48) ^ t7;
  s.lo = xL ^ aL ^ RotRows64<2>(tL);
  s.hi = xH ^ aH ^ RotRows64<2>(tH);
}

inline void AddKeyOne(TBlockPlanes& s, const std::uint64_t k[2]) {
  s.lo ^= k[0];
  s.hi ^= k[1];
}

void EncryptOne(const TAesSlicedKey& key, int rounds, const Byte* in, Byte* out) {
  TBlockPlanes s = PackOne(in);
  AddKeyOne(s, key.One[0]);
  for (int r = 1; r < rounds; ++r) {
    SubBytesOne(s);
    s.lo = ShiftRows64(s.lo);
    s.hi = ShiftRows64(s.hi);
    MixColumnsOne(s);
    AddKeyOne(s, key.One[r]);
  }
  SubBytesOne(s);
  s.lo = ShiftRows64(s.lo);
  s.hi = ShiftRows64(s.hi);
  AddKeyOne(s, key.One[rounds]);
  UnpackOne(s, out);
  QsCryptoBytes::SecureZero(&s, sizeof s);
}

// ---- two blocks (layout above)

constexpr std::uint64_t Low32 = 0xFFFFFFFFull;

// Two planes of A (a, bits 0..31) and the same two of B into one word.
inline std::uint64_t Interleave(std::uint64_t a, std::uint64_t b) {
  return (a & 0xFFFFull) | ((b & 0xFFFFull) << 16) | ((a & 0xFFFF0000ull) << 16) | ((b & 0xFFFF0000ull) << 32);
}
// The inverse: A's two planes (which = 0) or B's (which = 16) in bits 0..31.
inline std::uint64_t Deinterleave(std::uint64_t w, int which) {
  w >>= which;
  return (w & 0xFFFFull) | ((w >> 16) & 0xFFFF0000ull);
}

struct TPairPlanes {
  std::uint64_t w[4];
};

TPairPlanes PackPair(const Byte* in) {
  const TBlockPlanes a = PackOne(in), b = PackOne(in + 16);
  return {{Interleave(a.lo, b.lo), Interleave(a.lo >> 32, b.lo >> 32), Interleave(a.hi, b.hi),
           Interleave(a.hi >> 32, b.hi >> 32)}};
}

void UnpackPair(const TPairPlanes& s, Byte* out) {
  for (int which : {0, 16}) {
    const TBlockPlanes one = {Deinterleave(s.w[0], which) | (Deinterleave(s.w[1], which) << 32),
                              Deinterleave(s.w[2], which) | (Deinterleave(s.w[3], which) << 32)};
    UnpackOne(one, out + which);
  }
}

inline void SubBytesPair(TPairPlanes& s) {
  const std::uint64_t in[8] = {s.w[0], s.w[0] >> 32, s.w[1], s.w[1] >> 32, s.w[2], s.w[2] >> 32, s.w[3], s.w[3] >> 32};
  std::uint64_t o[8];
  SboxCircuit<std::uint64_t>(in, o, ~std::uint64_t(0));
  for (int q = 0; q < 4; ++q) s.w[q] = (o[2 * q] & Low32) | (o[2 * q + 1] << 32);
}

// MixColumns as in MixColumnsOne; x() moves plane p to p + 1: the low half
// of word q to its high half, the high half of word q - 1 to the low half
// of word q (plane 7 to plane 0), and adds plane 7 into planes 1, 3 and 4.
inline void MixColumnsPair(TPairPlanes& s) {
  std::uint64_t a[4], t[4];
  for (int q = 0; q < 4; ++q) {
    a[q] = RotRows64<1>(s.w[q]);
    t[q] = s.w[q] ^ a[q];
  }
  const std::uint64_t t7 = t[3] >> 32;
  const std::uint64_t x[4] = {(t[0] << 32) ^ t7 ^ (t7 << 32), (t[1] << 32) ^ (t[0] >> 32) ^ (t7 << 32),
                              (t[2] << 32) ^ (t[1] >> 32) ^ t7, (t[3] << 32) ^ (t[2] >> 32)};
  for (int q = 0; q < 4; ++q) s.w[q] = x[q] ^ a[q] ^ RotRows64<2>(t[q]);
}

inline void ShiftRowsPair(TPairPlanes& s) {
  for (int q = 0; q < 4; ++q) s.w[q] = ShiftRows64(s.w[q]);
}

inline void AddKeyPair(TPairPlanes& s, const std::uint64_t k[4]) {
  for (int q = 0; q < 4; ++q) s.w[q] ^= k[q];
}

void EncryptPair(const TAesSlicedKey& key, int rounds, const Byte* in, Byte* out) {
  TPairPlanes s = PackPair(in);
  AddKeyPair(s, key.Pair[0]);
  for (int r = 1; r < rounds; ++r) {
    SubBytesPair(s);
    ShiftRowsPair(s);
    MixColumnsPair(s);
    AddKeyPair(s, key.Pair[r]);
  }
  SubBytesPair(s);
  ShiftRowsPair(s);
  AddKeyPair(s, key.Pair[rounds]);
  UnpackPair(s, out);
  QsCryptoBytes::SecureZero(&s, sizeof s);
}

}  // namespace

Byte SubByteCT(Byte x) {
  // x^254 by the chain 2, 3, 12, 15, 14, 240, 254.
  const Byte x2 = GfMul(x, x), x3 = GfMul(x2, x);
  const Byte x12 = GfMul(GfMul(x3, x3), GfMul(x3, x3));
  const Byte x15 = GfMul(x12, x3), x14 = GfMul(x12, x2);
  Byte x240 = x15;
  for (int i = 0; i < 4; ++i) x240 = GfMul(x240, x240);
  const Byte inv = GfMul(x240, x14);
  return static_cast<Byte>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
}

std::uint32_t SubWordCT(std::uint32_t w) {
  return (std::uint32_t(SubByteCT(static_cast<Byte>(w >> 24))) << 24) |
         (std::uint32_t(SubByteCT(static_cast<Byte>(w >> 16))) << 16) |
         (std::uint32_t(SubByteCT(static_cast<Byte>(w >> 8))) << 8) | SubByteCT(static_cast<Byte>(w));
}

void ExpandKey(const Byte* userKey, std::size_t length, TAesKey& key, std::uint32_t (*subWord)(std::uint32_t)) {
  const int nk = static_cast<int>(length / 4);
  key.Rounds = nk + 6;
  const int total = 4 * (key.Rounds + 1);
  std::uint32_t w[60];
  for (int i = 0; i < nk; ++i) w[i] = QsCryptoBytes::Load32BE(userKey + 4 * i);
  std::uint32_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    std::uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = subWord((t << 8) | (t >> 24)) ^ (rcon << 24);
      rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11B);
    } else if (nk > 6 && i % nk == 4) {
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  for (int i = 0; i < total; ++i) QsCryptoBytes::Store32BE(&key.Enc[i / 4][4 * (i % 4)], w[i]);
  QsCryptoBytes::SecureZero(w, sizeof w);
}

void SliceKey(const TAesKey& key, TAesSlicedKey& sliced) {
  for (int r = 0; r <= key.Rounds; ++r) {
    Byte copies[128];
    for (int k = 0; k < 8; ++k) std::memcpy(copies + 16 * k, key.Enc[r], 16);
    TPlanes s;
    Pack(copies, 8, s);
    for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<W*>(sliced.Planes[r][i]), s.p[i]);
    QsCryptoBytes::SecureZero(&s, sizeof s);
    QsCryptoBytes::SecureZero(copies, sizeof copies);
    // Every 16-bit lane of a plane is a copy of the key's: the one-block
    // words take plane i's lane at bits 16(i mod 4), the pair words plane
    // 2q's in the low half and plane 2q + 1's in the high half of word q.
    const std::uint64_t(*k)[2] = sliced.Planes[r];
    for (int h = 0; h < 2; ++h) {
      std::uint64_t w = 0;
      for (int i = 0; i < 4; ++i) w |= k[4 * h + i][0] & (0xFFFFull << (16 * i));
      sliced.One[r][h] = w;
    }
    for (int q = 0; q < 4; ++q) sliced.Pair[r][q] = (k[2 * q][0] & Low32) | (k[2 * q + 1][0] & ~Low32);
  }
}

void SlicedEncrypt(const TAesSlicedKey& key, int rounds, const Byte* in, Byte* out, std::size_t blocks) {
  // Eight blocks per pass; a last one or two take the narrower forms.
  TPlanes s;
  while (blocks > 2) {
    const std::size_t n = blocks < 8 ? blocks : 8;
    Pack(in, n, s);
    AddKey(s, key.Planes[0]);
    for (int r = 1; r < rounds; ++r) {
      SubBytes(s);
      for (int i = 0; i < 8; ++i) s.p[i] = ShiftRowsPlane(s.p[i]);
      MixColumns(s);
      AddKey(s, key.Planes[r]);
    }
    SubBytes(s);
    for (int i = 0; i < 8; ++i) s.p[i] = ShiftRowsPlane(s.p[i]);
    AddKey(s, key.Planes[rounds]);
    Unpack(s, out, n);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  QsCryptoBytes::SecureZero(&s, sizeof s);
  if (blocks == 2) EncryptPair(key, rounds, in, out);
  if (blocks == 1) EncryptOne(key, rounds, in, out);
}

void SlicedDecrypt(const TAesSlicedKey& key, int rounds, const Byte* in, Byte* out, std::size_t blocks) {
  TPlanes s;
  while (blocks) {
    const std::size_t n = blocks < 8 ? blocks : 8;
    Pack(in, n, s);
    AddKey(s, key.Planes[rounds]);
    for (int i = 0; i < 8; ++i) s.p[i] = InvShiftRowsPlane(s.p[i]);
    InvSubBytes(s);
    for (int r = rounds - 1; r >= 1; --r) {
      AddKey(s, key.Planes[r]);
      InvMixColumns(s);
      for (int i = 0; i < 8; ++i) s.p[i] = InvShiftRowsPlane(s.p[i]);
      InvSubBytes(s);
    }
    AddKey(s, key.Planes[0]);
    Unpack(s, out, n);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  QsCryptoBytes::SecureZero(&s, sizeof s);
}

// ---------------------------------------------------------------- GHASH

namespace {

// Carry-less 32 x 32 -> 64-bit product with ordinary multiplications: each
// operand split into four parts holding every fourth bit, so a column of a
// partial product sums at most eight bits and never carries into the next
// bit of the same part.
inline std::uint64_t ClMul32(std::uint32_t x, std::uint32_t y) {
  const std::uint64_t x0 = x & 0x11111111u, x1 = x & 0x22222222u, x2 = x & 0x44444444u, x3 = x & 0x88888888u;
  const std::uint64_t y0 = y & 0x11111111u, y1 = y & 0x22222222u, y2 = y & 0x44444444u, y3 = y & 0x88888888u;
  std::uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  std::uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  std::uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  std::uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & 0x1111111111111111ull) | (z1 & 0x2222222222222222ull) | (z2 & 0x4444444444444444ull) |
         (z3 & 0x8888888888888888ull);
}

// 64 x 64 -> 128 (hi:lo), Karatsuba over 32-bit halves.
inline void ClMul64(std::uint64_t a, std::uint64_t b, std::uint64_t& hi, std::uint64_t& lo) {
  const std::uint32_t a0 = static_cast<std::uint32_t>(a), a1 = static_cast<std::uint32_t>(a >> 32);
  const std::uint32_t b0 = static_cast<std::uint32_t>(b), b1 = static_cast<std::uint32_t>(b >> 32);
  const std::uint64_t l = ClMul32(a0, b0), h = ClMul32(a1, b1);
  const std::uint64_t m = ClMul32(a0 ^ a1, b0 ^ b1) ^ l ^ h;
  lo = l ^ (m << 32);
  hi = h ^ (m >> 32);
}

}  // namespace

// The product of two values as held here is the 255-bit reflection of the
// field product; shifting it left by one and folding the low half in twice
// (x^128 = x^7 + x^2 + x + 1, reflected) gives the reduced value.
void GhashReduce(std::uint64_t x3, std::uint64_t x2, std::uint64_t x1, std::uint64_t x0, TGhashValue& out) {
  x3 = (x3 << 1) | (x2 >> 63);
  x2 = (x2 << 1) | (x1 >> 63);
  x1 = (x1 << 1) | (x0 >> 63);
  x0 <<= 1;
  const std::uint64_t d = x1 ^ (x0 << 63) ^ (x0 << 62) ^ (x0 << 57);
  const std::uint64_t e1 = d >> 1, e0 = (x0 >> 1) | (d << 63);
  const std::uint64_t f1 = d >> 2, f0 = (x0 >> 2) | (d << 62);
  const std::uint64_t g1 = d >> 7, g0 = (x0 >> 7) | (d << 57);
  out.Hi = x3 ^ d ^ e1 ^ f1 ^ g1;
  out.Lo = x2 ^ x0 ^ e0 ^ f0 ^ g0;
}

void GhashMulPortable(TGhashValue& a, const TGhashValue& b) {
  std::uint64_t lh, ll, hh, hl, mh, ml;
  ClMul64(a.Lo, b.Lo, lh, ll);
  ClMul64(a.Hi, b.Hi, hh, hl);
  ClMul64(a.Lo ^ a.Hi, b.Lo ^ b.Hi, mh, ml);
  mh ^= lh ^ hh;
  ml ^= ll ^ hl;
  GhashReduce(hh, hl ^ mh, lh ^ ml, ll, a);
}

void GhashPortable(const TGhashKey& key, TGhashValue& acc, const Byte* data, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    acc.Hi ^= QsCryptoBytes::Load64BE(data);
    acc.Lo ^= QsCryptoBytes::Load64BE(data + 8);
    GhashMulPortable(acc, key.H[0]);
  }
}

}  // namespace QsAesCore
