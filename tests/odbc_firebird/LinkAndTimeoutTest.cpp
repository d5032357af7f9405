// Time-outs and lost links through the unixODBC driver manager: the login
// time-out bounds a connect to a peer that accepts and never answers; a
// query time-out stops a long query with HYT00; a link cut by a TCP
// forwarder between the driver and the test server, during a fetch or while
// nothing runs, ends the next call with 08S01, marks the connection dead
// (SQL_ATTR_CONNECTION_DEAD), makes further statement calls fail at once,
// reports no commit that did not happen (nor on any later SQLEndTran), and
// still lets the application disconnect. A link that stops answering is
// ended by the watchdog within the time-out and a second: under the query
// time-out for statement calls that have one (HYT00), under the connection
// time-out for every other request, catalog functions among them (HYT01), a
// commit's outcome then unknown (08007); with the connection time-out 0 a
// request waits. An expired login time-out is HYT00. A fetch that runs into
// its time-out answers HYT00 or HYT01 itself, not the next call.
//
// The peers are threads of this test on loopback ports of their own,
// stopped by their own objects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/odbc_firebird/LinkForwarder.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace link_and_timeout_test {

using namespace OdbcTest;

namespace {

using Clock = std::chrono::steady_clock;

// Accepts connections and never answers; closes them when destroyed.
class TSilentPeer {
 public:
  TSilentPeer() {
    Listener = Listen(Port);
    Thread = std::thread([this] {
      while (!Stop) {
        pollfd wait{Listener, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        const int client = accept(Listener, nullptr, nullptr);
        if (client >= 0) Accepted.push_back(client);
      }
    });
  }
  ~TSilentPeer() {
    Stop = true;
    Thread.join();
    for (int fd : Accepted) close(fd);
    if (Listener >= 0) close(Listener);
  }
  int Port = 0;

 private:
  int Listener = -1;
  std::atomic<bool> Stop{false};
  std::vector<int> Accepted;
  std::thread Thread;
};

::testing::AssertionResult SetConnectionTimeout(TOdbcSession& session, SQLUINTEGER seconds) {
  if (SQL_SUCCEEDED(SQLSetConnectAttr(session.Dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "SQL_ATTR_CONNECTION_TIMEOUT: " << session.Diag();
}

SQLUINTEGER ConnectAttr32(TOdbcSession& session, SQLINTEGER attribute) {
  SQLUINTEGER value = 99;
  EXPECT_EQ(SQLGetConnectAttr(session.Dbc, attribute, &value, 0, nullptr), SQL_SUCCESS) << session.Diag();
  return value;
}

// After a lost link: a statement call fails at once with 08S01, so does a
// rollback (never 08007, never success), and SQLDisconnect still releases
// the connection.
void ExpectDeadLinkFailsFastAndDisconnects(TOdbcSession& session) {
  EXPECT_EQ(ConnectionDead(session), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, session.Dbc, SQL_ROLLBACK), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, session.Dbc), "08S01") << session.Diag();
  {
    TOdbcStatement statement(session);
    const auto begin = Clock::now();
    EXPECT_EQ(SQLExecDirect(statement, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "08S01") << statement.Diag();
    EXPECT_EQ(SQLTables(statement, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "08S01") << statement.Diag();
    // Without touching the network: well inside any network time-out,
    // with room for a loaded machine.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
  }
  const SQLRETURN disconnected = SQLDisconnect(session.Dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(disconnected)) << session.Diag();
  session.Connected = !SQL_SUCCEEDED(disconnected);
}

// RunDDL over a connection without a data source name: after a connect
// that failed on purpose the driver manager of this process may no longer
// find the data source of the temporary configuration.
::testing::AssertionResult RunDDLDirect(const std::string& sql) {
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  for (int attempt = 0; attempt < 15 && !result; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TOdbcSession session;
    result = session.ConnectString();
    if (!result) continue;
    TOdbcStatement statement(session);
    result = statement.Exec(sql);
  }
  return result;
}

constexpr const char* SlowQuery =
    "SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D";

}  // namespace

TEST(FirebirdTimeouts, LoginTimeoutBoundsAConnectToASilentPeer) {
  FIREBIRD_REQUIRE_SERVER();
  TSilentPeer peer;
  ASSERT_GT(peer.Port, 0);
  TOdbcSession session;
  ASSERT_EQ(SQLSetConnectAttr(session.Dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0),
            SQL_SUCCESS);
  SQLUINTEGER timeout = 0;
  EXPECT_EQ(SQLGetConnectAttr(session.Dbc, SQL_ATTR_LOGIN_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(timeout, 2u);
  const auto begin = Clock::now();
  EXPECT_FALSE(session.ConnectWith(KeysThroughPort(peer.Port)));
  const auto elapsed = Clock::now() - begin;
  // The client library enforces the login time-out (its connect
  // time-out); on a loaded machine it has been seen to end after 7.6 s.
  EXPECT_LT(elapsed, std::chrono::seconds(15)) << "the connect was not bounded by the 2 s login time-out";
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, session.Dbc), "HYT00") << session.Diag();
}

TEST(FirebirdTimeouts, QueryTimeoutStopsALongQueryWithHYT00) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  TOdbcStatement statement(session);
  ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS)
      << statement.Diag();
  SQLULEN timeout = 0;
  EXPECT_EQ(SQLGetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(timeout, 1u);
  const auto begin = Clock::now();
  SQLRETURN rc = SQLExecDirect(statement, Text(SlowQuery), SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(statement);
  const auto elapsed = Clock::now() - begin;
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "HYT00") << statement.Diag();
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  SQLFreeStmt(statement, SQL_CLOSE);
  EXPECT_EQ(statement.Scalar("SELECT 5 FROM RDB$DATABASE"), "5");
}

// A fetch that runs into its time-out answers it itself, whatever the
// client library had read ahead: the rows before the slow part come at
// once, and the fetch that waits for it ends with HYT00 under the query
// time-out, HYT01 under the connection time-out (a static cursor reads
// every row when it opens: there the execution ends so); the connection
// then serves the next statement, or, when the watchdog had to close the
// link, reports it lost.
TEST(FirebirdTimeouts, AFetchThatRunsIntoTheTimeOutAnswersItItself) {
  FIREBIRD_REQUIRE_SERVER();
  const std::string query =
      std::string("SELECT A.RDB$RELATION_ID FROM RDB$RELATIONS A, RDB$RELATIONS B UNION ALL ") + SlowQuery;
  struct TCase {
    const char* Name;
    bool QueryTimeout;  // else the connection time-out
    SQLULEN Cursor;
    SQLULEN Rowset;
    const char* State;
  };
  const TCase cases[] = {
      {"query time-out, forward-only", true, SQL_CURSOR_FORWARD_ONLY, 1, "HYT00"},
      {"query time-out, rowsets of 10", true, SQL_CURSOR_FORWARD_ONLY, 10, "HYT00"},
      {"connection time-out, forward-only", false, SQL_CURSOR_FORWARD_ONLY, 1, "HYT01"},
      {"connection time-out, static", false, SQL_CURSOR_STATIC, 1, "HYT01"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectString());
    if (!c.QueryTimeout) {
      ASSERT_TRUE(SetConnectionTimeout(session, 1));
    }
    TOdbcStatement statement(session);
    if (c.QueryTimeout) {
      ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.Cursor), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(c.Rowset), 0),
              SQL_SUCCESS);
    SQLRETURN rc = SQLExecDirect(statement, Text(query), SQL_NTS);
    while (rc == SQL_SUCCESS) rc = SQLFetch(statement);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), c.State) << statement.Diag();
    if (ConnectAttr32(session, SQL_ATTR_CONNECTION_DEAD) == SQL_CD_TRUE) {
      EXPECT_EQ(SQLFreeStmt(statement, SQL_CLOSE), SQL_ERROR);
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "08S01") << statement.Diag();
      continue;
    }
    EXPECT_EQ(SQLFreeStmt(statement, SQL_CLOSE), SQL_SUCCESS) << statement.Diag();
    EXPECT_EQ(statement.Scalar("SELECT 1 FROM RDB$DATABASE"), "1");
  }
}

