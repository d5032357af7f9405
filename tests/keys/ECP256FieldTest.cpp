// The Montgomery products under the P-256 arithmetic: the MULX/ADX kind
// against the portable one and both against big-integer arithmetic,
// on a table of edge values (0, 1, p - 1, p, n - 1, R = 2^256 and R^2
// modulo p and n, 2^256 - 1, words that make every carry ripple) and random
// ones; field addition and subtraction against the same reference. Run in
// the Release build as well: the inline assembly's operand constraints
// matter only once the optimiser packs registers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/QsBigInteger.h"
#include "crypto/QsCpuFeatures.h"
#include "keys/curves/QsP256Field.h"

using QsP256Field::u64;
using BI = std::unique_ptr<TBigInteger>;
using TLimbs = std::vector<u64>;

namespace {

BI ToBig(const u64* v, int words) {
  TBytes b(8 * words);
  for (int i = 0; i < words; ++i)
    for (int j = 0; j < 8; ++j) b[8 * words - 1 - 8 * i - j] = static_cast<Byte>(v[i] >> (8 * j));
  return TBigInteger::CreateFromBytes(b);
}

TLimbs FromBig(const TBigInteger& a) {
  const TBytes b = a.GetBytesPadded(32);
  TLimbs v(4, 0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) v[i] |= static_cast<u64>(b[31 - 8 * i - j]) << (8 * j);
  return v;
}

const u64 kAll = ~u64{0};

// Edge values: 0, 1, p - 1, p, n - 1, n, R and R^2 modulo p and n (the
// Montgomery forms of 1 and R), 2^256 - 1, 2^255, alternating full and
// empty words, and the top word of p in every position; then random ones.
std::vector<TLimbs> MakeValues() {
  using QsP256Field::kN;
  using QsP256Field::kP;
  std::vector<TLimbs> v = {
      {0, 0, 0, 0},
      {1, 0, 0, 0},
      {kP[0] - 1, kP[1], kP[2], kP[3]},
      {kP[0], kP[1], kP[2], kP[3]},
      {kN[0] - 1, kN[1], kN[2], kN[3]},
      {kN[0], kN[1], kN[2], kN[3]},
      {kAll, kAll, kAll, kAll},
      {0, 0, 0, u64{1} << 63},
      {kAll, 0, kAll, 0},
      {0, kAll, 0, kAll},
      {kP[3], kP[3], kP[3], kP[3]},
      {kAll, kAll, kAll, 0},
  };
  const BI r = TBigInteger::CreateFromInt(1)->ShiftLeft(256);
  for (const u64* m : {kP, kN}) {
    const BI mb = ToBig(m, 4);
    v.push_back(FromBig(*r->Modulo(*mb)));
    v.push_back(FromBig(*r->Multiply(*r)->Modulo(*mb)));
  }
  std::mt19937_64 rng(256);
  for (int i = 0; i < 16; ++i) v.push_back({rng(), rng(), rng(), rng()});
  return v;
}

const std::vector<TLimbs>& Values() {
  static const std::vector<TLimbs> values = MakeValues();
  return values;
}

bool HasMulx() { return QsCpuFeatures::Has(QsCpuFeatures::cfBMI2 | QsCpuFeatures::cfADX); }

}  // namespace

// The portable 512-bit products (what ReduceP and ReduceN receive).
TEST(ECP256Field, WideProductsMatchBigIntegers) {
  for (const TLimbs& a : Values()) {
    for (const TLimbs& b : Values()) {
      u64 t[8];
      QsP256Field::TPortable::MulWide(t, a.data(), b.data());
      EXPECT_TRUE(ToBig(t, 8)->Equals(ToBig(a.data(), 4)->Multiply(*ToBig(b.data(), 4)).get()));
    }
    u64 t[8];
    QsP256Field::TPortable::SqrWide(t, a.data());
    EXPECT_TRUE(ToBig(t, 8)->Equals(ToBig(a.data(), 4)->Multiply(*ToBig(a.data(), 4)).get()));
  }
}

// The Montgomery product and square modulo p or n of one product kind.
struct TMontgomery {
  void (*Mul)(u64 r[4], const u64 a[4], const u64 b[4]);
  void (*Sqr)(u64 r[4], const u64 a[4]);
};

template <class F>
TMontgomery Montgomery(bool modP) {
  if (modP) return {&QsP256Field::MulP<F>, &QsP256Field::SqrP<F>};
  return {&QsP256Field::MulN<F>, &QsP256Field::SqrN<F>};
}

