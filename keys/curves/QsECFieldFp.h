// Constant-time arithmetic modulo an odd prime of up to 576 bits (the
// prime-field curves other than P-256, and the group orders for ECDSA).
//
// Elements are a fixed number of 64-bit limbs (chosen from the modulus's
// bit length when the field is built) in Montgomery form. Guarantees:
// - Every operation runs the same instructions and touches the same memory
//   whatever the element values: multiplication is CIOS Montgomery with a
//   masked final subtraction, addition and subtraction correct by masks,
//   and inversion is Fermat's a^(p-2) with a fixed window over the public
//   exponent. Only the modulus (public) shapes loops and branches.
// - Results are always fully reduced into [0, p).
// - The field object is immutable after construction and may be shared by
//   threads.
#pragma once

#include <cstdint>

#include "rtl/RtlTypes.h"

// A field element: Limbs() little-endian limbs used, the rest zero.
struct TQsECFpElement {
  static constexpr int MaxLimbs = 9;
  std::uint64_t V[MaxLimbs] = {};
};

class TQsECFieldFp {
 public:
  using TElement = TQsECFpElement;

  // The field modulo the big-endian modulus (leading zero octets allowed).
  // EQsError seInvalidInputArgs unless it is odd, above 3 and at most
  // 64 * MaxLimbs bits. The modulus must be prime for Inv.
  explicit TQsECFieldFp(const TBytes& modulus);

  // Limbs per element; octets of one encoded element (the modulus's length).
  int Limbs() const { return N; }
  int Bytes() const { return ByteLength; }

  // r := the element of the big-endian number in[0..length) reduced modulo
  // p; length at most 8 * Limbs().
  void FromBytes(const std::uint8_t* in, int length, TElement& r) const;
  // out[0..Bytes()) := the big-endian canonical value of a.
  void ToBytes(const TElement& a, std::uint8_t* out) const;

  void Zero(TElement& r) const;
  void One(TElement& r) const;
  // r := a + b, a - b, -a, a * b, a^2; r may alias an operand.
  void Add(const TElement& a, const TElement& b, TElement& r) const;
  void Sub(const TElement& a, const TElement& b, TElement& r) const;
  void Neg(const TElement& a, TElement& r) const;
  void Mul(const TElement& a, const TElement& b, TElement& r) const;
  void Sqr(const TElement& a, TElement& r) const { Mul(a, a, r); }
  // r := a^-1 (0 for 0); r may alias a.
  void Inv(const TElement& a, TElement& r) const;
  // All ones when a is zero, else 0.
  std::uint64_t IsZero(const TElement& a) const;
  // All ones when a == b, else 0.
  std::uint64_t Equal(const TElement& a, const TElement& b) const;
  // r := mask ? a : r (mask all ones or 0).
  static void Select(TElement& r, const TElement& a, std::uint64_t mask);

 private:
  int N = 0;           // limbs
  int ByteLength = 0;  // octets of the modulus
  std::uint64_t P[TQsECFpElement::MaxLimbs] = {};
  std::uint64_t PInv = 0;  // -p^-1 mod 2^64
  TElement R2;             // R^2 mod p (plain), R = 2^(64 N)
  TElement RModP;          // R mod p (the Montgomery one)
  TElement PMinus2;        // the inversion exponent (plain)
  int PBits = 0;

  // r := a + b - (p when the sum reaches p); a, b below p.
  void AddPlain(const TElement& a, const TElement& b, TElement& r) const;
};
