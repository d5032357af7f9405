// QsCurve25519: X25519 key agreement (RFC 7748) and pure Ed25519 signatures
// (RFC 8032 section 5.1, no context, no prehash) as four free functions.
//
// Guarantees:
// - Secret inputs (X25519 scalars, Ed25519 seeds and the values derived from
//   them) are handled without branches or memory indexes that depend on
//   them; secret intermediates are wiped before return.
// - Verification works on public data only and may take variable time.
// - The arithmetic allocates nothing; only the hash inputs and the results
//   are byte arrays. Every function may run on any thread at the same time;
//   the base-point tables are built once, on first use.
// - SHA-512 is the crypto layer's (CipherFactory::CreateHash(haSHA2_512)).
#pragma once

#include "rtl/RtlTypes.h"

namespace QsCurve25519 {

// The u-coordinate of scalar * U on Curve25519 (RFC 7748 section 5): the
// scalar is clamped (a copy; the argument is not changed), bit 255 of U is
// ignored and a U >= p acts as its residue. A U of small order gives 32
// zero octets, returned as they are (callers that need a contributory
// exchange check for them). Scalar or U not exactly 32 octets raises
// EQsError seInvalidInputArgs.
//
// The field arithmetic under it (see TX25519Products) does not change the
// result: every kind gives the same octets.
TBytes X25519ScalarMult(const TBytes& scalar, const TBytes& u);

// The field arithmetic of an X25519ScalarMult call: xpAuto takes the
// radix-2^64 MULX/ADX products when QsCpuFeatures reports BMI2 and ADX, else
// the portable radix-2^51 ones; the other two force one kind (tests, and the
// constant-time check under valgrind, whose CPUID hides ADX). xpMulx needs a
// CPU with BMI2 and ADX (on other than x86-64 it runs the portable code).
enum TX25519Products { xpAuto, xpPortable, xpMulx };

// X25519ScalarMult with the field arithmetic chosen by products.
TBytes X25519ScalarMult(const TBytes& scalar, const TBytes& u, TX25519Products products);

// The 32-octet Ed25519 public key of a 32-octet seed (RFC 8032 section
// 5.1.5). A seed of any other length raises EQsError seInvalidInputArgs.
TBytes Ed25519PublicKeyFromSeed(const TBytes& seed);

// The 64-octet Ed25519 signature R || S of message (any length, also empty)
// with the key pair of seed (RFC 8032 section 5.1.6). publicKey is used as
// given and must be Ed25519PublicKeyFromSeed(seed); a wrong one yields a
// signature that does not verify. Seed or public key not exactly 32 octets
// raises EQsError seInvalidInputArgs.
TBytes Ed25519Sign(const TBytes& message, const TBytes& seed, const TBytes& publicKey);

// True when signature is a valid Ed25519 signature of message under
// publicKey (RFC 8032 section 5.1.7, without the cofactor). False, never an
// exception for bad input, for a signature that is not 64 octets, an S not
// below the group order L, a public key that is not 32 octets or does not
// decode to a curve point, or a mismatch. R is compared by its encoding, so
// only the canonical encoding of the recomputed R verifies. The public key's
// y is read modulo p, and keys of small order (the identity with either sign
// bit among them) are accepted, as OpenSSL 3 accepts them. Only a failure to
// create the hash object raises (the hash factory's exception).
bool Ed25519Verify(const TBytes& message, const TBytes& signature, const TBytes& publicKey);

}  // namespace QsCurve25519
