// Peers that keep a connection busy without moving it on, over a socket
// pair against the engine's own other end: one that floods warning alerts
// or empty records after the handshake (either end, TLS 1.0 to 1.3) is cut
// off with unexpected_message within a few records, long before its flood
// ends; and a server that trickles its answer is cut off by the client's
// handshake limit (ClientHandshakeTimeoutMs), which ends with the
// handshake; a peer that says nothing at all is cut off by either end's
// handshake limit, not by the transport's read time-out.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/QsVioTcp.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsSecureSocket.h"
#include "tls/ServerPeerRig.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_idle_peer_test {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Client options for one version and suite, trusting any certificate.
struct ClientOptions {
  ClientOptions(TQsSSLProtocol protocol, TQsSSLCipherAlgorithm suite) {
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Options.ConnectionEnd = ceClient;
    Options.Protocols = TQsSSLProtocols{protocol};
    Options.CipherSuites = {suite};
    Options.ClientHelloExtensions = &Hello;
    Options.ServerHelloExtensions = &Received;
    Options.TrustRemoteCertificate = true;
  }
  TTLSHelloExtensions Hello, Received;
  TQsSecurityOptions Options;
};

// A client and a server controller over a socket pair, after their
// handshake. A blocking read sees a closed transport after ten quiet
// seconds.
struct EstablishedPair {
  EstablishedPair(TQsCertificate* certificate, TQsSSLProtocol protocol, TQsSSLCipherAlgorithm suite)
      : Server(certificate), Client(protocol, suite) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    ServerSocket = nettest::Fd(fds[0]);
    ClientSocket = nettest::Fd(fds[1]);
    Server.Options.Protocols = TQsSSLProtocols{protocol};
    ServerSide = srvtest::ServerController(Server.Options, ServerSocket.Get());
    ClientSide = std::make_unique<TSecureController>(Client.Options, CreateClientHandshakeLayer);
    tlsrig::AttachToSocket(*ClientSide, ClientSocket.Get(), 10000);
    std::string serverError;
    std::thread server([&] {
      try {
        ServerSide->Start();
      } catch (const EQsError& e) {
        serverError = e.what();
      }
    });
    try {
      ClientSide->Start();
      Ready = true;
    } catch (const EQsError& e) {
      ADD_FAILURE() << "client: " << e.what();
    }
    server.join();
    if (!serverError.empty()) {
      ADD_FAILURE() << "server: " << serverError;
      Ready = false;
    }
  }

  srvtest::ServerOptions Server;
  ClientOptions Client;
  nettest::Fd ServerSocket, ClientSocket;
  std::unique_ptr<TSecureController> ServerSide, ClientSide;
  bool Ready = false;
};

class IdlePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    TLSRIG_REQUIRE_PKI(*srvtest::PKI());
    Certificate = srvtest::LoadCertificate("rsa", true);
  }
  std::unique_ptr<TQsCertificate> Certificate;
};

