// Asynchronous receive of the transport base over a loopback TCP pair: the
// completion callback and data-arrival notification on the receive thread,
// Close from inside a callback, and the peer's close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "net/QsVioTcp.h"
#include "NetTestUtil.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_vio_async_test {

namespace {

using nettest::Fd;

// A connected client transport and the accepted server socket.
struct Pair {
  Fd Listener;
  int Port = 0;
  TJWVioTcp Client;
  Fd Server;
  Pair() {
    // Listen is given Port by reference and fills in the number it got, so this has to come before
    // SetPort.
    Listener = nettest::Listen(4, Port);
    Client.SetHost("127.0.0.1");
    Client.SetPort(Port);
    // Connect and accept can run one after the other on a single thread because the kernel
    // completes the TCP handshake from the listen queue. The accept below then only picks up the
    // finished connection.
    Client.Connect();
    Server = Fd(accept(Listener.Get(), nullptr, nullptr));
  }
  void Send(const std::string& text) { ASSERT_EQ(send(Server.Get(), text.data(), text.size(), 0), (ssize_t)text.size()); }
};

// Waits up to two seconds for done().
template <class Pred>
bool Eventually(Pred done) {
  const auto start = std::chrono::steady_clock::now();
  // The condition is tested before the clock, so it runs at least once, and a predicate that takes
  // a lock holds it only for its own evaluation, not during the sleep.
  while (!done()) {
    if (nettest::SecondsSince(start) > 2) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using nettest::MessageOf;

TEST(TJWVioAsync, CompletionCallbackEndsTheReceiveOnTheReceiveThread) {
  Pair p;
  std::uint8_t buffer[64] = {0};
  std::mutex m;
  std::string received;
  std::thread::id callbackThread;
  int sender = 0;
  void* seenSender = nullptr;
  IQsAsyncResult* result = reinterpret_cast<IQsAsyncResult*>(&p);  // cleared by Begin
  p.Client.BeginAsyncReceive(result, buffer, sizeof buffer,
                             [&](void* s, IQsAsyncResult* r) {
                               // The receive is ended before the lock is taken. n is the number of
                               // bytes placed in buffer.
                               const int n = p.Client.EndAsyncReceive(r);
                               std::lock_guard<std::mutex> g(m);
                               // All three results are stored under one lock, so a test thread
                               // that sees received filled also sees the sender and the thread id.
                               seenSender = s;
                               callbackThread = std::this_thread::get_id();
                               received.assign(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
                             },
                             &sender);
  EXPECT_EQ(result, nullptr);
  // The first receive is still pending because nothing has been sent yet, so a second Begin is
  // refused.
  EXPECT_EQ(MessageOf([&] { p.Client.BeginAsyncReceive(result, buffer, 1, [](void*, IQsAsyncResult*) {}, nullptr); }),
            "Input/Output error");
  p.Send("async data");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(m);
    return !received.empty();
  }));
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(received, "async data");
  EXPECT_EQ(seenSender, &sender);
  EXPECT_NE(callbackThread, std::this_thread::get_id());
  // The callback has already ended the only receive, so there is nothing left to end.
  EXPECT_EQ(MessageOf([&] { p.Client.EndAsyncReceive(nullptr); }), "Input/Output error");
}

TEST(TJWVioAsync, EndWithoutAReceiveRaises) {
  Pair p;
  EXPECT_EQ(MessageOf([&] { p.Client.EndAsyncReceive(nullptr); }), "Input/Output error");
}

TEST(TJWVioAsync, NotificationRunsWhileDataWaitsAndStopsWhenSwitchedOff) {
  Pair p;
  std::atomic<int> calls{0};
  std::mutex m;
  std::string received;
  p.Client.SetOnAsyncReceive([&](void* sender) {
    EXPECT_EQ(sender, &p.Client);
    ++calls;
    std::uint8_t buffer[64];
    const int n = p.Client.ReadNoWait(buffer, sizeof buffer);
    std::lock_guard<std::mutex> g(m);
    // A negative count would turn into a huge size_t, so it is raised to 0 and appends nothing.
    received.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(std::max(n, 0)));
  });
  p.Client.SetAsyncReceiving(true);
  EXPECT_TRUE(p.Client.GetAsyncReceiving());
  p.Send("one");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(m);
    return received == "one";
  }));
  // The count is read straight after this call, so the check below relies on no notification being
  // under way once it returns.
  p.Client.SetAsyncReceiving(false);
  const int before = calls;
  p.Send("two");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls, before);
  std::uint8_t buffer[8];
  // All three bytes of "two" are still there, which shows that the notification did not consume
  // them after the switch-off.
  EXPECT_EQ(p.Client.ReadNoWait(buffer, sizeof buffer), 3);
}

TEST(TJWVioAsync, CloseInsideTheCallbackDoesNotWaitForItsOwnThread) {
  Pair p;
  std::atomic<int> disconnects{0};
  std::atomic<bool> closed{false};
  p.Client.SetOnDisconnect([&](void*) { ++disconnects; });
  std::uint8_t buffer[16];
  IQsAsyncResult* result = nullptr;
  p.Client.BeginAsyncReceive(result, buffer, sizeof buffer,
                             [&](void*, IQsAsyncResult*) {
                               // This runs on the receive thread. If Close waited here for that
                               // thread to end, it would wait for itself, and closed would stay
                               // false.
                               p.Client.Close();
                               closed = true;
                             },
                             nullptr);
  p.Send("x");
  ASSERT_TRUE(Eventually([&] { return closed.load(); }));
  EXPECT_TRUE(Eventually([&] { return !p.Client.GetConnected(); }));
  // A repeated Close from the test thread must not report the disconnect again, so the count stays
  // at 1.
  p.Client.Close();
  EXPECT_EQ(disconnects, 1);
}

TEST(TJWVioAsync, PeerCloseEndsTheReceiveAndClosesTheTransport) {
  Pair p;
  std::atomic<int> disconnects{0};
  // -1 tells "callback not run yet" from 0, the count that reports the peer's close.
  std::atomic<int> lastCount{-1};
  p.Client.SetOnDisconnect([&](void*) { ++disconnects; });
  std::uint8_t buffer[16];
  IQsAsyncResult* result = nullptr;
  p.Client.BeginAsyncReceive(result, buffer, sizeof buffer,
                             [&](void*, IQsAsyncResult* r) { lastCount = p.Client.EndAsyncReceive(r); }, nullptr);
  p.Server.Reset();
  ASSERT_TRUE(Eventually([&] { return lastCount.load() == 0; }));
  // The disconnect is awaited separately because it may be reported only after the receive
  // callback has returned.
  EXPECT_TRUE(Eventually([&] { return disconnects.load() == 1; }));
  EXPECT_FALSE(p.Client.GetConnected());
}

TEST(TJWVioAsync, CloseFromAnotherThreadStopsAWaitingReceive) {
  Pair p;
  std::uint8_t buffer[16];
  IQsAsyncResult* result = nullptr;
  p.Client.BeginAsyncReceive(result, buffer, sizeof buffer, [](void*, IQsAsyncResult*) {}, nullptr);
  // Gives the receive thread time to start waiting, so that Close has a blocked receive to break
  // off.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p.Client.Close();  // returns once the receive thread has ended
  EXPECT_FALSE(p.Client.GetConnected());
  // Stopping again with no receive left must return without an error.
  p.Client.StopAsyncReceive();
}

}  // namespace

}  // namespace qs_vio_async_test