TEST(FirebirdLostLink, CutDuringFetchGives08S01AndADeadConnection) {
  FIREBIRD_REQUIRE_SERVER();
  TForwarder forwarder;
  ASSERT_GT(forwarder.Port, 0);
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
  EXPECT_EQ(ConnectionDead(session), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec(SlowQuery));
  std::thread cutter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    forwarder.Cut();
  });
  const SQLRETURN rc = SQLFetch(statement);
  cutter.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "08S01") << statement.Diag();
  EXPECT_EQ(ConnectionDead(session), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  // Further calls fail at once.
  const auto begin = Clock::now();
  EXPECT_EQ(SQLExecDirect(statement, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "08S01");
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
  SQLFreeHandle(SQL_HANDLE_STMT, statement.Handle);
  statement.Handle = SQL_NULL_HANDLE;
  const SQLRETURN disconnected = SQLDisconnect(session.Dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(disconnected)) << session.Diag();
  session.Connected = !SQL_SUCCEEDED(disconnected);
}

TEST(FirebirdLostLink, CutBeforeCommitReportsNoCommit) {
  FIREBIRD_REQUIRE_SERVER();
  const std::string table = "ODBC_LINK_COMMIT";
  ASSERT_TRUE(RunDDLDirect(DropTableIfExists(table)));
  ASSERT_TRUE(RunDDLDirect("CREATE TABLE " + table + " (ID INTEGER)"));
  {
    TForwarder forwarder;
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
    ASSERT_TRUE(session.SetAutoCommit(false));
    {
      TOdbcStatement statement(session);
      ASSERT_TRUE(statement.Exec("INSERT INTO " + table + " VALUES (1)"));
    }
    forwarder.Cut();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Every later commit or rollback fails as well while the link is dead:
    // none reports the lost work as done.
    for (const SQLSMALLINT completion : {SQL_COMMIT, SQL_COMMIT, SQL_ROLLBACK, SQL_COMMIT}) {
      EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, session.Dbc, completion), SQL_ERROR);
      const std::string state = FirstState(SQL_HANDLE_DBC, session.Dbc);
      if (completion == SQL_COMMIT) {
        EXPECT_TRUE(state == "08S01" || state == "08007") << session.Diag();
      } else {
        EXPECT_EQ(state, "08S01") << session.Diag();
      }
      EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, session.Env, completion), SQL_ERROR);
    }
    EXPECT_EQ(ConnectionDead(session), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    const SQLRETURN disconnected = SQLDisconnect(session.Dbc);
    EXPECT_TRUE(SQL_SUCCEEDED(disconnected)) << session.Diag();
    session.Connected = !SQL_SUCCEEDED(disconnected);
  }
  {
    TOdbcSession observer;
    ASSERT_TRUE(observer.ConnectString());
    TOdbcStatement look(observer);
    EXPECT_EQ(look.Scalar("SELECT COUNT(*) FROM " + table), "0");
  }
  // The server lets go of the cut attachment a moment after its socket closed.
  EXPECT_TRUE(RunDDLDirect(DropTableIfExists(table)));
}

