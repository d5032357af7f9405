// QsP256: P-256 field, scalar and point arithmetic (see QsP256.h).
//
// Numbers are four little-endian 64-bit limbs. Field elements and scalars
// inside a computation are in Montgomery form (a R mod m, R = 2^256) and
// fully reduced (below m). Montgomery multiplication is the word-by-word
// (CIOS) kind with 128-bit products; its final subtraction, and those of
// addition and subtraction, are selected by masks.
//
// Points are homogeneous projective (X : Y : Z), x = X/Z, y = Y/Z, the
// point at infinity (0 : 1 : 0). Addition and doubling are the complete
// formulas for short Weierstrass curves with a = -3 of Renes, Costello and
// Batina (2016), valid for every pair of inputs, equal points and infinity
// included.
//
// MulBase reads the secret scalar as 52 signed 5-bit digits and adds one
// affine entry of each of 52 rows (row i holds j * 32^i * G, j = 1..16),
// negated by mask for a negative digit, the sum kept by mask for a non-zero
// one. MulPoint reads 4-bit windows: it multiplies by
// 16 (four doublings in Jacobian coordinates) and adds one entry of a
// 16-entry table per window. Table entries are
// picked by scanning the whole table with masks.
#include "keys/QsP256.h"

#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

struct TFe {
  u64 v[4];
};

struct TPoint {
  TFe X, Y, Z;
};

// The modulus of a Montgomery domain with -m^-1 mod 2^64 and R^2 mod m.
struct TModulus {
  u64 m[4];
  u64 m0;
  u64 r2[4];
};

const TModulus kP = {{0xffffffffffffffffULL, 0x00000000ffffffffULL, 0x0000000000000000ULL, 0xffffffff00000001ULL},
                     1,
                     {0x0000000000000003ULL, 0xfffffffbffffffffULL, 0xfffffffffffffffeULL, 0x00000004fffffffdULL}};
const TModulus kN = {{0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL, 0xffffffff00000000ULL},
                     0xccd1c8aaee00bc4fULL,
                     {0x83244c95be79eea2ULL, 0x4699799c49bd6fa6ULL, 0x2845b2392b6bec59ULL, 0x66e12d94f3d95620ULL}};
// b R mod p and R mod p (the Montgomery forms of b and of 1).
const TFe kB = {{0xd89cdf6229c4bddfULL, 0xacf005cd78843090ULL, 0xe5a220abf7212ed6ULL, 0xdc30061d04874834ULL}};
const TFe kOne = {{0x0000000000000001ULL, 0xffffffff00000000ULL, 0xffffffffffffffffULL, 0x00000000fffffffeULL}};
const std::uint8_t kGx[32] = {0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6,
                              0xE5, 0x63, 0xA4, 0x40, 0xF2, 0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB,
                              0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
const std::uint8_t kGy[32] = {0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB,
                              0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31,
                              0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};

// ---- numbers

// out := a + b + carry (carry 0 or 1); the carry out. The x86-64 intrinsic
// gives the compiler a plain add-with-carry chain.
inline u64 AddCarry(u64 a, u64 b, u64 carry, u64& out) {
#if defined(__x86_64__)
  unsigned long long o;
  const u64 c = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &o);
  out = o;
  return c;
#else
  const u128 t = static_cast<u128>(a) + b + carry;
  out = static_cast<u64>(t);
  return static_cast<u64>(t >> 64);
#endif
}

// out := a - b - borrow (borrow 0 or 1); the borrow out.
inline u64 SubBorrow(u64 a, u64 b, u64 borrow, u64& out) {
#if defined(__x86_64__)
  unsigned long long o;
  const u64 c = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &o);
  out = o;
  return c;
#else
  const u128 t = static_cast<u128>(a) - b - borrow;
  out = static_cast<u64>(t);
  return static_cast<u64>(t >> 64) & 1;
#endif
}

void FromBytes(const std::uint8_t in[32], u64 out[4]) {
  for (int i = 0; i < 4; ++i) {
    u64 w = 0;
    for (int j = 0; j < 8; ++j) w = (w << 8) | in[31 - 8 * i - 7 + j];
    out[i] = w;
  }
}

void ToBytes(const u64 in[4], std::uint8_t out[32]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[31 - 8 * i - j] = static_cast<std::uint8_t>(in[i] >> (8 * j));
}

