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
//   its alert through RaiseAlert before EQsAlertError leaves.
// - DH values from the server are checked before use: p, g and Ys must
//   lie in [2, p-2] and p and Ys must be at least MinDHEKeyLength bits, so
//   no server value can make the client loop or compute a degenerate
//   secret.
// - Pre-master secrets, shared secrets and DH exponents are zero-filled
//   before release, on the normal path and when ClearSecrets runs.
#pragma once

#include <memory>

#include "crypto/QsBigInteger.h"
#include "keys/QsVaultEC.h"
#include "keys/QsVaultKey.h"
#include "tls/QsLayers.h"

class TClientHandshakeLayer : public THandshakeLayer {
 public:
  TClientHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options);
  ~TClientHandshakeLayer() override;

  // Builds and sends a ClientHello (first handshake, after a
  // HelloRetryRequest, and for a renegotiation).
  void StartNegotiation() override;
  // Nothing while negotiating; otherwise marks renegotiation_info as
  // renegotiating and sends a new ClientHello.
  void StartRenegotiation() override;
  void ProcessMessage(THandshakeMessage& message) override;
  void AfterMessage(TQsHandshakeType handshakeType) override;
  void ClearSecrets() override;

  // The last ServerHello carried the HelloRetryRequest random.
  bool IsHelloRetryReceived() const { return HelloRetryReceived; }
  // The server asked for a client certificate in this handshake.
  bool IsCertificateRequested() const { return CertificateRequested; }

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
};

// The class reference the secure controller uses for a client end.
std::unique_ptr<THandshakeLayer> CreateClientHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options);
