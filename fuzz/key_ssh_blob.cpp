// libFuzzer target over the SSH2 public key blob reader of the key object:
// the input is imported as a blob; an accepted key is encoded again,
// fingerprinted and asked to verify a signature. Any failure must be an EQsError or a
// run-time exception; a crash, hang, leak or sanitizer report is a finding.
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
  const TBytes input(data, data + size);
  TQsKey key;
  try {
    key.ImportSSH2PublicKeyBlob(input);
  } catch (const Exception&) {
    if (key.GetReady()) std::abort();  // a refused blob leaves no key
    return 0;
  }
  try {
    key.EncodeSSH2PublicKeyBlob();
    key.GetFingerprint(haSHA2_256);
    // Keep the arithmetic small: verification only for moderate sizes.
    if (key.GetBitCount() <= 2048) {
      const TBytes hash(32, 0x11);
      const std::size_t length = key.GetAlgorithm() == aaRSA ? static_cast<std::size_t>(key.GetKeySize()) : 64;
      const TBytes signature(length, 0x22);
      key.VerifyHashSign(hash, signature, haSHA2_256,
                         key.GetAlgorithm() == aaRSA ? TQsPaddingMode::pmPKCS1 : TQsPaddingMode::pmNone);
    }
  } catch (const Exception&) {
  }
  return 0;
}
