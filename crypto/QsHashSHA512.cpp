// SHA-384, SHA-512 and SHA-512/256: the 128-byte block digests of FIPS
// 180-4. The compression is QsShaCore::Sha512Avx512 or Sha512Avx2 (inline
// assembly) where the CPU has AVX2 and BMI2 (and AVX-512VL), otherwise
// QsShaCore::Sha512Blocks (message schedule in SSE2 registers, part of every
// x86-64, beside the scalar rounds). Whole blocks are compressed where the
// caller's bytes lie, a run of them in one call.
#include <cstring>

#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHash.h"
#include "crypto/QsShaCore.h"

using namespace QsCryptoBytes;

QS_DEFINE_HASH_CLASS(THash_SHA2_512);
QS_DEFINE_HASH_CLASS(THash_SHA2_384);
QS_DEFINE_HASH_CLASS(THash_SHA2_512_256);

THash_SHA2_512::~THash_SHA2_512() {
  SecureZero(Buffer, sizeof Buffer);
  SecureZero(Digest, sizeof Digest);
}

void THash_SHA2_512::Reset(const std::uint64_t (&iv)[8]) {
  Count = 0;
  std::memset(Buffer, 0, sizeof Buffer);
  std::memcpy(Digest, iv, sizeof Digest);
}

void THash_SHA2_512::Initialize() {
  static const std::uint64_t iv[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                      0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                      0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
  Reset(iv);
}

void THash_SHA2_384::Initialize() {
  static const std::uint64_t iv[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                      0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                      0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
  Reset(iv);
}

void THash_SHA2_512_256::Initialize() {
  static const std::uint64_t iv[8] = {0x22312194fc2bf72cull, 0x9f555fa3c84c64c2ull, 0x2393b86b6f53b151ull,
                                      0x963877195940eabdull, 0x96283ee2a88effe3ull, 0xbe5e1e2553863992ull,
                                      0x2b0199fc2c85b8aaull, 0x0eb72ddc81c52ca2ull};
  Reset(iv);
}

void THash_SHA2_512::HashCore(const Byte* data, std::size_t count) {
  FeedBlocks<128>(Count, Buffer, data, count, [this](const Byte* blocks, std::size_t n) { Transform(blocks, n); });
}

TBytes THash_SHA2_512::HashFinal() {
  std::size_t used = static_cast<std::size_t>(Count % 128);
  Buffer[used++] = 0x80;
  if (used > 112) {
    std::memset(Buffer + used, 0, 128 - used);
    Transform(Buffer, 1);
    used = 0;
  }
  std::memset(Buffer + used, 0, 128 - used);
  // 128-bit bit count: the upper half holds the bits shifted out of 64.
  Store64BE(Buffer + 112, Count >> 61);
  Store64BE(Buffer + 120, Count << 3);
  Transform(Buffer, 1);
  TBytes out(static_cast<std::size_t>(GetHashSize()));
  for (std::size_t i = 0; i < out.size() / 8; ++i) Store64BE(&out[8 * i], Digest[i]);
  return out;
}

void THash_SHA2_512::Transform(const Byte* blocks, std::size_t count) {
  if (QsCpuFeatures::Has(QsShaCore::Sha512Avx512Features)) {
    QsShaCore::Sha512Avx512(Digest, blocks, count);
    return;
  }
  if (QsCpuFeatures::Has(QsShaCore::Sha512Avx2Features)) {
    QsShaCore::Sha512Avx2(Digest, blocks, count);
    return;
  }
  QsShaCore::Sha512Blocks(Digest, blocks, count);
}
