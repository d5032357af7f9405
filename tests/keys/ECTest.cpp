// The EC curve objects: the named-curve table (every base point on its
// curve and of order N), point encoding and its refusals, parameter copying
// and comparison, the width-5 NAF, the point arithmetic of prime and binary
// curves and k * G against published values.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ASN1TestUtil.h"
#include "ECTestUtil.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/curves/QsVaultECInternal.h"

// This file's own names: test files compile several to one translation unit.
namespace ec_test {

using namespace ASN1TestUtil;
using namespace ECTestUtil;
using BI = std::unique_ptr<TBigInteger>;

namespace {

std::unique_ptr<TQsECPointBI> Mul(TQsECCryptographyBI& c, const TQsECPointBI& p, const TBigInteger& k) {
  auto r = c.MulPoint(&p, &k);
  return std::unique_ptr<TQsECPointBI>(static_cast<TQsECPointBI*>(r.release()));
}

bool SameAffine(TQsECCryptographyBI& c, const TQsECPointBI& a, const TQsECPointBI& b) {
  TQsECPointBI x, y;
  TQsECCryptographyBI::CopyPoint(a, x);
  TQsECCryptographyBI::CopyPoint(b, y);
  if (x.IsInfinity() || y.IsInfinity()) return x.IsInfinity() && y.IsInfinity();
  c.NormalizePoint(x);
  c.NormalizePoint(y);
  return x.X->Equals(y.X.get()) && x.Y->Equals(y.Y.get());
}

BI RandomBelow(const TBigInteger& n, std::mt19937_64& rng) {
  TBytes b((n.BitCount() + 7) / 8);
  for (auto& x : b) x = static_cast<Byte>(rng());
  return TBigInteger::CreateFromBytes(b)->Modulo(n);
}

const TQsECName AllCurves[] = {secp160r1, secp160r2, secp160k1, secp192r1, secp192k1, secp224r1, secp224k1,
                               secp256r1, secp256k1, secp384r1, secp521r1, sect163r1, sect163r2, sect163k1,
                               sect193r1, sect193r2, sect233r1, sect233k1, sect239k1, sect283r1, sect283k1,
                               sect409r1, sect409k1, sect571r1, sect571k1};

}  // namespace

// Every table curve: the right class and size, G on the curve and of order
// N, and G with one octet of Y changed off the curve.
TEST(ECCurveTable, BasePointsLieOnTheirCurvesWithOrderN) {
  for (TQsECName name : AllCurves) {
    const TNamedCurveParameters& row = CipherFactory::NamedCurveParameters(name);
    SCOPED_TRACE(row.OId);
    auto c = Curve(name);
    EXPECT_EQ(c->IsBinaryField(), row.Kind == eckBinary);
    EXPECT_EQ(c->GetSize(), row.Size);
    EXPECT_TRUE(c->GetNamedCurve());
    EXPECT_TRUE(c->CheckPoint(*c->G));
    EXPECT_TRUE(QsECInternal::MulPointWNAF(*c, *c->G, *c->N)->IsInfinity());
    EXPECT_EQ(c->GetBitCount(), c->P->BitCount());
    TBytes enc = c->EncodePoint(c->G.get());
    ASSERT_EQ(enc.size(), static_cast<std::size_t>(2 * row.Size + 1));
    auto back = c->DecodePoint(enc, 0, static_cast<int>(enc.size()));
    EXPECT_TRUE(back->IsEqual(c->G.get()));
    enc.back() ^= 0x01;
    EXPECT_EQ(CodeOf([&] { c->DecodePoint(enc, 0, static_cast<int>(enc.size())); }), seWrongECPointFormat);
  }
  EXPECT_EQ(TQsCustomECCryptography::ClassForCurve(x25519), &TQsECCryptographyX25519::ClassInfo);
  EXPECT_EQ(TQsCustomECCryptography::ClassForCurve(secp256r1), &TQsECCryptographyFp::ClassInfo);
  EXPECT_EQ(TQsCustomECCryptography::ClassForCurve(sect571k1), &TQsECCryptographyF2m::ClassInfo);
  // Binary curves with A other than 0 and 1 work in affine points.
  EXPECT_GT(static_cast<TQsECCryptographyF2m&>(*Curve(sect163r1)).AKind, 1);
  EXPECT_EQ(static_cast<TQsECCryptographyF2m&>(*Curve(sect163k1)).AKind, 1);
  EXPECT_EQ(static_cast<TQsECCryptographyF2m&>(*Curve(sect233k1)).AKind, 0);
}

TEST(ECPointEncoding, InfinityAndSizes) {
  auto c = Curve(secp256r1);
  auto inf = c->DecodePoint(TBytes{0}, 0, 1);
  const auto& p = static_cast<const TQsECPointBI&>(*inf);
  EXPECT_TRUE(p.IsInfinity() && p.X->IsZero() && p.Y->IsZero());
  EXPECT_EQ(c->EncodePoint(inf.get()), TBytes{0});
  struct {
    TQsECName Name;
    std::size_t Length;
  } sizes[] = {{secp521r1, 133}, {secp256r1, 65}, {sect571r1, 145}};
  for (const auto& s : sizes) {
    auto cc = Curve(s.Name);
    EXPECT_EQ(cc->EncodePoint(cc->G.get()).size(), s.Length);
  }
  // A point inside a larger buffer.
  TBytes framed = {0xAA, 0xBB};
  const TBytes g = c->EncodePoint(c->G.get());
  framed.insert(framed.end(), g.begin(), g.end());
  framed.push_back(0xCC);
  EXPECT_TRUE(c->DecodePoint(framed, 2, 65)->IsEqual(c->G.get()));
  // Wrong point classes.
  TQsECPointX25519 x;
  EXPECT_EQ(CodeOf([&] { c->EncodePoint(&x); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { c->EncodePoint(nullptr); }), seInvalidInputArgs);
}

TEST(ECPointEncoding, RefusedForms) {
  auto c = Curve(secp256r1);
  const TBytes g = c->EncodePoint(c->G.get());
  std::vector<TBytes> cases;
  TBytes compressed(g.begin(), g.begin() + 33);
  compressed[0] = 0x02 + (g.back() & 1);
  cases.push_back(compressed);                   // compressed form
  TBytes hybrid = g;
  hybrid[0] = 0x06 + (g.back() & 1);
  cases.push_back(hybrid);                       // hybrid form
  cases.push_back(TBytes(g.begin(), g.end() - 1));  // one octet short
  TBytes longer = g;
  longer.push_back(0);
  cases.push_back(longer);                       // one octet long
  TBytes zeros(65, 0);
  zeros[0] = 4;
  cases.push_back(zeros);                        // 04 and zero X, Y: off the curve (B != 0)
  cases.push_back(TBytes{4});
  cases.push_back(TBytes{1});
  for (const TBytes& data : cases) {
    SCOPED_TRACE(ToHex(data));
    EXPECT_EQ(CodeOf([&] { c->DecodePoint(data, 0, static_cast<int>(data.size())); }), seWrongECPointFormat);
  }
  // Ranges outside the data.
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(g, 1, 65); }), seWrongECPointFormat);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(g, -1, 65); }), seWrongECPointFormat);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(g, 0, 0); }), seWrongECPointFormat);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(TBytes{}, 0, 1); }), seWrongECPointFormat);
  // Zero X and Y decode to Z = 0 but are checked: refused on every curve
  // whose B is not 0.
  for (TQsECName name : {sect163k1, secp160r1}) {
    auto cc = Curve(name);
    TBytes z(2 * cc->GetSize() + 1, 0);
    z[0] = 4;
    EXPECT_EQ(CodeOf([&] { cc->DecodePoint(z, 0, static_cast<int>(z.size())); }), seWrongECPointFormat);
  }
}

