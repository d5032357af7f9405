// TQsECFieldCurve: constant-time k * P on the fixed-width fields, and the
// constant-time ECDSA s value.
//
// Guarantees: see the header; every loop bound comes from the order's bit
// length or the field size (public), and the digit, the table row, the
// doubling/infinity cases of the additions and the final negation are all
// chosen by masks.
#include "keys/curves/QsECFieldCurve.h"

#include <algorithm>
#include <vector>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/curves/QsECFieldF2m.h"

using u64 = std::uint64_t;

namespace {

// Drops leading zero bytes but keeps the last byte: 00 00 05 becomes 05, and 00 00 becomes 00. An
// empty input stays empty, so the TCurveImpl constructor has to test for both an empty and a zero
// order.
TBytes StripZeros(const TBytes& v) {
  std::size_t first = 0;
  while (first + 1 < v.size() && v[first] == 0) ++first;
  return TBytes(v.begin() + static_cast<std::ptrdiff_t>(first), v.end());
}

// A projective point whose coordinate system is set by the Ops type that uses it. In both systems
// Z = 0 means infinity, whatever X and Y hold.
template <class F>
struct TPoint {
  typename F::TElement X, Y, Z;
};

// Replaces r by a when mask is all ones and keeps r when it is 0. Any other mask would mix the
// bits of the two points.
template <class F>
void SelectPoint(TPoint<F>& r, const TPoint<F>& a, u64 mask) {
  F::Select(r.X, a.X, mask);
  F::Select(r.Y, a.Y, mask);
  F::Select(r.Z, a.Z, mask);
}

// The curve formulas over GF(p): Jacobian coordinates (x = X/Z^2,
// y = Y/Z^3).
struct TPrimeOps {
  using F = TQsECFieldFp;
  using E = F::TElement;
  F Field;
  E A, B, One;
  bool AZero = false, AMinus3 = false;

  TPrimeOps(const TBytes& p, const TBytes& a, const TBytes& b) : Field(p) {
    Field.FromBytes(a.data(), static_cast<int>(a.size()), A);
    Field.FromBytes(b.data(), static_cast<int>(b.size()), B);
    Field.One(One);
    // The field has no small constants beyond One, so -3 is built as -(1 + 1 + 1) and compared
    // with A to pick the cheaper doubling.
    E three, minus3;
    Field.Add(One, One, three);
    Field.Add(three, One, three);
    Field.Neg(three, minus3);
    // Public parameters: branching on them is fine.
    AZero = Field.IsZero(A) != 0;
    AMinus3 = Field.Equal(A, minus3) != 0;
  }

  // Doubles p in place: m = 3 X^2 + A Z^4, s = 4 X Y^2, X' = m^2 - 2 s, Y' = m (s - X') - 8 Y^4,
  // Z' = 2 Y Z. Infinity needs no special case, since Z = 0 gives Z' = 0. The results stay in
  // locals until the end because the formulas still read the old coordinates.
  void Double(TPoint<F>& p) const {
    const F& f = Field;
    E m, t, u, yy, s, tt, z3, x3, y3;
    if (AMinus3) {  // 3 X^2 - 3 Z^4 = 3 (X - Z^2)(X + Z^2)
      f.Sqr(p.Z, t);
      f.Sub(p.X, t, u);
      f.Add(p.X, t, t);
      f.Mul(u, t, m);
      f.Add(m, m, t);
      f.Add(m, t, m);
    } else {
      f.Sqr(p.X, t);
      f.Add(t, t, m);
      f.Add(m, t, m);
      if (!AZero) {
        f.Sqr(p.Z, u);
        f.Sqr(u, u);
        f.Mul(A, u, u);
        f.Add(m, u, m);
      }
    }
    f.Mul(p.Y, p.Z, z3);
    f.Add(z3, z3, z3);
    f.Sqr(p.Y, yy);
    f.Mul(p.X, yy, s);
    f.Add(s, s, s);
    f.Add(s, s, s);
    f.Sqr(yy, tt);
    f.Add(tt, tt, tt);
    f.Add(tt, tt, tt);
    f.Add(tt, tt, tt);
    f.Sqr(m, x3);
    f.Sub(x3, s, x3);
    f.Sub(x3, s, x3);
    f.Sub(s, x3, t);
    f.Mul(m, t, y3);
    f.Sub(y3, tt, y3);
    p.X = x3;
    p.Y = y3;
    p.Z = z3;
  }

