// AVX-512 IFMA Montgomery exponentiation (radix 2^52) for 1024- to
// 4096-bit odd moduli.
//
// A number of L = 4 V limbs lives in V 256-bit vectors (two numbers, the
// halves of an RSA private operation, in V 512-bit vectors side by side:
// one instruction serves both). The product is the
// "almost Montgomery" one: for a, b < 2m it returns a value below 2m that is
// congruent to a b / 2^(52 L); 4m < 2^(52 L) holds for every modulus of the
// served sizes, so results stay valid inputs and only the last step reduces
// fully. Each of the L rounds adds the low halves of a * b[i] and m * y,
// drops the lowest limb (divisible by 2^52 by the choice of y), adds the
// high halves and carries the dropped limb's overflow in a scalar. Lanes
// hold sums of fewer than 4 L terms below 2^52, so they never overflow 64
// bits; one carry pass at the end brings every limb below 2^52 again, as
// the multiplier instructions read only the low 52 bits of their operands.
// The kernel's source (QsMontgomeryIfmaKernel.h) is built twice: for IFMA,
// and over a portable emulation of its vector operations that the tests
// compare with it and the constant-time check runs under valgrind.
#include "crypto/QsMontgomeryIfma.h"

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

#include "base/QsUtils.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsLimbs.h"

namespace QsMontgomeryIfma {

namespace {

constexpr std::uint64_t Mask52 = (std::uint64_t(1) << 52) - 1;
using u128 = unsigned __int128;

namespace Emulated {

// The kernel's vector operations (4 lanes of 64 bits, 8 for pairs) in
// portable scalar code, the same as Native::Ops lane for lane: the kernel's
// source built on them runs where the vector instructions cannot (the
// constant-time check under valgrind, which does not emulate AVX-512) and
// must agree with the native build bit for bit.
struct Ops {
  // N lanes of 64 bits; the operations are the vector instructions' lane
  // by lane.
  template <int N>
  struct TLanes {
    std::uint64_t L[N];
  };
  template <int N>
  static inline TLanes<N> LanesLoad(const std::uint64_t* p) {
    TLanes<N> r;
    for (int i = 0; i < N; ++i) r.L[i] = p[i];
    return r;
  }
  template <int N>
  static inline void LanesStore(std::uint64_t* p, TLanes<N> x) {
    for (int i = 0; i < N; ++i) p[i] = x.L[i];
  }
  template <int N>
  static inline TLanes<N> LanesMulAddLow(TLanes<N> acc, TLanes<N> x, TLanes<N> y) {
    for (int i = 0; i < N; ++i) acc.L[i] += static_cast<std::uint64_t>(Product(x.L[i], y.L[i])) & Mask52;
    return acc;
  }
  template <int N>
  static inline TLanes<N> LanesMulAddHigh(TLanes<N> acc, TLanes<N> x, TLanes<N> y) {
    for (int i = 0; i < N; ++i) acc.L[i] += static_cast<std::uint64_t>(Product(x.L[i], y.L[i]) >> 52);
    return acc;
  }
  template <int N>
  static inline TLanes<N> LanesAdd(TLanes<N> x, TLanes<N> y) {
    for (int i = 0; i < N; ++i) x.L[i] += y.L[i];
    return x;
  }

  static constexpr int Lanes = 4;
  using Vec = TLanes<4>;
  static inline Vec Zero() { return Vec{{0, 0, 0, 0}}; }
  static inline Vec Load(const std::uint64_t* p) { return LanesLoad<4>(p); }
  static inline void Store(std::uint64_t* p, Vec x) { LanesStore(p, x); }
  static inline Vec Broadcast(std::uint64_t x) { return Vec{{x, x, x, x}}; }
  static inline Vec MulAddLow(Vec acc, Vec x, Vec y) { return LanesMulAddLow(acc, x, y); }
  static inline Vec MulAddHigh(Vec acc, Vec x, Vec y) { return LanesMulAddHigh(acc, x, y); }
  static inline Vec ShiftDown(Vec hi, Vec lo) { return Vec{{lo.L[1], lo.L[2], lo.L[3], hi.L[0]}}; }
  static inline Vec Add(Vec x, Vec y) { return LanesAdd(x, y); }
  static inline std::uint64_t Lane1(Vec x) { return x.L[1]; }