// A coordinate at or above P is not a field element, even when it is
// congruent to a point's coordinate.
TEST(ECPointEncoding, CoordinatesMustBeFieldElements) {
  // sect163k1: Y + the polynomial has the same residue but degree 163.
  auto c = Curve(sect163k1);
  TBytes enc = c->EncodePoint(c->G.get());
  BI y = c->G->Y->BitXor(*c->P);
  const TBytes ys = y->GetBytesPadded(21);
  ASSERT_EQ(ys.size(), 21u);
  std::copy(ys.begin(), ys.end(), enc.begin() + 22);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(enc, 0, 43); }), seWrongECPointFormat);
  // secp256r1: X = P (congruent to 0) is refused before any arithmetic.
  auto p = Curve(secp256r1);
  TBytes e2 = p->EncodePoint(p->G.get());
  const TBytes ps = p->P->GetBytesPadded(32);
  std::copy(ps.begin(), ps.end(), e2.begin() + 1);
  EXPECT_EQ(CodeOf([&] { p->DecodePoint(e2, 0, 65); }), seWrongECPointFormat);
}

TEST(ECPointEncoding, X25519Points) {
  auto c = TQsECCryptographyX25519::Create();
  EXPECT_EQ(c->GetSize(), 32);
  EXPECT_EQ(c->GetBitCount(), 256);
  EXPECT_EQ(c->Mode, 0);
  TBytes any(34, 0xFF);
  auto p = c->DecodePoint(any, 1, 32);
  EXPECT_EQ(c->EncodePoint(p.get()), TBytes(32, 0xFF));
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(any, 0, 31); }), seWrongECPointFormat);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(any, 0, 33); }), seWrongECPointFormat);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(any, 3, 32); }), seWrongECPointFormat);
  TQsECPointBI bi;
  EXPECT_EQ(CodeOf([&] { c->EncodePoint(&bi); }), seInvalidInputArgs);
}

