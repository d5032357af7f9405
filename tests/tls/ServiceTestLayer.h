// A handshake layer for the protocol-service tests: no handshake of its
// own, randoms and the session's suite set by the test, alerts recorded
// (and raised as EQsAlertError without writing a record).
#pragma once

#include <memory>
#include <vector>

#include "tls/QsLayers.h"
#include "tls/QsLayersProtocol.h"

class TServiceTestLayer : public THandshakeLayer {
 public:
  using THandshakeLayer::THandshakeLayer;
  void StartNegotiation() override {}
  void StartRenegotiation() override {}
  void ProcessMessage(THandshakeMessage&) override {}
  void AfterMessage(TQsHandshakeType) override {}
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
