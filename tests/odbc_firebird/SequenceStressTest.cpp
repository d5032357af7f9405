// Application-sequence stress test: random sequences of ODBC calls, as
// applications make them, on several connections at once through the
// unixODBC driver manager against the test server, each call's answer and
// every row read checked against a model of what the database holds
// (SequenceModel.h, SequenceChecker.h). Steps come from SequenceGenerator.h
// and are carried out by SequenceExecutor.h: prepare, bind, execute with
// valid and invalid values, data at execution in pieces cut at any byte,
// parameter arrays, fetches through bound rowsets and SQLGetData, commit,
// rollback, auto-commit changes, close and free, and calls made in the
// wrong state. Any difference, crash or hang fails the test.
//
// One thread per connection, each running sequences one after another,
// each sequence on a connection of its own: it empties the connection's
// range, fills it with an array of rows per table, takes its random steps,
// then frees everything, ends the transaction and reads its range back. A
// sequence is a function of its seed alone, so a failing one replays on its
// own; what other threads do meanwhile is timing, and shows only in what
// this connection reads of their ranges.
//
// Settings (environment):
//   BRELIX_STRESS_SECONDS      how long to run (default 25)
//   BRELIX_STRESS_CONNECTIONS  connections at once (default 4)
//   BRELIX_STRESS_SEED         the run's seed (default: from the clock);
//                              the n-th sequence of connection c takes a
//                              seed made from it, c and n
//   BRELIX_STRESS_REPLAY       c:seed, one sequence alone on connection c
//                              (as a failure report prints it); its calls
//                              are printed
//   BRELIX_STRESS_LEAVE_OUT    classes of sequences to leave out, see
//                              TLeaveOut ("known": every class that meets
//                              a fault already known; unset: the classes
//                              of the SequenceStress.KnownFault_* tests;
//                              "none": nothing)
// The seed and steps of each connection's running sequence are written to
// sequence-stress-<pid>-<c>.trace in the working directory; the files are
// removed after a run without failure, so that after a crash they show
// where each connection was.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/odbc_firebird/OdbcTestSupport.h"
#include "tests/odbc_firebird/SequenceChecker.h"
#include "tests/odbc_firebird/SequenceExecutor.h"
#include "tests/odbc_firebird/SequenceGenerator.h"

// This file's own names: test files compile several to one translation unit.
namespace sequence_stress_test {

using namespace SequenceStress;

namespace {

// A bound against hangs only: far beyond any sequence's time.
constexpr int HangSeconds = 300;

std::uint64_t Mix(std::uint64_t seed, std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = seed ^ (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

const char* KindName(TActionKind kind) {
  switch (kind) {
    case TActionKind::Alloc: return "allocate";
    case TActionKind::Free: return "free";
    case TActionKind::Prepare: return "prepare and bind";
    case TActionKind::Execute: return "execute";
    case TActionKind::ExecDirect: return "bind and execute directly";
    case TActionKind::Fetch: return "fetch";
    case TActionKind::Scroll: return "scroll";
    case TActionKind::Close: return "close the cursor";
    case TActionKind::EndTran: return "end the transaction";
    case TActionKind::AutoCommit: return "switch auto-commit";
    case TActionKind::ExecuteOnOpen: return "execute on the open cursor";
    case TActionKind::ExecuteUnbound: return "execute with the parameters unbound";
    case TActionKind::FetchClosed: return "fetch without a cursor";
    case TActionKind::Disconnect: return "disconnect with work not committed";
  }
  return "?";
}

struct TSettings {
  std::uint64_t Seed = 0;
  int Connections = 4;
  int Seconds = 25;
  TLeaveOut LeaveOut;
  bool Replay = false;
  int ReplayConnection = 0;
  std::uint64_t ReplaySeed = 0;
};

struct TFailure {
  int Connection = 0;
  std::uint64_t Seed = 0;
  std::string What;
  std::string Trace;
  std::string PreviousTrace;  // the connection's sequence before
};

// The run: threads, their sequences, the committed logs they share and the
// first failure.
class TStressRun {
 public:
  TStressRun(const TSettings& settings, SQLHENV env)
      : Settings(settings), Env(env), Logs(static_cast<std::size_t>(settings.Connections)) {
    for (int c = 0; c < settings.Connections; ++c)
      Traces.push_back(
          std::make_unique<TTrace>("sequence-stress-" + std::to_string(getpid()) + "-" + std::to_string(c) + ".trace"));
  }

  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Settings.Seconds);
    std::thread watchdog([&] { Watch(deadline + std::chrono::seconds(HangSeconds)); });
    std::vector<std::thread> threads;
    if (Settings.Replay) {
      threads.emplace_back([&] {
        Sequence(Settings.ReplayConnection, Settings.ReplaySeed);
        if (!Failure) std::printf("%s", Traces[static_cast<std::size_t>(Settings.ReplayConnection)]->Text().c_str());
      });
    } else {
      for (int c = 0; c < Settings.Connections; ++c)
        threads.emplace_back([&, c] {
          for (std::uint64_t n = 0; !Stop && std::chrono::steady_clock::now() < deadline; ++n)
            Sequence(c, Mix(Settings.Seed, static_cast<std::uint64_t>(c), n));
        });
    }
    for (std::thread& t : threads) t.join();
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Done = true;
    }
    Finished.notify_all();
    watchdog.join();
    if (!Failure)
      for (const auto& trace : Traces) trace->Remove();
  }

