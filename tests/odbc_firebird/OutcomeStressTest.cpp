// Every execution's reported outcome held against the database. Writes of
// every kind (UPDATE, INSERT, DELETE, EXECUTE BLOCK, EXECUTE PROCEDURE with
// an output parameter, an INSERT with a parameter array), prepared and
// direct, in auto-commit mode and in transactions the test commits or rolls
// back, run on several connections at once, two statements each, straight
// into the driver, while
// - another thread cancels the connection's statements every 0-400 µs
//   (FirebirdOutcomeStress.CancelStorms), or
// - another connection holds the row they change for about their query
//   time-out of 1 s, so that time-outs meet executions at every stage: in
//   the lock wait, right after it, at the commit
//   (FirebirdOutcomeStress.ShortTimeOuts).
// Afterwards each execution's marks (a row per tag, the connection's
// counter) must be in the database exactly when its call reported success:
// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO mean applied once (in a transaction:
// once committed), HY008, HYT00 and every other failure mean not applied,
// and 08007 (a commit whose outcome is unknown) may go either way. Under
// time-outs a link the watchdog had to close (a server too loaded to
// answer the cancel in time) makes later calls fail with 08S01: not
// applied either. Every SQL_ERROR must carry a diagnostic record.
//
// Two cases are exact instead: a link cut at every point of an auto-commit
// write (its execute, count and commit), and an output value that fails to
// convert after the write ran (in auto-commit mode the write is undone).
//
// FirebirdOutcomeStress.PreparedUpdateUnderACancelStorm is the measure of
// the cancel fault: one connection executes a prepared auto-commit UPDATE
// while another thread cancels it every 0-400 µs; the counter must rise by
// the successes reported. It runs once with 300 executions;
// BRELIX_CANCEL_MEASURE=<runs> runs it <runs> times with 3,000 executions
// each and prints each run's counts.
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "tests/odbc_firebird/LinkForwarder.h"
#include "tests/odbc_firebird/ThreadedCalls.h"

