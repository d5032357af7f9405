// TCP transport: connect (optionally timed through a connector thread),
// read, write, bind, listen and accept.
//
// Lock order: a connector's Lock before the transport's SocketLock. The
// transport's ConnectorLock only guards its Connector pointer and is never
// held while another lock is taken.
#include "net/QsVioTcp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Opens, binds and uses TCP sockets, either on the caller's thread or, with a connection time-out,
// on a connector thread. Connect and TryBind both go through TryConnect, which picks the target
// (server, proxy or bind address) and has CreateSocket resolve and open it. In a timed connect the
// connector holds the socket until it hands it over under its own Lock; clearing its Transport
// pointer settles whether the result was delivered or the attempt was given up. Proxy negotiation
// runs only after the TCP connection stands. Reads and writes hold a TSocketUse, so a close from
// another thread wakes them without freeing the handle under them.
std::atomic<bool> Unloading{false};

// Five retries make at most six recv calls in ReadNoWait, with about 50 ms of pauses in total.
constexpr int kRetryCount = 5;
constexpr int kRetryPauseMs = 10;
// How often a connect in progress looks at its aborted flag.
constexpr int kAbortPollMs = 50;
constexpr int kMaxTimeoutSeconds = 2147484;  // seconds * 1000 must stay an int

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs)); }

// connect() that gives up as soon as aborted is set; 0 or the error number.
int ConnectUnlessAborted(int s, const TSockAddr& address, const std::atomic<bool>& aborted) {
  // In non-blocking mode connect returns at once with EINPROGRESS, which leaves this thread free
  // to watch aborted while the system goes on connecting.
  const int flags = fcntl(s, F_GETFL, 0);
  if (flags == -1 || fcntl(s, F_SETFL, flags | O_NONBLOCK) == -1) return errno;
  int result = 0;
  if (connect(s, address.Ptr(), address.Length) != 0) {
    result = errno;
    // A connect interrupted by a signal also goes on in the background, so EINTR is waited out in
    // the same way; calling connect again would not restart it.
    if (result == EINPROGRESS || result == EINTR) {
      // Remains the result when the loop ends because aborted was set.
      result = ECANCELED;
      while (!aborted) {
        pollfd p{};
        p.fd = s;
        p.events = POLLOUT;
        const int rc = poll(&p, 1, kAbortPollMs);
        if (rc < 0 && errno != EINTR) {
          result = errno;
          break;
        }
        if (rc > 0) {
          int error = 0;
          socklen_t length = sizeof error;
          // Writable only means that the attempt is over. SO_ERROR tells how it ended, 0 being
          // success.
          result = getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
          break;
        }
      }
    }
  }
  // Back to the former mode, since the reads and writes that follow rely on blocking calls limited
  // by the socket time-outs.
  fcntl(s, F_SETFL, flags);
  return result;
}

}  // namespace

// ---- TConnector ----

// The connect thread of a timed connect. It works on its own copies of the
// target and its own socket; the hand-over to the transport happens under
// its Lock, and only while the transport still wants the result.
class TConnector : public TVioThread {
 public:
  // Takes ownership of socket, which is -1 or an already open handle. The IP version and connect
  // mode are copied here, so the thread need not read them from a transport that may go away.
  TConnector(TJWVioTcp* transport, std::string host, int port, int socket)
      : Transport(transport),
        Host(std::move(host)),
        Port(port),
        IPVersion(transport->IPVersion),
        Mode(transport->ConnectMode),
        Socket(socket) {}
  ~TConnector() override {
    if (Socket != -1) QsVioTcp::CloseSocketHandle(Socket);
  }

  TCriticalSection Lock;
  TJWVioTcp* Transport;  // null once handed over or abandoned
  // Set when the result was handed over or the connect was abandoned. It
  // lives in the connector, which every waiter holds, so signalling it
  // never touches a transport that may already be gone.
  TEvent Done{true, false};
  // Atomic because CreateSocket polls it on the connector thread without holding Lock.
  std::atomic<bool> Aborted{false};

 protected:
  void Execute() override;

 private:
  std::string Host;
  int Port;
  TIPVersion IPVersion;
  TJWConnectMode Mode;
  // Owned here until Execute hands it over and sets it to -1; the destructor closes whatever is
  // left.
  int Socket;
};

