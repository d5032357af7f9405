// A count of the client library's statement executions and information
// requests (each one round trip to the server), kept by wrapping their
// entries in a loaded client's function table for the life of the counter.
#pragma once

#include "firebird/ZQNCall.h"

// Counts isc_dsql_execute, isc_dsql_execute2 and isc_dsql_sql_info calls
// made through gds while it lives (one counter at a time); restores the
// entries when it goes.
class TClientCallCount {
 public:
  explicit TClientCallCount(TGDS& gds)
      : GDS(gds), Execute(gds.isc_dsql_execute), Execute2(gds.isc_dsql_execute2), Info(gds.isc_dsql_sql_info) {
    Executes = Executes2 = Infos = 0;
    NextExecute = Execute;
    NextExecute2 = Execute2;
    NextInfo = Info;
    gds.isc_dsql_execute = [](ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt, unsigned short dialect,
                              const void* area) {
      ++Executes;
      return NextExecute(status, tr, stmt, dialect, area);
    };
    gds.isc_dsql_execute2 = [](ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt,
                               unsigned short dialect, const void* in, const void* out) {
      ++Executes2;
      return NextExecute2(status, tr, stmt, dialect, in, out);
    };
    gds.isc_dsql_sql_info = [](ISC_STATUS* status, isc_stmt_handle* stmt, short itemsLength, const ISC_SCHAR* items,
                               short bufferLength, ISC_SCHAR* buffer) {
      ++Infos;
      return NextInfo(status, stmt, itemsLength, items, bufferLength, buffer);
    };
  }
  ~TClientCallCount() {
    GDS.isc_dsql_execute = Execute;
    GDS.isc_dsql_execute2 = Execute2;
    GDS.isc_dsql_sql_info = Info;
  }
  TClientCallCount(const TClientCallCount&) = delete;
  TClientCallCount& operator=(const TClientCallCount&) = delete;

  static inline int Executes = 0;   // isc_dsql_execute
  static inline int Executes2 = 0;  // isc_dsql_execute2
  static inline int Infos = 0;      // isc_dsql_sql_info

 private:
  static inline TGDS::Tisc_dsql_execute NextExecute = nullptr;
  static inline TGDS::Tisc_dsql_execute2 NextExecute2 = nullptr;
  static inline TGDS::Tisc_dsql_sql_info NextInfo = nullptr;
  TGDS& GDS;
  TGDS::Tisc_dsql_execute Execute;
  TGDS::Tisc_dsql_execute2 Execute2;
  TGDS::Tisc_dsql_sql_info Info;
};
