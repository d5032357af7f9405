// TSecureController: handshake driving, pull and reader-thread receive,
// flushing and the closing rules.
#include "tls/QsLayersController.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/QsUtils.h"

TSecureController::TSecureController(TQsSecurityOptions& options, THandshakeLayerClass handshakeLayerClass)
    : Options(options),
      Records(std::make_unique<TRecordMessage>()),
      RecordLayer(std::make_unique<TRecordLayer>(options, std::move(handshakeLayerClass))),
      ReceiveBuffer(std::make_unique<TReceiveBuffer>(ReceiveBlockSize)) {}

TSecureController::~TSecureController() {
  if (Options.KeepConnectionOnFree) return;
  try {
    Close();
  } catch (...) {
    // Freeing goes on whatever closing found.
  }
}

template <class F>
auto TSecureController::Guarded(F step) -> decltype(step()) {
  try {
    return step();
  } catch (const Exception& e) {
    if (!IsClosed()) FlushOutput();
    Abort(&e);
    throw;
  } catch (const std::exception& e) {
    if (!IsClosed()) FlushOutput();
    const Exception copy(e.what());
    Abort(&copy);
    throw;
  } catch (...) {
    const EQsError unknown(seInternalError);
    Abort(&unknown);
    throw;
  }
}

// ---------------------------------------------------------------- start

void TSecureController::Start() {
  if (!OnSend || !OnReceive) throw EQsError(seInvalidInputArgs);
  if (Options.Protocols.Empty()) throw EQsError(seNormalConnectionIsNotSupported);
  if (Options.CipherSuites.empty()) throw EQsError(seInvalidCipherAlgorithm);
  const bool server = Options.ConnectionEnd == ceServer;
  if (server && !Options.OnCertificateRequest) throw EQsError(seServerCertificateNotSpecified);
  const std::int32_t limitMs = server ? Options.HandshakeTimeoutMs : Options.ClientHandshakeTimeoutMs;
  HandshakeLimited = limitMs > 0 && RecordLayer->IsNegotiating();
  if (HandshakeLimited) HandshakeDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // A deferred server handshakes as records arrive through a reader.
  if (server && Options.DeferServerStart) return;
  if (!server) {
    Guarded([this] { RecordLayer->StartNegotiation(); });
    FlushOutput();
    CheckError();
  }
  while (RecordLayer->IsNegotiating()) {
    ReadTransport(0);
    if (ProcessIncoming() != ssShuttedDown) continue;
    if (RecordLayer->IsNegotiating()) {
      // The peer closed before the handshake ended.
      const EQsError closed(seConnectionClosed);
      Abort(&closed);
      CheckError();
    }
    // The handshake's last message, data and close_notify came together:
    // the handshake stands, the data stays readable (Receive gives the
    // data, then 0), and the connection closes unless it may still answer.
    CheckError();
    PeerClosed();
    return;
  }
  HandshakeLimited = false;
  CheckError();
  // Closed meanwhile without an error (Close from another thread).
  if (IsClosed()) throw EQsError(seConnectionClosed);
}

void TSecureController::CheckHandshakeDeadline() {
  if (!HandshakeLimited) return;
  if (!RecordLayer->IsNegotiating()) {
    HandshakeLimited = false;  // only the first handshake is limited
    return;
  }
  if (std::chrono::steady_clock::now() < HandshakeDeadline) return;
  const EQsError late(seTimeoutSession);
  Abort(&late);
  throw late;
}

void TSecureController::AwaitHandshakeInput() {
  CheckHandshakeDeadline();
  if (!HandshakeLimited || !OnWaitForData) return;
  // Rounded up, so that a wait that runs out ends at or past the limit.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(HandshakeDeadline - std::chrono::steady_clock::now()).count();
  if (left > 0 && OnWaitForData(static_cast<int>(left))) return;
  // Nothing came: past the limit this raises. (A wait that ended early
  // without bytes leaves the read to tell what the transport holds.)
  CheckHandshakeDeadline();
}

void TSecureController::Restart() {
  RecordLayer->Reset();
  Start();
}

// ---------------------------------------------------------------- transport

void TSecureController::ReadTransport(int count) {
  const auto fail = [this]() {
    const EQsError closed(seConnectionClosed);
    Abort(&closed);
    throw closed;
  };
  Guarded([&] {
    if (count < 1) {
      if (Records->Count - Records->ReadOffset > 0) return;
      if (IsClosed()) fail();
      AwaitHandshakeInput();
      Records->EnsureCapacity(TransportReadSize);
      const int n = OnReceive(Records->Buffer, Records->Count, TransportReadSize);
      if (n <= 0) fail();
      if (n > TransportReadSize) throw EQsError(seInvalidInputArgs);
      Records->Count += n;
      return;
    }
    Records->EnsureCapacity(count);
    for (int got = 0; got < count;) {
      if (IsClosed()) fail();
      AwaitHandshakeInput();
      const int n = OnReceive(Records->Buffer, Records->Count, count - got);
      if (n <= 0) fail();
      if (n > count - got) throw EQsError(seInvalidInputArgs);
      Records->Count += n;
      got += n;
    }
  });
}

