// The dedicated P-256 arithmetic against the generic big-number path: k * G
// and k * Q for edge and random scalars (scalars of 256 bits and beyond N
// included), additions that meet a doubling or the point at infinity,
// u1 G + u2 Q, scalar inversion modulo N, ECDSA signatures byte for byte,
// and which curves are recognised as P-256; the MULX/ADX and portable
// product kinds on edge scalars (the comb's top rows, the NAF tables' ends)
// and a signature whose point has an x at or above N.
#include <gtest/gtest.h>

#include <random>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCpuFeatures.h"
#include "keys/asn1/QsASN1.h"
#include "keys/curves/QsP256.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/curves/QsVaultECInternal.h"

// This file's own names: test files compile several to one translation unit.
namespace ecp256_test {

using BI = std::unique_ptr<TBigInteger>;
using PointPtr = std::unique_ptr<TQsECPointBI>;

namespace {

std::unique_ptr<TQsECCryptographyBI> Curve(bool generic) {
  auto c = TQsCustomECCryptography::CreateNamed(secp256r1);
  std::unique_ptr<TQsECCryptographyBI> r(static_cast<TQsECCryptographyBI*>(c.release()));
  r->GenericOnly = generic;
  return r;
}

BI Num(const std::string& hex) { return TBigInteger::CreateFromString(hex, 16); }

PointPtr Mul(TQsECCryptographyBI& c, const TQsECPointBI& p, const TBigInteger& k) {
  auto r = c.MulPoint(&p, &k);
  return PointPtr(static_cast<TQsECPointBI*>(r.release()));
}

// k * p on the curve, or nullptr for infinity (sePointInfinitive).
PointPtr MulOrInfinity(TQsECCryptographyBI& c, const TQsECPointBI& p, const TBigInteger& k) {
  try {
    return Mul(c, p, k);
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, sePointInfinitive);
    return nullptr;
  }
}

BI Random(std::mt19937_64& rng, int octets) {
  TBytes b(octets);
  for (auto& x : b) x = static_cast<Byte>(rng());
  return TBigInteger::CreateFromBytes(b);
}

// Edge scalars as hexadecimal texts ("N" stands for the group order).
BI EdgeScalar(const std::string& text, const TBigInteger& n) {
  if (text == "N") return TBigInteger::CreateCopy(n);
  if (text.rfind("N+", 0) == 0) return n.Add(*Num(text.substr(2)));
  if (text.rfind("N-", 0) == 0) return n.Subtract(*Num(text.substr(2)));
  return Num(text);
}

const char* const kEdgeScalars[] = {
    "0", "1", "2", "3", "F", "10", "11", "N-1", "N-2", "N-10", "N", "N+1", "N+1E", "N+F",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
    "8000000000000000000000000000000000000000000000000000000000000000",
    "FFFFFFFF00000000000000000000000000000000000000000000000000000000",
    "1000000000000000000000000000000000000000000000000000000000000000",
    "10000000000000000000000000000000000000000000000000000000000000000",  // 2^256, reduced by N first
};

// The product kinds this CPU runs: portable, and MULX/ADX where present.
std::vector<QsP256::TP256Products> Kinds() {
  std::vector<QsP256::TP256Products> kinds = {QsP256::ppPortable};
  if (QsCpuFeatures::Has(QsCpuFeatures::cfBMI2 | QsCpuFeatures::cfADX)) kinds.push_back(QsP256::ppMulx);
  return kinds;
}

const char* KindName(QsP256::TP256Products kind) { return kind == QsP256::ppMulx ? "MULX/ADX" : "portable"; }

TBytes Octets(const TBigInteger& a) { return a.GetBytesPadded(32); }

}  // namespace

