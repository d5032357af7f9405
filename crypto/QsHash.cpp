// MD2, MD4, MD5, SHA-1 and SHA-224/256: the 16- and 64-byte block digests.
// SHA-1 and SHA-256 run on the SHA extensions when the CPU has them.
#include "crypto/QsHash.h"

#include <cstring>

#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsShaCore.h"

using namespace QsCryptoBytes;

QS_DEFINE_HASH_CLASS(THash_MD2);
QS_DEFINE_HASH_CLASS(THash_MD4);
QS_DEFINE_HASH_CLASS(THash_MD5);
QS_DEFINE_HASH_CLASS(THash_SHA1);
QS_DEFINE_HASH_CLASS(THash_SHA2_256);
QS_DEFINE_HASH_CLASS(THash_SHA2_224);

// ---------------------------------------------------------------- MD2

namespace {

// RFC 1319's permutation of 0..255 built from the decimal digits of pi.
const Byte MD2S[256] = {
     41,  46,  67, 201, 162, 216, 124,   1,  61,  54,  84, 161, 236, 240,   6,  19,
     98, 167,   5, 243, 192, 199, 115, 140, 152, 147,  43, 217, 188,  76, 130, 202,
     30, 155,  87,  60, 253, 212, 224,  22, 103,  66, 111,  24, 138,  23, 229,  18,
    190,  78, 196, 214, 218, 158, 222,  73, 160, 251, 245, 142, 187,  47, 238, 122,
    169, 104, 121, 145,  21, 178,   7,  63, 148, 194,  16, 137,  11,  34,  95,  33,
    128, 127,  93, 154,  90, 144,  50,  39,  53,  62, 204, 231, 191, 247, 151,   3,
    255,  25,  48, 179,  72, 165, 181, 209, 215,  94, 146,  42, 172,  86, 170, 198,
     79, 184,  56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116,   4, 241,
     69, 157, 112,  89, 100, 113, 135,  32, 134,  91, 207, 101, 230,  45, 168,   2,
     27,  96,  37, 173, 174, 176, 185, 246,  28,  70,  97, 105,  52,  64, 126,  15,
     85,  71, 163,  35, 221,  81, 175,  58, 195,  92, 249, 206, 186, 197, 234,  38,
     44,  83,  13, 110, 133,  40, 132,   9, 211, 223, 205, 244,  65, 129,  77,  82,
    106, 220,  55, 200, 108, 193, 171, 250,  36, 225, 123,   8,  12, 189, 177,  74,
    120, 136, 149, 139, 227,  99, 232, 109, 233, 203, 213, 254,  59,   0,  29,  57,
    242, 239, 183,  14, 102,  88, 208, 228, 166, 119, 114, 248, 235, 117,  75,  10,
     49,  68,  80, 180, 143, 237,  31,  26, 219, 153, 141,  51, 159,  17, 131,  20,
};

}  // namespace

THash_MD2::~THash_MD2() {
  SecureZero(Buffer, sizeof Buffer);
  SecureZero(Checksum, sizeof Checksum);
  SecureZero(X, sizeof X);
}

void THash_MD2::Initialize() {
  Count = 0;
  std::memset(Buffer, 0, sizeof Buffer);
  std::memset(Checksum, 0, sizeof Checksum);
  std::memset(X, 0, sizeof X);
}

// The first 16 bytes of X are the state carried from block to block; the other 32 are rebuilt from
// the block and that state on each call. The checksum advances in the same call, so every block
// must pass through here once and in message order.
void THash_MD2::Compress(const Byte* block) {
  for (int i = 0; i < 16; ++i) {
    X[16 + i] = block[i];
    X[32 + i] = static_cast<Byte>(block[i] ^ X[i]);
  }
  unsigned t = 0;
  for (int round = 0; round < 18; ++round) {
    // Each byte written becomes the index for the next table lookup, so a change in one byte
    // spreads through all those after it. The value stored is a Byte, and the mask below reduces
    // the sum with the round number, so t stays within the 256 entries of the table.
    for (int k = 0; k < 48; ++k) t = X[k] ^= MD2S[t];
    t = (t + round) & 0xFF;
  }
  // Checksum with RFC 1319's correction: L is the updated checksum byte.
  Byte l = Checksum[15];
  for (int i = 0; i < 16; ++i) l = Checksum[i] ^= MD2S[block[i] ^ l];
}

void THash_MD2::HashCore(const Byte* data, std::size_t count) {
  FeedBlocks<16>(Count, Buffer, data, count, [this](const Byte* blocks, std::size_t n) {
    for (; n; --n, blocks += 16) Compress(blocks);
  });
}

