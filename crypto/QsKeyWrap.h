// Key wrapping for recipients that receive a content key under a shared
// key-encryption key: the AES key wrap (RFC 3394), the triple-DES key wrap
// of CMS (RFC 3217) and the password-recipient wrap over a CBC cipher
// (RFC 3211).
//
// Guarantees: every unwrap checks the integrity value of its scheme (the
// RFC 3394 IV, the RFC 3217 SHA-1 checksum, the RFC 3211 length octet and
// check octets) with comparisons that do not branch on secret octets, and
// answers false on any mismatch without handing out unwrapped octets; the
// work buffers holding key material are zeroed before they are released.
// Lengths are public: a wrong length is refused at once.
#pragma once

#include "crypto/QsSymmetricAlgorithm.h"
#include "rtl/RtlTypes.h"

namespace QsKeyWrap {

// RFC 3394 with the default IV A6A6A6A6A6A6A6A6. kek: 16, 24 or 32 octets;
// key: a multiple of 8 octets, at least 16 (else EQsError
// seInvalidInputArgs). Returns key length + 8 octets.
TBytes AESWrap(const TBytes& kek, const TBytes& key);
// The inverse; false (key emptied) when wrapped has a wrong length or the
// integrity check fails.
bool AESUnwrap(const TBytes& kek, const TBytes& wrapped, TBytes& key);

// RFC 3217: a 24-octet triple-DES key (parity set on the way in) wrapped
// under a 24-octet triple-DES KEK into 40 octets; iv: 8 random octets.
TBytes TripleDESWrap(const TBytes& kek, const TBytes& key, const TBytes& iv);
bool TripleDESUnwrap(const TBytes& kek, const TBytes& wrapped, TBytes& key);

// RFC 3211 with a keyed CBC cipher (any block size; its IV is reset to iv
// for each pass): the key (1..255 octets) gets a length octet, three check
// octets and random padding (from padding, at least as long as needed) up
// to a multiple of the block size and at least two blocks, then is
// encrypted twice.
TBytes PasswordWrap(TSymmetricAlgorithm& cipher, const TBytes& iv, const TBytes& key, const TBytes& padding);
bool PasswordUnwrap(TSymmetricAlgorithm& cipher, const TBytes& iv, const TBytes& wrapped, TBytes& key);

}  // namespace QsKeyWrap
