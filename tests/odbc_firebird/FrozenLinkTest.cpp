// One connection whose link freezes, beside healthy connections of the
// same process, straight into the driver and through the unixODBC driver
// manager: while the frozen connection's SQLDisconnect waits for a server
// that no longer answers (a forwarder the test froze, until the test cuts
// it), other connections connect, run statements, commit and disconnect,
// each within its own connection time-out, all before the frozen link is
// cut. The frozen connection's own SQLDisconnect ends within its connection
// time-out and one second when it has one (the link is then closed), and
// in either case its handle is let go of: a second SQLDisconnect after a
// failed one succeeds, the handle frees, and the client's socket is closed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/odbc_firebird/LinkForwarder.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace frozen_link_test {

using namespace OdbcTest;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

enum class TWay { Direct, DriverManager };

// An environment and connection of a TOdbcCalls, connected with keys (the
// driver's name added through the driver manager); disconnected and freed
// at scope end unless the test did it.
class TLinkConnection {
 public:
  TLinkConnection(TOdbcCalls& odbc, const std::string& keys) : Odbc(odbc) {
    Odbc.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
    Odbc.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Odbc.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    const std::string text = (Odbc.Direct ? "" : "DRIVER={Brelix Firebird Test};") + keys;
    Connected = SQL_SUCCEEDED(Odbc.SQLDriverConnect(Dbc, nullptr, Text(text), SQL_NTS, nullptr, 0, nullptr,
                                                    SQL_DRIVER_NOPROMPT));
  }
  ~TLinkConnection() {
    if (Connected) Odbc.SQLDisconnect(Dbc);
    if (Dbc != SQL_NULL_HANDLE) Odbc.SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    Odbc.SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
  TLinkConnection(const TLinkConnection&) = delete;
  TLinkConnection& operator=(const TLinkConnection&) = delete;

  std::string State() const { return Odbc.State(SQL_HANDLE_DBC, Dbc); }
  bool SetConnectionTimeout(SQLULEN seconds) {
    return SQL_SUCCEEDED(
        Odbc.SQLSetConnectAttr(Dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0));
  }
  // Runs a query and reads its one value; "" and the statement's first
  // record in error when a call fails.
  std::string Scalar(const std::string& sql, std::string& error) {
    SQLHSTMT statement = SQL_NULL_HANDLE;
    Odbc.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &statement);
    std::string value;
    char buffer[64] = {0};
    SQLLEN length = 0;
    if (!SQL_SUCCEEDED(Odbc.SQLExecDirect(statement, Text(sql), SQL_NTS)) ||
        !SQL_SUCCEEDED(Odbc.SQLFetch(statement)) ||
        !SQL_SUCCEEDED(Odbc.SQLGetData(statement, 1, SQL_C_CHAR, buffer, sizeof buffer, &length)))
      error = Odbc.State(SQL_HANDLE_STMT, statement);
    else
      value = buffer;
    Odbc.SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return value;
  }
  // Runs a statement without a result on a statement handle left to the
  // disconnect (in auto-commit mode the transaction then stays open: it is
  // committed when the connection's last statement goes); its first record
  // when it fails.
  std::string ExecKept(const std::string& sql) {
    SQLHSTMT statement = SQL_NULL_HANDLE;
    Odbc.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &statement);
    const SQLRETURN rc = Odbc.SQLExecDirect(statement, Text(sql), SQL_NTS);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : Odbc.State(SQL_HANDLE_STMT, statement);
  }
  // SQLDisconnect; Connected follows its result.
  SQLRETURN Disconnect() {
    const SQLRETURN rc = Odbc.SQLDisconnect(Dbc);
    Connected = !SQL_SUCCEEDED(rc);
    return rc;
  }

  TOdbcCalls& Odbc;
  SQLHENV Env = SQL_NULL_HANDLE;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
  bool Connected = false;
};

// The times (seconds) of a healthy connection's steps.
struct THealthyTimes {
  double Connect = 0, Statement = 0, Commit = 0, Disconnect = 0, Existing = 0;
};

