// Connection parameters, secure connections, the connection pool, its
// manager and validation thread, and the registry of the TLS engine.
#include "net/QsSecureConnection.h"

#include <algorithm>

#include "base/JWMemoryUtils.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"

// ---- TLS engine registry ----

namespace {

// Guards the pointer only, not the engine behind it: callers of GetSSLEngine go on using the
// engine after the lock is released.
std::mutex EngineLock;
IQsSSLEngine* Engine = nullptr;

}  // namespace

namespace QsSSLEngine {

void SetSSLEngine(IQsSSLEngine* engine) {
  std::lock_guard<std::mutex> g(EngineLock);
  Engine = engine;
}

IQsSSLEngine* GetSSLEngine() {
  std::lock_guard<std::mutex> g(EngineLock);
  return Engine;
}

}  // namespace QsSSLEngine

// ---- TQsVersion ----

void TQsVersion::Assign(const TQsPersistent* source) {
  // A null source ends in RaiseAssignError just as one of another class does, since dynamic_cast
  // yields null for both.
  const auto* other = dynamic_cast<const TQsVersion*>(source);
  if (!other) RaiseAssignError(source, this);
  Major = other->Major;
  Minor = other->Minor;
  Build = other->Build;
  Revision = other->Revision;
}

bool TQsVersion::IsEqual(const TQsVersion& other) const {
  return Major == other.Major && Minor == other.Minor && Build == other.Build && Revision == other.Revision;
}

// Build and Revision are written only when not negative, so 1, 2, -1, -1 gives "1.2" and 1, 2, 0,
// -1 gives "1.2.0".
std::string TQsVersion::ToText() const {
  std::string text = std::to_string(Major) + "." + std::to_string(Minor);
  if (Build >= 0) text += "." + std::to_string(Build);
  if (Revision >= 0) text += "." + std::to_string(Revision);
  return text;
}

// Reads two to four decimal numbers separated by dots and raises EConvertError for anything else.
// The fields are set only after the whole text has passed, so a failure leaves the old version in
// place. "1.2.3" stores 1 and 2 at the dots and 3 after the loop; dots is then 2, so Revision
// becomes -1.
void TQsVersion::Parse(const std::string& text) {
  const auto fail = [] { throw EConvertError("Invalid version format"); };
  int parts[4] = {0, 0, -1, -1};
  int number = 0;
  int dots = 0;
  for (char ch : text) {
    if (ch == '.') {
      // Three dots already separate four numbers; another one would make the index run past parts.
      if (dots == 3) fail();
      parts[dots++] = number;
      number = 0;
    } else {
      if (ch < '0' || ch > '9') fail();
      number = number * 10 + (ch - '0');
      // Checking after each digit keeps the next step within int: 134217727 * 10 + 9 is
      // 1342177279, still below 2147483647.
      if (number > 134217727) fail();
    }
  }
  // Text without a dot, the empty text included, is refused: a minor number is required.
  if (dots == 0) fail();
  parts[dots] = number;
  Major = parts[0];
  Minor = parts[1];
  Build = dots >= 2 ? parts[2] : -1;
  Revision = dots >= 3 ? parts[3] : -1;
}

// ---- TQsNetworkCredential, TQsWebProxy ----

void TQsNetworkCredential::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsNetworkCredential*>(source);
  if (!other) RaiseAssignError(source, this);
  if (other == this) return;
  AuthenticationType = other->AuthenticationType;
  Domain = other->Domain;
  Password = other->Password;
  UserName = other->UserName;
}

void TQsWebProxy::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsWebProxy*>(source);
  if (!other) RaiseAssignError(source, this);
  if (other == this) return;
  Address = other->Address;
  Port = other->Port;
  SocksVersion = other->SocksVersion;
  Credentials.Assign(&other->Credentials);
}

// ---- TQsSecureConnectionParameters ----

TQsSecureConnectionParameters::TQsSecureConnectionParameters() {
  // Without a registered engine SSLOptions stays null. Assign, Equals and CreateSSLClient all
  // allow for that.
  if (IQsSSLEngine* engine = QsSSLEngine::GetSSLEngine()) SSLOptions = engine->CreateOptions();
}

TQsSecureConnectionParameters::TQsSecureConnectionParameters(const TQsSecureConnectionParameters& other)
    : TQsPersistent(other) {
  // SSLOptions is still null here, so Assign clones the other object's options and the two never
  // share one settings object.
  Assign(&other);
}

std::unique_ptr<TQsPersistent> TQsSecureConnectionParameters::Clone() const {
  return std::make_unique<TQsSecureConnectionParameters>(*this);
}

void TQsSecureConnectionParameters::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsSecureConnectionParameters*>(source);
  if (!other) RaiseAssignError(source, this);
  if (other == this) return;
  MinPoolSize = other->MinPoolSize;
  MaxPoolSize = other->MaxPoolSize;
  ConnectionLifetime = other->ConnectionLifetime;
  ConnectionGroupName = other->ConnectionGroupName;
  UserAgent = other->UserAgent;
  BindAddress = other->BindAddress;
  HostName = other->HostName;
  Port = other->Port;
  IPVersion = other->IPVersion;
  Timeout = other->Timeout;
  IsSecure = other->IsSecure;
  IOHandler = other->IOHandler;
  HandlerSSLOptions.Assign(other->HandlerSSLOptions);
  ProxyOptions.Assign(other->ProxyOptions);
  // Three cases: a source without options clears ours, an existing options object is overwritten
  // in place, and a missing one is cloned from the source.
  if (!other->SSLOptions) SSLOptions.reset();
  else if (SSLOptions) SSLOptions->Assign(*other->SSLOptions);
  else SSLOptions = other->SSLOptions->Clone();
}

