// The protocol service of TLS 1.3 (RFC 8446): the key schedule on HKDF
// (RFC 5869), record keys from traffic secrets, the TLS 1.3 forms of
// CertificateRequest, Certificate, CertificateVerify, Finished and
// NewSessionTicket, PSK binders and the server's choice of a PSK identity.
//
// Guarantees:
// - Every intermediate secret (early, handshake and master secrets, PSKs,
//   binder keys, finished keys, record keys, HKDF blocks) is zero-filled
//   before its buffer is released; the traffic secrets kept between steps
//   are zero-filled when replaced and when the service is destroyed.
// - The schedule runs over SHA-384 for a suite whose hash is SHA-384 and
//   over SHA-256 otherwise; every secret, binder and Finished has that
//   hash's length.
// - Received Certificate, CertificateRequest, CertificateVerify and
//   NewSessionTicket bodies are read within the message body; a malformed
//   one raises decode_error (seInvalidMessage) through the handshake
//   layer's RaiseAlert, never a crash or a read past the body.
// - Signing and verifying with RSA-PSS set the PSS parameters on a private
//   copy of the key: a certificate's key is never left changed.
// - An ECDSA CertificateVerify is signed and accepted only under the scheme
//   of the key's curve (P-256/SHA-256, P-384/SHA-384, P-521/SHA-512).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crypto/QsHMAC.h"
#include "tls/QsLayersProtocol.h"

// HKDF-Expand (RFC 5869 section 2.3) as a byte stream: successive GetBytes
// calls continue the output T(1) | T(2) | ... of one expansion.
class THMACDeriveKeyBytes {
 public:
  // seInvalidInputArgs without a hash class or with an empty key.
  THMACDeriveKeyBytes(THashClass hashClass, const TBytes& pseudoRandomKey, const TBytes& info);
  THMACDeriveKeyBytes(const THMACDeriveKeyBytes&) = delete;
  THMACDeriveKeyBytes& operator=(const THMACDeriveKeyBytes&) = delete;
  // Wipes the info, the current and the previous block.
  ~THMACDeriveKeyBytes();

  // The next count bytes; seInvalidInputArgs for a negative count and for
  // output beyond 255 blocks (the most RFC 5869 defines).
  TBytes GetBytes(int count);

 private:
  std::unique_ptr<THMAC> Hmac;
  TBytes Info;  // the info bytes, then one counter byte
  TBytes Current;  // T(i)
  int Position = 0;  // read position in Current; == Current.size() when used up
  TBytes Previous;  // T(i-1)
};

