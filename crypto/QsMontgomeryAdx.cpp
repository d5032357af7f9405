// Montgomery products with two carry chains (MULX, ADCX, ADOX) for moduli
// of 8 to 64 limbs.
//
// A row adds x * a (n limbs by one word in rdx) into an array t: for each
// limb j, MULX gives the 128-bit product, ADCX adds its low word and t_j on
// the carry flag's chain, ADOX adds the previous limb's high word on the
// overflow flag's chain; the two chains run side by side and meet at the
// row's top, where no carry can leave the row's value. The assembler lays
// every row out straight (.rept over the limb count, a compile-time
// constant), so no row has a loop, a branch or an address computed at run
// time; only the count of rows is a loop.
//
// The general product is Koc's CIOS: for each word b_i, t += a b_i, then
// q = t_0 (-m^-1) and t := (t + q m) / 2^64 (n + 2 limbs: t stays below 2 R
// between rows, so its top limb is 0 or 1). A squaring forms a^2 first as
// 2 sum(a_i a_j 2^(64(i+j)), i < j) + sum(a_i^2 2^(128 i)) - the triangle
// of cross products unrolled (above 16 limbs, split in halves until they
// are: the halves' triangles and their product), then one pass that
// doubles on one chain and adds the squares on the other - and reduces the
// 2n limbs by n rows t += q_i m 2^(64 i), a carry word taken from each
// row's top to the next; it needs about three quarters of the general
// product's multiplications. Both end below 2m and one constant-time conditional
// subtraction finishes them (SUB/SBB, then CMOV limb by limb).
//
// Registers: every output operand is early-clobbered (written before the
// last read of the inputs), rdx is clobbered (MULX's implicit factor), the
// flags and memory too (t is written through a pointer input).
#include "crypto/QsMontgomeryAdx.h"

