// The provider-neutral server connection of the data-access core.
//
// TJWConnection keeps what is not server-specific: user, password and
// server texts, one internal transaction that all commands of the
// connection share unless given another, the lazily made SQL dialect object,
// the data-type mapping rules, four transport-option records, a one-entry
// cache each for an internal command and an internal record set (used for a
// provider's own queries), the connection-lost loop, and the core property
// codes 1-98. A provider derives its connection and overrides connect,
// disconnect, ping, version queries and the class factories.
//
// Connections are made with TJWConnection::New<T>(): after construction it
// runs Init, which creates the internal transaction (of the provider's
// transaction class) and the mapping rules (CreateMapRules), so both exist
// from then on and the transaction lists this connection.
//
// Guarantees: the two caches are taken and returned under the connection's
// lock; teardown frees the cached command and record set first, before the
// transaction, dialect, options and rules they may use. A provider's
// destructor disconnects (the base cannot call the provider's Disconnect
// once the provider part is gone). A property code no class of the chain
// handles fails an assertion naming the code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "access/JWAccess.h"
#include "access/JWServices.h"
#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/Sync.h"
#include "rtl/Variant.h"

class TSharedObject;
class TObjectType;

// Raised by the connection-lost loop after a successful reconnect when the
// handler asked to repeat the interrupted operation (Cause names it); it is
// a request, not an error, and has an empty message.
class EFailOver : public Exception {
 public:
  explicit EFailOver(TConnLostCause cause) : Exception(""), Cause(cause) {}
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<EFailOver>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
  TConnLostCause Cause;
};

// Error handler of the connection-lost loop.
using TJWErrorEvent = std::function<void(const Exception& error, bool& fail, bool& reconnect,
                                         bool& repeatOperation, int attempt, TConnLostCause& cause)>;

// An abstract class with an owner (no class of the system derives from it).
class TJWConnector : public TObject {
 public:
  explicit TJWConnector(TObject* owner) : Owner(owner) {}
  // A plain exception carrying the message of e.
  virtual std::unique_ptr<Exception> CloneException(const std::exception& e);
  virtual std::string GetText() { return std::string(); }

  TObject* Owner;
};

class TJWConnection : public TObject {
 public:
  TJWConnection();
  ~TJWConnection() override;
  TJWConnection(const TJWConnection&) = delete;
  TJWConnection& operator=(const TJWConnection&) = delete;

  // Builds a connection of class T and runs its Init.
  template <class T, class... Args>
  static std::unique_ptr<T> New(Args&&... args) {
    std::unique_ptr<T> connection(new T(std::forward<Args>(args)...));
    connection->Init();
    return connection;
  }
  // Second construction step (New calls it once): the internal
  // transaction and the mapping rules.
  virtual void Init();

  // ---- Factories ----
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  virtual std::unique_ptr<TJWMapRules> CreateMapRules();
  virtual const TJWCommandClass& GetInternalCommandClass() { return GetCommandClass(); }
  virtual bool CanReuseInternalCommand(TJWCommand* /*command*/) { return true; }
  virtual void InitInternalCommand(TJWCommand* /*command*/) {}
  virtual bool CanReuseInternalRecordSet(TJWRecordSet* /*recordSet*/) { return true; }
  // Property 15 false, 14 true, 12 true.
  virtual void InitInternalRecordSet(TJWRecordSet* recordSet);
  // Abstract: the provider's classes.
  virtual const TJWCommandClass& GetCommandClass();
  virtual const TJWRecordSetClass& GetRecordSetClass();
  virtual const TJWTransactionClass& GetTransactionClass();
  virtual const TJWLoaderClass& GetLoaderClass();
  virtual const TJWMetaDataClass& GetMetaDataClass();
  // The base command class's mapping-rules class.
  virtual const TJWMapRulesClass& GetMapRulesClass();
  // Raises "Operation is not supported by the database".
  virtual RefPtr<TSharedObject> CreateObject(TDataType dataType, TObjectType* objectType);

