// libFuzzer target over the key object's PKCS#8 readers: PrivateKeyInfo of
// every algorithm and the password-protected EncryptedPrivateKeyInfo (with a
// fixed password, the iteration counts limited low: FuzzKDFLimits). An
// accepted key is written as PKCS#8 again
// and must read back the same. Any failure must be an EQsError or a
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
  key.SetKDFLimits(FuzzKDFLimits());
  try {
    key.DecodePKCS8(input);
    if (!key.GetReady()) key.DecodeEncryptedPKCS8(input, "pw");
  } catch (const Exception&) {
    if (key.GetReady()) std::abort();  // a refused structure leaves no key
    return 0;
  }
  if (!key.GetReady() || key.GetBitCount() > 2048) return 0;
  try {
    TQsKey back;
    back.DecodePKCS8(key.EncodePKCS8());
    if (!back.GetReady() || !back.IsEqual(&key)) std::abort();
  } catch (const Exception&) {
    std::abort();  // a key we accepted must write and read back
  }
  return 0;
}
