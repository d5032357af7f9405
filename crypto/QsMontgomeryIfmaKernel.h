// The radix-2^52 Montgomery kernel and exponentiation of QsMontgomeryIfma,
// written once over a vector-operations type and included twice by
// QsMontgomeryIfma.cpp: into namespace Native, whose Ops are the AVX-512
// IFMA instructions (the whole namespace compiled for IFMA), and into
// namespace Emulated, whose Ops are plain code (for the constant-time check
// and the tests). Not for any other use: no include
// guard, no includes; the includer provides Ops, Mask52, u128, ToRadix52,
// FromRadix52 and the big-integer types.
//
// Guarantees: no branch and no memory address depends on the operands'
// values; loop counts depend only on the limb count and the exponent's word
// count.

// out := a * b / 2^(52 L) mod m, below 2m for a, b < 2m (limbs below 2^52).
// out may alias a or b.
template <int V>
inline __attribute__((always_inline)) void AlmostMontMul(std::uint64_t* out, const std::uint64_t* a,
                                                        const std::uint64_t* b, const std::uint64_t* m,
                                                        std::uint64_t k0) {
  using Vec = Ops::Vec;
  constexpr int L = 4 * V;
  const Vec zero = Ops::Zero();
  Vec A[V], M[V], R[V];
  for (int v = 0; v < V; ++v) {
    A[v] = Ops::Load(a + 4 * v);
    M[v] = Ops::Load(m + 4 * v);
    R[v] = zero;
  }
  const std::uint64_t a0 = a[0], a1 = a[1], m0 = m[0], m1 = m[1];
  // The scalar side keeps limb 0 of R (r0, the vector's lane 0 without the
  // owed carry) one round ahead of the vectors, from limb 1 of R and the
  // products' lowest limbs, so the choice of y never waits for the vectors.
  std::uint64_t carry = 0;  // owed to limb 0 of R
  std::uint64_t r0 = 0;
#pragma GCC unroll 4
  for (int i = 0; i < L; ++i) {
    const std::uint64_t bi = b[i];
    const std::uint64_t r1 = Ops::Lane1(R[0]);
    const u128 pa0 = static_cast<u128>(a0) * bi;
    const std::uint64_t t = r0 + carry + (static_cast<std::uint64_t>(pa0) & Mask52);
    const std::uint64_t y = (t * k0) & Mask52;
    const u128 pm0 = static_cast<u128>(m0) * y;
    carry = (t + (static_cast<std::uint64_t>(pm0) & Mask52)) >> 52;
    r0 = r1 + ((a1 * bi) & Mask52) + ((m1 * y) & Mask52) + static_cast<std::uint64_t>(pa0 >> 52) +
         static_cast<std::uint64_t>(pm0 >> 52);
    const Vec B = Ops::Broadcast(bi), Y = Ops::Broadcast(y);
    // R := (R + low(a b_i) + low(m y)) shifted down one limb + high(a b_i)
    // + high(m y), with only one multiply-add and two additions on R's own
    // dependency chain.
    Vec S[V], H[V];
    for (int v = 0; v < V; ++v) {
      S[v] = Ops::Add(Ops::MulAddLow(R[v], A[v], B), Ops::MulAddLow(zero, M[v], Y));
      H[v] = Ops::MulAddHigh(Ops::MulAddHigh(zero, A[v], B), M[v], Y);
    }
    for (int v = 0; v < V - 1; ++v) R[v] = Ops::Add(Ops::ShiftDown(S[v + 1], S[v]), H[v]);
    R[V - 1] = Ops::Add(Ops::ShiftDown(zero, S[V - 1]), H[V - 1]);
  }
  for (int v = 0; v < V; ++v) Ops::Store(out + 4 * v, R[v]);
  std::uint64_t c = carry;
  for (int j = 0; j < L; ++j) {
    c += out[j];
    out[j] = c & Mask52;
    c >>= 52;
  }
}

// x := x - m when x >= m, else x unchanged (n limbs, constant time).
inline void SubtractIfAtLeast(std::uint64_t* x, const std::uint64_t* m, std::uint64_t* d, int n) {
  std::uint64_t borrow = 0;
  for (int j = 0; j < n; ++j) {
    const u128 diff = static_cast<u128>(x[j]) - m[j] - borrow;
    d[j] = static_cast<std::uint64_t>(diff);
    borrow = static_cast<std::uint64_t>(diff >> 64) & 1u;
  }
  const std::uint64_t useDiff = 0 - (borrow ^ 1u);
  for (int j = 0; j < n; ++j) x[j] = (d[j] & useDiff) | (x[j] & ~useDiff);
}

// result := b^exp mod m (n limbs): fixed window over every bit of exp's
// words, each table entry read and masked for every window.
template <int V>
void Pow(std::uint64_t* result, const TLimbs& b, const TMag& exp, const TMontgomeryContext& c) {
  constexpr int L = 4 * V;
  const int n = c.N;
  const std::uint64_t k0 = c.N0 & Mask52;
  const int bits = static_cast<int>(32 * exp.size());
  const int w = QsBigIntegerMag::WindowBits(bits);
  const int entries = 1 << w;
  // m, RR52, the base, 1, the accumulator, the selected entry and a spare
  // row, then the table.
  TLimbs work(static_cast<std::size_t>(7 + entries) * L, 0);
  std::uint64_t* m = &work[0];
  std::uint64_t* rr = &work[L];
  std::uint64_t* base = &work[2 * L];
  std::uint64_t* one = &work[3 * L];
  std::uint64_t* acc = &work[4 * L];
  std::uint64_t* sel = &work[5 * L];
  std::uint64_t* spare = &work[6 * L];
  std::uint64_t* table = &work[7 * L];
  ToRadix52(c.M.data(), n, m, L);
  ToRadix52(c.RR52.data(), n, rr, L);
  ToRadix52(b.data(), n, base, L);
  one[0] = 1;
  AlmostMontMul<V>(&table[0], rr, one, m, k0);  // R mod m
  AlmostMontMul<V>(&table[L], base, rr, m, k0);
  for (int i = 2; i < entries; ++i)
    AlmostMontMul<V>(&table[i * L], &table[(i - 1) * L], &table[L], m, k0);
  for (int j = 0; j < L; ++j) acc[j] = table[j];
  auto expBit = [&](int i) -> std::uint64_t { return i < bits ? (exp[i / 32] >> (i % 32)) & 1u : 0u; };
  const int windows = (bits + w - 1) / w;
  for (int win = windows - 1; win >= 0; --win) {
    if (win != windows - 1)
      for (int k = 0; k < w; ++k) AlmostMontMul<V>(acc, acc, acc, m, k0);
    std::uint64_t digit = 0;
    for (int k = w - 1; k >= 0; --k) digit = (digit << 1) | expBit(win * w + k);
    for (int j = 0; j < L; ++j) sel[j] = 0;
    for (int e = 0; e < entries; ++e) {
      // All ones when e == digit (both below 2^5): only 0 - 1 sets the sign bit.
      const std::uint64_t mask = 0 - (((static_cast<std::uint64_t>(e) ^ digit) - 1) >> 63);
      for (int j = 0; j < L; ++j) sel[j] |= table[e * L + j] & mask;
    }
    AlmostMontMul<V>(acc, acc, sel, m, k0);
  }
  // Out of Montgomery form: a b / R for b = 1 is at most m.
  AlmostMontMul<V>(acc, acc, one, m, k0);
  FromRadix52(acc, L, result, n);
  SubtractIfAtLeast(result, c.M.data(), spare, n);
}
