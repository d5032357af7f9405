// SHA-512 compression on AVX2 and BMI2, and the same with AVX-512VL rotates
// in the message schedule: one inline-assembly routine over runs of blocks.
//
// Two blocks at a time: their sixteen message words sit in eight 256-bit
// registers (words 2p and 2p + 1 of the first block in the low half, of the
// second block in the high half), and the schedule of both (words 16..79)
// is computed in those registers while the scalar rounds of the first block
// run, two words of each block per two rounds; every W[t] + K[t] goes to a
// stack area from which the rounds read it. The second block's 80 rounds
// then read their words from the same area, with nothing else to do. A last
// odd block is loaded in both halves and its second copy's rounds skipped.
//
// The rounds take the fewest integer operations (rorx and andn from BMI2;
// each round's a ^ b is the next round's b ^ c): on a core whose other
// hardware thread is busy the count of operations decides. Rounds whose
// e chain is one add shorter (d + h + W + K + Ch summed apart from T1, three
// operations more) were up to 3 % faster on an idle core and 6 to 10 %
// slower on a busy one.
//
// Guarantees: the state transformation of FIPS 180-4 over count 128-byte
// blocks read in place from any address; no branch or address depends on
// the data; the stack area and the vector registers are wiped before the
// routine returns. Sha512Avx2 runs only where QsCpuFeatures::Has(cfAVX2 |
// cfBMI2) holds, Sha512Avx512 only where AVX-512F and AVX-512VL are there as
// well (THash_SHA2_512::Transform checks).
#include <cstdint>

#include "crypto/QsCpuFeatures.h"
#include "crypto/QsShaCore.h"

