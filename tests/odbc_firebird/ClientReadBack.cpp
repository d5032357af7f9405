// The client-library reader of the driver's tests (see the header). It
// includes the Firebird layer's client declarations, whose type constants
// the ODBC headers also define: it compiles in a unit of its own
// (BRELIX_TEST_OWN_UNIT).
#include "tests/odbc_firebird/ClientReadBack.h"

#include <cstdint>
#include <cstring>

#include "firebird/ZQNSQLDA.h"
#include "rtl/Exceptions.h"
#include "tests/firebird/ZQNRawClient.h"

namespace ClientReadBack {

std::vector<TRow> Rows(const std::string& sql) {
  constexpr int VaryingType = 448;
  constexpr int TextType = 452;
  TGDS* gds = TGDSList::GetGDS("libfbclient.so");
  TRawAttachment attachment(gds);
  attachment.AttachTestDatabase();
  attachment.StartTransaction();
  ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
  isc_stmt_handle statement = 0;
  gds->isc_dsql_alloc_statement2(sv, &attachment.Database, &statement);
  gds->CheckStatus(sv);
  struct TFree {
    TGDS* GDS;
    isc_stmt_handle& Handle;
    ~TFree() {
      ISC_STATUS status[ISC_STATUS_LENGTH] = {};
      if (Handle != 0) GDS->isc_dsql_free_statement(status, &Handle, 2);
    }
  } freeStatement{gds, statement};
  TSQLDA out(vtGDS, true);
  out.AllocSQLDA(1);
  gds->isc_dsql_prepare(sv, &attachment.Transaction, &statement, static_cast<unsigned short>(sql.size()),
                        sql.c_str(), 3, out.GetXSQLDA());
  gds->CheckStatus(sv);
  const int columns = out.GetSQLD();
  if (columns > out.GetSQLN()) {
    out.AllocSQLDA(columns);
    gds->isc_dsql_describe(sv, &statement, 3, out.GetXSQLDA());
    gds->CheckStatus(sv);
  }
  std::vector<std::vector<char>> data(static_cast<std::size_t>(columns));
  std::vector<std::int16_t> nulls(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    TSQLVARAccessor& var = out.Vars(c);
    const int type = var.GetSQLType() & ~1;
    if (type != VaryingType && type != TextType)
      throw Exception("ClientReadBack: column " + std::to_string(c + 1) + " of the query is not text");
    data[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(var.GetSQLLen()) + 2);
    var.SetSQLData(data[static_cast<std::size_t>(c)].data());
    var.SetSQLInd(&nulls[static_cast<std::size_t>(c)]);
    var.SetSQLType(type | 1);
  }
  gds->isc_dsql_execute(sv, &attachment.Transaction, &statement, 1, nullptr);
  gds->CheckStatus(sv);
  std::vector<TRow> rows;
  for (;;) {
    const ISC_STATUS fetched = gds->isc_dsql_fetch(sv, &statement, 1, out.GetXSQLDA());
    if (fetched == 100) break;
    gds->CheckStatus(sv);
    TRow row;
    for (int c = 0; c < columns; ++c) {
      const auto k = static_cast<std::size_t>(c);
      if (nulls[k] != 0) {
        row.emplace_back(std::nullopt);
        continue;
      }
      TSQLVARAccessor& var = out.Vars(c);
      if ((var.GetSQLType() & ~1) == TextType) {
        row.emplace_back(std::string(data[k].data(), static_cast<std::size_t>(var.GetSQLLen())));
      } else {
        std::uint16_t length = 0;
        std::memcpy(&length, data[k].data(), sizeof length);
        row.emplace_back(std::string(data[k].data() + 2, length));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Scalar(const std::string& sql) {
  const std::vector<TRow> rows = Rows(sql);
  if (rows.empty() || rows.front().empty()) return "<none>";
  return rows.front().front().value_or("<NULL>");
}

}  // namespace ClientReadBack
