// Record rules between our client and our server on loopback: under TLS
// 1.3 after the handshake, records that the client, with its own keys,
// protects or writes in clear as no sound peer would (an inner plaintext
// without a content type, an empty alert, a protected or clear
// change_cipher_spec, a clear alert, a fragment or a record above its
// bound, an empty handshake or alert, an inner plaintext above 2^14 + 1),
// each refused with its alert, which the client reads; padding up to the
// limit (in application data and in the client's Finished), which is taken;
// and record_size_limit, where each end's own limit bounds what it receives.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "tls/ClientPeerSupport.h"
#include "tls/ServerPeerRig.h"

namespace {

using srvtest::PKI;

struct RecordCase {
  const char* Name;
  // The bytes of the record, made with the client's write protection.
  std::function<TBytes(TRecordProtection&)> Make;
  int Alert;  // the description the server sends
};

TBytes Sealed(TRecordProtection& writer, Byte type, const TBytes& data) {
  TBytes record(data.size() + 5 + 512);
  const int size = writer.Seal(record.data(), type, 3, 3, data.data(), static_cast<int>(data.size()));
  record.resize(static_cast<std::size_t>(size));
  return record;
}

// A TLS 1.3 record whose inner plaintext is content, its type and padding
// zero bytes (padding >= 1): sealed with type 0, whose byte is the last
// zero.
TBytes Padded(TRecordProtection& writer, Byte type, const TBytes& content, std::size_t padding) {
  TBytes data(content.size() + padding, 0);
  std::copy(content.begin(), content.end(), data.begin());
  data[content.size()] = type;
  return Sealed(writer, 0, data);
}

const RecordCase RecordCases[] = {
    // Zero type and zero padding: no content type at all.
    {"InnerPlaintextAllZeros", [](TRecordProtection& w) { return Sealed(w, 0, TBytes(5, 0)); }, 10},
    // RFC 8446 5.4: no empty handshake or alert content, padded or not.
    {"EmptyAlert", [](TRecordProtection& w) { return Sealed(w, 21, {}); }, 10},
    {"EmptyPaddedAlert", [](TRecordProtection& w) { return Padded(w, 21, {}, 100); }, 10},
    {"EmptyHandshake", [](TRecordProtection& w) { return Sealed(w, 22, {}); }, 10},
    // RFC 8446 5.4: the whole inner plaintext within 2^14 + 1 bytes.
    {"InnerPlaintext16KPlus2", [](TRecordProtection& w) { return Padded(w, 23, TBytes(16384, 'x'), 1); }, 22},
    {"PaddingPastTheLimit", [](TRecordProtection& w) { return Padded(w, 23, TBytes(1, 'x'), 16384); }, 22},
    {"ProtectedChangeCipherSpec", [](TRecordProtection& w) { return Sealed(w, 20, {1}); }, 10},
    {"ClearChangeCipherSpec", [](TRecordProtection&) { return TBytes{20, 3, 3, 0, 1, 1}; }, 10},
    {"ClearAlert", [](TRecordProtection&) { return TBytes{21, 3, 3, 0, 2, 1, 0}; }, 10},
    {"FragmentAbove16K", [](TRecordProtection& w) { return Sealed(w, 23, TBytes(16385, 'x')); }, 22},
    {"RecordAbove16KPlus256",
     [](TRecordProtection&) {
       TBytes record = {23, 3, 3, 0x41, 0x01};  // 2^14 + 257
       record.resize(5 + 16641, 0x55);
       return record;
     },
     22},
};

class Tls13RecordRules : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Tls13RecordRules, RefusedWithTheAlert) {
  const RecordCase& c = GetParam();
  TLSRIG_REQUIRE_PKI(*PKI());
  const auto certificate = srvtest::LoadCertificate("ec", true);
  int port = 0;
  nettest::Fd listener = nettest::Listen(1, port);
  clientpeer::Client client(*PKI(), port, clientpeer::ClientSetup({spTls13}, {caAES_128_GCM_SHA256}));