void TConnector::Execute() {
  std::string message;
  std::int32_t code = 0;
  std::unique_ptr<TSockAddr> address;
  bool ok = false;
  try {
    // Runs without Lock, so that giving up or aborting never has to wait for a slow name lookup or
    // connect.
    ok = TJWVioTcp::CreateSocket(Host, Port, IPVersion, Mode, Aborted, Socket, address, message, code);
  } catch (const std::exception& e) {
    message = e.what();
  }
  TLock guard(Lock);
  // Done is not signalled on this path: AbortConnect signals it itself, and a waiter that timed
  // out is no longer waiting.
  if (!Transport || Aborted) return;  // abandoned: the destructor closes the socket
  TJWVioTcp* t = Transport;
  {
    TLock socketGuard(t->SocketLock);
    // The transport's own Aborted covers a CloseSocket made during the connect, which does not
    // reach the connector. The socket then stays here for the destructor to close.
    if (ok && !t->Aborted) {
      t->Socket = Socket;
      Socket = -1;
      t->RemoteAddress = std::move(address);
    } else if (ok) {
      message = "Socket was aborted";
    }
  }
  // A failure must leave some text, because TryConnectTimed takes an empty LastError as a sign of
  // success.
  if (!ok && message.empty()) message = "Socket was aborted";
  t->SetLastError(message, code);
  // Cleared while Lock is held and before the signal: from here on the connector must not touch
  // the transport, which may be destroyed.
  Transport = nullptr;
  Done.SetEvent();
}

// ---- TJWVioTcp ----

TJWVioTcp::TJWVioTcp() = default;

TJWVioTcp::TJWVioTcp(std::string host, int port, TIPVersion ipVersion, std::string userAgent)
    : TJWVioSocket(std::move(host), port, ipVersion), UserAgent(std::move(userAgent)) {}

TJWVioTcp::TJWVioTcp(const TProxyOptions* proxyOptions, std::string userAgent, std::string host, int port,
                     TIPVersion ipVersion)
    : TJWVioSocket(std::move(host), port, ipVersion), UserAgent(std::move(userAgent)) {
  // Without options from the caller the defaults stay in force.
  if (proxyOptions) ProxyOptions->Assign(*proxyOptions);
}

TJWVioTcp::~TJWVioTcp() {
  try {
    // Detaches a running connector first, so that its thread cannot reach into this object while
    // it is being destroyed.
    AbortConnect();
    Close();
  } catch (...) {
  }
}

// Works only on its arguments, so the connector thread can run it without a transport. socket goes
// in as -1 to have one created, or as an open handle to be used. aborted is checked between the
// steps, because the name lookup itself cannot be interrupted.
bool TJWVioTcp::CreateSocket(const std::string& host, int port, TIPVersion ipVersion, TJWConnectMode mode,
                             const std::atomic<bool>& aborted, int& socket, std::unique_ptr<TSockAddr>& address,
                             std::string& errorMessage, std::int32_t& errorCode) {
  std::unique_ptr<TAddrRecord> record;
  const int rc = QsVioTcp::ResolveHost(host, ipVersion, record);
  if (rc != 0 || !record) {
    errorCode = rc;
    // Resolver codes are not errno values, so only the number is given, without a system text.
    // With glibc, EAI_NONAME is -2 and prints as "-2($FFFFFFFE)".
    errorMessage = FormatStr("Unknown host '%s'.\r\nSocket Error Code: %d($%X)", host.c_str(), rc,
                             static_cast<unsigned>(rc));
    return false;
  }
  if (aborted) {
    errorMessage = "Socket was aborted";
    return false;
  }
  if (socket == -1) {
    socket = QsVioTcp::CreateSocketHandle(record->Family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == -1) {
      errorCode = QsVioTcp::GetSocketError();
      errorMessage = "Cannot create TCP/IP socket:" + QsVioTcp::SocketErrorTail(errorCode);
      return false;
    }
    QsVioTcp::SetKeepAlive(socket, true);
  }
  // The resolved record has port 0, so the port is set in a copy, in network byte order: 80 is
  // stored as the bytes 00 50.
  TSockAddr target = record->Address;
  if (target.Family() == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&target.Storage)->sin6_port = htons(static_cast<std::uint16_t>(port));
  else
    reinterpret_cast<sockaddr_in*>(&target.Storage)->sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = false;
  if (!aborted) {
    if (mode == cmConnect) {
      const int error = ConnectUnlessAborted(socket, target, aborted);
      ok = error == 0;
      if (!ok) {
        errorCode = error;
        errorMessage = error == ECANCELED ? std::string("Socket was aborted")
                                          : FormatStr("Cannot connect to server on host '%s':", host.c_str()) +
                                                QsVioTcp::SocketErrorTail(error);
      }
    } else {
      int one = 1;
      // Lets a server bind its port again while old connections on it are still in TIME_WAIT.
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ok = bind(socket, target.Ptr(), target.Length) == 0;
      if (!ok) {
        errorCode = QsVioTcp::GetSocketError();
        errorMessage = FormatStr("Cannot bind to address '%s':", host.c_str()) + QsVioTcp::SocketErrorTail(errorCode);
      }
    }
  }
  // An abort that arrives after a successful connect still counts as a failure. Setting socket to
  // -1 keeps the connector's destructor from closing the same number twice.
  if (!ok || aborted) {
    if (ok) errorMessage = "Socket was aborted";
    QsVioTcp::CloseSocketHandle(socket);
    socket = -1;
    return false;
  }
  if (address) AssertionFailed("CreateSocket: the address must be empty");
  // Becomes the transport's RemoteAddress. After a bind it is the bound address, whose family
  // GetLocalSockAddr needs.
  address = std::make_unique<TSockAddr>(target);
  return true;
}

