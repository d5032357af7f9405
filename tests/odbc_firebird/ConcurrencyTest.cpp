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
//   they free nothing a running call uses (HY010 while a call is inside);
// - beside a long call of the same connection, SQLCancel of an idle
//   statement returns at once, and the frees of the long call's statement,
//   connection and environment answer HY010 at once;
// - explicit and implicit descriptors freed or shrunk, environments freed
//   and connections disconnected under running fetches, descriptor calls
//   and allocations (straight into the driver: through unixODBC 2.3.11 a
//   disconnect racing an allocation crashes inside the driver manager
//   itself, see the README).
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
// while (a row at a time, its column by SQLGetData) and is never
// cancelled; a selecting target reads each row's column by SQLGetData
// too. Every eighth execution runs while the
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
        // Each row's column read as the row before's was: beside the
        // target's calls, not waiting for the session.
        while (odbc.SQLFetch(bystander) == SQL_SUCCESS) {
          char id[16] = {0};
          SQLLEN length = 0;
          if (!SQL_SUCCEEDED(odbc.SQLGetData(bystander, 1, SQL_C_CHAR, id, sizeof id, &length)) &&
              bystanderFailures.fetch_add(1) == 0)
            bystanderFailure = "SQLGetData: " + odbc.State(SQL_HANDLE_STMT, bystander);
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
      char value[32] = {0};
      SQLLEN length = 0;
      while ((rc = odbc.SQLFetch(target)) == SQL_SUCCESS) {
        rc = odbc.SQLGetData(target, 1, SQL_C_CHAR, value, sizeof value, &length);
        if (!SQL_SUCCEEDED(rc)) break;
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

// ---- Calls beside a long call of the same connection ----

// A query whose first fetch runs for minutes unless it is cancelled; its
// alias marks it in the server's monitoring tables.
constexpr const char* LongQuery =
    "SELECT COUNT(*) AS LONG_CALL_MARK FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D";

// The long query's execution and first fetch on a thread of its own.
class TLongCall {
 public:
  TLongCall(TOdbcCalls& odbc, SQLHSTMT statement)
      : Odbc(odbc), Statement(statement), Thread([this] {
          SQLRETURN rc = Odbc.SQLExecDirect(Statement, Text(LongQuery), SQL_NTS);
          if (SQL_SUCCEEDED(rc)) rc = Odbc.SQLFetch(Statement);
          Result = rc;
          if (rc == SQL_ERROR) State = Odbc.State(SQL_HANDLE_STMT, Statement);
          Finished = true;
        }) {}
  ~TLongCall() { Stop(); }
  TLongCall(const TLongCall&) = delete;
  TLongCall& operator=(const TLongCall&) = delete;
  // True once the server runs the query (MON$STATEMENTS, read on a
  // connection of its own); false when it did not start within a minute.
  // Each look is a transaction of its own: the server keeps the monitoring
  // tables of a transaction as its first look found them, and a look made
  // before the query started would otherwise never see it.
  bool WaitUntilOnServer() {
    TOdbcSession monitor;
    if (!monitor.Connect() || !monitor.SetAutoCommit(false)) return false;
    TOdbcStatement look(monitor);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline && !Finished) {
      const std::string running =
          look.Scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                      "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'LONG_CALL_MARK'");
      if (!monitor.EndTran(SQL_COMMIT)) return false;
      if (running != "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Cancels the query and waits for its call to end.
  void Stop() {
    if (!Thread.joinable()) return;
    while (!Finished) {
      Odbc.SQLCancel(Statement);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Thread.join();
  }

  TOdbcCalls& Odbc;
  const SQLHSTMT Statement;
  std::atomic<bool> Finished{false};
  SQLRETURN Result = SQL_SUCCESS;
  std::string State;  // the first record when the call failed

 private:
  std::thread Thread;
};

// Runs call() on a thread of its own while a long call runs on the same
// connection: true when it returned before the long call ended (which,
// left alone, takes minutes), with its result in rc; false when it was
// still waiting twenty seconds later (the long call is then cancelled, so
// that it returns).
template <class Call>
bool ReturnsBesideTheLongCall(TLongCall& longCall, Call&& call, SQLRETURN& rc, std::chrono::microseconds& took) {
  std::atomic<bool> returned{false};
  bool inTime = false;
  std::thread caller([&] {
    const auto begin = std::chrono::steady_clock::now();
    rc = call();
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    inTime = !longCall.Finished;
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!returned && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!returned) longCall.Stop();
  caller.join();
  return inTime && returned;
}

class FirebirdIdleCancel : public ::testing::TestWithParam<SQLINTEGER> {};

// SQLCancel on a statement where nothing runs, beside a long call of
// another statement of the same connection (a pool or application that
// cancels each statement in turn): it returns while the long call still
// runs. With nothing running an ODBC 3 application's cursor stays open; an
// ODBC 2 application's is closed (the next fetch finds none), which the
// statement's next call does, within the connection's session, once the
// long call has let the session go.
TEST_P(FirebirdIdleCancel, ReturnsWhileAnotherStatementOfTheConnectionRuns) {
  FIREBIRD_REQUIRE_SERVER();
  const SQLINTEGER version = GetParam();
  TOdbcSession registry;
  TOdbcCalls odbc(true);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  TCallsConnection connection(odbc, version);
  ASSERT_TRUE(connection.Connected) << odbc.State(SQL_HANDLE_DBC, connection.Dbc);
  const SQLHSTMT runner = connection.NewStatement();
  const SQLHSTMT idle = connection.NewStatement();
  ASSERT_EQ(odbc.SQLExecDirect(idle, Text("SELECT RDB$RELATION_ID FROM RDB$RELATIONS"), SQL_NTS), SQL_SUCCESS)
      << odbc.State(SQL_HANDLE_STMT, idle);
  ASSERT_EQ(odbc.SQLFetch(idle), SQL_SUCCESS) << odbc.State(SQL_HANDLE_STMT, idle);
  {
    TLongCall longCall(odbc, runner);
    ASSERT_TRUE(longCall.WaitUntilOnServer()) << "the long query did not start: " << longCall.State;
    for (int cancel = 0; cancel < 3 && !longCall.Finished; ++cancel) {
      SQLRETURN rc = SQL_ERROR;
      std::chrono::microseconds took{0};
      EXPECT_TRUE(ReturnsBesideTheLongCall(longCall, [&] { return odbc.SQLCancel(idle); }, rc, took))
          << "SQLCancel of an idle statement waited for another statement's call";
      EXPECT_EQ(rc, SQL_SUCCESS) << odbc.State(SQL_HANDLE_STMT, idle);
      std::printf("idle SQLCancel beside a running call: %lld us\n", static_cast<long long>(took.count()));
    }
    longCall.Stop();
    EXPECT_EQ(longCall.Result, SQL_ERROR);
    EXPECT_EQ(longCall.State.substr(0, 5), version == SQL_OV_ODBC2 ? "S1008" : "HY008") << longCall.State;
  }
  const SQLRETURN next = odbc.SQLFetch(idle);
  if (version == SQL_OV_ODBC2) {
    EXPECT_EQ(next, SQL_ERROR);
    EXPECT_EQ(odbc.State(SQL_HANDLE_STMT, idle).substr(0, 5), "24000") << odbc.State(SQL_HANDLE_STMT, idle);
  } else {
    EXPECT_EQ(next, SQL_SUCCESS) << odbc.State(SQL_HANDLE_STMT, idle);
  }
  odbc.SQLFreeStmt(idle, SQL_CLOSE);
  EXPECT_EQ(odbc.SQLExecDirect(idle, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS), SQL_SUCCESS)
      << odbc.State(SQL_HANDLE_STMT, idle);
  EXPECT_EQ(odbc.SQLFetch(idle), SQL_SUCCESS);
  odbc.SQLFreeHandle(SQL_HANDLE_STMT, idle);
  odbc.SQLFreeHandle(SQL_HANDLE_STMT, runner);
}

INSTANTIATE_TEST_SUITE_P(Versions, FirebirdIdleCancel, ::testing::Values(SQL_OV_ODBC2, SQL_OV_ODBC3),
                         [](const ::testing::TestParamInfo<SQLINTEGER>& info) {
                           return info.param == SQL_OV_ODBC2 ? std::string("Odbc2") : std::string("Odbc3");
                         });

// What is freed beside the long call.
enum class TFreedBeside { Statement, Connection, Environment };

class FirebirdFreeBesideACall : public ::testing::TestWithParam<TFreedBeside> {};

// SQLFreeHandle of the statement a long call runs on, SQLDisconnect of its
// connection and SQLFreeHandle of its environment answer HY010 at once,
// free nothing, and leave the call running; once it has ended, the same
// free succeeds.
TEST_P(FirebirdFreeBesideACall, AnswersHY010AtOnceAndFreesNothing) {
  FIREBIRD_REQUIRE_SERVER();
  const TFreedBeside freed = GetParam();
  TOdbcSession registry;
  TOdbcCalls odbc(true);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  TCallsConnection connection(odbc);
  ASSERT_TRUE(connection.Connected) << odbc.State(SQL_HANDLE_DBC, connection.Dbc);
  const SQLHSTMT runner = connection.NewStatement();
  SQLSMALLINT type = SQL_HANDLE_STMT;
  SQLHANDLE handle = runner;
  if (freed == TFreedBeside::Connection) type = SQL_HANDLE_DBC, handle = connection.Dbc;
  if (freed == TFreedBeside::Environment) type = SQL_HANDLE_ENV, handle = connection.Env;
  auto release = [&] {
    return freed == TFreedBeside::Connection ? odbc.SQLDisconnect(connection.Dbc) : odbc.SQLFreeHandle(type, handle);
  };
  {
    TLongCall longCall(odbc, runner);
    ASSERT_TRUE(longCall.WaitUntilOnServer()) << "the long query did not start: " << longCall.State;
    SQLRETURN rc = SQL_SUCCESS;
    std::chrono::microseconds took{0};
    EXPECT_TRUE(ReturnsBesideTheLongCall(longCall, release, rc, took)) << "the free waited for the running call";
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(odbc.State(type, handle).substr(0, 5), "HY010") << odbc.State(type, handle);
    longCall.Stop();
    // The call ran on: it ends as cancelled, its statement usable.
    EXPECT_EQ(longCall.State.substr(0, 5), "HY008") << longCall.State;
  }
  EXPECT_EQ(odbc.SQLExecDirect(runner, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS), SQL_SUCCESS)
      << odbc.State(SQL_HANDLE_STMT, runner);
  odbc.SQLFreeStmt(runner, SQL_CLOSE);
  EXPECT_EQ(release(), SQL_SUCCESS) << odbc.State(type, handle);
  if (freed == TFreedBeside::Environment) connection.Env = SQL_NULL_HANDLE;
  if (freed == TFreedBeside::Connection) connection.Connected = false;
  if (freed != TFreedBeside::Statement) {
    EXPECT_EQ(odbc.SQLFreeStmt(runner, SQL_CLOSE), SQL_INVALID_HANDLE);
  }
}

INSTANTIATE_TEST_SUITE_P(Handles, FirebirdFreeBesideACall,
                         ::testing::Values(TFreedBeside::Statement, TFreedBeside::Connection,
                                           TFreedBeside::Environment),
                         [](const ::testing::TestParamInfo<TFreedBeside>& info) {
                           switch (info.param) {
                             case TFreedBeside::Statement: return std::string("Statement");
                             case TFreedBeside::Connection: return std::string("Disconnect");
                             case TFreedBeside::Environment: return std::string("Environment");
                           }
                           return std::string();
                         });

// ---- Frees and descriptor calls racing running calls ----

// One race: a user thread calls in a loop (User, until told to stop or its
// handle is gone) while the racer, at a random moment, does what Race
// says (a free is repeated while it answers HY010).
enum class TRace {
  ExplicitArdFreedUnderFetch,        // SQLFreeHandle of the explicit ARD a fetching statement uses
  StatementFreedUnderDescriptorCall,  // SQLFreeHandle of a statement while SQLGetDescField reads its IRD
  CountLoweredUnderFetch,            // SQLSetDescField(SQL_DESC_COUNT, 0) on the ARD of a fetching statement
  EnvironmentFreedUnderCall,         // SQLFreeHandle of the environment while a statement of it executes
  DisconnectUnderAllocation,         // SQLDisconnect while SQLAllocHandle allocates on the connection
};

struct TRaceCase {
  const char* Name;
  TRace Race;
  int Rounds;
};

class FirebirdFrameRace : public ::testing::TestWithParam<TRaceCase> {};

// Straight into the driver. Every call answers what it did: the user's
// calls succeed until their handle is gone and then answer
// SQL_INVALID_HANDLE (an allocation on a disconnected connection 08003); a
// free or disconnect succeeds or answers HY010 while a call is inside the
// handle or counts on it; a descriptor change or free under a fetch waits
// for it. Nothing is freed under a running call (the sanitizers watch
// every access, ThreadSanitizer every shared field).
TEST_P(FirebirdFrameRace, NoRunningCallHasMemoryFreedUnderIt) {
  FIREBIRD_REQUIRE_SERVER();
  const TRaceCase& c = GetParam();
  TOdbcSession registry;
  TOdbcCalls odbc(true);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  THangGuard guard(std::string("frame race, ") + c.Name);
  std::mutex unexpectedLock;
  std::vector<std::string> unexpected;
  auto report = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(unexpectedLock);
    if (unexpected.size() < 10) unexpected.push_back(what);
  };
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> pause(0, 2500);
  const char* const query = "SELECT RDB$RELATION_ID, RDB$RELATION_NAME FROM RDB$RELATIONS";
  int refused = 0;
  int userCalls = 0;
  // The connection shared by the rounds of the cases that keep it.
  const bool ownConnectionPerRound =
      c.Race == TRace::EnvironmentFreedUnderCall || c.Race == TRace::DisconnectUnderAllocation;
  std::unique_ptr<TCallsConnection> shared;
  if (!ownConnectionPerRound) {
    shared = std::make_unique<TCallsConnection>(odbc);
    ASSERT_TRUE(shared->Connected) << odbc.State(SQL_HANDLE_DBC, shared->Dbc);
  }
  for (int round = 0; round < c.Rounds && unexpected.empty(); ++round) {
    const std::string where = "round " + std::to_string(round) + ": ";
    std::unique_ptr<TCallsConnection> own;
    if (ownConnectionPerRound) {
      own = std::make_unique<TCallsConnection>(odbc);
      ASSERT_TRUE(own->Connected) << odbc.State(SQL_HANDLE_DBC, own->Dbc);
    }
    TCallsConnection& connection = ownConnectionPerRound ? *own : *shared;
    SQLHSTMT statement = SQL_NULL_HANDLE;
    SQLHDESC descriptor = SQL_NULL_HANDLE;
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    char name[80] = {0};
    SQLLEN nameLength = 0;
    // Rowsets of Rowset rows through an explicit ARD.
    constexpr SQLULEN Rowset = 20;
    SQLINTEGER ids[Rowset];
    SQLLEN idLengths[Rowset];
    char names[Rowset][80];
    SQLLEN nameLengths[Rowset];
    auto newArd = [&] {
      if (odbc.SQLAllocHandle(SQL_HANDLE_DESC, connection.Dbc, &descriptor) != SQL_SUCCESS ||
          odbc.SQLSetStmtAttr(statement, SQL_ATTR_APP_ROW_DESC, descriptor, 0) != SQL_SUCCESS ||
          odbc.SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(Rowset), 0) !=
              SQL_SUCCESS ||
          odbc.SQLBindCol(statement, 1, SQL_C_SLONG, ids, 0, idLengths) != SQL_SUCCESS ||
          odbc.SQLBindCol(statement, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths) != SQL_SUCCESS)
        report(where + "a new ARD: " + odbc.State(SQL_HANDLE_STMT, statement));
    };
    if (c.Race != TRace::DisconnectUnderAllocation) statement = connection.NewStatement();
    switch (c.Race) {
      case TRace::ExplicitArdFreedUnderFetch: newArd(); break;
      case TRace::StatementFreedUnderDescriptorCall:
        ASSERT_EQ(odbc.SQLExecDirect(statement, Text(query), SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(odbc.SQLGetStmtAttr(statement, SQL_ATTR_IMP_ROW_DESC, &descriptor, 0, nullptr), SQL_SUCCESS);
        break;
      case TRace::CountLoweredUnderFetch:
        ASSERT_EQ(odbc.SQLGetStmtAttr(statement, SQL_ATTR_APP_ROW_DESC, &descriptor, 0, nullptr), SQL_SUCCESS);
        break;
      default: break;
    }
    std::atomic<bool> gone{false};
    std::atomic<bool> stop{false};
    std::thread user([&] {
      auto answered = [&](const char* call, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
        ++userCalls;
        if (rc == SQL_INVALID_HANDLE) {
          if (!gone) report(where + call + ": SQL_INVALID_HANDLE before the free");
          return false;
        }
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
          const std::string state = odbc.State(type, handle);
          // An allocation on a connection that a disconnect closed.
          if (gone && state.rfind("08003", 0) == 0) return false;
          report(where + call + " answered " + std::to_string(rc) + " " + state);
          return false;
        }
        return true;
      };
      while (!stop) {
        guard.Progress();
        switch (c.Race) {
          case TRace::ExplicitArdFreedUnderFetch:
          case TRace::EnvironmentFreedUnderCall:
          case TRace::CountLoweredUnderFetch: {
            if (c.Race == TRace::CountLoweredUnderFetch) {
              if (!answered("SQLBindCol", odbc.SQLBindCol(statement, 1, SQL_C_SLONG, &id, 0, &idLength),
                            SQL_HANDLE_STMT, statement) ||
                  !answered("SQLBindCol", odbc.SQLBindCol(statement, 2, SQL_C_CHAR, name, sizeof name, &nameLength),
                            SQL_HANDLE_STMT, statement))
                return;
            }
            if (!answered("SQLExecDirect", odbc.SQLExecDirect(statement, Text(query), SQL_NTS), SQL_HANDLE_STMT,
                          statement))
              return;
            SQLRETURN rc;
            while ((rc = odbc.SQLFetch(statement)) == SQL_SUCCESS) {
            }
            if (rc != SQL_NO_DATA && !answered("SQLFetch", rc, SQL_HANDLE_STMT, statement)) return;
            if (!answered("SQLFreeStmt", odbc.SQLFreeStmt(statement, SQL_CLOSE), SQL_HANDLE_STMT, statement)) return;
            break;
          }
          case TRace::StatementFreedUnderDescriptorCall: {
            char text[80];
            SQLINTEGER length = 0;
            if (!answered("SQLGetDescField",
                          odbc.SQLGetDescField(descriptor, 2, SQL_DESC_NAME, text, sizeof text, &length),
                          SQL_HANDLE_DESC, descriptor))
              return;
            SQLSMALLINT count = 0;
            if (!answered("SQLGetDescField", odbc.SQLGetDescField(descriptor, 0, SQL_DESC_COUNT, &count, 0, nullptr),
                          SQL_HANDLE_DESC, descriptor))
              return;
            if (count != 2) report(where + "IRD count " + std::to_string(count));
            break;
          }
          case TRace::DisconnectUnderAllocation: {
            SQLHANDLE made = SQL_NULL_HANDLE;
            const SQLSMALLINT kind = userCalls % 2 == 0 ? SQL_HANDLE_STMT : SQL_HANDLE_DESC;
            if (!answered("SQLAllocHandle", odbc.SQLAllocHandle(kind, connection.Dbc, &made), SQL_HANDLE_DBC,
                          connection.Dbc))
              return;
            // The disconnect may have freed it with the connection.
            const SQLRETURN rc = odbc.SQLFreeHandle(kind, made);
            if (rc != SQL_SUCCESS && !(gone && rc == SQL_INVALID_HANDLE))
              report(where + "SQLFreeHandle of a new handle answered " + std::to_string(rc));
            break;
          }
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    // The racer: repeated while it is refused with HY010.
    for (int attempt = 0;; ++attempt) {
      guard.Progress();
      SQLRETURN rc = SQL_SUCCESS;
      SQLSMALLINT type = SQL_HANDLE_DBC;
      SQLHANDLE handle = connection.Dbc;
      gone = c.Race != TRace::CountLoweredUnderFetch && c.Race != TRace::ExplicitArdFreedUnderFetch;
      switch (c.Race) {
        case TRace::ExplicitArdFreedUnderFetch:
          type = SQL_HANDLE_DESC, handle = descriptor;
          rc = odbc.SQLFreeHandle(SQL_HANDLE_DESC, descriptor);
          break;
        case TRace::StatementFreedUnderDescriptorCall:
          type = SQL_HANDLE_STMT, handle = statement;
          rc = odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
          break;
        case TRace::CountLoweredUnderFetch:
          type = SQL_HANDLE_DESC, handle = descriptor;
          rc = odbc.SQLSetDescField(descriptor, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(0), 0);
          break;
        case TRace::EnvironmentFreedUnderCall:
          type = SQL_HANDLE_ENV, handle = connection.Env;
          rc = odbc.SQLFreeHandle(SQL_HANDLE_ENV, connection.Env);
          break;
        case TRace::DisconnectUnderAllocation:
          rc = odbc.SQLDisconnect(connection.Dbc);
          break;
      }
      if (rc == SQL_SUCCESS) {
        // A descriptor change, or a new ARD and its free, is repeated a few
        // times while the fetches go on.
        if (c.Race == TRace::CountLoweredUnderFetch && attempt < 5) {
          std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
          continue;
        }
        if (c.Race == TRace::ExplicitArdFreedUnderFetch && attempt < 10) {
          newArd();
          std::this_thread::sleep_for(std::chrono::microseconds(pause(random) / 8));
          continue;
        }
        break;
      }
      gone = false;
      // The user's next call on the same handle (an allocation on the
      // connection) clears its records as it enters, so the refusal's HY010
      // may be gone before it is read.
      const std::string state = odbc.State(type, handle);
      if (rc != SQL_ERROR || !(state.rfind("HY010", 0) == 0 || state.empty())) {
        report(where + "the racer answered " + std::to_string(rc) + " " + state);
        break;
      }
      ++refused;
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random) / 10));
    }
    stop = true;
    user.join();
    switch (c.Race) {
      case TRace::ExplicitArdFreedUnderFetch: {
        // The statement went back to its implicit descriptor.
        SQLHDESC now = SQL_NULL_HANDLE;
        EXPECT_EQ(odbc.SQLGetStmtAttr(statement, SQL_ATTR_APP_ROW_DESC, &now, 0, nullptr), SQL_SUCCESS);
        EXPECT_NE(now, descriptor);
        odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
        break;
      }
      case TRace::CountLoweredUnderFetch: odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement); break;
      case TRace::EnvironmentFreedUnderCall: connection.Env = SQL_NULL_HANDLE; break;
      case TRace::DisconnectUnderAllocation: connection.Connected = false; break;
      default: break;
    }
  }
  std::string all;
  for (const std::string& what : unexpected) all += what + "\n";
  EXPECT_TRUE(unexpected.empty()) << all;
  EXPECT_GT(userCalls, 0);
  std::printf("%s: %d user calls, %d refusals\n", c.Name, userCalls, refused);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, FirebirdFrameRace,
    ::testing::Values(TRaceCase{"ExplicitArdFreedUnderFetch", TRace::ExplicitArdFreedUnderFetch, 40},
                      TRaceCase{"StatementFreedUnderDescriptorCall", TRace::StatementFreedUnderDescriptorCall, 60},
                      TRaceCase{"CountLoweredUnderFetch", TRace::CountLoweredUnderFetch, 30},
                      TRaceCase{"EnvironmentFreedUnderCall", TRace::EnvironmentFreedUnderCall, 15},
                      TRaceCase{"DisconnectUnderAllocation", TRace::DisconnectUnderAllocation, 15}),
    [](const ::testing::TestParamInfo<TRaceCase>& info) { return std::string(info.param.Name); });

}  // namespace concurrency_test
