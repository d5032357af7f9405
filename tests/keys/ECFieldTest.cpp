// The constant-time fields and scalar multiplication of the prime and
// binary curves against the big-number arithmetic: every field operation
// on tables of edge values (0, 1, p - 1, limb-carry values, top-degree
// terms) for every curve of the named-curve table, and k * G, k * Q on
// several curves for edge and random scalars against the width-5 NAF path.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ECTestUtil.h"
#include "crypto/QsAlgorithmSupport.h"
#include "keys/curves/QsECFieldCurve.h"
#include "keys/curves/QsECFieldF2m.h"
#include "keys/curves/QsECFieldFp.h"
#include "keys/curves/QsVaultECInternal.h"

// This file's own names: test files compile several to one translation unit.
namespace ec_field_test {

using namespace ECTestUtil;
using BI = std::unique_ptr<TBigInteger>;

namespace {

const TQsECName AllCurves[] = {secp160r1, secp160r2, secp160k1, secp192r1, secp192k1, secp224r1, secp224k1,
                               secp256r1, secp256k1, secp384r1, secp521r1, sect163r1, sect163r2, sect163k1,
                               sect193r1, sect193r2, sect233r1, sect233k1, sect239k1, sect283r1, sect283k1,
                               sect409r1, sect409k1, sect571r1, sect571k1};

bool IsBinary(TQsECName name) { return CipherFactory::NamedCurveParameters(name).Kind == eckBinary; }

BI Pow2(int bits) {
  BI v = TBigInteger::CreateFromInt(1);
  return v->ShiftLeft(bits);
}

BI RandomBelow(std::mt19937_64& rng, const TBigInteger& bound) {
  TBytes bytes(bound.GetBytes().size() + 8);
  for (auto& b : bytes) b = static_cast<Byte>(rng());
  return TBigInteger::CreateFromBytes(bytes)->Modulo(bound);
}

// Values below p with carries across limbs and at the top: 0, 1, 2, p - 1,
// p - 2, (p +- 1)/2, 2^64 +- 1 and friends, 2^(bits - 1) +- 1, random ones.
std::vector<BI> PrimeEdgeValues(const TBigInteger& p, std::mt19937_64& rng) {
  std::vector<BI> v;
  v.push_back(TBigInteger::CreateFromInt(0));
  v.push_back(TBigInteger::CreateFromInt(1));
  v.push_back(TBigInteger::CreateFromInt(2));
  v.push_back(p.SubtractInt(1));
  v.push_back(p.SubtractInt(2));
  v.push_back(p.SubtractInt(1)->ShiftRight(1));
  v.push_back(p.AddInt(1)->ShiftRight(1));
  for (int bits : {64, 128, 192}) {
    v.push_back(Pow2(bits)->SubtractInt(1));
    v.push_back(Pow2(bits));
  }
  v.push_back(Pow2(p.BitCount() - 1));
  v.push_back(Pow2(p.BitCount() - 1)->SubtractInt(1));
  for (int i = 0; i < 3; ++i) v.push_back(RandomBelow(rng, p));
  std::vector<BI> below;
  for (auto& x : v)
    if (x->LessThan(p)) below.push_back(std::move(x));
  return below;
}

TBytes Padded(const TBigInteger& v, int length) { return v.GetBytesPadded(length); }

// The elements of field f for values, each read from its bytes of the
// field's length.
template <class Element, class Field>
std::vector<Element> FieldElements(const Field& f, const std::vector<BI>& values) {
  std::vector<Element> el(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TBytes b = Padded(*values[i], f.Bytes());
    f.FromBytes(b.data(), f.Bytes(), el[i]);
  }
  return el;
}

// The number element e of field f stands for.
template <class Element, class Field>
BI FieldNumber(const Field& f, const Element& e) {
  TBytes out(f.Bytes());
  f.ToBytes(e, out.data());
  return TBigInteger::CreateFromBytes(out);
}

// Whether got equals want.
bool SameNumber(const BI& got, const BI& want) { return got->Equals(want.get()); }

// The prime field of modulus p against TBigInteger for every pair of edge
// values.
void CheckPrimeField(const TBigInteger& p, std::mt19937_64& rng, const std::string& what) {
  SCOPED_TRACE(what);
  const TQsECFieldFp f(p.GetBytes());
  const auto values = PrimeEdgeValues(p, rng);
  const std::vector<TQsECFpElement> el = FieldElements<TQsECFpElement>(f, values);
  auto num = [&](const TQsECFpElement& e) { return FieldNumber(f, e); };
  const auto same = SameNumber;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TBigInteger& a = *values[i];
    TQsECFpElement r;
    ASSERT_TRUE(same(num(el[i]), TBigInteger::CreateCopy(a))) << i;
    f.Sqr(el[i], r);
    EXPECT_TRUE(same(num(r), a.Multiply(a)->Modulo(p))) << "sqr " << i;
    f.Neg(el[i], r);
    EXPECT_TRUE(same(num(r), p.Subtract(a)->Modulo(p))) << "neg " << i;
    EXPECT_EQ(f.IsZero(el[i]) != 0, a.IsZero()) << i;
    if (!a.IsZero()) {
      f.Inv(el[i], r);
      EXPECT_TRUE(same(num(r), a.ModInverse(p))) << "inv " << i;
    }
    for (std::size_t j = 0; j < values.size(); ++j) {
      const TBigInteger& b = *values[j];
      f.Add(el[i], el[j], r);
      EXPECT_TRUE(same(num(r), a.Add(b)->Modulo(p))) << "add " << i << " " << j;
      f.Sub(el[i], el[j], r);
      EXPECT_TRUE(same(num(r), a.Add(p)->Subtract(b)->Modulo(p))) << "sub " << i << " " << j;
      f.Mul(el[i], el[j], r);
      EXPECT_TRUE(same(num(r), a.Multiply(b)->Modulo(p))) << "mul " << i << " " << j;
    }
  }
  // Input at or above p (up to the full limb width) is reduced.
  for (const BI& big : {TBigInteger::CreateCopy(p), p.AddInt(5), Pow2(64 * f.Limbs())->SubtractInt(1)}) {
    const TBytes b = Padded(*big, 8 * f.Limbs());
    TQsECFpElement e;
    f.FromBytes(b.data(), 8 * f.Limbs(), e);
    EXPECT_TRUE(same(num(e), big->Modulo(p)));
  }
}

// Polynomials below x^m: 0, 1, x, x^63, x^64, x^(m-1), x^(m-1) + 1, all m
// terms, alternate terms, random ones.
std::vector<BI> BinaryEdgeValues(int m, std::mt19937_64& rng) {
  std::vector<BI> v;
  v.push_back(TBigInteger::CreateFromInt(0));
  v.push_back(TBigInteger::CreateFromInt(1));
  v.push_back(TBigInteger::CreateFromInt(2));
  v.push_back(Pow2(63));
  v.push_back(Pow2(64));
  v.push_back(Pow2(m - 1));
  v.push_back(Pow2(m - 1)->AddInt(1));
  v.push_back(Pow2(m)->SubtractInt(1));
  BI alternate = TBigInteger::CreateFromInt(0);
  for (int bit = 0; bit < m; bit += 2) alternate->SetBit(bit);
  v.push_back(std::move(alternate));
  for (int i = 0; i < 3; ++i) v.push_back(RandomBelow(rng, *Pow2(m)));
  return v;
}

void CheckBinaryField(const TBigInteger& poly, bool portable, std::mt19937_64& rng, const std::string& what) {
  SCOPED_TRACE(what + (portable ? " portable" : " native"));
  const TQsECFieldF2m f(poly.GetBytes(), portable);
  const int m = f.Degree();
  ASSERT_EQ(m + 1, poly.BitCount());
  const auto values = BinaryEdgeValues(m, rng);
  const std::vector<TQsECF2mElement> el = FieldElements<TQsECF2mElement>(f, values);
  auto num = [&](const TQsECF2mElement& e) { return FieldNumber(f, e); };
  const auto same = SameNumber;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TBigInteger& a = *values[i];
    TQsECF2mElement r;
    ASSERT_TRUE(same(num(el[i]), TBigInteger::CreateCopy(a))) << i;
    f.Sqr(el[i], r);
    EXPECT_TRUE(same(num(r), a.PolyModSquare(&poly))) << "sqr " << i;
    if (!a.IsZero()) {
      f.Inv(el[i], r);
      EXPECT_TRUE(same(num(r), a.PolyModInverse(&poly))) << "inv " << i;
    }
    for (std::size_t j = 0; j < values.size(); ++j) {
      const TBigInteger& b = *values[j];
      f.Add(el[i], el[j], r);
      EXPECT_TRUE(same(num(r), a.BitXor(b))) << "add " << i << " " << j;
      f.Mul(el[i], el[j], r);
      EXPECT_TRUE(same(num(r), a.PolyModMultiply(b, &poly))) << "mul " << i << " " << j;
    }
  }
  // Unreduced input over the full word width is reduced.
  const BI full = Pow2(64 * f.Words())->SubtractInt(1);
  const TBytes b = Padded(*full, 8 * f.Words());
  TQsECF2mElement e;
  f.FromBytes(b.data(), 8 * f.Words(), e);
  EXPECT_TRUE(same(num(e), full->PolyReduce(&poly)));
}

}  // namespace

