// libFuzzer target over the key object's DER key readers: the probe, the
// algorithm DER of RSA, DSA and EC keys (public and private forms, named
// and explicit curve parameters, Curve25519), the OpenSSL layouts and the
// certificate setters. An accepted key is written again and read back. Any
// failure must be an EQsError or a run-time exception; a crash, hang, leak
// or sanitizer report is a finding.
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

namespace {

// Writes an accepted key again and reads it back: it must stay the same.
void RoundTrip(TQsKey& key) {
  if (!key.GetReady() || key.GetBitCount() > 2048) return;
  const bool privateKey = key.GetIsPrivate();
  const TBytes der = key.GetKeyDER();
  TQsKey back;
  if (key.GetAlgorithm() == aaEC && privateKey && key.GetCurveName() == x25519) return;  // an OpenSSH container
  back.ImportFromBytes(der, kefDefault, key.GetAlgorithm(), !privateKey);
  if (!back.IsEqual(&key)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const TBytes input(data + 1, data + size);
  TQsKey key;
  try {
    switch (selector % 8) {
      case 0: {
        TQsAsymmetricAlgorithm algorithm;
        bool publicOnly = false;
        if (key.DetectDER(input, algorithm, publicOnly)) key.ImportFromBytes(input, kefDefault, algorithm, publicOnly);
        break;
      }
      case 1: key.ImportFromBytes(input, kefDefault, aaRSA, (selector & 8) != 0); break;
      case 2: key.ImportFromBytes(input, kefDefault, aaDSA, (selector & 8) != 0); break;
      case 3: key.ImportFromBytes(input, kefDefault, aaEC, (selector & 8) != 0); break;
      case 4: key.ImportFromBytes(input, kefOpenSSL, aaRSA, (selector & 8) != 0); break;
      case 5: {
        // Parameters first, then the point: split at the second octet.
        const std::size_t cut = size > 1 ? std::min<std::size_t>(data[1], input.size()) : 0;
        const TBytes a(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(cut));
        const TBytes b(input.begin() + static_cast<std::ptrdiff_t>(cut), input.end());
        if (selector & 8) key.SetDSAPublicKey(b, a);
        else key.SetECPublicKey(b, a);
        break;
      }
      case 6: key.ReadECPrivateKey(input, TBytes()); break;
      default: key.ReadECParametersDER(input); return 0;
    }
  } catch (const Exception&) {
    return 0;
  }
  try {
    RoundTrip(key);
  } catch (const Exception&) {
    std::abort();  // a key we accepted must write and read back
  }
  return 0;
}
