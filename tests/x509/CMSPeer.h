// The openssl peer of the CMS enveloping tests: an RSA and an EC (P-256)
// certificate with their keys made once per test process in a scratch
// folder, loaded as certificates that hold their private keys.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "keys/ASN1TestUtil.h"
#include "keys/key/QsVaultKey.h"
#include "x509/QsVaultCertificate.h"

class TCMSPeer {
 public:
  static TCMSPeer& Get() {
    static TCMSPeer peer;
    return peer;
  }
  bool Ok() const { return Built; }
  std::string Path(const std::string& file) const { return Scratch.Path(file); }
  int Run(const std::string& command) const { return Scratch.Run(command); }

  // A new certificate "<name>.pem" holding the private key "<name>.key".
  std::unique_ptr<TQsCertificate> Certificate(const std::string& name) const {
    auto cert = std::make_unique<TQsCertificate>();
    cert->ImportFromFile(Path(name + ".pem"));
    TQsKey key;
    key.DecodePKCS8(ASN1TestUtil::ReadFile(Path(name + ".p8")));
    cert->GetKey().Assign(&key);
    return cert;
  }
  void Write(const std::string& file, const TBytes& data) const {
    std::ofstream out(Path(file), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  TBytes Read(const std::string& file) const { return ASN1TestUtil::ReadFile(Path(file)); }

 private:
  TCMSPeer() {
    const char* script =
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 30 -subj /CN=cms-rsa && "
        "openssl req -x509 -newkey rsa:768 -nodes -keyout small.key -out small.pem -days 30 -subj /CN=cms-small && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem "
        "-days 30 -subj /CN=cms-ec && "
        "for k in rsa ec small; do openssl pkcs8 -topk8 -nocrypt -in $k.key -outform DER -out $k.p8 || exit 1; done";
    Built = !Scratch.Dir.empty() && Scratch.Run(script) == 0;
  }
  ASN1TestUtil::TScratch Scratch;
  bool Built = false;
};

#define REQUIRE_CMS_PEER() ASSERT_TRUE(TCMSPeer::Get().Ok()) << "openssl (the test peer) is needed"
