// Threads sharing one connection, or one statement, each call's answer
// held against the server and against the calls that ran beside it,
// straight into the driver (where calls on one handle meet) and through
// the unixODBC driver manager (Threading=1: it runs a handle's calls one
// at a time, a connection's beside its statements'). unixODBC 2.3.11 keeps
// a copy of each handle's records without a lock, whatever its Threading:
// a thread's SQLGetDiagRec (or a failing call, whose records it copies)
// beside another thread's call on the same handle corrupts its heap (no
// driver frame in the crash). So through it each thread holds a lock of
// the test's own on the shared connection or statement from a call to the
// end of the read of its records, as an application on unixODBC must;
// the connection's and its statements' calls still run beside each other.
// - FirebirdSharedHandles/*.Connection: on one connection in manual-commit
//   mode, writers insert rows (one at a time and as parameter arrays) on
//   statements of their own, read the last one back, and commit, while
//   other threads make calls that fail by themselves on the connection and
//   on statements of their own (unknown connection attributes and
//   information types, SQL_ATTR_ROW_NUMBER and SQLGetData without a
//   cursor, unknown statement attributes); a writer reads back and
//   commits while the other writers do not (a commit closes the
//   connection's cursors);
// - FirebirdSharedHandles/*.Statement: on one statement in auto-commit
//   mode, a writer inserts rows (also as a prepared parameter array),
//   closes the cursor it never opened and asks the row count, while the
//   other threads make the failing calls on that same statement and on
//   its connection.
// Each pass runs with two threads and with four.
//
// What must hold:
// - every writer call answers SQL_SUCCESS (SQL_NO_DATA after the last row):
//   a commit that committed never answers another call's failure, a close
//   never 24000, a parameter array's status array says SQL_PARAM_SUCCESS
//   for every row and its processed count is the array's size;
// - after each commit the writer's rows are all in the database, read on a
//   connection of its own, and at the end the database holds every row
//   reported inserted exactly once (and nothing else);
// - every failing call answers SQL_ERROR, and the first record read right
//   after it (SQLGetDiagRec) is the one it gives alone (found by running
//   each alone first, in every state the writer leaves the statement in),
//   unless another call on the same handle ran between its start and the
//   end of that read and leaves exactly what was read: a handle's records
//   are those of the last call that ended on it.
//
// BRELIX_SHARED_STRESS_ROUNDS sets the writers' rounds per pass (default
// 30; the failing threads call until the writers are done);
// BRELIX_SHARED_STRESS_SEED the seed of the random choices (default: from
// the clock). Each pass prints its seed, threads and call counts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "tests/odbc_firebird/ThreadedCalls.h"