namespace {

bool SameText(const std::string& a, const std::string& b) { return JWMemoryUtils::CompareText(a, b) == 0; }

}  // namespace

// Decides whether two requests may share a pool (see GetPool). Plain connections are compared by
// the general settings alone; for secure ones the TLS settings must match too.
bool TQsSecureConnectionParameters::Equals(const TQsSecureConnectionParameters* other) const {
  if (!other) return false;
  const TProxyOptions& p = ProxyOptions;
  const TProxyOptions& q = other->ProxyOptions;
  const bool same = MinPoolSize == other->MinPoolSize && MaxPoolSize == other->MaxPoolSize &&
                    ConnectionLifetime == other->ConnectionLifetime &&
                    SameText(ConnectionGroupName, other->ConnectionGroupName) &&
                    SameText(BindAddress, other->BindAddress) && SameText(HostName, other->HostName) &&
                    Port == other->Port && IPVersion == other->IPVersion && SameText(p.Hostname, q.Hostname) &&
                    p.Port == q.Port && SameText(p.Username, q.Username) && SameText(p.Password, q.Password) &&
                    p.SocksVersion == q.SocksVersion && SameText(UserAgent, other->UserAgent) &&
                    IsSecure == other->IsSecure;
  if (!same || !IsSecure) return same;
  // A TLS connection is only shared by requests with the same security
  // settings.
  if (IOHandler != other->IOHandler) return false;
  // With an IOHandler the connection runs on HandlerSSLOptions, so SSLOptions plays no part in the
  // comparison.
  if (IOHandler) return HandlerSSLOptions.Equals(&other->HandlerSSLOptions);
  // Options missing on both sides count as equal, on one side only as different; the call below
  // needs both objects.
  if (!SSLOptions || !other->SSLOptions) return !SSLOptions && !other->SSLOptions;
  return SSLOptions->Equals(*other->SSLOptions);
}

// ---- TQsSecureConnection ----

namespace {

// Has the callback form the cancellation token takes. Register and Unregister must be given the
// same function and data pair.
void CloseVio(void* data) { static_cast<TJWVio*>(data)->Close(); }

}  // namespace

TQsSecureConnection::~TQsSecureConnection() {
  if (Pool) {
    // Freed while lent out: its slot is given back, the pool is not
    // touched otherwise.
    Pool->ForgetLent();
    // Pool must be empty before Close runs; otherwise Close would hand this half-destroyed object
    // to PutConnection, which makes new references to it.
    Pool.reset();
  }
  // An exception leaving a destructor would end the program, so failures while closing are
  // dropped.
  try {
    Close();
  } catch (...) {
  }
}

// Sets up exactly one channel: a handler transport, a TLS client or a plain TCP transport. The
// network connection itself is made later by Connect. A second call while a channel exists raises,
// even if that channel has been closed.
void TQsSecureConnection::Open(const TQsSecureConnectionParameters& parameters) {
  if (Transport || SSLClient) throw Exception("Secure connection is already created");
  Closed = false;
  TLock guard(OpenLock);
  IsSecure = parameters.IsSecure;
  if (IsSecure && parameters.IOHandler) {
    Transport = HandlerTransport(parameters);
  } else if (IsSecure) {
    CreateSSLClient(parameters);
  } else {
    Transport = std::make_unique<TJWVioTcp>(&parameters.ProxyOptions, parameters.UserAgent, parameters.HostName,
                                            parameters.Port, parameters.IPVersion);
  }
  // Timeout and bind address go to whichever channel was just made, so both calls must follow its
  // creation.
  SetTimeout(parameters.Timeout);
  Bind(parameters.BindAddress);
}

std::unique_ptr<TJWVio> TQsSecureConnection::HandlerTransport(const TQsSecureConnectionParameters& parameters) {
  return std::make_unique<TJWVioHandler>(parameters.HostName, parameters.Port, parameters.IOHandler, nullptr,
                                         &parameters.ProxyOptions, &parameters.HandlerSSLOptions, nullptr,
                                         parameters.IPVersion);
}

// The client is configured in a local variable and moved to SSLClient last, so if a setter raises,
// the connection still counts as not opened.
void TQsSecureConnection::CreateSSLClient(const TQsSecureConnectionParameters& parameters) {
  if (SSLClient) throw Exception("Secure connection is already created");
  IQsSSLEngine* engine = QsSSLEngine::GetSSLEngine();
  if (!engine) throw Exception("Secure connection is not available");
  std::unique_ptr<IQsSSLClient> client = engine->CreateClient();
  client->SetHostName(parameters.HostName);
  client->SetPort(parameters.Port);
  client->SetIPVersion(parameters.IPVersion);
  client->SetEventsCallDirectly();
  client->SetDisableCloseSocketOnShutdownAlert(DisableCloseSocketOnShutdownAlert);
  client->SetProxyOptions(parameters.ProxyOptions);
  if (parameters.SSLOptions) client->AssignOptions(*parameters.SSLOptions);
  SSLClient = std::move(client);
}