bool TJWVioTcp::TryConnect() {
  TJWVio::TryConnect();
  // Must come before Aborted is cleared below; otherwise an earlier connector still running could
  // install its socket into this new attempt.
  AbortConnect();
  int socket = -1;
  {
    TLock guard(SocketLock);
    // A CloseSocket from another thread after this point sets the flag again and so cancels this
    // attempt.
    Aborted = false;
    LocalAddress.reset();
    RemoteAddress.reset();
    // An open socket (bound earlier) moves to the connect; the connect
    // closes it on failure, so the field must not keep it.
    std::swap(socket, Socket);
  }
  ClearLastError();
  const std::string host = Host.empty() ? std::string("localhost") : Host;
  // The option itself is changed, not a local copy: the empty Hostname also makes Connect skip the
  // proxy negotiation. With a Socks version set, IgnoreHttpProxy has no effect.
  if (ProxyOptions->SocksVersion == svNoSocks && ProxyOptions->IgnoreHttpProxy) ProxyOptions->Hostname.clear();
  std::string target = host;
  int targetPort = Port;
  if (ConnectMode == cmBind) {
    target = BindAddress;
  } else if (!ProxyOptions->Hostname.empty()) {
    // The TCP connection goes to the proxy, so RemoteAddress later names the proxy and not Host.
    target = ProxyOptions->Hostname;
    targetPort = ProxyOptions->Port;
  }
  bool ok = false;
  try {
    // Without a time-out the connect runs on this thread and watches the transport's own Aborted,
    // which CloseSocket sets.
    if (ConnectionTimeout < 1) {
      std::unique_ptr<TSockAddr> address;
      std::string message;
      std::int32_t code = 0;
      ok = CreateSocket(target, targetPort, IPVersion, ConnectMode, Aborted, socket, address, message, code);
      if (ok) {
        // Held around InstallSocket so that the socket and its address appear together.
        // InstallSocket locks SocketLock again, so the lock has to be re-entrant.
        TLock guard(SocketLock);
        ok = InstallSocket(socket);
        if (ok) RemoteAddress = std::move(address);
        else message = "Socket was aborted";
      }
      SetLastError(message, code);
    } else {
      ok = TryConnectTimed(target, targetPort, socket);
    }
    if (ok) ApplyOptionsAfterConnect();
  } catch (...) {
    CloseSocket();
    throw;
  }
  if (!ok) CloseSocket();
  return ok;
}

