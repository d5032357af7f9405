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
// count (PowPublic: on the public exponent's bits).
//
// A lane-operations type O (Ops: 4 lanes of 64 bits; WideOps: 8) gives
// Lanes and Vec with Zero, Load, Store, Broadcast, MulAddLow, MulAddHigh,
// ShiftDown (one lane down across the whole vector), Add and Lane1.

// out[p] := a[p] * b[p] / 2^(52 L) mod m[p] for each of the P independent
// products p of L = O::Lanes V limbs, below 2 m[p] for a[p], b[p] < 2 m[p]
// (limbs below 2^52);
// out[p] may alias a[p] or b[p]. The P products run in one loop, round by
// round, so the latency of one product's chain (the scalar choice of y, the
// multiply-adds) is filled with the other's work.
template <class O, int V, int P>
inline __attribute__((always_inline)) void AlmostMontMulN(std::uint64_t* const* out, const std::uint64_t* const* a,
                                                         const std::uint64_t* const* b,
                                                         const std::uint64_t* const* m, const std::uint64_t* k0) {
  using Vec = typename O::Vec;
  constexpr int W = O::Lanes, L = W * V;
  const Vec zero = O::Zero();
  Vec A[P][V], M[P][V], R[P][V];
  std::uint64_t a0[P], a1[P], m0[P], m1[P], carry[P], r0[P];
  for (int p = 0; p < P; ++p) {
    for (int v = 0; v < V; ++v) {
      A[p][v] = O::Load(a[p] + W * v);
      M[p][v] = O::Load(m[p] + W * v);
      R[p][v] = zero;
    }
    a0[p] = a[p][0];
    a1[p] = a[p][1];
    m0[p] = m[p][0];
    m1[p] = m[p][1];
    // The scalar side keeps limb 0 of R (r0, the vector's lane 0 without
    // the owed carry) one round ahead of the vectors, from limb 1 of R and
    // the products' lowest limbs, so the choice of y never waits for the
    // vectors.
    carry[p] = 0;  // owed to limb 0 of R
    r0[p] = 0;
  }
#pragma GCC unroll 4
  for (int i = 0; i < L; ++i) {
    for (int p = 0; p < P; ++p) {
      const std::uint64_t bi = b[p][i];
      const std::uint64_t r1 = O::Lane1(R[p][0]);
      const u128 pa0 = static_cast<u128>(a0[p]) * bi;
      const std::uint64_t t = r0[p] + carry[p] + (static_cast<std::uint64_t>(pa0) & Mask52);
      const std::uint64_t y = (t * k0[p]) & Mask52;
      const u128 pm0 = static_cast<u128>(m0[p]) * y;
      // y makes t + m0 y divisible by 2^52: the low 52 bits of the sum are
      // zero, and it carries exactly when t's low 52 bits are not, so the
      // carry follows from t alone (off the chain through y).
      carry[p] = (t + Mask52) >> 52;
      r0[p] = r1 + ((a1[p] * bi) & Mask52) + ((m1[p] * y) & Mask52) + static_cast<std::uint64_t>(pa0 >> 52) +
              static_cast<std::uint64_t>(pm0 >> 52);
      const Vec B = O::Broadcast(bi), Y = O::Broadcast(y);
      // R := (R + low(a b_i) + low(m y)) shifted down one limb + high(a b_i)
      // + high(m y), with only one multiply-add and two additions on R's own
      // dependency chain.
      Vec S[V], H[V];
      for (int v = 0; v < V; ++v) {
        S[v] = O::Add(O::MulAddLow(R[p][v], A[p][v], B), O::MulAddLow(zero, M[p][v], Y));
        H[v] = O::MulAddHigh(O::MulAddHigh(zero, A[p][v], B), M[p][v], Y);
      }
      for (int v = 0; v < V - 1; ++v) R[p][v] = O::Add(O::ShiftDown(S[v + 1], S[v]), H[v]);
      R[p][V - 1] = O::Add(O::ShiftDown(zero, S[V - 1]), H[V - 1]);
    }
  }
  for (int p = 0; p < P; ++p)
    for (int v = 0; v < V; ++v) O::Store(out[p] + W * v, R[p][v]);
  std::uint64_t c[P];
  for (int p = 0; p < P; ++p) c[p] = carry[p];
  for (int j = 0; j < L; ++j)
    for (int p = 0; p < P; ++p) {
      c[p] += out[p][j];
      out[p][j] = c[p] & Mask52;
      c[p] >>= 52;
    }
}