  // h := h + (x2, y2), with h infinity (Z = 0) and h = (x2, y2) picked by
  // masks; h = -(x2, y2) gives Z = 0 by the formula itself.
  void AddMixed(TPoint<F>& h, const E& x2, const E& y2) const {
    const F& f = Field;
    E z1z1, u2, s2, hh, r, h2, h3, v, t;
    TPoint<F> out;
    f.Sqr(h.Z, z1z1);
    f.Mul(x2, z1z1, u2);
    f.Mul(h.Z, z1z1, t);
    f.Mul(y2, t, s2);
    // hh and r are the differences of x and y, both scaled to h's denominators. hh = 0 means equal
    // x; r = 0 as well means the same point, where the addition formula fails.
    f.Sub(u2, h.X, hh);
    f.Sub(s2, h.Y, r);
    f.Sqr(hh, h2);
    f.Mul(hh, h2, h3);
    f.Mul(h.X, h2, v);
    f.Sqr(r, out.X);
    f.Sub(out.X, h3, out.X);
    f.Sub(out.X, v, out.X);
    f.Sub(out.X, v, out.X);
    f.Sub(v, out.X, t);
    f.Mul(r, t, out.Y);
    f.Mul(h.Y, h3, t);
    f.Sub(out.Y, t, out.Y);
    f.Mul(h.Z, hh, out.Z);
    // The doubling starts from the affine operand, which is enough because its result is kept just
    // when h is that same point. It is computed on every call, so the work does not show which
    // case occurred.
    const TPoint<F> e{x2, y2, One};
    TPoint<F> d = e;
    Double(d);
    const u64 infinity = f.IsZero(h.Z);
    // Infinity is excluded here so that at most one of the two masks is set; with Z = 0 the
    // differences say nothing about equality.
    const u64 same = f.IsZero(hh) & f.IsZero(r) & ~infinity;
    SelectPoint(out, d, same);
    SelectPoint(out, e, infinity);
    h = out;
  }

  // The x parameter is unused, but keeps the signature equal to TBinaryOps::Negate, where the
  // negative depends on x.
  void Negate(const E& /*x*/, const E& y, E& r) const { Field.Neg(y, r); }

  // x, y of p given zi = 1/Z.
  void Affine(const TPoint<F>& p, const E& zi, E& x, E& y) const {
    E zz;
    Field.Sqr(zi, zz);
    Field.Mul(p.X, zz, x);
    // zz goes from 1/Z^2 to 1/Z^3 here, so x must already have been computed.
    Field.Mul(zz, zi, zz);
    Field.Mul(p.Y, zz, y);
  }
};

// The curve formulas over GF(2^m): Lopez-Dahab coordinates (x = X/Z,
// y = Y/Z^2).
struct TBinaryOps {
  using F = TQsECFieldF2m;
  using E = F::TElement;
  F Field;
  E A, B, One;
  bool AZero = false, AOne = false;

  TBinaryOps(const TBytes& polynomial, const TBytes& a, const TBytes& b, bool portable) : Field(polynomial, portable) {
    Field.FromBytes(a.data(), static_cast<int>(a.size()), A);
    Field.FromBytes(b.data(), static_cast<int>(b.size()), B);
    Field.One(One);
    E x;
    // In characteristic 2, A + 1 is zero exactly when A = 1. The two flags let AddATimes skip a
    // field multiplication.
    Field.Add(A, One, x);
    AZero = Field.IsZero(A) != 0;  // public parameters
    AOne = Field.IsZero(x) != 0;
  }

