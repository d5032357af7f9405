// The byte-stream transport base of the secure-transport library, its
// option records, the pluggable I/O handler and the buffered web connection.
//
// TJWVio is one connection to one peer: opened with TryConnect/Connect, used
// with blocking reads and writes, closed with Close. The base keeps what all
// transports share: the error state (LastError/LastErrorCode, safe to set and
// read from several threads), a 32768-byte read-ahead buffer for small reads,
// the retrying Write, the once-only Close that fires the disconnect handler
// at most once per assignment, and asynchronous receive through one receive
// thread per transport (which Close stops and waits for, unless Close runs on
// it). SocketException is the exception of socket-level failures; it carries
// the system error number and keeps its class and code when cloned (see
// NetModules). TVioThread is the thread class of the transport layer (4 MiB
// stacks).
//
// TProxyOptions, THttpOptions, TSSLOptions and TSSHOptions are the option
// records of both the transport library and the data-access core (one
// declaration). TJWVioHandler runs the TJWVio interface over an
// application's TJWIOHandler. TJWWebHandler is the reference-counted base of
// an HTTP-level connection (held through RefPtr) with write gathering and
// bounded line reading.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/QsLogger.h"
#include "base/QsCLRExceptions.h"
#include "base/QsPersistent.h"
#include "rtl/Stream.h"
#include "rtl/Exceptions.h"
#include "rtl/ModuleList.h"
#include "rtl/Object.h"
#include "rtl/RefCounted.h"
#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"
#include "rtl/Variant.h"

// Which address families name resolution tries: IPv4 only, IPv6 only, or
// IPv6 first and then IPv4.
enum TIPVersion { ivIPv4, ivIPv6, ivIPBoth };
// The proxy protocol of a connection (svNoSocks: an HTTP proxy reached with
// CONNECT). One byte wide: the data-access core stores whatever 8-bit value
// its property is set to, and the transport refuses values it does not know.
enum TJWSocksVersion : std::uint8_t { svNoSocks = 0, svSocks4 = 1, svSocks5 = 2 };

// ---- Transport options ----
//
// Plain settings records with public fields. Assign copies every field from
// an object of the same class (any other source raises the assignment
// error); Equals compares the fields that decide whether two connections
// reach the same server the same way.

// A SOCKS or HTTP CONNECT proxy; an empty Hostname means no proxy.
class TProxyOptions : public TQsPersistent {
 public:
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  void Assign(const TProxyOptions& source) { Assign(static_cast<const TQsPersistent*>(&source)); }
  // False for null; Hostname, Port, Username, Password (case-sensitive),
  // SocksVersion and IgnoreHttpProxy; ResolveDNS takes no part.
  bool Equals(const TProxyOptions* other) const;

  std::string Hostname;
  std::int32_t Port = 0;
  std::string Username;  // SOCKS 4 user id, SOCKS 5 user, HTTP Basic user
  std::string Password;  // SOCKS 5 and HTTP Basic
  TJWSocksVersion SocksVersion = svNoSocks;
  // SOCKS 5: resolve the target locally and send an address (true) or send
  // the name to the proxy (false).
  bool ResolveDNS = true;
  // With svNoSocks: use no proxy at all (the caller speaks to the HTTP
  // proxy itself).
  bool IgnoreHttpProxy = false;
};

// Tunnelling through an HTTP server-side script. ProxyOptions is a
// reference (not owned) to the proxy options of the object that owns both.
class THttpOptions : public TQsPersistent {
 public:
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Copies Enabled, Url, Username, Password and TrustServerCertificate, and
  // assigns the referenced proxy options when both objects hold one.
  void Assign(const TQsPersistent* source) override;
  void Assign(const THttpOptions& source) { Assign(static_cast<const TQsPersistent*>(&source)); }
  // False for null; Url, Username, Password and TrustServerCertificate.
  bool Equals(const THttpOptions* other) const;
  void SetProxyOptions(TProxyOptions* value) { ProxyOptions = value; }
  // Raises ArgumentException "ProxyOptions" when no reference is set.
  TProxyOptions* GetProxyOptions() const;
  // Reads one of the stream-only legacy properties
  // "HttpOptions.ProxyOptions.Hostname" / ".Port" / ".Username" /
  // ".Password" into the referenced proxy options; without a reference the
  // value is dropped. Answers whether name is one of them.
  bool ReadLegacyProperty(const std::string& name, const Variant& value);

  bool Enabled = false;
  std::string Url;
  std::string Username;
  std::string Password;
  bool TrustServerCertificate = false;

 private:
  TProxyOptions* ProxyOptions = nullptr;
};