// This file's own names: test files compile several to one translation unit.
namespace outcome_stress_test {

using namespace OdbcTest;

namespace {

enum class TWrite { Update, Insert, Delete, Block, Procedure, Array };

struct TWriteCase {
  const char* Name;
  TWrite Write;
  bool Prepared;    // SQLPrepare once, then SQLExecute; else SQLExecDirect each time
  bool AutoCommit;  // else every fifth execution ends the transaction, by commit and rollback in turn
};

// How the executions of a scenario are loaded: the statements' query
// time-out (0: none), and how many turns of the server's spin procedure
// take a second (0: the writes do not spin).
struct TLoad {
  SQLULEN QueryTimeout = 0;
  double SpinsPerSecond = 0;
};

// The rows of each execution of the array case.
constexpr SQLULEN ArrayRows = 4;

// Every statement takes the tag (or the array of tags) first, then the
// connection's counter row, then the number of spins (with spins); the
// procedure returns tag + 1. Writes with spins take about that long on the
// server (in the middle of their work where they have more than one step).
std::string WriteText(TWrite write, bool spins) {
  switch (write) {
    case TWrite::Update:
      return spins ? "UPDATE OUTCOME_COUNTER SET N = N + 1 WHERE ID = ? AND (SELECT R FROM OUTCOME_SPIN(?)) >= 0"
                   : "UPDATE OUTCOME_COUNTER SET N = N + 1 WHERE ID = ?";
    case TWrite::Insert:
      return spins ? "INSERT INTO OUTCOME_TAGS (TAG) SELECT CAST(? AS INTEGER) FROM OUTCOME_SPIN(?)"
                   : "INSERT INTO OUTCOME_TAGS (TAG) VALUES (?)";
    case TWrite::Delete:
      return spins ? "DELETE FROM OUTCOME_TAGS WHERE TAG = ? AND (SELECT R FROM OUTCOME_SPIN(?)) >= 0"
                   : "DELETE FROM OUTCOME_TAGS WHERE TAG = ?";
    case TWrite::Block:
      return std::string("EXECUTE BLOCK (T INTEGER = ?, C INTEGER = ?") + (spins ? ", S INTEGER = ?" : "") +
             ") AS DECLARE I INTEGER = 0; BEGIN INSERT INTO OUTCOME_TAGS (TAG) VALUES (:T); " +
             (spins ? "WHILE (I < S) DO I = I + 1; " : "") + "UPDATE OUTCOME_COUNTER SET N = N + 1 WHERE ID = :C; END";
    case TWrite::Procedure: return spins ? "EXECUTE PROCEDURE OUTCOME_ADD(?, ?, ?)" : "EXECUTE PROCEDURE OUTCOME_ADD(?, ?, 0)";
    case TWrite::Array: return "INSERT INTO OUTCOME_TAGS (TAG) VALUES (?)";
  }
  return "";
}

bool WritesTags(TWrite write) { return write != TWrite::Update; }
bool CountsUp(TWrite write) { return write == TWrite::Update || write == TWrite::Block || write == TWrite::Procedure; }

int Setting(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
}

// What the calls of one case reported, sorted by what it means for the
// database.
struct TReported {
  std::vector<int> Applied;     // tags of executions reported done (and committed)
  std::vector<int> NotApplied;  // tags of executions reported failed (or rolled back)
  std::vector<int> Unknown;     // tags of executions whose outcome was reported unknown
  int CountedUp = 0;            // executions of a counting case reported done (and committed)
  int UnknownCounts = 0;
  std::map<std::string, int> Outcomes;  // "state" -> calls
  std::vector<std::string> Faults;      // what must not happen
};

// The buffers one statement binds.
struct TBound {
  SQLINTEGER Tags[ArrayRows] = {};
  SQLINTEGER Counter = 0;
  SQLINTEGER Spins = 0;
  SQLINTEGER Result = 0;
  SQLLEN ResultIndicator = 0;
  SQLUSMALLINT Statuses[ArrayRows] = {};
  SQLULEN Processed = 0;
};

// One case on a connection of its own: executions of the case's write on
// two statements in turn, every call's outcome sorted into Reported.
class TWriteRun {
 public:
  TWriteRun(TOdbcCalls& odbc, const TWriteCase& c, int index, int executions, const TLoad& load)
      : Odbc(odbc), Case(c), Index(index), Executions(executions), Load(load),
        Sql(WriteText(c.Write, load.SpinsPerSecond > 0)), Random(static_cast<unsigned>(index) * 7919u + 17u),
        Connection(odbc) {
    if (!Connection.Connected) {
      Fault(-1, "connect: " + odbc.State(SQL_HANDLE_DBC, Connection.Dbc));
      return;
    }
    if (!c.AutoCommit)
      odbc.SQLSetConnectAttr(Connection.Dbc, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)), 0);
    for (int s = 0; s < 2; ++s) {
      Statements[s] = Connection.NewStatement();
      if (load.QueryTimeout > 0)
        odbc.SQLSetStmtAttr(Statements[s], SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(load.QueryTimeout), 0);
      Bind(Statements[s], Bound[s]);
      if (c.Prepared && !SQL_SUCCEEDED(odbc.SQLPrepare(Statements[s], Text(Sql), SQL_NTS)))
        Fault(-1, "prepare: " + odbc.State(SQL_HANDLE_STMT, Statements[s]));
    }
  }
  ~TWriteRun() {
    for (SQLHSTMT statement : Statements)
      if (statement != SQL_NULL_HANDLE) Odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }
  TWriteRun(const TWriteRun&) = delete;
  TWriteRun& operator=(const TWriteRun&) = delete;

  // The counter row of this case, and the first tag of execution e (the
  // case's tags lie between FirstTag(0) and FirstTag(0) + 99,999).
  int CounterRow() const { return Index + 1; }
  int FirstTag(int execution) const { return (Index + 1) * 100000 + execution * static_cast<int>(ArrayRows); }
  // SQLCancel on statement s (0 or 1); from another thread.
  void Cancel(int s) { Odbc.SQLCancel(Statements[s]); }

  // Runs the executions, calling progress() after each; in auto-commit mode
  // every execution reported done then counts as committed.
  template <class Progress>
  void Run(Progress&& progress) {
    for (int execution = 0; execution < Executions && Reported.Faults.empty(); ++execution) {
      RunOne(execution);
      progress();
      if (Case.AutoCommit)
        Settle(true);
      else if (execution % 5 == 4 || execution + 1 == Executions)
        EndTransaction(execution % 10 == 4);
    }
  }

