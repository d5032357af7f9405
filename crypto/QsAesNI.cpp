// The AES-NI and PCLMULQDQ kernels: eight blocks in flight for ECB, CBC
// decryption and counter mode, and GCM encryption with the GHASH of the
// previous eight ciphertext blocks (aggregated over the powers H^8 .. H^1,
// one reduction per eight blocks) interleaved with the AES rounds of the
// next eight. Counter mode and GCM encryption read one buffer and write
// another (or the same), and hand runs of sixteen blocks to the VAES
// kernels (AVX-512 or AVX2) when the CPU has them.
//
// Each function is compiled for the extensions it uses and called only
// after the run-time check (QsCpuFeatures); no table, branch or index
// depends on key or data.
#include <immintrin.h>

#include <cstring>

#include "crypto/QsAesCore.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsGhashReduce.h"

#define QS_TARGET_NI __attribute__((target("aes,pclmul,ssse3,sse4.1")))

namespace QsAesCore {

namespace {

QS_TARGET_NI inline __m128i Load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QS_TARGET_NI inline void Store(Byte* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

QS_TARGET_NI inline __m128i ByteSwap() { return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

struct TRoundKeys {
  __m128i k[15];
};

QS_TARGET_NI inline void LoadKeys(const Byte (*src)[16], int rounds, TRoundKeys& rk) {
  for (int i = 0; i <= rounds; ++i) rk.k[i] = Load(src[i]);
}

QS_TARGET_NI inline __m128i EncryptOne(const TRoundKeys& rk, int rounds, __m128i b) {
  b = _mm_xor_si128(b, rk.k[0]);
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, rk.k[r]);
  return _mm_aesenclast_si128(b, rk.k[rounds]);
}

QS_TARGET_NI inline __m128i DecryptOne(const TRoundKeys& rk, int rounds, __m128i b) {
  b = _mm_xor_si128(b, rk.k[0]);
  for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, rk.k[r]);
  return _mm_aesdeclast_si128(b, rk.k[rounds]);
}

template <int N>
QS_TARGET_NI inline void EncryptN(const TRoundKeys& rk, int rounds, __m128i* b) {
  for (int j = 0; j < N; ++j) b[j] = _mm_xor_si128(b[j], rk.k[0]);
  for (int r = 1; r < rounds; ++r)
    for (int j = 0; j < N; ++j) b[j] = _mm_aesenc_si128(b[j], rk.k[r]);
  for (int j = 0; j < N; ++j) b[j] = _mm_aesenclast_si128(b[j], rk.k[rounds]);
}

template <int N>
QS_TARGET_NI inline void DecryptN(const TRoundKeys& rk, int rounds, __m128i* b) {
  for (int j = 0; j < N; ++j) b[j] = _mm_xor_si128(b[j], rk.k[0]);
  for (int r = 1; r < rounds; ++r)
    for (int j = 0; j < N; ++j) b[j] = _mm_aesdec_si128(b[j], rk.k[r]);
  for (int j = 0; j < N; ++j) b[j] = _mm_aesdeclast_si128(b[j], rk.k[rounds]);
}

QS_TARGET_NI inline __m128i AddCounter(__m128i a, __m128i b, bool counter32) {
  return counter32 ? _mm_add_epi32(a, b) : _mm_add_epi64(a, b);
}


// ---- GHASH: 256-bit unreduced sums of products (lo, mid, hi parts).
struct TClmulSum {
  __m128i lo, mid, hi;
};

QS_TARGET_NI inline void ClmulAdd(TClmulSum& s, __m128i a, __m128i b) {
  s.lo = _mm_xor_si128(s.lo, _mm_clmulepi64_si128(a, b, 0x00));
  s.hi = _mm_xor_si128(s.hi, _mm_clmulepi64_si128(a, b, 0x11));
  s.mid = _mm_xor_si128(s.mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10)));
}

// A value as a register: Hi in the upper lane, Lo in the lower.
QS_TARGET_NI inline __m128i ToReg(const TGhashValue& v) {
  return _mm_set_epi64x(static_cast<long long>(v.Hi), static_cast<long long>(v.Lo));
}

// The reduction of GhashReduce on registers (see QsGhashReduce.h).
QS_TARGET_NI inline __m128i ReduceReg(const TClmulSum& s) { return GhashReduceSums(s.lo, s.mid, s.hi); }

QS_TARGET_NI inline TGhashValue FromReg(__m128i v) {
  return TGhashValue{static_cast<std::uint64_t>(_mm_extract_epi64(v, 1)), static_cast<std::uint64_t>(_mm_cvtsi128_si64(v))};
}

