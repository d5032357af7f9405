// Client connections of the HTTP client and their pool.
//
// TQsVersion, TQsNetworkCredential and TQsWebProxy are small value classes;
// TQsSecureConnectionParameters describes one secure or plain connection,
// and its Equals decides which pool a connection belongs to: two parameter
// sets share a pool only when they reach the same server the same way and,
// for TLS, with equal security settings.
//
// TQsSecureConnection is one connection: a TLS client (through the
// registered TLS engine, net/QsSSLEngine.h), a transport over an
// application's I/O handler (TJWVioHandler) that carries TLS itself, or a
// plain TCP transport. It is reference-counted (TJWWebHandler) and held
// through RefPtr; Close and Disconnect act once.
//
// The process-wide pool manager keeps one pool per parameter set. A pool
// lends connections out (at most MaxPoolSize in use plus idle; a lent
// connection is held by its borrower only, the pool holds the idle ones),
// takes them back while they are usable, and is trimmed every 30 seconds by the
// manager's validation thread. A lent connection keeps its pool alive, so a
// pool that was cleared away meanwhile is never touched after it is gone:
// the connection is disposed of when it comes back. Clearing the pools (and
// unloading the library) never waits for callers: callers blocked waiting
// for a free slot of a cleared pool wake up and fail.
//
// Lock order: the module lock (only to find the manager), the manager's
// lock, a pool's callers' lock, its ring lock, its count lock; a pool's
// stamp lock alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/QsPersistent.h"
#include "net/QsSSLEngine.h"
#include "net/QsVioTcp.h"
#include "rtl/Stream.h"

// ---- Parameter classes ----

// A version number; Build and Revision -1 when absent.
class TQsVersion : public TQsPersistent {
 public:
  TQsVersion() = default;
  TQsVersion(int major, int minor, int build = -1, int revision = -1)
      : Major(major), Minor(minor), Build(build), Revision(revision) {}
  std::unique_ptr<TQsPersistent> Clone() const override { return std::make_unique<TQsVersion>(*this); }
  void Assign(const TQsPersistent* source) override;
  bool IsEqual(const TQsVersion& other) const;
  // "Major.Minor", then ".Build" and ".Revision" when they are 0 or more.
  std::string ToText() const;
  // "M.m", "M.m.b" or "M.m.b.r" with decimal parts of at most 134217727
  // ("1." is 1.0, ".5" is 0.5); anything else raises EConvertError
  // "Invalid version format".
  void Parse(const std::string& text);

  int Major = 0;
  int Minor = 0;
  int Build = -1;
  int Revision = -1;
};

enum TQsWebAuthenticationType { watBasic, watDigest, watOther };

class TQsNetworkCredential : public TQsPersistent {
 public:
  std::unique_ptr<TQsPersistent> Clone() const override { return std::make_unique<TQsNetworkCredential>(*this); }
  void Assign(const TQsPersistent* source) override;

  TQsWebAuthenticationType AuthenticationType = watBasic;
  std::string Domain;
  std::string Password;
  std::string UserName;
};

// A web proxy (empty Address: none); owns its credentials.
class TQsWebProxy : public TQsPersistent {
 public:
  TQsWebProxy() = default;
  TQsWebProxy(const TQsWebProxy& other) : TQsPersistent(other) { Assign(&other); }
  std::unique_ptr<TQsPersistent> Clone() const override { return std::make_unique<TQsWebProxy>(*this); }
  // Copies Address, Port, SocksVersion and the credentials into the own
  // credential object.
  void Assign(const TQsPersistent* source) override;
  TQsNetworkCredential& GetCredentials() { return Credentials; }
  void SetCredentials(const TQsNetworkCredential& value) { Credentials.Assign(&value); }

  std::string Address;
  int Port = 8080;
  TJWSocksVersion SocksVersion = svNoSocks;

 private:
  TQsNetworkCredential Credentials;
};

// The settings of one connection. SSLOptions exists when a TLS engine is
// registered (it makes the object) or after assigning from a parameter set
// that has one. IOHandler (not owned) is an application's own I/O handler:
// when it is set, a secure connection runs over it (with HandlerSSLOptions)
// instead of the TLS engine.
class TQsSecureConnectionParameters : public TQsPersistent {
 public:
  TQsSecureConnectionParameters();
  TQsSecureConnectionParameters(const TQsSecureConnectionParameters& other);
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Copies every field; the option objects are assigned into the own ones.
  void Assign(const TQsPersistent* source) override;
  // The pool key: false for null; otherwise MinPoolSize, MaxPoolSize,
  // ConnectionLifetime, ConnectionGroupName, BindAddress, HostName, Port,
  // IPVersion, the proxy's Hostname, Port, Username, Password and
  // SocksVersion, UserAgent and IsSecure must agree (texts compared without
  // regard to case), and for a secure connection the TLS settings too (the
  // engine's options, or the I/O handler and its TSSLOptions). Timeout and
  // ResolveDNS take no part.
  bool Equals(const TQsSecureConnectionParameters* other) const;