// Like Open, but on a transport the caller already has, whose ownership passes to this object. No
// Bind follows, because the local end of an open transport is already fixed.
void TQsSecureConnection::OpenOnVio(const TQsSecureConnectionParameters& parameters, std::unique_ptr<TJWVio> vio) {
  if (!vio) throw Exception("Invalid input arguments");
  if (Transport || SSLClient) throw Exception("Secure connection is already created");
  TLock guard(OpenLock);
  IsSecure = parameters.IsSecure;
  if (IsSecure && parameters.IOHandler) {
    Transport = HandlerTransport(parameters);  // the handler makes its own connection
  } else if (IsSecure) {
    CreateSSLClient(parameters);
    SSLClient->ConnectVio(std::move(vio));
  } else {
    Transport = std::move(vio);
  }
  SetTimeout(parameters.Timeout);
}

// An empty address leaves the choice to the system. The TLS client only takes note of the address
// here, while a plain TCP transport is bound at once; a handler transport is left as it is.
void TQsSecureConnection::Bind(const std::string& address) {
  if (address.empty()) return;
  if (SSLClient) {
    SSLClient->SetBindAddress(address);
  } else if (auto* tcp = dynamic_cast<TJWVioTcp*>(Transport.get())) {
    tcp->SetBindAddress(address);
    tcp->Bind();
  }
}

void TQsSecureConnection::Connect(TQsCancellationToken* token) {
  // Taken before the attempt, so the time spent connecting counts towards the lifetime that
  // IsLifetimeOk measures.
  ConnectTick = QsFunctions::GetTickCount();
  if (SSLClient) {
    SSLClient->ConnectWithToken(token);
  } else if (Transport) {
    // Transport->Connect blocks this thread, so cancelling works by closing the transport from the
    // token's side. The TLS client is given the token itself instead.
    if (token) token->Register(&CloseVio, Transport.get());
    try {
      Transport->Connect();
    } catch (...) {
      // The token may outlive the transport, so the registration is removed on failure as well as
      // on success; a later cancel would otherwise call Close through a dangling pointer.
      if (token) token->Unregister(&CloseVio, Transport.get());
      throw;
    }
    if (token) token->Unregister(&CloseVio, Transport.get());
  }
  Closed = false;
  Connected = true;
}

// Lets one caller through for each opening: the first gets true and does the closing, later or
// concurrent ones get false. This also ends the recursion when the pool calls Close on a
// connection whose own Close started the disposal.
bool TQsSecureConnection::MarkClosed() {
  TLock guard(OpenLock);
  if (Closed) return false;
  Closed = true;
  Connected = false;
  return true;
}

void TQsSecureConnection::ShutDownChannel() {
  if (SSLClient) SSLClient->Disconnect();
  else if (Transport) Transport->Close();
}

// A pooled connection goes back through its pool so that its slot is freed. MarkClosed has cleared
// Connected by then, which makes PutConnection refuse to keep it.
void TQsSecureConnection::Close() {
  if (!MarkClosed()) return;
  if (Pool && QsSecureConnection::PoolsAvailable()) {
    // PutConnection clears this object's Pool, which may be the last reference to the pool; the
    // local copy keeps it alive until the call is over.
    std::shared_ptr<TQsConnectionPool> pool = Pool;
    pool->Invalidate();
    pool->PutConnection(this);  // disposes of this connection
    return;
  }
  ShutDownChannel();
}

// Shuts the channel but stays assigned to the pool. A later Close then does nothing; the slot is
// freed by ReturnToPool, which disposes of the connection because Connected is false, or by the
// destructor.
void TQsSecureConnection::Disconnect() {
  if (!MarkClosed()) return;
  ShutDownChannel();
}

// Does nothing for a connection without a pool or after the pools were shut down. In both cases
// the caller simply keeps its connection.
void TQsSecureConnection::ReturnToPool() {
  if (!Pool || !QsSecureConnection::PoolsAvailable()) return;
  std::shared_ptr<TQsConnectionPool> pool = Pool;
  pool->PutConnection(this);
}

void TQsSecureConnection::Write(const std::uint8_t* buffer, int count) {
  if (SSLClient) {
    SSLClient->WriteBuffer(buffer, count);
    return;
  }
  if (!Transport) AssertionFailed("TQsSecureConnection.Write: the connection is not open");
  Transport->Write(buffer, count);
  // The plain transport reports a failed write through its error code, which is turned into an
  // exception here.
  if (Transport->GetLastErrorCode() != 0)
    throw SocketException(Transport->GetLastError(), Transport->GetLastErrorCode());
}

// Tells only whether a channel exists and has not been closed from this side. UpdateConnected asks
// the channel itself.
bool TQsSecureConnection::GetConnected() { return !Closed && (SSLClient || Transport); }

