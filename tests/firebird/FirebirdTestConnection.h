// Connections to the test server for the connection, transaction and
// database-information tests: a TGDSConnection set up from the
// FirebirdTestServer settings, and a helper that runs a statement in a
// transaction of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FirebirdTestServer.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNTransaction.h"

namespace FirebirdTestConnection {

inline std::unique_ptr<TGDSConnection> Make(const std::string& user = FirebirdTestServer::User(),
                                            const std::string& password = FirebirdTestServer::Password(),
                                            const std::string& database = FirebirdTestServer::Database()) {
  std::unique_ptr<TGDSConnection> connection = TJWConnection::New<TGDSConnection>();
  connection->SetProp(JWProps::prServer, Variant(FirebirdTestServer::Host()));
  connection->SetProp(JWProps::prPort, Variant(static_cast<std::int32_t>(std::stoi(FirebirdTestServer::Port()))));
  connection->SetProp(JWProps::prDatabase, Variant(database));
  connection->SetProp(JWProps::prUsername, Variant(user));
  connection->SetProp(JWProps::prPassword, Variant(password));
  return connection;
}

inline std::unique_ptr<TGDSConnection> Open() {
  std::unique_ptr<TGDSConnection> connection = Make();
  connection->Connect("");
  return connection;
}

// Runs sql in a transaction of its own on the connection and commits.
inline void Execute(TGDSConnection& connection, const std::string& sql) {
  TGDSTransaction& transaction = connection.GetGDSInternalTransaction();
  transaction.StartTransaction();
  try {
    connection.DirectExecute(sql, &transaction);
  } catch (...) {
    transaction.Rollback();
    throw;
  }
  transaction.Commit();
}

// The first column of the first row of a query, as text ("(null)" for Null,
// "(no rows)" when there is none), read in a transaction of its own.
inline std::string Scalar(TGDSConnection& connection, const std::string& sql) {
  TGDSTransaction& transaction = connection.GetGDSInternalTransaction();
  transaction.StartTransaction();
  TGDSRows rows;
  try {
    rows = connection.DirectQuery(sql, &transaction);
  } catch (...) {
    transaction.Rollback();
    throw;
  }
  transaction.Commit();
  if (rows.empty()) return "(no rows)";
  return rows[0][0].IsNull() ? "(null)" : TrimStr(VarToStr(rows[0][0]));
}

// Drops a statement's "already exists" kind of failure.
inline void ExecuteIgnoringErrors(TGDSConnection& connection, const std::string& sql) {
  try {
    Execute(connection, sql);
  } catch (const Exception&) {
  }
}

}  // namespace FirebirdTestConnection
