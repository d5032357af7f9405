// DES (FIPS 46-3) and triple DES (EDE with two or three keys).
//
// The S-boxes and the permutation P are combined at compile time into eight
// 64-entry tables; the initial and final permutations run through byte
// tables. Parity bits are ignored and weak keys accepted.
#include <cstring>

#include "crypto/QsCipher.h"
#include "crypto/QsCryptoBytes.h"

using namespace QsCryptoBytes;

// Encrypts and decrypts 8-byte blocks in place, with one DES pass or three chained ones. InitKey
// expands each 8-byte key into an encryption schedule and its reversed copy in Keys; the block
// methods then split the block through the initial permutation, run Crypt with the schedules they
// pick, and join the halves through the final permutation. The triple cipher derives from the
// single one and reuses these steps, so just its key layout and order of passes differ. InitKey
// has to run before a block is processed.
QS_DEFINE_CIPHER_CLASS(TCipher_1DES);
QS_DEFINE_CIPHER_CLASS(TCipher_3DES);

namespace {

// Bit positions are 1-based, bit 1 being the most significant.
constexpr std::uint8_t IPOrder[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                      62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                      57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                      61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t POrder[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                     2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                  10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                  63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                  14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                  26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                  51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t Shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t SBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11, 9,  5,  3,  8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,  15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,  6,  10, 2,  8, 5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15, 0,  3,  4,  7, 2,  12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4, 5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,  13, 1,  5,  0, 15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0, 9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12, 9,  5,  6,  1, 13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1, 7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,  1,  10, 14, 3, 5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5, 0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,  7,  4,  12, 5, 6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3, 5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9, 0,  3,  5,  6,  11}};

struct TDesTables {
  std::uint32_t SP[8][64];
  std::uint64_t IP[8][256];
  std::uint64_t FP[8][256];
};

// Byte tables of a 64-bit permutation: out bit o (1-based) = in bit order[o].
constexpr void MakePermutation(std::uint64_t (&t)[8][256], const std::uint8_t (&order)[64]) {
  for (int b = 0; b < 8; ++b)
    for (int v = 0; v < 256; ++v) {
      std::uint64_t out = 0;
      for (int o = 0; o < 64; ++o) {
        int src = order[o] - 1;
        if (src / 8 == b && ((v >> (7 - src % 8)) & 1)) out |= 1ull << (63 - o);
      }
      t[b][v] = out;
    }
}

constexpr TDesTables MakeDesTables() {
  TDesTables t{};
  for (int j = 0; j < 8; ++j)
    for (int v = 0; v < 64; ++v) {
      // The outer two of the six input bits pick the row and the inner four the column. For v = 27
      // (011011) the row is 1 and the column 13; in the first box that entry is 5, placed in the
      // top nibble as 0x50000000, and P then moves its two bits to give 0x00008002.
      int row = ((v >> 4) & 2) | (v & 1);
      int col = (v >> 1) & 0xF;
      std::uint32_t sout = std::uint32_t(SBox[j][row * 16 + col]) << (28 - 4 * j);
      std::uint32_t out = 0;
      for (int i = 0; i < 32; ++i)
        if ((sout >> (32 - POrder[i])) & 1) out |= 1u << (31 - i);
      t.SP[j][v] = out;
    }
  std::uint8_t fp[64] = {};
  // Inverts IPOrder: if output bit i + 1 comes from input bit p, the inverse takes output bit p
  // from input bit i + 1. IPOrder[0] = 58 therefore gives fp[57] = 1.
  for (int i = 0; i < 64; ++i) fp[IPOrder[i] - 1] = static_cast<std::uint8_t>(i + 1);
  MakePermutation(t.IP, IPOrder);
  MakePermutation(t.FP, fp);
  return t;
}

constexpr TDesTables Des = MakeDesTables();

inline std::uint64_t Permute(const std::uint64_t (&t)[8][256], std::uint64_t x) {
  std::uint64_t y = 0;
  for (int b = 0; b < 8; ++b) y |= t[b][(x >> (56 - 8 * b)) & 0xFF];
  return y;
}

const TCipherSizes DESSizes = {8, 64, 64, 0};
const TCipherSizes TripleDESSizes = {8, 192, 128, 64};

}  // namespace

TCipher_1DES::TCipher_1DES() : TCipher_1DES(DESSizes) {}
// Lets the triple cipher pass its own sizes while sharing the clearing and wiping of Keys.
TCipher_1DES::TCipher_1DES(const TCipherSizes& sizes) : TSymmetricAlgorithm(sizes) {
  std::memset(Keys, 0, sizeof Keys);
}
TCipher_1DES::~TCipher_1DES() { SecureZero(Keys, sizeof Keys); }

void TCipher_1DES::Burn() {
  TSymmetricAlgorithm::Burn();
  SecureZero(Keys, sizeof Keys);
}