  // a * v added to acc.
  void AddATimes(const E& v, E& acc) const {
    if (AZero) return;
    if (AOne) {
      Field.Add(acc, v, acc);
      return;
    }
    E t;
    Field.Mul(A, v, t);
    Field.Add(acc, t, acc);
  }

  // Doubles p in place: Z' = X^2 Z^2, X' = X^4 + B Z^4, Y' = B Z^4 Z' + X' (A Z' + Y^2 + B Z^4).
  // Infinity stays infinity, and a point with x = 0, which is its own negative, also gets Z' = 0.
  void Double(TPoint<F>& p) const {
    const F& f = Field;
    E xx, zz, z3, bz4, x3, t, y3;
    f.Sqr(p.X, xx);
    f.Sqr(p.Z, zz);
    f.Mul(xx, zz, z3);
    f.Sqr(zz, t);
    f.Mul(B, t, bz4);
    f.Sqr(xx, x3);
    f.Add(x3, bz4, x3);
    f.Sqr(p.Y, t);
    f.Add(t, bz4, t);
    AddATimes(z3, t);
    f.Mul(x3, t, y3);
    f.Mul(bz4, z3, t);
    f.Add(y3, t, y3);
    p.X = x3;
    p.Y = y3;
    p.Z = z3;
  }

  // As TPrimeOps::AddMixed.
  void AddMixed(TPoint<F>& h, const E& x2, const E& y2) const {
    const F& f = Field;
    E z1sq, a, b, c, e, d, t, ff, g;
    TPoint<F> out;
    f.Sqr(h.Z, z1sq);
    f.Mul(x2, h.Z, b);
    f.Add(b, h.X, b);
    f.Mul(y2, z1sq, a);
    f.Add(a, h.Y, a);
    f.Mul(h.Z, b, c);
    f.Sqr(c, out.Z);
    f.Mul(a, c, e);
    // c is reused: from here on it holds Z b + A Z^2. out.Z and e need the plain product Z b, so
    // they have to be computed before this step.
    AddATimes(z1sq, c);
    f.Sqr(b, t);
    f.Mul(t, c, d);
    f.Sqr(a, out.X);
    f.Add(out.X, d, out.X);
    f.Add(out.X, e, out.X);
    f.Mul(x2, out.Z, ff);
    f.Add(ff, out.X, ff);
    f.Add(x2, y2, t);
    f.Sqr(out.Z, g);
    f.Mul(t, g, g);
    f.Add(e, out.Z, t);
    f.Mul(t, ff, out.Y);
    f.Add(out.Y, g, out.Y);
    const TPoint<F> pe{x2, y2, One};
    TPoint<F> dbl = pe;
    Double(dbl);
    const u64 infinity = f.IsZero(h.Z);
    // b and a are the x and y differences scaled by Z and Z^2. Both zero means equal points; b = 0
    // alone means opposite points, and then c = 0 makes out.Z zero.
    const u64 same = f.IsZero(b) & f.IsZero(a) & ~infinity;
    SelectPoint(out, dbl, same);
    SelectPoint(out, pe, infinity);
    h = out;
  }

  // On y^2 + x y = x^3 + A x^2 + B the negative of (x, y) is (x, x + y).
  void Negate(const E& x, const E& y, E& r) const { Field.Add(x, y, r); }

  void Affine(const TPoint<F>& p, const E& zi, E& x, E& y) const {
    E zz;
    Field.Mul(p.X, zi, x);
    Field.Sqr(zi, zz);
    Field.Mul(p.Y, zz, y);
  }
};

// Scalar multiplication written once for both curve families. Ops supplies Field, One, Double,
// AddMixed, Negate and Affine with the same meaning, and the code here sees infinity just as Z =
// 0.
template <class Ops>
class TCurveImpl : public TQsECFieldCurve {
 public:
  using F = typename Ops::F;
  using E = typename F::TElement;

