// Threads against the test server, through the unixODBC driver manager and
// straight into the driver:
// - many threads, each on a connection of its own, commit and roll back
//   while forward-only cursors are open (the client's result sets of one
//   connection are never touched once their transaction ended, so no thread
//   crashes, loses a live cursor or reads an unfilled row);
// - threads sharing one connection while another thread cancels one of its
//   statements at random: no call waits for ever, a cancel stops only the
//   statement it was asked for, work that was done is never reported as
//   cancelled (nor the other way round), and a cancel while nothing runs
//   leaves later calls alone;
// - SQLFreeHandle and SQLDisconnect racing a call on the handle they free:
//   they free nothing a running call uses (HY010 while a call is inside).
//
// The tests run a fixed amount of work; a guard ends the process when one
// makes no progress for minutes (a hang), so a hang fails instead of
// stalling the run. The parallel-connection suite also runs with every
// client call on the isc_ functions (odbc_firebird:IscRoad).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "tests/odbc_firebird/ThreadedCalls.h"

// This file's own names: test files compile several to one translation unit.
namespace concurrency_test {

using namespace OdbcTest;

namespace {

// The text of column 1 of the current row ("" on failure).
std::string ColumnOne(TOdbcCalls& odbc, SQLHSTMT statement, std::string& failure) {
  char text[64] = {0};
  SQLLEN length = 0;
  if (!SQL_SUCCEEDED(odbc.SQLGetData(statement, 1, SQL_C_CHAR, text, sizeof text, &length)))
    failure = "SQLGetData: " + odbc.State(SQL_HANDLE_STMT, statement);
  return text;
}

}  // namespace

// ---- Many threads, one connection each ----

// Each thread, on a connection of its own (as an application opens one per
// thread): insert a row and commit; read it back with two SELECTs on one
// statement (the first cursor closed by the second execute, one fetch
// each), then end the transaction with the second cursor open (rollback,
// commit, as pyodbc's close and commit do, or COMMIT run as SQL on another
// statement), close the cursor and disconnect. Every fetch must return the thread's own row, every call
// succeed.
class FirebirdParallelConnections : public ::testing::TestWithParam<int> {
 protected:
  static constexpr const char* Table = "CONC_PARALLEL";
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Unusable().empty()) return;
    ASSERT_TRUE(RunDDL(DropTableIfExists(Table)));
    ASSERT_TRUE(RunDDL(std::string("CREATE TABLE ") + Table + " (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(40))"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Table); }
};

