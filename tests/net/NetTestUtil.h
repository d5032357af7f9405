// Loopback helpers for the network tests: a plain listening socket on
// 127.0.0.1 with a system-chosen port, plain client sockets, a timer, an
// echo server thread, and peer programs (proxies) started on a free
// loopback port and stopped by their own pid.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "rtl/Exceptions.h"

namespace nettest {

// The message of the Exception op raises; "ok" when it raises none.
inline std::string MessageOf(const std::function<void()>& op) {
  try {
    op();
    return "ok";
  } catch (const Exception& e) {
    return e.Message;
  }
}

// A socket descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : Handle(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : Handle(other.Handle) { other.Handle = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      Handle = other.Handle;
      other.Handle = -1;
    }
    return *this;
  }
  void Reset() {
    if (Handle != -1) close(Handle);
    Handle = -1;
  }
  int Get() const { return Handle; }

 private:
  int Handle;
};

inline sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Listens on 127.0.0.1 with the given backlog; port receives the port.
inline Fd Listen(int backlog, int& port) {
  Fd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback(0);
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.Get(), backlog) != 0)
    return Fd();
  socklen_t len = sizeof a;
  getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A blocking client connected to 127.0.0.1:port (-1 inside on failure).
inline Fd ConnectTo(int port) {
  Fd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback(port);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
  return fd;
}

// A port on 127.0.0.1 on which nothing listens (bound, then released).
inline int ClosedPort() {
  int port = 0;
  Fd fd = Listen(1, port);
  return port;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Accepts connections on listener until stopping is set (polling in 50 ms
// steps) and serves each on a thread of its own; returns once every one of
// them has ended (serve should watch stopping too).
inline void ServeEach(const Fd& listener, const std::atomic<bool>& stopping, const std::function<void(Fd)>& serve) {
  std::vector<std::thread> clients;
  while (!stopping) {
    pollfd p{listener.Get(), POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept(listener.Get(), nullptr, nullptr);
    if (fd >= 0) clients.emplace_back([&serve, fd] { serve(Fd(fd)); });
  }
  for (std::thread& t : clients) t.join();
}

// Echoes every byte on every accepted connection until destroyed.
class EchoServer {
 public:
  EchoServer() : Listener(Listen(16, Port)), Worker([this] { Run(); }) {}
  ~EchoServer() {
    Stopping = true;
    Worker.join();
  }
  int GetPort() const { return Port; }

 private:
  void Run() {
    ServeEach(Listener, Stopping, [this](Fd client) {
      const int fd = client.Get();
      char buffer[4096];
      while (!Stopping) {
        pollfd c{fd, POLLIN, 0};
        if (poll(&c, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
      }
    });
  }

  int Port = 0;
  Fd Listener;
  std::atomic<bool> Stopping{false};
  std::thread Worker;
};

// Whether a missing peer program must fail the test (CI) rather than skip
// it (a developer's machine without the package).
inline bool PeersRequired() { return TestSupport::PeersRequired(); }

inline bool ProgramExists(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Waits up to timeoutMs until something accepts connections on the port.
inline bool WaitForPort(int port, int timeoutMs = 5000) {
  const auto start = std::chrono::steady_clock::now();
  while (SecondsSince(start) * 1000 < timeoutMs) {
    if (ConnectTo(port).Get() != -1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Appends what arrives on fd to into, polling in 50 ms steps until data
// comes or stopping is set; false when the peer closed or stopping was set.
inline bool ReceiveSome(const Fd& fd, std::string& into, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd p{fd.Get(), POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[65536];
    const ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// A peer program started with arguments (output discarded) and stopped by
// its own pid when destroyed.
class PeerProcess {
 public:
  // The child gets /dev/null as its standard streams and none of the test's
  // other descriptors (a peer holding a copy of a test socket would keep
  // that connection open). Nothing is allocated between fork and exec.
  explicit PeerProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Pid = fork();
    if (Pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd) close(fd);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~PeerProcess() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    int status = 0;
    waitpid(Pid, &status, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  bool Started() const { return Pid > 0; }

 private:
  pid_t Pid = -1;
};

}  // namespace nettest

// Skips the test when the peer program is missing, or fails it when peers
// are required (CI): "<program> is missing: install the <package> package".
#define NETTEST_REQUIRE_PROGRAM(path, package)                                                   \
  do {                                                                                           \
    if (!nettest::ProgramExists(path)) {                                                         \
      if (nettest::PeersRequired()) FAIL() << path << " is missing: install the " << package     \
                                           << " package (scripts/install-deps.sh)";              \
      GTEST_SKIP() << path << " is missing: install the " << package << " package";              \
    }                                                                                            \
  } while (0)