  TCurveImpl(std::unique_ptr<Ops> ops, const TBytes& n) : O(std::move(ops)) {
    Order = StripZeros(n);
    if (Order.empty() || Order[0] == 0) QsUtils::RaiseError(seInvalidInputArgs);
    OrderBits = 8 * static_cast<int>(Order.size());
    // Takes the zero bits above the top set bit off the count: for the order 01 FF, 16 becomes 9.
    // The loop ends because the check above guarantees a nonzero first byte.
    for (int bit = 7; !((Order[0] >> bit) & 1); --bit) --OrderBits;
  }

  int FieldBytes() const override { return O->Field.Bytes(); }

  bool MulPoint(const std::uint8_t* k, const std::uint8_t* px, const std::uint8_t* py, std::uint8_t* x,
                std::uint8_t* y) const override {
    const F& f = O->Field;
    const int nb = ScalarBytes();
    // The recoding needs an odd scalar: k itself, or n - k and a final
    // negation (n is odd).
    std::vector<std::uint8_t> scalar(k, k + nb), other(nb);
    unsigned borrow = 0;
    for (int i = nb - 1; i >= 0; --i) {
      // The unsigned difference wraps when it is negative, and bit 8 then shows the borrow: 0x10 -
      // 0x20 stores F0 and borrows 1.
      const unsigned d = static_cast<unsigned>(Order[i]) - k[i] - borrow;
      other[i] = static_cast<std::uint8_t>(d);
      borrow = (d >> 8) & 1;
    }
    // All ones for an even k, judged by the last byte since k is big-endian. k = 0 counts as even
    // and selects n itself, so the sum ends at infinity and the verdict is false.
    const u64 evenMask = 0 - static_cast<u64>((k[nb - 1] & 1u) ^ 1u);
    const std::uint8_t evenByte = static_cast<std::uint8_t>(evenMask);
    for (int i = 0; i < nb; ++i) scalar[i] = static_cast<std::uint8_t>(scalar[i] ^ ((scalar[i] ^ other[i]) & evenByte));
    std::fill(other.begin(), other.end(), 0);

    const int digitCount = (OrderBits + 3) / 4;
    auto nibble = [&scalar, nb](int i) -> std::uint32_t {
      const std::uint8_t b = scalar[nb - 1 - i / 2];
      return (i & 1) ? (b >> 4) & 15u : b & 15u;
    };
    std::vector<std::int32_t> digits(digitCount);
    // Each digit is its nibble plus 16 times the next nibble's low bit, minus 16. Where that low
    // bit is 0 the digit borrows 16, and forcing the bit to 1 in the next digit pays it back. For
    // 0x25 the digits are 5 - 16 = -11 and 2 | 1 = 3, and 3 * 16 - 11 = 37. Digit 0 is not forced,
    // so the scalar must be odd.
    for (int i = 0; i < digitCount - 1; ++i) {
      std::uint32_t v = nibble(i) | ((nibble(i + 1) & 1u) << 4);
      if (i > 0) v |= 1u;
      digits[i] = static_cast<std::int32_t>(v) - 16;
    }
    // The top digit has nothing above it to borrow from, so it stays positive, 1 to 15, and can
    // start the sum without an addition.
    digits[digitCount - 1] = static_cast<std::int32_t>(nibble(digitCount - 1) | 1u);
    std::fill(scalar.begin(), scalar.end(), 0);

    E tx[8], ty[8];
    const u64 rowsFinite = OddMultiples(px, py, tx, ty);

    // Reads all eight rows and keeps the one for |d|, then negates y under the sign mask. For d =
    // -11 the absolute value is 11 and the index 5, which is the row of 11P. Digits are odd, so no
    // row for zero is needed.
    auto select = [&](std::int32_t d, E& sx, E& sy) {
      const std::uint32_t sign = static_cast<std::uint32_t>(d) >> 31;
      const std::uint32_t absolute = (static_cast<std::uint32_t>(d) ^ (0u - sign)) + sign;
      const u64 index = absolute >> 1;
      f.Zero(sx);
      f.Zero(sy);
      for (u64 j = 0; j < 8; ++j) {
        // index ^ j is 0 for the matching row alone, and subtracting 1 then sets bit 63, which
        // becomes an all-ones mask. Other rows give 1 to 7 and a zero mask.
        const u64 m = 0 - (((index ^ j) - 1) >> 63);
        F::Select(sx, tx[j], m);
        F::Select(sy, ty[j], m);
      }
      E ny;
      O->Negate(sx, sy, ny);
      F::Select(sy, ny, 0 - static_cast<u64>(sign));
    };

    TPoint<F> h;
    select(digits[digitCount - 1], h.X, h.Y);
    h.Z = O->One;
    E sx, sy;
    for (int i = digitCount - 2; i >= 0; --i) {
      // Four doublings multiply the sum by 16, one digit position, before the next digit is added.
      for (int j = 0; j < 4; ++j) O->Double(h);
      select(digits[i], sx, sy);
      O->AddMixed(h, sx, sy);
    }
    std::fill(digits.begin(), digits.end(), 0);

    // Infinity is recorded in a mask and not branched on; the inversion and the output below run
    // either way.
    const u64 finite = ~f.IsZero(h.Z) & rowsFinite;
    E ax, ay, ny, zi;
    f.Inv(h.Z, zi);
    O->Affine(h, zi, ax, ay);
    O->Negate(ax, ay, ny);
    // For an even k the loop computed (n - k) P = -k P, so the negative is the wanted point.
    F::Select(ay, ny, evenMask);
    f.ToBytes(ax, x);
    f.ToBytes(ay, y);
    h = TPoint<F>();
    sx = sy = ax = ay = ny = E();
    return (finite & 1) != 0;
  }

