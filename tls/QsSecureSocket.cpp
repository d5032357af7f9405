// Secure connections: TCustomSecureConnection, TSecureSocket and
// TSecureConnection.
#include "tls/QsSecureSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "net/QsVioHttp.h"
#include "net/QsVioTcp.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsServerHandshakeLayer.h"
#include "tls/QsSocketController.h"

namespace {

// Carries application data over a byte transport, either as plain bytes or through a TLS
// controller. The shared base class sends each Send and Receive down one of these two paths
// according to IsSecure, and StartSecure builds the controller and ties it to the virtual
// RawWrite, RawRead and RawClose. One subclass implements these three on a socket transport that
// it owns or borrows, the other on event handlers supplied by the application. Connect drops the
// previous controller, opens the channel and then starts the handshake if IsSecure is set. The
// last error is shared state behind ErrorLock, cleared when an operation begins.
constexpr std::int32_t MaxTimeoutSeconds = 2147483;  // the largest that fits in milliseconds

}  // namespace

// ---------------------------------------------------------------- TCustomSecureConnection

TCustomSecureConnection::TCustomSecureConnection() {
  // No time-out until one is set: a blocking secure read waits for data
  // rather than giving up at once as if the peer had closed.
  Timeout = NoTimeout;
  // Set here together with Timeout: SetTimeout(0) on a new connection finds nothing changed and
  // returns before it would reach this field.
  Options.TimeoutMs = NoTimeout;
}

TCustomSecureConnection::~TCustomSecureConnection() = default;

void TCustomSecureConnection::SetOptions(const TQsSecurityOptions& value) { Options.Assign(&value); }

// On an open connection the handshake runs before the flag changes, so a failed one leaves
// IsSecure false. On a closed connection only the flag is stored, and Connect starts the handshake
// later. Setting false keeps the controller, so a later true restarts it instead of building a new
// one.
void TCustomSecureConnection::SetSecure(bool value) {
  if (value == IsSecure) return;
  if (value && IsConnected()) StartSecure();
  IsSecure = value;
}

// Zero seconds stands for no time-out. 30 is stored as 30 and gives 30000 ms, while 2147484 would
// overflow 32 bits when multiplied by 1000 and so becomes NoTimeout in the options.
void TCustomSecureConnection::SetTimeout(int seconds) {
  const std::int32_t stored = seconds == 0 ? NoTimeout : seconds;
  if (stored == Timeout) return;
  Timeout = stored;
  Options.TimeoutMs = Timeout > MaxTimeoutSeconds ? NoTimeout : Timeout * 1000;
}

// Adapts the application's handler to the receive buffer's callback: the buffer argument is
// dropped and the connection is passed as the sender. The handler is copied, so a later change
// takes effect only when the hook is installed again. The hook holds a bare this and must not
// outlive the connection.
TReceiveBuffer::TDataReceived TCustomSecureConnection::DataReceivedHook() {
  if (!OnAsyncReceive) return nullptr;
  TQsNotifyEvent handler = OnAsyncReceive;
  return [this, handler](TReceiveBuffer&) { handler(this); };
}

// Without a controller the handler is just stored; StartSecure installs the hook when it creates
// one.
void TCustomSecureConnection::SetOnAsyncReceive(TQsNotifyEvent handler) {
  OnAsyncReceive = std::move(handler);
  if (Controller) Controller->SetOnDataReceived(DataReceivedHook());
}

