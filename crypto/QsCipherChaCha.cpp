// ChaCha20 and AEAD_CHACHA20_POLY1305 (RFC 8439) on the engine's CTR and GCM
// paths; AEAD messages run in place or from a source into a separate output
// in one pass. The cipher state (constants, key, counter, nonce) lives in IV
// as sixteen little-endian words. Whole blocks run through the multi-block
// kernels (AVX-512, AVX2 or SSE2). Poly1305 runs over long runs eight
// chunks at a time on AVX-512 IFMA or four at a time on AVX2, otherwise
// (and for the rest of a run) in 64-bit limbs with 128-bit products; its
// final reduction selects without branching. Nothing branches on or indexes
// by key or data.
#include <cstring>

#include "base/QsConsts.h"
#include "crypto/QsChaChaCore.h"
#include "crypto/QsCipher.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsPoly1305Core.h"
#include "crypto/QsCryptoBytes.h"
#include "rtl/Exceptions.h"

using namespace QsCryptoBytes;

QS_DEFINE_CIPHER_CLASS(TCipher_Chacha20Poly1305);

namespace {

const TCipherSizes ChaChaSizes = {64, 256, 256, 0};

#define QR(a, b, c, d)          \
  a += b; d = Rol32(d ^ a, 16); \
  c += d; b = Rol32(b ^ c, 12); \
  a += b; d = Rol32(d ^ a, 8);  \
  c += d; b = Rol32(b ^ c, 7)

// One key-stream block: 20 rounds over block, then block += state.
void ChaChaBlock(Byte* block, const Byte* state) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load32LE(block + 4 * i);
  for (int i = 0; i < 10; ++i) {
    QR(x[0], x[4], x[8], x[12]);
    QR(x[1], x[5], x[9], x[13]);
    QR(x[2], x[6], x[10], x[14]);
    QR(x[3], x[7], x[11], x[15]);
    QR(x[0], x[5], x[10], x[15]);
    QR(x[1], x[6], x[11], x[12]);
    QR(x[2], x[7], x[8], x[13]);
    QR(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) Store32LE(block + 4 * i, x[i] + Load32LE(state + 4 * i));
  SecureZero(x, sizeof x);
}

#undef QR

}  // namespace

TCipher_Chacha20Poly1305::TCipher_Chacha20Poly1305() : TSymmetricAlgorithm(ChaChaSizes) {
  std::memset(PolyH, 0, sizeof PolyH);
  std::memset(PolyR, 0, sizeof PolyR);
  std::memset(PolyS, 0, sizeof PolyS);
}

TCipher_Chacha20Poly1305::~TCipher_Chacha20Poly1305() {
  SecureZero(PolyH, sizeof PolyH);
  SecureZero(PolyR, sizeof PolyR);
  SecureZero(PolyS, sizeof PolyS);
  SecureZero(PolyPow, sizeof PolyPow);
  SecureZero(PolyPow44, sizeof PolyPow44);
  SecureZero(Prepared, sizeof Prepared);
}

void TCipher_Chacha20Poly1305::Burn() {
  TSymmetricAlgorithm::Burn();
  SecureZero(PolyPow, sizeof PolyPow);
  PolyPowReady = false;
  SecureZero(PolyPow44, sizeof PolyPow44);
  PolyPow44Ready = false;
  SecureZero(PolyH, sizeof PolyH);
  SecureZero(PolyR, sizeof PolyR);
  SecureZero(PolyS, sizeof PolyS);
  SecureZero(Prepared, sizeof Prepared);
  PreparedValid = false;
}

void TCipher_Chacha20Poly1305::InitKey(const Byte* key, std::size_t length, const Byte*) {
  CheckKeySize(length);
  static const char sigma[] = "expand 32-byte k";
  std::memcpy(IV.data(), sigma, 16);
  std::memcpy(IV.data() + 16, key, 32);
  // The state buffer is its own IV source: counter and nonce start at zero.
  InitIV(IV.data());
}

void TCipher_Chacha20Poly1305::EncryptBlock(Byte* block, std::size_t) { ChaChaBlock(block, IV.data()); }
void TCipher_Chacha20Poly1305::DecryptBlock(Byte* block, std::size_t) { ChaChaBlock(block, IV.data()); }

// Blocks first .. first + blocks - 1 are the prepared block 1. Positions
// and lengths are public: the choice reveals nothing secret.
#define QS_PREPARED(first, blocks) (PreparedValid && (first) == 1 && (blocks) == 1)

void TCipher_Chacha20Poly1305::KeyStreamBlocks(Byte* out, std::size_t blocks, bool preIncrement) {
  const std::uint32_t counter = Load32LE(&IV[48]);
  const std::uint32_t first = preIncrement ? counter + 1 : counter;
  if (preIncrement && QS_PREPARED(first, blocks)) {
    std::memcpy(out, Prepared + 64 * first, 64 * blocks);
    Store32LE(&IV[48], counter + static_cast<std::uint32_t>(blocks));
    return;
  }
  std::memset(out, 0, 64 * blocks);
  QsChaChaCore::XorKeyStream(IV.data(), preIncrement ? counter + 1 : counter, out, out, blocks);
  Store32LE(&IV[48], counter + static_cast<std::uint32_t>(blocks));
}

