// BLAKE2b (RFC 7693): 12-round compression, keyed mode and output lengths of
// 1 to 64 bytes. The last block of the input stays buffered until more
// bytes arrive, so it can be compressed with the final flag. The rounds run
// in scalar registers, unrolled with each round's message permutation fixed
// at compile time: the four G steps of a half-round are independent, which
// an out-of-order core overlaps. The form with the four rows in 256-bit
// registers (AVX2, diagonals by lane permutes) measured about twice as slow
// on an AVX-512 machine, since it makes every G step one dependency chain.
#include <cstring>
#include <utility>

#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHash.h"
#include "rtl/Exceptions.h"
#include "base/QsConsts.h"

using namespace QsCryptoBytes;

QS_DEFINE_HASH_CLASS(THash_Blake2b);

namespace {

const std::uint64_t Blake2bIV[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                    0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                    0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

constexpr std::uint8_t Sigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

#define QS_G(a, b, c, d, x, y) \
  do {                          \
    a = a + b + x;              \
    d = Ror64(d ^ a, 32);       \
    c = c + d;                  \
    b = Ror64(b ^ c, 24);       \
    a = a + b + y;              \
    d = Ror64(d ^ a, 16);       \
    c = c + d;                  \
    b = Ror64(b ^ c, 63);       \
  } while (0)

// Round R with its message permutation known at compile time, so every
// message word is a fixed load and v stays in registers where it can.
template <int R>
inline void Round(std::uint64_t (&v)[16], const std::uint64_t (&m)[16]) {
  constexpr const std::uint8_t* s = Sigma[R];
  QS_G(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  QS_G(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  QS_G(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  QS_G(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  QS_G(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  QS_G(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  QS_G(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  QS_G(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

#undef QS_G

template <int... R>
inline void AllRounds(std::uint64_t (&v)[16], const std::uint64_t (&m)[16], std::integer_sequence<int, R...>) {
  (Round<R>(v, m), ...);
}

inline void Rounds(std::uint64_t (&v)[16], const std::uint64_t (&m)[16]) {
  AllRounds(v, m, std::make_integer_sequence<int, 12>());
}

}  // namespace

THash_Blake2b::~THash_Blake2b() {
  SecureZero(Buffer, sizeof Buffer);
  SecureZero(H, sizeof H);
}

void THash_Blake2b::Initialize() {
  std::memset(Buffer, 0, sizeof Buffer);
  Count = 0;
  Buffered = 0;
  std::memcpy(H, Blake2bIV, sizeof H);
  H[0] ^= 0x01010000u ^ static_cast<std::uint64_t>(OutLen);
}

void THash_Blake2b::SetDigestSize(int size) {
  if (size < 1 || size > 64) throw Exception(QsConsts::sinvalidinputargs);
  OutLen = size;
  Initialize();
}

void THash_Blake2b::SetKey(const TBytes& key) {
  if (key.size() > 64) throw Exception(QsConsts::sinvalidinputargs);
  if (key.empty()) return;
  H[0] ^= static_cast<std::uint64_t>(key.size()) << 8;
  std::memset(Buffer, 0, sizeof Buffer);
  std::memcpy(Buffer, key.data(), key.size());
  Buffered = 128;
}

void THash_Blake2b::Compress(const Byte* block, bool last) {
  std::uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = Load64LE(block + 8 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = H[i];
    v[i + 8] = Blake2bIV[i];
  }
  v[12] ^= Count;
  if (last) v[14] = ~v[14];
  Rounds(v, m);
  for (int i = 0; i < 8; ++i) H[i] ^= v[i] ^ v[i + 8];
}

void THash_Blake2b::HashCore(const Byte* data, std::size_t count) {
  if (count == 0) return;
  if (Buffered < 128) {
    std::size_t take = 128 - Buffered < count ? 128 - Buffered : count;
    std::memcpy(Buffer + Buffered, data, take);
    Buffered += take;
    data += take;
    count -= take;
    if (count == 0) return;
  }
  // The buffer is full and more bytes follow: it is not the last block.
  Count += 128;
  Compress(Buffer, false);
  // Whole blocks straight from the input, keeping the last one (or a
  // shorter tail) for the buffer.
  while (count > 128) {
    Count += 128;
    Compress(data, false);
    data += 128;
    count -= 128;
  }
  std::memcpy(Buffer, data, count);
  Buffered = count;
}

TBytes THash_Blake2b::HashFinal() {
  Count += Buffered;
  std::memset(Buffer + Buffered, 0, 128 - Buffered);
  Compress(Buffer, true);
  Byte out[64];
  for (int i = 0; i < 8; ++i) Store64LE(out + 8 * i, H[i]);
  TBytes digest(out, out + OutLen);
  SecureZero(out, sizeof out);
  return digest;
}