TQsSSLStatus TSecureController::ProcessIncoming() {
  const TQsSSLStatus status = Guarded([this] {
    // Records a reader hands in count against the limit too.
    CheckHandshakeDeadline();
    for (;;) {
      int needed = 0;
      const TQsSSLStatus result = RecordLayer->ProcessInput(*Records, *ReceiveBuffer, needed);
      if (needed <= 0) return result;
      ReadTransport(needed);
    }
  });
  if (!IsClosed()) FlushOutput();
  return status;
}

void TSecureController::FlushOutput() {
  RecordLayer->LockOutput();
  std::unique_ptr<Exception> failure;
  const bool closed = IsClosed();
  TQsPipeReader& reader = RecordLayer->OutputReader();
  TQsReadResult result;
  try {
    while (reader.TryRead(result) && result.Buffer) {
      try {
        TQsSequencePosition position = result.Buffer->Start();
        TQsMemoryRef memory;
        // A closed connection sends nothing more: its records are dropped.
        while (!closed && !failure && result.Buffer->TryGet(position, memory)) {
          if (memory.Length <= 0) continue;
          SendScratch.assign(memory.Data(), memory.Data() + memory.Length);
          OnSend(SendScratch, 0, memory.Length);
        }
      } catch (const Exception& e) {
        failure = QsUtils::CloneException(&e);
      } catch (const std::exception& e) {
        failure = std::make_unique<Exception>(e.what());
      } catch (...) {
        failure = std::make_unique<EQsError>(seCannotWriteSocketData);
      }
      reader.AdvanceTo(result.Buffer->End());
    }
  } catch (...) {
    RecordLayer->UnlockOutput();
    throw;
  }
  RecordLayer->UnlockOutput();
  if (failure) Abort(failure.get());
}

// ---------------------------------------------------------------- data

int TSecureController::Send(const TBytes& buffer, int offset, int count) {
  CheckError();
  if (IsClosed()) throw EQsError(seConnectionClosed);
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buffer.size())
    throw EQsError(seInvalidInputArgs);
  for (bool written = false; !written;) {
    AwaitHandshakeEnd();
    Guarded([&] {
      // Checked again under the state lock, which the handshake takes to
      // start one: a handshake begun meanwhile (a HelloRequest read by
      // another thread) holds the data back once more.
      TStateLock guard(*RecordLayer);
      if (RecordLayer->IsNegotiating()) return;
      RecordLayer->Write(buffer, offset, count, ctApplicationData);
      written = true;
    });
  }
  FlushOutput();
  CheckError();
  return count;
}

void TSecureController::AwaitHandshakeEnd() {
  using Clock = std::chrono::steady_clock;
  if (!RecordLayer->IsNegotiating()) return;
  const bool limited = Options.TimeoutMs > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? Options.TimeoutMs : 0);
  for (;;) {
    if (!RecordLayer->IsNegotiating()) return;
    if (IsClosed()) throw EQsError(seTimeoutSession);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Reading ends the handshake: in pull mode a renegotiation this end
    // started is read through here unless another thread is reading (then
    // its progress is awaited); such reads end as the transport's do, so
    // without a time-out of its own only the transport bounds the wait.
    const bool drive = !Options.ReaderThreadMode && RecordLayer->GetHandshakeLayer().IsRenegotiating();
    if ((!drive || limited) && left <= 0) throw EQsError(seTimeoutSession);
    if (drive && ReadLock.TryEnter()) {
      TLock reading(ReadLock, std::adopt_lock);
      if (!RecordLayer->IsNegotiating()) return;
      if (ReadRecords() == ssShuttedDown) {
        Abort(nullptr);
        throw EQsError(seConnectionClosed);
      }
      continue;
    }
    const auto wait = drive ? (limited ? std::min<long long>(left, ReaderPollMs) : ReaderPollMs) : left;
    RecordLayer->HandshakeDone().WaitFor(static_cast<std::uint32_t>(wait));
  }
}

TQsSSLStatus TSecureController::ReadRecords() {
  // At least a record header, then exactly what the record needs.
  ReadTransport(RecordHeaderSize);
  return ProcessIncoming();
}

int TSecureController::Receive(TBytes& buffer, int offset, int count) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buffer.size())
    throw EQsError(seInvalidInputArgs);
  return Receive(buffer.data() + offset, count);
}