// r := mask ? a : r (mask all ones or zero).
void Select(u64 r[4], const u64 a[4], u64 mask) {
  for (int i = 0; i < 4; ++i) r[i] ^= mask & (r[i] ^ a[i]);
}

// All ones when a == b, else zero, without a branch.
u64 MaskEq(u64 a, u64 b) {
  const u64 x = a ^ b;
  return ((x | (0 - x)) >> 63) - 1;
}

// r := a + b mod m (a, b below m; also reduces a below 2m when b = 0).
__attribute__((always_inline)) inline void ModAdd(u64 r[4], const u64 a[4], const u64 b[4], const TModulus& m) {
  u64 s[4], d[4];
  u64 carry = 0;
  for (int i = 0; i < 4; ++i) carry = AddCarry(a[i], b[i], carry, s[i]);
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = SubBorrow(s[i], m.m[i], borrow, d[i]);
  // Keep s when the subtraction borrowed and the sum did not carry.
  const u64 keep = 0 - (borrow & (carry ^ 1));
  for (int i = 0; i < 4; ++i) r[i] = (s[i] & keep) | (d[i] & ~keep);
}

// r := a - b mod m (a, b below m).
__attribute__((always_inline)) inline void ModSub(u64 r[4], const u64 a[4], const u64 b[4], const TModulus& m) {
  u64 d[4];
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = SubBorrow(a[i], b[i], borrow, d[i]);
  const u64 mask = 0 - borrow;
  u64 carry = 0;
  for (int i = 0; i < 4; ++i) carry = AddCarry(d[i], m.m[i] & mask, carry, r[i]);
}

// r := a b R^-1 mod m (a, b below m); r may alias a or b.
__attribute__((always_inline)) inline void MontMul(u64 r[4], const u64 a[4], const u64 b[4], const TModulus& m) {
  u64 t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    u64 carry = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 s = static_cast<u128>(a[j]) * b[i] + t[j] + carry;
      t[j] = static_cast<u64>(s);
      carry = static_cast<u64>(s >> 64);
    }
    u128 s = static_cast<u128>(t[4]) + carry;
    t[4] = static_cast<u64>(s);
    t[5] = static_cast<u64>(s >> 64);
    const u64 q = t[0] * m.m0;
    s = static_cast<u128>(q) * m.m[0] + t[0];
    carry = static_cast<u64>(s >> 64);
    for (int j = 1; j < 4; ++j) {
      s = static_cast<u128>(q) * m.m[j] + t[j] + carry;
      t[j - 1] = static_cast<u64>(s);
      carry = static_cast<u64>(s >> 64);
    }
    s = static_cast<u128>(t[4]) + carry;
    t[3] = static_cast<u64>(s);
    t[4] = t[5] + static_cast<u64>(s >> 64);
  }
  // t < 2m: subtract m unless that borrows past t[4].
  u64 d[4];
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = SubBorrow(t[i], m.m[i], borrow, d[i]);
  const u64 keep = 0 - (borrow & (t[4] ^ 1));
  for (int i = 0; i < 4; ++i) r[i] = (t[i] & keep) | (d[i] & ~keep);
}