TEST_P(FirebirdParallelConnections, CommitAndRollbackUnderOpenCursorsKeepEveryThreadsRows) {
  FIREBIRD_REQUIRE_SERVER();
  const int threads = GetParam();
  // About 160 connections in all (the fault this guards against showed in
  // every run of 16 threads with 10 rounds each).
  const int rounds = std::max(5, 160 / threads);
  TOdbcSession registry;  // the driver registered for the driver manager
  TOdbcCalls odbc(false);
  THangGuard guard("parallel connections");
  std::mutex failuresLock;
  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(failuresLock);
    if (failures.size() < 20) failures.push_back(what);
  };
  static std::atomic<int> runs{0};
  const int run = runs.fetch_add(1);
  std::vector<std::thread> workers;
  for (int thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&, thread] {
      for (int round = 0; round < rounds; ++round) {
        const std::string where = "thread " + std::to_string(thread) + " round " + std::to_string(round) + ": ";
        TCallsConnection connection(odbc);
        if (!connection.Connected) {
          fail(where + "connect: " + odbc.State(SQL_HANDLE_DBC, connection.Dbc));
          continue;
        }
        odbc.SQLSetConnectAttr(connection.Dbc, SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)), 0);
        SQLHSTMT statement = connection.NewStatement();
        const int id = (run * 64 + thread) * 1000 + round;
        const std::string text = "row " + std::to_string(id);
        const std::string insert =
            std::string("INSERT INTO ") + Table + " VALUES (" + std::to_string(id) + ", '" + text + "')";
        if (!SQL_SUCCEEDED(odbc.SQLExecDirect(statement, Text(insert), SQL_NTS)))
          fail(where + "insert: " + odbc.State(SQL_HANDLE_STMT, statement));
        if (!SQL_SUCCEEDED(odbc.SQLEndTran(SQL_HANDLE_DBC, connection.Dbc, SQL_COMMIT)))
          fail(where + "commit: " + odbc.State(SQL_HANDLE_DBC, connection.Dbc));
        const std::string select =
            std::string("SELECT TXT, ID FROM ") + Table + " WHERE ID = " + std::to_string(id);
        for (int pass = 0; pass < 2; ++pass) {
          odbc.SQLFreeStmt(statement, SQL_CLOSE);
          if (!SQL_SUCCEEDED(odbc.SQLExecDirect(statement, Text(select), SQL_NTS))) {
            fail(where + "select: " + odbc.State(SQL_HANDLE_STMT, statement));
            continue;
          }
          if (odbc.SQLFetch(statement) != SQL_SUCCESS) {
            fail(where + "fetch: " + odbc.State(SQL_HANDLE_STMT, statement));
            continue;
          }
          std::string failure;
          const std::string read = ColumnOne(odbc, statement, failure);
          if (!failure.empty()) fail(where + failure);
          else if (read != text) fail(where + "read '" + read + "', wrote '" + text + "'");
        }
        guard.Progress();
        // The transaction ends with the second cursor open: rolled back,
        // committed, or committed by COMMIT as SQL on another statement.
        if (round % 3 == 2) {
          SQLHSTMT other = connection.NewStatement();
          if (!SQL_SUCCEEDED(odbc.SQLExecDirect(other, Text("COMMIT"), SQL_NTS)))
            fail(where + "COMMIT: " + odbc.State(SQL_HANDLE_STMT, other));
          odbc.SQLFreeHandle(SQL_HANDLE_STMT, other);
        } else {
          const SQLSMALLINT completion = round % 3 == 0 ? SQL_ROLLBACK : SQL_COMMIT;
          if (!SQL_SUCCEEDED(odbc.SQLEndTran(SQL_HANDLE_DBC, connection.Dbc, completion)))
            fail(where + "end of transaction: " + odbc.State(SQL_HANDLE_DBC, connection.Dbc));
        }
        if (!SQL_SUCCEEDED(odbc.SQLFreeStmt(statement, SQL_CLOSE)))
          fail(where + "close: " + odbc.State(SQL_HANDLE_STMT, statement));
        odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::string all;
  for (const std::string& failure : failures) all += failure + "\n";
  EXPECT_TRUE(failures.empty()) << all;
}

INSTANTIATE_TEST_SUITE_P(Threads, FirebirdParallelConnections, ::testing::Values(2, 8, 16, 32),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

// ---- One connection, threads and cancels ----

// What the cancelled statement runs; Counter: the row of CONC_COUNTER the
// statement adds one to per execution (0: it changes nothing).
struct TCancelCase {
  const char* Name;
  const char* Sql;
  int Counter;
  bool Direct;  // straight into the driver (a storm of cancels), else through the driver manager
};

class FirebirdCancelSharing : public ::testing::TestWithParam<TCancelCase> {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Unusable().empty()) return;
    ASSERT_TRUE(RunDDL(DropTableIfExists("CONC_COUNTER")));
    ASSERT_TRUE(RunDDL("CREATE TABLE CONC_COUNTER (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER NOT NULL)"));
  }
  static void TearDownTestSuite() { DropSuiteTable("CONC_COUNTER"); }
};

