// The Firebird level of the ODBC handle classes.
//
// The Firebird layer's type-map header comes first: the ODBC headers define
// macros (SQL_DOUBLE, SQL_FLOAT, ...) that take names it declares.
#include "firebird/ZQNDataTypeMap.h"
// (the module's own header after it, for that reason)
#include "odbc_firebird/ODBC_Firebird.h"

#include "firebird/ZQNCall.h"
#include "firebird/ZQNConnection.h"
#include "odbc_firebird/ODBC_FirebirdConsts.h"
#include "odbc_firebird/ODBC_FirebirdMetaData.h"
#include "rtl/Exceptions.h"

namespace {

// Links the Firebird handle classes through two private class objects, one that builds
// environments and one that builds connections. The environment's class object names the
// connection class, a connection creates its own statements, and its Init attaches the catalog
// object. Both class objects and the driver information are function-local statics, built on first
// use and handed out by const reference.
class TFirebirdEnvironmentClass : public TODBCCustomInterBaseEnvironmentClass {
 public:
  std::unique_ptr<TODBCEnvironment> Create() const override {
    return std::make_unique<TODBCFirebirdEnvironment>(*this);
  }
  const TODBCConnectionClass& GetConnectionClass() const override { return TODBCFirebirdConnection::Class(); }
  const TODBCDriverInfo& GetDriverInfoClass() const override { return TODBCFirebirdDriverInfo::Instance(); }
  std::string DbmsName() const override { return ODBC_FirebirdConsts::DbmsName; }
};

class TFirebirdConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnectionBase> Create(TODBCEnvironment* owner) const override {
    return TODBCConnection::New<TODBCFirebirdConnection>(owner);
  }
  TConverterManager* GetMapRulesConverterManager() const override {
    return &ZQNDataTypeMap::ZQNConverterManager();
  }
};

}  // namespace

// ---- Driver information ----

std::string TODBCFirebirdDriverInfo::GetDbmsName() const { return ODBC_FirebirdConsts::DbmsName; }

std::string TODBCFirebirdDriverInfo::GetVersion() const { return ODBC_FirebirdConsts::DriverVersion; }

const TODBCFirebirdDriverInfo& TODBCFirebirdDriverInfo::Instance() {
  static const TODBCFirebirdDriverInfo instance;
  return instance;
}

// ---- Environment ----

const TODBCEnvironmentClass& TODBCFirebirdEnvironment::Class() {
  static const TFirebirdEnvironmentClass instance;
  return instance;
}

// ---- Connection ----

const TODBCConnectionClass& TODBCFirebirdConnection::Class() {
  static const TFirebirdConnectionClass instance;
  return instance;
}

// The inherited steps run first, so the catalog object is created for a connection whose family
// part has already been set up.
void TODBCFirebirdConnection::Init() {
  TODBCCustomInterBaseConnection::Init();
  SetCatalog(TODBCFirebirdMetaData::CreateFor(this));
}

std::unique_ptr<TODBCStatementBase> TODBCFirebirdConnection::CreateStatement() {
  return TODBCStatement::New<TODBCFirebirdStatement>(this);
}

// The inherited call must come first, because GetGDS is read after it to ask the client for its
// version. When GetGDS gives null there is no version to ask for, and the check is skipped.
void TODBCFirebirdConnection::CheckClientLibrary() {
  TODBCCustomInterBaseConnection::CheckClientLibrary();
  if (const TGDS* gds = GetGDSConnection().GetGDS()) CheckClientVersion(gds->GetClientVersion().Version);
}

// The limit itself is refused: 59999 passes, 60000 throws.
void TODBCFirebirdConnection::CheckClientVersion(std::int64_t version) {
  if (version >= ODBC_FirebirdConsts::FirstUnsupportedClientVersion)
    throw Exception(ODBC_FirebirdConsts::SClientLibraryNotSupported);
}