// out := a * b / 2^(52 L) mod m (L = O::Lanes V), below 2m for a, b < 2m
// (limbs below 2^52). out may alias a or b.
template <class O, int V>
inline __attribute__((always_inline)) void AlmostMontMul(std::uint64_t* out, const std::uint64_t* a,
                                                        const std::uint64_t* b, const std::uint64_t* m,
                                                        std::uint64_t k0) {
  std::uint64_t* const o[1] = {out};
  const std::uint64_t* const x[1] = {a};
  const std::uint64_t* const y[1] = {b};
  const std::uint64_t* const n[1] = {m};
  AlmostMontMulN<O, V, 1>(o, x, y, n, &k0);
}

// The w-bit window win of exp (bits win w .. win w + w - 1; bits beyond
// exp's words read as 0): the bit positions are public, the bits not.
inline std::uint64_t WindowDigit(const TMag& exp, int win, int w) {
  std::uint64_t digit = 0;
  for (int k = w - 1; k >= 0; --k) {
    const int i = win * w + k;
    digit = (digit << 1) | (i < static_cast<int>(32 * exp.size()) ? (exp[i / 32] >> (i % 32)) & 1u : 0u);
  }
  return digit;
}

// result[p] := b[p]^exp[p] mod m[p] (c[p]->N limbs, equal L52 for every p)
// for P independent exponentiations run in step: fixed window over every
// bit of the longest exponent's words (the shorter ones read as zeros
// above their top, which multiplies by table entry 0, R), each table entry
// read and masked for every window.
template <int V, int P>
void PowN(std::uint64_t* const* result, const TLimbs* const* b, const TMag* const* exp,
          const TMontgomeryContext* const* c) {
  constexpr int L = 4 * V;
  int bits = 0;
  for (int p = 0; p < P; ++p) bits = std::max(bits, static_cast<int>(32 * exp[p]->size()));
  const int w = QsBigIntegerMag::WindowBits(bits);
  const int entries = 1 << w;
  // Per exponentiation: m, RR52, the base, 1, the accumulator, the selected
  // entry and a spare row, then the table.
  TLimbs work[P];
  std::uint64_t *m[P], *rr[P], *base[P], *one[P], *acc[P], *sel[P], *spare[P], *table[P], *row[P], *row1[P];
  std::uint64_t k0[P];
  const std::uint64_t *cm[P], *cx[P], *cy[P];
  for (int p = 0; p < P; ++p) {
    const int n = c[p]->N;
    k0[p] = c[p]->N0 & Mask52;
    work[p].assign(static_cast<std::size_t>(7 + entries) * L, 0);
    m[p] = &work[p][0];
    rr[p] = &work[p][L];
    base[p] = &work[p][2 * L];
    one[p] = &work[p][3 * L];
    acc[p] = &work[p][4 * L];
    sel[p] = &work[p][5 * L];
    spare[p] = &work[p][6 * L];
    table[p] = &work[p][7 * L];
    ToRadix52(c[p]->M.data(), n, m[p], L);
    ToRadix52(c[p]->RR52.data(), n, rr[p], L);
    ToRadix52(b[p]->data(), n, base[p], L);
    one[p][0] = 1;
    cm[p] = m[p];
  }
  for (int p = 0; p < P; ++p) cx[p] = rr[p], cy[p] = one[p], row[p] = &table[p][0];
  AlmostMontMulN<Ops, V, P>(row, cx, cy, cm, k0);  // R mod m
  for (int p = 0; p < P; ++p) cx[p] = base[p], cy[p] = rr[p], row1[p] = &table[p][L];
  AlmostMontMulN<Ops, V, P>(row1, cx, cy, cm, k0);
  for (int i = 2; i < entries; ++i) {
    for (int p = 0; p < P; ++p) cx[p] = &table[p][(i - 1) * L], cy[p] = row1[p], row[p] = &table[p][i * L];
    AlmostMontMulN<Ops, V, P>(row, cx, cy, cm, k0);
  }
  for (int p = 0; p < P; ++p)
    for (int j = 0; j < L; ++j) acc[p][j] = table[p][j];
  const int windows = (bits + w - 1) / w;
  for (int win = windows - 1; win >= 0; --win) {
    if (win != windows - 1)
      for (int k = 0; k < w; ++k) AlmostMontMulN<Ops, V, P>(acc, acc, acc, cm, k0);
    for (int p = 0; p < P; ++p) {
      const std::uint64_t digit = WindowDigit(*exp[p], win, w);
      for (int j = 0; j < L; ++j) sel[p][j] = 0;
      for (int e = 0; e < entries; ++e) {
        // All ones when e == digit (both below 2^5): only 0 - 1 sets the sign bit.
        const std::uint64_t mask = 0 - (((static_cast<std::uint64_t>(e) ^ digit) - 1) >> 63);
        for (int j = 0; j < L; ++j) sel[p][j] |= table[p][e * L + j] & mask;
      }
    }
    AlmostMontMulN<Ops, V, P>(acc, acc, sel, cm, k0);
  }
  // Out of Montgomery form: a b / R for b = 1 is at most m.
  AlmostMontMulN<Ops, V, P>(acc, acc, one, cm, k0);
  for (int p = 0; p < P; ++p) {
    const int n = c[p]->N;
    FromRadix52(acc[p], L, result[p], n);
    ::QsLimbs::SubtractIfAtLeast(result[p], result[p], 0, c[p]->M.data(), spare[p], n);
  }
}