class TTls13HandshakeProtocol : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  // Wipes every secret the service holds.
  ~TTls13HandshakeProtocol() override;

  // ---- HKDF and the labels of RFC 8446 section 7.1 (hash: the schedule
  // hash's class).

  // HMAC(salt, inputKey); an empty salt stands for hash-length zeros.
  static TBytes HkdfExtract(THashClass hash, const TBytes& salt, const TBytes& inputKey);
  // HKDF-Expand with the HkdfLabel (length, "tls13 " + label, context) as
  // info; seInvalidInputArgs for a context above 255 bytes.
  static TBytes HkdfExpandLabel(THashClass hash, const TBytes& secret, const std::string& label,
                                const TBytes& context, int length);
  // HkdfExpandLabel(secret, label, transcriptHash, hash length).
  static TBytes DeriveSecret(THashClass hash, const TBytes& secret, const std::string& label,
                             const TBytes& transcriptHash);

  // ---- The schedule (the transcript hash at the moment of the call).

  void HashRetryTranscript() override;
  // Record keys of the current traffic secrets: the write half from this
  // end's, the read half from the peer's. A suite that is not AEAD raises
  // seInvalidInputArgs.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo& suite, TCipherPart part) override;
  void SaveTranscriptHash() override;
  // An empty psk stands for hash-length zeros; a given one also makes the
  // binder key and its finished key.
  void DeriveEarlySecret(const TBytes& psk) override;
  void DeriveHandshakeSecrets(const TBytes& sharedSecret) override;
  void DeriveApplicationSecrets() override;
  // From the master secret, which is then wiped. Once the master secret is
  // gone (a second call, after post-handshake authentication) the first
  // resumption secret stays.
  void DeriveResumptionSecret() override;
  void UpdateClientTrafficSecret() override;
  void UpdateServerTrafficSecret() override;
  // Nothing: TLS 1.3 has no TLS 1.0-1.2 master secret.
  void ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const std::string& label) override;

  // ---- Messages.

  // Server: the context (empty in the handshake, 16 fresh bytes after it)
  // and the signature_algorithms this end accepts (no SHA-1). caNames are
  // not sent.
  void WriteCertificateRequest(THandshakeMessage& message, const TQsDistinguishedNameList* caNames) override;
  // Client: keeps the context; the extensions are read and dropped. Returns
  // null (no CA list).
  std::unique_ptr<TQsDistinguishedNameList> ReadCertificateRequest(THandshakeMessage& message) override;
  // The received request context (empty for a server's own Certificate),
  // then each certificate with an empty extension block.
  void WriteCertificate(THandshakeMessage& message, const std::vector<TQsCertificate*>* certificates) override;
  // The context must be the one this end sent; each certificate is named
  // by its position ("0", "1", ...).
  void ReadCertificate(THandshakeMessage& message, TQsCertificateOwnedList& certificates) override;
  // The scheme of the certificate's key (a server picks from the client's
  // signature_algorithms, a client from the CertificateRequest's); an unsigned key kind or curve gives
  // unsupported_certificate (seCannotSignData); a server key that none of
  // the client's schemes fits, handshake_failure.
  void SignCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) override;
  // The CertificateVerify scheme for certificate's key: the first of
  // accepted (not SHA-1; RSA only RSA-PSS of the key's kind) that fits the
  // key, or, with accepted empty, the key's own scheme. False when the key
  // has no TLS 1.3 scheme or none of accepted fits.
  static bool SelectCertificateVerifyScheme(TQsCertificate& certificate,
                                            const std::vector<TQsSSLSignatureScheme>& accepted,
                                            TQsSSLSignatureScheme& scheme);
  void VerifyCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) override;
  // HMAC(finished key, transcript hash), keyed from this end's handshake
  // traffic secret (after it was used: the current traffic secret).
  void WriteFinished(THandshakeMessage& message) override;
  void VerifyFinished(const TBytes& data, int offset, int count) override;
  // Server: a sealed ticket for the resumption secret.
  void WriteNewSessionTicket(THandshakeMessage& message, TQsSSLSessionInfo& session) override;
  // Client: appends the ticket to session.Tickets; the session keeps the
  // resumption secret. Tickets received under another resumption secret
  // (those of an earlier connection) are dropped first, so that every
  // ticket left matches the session's secret.
  void ReadNewSessionTicket(THandshakeMessage& message, TQsSSLSessionInfo& session) override;
  // Server: the first identity of the pre_shared_key extension that opens
  // and whose binder checks out, -1 for none.
  void CheckResumption(THandshakeMessage& clientHello, TTLSHelloExtensions& extensions, TQsSSLSessionInfo& session,
                       int& index) override;
  // Client: the binder of the one offered ticket over the transcript so far
  // (empty, or message_hash and HelloRetryRequest) and the ClientHello up
  // to its binders list; written over the message's last hash-length bytes.
  void WritePskBinder(THandshakeMessage& message, const TBytes& resumptionSecret, const TBytes& ticketNonce) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TQsSSLProtocol GetProtocol() const override;

  // The signature schemes this end accepts in a CertificateVerify, in the
  // order a CertificateRequest lists them in signature_algorithms: no SHA-1
  // and no rsa_pkcs1 scheme.
  static std::vector<TQsSSLSignatureScheme> AcceptedSignatureSchemes();
  // The schemes accepted on the peer's certificates, which the request's
  // signature_algorithms_cert lists: those above and rsa_pkcs1 with SHA-2.
  static std::vector<TQsSSLSignatureScheme> AcceptedCertificateSchemes();
  // The PSK of a ticket: HKDF-Expand-Label(resumption secret, "resumption",
  // nonce, hash length).
  static TBytes ResumptionPsk(THashClass hash, const TBytes& resumptionSecret, const TBytes& ticketNonce);

 protected:
  // The schedule hash of a suite / of the session's suite.
  static THashClass ScheduleHash(TQsSSLCipherAlgorithm suite);
  THashClass ScheduleHash() const;
  int HashLength() const;
  const TBytes& EmptyTranscriptHash();
  const TBytes& EmptyTranscriptHash(THashClass hash);
  // DeriveEarlySecret over the given hash.
  void DeriveEarlySecretWith(THashClass hash, const TBytes& psk);
  // The hash (fresh object) of the transcript so far followed by the first
  // length bytes of message.
  TBytes HashPartialHello(THashClass hash, const THandshakeMessage& message, int length);
  // HMAC(BinderFinishedKey, partial hello hash).
  TBytes ComputeBinder(THashClass hash, const THandshakeMessage& message, int length);
  // The CertificateVerify content: 64 spaces, the context string of end,
  // a zero byte and the transcript hash.
  TBytes CertificateVerifyContent(TQsSSLConnectionEnd end);
  // HMAC(HKDF-Expand-Label(baseKey, "finished"), transcript hash).
  TBytes FinishedData(const TBytes& baseKey);

  TBytes EmptyHash;
  TBytes SavedTranscriptHash;
  // After DeriveEarlySecret / DeriveHandshakeSecrets: that stage's
  // "derived" secret; after DeriveApplicationSecrets the master secret;
  // empty after DeriveResumptionSecret.
  TBytes CurrentSecret;
  TBytes BinderKey;
  TBytes BinderFinishedKey;
  // The secrets CreateCipherSuite uses.
  TBytes ClientTrafficSecret;
  TBytes ServerTrafficSecret;
  // Emptied once the side's Finished is written or checked.
  TBytes ClientHandshakeTrafficSecret;
  TBytes ServerHandshakeTrafficSecret;
  TBytes ClientApplicationTrafficSecret;
  TBytes ServerApplicationTrafficSecret;
  TBytes ResumptionMasterSecret;
  TBytes RequestContextSent;
  TBytes RequestContextReceived;
  // The signature_algorithms of the last CertificateRequest received, in
  // the server's order (empty when it listed none): a client's
  // CertificateVerify uses the first that fits its key, else the key's
  // default scheme.
  std::vector<TQsSSLSignatureScheme> RequestSignatureSchemes;
};
