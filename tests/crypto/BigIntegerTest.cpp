// TBigInteger: arithmetic against Python integers over random signed
// operands of 1 to 8192 bits (tests/data/bigint, made by gen_bigint.py),
// fixed edge cases, modular exponentiation and inverse, primality against
// openssl prime, and the representation rules.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "CryptoTestUtil.h"
#include "base/QsLogger.h"
#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsBigIntegerMag.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsModpGroups.h"
#include "crypto/QsMontgomeryAdx.h"
#include "crypto/QsMontgomeryIfma.h"
#include "crypto/QsRNG.h"
#include "rtl/Bcd.h"

using namespace CryptoTest;
using BigPtr = std::unique_ptr<TBigInteger>;

using TestSupport::ReadDataTable;

namespace {

BigPtr Hex(const std::string& s) { return TBigInteger::CreateFromString(s, 16); }
BigPtr Dec(const std::string& s) { return TBigInteger::CreateFromString(s, 10); }
std::string HexOf(const TBigInteger& x) {
  std::string s = x.ToStringRadix(16);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Numbers of exactly the asked bit length (top bit set) from a xorshift
// stream: the same seed gives the same numbers.
class TRandomBits {
 public:
  explicit TRandomBits(std::uint64_t seed) : State(seed) {}
  BigPtr operator()(int bits) {
    TBytes b(static_cast<std::size_t>((bits + 7) / 8));
    for (auto& x : b) {
      State ^= State << 13, State ^= State >> 7, State ^= State << 17;
      x = static_cast<Byte>(State >> 24);
    }
    if (bits % 8) b[0] &= static_cast<Byte>((1u << (bits % 8)) - 1);
    b[0] |= static_cast<Byte>(1u << ((bits + 7) % 8));
    return TBigInteger::CreateFromBytes(b);
  }

 private:
  std::uint64_t State;
};

// Canonical form: the sign word follows the used words, a non-negative
// value has no zero top word, a negative one no zero top word.
void ExpectCanonical(const TBigInteger& x) {
  ASSERT_GE(x.UsedLength(), 1);
  ASSERT_GT(x.Words().size(), static_cast<std::size_t>(x.UsedLength()));
  const std::uint32_t sign = x.Words()[x.UsedLength()];
  ASSERT_TRUE(sign == 0 || sign == 0xFFFFFFFFu);
  if (x.UsedLength() > 1 || sign) {
    EXPECT_NE(x.Words()[x.UsedLength() - 1], 0u);
  }
}

}  // namespace

TEST(BigIntegerTest, ArithmeticMatchesPythonIntegers) {
  const auto rows = ReadDataTable("bigint/arith.txt");
  ASSERT_GT(rows.size(), 100u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[0].substr(0, 40) + " / " + r[1].substr(0, 40));
    BigPtr a = Hex(r[0]), b = Hex(r[1]);
    BigPtr sum = a->Add(*b), diff = a->Subtract(*b), prod = a->Multiply(*b);
    BigPtr quot = a->Divide(*b), mod = a->Modulo(*b), gcd = TBigInteger::GCD(*a, *b), shr = a->ShiftRight(7);
    EXPECT_EQ(HexOf(*sum), r[2]);
    EXPECT_EQ(HexOf(*diff), r[3]);
    EXPECT_EQ(HexOf(*prod), r[4]);
    EXPECT_EQ(HexOf(*quot), r[5]);
    EXPECT_EQ(HexOf(*mod), r[6]);
    EXPECT_EQ(HexOf(*gcd), r[7]);
    EXPECT_EQ(HexOf(*shr), r[8]);
    EXPECT_EQ(a->ToString(), r[9]);
    EXPECT_TRUE(Dec(r[9])->Equals(a.get()));
    for (const TBigInteger* x : {sum.get(), diff.get(), prod.get(), quot.get(), mod.get(), shr.get()})
      ExpectCanonical(*x);
    // Results built different ways compare equal word for word.
    EXPECT_TRUE(sum->Subtract(*b)->Equals(a.get()));
    EXPECT_TRUE(quot->Multiply(*b)->Add(*a->Subtract(*quot->Multiply(*b)))->Equals(a.get()));
    EXPECT_EQ(a->Negate()->Negate()->GetWords(), a->GetWords());
    EXPECT_EQ(TBigInteger::Compare(*a, *b), a->GreaterThan(*b) ? 1 : (a->LessThan(*b) ? -1 : 0));
    EXPECT_EQ(a->LessThan(*b), diff->IsNegative());
  }
}

TEST(BigIntegerTest, ModPowMatchesPython) {
  for (const auto& r : ReadDataTable("bigint/modpow.txt")) {
    SCOPED_TRACE(r[2].substr(0, 40));
    BigPtr base = Hex(r[0]), e = Hex(r[1]), m = Hex(r[2]);
    EXPECT_EQ(HexOf(*base->ModPow(*e, *m)), r[3]);
    // A negative modulus acts as its absolute value.
    EXPECT_EQ(HexOf(*base->ModPow(*e, *m->Negate())), r[3]);
  }
}

