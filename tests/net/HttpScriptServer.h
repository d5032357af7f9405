// A scripted HTTP peer on a free loopback port for what a real web server
// will not say on demand (gateway errors with Retry-After, redirect loops,
// relative locations, a proxy's 407, bodies that are announced but never
// sent): every request read from any connection is recorded byte for byte
// and answered with what the test's handler returns.
//
// Requests are read up to the empty line, then Content-Length bytes or a
// chunked body up to its last chunk (no trailers). Each connection has a
// thread of its own; connections stay open until the client closes them,
// the handler asks to close, or the server goes.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/NetTestUtil.h"

namespace httptest {

class TScriptServer {
 public:
  // request: the raw bytes of one request; index: its number over all
  // connections (0 first). Answers the bytes to send; close := true ends
  // the connection after them.
  using THandler = std::function<std::string(const std::string& request, int index, bool& close)>;

  // head: a request's head (up to its empty line), as soon as it is there;
  // answers bytes to send at once, before the body is read (an interim
  // answer, or a final one that leaves the body unread: then close := true
  // ends the connection after them).
  using THeadHandler = std::function<std::string(const std::string& head, bool& close)>;

  explicit TScriptServer(THandler handler, THeadHandler headHandler = nullptr)
      : Handler(std::move(handler)),
        HeadHandler(std::move(headHandler)),
        Listener(nettest::Listen(16, ListenPort)),
        Acceptor([this] { Run(); }) {}
  ~TScriptServer() {
    Stopping = true;
    Acceptor.join();
  }
  TScriptServer(const TScriptServer&) = delete;
  TScriptServer& operator=(const TScriptServer&) = delete;

  int Port() const { return ListenPort; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(Lock);
    return Received;
  }
  int Connections() {
    std::lock_guard<std::mutex> g(Lock);
    return Accepted;
  }

  // The value of the first header field name (case-insensitive) of a
  // recorded request; "" when absent.
  static std::string Header(const std::string& request, const std::string& name) {
    const std::string head = request.substr(0, request.find("\r\n\r\n"));
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      const std::size_t start = at + 2;
      const std::size_t end = head.find("\r\n", start);
      const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) {
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
      }
      at = end;
    }
    return std::string();
  }
  static bool HasHeader(const std::string& request, const std::string& name) {
    return Lower(request.substr(0, request.find("\r\n\r\n"))).find("\r\n" + Lower(name) + ":") != std::string::npos;
  }
  static std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }
  static std::string Body(const std::string& request) {
    const std::size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
  }

 private:
  static std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  }

  void Run() {
    nettest::ServeEach(Listener, Stopping, [this](nettest::Fd client) {
      {
        std::lock_guard<std::mutex> g(Lock);
        ++Accepted;
      }
      Serve(std::move(client));
    });
  }

  // More bytes into pending; false when the peer closed or the server stops.
  bool Receive(const nettest::Fd& fd, std::string& pending) { return nettest::ReceiveSome(fd, pending, Stopping); }

  // The length of the first complete request in pending; 0 while incomplete.
  static std::size_t CompleteRequest(const std::string& pending) {
    const std::size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    const std::size_t bodyStart = end + 4;
    if (Lower(Header(pending, "Transfer-Encoding")).find("chunked") != std::string::npos) {
      const std::size_t last = pending.find("\r\n0\r\n\r\n", bodyStart - 2);
      return last == std::string::npos ? 0 : last + 7;
    }
    const std::string length = Header(pending, "Content-Length");
    const std::size_t size = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    return pending.size() >= bodyStart + size ? bodyStart + size : 0;
  }

  static bool SendAll(const nettest::Fd& fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void Serve(nettest::Fd fd) {
    std::string pending;
    while (!Stopping) {
      std::size_t size = CompleteRequest(pending);
      bool headSeen = false;
      while (size == 0) {
        const std::size_t headEnd = pending.find("\r\n\r\n");
        if (HeadHandler && !headSeen && headEnd != std::string::npos) {
          headSeen = true;
          bool close = false;
          const std::string early = HeadHandler(pending.substr(0, headEnd + 4), close);
          if (close) {
            // Recorded before the answer goes: a client that has read the
            // final answer finds its request here already.
            {
              std::lock_guard<std::mutex> g(Lock);
              Received.push_back(pending);
            }
            SendAll(fd, early);
            return;
          }
          if (!SendAll(fd, early)) return;
        }
        if (!Receive(fd, pending)) return;
        size = CompleteRequest(pending);
      }
      const std::string request = pending.substr(0, size);
      pending.erase(0, size);
      int index = 0;
      {
        std::lock_guard<std::mutex> g(Lock);
        index = static_cast<int>(Received.size());
        Received.push_back(request);
      }
      bool close = false;
      const std::string answer = Handler(request, index, close);
      if (!SendAll(fd, answer)) return;
      if (close) return;
    }
  }

  THandler Handler;
  THeadHandler HeadHandler;
  int ListenPort = 0;
  nettest::Fd Listener;
  std::atomic<bool> Stopping{false};
  std::mutex Lock;
  std::vector<std::string> Received;
  int Accepted = 0;
  std::thread Acceptor;
};

// A complete answer: the status line, the extra header lines (each ending
// in CR LF) and a body with its Content-Length.
inline std::string Answer(const std::string& status, const std::string& headers = "", const std::string& body = "") {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

}  // namespace httptest
