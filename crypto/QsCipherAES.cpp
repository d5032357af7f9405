// AES (FIPS 197) and its GCM hooks (SP 800-38D) on top of the AES cores.
//
// The path is chosen when a key is installed: AES-NI with PCLMULQDQ (eight
// blocks in flight, GHASH over precomputed powers of H, interleaved with the
// counter stream in GCM encryption) when QsCpuFeatures reports them, else the
// portable constant-time cores. Both paths give identical results; neither
// looks anything up by key or data.
#include <cstring>

#include "base/QsConsts.h"
#include "crypto/QsAesCore.h"
#include "crypto/QsCipher.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "rtl/Exceptions.h"

using namespace QsCryptoBytes;
using namespace QsAesCore;

QS_DEFINE_CIPHER_CLASS(TCipher_Rijndael);

// Everything derived from the key, in one allocation (wiped when burnt).
struct TAesState {
  TAesKey Key;
  TAesSlicedKey Sliced;
  TGhashKey Hash;
  TGhashValue Acc;
};

namespace {

const TCipherSizes AesSizes = {16, 256, 128, 64};

constexpr unsigned HardwareFeatures =
    QsCpuFeatures::cfAESNI | QsCpuFeatures::cfPCLMUL | QsCpuFeatures::cfSSSE3 | QsCpuFeatures::cfSSE41;

// Blocks of counter stream computed per portable step (the bitsliced core
// runs eight at once).
constexpr std::size_t PortableBatch = 8;

}  // namespace

TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(AesSizes), State(std::make_unique<TAesState>()) {
  std::memset(State.get(), 0, sizeof(TAesState));
}

TCipher_Rijndael::~TCipher_Rijndael() { SecureZero(State.get(), sizeof(TAesState)); }

void TCipher_Rijndael::Burn() {
  TSymmetricAlgorithm::Burn();
  SecureZero(State.get(), sizeof(TAesState));
}

void TCipher_Rijndael::InitKey(const Byte* key, std::size_t length, const Byte* ivSource) {
  CheckKeySize(length);
  HardwarePath = QsCpuFeatures::Has(HardwareFeatures);
  TAesState& st = *State;
  if (HardwarePath) {
    ExpandKey(key, length, st.Key, &NiSubWord);
    NiDecryptionKey(st.Key);
  } else {
    ExpandKey(key, length, st.Key, &SubWordCT);
    SliceKey(st.Key, st.Sliced);
  }
  Rounds = st.Key.Rounds;
  InitIV(ivSource);
}

void TCipher_Rijndael::EncryptBlock(Byte* block, std::size_t) {
  if (HardwarePath)
    NiEncrypt(State->Key, block, block, 1);
  else
    SlicedEncrypt(State->Sliced, Rounds, block, block, 1);
}

void TCipher_Rijndael::DecryptBlock(Byte* block, std::size_t) {
  if (HardwarePath)
    NiDecrypt(State->Key, block, block, 1);
  else
    SlicedDecrypt(State->Sliced, Rounds, block, block, 1);
}

bool TCipher_Rijndael::ProcessBlocks(TBlockRun run, Byte* data, std::size_t blocks) {
  TAesState& st = *State;
  if (HardwarePath) {
    switch (run) {
      case brEncryptECB: NiEncrypt(st.Key, data, data, blocks); return true;
      case brDecryptECB: NiDecrypt(st.Key, data, data, blocks); return true;
      case brEncryptCBC: NiEncryptCBC(st.Key, data, blocks, Chain.data()); return true;
      case brDecryptCBC: NiDecryptCBC(st.Key, data, blocks, Chain.data()); return true;
      case brCounter:
        // The counter is bytes 1..15 (big-endian); the kernel adds within the
        // last 64 bits, so a run that would carry out of them is left to the
        // engine's loop.
        if (Load64BE(&IV[8]) > ~std::uint64_t(0) - blocks) return false;
        NiCTR(st.Key, data, blocks, IV.data(), false, false);
        return true;
      case brGcmEncrypt: NiGcmEncrypt(st.Key, st.Hash, data, blocks, IV.data(), st.Acc); return true;
      case brGcmCounter: NiCTR(st.Key, data, blocks, IV.data(), true, true); return true;
      case brGcmHash: GhashClmul(st.Hash, st.Acc, data, blocks); return true;
    }
    return false;
  }
  switch (run) {
    case brEncryptECB: SlicedEncrypt(st.Sliced, Rounds, data, data, blocks); return true;
    case brDecryptECB:
      SlicedDecrypt(st.Sliced, Rounds, data, data, blocks);
      return true;
    case brDecryptCBC: {
      // Eight blocks at a time, keeping the ciphertext for the chaining.
      Byte saved[16 * PortableBatch];
      while (blocks) {
        const std::size_t n = blocks < PortableBatch ? blocks : PortableBatch;
        std::memcpy(saved, data, 16 * n);
        SlicedDecrypt(st.Sliced, Rounds, data, data, n);
        XorBytes(data, Chain.data(), 16);
        XorBytes(data + 16, saved, 16 * (n - 1));
        std::memcpy(Chain.data(), saved + 16 * (n - 1), 16);
        data += 16 * n;
        blocks -= n;
      }
      SecureZero(saved, sizeof saved);
      return true;
    }
    case brCounter:
    case brGcmEncrypt:
    case brGcmCounter: {
      const bool gcm = run != brCounter;
      Byte stream[16 * PortableBatch];
      while (blocks) {
        const std::size_t n = blocks < PortableBatch ? blocks : PortableBatch;
        for (std::size_t i = 0; i < n; ++i) {
          if (gcm) IncCounter();
          std::memcpy(stream + 16 * i, IV.data(), 16);
          if (!gcm) IncCounter();
        }
        SlicedEncrypt(st.Sliced, Rounds, stream, stream, n);
        XorBytes(data, stream, 16 * n);
        if (run == brGcmEncrypt) GhashPortable(st.Hash, st.Acc, data, n);
        data += 16 * n;
        blocks -= n;
      }
      SecureZero(stream, sizeof stream);
      return true;
    }
    case brGcmHash:
      GhashPortable(st.Hash, st.Acc, data, blocks);
      return true;
    case brEncryptCBC:
      return false;
  }
  return false;
}

