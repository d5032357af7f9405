// libFuzzer target over the text framing of key files: the input is a
// block's text, read as a legacy-encrypted PEM block (password "pw"), as an
// RFC 4716 block, and its first line as a one-line OpenSSH public key whose
// blob is imported. Any failure must be an exception; a crash, hang, leak
// or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_modules.h"
#include "keys/key/QsPEM.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Exceptions.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartKeyModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(data, data + size);
  const auto lines = QsPEM::SplitLines(text);
  std::string comment;
  try {
    TQsKey::ReadOpenSSLEncryptedPEM(lines, "pw", QsPEM::EndLine(QsPEM::RSAPrivateKeyLabel, false), comment);
  } catch (const Exception&) {
  }
  try {
    TQsKey::ReadArmoredBlock(lines, QsPEM::EndLine(QsPEM::SSH2PublicKeyLabel, true), comment);
  } catch (const Exception&) {
  }
  if (!lines.empty()) {
    const TBytes blob = TQsKey::ParseOpenSSHPublicKeyLine(lines[0], comment);
    TQsKey key;
    try {
      key.ImportSSH2PublicKeyBlob(blob);
    } catch (const Exception&) {
    }
  }
  return 0;
}
