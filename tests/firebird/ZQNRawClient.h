// A bare attachment through the client-library object's entry points, for
// tests of the lowest layer (errors, descriptor areas, text) that must not
// depend on the connection classes above it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "FirebirdTestServer.h"
#include "firebird/ZQNCall.h"

class TRawAttachment {
 public:
  explicit TRawAttachment(TGDS* gds) : GDS(gds) {}
  ~TRawAttachment() {
    ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
    if (Transaction) GDS->isc_rollback_transaction(sv, &Transaction);
    if (Database) GDS->isc_detach_database(sv, &Database);
  }
  TRawAttachment(const TRawAttachment&) = delete;
  TRawAttachment& operator=(const TRawAttachment&) = delete;

  // Raises EZQNError (through the status vector) when the attach fails.
  void Attach(const std::string& path, const std::string& user, const std::string& password,
              const std::string& charset = "UTF8") {
    std::string dpb(1, '\x01');
    auto item = [&dpb](char code, const std::string& value) {
      dpb += code;
      dpb += static_cast<char>(value.size());
      dpb += value;
    };
    item(28, user);
    item(29, password);
    item(48, charset);
    ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
    GDS->isc_attach_database(sv, static_cast<short>(path.size()), path.c_str(), &Database,
                             static_cast<short>(dpb.size()), dpb.data());
    GDS->CheckStatus(sv);
  }
  void AttachTestDatabase() {
    Attach(FirebirdTestServer::DatabasePath(), FirebirdTestServer::User(), FirebirdTestServer::Password());
  }

  void StartTransaction() {
    static const char tpb[] = {3, 9, 15, 17, 7};  // version3 write read_committed rec_version nowait
    struct {
      isc_db_handle* Db;
      long TpbLength;
      const char* Tpb;
    } teb{&Database, sizeof tpb, tpb};
    ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
    GDS->isc_start_multiple(sv, &Transaction, 1, &teb);
    GDS->CheckStatus(sv);
  }
  void Commit() {
    ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
    GDS->isc_commit_transaction(sv, &Transaction);
    GDS->CheckStatus(sv);
  }
  // Runs a statement without results in the current transaction.
  void Execute(const std::string& sql) {
    ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
    GDS->isc_dsql_execute_immediate(sv, &Database, &Transaction, static_cast<unsigned short>(sql.size()),
                                    sql.c_str(), 3, nullptr);
    GDS->CheckStatus(sv);
  }

  TGDS* GDS;
  isc_db_handle Database = 0;
  isc_tr_handle Transaction = 0;
};
