// The client-library reader of the driver's tests (see the header), on
// IscClient's attachment.
#include "tests/odbc_firebird/ClientReadBack.h"

#include <stdexcept>

#include "tests/firebird/FirebirdTestServer.h"
#include "tests/odbc_firebird/IscClient.h"

namespace ClientReadBack {

// Opens a fresh connection for each call, runs the query and copies its result cell by cell into
// optional strings, which Scalar then reduces to one cell.
std::vector<TRow> Rows(const std::string& sql) {
  IscClient::TIscConnection client(FirebirdTestServer::DatabasePath(), FirebirdTestServer::User(),
                                   FirebirdTestServer::Password(), "UTF8");
  std::vector<TRow> rows;
  for (const std::vector<IscClient::TIscValue>& values : client.Query(sql)) {
    TRow row;
    for (std::size_t k = 0; k < values.size(); ++k) {
      // NULL is tested before Bytes is read, so it stays distinct from an empty string.
      if (values[k].Kind == IscClient::TIscKind::Null) {
        row.emplace_back(std::nullopt);
      } else if (values[k].Kind == IscClient::TIscKind::Text) {
        row.emplace_back(values[k].Bytes);
      } else {
        // k counts from 0, so k = 2 is reported as column 3; the throw discards the rows already
        // copied.
        throw std::runtime_error("ClientReadBack: column " + std::to_string(k + 1) + " of the query is not text");
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Scalar(const std::string& sql) {
  // Every row is converted although one cell is used, so a non-text value in a later row or column
  // still throws here.
  const std::vector<TRow> rows = Rows(sql);
  // Tested first because front() on an empty vector is undefined.
  if (rows.empty() || rows.front().empty()) return "<none>";
  return rows.front().front().value_or("<NULL>");
}

}  // namespace ClientReadBack