// A flood from either end of an established connection: the reading end
// refuses the fifth warning alert or the 33rd empty record in a row with
// unexpected_message, within seconds, while the flood would go on for a
// minute (before, the reader took every record for as long as they came:
// a core busy for the whole flood). The flooding end then reads the alert.
TEST_F(IdlePeer, FloodAfterTheHandshakeIsCutOff) {
  const struct {
    const char* Name;
    TQsSSLProtocol Protocol;
    TQsSSLCipherAlgorithm Suite;
  } versions[] = {{"TLS 1.0", spTls1, caECDHE_RSA_AES_128_CBC_SHA},
                  {"TLS 1.2", spTls12, caECDHE_RSA_AES_128_GCM_SHA256},
                  {"TLS 1.3", spTls13, caAES_128_GCM_SHA256}};
  const struct {
    const char* Name;
    TQsContentType Type;
    TBytes Fragment;
    const char* Message;
  } floods[] = {{"user_canceled", ctAlert, {1, 90}, "5 warning alerts"},
                {"empty application data", ctApplicationData, {}, "33 empty records"}};
  for (const auto& v : versions) {
    for (const auto& f : floods) {
      for (const bool fromServer : {false, true}) {
        SCOPED_TRACE(std::string(f.Name) + (fromServer ? " from the server, " : " from the client, ") + v.Name);
        EstablishedPair pair(Certificate.get(), v.Protocol, v.Suite);
        ASSERT_TRUE(pair.Ready);
        TSecureController& flooder = fromServer ? *pair.ServerSide : *pair.ClientSide;
        TSecureController& reader = fromServer ? *pair.ClientSide : *pair.ServerSide;
        const int flooderFd = fromServer ? pair.ServerSocket.Get() : pair.ClientSocket.Get();
        // The flood writes while the reader reads; once the test stops it,
        // what the reader no longer takes is dropped, so the flooder never
        // blocks and stays open to read the reader's alert.
        std::atomic<bool> stop{false};
        flooder.OnSend = [&stop, flooderFd](const TBytes& buffer, int offset, int count) {
          for (int sent = 0; sent < count && !stop;) {
            pollfd p{flooderFd, POLLOUT, 0};
            if (poll(&p, 1, 20) != 1) continue;
            const ssize_t n = send(flooderFd, buffer.data() + offset + sent, static_cast<std::size_t>(count - sent),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<int>(n);
          }
        };
        long long records = 0;
        std::thread flood([&] {
          const Byte none = 0;
          const auto start = Clock::now();
          while (!stop && SecondsSince(start) < 60) {
            flooder.GetRecordLayer().Write(f.Fragment.empty() ? &none : f.Fragment.data(),
                                           static_cast<int>(f.Fragment.size()), f.Type);
            flooder.FlushOutput();
            ++records;
          }
        });
        const auto start = Clock::now();
        TBytes buffer(64);
        try {
          reader.Receive(buffer, 0, 64);
          ADD_FAILURE() << "the flood was taken";
        } catch (const EQsError& e) {
          EXPECT_EQ(e.ErrorCode, seUnexpectedPacketType) << e.what();
          EXPECT_EQ(std::string(e.what()), std::string("Protocol error: unexpected packet type: ") + f.Message +
                                               " in a row");
        }
        const double seconds = SecondsSince(start);
        stop = true;
        flood.join();
        // A generous bound: the flood itself lasts a minute.
        EXPECT_LT(seconds, 20.0) << records << " records";
        try {
          flooder.Receive(buffer, 0, 64);
          ADD_FAILURE() << "no alert came";
        } catch (const EQsError& e) {
          EXPECT_EQ(e.ErrorCode, seFailureAlert) << e.what();
          EXPECT_NE(std::string(e.what()).find("[10]"), std::string::npos) << e.what();  // unexpected_message
        }
      }
    }
  }
}

// A ServerHello for a client offering TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
// (no extensions), then the header of a Certificate message of 16 KiB, in
// clear records: what a server trickling its answer sends first.
TBytes TrickledAnswer() {
  TBytes hello = {2, 0, 0, 38, 3, 3};
  hello.resize(hello.size() + 32, 0x5A);
  hello.insert(hello.end(), {0, 0xC0, 0x2F, 0});
  TBytes out = {22, 3, 3, 0, static_cast<Byte>(hello.size())};
  out.insert(out.end(), hello.begin(), hello.end());
  out.insert(out.end(), {22, 3, 3, 0x40, 0x04, 11, 0, 0x40, 0x00});
  return out;
}

// The client's first handshake has an overall limit
// (ClientHandshakeTimeoutMs, one minute by default): a server that
// trickles its answer a byte at a time, each well inside the read
// time-out, for a minute is cut off with seTimeoutSession once the limit
// has passed (before, the client waited as long as bytes came); the limit
// ends with the handshake, so data that comes after it is read as usual.
TEST_F(IdlePeer, ClientHandshakeHasAnOverallLimit) {
  EXPECT_EQ(TQsSecurityOptions().ClientHandshakeTimeoutMs, 60000);
  {
    SCOPED_TRACE("a trickled answer, limited");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    nettest::Fd serverSocket(fds[0]), clientSocket(fds[1]);
    ClientOptions client(spTls12, caECDHE_RSA_AES_128_GCM_SHA256);
    client.Options.ClientHandshakeTimeoutMs = 300;
    TSecureController controller(client.Options, CreateClientHandshakeLayer);
    tlsrig::AttachToSocket(controller, clientSocket.Get(), 5000);
    std::atomic<bool> stop{false};
    std::thread server([&] {
      const int fd = serverSocket.Get();
      Byte hello[512];
      if (recv(fd, hello, sizeof hello, 0) <= 0) return;  // the ClientHello
      const TBytes answer = TrickledAnswer();
      const auto start = Clock::now();
      for (std::size_t i = 0; !stop && SecondsSince(start) < 60; ++i) {
        const Byte b = i < answer.size() ? answer[i] : 0x30;  // then the certificates, a byte at a time
        if (send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const auto start = Clock::now();
    TQsErrorCode error = seSuccess;
    try {
      controller.Start();
    } catch (const EQsError& e) {
      error = e.ErrorCode;
    }
    const double seconds = SecondsSince(start);
    stop = true;
    server.join();
    EXPECT_EQ(error, seTimeoutSession);
    EXPECT_LT(seconds, 20.0);  // a generous bound: the trickle lasts a minute
  }
  {
    SCOPED_TRACE("a prompt handshake, data after the limit");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    nettest::Fd serverSocket(fds[0]), clientSocket(fds[1]);
    srvtest::ServerOptions serverOptions(Certificate.get());
    auto server = srvtest::ServerController(serverOptions.Options, serverSocket.Get());
    ClientOptions client(spTls13, caAES_128_GCM_SHA256);
    // A limit that a handshake under the sanitizers on a loaded machine
    // keeps well within; the data comes after it.
    client.Options.ClientHandshakeTimeoutMs = 3000;
    TSecureController controller(client.Options, CreateClientHandshakeLayer);
    tlsrig::AttachToSocket(controller, clientSocket.Get(), 10000);
    std::thread serverThread([&] {
      try {
        server->Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        tlsrig::SendText(*server, "late data\n");
      } catch (const EQsError& e) {
        ADD_FAILURE() << "server: " << e.what();
      }
    });
    std::string line;
    try {
      controller.Start();
      line = tlsrig::ReadLine(controller);
    } catch (const EQsError& e) {
      ADD_FAILURE() << "client: " << e.what();
    }
    serverThread.join();
    EXPECT_EQ(line, "late data\n");
  }
}

// A peer that connects (or accepts) and then says nothing holds neither
// end's first handshake past its limit, however long the transport's read
// time-out: through TSecureSocket over TCP with a read time-out of 100 s,
// a client (ClientHandshakeTimeoutMs) facing a silent server and a server
// (HandshakeTimeoutMs) facing a silent client both fail with
// seTimeoutSession at the limit (before, each waited for the read
// time-out: some 100 s). Signals that interrupt the waiting thread (a
// handler without SA_RESTART, as interpreters install) change nothing.
void IgnoreSignal(int) {}

TEST_F(IdlePeer, SilentPeerIsCutOffAtTheHandshakeLimitAtBothEnds) {
  constexpr int LimitMs = 1500;
  constexpr int ReadTimeoutSeconds = 100;
  struct sigaction quiet {}, saved {};
  quiet.sa_handler = IgnoreSignal;
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &saved), 0);
  const struct {
    const char* Name;
    bool ServerEnd, Signals;
  } cases[] = {{"client end, silent server", false, false},
               {"server end, silent client", true, false},
               {"client end, signals while it waits", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJWVioTcp listener;
    int plainPort = 0;
    nettest::Fd plainListener, silent;
    std::unique_ptr<TSecureSocket> socket;
    srvtest::ServerOptions server(Certificate.get());
    ClientOptions client(spTls13, caAES_128_GCM_SHA256);
    if (c.ServerEnd) {
      listener.SetBindAddress("127.0.0.1");
      listener.SetPort(0);
      listener.Bind();
      listener.Listen(1);
      silent = nettest::ConnectTo(listener.GetLocalPort());  // connects, then says nothing
      ASSERT_GE(silent.Get(), 0);
      int handle = -1;
      std::unique_ptr<TSockAddr> address;
      listener.Accept(handle, address);
      ASSERT_GE(handle, 0);
      socket = std::make_unique<TSecureSocket>(listener.CreateAccepted(handle, std::move(address)));
      server.Options.HandshakeTimeoutMs = LimitMs;
      socket->SetOptions(server.Options);
    } else {
      plainListener = nettest::Listen(1, plainPort);
      ASSERT_GE(plainListener.Get(), 0);
      socket = std::make_unique<TSecureSocket>(nullptr, nullptr, "", "127.0.0.1", plainPort, ivIPv4);
      client.Options.ClientHandshakeTimeoutMs = LimitMs;
      socket->SetOptions(client.Options);
    }
    socket->SetTimeout(ReadTimeoutSeconds);
    if (!c.ServerEnd) {
      socket->Connect(nullptr);
      silent = nettest::Fd(accept(plainListener.Get(), nullptr, nullptr));  // accepts, then says nothing
      ASSERT_GE(silent.Get(), 0);
    }
    TQsErrorCode error = seSuccess;
    double seconds = 0;
    std::atomic<bool> done{false};
    std::thread handshake([&] {
      const auto start = Clock::now();
      try {
        socket->SetSecure(true);
      } catch (const EQsError& e) {
        error = e.ErrorCode;
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message;  // such as the read time-out's socket error
      }
      seconds = SecondsSince(start);
      done = true;
    });
    while (c.Signals && !done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done) pthread_kill(handshake.native_handle(), SIGUSR1);
    }
    handshake.join();
    EXPECT_EQ(error, seTimeoutSession);
    EXPECT_FALSE(socket->GetIsSecure());
    EXPECT_EQ(socket->GetController(), nullptr);
    EXPECT_GE(seconds, LimitMs / 1000.0);
    // Generous for a loaded machine, and far from the read time-out.
    EXPECT_LT(seconds, LimitMs / 1000.0 + 5);
  }
  sigaction(SIGUSR1, &saved, nullptr);
}

}  // namespace

}  // namespace qs_idle_peer_test