void TCustomSecureConnection::StartSecure() {
  if (Controller) {
    Kept([this] { Controller->Restart(); });
    return;
  }
  ClearLastError();
  THandshakeLayerClass layerClass = LayerClass;
  // A LayerClass set beforehand takes precedence; otherwise the configured connection end picks
  // the server or the client handshake.
  if (!layerClass) layerClass = Options.ConnectionEnd == ceServer ? CreateServerHandshakeLayer : CreateClientHandshakeLayer;
  try {
    Controller = CreateController(std::move(layerClass));
    // The hooks must be in place before Start, because the handshake needs them to reach the
    // transport. They call virtual methods, so one controller setup serves both subclasses.
    Controller->OnSend = [this](const TBytes& buffer, int offset, int count) { RawWrite(buffer, offset, count); };
    Controller->OnReceive = [this](TBytes& buffer, int offset, int count) { return RawRead(buffer, offset, count); };
    Controller->OnDisconnect = [this](TSecureController&) { RawClose(); };
    Controller->SetOnDataReceived(DataReceivedHook());
    Controller->Start();
  } catch (const Exception& e) {
    // The error is recorded before it is rethrown. Dropping the half-started controller makes the
    // next StartSecure build a fresh one instead of taking the Restart branch.
    KeepError(e);
    Controller.reset();
    throw;
  } catch (const std::exception& e) {
    KeepError(e);
    Controller.reset();
    throw;
  }
}

// The plain path can return count because RawWrite reports a failure by raising, not by a short
// result. On the secure path the connection check sits inside the Kept call, so its exception
// takes the same route as one from the controller.
int TCustomSecureConnection::Send(const TBytes& buffer, int offset, int count) {
  if (!IsSecure) {
    RawWrite(buffer, offset, count);
    return count;
  }
  ClearLastError();
  return Kept([&] {
    if (!IsConnected() || !Controller) throw SocketException("Socket error");
    return Controller->Send(buffer, offset, count);
  });
}

// In secure mode a missing controller gives 0 and does not raise.
int TCustomSecureConnection::Receive(TBytes& buffer, int offset, int count) {
  if (!IsSecure) return RawRead(buffer, offset, count);
  ClearLastError();
  return Kept([&] { return Controller ? Controller->Receive(buffer, offset, count) : 0; });
}

int TCustomSecureConnection::Receive(Byte* buffer, int count) {
  if (count < 0 || (count > 0 && buffer == nullptr)) throw EQsError(seInvalidInputArgs);
  if (!IsSecure) {
    if (count == 0) return 0;
    // The transport reads into bytes of its own: as many as one read may
    // bring, not as many as the caller has room for.
    TBytes piece(static_cast<std::size_t>(std::min(count, PlainReadPiece)));
    const int n = RawRead(piece, 0, static_cast<int>(piece.size()));
    // Only the n bytes that arrived are copied, so the rest of the caller's memory stays
    // untouched. A result of 0 or less goes back unchanged.
    if (n > 0) std::memcpy(buffer, piece.data(), static_cast<std::size_t>(n));
    return n;
  }
  ClearLastError();
  return Kept([&] { return Controller ? Controller->Receive(buffer, count) : 0; });
}

// Both operands are widened before the addition: an offset and a count of 2000000000 each would
// overflow int, but as size_t they add up to 4000000000 and are rightly rejected for a smaller
// buffer.
int TCustomSecureConnection::ReceiveAll(TBytes& buffer, int offset, int count) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buffer.size())
    throw EQsError(seInvalidInputArgs);
  return ReceiveAll(buffer.data() + offset, count);
}

// Repeats Receive until count bytes are in, a read brings nothing, or the time is up. For a count
// of 10, reads of 4 and 6 bytes end the loop. The elapsed time is checked only between reads, so
// at least one read is made when count is positive. A short total is returned, not raised, so
// callers must compare it with count.
int TCustomSecureConnection::ReceiveAll(Byte* buffer, int count) {
  const std::uint64_t start = QsFunctions::GetTickCount();
  int total = 0;
  while (total < count) {
    const int n = Receive(buffer + total, count - total);
    if (n < 1) break;
    total += n;
    if (static_cast<std::int64_t>(QsFunctions::GetTickInterval64(start, QsFunctions::GetTickCount())) >
        static_cast<std::int64_t>(Options.TimeoutMs))
      break;
  }
  return total;
}

bool TCustomSecureConnection::WaitForData(int timeoutMs) {
  return Controller ? Controller->WaitForData(1, timeoutMs) : false;
}

