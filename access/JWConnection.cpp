// The provider-neutral connection: properties, internal transaction,
// internal command and record-set caches, the connection-lost loop.
#include "access/JWConnection.h"

#include <algorithm>

#include <chrono>

#include "access/JWCommand.h"
#include "access/JWRecordSet.h"
#include "access/JWSQLInfo.h"
#include "access/JWTransaction.h"
#include "typemap/MapRules.h"

std::unique_ptr<Exception> TJWConnector::CloneException(const std::exception& e) {
  return std::make_unique<Exception>(e.what());
}

// The option records are made here because Assign, SetProp and GetProp dereference them without a
// null test. The transaction and the mapping rules have to wait for Init: their class comes from
// virtual methods, and during this constructor a call would still reach the base versions, where
// GetTransactionClass ends in AbstractError.
TJWConnection::TJWConnection()
    : HttpOptions(std::make_unique<THttpOptions>()),
      ProxyOptions(std::make_unique<TProxyOptions>()),
      SshOptions(std::make_unique<TSSHOptions>()),
      SslOptions(std::make_unique<TSSLOptions>()) {}

TJWConnection::~TJWConnection() {
  // The cached command and record set may still use the transaction, the
  // dialect and the rules: they go first.
  FreeInternalCache();
  // The order is spelled out because the implicit member destruction runs against the order of
  // declaration. Left to it, InternalTransaction would go before the cached record set and
  // command.
  InternalTransaction.reset();
  SQLInfo.reset();
  SslOptions.reset();
  SshOptions.reset();
  HttpOptions.reset();
  ProxyOptions.reset();
  MapRules.reset();
}

void TJWConnection::Init() {
  // The transaction doubles as the mark that Init has run, so a repeated call changes nothing and
  // keeps the existing transaction and rules.
  if (InternalTransaction) return;
  InternalTransaction = GetTransactionClass().Create();
  InternalTransaction->AddConnection(this);
  MapRules = CreateMapRules();
}

void TJWConnection::FreeInternalCache() {
  TLock guard(Lock);
  InternalRecordSet.reset();
  InternalCommand.reset();
}

// ---- Factories ----

std::unique_ptr<TSQLInfo> TJWConnection::CreateSQLInfo() {
  // The dialect and its lexer are both taken from the provider's command class, so the connection
  // and its commands read SQL text by the same rules. Needs a provider that overrides
  // GetCommandClass.
  const TJWCommandClass& commandClass = GetCommandClass();
  return commandClass.GetSQLInfoClass().Create(&commandClass.GetParserClass());
}

std::unique_ptr<TJWMapRules> TJWConnection::CreateMapRules() { return GetMapRulesClass().Create(); }

void TJWConnection::InitInternalRecordSet(TJWRecordSet* recordSet) {
  // Runs once for each record set CreateInternalRecordSet makes. One taken from the cache does not
  // pass here again, so a user who changes these properties on it should restore them before
  // releasing it.
  recordSet->SetProp(JWProps::prFlatBuffers, Variant(false));
  recordSet->SetProp(JWProps::prLongStrings, Variant(true));
  recordSet->SetProp(JWProps::prFetchAll, Variant(true));
}

// There is no neutral class to answer with, so a provider has to override what it uses. Init
// depends on the transaction class, CreateSQLInfo and the internal commands on the command class,
// and the internal record sets on the record-set class.
const TJWCommandClass& TJWConnection::GetCommandClass() { AbstractError(); }
const TJWRecordSetClass& TJWConnection::GetRecordSetClass() { AbstractError(); }
const TJWTransactionClass& TJWConnection::GetTransactionClass() { AbstractError(); }
const TJWLoaderClass& TJWConnection::GetLoaderClass() { AbstractError(); }
const TJWMetaDataClass& TJWConnection::GetMetaDataClass() { AbstractError(); }

// Asks the base command class, not GetCommandClass(). A provider whose command class names its own
// mapping rules gets them on the connection only by overriding this method or CreateMapRules as
// well.
const TJWMapRulesClass& TJWConnection::GetMapRulesClass() { return TJWCommandClass::Base().GetMapRulesClass(); }

RefPtr<TSharedObject> TJWConnection::CreateObject(TDataType, TObjectType*) { JWAccess::OperationNotSupported(); }

// ---- Connection ----