// Every code path (the AVX-512 IFMA kernel for 1024- to 4096-bit moduli, its
// source over emulated vector instructions, the MULX build, the portable
// code; ModPow and the public-exponent ModPowPublic) gives the portable
// code's result, on random
// operands and on the edges of the kernels' ranges: bases 0, 1, m - 1, m and
// above m; exponents 0, 1, 2, all ones and a lone top bit; moduli with all
// bits set, with only the top and bottom bits, and shorter than their limb
// count.
// Its own suite (as ModPowPair's below): minutes in the sanitizer build on
// a processor without IFMA, timed apart from the quick cases.
TEST(BigIntegerModPowPaths, AgreeOnRandomAndEdgeOperands) {
  TRandomBits random(0x9E3779B97F4A7C15ull);
  auto ones = [](int bits) { return Dec("1")->ShiftLeft(bits)->SubtractInt(1); };
  struct TCase {
    BigPtr m, base, e;
  };
  std::vector<TCase> cases;
  for (int bits : {1000, 1024, 1088, 2048, 3072, 4096}) {
    BigPtr m = random(bits)->BitOr(*Dec("1"));
    const int eb = bits > 2048 ? 520 : bits;  // keeps the portable runs of the largest sizes short
    BigPtr top = Dec("1")->ShiftLeft(bits - 1)->AddInt(1);
    cases.push_back({TBigInteger::CreateCopy(*m), random(bits - 3), random(eb)});
    cases.push_back({TBigInteger::CreateCopy(*m), random(2 * bits), random(eb)});  // base above m
    cases.push_back({ones(bits), random(bits - 1), random(eb)});
    cases.push_back({ones(bits), ones(bits)->SubtractInt(1), ones(eb)});  // (m - 1)^(2^eb - 1)
    cases.push_back({TBigInteger::CreateCopy(*top), random(bits - 1), random(eb)});
    cases.push_back({TBigInteger::CreateCopy(*top), TBigInteger::CreateCopy(*top), Dec("1")->ShiftLeft(eb - 1)});
    for (const char* e : {"0", "1", "2", "65537"}) cases.push_back({TBigInteger::CreateCopy(*m), random(bits - 2), Dec(e)});
    for (const BigPtr& base : {Dec("0"), Dec("1"), TBigInteger::CreateCopy(*m), m->SubtractInt(1), m->AddInt(1)})
      cases.push_back({TBigInteger::CreateCopy(*m), TBigInteger::CreateCopy(*base), random(eb)});
  }
  std::vector<std::string> expected;
  CryptoTest::TCpuLimitScope limit(0);
  for (const TCase& c : cases) expected.push_back(HexOf(*c.base->ModPow(*c.e, *c.m)));
  using namespace QsCpuFeatures;
  const unsigned avx512 = cfAVX512F | cfAVX512IFMA | cfAVX512BW | cfAVX512VL;
  for (unsigned path : {AllFeatures, AllFeatures & ~avx512}) {
    limit.Set(path);
    char names[256];
    SCOPED_TRACE(std::string("features: ") + Describe(Enabled(), names, sizeof names));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE("case " + std::to_string(i) + ", " + std::to_string(cases[i].m->BitCount()) + "-bit modulus");
      // A fresh copy of the modulus builds its constants on this path.
      EXPECT_EQ(HexOf(*cases[i].base->ModPow(*cases[i].e, *TBigInteger::CreateCopy(*cases[i].m))), expected[i]);
      // The public-exponent road (squarings and a product per set bit).
      EXPECT_EQ(HexOf(*cases[i].base->ModPowPublic(*cases[i].e, *TBigInteger::CreateCopy(*cases[i].m))),
                expected[i]);
    }
  }
  limit.Set(AllFeatures);
  // The kernel's source over emulated vector instructions (what the
  // constant-time check runs under valgrind) computes the same values: every
  // case of 1024 bits, the short exponents at the larger sizes (the
  // emulation is slow in this build).
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TMag m = QsBigIntegerMag::ToMag(*cases[i].m);
    if (!(m[0] & 1u) || QsMontgomeryIfma::RadixLimbs(static_cast<int>((m.size() + 1) / 2)) == 0) continue;
    if (m.size() > 32 && cases[i].e->BitCount() > 2) continue;
    SCOPED_TRACE("emulated kernel, case " + std::to_string(i));
    const auto ctx = QsBigIntegerMag::BuildMontgomery(m);
    const TLimbs b = QsBigIntegerMag::ReduceConstantTime(QsBigIntegerMag::ToMag(*cases[i].base), *ctx);
    const TMag r = QsBigIntegerMag::FromLimbs(
        QsMontgomeryIfma::PowLimbsEmulated(b, QsBigIntegerMag::ToMag(*cases[i].e), *ctx));
    EXPECT_EQ(HexOf(*QsBigIntegerMag::FromMag(false, r)), expected[i]);
  }
  // A few values known without the arithmetic.
  EXPECT_EQ(expected[6], "1");   // e = 0
  EXPECT_EQ(expected[12], "0");  // base = m
  EXPECT_EQ(expected[11], "1");  // base = 1
}

// The MULX/ADX Montgomery product (general and squaring) is a b / R mod m
// and its reduction a / R mod m computed by division, for every limb count
// it has code for: moduli with random limbs, all-ones limbs, only the top
// and bottom bits, a zero limb run, and fewer bits than their limbs hold;
// factors 0, 1, m - 1, random ones below m, and a first factor with
// all-ones limbs (above m, a b still below m R as the product requires).
// Then whole exponentiations on the MULX/ADX products against the portable
// ones, including an exponent of all ones and 0.
TEST(BigIntegerMontgomeryAdx, ProductsMatchDivision) {
  using namespace QsCpuFeatures;
  if ((Detected() & (cfBMI2 | cfADX)) != (cfBMI2 | cfADX)) GTEST_SKIP() << "the CPU has no BMI2/ADX";
  TRandomBits random(0x2545F4914F6CDD1Dull);
  EXPECT_EQ(QsMontgomeryAdx::Kernel(17), nullptr);
  EXPECT_EQ(QsMontgomeryAdx::Kernel(40), nullptr);
  EXPECT_EQ(QsMontgomeryAdx::Reduction(40), nullptr);
  for (int n : {8, 16, 24, 32, 48, 64}) {
    const int bits = 64 * n;
    const QsMontgomeryAdx::TMontFn kernel = QsMontgomeryAdx::Kernel(n);
    ASSERT_NE(kernel, nullptr) << n;
    const BigPtr one = Dec("1"), r = one->ShiftLeft(bits), allOnes = r->SubtractInt(1);
    std::vector<BigPtr> moduli;
    moduli.push_back(random(bits)->BitOr(*one));
    moduli.push_back(allOnes->Subtract(*Dec("0")));
    moduli.push_back(one->ShiftLeft(bits - 1)->AddInt(1));
    moduli.push_back(random(bits)->ShiftRight(bits / 2)->ShiftLeft(bits / 2)->BitOr(*one->ShiftLeft(64)->SubtractInt(1)));
    moduli.push_back(random(bits - 5)->BitOr(*one));
    for (std::size_t k = 0; k < moduli.size(); ++k) {
      const BigPtr& m = moduli[k];
      SCOPED_TRACE(std::to_string(n) + " limbs, modulus " + std::to_string(k));
      const TMag mm = QsBigIntegerMag::ToMag(*m);
      const auto ctx = QsBigIntegerMag::BuildMontgomery(mm);
      ASSERT_EQ(ctx->N, n);
      const BigPtr rInverse = r->Modulo(*m)->ModInverse(*m);
      std::vector<BigPtr> factors;
      for (const char* v : {"0", "1"}) factors.push_back(Dec(v));
      factors.push_back(m->SubtractInt(1));
      for (int i = 0; i < 3; ++i) factors.push_back(random(bits + 7)->Modulo(*m));
      auto limbs = [n](const BigPtr& x) { return QsBigIntegerMag::ToLimbs(QsBigIntegerMag::ToMag(*x), n); };
      TLimbs out(static_cast<std::size_t>(n)), t(static_cast<std::size_t>(2 * n + 2));
      auto check = [&](const BigPtr& a, const BigPtr& b, bool square) {
        TLimbs x = limbs(a), y = limbs(b);
        kernel(out.data(), x.data(), square ? x.data() : y.data(), *ctx, t.data());
        EXPECT_EQ(HexOf(*QsBigIntegerMag::FromMag(false, QsBigIntegerMag::FromLimbs(out))),
                  HexOf(*a->Multiply(*b)->Multiply(*rInverse)->Modulo(*m)))
            << (square ? "square of " : "") << HexOf(*a) << " * " << HexOf(*b);
        // In place, as the exponentiation runs it.
        kernel(x.data(), x.data(), square ? x.data() : y.data(), *ctx, t.data());
        EXPECT_EQ(x, out);
      };
      const QsMontgomeryAdx::TReduceFn reduce = QsMontgomeryAdx::Reduction(n);
      ASSERT_NE(reduce, nullptr) << n;
      for (const BigPtr& a : factors) {
        check(a, a, true);
        for (const BigPtr& b : factors) check(a, b, false);
        check(allOnes, a, false);
        // Leaving Montgomery form (the reduction rows alone), in place too.
        TLimbs x = limbs(a);
        reduce(out.data(), x.data(), *ctx, t.data());
        EXPECT_EQ(HexOf(*QsBigIntegerMag::FromMag(false, QsBigIntegerMag::FromLimbs(out))),
                  HexOf(*a->Multiply(*rInverse)->Modulo(*m)))
            << "reduction of " << HexOf(*a);
        reduce(x.data(), x.data(), *ctx, t.data());
        EXPECT_EQ(x, out);
      }
      TLimbs x = limbs(allOnes);
      reduce(out.data(), x.data(), *ctx, t.data());
      EXPECT_EQ(HexOf(*QsBigIntegerMag::FromMag(false, QsBigIntegerMag::FromLimbs(out))),
                HexOf(*allOnes->Multiply(*rInverse)->Modulo(*m)))
          << "reduction of R - 1";
      // Whole exponentiations: the MULX/ADX products against the portable ones.
      const TLimbs base = limbs(factors[3]);
      for (const BigPtr& e : {random(bits), allOnes->ShiftRight(bits / 2), Dec("65537"), Dec("0")}) {
        const TMag me = QsBigIntegerMag::ToMag(*e);
        EXPECT_EQ(QsBigIntegerMag::MontgomeryPowLimbs(base, me, *ctx, QsBigIntegerMag::mpMulx),
                  QsBigIntegerMag::MontgomeryPowLimbs(base, me, *ctx, QsBigIntegerMag::mpPortable))
            << HexOf(*e);
      }
    }
  }
}

