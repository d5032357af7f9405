// Helpers of the CMS tests: signer certificates of the test PKI with their
// private keys, files in the PKI folder, and the bytes of a whole message.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "X509TestPKI.h"
#include "keys/key/QsVaultKey.h"
#include "x509/QsCMSSignedData.h"

namespace CMSTest {

// The certificate <name>.pem with the private key <name>.key.
inline std::unique_ptr<TQsCertificate> Signer(const std::string& name) {
  auto cert = TTestPKI::Get().Certificate(name);
  TQsKey key;
  key.ImportFromFile(TTestPKI::Get().Path(name + ".key"), "");
  cert->GetKey().Assign(&key);
  return cert;
}

inline TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }
inline std::string Text(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline void WriteFile(const std::string& path, const TBytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace CMSTest
