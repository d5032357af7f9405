// Constant-time scalar multiplication on the prime-field and binary-field
// curves (all but P-256 and Curve25519) over the fixed-width fields of
// QsECFieldFp and QsECFieldF2m, and the constant-time ECDSA s value.
//
// Guarantees:
// - MulPoint never branches on, nor indexes memory by, the scalar or the
//   points it computes: the scalar (or n - k when k is even, picked by a
//   mask) is recoded into a fixed number of odd signed 4-bit digits; every
//   table row is read for every digit and combined under masks; each
//   addition is computed together with the doubling and the infinity case
//   and the right one is picked by masks (no exceptional case gives a
//   wrong sum); the result goes to affine form by the constant-time
//   inversion and is negated under a mask. The only data-dependent output
//   is the returned verdict.
// - MulAddPublic (signature verification, subgroup checks) sees public
//   values only and runs in variable time.
// - Prime curves use Jacobian coordinates, binary curves Lopez-Dahab
//   coordinates (any A).
// - Objects are immutable after construction and may be shared by threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "keys/curves/QsECFieldFp.h"
#include "rtl/RtlTypes.h"

class TQsECFieldCurve {
 public:
  virtual ~TQsECFieldCurve() = default;

  // y^2 = x^3 + a x + b over GF(p), subgroup order n (big-endian numbers;
  // a and b below p). EQsError seInvalidInputArgs for a modulus the field
  // refuses.
  static std::unique_ptr<TQsECFieldCurve> CreatePrime(const TBytes& p, const TBytes& a, const TBytes& b,
                                                      const TBytes& n);
  // y^2 + x y = x^3 + a x^2 + b over GF(2^m) with the reduction polynomial
  // (one bit per term), subgroup order n. portable: the shift-and-xor
  // multiplication even where the CPU has carry-less multiply.
  static std::unique_ptr<TQsECFieldCurve> CreateBinary(const TBytes& polynomial, const TBytes& a, const TBytes& b,
                                                       const TBytes& n, bool portable = false);

  // Octets of one coordinate (the field's encoding length).
  virtual int FieldBytes() const = 0;
  // Octets of a scalar: the length of n.
  int ScalarBytes() const { return static_cast<int>(Order.size()); }

  // x, y := the affine k * (px, py). k is ScalarBytes() octets, below n;
  // (px, py) is FieldBytes() octets each, a point of the curve of order n
  // (other input gives a meaningless but harmless result). False (x, y
  // unspecified) when the result is infinity (k = 0).
  virtual bool MulPoint(const std::uint8_t* k, const std::uint8_t* px, const std::uint8_t* py, std::uint8_t* x,
                        std::uint8_t* y) const = 0;

  // x, y := the affine a * P + b * Q for the width-5 NAF digits of a and b
  // (least significant first, each odd in -15..15 or 0; either list may be
  // empty) and the affine points P = (px, py), Q = (qx, qy) (FieldBytes()
  // octets each). Variable time: public values only. Answers 1 (x, y
  // set), 0 when the sum is infinity, -1 when P or Q (with digits) has an
  // odd multiple 3P ... 15P at infinity (a point of small order; no sum).
  virtual int MulAddPublic(const std::vector<int>& a, const std::uint8_t* px, const std::uint8_t* py,
                            const std::vector<int>& b, const std::uint8_t* qx, const std::uint8_t* qy,
                            std::uint8_t* x, std::uint8_t* y) const = 0;

 protected:
  TBytes Order;  // n, big-endian, without leading zeros
  int OrderBits = 0;
};

// The ECDSA s = k^-1 (e + d r) mod n in constant time for the field of the
// prime order n: e, d, k and r are order.Bytes() octets each, below n (k
// not 0); s gets order.Bytes() octets. False when s is 0.
bool QsECFieldSign(const TQsECFieldFp& order, const std::uint8_t* e, const std::uint8_t* d, const std::uint8_t* k,
                   const std::uint8_t* r, std::uint8_t* s);