namespace QsShaCore {

static_assert(Sha512Avx2Features == (QsCpuFeatures::cfAVX2 | QsCpuFeatures::cfBMI2), "feature bits");
static_assert(Sha512Avx512Features == (Sha512Avx2Features | QsCpuFeatures::cfAVX512F | QsCpuFeatures::cfAVX512VL),
              "feature bits");

namespace {

// What the routine reads besides the message: the byte order of the loads,
// the byte rotate of the schedule's S0 and each pair of round constants
// twice (one copy per half of a register).
struct alignas(64) TSha512AsmTable {
  std::uint8_t ByteSwap[32];  // vpshufb: big-endian 64-bit words
  std::uint8_t Ror8[32];      // vpshufb: each 64-bit word rotated right by 8 bits
  std::uint64_t K[160];       // K[2p], K[2p + 1], K[2p], K[2p + 1] for p = 0..39
};

constexpr TSha512AsmTable MakeTable() {
  TSha512AsmTable t{};
  for (int i = 0; i < 32; ++i) {
    t.ByteSwap[i] = static_cast<std::uint8_t>((i & ~7) + 7 - (i & 7));
    t.Ror8[i] = static_cast<std::uint8_t>((i & ~7) + ((i + 1) & 7));
  }
  for (int p = 0; p < 40; ++p)
    for (int j = 0; j < 4; ++j) t.K[4 * p + j] = Sha512RoundConstants[2 * p + (j & 1)];
  return t;
}

constexpr TSha512AsmTable Table = MakeTable();

}  // namespace

// Registers of the routine. a..h start in rax, rbx, rcx, rdx, r8, r9, r10,
// r11 and move one place per round (the new a takes h's register); r12 and
// r13 hold a ^ b of this round and b ^ c from the last (they swap roles each
// round); r14, r15, rdi are scratch; rsi points into the stack area of W + K
// and rbp to the round constants of the schedule step; ymm0..ymm7 hold the
// last sixteen words of both blocks, ymm8..ymm13 scratch, ymm14 the byte
// swap, ymm15 the byte rotate.
//
// Stack frame (rsp 64-byte aligned): 0..1279 W + K, pair p at 32 p (first
// block at +0, second at +16); 1280 the caller's rsp; 1288 the state
// pointer; 1296 the next block; 1304 blocks left after this pair (below
// zero when the pair is a single block); 1312 the round constants.

// One round reading W + K at OFF(%rsi), with AB the register for a ^ b and
// BC holding b ^ c: h + W + K + Ch(e, f, g) + S1(e) = T1 in h, d + T1 the
// new e, T1 + Maj(a, b, c) + S0(a) the new a in h. Ch is (e & f) + (~e & g)
// (the two terms share no bit), Maj is b ^ ((a ^ b) & (b ^ c)). Twenty-two
// integer operations; the vector schedule runs in the idle slots.
#define QS_RND(A, B, C, D, E, F, G, H, AB, BC, OFF)                             \
  "add " OFF "(%%rsi), %%" #H "\n\t"           /* h + W + K */                \
  "mov %%" #F ", %%rdi\n\t"                                                   \
  "and %%" #E ", %%rdi\n\t"                    /* e & f */                    \
  "rorx $14, %%" #E ", %%r14\n\t"                                              \
  "rorx $18, %%" #E ", %%r15\n\t"                                              \
  "lea (%%" #H ", %%rdi), %%" #H "\n\t"                                        \
  "andn %%" #G ", %%" #E ", %%rdi\n\t"         /* ~e & g */                   \
  "xor %%r15, %%r14\n\t"                                                       \
  "rorx $41, %%" #E ", %%r15\n\t"                                              \
  "lea (%%" #H ", %%rdi), %%" #H "\n\t"                                        \
  "xor %%r15, %%r14\n\t"                       /* S1(e) */                    \
  "mov %%" #A ", %%" #AB "\n\t"                                                \
  "xor %%" #B ", %%" #AB "\n\t"                /* a ^ b */                    \
  "lea (%%" #H ", %%r14), %%" #H "\n\t"        /* T1 */                       \
  "rorx $28, %%" #A ", %%r14\n\t"                                              \
  "rorx $34, %%" #A ", %%r15\n\t"                                              \
  "add %%" #H ", %%" #D "\n\t"                 /* the new e */                \
  "and %%" #AB ", %%" #BC "\n\t"                                               \
  "xor %%r15, %%r14\n\t"                                                       \
  "rorx $39, %%" #A ", %%r15\n\t"                                              \
  "xor %%" #B ", %%" #BC "\n\t"                /* Maj(a, b, c) */             \
  "xor %%r15, %%r14\n\t"                       /* S0(a) */                    \
  "add %%" #BC ", %%" #H "\n\t"                                                \
  "add %%r14, %%" #H "\n\t"                    /* the new a */

// Two rounds reading pair OFF (first block at +0, second at +16 by rsi).
#define QS_RND2(A, B, C, D, E, F, G, H, OFF)              \
  QS_RND(A, B, C, D, E, F, G, H, r12, r13, #OFF "+0")   \
  QS_RND(H, A, B, C, D, E, F, G, r13, r12, #OFF "+8")

// Sixteen rounds reading eight pairs from rsi, with S0..S7 (schedule steps
// or nothing) after each two.
#define QS_RND16(S0, S1, S2, S3, S4, S5, S6, S7)                    \
  QS_RND2(rax, rbx, rcx, rdx, r8, r9, r10, r11, 0) S0               \
  QS_RND2(r10, r11, rax, rbx, rcx, rdx, r8, r9, 32) S1              \
  QS_RND2(r8, r9, r10, r11, rax, rbx, rcx, rdx, 64) S2              \
  QS_RND2(rcx, rdx, r8, r9, r10, r11, rax, rbx, 96) S3              \
  QS_RND2(rax, rbx, rcx, rdx, r8, r9, r10, r11, 128) S4             \
  QS_RND2(r10, r11, rax, rbx, rcx, rdx, r8, r9, 160) S5             \
  QS_RND2(r8, r9, r10, r11, rax, rbx, rcx, rdx, 192) S6             \
  QS_RND2(rcx, rdx, r8, r9, r10, r11, rax, rbx, 224) S7
// QS_RND16 with its arguments expanded first (QS_STEPS gives eight).
#define QS_RND16_OF(...) QS_RND16(__VA_ARGS__)

// One schedule step: pair p of both blocks into W0 (which held pair p - 8)
// from W0, W1 (p - 7), W4 (p - 4), W5 (p - 3) and W7 (p - 1); W + K is
// stored 256 bytes past rsi, the constants read at KOFF(%rbp). SIGMA0 and
// SIGMA1 leave s0(ymm8) in ymm8 and s1(W7) in ymm9.
#define QS_STEP(SIGMA0, SIGMA1, W0, W1, W4, W5, W7, KOFF)                   \
  "vpalignr $8, %%" #W0 ", %%" #W1 ", %%ymm8\n\t" /* words 2p-15, 2p-14 */   \
  "vpalignr $8, %%" #W4 ", %%" #W5 ", %%ymm9\n\t" /* words 2p-7, 2p-6 */     \
  "vpaddq %%ymm9, %%" #W0 ", %%" #W0 "\n\t"                                  \
  SIGMA0                                                                     \
  "vpaddq %%ymm8, %%" #W0 ", %%" #W0 "\n\t"                                  \
  SIGMA1(W7)                                                                 \
  "vpaddq %%ymm9, %%" #W0 ", %%" #W0 "\n\t"                                  \
  "vpaddq " #KOFF "(%%rbp), %%" #W0 ", %%ymm8\n\t"                           \
  "vmovdqa %%ymm8, 256+" #KOFF "(%%rsi)\n\t"

// s0(x) = (x ror 1) ^ (x ror 8) ^ (x >> 7) and s1(x) = (x ror 19) ^
// (x ror 61) ^ (x >> 6): in AVX2 by shifts, the rotate by 8 a byte shuffle.
#define QS_SIGMA0_AVX2                      \
  "vpsrlq $1, %%ymm8, %%ymm10\n\t"          \
  "vpsllq $63, %%ymm8, %%ymm11\n\t"         \
  "vpsrlq $7, %%ymm8, %%ymm12\n\t"          \
  "vpshufb %%ymm15, %%ymm8, %%ymm8\n\t"     \
  "vpxor %%ymm11, %%ymm10, %%ymm10\n\t"     \
  "vpxor %%ymm12, %%ymm8, %%ymm8\n\t"       \
  "vpxor %%ymm10, %%ymm8, %%ymm8\n\t"
#define QS_SIGMA1_AVX2(X)                   \
  "vpsrlq $6, %%" #X ", %%ymm9\n\t"         \
  "vpsrlq $19, %%" #X ", %%ymm10\n\t"       \
  "vpsllq $45, %%" #X ", %%ymm11\n\t"       \
  "vpsrlq $61, %%" #X ", %%ymm12\n\t"       \
  "vpsllq $3, %%" #X ", %%ymm13\n\t"        \
  "vpxor %%ymm10, %%ymm9, %%ymm9\n\t"       \
  "vpxor %%ymm12, %%ymm11, %%ymm11\n\t"     \
  "vpxor %%ymm13, %%ymm9, %%ymm9\n\t"       \
  "vpxor %%ymm11, %%ymm9, %%ymm9\n\t"
// The same with AVX-512VL rotates and a three-way xor.
#define QS_SIGMA0_AVX512                                \
  "vprorq $1, %%ymm8, %%ymm10\n\t"                      \
  "vprorq $8, %%ymm8, %%ymm11\n\t"                      \
  "vpsrlq $7, %%ymm8, %%ymm8\n\t"                       \
  "vpternlogq $0x96, %%ymm11, %%ymm10, %%ymm8\n\t"
#define QS_SIGMA1_AVX512(X)                             \
  "vprorq $19, %%" #X ", %%ymm9\n\t"                    \
  "vprorq $61, %%" #X ", %%ymm10\n\t"                   \
  "vpsrlq $6, %%" #X ", %%ymm11\n\t"                    \
  "vpternlogq $0x96, %%ymm11, %%ymm10, %%ymm9\n\t"

#define QS_STEPS(S0, S1)                                                                     \
  QS_STEP(S0, S1, ymm0, ymm1, ymm4, ymm5, ymm7, 0), QS_STEP(S0, S1, ymm1, ymm2, ymm5, ymm6, ymm0, 32), \
  QS_STEP(S0, S1, ymm2, ymm3, ymm6, ymm7, ymm1, 64), QS_STEP(S0, S1, ymm3, ymm4, ymm7, ymm0, ymm2, 96), \
  QS_STEP(S0, S1, ymm4, ymm5, ymm0, ymm1, ymm3, 128), QS_STEP(S0, S1, ymm5, ymm6, ymm1, ymm2, ymm4, 160), \
  QS_STEP(S0, S1, ymm6, ymm7, ymm2, ymm3, ymm5, 192), QS_STEP(S0, S1, ymm7, ymm0, ymm3, ymm4, ymm6, 224)

// Pair n of both blocks (rsi: first block, r14: second) into ymm<n>, byte
// swapped, and W + K into the stack area.
#define QS_LOAD(N)                                              \
  "vmovdqu 16*" #N "(%%rsi), %%xmm" #N "\n\t"                  \
  "vinserti128 $1, 16*" #N "(%%r14), %%ymm" #N ", %%ymm" #N "\n\t" \
  "vpshufb %%ymm14, %%ymm" #N ", %%ymm" #N "\n\t"              \
  "vpaddq 32*" #N "(%%rbp), %%ymm" #N ", %%ymm8\n\t"           \
  "vmovdqa %%ymm8, 32*" #N "(%%rsp)\n\t"

// a..h += the state words, and the sums stored back (rdi: the state).
#define QS_ADD_STATE                                                              \
  "mov 1288(%%rsp), %%rdi\n\t"                                                   \
  "add 0(%%rdi), %%rax\n\tmov %%rax, 0(%%rdi)\n\tadd 8(%%rdi), %%rbx\n\tmov %%rbx, 8(%%rdi)\n\t"   \
  "add 16(%%rdi), %%rcx\n\tmov %%rcx, 16(%%rdi)\n\tadd 24(%%rdi), %%rdx\n\tmov %%rdx, 24(%%rdi)\n\t" \
  "add 32(%%rdi), %%r8\n\tmov %%r8, 32(%%rdi)\n\tadd 40(%%rdi), %%r9\n\tmov %%r9, 40(%%rdi)\n\t"     \
  "add 48(%%rdi), %%r10\n\tmov %%r10, 48(%%rdi)\n\tadd 56(%%rdi), %%r11\n\tmov %%r11, 56(%%rdi)\n\t"

// The whole routine with the given schedule s0/s1 (QS_SIGMA*). Operands:
// %0 the state (rdi), %1 the blocks (rsi), %2 the count (rdx, at least 1),
// %3 the table (rcx).
#define QS_SHA512_ASM(SIGMA0, SIGMA1)                                                     \
  /* Past the red zone, rbp saved, a 64-byte aligned frame. */                           \
  "sub $128, %%rsp\n\t"                                                                  \
  "push %%rbp\n\t"                                                                       \
  "mov %%rsp, %%rax\n\t"                                                                 \
  "sub $1344, %%rsp\n\t"                                                                 \
  "and $-64, %%rsp\n\t"                                                                  \
  "mov %%rax, 1280(%%rsp)\n\t"                                                           \
  "mov %%rdi, 1288(%%rsp)\n\t"                                                           \
  "mov %%rsi, 1296(%%rsp)\n\t"                                                           \
  "mov %%rdx, 1304(%%rsp)\n\t"                                                           \
  "vmovdqa 0(%%rcx), %%ymm14\n\t"                                                        \
  "vmovdqa 32(%%rcx), %%ymm15\n\t"                                                       \
  "add $64, %%rcx\n\t"                                                                   \
  "mov %%rcx, 1312(%%rsp)\n\t"                                                           \
  "mov 0(%%rdi), %%rax\n\tmov 8(%%rdi), %%rbx\n\tmov 16(%%rdi), %%rcx\n\tmov 24(%%rdi), %%rdx\n\t" \
  "mov 32(%%rdi), %%r8\n\tmov 40(%%rdi), %%r9\n\tmov 48(%%rdi), %%r10\n\tmov 56(%%rdi), %%r11\n\t" \
  /* Each pair of blocks (a single last block loaded twice). */                          \
  "1:\n\t"                                                                               \
  "mov 1296(%%rsp), %%rsi\n\t"                                                           \
  "mov 1304(%%rsp), %%rdi\n\t"                                                           \
  "lea 128(%%rsi), %%r14\n\t"                                                            \
  "cmp $1, %%rdi\n\t"                                                                    \
  "cmove %%rsi, %%r14\n\t"                                                               \
  "sub $2, %%rdi\n\t"                                                                    \
  "mov %%rdi, 1304(%%rsp)\n\t"                                                           \
  "lea 256(%%rsi), %%rdi\n\t"                                                            \
  "mov %%rdi, 1296(%%rsp)\n\t"                                                           \
  "mov 1312(%%rsp), %%rbp\n\t"                                                           \
  QS_LOAD(0) QS_LOAD(1) QS_LOAD(2) QS_LOAD(3) QS_LOAD(4) QS_LOAD(5) QS_LOAD(6) QS_LOAD(7) \
  "add $256, %%rbp\n\t"                                                                  \
  "mov %%rsp, %%rsi\n\t"                                                                 \
  "mov %%rbx, %%r13\n\txor %%rcx, %%r13\n\t"                                             \
  /* Rounds 0..63 of the first block with the schedule of both. */                       \
  "2:\n\t"                                                                               \
  QS_RND16_OF(QS_STEPS(SIGMA0, SIGMA1))                                                     \
  "add $256, %%rsi\n\t"                                                                  \
  "add $256, %%rbp\n\t"                                                                  \
  "lea 1024(%%rsp), %%r14\n\t"                                                           \
  "cmp %%r14, %%rsi\n\t"                                                                 \
  "jb 2b\n\t"                                                                            \
  /* Rounds 64..79 of the first block; all 80 of the second (rsi from 16). */           \
  "3:\n\t"                                                                               \
  QS_RND16("", "", "", "", "", "", "", "")                                               \
  "add $256, %%rsi\n\t"                                                                  \
  "lea 1280(%%rsp), %%r14\n\t"                                                           \
  "cmp %%r14, %%rsi\n\t"                                                                 \
  "jb 3b\n\t"                                                                            \
  QS_ADD_STATE                                                                           \
  "test $16, %%esi\n\t"                                                                  \
  "jnz 4f\n\t"                                                                           \
  /* First block done: the second unless the pair was one block. */                     \
  "cmpq $0, 1304(%%rsp)\n\t"                                                             \
  "jl 5f\n\t"                                                                            \
  "lea 16(%%rsp), %%rsi\n\t"                                                             \
  "mov %%rbx, %%r13\n\txor %%rcx, %%r13\n\t"                                             \
  "jmp 3b\n\t"                                                                           \
  "4:\n\t"                                                                               \
  "cmpq $0, 1304(%%rsp)\n\t"                                                             \
  "jg 1b\n\t"                                                                            \
  /* Wipe W + K and the vector registers; restore the stack. */                          \
  "5:\n\t"                                                                               \
  "vpxor %%xmm0, %%xmm0, %%xmm0\n\t"                                                     \
  "mov %%rsp, %%rsi\n\t"                                                                 \
  "6:\n\t"                                                                               \
  "vmovdqa %%ymm0, 0(%%rsi)\n\tvmovdqa %%ymm0, 32(%%rsi)\n\t"                            \
  "vmovdqa %%ymm0, 64(%%rsi)\n\tvmovdqa %%ymm0, 96(%%rsi)\n\t"                           \
  "add $128, %%rsi\n\t"                                                                  \
  "lea 1280(%%rsp), %%r14\n\t"                                                           \
  "cmp %%r14, %%rsi\n\t"                                                                 \
  "jb 6b\n\t"                                                                            \
  "vzeroall\n\t"                                                                         \
  "mov 1280(%%rsp), %%rsp\n\t"                                                           \
  "pop %%rbp\n\t"                                                                        \
  "add $128, %%rsp\n\t"

#define QS_SHA512_CLOBBERS                                                                          \
  "cc", "memory", "rax", "rbx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "xmm0", "xmm1", \
      "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", \
      "xmm14", "xmm15"

void Sha512Avx2(std::uint64_t state[8], const std::uint8_t* blocks, std::size_t count) {
  if (!count) return;
  const void* table = &Table;
  __asm__ volatile(QS_SHA512_ASM(QS_SIGMA0_AVX2, QS_SIGMA1_AVX2)
                   : "+D"(state), "+S"(blocks), "+d"(count), "+c"(table)
                   :
                   : QS_SHA512_CLOBBERS);
}

void Sha512Avx512(std::uint64_t state[8], const std::uint8_t* blocks, std::size_t count) {
  if (!count) return;
  const void* table = &Table;
  __asm__ volatile(QS_SHA512_ASM(QS_SIGMA0_AVX512, QS_SIGMA1_AVX512)
                   : "+D"(state), "+S"(blocks), "+d"(count), "+c"(table)
                   :
                   : QS_SHA512_CLOBBERS);
}

}  // namespace QsShaCore
