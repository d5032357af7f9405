// Shared helpers of the secure-connection and TLS-client tests: their test
// PKI (a CA, an RSA server certificate for "localhost" and 127.0.0.1, one
// for another host), an openssl s_server with one of its certificates for
// one connection, and the scripted client handshake as a layer class.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tls/MiniClientHandshake.h"
#include "tls/TlsPeerRig.h"

namespace securetest {

const char* const MakePKI = R"SH(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Secure Socket Test CA' \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
leaf() { openssl req -new -key $1.key -out $1.csr -subj "/CN=$2"
  printf "basicConstraints=CA:false\nsubjectAltName=$3\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out $1.pem -extfile $1.ext; }
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
cp rsa.key other.key
leaf rsa localhost DNS:localhost,IP:127.0.0.1
leaf other other.test DNS:other.test,IP:127.0.0.2
cp rsa.key cnip.key
leaf cnip 127.0.0.1 DNS:cn.test
)SH";

// The PKI of the test process, made once (its folder goes at exit).
inline const tlsrig::TPki* PKI() {
  static const tlsrig::TPki pki(MakePKI);
  return &pki;
}

// openssl s_server -rev for one connection with a certificate of PKI()
// and extra arguments (it answers each line reversed; a line "CLOSE"
// makes it send close_notify and end).
class Server : public tlsrig::TPeerServer {
 public:
  Server(const std::string& certificate, const std::vector<std::string>& extra)
      : TPeerServer(tlsrig::OpenSslServerArgs(*PKI(), certificate, extra), "ACCEPT",
                    PKI()->Path("server-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".out"), true) {}
};

// The scripted client handshake, observable from another thread.
class ObservedMiniClient : public minitls::TMiniClientHandshake {
 public:
  using TMiniClientHandshake::TMiniClientHandshake;
  // The peer's close_notify was processed (read under the layer's lock).
  bool CloseNotifySeen() {
    TLock g(Lock);
    return CloseNotifyReceived;
  }
};

// The scripted client handshake as a layer class.
inline THandshakeLayerClass MiniClient() {
  return [](TRecordLayer& r, TQsSecurityOptions& o) {
    return std::unique_ptr<THandshakeLayer>(std::make_unique<ObservedMiniClient>(r, o));
  };
}

}  // namespace securetest
