// A stand-in provider for the connection-handle tests: an access-layer
// connection and transaction that record every server call in a shared log
// and can be told to fail, a server key table in the manner of a provider's
// builder (Server, Database, User ID/UID, Password/PWD, Port), an ODBC
// builder that carries it plus the ReadOnly key, and an environment class
// whose connections use them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/JWConnection.h"
#include "access/JWParser.h"
#include "access/JWSQLInfo.h"
#include "access/JWTransaction.h"
#include "base/QsTypes.h"
#include "driver/ODBC_Connection.h"
#include "driver/ODBC_Consts.h"

namespace ConnTest {

struct TServerLog {
  std::vector<std::string> Calls;
  int FailConnect = 0;  // 1: EJWError, 2: another exception
  std::string Joined() const {
    std::string text;
    for (const std::string& call : Calls) text += (text.empty() ? "" : ",") + call;
    return text;
  }
};

class TLogTransaction : public TJWTransaction {
 public:
  explicit TLogTransaction(TServerLog* log) : Log(log) {}
  void StartTransaction() override {
    Active = true;
    Log->Calls.push_back(std::string("START") + (ReadOnly ? "-RO" : "") + "-" + std::to_string(IsolationLevel));
  }
  void Commit() override {
    Active = false;
    Log->Calls.push_back("COMMIT");
  }
  void Rollback() override {
    Active = false;
    Log->Calls.push_back("ROLLBACK");
  }
  void CommitRetaining() override { Log->Calls.push_back("COMMIT-RETAINING"); }
  TServerLog* Log;
};

class TLogConnection : public TJWConnection {
 public:
  explicit TLogConnection(TServerLog* log) : Log(log) {}
  ~TLogConnection() override {
    if (Connected) Disconnect();
  }
  const TJWCommandClass& GetCommandClass() override { return TJWCommandClass::Base(); }
  // Identifiers as the general SQL lexer reads them (mixed case).
  std::unique_ptr<TSQLInfo> CreateSQLInfo() override { return std::make_unique<TSQLInfo>(&TSQLParser::Class()); }
  const TJWTransactionClass& GetTransactionClass() override {
    Class.Log = Log;
    return Class;
  }
  void Connect(const std::string& text) override {
    if (Log->FailConnect == 1) throw EJWError(335544721, "Unable to complete network request to host \"nowhere\"");
    if (Log->FailConnect == 2) throw Exception("Client library is not supported");
    Log->Calls.push_back("CONNECT server=" + Server + " db=" + Database + " user=" + Username + " pw=" + Password);
    Connected = true;
    TJWConnection::Connect(text);
  }
  void Disconnect() override {
    if (Connected) Log->Calls.push_back("DISCONNECT");
    Connected = false;
  }
  std::string GetServerVersion() override { return "WI-V3.0.11"; }
  bool SetProp(int prop, const Variant& value) override {
    if (prop == JWProps::prDatabase) Database = VarToStr(value);
    if (prop == JWProps::prPort) Port = value.AsInteger();
    if (prop == JWProps::prConnectionTimeout) Timeout = value.AsInteger();
    return TJWConnection::SetProp(prop, value);
  }
  bool GetProp(int prop, Variant& value) override {
    if (prop == JWProps::prDatabase) return value = Variant(Database), true;
    if (prop == JWProps::prPort) return value = Variant(Port), true;
    if (prop == JWProps::prConnectionTimeout) return value = Variant(Timeout), true;
    return TJWConnection::GetProp(prop, value);
  }

  TServerLog* Log;
  std::string Database;
  std::int32_t Port = 3050;
  std::int32_t Timeout = 0;

 private:
  struct TClassHolder : TJWTransactionClass {
    TServerLog* Log = nullptr;
    std::unique_ptr<TJWTransaction> Create() const override { return std::make_unique<TLogTransaction>(Log); }
  } Class;
};

// The server keys of a provider.
class TServerKeys : public TJWConnectionStringBuilder {
 public:
  using TJWConnectionStringBuilder::TJWConnectionStringBuilder;
  static const TConnectionStringBuilderClass& Class() {
    static const TConnectionStringBuilderClass cls{"TServerKeys", &CreateBuilderOf<TServerKeys>};
    return cls;
  }

