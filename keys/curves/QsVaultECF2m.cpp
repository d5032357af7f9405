// TQsECCryptographyF2m: the curves y^2 + x y = x^3 + A x^2 + B over GF(2^m),
// P the reduction polynomial. Curves with A = 0 or 1 use Lopez-Dahab
// coordinates (x = X/Z, y = Y/Z^2) with mixed addition, other curves affine
// points throughout.
//
// Guarantees: every coordinate stored is reduced modulo P; AddPoints and
// DoublePoint accept their result object as one of their operands; the
// mixed addition refuses a projective second operand (seInvalidInputArgs)
// rather than compute a wrong sum.
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/curves/QsVaultEC.h"

using BI = std::unique_ptr<TBigInteger>;

// Descriptor of the class: a name and two factories, each handing the caller sole ownership
// through the base type. The first returns an object with no curve row loaded, the second loads
// the given row.
const TQsECCryptographyClassInfo TQsECCryptographyF2m::ClassInfo = {
    "TQsECCryptographyF2m",
    []() -> std::unique_ptr<TQsCustomECCryptography> { return TQsECCryptographyF2m::Create(); },
    [](const TNamedCurveParameters& row) -> std::unique_ptr<TQsCustomECCryptography> {
      return TQsECCryptographyF2m::CreateWithParams(row);
    }};

std::unique_ptr<TQsECCryptographyF2m> TQsECCryptographyF2m::Create() {
  return std::make_unique<TQsECCryptographyF2m>();
}

std::unique_ptr<TQsECCryptographyF2m> TQsECCryptographyF2m::CreateWithParams(const TNamedCurveParameters& row) {
  auto c = Create();
  c->LoadRow(row);
  return c;
}

namespace {

// P is borrowed, so a TF2m must not outlive the curve's polynomial; the point methods build one on
// the stack per call.
struct TF2m {
  const TBigInteger* P;
  BI Mul(const TBigInteger& a, const TBigInteger& b) const { return a.PolyModMultiply(b, P); }
  BI Sqr(const TBigInteger& a) const { return a.PolyModSquare(P); }
  BI Div(const TBigInteger& a, const TBigInteger& b) const { return a.PolyModDivide(b, P); }
  // Addition in GF(2^m) is XOR and is also subtraction. The degree cannot grow, so reduced
  // operands give a reduced sum without P.
  static BI Add(const TBigInteger& a, const TBigInteger& b) { return a.BitXor(b); }
};

bool IsOne(const BI& v) { return v && v->UsedLength() == 1 && v->Words()[0] == 1; }

// Z = 0 is the mark of infinity that the point methods test for.
void MakeInfinity(TQsECPointBI& r) {
  r.X = TBigInteger::CreateFromInt(0);
  r.Y = TBigInteger::CreateFromInt(0);
  r.Z = TBigInteger::CreateFromInt(0);
}

}  // namespace

// Must run again after P, A or N changes. AKind is the bit length of A: 0 for A = 0, 1 for A = 1,
// and above 1 for other values, which sends AddPoints and DoublePoint to the affine formulas.
void TQsECCryptographyF2m::CheckParams() {
  if (!P || !A) QsUtils::RaiseError(seECCryptographyNotInitialized);
  P->PrepareSetBits();
  if (N && !N->IsZero()) N->PrepareBarrett();
  AKind = A->BitCount();
}

// Costs one inversion, and raises an error for infinity because Z = 0 has no inverse.
void TQsECCryptographyF2m::NormalizePoint(TQsECPointBI& point) {
  if (!point.Z || point.Z->IsZero()) QsUtils::RaiseError(sePointInfinitive);
  if (IsOne(point.Z)) return;
  const TF2m f{P.get()};
  BI z = point.Z->PolyModInverse(P.get());
  point.X = f.Mul(*point.X, *z);
  point.Y = f.Mul(*point.Y, *f.Sqr(*z));
  point.Z = TBigInteger::CreateFromInt(1);
}

void TQsECCryptographyF2m::NegatePoint(TQsECPointBI& point) {
  if (!point.Z || point.Z->IsZero()) return;
  // The negative of (x, y) is (x, x + y) only in affine form, so a projective point is normalized
  // first. Over GF(8) with P = 11 and A = B = 1, (2, 5) becomes (2, 7), since 5 XOR 2 = 7.
  if (!IsOne(point.Z)) NormalizePoint(point);
  point.Y->XorWith(*point.X);
}

void TQsECCryptographyF2m::DoublePoint(const TQsECPointBI& p1, TQsECPointBI& r) {
  if (AKind > 1) {
    // This cannot recurse endlessly: for AKind above 1, AddPoints doubles by itself and does not
    // call back.
    AddPoints(p1, p1, r);
    return;
  }
  if (!p1.Z || p1.Z->IsZero()) {
    MakeInfinity(r);
    return;
  }
  const TF2m f{P.get()};
  BI xx = f.Sqr(*p1.X);
  BI zz = f.Sqr(*p1.Z);
  // Z3 = X^2 Z^2 is zero only for X = 0, since Z is nonzero here. Traced for (2, 5) on the GF(8)
  // curve with P = 11 and A = B = 1: z3 = 4, x3 = 7, inner = 2, y3 = 1, which is the affine point
  // (3, 3).
  BI z3 = f.Mul(*xx, *zz);
  if (z3->IsZero()) {  // x = 0: the point of order 2
    MakeInfinity(r);
    return;
  }
  BI bz4 = f.Mul(*B, *f.Sqr(*zz));
  BI x3 = TF2m::Add(*f.Sqr(*xx), *bz4);
  BI inner = TF2m::Add(*f.Sqr(*p1.Y), *bz4);
  if (AKind == 1) inner = TF2m::Add(*inner, *z3);
  BI y3 = TF2m::Add(*f.Mul(*bz4, *z3), *f.Mul(*x3, *inner));
  r.X = std::move(x3);
  r.Y = std::move(y3);
  r.Z = std::move(z3);
}