TEST(ECFieldArithmetic, PrimeFieldsMatchBigNumbers) {
  std::mt19937_64 rng(160);
  for (TQsECName name : AllCurves) {
    if (IsBinary(name)) continue;
    auto c = Curve(name);
    CheckPrimeField(*c->P, rng, "p of " + std::to_string(name));
    CheckPrimeField(*c->N, rng, "n of " + std::to_string(name));
  }
}

TEST(ECFieldArithmetic, BinaryFieldsMatchBigNumbers) {
  std::mt19937_64 rng(163);
  for (TQsECName name : AllCurves) {
    if (!IsBinary(name)) continue;
    auto c = Curve(name);
    c->P->PrepareSetBits();
    for (bool portable : {false, true}) CheckBinaryField(*c->P, portable, rng, std::to_string(name));
  }
}

TEST(ECFieldArithmetic, RefusedModuli) {
  for (const TBytes& m : {TBytes{}, TBytes{0x00}, TBytes{0x03}, TBytes{0x10, 0x00}, TBytes(73, 0xFF)})
    EXPECT_EQ(seInvalidInputArgs, CodeOf([&] { TQsECFieldFp f(m); }));
  TBytes tooLong(74, 0);
  tooLong[0] = 1;
  tooLong.back() = 1;
  for (const TBytes& m : {TBytes{}, TBytes{0x01}, TBytes{0x06}, tooLong})
    EXPECT_EQ(seInvalidInputArgs, CodeOf([&] { TQsECFieldF2m f(m); }));
}

