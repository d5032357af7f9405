// AES (FIPS 197) with combined round tables, and its GCM hooks (SP 800-38D)
// with a 4-bit multiplication table for GHASH.
//
// The round tables are built at compile time from the field arithmetic.
// Table lookups are indexed by secret data, so this code is not
// constant-time with respect to cache timing.
#include <cstring>

#include "base/QsConsts.h"
#include "crypto/QsCipher.h"
#include "crypto/QsCryptoBytes.h"
#include "rtl/Exceptions.h"

using namespace QsCryptoBytes;

QS_DEFINE_CIPHER_CLASS(TCipher_Rijndael);

namespace {

struct TAesTables {
  std::uint8_t S[256];
  std::uint8_t Si[256];
  std::uint32_t Te[4][256];
  std::uint32_t Td[4][256];
};

constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b) {
    if (b & 1) r = static_cast<std::uint8_t>(r ^ a);
    a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b = static_cast<std::uint8_t>(b >> 1);
  }
  return r;
}

constexpr std::uint8_t Rotl8(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::uint32_t Ror32c(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr TAesTables MakeAesTables() {
  TAesTables t{};
  // S-box: multiplicative inverse (walking powers of 3 and of its inverse)
  // followed by the affine map.
  std::uint8_t p = 1, q = 1;
  do {
    p = static_cast<std::uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
    q = static_cast<std::uint8_t>(q ^ (q << 1));
    q = static_cast<std::uint8_t>(q ^ (q << 2));
    q = static_cast<std::uint8_t>(q ^ (q << 4));
    if (q & 0x80) q = static_cast<std::uint8_t>(q ^ 0x09);
    std::uint8_t x = static_cast<std::uint8_t>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4));
    t.S[p] = static_cast<std::uint8_t>(x ^ 0x63);
  } while (p != 1);
  t.S[0] = 0x63;
  for (int i = 0; i < 256; ++i) t.Si[t.S[i]] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 256; ++i) {
    std::uint8_t s = t.S[i], si = t.Si[i];
    std::uint32_t e = (std::uint32_t(Mul(s, 2)) << 24) | (std::uint32_t(s) << 16) | (std::uint32_t(s) << 8) |
                      Mul(s, 3);
    std::uint32_t d = (std::uint32_t(Mul(si, 14)) << 24) | (std::uint32_t(Mul(si, 9)) << 16) |
                      (std::uint32_t(Mul(si, 13)) << 8) | Mul(si, 11);
    for (int k = 0; k < 4; ++k) {
      t.Te[k][i] = k ? Ror32c(e, 8 * k) : e;
      t.Td[k][i] = k ? Ror32c(d, 8 * k) : d;
    }
  }
  return t;
}

constexpr TAesTables Aes = MakeAesTables();

const TCipherSizes AesSizes = {16, 256, 128, 64};

inline std::uint32_t SubWord(std::uint32_t w) {
  return (std::uint32_t(Aes.S[w >> 24]) << 24) | (std::uint32_t(Aes.S[(w >> 16) & 0xFF]) << 16) |
         (std::uint32_t(Aes.S[(w >> 8) & 0xFF]) << 8) | Aes.S[w & 0xFF];
}

// Reduction constants for shifting four bits out of the GHASH accumulator.
constexpr std::uint64_t Last4(unsigned r) {
  std::uint64_t v = 0;
  for (int k = 0; k < 4; ++k)
    if (r & (1u << k)) v ^= 0xE100u >> (3 - k);
  return v;
}
constexpr std::uint64_t GhashReduce[16] = {Last4(0),  Last4(1),  Last4(2),  Last4(3), Last4(4),  Last4(5),
                                           Last4(6),  Last4(7),  Last4(8),  Last4(9), Last4(10), Last4(11),
                                           Last4(12), Last4(13), Last4(14), Last4(15)};

}  // namespace

TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(AesSizes) {
  std::memset(EncKey, 0, sizeof EncKey);
  std::memset(DecKey, 0, sizeof DecKey);
  std::memset(HTableHi, 0, sizeof HTableHi);
  std::memset(HTableLo, 0, sizeof HTableLo);
  std::memset(Acc, 0, sizeof Acc);
}

TCipher_Rijndael::~TCipher_Rijndael() {
  SecureZero(EncKey, sizeof EncKey);
  SecureZero(DecKey, sizeof DecKey);
  SecureZero(HTableHi, sizeof HTableHi);
  SecureZero(HTableLo, sizeof HTableLo);
  SecureZero(Acc, sizeof Acc);
}

