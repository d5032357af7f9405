// Helpers for the server handshake's tests: their test PKI (a CA, RSA and
// P-256 server certificates, a client certificate from the CA and one from
// nobody's CA), certificates loaded with their private keys, a server-side
// secure controller on a socket, input written to a peer client, and one
// handshake of the scripted test client against a server controller.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keys/key/QsVaultKey.h"
#include "tls/MiniClientHandshake.h"
#include "tls/QsLayersController.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsServerHandshakeLayer.h"
#include "tls/TlsPeerRig.h"

namespace srvtest {

inline const std::string MakePKI = tlsrig::CaAndLeafScript("Server Test CA") + R"SH(
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out client.key
leaf rsa localhost digitalSignature,keyEncipherment serverAuth
leaf ec localhost digitalSignature serverAuth
leaf client client.test digitalSignature clientAuth
openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 2 -subj /CN=rogue.test
)SH";

// The PKI of the test process, made once (its folder goes at exit).
inline const tlsrig::TPki* PKI() {
  static const tlsrig::TPki pki(MakePKI);
  return &pki;
}

// A certificate of the PKI (name.pem), with its private key (name.key)
// when withKey.
inline std::unique_ptr<TQsCertificate> LoadCertificate(const std::string& name, bool withKey) {
  return tlsrig::LoadCertificate(PKI()->Path(name + ".pem"), withKey ? PKI()->Path(name + ".key") : "");
}

// Every suite of the table, in table order (the anonymous ones included:
// the server must still never pick them).
inline std::vector<TQsSSLCipherAlgorithm> AllSuites() {
  std::vector<TQsSSLCipherAlgorithm> all;
  for (int i = 1; i < SSLCipherAlgorithmCount; ++i) all.push_back(static_cast<TQsSSLCipherAlgorithm>(i));
  return all;
}

// Server options presenting certificate (not owned), with both hello
// lists of its own.
struct ServerOptions {
  explicit ServerOptions(TQsCertificate* certificate) {
    Options.ConnectionEnd = ceServer;
    Options.Protocols = TQsSSLProtocols{spTls1, spTls11, spTls12, spTls13};
    Options.CipherSuites = AllSuites();
    Options.ClientHelloExtensions = &ClientHello;
    Options.ServerHelloExtensions = &ServerHello;
    Options.OnCertificateRequest = [certificate](TObject*, const TQsDistinguishedNameList*,
                                                 std::vector<TQsCertificate*>& list) { list.push_back(certificate); };
  }
  TTLSHelloExtensions ClientHello;
  TTLSHelloExtensions ServerHello;
  TQsSecurityOptions Options;
};

// A server controller on a connected socket.
inline std::unique_ptr<TSecureController> ServerController(TQsSecurityOptions& options, int fd) {
  auto controller = std::make_unique<TSecureController>(options, CreateServerHandshakeLayer);
  tlsrig::AttachToSocket(*controller, fd, 10000);  // ten quiet seconds: closed
  return controller;
}

// Writes text to the child's stdin; a short write fails the test.
inline void WriteInput(tlsrig::Child& child, const std::string& text) {
  if (!child.Write(text)) ADD_FAILURE() << "stdin";
}

// What RunMiniClient saw: the server's error (seSuccess: none), the line
// the client read, the client's error text and code (empty, seSuccess:
// none), and the bytes the server sent once the client had written more
// than its hello (its answer to the client's last flight).
struct MiniClientRun {
  TQsErrorCode ServerResult = seSuccess;
  std::string Line;
  std::string ClientError;
  TQsErrorCode ClientResult = seSuccess;
  TBytes ServerAnswer;
};

// One handshake of the scripted test client (minitls::TMiniClientHandshake,
// offering protocol and suite with the extensions of hello, trusting any
// certificate, adjusted by prepare) with a server controller on server on
// the other end of a socket pair, which once its handshake completed sends
// "hello\n"; the client reads that line.
inline MiniClientRun RunMiniClient(TQsSecurityOptions& server, TQsSSLProtocol protocol, TQsSSLCipherAlgorithm suite,
                                   TTLSHelloExtensions& hello,
                                   const std::function<void(minitls::TMiniClientHandshake&)>& prepare) {
  MiniClientRun run;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    ADD_FAILURE() << "socketpair";
    return run;
  }
  nettest::Fd serverSocket(fds[0]), clientSocket(fds[1]);
  auto serverController = ServerController(server, serverSocket.Get());
  // The client's writes after its hello are its last flight: what the
  // server sends from then on answers it.
  std::atomic<bool> answering{false};
  std::mutex answerLock;
  const auto serverSend = serverController->OnSend;
  serverController->OnSend = [&](const TBytes& buffer, int offset, int count) {
    if (answering) {
      std::lock_guard<std::mutex> g(answerLock);
      run.ServerAnswer.insert(run.ServerAnswer.end(), buffer.begin() + offset, buffer.begin() + offset + count);
    }
    serverSend(buffer, offset, count);
  };
  std::thread serverThread([&] {
    try {
      serverController->Start();
      tlsrig::SendText(*serverController, "hello\n");
    } catch (const EQsError& e) {
      run.ServerResult = e.ErrorCode;
    }
  });
  TQsSecurityOptions client;
  client.ConnectionEnd = ceClient;
  client.Protocols = TQsSSLProtocols{protocol};
  client.CipherSuites = {suite};
  client.ClientHelloExtensions = &hello;
  client.TrustRemoteCertificate = true;
  TSecureController clientController(client, [&prepare](TRecordLayer& r, TQsSecurityOptions& o) {
    auto h = std::make_unique<minitls::TMiniClientHandshake>(r, o);
    if (prepare) prepare(*h);
    return std::unique_ptr<THandshakeLayer>(std::move(h));
  });
  tlsrig::AttachToSocket(clientController, clientSocket.Get(), 10000);
  const auto clientSend = clientController.OnSend;
  int sends = 0;
  clientController.OnSend = [&](const TBytes& buffer, int offset, int count) {
    if (++sends > 1) answering = true;
    clientSend(buffer, offset, count);
  };
  try {
    clientController.Start();
    run.Line = tlsrig::ReadLine(clientController);
  } catch (const EQsError& e) {
    run.ClientError = e.what();
    run.ClientResult = e.ErrorCode;
  }
  serverThread.join();
  serverController->OnSend = serverSend;  // its closing is not part of the answer
  return run;
}

}  // namespace srvtest