  // Pairs: 8 lanes, lanes 0-3 of one number, 4-7 of the other.
  using Pair = TLanes<8>;
  static inline Pair PairZero() { return Pair{{0, 0, 0, 0, 0, 0, 0, 0}}; }
  static inline Pair PairLoad(const std::uint64_t* p) { return LanesLoad<8>(p); }
  static inline void PairStore(std::uint64_t* p, Pair x) { LanesStore(p, x); }
  static inline Pair PairBroadcast(std::uint64_t x0, std::uint64_t x1) { return Pair{{x0, x0, x0, x0, x1, x1, x1, x1}}; }
  static inline Pair PairMulAddLow(Pair acc, Pair x, Pair y) { return LanesMulAddLow(acc, x, y); }
  static inline Pair PairMulAddHigh(Pair acc, Pair x, Pair y) { return LanesMulAddHigh(acc, x, y); }
  static inline Pair PairShiftDown(Pair hi, Pair lo) {
    return Pair{{lo.L[1], lo.L[2], lo.L[3], hi.L[0], lo.L[5], lo.L[6], lo.L[7], hi.L[4]}};
  }
  static inline Pair PairAdd(Pair x, Pair y) { return LanesAdd(x, y); }
  // Lane 1 of half h (lane 1 or 5).
  static inline std::uint64_t PairLane1(Pair x, int h) { return x.L[4 * h + 1]; }
  // acc with lanes 0-3 replaced by x's where mask0 is all ones and lanes 4-7
  // where mask1 is (masks all ones or zero).
  static inline Pair PairSelect(Pair acc, Pair x, std::uint64_t mask0, std::uint64_t mask1) {
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t mask = i < 4 ? mask0 : mask1;
      acc.L[i] ^= (acc.L[i] ^ x.L[i]) & mask;
    }
    return acc;
  }
  // c0 in lane 0, c1 in lane 4, zero elsewhere.
  static inline Pair PairLow(std::uint64_t c0, std::uint64_t c1) { return Pair{{c0, 0, 0, 0, c1, 0, 0, 0}}; }
  // Lane 3 of lo then lanes 0..2 of x, in each half.
  static inline Pair PairShiftUp(Pair lo, Pair x) {
    return Pair{{lo.L[3], x.L[0], x.L[1], x.L[2], lo.L[7], x.L[4], x.L[5], x.L[6]}};
  }
  // Each lane shifted right by 52 bits; each lane's low 52 bits.
  static inline Pair PairCarries(Pair x) {
    for (int i = 0; i < 8; ++i) x.L[i] >>= 52;
    return x;
  }
  static inline Pair PairLow52(Pair x) {
    for (int i = 0; i < 8; ++i) x.L[i] &= Mask52;
    return x;
  }
  // Bit i set when lane i is above 2^52 - 1 (equal to it), computed
  // without a comparison the compiler could turn into a branch.
  static inline unsigned PairAboveMask52(Pair x) {
    unsigned bits = 0;
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t high = x.L[i] >> 52;
      bits |= static_cast<unsigned>((high | (0 - high)) >> 63) << i;
    }
    return bits;
  }
  static inline unsigned PairAtMask52(Pair x) {
    unsigned bits = 0;
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t d = x.L[i] ^ Mask52;
      bits |= static_cast<unsigned>(1 - ((d | (0 - d)) >> 63)) << i;
    }
    return bits;
  }
  // Lane i plus bit i of bits, then its low 52 bits.
  static inline Pair PairAddBitsLow52(Pair x, unsigned bits) {
    for (int i = 0; i < 8; ++i) x.L[i] = (x.L[i] + ((bits >> i) & 1u)) & Mask52;
    return x;
  }

 private:
  static inline u128 Product(std::uint64_t x, std::uint64_t y) {
    return static_cast<u128>(x & Mask52) * (y & Mask52);
  }
};

