// Socket transport base and the socket routines.
#include "net/QsVioSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

// ---- Routines ----

namespace QsVioTcp {

// Turns host texts into socket addresses, wraps the system's socket calls, and builds on both a
// transport base that owns one socket which several threads may use at once. A call on the socket
// first makes a TSocketUse, which counts itself in Users under SocketLock and so keeps the handle
// open. CloseSocket takes the handle out of Socket at once, but while uses remain it only shuts
// the handle down and leaves it in PendingClose for the last use to close. Aborted outlives the
// close, so a connect that finishes late finds it set in InstallSocket and gives its handle up.
int GetSocketError() { return errno; }

std::int64_t ParseIPv4Address(const std::string& text) {
  std::uint32_t result = 0;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = part < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos) return -1;
    const std::string piece = text.substr(start, end - start);
    // The length limit keeps value far from overflowing before the range check sees it; the empty
    // test refuses texts such as "1..2.3" and "1.2.3.".
    if (piece.empty() || piece.size() > 10) return -1;
    std::uint64_t value = 0;
    for (char ch : piece) {
      if (ch < '0' || ch > '9') return -1;  // also rejects a fifth part
      value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    // A part above 255 is refused rather than cut to its low byte, which
    // would name a different host.
    if (value > 255) return -1;
    reinterpret_cast<std::uint8_t*>(&result)[part] = static_cast<std::uint8_t>(value);
    start = end + 1;
  }
  return static_cast<std::int64_t>(result);
}

namespace {

// The first address of family for host from the system resolver; 0 or the
// resolver's error (the system error number when the resolver reports one).
int LookUp(const std::string& host, int family, TSockAddr& out) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM only says that the cause is in errno, so that number is passed on. Other resolver
    // codes go out unchanged and are not errno values.
    const int code = rc == EAI_SYSTEM ? errno : rc;
    errno = code;
    return code;
  }
  int result = EAI_NONAME;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != family || a->ai_addrlen > sizeof out.Storage) continue;
    // Copied, because freeaddrinfo releases the whole list.
    std::memcpy(&out.Storage, a->ai_addr, a->ai_addrlen);
    out.Length = a->ai_addrlen;
    result = 0;
    break;
  }
  freeaddrinfo(list);
  return result;
}

std::unique_ptr<TAddrRecord> MakeRecord(const TAddrHints& hints, const TSockAddr& address) {
  auto record = std::make_unique<TAddrRecord>();
  record->Family = address.Family();
  record->SockType = hints.SockType;
  record->Protocol = hints.Protocol;
  record->Address = address;
  return record;
}

}  // namespace

// Tries IPv6 unless only IPv4 was asked for, then IPv4 unless only IPv6 was. Within a family a
// literal address is taken as it stands and other texts go to the resolver. When both families
// fail, the IPv4 error replaces the IPv6 one. record is emptied first, so it stays null on
// failure.
int GetAddrInfo(const std::string& host, const TAddrHints& hints, std::unique_ptr<TAddrRecord>& record) {
  record.reset();
  int error = EAI_NONAME;
  if (hints.Family != AF_INET) {
    TSockAddr address;
    in6_addr literal{};
    if (inet_pton(AF_INET6, host.c_str(), &literal) == 1) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&address.Storage);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = literal;
      address.Length = sizeof(sockaddr_in6);
      error = 0;
    } else {
      error = LookUp(host, AF_INET6, address);
    }
    if (error == 0) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&address.Storage);
      a6->sin6_port = 0;
      record = MakeRecord(hints, address);
      return 0;
    }
  }
  if (hints.Family != AF_INET6) {
    TSockAddr address;
    const std::int64_t ip = ParseIPv4Address(host);
    if (ip != -1) {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&address.Storage);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = static_cast<std::uint32_t>(ip);
      address.Length = sizeof(sockaddr_in);
      error = 0;
    } else {
      error = LookUp(host, AF_INET, address);
    }
    if (error == 0) {
      reinterpret_cast<sockaddr_in*>(&address.Storage)->sin_port = 0;
      record = MakeRecord(hints, address);
      return 0;
    }
  }
  errno = error;
  return error == 0 ? -1 : error;
}

int ResolveHost(const std::string& host, TIPVersion ipVersion, std::unique_ptr<TAddrRecord>& record) {
  TAddrHints hints;
  // Family 0 makes GetAddrInfo run through both of its halves.
  hints.Family = ipVersion == ivIPv4 ? AF_INET : ipVersion == ivIPv6 ? AF_INET6 : 0;
  hints.SockType = SOCK_STREAM;
  hints.Protocol = IPPROTO_TCP;
  return GetAddrInfo(host, hints, record);
}