// This file's own names: test files compile several to one translation unit.
namespace shared_handle_stress_test {

using namespace OdbcTest;

namespace {

constexpr const char* Table = "SHARED_STRESS";

enum class TWay { Direct, DriverManager };
enum class TShared { Connection, Statement };

struct TStressCase {
  const char* Name;
  TWay Way;
  TShared Shared;
};

int Rounds() {
  const char* given = std::getenv("BRELIX_SHARED_STRESS_ROUNDS");
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 30;
}

unsigned Seed() {
  const char* given = std::getenv("BRELIX_SHARED_STRESS_SEED");
  if (given != nullptr && *given != '\0') return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  return static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The order in which the calls of all threads started and ended.
std::atomic<std::uint64_t> Ticket{0};

// One call as it was made and answered.
struct TLoggedCall {
  SQLHANDLE Handle = SQL_NULL_HANDLE;  // the handle whose records it leaves
  int Kind = -1;                       // index into FailingCalls; -1 for a writer call
  std::uint64_t Begin = 0, End = 0, ReadEnd = 0;
  SQLRETURN Rc = SQL_SUCCESS;
  bool Read = false;
  std::string State;  // the first record's SQLSTATE read after it; "" for none
};

// A call that fails by itself, on the connection or on a statement that
// has no cursor.
struct TFailingCall {
  const char* Name;
  bool OnStatement;
  SQLRETURN (*Call)(TOdbcCalls& odbc, SQLHDBC dbc, SQLHSTMT statement);
};

const TFailingCall FailingCalls[] = {
    {"SQLGetConnectAttr(12345)", false,
     [](TOdbcCalls& odbc, SQLHDBC dbc, SQLHSTMT) {
       SQLINTEGER value = 0;
       return odbc.SQLGetConnectAttr(dbc, 12345, &value, sizeof value, nullptr);
     }},
    {"SQLSetConnectAttr(12345)", false,
     [](TOdbcCalls& odbc, SQLHDBC dbc, SQLHSTMT) {
       return odbc.SQLSetConnectAttr(dbc, 12345, reinterpret_cast<SQLPOINTER>(1), 0);
     }},
    {"SQLGetInfo(9999)", false,
     [](TOdbcCalls& odbc, SQLHDBC dbc, SQLHSTMT) {
       char text[64];
       SQLSMALLINT length = 0;
       return odbc.SQLGetInfo(dbc, 9999, text, sizeof text, &length);
     }},
    {"SQLGetStmtAttr(SQL_ATTR_ROW_NUMBER)", true,
     [](TOdbcCalls& odbc, SQLHDBC, SQLHSTMT statement) {
       SQLULEN row = 0;
       return odbc.SQLGetStmtAttr(statement, SQL_ATTR_ROW_NUMBER, &row, sizeof row, nullptr);
     }},
    {"SQLGetStmtAttr(12345)", true,
     [](TOdbcCalls& odbc, SQLHDBC, SQLHSTMT statement) {
       SQLULEN value = 0;
       return odbc.SQLGetStmtAttr(statement, 12345, &value, sizeof value, nullptr);
     }},
    {"SQLGetData without a cursor", true,
     [](TOdbcCalls& odbc, SQLHDBC, SQLHSTMT statement) {
       char text[16];
       SQLLEN length = 0;
       return odbc.SQLGetData(statement, 1, SQL_C_CHAR, text, sizeof text, &length);
     }},
};
constexpr int FailingKinds = static_cast<int>(sizeof FailingCalls / sizeof FailingCalls[0]);

// The SQLSTATE of a handle's first record, "" without one.
std::string FirstStateOf(TOdbcCalls& odbc, SQLSMALLINT type, SQLHANDLE handle) {
  return odbc.State(type, handle).substr(0, 5);
}

// One pass: its threads, their logs and what they found wrong.
class TStressPass {
 public:
  TStressPass(TOdbcCalls& odbc, const TStressCase& c, int threads, unsigned seed, int rounds)
      : Odbc(odbc), Case(c), Threads(threads), PassSeed(seed), WriterRounds(rounds), Connection(odbc) {}

  // Runs the pass; false (with Faults) when the set-up failed.
  void Run() {
    if (!Connection.Connected) return Fault("connect: " + Odbc.State(SQL_HANDLE_DBC, Connection.Dbc));
    const bool shareStatement = Case.Shared == TShared::Statement;
    SetAutoCommit(Connection.Dbc, shareStatement);
    Writers = shareStatement ? 1 : Threads / 2;
    const int failers = Threads - Writers;
    if (shareStatement) Shared = Connection.NewStatement();
    for (int w = 0; w < Writers; ++w) WriterStatements.push_back(shareStatement ? Shared : Connection.NewStatement());
    for (int f = 0; f < failers; ++f) FailerStatements.push_back(shareStatement ? Shared : Connection.NewStatement());
    Inserted.assign(static_cast<std::size_t>(Writers), {});
    Logs.assign(static_cast<std::size_t>(Threads), {});
    Calibrate();
    if (!Faults.empty()) return;
    std::atomic<int> writing{Writers};
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w)
      threads.emplace_back([&, w] {
        Write(w);
        writing.fetch_sub(1);
      });
    for (int f = 0; f < failers; ++f) threads.emplace_back([&, f] { Fail(Writers + f, FailerStatements[static_cast<std::size_t>(f)], writing); });
    for (std::thread& thread : threads) thread.join();
    if (!shareStatement) Check(Odbc.SQLEndTran(SQL_HANDLE_DBC, Connection.Dbc, SQL_COMMIT) == SQL_SUCCESS,
                               "the last commit: " + Odbc.State(SQL_HANDLE_DBC, Connection.Dbc));
    CheckDatabase();
    CheckRecords();
    for (SQLHSTMT statement : WriterStatements)
      if (statement != Shared) Odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
    for (SQLHSTMT statement : FailerStatements)
      if (statement != Shared) Odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
    if (Shared != SQL_NULL_HANDLE) Odbc.SQLFreeHandle(SQL_HANDLE_STMT, Shared);
    std::printf("%s, %d threads, seed %u: %llu writer calls, %llu failing calls (%llu read after another call)\n",
                Case.Name, Threads, PassSeed, static_cast<unsigned long long>(WriterCalls.load()),
                static_cast<unsigned long long>(FailingCallCount.load()),
                static_cast<unsigned long long>(ReadAfterAnother));
  }

  std::vector<std::string> Faults;

 private:
  void Fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(FaultLock);
    if (Faults.size() < 20) Faults.push_back(what);
  }
  void Check(bool holds, const std::string& what) {
    if (!holds) Fault(what);
  }