void TCipher_Rijndael::Burn() {
  TSymmetricAlgorithm::Burn();
  SecureZero(EncKey, sizeof EncKey);
  SecureZero(DecKey, sizeof DecKey);
  SecureZero(HTableHi, sizeof HTableHi);
  SecureZero(HTableLo, sizeof HTableLo);
  SecureZero(Acc, sizeof Acc);
}

void TCipher_Rijndael::InitKey(const Byte* key, std::size_t length, const Byte* ivSource) {
  CheckKeySize(length);
  const int nk = static_cast<int>(length / 4);
  Rounds = nk + 6;
  const int total = 4 * (Rounds + 1);
  for (int i = 0; i < nk; ++i) EncKey[i] = Load32BE(key + 4 * i);
  std::uint32_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    std::uint32_t t = EncKey[i - 1];
    if (i % nk == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ (rcon << 24);
      rcon = Mul(static_cast<std::uint8_t>(rcon), 2);
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    EncKey[i] = EncKey[i - nk] ^ t;
  }
  // Decryption schedule: round keys in reverse order, inner ones through
  // InvMixColumns.
  for (int r = 0; r <= Rounds; ++r)
    for (int c = 0; c < 4; ++c) {
      std::uint32_t w = EncKey[4 * (Rounds - r) + c];
      if (r > 0 && r < Rounds)
        w = Aes.Td[0][Aes.S[w >> 24]] ^ Aes.Td[1][Aes.S[(w >> 16) & 0xFF]] ^
            Aes.Td[2][Aes.S[(w >> 8) & 0xFF]] ^ Aes.Td[3][Aes.S[w & 0xFF]];
      DecKey[4 * r + c] = w;
    }
  InitIV(ivSource);
}

void TCipher_Rijndael::EncryptBlock(Byte* block, std::size_t) {
  const std::uint32_t* rk = EncKey;
  const auto& T = Aes.Te;
  std::uint32_t s0 = Load32BE(block) ^ rk[0], s1 = Load32BE(block + 4) ^ rk[1];
  std::uint32_t s2 = Load32BE(block + 8) ^ rk[2], s3 = Load32BE(block + 12) ^ rk[3];
  for (int r = 1; r < Rounds; ++r) {
    rk += 4;
    std::uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[0];
    std::uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[1];
    std::uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[2];
    std::uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[3];
    s0 = t0; s1 = t1; s2 = t2; s3 = t3;
  }
  rk += 4;
  const auto& S = Aes.S;
  auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
    return ((std::uint32_t(S[a >> 24]) << 24) | (std::uint32_t(S[(b >> 16) & 0xFF]) << 16) |
            (std::uint32_t(S[(c >> 8) & 0xFF]) << 8) | S[d & 0xFF]) ^ k;
  };
  Store32BE(block, last(s0, s1, s2, s3, rk[0]));
  Store32BE(block + 4, last(s1, s2, s3, s0, rk[1]));
  Store32BE(block + 8, last(s2, s3, s0, s1, rk[2]));
  Store32BE(block + 12, last(s3, s0, s1, s2, rk[3]));
}

void TCipher_Rijndael::DecryptBlock(Byte* block, std::size_t) {
  const std::uint32_t* rk = DecKey;
  const auto& T = Aes.Td;
  std::uint32_t s0 = Load32BE(block) ^ rk[0], s1 = Load32BE(block + 4) ^ rk[1];
  std::uint32_t s2 = Load32BE(block + 8) ^ rk[2], s3 = Load32BE(block + 12) ^ rk[3];
  for (int r = 1; r < Rounds; ++r) {
    rk += 4;
    std::uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[0];
    std::uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[1];
    std::uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[2];
    std::uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[3];
    s0 = t0; s1 = t1; s2 = t2; s3 = t3;
  }
  rk += 4;
  const auto& S = Aes.Si;
  auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
    return ((std::uint32_t(S[a >> 24]) << 24) | (std::uint32_t(S[(b >> 16) & 0xFF]) << 16) |
            (std::uint32_t(S[(c >> 8) & 0xFF]) << 8) | S[d & 0xFF]) ^ k;
  };
  Store32BE(block, last(s0, s3, s2, s1, rk[0]));
  Store32BE(block + 4, last(s1, s0, s3, s2, rk[1]));
  Store32BE(block + 8, last(s2, s1, s0, s3, rk[2]));
  Store32BE(block + 12, last(s3, s2, s1, s0, rk[3]));
}

