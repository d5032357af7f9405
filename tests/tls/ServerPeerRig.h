// Helpers for the server handshake's tests: their test PKI (a CA, RSA and
// P-256 server certificates, a client certificate from the CA and one from
// nobody's CA), certificates loaded with their private keys, a server-side
// secure controller on a socket, and input written to a peer client.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keys/QsVaultKey.h"
#include "tls/QsLayersController.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsServerHandshakeLayer.h"
#include "tls/TlsPeerRig.h"

namespace srvtest {

const char* const MakePKI = R"SH(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Server Test CA' \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
leaf() { openssl req -new -key $1.key -out $1.csr -subj "/CN=$2"
  printf "basicConstraints=CA:false\nsubjectAltName=DNS:$2\nkeyUsage=critical,$3\nextendedKeyUsage=$4\n" > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out $1.pem -extfile $1.ext; }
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

}  // namespace srvtest