// result := b^exp mod m (n limbs): PowN for one exponentiation.
template <int V>
void Pow(std::uint64_t* result, const TLimbs& b, const TMag& exp, const TMontgomeryContext& c) {
  std::uint64_t* const r[1] = {result};
  const TLimbs* const bb[1] = {&b};
  const TMag* const e[1] = {&exp};
  const TMontgomeryContext* const cc[1] = {&c};
  PowN<V, 1>(r, bb, e, cc);
}

// ---- Pairs: two numbers of L = 4 V limbs in V vectors of 8 lanes, vector
// v holding limbs 4v..4v+3 of the first number in lanes 0-3 and those of
// the second in lanes 4-7 (limb j of number h at (j / 4) 8 + 4 h + j % 4).
// One instruction then works on both numbers, half the instructions of
// two interleaved products.

// Index of limb j of number h in the pair layout.
inline int PairIndex(int j, int h) { return (j / 4) * 8 + 4 * h + j % 4; }

// Both numbers of R plus carry[h] at limb 0 of number h, every limb
// brought below 2^52 (the carry out of the top limb dropped) in the
// vectors: each limb's bits above 52 go to the next limb, which leaves
// limbs below 2^52 + 2^12; a limb that is now above 2^52 - 1 passes one
// carry on, and a limb equal to 2^52 - 1 passes on the carry it receives.
// Those carries ripple by one addition of bit masks (bit 8 v + i for lane
// i of vector v): ((generate << 1) + propagate) ^ propagate marks the
// limbs that receive one, the other number's lanes counted as
// propagating so that a carry crosses them to the next vector. The work
// and the addresses depend on V only.
template <int V>
inline __attribute__((always_inline)) void NormalizePair(typename Ops::Pair (&R)[V], const std::uint64_t carry[2]) {
  using Pair = typename Ops::Pair;
  constexpr int Words = (8 * V + 63) / 64;
  R[0] = Ops::PairAdd(R[0], Ops::PairLow(carry[0], carry[1]));
  Pair C[V];
  for (int v = 0; v < V; ++v) {
    C[v] = Ops::PairCarries(R[v]);
    R[v] = Ops::PairLow52(R[v]);
  }
  for (int v = V - 1; v > 0; --v) R[v] = Ops::PairAdd(R[v], Ops::PairShiftUp(C[v - 1], C[v]));
  R[0] = Ops::PairAdd(R[0], Ops::PairShiftUp(Ops::PairZero(), C[0]));
  std::uint64_t generate[Words] = {}, propagate[Words] = {}, receive[Words] = {};
  for (int v = 0; v < V; ++v) {
    generate[v / 8] |= static_cast<std::uint64_t>(Ops::PairAboveMask52(R[v])) << (8 * (v % 8));
    propagate[v / 8] |= static_cast<std::uint64_t>(Ops::PairAtMask52(R[v])) << (8 * (v % 8));
  }
  for (int h = 0; h < 2; ++h) {
    const std::uint64_t own = h == 0 ? 0x0F0F0F0F0F0F0F0Full : 0xF0F0F0F0F0F0F0F0ull;
    std::uint64_t shiftCarry = 0, addCarry = 0;
    for (int w = 0; w < Words; ++w) {
      const std::uint64_t p = propagate[w] | ~own, g = generate[w] & own;
      const u128 sum = static_cast<u128>((g << 1) | shiftCarry) + p + addCarry;
      shiftCarry = g >> 63;
      addCarry = static_cast<std::uint64_t>(sum >> 64);
      receive[w] |= (static_cast<std::uint64_t>(sum) ^ p) & own;
    }
  }
  for (int v = 0; v < V; ++v)
    R[v] = Ops::PairAddBitsLow52(R[v], static_cast<unsigned>(receive[v / 8] >> (8 * (v % 8))) & 0xFFu);
}

