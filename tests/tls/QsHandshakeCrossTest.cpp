// Our client handshake against our server handshake, each in its own secure
// controller, over a connected socket pair: every version from SSL 3.0 (which
// no third-party peer on this machine speaks any more) to TLS 1.3 with each
// key-exchange family, client certificates, and resumption by session ticket
// (TLS 1.2) and by PSK (TLS 1.3). Each case handshakes, sends a line each
// way and closes with close_notify; a resumed connection must skip the
// certificate exchange and agree on the first connection's suite. Besides,
// a renegotiation the client starts and the server does not allow.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "keys/key/QsVaultKey.h"
#include "net/NetTestUtil.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsLayersController.h"
#include "tls/QsServerHandshakeLayer.h"
#include "tls/QsSSLExtensions.h"
#include "tls/TlsPeerRig.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_handshake_cross_test {

namespace {

// A CA, an RSA and a P-256 server certificate for localhost and an RSA
// client certificate, all signed by the CA.
const std::string MakePKI = tlsrig::CaAndLeafScript("Cross Test CA") + R"SH(
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out client.key
leaf rsa localhost digitalSignature,keyEncipherment serverAuth
leaf ec localhost digitalSignature serverAuth
leaf client client.test digitalSignature clientAuth
)SH";

struct CrossCase {
  const char* Name;
  TQsSSLProtocol Protocol;
  TQsSSLCipherAlgorithm Suite;
  const char* Certificate;  // rsa or ec
  bool ClientCertificate = false;
  bool Resume = false;
};

const CrossCase Cases[] = {
    {"Ssl3RsaAes128Cbc", spSsl3, caRSA_AES_128_CBC_SHA, "rsa"},
    {"Ssl3Rsa3Des", spSsl3, caRSA_3DES_168_CBC_SHA, "rsa"},
    {"Tls10EcdheRsaAes128Cbc", spTls1, caECDHE_RSA_AES_128_CBC_SHA, "rsa"},
    {"Tls11DheRsaAes256Cbc", spTls11, caDHE_RSA_AES_256_CBC_SHA, "rsa"},
    {"Tls12EcdheEcdsaAes128Gcm", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, "ec"},
    {"Tls12EcdheRsaChaCha20", spTls12, caECDHE_RSA_CHACHA20_POLY1305_SHA256, "rsa"},
    {"Tls12DheRsaAes128Gcm", spTls12, caDHE_RSA_AES_128_GCM_SHA256, "rsa"},
    {"Tls12RsaAes256Gcm", spTls12, caRSA_AES_256_GCM_SHA384, "rsa"},
    {"Tls12ClientCertificate", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, "rsa", true},
    {"Tls12TicketResumption", spTls12, caECDHE_RSA_AES_256_GCM_SHA384, "rsa", false, true},
    {"Tls13Aes128", spTls13, caAES_128_GCM_SHA256, "ec"},
    {"Tls13Aes256Rsa", spTls13, caAES_256_GCM_SHA384, "rsa"},
    {"Tls13ChaCha20", spTls13, caCHACHA20_POLY1305_SHA256, "ec"},
    {"Tls13ClientCertificate", spTls13, caAES_128_GCM_SHA256, "ec", true},
    {"Tls13PskResumption", spTls13, caAES_128_GCM_SHA256, "ec", false, true},
};

std::unique_ptr<TQsCertificate> LoadWithKey(const tlsrig::TPki& pki, const std::string& name) {
  return tlsrig::LoadCertificate(pki.Path(name + ".pem"), pki.Path(name + ".key"));
}

// One end: its options, hello lists and controller over one socket.
struct End {
  End(int fd, TQsSSLConnectionEnd connectionEnd, const CrossCase& c) : Fd(fd) {
    Options.ConnectionEnd = connectionEnd;
    Options.Protocols = TQsSSLProtocols{c.Protocol};
    Options.CipherSuites = {c.Suite};
    Options.ClientHelloExtensions = &ClientHello;
    Options.ServerHelloExtensions = &ServerHello;
    Options.TimeoutMs = 20000;
  }
  // The controller, once the options are complete (the handshake layer
  // takes the saved session when it is made).
  void Create() {
    const TQsSSLConnectionEnd connectionEnd = Options.ConnectionEnd;
    Controller = std::make_unique<TSecureController>(
        Options, connectionEnd == ceServer ? THandshakeLayerClass(CreateServerHandshakeLayer)
                                           : THandshakeLayerClass(CreateClientHandshakeLayer));
    tlsrig::AttachToSocket(*Controller, Fd, -1);  // the peer is in this process: block
  }
  ~End() {
    Controller.reset();
    close(Fd);
  }

