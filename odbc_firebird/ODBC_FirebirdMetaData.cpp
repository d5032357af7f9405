// ODBC_FirebirdMetaData: the Firebird catalog object.
#include "odbc_firebird/ODBC_FirebirdMetaData.h"

std::unique_ptr<IODBCCatalog> TODBCFirebirdMetaData::CreateFor(TODBCConnection* connection) {
  return TODBCMetaData::Create<TODBCFirebirdMetaData>(connection);
}
