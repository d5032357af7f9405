// Helpers for the server handshake's tests: a test PKI made with openssl
// (a CA, RSA and P-256 server certificates, a client certificate from the
// CA and one from nobody's CA), certificates loaded with their private
// keys, a server-side secure controller on a socket, and line-wise reads.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "keys/ASN1TestUtil.h"
#include "keys/QsVaultKey.h"
#include "net/NetTestUtil.h"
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

// The scratch directory with the PKI, made once per test binary; null when
// openssl is missing or failed.
inline ASN1TestUtil::TScratch* PKI() {
  static ASN1TestUtil::TScratch* dir = [] {
    if (!nettest::ProgramExists("/usr/bin/openssl")) return static_cast<ASN1TestUtil::TScratch*>(nullptr);
    auto* d = new ASN1TestUtil::TScratch();
    const std::string script = d->Path("pki.sh");
    FILE* f = fopen(script.c_str(), "w");
    if (f == nullptr) return static_cast<ASN1TestUtil::TScratch*>(nullptr);
    fputs(MakePKI, f);
    fclose(f);
    if (d->Run("sh pki.sh") != 0) return static_cast<ASN1TestUtil::TScratch*>(nullptr);
    return d;
  }();
  return dir;
}

// A certificate of the PKI (name.pem), with its private key (name.key)
// when withKey.
inline std::unique_ptr<TQsCertificate> LoadCertificate(const std::string& name, bool withKey) {
  auto c = std::make_unique<TQsCertificate>();
  c->ImportFromFile(PKI()->Path(name + ".pem"));
  if (withKey) {
    TQsKey key;
    key.ImportFromFileWithPassword(PKI()->Path(name + ".key"), "");
    c->GetKey().Assign(&key);
  }
  return c;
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

// The controller's transport is the connected socket fd; nothing for ten
// seconds counts as a closed transport.
inline void AttachSocket(TSecureController& controller, int fd) {
  controller.OnSend = [fd](const TBytes& buffer, int offset, int count) {
    for (int sent = 0; sent < count;) {
      const ssize_t n = send(fd, buffer.data() + offset + sent, static_cast<std::size_t>(count - sent), MSG_NOSIGNAL);
      if (n <= 0) throw EQsError(seCannotWriteSocketData);
      sent += static_cast<int>(n);
    }
  };
  controller.OnReceive = [fd](TBytes& buffer, int offset, int count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return 0;
    return static_cast<int>(recv(fd, buffer.data() + offset, static_cast<std::size_t>(count), 0));
  };
}

// A server controller on a connected socket.
inline std::unique_ptr<TSecureController> ServerController(TQsSecurityOptions& options, int fd) {
  auto controller = std::make_unique<TSecureController>(options, CreateServerHandshakeLayer);
  AttachSocket(*controller, fd);
  return controller;
}

// Reads until a whole line is there (or nothing more comes).
inline std::string ReadLine(TSecureController& controller) {
  std::string line;
  TBytes buffer(256);
  while (line.find('\n') == std::string::npos) {
    const int n = controller.Receive(buffer, 0, static_cast<int>(buffer.size()));
    if (n <= 0) break;
    line.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  return line;
}

inline void SendText(TSecureController& controller, const std::string& text) {
  const TBytes bytes(text.begin(), text.end());
  controller.Send(bytes, 0, static_cast<int>(bytes.size()));
}

// Waits up to timeoutMs until the child printed text on its stdout.
inline bool WaitForOutput(tlsrig::Child& child, std::string& output, const std::string& text, int timeoutMs = 10000) {
  const auto start = std::chrono::steady_clock::now();
  while (output.find(text) == std::string::npos) {
    child.Drain(output);
    if (nettest::SecondsSince(start) * 1000 > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits up to timeoutMs until the file holds text.
inline bool WaitForFile(const std::string& path, const std::string& text, int timeoutMs = 10000) {
  const auto start = std::chrono::steady_clock::now();
  while (tlsrig::ReadFile(path).find(text) == std::string::npos) {
    if (nettest::SecondsSince(start) * 1000 > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline void WriteInput(tlsrig::Child& child, const std::string& text) {
  if (write(child.StdIn, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "stdin";
}

// Accepts one connection within ten seconds; -1 when none came.
inline int AcceptOne(const nettest::Fd& listener) {
  pollfd p{listener.Get(), POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return -1;
  return accept(listener.Get(), nullptr, nullptr);
}

}  // namespace srvtest