  int Fd;
  TTLSHelloExtensions ClientHello;
  TTLSHelloExtensions ServerHello;
  TQsSecurityOptions Options;
  std::unique_ptr<TSecureController> Controller;
};

// What both ends have in every case: the server's certificate, the
// client's trust in the test CA and its usual hello extensions.
void PrepareEnds(End& server, End& client, TQsCertificate* serverCertificate, TQsCertificate* ca) {
  server.Options.OnCertificateRequest = [serverCertificate](TObject*, const TQsDistinguishedNameList*,
                                                            std::vector<TQsCertificate*>& list) {
    list.push_back(serverCertificate);
  };
  client.Options.CACertificate = ca;
  client.ClientHello.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  client.ClientHello.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  client.ClientHello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  client.ClientHello.GetOrAdd<TTLSServerNameExtension>()->ServerNames = {"localhost"};
}

// The test PKI (made once per suite), its CA and a server certificate with
// its key; the client's certificate for the cases that send one.
template <class Base>
class CrossPki : public Base {
 protected:
  static void SetUpTestSuite() { Keys = new tlsrig::TPki(MakePKI); }
  static void TearDownTestSuite() {
    delete Keys;
    Keys = nullptr;
  }
  // Reads the CA, the named server certificate and the client's.
  void Load(const std::string& serverCertificate) {
    CA.ImportFromFile(Keys->Path("ca.pem"));
    ServerCertificate = LoadWithKey(*Keys, serverCertificate);
    ClientCertificate = LoadWithKey(*Keys, "client");
  }

  static tlsrig::TPki* Keys;
  TQsCertificate CA;
  std::unique_ptr<TQsCertificate> ServerCertificate;
  std::unique_ptr<TQsCertificate> ClientCertificate;
};

template <class Base>
tlsrig::TPki* CrossPki<Base>::Keys = nullptr;

class HandshakeCross : public CrossPki<::testing::TestWithParam<CrossCase>> {
 protected:
  void SetUp() override {
    TLSRIG_REQUIRE_PKI(*Keys);
    Load(GetParam().Certificate);
  }

  // One connection: both handshakes, a line each way, close_notify. Returns
  // the client's session (a copy) for resumption.
  std::unique_ptr<TQsSSLSessionInfo> Connect(const CrossCase& c, TQsSSLSessionInfo* resume, bool expectResumed) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      ADD_FAILURE() << "socketpair";
      return nullptr;
    }
    End server(fds[0], ceServer, c);
    End client(fds[1], ceClient, c);

    PrepareEnds(server, client, ServerCertificate.get(), &CA);
    server.Options.NewSessionTicketCount = c.Resume ? 1 : 0;
    server.Options.RequestClientCertificate = c.ClientCertificate;
    bool clientCertificateSeen = false;
    if (c.ClientCertificate) {
      server.Options.CACertificate = &CA;
      server.Options.OnRemoteCertificateValidation = [&clientCertificateSeen](
                                                          TObject*, TQsCertificate* remote,
                                                          const std::vector<TQsCertificate*>&, TQsCertificateStatus&) {
        clientCertificateSeen = remote != nullptr;
      };
      TQsCertificate* clientCertificate = ClientCertificate.get();
      client.Options.OnCertificateRequest = [clientCertificate](TObject*, const TQsDistinguishedNameList*,
                                                                std::vector<TQsCertificate*>& list) {
        list.push_back(clientCertificate);
      };
    }
    // What the TLS client component does with a saved session: marked
    // resumable, its first ticket in session_ticket below TLS 1.3.
    if (c.Resume) {
      auto* ticket = client.ClientHello.GetOrAdd<TTLSSessionTicketExtension>();
      if (resume != nullptr) {
        resume->SetResumable(true);
        if (c.Protocol != spTls13) ticket->Ticket = resume->Tickets.GetItem(0)->Ticket;
      }
    }
    client.Options.SessionInfo = resume;
    server.Create();
    client.Create();

    auto serverStart = std::async(std::launch::async, [&server] {
      server.Controller->Start();
      return tlsrig::ReadLine(*server.Controller);
    });
    try {
      client.Controller->Start();
    } catch (const Exception& e) {
      ADD_FAILURE() << "client: " << e.Message;
    }
    tlsrig::SendText(*client.Controller, "from the client\n");
    std::string serverRead;
    try {
      serverRead = serverStart.get();
    } catch (const Exception& e) {
      ADD_FAILURE() << "server: " << e.Message;
      return nullptr;
    }
    EXPECT_EQ(serverRead, "from the client\n");
    tlsrig::SendText(*server.Controller, "from the server\n");
    EXPECT_EQ(tlsrig::ReadLine(*client.Controller), "from the server\n");

    TQsSSLSessionInfo& session = client.Controller->GetSessionInfo();
    EXPECT_EQ(session.Protocol, c.Protocol);
    EXPECT_EQ(session.CipherAlgorithm, c.Suite);
    EXPECT_EQ(server.Controller->GetSessionInfo().CipherAlgorithm, c.Suite);
    if (c.ClientCertificate) {
      EXPECT_TRUE(clientCertificateSeen);
    }
    // A resumed handshake sends no certificate: the client's peer
    // certificate then comes from nothing it received in this connection.
    THandshakeLayer& clientLayer = client.Controller->GetRecordLayer().GetHandshakeLayer();
    if (expectResumed) {
      EXPECT_EQ(clientLayer.GetPeerCertificate(), nullptr) << "not resumed";
    } else {
      EXPECT_NE(clientLayer.GetPeerCertificate(), nullptr);
    }

    auto copy = std::make_unique<TQsSSLSessionInfo>();
    copy->Assign(&session);
    client.Controller->Shutdown();
    TBytes rest(16);
    EXPECT_EQ(server.Controller->Receive(rest, 0, 16), 0);  // close_notify arrived
    return copy;
  }
};

