// The driver library's load and unload routines and its exported C entry
// points.
//
// Loading starts every module of the library in one fixed order, lowest
// layer first: the run-time layer, the transport library's base, crypto and
// transport modules, the data-access library (record store, type map,
// access core), the ODBC modules, the Firebird layer and the Firebird ODBC
// classes; then it registers the Firebird environment class. Unloading
// stops them in reverse; at process exit they are left as they are.
// Handles still open at unload are not freed; their open transactions are
// rolled back, never committed, as the client library's objects go.
//
// The exported functions are thin C wrappers around the bodies in
// ODBC_Api; only they have default visibility (driver/exports.map lists
// them), so the library exports exactly the 59 ANSI entry points.
#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#include <odbcinst.h>
#pragma GCC visibility pop

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "access/AccessModules.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "driver/DriverModules.h"
#include "driver/ODBC_Api.h"
#include "driver/ODBC_Common.h"
#include "firebird/FirebirdModules.h"
#include "firebird/ZQNCall.h"
#include "keys/KeysModules.h"
#include "memdata/MemdataModules.h"
#include "net/NetModules.h"
#include "odbc_firebird/ODBC_Firebird.h"
#include "odbc_firebird/OdbcFirebirdModules.h"
#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"
#include "typemap/TypemapModules.h"
#include "tls/TlsModules.h"
#include "x509/X509Modules.h"

namespace {

// Every layer's modules in the fixed order: run-time layer, the transport
// library (base, crypto, sockets, ASN.1, OID names, TLS engine), the data-access library (record store,
// type map, access core), the ODBC modules, the Firebird layer, then the
// Firebird ODBC classes.
TModuleEntries LibraryModules() {
  TModuleEntries all;
  for (const TModuleEntries& layer :
       {RtlModules(), BaseModules(), CryptoModules(), NetModules(), KeysModules(), X509Modules(), TlsModules(), MemdataModules(),
        TypemapModules(), AccessModules(), DriverModules(), FirebirdModules(), OdbcFirebirdModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}

// Runs after the modules have started.
void DriverMain() { ODBC_Common::RegisterDriver(TODBCFirebirdEnvironment::Class()); }

// Set when the process exits (not when the library is unloaded): the exit
// handlers have then already destroyed the library's static objects, which
// the finalisations would use, and the process's memory goes anyway. For a
// library loaded before main (a program linked to it) this handler runs
// only after the finalisers of every library; the Firebird layer's exit
// hook, registered when a client library is loaded, tells the exit apart
// in time (TGDSList::ExitStarted).
bool ProcessExiting = false;

void MarkProcessExit() { ProcessExiting = true; }

bool Exiting() { return ProcessExiting || TGDSList::ExitStarted(); }

// A failure is remembered (SQLAllocHandle(SQL_HANDLE_ENV) then fails with
// it) and written to the standard error once; it never leaves the routine,
// which would end the host program.
__attribute__((constructor)) void LibraryLoad() noexcept {
  std::string failure;
  try {
    StartModules(LibraryModules());
    DriverMain();
  } catch (const std::exception& error) {
    failure = error.what();
    if (failure.empty()) failure = "unknown error";
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) {
    ODBC_Common::UnregisterDriver();
    ODBC_Common::RegisterStartupFailure("Brelix ODBC driver start-up failed: " + failure);
    std::fprintf(stderr, "%s\n", ODBC_Common::StartupFailure().c_str());
  }
  std::atexit(&MarkProcessExit);
}

// On unload this runs before the library's static objects are destroyed.
__attribute__((destructor)) void LibraryUnload() noexcept {
  if (Exiting()) return;
  try {
    StopModules();
  } catch (...) {
  }
}

}  // namespace

extern "C" {

BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
  return ODBC_Api::ConfigDSN(hwndParent, fRequest, lpszDriver, lpszAttributes);
}

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT a, SQLHANDLE b, SQLHANDLE* c) { return ODBC_Api::SQLAllocHandle(a, b, c); }
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT a, SQLHANDLE b) { return ODBC_Api::SQLFreeHandle(a, b); }
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d) {
  return ODBC_Api::SQLSetEnvAttr(a, b, c, d);
}
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d, SQLINTEGER* e) {
  return ODBC_Api::SQLGetEnvAttr(a, b, c, d, e);
}
SQLRETURN SQL_API SQLEndTran(SQLSMALLINT a, SQLHANDLE b, SQLSMALLINT c) { return ODBC_Api::SQLEndTran(a, b, c); }
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT a, SQLHANDLE b, SQLSMALLINT c, SQLCHAR* d, SQLINTEGER* e, SQLCHAR* f,
                                SQLSMALLINT g, SQLSMALLINT* h) {
  return ODBC_Api::SQLGetDiagRec(a, b, c, d, e, f, g, h);
}
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT a, SQLHANDLE b, SQLSMALLINT c, SQLSMALLINT d, SQLPOINTER e,
                                  SQLSMALLINT f, SQLSMALLINT* g) {
  return ODBC_Api::SQLGetDiagField(a, b, c, d, e, f, g);
}

