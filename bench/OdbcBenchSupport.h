// Shared pieces of the ODBC benchmarks: the built driver registered in a
// temporary odbcinst.ini with a data source for the test server in a
// temporary odbc.ini (ODBCSYSINI/ODBCINI point there while the object
// lives), a connection to the test server through the unixODBC driver
// manager, the diagnostics of a failed call, and the fetch benchmarks'
// table. Server settings as the tests: BRELIX_FB_HOST (127.0.0.1),
// BRELIX_FB_PORT (3050), BRELIX_FB_DATABASE, BRELIX_FB_USER,
// BRELIX_FB_PASSWORD.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace OdbcBenchSupport {

inline std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? v : fallback;
}

// The data source of the test server that TDriverRegistration writes.
constexpr const char* DataSource = "BrelixFirebirdBench";

// A temporary odbcinst.ini naming the driver "Brelix Firebird Bench", and an
// odbc.ini with the data source DataSource on the test server.
class TDriverRegistration {
 public:
  explicit TDriverRegistration(const std::string& driverPath) {
    char pattern[] = "/tmp/brelix-odbc-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("cannot create a temporary folder");
    Directory = made;
    std::ofstream(Directory + "/odbcinst.ini") << "[Brelix Firebird Bench]\nDriver=" << driverPath << "\n";
    std::ofstream(Directory + "/odbc.ini")
        << "[" << DataSource << "]\nDriver=Brelix Firebird Bench\nData Source=" << Env("BRELIX_FB_HOST", "127.0.0.1")
        << "\nPort=" << Env("BRELIX_FB_PORT", "3050")
        << "\nDatabase=" << Env("BRELIX_FB_DATABASE", "/var/lib/firebird/3.0/data/brelix_test.fdb") << "\n";
    setenv("ODBCSYSINI", Directory.c_str(), 1);
    setenv("ODBCINI", (Directory + "/odbc.ini").c_str(), 1);
  }
  ~TDriverRegistration() {
    unlink((Directory + "/odbcinst.ini").c_str());
    unlink((Directory + "/odbc.ini").c_str());
    rmdir(Directory.c_str());
  }
  TDriverRegistration(const TDriverRegistration&) = delete;
  TDriverRegistration& operator=(const TDriverRegistration&) = delete;

 private:
  std::string Directory;
};

inline std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) return "";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

inline void Require(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
  if (!SQL_SUCCEEDED(rc)) throw std::runtime_error(what + ": " + Diagnostics(type, handle));
}

inline SQLCHAR* Text(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

// An ODBC 3 connection to the test server through the registered driver.
class TOdbcConnection {
 public:
  TOdbcConnection() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
    SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    const std::string text =
        "DRIVER={Brelix Firebird Bench};Data Source=" + OdbcBenchSupport::Env("BRELIX_FB_HOST", "127.0.0.1") +
        ";Port=" + OdbcBenchSupport::Env("BRELIX_FB_PORT", "3050") + ";Database=" + OdbcBenchSupport::Env("BRELIX_FB_DATABASE", "/var/lib/firebird/3.0/data/brelix_test.fdb") +
        ";User ID=" + OdbcBenchSupport::Env("BRELIX_FB_USER", "SYSDBA") +
        ";Password=" + OdbcBenchSupport::Env("BRELIX_FB_PASSWORD", "masterkey");
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    Require(SQLDriverConnect(Dbc, nullptr, Text(text), SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT),
            SQL_HANDLE_DBC, Dbc, "connect");
  }
  ~TOdbcConnection() {
    SQLDisconnect(Dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
  TOdbcConnection(const TOdbcConnection&) = delete;
  TOdbcConnection& operator=(const TOdbcConnection&) = delete;

  // Runs sql on a fresh statement; false when it fails (the diagnostic in error).
  bool Run(const std::string& sql, std::string* error = nullptr) {
    SQLHSTMT statement = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &statement);
    const SQLRETURN rc = SQLExecDirect(statement, Text(sql), SQL_NTS);
    const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    if (!ok && error != nullptr) *error = Diagnostics(SQL_HANDLE_STMT, statement);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return ok;
  }
  // The rows of a table; -1 when it cannot be counted.
  long long Count(const std::string& table) {
    SQLHSTMT statement = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &statement);
    SQLBIGINT count = -1;
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(SQLExecDirect(statement, Text("SELECT COUNT(*) FROM " + table), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(statement)))
      SQLGetData(statement, 1, SQL_C_SBIGINT, &count, sizeof count, &indicator);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return count;
  }
  void SetAutoCommit(bool on) {
    Require(SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON
                                                                                    : SQL_AUTOCOMMIT_OFF)),
                              0),
            SQL_HANDLE_DBC, Dbc, "auto-commit");
  }

  SQLHENV Env = SQL_NULL_HANDLE;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
};

// Gives the SQL_C_NUMERIC column bound to data the precision and scale of
// its NUMERIC (SQLBindCol leaves the driver's default scale 0), then sets
// the data pointer again, which checks the record.
inline void SetNumericTarget(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT precision, SQLSMALLINT scale,
                             void* data) {
  SQLHDESC ard = SQL_NULL_HANDLE;
  Require(SQLGetStmtAttr(statement, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_HANDLE_STMT, statement, "ARD");
  Require(SQLSetDescField(ard, column, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(SQLLEN(precision)), 0),
          SQL_HANDLE_DESC, ard, "precision");
  Require(SQLSetDescField(ard, column, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(SQLLEN(scale)), 0),
          SQL_HANDLE_DESC, ard, "scale");
  Require(SQLSetDescField(ard, column, SQL_DESC_DATA_PTR, data, 0), SQL_HANDLE_DESC, ard, "data");
}

// The fetch benchmarks' table: ID 1..rows with a VARCHAR(40), a double, a
// time stamp and a NUMERIC(18,4) derived from it.
constexpr const char* Table = "ODBC_FETCH_BENCH";

// Makes the table afresh with its rows (the old one dropped).
inline void FillFetchTable(TOdbcConnection& odbc, int rows) {
  odbc.Run(std::string("DROP TABLE ") + Table);
  std::string error;
  if (!odbc.Run(std::string("CREATE TABLE ") + Table +
                    " (ID INTEGER NOT NULL, NAME VARCHAR(40), D DOUBLE PRECISION, TS TIMESTAMP, NUM NUMERIC(18,4))",
                &error) ||
      !odbc.Run("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(rows) +
                    ") DO BEGIN INSERT INTO " + Table +
                    " VALUES (:I, 'row name number ' || :I, :I * 0.25e0, "
                    "DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 00:00:00'), :I * 1.2345); I = I + 1; END END",
                &error))
    throw std::runtime_error("filling the table: " + error);
}

}  // namespace OdbcBenchSupport