int TSecureController::Receive(Byte* buffer, int count) {
  if (count < 0 || (count > 0 && buffer == nullptr)) throw EQsError(seInvalidInputArgs);
  if (Options.ReaderThreadMode) {
    CheckError();
    if (count == 0) return 0;
    ReceiveBuffer->WaitForData(1, static_cast<std::uint32_t>(Options.TimeoutMs > 0 ? Options.TimeoutMs : 0));
    const int n = ReceiveBuffer->Read(buffer, 0, count);
    if (n > 0) AfterApplicationRead();
    CheckError();
    return n;
  }
  CheckError();
  if (count == 0) return 0;
  int n = ReceiveBuffer->Read(buffer, 0, count);
  if (n > 0) return n;
  // After the peer's close_notify: the end of the data (nothing after it is
  // read, also while the connection stays open for sending).
  if (RecordLayer->GetHandshakeLayer().IsCloseNotifyReceived()) return 0;
  TLock reading(ReadLock);
  // A sender may have read data in while this thread waited for the lock.
  n = ReceiveBuffer->Read(buffer, 0, count);
  while (n == 0) {
    const TQsSSLStatus status = ReadRecords();
    n = ReceiveBuffer->Read(buffer, 0, count);
    if (status == ssShuttedDown) {
      PeerClosed();
      break;
    }
  }
  return n;
}

bool TSecureController::WaitForData(int count, int timeoutMs) {
  return ReceiveBuffer->WaitForData(count, static_cast<std::uint32_t>(timeoutMs > 0 ? timeoutMs : 0));
}

int TSecureController::GetAvailable() { return ReceiveBuffer->GetAvailable(); }

// ---------------------------------------------------------------- control

void TSecureController::Renegotiate() {
  if (IsClosed() || RecordLayer->IsNegotiating()) throw EQsError(seInvalidOperation);
  Guarded([this] { RecordLayer->Renegotiate(); });
  FlushOutput();
  CheckError();
}

void TSecureController::Shutdown() {
  CheckError();
  if (IsClosed()) return;
  if (RecordLayer->IsNegotiating()) throw EQsError(seInvalidOperation);
  Guarded([this] { RecordLayer->SendCloseNotify(); });
  FlushOutput();
  // The answer to a close_notify read earlier: both directions are closed.
  if (RecordLayer->GetHandshakeLayer().IsCloseNotifyReceived()) Abort(nullptr);
}

void TSecureController::PeerClosed() {
  if (RecordLayer->GetHandshakeLayer().IsHalfClosed()) {
    ReceiveBuffer->Close();  // readers see the end of the data
    return;
  }
  Abort(nullptr);
}

void TSecureController::Abort(const Exception* error) {
  TQsControllerDisconnectEvent disconnect;
  {
    TLock g(Lock);
    if (Closed) return;
    Closed = true;
    LastError = QsUtils::CloneException(error);
    // Told once: the callback is taken out for this call.
    disconnect = std::move(OnDisconnect);
    OnDisconnect = nullptr;
  }
  if (disconnect) {
    try {
      disconnect(*this);
    } catch (...) {
      // The connection is closed whatever the owner's callback found.
    }
  }
  RecordLayer->SetNegotiating(false);  // wakes senders waiting for a handshake
  ReceiveBuffer->Close();              // wakes waiting readers
}

void TSecureController::Close() {
  // A close_notify read but not answered yet (the connection stayed open
  // for sending) is answered now, as best it can be.
  if (!IsClosed() && RecordLayer->GetHandshakeLayer().IsHalfClosed()) {
    try {
      Guarded([this] { RecordLayer->SendCloseNotify(); });
      FlushOutput();
    } catch (...) {
      // Closing goes on whatever the transport did.
    }
  }
  Abort(nullptr);
  TLock g(Lock);
  OnDisconnect = nullptr;
}

void TSecureController::CheckError() {
  std::unique_ptr<Exception> error;
  {
    TLock g(Lock);
    error = std::move(LastError);
  }
  if (error) error->Raise();
}

bool TSecureController::IsClosed() {
  TLock g(Lock);
  return Closed;
}

Exception* TSecureController::GetLastError() {
  TLock g(Lock);
  return LastError.get();
}

TQsSSLSessionInfo& TSecureController::GetSessionInfo() { return RecordLayer->GetHandshakeLayer().GetSessionInfo(); }

TQsCertificate* TSecureController::GetPeerCertificate() { return RecordLayer->GetHandshakeLayer().GetPeerCertificate(); }

void TSecureController::SetOnDataReceived(TReceiveBuffer::TDataReceived callback) {
  OnDataReceived = callback;
  ReceiveBuffer->SetOnDataReceived(std::move(callback));
}

TReceiveBuffer::TDataReceived TSecureController::GetOnDataReceived() const { return OnDataReceived; }
