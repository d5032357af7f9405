// End-to-end test rig of the Firebird driver: the built driver library is
// registered in a temporary unixODBC configuration (a driver "Brelix
// Firebird Test" and a data source "BrelixFirebirdTest" pointing at the test
// server and database) and reached through the real driver manager.
//
//   TOdbcSession s;                 // environment (ODBC 3) and connection
//   ASSERT_TRUE(s.Connect());        // by the data source; or ConnectString()
//   TOdbcStatement st(s);            // a statement handle, freed at scope end
//   st.Exec("SELECT 1 FROM RDB$DATABASE");
//
// Every failure message carries the SQLSTATE and text of the handle's
// diagnostics. Tests needing the server start with FIREBIRD_REQUIRE_SERVER().
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/driver/ODBC_TempOdbcIni.h"
#include "tests/firebird/FirebirdTestServer.h"

namespace OdbcTest {

inline std::string DriverLibraryPath() {
  const char* dir = std::getenv("BRELIX_BINARY_DIR");
  return std::string(dir != nullptr ? dir : BRELIX_BINARY_DIR) + "/libbrelixodbcfirebird.3.6.1.x64.so";
}

inline SQLCHAR* Text(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

// The connection keys of the test server and database.
inline std::string ServerKeys() {
  return "Data Source=" + FirebirdTestServer::Host() + ";Database=" + FirebirdTestServer::Database() +
         ";User ID=" + FirebirdTestServer::User() + ";Password=" + FirebirdTestServer::Password();
}

// "STATE message" of every diagnostic record of a handle, one per line.
inline std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string all;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[2048] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length)))
      break;
    all += reinterpret_cast<char*>(state);
    all += ' ';
    all += reinterpret_cast<char*>(message);
    all += '\n';
  }
  return all;
}

// The SQLSTATE of the first diagnostic record, "" without one.
inline std::string FirstState(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[2048] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) return "";
  return reinterpret_cast<char*>(state);
}

class TOdbcSession {
 public:
  TOdbcSession()
      : Ini("[Brelix Firebird Test]\nDriver=" + DriverLibraryPath() + "\nDontDLClose=1\n",
            "[BrelixFirebirdTest]\nDriver=Brelix Firebird Test\nData Source=" + FirebirdTestServer::Host() +
                "\nDatabase=" + FirebirdTestServer::Database() + "\n") {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
    SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
  }
  ~TOdbcSession() {
    if (Connected) SQLDisconnect(Dbc);
    if (Dbc != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    if (Env != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
  TOdbcSession(const TOdbcSession&) = delete;
  TOdbcSession& operator=(const TOdbcSession&) = delete;

  // Connects by the data source with the test user; a failure is reported
  // through gtest with the diagnostics.
  ::testing::AssertionResult Connect() {
    const SQLRETURN rc =
        SQLConnect(Dbc, Text("BrelixFirebirdTest"), SQL_NTS, Text(FirebirdTestServer::User()), SQL_NTS,
                   Text(FirebirdTestServer::Password()), SQL_NTS);
    return Result(rc);
  }
  // Connects DSN-less with "DRIVER={Brelix Firebird Test};" + the server keys + extra.
  ::testing::AssertionResult ConnectString(const std::string& extra = std::string()) {
    const std::string text = "DRIVER={Brelix Firebird Test};" + ServerKeys() + (extra.empty() ? "" : ";" + extra);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(Dbc, nullptr, Text(text), SQL_NTS, out, sizeof out, &outLength,
                                          SQL_DRIVER_NOPROMPT);
    return Result(rc);
  }
  std::string Diag() const { return Diagnostics(SQL_HANDLE_DBC, Dbc); }

  ConnTest::TTempOdbcIni Ini;
  SQLHENV Env = SQL_NULL_HANDLE;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
  bool Connected = false;

 private:
  ::testing::AssertionResult Result(SQLRETURN rc) {
    if (SQL_SUCCEEDED(rc)) {
      Connected = true;
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "connect returned " << rc << ": " << Diag();
  }
};

class TOdbcStatement {
 public:
  explicit TOdbcStatement(TOdbcSession& session) { SQLAllocHandle(SQL_HANDLE_STMT, session.Dbc, &Handle); }
  ~TOdbcStatement() {
    if (Handle != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_STMT, Handle);
  }
  TOdbcStatement(const TOdbcStatement&) = delete;
  TOdbcStatement& operator=(const TOdbcStatement&) = delete;

  // SQLExecDirect; success (with or without info) or SQL_NO_DATA passes.
  ::testing::AssertionResult Exec(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(Handle, Text(sql), SQL_NTS);
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sql << " returned " << rc << ": " << Diag();
  }
  std::string Diag() const { return Diagnostics(SQL_HANDLE_STMT, Handle); }
  operator SQLHSTMT() const { return Handle; }

  SQLHSTMT Handle = SQL_NULL_HANDLE;
};

}  // namespace OdbcTest
