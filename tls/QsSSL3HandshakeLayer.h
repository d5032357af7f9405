// The protocol service of SSL 3.0 (RFC 6101) with its key derivation, record
// MAC and handshake MAC. SSL 3.0 is never enabled unless an application
// asks for it: no default protocol set of the library includes it.
//
// Guarantees:
// - Every primitive comes from crypto/ (MD5, SHA-1, ciphers).
// - Secrets held by these objects (derivation secret and seed, MAC
//   secrets, master secret copies, intermediate key-block pieces) are
//   zero-filled before release, also when an exception leaves.
// - The key derivation stops at 416 bytes (26 blocks) with
//   seSsl3PseudoRandomError; it never repeats a block.
// - A Finished is compared in constant time; a wrong length is a
//   decode_error, a wrong value a decrypt_error.
// - No lock: one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "crypto/QsHMAC.h"
#include "tls/QsLayersProtocol.h"

// The SSL 3.0 key derivation (RFC 6101 sections 6.1 and 6.2.2) as a byte
// stream: block i = MD5(secret + SHA-1(label_i + secret + seed)), label_i
// being i times the letter 64 + i ("A", "BB", "CCC", ...).
class TSsl3DeriveBytes {
 public:
  static constexpr int MaxBlocks = 26;  // 416 bytes
  // randoms: client random then server random (64 bytes, else
  // seInvalidInputArgs); clientFirst false makes the seed server random
  // first.
  TSsl3DeriveBytes(const TBytes& secret, const TBytes& randoms, bool clientFirst);
  TSsl3DeriveBytes(const TSsl3DeriveBytes&) = delete;
  TSsl3DeriveBytes& operator=(const TSsl3DeriveBytes&) = delete;
  // Wipes the secret, the block and the seed.
  ~TSsl3DeriveBytes();

  // The next count bytes; a negative count raises seInvalidInputArgs, a
  // 27th block seSsl3PseudoRandomError (nothing is returned then).
  TBytes GetBytes(int count);

 private:
  void NextBlock();

  TBytes Secret;
  TBytes Block;
  int Position = 0;  // invariant: 0 <= Position <= Block.size()
  TBytes Seed;
  std::unique_ptr<THashAlgorithm> MD5;
  std::unique_ptr<THashAlgorithm> SHA1;
  int Counter = 1;  // the number of the next block
};

// The SSL 3.0 record MAC (RFC 6101 section 5.2.3.1):
// hash(secret + pad_2 + hash(secret + pad_1 + data)), with pads of 48 (MD5)
// or 40 (SHA-1) bytes of 0x36 / 0x5C. The record layer feeds it exactly as
// an HMAC: Initialize, Update(sequence, type, length, fragment), finish.
class TSsl3RecordMAC : public TKeyedHashAlgorithm {
 public:
  // haMD5 or haSHA1 (others raise seInvalidHashAlgorithm); an empty secret
  // raises seInvalidInputArgs. The secret is copied.
  TSsl3RecordMAC(TQsHashAlgorithm hashAlgorithm, const TBytes& secret);
  ~TSsl3RecordMAC() override;

  static const THashClassInfo ClassInfo;
  THashClass ClassType() const override { return &ClassInfo; }
  // Resets the inner hash; the next data start it again with secret + pad_1.
  void Initialize() override;
  // The inner hash's digest length.
  int GetHashSize() override;

 protected:
  void HashCore(const Byte* data, std::size_t count) override;
  // Finishes and re-initialises.
  TBytes HashFinal() override;

 private:
  std::unique_ptr<THashAlgorithm> Inner;
  bool Started = false;
  int PadLength = 0;
};

// The outer step of the SSL 3.0 Finished and CertificateVerify hashes
// (RFC 6101 sections 5.6.8 and 5.6.9) on a running MD5 or SHA-1 object it
// does not own: data fed go to the running hash; finishing feeds master
// secret + pad_1, takes that digest as inner, re-initialises the running
// hash and returns hash(master secret + pad_2 + inner).
class TSsl3HandshakeMac : public TKeyedHashAlgorithm {
 public:
  // haMD5 or haSHA1 (others raise seInvalidHashAlgorithm); an empty master
  // secret raises seInvalidInputArgs. running must outlive the object.
  TSsl3HandshakeMac(TQsHashAlgorithm hashAlgorithm, THashAlgorithm& runningHash, const TBytes& masterSecret);
  ~TSsl3HandshakeMac() override;

  static const THashClassInfo ClassInfo;
  THashClass ClassType() const override { return &ClassInfo; }
  // Re-initialises the running hash.
  void Initialize() override;
  int GetHashSize() override;

 protected:
  void HashCore(const Byte* data, std::size_t count) override;
  TBytes HashFinal() override;

 private:
  THashAlgorithm& Running;
  int PadLength = 0;
};

class TSsl3HandshakeProtocol : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  // Both directions from TSsl3DeriveBytes over the master secret (server
  // random first); the part is not consulted.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo& suite, TCipherPart part) override;
  // 48 bytes of TSsl3DeriveBytes over the pre-master secret with the
  // randoms client first; seed and label are not used (SSL 3.0 has no
  // extended master secret).
  void ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const std::string& label) override;
  // The 36-byte MD5+SHA-1 SSL 3.0 hash of transcript + "CLNT" / "SRVR".
  void WriteFinished(THandshakeMessage& message) override;
  // Count must be 36 (else decode_error seInvalidMessage) and equal the
  // peer's value (else decrypt_error seHashVerificationNotCorrespond).
  void VerifyFinished(const TBytes& data, int offset, int count) override;
  // MD5+SHA-1 in SSL 3.0 mode, keyed with the service's master secret as
  // it is at each Initialize.
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TQsSSLProtocol GetProtocol() const override;

 private:
  TBytes FinishedValue(bool clientSender);
};
