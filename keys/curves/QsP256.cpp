// QsP256: P-256 field, scalar and point arithmetic (see QsP256.h).
//
// Numbers are four little-endian 64-bit limbs. Field elements and scalars
// inside a computation are in Montgomery form (a R mod m, R = 2^256) and
// fully reduced (below m). Products come from QsP256Field: all the curve
// code is a template over the product kind (portable or MULX/ADX), and
// each exported function picks its instance once per call (from
// QsCpuFeatures, unless the caller names a kind); both instances give the
// same results bit for bit.
//
// Secret paths (constant time). MulBase reduces the scalar modulo n,
// reads it as signed W-bit digits and adds one affine entry of each row
// (row i holds j * 2^(W i) * G, j = 1..2^(W-1)) in Jacobian coordinates (x
// = X/Z^2, y = Y/Z^3), negated by mask for a negative digit, the sum kept
// by mask for a non-zero one (BaseMulRows shows why no other exception
// arises); W is 7 (37 rows of 64, read by AVX2 or AVX-512 scans) on CPUs
// with AVX2, else 5 (52 rows of 16, read by the scalar scan). MulPoint uses homogeneous projective points (X : Y : Z), x =
// X/Z, y = Y/Z, infinity (0 : 1 : 0), with the complete formulas for short
// Weierstrass curves with a = -3 of Renes, Costello and Batina (2016),
// valid for every pair of inputs; it reads 4-bit windows, multiplies by 16
// (four Jacobian doublings) and adds one entry of a 16-entry table per
// window. Table entries are picked by scanning the whole table with masks.
// Inverses, of secret and public values alike, are the constant-time
// division steps of QsSafeGcd (modulo p for coordinates, modulo n for
// scalars).
//
// Public paths (variable time: verification). u1 G + u2 Q runs in
// Jacobian coordinates (x = X/Z^2, y = Y/Z^3) with a = -3 doublings and
// mixed additions of affine points, both scalars as width-w NAFs over one
// chain of doublings: u1 with w = 8 over the odd multiples 1..127 of G (a
// table built once), u2 with w = 5 over the odd multiples 1..15 of Q, made
// affine with one shared inversion; the check of r compares r Z^2 (and
// (r + n) Z^2 when r + n < p) with X instead of inverting Z.
#include "keys/curves/QsP256.h"

#include <immintrin.h>

#include <cstring>
#include <vector>

#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsSafeGcd.h"
#include "keys/curves/QsP256Field.h"

