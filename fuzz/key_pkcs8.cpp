// libFuzzer target over the key object's PKCS#8 readers: PrivateKeyInfo of
// every algorithm and the password-protected EncryptedPrivateKeyInfo (with a
// fixed password; inputs whose iteration count would make the run slow are
// read as PrivateKeyInfo only). An accepted key is written as PKCS#8 again
// and must read back the same. Any failure must be an EQsError or a
// run-time exception; a crash, hang, leak or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "keys/QsASN1.h"
#include "keys/QsVaultKey.h"
#include "rtl/Exceptions.h"
#include "rtl/RtlModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), KeysModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  StartModules(all);
  return 0;
}

namespace {

// Whether the protected structure names at most a few thousand iterations.
bool CheapToDecrypt(const TBytes& input) {
  try {
    TQsASN1Compiler c;
    if (!c.ParseBytes(asn1_PRIVATE_KEY_PKCS8ENC_DESC, input)) return false;
    TQsLexemInfo* params = c.GetLexem("EncryptionAlgorithm")->GetLexem("Parameters");
    if (params->GetIsNull()) return true;
    const TBytes der = params->GetEncodedData();
    TQsASN1Compiler p;
    if (!p.ParseBytes(asn1_PBES2_PARAMS_DESC, der) && !p.ParseBytes(asn1_PBES1_PARAMS_DESC, der)) return true;
    return p.GetLexem("Iters")->GetAsInteger() <= 4096;
  } catch (const Exception&) {
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBytes input(data, data + size);
  TQsKey key;
  try {
    key.DecodePKCS8(input);
    if (!key.GetReady() && CheapToDecrypt(input)) key.DecodeEncryptedPKCS8(input, "pw");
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