  TReported Reported;

 private:
  int TagsPerExecution() const { return Case.Write == TWrite::Array ? static_cast<int>(ArrayRows) : 1; }

  void Bind(SQLHSTMT statement, TBound& bound) {
    if (Case.Write == TWrite::Array) {
      Odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(ArrayRows), 0);
      Odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, bound.Statuses, 0);
      Odbc.SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, &bound.Processed, 0);
    }
    SQLUSMALLINT number = 1;
    auto input = [&](SQLINTEGER* value) {
      Odbc.SQLBindParameter(statement, number++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, nullptr);
    };
    input(Case.Write == TWrite::Update ? &bound.Counter : bound.Tags);
    if (Case.Write == TWrite::Block || Case.Write == TWrite::Procedure) input(&bound.Counter);
    if (Load.SpinsPerSecond > 0) input(&bound.Spins);
    if (Case.Write == TWrite::Procedure)
      Odbc.SQLBindParameter(statement, number++, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &bound.Result, 0,
                            &bound.ResultIndicator);
  }

  void RunOne(int execution) {
    const int s = execution % 2;
    TBound& bound = Bound[s];
    const int first = FirstTag(execution);
    for (int row = 0; row < TagsPerExecution(); ++row) bound.Tags[row] = first + row;
    bound.Counter = CounterRow();
    // Half the query time-out to one and a half times it, at the rate the
    // server spun for the last execution.
    bound.Spins = static_cast<SQLINTEGER>(std::min(
        2e9, SpinRate * static_cast<double>(Load.QueryTimeout) * std::uniform_real_distribution<double>(0.5, 1.5)(Random)));
    bound.Result = -1;
    for (SQLUSMALLINT& status : bound.Statuses) status = SQL_PARAM_DIAG_UNAVAILABLE;
    const auto begin = std::chrono::steady_clock::now();
    const SQLRETURN rc =
        Case.Prepared ? Odbc.SQLExecute(Statements[s]) : Odbc.SQLExecDirect(Statements[s], Text(Sql), SQL_NTS);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The server's speed changes with its load: a spin that ended tells the
    // rate, one the time-out cut short a rate below it.
    if (bound.Spins > 0 && seconds > 0.1)
      SpinRate = SQL_SUCCEEDED(rc) ? bound.Spins / seconds : std::min(SpinRate, 0.5 * bound.Spins / seconds);
    const std::string record = Odbc.State(SQL_HANDLE_STMT, Statements[s]);
    std::string state = rc == SQL_SUCCESS ? "success" : record.substr(0, 5);
    bool applied = false;
    bool unknown = false;
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      applied = true;
      if (rc == SQL_SUCCESS_WITH_INFO) state = "with info " + state;
      if (Case.Write == TWrite::Procedure && rc == SQL_SUCCESS && bound.Result != first + 1)
        Fault(execution, "the procedure's output is " + std::to_string(bound.Result));
    } else if (rc == SQL_ERROR && record.empty()) {
      Fault(execution, "SQL_ERROR without a diagnostic record");
      state = "no record";
    } else if (rc == SQL_ERROR) {
      // A commit whose outcome is unknown may have been applied or not.
      unknown = state == "08007";
      if (state != "HY008" && state != "HYT00" && !unknown && !(state == "08S01" && LinkMayGo()))
        Fault(execution, "SQL_ERROR " + record);
    } else {
      Fault(execution, "returned " + std::to_string(rc) + " " + record);
      state = std::to_string(rc);
    }
    ++Reported.Outcomes[state];
    for (int row = 0; row < TagsPerExecution(); ++row) {
      bool rowApplied = applied;
      if (Case.Write == TWrite::Array && applied)
        rowApplied = bound.Statuses[row] == SQL_PARAM_SUCCESS || bound.Statuses[row] == SQL_PARAM_SUCCESS_WITH_INFO;
      (unknown ? Reported.Unknown : rowApplied ? PendingApplied : Reported.NotApplied).push_back(first + row);
    }
    if (!CountsUp(Case.Write)) return;
    if (unknown)
      ++Reported.UnknownCounts;
    else if (applied)
      ++PendingCounts;
  }

  // Ends the transaction: the work reported done since the last end is
  // then applied (commit) or not (rollback); a failed end leaves it unknown.
  void EndTransaction(bool rollback) {
    const SQLRETURN rc = Odbc.SQLEndTran(SQL_HANDLE_DBC, Connection.Dbc, rollback ? SQL_ROLLBACK : SQL_COMMIT);
    const std::string state = SQL_SUCCEEDED(rc) ? "" : Odbc.State(SQL_HANDLE_DBC, Connection.Dbc).substr(0, 5);
    // The lost link took the transaction with it: nothing of it is applied.
    if (state == "08S01" && LinkMayGo()) return Settle(false);
    if (!state.empty()) {
      // 08007: the commit's outcome is unknown.
      if (state != "08007" || !LinkMayGo())
        Fault(-1, std::string(rollback ? "rollback: " : "commit: ") + Odbc.State(SQL_HANDLE_DBC, Connection.Dbc));
      Reported.Unknown.insert(Reported.Unknown.end(), PendingApplied.begin(), PendingApplied.end());
      Reported.UnknownCounts += PendingCounts;
      PendingApplied.clear();
      PendingCounts = 0;
      return;
    }
    Settle(!rollback);
  }

  // The work reported done since the last end: applied, or not.
  void Settle(bool applied) {
    std::vector<int>& into = applied ? Reported.Applied : Reported.NotApplied;
    into.insert(into.end(), PendingApplied.begin(), PendingApplied.end());
    if (applied) Reported.CountedUp += PendingCounts;
    PendingApplied.clear();
    PendingCounts = 0;
  }

  // Under time-outs the watchdog closes a link whose cancel gets no answer
  // within its grace (a loaded server): the connection is lost then.
  bool LinkMayGo() const { return Load.QueryTimeout > 0; }

  void Fault(int execution, const std::string& what) {
    if (Reported.Faults.size() < 10)
      Reported.Faults.push_back("execution " + std::to_string(execution) + ": " + what);
  }

  TOdbcCalls& Odbc;
  const TWriteCase& Case;
  const int Index;
  const int Executions;
  const TLoad Load;
  const std::string Sql;
  std::mt19937 Random;
  double SpinRate = Load.SpinsPerSecond;
  TCallsConnection Connection;
  SQLHSTMT Statements[2] = {SQL_NULL_HANDLE, SQL_NULL_HANDLE};
  TBound Bound[2];
  std::vector<int> PendingApplied;  // reported done, in a transaction not ended yet
  int PendingCounts = 0;
};

