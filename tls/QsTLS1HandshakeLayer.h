// The protocol services of TLS 1.0, 1.1 and 1.2 and the pseudo-random
// functions they use: the P_hash expansion, the MD5/SHA-1 PRF of TLS 1.0
// and 1.1 and the single-hash PRF of TLS 1.2; the master secret, the key
// block, Finished and, in TLS 1.2, the choice and check of signature
// schemes.
//
// Guarantees:
// - Every primitive comes from crypto/ (HMAC, hashes, ciphers) and the
//   certificate's key (signatures).
// - Intermediate key material (PRF blocks, key block pieces, MAC keys,
//   IVs) is zero-filled before release, also when an exception leaves.
// - A Finished is compared in constant time; a wrong length is a
//   decode_error, a wrong value a decrypt_error.
// - TLS 1.2 signatures: a received scheme must be one this end offered (a
//   client checks a ServerKeyExchange against its signature_algorithms
//   extension, or the 13 default schemes without one); RSA-PSS parameters
//   are set on a private copy of the key for one call, never on the
//   certificate's shared key.
// - No lock: a service serves one handshake at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crypto/QsHMAC.h"
#include "tls/QsLayersProtocol.h"

// The P_hash expansion of the TLS PRF (RFC 5246 section 5) as a byte
// stream: HMAC(secret, A(i) + seed) for i = 1, 2, ..., A(0) = seed.
class TExpansionDeriveBytes {
 public:
  // A null hash class or an empty seed raises seInvalidInputArgs. secret
  // and seed are copied.
  TExpansionDeriveBytes(THashClass hashClass, const TBytes& secret, const TBytes& seed);
  TExpansionDeriveBytes(const TExpansionDeriveBytes&) = delete;
  TExpansionDeriveBytes& operator=(const TExpansionDeriveBytes&) = delete;
  // Wipes the seed, the current block and A(i).
  ~TExpansionDeriveBytes();

  // The next count bytes of the stream (0: empty, the stream unmoved); a
  // negative count raises seInvalidInputArgs.
  TBytes GetBytes(int count);

 private:
  void NextBlock();

  std::unique_ptr<THMAC> HMAC;
  int HashSize = 0;
  TBytes Seed;
  TBytes Block;  // the current output block
  int Position = 0;  // invariant: 0 <= Position <= Block.size()
  TBytes A;          // A(i) of the current block
};

// The PRF of TLS 1.0-1.2 as a byte stream: PRF(secret, label, seed).
class TPseudoRandomDeriveBytes {
 public:
  // The class reference: creates the stream of a concrete class.
  using TCreate = std::unique_ptr<TPseudoRandomDeriveBytes> (*)(const TBytes& secret, const std::string& label,
                                                                 const TBytes& seed, TQsHashAlgorithm hash);

  virtual ~TPseudoRandomDeriveBytes();
  // Starts the stream over label + seed.
  virtual void Init(const TBytes& secret, const TBytes& label, const TBytes& seed) = 0;
  // The next count bytes; successive calls continue the stream. A negative
  // count raises seInvalidInputArgs.
  virtual TBytes GetBytes(int count) = 0;

  // Creates a T for hash and calls Init; an empty label raises
  // seInvalidInputArgs.
  template <class T>
  static std::unique_ptr<TPseudoRandomDeriveBytes> Create(const TBytes& secret, const std::string& label,
                                                          const TBytes& seed, TQsHashAlgorithm hash) {
    CheckLabel(label);
    std::unique_ptr<TPseudoRandomDeriveBytes> prf(new T(hash));
    prf->Init(secret, TBytes(label.begin(), label.end()), seed);
    return prf;
  }

 protected:
  explicit TPseudoRandomDeriveBytes(TQsHashAlgorithm hash) : Hash(hash) {}
  static void CheckLabel(const std::string& label);
  // The suite's PRF hash.
  TQsHashAlgorithm Hash;
};

// TLS 1.0 and 1.1: MD5 P_hash over the first half of the secret XOR SHA-1
// P_hash over the second half (halves of ceil(L/2) bytes; an odd middle
// byte belongs to both). The hash is ignored.
class TPseudoRandomDeriveBytes1 : public TPseudoRandomDeriveBytes {
 public:
  explicit TPseudoRandomDeriveBytes1(TQsHashAlgorithm hash) : TPseudoRandomDeriveBytes(hash) {}
  void Init(const TBytes& secret, const TBytes& label, const TBytes& seed) override;
  TBytes GetBytes(int count) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> MD5;
  std::unique_ptr<TExpansionDeriveBytes> SHA1;
};