  srvtest::ServerOptions server(certificate.get());
  TQsErrorCode failure = seSuccess;
  std::thread serverThread([&] {
    nettest::Fd socket(tlsrig::AcceptOne(listener));
    auto controller = srvtest::ServerController(server.Options, socket.Get());
    try {
      // The bad record may come in the same read as the client's Finished.
      controller->Start();
      TBytes buffer(64);
      while (controller->Receive(buffer, 0, static_cast<int>(buffer.size())) > 0) {
      }
    } catch (const EQsError& e) {
      failure = e.ErrorCode;
    }
  });
  ASSERT_NO_THROW(client.Controller->Start());
  client.SendText("first\n");
  const TBytes record = c.Make(client.Controller->GetRecordLayer().WriteProtection());
  ASSERT_EQ(send(client.Socket.Get(), record.data(), record.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(record.size()));
  std::string error;
  try {
    TBytes buffer(64);
    while (client.Controller->Receive(buffer, 0, static_cast<int>(buffer.size())) > 0) {
    }
  } catch (const EQsError& e) {
    error = e.what();
  }
  serverThread.join();
  EXPECT_NE(failure, seSuccess);
  EXPECT_EQ(error, "The other side has sent a failure alert: [" + std::to_string(c.Alert) + "]");
}

INSTANTIATE_TEST_SUITE_P(Server, Tls13RecordRules, ::testing::ValuesIn(RecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.Name); });

