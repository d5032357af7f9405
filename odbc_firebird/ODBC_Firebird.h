// The Firebird level of the ODBC handle classes: the environment class the
// driver library registers, the driver information, and the connection and
// statement classes that environment builds.
//
// TODBCFirebirdEnvironment::Class() is the environment class of the driver:
// it names TODBCFirebirdConnection, TODBCFirebirdDriverInfo and the family's
// converter manager, and reports the DBMS name "Firebird". A Firebird
// connection refuses a client library of version 6.0 or later ("Client
// library is not supported") before it attaches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/ODBC_Consts.h"
#include "odbc_firebird/ODBC_InterBaseCommon.h"

// Class-level answers of the driver: DBMS name and driver version.
class TODBCFirebirdDriverInfo : public TODBCDriverInfo {
 public:
  std::string GetDbmsName() const override;
  std::string GetVersion() const override;
  // The one instance the environment class names.
  static const TODBCFirebirdDriverInfo& Instance();
};

class TODBCFirebirdEnvironment : public TODBCCustomInterBaseEnvironment {
 public:
  using TODBCCustomInterBaseEnvironment::TODBCCustomInterBaseEnvironment;
  // The environment class the driver library registers.
  static const TODBCEnvironmentClass& Class();
};

class TODBCFirebirdConnection : public TODBCCustomInterBaseConnection {
 public:
  using TODBCCustomInterBaseConnection::TODBCCustomInterBaseConnection;
  // The class object that builds Firebird connections; its mapping-rule
  // registry is the Firebird layer's converter manager.
  static const TODBCConnectionClass& Class();

  // The family's steps, then the catalog object (TODBCFirebirdMetaData).
  void Init() override;
  // A TODBCFirebirdStatement.
  std::unique_ptr<TODBCStatementBase> CreateStatement() override;
  // The family's binding of the client library, then the version check.
  void CheckClientLibrary() override;
  // Raises "Client library is not supported" for a client version (times
  // 10000) of 6.0 or later.
  static void CheckClientVersion(std::int64_t version);
};

// The statement of a Firebird connection; the family's behaviour unchanged.
class TODBCFirebirdStatement : public TODBCCustomInterBaseStatement {
 public:
  using TODBCCustomInterBaseStatement::TODBCCustomInterBaseStatement;
};