// r := a^2 R^-1 mod m (a below m): the square from the six cross products
// doubled plus the diagonal, then a word-by-word Montgomery reduction.
__attribute__((always_inline)) inline void MontSqr(u64 r[4], const u64 a[4], const TModulus& m) {
  u64 t[9];
  u128 s = static_cast<u128>(a[0]) * a[1];
  t[1] = static_cast<u64>(s);
  s = static_cast<u128>(a[0]) * a[2] + static_cast<u64>(s >> 64);
  t[2] = static_cast<u64>(s);
  s = static_cast<u128>(a[0]) * a[3] + static_cast<u64>(s >> 64);
  t[3] = static_cast<u64>(s);
  t[4] = static_cast<u64>(s >> 64);
  s = static_cast<u128>(a[1]) * a[2] + t[3];
  t[3] = static_cast<u64>(s);
  s = static_cast<u128>(a[1]) * a[3] + t[4] + static_cast<u64>(s >> 64);
  t[4] = static_cast<u64>(s);
  t[5] = static_cast<u64>(s >> 64);
  s = static_cast<u128>(a[2]) * a[3] + t[5];
  t[5] = static_cast<u64>(s);
  t[6] = static_cast<u64>(s >> 64);
  t[7] = t[6] >> 63;
  for (int i = 6; i > 1; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
  t[1] <<= 1;
  u64 carry = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(a[i]) * a[i];
    if (i == 0) {
      t[0] = static_cast<u64>(d);
    } else {
      carry = AddCarry(t[2 * i], static_cast<u64>(d), carry, t[2 * i]);
    }
    carry = AddCarry(t[2 * i + 1], static_cast<u64>(d >> 64), carry, t[2 * i + 1]);
  }
  u64 top = 0;
  for (int i = 0; i < 4; ++i) {
    const u64 q = t[i] * m.m0;
    u64 c = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 x = static_cast<u128>(q) * m.m[j] + t[i + j] + c;
      t[i + j] = static_cast<u64>(x);
      c = static_cast<u64>(x >> 64);
    }
    const u128 x = static_cast<u128>(t[i + 4]) + c + top;
    t[i + 4] = static_cast<u64>(x);
    top = static_cast<u64>(x >> 64);
  }
  // t[4..7] + top 2^256 < 2m: subtract m unless that borrows past top.
  u64 d[4];
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = SubBorrow(t[4 + i], m.m[i], borrow, d[i]);
  const u64 keep = 0 - (borrow & (top ^ 1));
  for (int i = 0; i < 4; ++i) r[i] = (t[4 + i] & keep) | (d[i] & ~keep);
}

// r := a^e R^(1-e) (a in Montgomery form, e public): fixed 4-bit windows
// of e, whose digits pick table entries by public index only, so the time
// does not depend on a.
void MontPow(u64 r[4], const u64 a[4], const u64 e[4], const TModulus& m, const u64 one[4]) {
  u64 table[16][4];
  std::memcpy(table[0], one, sizeof table[0]);
  std::memcpy(table[1], a, sizeof table[1]);
  for (int j = 2; j < 16; ++j) MontMul(table[j], table[j - 1], a, m);
  u64 acc[4];
  std::memcpy(acc, one, sizeof acc);
  for (int i = 63; i >= 0; --i) {
    for (int s = 0; s < 4; ++s) MontSqr(acc, acc, m);
    const unsigned digit = static_cast<unsigned>(e[i / 16] >> (4 * (i % 16))) & 15u;
    if (digit) MontMul(acc, acc, table[digit], m);
  }
  std::memcpy(r, acc, sizeof acc);
  std::memset(table, 0, sizeof table);
}

// ---- field

// Inlined into the point formulas (a call per field operation costs as
// much as an addition).
__attribute__((always_inline)) inline void FeMul(TFe& r, const TFe& a, const TFe& b) {
  MontMul(r.v, a.v, b.v, kP);
}
__attribute__((always_inline)) inline void FeSqr(TFe& r, const TFe& a) { MontSqr(r.v, a.v, kP); }
__attribute__((always_inline)) inline void FeAdd(TFe& r, const TFe& a, const TFe& b) {
  ModAdd(r.v, a.v, b.v, kP);
}
__attribute__((always_inline)) inline void FeSub(TFe& r, const TFe& a, const TFe& b) {
  ModSub(r.v, a.v, b.v, kP);
}

// Montgomery form of a number below p.
TFe FeFromBytes(const std::uint8_t in[32]) {
  TFe a, r;
  FromBytes(in, a.v);
  MontMul(r.v, a.v, kP.r2, kP);
  return r;
}

void FeToBytes(const TFe& a, std::uint8_t out[32]) {
  const u64 one[4] = {1, 0, 0, 0};
  u64 n[4];
  MontMul(n, a.v, one, kP);
  ToBytes(n, out);
}