TEST(FirebirdLostLink, ALinkThatStopsAnsweringEndsWithinTheQueryTimeout) {
  FIREBIRD_REQUIRE_SERVER();
  TForwarder forwarder;
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
  // The query time-out, when set, wins over the connection's.
  ASSERT_TRUE(SetConnectionTimeout(session, 60));
  TOdbcStatement statement(session);
  ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  forwarder.Freeze();
  const auto begin = Clock::now();
  const SQLRETURN rc = SQLExecDirect(statement, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS);
  const auto elapsed = Clock::now() - begin;
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "HYT00") << statement.Diag();
  EXPECT_TRUE(EndedByItsTimeOut(elapsed, std::chrono::seconds(1)));
  SQLFreeHandle(SQL_HANDLE_STMT, statement.Handle);
  statement.Handle = SQL_NULL_HANDLE;
  const SQLRETURN disconnected = SQLDisconnect(session.Dbc);
  session.Connected = !SQL_SUCCEEDED(disconnected);
  EXPECT_FALSE(session.Connected) << session.Diag();
}

TEST(FirebirdTimeouts, ConnectionTimeoutReadsBackApartFromTheLoginTimeout) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectString());
  EXPECT_EQ(ConnectAttr32(session, SQL_ATTR_CONNECTION_TIMEOUT), 0u) << "no bound unless asked for";
  const SQLUINTEGER login = ConnectAttr32(session, SQL_ATTR_LOGIN_TIMEOUT);
  for (SQLUINTEGER seconds : {7u, 0u}) {
    ASSERT_TRUE(SetConnectionTimeout(session, seconds));
    EXPECT_EQ(ConnectAttr32(session, SQL_ATTR_CONNECTION_TIMEOUT), seconds);
    EXPECT_EQ(ConnectAttr32(session, SQL_ATTR_LOGIN_TIMEOUT), login);
  }
}