// A connection of the suite's own (through the driver manager) for setting
// up and reading back.
class TReader {
 public:
  TReader() { Ready = Session.Connect(); }
  bool Exec(const std::string& sql) {
    TOdbcStatement statement(Session);
    return statement.Exec(sql);
  }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    TOdbcStatement statement(Session);
    if (!statement.Exec(sql)) return {};
    return statement.Rows();
  }
  long Counter(int row) {
    TOdbcStatement statement(Session);
    return std::atol(statement.Scalar("SELECT N FROM OUTCOME_COUNTER WHERE ID = " + std::to_string(row)).c_str());
  }

  TOdbcSession Session;
  ::testing::AssertionResult Ready = ::testing::AssertionFailure();
};

// Holds every execution's outcome of run against the database; the
// explanation of what differs, empty when everything agrees.
std::string CheckAgainstDatabase(TReader& reader, const TWriteCase& c, TWriteRun& run) {
  const TReported& reported = run.Reported;
  std::string differences;
  if (WritesTags(c.Write)) {
    // How many rows each tag of this case has now.
    std::map<int, int> present;
    const int low = run.FirstTag(0);
    for (const std::vector<std::string>& row :
         reader.Rows("SELECT TAG, COUNT(*) FROM OUTCOME_TAGS WHERE TAG BETWEEN " + std::to_string(low) + " AND " +
                     std::to_string(low + 99999) + " GROUP BY TAG"))
      present[std::atoi(row[0].c_str())] = std::atoi(row[1].c_str());
    const bool deletes = c.Write == TWrite::Delete;
    int wrong = 0;
    auto expect = [&](const std::vector<int>& tags, int rows, const char* what) {
      for (int tag : tags) {
        const int found = present.count(tag) != 0 ? present[tag] : 0;
        if (found == rows) continue;
        if (++wrong <= 5)
          differences += "tag " + std::to_string(tag) + " reported " + what + " has " + std::to_string(found) +
                         " rows\n";
      }
    };
    expect(reported.Applied, deletes ? 0 : 1, "applied");
    expect(reported.NotApplied, deletes ? 1 : 0, "not applied");
    if (wrong > 5) differences += std::to_string(wrong) + " tags in all\n";
  }
  if (CountsUp(c.Write)) {
    const long counter = reader.Counter(run.CounterRow());
    if (counter < reported.CountedUp || counter > reported.CountedUp + reported.UnknownCounts)
      differences += "the counter is " + std::to_string(counter) + " after " + std::to_string(reported.CountedUp) +
                     " executions reported applied (" + std::to_string(reported.UnknownCounts) + " unknown)\n";
  }
  return differences;
}

