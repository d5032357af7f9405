// TServerHandshakeLayer: the server side of the TLS handshake (SSL 3.0 and
// TLS 1.0-1.3) on top of THandshakeLayer. It reads the ClientHello, chooses
// version, suite, compression, key-exchange group and resumption (session
// tickets below TLS 1.3, PSK identities under TLS 1.3), sends the server
// flights, processes the client's key exchange, certificate and Finished,
// and issues session tickets.
//
// Guarantees:
// - A client message outside the acceptance table, or in another state, is
//   answered with unexpected_message; every other protocol failure sends
//   its alert through RaiseAlert before EQsAlertError leaves. Every error
//   that ends the reading of a ClientHello is told to the client: a
//   ClientHello whose versions meet none of the enabled ones gets
//   protocol_version, a failure of this end's own (a callback's error)
//   internal_error, with the error itself left as it was.
// - A client that sends a non-empty Certificate must prove its key with
//   CertificateVerify before its Finished is accepted, under every version;
//   a Certificate that was not asked for, and a CertificateVerify without a
//   certificate, are unexpected messages.
// - The suite is the client's first one, in its order, that the version,
//   Options.CipherSuites and the local certificate's key allow; anonymous
//   suites are never chosen.
// - A DHE shared secret is used without its leading zero bytes (RFC 5246
//   8.1.2), and the client's value must lie in 2 .. p - 2.
// - Tickets (below TLS 1.3) are issued and honoured only in handshakes with
//   the extended master secret; a renegotiation never resumes, but issues a
//   new ticket when its ClientHello asks for one. A KeyUpdate is taken only
//   after the client's Finished.
// - An RSA pre-master secret that does not decrypt, has the wrong length
//   or carries the wrong version is replaced by random bytes without an
//   alert and without a different timing path (the handshake then fails at
//   Finished).
// - Pre-master secrets, shared secrets and DH exponents are zero-filled
//   before release.
#pragma once

#include <memory>
#include <vector>

#include "crypto/QsBigInteger.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsLayers.h"

