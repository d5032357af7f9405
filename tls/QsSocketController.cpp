// TSecureSocketController: the read loop on the transport's asynchronous
// receive.
#include "tls/QsSocketController.h"

#include "base/QsUtils.h"

TSecureSocketController::TSecureSocketController(TQsSecurityOptions& options, THandshakeLayerClass handshakeLayerClass,
                                                 TJWVio& vio)
    : TSecureController(options, std::move(handshakeLayerClass)), Vio(vio) {
  // The first handshake's reads wait no longer than its limit leaves.
  OnWaitForData = [this](int timeoutMs) { return Vio.WaitForData(timeoutMs); };
}

void TSecureSocketController::Start() {
  Options.ReaderThreadMode = true;
  try {
    TSecureController::Start();
    // The peer closed together with the handshake's end: nothing more is
    // read.
    if (IsClosed() || RecordLayer->GetHandshakeLayer().IsCloseNotifyReceived()) return;
    // Records that came with the handshake's last read go first.
    if (Records->Count - Records->ReadOffset > 0)
      Step();
    else
      ArmOrPause();
  } catch (const Exception& e) {
    Abort(&e);
    throw;
  } catch (const std::exception& e) {
    const Exception copy(e.what());
    Abort(&copy);
    throw;
  }
}

void TSecureSocketController::ArmReceive() {
  Records->EnsureCapacity(AsyncReadSize);
  IQsAsyncResult* result = nullptr;
  // The buffer stays put until the receive completes: nothing else grows
  // the record buffer while a receive is armed.
  Vio.BeginAsyncReceive(result, Records->Buffer.data() + Records->Count, AsyncReadSize,
                        [this](void*, IQsAsyncResult*) { ReceiveStep(); }, this);
}

template <class F>
void TSecureSocketController::AbortOnFailure(F step) {
  try {
    step();
  } catch (const Exception& e) {
    Abort(&e);
  } catch (const std::exception& e) {
    const Exception copy(e.what());
    Abort(&copy);
  } catch (...) {
    const EQsError unknown(seInternalError);
    Abort(&unknown);
  }
}

void TSecureSocketController::ReceiveStep() {
  AbortOnFailure([this] {
    const int n = Vio.EndAsyncReceive(nullptr);
    if (n <= 0) {
      Abort(nullptr);  // the transport closed
      return;
    }
    Records->Count += n;
    Step();
  });
}

void TSecureSocketController::Step() {
  const bool shutDown = ProcessIncoming() == ssShuttedDown;
  if (shutDown && RecordLayer->GetHandshakeLayer().IsHalfClosed()) {
    // Open for sending until this end answers: nothing more is read (RFC
    // 8446 6.1: what follows a close_notify is ignored), no receive is
    // armed again, and readers see the end of the data.
    PeerClosed();
    return;
  }
  if (shutDown && !Options.DisableCloseSocketOnShutdownAlert) {
    Abort(nullptr);
    return;
  }
  if (IsClosed()) return;
  if (shutDown) {
    if (Records->Count - Records->ReadOffset > 0) throw EQsError(seDataSentAfterShutdown);
    // The transport stays open and no receive is armed again. (Stopping the
    // receive thread would close the transport: that thread closes it when
    // its loop ends.)
    return;
  }
  ArmOrPause();
}

bool TSecureSocketController::WindowFull() {
  const int window = Options.ReceiveWindow;
  return window > 0 && ReceiveBuffer->GetAvailable() >= window;
}

void TSecureSocketController::ArmOrPause() {
  {
    // Checked and set under the lock the application's read takes after
    // taking bytes, so a read that empties the window either sees Paused
    // or came before this check.
    std::lock_guard<std::mutex> guard(WindowLock);
    Paused = WindowFull();
    if (Paused) return;
  }
  ArmReceive();
}

void TSecureSocketController::AfterApplicationRead() {
  {
    std::lock_guard<std::mutex> guard(WindowLock);
    if (!Paused || WindowFull()) return;
    Paused = false;
  }
  // Only this read clears Paused, and no receive is armed meanwhile.
  AbortOnFailure([this] {
    if (IsClosed()) return;
    if (!Vio.GetConnected()) {
      Abort(nullptr);  // closed while the reading stood still
      return;
    }
    ArmReceive();
  });
}
