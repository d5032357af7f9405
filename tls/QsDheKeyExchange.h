// The finite-field Diffie-Hellman of the TLS 1.0-1.2 DHE suites (and the
// anonymous DH suites) at both ends: the secret exponent drawn from the
// random source, the public values and the shared value Z that becomes the
// pre-master secret.
//
// Guarantees:
// - An exponent is held at the width of its octets (leading zero words
//   kept, TBigInteger::CreateFromBytesFixed), every exponentiation reads it
//   at that width and gives octets of p's length (TBigInteger::ModPowFixed),
//   and no branch or address depends on an exponent octet or on Z: the
//   work depends on the lengths of p and of the exponent only.
// - Only what the protocol shows is declared public for the constant-time
//   check (QsCryptoBytes::Declassify): the public values, on the server the
//   count of Z's leading zero octets (the length of its pre-master secret,
//   RFC 5246 8.1.2), and on the client whether a Z has a leading zero octet
//   (such a Z is dropped and a new exponent drawn).
// - Exponents, Z values that are dropped and every temporary copy of them
//   are overwritten with zeros before their memory is released.
// - p must be odd and g and the peer's value must lie in 2 .. p - 2: the
//   callers check them before (the exponentiation raises
//   seInvalidInputArgs for an even p).
#pragma once

#include <memory>

#include "crypto/QsBigInteger.h"
#include "rtl/RtlTypes.h"

class IQsRandom;

class TQsDheKeyExchange {
 public:
  TQsDheKeyExchange() = delete;

  // Octets of a fresh exponent for p: 64 when p has fewer than 2048 bits,
  // else 128.
  static int ExponentLength(const TBigInteger& p);
  // A fresh exponent for p from random: ExponentLength(p) octets, the top
  // bit of the first cleared and a zero first octet made 1 (without a
  // branch on it), held at the octets' width.
  static std::unique_ptr<TBigInteger> DrawExponent(IQsRandom& random, const TBigInteger& p);
  // g^x mod p as octets of p's length, leading zeros kept (public).
  static TBytes PublicValue(const TBigInteger& g, const TBigInteger& x, const TBigInteger& p);
  // The server's key for a ServerKeyExchange: x := a fresh exponent; the
  // result is g^x mod p as minimal big-endian octets.
  static TBytes MakeServerKey(IQsRandom& random, const TBigInteger& p, const TBigInteger& g,
                              std::unique_ptr<TBigInteger>& x);
  // The server's pre-master secret from the client's value yc: Z = yc^x
  // mod p without its leading zero octets (RFC 5246 8.1.2); empty when Z
  // is 0.
  static TBytes ServerPreMasterSecret(const TBigInteger& yc, const TBigInteger& x, const TBigInteger& p);
  // The client's exchange with the server's ys: draws exponents x, at most
  // maxDraws, until Z = ys^x mod p is as long as p in octets; then yc :=
  // g^x mod p at p's length and preMaster := Z, and the result is true.
  // False (yc and preMaster empty) when no draw gave such a Z.
  static bool MakeClientExchange(IQsRandom& random, const TBigInteger& p, const TBigInteger& g,
                                 const TBigInteger& ys, int maxDraws, TBytes& yc, TBytes& preMaster);
};
