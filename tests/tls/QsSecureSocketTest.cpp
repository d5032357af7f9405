// Secure connections as their users drive them: the time-out rule, plain
// traffic over a TCP loopback (also after signals cut its read loop's wait
// short), the event-fed connection's missing-event error, a token
// cancelling a connect that hangs in a proxy handshake, and
// TLS through TSecureSocket and its read loop against openssl s_server (a
// scripted client handshake stands in for the client layer): data both
// ways, data-arrival notifications, a refused certificate, and the
// server's close_notify with and without DisableCloseSocketOnShutdownAlert.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/QsCLRExceptions.h"
#include "net/QsVioHttp.h"
#include "net/QsVioTcp.h"
#include "tls/QsSecureSocket.h"
#include "tls/QsSocketController.h"
#include "tls/SecurePeerUtil.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_secure_socket_test {

namespace {

TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

TEST(SecureConnection, TimeoutSecondsAndOptionMilliseconds) {
  struct Case {
    int Seconds;
    std::int32_t Stored;
    std::int32_t Milliseconds;
  };
  const Case cases[] = {{10, 10, 10000}, {0, 0x7FFFFFFF, 0x7FFFFFFF}, {2147483, 2147483, 2147483000},
                        {2147484, 2147484, 0x7FFFFFFF}};
  {
    // A new connection has no time-out: its secure reads wait for data.
    TSecureConnection connection;
    EXPECT_EQ(connection.GetTimeout(), 0x7FFFFFFF);
    EXPECT_EQ(connection.GetOptions().TimeoutMs, 0x7FFFFFFF);
  }
  for (const Case& c : cases) {
    TSecureConnection connection;
    connection.SetTimeout(c.Seconds);
    EXPECT_EQ(connection.GetTimeout(), c.Stored) << c.Seconds;
    EXPECT_EQ(connection.GetOptions().TimeoutMs, c.Milliseconds) << c.Seconds;
  }
}

TEST(SecureConnection, MissingEventFailsStartNamingIt) {
  struct Case {
    bool Send;
    bool Receive;
    const char* Missing;
  };
  for (const Case& c : {Case{false, true, "OnSendDataToTarget"}, Case{true, false, "OnReceiveDataFromSource"}}) {
    TSecureConnection connection;
    if (c.Send) connection.OnSendDataToTarget = [](const TBytes&, int, int) {};
    if (c.Receive) connection.OnReceiveDataFromSource = [](TBytes&, int, int) { return 0; };
    connection.Connect(nullptr);
    try {
      connection.SetSecure(true);
      ADD_FAILURE() << "TLS started without " << c.Missing;
    } catch (const EQsError& e) {
      EXPECT_EQ(e.ErrorCode, seEventHandlerNotDefined);
      EXPECT_EQ(std::string(e.what()), std::string("The ") + c.Missing + " event handler is not defined");
    }
    EXPECT_FALSE(connection.GetIsSecure());
    EXPECT_EQ(connection.GetController(), nullptr);
  }
}

TEST(SecureConnection, EventFedConnectionReportsConnectAndClose) {
  TSecureConnection connection;
  int connects = 0, disconnects = 0;
  connection.OnConnect = [&](void*) { ++connects; };
  connection.OnDisconnect = [&](void*) { ++disconnects; };
  connection.Connect(nullptr);
  EXPECT_TRUE(connection.IsConnected());
  connection.Close();
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 1);
  // Not connected, no controller: no renegotiation, no secure send.
  try {
    connection.Renegotiate();
    ADD_FAILURE() << "renegotiated without TLS";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seConnectionNotSecure);
  }
}

