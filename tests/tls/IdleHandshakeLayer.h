// A handshake layer with no handshake of its own, for tests that drive a
// record layer or a protocol service by hand: starting, renegotiating and
// message processing do nothing, so whatever state a test reads was set by
// the test itself.
#pragma once

#include "tls/QsLayers.h"

namespace tlsrig {

// A handshake layer whose negotiation steps are all no-ops; tests derive
// from it to add the accessors or the alert recording they need.
class TIdleHandshakeLayer : public THandshakeLayer {
 public:
  // Messages are read by the test, not by the layer.
  void ProcessMessage(THandshakeMessage&) override {}
  // No step follows a message.
  void AfterMessage(TQsHandshakeType) override {}
  // Nothing to start: the test sets the state it needs.
  void StartNegotiation() override {}
  // Nothing to start again.
  void StartRenegotiation() override {}

  using THandshakeLayer::THandshakeLayer;
};

}  // namespace tlsrig