// Starts a connector and waits for its Done event. The outcome is read from the transport itself,
// where the connector has put the socket and the error text.
bool TJWVioTcp::TryConnectTimed(const std::string& target, int port, int socket) {
  std::shared_ptr<TConnector> connector;
  try {
    connector = std::make_shared<TConnector>(this, target, port, socket);
  } catch (...) {
    // Without a connector nobody else owns the socket yet.
    if (socket != -1) QsVioTcp::CloseSocketHandle(socket);
    throw;
  }
  {
    std::lock_guard<std::mutex> g(ConnectorLock);
    // Published before the thread starts, so that AbortConnect on another thread can reach it from
    // its first moment.
    Connector = connector;
  }
  try {
    TVioThread::StartShared(connector);
  } catch (...) {
    std::lock_guard<std::mutex> g(ConnectorLock);
    Connector.reset();
    throw;
  }
  // 2147483 seconds is the largest value whose milliseconds fit an int (2147483000). Larger ones
  // become the greatest int, about 24.8 days.
  const int timeoutMs = ConnectionTimeout >= kMaxTimeoutSeconds ? 0x7FFFFFFF : ConnectionTimeout * 1000;
  std::string message;
  if (!WaitForConnector(connector.get(), timeoutMs, message)) {
    TLock guard(connector->Lock);
    // The wait may run out just as the connector delivers. Under Lock a non-null Transport proves
    // that nothing was handed over, so giving up here cannot lose a delivered socket.
    if (connector->Transport) {
      // Given up: the connector stops, closes its socket and frees itself.
      connector->Aborted = true;
      connector->Transport = nullptr;
      Aborted = true;
      SetLastError(message.empty() ? FormatStr("Cannot connect to server on host '%s': Connection timed out",
                                               target.c_str())
                                   : message,
                   0);
    }
    // Otherwise the result arrived just now and is used below.
  }
  {
    std::lock_guard<std::mutex> g(ConnectorLock);
    // AbortConnect may have taken the pointer already, or another connect may have stored its own,
    // which must stay.
    if (Connector == connector) Connector.reset();
  }
  // Waits only for a thread that has ended. One still stuck in a name lookup would hold the caller
  // far beyond the time-out.
  if (connector->IsFinished()) connector->WaitFor();
  // Both tests are needed: a time-out or an abort leaves a text, and a close right after the
  // hand-over leaves no handle.
  return GetLastError().empty() && GetSocketHandle() != -1;
}

// True means only that the attempt is settled. AbortConnect signals the same event, so it does not
// prove a connection.
bool TJWVioTcp::WaitForConnector(TConnector* connector, int timeoutMs, std::string& message) {
  message.clear();
  return connector->Done.WaitFor(static_cast<std::uint32_t>(timeoutMs)) == TWaitResult::wrSignaled;
}

void TJWVioTcp::AbortConnect() {
  std::shared_ptr<TConnector> connector;
  {
    std::lock_guard<std::mutex> g(ConnectorLock);
    // Taking the pointer out lets only one caller act on a given connector and frees ConnectorLock
    // before the connector's Lock is taken.
    connector.swap(Connector);
  }
  if (!connector) return;
  {
    TLock guard(connector->Lock);
    // Null means that the result was already delivered. It is left alone here, and Close goes on
    // to close the socket.
    if (connector->Transport) {
      connector->Aborted = true;
      connector->Transport = nullptr;
      SetLastError("Socket was aborted", 0);
    }
  }
  // Wakes a TryConnectTimed on another thread, because an aborted connector ends without
  // signalling.
  connector->Done.SetEvent();
  if (connector->IsFinished()) connector->WaitFor();
}

void TJWVioTcp::ApplyOptionsAfterConnect() {
  TSocketUse use(*this);
  const int s = use.Handle();
  if (ConnectMode == cmConnect) QsVioTcp::SetNoDelay(s);
  if (SendTimeout != 0) QsVioTcp::SetSocketSendTimeout(s, SendTimeout);
  // Applied in every case because the default of 30 seconds is not the system's own; a send
  // time-out of 0 already matches the system's default and is skipped.
  QsVioTcp::SetSocketReceiveTimeout(s, ReceiveTimeout);
  // A size equal to DefaultBufferSize is never passed on, so the system's own sizing stays in
  // force.
  if (SendBufferSize != DefaultBufferSize) QsVioTcp::SetSocketSendBufferSize(s, SendBufferSize);
  if (ReceiveBufferSize != DefaultBufferSize) QsVioTcp::SetSocketReceiveBufferSize(s, ReceiveBufferSize);
}

void TJWVioTcp::Connect() {
  ConnectMode = cmConnect;
  if (!TryConnect()) {
    const std::string error = GetLastError();
    if (error.empty()) throw SocketException("Unknown socket error");
    throw SocketException(error, GetLastErrorCode());
  }
  // TryConnect has by now emptied Hostname if an HTTP proxy is to be ignored, so this check covers
  // that case too.
  if (ProxyOptions->Hostname.empty()) return;
  try {
    switch (ProxyOptions->SocksVersion) {
      case svNoSocks: HttpProxyConnect(); break;
      case svSocks4: Socks4Connect(); break;
      case svSocks5: Socks5Connect(); break;
      default: throw SocketException("Unknown Socks version");
    }
  } catch (...) {
    // A socket whose proxy negotiation failed must not remain, as GetConnected would report it as
    // usable.
    CloseSocket();
    throw;
  }
}