  std::unique_ptr<TFailure> Failure;
  std::atomic<long> Sequences{0};
  std::atomic<long> Steps{0};

 private:
  void Sequence(int connection, std::uint64_t seed) {
    TTrace& trace = *Traces[static_cast<std::size_t>(connection)];
    trace.Start("connection " + std::to_string(connection) + ", sequence seed " + std::to_string(seed));
    TGenerator generator(seed, Settings.LeaveOut);
    TChecker checker(connection, Settings.Connections, Logs, !Settings.LeaveOut.ParamStatus);
    TSequenceState& state = checker.State;
    TExecutor executor(Env, trace, connection);
    int stepNumber = 0;
    auto step = [&](const TAction& a) {
      trace.Step("step " + std::to_string(++stepNumber) + ": " + KindName(a.Kind) +
                 (a.Kind == TActionKind::EndTran ? (a.Flag ? " (commit)" : " (rollback)") : "") +
                 (a.Kind == TActionKind::AutoCommit ? (a.Flag ? " (on)" : " (off)") : ""));
      checker.Before(a);
      const TOutcome o = executor.Run(a, state.Statement(a.Statement));
      checker.After(a, o);
      ++Steps;
    };
    try {
      state.Data.AutoCommit = generator.Chance(0.5);
      TOutcome o = executor.Connect(state.Data.AutoCommit, state.CommitBehaviour, state.RollbackBehaviour);
      ExpectReturn(o, {SQL_SUCCESS, SQL_SUCCESS_WITH_INFO}, {}, "connecting");
      Logs[static_cast<std::size_t>(connection)].Publish(TView());
      ExpectReturn(executor.Reset(), {SQL_SUCCESS}, {}, "emptying the connection's range");
      for (const TAction& a : generator.Opening(state)) step(a);
      const int steps = generator.Steps();
      for (int i = 0; i < steps && !Stop; ++i) step(generator.Next(state));
      if (Stop) return;
      for (const TAction& a : generator.Closing(state)) step(a);
      ExpectReturn(executor.Disconnect(), {SQL_SUCCESS}, {}, "disconnecting");
      ++Sequences;
    } catch (const TDifference& difference) {
      std::lock_guard<std::mutex> lock(Mutex);
      if (Failure) return;
      Failure = std::make_unique<TFailure>();
      Failure->Connection = connection;
      Failure->Seed = seed;
      Failure->What = difference.what();
      Failure->Trace = trace.Text();
      Failure->PreviousTrace = trace.PreviousText();
      Stop = true;
    }
  }