TEST(ECP256, ScalarMultiplicationMatchesGenericPath) {
  auto fast = Curve(false), generic = Curve(true);
  ASSERT_TRUE(fast->IsP256());
  ASSERT_FALSE(generic->IsP256());
  const TBigInteger& n = *fast->N;
  std::mt19937_64 rng(256);
  // Base points: G and random multiples of it.
  std::vector<PointPtr> points;
  points.push_back(TQsECPointBI::CreateAffine(*fast->G->X, *fast->G->Y));
  for (int i = 0; i < 2; ++i) points.push_back(Mul(*generic, *fast->G, *Random(rng, 32)->Modulo(n)->AddInt(1)));
  std::vector<BI> scalars;
  for (const char* text : kEdgeScalars) scalars.push_back(EdgeScalar(text, n));
  for (int i = 0; i < 9; ++i) scalars.push_back(Random(rng, i % 3 == 0 ? 40 : 32));
  for (const auto& p : points) {
    for (const auto& k : scalars) {
      SCOPED_TRACE(k->ToStringRadix(16));
      const PointPtr a = MulOrInfinity(*fast, *p, *k), b = MulOrInfinity(*generic, *p, *k);
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a) {
        EXPECT_TRUE(a->IsEqual(b.get()));
        EXPECT_TRUE(fast->CheckPoint(*a));
      }
    }
  }
}

TEST(ECP256, DoublingAndInfinityInsideTheSums) {
  auto generic = Curve(true);
  const TBigInteger& n = *generic->N;
  const TQsECPointBI& g = *generic->G;
  const TBytes gx = g.X->GetBytesPadded(32), gy = g.Y->GetBytesPadded(32);
  auto p = Mul(*generic, g, *Num("1234567890ABCDEF"));
  const TBytes px = p->X->GetBytesPadded(32), py = p->Y->GetBytesPadded(32);
  // Raw 256-bit scalars, unreduced: N + 30 makes the last window add 15 P to
  // (N + 15) P = 15 P (a doubling); N and 2^256 - 1 end on -P + P and beyond.
  const char* const cases[] = {"N+1E", "N", "N+1", "N-1", "N+F", "0",
                                "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const BI k = EdgeScalar(text, n);
    const TBytes kb = k->GetBytesPadded(32);
    const BI reduced = k->Modulo(n);
    TBytes x(32), y(32);
    for (bool base : {true, false}) {
      const bool finite = base ? QsP256::MulBase(kb.data(), x.data(), y.data())
                               : QsP256::MulPoint(kb.data(), px.data(), py.data(), x.data(), y.data());
      ASSERT_EQ(finite, !reduced->IsZero());
      if (!finite) continue;
      const PointPtr want = Mul(*generic, base ? g : *p, *reduced);
      EXPECT_EQ(x, want->X->GetBytesPadded(32));
      EXPECT_EQ(y, want->Y->GetBytesPadded(32));
    }
  }
  // u1 G + u2 Q with Q = G: equal halves (a doubling), opposite halves
  // (infinity), and against the generic double multiplication.
  TBytes x(32);
  const TBytes five = Num("5")->GetBytesPadded(32), minusFive = n.Subtract(*Num("5"))->GetBytesPadded(32);
  ASSERT_TRUE(QsP256::MulAddPublic(five.data(), five.data(), gx.data(), gy.data(), x.data()));
  EXPECT_EQ(x, Mul(*generic, g, *Num("A"))->X->GetBytesPadded(32));
  EXPECT_FALSE(QsP256::MulAddPublic(five.data(), minusFive.data(), gx.data(), gy.data(), x.data()));
  std::mt19937_64 rng(7);
  for (int i = 0; i < 4; ++i) {
    const BI u1 = Random(rng, 32)->Modulo(n), u2 = Random(rng, 32)->Modulo(n)->AddInt(1);
    ASSERT_TRUE(QsP256::MulAddPublic(u1->GetBytesPadded(32).data(), u2->GetBytesPadded(32).data(), px.data(),
                                     py.data(), x.data()));
    auto want = QsECInternal::MulAddPublic(*generic, g, *u1, *p, *u2);
    generic->NormalizePoint(*want);
    EXPECT_EQ(x, want->X->GetBytesPadded(32));
  }
}

