// QsP256: dedicated arithmetic of the NIST curve P-256 (secp256r1): the
// field modulo p = 2^256 - 2^224 + 2^192 + 2^96 - 1 and scalars modulo the
// group order n, both in four 64-bit limbs with Montgomery multiplication
// (MULX/ADX products where the CPU has them, portable ones elsewhere);
// points in Jacobian coordinates for k * G and verification, homogeneous
// projective ones with complete formulas for k * Q.
//
// Every number crosses this interface as 32 big-endian octets.
//
// Constant time: MulBase, MulPoint, SignCore and ScalarInverse never
// branch on, nor index memory by, the secret scalars or the points they
// compute (table rows are read by masked scans of whole tables); their only
// data-dependent output is the returned verdict. Only MulAddPublic and
// VerifyCore, which see public data alone, run in variable time.
//
// The base-point tables (rows of 1..16 times 32^i * G for k * G, the odd
// multiples 1..127 of G for verification) are computed once on first use
// in function-local statics (thread-safe initialisation); module start-up
// does nothing.
#pragma once

#include <cstdint>

namespace QsP256 {

// The products under each function: ppAuto takes MULX/ADX when
// QsCpuFeatures reports BMI2 and ADX, else the portable ones; the other
// values force a kind (tests comparing the two, and the constant-time check
// under valgrind, whose CPUID hides ADX). ppMulx needs a CPU with BMI2 and
// ADX. Both kinds give the same results bit for bit.
enum TP256Products { ppAuto, ppPortable, ppMulx };

// x, y := the affine k * G for the 256-bit k (any value; taken modulo n).
// False (x, y zero) when k is a multiple of n (the result is infinity).
bool MulBase(const std::uint8_t k[32], std::uint8_t x[32], std::uint8_t y[32], TP256Products products = ppAuto);

// x, y := the affine k * (px, py). (px, py) must be a point of the curve
// (coordinates below p); the result of other input is meaningless but
// harmless. False (x, y zero) when the result is infinity.
bool MulPoint(const std::uint8_t k[32], const std::uint8_t px[32], const std::uint8_t py[32], std::uint8_t x[32],
              std::uint8_t y[32], TP256Products products = ppAuto);

// x := the affine x of u1 * G + u2 * (qx, qy) (variable time: public u1,
// u2 and point only). False when the sum is infinity.
bool MulAddPublic(const std::uint8_t u1[32], const std::uint8_t u2[32], const std::uint8_t qx[32],
                  const std::uint8_t qy[32], std::uint8_t x[32], TP256Products products = ppAuto);

// ECDSA signature values for the hash number e (any 256-bit value, taken
// modulo n), the private value d and the nonce k (both in [1, n-1]):
// r = x(k G) mod n, s = k^-1 (e + r d) mod n. False when r or s is 0 (the
// caller takes the next nonce).
bool SignCore(const std::uint8_t e[32], const std::uint8_t d[32], const std::uint8_t k[32], std::uint8_t r[32],
              std::uint8_t s[32], TP256Products products = ppAuto);

// Whether (r, s) is a valid ECDSA signature of the hash number e under the
// public point (qx, qy) (variable time). r or s outside [1, n-1] gives
// false; the point must be on the curve (the caller checks).
bool VerifyCore(const std::uint8_t e[32], const std::uint8_t r[32], const std::uint8_t s[32],
                const std::uint8_t qx[32], const std::uint8_t qy[32], TP256Products products = ppAuto);

// Whether (qx, qy) is a point of the curve: both coordinates below p and
// y^2 = x^3 - 3 x + b (variable time: public data).
bool OnCurve(const std::uint8_t qx[32], const std::uint8_t qy[32], TP256Products products = ppAuto);

// out := a^-1 mod n for a in [1, n-1] (division steps, constant time); 0 for a = 0.
void ScalarInverse(const std::uint8_t a[32], std::uint8_t out[32], TP256Products products = ppAuto);

}  // namespace QsP256