namespace {

using QsP256Field::AddCarry;
using QsP256Field::kN;
using QsP256Field::kP;
using QsP256Field::SubBorrow;
using QsP256Field::TMulx;
using QsP256Field::TPortable;
using QsP256Field::u128;
using QsP256Field::u64;

struct TFe {
  u64 v[4];
};

// Homogeneous projective (the secret paths) or Jacobian (verification).
struct TPoint {
  TFe X, Y, Z;
};

// An affine table entry (Montgomery form).
struct TAffine {
  TFe X, Y;
};

// R^2 mod p and R^2 mod n (into Montgomery form by one product).
const u64 kR2P[4] = {0x0000000000000003ULL, 0xfffffffbffffffffULL, 0xfffffffffffffffeULL, 0x00000004fffffffdULL};
const u64 kR2N[4] = {0x83244c95be79eea2ULL, 0x4699799c49bd6fa6ULL, 0x2845b2392b6bec59ULL, 0x66e12d94f3d95620ULL};
// b R mod p and R mod p (the Montgomery forms of b and of 1).
const TFe kB = {{0xd89cdf6229c4bddfULL, 0xacf005cd78843090ULL, 0xe5a220abf7212ed6ULL, 0xdc30061d04874834ULL}};
const TFe kOne = {{0x0000000000000001ULL, 0xffffffff00000000ULL, 0xffffffffffffffffULL, 0x00000000fffffffeULL}};
// R^3 mod p: the plain inverse of a R, a^-1 R^-1, times R^3 is a^-1 R.
const u64 kR3P[4] = {0xfffffffd0000000aULL, 0xffffffedfffffff7ULL, 0x00000005fffffffcULL, 0x0000001800000001ULL};
// p and n prepared for QsSafeGcd::Invert.
constexpr QsSafeGcd::TModulus kInvP = QsSafeGcd::Prepare(kP);
constexpr QsSafeGcd::TModulus kInvN = QsSafeGcd::Prepare(kN);
const TFe kZero = {{0, 0, 0, 0}};
const std::uint8_t kGx[32] = {0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6,
                              0xE5, 0x63, 0xA4, 0x40, 0xF2, 0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB,
                              0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
const std::uint8_t kGy[32] = {0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB,
                              0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31,
                              0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};

// The base-point tables: signed W-bit digits, one row of the multiples
// 1..2^(W-1) of 2^(W i) G per digit. The narrow one (5 bits, 52 rows of 16)
// serves the portable code, whose scan is scalar; the wide one (7 bits, 37
// rows of 64) serves CPUs with AVX2, whose vector scan reads a row of 64
// entries in about the time the scalar one reads 16.
const int kNarrowBits = 5, kNarrowRows = 52;  // 260 bits: room for the last carry
const int kWideBits = 7, kWideRows = 37;      // 259 bits
const int kVerifyWidth = 8;  // NAF width of u1: odd multiples 1..127 of G
const int kQWidth = 5;       // NAF width of u2: odd multiples 1..15 of Q
const int kNafLength = 258;  // digits of a 256-bit number's NAF, and spare

// ---- numbers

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
QS_P256_INLINE void Select(u64 r[4], const u64 a[4], u64 mask) {
  for (int i = 0; i < 4; ++i) r[i] ^= mask & (r[i] ^ a[i]);
}

// All ones when a == b, else zero, without a branch.
QS_P256_INLINE u64 MaskEq(u64 a, u64 b) {
  const u64 x = a ^ b;
  return ((x | (0 - x)) >> 63) - 1;
}

// r := a + b mod m (a, b below m; also reduces a below 2m when b = 0).
QS_P256_INLINE void ModAdd(u64 r[4], const u64 a[4], const u64 b[4], const u64 m[4]) {
  u64 s[4], d[4];
  u64 carry = 0;
  for (int i = 0; i < 4; ++i) carry = AddCarry(a[i], b[i], carry, s[i]);
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = SubBorrow(s[i], m[i], borrow, d[i]);
  // Keep s when the subtraction borrowed and the sum did not carry.
  const u64 keep = 0 - (borrow & (carry ^ 1));
  for (int i = 0; i < 4; ++i) r[i] = (s[i] & keep) | (d[i] & ~keep);
}

QS_P256_INLINE void FeAdd(TFe& r, const TFe& a, const TFe& b) { QsP256Field::AddP(r.v, a.v, b.v); }
QS_P256_INLINE void FeSub(TFe& r, const TFe& a, const TFe& b) { QsP256Field::SubP(r.v, a.v, b.v); }

u64 FeIsZero(const TFe& a) { return MaskEq(a.v[0] | a.v[1] | a.v[2] | a.v[3], 0); }

bool FeEqual(const TFe& a, const TFe& b) {
  return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// a < b (public values).
bool Less(const u64 a[4], const u64 b[4]) {
  for (int i = 3; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

// The width-w NAF of a public 256-bit number: digits[i] odd in
// -(2^(w-1) - 1)..2^(w-1) - 1 or 0, k = sum digits[i] 2^i, at most one
// non-zero digit in any w consecutive ones. Returns the number of digits.
int Naf(const u64 k[4], int w, std::int8_t digits[kNafLength]) {
  u64 v[5] = {k[0], k[1], k[2], k[3], 0};
  std::memset(digits, 0, kNafLength);
  const u64 window = (u64{1} << w) - 1;
  int length = 0;
  while ((v[0] | v[1] | v[2] | v[3] | v[4]) != 0) {
    if (v[0] & 1) {
      std::int64_t d = static_cast<std::int64_t>(v[0] & window);
      if (d > static_cast<std::int64_t>(window >> 1)) d -= static_cast<std::int64_t>(window) + 1;
      digits[length] = static_cast<std::int8_t>(d);
      // v -= d (v + |d| for a negative digit), leaving w low zero bits.
      u64 c;
      if (d > 0) {
        c = SubBorrow(v[0], static_cast<u64>(d), 0, v[0]);
        for (int i = 1; i < 5; ++i) c = SubBorrow(v[i], 0, c, v[i]);
      } else {
        c = AddCarry(v[0], static_cast<u64>(-d), 0, v[0]);
        for (int i = 1; i < 5; ++i) c = AddCarry(v[i], 0, c, v[i]);
      }
    }
    for (int i = 0; i < 4; ++i) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[4] >>= 1;
    ++length;
  }
  return length;
}

// The signed W-bit digits of a big-endian scalar below 2^256: d_i in
// -(2^(W-1) - 1)..2^(W-1) with k = sum d_i 2^(W i), computed without
// branches (Rows W-bit windows must cover 257 bits).
template <int W, int Rows>
void SignedDigits(const std::uint8_t k[32], std::int32_t digits[Rows]) {
  static_assert(W * Rows >= 257, "room for the last carry");
  u64 limbs[5];
  FromBytes(k, limbs);
  limbs[4] = 0;
  const u64 window = (u64{1} << W) - 1, half = window >> 1;
  u64 carry = 0;
  for (int i = 0; i < Rows; ++i) {
    const int b = W * i;
    u64 w = limbs[b / 64] >> (b % 64);
    if (b % 64 > 64 - W && b / 64 < 4) w |= limbs[b / 64 + 1] << (64 - b % 64);  // public position
    w = (w & window) + carry;
    carry = (w + half) >> W;
    digits[i] = static_cast<std::int32_t>(w) - static_cast<std::int32_t>(carry << W);
  }
}

TPoint Infinity() {
  TPoint p;
  std::memset(&p, 0, sizeof p);
  p.Y = kOne;
  return p;
}

const TAffine* NarrowBaseTable();
const TAffine* WideBaseTable();
const TAffine* VerifyTable();

// e := row[absolute - 1] of a row of 2^(W-1) affine entries, zero for
// absolute 0; every entry is read and kept or dropped by mask.
template <int Entries>
QS_P256_INLINE void ScanRowPortable(TAffine& e, const TAffine* row, u64 absolute) {
  std::memset(&e, 0, sizeof e);
  for (u64 j = 0; j < Entries; ++j) {
    const u64 mask = MaskEq(j + 1, absolute);
    Select(e.X.v, row[j].X.v, mask);
    Select(e.Y.v, row[j].Y.v, mask);
  }
}

// The same over a wide row with AVX2: an entry is two 256-bit lanes, kept
// by a mask from a vector comparison of the entry's number with absolute.
__attribute__((target("avx2"))) void ScanWideAvx2(TAffine& e, const TAffine* row, u64 absolute) {
  const __m256i want = _mm256_set1_epi64x(static_cast<long long>(absolute)), one = _mm256_set1_epi64x(1);
  __m256i index = one, x = _mm256_setzero_si256(), y = _mm256_setzero_si256();
  for (int j = 0; j < 1 << (kWideBits - 1); ++j) {
    const __m256i mask = _mm256_cmpeq_epi64(index, want);
    x = _mm256_or_si256(x, _mm256_and_si256(mask, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[j].X.v))));
    y = _mm256_or_si256(y, _mm256_and_si256(mask, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[j].Y.v))));
    index = _mm256_add_epi64(index, one);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(e.X.v), x);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(e.Y.v), y);
}

