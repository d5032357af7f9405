// The VAES counter-mode, GCM-encryption and GHASH kernels, written once
// over the register width: W holds two 128-bit lanes (YMM, AVX2) or four
// (ZMM, AVX-512). Sixteen blocks per step; GHASH multiplies a step's blocks
// by H^16 .. H^1 with one reduction per step. GCM encryption either hashes
// the previous step's ciphertext between the AES rounds of the current step
// (W::HashBehind: the YMM kernels, interleaved by hand for the smaller
// out-of-order windows of the processors that stop at AVX2) or hashes each
// step's ciphertext from its registers as it is made (the ZMM kernels,
// where reading the ciphertext back cost a fifth of the speed).
//
// Included only by QsAesVaes.cpp and QsAesVaesAvx2.cpp, each after defining
// QS_VAES_TARGET (the target attribute of its extensions) and its width
// type, which provides: V, Lanes, HashBehind, Broadcast(__m128i) (the block
// in every lane), LaneIndex() (lane k holds the 64-bit value k in its low
// half), ZeroExtend(__m128i) (the block in lane 0, zero elsewhere), LoadU,
// Load (64-byte aligned), StoreU, Xor, Zero, Shuffle (bytes within each
// lane), Add32 and Add64 (per element), AesEnc, AesEncLast, Clmul<imm> and
// Fold (the XOR of all lanes).
//
// Guarantees: in and out are the same buffer or two that do not overlap;
// every step reads its input before its AES rounds (folded into the last
// round key), so the loads run ahead of the step's stores, which matters
// when the output lies a multiple of 4 KiB plus a little after the input.
// No branch or index depends on key or data. The round keys and powers
// copied to the stack are wiped on return.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/QsAesCore.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsGhashReduce.h"

#ifndef QS_VAES_TARGET
#error "define QS_VAES_TARGET before including QsAesVaesKernel.h"
#endif

namespace QsAesCore {
namespace {

constexpr std::size_t VaesStep = 16;  // blocks per step

// The shuffle that reverses the bytes of a 128-bit block.
QS_VAES_TARGET inline __m128i ReverseBytes() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

template <class W>
struct TVaesKeys {
  typename W::V Round[15];
};

template <class W>
QS_VAES_TARGET inline void LoadVaesKeys(const TAesKey& key, TVaesKeys<W>& rk) {
  for (int i = 0; i <= key.Rounds; ++i)
    rk.Round[i] = W::Broadcast(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key.Enc[i])));
}

// The counter blocks of the steps: lane k of register j of a step takes
// the counter block + k + Lanes * j (+1 when the counter is advanced before
// each block), added within its last 32 or 64 bits.
template <class W>
class TVaesCounter {
 public:
  using V = typename W::V;
  static constexpr int Regs = static_cast<int>(VaesStep) / W::Lanes;

  QS_VAES_TARGET TVaesCounter(const Byte* counter, bool counter32, bool preIncrement)
      : Base(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), ReverseBytes())),
        Swap(W::Broadcast(ReverseBytes())),
        Next(W::Broadcast(_mm_set_epi64x(0, W::Lanes))),
        Counter32(counter32) {
    Ctr = Add(Add(W::Broadcast(Base), W::LaneIndex()), W::Broadcast(_mm_set_epi64x(0, preIncrement ? 1 : 0)));
  }
  // Starts a step whose input is at in: b[j] := the counter blocks of
  // register j XOR the first round key, last[j] := the input of register j
  // XOR the last round key (read now, ahead of the step's stores).
  QS_VAES_TARGET void StartStep(const TVaesKeys<W>& rk, int rounds, const Byte* in, V* b, V* last) {
    for (int j = 0; j < Regs; ++j) {
      last[j] = W::Xor(W::LoadU(in + 16 * W::Lanes * j), rk.Round[rounds]);
      b[j] = W::Xor(W::Shuffle(Ctr, Swap), rk.Round[0]);
      Ctr = Add(Ctr, Next);
    }
  }
  // Writes the counter block `blocks` blocks after the one it started from.
  QS_VAES_TARGET void Store(Byte* counter, std::size_t blocks) const {
    const __m128i next = Counter32 ? _mm_add_epi32(Base, _mm_set_epi32(0, 0, 0, static_cast<int>(blocks)))
                                   : _mm_add_epi64(Base, _mm_set_epi64x(0, static_cast<long long>(blocks)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(next, ReverseBytes()));
  }

 private:
  QS_VAES_TARGET V Add(V a, V b) const { return Counter32 ? W::Add32(a, b) : W::Add64(a, b); }
  const __m128i Base;  // the counter block reversed: its last 32 or 64 bits are the low element
  const V Swap, Next;
  const bool Counter32;
  V Ctr;
};