// ---------------------------------------------------------------- GCM

void TCipher_Rijndael::IncCounter() {
  if (Mode != cmGCM) {
    TSymmetricAlgorithm::IncCounter();
    return;
  }
  Store32BE(&IV[12], Load32BE(&IV[12]) + 1);
}

void TCipher_Rijndael::GhashBlocks(const Byte* data, std::size_t blocks) {
  if (HardwarePath)
    GhashClmul(State->Hash, State->Acc, data, blocks);
  else
    GhashPortable(State->Hash, State->Acc, data, blocks);
}

void TCipher_Rijndael::InitGCM() {
  CheckInitialized();
  Byte h[16] = {};
  EncryptBlock(h, 0);
  TGhashKey& hk = State->Hash;
  hk.H[0].Hi = Load64BE(h);
  hk.H[0].Lo = Load64BE(h + 8);
  SecureZero(h, sizeof h);
  if (HardwarePath) ClmulPowers(hk);
  State->Acc = TGhashValue{0, 0};
}

void TCipher_Rijndael::GHashUpdate(const Byte* data, std::size_t count) {
  Byte block[16] = {};
  std::memcpy(block, data, count < 16 ? count : 16);
  GhashBlocks(block, 1);
}

void TCipher_Rijndael::StartGCM() {
  std::memcpy(Tag, IV.data(), 16);
  EncryptBlock(Tag, 0);
  State->Acc = TGhashValue{0, 0};
  const std::size_t whole = AAD.size() / 16;
  if (whole) GhashBlocks(AAD.data(), whole);
  if (AAD.size() % 16) GHashUpdate(AAD.data() + 16 * whole, AAD.size() % 16);
}

void TCipher_Rijndael::FinishGCM(std::uint64_t count) {
  Byte lengths[16];
  Store64BE(lengths, static_cast<std::uint64_t>(AAD.size()) * 8);
  Store64BE(lengths + 8, count * 8);
  GhashBlocks(lengths, 1);
  Store64BE(Tag, Load64BE(Tag) ^ State->Acc.Hi);
  Store64BE(Tag + 8, Load64BE(Tag + 8) ^ State->Acc.Lo);
  State->Acc = TGhashValue{0, 0};
}

void TCipher_Rijndael::SetIVBytes(const Byte* data, std::size_t count) {
  if (Mode != cmGCM) {
    TSymmetricAlgorithm::SetIVBytes(data, count);
    return;
  }
  if (count == 0) throw Exception(QsConsts::sinvalidiv);
  if (count == 12) {
    std::memcpy(IV.data(), data, 12);
    Store32BE(&IV[12], 1);
    return;
  }
  // Any other length: J0 = GHASH(IV zero-padded || 0^64 || bit length).
  CheckInitialized();
  State->Acc = TGhashValue{0, 0};
  const std::size_t whole = count / 16;
  if (whole) GhashBlocks(data, whole);
  if (count % 16) GHashUpdate(data + 16 * whole, count % 16);
  Byte lengths[16] = {};
  Store64BE(lengths + 8, static_cast<std::uint64_t>(count) * 8);
  GhashBlocks(lengths, 1);
  Store64BE(IV.data(), State->Acc.Hi);
  Store64BE(IV.data() + 8, State->Acc.Lo);
  State->Acc = TGhashValue{0, 0};
}