  void SetAutoCommit(SQLHDBC dbc, bool on) {
    Odbc.SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                           0);
  }

  // ---- Expected answers ----

  // Each failing call alone, on a statement in every state the writer
  // leaves it in (the shared statement) or a fresh one: its SQLSTATEs.
  void Calibrate() {
    auto probe = [&](SQLHSTMT statement) {
      for (int kind = 0; kind < FailingKinds; ++kind) {
        const TFailingCall& call = FailingCalls[kind];
        const SQLRETURN rc = call.Call(Odbc, Connection.Dbc, statement);
        const std::string state = call.OnStatement ? FirstStateOf(Odbc, SQL_HANDLE_STMT, statement)
                                                   : FirstStateOf(Odbc, SQL_HANDLE_DBC, Connection.Dbc);
        if (rc != SQL_ERROR || state.empty())
          return Fault(std::string("alone, ") + call.Name + " answered " + std::to_string(rc) + " [" + state + "]");
        Own[kind].insert(state);
      }
    };
    if (Case.Shared == TShared::Connection) return probe(FailerStatements.front());
    // The writer's round, each of its steps followed by every failing call.
    probe(Shared);
    int tag = -1;
    RunWriterRound(0, -1, tag, [&] { probe(Shared); });
    Inserted[0].clear();
    TCallsConnection cleaner(Odbc);
    const SQLHSTMT statement = cleaner.NewStatement();
    Check(SQL_SUCCEEDED(Odbc.SQLExecDirect(statement, Text(std::string("DELETE FROM ") + Table), SQL_NTS)),
          "clearing the table: " + Odbc.State(SQL_HANDLE_STMT, statement));
    Odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }

  // ---- The threads ----

  // A writer call on handle: logged, and expected to answer expected.
  // Through the driver manager, the test's lock of a shared handle (see
  // the head of the file); null for any other handle or way.
  std::mutex* HandleLockOf(SQLHANDLE handle) {
    if (Case.Way != TWay::DriverManager) return nullptr;
    if (handle == Connection.Dbc) return &ConnectionLock;
    if (handle == Shared && Shared != SQL_NULL_HANDLE) return &StatementLock;
    return nullptr;
  }

  template <class Call>
  bool WriterCall(int thread, const char* name, SQLSMALLINT type, SQLHANDLE handle, SQLRETURN expected, Call&& call) {
    std::unique_lock<std::mutex> handleTurn;
    if (std::mutex* lock = HandleLockOf(handle)) handleTurn = std::unique_lock<std::mutex>(*lock);
    TLoggedCall logged;
    logged.Handle = handle;
    logged.Begin = Ticket.fetch_add(1);
    logged.Rc = call();
    logged.End = Ticket.fetch_add(1);
    WriterCalls.fetch_add(1, std::memory_order_relaxed);
    if (thread >= 0) Logs[static_cast<std::size_t>(thread)].push_back(logged);
    if (logged.Rc == expected) return true;
    Fault(std::string(name) + " answered " + std::to_string(logged.Rc) + " [" + Odbc.State(type, handle) + "]");
    return false;
  }