 protected:
  void InitParams() override {
    TJWConnectionStringBuilder::InitParams();
    const Variant empty{std::string()};
    AddParam(ppNormal, "Server", {"Host"}, JWProps::prServer, cstString, empty);
    AddParam(ppNormal, "Database", {}, JWProps::prDatabase, cstString, empty);
    AddParam(ppNormal, "User ID", {"UID", "User"}, JWProps::prUsername, cstString, empty);
    AddParam(ppNormal, "Password", {"PWD"}, JWProps::prPassword, cstString, empty);
    AddParam(ppNormal, "Port", {}, JWProps::prPort, cstInteger, Variant(static_cast<std::int32_t>(3050)));
  }
};

// The driver keys with the server keys attached, as a provider's ODBC
// builder is.
class TProviderKeys : public TODBCConnectionStringBuilder {
 public:
  TProviderKeys(TGetPropFunc get, TSetPropFunc set, TGetDefaultFunc def)
      : TODBCConnectionStringBuilder(std::move(get), std::move(set), std::move(def)) {
    SetExtBuilderClass(&TServerKeys::Class());
  }
  static const TConnectionStringBuilderClass& Class() {
    static const TConnectionStringBuilderClass cls{"TProviderKeys", &CreateODBCBuilderOf<TProviderKeys>};
    return cls;
  }
  std::vector<std::string> GetRequiredKeys() const override { return {"Database", "User ID", "Password"}; }

 protected:
  void InitParams() override {
    TODBCConnectionStringBuilder::InitParams();
    AddParam(ppNormal, "EmptyStringsAsNullInMetadata", {}, ODBCProp::EmptyStringsAsNullInMetadata, cstBoolean,
             Variant(true));
    AddParam(ppNormal, "ReadOnly", {"Read Only", "Read Only Connection"}, ODBCProp::ReadOnly, cstBoolean,
             Variant(false));
  }
};

// A connection over the logging access layer; read-only transactions and
// per-statement commits as the Firebird connection has them.
class TLogODBCConnection : public TODBCConnection {
 public:
  using TODBCConnection::TODBCConnection;
  // The log the next connection built uses (its own when null).
  static inline TServerLog* NextLog = nullptr;
  std::unique_ptr<TJWConnection> CreateInternalConnection() override {
    Log = NextLog != nullptr ? NextLog : &OwnLog;
    return TJWConnection::New<TLogConnection>(Log);
  }
  const TConnectionStringBuilderClass& GetConnectionStringBuilderClass() const override {
    return TProviderKeys::Class();
  }
  bool SupportsReadOnlyTransaction() override { return true; }
  bool CommitsEachStatement() override { return true; }
  bool SupportsCatalogs() override { return Catalogs; }
  bool SupportsSchemas() override { return Schemas; }
  std::string GetReservedKeywords() override { return "ACTIVE,ADMIN"; }
  std::string GetDefaultCollationSQL() override { return "select NULL"; }
  TODBCDSN& GetDataSources() override { return Sources != nullptr ? *Sources : TODBCConnection::GetDataSources(); }
  // Marks the connection as in auto-commit mode without the access-layer
  // work of SetAutoCommit (an open transaction stays as it is).
  void MarkAutoCommit() { MutableTransactions().SetAutoCommit(true); }

  TServerLog OwnLog;
  TServerLog* Log = nullptr;
  bool Catalogs = false;
  bool Schemas = false;
  TODBCDSN* Sources = nullptr;
};

class TTestDriverInfo : public TODBCDriverInfo {
 public:
  std::string GetDbmsName() const override { return "Firebird"; }
  std::string GetVersion() const override { return "3.6.1"; }
};

class TLogConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnectionBase> Create(TODBCEnvironment* owner) const override {
    return TODBCConnection::New<TLogODBCConnection>(owner);
  }
};

class TLogEnvironmentClass : public TODBCEnvironmentClass {
 public:
  const TODBCConnectionClass& GetConnectionClass() const override { return Connections; }
  const TODBCDriverInfo& GetDriverInfoClass() const override { return Info; }
  std::string DbmsName() const override { return "Firebird"; }
  std::unique_ptr<TODBCEnvironment> Create() const override;
  TLogConnectionClass Connections;
  TTestDriverInfo Info;
};

// An environment whose compatibility names are those of the Firebird one.
class TLogEnvironment : public TODBCEnvironment {
 public:
  using TODBCEnvironment::TODBCEnvironment;
  std::string GetCompatDbmsNameB() const override { return "MySQL"; }
};

inline std::unique_ptr<TODBCEnvironment> TLogEnvironmentClass::Create() const {
  return std::make_unique<TLogEnvironment>(*this);
}

}  // namespace ConnTest