  // ---- Connection ----
  // The connection-lost loop; a provider calls it with fail true.
  virtual void HandleConnectionLost(const Exception& error, bool& fail);
  // Records ConnectTime and sets IsValid; providers call it after opening.
  virtual void Connect(const std::string& connectString);
  virtual void Disconnect();
  virtual void Ping();
  virtual void Assign(const TJWConnection& source);
  virtual void AssignConnect(TJWConnection* source);
  virtual TJWTransaction* GetInternalTransaction() { return InternalTransaction.get(); }
  virtual void SetIsolationLevel(TJWIsolationLevel value) { IsolationLevel = value; }
  virtual void SetUsername(const std::string& value) { Username = value; }
  virtual void SetPassword(const std::string& value) { Password = value; }
  virtual void SetServer(const std::string& value) { Server = value; }
  virtual bool CheckIsValid();
  // Asks the server to stop the request of this connection that runs now
  // on another thread (a commit, a query, a fetch); safe to call from
  // another thread while the connection is in use. Does nothing here.
  virtual void CancelRequest() {}
  // Withdraws a cancel request that reached no running request, so that it
  // cannot stop the connection's next request. Called on the thread that
  // uses the connection, after CancelRequest has returned. Does nothing here.
  virtual void ClearCancelRequest() {}
  // Closes the link at once, so that a call blocked on a server that no
  // longer answers returns (with a lost-link error); safe from another
  // thread. Does nothing here.
  virtual void AbortConnection() {}
  // An execution scope spans one execution as the application sees it:
  // its execute requests, the reading of their counts and outputs, and the
  // commit that follows in auto-commit mode. From the first request in it
  // that changes data (an execution without a result set) until the
  // outermost scope closes, an application's cancel (CancelRequest of a
  // command, unbounded) is not sent, so that no cancel fails a request
  // after the work took effect on the server. Opened and closed by the
  // thread that uses the connection; scopes nest. Nothing here.
  virtual void OpenExecutionScope() {}
  virtual void CloseExecutionScope() noexcept {}
  // Whether an execution without a result set succeeded on the server in
  // the open scope (its work is in the transaction). False here.
  virtual bool ExecutedInScope() const { return false; }
  virtual std::string GetServerVersion();
  virtual std::string GetServerVersionFull();
  virtual std::string GetClientVersion();
  virtual std::int32_t GetQueryValue() { return 0; }
  virtual bool GetQueryFlagA() { return true; }
  virtual bool GetQueryFlagB() { return false; }
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);

  // ---- Non-virtual operations ----
  TSQLInfo& GetSQLInfo();
  TJWMapRules& GetMapRules() const { return *MapRules; }
  bool GetConnected() const { return Connected; }
  // True: Connect(""); false: Disconnect().
  void SetConnected(bool value);
  const std::string& GetUsername() const { return Username; }
  const std::string& GetPassword() const { return Password; }
  const std::string& GetServer() const { return Server; }
  TJWIsolationLevel GetIsolationLevel() const { return IsolationLevel; }

  std::unique_ptr<TJWCommand> CreateInternalCommand();
  // Takes the cached command (when reusable) or makes a new one.
  std::unique_ptr<TJWCommand> GetInternalCommand();
  // Caches the command when the cache is free, else frees it; command is
  // null afterwards.
  void ReleaseInternalCommand(std::unique_ptr<TJWCommand>& command);
  std::unique_ptr<TJWRecordSet> CreateInternalRecordSet();
  std::unique_ptr<TJWRecordSet> GetInternalRecordSet();
  // Closes the record set, then caches or frees it; a failing close frees
  // it and the error passes on. recordSet is null afterwards.
  void ReleaseInternalRecordSet(std::unique_ptr<TJWRecordSet>& recordSet);
  // Executes sql on an internal command.
  void ExecuteSQL(const std::string& sql);
  // Opens sql on an internal record set; null when it has no rows (the
  // record set then goes back to the cache). Hand a returned record set
  // back with ReleaseInternalRecordSet.
  std::unique_ptr<TJWRecordSet> OpenRecordSet(const std::string& sql);

  TSSLOptions& GetSslOptions() { return *SslOptions; }
  TSSHOptions& GetSshOptions() { return *SshOptions; }
  THttpOptions& GetHttpOptions() { return *HttpOptions; }
  TProxyOptions& GetProxyOptions() { return *ProxyOptions; }

  // ---- Fields other classes read and write ----
  TJWErrorEvent OnError;
  std::function<void()> OnReconnectError;
  std::function<void()> OnReconnected;
  std::int64_t ConnectTime = 0;       // monotonic milliseconds at the last Connect
  bool OwnsNativeHandle = true;
  bool ConvertEOL = false;            // property 16
  bool IsValid = true;
  bool KeepServerInfo = false;        // property 19
  bool NumericsAsBCD = false;         // property 27
  bool NumericsAsFMTBCD = false;      // property 28
  std::uint8_t DefaultSortType = 0;   // property 34
  TObject* IOHandler = nullptr;       // not owned
  void* CommandContext = nullptr;     // provider's; copied into internal commands

 protected:
  // Frees the cached internal record set and command (teardown, first).
  void FreeInternalCache();

  std::unique_ptr<TSQLInfo> SQLInfo;
  std::unique_ptr<TJWMapRules> MapRules;
  std::unique_ptr<TJWCommand> InternalCommand;
  std::unique_ptr<TJWRecordSet> InternalRecordSet;
  TCriticalSection Lock;
  std::unique_ptr<TJWTransaction> InternalTransaction;
  bool Connected = false;
  std::string Username;
  std::string Password;
  std::string Server;
  bool Option5 = false;               // property 5
  TJWIsolationLevel IsolationLevel = ilReadCommitted;
  bool Option47 = true;               // property 47
  std::uint8_t Option98 = 0;          // property 98
  std::int32_t ConnectionTimeout = 0;  // seconds an attach may take; 0: the client's own limit
  bool HandlingError = false;
  bool Reconnected = false;
  std::unique_ptr<THttpOptions> HttpOptions;
  std::unique_ptr<TProxyOptions> ProxyOptions;
  std::unique_ptr<TSSHOptions> SshOptions;
  std::unique_ptr<TSSLOptions> SslOptions;
};

// An execution scope of a connection (TJWConnection::OpenExecutionScope)
// from construction to destruction.
class TJWExecutionScope {
 public:
  explicit TJWExecutionScope(TJWConnection& connection) : Connection(connection) { Connection.OpenExecutionScope(); }
  ~TJWExecutionScope() { Connection.CloseExecutionScope(); }
  TJWExecutionScope(const TJWExecutionScope&) = delete;
  TJWExecutionScope& operator=(const TJWExecutionScope&) = delete;
  // TJWConnection::ExecutedInScope.
  bool Executed() const { return Connection.ExecutedInScope(); }

 private:
  TJWConnection& Connection;
};