  // One round of writer w on its statement: rows inserted one at a time
  // and as a parameter array, the last read back (on the shared statement:
  // the cursor closed and the count asked instead), committed in
  // manual-commit mode. between() runs after each step (calibration).
  template <class Between>
  bool RunWriterRound(int w, int thread, int& tag, Between&& between) {
    const SQLHSTMT statement = WriterStatements[static_cast<std::size_t>(w)];
    const bool shared = Case.Shared == TShared::Statement;
    std::vector<int>& mine = Inserted[static_cast<std::size_t>(w)];
    auto nextTag = [&] { return ++tag * 16 + w; };
    for (int k = 0; k < 2; ++k) {
      const int value = nextTag();
      const std::string sql =
          std::string("INSERT INTO ") + Table + " (TAG, WRITER) VALUES (" + std::to_string(value) + ", " +
          std::to_string(w) + ")";
      if (!WriterCall(thread, "SQLExecDirect(INSERT)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                      [&] { return Odbc.SQLExecDirect(statement, Text(sql), SQL_NTS); }))
        return false;
      mine.push_back(value);
      between();
    }
    // A parameter array of three rows.
    SQLINTEGER tags[3];
    SQLUSMALLINT statuses[3] = {9, 9, 9};
    SQLULEN processed = 0;
    for (SQLINTEGER& value : tags) value = nextTag();
    const std::string arraySql = std::string("INSERT INTO ") + Table + " (TAG, WRITER) VALUES (?, " + std::to_string(w) + ")";
    bool ok =
        WriterCall(thread, "SQLPrepare", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                   [&] { return Odbc.SQLPrepare(statement, Text(arraySql), SQL_NTS); }) &&
        WriterCall(thread, "SQLBindParameter", SQL_HANDLE_STMT, statement, SQL_SUCCESS, [&] {
          return Odbc.SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, tags, 0, nullptr);
        }) &&
        WriterCall(thread, "SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE)", SQL_HANDLE_STMT, statement, SQL_SUCCESS, [&] {
          return Odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        }) &&
        WriterCall(thread, "SQLSetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                   [&] { return Odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0); }) &&
        WriterCall(thread, "SQLSetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                   [&] { return Odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0); });
    if (!ok) return false;
    between();
    if (!WriterCall(thread, "SQLExecute(array)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                    [&] { return Odbc.SQLExecute(statement); }))
      return false;
    Check(processed == 3 && statuses[0] == SQL_PARAM_SUCCESS && statuses[1] == SQL_PARAM_SUCCESS &&
              statuses[2] == SQL_PARAM_SUCCESS,
          "an array that succeeded reported " + std::to_string(processed) + " rows, statuses " +
              std::to_string(statuses[0]) + " " + std::to_string(statuses[1]) + " " + std::to_string(statuses[2]));
    for (SQLINTEGER value : tags) mine.push_back(value);
    between();
    ok = WriterCall(thread, "SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE)", SQL_HANDLE_STMT, statement, SQL_SUCCESS, [&] {
           return Odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
         }) &&
         WriterCall(thread, "SQLSetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                    [&] { return Odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0); }) &&
         WriterCall(thread, "SQLSetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                    [&] { return Odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0); }) &&
         WriterCall(thread, "SQLFreeStmt(SQL_RESET_PARAMS)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                    [&] { return Odbc.SQLFreeStmt(statement, SQL_RESET_PARAMS); });
    if (!ok) return false;
    between();
    if (shared) {
      SQLLEN count = 0;
      ok = WriterCall(thread, "SQLRowCount", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                      [&] { return Odbc.SQLRowCount(statement, &count); }) &&
           WriterCall(thread, "SQLFreeStmt(SQL_CLOSE)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                      [&] { return Odbc.SQLFreeStmt(statement, SQL_CLOSE); });
      between();
      return ok;
    }
    // The last row read back, within the transaction, and committed: one
    // writer at a time, since a commit closes the connection's cursors.
    std::lock_guard<std::mutex> turn(ReadAndCommit);
    const std::string select = std::string("SELECT TAG FROM ") + Table + " WHERE WRITER = " + std::to_string(w) +
                               " AND TAG = " + std::to_string(mine.back());
    SQLINTEGER read = 0;
    SQLLEN indicator = 0;
    ok = WriterCall(thread, "SQLExecDirect(SELECT)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                    [&] { return Odbc.SQLExecDirect(statement, Text(select), SQL_NTS); }) &&
         WriterCall(thread, "SQLFetch", SQL_HANDLE_STMT, statement, SQL_SUCCESS, [&] { return Odbc.SQLFetch(statement); }) &&
         WriterCall(thread, "SQLGetData", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                    [&] { return Odbc.SQLGetData(statement, 1, SQL_C_SLONG, &read, 0, &indicator); }) &&
         WriterCall(thread, "SQLFetch (past the end)", SQL_HANDLE_STMT, statement, SQL_NO_DATA,
                    [&] { return Odbc.SQLFetch(statement); }) &&
         WriterCall(thread, "SQLFreeStmt(SQL_CLOSE)", SQL_HANDLE_STMT, statement, SQL_SUCCESS,
                    [&] { return Odbc.SQLFreeStmt(statement, SQL_CLOSE); });
    if (!ok) return false;
    Check(read == mine.back(), "read back " + std::to_string(read) + " for " + std::to_string(mine.back()));
    if (!WriterCall(thread, "SQLEndTran(SQL_COMMIT)", SQL_HANDLE_DBC, Connection.Dbc, SQL_SUCCESS,
                    [&] { return Odbc.SQLEndTran(SQL_HANDLE_DBC, Connection.Dbc, SQL_COMMIT); }))
      return false;
    between();
    return true;
  }

  void Write(int w) {
    // A connection of its own reads what a commit made durable.
    std::unique_ptr<TCallsConnection> observer;
    SQLHSTMT look = SQL_NULL_HANDLE;
    if (Case.Shared == TShared::Connection) {
      observer = std::make_unique<TCallsConnection>(Odbc);
      if (!observer->Connected) return Fault("observer connect: " + Odbc.State(SQL_HANDLE_DBC, observer->Dbc));
      look = observer->NewStatement();
    }
    int tag = 1000 * (w + 1);
    for (int round = 0; round < WriterRounds; ++round) {
      if (!RunWriterRound(w, w, tag, [] {})) return;
      if (look == SQL_NULL_HANDLE) continue;
      // Every row this writer inserted is committed now.
      const std::size_t expected = Inserted[static_cast<std::size_t>(w)].size();
      const std::size_t found = CountRows(look, "WRITER = " + std::to_string(w));
      if (found != expected)
        return Fault("after a commit that answered SQL_SUCCESS writer " + std::to_string(w) + " has " +
                     std::to_string(found) + " rows committed of " + std::to_string(expected));
    }
    if (look != SQL_NULL_HANDLE) Odbc.SQLFreeHandle(SQL_HANDLE_STMT, look);
  }

  void Fail(int thread, SQLHSTMT statement, const std::atomic<int>& writing) {
    std::mt19937 random(PassSeed + static_cast<unsigned>(thread) * 7919u);
    std::uniform_int_distribution<int> pick(0, FailingKinds - 1);
    std::uniform_int_distribution<int> pause(0, 30);
    std::vector<TLoggedCall>& log = Logs[static_cast<std::size_t>(thread)];
    constexpr std::size_t MostCalls = 100000;
    while (writing.load() > 0 && log.size() < MostCalls) {
      const int kind = pick(random);
      const TFailingCall& call = FailingCalls[kind];
      TLoggedCall logged;
      logged.Kind = kind;
      logged.Handle = call.OnStatement ? statement : Connection.Dbc;
      std::unique_lock<std::mutex> handleTurn;
      if (std::mutex* lock = HandleLockOf(logged.Handle)) handleTurn = std::unique_lock<std::mutex>(*lock);
      logged.Begin = Ticket.fetch_add(1);
      logged.Rc = call.Call(Odbc, Connection.Dbc, statement);
      logged.End = Ticket.fetch_add(1);
      logged.Read = true;
      logged.State = FirstStateOf(Odbc, call.OnStatement ? SQL_HANDLE_STMT : SQL_HANDLE_DBC, logged.Handle);
      logged.ReadEnd = Ticket.fetch_add(1);
      if (handleTurn.owns_lock()) handleTurn.unlock();
      log.push_back(std::move(logged));
      FailingCallCount.fetch_add(1, std::memory_order_relaxed);
      const int wait = pause(random);
      if (wait > 25) std::this_thread::sleep_for(std::chrono::microseconds(wait * 10));
    }
  }

  // ---- Checks ----

  std::size_t CountRows(SQLHSTMT statement, const std::string& where) {
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + Table + " WHERE " + where;
    SQLINTEGER count = -1;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(Odbc.SQLExecDirect(statement, Text(sql), SQL_NTS)) || Odbc.SQLFetch(statement) != SQL_SUCCESS ||
        !SQL_SUCCEEDED(Odbc.SQLGetData(statement, 1, SQL_C_SLONG, &count, 0, &indicator)))
      Fault("counting rows: " + Odbc.State(SQL_HANDLE_STMT, statement));
    Odbc.SQLFreeStmt(statement, SQL_CLOSE);
    return static_cast<std::size_t>(count);
  }

  // The database holds each inserted row once, and nothing else.
  void CheckDatabase() {
    TCallsConnection observer(Odbc);
    if (!observer.Connected) return Fault("observer connect: " + Odbc.State(SQL_HANDLE_DBC, observer.Dbc));
    const SQLHSTMT statement = observer.NewStatement();
    std::size_t total = 0;
    for (int w = 0; w < Writers; ++w) {
      const std::size_t expected = Inserted[static_cast<std::size_t>(w)].size();
      total += expected;
      const std::size_t found = CountRows(statement, "WRITER = " + std::to_string(w));
      Check(found == expected, "writer " + std::to_string(w) + ": " + std::to_string(found) + " rows in the database, " +
                                   std::to_string(expected) + " reported inserted");
    }
    Check(CountRows(statement, "1 = 1") == total, "rows nobody reported inserted");
    Check(CountRows(statement, "TAG IN (SELECT TAG FROM " + std::string(Table) + " GROUP BY TAG HAVING COUNT(*) > 1)") == 0,
          "a row inserted twice");
    Check(SQL_SUCCEEDED(Odbc.SQLExecDirect(statement, Text(std::string("DELETE FROM ") + Table), SQL_NTS)),
          "clearing the table: " + Odbc.State(SQL_HANDLE_STMT, statement));
    Odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }

  // Every failing call answered SQL_ERROR with its own first record, or
  // with what a call that ran beside it on the same handle leaves.
  void CheckRecords() {
    // Per handle and thread, that thread's calls on it in the order they
    // ran (one after the other: begins and ends rise together).
    std::map<SQLHANDLE, std::vector<std::vector<const TLoggedCall*>>> byHandle;
    for (std::size_t t = 0; t < Logs.size(); ++t)
      for (const TLoggedCall& call : Logs[t]) {
        std::vector<std::vector<const TLoggedCall*>>& threads = byHandle[call.Handle];
        threads.resize(Logs.size());
        threads[t].push_back(&call);
      }
    // A call that leaves the state it reads on the handle, run between
    // call's start and the end of its read by another thread.
    auto explainedBeside = [&](std::size_t thread, const TLoggedCall& call) {
      const std::vector<std::vector<const TLoggedCall*>>& threads = byHandle[call.Handle];
      for (std::size_t u = 0; u < threads.size(); ++u) {
        if (u == thread) continue;
        const std::vector<const TLoggedCall*>& calls = threads[u];
        auto after = std::upper_bound(calls.begin(), calls.end(), call.ReadEnd,
                                      [](std::uint64_t ticket, const TLoggedCall* other) { return ticket < other->Begin; });
        for (auto it = after; it != calls.begin();) {
          const TLoggedCall& other = **--it;
          if (other.End < call.Begin) break;
          const bool leaves = other.Kind >= 0 ? Own[other.Kind].count(call.State) != 0
                                              : (other.Rc == SQL_SUCCESS || other.Rc == SQL_NO_DATA) && call.State.empty();
          if (leaves) return true;
        }
      }
      return false;
    };
    for (std::size_t t = 0; t < Logs.size(); ++t) {
      for (const TLoggedCall& call : Logs[t]) {
        if (call.Kind < 0) continue;
        const TFailingCall& failing = FailingCalls[call.Kind];
        if (call.Rc != SQL_ERROR) {
          Fault(std::string(failing.Name) + " answered " + std::to_string(call.Rc) + " [" + call.State + "]");
          continue;
        }
        if (Own[call.Kind].count(call.State) != 0) continue;
        if (explainedBeside(t, call)) {
          ++ReadAfterAnother;
          continue;
        }
        std::string owns;
        for (const std::string& state : Own[call.Kind]) owns += " " + state;
        Fault(std::string(failing.Name) + " answered SQL_ERROR with the record [" + call.State +
              "], not its own (" + owns + " ) nor one a call beside it leaves");
      }
    }
  }

  TOdbcCalls& Odbc;
  const TStressCase Case;
  const int Threads;
  const unsigned PassSeed;
  const int WriterRounds;
  TCallsConnection Connection;
  int Writers = 0;
  SQLHSTMT Shared = SQL_NULL_HANDLE;
  std::vector<SQLHSTMT> WriterStatements;
  std::vector<SQLHSTMT> FailerStatements;
  std::vector<std::vector<int>> Inserted;  // per writer, the tags reported inserted
  std::vector<std::vector<TLoggedCall>> Logs;  // per thread
  std::set<std::string> Own[FailingKinds];  // the SQLSTATEs each failing call gives alone
  std::atomic<std::uint64_t> WriterCalls{0};
  std::atomic<std::uint64_t> FailingCallCount{0};
  std::uint64_t ReadAfterAnother = 0;
  std::mutex FaultLock;
  std::mutex ReadAndCommit;
  std::mutex ConnectionLock, StatementLock;  // HandleLockOf
};

}  // namespace

class FirebirdSharedHandles : public ::testing::TestWithParam<TStressCase> {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Unusable().empty()) return;
    ASSERT_TRUE(CreateSuiteTable(Table, "TAG INTEGER NOT NULL, WRITER INTEGER NOT NULL"));
  }
  static void TearDownTestSuite() { DropSuiteTable(Table); }
};

TEST_P(FirebirdSharedHandles, EveryCallAnswersForItself) {
  FIREBIRD_REQUIRE_SERVER();
  const TStressCase& c = GetParam();
  // Through the driver manager at its statement level of serialisation:
  // a statement's calls one at a time, a connection's one at a time, but
  // the connection's and its statements' calls beside each other.
  ConnTest::TTempOdbcIni ini(OdbcInstText() + (c.Way == TWay::DriverManager ? "Threading=1\n" : ""), OdbcIniText());
  TOdbcCalls odbc(c.Way == TWay::Direct);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  THangGuard guard(std::string("shared handles, ") + c.Name);
  const unsigned seed = Seed();
  const int rounds = Rounds();
  for (int threads : {2, 4}) {
    TStressPass pass(odbc, c, threads, seed + static_cast<unsigned>(threads), rounds);
    pass.Run();
    guard.Progress();
    std::string all;
    for (const std::string& fault : pass.Faults) all += fault + "\n";
    EXPECT_TRUE(pass.Faults.empty()) << c.Name << ", " << threads << " threads, seed "
                                     << seed + static_cast<unsigned>(threads) << ":\n"
                                     << all;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FirebirdSharedHandles,
    ::testing::Values(TStressCase{"DirectConnection", TWay::Direct, TShared::Connection},
                      TStressCase{"DirectStatement", TWay::Direct, TShared::Statement},
                      TStressCase{"DriverManagerConnection", TWay::DriverManager, TShared::Connection},
                      TStressCase{"DriverManagerStatement", TWay::DriverManager, TShared::Statement}),
    [](const ::testing::TestParamInfo<TStressCase>& info) { return std::string(info.param.Name); });

}  // namespace shared_handle_stress_test