// One connection in auto-commit mode shared by two threads, each with a
// statement of its own: the target runs the case's statement again and
// again while a third thread cancels it (straight into the driver: a storm,
// a cancel every few hundred microseconds whether or not anything runs;
// through the driver manager: one cancel at a random moment of each call,
// since unixODBC 2.3.11's SQLCancel frees its own diagnostic records while
// the cancelled call may be filling them); the bystander reads all the
// while and is never cancelled. Every eighth execution runs while the
// canceller holds still (it says so before the execution starts): it must
// succeed, so no cancel of the storm outlives the call it was sent to, and
// some executions succeed however slow the build is. A counting
// statement's successes must equal what the counter shows at the end;
// afterwards a cancel with nothing running changes nothing for the next
// executions.
TEST_P(FirebirdCancelSharing, CancelsEndOnlyTheirStatementAndNoCallWaitsForEver) {
  FIREBIRD_REQUIRE_SERVER();
  const TCancelCase& c = GetParam();
  TOdbcSession registry;
  TOdbcCalls odbc(c.Direct);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  if (c.Counter != 0) {
    ASSERT_TRUE(registry.Connect());
    TOdbcStatement reset(registry);
    ASSERT_TRUE(reset.Exec("UPDATE OR INSERT INTO CONC_COUNTER VALUES (" + std::to_string(c.Counter) + ", 0)"));
  }
  TCallsConnection connection(odbc);
  ASSERT_TRUE(connection.Connected) << odbc.State(SQL_HANDLE_DBC, connection.Dbc);
  const SQLHSTMT target = connection.NewStatement();
  const SQLHSTMT bystander = connection.NewStatement();
  THangGuard guard(std::string("cancel sharing, ") + c.Name);
  constexpr int Executions = 400;
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> quiet{false};      // the target asks for an execution no cancel reaches
  std::atomic<bool> quietHeld{false};  // the canceller has stopped and sends nothing until quiet ends
  int done = 0;
  int cancelled = 0;
  std::vector<std::string> unexpected;
  std::thread canceller([&] {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> pause(0, c.Direct ? 400 : 1500);
    while (!finished) {
      if (quiet) {
        quietHeld = true;
        while (quiet && !finished) std::this_thread::yield();
        quietHeld = false;
        continue;
      }
      if (c.Direct) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        odbc.SQLCancel(target);
        continue;
      }
      if (!running) {
        std::this_thread::yield();
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      if (running) odbc.SQLCancel(target);
      while (running && !finished) std::this_thread::yield();
    }
  });
  std::atomic<int> bystanderFailures{0};
  std::string bystanderFailure;
  std::thread reader([&] {
    while (!finished) {
      if (!SQL_SUCCEEDED(odbc.SQLExecDirect(bystander, Text("SELECT ID FROM CONC_COUNTER"), SQL_NTS))) {
        if (bystanderFailures.fetch_add(1) == 0) bystanderFailure = odbc.State(SQL_HANDLE_STMT, bystander);
      } else {
        while (odbc.SQLFetch(bystander) == SQL_SUCCESS) {
        }
      }
      odbc.SQLFreeStmt(bystander, SQL_CLOSE);
      guard.Progress();
    }
  });
  const bool rows = std::string(c.Sql).rfind("SELECT", 0) == 0;
  for (int execution = 0; execution < Executions; ++execution) {
    const bool calm = execution % 8 == 7;
    if (calm) {
      quiet = true;
      while (!quietHeld) std::this_thread::yield();
    }
    running = true;
    SQLRETURN rc = odbc.SQLExecDirect(target, Text(c.Sql), SQL_NTS);
    bool fetching = false;
    if (rows && SQL_SUCCEEDED(rc)) {
      fetching = true;
      while ((rc = odbc.SQLFetch(target)) == SQL_SUCCESS) {
      }
      if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;
    }
    running = false;
    quiet = false;
    guard.Progress();
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
      ++done;
    } else {
      const std::string state = odbc.State(SQL_HANDLE_STMT, target);
      if (calm) {
        if (unexpected.size() < 10) unexpected.push_back("execution with no cancel sent: " + state);
        odbc.SQLFreeStmt(target, SQL_CLOSE);
        continue;
      }
      // unixODBC answers a fetch after a successful SQLCancel with HY010
      // itself (and its own SQLCancel clears the statement's records).
      if (state.rfind("HY008", 0) == 0 || (!c.Direct && state.empty()) ||
          (!c.Direct && fetching && state.rfind("HY010", 0) == 0))
        ++cancelled;
      else if (unexpected.size() < 10)
        unexpected.push_back(state);
    }
    odbc.SQLFreeStmt(target, SQL_CLOSE);
  }
  finished = true;
  canceller.join();
  reader.join();
  std::string all;
  for (const std::string& state : unexpected) all += state + "\n";
  EXPECT_TRUE(unexpected.empty()) << all;
  EXPECT_EQ(bystanderFailures.load(), 0) << bystanderFailure;
  EXPECT_GT(done, 0);
  // A cancel while nothing runs: the next executions run as usual.
  for (int execution = 0; execution < 3; ++execution) {
    EXPECT_EQ(odbc.SQLCancel(target), SQL_SUCCESS);
    const SQLRETURN rc = odbc.SQLExecDirect(target, Text(c.Sql), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << odbc.State(SQL_HANDLE_STMT, target);
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) ++done;
    odbc.SQLFreeStmt(target, SQL_CLOSE);
  }
  if (c.Counter != 0) {
    TOdbcStatement check(registry);
    EXPECT_EQ(check.Scalar("SELECT N FROM CONC_COUNTER WHERE ID = " + std::to_string(c.Counter)), std::to_string(done))
        << "successes reported: " << done << ", cancelled: " << cancelled;
  }
  odbc.SQLFreeHandle(SQL_HANDLE_STMT, target);
  odbc.SQLFreeHandle(SQL_HANDLE_STMT, bystander);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, FirebirdCancelSharing,
    ::testing::Values(TCancelCase{"CountingUpdateDirect", "UPDATE CONC_COUNTER SET N = N + 1 WHERE ID = 1", 1, true},
                      TCancelCase{"CountingUpdateManager", "UPDATE CONC_COUNTER SET N = N + 1 WHERE ID = 2", 2, false},
                      TCancelCase{"UpdateOfNoRowDirect", "UPDATE CONC_COUNTER SET N = N WHERE ID = -1", 0, true},
                      TCancelCase{"CountingBlockDirect",
                                  "EXECUTE BLOCK AS BEGIN UPDATE CONC_COUNTER SET N = N + 1 WHERE ID = 3; END", 3, true},
                      TCancelCase{"CountingBlockManager",
                                  "EXECUTE BLOCK AS BEGIN UPDATE CONC_COUNTER SET N = N + 1 WHERE ID = 4; END", 4,
                                  false},
                      TCancelCase{"SelectDirect",
                                  "SELECT RDB$RELATION_ID, RDB$RELATION_NAME FROM RDB$RELATIONS", 0, true},
                      TCancelCase{"SelectManager",
                                  "SELECT RDB$RELATION_ID, RDB$RELATION_NAME FROM RDB$RELATIONS", 0,
                                  false}),
    [](const ::testing::TestParamInfo<TCancelCase>& info) { return std::string(info.param.Name); });