// Never returns normally. The channel's own error is preferred; if none is recorded, the general
// message about a connection closed by the peer is raised.
void TQsSecureConnection::RaiseLastError() {
  if (!SSLClient && Transport && !Transport->GetLastError().empty())
    throw SocketException(Transport->GetLastError(), Transport->GetLastErrorCode());
  if (SSLClient) {
    if (const Exception* error = SSLClient->GetLastError()) error->Raise();
  }
  throw SocketException(
      "Error on data reading from the connection: \r\nAn existing connection was forcibly closed by the remote host");
}

bool TQsSecureConnection::HasReadError() {
  if (SSLClient) return SSLClient->GetLastError() != nullptr;
  return Transport && !Transport->GetLastError().empty();
}

int TQsSecureConnection::Read(std::uint8_t* buffer, int count) {
  if (SSLClient) return SSLClient->ReadBuffer(buffer, count);
  return Transport ? Transport->ReadNoWait(buffer, count) : 0;
}

bool TQsSecureConnection::DataAvailable(int timeoutMs) {
  if (TJWWebHandler::DataAvailable(timeoutMs)) return true;
  if (SSLClient) return SSLClient->WaitForData(timeoutMs);
  return Transport && Transport->GetConnected() && Transport->WaitForData(timeoutMs);
}

// Asks the channel for its present state and stores the answer in Connected, the flag
// PutConnection looks at when a connection comes back.
bool TQsSecureConnection::UpdateConnected() {
  bool connected = false;
  if (!Closed) {
    if (SSLClient) connected = SSLClient->GetConnected();
    else if (Transport) connected = Transport->GetConnected();
  }
  Connected = connected;
  return connected;
}

bool TQsSecureConnection::GetIsSecure() {
  // A handler transport keeps its own secure state, so it is asked directly. Otherwise both the
  // requested IsSecure and the client's actual state must hold.
  if (auto* handler = dynamic_cast<TJWVioHandler*>(Transport.get())) return handler->GetIsSecure();
  return IsSecure && SSLClient && SSLClient->GetIsSecure();
}

void TQsSecureConnection::SetIsSecure(bool value) {
  if (auto* handler = dynamic_cast<TJWVioHandler*>(Transport.get())) handler->SetIsSecure(value);
  else if (IsSecure && SSLClient) SSLClient->SetIsSecure(value);
}

const IQsSSLSessionInfo* TQsSecureConnection::GetSessionInfo() {
  return SSLClient ? SSLClient->GetSessionInfo() : nullptr;
}

void TQsSecureConnection::SetSessionInfo(const IQsSSLSessionInfo* info) {
  if (!info) throw EQsError(seInvalidInputArgs);
  if (!SSLClient) throw EQsError(seConnectionNotSecure);
  SSLClient->SetSessionInfo(*info);
}

// Offers the session of source for resumption by this connection. Wrong arguments raise, but a
// session that cannot be resumed is passed over silently, and this connection then does a full
// handshake.
void TQsSecureConnection::CopySession(TQsSecureConnection* source) {
  if (!source) throw EQsError(seInvalidInputArgs);
  if (!SSLClient) throw EQsError(seConnectionNotSecure);
  if (!source->SSLClient) throw EQsError(seSourceConnectionNotSecure);
  const IQsSSLSessionInfo* info = source->SSLClient->GetSessionInfo();
  if (!info) return;
  // TLS 1.3 resumes by tickets only, so one without tickets is of no use. Earlier versions can
  // resume by ticket or by session id: an empty id is acceptable if the ticket extension is
  // present, and the session is skipped only when both are missing.
  if (info->IsTls13()) {
    if (info->SessionTicketCount() == 0) return;
  } else if (!source->SSLClient->HasSessionTicketExtension() && info->SessionId().empty()) {
    return;
  }
  SSLClient->SetSessionInfo(*info);
}

void TQsSecureConnection::Renegotiate() {
  if (SSLClient) SSLClient->Renegotiate();
}

void TQsSecureConnection::SetTimeout(int seconds) {
  if (SSLClient) SSLClient->SetTimeout(seconds);
  else if (Transport) Transport->SetTimeout(seconds);
}

void TQsSecureConnection::SetSocketOption(int level, int name, int value) {
  if (SSLClient) SSLClient->SetSocketOption(level, name, value);
  else if (auto* tcp = dynamic_cast<TJWVioTcp*>(Transport.get())) tcp->SetSocketOption(level, name, value);
}

std::string TQsSecureConnection::GetLocalAddress() {
  if (SSLClient) return SSLClient->GetLocalAddress();
  if (auto* tcp = dynamic_cast<TJWVioTcp*>(Transport.get())) return tcp->GetLocalAddress();
  return std::string();
}

int TQsSecureConnection::GetLocalPort() {
  if (SSLClient) return SSLClient->GetLocalPort();
  if (auto* tcp = dynamic_cast<TJWVioTcp*>(Transport.get())) return tcp->GetLocalPort();
  return 0;
}

std::string TQsSecureConnection::GetRemoteAddress() {
  if (SSLClient) return SSLClient->GetRemoteAddress();
  if (auto* tcp = dynamic_cast<TJWVioTcp*>(Transport.get())) return tcp->GetRemoteAddress();
  return std::string();
}

