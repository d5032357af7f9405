// Placeholder bodies until the SSL 3.0 service lands.
#include "tls/QsSSL3HandshakeLayer.h"

namespace {
[[noreturn]] void NotBuilt() { throw EQsError(seInternalError); }
}  // namespace

std::unique_ptr<TCipherSuite> TSsl3HandshakeProtocol::CreateCipherSuite(const TCipherSuiteInfo&, TCipherPart) { NotBuilt(); }
void TSsl3HandshakeProtocol::ComputeMasterSecret(const TBytes&, const TBytes&, const std::string&) { NotBuilt(); }
void TSsl3HandshakeProtocol::WriteFinished(THandshakeMessage&) { NotBuilt(); }
void TSsl3HandshakeProtocol::VerifyFinished(const TBytes&, int, int) { NotBuilt(); }
std::unique_ptr<THashAlgorithm> TSsl3HandshakeProtocol::CreateHandshakeHash() { NotBuilt(); }
TQsSSLProtocol TSsl3HandshakeProtocol::GetProtocol() const { return spSsl3; }