void TQsECCryptographyF2m::AddPoints(const TQsECPointBI& p1, const TQsECPointBI& p2, TQsECPointBI& r) {
  // The formulas below need a nonzero Z in both operands.
  if (AddInfinityOperand(p1, p2, r)) return;
  const TF2m f{P.get()};
  if (AKind > 1) {
    // Affine addition; both points must be affine.
    if (!IsOne(p1.Z) || !IsOne(p2.Z)) QsUtils::RaiseError(seInvalidInputArgs);
    BI lambda, x3;
    if (p1.X->Equals(p2.X.get())) {
      // With equal x, a different y means the points are negatives of each other, and x = 0 means
      // the point is its own negative; both sums are infinity. This also keeps the division by x
      // below from meeting zero.
      if (p1.Y->NotEquals(p2.Y.get()) || p2.X->IsZero()) {
        MakeInfinity(r);
        return;
      }
      lambda = TF2m::Add(*p1.X, *f.Div(*p1.Y, *p1.X));
      x3 = TF2m::Add(*TF2m::Add(*f.Sqr(*lambda), *lambda), *A);
      // y3 still reads p1, so it must be computed before r.X is overwritten, as r may be p1.
      BI y3 = TF2m::Add(*TF2m::Add(*f.Sqr(*p1.X), *f.Mul(*lambda, *x3)), *x3);
      r.X = std::move(x3);
      r.Y = std::move(y3);
    } else {
      lambda = f.Div(*TF2m::Add(*p1.Y, *p2.Y), *TF2m::Add(*p1.X, *p2.X));
      x3 = TF2m::Add(*TF2m::Add(*TF2m::Add(*f.Sqr(*lambda), *lambda), *TF2m::Add(*p1.X, *p2.X)), *A);
      BI y3 = TF2m::Add(*TF2m::Add(*f.Mul(*lambda, *TF2m::Add(*p1.X, *x3)), *x3), *p1.Y);
      r.X = std::move(x3);
      r.Y = std::move(y3);
    }
    r.Z = TBigInteger::CreateFromInt(1);
    return;
  }
  // Lopez-Dahab mixed addition: p2 affine.
  if (!IsOne(p2.Z)) QsUtils::RaiseError(seInvalidInputArgs);
  // These references point into p2, which may be r, so the results stay in locals until the end.
  const TBigInteger& x2 = *p2.X;
  const TBigInteger& y2 = *p2.Y;
  BI z1sq = f.Sqr(*p1.Z);
  // bb and aa are the differences of x and y, scaled by Z1 and Z1^2. If bb = 0 the points share x:
  // a nonzero aa then means negatives, a zero aa the same point, which the addition formula cannot
  // handle because its Z3 would be 0.
  BI bb = TF2m::Add(*p1.X, *f.Mul(x2, *p1.Z));
  BI aa = TF2m::Add(*p1.Y, *f.Mul(y2, *z1sq));
  if (bb->IsZero()) {
    if (!aa->IsZero()) {
      MakeInfinity(r);
    } else {
      TQsECPointBI copy;
      CopyPoint(p2, copy);
      DoublePoint(copy, r);
    }
    return;
  }
  BI c = f.Mul(*p1.Z, *bb);
  BI z3 = f.Sqr(*c);
  BI e = f.Mul(*aa, *c);
  // z3 and e need c without the A term, so this must come after both.
  if (AKind == 1) c = TF2m::Add(*c, *z1sq);
  BI d = f.Mul(*f.Sqr(*bb), *c);
  BI x3 = TF2m::Add(*TF2m::Add(*f.Sqr(*aa), *d), *e);
  BI ff = TF2m::Add(*x3, *f.Mul(x2, *z3));
  BI g = f.Mul(*TF2m::Add(x2, y2), *f.Sqr(*z3));
  BI y3 = TF2m::Add(*f.Mul(*TF2m::Add(*e, *z3), *ff), *g);
  r.X = std::move(x3);
  r.Y = std::move(y3);
  r.Z = std::move(z3);
}

// Evaluates ((x + A) x + y) x + B + y^2, which is zero exactly on the curve. Z is not read: X and
// Y are taken as affine. Negative coordinates are refused, while unreduced ones are reduced first.
bool TQsECCryptographyF2m::CheckPoint(const TQsECPointBI& point) const {
  if (!P || !A || !B || !point.X || !point.Y) return false;
  if (point.X->IsNegative() || point.Y->IsNegative()) return false;
  const TF2m f{P.get()};
  BI x = point.X->PolyReduce(P.get()), y = point.Y->PolyReduce(P.get());
  BI v = f.Mul(*TF2m::Add(*f.Mul(*TF2m::Add(*x, *A), *x), *y), *x);
  v = TF2m::Add(*TF2m::Add(*v, *B), *f.Sqr(*y));
  return v->IsZero();
}