// ---------------------------------------------------------------- GCM

void TCipher_Rijndael::IncCounter() {
  if (Mode != cmGCM) {
    TSymmetricAlgorithm::IncCounter();
    return;
  }
  Store32BE(&IV[12], Load32BE(&IV[12]) + 1);
}

void TCipher_Rijndael::InitGCM() {
  CheckInitialized();
  Byte h[16] = {};
  EncryptBlock(h, 0);
  std::uint64_t vh = Load64BE(h), vl = Load64BE(h + 8);
  SecureZero(h, sizeof h);
  HTableHi[0] = HTableLo[0] = 0;
  HTableHi[8] = vh;
  HTableLo[8] = vl;
  for (int i = 4; i > 0; i >>= 1) {
    std::uint64_t t = (vl & 1) * 0xE1000000u;
    vl = (vh << 63) | (vl >> 1);
    vh = (vh >> 1) ^ (t << 32);
    HTableHi[i] = vh;
    HTableLo[i] = vl;
  }
  for (int i = 2; i <= 8; i *= 2)
    for (int j = 1; j < i; ++j) {
      HTableHi[i + j] = HTableHi[i] ^ HTableHi[j];
      HTableLo[i + j] = HTableLo[i] ^ HTableLo[j];
    }
  std::memset(Acc, 0, sizeof Acc);
}

void TCipher_Rijndael::GHashMultiply(Byte* x) const {
  unsigned lo = x[15] & 0xF;
  std::uint64_t zh = HTableHi[lo], zl = HTableLo[lo];
  for (int i = 15; i >= 0; --i) {
    lo = x[i] & 0xF;
    unsigned hi = x[i] >> 4;
    if (i != 15) {
      unsigned rem = zl & 0xF;
      zl = (zh << 60) | (zl >> 4);
      zh = (zh >> 4) ^ (GhashReduce[rem] << 48) ^ HTableHi[lo];
      zl ^= HTableLo[lo];
    }
    unsigned rem = zl & 0xF;
    zl = (zh << 60) | (zl >> 4);
    zh = (zh >> 4) ^ (GhashReduce[rem] << 48) ^ HTableHi[hi];
    zl ^= HTableLo[hi];
  }
  Store64BE(x, zh);
  Store64BE(x + 8, zl);
}

void TCipher_Rijndael::GHashUpdate(const Byte* data, std::size_t count) {
  XorBytes(Acc, data, count < 16 ? count : 16);
  GHashMultiply(Acc);
}

void TCipher_Rijndael::StartGCM() {
  std::memcpy(Tag, IV.data(), 16);
  EncryptBlock(Tag, 0);
  std::memset(Acc, 0, sizeof Acc);
  for (std::size_t off = 0; off < AAD.size(); off += 16)
    GHashUpdate(AAD.data() + off, AAD.size() - off < 16 ? AAD.size() - off : 16);
}

void TCipher_Rijndael::FinishGCM(std::uint64_t count) {
  Byte lengths[16];
  Store64BE(lengths, static_cast<std::uint64_t>(AAD.size()) * 8);
  Store64BE(lengths + 8, count * 8);
  GHashUpdate(lengths, 16);
  XorBytes(Tag, Acc, 16);
  SecureZero(Acc, sizeof Acc);
}

void TCipher_Rijndael::SetIVBytes(const Byte* data, std::size_t count) {
  if (Mode != cmGCM) {
    TSymmetricAlgorithm::SetIVBytes(data, count);
    return;
  }
  if (count == 0) throw Exception(QsConsts::sinvalidiv);
  if (count == 12) {
    std::memcpy(IV.data(), data, 12);
    Store32BE(&IV[12], 1);
    return;
  }
  // Any other length: J0 = GHASH(IV zero-padded || 0^64 || bit length).
  CheckInitialized();
  std::memset(Acc, 0, sizeof Acc);
  for (std::size_t off = 0; off < count; off += 16) GHashUpdate(data + off, count - off < 16 ? count - off : 16);
  Byte lengths[16] = {};
  Store64BE(lengths + 8, static_cast<std::uint64_t>(count) * 8);
  GHashUpdate(lengths, 16);
  std::memcpy(IV.data(), Acc, 16);
  std::memset(Acc, 0, sizeof Acc);
}