TEST(SecureSocket, PlainTrafficOverTcpLoopback) {
  nettest::EchoServer echo;
  TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", echo.GetPort(), ivIPv4);
  socket.SetTimeout(5);
  socket.Connect(nullptr);
  ASSERT_TRUE(socket.IsConnected());
  EXPECT_EQ(socket.GetRemotePort(), echo.GetPort());
  EXPECT_EQ(socket.GetRemoteAddress(), "127.0.0.1");
  EXPECT_GT(socket.GetLocalPort(), 0);

  std::atomic<int> arrivals{0};
  socket.SetOnAsyncReceive([&](void* sender) {
    EXPECT_EQ(sender, &socket);
    ++arrivals;
  });
  const TBytes out = Bytes("plain bytes");
  EXPECT_EQ(socket.Send(out, 0, static_cast<int>(out.size())), static_cast<int>(out.size()));
  EXPECT_TRUE(tlsrig::WaitUntil([&] { return arrivals > 0; }));
  socket.SetOnAsyncReceive(nullptr);
  TBytes in(out.size());
  EXPECT_EQ(socket.ReceiveAll(in, 0, static_cast<int>(in.size())), static_cast<int>(out.size()));
  EXPECT_EQ(in, out);
  EXPECT_EQ(socket.GetSessionInfo(), nullptr);
  EXPECT_EQ(socket.GetLastError(), nullptr);

  socket.Shutdown();
  socket.Close();
  EXPECT_FALSE(socket.IsConnected());
}

// A signal that interrupts the transport's receive thread while it waits
// for data (a handler without SA_RESTART, as interpreters install) does
// not end the read loop: the connection stays open and later data still
// arrives (before, the interrupted wait ended the loop, which closed the
// transport).
void IgnoreSignal(int) {}

TEST(SecureSocket, SignalsDoNotEndTheReadLoop) {
  struct sigaction quiet {}, saved {};
  quiet.sa_handler = IgnoreSignal;
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &saved), 0);
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // Only the threads the socket starts take the signal: the echo server's
  // and this one block it.
  pthread_sigmask(SIG_BLOCK, &usr1, &before);
  nettest::EchoServer echo;
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", echo.GetPort(), ivIPv4);
  socket.SetTimeout(5);
  socket.Connect(nullptr);
  std::atomic<int> arrivals{0};
  socket.SetOnAsyncReceive([&](void*) { ++arrivals; });
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGUSR1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(socket.IsConnected());
  const TBytes out = Bytes("after the signals");
  if (socket.IsConnected()) socket.Send(out, 0, static_cast<int>(out.size()));
  EXPECT_TRUE(tlsrig::WaitUntil([&] { return arrivals > 0; }));
  socket.SetOnAsyncReceive(nullptr);
  TBytes in(out.size());
  if (arrivals > 0) {
    EXPECT_EQ(socket.ReceiveAll(in, 0, static_cast<int>(in.size())), static_cast<int>(out.size()));
  }
  EXPECT_EQ(in, out);
  socket.Close();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGUSR1, &saved, nullptr);
}

TEST(SecureSocket, EnabledHttpOptionsChooseTheTunnelTransport) {
  THttpOptions http;
  http.Url = "http://127.0.0.1:1/tunnel.php";
  {
    TSecureSocket socket(&http, nullptr, "", "127.0.0.1", 1, ivIPv4);  // not enabled: TCP
    EXPECT_NE(dynamic_cast<TJWVioTcp*>(&socket.GetVio()), nullptr);
  }
  http.Enabled = true;
  TSecureSocket socket(&http, nullptr, "", "127.0.0.1", 1, ivIPv4);
  auto* tunnel = dynamic_cast<TJWVioHttp*>(&socket.GetVio());
  ASSERT_NE(tunnel, nullptr);
  EXPECT_EQ(tunnel->GetUrl(), "http://127.0.0.1:1/tunnel.php");
  EXPECT_FALSE(socket.IsConnected());
  // Socket-only operations answer their neutral values for a tunnel.
  EXPECT_EQ(socket.GetRemotePort(), 0);
  EXPECT_EQ(socket.GetLocalAddress(), "");
}

// A SOCKS 5 proxy that accepts and never answers: the connect hangs in the
// proxy handshake until the token closes the transport.
TEST(SecureSocket, TokenCancelsASlowConnect) {
  int proxyPort = 0;
  nettest::Fd listener = nettest::Listen(4, proxyPort);
  std::atomic<bool> stop{false};
  std::thread acceptor([&] {
    std::vector<nettest::Fd> held;
    while (!stop) {
      pollfd p{listener.Get(), POLLIN, 0};
      if (poll(&p, 1, 20) == 1) held.emplace_back(accept(listener.Get(), nullptr, nullptr));
    }
  });
  TProxyOptions proxy;
  proxy.Hostname = "127.0.0.1";
  proxy.Port = proxyPort;
  proxy.SocksVersion = svSocks5;
  TSecureSocket socket(nullptr, &proxy, "", "127.0.0.1", 9, ivIPv4);
  socket.SetTimeout(30);
  TQsCancellationToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    token.Cancel();
  });
  EXPECT_THROW(socket.Connect(&token), OperationCanceledException);
  canceller.join();
  EXPECT_FALSE(socket.IsConnected());
  stop = true;
  acceptor.join();
}

