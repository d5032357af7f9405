// The client handshake; see QsClientHandshakeLayer.h.
#include "tls/QsClientHandshakeLayer.h"

std::unique_ptr<THandshakeLayer> CreateClientHandshakeLayer(TRecordLayer&, TQsSecurityOptions&) {
  throw EQsError(seInvalidOperation);
}
