// TQsECFieldF2m: fixed-width GF(2^m) arithmetic for the binary curves.
//
// Guarantees: no branch and no memory index depends on element values;
// loops run over the word count, the bits of a word and the polynomial's
// terms, all public.
#include "keys/curves/QsECFieldF2m.h"

#include <immintrin.h>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCpuFeatures.h"

using u64 = std::uint64_t;

namespace {

constexpr int MaxProduct = 2 * TQsECF2mElement::MaxWords;

// c[0..2n) := a * b by shift-and-xor: every bit of a selects b's shifted
// copy through a mask.
void MulPortable(const u64* a, const u64* b, int n, u64* c) {
  for (int i = 0; i < 2 * n; ++i) c[i] = 0;
  u64 shifted[TQsECF2mElement::MaxWords + 1];
  for (int k = 0; k < 64; ++k) {
    shifted[0] = b[0] << k;
    for (int j = 1; j < n; ++j) shifted[j] = (b[j] << k) | (k ? b[j - 1] >> (64 - k) : 0);
    shifted[n] = k ? b[n - 1] >> (64 - k) : 0;
    for (int i = 0; i < n; ++i) {
      const u64 mask = 0 - ((a[i] >> k) & 1);
      for (int j = 0; j <= n; ++j) c[i + j] ^= shifted[j] & mask;
    }
  }
}

// c[0..2n) := a * b by the carry-less multiply instruction.
__attribute__((target("pclmul,sse2"))) void MulClmul(const u64* a, const u64* b, int n, u64* c) {
  for (int i = 0; i < 2 * n; ++i) c[i] = 0;
  for (int i = 0; i < n; ++i) {
    const __m128i ai = _mm_set_epi64x(0, static_cast<long long>(a[i]));
    for (int j = 0; j < n; ++j) {
      const __m128i bj = _mm_set_epi64x(0, static_cast<long long>(b[j]));
      const __m128i p = _mm_clmulepi64_si128(ai, bj, 0x00);
      c[i + j] ^= static_cast<u64>(_mm_cvtsi128_si64(p));
      c[i + j + 1] ^= static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p, p)));
    }
  }
}

// The 32 bits of x spread to the even bits of a 64-bit word.
inline u64 Spread(u64 x) {
  x &= 0xFFFFFFFFull;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}

}  // namespace

TQsECFieldF2m::TQsECFieldF2m(const TBytes& polynomial, bool portable) {
  std::vector<int> terms;  // exponents, highest first
  for (std::size_t i = 0; i < polynomial.size(); ++i)
    for (int bit = 7; bit >= 0; --bit)
      if ((polynomial[i] >> bit) & 1) terms.push_back(static_cast<int>(8 * (polynomial.size() - 1 - i)) + bit);
  if (terms.size() < 2 || terms.front() < 2 || terms.front() > 64 * TQsECF2mElement::MaxWords ||
      terms.back() != 0)
    QsUtils::RaiseError(seInvalidInputArgs);
  M = terms.front();
  N = (M + 63) / 64;
  LowTerms.assign(terms.begin() + 1, terms.end());
  // A fold moves bits down by at least m - (highest low term); a gap under
  // a word needs further passes.
  const int gap = M - LowTerms.front();
  Passes = gap >= 64 ? 1 : 2 + 64 / gap;
  Clmul = !portable && QsCpuFeatures::Has(QsCpuFeatures::cfPCLMUL);
}

void TQsECFieldF2m::Reduce(u64* c) const {
  const int top = M / 64, offset = M % 64;
  for (int pass = 0; pass < Passes; ++pass) {
    for (int j = 2 * N - 1; j >= top; --j) {
      u64 t;
      int position;
      if (j == top) {
        t = offset ? c[j] >> offset : c[j];
        c[j] = offset ? c[j] & ((u64{1} << offset) - 1) : 0;
        position = M;
      } else {
        t = c[j];
        c[j] = 0;
        position = 64 * j;
      }
      for (const int e : LowTerms) {
        const int target = position - M + e;
        const int w = target / 64, s = target % 64;
        c[w] ^= t << s;
        if (s) c[w + 1] ^= t >> (64 - s);
      }
    }
  }
}

void TQsECFieldF2m::FromBytes(const std::uint8_t* in, int length, TElement& r) const {
  if (length > 8 * N) QsUtils::RaiseError(seInvalidInputArgs);
  u64 c[MaxProduct + 1] = {};
  for (int i = 0; i < length; ++i) {
    const int bit = 8 * (length - 1 - i);
    c[bit / 64] |= static_cast<u64>(in[i]) << (bit % 64);
  }
  Reduce(c);
  r = TElement();
  for (int i = 0; i < N; ++i) r.V[i] = c[i];
}

void TQsECFieldF2m::ToBytes(const TElement& a, std::uint8_t* out) const {
  const int bytes = Bytes();
  for (int i = 0; i < bytes; ++i) {
    const int bit = 8 * (bytes - 1 - i);
    out[i] = static_cast<std::uint8_t>(a.V[bit / 64] >> (bit % 64));
  }
}

void TQsECFieldF2m::One(TElement& r) const {
  r = TElement();
  r.V[0] = 1;
}

void TQsECFieldF2m::Add(const TElement& a, const TElement& b, TElement& r) const {
  for (int i = 0; i < N; ++i) r.V[i] = a.V[i] ^ b.V[i];
}

void TQsECFieldF2m::Mul(const TElement& a, const TElement& b, TElement& r) const {
  u64 c[MaxProduct + 1] = {};
  if (Clmul)
    MulClmul(a.V, b.V, N, c);
  else
    MulPortable(a.V, b.V, N, c);
  Reduce(c);
  for (int i = 0; i < N; ++i) r.V[i] = c[i];
}

void TQsECFieldF2m::Sqr(const TElement& a, TElement& r) const {
  u64 c[MaxProduct + 1] = {};
  for (int i = 0; i < N; ++i) {
    c[2 * i] = Spread(a.V[i]);
    c[2 * i + 1] = Spread(a.V[i] >> 32);
  }
  Reduce(c);
  for (int i = 0; i < N; ++i) r.V[i] = c[i];
}

void TQsECFieldF2m::Inv(const TElement& a, TElement& r) const {
  // Itoh-Tsujii: b_k = a^(2^k - 1); b_2k = b_k^(2^k) b_k, b_(k+1) = b_k^2 a;
  // a^-1 = b_(m-1)^2. The chain follows the bits of m - 1 (public).
  const int e = M - 1;
  int top = 31;
  while (!((e >> top) & 1)) --top;
  TElement b = a, t;
  int k = 1;
  for (int bit = top - 1; bit >= 0; --bit) {
    t = b;
    for (int i = 0; i < k; ++i) Sqr(t, t);
    Mul(t, b, b);
    k *= 2;
    if ((e >> bit) & 1) {
      Sqr(b, b);
      Mul(b, a, b);
      ++k;
    }
  }
  Sqr(b, r);
  t = TElement();
  b = TElement();
}

std::uint64_t TQsECFieldF2m::IsZero(const TElement& a) const {
  u64 x = 0;
  for (int i = 0; i < N; ++i) x |= a.V[i];
  return 0 - (((x | (0 - x)) >> 63) ^ 1);
}

void TQsECFieldF2m::Select(TElement& r, const TElement& a, std::uint64_t mask) {
  for (int i = 0; i < TQsECF2mElement::MaxWords; ++i) r.V[i] ^= (r.V[i] ^ a.V[i]) & mask;
}