void TJWVioTcp::Close() {
  // Stops a running connect first, so that it cannot install a socket after the close.
  AbortConnect();
  TJWVio::Close();
}

void TJWVioTcp::CloseSocket() {
  // The base call may leave the handle to the last user, but the addresses are dropped at once and
  // the address getters then raise.
  TJWVioSocket::CloseSocket();
  TLock guard(SocketLock);
  LocalAddress.reset();
  RemoteAddress.reset();
}

// A result of 0 has several meanings: with an empty LastError the peer has closed or count was not
// positive, otherwise the read failed.
int TJWVioTcp::ReadNoWait(std::uint8_t* buffer, int count) {
  TSocketUse use(*this);
  CheckHandle(use.Handle());
  ClearLastError();
  if (count <= 0) return 0;
  for (int attempt = 0;; ++attempt) {
    const ssize_t n = recv(use.Handle(), buffer, static_cast<std::size_t>(count), 0);
    if (n >= 0) return static_cast<int>(n);
    // Saved at once, since later calls may overwrite errno.
    const int code = errno;
    // A signal is retried; so is a would-block on a socket without receive
    // time-out. With a time-out, would-block means the time-out ran out.
    const bool retry =
        code == EINTR || ((code == EAGAIN || code == EWOULDBLOCK) && ReceiveTimeout <= 0);
    if (retry && attempt < kRetryCount) {
      Pause();
      continue;
    }
    if (!Unloading) SetLastError("Error on data reading from the connection:" + QsVioTcp::SocketErrorTail(code), code);
    return 0;
  }
}

