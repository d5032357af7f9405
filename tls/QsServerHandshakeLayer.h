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
//   its alert through RaiseAlert before EQsAlertError leaves (a ClientHello
//   whose versions meet none of the enabled ones fails without an alert).
// - A client that sends a non-empty Certificate must prove its key with
//   CertificateVerify before its Finished is accepted, under every version.
// - An RSA pre-master secret that does not decrypt, has the wrong length
//   or carries the wrong version is replaced by random bytes without an
//   alert and without a different timing path (the handshake then fails at
//   Finished).
// - Pre-master secrets, shared secrets and DH exponents are zero-filled
//   before release.
#pragma once

#include <memory>

#include "crypto/QsBigInteger.h"
#include "keys/QsVaultKey.h"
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
};

// The class reference the secure controller uses for a server end.
std::unique_ptr<THandshakeLayer> CreateServerHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options);
