/* A Firebird client library for the driver's tests: the real client's
   functions (it links libfbclient, so a lookup in this library finds every
   one of them there), except that a rollback to a parameter array's
   savepoint (ROLLBACK TO SAVEPOINT SAVEPOINT_BU_...) names a savepoint the
   transaction never made, which the server refuses with its own error on
   a live link. The driver loads it by its "Client Library" key; nothing
   else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <ibase.h>
#include <string.h>

typedef ISC_STATUS (*TExecuteImmediate)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, unsigned short,
                                        const ISC_SCHAR*, unsigned short, const XSQLDA*);

ISC_STATUS ISC_EXPORT isc_dsql_execute_immediate(ISC_STATUS* status, isc_db_handle* database,
                                                 isc_tr_handle* transaction, unsigned short length,
                                                 const ISC_SCHAR* sql, unsigned short dialect, const XSQLDA* area) {
  static const char ArraySavepoint[] = "ROLLBACK TO SAVEPOINT SAVEPOINT_BU_";
  static const char Unknown[] = "ROLLBACK TO SAVEPOINT BRELIX_NEVER_MADE";
  TExecuteImmediate real = (TExecuteImmediate)dlsym(RTLD_NEXT, "isc_dsql_execute_immediate");
  if (real == NULL) {
    status[0] = 1;
    status[1] = isc_random;
    status[2] = 0;
    return status[1];
  }
  if (sql != NULL && strncmp(sql, ArraySavepoint, sizeof ArraySavepoint - 1) == 0) {
    sql = Unknown;
    length = 0;
  }
  return real(status, database, transaction, length, sql, dialect, area);
}