int TQsSecureConnection::GetRemotePort() {
  if (SSLClient) return SSLClient->GetRemotePort();
  if (auto* tcp = dynamic_cast<TJWVioTcp*>(Transport.get())) return tcp->GetRemotePort();
  return 0;
}

TQsNotifyEvent TQsSecureConnection::GetOnClose() {
  if (SSLClient) return SSLClient->GetAfterDisconnect();
  if (Transport) {
    // The handler is read by exchanging it for null and is then put back, so the transport ends up
    // with the handler it had.
    TQsNotifyEvent handler = Transport->ExchangeOnDisconnect(nullptr);
    Transport->SetOnDisconnect(handler);
    return handler;
  }
  return nullptr;
}

void TQsSecureConnection::SetOnClose(TQsNotifyEvent handler) {
  if (SSLClient) SSLClient->SetAfterDisconnect(std::move(handler));
  else if (Transport) Transport->SetOnDisconnect(std::move(handler));
}

void TQsSecureConnection::SetOnAsyncReceive(TQsNotifyEvent handler) {
  // Must be read before the moves below, which leave handler in an unspecified state.
  const bool assigned = static_cast<bool>(handler);
  if (SSLClient) {
    SSLClient->SetOnAsyncReceive(std::move(handler));
  } else if (Transport) {
    Transport->SetOnAsyncReceive(std::move(handler));
    // Receiving follows the handler: setting one switches it on after the handler is in place, and
    // passing null switches it off.
    Transport->SetAsyncReceiving(assigned);
  }
  HasAsyncHandler = assigned;
}

void TQsSecureConnection::SetDisableCloseSocketOnShutdownAlert(bool value) {
  // Remembered even without a client, because CreateSSLClient passes it on when the connection is
  // opened later.
  DisableCloseSocketOnShutdownAlert = value;
  if (SSLClient) SSLClient->SetDisableCloseSocketOnShutdownAlert(value);
}

// ---- TQsSecureConnectionStream ----

TQsSecureConnectionStream::TQsSecureConnectionStream(TQsSecureConnection* connection) : Connection(connection) {
  // Checked once here, so Read and Write can use the connection without a test of their own.
  if (!Connection) AssertionFailed("TQsSecureConnectionStream: the connection must be given");
}

std::int64_t TQsSecureConnectionStream::Read(void* buffer, std::int64_t count) {
  return Connection->ReadData(static_cast<std::uint8_t*>(buffer), static_cast<int>(count));
}

std::int64_t TQsSecureConnectionStream::Write(const void* buffer, std::int64_t count) {
  Connection->WriteBuffered(static_cast<const std::uint8_t*>(buffer), static_cast<int>(count));
  return count;
}

// ---- TQsConnectionPool ----

namespace {

// The wait for a free slot; no limit.
constexpr std::uint32_t kSlotTimeout = INFINITE_WAIT;

}  // namespace

// The parameters are copied, so later changes to the caller's object do not alter what this pool
// stands for. Capacity is at least 1, which keeps the ring's modulo arithmetic valid even for a
// MaxPoolSize of 0.
TQsConnectionPool::TQsConnectionPool(TQsConnectionPoolManager*, const TQsSecureConnectionParameters& parameters)
    : Parameters(std::make_unique<TQsSecureConnectionParameters>(parameters)),
      Capacity(std::max(parameters.MaxPoolSize, 1)),
      Ring(static_cast<std::size_t>(Capacity)),
      Stamps(static_cast<std::size_t>(Capacity), 0) {}

TQsConnectionPool::~TQsConnectionPool() { DisposeAll(); }

int TQsConnectionPool::GetIdleCount() {
  std::lock_guard<std::mutex> g(RingLock);
  return IdleCount;
}

int TQsConnectionPool::GetInUseCount() {
  std::lock_guard<std::mutex> g(CountLock);
  return InUse;
}

int TQsConnectionPool::GetCount() {
  // RingLock is taken before CountLock, here and in TakeIdle. Any new code that needs both must
  // keep this order or risk a deadlock.
  std::lock_guard<std::mutex> ring(RingLock);
  std::lock_guard<std::mutex> count(CountLock);
  return InUse + IdleCount;
}

// The caller must hold CountLock. Filling the last slot resets the event, so that the next
// GetConnection waits.
void TQsConnectionPool::IncInUse() {
  ++InUse;
  if (InUse >= Parameters->MaxPoolSize) ReleaseEvent.ResetEvent();
}

void TQsConnectionPool::DecInUse() {
  std::lock_guard<std::mutex> g(CountLock);
  if (InUse > 0) --InUse;
  ReleaseEvent.SetEvent();
}

