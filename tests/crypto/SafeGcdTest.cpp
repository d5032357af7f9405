// QsSafeGcd: the constant-time inverse against TBigInteger::ModInverse for
// the moduli the curves use and for random odd moduli of several sizes,
// with the edge values (0, 1, m - 1, powers of two) and random ones.
#include <gtest/gtest.h>

#include "crypto/QsBigInteger.h"
#include "crypto/QsSafeGcd.h"
#include "rtl/Exceptions.h"

// This file's own names: test files compile several to one translation unit.
namespace safe_gcd_test {

namespace {

using BigPtr = std::unique_ptr<TBigInteger>;

// Words run from least to most significant while the bytes are big-endian, so byte i of the number
// lands in b[31 - i]: the low byte of w[0] goes to b[31] and the low byte of w[1] to b[23].
BigPtr FromWords(const std::uint64_t w[4]) {
  TBytes b(32);
  for (int i = 0; i < 32; ++i) b[31 - i] = static_cast<Byte>(w[i / 8] >> (8 * (i % 8)));
  return TBigInteger::CreateFromBytes(b);
}

// Reverses FromWords. Padding to 32 bytes keeps the indexes valid for small numbers, so the
// modulus 3 gives {3, 0, 0, 0}.
void ToWords(const TBigInteger& x, std::uint64_t w[4]) {
  const TBytes b = x.GetBytesPadded(32);
  for (int i = 0; i < 4; ++i) {
    w[i] = 0;
    for (int j = 0; j < 8; ++j) w[i] |= static_cast<std::uint64_t>(b[31 - 8 * i - j]) << (8 * j);
  }
}

// A xorshift step: the state must start nonzero, since zero would stay zero. The fixed start value
// makes each run test the same numbers.
std::uint64_t Next(std::uint64_t& s) {
  s ^= s << 13, s ^= s >> 7, s ^= s << 17;
  return s;
}

}  // namespace

TEST(SafeGcd, InverseMatchesModInverse) {
  const char* const fixed[] = {
      "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",  // P-256 p
      "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",  // P-256 n
      "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",  // 2^255 - 19
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff43",  // 2^256 - 189
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2^256 - 1 (not prime)
      "3", "10001"};
  std::vector<BigPtr> moduli;
  for (const char* f : fixed) moduli.push_back(TBigInteger::CreateFromString(f, 16));
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int bits : {256, 255, 200, 129, 64, 20}) {
    std::uint64_t w[4] = {Next(state), Next(state), Next(state), Next(state)};
    // Cuts the number to the wanted length. For 200 bits, words 0 to 2 stay whole and w[3] keeps
    // its low 8 bits; for 129, w[2] keeps one bit and w[3] is cleared. Full words skip the mask,
    // so the shift stays below 64.
    for (int i = 0; i < 4; ++i) {
      const int low = 64 * i;
      if (low >= bits) w[i] = 0;
      else if (low + 64 > bits) w[i] &= (std::uint64_t{1} << (bits - low)) - 1;
    }
    // Setting the top bit makes the length exact, and the low bit makes the modulus odd, which the
    // algorithm requires.
    w[(bits - 1) / 64] |= std::uint64_t{1} << ((bits - 1) % 64);
    w[0] |= 1;
    moduli.push_back(FromWords(w));
  }
  for (const BigPtr& m : moduli) {
    SCOPED_TRACE("modulus " + m->ToStringRadix(16));
    std::uint64_t mw[4];
    ToWords(*m, mw);
    const QsSafeGcd::TModulus prepared = QsSafeGcd::Prepare(mw);
    std::vector<BigPtr> values;
    for (const char* v : {"0", "1", "2"}) values.push_back(TBigInteger::CreateFromString(v, 16));
    values.push_back(m->SubtractInt(1));
    // The highest power of two below m; for 10001 hex it equals m - 1, a harmless repeat.
    values.push_back(TBigInteger::CreateFromInt(1)->ShiftLeft(m->BitCount() - 1)->Modulo(*m));
    for (int i = 0; i < 20; ++i) {
      const std::uint64_t w[4] = {Next(state), Next(state), Next(state), Next(state)};
      values.push_back(FromWords(w)->Modulo(*m));
    }
    for (const BigPtr& a : values) {
      SCOPED_TRACE("value " + a->ToStringRadix(16));
      std::uint64_t aw[4], rw[4];
      ToWords(*a, aw);
      QsSafeGcd::Invert(rw, aw, prepared);
      // Zero has no inverse, but Invert must still return zero for it, so this case is settled
      // before ModInverse is asked.
      if (a->IsZero()) {
        EXPECT_TRUE(FromWords(rw)->IsZero());
        continue;
      }
      BigPtr expected;
      // Composite moduli, such as 2^256 - 1 with its factor 3, have nonzero values without an
      // inverse.
      try {
        expected = a->ModInverse(*m);
      } catch (const Exception&) {
        continue;  // no inverse: the result means nothing
      }
      EXPECT_EQ(FromWords(rw)->ToStringRadix(16), expected->ToStringRadix(16));
      // In place.
      QsSafeGcd::Invert(aw, aw, prepared);
      EXPECT_EQ(FromWords(aw)->ToStringRadix(16), expected->ToStringRadix(16));
    }
  }
}

}  // namespace safe_gcd_test
