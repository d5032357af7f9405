// The TLS 1.3 server against scripted clients that break the rules for the
// records of a handshake message, with what the server sends in answer
// read off the wire: a KeyUpdate split over two records with application
// data (or another record) between them must be refused with one
// unexpected_message (RFC 8446 5.1), while the same KeyUpdate split with
// nothing between, or followed by data, is taken; a client Finished that is
// malformed (longer than its verify_data, in one record or spanning
// several) or whose record is padded beyond the limit draws exactly one
// fatal alert (RFC 8446 6.2), of the right kind.
#include <gtest/gtest.h>


#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "tls/ClientPeerSupport.h"
#include "tls/QsCipherSuites.h"
#include "tls/ServerPeerRig.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_tls13_message_records_test {

namespace {

using srvtest::PKI;

// The records in bytes (whole ones; a cut last one is dropped), as (type,
// length) pairs.
std::vector<std::pair<int, int>> Records(const TBytes& bytes) {
  std::vector<std::pair<int, int>> records;
  for (std::size_t at = 0; at + 5 <= bytes.size();) {
    const int length = bytes[at + 3] << 8 | bytes[at + 4];
    if (at + 5 + static_cast<std::size_t>(length) > bytes.size()) break;
    records.emplace_back(bytes[at], length);
    at += 5 + static_cast<std::size_t>(length);
  }
  return records;
}

// A server controller on an accepted socket that records what it sends
// once Watching is set; after its handshake it echoes lines until the
// connection fails or ends.
class TWatchedServer {
 public:
  explicit TWatchedServer(TQsCertificate* certificate) : Server(certificate) {
    Server.Options.Protocols = TQsSSLProtocols{spTls13};
    Listener = nettest::Listen(1, Port);
  }
  ~TWatchedServer() {
    if (Thread.joinable()) Thread.join();
  }

  void Run() {
    Thread = std::thread([this] {
      nettest::Fd socket(tlsrig::AcceptOne(Listener));
      auto controller = srvtest::ServerController(Server.Options, socket.Get());
      const auto send = controller->OnSend;
      controller->OnSend = [this, send](const TBytes& buffer, int offset, int count) {
        if (Watching) {
          std::lock_guard<std::mutex> g(Lock);
          Sent.insert(Sent.end(), buffer.begin() + offset, buffer.begin() + offset + count);
        }
        send(buffer, offset, count);
      };
      try {
        controller->Start();
        Started = true;
        for (;;) {
          const std::string line = tlsrig::ReadLine(*controller);
          if (line.empty()) break;
          tlsrig::SendText(*controller, line);
        }
      } catch (const EQsError& e) {
        Error = e.ErrorCode;
      }
    });
  }
  void Join() { Thread.join(); }
  TBytes Watched() {
    std::lock_guard<std::mutex> g(Lock);
    return Sent;
  }