TEST(ECP256, ScalarInverse) {
  auto c = Curve(true);
  const TBigInteger& n = *c->N;
  std::mt19937_64 rng(3);
  std::vector<BI> values;
  values.push_back(Num("1"));
  values.push_back(Num("2"));
  values.push_back(n.Subtract(*Num("1")));
  for (int i = 0; i < 6; ++i) values.push_back(Random(rng, 32)->Modulo(n)->AddInt(1)->Modulo(n));
  for (const auto& a : values) {
    if (a->IsZero()) continue;
    TBytes inv(32);
    QsP256::ScalarInverse(a->GetBytesPadded(32).data(), inv.data());
    EXPECT_EQ(inv, a->ModInverse(n)->GetBytesPadded(32));
  }
  TBytes inv(32, 0x55);
  QsP256::ScalarInverse(TBytes(32, 0).data(), inv.data());
  EXPECT_EQ(inv, TBytes(32, 0));
}

TEST(ECP256, SignaturesIdenticalToGenericPath) {
  auto fast = Curve(false), generic = Curve(true);
  std::mt19937_64 rng(99);
  for (int i = 0; i < 4; ++i) {
    TQsECKeyRecord key;
    fast->GenerateKeyPair(key, nullptr);
    const auto& q = static_cast<const TQsECPointBI&>(*key.PublicPoint);
    const auto& d = static_cast<const TBigInteger&>(*key.PrivateValue);
    EXPECT_TRUE(Mul(*generic, *generic->G, d)->IsEqual(&q));
    for (int length : {20, 32, 48, 64}) {
      SCOPED_TRACE(length);
      TBytes hash(length);
      for (auto& b : hash) b = static_cast<Byte>(rng());
      if (length == 32 && i == 0) hash.assign(32, 0xFF);  // a hash number above N
      const TBytes sig = fast->SignHash(hash, &d, &q);
      EXPECT_EQ(sig, generic->SignHash(hash, &d, &q));
      EXPECT_TRUE(fast->VerifySign(hash, sig, &q));
      EXPECT_TRUE(generic->VerifySign(hash, sig, &q));
      TBytes bad = hash;
      bad[0] ^= 1;  // inside the first 32 octets (the rest is cut off)
      EXPECT_FALSE(fast->VerifySign(bad, sig, &q));
      EXPECT_FALSE(generic->VerifySign(bad, sig, &q));
    }
  }
}

TEST(ECP256, RecognisedByParameters) {
  // Explicit parameters equal to the table's row take the P-256 path.
  auto named = Curve(false);
  auto explicitCurve = TQsECCryptographyFp::Create();
  EXPECT_FALSE(explicitCurve->IsP256());
  explicitCurve->P = TBigInteger::CreateCopy(*named->P);
  explicitCurve->A = TBigInteger::CreateCopy(*named->A);
  explicitCurve->B = TBigInteger::CreateCopy(*named->B);
  explicitCurve->N = TBigInteger::CreateCopy(*named->N);
  explicitCurve->G = TQsECPointBI::CreateAffine(*named->G->X, *named->G->Y);
  explicitCurve->SetSize(32);
  explicitCurve->CheckParams();
  EXPECT_TRUE(explicitCurve->IsP256());
  explicitCurve->B = explicitCurve->B->AddInt(1);
  EXPECT_FALSE(explicitCurve->IsP256());
  for (TQsECName other : {secp256k1, secp384r1, secp224r1, sect283k1}) {
    auto c = TQsCustomECCryptography::CreateNamed(other);
    EXPECT_FALSE(static_cast<TQsECCryptographyBI&>(*c).IsP256());
  }
}