template <class W>
QS_VAES_TARGET void VaesCtrKernel(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks, Byte* counter,
                                  bool counter32, bool preIncrement) {
  using V = typename W::V;
  constexpr int Regs = TVaesCounter<W>::Regs;
  const int rounds = key.Rounds;
  TVaesKeys<W> rk;
  LoadVaesKeys<W>(key, rk);
  TVaesCounter<W> ctr(counter, counter32, preIncrement);
  V b[Regs], last[Regs];
  for (std::size_t n = blocks / VaesStep; n; --n, in += 16 * VaesStep, out += 16 * VaesStep) {
    ctr.StartStep(rk, rounds, in, b, last);
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < Regs; ++j) b[j] = W::AesEnc(b[j], rk.Round[r]);
    for (int j = 0; j < Regs; ++j) W::StoreU(out + 16 * W::Lanes * j, W::AesEncLast(b[j], last[j]));
  }
  ctr.Store(counter, blocks / VaesStep * VaesStep);
  QsCryptoBytes::SecureZero(&rk, sizeof rk);
}

// GHASH of whole steps of sixteen blocks: the products of a step's blocks
// by H^16 .. H^1 summed unreduced, one reduction per step.
template <class W>
class TVaesHasher {
 public:
  using V = typename W::V;
  static constexpr int Regs = static_cast<int>(VaesStep) / W::Lanes;

  QS_VAES_TARGET TVaesHasher(const TGhashKey& hkey, const TGhashValue& acc)
      : Swap(W::Broadcast(ReverseBytes())),
        Acc(_mm_set_epi64x(static_cast<long long>(acc.Hi), static_cast<long long>(acc.Lo))) {
    // Block i of a step is multiplied by H^(16 - i): register j, lane k
    // takes H^(16 - Lanes * j - k).
    for (std::size_t i = 0; i < VaesStep; ++i) {
      Powers[i][0] = hkey.H[VaesStep - 1 - i].Lo;
      Powers[i][1] = hkey.H[VaesStep - 1 - i].Hi;
    }
  }
  ~TVaesHasher() { QsCryptoBytes::SecureZero(Powers, sizeof Powers); }
  TVaesHasher(const TVaesHasher&) = delete;
  TVaesHasher& operator=(const TVaesHasher&) = delete;

  // A step's sums start empty.
  QS_VAES_TARGET void Start() { Lo = Mid = Hi = W::Zero(); }
  // The products of register j of the step at c (the accumulator folded
  // into its first block) added to the sums.
  QS_VAES_TARGET void Product(const Byte* c, int j) { ProductOf(W::LoadU(c + 16 * W::Lanes * j), j); }
  // The same for register j of a step held in c.
  QS_VAES_TARGET void ProductOf(V c, int j) {
    V x = W::Shuffle(c, Swap);
    if (j == 0) x = W::Xor(x, W::ZeroExtend(Acc));
    const V h = W::Load(Powers[W::Lanes * j]);
    Lo = W::Xor(Lo, W::template Clmul<0x00>(x, h));
    Hi = W::Xor(Hi, W::template Clmul<0x11>(x, h));
    Mid = W::Xor(Mid, W::Xor(W::template Clmul<0x01>(x, h), W::template Clmul<0x10>(x, h)));
  }
  // The accumulator := the reduced sums of the step.
  QS_VAES_TARGET void Finish() { Acc = GhashReduceSums(W::Fold(Lo), W::Fold(Mid), W::Fold(Hi)); }
  // A whole step at c.
  QS_VAES_TARGET void Step(const Byte* c) {
    Start();
    for (int j = 0; j < Regs; ++j) Product(c, j);
    Finish();
  }
  QS_VAES_TARGET void Save(TGhashValue& acc) const {
    acc.Hi = static_cast<std::uint64_t>(_mm_extract_epi64(Acc, 1));
    acc.Lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(Acc));
  }

 private:
  const V Swap;
  __m128i Acc;
  V Lo, Mid, Hi;
  alignas(64) std::uint64_t Powers[VaesStep][2];
};