// Takes the connection at Head, the one that has been in the ring longest, and returns false if
// there is none. With count set it also claims a slot in the same locked step, and fails if all
// are in use. Without it the caller has a slot already or, as in DisposeAll, needs none.
bool TQsConnectionPool::TakeIdle(RefPtr<TQsSecureConnection>& connection, int& stamp, bool count) {
  std::lock_guard<std::mutex> ring(RingLock);
  std::unique_lock<std::mutex> counter(CountLock, std::defer_lock);
  if (count) counter.lock();
  if (IdleCount == 0 || (count && InUse >= Parameters->MaxPoolSize)) return false;
  connection = std::move(Ring[static_cast<std::size_t>(Head)]);
  stamp = Stamps[static_cast<std::size_t>(Head)];
  Head = (Head + 1) % Capacity;
  --IdleCount;
  if (count) IncInUse();
  return true;
}

// Stores the connection at Tail, then gives up the slot its user held. The place at Tail is free
// because GetConnection creates connections only when the ring is empty, and those in use are
// limited to MaxPoolSize.
void TQsConnectionPool::PushIdle(RefPtr<TQsSecureConnection> connection, int stamp) {
  {
    std::lock_guard<std::mutex> ring(RingLock);
    Ring[static_cast<std::size_t>(Tail)] = std::move(connection);
    Stamps[static_cast<std::size_t>(Tail)] = stamp;
    Tail = (Tail + 1) % Capacity;
    ++IdleCount;
  }
  // Comes after the connection is in the ring, so a caller woken by the freed slot finds it there
  // and need not open a new one.
  DecInUse();
}

// With keepCount the slot stays claimed: GetConnection still needs it for the replacement, and
// DisposeAll handles idle connections, which hold none.
void TQsConnectionPool::DisposeConnection(RefPtr<TQsSecureConnection> connection, bool keepCount) {
  // Without a pool, Close shuts the channel directly instead of coming back through PutConnection.
  connection->Pool.reset();
  try {
    connection->Close();
  } catch (...) {
    // the connection is given up either way
  }
  connection.Reset();
  if (!keepCount) DecInUse();
}

void TQsConnectionPool::DisposeAll() {
  RefPtr<TQsSecureConnection> connection;
  int stamp = 0;
  while (TakeIdle(connection, stamp, false)) DisposeConnection(std::move(connection), true);
}

void TQsConnectionPool::ForgetLent() { DecInUse(); }

RefPtr<TQsSecureConnection> TQsConnectionPool::CreateConnection() {
  RefPtr<TQsSecureConnection> connection = TQsSecureConnection::New();
  connection->Open(*Parameters);
  return connection;
}

bool TQsConnectionPool::IsLifetimeOk(TQsSecureConnection* connection) const {
  const int lifetime = Parameters->ConnectionLifetime;
  // A lifetime of 0 means no limit. Otherwise the age is counted from the start of Connect, not
  // from the last use.
  if (lifetime == 0) return true;
  return QsFunctions::GetTickCount() - connection->ConnectTick <= static_cast<std::uint64_t>(lifetime);
}

// The version is updated even when the answer is false, which does no harm: the callers dispose of
// such a connection.
bool TQsConnectionPool::Revalidate(TQsSecureConnection* connection) {
  const bool connected = connection->UpdateConnected();
  connection->PoolVersion = Version;
  return connected;
}

// Claims a slot first and looks for a connection second, so the limit also covers connections
// still being created. The result is an idle connection or a new one that has been opened but not
// connected; connecting is left to the caller.
RefPtr<TQsSecureConnection> TQsConnectionPool::GetConnection() {
  // Held during the wait, so one caller at a time waits on the event and the others queue behind
  // it.
  std::lock_guard<std::mutex> callers(CallersLock);
  if (ReleaseEvent.WaitFor(kSlotTimeout) != TWaitResult::wrSignaled)
    throw Exception("Maximum connections reached in pool");
  // Retire also sets the event, so waking up does not prove that a slot is free; the pool may have
  // been closed meanwhile.
  if (Retired) throw Exception("Connection pool is closed");
  {
    std::lock_guard<std::mutex> g(CountLock);
    if (InUse >= Parameters->MaxPoolSize) throw Exception("Maximum connections reached in pool");
    IncInUse();
  }
  RefPtr<TQsSecureConnection> connection;
  int stamp = 0;
  while (TakeIdle(connection, stamp, false)) {
    // A connection stamped with the current Version is taken as it is. An older one must first
    // show that its channel is still connected.
    if (connection->PoolVersion >= Version || Revalidate(connection.Get())) break;
    DisposeConnection(std::move(connection), true);
  }
  if (!connection) {
    try {
      connection = CreateConnection();
    } catch (...) {
      // No connection came of the claimed slot, so it is returned; otherwise each failed attempt
      // would shrink the pool for good.
      DecInUse();
      throw;
    }
  }
  // The lent connection keeps its pool alive, even after the manager has dropped the pool from its
  // list.
  connection->Pool = shared_from_this();
  connection->PoolVersion = Version;
  return connection;
}