socklen_t SockAddrSize(int family) { return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

// Address bytes are already in network order, so they are printed one by one without swapping: the
// IPv6 loopback gives seven groups of 0000 and then 0001.
std::string SockAddrToText(const TSockAddr& address) {
  if (address.Family() == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&address.Storage);
    std::string text;
    for (int i = 0; i < 8; ++i) {
      if (i) text += ':';
      text += FormatStr("%02X%02X", a6->sin6_addr.s6_addr[2 * i], a6->sin6_addr.s6_addr[2 * i + 1]);
    }
    return text;
  }
  if (address.Family() == AF_INET) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_addr.s_addr);
    return FormatStr("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  }
  throw SocketException("Unknown socket error");
}

int SockAddrPort(const TSockAddr& address) {
  if (address.Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.Storage)->sin6_port);
  if (address.Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_port);
  throw SocketException("Unknown socket error");
}

namespace {

// Best effort: a refusal by the system is not reported to the caller.
void SetIntOption(int s, int level, int name, int value) {
  if (s == -1) return;
  setsockopt(s, level, name, &value, sizeof value);
}

// A zero timeval means no time-out to the system, so 0 seconds lets calls block without limit.
void SetTimeOption(int s, int name, int seconds) {
  if (s == -1) return;
  timeval tv{};
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  setsockopt(s, SOL_SOCKET, name, &tv, sizeof tv);
}

}  // namespace