TEST(BigIntegerTest, Radix52ConversionRoundTrips) {
  for (int n : {16, 32, 48, 64}) {
    const int l = QsMontgomeryIfma::RadixLimbs(n);
    ASSERT_GE(52 * l, 64 * n + 2);
    ASSERT_EQ(l % 4, 0);
    TLimbs x(static_cast<std::size_t>(n)), back(static_cast<std::size_t>(n));
    std::vector<std::uint64_t> y(static_cast<std::size_t>(l));
    for (int i = 0; i < n; ++i) x[i] = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1) ^ (~0ull << (i % 64));
    QsMontgomeryIfma::ToRadix52(x.data(), n, y.data(), l);
    for (std::uint64_t limb : y) EXPECT_LT(limb, std::uint64_t(1) << 52);
    QsMontgomeryIfma::FromRadix52(y.data(), l, back.data(), n);
    EXPECT_EQ(back, x) << n << " limbs";
  }
  EXPECT_EQ(QsMontgomeryIfma::RadixLimbs(17), 0);
  // The kernel is chosen exactly when the CPU has IFMA (and not when the
  // features are restricted), so the path comparisons above do run it here.
  using namespace QsCpuFeatures;
  const auto ctx = QsBigIntegerMag::BuildMontgomery(QsBigIntegerMag::ToMag(*Hex(QsModpGroups::ModpGroup14Hex)));
  EXPECT_EQ(QsMontgomeryIfma::Usable(*ctx), Has(cfAVX512F | cfAVX512VL | cfAVX512IFMA));
  const CryptoTest::TCpuLimitScope limit(AllFeatures & ~cfAVX512IFMA);
  EXPECT_FALSE(QsMontgomeryIfma::Usable(*ctx));
}

// ModPowPair gives the two results of ModPow on every code path: moduli of
// one size (the interleaved kernel where the CPU has it) and of two sizes,
// exponents of unequal word counts, bases above the modulus, zero
// exponents and bases, an even modulus (ModPow's other road); and the
// interleaved kernel's source over the emulated vector instructions agrees.
// The interleaved kernel's carry pass (native and emulated) against a
// limb-by-limb carry loop, on limbs that make carries ripple: runs of
// 2^52 - 1 that a carry from below crosses (within a vector, from one
// vector to the next, through a whole number, out of the top), limbs of
// exactly 2^52, the largest sums the products leave, and random ones; the
// other number's limbs must not take or give a carry.
TEST(BigIntegerModPowPair, CarryPassMatchesLimbLoop) {
  constexpr std::uint64_t mask = (std::uint64_t(1) << 52) - 1;
  std::uint64_t state = 0x243F6A8885A308D3ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Limb j of number h (l limbs each) by pattern.
  using TPattern = std::function<std::uint64_t(int j, int h, int l)>;
  const std::vector<std::pair<const char*, TPattern>> patterns = {
      {"all 2^52 - 1", [&](int, int, int) { return mask; }},
      {"2^52 at limb 0, 2^52 - 1 above", [&](int j, int, int) { return j == 0 ? mask + 1 : mask; }},
      {"first number 2^52 - 1, second zero", [&](int, int h, int) { return h == 0 ? mask : 0; }},
      {"second number 2^52 - 1, first zero", [&](int, int h, int) { return h == 1 ? mask : 0; }},
      {"carry out of lane 3 into a run", [&](int j, int, int) { return j == 3 ? 2 * mask : j > 3 ? mask : 5; }},
      {"run broken every fifth limb", [&](int j, int, int) { return j % 5 == 4 ? mask - 1 : j == 0 ? mask + 1 : mask; }},
      {"largest sums", [&](int, int, int) { return ~std::uint64_t(0) - (std::uint64_t(1) << 12); }},
      {"high bits only", [&](int j, int h, int) { return (mask + 1) * (std::uint64_t(j + h) % 4096); }},
      {"random below 2^63", [&](int, int, int) { return next() >> 1; }},
      {"random 2^52 - 1 or 2^52", [&](int, int, int) { return mask + (next() & 1); }},
      {"top limb 2^52 - 1 with carry", [&](int j, int, int l) { return j == l - 1 ? mask : j == l - 2 ? 2 * mask : 0; }},
  };
  const bool native = QsCpuFeatures::Has(QsCpuFeatures::cfAVX512F | QsCpuFeatures::cfAVX512IFMA);
  for (int l : {20, 40, 60, 80})
    for (const auto& [name, pattern] : patterns)
      for (const std::uint64_t carryIn : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(4095)}) {
        SCOPED_TRACE(std::string(name) + ", " + std::to_string(l) + " limbs, carry " + std::to_string(carryIn));
        std::vector<std::uint64_t> pair(static_cast<std::size_t>(2 * l)), expected;
        for (int j = 0; j < l; ++j)
          for (int h = 0; h < 2; ++h) pair[static_cast<std::size_t>((j / 4) * 8 + 4 * h + j % 4)] = pattern(j, h, l);
        const std::uint64_t carry[2] = {carryIn, carryIn == 1 ? 0 : carryIn};
        expected = pair;
        for (int h = 0; h < 2; ++h) {
          std::uint64_t c = carry[h];
          for (int j = 0; j < l; ++j) {
            std::uint64_t& limb = expected[static_cast<std::size_t>((j / 4) * 8 + 4 * h + j % 4)];
            c += limb;
            limb = c & mask;
            c >>= 52;
          }
        }
        std::vector<std::uint64_t> emulated = pair;
        QsMontgomeryIfma::NormalizePairLimbs(emulated.data(), l, carry, true);
        EXPECT_EQ(emulated, expected) << "emulated";
        if (native) {
          std::vector<std::uint64_t> vector = pair;
          QsMontgomeryIfma::NormalizePairLimbs(vector.data(), l, carry, false);
          EXPECT_EQ(vector, expected) << "native";
        }
      }
  std::vector<std::uint64_t> pair(32);
  const std::uint64_t carry[2] = {0, 0};
  EXPECT_THROW(QsMontgomeryIfma::NormalizePairLimbs(pair.data(), 16, carry, true), EQsError);
}