// ---------------------------------------------------------------- TLS

struct TlsCase {
  const char* Name;
  TQsSSLProtocol Protocol;
  TQsSSLCipherAlgorithm Suite;
  std::vector<std::string> ServerArgs;
};

const TlsCase TlsCases[] = {
    {"Tls13", spTls13, caAES_128_GCM_SHA256,
     {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "X25519"}},
    {"Tls12Rsa", spTls12, caRSA_AES_128_GCM_SHA256, {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}},
};

// A TSecureSocket over TCP to s_server, set up for the scripted client.
struct SecurePeer {
  SecurePeer(const TlsCase& c, const std::string& certificate = "rsa")
      : Server(certificate, c.ServerArgs),
        Socket(nullptr, nullptr, "", "127.0.0.1", Server.Port, ivIPv4) {
    CA.ImportFromFile(securetest::PKI()->Path("ca.pem"));
    Hello.GetOrAdd<TTLSServerNameExtension>()->ServerNames = {"localhost"};
    if (c.Protocol == spTls13) {
      Hello.GetOrAdd<TTLSSupportedVersionsExtension>()->Versions = TQsSSLProtocols{spTls13};
      Hello.GetOrAdd<TTLSSupportedGroupsExtension>()->AddGroup(kex_x25519);
      Hello.GetOrAdd<TTLSKeyShareExtension>()->AddGroup(kex_x25519);
    } else {
      Hello.GetOrAdd<TTLSExtendedMasterSecretExtension>();
    }
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    TQsSecurityOptions options;
    options.Protocols = TQsSSLProtocols{c.Protocol};
    options.CipherSuites = {c.Suite};
    options.ClientHelloExtensions = &Hello;
    options.CACertificate = &CA;
    Socket.SetOptions(options);
    Socket.SetTimeout(10);
    Socket.SetHandshakeLayerClass(securetest::MiniClient());
  }

  securetest::Server Server;
  TQsCertificate CA;
  TTLSHelloExtensions Hello;
  TSecureSocket Socket;
};

class SecureSocketTls : public ::testing::TestWithParam<TlsCase> {
 protected:
  void SetUp() override { TLSRIG_REQUIRE_PKI(*securetest::PKI()); }
};

TEST_P(SecureSocketTls, DataBothWaysThroughTheReadLoop) {
  SecurePeer peer(GetParam());
  ASSERT_EQ(peer.Server.Error, "");
  TSecureSocket& socket = peer.Socket;
  std::atomic<int> arrivals{0};
  socket.SetOnAsyncReceive([&](void*) { ++arrivals; });
  socket.SetSecure(true);  // TLS starts with the connect
  ASSERT_NO_THROW(socket.Connect(nullptr)) << peer.Server.Log();
  ASSERT_NE(socket.GetController(), nullptr);
  EXPECT_NE(dynamic_cast<TSecureSocketController*>(socket.GetController()), nullptr);
  EXPECT_TRUE(socket.GetOptions().ReaderThreadMode);
  ASSERT_NE(socket.GetSessionInfo(), nullptr);
  EXPECT_EQ(socket.GetSessionInfo()->Protocol, GetParam().Protocol);

  for (const char* line : {"through the read loop\n", "and once more\n"}) {
    const TBytes out = Bytes(line);
    EXPECT_EQ(socket.Send(out, 0, static_cast<int>(out.size())), static_cast<int>(out.size()));
    std::string expected(line, std::strlen(line) - 1);
    expected.assign(expected.rbegin(), expected.rend());
    EXPECT_EQ(tlsrig::ReadLine(socket), expected + "\n");
  }
  if (GetParam().Protocol == spTls13) {
    // A key update asking for the server's: its answer is processed on the
    // receive thread before the reply, which opens only under the new keys.
    socket.Renegotiate();
    const TBytes out = Bytes("after the key update\n");
    socket.Send(out, 0, static_cast<int>(out.size()));
    EXPECT_EQ(tlsrig::ReadLine(socket), "etadpu yek eht retfa\n");
  }
  EXPECT_GT(arrivals.load(), 0);
  EXPECT_EQ(socket.GetLastError(), nullptr);

  // A second connect on the same object starts over with a new controller.
  socket.Close();
  EXPECT_FALSE(socket.IsConnected());
  peer.Server.Child->WaitExit(5000);
  securetest::Server again("rsa", GetParam().ServerArgs);
  ASSERT_EQ(again.Error, "");
  if (auto* tcp = dynamic_cast<TJWVioTcp*>(&socket.GetVio())) tcp->SetPort(again.Port);
  ASSERT_NO_THROW(socket.Connect(nullptr)) << again.Log();
  const TBytes out = Bytes("reconnected\n");
  socket.Send(out, 0, static_cast<int>(out.size()));
  EXPECT_EQ(tlsrig::ReadLine(socket), "detcennocer\n");
  socket.Shutdown();
  socket.Close();
  EXPECT_FALSE(socket.IsConnected());
}