// 8 lanes as one vector (WideOps of the kernel), the same as Native::WideOps.
struct WideOps {
  [[maybe_unused]] static constexpr int Lanes = 8;
  using Vec = Ops::TLanes<8>;
  static inline Vec Zero() { return Vec{{0, 0, 0, 0, 0, 0, 0, 0}}; }
  static inline Vec Load(const std::uint64_t* p) { return Ops::LanesLoad<8>(p); }
  static inline void Store(std::uint64_t* p, Vec x) { Ops::LanesStore(p, x); }
  static inline Vec Broadcast(std::uint64_t x) { return Vec{{x, x, x, x, x, x, x, x}}; }
  static inline Vec MulAddLow(Vec acc, Vec x, Vec y) { return Ops::LanesMulAddLow(acc, x, y); }
  static inline Vec MulAddHigh(Vec acc, Vec x, Vec y) { return Ops::LanesMulAddHigh(acc, x, y); }
  static inline Vec ShiftDown(Vec hi, Vec lo) {
    return Vec{{lo.L[1], lo.L[2], lo.L[3], lo.L[4], lo.L[5], lo.L[6], lo.L[7], hi.L[0]}};
  }
  static inline Vec Add(Vec x, Vec y) { return Ops::LanesAdd(x, y); }
  static inline std::uint64_t Lane1(Vec x) { return x.L[1]; }
};

#include "crypto/QsMontgomeryIfmaKernel.h"

}  // namespace Emulated

// Everything up to the closing pragma is compiled for AVX-512 IFMA and runs only
// after Usable() said the CPU has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx512ifma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512ifma")
#endif