// a^-1 (0 for 0): a^(p-2) by a fixed addition chain (255 squarings, 12
// multiplications), the same steps for every a.
TFe FeInvert(const TFe& a) {
  auto sqr = [](TFe x, int times) {
    for (int i = 0; i < times; ++i) FeSqr(x, x);
    return x;
  };
  TFe x2, x3, x6, x12, x15, x30, x32, t;
  FeMul(x2, sqr(a, 1), a);      // 2^2 - 1
  FeMul(x3, sqr(x2, 1), a);     // 2^3 - 1
  FeMul(x6, sqr(x3, 3), x3);    // 2^6 - 1
  FeMul(x12, sqr(x6, 6), x6);   // 2^12 - 1
  FeMul(x15, sqr(x12, 3), x3);  // 2^15 - 1
  FeMul(x30, sqr(x15, 15), x15);
  FeMul(x32, sqr(x30, 2), x2);
  FeMul(t, sqr(x32, 32), a);     // ffffffff00000001
  FeMul(t, sqr(t, 128), x32);    // then 96 zero bits and 32 ones
  FeMul(t, sqr(t, 32), x32);     // 32 ones
  FeMul(t, sqr(t, 30), x30);     // 30 ones
  FeMul(t, sqr(t, 2), a);        // 01: p - 2 ends in ...fffffffd
  return t;
}

u64 FeIsZero(const TFe& a) { return MaskEq(a.v[0] | a.v[1] | a.v[2] | a.v[3], 0); }

// ---- points

TPoint Infinity() {
  TPoint p;
  std::memset(&p, 0, sizeof p);
  p.Y = kOne;
  return p;
}

// r := p + q (complete; r may alias p or q).
void PointAdd(TPoint& r, const TPoint& p, const TPoint& q) {
  TFe t0, t1, t2, t3, t4, X3, Y3, Z3;
  FeMul(t0, p.X, q.X);
  FeMul(t1, p.Y, q.Y);
  FeMul(t2, p.Z, q.Z);
  FeAdd(t3, p.X, p.Y);
  FeAdd(t4, q.X, q.Y);
  FeMul(t3, t3, t4);
  FeAdd(t4, t0, t1);
  FeSub(t3, t3, t4);
  FeAdd(t4, p.Y, p.Z);
  FeAdd(X3, q.Y, q.Z);
  FeMul(t4, t4, X3);
  FeAdd(X3, t1, t2);
  FeSub(t4, t4, X3);
  FeAdd(X3, p.X, p.Z);
  FeAdd(Y3, q.X, q.Z);
  FeMul(X3, X3, Y3);
  FeAdd(Y3, t0, t2);
  FeSub(Y3, X3, Y3);
  FeMul(Z3, kB, t2);
  FeSub(X3, Y3, Z3);
  FeAdd(Z3, X3, X3);
  FeAdd(X3, X3, Z3);
  FeSub(Z3, t1, X3);
  FeAdd(X3, t1, X3);
  FeMul(Y3, kB, Y3);
  FeAdd(t1, t2, t2);
  FeAdd(t2, t1, t2);
  FeSub(Y3, Y3, t2);
  FeSub(Y3, Y3, t0);
  FeAdd(t1, Y3, Y3);
  FeAdd(Y3, t1, Y3);
  FeAdd(t1, t0, t0);
  FeAdd(t0, t1, t0);
  FeSub(t0, t0, t2);
  FeMul(t1, t4, Y3);
  FeMul(t2, t0, Y3);
  FeMul(Y3, X3, Z3);
  FeAdd(Y3, Y3, t2);
  FeMul(X3, t3, X3);
  FeSub(X3, X3, t1);
  FeMul(Z3, t4, Z3);
  FeMul(t1, t3, t0);
  FeAdd(Z3, Z3, t1);
  r.X = X3;
  r.Y = Y3;
  r.Z = Z3;
}

// r := 2 p (complete; r may alias p).
void PointDouble(TPoint& r, const TPoint& p) {
  TFe t0, t1, t2, t3, X3, Y3, Z3;
  FeSqr(t0, p.X);
  FeSqr(t1, p.Y);
  FeSqr(t2, p.Z);
  FeMul(t3, p.X, p.Y);
  FeAdd(t3, t3, t3);
  FeMul(Z3, p.X, p.Z);
  FeAdd(Z3, Z3, Z3);
  FeMul(Y3, kB, t2);
  FeSub(Y3, Y3, Z3);
  FeAdd(X3, Y3, Y3);
  FeAdd(Y3, X3, Y3);
  FeSub(X3, t1, Y3);
  FeAdd(Y3, t1, Y3);
  FeMul(Y3, X3, Y3);
  FeMul(X3, X3, t3);
  FeAdd(t3, t2, t2);
  FeAdd(t2, t2, t3);
  FeMul(Z3, kB, Z3);
  FeSub(Z3, Z3, t2);
  FeSub(Z3, Z3, t0);
  FeAdd(t3, Z3, Z3);
  FeAdd(Z3, Z3, t3);
  FeAdd(t3, t0, t0);
  FeAdd(t0, t3, t0);
  FeSub(t0, t0, t2);
  FeMul(t0, t0, Z3);
  FeAdd(Y3, Y3, t0);
  FeMul(t0, p.Y, p.Z);
  FeAdd(t0, t0, t0);
  FeMul(Z3, t0, Z3);
  FeSub(X3, X3, Z3);
  FeMul(Z3, t0, t1);
  FeAdd(Z3, Z3, Z3);
  FeAdd(Z3, Z3, Z3);
  r.X = X3;
  r.Y = Y3;
  r.Z = Z3;
}

