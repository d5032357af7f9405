// Rows of the test database read through the Firebird client library's own
// isc_ calls (IscClient: an attachment and a transaction of their own, no
// ODBC and no driver code in between): the oracle the driver's tests
// check stored values against.
//
//   auto rows = ClientReadBack::Rows("SELECT CAST(V AS VARCHAR(40)) FROM T WHERE ID = 7");
//   // rows[0][0]: the server's own text of the value, std::nullopt for NULL
//
// Only committed work is seen. Every column of the query must be text
// (CHAR or VARCHAR): the query casts other types, so that the text is the
// server's, not a conversion of the test's. A failure raises the client's
// error (a std::runtime_error with its message).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ClientReadBack {

using TRow = std::vector<std::optional<std::string>>;

std::vector<TRow> Rows(const std::string& sql);

// The first column of the first row ("<NULL>" for NULL, "<none>" without a row).
std::string Scalar(const std::string& sql);

}  // namespace ClientReadBack
