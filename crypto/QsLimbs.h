// Constant-time arithmetic on little-endian arrays of 64-bit limbs shared by
// the Montgomery and prime-field code: the conditional subtraction that ends
// a Montgomery reduction or a modular addition. No branch and no memory
// index depends on the values. Header only.
#pragma once

#include <cstdint>

namespace QsLimbs {

// out := x - m when the number extra * 2^(64 n) + x is at least m, else
// out := x (n limbs; extra is 0 or 1, the bit above x's top limb). diff is
// n limbs of scratch for the difference: it may be out itself when out is
// not x, and must not overlap x or m otherwise.
inline void SubtractIfAtLeast(std::uint64_t* out, const std::uint64_t* x, std::uint64_t extra,
                              const std::uint64_t* m, std::uint64_t* diff, int n) {
  std::uint64_t borrow = 0;
  for (int j = 0; j < n; ++j) {
    const unsigned __int128 d = static_cast<unsigned __int128>(x[j]) - m[j] - borrow;
    diff[j] = static_cast<std::uint64_t>(d);
    borrow = static_cast<std::uint64_t>(d >> 64) & 1u;
  }
  const std::uint64_t take = 0 - ((extra | (borrow ^ 1u)) & 1u);
  for (int j = 0; j < n; ++j) out[j] = (diff[j] & take) | (x[j] & ~take);
}

}  // namespace QsLimbs