// TLS settings. ServerHostName is the host name the request is sent to.
class TSSLOptions : public TQsPersistent {
 public:
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  void Assign(const TSSLOptions& source) { Assign(static_cast<const TQsPersistent*>(&source)); }
  // False for null; every field.
  bool Equals(const TSSLOptions* other) const;

  bool Enabled = false;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
  bool Reserved = false;
  std::string Reserved1;
  std::string Reserved2;
  std::string ServerHostName;
};

// An SSH tunnel.
class TSSHOptions : public TQsPersistent {
 public:
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  void Assign(const TSSHOptions& source) { Assign(static_cast<const TQsPersistent*>(&source)); }

  bool Enabled = false;
  std::string Hostname;
  std::int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string ClientKey;
  std::string ClientKeyPassword;
  std::string ServerKey;
  std::string Path;
};

class SocketException : public Exception {
 public:
  explicit SocketException(std::string message, std::int32_t errorCode = 0)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  static SocketException CreateWithCode(std::string message, std::int32_t errorCode) {
    return SocketException(std::move(message), errorCode);
  }
  // The message is format filled with the arguments (printf style).
  static SocketException CreateFmtWithCode(std::int32_t errorCode, const char* format, ...)
      __attribute__((format(printf, 2, 3)));

  std::unique_ptr<Exception> Clone() const override { return std::make_unique<SocketException>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

  std::int32_t ErrorCode;
};

// A thread with a 4 MiB stack that runs Execute once. A subclass must stop
// and wait for its thread in its own destructor (TerminateAndWait), before
// its members go. A thread whose last owner is the thread itself (see
// StartShared) detaches instead of joining when it is freed.
class TVioThread {
 public:
  static constexpr std::size_t StackSize = 4 * 1024 * 1024;

  TVioThread() = default;
  TVioThread(const TVioThread&) = delete;
  TVioThread& operator=(const TVioThread&) = delete;
  virtual ~TVioThread();

  // Starts the thread; raises EOSError when it cannot be created.
  void StartThread();
  // Starts the thread holding a reference to itself until Execute returns,
  // so the object lives on when its other owners let it go.
  static void StartShared(const std::shared_ptr<TVioThread>& self);
  // Asks Execute to end (it polls Terminated).
  virtual void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // True once Execute has returned.
  bool IsFinished() const { return FFinished; }
  // Waits for the thread to end; does nothing on the thread itself or when
  // it was never started.
  void WaitFor();
  void TerminateAndWait() {
    Terminate();
    WaitFor();
  }
  bool IsCurrentThread() const;

 protected:
  virtual void Execute() = 0;

 private:
  static void* ThreadProc(void* arg);
  void Run();
  void Launch(void* arg);

  pthread_t Handle{};
  bool Started = false;
  bool Joined = false;
  std::mutex JoinLock;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
};

class TJWVio;
class IQsAsyncResult;

// The completion callback of an asynchronous receive: sender is the data
// given to BeginAsyncReceive, result is null.
using TQsAsyncCallback = std::function<void(void* sender, IQsAsyncResult* result)>;

// A thread with a lock and a manual-reset event (not signalled). Its
// destructor asks it to end, wakes it and waits for it.
class TAsyncThread : public TVioThread {
 public:
  ~TAsyncThread() override;
  // Asks the thread to end and wakes a wait on the event.
  void Stop() {
    Terminate();
    Event.SetEvent();
  }

  TCriticalSection Lock;
  TEvent Event{true, false};
};

// The receive thread of one transport: while armed (event set) it waits for
// readable data and then calls the callback under its lock, again and again
// while data waits, until the callback or EndAsyncReceive disarms it. When
// its loop ends (asked to, or the wait failed) it closes the transport.
class TAsyncReceiveThread : public TAsyncThread {
 public:
  explicit TAsyncReceiveThread(TJWVio* vio) : Vio(vio) {}
  ~TAsyncReceiveThread() override;

  // Stores buffer, count and callback under the lock (the thread reads
  // nothing itself; EndAsyncReceive reads into the buffer).
  void Arm(std::uint8_t* buffer, int count, TQsAsyncCallback callback, void* data);
  // Resets the event and clears the callback (waits for a running one).
  void Disarm();
  bool Pending();

  std::uint8_t* Buffer = nullptr;
  int Count = 0;

 protected:
  void Execute() override;

 private:
  TJWVio* Vio;
  TQsAsyncCallback Callback;
  void* CallbackData = nullptr;
};

class TJWVio : public TObject {
 public:
  static constexpr int ReadBufferSize = 32768;
  // Reads of fewer bytes than this go through the read-ahead buffer.
  static constexpr int SmallReadLimit = 2048;

