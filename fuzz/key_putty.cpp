// libFuzzer target over the PuTTY private key file reader: the input is the
// file's text, read with an empty password (first octet even) or "pw".
// Argon2 costs are limited low (FuzzKDFLimits), so each run stays short.
// A crash, hang, leak, sanitizer report, or a refused file that leaves the
// key Ready is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  if (size == 0) return 0;
  const std::string password = data[0] % 2 ? "pw" : "";
  const auto lines = QsPEM::SplitLines(std::string(data + 1, data + size));
  TQsKey key;
  key.SetKDFLimits(FuzzKDFLimits());
  try {
    key.ReadPuTTYKey(lines, password);
  } catch (const Exception&) {
    if (key.GetReady()) std::abort();
    return 0;
  }
  try {
    key.EncodeSSH2PublicKeyBlob();
  } catch (const Exception&) {
  }
  return 0;
}
