// The Firebird client library's own reading and writing of rows, for tests
// that check the driver's values against it: an attachment of IscClient
// (the isc_ functions of libfbclient called straight, no code of the driver
// in between) in the character set the test names, with the test server's
// user, whose failures are answered as texts instead of thrown.
//
//   IscOracle::TIscConnection oracle(FirebirdTestServer::DatabasePath(), "UTF8");
//   ASSERT_EQ(oracle.Execute("INSERT INTO T VALUES ('é')"), "");
//   std::optional<std::string> text = oracle.Text("SELECT C FROM T");
//
// Text comes back as the client delivers it: the bytes of the connection's
// character set (of the column's on a NONE connection); a column of another
// type is cast to text by the statement itself. The header includes no
// client or ODBC header (their constants clash), so any test may use it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/odbc_firebird/IscClient.h"

namespace IscOracle {

class TIscConnection {
 public:
  // Attaches to database ("host/port:path") as the test server's user with
  // lc_ctype charset; Error() tells why when it could not.
  TIscConnection(const std::string& database, const std::string& charset);
  ~TIscConnection();
  TIscConnection(const TIscConnection&) = delete;
  TIscConnection& operator=(const TIscConnection&) = delete;

  bool Attached() const { return Client != nullptr; }
  const std::string& Error() const { return LastError; }

  // Runs sql in a transaction of its own and commits it; "" or the
  // client's error text (with its SQLSTATE first).
  std::string Execute(const std::string& sql);
  // The first column of the first row of a select as text bytes; nullopt
  // for NULL, no row or an error (Error() then tells which).
  std::optional<std::string> Text(const std::string& sql);
  // The first column of the first row of a select as a double (a FLOAT or
  // DOUBLE PRECISION column; cast others in the select); nullopt as Text.
  std::optional<double> Double(const std::string& sql);

 private:
  // The first column of the first row of a select as the client reads it;
  // nullopt for NULL, no row or an error (Error() then tells which).
  std::optional<IscClient::TIscValue> FirstValue(const std::string& sql);

  std::unique_ptr<IscClient::TIscConnection> Client;
  std::string LastError;
};

}  // namespace IscOracle
