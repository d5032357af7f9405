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
#include <memory>
#include <mutex>
#include <string>

#include "base/QsLogger.h"
#include "rtl/Exceptions.h"
#include "rtl/ModuleList.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"

// Which address families name resolution tries: IPv4 only, IPv6 only, or
// IPv6 first and then IPv4.
enum TIPVersion { ivIPv4, ivIPv6, ivIPBoth };
// The proxy protocol of a connection (svNoSocks: an HTTP proxy reached with
// CONNECT).
enum TJWSocksVersion { svNoSocks, svSocks4, svSocks5 };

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
  // Closes once, from any thread; later calls do nothing. The disconnect
  // handler is taken under the lock and called outside it with this object
  // as sender; its exceptions are swallowed.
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

  // Guards the closed flag and the disconnect handler.
  TCriticalSection Lock;

 private:
  int CopyFromReadBuffer(std::uint8_t* buffer, int count);
  void FireDisconnect();

  bool Closed = false;
  TQsNotifyEvent OnDisconnect;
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
