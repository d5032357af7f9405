// A handshake layer for the protocol-service tests: no handshake of its
// own, randoms and the session's suite set by the test, alerts recorded
// (and raised as EQsAlertError without writing a record).
#pragma once

#include <memory>
#include <vector>

#include "tls/QsSSLExtensions.h"

#include "tls/QsLayers.h"
#include "tls/QsLayersProtocol.h"
#include "tls/IdleHandshakeLayer.h"

class TServiceTestLayer : public tlsrig::TIdleHandshakeLayer {
 public:
  using TIdleHandshakeLayer::TIdleHandshakeLayer;
  [[noreturn]] void RaiseAlert(TQsAlertDescription description, TQsErrorCode code) override {
    Alerts.push_back(description);
    throw EQsAlertError(code);
  }
  // Client random, then server random.
  void SetRandoms(const TBytes& randoms) { Randoms = randoms; }
  void SetSuite(TQsSSLCipherAlgorithm suite) { SessionInfo->CipherAlgorithm = suite; }

  std::vector<TQsAlertDescription> Alerts;
};

// A record layer whose handshake layer is a TServiceTestLayer holding the
// service of one version for one end.
struct TServiceRig {
  TServiceRig(TQsSSLProtocol protocol, TQsSSLConnectionEnd end, TQsSSLCipherAlgorithm suite = caNone) {
    Options.Protocols = TQsSSLProtocols{protocol};
    Options.ConnectionEnd = end;
    Record = std::make_unique<TRecordLayer>(Options, [this](TRecordLayer& r, TQsSecurityOptions& o) {
      auto h = std::make_unique<TServiceTestLayer>(r, o);
      Layer = h.get();
      return h;
    });
    Layer->SetSuite(suite);
  }
  THandshakeProtocolService& Service() { return Layer->GetProtocolService(); }
  // The last alert, or adCloseNotify when none was raised.
  TQsAlertDescription LastAlert() const { return Layer->Alerts.empty() ? adCloseNotify : Layer->Alerts.back(); }

  TQsSecurityOptions Options;
  std::unique_ptr<TRecordLayer> Record;
  TServiceTestLayer* Layer = nullptr;
};

// A whole TLS 1.2 ServerKeyExchange message (header included): params, then
// the signature of certificate's key, written by a server whose client
// offered the schemes of offered (empty: no signature_algorithms
// extension), over randoms (client random, then server random).
inline TBytes SignedServerKeyExchange(TQsCertificate& certificate, const std::vector<TQsSSLSignatureScheme>& offered,
                                      const TBytes& randoms, const TBytes& params) {
  TTLSHelloExtensions hello;
  if (!offered.empty()) {
    auto list = std::make_unique<TTLSSignatureAlgorithmsExtension>();
    for (TQsSSLSignatureScheme s : offered) list->Add(s);
    hello.Add(std::move(list));
  }
  TServiceRig server(spTls12, ceServer, caECDHE_RSA_AES_128_GCM_SHA256);
  server.Options.ClientHelloExtensions = offered.empty() ? nullptr : &hello;
  server.Layer->SetRandoms(randoms);
  THandshakeMessage m;
  m.Init(htServerKeyExchange);
  m.WriteBytes(params);
  server.Service().SignKeyExchange(m, &certificate);
  m.Finish();
  return TBytes(m.GetData().begin(), m.GetData().begin() + m.GetEndPosition());
}

// Checks message (as SignedServerKeyExchange wrote it, with params of
// paramsLength bytes) as a TLS 1.2 client that offered the default schemes;
// a refused signature raises.
inline void VerifyServerKeyExchange(const TBytes& message, std::size_t paramsLength, TQsCertificate& certificate,
                                    const TBytes& randoms) {
  TServiceRig client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
  TTLSHelloExtensions all;
  all.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  client.Options.ClientHelloExtensions = &all;
  client.Layer->SetRandoms(randoms);
  THandshakeMessage read(message, 0);
  read.Skip(static_cast<int>(paramsLength));
  client.Service().VerifyKeyExchange(read, &certificate);
}