  TProxyOptions ProxyOptions;
  std::unique_ptr<IQsSSLClientOptions> SSLOptions;
  int MinPoolSize = 0;
  int MaxPoolSize = 100;
  int ConnectionLifetime = 0;  // milliseconds since connect; 0: no limit
  std::string ConnectionGroupName;
  std::string UserAgent;
  std::string BindAddress;
  std::string HostName;
  int Port = 0;
  TIPVersion IPVersion = ivIPv4;
  int Timeout = 0;  // seconds
  bool IsSecure = false;
  TJWIOHandler* IOHandler = nullptr;
  TSSLOptions HandlerSSLOptions;
};

class TQsConnectionPool;

// ---- Connection ----

class TQsSecureConnection : public TJWWebHandler {
 public:
  // A new connection without transport, held by the answered reference.
  static RefPtr<TQsSecureConnection> New() { return RefPtr<TQsSecureConnection>(new TQsSecureConnection()); }

  // Creates the TLS client (secure) or the TCP transport (plain), sets the
  // time-out and binds to BindAddress. A second Open raises "Secure
  // connection is already created".
  void Open(const TQsSecureConnectionParameters& parameters);
  // For an already open transport (taken over): null raises "Invalid input
  // arguments". Secure: TLS runs on it. No bind.
  void OpenOnVio(const TQsSecureConnectionParameters& parameters, std::unique_ptr<TJWVio> vio);
  void Bind(const std::string& address);
  // Connects; a token (may be null) can abort the transport's connect.
  void Connect(TQsCancellationToken* token = nullptr);
  // Acts once (also after Disconnect). A pooled connection goes back to its
  // pool, which disposes of it; otherwise the TLS client disconnects or the
  // transport closes.
  void Close();
  // Acts once, never through the pool.
  void Disconnect();
  // Hands a pooled connection back without closing; the pool keeps it (a
  // reference of its own) when it is still usable.
  void ReturnToPool();

  // ---- TJWWebHandler ----
  // Transport failures raise SocketException with its text and code.
  void Write(const std::uint8_t* buffer, int count) override;
  bool GetConnected() override;
  [[noreturn]] void RaiseLastError() override;
  // Whether the last read that gave nothing failed (a transport or TLS
  // error is stored, which RaiseLastError raises) rather than met the
  // peer's orderly close.
  bool HasReadError();
  int Read(std::uint8_t* buffer, int count) override;
  bool DataAvailable(int timeoutMs) override;

  bool UpdateConnected();
  bool GetIsSecure();
  void SetIsSecure(bool value);
  // Null for a plain connection.
  const IQsSSLSessionInfo* GetSessionInfo();
  // EQsError seInvalidInputArgs / seConnectionNotSecure.
  void SetSessionInfo(const IQsSSLSessionInfo* info);
  // Takes over source's resumable TLS session (seInvalidInputArgs,
  // seConnectionNotSecure, seSourceConnectionNotSecure).
  void CopySession(TQsSecureConnection* source);
  void Renegotiate();
  void SetTimeout(int seconds);
  void SetSocketOption(int level, int name, int value);
  std::string GetLocalAddress();
  int GetLocalPort();
  std::string GetRemoteAddress();
  int GetRemotePort();
  TQsNotifyEvent GetOnClose();
  void SetOnClose(TQsNotifyEvent handler);
  // Stored and handed to the TLS client or the transport (asynchronous
  // receiving on exactly while a handler is set).
  void SetOnAsyncReceive(TQsNotifyEvent handler);
  void SetDisableCloseSocketOnShutdownAlert(bool value);

  std::uint64_t GetConnectTick() const { return ConnectTick; }
  TJWVio* GetTransport() { return Transport.get(); }

 protected:
  TQsSecureConnection() = default;
  ~TQsSecureConnection() override;

 private:
  friend class TQsConnectionPool;

  void CreateSSLClient(const TQsSecureConnectionParameters& parameters);
  static std::unique_ptr<TJWVio> HandlerTransport(const TQsSecureConnectionParameters& parameters);
  // Disconnects the TLS client or closes the transport.
  void ShutDownChannel();
  // Sets the closed flag; answers whether this call did.
  bool MarkClosed();

  TCriticalSection OpenLock;
  std::unique_ptr<TJWVio> Transport;
  std::unique_ptr<IQsSSLClient> SSLClient;
  bool DisableCloseSocketOnShutdownAlert = false;
  bool IsSecure = false;
  std::uint64_t ConnectTick = 0;
  int PoolVersion = 0;
  std::shared_ptr<TQsConnectionPool> Pool;  // while lent out
  std::atomic<bool> Connected{false};
  std::atomic<bool> Closed{false};
  bool HasAsyncHandler = false;
};

// A connection as a stream without position or size.
class TQsSecureConnectionStream : public TStream {
 public:
  // connection must not be null (assertion); not owned.
  explicit TQsSecureConnectionStream(TQsSecureConnection* connection);
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  std::int64_t GetSize() override { return 0; }

 private:
  TQsSecureConnection* Connection;
};