template <class W>
QS_VAES_TARGET void VaesGcmKernel(const TAesKey& key, const TGhashKey& hkey, const Byte* in, Byte* out,
                                  std::size_t blocks, Byte* counter, TGhashValue& acc) {
  using V = typename W::V;
  constexpr int Regs = TVaesCounter<W>::Regs;
  const int rounds = key.Rounds;
  TVaesKeys<W> rk;
  LoadVaesKeys<W>(key, rk);
  TVaesHasher<W> hasher(hkey, acc);
  TVaesCounter<W> ctr(counter, true, true);  // inc32, before each block
  V b[Regs], last[Regs];
  if (W::HashBehind) {
    // The previous step's ciphertext (read back from out) is hashed between
    // this step's rounds: one register's products per round of the first
    // Regs (every AES has at least Regs + 1 rounds).
    const Byte* hashed = nullptr;
    for (std::size_t n = blocks / VaesStep; n; --n, in += 16 * VaesStep, out += 16 * VaesStep) {
      ctr.StartStep(rk, rounds, in, b, last);
      int r = 1;
      if (hashed) {
        hasher.Start();
        for (; r <= Regs; ++r) {
          for (int j = 0; j < Regs; ++j) b[j] = W::AesEnc(b[j], rk.Round[r]);
          hasher.Product(hashed, r - 1);
        }
      }
      for (; r < rounds; ++r)
        for (int j = 0; j < Regs; ++j) b[j] = W::AesEnc(b[j], rk.Round[r]);
      if (hashed) hasher.Finish();
      for (int j = 0; j < Regs; ++j) W::StoreU(out + 16 * W::Lanes * j, W::AesEncLast(b[j], last[j]));
      hashed = out;
    }
    if (hashed) hasher.Step(hashed);
  } else {
    // Each step's ciphertext is hashed from its registers as it is made; the
    // out-of-order core runs it beside the next step's rounds.
    for (std::size_t n = blocks / VaesStep; n; --n, in += 16 * VaesStep, out += 16 * VaesStep) {
      ctr.StartStep(rk, rounds, in, b, last);
      for (int r = 1; r < rounds; ++r)
        for (int j = 0; j < Regs; ++j) b[j] = W::AesEnc(b[j], rk.Round[r]);
      hasher.Start();
      for (int j = 0; j < Regs; ++j) {
        const V c = W::AesEncLast(b[j], last[j]);
        W::StoreU(out + 16 * W::Lanes * j, c);
        hasher.ProductOf(c, j);
      }
      hasher.Finish();
    }
  }
  hasher.Save(acc);
  ctr.Store(counter, blocks / VaesStep * VaesStep);
  QsCryptoBytes::SecureZero(&rk, sizeof rk);
}

// GHASH of a multiple of 16 blocks at data into acc.
template <class W>
QS_VAES_TARGET void VaesGhashKernel(const TGhashKey& hkey, TGhashValue& acc, const Byte* data, std::size_t blocks) {
  TVaesHasher<W> hasher(hkey, acc);
  for (std::size_t n = blocks / VaesStep; n; --n, data += 16 * VaesStep) hasher.Step(data);
  hasher.Save(acc);
}

}  // namespace
}  // namespace QsAesCore
