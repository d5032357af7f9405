// Secure connections: a byte transport joined to the TLS controller.
//
// TCustomSecureConnection holds the TLS settings of one connection (its own
// TQsSecurityOptions), the secure flag, the time-out and, while TLS runs,
// the TSecureController. Send, receive, wait, renegotiate, shut down and
// close go through the controller when TLS is on and straight to the
// transport when it is off. Two descendants supply the transport:
// - TSecureSocket drives a TJWVio (a TJWVioTcp it makes, with proxy
//   options, or any open transport it is given); its controller is a
//   TSecureSocketController, which feeds incoming records from the
//   transport's asynchronous receive once the handshake is done.
// - TSecureConnection exchanges raw bytes with the application through two
//   events, so that TLS can run over any channel the application owns.
//
// These classes live with the TLS engine rather than with the transports:
// they create and drive the secure controller, and the transport layer
// sits below the engine (it reaches TLS only through the interfaces of
// net/QsSSLEngine.h).
//
// Guarantees:
// - Send, Receive, StartSecure and Close keep a copy of their last failure
//   (GetLastError) and raise the failure itself.
// - A failed StartSecure leaves no controller behind.
// - Shutdown never raises.
// - The controller's three callbacks reach this object only while the
//   controller exists; the destructor closes the connection (and stops the
//   transport's receive thread) before the controller is freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/QsCLRExceptions.h"
#include "base/QsLogger.h"
#include "net/QsVio.h"
#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "tls/QsLayers.h"
#include "tls/QsLayersController.h"
#include "tls/QsSecurityOptions.h"

class TJWVioTcp;

class TCustomSecureConnection : public TObject {
 public:
  // The time-out that stands for "no limit" (seconds, and milliseconds in
  // the options).
  static constexpr std::int32_t NoTimeout = 0x7FFFFFFF;

  // Own default options, not secure, no controller, no time-out (as after
  // SetTimeout(0)).
  TCustomSecureConnection();
  TCustomSecureConnection(const TCustomSecureConnection&) = delete;
  TCustomSecureConnection& operator=(const TCustomSecureConnection&) = delete;
  // Frees the controller, the last error and the options (a subclass closes
  // first, in its own destructor).
  ~TCustomSecureConnection() override;

  // The own options (the TLS client writes DisableCloseSocketOnShutdownAlert
  // into them directly).
  TQsSecurityOptions& GetOptions() { return Options; }
  // Assigns value into the own options.
  void SetOptions(const TQsSecurityOptions& value);

  bool GetIsSecure() const { return IsSecure; }
  // True on a connected object starts TLS (StartSecure) before the flag is
  // stored; a failure leaves the flag unchanged. False only clears the flag.
  void SetSecure(bool value);

  int GetTimeout() const { return Timeout; }
  // Seconds; 0 is stored as NoTimeout. The options get the stored value in
  // milliseconds (NoTimeout above 2147483 s). No change for an equal value.
  virtual void SetTimeout(int seconds);

  // The data-arrival notification (sender: this connection), called on the
  // thread that received the data; null removes it.
  virtual void SetOnAsyncReceive(TQsNotifyEvent handler);
  virtual TQsNotifyEvent GetOnDisconnect() = 0;
  virtual void SetOnDisconnect(TQsNotifyEvent handler) = 0;