namespace {

// Edge scalars for the signed-window recoding and the masked special cases
// (small even k and N - 2j hit the doubling inside the additions), and
// random ones.
std::vector<BI> EdgeScalars(const TBigInteger& n, std::mt19937_64& rng) {
  std::vector<BI> v;
  for (int k : {1, 2, 3, 4, 6, 14, 15, 16, 17, 30, 31, 32}) v.push_back(TBigInteger::CreateFromInt(k));
  for (int k : {1, 2, 3, 4, 16, 17, 30}) v.push_back(n.SubtractInt(k));
  v.push_back(n.ShiftRight(1));
  v.push_back(n.AddInt(1)->ShiftRight(1));
  v.push_back(Pow2(n.BitCount() - 1));
  v.push_back(Pow2(n.BitCount() - 2)->SubtractInt(1));
  for (int i = 0; i < 3; ++i) v.push_back(RandomBelow(rng, *n.SubtractInt(1))->AddInt(1));
  return v;
}

}  // namespace

// k * G and k * Q on the constant-time path equal the width-5 NAF results.
TEST(ECFieldScalarMultiplication, MatchesPublicPath) {
  std::mt19937_64 rng(384);
  for (TQsECName name : {secp160r1, secp224r1, secp224k1, secp256k1, secp384r1, secp521r1, sect163k1, sect163r1, sect193r1,
                         sect233k1, sect283r1, sect571r1}) {
    SCOPED_TRACE(name);
    auto c = Curve(name);
    const auto q = c->MulPointPublic(*c->G, *TBigInteger::CreateFromInt(7));
    const auto scalars = EdgeScalars(*c->N, rng);
    for (std::size_t i = 0; i < scalars.size(); ++i) {
      const TBigInteger& k = *scalars[i];
      // Q (a point other than G) for every third scalar: the reference
      // path is slow.
      for (const TQsECPointBI* base : {c->G.get(), q.get()}) {
        if (base == q.get() && i % 3 != 1) continue;
        const auto got = c->MulPoint(base, &k);
        const auto want = c->MulPointPublic(*base, k);
        EXPECT_TRUE(got->IsEqual(want.get())) << k.ToStringRadix(16);
      }
    }
    EXPECT_EQ(sePointInfinitive, CodeOf([&] { c->MulPoint(c->G.get(), c->N.get()); }));
    EXPECT_EQ(sePointInfinitive, CodeOf([&] { c->MulPoint(c->G.get(), TBigInteger::CreateFromInt(0).get()); }));
    // A scalar above N is taken modulo N.
    const auto reduced = c->MulPoint(c->G.get(), c->N->AddInt(5).get());
    EXPECT_TRUE(reduced->IsEqual(c->MulPointPublic(*c->G, *TBigInteger::CreateFromInt(5)).get()));
  }
}