  TJWVio();
  TJWVio(const TJWVio&) = delete;
  TJWVio& operator=(const TJWVio&) = delete;
  // Subclasses call Close in their own destructors (the base can no longer
  // reach their overrides here).
  ~TJWVio() override;

  // Time-outs are whole seconds; the base getters answer 0 and the setters
  // do nothing.
  virtual int GetTimeout() { return GetReceiveTimeout(); }
  // Sets the receive and then the connection time-out (not the send one).
  virtual void SetTimeout(int seconds);
  virtual int GetConnectionTimeout() { return 0; }
  virtual void SetConnectionTimeout(int) {}
  virtual int GetSendTimeout() { return 0; }
  virtual void SetSendTimeout(int) {}
  virtual int GetReceiveTimeout() { return 0; }
  virtual void SetReceiveTimeout(int) {}
  virtual bool GetConnected();
  virtual void Shutdown() {}
  virtual void CloseConnection() {}
  // WaitForData with time-out 0.
  virtual bool DataAvailable() { return WaitForData(0); }
  // Clears the closed state and empties the read-ahead buffer; answers
  // false. Subclasses call it first and then open their connection.
  virtual bool TryConnect();
  virtual void Connect() = 0;
  // Closes once, from any thread, also from the receive thread itself (which
  // is then not waited for); later calls only release a finished receive
  // thread. The disconnect handler is taken under the lock and called
  // outside it with this object as sender; its exceptions are swallowed.
  virtual void Close();
  // One system read/write; 0 with LastError set on failure (0 without an
  // error code: the peer closed the stream).
  virtual int ReadNoWait(std::uint8_t* buffer, int count) = 0;
  virtual int WriteNoWait(const std::uint8_t* buffer, int count) = 0;
  // Reads until count bytes arrived or a read yields 0; answers the count.
  virtual int Read(std::uint8_t* buffer, int count);
  // Writes all bytes, allowing three consecutive empty writes 10 ms apart;
  // answers the count written.
  virtual int Write(const std::uint8_t* buffer, int count);
  // Waits up to timeoutMs (negative: no limit) for readable data.
  virtual bool WaitForData(int timeoutMs);

  // Arms one asynchronous receive: callback runs on the receive thread
  // (4 MiB stack, created on first use) once data is waiting; it then calls
  // EndAsyncReceive. A receive still pending raises "Input/Output error".
  // result is cleared. buffer must stay valid until EndAsyncReceive.
  virtual void BeginAsyncReceive(IQsAsyncResult*& result, std::uint8_t* buffer, int count,
                                 TQsAsyncCallback callback, void* data);
  // Completes it: disarms the thread and reads what is there (one
  // ReadNoWait) into the remembered buffer; answers the count. Without a
  // pending receive "Input/Output error". A read of nothing stops the
  // thread and, when it failed on an open transport, raises SocketException
  // with the stored error.
  virtual int EndAsyncReceive(IQsAsyncResult* result);
  // Asks the receive thread to end and wakes it.
  void StopAsyncReceive();
  // Switches data-arrival notification: while on, OnAsyncReceive runs on
  // the receive thread whenever data is waiting.
  void SetAsyncReceiving(bool value);
  bool GetAsyncReceiving() const { return AsyncReceiving; }
  void SetOnAsyncReceive(TQsNotifyEvent handler);

  // Byte-array forms; a range outside the array raises
  // EArgumentOutOfRangeException.
  int ReadNoWait(TBytes& buffer, int offset, int count);
  int WriteNoWait(const TBytes& buffer, int offset, int count);
  int Read(TBytes& buffer, int offset, int count);
  int Write(const TBytes& buffer, int offset, int count);

  std::string GetLastError() const;
  std::int32_t GetLastErrorCode() const;

  // The disconnect handler (sender: this transport). Exchange answers the
  // handler it replaced; both are atomic with respect to Close.
  void SetOnDisconnect(TQsNotifyEvent handler);
  TQsNotifyEvent ExchangeOnDisconnect(TQsNotifyEvent handler);

 protected:
  void SetLastError(std::string message, std::int32_t code);
  void ClearLastError() { SetLastError(std::string(), 0); }
  bool IsClosedFlag();
  // Waits for and frees the receive thread unless called on it.
  void ReleaseReceiveThread();

  // Guards the closed flag and the disconnect handler.
  TCriticalSection Lock;

 private:
  int CopyFromReadBuffer(std::uint8_t* buffer, int count);
  void FireDisconnect();

