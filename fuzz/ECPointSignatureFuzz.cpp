// libFuzzer target over the EC point decoding and ECDSA signature decoding
// of the key classes (keys/curves/QsVaultEC). The first octet picks the curve (low
// three bits: secp256r1, secp384r1, secp160r1, secp521r1, sect163k1,
// sect163r1, sect233k1, secp256k1) and the mode:
// - bit 7 clear: the second octet gives the point length (modulo 160); that
//   many octets are decoded as a point; the rest is a signature verified
//   under the point when it decoded. A decoded point must encode back to the
//   same octets.
// - bit 7 set: the point is the curve's base point and the rest is the
//   signature.
// Only EQsError may come out (a refusal); anything else, a crash, a hang or
// a failed round trip is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/BaseModules.h"
#include "base/QsUtils.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "keys/curves/QsVaultEC.h"
#include "rtl/RtlModules.h"

namespace {

bool Started = [] {
  StartModules(RtlModules());
  StartModules(BaseModules());
  StartModules(CryptoModules());
  StartModules(KeysModules());
  return true;
}();

const TQsECName Curves[8] = {secp256r1, secp384r1, secp160r1, secp521r1, sect163k1, sect163r1, sect233k1, secp256k1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static std::unique_ptr<TQsECCryptographyBI> curves[8];
  const int which = data[0] & 7;
  if (!curves[which]) {
    auto c = TQsCustomECCryptography::CreateNamed(Curves[which]);
    curves[which].reset(static_cast<TQsECCryptographyBI*>(c.release()));
  }
  TQsECCryptographyBI& curve = *curves[which];
  const TBytes hash(32, 0x42);
  try {
    std::unique_ptr<TQsCustomECPoint> point;
    TBytes signature;
    if (data[0] & 0x80) {
      point.reset(static_cast<TQsCustomECPoint*>(curve.G->Clone().release()));
      signature.assign(data + 1, data + size);
    } else {
      std::size_t length = data[1] % 160;
      if (length > size - 2) length = size - 2;
      const TBytes encoded(data + 2, data + 2 + length);
      signature.assign(data + 2 + length, data + size);
      point = curve.DecodePoint(encoded, 0, static_cast<int>(encoded.size()));
      if (curve.EncodePoint(point.get()) != encoded) abort();
    }
    curve.VerifySign(hash, signature, point.get());
  } catch (const EQsError&) {
  }
  return 0;
}