// p := 16 p. The four doublings run in Jacobian coordinates (x = X/Z^2,
// y = Y/Z^3), cheaper than the complete projective doubling: the point
// moves there as (X Z, Y Z^2, Z) and back as (X Z, Y, Z^3). The Jacobian
// doubling needs no exception either: the curve has no point with y = 0,
// and Z = 0 (infinity) stays 0; infinity comes back with Y set to 1 by
// mask, as the complete formulas want (0 : 1 : 0).
void PointTimes16(TPoint& p) {
  TFe X, Y, Z, t;
  FeMul(X, p.X, p.Z);
  FeSqr(t, p.Z);
  FeMul(Y, p.Y, t);
  Z = p.Z;
  for (int i = 0; i < 4; ++i) {
    TFe delta, gamma, beta, alpha, a, b, beta4, gamma2;
    FeSqr(delta, Z);
    FeSqr(gamma, Y);
    FeMul(beta, X, gamma);
    FeSub(a, X, delta);
    FeAdd(b, X, delta);
    FeMul(alpha, a, b);
    FeAdd(a, alpha, alpha);
    FeAdd(alpha, alpha, a);  // 3 (X - delta)(X + delta)
    FeAdd(beta4, beta, beta);
    FeAdd(beta4, beta4, beta4);
    FeSqr(X, alpha);
    FeSub(X, X, beta4);
    FeSub(X, X, beta4);  // alpha^2 - 8 beta
    FeAdd(a, Y, Z);
    FeSqr(Z, a);
    FeSub(Z, Z, gamma);
    FeSub(Z, Z, delta);
    FeSub(a, beta4, X);
    FeMul(Y, alpha, a);
    FeSqr(gamma2, gamma);
    FeAdd(gamma2, gamma2, gamma2);
    FeAdd(gamma2, gamma2, gamma2);
    FeAdd(gamma2, gamma2, gamma2);
    FeSub(Y, Y, gamma2);  // alpha (4 beta - X) - 8 gamma^2
  }
  FeMul(p.X, X, Z);
  p.Y = Y;
  FeSqr(t, Z);
  FeMul(p.Z, t, Z);
  Select(p.Y.v, kOne.v, FeIsZero(p.Z));
}

// r := table[index] for index in 0..15, reading all 16 entries.
void ScanTable(TPoint& r, const TPoint* table, u64 index) {
  std::memset(&r, 0, sizeof r);
  for (u64 j = 0; j < 16; ++j) {
    const u64 mask = MaskEq(j, index);
    Select(r.X.v, table[j].X.v, mask);
    Select(r.Y.v, table[j].Y.v, mask);
    Select(r.Z.v, table[j].Z.v, mask);
  }
}

// Affine octets of p (zeros for infinity, whose inverse of Z is 0); the
// answer is all ones for a finite point, zero for infinity. No branch.
u64 ToAffine(const TPoint& p, std::uint8_t x[32], std::uint8_t y[32]) {
  const TFe zinv = FeInvert(p.Z);
  TFe a;
  FeMul(a, p.X, zinv);
  FeToBytes(a, x);
  if (y) {
    FeMul(a, p.Y, zinv);
    FeToBytes(a, y);
  }
  return ~FeIsZero(p.Z);
}

// The 4-bit window i (0 = least significant) of a big-endian scalar.
u64 Window(const std::uint8_t k[32], int i) {
  const std::uint8_t b = k[31 - i / 2];
  return (i & 1) ? (b >> 4) & 15u : b & 15u;
}

