// Socket routines and the TCP transport over real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "net/QsVioTcp.h"
#include "NetTestUtil.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_vio_tcp_test {

namespace {

using nettest::Fd;
using nettest::SecondsSince;
using Clock = std::chrono::steady_clock;

// Counts directory entries, so the result also includes "." and ".." and the descriptor opendir
// itself holds. That surplus is the same on each call, which makes the difference between two
// calls meaningful but not a single value. An unreadable directory gives 0.
int OpenFdCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// ---- Routines ----

TEST(QsVioTcpRoutines, ParseIPv4Address) {
  struct Case {
    const char* Text;
    std::int64_t Expected;  // bytes in text order, read as a little-endian word
  };
  const Case cases[] = {
      {"10.0.0.1", 0x0100000A},
      {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},
      {"192.168.1.20", 0x1401A8C0},
      {"10.0.0", -1},
      {"10.0.0.1.5", -1},
      {"10.0.0.257", -1},  // not cut to 10.0.0.1
      {"1.2.3.", -1},
      {"a.b.c.d", -1},
      {"", -1},
      {"1..2.3", -1},
      {" 1.2.3.4", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(QsVioTcp::ParseIPv4Address(c.Text), c.Expected) << c.Text;
}

TEST(QsVioTcpRoutines, ResolveHostByIPVersion) {
  struct Case {
    const char* Host;
    TIPVersion Version;
    int Family;  // 0: fails
    const char* Text;
  };
  const Case cases[] = {
      {"::1", ivIPBoth, AF_INET6, "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"::1", ivIPv6, AF_INET6, "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"::1", ivIPv4, 0, ""},
      {"127.0.0.1", ivIPv6, 0, ""},
      {"127.0.0.1", ivIPBoth, AF_INET, "127.0.0.1"},
      {"127.0.0.1", ivIPv4, AF_INET, "127.0.0.1"},
      {"fe80::1:abcd", ivIPv6, AF_INET6, "FE80:0000:0000:0000:0000:0000:0001:ABCD"},
      {"localhost", ivIPv4, AF_INET, "127.0.0.1"},
      {"no-such-host.invalid", ivIPv4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Host);
    std::unique_ptr<TAddrRecord> record;
    const int rc = QsVioTcp::ResolveHost(c.Host, c.Version, record);
    // On failure the caller gets a nonzero code and no record, so a record that is present can be
    // taken as a complete result.
    if (c.Family == 0) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(record, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Family, c.Family);
    EXPECT_EQ(record->SockType, SOCK_STREAM);
    EXPECT_EQ(record->Protocol, IPPROTO_TCP);
    // The stored length has to fit the family, since the socket calls take the address and its
    // length together.
    EXPECT_EQ(record->Address.Length, QsVioTcp::SockAddrSize(c.Family));
    EXPECT_EQ(QsVioTcp::SockAddrToText(record->Address), c.Text);
    // Resolving deals with the host alone, so the port in the record is still 0.
    EXPECT_EQ(QsVioTcp::SockAddrPort(record->Address), 0);
  }
  // A default-constructed address has no family that the routines can format. Both must throw
  // rather than return an empty text or port 0, which could pass for a real answer.
  TSockAddr unknown;
  EXPECT_THROW(QsVioTcp::SockAddrToText(unknown), SocketException);
  EXPECT_THROW(QsVioTcp::SockAddrPort(unknown), SocketException);
}

TEST(QsVioTcpRoutines, IsIPv6Text) {
  // The check is looser than a full parse: a zone suffix and a prefix length are accepted. A colon
  // alone is not enough, as "a b:c" and the text with non-ASCII bytes show.
  const std::pair<const char*, bool> cases[] = {
      {"::1", true}, {"fe80::1%eth0", true}, {"2001:db8::/32", true}, {"127.0.0.1", false},
      {"", false},   {"host", false},        {"a b:c", false},        {"::\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(QsVioTcp::IsIPv6Text(c.first), c.second) << c.first;
}

TEST(QsVioTcpRoutines, WaitForSocketWorksForHighDescriptorNumbers) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Fd a(pair[0]), b(pair[1]);
  // glibc's fd_set has room for descriptors 0 to 1023, so a wait built on select could not handle
  // 1500. The process's open file limit must lie above 1500, or dup2 returns -1 and the next
  // assertion stops the test.
  Fd high(dup2(a.Get(), 1500));  // beyond what an fd_set can hold
  ASSERT_EQ(high.Get(), 1500);
  // Starts at a value other than 0, so that the 0 expected below proves the call wrote it. False
  // together with code 0 means that nothing arrived, as opposed to a failed wait.
  int code = -1;
  EXPECT_FALSE(QsVioTcp::WaitForSocket(high.Get(), 0, code));
  EXPECT_EQ(code, 0);
  // The duplicate refers to the same socket as a, so a byte written to b makes the high descriptor
  // readable.
  ASSERT_EQ(write(b.Get(), "x", 1), 1);
  EXPECT_TRUE(QsVioTcp::WaitForSocket(high.Get(), 1000, code));
  EXPECT_EQ(code, 0);
}

// ---- TCP transport ----

// A client transport connected to a plain listener, with the accepted side.
struct Pair {
  int Port = 0;
  Fd Listener;
  TJWVioTcp Client;
  Fd Server;

  // The whole setup runs in one thread. The kernel completes the handshake and queues the
  // connection on the listener, so Connect returns before accept is called, and accept then finds
  // it waiting. The receive time-out is in seconds and is set before connecting; its default of 30
  // keeps a broken read from hanging the run.
  explicit Pair(int receiveTimeout = 30) {
    Listener = nettest::Listen(4, Port);
    Client.SetHost("127.0.0.1");
    Client.SetPort(Port);
    Client.SetReceiveTimeout(receiveTimeout);
    Client.Connect();
    Server = Fd(accept(Listener.Get(), nullptr, nullptr));
  }
};

TEST(TJWVioTcp, ConnectsReadsWritesAndReportsAddresses) {
  Pair p;
  ASSERT_NE(p.Server.Get(), -1);
  EXPECT_TRUE(p.Client.GetConnected());
  EXPECT_EQ(p.Client.GetRemoteAddress(), "127.0.0.1");
  EXPECT_EQ(p.Client.GetRemotePort(), p.Port);
  EXPECT_EQ(p.Client.GetLocalAddress(), "127.0.0.1");
  // The client's local port is compared with what the server side sees as its peer, an independent
  // source. The kernel stores the port in network byte order, hence ntohs.
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  getpeername(p.Server.Get(), reinterpret_cast<sockaddr*>(&peer), &len);
  EXPECT_EQ(p.Client.GetLocalPort(), ntohs(peer.sin_port));

  const TBytes hello = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(p.Client.Write(hello, 0, 5), 5);
  char got[5];
  // TCP keeps no message boundaries, so MSG_WAITALL is needed to collect all five bytes even if
  // they arrive in parts.
  ASSERT_EQ(recv(p.Server.Get(), got, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(got, 5), "hello");

  ASSERT_EQ(send(p.Server.Get(), "world!", 6, 0), 6);
  EXPECT_TRUE(p.Client.WaitForData(1000));
  TBytes buffer(6);
  EXPECT_EQ(p.Client.Read(buffer, 0, 6), 6);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "world!");
  // All six bytes have been read, so a true here would mean that consumed data is still being
  // reported.
  EXPECT_FALSE(p.Client.DataAvailable());

  int nodelay = 0;
  // getsockopt reads the length as the buffer size and overwrites it, so it is set anew after its
  // use for the peer address.
  len = sizeof nodelay;
  getsockopt(p.Client.GetSocketHandle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
  EXPECT_EQ(nodelay, 1);
  EXPECT_EQ(p.Client.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 1);
}

// A refused setter must throw, record the same message as the last error and leave the old value
// in place. The code stays 0 because no system call failed. The host and bind address share one
// message.
TEST(TJWVioTcp, SettersRefuseChangesWhileConnected) {
  Pair p;
  struct Case {
    const char* Name;
    std::function<void()> Set;
    const char* Message;
  };
  const Case cases[] = {
      {"host", [&] { p.Client.SetHost("other"); }, "Cannot change host for the active connection"},
      {"bind", [&] { p.Client.SetBindAddress("0.0.0.0"); }, "Cannot change host for the active connection"},
      {"port", [&] { p.Client.SetPort(1); }, "Cannot change port for the active connection"},
      {"ip", [&] { p.Client.SetIPVersion(ivIPv6); }, "Cannot change TCP/IP version for the active connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Set();
      ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message, c.Message);
      EXPECT_EQ(e.ErrorCode, 0);
      EXPECT_EQ(p.Client.GetLastError(), c.Message);
    }
  }
  // Reads the settings back to show that no refused value was stored. The IP version was not set
  // by Pair, so ivIPv4 is the transport's default.
  EXPECT_EQ(p.Client.GetHost(), "127.0.0.1");
  EXPECT_EQ(p.Client.GetPort(), p.Port);
  EXPECT_EQ(p.Client.GetIPVersion(), ivIPv4);
  // The refusal depends on the connection, not on the object: after Close the same setter works.
  p.Client.Close();
  p.Client.SetPort(1);
  EXPECT_EQ(p.Client.GetPort(), 1);
}

TEST(TJWVioTcp, SocketOptionsFollowTheSettings) {
  Pair p;
  const int s = p.Client.GetSocketHandle();
  // Asks the kernel rather than the transport's getter, so a value that was stored but not applied
  // to the open socket would be noticed.
  auto receiveTimeout = [&] {
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    return tv.tv_sec;
  };
  EXPECT_EQ(receiveTimeout(), 30);
  // Zero has to reach the socket too, where it means waiting without limit; otherwise the earlier
  // 30 seconds would stay in force.
  p.Client.SetReceiveTimeout(0);
  EXPECT_EQ(receiveTimeout(), 0);
  p.Client.SetReceiveTimeout(7);
  EXPECT_EQ(receiveTimeout(), 7);
  p.Client.SetSendTimeout(0);  // stored, the socket is left alone
  EXPECT_EQ(p.Client.GetSendTimeout(), 0);

  TJWVioTcp sized("127.0.0.1", p.Port, ivIPv4);
  sized.SetReceiveBufferSize(65536);
  sized.Connect();
  // Linux doubles the requested size for its own bookkeeping, so 65536 can read back as 131072.
  // Hence a lower bound instead of equality.
  EXPECT_GE(sized.GetSocketOption(SOL_SOCKET, SO_RCVBUF), 65536);
}

// Runs with and without a connection time-out, and both must give the same message and code. The
// tail shows the code in decimal and hexadecimal: 111 is 6 * 16 + 15, or $6F. TryConnect reports
// by its result and the last error, Connect by an exception with that code.
TEST(TJWVioTcp, RefusedConnectReportsTheSystemError) {
  const int port = nettest::ClosedPort();
  for (int timeout : {0, 1}) {
    SCOPED_TRACE(timeout);
    TJWVioTcp vio("127.0.0.1", port, ivIPv4);
    vio.SetConnectionTimeout(timeout);
    // Refused at once, never given up on after the time-out: the error is
    // the refusal, not a time-out.
    EXPECT_FALSE(vio.TryConnect());
    EXPECT_FALSE(vio.GetConnected());
    EXPECT_EQ(vio.GetLastError(),
              "Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\nSocket Error Code: 111($6F)");
    EXPECT_EQ(vio.GetLastErrorCode(), ECONNREFUSED);
    try {
      vio.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.ErrorCode, ECONNREFUSED);
    }
  }
}

TEST(TJWVioTcp, UnknownHost) {
  TJWVioTcp vio("no-such-host.invalid", 80, ivIPv4);
  EXPECT_FALSE(vio.TryConnect());
  // The resolver's code can differ with the machine's name service, so the expected text is built
  // from the code reported. The check for a nonzero code keeps this from passing when none was
  // recorded. The cast matches %X, which takes an unsigned value.
  const std::string expected = FormatStr("Unknown host 'no-such-host.invalid'.\r\nSocket Error Code: %d($%X)",
                                         vio.GetLastErrorCode(), static_cast<unsigned>(vio.GetLastErrorCode()));
  EXPECT_NE(vio.GetLastErrorCode(), 0);
  EXPECT_EQ(vio.GetLastError(), expected);
}

// A listener whose accept queue is full: further connects hang.
struct FullListener {
  int Port = 0;
  Fd Listener;
  Fd Filler;
  FullListener() {
    // Linux lets one connection more than the backlog into the accept queue. With a backlog of 0
    // the Filler therefore takes the single place, and a later connect gets no answer, neither
    // success nor refusal.
    Listener = nettest::Listen(0, Port);
    Filler = nettest::ConnectTo(Port);
  }
};

TEST(TJWVioTcp, TimedConnectGivesUpAndDropsTheLateResult) {
  FullListener full;
  ASSERT_NE(full.Filler.Get(), -1);
  // Counted after the listener and the Filler are open, so that what the timed connect leaves
  // behind is the difference measured.
  const int fdsBefore = OpenFdCount();
  TJWVioTcp vio("127.0.0.1", full.Port, ivIPv4);
  vio.SetConnectionTimeout(1);
  const auto start = Clock::now();
  EXPECT_FALSE(vio.TryConnect());
  const double elapsed = SecondsSince(start);
  // Slightly below the full second, to allow for clock and timer rounding.
  EXPECT_GE(elapsed, 0.95);
  EXPECT_LT(elapsed, 30.0);  // a bound against the system's own connect time-out, not a speed check
  EXPECT_EQ(vio.GetLastError(), "Cannot connect to server on host '127.0.0.1': Connection timed out");
  EXPECT_FALSE(vio.GetConnected());
  // The abandoned connector closes its socket and ends shortly after.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(OpenFdCount(), fdsBefore);  // earlier tests' connectors may end meanwhile

  // With room in the queue again, the same transport connects normally.
  Fd accepted(accept(full.Listener.Get(), nullptr, nullptr));
  full.Filler.Reset();
  EXPECT_TRUE(vio.TryConnect()) << vio.GetLastError();
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_EQ(vio.GetRemotePort(), full.Port);
}

TEST(TJWVioTcp, CloseFromAnotherThreadAbortsAConnect) {
  // Both ways of connecting must notice the close. With 5, the close after 200 ms comes well
  // before the time-out, so a time-out message would mean that it went unnoticed.
  for (int timeout : {0, 5}) {
    SCOPED_TRACE(timeout);
    FullListener full;
    TJWVioTcp vio("127.0.0.1", full.Port, ivIPv4);
    vio.SetConnectionTimeout(timeout);
    // The pause gives TryConnect time to be waiting when Close arrives. The thread uses vio by
    // reference and so must be joined before vio is destroyed at the end of the round.
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      vio.Close();
    });
    // Aborted, not timed out: the error says which.
    EXPECT_FALSE(vio.TryConnect());
    EXPECT_EQ(vio.GetLastError(), "Socket was aborted");
    closer.join();
    EXPECT_FALSE(vio.GetConnected());
  }
}

TEST(TJWVioTcp, ReceiveTimeOutBoundsARead) {
  Pair p(1);
  std::uint8_t byte = 0;
  const auto start = Clock::now();
  // A result of 0 stands for a time-out as well as for a closed peer. The error code tells them
  // apart: EAGAIN here, 0 after an orderly close. A time-out leaves the connection open.
  EXPECT_EQ(p.Client.ReadNoWait(&byte, 1), 0);
  const double elapsed = SecondsSince(start);
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 30.0);  // a bound against a read without its time-out, not a speed check
  EXPECT_EQ(p.Client.GetLastErrorCode(), EAGAIN);
  EXPECT_EQ(p.Client.GetLastError(), "Error on data reading from the connection:" + QsVioTcp::SocketErrorTail(EAGAIN));
  EXPECT_TRUE(p.Client.GetConnected());
}

