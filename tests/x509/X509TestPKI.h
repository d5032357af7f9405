// The test PKI of the certificate, CRL and chain tests: built once per test
// process by tests/x509/make-test-pki.sh (openssl req/ca/x509) in a mkdtemp
// folder that is removed at exit; certificates and CRLs are loaded from its
// files, and a CRL supplier hands out its CRLs by distribution-point URL.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "keys/ASN1TestUtil.h"
#include "x509/QsVaultCertificateChain.h"

class TTestPKI {
 public:
  // The process's PKI (built on first use); Ok() is false when openssl is
  // missing or the script failed.
  static TTestPKI& Get() {
    static TTestPKI pki;
    return pki;
  }
  bool Ok() const { return Built; }
  const ASN1TestUtil::TScratch& Dir() const { return Scratch; }
  std::string Path(const std::string& file) const { return Scratch.Path(file); }
  // openssl's output (stdout) of a command run in the folder.
  std::string Capture(const std::string& command) const { return Scratch.Capture(command); }
  int Run(const std::string& command) const { return Scratch.Run(command); }

  // A new certificate read from <name>.pem.
  std::unique_ptr<TQsCertificate> Certificate(const std::string& name) const {
    auto c = std::make_unique<TQsCertificate>();
    c->ImportFromFile(Path(name + ".pem"));
    return c;
  }
  // The CRL <name>.crl, loaded once and kept.
  TQsCRL& CRL(const std::string& name) {
    auto& slot = CRLs[name];
    if (!slot) {
      slot = std::make_unique<TQsCRL>();
      slot->ImportFromFile(Path(name + ".crl"));
    }
    return *slot;
  }
  // A supplier that maps http://crl.test/<name>.crl to CRL(name); with
  // deltas false it has no delta CRLs ("-delta" names give none).
  TQsObtainCRLEvent Supplier(bool deltas) {
    return [this, deltas](TQsCertificate&, const TQsGeneralNames& names, bool, TQsCRL*& crl) {
      crl = nullptr;
      const std::string prefix = "http://crl.test/";
      for (int i = 0; i < names.GetCount(); ++i) {
        const std::string& url = names.GetName(i)->Value;
        if (url.rfind(prefix, 0) != 0 || url.size() < prefix.size() + 5) continue;
        const std::string name = url.substr(prefix.size(), url.size() - prefix.size() - 4);
        if (!deltas && name.find("-delta") != std::string::npos) continue;
        if (access(Path(name + ".crl").c_str(), R_OK) != 0) continue;
        crl = &CRL(name);
        return;
      }
    };
  }

 private:
  TTestPKI() {
    if (Scratch.Dir.empty() || access("/usr/bin/openssl", X_OK) != 0) return;
    Built = Scratch.Run("sh '" + TestSupport::SourceDir() + "/tests/x509/make-test-pki.sh'") == 0;
  }
  ASN1TestUtil::TScratch Scratch;
  bool Built = false;
  std::map<std::string, std::unique_ptr<TQsCRL>> CRLs;
};

// Fails the test (never skips) when the PKI could not be built.
#define REQUIRE_TEST_PKI() \
  ASSERT_TRUE(TTestPKI::Get().Ok()) << "the test PKI was not built (openssl, a test peer, is needed)"