  int MulAddPublic(const std::vector<int>& a, const std::uint8_t* px, const std::uint8_t* py,
                    const std::vector<int>& b, const std::uint8_t* qx, const std::uint8_t* qy, std::uint8_t* x,
                    std::uint8_t* y) const override {
    const F& f = O->Field;
    E ta[8], tb[8], ua[8], ub[8];
    bool finite = true;
    // An empty digit list leaves its table unset, which is fine because add is then never called
    // with that table.
    if (!a.empty()) finite &= OddMultiples(px, py, ta, ua) != 0;
    if (!b.empty()) finite &= OddMultiples(qx, qy, tb, ub) != 0;
    if (!finite) return -1;  // a point of small order
    TPoint<F> h{O->One, O->One, E()};
    // Skips the doublings before the first nonzero digit. It is not updated if the sum later
    // cancels to infinity; Double and AddMixed handle Z = 0 themselves.
    bool infinity = true;
    auto add = [&](int d, const E* tx, const E* ty) {
      if (d == 0) return;
      // Maps an odd digit to its table row: 7 and -7 both give row 3, which holds 7 times the
      // point.
      const int row = ((d < 0 ? -d : d) - 1) / 2;
      if (d > 0) {
        O->AddMixed(h, tx[row], ty[row]);
      } else {
        E ny;
        O->Negate(tx[row], ty[row], ny);
        O->AddMixed(h, tx[row], ny);
      }
      infinity = false;
    };
    const int top = static_cast<int>(std::max(a.size(), b.size()));
    for (int i = top - 1; i >= 0; --i) {
      // Both sums share one doubling per position, so the cost in doublings follows the longer
      // list. With two empty lists the loop does not run and the answer is 0.
      if (!infinity) O->Double(h);
      if (i < static_cast<int>(a.size())) add(a[i], ta, ua);
      if (i < static_cast<int>(b.size())) add(b[i], tb, ub);
    }
    if (f.IsZero(h.Z)) return 0;
    E zi, ax, ay;
    f.Inv(h.Z, zi);
    O->Affine(h, zi, ax, ay);
    f.ToBytes(ax, x);
    f.ToBytes(ay, y);
    return 1;
  }