TEST(ECObjects, PointsAndPrivateValues) {
  auto c = Curve(secp256r1);
  TQsECPointBI copy;
  copy.Assign(c->G.get());
  EXPECT_TRUE(copy.IsEqual(c->G.get()));
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.IsEqual(c->G.get()));
  TQsECPointX25519 x(TBytes(32, 7)), y;
  EXPECT_FALSE(copy.IsEqual(&x));
  EXPECT_EQ(CodeOf([&] { copy.Assign(&x); }), seAssignError);
  EXPECT_EQ(CodeOf([&] { y.Assign(&copy); }), seAssignError);
  y.Assign(&x);
  EXPECT_TRUE(y.IsEqual(&x));
  // An absent coordinate is left out of the comparison.
  TQsECPointBI partial;
  partial.X = TBigInteger::CreateCopy(*c->G->X);
  EXPECT_TRUE(partial.IsEqual(c->G.get()));
  EXPECT_FALSE(c->G->IsEqual(&partial));

  auto f = T32BytesField::CreateFromBytes(TBytes(40, 9));
  EXPECT_EQ(f->GetBytes(), TBytes(32, 9));
  EXPECT_EQ(T32BytesField::CreateFromBytes(TBytes(31, 9))->GetBytes(), TBytes(32, 0));
  T32BytesField g;
  EXPECT_FALSE(g.IsEqual(f.get()));
  g.Assign(f.get());
  EXPECT_TRUE(g.IsEqual(f.get()));
  EXPECT_EQ(CodeOf([&] { g.Assign(c->N.get()); }), seAssignError);
}

TEST(ECObjects, ParametersCopyAndCompare) {
  auto a = Curve(secp256r1), b = Curve(secp256r1);
  EXPECT_TRUE(a->IsEqualParams(b.get()));
  // An explicit copy with the same numbers is equal (the named-curve flag
  // is not compared).
  auto e = TQsECCryptographyFp::Create();
  EXPECT_FALSE(e->GetNamedCurve());
  EXPECT_FALSE(e->IsEqualParams(a.get()));
  e->AssignParams(a.get());
  EXPECT_TRUE(e->IsEqualParams(a.get()));
  e->AssignParams(nullptr);
  EXPECT_TRUE(e->IsEqualParams(a.get()));
  auto other = Curve(secp256k1);
  EXPECT_FALSE(other->IsEqualParams(a.get()));
  auto binary = Curve(sect163k1);
  EXPECT_EQ(CodeOf([&] { e->AssignParams(binary.get()); }), seAssignError);
  EXPECT_FALSE(binary->IsEqualParams(a.get()));
  auto x1 = TQsECCryptographyX25519::Create(), x2 = TQsECCryptographyX25519::Create();
  EXPECT_TRUE(x1->IsEqualParams(x2.get()));
  EXPECT_EQ(CodeOf([&] { x1->AssignParams(a.get()); }), seAssignError);
  // A copy computes like the original.
  auto k = TBigInteger::CreateFromInt(12345);
  EXPECT_TRUE(Mul(*e, *e->G, *k)->IsEqual(Mul(*a, *a->G, *k).get()));
  // An empty curve cannot compute.
  auto empty = TQsECCryptographyFp::Create();
  EXPECT_EQ(CodeOf([&] { empty->CheckParams(); }), seECCryptographyNotInitialized);
  EXPECT_EQ(CodeOf([&] { empty->DecodePoint(TBytes{0}, 0, 1); }), seECCryptographyNotInitialized);
  EXPECT_EQ(CodeOf([&] { TQsECCryptographyF2m::Create()->CheckParams(); }), seECCryptographyNotInitialized);
}