// Writes both directions at once: dec holds the same round keys as enc in reverse order, which is
// all that Crypt needs to run backwards.
void TCipher_1DES::MakeSchedule(const Byte* key8, TDESKeys& enc, TDESKeys& dec) {
  const std::uint64_t key = Load64BE(key8);
  std::uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) {
    // PC1 never names bits 8, 16 and so on up to 64, so the low bit of each key byte has no effect
    // on the schedule.
    c = (c << 1) | static_cast<std::uint32_t>((key >> (64 - PC1[i])) & 1);
    d = (d << 1) | static_cast<std::uint32_t>((key >> (64 - PC1[i + 28])) & 1);
  }
  for (int round = 0; round < 16; ++round) {
    // The rotations accumulate from round to round on 28-bit halves, hence the mask. The shifts
    // add up to 28, so c and d end where they started.
    for (int s = 0; s < Shifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const std::uint64_t cd = (static_cast<std::uint64_t>(c) << 28) | d;
    for (int g = 0; g < 8; ++g) {
      Byte v = 0;
      // PC2 counts from the top of the 56-bit value, so position 1 is a shift by 55. Each group of
      // six bits is packed first bit highest, the same layout as the index of the SP tables.
      for (int k = 0; k < 6; ++k) v = static_cast<Byte>((v << 1) | ((cd >> (56 - PC2[6 * g + k])) & 1));
      enc.K[round][g] = v;
      dec.K[15 - round][g] = v;
    }
  }
}

// Runs the sixteen rounds on halves that have already been through the initial permutation. The
// same code encrypts or decrypts, depending only on the order of the round keys.
void TCipher_1DES::Crypt(std::uint32_t& l, std::uint32_t& r, const TDESKeys& keys) {
  std::uint32_t a = l, b = r;
  for (int round = 0; round < 16; ++round) {
    const Byte* k = keys.K[round];
    std::uint32_t f = 0;
    // The rotation stands in for the expansion step: for j = 0 it brings bits 32, 1, 2, 3, 4 and 5
    // of b into the low six bits, and for j = 1 bits 4 to 9. The tables already include P and
    // their outputs share no bits, so XOR just merges them.
    for (int j = 0; j < 8; ++j) f ^= Des.SP[j][(Rol32(b, 4 * j + 5) & 0x3F) ^ k[j]];
    std::uint32_t t = b;
    b = a ^ f;
    a = t;
  }
  // Storing the halves crosswise undoes the swap of the last round. Without it, a second Crypt
  // with the reversed schedule would not restore the input, and passes could not be chained
  // directly.
  l = b;
  r = a;
}

void TCipher_1DES::InitialPermutation(const Byte* in, std::uint32_t& l, std::uint32_t& r) {
  std::uint64_t x = Permute(Des.IP, Load64BE(in));
  l = static_cast<std::uint32_t>(x >> 32);
  r = static_cast<std::uint32_t>(x);
}

void TCipher_1DES::FinalPermutation(std::uint32_t l, std::uint32_t r, Byte* out) {
  // The right-hand side is computed in full before the store, so out may be the buffer the block
  // was read from.
  Store64BE(out, Permute(Des.FP, (static_cast<std::uint64_t>(l) << 32) | r));
}

void TCipher_1DES::InitKey(const Byte* key, std::size_t length, const Byte* ivSource) {
  CheckKeySize(length);
  MakeSchedule(key, Keys[0], Keys[1]);
  InitIV(ivSource);
}

void TCipher_1DES::EncryptBlock(Byte* block, std::size_t) {
  std::uint32_t l, r;
  InitialPermutation(block, l, r);
  Crypt(l, r, Keys[0]);
  FinalPermutation(l, r, block);
}

void TCipher_1DES::DecryptBlock(Byte* block, std::size_t) {
  std::uint32_t l, r;
  InitialPermutation(block, l, r);
  Crypt(l, r, Keys[1]);
  FinalPermutation(l, r, block);
}

// ---------------------------------------------------------------- triple DES

TCipher_3DES::TCipher_3DES() : TCipher_1DES(TripleDESSizes) {}

// Keys holds pairs: 0 and 1 are the first key's encryption and decryption schedules, 2 and 3 the
// second key's, 4 and 5 the third key's. The block methods rely on this numbering.
void TCipher_3DES::InitKey(const Byte* key, std::size_t length, const Byte* ivSource) {
  CheckKeySize(length);
  MakeSchedule(key, Keys[0], Keys[1]);
  MakeSchedule(key + 8, Keys[2], Keys[3]);
  // With a 16-byte key the first eight bytes serve again as the third key; reading key + 16 would
  // run past its end.
  MakeSchedule(length == 24 ? key + 16 : key, Keys[4], Keys[5]);
  InitIV(ivSource);
}

// Encrypts with the first key, decrypts with the second and encrypts with the third. The final and
// initial permutations between passes would cancel, so they are done just once at each end. If the
// first two keys are equal, their passes cancel and the result is single DES under the third.
void TCipher_3DES::EncryptBlock(Byte* block, std::size_t) {
  std::uint32_t l, r;
  InitialPermutation(block, l, r);
  Crypt(l, r, Keys[0]);
  Crypt(l, r, Keys[3]);
  Crypt(l, r, Keys[4]);
  FinalPermutation(l, r, block);
}

void TCipher_3DES::DecryptBlock(Byte* block, std::size_t) {
  std::uint32_t l, r;
  InitialPermutation(block, l, r);
  // Undoes the passes last to first, each with the opposite schedule: decrypt with the third key,
  // encrypt with the second, decrypt with the first.
  Crypt(l, r, Keys[5]);
  Crypt(l, r, Keys[2]);
  Crypt(l, r, Keys[1]);
  FinalPermutation(l, r, block);
}
