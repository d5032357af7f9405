// THandshakeProtocolService: the base of the per-version protocol services
// (SSL 3.0, TLS 1.0, 1.1, 1.2, 1.3). A handshake layer holds one service,
// chosen by the negotiated version, and asks it for everything that differs
// between versions: key blocks, the master secret, Finished, the bodies of
// Certificate and CertificateRequest, signatures over key exchanges and
// transcripts, and session tickets.
//
// The base keeps the handshake transcript and the master secret, implements
// the TLS 1.0-1.2 forms of the certificate, signature and session-ticket
// operations (signatures with the MD5+SHA-1 hash), makes the master secret
// with or without the extended master secret, and seals and opens this
// implementation's session tickets.
//
// Guarantees:
// - The transcript and the master secret are zero-filled before release,
//   when cleared and when handed to another service.
// - A malformed Certificate or CertificateRequest body raises decode_error
//   (seInvalidMessage) through the handshake layer's RaiseAlert; nothing
//   is read past the message body.
// - A ticket that cannot be opened is not an error: UnsealSessionTicket
//   returns false. Tickets are authenticated before anything in them is
//   decrypted or used.
// - The process-wide ticket keys are read and rotated only under their own
//   lock; every service of the process shares them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/QsHashAlgorithm.h"
#include "rtl/ModuleList.h"
#include "rtl/Object.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsLayers.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsSSLMessages.h"
#include "tls/QsSSLTypes.h"
#include "x509/QsVaultCertificate.h"
#include "x509/QsX509Names.h"

// Certificates a Certificate message held, in received order.
using TQsCertificateOwnedList = std::vector<std::unique_ptr<TQsCertificate>>;

class THandshakeProtocolService : public TObject {
 public:
  // A service of a handshake layer (which must outlive it) for one end.
  THandshakeProtocolService(THandshakeLayer& handshakeLayer, TQsSSLConnectionEnd connectionEnd);
  // CreateFrom: takes over previous's transcript, transcript length and
  // master secret (previous is left with none of them).
  THandshakeProtocolService(THandshakeProtocolService& previous, TQsSSLConnectionEnd connectionEnd);
  THandshakeProtocolService(const THandshakeProtocolService&) = delete;
  THandshakeProtocolService& operator=(const THandshakeProtocolService&) = delete;
  // Wipes the transcript and the master secret.
  ~THandshakeProtocolService() override;

  // ---- Version-specific operations. "Nothing" in the base unless stated.