QS_TARGET_NI inline TGhashValue Reduce(const TClmulSum& s) { return FromReg(ReduceReg(s)); }

QS_TARGET_NI inline TGhashValue MulClmul(const TGhashValue& a, const TGhashValue& b) {
  TClmulSum s{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  ClmulAdd(s, ToReg(a), ToReg(b));
  return Reduce(s);
}

struct THashRegs {
  __m128i h[8];  // h[i] = H^(i+1)
};

QS_TARGET_NI inline void LoadHash(const TGhashKey& key, THashRegs& r) {
  for (int i = 0; i < 8; ++i) r.h[i] = ToReg(key.H[i]);
}

// acc := (acc ^ c[0]) H^n ^ c[1] H^(n-1) ^ ... ^ c[n-1] H, for n = N blocks
// already byte-swapped into registers.
template <int N>
QS_TARGET_NI inline void HashN(const THashRegs& hr, __m128i& acc, const __m128i* c) {
  TClmulSum s{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  ClmulAdd(s, _mm_xor_si128(c[0], acc), hr.h[N - 1]);
  for (int j = 1; j < N; ++j) ClmulAdd(s, c[j], hr.h[N - 1 - j]);
  acc = ReduceReg(s);
}

}  // namespace

QS_TARGET_NI std::uint32_t NiSubWord(std::uint32_t w) {
  // With four equal columns ShiftRows changes nothing, so AESENCLAST with a
  // zero round key is SubBytes of each copy.
  const __m128i v = _mm_set1_epi32(static_cast<int>(__builtin_bswap32(w)));
  const __m128i s = _mm_aesenclast_si128(v, _mm_setzero_si128());
  return __builtin_bswap32(static_cast<std::uint32_t>(_mm_cvtsi128_si32(s)));
}

QS_TARGET_NI void NiDecryptionKey(TAesKey& key) {
  Store(key.Dec[0], Load(key.Enc[key.Rounds]));
  for (int r = 1; r < key.Rounds; ++r) Store(key.Dec[r], _mm_aesimc_si128(Load(key.Enc[key.Rounds - r])));
  Store(key.Dec[key.Rounds], Load(key.Enc[0]));
}

QS_TARGET_NI void NiEncrypt(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks) {
  TRoundKeys rk;
  LoadKeys(key.Enc, key.Rounds, rk);
  __m128i b[8];
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    for (int j = 0; j < 8; ++j) b[j] = Load(in + 16 * j);
    EncryptN<8>(rk, key.Rounds, b);
    for (int j = 0; j < 8; ++j) Store(out + 16 * j, b[j]);
  }
  for (; blocks; --blocks, in += 16, out += 16) Store(out, EncryptOne(rk, key.Rounds, Load(in)));
  QsCryptoBytes::SecureZero(&rk, sizeof rk);
}

QS_TARGET_NI void NiDecrypt(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks) {
  TRoundKeys rk;
  LoadKeys(key.Dec, key.Rounds, rk);
  __m128i b[8];
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    for (int j = 0; j < 8; ++j) b[j] = Load(in + 16 * j);
    DecryptN<8>(rk, key.Rounds, b);
    for (int j = 0; j < 8; ++j) Store(out + 16 * j, b[j]);
  }
  for (; blocks; --blocks, in += 16, out += 16) Store(out, DecryptOne(rk, key.Rounds, Load(in)));
  QsCryptoBytes::SecureZero(&rk, sizeof rk);
}

// CBC encryption is serial: each block's input needs the previous
// ciphertext, so the time per block is the latency of its rounds. Only the
// AES instructions stay on that chain: the next plaintext block and the
// first round key are folded into the last round key of the current block
// (AESENCLAST ends by XORing its key), so the state leaves the last round as
// the next block's whitened input; the ciphertext itself comes from a second
// AESENCLAST beside it. Rounds is a constant, so the key stays in registers
// and the round loop is straight code.
template <int Rounds>
QS_TARGET_NI inline void EncryptCBCRounds(const TRoundKeys& rk, Byte* data, std::size_t blocks, __m128i& chain) {
  const __m128i first = rk.k[0], last = rk.k[Rounds], fold = _mm_xor_si128(last, first);
  __m128i x = _mm_xor_si128(_mm_xor_si128(Load(data), first), chain);
  for (; blocks; --blocks, data += 16) {
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r) x = _mm_aesenc_si128(x, rk.k[r]);
    const __m128i c = _mm_aesenclast_si128(x, last);
    Store(data, c);
    chain = c;
    if (blocks > 1) x = _mm_aesenclast_si128(x, _mm_xor_si128(fold, Load(data + 16)));
  }
}

