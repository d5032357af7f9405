// QsCurve25519: field arithmetic modulo p = 2^255 - 19, the twisted Edwards
// group of Ed25519, scalars modulo the group order L, and the X25519 ladder.
//
// Field elements are five unsigned 64-bit limbs of 51 bits (radix 2^51);
// products are accumulated in unsigned 128-bit integers. A "carried" element
// has every limb below 2^51 + 2^13; FeMul, FeSquare, FeMulSmall and FeSub
// return carried elements, FeAdd does not carry (a sum of two carried
// elements stays below 2^53), nor does FeSubLoose (below 2^54), whose
// results only ever go straight into a multiplication. Multiplication inputs
// may be up to 2^54 per limb; both subtractions take a subtrahend up to
// 2^53 - 76 per limb (they add 4p).
//
// Constant time: everything that touches a secret (the ladder, the
// base-point multiplication, scalar arithmetic, encoding) runs without
// branches or memory indexes that depend on data: conditional swaps and
// moves by masks over whole table rows. Only verification, which sees public
// data alone, uses the variable-time double-scalar multiplication.
//
// The X25519 ladder has a second build on four 64-bit limbs (radix 2^64)
// with the MULX/ADX products of QsCurve25519Field64.h, taken where
// QsCpuFeatures reports BMI2 and ADX; the same steps, the same octets.
//
// The base-point tables (rows of 1..8 times 256^i * B, and the odd multiples
// of B) and the curve constants are computed on first use, once, in a
// function-local static (thread-safe initialisation).
#include "keys/curves/QsCurve25519.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsSafeGcd.h"
#include "keys/curves/QsCurve25519Field64.h"

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using QsCryptoBytes::Load64LE;
using QsCryptoBytes::SecureZero;
using QsCryptoBytes::Store64LE;

constexpr u64 kMask51 = (u64(1) << 51) - 1;

// ---------------------------------------------------------------------------
// Field elements

struct Fe {
  u64 v[5];
};

inline Fe FeZero() { return Fe{{0, 0, 0, 0, 0}}; }
inline Fe FeOne() { return Fe{{1, 0, 0, 0, 0}}; }

// One carry pass over all limbs, the carry out of limb 4 folded into limb 0
// times 19.
inline void FeCarry(Fe& h) {
  u64 c;
  c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
  c = h.v[1] >> 51; h.v[1] &= kMask51; h.v[2] += c;
  c = h.v[2] >> 51; h.v[2] &= kMask51; h.v[3] += c;
  c = h.v[3] >> 51; h.v[3] &= kMask51; h.v[4] += c;
  c = h.v[4] >> 51; h.v[4] &= kMask51; h.v[0] += c * 19;
}

inline Fe FeAdd(const Fe& f, const Fe& g) {
  Fe h;
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
  return h;
}

// f - g + 4p without a carry (limbs below 2^54 for f below 2^53): only for
// results that go straight into FeMul, FeSquare or FeMulSmall.
inline Fe FeSubLoose(const Fe& f, const Fe& g) {
  Fe h;
  h.v[0] = f.v[0] + ((u64(1) << 53) - 76) - g.v[0];
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + ((u64(1) << 53) - 4) - g.v[i];
  return h;
}

// f - g + 4p, carried.
inline Fe FeSub(const Fe& f, const Fe& g) {
  Fe h = FeSubLoose(f, g);
  FeCarry(h);
  return h;
}

inline Fe FeNeg(const Fe& f) { return FeSub(FeZero(), f); }

// Carries the five 128-bit column sums of a product into a carried element.
inline Fe FeCarryWide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  Fe h;
  r1 += static_cast<u64>(r0 >> 51);
  h.v[0] = static_cast<u64>(r0) & kMask51;
  r2 += static_cast<u64>(r1 >> 51);
  h.v[1] = static_cast<u64>(r1) & kMask51;
  r3 += static_cast<u64>(r2 >> 51);
  h.v[2] = static_cast<u64>(r2) & kMask51;
  r4 += static_cast<u64>(r3 >> 51);
  h.v[3] = static_cast<u64>(r3) & kMask51;
  const u64 c = static_cast<u64>(r4 >> 51);
  h.v[4] = static_cast<u64>(r4) & kMask51;
  h.v[0] += c * 19;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask51;
  return h;
}

inline Fe FeMul(const Fe& f, const Fe& g) {
  const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const u64 g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const u64 g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  const u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
  const u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
  const u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
  const u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
  const u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
  return FeCarryWide(r0, r1, r2, r3, r4);
}

inline Fe FeSquare(const Fe& f) {
  const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const u64 d0 = 2 * f0, d1 = 2 * f1, d2 = 2 * f2, d3 = 2 * f3;
  const u64 f3_19 = 19 * f3, f4_19 = 19 * f4;
  const u128 r0 = (u128)f0 * f0 + (u128)d1 * f4_19 + (u128)d2 * f3_19;
  const u128 r1 = (u128)d0 * f1 + (u128)d2 * f4_19 + (u128)f3 * f3_19;
  const u128 r2 = (u128)d0 * f2 + (u128)f1 * f1 + (u128)d3 * f4_19;
  const u128 r3 = (u128)d0 * f3 + (u128)d1 * f2 + (u128)f4 * f4_19;
  const u128 r4 = (u128)d0 * f4 + (u128)d1 * f3 + (u128)f2 * f2;
  return FeCarryWide(r0, r1, r2, r3, r4);
}

