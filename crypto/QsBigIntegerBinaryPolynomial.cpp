// TBigInteger as a polynomial over GF(2): the set-bit list of a field
// polynomial (a trinomial or pentanomial with a constant term), reduction,
// squaring, carry-less multiplication, inversion and division in GF(2^m).
//
// Guarantees: results are new, non-negative, normalised numbers of degree
// below m; reduction touches only the 3 or 5 terms of the field polynomial
// and ends below degree m for every term layout (also when a middle term
// lies within 32 of the degree); the set-bit list is built once under the
// polynomial's lock and only read afterwards, so one field polynomial serves
// several threads. Negative operands are refused with seInvalidInputArgs.
// Every temporary word array is wiped when released (TWipingAllocator).
#include <algorithm>
#include <utility>

#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsBigIntegerMag.h"

namespace {

using A = TBigIntegerAccess;
using QsBigIntegerMag::FromMag;
using QsBigIntegerMag::Trim;

// The magnitude of a non-negative operand.
TMag Operand(const TBigInteger& x) {
  bool negative = false;
  TMag m = QsBigIntegerMag::ToMag(x, negative);
  if (negative) QsUtils::RaiseError(seInvalidInputArgs);
  return m;
}

// The prepared set-bit list of a field polynomial.
const std::vector<int>& FieldTerms(const TBigInteger* p) {
  if (!p || !A::SetBitsPrepared(*p).load(std::memory_order_acquire)) QsUtils::RaiseError(seInvalidInputArgs);
  return A::SetBits(*p);
}

// Reduces w in place modulo the polynomial whose set-bit list is terms.
void ReduceWords(TMag& w, const std::vector<int>& terms) {
  const int m = terms.front();
  if (m == 0) {
    w.clear();
    return;
  }
  const int dN = m / 32;
  const int r = m % 32;
  if (static_cast<int>(w.size()) <= dN) return;
  w.resize(w.size() + 1, 0);  // room for the spill of the top-word step
  // z * x^(32j) = z * x^(32j - (m - p)) summed over the other terms p.
  const auto fold = [&w](int j, std::uint32_t z, int k) {
    const int n = k / 32;
    const int d = k % 32;
    w[static_cast<std::size_t>(j - n)] ^= z >> d;
    if (d) w[static_cast<std::size_t>(j - n - 1)] ^= z << (32 - d);
  };
  for (int j = static_cast<int>(w.size()) - 1; j > dN; --j) {
    // A term within 32 of the degree folds bits back into word j itself:
    // repeat until the word is clear.
    while (std::uint32_t z = w[static_cast<std::size_t>(j)]) {
      w[static_cast<std::size_t>(j)] = 0;
      for (std::size_t t = 1; t + 1 < terms.size(); ++t) fold(j, z, m - terms[t]);
      fold(j, z, m);
    }
  }
  // Word dN: the bits at and above x^m.
  for (;;) {
    std::uint32_t& top = w[static_cast<std::size_t>(dN)];
    const std::uint32_t zz = r ? top >> r : top;
    if (!zz) break;
    top = r ? top & ((1u << r) - 1) : 0;
    w[0] ^= zz;
    for (std::size_t t = 1; t + 1 < terms.size(); ++t) {
      const int p = terms[t];
      w[static_cast<std::size_t>(p / 32)] ^= zz << (p % 32);
      if (p % 32) w[static_cast<std::size_t>(p / 32 + 1)] ^= zz >> (32 - p % 32);
    }
  }
  Trim(w);
}

// Carry-less product of two word arrays.
TMag ClMulWords(const TMag& a, const TMag& b) {
  TMag r(a.size() + b.size() + 4, 0);
  const auto word = [](const TMag& x, std::size_t i) { return i < x.size() ? x[i] : 0u; };
  std::uint32_t out[4];
  for (std::size_t i = 0; i < a.size(); i += 2)
    for (std::size_t j = 0; j < b.size(); j += 2) {
      TBigInteger::ClMul64(word(a, i + 1), a[i], word(b, j + 1), b[j], out);
      for (std::size_t k = 0; k < 4; ++k) r[i + j + k] ^= out[k];
    }
  Trim(r);
  return r;
}

// Bits of a nibble spread to the even positions of a byte.
const std::uint8_t SpreadNibble[16] = {0, 1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84, 85};

std::uint32_t SpreadHalfWord(std::uint32_t h) {
  std::uint32_t r = 0;
  for (int n = 0; n < 4; ++n) r |= static_cast<std::uint32_t>(SpreadNibble[(h >> (4 * n)) & 15]) << (8 * n);
  return r;
}

int BitLengthOf(const TMag& x) {
  for (std::size_t i = x.size(); i-- > 0;)
    if (x[i]) return static_cast<int>(32 * i) + TBigInteger::HighestBit(x[i]);
  return 0;
}

void ShiftRightOneBit(TMag& x) {
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (x[i] >> 1) | (i + 1 < x.size() ? x[i + 1] << 31 : 0u);
}

void XorInto(TMag& x, const TMag& y) {
  for (std::size_t i = 0; i < y.size(); ++i) x[i] ^= y[i];
}

}  // namespace