// NormalizePair on a pair of numbers in memory (2 L limbs in the pair
// layout), in place.
template <int V>
void NormalizePairLimbs(std::uint64_t* pair, const std::uint64_t carry[2]) {
  typename Ops::Pair R[V];
  for (int v = 0; v < V; ++v) R[v] = Ops::PairLoad(pair + 8 * v);
  NormalizePair<V>(R, carry);
  for (int v = 0; v < V; ++v) Ops::PairStore(pair + 8 * v, R[v]);
}

// out := the two AlmostMontMul products of the pairs a and b modulo the
// pair m (k0: the two moduli's constants), each below 2 m for a, b < 2 m;
// out may alias a or b. The scalar choice of y runs per number, one round
// ahead of the vectors, as in AlmostMontMulN.
template <int V>
inline __attribute__((always_inline)) void AlmostMontMulPair(std::uint64_t* out, const std::uint64_t* a,
                                                            const std::uint64_t* b, const std::uint64_t* m,
                                                            const std::uint64_t* k0) {
  using Pair = typename Ops::Pair;
  const Pair zero = Ops::PairZero();
  Pair A[V], M[V], R[V];
  for (int v = 0; v < V; ++v) {
    A[v] = Ops::PairLoad(a + 8 * v);
    M[v] = Ops::PairLoad(m + 8 * v);
    R[v] = zero;
  }
  std::uint64_t a0[2], a1[2], m0[2], m1[2], carry[2] = {0, 0}, r0[2] = {0, 0};
  for (int h = 0; h < 2; ++h) {
    a0[h] = a[4 * h];
    a1[h] = a[4 * h + 1];
    m0[h] = m[4 * h];
    m1[h] = m[4 * h + 1];
  }
  // Rounds in groups of four (the limbs of one vector of b), so every
  // index is a constant within the group.
  for (int group = 0; group < V; ++group)
#pragma GCC unroll 4
  for (int lane = 0; lane < 4; ++lane) {
    std::uint64_t bi[2], y[2];
    for (int h = 0; h < 2; ++h) {
      bi[h] = b[8 * group + 4 * h + lane];
      const std::uint64_t r1 = Ops::PairLane1(R[0], h);
      const u128 pa0 = static_cast<u128>(a0[h]) * bi[h];
      const std::uint64_t t = r0[h] + carry[h] + (static_cast<std::uint64_t>(pa0) & Mask52);
      y[h] = (t * k0[h]) & Mask52;
      const u128 pm0 = static_cast<u128>(m0[h]) * y[h];
      carry[h] = (t + Mask52) >> 52;
      r0[h] = r1 + ((a1[h] * bi[h]) & Mask52) + ((m1[h] * y[h]) & Mask52) + static_cast<std::uint64_t>(pa0 >> 52) +
              static_cast<std::uint64_t>(pm0 >> 52);
    }
    const Pair B = Ops::PairBroadcast(bi[0], bi[1]), Y = Ops::PairBroadcast(y[0], y[1]);
    // The low halves go straight into R (two multiply-adds in a row: fewer
    // instructions than a separate sum, the chain through R still short);
    // the high halves into a fresh vector beside them.
    Pair S[V], H[V];
    for (int v = 0; v < V; ++v) {
      S[v] = Ops::PairMulAddLow(Ops::PairMulAddLow(R[v], A[v], B), M[v], Y);
      H[v] = Ops::PairMulAddHigh(Ops::PairMulAddHigh(zero, A[v], B), M[v], Y);
    }
    for (int v = 0; v < V - 1; ++v) R[v] = Ops::PairAdd(Ops::PairShiftDown(S[v + 1], S[v]), H[v]);
    R[V - 1] = Ops::PairAdd(Ops::PairShiftDown(zero, S[V - 1]), H[V - 1]);
  }
  NormalizePair<V>(R, carry);
  for (int v = 0; v < V; ++v) Ops::PairStore(out + 8 * v, R[v]);
}

