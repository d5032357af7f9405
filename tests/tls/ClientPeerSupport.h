// Helpers of the client handshake's tests against real servers: the script
// of their test PKI (a CA, RSA and P-256 server certificates for
// localhost, a client certificate, a 3072-bit DH parameter file) and a
// client connection: a TSecureController with the client handshake layer
// over a TCP socket, with the options and hello-extension lists a TLS
// client component would give it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keys/key/QsVaultKey.h"
#include "net/NetTestUtil.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsLayersController.h"
#include "tls/QsSSLExtensions.h"
#include "tls/TlsPeerRig.h"

namespace clientpeer {

inline const std::string MakePKI = tlsrig::CaAndLeafScript("Client Test CA") + R"SH(
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out client.key
leaf rsa localhost digitalSignature,keyEncipherment serverAuth
leaf ec localhost digitalSignature serverAuth
leaf client client.test digitalSignature clientAuth
openssl genpkey -genparam -algorithm DH -pkeyopt dh_param:ffdhe3072 -out dh3072.pem
)SH";

// A test suite over the PKI of MakePKI, made once per suite.
class PkiSuite : public tlsrig::TPkiSuite<PkiSuite> {
 public:
  // The script of the suite's PKI.
  static const std::string& PkiScript() { return MakePKI; }
};

// What a client connection is set up with.
struct ClientSetup {
  ClientSetup(TQsSSLProtocols protocols, std::vector<TQsSSLCipherAlgorithm> suites,
              std::vector<TQsKExNamedGroupType> groups = {})
      : Protocols(protocols), Suites(std::move(suites)), Groups(std::move(groups)) {}
  TQsSSLProtocols Protocols;
  std::vector<TQsSSLCipherAlgorithm> Suites;
  // Application-chosen groups and key shares (empty: the handshake's own).
  std::vector<TQsKExNamedGroupType> Groups;
  bool ClientCertificate = false;
  bool RenegotiationInfo = true;
  bool PostHandshakeAuth = false;
  // A saved session to resume (as the TLS client component hands it on).
  const TQsSSLSessionInfo* Session = nullptr;
};

// One client connection to 127.0.0.1:port through a secure controller.
class Client {
 public:
  Client(const tlsrig::TPki& pki, int port, const ClientSetup& setup) : Socket(nettest::ConnectTo(port)) {
    CA.ImportFromFile(pki.Path("ca.pem"));
    Options.CACertificate = &CA;
    Options.ConnectionEnd = ceClient;
    Options.Protocols = setup.Protocols;
    Options.CipherSuites = setup.Suites;
    Hello.GetOrAdd<TTLSServerNameExtension>()->ServerNames = {"localhost"};
    Hello.GetOrAdd<TTLSExtendedMasterSecretExtension>();
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    if (setup.RenegotiationInfo) Hello.GetOrAdd<TTLSRenegotiationIndicationExtension>();
    if (setup.PostHandshakeAuth) Hello.GetOrAdd<TTLSPostHandshakeAuthExtension>();
    if (!setup.Groups.empty()) {
      auto* groups = Hello.GetOrAdd<TTLSSupportedGroupsExtension>();
      for (TQsKExNamedGroupType g : setup.Groups) groups->AddGroup(g);
      if (setup.Protocols.Contains(spTls13)) Hello.GetOrAdd<TTLSKeyShareExtension>()->Add(setup.Groups.front());
    }
    if (setup.Session != nullptr) {
      // What the TLS client component does with a saved session: only its
      // version and suite, its ticket in session_ticket below TLS 1.3.
      Saved.Assign(setup.Session);
      Saved.SetResumable(true);
      Options.SessionInfo = &Saved;
      Options.Protocols = TQsSSLProtocols{Saved.Protocol};
      Options.CipherSuites = {Saved.CipherAlgorithm};
      if (Saved.Protocol != spTls13) {
        auto* ticket = Hello.GetOrAdd<TTLSSessionTicketExtension>();
        if (Saved.Tickets.GetCount() > 0) ticket->Ticket = Saved.Tickets.GetItem(0)->Ticket;
      }
    } else if (!setup.Protocols.Contains(spTls13)) {
      Hello.GetOrAdd<TTLSSessionTicketExtension>();
    }
    if (setup.ClientCertificate) {
      Own.ImportFromFile(pki.Path("client.pem"));
      TQsKey key;
      key.ImportFromFile(pki.Path("client.key"), "");
      Own.GetKey().Assign(&key);
      Options.OnCertificateRequest = [this](TObject*, const TQsDistinguishedNameList*,
                                            std::vector<TQsCertificate*>& list) {
        ++CertificateRequests;
        list.push_back(&Own);
      };
    }
    Options.ClientHelloExtensions = &Hello;
    Options.ServerHelloExtensions = &ServerHello;
    Controller = std::make_unique<TSecureController>(Options, CreateClientHandshakeLayer);
    // Nothing within ten seconds counts as a closed transport: no hang.
    tlsrig::AttachToSocket(*Controller, Socket.Get(), 10000);
  }

  TClientHandshakeLayer& Handshake() {
    return static_cast<TClientHandshakeLayer&>(Controller->GetRecordLayer().GetHandshakeLayer());
  }

  // Reads until a whole line is there (or nothing more comes).
  std::string ReadLine() { return tlsrig::ReadLine(*Controller); }
  void SendText(const std::string& text) { EXPECT_TRUE(tlsrig::SendText(*Controller, text)); }
  // close_notify both ways: ours, then the server's answer ends Receive.
  void Close() {
    Controller->Shutdown();
    TBytes rest(64);
    EXPECT_EQ(Controller->Receive(rest, 0, static_cast<int>(rest.size())), 0);
    EXPECT_EQ(Handshake().GetState(), htShuttedDown);
    EXPECT_EQ(Controller->GetLastError(), nullptr);
  }

  nettest::Fd Socket;
  TQsCertificate CA;
  TQsCertificate Own;
  int CertificateRequests = 0;
  TQsSSLSessionInfo Saved;
  TTLSHelloExtensions Hello;
  TTLSHelloExtensions ServerHello;
  TQsSecurityOptions Options;
  std::unique_ptr<TSecureController> Controller;
};

}  // namespace clientpeer