int TCustomSecureConnection::GetAvailable() { return Controller ? Controller->GetAvailable() : 0; }

bool TCustomSecureConnection::HasData() { return Controller && GetAvailable() > 0; }

void TCustomSecureConnection::Renegotiate() {
  if (!IsConnected() || !Controller) throw EQsError(seConnectionNotSecure);
  Controller->Renegotiate();
}

void TCustomSecureConnection::Shutdown() {
  try {
    if (IsConnected() && Controller) Controller->Shutdown();
  } catch (...) {
    // Shutting down is best effort: the close that follows cleans up.
  }
}

// An error recorded by the connection wins; otherwise the controller's error is cloned, so that
// the result survives the controller. The connection owns the returned object, and the pointer is
// valid only until the error is next cleared or replaced.
Exception* TCustomSecureConnection::GetLastError() {
  std::lock_guard<std::mutex> g(ErrorLock);
  if (!LastError && Controller) {
    if (Exception* stored = Controller->GetLastError()) LastError = QsUtils::CloneException(stored);
  }
  return LastError.get();
}

// Null until a controller exists. Do not hold on to the pointer across a Connect, which discards
// the controller.
TQsSSLSessionInfo* TCustomSecureConnection::GetSessionInfo() {
  return Controller ? &Controller->GetSessionInfo() : nullptr;
}

void TCustomSecureConnection::KeepError(const Exception& error) {
  std::lock_guard<std::mutex> g(ErrorLock);
  LastError = QsUtils::CloneException(&error);
}

// A standard exception offers only its text, so that text is wrapped in an Exception; the other
// overload clones the original object.
void TCustomSecureConnection::KeepError(const std::exception& error) {
  std::lock_guard<std::mutex> g(ErrorLock);
  LastError = std::make_unique<Exception>(error.what());
}

void TCustomSecureConnection::ClearLastError() {
  std::lock_guard<std::mutex> g(ErrorLock);
  LastError.reset();
}

bool TCustomSecureConnection::HasLastError() {
  std::lock_guard<std::mutex> g(ErrorLock);
  return LastError != nullptr;
}

// Makes the next StartSecure begin with a new controller. Nothing may still be running inside the
// old one when this is called.
void TCustomSecureConnection::ResetController() {
  Controller.reset();
  ClearLastError();
}

// ---------------------------------------------------------------- TSecureSocket

namespace {

// The HTTP tunnel is used only when its options are given and enabled; otherwise the connection is
// direct TCP. The proxy options go to either kind.
std::unique_ptr<TJWVio> MakeTransport(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                                      const std::string& userAgent, const std::string& host, int port,
                                      TIPVersion ipVersion) {
  // Through the web server's tunnel script (the user agent is not used).
  if (httpOptions != nullptr && httpOptions->Enabled)
    return std::make_unique<TJWVioHttp>(*httpOptions, proxyOptions, host, port, ipVersion);
  return std::make_unique<TJWVioTcp>(proxyOptions, userAgent, host, port, ipVersion);
}

// The token's cancellation callback: closes the transport being connected.
void CloseTransport(void* vio) { static_cast<TJWVio*>(vio)->Close(); }

}  // namespace

// Vio is initialised from OwnedVio, so the class must declare OwnedVio first: members are
// initialised in declaration order, not in the order written here.
TSecureSocket::TSecureSocket(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                             const std::string& userAgent, const std::string& host, int port, TIPVersion ipVersion)
    : OwnedVio(MakeTransport(httpOptions, proxyOptions, userAgent, host, port, ipVersion)), Vio(OwnedVio.get()) {}

TSecureSocket::TSecureSocket(std::unique_ptr<TJWVio> vio) : OwnedVio(std::move(vio)), Vio(OwnedVio.get()) {
  if (Vio == nullptr) AssertionFailed("TSecureSocket: the transport must be given");
}

