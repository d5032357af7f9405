// libFuzzer target over the key import entry point: the input is a whole
// key file, detected by its first line or probed as binary (algorithm DER,
// PKCS#8, key store record) and read with the password "pw", the costs a
// file names limited low (FuzzKDFLimits). A key that was read is written
// again in the formats that take it. Any failure must
// be an exception; a crash, hang, leak or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_modules.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Exceptions.h"
#include "rtl/Stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartKeyModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TBytesStream in(TBytes(data, data + size));
  TQsKey key;
  key.SetKDFLimits(FuzzKDFLimits());
  try {
    key.ImportFromStream(in, "pw");
  } catch (const Exception&) {
    return 0;
  }
  for (TQsKeyFormat format : {kfDefault, kfIETF, kfPKCS1}) {
    TMemoryStream out;
    try {
      key.ExportToStream(out, true, std::string(), saAES256_cbc, format, std::string());
    } catch (const Exception&) {
    }
  }
  return 0;
}
