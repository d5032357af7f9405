// TSecureSocketController: the secure controller of a connection over a
// transport object (TJWVio). After the handshake it does not read on
// demand: it keeps one asynchronous receive armed on the transport, and
// every completed receive feeds the bytes to the record layer on the
// transport's receive thread; readers wait for decrypted data (up to the
// options' time-out) instead of reading the transport themselves.
//
// Guarantees:
// - The first handshake's limit holds however quiet the peer: each of its
//   reads waits on the transport (WaitForData) at most for what is left of
//   the limit, not for the transport's read time-out.
// - No exception leaves the receive thread: a failure of a read-loop step
//   closes the controller with that error (Abort), which the next Send or
//   Receive raises.
// - The transport closing (a receive of nothing) closes the controller
//   without an error.
// - A peer's close_notify closes the controller unless the options'
//   DisableCloseSocketOnShutdownAlert is set; then the transport stays open
//   and no further receive is armed, and bytes that followed the alert fail
//   the connection with seDataSentAfterShutdown.
// - At most one receive is armed at a time, into the controller's record
//   buffer, which nothing else grows while it is armed.
// - Memory stays bounded whatever the peer sends and however slowly the
//   application reads: once Options.ReceiveWindow decrypted bytes wait, no
//   receive is armed (the peer's sending then stops at TCP's own window);
//   the application's next read that leaves fewer waiting arms it again.
//   The receive buffer then holds at most the window, one read of records
//   (AsyncReadSize, and what completes its last record) and one partly read
//   block; the record buffer at most one read and one record. While the
//   reading stands still, what follows the waiting data (a close_notify, a
//   renegotiation's messages, the transport's end) is seen only once the
//   application has read on.
#pragma once

#include <mutex>

#include "net/QsVio.h"
#include "tls/QsLayersController.h"

class TSecureSocketController : public TSecureController {
 public:
  // The bytes one asynchronous receive may bring.
  static constexpr int AsyncReadSize = 0x9000;  // 36,864

  // vio must outlive the controller (its owner closes the transport, which
  // stops the receive thread, before freeing the controller).
  TSecureSocketController(TQsSecurityOptions& options, THandshakeLayerClass handshakeLayerClass, TJWVio& vio);

  // Marks the options as fed by a reader thread, runs the handshake, then
  // arms the first receive. A failure closes the controller with it and
  // propagates.
  void Start() override;

 protected:
  // Arms the receive again when the window had stopped it and the
  // application's read left fewer bytes waiting than the window.
  void AfterApplicationRead() override;

 private:
  // Arms a receive of up to AsyncReadSize bytes at the end of the record
  // buffer.
  void ArmReceive();
  // Runs step; a failure closes the controller with it (nothing leaves).
  template <class F>
  void AbortOnFailure(F step);
  // One completed receive (on the receive thread); nothing leaves it.
  void ReceiveStep();
  // Processes the buffered records, then closes, stops or re-arms.
  void Step();
  // Arms the next receive, or stops reading (Paused) while the window of
  // decrypted data waiting is full.
  void ArmOrPause();
  // Options.ReceiveWindow or more decrypted bytes wait.
  bool WindowFull();

  TJWVio& Vio;
  // Guards Paused. The receive thread sets it (instead of arming) and the
  // application's read clears it (and arms); no receive is armed while it
  // is set, so the record buffer is then the arming thread's alone.
  std::mutex WindowLock;
  bool Paused = false;
};
