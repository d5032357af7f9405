// QsDivsteps: the batch steps shared by the two modular inversions by
// Bernstein and Yang's division steps: QsSafeGcd::Invert (constant time,
// numbers below 2^256) and TBigInteger::ModInverse's variable-time one
// (QsBigIntegerPrimes.cpp, any odd modulus). Each of them collects a batch
// of steps on the low words of f and g in a transition matrix in its own
// way; both then apply that matrix here to the full f and g and to the
// Bezout coefficients d and e. The numbers are held in signed 62-bit limbs
// (value = sum v[i] 2^(62 i), every limb in [0, 2^62) but the top one,
// which carries the sign).
//
// Guarantees: UpdateDE and UpdateFG run the same products and touch the
// same limbs for every value of f, g, d, e, the matrix and the modulus: no
// branch and no memory index depends on them, only on the limb counts, so
// they keep the constant time of QsSafeGcd. Inlined into each caller, so a
// fixed limb count unrolls as before.
#pragma once

#include <cstdint>

namespace QsDivsteps {

// The low 62 bits.
constexpr std::uint64_t M62 = ~std::uint64_t{0} >> 2;

// The transition matrix of one batch, scaled by 2^62: (U V; Q R) (f, g) =
// 2^62 (f', g').
struct TMatrix {
  std::int64_t U, V, Q, R;
};

// (d, e) := t (d, e) / 2^62 mod m over k limbs each, kept in (-2m, m): the
// multiples of m chosen by the low bits (and by the signs of d and e) make
// the division exact. mod: m in k signed limbs; inv62: m^-1 mod 2^62.
__attribute__((always_inline)) inline void UpdateDE(std::int64_t* d, std::int64_t* e, int k, const TMatrix& t,
                                                    const std::int64_t* mod, std::uint64_t inv62) {
  using i64 = std::int64_t;
  using i128 = __int128;
  const i64 u = t.U, v = t.V, q = t.Q, r = t.R;
  const i64 sd = d[k - 1] >> 63, se = e[k - 1] >> 63;
  i64 md = (u & sd) + (v & se);
  i64 me = (q & sd) + (r & se);
  i128 cd = static_cast<i128>(u) * d[0] + static_cast<i128>(v) * e[0];
  i128 ce = static_cast<i128>(q) * d[0] + static_cast<i128>(r) * e[0];
  md -= static_cast<i64>((inv62 * static_cast<std::uint64_t>(cd) + static_cast<std::uint64_t>(md)) & M62);
  me -= static_cast<i64>((inv62 * static_cast<std::uint64_t>(ce) + static_cast<std::uint64_t>(me)) & M62);
  cd += static_cast<i128>(mod[0]) * md;
  ce += static_cast<i128>(mod[0]) * me;
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < k; ++i) {
    cd += static_cast<i128>(u) * d[i] + static_cast<i128>(v) * e[i] + static_cast<i128>(mod[i]) * md;
    ce += static_cast<i128>(q) * d[i] + static_cast<i128>(r) * e[i] + static_cast<i128>(mod[i]) * me;
    d[i - 1] = static_cast<i64>(static_cast<std::uint64_t>(cd) & M62);
    e[i - 1] = static_cast<i64>(static_cast<std::uint64_t>(ce) & M62);
    cd >>= 62;
    ce >>= 62;
  }
  d[k - 1] = static_cast<i64>(cd);
  e[k - 1] = static_cast<i64>(ce);
}

// (f, g) := t (f, g) / 2^62 over their len limbs (exact: the batch made
// the low 62 bits of both products zero).
__attribute__((always_inline)) inline void UpdateFG(std::int64_t* f, std::int64_t* g, int len, const TMatrix& t) {
  using i64 = std::int64_t;
  using i128 = __int128;
  const i64 u = t.U, v = t.V, q = t.Q, r = t.R;
  i128 cf = static_cast<i128>(u) * f[0] + static_cast<i128>(v) * g[0];
  i128 cg = static_cast<i128>(q) * f[0] + static_cast<i128>(r) * g[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < len; ++i) {
    cf += static_cast<i128>(u) * f[i] + static_cast<i128>(v) * g[i];
    cg += static_cast<i128>(q) * f[i] + static_cast<i128>(r) * g[i];
    f[i - 1] = static_cast<i64>(static_cast<std::uint64_t>(cf) & M62);
    g[i - 1] = static_cast<i64>(static_cast<std::uint64_t>(cg) & M62);
    cf >>= 62;
    cg >>= 62;
  }
  f[len - 1] = static_cast<i64>(cf);
  g[len - 1] = static_cast<i64>(cg);
}

}  // namespace QsDivsteps