  // Ends the process with every connection's trace when the run outlives
  // the bound.
  void Watch(std::chrono::steady_clock::time_point bound) {
    std::unique_lock<std::mutex> lock(Mutex);
    if (Finished.wait_until(lock, bound, [&] { return Done; })) return;
    std::fprintf(stderr, "SequenceStress: the run did not end within %d s after its time; the calls under way:\n",
                 HangSeconds);
    for (const auto& trace : Traces) std::fprintf(stderr, "%s\n", trace->Text().c_str());
    std::fflush(stderr);
    std::abort();
  }

  const TSettings Settings;
  const SQLHENV Env;
  std::vector<TCommittedLog> Logs;
  std::vector<std::unique_ptr<TTrace>> Traces;
  std::atomic<bool> Stop{false};
  std::mutex Mutex;
  std::condition_variable Finished;
  bool Done = false;
};

// The sequence classes that meet a fault known and not mended yet (none at
// present).
constexpr const char* KnownFaultClasses = "";

::testing::AssertionResult ReadSettings(TSettings& s) {
  if (!Setting("BRELIX_STRESS_SECONDS").empty()) s.Seconds = std::atoi(Setting("BRELIX_STRESS_SECONDS").c_str());
  if (!Setting("BRELIX_STRESS_CONNECTIONS").empty())
    s.Connections = std::atoi(Setting("BRELIX_STRESS_CONNECTIONS").c_str());
  if (s.Connections < 1 || s.Connections > 32)
    return ::testing::AssertionFailure() << "BRELIX_STRESS_CONNECTIONS: 1 to 32";
  s.Seed = Setting("BRELIX_STRESS_SEED").empty()
               ? static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())
               : std::strtoull(Setting("BRELIX_STRESS_SEED").c_str(), nullptr, 10);
  const std::string replay = Setting("BRELIX_STRESS_REPLAY");
  if (!replay.empty()) {
    const std::size_t colon = replay.find(':');
    if (colon == std::string::npos) return ::testing::AssertionFailure() << "BRELIX_STRESS_REPLAY: connection:seed";
    s.Replay = true;
    s.ReplayConnection = std::atoi(replay.substr(0, colon).c_str());
    s.ReplaySeed = std::strtoull(replay.substr(colon + 1).c_str(), nullptr, 10);
    if (s.ReplayConnection < 0 || s.ReplayConnection >= s.Connections)
      return ::testing::AssertionFailure()
             << "BRELIX_STRESS_REPLAY: the connection is one of 0 .. BRELIX_STRESS_CONNECTIONS - 1";
  }
  // Unset: the classes of the known faults (SequenceStress.KnownFault_*)
  // are left out; "none" leaves nothing out.
  std::string leaveOut = Setting("BRELIX_STRESS_LEAVE_OUT");
  if (std::getenv("BRELIX_STRESS_LEAVE_OUT") == nullptr) leaveOut = KnownFaultClasses;
  if (leaveOut == "none") leaveOut.clear();
  std::string error;
  if (!TLeaveOut::Parse(leaveOut, s.LeaveOut, error))
    return ::testing::AssertionFailure() << error;
  return ::testing::AssertionSuccess();
}

}  // namespace

