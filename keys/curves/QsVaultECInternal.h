// Helpers shared by the EC key-class sources (not part of the keys layer's
// interface): wiping, masked byte selection and the two scalar
// multiplications of the big-number curves.
#pragma once

#include <cstdint>
#include <memory>

#include "keys/curves/QsECFieldCurve.h"
#include "keys/curves/QsVaultEC.h"

namespace QsECInternal {

// Overwrites the bytes with zeros in a way the compiler keeps.
void Wipe(TBytes& bytes);

// 0xFF when a == b, else 0x00, without a branch.
std::uint8_t MaskEqual(std::uint32_t a, std::uint32_t b);

// target := mask ? source : target, byte by byte (mask 0xFF or 0x00; equal
// sizes).
void MaskedCopy(TBytes& target, const TBytes& source, std::uint8_t mask);

// All ones when the big-endian a (n.size() octets) lies in [1, n - 1],
// else zero: a subtraction and an OR over every octet, no branch on a.
std::uint32_t InRangeMask(const Byte* a, const TBytes& n);

// The scalar k (>= 0) of a secret multiplication as length octets (N's
// octet length), reduced modulo N. A scalar in [1, N-1] (every private
// value) is read at a fixed width and checked by masks, and only that
// verdict is public; any other (0, N or more: not a private value) is
// reduced by the big numbers, and a multiple of N raises sePointInfinitive.
TBytes SecretScalarOctets(const TBigInteger& k, const TBigInteger& n, int length);

// The affine point (x, y) of a secret multiplication's result (a shared
// point), its coordinates numbers of the octets' fixed width
// (TBigInteger::CreateFromBytesFixed): no trimming shows their leading
// zeros.
std::unique_ptr<TQsECPointBI> SecretResultPoint(const TBytes& x, const TBytes& y);

// k * point by the width-5 NAF (variable time; public scalars only). point
// must be affine. The result may be projective or infinity.
std::unique_ptr<TQsECPointBI> MulPointWNAF(TQsECCryptographyBI& curve, const TQsECPointBI& point,
                                           const TBigInteger& k);

// a * p + b * q by interleaved width-5 NAFs with shared doublings
// (variable time; public scalars only). p and q must be affine. The result
// may be projective or infinity.
std::unique_ptr<TQsECPointBI> MulAddPublic(TQsECCryptographyBI& curve, const TQsECPointBI& p, const TBigInteger& a,
                                           const TQsECPointBI& q, const TBigInteger& b);

// The constant-time arithmetic of the curve's parameters;
// seECCryptographyNotInitialized when one is absent.
std::unique_ptr<TQsECFieldCurve> FieldCurve(const TQsECCryptographyBI& curve);

// k * point for a secret k on the constant-time fields (QsECFieldCurve):
// k taken by SecretScalarOctets, (k mod N) recoded into a fixed number of odd signed digits, a table of
// odd multiples scanned with masks, masked special cases and a masked final
// negation. point must be of order N (points of binary curves other than G
// are checked: seWrongECPointFormat otherwise). The result is affine, made
// by SecretResultPoint; sePointInfinitive when k is a multiple of N (the
// verdict is public).
std::unique_ptr<TQsECPointBI> MulPointRegular(TQsECCryptographyBI& curve, const TQsECPointBI& point,
                                              const TBigInteger& k);

// The x of a * p + b * q on the fixed-width fields (variable time; public
// scalars only; a, b >= 0); null when the sum is infinity (or a point with
// digits has order below 16). p and q must be
// affine with coordinates of the field's size (seInvalidInputArgs).
std::unique_ptr<TBigInteger> MulAddX(const TQsECCryptographyBI& curve, const TQsECPointBI& p, const TBigInteger& a,
                                     const TQsECPointBI& q, const TBigInteger& b);

// The ECDSA s = k^-1 (e + d r) mod N in constant time (d, k and r in
// [1, N-1], e any hash number); null when s is 0.
std::unique_ptr<TBigInteger> SignValue(const TQsECCryptographyBI& curve, const TBigInteger& e, const TBigInteger& d,
                                       const TBigInteger& k, const TBigInteger& r);

// ECDSA r, s on a curve other than P-256 (prime or binary) for the hash
// number e, the private value d and the nonce k (both in [1, N-1], octets
// of N's length big-endian, never made numbers): k G on the constant-time
// fields, s by QsECFieldSign; false when r or s is 0. Only r, s, the x of
// k G (which every verifier recomputes) and the verdict are made public.
// seInvalidInputArgs when d or k has another length.
bool SignGeneric(TQsECCryptographyBI& curve, const TBigInteger& e, const TBytes& d, const TBytes& k,
                 std::unique_ptr<TBigInteger>& r, std::unique_ptr<TBigInteger>& s);

// MulPointRegular's result on a P-256 curve (IsP256) by keys/curves/QsP256: the
// base-point table when point is G, the fixed-window multiplication
// otherwise, with the same scalar and result handling. point must be
// affine and on the curve.
std::unique_ptr<TQsECPointBI> MulPointP256(TQsECCryptographyBI& curve, const TQsECPointBI& point,
                                           const TBigInteger& k);

// ECDSA r, s on P-256 for the hash number e (below 2^256), the private
// value d and the nonce k (both in [1, N-1], 32 octets big-endian, never
// made numbers: no conversion takes time by their leading zeros); false
// when r or s is 0.
bool SignP256(const TBigInteger& e, const TBytes& d, const TBytes& k, std::unique_ptr<TBigInteger>& r,
              std::unique_ptr<TBigInteger>& s);

// Whether (r, s), both in [1, N-1], verifies for the hash number e under
// the affine point q (variable time: public data); false when q is not a
// point of the curve (checked on keys/curves/QsP256's field).
bool VerifyP256(const TQsECPointBI& q, const TBigInteger& e, const TBigInteger& r, const TBigInteger& s);

}  // namespace QsECInternal
