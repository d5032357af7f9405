// A handshake layer and a protocol service with the simplest version
// operations, on a record layer, for the fuzz targets that drive the
// protocol service's readers directly.
#pragma once

#include <memory>
#include <string>

#include "crypto/QsHash.h"
#include "tls/QsLayers.h"
#include "tls/QsLayersProtocol.h"

class FuzzServiceHandshake : public THandshakeLayer {
 public:
  FuzzServiceHandshake(TRecordLayer& r, TQsSecurityOptions& o) : THandshakeLayer(r, o) {}
  void StartNegotiation() override {}
  void StartRenegotiation() override {}
  void ProcessMessage(THandshakeMessage&) override {}
  void AfterMessage(TQsHandshakeType) override {}
};

class FuzzService : public THandshakeProtocolService {
 public:
  FuzzService(THandshakeLayer& layer, TQsSSLConnectionEnd end) : THandshakeProtocolService(layer, end) {}
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo&, TCipherPart) override { return nullptr; }
  void ComputeMasterSecret(const TBytes&, const TBytes&, const std::string&) override {}
  void WriteFinished(THandshakeMessage&) override {}
  void VerifyFinished(const TBytes&, int, int) override {}
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override { return std::make_unique<THash_SHA2_256>(); }
  TQsSSLProtocol GetProtocol() const override { return spTls12; }
};

// A record layer whose handshake layer runs a FuzzService; Service points
// into it.
struct FuzzServiceRig {
  explicit FuzzServiceRig(TQsSSLConnectionEnd end) {
    Options.Protocols = TQsSSLProtocols{spTls12};
    Options.ConnectionEnd = end;
    Record = std::make_unique<TRecordLayer>(Options, [this](TRecordLayer& r, TQsSecurityOptions& o) {
      auto h = std::make_unique<FuzzServiceHandshake>(r, o);
      Handshake = h.get();
      return h;
    });
    auto s = std::make_unique<FuzzService>(*Handshake, end);
    Service = s.get();
    Handshake->SetProtocolService(std::move(s));
  }
  // Drops what the alerts wrote.
  void Drain() {
    TQsReadResult out;
    while (Record->OutputReader().TryRead(out) && out.Buffer) Record->OutputReader().AdvanceTo(out.Buffer->End());
  }
  TQsSecurityOptions Options;
  FuzzServiceHandshake* Handshake = nullptr;
  FuzzService* Service = nullptr;
  std::unique_ptr<TRecordLayer> Record;
};
