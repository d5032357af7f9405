// TSecureController: one TLS connection over a byte transport it does not
// know. The owner gives it three callbacks (send bytes, receive bytes,
// transport closed) and calls Start, Send, Receive, Renegotiate, Shutdown
// and Close. The controller owns the raw-record buffer, the record layer
// (which owns the handshake layer) and the receive buffer of decrypted
// data; it drives the handshake by reading and processing records, pushes
// finished records out through the send callback and turns every failure
// into a stored error and a closed state.
//
// Guarantees:
// - One thread at a time reads from the transport (the thread in Start,
//   then in pull mode the caller of Receive or of a Send that reads a
//   renegotiation through, under ReadLock, or the owner's reader in
//   reader-thread mode); other threads may Send at the same time.
// - No application record leaves while a handshake runs: Send holds the
//   data from the moment a renegotiation hello is written until the
//   handshake has ended (checked under the record layer's state lock).
// - Abort runs its closing steps exactly once, even when a reader and a
//   sender fail together; it wakes blocked senders and readers.
// - After an error closed the connection, the next Send or Receive raises
//   that error once, then seConnectionClosed.
// - Reads from the transport are bounded: at most 36,864 bytes per call
//   when no record is pending, else exactly what the next record needs
//   (which the record layer has already checked against its limits).
// - A failure of the connection itself (a protocol error, the transport
//   closing or failing, an exception of the send callback) closes it: the
//   alert already written is flushed first, the error is stored, and no
//   later call processes or sends anything more on it.
// - The disconnect callback runs at most once per controller, on the call
//   that closed the connection; its exceptions are swallowed.
// - The first handshake ends within its limit (a server's
//   Options.HandshakeTimeoutMs, a client's Options.ClientHandshakeTimeoutMs)
//   of Start, however the peer paces its bytes: with OnWaitForData set,
//   each read of the transport first waits at most for what is left of the
//   limit, so a peer that sends nothing is cut off at the limit rather
//   than at the transport's read time-out; without it (a transport that
//   cannot wait), give or take one read. Past the limit the read (or the
//   next records a reader hands in) fails with seTimeoutSession and closes
//   the connection. Reads after the first handshake are not touched.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/Sync.h"
#include "tls/QsLayers.h"
#include "tls/QsReceiveBuffer.h"
#include "tls/QsSSLMessages.h"
#include "tls/QsSecurityOptions.h"

class TSecureController;

// Writes count bytes of buffer at offset to the transport.
using TQsControllerSendEvent = std::function<void(const TBytes& buffer, int offset, int count)>;
// Reads at most count bytes into buffer at offset; the number read, 0 or
// less when the transport is closed.
using TQsControllerReceiveEvent = std::function<int(TBytes& buffer, int offset, int count)>;
// Told when the connection closes.
using TQsControllerDisconnectEvent = std::function<void(TSecureController& controller)>;
// Waits up to timeoutMs (above 0) for bytes to read, or for the
// transport's end; false when the time ran out first.
using TQsControllerWaitEvent = std::function<bool(int timeoutMs)>;

class TSecureController : public TObject {
 public:
  static constexpr int ReceiveBlockSize = 16384;
  static constexpr int TransportReadSize = 0x9000;  // 36,864
  // How often a pull-mode sender that would read a renegotiation through
  // looks again while another thread is reading.
  static constexpr int ReaderPollMs = 20;

  // options must outlive the controller. Creates the record buffer, the
  // record layer (whose handshake layer handshakeLayerClass makes) and the
  // receive buffer; raises nothing of its own.
  TSecureController(TQsSecurityOptions& options, THandshakeLayerClass handshakeLayerClass);
  TSecureController(const TSecureController&) = delete;
  TSecureController& operator=(const TSecureController&) = delete;
  // Close (errors ignored) unless Options.KeepConnectionOnFree.
  ~TSecureController() override;

  // Checks the callbacks and options and runs the handshake (a server with
  // DeferServerStart returns at once). Errors propagate. A close_notify
  // read together with the handshake's last message (and perhaps data)
  // leaves the handshake complete and its data readable, and the
  // connection closed (see PeerClosed); one before the handshake's end
  // raises seConnectionClosed.
  virtual void Start();
  // A fresh handshake layer, then Start.
  void Restart();
  // Sends count bytes as application data; returns count. While a
  // handshake runs the data waits for its end (AwaitHandshakeEnd).
  int Send(const TBytes& buffer, int offset, int count);
  // Up to count decrypted bytes into buffer at offset; 0 when the peer closed
  // (again on every later call once its close_notify was read) (or, in
  // reader-thread mode, after a time-out). seInvalidInputArgs when the
  // range lies outside buffer.
  int Receive(TBytes& buffer, int offset, int count);
  // The same into count bytes at buffer (not null when count > 0).
  int Receive(Byte* buffer, int count);
  // The receive buffer's wait for count bytes, up to timeoutMs.
  bool WaitForData(int count, int timeoutMs);
  // Decrypted bytes waiting.
  int GetAvailable();
  // A renegotiation (TLS 1.3: a key update); seInvalidOperation when closed
  // or during a handshake.
  void Renegotiate();
  // Sends close_notify once; seInvalidOperation during a handshake. When
  // the peer's close_notify was read before, the connection then closes.
  void Shutdown();
  // Abort without an error (after answering a close_notify that was read
  // but not answered yet); the disconnect callback is then cleared.
  void Close();
  // The error that closed the connection, or null.
  Exception* GetLastError();
  TQsSSLSessionInfo& GetSessionInfo();
  TQsCertificate* GetPeerCertificate();
  void SetOnDataReceived(TReceiveBuffer::TDataReceived callback);
  TReceiveBuffer::TDataReceived GetOnDataReceived() const;