TEST(TJWVioTcp, PeerCloseEndsReadsWithoutErrorAndWritesFailWithoutSignal) {
  Pair p;
  ASSERT_EQ(send(p.Server.Get(), "ab", 2, 0), 2);
  // Closing the server side after sending lets the client receive both bytes and then the end of
  // the stream, so a read of 10 returns 2 with no error.
  p.Server.Reset();
  TBytes buffer(10);
  EXPECT_EQ(p.Client.Read(buffer, 0, 10), 2);
  EXPECT_EQ(p.Client.GetLastErrorCode(), 0);
  // The first write may still be taken; later ones meet the reset.
  const TBytes data(1000, 'z');
  int failures = 0;
  // The loop stops at the first failed write and pauses 5 ms between tries, giving the peer's
  // reset time to arrive. Which of the two codes appears depends on timing. A SIGPIPE would by
  // default end the process, so getting past the loop shows that none was raised.
  for (int i = 0; i < 20 && failures == 0; ++i) {
    if (p.Client.WriteNoWait(data, 0, 1000) == 0) ++failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(p.Client.GetLastErrorCode() == EPIPE || p.Client.GetLastErrorCode() == ECONNRESET);
  // Searching backwards from position 0 can match only at the start, so this compares the prefix
  // and leaves the system's wording open.
  EXPECT_EQ(p.Client.GetLastError().rfind("Error on data writing to the connection:\r\n", 0), 0u);
}

TEST(TJWVioTcp, WithoutSocket) {
  TJWVioTcp vio;
  // Write reports a missing socket by returning 0 and setting the last error, while the calls in
  // the loop below throw.
  EXPECT_EQ(vio.Write(TBytes{1}, 0, 1), 0);
  EXPECT_EQ(vio.GetLastError(), "Error on data writing to the connection: Invalid socket");
  std::uint8_t byte = 0;
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { vio.ReadNoWait(&byte, 1); }, [&] { vio.WriteNoWait(&byte, 1); }, [&] { vio.WaitForData(0); },
           [&] { vio.DataAvailable(); }, [&] { vio.Listen(1); }, [&] { vio.GetRemoteAddress(); },
           [&] { vio.GetLocalPort(); }, [&] { vio.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message, "Socket not connected");
    }
  }
}