// f squared n times (n >= 1).
inline Fe FeSquareTimes(Fe f, int n) {
  for (int i = 0; i < n; ++i) f = FeSquare(f);
  return f;
}

// f times a small constant (below 2^17).
inline Fe FeMulSmall(const Fe& f, u64 k) {
  return FeCarryWide((u128)f.v[0] * k, (u128)f.v[1] * k, (u128)f.v[2] * k, (u128)f.v[3] * k, (u128)f.v[4] * k);
}

// Swaps f and g when bit is 1, leaves them when 0, without a branch.
inline void FeCSwap(Fe& f, Fe& g, u64 bit) { QsCurve25519Field64::CSwapWords(f.v, g.v, bit); }

// f = g when bit is 1, unchanged when 0, without a branch.
inline void FeCMov(Fe& f, const Fe& g, u64 bit) {
  const u64 mask = 0 - bit;
  for (int i = 0; i < 5; ++i) f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

// Bits 0..254 of 32 little-endian octets; bit 255 is ignored and a value
// >= p acts as its residue.
inline Fe FeFromBytes(const Byte* s) {
  const u64 w0 = Load64LE(s), w1 = Load64LE(s + 8), w2 = Load64LE(s + 16), w3 = Load64LE(s + 24);
  Fe h;
  h.v[0] = w0 & kMask51;
  h.v[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
  h.v[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
  h.v[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
  h.v[4] = (w3 >> 12) & kMask51;
  return h;
}

// The unique value below p, 32 little-endian octets (bit 255 clear).
inline void FeToBytes(Byte* s, const Fe& f) {
  Fe t = f;
  FeCarry(t);
  FeCarry(t);
  // t < 2^255 + 19 < 2p now; q = 1 exactly when t >= p.
  u64 q = (t.v[0] + 19) >> 51;
  q = (t.v[1] + q) >> 51;
  q = (t.v[2] + q) >> 51;
  q = (t.v[3] + q) >> 51;
  q = (t.v[4] + q) >> 51;
  t.v[0] += 19 * q;
  t.v[1] += t.v[0] >> 51;
  t.v[0] &= kMask51;
  t.v[2] += t.v[1] >> 51;
  t.v[1] &= kMask51;
  t.v[3] += t.v[2] >> 51;
  t.v[2] &= kMask51;
  t.v[4] += t.v[3] >> 51;
  t.v[3] &= kMask51;
  t.v[4] &= kMask51;
  Store64LE(s, t.v[0] | (t.v[1] << 51));
  Store64LE(s + 8, (t.v[1] >> 13) | (t.v[2] << 38));
  Store64LE(s + 16, (t.v[2] >> 26) | (t.v[3] << 25));
  Store64LE(s + 24, (t.v[3] >> 39) | (t.v[4] << 12));
}

// 1 when the fully reduced value is odd.
inline u64 FeIsNegative(const Fe& f) {
  Byte s[32];
  FeToBytes(s, f);
  return s[0] & 1;
}

// 1 when the fully reduced value is not zero.
inline u64 FeIsNonZero(const Fe& f) {
  Byte s[32];
  FeToBytes(s, f);
  Byte acc = 0;
  for (Byte b : s) acc |= b;
  return (static_cast<u64>(acc) + 0xFF) >> 8;
}

// p prepared for QsSafeGcd::Invert.
constexpr u64 kP25519[4] = {0xffffffffffffffedULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL, 0x7fffffffffffffffULL};
constexpr QsSafeGcd::TModulus kInvP = QsSafeGcd::Prepare(kP25519);

// 1/z (0 for 0), constant time: the fully reduced value's words through
// the division steps of QsSafeGcd.
Fe FeInvert(const Fe& z) {
  Byte s[32];
  FeToBytes(s, z);
  u64 w[4] = {Load64LE(s), Load64LE(s + 8), Load64LE(s + 16), Load64LE(s + 24)};
  QsSafeGcd::Invert(w, w, kInvP);
  for (int i = 0; i < 4; ++i) Store64LE(s + 8 * i, w[i]);
  const Fe r = FeFromBytes(s);
  SecureZero(s, sizeof s);
  SecureZero(w, sizeof w);
  return r;
}

// z^((p-5)/8) = z^(2^252 - 3): 251 squarings and 11 multiplications.
Fe FePow22523(const Fe& z) {
  Fe t0 = FeSquare(z);                                 // 2
  Fe t1 = FeMul(z, FeSquareTimes(t0, 2));              // 9
  t0 = FeMul(t0, t1);                                  // 11
  t0 = FeMul(t1, FeSquare(t0));                        // 2^5 - 1
  t0 = FeMul(FeSquareTimes(t0, 5), t0);                // 2^10 - 1
  t1 = FeMul(FeSquareTimes(t0, 10), t0);               // 2^20 - 1
  t1 = FeMul(FeSquareTimes(t1, 20), t1);               // 2^40 - 1
  t0 = FeMul(FeSquareTimes(t1, 10), t0);               // 2^50 - 1
  t1 = FeMul(FeSquareTimes(t0, 50), t0);               // 2^100 - 1
  t1 = FeMul(FeSquareTimes(t1, 100), t1);              // 2^200 - 1
  t0 = FeMul(FeSquareTimes(t1, 50), t0);               // 2^250 - 1
  return FeMul(FeSquareTimes(t0, 2), z);               // 2^252 - 3
}

// ---------------------------------------------------------------------------
// Group elements on -x^2 + y^2 = 1 + d x^2 y^2

struct GeP2 {  // x = X/Z, y = Y/Z
  Fe X, Y, Z;
};
struct GeP3 {  // as GeP2 with X*Y = Z*T
  Fe X, Y, Z, T;
};
struct GeP1P1 {  // x = X/Z, y = Y/T
  Fe X, Y, Z, T;
};
struct GePrecomp {  // affine y+x, y-x, 2dxy
  Fe YPlusX, YMinusX, XY2D;
};
struct GeCached {  // Y+X, Y-X, Z, 2dT
  Fe YPlusX, YMinusX, Z, T2D;
};

// The curve constants d, 2d and sqrt(-1).
struct TCurveConstants {
  Fe D, D2, SqrtM1;
};

// The constants and the base-point tables, built once.
struct TCurveTables {
  TCurveConstants C;
  GePrecomp Base[32][8];  // Base[i][j] = (j+1) * 256^i * B
  GePrecomp OddB[8];      // OddB[i] = (2i+1) * B
};
const TCurveTables& Tables();

inline GeP3 GeP3Zero() { return GeP3{FeZero(), FeOne(), FeOne(), FeZero()}; }
inline GeP2 GeP2Zero() { return GeP2{FeZero(), FeOne(), FeOne()}; }
inline GePrecomp GePrecompZero() { return GePrecomp{FeOne(), FeOne(), FeZero()}; }

inline GeP2 GeP1P1ToP2(const GeP1P1& p) { return GeP2{FeMul(p.X, p.T), FeMul(p.Y, p.Z), FeMul(p.Z, p.T)}; }
inline GeP3 GeP1P1ToP3(const GeP1P1& p) {
  return GeP3{FeMul(p.X, p.T), FeMul(p.Y, p.Z), FeMul(p.Z, p.T), FeMul(p.X, p.Y)};
}
inline GeCached GeP3ToCached(const GeP3& p, const Fe& d2) {
  return GeCached{FeAdd(p.Y, p.X), FeSubLoose(p.Y, p.X), p.Z, FeMul(p.T, d2)};
}

inline GeP1P1 GeP2Double(const GeP2& p) {
  GeP1P1 r;
  r.X = FeSquare(p.X);
  r.Z = FeSquare(p.Y);
  const Fe zz = FeSquare(p.Z);
  r.T = FeAdd(zz, zz);
  const Fe t0 = FeSquare(FeAdd(p.X, p.Y));
  r.Y = FeAdd(r.Z, r.X);
  r.Z = FeSub(r.Z, r.X);
  r.X = FeSubLoose(t0, r.Y);
  r.T = FeSubLoose(r.T, r.Z);
  return r;
}
inline GeP1P1 GeP3Double(const GeP3& p) { return GeP2Double(GeP2{p.X, p.Y, p.Z}); }

// p + q (sign = false) or p - q (sign = true); sign is public.
inline GeP1P1 GeAddCached(const GeP3& p, const GeCached& q, bool subtract) {
  GeP1P1 r;
  const Fe a = FeMul(FeAdd(p.Y, p.X), subtract ? q.YMinusX : q.YPlusX);
  const Fe b = FeMul(FeSubLoose(p.Y, p.X), subtract ? q.YPlusX : q.YMinusX);
  const Fe c = FeMul(q.T2D, p.T);
  const Fe zz = FeMul(p.Z, q.Z);
  const Fe t0 = FeAdd(zz, zz);
  r.X = FeSubLoose(a, b);
  r.Y = FeAdd(a, b);
  r.Z = subtract ? FeSubLoose(t0, c) : FeAdd(t0, c);
  r.T = subtract ? FeAdd(t0, c) : FeSubLoose(t0, c);
  return r;
}
inline GeP1P1 GeAdd(const GeP3& p, const GeCached& q) { return GeAddCached(p, q, false); }
inline GeP1P1 GeSub(const GeP3& p, const GeCached& q) { return GeAddCached(p, q, true); }

inline GeP1P1 GeMAddPrecomp(const GeP3& p, const GePrecomp& q, bool subtract) {
  GeP1P1 r;
  const Fe a = FeMul(FeAdd(p.Y, p.X), subtract ? q.YMinusX : q.YPlusX);
  const Fe b = FeMul(FeSubLoose(p.Y, p.X), subtract ? q.YPlusX : q.YMinusX);
  const Fe c = FeMul(q.XY2D, p.T);
  const Fe t0 = FeAdd(p.Z, p.Z);
  r.X = FeSubLoose(a, b);
  r.Y = FeAdd(a, b);
  r.Z = subtract ? FeSubLoose(t0, c) : FeAdd(t0, c);
  r.T = subtract ? FeAdd(t0, c) : FeSubLoose(t0, c);
  return r;
}
inline GeP1P1 GeMAdd(const GeP3& p, const GePrecomp& q) { return GeMAddPrecomp(p, q, false); }
inline GeP1P1 GeMSub(const GeP3& p, const GePrecomp& q) { return GeMAddPrecomp(p, q, true); }

// The encoding of (X/Z, Y/Z): y little-endian, bit 255 = x odd.
void GeToBytes(Byte* s, const Fe& X, const Fe& Y, const Fe& Z) {
  const Fe recip = FeInvert(Z);
  const Fe x = FeMul(X, recip), y = FeMul(Y, recip);
  FeToBytes(s, y);
  s[31] ^= static_cast<Byte>(FeIsNegative(x) << 7);
}
inline void GeP2ToBytes(Byte* s, const GeP2& p) { GeToBytes(s, p.X, p.Y, p.Z); }
inline void GeP3ToBytes(Byte* s, const GeP3& p) { GeToBytes(s, p.X, p.Y, p.Z); }

// Decodes a point and returns its negation; false when y gives no x. y is
// read modulo p and x = 0 with the sign bit set is taken as x = 0.
// Variable time (public keys only).
bool GeFromBytesNegate(GeP3& h, const Byte* s, const TCurveConstants& k) {
  h.Y = FeFromBytes(s);
  h.Z = FeOne();
  const Fe yy = FeSquare(h.Y);
  const Fe u = FeSub(yy, FeOne());             // y^2 - 1
  const Fe v = FeAdd(FeMul(yy, k.D), FeOne());  // d y^2 + 1
  const Fe v3 = FeMul(FeSquare(v), v);
  const Fe uv7 = FeMul(FeMul(FeSquare(v3), v), u);
  h.X = FeMul(FeMul(FePow22523(uv7), v3), u);  // u v^3 (u v^7)^((p-5)/8)
  const Fe vxx = FeMul(FeSquare(h.X), v);
  if (FeIsNonZero(FeSub(vxx, u))) {
    if (FeIsNonZero(FeAdd(vxx, u))) return false;
    h.X = FeMul(h.X, k.SqrtM1);
  }
  if (FeIsNegative(h.X) == static_cast<u64>(s[31] >> 7)) h.X = FeNeg(h.X);
  h.T = FeMul(h.X, h.Y);
  return true;
}

// 1 when b == c (both 0..255), without a branch.
inline u64 EqualMask(unsigned b, unsigned c) {
  const std::uint32_t x = static_cast<std::uint32_t>(b ^ c);
  return static_cast<u64>((x - 1) >> 31) & 1;
}

inline void GePrecompCMov(GePrecomp& t, const GePrecomp& u, u64 bit) {
  FeCMov(t.YPlusX, u.YPlusX, bit);
  FeCMov(t.YMinusX, u.YMinusX, bit);
  FeCMov(t.XY2D, u.XY2D, bit);
}

// b * 256^pos * B for b in -8..8: a pass over the whole row with masked
// moves, then a masked negation; nothing is indexed or branched on b.
GePrecomp GeSelect(const GePrecomp (&row)[8], int b) {
  const u64 negative = static_cast<u64>(static_cast<std::int64_t>(b)) >> 63;
  const unsigned babs = static_cast<unsigned>(b - 2 * (static_cast<int>(0 - negative) & b));
  GePrecomp t = GePrecompZero();
  for (unsigned j = 0; j < 8; ++j) GePrecompCMov(t, row[j], EqualMask(babs, j + 1));
  const GePrecomp minus{t.YMinusX, t.YPlusX, FeNeg(t.XY2D)};
  GePrecompCMov(t, minus, negative);
  return t;
}

// a * B for a 32-octet scalar with a[31] <= 127, in constant time.
GeP3 GeScalarMultBase(const Byte* a) {
  const TCurveTables& k = Tables();
  signed char e[64];
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<signed char>(a[i] & 15);
    e[2 * i + 1] = static_cast<signed char>((a[i] >> 4) & 15);
  }
  // Recentre the digits to -8..8 (e[63] takes the last carry).
  int carry = 0;
  for (int i = 0; i < 63; ++i) {
    const int x = e[i] + carry;
    carry = (x + 8) >> 4;
    e[i] = static_cast<signed char>(x - carry * 16);
  }
  e[63] = static_cast<signed char>(e[63] + carry);

  GeP3 h = GeP3Zero();
  for (int i = 1; i < 64; i += 2) h = GeP1P1ToP3(GeMAdd(h, GeSelect(k.Base[i / 2], e[i])));
  GeP1P1 r = GeP3Double(h);
  r = GeP2Double(GeP1P1ToP2(r));
  r = GeP2Double(GeP1P1ToP2(r));
  r = GeP2Double(GeP1P1ToP2(r));
  h = GeP1P1ToP3(r);
  for (int i = 0; i < 64; i += 2) h = GeP1P1ToP3(GeMAdd(h, GeSelect(k.Base[i / 2], e[i])));
  SecureZero(e, sizeof e);
  return h;
}

// Signed sliding-window digits: odd values in -15..15, at least five zero
// digits after each non-zero one. Variable time (public scalars only).
void Slide(signed char* r, const Byte* a) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<signed char>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      const int step = r[i + b] << b;
      if (r[i] + step <= 15) {
        r[i] = static_cast<signed char>(r[i] + step);
        r[i + b] = 0;
      } else if (r[i] - step >= -15) {
        r[i] = static_cast<signed char>(r[i] - step);
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

// a * A + b * B, in variable time (verification only).
GeP2 GeDoubleScalarMult(const Byte* a, const GeP3& A, const Byte* b) {
  const TCurveTables& k = Tables();
  signed char aslide[256], bslide[256];
  Slide(aslide, a);
  Slide(bslide, b);
  GeCached Ai[8];  // A, 3A, ..., 15A
  Ai[0] = GeP3ToCached(A, k.C.D2);
  const GeP3 A2 = GeP1P1ToP3(GeP3Double(A));
  for (int i = 1; i < 8; ++i) Ai[i] = GeP3ToCached(GeP1P1ToP3(GeAdd(A2, Ai[i - 1])), k.C.D2);

  GeP2 r = GeP2Zero();
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i]) --i;
  for (; i >= 0; --i) {
    GeP1P1 t = GeP2Double(r);
    if (aslide[i] > 0) t = GeAdd(GeP1P1ToP3(t), Ai[aslide[i] / 2]);
    else if (aslide[i] < 0) t = GeSub(GeP1P1ToP3(t), Ai[-aslide[i] / 2]);
    if (bslide[i] > 0) t = GeMAdd(GeP1P1ToP3(t), k.OddB[bslide[i] / 2]);
    else if (bslide[i] < 0) t = GeMSub(GeP1P1ToP3(t), k.OddB[-bslide[i] / 2]);
    r = GeP1P1ToP2(t);
  }
  return r;
}

// ---------------------------------------------------------------------------
// Tables

// Affine precomputed forms of n points, with one shared inversion.
void ToPrecomp(const GeP3* p, GePrecomp* out, int n, const Fe& d2) {
  Fe acc[256 + 8];
  Fe run = FeOne();
  for (int i = 0; i < n; ++i) {
    acc[i] = run;
    run = FeMul(run, p[i].Z);
  }
  Fe inv = FeInvert(run);
  for (int i = n - 1; i >= 0; --i) {
    const Fe zi = FeMul(inv, acc[i]);
    inv = FeMul(inv, p[i].Z);
    const Fe x = FeMul(p[i].X, zi), y = FeMul(p[i].Y, zi);
    Fe yPlusX = FeAdd(y, x);
    FeCarry(yPlusX);
    out[i] = GePrecomp{yPlusX, FeSub(y, x), FeMul(FeMul(x, y), d2)};
  }
}

TCurveConstants BuildConstants() {
  TCurveConstants c;
  // d = -121665/121666; sqrt(-1) = 2^((p-1)/4) = 2 * (2^(2^252-3))^2.
  c.D = FeNeg(FeMul(FeMulSmall(FeOne(), 121665), FeInvert(FeMulSmall(FeOne(), 121666))));
  c.D2 = FeAdd(c.D, c.D);
  FeCarry(c.D2);
  const Fe two = FeMulSmall(FeOne(), 2);
  c.SqrtM1 = FeMul(FeSquare(FePow22523(two)), two);
  return c;
}

TCurveTables BuildTables() {
  TCurveTables t;
  t.C = BuildConstants();
  // The base point B: y = 4/5, x even (sign bit 0).
  Byte enc[32];
  FeToBytes(enc, FeMul(FeMulSmall(FeOne(), 4), FeInvert(FeMulSmall(FeOne(), 5))));
  GeP3 B;
  GeFromBytesNegate(B, enc, t.C);
  B.X = FeNeg(B.X);
  B.T = FeNeg(B.T);

  std::vector<GeP3> points(256 + 8);
  GeP3 P = B;  // 256^i * B
  for (int i = 0; i < 32; ++i) {
    const GeCached pc = GeP3ToCached(P, t.C.D2);
    GeP3 q = P;
    points[static_cast<std::size_t>(i * 8)] = q;
    for (int j = 1; j < 8; ++j) {
      q = GeP1P1ToP3(GeAdd(q, pc));
      points[static_cast<std::size_t>(i * 8 + j)] = q;
    }
    for (int d = 0; d < 8; ++d) P = GeP1P1ToP3(GeP3Double(P));
  }
  const GeCached b2 = GeP3ToCached(GeP1P1ToP3(GeP3Double(B)), t.C.D2);
  GeP3 q = B;
  points[256] = q;
  for (int i = 1; i < 8; ++i) {
    q = GeP1P1ToP3(GeAdd(q, b2));
    points[static_cast<std::size_t>(256 + i)] = q;
  }
  std::vector<GePrecomp> pre(points.size());
  ToPrecomp(points.data(), pre.data(), static_cast<int>(points.size()), t.C.D2);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 8; ++j) t.Base[i][j] = pre[static_cast<std::size_t>(i * 8 + j)];
  for (int i = 0; i < 8; ++i) t.OddB[i] = pre[static_cast<std::size_t>(256 + i)];
  return t;
}

const TCurveTables& Tables() {
  static const TCurveTables tables = BuildTables();
  return tables;
}

// ---------------------------------------------------------------------------
// Scalars modulo L = 2^252 + 27742317777372353535851937790883648493, in
// signed limbs of 21 bits.

using i64 = std::int64_t;

// count (<= 29) bits of the len-octet little-endian string s from bit start.
inline i64 LoadBits(const Byte* s, std::size_t len, unsigned start, unsigned count) {
  u64 w = 0;
  for (unsigned k = 0; k < 5; ++k) {
    const std::size_t idx = start / 8 + k;
    if (idx < len) w |= static_cast<u64>(s[idx]) << (8 * k);
  }
  return static_cast<i64>((w >> (start % 8)) & ((u64(1) << count) - 1));
}

// n limbs of 21 bits from len octets; the last limb takes the remaining bits.
inline void ScalarLoad(i64* limbs, int n, const Byte* s, std::size_t len) {
  for (int i = 0; i < n; ++i) {
    const unsigned start = static_cast<unsigned>(21 * i);
    limbs[i] = LoadBits(s, len, start, i == n - 1 ? static_cast<unsigned>(len * 8) - start : 21);
  }
}

// Folds limb i (>= 12) into limbs i-12..i-7: 2^252 = -(L - 2^252) mod L.
inline void ScalarFold(i64* s, int i) {
  s[i - 12] += s[i] * 666643;
  s[i - 11] += s[i] * 470296;
  s[i - 10] += s[i] * 654183;
  s[i - 9] -= s[i] * 997805;
  s[i - 8] += s[i] * 136657;
  s[i - 7] -= s[i] * 683901;
  s[i] = 0;
}
inline void CarryRound(i64* s, int i) {
  const i64 c = (s[i] + (i64(1) << 20)) >> 21;
  s[i + 1] += c;
  s[i] -= c * (i64(1) << 21);
}
inline void CarryFloor(i64* s, int i) {
  const i64 c = s[i] >> 21;
  s[i + 1] += c;
  s[i] -= c * (i64(1) << 21);
}

// Reduces 24 limbs (limbs 0..22 of about 21 bits, limb 23 up to 29 bits)
// modulo L and writes the 32-octet result, fully reduced.
void ScalarReduceLimbs(Byte* out, i64* s) {
  for (int i = 23; i >= 18; --i) ScalarFold(s, i);
  for (int i = 6; i <= 16; i += 2) CarryRound(s, i);
  for (int i = 7; i <= 15; i += 2) CarryRound(s, i);
  for (int i = 17; i >= 12; --i) ScalarFold(s, i);
  for (int i = 0; i <= 10; i += 2) CarryRound(s, i);
  for (int i = 1; i <= 11; i += 2) CarryRound(s, i);
  ScalarFold(s, 12);
  for (int i = 0; i <= 11; ++i) CarryFloor(s, i);
  ScalarFold(s, 12);
  for (int i = 0; i <= 10; ++i) CarryFloor(s, i);
  // Twelve limbs of 21 bits, 252 bits, into 32 octets.
  u64 acc = 0;
  unsigned bits = 0;
  std::size_t o = 0;
  for (int i = 0; i < 12; ++i) {
    acc |= static_cast<u64>(s[i]) << bits;
    bits += 21;
    while (bits >= 8) {
      out[o++] = static_cast<Byte>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  out[o] = static_cast<Byte>(acc);
  SecureZero(s, 24 * sizeof(i64));
}

// out = in mod L for a 64-octet in.
void ScalarReduce(Byte* out, const Byte* in) {
  i64 s[24];
  ScalarLoad(s, 24, in, 64);
  ScalarReduceLimbs(out, s);
}

// out = (a * b + c) mod L for 32-octet a, b, c.
void ScalarMulAdd(Byte* out, const Byte* a, const Byte* b, const Byte* c) {
  i64 al[12], bl[12], s[24] = {};
  ScalarLoad(al, 12, a, 32);
  ScalarLoad(bl, 12, b, 32);
  ScalarLoad(s, 12, c, 32);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) s[i + j] += al[i] * bl[j];
  for (int i = 0; i <= 22; i += 2) CarryRound(s, i);
  for (int i = 1; i <= 21; i += 2) CarryRound(s, i);
  ScalarReduceLimbs(out, s);
  SecureZero(al, sizeof al);
  SecureZero(bl, sizeof bl);
}

// S < L for a 32-octet S (variable time: public values only).
bool ScalarIsCanonical(const Byte* s) {
  static const Byte L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  for (int i = 31; i >= 0; --i) {
    if (s[i] < L[i]) return true;
    if (s[i] > L[i]) return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// SHA-512 over up to three parts into out[64]; the hash object's copy of the
// digest is wiped.
struct TPart {
  const Byte* Data;
  std::size_t Size;
};
void Sha512(Byte* out, std::initializer_list<TPart> parts) {
  std::unique_ptr<THashAlgorithm> h = CipherFactory::CreateHash(haSHA2_512);
  for (const TPart& p : parts) h->Update(p.Data, p.Size);
  h->TransformFinalBuffer(nullptr, 0);
  if (h->HashValue.size() != 64) throw EQsError(seInternalError);
  std::memcpy(out, h->HashValue.data(), 64);
  SecureZero(h->HashValue.data(), h->HashValue.size());
}

void CheckSize(const TBytes& b, std::size_t size) {
  if (b.size() != size) throw EQsError(seInvalidInputArgs);
}

// The secret scalar (first half, clamped) and the nonce prefix (second half)
// of a seed.
void ExpandSeed(Byte* az, const TBytes& seed) {
  Sha512(az, {{seed.data(), 32}});
  az[0] &= 248;
  az[31] &= 63;
  az[31] |= 64;
}

// ---------------------------------------------------------------------------
// The X25519 ladder (RFC 7748 section 5), one template over the field
// arithmetic F: TField51 (radix-2^51 elements, any 64-bit CPU) or TField64
// (radix-2^64 elements with the MULX/ADX products). e is the clamped
// scalar, u the peer's 32 octets (bit 255 ignored); out receives the
// 32-octet result. F gives Elem, FromBytes, One, Zero, CSwap, Add, Sub, Sqr,
// Mul, Mul121666 and ToBytesRatio (x / z encoded); every result of Sub and
// Add may go straight into any of the products.

struct TField51 {
  using Elem = Fe;
  static Fe FromBytes(const Byte* s) { return FeFromBytes(s); }
  static Fe One() { return FeOne(); }
  static Fe Zero() { return FeZero(); }
  static void CSwap(Fe& f, Fe& g, u64 bit) { FeCSwap(f, g, bit); }
  static Fe Add(const Fe& f, const Fe& g) { return FeAdd(f, g); }
  static Fe Sub(const Fe& f, const Fe& g) { return FeSubLoose(f, g); }
  static Fe Sqr(const Fe& f) { return FeSquare(f); }
  static Fe Mul(const Fe& f, const Fe& g) { return FeMul(f, g); }
  static Fe Mul121666(const Fe& f) { return FeMulSmall(f, 121666); }
  static void ToBytesRatio(Byte* out, const Fe& x, const Fe& z) { FeToBytes(out, FeMul(x, FeInvert(z))); }
};

#if defined(__x86_64__)
struct TField64 {
  using Elem = QsCurve25519Field64::Fe64;
  static Elem FromBytes(const Byte* s) {
    return Elem{{Load64LE(s), Load64LE(s + 8), Load64LE(s + 16), Load64LE(s + 24) & (~u64(0) >> 1)}};
  }
  static Elem One() { return Elem{{1, 0, 0, 0}}; }
  static Elem Zero() { return Elem{{0, 0, 0, 0}}; }
  static void CSwap(Elem& f, Elem& g, u64 bit) { QsCurve25519Field64::Fe64CSwap(f, g, bit); }
  // The value op(r) leaves in r (the field functions write to an output).
  template <class Op>
  static Elem Out(Op op) {
    Elem r;
    op(r);
    return r;
  }
  static Elem Add(const Elem& f, const Elem& g) { return Out([&](Elem& r) { QsCurve25519Field64::Fe64Add(r, f, g); }); }
  static Elem Sub(const Elem& f, const Elem& g) { return Out([&](Elem& r) { QsCurve25519Field64::Fe64Sub(r, f, g); }); }
  static Elem Sqr(const Elem& f) { return Out([&](Elem& r) { QsCurve25519Field64::Fe64Sqr(r, f); }); }
  static Elem Mul(const Elem& f, const Elem& g) { return Out([&](Elem& r) { QsCurve25519Field64::Fe64Mul(r, f, g); }); }
  static Elem Mul121666(const Elem& f) { return Out([&](Elem& r) { QsCurve25519Field64::Fe64Mul121666(r, f); }); }
  // z inverted through QsSafeGcd on its canonical words, x / z made
  // canonical and stored; the intermediates are wiped.
  static void ToBytesRatio(Byte* out, const Elem& x, const Elem& z) {
    Elem inv = QsCurve25519Field64::Fe64Canonical(z);
    QsSafeGcd::Invert(inv.v, inv.v, kInvP);
    Elem r = QsCurve25519Field64::Fe64Canonical(Mul(x, inv));
    for (int i = 0; i < 4; ++i) Store64LE(out + 8 * i, r.v[i]);
    SecureZero(&inv, sizeof inv);
    SecureZero(&r, sizeof r);
  }
};
#else
using TField64 = TField51;
#endif

template <class F>
void X25519Ladder(Byte* out, const Byte* e, const Byte* u) {
  using E = typename F::Elem;
  const E x1 = F::FromBytes(u);
  E x2 = F::One(), z2 = F::Zero(), x3 = x1, z3 = F::One();
  u64 swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const u64 bit = (e[pos / 8] >> (pos & 7)) & 1;
    swap ^= bit;
    F::CSwap(x2, x3, swap);
    F::CSwap(z2, z3, swap);
    swap = bit;
    const E a = F::Add(x2, z2), aa = F::Sqr(a);
    const E b = F::Sub(x2, z2), bb = F::Sqr(b);
    const E ee = F::Sub(aa, bb);
    const E c = F::Add(x3, z3), d = F::Sub(x3, z3);
    const E da = F::Mul(d, a), cb = F::Mul(c, b);
    x3 = F::Sqr(F::Add(da, cb));
    z3 = F::Mul(x1, F::Sqr(F::Sub(da, cb)));
    x2 = F::Mul(aa, bb);
    z2 = F::Mul(ee, F::Add(bb, F::Mul121666(ee)));
  }
  F::CSwap(x2, x3, swap);
  F::CSwap(z2, z3, swap);
  F::ToBytesRatio(out, x2, z2);
  SecureZero(&x2, sizeof x2);
  SecureZero(&z2, sizeof z2);
  SecureZero(&x3, sizeof x3);
  SecureZero(&z3, sizeof z3);
}

// Whether an X25519 call runs the MULX/ADX ladder.
bool UseMulx(QsCurve25519::TX25519Products products) {
  if (products != QsCurve25519::xpAuto) return products == QsCurve25519::xpMulx;
  return QsCpuFeatures::Has(QsCpuFeatures::cfBMI2 | QsCpuFeatures::cfADX);
}

}  // namespace

namespace QsCurve25519 {

TBytes X25519ScalarMult(const TBytes& scalar, const TBytes& u) { return X25519ScalarMult(scalar, u, xpAuto); }

TBytes X25519ScalarMult(const TBytes& scalar, const TBytes& u, TX25519Products products) {
  CheckSize(scalar, 32);
  CheckSize(u, 32);
  Byte e[32];
  std::memcpy(e, scalar.data(), 32);
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;
  TBytes out(32);
  if (UseMulx(products))
    X25519Ladder<TField64>(out.data(), e, u.data());
  else
    X25519Ladder<TField51>(out.data(), e, u.data());
  SecureZero(e, sizeof e);
  return out;
}

TBytes Ed25519PublicKeyFromSeed(const TBytes& seed) {
  CheckSize(seed, 32);
  Byte az[64];
  ExpandSeed(az, seed);
  GeP3 A = GeScalarMultBase(az);
  TBytes out(32);
  GeP3ToBytes(out.data(), A);
  SecureZero(az, sizeof az);
  SecureZero(&A, sizeof A);
  return out;
}

TBytes Ed25519Sign(const TBytes& message, const TBytes& seed, const TBytes& publicKey) {
  CheckSize(seed, 32);
  CheckSize(publicKey, 32);
  Byte az[64], nonce[64], hram[64];
  ExpandSeed(az, seed);
  Sha512(nonce, {{az + 32, 32}, {message.data(), message.size()}});
  ScalarReduce(nonce, nonce);
  TBytes sig(64);
  GeP3 R = GeScalarMultBase(nonce);
  GeP3ToBytes(sig.data(), R);
  Sha512(hram, {{sig.data(), 32}, {publicKey.data(), 32}, {message.data(), message.size()}});
  ScalarReduce(hram, hram);
  ScalarMulAdd(sig.data() + 32, hram, az, nonce);
  SecureZero(az, sizeof az);
  SecureZero(nonce, sizeof nonce);
  SecureZero(&R, sizeof R);
  return sig;
}

bool Ed25519Verify(const TBytes& message, const TBytes& signature, const TBytes& publicKey) {
  if (signature.size() != 64 || publicKey.size() != 32) return false;
  if (!ScalarIsCanonical(signature.data() + 32)) return false;
  GeP3 minusA;
  if (!GeFromBytesNegate(minusA, publicKey.data(), Tables().C)) return false;
  Byte h[64];
  Sha512(h, {{signature.data(), 32}, {publicKey.data(), 32}, {message.data(), message.size()}});
  ScalarReduce(h, h);
  const GeP2 r = GeDoubleScalarMult(h, minusA, signature.data() + 32);
  Byte check[32];
  GeP2ToBytes(check, r);
  return QsCryptoBytes::ConstantTimeEqual(check, signature.data(), 32);
}

}  // namespace QsCurve25519
