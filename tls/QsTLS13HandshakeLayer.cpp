// Placeholder bodies until the TLS 1.3 service lands.
#include "tls/QsTLS13HandshakeLayer.h"

namespace {
[[noreturn]] void NotBuilt() { throw EQsError(seInternalError); }
}  // namespace

std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::CreateCipherSuite(const TCipherSuiteInfo&, TCipherPart) { NotBuilt(); }
void TTls13HandshakeProtocol::ComputeMasterSecret(const TBytes&, const TBytes&, const std::string&) { NotBuilt(); }
void TTls13HandshakeProtocol::WriteFinished(THandshakeMessage&) { NotBuilt(); }
void TTls13HandshakeProtocol::VerifyFinished(const TBytes&, int, int) { NotBuilt(); }
std::unique_ptr<THashAlgorithm> TTls13HandshakeProtocol::CreateHandshakeHash() { NotBuilt(); }
TQsSSLProtocol TTls13HandshakeProtocol::GetProtocol() const { return spTls13; }