// Padding up to the limit is taken (RFC 8446 5.4): application data whose
// inner plaintext fills 2^14 + 1 bytes, an empty application-data record of
// padding only, and content up to 2^14 with its type byte; the server reads
// exactly the content.
TEST(Tls13RecordPadding, PaddedRecordsUpToTheLimitAreTaken) {
  TLSRIG_REQUIRE_PKI(*PKI());
  const auto certificate = srvtest::LoadCertificate("ec", true);
  const struct {
    const char* Name;
    TBytes Content;
    std::size_t Padding;
  } cases[] = {
      {"a line padded to 2^14 + 1", {'a', 'b', '\n'}, 16385 - 4},
      {"padding only", {}, 16384},
      {"2^14 - 1 bytes, one zero of padding", TBytes(16383, 'y'), 1},
      {"one byte, one zero of padding", {'z'}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int port = 0;
    nettest::Fd listener = nettest::Listen(1, port);
    clientpeer::Client client(*PKI(), port, clientpeer::ClientSetup({spTls13}, {caAES_128_GCM_SHA256}));
    srvtest::ServerOptions server(certificate.get());
    std::string received;
    std::thread serverThread([&] {
      nettest::Fd socket(tlsrig::AcceptOne(listener));
      auto controller = srvtest::ServerController(server.Options, socket.Get());
      try {
        controller->Start();
        TBytes buffer(4096);
        while (received.find("end\n") == std::string::npos) {
          const int n = controller->Receive(buffer, 0, static_cast<int>(buffer.size()));
          if (n <= 0) break;
          received.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
      } catch (const EQsError& e) {
        ADD_FAILURE() << "server: " << e.what();
      }
    });
    ASSERT_NO_THROW(client.Controller->Start());
    const TBytes record = Padded(client.Controller->GetRecordLayer().WriteProtection(), 23, c.Content, c.Padding);
    ASSERT_EQ(send(client.Socket.Get(), record.data(), record.size(), MSG_NOSIGNAL), static_cast<ssize_t>(record.size()));
    client.SendText("end\n");
    serverThread.join();
    EXPECT_EQ(received, std::string(c.Content.begin(), c.Content.end()) + "end\n");
  }
}

// A client Finished padded up to the limit completes the handshake and is
// answered; one byte more is record_overflow.
TEST(Tls13RecordPadding, PaddedFinishedIsAnswered) {
  TLSRIG_REQUIRE_PKI(*PKI());
  const auto certificate = srvtest::LoadCertificate("rsa", true);
  const int finishedLength = 4 + 32;  // TLS_AES_128_GCM_SHA256
  const struct {
    int Padding;
    bool Answered;
  } cases[] = {{1, true}, {1000, true}, {16385 - 1 - finishedLength, true}, {16385 - finishedLength, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Padding);
    srvtest::ServerOptions server(certificate.get());
    TTLSHelloExtensions hello;
    hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    hello.GetOrAdd<TTLSSupportedVersionsExtension>()->Versions = TQsSSLProtocols{spTls13};
    hello.GetOrAdd<TTLSSupportedGroupsExtension>()->AddGroup(kex_x25519);
    hello.GetOrAdd<TTLSKeyShareExtension>()->AddGroup(kex_x25519);
    const srvtest::MiniClientRun run = srvtest::RunMiniClient(
        server.Options, spTls13, caAES_128_GCM_SHA256, hello,
        [&c](minitls::TMiniClientHandshake& h) { h.FinishedPadding = c.Padding; });
    if (c.Answered) {
      EXPECT_EQ(run.ServerResult, seSuccess);
      EXPECT_EQ(run.Line, "hello\n") << run.ClientError;
    } else {
      EXPECT_EQ(run.ServerResult, seInvalidMessageLength);
      EXPECT_EQ(run.ClientError, "The other side has sent a failure alert: [22]");
    }
  }
}

// The client announces 2^14 (+1 under TLS 1.3), the server a small limit
// of its own: the server announces its own, each end sends within the
// other's, and records up to the client's limit reach the client.
TEST(RecordSizeLimit, EachEndsLimitBoundsWhatItReceives) {
  TLSRIG_REQUIRE_PKI(*PKI());
  const auto certificate = srvtest::LoadCertificate("ec", true);
  struct Case {
    TQsSSLProtocol Protocol;
    TQsSSLCipherAlgorithm Suite;
    int ClientLimit;
  };
  for (const Case& c : {Case{spTls13, caAES_128_GCM_SHA256, 16385}, Case{spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, 16384}}) {
    SCOPED_TRACE(c.Protocol == spTls13 ? "TLS 1.3" : "TLS 1.2");
    const int tls13 = c.Protocol == spTls13 ? 1 : 0;
    int port = 0;
    nettest::Fd listener = nettest::Listen(1, port);
    clientpeer::Client client(*PKI(), port, clientpeer::ClientSetup({c.Protocol}, {c.Suite}));
    client.Hello.GetOrAdd<TTLSRecordSizeLimitExtension>()->SetRecordSizeLimit(c.ClientLimit);
    srvtest::ServerOptions server(certificate.get());
    server.Options.RecordSizeLimit = 600;
    const std::string big(12000, 'b');
    std::string received;
    int serverWrite = 0, serverOwn = 0;
    std::thread serverThread([&] {
      nettest::Fd socket(tlsrig::AcceptOne(listener));
      auto controller = srvtest::ServerController(server.Options, socket.Get());
      try {
        controller->Start();
        serverWrite = controller->GetRecordLayer().MaxFragmentLength;
        serverOwn = controller->GetRecordLayer().OwnRecordSizeLimit;
        TBytes buffer(4096);
        while (received.size() < big.size()) {
          const int n = controller->Receive(buffer, 0, static_cast<int>(buffer.size()));
          if (n <= 0) break;
          received.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
        tlsrig::SendText(*controller, big + "\n");
        TBytes rest(64);
        controller->Receive(rest, 0, static_cast<int>(rest.size()));
      } catch (const EQsError& e) {
        ADD_FAILURE() << "server: " << e.what();
      }
    });
    ASSERT_NO_THROW(client.Controller->Start());
    EXPECT_EQ(client.Controller->GetRecordLayer().MaxFragmentLength, 600 - tls13);
    EXPECT_EQ(client.Controller->GetRecordLayer().OwnRecordSizeLimit, c.ClientLimit);
    client.SendText(big);
    std::string line;
    ASSERT_NO_THROW(line = client.ReadLine());
    EXPECT_EQ(line, big + "\n");
    client.Close();
    serverThread.join();
    EXPECT_EQ(received, big);
    EXPECT_EQ(serverWrite, std::min(c.ClientLimit - tls13, 16384));
    EXPECT_EQ(serverOwn, 600);
  }
}

}  // namespace