class TServerHandshakeLayer : public THandshakeLayer {
 public:
  TServerHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options);
  ~TServerHandshakeLayer() override;

  // Base Reset, then HelloRetrySent cleared and ResumedSession created.
  void Reset() override;
  // A server waits for the ClientHello: raises EQsError seInvalidOperation.
  void StartNegotiation() override;
  // Sends an empty HelloRequest (not in the transcript).
  void StartRenegotiation() override;
  void ProcessMessage(THandshakeMessage& message) override;
  void AfterMessage(TQsHandshakeType handshakeType) override;
  void ClearSecrets() override;

  // A HelloRetryRequest went out in this handshake.
  bool IsHelloRetrySent() const { return HelloRetrySent; }
  // The version the ClientHello asked for.
  TQsSSLProtocol GetClientVersion() const { return ClientVersion; }

 protected:
  bool HelloRetrySent = false;
  TBytes PreMasterSecret;
  TQsSSLProtocol ClientVersion = spTls12;
  std::unique_ptr<TBigInteger> DHPrime;
  std::unique_ptr<TBigInteger> DHGenerator;
  std::unique_ptr<TBigInteger> DHPrivate;
  std::unique_ptr<TQsKey> EphemeralKey;
  // The session restored from a ticket or PSK identity.
  std::unique_ptr<TQsSSLSessionInfo> ResumedSession;
  bool SignatureAlgorithmsReceived = false;
  bool SupportedGroupsReceived = false;
  bool KeyShareReceived = false;

 private:
  // ---- The ClientHello and the choices it leads to.

  // Whether a message of type may come now (the acceptance table).
  bool IsAcceptable(TQsHandshakeType type) const;
  void ProcessClientHello(THandshakeMessage& message);
  // Steps of ProcessClientHello, in order.
  void ReadHelloBody(THandshakeMessage& message);
  void ReadHelloExtensions(THandshakeMessage& message);
  void ApplyHelloExtensions();
  void NegotiateVersion();
  void CheckResumption(THandshakeMessage& message);
  // Below TLS 1.3: when the ClientHello carries session_ticket and tickets
  // are enabled, echoes it in the answer, which promises a NewSessionTicket
  // before this end's ChangeCipherSpec (CheckVersionExtensions takes the
  // echo back without the extended master secret).
  void AnswerTicketRequest();
  void CheckVersionExtensions();
  void CheckRenegotiationInfo();
  // The client's first suite, in its order, that the version, the
  // options and the local certificate allow (the resumed one when it is
  // offered); handshake_failure when none.
  TQsSSLCipherAlgorithm SelectCipherSuite();
  void SelectCompression();
  // Stores suite, compression and extended master secret in the session,
  // or, with the parameters fixed, checks that they did not change.
  void FixSessionParameters(TQsSSLCipherAlgorithm suite);
  // Fills LocalCertificates through OnCertificateRequest (no CA names).
  void AskLocalCertificates();
  // The first local certificate, which must hold its private key
  // (handshake_failure otherwise).
  TQsCertificate& SigningCertificate();
  // Whether the local certificate can serve the suite's key exchange.
  bool SuiteFitsCertificate(TQsSSLCipherAlgorithm suite);
  // Whether a group both ends accept exists for the suite's (EC)DHE key
  // exchange (see KeyExchangeGroup); true for other key exchanges.
  bool GroupFitsSuite(TQsSSLCipherAlgorithm suite) const;
  // Removes what an earlier hello left in the answer (renegotiation_info
  // stays; so does key_share after a HelloRetryRequest).
  void PrepareAnswer();
  // The longest host name taken from server_name (OpenSSL's bound).
  static constexpr std::size_t MaxServerNameLength = 255;
  // unrecognized_name for a host name that breaks RFC 6066 3: a NUL or
  // other control byte, a trailing dot, more than MaxServerNameLength bytes.
  void CheckServerNames(const std::vector<std::string>& names);
  // Below TLS 1.3: illegal_parameter when the client lists curves and an
  // ec_point_formats list without the uncompressed format (RFC 8422 5.1.2).
  void CheckPointFormats();

  // ---- The server's flights.
  void SendServerFlight();
  void SendTls13Flight();
  void SendTls12Flight();
  // TLS 1.3: picks the client's key share (or decides on a
  // HelloRetryRequest) and prepares the answer's key_share.
  void SelectKeyShare();
  void SendServerHello();
  void SendCertificateRequest();
  // One NewSessionTicket; TLS 1.3 tickets stay out of the transcript.
  void SendNewSessionTicket();
  // After the client's Finished: the server's last messages, then the
  // handshake ends and its secrets are wiped.
  void FinishHandshake();

  // ---- Key exchange (QsServerHandshakeLayerKeyExchange.cpp).

  // TLS 1.3: the (EC)DHE secret of the chosen client share and the
  // answer's share.
  TBytes Tls13SharedSecret();
  void SendServerKeyExchange();
  // The group of a TLS 1.2 (EC)DHE key exchange: the client's first listed
  // group of the kind that is enabled here; without a supported_groups
  // list (or, for DHE, without a finite-field group in it) this end's
  // choice (secp256r1, ffdhe2048). False when the client listed groups of
  // the kind and none is enabled: the suite cannot be served.
  bool KeyExchangeGroup(bool finiteField, TQsKExNamedGroupType& group) const;
  void WriteEcdheParameters(THandshakeMessage& message);
  void WriteDheParameters(THandshakeMessage& message);
  void ProcessClientKeyExchange(THandshakeMessage& message);
  void ReadDheKeyExchange(THandshakeMessage& message);
  void ReadEcdheKeyExchange(THandshakeMessage& message);
  void ReadRsaKeyExchange(THandshakeMessage& message);

  // The ClientHello was ignored (a renegotiation that is not allowed).
  bool ClientHelloIgnored = false;
  // A HelloRetryRequest went out and the second ClientHello is awaited.
  bool AwaitingRetryHello = false;
  // The ServerHello being built is a HelloRetryRequest.
  bool RetryNow = false;
  // The ClientHello's legacy version bytes (the RSA pre-master secret
  // carries them).
  Byte LegacyMajor = 3;
  Byte LegacyMinor = 3;
  // The client's suites (unknown codes as caNone), in its order.
  std::vector<TQsSSLCipherAlgorithm> OfferedSuites;
  // TLS_EMPTY_RENEGOTIATION_INFO_SCSV was among them.
  bool RenegotiationScsv = false;
  // The compression methods offered: null (0) and DEFLATE (1) among them,
  // and whether the list is exactly the null method (all TLS 1.3 allows).
  // Other methods are ignored (RFC 5246 7.4.1.2).
  bool OfferedNullCompression = false;
  bool OfferedDeflate = false;
  bool OfferedOnlyNullCompression = false;
  // The chosen client key share (TLS 1.3), an index of the ClientHello's
  // key_share.
  int ChosenShare = -1;
  // The ticket or PSK identity the ClientHello resumes, -1 for none.
  int ResumedIndex = -1;
  // The ClientHello's record_size_limit, 0 when absent.
  int ClientRecordSizeLimit = 0;
};

// The class reference the secure controller uses for a server end.
std::unique_ptr<THandshakeLayer> CreateServerHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options);