// An affine table entry (Montgomery form).
struct TAffine {
  TFe X, Y;
};

const int kBaseRows = 52;  // 5-bit windows: 260 bits, room for the last carry

// The base-point table: 52 rows of j * 32^i * G, j = 1..16, affine (the
// projective entries are normalised with one shared inversion).
const std::vector<TAffine>& BaseTable() {
  static const std::vector<TAffine> table = [] {
    std::vector<TPoint> t(kBaseRows * 16);
    TPoint base;
    base.X = FeFromBytes(kGx);
    base.Y = FeFromBytes(kGy);
    base.Z = kOne;
    for (int i = 0; i < kBaseRows; ++i) {
      TPoint* row = &t[16 * i];
      row[0] = base;
      for (int j = 1; j < 16; ++j) PointAdd(row[j], row[j - 1], base);
      for (int d = 0; d < 5; ++d) PointDouble(base, base);
    }
    // Batch inversion: prefix products, one inversion, then back.
    std::vector<TFe> prefix(t.size());
    TFe acc = kOne;
    for (std::size_t i = 0; i < t.size(); ++i) {
      prefix[i] = acc;
      FeMul(acc, acc, t[i].Z);
    }
    TFe inv = FeInvert(acc);
    std::vector<TAffine> out(t.size());
    for (std::size_t i = t.size(); i-- > 0;) {
      TFe zinv;
      FeMul(zinv, inv, prefix[i]);
      FeMul(inv, inv, t[i].Z);
      FeMul(out[i].X, t[i].X, zinv);
      FeMul(out[i].Y, t[i].Y, zinv);
    }
    return out;
  }();
  return table;
}

// The signed 5-bit digits of a big-endian scalar: d_i in -15..16 with
// k = sum d_i 32^i, computed without branches.
void SignedDigits(const std::uint8_t k[32], std::int32_t digits[kBaseRows]) {
  u64 limbs[5];
  FromBytes(k, limbs);
  limbs[4] = 0;
  u64 carry = 0;
  for (int i = 0; i < kBaseRows; ++i) {
    const int b = 5 * i;
    u64 w = limbs[b / 64] >> (b % 64);
    if (b % 64 > 59) w |= limbs[b / 64 + 1] << (64 - b % 64);  // public position
    w = (w & 31) + carry;
    carry = (w + 15) >> 5;
    digits[i] = static_cast<std::int32_t>(w) - static_cast<std::int32_t>(carry << 5);
  }
}

// r := p + (x, y, 1) for an affine q = (x, y) (the complete formula with
// Z2 = 1; q must not be infinity).
void PointAddAffine(TPoint& r, const TPoint& p, const TAffine& q) {
  TFe t0, t1, t2, t3, t4, X3, Y3, Z3;
  FeMul(t0, p.X, q.X);
  FeMul(t1, p.Y, q.Y);
  FeAdd(t3, q.X, q.Y);
  FeAdd(t4, p.X, p.Y);
  FeMul(t3, t3, t4);
  FeAdd(t4, t0, t1);
  FeSub(t3, t3, t4);
  FeMul(t4, q.Y, p.Z);
  FeAdd(t4, t4, p.Y);
  FeMul(Y3, q.X, p.Z);
  FeAdd(Y3, Y3, p.X);
  FeMul(Z3, kB, p.Z);
  FeSub(X3, Y3, Z3);
  FeAdd(Z3, X3, X3);
  FeAdd(X3, X3, Z3);
  FeSub(Z3, t1, X3);
  FeAdd(X3, t1, X3);
  FeMul(Y3, kB, Y3);
  FeAdd(t1, p.Z, p.Z);
  FeAdd(t2, t1, p.Z);
  FeSub(Y3, Y3, t2);
  FeSub(Y3, Y3, t0);
  FeAdd(t1, Y3, Y3);
  FeAdd(Y3, t1, Y3);
  FeAdd(t1, t0, t0);
  FeAdd(t0, t1, t0);
  FeSub(t0, t0, t2);
  FeMul(t1, t4, Y3);
  FeMul(t2, t0, Y3);
  FeMul(Y3, X3, Z3);
  FeAdd(Y3, Y3, t2);
  FeMul(X3, t3, X3);
  FeSub(X3, X3, t1);
  FeMul(Z3, t4, Z3);
  FeMul(t1, t3, t0);
  FeAdd(Z3, Z3, t1);
  r.X = X3;
  r.Y = Y3;
  r.Z = Z3;
}