QS_TARGET_NI void NiEncryptCBC(const TAesKey& key, Byte* data, std::size_t blocks, Byte* chain) {
  if (!blocks) return;
  TRoundKeys rk;
  LoadKeys(key.Enc, key.Rounds, rk);
  __m128i c = Load(chain);
  switch (key.Rounds) {
    case 10: EncryptCBCRounds<10>(rk, data, blocks, c); break;
    case 12: EncryptCBCRounds<12>(rk, data, blocks, c); break;
    default: EncryptCBCRounds<14>(rk, data, blocks, c); break;
  }
  Store(chain, c);
  QsCryptoBytes::SecureZero(&rk, sizeof rk);
}

QS_TARGET_NI void NiDecryptCBC(const TAesKey& key, Byte* data, std::size_t blocks, Byte* chain) {
  TRoundKeys rk;
  LoadKeys(key.Dec, key.Rounds, rk);
  __m128i prev = Load(chain), b[8], c[8];
  for (; blocks >= 8; blocks -= 8, data += 128) {
    for (int j = 0; j < 8; ++j) b[j] = c[j] = Load(data + 16 * j);
    DecryptN<8>(rk, key.Rounds, b);
    Store(data, _mm_xor_si128(b[0], prev));
    for (int j = 1; j < 8; ++j) Store(data + 16 * j, _mm_xor_si128(b[j], c[j - 1]));
    prev = c[7];
  }
  for (; blocks; --blocks, data += 16) {
    const __m128i ct = Load(data);
    Store(data, _mm_xor_si128(DecryptOne(rk, key.Rounds, ct), prev));
    prev = ct;
  }
  Store(chain, prev);
  QsCryptoBytes::SecureZero(&rk, sizeof rk);
}

namespace {

constexpr unsigned Vaes512 = QsCpuFeatures::cfVAES | QsCpuFeatures::cfAVX512F | QsCpuFeatures::cfAVX512BW;
constexpr unsigned Vaes256 = QsCpuFeatures::cfVAES | QsCpuFeatures::cfAVX2;

// The VAES kernels a run of blocks goes to: 512 (AVX-512), 256 (AVX2) when
// the CPU has their features and `extra`, and the run is at least one of
// their steps of 16 blocks; else 0 (the kernels here).
int VaesWidth(std::size_t blocks, unsigned extra) {
  if (blocks < 16) return 0;
  if (QsCpuFeatures::Has(Vaes512 | extra)) return 512;
  if (QsCpuFeatures::Has(Vaes256 | extra)) return 256;
  return 0;
}

}  // namespace

QS_TARGET_NI void NiCTR(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks, Byte* counter,
                        bool counter32, bool preIncrement) {
  if (const int width = VaesWidth(blocks, 0)) {
    const std::size_t n = blocks / 16 * 16;
    if (width == 512)
      VaesCTR(key, in, out, n, counter, counter32, preIncrement);
    else
      VaesAvx2CTR(key, in, out, n, counter, counter32, preIncrement);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
    if (!blocks) return;
  }
  TRoundKeys rk;
  LoadKeys(key.Enc, key.Rounds, rk);
  const int rounds = key.Rounds;
  const __m128i swap = ByteSwap();
  // The counter block reversed: its last 4 (or 8) bytes become the low
  // 32-bit (64-bit) lane, where additions wrap within the lane.
  __m128i ctr = _mm_shuffle_epi8(Load(counter), swap);
  const __m128i one = counter32 ? _mm_set_epi32(0, 0, 0, 1) : _mm_set_epi64x(0, 1);
  if (preIncrement) ctr = AddCounter(ctr, one, counter32);
  __m128i b[8], last[8];
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    // The input is read before the rounds (folded into the last round key),
    // well ahead of its use and of this step's stores.
    for (int j = 0; j < 8; ++j) {
      last[j] = _mm_xor_si128(Load(in + 16 * j), rk.k[rounds]);
      b[j] = _mm_xor_si128(_mm_shuffle_epi8(ctr, swap), rk.k[0]);
      ctr = AddCounter(ctr, one, counter32);
    }
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk.k[r]);
    for (int j = 0; j < 8; ++j) Store(out + 16 * j, _mm_aesenclast_si128(b[j], last[j]));
  }
  for (; blocks; --blocks, in += 16, out += 16) {
    const __m128i ks = EncryptOne(rk, rounds, _mm_shuffle_epi8(ctr, swap));
    ctr = AddCounter(ctr, one, counter32);
    Store(out, _mm_xor_si128(Load(in), ks));
  }
  if (preIncrement) ctr = counter32 ? _mm_sub_epi32(ctr, one) : _mm_sub_epi64(ctr, one);
  Store(counter, _mm_shuffle_epi8(ctr, swap));
  QsCryptoBytes::SecureZero(&rk, sizeof rk);
}