SQLRETURN SQL_API SQLConnect(SQLHDBC a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                             SQLSMALLINT g) {
  return ODBC_Api::SQLConnect(a, b, c, d, e, f, g);
}
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC a, SQLHWND b, SQLCHAR* c, SQLSMALLINT d, SQLCHAR* e, SQLSMALLINT f,
                                   SQLSMALLINT* g, SQLUSMALLINT h) {
  return ODBC_Api::SQLDriverConnect(a, b, c, d, e, f, g, h);
}
SQLRETURN SQL_API SQLDisconnect(SQLHDBC a) { return ODBC_Api::SQLDisconnect(a); }
SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d) {
  return ODBC_Api::SQLSetConnectAttr(a, b, c, d);
}
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d, SQLINTEGER* e) {
  return ODBC_Api::SQLGetConnectAttr(a, b, c, d, e);
}
SQLRETURN SQL_API SQLNativeSql(SQLHDBC a, SQLCHAR* b, SQLINTEGER c, SQLCHAR* d, SQLINTEGER e, SQLINTEGER* f) {
  return ODBC_Api::SQLNativeSql(a, b, c, d, e, f);
}
SQLRETURN SQL_API SQLGetInfo(SQLHDBC a, SQLUSMALLINT b, SQLPOINTER c, SQLSMALLINT d, SQLSMALLINT* e) {
  return ODBC_Api::SQLGetInfo(a, b, c, d, e);
}
SQLRETURN SQL_API SQLGetFunctions(SQLHDBC a, SQLUSMALLINT b, SQLUSMALLINT* c) {
  return ODBC_Api::SQLGetFunctions(a, b, c);
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT a, SQLUSMALLINT b) { return ODBC_Api::SQLFreeStmt(a, b); }
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d) {
  return ODBC_Api::SQLSetStmtAttr(a, b, c, d);
}
SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d, SQLINTEGER* e) {
  return ODBC_Api::SQLGetStmtAttr(a, b, c, d, e);
}
SQLRETURN SQL_API SQLCancel(SQLHSTMT a) { return ODBC_Api::SQLCancel(a); }
SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* d) {
  return ODBC_Api::SQLGetCursorName(a, b, c, d);
}
SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c) {
  return ODBC_Api::SQLSetCursorName(a, b, c);
}
SQLRETURN SQL_API SQLPrepare(SQLHSTMT a, SQLCHAR* b, SQLINTEGER c) { return ODBC_Api::SQLPrepare(a, b, c); }
SQLRETURN SQL_API SQLExecute(SQLHSTMT a) { return ODBC_Api::SQLExecute(a); }
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT a, SQLCHAR* b, SQLINTEGER c) { return ODBC_Api::SQLExecDirect(a, b, c); }
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT a, SQLUSMALLINT b, SQLSMALLINT c, SQLSMALLINT d, SQLSMALLINT e,
                                   SQLULEN f, SQLSMALLINT g, SQLPOINTER h, SQLLEN i, SQLLEN* j) {
  return ODBC_Api::SQLBindParameter(a, b, c, d, e, f, g, h, i, j);
}
SQLRETURN SQL_API SQLNumParams(SQLHSTMT a, SQLSMALLINT* b) { return ODBC_Api::SQLNumParams(a, b); }
SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT a, SQLUSMALLINT b, SQLSMALLINT* c, SQLULEN* d, SQLSMALLINT* e,
                                   SQLSMALLINT* f) {
  return ODBC_Api::SQLDescribeParam(a, b, c, d, e, f);
}
SQLRETURN SQL_API SQLParamData(SQLHSTMT a, SQLPOINTER* b) { return ODBC_Api::SQLParamData(a, b); }
SQLRETURN SQL_API SQLPutData(SQLHSTMT a, SQLPOINTER b, SQLLEN c) { return ODBC_Api::SQLPutData(a, b, c); }
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT a, SQLSMALLINT* b) { return ODBC_Api::SQLNumResultCols(a, b); }
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT a, SQLUSMALLINT b, SQLCHAR* c, SQLSMALLINT d, SQLSMALLINT* e,
                                 SQLSMALLINT* f, SQLULEN* g, SQLSMALLINT* h, SQLSMALLINT* i) {
  return ODBC_Api::SQLDescribeCol(a, b, c, d, e, f, g, h, i);
}
SQLRETURN SQL_API SQLColAttribute(SQLHSTMT a, SQLUSMALLINT b, SQLUSMALLINT c, SQLPOINTER d, SQLSMALLINT e,
                                  SQLSMALLINT* f, SQLLEN* g) {
  return ODBC_Api::SQLColAttribute(a, b, c, d, e, f, g);
}
SQLRETURN SQL_API SQLTables(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                            SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i) {
  return ODBC_Api::SQLTables(a, b, c, d, e, f, g, h, i);
}
SQLRETURN SQL_API SQLColumns(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                             SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i) {
  return ODBC_Api::SQLColumns(a, b, c, d, e, f, g, h, i);
}
SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                                      SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i) {
  return ODBC_Api::SQLColumnPrivileges(a, b, c, d, e, f, g, h, i);
}
SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                                     SQLSMALLINT g) {
  return ODBC_Api::SQLTablePrivileges(a, b, c, d, e, f, g);
}
SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                                 SQLSMALLINT g) {
  return ODBC_Api::SQLPrimaryKeys(a, b, c, d, e, f, g);
}
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                                 SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i, SQLCHAR* j, SQLSMALLINT k, SQLCHAR* l,
                                 SQLSMALLINT m) {
  return ODBC_Api::SQLForeignKeys(a, b, c, d, e, f, g, h, i, j, k, l, m);
}
SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT a, SQLUSMALLINT b, SQLCHAR* c, SQLSMALLINT d, SQLCHAR* e,
                                    SQLSMALLINT f, SQLCHAR* g, SQLSMALLINT h, SQLUSMALLINT i, SQLUSMALLINT j) {
  return ODBC_Api::SQLSpecialColumns(a, b, c, d, e, f, g, h, i, j);
}
SQLRETURN SQL_API SQLStatistics(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                                SQLSMALLINT g, SQLUSMALLINT h, SQLUSMALLINT i) {
  return ODBC_Api::SQLStatistics(a, b, c, d, e, f, g, h, i);
}
SQLRETURN SQL_API SQLProcedures(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                                SQLSMALLINT g) {
  return ODBC_Api::SQLProcedures(a, b, c, d, e, f, g);
}
SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f,
                                      SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i) {
  return ODBC_Api::SQLProcedureColumns(a, b, c, d, e, f, g, h, i);
}
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT a, SQLSMALLINT b) { return ODBC_Api::SQLGetTypeInfo(a, b); }
SQLRETURN SQL_API SQLBindCol(SQLHSTMT a, SQLUSMALLINT b, SQLSMALLINT c, SQLPOINTER d, SQLLEN e, SQLLEN* f) {
  return ODBC_Api::SQLBindCol(a, b, c, d, e, f);
}
SQLRETURN SQL_API SQLFetch(SQLHSTMT a) { return ODBC_Api::SQLFetch(a); }
SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT a, SQLSMALLINT b, SQLLEN c) { return ODBC_Api::SQLFetchScroll(a, b, c); }
SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT a, SQLUSMALLINT b, SQLLEN c, SQLULEN* d, SQLUSMALLINT* e) {
  return ODBC_Api::SQLExtendedFetch(a, b, c, d, e);
}
SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT a) { return ODBC_Api::SQLCloseCursor(a); }
SQLRETURN SQL_API SQLRowCount(SQLHSTMT a, SQLLEN* b) { return ODBC_Api::SQLRowCount(a, b); }
SQLRETURN SQL_API SQLMoreResults(SQLHSTMT a) { return ODBC_Api::SQLMoreResults(a); }
SQLRETURN SQL_API SQLGetData(SQLHSTMT a, SQLUSMALLINT b, SQLSMALLINT c, SQLPOINTER d, SQLLEN e, SQLLEN* f) {
  return ODBC_Api::SQLGetData(a, b, c, d, e, f);
}
SQLRETURN SQL_API SQLSetPos(SQLHSTMT a, SQLSETPOSIROW b, SQLUSMALLINT c, SQLUSMALLINT d) {
  return ODBC_Api::SQLSetPos(a, b, c, d);
}
SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT a, SQLSMALLINT b) { return ODBC_Api::SQLBulkOperations(a, b); }