int TJWVioTcp::WriteNoWait(const std::uint8_t* buffer, int count) {
  TSocketUse use(*this);
  CheckHandle(use.Handle());
  ClearLastError();
  if (count <= 0) return 0;
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
  // that would end the process. The call may take fewer bytes than count, and the count sent is
  // returned.
  const ssize_t n = send(use.Handle(), buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  const int code = errno;
  if (!Unloading) SetLastError("Error on data writing to the connection:" + QsVioTcp::SocketErrorTail(code), code);
  return 0;
}

int TJWVioTcp::Write(const std::uint8_t* buffer, int count) {
  // Reports a missing socket through LastError and 0, whereas WriteNoWait raises for it.
  if (GetSocketHandle() == -1) {
    SetLastError("Error on data writing to the connection: Invalid socket", 0);
    return 0;
  }
  return TJWVio::Write(buffer, count);
}

// Also true when the peer has closed, since poll reports that as readable; the next read then
// returns 0.
bool TJWVioTcp::DataAvailable() {
  CheckHandle(GetSocketHandle());
  return WaitForData(0);
}

void TJWVioTcp::Shutdown(int how) {
  TSocketUse use(*this);
  if (use.Handle() != -1) QsVioTcp::ShutdownSocket(use.Handle(), how);
}

bool TJWVioTcp::TryBind() {
  if (GetConnected()) throw SocketException("Socket error");
  // The wildcard address is stored in BindAddress and remains there for later binds.
  if (BindAddress.empty()) BindAddress = IPVersion == ivIPv4 ? "0.0.0.0" : "::";
  // Makes TryConnect bind instead of connect. Both ways out below set the mode back, so the change
  // does not outlast this call.
  ConnectMode = cmBind;
  bool ok = false;
  try {
    ok = TryConnect();
  } catch (...) {
    ConnectMode = cmConnect;
    throw;
  }
  ConnectMode = cmConnect;
  return ok;
}

void TJWVioTcp::Bind() {
  if (TryBind()) return;
  const std::string error = GetLastError();
  if (error.empty()) throw SocketException("Unknown socket error");
  throw SocketException(error, GetLastErrorCode());
}

void TJWVioTcp::Listen(int backlog) {
  int code = 0;
  {
    // The inner block ends this use before CloseSocket is called; a live use would make that call
    // defer closing the handle.
    TSocketUse use(*this);
    CheckHandle(use.Handle());
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 5;
    if (setsockopt(use.Handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0 || listen(use.Handle(), backlog) != 0)
      code = errno;
  }
  if (code == 0) return;
  CloseSocket();
  RaiseStored("Error on listening for incoming connection:" + QsVioTcp::SocketErrorTail(code), code);
}

// On success the caller owns handle. On failure it raises and leaves both arguments unchanged.
void TJWVioTcp::Accept(int& handle, std::unique_ptr<TSockAddr>& address) {
  TSocketUse use(*this);
  CheckHandle(use.Handle());
  auto peer = std::make_unique<TSockAddr>();
  peer->Length = sizeof peer->Storage;
  // The accepted socket does not take over the listener's close-on-exec flag, so it is asked for
  // here.
  const int fd = accept4(use.Handle(), peer->Ptr(), &peer->Length, SOCK_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    RaiseStored("Error on accepting of incoming connection attempt:" + QsVioTcp::SocketErrorTail(code), code);
  }
  handle = fd;
  address = std::move(peer);
}

std::unique_ptr<TJWVioTcp> TJWVioTcp::CreateAccepted(int handle, std::unique_ptr<TSockAddr> address) {
  std::unique_ptr<TJWVioTcp> vio;
  try {
    vio = std::make_unique<TJWVioTcp>();
  } catch (...) {
    // This method owns handle from the start, so it closes it if no transport can be made to hold
    // it.
    QsVioTcp::CloseSocketHandle(handle);
    throw;
  }
  vio->IPVersion = IPVersion;
  // The accepted socket inherits the listener's time-outs.
  vio->ReceiveTimeout = ReceiveTimeout;
  // Only the fields are copied, with no system call. ReadNoWait uses ReceiveTimeout to decide
  // whether a would-block is retried or counts as a time-out.
  vio->SendTimeout = SendTimeout;
  {
    TLock guard(vio->SocketLock);
    vio->Socket = handle;
    vio->RemoteAddress = std::move(address);
  }
  QsVioTcp::SetNoDelay(handle);
  // Reads the listener's setting, which raises if the listener has been closed. The new transport
  // already owns handle by then and closes it on the way out.
  QsVioTcp::SetKeepAlive(handle, GetSocketOption(SOL_SOCKET, SO_KEEPALIVE) != 0);
  return vio;
}

int TJWVioTcp::GetSocketOption(int level, int name) {
  TSocketUse use(*this);
  CheckHandle(use.Handle());
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(use.Handle(), level, name, &value, &length) != 0) {
    const int code = errno;
    RaiseStored("Error on retrieving socket options:" + QsVioTcp::SocketErrorTail(code), code);
  }
  return value;
}

// Does not raise when the system refuses the option; the caller has to check for a result other
// than 0.
int TJWVioTcp::SetSocketOption(int level, int name, int value) {
  TSocketUse use(*this);
  CheckHandle(use.Handle());
  return setsockopt(use.Handle(), level, name, &value, sizeof value);
}

// Asks the system once and keeps the answer until the next connect or close. After a bind to port
// 0 this gives the port the system chose, while RemoteAddress still holds 0.
TSockAddr TJWVioTcp::GetLocalSockAddr() {
  TLock guard(SocketLock);
  if (!LocalAddress && RemoteAddress && Socket != -1) {
    auto local = std::make_unique<TSockAddr>();
    local->Length = QsVioTcp::SockAddrSize(RemoteAddress->Family());
    if (getsockname(Socket, local->Ptr(), &local->Length) != 0) {
      const int code = errno;
      throw SocketException(
          FormatStr("Socket error.\r\nSocket Error Code = %d($%X)", code, static_cast<unsigned>(code)), code);
    }
    LocalAddress = std::move(local);
  }
  if (!LocalAddress) throw SocketException("Socket not connected");
  return *LocalAddress;
}

TSockAddr TJWVioTcp::GetRemoteSockAddr() {
  TLock guard(SocketLock);
  if (!RemoteAddress) throw SocketException("Socket not connected");
  return *RemoteAddress;
}

std::string TJWVioTcp::GetLocalAddress() { return QsVioTcp::SockAddrToText(GetLocalSockAddr()); }
int TJWVioTcp::GetLocalPort() { return QsVioTcp::SockAddrPort(GetLocalSockAddr()); }
std::string TJWVioTcp::GetRemoteAddress() { return QsVioTcp::SockAddrToText(GetRemoteSockAddr()); }
int TJWVioTcp::GetRemotePort() { return QsVioTcp::SockAddrPort(GetRemoteSockAddr()); }

namespace QsVioTcp {

namespace {
void Initialize() { Unloading = false; }
// From here on failed reads and writes still return 0 but no longer build or store an error text.
void Finalize() { Unloading = true; }
}  // namespace

TModuleEntry ModuleEntry() { return {"QsVioTcp", &Initialize, &Finalize}; }

}  // namespace QsVioTcp
