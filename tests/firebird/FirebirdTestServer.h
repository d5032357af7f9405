// Where the Firebird tests find their server, and when they may skip.
//
// BRELIX_FB_HOST (default 127.0.0.1), BRELIX_FB_USER / BRELIX_FB_PASSWORD
// (SYSDBA / masterkey) and BRELIX_FB_DATABASE (the test database path on
// the server). A test that needs the server calls
// FIREBIRD_REQUIRE_SERVER(); it is skipped when the server does not answer
// on port 3050, unless BRELIX_FB_REQUIRED is set (CI), where it fails.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace FirebirdTestServer {

inline std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

inline std::string Host() { return Env("BRELIX_FB_HOST", "127.0.0.1"); }
inline std::string User() { return Env("BRELIX_FB_USER", "SYSDBA"); }
inline std::string Password() { return Env("BRELIX_FB_PASSWORD", "masterkey"); }
inline std::string Database() { return Env("BRELIX_FB_DATABASE", "/var/lib/firebird/3.0/data/brelix_test.fdb"); }
// The classic "host:path" form of the test database.
inline std::string DatabasePath() { return Host() + ":" + Database(); }
inline bool Required() {
  const char* v = std::getenv("BRELIX_FB_REQUIRED");
  return v && *v;
}

// Whether something accepts connections on the server's port.
inline bool Reachable() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(Host().c_str(), "3050", &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    ok = connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    close(fd);
  }
  freeaddrinfo(list);
  return ok;
}

}  // namespace FirebirdTestServer

#define FIREBIRD_REQUIRE_SERVER()                                                              \
  do {                                                                                         \
    if (!FirebirdTestServer::Reachable()) {                                                    \
      if (FirebirdTestServer::Required()) FAIL() << "Firebird server not reachable on "        \
                                                 << FirebirdTestServer::Host() << ":3050";     \
      GTEST_SKIP() << "Firebird server not reachable on " << FirebirdTestServer::Host();       \
    }                                                                                          \
  } while (0)