namespace Native {

// The vector operations of the kernel on AVX-512 IFMA (4 lanes of 64 bits).
struct Ops {
  static constexpr int Lanes = 4;
  using Vec = __m256i;
  static inline Vec Zero() { return _mm256_setzero_si256(); }
  static inline Vec Load(const std::uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static inline void Store(std::uint64_t* p, Vec x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
  }
  static inline Vec Broadcast(std::uint64_t x) {
    return _mm256_set1_epi64x(static_cast<long long>(x));
  }
  // acc + the low (high) 52 bits of the 104-bit products of x's and y's low
  // 52 bits, lane by lane.
  static inline Vec MulAddLow(Vec acc, Vec x, Vec y) { return _mm256_madd52lo_epu64(acc, x, y); }
  static inline Vec MulAddHigh(Vec acc, Vec x, Vec y) { return _mm256_madd52hi_epu64(acc, x, y); }
  // Lanes 1..3 of lo, then lane 0 of hi.
  static inline Vec ShiftDown(Vec hi, Vec lo) { return _mm256_alignr_epi64(hi, lo, 1); }
  // Lane-wise sum.
  static inline Vec Add(Vec x, Vec y) { return _mm256_add_epi64(x, y); }
  static inline std::uint64_t Lane1(Vec x) {
    return static_cast<std::uint64_t>(_mm256_extract_epi64(x, 1));
  }

  // Pairs: one 512-bit vector, lanes 0-3 of one number, 4-7 of the other.
  using Pair = __m512i;
  static inline Pair PairZero() { return _mm512_setzero_si512(); }
  static inline Pair PairLoad(const std::uint64_t* p) { return _mm512_loadu_si512(p); }
  static inline void PairStore(std::uint64_t* p, Pair x) { _mm512_storeu_si512(p, x); }
  static inline Pair PairBroadcast(std::uint64_t x0, std::uint64_t x1) {
    return _mm512_mask_set1_epi64(_mm512_set1_epi64(static_cast<long long>(x0)), 0xF0, static_cast<long long>(x1));
  }
  static inline Pair PairMulAddLow(Pair acc, Pair x, Pair y) { return _mm512_madd52lo_epu64(acc, x, y); }
  static inline Pair PairMulAddHigh(Pair acc, Pair x, Pair y) { return _mm512_madd52hi_epu64(acc, x, y); }
  // Lanes 1..3 of lo then lane 0 of hi, in each half.
  static inline Pair PairShiftDown(Pair hi, Pair lo) {
    return _mm512_permutex2var_epi64(lo, _mm512_set_epi64(12, 7, 6, 5, 8, 3, 2, 1), hi);
  }
  static inline Pair PairAdd(Pair x, Pair y) { return _mm512_add_epi64(x, y); }
  // (An element of the vector type: some compilers' extraction intrinsics
  // read an undefined source and warn.)
  static inline std::uint64_t PairLane1(Pair x, int h) {
    using Lanes = long long __attribute__((vector_size(64)));
    return static_cast<std::uint64_t>(reinterpret_cast<Lanes&>(x)[4 * h + 1]);
  }
  static inline Pair PairSelect(Pair acc, Pair x, std::uint64_t mask0, std::uint64_t mask1) {
    const __mmask8 keep = static_cast<__mmask8>((mask0 & 0x0Fu) | (mask1 & 0xF0u));
    return _mm512_mask_mov_epi64(acc, keep, x);
  }
  static inline Pair PairLow(std::uint64_t c0, std::uint64_t c1) {
    return _mm512_set_epi64(0, 0, 0, static_cast<long long>(c1), 0, 0, 0, static_cast<long long>(c0));
  }
  static inline Pair PairShiftUp(Pair lo, Pair x) {
    return _mm512_permutex2var_epi64(x, _mm512_set_epi64(6, 5, 4, 15, 2, 1, 0, 11), lo);
  }
  // (The zero-masking form with every lane kept: the plain intrinsic reads
  // an undefined source.)
  static inline Pair PairCarries(Pair x) { return _mm512_maskz_srli_epi64(0xFF, x, 52); }
  static inline Pair PairLow52(Pair x) { return _mm512_and_si512(x, _mm512_set1_epi64(Mask52)); }
  static inline unsigned PairAboveMask52(Pair x) {
    return _mm512_cmpgt_epu64_mask(x, _mm512_set1_epi64(Mask52));
  }
  static inline unsigned PairAtMask52(Pair x) { return _mm512_cmpeq_epu64_mask(x, _mm512_set1_epi64(Mask52)); }
  // x - (2^52 - 1) is x + 1 - 2^52, the same low 52 bits as x + 1.
  static inline Pair PairAddBitsLow52(Pair x, unsigned bits) {
    const Pair mask = _mm512_set1_epi64(Mask52);
    return _mm512_and_si512(_mm512_mask_sub_epi64(x, static_cast<__mmask8>(bits), x, mask), mask);
  }
};

// The same operations on 8 lanes (one 512-bit vector).
struct WideOps {
  static constexpr int Lanes = 8;
  using Vec = __m512i;
  static inline Vec Zero() { return _mm512_setzero_si512(); }
  static inline Vec Load(const std::uint64_t* p) { return _mm512_loadu_si512(p); }
  static inline void Store(std::uint64_t* p, Vec x) { _mm512_storeu_si512(p, x); }
  static inline Vec Broadcast(std::uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  static inline Vec MulAddLow(Vec acc, Vec x, Vec y) { return _mm512_madd52lo_epu64(acc, x, y); }
  static inline Vec MulAddHigh(Vec acc, Vec x, Vec y) { return _mm512_madd52hi_epu64(acc, x, y); }
  // Lanes 1..7 of lo, then lane 0 of hi (through the zero-masking form
  // with every lane kept: the plain intrinsic reads an undefined source,
  // which some compilers warn of).
  static inline Vec ShiftDown(Vec hi, Vec lo) { return _mm512_maskz_alignr_epi64(0xFF, hi, lo, 1); }
  static inline Vec Add(Vec x, Vec y) { return _mm512_add_epi64(x, y); }
  static inline std::uint64_t Lane1(Vec x) { return Ops::PairLane1(x, 0); }
};

#include "crypto/QsMontgomeryIfmaKernel.h"

}  // namespace Native

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

using TPowFn = void (*)(std::uint64_t*, const TLimbs&, const TMag&, const TMontgomeryContext&);

TLimbs RunPow(TPowFn fn20, TPowFn fn40, TPowFn fn60, TPowFn fn80, const TLimbs& b, const TMag& exp,
              const TMontgomeryContext& c) {
  TLimbs r(static_cast<std::size_t>(c.N), 0);
  switch (c.L52) {
    case 20: fn20(r.data(), b, exp, c); break;
    case 40: fn40(r.data(), b, exp, c); break;
    case 60: fn60(r.data(), b, exp, c); break;
    case 80: fn80(r.data(), b, exp, c); break;
    default: QsUtils::RaiseError(seInvalidInputArgs);
  }
  return r;
}

using TPow2Fn = void (*)(std::uint64_t*, std::uint64_t*, const TLimbs&, const TMag&, const TMontgomeryContext&,
                         const TLimbs&, const TMag&, const TMontgomeryContext&);

void RunPow2(TPow2Fn fn20, TPow2Fn fn40, TPow2Fn fn60, TPow2Fn fn80, const TLimbs& b1, const TMag& exp1,
             const TMontgomeryContext& c1, const TLimbs& b2, const TMag& exp2, const TMontgomeryContext& c2,
             TLimbs& r1, TLimbs& r2) {
  if (c1.L52 != c2.L52) QsUtils::RaiseError(seInvalidInputArgs);
  TLimbs x(static_cast<std::size_t>(c1.N), 0), y(static_cast<std::size_t>(c2.N), 0);
  switch (c1.L52) {
    case 20: fn20(x.data(), y.data(), b1, exp1, c1, b2, exp2, c2); break;
    case 40: fn40(x.data(), y.data(), b1, exp1, c1, b2, exp2, c2); break;
    case 60: fn60(x.data(), y.data(), b1, exp1, c1, b2, exp2, c2); break;
    case 80: fn80(x.data(), y.data(), b1, exp1, c1, b2, exp2, c2); break;
    default: QsUtils::RaiseError(seInvalidInputArgs);
  }
  r1.swap(x);
  r2.swap(y);
}

}  // namespace

void NormalizePairLimbs(std::uint64_t* pair, int l, const std::uint64_t carry[2], bool emulated) {
  switch (l) {
    case 20: emulated ? Emulated::NormalizePairLimbs<5>(pair, carry) : Native::NormalizePairLimbs<5>(pair, carry); break;
    case 40: emulated ? Emulated::NormalizePairLimbs<10>(pair, carry) : Native::NormalizePairLimbs<10>(pair, carry); break;
    case 60: emulated ? Emulated::NormalizePairLimbs<15>(pair, carry) : Native::NormalizePairLimbs<15>(pair, carry); break;
    case 80: emulated ? Emulated::NormalizePairLimbs<20>(pair, carry) : Native::NormalizePairLimbs<20>(pair, carry); break;
    default: QsUtils::RaiseError(seInvalidInputArgs);
  }
}

int RadixLimbs(int n) {
  switch (n) {
    case 16: return 20;
    case 32: return 40;
    case 48: return 60;
    case 64: return 80;
    default: return 0;
  }
}

bool Usable(const TMontgomeryContext& c) {
  using namespace QsCpuFeatures;
  return c.L52 != 0 && !c.RR52.empty() && Has(cfAVX512F | cfAVX512VL | cfAVX512IFMA);
}

TLimbs PowLimbs(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c) {
  return RunPow(&Native::Pow<5>, &Native::Pow<10>, &Native::Pow<15>, &Native::Pow<20>, b, exp, c);
}

TLimbs PowLimbsEmulated(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c) {
  return RunPow(&Emulated::Pow<5>, &Emulated::Pow<10>, &Emulated::Pow<15>, &Emulated::Pow<20>, b, exp, c);
}

TLimbs PowPublicLimbs(const TLimbs& b, const TMag& exp, const TMontgomeryContext& c) {
  return RunPow(&Native::PowPublic<5>, &Native::PowPublic<10>, &Native::PowPublic<15>, &Native::PowPublic<20>, b, exp,
                c);
}

void PowLimbsPair(const TLimbs& b1, const TMag& exp1, const TMontgomeryContext& c1, const TLimbs& b2,
                  const TMag& exp2, const TMontgomeryContext& c2, TLimbs& r1, TLimbs& r2) {
  RunPow2(&Native::Pow2<5>, &Native::Pow2<10>, &Native::Pow2<15>, &Native::Pow2<20>, b1, exp1, c1, b2, exp2, c2, r1,
          r2);
}

void PowLimbsPairEmulated(const TLimbs& b1, const TMag& exp1, const TMontgomeryContext& c1, const TLimbs& b2,
                          const TMag& exp2, const TMontgomeryContext& c2, TLimbs& r1, TLimbs& r2) {
  RunPow2(&Emulated::Pow2<5>, &Emulated::Pow2<10>, &Emulated::Pow2<15>, &Emulated::Pow2<20>, b1, exp1, c1, b2, exp2,
          c2, r1, r2);
}

void ToRadix52(const std::uint64_t* x, int n, std::uint64_t* out, int l) {
  for (int j = 0; j < l; ++j) {
    const int bit = 52 * j, word = bit / 64, off = bit % 64;
    std::uint64_t v = word < n ? x[word] >> off : 0;
    if (off > 12 && word + 1 < n) v |= x[word + 1] << (64 - off);
    out[j] = v & Mask52;
  }
}

void FromRadix52(const std::uint64_t* y, int l, std::uint64_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0;
  for (int j = 0; j < l; ++j) {
    const int bit = 52 * j, word = bit / 64, off = bit % 64;
    if (word < n) out[word] |= y[j] << off;
    if (off > 12 && word + 1 < n) out[word + 1] |= y[j] >> (64 - off);
  }
}

}  // namespace QsMontgomeryIfma
