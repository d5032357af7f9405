// QsSafeGcd: constant-time modular inversion of numbers below 2^256 by
// Bernstein and Yang's division steps ("Fast constant-time gcd computation
// and modular inversion", 2019), in the arrangement of 62-bit signed limbs
// and batches of 59 steps that libsecp256k1 made well known.
//
// Guarantees: Invert runs the same instructions and touches the same
// memory for every input of a given modulus: 590 division steps in ten
// batches (enough for every pair of numbers below 2^256), each step
// branch-free on masks, the limbs updated by fixed products; the only
// branches are on the modulus' words, which are public. Several times
// faster than an exponentiation by m - 2 on the same machine.
#pragma once

#include <cstdint>

namespace QsSafeGcd {

// An odd modulus below 2^256, prepared for Invert: its signed 62-bit limbs
// and its inverse modulo 2^62.
struct TModulus {
  std::int64_t M[5];
  std::uint64_t Inv62;
};

// The prepared form of the odd modulus m (four little-endian 64-bit words);
// constexpr, so prepared moduli can be constants.
constexpr TModulus Prepare(const std::uint64_t (&m)[4]) {
  constexpr std::uint64_t mask = ~std::uint64_t{0} >> 2;
  // Newton's iteration for m^-1 mod 2^64: right to 3 bits for an odd m,
  // each step doubles that.
  std::uint64_t x = m[0];
  for (int i = 0; i < 5; ++i) x *= 2 - m[0] * x;
  return TModulus{{static_cast<std::int64_t>(m[0] & mask), static_cast<std::int64_t>(((m[0] >> 62) | (m[1] << 2)) & mask),
                   static_cast<std::int64_t>(((m[1] >> 60) | (m[2] << 4)) & mask),
                   static_cast<std::int64_t>(((m[2] >> 58) | (m[3] << 6)) & mask), static_cast<std::int64_t>(m[3] >> 56)},
                  x & mask};
}

// r := a^-1 mod m for a below m (0 for a = 0; the result of an a that
// shares a factor with m is meaningless but harmless), four little-endian
// 64-bit words each; r may alias a. Constant time.
void Invert(std::uint64_t r[4], const std::uint64_t a[4], const TModulus& m);

}  // namespace QsSafeGcd