// The turns of OUTCOME_SPIN the server makes in a second (0 when it
// cannot be measured), from a run of a fifth of a second or more.
double SpinsPerSecond() {
  TReader reader;
  if (!reader.Ready) return 0;
  for (long spins = 100000; spins < 1000000000L; spins *= 4) {
    const auto begin = std::chrono::steady_clock::now();
    if (reader.Rows("SELECT R FROM OUTCOME_SPIN(" + std::to_string(spins) + ")").empty()) return 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (seconds >= 0.2) return static_cast<double>(spins) / seconds;
  }
  return 0;
}

std::string Summary(const TReported& reported) {
  std::string text;
  for (const auto& [state, count] : reported.Outcomes) text += " " + state + " " + std::to_string(count);
  return text;
}

// Runs every case on a connection of its own at once, disturbed by
// disturb(odbc, run, finished) on a thread of each case until the run has
// finished, and holds each case's outcomes against the database.
template <class Disturb>
void RunCases(const std::vector<TWriteCase>& cases, int executions, const TLoad& load, Disturb&& disturb) {
  TReader reader;
  ASSERT_TRUE(reader.Ready);
  TOdbcCalls odbc(true);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  THangGuard guard("outcome stress");
  std::vector<std::unique_ptr<TWriteRun>> runs;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const TWriteCase& c = cases[index];
    const int counter = static_cast<int>(index) + 1;
    ASSERT_TRUE(reader.Exec("UPDATE OR INSERT INTO OUTCOME_COUNTER (ID, N) VALUES (" + std::to_string(counter) + ", 0)"));
    ASSERT_TRUE(reader.Exec("DELETE FROM OUTCOME_TAGS WHERE TAG BETWEEN " + std::to_string(counter * 100000) +
                            " AND " + std::to_string(counter * 100000 + 99999)));
    if (c.Write == TWrite::Delete) {
      ASSERT_TRUE(reader.Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " +
                              std::to_string(executions) + ") DO BEGIN INSERT INTO OUTCOME_TAGS (TAG) VALUES (" +
                              std::to_string(counter * 100000) + " + :I * " + std::to_string(ArrayRows) +
                              "); I = I + 1; END END"));
    }
    runs.push_back(std::make_unique<TWriteRun>(odbc, c, static_cast<int>(index), executions, load));
  }
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<std::atomic<bool>>> finished;
  for (auto& run : runs) {
    finished.push_back(std::make_unique<std::atomic<bool>>(false));
    std::atomic<bool>& done = *finished.back();
    TWriteRun& target = *run;
    threads.emplace_back([&target, &done, &guard] {
      target.Run([&guard] { guard.Progress(); });
      done = true;
    });
    threads.emplace_back([&odbc, &target, &done, &disturb] { disturb(odbc, target, done); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const TWriteCase& c = cases[index];
    TWriteRun& run = *runs[index];
    SCOPED_TRACE(c.Name);
    std::string faults;
    for (const std::string& fault : run.Reported.Faults) faults += fault + "\n";
    EXPECT_TRUE(faults.empty()) << faults;
    EXPECT_EQ(CheckAgainstDatabase(reader, c, run), "") << "outcomes:" << Summary(run.Reported);
    std::printf("%-28s%s\n", c.Name, Summary(run.Reported).c_str());
  }
  std::fflush(stdout);
}

class FirebirdOutcomeStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Unusable().empty()) return;
    for (const char* procedure : {"OUTCOME_ADD", "OUTCOME_SPIN"})
      ASSERT_TRUE(RunDDL(std::string("EXECUTE BLOCK AS BEGIN IF (EXISTS(SELECT 1 FROM RDB$PROCEDURES WHERE "
                                     "RDB$PROCEDURE_NAME = '") +
                         procedure + "')) THEN EXECUTE STATEMENT 'DROP PROCEDURE " + procedure + "'; END"));
    for (const char* table : {"OUTCOME_TAGS", "OUTCOME_COUNTER"}) ASSERT_TRUE(RunDDL(DropTableIfExists(table)));
    ASSERT_TRUE(RunDDL("CREATE TABLE OUTCOME_COUNTER (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER NOT NULL)"));
    ASSERT_TRUE(RunDDL("CREATE TABLE OUTCOME_TAGS (TAG INTEGER NOT NULL)"));
    ASSERT_TRUE(RunDDL("CREATE INDEX OUTCOME_TAGS_TAG ON OUTCOME_TAGS (TAG)"));
    ASSERT_TRUE(RunDDL("CREATE PROCEDURE OUTCOME_SPIN (N INTEGER) RETURNS (R INTEGER) AS DECLARE I INTEGER = 0; "
                       "BEGIN WHILE (I < N) DO I = I + 1; R = I; SUSPEND; END"));
    ASSERT_TRUE(RunDDL("CREATE PROCEDURE OUTCOME_ADD (T INTEGER, C INTEGER, S INTEGER) RETURNS (R INTEGER) AS "
                       "DECLARE I INTEGER = 0; BEGIN INSERT INTO OUTCOME_TAGS (TAG) VALUES (:T); "
                       "UPDATE OUTCOME_COUNTER SET N = N + 1 WHERE ID = :C; WHILE (I < S) DO I = I + 1; "
                       "R = :T + 1; END"));
  }
  static void TearDownTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    RunDDL("DROP PROCEDURE OUTCOME_ADD");
    RunDDL("DROP PROCEDURE OUTCOME_SPIN");
    DropSuiteTable("OUTCOME_TAGS");
    DropSuiteTable("OUTCOME_COUNTER");
  }
};

}  // namespace

