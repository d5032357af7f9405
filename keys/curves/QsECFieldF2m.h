// Constant-time arithmetic in GF(2^m), m up to 576, for the binary-field
// curves: polynomial basis modulo the curve's reduction polynomial.
//
// Elements are a fixed number of 64-bit words (chosen from m when the field
// is built). Guarantees:
// - No branch and no memory index depends on element values: products come
//   from the carry-less multiply instruction (when the CPU has it, chosen
//   when the field is built) or from a masked shift-and-xor loop; squaring
//   spreads bits with shifts and masks; reduction folds words at the
//   polynomial's (public) term positions; inversion is a^(2^m - 2) by a
//   fixed Itoh-Tsujii chain that depends on m only.
// - Results are always reduced (below 2^m).
// - The field object is immutable after construction and may be shared by
//   threads.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/RtlTypes.h"

// A field element: Words() little-endian words used, the rest zero.
struct TQsECF2mElement {
  static constexpr int MaxWords = 9;
  std::uint64_t V[MaxWords] = {};
};

class TQsECFieldF2m {
 public:
  using TElement = TQsECF2mElement;

  // The field of the big-endian reduction polynomial (one bit per term,
  // leading zero octets allowed). EQsError seInvalidInputArgs unless its
  // degree m is 2..576 and its constant term is 1. portable forces the
  // shift-and-xor multiplication (for tests and benchmarks).
  explicit TQsECFieldF2m(const TBytes& polynomial, bool portable = false);

  int Degree() const { return M; }
  int Words() const { return N; }
  // Octets of one encoded element: (m + 7) / 8.
  int Bytes() const { return (M + 7) / 8; }
  // Whether products use the carry-less multiply instruction.
  bool UsesClmul() const { return Clmul; }

  // r := the big-endian polynomial in[0..length) reduced; length at most
  // 8 * Words().
  void FromBytes(const std::uint8_t* in, int length, TElement& r) const;
  // out[0..Bytes()) := the big-endian value of a.
  void ToBytes(const TElement& a, std::uint8_t* out) const;

  void Zero(TElement& r) const { r = TElement(); }
  void One(TElement& r) const;
  // r := a + b, a * b, a^2; r may alias an operand.
  void Add(const TElement& a, const TElement& b, TElement& r) const;
  void Mul(const TElement& a, const TElement& b, TElement& r) const;
  void Sqr(const TElement& a, TElement& r) const;
  // r := a^-1 (0 for 0); r may alias a.
  void Inv(const TElement& a, TElement& r) const;
  // All ones when a is zero, else 0.
  std::uint64_t IsZero(const TElement& a) const;
  // r := mask ? a : r (mask all ones or 0).
  static void Select(TElement& r, const TElement& a, std::uint64_t mask);

 private:
  int M = 0;                 // degree
  int N = 0;                 // words per element
  std::vector<int> LowTerms;  // exponents below m of the polynomial's terms
  int Passes = 1;            // folding passes a full reduction needs
  bool Clmul = false;

  // c[0..2N) := c reduced into c[0..N) (the rest zero).
  void Reduce(std::uint64_t* c) const;
};