TEST(ECObjects, IntegerToOctets) {
  auto c = Curve(secp256r1);
  TBytes out;
  c->IntegerToOctets(*TBigInteger::CreateFromInt(0x123), out);
  TBytes expected(32, 0);
  expected[30] = 0x01;
  expected[31] = 0x23;
  EXPECT_EQ(out, expected);
  auto big = TBigInteger::CreateFromString("1" + std::string(66, '0'), 16);  // 34 octets
  c->IntegerToOctets(*big, out);
  EXPECT_EQ(out.size(), 34u);
  EXPECT_EQ(out[0], 0x01);
}

TEST(ECArithmetic, WidthFiveNAF) {
  std::mt19937_64 rng(5);
  std::vector<BI> values;
  for (const char* h : {"0", "1", "F", "1F", "10", "FFFF", "8000000000000000", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"})
    values.push_back(Num(h));
  auto c521 = Curve(secp521r1);
  const TBigInteger& n0 = *c521->N;
  for (int i = 0; i < 40; ++i) values.push_back(RandomBelow(n0, rng));
  for (const BI& k : values) {
    SCOPED_TRACE(k->ToStringRadix(16));
    const std::vector<int> d = TQsECCryptographyBI::ComputeWNAF(*k);
    BI sum = TBigInteger::CreateFromInt(0);
    for (int i = static_cast<int>(d.size()) - 1; i >= 0; --i) {
      EXPECT_TRUE(d[i] == 0 || ((d[i] & 1) && d[i] >= -15 && d[i] <= 15));
      sum = sum->ShiftLeft(1)->AddInt(d[i]);
    }
    EXPECT_TRUE(sum->Equals(k.get()));
    EXPECT_LE(d.size(), static_cast<std::size_t>(k->BitCount() + 1));
  }
  EXPECT_TRUE(TQsECCryptographyBI::ComputeWNAF(*Num("0")).empty());
  EXPECT_EQ(CodeOf([&] { TQsECCryptographyBI::ComputeWNAF(*TBigInteger::CreateFromInt(-3)); }), sewNAFError);
}

// Group laws on a prime curve, a Koblitz binary curve (Lopez-Dahab), a
// binary curve with a large A (affine) and a small prime curve.
TEST(ECArithmetic, GroupLaws) {
  std::mt19937_64 rng(11);
  for (TQsECName name : {secp256r1, sect163k1, sect163r1, secp160r1, sect233k1}) {
    SCOPED_TRACE(CipherFactory::ECNameToOId(name));
    auto c = Curve(name);
    const TQsECPointBI& g = *c->G;
    EXPECT_TRUE(Mul(*c, g, *TBigInteger::CreateFromInt(1))->IsEqual(&g));
    TQsECPointBI d;
    c->DoublePoint(g, d);
    c->NormalizePoint(d);
    EXPECT_TRUE(Mul(*c, g, *TBigInteger::CreateFromInt(2))->IsEqual(&d));
    TQsECPointBI sum;
    c->AddPoints(g, g, sum);
    EXPECT_TRUE(SameAffine(*c, sum, d));
    // P + (-P) is infinity; infinity + P is P.
    TQsECPointBI neg;
    TQsECCryptographyBI::CopyPoint(g, neg);
    c->NegatePoint(neg);
    EXPECT_TRUE(c->CheckPoint(neg));
    c->AddPoints(g, neg, sum);
    EXPECT_TRUE(sum.IsInfinity());
    c->AddPoints(sum, g, sum);
    EXPECT_TRUE(sum.IsEqual(&g));
    c->NegatePoint(neg);
    EXPECT_TRUE(neg.IsEqual(&g));
    // MulPoint and the NAF agree; k G = k1 G + (k - k1) G.
    for (int i = 0; i < 3; ++i) {
      BI k = RandomBelow(*c->N, rng), k1 = RandomBelow(*c->N, rng);
      if (k->IsZero() || k1->IsZero() || k->Equals(k1.get())) continue;
      auto kg = Mul(*c, g, *k);
      EXPECT_TRUE(c->CheckPoint(*kg));
      EXPECT_TRUE(kg->IsEqual(c->MulPointPublic(g, *k).get()));
      auto a = Mul(*c, g, *k1);
      BI rest = k->Subtract(*k1)->Modulo(*c->N);
      auto b = Mul(*c, g, *rest);
      TQsECPointBI s;
      c->AddPoints(*a, *b, s);
      EXPECT_TRUE(SameAffine(*c, s, *kg));
      // Scalars of N's bit length and above reduce modulo N.
      EXPECT_TRUE(Mul(*c, g, *k->Add(*c->N))->IsEqual(kg.get()));
      // Even scalars (the masked final negation).
      BI even = k->IsOdd() ? k->AddInt(1) : TBigInteger::CreateCopy(*k);
      EXPECT_TRUE(Mul(*c, g, *even)->IsEqual(c->MulPointPublic(g, *even).get()));
    }
    EXPECT_EQ(CodeOf([&] { Mul(*c, g, *c->N); }), sePointInfinitive);
    EXPECT_EQ(CodeOf([&] { Mul(*c, g, *TBigInteger::CreateFromInt(0)); }), sePointInfinitive);
    EXPECT_EQ(CodeOf([&] { c->MulPointPublic(g, *c->N); }), sePointInfinitive);
    // Wrong arguments.
    TQsECPointBI projective;
    c->DoublePoint(g, projective);
    if (!projective.Z->Equals(TBigInteger::CreateFromInt(1).get())) {
      EXPECT_EQ(CodeOf([&] { Mul(*c, projective, *c->N); }), seInvalidInputArgs);
    }
    TQsECPointX25519 x;
    EXPECT_EQ(CodeOf([&] { c->MulPoint(&x, c->N.get()); }), seInvalidInputArgs);
    EXPECT_EQ(CodeOf([&] { c->MulPoint(&g, &x); }), seInvalidInputArgs);
    TQsECPointBI inf;
    TQsECCryptographyBI::SetInfinity(inf);
    EXPECT_EQ(CodeOf([&] { c->NormalizePoint(inf); }), sePointInfinitive);
  }
}

TEST(ECArithmetic, SpecialCases) {
  // On a Lopez-Dahab curve the second operand of an addition must be affine.
  auto k = Curve(sect163k1);
  TQsECPointBI twoG, r;
  k->DoublePoint(*k->G, twoG);
  ASSERT_FALSE(twoG.Z->Equals(TBigInteger::CreateFromInt(1).get()));
  EXPECT_EQ(CodeOf([&] { k->AddPoints(*k->G, twoG, r); }), seInvalidInputArgs);
  // A prime-curve point with Y = 0 stays as it is when negated.
  auto p = Curve(secp256r1);
  TQsECPointBI y0;
  TQsECCryptographyBI::CopyPoint(*p->G, y0);
  y0.Y->SetZero();
  p->NegatePoint(y0);
  EXPECT_TRUE(y0.Y->IsZero());
  // The result may be an operand.
  TQsECPointBI acc;
  TQsECCryptographyBI::CopyPoint(*p->G, acc);
  p->DoublePoint(acc, acc);
  p->AddPoints(acc, *p->G, acc);
  p->NormalizePoint(acc);
  EXPECT_TRUE(acc.IsEqual(Mul(*p, *p->G, *TBigInteger::CreateFromInt(3)).get()));
}

// A point outside the subgroup of order N (binary curves have a cofactor)
// is refused by the secret-scalar multiplication.
TEST(ECArithmetic, SmallSubgroupPointRefused) {
  auto c = Curve(sect163k1);  // cofactor 2: (0, sqrt(B)) = (0, 1) has order 2
  auto p = TQsECPointBI::CreateAffine(*TBigInteger::CreateFromInt(0), *TBigInteger::CreateFromInt(1));
  ASSERT_TRUE(c->CheckPoint(*p));
  EXPECT_EQ(CodeOf([&] { Mul(*c, *p, *TBigInteger::CreateFromInt(5)); }), seWrongECPointFormat);
}

// k * G against published public keys (RFC 6979 A.2.5 for P-256, A.2.8 for
// K-163: U = x G).
TEST(ECArithmetic, PublishedMultiples) {
  struct {
    TQsECName Name;
    const char *X, *Ux, *Uy;
  } rows[] = {
      {secp256r1, "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
       "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
       "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"},
      {sect163k1, "09A4D6792295A7F730FC3F2B49CBC0F62E862272F", "79AEE090DB05EC252D5CB4452F356BE198A4FF96F",
       "782E29634DDC9A31EF40386E896BAA18B53AFA5A3"},
  };
  for (const auto& r : rows) {
    auto c = Curve(r.Name);
    auto u = Mul(*c, *c->G, *Num(r.X));
    EXPECT_EQ(u->X->ToStringRadix(16), Num(r.Ux)->ToStringRadix(16));
    EXPECT_EQ(u->Y->ToStringRadix(16), Num(r.Uy)->ToStringRadix(16));
  }
}

}  // namespace ec_test