TEST(ECP256, ProductKindsMatchGenericPath) {
  auto generic = Curve(true);
  const TBigInteger& n = *generic->N;
  const TQsECPointBI& g = *generic->G;
  const BI two256 = TBigInteger::CreateFromInt(1)->ShiftLeft(256);
  auto p = Mul(*generic, g, *Num("C0FFEE1234567890"));
  // Scalars for k G's rows: the last row's digits 0, 1 and 2, k = 2^256 mod
  // N and 2^257 mod N (what a doubling in that row would need), all-ones
  // 5-bit windows, and the edges of the general table.
  std::vector<BI> scalars;
  for (const char* text : kEdgeScalars) {
    BI k = EdgeScalar(text, n);
    if (k->LessThan(*two256)) scalars.push_back(std::move(k));  // the octet interface holds 256 bits
  }
  scalars.push_back(two256->Modulo(n));
  scalars.push_back(two256->ShiftLeft(1)->Modulo(n));
  scalars.push_back(Num("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
  scalars.push_back(Num("F7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7B"));
  scalars.push_back(Num("84210842108421084210842108421084210842108421084210842108421084"));
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3; ++i) scalars.push_back(Random(rng, 32));
  const TBytes px = Octets(*p->X), py = Octets(*p->Y);
  const TBytes e = Octets(*Num("ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"));
  const BI d = Num("1234567890ABCDEF");
  const PointPtr q = Mul(*generic, g, *d);
  for (const auto& k : scalars) {
    SCOPED_TRACE(k->ToStringRadix(16));
    const BI reduced = k->Modulo(n);
    const TBytes kb = Octets(*k);
    PointPtr want[2];
    if (!reduced->IsZero()) {
      want[0] = Mul(*generic, g, *reduced);
      want[1] = Mul(*generic, *p, *reduced);
    }
    TBytes firstR, firstS;
    for (QsP256::TP256Products kind : Kinds()) {
      SCOPED_TRACE(KindName(kind));
      TBytes x(32), y(32);
      for (bool base : {true, false}) {
        const bool finite = base ? QsP256::MulBase(kb.data(), x.data(), y.data(), kind)
                                 : QsP256::MulPoint(kb.data(), px.data(), py.data(), x.data(), y.data(), kind);
        ASSERT_EQ(finite, !reduced->IsZero());
        if (!finite) continue;
        EXPECT_EQ(x, Octets(*want[base ? 0 : 1]->X));
        EXPECT_EQ(y, Octets(*want[base ? 0 : 1]->Y));
      }
      if (reduced->IsZero()) continue;
      TBytes inv(32), r(32), s(32);
      QsP256::ScalarInverse(Octets(*reduced).data(), inv.data(), kind);
      EXPECT_EQ(inv, Octets(*reduced->ModInverse(n)));
      // Signatures with k as the nonce: the same for both kinds, and valid.
      ASSERT_TRUE(QsP256::SignCore(e.data(), Octets(*d).data(), Octets(*reduced).data(), r.data(), s.data(), kind));
      if (firstR.empty()) {
        firstR = r;
        firstS = s;
      }
      EXPECT_EQ(r, firstR);
      EXPECT_EQ(s, firstS);
      EXPECT_TRUE(QsP256::VerifyCore(e.data(), r.data(), s.data(), Octets(*q->X).data(), Octets(*q->Y).data(), kind));
    }
  }
}

// u1 G + u2 Q through the verification tables (width-8 NAF of u1 over the
// odd multiples of G, width-5 NAF of u2 over those of Q) against the
// generic double multiplication: digits at the tables' ends, sums that
// meet a doubling or infinity, Q = G and Q = -G.
TEST(ECP256, VerificationSumsMatchGenericPath) {
  auto generic = Curve(true);
  const TBigInteger& n = *generic->N;
  const TQsECPointBI& g = *generic->G;
  std::vector<PointPtr> points;
  points.push_back(TQsECPointBI::CreateAffine(*g.X, *g.Y));
  points.push_back(TQsECPointBI::CreateAffine(*g.X, *generic->P->Subtract(*g.Y)));
  points.push_back(Mul(*generic, g, *Num("FEDCBA9876543210FEDCBA9876543210")));
  std::vector<BI> values;
  for (const char* text : {"0", "1", "7F", "80", "N-1", "N-7F",
                           "8000000000000000000000000000000000000000000000000000000000000000",
                           "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC63254F"})
    values.push_back(EdgeScalar(text, n));
  for (const auto& q : points) {
    const TBytes qx = Octets(*q->X), qy = Octets(*q->Y);
    for (const auto& u1 : values) {
      for (const auto& u2 : values) {
        SCOPED_TRACE(u1->ToStringRadix(16) + " " + u2->ToStringRadix(16));
        auto want = QsECInternal::MulAddPublic(*generic, g, *u1, *q, *u2);
        if (!want->IsInfinity()) generic->NormalizePoint(*want);
        for (QsP256::TP256Products kind : Kinds()) {
          SCOPED_TRACE(KindName(kind));
          TBytes x(32);
          const bool finite =
              QsP256::MulAddPublic(Octets(*u1).data(), Octets(*u2).data(), qx.data(), qy.data(), x.data(), kind);
          ASSERT_EQ(finite, !want->IsInfinity());
          if (finite) {
            EXPECT_EQ(x, Octets(*want->X));
          }
        }
      }
    }
  }
}

// A signature whose point R has an x in [N, p): r = x - N, and the check
// must find x as r + N. Q is made to fit: Q = r^-1 (s R - e G).
TEST(ECP256, VerifyAcceptsAPointWhoseXIsAboveN) {
  auto fast = Curve(false), generic = Curve(true);
  const TBigInteger &n = *generic->N, &p = *generic->P;
  const BI exponent = p.AddInt(1)->ShiftRight(2);  // square roots: p = 3 mod 4
  BI x = TBigInteger::CreateCopy(n), y;
  for (;; x = x->AddInt(1)) {
    const BI rhs = x->Multiply(*x)->Multiply(*x)->Subtract(*x->MultiplyInt(3))->Add(*generic->B)->Modulo(p);
    y = rhs->ModPow(*exponent, p);
    if (y->Multiply(*y)->Modulo(p)->Equals(rhs.get())) break;
  }
  const PointPtr point = TQsECPointBI::CreateAffine(*x, *y);
  ASSERT_TRUE(generic->CheckPoint(*point));
  const BI r = x->Subtract(n), s = Num("5EED5EED5EED5EED5EED5EED5EED"), e = Num("E0E0E0E0E0E0E0E0");
  const BI rInv = r->ModInverse(n);
  auto q = QsECInternal::MulAddPublic(*generic, *point, *TBigInteger::ModMultiply(*s, *rInv, n), *generic->G,
                                      *n.Subtract(*TBigInteger::ModMultiply(*e, *rInv, n)));
  generic->NormalizePoint(*q);
  const TBytes qx = Octets(*q->X), qy = Octets(*q->Y);
  for (QsP256::TP256Products kind : Kinds()) {
    SCOPED_TRACE(KindName(kind));
    EXPECT_TRUE(QsP256::VerifyCore(Octets(*e).data(), Octets(*r).data(), Octets(*s).data(), qx.data(), qy.data(),
                                   kind));
    EXPECT_FALSE(QsP256::VerifyCore(Octets(*e).data(), Octets(*r->AddInt(1)).data(), Octets(*s).data(), qx.data(),
                                    qy.data(), kind));
    EXPECT_FALSE(QsP256::VerifyCore(Octets(*e->AddInt(1)).data(), Octets(*r).data(), Octets(*s).data(), qx.data(),
                                    qy.data(), kind));
    // r or s outside [1, N-1].
    for (const BI& bad : {Num("0"), TBigInteger::CreateCopy(n)}) {
      EXPECT_FALSE(QsP256::VerifyCore(Octets(*e).data(), Octets(*bad).data(), Octets(*s).data(), qx.data(),
                                      qy.data(), kind));
      EXPECT_FALSE(QsP256::VerifyCore(Octets(*e).data(), Octets(*r).data(), Octets(*bad).data(), qx.data(),
                                      qy.data(), kind));
    }
  }
  // The curve classes agree (DER signature of r and s).
  const TBytes hash = Octets(*e);
  TQsASN1Compiler der;
  der.Parse(asn1_EC_SIGN_DESC);
  der.GetLexem("R")->SetAsBigInteger(r->GetBytes());
  der.GetLexem("S")->SetAsBigInteger(s->GetBytes());
  const TBytes signature = der.Build();
  EXPECT_TRUE(fast->VerifySign(hash, signature, q.get()));
  EXPECT_TRUE(generic->VerifySign(hash, signature, q.get()));
}

}  // namespace ecp256_test
