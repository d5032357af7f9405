// Microsoft CryptoAPI key blobs (PUBLICKEYBLOB and PRIVATEKEYBLOB, RSA and
// DSS) read into TQsKey (see QsVaultKey.h). Blobs are only read.
//
// Guarantees: every offset comes from the header's bit length in 64-bit
// arithmetic and is checked against the blob's length before a number is
// read, so no bit length can make a read wrap or leave the blob; widths
// are rounded up (ceil(L / 8), ceil(L / 16)) so keys whose bit length is
// not a multiple of 16 read as their writers laid them out.
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/key/QsVaultKey.h"

namespace {

constexpr Byte PublicKeyBlob = 6;
constexpr Byte PrivateKeyBlob = 7;
constexpr std::uint32_t CalgRSASign = 0x2400;
constexpr std::uint32_t CalgRSAKeyX = 0xA400;
constexpr std::uint32_t CalgDSSSign = 0x2200;
constexpr std::uint32_t DSSQSize = 20;

std::uint32_t Magic(const char* text) {
  return static_cast<std::uint32_t>(static_cast<Byte>(text[0])) | static_cast<std::uint32_t>(static_cast<Byte>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<Byte>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<Byte>(text[3])) << 24;
}

// The little-endian number of width octets at offset; seInvalidInputArgs
// when it does not lie inside the blob.
std::unique_ptr<TBigInteger> Number(const TBytes& blob, std::uint64_t offset, std::uint64_t width) {
  if (offset > blob.size() || width > blob.size() - offset) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes be(blob.rbegin() + static_cast<std::ptrdiff_t>(blob.size() - offset - width),
            blob.rbegin() + static_cast<std::ptrdiff_t>(blob.size() - offset));
  auto n = TBigInteger::CreateFromBytes(be.empty() ? TBytes(1, 0) : be);
  QsCryptoBytes::SecureZero(be.data(), be.size());
  return n;
}

}  // namespace

TQsKey::TCryptoAPIRSALayout TQsKey::GetRSABlobLayout(std::uint32_t bits) {
  TCryptoAPIRSALayout l{};
  const std::uint64_t k = (static_cast<std::uint64_t>(bits) + 7) / 8;
  const std::uint64_t h = (static_cast<std::uint64_t>(bits) + 15) / 16;
  l.ModulusSize = k;
  l.HalfSize = h;
  l.Exponent = 16;
  l.Modulus = 20;
  l.Prime1 = 20 + k;
  l.Prime2 = l.Prime1 + h;
  l.Exponent1 = l.Prime2 + h;
  l.Exponent2 = l.Exponent1 + h;
  l.Coefficient = l.Exponent2 + h;
  l.PrivateExponent = l.Coefficient + h;
  l.PublicEnd = l.Prime1;
  l.PrivateEnd = l.PrivateExponent + k;
  return l;
}

TQsKey::TCryptoAPIDSSLayout TQsKey::GetDSSBlobLayout(std::uint32_t bits) {
  TCryptoAPIDSSLayout l{};
  const std::uint64_t a = (static_cast<std::uint64_t>(bits) + 7) / 8;
  l.PSize = a;
  l.P = 16;
  l.Q = 16 + a;
  l.G = l.Q + DSSQSize;
  l.YOrX = l.G + a;
  l.PublicEnd = l.YOrX + a + 4 + 20;
  l.PrivateEnd = l.YOrX + DSSQSize + 4 + 20;
  return l;
}

void TQsKey::DecodeCryptoAPIBlob(const TBytes& blob) {
  {
    TLock guard(GetLock());
    SetReady(false);
    if (blob.size() < 16) QsUtils::RaiseError(seBrokenKey);
    const Byte type = blob[0];
    if (type != PublicKeyBlob && type != PrivateKeyBlob) QsUtils::RaiseError(seWrongDataFormat);
    const bool isPrivate = type == PrivateKeyBlob;
    const std::uint32_t algorithm = QsCryptoBytes::Load32LE(&blob[4]);
    const std::uint32_t magic = QsCryptoBytes::Load32LE(&blob[8]);
    const std::uint32_t bits = QsCryptoBytes::Load32LE(&blob[12]);
    if (algorithm == CalgRSASign || algorithm == CalgRSAKeyX) {
      if (magic != Magic(isPrivate ? "RSA2" : "RSA1")) QsUtils::RaiseError(seBrokenKey);
      const TCryptoAPIRSALayout l = GetRSABlobLayout(bits);
      TQsRSANumbers n;
      n.E = Number(blob, l.Exponent, 4);
      n.N = Number(blob, l.Modulus, l.ModulusSize);
      if (isPrivate) {
        n.P = Number(blob, l.Prime1, l.HalfSize);
        n.Q = Number(blob, l.Prime2, l.HalfSize);
        n.InvQ = Number(blob, l.Coefficient, l.HalfSize);
        n.D = Number(blob, l.PrivateExponent, l.ModulusSize);
      }
      // Exponents 1 and 2 are not read: DP and DQ come from D, P and Q.
      InstallRSA(std::move(n));
    } else if (algorithm == CalgDSSSign) {
      if (magic != Magic(isPrivate ? "DSS2" : "DSS1")) QsUtils::RaiseError(seBrokenKey);
      const TCryptoAPIDSSLayout l = GetDSSBlobLayout(bits);
      TQsDSANumbers n;
      n.P = Number(blob, l.P, l.PSize);
      n.Q = Number(blob, l.Q, DSSQSize);
      n.G = Number(blob, l.G, l.PSize);
      if (isPrivate)
        n.X = Number(blob, l.YOrX, DSSQSize);
      else
        n.Y = Number(blob, l.YOrX, l.PSize);
      InstallDSA(std::move(n));
    } else {
      QsUtils::RaiseError(seWrongDataFormat);
    }
  }
  SaveToStorage();
}

void TQsKey::ImportCryptoAPIBlob(const TBytes& blob) {
  {
    TLock guard(GetLock());
    SetReady(false);
  }
  DecodeCryptoAPIBlob(blob);
}
