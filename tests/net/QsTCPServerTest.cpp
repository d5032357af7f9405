// The TCP connection object and the server thread over real sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/QsUtils.h"
#include "net/QsTCPServer.h"
#include "NetTestUtil.h"

namespace {

using nettest::Fd;
using nettest::SecondsSince;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, double seconds = 2.0) {
  const auto start = Clock::now();
  // The condition is tested before the time, so one that already holds succeeds whatever the
  // limit. It is polled every 5 ms, and a time-out is returned as false so that the caller can
  // assert on it.
  while (!done()) {
    if (SecondsSince(start) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Counts the server's events and keeps the transports it is handed.
struct ServerProbe {
  // The handlers run on the server's thread while the test reads the counters, so these are
  // atomic.
  std::atomic<int> BeforeBind{0}, Started{0}, Stopped{0}, Errors{0};
  std::atomic<bool> Finished{false};
  std::mutex Lock;
  std::vector<std::unique_ptr<TJWVioTcp>> Accepted;

  // The handlers capture this object, so a probe has to outlive its server. The tests get this by
  // declaring the probe first.
  TQsTCPServerThreadEvents Events(bool keepAccepted = true) {
    TQsTCPServerThreadEvents e;
    e.OnBeforeBind = [this](void*) { ++BeforeBind; };
    e.OnStart = [this](void*) { ++Started; };
    e.OnStop = [this](void*) { ++Stopped; };
    e.OnError = [this](void*, const Exception*) { ++Errors; };
    if (keepAccepted)
      e.OnAfterAccept = [this](void*, TJWVioTcp* vio) {
        std::lock_guard<std::mutex> g(Lock);
        // The handler receives a raw pointer and becomes its owner. Storing it here keeps the
        // client's socket open until the probe is destroyed.
        Accepted.emplace_back(vio);
      };
    return e;
  }
  std::size_t AcceptedCount() {
    std::lock_guard<std::mutex> g(Lock);
    return Accepted.size();
  }
};

std::unique_ptr<TQsTCPServerThread> StartServer(ServerProbe& probe, const TQsTCPServerThreadEvents& events,
                                                int limit) {
  // Port 0 lets the system choose a free port, which GetListenPort reports afterwards. A limit of
  // 0 means that the loop accepts without end.
  auto server = std::make_unique<TQsTCPServerThread>(events, "127.0.0.1", 0, ivIPv4, 5, true, 16, limit);
  // The flag is attached before Start, so that even a loop that ends at once can set it.
  server->Finished = &probe.Finished;
  server->Start();
  return server;
}

TEST(TQsTCPServerThread, StopsAtTheConnectionLimit) {
  ServerProbe probe;
  auto server = StartServer(probe, probe.Events(), 2);
  const int port = server->GetListenPort();
  EXPECT_EQ(probe.BeforeBind, 1);
  Fd a = nettest::ConnectTo(port), b = nettest::ConnectTo(port);
  // The test waits for the end of the loop and not for the second client, because the checks below
  // also need OnStop to have run.
  ASSERT_TRUE(WaitUntil([&] { return probe.Finished.load(); }));
  EXPECT_EQ(server->GetAcceptedCount(), 2);
  EXPECT_EQ(probe.AcceptedCount(), 2u);
  EXPECT_EQ(probe.Started, 1);
  EXPECT_EQ(probe.Stopped, 1);
  EXPECT_EQ(probe.Errors, 0);
  EXPECT_TRUE(server->LimitReached());
  EXPECT_EQ(nettest::ConnectTo(port).Get(), -1);  // the listener is closed
  EXPECT_EQ(server->GetFatalException(), nullptr);
  // Destroying a server whose loop has already ended must not raise OnStop a second time.
  server.reset();
  EXPECT_EQ(probe.Stopped, 1);
}

TEST(TQsTCPServerThread, WithoutLimitAcceptsUntilDestroyed) {
  ServerProbe probe;
  auto server = StartServer(probe, probe.Events(), 0);
  std::vector<Fd> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(nettest::ConnectTo(server->GetListenPort()));
  ASSERT_TRUE(WaitUntil([&] { return probe.AcceptedCount() == 5; }));
  EXPECT_FALSE(probe.Finished);
  server.reset();  // wakes the loop waiting (without a time-out) for a sixth client
  EXPECT_TRUE(probe.Finished);
  EXPECT_EQ(probe.Stopped, 1);
  EXPECT_EQ(probe.Errors, 0);
}

TEST(TQsTCPServerThread, StopCheckHandlerEndsTheLoop) {
  ServerProbe probe;
  TQsTCPServerThreadEvents events = probe.Events();
  // The limit is 0, so this handler is what ends the loop. It asks for a stop once one client is
  // stored, and LimitReached then reports true as well.
  events.OnCheckIfStopListen = [&](void*, bool& needStop) { needStop = probe.AcceptedCount() >= 1; };
  auto server = StartServer(probe, events, 0);
  Fd a = nettest::ConnectTo(server->GetListenPort());
  ASSERT_TRUE(WaitUntil([&] { return probe.Finished.load(); }));
  EXPECT_EQ(server->GetAcceptedCount(), 1);
  EXPECT_TRUE(server->LimitReached());
}

TEST(TQsTCPServerThread, WithoutAcceptHandlerClientsAreDisconnected) {
  ServerProbe probe;
  auto server = StartServer(probe, probe.Events(false), 0);
  Fd client = nettest::ConnectTo(server->GetListenPort());
  timeval tv{2, 0};
  // The two-second limit keeps recv from hanging if the server fails to close the client. A
  // time-out would return -1, while a closed connection returns 0.
  setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte;
  EXPECT_EQ(recv(client.Get(), &byte, 1, 0), 0);  // end of stream, not a time-out
  EXPECT_EQ(server->GetAcceptedCount(), 1);
}

TEST(TQsTCPServerThread, DestroyedBeforeStartDoesNotHang) {
  ServerProbe probe;
  // Start is never called, so the destructor must not wait for a loop that has not run.
  auto server = std::make_unique<TQsTCPServerThread>(probe.Events(), "127.0.0.1", 0, ivIPv4, 5, false, 4, 0);
  server.reset();  // returning is the check
  EXPECT_EQ(probe.Started, 0);
}

TEST(TQsTCPServerThread, BindErrorsLeaveNoThread) {
  int port = 0;
  Fd taken = nettest::Listen(1, port);
  ServerProbe probe;
  try {
    // Binding happens in the constructor, so the error reaches the caller directly. OnBeforeBind
    // has already run by then, but OnStop has not, as there was no loop to stop.
    TQsTCPServerThread server(probe.Events(), "127.0.0.1", port, ivIPv4, 5, false, 4, 0);
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, EADDRINUSE);
  }
  EXPECT_EQ(probe.BeforeBind, 1);
  EXPECT_EQ(probe.Stopped, 0);
}

TEST(TQsTCPServerThread, OnStartErrorEndsTheLoopAndStillStops) {
  ServerProbe probe;
  TQsTCPServerThreadEvents events = probe.Events();
  events.OnStart = [](void*) { throw EQsError("cannot start", seInvalidInputArgs); };
  auto server = StartServer(probe, events, 0);
  ASSERT_TRUE(WaitUntil([&] { return probe.Finished.load(); }));
  EXPECT_EQ(probe.Stopped, 1);
  // The stored exception belongs to the server's thread, so the thread is waited for before it is
  // read.
  server->WaitFor();
  const auto* fatal = dynamic_cast<const EQsError*>(server->GetFatalException());
  ASSERT_NE(fatal, nullptr);
  EXPECT_EQ(fatal->ErrorCode, seInvalidInputArgs);
}

// Echo server: every accepted transport gets a connection object and a
// thread that sends back what arrives until the peer closes.
struct EchoServer {
  std::mutex Lock;
  std::vector<std::unique_ptr<TQsTCPConnection>> Connections;
  std::vector<std::thread> Workers;
  std::atomic<int> ClosedEvents{0};

  TQsTCPServerThreadEvents Events() {
    TQsTCPServerThreadEvents e;
    e.OnAfterAccept = [this](void*, TJWVioTcp* vio) {
      auto connection = std::make_unique<TQsTCPConnection>(vio, true);
      connection->OnClose = [this](void*) { ++ClosedEvents; };
      // The pointer is taken before the move below empties the smart pointer. It stays valid when
      // the vector grows, because the connection itself is on the heap.
      TQsTCPConnection* c = connection.get();
      std::lock_guard<std::mutex> g(Lock);
      Connections.push_back(std::move(connection));
      Workers.emplace_back([c] {
        TBytes buffer(4096);
        // The wait has no time limit. When the peer closes, the read gives no bytes and the loop
        // ends; a short write ends it too.
        while (c->WaitForData(-1)) {
          const int n = c->ReadNoWait(buffer, 0, 4096);
          if (n <= 0 || c->Write(buffer, 0, n) != n) break;
        }
        c->Close();
      });
    };
    return e;
  }
  ~EchoServer() {
    // The workers are joined before the members go, since each of them uses an entry of
    // Connections. The server must be destroyed earlier, or it could still add workers.
    for (auto& w : Workers) w.join();
  }
};

TEST(TQsTCPConnection, EchoesThroughTheServerThread) {
  EchoServer echo;
  // The limit of 3 matches the three clients below, so the loop ends after the last one.
  auto server = std::make_unique<TQsTCPServerThread>(echo.Events(), "127.0.0.1", 0, ivIPv4, 5, true, 16, 3);
  server->Start();
  // The fixed seed makes the data the same on every run.
  std::mt19937 random(7);
  for (int client = 0; client < 3; ++client) {
    SCOPED_TRACE(client);
    TQsTCPConnection connection;
    std::atomic<int> closes{0};
    connection.OnClose = [&](void* sender) {
      EXPECT_EQ(sender, &connection);
      ++closes;
    };
    connection.SetHost("127.0.0.1");
    connection.SetPort(server->GetListenPort());
    connection.SetConnectionTimeout(client == 1 ? 2 : 0);  // one through the connector thread
    connection.Connect();
    EXPECT_FALSE(connection.IsClosed());
    EXPECT_EQ(connection.GetRemotePort(), server->GetListenPort());
    // The sizes are 200000, 200001 and 200002 bytes, far more than the 4096-byte buffer of the
    // echo worker, so each transfer takes many rounds.
    TBytes data(200000 + client);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    // Writing runs on its own thread because the echo comes back while data is still being sent.
    // Writing everything first could fill the buffers in both directions and block both ends.
    std::thread writer([&] { EXPECT_EQ(connection.Write(data, 0, static_cast<int>(data.size())), static_cast<int>(data.size())); });
    TBytes back(data.size());
    EXPECT_EQ(connection.GetVio()->Read(back, 0, static_cast<int>(back.size())), static_cast<int>(back.size()));
    writer.join();
    EXPECT_EQ(back, data);
    connection.Close();
    connection.Close();
    EXPECT_TRUE(connection.IsClosed());
    EXPECT_EQ(closes, 1);
  }
  // The server's connections are closed on the worker threads, so their events may arrive after
  // the clients have finished.
  EXPECT_TRUE(WaitUntil([&] { return echo.ClosedEvents == 3; }));
  server.reset();
}

TEST(TQsTCPConnection, CloseChainRunsOnceInOrder) {
  TJWVioTcp vio;
  std::vector<std::string> calls;
  // This handler is set before the connection takes over the transport. It has to be kept and
  // called last, with the transport as sender, while OnClose gets the connection.
  vio.SetOnDisconnect([&](void* sender) {
    EXPECT_EQ(sender, &vio);
    calls.push_back("previous");
  });
  TQsTCPConnection connection(&vio, false);
  connection.OnBeforeClose = [&](void*) {
    calls.push_back("before");
    // An error in OnBeforeClose must not stop the two handlers after it.
    throw Exception("before failed");
  };
  connection.OnClose = [&](void* sender) {
    EXPECT_EQ(sender, &connection);
    calls.push_back("close");
  };
  vio.Close();  // the handler's error is swallowed by the transport
  vio.Close();
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "close", "previous"}));
}