TEST_P(HandshakeCross, HandshakeDataAndClose) {
  const CrossCase& c = GetParam();
  std::unique_ptr<TQsSSLSessionInfo> first = Connect(c, nullptr, false);
  if (!c.Resume || first == nullptr || HasFailure()) return;
  ASSERT_GT(first->Tickets.GetCount(), 0) << "no ticket was issued";
  Connect(c, first.get(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandshakeCross, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<CrossCase>& info) { return info.param.Name; });

// A server that does not allow a renegotiation (AllowServerRenegotiation
// false) answers the client's renegotiation hello with a no_renegotiation
// warning; the client, which holds its data until its renegotiation has
// ended, ends it on that warning and goes on under the current keys.
class CrossRenegotiation : public CrossPki<::testing::Test> {
 protected:
  void SetUp() override {
    TLSRIG_REQUIRE_PKI(*Keys);
    Load("rsa");
  }
};

TEST_F(CrossRenegotiation, RefusedClientRenegotiationIsAnswered) {
  const CrossCase c{"Tls12EcdheRsa", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, "rsa"};
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  End server(fds[0], ceServer, c);
  End client(fds[1], ceClient, c);
  PrepareEnds(server, client, ServerCertificate.get(), &CA);
  server.Create();
  client.Create();
  tlsrig::AttachToSocket(*client.Controller, fds[1], 3000);  // an answer that does not come ends the wait
  auto serverSide = std::async(std::launch::async, [&server] {
    server.Controller->Start();
    std::string lines = tlsrig::ReadLine(*server.Controller);
    try {
      lines += tlsrig::ReadLine(*server.Controller);
    } catch (const Exception&) {
      // The client gave up: what arrived is the result.
    }
    return lines;
  });
  ASSERT_NO_THROW(client.Controller->Start());
  tlsrig::SendText(*client.Controller, "before\n");
  client.Controller->Renegotiate();
  std::string failure;
  try {
    tlsrig::SendText(*client.Controller, "after the refusal\n");
  } catch (const Exception& e) {
    failure = e.Message;
  }
  shutdown(fds[1], SHUT_RDWR);  // ends the server's read in any case
  std::string lines;
  try {
    lines = serverSide.get();
  } catch (const Exception&) {
    // The server's handshake failed: nothing arrived.
  }
  EXPECT_EQ(failure, "");
  EXPECT_EQ(lines, "before\nafter the refusal\n");
  EXPECT_FALSE(client.Controller->GetRecordLayer().IsNegotiating());
}

}  // namespace

}  // namespace qs_handshake_cross_test