// ---- Freeing a handle another thread is inside ----

// What the racing free takes away.
enum class TFreed { Statement, Connection };

class FirebirdFreeRacingCall : public ::testing::TestWithParam<TFreed> {};

// Straight into the driver (the driver manager keeps handles of its own):
// one thread prepares, executes and fetches on a statement in a loop while
// another frees that statement, or disconnects and frees the connection,
// at random moments. A free answers SQL_SUCCESS, or SQL_ERROR with HY010
// while a call is inside (the handle then stays; a statement's record may
// already be the racing call's when it is read); a call on a freed handle
// answers SQL_INVALID_HANDLE; nothing crashes (the sanitizers watch every
// access).
TEST_P(FirebirdFreeRacingCall, AFreeWaitsForNoCallOrAnswersHY010) {
  FIREBIRD_REQUIRE_SERVER();
  const bool connection = GetParam() == TFreed::Connection;
  TOdbcSession registry;
  TOdbcCalls odbc(true);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  THangGuard guard("free racing a call");
  SQLHENV env = SQL_NULL_HANDLE;
  ASSERT_EQ(odbc.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  odbc.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  constexpr int Rounds = 120;
  int refused = 0;
  std::mutex unexpectedLock;
  std::vector<std::string> unexpected;
  auto report = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(unexpectedLock);
    unexpected.push_back(what);
  };
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> pause(0, 3000);
  for (int round = 0; round < Rounds; ++round) {
    SQLHDBC dbc = SQL_NULL_HANDLE;
    ASSERT_EQ(odbc.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.SQLDriverConnect(dbc, nullptr, Text(odbc.ConnectString()), SQL_NTS, nullptr, 0,
                                                    nullptr, SQL_DRIVER_NOPROMPT)))
        << odbc.State(SQL_HANDLE_DBC, dbc);
    SQLHSTMT statement = SQL_NULL_HANDLE;
    ASSERT_EQ(odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement), SQL_SUCCESS);
    std::atomic<bool> gone{false};
    std::atomic<bool> stop{false};
    std::thread user([&] {
      for (int call = 0; !stop; ++call) {
        const SQLRETURN rc =
            call % 2 == 0
                ? odbc.SQLPrepare(statement, Text("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_ID = ?"),
                                  SQL_NTS)
                : odbc.SQLExecDirect(statement, Text("SELECT RDB$RELATION_ID FROM RDB$RELATIONS"), SQL_NTS);
        if (rc == SQL_INVALID_HANDLE) {
          // Only a handle that was freed is unknown.
          if (!gone) report("SQL_INVALID_HANDLE before the free");
          return;
        }
        if (call % 2 == 1 && SQL_SUCCEEDED(rc)) {
          while (odbc.SQLFetch(statement) == SQL_SUCCESS) {
          }
          odbc.SQLFreeStmt(statement, SQL_CLOSE);
        }
        guard.Progress();
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    bool freed = false;
    while (!freed) {
      // Set before the free: a call may find the handle gone as soon as the
      // free took it; undone when the free was refused.
      gone = true;
      const SQLRETURN rc =
          connection ? odbc.SQLDisconnect(dbc) : odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
      if (rc == SQL_SUCCESS) {
        freed = true;
      } else {
        const std::string state = odbc.State(connection ? SQL_HANDLE_DBC : SQL_HANDLE_STMT,
                                             connection ? static_cast<SQLHANDLE>(dbc) : statement);
        gone = false;
        // The racing call clears the statement's records as it enters (and
        // posts its own), so a refused free of a statement may find its
        // HY010 gone or replaced before it is read.
        const bool refusal = rc == SQL_ERROR && (state.rfind("HY010", 0) == 0 || !connection);
        if (!refusal) {
          report("free answered " + std::to_string(rc) + " " + state);
          break;
        }
        ++refused;
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random) / 10));
      }
      guard.Progress();
    }
    stop = true;
    user.join();
    if (!connection && !freed) odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
    if (connection && !freed) odbc.SQLDisconnect(dbc);
    EXPECT_EQ(odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS) << odbc.State(SQL_HANDLE_DBC, dbc);
    if (!unexpected.empty()) break;
  }
  odbc.SQLFreeHandle(SQL_HANDLE_ENV, env);
  std::string all;
  for (const std::string& what : unexpected) all += what + "\n";
  EXPECT_TRUE(unexpected.empty()) << all;
  // The race was run: frees were refused while a call was inside.
  EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Handles, FirebirdFreeRacingCall, ::testing::Values(TFreed::Statement, TFreed::Connection),
                         [](const ::testing::TestParamInfo<TFreed>& info) {
                           return info.param == TFreed::Statement ? std::string("Statement")
                                                                  : std::string("Connection");
                         });

}  // namespace concurrency_test