QS_TARGET_NI void NiGcmEncrypt(const TAesKey& key, const TGhashKey& hkey, const Byte* in, Byte* out,
                               std::size_t blocks, Byte* counter, TGhashValue& acc) {
  if (const int width = VaesWidth(blocks, QsCpuFeatures::cfVPCLMUL)) {
    const std::size_t n = blocks / 16 * 16;
    if (width == 512)
      VaesGcmEncrypt(key, hkey, in, out, n, counter, acc);
    else
      VaesAvx2GcmEncrypt(key, hkey, in, out, n, counter, acc);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
    if (!blocks) return;
  }
  TRoundKeys rk;
  LoadKeys(key.Enc, key.Rounds, rk);
  THashRegs hr;
  LoadHash(hkey, hr);
  const __m128i swap = ByteSwap();
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  __m128i ctr = _mm_shuffle_epi8(Load(counter), swap);
  __m128i b[8], prev[8], last[8];
  bool pending = false;
  const int rounds = key.Rounds;
  __m128i accReg = ToReg(acc);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    // The input is read first (folded into the last round key), well ahead
    // of its use and of this step's stores.
    for (int j = 0; j < 8; ++j) {
      last[j] = _mm_xor_si128(Load(in + 16 * j), rk.k[rounds]);
      ctr = _mm_add_epi32(ctr, one);
      b[j] = _mm_xor_si128(_mm_shuffle_epi8(ctr, swap), rk.k[0]);
    }
    // AES rounds of these eight blocks with the GHASH products of the
    // previous eight (one product per round).
    TClmulSum s{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    if (pending) prev[0] = _mm_xor_si128(prev[0], accReg);
    if (pending) {
#pragma GCC unroll 8
      for (int r = 1; r <= 8; ++r) {
        for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk.k[r]);
        ClmulAdd(s, prev[r - 1], hr.h[8 - r]);
      }
      for (int r = 9; r < rounds; ++r)
        for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk.k[r]);
    } else {
      for (int r = 1; r < rounds; ++r)
        for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk.k[r]);
    }
    if (pending) accReg = ReduceReg(s);
    for (int j = 0; j < 8; ++j) {
      const __m128i c = _mm_aesenclast_si128(b[j], last[j]);
      Store(out + 16 * j, c);
      prev[j] = _mm_shuffle_epi8(c, swap);
    }
    pending = true;
  }
  if (pending) HashN<8>(hr, accReg, prev);
  for (; blocks; --blocks, in += 16, out += 16) {
    ctr = _mm_add_epi32(ctr, one);
    const __m128i c = _mm_xor_si128(Load(in), EncryptOne(rk, rounds, _mm_shuffle_epi8(ctr, swap)));
    Store(out, c);
    const __m128i swapped = _mm_shuffle_epi8(c, swap);
    HashN<1>(hr, accReg, &swapped);
  }
  acc = FromReg(accReg);
  Store(counter, _mm_shuffle_epi8(ctr, swap));
  QsCryptoBytes::SecureZero(&rk, sizeof rk);
}

QS_TARGET_NI void ClmulPowers(TGhashKey& hkey) {
  for (int i = 1; i < 16; ++i) hkey.H[i] = MulClmul(hkey.H[i - 1], hkey.H[0]);
}

QS_TARGET_NI void GhashClmul(const TGhashKey& key, TGhashValue& acc, const Byte* data, std::size_t blocks) {
  if (const int width = VaesWidth(blocks, QsCpuFeatures::cfVPCLMUL)) {
    const std::size_t n = blocks / 16 * 16;
    if (width == 512)
      VaesGhash(key, acc, data, n);
    else
      VaesAvx2Ghash(key, acc, data, n);
    data += 16 * n;
    blocks -= n;
    if (!blocks) return;
  }
  THashRegs hr;
  LoadHash(key, hr);
  const __m128i swap = ByteSwap();
  __m128i c[8];
  __m128i accReg = ToReg(acc);
  for (; blocks >= 8; blocks -= 8, data += 128) {
    for (int j = 0; j < 8; ++j) c[j] = _mm_shuffle_epi8(Load(data + 16 * j), swap);
    HashN<8>(hr, accReg, c);
  }
  for (; blocks; --blocks, data += 16) {
    c[0] = _mm_shuffle_epi8(Load(data), swap);
    HashN<1>(hr, accReg, c);
  }
  acc = FromReg(accReg);
}

}  // namespace QsAesCore
