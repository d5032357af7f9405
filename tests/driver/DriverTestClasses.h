// Handle classes for the driver-layer tests: an environment class with a
// configurable connection class, and a connection whose state, version,
// metadata settings and failures a test sets directly.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "driver/ODBC_Common.h"

// Answers the driver layer's questions about a connection from plain public fields, so that tests
// need no database. The environment class hands out the connection class, whose Create builds
// these connections. A test sets the fields before the call it examines. The two callbacks run
// inside connecting and ending a transaction, so one that throws plays a failure there.
class TTestConnection : public TODBCConnectionBase {
 public:
  using TODBCConnectionBase::TODBCConnectionBase;

  bool IsConnected() const override { return Connected; }
  // 0 means no override, and the base class answers; any other value replaces its answer for this
  // connection alone.
  std::int32_t GetODBCVersion() const override {
    return ODBCBehavior != 0 ? ODBCBehavior : TODBCConnectionBase::GetODBCVersion();
  }
  std::string GetServerName() const override { return "server-name"; }
  std::string GetDataSourceName() const override { return "dsn-name"; }
  std::unique_ptr<TODBCStatementBase> CreateStatement() override {
    return std::make_unique<TODBCStatementBase>(this);
  }
  // The type is stored before the callback runs, so a callback that throws still leaves
  // LastCompletion changed.
  void EndTran(SQLSMALLINT completionType) override {
    LastCompletion = completionType;
    if (OnEndTran) OnEndTran();
  }
  bool SupportsCatalogNames() override { return Catalogs; }
  bool SupportsSchemaNames() override { return Schemas; }
  bool GetAllowNullStringsInMetadata() const override { return AllowNullStrings; }
  bool GetEmptyStringsAsNullInMetadata() const override { return EmptyStringsAsNull; }
  // The callback comes first: when it throws, Connected keeps its old value.
  SQLRETURN SqlConnect(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) override {
    if (OnConnect) OnConnect();
    Connected = true;
    return SQL_SUCCESS;
  }

  bool Connected = false;
  std::int32_t ODBCBehavior = 0;
  // -1 is neither SQL_COMMIT (0) nor SQL_ROLLBACK (1), so it shows that EndTran has not run.
  int LastCompletion = -1;
  bool Catalogs = false;
  bool Schemas = false;
  bool AllowNullStrings = true;
  bool EmptyStringsAsNull = false;
  std::function<void()> OnConnect;
  std::function<void()> OnEndTran;
};

// Builds TTestConnection; with Fail set the construction throws.
class TTestConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnectionBase> Create(TODBCEnvironment* owner) const override {
    if (Fail) throw Exception("cannot build");
    return std::make_unique<TTestConnection>(owner);
  }
  bool Fail = false;
};

class TTestEnvironmentClass : public TODBCEnvironmentClass {
 public:
  const TODBCConnectionClass& GetConnectionClass() const override { return Connections; }
  std::string DbmsName() const override { return "Firebird"; }
  TTestConnectionClass Connections;
};