TBytes THash_MD2::HashFinal() {
  std::size_t used = static_cast<std::size_t>(Count % 16);
  // Padding is always added and its value is its own length: 13 buffered bytes get three bytes of
  // 3, while an exact multiple of 16 gets a whole extra block of sixteen 16s.
  Byte n = static_cast<Byte>(16 - used);
  std::memset(Buffer + used, n, n);
  Compress(Buffer);
  // The padding block must be compressed first, because it still changes the checksum. The
  // resulting checksum is then hashed as one more block, and the digest is the state after that.
  Byte sum[16];
  std::memcpy(sum, Checksum, 16);
  Compress(sum);
  return TBytes(X, X + 16);
}

// ---------------------------------------------------------------- MD4 frame

THash_MD4::~THash_MD4() {
  SecureZero(Buffer, sizeof Buffer);
  SecureZero(Digest, sizeof Digest);
}

void THash_MD4::Initialize() {
  // The first four words start MD4 and MD5; the fifth is there for SHA-1, whose Initialize comes
  // here too. The remaining words are unused by these digests and are simply zero.
  static const std::uint32_t iv[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                      0xC3D2E1F0, 0, 0, 0};
  Reset(iv);
}

// The parameter is a reference to an array of exactly eight words, so a shorter table does not
// compile and the copy that fills Digest cannot be handed too few.
void THash_MD4::Reset(const std::uint32_t (&iv)[8]) {
  Count = 0;
  std::memset(Buffer, 0, sizeof Buffer);
  std::memcpy(Digest, iv, sizeof Digest);
}

void THash_MD4::HashCore(const Byte* data, std::size_t count) {
  FeedBlocks<64>(Count, Buffer, data, count, [this](const Byte* blocks, std::size_t n) { Transform(blocks, n); });
}

// Closes the message with a 0x80 byte, zeros and the 64-bit length in the last eight bytes of a
// block. The derived class picks the byte order of the length, and Transform is the derived
// class's own compression.
void THash_MD4::PadWithLength(bool bigEndian) {
  std::size_t used = static_cast<std::size_t>(Count % 64);
  Buffer[used++] = 0x80;
  // The length needs bytes 56 to 63. With 55 bytes buffered, the marker brings used to 56 and
  // everything fits in one block; with 56 it becomes 57, so this block is zero-filled and
  // compressed, and the length goes into a second one.
  if (used > 56) {
    std::memset(Buffer + used, 0, 64 - used);
    Transform(Buffer, 1);
    used = 0;
  }
  std::memset(Buffer + used, 0, 56 - used);
  // The length is counted in bits and wraps modulo 2^64. Count itself is not changed by padding,
  // so it still holds the message length here.
  std::uint64_t bits = Count << 3;
  if (bigEndian)
    Store64BE(Buffer + 56, bits);
  else
    Store64LE(Buffer + 56, bits);
  Transform(Buffer, 1);
}

void THash_MD4::FinalPadding() { PadWithLength(false); }

TBytes THash_MD4::HashFinal() {
  FinalPadding();
  TBytes out(static_cast<std::size_t>(GetHashSize()));
  // The output length decides how many state words are written, so a truncated digest such as
  // SHA-224 drops the last word: 28 bytes give seven words out of eight.
  for (std::size_t i = 0; i < out.size() / 4; ++i) {
    if (BigEndianDigest)
      Store32BE(&out[4 * i], Digest[i]);
    else
      Store32LE(&out[4 * i], Digest[i]);
  }
  return out;
}

// The SHA family stores the message length most significant byte first, unlike MD4 and MD5; the
// rest of the padding is the same.
void THash_SHA::FinalPadding() { PadWithLength(true); }

