// The client handshake against openssl s_server (OpenSSL 3.0) on loopback,
// through the secure controller over TCP: TLS 1.3 with the usual groups and
// suites and with a HelloRetryRequest, TLS 1.2 ECDHE, DHE and RSA key
// exchanges with AEAD and CBC suites, TLS 1.1 and 1.0, a client
// certificate, resumption by TLS 1.2 ticket and by TLS 1.3 PSK, key
// updates from both ends and a renegotiation the server asks for. Each
// connection exchanges data both ways and ends with close_notify.
#include <gtest/gtest.h>

#include "tls/ClientPeerSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_client_handshake_peer_test {

namespace {

using clientpeer::Client;
using clientpeer::ClientSetup;
using tlsrig::TPeerServer;

struct PeerCase {
  const char* Name;
  TQsSSLProtocols Protocols;
  std::vector<TQsSSLCipherAlgorithm> Suites;
  std::vector<TQsKExNamedGroupType> Groups;  // empty: the handshake's defaults
  const char* Certificate;                   // rsa or ec
  std::vector<std::string> ServerArgs;
  TQsSSLProtocol Protocol;                   // expected
  TQsSSLCipherAlgorithm Suite;               // expected
  // After a HelloRetryRequest: the one group the second ClientHello offers.
  int RetryGroup = -1;
};

const TQsSSLProtocols Tls12And13{spTls12, spTls13};

const PeerCase Cases[] = {
    {"Tls13X25519Aes128", Tls12And13, {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256}, {}, "rsa",
     {"-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "X25519"}, spTls13, caAES_128_GCM_SHA256},
    {"Tls13P256Aes256Ecdsa", {spTls13}, {caAES_256_GCM_SHA384}, {kex_secp256r1}, "ec",
     {"-ciphersuites", "TLS_AES_256_GCM_SHA384", "-groups", "P-256"}, spTls13, caAES_256_GCM_SHA384},
    {"Tls13ChaCha20", {spTls13}, {caCHACHA20_POLY1305_SHA256}, {}, "rsa",
     {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, spTls13, caCHACHA20_POLY1305_SHA256},
    {"Tls13HelloRetryP384", {spTls13}, {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384}, {}, "rsa",
     {"-groups", "P-384"}, spTls13, caAES_128_GCM_SHA256, kex_secp384r1},
    {"Tls13HelloRetryFfdhe2048", Tls12And13, {caAES_256_GCM_SHA384}, {}, "ec", {"-groups", "ffdhe2048"}, spTls13,
     caAES_256_GCM_SHA384, kex_ffDHE2048},
    {"Tls12FromTls13Client", Tls12And13, {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256}, {}, "rsa",
     {"-tls1_2"}, spTls12, caECDHE_RSA_AES_128_GCM_SHA256},
    {"Tls12EcdheRsaGcm", {spTls12}, {caECDHE_RSA_AES_256_GCM_SHA384}, {}, "rsa", {"-tls1_2"}, spTls12,
     caECDHE_RSA_AES_256_GCM_SHA384},
    {"Tls12EcdheRsaCbc", {spTls12}, {caECDHE_RSA_AES_128_CBC_SHA256}, {}, "rsa", {"-tls1_2"}, spTls12,
     caECDHE_RSA_AES_128_CBC_SHA256},
    {"Tls12EcdheEcdsaGcm", {spTls12}, {caECDHE_ECDSA_AES_128_GCM_SHA256}, {}, "ec", {"-tls1_2"}, spTls12,
     caECDHE_ECDSA_AES_128_GCM_SHA256},
    {"Tls12EcdheEcdsaCbcP384", {spTls12}, {caECDHE_ECDSA_AES_256_CBC_SHA384}, {}, "ec",
     {"-tls1_2", "-groups", "P-384"}, spTls12, caECDHE_ECDSA_AES_256_CBC_SHA384},
    {"Tls12EcdheChaCha20", {spTls12}, {caECDHE_RSA_CHACHA20_POLY1305_SHA256}, {}, "rsa", {"-tls1_2"}, spTls12,
     caECDHE_RSA_CHACHA20_POLY1305_SHA256},
    {"Tls12DheRsaBuiltInGroup", {spTls12}, {caDHE_RSA_AES_128_GCM_SHA256}, {}, "rsa", {"-tls1_2"}, spTls12,
     caDHE_RSA_AES_128_GCM_SHA256},
    {"Tls12DheRsaDhparam3072", {spTls12}, {caDHE_RSA_AES_256_CBC_SHA256}, {}, "rsa",
     {"-tls1_2", "-dhparam", "{dir}/dh3072.pem"}, spTls12, caDHE_RSA_AES_256_CBC_SHA256},
    {"Tls12RsaGcm", {spTls12}, {caRSA_AES_128_GCM_SHA256}, {}, "rsa", {"-tls1_2"}, spTls12,
     caRSA_AES_128_GCM_SHA256},
    {"Tls12RsaCbc", {spTls12}, {caRSA_AES_256_CBC_SHA}, {}, "rsa", {"-tls1_2"}, spTls12, caRSA_AES_256_CBC_SHA},
    {"Tls11EcdheCbc", {spTls11, spTls12}, {caECDHE_RSA_AES_128_CBC_SHA}, {}, "rsa",
     {"-tls1_1", "-cipher", "ECDHE-RSA-AES128-SHA@SECLEVEL=0"}, spTls11, caECDHE_RSA_AES_128_CBC_SHA},
    {"Tls10DheCbc", {spTls1}, {caDHE_RSA_AES_256_CBC_SHA}, {}, "rsa",
     {"-tls1", "-cipher", "DHE-RSA-AES256-SHA@SECLEVEL=0"}, spTls1, caDHE_RSA_AES_256_CBC_SHA},
    {"Tls10RsaCbc", {spTls1}, {caRSA_AES_128_CBC_SHA}, {}, "rsa", {"-tls1", "-cipher", "AES128-SHA@SECLEVEL=0"},
     spTls1, caRSA_AES_128_CBC_SHA},
};

class OpenSslServer : public clientpeer::PkiSuite {
 protected:
  // s_server for count connections with the certificate and extra args;
  // -rev answers each line reversed unless interactive.
  static std::unique_ptr<TPeerServer> StartServer(const std::string& certificate, std::vector<std::string> extra,
                                                  int count = 1, bool interactive = false) {
    return std::make_unique<TPeerServer>(tlsrig::OpenSslServerArgs(*Keys, certificate, extra, count, !interactive),
                                         "ACCEPT", Keys->Path("server.out"), interactive);
  }

  // A line each way through s_server -rev.
  static void ExchangeLine(Client& client, const std::string& text) {
    client.SendText(text + "\n");
    EXPECT_EQ(client.ReadLine(), std::string(text.rbegin(), text.rend()) + "\n");
  }

  // Types an interactive s_server's one-letter command. s_server drops the
  // rest of what it read with a command and buffers its own report of it
  // until it ends, so the pause keeps the next typed line apart.
  static void TypeCommand(TPeerServer& server, const char* command) {
    server.Type(std::string(command) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // s_server (args, then -Verify 1 with the test CA) requires a client
  // certificate: the client under setup, with the certificate hook, is
  // asked once, signs in, and s_server names the certificate it checked.
  static void ExpectClientCertificateAccepted(std::vector<std::string> args, ClientSetup setup) {
    args.insert(args.end(), {"-Verify", "1", "-CAfile", Keys->Path("ca.pem")});
    auto server = StartServer("rsa", args);
    ASSERT_EQ(server->Error, "");
    setup.ClientCertificate = true;
    Client client(*Keys, server->Port, setup);
    ASSERT_NO_THROW(client.Controller->Start()) << server->Log();
    EXPECT_TRUE(client.Handshake().IsCertificateRequested());
    EXPECT_EQ(client.CertificateRequests, 1);
    ExchangeLine(client, "signed in");
    client.Close();
    EXPECT_TRUE(server->Child->WaitExit(5000));
    EXPECT_NE(server->Log().find("client.test"), std::string::npos) << server->Log();
  }

  // Runs the client's handshake, then sends the line "before", which the
  // interactive server must read.
  static void StartAndSendBefore(Client& client, TPeerServer& server) {
    ASSERT_NO_THROW(client.Controller->Start()) << server.Log();
    client.SendText("before\n");
    ASSERT_TRUE(server.WaitFor("before")) << server.Log();
  }

  // The interactive server types text (a whole line), which the client
  // must read back as it is.
  static void ServerLine(TPeerServer& server, Client& client, const std::string& text) {
    server.Type(text);
    std::string line;
    ASSERT_NO_THROW(line = client.ReadLine()) << server.Log();
    EXPECT_EQ(line, text);
  }

  // The client sends text as a line, which the server must show.
  static void ClientLine(Client& client, TPeerServer& server, const std::string& text) {
    client.SendText(text + "\n");
    EXPECT_TRUE(server.WaitFor(text)) << server.Log();
  }
};

class ClientPeer : public OpenSslServer, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(ClientPeer, HandshakeDataAndClose) {
  const PeerCase& c = GetParam();
  auto server = StartServer(c.Certificate, c.ServerArgs);
  ASSERT_EQ(server->Error, "");
  ClientSetup setup{c.Protocols, c.Suites, c.Groups};
  Client client(*Keys, server->Port, setup);
  ASSERT_NO_THROW(client.Controller->Start()) << server->Log();
  TClientHandshakeLayer& handshake = client.Handshake();
  EXPECT_FALSE(handshake.IsNegotiating());
  EXPECT_EQ(client.Controller->GetSessionInfo().Protocol, c.Protocol);
  EXPECT_EQ(client.Controller->GetSessionInfo().CipherAlgorithm, c.Suite);
  const auto* groups = client.Hello.Find<TTLSSupportedGroupsExtension>();
  if (c.RetryGroup >= 0) {
    ASSERT_NE(groups, nullptr);
    // Reduced to the server's choice, which now has the only key share.
    ASSERT_EQ(groups->GetCount(), 1);
    EXPECT_EQ(groups->GetGroup(0), c.RetryGroup);
    EXPECT_EQ(client.Hello.Find<TTLSKeyShareExtension>()->GetGroup(0), c.RetryGroup);
  } else if (groups != nullptr && c.Groups.empty()) {  // only with ECDHE or TLS 1.3 suites
    EXPECT_GT(groups->GetCount(), 1);
  }
  ASSERT_NE(client.Controller->GetPeerCertificate(), nullptr);
  if (c.Protocol != spTls13) {
    EXPECT_TRUE(handshake.IsExtendedMasterSecretUsed());
  }

  ExchangeLine(client, "hello from the client");
  if (c.Protocol == spTls13) {
    // A KeyUpdate asking for the server's: its answer comes before the
    // reply, which then opens only under the server's next keys.
    client.Controller->Renegotiate();
    ExchangeLine(client, "after the key update");
    EXPECT_FALSE(handshake.IsRenegotiationPending());
  }
  ExchangeLine(client, std::string(3000, 'x') + "long line");
  client.Close();
  EXPECT_TRUE(server->Child->WaitExit(5000)) << server->Log();
}

INSTANTIATE_TEST_SUITE_P(OpenSSL, ClientPeer, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.Name); });

// A client certificate under TLS 1.2: the server names the CA, the
// application's hook chooses the certificate, CertificateVerify proves the
// key; s_server checks the chain.
TEST_F(OpenSslServer, Tls12ClientCertificate) {
  ExpectClientCertificateAccepted({"-tls1_2"}, ClientSetup{{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256}});
}

// Under TLS 1.3 the request names no authorities, yet the hook is asked
// and its certificate is presented and proved; s_server requires and checks
// it (-Verify).
TEST_F(OpenSslServer, Tls13ClientCertificate) {
  ExpectClientCertificateAccepted({}, ClientSetup{{spTls13}, {caAES_128_GCM_SHA256}});
}

// Resumption: the session of a first connection, saved, makes the second
// an abbreviated handshake (no Certificate), which s_server reports; the
// session that connection leaves resumes the third (a chain of
// resumptions, each with the tickets and secret of the one before).
struct ResumeCase {
  const char* Name;
  TQsSSLProtocol Protocol;
  TQsSSLCipherAlgorithm Suite;
  std::vector<std::string> ServerArgs;
};

class ClientPeerResume : public OpenSslServer, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ClientPeerResume, SecondConnectionResumes) {
  const ResumeCase& c = GetParam();
  constexpr int Resumptions = 2;
  auto server = StartServer("rsa", c.ServerArgs, 1 + Resumptions);
  ASSERT_EQ(server->Error, "");
  ClientSetup setup{{c.Protocol}, {c.Suite}};
  TQsSSLSessionInfo saved;
  {
    Client first(*Keys, server->Port, setup);
    ASSERT_NO_THROW(first.Controller->Start()) << server->Log();
    ExchangeLine(first, "first");  // the tickets arrive meanwhile
    saved.Assign(&first.Controller->GetSessionInfo());
    first.Close();
  }
  for (int i = 1; i <= Resumptions; ++i) {
    ASSERT_GT(saved.Tickets.GetCount(), 0) << i;
    ASSERT_FALSE(saved.GetMasterSecret().empty()) << i;
    TQsSSLSessionInfo previous;
    previous.Assign(&saved);
    setup.Session = &previous;
    Client next(*Keys, server->Port, setup);
    ASSERT_NO_THROW(next.Controller->Start()) << i << server->Log();
    EXPECT_EQ(next.Controller->GetPeerCertificate(), nullptr) << i;  // no Certificate message
    EXPECT_EQ(next.Controller->GetSessionInfo().Protocol, c.Protocol) << i;
    ExchangeLine(next, "resumed " + std::to_string(i));
    saved.Assign(&next.Controller->GetSessionInfo());
    next.Close();
  }
  EXPECT_TRUE(server->Child->WaitExit(5000));
  EXPECT_NE(server->Log().find(std::to_string(Resumptions) + " session cache hits"), std::string::npos)
      << server->Log();
}

const ResumeCase ResumeCases[] = {
    {"Tls12Ticket", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, {"-tls1_2"}},
    {"Tls12TicketCbc", spTls12, caRSA_AES_128_CBC_SHA, {"-tls1_2"}},
    {"Tls13Psk", spTls13, caAES_128_GCM_SHA256, {}},
    {"Tls13PskSha384", spTls13, caAES_256_GCM_SHA384, {}},
};

INSTANTIATE_TEST_SUITE_P(OpenSSL, ClientPeerResume, ::testing::ValuesIn(ResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.Name); });

// The server asks: a renegotiation under TLS 1.2 (HelloRequest, secure
// renegotiation) and a key update under TLS 1.3, both in the middle of
// the data, which goes on under the new keys.
TEST_F(OpenSslServer, Tls12RenegotiationRequestedByServer) {
  auto server = StartServer("rsa", {"-tls1_2"}, 1, true);
  ASSERT_EQ(server->Error, "");
  Client client(*Keys, server->Port, ClientSetup{{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256}});
  ASSERT_NO_THROW(client.Controller->Start()) << server->Log();
  for (int i = 0; i < 3; ++i) client.SendText("before\n");
  ASSERT_TRUE(server->WaitFor("before")) << server->Log();
  EXPECT_EQ(client.Controller->GetRecordLayer().WriteSequence(), 4u);
  TypeCommand(*server, "r");
  // The client answers the HelloRequest when it next reads, and s_server
  // writes a typed line under the old keys when it reads it before that
  // answer, under the new ones when after (it runs the whole handshake once
  // it has read the ClientHello): lines are typed and read until the
  // renegotiation has ended, five at most.
  auto renegotiated = [&] {
    // New write keys since the client's Finished of the renegotiation.
    return !client.Handshake().IsNegotiating() && client.Controller->GetRecordLayer().WriteSequence() == 1u;
  };
  for (int lines = 1; lines <= 5 && (lines == 1 || !renegotiated()); ++lines) {
    ASSERT_NO_FATAL_FAILURE(ServerLine(*server, client, "line " + std::to_string(lines) + "\n"));
  }
  EXPECT_TRUE(renegotiated()) << server->Log();
  ClientLine(client, *server, "client after renegotiation");
  client.Close();
}

// Data the client sends once it has answered the server's HelloRequest
// (its ClientHello is out, the server's flight not yet read) is held until
// the renegotiation has ended, as OpenSSL's own client does: s_server
// refuses application data in the middle of a handshake ("unexpected
// record"). In pull mode Send reads the handshake through itself; the
// server's line sent before it read the ClientHello is still delivered.
TEST_F(OpenSslServer, Tls12DataSentWhileARenegotiationRuns) {
  auto server = StartServer("rsa", {"-tls1_2"}, 1, true);
  ASSERT_EQ(server->Error, "");
  Client client(*Keys, server->Port, ClientSetup{{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256}});
  ASSERT_NO_FATAL_FAILURE(StartAndSendBefore(client, *server));
  TypeCommand(*server, "r");
  // s_server writes the line before it reads the client's answer to its
  // HelloRequest, which goes out while the client reads the line.
  ASSERT_NO_FATAL_FAILURE(ServerLine(*server, client, "first\n"));
  EXPECT_NO_THROW(client.Controller->Send(TBytes{'d', 'u', 'r', 'i', 'n', 'g', '\n'}, 0, 7)) << server->Log();
  ASSERT_NO_FATAL_FAILURE(ServerLine(*server, client, "second\n"));
  EXPECT_TRUE(server->WaitFor("during")) << server->Log();
  EXPECT_FALSE(client.Handshake().IsNegotiating());
  client.Close();
}

// A renegotiation the client starts: s_server runs it with
// -client_renegotiation and otherwise refuses it with a no_renegotiation
// warning (OpenSSL 3.0's default). Either way the data held meanwhile
// goes out once the server has answered, under new keys or the old ones.
TEST_F(OpenSslServer, Tls12RenegotiationStartedByClient) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "refused");
    std::vector<std::string> args{"-tls1_2"};
    if (allowed) args.push_back("-client_renegotiation");
    auto server = StartServer("rsa", args);
    ASSERT_EQ(server->Error, "");
    ClientSetup setup{{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256}};
    Client client(*Keys, server->Port, setup);
    ASSERT_NO_THROW(client.Controller->Start()) << server->Log();
    ExchangeLine(client, "before");
    client.Controller->Renegotiate();
    EXPECT_TRUE(client.Handshake().IsNegotiating());
    const std::uint64_t sequence = client.Controller->GetRecordLayer().WriteSequence();  // after the hello
    ExchangeLine(client, "held until the server answered");
    EXPECT_FALSE(client.Handshake().IsNegotiating());
    EXPECT_FALSE(client.Handshake().IsRenegotiationPending());
    // Under new write keys: the client's Finished and the line; under the
    // old ones: the line.
    EXPECT_EQ(client.Controller->GetRecordLayer().WriteSequence(), allowed ? 2u : sequence + 1) << server->Log();
    ExchangeLine(client, "after");
    client.Close();
    EXPECT_TRUE(server->Child->WaitExit(5000)) << server->Log();
  }
}