TEST(BigIntegerModPowPair, MatchesTwoModPows) {
  TRandomBits random(0xD1B54A32D192ED03ull);
  auto odd = [&](int bits) { return random(bits)->BitOr(*Dec("1")); };
  struct THalf {
    BigPtr base, e, m;
  };
  struct TCase {
    THalf x, y;
  };
  std::vector<TCase> cases;
  for (int bits : {1024, 2048}) {
    cases.push_back({{random(2 * bits), odd(bits), odd(bits)}, {random(2 * bits), odd(bits), odd(bits)}});
    cases.push_back({{random(bits - 1), odd(bits), odd(bits)}, {random(bits - 1), random(bits - 40), odd(bits)}});
    cases.push_back({{random(bits - 1), random(20), odd(bits)}, {random(bits - 1), odd(bits), odd(bits)}});
    cases.push_back({{Dec("0"), odd(bits), odd(bits)}, {random(bits - 1), Dec("0"), odd(bits)}});
  }
  cases.push_back({{random(1000), odd(1024), odd(1024)}, {random(2000), odd(2048), odd(2048)}});
  cases.push_back({{random(1000), odd(1024), odd(1024)}, {random(900), odd(1024), random(1024)->ShiftLeft(1)}});
  cases.push_back({{random(1000), odd(1000), odd(1000)}, {random(900), odd(1000), odd(1000)}});
  std::vector<std::pair<std::string, std::string>> expected;
  for (const TCase& c : cases)
    expected.emplace_back(HexOf(*c.x.base->ModPow(*c.x.e, *c.x.m)), HexOf(*c.y.base->ModPow(*c.y.e, *c.y.m)));
  CryptoTest::ForEachCpuPath([&] {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE("case " + std::to_string(i));
      const TCase& c = cases[i];
      // Fresh copies of the moduli build their constants on this path.
      BigPtr mx = TBigInteger::CreateCopy(*c.x.m), my = TBigInteger::CreateCopy(*c.y.m), rx, ry;
      TBigInteger::ModPowPair(*c.x.base, *c.x.e, *mx, *c.y.base, *c.y.e, *my, rx, ry);
      ASSERT_TRUE(rx && ry);
      EXPECT_EQ(HexOf(*rx), expected[i].first);
      EXPECT_EQ(HexOf(*ry), expected[i].second);
    }
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    const TMag mx = QsBigIntegerMag::ToMag(*c.x.m), my = QsBigIntegerMag::ToMag(*c.y.m);
    if (mx.size() != 32 || my.size() != 32 || !(mx[0] & my[0] & 1u)) continue;  // 1024-bit odd moduli
    SCOPED_TRACE("emulated kernel, case " + std::to_string(i));
    const auto cx = QsBigIntegerMag::BuildMontgomery(mx), cy = QsBigIntegerMag::BuildMontgomery(my);
    TLimbs rx, ry;
    QsMontgomeryIfma::PowLimbsPairEmulated(
        QsBigIntegerMag::ReduceConstantTime(QsBigIntegerMag::ToMag(*c.x.base), *cx), QsBigIntegerMag::ToMag(*c.x.e),
        *cx, QsBigIntegerMag::ReduceConstantTime(QsBigIntegerMag::ToMag(*c.y.base), *cy),
        QsBigIntegerMag::ToMag(*c.y.e), *cy, rx, ry);
    EXPECT_EQ(HexOf(*QsBigIntegerMag::FromMag(false, QsBigIntegerMag::FromLimbs(rx))), expected[i].first);
    EXPECT_EQ(HexOf(*QsBigIntegerMag::FromMag(false, QsBigIntegerMag::FromLimbs(ry))), expected[i].second);
  }
  // Kernels of two sizes do not pair.
  const auto c1 = QsBigIntegerMag::BuildMontgomery(QsBigIntegerMag::ToMag(*odd(1024)));
  const auto c2 = QsBigIntegerMag::BuildMontgomery(QsBigIntegerMag::ToMag(*odd(2048)));
  TLimbs r1, r2;
  EXPECT_THROW(QsMontgomeryIfma::PowLimbsPairEmulated(c1->One, TMag{3}, *c1, c2->One, TMag{3}, *c2, r1, r2),
               EQsError);
}

// ModMultiplyOdd is Multiply then Modulo: on its Montgomery road (odd
// moduli of one and several limbs, operands below the modulus, 0 and m - 1)
// and on the others (an operand at or above m, an even modulus, m = 1, a
// negative operand).
TEST(BigIntegerTest, ModMultiplyOddMatchesMultiplyModulo) {
  const BigPtr m2048 = Hex(QsModpGroups::ModpGroup14Hex), m1024 = Dec("1")->ShiftLeft(1023)->AddInt(1155);
  const BigPtr a = Dec("3")->ModPow(*Dec("1000"), *m2048), b = Dec("7")->ModPow(*Dec("999"), *m2048);
  struct TCase {
    BigPtr a, b, m;
  };
  std::vector<TCase> cases;
  auto add = [&](const BigPtr& x, const BigPtr& y, const BigPtr& m) {
    cases.push_back({TBigInteger::CreateCopy(*x), TBigInteger::CreateCopy(*y), TBigInteger::CreateCopy(*m)});
  };
  add(a, b, m2048);
  add(a, a, m2048);
  add(m2048->SubtractInt(1), m2048->SubtractInt(1), m2048);
  add(Dec("0"), b, m2048);
  add(a->Modulo(*m1024), b->Modulo(*m1024), m1024);
  add(Dec("123456789"), Dec("987654321"), Dec("1000000007"));
  add(m2048, b, m2048);                         // a = m
  add(a->Multiply(*b), b, m2048);               // a above m
  add(a, b, m2048->AddInt(1));                  // even modulus
  add(a, b, Dec("1"));                          // m = 1
  add(a->Negate(), b, m2048);                   // negative operand
  for (const TCase& c : cases)
    EXPECT_EQ(HexOf(*TBigInteger::ModMultiplyOdd(*c.a, *c.b, *c.m)), HexOf(*c.a->Multiply(*c.b)->Modulo(*c.m)))
        << HexOf(*c.a) << " * " << HexOf(*c.b) << " mod " << HexOf(*c.m);
}

TEST(BigIntegerTest, ModInverseMatchesPython) {
  for (const auto& r : ReadDataTable("bigint/modinv.txt")) {
    SCOPED_TRACE(r[0] + " mod " + r[1]);
    BigPtr x = Hex(r[0]), m = Hex(r[1]);
    if (r[2] == "none")
      EXPECT_EQ(CodeOf([&] { x->ModInverse(*m); }), seValueHasNoInverse);
    else
      EXPECT_EQ(HexOf(*x->ModInverse(*m)), r[2]);
  }
}