// The state is held in locals across all blocks and written back once at the end. The words are
// read through memcpy-based loads, so blocks may have any alignment.
void THash_MD4::Transform(const Byte* blocks, std::size_t count) {
  std::uint32_t a0 = Digest[0], b0 = Digest[1], c0 = Digest[2], d0 = Digest[3];
  for (; count; --count, blocks += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32LE(blocks + 4 * i);
    std::uint32_t a = a0, b = b0, c = c0, d = d0;
#define F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define G(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define H(x, y, z) ((x) ^ (y) ^ (z))
// Each step overwrites one variable and the calls rotate the argument names instead of moving
// values. Four steps bring the names back to their places, which is why the loops advance in
// groups of four.
#define R1(a, b, c, d, k, s) a = Rol32(a + F(b, c, d) + x[k], s)
#define R2(a, b, c, d, k, s) a = Rol32(a + G(b, c, d) + x[k] + 0x5A827999u, s)
#define R3(a, b, c, d, k, s) a = Rol32(a + H(b, c, d) + x[k] + 0x6ED9EBA1u, s)
    for (int i = 0; i < 16; i += 4) {
      R1(a, b, c, d, i, 3); R1(d, a, b, c, i + 1, 7); R1(c, d, a, b, i + 2, 11); R1(b, c, d, a, i + 3, 19);
    }
    // The second round takes the words by columns: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
    for (int i = 0; i < 4; ++i) {
      R2(a, b, c, d, i, 3); R2(d, a, b, c, i + 4, 5); R2(c, d, a, b, i + 8, 9); R2(b, c, d, a, i + 12, 13);
    }
    // The third round visits the words in bit-reversed order. For j = 1, i is 2 and the four steps
    // use words 2, 10, 6 and 14.
    static const int order[4] = {0, 2, 1, 3};
    for (int j = 0; j < 4; ++j) {
      int i = order[j];
      R3(a, b, c, d, i, 3); R3(d, a, b, c, i + 8, 9); R3(c, d, a, b, i + 4, 11); R3(b, c, d, a, i + 12, 15);
    }
#undef F
#undef G
#undef H
#undef R1
#undef R2
#undef R3
    // Adding the state from before the block makes the step one-way; without it the rounds could
    // be run backwards.
    a0 += a; b0 += b; c0 += c; d0 += d;
  }
  Digest[0] = a0; Digest[1] = b0; Digest[2] = c0; Digest[3] = d0;
}

// ---------------------------------------------------------------- MD5

void THash_MD5::Transform(const Byte* blocks, std::size_t count) {
  static const std::uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  std::uint32_t a0 = Digest[0], b0 = Digest[1], c0 = Digest[2], d0 = Digest[3];
  for (; count; --count, blocks += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32LE(blocks + 4 * i);
    std::uint32_t a = a0, b = b0, c = c0, d = d0;
#define STEP(f, a, b, c, d, k, i, s) a = b + Rol32(a + f(b, c, d) + x[k] + K[i], s)
// F and G are bitwise selections written with one AND instead of two: where x has a 1 bit, F takes
// y, otherwise z. G does the same with z choosing between x and y.
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
    for (int i = 0; i < 16; i += 4) {
      STEP(F, a, b, c, d, i, i, 7); STEP(F, d, a, b, c, i + 1, i + 1, 12);
      STEP(F, c, d, a, b, i + 2, i + 2, 17); STEP(F, b, c, d, a, i + 3, i + 3, 22);
    }
    // The word index advances by 5 modulo 16 per step. At i = 16 the four steps read words 1, 6,
    // 11 and 0, since 81, 86, 91 and 96 are reduced by the mask; K keeps running in plain order.
    for (int i = 16; i < 32; i += 4) {
      STEP(G, a, b, c, d, (5 * i + 1) & 15, i, 5); STEP(G, d, a, b, c, (5 * i + 6) & 15, i + 1, 9);
      STEP(G, c, d, a, b, (5 * i + 11) & 15, i + 2, 14); STEP(G, b, c, d, a, (5 * i + 16) & 15, i + 3, 20);
    }
    // Here the index advances by 3 modulo 16: i = 32 gives words 5, 8, 11 and 14.
    for (int i = 32; i < 48; i += 4) {
      STEP(H, a, b, c, d, (3 * i + 5) & 15, i, 4); STEP(H, d, a, b, c, (3 * i + 8) & 15, i + 1, 11);
      STEP(H, c, d, a, b, (3 * i + 11) & 15, i + 2, 16); STEP(H, b, c, d, a, (3 * i + 14) & 15, i + 3, 23);
    }
    // The last round advances by 7 modulo 16: i = 48 gives words 0, 7, 14 and 5.
    for (int i = 48; i < 64; i += 4) {
      STEP(I, a, b, c, d, (7 * i) & 15, i, 6); STEP(I, d, a, b, c, (7 * i + 7) & 15, i + 1, 10);
      STEP(I, c, d, a, b, (7 * i + 14) & 15, i + 2, 15); STEP(I, b, c, d, a, (7 * i + 21) & 15, i + 3, 21);
    }
#undef STEP
#undef F
#undef G
#undef H
#undef I
    a0 += a; b0 += b; c0 += c; d0 += d;
  }
  Digest[0] = a0; Digest[1] = b0; Digest[2] = c0; Digest[3] = d0;
}

// ---------------------------------------------------------------- SHA-1

void THash_SHA1::Initialize() { THash_MD4::Initialize(); }