// The portable multiplication gives the same points as the carry-less one.
TEST(ECFieldScalarMultiplication, PortableBinaryPathAgrees) {
  std::mt19937_64 rng(283);
  for (TQsECName name : {sect163r1, sect283r1, sect571k1}) {
    SCOPED_TRACE(name);
    const TNamedCurveParameters& row = CipherFactory::NamedCurveParameters(name);
    auto c = Curve(name);
    const TBytes p = c->P->GetBytes(), a = c->A->GetBytes(), b = c->B->GetBytes(), n = c->N->GetBytes();
    const auto native = TQsECFieldCurve::CreateBinary(p, a, b, n, false);
    const auto portable = TQsECFieldCurve::CreateBinary(p, a, b, n, true);
    const int fb = native->FieldBytes(), nb = native->ScalarBytes();
    EXPECT_EQ(row.Size, fb);
    const TBytes gx = c->G->X->GetBytesPadded(fb), gy = c->G->Y->GetBytesPadded(fb);
    for (int i = 0; i < 3; ++i) {
      const TBytes k = RandomBelow(rng, *c->N)->GetBytesPadded(nb);
      TBytes x1(fb), y1(fb), x2(fb), y2(fb);
      ASSERT_TRUE(native->MulPoint(k.data(), gx.data(), gy.data(), x1.data(), y1.data()));
      ASSERT_TRUE(portable->MulPoint(k.data(), gx.data(), gy.data(), x2.data(), y2.data()));
      EXPECT_EQ(x1, x2);
      EXPECT_EQ(y1, y2);
    }
  }
}

// The constant-time s equals k^-1 (e + d r) mod N by the big numbers.
TEST(ECFieldScalarMultiplication, SignValueMatchesBigNumbers) {
  std::mt19937_64 rng(521);
  for (TQsECName name : {secp160r1, secp384r1, secp521r1, sect283r1, sect571r1}) {
    SCOPED_TRACE(name);
    auto c = Curve(name);
    const TBigInteger& n = *c->N;
    for (int i = 0; i < 4; ++i) {
      BI e = i == 0 ? Pow2(n.BitCount())->SubtractInt(1) : RandomBelow(rng, n);  // e may exceed N
      BI d = i == 1 ? n.SubtractInt(1) : RandomBelow(rng, *n.SubtractInt(1))->AddInt(1);
      BI k = i == 2 ? TBigInteger::CreateFromInt(1) : RandomBelow(rng, *n.SubtractInt(1))->AddInt(1);
      BI r = RandomBelow(rng, *n.SubtractInt(1))->AddInt(1);
      BI want = k->ModInverse(n)->Multiply(*d->Multiply(*r)->Add(*e))->Modulo(n);
      BI got = QsECInternal::SignValue(*c, *e, *d, *k, *r);
      ASSERT_TRUE(got);
      EXPECT_TRUE(got->Equals(want.get()));
    }
  }
}

// a G + b Q on the fields (verification's sum) equals the big-number sum,
// including a zero scalar and a sum at infinity.
TEST(ECFieldScalarMultiplication, PublicSumMatchesBigNumbers) {
  std::mt19937_64 rng(409);
  for (TQsECName name : {secp192k1, secp384r1, sect163r1, sect409k1}) {
    SCOPED_TRACE(name);
    auto c = Curve(name);
    const TBigInteger& n = *c->N;
    const auto q = c->MulPointPublic(*c->G, *TBigInteger::CreateFromInt(11));
    const BI pairs[][2] = {{RandomBelow(rng, n), RandomBelow(rng, n)},
                           {TBigInteger::CreateFromInt(0), n.SubtractInt(1)},
                           {n.SubtractInt(1), TBigInteger::CreateFromInt(0)},
                           {TBigInteger::CreateFromInt(3), TBigInteger::CreateFromInt(5)}};
    for (const auto& pair : pairs) {
      const BI got = QsECInternal::MulAddX(*c, *c->G, *pair[0], *q, *pair[1]);
      auto want = QsECInternal::MulAddPublic(*c, *c->G, *pair[0], *q, *pair[1]);
      ASSERT_TRUE(got);
      c->NormalizePoint(*want);
      EXPECT_TRUE(got->Equals(want->X.get()));
    }
    // 11 a G + (N - a) Q = 11 a G - 11 a G: infinity.
    const BI a = RandomBelow(rng, *n.SubtractInt(1))->AddInt(1);
    EXPECT_FALSE(QsECInternal::MulAddX(*c, *c->G, *a->Multiply(*TBigInteger::CreateFromInt(11))->Modulo(n), *q,
                                       *n.Subtract(*a)));
  }
}

}  // namespace ec_field_test