// A healthy connection's work: on an existing connection (its connection
// time-out 2 s) a statement, a commit and its disconnect; a new connection
// connected, queried and disconnected. Fails (gtest) at a step that fails.
THealthyTimes RunHealthy(TOdbcCalls& odbc, TLinkConnection& existing) {
  THealthyTimes t;
  std::string error;
  auto begin = Clock::now();
  EXPECT_EQ(existing.Scalar("SELECT COUNT(*) FROM RDB$DATABASE", error), "1") << error;
  EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLEndTran(SQL_HANDLE_DBC, existing.Dbc, SQL_COMMIT))) << existing.State();
  EXPECT_EQ(existing.Disconnect(), SQL_SUCCESS) << existing.State();
  t.Existing = Since(begin);
  begin = Clock::now();
  TLinkConnection fresh(odbc, ServerKeys());
  EXPECT_TRUE(fresh.Connected) << fresh.State();
  t.Connect = Since(begin);
  if (!fresh.Connected) return t;
  EXPECT_TRUE(fresh.SetConnectionTimeout(2)) << fresh.State();
  begin = Clock::now();
  EXPECT_EQ(fresh.Scalar("SELECT 7 FROM RDB$DATABASE", error), "7") << error;
  t.Statement = Since(begin);
  begin = Clock::now();
  EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLEndTran(SQL_HANDLE_DBC, fresh.Dbc, SQL_COMMIT))) << fresh.State();
  t.Commit = Since(begin);
  begin = Clock::now();
  EXPECT_EQ(fresh.Disconnect(), SQL_SUCCESS) << fresh.State();
  t.Disconnect = Since(begin);
  return t;
}

const char* WayName(TWay way) { return way == TWay::Direct ? "straight" : "through the driver manager"; }

class FirebirdFrozenLink : public ::testing::TestWithParam<TWay> {};

}  // namespace