// The same with AVX-512: an entry is one 512-bit register, moved in under a
// mask register from the comparison.
__attribute__((target("avx512f"))) void ScanWideAvx512(TAffine& e, const TAffine* row, u64 absolute) {
  const __m512i want = _mm512_set1_epi64(static_cast<long long>(absolute)), one = _mm512_set1_epi64(1);
  __m512i index = one, acc = _mm512_setzero_si512();
  for (int j = 0; j < 1 << (kWideBits - 1); ++j) {
    const __mmask8 keep = _mm512_cmpeq_epi64_mask(index, want);
    acc = _mm512_mask_mov_epi64(acc, keep, _mm512_loadu_si512(&row[j]));
    index = _mm512_add_epi64(index, one);
  }
  _mm512_storeu_si512(&e, acc);
}

// Which base-point table and scan MulBase uses.
enum TBaseScan { bsNarrow, bsWideAvx2, bsWideAvx512 };

TBaseScan BaseScan() {
  using namespace QsCpuFeatures;
  if (Has(cfAVX512F)) return bsWideAvx512;
  if (Has(cfAVX2)) return bsWideAvx2;
  return bsNarrow;
}

// ---- the curve over one kind of product

template <class F>
struct TCurve {
  static QS_P256_INLINE void FeMul(TFe& r, const TFe& a, const TFe& b) { QsP256Field::MulP<F>(r.v, a.v, b.v); }
  static QS_P256_INLINE void FeSqr(TFe& r, const TFe& a) { QsP256Field::SqrP<F>(r.v, a.v); }

  // Montgomery form of a number below p.
  static TFe FeFromBytes(const std::uint8_t in[32]) {
    TFe a, r;
    FromBytes(in, a.v);
    QsP256Field::MulP<F>(r.v, a.v, kR2P);
    return r;
  }

  static void FeToBytes(const TFe& a, std::uint8_t out[32]) {
    const u64 one[4] = {1, 0, 0, 0};
    u64 n[4];
    QsP256Field::MulP<F>(n, a.v, one);
    ToBytes(n, out);
  }

  // a^-1 (0 for 0), constant time: the plain inverse of a R (QsSafeGcd) is
  // a^-1 R^-1, and a product with R^3 brings it to a^-1 R.
  static TFe FeInvert(const TFe& a) {
    TFe inv, r;
    QsSafeGcd::Invert(inv.v, a.v, kInvP);
    QsP256Field::MulP<F>(r.v, inv.v, kR3P);
    return r;
  }

  // out[i] := the affine in[i] (homogeneous, public, none infinity) with one
  // inversion (Montgomery's trick); prefix has room for count values.
  static void Normalize(const TPoint* in, TAffine* out, TFe* prefix, std::size_t count) {
    TFe acc = kOne;
    for (std::size_t i = 0; i < count; ++i) {
      prefix[i] = acc;
      FeMul(acc, acc, in[i].Z);
    }
    TFe inv = FeInvert(acc);
    for (std::size_t i = count; i-- > 0;) {
      TFe zinv;
      FeMul(zinv, inv, prefix[i]);
      FeMul(inv, inv, in[i].Z);
      FeMul(out[i].X, in[i].X, zinv);
      FeMul(out[i].Y, in[i].Y, zinv);
    }
  }

