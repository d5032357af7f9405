// QsSafeGcd: see QsSafeGcd.h.
//
// Numbers inside are five signed limbs of 62 bits (value = sum v[i] 2^(62
// i), each limb in (-2^62, 2^62) except the top one, which carries the
// sign). One batch runs 59 division steps on the low words of f and g
// alone, collecting them in a 2x2 matrix scaled by 2^62, and then applies
// the matrix to the full f, g and to the Bezout coefficients d, e (the
// latter modulo m, with a multiple of m added so that the division by
// 2^62 is exact): QsDivsteps' batch steps, which TBigInteger::ModInverse
// shares. The step count is zeta = -(delta + 1/2) with delta from 1/2.
// After 590 steps g is 0 and f is +-gcd = +-1, and d is +-a^-1.
#include "crypto/QsSafeGcd.h"

#include "crypto/QsDivsteps.h"

namespace QsSafeGcd {

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

struct TSigned62 {
  i64 V[5];
};

using QsDivsteps::M62;
using QsDivsteps::TMatrix;

TSigned62 FromWords(const u64 a[4]) {
  TSigned62 r;
  r.V[0] = static_cast<i64>(a[0] & M62);
  r.V[1] = static_cast<i64>(((a[0] >> 62) | (a[1] << 2)) & M62);
  r.V[2] = static_cast<i64>(((a[1] >> 60) | (a[2] << 4)) & M62);
  r.V[3] = static_cast<i64>(((a[2] >> 58) | (a[3] << 6)) & M62);
  r.V[4] = static_cast<i64>(a[3] >> 56);
  return r;
}

// The words of a value in [0, 2^256) whose limbs are normalised (limbs 0-3
// in [0, 2^62)).
void ToWords(const TSigned62& a, u64 r[4]) {
  const u64 v0 = static_cast<u64>(a.V[0]), v1 = static_cast<u64>(a.V[1]), v2 = static_cast<u64>(a.V[2]),
            v3 = static_cast<u64>(a.V[3]), v4 = static_cast<u64>(a.V[4]);
  r[0] = v0 | (v1 << 62);
  r[1] = (v1 >> 2) | (v2 << 60);
  r[2] = (v2 >> 4) | (v3 << 58);
  r[3] = (v3 >> 6) | (v4 << 56);
}

// 59 division steps on the low words f0 (odd) and g0; the matrix into t,
// the new zeta returned. Branch-free: every choice is a mask.
i64 DivSteps59(i64 zeta, u64 f0, u64 g0, TMatrix& t) {
  // The matrix starts as 8 times the identity and doubles at each of the
  // 59 steps: 2^62 in the end.
  u64 u = 8, v = 0, q = 0, r = 8;
  u64 f = f0, g = g0;
  for (int i = 3; i < 62; ++i) {
    // c1: zeta < 0; c2: g odd.
    const u64 c1 = static_cast<u64>(zeta >> 63);
    const u64 c2 = 0 - (g & 1);
    // x, y, z: f, u, v negated when zeta < 0.
    const u64 x = (f ^ c1) - c1, y = (u ^ c1) - c1, z = (v ^ c1) - c1;
    // Added to g, q, r when g is odd.
    g += x & c2;
    q += y & c2;
    r += z & c2;
    const u64 both = c1 & c2;
    // zeta -> -zeta - 2 (both) or zeta - 1.
    zeta = (zeta ^ static_cast<i64>(both)) - 1;
    // f, u, v += g, q, r when both (f takes the old g, as g - f was added).
    f += g & both;
    u += q & both;
    v += r & both;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t.U = static_cast<i64>(u);
  t.V = static_cast<i64>(v);
  t.Q = static_cast<i64>(q);
  t.R = static_cast<i64>(r);
  return zeta;
}

// r (in (-2m, m)) negated when sign < 0, brought to [0, m), limbs
// normalised. Masks only.
void Normalize(TSigned62& r, i64 sign, const TModulus& m) {
  i64 v[5];
  for (int i = 0; i < 5; ++i) v[i] = r.V[i];
  i64 add = v[4] >> 63;
  for (int i = 0; i < 5; ++i) v[i] += m.M[i] & add;
  const i64 negate = sign >> 63;
  for (int i = 0; i < 5; ++i) v[i] = (v[i] ^ negate) - negate;
  for (int i = 0; i < 4; ++i) {
    v[i + 1] += v[i] >> 62;
    v[i] = static_cast<i64>(static_cast<u64>(v[i]) & M62);
  }
  add = v[4] >> 63;
  for (int i = 0; i < 5; ++i) v[i] += m.M[i] & add;
  for (int i = 0; i < 4; ++i) {
    v[i + 1] += v[i] >> 62;
    v[i] = static_cast<i64>(static_cast<u64>(v[i]) & M62);
  }
  for (int i = 0; i < 5; ++i) r.V[i] = v[i];
}

}  // namespace

void Invert(std::uint64_t r[4], const std::uint64_t a[4], const TModulus& m) {
  TSigned62 d = {{0, 0, 0, 0, 0}}, e = {{1, 0, 0, 0, 0}}, f, g = FromWords(a);
  for (int i = 0; i < 5; ++i) f.V[i] = m.M[i];
  i64 zeta = -1;
  // 10 x 59 = 590 steps: enough for all inputs below 2^256.
  for (int i = 0; i < 10; ++i) {
    TMatrix t;
    zeta = DivSteps59(zeta, static_cast<u64>(f.V[0]), static_cast<u64>(g.V[0]), t);
    QsDivsteps::UpdateDE(d.V, e.V, 5, t, m.M, m.Inv62);
    QsDivsteps::UpdateFG(f.V, g.V, 5, t);
  }
  // f is +-1: d is +-a^-1.
  Normalize(d, f.V[4], m);
  ToWords(d, r);
}

}  // namespace QsSafeGcd
