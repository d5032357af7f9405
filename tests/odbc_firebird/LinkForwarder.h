// Lost and frozen links for the driver's tests: a TCP forwarder on a
// loopback port of its own relays the driver's connections to the test
// server; a test cuts the link (as a killed server or a broken network
// does), freezes it (a link that stops answering), or arms a cut that
// happens once the driver has sent a given number of bytes more (a link
// lost in the middle of a long request, at the same point on every run).
//
//   TForwarder forwarder;
//   session.ConnectWith(KeysThroughPort(forwarder.Port));
//   forwarder.Cut();                       // or Freeze()/Thaw(), CutAfter(n)
//
// The forwarder is a thread of the test, stopped by its destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

namespace OdbcTest {

// A listening socket on a free loopback port.
inline int Listen(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Relays loopback connections to the test server's port (BRELIX_FB_PORT). Cut() closes
// every relayed connection (the link is lost); Freeze() stops relaying but
// keeps the sockets open (the link stops answering) until Thaw();
// CutAfter(n) relays n more bytes from the driver to the server and then
// cuts.
class TForwarder {
 public:
  TForwarder() {
    Listener = Listen(Port);
    Thread = std::thread([this] { Run(); });
  }
  ~TForwarder() {
    Stop = true;
    Thread.join();
    CloseAll();
    if (Listener >= 0) close(Listener);
  }
  void Cut() {
    std::lock_guard<std::mutex> lock(PairsLock);
    for (auto& pair : Pairs) {
      shutdown(pair.first, SHUT_RDWR);
      shutdown(pair.second, SHUT_RDWR);
    }
  }
  void Freeze() { Frozen = true; }
  // Relays again what waited while frozen.
  void Thaw() { Frozen = false; }
  // Arms a cut: once bytes more have gone from the driver to the server,
  // the link is cut (the rest of that read is not relayed).
  void CutAfter(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(PairsLock);
    Budget = static_cast<std::int64_t>(bytes);
  }
  // Whether an armed cut has happened.
  bool CutDone() const { return BudgetSpent; }
  int Port = 0;

 private:
  void CloseAll() {
    std::lock_guard<std::mutex> lock(PairsLock);
    for (auto& pair : Pairs) {
      close(pair.first);
      close(pair.second);
    }
    Pairs.clear();
  }
  // How much of n bytes read from the driver may be relayed; cut: the
  // armed budget has run out with them. Called with PairsLock held.
  std::size_t Allowed(std::size_t n, bool& cut) {
    cut = false;
    if (Budget < 0) return n;
    if (static_cast<std::int64_t>(n) < Budget) {
      Budget -= static_cast<std::int64_t>(n);
      return n;
    }
    const std::size_t allowed = static_cast<std::size_t>(Budget);
    Budget = -1;
    BudgetSpent = true;
    cut = true;
    return allowed;
  }
  void Run() {
    char buffer[65536];
    while (!Stop) {
      std::vector<pollfd> waits{{Listener, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> lock(PairsLock);
        if (!Frozen)
          for (auto& pair : Pairs) {
            waits.push_back({pair.first, POLLIN, 0});
            waits.push_back({pair.second, POLLIN, 0});
          }
      }
      if (poll(waits.data(), waits.size(), 50) <= 0) continue;
      if (waits[0].revents & POLLIN) {
        const int client = accept(Listener, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(FirebirdTestServer::Port())));
        if (client >= 0 && server >= 0 &&
            connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          std::lock_guard<std::mutex> lock(PairsLock);
          Pairs.emplace_back(client, server);
        } else {
          if (client >= 0) close(client);
          if (server >= 0) close(server);
        }
      }
      for (std::size_t i = 1; i < waits.size(); ++i) {
        if ((waits[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const int from = waits[i].fd;
        const bool fromDriver = i % 2 == 1;
        const int to = fromDriver ? waits[i + 1].fd : waits[i - 1].fd;
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n > 0) {
          std::size_t relay = static_cast<std::size_t>(n);
          bool cut = false;
          if (fromDriver) {
            std::lock_guard<std::mutex> lock(PairsLock);
            relay = Allowed(relay, cut);
          }
          std::size_t sent = 0;
          while (sent < relay) {
            const ssize_t w = send(to, buffer + sent, relay - sent, MSG_NOSIGNAL);
            if (w <= 0) break;
            sent += static_cast<std::size_t>(w);
          }
          if (cut) Cut();
        } else {
          shutdown(to, SHUT_RDWR);
          shutdown(from, SHUT_RDWR);
        }
      }
    }
  }

  int Listener = -1;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Frozen{false};
  std::mutex PairsLock;
  std::vector<std::pair<int, int>> Pairs;
  std::int64_t Budget = -1;  // bytes the driver may still send; -1: no cut armed
  std::atomic<bool> BudgetSpent{false};
  std::thread Thread;
};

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
