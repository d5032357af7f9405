// The socket transport base and the socket routines.
//
// TJWVioSocket owns one operating-system socket: it keeps host, port, bind
// address, IP version, time-outs and buffer sizes, applies them to the
// socket, waits for readable data, and closes the socket under its lock so a
// connect on another thread can be aborted. A socket is never closed while
// another thread is inside a call on it: Close shuts it down (which wakes
// such calls) and the last user closes the handle, so a handle number is
// never reused under a running read, write or wait.
//
// The routines in namespace QsVioTcp are the classless socket helpers shared
// by the socket and TCP transports: name resolution into one address record
// (getaddrinfo, thread-safe), IPv4 text parsing, address texts and ports,
// and thin wrappers of the socket calls that set one option each. Waits use
// poll, so any descriptor number works.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/QsVio.h"

// A socket address of either family (a copy; owned by value).
struct TSockAddr {
  sockaddr_storage Storage{};
  socklen_t Length = 0;

  int Family() const { return Storage.ss_family; }
  sockaddr* Ptr() { return reinterpret_cast<sockaddr*>(&Storage); }
  const sockaddr* Ptr() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

// The result of name resolution: always one address.
struct TAddrRecord {
  int Family = 0;    // AF_INET or AF_INET6
  int SockType = 0;  // SOCK_STREAM
  int Protocol = 0;  // IPPROTO_TCP
  TSockAddr Address;  // port 0
};

// Family (0 = either), socket type and protocol asked for.
struct TAddrHints {
  int Family = 0;
  int SockType = SOCK_STREAM;
  int Protocol = 6;
};

namespace QsVioTcp {

// The calling thread's last system error number.
int GetSocketError();
// A dotted IPv4 text as a 32-bit address in network byte order (the bytes in
// text order), or -1 when the text is not four dot-separated numbers of
// 0..255.
std::int64_t ParseIPv4Address(const std::string& text);
// Resolves host for the families of ipVersion (ivIPBoth: IPv6 first, then
// IPv4); answers 0 and the first address, or the resolver's error number.
int ResolveHost(const std::string& host, TIPVersion ipVersion, std::unique_ptr<TAddrRecord>& record);
int GetAddrInfo(const std::string& host, const TAddrHints& hints, std::unique_ptr<TAddrRecord>& record);
// 28 for an IPv6 address, 16 otherwise.
socklen_t SockAddrSize(int family);
// IPv6: eight groups of four upper-case hex digits joined by ':' (never
// shortened); IPv4: dotted decimal. Other families raise SocketException
// "Unknown socket error".
std::string SockAddrToText(const TSockAddr& address);
// The port in host byte order; other families as above.
int SockAddrPort(const TSockAddr& address);
// Option setters (nothing for handle -1). Send time-out and send buffer size
// are only set for values of 1 or more.
void SetSocketSendTimeout(int s, int seconds);
void SetSocketReceiveTimeout(int s, int seconds);
void SetSocketSendBufferSize(int s, int bytes);
void SetSocketReceiveBufferSize(int s, int bytes);
void SetKeepAlive(int s, bool on);
void SetBroadcast(int s, bool on);
// Switches TCP_NODELAY on; answers the setsockopt result.
int SetNoDelay(int s);
int CreateSocketHandle(int family, int type, int protocol);
int ShutdownSocket(int s, int how);
int CloseSocketHandle(int s);
// Waits up to timeoutMs (negative: no limit) for s to be readable (a closed
// or failed socket counts as readable, as it does for select). errorCode is
// the system error number of a failed wait, else 0.
bool WaitForSocket(int s, int timeoutMs, int& errorCode);
std::string GetLocalHostName();
// Only ASCII letters, digits, '%', '/' and ':' and at least one ':'.
bool IsIPv6Text(const std::string& text);
// "\r\n%s.\r\nSocket Error Code: %d($%X)" filled with the system text and
// code: the tail of most socket messages.
std::string SocketErrorTail(int code);

}  // namespace QsVioTcp

class TJWVioSocket : public TJWVio {
 public:
  static constexpr int DefaultBufferSize = 8192;
  static constexpr int DefaultReceiveTimeout = 30;

  // Empty host, port 0, ivIPv4.
  TJWVioSocket();
  TJWVioSocket(std::string host, int port, TIPVersion ipVersion);
  ~TJWVioSocket() override;

  bool GetConnected() override;

  // The setters raise SocketException while connected (and set LastError
  // to the message, LastErrorCode to 0), leaving the value unchanged.
  std::string GetHost() const { return Host; }
  void SetHost(const std::string& value);
  std::string GetBindAddress() const { return BindAddress; }
  void SetBindAddress(const std::string& value);
  int GetPort() const { return Port; }
  void SetPort(int value);
  TIPVersion GetIPVersion() const { return IPVersion; }
  void SetIPVersion(TIPVersion value);

  int GetConnectionTimeout() override { return ConnectionTimeout; }
  void SetConnectionTimeout(int seconds) override { ConnectionTimeout = seconds; }
  // Stored, and applied to an open socket when the value changes.
  int GetSendTimeout() override { return SendTimeout; }
  void SetSendTimeout(int seconds) override;
  int GetReceiveTimeout() override { return ReceiveTimeout; }
  void SetReceiveTimeout(int seconds) override;
  int GetSendBufferSize() const { return SendBufferSize; }
  void SetSendBufferSize(int bytes);
  int GetReceiveBufferSize() const { return ReceiveBufferSize; }
  void SetReceiveBufferSize(int bytes);

  // Shuts both directions of an open socket down.
  void Shutdown() override;
  void CloseConnection() override { CloseSocket(); }
  // Under the lock: sets Aborted and closes the socket (deferred while
  // another thread is inside a call on it, see the file comment).
  virtual void CloseSocket();
  // "Socket not connected" without a socket; false when the socket was
  // closed during the wait. A signal that interrupts the wait does not end
  // it: it goes on for what is left of timeoutMs.
  bool WaitForData(int timeoutMs) override;
  int GetSocketHandle();

 protected:
  // Keeps the socket handle open for the duration of one system call.
  class TSocketUse {
   public:
    explicit TSocketUse(TJWVioSocket& owner);
    ~TSocketUse();
    TSocketUse(const TSocketUse&) = delete;
    TSocketUse& operator=(const TSocketUse&) = delete;
    int Handle() const { return FHandle; }  // -1: no socket

   private:
    TJWVioSocket& Owner;
    int FHandle;
  };

  // Stores a new socket unless a close came first (Aborted); answers false
  // (and closes handle) in that case.
  bool InstallSocket(int handle);
  // Raises SocketException "Socket not connected" when handle is -1.
  static void CheckHandle(int handle);
  // Raises SocketException with message after storing it as LastError.
  [[noreturn]] void RaiseStored(const std::string& message, std::int32_t code);
  // Stores value in field when it differs and applies it to an open socket.
  void StoreAndApply(int& field, int value, void (*setter)(int, int));

  std::string BindAddress;
  std::string Host;
  int Port = 0;
  int ConnectionTimeout = 0;
  int SendTimeout = 0;
  int ReceiveTimeout = DefaultReceiveTimeout;
  int SendBufferSize = DefaultBufferSize;
  int ReceiveBufferSize = DefaultBufferSize;
  TIPVersion IPVersion = ivIPv4;
  // Guards Socket, Aborted and the deferred handles.
  TCriticalSection SocketLock;
  int Socket = -1;
  std::atomic<bool> Aborted{false};

 private:
  int Users = 0;
  std::vector<int> PendingClose;
};
