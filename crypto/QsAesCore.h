// The AES and GHASH cores behind TCipher_Rijndael: the AES-NI/PCLMULQDQ
// kernels, the VAES/VPCLMULQDQ ones (AVX2 and AVX-512) they hand long runs
// to, and the portable constant-time ones (bitsliced AES, GHASH by integer
// multiplication with masked operands).
//
// Guarantees: every routine here runs in time independent of the key, the
// data and the hash key: no branch and no memory index depends on a secret
// (the portable ones included). The kernels of the Ni/Clmul families may be
// called only when QsCpuFeatures::Has(cfAESNI | cfPCLMUL | cfSSSE3 |
// cfSSE41) holds. Round keys are kept in the byte order of FIPS 197.
// GHASH values are held as two 64-bit words, Hi = bytes 0..7 and Lo = bytes
// 8..15 read big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QsAesCore {

using Byte = std::uint8_t;

// Expanded key: encryption round keys, and for AES-NI the decryption round
// keys (reverse order, inner ones through InvMixColumns).
struct TAesKey {
  alignas(16) Byte Enc[15][16];
  alignas(16) Byte Dec[15][16];
  int Rounds;
};

// The bitsliced form of the encryption round keys for the portable core:
// the eight-block planes, and the same round keys laid out for the one- and
// two-block forms (see QsAesPortable.cpp).
struct TAesSlicedKey {
  alignas(16) std::uint64_t Planes[15][8][2];
  std::uint64_t One[15][2];
  std::uint64_t Pair[15][4];
};

// A GHASH element (see the head comment).
struct TGhashValue {
  std::uint64_t Hi, Lo;
};

// Powers H^1 .. H^16 of the hash key (the portable code uses H^1 only).
struct TGhashKey {
  TGhashValue H[16];
};

// ---- portable, constant-time
// The S-box of one byte, computed (x^254 and the affine map), no table.
Byte SubByteCT(Byte x);
// FIPS 197 key expansion of a 16/24/32-byte key into key.Enc and
// key.Rounds, with the given SubWord (S-box on each byte of a big-endian
// word).
void ExpandKey(const Byte* userKey, std::size_t length, TAesKey& key, std::uint32_t (*subWord)(std::uint32_t));
std::uint32_t SubWordCT(std::uint32_t w);
void SliceKey(const TAesKey& key, TAesSlicedKey& sliced);
// ECB over blocks whole blocks (in and out may be the same).
void SlicedEncrypt(const TAesSlicedKey& key, int rounds, const Byte* in, Byte* out, std::size_t blocks);
void SlicedDecrypt(const TAesSlicedKey& key, int rounds, const Byte* in, Byte* out, std::size_t blocks);
// out := the reduction of the 256-bit carry-less product x3:x2:x1:x0 of two
// values as held here.
void GhashReduce(std::uint64_t x3, std::uint64_t x2, std::uint64_t x1, std::uint64_t x0, TGhashValue& out);
// a := a * b in GF(2^128) with GCM's bit order.
void GhashMulPortable(TGhashValue& a, const TGhashValue& b);
// acc := (acc ^ X1) * H ... over blocks 16-byte blocks.
void GhashPortable(const TGhashKey& key, TGhashValue& acc, const Byte* data, std::size_t blocks);

// ---- AES-NI / PCLMULQDQ (see the head comment for when they may be called)
std::uint32_t NiSubWord(std::uint32_t w);
// key.Dec from key.Enc.
void NiDecryptionKey(TAesKey& key);
void NiEncrypt(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks);
void NiDecrypt(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks);
// CBC over whole blocks in place; chain holds the previous ciphertext block
// and is updated.
void NiEncryptCBC(const TAesKey& key, Byte* data, std::size_t blocks, Byte* chain);
void NiDecryptCBC(const TAesKey& key, Byte* data, std::size_t blocks, Byte* chain);
// Counter mode over whole blocks from in to out (the same buffer, or two
// that do not overlap): the counter is the last 32 bits of the block
// (counter32, wrapping) or the last 64 bits (the caller makes sure they do
// not wrap within the call); counter is advanced past the blocks used.
// preIncrement: the counter is advanced before each block. Long runs go to
// the VAES kernels below when QsCpuFeatures reports their features.
void NiCTR(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks, Byte* counter, bool counter32,
           bool preIncrement);
// The same on VAES with AVX-512 (cfVAES | cfAVX512F | cfAVX512BW) for a
// multiple of 16 blocks, and on VAES with AVX2 (cfVAES | cfAVX2) for a
// multiple of 16 blocks.
void VaesCTR(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks, Byte* counter, bool counter32,
             bool preIncrement);
void VaesAvx2CTR(const TAesKey& key, const Byte* in, Byte* out, std::size_t blocks, Byte* counter, bool counter32,
                 bool preIncrement);
// GCM encryption of whole blocks from in to out (as for NiCTR; counter32,
// pre-increment) with the GHASH of the ciphertext folded into acc,
// interleaved. Long runs go to the VAES kernels below when QsCpuFeatures
// reports their features.
void NiGcmEncrypt(const TAesKey& key, const TGhashKey& hkey, const Byte* in, Byte* out, std::size_t blocks,
                  Byte* counter, TGhashValue& acc);
// GCM encryption of a multiple of 16 blocks on VAES/VPCLMULQDQ, sixteen
// blocks per step with GHASH over H^16..H^1 and one reduction per step; same
// contract as NiGcmEncrypt. VaesGcmEncrypt for cfVAES | cfVPCLMUL |
// cfAVX512F | cfAVX512BW (four blocks per register), VaesAvx2GcmEncrypt
// for cfVAES | cfVPCLMUL | cfAVX2 (two blocks per register).
void VaesGcmEncrypt(const TAesKey& key, const TGhashKey& hkey, const Byte* in, Byte* out, std::size_t blocks,
                    Byte* counter, TGhashValue& acc);
void VaesAvx2GcmEncrypt(const TAesKey& key, const TGhashKey& hkey, const Byte* in, Byte* out, std::size_t blocks,
                        Byte* counter, TGhashValue& acc);
// GHASH of a multiple of 16 blocks into acc on VPCLMULQDQ (the features of
// VaesGcmEncrypt and VaesAvx2GcmEncrypt respectively); GhashClmul hands its
// long runs over.
void VaesGhash(const TGhashKey& hkey, TGhashValue& acc, const Byte* data, std::size_t blocks);
void VaesAvx2Ghash(const TGhashKey& hkey, TGhashValue& acc, const Byte* data, std::size_t blocks);
// hkey.H[1..15] from hkey.H[0].
void ClmulPowers(TGhashKey& hkey);
void GhashClmul(const TGhashKey& key, TGhashValue& acc, const Byte* data, std::size_t blocks);

}  // namespace QsAesCore
