// The server handshake against real clients on loopback: openssl s_client
// (TLS 1.0-1.3, ECDHE, DHE and RSA key exchange, RSA and ECDSA
// certificates, a HelloRetryRequest, client certificates, ticket and PSK
// resumption, KeyUpdate) and gnutls-cli (TLS 1.3 and 1.2 ECDHE and DHE,
// client certificates, and
// a run of DHE handshakes long enough that shared secrets with a leading
// zero byte occur). Our server runs in the test process through the secure
// controller on an accepted socket; every case exchanges a line each way
// and ends with close_notify.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "tls/ClientPeerSupport.h"
#include "tls/ServerPeerRig.h"

namespace {

using srvtest::PKI;

struct ClientCase {
  const char* Name;
  const char* Certificate;  // rsa or ec: what the server presents
  std::vector<std::string> Args;
  TQsSSLProtocol Protocol;
  TQsSSLCipherAlgorithm Suite;
  bool AskClientCertificate = false;
  TQsErrorCode Error = seSuccess;  // seSuccess: the handshake completes
  bool HelloRetry = false;
};

const std::vector<std::string> ClientCertificate = {"-cert", "client.pem", "-key", "client.key"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const ClientCase OpenSslCases[] = {
    {"Tls13X25519Rsa", "rsa", {"-tls1_3", "-groups", "X25519", "-ciphersuites", "TLS_AES_128_GCM_SHA256"},
     spTls13, caAES_128_GCM_SHA256},
    {"Tls13P256Ecdsa", "ec", {"-tls1_3", "-groups", "P-256", "-ciphersuites", "TLS_AES_256_GCM_SHA384"},
     spTls13, caAES_256_GCM_SHA384},
    {"Tls13P256RsaChaCha", "rsa", {"-tls1_3", "-groups", "P-256", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
     spTls13, caCHACHA20_POLY1305_SHA256},
    // X448 is not served: its share is skipped and X25519 asked for.
    {"Tls13HelloRetryRequest", "rsa", {"-tls1_3", "-groups", "X448:X25519", "-ciphersuites", "TLS_AES_128_GCM_SHA256"},
     spTls13, caAES_128_GCM_SHA256, false, seSuccess, true},
    {"Tls12EcdheRsaGcm", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, spTls12,
     caECDHE_RSA_AES_128_GCM_SHA256},
    {"Tls12EcdheEcdsaGcm", "ec", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, spTls12,
     caECDHE_ECDSA_AES_256_GCM_SHA384},
    {"Tls12EcdheRsaCbc", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA256"}, spTls12,
     caECDHE_RSA_AES_128_CBC_SHA256},
    {"Tls12EcdheEcdsaCbcP384", "ec", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA", "-groups", "P-384:P-256"},
     spTls12,
     caECDHE_ECDSA_AES_256_CBC_SHA},
    {"Tls12EcdheRsaChaCha", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, spTls12,
     caECDHE_RSA_CHACHA20_POLY1305_SHA256},
    {"Tls12DheRsaGcm", "rsa", {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, spTls12,
     caDHE_RSA_AES_128_GCM_SHA256},
    {"Tls12DheRsaCbc", "rsa", {"-tls1_2", "-cipher", "DHE-RSA-AES256-SHA256"}, spTls12, caDHE_RSA_AES_256_CBC_SHA256},
    {"Tls12RsaGcm", "rsa", {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, spTls12, caRSA_AES_256_GCM_SHA384},
    {"Tls12RsaCbc", "rsa", {"-tls1_2", "-cipher", "AES128-SHA"}, spTls12, caRSA_AES_128_CBC_SHA},
    // The client's default list starts with ECDSA suites: an RSA
    // certificate must make the server pass over them.
    {"Tls12DefaultSuitesRsa", "rsa", {"-tls1_2"}, spTls12, caECDHE_RSA_AES_256_GCM_SHA384},
    {"Tls11EcdheRsa", "rsa", {"-tls1_1", "-cipher", "ECDHE-RSA-AES128-SHA@SECLEVEL=0"}, spTls11,
     caECDHE_RSA_AES_128_CBC_SHA},
    {"Tls11EcdheEcdsa", "ec", {"-tls1_1", "-cipher", "ECDHE-ECDSA-AES128-SHA@SECLEVEL=0"}, spTls11,
     caECDHE_ECDSA_AES_128_CBC_SHA},
    {"Tls10Rsa", "rsa", {"-tls1", "-cipher", "AES128-SHA@SECLEVEL=0"}, spTls1, caRSA_AES_128_CBC_SHA},
    {"Tls10DheRsa", "rsa", {"-tls1", "-cipher", "DHE-RSA-AES256-SHA@SECLEVEL=0"}, spTls1, caDHE_RSA_AES_256_CBC_SHA},
    {"Tls13ClientCertificate", "rsa", Join({"-tls1_3"}, ClientCertificate), spTls13, caAES_256_GCM_SHA384, true},
    {"Tls12ClientCertificate", "ec", Join({"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, ClientCertificate),
     spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, true},
    {"Tls13AskedNoCertificate", "rsa", {"-tls1_3"}, spTls13, caAES_256_GCM_SHA384, true},
    {"Tls12AskedNoCertificate", "rsa", {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, spTls12, caRSA_AES_128_GCM_SHA256,
     true},
    // A client certificate from nobody's CA is refused.
    {"Tls13UntrustedClientCertificate", "rsa", {"-tls1_3", "-cert", "rogue.pem", "-key", "rogue.key"}, spTls13,
     caAES_256_GCM_SHA384, true, seCertNotTrusted},
    {"Tls12UntrustedClientCertificate", "rsa",
     {"-tls1_2", "-cipher", "AES128-GCM-SHA256", "-cert", "rogue.pem", "-key", "rogue.key"}, spTls12,
     caRSA_AES_128_GCM_SHA256, true, seCertNotTrusted},
    // TLS 1.1 offered while only 1.2 and 1.3 are enabled: no common
    // version, protocol_version.
    {"Tls11OnlyClient", "rsa", {"-tls1_1", "-cipher", "AES128-SHA@SECLEVEL=0"}, spTls11, caNone, false,
     seNotAgreeOnProtocol},
};

class ServerPeer : public ::testing::TestWithParam<ClientCase> {
 protected:
  void SetUp() override {
    TLSRIG_REQUIRE_PKI(*PKI());
  }
};

// One client process (its command's "{port}" replaced by the port of a
// listening socket of ours) and the server end on the accepted connection.
struct Session {
  Session(const std::vector<std::string>& command, TQsCertificate* certificate) : Server(certificate) {
    Listener = nettest::Listen(1, Port);
    Client = std::make_unique<tlsrig::Child>(tlsrig::WithPort(command, Port), true, true, PKI()->Path("client.err"));
  }
  // Accepts the client and runs the handshake; the error code, seSuccess
  // when it completed.
  TQsErrorCode Handshake() {
    Socket = nettest::Fd(tlsrig::AcceptOne(Listener));
    if (Socket.Get() == -1) return seConnectionClosed;
    Controller = srvtest::ServerController(Server.Options, Socket.Get());
    try {
      Controller->Start();
    } catch (const EQsError& e) {
      return e.ErrorCode;
    }
    return seSuccess;
  }
  THandshakeLayer& Layer() { return Controller->GetRecordLayer().GetHandshakeLayer(); }
  std::string ClientError() const { return tlsrig::ReadFile(PKI()->Path("client.err")); }

  srvtest::ServerOptions Server;
  int Port = 0;
  nettest::Fd Listener;
  nettest::Fd Socket;
  std::unique_ptr<tlsrig::Child> Client;
  std::unique_ptr<TSecureController> Controller;
  std::string Output;
};

// s_client in the PKI directory (for -cert and -key files).
std::vector<std::string> SClient(const std::vector<std::string>& args) {
  std::string line = "cd '" + PKI()->Dir() + "' && exec /usr/bin/openssl s_client -connect 127.0.0.1:{port}";
  for (const std::string& a : args) line += " '" + a + "'";
  return {"/bin/sh", "-c", line};
}

// Data both ways, an optional key update the client asks for, and the
// client's close_notify answered.
void ExchangeAndClose(Session& run, bool keyUpdate) {
  TSecureController& controller = *run.Controller;
  srvtest::WriteInput(*run.Client, "ping from the client\n");
  EXPECT_EQ(tlsrig::ReadLine(controller), "ping from the client\n");
  tlsrig::SendText(controller, "pong from the server\n");
  EXPECT_TRUE(tlsrig::WaitForOutput(*run.Client, run.Output, "pong from the server")) << run.ClientError();
  if (keyUpdate) {
    // "K": a KeyUpdate that asks for ours; the line after it opens only
    // under the client's next keys, and our answer moves ours on.
    // s_client takes a command only from a read that starts with it: the
    // next line goes once the command was seen.
    srvtest::WriteInput(*run.Client, "K\n");
    EXPECT_TRUE(tlsrig::WaitForFile(PKI()->Path("client.err"), "KEYUPDATE"));
    srvtest::WriteInput(*run.Client, "after the key update\n");
    EXPECT_EQ(tlsrig::ReadLine(controller), "after the key update\n");
    EXPECT_EQ(controller.GetRecordLayer().WriteSequence(), 0u);
    tlsrig::SendText(controller, "answer under new keys\n");
    EXPECT_TRUE(tlsrig::WaitForOutput(*run.Client, run.Output, "answer under new keys")) << run.ClientError();
    // And one this end asks for: the client's answer comes before its
    // next line.
    controller.Renegotiate();
    EXPECT_TRUE(run.Layer().IsRenegotiationPending());
    tlsrig::SendText(controller, "our key update\n");
    EXPECT_TRUE(tlsrig::WaitForOutput(*run.Client, run.Output, "our key update")) << run.ClientError();
    srvtest::WriteInput(*run.Client, "after yours\n");
    EXPECT_EQ(tlsrig::ReadLine(controller), "after yours\n");
    EXPECT_FALSE(run.Layer().IsRenegotiationPending());
  }
  run.Client->CloseStdIn();  // the client sends close_notify and ends
  TBytes rest(64);
  EXPECT_EQ(controller.Receive(rest, 0, static_cast<int>(rest.size())), 0);
  // Below TLS 1.3 the close_notify was answered at once; under TLS 1.3 the
  // answer waits for this end's Shutdown.
  controller.Shutdown();
  EXPECT_EQ(run.Layer().GetState(), htShuttedDown);
  EXPECT_TRUE(controller.IsClosed());
  EXPECT_EQ(controller.GetLastError(), nullptr);
  EXPECT_TRUE(run.Client->WaitExit(5000));
}

TEST_P(ServerPeer, OpenSslClient) {
  const ClientCase& c = GetParam();
  const auto certificate = srvtest::LoadCertificate(c.Certificate, true);
  const auto ca = srvtest::LoadCertificate("ca", false);
  Session run(SClient(c.Args), certificate.get());
  TQsSecurityOptions& options = run.Server.Options;
  if (c.Error == seNotAgreeOnProtocol) options.Protocols = TQsSSLProtocols{spTls12, spTls13};
  options.RequestClientCertificate = c.AskClientCertificate;
  options.CACertificate = ca.get();
  options.NewSessionTicketCount = 1;

  const TQsErrorCode result = run.Handshake();
  ASSERT_EQ(result, c.Error) << run.ClientError();
  if (c.Error != seSuccess) {
    EXPECT_TRUE(run.Controller->IsClosed());
    run.Client->WaitExit(3000);
    if (c.Error == seNotAgreeOnProtocol) {
      // The error text, and the client was told with protocol_version
      // (RFC 5246 E.1) rather than left to a silent close.
      const std::unique_ptr<Exception> error = QsUtils::CloneException(run.Controller->GetLastError());
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error->what(), "The client and server could not agree on the protocol version to use");
      EXPECT_NE(run.ClientError().find("alert protocol version"), std::string::npos) << run.ClientError();
    } else if (c.Protocol == spTls13) {
      // Below TLS 1.3 bad_certificate goes out as a warning, which s_client
      // does not print; the connection closes all the same.
      EXPECT_NE(run.ClientError().find("alert bad certificate"), std::string::npos) << run.ClientError();
    }
    return;
  }
  TSecureController& controller = *run.Controller;
  EXPECT_EQ(controller.GetSessionInfo().Protocol, c.Protocol);
  EXPECT_EQ(controller.GetSessionInfo().CipherAlgorithm, c.Suite);
  auto& server = dynamic_cast<TServerHandshakeLayer&>(run.Layer());
  EXPECT_EQ(server.IsHelloRetrySent(), c.HelloRetry);
  if (c.Protocol != spTls13) {
    EXPECT_TRUE(run.Layer().IsExtendedMasterSecretUsed());
  }
  const bool clientSent = std::find(c.Args.begin(), c.Args.end(), "-cert") != c.Args.end();
  if (clientSent) {
    ASSERT_NE(controller.GetPeerCertificate(), nullptr);
    EXPECT_EQ(controller.GetPeerCertificate()->GetSubject(), "client.test");
  } else {
    EXPECT_EQ(controller.GetPeerCertificate(), nullptr);
  }
  ExchangeAndClose(run, c.Protocol == spTls13);
}

INSTANTIATE_TEST_SUITE_P(OpenSSL, ServerPeer, ::testing::ValuesIn(OpenSslCases),
                         [](const ::testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.Name); });

// TLS 1.2 renegotiation: one the client starts (s_client's "R"), allowed
// by AllowServerRenegotiation, and one this end starts with a HelloRequest,
// which needs no permission; each without and with session tickets (a
// renegotiating hello that asks for one gets a new ticket).
TEST_F(ServerPeer, Tls12Renegotiation) {
  const auto certificate = srvtest::LoadCertificate("rsa", true);
  for (const int tickets : {0, 1}) {
    for (const bool clientStarts : {true, false}) {
      SCOPED_TRACE(std::string(clientStarts ? "client starts" : "server starts") + (tickets ? ", tickets" : ""));
      Session run(SClient({"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}), certificate.get());
      run.Server.Options.AllowServerRenegotiation = clientStarts;
      run.Server.Options.NewSessionTicketCount = tickets;
      int hellos = 0;
      run.Server.Options.OnCheckClientHello = [&hellos](TObject*, bool&) { ++hellos; };
      ASSERT_EQ(run.Handshake(), seSuccess) << run.ClientError();
      TSecureController& controller = *run.Controller;
      srvtest::WriteInput(*run.Client, "before\n");
      EXPECT_EQ(tlsrig::ReadLine(controller), "before\n");
      if (clientStarts) {
        srvtest::WriteInput(*run.Client, "R\n");
        EXPECT_TRUE(tlsrig::WaitForFile(PKI()->Path("client.err"), "RENEGOTIATING"));
      } else {
        controller.Renegotiate();
        tlsrig::SendText(controller, "hello request sent\n");
        EXPECT_TRUE(tlsrig::WaitForOutput(*run.Client, run.Output, "hello request sent")) << run.ClientError();
      }
      srvtest::WriteInput(*run.Client, "after\n");
      EXPECT_EQ(tlsrig::ReadLine(controller), "after\n");
      EXPECT_EQ(hellos, 2);
      EXPECT_FALSE(run.Layer().IsNegotiating());
      tlsrig::SendText(controller, "still here\n");
      EXPECT_TRUE(tlsrig::WaitForOutput(*run.Client, run.Output, "still here")) << run.ClientError();
    }
  }
}

// Resumption: a session saved by one s_client run is offered by the next;
// TLS 1.2 through a session ticket, TLS 1.3 through a PSK identity.
class ServerResumption : public ServerPeer {};

TEST_P(ServerResumption, SecondConnectionIsResumed) {
  const ClientCase& c = GetParam();
  const auto certificate = srvtest::LoadCertificate(c.Certificate, true);
  const std::string session = PKI()->Path(std::string(c.Name) + ".session");
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> args = c.Args;
    args.push_back(round == 0 ? "-sess_out" : "-sess_in");
    args.push_back(session);
    Session run(SClient(args), certificate.get());
    run.Server.Options.NewSessionTicketCount = 2;
    ASSERT_EQ(run.Handshake(), seSuccess) << run.ClientError();
    EXPECT_EQ(run.Controller->GetSessionInfo().Protocol, c.Protocol);
    EXPECT_EQ(run.Controller->GetSessionInfo().CipherAlgorithm, c.Suite);
    ExchangeAndClose(run, false);
    const char* expected = round == 0 ? "New, TLSv1" : "Reused, TLSv1";
    EXPECT_NE(run.Output.find(expected), std::string::npos) << "round " << round << ": " << run.Output;
  }
}

const ClientCase ResumptionCases[] = {
    {"Tls12Ticket", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, spTls12,
     caECDHE_RSA_AES_128_GCM_SHA256},
    {"Tls13Psk", "ec", {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"}, spTls13, caAES_256_GCM_SHA384},
};

INSTANTIATE_TEST_SUITE_P(OpenSSL, ServerResumption, ::testing::ValuesIn(ResumptionCases),
                         [](const ::testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.Name); });

// gnutls-cli with a priority string and further arguments, in the PKI
// directory; it reads its input and prints what it receives.
std::vector<std::string> GnutlsCli(const std::string& priority, const std::vector<std::string>& extra = {}) {
  std::string line = "cd '" + PKI()->Dir() + "' && exec /usr/bin/gnutls-cli --insecure --port {port} --priority '" +
                     priority + "'";
  for (const std::string& a : extra) line += " '" + a + "'";
  return {"/bin/sh", "-c", line + " 127.0.0.1"};
}

class GnutlsPeer : public ::testing::TestWithParam<ClientCase> {
 protected:
  void SetUp() override {
    REQUIRE_PEER(PKI()->Ready && nettest::ProgramExists("/usr/bin/gnutls-cli"), "gnutls-cli or openssl is missing");
  }
};

TEST_P(GnutlsPeer, GnutlsClient) {
  const ClientCase& c = GetParam();
  const auto certificate = srvtest::LoadCertificate(c.Certificate, true);
  const auto ca = srvtest::LoadCertificate("ca", false);
  Session run(GnutlsCli(c.Args[0], std::vector<std::string>(c.Args.begin() + 1, c.Args.end())), certificate.get());
  run.Server.Options.RequestClientCertificate = c.AskClientCertificate;
  run.Server.Options.CACertificate = ca.get();
  ASSERT_EQ(run.Handshake(), seSuccess) << run.ClientError();
  EXPECT_EQ(run.Controller->GetSessionInfo().Protocol, c.Protocol);
  EXPECT_EQ(run.Controller->GetSessionInfo().CipherAlgorithm, c.Suite);
  if (c.AskClientCertificate) {
    ASSERT_NE(run.Controller->GetPeerCertificate(), nullptr);
    EXPECT_EQ(run.Controller->GetPeerCertificate()->GetSubject(), "client.test");
  }
  ExchangeAndClose(run, false);
}

const ClientCase GnutlsCases[] = {
    {"Tls13", "rsa", {"NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM"}, spTls13, caAES_128_GCM_SHA256},
    {"Tls13Ffdhe", "rsa", {"NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-FFDHE2048:-CIPHER-ALL:+AES-256-GCM"},
     spTls13, caAES_256_GCM_SHA384},
    {"Tls12Ecdhe", "ec", {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-ECDSA:-CIPHER-ALL:+AES-128-GCM"}, spTls12,
     caECDHE_ECDSA_AES_128_GCM_SHA256},
    {"Tls12Dhe", "rsa", {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA:-CIPHER-ALL:+AES-128-GCM"}, spTls12,
     caDHE_RSA_AES_128_GCM_SHA256},
    // Client certificates: requested in the handshake, sent and proven.
    {"Tls13ClientCertificate", "rsa",
     {"NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM", "--x509certfile=client.pem", "--x509keyfile=client.key"},
     spTls13, caAES_128_GCM_SHA256, true},
    {"Tls12ClientCertificate", "ec",
     {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-ECDSA:-CIPHER-ALL:+AES-128-GCM", "--x509certfile=client.pem",
      "--x509keyfile=client.key"},
     spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, true},
};

INSTANTIATE_TEST_SUITE_P(GnuTLS, GnutlsPeer, ::testing::ValuesIn(GnutlsCases),
                         [](const ::testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.Name); });

// A request that comes with the client's close_notify (RFC 8446 6.1):
// under TLS 1.3 close_notify closes only the client's writing side, so the
// server reads the request, answers it and then sends its own
// close_notify; gnutls-cli sends its Finished, the request and close_notify
// in one flight when its input ends at once, and prints the answer. Below
// TLS 1.3 a close_notify is answered at once and the connection closes
// (RFC 5246 7.2.1): the request is read, nothing more can be sent.
struct CloseNotifyCase {
  const char* Name;
  const char* Priority;  // gnutls-cli's; null: our own client
  TQsSSLProtocol Protocol;  // our own client's version
  bool Answered;
};

const CloseNotifyCase CloseNotifyCases[] = {
    {"GnutlsTls13", "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM", spTls13, true},
    {"GnutlsTls13ChaCha", "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+CHACHA20-POLY1305", spTls13, true},
    {"GnutlsTls13Ffdhe", "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-FFDHE2048", spTls13, true},
    {"OwnClientTls13", nullptr, spTls13, true},
    {"OwnClientTls12", nullptr, spTls12, false},
};

class CloseNotifyWithRequest : public ::testing::TestWithParam<CloseNotifyCase> {
 protected:
  void SetUp() override {
    REQUIRE_PEER(PKI()->Ready && nettest::ProgramExists("/usr/bin/gnutls-cli"), "gnutls-cli or openssl is missing");
  }
};

// The server's part: the handshake, the request, the end of the client's
// data, then the answer (when the connection may still carry one) and
// close_notify. The answer sent, or the error Send raised.
std::string AnswerAfterCloseNotify(TSecureController& controller) {
  controller.Start();
  EXPECT_EQ(tlsrig::ReadLine(controller), "the request\n");
  TBytes rest(64);
  EXPECT_EQ(controller.Receive(rest, 0, static_cast<int>(rest.size())), 0);
  try {
    tlsrig::SendText(controller, "the answer\n");
    controller.Shutdown();
  } catch (const EQsError& e) {
    return e.what();
  }
  EXPECT_EQ(controller.GetRecordLayer().GetHandshakeLayer().GetState(), htShuttedDown);
  EXPECT_TRUE(controller.IsClosed());
  return "the answer";
}

TEST_P(CloseNotifyWithRequest, IsAnsweredUnderTls13) {
  const CloseNotifyCase& c = GetParam();
  const auto certificate = srvtest::LoadCertificate("rsa", true);
  if (c.Priority != nullptr) {
    Session run(GnutlsCli(c.Priority), certificate.get());
    srvtest::WriteInput(*run.Client, "the request\n");
    run.Client->CloseStdIn();  // input that ends at once
    run.Socket = nettest::Fd(tlsrig::AcceptOne(run.Listener));
    ASSERT_NE(run.Socket.Get(), -1);
    run.Controller = srvtest::ServerController(run.Server.Options, run.Socket.Get());
    std::string sent;
    ASSERT_NO_THROW(sent = AnswerAfterCloseNotify(*run.Controller)) << run.ClientError();
    EXPECT_EQ(sent, "the answer");
    EXPECT_TRUE(tlsrig::WaitForOutput(*run.Client, run.Output, "the answer")) << run.ClientError();
    EXPECT_TRUE(run.Client->WaitExit(5000));
    return;
  }
  // Our own client: the request and close_notify in one go, then it reads.
  int port = 0;
  nettest::Fd listener = nettest::Listen(1, port);
  clientpeer::Client client(*PKI(), port,
                            clientpeer::ClientSetup({c.Protocol}, {c.Protocol == spTls13 ? caAES_128_GCM_SHA256
                                                                                         : caECDHE_RSA_AES_128_GCM_SHA256}));
  srvtest::ServerOptions server(certificate.get());
  std::string sent;
  std::thread serverThread([&] {
    nettest::Fd socket(tlsrig::AcceptOne(listener));
    auto controller = srvtest::ServerController(server.Options, socket.Get());
    try {
      sent = AnswerAfterCloseNotify(*controller);
    } catch (const EQsError& e) {
      ADD_FAILURE() << "server: " << e.what();
    }
  });
  ASSERT_NO_THROW(client.Controller->Start());
  client.SendText("the request\n");
  client.Controller->Shutdown();
  std::string line;
  try {
    line = client.ReadLine();
  } catch (const EQsError&) {
    line.clear();  // the server closed the connection
  }
  serverThread.join();
  if (c.Answered) {
    EXPECT_EQ(sent, "the answer");
    EXPECT_EQ(line, "the answer\n");
  } else {
    EXPECT_EQ(sent, "Connection is closed");
    EXPECT_EQ(line, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, CloseNotifyWithRequest, ::testing::ValuesIn(CloseNotifyCases),
                         [](const ::testing::TestParamInfo<CloseNotifyCase>& info) {
                           return std::string(info.param.Name);
                         });

// gnutls-cli renegotiates at once (--rehandshake) under TLS 1.2; the
// server allows it. tickets: NewSessionTicketCount.
void RenegotiatedByGnutlsCli(int tickets) {
  const auto certificate = srvtest::LoadCertificate("rsa", true);
  Session run(GnutlsCli("NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-128-GCM", {"--rehandshake"}),
              certificate.get());
  run.Server.Options.AllowServerRenegotiation = true;
  run.Server.Options.NewSessionTicketCount = tickets;
  int hellos = 0;
  run.Server.Options.OnCheckClientHello = [&hellos](TObject*, bool&) { ++hellos; };
  ASSERT_EQ(run.Handshake(), seSuccess) << run.ClientError();
  srvtest::WriteInput(*run.Client, "after the renegotiation\n");
  std::string line;
  ASSERT_NO_THROW(line = tlsrig::ReadLine(*run.Controller)) << run.ClientError();
  EXPECT_EQ(line, "after the renegotiation\n") << run.ClientError();
  EXPECT_EQ(hellos, 2);
  tlsrig::SendText(*run.Controller, "still here\n");
  EXPECT_TRUE(tlsrig::WaitForOutput(*run.Client, run.Output, "still here")) << run.ClientError();
  run.Client->CloseStdIn();
  run.Client->WaitExit(5000);
}

TEST_F(GnutlsPeer, Tls12RenegotiationStartedByTheClient) { RenegotiatedByGnutlsCli(0); }

// With tickets enabled, gnutls-cli waits in its renegotiation for the
// NewSessionTicket the first handshake promised, and would end with
// unexpected_message at a ChangeCipherSpec without it: the renegotiation
// answers its session_ticket with a new ticket.
TEST_F(GnutlsPeer, Tls12RenegotiationWithTicketsByGnutlsCli) { RenegotiatedByGnutlsCli(1); }

// The many-handshake run: a suite of its own, so that its minutes (the
// server's DHE and RSA work in the sanitizer build) are timed apart from
// the other gnutls-cli cases.
class GnutlsDhePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(PKI()->Ready && nettest::ProgramExists("/usr/bin/gnutls-cli"), "gnutls-cli or openssl is missing");
  }
};

// RFC 5246 8.1.2: a DHE shared secret Z with leading zero bytes is used
// without them, which about one handshake in 256 meets. Many handshakes
// with gnutls-cli (which strips them as the RFC says) must all succeed.
TEST_F(GnutlsDhePeer, ManyDheHandshakes) {
  const auto certificate = srvtest::LoadCertificate("rsa", true);
  const std::vector<std::string> command =
      GnutlsCli("NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA:-CIPHER-ALL:+AES-128-GCM");
  int completed = 0;
  const int rounds = 300;
  for (int i = 0; i < rounds; ++i) {
    Session run(command, certificate.get());
    const TQsErrorCode result = run.Handshake();
    ASSERT_EQ(result, seSuccess) << "round " << i << ": " << run.ClientError();
    srvtest::WriteInput(*run.Client, "round\n");
    ASSERT_EQ(tlsrig::ReadLine(*run.Controller), "round\n") << "round " << i;
    run.Client->CloseStdIn();
    TBytes rest(16);
    EXPECT_EQ(run.Controller->Receive(rest, 0, static_cast<int>(rest.size())), 0);  // close_notify answered
    run.Client->WaitExit(5000);
    ++completed;
  }
  EXPECT_EQ(completed, rounds);
}

}  // namespace