void TJWConnection::Connect(const std::string&) {
  // The steady clock does not follow changes of the system time, so differences between two such
  // values are reliable; a single value is no calendar time.
  ConnectTime = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  // Connected is not set here; that stays with the provider's override.
  IsValid = true;
}

void TJWConnection::Disconnect() { AbstractError(); }
void TJWConnection::Ping() { AbstractError(); }
void TJWConnection::AssignConnect(TJWConnection*) { AbstractError(); }
bool TJWConnection::CheckIsValid() { AbstractError(); }
std::string TJWConnection::GetServerVersion() { AbstractError(); }
std::string TJWConnection::GetServerVersionFull() { AbstractError(); }
std::string TJWConnection::GetClientVersion() { AbstractError(); }

// Writes the fields directly, so a provider's SetUsername, SetPassword or SetServer is not called.
// The option records are copied by content and each connection keeps its own, but IOHandler is a
// shared pointer that neither side owns, so its object must outlive both. The isolation level, the
// connection timeout, auto-commit and the two reconnect callbacks stay as they were.
void TJWConnection::Assign(const TJWConnection& source) {
  Server = source.Server;
  Username = source.Username;
  Password = source.Password;
  NumericsAsBCD = source.NumericsAsBCD;
  NumericsAsFMTBCD = source.NumericsAsFMTBCD;
  Option47 = source.Option47;
  Option98 = source.Option98;
  OnError = source.OnError;
  IOHandler = source.IOHandler;
  SslOptions->Assign(*source.SslOptions);
  SshOptions->Assign(*source.SshOptions);
  HttpOptions->Assign(*source.HttpOptions);
  ProxyOptions->Assign(*source.ProxyOptions);
}

// The current state is not tested: true on an open connection calls Connect again, so any such
// check belongs in the provider's Connect and Disconnect.
void TJWConnection::SetConnected(bool value) {
  if (value)
    Connect(std::string());
  else
    Disconnect();
}

TSQLInfo& TJWConnection::GetSQLInfo() {
  // Made on first use because CreateSQLInfo needs the provider's virtual methods, which the
  // constructor could not reach.
  if (!SQLInfo) SQLInfo = CreateSQLInfo();
  return *SQLInfo;
}

// Each round asks OnError what to do, then tries to reconnect or stops. Example: the handler sets
// reconnect in round 0 and Connect fails; round 1 starts with reconnect already true, Connect
// succeeds, and with repeatOperation set the method leaves by EFailOver. Without a handler,
// reconnect is false in round 0 and the loop ends at once with fail unchanged.
void TJWConnection::HandleConnectionLost(const Exception& error, bool& fail) {
  int attempt = 0;
  // HandlingError is true while a callback or a reconnect runs, so a connection loss reported from
  // inside one of them returns here at once instead of starting a second loop.
  while (!HandlingError) {
    // From the second round on, trying again is the default. The loop has no limit of its own: the
    // handler ends it by setting reconnect to false. repeatOperation and cause start afresh in
    // every round, so the handler must set them each time, while fail keeps its last value.
    bool reconnect = attempt > 0;
    bool repeatOperation = false;
    TConnLostCause cause = clUnknown;
    if (OnError) {
      HandlingError = true;
      try {
        OnError(error, fail, reconnect, repeatOperation, attempt, cause);
      } catch (...) {
        // The flag must be cleared before the error leaves, or later connection losses would skip
        // the loop.
        HandlingError = false;
        throw;
      }
      HandlingError = false;
    }
    if (reconnect) {
      // The field outlives the call. A true left from an earlier loss would end the loop after a
      // failed attempt.
      Reconnected = false;
      HandlingError = true;
      // The dead link is closed once, before the first attempt. The timeout is set to 1 for that
      // close and put back whether or not Disconnect fails; errors of this step are dropped, since
      // the link is already lost.
      if (attempt == 0) {
        try {
          Variant saved;
          GetProp(JWProps::prConnectionTimeout, saved);
          SetProp(JWProps::prConnectionTimeout, Variant(static_cast<std::int32_t>(1)));
          try {
            Disconnect();
          } catch (...) {
            SetProp(JWProps::prConnectionTimeout, saved);
            throw;
          }
          SetProp(JWProps::prConnectionTimeout, saved);
        } catch (...) {
        }
      }
      try {
        Connect(std::string());
        // Reconnected turns true only after the callback has returned, so an error from
        // OnReconnected counts as a failed attempt, just like one from Connect.
        if (OnReconnected) OnReconnected();
        Reconnected = true;
      } catch (...) {
      }
      HandlingError = false;
      // HandlingError is already false here, so the repeated operation can enter the loop again if
      // the link drops once more.
      if (Reconnected && repeatOperation) throw EFailOver(cause);
      // Counts successful attempts too, but after a success the test at the end of the loop stops
      // it.
      ++attempt;
    } else if (attempt > 0 && !Reconnected && OnReconnectError) {
      // Reached when the handler gives up after at least one failed attempt. OnReconnectError sees
      // GetConnected() as true while it runs; its errors are dropped so that Connected is false
      // afterwards in either case.
      HandlingError = true;
      Connected = true;
      try {
        OnReconnectError();
      } catch (...) {
      }
      HandlingError = false;
      Connected = false;
    }
    if (!reconnect || Reconnected) break;
  }
}

