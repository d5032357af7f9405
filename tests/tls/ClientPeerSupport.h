// Helpers of the client handshake's tests against real servers: a test PKI
// made with openssl (a CA, RSA and P-256 server certificates for
// localhost, a client certificate, a 3072-bit DH parameter file), a server
// program started on a free loopback port and stopped by its pid, and a
// client connection: a TSecureController with the client handshake layer
// over a TCP socket, with the options and hello-extension lists a TLS
// client component would give it.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keys/ASN1TestUtil.h"
#include "keys/QsVaultKey.h"
#include "net/NetTestUtil.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsLayersController.h"
#include "tls/QsSSLExtensions.h"
#include "tls/TlsPeerRig.h"

namespace clientpeer {

inline const char* const MakePKI = R"SH(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Client Test CA' \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
leaf() { openssl req -new -key $1.key -out $1.csr -subj "/CN=$2"
  printf "basicConstraints=CA:false\nsubjectAltName=DNS:$2\nkeyUsage=critical,$3\nextendedKeyUsage=$4\n" > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out $1.pem -extfile $1.ext; }
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out client.key
leaf rsa localhost digitalSignature,keyEncipherment serverAuth
leaf ec localhost digitalSignature serverAuth
leaf client client.test digitalSignature clientAuth
openssl genpkey -genparam -algorithm DH -pkeyopt dh_param:ffdhe3072 -out dh3072.pem
)SH";

// The PKI of a test suite, made once.
class Pki {
 public:
  Pki() {
    if (!nettest::ProgramExists("/usr/bin/openssl")) return;
    const std::string script = Dir.Path("pki.sh");
    if (FILE* f = fopen(script.c_str(), "w")) {
      fputs(MakePKI, f);
      fclose(f);
      Ready = Dir.Run("sh pki.sh") == 0;
    }
  }
  std::string Path(const std::string& name) const { return Dir.Path(name); }

  ASN1TestUtil::TScratch Dir;
  bool Ready = false;
};

// A server program on a free loopback port: args get "{port}" replaced;
// ready once its output holds readyText. Stopped by its pid.
class Server {
 public:
  Server(std::vector<std::string> args, const std::string& readyText, const std::string& output, bool stdinPipe)
      : Output(output) {
    for (int attempt = 0; attempt < 5 && !Child; ++attempt) {
      Port = nettest::ClosedPort();
      std::vector<std::string> actual = args;
      for (std::string& a : actual)
        if (a == "{port}") a = std::to_string(Port);
      std::remove(Output.c_str());
      auto candidate = std::make_unique<tlsrig::Child>(actual, stdinPipe, false, Output);
      if (candidate->Pid <= 0) break;
      const auto start = std::chrono::steady_clock::now();
      while (Log().find(readyText) == std::string::npos && !candidate->WaitExit(0) &&
             nettest::SecondsSince(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (candidate->Pid > 0 && Log().find(readyText) != std::string::npos) Child = std::move(candidate);
    }
    if (!Child) Error = args[0] + " did not start: " + Log();
  }
  std::string Log() const { return tlsrig::ReadFile(Output); }
  // Writes a line to the server's standard input.
  void Type(const std::string& text) const {
    if (Child && Child->StdIn != -1) (void)!write(Child->StdIn, text.data(), text.size());
  }
  // Waits up to timeoutMs for text in the server's output.
  bool WaitFor(const std::string& text, int timeoutMs = 5000) const {
    const auto start = std::chrono::steady_clock::now();
    while (Log().find(text) == std::string::npos) {
      if (nettest::SecondsSince(start) * 1000 > timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::unique_ptr<tlsrig::Child> Child;
  int Port = 0;
  std::string Output;
  std::string Error;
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
  Client(const Pki& pki, int port, const ClientSetup& setup) : Socket(nettest::ConnectTo(port)) {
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
    const int fd = Socket.Get();
    Controller->OnSend = [fd](const TBytes& buffer, int offset, int count) {
      for (int sent = 0; sent < count;) {
        const ssize_t n =
            send(fd, buffer.data() + offset + sent, static_cast<std::size_t>(count - sent), MSG_NOSIGNAL);
        if (n <= 0) throw EQsError(seCannotWriteSocketData);
        sent += static_cast<int>(n);
      }
    };
    // Nothing within ten seconds counts as a closed transport: no hang.
    Controller->OnReceive = [fd](TBytes& buffer, int offset, int count) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return 0;
      return static_cast<int>(recv(fd, buffer.data() + offset, static_cast<std::size_t>(count), 0));
    };
  }

  TClientHandshakeLayer& Handshake() {
    return static_cast<TClientHandshakeLayer&>(Controller->GetRecordLayer().GetHandshakeLayer());
  }

  // Reads until a whole line is there (or nothing more comes).
  std::string ReadLine() {
    std::string line;
    TBytes buffer(256);
    while (line.find('\n') == std::string::npos) {
      const int n = Controller->Receive(buffer, 0, static_cast<int>(buffer.size()));
      if (n <= 0) break;
      line.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    return line;
  }
  void SendText(const std::string& text) {
    const TBytes bytes(text.begin(), text.end());
    EXPECT_EQ(Controller->Send(bytes, 0, static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  }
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