// The frozen connection has no connection time-out: its SQLDisconnect
// waits until the test cuts the link, and everything the healthy
// connections do ends before that.
TEST_P(FirebirdFrozenLink, HealthyConnectionsGoOnBesideIt) {
  FIREBIRD_REQUIRE_SERVER();
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  TOdbcCalls odbc(GetParam() == TWay::Direct);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  TForwarder forwarder;
  ASSERT_GT(forwarder.Port, 0);
  TLinkConnection frozen(odbc, KeysThroughPort(forwarder.Port));
  ASSERT_TRUE(frozen.Connected) << frozen.State();
  std::string error;
  ASSERT_EQ(frozen.Scalar("SELECT 1 FROM RDB$DATABASE", error), "1") << error;
  TLinkConnection existing(odbc, ServerKeys());
  ASSERT_TRUE(existing.Connected) << existing.State();
  ASSERT_TRUE(existing.SetConnectionTimeout(2)) << existing.State();
  const THealthyTimes alone = RunHealthy(odbc, existing);

  TLinkConnection existingBeside(odbc, ServerKeys());
  ASSERT_TRUE(existingBeside.Connected) << existingBeside.State();
  ASSERT_TRUE(existingBeside.SetConnectionTimeout(2)) << existingBeside.State();
  forwarder.Freeze();
  const auto frozenAt = Clock::now();
  std::atomic<bool> disconnected{false};
  SQLRETURN frozenResult = SQL_SUCCESS;
  std::thread disconnect([&] {
    frozenResult = frozen.Disconnect();
    disconnected = true;
  });
  // Its request is out and gets no answer.
  while (!forwarder.Waiting() && !disconnected && Clock::now() - frozenAt < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(forwarder.Waiting()) << "the frozen connection's SQLDisconnect sent nothing";
  THealthyTimes beside;
  std::atomic<bool> done{false};
  std::thread work([&] {
    beside = RunHealthy(odbc, existingBeside);
    done = true;
  });
  // Far longer than the healthy work takes, far shorter than the frozen
  // link would wait on its own (the system's TCP bound, some 15 minutes).
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool doneFirst = done && !disconnected;
  const double frozenFor = Since(frozenAt);
  forwarder.Cut();
  const auto cutAt = Clock::now();
  work.join();
  disconnect.join();
  const double afterCut = Since(cutAt);
  EXPECT_TRUE(doneFirst) << "the healthy connections' calls waited for the frozen link";
  // The frozen connection is let go of: a failed SQLDisconnect (the link
  // was cut under it) leaves a dead connection, which the next one frees.
  if (!SQL_SUCCEEDED(frozenResult)) {
    EXPECT_EQ(frozen.Disconnect(), SQL_SUCCESS) << frozen.State();
  }
  EXPECT_EQ(odbc.SQLFreeHandle(SQL_HANDLE_DBC, frozen.Dbc), SQL_SUCCESS) << frozen.State();
  frozen.Dbc = SQL_NULL_HANDLE;
  std::printf("%s, healthy calls (s) alone / beside the frozen link: statement, commit and SQLDisconnect on an "
              "existing connection %.3f / %.3f; SQLDriverConnect %.3f / %.3f, statement %.3f / %.3f, commit %.3f / "
              "%.3f, SQLDisconnect %.3f / %.3f; the frozen SQLDisconnect (%d) waited %.3f s until the cut and "
              "ended %.3f s after it\n",
              WayName(GetParam()), alone.Existing, beside.Existing, alone.Connect, beside.Connect, alone.Statement,
              beside.Statement, alone.Commit, beside.Commit, alone.Disconnect, beside.Disconnect,
              static_cast<int>(frozenResult), frozenFor, afterCut);
}

// The frozen connection has a connection time-out of 2 s: its
// SQLDisconnect ends within the time-out and a second, the link closed.
// When the detach was what waited, the connection is let go of at once
// (SQL_SUCCESS_WITH_INFO, 01002: the server was not told); when the commit
// of an open auto-commit transaction was, the call fails with HYT01 and
// the next SQLDisconnect lets go of the dead connection. Either way the
// handle frees and the client's socket is closed.
TEST_P(FirebirdFrozenLink, ItsOwnDisconnectEndsWithinItsConnectionTimeout) {
  FIREBIRD_REQUIRE_SERVER();
  ConnTest::TTempOdbcIni ini(OdbcInstText(), OdbcIniText());
  TOdbcCalls odbc(GetParam() == TWay::Direct);
  ASSERT_TRUE(odbc.Loaded()) << dlerror();
  TForwarder forwarder;
  ASSERT_GT(forwarder.Port, 0);
  struct TCase {
    const char* Name;
    const char* Query;      // run before the link freezes (none: nullptr)
    const char* Statement;  // likewise, a statement without a result
    SQLRETURN Result;       // of the frozen SQLDisconnect
    const char* State;      // its first record
  };
  const TCase cases[] = {
      {"nothing run", nullptr, nullptr, SQL_SUCCESS_WITH_INFO, "01002"},
      {"a query run", "SELECT 1 FROM RDB$DATABASE", nullptr, SQL_SUCCESS_WITH_INFO, "01002"},
      // Its statement left to the disconnect: the auto-commit transaction
      // stays open, and the disconnect first commits it.
      {"an update run", nullptr, "UPDATE RDB$DATABASE SET RDB$DESCRIPTION = RDB$DESCRIPTION WHERE 1 = 0",
       SQL_ERROR, "HYT01"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(SocketsOpenTo(forwarder.Port), 0);
    SQLRETURN first = SQL_SUCCESS, second = SQL_SUCCESS;
    std::string firstState;
    Clock::duration took{};
    {
      TLinkConnection frozen(odbc, KeysThroughPort(forwarder.Port));
      ASSERT_TRUE(frozen.Connected) << frozen.State();
      ASSERT_EQ(SocketsOpenTo(forwarder.Port), 1);
      ASSERT_TRUE(frozen.SetConnectionTimeout(2)) << frozen.State();
      std::string error;
      if (c.Query != nullptr) {
        ASSERT_EQ(frozen.Scalar(c.Query, error), "1") << error;
      }
      if (c.Statement != nullptr) {
        ASSERT_EQ(frozen.ExecKept(c.Statement), "");
      }
      forwarder.Freeze();
      const auto begin = Clock::now();
      first = frozen.Disconnect();
      took = Clock::now() - begin;
      firstState = frozen.State();
      if (!SQL_SUCCEEDED(first)) second = frozen.Disconnect();
      EXPECT_EQ(odbc.SQLFreeHandle(SQL_HANDLE_DBC, frozen.Dbc), SQL_SUCCESS) << frozen.State();
      frozen.Dbc = SQL_NULL_HANDLE;
    }
    const int sockets = SocketsOpenTo(forwarder.Port);
    forwarder.Thaw();
    std::printf("%s, %s: the frozen SQLDisconnect with a 2 s connection time-out returned %d (%s) after %.3f s, "
                "the next %d; client sockets left %d\n",
                WayName(GetParam()), c.Name, static_cast<int>(first), firstState.c_str(),
                std::chrono::duration<double>(took).count(),
                static_cast<int>(second), sockets);
    EXPECT_TRUE(EndedByItsTimeOut(took, std::chrono::seconds(2)));
    EXPECT_EQ(first, c.Result);
    EXPECT_EQ(firstState.substr(0, 5), c.State) << firstState;
    EXPECT_EQ(second, SQL_SUCCESS) << "the dead connection was not let go of";
    EXPECT_EQ(sockets, 0) << "the client's socket was left open";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FirebirdFrozenLink, ::testing::Values(TWay::Direct, TWay::DriverManager),
                         [](const ::testing::TestParamInfo<TWay>& info) {
                           return info.param == TWay::Direct ? std::string("Straight")
                                                             : std::string("DriverManager");
                         });

}  // namespace frozen_link_test