// ---- Internal command and record set ----

std::unique_ptr<TJWCommand> TJWConnection::CreateInternalCommand() {
  std::unique_ptr<TJWCommand> command = GetInternalCommandClass().Create();
  // The connection and the context are set before the hook, so a provider's InitInternalCommand
  // can rely on both. CommandContext is read only now; a later change does not reach a command
  // already made.
  command->SetConnection(this);
  command->Context = CommandContext;
  InitInternalCommand(command.get());
  return command;
}

std::unique_ptr<TJWCommand> TJWConnection::GetInternalCommand() {
  TLock guard(Lock);
  if (InternalCommand) {
    // Moving the command out empties the cache, so the caller is its sole owner and a nested call
    // gets a different command. One that the provider refuses to reuse is freed and replaced.
    if (CanReuseInternalCommand(InternalCommand.get())) return std::move(InternalCommand);
    InternalCommand.reset();
  }
  return CreateInternalCommand();
}

void TJWConnection::ReleaseInternalCommand(std::unique_ptr<TJWCommand>& command) {
  if (!command) return;
  TLock guard(Lock);
  // The first command to come back is kept. With two in use at once, the second one returned is
  // freed.
  if (InternalCommand)
    command.reset();
  else
    InternalCommand = std::move(command);
}

std::unique_ptr<TJWRecordSet> TJWConnection::CreateInternalRecordSet() {
  std::unique_ptr<TJWRecordSet> recordSet = GetRecordSetClass().Create();
  recordSet->SetConnection(this);
  InitInternalRecordSet(recordSet.get());
  return recordSet;
}

std::unique_ptr<TJWRecordSet> TJWConnection::GetInternalRecordSet() {
  TLock guard(Lock);
  if (InternalRecordSet) {
    if (CanReuseInternalRecordSet(InternalRecordSet.get())) return std::move(InternalRecordSet);
    InternalRecordSet.reset();
  }
  return CreateInternalRecordSet();
}

void TJWConnection::ReleaseInternalRecordSet(std::unique_ptr<TJWRecordSet>& recordSet) {
  if (!recordSet) return;
  // Closing happens before the lock is taken, so a slow close does not block other threads at the
  // cache. A record set whose close failed is freed and never cached.
  try {
    recordSet->Close();
  } catch (...) {
    recordSet.reset();
    throw;
  }
  TLock guard(Lock);
  if (InternalRecordSet)
    recordSet.reset();
  else
    InternalRecordSet = std::move(recordSet);
}

void TJWConnection::ExecuteSQL(const std::string& sql) {
  std::unique_ptr<TJWCommand> command = GetInternalCommand();
  try {
    command->SetSQL(sql);
    command->Execute();
  } catch (...) {
    // The command goes back even after an error, and its next user replaces the SQL text.
    // OpenRecordSet, by contrast, frees a record set that failed.
    ReleaseInternalCommand(command);
    throw;
  }
  ReleaseInternalCommand(command);
}

std::unique_ptr<TJWRecordSet> TJWConnection::OpenRecordSet(const std::string& sql) {
  std::unique_ptr<TJWRecordSet> recordSet = GetInternalRecordSet();
  try {
    recordSet->SetSQL(sql);
    recordSet->Open();
  } catch (...) {
    // After a failed Open its state is uncertain, so it is not offered for reuse.
    recordSet.reset();
    throw;
  }
  if (recordSet->GetRecordCount() == 0) {
    // The release closes the record set first, so an error from that close reaches the caller
    // instead of the null result.
    ReleaseInternalRecordSet(recordSet);
    return nullptr;
  }
  return recordSet;
}

