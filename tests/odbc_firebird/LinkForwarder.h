// Lost and frozen links for the driver's tests: the forwarder of
// tests/firebird/LinkForwarder.h between the driver and the test server,
// the connection keys that go through it, and the connection's dead mark.
//
//   TForwarder forwarder;
//   session.ConnectWith(KeysThroughPort(forwarder.Port));
//   forwarder.Cut();                       // or Freeze()/Thaw(), CutAfter(n)
#pragma once

#include <chrono>
#include <string>

#include "tests/TestSupport.h"
#include "tests/firebird/LinkForwarder.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

namespace OdbcTest {

using FirebirdLink::Listen;
using FirebirdLink::SocketsOpenTo;
using FirebirdLink::TForwarder;

// Connection keys that reach the test server through a forwarder's port.
inline std::string KeysThroughPort(int port) {
  return "Data Source=127.0.0.1;Port=" + std::to_string(port) + ";Database=" + FirebirdTestServer::Database() +
         ";User ID=" + FirebirdTestServer::User() + ";Password=" + FirebirdTestServer::Password();
}

// Whether a call on a link that stopped answering ended as its time-out
// promises: not before the time-out, and within it and one second (the
// README's bound), with one second more for a loaded machine. In a
// ThreadSanitizer build only the first holds: there the run-time itself
// works inside the watchdog's closing of the link (the client library
// closes the socket a blocked call waits on, which the run-time reports as
// a race and suppresses only after symbolizing both stacks: 2 to 6 s at a
// load of 40, caught inside fb_cancel_operation).
inline ::testing::AssertionResult EndedByItsTimeOut(std::chrono::steady_clock::duration elapsed,
                                                    std::chrono::seconds timeout) {
  const double took = std::chrono::duration<double>(elapsed).count();
  if (elapsed < timeout)
    return ::testing::AssertionFailure() << "ended after " << took << " s, before its time-out of "
                                         << timeout.count() << " s";
  if (!TestSupport::ThreadSanitizerBuild && elapsed >= timeout + std::chrono::seconds(2))
    return ::testing::AssertionFailure() << "ended after " << took << " s, past its time-out of "
                                         << timeout.count() << " s and one second";
  return ::testing::AssertionSuccess();
}

// SQL_ATTR_CONNECTION_DEAD of a session.
inline SQLUINTEGER ConnectionDead(TOdbcSession& session) {
  SQLUINTEGER dead = 99;
  EXPECT_EQ(SQLGetConnectAttr(session.Dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  return dead;
}

}  // namespace OdbcTest
