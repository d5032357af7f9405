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
// file names (iteration counts, bcrypt rounds, Argon2 memory, work and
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
// input. A reader of untrusted files may lower them, and the fuzz targets
// do; an application that reads files made with larger costs on purpose
// may raise them.
//
// The defaults bound what one hostile file can cost to about two seconds
// of one current x86-64 core (optimised build) whatever the password, and
// admit ten times what the tools write by default. Measured costs (thread
// CPU time, one core):
// - bcrypt-pbkdf, the 48 or 64 bytes of an OpenSSH key and IV (two output
//   blocks): 8.4 ms a round; ssh-keygen writes 16 rounds, so 160 take
//   1.35 s and the limit of 240 about 2.0 s.
// - PBKDF2, per iteration: 0.36 us with HMAC-SHA-256, 0.59 us with
//   HMAC-SHA-1 for a 32-byte key (two blocks), 0.88 us with HMAC-SHA-512
//   (the dearest); the PKCS#12 derivation 0.1 us with SHA-1 (a 3DES key and
//   IV are three runs), 0.23 us with SHA-512; PBES1 0.1 us with MD5 or
//   SHA-1 but 5.5 us with MD2, whose count is held to an eighth of the
//   limit. openssl pkcs8 and pkcs12 write 2,048 iterations, Java's keytool
//   10,000; the limit of 2,000,000 costs at most 1.8 s.
// - Argon2id (one lane): 0.05 s to set up, then 4.2 ms a pass over 8 MiB,
//   the same per KiB over less. Its work is counted as memory (KiB) times
//   passes, whatever the split. puttygen asks for 8 MiB and chooses the
//   passes by timing its own Argon2 (about 1.5 times slower than this one)
//   on the machine that writes the file: the first of 1, 2, 3, 5, 8, 13,
//   21, ..., 89, 144, 233, 377, 610, 987 (each the sum of the two before)
//   that takes at least the time asked for (100 ms by default: 21 passes
//   on the machine measured). Ten times that (time=1000) gives 233 passes
//   there (144 take under a second), 377 where 233 passes take under a
//   second, 610 only where 377 do (a machine some 2.5 times as fast) and
//   987 where 610 do. The work limit of 5,000,000 admits up to 610 passes
//   over 8 MiB (about 2.6 s here) and refuses 987.
struct TQsKDFLimits {
  // Iterations of one PBKDF2, PBES1 or PKCS#12 derivation (PBES1 with MD2:
  // an eighth of it).
  std::int64_t MaxIterations = 2000000;
  // Rounds of bcrypt-pbkdf (OpenSSH private keys: ssh-keygen writes 16).
  std::int64_t MaxBcryptRounds = 240;
  // Argon2 (PuTTY version 3 files): memory in KiB (puttygen's default is
  // 8 MiB), work (memory in KiB times passes) and lanes.
  std::int64_t MaxArgon2MemoryKiB = 8192;
  std::int64_t MaxArgon2Work = 5000000;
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
  // How many iterations of the cheapest schemes one iteration of the
  // scheme algorithmOID costs, as the limits count it: MD2Weight for PBES1
  // with MD2, else 1.
  static constexpr std::int64_t MD2Weight = 8;
  static std::int64_t IterationWeight(const std::string& algorithmOID);
  // A cipher with key and IV set for the scheme, or nullptr for an unknown
  // identifier or parameters that do not decode (an iteration count below
  // 1 included). An iteration count above limits.MaxIterations (divided by
  // IterationWeight) raises as CheckLimit does, before any derivation; a PBES2 cipher without support
  // raises EQsError seCipherNotSupported.
  // terminateEmpty: as for PKCS12DeriveKey (the PKCS#12 schemes only).
  static std::unique_ptr<TSymmetricAlgorithm> DecryptPBE(const std::string& algorithmOID, const TBytes& parameters,
                                                         const std::string& password, bool terminateEmpty = false,
                                                         const TQsKDFLimits& limits = TQsKDFLimits());
};