  srvtest::ServerOptions Server;
  nettest::Fd Listener;
  int Port = 0;
  std::thread Thread;
  std::atomic<bool> Watching{false};
  std::atomic<bool> Started{false};
  TQsErrorCode Error = seSuccess;
  std::mutex Lock;
  TBytes Sent;
};

// The failure alert a controller raised when the peer's alert arrived: its
// description, or -1.
int PeerAlert(const std::function<void()>& read) {
  try {
    read();
  } catch (const EQsError& e) {
    if (e.ErrorCode != seFailureAlert) return -1;
    const std::string text = e.what();
    const std::size_t open = text.rfind('[');
    return open == std::string::npos ? -1 : std::atoi(text.c_str() + open + 1);
  }
  return -1;
}

// One record of a type as the client writes it.
struct TPiece {
  TQsContentType Type;
  TBytes Bytes;
};

// Our client with one scripted step: records as given, among them a
// KeyUpdate (update_not_requested, five octets of handshake content);
// once its last octet is out the write keys move on, as after any
// KeyUpdate the client sends.
class TSplittingClient : public TClientHandshakeLayer {
 public:
  using TClientHandshakeLayer::TClientHandshakeLayer;
  void SendPieces(const std::vector<TPiece>& pieces) {
    TStateLock guard(RecordLayer);
    std::size_t handshake = 0;
    for (const TPiece& piece : pieces) {
      RecordLayer.Write(piece.Bytes.data(), static_cast<int>(piece.Bytes.size()), piece.Type);
      if (piece.Type != ctHandshake) continue;
      handshake += piece.Bytes.size();
      if (handshake != 5) continue;
      ProtocolService->UpdateClientTrafficSecret();
      ActivateKeys(cpLocal);
    }
  }
};

// KeyUpdate (update_not_requested) as the client writes it, in the pieces
// given, with records of other types between them.
TEST(Tls13MessageRecords, RecordsBetweenTheFragmentsOfAKeyUpdateAreRefused) {
  TLSRIG_REQUIRE_PKI(*PKI());
  const auto certificate = srvtest::LoadCertificate("ec", true);
  const TBytes keyUpdate = {24, 0, 0, 1, 0};
  const struct Case {
    const char* Name;
    std::vector<TPiece> Pieces;
    bool Refused;
  } cases[] = {
      {"data between the fragments",
       {{ctHandshake, {24, 0, 0}}, {ctApplicationData, {'x', '\n'}}, {ctHandshake, {1, 0}}},
       true},
      {"data between the header's bytes",
       {{ctHandshake, {24}}, {ctApplicationData, {'x'}}, {ctHandshake, {0, 0, 1, 0}}},
       true},
      {"a warning alert between the fragments",
       {{ctHandshake, {24, 0, 0, 1}}, {ctAlert, {1, 90}}, {ctHandshake, {0}}},
       true},
      {"fragments back to back", {{ctHandshake, {24, 0}}, {ctHandshake, {0, 1, 0}}}, false},
      {"whole, then data", {{ctHandshake, keyUpdate}, {ctApplicationData, {'x', '\n'}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWatchedServer server(certificate.get());
    server.Run();
    clientpeer::Client client(*PKI(), server.Port, clientpeer::ClientSetup({spTls13}, {caAES_128_GCM_SHA256}));
    client.Controller = std::make_unique<TSecureController>(client.Options, [](TRecordLayer& r, TQsSecurityOptions& o) {
      return std::unique_ptr<THandshakeLayer>(std::make_unique<TSplittingClient>(r, o));
    });
    tlsrig::AttachToSocket(*client.Controller, client.Socket.Get(), 10000);
    ASSERT_NO_THROW(client.Controller->Start());
    client.SendText("ready\n");
    ASSERT_EQ(client.ReadLine(), "ready\n");
    server.Watching = true;
    static_cast<TSplittingClient&>(client.Controller->GetRecordLayer().GetHandshakeLayer()).SendPieces(c.Pieces);
    client.Controller->FlushOutput();
    if (c.Refused) {
      EXPECT_EQ(PeerAlert([&] { client.ReadLine(); }), 10);  // unexpected_message
      server.Join();
      EXPECT_EQ(server.Error, seUnexpectedPacketType);
      EXPECT_EQ(Records(server.Watched()).size(), 1u) << "one alert, nothing else";
    } else {
      // The data among the pieces, then a line under the new keys, come
      // back.
      client.SendText("after\n");
      std::string expected, echoed;
      for (const TPiece& piece : c.Pieces)
        if (piece.Type == ctApplicationData) expected.append(piece.Bytes.begin(), piece.Bytes.end());
      expected += "after\n";
      while (echoed.size() < expected.size()) {
        const std::string line = client.ReadLine();
        if (line.empty()) break;
        echoed += line;
      }
      EXPECT_EQ(echoed, expected);
      client.Close();
      server.Join();
      EXPECT_EQ(server.Error, seSuccess);
    }
  }
}

// The client's Finished, malformed or padded beyond the record limit: one
// fatal alert of the kind the fault calls for, then nothing.
TEST(Tls13MessageRecords, MalformedFinishedDrawsOneAlert) {
  TLSRIG_REQUIRE_PKI(*PKI());
  const auto certificate = srvtest::LoadCertificate("rsa", true);
  const int finishedLength = 4 + 32;  // TLS_AES_128_GCM_SHA256
  const std::function<void(TBytes&)> none;
  auto padded = [](std::size_t octets, Byte value, bool left) {
    return std::function<void(TBytes&)>([=](TBytes& body) {
      body.insert(left ? body.begin() : body.end(), octets, value);
    });
  };
  const struct Case {
    const char* Name;
    int RecordPadding;  // zero octets after the content type of its record
    std::function<void(TBytes&)> Alter;
    int Alert;
    TQsErrorCode Error;
  } cases[] = {
      {"record padded one past the limit", 16385 - finishedLength, none, 22, seInvalidMessageLength},
      {"record longer than any record may be", 16385 - finishedLength + 400, none, 22, seInvalidMessageLength},
      {"one octet too long", 0, padded(1, 0, false), 50, seInvalidMessage},
      {"one octet too long in front", 0, padded(1, 0xFF, true), 50, seInvalidMessage},
      {"a record's worth too long", 0, padded(16384, 0, false), 50, seInvalidMessage},
      {"message one past a record", 0, padded(16385 - finishedLength, 0, false), 50, seInvalidMessage},
      {"several records too long", 0, padded(70000, 0xFF, false), 50, seInvalidMessage},
      {"longer than any handshake message may be", 0, padded(THandshakeLayer::MaxHandshakeMessageLength, 0, false),
       50, seInvalidMessageLength},
      {"one octet short", 0, [](TBytes& body) { body.pop_back(); }, 50, seInvalidMessage},
      {"empty", 0, [](TBytes& body) { body.clear(); }, 50, seInvalidMessage},
      {"one bit wrong", 0, [](TBytes& body) { body[7] ^= 0x10; }, 51, seHashVerificationNotCorrespond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    srvtest::ServerOptions server(certificate.get());
    server.Options.Protocols = TQsSSLProtocols{spTls13};
    TTLSHelloExtensions hello;
    hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    hello.GetOrAdd<TTLSSupportedVersionsExtension>()->Versions = TQsSSLProtocols{spTls13};
    hello.GetOrAdd<TTLSSupportedGroupsExtension>()->AddGroup(kex_x25519);
    hello.GetOrAdd<TTLSKeyShareExtension>()->AddGroup(kex_x25519);
    const srvtest::MiniClientRun run =
        srvtest::RunMiniClient(server.Options, spTls13, caAES_128_GCM_SHA256, hello, [&c](minitls::TMiniClientHandshake& h) {
          h.FinishedPadding = c.RecordPadding;
          h.AlterFinished = c.Alter;
        });
    EXPECT_EQ(run.ClientError, "The other side has sent a failure alert: [" + std::to_string(c.Alert) + "]");
    EXPECT_EQ(run.ServerResult, c.Error);
    const auto records = Records(run.ServerAnswer);
    EXPECT_EQ(records.size(), 1u) << "alerts sent: " << records.size();
    if (!records.empty()) {
      EXPECT_EQ(records[0].first, 23);          // protected
      EXPECT_EQ(records[0].second, 2 + 1 + 16);  // one alert under AES-128-GCM
    }
  }
}

}  // namespace

}  // namespace qs_tls13_message_records_test
