// TClientHandshakeLayer: the client side of the TLS handshake (SSL 3.0 and
// TLS 1.0-1.3) on top of THandshakeLayer. It writes the ClientHello from
// the options (versions, suites, groups, key shares, resumption by saved
// session or TLS 1.3 ticket), checks every server message against the
// state it may arrive in, runs the key exchange of the negotiated suite
// (RSA, DHE, ECDHE; X25519, NIST curves and ffdhe groups under TLS 1.3),
// answers certificate requests, and handles HelloRequest, KeyUpdate,
// NewSessionTicket and post-handshake authentication.
//
// Guarantees:
// - A server message outside the acceptance table, or in another state, is
//   answered with unexpected_message; every other protocol failure sends
//   its alert through RaiseAlert before EQsAlertError leaves, except that a
//   refusal with a text of its own (an extension's name, a malformed
//   field) leaves as that EQsError after its alert went out.
// - DH values from the server are checked before use: p must be odd and
//   have at least MinDHEKeyLength and at most MaxDHEPrimeBits significant
//   bits, g and Ys must lie in [2, p-2]; the search for an exponent whose
//   shared value is as long as p is bounded, so no server value can make
//   the client loop or compute a degenerate secret.
// - A message whose key-exchange values are missing (a ServerHelloDone
//   without the ServerKeyExchange its suite needs) is unexpected_message,
//   never a null dereference.
// - Pre-master secrets, shared secrets and DH exponents are zero-filled
//   before release, on the normal path and when ClearSecrets runs.
#pragma once

#include <memory>
#include <vector>

#include "crypto/QsBigInteger.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsLayers.h"
#include "tls/QsSSLExtensions.h"

class TClientHandshakeLayer : public THandshakeLayer {
 public:
  TClientHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options);
  ~TClientHandshakeLayer() override;

  // Builds and sends a ClientHello (first handshake, after a
  // HelloRetryRequest, and for a renegotiation).
  void StartNegotiation() override;
  // Nothing while negotiating; otherwise marks renegotiation_info as
  // renegotiating and sends a new ClientHello. The renegotiation runs (and
  // application data is held by the controller) from that hello on.
  void StartRenegotiation() override;
  // Also during a renegotiation before the ServerHello: the server may
  // still send data under the keys in force until it reads our hello.
  bool IsApplicationDataAccepted() const override;
  // The base's alert handling; besides, a no_renegotiation warning that
  // answers this client's renegotiation hello ends that renegotiation: the
  // connection goes on under the keys in force.
  TQsSSLStatus ProcessAlert(TRecordMessage& records) override;
  void ProcessMessage(THandshakeMessage& message) override;
  void AfterMessage(TQsHandshakeType handshakeType) override;
  void ClearSecrets() override;

  // The last ServerHello carried the HelloRetryRequest random.
  bool IsHelloRetryReceived() const { return HelloRetryReceived; }
  // The server asked for a client certificate in this handshake.
  bool IsCertificateRequested() const { return CertificateRequested; }

  // The most exponents drawn for one DHE ClientKeyExchange before the
  // server's values are refused (a shared value shorter than p comes about
  // once in 256 draws for sound values).
  static constexpr int MaxDHEDraws = 32;
  // The longest DH prime taken from a server (the largest RFC 7919 group
  // has 8192 bits); a longer one is refused before any exponentiation.
  static constexpr int MaxDHEPrimeBits = 10000;

 protected:
  bool HelloRetryReceived = false;
  bool CertificateRequested = false;
  // p, g and Ys of a DHE ServerKeyExchange.
  std::unique_ptr<TBigInteger> DHPrime;
  std::unique_ptr<TBigInteger> DHGenerator;
  std::unique_ptr<TBigInteger> DHServerPublic;
  // ECDHE below TLS 1.3: this end's key pair on the server's curve and the
  // server's point.
  std::unique_ptr<TQsKey> EphemeralKey;
  std::unique_ptr<TQsCustomECPoint> ServerPoint;

 private:
  // ---- ClientHello (QsClientHandshakeLayer.cpp)
  void PrepareCurveExtensions(TTLSHelloExtensions& hello);
  // The pre_shared_key offer of a saved TLS 1.3 session; true when a
  // ticket was added.
  bool OfferTicket(TTLSHelloExtensions& hello);
  void WriteClientHello(THandshakeMessage& m, const TQsProtocolVersion& version,
                        const std::vector<TQsSSLCipherAlgorithm>& suites);
  // ---- Server messages
  bool IsAcceptable(TQsHandshakeType type) const;
  void DispatchMessage(THandshakeMessage& message);
  void ProcessHelloRequest(THandshakeMessage& message);
  void ProcessServerHello(THandshakeMessage& message);
  void ReadServerHelloExtensions(THandshakeMessage& message);
  void CheckServerExtension(TTLSHelloExtension& extension, bool inServerHello, bool& sizeSeen);
  void CheckDowngrade(TQsSSLProtocol negotiated);
  void ProcessEncryptedExtensions(THandshakeMessage& message);
  void ProcessCertificateRequest(THandshakeMessage& message);
  void ProcessNewSessionTicket(THandshakeMessage& message);
  void ProcessFinished(THandshakeMessage& message);
  // ---- After messages
  void AfterServerHello();
  void AfterHelloRetryRequest();
  void AfterFinished();
  void SendClientFlight();
  void SendTls13ClientAuthAndFinished();
  // ---- Key exchange (QsClientHandshakeLayerKeyExchange.cpp)
  void ProcessServerKeyExchange(THandshakeMessage& message);
  void ReadDHParameters(THandshakeMessage& message);
  void ReadECParameters(THandshakeMessage& message);
  void SendClientKeyExchange();
  // Yc to send and the pre-master secret Z of a DHE exchange.
  void MakeDHExchange(TBytes& publicValue, TBytes& preMaster);
  TBytes MakeRSAPreMaster(TBytes& encrypted);
  // The TLS 1.3 (EC)DHE shared secret of the server's share.
  TBytes Tls13SharedSecret();
  // Sends the alert, then raises error itself (its code and text).
  [[noreturn]] void FailWithAlert(TQsAlertDescription description, const EQsError& error);

  // The ClientHello's legacy version and session id, for the checks of the
  // ServerHello and for the RSA pre-master secret.
  TQsProtocolVersion HelloVersion{3, 3};
  TBytes SentSessionID;
  // The state a HelloRequest arrived in: an ignored request leaves it.
  TQsHandshakeType StateBeforeHelloRequest = htNothing;
};

// The class reference the secure controller uses for a client end.
std::unique_ptr<THandshakeLayer> CreateClientHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options);