// r := k G, constant time: per row, a masked scan for |d|, a masked
// negation for d < 0, and the sum kept only when d is not 0.
void BaseMul(TPoint& r, const std::uint8_t k[32]) {
  const std::vector<TAffine>& table = BaseTable();
  std::int32_t digits[kBaseRows];
  SignedDigits(k, digits);
  TPoint acc = Infinity(), sum;
  TAffine e;
  const TFe zero = {{0, 0, 0, 0}};
  for (int i = 0; i < kBaseRows; ++i) {
    const u64 d = static_cast<u64>(static_cast<std::int64_t>(digits[i]));
    const u64 sign = d >> 63;
    const u64 absolute = (d ^ (0 - sign)) + sign;
    std::memset(&e, 0, sizeof e);
    const TAffine* row = &table[16 * i];
    for (u64 j = 0; j < 16; ++j) {
      const u64 mask = MaskEq(j + 1, absolute);
      Select(e.X.v, row[j].X.v, mask);
      Select(e.Y.v, row[j].Y.v, mask);
    }
    TFe negY;
    FeSub(negY, zero, e.Y);
    Select(e.Y.v, negY.v, 0 - sign);
    PointAddAffine(sum, acc, e);
    const u64 take = ~MaskEq(absolute, 0);
    Select(acc.X.v, sum.X.v, take);
    Select(acc.Y.v, sum.Y.v, take);
    Select(acc.Z.v, sum.Z.v, take);
  }
  r = acc;
  std::memset(&e, 0, sizeof e);
  std::memset(&sum, 0, sizeof sum);
  std::memset(digits, 0, sizeof digits);
}

// The 16 multiples 0..15 of p.
void MultiplesOf(TPoint table[16], const TPoint& p) {
  table[0] = Infinity();
  table[1] = p;
  for (int j = 2; j < 16; ++j) {
    if (j % 2 == 0)
      PointDouble(table[j], table[j / 2]);
    else
      PointAdd(table[j], table[j - 1], p);
  }
}

// ---- scalars modulo n

// r := a b mod n (plain numbers below n).
void ScalarMul(u64 r[4], const u64 a[4], const u64 b[4]) {
  u64 t[4];
  MontMul(t, a, b, kN);
  MontMul(r, t, kN.r2, kN);
}

// r := a^-1 mod n (plain numbers; 0 for 0), constant time.
void ScalarInvert(u64 r[4], const u64 a[4]) {
  const u64 e[4] = {0xf3b9cac2fc63254fULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL, 0xffffffff00000000ULL};
  const u64 one[4] = {1, 0, 0, 0};
  u64 am[4], oneM[4], t[4];
  MontMul(am, a, kN.r2, kN);
  MontMul(oneM, one, kN.r2, kN);
  MontPow(t, am, e, kN, oneM);
  MontMul(r, t, one, kN);
}

// r := a mod n for any 256-bit a (a < 2n).
void ScalarReduce(u64 r[4], const u64 a[4]) {
  const u64 zero[4] = {0, 0, 0, 0};
  ModAdd(r, a, zero, kN);
}

void Wipe(void* p, std::size_t n) {
  volatile std::uint8_t* b = static_cast<volatile std::uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = 0;
}

}  // namespace

