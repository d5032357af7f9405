// DSA signatures of TQsKey (FIPS 186-4 section 4.6 and 4.7) and the uniform
// random numbers below a bound that the DSA secrets use.
//
// The per-signature secret k is uniform in [1, Q - 1] (rejection sampling
// from the operating system's generator); the exponent used for G^k has a
// fixed bit length (k + Q or k + 2Q) and k^-1 is computed as k^(Q-2) mod Q,
// both through the constant-time exponentiation, so the timing of a
// signature does not depend on k.
#include <algorithm>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsRNG.h"
#include "keys/key/QsVault.h"
#include "keys/key/QsVaultKey.h"
#include "keys/key/QsVaultKeyInternal.h"

std::unique_ptr<TBigInteger> QsVaultKey::RandomBelow(const TBigInteger& bound, IQsRandom* random) {
  const int bits = bound.BitCount();
  if (bits < 2) QsUtils::RaiseError(seInvalidInputArgs);
  const std::size_t octets = static_cast<std::size_t>((bits + 7) / 8);
  const Byte topMask = static_cast<Byte>(0xFF >> (8 * octets - static_cast<std::size_t>(bits)));
  TBytes buffer(octets);
  for (;;) {
    random->Random(buffer.data(), static_cast<int>(octets));
    buffer[0] &= topMask;
    auto value = TBigInteger::CreateFromBytes(buffer);
    if (!value->IsZero() && value->LessThan(bound)) {
      QsCryptoBytes::SecureZero(buffer.data(), buffer.size());
      return value;
    }
  }
}

namespace {

// The leftmost min(bits(Q), 8 * length) bits of the hash as a number.
std::unique_ptr<TBigInteger> TruncatedHash(const TBytes& hash, const TBigInteger& q) {
  const int qBits = q.BitCount();
  auto h = TBigInteger::CreateFromBytes(hash.empty() ? TBytes(1, 0) : hash);
  const int hashBits = 8 * static_cast<int>(hash.size());
  if (hashBits > qBits) h = h->ShiftRight(hashBits - qBits);
  return h;
}

}  // namespace

using QsVaultKeyInternal::MulMod;
using QsVaultKeyInternal::Need;

TBytes TQsKey::SignHashDSA(const TBytes& hash, IQsRandom* random) {
  const TBigInteger& p = Need(DSA.P);
  const TBigInteger& q = Need(DSA.Q);
  const TBigInteger& g = Need(DSA.G);
  const TBigInteger& x = Need(DSA.X);
  RefPtr<IQsRandom> holder;
  random = QsVault::RandomOrGlobal(random, holder);
  const int qBits = q.BitCount();
  const int half = std::max(static_cast<int>(hash.size()), (qBits + 7) / 8);
  auto h = TruncatedHash(hash, q);
  auto qMinus2 = q.SubtractInt(2);
  for (;;) {
    auto k = QsVaultKey::RandomBelow(q, random);
    auto kk = k->Add(q);
    if (kk->BitCount() <= qBits) kk = kk->Add(q);
    auto r = g.ModPow(*kk, p)->Modulo(q);
    if (r->IsZero()) continue;
    auto kInv = k->ModPow(*qMinus2, q);
    auto s = MulMod(*kInv, *h->Add(*MulMod(x, *r, q)), q);
    if (s->IsZero()) continue;
    TBytes signature = r->GetBytesPadded(half);
    const TBytes sBytes = s->GetBytesPadded(half);
    signature.insert(signature.end(), sBytes.begin(), sBytes.end());
    return signature;
  }
}

bool TQsKey::VerifyHashSignDSA(const TBytes& hash, const TBytes& signature) {
  const TBigInteger& p = Need(DSA.P);
  const TBigInteger& q = Need(DSA.Q);
  const TBigInteger& g = Need(DSA.G);
  const TBigInteger& y = Need(DSA.Y);
  const int half = static_cast<int>(signature.size() / 2);
  if (half == 0) return false;
  auto r = TBigInteger::CreateFromBytesRange(signature, 0, half);
  auto s = TBigInteger::CreateFromBytesRange(signature, half, half);
  if (r->IsZero() || s->IsZero() || !r->LessThan(q) || !s->LessThan(q)) return false;
  auto h = TruncatedHash(hash, q);
  auto w = s->ModInverse(q);
  auto u1 = MulMod(*h, *w, q);
  auto u2 = MulMod(*r, *w, q);
  auto v = MulMod(*g.ModPow(*u1, p), *y.ModPow(*u2, p), p)->Modulo(q);
  return v->Equals(r.get());
}