 private:
  std::unique_ptr<Ops> O;

  // tx, ty := the affine odd multiples P, 3P, ..., 15P of P = (px, py),
  // with one inversion for all rows (Montgomery's trick). All ones unless a
  // row is infinity (P of small order).
  u64 OddMultiples(const std::uint8_t* px, const std::uint8_t* py, E* tx, E* ty) const {
    const F& f = O->Field;
    f.FromBytes(px, f.Bytes(), tx[0]);
    f.FromBytes(py, f.Bytes(), ty[0]);
    TPoint<F> rows[8];
    TPoint<F> cur{tx[0], ty[0], O->One};
    // Walks through 2P, 3P, ..., 15P and stores the odd ones. The first step adds P to itself and
    // relies on AddMixed's doubling case. rows[0] stays unused because P is already affine.
    for (int j = 2; j <= 15; ++j) {
      O->AddMixed(cur, tx[0], ty[0]);
      if (j & 1) rows[j / 2] = cur;
    }
    E prefix[8], inv, zi;
    prefix[0] = O->One;
    for (int j = 1; j < 8; ++j) f.Mul(prefix[j - 1], rows[j].Z, prefix[j]);
    // The product of all Z values is zero exactly when one of them is, so one test covers every
    // row.
    const u64 finite = ~f.IsZero(prefix[7]);
    f.Inv(prefix[7], inv);
    // On entry inv is the inverse of Z1 ... Zj. Times prefix[j - 1] it gives 1/Zj; times Zj it
    // becomes the inverse for the next lower row. zi must be taken first, since the second product
    // overwrites inv.
    for (int j = 7; j >= 1; --j) {
      f.Mul(inv, prefix[j - 1], zi);
      f.Mul(inv, rows[j].Z, inv);
      O->Affine(rows[j], zi, tx[j], ty[j]);
    }
    return finite;
  }
};

}  // namespace

// The field and coefficients are built before the curve object, so a modulus the field refuses
// raises its error before n is looked at.
std::unique_ptr<TQsECFieldCurve> TQsECFieldCurve::CreatePrime(const TBytes& p, const TBytes& a, const TBytes& b,
                                                              const TBytes& n) {
  return std::make_unique<TCurveImpl<TPrimeOps>>(std::make_unique<TPrimeOps>(p, a, b), n);
}

std::unique_ptr<TQsECFieldCurve> TQsECFieldCurve::CreateBinary(const TBytes& polynomial, const TBytes& a,
                                                               const TBytes& b, const TBytes& n, bool portable) {
  return std::make_unique<TCurveImpl<TBinaryOps>>(std::make_unique<TBinaryOps>(polynomial, a, b, portable), n);
}

bool QsECFieldSign(const TQsECFieldFp& order, const std::uint8_t* e, const std::uint8_t* d, const std::uint8_t* k,
                   const std::uint8_t* r, std::uint8_t* s) {
  const int nb = order.Bytes();
  TQsECFpElement em, dm, km, rm, t;
  order.FromBytes(e, nb, em);
  order.FromBytes(d, nb, dm);
  order.FromBytes(k, nb, km);
  order.FromBytes(r, nb, rm);
  // Small example with n = 13, e = 4, d = 5, r = 6, k = 3: d r + e = 34 = 8, the inverse of 3 is
  // 9, and 9 * 8 = 72 = 7, so s = 7.
  order.Mul(dm, rm, t);
  order.Add(t, em, t);
  order.Inv(km, km);
  order.Mul(km, t, t);
  order.ToBytes(t, s);
  // Must be read before t is cleared below. s has already been written at this point, also when it
  // is 0, so the caller has to go by the returned value.
  const u64 nonzero = ~order.IsZero(t);
  dm = km = t = TQsECFpElement();
  return (nonzero & 1) != 0;
}
