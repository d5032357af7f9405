// The protocol service of SSL 3.0 with its key derivation, record MAC and
// handshake MAC. SSL 3.0 is never enabled unless an application asks for it.
#pragma once

#include "tls/QsLayersProtocol.h"

class TSsl3HandshakeProtocol : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo& suite, TCipherPart part) override;
  void ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const std::string& label) override;
  void WriteFinished(THandshakeMessage& message) override;
  void VerifyFinished(const TBytes& data, int offset, int count) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TQsSSLProtocol GetProtocol() const override;
};
