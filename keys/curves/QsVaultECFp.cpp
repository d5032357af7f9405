// TQsECCryptographyFp: the curves y^2 = x^3 + A x + B over GF(P) in
// Jacobian coordinates (IEEE P1363 A.10).
//
// Guarantees: every coordinate a point operation stores is reduced into
// [0, P); AddPoints and DoublePoint accept their result object as one of
// their operands; P and N are prepared for Barrett reduction once, by
// CheckParams.
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/curves/QsVaultEC.h"

using BI = std::unique_ptr<TBigInteger>;

const TQsECCryptographyClassInfo TQsECCryptographyFp::ClassInfo = {
    "TQsECCryptographyFp",
    []() -> std::unique_ptr<TQsCustomECCryptography> { return TQsECCryptographyFp::Create(); },
    [](const TNamedCurveParameters& row) -> std::unique_ptr<TQsCustomECCryptography> {
      return TQsECCryptographyFp::CreateWithParams(row);
    }};

std::unique_ptr<TQsECCryptographyFp> TQsECCryptographyFp::Create() { return std::make_unique<TQsECCryptographyFp>(); }

std::unique_ptr<TQsECCryptographyFp> TQsECCryptographyFp::CreateWithParams(const TNamedCurveParameters& row) {
  auto c = Create();
  c->LoadRow(row);
  return c;
}

namespace {

// Field arithmetic modulo a prepared prime.
struct TFp {
  // Borrowed, so P must outlive the TFp. Add and Sub expect operands in [0, P) and return results
  // in that range.
  const TBigInteger& P;
  BI Mul(const TBigInteger& a, const TBigInteger& b) const { return TBigInteger::ModMultiply(a, b, P); }
  BI Sqr(const TBigInteger& a) const { return TBigInteger::ModMultiply(a, a, P); }
  BI Add(const TBigInteger& a, const TBigInteger& b) const {
    BI r = a.Add(b);
    // The sum is below 2P, so one subtraction is enough: with P = 23, 20 + 9 = 29 gives 6.
    if (r->GreaterOrEqual(P)) r = r->Subtract(P);
    return r;
  }
  BI Sub(const TBigInteger& a, const TBigInteger& b) const {
    BI r = a.Subtract(b);
    // The difference is above -P, so one addition is enough: with P = 23, 3 - 9 = -6 gives 17.
    if (r->IsNegative()) r = r->Add(P);
    return r;
  }
  // k a (k = 2, 3, 4 or 8) by modular additions.
  BI MulSmall(const TBigInteger& a, int k) const {
    BI twice = Add(a, a);
    if (k == 2) return twice;
    if (k == 3) return Add(*twice, a);
    BI four = Add(*twice, *twice);
    // Any k other than 2, 3 and 4 ends here as 8 a, so a new factor needs its own branch.
    return k == 4 ? std::move(four) : Add(*four, *four);
  }
};

bool IsOne(const BI& v) { return v && v->UsedLength() == 1 && v->Words()[0] == 1; }

}  // namespace

void TQsECCryptographyFp::CheckParams() {
  if (!P) QsUtils::RaiseError(seECCryptographyNotInitialized);
  P->PrepareBarrett();
  if (N && !N->IsZero()) N->PrepareBarrett();
  // The flag is set when A is stored as P - 3, such as 20 for P = 23, and selects the shorter
  // slope formula in DoublePoint. It has to be recomputed whenever P or A changes.
  AIsMinus3 = A && P->Subtract(*A)->Equals(TBigInteger::CreateFromInt(3).get());
}

void TQsECCryptographyFp::NegatePoint(TQsECPointBI& point) {
  // Y = 0 is left alone because P - 0 would be P, outside [0, P). Negating Y is right for any Z,
  // so no normalization is needed.
  if (!point.Y || !point.Z || point.Y->IsZero() || point.Z->IsZero()) return;
  point.Y = P->Subtract(*point.Y);
}

void TQsECCryptographyFp::DoublePoint(const TQsECPointBI& p1, TQsECPointBI& r) {
  // A point with Y = 0 has order 2 and doubles to infinity.
  if (!p1.Z || p1.Z->IsZero() || !p1.Y || p1.Y->IsZero()) {
    CopyPoint(p1, r);
    SetInfinity(r);
    return;
  }
  const TFp f{*P};
  const bool affine = IsOne(p1.Z);
  BI m;
  if (AIsMinus3 && !affine) {
    // 3 X^2 - 3 Z^4 = 3 (X - Z^2)(X + Z^2)
    BI zz = f.Sqr(*p1.Z);
    m = f.MulSmall(*f.Mul(*f.Sub(*p1.X, *zz), *f.Add(*p1.X, *zz)), 3);
  } else {
    // m is the slope numerator 3 X^2 + A Z^4. On y^2 = x^3 + x + 1 modulo 23, doubling (3, 10)
    // gives m = 5, z3 = 20, s = 4, t = 6, x3 = 17 and y3 = 21, which normalizes to (7, 12).
    m = f.MulSmall(*f.Sqr(*p1.X), 3);
    if (!A->IsZero()) {
      BI z4 = affine ? TBigInteger::CreateFromInt(1) : f.Sqr(*f.Sqr(*p1.Z));
      m = f.Add(*m, *f.Mul(*A, *z4));
    }
  }
  BI z3 = affine ? f.MulSmall(*p1.Y, 2) : f.MulSmall(*f.Mul(*p1.Y, *p1.Z), 2);
  BI yy = f.Sqr(*p1.Y);
  BI s = f.MulSmall(*f.Mul(*p1.X, *yy), 4);
  BI t = f.MulSmall(*f.Sqr(*yy), 8);
  BI x3 = f.Sub(*f.Sqr(*m), *f.MulSmall(*s, 2));
  BI y3 = f.Sub(*f.Mul(*m, *f.Sub(*s, *x3)), *t);
  r.X = std::move(x3);
  r.Y = std::move(y3);
  r.Z = std::move(z3);
}

