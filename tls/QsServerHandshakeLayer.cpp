// The server handshake; see QsServerHandshakeLayer.h.
#include "tls/QsServerHandshakeLayer.h"

std::unique_ptr<THandshakeLayer> CreateServerHandshakeLayer(TRecordLayer&, TQsSecurityOptions&) {
  throw EQsError(seInvalidOperation);
}