  // ---- complete projective formulas (secret paths)

  // r := p + q (complete; r may alias p or q).
  static void PointAdd(TPoint& r, const TPoint& p, const TPoint& q) {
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
  static void PointDouble(TPoint& r, const TPoint& p) {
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

  // ---- Jacobian formulas

  // p := 2 p in Jacobian coordinates, a = -3 (dbl-2001-b: 3M + 5S). No
  // exception: the curve has no point with y = 0, and Z = 0 stays 0.
  static QS_P256_INLINE void JacobianDouble(TPoint& p) {
    TFe delta, gamma, beta, alpha, a, b, beta4, gamma2;
    FeSqr(delta, p.Z);
    FeSqr(gamma, p.Y);
    FeMul(beta, p.X, gamma);
    FeSub(a, p.X, delta);
    FeAdd(b, p.X, delta);
    FeMul(alpha, a, b);
    FeAdd(a, alpha, alpha);
    FeAdd(alpha, alpha, a);  // 3 (X - delta)(X + delta)
    FeAdd(beta4, beta, beta);
    FeAdd(beta4, beta4, beta4);
    FeAdd(a, p.Y, p.Z);
    FeSqr(p.X, alpha);
    FeSub(p.X, p.X, beta4);
    FeSub(p.X, p.X, beta4);  // alpha^2 - 8 beta
    FeSqr(p.Z, a);
    FeSub(p.Z, p.Z, gamma);
    FeSub(p.Z, p.Z, delta);  // (Y + Z)^2 - gamma - delta
    FeSub(a, beta4, p.X);
    FeMul(p.Y, alpha, a);
    FeSqr(gamma2, gamma);
    FeAdd(gamma2, gamma2, gamma2);
    FeAdd(gamma2, gamma2, gamma2);
    FeAdd(gamma2, gamma2, gamma2);
    FeSub(p.Y, p.Y, gamma2);  // alpha (4 beta - X) - 8 gamma^2
  }

  // The first half of p + (x2, y2) in Jacobian coordinates (madd-2007-bl:
  // 7M + 4S in all): Z1^2, H = x2 Z1^2 - X1 and R = y2 Z1^3 - Y1. H = 0
  // means equal x (R = 0: equal points, else opposite ones).
  static QS_P256_INLINE void JacobianAddStart(const TPoint& p, const TFe& x2, const TFe& y2, TFe& z1z1, TFe& h,
                                              TFe& r) {
    TFe u2, s2, t;
    FeSqr(z1z1, p.Z);
    FeMul(u2, x2, z1z1);
    FeMul(t, p.Z, z1z1);
    FeMul(s2, y2, t);
    FeSub(h, u2, p.X);
    FeSub(r, s2, p.Y);
  }

  // The second half: p := p + (x2, y2) from the values of the first, for a
  // finite p with H != 0 (other input gives Z = 0). No branch.
  static QS_P256_INLINE void JacobianAddFinish(TPoint& p, const TFe& z1z1, const TFe& h, TFe r) {
    TFe hh, i, j, v, t;
    FeAdd(r, r, r);
    FeSqr(hh, h);
    FeAdd(i, hh, hh);
    FeAdd(i, i, i);  // 4 HH
    FeMul(j, h, i);
    FeMul(v, p.X, i);
    // Z3 = (Z1 + H)^2 - Z1Z1 - HH
    FeAdd(t, p.Z, h);
    FeSqr(p.Z, t);
    FeSub(p.Z, p.Z, z1z1);
    FeSub(p.Z, p.Z, hh);
    // X3 = r^2 - J - 2V
    FeSqr(p.X, r);
    FeSub(p.X, p.X, j);
    FeSub(p.X, p.X, v);
    FeSub(p.X, p.X, v);
    // Y3 = r (V - X3) - 2 Y1 J
    FeMul(t, p.Y, j);
    FeAdd(t, t, t);
    FeSub(v, v, p.X);
    FeMul(p.Y, r, v);
    FeSub(p.Y, p.Y, t);
  }

  // p := p + (x, +-y) in Jacobian coordinates, variable time: infinity (the
  // flag) and the equal and opposite cases are branches (public points
  // only).
  static void JacobianAddPublic(TPoint& p, bool& infinity, const TAffine& q, bool negate) {
    TFe y2 = q.Y;
    if (negate) FeSub(y2, kZero, q.Y);
    if (infinity) {
      p.X = q.X;
      p.Y = y2;
      p.Z = kOne;
      infinity = false;
      return;
    }
    TFe z1z1, h, r;
    JacobianAddStart(p, q.X, y2, z1z1, h, r);
    if (FeIsZero(h)) {
      if (FeIsZero(r))
        JacobianDouble(p);
      else
        infinity = true;
      return;
    }
    JacobianAddFinish(p, z1z1, h, r);
  }

  // p := 16 p. The four doublings run in Jacobian coordinates, cheaper than
  // the complete projective doubling: the point moves there as (X Z, Y Z^2,
  // Z) and back as (X Z, Y, Z^3); infinity comes back with Y set to 1 by
  // mask, as the complete formulas want (0 : 1 : 0).
  static void PointTimes16(TPoint& p) {
    TPoint j;
    TFe t;
    FeMul(j.X, p.X, p.Z);
    FeSqr(t, p.Z);
    FeMul(j.Y, p.Y, t);
    j.Z = p.Z;
    for (int i = 0; i < 4; ++i) JacobianDouble(j);
    FeMul(p.X, j.X, j.Z);
    p.Y = j.Y;
    FeSqr(t, j.Z);
    FeMul(p.Z, t, j.Z);
    Select(p.Y.v, kOne.v, FeIsZero(p.Z));
  }

  // The affine x of the Jacobian p as a plain number (0 for infinity),
  // constant time.
  static void AffineX(const TPoint& p, u64 x[4]) {
    TFe zinv = FeInvert(p.Z), a;
    FeSqr(zinv, zinv);
    FeMul(a, p.X, zinv);
    const u64 one[4] = {1, 0, 0, 0};
    QsP256Field::MulP<F>(x, a.v, one);
  }

  // Affine octets of p (zeros for infinity, whose inverse of Z is 0); the
  // answer is all ones for a finite point, zero for infinity. No branch.
  static u64 ToAffine(const TPoint& p, std::uint8_t x[32], std::uint8_t y[32]) {
    const TFe zinv = FeInvert(p.Z);
    TFe a;
    FeMul(a, p.X, zinv);
    FeToBytes(a, x);
    FeMul(a, p.Y, zinv);
    FeToBytes(a, y);
    return ~FeIsZero(p.Z);
  }

  // The same for a Jacobian p.
  static u64 JacobianToAffine(const TPoint& p, std::uint8_t x[32], std::uint8_t y[32]) {
    TFe zinv = FeInvert(p.Z), z2, a;
    FeSqr(z2, zinv);
    FeMul(a, p.X, z2);
    FeToBytes(a, x);
    FeMul(z2, z2, zinv);
    FeMul(a, p.Y, z2);
    FeToBytes(a, y);
    return ~FeIsZero(p.Z);
  }

  // r := k G in Jacobian coordinates (Z = 0 for infinity), constant time.
  // k is reduced modulo n first and read as signed W-bit digits (the
  // narrow or wide table, BaseScan). Per row, a masked scan for |d|, a
  // masked negation for d < 0, and a mixed Jacobian addition whose result
  // is kept only when d is not 0; while every earlier digit was 0 the entry
  // itself is taken. No other exception can arise: with B = 2^W, before row
  // i the sum is s G with 0 < |s| < (B/2) (B^i - 1)/(B - 1) < 0.52 B^i and
  // the entry e G with B^i <= |e| <= (B/2) B^i, so s = +-e mod n would need
  // |s -+ e| >= n, out of reach below the last row ((B/2 + 0.52) B^i < n);
  // in the last row (e = d B^i, d at most 2^(256 - W i) as k < 2^256, and
  // s = k - e exactly) it would need s - e = -n or s + e = n, within reach
  // only for the largest d, and giving k = 2^257 - n > n or k = n: neither
  // is a reduced k (k = 0 leaves every digit 0: infinity).
  template <int W, int Rows>
  static void BaseMulRows(TPoint& r, const std::uint8_t k[32], const TAffine* table, TBaseScan scan) {
    constexpr int entries = 1 << (W - 1);
    std::int32_t digits[Rows];
    SignedDigits<W, Rows>(k, digits);
    TPoint acc, sum;
    acc.X = kOne;
    acc.Y = kOne;
    acc.Z = kZero;
    u64 infinity = ~u64{0};
    TAffine e;
    for (int i = 0; i < Rows; ++i) {
      const u64 d = static_cast<u64>(static_cast<std::int64_t>(digits[i]));
      const u64 sign = d >> 63;
      const u64 absolute = (d ^ (0 - sign)) + sign;
      const TAffine* row = &table[entries * i];
      if (scan == bsWideAvx512)  // the CPU's features: public
        ScanWideAvx512(e, row, absolute);
      else if (scan == bsWideAvx2)
        ScanWideAvx2(e, row, absolute);
      else
        ScanRowPortable<entries>(e, row, absolute);
      TFe negY;
      FeSub(negY, kZero, e.Y);
      Select(e.Y.v, negY.v, 0 - sign);
      TFe z1z1, h, rr;
      sum = acc;
      JacobianAddStart(sum, e.X, e.Y, z1z1, h, rr);
      JacobianAddFinish(sum, z1z1, h, rr);
      Select(sum.X.v, e.X.v, infinity);
      Select(sum.Y.v, e.Y.v, infinity);
      Select(sum.Z.v, kOne.v, infinity);
      const u64 take = ~MaskEq(absolute, 0);
      Select(acc.X.v, sum.X.v, take);
      Select(acc.Y.v, sum.Y.v, take);
      Select(acc.Z.v, sum.Z.v, take);
      infinity &= ~take;
    }
    r = acc;
    QsCryptoBytes::SecureZero(&e, sizeof e);
    QsCryptoBytes::SecureZero(&sum, sizeof sum);
    QsCryptoBytes::SecureZero(digits, sizeof digits);
  }

  static void BaseMul(TPoint& r, const std::uint8_t kIn[32]) {
    u64 kv[4];
    std::uint8_t k[32];
    FromBytes(kIn, kv);
    ScalarReduce(kv, kv);
    ToBytes(kv, k);
    const TBaseScan scan = BaseScan();
    if (scan == bsNarrow)
      BaseMulRows<kNarrowBits, kNarrowRows>(r, k, NarrowBaseTable(), scan);
    else
      BaseMulRows<kWideBits, kWideRows>(r, k, WideBaseTable(), scan);
    QsCryptoBytes::SecureZero(kv, sizeof kv);
    QsCryptoBytes::SecureZero(k, sizeof k);
  }

  // The 16 multiples 0..15 of p.
  static void MultiplesOf(TPoint table[16], const TPoint& p) {
    table[0] = Infinity();
    table[1] = p;
    for (int j = 2; j < 16; ++j) {
      if (j % 2 == 0)
        PointDouble(table[j], table[j / 2]);
      else
        PointAdd(table[j], table[j - 1], p);
    }
  }

  // r := table[index] for index in 0..15, reading all 16 entries.
  static void ScanTable(TPoint& r, const TPoint* table, u64 index) {
    std::memset(&r, 0, sizeof r);
    for (u64 j = 0; j < 16; ++j) {
      const u64 mask = MaskEq(j, index);
      Select(r.X.v, table[j].X.v, mask);
      Select(r.Y.v, table[j].Y.v, mask);
      Select(r.Z.v, table[j].Z.v, mask);
    }
  }

  // r := k p, constant time (4-bit windows).
  static void PointMul(TPoint& r, const std::uint8_t k[32], const TPoint& p) {
    TPoint table[16];
    MultiplesOf(table, p);
    TPoint acc = Infinity(), e;
    for (int i = 63; i >= 0; --i) {
      PointTimes16(acc);
      const std::uint8_t b = k[31 - i / 2];
      ScanTable(e, table, (i & 1) ? (b >> 4) & 15u : b & 15u);
      PointAdd(acc, acc, e);
    }
    r = acc;
    QsCryptoBytes::SecureZero(&acc, sizeof acc);
    QsCryptoBytes::SecureZero(&e, sizeof e);
    QsCryptoBytes::SecureZero(table, sizeof table);
  }

  // r := u1 G + u2 (qx, qy) in Jacobian coordinates (variable time).
  // False for infinity.
  static bool MulAddPublic(TPoint& r, const u64 u1[4], const u64 u2[4], const std::uint8_t qx[32],
                           const std::uint8_t qy[32]) {
    // The odd multiples 1, 3, .., 15 of Q, affine.
    TPoint q, q2, odd[8];
    q.X = FeFromBytes(qx);
    q.Y = FeFromBytes(qy);
    q.Z = kOne;
    PointDouble(q2, q);
    odd[0] = q;
    for (int j = 1; j < 8; ++j) PointAdd(odd[j], odd[j - 1], q2);
    TAffine qTable[8];
    TFe prefix[8];
    Normalize(odd, qTable, prefix, 8);
    const TAffine* gTable = VerifyTable();
    std::int8_t n1[kNafLength], n2[kNafLength];
    const int length1 = Naf(u1, kVerifyWidth, n1), length2 = Naf(u2, kQWidth, n2);
    bool infinity = true;
    for (int i = (length1 > length2 ? length1 : length2) - 1; i >= 0; --i) {
      if (!infinity) JacobianDouble(r);
      if (n1[i] > 0) JacobianAddPublic(r, infinity, gTable[n1[i] >> 1], false);
      if (n1[i] < 0) JacobianAddPublic(r, infinity, gTable[(-n1[i]) >> 1], true);
      if (n2[i] > 0) JacobianAddPublic(r, infinity, qTable[n2[i] >> 1], false);
      if (n2[i] < 0) JacobianAddPublic(r, infinity, qTable[(-n2[i]) >> 1], true);
    }
    return !infinity;
  }

  // ---- scalars modulo n

  // r := a b mod n (plain numbers below n).
  static void ScalarMul(u64 r[4], const u64 a[4], const u64 b[4]) {
    u64 t[4];
    QsP256Field::MulN<F>(t, a, b);
    QsP256Field::MulN<F>(r, t, kR2N);
  }

  // r := a^-1 mod n (plain numbers below n; 0 for 0), constant time
  // (QsSafeGcd).
  static void ScalarInvert(u64 r[4], const u64 a[4]) { QsSafeGcd::Invert(r, a, kInvN); }

  // r := a mod n for any 256-bit a (a < 2n).
  static void ScalarReduce(u64 r[4], const u64 a[4]) {
    const u64 zero[4] = {0, 0, 0, 0};
    ModAdd(r, a, zero, kN);
  }

  // ---- the exported operations

  static bool MulBaseBytes(const std::uint8_t k[32], std::uint8_t x[32], std::uint8_t y[32]) {
    TPoint r;
    BaseMul(r, k);
    const u64 ok = JacobianToAffine(r, x, y);
    QsCryptoBytes::SecureZero(&r, sizeof r);
    return ok != 0;
  }

  static bool MulPointBytes(const std::uint8_t k[32], const std::uint8_t px[32], const std::uint8_t py[32],
                            std::uint8_t x[32], std::uint8_t y[32]) {
    TPoint p, r;
    p.X = FeFromBytes(px);
    p.Y = FeFromBytes(py);
    p.Z = kOne;
    PointMul(r, k, p);
    const u64 ok = ToAffine(r, x, y);
    QsCryptoBytes::SecureZero(&r, sizeof r);
    return ok != 0;
  }

  static bool MulAddPublicBytes(const std::uint8_t u1[32], const std::uint8_t u2[32], const std::uint8_t qx[32],
                                const std::uint8_t qy[32], std::uint8_t x[32]) {
    u64 a[4], b[4];
    FromBytes(u1, a);
    FromBytes(u2, b);
    TPoint r;
    if (!MulAddPublic(r, a, b, qx, qy)) return false;
    TFe zinv = FeInvert(r.Z), t;
    FeSqr(t, zinv);
    FeMul(t, r.X, t);
    FeToBytes(t, x);
    return true;
  }

  static bool Sign(const std::uint8_t e[32], const std::uint8_t d[32], const std::uint8_t k[32], std::uint8_t r[32],
                   std::uint8_t s[32]) {
    TPoint kg;
    BaseMul(kg, k);
    u64 x[4], rr[4], ev[4], dv[4], kv[4], kinv[4], t[4], sv[4];
    AffineX(kg, x);  // k in [1, n-1]: never infinity
    QsCryptoBytes::SecureZero(&kg, sizeof kg);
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
    QsCryptoBytes::SecureZero(dv, sizeof dv);
    QsCryptoBytes::SecureZero(kv, sizeof kv);
    QsCryptoBytes::SecureZero(kinv, sizeof kinv);
    QsCryptoBytes::SecureZero(t, sizeof t);
    QsCryptoBytes::SecureZero(x, sizeof x);
    return zero == 0;
  }

  static bool IsOnCurve(const std::uint8_t qx[32], const std::uint8_t qy[32]) {
    u64 x[4], y[4];
    FromBytes(qx, x);
    FromBytes(qy, y);
    if (!Less(x, kP) || !Less(y, kP)) return false;
    const TFe fx = FeFromBytes(qx), fy = FeFromBytes(qy);
    TFe lhs, rhs, t;
    FeSqr(lhs, fy);
    FeSqr(rhs, fx);
    FeMul(rhs, rhs, fx);  // x^3
    FeAdd(t, fx, fx);
    FeAdd(t, t, fx);  // 3 x
    FeSub(rhs, rhs, t);
    FeAdd(rhs, rhs, kB);
    return FeEqual(lhs, rhs);
  }

  static bool Verify(const std::uint8_t e[32], const std::uint8_t r[32], const std::uint8_t s[32],
                     const std::uint8_t qx[32], const std::uint8_t qy[32]) {
    u64 ev[4], rv[4], sv[4], w[4], u1[4], u2[4];
    FromBytes(e, ev);
    ScalarReduce(ev, ev);
    FromBytes(r, rv);
    FromBytes(s, sv);
    const u64 zero[4] = {0, 0, 0, 0};
    if (!Less(zero, sv) || !Less(zero, rv) || !Less(sv, kN) || !Less(rv, kN)) return false;  // outside [1, n-1]
    ScalarInvert(w, sv);
    ScalarMul(u1, ev, w);
    ScalarMul(u2, rv, w);
    TPoint sum;
    if (!MulAddPublic(sum, u1, u2, qx, qy)) return false;
    // x = X / Z^2 is r or r + n (x < p < 2n): compare r Z^2 and (r + n) Z^2
    // (when below p) with X.
    TFe z2, c, t;
    FeSqr(z2, sum.Z);
    QsP256Field::MulP<F>(c.v, rv, kR2P);
    FeMul(t, c, z2);
    if (FeEqual(t, sum.X)) return true;
    u64 rn[4];
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) carry = AddCarry(rv[i], kN[i], carry, rn[i]);
    if (carry || !Less(rn, kP)) return false;
    QsP256Field::MulP<F>(c.v, rn, kR2P);
    FeMul(t, c, z2);
    return FeEqual(t, sum.X);
  }
};

// A base-point table of Rows rows of j * 2^(W i) * G, j = 1..2^(W-1),
// affine, built with the portable products (identical for both kinds).
template <int W, int Rows>
std::vector<TAffine> BuildBaseTable() {
  using C = TCurve<TPortable>;
  constexpr int entries = 1 << (W - 1);
  std::vector<TPoint> t(Rows * entries);
  TPoint base;
  base.X = C::FeFromBytes(kGx);
  base.Y = C::FeFromBytes(kGy);
  base.Z = kOne;
  for (int i = 0; i < Rows; ++i) {
    TPoint* row = &t[entries * i];
    row[0] = base;
    for (int j = 1; j < entries; ++j) C::PointAdd(row[j], row[j - 1], base);
    for (int d = 0; d < W; ++d) C::PointDouble(base, base);
  }
  std::vector<TFe> prefix(t.size());
  std::vector<TAffine> out(t.size());
  C::Normalize(t.data(), out.data(), prefix.data(), t.size());
  return out;
}

// Each table is built once, on first use.
const TAffine* NarrowBaseTable() {
  static const std::vector<TAffine> table = BuildBaseTable<kNarrowBits, kNarrowRows>();
  return table.data();
}

const TAffine* WideBaseTable() {
  static const std::vector<TAffine> table = BuildBaseTable<kWideBits, kWideRows>();
  return table.data();
}

// The odd multiples 1, 3, .., 127 of G, affine (the verification table).
const TAffine* VerifyTable() {
  using C = TCurve<TPortable>;
  static const std::vector<TAffine> table = [] {
    const int count = 1 << (kVerifyWidth - 2);
    std::vector<TPoint> t(count);
    TPoint g, g2;
    g.X = C::FeFromBytes(kGx);
    g.Y = C::FeFromBytes(kGy);
    g.Z = kOne;
    C::PointDouble(g2, g);
    t[0] = g;
    for (int j = 1; j < count; ++j) C::PointAdd(t[j], t[j - 1], g2);
    std::vector<TFe> prefix(t.size());
    std::vector<TAffine> out(t.size());
    C::Normalize(t.data(), out.data(), prefix.data(), t.size());
    return out;
  }();
  return table.data();
}

// Whether the MULX/ADX products run.
bool UseMulx(QsP256::TP256Products products) {
  if (products != QsP256::ppAuto) return products == QsP256::ppMulx;
  return QsCpuFeatures::Has(QsCpuFeatures::cfBMI2 | QsCpuFeatures::cfADX);
}

}  // namespace