  // Arms (creating when needed) the receive thread.
  void ArmReceiveThread(std::uint8_t* buffer, int count, TQsAsyncCallback callback, void* data);
  TAsyncReceiveThread* CurrentThread();

  bool Closed = false;
  TQsNotifyEvent OnDisconnect;
  std::mutex ThreadLock;  // guards AsyncReceiveThread (the pointer)
  std::unique_ptr<TAsyncReceiveThread> AsyncReceiveThread;
  bool AsyncReceiving = false;
  std::mutex HandlerLock;  // guards OnAsyncReceive
  TQsNotifyEvent OnAsyncReceive;
  mutable std::mutex ErrorLock;
  std::string LastError;
  std::int32_t LastErrorCode = 0;
  TBytes ReadBuffer;
  int ReadBufferCount = 0;
  int ReadBufferPos = 0;
};

// ---- Pluggable I/O handler ----

// A way of reaching a server that an application supplies (for example an
// SSH or TLS library of its own): Connect answers an opaque handle object
// that the other operations take. The operations a handler does not
// override fail with the assertion "Not overriden in an inherited class";
// Connect is abstract. The handler outlives the transports that use it.
class TJWIOHandler : public TObject {
 public:
  TJWIOHandler() = default;
  TJWIOHandler(const TJWIOHandler&) = delete;
  TJWIOHandler& operator=(const TJWIOHandler&) = delete;

  virtual void SetIsSecure(TObject* handle, bool value);
  virtual bool GetIsSecure(TObject* handle);
  virtual void SetSocketOption(TObject* handle, int level, int name, int value);
  virtual std::string GetHandlerInfo() { return std::string(); }
  // Opens a connection; the caller owns the handle.
  virtual std::unique_ptr<TObject> Connect(const std::string& host, int port, const THttpOptions* httpOptions,
                                           const TProxyOptions* proxyOptions, const TSSLOptions* sslOptions,
                                           const TSSHOptions* sshOptions, TIPVersion ipVersion) = 0;
  virtual void Disconnect(TObject* handle);
  virtual int Read(TObject* handle, std::uint8_t* buffer, int count);
  virtual int ReadNoWait(TObject* handle, std::uint8_t* buffer, int count);
  virtual int Write(TObject* handle, const std::uint8_t* buffer, int count);
  virtual bool WaitForData(TObject* handle, int timeoutMs);
  virtual int GetTimeout(TObject* handle);
  virtual void SetTimeout(TObject* handle, int seconds);

 private:
  friend class TJWIOHandlerUtils;
  std::mutex ClientsLock;
  std::vector<TObject*> Clients;  // the objects using the handler, not owned
};

class TJWIOHandlerUtils {
 public:
  // Adds client to (removes it from) the handler's client list.
  static void RegisterClient(TJWIOHandler* handler, TObject* client);
  static void UnRegisterClient(TJWIOHandler* handler, TObject* client);
  static std::vector<TObject*> Clients(TJWIOHandler* handler);
};

// The transport over an I/O handler: every layer written against TJWVio
// works unchanged over it. It is connected while it holds an open handle.
// Close disconnects the handle once (later calls and the destructor do
// nothing more) and the transport then counts as not connected; the handle
// object itself lives until the next Connect or the destructor, so a call
// racing with Close never touches a freed handle. Asynchronous receive is
// not supported.
class TJWVioHandler : public TJWVio {
 public:
  // handler must not be null (assertion); the option objects are copied
  // from the given ones (null: defaults).
  TJWVioHandler(std::string host, int port, TJWIOHandler* handler, const THttpOptions* httpOptions,
                const TProxyOptions* proxyOptions, const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                TIPVersion ipVersion);
  ~TJWVioHandler() override;

  using TJWVio::Read;
  using TJWVio::ReadNoWait;
  using TJWVio::Write;
  using TJWVio::WriteNoWait;

  bool GetConnected() override;
  // Frees an earlier handle, asks the handler for a new one and hands it a
  // stored time-out above 0.
  void Connect() override;
  void Close() override;
  int GetTimeout() override;
  void SetTimeout(int seconds) override;
  int GetReceiveTimeout() override { return GetTimeout(); }
  void SetReceiveTimeout(int seconds) override { SetTimeout(seconds); }
  // Without an open handle: 0 (false) and the handler is not called.
  int ReadNoWait(std::uint8_t* buffer, int count) override;
  int WriteNoWait(const std::uint8_t* buffer, int count) override;
  int Write(const std::uint8_t* buffer, int count) override;
  bool WaitForData(int timeoutMs) override;
  // "Input/Output error".
  void BeginAsyncReceive(IQsAsyncResult*& result, std::uint8_t* buffer, int count, TQsAsyncCallback callback,
                         void* data) override;
  int EndAsyncReceive(IQsAsyncResult* result) override;
  // Forwarded to the handler with the open handle; nothing without one.
  void SetSocketOption(int level, int name, int value);
  void SetIsSecure(bool value);
  bool GetIsSecure();