  TQsControllerSendEvent OnSend;
  TQsControllerReceiveEvent OnReceive;
  TQsControllerDisconnectEvent OnDisconnect;
  // Optional: lets a read during the first handshake wait no longer than
  // what is left of its limit (see the head comment).
  TQsControllerWaitEvent OnWaitForData;

  // ---- For subclasses and readers.

  // Processes the buffered records, reading exactly what a record still
  // needs; flushes output afterwards unless closed.
  TQsSSLStatus ProcessIncoming();
  // Closes the connection once, storing a copy of error (null: none).
  void Abort(const Exception* error);
  // Raises the stored error once, then forgets it.
  void CheckError();
  // Passes every waiting record to OnSend; a failure there closes the
  // connection with that error.
  void FlushOutput();
  TRecordMessage& GetRecords() { return *Records; }
  TQsSecurityOptions& GetOptions() { return Options; }
  TRecordLayer& GetRecordLayer() { return *RecordLayer; }
  bool IsClosed();

 protected:
  // Reads count bytes (count < 1: one read of up to TransportReadSize when
  // no unprocessed bytes are buffered). A closed connection or a transport
  // that returns nothing raises seConnectionClosed and closes.
  void ReadTransport(int count);
  // Runs step; an exception closes the connection (after flushing what
  // was written, such as an alert) and passes on.
  template <class F>
  auto Guarded(F step) -> decltype(step());
  // Returns once no handshake runs. In pull mode, a renegotiation this end
  // started (the handshake layer's IsRenegotiating) is read through here,
  // record by record under ReadLock, unless another thread holds ReadLock;
  // otherwise the record layer's HandshakeDone is awaited. Options.TimeoutMs
  // bounds the whole wait (when not above 0: no wait, except that reading
  // ends as the transport's reads do). seTimeoutSession when the handshake
  // does not end in time or the connection closed meanwhile;
  // seConnectionClosed (closed) when the peer's close_notify was read;
  // errors of reading and processing pass on.
  void AwaitHandshakeEnd();
  // At least a record header from the transport, then ProcessIncoming.
  TQsSSLStatus ReadRecords();
  // Told after the application took bytes from the receive buffer in
  // reader-thread mode (a reader that stopped for the receive window reads
  // on); nothing in the base.
  virtual void AfterApplicationRead() {}
  // While a first handshake with a limit runs:
  // past HandshakeDeadline, closes the connection with seTimeoutSession
  // and raises it. Ends the limit once that handshake is over.
  void CheckHandshakeDeadline();
  // Before a read of the transport: CheckHandshakeDeadline, then, while
  // that limit runs and OnWaitForData is set, a wait for bytes of at most
  // what is left of it; a wait that ends with nothing past the limit
  // closes the connection with seTimeoutSession and raises it.
  void AwaitHandshakeInput();
  // The peer's close_notify was read. Where the peer closed only its
  // writing side and this end has not answered (a TLS 1.3 server:
  // THandshakeLayer::KeepsWritingAfterPeerClosed), the connection stays
  // open for sending and readers see the end of the data; otherwise it
  // closes (Abort without an error).
  void PeerClosed();

  TQsSecurityOptions& Options;
  std::unique_ptr<TRecordMessage> Records;
  std::unique_ptr<TRecordLayer> RecordLayer;
  std::unique_ptr<TReceiveBuffer> ReceiveBuffer;
  TCriticalSection Lock;  // Closed, LastError
  // Held by the pull-mode reader (Receive, or Send reading a renegotiation
  // through) across its reads and processing.
  TCriticalSection ReadLock;
  bool Closed = false;
  std::unique_ptr<Exception> LastError;
  TReceiveBuffer::TDataReceived OnDataReceived;
  TBytes SendScratch;  // under the record layer's output lock
  // The limit of the first handshake (Options.HandshakeTimeoutMs or
  // ClientHandshakeTimeoutMs), set by Start; used by the reading thread only.
  std::atomic<bool> HandshakeLimited{false};
  std::chrono::steady_clock::time_point HandshakeDeadline;
};
