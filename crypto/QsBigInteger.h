// TBigInteger: the arbitrary-precision signed integer of the transport
// library, with its modular arithmetic, probable primes and GF(2)
// polynomial arithmetic.
//
// Representation: 32-bit words in two's complement, least significant first;
// UsedLength words carry the value and the word after them is the sign word
// (0 or all ones). Every operation that builds a number returns a canonical
// form (non-negative values without zero top words, zero as one zero word,
// negative values in the shortest form whose top used word is non-zero), so
// equal values have equal words; the one exception is CreateFromBytesFixed,
// whose numbers keep the width of their octets (comparison and arithmetic
// read every number by its value, so they serve as any other). Operations returning numbers hand out new
// objects the caller owns; operands stay unchanged unless an operation says
// it works in place.
//
// Guarantees:
// - Every word array of a number, and every temporary array the arithmetic
//   uses, is overwritten with zeros before its memory is released (also
//   when an array grows), so no key material stays in freed memory.
// - ModPow with an odd modulus runs in Montgomery form (64-bit limbs, or
//   52-bit limbs on AVX-512 IFMA for 1024- to 4096-bit moduli, with equal
//   results) with a fixed window whose table is read without
//   secret-dependent addresses or branches; the sequence of operations
//   depends only on the lengths of the modulus and the exponent. An even
//   modulus uses Barrett reduction.
// - RSAPrivateCRT works on numbers of the moduli's fixed widths (no
//   trimming, comparison, division or branch on a secret value); only the
//   verdict of its fault check is public.
// - Probable-prime witnesses come from the module's generator, which draws
//   from the operating system; prime candidates mix the caller's source with
//   the operating system's generator, so a weak caller source cannot make
//   them predictable. Witnesses are drawn in [2, v - 2].
// - The Barrett cache, the Montgomery cache and the set-bit list of a number
//   are built once under the number's lock; one modulus or field polynomial
//   object can serve several threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QsPersistent.h"
#include "crypto/QsCryptoBytes.h"
#include "rtl/Bcd.h"
#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"

class IQsRandom;

// std::allocator that zeroes memory before releasing it.
template <class T>
struct TWipingAllocator {
  using value_type = T;
  TWipingAllocator() = default;
  template <class U>
  TWipingAllocator(const TWipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    QsCryptoBytes::SecureZero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TWipingAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const TWipingAllocator<U>&) const { return false; }
};

using TBigWords = std::vector<std::uint32_t, TWipingAllocator<std::uint32_t>>;

struct TMontgomeryContext;

class TBigInteger : public TQsPersistent {
 public:
  // ---- construction (Create: an empty number, used length 0)
  TBigInteger();
  TBigInteger(const TBigInteger&) = delete;
  TBigInteger& operator=(const TBigInteger&) = delete;
  ~TBigInteger() override;

  static std::unique_ptr<TBigInteger> Create();
  static std::unique_ptr<TBigInteger> CreateFromInt(std::int64_t value);
  // With isUnsigned the 64 bits are an unsigned number.
  static std::unique_ptr<TBigInteger> CreateFromInt64(std::uint64_t value, bool isUnsigned);
  // The same words (spare ones included) and used length; no caches.
  static std::unique_ptr<TBigInteger> CreateCopy(const TBigInteger& other);
  // Text in a radix (digits 0-9, A-Z, any letter case, blanks at both ends
  // ignored, a leading '-'). An empty text gives 0.
  static std::unique_ptr<TBigInteger> CreateFromString(const std::string& text, int radix);
  // Unsigned big-endian bytes.
  static std::unique_ptr<TBigInteger> CreateFromBytes(const TBytes& bytes);
  static std::unique_ptr<TBigInteger> CreateFromBytesRange(const TBytes& bytes, int offset, int count);
  // Unsigned big-endian bytes at the fixed width of ceil(size / 4) words,
  // zero top words kept (at least one word): no branch or address depends
  // on the octets, for secret values such as a shared point, whose leading
  // zeros must not show. GetBytesPadded(size) gives the octets back the
  // same way.
  static std::unique_ptr<TBigInteger> CreateFromBytesFixed(const TBytes& bytes);
  // Words most significant first.
  static std::unique_ptr<TBigInteger> CreateFromWords(const std::vector<std::uint32_t>& words);
  // All stored digits of the packed decimal as one integer (sign and places
  // ignored).
  static std::unique_ptr<TBigInteger> CreateFromBcd(const TBcd& bcd);

  // ---- TQsPersistent
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Copies words and used length of another TBigInteger; other sources go to
  // the base class.
  void Assign(const TQsPersistent* source) override;