  TJWIOHandler* GetHandler() const { return Handler; }

 private:
  // The open handle (null when there is none).
  TObject* OpenHandle();

  TJWIOHandler* Handler;
  std::unique_ptr<TObject> Handle;  // guarded by Lock
  bool HandleOpen = false;          // guarded by Lock
  std::string Host;
  int Port;
  int Timeout = 0;
  TIPVersion IPVersion;
  THttpOptions HttpOptions;
  TProxyOptions ProxyOptions;
  TSSLOptions SSLOptions;
  TSSHOptions SSHOptions;
};

// ---- Buffered web connection ----

// The base of one HTTP-level connection: reference-counted (TRefCounted,
// held through RefPtr; the last reference frees it), gathering small writes into 16384-byte blocks, reading through
// a growing buffer, and reading CR LF-ended lines (at most 3276800 bytes
// buffered, else "Read string is too large to process"). A subclass
// supplies Write, GetConnected, RaiseLastError, Read and DataAvailable. One
// thread uses a connection at a time.
class TJWWebHandler : public TObject, public TRefCounted {
 public:
  static constexpr int WriteBufferSize = 16384;
  static constexpr int ReadBufferStep = 32768;
  static constexpr int MaxLineBuffer = 3276799;

  TJWWebHandler();
  TJWWebHandler(const TJWWebHandler&) = delete;
  TJWWebHandler& operator=(const TJWWebHandler&) = delete;

  // Sends bytes on the connection.
  virtual void Write(const std::uint8_t* buffer, int count) = 0;
  virtual bool GetConnected() = 0;
  // Raises the connection's pending error.
  [[noreturn]] virtual void RaiseLastError() = 0;
  // One read from the connection; 0 at its end.
  virtual int Read(std::uint8_t* buffer, int count) = 0;
  // Whether unread bytes are buffered; a subclass also waits up to
  // timeoutMs for the connection.
  virtual bool DataAvailable(int timeoutMs);

  void BeginWriteBuffering();
  // Buffering off; waiting bytes go out with one Write.
  void FlushWriteBuffer();
  // Answers count (Write now, or gathered while buffering).
  int WriteBuffered(const std::uint8_t* buffer, int count);
  void WriteBytes(const TBytes& bytes) { WriteBuffered(bytes.data(), static_cast<int>(bytes.size())); }
  // Text followed by CR LF, UTF-8.
  void WriteLine(const std::string& text);

  void ResetReadBuffer();
  // At most one read so that need bytes may be buffered (timeoutMs < 0:
  // without asking DataAvailable); answers the buffered count.
  int FillReadBuffer(int need, int timeoutMs);
  // Copies only buffered bytes (buffer null: skips them).
  int ReadBuffered(std::uint8_t* buffer, int count);
  int ReadBufferedToStream(TStream* stream, int count);
  // Buffered bytes first, then one read from the connection.
  int ReadData(std::uint8_t* buffer, int count);
  int ReadDataToStream(TStream* stream, int count);
  // One line without its CR LF ('' when not connected). A failed read
  // raises the connection's error; a token is checked after every read.
  void ReadLine(std::string& text, TQsCancellationToken* token = nullptr);
  // As ReadLine, but a read that gives nothing before the line's end
  // answers false, with text holding the bytes that came (they stay
  // buffered); the caller tells a failure from the peer's close.
  bool TryReadLine(std::string& text, TQsCancellationToken* token = nullptr);

 protected:
  ~TJWWebHandler() override = default;
  int BufferedCount() const { return ReadCount - ReadPos; }

 private:
  void Compact();

  TBytes WriteBuffer;
  int WriteCount = 0;
  bool Buffering = false;
  TBytes ReadBuffer;
  int ReadPos = 0;
  int ReadCount = 0;
};

namespace QsVio {

// The system's text for an error number.
std::string SysErrorMessage(int code);
// Raises EArgumentOutOfRangeException unless [offset, offset + count) lies
// inside a buffer of size bytes.
void CheckRange(std::size_t size, int offset, int count);

// Start-up entry: registers SocketException with the exception cloner.
TModuleEntry ModuleEntry();

}  // namespace QsVio