TEST(TQsTCPConnection, OutlivedByABorrowedTransport) {
  auto vio = std::make_unique<TJWVioTcp>();
  int previous = 0, closes = 0;
  vio->SetOnDisconnect([&](void*) { ++previous; });
  {
    TQsTCPConnection connection(vio.get(), false);
    connection.OnClose = [&](void*) { ++closes; };
  }
  // The connection is gone, so its handler must have been taken off the transport. The earlier
  // handler runs and OnClose does not, and destroying the connection did not raise it either.
  vio->Close();
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(closes, 0);
}

TEST(TQsTCPConnection, OwnedTransportClosesWithTheConnection) {
  int closes = 0;
  {
    // This constructor takes ownership, so leaving the block closes the transport and raises
    // OnClose, unlike with a borrowed one.
    TQsTCPConnection connection(std::make_unique<TJWVioTcp>());
    connection.OnClose = [&](void*) { ++closes; };
  }
  EXPECT_EQ(closes, 1);
}

TEST(TQsTCPConnection, NullTransportIsRefused) {
  try {
    TQsTCPConnection connection(nullptr, true);
    ADD_FAILURE() << "no exception";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seInvalidInputArgs);
  }
}

TEST(TQsTCPConnectionWithWrapper, IsClosedOnlyWithAWrapper) {
  struct Wrapper : TObject {
    explicit Wrapper(bool& freed) : Freed(freed) {}
    ~Wrapper() override { Freed = true; }
    bool& Freed;
  };
  bool freed = false;
  {
    TQsTCPConnectionWithWrapper connection;
    EXPECT_FALSE(connection.GetConnected());
    // Without a wrapper this class reports that it is not closed, even though it is not connected.
    // With one it answers as the plain class does.
    EXPECT_FALSE(connection.IsClosed());
    connection.Wrapper = std::make_unique<Wrapper>(freed);
    EXPECT_TRUE(connection.IsClosed());
    TQsTCPConnection plain;
    EXPECT_TRUE(plain.IsClosed());
  }
  // The wrapper belongs to the connection and is freed with it. The flag is outside the block so
  // that it can be read afterwards.
  EXPECT_TRUE(freed);
}

}  // namespace