// The inverse by an odd modulus at every size up to 4096 bits (limb
// boundaries of the 64- and 62-bit forms among them): 1, m - 1 and random
// values, each inverse below m with x x^-1 = 1 mod m, or refused exactly
// when gcd(x, m) is not 1 (a factor of a composite modulus among them).
TEST(BigIntegerTest, ModInverseOddModulusAtEverySize) {
  TRandomBits random(0x51ED270B27A5ull);
  for (int bits : {62, 64, 124, 126, 128, 256, 1000, 1024, 2048, 2050, 4096}) {
    const BigPtr factor = random(bits / 2)->BitOr(*Dec("1"));
    const BigPtr m = random(bits)->BitOr(*Dec("1")), composite = factor->Multiply(*random(bits / 2)->BitOr(*Dec("1")));
    const std::pair<const BigPtr*, BigPtr> cases[] = {
        {&m, Dec("1")}, {&m, m->SubtractInt(1)}, {&m, random(bits - 1)}, {&m, random(bits + 7)->Modulo(*m)},
        {&composite, factor->Multiply(*Dec("3"))->Modulo(*composite)}, {&composite, random(bits - 2)}};
    for (const auto& c : cases) {
      const TBigInteger &modulus = **c.first, &x = *c.second;
      SCOPED_TRACE(HexOf(x) + " mod " + HexOf(modulus));
      if (!TBigInteger::GCD(x, modulus)->Equals(Dec("1").get())) {
        EXPECT_EQ(CodeOf([&] { x.ModInverse(modulus); }), seValueHasNoInverse);
        continue;
      }
      const BigPtr inverse = x.ModInverse(modulus);
      EXPECT_TRUE(inverse->LessThan(modulus));
      EXPECT_EQ(HexOf(*x.Multiply(*inverse)->Modulo(modulus)), "1");
    }
  }
}

TEST(BigIntegerTest, TextConversionEdges) {
  EXPECT_EQ(CodeOf([] { Dec("-000"); }), seNegativeUnderflow);
  EXPECT_EQ(CodeOf([] { Dec("-"); }), seNegativeUnderflow);
  EXPECT_EQ(TBigInteger::CreateFromString(" ff ", 16)->ToInt64(), 255);
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromString("12", 2); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { Dec("1_0"); }), seInvalidInputArgs);
  EXPECT_EQ(Dec("")->ToString(), "0");
  EXPECT_EQ(Dec("000123")->ToString(), "123");
  EXPECT_EQ(TBigInteger::CreateFromString("-zz", 36)->ToString(), "-1295");
  EXPECT_EQ(Dec("255")->ToStringRadix(2), "11111111");
  EXPECT_EQ(Dec("-35")->ToStringRadix(36), "-Z");
  EXPECT_EQ(CodeOf([] { Dec("1")->ToStringRadix(37); }), seInvalidBigIntegerRadix);
  EXPECT_EQ(CodeOf([] { Dec("1")->ToStringRadix(1); }), seInvalidBigIntegerRadix);
  EXPECT_EQ(Dec("0")->ToString(), "0");
}

TEST(BigIntegerTest, IntegerConstructorsAndConversions) {
  BigPtr minInt = TBigInteger::CreateFromInt64(0x8000000000000000ull, false);
  EXPECT_EQ(minInt->ToString(), "-9223372036854775808");
  EXPECT_EQ(minInt->ToInt64(), INT64_MIN);
  EXPECT_EQ(TBigInteger::CreateFromInt64(~0ull, true)->ToString(), "18446744073709551615");
  EXPECT_EQ(TBigInteger::CreateFromInt(-1)->ToInt64(), -1);
  EXPECT_EQ(TBigInteger::CreateFromInt(-5)->ToInt64(), -5);
  EXPECT_EQ(TBigInteger::CreateFromInt(0x123456789)->ToInt32(), 0x23456789);
  EXPECT_EQ(TBigInteger::Create()->ToInt64(), 0);
  EXPECT_EQ(TBigInteger::Create()->UsedLength(), 0);
  EXPECT_TRUE(TBigInteger::Create()->IsNonPositive());
  EXPECT_EQ(TBigInteger::CreateFromWords({1, 0, 2})->ToStringRadix(16), "10000000000000002");
  EXPECT_EQ(TBigInteger::CreateFromWords({0, 0, 7})->UsedLength(), 1);
  EXPECT_EQ(Hex("123456789abcdef01")->GetWords(), (std::vector<std::uint32_t>{0xabcdef01u, 0x23456789u, 1u}));
}

