// Creating and dropping the catalog tests' objects (names CATT_*) through
// the Firebird layer, from an attachment of their own.
#pragma once

#include <memory>

#include "tests/firebird/FirebirdTestConnection.h"
#include "tests/firebird/FirebirdTestServer.h"

namespace CatalogTestSchema {

// Drops whatever of drops exists, then runs every statement of creates;
// a statement that meets another program's metadata change is tried again
// (up to five times).
template <std::size_t D, std::size_t C>
void Recreate(const char* const (&drops)[D], const char* const (&creates)[C]) {
  if (!FirebirdTestServer::Reachable()) return;
  std::unique_ptr<TGDSConnection> connection = FirebirdTestConnection::Open();
  for (const char* sql : drops) FirebirdTestConnection::ExecuteIgnoringErrors(*connection, sql);
  for (const char* sql : creates) {
    for (int attempt = 1;; ++attempt) {
      try {
        FirebirdTestConnection::Execute(*connection, sql);
        break;
      } catch (const Exception&) {
        if (attempt == 5) throw;
      }
    }
  }
}

template <std::size_t D>
void Drop(const char* const (&drops)[D]) {
  if (!FirebirdTestServer::Reachable()) return;
  std::unique_ptr<TGDSConnection> connection = FirebirdTestConnection::Open();
  for (const char* sql : drops) FirebirdTestConnection::ExecuteIgnoringErrors(*connection, sql);
}

}  // namespace CatalogTestSchema
