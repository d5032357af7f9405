// ChaCha20 and AEAD_CHACHA20_POLY1305 (RFC 8439) on the engine's CTR and GCM
// paths. The cipher state (constants, key, counter, nonce) lives in IV as
// sixteen little-endian words. Poly1305 runs in 26-bit limbs with 64-bit
// products; its final reduction selects without branching.
#include <cstring>

#include "base/QsConsts.h"
#include "crypto/QsCipher.h"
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

// Up to four key-stream blocks with counters counter, counter + 1, ...:
// the lanes are independent, so the compiler can run them side by side in
// vector registers.
void ChaChaBlocks4(Byte* out, const Byte* state, std::uint32_t counter, std::size_t blocks) {
  std::uint32_t s[16], x[16][4];
  for (int w = 0; w < 16; ++w) s[w] = Load32LE(state + 4 * w);
  for (int w = 0; w < 16; ++w)
    for (int l = 0; l < 4; ++l) x[w][l] = s[w];
  for (int l = 0; l < 4; ++l) x[12][l] = counter + static_cast<std::uint32_t>(l);
// Rotation written so that the vectoriser keeps it as two shifts (SSE2 has
// no vector rotate); a constant n in 1..31.
#define ROT4(v, n) ((v) << (n)) ^ ((v) >> (32 - (n)))
#define LANES(stmt) for (int l = 0; l < 4; ++l) { stmt; }
#define QR4(a, b, c, d)                                                                         \
  LANES(x[a][l] += x[b][l]) LANES(x[d][l] ^= x[a][l]) LANES(x[d][l] = ROT4(x[d][l], 16))     \
  LANES(x[c][l] += x[d][l]) LANES(x[b][l] ^= x[c][l]) LANES(x[b][l] = ROT4(x[b][l], 12))     \
  LANES(x[a][l] += x[b][l]) LANES(x[d][l] ^= x[a][l]) LANES(x[d][l] = ROT4(x[d][l], 8))      \
  LANES(x[c][l] += x[d][l]) LANES(x[b][l] ^= x[c][l]) LANES(x[b][l] = ROT4(x[b][l], 7))
  for (int i = 0; i < 10; ++i) {
    QR4(0, 4, 8, 12) QR4(1, 5, 9, 13) QR4(2, 6, 10, 14) QR4(3, 7, 11, 15)
    QR4(0, 5, 10, 15) QR4(1, 6, 11, 12) QR4(2, 7, 8, 13) QR4(3, 4, 9, 14)
  }
#undef QR4
#undef LANES
#undef ROT4
  for (std::size_t l = 0; l < blocks; ++l)
    for (int w = 0; w < 16; ++w)
      Store32LE(out + 64 * l + 4 * w, x[w][l] + (w == 12 ? counter + static_cast<std::uint32_t>(l) : s[w]));
  SecureZero(x, sizeof x);
}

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
}