// The two exponentiations of an RSA private operation with the Chinese
// remainder theorem in step, as PowN<V, 2> computes them, on pairs: fixed
// window over every bit of the longer exponent's words (the shorter read
// as zeros above its top), each table entry read and kept by mask for
// every window, the masks of the two numbers separate.
template <int V>
void Pow2(std::uint64_t* result1, std::uint64_t* result2, const TLimbs& b1, const TMag& exp1,
          const TMontgomeryContext& c1, const TLimbs& b2, const TMag& exp2, const TMontgomeryContext& c2) {
  constexpr int L = 4 * V, W = 2 * L;
  const TMontgomeryContext* const c[2] = {&c1, &c2};
  const TLimbs* const b[2] = {&b1, &b2};
  const TMag* const exp[2] = {&exp1, &exp2};
  std::uint64_t* const result[2] = {result1, result2};
  const int bits = static_cast<int>(32 * std::max(exp1.size(), exp2.size()));
  const int w = QsBigIntegerMag::WindowBits(bits);
  const int entries = 1 << w;
  // The pairs m, RR52, base, 1, the accumulator, the selected entry, then
  // the table; a single number's row and a spare for the conversions.
  TLimbs work(static_cast<std::size_t>(6 + entries) * W + 2 * L, 0);
  std::uint64_t *m = &work[0], *rr = &work[W], *base = &work[2 * W], *one = &work[3 * W], *acc = &work[4 * W],
                *sel = &work[5 * W], *table = &work[6 * W], *single = &work[(6 + entries) * W], *spare = single + L;
  const std::uint64_t k0[2] = {c1.N0 & Mask52, c2.N0 & Mask52};
  // Into the pair layout: each number to radix 2^52, then its limbs to
  // their lanes.
  auto interleave = [&](std::uint64_t* pair, int h, const std::uint64_t* x, int n) {
    ToRadix52(x, n, single, L);
    for (int j = 0; j < L; ++j) pair[PairIndex(j, h)] = single[j];
  };
  for (int h = 0; h < 2; ++h) {
    const int n = c[h]->N;
    interleave(m, h, c[h]->M.data(), n);
    interleave(rr, h, c[h]->RR52.data(), n);
    interleave(base, h, b[h]->data(), n);
    one[PairIndex(0, h)] = 1;
  }
  AlmostMontMulPair<V>(&table[0], rr, one, m, k0);  // R mod m
  AlmostMontMulPair<V>(&table[W], base, rr, m, k0);
  for (int i = 2; i < entries; ++i) AlmostMontMulPair<V>(&table[i * W], &table[(i - 1) * W], &table[W], m, k0);
  for (int j = 0; j < W; ++j) acc[j] = table[j];
  const int windows = (bits + w - 1) / w;
  for (int win = windows - 1; win >= 0; --win) {
    if (win != windows - 1)
      for (int k = 0; k < w; ++k) AlmostMontMulPair<V>(acc, acc, acc, m, k0);
    const std::uint64_t digit[2] = {WindowDigit(*exp[0], win, w), WindowDigit(*exp[1], win, w)};
    typename Ops::Pair picked[V];
    for (int v = 0; v < V; ++v) picked[v] = Ops::PairZero();
    for (int e = 0; e < entries; ++e) {
      // All ones when e == digit (both below 2^5): only 0 - 1 sets the sign bit.
      const std::uint64_t mask0 = 0 - (((static_cast<std::uint64_t>(e) ^ digit[0]) - 1) >> 63);
      const std::uint64_t mask1 = 0 - (((static_cast<std::uint64_t>(e) ^ digit[1]) - 1) >> 63);
      for (int v = 0; v < V; ++v)
        picked[v] = Ops::PairSelect(picked[v], Ops::PairLoad(&table[e * W + 8 * v]), mask0, mask1);
    }
    for (int v = 0; v < V; ++v) Ops::PairStore(sel + 8 * v, picked[v]);
    AlmostMontMulPair<V>(acc, acc, sel, m, k0);
  }
  // Out of Montgomery form: a b / R for b = 1 is at most m.
  AlmostMontMulPair<V>(acc, acc, one, m, k0);
  for (int h = 0; h < 2; ++h) {
    const int n = c[h]->N;
    for (int j = 0; j < L; ++j) single[j] = acc[PairIndex(j, h)];
    FromRadix52(single, L, result[h], n);
    ::QsLimbs::SubtractIfAtLeast(result[h], result[h], 0, c[h]->M.data(), spare, n);
  }
}

