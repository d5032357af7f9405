// Where the database tests find their Firebird server and database, and
// what they do when either is missing.
//
// Settings come from the environment (scripts/firebird-server.sh prints
// them for its private server instance):
//   BRELIX_FB_HOST (127.0.0.1), BRELIX_FB_PORT (3050),
//   BRELIX_FB_USER / BRELIX_FB_PASSWORD (SYSDBA / masterkey), and the
//   database, the first of:
//   - BRELIX_FB_DATABASE: that database (a path on the server), used as is;
//   - BRELIX_FB_DATA_DIR: the process creates a database of its own in that
//     folder on the server (<program>-<pid>.fdb, character set UTF8) at its
//     first use and drops it at exit, so test processes never share tables
//     and run in parallel; the path is handed to child processes through
//     BRELIX_FB_DATABASE, and appended (once the server made the database)
//     to the file BRELIX_FB_CREATED_LIST names, when set: the list of
//     databases the private server's script may delete after a crash;
//   - /var/lib/firebird/3.0/data/brelix_test.fdb.
//
// A test that needs the server calls FIREBIRD_REQUIRE_SERVER(): it skips
// when the server does not answer or the database cannot be created, unless
// BRELIX_FB_REQUIRED is set (scripts/test.sh, CI), where it fails.
// BRELIX_REQUIRE(condition, what) does the same for any other precondition
// of a database or driver-manager test (an outside program, say).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace FirebirdTestServer {

inline std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

inline std::string Host() { return Env("BRELIX_FB_HOST", "127.0.0.1"); }
inline std::string Port() { return Env("BRELIX_FB_PORT", "3050"); }
inline std::string User() { return Env("BRELIX_FB_USER", "SYSDBA"); }
inline std::string Password() { return Env("BRELIX_FB_PASSWORD", "masterkey"); }
inline bool Required() {
  const char* v = std::getenv("BRELIX_FB_REQUIRED");
  return v && *v;
}
// The server part of a classic connection path: "host/port".
inline std::string HostAndPort() { return Host() + "/" + Port(); }

// Whether something accepts connections on the server's port.
inline bool Reachable() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(Host().c_str(), Port().c_str(), &hints, &list) != 0) return false;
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

namespace Detail {

// Runs SQL through isql-fb (quiet, output discarded); true when it succeeds.
inline bool RunIsql(const std::string& connect, const std::string& sql) {
  const std::string command = "isql-fb -q -b " + connect + " > /dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) return false;
  std::fputs(sql.c_str(), pipe);
  return pclose(pipe) == 0;
}

inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

struct TOwnDatabase {
  std::once_flag Once;
  std::string Path;
  bool Ready = false;
  pid_t Creator = 0;
};

inline TOwnDatabase& Own() {
  static TOwnDatabase own;
  return own;
}

// Drops the process's own database at exit (only in the process that made
// it: a forked child exiting leaves it alone).
inline void DropOwnDatabase() {
  TOwnDatabase& own = Own();
  if (!own.Ready || own.Creator != getpid()) return;
  RunIsql("-user " + Quoted(User()) + " -password " + Quoted(Password()) + " " + Quoted(HostAndPort() + ":" + own.Path),
          "DROP DATABASE;\n");
}

inline std::string ProgramName() {
  char buffer[4096] = {0};
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("tests");
  return path.substr(path.rfind('/') + 1);
}

inline void CreateOwnDatabase(const std::string& dataDir) {
  TOwnDatabase& own = Own();
  own.Path = dataDir + "/" + ProgramName() + "-" + std::to_string(getpid()) + ".fdb";
  own.Creator = getpid();
  if (!Reachable()) return;
  own.Ready = RunIsql("", "CREATE DATABASE " + Quoted(HostAndPort() + ":" + own.Path) + " USER " + Quoted(User()) +
                              " PASSWORD " + Quoted(Password()) + " DEFAULT CHARACTER SET UTF8;\n");
  if (!own.Ready) return;
  const std::string created = Env("BRELIX_FB_CREATED_LIST", "");
  if (!created.empty()) {
    if (FILE* list = std::fopen(created.c_str(), "a")) {
      std::fprintf(list, "%s\n", own.Path.c_str());
      std::fclose(list);
    }
  }
  // Child programs (and outside programs the tests start) use this one.
  setenv("BRELIX_FB_DATABASE", own.Path.c_str(), 1);
  std::atexit(&DropOwnDatabase);
}

}  // namespace Detail

// The test database: a path on the server.
inline std::string Database() {
  const char* given = std::getenv("BRELIX_FB_DATABASE");
  if (given && *given) return given;
  Detail::TOwnDatabase& own = Detail::Own();
  const std::string dataDir = Env("BRELIX_FB_DATA_DIR", "");
  if (dataDir.empty()) return "/var/lib/firebird/3.0/data/brelix_test.fdb";
  std::call_once(own.Once, [&] { Detail::CreateOwnDatabase(dataDir); });
  return own.Path;
}

// The classic "host/port:path" form of the test database.
inline std::string DatabasePath() { return HostAndPort() + ":" + Database(); }

// Why the test database cannot be used, or "" when it can.
inline std::string Unusable() {
  if (!Reachable()) return "Firebird server not reachable on " + Host() + ":" + Port();
  const std::string database = Database();
  const std::string dataDir = Env("BRELIX_FB_DATA_DIR", "");
  if (!dataDir.empty() && database == Detail::Own().Path && !Detail::Own().Ready)
    return "the test database " + database + " could not be created on " + HostAndPort();
  return "";
}

}  // namespace FirebirdTestServer

#define BRELIX_REQUIRE(condition, what)                                   \
  do {                                                                    \
    if (!(condition)) {                                                   \
      if (FirebirdTestServer::Required()) FAIL() << (what);               \
      GTEST_SKIP() << (what);                                             \
    }                                                                     \
  } while (0)

#define FIREBIRD_REQUIRE_SERVER()                                         \
  do {                                                                    \
    const std::string brelix_unusable_ = FirebirdTestServer::Unusable();  \
    BRELIX_REQUIRE(brelix_unusable_.empty(), brelix_unusable_);           \
  } while (0)