// Every kind of write, prepared and direct, in auto-commit mode and in
// transactions, twelve connections at once, each cancelled by a thread of
// its own every 0-400 µs (on either of its two statements).
TEST_F(FirebirdOutcomeStress, CancelStorms) {
  FIREBIRD_REQUIRE_SERVER();
  const std::vector<TWriteCase> cases = {
      {"update, prepared, auto", TWrite::Update, true, true},
      {"update, direct, manual", TWrite::Update, false, false},
      {"insert, direct, auto", TWrite::Insert, false, true},
      {"insert, prepared, manual", TWrite::Insert, true, false},
      {"delete, prepared, auto", TWrite::Delete, true, true},
      {"delete, direct, manual", TWrite::Delete, false, false},
      {"block, direct, auto", TWrite::Block, false, true},
      {"block, prepared, manual", TWrite::Block, true, false},
      {"procedure, prepared, auto", TWrite::Procedure, true, true},
      {"procedure, direct, manual", TWrite::Procedure, false, false},
      {"array, prepared, auto", TWrite::Array, true, true},
      {"array, direct, manual", TWrite::Array, false, false},
  };
  RunCases(cases, 120, TLoad(), [](TOdbcCalls&, TWriteRun& run, const std::atomic<bool>& finished) {
    std::mt19937 random(static_cast<unsigned>(run.CounterRow()) * 7919u);
    std::uniform_int_distribution<int> pause(0, 400);
    for (unsigned cancels = 1; !finished; ++cancels) {
      // Now and then a longer pause, in which executions get through.
      std::this_thread::sleep_for(std::chrono::microseconds(cancels % 8 == 0 ? 3000 : pause(random)));
      run.Cancel(static_cast<int>(random() % 2));
    }
  });
}