// Borrows the transport: OwnedVio stays empty and the caller must keep the object alive longer
// than this socket. The destructor still closes it.
TSecureSocket::TSecureSocket(TJWVio& vio) : Vio(&vio) {}

TSecureSocket::~TSecureSocket() {
  try {
    Close();
  } catch (...) {
  }
  // The receive thread may still run a read-loop step of the controller:
  // closing the transport waits for it, and it is gone before the
  // controller is.
  try {
    // The handler is removed so that this last close has none to call with a socket that is being
    // destroyed. The second Close also covers a first one that raised before it reached the
    // transport.
    Vio->SetOnDisconnect(nullptr);
    Vio->Close();
  } catch (...) {
  }
  // Released here and not left to the base class: by the time the base destructor runs, Vio and
  // the Raw overrides that the controller's hooks call are gone.
  Controller.reset();
}

TJWVioTcp* TSecureSocket::Tcp() { return dynamic_cast<TJWVioTcp*>(Vio); }

void TSecureSocket::Connect(TQsCancellationToken* token) {
  // A read loop of the previous controller may still run on the receive
  // thread: closing the transport waits for it before the controller goes.
  if (Controller) Vio->Close();
  ResetController();
  // Registered before the connect starts, so that another thread can break it off by closing the
  // transport. Both outcomes below unregister first, so the token does not keep a pointer to Vio.
  if (token) token->Register(&CloseTransport, Vio);
  try {
    Vio->Connect();
  } catch (...) {
    if (token) {
      token->Unregister(&CloseTransport, Vio);
      // A cancelled connect fails because the transport was closed: the
      // cancellation is what the caller is told.
      token->ThrowIfCancellationRequested();
    }
    throw;
  }
  if (token) {
    token->Unregister(&CloseTransport, Vio);
    // Catches a cancellation that arrived just as the connect succeeded.
    token->ThrowIfCancellationRequested();
  }
  // The plain receive thread, which SetOnAsyncReceive leaves off while the transport is closed,
  // starts here. In secure mode the controller reports the data instead.
  if (IsSecure)
    StartSecure();
  else if (OnAsyncReceive)
    Vio->SetAsyncReceiving(true);
}

// The controller is closed but not destroyed, so its session info and error can still be read
// until the next Connect.
void TSecureSocket::Close() {
  ClearLastError();
  Kept([this] {
    // The controller closes the transport through RawClose; when the read
    // loop closed it first, on the receive thread, the socket goes only as
    // that thread ends: the transport's own Close then waits for it, so
    // the transport is closed whenever Close returns.
    if (Controller) Controller->Close();
    Vio->Close();
  });
}

// The base class decides whether anything changed, and only then are both transport time-outs
// updated. They receive the caller's own number, so 0 is passed on as 0 and not as NoTimeout.
void TSecureSocket::SetTimeout(int seconds) {
  const std::int32_t before = Timeout;
  TCustomSecureConnection::SetTimeout(seconds);
  if (Timeout == before) return;
  Vio->SetTimeout(seconds);
  Vio->SetSendTimeout(seconds);
}

// With a controller the event follows the data it reports; without one it comes straight from the
// transport, wrapped so that the handler sees this socket as the sender. An empty handler clears
// the forwarder and switches the receive thread off.
void TSecureSocket::SetOnAsyncReceive(TQsNotifyEvent handler) {
  if (Controller) {
    TCustomSecureConnection::SetOnAsyncReceive(std::move(handler));
    return;
  }
  OnAsyncReceive = std::move(handler);
  const bool assigned = static_cast<bool>(OnAsyncReceive);
  TQsNotifyEvent forward;
  if (assigned) {
    TQsNotifyEvent target = OnAsyncReceive;
    forward = [this, target](void*) { target(this); };
  }
  Vio->SetOnAsyncReceive(std::move(forward));
  // A receive thread armed on a transport that is not open yet would fail
  // its first wait and close the transport: Connect switches it on then.
  Vio->SetAsyncReceiving(assigned && Vio->GetConnected());
}

