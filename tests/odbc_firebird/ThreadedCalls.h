// Helpers of the tests that call the driver from several threads at once:
// a guard that ends a hung test, and a connection (environment and
// connection handle of a TOdbcCalls, straight into the driver or through
// the driver manager) freed at scope end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/odbc_firebird/OdbcTestSupport.h"

namespace OdbcTest {

// Ends the process when Progress has not been called for Limit: only
// against hangs, never a measure of speed.
class THangGuard {
 public:
  explicit THangGuard(std::string what) : What(std::move(what)), Watcher([this] { Watch(); }) {}
  ~THangGuard() {
    {
      std::lock_guard<std::mutex> lock(Lock);
      Done = true;
    }
    Changed.notify_all();
    Watcher.join();
  }
  THangGuard(const THangGuard&) = delete;
  THangGuard& operator=(const THangGuard&) = delete;
  void Progress() { Steps.fetch_add(1, std::memory_order_relaxed); }

 private:
  static constexpr std::chrono::seconds Limit{180};
  void Watch() {
    std::unique_lock<std::mutex> lock(Lock);
    std::uint64_t seen = Steps.load();
    while (!Changed.wait_for(lock, Limit, [this] { return Done; })) {
      const std::uint64_t now = Steps.load();
      if (now == seen) {
        std::fprintf(stderr, "%s: no progress for %lld s, a call hangs\n", What.c_str(),
                     static_cast<long long>(Limit.count()));
        std::fflush(stderr);
        std::abort();
      }
      seen = now;
    }
  }
  const std::string What;
  std::mutex Lock;
  std::condition_variable Changed;
  bool Done = false;
  std::atomic<std::uint64_t> Steps{0};
  std::thread Watcher;
};

// One environment (of the given ODBC version) and connection of a
// TOdbcCalls, disconnected and freed at scope end unless a test freed the
// environment (Env null) or disconnected (Connected false) itself.
class TCallsConnection {
 public:
  explicit TCallsConnection(TOdbcCalls& odbc, SQLINTEGER version = SQL_OV_ODBC3) : Odbc(odbc) {
    Odbc.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
    Odbc.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0);
    Odbc.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    Connected = SQL_SUCCEEDED(Odbc.SQLDriverConnect(Dbc, nullptr, Text(Odbc.ConnectString()), SQL_NTS, nullptr, 0,
                                                    nullptr, SQL_DRIVER_NOPROMPT));
  }
  ~TCallsConnection() {
    if (Env == SQL_NULL_HANDLE) return;
    if (Connected) {
      Odbc.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
      Odbc.SQLDisconnect(Dbc);
    }
    Odbc.SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    Odbc.SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
  TCallsConnection(const TCallsConnection&) = delete;
  TCallsConnection& operator=(const TCallsConnection&) = delete;
  SQLHSTMT NewStatement() {
    SQLHSTMT statement = SQL_NULL_HANDLE;
    Odbc.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &statement);
    return statement;
  }

  TOdbcCalls& Odbc;
  SQLHENV Env = SQL_NULL_HANDLE;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
  bool Connected = false;
};

}  // namespace OdbcTest