TEST_P(SecureSocketTls, RefusedCertificateLeavesNoController) {
  SecurePeer peer(GetParam(), "other");
  ASSERT_EQ(peer.Server.Error, "");
  peer.Socket.SetSecure(true);
  try {
    peer.Socket.Connect(nullptr);
    ADD_FAILURE() << "a certificate for another host was accepted";
  } catch (const EQsAlertError& e) {
    EXPECT_EQ(e.ErrorCode, seInvalidSubjectName);
  }
  EXPECT_EQ(peer.Socket.GetController(), nullptr);
  const auto* kept = dynamic_cast<EQsAlertError*>(peer.Socket.GetLastError());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->ErrorCode, seInvalidSubjectName);
}

// The server's close_notify: by default it closes the controller and the
// transport; with DisableCloseSocketOnShutdownAlert the transport stays
// open and the read loop stops.
TEST_P(SecureSocketTls, CloseNotifyFromTheServer) {
  for (const bool keepSocket : {false, true}) {
    SCOPED_TRACE(keepSocket ? "DisableCloseSocketOnShutdownAlert" : "closing");
    SecurePeer peer(GetParam());
    ASSERT_EQ(peer.Server.Error, "");
    TSecureSocket& socket = peer.Socket;
    socket.GetOptions().DisableCloseSocketOnShutdownAlert = keepSocket;
    std::atomic<int> disconnects{0};
    socket.SetOnDisconnect([&](void*) { ++disconnects; });
    socket.SetSecure(true);
    ASSERT_NO_THROW(socket.Connect(nullptr)) << peer.Server.Log();
    TSecureController& controller = *socket.GetController();
    const TBytes close = Bytes("CLOSE\n");
    socket.Send(close, 0, static_cast<int>(close.size()));
    auto& handshake = dynamic_cast<securetest::ObservedMiniClient&>(controller.GetRecordLayer().GetHandshakeLayer());
    ASSERT_TRUE(tlsrig::WaitUntil([&] { return handshake.CloseNotifySeen() || controller.IsClosed(); }));
    if (keepSocket) {
      // The read loop ended without closing anything.
      EXPECT_FALSE(controller.IsClosed());
      EXPECT_TRUE(socket.IsConnected());
      EXPECT_EQ(disconnects.load(), 0);
    } else {
      EXPECT_TRUE(tlsrig::WaitUntil([&] { return !socket.IsConnected(); }));
      EXPECT_TRUE(controller.IsClosed());
      EXPECT_EQ(controller.GetLastError(), nullptr);
      EXPECT_EQ(disconnects.load(), 1);
    }
    socket.Close();
    EXPECT_FALSE(socket.IsConnected());
  }
}

INSTANTIATE_TEST_SUITE_P(OpenSSL, SecureSocketTls, ::testing::ValuesIn(TlsCases),
                         [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace qs_secure_socket_test