// Requests that no query time-out bounds (a commit, a catalog function)
// on a link that stops answering end within the connection time-out (the
// request is cancelled, then the link closed) with HYT01, a commit with
// 08007 (it may have been applied); the connection is dead afterwards.
TEST(FirebirdLostLink, RequestsOnALinkThatStopsAnsweringEndWithHYT01) {
  FIREBIRD_REQUIRE_SERVER();
  struct TCase {
    const char* Name;
    // Makes the request on the frozen link; answers its return code and
    // first SQLSTATE.
    SQLRETURN (*Request)(TOdbcSession& session, TOdbcStatement& statement, std::string& state);
    const char* State;
  };
  const TCase cases[] = {
      {"commit",
       [](TOdbcSession& session, TOdbcStatement&, std::string& state) {
         const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, session.Dbc, SQL_COMMIT);
         state = FirstState(SQL_HANDLE_DBC, session.Dbc);
         return rc;
       },
       "08007"},
      {"SQLTables",
       [](TOdbcSession&, TOdbcStatement& statement, std::string& state) {
         const SQLRETURN rc = SQLTables(statement, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, nullptr, 0);
         state = FirstState(SQL_HANDLE_STMT, statement);
         return rc;
       },
       "HYT01"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TForwarder forwarder;
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
    ASSERT_TRUE(session.SetAutoCommit(false));
    ASSERT_TRUE(SetConnectionTimeout(session, 2));
    {
      TOdbcStatement statement(session);
      ASSERT_EQ(statement.Scalar("SELECT 1 FROM RDB$DATABASE"), "1");  // a transaction to commit
      SQLFreeStmt(statement, SQL_CLOSE);
      forwarder.Freeze();
      std::string state;
      const auto begin = Clock::now();
      EXPECT_EQ(c.Request(session, statement, state), SQL_ERROR);
      EXPECT_TRUE(EndedByItsTimeOut(Clock::now() - begin, std::chrono::seconds(2)));
      EXPECT_EQ(state, c.State) << session.Diag() << statement.Diag();
    }
    ExpectDeadLinkFailsFastAndDisconnects(session);
  }
}

// With the connection time-out 0 a request waits for a link that answers
// late.
TEST(FirebirdLostLink, WithoutAConnectionTimeoutACommitWaitsForASlowLink) {
  FIREBIRD_REQUIRE_SERVER();
  TForwarder forwarder;
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
  ASSERT_TRUE(session.SetAutoCommit(false));
  ASSERT_TRUE(SetConnectionTimeout(session, 1));
  ASSERT_TRUE(SetConnectionTimeout(session, 0));
  {
    TOdbcStatement statement(session);
    ASSERT_EQ(statement.Scalar("SELECT 1 FROM RDB$DATABASE"), "1");
  }
  forwarder.Freeze();
  std::thread thaw([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    forwarder.Thaw();
  });
  const auto begin = Clock::now();
  EXPECT_TRUE(session.EndTran(SQL_COMMIT));
  const auto elapsed = Clock::now() - begin;
  thaw.join();
  EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
  EXPECT_EQ(ConnectionDead(session), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  TOdbcStatement statement(session);
  EXPECT_EQ(statement.Scalar("SELECT 2 FROM RDB$DATABASE"), "2");
}

// A link cut while nothing runs: the next statement call finds it lost
// (08S01), the connection reads dead, later calls fail at once and
// SQLDisconnect releases the handle.
TEST(FirebirdLostLink, CutWhileIdleGives08S01OnTheNextCall) {
  FIREBIRD_REQUIRE_SERVER();
  TForwarder forwarder;
  TOdbcSession session;
  ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
  {
    TOdbcStatement statement(session);
    ASSERT_EQ(statement.Scalar("SELECT 1 FROM RDB$DATABASE"), "1");
    SQLFreeStmt(statement, SQL_CLOSE);
    forwarder.Cut();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ConnectionDead(session), static_cast<SQLUINTEGER>(SQL_CD_FALSE)) << "nothing has noticed yet";
    const auto begin = Clock::now();
    EXPECT_EQ(SQLExecDirect(statement, Text("SELECT 2 FROM RDB$DATABASE"), SQL_NTS), SQL_ERROR);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, statement), "08S01") << statement.Diag();
  }
  ExpectDeadLinkFailsFastAndDisconnects(session);
}