bool TCipher_Chacha20Poly1305::ProcessBlocks(TBlockRun run, Byte* data, std::size_t blocks) {
  return ProcessBlocksFrom(run, data, data, blocks);
}

bool TCipher_Chacha20Poly1305::ProcessBlocksFrom(TBlockRun run, const Byte* source, Byte* dest, std::size_t blocks) {
  const std::uint32_t counter = Load32LE(&IV[48]);
  switch (run) {
    case brCounter:
    case brGcmEncrypt:
    case brGcmCounter:
      if (run != brCounter && QS_PREPARED(counter + 1, blocks))
        XorBytes(dest, source, Prepared + 64 * (counter + 1), 64 * blocks);
      else
        QsChaChaCore::XorKeyStream(IV.data(), run == brCounter ? counter : counter + 1, source, dest, blocks);
      Store32LE(&IV[48], counter + static_cast<std::uint32_t>(blocks));
      if (run == brGcmEncrypt) PolyBlocks(dest, 64 * blocks);
      return true;
    case brGcmHash:
      PolyBlocks(source, 64 * blocks);
      return true;
    default:
      return false;
  }
}

#undef QS_PREPARED

void TCipher_Chacha20Poly1305::IncCounter() { Store32LE(&IV[48], Load32LE(&IV[48]) + 1); }

void TCipher_Chacha20Poly1305::SetIVBytes(const Byte* data, std::size_t count) {
  if (count < 12) throw Exception(QsConsts::sinvalidiv);
  std::memcpy(IV.data() + 52, data, 12);
  PreparedValid = false;
}

// The Poly1305 key block (counter 0) and the first key-stream block come
// from one two-block run. The previous message's powers of r are not
// wiped here: they are overwritten before any use and wiped by Burn and on
// destruction, like the prepared blocks.
void TCipher_Chacha20Poly1305::StartGCM() {
  Store32LE(&IV[48], 0);
  QsChaChaCore::KeyStream2(IV.data(), 0, Prepared);
  PreparedValid = true;
  PolyR[0] = Load64LE(Prepared) & 0x0FFFFFFC0FFFFFFFull;
  PolyR[1] = Load64LE(Prepared + 8) & 0x0FFFFFFC0FFFFFFCull;
  PolyS[0] = Load64LE(Prepared + 16);
  PolyS[1] = Load64LE(Prepared + 24);
  SecureZero(Prepared, 64);
  std::memset(PolyH, 0, sizeof PolyH);
  PolyPowReady = false;
  PolyPow44Ready = false;
  PolyBlocks(AAD.data(), AAD.size());
}