SQLRETURN SQL_API SQLGetDescField(SQLHDESC a, SQLSMALLINT b, SQLSMALLINT c, SQLPOINTER d, SQLINTEGER e,
                                  SQLINTEGER* f) {
  return ODBC_Api::SQLGetDescField(a, b, c, d, e, f);
}
SQLRETURN SQL_API SQLSetDescField(SQLHDESC a, SQLSMALLINT b, SQLSMALLINT c, SQLPOINTER d, SQLINTEGER e) {
  return ODBC_Api::SQLSetDescField(a, b, c, d, e);
}
SQLRETURN SQL_API SQLGetDescRec(SQLHDESC a, SQLSMALLINT b, SQLCHAR* c, SQLSMALLINT d, SQLSMALLINT* e, SQLSMALLINT* f,
                                SQLSMALLINT* g, SQLLEN* h, SQLSMALLINT* i, SQLSMALLINT* j, SQLSMALLINT* k) {
  return ODBC_Api::SQLGetDescRec(a, b, c, d, e, f, g, h, i, j, k);
}
SQLRETURN SQL_API SQLSetDescRec(SQLHDESC a, SQLSMALLINT b, SQLSMALLINT c, SQLSMALLINT d, SQLLEN e, SQLSMALLINT f,
                                SQLSMALLINT g, SQLPOINTER h, SQLLEN* i, SQLLEN* j) {
  return ODBC_Api::SQLSetDescRec(a, b, c, d, e, f, g, h, i, j);
}
SQLRETURN SQL_API SQLCopyDesc(SQLHDESC a, SQLHDESC b) { return ODBC_Api::SQLCopyDesc(a, b); }

}  // extern "C"
