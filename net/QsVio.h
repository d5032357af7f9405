// The byte-stream transport base of the secure-transport library.
//
// TJWVio is one connection to one peer: opened with TryConnect/Connect, used
// with blocking reads and writes, closed with Close. The base keeps what all
// transports share: the error state (LastError/LastErrorCode, safe to set and
// read from several threads), a 32768-byte read-ahead buffer for small reads,
// the retrying Write, and the once-only Close that fires the disconnect
// handler at most once per assignment. SocketException is the exception of
// socket-level failures; it carries the system error number and keeps its
// class and code when cloned (see NetModules). TVioThread is the thread
// class of the transport layer (4 MiB stacks).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "rtl/Exceptions.h"
#include "rtl/ModuleList.h"
#include "rtl/Object.h"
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

namespace QsVio {

// The system's text for an error number.
std::string SysErrorMessage(int code);
// Raises EArgumentOutOfRangeException unless [offset, offset + count) lies
// inside a buffer of size bytes.
void CheckRange(std::size_t size, int offset, int count);

// Start-up entry: registers SocketException with the exception cloner.
TModuleEntry ModuleEntry();

}  // namespace QsVio
