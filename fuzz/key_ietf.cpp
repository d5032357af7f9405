// libFuzzer target over the ssh.com private key blob reader: the input is
// the blob, read with the password "pw" (first octet odd) or none; an
// accepted key is written again and read back, which must give the same
// key. A crash, hang, leak, sanitizer report or a failed round trip is a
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
  if (size == 0 || size > 4096) return 0;
  const std::string password = data[0] % 2 ? "pw" : "";
  const TBytes blob(data + 1, data + size);
  TQsKey key;
  try {
    if (!key.ReadIETFPrivateKey(blob, password)) {
      if (key.GetReady()) std::abort();
      return 0;
    }
  } catch (const Exception&) {
    if (key.GetReady()) std::abort();
    return 0;
  }
  TQsKey back;
  if (!back.ReadIETFPrivateKey(key.WriteIETFPrivateKey(password), password) || !back.IsEqual(&key)) std::abort();
  return 0;
}