namespace QsP256 {

bool MulBase(const std::uint8_t k[32], std::uint8_t x[32], std::uint8_t y[32]) {
  TPoint r;
  BaseMul(r, k);
  const u64 ok = ToAffine(r, x, y);
  Wipe(&r, sizeof r);
  return ok != 0;
}

bool MulPoint(const std::uint8_t k[32], const std::uint8_t px[32], const std::uint8_t py[32], std::uint8_t x[32],
              std::uint8_t y[32]) {
  TPoint p;
  p.X = FeFromBytes(px);
  p.Y = FeFromBytes(py);
  p.Z = kOne;
  TPoint table[16];
  MultiplesOf(table, p);
  TPoint acc = Infinity(), e;
  for (int i = 63; i >= 0; --i) {
    PointTimes16(acc);
    ScanTable(e, table, Window(k, i));
    PointAdd(acc, acc, e);
  }
  const u64 ok = ToAffine(acc, x, y);
  Wipe(&acc, sizeof acc);
  Wipe(&e, sizeof e);
  Wipe(table, sizeof table);
  return ok != 0;
}

bool MulAddPublic(const std::uint8_t u1[32], const std::uint8_t u2[32], const std::uint8_t qx[32],
                  const std::uint8_t qy[32], std::uint8_t x[32]) {
  TPoint q;
  q.X = FeFromBytes(qx);
  q.Y = FeFromBytes(qy);
  q.Z = kOne;
  TPoint table[16];
  MultiplesOf(table, q);
  TPoint acc = Infinity();
  bool started = false;
  for (int i = 63; i >= 0; --i) {
    if (started) PointTimes16(acc);
    const u64 w = Window(u2, i);
    if (w) {
      PointAdd(acc, acc, table[w]);
      started = true;
    }
  }
  const std::vector<TAffine>& base = BaseTable();
  std::int32_t digits[kBaseRows];
  SignedDigits(u1, digits);
  const TFe zero = {{0, 0, 0, 0}};
  for (int i = 0; i < kBaseRows; ++i) {
    if (digits[i] == 0) continue;
    TAffine e = base[16 * i + (digits[i] > 0 ? digits[i] : -digits[i]) - 1];
    if (digits[i] < 0) FeSub(e.Y, zero, e.Y);
    PointAddAffine(acc, acc, e);
  }
  return ToAffine(acc, x, nullptr) != 0;
}

bool SignCore(const std::uint8_t e[32], const std::uint8_t d[32], const std::uint8_t k[32], std::uint8_t r[32],
              std::uint8_t s[32]) {
  std::uint8_t xb[32], yb[32];
  TPoint kg;
  BaseMul(kg, k);
  ToAffine(kg, xb, yb);  // k in [1, n-1]: never infinity
  Wipe(&kg, sizeof kg);
  u64 x[4], rr[4], ev[4], dv[4], kv[4], kinv[4], t[4], sv[4];
  FromBytes(xb, x);
  ScalarReduce(rr, x);
  FromBytes(e, ev);
  ScalarReduce(ev, ev);
  FromBytes(d, dv);
  FromBytes(k, kv);
  ScalarInvert(kinv, kv);
  ScalarMul(t, rr, dv);
  ModAdd(t, t, ev, kN);
  ScalarMul(sv, kinv, t);
  const u64 zero = MaskEq(rr[0] | rr[1] | rr[2] | rr[3], 0) | MaskEq(sv[0] | sv[1] | sv[2] | sv[3], 0);
  ToBytes(rr, r);
  ToBytes(sv, s);
  Wipe(dv, sizeof dv);
  Wipe(kv, sizeof kv);
  Wipe(kinv, sizeof kinv);
  Wipe(t, sizeof t);
  Wipe(yb, sizeof yb);
  return zero == 0;
}

bool VerifyCore(const std::uint8_t e[32], const std::uint8_t r[32], const std::uint8_t s[32],
                const std::uint8_t qx[32], const std::uint8_t qy[32]) {
  u64 ev[4], rv[4], sv[4], w[4], u1[4], u2[4];
  FromBytes(e, ev);
  ScalarReduce(ev, ev);
  FromBytes(r, rv);
  FromBytes(s, sv);
  ScalarInvert(w, sv);
  ScalarMul(u1, ev, w);
  ScalarMul(u2, rv, w);
  std::uint8_t b1[32], b2[32], xb[32];
  ToBytes(u1, b1);
  ToBytes(u2, b2);
  if (!MulAddPublic(b1, b2, qx, qy, xb)) return false;
  u64 x[4];
  FromBytes(xb, x);
  ScalarReduce(x, x);
  return x[0] == rv[0] && x[1] == rv[1] && x[2] == rv[2] && x[3] == rv[3];
}

void ScalarInverse(const std::uint8_t a[32], std::uint8_t out[32]) {
  u64 v[4], r[4];
  FromBytes(a, v);
  ScalarInvert(r, v);
  ToBytes(r, out);
  Wipe(v, sizeof v);
}

}  // namespace QsP256
