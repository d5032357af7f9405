// Lost and frozen links for the database tests: a TCP forwarder on a
// loopback port of its own relays a client's connections to the test
// server; a test cuts the link (as a killed server or a broken network
// does), freezes it (a link that stops answering), or arms a cut that
// happens once the client has sent a given number of bytes more (a link
// lost in the middle of a long request, at the same point on every run).
// While frozen, Waiting() tells whether a request of the client's or its
// answer sits unrelayed, i.e. the client waits for an answer that will not
// come.
//
//   FirebirdLink::TForwarder forwarder;
//   connect to 127.0.0.1 at forwarder.Port
//   forwarder.Cut();                       // or Freeze()/Thaw(), CutAfter(n)
//
// The forwarder is a thread of the test, stopped by its destructor. Only
// the connections made to its port go through it: the Firebird client's
// event connection (its auxiliary port) goes to the server directly.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FirebirdTestServer.h"

namespace FirebirdLink {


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

// The TCP sockets this process holds open to a loopback port (the
// client's ends of its links through a forwarder at that port), from
// /proc/net/tcp and /proc/self/fd.
inline int SocketsOpenTo(int port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::size_t colon = remote.find(':');
    if (colon == std::string::npos || std::stoi(remote.substr(colon + 1), nullptr, 16) != port) continue;
    inodes.insert("socket:[" + inode + "]");
  }
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      char target[64] = {0};
      const std::string path = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(path.c_str(), target, sizeof target - 1) > 0 && inodes.count(target) == 1) ++count;
    }
    closedir(dir);
  }
  return count;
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
  // Whether bytes wait unrelayed, a request of the client's or the
  // server's answer to one (while frozen: the client waits for an answer
  // that will not come until Thaw or Cut).
  bool Waiting() {
    std::lock_guard<std::mutex> lock(PairsLock);
    for (const auto& pair : Pairs)
      for (const int fd : {pair.first, pair.second}) {
        int bytes = 0;
        if (ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0) return true;
      }
    return false;
  }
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

}  // namespace FirebirdLink
