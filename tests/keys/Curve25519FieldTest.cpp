// The radix-2^64 MULX/ADX field arithmetic modulo p = 2^255 - 19 under the
// X25519 ladder (keys/curves/QsCurve25519Field64.h) against big-integer
// arithmetic: products, squares, sums, differences, the product by 121666
// and the canonical form, on a table of edge values (0, 1, p - 1, p, p + 1,
// 2^255 - 1, 2^255, 2p - 1, 2p, 2^256 - 39, 2^256 - 38, 2^256 - 1, words
// that make every carry ripple) and random ones, every input below 2^256
// taken (also the ones at or above p); then a chain of the operations
// inlined into one function, where the optimiser interleaves the assembly
// blocks with the code around them. Run in the Release build as well: the
// inline assembly's operand constraints matter only once the optimiser
// packs registers. Needs a CPU with BMI2 and ADX (reported as skipped
// elsewhere).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "crypto/QsBigInteger.h"
#include "crypto/QsCpuFeatures.h"
#include "keys/curves/QsCurve25519Field64.h"

// This file's own names: test files compile several to one translation unit.
namespace curve25519_field_test {

using QsCurve25519Field64::Fe64;
using QsCurve25519Field64::u64;
using BI = std::unique_ptr<TBigInteger>;

namespace {

const u64 kAll = ~u64{0};
const u64 kTop = kAll >> 1;

BI ToBig(const Fe64& f) {
  TBytes b(32);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) b[31 - 8 * i - j] = static_cast<Byte>(f.v[i] >> (8 * j));
  return TBigInteger::CreateFromBytes(b);
}

Fe64 FromBig(const TBigInteger& a) {
  const TBytes b = a.GetBytesPadded(32);
  Fe64 f{{0, 0, 0, 0}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) f.v[i] |= static_cast<u64>(b[31 - 8 * i - j]) << (8 * j);
  return f;
}

bool Same(const Fe64& a, const Fe64& b) {
  return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2] && a.v[3] == b.v[3];
}

const Fe64 kP{{kAll - 18, kAll, kAll, kTop}};

std::vector<Fe64> MakeValues() {
  std::vector<Fe64> v = {
      {{0, 0, 0, 0}},
      {{1, 0, 0, 0}},
      {{19, 0, 0, 0}},
      {{38, 0, 0, 0}},
      {{kAll - 19, kAll, kAll, kTop}},  // p - 1
      kP,
      {{kAll - 17, kAll, kAll, kTop}},  // p + 1
      {{kAll, kAll, kAll, kTop}},       // 2^255 - 1
      {{0, 0, 0, kTop + 1}},            // 2^255
      {{kAll - 38, kAll, kAll, kAll}},  // 2p - 1 = 2^256 - 39
      {{kAll - 37, kAll, kAll, kAll}},  // 2p = 2^256 - 38
      {{kAll - 36, kAll, kAll, kAll}},  // 2p + 1
      {{kAll, kAll, kAll, kAll}},       // 2^256 - 1
      {{kAll, 0, kAll, 0}},
      {{0, kAll, 0, kAll}},
      {{kAll, kAll, kAll, 0}},
      {{0, 0, 0, 1}},
  };
  std::mt19937_64 rng(25519);
  for (int i = 0; i < 24; ++i) v.push_back({{rng(), rng(), rng(), rng()}});
  for (int i = 0; i < 8; ++i) v.push_back({{rng(), rng(), kAll, kAll - (rng() & 0xff)}});  // near 2^256
  return v;
}

const std::vector<Fe64>& Values() {
  static const std::vector<Fe64> values = MakeValues();
  return values;
}

const TBigInteger& P() {
  static const BI p = ToBig(kP);
  return *p;
}

// x mod p as four words.
Fe64 Residue(const TBigInteger& x) { return FromBig(*x.Modulo(P())); }

bool HasMulx() { return QsCpuFeatures::Has(QsCpuFeatures::cfBMI2 | QsCpuFeatures::cfADX); }

}  // namespace

#if defined(__x86_64__)
using namespace QsCurve25519Field64;

