// The protocol services of TLS 1.0, 1.1 and 1.2 and the pseudo-random
// functions they use: the P_hash expansion, the MD5/SHA-1 PRF of TLS 1.0
// and 1.1 and the single-hash PRF of TLS 1.2; the master secret, the key
// block, Finished and, in TLS 1.2, the choice and check of signature
// schemes.
#pragma once

#include "tls/QsLayersProtocol.h"

// Operations shared by the three TLS 1.0-1.2 services.
class TTlsCustomHandshakeProtocol : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo& suite, TCipherPart part) override;
  void ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const std::string& label) override;
  void WriteFinished(THandshakeMessage& message) override;
  void VerifyFinished(const TBytes& data, int offset, int count) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
};

class TTls10HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  TQsSSLProtocol GetProtocol() const override;
};

class TTls11HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  TQsSSLProtocol GetProtocol() const override;
};

class TTls12HandshakeProtocol : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  TQsSSLProtocol GetProtocol() const override;
};
