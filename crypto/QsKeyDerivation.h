// TQsKeyDerivationProcessor: password-based key derivation (OpenSSL's
// EVP_BytesToKey with a choice of block order, PBKDF2, the PKCS#12 KDF,
// OpenBSD's bcrypt_pbkdf) and ciphers ready to decrypt PBE-protected data
// (PBES1, PKCS#12 PBE, PBES2) identified by their object identifiers.
//
// Passwords are UTF-8 text (UTF-16 big-endian for PKCS#12). Derived key
// bytes and password copies are wiped once used. DecryptPBE reads the
// parameters' DER itself (a small reader for the three parameter layouts)
// and, for PBES2, takes the pseudo-random function (hmacWithSHA1 by
// default, SHA-224/256/384/512) and the optional key length from the
// parameters, so what `openssl pkcs8 -topk8 -v2 ...` writes decrypts.
//
// Work asked for by input is bounded: the readers of key files, PKCS#12
// files and CMS messages hold a TQsKDFLimits setting and have every cost a
// file names (iteration counts, bcrypt rounds, Argon2 memory, passes and
// lanes) checked against it (CheckLimit) before any derivation runs, so a
// file past a limit is refused at once with an error naming the
// parameter, its value and the limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/QsLogger.h"
#include "crypto/QsSymmetricAlgorithm.h"
#include "rtl/RtlTypes.h"

enum TKeyPurpose { kpEncKey, kpIV, kpMacKey };

// The most work a derivation may be asked for by parameters read from
// input. The defaults admit what key tools write with room to spare (a
// PBKDF2 of ten million iterations takes seconds in an optimised build); a
// reader of untrusted files may lower them, and the fuzz targets do.
struct TQsKDFLimits {
  // Iterations of one PBKDF2, PBES1 or PKCS#12 derivation.
  std::int64_t MaxIterations = 10000000;
  // Rounds of bcrypt-pbkdf (OpenSSH private keys: ssh-keygen writes 16).
  std::int64_t MaxBcryptRounds = 10000;
  // Argon2 (PuTTY version 3 files): memory in KiB (puttygen's default is
  // 8 MiB), passes and lanes.
  std::int64_t MaxArgon2MemoryKiB = 8192;
  std::int64_t MaxArgon2Passes = 64;
  std::int64_t MaxArgon2Lanes = 16;
};

class TQsKeyDerivationProcessor {
 public:
  TQsKeyDerivationProcessor() = delete;

  // EVP_BytesToKey (passwordFirst false) or the ssh.com variant (true):
  // keyLength bytes; the salt's first 8 bytes at most.
  static void PasswordToKeyOpenSSL(TBytes& key, TQsHashAlgorithm hash, const std::string& password,
                                   const TBytes& salt, int keyLength, int iterations, bool passwordFirst);
  // PBKDF2 with the pseudo-random function chosen by the request:
  // HMAC-SHA-256 when keyLength >= 32 and iterations > 2048, else HMAC-SHA-1.
  static void PBKDF2(TBytes& key, const std::string& password, const TBytes& salt, int keyLength, int iterations);
  // PBKDF2 with HMAC over the given hash.
  static void PBKDF2(TBytes& key, TQsHashAlgorithm prf, const std::string& password, const TBytes& salt,
                     int keyLength, int iterations);
  // RFC 7292 appendix B.2; EArgumentException "KeyPurpose" for a purpose
  // outside the enumeration. An empty password is no octets, or with
  // terminateEmpty its BMPString terminator alone (two zero octets, the
  // form OpenSSL derives from an empty password).
  static void PKCS12DeriveKey(TBytes& key, TQsHashAlgorithm hash, const std::string& password, const TBytes& salt,
                              TKeyPurpose purpose, int iterations, int keyLength, bool terminateEmpty = false);
  // The bcrypt step of bcrypt_pbkdf: 32 bytes from two SHA-512 digests.
  static void BcryptHash(TBytes& result, const TBytes& passwordDigest, const TBytes& saltDigest);
  static void BcryptPbkdfRound(TBytes& result, const TBytes& passwordDigest, const TBytes& input,
                               std::uint32_t counter);
  // OpenBSD bcrypt_pbkdf; rounds >= 1 and 1 <= keyLength <= 1024, else
  // EQsError seInvalidInputArgs.
  static void BcryptPbkdf(TBytes& key, const std::string& password, const TBytes& salt, int rounds,
                          int keyLength);
  // Refuses a cost read from input above its limit: EQsError
  // seUnsupportedKeyEncryption "Unsupported key encryption: <what> <value>
  // is above the limit of <limit>" (what names the parameter, e.g.
  // "PBKDF2 iteration count").
  static void CheckLimit(const char* what, std::int64_t value, std::int64_t limit);
  // A cipher with key and IV set for the scheme, or nullptr for an unknown
  // identifier or parameters that do not decode (an iteration count below
  // 1 included). An iteration count above limits.MaxIterations raises as
  // CheckLimit does, before any derivation; a PBES2 cipher without support
  // raises EQsError seCipherNotSupported.
  // terminateEmpty: as for PKCS12DeriveKey (the PKCS#12 schemes only).
  static std::unique_ptr<TSymmetricAlgorithm> DecryptPBE(const std::string& algorithmOID, const TBytes& parameters,
                                                         const std::string& password, bool terminateEmpty = false,
                                                         const TQsKDFLimits& limits = TQsKDFLimits());
};
