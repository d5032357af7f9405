// ODBC_FirebirdMetaData: the catalog object of a Firebird connection.
//
// TODBCFirebirdMetaData is the InterBase-family catalog object with the
// server's own TRIM as the trim function. A Firebird connection builds it
// while it is created:
//
//   SetCatalog(TODBCFirebirdMetaData::CreateFor(this));
//
// (the connection derives from TODBCCatalogHolder, driver/ODBC_Catalog.h).
#pragma once

#include <memory>
#include <string>

#include "odbc_firebird/ODBC_InterBaseMetaData.h"

class TODBCFirebirdMetaData : public TODBCCustomInterBaseMetaData {
 public:
  explicit TODBCFirebirdMetaData(TODBCConnection* connection) : TODBCCustomInterBaseMetaData(connection) {}
  std::string GetTrimFunction() override { return "TRIM"; }
  // The catalog object of a Firebird connection, type rows registered.
  static std::unique_ptr<IODBCCatalog> CreateFor(TODBCConnection* connection);
};