// Reads the handler by swapping it out and then puts a copy back, so the transport still holds it
// afterwards.
TQsNotifyEvent TSecureSocket::GetOnDisconnect() {
  TQsNotifyEvent handler = Vio->ExchangeOnDisconnect(nullptr);
  Vio->SetOnDisconnect(handler);
  return handler;
}

void TSecureSocket::SetOnDisconnect(TQsNotifyEvent handler) { Vio->SetOnDisconnect(std::move(handler)); }

bool TSecureSocket::IsConnected() { return Vio->GetConnected(); }

bool TSecureSocket::HasData() { return Controller ? GetAvailable() > 0 : Vio->GetConnected(); }

bool TSecureSocket::WaitForData(int timeoutMs) {
  return IsSecure ? TCustomSecureConnection::WaitForData(timeoutMs) : Vio->WaitForData(timeoutMs);
}

// On a plain connection the result only tells whether something is waiting: 1 does not mean one
// byte.
int TSecureSocket::GetAvailable() {
  if (IsSecure) return TCustomSecureConnection::GetAvailable();
  return Vio->DataAvailable() ? 1 : 0;
}

void TSecureSocket::Shutdown() {
  if (IsSecure) {
    TCustomSecureConnection::Shutdown();
    return;
  }
  try {
    // Ends both directions but leaves the socket for Close to release. A transport that is not TCP
    // is left alone.
    if (TJWVioTcp* tcp = Tcp(); tcp != nullptr && tcp->GetConnected()) tcp->Shutdown(SHUT_RDWR);
  } catch (...) {
  }
}

// On a plain connection the transport keeps its error as text and code. It is turned into an
// exception and stored through KeepError, so the returned pointer is owned in the same way as the
// base class's.
Exception* TSecureSocket::GetLastError() {
  if (Exception* error = TCustomSecureConnection::GetLastError()) return error;
  if (IsSecure || Vio->GetLastError().empty()) return nullptr;
  KeepError(SocketException(Vio->GetLastError(), Vio->GetLastErrorCode()));
  return TCustomSecureConnection::GetLastError();
}

void TSecureSocket::Bind(const std::string& address) {
  TJWVioTcp* tcp = Tcp();
  if (address.empty() || tcp == nullptr) return;
  tcp->SetBindAddress(address);
  tcp->Bind();
}

// False means only that the transport is not TCP.
bool TSecureSocket::SetSocketOption(int level, int name, int value) {
  TJWVioTcp* tcp = Tcp();
  if (tcp == nullptr) return false;
  tcp->SetSocketOption(level, name, value);
  return true;
}

std::string TSecureSocket::GetLocalAddress() {
  TJWVioTcp* tcp = Tcp();
  return tcp ? tcp->GetLocalAddress() : std::string();
}

int TSecureSocket::GetLocalPort() {
  TJWVioTcp* tcp = Tcp();
  return tcp ? tcp->GetLocalPort() : 0;
}

std::string TSecureSocket::GetRemoteAddress() {
  TJWVioTcp* tcp = Tcp();
  return tcp ? tcp->GetRemoteAddress() : std::string();
}

int TSecureSocket::GetRemotePort() {
  TJWVioTcp* tcp = Tcp();
  return tcp ? tcp->GetRemotePort() : 0;
}

// The transport's own receive thread is switched off first: otherwise it could report handshake
// records to the plain data handler while the controller is waiting for them.
void TSecureSocket::StartSecure() {
  Vio->SetAsyncReceiving(false);
  TCustomSecureConnection::StartSecure();
}

std::unique_ptr<TSecureController> TSecureSocket::CreateController(THandshakeLayerClass layerClass) {
  return std::make_unique<TSecureSocketController>(Options, std::move(layerClass), *Vio);
}

