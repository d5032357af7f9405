// libFuzzer target over the key object's "openssh-key-v1" reader: the
// container, the KDF options, the private section and its RSA, Ed25519 and
// ECDSA keys. Inputs are read without a password and with a fixed one, the
// bcrypt rounds limited low (FuzzKDFLimits). An accepted Ed25519 key is
// written again and must read back the same. Any failure must be an EQsError
// or a run-time exception; a crash, hang, leak or sanitizer report is a
// finding.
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
  for (const char* password : {"", "pw"}) {
    try {
      key.ReadOpenSSHPrivateKey(input, password);
      break;
    } catch (const Exception&) {
      if (key.GetReady()) std::abort();  // a refused container leaves no key
    }
  }
  if (!key.GetReady()) return 0;
  try {
    if (key.GetAlgorithm() == aaEC && key.GetCurveName() == x25519) {
      TQsKey back;
      back.ReadOpenSSHPrivateKey(key.WriteOpenSSHPrivateKey("", saAES256_ctr), "");
      if (!back.IsEqual(&key)) std::abort();
    } else {
      key.EncodeSSH2PublicKeyBlob();
    }
  } catch (const Exception&) {
    std::abort();
  }
  return 0;
}