// Returns true if the connection was kept as idle and false if it was disposed of. The slot is
// freed in both cases. As Pool is cleared here, returning the same connection a second time fails
// the ownership check.
bool TQsConnectionPool::PutConnection(TQsSecureConnection* connection) {
  std::shared_ptr<TQsConnectionPool> self = shared_from_this();  // lives through this call
  if (connection->Pool.get() != this) AssertionFailed("PutConnection: the connection belongs to another pool");
  connection->Pool.reset();
  const bool keep = !Retired && IsLifetimeOk(connection) && connection->Connected &&
                    (connection->PoolVersion >= Version || Revalidate(connection));
  // The borrower's reference stays the borrower's: the pool takes one of
  // its own when it keeps the connection.
  if (!keep) {
    DisposeConnection(RefPtr<TQsSecureConnection>(connection), false);
    return false;
  }
  int stamp = 0;
  {
    std::lock_guard<std::mutex> g(StampLock);
    // Stamps grow with every return, so comparing one with an earlier PutCounter value tells
    // whether the return came before or after that moment. Validate relies on this.
    stamp = ++PutCounter;
  }
  PushIdle(RefPtr<TQsSecureConnection>(connection), stamp);
  return true;
}

// One maintenance pass: disposes of connections that are too old, unused for long or no longer
// connected, then trims part of the surplus above MinPoolSize. History holds the PutCounter values
// of the last eight passes, newest first.
void TQsConnectionPool::Validate() {
  // Here a is the counter at the previous pass and b the one eight passes ago. If b is 40, a
  // connection stamped 40 or lower has lain unused since then and goes; one stamped above a came
  // back after the previous pass and needs no new check while its version is current.
  const int a = History[0];
  const int b = History[7];
  for (int i = 7; i > 0; --i) History[i] = History[i - 1];
  {
    std::lock_guard<std::mutex> g(StampLock);
    History[0] = PutCounter;
  }
  const int idleAtStart = GetIdleCount();
  // Removes about an eighth of the surplus left by the previous pass, so the pool shrinks
  // gradually. With MinPoolSize 2, 12 idle and Surplus 0, trim is 6 / 8 = 0 and Surplus becomes
  // 10; the next pass has trim 16 / 8 = 2 and leaves Surplus at 12 - 2 - 2 = 8.
  const int trim = (Surplus + 6) / 8;
  Surplus = idleAtStart - Parameters->MinPoolSize - trim;
  int disposed = 0;
  RefPtr<TQsSecureConnection> connection;
  int stamp = 0;
  // Each turn takes from the head and puts back at the tail, so the count taken at the start
  // limits the pass to one round; without it, kept connections would be visited again and again.
  for (int visited = 0; visited < idleAtStart; ++visited) {
    // The connection claims a slot while it is examined, so it stays within the limit. If every
    // slot is in use the pass stops early rather than compete with callers.
    if (!TakeIdle(connection, stamp, true)) break;
    const bool keep = stamp > b && IsLifetimeOk(connection.Get()) &&
                      ((stamp > a && connection->PoolVersion >= Version) || Revalidate(connection.Get()));
    if (keep) {
      // Put back with its old stamp, so that being checked does not count as being used.
      PushIdle(std::move(connection), stamp);
    } else {
      DisposeConnection(std::move(connection), false);
      ++disposed;
    }
  }
  // Connections already disposed of above count towards trim, so only the remainder is taken, from
  // the head of the ring.
  while (disposed < trim && TakeIdle(connection, stamp, true)) {
    DisposeConnection(std::move(connection), false);
    ++disposed;
  }
}

void TQsConnectionPool::Retire() {
  // Set before the idle connections are cleared, so that connections returned from now on are
  // disposed of rather than kept. Lent ones stay usable until then.
  Retired = true;
  ReleaseEvent.SetEvent();  // waiting callers wake and see the pool closed
  DisposeAll();
}

// ---- TQsValidateThread ----

class TQsValidateThread : public TVioThread {
 public:
  explicit TQsValidateThread(TQsConnectionPoolManager* manager) : Manager(manager) {}
  // Waits for the thread to end before Event is destroyed, since Execute uses it.
  ~TQsValidateThread() override { Stop(); }
  void Stop() {
    // The flag is set before the event, so the loop ends whether it is waiting or in the middle of
    // a pass.
    Terminate();
    Event.SetEvent();
    WaitFor();
  }

 protected:
  void Execute() override {
    std::uint64_t elapsed = 0;
    while (!Terminated()) {
      // The time the last pass took is deducted from the wait, which keeps the passes a steady
      // period apart. If a pass took the whole period or longer, the next starts at once, and the
      // unsigned subtraction cannot wrap.
      if (elapsed < TQsConnectionPoolManager::ValidationPeriodMs &&
          Event.WaitFor(static_cast<std::uint32_t>(TQsConnectionPoolManager::ValidationPeriodMs - elapsed)) ==
              TWaitResult::wrSignaled)
        return;
      const std::uint64_t start = QsFunctions::GetTickCount();
      Manager->ValidatePools([this] { return Terminated(); });
      elapsed = QsFunctions::GetTickCount() - start;
    }
  }

 private:
  // Not owned. The manager stops this thread in its destructor before its pools go.
  TQsConnectionPoolManager* Manager;
  TEvent Event{true, false};
};

// ---- TQsConnectionPoolManager ----

namespace {

std::mutex ModuleLock;
std::shared_ptr<TQsConnectionPoolManager> CurrentManager;  // guarded by ModuleLock
// Atomic because PoolsAvailable reads it without taking ModuleLock.
std::atomic<bool> Available{false};

}  // namespace