// Every operation gives a value congruent to the big-integer result, and
// the canonical form gives exactly that result below p.
TEST(Curve25519Field64, OperationsMatchBigIntegers) {
  if (!HasMulx()) GTEST_SKIP() << "this CPU has no BMI2 and ADX";
  const BI k121666 = TBigInteger::CreateFromInt(121666);
  for (const Fe64& a : Values()) {
    const BI x = ToBig(a);
    SCOPED_TRACE(x->ToStringRadix(16));
    EXPECT_TRUE(Same(Fe64Canonical(a), Residue(*x)));
    Fe64 r;
    Fe64Sqr(r, a);
    EXPECT_TRUE(Same(Fe64Canonical(r), Residue(*x->Multiply(*x))));
    Fe64Mul121666(r, a);
    EXPECT_TRUE(Same(Fe64Canonical(r), Residue(*x->Multiply(*k121666))));
    for (const Fe64& b : Values()) {
      const BI y = ToBig(b);
      SCOPED_TRACE(y->ToStringRadix(16));
      Fe64Mul(r, a, b);
      EXPECT_TRUE(Same(Fe64Canonical(r), Residue(*x->Multiply(*y))));
      Fe64Add(r, a, b);
      EXPECT_TRUE(Same(Fe64Canonical(r), Residue(*x->Add(*y))));
      Fe64Sub(r, a, b);
      EXPECT_TRUE(Same(Fe64Canonical(r), Residue(*x->Add(*P().Multiply(*TBigInteger::CreateFromInt(4)))->Subtract(*y))));
    }
  }
}

namespace {

// A chain of the operations in the order of a ladder step, in one function.
std::vector<Fe64> Chain(Fe64 x, Fe64 z, const Fe64& x1) {
  std::vector<Fe64> steps;
  Fe64 a, aa, b, bb, e, t;
  for (int i = 0; i < 6; ++i) {
    Fe64Add(a, x, z);
    Fe64Sqr(aa, a);
    Fe64Sub(b, x, z);
    Fe64Sqr(bb, b);
    Fe64Sub(e, aa, bb);
    Fe64Mul(x, aa, bb);
    Fe64Mul121666(t, e);
    Fe64Add(t, bb, t);
    Fe64Mul(z, e, t);
    Fe64Mul(z, z, x1);
    steps.push_back(Fe64Canonical(x));
    steps.push_back(Fe64Canonical(z));
  }
  return steps;
}

// The same chain on big integers.
std::vector<Fe64> ChainReference(const Fe64& x0, const Fe64& z0, const Fe64& x10) {
  const BI k121666 = TBigInteger::CreateFromInt(121666);
  BI x = ToBig(x0)->Modulo(P()), z = ToBig(z0)->Modulo(P());
  const BI x1 = ToBig(x10);
  std::vector<Fe64> steps;
  for (int i = 0; i < 6; ++i) {
    const BI a = x->Add(*z), aa = a->Multiply(*a)->Modulo(P());
    const BI b = x->Add(P())->Subtract(*z), bb = b->Multiply(*b)->Modulo(P());
    const BI e = aa->Add(P())->Subtract(*bb);
    x = aa->Multiply(*bb)->Modulo(P());
    z = e->Multiply(*bb->Add(*e->Multiply(*k121666)))->Multiply(*x1)->Modulo(P());
    steps.push_back(FromBig(*x));
    steps.push_back(FromBig(*z));
  }
  return steps;
}

}  // namespace

TEST(Curve25519Field64, InlinedChainMatchesBigIntegers) {
  if (!HasMulx()) GTEST_SKIP() << "this CPU has no BMI2 and ADX";
  const std::vector<Fe64>& v = Values();
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Fe64& x = v[i];
    const Fe64& z = v[(i * 7 + 3) % v.size()];
    const Fe64& x1 = v[(i * 5 + 1) % v.size()];
    const std::vector<Fe64> got = Chain(x, z, x1), want = ChainReference(x, z, x1);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t s = 0; s < got.size(); ++s) EXPECT_TRUE(Same(got[s], want[s])) << "value " << i << " step " << s;
  }
}
#endif

}  // namespace curve25519_field_test