// ---- Properties ----

bool TJWConnection::SetProp(int prop, const Variant& value) {
  using namespace JWProps;
  // A provider handles its own codes first and passes the rest here. User, password, server and
  // isolation level go through the virtual setters so that overrides see them; the other codes
  // only store a value and do not touch an open link.
  switch (prop) {
    case prUsername: SetUsername(VarToStr(value)); return true;
    case prPassword: SetPassword(VarToStr(value)); return true;
    case prServer: SetServer(VarToStr(value)); return true;
    // Negative values become 0, so -5 selects the client's own limit.
    case prConnectionTimeout: ConnectionTimeout = std::max(0, value.AsInteger()); return true;
    case prAutoCommit: Option5 = value.AsBoolean(); return true;
    case prConvertEOL: ConvertEOL = value.AsBoolean(); return true;
    case prKeepServerInfo: KeepServerInfo = value.AsBoolean(); return true;
    case prIsolationLevel:
      // Narrowed to one byte without a range check here (258 becomes 2), so the caller must pass a
      // valid level.
      SetIsolationLevel(static_cast<TJWIsolationLevel>(static_cast<std::uint8_t>(value.AsInteger())));
      return true;
    // Accepted without being stored. A provider that has a database name or port must take these
    // codes before calling the base.
    case prDatabase:
    case prPort: return true;
    case prNumericsAsBCD: NumericsAsBCD = value.AsBoolean(); return true;
    case prNumericsAsFMTBCD: NumericsAsFMTBCD = value.AsBoolean(); return true;
    case prDefaultSortType: DefaultSortType = static_cast<std::uint8_t>(value.AsInteger()); return true;
    case prConnectionOption47: Option47 = value.AsBoolean(); return true;
    case prHttpEnabled: HttpOptions->Enabled = value.AsBoolean(); return true;
    case prHttpUrl: HttpOptions->Url = VarToStr(value); return true;
    case prHttpUsername: HttpOptions->Username = VarToStr(value); return true;
    case prHttpPassword: HttpOptions->Password = VarToStr(value); return true;
    case prHttpTrustServerCertificate: HttpOptions->TrustServerCertificate = value.AsBoolean(); return true;
    case prProxyHostname: ProxyOptions->Hostname = VarToStr(value); return true;
    case prProxyPort: ProxyOptions->Port = value.AsInteger(); return true;
    case prProxyUsername: ProxyOptions->Username = VarToStr(value); return true;
    case prProxyPassword: ProxyOptions->Password = VarToStr(value); return true;
    case prProxySocksVersion: ProxyOptions->SocksVersion = static_cast<TJWSocksVersion>(static_cast<std::uint8_t>(value.AsInteger())); return true;
    case prProxyResolveDNS: ProxyOptions->ResolveDNS = value.AsBoolean(); return true;
    case prUseSsl: SslOptions->Enabled = value.AsBoolean(); return true;
    case prSslCA: SslOptions->CA = VarToStr(value); return true;
    case prSslCert: SslOptions->Cert = VarToStr(value); return true;
    case prSslKey: SslOptions->Key = VarToStr(value); return true;
    case prSslCipher: SslOptions->Cipher = VarToStr(value); return true;
    case prSslIgnoreServerCertificateValidity: SslOptions->IgnoreServerCertificateValidity = value.AsBoolean(); return true;
    case prSslIgnoreServerCertificateConstraints: SslOptions->IgnoreServerCertificateConstraints = value.AsBoolean(); return true;
    case prSslTrustServerCertificate: SslOptions->TrustServerCertificate = value.AsBoolean(); return true;
    case prSslIgnoreServerCertificateInsecurity: SslOptions->IgnoreServerCertificateInsecurity = value.AsBoolean(); return true;
    case prSshEnabled: SshOptions->Enabled = value.AsBoolean(); return true;
    case prSshHostname: SshOptions->Hostname = VarToStr(value); return true;
    case prSshPort: SshOptions->Port = value.AsInteger(); return true;
    case prSshUsername: SshOptions->Username = VarToStr(value); return true;
    case prSshPassword: SshOptions->Password = VarToStr(value); return true;
    case prSshClientKey: SshOptions->ClientKey = VarToStr(value); return true;
    case prSshServerKey: SshOptions->ServerKey = VarToStr(value); return true;
    case prSshPath: SshOptions->Path = VarToStr(value); return true;
    case prSshClientKeyPassword: SshOptions->ClientKeyPassword = VarToStr(value); return true;
    case prConnectionOption98: Option98 = static_cast<std::uint8_t>(value.AsInteger()); return true;
    default: JWAccess::UnknownProp(prop);
  }
}