// A call on a link that stops answering returns within its time-out and a
// second (cancelled at the time-out, the link closed after a short grace
// when the cancel gets no answer): HYT00 under the query time-out, HYT01
// under the connection time-out, whatever call was running; 08007 for a
// commit, whose outcome is unknown.
TEST(FirebirdLostLink, EveryTimeOutEndsItsCallInTimeWithItsState) {
  FIREBIRD_REQUIRE_SERVER();
  constexpr SQLULEN Seconds = 2;
  enum TCall { cExecDirect, cFetch, cCommit };
  struct TCase {
    const char* Name;
    bool QueryTimeout;  // else the connection time-out
    TCall Call;
    const char* State;
  };
  const TCase cases[] = {
      {"query time-out, SQLExecDirect", true, cExecDirect, "HYT00"},
      {"query time-out, SQLFetch", true, cFetch, "HYT00"},
      {"connection time-out, SQLExecDirect", false, cExecDirect, "HYT01"},
      {"connection time-out, SQLFetch", false, cFetch, "HYT01"},
      {"connection time-out, commit", false, cCommit, "08007"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TForwarder forwarder;
    TOdbcSession session;
    ASSERT_TRUE(session.ConnectWith(KeysThroughPort(forwarder.Port)));
    ASSERT_TRUE(session.SetAutoCommit(c.Call != cCommit));
    if (!c.QueryTimeout) {
      ASSERT_TRUE(SetConnectionTimeout(session, Seconds));
    }
    {
      TOdbcStatement statement(session);
      if (c.QueryTimeout) {
        ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(Seconds), 0),
                  SQL_SUCCESS);
      }
      if (c.Call == cFetch) {
        ASSERT_TRUE(statement.Exec("SELECT A.RDB$FIELD_NAME FROM RDB$FIELDS A, RDB$FIELDS B"));
      }
      if (c.Call == cCommit) {
        ASSERT_EQ(statement.Scalar("SELECT 1 FROM RDB$DATABASE"), "1");
      }
      forwarder.Freeze();
      const auto begin = Clock::now();
      SQLRETURN rc = SQL_SUCCESS;
      std::string state;
      switch (c.Call) {
        case cExecDirect:
          rc = SQLExecDirect(statement, Text("SELECT 1 FROM RDB$DATABASE"), SQL_NTS);
          state = FirstState(SQL_HANDLE_STMT, statement);
          break;
        case cFetch:
          while (rc == SQL_SUCCESS) rc = SQLFetch(statement);
          state = FirstState(SQL_HANDLE_STMT, statement);
          break;
        case cCommit:
          rc = SQLEndTran(SQL_HANDLE_DBC, session.Dbc, SQL_COMMIT);
          state = FirstState(SQL_HANDLE_DBC, session.Dbc);
          break;
      }
      const auto elapsed = Clock::now() - begin;
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state, c.State) << statement.Diag() << session.Diag();
      EXPECT_TRUE(EndedByItsTimeOut(elapsed, std::chrono::seconds(Seconds)));
    }
    const SQLRETURN disconnected = SQLDisconnect(session.Dbc);
    session.Connected = !SQL_SUCCEEDED(disconnected);
  }
}

}  // namespace link_and_timeout_test