  // ---- copying and clearing (in place)
  void SetZero();
  // Drops zero top words of a non-negative value.
  void Normalize();

  // ---- sign and comparison
  bool IsNegative() const;
  // Zero, negative or empty.
  bool IsNonPositive() const;
  bool IsZero() const;
  // False for nullptr.
  bool Equals(const TBigInteger* b) const;
  bool NotEquals(const TBigInteger* b) const { return !Equals(b); }
  bool GreaterThan(const TBigInteger& b) const { return Compare(*this, b) > 0; }
  bool LessThan(const TBigInteger& b) const { return Compare(*this, b) < 0; }
  bool GreaterOrEqual(const TBigInteger& b) const { return Compare(*this, b) >= 0; }
  bool LessOrEqual(const TBigInteger& b) const { return Compare(*this, b) <= 0; }
  std::unique_ptr<TBigInteger> Max(const TBigInteger& b) const;
  std::unique_ptr<TBigInteger> Min(const TBigInteger& b) const;
  // -1, 0 or 1.
  static int Compare(const TBigInteger& a, const TBigInteger& b);

  // ---- addition
  std::unique_ptr<TBigInteger> Add(const TBigInteger& b) const;
  std::unique_ptr<TBigInteger> AddInt(std::int64_t b) const;
  std::unique_ptr<TBigInteger> Subtract(const TBigInteger& b) const;
  std::unique_ptr<TBigInteger> SubtractInt(std::int64_t b) const;
  std::unique_ptr<TBigInteger> Negate() const;
  std::unique_ptr<TBigInteger> Abs() const;

  // ---- multiplication and division (a zero divisor raises EZeroDivide)
  std::unique_ptr<TBigInteger> Multiply(const TBigInteger& b) const;
  std::unique_ptr<TBigInteger> MultiplyInt(std::int64_t b) const;
  // Quotient truncated toward zero.
  std::unique_ptr<TBigInteger> Divide(const TBigInteger& b) const;
  // Least non-negative residue modulo |b|.
  std::unique_ptr<TBigInteger> Modulo(const TBigInteger& b) const;
  std::unique_ptr<TBigInteger> ModuloInt(std::int64_t b) const;
  // |dividend| divided by |divisor| (the divisor of at least two words for
  // MultiWordDivide, exactly one for SingleWordDivide): the quotient and the
  // remainder objects receive non-negative values.
  static void MultiWordDivide(const TBigInteger& dividend, const TBigInteger& divisor, TBigInteger& quotient,
                              TBigInteger& remainder);
  static void SingleWordDivide(const TBigInteger& dividend, std::uint32_t divisor, TBigInteger& quotient,
                               TBigInteger& remainder);

  // ---- shifts and bits
  std::unique_ptr<TBigInteger> ShiftLeft(int n) const;
  // Arithmetic: floor(value / 2^n).
  std::unique_ptr<TBigInteger> ShiftRight(int n) const;
  // Shift a word array in place; return the new used length.
  static int ShiftLeftWords(TBigWords& words, int usedLength, int n);
  static int ShiftRightWords(TBigWords& words, int n);
  void ShiftRightOne();
  void SetBit(int bit);
  bool TestBit(int bit) const;
  // Bit length of a non-negative value (seNegativeUnderflow for a negative
  // one); trims zero top words of this number.
  int BitCount();
  int BitCount() const;
  bool IsOdd() const;
  std::unique_ptr<TBigInteger> BitOr(const TBigInteger& b) const;
  std::unique_ptr<TBigInteger> BitAnd(const TBigInteger& b) const;
  std::unique_ptr<TBigInteger> BitXor(const TBigInteger& b) const;
  void XorWith(const TBigInteger& b);

  // ---- conversion
  std::string ToString() const { return ToStringRadix(10); }
  std::string ToStringRadix(int radix) const;
  // The low 64 bits of the two's complement value (exact for every value
  // that fits a signed 64-bit integer).
  std::int64_t ToInt64() const;
  std::int32_t ToInt32() const;
  TBytes GetBytes() const { return GetBytesPadded(-1); }
  // The magnitude big-endian in length octets (seInvalidInputArgs when it
  // does not fit or length is 0 or below -1; -1: the minimal octets, one
  // at least); a fixed length examines every octet of every word, whatever
  // the value's leading zero octets. seNegativeUnderflow when negative.
  TBytes GetBytesPadded(int length) const;
  TBytes GetBytesLE() const;
  std::vector<std::uint32_t> GetWords() const;
  static int WriteBytesLE(const TBigInteger& value, TBytes& bytes, int offset);
  static TBytes ReverseBytes(const TBytes& bytes, int offset, int count);
  static TBytes ReverseAllBytes(const TBytes& bytes);

