// The protocol service of TLS 1.3: the key schedule on HKDF, record keys
// from traffic secrets, the TLS 1.3 forms of CertificateRequest,
// Certificate, CertificateVerify, Finished and NewSessionTicket, PSK
// binders and the server's choice of a PSK identity.
#pragma once

#include "tls/QsLayersProtocol.h"

class TTls13HandshakeProtocol : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo& suite, TCipherPart part) override;
  void ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const std::string& label) override;
  void WriteFinished(THandshakeMessage& message) override;
  void VerifyFinished(const TBytes& data, int offset, int count) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TQsSSLProtocol GetProtocol() const override;
};