void TCipher_Chacha20Poly1305::Burn() {
  TSymmetricAlgorithm::Burn();
  SecureZero(PolyH, sizeof PolyH);
  SecureZero(PolyR, sizeof PolyR);
  SecureZero(PolyS, sizeof PolyS);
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

void TCipher_Chacha20Poly1305::KeyStreamBlocks(Byte* out, std::size_t blocks, bool preIncrement) {
  const std::uint32_t counter = Load32LE(&IV[48]);
  ChaChaBlocks4(out, IV.data(), preIncrement ? counter + 1 : counter, blocks);
  Store32LE(&IV[48], counter + static_cast<std::uint32_t>(blocks));
}

void TCipher_Chacha20Poly1305::IncCounter() { Store32LE(&IV[48], Load32LE(&IV[48]) + 1); }

void TCipher_Chacha20Poly1305::SetIVBytes(const Byte* data, std::size_t count) {
  if (count < 12) throw Exception(QsConsts::sinvalidiv);
  std::memcpy(IV.data() + 52, data, 12);
}

void TCipher_Chacha20Poly1305::StartGCM() {
  Store32LE(&IV[48], 0);
  Byte block[64];
  std::memcpy(block, IV.data(), 64);
  ChaChaBlock(block, IV.data());
  PolyR[0] = Load32LE(block) & 0x3FFFFFF;
  PolyR[1] = (Load32LE(block + 3) >> 2) & 0x3FFFF03;
  PolyR[2] = (Load32LE(block + 6) >> 4) & 0x3FFC0FF;
  PolyR[3] = (Load32LE(block + 9) >> 6) & 0x3F03FFF;
  PolyR[4] = (Load32LE(block + 12) >> 8) & 0x00FFFFF;
  for (int i = 0; i < 4; ++i) PolyS[i] = Load32LE(block + 16 + 4 * i);
  SecureZero(block, sizeof block);
  std::memset(PolyH, 0, sizeof PolyH);
  PolyBlocks(AAD.data(), AAD.size());
}

// Poly1305 over count bytes in 16-byte chunks, a last partial chunk
// zero-padded; every chunk carries the 2^128 bit.
void TCipher_Chacha20Poly1305::PolyBlocks(const Byte* data, std::size_t count) {
  const std::uint64_t r0 = PolyR[0], r1 = PolyR[1], r2 = PolyR[2], r3 = PolyR[3], r4 = PolyR[4];
  const std::uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  std::uint32_t h0 = PolyH[0], h1 = PolyH[1], h2 = PolyH[2], h3 = PolyH[3], h4 = PolyH[4];
  for (std::size_t off = 0; off < count; off += 16) {
    Byte chunk[16] = {};
    const Byte* m = data + off;
    if (count - off < 16) {
      std::memcpy(chunk, m, count - off);
      m = chunk;
    }
    h0 += Load32LE(m) & 0x3FFFFFF;
    h1 += (Load32LE(m + 3) >> 2) & 0x3FFFFFF;
    h2 += (Load32LE(m + 6) >> 4) & 0x3FFFFFF;
    h3 += (Load32LE(m + 9) >> 6) & 0x3FFFFFF;
    h4 += (Load32LE(m + 12) >> 8) | (1u << 24);
    std::uint64_t d0 = h0 * r0 + h1 * s4 + h2 * s3 + h3 * s2 + std::uint64_t(h4) * s1;
    std::uint64_t d1 = h0 * r1 + h1 * r0 + h2 * s4 + h3 * s3 + std::uint64_t(h4) * s2;
    std::uint64_t d2 = h0 * r2 + h1 * r1 + h2 * r0 + h3 * s4 + std::uint64_t(h4) * s3;
    std::uint64_t d3 = h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + std::uint64_t(h4) * s4;
    std::uint64_t d4 = h0 * r4 + h1 * r3 + h2 * r2 + h3 * r1 + std::uint64_t(h4) * r0;
    std::uint32_t c = static_cast<std::uint32_t>(d0 >> 26);
    h0 = static_cast<std::uint32_t>(d0) & 0x3FFFFFF;
    d1 += c;
    c = static_cast<std::uint32_t>(d1 >> 26);
    h1 = static_cast<std::uint32_t>(d1) & 0x3FFFFFF;
    d2 += c;
    c = static_cast<std::uint32_t>(d2 >> 26);
    h2 = static_cast<std::uint32_t>(d2) & 0x3FFFFFF;
    d3 += c;
    c = static_cast<std::uint32_t>(d3 >> 26);
    h3 = static_cast<std::uint32_t>(d3) & 0x3FFFFFF;
    d4 += c;
    c = static_cast<std::uint32_t>(d4 >> 26);
    h4 = static_cast<std::uint32_t>(d4) & 0x3FFFFFF;
    h0 += c * 5;
    c = h0 >> 26;
    h0 &= 0x3FFFFFF;
    h1 += c;
  }
  PolyH[0] = h0; PolyH[1] = h1; PolyH[2] = h2; PolyH[3] = h3; PolyH[4] = h4;
}

void TCipher_Chacha20Poly1305::GHashUpdate(const Byte* data, std::size_t count) { PolyBlocks(data, count); }

void TCipher_Chacha20Poly1305::FinishGCM(std::uint64_t count) {
  Byte lengths[16];
  Store64LE(lengths, static_cast<std::uint64_t>(AAD.size()));
  Store64LE(lengths + 8, count);
  PolyBlocks(lengths, 16);
  std::uint32_t h0 = PolyH[0], h1 = PolyH[1], h2 = PolyH[2], h3 = PolyH[3], h4 = PolyH[4];
  std::uint32_t c = h1 >> 26; h1 &= 0x3FFFFFF;
  h2 += c; c = h2 >> 26; h2 &= 0x3FFFFFF;
  h3 += c; c = h3 >> 26; h3 &= 0x3FFFFFF;
  h4 += c; c = h4 >> 26; h4 &= 0x3FFFFFF;
  h0 += c * 5; c = h0 >> 26; h0 &= 0x3FFFFFF;
  h1 += c;
  // g = h + 5 - 2^130; take g when it does not borrow (h >= p).
  std::uint32_t g0 = h0 + 5; c = g0 >> 26; g0 &= 0x3FFFFFF;
  std::uint32_t g1 = h1 + c; c = g1 >> 26; g1 &= 0x3FFFFFF;
  std::uint32_t g2 = h2 + c; c = g2 >> 26; g2 &= 0x3FFFFFF;
  std::uint32_t g3 = h3 + c; c = g3 >> 26; g3 &= 0x3FFFFFF;
  std::uint32_t g4 = h4 + c - (1u << 26);
  std::uint32_t mask = (g4 >> 31) - 1;  // all ones when g4 did not borrow
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  h3 = (h3 & ~mask) | (g3 & mask);
  h4 = (h4 & ~mask) | (g4 & mask);
  const std::uint32_t w0 = h0 | (h1 << 26);
  const std::uint32_t w1 = (h1 >> 6) | (h2 << 20);
  const std::uint32_t w2 = (h2 >> 12) | (h3 << 14);
  const std::uint32_t w3 = (h3 >> 18) | (h4 << 8);
  std::uint64_t f = std::uint64_t(w0) + PolyS[0];
  Store32LE(Tag, static_cast<std::uint32_t>(f));
  f = std::uint64_t(w1) + PolyS[1] + (f >> 32);
  Store32LE(Tag + 4, static_cast<std::uint32_t>(f));
  f = std::uint64_t(w2) + PolyS[2] + (f >> 32);
  Store32LE(Tag + 8, static_cast<std::uint32_t>(f));
  f = std::uint64_t(w3) + PolyS[3] + (f >> 32);
  Store32LE(Tag + 12, static_cast<std::uint32_t>(f));
  SecureZero(PolyH, sizeof PolyH);
}