void THash_SHA1::Transform(const Byte* blocks, std::size_t count) {
  // The choice is made on each call, once for the whole run of blocks, and needs every feature in
  // the mask; otherwise the portable rounds below do the work.
  if (QsCpuFeatures::Has(QsShaCore::ShaNiFeatures)) {
    QsShaCore::Sha1ShaNi(Digest, blocks, count);
    return;
  }
  // Eighty rounds written out, the working variables renamed from round to
  // round instead of moved, the schedule kept in a rolling window of 16
  // words: no branch and no index depends on the data.
  std::uint32_t a = Digest[0], b = Digest[1], c = Digest[2], d = Digest[3], e = Digest[4];
  for (; count; --count, blocks += 64) {
    std::uint32_t w[16];
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
// Round i with the word wi on variables v..z (v = a, w = b ...): z takes the
// new a, w is rotated in place. F1 = Ch, F2 = parity, F3 = Maj written as a
// sum of two terms with no common bit.
#define QS_W(i) (w[(i) & 15] = Rol32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// The macro expands to two statements, so it cannot be the body of an unbraced if or loop. u
// collects the new leading value and x is rotated afterwards, because f must see x before its
// rotation.
#define QS_R(v, x, y, z, u, f, k, wi) \
  u += Rol32(v, 5) + (f) + (k) + (wi); \
  x = Rol32(x, 30)
#define QS_F1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define QS_F2(x, y, z) ((x) ^ (y) ^ (z))
#define QS_F3(x, y, z) (((x) & (y)) + ((z) & ((x) ^ (y))))
#define QS_R0(v, x, y, z, u, i) w[i] = Load32BE(blocks + 4 * (i)); QS_R(v, x, y, z, u, QS_F1(x, y, z), 0x5A827999u, w[i])
#define QS_R1(v, x, y, z, u, i) QS_R(v, x, y, z, u, QS_F1(x, y, z), 0x5A827999u, QS_W(i))
#define QS_R2(v, x, y, z, u, i) QS_R(v, x, y, z, u, QS_F2(x, y, z), 0x6ED9EBA1u, QS_W(i))
#define QS_R3(v, x, y, z, u, i) QS_R(v, x, y, z, u, QS_F3(x, y, z), 0x8F1BBCDCu, QS_W(i))
#define QS_R4(v, x, y, z, u, i) QS_R(v, x, y, z, u, QS_F2(x, y, z), 0xCA62C1D6u, QS_W(i))
// After five rounds each variable is back in its original role. Eighty is a multiple of five, so
// the names line up with the Digest words again when the block ends.
#define QS_FIVE(R, i)            \
  R(a, b, c, d, e, (i));         \
  R(e, a, b, c, d, (i) + 1);     \
  R(d, e, a, b, c, (i) + 2);     \
  R(c, d, e, a, b, (i) + 3);     \
  R(b, c, d, e, a, (i) + 4)
    QS_FIVE(QS_R0, 0); QS_FIVE(QS_R0, 5); QS_FIVE(QS_R0, 10);
    // This group is written out because loading stops inside it: round 15 takes the last message
    // word, while rounds 16 to 19 already use the expanded schedule with the same function and
    // constant.
    QS_R0(a, b, c, d, e, 15); QS_R1(e, a, b, c, d, 16); QS_R1(d, e, a, b, c, 17);
    QS_R1(c, d, e, a, b, 18); QS_R1(b, c, d, e, a, 19);
    QS_FIVE(QS_R2, 20); QS_FIVE(QS_R2, 25); QS_FIVE(QS_R2, 30); QS_FIVE(QS_R2, 35);
    QS_FIVE(QS_R3, 40); QS_FIVE(QS_R3, 45); QS_FIVE(QS_R3, 50); QS_FIVE(QS_R3, 55);
    QS_FIVE(QS_R4, 60); QS_FIVE(QS_R4, 65); QS_FIVE(QS_R4, 70); QS_FIVE(QS_R4, 75);
#undef QS_FIVE
#undef QS_R0
#undef QS_R1
#undef QS_R2
#undef QS_R3
#undef QS_R4
#undef QS_F1
#undef QS_F2
#undef QS_F3
#undef QS_R
#undef QS_W
    a += a0; b += b0; c += c0; d += d0; e += e0;
  }
  Digest[0] = a; Digest[1] = b; Digest[2] = c; Digest[3] = d; Digest[4] = e;
}

// ---------------------------------------------------------------- SHA-224/256

void THash_SHA2_256::Initialize() {
  static const std::uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Reset(iv);
}

// SHA-224 differs from SHA-256 only in these starting values and in the shorter output; the
// compression is shared.
void THash_SHA2_224::Initialize() {
  static const std::uint32_t iv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  Reset(iv);
}