  // Opens the transport (token, may be null, can abort it); starts TLS when
  // the secure flag is set.
  virtual void Connect(TQsCancellationToken* token) = 0;
  virtual bool IsConnected() = 0;
  // Decrypted bytes are waiting.
  virtual bool HasData();
  // TLS on: through the controller ("Socket error" SocketException when not
  // connected or without controller); off: the transport. Answers count.
  int Send(const TBytes& buffer, int offset, int count);
  // One read (TLS on: 0 without controller).
  int Receive(TBytes& buffer, int offset, int count);
  // One read into count bytes at buffer (not null when count > 0; else
  // seInvalidInputArgs), touching no more memory than the bytes that came:
  // TLS on, straight from the decrypted bytes; off, through one transport
  // read of at most PlainReadPiece bytes.
  static constexpr int PlainReadPiece = 65536;
  int Receive(Byte* buffer, int count);
  // Repeats Receive until count bytes arrived, a read gives nothing, or
  // more than the options' time-out has passed; answers the total.
  // seInvalidInputArgs when the range lies outside buffer.
  int ReceiveAll(TBytes& buffer, int offset, int count);
  int ReceiveAll(Byte* buffer, int count);
  // Waits up to timeoutMs for one decrypted byte; false without controller.
  virtual bool WaitForData(int timeoutMs);
  // Decrypted bytes waiting (0 without controller).
  virtual int GetAvailable();
  // Sends close_notify when connected with a controller; errors ignored.
  virtual void Shutdown();
  virtual void Close() = 0;
  // The last failure (owned by this object), else a copy of the
  // controller's stored error; null when none.
  virtual Exception* GetLastError();
  // The negotiated session, null without controller.
  TQsSSLSessionInfo* GetSessionInfo();
  // A renegotiation (TLS 1.3: a key update); seConnectionNotSecure when not
  // connected or without controller.
  void Renegotiate();
  TSecureController* GetController() { return Controller.get(); }

  // The handshake layer class TLS starts with; empty (the default) chooses
  // by the options' connection end: the server handshake for ceServer, else
  // the client handshake.
  void SetHandshakeLayerClass(THandshakeLayerClass value) { LayerClass = std::move(value); }

 protected:
  // Restarts an existing controller, or creates one (CreateController),
  // hands it the three callbacks and the data-arrival notification and
  // starts it; a failure is kept as the last error, frees the controller
  // and propagates.
  virtual void StartSecure();
  virtual std::unique_ptr<TSecureController> CreateController(THandshakeLayerClass layerClass) = 0;
  // Writes all bytes or raises.
  virtual void RawWrite(const TBytes& buffer, int offset, int count) = 0;
  // One read; raises the transport's error when nothing was read.
  virtual int RawRead(TBytes& buffer, int offset, int count) = 0;
  // The transport closed (the controller's disconnect callback).
  virtual void RawClose() = 0;

  // Runs op; a failure is kept as the last error and raised again.
  template <class Op>
  auto Kept(Op op) -> decltype(op()) {
    try {
      return op();
    } catch (const Exception& e) {
      KeepError(e);
      throw;
    }
  }
  void KeepError(const Exception& error);
  void KeepError(const std::exception& error);
  void ClearLastError();
  // Frees the controller and the last error (before a new connect).
  void ResetController();
  bool HasLastError();

  TQsSecurityOptions Options;
  bool IsSecure = false;
  std::int32_t Timeout = 0;
  TQsNotifyEvent OnAsyncReceive;
  std::unique_ptr<TSecureController> Controller;

 private:
  // The controller's data-arrival callback: OnAsyncReceive with this object.
  TReceiveBuffer::TDataReceived DataReceivedHook();

  THandshakeLayerClass LayerClass;
  std::mutex ErrorLock;  // LastError
  std::unique_ptr<Exception> LastError;
};

// A secure connection over a transport object.
class TSecureSocket : public TCustomSecureConnection {
 public:
  // Over a transport of its own to host:port (proxyOptions may be null): a
  // TJWVioHttp through the tunnel script when httpOptions is given and
  // Enabled (userAgent unused), else a TJWVioTcp.
  TSecureSocket(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions, const std::string& userAgent,
                const std::string& host, int port, TIPVersion ipVersion);
  // Over an open transport, owned.
  explicit TSecureSocket(std::unique_ptr<TJWVio> vio);
  // Over an open transport, not owned (must outlive this object).
  explicit TSecureSocket(TJWVio& vio);
  // Closes (errors ignored), stops the transport and frees the controller
  // before the transport.
  ~TSecureSocket() override;