TEST_F(OpenSslServer, Tls13KeyUpdateRequestedByServer) {
  auto server = StartServer("rsa", {"-tls1_3"}, 1, true);
  ASSERT_EQ(server->Error, "");
  Client client(*Keys, server->Port, ClientSetup{{spTls13}, {caAES_128_GCM_SHA256}});
  ASSERT_NO_FATAL_FAILURE(StartAndSendBefore(client, *server));
  TypeCommand(*server, "K");
  server->Type("after key update\n");
  EXPECT_EQ(client.ReadLine(), "after key update\n") << server->Log();
  // The client answered with its own KeyUpdate: new write keys.
  EXPECT_LT(client.Controller->GetRecordLayer().WriteSequence(), 2u);
  ClientLine(client, *server, "client after key update");
  client.Close();
}

// Post-handshake authentication: a client that offered it answers the
// server's later CertificateRequest (with an empty Certificate and its
// Finished), and the data goes on.
TEST_F(OpenSslServer, Tls13PostHandshakeCertificateRequest) {
  auto server = StartServer("rsa", {"-tls1_3"}, 1, true);
  ASSERT_EQ(server->Error, "");
  ClientSetup setup{{spTls13}, {caAES_128_GCM_SHA256}};
  setup.PostHandshakeAuth = true;
  Client client(*Keys, server->Port, setup);
  ASSERT_NO_THROW(client.Controller->Start()) << server->Log();
  EXPECT_FALSE(client.Handshake().IsCertificateRequested());
  client.SendText("before\n");
  ASSERT_TRUE(server->WaitFor("before")) << server->Log();
  TypeCommand(*server, "c");
  ASSERT_NO_FATAL_FAILURE(ServerLine(*server, client, "after the request\n"));
  EXPECT_TRUE(client.Handshake().IsCertificateRequested());
  ClientLine(client, *server, "client after the request");
  client.Close();
}

}  // namespace

}  // namespace qs_client_handshake_peer_test