TEST(TJWVioTcp, CloseFromAnotherThreadWakesBlockedCalls) {
  for (bool useRead : {false, true}) {
    SCOPED_TRACE(useRead);
    Pair p;
    // Atomic because the handler runs on the closing thread while the test reads the counter from
    // its own.
    std::atomic<int> disconnects{0};
    p.Client.SetOnDisconnect([&](void*) { ++disconnects; });
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      p.Client.Close();
    });
    // Without the close both would wait for ever; returning is the check.
    if (useRead) {
      std::uint8_t byte = 0;
      EXPECT_EQ(p.Client.ReadNoWait(&byte, 1), 0);
    } else {
      p.Client.WaitForData(-1);  // woken by the shutdown or the close
    }
    closer.join();
    EXPECT_FALSE(p.Client.GetConnected());
    // A second Close on a closed transport must do nothing, so the counter stays at 1.
    p.Client.Close();
    EXPECT_EQ(disconnects, 1);
    EXPECT_THROW(p.Client.WaitForData(0), SocketException);
  }
}

TEST(TJWVioTcp, BindListenAcceptAndCreateAccepted) {
  for (bool keepAlive : {false, true}) {
    SCOPED_TRACE(keepAlive);
    TJWVioTcp listener;
    listener.SetBindAddress("127.0.0.1");
    // Port 0 lets the kernel choose a free port, which GetLocalPort reads back below.
    listener.SetPort(0);
    listener.Bind();
    try {
      // Even the Try form throws when the transport already has a socket; it does not merely
      // return false.
      listener.TryBind();
      ADD_FAILURE() << "second bind";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message, "Socket error");
    }
    // Set on the listener before any connection is accepted, because an accepted socket on Linux
    // starts with the listener's SO_KEEPALIVE. The round with false shows that CreateAccepted
    // leaves the option as inherited, although it turns TCP_NODELAY on.
    listener.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, keepAlive ? 1 : 0);
    listener.Listen(5);
    const int port = listener.GetLocalPort();
    EXPECT_EQ(listener.GetLocalAddress(), "127.0.0.1");

    Fd client = nettest::ConnectTo(port);
    ASSERT_NE(client.Get(), -1);
    EXPECT_TRUE(listener.WaitForData(1000));
    int handle = -1;
    std::unique_ptr<TSockAddr> address;
    // Accepting takes two steps: Accept yields the bare handle and the peer's address, and
    // CreateAccepted builds a transport from them, taking over the address.
    listener.Accept(handle, address);
    std::unique_ptr<TJWVioTcp> accepted = listener.CreateAccepted(handle, std::move(address));
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(client.Get(), reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_EQ(accepted->GetRemotePort(), ntohs(local.sin_port));
    EXPECT_EQ(accepted->GetLocalPort(), port);
    EXPECT_EQ(accepted->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE) != 0, keepAlive);
    EXPECT_EQ(accepted->GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
    ASSERT_EQ(send(client.Get(), "ping", 4, 0), 4);
    TBytes got(4);
    EXPECT_EQ(accepted->Read(got, 0, 4), 4);
    EXPECT_EQ(std::string(got.begin(), got.end()), "ping");
  }
}

TEST(TJWVioTcp, BindToAPortInUseFails) {
  int port = 0;
  // Must stay in scope until the bind has been tried, since it is what keeps the port occupied.
  Fd other = nettest::Listen(1, port);
  TJWVioTcp vio;
  vio.SetBindAddress("127.0.0.1");
  vio.SetPort(port);
  try {
    vio.Bind();
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, EADDRINUSE);
    EXPECT_EQ(e.Message, "Cannot bind to address '127.0.0.1':" + QsVioTcp::SocketErrorTail(EADDRINUSE));
  }
  // The failed bind must not leave the transport looking connected.
  EXPECT_FALSE(vio.GetConnected());
}

}  // namespace

}  // namespace qs_vio_tcp_test