// Writes of every kind, each statement with a query time-out of 1 s, that
// spin on the server for 0.5 to 1.5 s (in the middle of their work where
// they have more than one step): the time-out meets them while they run,
// as they end, or not at all.
TEST_F(FirebirdOutcomeStress, ShortTimeOuts) {
  FIREBIRD_REQUIRE_SERVER();
  const std::vector<TWriteCase> cases = {
      {"update, prepared, auto", TWrite::Update, true, true},
      {"insert, direct, manual", TWrite::Insert, false, false},
      {"block, direct, auto", TWrite::Block, false, true},
      {"procedure, prepared, manual", TWrite::Procedure, true, false},
  };
  TLoad load;
  load.QueryTimeout = 1;
  load.SpinsPerSecond = SpinsPerSecond();
  ASSERT_GT(load.SpinsPerSecond, 0);
  RunCases(cases, 6, load, [](TOdbcCalls&, TWriteRun&, const std::atomic<bool>&) {});
}

// A link cut at every point of a prepared auto-commit UPDATE (its execute,
// the reading of its count, its commit), one connection per point, each
// cut a few bytes later than the last until the execution gets through:
// a success is applied, 08S01 is not, and 08007 (the commit's link went
// under it) may be either; nothing else is answered.
TEST_F(FirebirdOutcomeStress, LinksCutAtEveryPointOfAnAutoCommitWrite) {
  FIREBIRD_REQUIRE_SERVER();
  TReader reader;
  ASSERT_TRUE(reader.Ready);
  ASSERT_TRUE(reader.Exec("UPDATE OR INSERT INTO OUTCOME_COUNTER (ID, N) VALUES (1001, 0)"));
  std::map<std::string, int> states;
  bool through = false;
  for (std::size_t bytes = 0; bytes < 4000 && !through; bytes += 4) {
    TForwarder forwarder;
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
    TOdbcStatement statement(session);
    ASSERT_EQ(SQLPrepare(statement, Text("UPDATE OUTCOME_COUNTER SET N = N + 1 WHERE ID = 1001"), SQL_NTS),
              SQL_SUCCESS)
        << statement.Diag();
    const long before = reader.Counter(1001);
    forwarder.CutAfter(bytes);
    const SQLRETURN rc = SQLExecute(statement);
    const std::string state = SQL_SUCCEEDED(rc) ? "success" : FirstState(SQL_HANDLE_STMT, statement);
    ++states[state];
    through = !forwarder.CutDone();
    const long risen = reader.Counter(1001) - before;
    SCOPED_TRACE("cut after " + std::to_string(bytes) + " bytes: " + state);
    if (state == "success") {
      EXPECT_EQ(risen, 1);
    } else if (state == "08S01") {
      EXPECT_EQ(risen, 0);
    } else {
      EXPECT_EQ(state, "08007") << statement.Diag();
    }
    // Freed before the disconnect, which would free it under the handle.
    SQLFreeHandle(SQL_HANDLE_STMT, statement.Handle);
    statement.Handle = SQL_NULL_HANDLE;
    const SQLRETURN disconnected = SQLDisconnect(session.Dbc);
    session.Connected = !SQL_SUCCEEDED(disconnected);
  }
  std::string seen;
  for (const auto& [state, count] : states) seen += " " + state + " " + std::to_string(count);
  EXPECT_TRUE(through) << seen;
  EXPECT_GT(states["08S01"], 0) << seen;
  std::printf("cuts:%s\n", seen.c_str());
}

