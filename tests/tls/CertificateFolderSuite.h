// A test-suite fixture over a scratch folder of certificates that openssl
// makes once for the whole suite: the folder lives from the suite's set-up
// to its tear-down, and every test of the suite skips (or fails, where
// peers are required) when openssl could not make the files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "keys/ASN1TestUtil.h"

namespace tlsrig {

// The shell command that makes a self-signed certificate certPath for
// /CN=commonName with a new key (newKey: openssl req's key arguments)
// written to keyPath, and writes the certificate's public key to pubPath.
inline std::string SelfSignedCommand(const std::string& newKey, const std::string& keyPath,
                                     const std::string& certPath, const std::string& commonName,
                                     const std::string& pubPath) {
  return "openssl req -x509 " + newKey + " -nodes -keyout " + keyPath + " -out " + certPath +
         " -days 2 -subj /CN=" + commonName + " && openssl x509 -in " + certPath + " -pubkey -noout > " + pubPath;
}

// The fixture: Suite (the deriving fixture) provides
//   static bool MakeCertificates(const ASN1TestUtil::TScratch& dir);
// which makes its files in dir and says whether all were made.
template <class Suite>
class TCertificateFolderSuite : public ::testing::Test {
 protected:
  // Makes the folder and the suite's files in it.
  static void SetUpTestSuite() {
    Dir = new ASN1TestUtil::TScratch();
    Ready = Suite::MakeCertificates(*Dir);
  }
  // Removes the folder.
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  // Skips (or fails) the test when the files are missing.
  void SetUp() override {
    REQUIRE_PEER(Ready, "openssl could not make the test certificates");
  }

  // The suite's folder while the suite runs.
  static inline ASN1TestUtil::TScratch* Dir = nullptr;
  // Whether every file of the suite was made.
  static inline bool Ready = false;
};

}  // namespace tlsrig
