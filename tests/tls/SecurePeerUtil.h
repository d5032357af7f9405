// Shared helpers of the secure-connection and TLS-client tests: a test PKI
// made with openssl (a CA, an RSA server certificate for "localhost" and
// 127.0.0.1, one for another host), an openssl s_server started on a free
// loopback port for one connection (stopped by its own pid), the scripted
// client handshake as a layer class, and a small poll-until helper.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keys/ASN1TestUtil.h"
#include "net/NetTestUtil.h"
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

// The PKI of a test process, made once.
class Pki {
 public:
  static const Pki* Get() {
    static const Pki pki;  // its folder goes at process exit
    return &pki;
  }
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

// openssl s_server -rev for one connection (it answers each line
// reversed; a line "CLOSE" makes it send close_notify and end).
class Server {
 public:
  Server(const std::string& certificate, const std::vector<std::string>& extra) {
    const Pki* pki = Pki::Get();
    Output = pki->Path("server-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".out");
    for (int attempt = 0; attempt < 5 && !Child; ++attempt) {
      Port = nettest::ClosedPort();
      std::vector<std::string> args = {"/usr/bin/openssl", "s_server", "-accept", std::to_string(Port),
                                       "-naccept", "1", "-cert", pki->Path(certificate + ".pem"),
                                       "-key", pki->Path(certificate + ".key"), "-rev"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::remove(Output.c_str());
      auto candidate = std::make_unique<tlsrig::Child>(args, true, false, Output);
      if (candidate->Pid <= 0) break;
      const auto start = std::chrono::steady_clock::now();
      while (tlsrig::ReadFile(Output).find("ACCEPT") == std::string::npos && !candidate->WaitExit(0) &&
             nettest::SecondsSince(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (candidate->Pid > 0 && tlsrig::ReadFile(Output).find("ACCEPT") != std::string::npos)
        Child = std::move(candidate);
    }
    if (!Child) Error = "s_server did not start: " + tlsrig::ReadFile(Output);
  }
  std::string Log() const { return tlsrig::ReadFile(Output); }

  std::unique_ptr<tlsrig::Child> Child;
  int Port = 0;
  std::string Output;
  std::string Error;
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

// Polls condition every 10 ms for up to timeoutMs; its last answer.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto start = std::chrono::steady_clock::now();
  while (!condition()) {
    if (nettest::SecondsSince(start) * 1000 > timeoutMs) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Skips (or, where peers are required, fails) a test without openssl.
#define SECURETEST_REQUIRE_PKI()                                                  \
  do {                                                                            \
    if (!securetest::Pki::Get()->Ready) {                                         \
      if (nettest::PeersRequired()) FAIL() << "openssl could not make the PKI"; \
      GTEST_SKIP() << "openssl is not available";                                 \
    }                                                                             \
  } while (false)

}  // namespace securetest