// TLS 1.2: one P_hash over the whole secret, SHA-384 for haSHA2_384 and
// SHA-256 for every other hash.
class TPseudoRandomDeriveBytes12 : public TPseudoRandomDeriveBytes {
 public:
  explicit TPseudoRandomDeriveBytes12(TQsHashAlgorithm hash) : TPseudoRandomDeriveBytes(hash) {}
  void Init(const TBytes& secret, const TBytes& label, const TBytes& seed) override;
  TBytes GetBytes(int count) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> Stream;
};

// Operations shared by the three TLS 1.0-1.2 services.
class TTlsCustomHandshakeProtocol : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  // Both directions from the key block of the master secret (the part is
  // not consulted); this end's cipher, MAC and (AEAD) fixed IV as Local*.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo& suite, TCipherPart part) override;
  // 48 bytes of PRF(preMasterSecret, label, seed) with the suite's PRF hash.
  void ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const std::string& label) override;
  // 12 bytes of PRF(master secret, "client finished" / "server finished",
  // transcript hash).
  void WriteFinished(THandshakeMessage& message) override;
  // Count must be 12 (else decode_error seInvalidMessage) and equal the
  // peer's value (else decrypt_error seHashVerificationNotCorrespond).
  void VerifyFinished(const TBytes& data, int offset, int count) override;
  // MD5+SHA-1 (TLS mode); TLS 1.2 overrides.
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  // The PRF class of the version.
  virtual TPseudoRandomDeriveBytes::TCreate GetPseudoRandomClass() const = 0;

  // PRF(secret, label, seed) of this version with the negotiated suite's
  // PRF hash: count bytes.
  TBytes Prf(const TBytes& secret, const std::string& label, const TBytes& seed, int count) const;

 protected:
  // The PRF hash of the session's suite (its row's hash).
  TQsHashAlgorithm SuiteHash() const;
};

class TTls10HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  TQsSSLProtocol GetProtocol() const override;
  TPseudoRandomDeriveBytes::TCreate GetPseudoRandomClass() const override;
};

class TTls11HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  TQsSSLProtocol GetProtocol() const override;
  TPseudoRandomDeriveBytes::TCreate GetPseudoRandomClass() const override;
};

class TTls12HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  TQsSSLProtocol GetProtocol() const override;
  TPseudoRandomDeriveBytes::TCreate GetPseudoRandomClass() const override;
  // SHA-384 when the suite's PRF hash is SHA-384, else SHA-256; the
  // choice is made again from the session's suite at every Initialize.
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;

  // The 13 schemes this end offers (ssRSA_PKCS1_SHA256 .. ssEd25519, never
  // the SHA-1 ones) with a 16-bit length.
  void WriteSignatureAlgorithms(THandshakeMessage& message) override;
  // The peer's list (known schemes, its order); an empty list keeps the
  // previous one.
  void ReadSignatureAlgorithms(THandshakeMessage& message) override;
  // The first scheme of the peer's list that fits the certificate's key
  // signs the transcript; none: unsupported_certificate.
  void SignCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) override;
  // The client's scheme must be known, fit the certificate's key and be one
  // of the 13 offered; then the signature over the transcript must verify.
  void VerifyCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) override;
  // Signs randoms + the parameters written so far with the client's first
  // fitting non-SHA-1 scheme, else its first fitting SHA-1 one; none that
  // fits is handshake_failure. Without the client's signature_algorithms:
  // SHA-1 with the key's algorithm (RSA PKCS#1 or ECDSA; an RSA-PSS or
  // Ed25519 key keeps its own scheme).
  void SignKeyExchange(THandshakeMessage& message, TQsCertificate* certificate) override;
  // The server's scheme must be known, fit the certificate's key and be one
  // this client offered (illegal_parameter otherwise); then the signature
  // over randoms + the parameters read so far must verify.
  void VerifyKeyExchange(THandshakeMessage& message, TQsCertificate* certificate) override;

  // The peer's schemes from the last CertificateRequest.
  const std::vector<TQsSSLSignatureScheme>& GetPeerSignatureSchemes() const { return PeerSignatureSchemes; }

 private:
  std::vector<TQsSSLSignatureScheme> PeerSignatureSchemes;
};