// An output value that fails to convert fails the execution after its
// work ran: in auto-commit mode the work is undone, so the next
// statement's commit does not apply it.
TEST_F(FirebirdOutcomeStress, AnOutputThatFailsToConvertUndoesTheAutoCommitWrite) {
  FIREBIRD_REQUIRE_SERVER();
  TReader reader;
  ASSERT_TRUE(reader.Ready);
  ASSERT_TRUE(reader.Exec("UPDATE OR INSERT INTO OUTCOME_COUNTER (ID, N) VALUES (1002, 0)"));
  ASSERT_TRUE(reader.Exec("DELETE FROM OUTCOME_TAGS WHERE TAG = 300"));
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  TOdbcStatement statement(session);
  SQLINTEGER tag = 300;
  SQLINTEGER counter = 1002;
  SQLSCHAR result = 0;  // 301 does not fit
  SQLLEN indicator = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &tag, 0,
                                             nullptr)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &counter,
                                             0, nullptr)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(statement, 3, SQL_PARAM_OUTPUT, SQL_C_STINYINT, SQL_INTEGER, 0, 0,
                                             &result, 0, &indicator)));
  EXPECT_EQ(SQLExecDirect(statement, Text("EXECUTE PROCEDURE OUTCOME_ADD(?, ?, 0)"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "22003") << statement.Diag();
  SQLFreeStmt(statement, SQL_RESET_PARAMS);
  // The next statement commits.
  EXPECT_TRUE(statement.Exec("UPDATE OUTCOME_COUNTER SET N = N WHERE ID = 1002"));
  EXPECT_EQ(reader.Counter(1002), 0);
  EXPECT_EQ(reader.Rows("SELECT COUNT(*) FROM OUTCOME_TAGS WHERE TAG = 300"),
            std::vector<std::vector<std::string>>{{"0"}});
}

// The measure of the fault that made executions reported cancelled commit
// (and some fail without a diagnostic record): one connection, a prepared
// auto-commit UPDATE, another thread calling SQLCancel on it every 0-400
// µs. The counter must rise by the successes reported.
TEST_F(FirebirdOutcomeStress, PreparedUpdateUnderACancelStorm) {
  FIREBIRD_REQUIRE_SERVER();
  const int measured = Setting("BRELIX_CANCEL_MEASURE", 0);
  const int runs = measured > 0 ? measured : 1;
  const int executions = measured > 0 ? 3000 : 300;
  TReader reader;
  ASSERT_TRUE(reader.Ready);
  ASSERT_TRUE(reader.Exec("UPDATE OR INSERT INTO OUTCOME_COUNTER (ID, N) VALUES (1000, 0)"));
  TOdbcCalls odbc(true);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  THangGuard guard("cancel measure");
  for (int run = 0; run < runs; ++run) {
    TCallsConnection connection(odbc);
    ASSERT_TRUE(connection.Connected) << odbc.State(SQL_HANDLE_DBC, connection.Dbc);
    const SQLHSTMT statement = connection.NewStatement();
    ASSERT_EQ(odbc.SQLPrepare(statement, Text("UPDATE OUTCOME_COUNTER SET N = N + 1 WHERE ID = 1000"), SQL_NTS),
              SQL_SUCCESS);
    const long before = reader.Counter(1000);
    std::atomic<bool> finished{false};
    std::thread canceller([&] {
      std::mt19937 random(static_cast<unsigned>(run) * 7919u + 1u);
      std::uniform_int_distribution<int> pause(0, 400);
      while (!finished) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        odbc.SQLCancel(statement);
      }
    });
    int succeeded = 0, cancelled = 0, other = 0, withoutRecord = 0;
    std::string others;
    for (int execution = 0; execution < executions; ++execution) {
      const SQLRETURN rc = odbc.SQLExecute(statement);
      guard.Progress();
      if (SQL_SUCCEEDED(rc)) {
        ++succeeded;
        continue;
      }
      const std::string state = odbc.State(SQL_HANDLE_STMT, statement);
      if (state.empty()) {
        ++withoutRecord;
      } else if (state.rfind("HY008", 0) == 0) {
        ++cancelled;
      } else {
        ++other;
        if (others.size() < 400) others += state + "\n";
      }
    }
    finished = true;
    canceller.join();
    odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
    const long risen = reader.Counter(1000) - before;
    std::printf("run %2d of %d executions: %d succeeded, %d HY008, %d other, %d SQL_ERROR without a record; "
                "the counter rose by %ld\n",
                run + 1, executions, succeeded, cancelled, other, withoutRecord, risen);
    std::fflush(stdout);
    EXPECT_EQ(risen, succeeded) << "run " << run + 1;
    EXPECT_EQ(withoutRecord, 0) << "run " << run + 1;
    EXPECT_EQ(other, 0) << others;
  }
}

}  // namespace outcome_stress_test
