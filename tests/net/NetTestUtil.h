// Loopback helpers for the network tests: a plain listening socket on
// 127.0.0.1 with a system-chosen port, plain client sockets, and a timer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace nettest {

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

}  // namespace nettest
