// The client library's own attachment for tests (see IscOracle.h), on
// IscClient's.
#include "tests/odbc_firebird/IscOracle.h"

#include <exception>

#include "tests/firebird/FirebirdTestServer.h"

namespace IscOracle {

using IscClient::TIscKind;
using IscClient::TIscValue;

// A failed attach is not thrown: Client stays empty and LastError keeps the message.
TIscConnection::TIscConnection(const std::string& database, const std::string& charset) {
  try {
    Client = std::make_unique<IscClient::TIscConnection>(database, FirebirdTestServer::User(),
                                                         FirebirdTestServer::Password(), charset);
  } catch (const std::exception& error) {
    LastError = error.what();
  }
}

TIscConnection::~TIscConnection() = default;

std::string TIscConnection::Execute(const std::string& sql) {
  // Without an attachment each call answers the attach error, which nothing overwrites.
  if (!Client) return LastError;
  try {
    Client->Execute(sql);
    LastError.clear();
  } catch (const std::exception& error) {
    LastError = error.what();
  }
  return LastError;
}

// Runs the whole select and answers its first row's first column. No row and a NULL both give
// nullopt with LastError empty; a failure gives nullopt with LastError set, which is how a caller
// tells them apart.
std::optional<TIscValue> TIscConnection::FirstValue(const std::string& sql) {
  if (!Client) return std::nullopt;
  LastError.clear();
  try {
    const std::vector<std::vector<TIscValue>> rows = Client->Query(sql);
    if (rows.empty()) return std::nullopt;
    if (rows.front().empty()) {
      LastError = "the select has no column";
      return std::nullopt;
    }
    if (rows.front().front().Kind == TIscKind::Null) return std::nullopt;
    return rows.front().front();
  } catch (const std::exception& error) {
    LastError = error.what();
    return std::nullopt;
  }
}

std::optional<std::string> TIscConnection::Text(const std::string& sql) {
  const std::optional<TIscValue> value = FirstValue(sql);
  if (!value) return std::nullopt;
  // A blob is refused here although its bytes are in the same field, as its kind is Blob.
  if (value->Kind == TIscKind::Text) return value->Bytes;
  LastError = "the first column is of another type";
  return std::nullopt;
}

std::optional<double> TIscConnection::Double(const std::string& sql) {
  const std::optional<TIscValue> value = FirstValue(sql);
  if (!value) return std::nullopt;
  // A FLOAT is accepted too, since widening it to double keeps its value exactly. Exact numbers
  // are refused, not converted.
  if (value->Kind == TIscKind::Double || value->Kind == TIscKind::Float) return value->Real;
  LastError = "the first column is of another type";
  return std::nullopt;
}

}  // namespace IscOracle
