// The server against our own client, for what other clients do not do on
// demand: a TLS 1.3 client's last flight in one write with its request and
// its close_notify (Finished, application data, close_notify), which must
// complete the handshake, deliver the request and then the end of the
// data; and a TLS 1.3 resumption whose hello has no signature_algorithms
// (a PSK handshake signs nothing). The server runs through the secure
// controller on loopback.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <mutex>
#include <thread>

#include "tls/ClientPeerSupport.h"
#include "tls/QsCipherSuites.h"
#include "tls/ServerPeerRig.h"

namespace {

using srvtest::PKI;

TEST(ServerCoalescedFlight, FinishedDataAndCloseNotifyInOneWrite) {
  TLSRIG_REQUIRE_PKI(*PKI());
  const auto certificate = srvtest::LoadCertificate("rsa", true);
  for (const TQsSSLCipherAlgorithm suite : {caAES_128_GCM_SHA256, caCHACHA20_POLY1305_SHA256}) {
    int port = 0;
    nettest::Fd listener = nettest::Listen(1, port);
    clientpeer::Client client(*PKI(), port, clientpeer::ClientSetup({spTls13}, {suite}));

    // Server: accept, handshake, then read until the end of the data.
    srvtest::ServerOptions server(certificate.get());
    server.Options.NewSessionTicketCount = 1;
    TQsErrorCode started = seInternalError;
    std::string received;
    int last = -1;
    std::thread serverThread([&] {
      nettest::Fd socket(tlsrig::AcceptOne(listener));
      auto controller = srvtest::ServerController(server.Options, socket.Get());
      try {
        controller->Start();
        started = seSuccess;
        TBytes buffer(256);
        int n;
        while ((n = controller->Receive(buffer, 0, static_cast<int>(buffer.size()))) > 0)
          received.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        last = n;
      } catch (const EQsError& e) {
        if (started != seSuccess) started = e.ErrorCode;
      }
    });

    // Client: its hello goes out; everything after the server's first
    // flight is held and written at once after close_notify.
    const auto send = client.Controller->OnSend;
    const auto receive = client.Controller->OnReceive;
    bool hold = false;
    TBytes held;
    client.Controller->OnSend = [&](const TBytes& buffer, int offset, int count) {
      if (!hold) return send(buffer, offset, count);
      held.insert(held.end(), buffer.begin() + offset, buffer.begin() + offset + count);
    };
    client.Controller->OnReceive = [&](TBytes& buffer, int offset, int count) {
      hold = true;
      return receive(buffer, offset, count);
    };
    ASSERT_NO_THROW(client.Controller->Start());
    client.SendText("GET / HTTP/1.0\r\n\r\n");
    client.Controller->Shutdown();
    ASSERT_FALSE(held.empty());
    send(held, 0, static_cast<int>(held.size()));

    serverThread.join();
    EXPECT_EQ(started, seSuccess) << TCipherSuites::GetInfo(suite).Code;
    EXPECT_EQ(received, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(last, 0);
  }
}

TEST(ServerOwnClient, Tls13ResumptionWithoutSignatureAlgorithms) {
  TLSRIG_REQUIRE_PKI(*PKI());
  const auto certificate = srvtest::LoadCertificate("ec", true);
  TQsSSLSessionInfo saved;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "full" : "resumed");
    int port = 0;
    nettest::Fd listener = nettest::Listen(1, port);
    clientpeer::ClientSetup setup({spTls13}, {caAES_128_GCM_SHA256});
    if (round == 1) setup.Session = &saved;
    clientpeer::Client client(*PKI(), port, setup);
    if (round == 1) client.Hello.Remove<TTLSSignatureAlgorithmsExtension>();
    srvtest::ServerOptions server(certificate.get());
    server.Options.NewSessionTicketCount = 1;
    TQsErrorCode result = seInternalError;
    std::thread serverThread([&] {
      nettest::Fd socket(tlsrig::AcceptOne(listener));
      auto controller = srvtest::ServerController(server.Options, socket.Get());
      try {
        controller->Start();
        result = seSuccess;
        const std::string line = tlsrig::ReadLine(*controller);
        tlsrig::SendText(*controller, line);
        TBytes rest(64);
        controller->Receive(rest, 0, static_cast<int>(rest.size()));
      } catch (const EQsError& e) {
        result = e.ErrorCode;
      }
    });
    ASSERT_NO_THROW(client.Controller->Start());
    client.SendText("line\n");
    EXPECT_EQ(client.ReadLine(), "line\n");
    EXPECT_EQ(client.Controller->GetPeerCertificate() == nullptr, round == 1);
    if (round == 1) {
      EXPECT_EQ(client.Hello.Find<TTLSSignatureAlgorithmsExtension>(), nullptr);
    }
    saved.Assign(&client.Controller->GetSessionInfo());
    client.Close();
    serverThread.join();
    EXPECT_EQ(result, seSuccess);
  }
}

}  // namespace