namespace QsMontgomeryAdx {

namespace {

// The limbs 1 .. n-1 of a row over the pointers X (the factor read with
// MULX) and T (the array added into): t_j += lo(x_j rdx) + hi(x_(j-1) rdx)
// with both carries, written back to limb j (SHIFT "") or j - 1 (SHIFT
// "-8", the reduction row that drops the cleared limb 0); KEEP follows
// limb 1's sum (a reduction row keeps it in `next`, where the following row
// reads it without a trip through memory). On entry h0 holds the high word of limb 0's product; on
// exit h1 that of limb n - 1.
#define QS_ADX_ROW_BODY(X, T, SHIFT, KEEP)               \
  ".set .Lqs_adx_j, 1\n\t"                               \
  ".rept (%c[n] - 2) / 2\n\t"                            \
  "mulx 8*.Lqs_adx_j(" X "), %[l1], %[h1]\n\t"           \
  "adcx 8*.Lqs_adx_j(" T "), %[l1]\n\t"                  \
  "adox %[h0], %[l1]\n\t"                                \
  "mov %[l1], 8*.Lqs_adx_j" SHIFT "(" T ")\n\t"          \
  ".if .Lqs_adx_j == 1\n\t"                              \
  KEEP                                                   \
  ".endif\n\t"                                           \
  "mulx 8*.Lqs_adx_j+8(" X "), %[l0], %[h0]\n\t"         \
  "adcx 8*.Lqs_adx_j+8(" T "), %[l0]\n\t"                \
  "adox %[h1], %[l0]\n\t"                                \
  "mov %[l0], 8*.Lqs_adx_j+8" SHIFT "(" T ")\n\t"        \
  ".set .Lqs_adx_j, .Lqs_adx_j + 2\n\t"                  \
  ".endr\n\t"                                            \
  "mulx 8*%c[n]-8(" X "), %[l1], %[h1]\n\t"              \
  "adcx 8*%c[n]-8(" T "), %[l1]\n\t"                     \
  "adox %[h0], %[l1]\n\t"                                \
  "mov %[l1], 8*%c[n]-8" SHIFT "(" T ")\n\t"

// Limb 0 of a row: the flags cleared, t_0 (T0, a register or memory
// operand) + lo(x_0 rdx) on the carry chain (kept in l0), the high word in
// h0.
#define QS_ADX_ROW_START(X, T0)       \
  "xor %k[l0], %k[l0]\n\t"            \
  "mulx (" X "), %[l0], %[h0]\n\t"    \
  "adcx " T0 ", %[l0]\n\t"

// The top limb n of a row that adds into existing limbs: t_n += the carry
// word of the row before (on the carry chain) + the last high word h1 (on
// the overflow chain); both chains' carries out form the new carry word
// (0 or 1: the rows' sums never exceed one more limb).
#define QS_ADX_ROW_TOP_WITH_CARRY(T)        \
  "mov 8*%c[n](" T "), %[l0]\n\t"           \
  "adcx %[carry], %[l0]\n\t"                \
  "adox %[h1], %[l0]\n\t"                   \
  "mov %[l0], 8*%c[n](" T ")\n\t"           \
  "mov $0, %k[carry]\n\t"                   \
  "adcx %[zero], %[carry]\n\t"              \
  "adox %[zero], %[carry]\n\t"

// t (n + 2 limbs) := a b / 2^(64 n) + k m with k < R, below 2m for a b < m R:
// CIOS, one row of a b_i and one reduction row per word of b.
template <int N>
inline void CiosRows(std::uint64_t* t, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* m,
                     std::uint64_t n0) {
  static_assert(N % 2 == 0 && N >= 4, "an even limb count of at least 4");
  std::uint64_t rows, zero, next, l0, h0, l1, h1;
  __asm__ volatile(
      "mov %[n], %[rows]\n\t"
      "xor %k[zero], %k[zero]\n\t"
      "xor %k[next], %k[next]\n\t"
      ".set .Lqs_adx_j, 0\n\t"
      ".rept %c[n] + 1\n\t"
      "mov %[zero], 8*.Lqs_adx_j(%[t])\n\t"
      ".set .Lqs_adx_j, .Lqs_adx_j + 1\n\t"
      ".endr\n\t"
      "1:\n\t"
      // t += a b_i (limb n + 1 is 0 before: the last reduction row moved
      // it down).
      "mov (%[b]), %%rdx\n\t"
      QS_ADX_ROW_START("%[a]", "%[next]")
      "mov %[l0], %[next]\n\t"
      QS_ADX_ROW_BODY("%[a]", "%[t]", "", "")
      "mov 8*%c[n](%[t]), %[l0]\n\t"
      "adcx %[zero], %[l0]\n\t"
      "adox %[h1], %[l0]\n\t"
      "mov %[l0], 8*%c[n](%[t])\n\t"
      "mov $0, %k[l1]\n\t"
      "adcx %[zero], %[l1]\n\t"
      "adox %[zero], %[l1]\n\t"
      "mov %[l1], 8*%c[n]+8(%[t])\n\t"
      // q = t_0 (-m^-1) mod 2^64; t := (t + q m) / 2^64.
      "mov %[n0], %%rdx\n\t"
      "imul %[next], %%rdx\n\t"
      QS_ADX_ROW_START("%[m]", "%[next]")
      QS_ADX_ROW_BODY("%[m]", "%[t]", "-8", "mov %[l1], %[next]\n\t")
      "mov 8*%c[n](%[t]), %[l0]\n\t"
      "adcx %[zero], %[l0]\n\t"
      "adox %[h1], %[l0]\n\t"
      "mov %[l0], 8*%c[n]-8(%[t])\n\t"
      "mov 8*%c[n]+8(%[t]), %[l1]\n\t"
      "adcx %[zero], %[l1]\n\t"
      "adox %[zero], %[l1]\n\t"
      "mov %[l1], 8*%c[n](%[t])\n\t"
      "lea 8(%[b]), %[b]\n\t"
      "dec %[rows]\n\t"
      "jnz 1b"
      : [b] "+&r"(b), [rows] "=&r"(rows), [zero] "=&r"(zero), [next] "=&r"(next), [l0] "=&r"(l0), [h0] "=&r"(h0),
        [l1] "=&r"(l1), [h1] "=&r"(h1)
      : [a] "r"(a), [m] "r"(m), [t] "r"(t), [n0] "rm"(n0), [n] "n"(N)
      : "rdx", "cc", "memory");
}

// p (2k limbs) := sum(a_i a_j 2^(64(i+j)), i < j) for a of k limbs, every
// limb written, straight-line code (up to 16 limbs: CrossProducts).
template <int K>
inline void Triangle(std::uint64_t* p, const std::uint64_t* a) {
  static_assert(K % 2 == 0 && K >= 4, "an even limb count of at least 4");
  std::uint64_t zero, l0, h0, l1, h1;
  __asm__ volatile(
      "xor %k[zero], %k[zero]\n\t"
      "mov %[zero], (%[p])\n\t"
      "mov %[zero], 16*%c[n]-8(%[p])\n\t"
      // Row i of the triangle: a_i (a_(i+1) .. a_(n-1)) added at limb 2i + 1
      // (row 0 stores its limbs, later rows add to them), its top (limb
      // i + n, not written before) stored. Limbs 0 and 2n - 1 get no
      // product.
      ".set .Lqs_adx_i, 0\n\t"
      ".rept %c[n] - 1\n\t"
      "mov 8*.Lqs_adx_i(%[a]), %%rdx\n\t"
      "xor %k[h1], %k[h1]\n\t"
      ".set .Lqs_adx_k, 0\n\t"
      ".rept %c[n] - 1 - .Lqs_adx_i\n\t"
      ".if (.Lqs_adx_k & 1) == 0\n\t"
      "mulx 8*.Lqs_adx_i+8*.Lqs_adx_k+8(%[a]), %[l0], %[h0]\n\t"
      ".if .Lqs_adx_i\n\t"
      "adcx 16*.Lqs_adx_i+8*.Lqs_adx_k+8(%[p]), %[l0]\n\t"
      ".endif\n\t"
      "adox %[h1], %[l0]\n\t"
      "mov %[l0], 16*.Lqs_adx_i+8*.Lqs_adx_k+8(%[p])\n\t"
      ".else\n\t"
      "mulx 8*.Lqs_adx_i+8*.Lqs_adx_k+8(%[a]), %[l1], %[h1]\n\t"
      ".if .Lqs_adx_i\n\t"
      "adcx 16*.Lqs_adx_i+8*.Lqs_adx_k+8(%[p]), %[l1]\n\t"
      ".endif\n\t"
      "adox %[h0], %[l1]\n\t"
      "mov %[l1], 16*.Lqs_adx_i+8*.Lqs_adx_k+8(%[p])\n\t"
      ".endif\n\t"
      ".set .Lqs_adx_k, .Lqs_adx_k + 1\n\t"
      ".endr\n\t"
      ".if ((%c[n] - 2 - .Lqs_adx_i) & 1) == 0\n\t"
      "adcx %[zero], %[h0]\n\t"
      "adox %[zero], %[h0]\n\t"
      "mov %[h0], 8*.Lqs_adx_i+8*%c[n](%[p])\n\t"
      ".else\n\t"
      "adcx %[zero], %[h1]\n\t"
      "adox %[zero], %[h1]\n\t"
      "mov %[h1], 8*.Lqs_adx_i+8*%c[n](%[p])\n\t"
      ".endif\n\t"
      ".set .Lqs_adx_i, .Lqs_adx_i + 1\n\t"
      ".endr\n\t"
      : [zero] "=&r"(zero), [l0] "=&r"(l0), [h0] "=&r"(h0), [l1] "=&r"(l1), [h1] "=&r"(h1)
      : [a] "r"(a), [p] "r"(p), [n] "n"(K)
      : "rdx", "cc", "memory");
}

// p (2n limbs) := 2 p + sum(a_i^2 2^(128 i)) (the result below 2^(128 n)).
template <int N>
inline void DoubleAddSquares(std::uint64_t* p, const std::uint64_t* a) {
  std::uint64_t l0, h0, l1, h1;
  __asm__ volatile(
      // p := 2 p + the squares: doubling on the carry chain, the squares'
      // words on the overflow chain.
      "xor %k[l0], %k[l0]\n\t"
      ".set .Lqs_adx_i, 0\n\t"
      ".rept %c[n]\n\t"
      "mov 8*.Lqs_adx_i(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[l0], %[h0]\n\t"
      "mov 16*.Lqs_adx_i(%[p]), %[l1]\n\t"
      "adcx %[l1], %[l1]\n\t"
      "adox %[l0], %[l1]\n\t"
      "mov %[l1], 16*.Lqs_adx_i(%[p])\n\t"
      "mov 16*.Lqs_adx_i+8(%[p]), %[h1]\n\t"
      "adcx %[h1], %[h1]\n\t"
      "adox %[h0], %[h1]\n\t"
      "mov %[h1], 16*.Lqs_adx_i+8(%[p])\n\t"
      ".set .Lqs_adx_i, .Lqs_adx_i + 1\n\t"
      ".endr"
      : [l0] "=&r"(l0), [h0] "=&r"(h0), [l1] "=&r"(l1), [h1] "=&r"(h1)
      : [a] "r"(a), [p] "r"(p), [n] "n"(N)
      : "rdx", "cc", "memory");
}

// p (3k limbs) += x y for x and y of k limbs (the sum below 2^(192 k)):
// row i adds x_i y at limb i, its top limb i + k taking the previous row's
// carry word; the last carry runs through limbs 2k .. 3k - 1.
template <int K>
inline void AddProduct(std::uint64_t* p, const std::uint64_t* x, const std::uint64_t* y) {
  std::uint64_t rows, zero, carry, l0, h0, l1, h1;
  __asm__ volatile(
      "mov %[n], %[rows]\n\t"
      "xor %k[zero], %k[zero]\n\t"
      "xor %k[carry], %k[carry]\n\t"
      "3:\n\t"
      "mov (%[x]), %%rdx\n\t"
      QS_ADX_ROW_START("%[y]", "(%[p])")
      "mov %[l0], (%[p])\n\t"
      QS_ADX_ROW_BODY("%[y]", "%[p]", "", "")
      QS_ADX_ROW_TOP_WITH_CARRY("%[p]")
      "lea 8(%[x]), %[x]\n\t"
      "lea 8(%[p]), %[p]\n\t"
      "dec %[rows]\n\t"
      "jnz 3b\n\t"
      "add %[carry], 8*%c[n](%[p])\n\t"
      ".set .Lqs_adx_j, %c[n] + 1\n\t"
      ".rept %c[n] - 1\n\t"
      "adc %[zero], 8*.Lqs_adx_j(%[p])\n\t"
      ".set .Lqs_adx_j, .Lqs_adx_j + 1\n\t"
      ".endr"
      : [p] "+&r"(p), [x] "+&r"(x), [rows] "=&r"(rows), [zero] "=&r"(zero), [carry] "=&r"(carry),
        [l0] "=&r"(l0), [h0] "=&r"(h0), [l1] "=&r"(l1), [h1] "=&r"(h1)
      : [y] "r"(y), [n] "n"(K)
      : "rdx", "cc", "memory");
}

// p (2n limbs) := (p + k m) / 2^(64 n) in its upper n limbs for the k < R
// that clears the lower ones (p below m R), the bit above them returned:
// row i adds q_i m at limb i, q_i = p_i (-m^-1).
template <int N>
inline std::uint64_t ReduceRows(std::uint64_t* p, const std::uint64_t* m, std::uint64_t n0) {
  std::uint64_t rows, zero, carry, next, l0, h0, l1, h1;
  __asm__ volatile(
      "xor %k[zero], %k[zero]\n\t"
      // Row i of the reduction: q_i = p_i (-m^-1), p += q_i m 2^(64 i); its
      // top limb i + n takes the previous row's carry word, and the carry
      // out of it (0 or 1) goes to the next row.
      "mov %[n], %[rows]\n\t"
      "xor %k[carry], %k[carry]\n\t"
      "mov (%[p]), %[next]\n\t"
      "2:\n\t"
      "mov %[n0], %%rdx\n\t"
      "imul %[next], %%rdx\n\t"
      QS_ADX_ROW_START("%[m]", "%[next]")
      QS_ADX_ROW_BODY("%[m]", "%[p]", "", "mov %[l1], %[next]\n\t")
      QS_ADX_ROW_TOP_WITH_CARRY("%[p]")
      "lea 8(%[p]), %[p]\n\t"
      "dec %[rows]\n\t"
      "jnz 2b"
      : [p] "+&r"(p), [rows] "=&r"(rows), [zero] "=&r"(zero), [carry] "=&r"(carry), [next] "=&r"(next),
        [l0] "=&r"(l0), [h0] "=&r"(h0), [l1] "=&r"(l1), [h1] "=&r"(h1)
      : [m] "r"(m), [n0] "rm"(n0), [n] "n"(N)
      : "rdx", "cc", "memory");
  return carry;
}

// p (2k limbs) := sum(a_i a_j 2^(64(i+j)), i < j) for a of k limbs, every
// limb written: up to 16 limbs one triangle; above, the cross products of
// both halves and the halves' product. The straight-line triangle grows
// with the square of k (about 15 KB of code at 32 limbs, more than the
// decoded-instruction cache keeps beside the rest of an exponentiation's
// loop wherever the linker places it), the halves' code stays at the
// 16-limb triangle's 3 KB and one loop of rows.
template <int K>
__attribute__((noinline)) void CrossProducts(std::uint64_t* p, const std::uint64_t* a) {
  if constexpr (K <= 16) {
    Triangle<K>(p, a);
  } else {
    static_assert(K % 4 == 0, "halves of an even limb count");
    constexpr int H = K / 2;
    CrossProducts<H>(p, a);
    CrossProducts<H>(p + K, a + H);
    AddProduct<H>(p + H, a, a + H);
  }
}

// p (2n limbs) := a^2 / 2^(64 n) + k m with k < R in its upper n limbs, the
// bit above them returned: the cross products, doubled with the squares
// added, then the n reduction rows.
template <int N>
inline std::uint64_t SquareRows(std::uint64_t* p, const std::uint64_t* a, const std::uint64_t* m,
                                std::uint64_t n0) {
  CrossProducts<N>(p, a);
  DoubleAddSquares<N>(p, a);
  return ReduceRows<N>(p, m, n0);
}

#undef QS_ADX_ROW_START
#undef QS_ADX_ROW_BODY
#undef QS_ADX_ROW_TOP_WITH_CARRY

// out := x - m when extra 2^(64 n) + x >= m, else x (x below 2m): the
// difference by a SUB/SBB chain into out, then every limb chosen by CMOV on
// the final borrow (the load of x happens either way). out must not overlap
// x or m.
template <int N>
inline void SubtractIfAtLeast(std::uint64_t* out, const std::uint64_t* x, std::uint64_t extra,
                              const std::uint64_t* m) {
  std::uint64_t v;
  __asm__ volatile(
      "mov (%[x]), %[v]\n\t"
      "sub (%[m]), %[v]\n\t"
      "mov %[v], (%[out])\n\t"
      ".set .Lqs_adx_j, 1\n\t"
      ".rept %c[n] - 1\n\t"
      "mov 8*.Lqs_adx_j(%[x]), %[v]\n\t"
      "sbb 8*.Lqs_adx_j(%[m]), %[v]\n\t"
      "mov %[v], 8*.Lqs_adx_j(%[out])\n\t"
      ".set .Lqs_adx_j, .Lqs_adx_j + 1\n\t"
      ".endr\n\t"
      // Borrow out of extra - borrow: set exactly when x < m and extra = 0.
      "sbb $0, %[extra]\n\t"
      ".set .Lqs_adx_j, 0\n\t"
      ".rept %c[n]\n\t"
      "mov 8*.Lqs_adx_j(%[out]), %[v]\n\t"
      "cmovc 8*.Lqs_adx_j(%[x]), %[v]\n\t"
      "mov %[v], 8*.Lqs_adx_j(%[out])\n\t"
      ".set .Lqs_adx_j, .Lqs_adx_j + 1\n\t"
      ".endr"
      : [v] "=&r"(v), [extra] "+&r"(extra)
      : [out] "r"(out), [x] "r"(x), [m] "r"(m), [n] "n"(N)
      : "cc", "memory");
}

// One product of the 8-limb cross products' rows: lo(a_j rdx) added into
// the column register LO on the carry chain, the high word into HI on the
// overflow chain.
#define QS_ADX_CROSS8(j, LO, HI)           \
  "mulx 8*" j "(%[a]), %%rax, %%rbx\n\t"  \
  "adcx %%rax, %%" LO "\n\t"             \
  "adox %%rbx, %%" HI "\n\t"

// The start of row i of the 8-limb cross products: a_i into rdx, the
// register of the row's new top column cleared (no flags touched).
#define QS_ADX_CROSS8_ROW(i, TOP)          \
  "mov 8*" i "(%[a]), %%rdx\n\t"          \
  "movl $0, %%" TOP "d\n\t"

// The end of a row: the carry chain's last carry into the top column, the
// two columns the row finished (C at limb c, C1 at c + 1) stored to t.
#define QS_ADX_CROSS8_END(TOP, C, C1, c)   \
  "mov $0, %%eax\n\t"                     \
  "adcx %%rax, %%" TOP "\n\t"             \
  "mov %%" C ", 8*" c "(%[t])\n\t"        \
  "mov %%" C1 ", 8*" c "+8(%[t])\n\t"

// Q = (r9:r8) (-m^-1) mod 2^128 for the 8-limb squaring's next two
// reduction rows: the low word into rdx, the high word (the high half of
// r8 n0, r8 n0High and r9 n0, mod 2^64) into a's register.
#define QS_ADX_QUOTIENTS8                 \
  "mov %%r8, %%rdx\n\t"                  \
  "mulx 128(%[t]), %%rax, %%rbx\n\t"     \
  "mov %%r8, %[a]\n\t"                   \
  "imul 0(%[t]), %[a]\n\t"               \
  "add %%rbx, %[a]\n\t"                  \
  "mov %%r9, %%rbx\n\t"                  \
  "imul 128(%[t]), %%rbx\n\t"            \
  "add %%rbx, %[a]\n\t"                  \
  "mov %%rax, %%rdx\n\t"

// One reduction row of the 8-limb squaring: r8..r15 += rdx m, the cleared
// limb dropped (r8 takes the high word of rdx m_0, r9 .. r15 move down).
// The flags are cleared first (no row waits on the last carry of the one
// before, which is 0: the sum stays below 2^512 after the shift).
#define QS_ADX_REDUCE8_ROW                \
  "xor %%eax, %%eax\n\t"                 \
  "mov %%r8, %%rbx\n\t"                  \
  "mulx 0(%[m]), %%rax, %%r8\n\t"        \
  "adcx %%rbx, %%rax\n\t"                \
  "adox %%r9, %%r8\n\t"                  \
  "mulx 8(%[m]), %%rax, %%r9\n\t"        \
  "adcx %%rax, %%r8\n\t"                 \
  "adox %%r10, %%r9\n\t"                 \
  "mulx 16(%[m]), %%rax, %%r10\n\t"      \
  "adcx %%rax, %%r9\n\t"                 \
  "adox %%r11, %%r10\n\t"                \
  "mulx 24(%[m]), %%rax, %%r11\n\t"      \
  "adcx %%rax, %%r10\n\t"                \
  "adox %%r12, %%r11\n\t"                \
  "mulx 32(%[m]), %%rax, %%r12\n\t"      \
  "adcx %%rax, %%r11\n\t"                \
  "adox %%r13, %%r12\n\t"                \
  "mulx 40(%[m]), %%rax, %%r13\n\t"      \
  "adcx %%rax, %%r12\n\t"                \
  "adox %%r14, %%r13\n\t"                \
  "mulx 48(%[m]), %%rax, %%r14\n\t"      \
  "adcx %%rax, %%r13\n\t"                \
  "adox %%r15, %%r14\n\t"                \
  "mulx 56(%[m]), %%rax, %%r15\n\t"      \
  "adcx %%rax, %%r14\n\t"                \
  "mov $0, %%eax\n\t"                    \
  "adox %%rax, %%r15\n\t"                \
  "adcx %%rax, %%r15\n\t"

// One column pair of the 8-limb squaring's doubling pass: columns 2i and
// 2i + 1 := 2 p + a_i^2 into the registers LO and HI (doubling on the carry
// chain, the square's words on the overflow chain).
#define QS_ADX_SQUARE8_COLUMNS(I, LO, HI)          \
  "mov 8*" I "(%[a]), %%rdx\n\t"                   \
  "mulx %%rdx, %%rax, %%rbx\n\t"                   \
  "mov 16*" I "(%[t]), %%" LO "\n\t"               \
  "adcx %%" LO ", %%" LO "\n\t"                     \
  "adox %%rax, %%" LO "\n\t"                       \
  "mov 16*" I "+8(%[t]), %%" HI "\n\t"             \
  "adcx %%" HI ", %%" HI "\n\t"                     \
  "adox %%rbx, %%" HI "\n\t"

// out := a^2 / R mod m for 8 limbs, fully reduced, kept in registers from
// the cross products to the end: at this size the reduction's chain of
// dependent quotients sets the time, so no limb of it goes through memory
// and the quotients are taken two words at a time. The cross products' rows
// run on a window of registers (column c in r(8 + (c - 1) mod 8)), each
// finished column stored to t; the doubling pass leaves columns 0..7 in
// r8..r15 and 8..15 in t. Each reduction step takes Q = (r9:r8)
// (-m^-1 mod 2^128) (so (r9:r8) + Q m = 0 mod 2^128; the high word from
// one MULX and two IMULs, no earlier row waited for) and runs two rows,
// q = Q's low word, then its high word: each adds q m to r8..r15 and drops
// the cleared limb (the registers' roles rotate: the high word of q m_0
// lands in r8). Four steps leave (lower half + k m) / R < 2^512 in
// r8..r15; the upper half is added, and one subtraction of m decided by the
// carry and the borrow (CMOV) finishes. t: 18 limbs; t[0] (column 0 of
// the cross products, 0 and never stored) takes the high word of -m^-1 mod
// 2^128, t[16] its low word n0, t[17] out. out may alias a.
inline void Square8(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* m, std::uint64_t n0,
                    std::uint64_t n0High, std::uint64_t* t) {
  t[0] = n0High;
  t[16] = n0;
  t[17] = reinterpret_cast<std::uint64_t>(out);
  __asm__ volatile(
      // Cross products, row 0: a_0 (a_1 .. a_7) into columns 1..8 (one
      // carry chain), columns 1 and 2 final.
      "xor %%eax, %%eax\n\t"
      "movq $0, 120(%[t])\n\t"
      "mov 0(%[a]), %%rdx\n\t"
      "mulx 8(%[a]), %%r8, %%r9\n\t"
      "mulx 16(%[a]), %%rax, %%r10\n\t"
      "adcx %%rax, %%r9\n\t"
      "mulx 24(%[a]), %%rax, %%r11\n\t"
      "adcx %%rax, %%r10\n\t"
      "mulx 32(%[a]), %%rax, %%r12\n\t"
      "adcx %%rax, %%r11\n\t"
      "mulx 40(%[a]), %%rax, %%r13\n\t"
      "adcx %%rax, %%r12\n\t"
      "mulx 48(%[a]), %%rax, %%r14\n\t"
      "adcx %%rax, %%r13\n\t"
      "mulx 56(%[a]), %%rax, %%r15\n\t"
      "adcx %%rax, %%r14\n\t"
      QS_ADX_CROSS8_END("r15", "r8", "r9", "1")
      // Rows 1..6: a_i (a_(i+1) .. a_7) into columns 2i + 1 .. i + 8, the
      // last one new (cleared first); columns 2i + 1 and 2i + 2 final.
      QS_ADX_CROSS8_ROW("1", "r8")
      QS_ADX_CROSS8("2", "r10", "r11")
      QS_ADX_CROSS8("3", "r11", "r12")
      QS_ADX_CROSS8("4", "r12", "r13")
      QS_ADX_CROSS8("5", "r13", "r14")
      QS_ADX_CROSS8("6", "r14", "r15")
      QS_ADX_CROSS8("7", "r15", "r8")
      QS_ADX_CROSS8_END("r8", "r10", "r11", "3")
      QS_ADX_CROSS8_ROW("2", "r9")
      QS_ADX_CROSS8("3", "r12", "r13")
      QS_ADX_CROSS8("4", "r13", "r14")
      QS_ADX_CROSS8("5", "r14", "r15")
      QS_ADX_CROSS8("6", "r15", "r8")
      QS_ADX_CROSS8("7", "r8", "r9")
      QS_ADX_CROSS8_END("r9", "r12", "r13", "5")
      QS_ADX_CROSS8_ROW("3", "r10")
      QS_ADX_CROSS8("4", "r14", "r15")
      QS_ADX_CROSS8("5", "r15", "r8")
      QS_ADX_CROSS8("6", "r8", "r9")
      QS_ADX_CROSS8("7", "r9", "r10")
      QS_ADX_CROSS8_END("r10", "r14", "r15", "7")
      QS_ADX_CROSS8_ROW("4", "r11")
      QS_ADX_CROSS8("5", "r8", "r9")
      QS_ADX_CROSS8("6", "r9", "r10")
      QS_ADX_CROSS8("7", "r10", "r11")
      QS_ADX_CROSS8_END("r11", "r8", "r9", "9")
      QS_ADX_CROSS8_ROW("5", "r12")
      QS_ADX_CROSS8("6", "r10", "r11")
      QS_ADX_CROSS8("7", "r11", "r12")
      QS_ADX_CROSS8_END("r12", "r10", "r11", "11")
      QS_ADX_CROSS8_ROW("6", "r13")
      QS_ADX_CROSS8("7", "r12", "r13")
      QS_ADX_CROSS8_END("r13", "r12", "r13", "13")
      // The doubling pass (column 0 is the square's low word alone).
      "xor %%eax, %%eax\n\t"
      "mov 0(%[a]), %%rdx\n\t"
      "mulx %%rdx, %%r8, %%rbx\n\t"
      "mov 8(%[t]), %%r9\n\t"
      "adcx %%r9, %%r9\n\t"
      "adox %%rbx, %%r9\n\t"
      QS_ADX_SQUARE8_COLUMNS("1", "r10", "r11")
      QS_ADX_SQUARE8_COLUMNS("2", "r12", "r13")
      QS_ADX_SQUARE8_COLUMNS("3", "r14", "r15")
      // Columns 8..15 back into t (both carries end at 0: a^2 < 2^1024).
      ".set .Lqs_adx_i, 4\n\t"
      ".rept 4\n\t"
      "mov 8*.Lqs_adx_i(%[a]), %%rdx\n\t"
      "mulx %%rdx, %%rax, %%rbx\n\t"
      "mov 16*.Lqs_adx_i(%[t]), %%rdx\n\t"
      "adcx %%rdx, %%rdx\n\t"
      "adox %%rax, %%rdx\n\t"
      "mov %%rdx, 16*.Lqs_adx_i(%[t])\n\t"
      "mov 16*.Lqs_adx_i+8(%[t]), %%rdx\n\t"
      "adcx %%rdx, %%rdx\n\t"
      "adox %%rbx, %%rdx\n\t"
      "mov %%rdx, 16*.Lqs_adx_i+8(%[t])\n\t"
      ".set .Lqs_adx_i, .Lqs_adx_i + 1\n\t"
      ".endr\n\t"
      ".rept 4\n\t"
      QS_ADX_QUOTIENTS8
      QS_ADX_REDUCE8_ROW
      "mov %[a], %%rdx\n\t"
      QS_ADX_REDUCE8_ROW
      ".endr\n\t"
      // + the upper half; its carry in a's register.
      "mov $0, %k[a]\n\t"
      "add 64(%[t]), %%r8\n\t"
      "adc 72(%[t]), %%r9\n\t"
      "adc 80(%[t]), %%r10\n\t"
      "adc 88(%[t]), %%r11\n\t"
      "adc 96(%[t]), %%r12\n\t"
      "adc 104(%[t]), %%r13\n\t"
      "adc 112(%[t]), %%r14\n\t"
      "adc 120(%[t]), %%r15\n\t"
      "adc %[a], %[a]\n\t"
      // The difference with m into out, then each limb chosen by CMOV on
      // the borrow out of carry - borrow (set exactly when the sum is
      // below m).
      "mov 136(%[t]), %%rbx\n\t"
      "mov %%r8, %%rax\n\t"
      "sub 0(%[m]), %%rax\n\t"
      "mov %%rax, 0(%%rbx)\n\t"
      "mov %%r9, %%rax\n\t"
      "sbb 8(%[m]), %%rax\n\t"
      "mov %%rax, 8(%%rbx)\n\t"
      "mov %%r10, %%rax\n\t"
      "sbb 16(%[m]), %%rax\n\t"
      "mov %%rax, 16(%%rbx)\n\t"
      "mov %%r11, %%rax\n\t"
      "sbb 24(%[m]), %%rax\n\t"
      "mov %%rax, 24(%%rbx)\n\t"
      "mov %%r12, %%rax\n\t"
      "sbb 32(%[m]), %%rax\n\t"
      "mov %%rax, 32(%%rbx)\n\t"
      "mov %%r13, %%rax\n\t"
      "sbb 40(%[m]), %%rax\n\t"
      "mov %%rax, 40(%%rbx)\n\t"
      "mov %%r14, %%rax\n\t"
      "sbb 48(%[m]), %%rax\n\t"
      "mov %%rax, 48(%%rbx)\n\t"
      "mov %%r15, %%rax\n\t"
      "sbb 56(%[m]), %%rax\n\t"
      "mov %%rax, 56(%%rbx)\n\t"
      "sbb $0, %[a]\n\t"
      "cmovnc 0(%%rbx), %%r8\n\t"
      "mov %%r8, 0(%%rbx)\n\t"
      "cmovnc 8(%%rbx), %%r9\n\t"
      "mov %%r9, 8(%%rbx)\n\t"
      "cmovnc 16(%%rbx), %%r10\n\t"
      "mov %%r10, 16(%%rbx)\n\t"
      "cmovnc 24(%%rbx), %%r11\n\t"
      "mov %%r11, 24(%%rbx)\n\t"
      "cmovnc 32(%%rbx), %%r12\n\t"
      "mov %%r12, 32(%%rbx)\n\t"
      "cmovnc 40(%%rbx), %%r13\n\t"
      "mov %%r13, 40(%%rbx)\n\t"
      "cmovnc 48(%%rbx), %%r14\n\t"
      "mov %%r14, 48(%%rbx)\n\t"
      "cmovnc 56(%%rbx), %%r15\n\t"
      "mov %%r15, 56(%%rbx)"
      : [a] "+&r"(a)
      : [t] "r"(t), [m] "r"(m)
      : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

#undef QS_ADX_SQUARE8_COLUMNS
#undef QS_ADX_QUOTIENTS8
#undef QS_ADX_REDUCE8_ROW
#undef QS_ADX_CROSS8
#undef QS_ADX_CROSS8_ROW
#undef QS_ADX_CROSS8_END

template <int N>
void MontMul(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b, const TMontgomeryContext& c,
             std::uint64_t* t) {
  const std::uint64_t* m = c.M.data();
  if constexpr (N == 8) {
    if (a == b) return Square8(out, a, m, c.N0, c.N0High, t);
  }
  if (a == b) {
    const std::uint64_t extra = SquareRows<N>(t, a, m, c.N0);
    SubtractIfAtLeast<N>(out, t + N, extra, m);
  } else {
    CiosRows<N>(t, a, b, m, c.N0);
    SubtractIfAtLeast<N>(out, t, t[N], m);
  }
}

template <int N>
void Reduce(std::uint64_t* out, const std::uint64_t* a, const TMontgomeryContext& c, std::uint64_t* t) {
  for (int j = 0; j < N; ++j) {
    t[j] = a[j];
    t[N + j] = 0;
  }
  const std::uint64_t extra = ReduceRows<N>(t, c.M.data(), c.N0);
  SubtractIfAtLeast<N>(out, t + N, extra, c.M.data());
}

}  // namespace

TReduceFn Reduction(int n) {
  switch (n) {
    case 8: return &Reduce<8>;
    case 16: return &Reduce<16>;
    case 24: return &Reduce<24>;
    case 32: return &Reduce<32>;
    case 48: return &Reduce<48>;
    case 64: return &Reduce<64>;
    default: return nullptr;
  }
}

TMontFn Kernel(int n) {
  switch (n) {
    case 8: return &MontMul<8>;
    case 16: return &MontMul<16>;
    case 24: return &MontMul<24>;
    case 32: return &MontMul<32>;
    case 48: return &MontMul<48>;
    case 64: return &MontMul<64>;
    default: return nullptr;
  }
}

}  // namespace QsMontgomeryAdx
