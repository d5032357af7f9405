// Lost and frozen links for the driver's tests: the forwarder of
// tests/firebird/LinkForwarder.h between the driver and the test server,
// the connection keys that go through it, and the connection's dead mark.
//
//   TForwarder forwarder;
//   session.ConnectWith(KeysThroughPort(forwarder.Port));
//   forwarder.Cut();                       // or Freeze()/Thaw(), CutAfter(n)
#pragma once

#include <string>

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

// SQL_ATTR_CONNECTION_DEAD of a session.
inline SQLUINTEGER ConnectionDead(TOdbcSession& session) {
  SQLUINTEGER dead = 99;
  EXPECT_EQ(SQLGetConnectAttr(session.Dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  return dead;
}

}  // namespace OdbcTest