TEST(BigIntegerTest, ByteConversions) {
  EXPECT_EQ(TBigInteger::CreateFromBytes({0x80, 0x00})->ToString(), "32768");
  EXPECT_EQ(TBigInteger::CreateFromBytes({})->ToString(), "0");
  EXPECT_EQ(TBigInteger::CreateFromBytesRange({9, 1, 2, 3, 4, 5, 9}, 1, 5)->ToStringRadix(16), "102030405");
  EXPECT_EQ(CodeOf([] { TBigInteger::CreateFromBytesRange({1, 2}, 1, 2); }), seInvalidInputArgs);
  EXPECT_EQ(Dec("0")->GetBytes(), TBytes({0}));
  EXPECT_EQ(Dec("255")->GetBytesPadded(4), TBytes({0, 0, 0, 0xFF}));
  EXPECT_EQ(Dec("0")->GetBytesPadded(3), TBytes({0, 0, 0}));
  EXPECT_EQ(CodeOf([] { Dec("255")->GetBytesPadded(0); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { Dec("65536")->GetBytesPadded(2); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { Dec("5")->GetBytesPadded(-2); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { Dec("-5")->GetBytes(); }), seNegativeUnderflow);
  EXPECT_EQ(CodeOf([] { Dec("-5")->GetBytesLE(); }), seNegativeUnderflow);
  EXPECT_EQ(CodeOf([] { Dec("-5")->BitCount(); }), seNegativeUnderflow);
  EXPECT_EQ(Hex("10203")->GetBytesLE(), TBytes({3, 2, 1}));
  EXPECT_EQ(Dec("0")->GetBytesLE(), TBytes({0}));
  TBytes buf(6, 0xEE);
  EXPECT_EQ(TBigInteger::WriteBytesLE(*Hex("10203"), buf, 2), 3);
  EXPECT_EQ(buf, TBytes({0xEE, 0xEE, 3, 2, 1, 0xEE}));
  EXPECT_EQ(CodeOf([&] { TBigInteger::WriteBytesLE(*Hex("10203"), buf, 4); }), seInvalidInputArgs);
  EXPECT_EQ(TBigInteger::ReverseBytes({7, 1, 2, 0, 0, 7}, 1, 4), TBytes({2, 1}));
  EXPECT_EQ(TBigInteger::ReverseAllBytes({0, 0, 0}), TBytes({0}));
  EXPECT_EQ(CodeOf([] { TBigInteger::ReverseBytes({1}, 0, 2); }), seInvalidInputArgs);
  // A round trip through bytes for a large value.
  BigPtr big = TBigInteger::CreateFromBytes(Pattern(300));
  EXPECT_EQ(big->GetBytesPadded(300), Pattern(300));
  // Fixed width: leading zero octets keep their words, the value and every
  // reading are those of the trimmed number.
  for (const TBytes& octets : {TBytes(9, 0), TBytes{0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56}, Pattern(33), TBytes()}) {
    const BigPtr fixed = TBigInteger::CreateFromBytesFixed(octets), trimmed = TBigInteger::CreateFromBytes(octets);
    EXPECT_EQ(fixed->UsedLength(), std::max<int>(1, static_cast<int>((octets.size() + 3) / 4)));
    EXPECT_TRUE(fixed->Equals(trimmed.get()));
    EXPECT_FALSE(fixed->IsNegative());
    EXPECT_EQ(fixed->GetBytes(), trimmed->GetBytes());
    if (!octets.empty()) {
      EXPECT_EQ(fixed->GetBytesPadded(static_cast<int>(octets.size())), octets);
    }
    EXPECT_EQ(HexOf(*fixed->Add(*Dec("1"))), HexOf(*trimmed->Add(*Dec("1"))));
  }
}

TEST(BigIntegerTest, DivisionAndModuloSigns) {
  struct Case {
    const char *a, *b, *quot, *mod;
  } cases[] = {{"-7", "3", "-2", "2"}, {"-6", "3", "-2", "0"}, {"-7", "2", "-3", "1"}, {"7", "-2", "-3", "1"},
               {"-7", "-2", "3", "1"}, {"3", "7", "0", "3"},   {"-3", "7", "0", "4"},  {"0", "5", "0", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(Dec(c.a)->Divide(*Dec(c.b))->ToString(), c.quot);
    EXPECT_EQ(Dec(c.a)->Modulo(*Dec(c.b))->ToString(), c.mod);
  }
  EXPECT_EQ(Dec("-7")->ModuloInt(3)->ToString(), "2");
  EXPECT_THROW(Dec("5")->Divide(*Dec("0")), EZeroDivide);
  TBigInteger q, r;
  TBigInteger::SingleWordDivide(*Dec("1000000000000000000007"), 10, q, r);
  EXPECT_EQ(q.ToString(), "100000000000000000000");
  EXPECT_EQ(r.ToString(), "7");
  TBigInteger::MultiWordDivide(*Hex("-1000000000000000000000005"), *Hex("100000000"), q, r);
  EXPECT_EQ(q.ToStringRadix(16), "10000000000000000");
  EXPECT_EQ(r.ToString(), "5");
}

TEST(BigIntegerTest, ShiftsAndBits) {
  EXPECT_EQ(Dec("-3")->ShiftRight(1)->ToString(), "-2");
  for (int n : {1, 31, 32, 33, 100}) EXPECT_EQ(Dec("-1")->ShiftRight(n)->ToString(), "-1");
  EXPECT_EQ(Hex("-100000000")->ShiftRight(32)->ToString(), "-1");
  EXPECT_EQ(Hex("-100000001")->ShiftRight(32)->ToString(), "-2");
  EXPECT_EQ(Dec("1")->ShiftLeft(100)->ToStringRadix(16), "1" + std::string(25, '0'));
  BigPtr x = Dec("5");
  x->SetBit(70);
  EXPECT_EQ(x->ToStringRadix(16), "400000000000000005");
  EXPECT_TRUE(x->TestBit(70));
  EXPECT_FALSE(x->TestBit(96));
  EXPECT_FALSE(x->TestBit(71));
  EXPECT_EQ(x->BitCount(), 71);
  x->ShiftRightOne();
  EXPECT_EQ(x->ToStringRadix(16), "200000000000000002");
  EXPECT_TRUE(Dec("7")->IsOdd());
  EXPECT_FALSE(Dec("8")->IsOdd());
  EXPECT_FALSE(TBigInteger::Create()->IsOdd());
  EXPECT_EQ(Dec("0")->BitCount(), 0);
  EXPECT_EQ(Hex("f0f0")->BitOr(*Hex("f0f0f"))->ToStringRadix(16), "FFFFF");
  EXPECT_EQ(Hex("f0f0")->BitAnd(*Hex("ff00ff0"))->ToStringRadix(16), "F0");
  EXPECT_EQ(Hex("ffffffff00000000")->BitXor(*Hex("ffffffff00000001"))->ToString(), "1");
  BigPtr y = Hex("1234");
  y->XorWith(*Hex("100000000000000001234"));
  EXPECT_EQ(y->ToStringRadix(16), "100000000000000000000");
  // Shifting word arrays in place.
  TBigWords w{0x80000001u, 0, 0};
  EXPECT_EQ(TBigInteger::ShiftLeftWords(w, 3, 33), 3);
  EXPECT_EQ(w[1], 2u);
  EXPECT_EQ(w[2], 1u);
  EXPECT_EQ(TBigInteger::ShiftRightWords(w, 34), 1);
  EXPECT_EQ(w[0], 0x40000000u);
}

TEST(BigIntegerTest, BitCountTrimsZeroTopWords) {
  BigPtr x = Dec("5");
  x->SetBit(100);  // used length 4
  BigPtr y = x->BitAnd(*Dec("5"));
  EXPECT_EQ(y->UsedLength(), 1);
  TBigInteger z;
  z.Assign(x.get());
  EXPECT_EQ(z.BitCount(), 101);
}

TEST(BigIntegerTest, ComparisonsCopiesAndAssign) {
  BigPtr a = Dec("-5"), b = Dec("3");
  EXPECT_TRUE(a->LessThan(*b));
  EXPECT_TRUE(Dec("-5")->LessThan(*Dec("-4")));
  EXPECT_TRUE(Hex("-100000000")->LessThan(*Dec("-1")));
  EXPECT_EQ(a->Max(*b)->ToString(), "3");
  EXPECT_EQ(a->Min(*b)->ToString(), "-5");
  EXPECT_FALSE(a->Equals(nullptr));
  EXPECT_TRUE(a->NotEquals(b.get()));
  EXPECT_TRUE(Dec("0")->IsNonPositive());
  EXPECT_TRUE(a->Abs()->Equals(Dec("5").get()));
  BigPtr c = TBigInteger::CreateCopy(*a);
  EXPECT_TRUE(c->Equals(a.get()));
  auto cl = a->Clone();
  EXPECT_TRUE(dynamic_cast<TBigInteger*>(cl.get())->Equals(a.get()));
  c->SetZero();
  EXPECT_EQ(c->ToString(), "0");
  EXPECT_EQ(a->AddInt(10)->ToString(), "5");
  EXPECT_EQ(a->SubtractInt(-10)->ToString(), "5");
  EXPECT_EQ(a->MultiplyInt(-3)->ToString(), "15");
}

TEST(BigIntegerTest, CreateFromBcdTakesAllDigits) {
  TBcd bcd;
  bcd.Precision = 5;
  bcd.SignSpecialPlaces = 0x82;  // sign and places are ignored
  bcd.Fraction[0] = 0x12;
  bcd.Fraction[1] = 0x34;
  bcd.Fraction[2] = 0x50;
  EXPECT_EQ(TBigInteger::CreateFromBcd(bcd)->ToString(), "12345");
  TBcd zero;
  EXPECT_EQ(TBigInteger::CreateFromBcd(zero)->ToString(), "0");
  TBcd wide;
  wide.Precision = 64;
  for (int i = 0; i < 32; ++i) wide.Fraction[i] = 0x99;
  EXPECT_EQ(TBigInteger::CreateFromBcd(wide)->ToString(), std::string(64, '9'));
  // 38 digits: the 16-byte magnitude of an ODBC numeric.
  TBcd n38;
  n38.Precision = 38;
  for (int i = 0; i < 19; ++i) n38.Fraction[i] = 0x98;
  EXPECT_EQ(TBigInteger::CreateFromBcd(n38)->GetBytesLE().size(), 16u);
}

TEST(BigIntegerTest, ModularEdges) {
  for (const char* m : {"1", "2", "7", "1000000000000000000000000000001"})
    EXPECT_EQ(Dec("12345")->ModPow(*Dec("0"), *Dec(m))->ToString(), "1");
  EXPECT_EQ(Dec("12345")->ModPow(*Dec("3"), *Dec("1"))->ToString(), "0");
  EXPECT_EQ(Dec("4")->ModPow(*Dec("13"), *Dec("-497"))->ToString(), "445");
  EXPECT_EQ(CodeOf([] { Dec("-4")->ModPow(*Dec("13"), *Dec("497")); }), seNotPositiveExponents);
  EXPECT_EQ(CodeOf([] { Dec("4")->ModPow(*Dec("-1"), *Dec("497")); }), seNotPositiveExponents);
  EXPECT_EQ(Dec("3")->ModInverse(*Dec("7"))->ToString(), "5");
  EXPECT_EQ(Dec("1")->ModInverse(*Dec("1000"))->ToString(), "1");
  EXPECT_EQ(Dec("-3")->ModInverse(*Dec("7"))->ToString(), "2");
  for (auto [x, m] : {std::pair{"2", "4"}, {"7", "7"}, {"0", "7"}})
    EXPECT_EQ(CodeOf([x = x, m = m] { Dec(x)->ModInverse(*Dec(m)); }), seValueHasNoInverse) << x << " " << m;
  EXPECT_EQ(TBigInteger::GCD(*Dec("0"), *Dec("0"))->ToString(), "0");
  EXPECT_EQ(TBigInteger::GCD(*Dec("-12"), *Dec("18"))->ToString(), "6");
}

TEST(BigIntegerTest, BarrettNeedsPreparationAndMatchesModulo) {
  BigPtr m = Hex(QsModpGroups::ModpGroup14Hex);
  BigPtr x = TBigInteger::CreateFromBytes(Pattern(500));
  EXPECT_EQ(CodeOf([&] { TBigInteger::BarrettReduce(*x, *m); }), seInvalidInputArgs);
  // An odd modulus runs in Montgomery form: ModPow leaves it unprepared
  // (the Barrett constant's division would take time by a secret prime).
  Dec("2")->ModPow(*Dec("5"), *m);
  EXPECT_EQ(CodeOf([&] { TBigInteger::BarrettReduce(*x, *m); }), seInvalidInputArgs);
  m->PrepareBarrett();
  EXPECT_TRUE(TBigInteger::BarrettReduce(*x, *m)->Equals(x->Modulo(*m).get()));
  BigPtr a = TBigInteger::CreateFromBytes(Pattern(256, 1)), b = TBigInteger::CreateFromBytes(Pattern(256, 2));
  EXPECT_TRUE(TBigInteger::ModMultiply(*a, *b, *m)->Equals(a->Multiply(*b)->Modulo(*m).get()));
  // ModMultiply prepares a modulus itself.
  BigPtr fresh = Hex(QsModpGroups::ModpGroup14Hex);
  EXPECT_TRUE(TBigInteger::ModMultiply(*a, *b, *fresh)->Equals(a->Multiply(*b)->Modulo(*m).get()));
  // Values above m^2 and negative values still reduce correctly.
  BigPtr huge = x->Multiply(*x)->Multiply(*x);
  EXPECT_TRUE(TBigInteger::BarrettReduce(*huge, *m)->Equals(huge->Modulo(*m).get()));
  EXPECT_TRUE(TBigInteger::BarrettReduce(*x->Negate(), *m)->Equals(x->Negate()->Modulo(*m).get()));
  // Changing the value drops the caches.
  m->SetZero();
  EXPECT_EQ(CodeOf([&] { TBigInteger::BarrettReduce(*x, *m); }), seInvalidInputArgs);
}

TEST(BigIntegerTest, OneModulusServesSeveralThreads) {
  BigPtr m = Hex(QsModpGroups::ModpGroup5Hex);
  BigPtr e = TBigInteger::CreateFromBytes(Pattern(40, 3));
  BigPtr expected = Dec("3")->ModPow(*e, *Hex(QsModpGroups::ModpGroup5Hex));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (Dec("3")->ModPow(*e, *m)->Equals(expected.get())) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

TEST(BigIntegerTest, RandomBitsHaveExactLength) {
  RefPtr<IQsRandom> rng(new TQsRandomLFSR());
  TBigInteger x;
  EXPECT_THROW(x.GenRandomBits(10, nullptr), Exception);
  for (int n : {1, 2, 31, 32, 33, 64, 100, 1024}) {
    x.GenRandomBits(n, rng.Get());
    EXPECT_EQ(x.BitCount(), n) << n;
    if (n % 32 == 0) {
      EXPECT_TRUE(x.TestBit(n - 2)) << n;
    }
  }
}

TEST(BigIntegerTest, PrimalityAgreesWithOpenssl) {
  // openssl prime: 1999, 2^31-1, 2^64-59, 2^127-1 and the 1024-bit value
  // below are prime; 2001, 561, 1105, 3215031751 (a strong pseudoprime to
  // bases 2, 3, 5, 7, but divisible by 151), 2^127+1 and the 1024-bit value + 2 are not.
  const char* big = "E402F3E595EE1895F12D160B0EADA340C7A399B6F68D4E8F8EC9129A7A7BE3B6B3B0CEC458F0BFB4931C653487A4FA99AA3A9E"
                    "686BBAE73D6A2754C929657829EED98E05FF3C6537D26235BB1C410DB53C4AD86667A259C1729259C337AEB7702E578BC8"
                    "5C5103223D689AC4F94351579BA046F2848FA3E466F7F6854FFF632B";
  for (const char* p : {"2", "3", "5", "1999", "2147483647", "18446744073709551557",
                        "170141183460469231731687303715884105727"})
    EXPECT_TRUE(Dec(p)->IsProbablePrime(64)) << p;
  EXPECT_TRUE(Hex(big)->IsProbablePrime(64));
  EXPECT_TRUE(Hex(QsModpGroups::ModpGroup14Hex)->IsProbablePrime(20));
  EXPECT_TRUE(Hex(QsModpGroups::ModpGroup14Hex)->SubtractInt(1)->ShiftRight(1)->IsProbablePrime(20));
  for (const char* c : {"0", "1", "4", "2001", "561", "1105", "3215031751", "170141183460469231731687303715884105729"})
    EXPECT_FALSE(Dec(c)->IsProbablePrime(64)) << c;
  EXPECT_FALSE(Hex(big)->AddInt(2)->IsProbablePrime(64));
  EXPECT_FALSE(Hex(big)->Multiply(*Dec("170141183460469231731687303715884105727"))->IsProbablePrime(64));
  // 4028033 = 2003 x 2011 has no factor below 2000: only Rabin-Miller
  // rounds find it, and confidence 0 runs none.
  EXPECT_FALSE(Dec("4028033")->IsProbablePrime(10));
  EXPECT_TRUE(Dec("4028033")->IsProbablePrime(0));
  EXPECT_TRUE(Dec("-1999")->IsProbablePrime(10));
}

TEST(BigIntegerTest, SmallPrimeIsNeverRejected) {
  // Witnesses are drawn below the value, so a prime that a witness could
  // equal is never called composite.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Dec("1999")->RabinMillerTest(64));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Dec("5")->RabinMillerTest(8));
}

TEST(BigIntegerTest, GeneratedPrimesHaveTheBitCount) {
  RefPtr<IQsRandom> rng(new TQsRandomLFSR());
  for (int bits : {2, 3, 16, 64, 256}) {
    BigPtr p = TBigInteger::GenPseudoPrime(bits, 30, rng.Get());
    EXPECT_EQ(p->BitCount(), bits);
    EXPECT_TRUE(p->IsProbablePrime(30));
  }
  EXPECT_EQ(CodeOf([&] { TBigInteger::GenPseudoPrime(1, 30, rng.Get()); }), seInvalidInputArgs);
}

// The CRT recombination gives back x from x mod p and x mod q, for primes
// of either order and of one or several limbs, x at the ends of [0, p q).
TEST(BigIntegerTest, CRTCombineGivesBackTheValue) {
  const char* const primes[][2] = {{"FFFFFFFFFFFFFFC5", "FFFFFFFB"},
                                   {"FFFFFFFB", "FFFFFFFFFFFFFFC5"},
                                   {"D", "B"},
                                   {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61", "FFFFFFFFFFFFFFC5"}};
  for (const auto& pq : primes) {
    BigPtr p = Hex(pq[0]), q = Hex(pq[1]);
    BigPtr n = p->Multiply(*q), invQ = q->ModInverse(*p);
    std::vector<BigPtr> xs;
    xs.push_back(Dec("0"));
    xs.push_back(Dec("1"));
    xs.push_back(n->SubtractInt(1));
    xs.push_back(TBigInteger::CreateCopy(*p));
    xs.push_back(TBigInteger::CreateCopy(*q));
    xs.push_back(p->SubtractInt(1));
    xs.push_back(TBigInteger::CreateFromBytes(Pattern(40, 7))->Modulo(*n));
    for (const BigPtr& x : xs) {
      SCOPED_TRACE(std::string(pq[0]) + " " + pq[1] + " " + x->ToStringRadix(16));
      const BigPtr m1 = x->Modulo(*p), m2 = x->Modulo(*q);
      EXPECT_TRUE(TBigInteger::CRTCombine(*m1, *m2, *p, *q, *invQ)->Equals(x.get()));
    }
  }
  EXPECT_EQ(CodeOf([] { TBigInteger::CRTCombine(*Dec("1"), *Dec("1"), *Dec("10"), *Dec("7"), *Dec("3")); }),
            seInvalidInputArgs);  // an even p
}

// The fixed-width RSA private operation gives x^d mod n for every input,
// with and without blinding and squaring of the blinding pair, and refuses
// a result when the key's numbers do not belong together (checked).
TEST(BigIntegerTest, RSAPrivateCRTMatchesModPow) {
  struct TKey {
    const char *p, *q, *e;
  };
  const TKey keys[] = {{"D", "B", "7"},
                       {"FFFFFFFFFFFFFFC5", "FFFFFFFB", "10001"},
                       {"FFFFFFFB", "FFFFFFFFFFFFFFC5", "10001"},
                       {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61", "FFFFFFFFFFFFFFC5", "10001"}};
  for (const TKey& k : keys) {
    BigPtr p = Hex(k.p), q = Hex(k.q), e = Hex(k.e);
    BigPtr n = p->Multiply(*q), phi = p->SubtractInt(1)->Multiply(*q->SubtractInt(1));
    BigPtr d = e->ModInverse(*phi), invQ = q->ModInverse(*p);
    BigPtr dp = d->Modulo(*p->SubtractInt(1)), dq = d->Modulo(*q->SubtractInt(1));
    const int length = (n->BitCount() + 7) / 8;
    BigPtr r = Dec("5"), rInv = r->ModInverse(*n);
    for (const BigPtr& x : {Dec("0"), Dec("1"), n->SubtractInt(1), TBigInteger::CreateCopy(*p),
                            TBigInteger::CreateFromBytes(Pattern(40, 7))->Modulo(*n)}) {
      SCOPED_TRACE(std::string(k.p) + " " + k.q + " " + x->ToStringRadix(16));
      const std::string expected = HexOf(*x->ModPow(*d, *n));
      for (bool square : {false, true}) {
        // No blinding (1, 1), and r^e with r^-1 (squared first: r^2e, r^-2),
        // each pair in the blinding form.
        TBytes one = Dec("1")->GetBytesPadded(length);
        TBigInteger::RSABlindingForm(one, *n);
        TBytes oneInv = one;
        TBytes a = r->ModPow(*e, *n)->GetBytesPadded(length), aInv = rInv->GetBytesPadded(length);
        TBigInteger::RSABlindingForm(a, *n);
        TBigInteger::RSABlindingForm(aInv, *n);
        const TBytes c = x->GetBytesPadded(length);
        EXPECT_EQ(HexOf(*TBigInteger::CreateFromBytes(
                      TBigInteger::RSAPrivateCRT(c, one, oneInv, square, *n, *e, *p, *q, *dp, *dq, *invQ, true))),
                  expected);
        EXPECT_EQ(HexOf(*TBigInteger::CreateFromBytes(
                      TBigInteger::RSAPrivateCRT(c, a, aInv, square, *n, *e, *p, *q, *dp, *dq, *invQ, true))),
                  expected);
        if (square) {
          TBytes squared = rInv->ModPow(*Dec("2"), *n)->GetBytesPadded(length);
          TBigInteger::RSABlindingForm(squared, *n);
          EXPECT_EQ(aInv, squared);
        }
      }
    }
    // A wrong dp: the check refuses the result.
    TBytes one = Dec("1")->GetBytesPadded(length);
    TBigInteger::RSABlindingForm(one, *n);
    TBytes oneInv = one;
    const TBytes c = Dec("2")->GetBytesPadded(length);
    EXPECT_EQ(CodeOf([&] {
                TBigInteger::RSAPrivateCRT(c, one, oneInv, false, *n, *e, *p, *q, *dp->AddInt(1), *dq, *invQ, true);
              }),
              seBrokenKey);
  }
}
