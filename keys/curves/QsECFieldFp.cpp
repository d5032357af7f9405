// TQsECFieldFp: fixed-width Montgomery arithmetic modulo an odd prime.
//
// Guarantees: no branch and no memory index depends on element values;
// loops run over the limb count and the bits of p - 2, both public.
#include "keys/curves/QsECFieldFp.h"

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsLimbs.h"

using u64 = std::uint64_t;
using u128 = unsigned __int128;

namespace {

// All ones when bit is 1, else 0.
inline u64 MaskOf(u64 bit) { return 0 - (bit & 1); }

}  // namespace

TQsECFieldFp::TQsECFieldFp(const TBytes& modulus) {
  std::size_t first = 0;
  while (first < modulus.size() && modulus[first] == 0) ++first;
  const std::size_t length = modulus.size() - first;
  if (length == 0 || length > 8 * static_cast<std::size_t>(TQsECFpElement::MaxLimbs) || !(modulus.back() & 1))
    QsUtils::RaiseError(seInvalidInputArgs);
  ByteLength = static_cast<int>(length);
  N = static_cast<int>((length + 7) / 8);
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t bit = 8 * (length - 1 - i);
    P[bit / 64] |= static_cast<u64>(modulus[first + i]) << (bit % 64);
  }
  if (N == 1 && P[0] <= 3) QsUtils::RaiseError(seInvalidInputArgs);
  PBits = 64 * N;
  while (!((P[(PBits - 1) / 64] >> ((PBits - 1) % 64)) & 1)) --PBits;
  // -p^-1 mod 2^64 by Newton's iteration (each step doubles the good bits).
  u64 inv = P[0];
  for (int i = 0; i < 6; ++i) inv *= 2 - P[0] * inv;
  PInv = 0 - inv;
  // R mod p and R^2 mod p by doubling 1 (plain values below p throughout).
  TElement v;
  v.V[0] = 1;
  for (int i = 0; i < 128 * N; ++i) {
    AddPlain(v, v, v);
    if (i == 64 * N - 1) RModP = v;
  }
  R2 = v;
  u64 borrow = 2;  // p - 2 (p above 3: no borrow out of the top limb)
  for (int i = 0; i < N; ++i) {
    PMinus2.V[i] = P[i] - borrow;
    borrow = P[i] < borrow ? 1 : 0;
  }
}

void TQsECFieldFp::AddPlain(const TElement& a, const TElement& b, TElement& r) const {
  u64 sum[TQsECFpElement::MaxLimbs], diff[TQsECFpElement::MaxLimbs];
  u64 carry = 0;
  for (int i = 0; i < N; ++i) {
    const u128 s = static_cast<u128>(a.V[i]) + b.V[i] + carry;
    sum[i] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
  // The difference when the sum overflowed or is at least p.
  QsLimbs::SubtractIfAtLeast(r.V, sum, carry, P, diff, N);
}

void TQsECFieldFp::Add(const TElement& a, const TElement& b, TElement& r) const { AddPlain(a, b, r); }

void TQsECFieldFp::Sub(const TElement& a, const TElement& b, TElement& r) const {
  u64 diff[TQsECFpElement::MaxLimbs];
  u64 borrow = 0;
  for (int i = 0; i < N; ++i) {
    const u128 d = static_cast<u128>(a.V[i]) - b.V[i] - borrow;
    diff[i] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  const u64 add = MaskOf(borrow);
  u64 carry = 0;
  for (int i = 0; i < N; ++i) {
    const u128 s = static_cast<u128>(diff[i]) + (P[i] & add) + carry;
    r.V[i] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
}

void TQsECFieldFp::Neg(const TElement& a, TElement& r) const {
  TElement zero;
  Sub(zero, a, r);
}

void TQsECFieldFp::Mul(const TElement& a, const TElement& b, TElement& r) const {
  u64 t[TQsECFpElement::MaxLimbs + 2] = {};
  for (int i = 0; i < N; ++i) {
    u64 c = 0;
    const u64 bi = b.V[i];
    for (int j = 0; j < N; ++j) {
      const u128 s = static_cast<u128>(a.V[j]) * bi + t[j] + c;
      t[j] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    u128 s = static_cast<u128>(t[N]) + c;
    t[N] = static_cast<u64>(s);
    t[N + 1] = static_cast<u64>(s >> 64);
    const u64 m = t[0] * PInv;
    s = static_cast<u128>(m) * P[0] + t[0];
    c = static_cast<u64>(s >> 64);
    for (int j = 1; j < N; ++j) {
      s = static_cast<u128>(m) * P[j] + t[j] + c;
      t[j - 1] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    s = static_cast<u128>(t[N]) + c;
    t[N - 1] = static_cast<u64>(s);
    t[N] = t[N + 1] + static_cast<u64>(s >> 64);
  }
  // t < 2p: subtract p under a mask.
  u64 diff[TQsECFpElement::MaxLimbs];
  QsLimbs::SubtractIfAtLeast(r.V, t, t[N], P, diff, N);
}

void TQsECFieldFp::Inv(const TElement& a, TElement& r) const {
  // Fixed 4-bit windows over the public exponent p - 2.
  TElement table[16];
  One(table[0]);
  table[1] = a;
  for (int i = 2; i < 16; ++i) Mul(table[i - 1], a, table[i]);
  TElement acc;
  One(acc);
  const int windows = (PBits + 3) / 4;
  for (int w = windows - 1; w >= 0; --w) {
    for (int j = 0; j < 4; ++j) Sqr(acc, acc);
    const int bit = 4 * w;
    const unsigned nibble = static_cast<unsigned>((PMinus2.V[bit / 64] >> (bit % 64)) & 15);
    if (nibble) Mul(acc, table[nibble], acc);
  }
  r = acc;
  for (auto& e : table) e = TElement();
}

void TQsECFieldFp::FromBytes(const std::uint8_t* in, int length, TElement& r) const {
  if (length > 8 * N) QsUtils::RaiseError(seInvalidInputArgs);
  TElement plain;
  for (int i = 0; i < length; ++i) {
    const int bit = 8 * (length - 1 - i);
    plain.V[bit / 64] |= static_cast<u64>(in[i]) << (bit % 64);
  }
  Mul(plain, R2, r);  // plain * R mod p (plain < R)
}

void TQsECFieldFp::ToBytes(const TElement& a, std::uint8_t* out) const {
  TElement one, plain;
  one.V[0] = 1;
  Mul(a, one, plain);
  for (int i = 0; i < ByteLength; ++i) {
    const int bit = 8 * (ByteLength - 1 - i);
    out[i] = static_cast<std::uint8_t>(plain.V[bit / 64] >> (bit % 64));
  }
}

void TQsECFieldFp::Zero(TElement& r) const { r = TElement(); }

void TQsECFieldFp::One(TElement& r) const { r = RModP; }

std::uint64_t TQsECFieldFp::IsZero(const TElement& a) const {
  u64 x = 0;
  for (int i = 0; i < N; ++i) x |= a.V[i];
  return MaskOf(((x | (0 - x)) >> 63) ^ 1);
}

std::uint64_t TQsECFieldFp::Equal(const TElement& a, const TElement& b) const {
  u64 x = 0;
  for (int i = 0; i < N; ++i) x |= a.V[i] ^ b.V[i];
  return MaskOf(((x | (0 - x)) >> 63) ^ 1);
}

void TQsECFieldFp::Select(TElement& r, const TElement& a, std::uint64_t mask) {
  for (int i = 0; i < TQsECFpElement::MaxLimbs; ++i) r.V[i] ^= (r.V[i] ^ a.V[i]) & mask;
}