void THash_SHA2_256::Transform(const Byte* blocks, std::size_t count) {
  if (QsCpuFeatures::Has(QsShaCore::ShaNiFeatures)) {
    QsShaCore::Sha256ShaNi(Digest, blocks, count);
    return;
  }
  const std::uint32_t* const K = QsShaCore::Sha256RoundConstants;
  // Sixty-four rounds written out with the working variables renamed from
  // round to round and the schedule in a rolling window of 16 words. Each
  // sigma is nested rotates of one value (no copies where rotates overwrite
  // their operand); Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)) reuses the
  // previous round's a ^ b as this round's b ^ c. No branch and no index
  // depends on the data.
  std::uint32_t a = Digest[0], b = Digest[1], c = Digest[2], d = Digest[3];
  std::uint32_t e = Digest[4], f = Digest[5], g = Digest[6], h = Digest[7];
  for (; count; --count, blocks += 64) {
    std::uint32_t w[16];
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
    // The value must be set afresh for each block, because adding the saved state at the end of
    // the previous one changes b and c.
    std::uint32_t bc = b ^ c, ab;
// The nested amounts add up from the outside in: 2, 2 + 11 = 13 and 2 + 11 + 9 = 22 are the three
// rotations of this sigma. Changing one inner amount therefore shifts the terms nested within it
// too.
#define QS_S0(x) Ror32((x) ^ Ror32((x) ^ Ror32((x), 9), 11), 2)
#define QS_S1(x) Ror32((x) ^ Ror32((x) ^ Ror32((x), 14), 5), 6)
#define QS_s0(x) (Ror32((x) ^ Ror32((x), 11), 7) ^ ((x) >> 3))
#define QS_s1(x) (Ror32((x) ^ Ror32((x), 2), 17) ^ ((x) >> 10))
// The order matters: d must receive h before the second addition puts the sigma of a and the
// majority into it. AB is left for the next round, which reads it as its BC.
#define QS_RND(a, b, c, d, e, f, g, h, i, wi, AB, BC)       \
  h += (wi) + K[i] + (g ^ (e & (f ^ g))) + QS_S1(e);        \
  d += h;                                                   \
  AB = a ^ b;                                               \
  h += QS_S0(a) + (b ^ (AB & BC))
#define QS_WL(i) (w[i] = Load32BE(blocks + 4 * (i)))
// The slot still holds the word from 16 rounds back, so += supplies that term of the schedule; the
// masks wrap the other indices into the window.
#define QS_WX(i) \
  (w[(i) & 15] += QS_s1(w[((i) - 2) & 15]) + w[((i) - 7) & 15] + QS_s0(w[((i) - 15) & 15]))
// Eight rounds return every name to its own role. The ab and bc arguments swap on each round, and
// the even count leaves the latest value in bc, where the next group expects it.
#define QS_EIGHT(i, WI)                                        \
  QS_RND(a, b, c, d, e, f, g, h, (i) + 0, WI((i) + 0), ab, bc); \
  QS_RND(h, a, b, c, d, e, f, g, (i) + 1, WI((i) + 1), bc, ab); \
  QS_RND(g, h, a, b, c, d, e, f, (i) + 2, WI((i) + 2), ab, bc); \
  QS_RND(f, g, h, a, b, c, d, e, (i) + 3, WI((i) + 3), bc, ab); \
  QS_RND(e, f, g, h, a, b, c, d, (i) + 4, WI((i) + 4), ab, bc); \
  QS_RND(d, e, f, g, h, a, b, c, (i) + 5, WI((i) + 5), bc, ab); \
  QS_RND(c, d, e, f, g, h, a, b, (i) + 6, WI((i) + 6), ab, bc); \
  QS_RND(b, c, d, e, f, g, h, a, (i) + 7, WI((i) + 7), bc, ab)
    QS_EIGHT(0, QS_WL); QS_EIGHT(8, QS_WL);
    QS_EIGHT(16, QS_WX); QS_EIGHT(24, QS_WX); QS_EIGHT(32, QS_WX);
    QS_EIGHT(40, QS_WX); QS_EIGHT(48, QS_WX); QS_EIGHT(56, QS_WX);
#undef QS_EIGHT
#undef QS_WX
#undef QS_WL
#undef QS_RND
#undef QS_S0
#undef QS_S1
#undef QS_s0
#undef QS_s1
    a += a0; b += b0; c += c0; d += d0; e += e0; f += f0; g += g0; h += h0;
  }
  Digest[0] = a; Digest[1] = b; Digest[2] = c; Digest[3] = d;
  Digest[4] = e; Digest[5] = f; Digest[6] = g; Digest[7] = h;
}