  // ---- modular arithmetic and primes
  void PrepareBarrett() const;
  // Drops the Barrett and Montgomery caches and the set-bit list.
  void ClearCache();
  // x mod m by Barrett's method; m must be prepared (seInvalidInputArgs).
  static std::unique_ptr<TBigInteger> BarrettReduce(const TBigInteger& x, const TBigInteger& m);
  // a * b mod m by BarrettReduce (m prepared first when it is not).
  static std::unique_ptr<TBigInteger> ModMultiply(const TBigInteger& a, const TBigInteger& b, const TBigInteger& m);
  // a * b mod m, the value of Multiply then Modulo; for an odd m > 1 and
  // 0 <= a, b < m by two Montgomery products on the modulus' cached
  // constants (no division, no branch or address on the values), else by
  // Multiply and Modulo.
  static std::unique_ptr<TBigInteger> ModMultiplyOdd(const TBigInteger& a, const TBigInteger& b,
                                                     const TBigInteger& m);
  // The CRT recombination m2 + q ((m1 - m2) invQ mod p) for m1 < p, m2 < q,
  // an odd p > 1 and invQ = q^-1 mod p: no comparison, division or skipped
  // limb (reductions by Montgomery products, the difference corrected by a
  // mask, the product over fixed widths). seInvalidInputArgs for a negative
  // operand, an even p or m2 wider than q.
  static std::unique_ptr<TBigInteger> CRTCombine(const TBigInteger& m1, const TBigInteger& m2, const TBigInteger& p,
                                                 const TBigInteger& q, const TBigInteger& invQ);
  // The RSA private operation with the Chinese remainder theorem on
  // numbers of fixed width, for secret operands. c (the octets of a value
  // below n, which the caller has checked) is multiplied by blind mod n,
  // raised to d by its halves (dp mod p, dq mod q), recombined with
  // invQ = q^-1 mod p, reduced mod n and multiplied by unblind mod n; the
  // result comes back as length octets, length the octet length of n.
  // blind and unblind (length octets) hold the blinding pair in the form
  // RSABlindingForm gives (so each product with them is one Montgomery
  // product); they are first squared mod n in place, staying in that form,
  // when square is set. With check, the value before unblinding
  // raised to e must give the blinded input again, else seBrokenKey. Every
  // secret number is held at the width of its modulus (n, p or q, as
  // stored) and handled by Montgomery products and masks: the sequence of
  // operations and the addresses depend on those widths only; only the
  // verdict of the check is public. seInvalidInputArgs for a negative
  // operand, a modulus that is even or 1, an exponent wider than its prime
  // or octet strings of another length.
  static TBytes RSAPrivateCRT(const TBytes& c, TBytes& blind, TBytes& unblind, bool square, const TBigInteger& n,
                              const TBigInteger& e, const TBigInteger& p, const TBigInteger& q,
                              const TBigInteger& dp, const TBigInteger& dq, const TBigInteger& invQ, bool check);
  // value (length octets of a number below n, length n's octet length) in
  // place as value * 2^(64 k) mod n, k the count of n's 64-bit limbs: the
  // form RSAPrivateCRT keeps its blinding pair in. One Montgomery product,
  // no branch or address on value's octets. seInvalidInputArgs for a
  // modulus that is negative, even or 1, or octets of another length.
  static void RSABlindingForm(TBytes& value, const TBigInteger& n);
  // this^e mod m (seNotPositiveExponents for a negative base or exponent;
  // a negative modulus acts as its absolute value; exponent 0 gives 1). An
  // odd modulus runs in Montgomery form and is never prepared for Barrett
  // reduction (that division's time depends on the modulus).
  std::unique_ptr<TBigInteger> ModPow(const TBigInteger& e, const TBigInteger& m) const;
  // this^e mod m, the value of ModPow, for a secret exponent (a Diffie-
  // Hellman private value), as the octets of m's length, leading zero
  // octets kept: the exponent is read at its stored width (a number of
  // CreateFromBytesFixed keeps its leading zero words) and the result is
  // never trimmed, so no branch or address depends on the exponent's or
  // the result's value; the work depends on the widths of m and e only.
  // seInvalidInputArgs for a negative operand or a modulus that is even or
  // 1.
  TBytes ModPowFixed(const TBigInteger& e, const TBigInteger& m) const;
  // this^e mod m, the value of ModPow, for a public exponent (an RSA public
  // exponent): with an odd modulus above 1 and a non-negative base, squarings
  // and one Montgomery product per set bit of e below its top bit, so the
  // sequence depends on e's bits and the modulus' width only and never on
  // the base (which may be secret). Other operands go to ModPow.
  std::unique_ptr<TBigInteger> ModPowPublic(const TBigInteger& e, const TBigInteger& m) const;
  // r1 := b1^e1 mod m1 and r2 := b2^e2 mod m2, the results and errors of
  // two ModPow calls; when both moduli are odd and of one size the IFMA
  // kernel serves, the two exponentiations run interleaved (the halves of
  // an RSA private operation with the Chinese remainder theorem), with the
  // same constant-time guarantees, the work then depending on the lengths
  // of the moduli and of the longer exponent.
  static void ModPowPair(const TBigInteger& b1, const TBigInteger& e1, const TBigInteger& m1, const TBigInteger& b2,
                         const TBigInteger& e2, const TBigInteger& m2, std::unique_ptr<TBigInteger>& r1,
                         std::unique_ptr<TBigInteger>& r2);
  // this^-1 mod m in [0, m) (seValueHasNoInverse when there is none).
  std::unique_ptr<TBigInteger> ModInverse(const TBigInteger& m) const;
  static std::unique_ptr<TBigInteger> GCD(const TBigInteger& a, const TBigInteger& b);
  // In place: a random value of exactly n bits (n a multiple of 32 sets the
  // top two bits); "Internal Error" without a source. n below 1 gives 0.
  void GenRandomBits(int n, IQsRandom* random);
  // A probable prime of the bit count (at least 2, else seInvalidInputArgs).
  static std::unique_ptr<TBigInteger> GenPseudoPrime(int bits, int confidence, IQsRandom* random);
  bool IsProbablePrime(int confidence) const;
  bool RabinMillerTest(int confidence) const;