namespace {

// Every attachment to the test database other than `session`'s, with its
// open transactions and statements: once all connections of a run are
// closed, any listed is one a connection left behind.
std::string ServerAttachments(OdbcTest::TOdbcSession& session) {
  OdbcTest::TOdbcStatement st(session);
  return st.Scalar(
      "SELECT COALESCE(LIST(a.MON$ATTACHMENT_ID || ' since ' || a.MON$TIMESTAMP || ', transactions ' || "
      "COALESCE((SELECT LIST(t.MON$TRANSACTION_ID || '/' || t.MON$STATE) FROM MON$TRANSACTIONS t "
      "WHERE t.MON$ATTACHMENT_ID = a.MON$ATTACHMENT_ID), '-') || ', statements ' || "
      "COALESCE((SELECT LIST(s.MON$STATE || ':' || CAST(SUBSTRING(s.MON$SQL_TEXT FROM 1 FOR 120) AS VARCHAR(120))) "
      "FROM MON$STATEMENTS s WHERE s.MON$ATTACHMENT_ID = a.MON$ATTACHMENT_ID), '-'), ASCII_CHAR(10)), 'none') "
      "FROM MON$ATTACHMENTS a WHERE a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND a.MON$SYSTEM_FLAG = 0");
}

// Creates the tables, runs the sequences the settings ask for and reports
// the first difference found.
void RunSequences(const TSettings& settings) {
  OdbcTest::TOdbcSession owner;  // the driver manager's configuration, and the tables
  ASSERT_TRUE(owner.ConnectString());
  {
    OdbcTest::TOdbcStatement st(owner);
    for (const TTable& table : Tables()) {
      ASSERT_TRUE(st.Exec(OdbcTest::DropTableIfExists(table.Name)));
      std::string columns;
      for (const TColumn& column : table.Columns)
        columns += (columns.empty() ? "" : ", ") + std::string(column.Name) + " " + column.Declaration +
                   (columns.empty() ? " NOT NULL PRIMARY KEY" : "");
      ASSERT_TRUE(st.Exec("CREATE TABLE " + std::string(table.Name) + " (" + columns + ")"));
    }
  }
  std::printf("SequenceStress: seed %llu, %d connections, %d s%s\n", static_cast<unsigned long long>(settings.Seed),
              settings.Connections, settings.Seconds, settings.Replay ? ", one sequence replayed" : "");
  std::fflush(stdout);
  TStressRun run(settings, owner.Env);
  run.Run();
  std::printf("SequenceStress: %ld sequences, %ld steps\n", run.Sequences.load(), run.Steps.load());
  if (run.Failure) {
    const TFailure& f = *run.Failure;
    ADD_FAILURE() << "connection " << f.Connection << ", sequence seed " << f.Seed << ": " << f.What
                  << "\nReplay: BRELIX_STRESS_CONNECTIONS=" << settings.Connections
                  << " BRELIX_STRESS_REPLAY=" << f.Connection << ":" << f.Seed
                  << (Setting("BRELIX_STRESS_LEAVE_OUT").empty()
                          ? ""
                          : " BRELIX_STRESS_LEAVE_OUT=" + Setting("BRELIX_STRESS_LEAVE_OUT"))
                  << " tests/tests_odbc_firebird --gtest_filter=SequenceStress.*"
                  << "\n(the whole run, with other timing: BRELIX_STRESS_SEED=" << settings.Seed << ")\nThe sequence:\n"
                  << f.Trace << "\nThe connection's sequence before it:\n"
                  << f.PreviousTrace << "\nThe server's other attachments once every connection closed:\n"
                  << ServerAttachments(owner);
  }
  for (const TTable& table : Tables()) OdbcTest::DropSuiteTable(table.Name);
}

}  // namespace

TEST(SequenceStress, RandomApplicationSequencesMatchTheModel) {
  FIREBIRD_REQUIRE_SERVER();
  TSettings settings;
  ASSERT_TRUE(ReadSettings(settings));
  RunSequences(settings);
}

// Text declared SQL_(W)LONGVARCHAR for a VARCHAR column, longer than the
// column, in a parameter array of an UPDATE whose over-long row meets no
// row of the table: 22001, as the statement alone answers.
TEST(SequenceStress, OverlongLongVarcharTextInAnArrayIs22001) {
  FIREBIRD_REQUIRE_SERVER();
  TSettings settings;
  settings.Replay = true;
  settings.ReplayConnection = 3;
  settings.ReplaySeed = 14033952535007057627ULL;
  RunSequences(settings);
}

}  // namespace sequence_stress_test