bool TJWConnection::GetProp(int prop, Variant& value) {
  using namespace JWProps;
  // Not the full mirror of SetProp: the end-of-line, server-info, BCD, sort-type, database and
  // port codes can be set but not read here, and reading them ends in UnknownProp unless a
  // provider answers first.
  switch (prop) {
    case prUsername: value = Variant(Username); return true;
    case prPassword: value = Variant(Password); return true;
    case prServer: value = Variant(Server); return true;
    case prConnectionTimeout: value = Variant(ConnectionTimeout); return true;
    // Fixed answers with no field behind them; SetProp does not accept these two codes.
    case prMaxStringSize:
    case prConnectionValue35: value = Variant(static_cast<std::int32_t>(0)); return true;
    case prAutoCommit: value = Variant(Option5); return true;
    // Answered as a 64-bit integer, as is Option98, while the SOCKS version comes back as a 32-bit
    // one. A caller that tests the variant's type must expect both.
    case prIsolationLevel: value = Variant(static_cast<std::int64_t>(IsolationLevel)); return true;
    case prConnectionOption47: value = Variant(Option47); return true;
    case prHttpEnabled: value = Variant(HttpOptions->Enabled); return true;
    case prHttpUrl: value = Variant(HttpOptions->Url); return true;
    case prHttpUsername: value = Variant(HttpOptions->Username); return true;
    case prHttpPassword: value = Variant(HttpOptions->Password); return true;
    case prHttpTrustServerCertificate: value = Variant(HttpOptions->TrustServerCertificate); return true;
    case prProxyHostname: value = Variant(ProxyOptions->Hostname); return true;
    case prProxyPort: value = Variant(ProxyOptions->Port); return true;
    case prProxyUsername: value = Variant(ProxyOptions->Username); return true;
    case prProxyPassword: value = Variant(ProxyOptions->Password); return true;
    case prProxySocksVersion: value = Variant(static_cast<std::int32_t>(ProxyOptions->SocksVersion)); return true;
    case prProxyResolveDNS: value = Variant(ProxyOptions->ResolveDNS); return true;
    case prUseSsl: value = Variant(SslOptions->Enabled); return true;
    case prSslCA: value = Variant(SslOptions->CA); return true;
    case prSslCert: value = Variant(SslOptions->Cert); return true;
    case prSslKey: value = Variant(SslOptions->Key); return true;
    case prSslCipher: value = Variant(SslOptions->Cipher); return true;
    case prSslIgnoreServerCertificateValidity: value = Variant(SslOptions->IgnoreServerCertificateValidity); return true;
    case prSslIgnoreServerCertificateConstraints: value = Variant(SslOptions->IgnoreServerCertificateConstraints); return true;
    case prSslTrustServerCertificate: value = Variant(SslOptions->TrustServerCertificate); return true;
    case prSslIgnoreServerCertificateInsecurity: value = Variant(SslOptions->IgnoreServerCertificateInsecurity); return true;
    case prSshEnabled: value = Variant(SshOptions->Enabled); return true;
    case prSshHostname: value = Variant(SshOptions->Hostname); return true;
    case prSshPort: value = Variant(SshOptions->Port); return true;
    case prSshUsername: value = Variant(SshOptions->Username); return true;
    case prSshPassword: value = Variant(SshOptions->Password); return true;
    case prSshClientKey: value = Variant(SshOptions->ClientKey); return true;
    case prSshServerKey: value = Variant(SshOptions->ServerKey); return true;
    case prSshPath: value = Variant(SshOptions->Path); return true;
    case prSshClientKeyPassword: value = Variant(SshOptions->ClientKeyPassword); return true;
    case prConnectionOption98: value = Variant(static_cast<std::int64_t>(Option98)); return true;
    default: JWAccess::UnknownProp(prop);
  }
}
