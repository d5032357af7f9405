// The client handshake against gnutls-serv (echo mode) on loopback: TLS 1.3,
// TLS 1.2 ECDHE with RSA and ECDSA certificates, TLS 1.2 DHE, and
// chained resumptions under TLS 1.3 and TLS 1.2; gnutls-serv asks for a client
// certificate by default, which the client answers without one. Data goes
// both ways and each connection ends with close_notify.
#include <gtest/gtest.h>

#include "tls/ClientPeerSupport.h"

namespace {

using clientpeer::Client;
using clientpeer::ClientSetup;
using tlsrig::TPeerServer;

struct GnuTlsCase {
  const char* Name;
  TQsSSLProtocols Protocols;
  std::vector<TQsSSLCipherAlgorithm> Suites;
  const char* Certificate;
  const char* Priority;
  TQsSSLProtocol Protocol;
  TQsSSLCipherAlgorithm Suite;
  bool Resume;  // two more connections resume, each the session of the one before
};

const GnuTlsCase Cases[] = {
    {"Tls13", {spTls12, spTls13}, {caAES_256_GCM_SHA384, caECDHE_RSA_AES_128_GCM_SHA256}, "rsa",
     "NORMAL:-VERS-ALL:+VERS-TLS1.3", spTls13, caAES_256_GCM_SHA384, false},
    {"Tls13Resumed", {spTls13}, {caCHACHA20_POLY1305_SHA256}, "ec", "NORMAL:-VERS-ALL:+VERS-TLS1.3", spTls13,
     caCHACHA20_POLY1305_SHA256, true},
    {"Tls12EcdheRsa", {spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256}, "rsa",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, false},
    {"Tls12EcdheEcdsaCbc", {spTls12}, {caECDHE_ECDSA_AES_128_CBC_SHA}, "ec",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-ECDSA:+AES-128-CBC:+SHA1", spTls12,
     caECDHE_ECDSA_AES_128_CBC_SHA, false},
    {"Tls12DheRsa", {spTls12}, {caDHE_RSA_AES_256_GCM_SHA384}, "rsa",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA", spTls12, caDHE_RSA_AES_256_GCM_SHA384, false},
    {"Tls12EcdheResumed", {spTls12}, {caECDHE_RSA_AES_256_GCM_SHA384}, "rsa",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA", spTls12, caECDHE_RSA_AES_256_GCM_SHA384, true},
};

class GnuTlsPeer : public clientpeer::PkiSuite, public ::testing::WithParamInterface<GnuTlsCase> {
 protected:
  void SetUp() override {
    NETTEST_REQUIRE_PROGRAM("/usr/bin/gnutls-serv", "gnutls-bin");
    PkiSuite::SetUp();
  }
};

// Sends a line and expects it back.
void Echo(Client& client, const std::string& text) {
  client.SendText(text + "\n");
  EXPECT_EQ(client.ReadLine(), text + "\n");
}

TEST_P(GnuTlsPeer, HandshakeDataAndClose) {
  const GnuTlsCase& c = GetParam();
  const std::string cert = c.Certificate;
  // gnutls-serv prints "listening on IPv4 ... port N..." before it
  // listens and "done" after: only then may the client connect.
  TPeerServer server({"/usr/bin/gnutls-serv", "--echo", "-p", "{port}", "--x509certfile=" + Keys->Path(cert + ".pem"),
                 "--x509keyfile=" + Keys->Path(cert + ".key"), "--dhparams=" + Keys->Path("dh3072.pem"),
                 std::string("--priority=") + c.Priority},
                "...done", Keys->Path("gnutls.out"), false);
  ASSERT_EQ(server.Error, "");
  ClientSetup setup(c.Protocols, c.Suites);
  TQsSSLSessionInfo saved;
  {
    Client client(*Keys, server.Port, setup);
    ASSERT_NO_THROW(client.Controller->Start()) << server.Log();
    EXPECT_EQ(client.Controller->GetSessionInfo().Protocol, c.Protocol);
    EXPECT_EQ(client.Controller->GetSessionInfo().CipherAlgorithm, c.Suite);
    EXPECT_NE(client.Controller->GetPeerCertificate(), nullptr);
    Echo(client, "through gnutls");
    Echo(client, std::string(5000, 'g'));
    saved.Assign(&client.Controller->GetSessionInfo());
    client.Close();
  }
  if (!c.Resume) return;
  for (int i = 1; i <= 2; ++i) {
    ASSERT_GT(saved.Tickets.GetCount(), 0) << i;
    TQsSSLSessionInfo previous;
    previous.Assign(&saved);
    setup.Session = &previous;
    Client again(*Keys, server.Port, setup);
    ASSERT_NO_THROW(again.Controller->Start()) << i << server.Log();
    EXPECT_EQ(again.Controller->GetPeerCertificate(), nullptr) << i;  // abbreviated: no Certificate
    Echo(again, "resumed " + std::to_string(i));
    saved.Assign(&again.Controller->GetSessionInfo());
    again.Close();
  }
}

// A renegotiation the client starts under TLS 1.2: gnutls-serv answers
// with an abbreviated handshake on the current session (the hello offers
// its id); data goes on under the new keys.
TEST_F(GnuTlsPeer, Tls12RenegotiationStartedByClient) {
  TPeerServer server({"/usr/bin/gnutls-serv", "--echo", "-p", "{port}", "--x509certfile=" + Keys->Path("rsa.pem"),
                      "--x509keyfile=" + Keys->Path("rsa.key"), "--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2"},
                     "...done", Keys->Path("gnutls.out"), false);
  ASSERT_EQ(server.Error, "");
  ClientSetup setup({spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256});
  Client client(*Keys, server.Port, setup);
  ASSERT_NO_THROW(client.Controller->Start()) << server.Log();
  Echo(client, "before");
  ASSERT_NO_THROW(client.Controller->Renegotiate());
  Echo(client, "held until the server answered");
  EXPECT_FALSE(client.Handshake().IsNegotiating());
  EXPECT_EQ(client.Controller->GetRecordLayer().WriteSequence(), 2u) << "the Finished and the line, under new keys";
  Echo(client, "after");
  client.Close();
}

INSTANTIATE_TEST_SUITE_P(GnuTls, GnuTlsPeer, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<GnuTlsCase>& info) { return std::string(info.param.Name); });

}  // namespace
