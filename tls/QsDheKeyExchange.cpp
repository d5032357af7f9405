// The TLS 1.0-1.2 finite-field Diffie-Hellman in fixed-width arithmetic.
// See QsDheKeyExchange.h for the guarantees.
#include "tls/QsDheKeyExchange.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "crypto/QsCryptoBytes.h"
#include "crypto/QsRNG.h"

namespace {

// 1 when the octet is 0, else 0, without a comparison on it.
std::uint32_t IsZeroOctet(Byte b) { return (static_cast<std::uint32_t>(b) - 1u) >> 31; }

}  // namespace

int TQsDheKeyExchange::ExponentLength(const TBigInteger& p) { return p.BitCount() < 2048 ? 64 : 128; }

std::unique_ptr<TBigInteger> TQsDheKeyExchange::DrawExponent(IQsRandom& random, const TBigInteger& p) {
  TBytes octets(static_cast<std::size_t>(ExponentLength(p)));
  QsCryptoBytes::TWipeGuard wipe{&octets};
  random.Random(octets, 0, static_cast<int>(octets.size()));
  const auto first = static_cast<Byte>(octets[0] & 0x7F);
  octets[0] = static_cast<Byte>(first | IsZeroOctet(first));
  return TBigInteger::CreateFromBytesFixed(octets);
}

TBytes TQsDheKeyExchange::PublicValue(const TBigInteger& g, const TBigInteger& x, const TBigInteger& p) {
  TBytes value = g.ModPowFixed(x, p);
  QsCryptoBytes::Declassify(value.data(), value.size());
  return value;
}

TBytes TQsDheKeyExchange::MakeServerKey(IQsRandom& random, const TBigInteger& p, const TBigInteger& g,
                                        std::unique_ptr<TBigInteger>& x) {
  x = DrawExponent(random, p);
  TBytes y = PublicValue(g, *x, p);
  y.erase(y.begin(), std::find_if(y.begin(), y.end(), [](Byte b) { return b != 0; }));
  return y;
}

TBytes TQsDheKeyExchange::ServerPreMasterSecret(const TBigInteger& yc, const TBigInteger& x, const TBigInteger& p) {
  TBytes z = yc.ModPowFixed(x, p);
  // The leading zero octets are counted over all of Z; only their count,
  // which the length of the pre-master secret shows, is public.
  std::uint32_t leading = 1;
  std::size_t zeros = 0;
  for (const Byte b : z) {
    leading &= IsZeroOctet(b);
    zeros += leading;
  }
  QsCryptoBytes::Declassify(&zeros, sizeof zeros);
  if (zeros > 0) {
    const std::size_t kept = z.size() - zeros;
    if (kept > 0) std::memmove(z.data(), z.data() + zeros, kept);
    QsCryptoBytes::SecureZero(z.data() + kept, zeros);
    z.resize(kept);
  }
  return z;
}

bool TQsDheKeyExchange::MakeClientExchange(IQsRandom& random, const TBigInteger& p, const TBigInteger& g,
                                           const TBigInteger& ys, int maxDraws, TBytes& yc, TBytes& preMaster) {
  QsCryptoBytes::Wipe(preMaster);
  yc.clear();
  for (int draw = 0; draw < maxDraws; ++draw) {
    const std::unique_ptr<TBigInteger> x = DrawExponent(random, p);
    TBytes z = ys.ModPowFixed(*x, p);
    // Z is kept only at the length of p, so that it enters the master
    // secret at that length (RFC 5246 8.1.2 would strip a leading zero
    // octet); whether this one had such an octet is public, and it is
    // dropped then.
    std::uint32_t shorter = z.empty() ? 1u : IsZeroOctet(z[0]);
    QsCryptoBytes::Declassify(&shorter, sizeof shorter);
    if (shorter != 0) {
      QsCryptoBytes::Wipe(z);
      continue;
    }
    yc = PublicValue(g, *x, p);
    preMaster = std::move(z);
    return true;
  }
  return false;
}
