// libFuzzer target over Ed25519 verification (keys/curves/QsCurve25519). The first
// octet picks the mode:
// - below 0x80: the rest is split into a public key, a signature and the
//   message (the second and third octets give the key and signature lengths
//   modulo 40 and 80, so wrong lengths are tried too); Ed25519Verify must
//   answer without raising, crashing or hanging.
// - 0x80 and above: the next 32 octets (zero-filled) are a seed, the rest is
//   the message; the signature made here must verify, and the same signature
//   with one bit flipped (chosen by the first octet and the message length)
//   must be refused. Either failure aborts (a finding).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "keys/curves/QsCurve25519.h"
#include "rtl/RtlModules.h"

namespace {

bool Started = [] {
  StartModules(RtlModules());
  StartModules(BaseModules());
  StartModules(CryptoModules());
  StartModules(KeysModules());
  return true;
}();

TBytes Take(const std::uint8_t*& data, std::size_t& size, std::size_t n) {
  if (n > size) n = size;
  TBytes out(data, data + n);
  data += n;
  size -= n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  if (mode < 0x80) {
    const std::size_t keyLength = data[1] % 40, signatureLength = data[2] % 80;
    data += 3;
    size -= 3;
    const TBytes publicKey = Take(data, size, keyLength);
    const TBytes signature = Take(data, size, signatureLength);
    const TBytes message(data, data + size);
    QsCurve25519::Ed25519Verify(message, signature, publicKey);
    return 0;
  }
  ++data;
  --size;
  TBytes seed = Take(data, size, 32);
  seed.resize(32, 0);
  const TBytes message(data, data + size);
  const TBytes publicKey = QsCurve25519::Ed25519PublicKeyFromSeed(seed);
  TBytes signature = QsCurve25519::Ed25519Sign(message, seed, publicKey);
  if (!QsCurve25519::Ed25519Verify(message, signature, publicKey)) std::abort();
  const std::size_t bit = (static_cast<std::size_t>(mode & 0x7F) * 131 + message.size()) % 512;
  signature[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  if (QsCurve25519::Ed25519Verify(message, signature, publicKey)) std::abort();
  return 0;
}