  // ---- GF(2) polynomials (bit i = coefficient of x^i)
  // Builds the list of set-bit positions (highest first); a polynomial with
  // other than 3 or 5 terms, or without the constant term, raises
  // seInvalidInputArgs and leaves the list empty.
  void PrepareSetBits() const;
  std::vector<int> GetSetBits() const;
  // Results are new numbers below the degree of p. p must be prepared
  // (PrepareSetBits); a null or unprepared p, a negative operand and the
  // inverse of an element that reduces to 0 raise seInvalidInputArgs.
  std::unique_ptr<TBigInteger> PolyReduce(const TBigInteger* p) const;
  std::unique_ptr<TBigInteger> PolyModSquare(const TBigInteger* p) const;
  std::unique_ptr<TBigInteger> PolyModMultiply(const TBigInteger& b, const TBigInteger* p) const;
  std::unique_ptr<TBigInteger> PolyModInverse(const TBigInteger* p) const;
  std::unique_ptr<TBigInteger> PolyModDivide(const TBigInteger& b, const TBigInteger* p) const;
  // Carry-less products: hi:lo of a 32 x 32 product; out[0..3] (least
  // significant first) of a 64 x 64 product of (aHi:aLo) and (bHi:bLo).
  static void ClMul32(std::uint32_t a, std::uint32_t b, std::uint32_t& hi, std::uint32_t& lo);
  static void ClMul64(std::uint32_t aHi, std::uint32_t aLo, std::uint32_t bHi, std::uint32_t bLo,
                      std::uint32_t out[4]);
  // Bit length of a word (0 for 0).
  static int HighestBit(std::uint32_t word);

  // ---- raw state (read by the arithmetic and by tests)
  int UsedLength() const { return Used; }
  const TBigWords& Words() const { return Data; }

 private:
  friend struct TBigIntegerAccess;
  TBigWords Data;
  int Used = 0;
  mutable TCriticalSection Lock;
  // Barrett cache: floor(2^(64k) / value), k the used length.
  mutable std::atomic<bool> BarrettPrepared{false};
  mutable std::unique_ptr<TBigInteger> BarrettConstant;
  // Montgomery cache (odd moduli).
  mutable std::atomic<bool> MontPrepared{false};
  mutable std::unique_ptr<TMontgomeryContext> Mont;
  // Set-bit list of a field polynomial.
  mutable std::atomic<bool> SetBitsPrepared{false};
  mutable std::vector<int> SetBits;
};

namespace QsBigInteger {

// Module start-up: creates the module's random source for the primality
// test; Finalize releases it.
void Initialize();
void Finalize();

}  // namespace QsBigInteger