// The transport may accept less than it is offered, so the loop goes on from where it stopped: for
// 1000 bytes, a write of 600 is followed by one of 400. A write that makes no progress raises,
// with the transport's own error when it has one, so returning means that every byte was handed
// over.
void TSecureSocket::RawWrite(const TBytes& buffer, int offset, int count) {
  QsVio::CheckRange(buffer.size(), offset, count);
  for (int done = 0; done < count;) {
    const int n = Vio->Write(buffer.data() + offset + done, count - done);
    if (n <= 0) {
      if (!Vio->GetLastError().empty()) throw SocketException(Vio->GetLastError(), Vio->GetLastErrorCode());
      throw EQsError(seCannotWriteSocketData);
    }
    done += n;
  }
}

// Makes a single read, which may bring less than count. An empty result raises only if the
// transport recorded an error; otherwise it is returned for the caller to interpret.
int TSecureSocket::RawRead(TBytes& buffer, int offset, int count) {
  QsVio::CheckRange(buffer.size(), offset, count);
  const int n = Vio->ReadNoWait(buffer.data() + offset, count);
  if (n < 1 && !Vio->GetLastError().empty()) throw SocketException(Vio->GetLastError(), Vio->GetLastErrorCode());
  return n;
}

void TSecureSocket::RawClose() { Vio->Close(); }

// ---------------------------------------------------------------- TSecureConnection

TSecureConnection::~TSecureConnection() {
  // Close may run the application's OnDisconnect handler, and an exception from it must not leave
  // a destructor.
  try {
    Close();
  } catch (...) {
  }
  // Released while this class's Raw overrides still exist, since the controller's hooks call them.
  Controller.reset();
}

void TSecureConnection::CheckEvent(bool assigned, const char* name) {
  if (!assigned) throw EQsError::CreateFmt(seEventHandlerNotDefined, QsConsts::ErrorMessage(seEventHandlerNotDefined), name);
}

// The OnConnect handler does the actual opening, and Connected is set only after it returns. The
// token is checked afterwards, so it cannot interrupt the handler.
void TSecureConnection::Connect(TQsCancellationToken* token) {
  ResetController();
  if (OnConnect) OnConnect(this);
  Connected = true;
  if (token) token->ThrowIfCancellationRequested();
  if (IsSecure) StartSecure();
}

void TSecureConnection::Close() {
  ClearLastError();
  Connected = false;
  Kept([this] {
    // With a controller, OnDisconnect is reached through the controller's disconnect hook and
    // RawClose. Raising it here as well could notify the application twice.
    if (Controller)
      Controller->Close();
    else if (OnDisconnect)
      OnDisconnect(this);
  });
}

// Both handlers are checked up front, so a missing one is reported before a controller exists and
// not in the middle of a handshake.
void TSecureConnection::StartSecure() {
  CheckEvent(static_cast<bool>(OnSendDataToTarget), "OnSendDataToTarget");
  CheckEvent(static_cast<bool>(OnReceiveDataFromSource), "OnReceiveDataFromSource");
  TCustomSecureConnection::StartSecure();
}

std::unique_ptr<TSecureController> TSecureConnection::CreateController(THandshakeLayerClass layerClass) {
  return std::make_unique<TSecureController>(Options, std::move(layerClass));
}

// The handler must deliver all count bytes or raise, because Send reports count as soon as it
// returns.
void TSecureConnection::RawWrite(const TBytes& buffer, int offset, int count) {
  CheckEvent(static_cast<bool>(OnSendDataToTarget), "OnSendDataToTarget");
  OnSendDataToTarget(buffer, offset, count);
}

// The handler's result is passed on as the number of bytes it placed at offset, so it must follow
// the same contract as a socket read.
int TSecureConnection::RawRead(TBytes& buffer, int offset, int count) {
  CheckEvent(static_cast<bool>(OnReceiveDataFromSource), "OnReceiveDataFromSource");
  return OnReceiveDataFromSource(buffer, offset, count);
}

void TSecureConnection::RawClose() {
  if (OnDisconnect) OnDisconnect(this);
}
