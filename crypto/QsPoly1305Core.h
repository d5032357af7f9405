// Poly1305 over many blocks at once: on AVX2 four interleaved accumulators
// in 26-bit limbs, each multiplied by r^4 per step and finally by r^4, r^3,
// r^2 and r; on AVX-512 IFMA eight in 44-bit limbs over r^8 .. r. Both give
// the same result as the block-by-block evaluation.
//
// Guarantees: the same value of h (mod 2^130 - 5) as the scalar loop over
// the same full 16-byte chunks (each with the 2^128 bit); no branch or index
// depends on key or data. Call BlocksAvx2 only when
// QsCpuFeatures::Has(cfAVX2), BlocksIfma only when Has(IfmaFeatures).
#pragma once

#include <cstddef>
#include <cstdint>

namespace QsPoly1305Core {

// a * b mod 2^130 - 5 on 26-bit limbs (inputs below 2^27 per limb); the
// result is carried to 26-bit limbs (the top one may hold a few more bits).
void Mul26(const std::uint64_t a[5], const std::uint64_t b[5], std::uint64_t out[5]);

// h := the Poly1305 accumulation of blocks chunks (blocks a multiple of 4,
// at least 8) with the powers rpow[0..3] = r, r^2, r^3, r^4 (26-bit limbs).
void BlocksAvx2(std::uint64_t h[5], const std::uint64_t rpow[4][5], const std::uint8_t* m, std::size_t blocks);

constexpr unsigned IfmaFeatures = (1u << 11) | (1u << 12);  // cfAVX512F | cfAVX512IFMA

// a * b mod 2^130 - 5 on 44-bit limbs (inputs below 2^45 per limb); the
// result has limbs below 2^44, 2^44 + 2^13 and 2^42.
void Mul44(const std::uint64_t a[3], const std::uint64_t b[3], std::uint64_t out[3]);

// h := the Poly1305 accumulation of blocks chunks (a multiple of 8, at
// least 8) with rpow[k] = r^(k + 1), k = 0..7, in 44-bit limbs; h in 44-bit
// limbs, the result with limbs below 2^44, 2^44 + 2^4 and 2^42.
void BlocksIfma(std::uint64_t h[3], const std::uint64_t rpow[8][3], const std::uint8_t* m, std::size_t blocks);

}  // namespace QsPoly1305Core
