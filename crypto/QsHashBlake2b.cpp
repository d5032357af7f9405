// BLAKE2b (RFC 7693): 12-round compression, keyed mode and output lengths of
// 1 to 64 bytes. The last block of the input stays buffered until more
// bytes arrive, so it can be compressed with the final flag. The rounds run
// in scalar registers, unrolled with each round's message permutation fixed
// at compile time: the four G steps of a half-round are independent, which
// an out-of-order core overlaps. The form with the four rows in 256-bit
// registers (AVX2, diagonals by lane permutes) measured about twice as slow
// on an AVX-512 machine, since it makes every G step one dependency chain.
// On x86-64 the rounds are inline assembly: the sixteen working words need
// one register more than the fifteen there are, and the compiler's choice
// of what to spill put loads and stores into every G step; here fifteen
// words stay in registers and v12 and v15 take turns in memory, each swapped
// in for the one G step of a half-round that uses it last.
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


#if defined(__x86_64__)

// One G step on registers A, B, C, D with message words X and Y (word k of
// the block at 8 k(%rsp)); a + m is summed before b is needed.
#define QS_G(A, B, C, D, X, Y)                                              \
  "add " #X "*8(%%rsp), %%" #A "\n\tadd %%" #B ", %%" #A "\n\t"              \
  "xor %%" #A ", %%" #D "\n\tror $32, %%" #D "\n\t"                          \
  "add %%" #D ", %%" #C "\n\txor %%" #C ", %%" #B "\n\tror $24, %%" #B "\n\t" \
  "add " #Y "*8(%%rsp), %%" #A "\n\tadd %%" #B ", %%" #A "\n\t"              \
  "xor %%" #A ", %%" #D "\n\tror $16, %%" #D "\n\t"                          \
  "add %%" #D ", %%" #C "\n\txor %%" #C ", %%" #B "\n\tror $63, %%" #B "\n\t"
// Words: v0 rax, v1 rbx, v2 rcx, v3 rdx, v4 rsi, v5 rdi, v6 rbp, v7 r8,
// v8 r9, v9 r10, v10 r11, v11 r12, v13 r14, v14 r15; r13 holds v12 or v15,
// the other one waits at 144(%rsp) (v12) or 136(%rsp) (v15). A round with
// the message permutation s0..s15: the column steps with v12 in r13, v15
// swapped in for the fourth; the diagonal steps in the order 0, 2, 3 (v15
// in r13), v12 swapped back for step 1.
#define QS_ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15) \
  QS_G(rax, rsi, r9, r13, s0, s1)                                                     \
  QS_G(rbx, rdi, r10, r14, s2, s3)                                                    \
  QS_G(rcx, rbp, r11, r15, s4, s5)                                                    \
  "mov %%r13, 144(%%rsp)\n\tmov 136(%%rsp), %%r13\n\t"                               \
  QS_G(rdx, r8, r12, r13, s6, s7)                                                     \
  QS_G(rax, rdi, r11, r13, s8, s9)                                                    \
  QS_G(rcx, r8, r9, r14, s12, s13)                                                    \
  QS_G(rdx, rsi, r10, r15, s14, s15)                                                  \
  "mov %%r13, 136(%%rsp)\n\tmov 144(%%rsp), %%r13\n\t"                               \
  QS_G(rbx, rbp, r12, r13, s10, s11)