// A value below 1 makes no system call, so the socket keeps the send time-out it has.
void SetSocketSendTimeout(int s, int seconds) {
  if (seconds >= 1) SetTimeOption(s, SO_SNDTIMEO, seconds);
}
// Unlike the send time-out, 0 and negative values are applied here and remove the limit.
void SetSocketReceiveTimeout(int s, int seconds) { SetTimeOption(s, SO_RCVTIMEO, std::max(seconds, 0)); }
void SetSocketSendBufferSize(int s, int bytes) {
  if (bytes >= 1) SetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes);
}
void SetSocketReceiveBufferSize(int s, int bytes) { SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
void SetKeepAlive(int s, bool on) { SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0); }
void SetBroadcast(int s, bool on) { SetIntOption(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

int SetNoDelay(int s) {
  if (s == -1) return -1;
  int one = 1;
  return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int CreateSocketHandle(int family, int type, int protocol) {
  // SOCK_CLOEXEC keeps programs started by this process from inheriting the socket and holding the
  // connection open.
  const int s = socket(family, type | SOCK_CLOEXEC, protocol);
  return s < 0 ? -1 : s;
}

int ShutdownSocket(int s, int how) { return shutdown(s, how); }
int CloseSocketHandle(int s) { return close(s); }

// Makes a single poll call and does not resume after a signal: EINTR comes back in errorCode, and
// WaitForData works out the time left and calls again.
bool WaitForSocket(int s, int timeoutMs, int& errorCode) {
  pollfd p{};
  p.fd = s;
  p.events = POLLIN;
  const int rc = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (rc < 0) {
    errorCode = errno;
    return false;
  }
  errorCode = 0;
  return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string GetLocalHostName() {
  char name[HOST_NAME_MAX + 1] = {0};
  // The last byte stays outside the length given, so the zeroed buffer ends the text even if the
  // name is cut.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// A character check, not a parser: "fe80::1%eth0" passes, "[::1]" fails on its brackets, and
// "zz:1" passes although it is no address.
bool IsIPv6Text(const std::string& text) {
  bool colon = false;
  for (unsigned char ch : text) {
    if (ch == ':') colon = true;
    else if (!(ch < 0x80 && (std::isalnum(ch) || ch == '%' || ch == '/'))) return false;
  }
  return colon;
}

// Code 111 ends the text with "Socket Error Code: 111($6F)".
std::string SocketErrorTail(int code) {
  return FormatStr("\r\n%s.\r\nSocket Error Code: %d($%X)", QsVio::SysErrorMessage(code).c_str(), code,
                   static_cast<unsigned>(code));
}

}  // namespace QsVioTcp

// ---- TJWVioSocket ----

TJWVioSocket::TJWVioSocket() = default;

TJWVioSocket::TJWVioSocket(std::string host, int port, TIPVersion ipVersion)
    : Host(std::move(host)), Port(port), IPVersion(ipVersion) {}

// No other thread may still be inside a call here, because the remaining handles are closed
// without looking at Users. Exceptions from Close are swallowed since one leaving a destructor
// would end the program.
TJWVioSocket::~TJWVioSocket() {
  try {
    Close();
  } catch (...) {
  }
  TLock guard(SocketLock);
  if (Socket != -1) QsVioTcp::CloseSocketHandle(Socket);
  for (int fd : PendingClose) QsVioTcp::CloseSocketHandle(fd);
}

// Reading the handle and raising Users happen under one lock, so CloseSocket either sees this use
// and defers the close, or has already run and the use gets -1.
TJWVioSocket::TSocketUse::TSocketUse(TJWVioSocket& owner) : Owner(owner) {
  TLock guard(Owner.SocketLock);
  FHandle = Owner.Socket;
  if (FHandle != -1) ++Owner.Users;
}

TJWVioSocket::TSocketUse::~TSocketUse() {
  if (FHandle == -1) return;
  TLock guard(Owner.SocketLock);
  // Users counts uses of an old and a newly installed socket alike, so deferred handles wait until
  // no use at all remains.
  if (--Owner.Users == 0) {
    for (int fd : Owner.PendingClose) QsVioTcp::CloseSocketHandle(fd);
    Owner.PendingClose.clear();
  }
}

bool TJWVioSocket::GetConnected() {
  TLock guard(SocketLock);
  return Socket != -1;
}

int TJWVioSocket::GetSocketHandle() {
  TLock guard(SocketLock);
  return Socket;
}

void TJWVioSocket::RaiseStored(const std::string& message, std::int32_t code) {
  SetLastError(message, code);
  throw SocketException(message, code);
}

void TJWVioSocket::CheckHandle(int handle) {
  if (handle == -1) throw SocketException("Socket not connected");
}

void TJWVioSocket::SetHost(const std::string& value) {
  if (GetConnected()) RaiseStored("Cannot change host for the active connection", 0);
  Host = value;
}

void TJWVioSocket::SetBindAddress(const std::string& value) {
  if (GetConnected()) RaiseStored("Cannot change host for the active connection", 0);
  BindAddress = value;
}

void TJWVioSocket::SetPort(int value) {
  if (GetConnected()) RaiseStored("Cannot change port for the active connection", 0);
  Port = value;
}

void TJWVioSocket::SetIPVersion(TIPVersion value) {
  if (GetConnected()) RaiseStored("Cannot change TCP/IP version for the active connection", 0);
  IPVersion = value;
}

// An equal value returns early without touching the socket. Without an open socket only the field
// changes, and the transport applies it after its next connect.
void TJWVioSocket::StoreAndApply(int& field, int value, void (*setter)(int, int)) {
  if (value == field) return;
  field = value;
  TSocketUse use(*this);
  if (use.Handle() != -1) setter(use.Handle(), value);
}

void TJWVioSocket::SetSendTimeout(int seconds) { StoreAndApply(SendTimeout, seconds, &QsVioTcp::SetSocketSendTimeout); }

void TJWVioSocket::SetReceiveTimeout(int seconds) {
  StoreAndApply(ReceiveTimeout, seconds, &QsVioTcp::SetSocketReceiveTimeout);
}

void TJWVioSocket::SetSendBufferSize(int bytes) {
  StoreAndApply(SendBufferSize, bytes, &QsVioTcp::SetSocketSendBufferSize);
}

void TJWVioSocket::SetReceiveBufferSize(int bytes) {
  StoreAndApply(ReceiveBufferSize, bytes, &QsVioTcp::SetSocketReceiveBufferSize);
}

// Socket keeps its handle, so GetConnected still answers true until CloseSocket runs.
void TJWVioSocket::Shutdown() {
  TSocketUse use(*this);
  if (use.Handle() != -1) QsVioTcp::ShutdownSocket(use.Handle(), SHUT_RDWR);
}

void TJWVioSocket::CloseSocket() {
  TLock guard(SocketLock);
  // Set before the check for a socket, so that a close during a connect, when Socket is still -1,
  // also cancels that connect.
  Aborted = true;
  if (Socket == -1) return;
  const int fd = Socket;
  Socket = -1;
  if (Users > 0) {
    // Wake the calls inside; the last of them closes the handle.
    QsVioTcp::ShutdownSocket(fd, SHUT_RDWR);
    PendingClose.push_back(fd);
  } else {
    QsVioTcp::CloseSocketHandle(fd);
  }
}

// Takes over handle in both outcomes: it is either stored or closed here, and the caller must not
// close it again.
bool TJWVioSocket::InstallSocket(int handle) {
  TLock guard(SocketLock);
  if (Aborted) {
    QsVioTcp::CloseSocketHandle(handle);
    return false;
  }
  Socket = handle;
  return true;
}

// Holds a TSocketUse for the whole wait, so the handle cannot be closed and its number given to
// another socket while poll runs on it.
bool TJWVioSocket::WaitForData(int timeoutMs) {
  TSocketUse use(*this);
  CheckHandle(use.Handle());
  ClearLastError();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int code = 0;
  bool readable = QsVioTcp::WaitForSocket(use.Handle(), timeoutMs, code);
  // A signal cut the wait short (poll is never restarted): wait on for what
  // is left of the time.
  while (code == EINTR) {
    int left = -1;  // no limit
    if (timeoutMs >= 0) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of ending early. A 1000 ms wait interrupted
      // after 300 ms goes on with about 700.
      left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) {
        code = 0;  // the time is over and nothing came
        break;
      }
    }
    readable = QsVioTcp::WaitForSocket(use.Handle(), left, code);
  }
  // Checked before the error code: a CloseSocket on another thread wakes poll through the
  // shutdown, and that must end as false, not as a wait error or as readable data.
  const bool stillOpen = GetSocketHandle() == use.Handle();
  if (!stillOpen) return false;
  if (code != 0)
    RaiseStored("Error on data waiting from the connection:" + QsVioTcp::SocketErrorTail(code), code);
  return readable;
}