  // Frees the controller and the last error, connects the transport (the
  // token's cancellation closes it meanwhile and then raises), then starts
  // TLS when the secure flag is set.
  void Connect(TQsCancellationToken* token) override;
  // The controller's Close, then the transport's (which waits for a
  // receive thread that is closing it); the transport is closed on return.
  // Failures are kept and propagate.
  void Close() override;
  // The base rule, then the transport's receive, connect and send
  // time-outs.
  void SetTimeout(int seconds) override;
  // With a controller: handed to it; without: the transport's data-arrival
  // notification, switched on exactly when a handler is given (on a
  // transport not yet open: once Connect has opened it).
  void SetOnAsyncReceive(TQsNotifyEvent handler) override;
  TQsNotifyEvent GetOnDisconnect() override;
  void SetOnDisconnect(TQsNotifyEvent handler) override;
  bool IsConnected() override;
  bool HasData() override;
  bool WaitForData(int timeoutMs) override;
  int GetAvailable() override;
  // TLS on: close_notify; off: both directions of a TCP socket shut down.
  // Never raises.
  void Shutdown() override;
  // The base answer; else, TLS off, a SocketException from the transport's
  // error text (kept as the last error).
  Exception* GetLastError() override;

  // With a non-empty address and a TCP transport: bind to it.
  void Bind(const std::string& address);
  // TCP transport only (false otherwise).
  bool SetSocketOption(int level, int name, int value);
  std::string GetLocalAddress();
  int GetLocalPort();
  std::string GetRemoteAddress();
  int GetRemotePort();
  TJWVio& GetVio() { return *Vio; }

 protected:
  // Switches the transport's plain data-arrival notification off first.
  void StartSecure() override;
  std::unique_ptr<TSecureController> CreateController(THandshakeLayerClass layerClass) override;
  void RawWrite(const TBytes& buffer, int offset, int count) override;
  int RawRead(TBytes& buffer, int offset, int count) override;
  void RawClose() override;

 private:
  TJWVioTcp* Tcp();

  std::unique_ptr<TJWVio> OwnedVio;  // set when the transport is owned
  TJWVio* Vio;                       // never null
};

// A secure connection whose raw bytes travel through two events.
class TSecureConnection : public TCustomSecureConnection {
 public:
  // Outgoing raw bytes.
  using TSendDataEvent = std::function<void(const TBytes& buffer, int offset, int count)>;
  // Incoming raw bytes: at most count into buffer at offset; the number
  // delivered (0 or less: the channel closed).
  using TReceiveDataEvent = std::function<int(TBytes& buffer, int offset, int count)>;

  TSecureConnection() = default;
  // Closes; errors ignored.
  ~TSecureConnection() override;

  // Frees the controller and the last error, calls OnConnect, marks the
  // connection open, lets the token raise a requested cancellation, then
  // starts TLS when the secure flag is set.
  void Connect(TQsCancellationToken* token) override;
  // Marks it closed; the controller's Close, else OnDisconnect; failures
  // kept and propagated.
  void Close() override;
  bool IsConnected() override { return Connected; }
  TQsNotifyEvent GetOnDisconnect() override { return OnDisconnect; }
  void SetOnDisconnect(TQsNotifyEvent handler) override { OnDisconnect = std::move(handler); }

  TQsNotifyEvent OnConnect;
  TQsNotifyEvent OnDisconnect;
  TSendDataEvent OnSendDataToTarget;
  TReceiveDataEvent OnReceiveDataFromSource;

 protected:
  // Both events must be set: a missing one raises seEventHandlerNotDefined
  // naming it.
  void StartSecure() override;
  // A plain controller (reading on demand through OnReceiveDataFromSource).
  std::unique_ptr<TSecureController> CreateController(THandshakeLayerClass layerClass) override;
  void RawWrite(const TBytes& buffer, int offset, int count) override;
  int RawRead(TBytes& buffer, int offset, int count) override;
  // OnDisconnect (the controller calls it at most once).
  void RawClose() override;

 private:
  static void CheckEvent(bool assigned, const char* name);

  bool Connected = false;
};