// Compresses n consecutive 128-byte blocks into the chaining words. w holds
// the chaining words h0..h7 (w[0..7], updated), the words v8..v15 of the
// first block's working vector (w[8..15]), its counter (w[16], advanced by
// 128 per block; v12 = w[17] ^ counter) and the fourth initialisation word
// (w[17]). Each block is first copied below the stack pointer (past the red
// zone), so the message is addressed from %rsp and every other register is
// free; h stays in registers from block to block.
void CompressBlocks(std::uint64_t (&w)[18], const Byte* blocks, std::size_t n) {
  std::uint64_t* work = w;
  __asm__ volatile(
      "sub $128, %%rsp\n\t"
      "push %%rbp\n\t"
      "sub $168, %%rsp\n\t"
      "mov %%rdi, 128(%%rsp)\n\t"
      "mov %%rsi, 152(%%rsp)\n\t"
      "mov %%rdx, 160(%%rsp)\n\t"
      "mov 0(%%rdi), %%rax\n\tmov 8(%%rdi), %%rbx\n\tmov 16(%%rdi), %%rcx\n\tmov 24(%%rdi), %%rdx\n\t"
      "mov 32(%%rdi), %%rsi\n\tmov 48(%%rdi), %%rbp\n\tmov 56(%%rdi), %%r8\n\tmov 40(%%rdi), %%rdi\n\t"
      "1:\n\t"
      // The block onto the stack; v8..v15 (v15 to its place in memory).
      "mov 152(%%rsp), %%r9\n\t"
      "movdqu 0(%%r9), %%xmm0\n\tmovdqu %%xmm0, 0(%%rsp)\n\t"
      "movdqu 16(%%r9), %%xmm0\n\tmovdqu %%xmm0, 16(%%rsp)\n\t"
      "movdqu 32(%%r9), %%xmm0\n\tmovdqu %%xmm0, 32(%%rsp)\n\t"
      "movdqu 48(%%r9), %%xmm0\n\tmovdqu %%xmm0, 48(%%rsp)\n\t"
      "movdqu 64(%%r9), %%xmm0\n\tmovdqu %%xmm0, 64(%%rsp)\n\t"
      "movdqu 80(%%r9), %%xmm0\n\tmovdqu %%xmm0, 80(%%rsp)\n\t"
      "movdqu 96(%%r9), %%xmm0\n\tmovdqu %%xmm0, 96(%%rsp)\n\t"
      "movdqu 112(%%r9), %%xmm0\n\tmovdqu %%xmm0, 112(%%rsp)\n\t"
      "add $128, %%r9\n\t"
      "mov %%r9, 152(%%rsp)\n\t"
      "mov 128(%%rsp), %%r15\n\t"
      "mov 128(%%r15), %%r13\n\t"
      "lea 128(%%r13), %%r14\n\t"
      "mov %%r14, 128(%%r15)\n\t"
      "xor 136(%%r15), %%r13\n\t"
      "mov 120(%%r15), %%r14\n\tmov %%r14, 136(%%rsp)\n\t"
      "mov 64(%%r15), %%r9\n\tmov 72(%%r15), %%r10\n\tmov 80(%%r15), %%r11\n\tmov 88(%%r15), %%r12\n\t"
      "mov 104(%%r15), %%r14\n\tmov 112(%%r15), %%r15\n\t"
      QS_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
      QS_ROUND(14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3)
      QS_ROUND(11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4)
      QS_ROUND(7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8)
      QS_ROUND(9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13)
      QS_ROUND(2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9)
      QS_ROUND(12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11)
      QS_ROUND(13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10)
      QS_ROUND(6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5)
      QS_ROUND(10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0)
      QS_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
      QS_ROUND(14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3)
      // h_i ^= v_i ^ v_(i + 8), kept in v0..v7 for the next block.
      "xor %%r9, %%rax\n\txor %%r10, %%rbx\n\txor %%r11, %%rcx\n\txor %%r12, %%rdx\n\t"
      "xor %%r13, %%rsi\n\txor %%r14, %%rdi\n\txor %%r15, %%rbp\n\txor 136(%%rsp), %%r8\n\t"
      "mov 128(%%rsp), %%r9\n\t"
      "xor 0(%%r9), %%rax\n\tmov %%rax, 0(%%r9)\n\txor 8(%%r9), %%rbx\n\tmov %%rbx, 8(%%r9)\n\t"
      "xor 16(%%r9), %%rcx\n\tmov %%rcx, 16(%%r9)\n\txor 24(%%r9), %%rdx\n\tmov %%rdx, 24(%%r9)\n\t"
      "xor 32(%%r9), %%rsi\n\tmov %%rsi, 32(%%r9)\n\txor 40(%%r9), %%rdi\n\tmov %%rdi, 40(%%r9)\n\t"
      "xor 48(%%r9), %%rbp\n\tmov %%rbp, 48(%%r9)\n\txor 56(%%r9), %%r8\n\tmov %%r8, 56(%%r9)\n\t"
      "decq 160(%%rsp)\n\t"
      "jnz 1b\n\t"
      "add $168, %%rsp\n\t"
      "pop %%rbp\n\t"
      "add $128, %%rsp\n\t"
      : "+D"(work), "+S"(blocks), "+d"(n)
      :
      : "cc", "memory", "rax", "rbx", "rcx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "xmm0");
}

#undef QS_ROUND
#undef QS_G

#else

void CompressBlocks(std::uint64_t (&w)[18], const Byte* blocks, std::size_t n) {
  for (; n; --n, blocks += 128) {
    std::uint64_t m[16], v[16];
    for (int i = 0; i < 16; ++i) m[i] = Load64LE(blocks + 8 * i);
    for (int i = 0; i < 8; ++i) {
      v[i] = w[i];
      v[i + 8] = w[i + 8];
    }
    v[12] = w[17] ^ w[16];
    w[16] += 128;
    AllRounds(v, m, std::make_integer_sequence<int, 12>());
    for (int i = 0; i < 8; ++i) w[i] ^= v[i] ^ v[i + 8];
  }
}

#endif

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

void THash_Blake2b::Compress(const Byte* blocks, std::size_t n, bool last) {
  std::uint64_t w[18];
  for (int i = 0; i < 8; ++i) {
    w[i] = H[i];
    w[i + 8] = Blake2bIV[i];
  }
  if (last) w[14] = ~w[14];
  // The counter of the first block: a full block counts before its
  // compression, the final one is counted by the caller.
  w[16] = last ? Count : Count + 128;
  w[17] = Blake2bIV[4];
  CompressBlocks(w, blocks, n);
  if (!last) Count += 128 * n;
  for (int i = 0; i < 8; ++i) H[i] = w[i];
  SecureZero(w, sizeof w);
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
  Compress(Buffer, 1, false);
  // Whole blocks straight from the input, keeping the last one (or a
  // shorter tail) for the buffer.
  if (const std::size_t n = (count - 1) / 128) {
    Compress(data, n, false);
    data += 128 * n;
    count -= 128 * n;
  }
  std::memcpy(Buffer, data, count);
  Buffered = count;
}

TBytes THash_Blake2b::HashFinal() {
  Count += Buffered;
  std::memset(Buffer + Buffered, 0, 128 - Buffered);
  Compress(Buffer, 1, true);
  Byte out[64];
  for (int i = 0; i < 8; ++i) Store64LE(out + 8 * i, H[i]);
  TBytes digest(out, out + OutLen);
  SecureZero(out, sizeof out);
  return digest;
}