void TQsECCryptographyFp::AddPoints(const TQsECPointBI& p1, const TQsECPointBI& p2, TQsECPointBI& r) {
  // A pair that is the same point but gets past this test is caught below, where w and rr are both
  // zero.
  if (&p1 == &p2 || p1.IsEqual(&p2)) {
    DoublePoint(p1, r);
    return;
  }
  if (AddInfinityOperand(p1, p2, r)) return;
  const TFp f{*P};
  const bool z1One = IsOne(p1.Z), z2One = IsOne(p2.Z);
  BI u1, s1, u2, s2;
  // Both points are brought to the common denominator: u1 = X1 Z2^2 and s1 = Y1 Z2^3, and likewise
  // u2 and s2 with Z1. A Z of one makes these products plain copies.
  if (z2One) {
    u1 = TBigInteger::CreateCopy(*p1.X);
    s1 = TBigInteger::CreateCopy(*p1.Y);
  } else {
    BI zz = f.Sqr(*p2.Z);
    u1 = f.Mul(*p1.X, *zz);
    s1 = f.Mul(*p1.Y, *f.Mul(*zz, *p2.Z));
  }
  if (z1One) {
    u2 = TBigInteger::CreateCopy(*p2.X);
    s2 = TBigInteger::CreateCopy(*p2.Y);
  } else {
    BI zz = f.Sqr(*p1.Z);
    u2 = f.Mul(*p2.X, *zz);
    s2 = f.Mul(*p2.Y, *f.Mul(*zz, *p1.Z));
  }
  BI w = f.Sub(*u1, *u2);
  BI rr = f.Sub(*s1, *s2);
  // Equal x leaves either opposite points, whose sum is infinity, or the same point, which must be
  // doubled because the general formula would give Z3 = 0.
  if (w->IsZero()) {
    if (!rr->IsZero()) {
      CopyPoint(p1, r);
      SetInfinity(r);
    } else {
      DoublePoint(p1, r);
    }
    return;
  }
  BI z3;
  if (z1One && z2One)
    z3 = TBigInteger::CreateCopy(*w);
  else if (z1One)
    z3 = f.Mul(*w, *p2.Z);
  else if (z2One)
    z3 = f.Mul(*w, *p1.Z);
  else
    z3 = f.Mul(*w, *f.Mul(*p1.Z, *p2.Z));
  // With H = -W: X3 = R'^2 - (U1 + U2) W^2, Y3 = (V R' - (S1 + S2) W^3) / 2.
  BI t = f.Add(*u1, *u2);
  BI m = f.Add(*s1, *s2);
  // Traced modulo 23 for (3, 10) + (9, 7): w = 17, rr = 3, ww = 13, tww = 18, x3 = 14, v = 13, y =
  // 8 halved to 4, and z3 = 17. This normalizes to (17, 20).
  BI ww = f.Sqr(*w);
  BI tww = f.Mul(*t, *ww);
  BI x3 = f.Sub(*f.Sqr(*rr), *tww);
  BI v = f.Sub(*tww, *f.MulSmall(*x3, 2));
  BI y = f.Sub(*f.Mul(*v, *rr), *f.Mul(*m, *f.Mul(*ww, *w)));
  // Halving modulo the odd P: an odd y becomes even by adding P, so the shift is exact, and (y +
  // P) / 2 stays below P. With P = 23, 7 becomes 30 and then 15.
  if (y->IsOdd()) y = y->Add(*P);
  y = y->ShiftRight(1);
  // Stored last, since r may be p1 or p2, which the formulas above still read.
  r.X = std::move(x3);
  r.Y = std::move(y);
  r.Z = std::move(z3);
}

// Applies x = X / Z^2 and y = Y / Z^3 with a single inversion. Infinity raises an error, as Z = 0
// has no inverse.
void TQsECCryptographyFp::NormalizePoint(TQsECPointBI& point) {
  if (!point.Z || point.Z->IsZero()) QsUtils::RaiseError(sePointInfinitive);
  if (IsOne(point.Z)) return;
  const TFp f{*P};
  BI z = point.Z->ModInverse(*P);
  BI zz = f.Sqr(*z);
  point.X = f.Mul(*point.X, *zz);
  point.Y = f.Mul(*point.Y, *f.Mul(*zz, *z));
  point.Z = TBigInteger::CreateFromInt(1);
}

bool TQsECCryptographyFp::CheckPoint(const TQsECPointBI& point) const {
  if (!P || !A || !B || !point.X || !point.Y) return false;
  if (point.X->IsNegative() || point.Y->IsNegative()) return false;
  const TFp f{*P};
  BI x = point.X->Modulo(*P), y = point.Y->Modulo(*P);
  // A and B are reduced because Add corrects by at most one P. For (3, 10) on y^2 = x^3 + x + 1
  // modulo 23 both sides are 8. Z is not read, so X and Y are taken as affine.
  BI rhs = f.Add(*f.Mul(*f.Add(*f.Sqr(*x), *A->Modulo(*P)), *x), *B->Modulo(*P));
  return rhs->Equals(f.Sqr(*y).get());
}