  // TLS 1.3: replaces the transcript by message_hash(saved hash).
  virtual void HashRetryTranscript() {}
  // Keys of suite for both directions (this end's as Local*); the caller
  // owns the result. part may restrict what is needed.
  virtual std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo& suite, TCipherPart part) = 0;
  // TLS 1.3 key schedule steps.
  virtual void SaveTranscriptHash() {}
  virtual void DeriveEarlySecret(const TBytes& psk) { (void)psk; }
  virtual void DeriveHandshakeSecrets(const TBytes& sharedSecret) { (void)sharedSecret; }
  virtual void DeriveApplicationSecrets() {}
  virtual void DeriveResumptionSecret() {}
  virtual void UpdateClientTrafficSecret() {}
  virtual void UpdateServerTrafficSecret() {}
  // Stores the master secret derived from preMasterSecret, seed and label
  // (TLS 1.0-1.2, SSL 3.0).
  virtual void ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const std::string& label) = 0;
  // CertificateRequest body; caNames may be null (an empty list).
  virtual void WriteCertificateRequest(THandshakeMessage& message, const TQsDistinguishedNameList* caNames);
  // The requested authorities; null when no acceptable certificate type was
  // listed (the client then sends no certificate).
  virtual std::unique_ptr<TQsDistinguishedNameList> ReadCertificateRequest(THandshakeMessage& message);
  // TLS 1.2: the signature_algorithms list of a CertificateRequest.
  virtual void WriteSignatureAlgorithms(THandshakeMessage& message) { (void)message; }
  virtual void ReadSignatureAlgorithms(THandshakeMessage& message) { (void)message; }
  // Certificate body; null certificates: an empty list.
  virtual void WriteCertificate(THandshakeMessage& message, const std::vector<TQsCertificate*>* certificates);
  // Appends every certificate of a received Certificate body.
  virtual void ReadCertificate(THandshakeMessage& message, TQsCertificateOwnedList& certificates);
  virtual void SignCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate);
  virtual void SignKeyExchange(THandshakeMessage& message, TQsCertificate* certificate);
  virtual void VerifyKeyExchange(THandshakeMessage& message, TQsCertificate* certificate);
  virtual void VerifyCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate);
  // This end's Finished verify data (no length prefix).
  virtual void WriteFinished(THandshakeMessage& message) = 0;
  // Checks the peer's verify data, count bytes of data at offset, against
  // the transcript so far.
  virtual void VerifyFinished(const TBytes& data, int offset, int count) = 0;
  virtual void WriteNewSessionTicket(THandshakeMessage& message, TQsSSLSessionInfo& session);
  virtual void ReadNewSessionTicket(THandshakeMessage& message, TQsSSLSessionInfo& session);
  // Server: index of the ticket (TLS 1.2: 0) or PSK identity (TLS 1.3) the
  // ClientHello resumes, -1 for none; session is filled from it.
  virtual void CheckResumption(THandshakeMessage& clientHello, TTLSHelloExtensions& extensions,
                               TQsSSLSessionInfo& session, int& index);
  // TLS 1.3 client: the binder of the one offered ticket, written over the
  // last hash-length bytes of the ClientHello.
  virtual void WritePskBinder(THandshakeMessage& message, const TBytes& resumptionSecret, const TBytes& ticketNonce) {
    (void)message, (void)resumptionSecret, (void)ticketNonce;
  }
  // A new hash object of the version's transcript hash.
  virtual std::unique_ptr<THashAlgorithm> CreateHandshakeHash() = 0;
  virtual TQsSSLProtocol GetProtocol() const = 0;

  // ---- Transcript and master secret.

  // Zero-fills the transcript and the master secret and empties both.
  void ClearTranscript();
  void SetMasterSecret(const TBytes& secret);
  const TBytes& GetMasterSecret() const { return MasterSecret; }
  // Appends a message, header and body: a finished written one or a
  // received one read from any offset of its buffer.
  void AddMessageToTranscript(const THandshakeMessage& message);
  // Appends count raw bytes (0 does nothing).
  void AppendTranscript(const Byte* data, int count);
  const Byte* GetTranscript() const { return Transcript.data(); }
  int GetTranscriptLength() const { return TranscriptLength; }
  // The hash of the whole transcript, recomputed when it grew.
  const TBytes& GetTranscriptHash();
  // The suite of the handshake's session info.
  TQsSSLCipherAlgorithm GetCipherAlgorithm() const;
  // The master secret from the pre-master secret: with the extended master
  // secret over the transcript hash, else over the randoms. Copied into the
  // session info when the session can be resumed.
  void MakeMasterSecret(const TBytes& preMasterSecret);

  // ---- Session tickets.

  // A new ticket for session (lifetime, age add, nonce, sealed bytes).
  std::unique_ptr<TQsNewSessionTicketExt> SealSessionTicket(TQsSSLSessionInfo& session);
  // Opens ticket into session; false when it cannot be opened or is too old.
  bool UnsealSessionTicket(TQsNewSessionTicket& ticket, TQsSSLSessionInfo& session);
  // The ticket key in force (rotated once a day) and its name.
  void GetTicketKeys(TBytes& keyName, TBytes& key);
  // The key of a received ticket, or an empty array.
  TBytes FindTicketKey(const TQsNewSessionTicket& ticket);
  // A ticket's two keys are never the ticket key itself: the AES-128 key
  // and the HMAC-SHA-256 key are derived from it (HMAC-SHA-256 of the key
  // over two fixed labels), for the process keys and for keys the
  // OnGetTicketKeys / OnFindTicketKey callbacks supply alike.

  THandshakeLayer& GetHandshakeLayer() { return HandshakeLayer; }
  TQsSSLConnectionEnd GetConnectionEnd() const { return ConnectionEnd; }

 protected:
  THandshakeLayer& HandshakeLayer;
  TQsSSLConnectionEnd ConnectionEnd;
  // Invariant: TranscriptLength <= Transcript.size(); bytes past it are zero
  // or stale copies of wiped data.
  TBytes Transcript;
  int TranscriptLength = 0;
  int HashedLength = -1;
  TBytes TranscriptHash;
  TBytes MasterSecret;
  std::unique_ptr<THashAlgorithm> HandshakeHash;

  // Seconds of the local clock (Unix time), for ticket creation and age.
  virtual std::uint32_t UnixNow() const;
  // Sends decode_error and raises EQsAlertError with code.
  [[noreturn]] void ReadFailed(TQsErrorCode code);

 private:
  // Fills ticket and session from the decrypted first 160 bytes of a sealed
  // ticket; false when a field is out of range.
  static bool ReadSealedTicket(const TBytes& clear, TQsNewSessionTicket& ticket, TQsSSLSessionInfo& session);
};

namespace QsLayersProtocol {
// Start-up entry: creates the holder of the process-wide ticket keys (the
// keys themselves are drawn on first use); the stop wipes and frees them.
TModuleEntry ModuleEntry();
// Rotates the process-wide ticket keys now: the current pair becomes the
// previous one (its tickets still open), the one before is forgotten.
// EQsError seInternalError outside start-up and stop.
void RotateTicketKeys();
}  // namespace QsLayersProtocol

// The service of protocol for handshakeLayer's end; with previous, it takes
// over previous's transcript and master secret.
std::unique_ptr<THandshakeProtocolService> CreateProtocolService(TQsSSLProtocol protocol,
                                                                 THandshakeLayer& handshakeLayer,
                                                                 THandshakeProtocolService* previous);
