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
//   st.Rows(), st.Scalar(sql)      // results read with SQLGetData as text
//   s.InfoText(SQL_DBMS_NAME)       // SQLGetInfo answers
//
// Outside ODBC programs (isql, python3 with pyodbc) reach the same driver and
// data source through OdbcInstText/OdbcIniText and RunCommand, with the
// sanitizer run-time of a test build preloaded (OutsideProgramEnvironment).
//
// Every failure message carries the SQLSTATE and text of the handle's
// diagnostics. Tests needing the server start with FIREBIRD_REQUIRE_SERVER().
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/driver/ODBC_TempOdbcIni.h"
#include "tests/firebird/FirebirdTestServer.h"

namespace OdbcTest {

// The bytes as upper-case hexadecimal digits, two a byte ("C3A9").
inline std::string HexBytes(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline std::string DriverLibraryPath() { return TestSupport::BinaryDir() + "/libbrelixodbcfirebird.3.6.1.x64.so"; }

inline SQLCHAR* Text(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

// The connection keys of the test server and database.
inline std::string ServerKeys() {
  return "Data Source=" + FirebirdTestServer::Host() + ";Port=" + FirebirdTestServer::Port() +
         ";Database=" + FirebirdTestServer::Database() + ";User ID=" + FirebirdTestServer::User() + ";Password=" + FirebirdTestServer::Password();
}

// ODBC date, time and time-stamp structures from their fields (fraction in
// nanoseconds).
inline SQL_DATE_STRUCT Date(int y, int m, int d) {
  SQL_DATE_STRUCT v{};
  v.year = static_cast<SQLSMALLINT>(y);
  v.month = static_cast<SQLUSMALLINT>(m);
  v.day = static_cast<SQLUSMALLINT>(d);
  return v;
}
inline SQL_TIME_STRUCT Time(int h, int mi, int s) {
  SQL_TIME_STRUCT v{};
  v.hour = static_cast<SQLUSMALLINT>(h);
  v.minute = static_cast<SQLUSMALLINT>(mi);
  v.second = static_cast<SQLUSMALLINT>(s);
  return v;
}
inline SQL_TIMESTAMP_STRUCT Stamp(int y, int m, int d, int h, int mi, int s, SQLUINTEGER fraction) {
  SQL_TIMESTAMP_STRUCT v{};
  v.year = static_cast<SQLSMALLINT>(y);
  v.month = static_cast<SQLUSMALLINT>(m);
  v.day = static_cast<SQLUSMALLINT>(d);
  v.hour = static_cast<SQLUSMALLINT>(h);
  v.minute = static_cast<SQLUSMALLINT>(mi);
  v.second = static_cast<SQLUSMALLINT>(s);
  v.fraction = fraction;
  return v;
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

// "STATE message" of the first diagnostic record as getDiagRec (the
// driver manager's SQLGetDiagRec or a driver's own) reads it, "" without one.
inline std::string FirstRecord(decltype(&::SQLGetDiagRec) getDiagRec, SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[2048] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(getDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) return "";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

// The SQLSTATE of the first diagnostic record, "" without one.
inline std::string FirstState(SQLSMALLINT type, SQLHANDLE handle) {
  return FirstRecord(&::SQLGetDiagRec, type, handle).substr(0, 5);
}

// odbcinst.ini and odbc.ini of the rig: the driver "Brelix Firebird Test"
// and the data source "BrelixFirebirdTest" on the test server.
inline std::string OdbcInstText() {
  return "[Brelix Firebird Test]\nDriver=" + DriverLibraryPath() + "\nDontDLClose=1\n";
}
inline std::string OdbcIniText() {
  return "[BrelixFirebirdTest]\nDriver=Brelix Firebird Test\nData Source=" + FirebirdTestServer::Host() +
         "\nPort=" + FirebirdTestServer::Port() + "\nDatabase=" + FirebirdTestServer::Database() + "\n";
}

// The sanitizer run-time libraries this process runs with (from
// /proc/self/maps), blank-separated: a program that is not built with the
// sanitizers loads the sanitized driver only with them preloaded. Empty in
// a build without sanitizers.
inline std::string SanitizerPreload() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::vector<std::string> found;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::size_t name = path.rfind('/');
    const std::string file = path.substr(name + 1);
    if (file.rfind("libasan.so", 0) != 0 && file.rfind("libubsan.so", 0) != 0) continue;
    bool seen = false;
    for (const std::string& known : found) seen = seen || known == path;
    if (!seen) found.push_back(path);
  }
  // The address sanitizer's run-time must come first.
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.find("libasan") != std::string::npos && b.find("libasan") == std::string::npos;
  });
  std::string text;
  for (const std::string& path : found) text += (text.empty() ? "" : " ") + path;
  return text;
}

// The environment prefix for running an outside ODBC program against the
// driver of this build.
inline std::string OutsideProgramEnvironment() {
  const std::string preload = SanitizerPreload();
  if (preload.empty()) return std::string();
  return "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 ";
}

// Runs a shell command, collecting its standard output and error; answers
// the exit status (-1 when it could not run).
inline int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether an outside program is installed (executable at path).
inline bool ProgramExists(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// A file of the given name and text in a fresh temporary directory,
// removed with the object.
class TTempFile {
 public:
  TTempFile(const std::string& name, const std::string& text) {
    char pattern[] = "/tmp/brelix-odbc-file-XXXXXX";
    const char* made = mkdtemp(pattern);
    Directory = made != nullptr ? made : "/tmp";
    Path = Directory + "/" + name;
    std::ofstream(Path, std::ios::binary) << text;
  }
  ~TTempFile() {
    unlink(Path.c_str());
    rmdir(Directory.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  std::string Directory;
  std::string Path;
};

#ifdef BRELIX_NO_DEEPBIND
// The command line start that runs /usr/bin/php with the given options
// (extensions to load) against the driver of this build. PHP loads its
// extensions with RTLD_DEEPBIND, which the sanitizer run-time of a test
// build refuses: NoDeepBind.c, preloaded ahead of it, drops the flag.
// Without php.ini (opcache would not load beside the sanitizer): the
// extensions are loaded by the options.
inline std::string PhpCommand(const std::string& options) {
  const std::string preload = SanitizerPreload();
  const std::string environment =
      preload.empty() ? std::string()
                      : "LD_PRELOAD='" + TestSupport::BinaryDir() + "/" BRELIX_NO_DEEPBIND " " + preload +
                            "' ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:verify_asan_link_order=0 ";
  return environment + "/usr/bin/php -n " + options + " ";
}

// Runs a PHP script (with the extensions of options, see PhpCommand) in the
// rig's environment, with the test server's user and password as its two
// arguments; answers the exit status, standard output and error in output.
inline int RunPhp(const std::string& options, const TTempFile& script, std::string& output) {
  return RunCommand(PhpCommand(options) + script.Path + " " + FirebirdTestServer::User() + " " +
                        FirebirdTestServer::Password(),
                    output);
}
#endif

// Runs a Python script with /usr/bin/python3 in the rig's environment, with
// the test server's user and password as its two arguments; answers the
// exit status, standard output and error in output.
inline int RunPython(const TTempFile& script, std::string& output) {
  return RunCommand(OutsideProgramEnvironment() + "/usr/bin/python3 " + script.Path + " " + FirebirdTestServer::User() +
                        " " + FirebirdTestServer::Password(),
                    output);
}

// The ODBC functions a test calls, either the driver manager's or the
// built driver library's own (loaded with dlopen and called without the
// driver manager), so that one test body runs both ways:
//
//   TOdbcCalls odbc(true);              // straight into the driver
//   odbc.SQLExecDirect(statement, ...);
//
// Handles of one way are never passed to the other.
#define BRELIX_ODBC_CALLS(X)                                                                                       \
  X(SQLAllocHandle) X(SQLSetEnvAttr) X(SQLSetConnectAttr) X(SQLSetStmtAttr) X(SQLDriverConnect) X(SQLExecDirect) \
  X(SQLPrepare) X(SQLExecute) X(SQLFetch) X(SQLGetData) X(SQLCancel) X(SQLGetDiagRec) X(SQLFreeStmt)             \
  X(SQLCloseCursor) X(SQLEndTran) X(SQLDisconnect) X(SQLFreeHandle) X(SQLBindCol) X(SQLGetStmtAttr)             \
  X(SQLGetDescField) X(SQLSetDescField) X(SQLBindParameter) X(SQLParamData) X(SQLPutData) X(SQLRowCount)      \
  X(SQLGetConnectAttr) X(SQLGetInfo)
class TOdbcCalls {
 public:
  explicit TOdbcCalls(bool direct) : Direct(direct) {
    if (direct) Library = dlopen(DriverLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
#define BRELIX_ODBC_CALL_BIND(name) \
  name = !direct ? &::name : Library != nullptr ? reinterpret_cast<decltype(&::name)>(dlsym(Library, #name)) : nullptr;
    BRELIX_ODBC_CALLS(BRELIX_ODBC_CALL_BIND)
#undef BRELIX_ODBC_CALL_BIND
  }
  ~TOdbcCalls() {
    if (Library != nullptr) dlclose(Library);
  }
  TOdbcCalls(const TOdbcCalls&) = delete;
  TOdbcCalls& operator=(const TOdbcCalls&) = delete;

  // Every function is there (false when the library could not be loaded).
  bool Loaded() const {
    bool all = true;
#define BRELIX_ODBC_CALL_CHECK(name) all = all && name != nullptr;
    BRELIX_ODBC_CALLS(BRELIX_ODBC_CALL_CHECK)
#undef BRELIX_ODBC_CALL_CHECK
    return all;
  }
  // The connection string of the test server for SQLDriverConnect.
  std::string ConnectString() const { return (Direct ? "" : "DRIVER={Brelix Firebird Test};") + ServerKeys(); }
  // "STATE message" of the handle's first diagnostic record, "" without one.
  std::string State(SQLSMALLINT type, SQLHANDLE handle) const { return FirstRecord(SQLGetDiagRec, type, handle); }

  const bool Direct;
  void* Library = nullptr;
#define BRELIX_ODBC_CALL_MEMBER(name) decltype(&::name) name = nullptr;
  BRELIX_ODBC_CALLS(BRELIX_ODBC_CALL_MEMBER)
#undef BRELIX_ODBC_CALL_MEMBER
};

class TOdbcSession {
 public:
  TOdbcSession() : Ini(OdbcInstText(), OdbcIniText()) {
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
    return ConnectWith(ServerKeys() + (extra.empty() ? "" : ";" + extra));
  }
  // Connects DSN-less with "DRIVER={Brelix Firebird Test};" + keys.
  ::testing::AssertionResult ConnectWith(const std::string& keys) {
    const std::string text = "DRIVER={Brelix Firebird Test};" + keys;
    SQLCHAR out[2048] = {0};
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(Dbc, nullptr, Text(text), SQL_NTS, out, sizeof out, &outLength,
                                          SQL_DRIVER_NOPROMPT);
    OutText = reinterpret_cast<char*>(out);
    return Result(rc);
  }
  std::string Diag() const { return Diagnostics(SQL_HANDLE_DBC, Dbc); }
  // The output connection string of the last ConnectString.
  const std::string& OutConnectionString() const { return OutText; }

  // SQLGetInfo answers; a failure is reported through gtest and answers
  // an empty text or 0.
  std::string InfoText(SQLUSMALLINT infoType) {
    SQLCHAR buffer[4096] = {0};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetInfo(Dbc, infoType, buffer, sizeof buffer, &length);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "SQLGetInfo(" << infoType << "): " << Diag();
    return reinterpret_cast<char*>(buffer);
  }
  SQLUINTEGER InfoU32(SQLUSMALLINT infoType) {
    SQLUINTEGER value = 0;
    const SQLRETURN rc = SQLGetInfo(Dbc, infoType, &value, sizeof value, nullptr);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "SQLGetInfo(" << infoType << "): " << Diag();
    return value;
  }
  SQLUSMALLINT InfoU16(SQLUSMALLINT infoType) {
    SQLUSMALLINT value = 0;
    const SQLRETURN rc = SQLGetInfo(Dbc, infoType, &value, sizeof value, nullptr);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "SQLGetInfo(" << infoType << "): " << Diag();
    return value;
  }
  // SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT).
  ::testing::AssertionResult SetAutoCommit(bool on) {
    const SQLRETURN rc = SQLSetConnectAttr(
        Dbc, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0);
    if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "SQL_ATTR_AUTOCOMMIT: " << Diag();
  }
  // SQLEndTran on the connection.
  ::testing::AssertionResult EndTran(SQLSMALLINT completion) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, Dbc, completion);
    if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "SQLEndTran: " << Diag();
  }

  ConnTest::TTempOdbcIni Ini;
  SQLHENV Env = SQL_NULL_HANDLE;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
  bool Connected = false;

 private:
  std::string OutText;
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

  // Every row of the open result, each column read with SQLGetData as
  // SQL_C_CHAR ("<NULL>" for a null value); the cursor is closed afterwards.
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    SQLSMALLINT columns = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(Handle, &columns))) << Diag();
    for (;;) {
      const SQLRETURN rc = SQLFetch(Handle);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        ADD_FAILURE() << "SQLFetch: " << Diag();
        break;
      }
      std::vector<std::string> row;
      for (SQLUSMALLINT column = 1; column <= columns; ++column) row.push_back(ColumnText(column));
      rows.push_back(std::move(row));
    }
    SQLCloseCursor(Handle);
    return rows;
  }
  // Column `column` of the current row as SQL_C_CHAR, read in pieces.
  std::string ColumnText(SQLUSMALLINT column) {
    std::string value;
    for (;;) {
      char piece[256];
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(Handle, column, SQL_C_CHAR, piece, sizeof piece, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        ADD_FAILURE() << "SQLGetData(" << column << "): " << Diag();
        break;
      }
      if (indicator == SQL_NULL_DATA) return "<NULL>";
      value += piece;
      if (rc == SQL_SUCCESS) break;
    }
    return value;
  }
  // The first column of the first row of sql as text ("" on failure).
  std::string Scalar(const std::string& sql) {
    if (!Exec(sql)) {
      ADD_FAILURE() << sql << ": " << Diag();
      return std::string();
    }
    const std::vector<std::vector<std::string>> rows = Rows();
    return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
  }

  SQLHSTMT Handle = SQL_NULL_HANDLE;
};

// The statement that drops a test table when it exists (a failed DROP
// would leave its transaction behind).
inline std::string DropTableIfExists(const std::string& table) {
  return "EXECUTE BLOCK AS BEGIN IF (EXISTS(SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table +
         "')) THEN EXECUTE STATEMENT 'DROP TABLE " + table + "'; END";
}

// Runs DDL from a connection of its own, retried for a while: a metadata
// change can clash with the server's cleanup of connections just closed.
inline ::testing::AssertionResult RunDDL(const std::string& sql) {
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  for (int attempt = 0; attempt < 10 && !result; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TOdbcSession session;
    result = session.Connect();
    if (!result) continue;
    TOdbcStatement statement(session);
    result = statement.Exec(sql);
  }
  return result;
}

// Creates a suite's table afresh, dropping one an earlier run left.
inline ::testing::AssertionResult CreateSuiteTable(const std::string& table, const std::string& columns) {
  ::testing::AssertionResult dropped = RunDDL(DropTableIfExists(table));
  if (!dropped) return dropped;
  return RunDDL("CREATE TABLE " + table + " (" + columns + ")");
}

// Drops a suite's table at the end of the suite (nothing without a server).
inline void DropSuiteTable(const std::string& table) {
  if (!FirebirdTestServer::Reachable()) return;
  TOdbcSession owner;
  if (!owner.ConnectString()) return;
  TOdbcStatement st(owner);
  SQLExecDirect(st, Text("DROP TABLE " + table), SQL_NTS);
}

}  // namespace OdbcTest