TQsConnectionPoolManager::TQsConnectionPoolManager() {
  Thread = std::make_unique<TQsValidateThread>(this);
  Thread->StartThread();
}

TQsConnectionPoolManager::~TQsConnectionPoolManager() {
  // Must come first: the thread calls ValidatePools on this object and has to be finished before
  // the pools are cleared.
  Thread->Stop();
  ClearPools();
}

std::shared_ptr<TQsConnectionPoolManager> TQsConnectionPoolManager::Current() {
  std::lock_guard<std::mutex> g(ModuleLock);
  return CurrentManager;
}

// Finds or creates the pool for these parameters and borrows a connection from it. The local
// reference keeps the manager alive throughout, even if Finalize runs meanwhile.
RefPtr<TQsSecureConnection> TQsConnectionPoolManager::GetConnection(const TQsSecureConnectionParameters& parameters) {
  std::shared_ptr<TQsConnectionPoolManager> manager;
  {
    std::lock_guard<std::mutex> g(ModuleLock);
    // Tested under the lock in which Finalize clears the flag, so no new manager can appear after
    // shutdown.
    if (!Available) throw Exception("Connection pools are closed");
    if (!CurrentManager) CurrentManager = std::make_shared<TQsConnectionPoolManager>();
    manager = CurrentManager;
  }
  // GetPool has counted this caller in CallerCount, which stops ValidatePools from removing the
  // pool while the wait below goes on without the manager's lock. Both ways out must therefore
  // call ReleasePool.
  std::shared_ptr<TQsConnectionPool> pool = manager->GetPool(parameters);
  try {
    RefPtr<TQsSecureConnection> connection = manager->GetPoolConnection(pool);
    manager->ReleasePool(pool);
    return connection;
  } catch (...) {
    manager->ReleasePool(pool);
    throw;
  }
}

void TQsConnectionPoolManager::Clear() {
  if (std::shared_ptr<TQsConnectionPoolManager> manager = Current()) manager->ClearPools();
}

// Searching and adding happen under one lock, so two callers with equal parameters cannot create
// two pools.
std::shared_ptr<TQsConnectionPool> TQsConnectionPoolManager::GetPool(const TQsSecureConnectionParameters& parameters) {
  TLock guard(Lock);
  for (const std::shared_ptr<TQsConnectionPool>& pool : Pools) {
    if (pool->GetParameters().Equals(&parameters)) {
      ++pool->CallerCount;
      return pool;
    }
  }
  auto pool = std::make_shared<TQsConnectionPool>(this, parameters);
  Pools.push_back(pool);
  ++pool->CallerCount;
  return pool;
}

void TQsConnectionPoolManager::ReleasePool(const std::shared_ptr<TQsConnectionPool>& pool) {
  TLock guard(Lock);
  --pool->CallerCount;
}

RefPtr<TQsSecureConnection> TQsConnectionPoolManager::GetPoolConnection(const std::shared_ptr<TQsConnectionPool>& pool) {
  return pool->GetConnection();
}

void TQsConnectionPoolManager::ClearPools() {
  std::vector<std::shared_ptr<TQsConnectionPool>> pools;
  {
    TLock guard(Lock);
    // The list is emptied under the lock but the pools are retired outside it, so closing many
    // connections does not hold up other users of the manager.
    pools.swap(Pools);
  }
  for (auto it = pools.rbegin(); it != pools.rend(); ++it) (*it)->Retire();
}

void TQsConnectionPoolManager::ValidatePools(const std::function<bool()>& terminated) {
  TLock guard(Lock);
  // Goes backwards because erasing an entry shifts only those behind it, which have already been
  // visited.
  for (int i = static_cast<int>(Pools.size()) - 1; i >= 0; --i) {
    if (terminated && terminated()) return;
    // This reference keeps the pool alive after it is erased from the list, for the call to
    // Retire.
    std::shared_ptr<TQsConnectionPool> pool = Pools[static_cast<std::size_t>(i)];
    pool->Validate();
    // A pool goes only when no caller is inside it and it has neither idle nor lent connections.
    if (pool->CallerCount == 0 && pool->GetCount() == 0) {
      Pools.erase(Pools.begin() + i);
      pool->Retire();
    }
  }
}

int TQsConnectionPoolManager::GetPoolCount() {
  TLock guard(Lock);
  return static_cast<int>(Pools.size());
}

namespace QsSecureConnection {

namespace {

void Initialize() { Available = true; }

void Finalize() {
  std::shared_ptr<TQsConnectionPoolManager> manager;
  {
    std::lock_guard<std::mutex> g(ModuleLock);
    Available = false;
    manager.swap(CurrentManager);
  }
  // Called explicitly because a caller waiting for a slot holds a reference to the manager, so its
  // destructor would not run yet. Retiring the pools wakes that caller, which then gets an
  // exception. It happens outside ModuleLock, as closing connections may take time.
  if (manager) manager->ClearPools();
  // The manager goes with its last user (here, or a caller still inside
  // GetConnection).
}

}  // namespace

TModuleEntry ModuleEntry() { return {"QsSecureConnection", &Initialize, &Finalize}; }

bool PoolsAvailable() { return Available; }

}  // namespace QsSecureConnection
