// Placeholder bodies until the TLS 1.0-1.2 services land.
#include "tls/QsTLS1HandshakeLayer.h"

namespace {
[[noreturn]] void NotBuilt() { throw EQsError(seInternalError); }
}  // namespace

std::unique_ptr<TCipherSuite> TTlsCustomHandshakeProtocol::CreateCipherSuite(const TCipherSuiteInfo&, TCipherPart) { NotBuilt(); }
void TTlsCustomHandshakeProtocol::ComputeMasterSecret(const TBytes&, const TBytes&, const std::string&) { NotBuilt(); }
void TTlsCustomHandshakeProtocol::WriteFinished(THandshakeMessage&) { NotBuilt(); }
void TTlsCustomHandshakeProtocol::VerifyFinished(const TBytes&, int, int) { NotBuilt(); }
std::unique_ptr<THashAlgorithm> TTlsCustomHandshakeProtocol::CreateHandshakeHash() { NotBuilt(); }
TQsSSLProtocol TTls10HandshakeProtocol::GetProtocol() const { return spTls1; }
TQsSSLProtocol TTls11HandshakeProtocol::GetProtocol() const { return spTls11; }
TQsSSLProtocol TTls12HandshakeProtocol::GetProtocol() const { return spTls12; }