// a b R^-1 modulo p and n: fully reduced for inputs below the modulus,
// below 2^256 and congruent for any; both kinds give the same words, and
// squares the same as products.
TEST(ECP256Field, MontgomeryProductsModuloPAndN) {
  const bool mulx = HasMulx();
  const BI r = TBigInteger::CreateFromInt(1)->ShiftLeft(256);
  for (bool modP : {true, false}) {
    SCOPED_TRACE(modP ? "mod p" : "mod n");
    const BI mb = ToBig(modP ? QsP256Field::kP : QsP256Field::kN, 4);
    const BI rInv = r->Modulo(*mb)->ModInverse(*mb);
    const TMontgomery portable = Montgomery<QsP256Field::TPortable>(modP);
    const TMontgomery fast = Montgomery<QsP256Field::TMulx>(modP);
    for (const TLimbs& a : Values()) {
      for (const TLimbs& b : Values()) {
        const BI ab = ToBig(a.data(), 4)->Multiply(*ToBig(b.data(), 4));
        const BI want = ab->Modulo(*mb)->Multiply(*rInv)->Modulo(*mb);
        u64 got[4], other[4];
        portable.Mul(got, a.data(), b.data());
        const BI g = ToBig(got, 4);
        EXPECT_TRUE(g->Modulo(*mb)->Equals(want.get()));
        if (ToBig(a.data(), 4)->LessThan(*mb) && ToBig(b.data(), 4)->LessThan(*mb)) {
          EXPECT_TRUE(g->Equals(want.get()));
        }
        if (mulx) {
          fast.Mul(other, a.data(), b.data());
          EXPECT_EQ(0, std::memcmp(got, other, sizeof got));
        }
        if (a != b) continue;
        portable.Sqr(other, a.data());
        EXPECT_EQ(0, std::memcmp(got, other, sizeof got));
        if (mulx) {
          fast.Sqr(other, a.data());
          EXPECT_EQ(0, std::memcmp(got, other, sizeof got));
        }
      }
    }
  }
}

TEST(ECP256Field, AdditionAndSubtractionModuloP) {
  const BI p = ToBig(QsP256Field::kP, 4);
  for (const TLimbs& a : Values()) {
    if (ToBig(a.data(), 4)->GreaterOrEqual(*p)) continue;  // inputs below p
    for (const TLimbs& b : Values()) {
      if (ToBig(b.data(), 4)->GreaterOrEqual(*p)) continue;
      const BI x = ToBig(a.data(), 4), y = ToBig(b.data(), 4);
      u64 sum[4], difference[4];
      QsP256Field::AddP(sum, a.data(), b.data());
      QsP256Field::SubP(difference, a.data(), b.data());
      EXPECT_EQ(FromBig(*x->Add(*y)->Modulo(*p)), TLimbs(sum, sum + 4));
      EXPECT_EQ(FromBig(*x->Subtract(*y)->Add(*p)->Modulo(*p)), TLimbs(difference, difference + 4));
    }
  }
}

namespace {

// A chain of products, squares, sums and differences modulo p and products
// modulo n, inlined into one function (where the optimiser interleaves the
// assembly blocks with the code around them), from the edge and random
// values; the words of each step folded into a running list.
template <class F>
std::vector<TLimbs> Chain(const TLimbs& a0, const TLimbs& b0) {
  u64 x[4], y[4], z[4], w[4];
  std::memcpy(x, a0.data(), sizeof x);
  std::memcpy(y, b0.data(), sizeof y);
  std::memcpy(w, a0.data(), sizeof w);
  std::vector<TLimbs> steps;
  for (int i = 0; i < 8; ++i) {
    F::MulP(z, x, y);
    F::SqrP(x, z);
    QsP256Field::AddP(y, x, z);
    QsP256Field::SubP(x, y, z);
    F::MulN(w, w, y);
    F::SqrN(w, w);
    steps.push_back(TLimbs(x, x + 4));
    steps.push_back(TLimbs(w, w + 4));
  }
  return steps;
}

// The same chain on big integers.
std::vector<TLimbs> ChainReference(const TLimbs& a0, const TLimbs& b0) {
  const BI one = TBigInteger::CreateFromInt(1);
  const BI r = one->ShiftLeft(256);
  const BI p = ToBig(QsP256Field::kP, 4), n = ToBig(QsP256Field::kN, 4);
  const BI rp = r->Modulo(*p)->ModInverse(*p), rn = r->Modulo(*n)->ModInverse(*n);
  BI x = ToBig(a0.data(), 4), y = ToBig(b0.data(), 4), w = ToBig(a0.data(), 4);
  std::vector<TLimbs> steps;
  for (int i = 0; i < 8; ++i) {
    const BI z = x->Multiply(*y)->Multiply(*rp)->Modulo(*p);
    x = z->Multiply(*z)->Multiply(*rp)->Modulo(*p);
    y = x->Add(*z)->Modulo(*p);
    x = y->Subtract(*z)->Add(*p)->Modulo(*p);
    w = w->Multiply(*y)->Multiply(*rn)->Modulo(*n);
    w = w->Multiply(*w)->Multiply(*rn)->Modulo(*n);
    steps.push_back(FromBig(*x));
    steps.push_back(FromBig(*w));
  }
  return steps;
}

}  // namespace

// Chains from every pair of values below n (below p as well): both kinds
// give the reference's words at every step.
TEST(ECP256Field, InlinedChainsMatchBigIntegers) {
  const BI n = ToBig(QsP256Field::kN, 4);
  const bool mulx = HasMulx();
  for (const TLimbs& a : Values()) {
    if (ToBig(a.data(), 4)->GreaterOrEqual(*n)) continue;
    for (const TLimbs& b : Values()) {
      if (ToBig(b.data(), 4)->GreaterOrEqual(*n)) continue;
      const std::vector<TLimbs> want = ChainReference(a, b);
      EXPECT_EQ(Chain<QsP256Field::TPortable>(a, b), want);
      if (mulx) {
        EXPECT_EQ(Chain<QsP256Field::TMulx>(a, b), want);
      }
    }
  }
}
