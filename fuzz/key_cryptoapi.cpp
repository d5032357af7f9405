// libFuzzer target over the CryptoAPI key blob reader: the input is the
// blob (at most 4 KiB, so the DSA check's exponentiation stays short). A
// crash, hang, leak, sanitizer report, or a refused blob that leaves the
// key Ready is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Exceptions.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartKeyModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const TBytes blob(data, data + size);
  TQsKey key;
  try {
    key.ImportCryptoAPIBlob(blob);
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