// ---- Pool ----

class TQsConnectionPoolManager;

class TQsConnectionPool : public std::enable_shared_from_this<TQsConnectionPool> {
 public:
  // A copy of the parameters; the manager that made it is not kept.
  TQsConnectionPool(TQsConnectionPoolManager* manager, const TQsSecureConnectionParameters& parameters);
  ~TQsConnectionPool();
  TQsConnectionPool(const TQsConnectionPool&) = delete;
  TQsConnectionPool& operator=(const TQsConnectionPool&) = delete;

  // Lends an idle connection or a new opened one (not yet connected); waits
  // while MaxPoolSize are in use. "Maximum connections reached in pool"
  // when no slot frees in time; "Connection pool is closed" once the pool
  // was cleared away.
  RefPtr<TQsSecureConnection> GetConnection();
  // Takes a lent connection back: kept idle when its lifetime allows, it is
  // connected and (re)validated, and the pool is still in use; otherwise
  // disposed of. Answers whether it was kept.
  bool PutConnection(TQsSecureConnection* connection);
  // In use plus idle.
  int GetCount();
  // Every idle connection is tested again before its next use.
  void Invalidate() { ++Version; }
  // The periodic trim.
  void Validate();
  // Cleared away: idle connections are disposed of, waiting callers wake
  // and fail, later returns dispose.
  void Retire();

  const TQsSecureConnectionParameters& GetParameters() const { return *Parameters; }
  int GetVersion() const { return Version; }
  int GetIdleCount();
  int GetInUseCount();

 private:
  friend class TQsConnectionPoolManager;
  friend class TQsSecureConnection;

  bool TakeIdle(RefPtr<TQsSecureConnection>& connection, int& stamp, bool count);
  void PushIdle(RefPtr<TQsSecureConnection> connection, int stamp);
  void IncInUse();
  void DecInUse();
  // Closes the connection and drops the given reference.
  void DisposeConnection(RefPtr<TQsSecureConnection> connection, bool keepCount);
  void DisposeAll();
  RefPtr<TQsSecureConnection> CreateConnection();
  bool IsLifetimeOk(TQsSecureConnection* connection) const;
  bool Revalidate(TQsSecureConnection* connection);
  // A lent connection freed without coming back gives its slot free.
  void ForgetLent();

  std::unique_ptr<TQsSecureConnectionParameters> Parameters;
  const int Capacity;
  std::mutex CallersLock;
  int CallerCount = 0;  // guarded by the manager's lock
  std::mutex RingLock;
  std::vector<RefPtr<TQsSecureConnection>> Ring;
  std::vector<int> Stamps;
  int IdleCount = 0;
  int Head = 0;
  int Tail = 0;
  std::mutex StampLock;
  int PutCounter = 0;
  int History[8] = {0};
  int Surplus = 0;
  std::atomic<int> Version{0};
  TEvent ReleaseEvent{true, true};
  std::mutex CountLock;
  int InUse = 0;
  std::atomic<bool> Retired{false};
};

class TQsValidateThread;

class TQsConnectionPoolManager {
 public:
  static constexpr int ValidationPeriodMs = 30000;

  TQsConnectionPoolManager();
  ~TQsConnectionPoolManager();
  TQsConnectionPoolManager(const TQsConnectionPoolManager&) = delete;
  TQsConnectionPoolManager& operator=(const TQsConnectionPoolManager&) = delete;

  // An open (not necessarily connected) connection from the pool of the
  // parameters, made on first use together with the process-wide manager.
  // Raises "Connection pools are closed" while the library unloads.
  static RefPtr<TQsSecureConnection> GetConnection(const TQsSecureConnectionParameters& parameters);
  // Clears the pools of the process-wide manager, when there is one.
  static void Clear();
  // The process-wide manager (null when none was made).
  static std::shared_ptr<TQsConnectionPoolManager> Current();

  // The pool of equal parameters (made when needed), its caller count + 1.
  std::shared_ptr<TQsConnectionPool> GetPool(const TQsSecureConnectionParameters& parameters);
  void ReleasePool(const std::shared_ptr<TQsConnectionPool>& pool);
  RefPtr<TQsSecureConnection> GetPoolConnection(const std::shared_ptr<TQsConnectionPool>& pool);
  // Retires and drops every pool at once (see the file comment).
  void ClearPools();
  // One validation pass (the validation thread runs it every 30 s): every
  // pool is validated, and pools without callers and connections go.
  void ValidatePools(const std::function<bool()>& terminated = nullptr);
  int GetPoolCount();

 private:
  TCriticalSection Lock;
  std::vector<std::shared_ptr<TQsConnectionPool>> Pools;
  std::unique_ptr<TQsValidateThread> Thread;
};

namespace QsSecureConnection {

// Start-up entry: pools are available after it started; its finalisation
// frees the process-wide manager (stopping its validation thread) without
// waiting for callers.
TModuleEntry ModuleEntry();
// Whether the pools are available (between start-up and unload).
bool PoolsAvailable();

}  // namespace QsSecureConnection