namespace QsP256 {

bool MulBase(const std::uint8_t k[32], std::uint8_t x[32], std::uint8_t y[32], TP256Products products) {
  return UseMulx(products) ? TCurve<TMulx>::MulBaseBytes(k, x, y) : TCurve<TPortable>::MulBaseBytes(k, x, y);
}

bool MulPoint(const std::uint8_t k[32], const std::uint8_t px[32], const std::uint8_t py[32], std::uint8_t x[32],
              std::uint8_t y[32], TP256Products products) {
  return UseMulx(products) ? TCurve<TMulx>::MulPointBytes(k, px, py, x, y)
                           : TCurve<TPortable>::MulPointBytes(k, px, py, x, y);
}

bool MulAddPublic(const std::uint8_t u1[32], const std::uint8_t u2[32], const std::uint8_t qx[32],
                  const std::uint8_t qy[32], std::uint8_t x[32], TP256Products products) {
  return UseMulx(products) ? TCurve<TMulx>::MulAddPublicBytes(u1, u2, qx, qy, x)
                           : TCurve<TPortable>::MulAddPublicBytes(u1, u2, qx, qy, x);
}

bool SignCore(const std::uint8_t e[32], const std::uint8_t d[32], const std::uint8_t k[32], std::uint8_t r[32],
              std::uint8_t s[32], TP256Products products) {
  return UseMulx(products) ? TCurve<TMulx>::Sign(e, d, k, r, s) : TCurve<TPortable>::Sign(e, d, k, r, s);
}

bool VerifyCore(const std::uint8_t e[32], const std::uint8_t r[32], const std::uint8_t s[32],
                const std::uint8_t qx[32], const std::uint8_t qy[32], TP256Products products) {
  return UseMulx(products) ? TCurve<TMulx>::Verify(e, r, s, qx, qy) : TCurve<TPortable>::Verify(e, r, s, qx, qy);
}

bool OnCurve(const std::uint8_t qx[32], const std::uint8_t qy[32], TP256Products products) {
  return UseMulx(products) ? TCurve<TMulx>::IsOnCurve(qx, qy) : TCurve<TPortable>::IsOnCurve(qx, qy);
}

void ScalarInverse(const std::uint8_t a[32], std::uint8_t out[32], TP256Products products) {
  u64 v[4], r[4];
  FromBytes(a, v);
  if (UseMulx(products))
    TCurve<TMulx>::ScalarInvert(r, v);
  else
    TCurve<TPortable>::ScalarInvert(r, v);
  ToBytes(r, out);
  QsCryptoBytes::SecureZero(v, sizeof v);
}

}  // namespace QsP256
