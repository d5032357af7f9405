// Statements that carry one blob or array ID, for the blob and array tests:
// an INSERT/UPDATE with an integer key and an ID parameter, and a query that
// reads one ID column, run through the client's DSQL calls with small
// descriptor areas on a connection's transaction.
#pragma once

#include <cstdint>
#include <string>

#include "firebird/ZQNConnection.h"
#include "firebird/ZQNSQLDA.h"
#include "firebird/ZQNTransaction.h"

namespace ZQNQuadStatement {

constexpr int SQL_LONG = 496;
constexpr int SQL_BLOB = 520;
constexpr int SQL_ARRAY = 540;
constexpr unsigned short DSQL_drop = 2;

class TStatement {
 public:
  TStatement(TGDSConnection& connection, TGDSTransaction& transaction, const std::string& sql, TSQLDA* out)
      : Transaction(transaction), GDS(connection.GetGDS()) {
    Check(GDS->isc_dsql_alloc_statement2(Status, connection.GetDatabaseHandleCell(), &Handle));
    Check(GDS->isc_dsql_prepare(Status, transaction.GetHandleCell(), &Handle, static_cast<unsigned short>(sql.size()),
                                sql.c_str(), 3, out ? out->GetXSQLDA() : nullptr));
  }
  ~TStatement() {
    ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
    if (Handle) GDS->isc_dsql_free_statement(sv, &Handle, DSQL_drop);
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void Execute(TSQLDA* in) { Check(GDS->isc_dsql_execute(Status, Transaction.GetHandleCell(), &Handle, 3, in ? in->GetXSQLDA() : nullptr)); }
  // False at the end of the rows.
  bool Fetch(TSQLDA& out) {
    ISC_STATUS result = GDS->isc_dsql_fetch(Status, &Handle, 3, out.GetXSQLDA());
    if (result == 100) return false;
    Check(result);
    return true;
  }

 private:
  void Check(ISC_STATUS result) {
    if (result != 0) GDS->CheckStatus(Status);
  }
  TGDSTransaction& Transaction;
  TGDS* GDS;
  isc_stmt_handle Handle = 0;
  ISC_STATUS Status[ISC_STATUS_LENGTH] = {};
};

// Runs sql whose two parameters are an INTEGER key and an ID of sqlType
// (SQL_BLOB or SQL_ARRAY), in this order unless idFirst; a null id sends
// NULL.
inline void ExecuteWithID(TGDSConnection& connection, TGDSTransaction& transaction, const std::string& sql,
                          std::int32_t key, int sqlType, ISC_QUAD* id, bool idFirst = false) {
  TStatement statement(connection, transaction, sql, nullptr);
  TSQLDA in(vtGDS, false);
  in.AllocSQLDA(2);
  std::int16_t keyNull = 0, idNull = id ? 0 : -1;
  ISC_QUAD none = {0, 0};
  TSQLVARAccessor& keyVar = in.Vars(idFirst ? 1 : 0);
  TSQLVARAccessor& idVar = in.Vars(idFirst ? 0 : 1);
  keyVar.SetSQLType(SQL_LONG + 1);
  keyVar.SetSQLLen(4);
  keyVar.SetSQLData(&key);
  keyVar.SetSQLInd(&keyNull);
  idVar.SetSQLType(sqlType + 1);
  idVar.SetSQLLen(8);
  idVar.SetSQLData(id ? id : &none);
  idVar.SetSQLInd(&idNull);
  statement.Execute(&in);
}

// The ID in the first column of the first row; false when it is NULL or
// there is no row.
inline bool QueryID(TGDSConnection& connection, TGDSTransaction& transaction, const std::string& sql, ISC_QUAD& id) {
  TSQLDA out(vtGDS, false);
  out.AllocSQLDA(1);
  TStatement statement(connection, transaction, sql, &out);
  std::int16_t null = 0;
  id = {0, 0};
  out.Vars(0).SetSQLData(&id);
  out.Vars(0).SetSQLInd(&null);
  statement.Execute(nullptr);
  return statement.Fetch(out) && null == 0;
}

}  // namespace ZQNQuadStatement