void TBigInteger::PrepareSetBits() const {
  if (SetBitsPrepared.load(std::memory_order_acquire)) return;
  TLock guard(Lock);
  if (SetBitsPrepared.load(std::memory_order_relaxed)) return;
  SetBits.clear();
  bool negative = false;
  const TMag m = QsBigIntegerMag::ToMag(*this, negative);
  std::vector<int> bits;
  if (!negative)
    for (int i = static_cast<int>(m.size()) * 32 - 1; i >= 0; --i)
      if ((m[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1u) bits.push_back(i);
  // A field polynomial is a trinomial or pentanomial ending in the
  // constant term.
  if ((bits.size() != 3 && bits.size() != 5) || bits.back() != 0) QsUtils::RaiseError(seInvalidInputArgs);
  SetBits = std::move(bits);
  SetBitsPrepared.store(true, std::memory_order_release);
}

std::vector<int> TBigInteger::GetSetBits() const {
  PrepareSetBits();
  return SetBits;
}

std::unique_ptr<TBigInteger> TBigInteger::PolyReduce(const TBigInteger* p) const {
  const std::vector<int>& terms = FieldTerms(p);
  TMag w = Operand(*this);
  ReduceWords(w, terms);
  return FromMag(false, w);
}

std::unique_ptr<TBigInteger> TBigInteger::PolyModSquare(const TBigInteger* p) const {
  const std::vector<int>& terms = FieldTerms(p);
  const TMag a = Operand(*this);
  TMag w(2 * a.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    w[2 * i] = SpreadHalfWord(a[i] & 0xFFFFu);
    w[2 * i + 1] = SpreadHalfWord(a[i] >> 16);
  }
  Trim(w);
  ReduceWords(w, terms);
  return FromMag(false, w);
}

std::unique_ptr<TBigInteger> TBigInteger::PolyModMultiply(const TBigInteger& b, const TBigInteger* p) const {
  if (&b == this) return PolyModSquare(p);
  const std::vector<int>& terms = FieldTerms(p);
  TMag w = ClMulWords(Operand(*this), Operand(b));
  ReduceWords(w, terms);
  return FromMag(false, w);
}

std::unique_ptr<TBigInteger> TBigInteger::PolyModInverse(const TBigInteger* p) const {
  const std::vector<int>& terms = FieldTerms(p);
  const TMag pm = Operand(*p);
  const std::size_t n = pm.size();
  TMag u = Operand(*this);
  ReduceWords(u, terms);
  u.resize(n, 0);
  TMag v = pm;
  TMag b(n, 0);
  TMag c(n, 0);
  b[0] = 1;
  int uLen = BitLengthOf(u);
  int vLen = BitLengthOf(v);
  for (;;) {
    while (uLen > 0 && !(u[0] & 1u)) {
      ShiftRightOneBit(u);
      if (b[0] & 1u) XorInto(b, pm);
      ShiftRightOneBit(b);
      --uLen;
    }
    if (uLen <= 32) {
      if (u[0] == 0) QsUtils::RaiseError(seInvalidInputArgs);
      if (u[0] == 1) break;
    }
    if (uLen < vLen) {
      std::swap(u, v);
      std::swap(b, c);
      std::swap(uLen, vLen);
    }
    XorInto(u, v);
    XorInto(b, c);
    if (uLen == vLen) uLen = BitLengthOf(u);
  }
  Trim(b);
  return FromMag(false, b);
}

std::unique_ptr<TBigInteger> TBigInteger::PolyModDivide(const TBigInteger& b, const TBigInteger* p) const {
  const std::unique_ptr<TBigInteger> inverse = b.PolyModInverse(p);
  return PolyModMultiply(*inverse, p);
}

void TBigInteger::ClMul32(std::uint32_t a, std::uint32_t b, std::uint32_t& hi, std::uint32_t& lo) {
  // Multiples of a's low 30 bits by the polynomials 0..7 (each fits 32 bits).
  const std::uint32_t a30 = a & 0x3FFFFFFFu;
  std::uint32_t table[8];
  table[0] = 0;
  table[1] = a30;
  table[2] = a30 << 1;
  table[3] = table[2] ^ a30;
  table[4] = a30 << 2;
  table[5] = table[4] ^ a30;
  table[6] = table[4] ^ table[2];
  table[7] = table[6] ^ a30;
  std::uint64_t r = 0;
  for (int shift = 0; shift < 32; shift += 3) r ^= static_cast<std::uint64_t>(table[(b >> shift) & 7u]) << shift;
  if (a & 0x40000000u) r ^= static_cast<std::uint64_t>(b) << 30;
  if (a & 0x80000000u) r ^= static_cast<std::uint64_t>(b) << 31;
  hi = static_cast<std::uint32_t>(r >> 32);
  lo = static_cast<std::uint32_t>(r);
}

void TBigInteger::ClMul64(std::uint32_t aHi, std::uint32_t aLo, std::uint32_t bHi, std::uint32_t bLo,
                          std::uint32_t out[4]) {
  std::uint32_t hh1, hh0, ll1, ll0, mm1, mm0;
  ClMul32(aHi, bHi, hh1, hh0);
  ClMul32(aLo, bLo, ll1, ll0);
  ClMul32(aHi ^ aLo, bHi ^ bLo, mm1, mm0);
  mm0 ^= hh0 ^ ll0;
  mm1 ^= hh1 ^ ll1;
  out[0] = ll0;
  out[1] = ll1 ^ mm0;
  out[2] = hh0 ^ mm1;
  out[3] = hh1;
}

int TBigInteger::HighestBit(std::uint32_t word) { return word ? 32 - __builtin_clz(word) : 0; }
