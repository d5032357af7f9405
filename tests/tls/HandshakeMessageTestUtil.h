// Small helpers of the protocol-service tests: a finished handshake message
// ready for reading, the body of a message, and the error code an action
// raised.
#pragma once

#include <functional>
#include <memory>

#include "tls/QsLayers.h"
#include "tls/QsSSLMessages.h"

namespace hsmsg {

// A finished message held in its own bytes and opened for reading.
struct ReadMessage {
  // A message of type with body.
  ReadMessage(TQsHandshakeType type, const TBytes& body) {
    THandshakeMessage w;
    w.Init(type);
    w.WriteBytes(body);
    Take(w);
  }
  // Finishes written and reads a copy of it.
  explicit ReadMessage(THandshakeMessage& written) { Take(written); }

  TBytes Data;
  std::unique_ptr<THandshakeMessage> Message;

 private:
  void Take(THandshakeMessage& written) {
    written.Finish();
    Data.assign(written.GetData().begin(), written.GetData().begin() + written.GetEndPosition());
    Message = THandshakeMessage::CreateForReading(Data, 0);
  }
};

inline TBytes BodyOf(const THandshakeMessage& m) {
  return TBytes(m.GetData().begin() + m.GetBodyStart(), m.GetData().begin() + m.GetEndPosition());
}

// The error code an action raised (-1: none); alert tells whether it came
// with an alert.
inline int ErrorOf(const std::function<void()>& action, bool* alert = nullptr) {
  try {
    action();
  } catch (const EQsAlertError& e) {
    if (alert != nullptr) *alert = true;
    return e.ErrorCode;
  } catch (const EQsError& e) {
    if (alert != nullptr) *alert = false;
    return e.ErrorCode;
  }
  return -1;
}

}  // namespace hsmsg