// result := b^exp mod m (n limbs) for b < m and a public exponent exp > 0
// (an RSA public exponent): a squaring for each bit of exp below its top
// bit and a product by b for each set one, on 8-lane vectors when the
// L = 4 V limbs fill them (half the instructions; the RSA private
// operation's two halves use these in Pow2). The sequence depends on exp's
// bits and the limb count, never on b.
template <int V>
void PowPublic(std::uint64_t* result, const TLimbs& b, const TMag& exp, const TMontgomeryContext& c) {
  constexpr int L = 4 * V;
  using O = typename std::conditional<V % 2 == 0, WideOps, Ops>::type;
  constexpr int VO = L / O::Lanes;
  const int n = c.N;
  const std::uint64_t k0 = c.N0 & Mask52;
  TLimbs work(static_cast<std::size_t>(6 * L), 0);
  std::uint64_t *m = &work[0], *rr = &work[L], *base = &work[2 * L], *one = &work[3 * L], *acc = &work[4 * L],
                *spare = &work[5 * L];
  ToRadix52(c.M.data(), n, m, L);
  ToRadix52(c.RR52.data(), n, rr, L);
  ToRadix52(b.data(), n, base, L);
  one[0] = 1;
  AlmostMontMul<O, VO>(base, base, rr, m, k0);  // b in Montgomery form
  for (int j = 0; j < L; ++j) acc[j] = base[j];
  int top = static_cast<int>(32 * exp.size()) - 1;
  while (top > 0 && !((exp[static_cast<std::size_t>(top / 32)] >> (top % 32)) & 1u)) --top;
  for (int i = top - 1; i >= 0; --i) {
    AlmostMontMul<O, VO>(acc, acc, acc, m, k0);
    if ((exp[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1u) AlmostMontMul<O, VO>(acc, acc, base, m, k0);
  }
  AlmostMontMul<O, VO>(acc, acc, one, m, k0);
  FromRadix52(acc, L, result, n);
  ::QsLimbs::SubtractIfAtLeast(result, result, 0, c.M.data(), spare, n);
}