// Poly1305 over count bytes in 16-byte chunks, a last partial chunk
// zero-padded; every chunk carries the 2^128 bit. h is kept below 2^131 in
// three limbs (64, 64 and a few bits); r1 is a multiple of 4, so the parts of
// the product at 2^128 and above fold back as multiples of 5 r1 / 4.
void TCipher_Chacha20Poly1305::PolyBlocks(const Byte* data, std::size_t count) {
  using u128 = unsigned __int128;
  std::uint64_t h0 = PolyH[0], h1 = PolyH[1], h2 = PolyH[2];
  // Long runs: eight interleaved accumulators on AVX-512 IFMA over the
  // whole 128-byte groups of chunks.
  if (count >= 256 && QsCpuFeatures::Has(QsPoly1305Core::IfmaFeatures)) {
    constexpr std::uint64_t m44 = (std::uint64_t(1) << 44) - 1;
    if (!PolyPow44Ready) {
      std::uint64_t* r = PolyPow44[0];
      r[0] = PolyR[0] & m44;
      r[1] = ((PolyR[0] >> 44) | (PolyR[1] << 20)) & m44;
      r[2] = PolyR[1] >> 24;
      for (int k = 1; k < 8; ++k) QsPoly1305Core::Mul44(PolyPow44[k - 1], PolyPow44[0], PolyPow44[k]);
      PolyPow44Ready = true;
    }
    const std::size_t blocks = count / 128 * 8;
    std::uint64_t l[3] = {h0 & m44, ((h0 >> 44) | (h1 << 20)) & m44, (h1 >> 24) | (h2 << 40)};
    QsPoly1305Core::BlocksIfma(l, PolyPow44, data, blocks);
    l[2] += l[1] >> 44;
    l[1] &= m44;
    h0 = l[0] | (l[1] << 44);
    h1 = (l[1] >> 20) | (l[2] << 24);
    h2 = l[2] >> 40;
    SecureZero(l, sizeof l);
    data += 16 * blocks;
    count -= 16 * blocks;
  }
  // Long runs: four interleaved accumulators on AVX2 over the whole chunks.
  if (count >= 512 && QsCpuFeatures::Has(QsCpuFeatures::cfAVX2)) {
    constexpr std::uint64_t m26 = 0x3FFFFFF;
    if (!PolyPowReady) {
      const std::uint64_t a = PolyR[0], b = PolyR[1];
      std::uint64_t* r = PolyPow[0];
      r[0] = a & m26;
      r[1] = (a >> 26) & m26;
      r[2] = ((a >> 52) | (b << 12)) & m26;
      r[3] = (b >> 14) & m26;
      r[4] = b >> 40;
      QsPoly1305Core::Mul26(PolyPow[0], PolyPow[0], PolyPow[1]);
      QsPoly1305Core::Mul26(PolyPow[1], PolyPow[0], PolyPow[2]);
      QsPoly1305Core::Mul26(PolyPow[1], PolyPow[1], PolyPow[3]);
      PolyPowReady = true;
    }
    const std::size_t blocks = count / 16 / 4 * 4;
    std::uint64_t l[5] = {h0 & m26, (h0 >> 26) & m26, ((h0 >> 52) | (h1 << 12)) & m26, (h1 >> 14) & m26,
                          (h1 >> 40) | (h2 << 24)};
    QsPoly1305Core::BlocksAvx2(l, PolyPow, data, blocks);
    for (int i = 0; i < 4; ++i) {
      l[i + 1] += l[i] >> 26;
      l[i] &= m26;
    }
    h0 = l[0] | (l[1] << 26) | (l[2] << 52);
    h1 = (l[2] >> 12) | (l[3] << 14) | (l[4] << 40);
    h2 = l[4] >> 24;
    SecureZero(l, sizeof l);
    data += 16 * blocks;
    count -= 16 * blocks;
  }
  const std::uint64_t r0 = PolyR[0], r1 = PolyR[1], s1 = r1 + (r1 >> 2);
  for (std::size_t off = 0; off < count; off += 16) {
    Byte chunk[16] = {};
    const Byte* m = data + off;
    if (count - off < 16) {
      std::memcpy(chunk, m, count - off);
      m = chunk;
    }
    u128 t = u128(h0) + Load64LE(m);
    h0 = static_cast<std::uint64_t>(t);
    t = u128(h1) + Load64LE(m + 8) + static_cast<std::uint64_t>(t >> 64);
    h1 = static_cast<std::uint64_t>(t);
    h2 += static_cast<std::uint64_t>(t >> 64) + 1;
    const u128 d0 = u128(h0) * r0 + u128(h1) * s1;
    u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s1;
    std::uint64_t d2 = h2 * r0;
    h0 = static_cast<std::uint64_t>(d0);
    d1 += static_cast<std::uint64_t>(d0 >> 64);
    h1 = static_cast<std::uint64_t>(d1);
    d2 += static_cast<std::uint64_t>(d1 >> 64);
    // Bits from 2^130 up: times 5 back into the bottom.
    h2 = d2 & 3;
    const std::uint64_t c = (d2 >> 2) * 5;
    t = u128(h0) + c;
    h0 = static_cast<std::uint64_t>(t);
    t = u128(h1) + static_cast<std::uint64_t>(t >> 64);
    h1 = static_cast<std::uint64_t>(t);
    h2 += static_cast<std::uint64_t>(t >> 64);
  }
  PolyH[0] = h0;
  PolyH[1] = h1;
  PolyH[2] = h2;
}

void TCipher_Chacha20Poly1305::GHashUpdate(const Byte* data, std::size_t count) { PolyBlocks(data, count); }

void TCipher_Chacha20Poly1305::FinishGCM(std::uint64_t count) {
  using u128 = unsigned __int128;
  Byte lengths[16];
  Store64LE(lengths, static_cast<std::uint64_t>(AAD.size()));
  Store64LE(lengths + 8, count);
  PolyBlocks(lengths, 16);
  std::uint64_t h0 = PolyH[0], h1 = PolyH[1], h2 = PolyH[2];
  // Fold what lies above 2^130 once more, then g = h + 5 - 2^130: take g
  // when it does not borrow (h >= p), selected by mask.
  std::uint64_t c = (h2 >> 2) * 5;
  h2 &= 3;
  u128 t = u128(h0) + c;
  h0 = static_cast<std::uint64_t>(t);
  t = u128(h1) + static_cast<std::uint64_t>(t >> 64);
  h1 = static_cast<std::uint64_t>(t);
  h2 += static_cast<std::uint64_t>(t >> 64);
  t = u128(h0) + 5;
  const std::uint64_t g0 = static_cast<std::uint64_t>(t);
  t = u128(h1) + static_cast<std::uint64_t>(t >> 64);
  const std::uint64_t g1 = static_cast<std::uint64_t>(t);
  const std::uint64_t g2 = h2 + static_cast<std::uint64_t>(t >> 64);
  const std::uint64_t mask = 0 - (g2 >> 2);  // all ones when h + 5 >= 2^130
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  t = u128(h0) + PolyS[0];
  Store64LE(Tag, static_cast<std::uint64_t>(t));
  t = u128(h1) + PolyS[1] + static_cast<std::uint64_t>(t >> 64);
  Store64LE(Tag + 8, static_cast<std::uint64_t>(t));
  SecureZero(PolyH, sizeof PolyH);
}
