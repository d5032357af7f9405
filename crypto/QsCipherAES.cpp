// AES (FIPS 197) and its GCM hooks (SP 800-38D) on top of the AES cores.
//
// The path is chosen when a key is installed: AES-NI with PCLMULQDQ (eight
// blocks in flight, GHASH over precomputed powers of H, interleaved with the
// counter stream in GCM encryption; long counter and GCM runs on VAES with
// AVX2 or AVX-512 where the CPU has them) when QsCpuFeatures reports them,
// else the portable constant-time cores. Both paths give identical results;
// neither looks anything up by key or data. On the AES-NI path a GCM
// message into a separate output is read from its source by the kernels
// (ProcessBlocksFrom), never copied to the output first.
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
  // Portable GCM: the key stream of the counter block after J0, encrypted
  // in the same pass as J0 when a message starts (two blocks cost the
  // portable core little more than one), valid while AheadReady and the
  // counter still equals AheadAfter (J0).
  Byte Ahead[16];
  Byte AheadAfter[16];
  bool AheadReady;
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
  st.AheadReady = false;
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
        NiCTR(st.Key, data, data, blocks, IV.data(), false, false);
        return true;
      case brGcmEncrypt:
      case brGcmCounter:
      case brGcmHash: return ProcessBlocksFrom(run, data, data, blocks);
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
        const std::size_t ready = gcm && TakeAheadStream(stream) ? 1 : 0;
        for (std::size_t i = ready; i < n; ++i) {
          if (gcm) IncCounter();
          std::memcpy(stream + 16 * i, IV.data(), 16);
          if (!gcm) IncCounter();
        }
        SlicedEncrypt(st.Sliced, Rounds, stream + 16 * ready, stream + 16 * ready, n - ready);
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

bool TCipher_Rijndael::ProcessBlocksFrom(TBlockRun run, const Byte* source, Byte* dest, std::size_t blocks) {
  if (!HardwarePath) return false;
  TAesState& st = *State;
  switch (run) {
    case brGcmEncrypt: NiGcmEncrypt(st.Key, st.Hash, source, dest, blocks, IV.data(), st.Acc); return true;
    case brGcmCounter: NiCTR(st.Key, source, dest, blocks, IV.data(), true, true); return true;
    case brGcmHash: GhashClmul(st.Hash, st.Acc, source, blocks); return true;
    default: return false;
  }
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

bool TCipher_Rijndael::TakeAheadStream(Byte* out) {
  TAesState& st = *State;
  // The counter blocks are public (nonce and position), the comparison too.
  if (!st.AheadReady || Mode != cmGCM || std::memcmp(st.AheadAfter, IV.data(), 16) != 0) return false;
  st.AheadReady = false;
  IncCounter();
  std::memcpy(out, st.Ahead, 16);
  SecureZero(st.Ahead, sizeof st.Ahead);
  return true;
}

void TCipher_Rijndael::KeyStreamBlocks(Byte* out, std::size_t blocks, bool preIncrement) {
  const std::size_t ready = blocks && preIncrement && !HardwarePath && TakeAheadStream(out) ? 1 : 0;
  TSymmetricAlgorithm::KeyStreamBlocks(out + 16 * ready, blocks - ready, preIncrement);
}

void TCipher_Rijndael::StartGCM() {
  if (HardwarePath) {
    std::memcpy(Tag, IV.data(), 16);
    EncryptBlock(Tag, 0);
  } else {
    // E(K, J0) for the tag and E(K, J0 + 1) for the first counter block in
    // one pass of the portable core.
    TAesState& st = *State;
    Byte pair[32];
    std::memcpy(pair, IV.data(), 16);
    std::memcpy(pair + 16, IV.data(), 16);
    Store32BE(pair + 28, Load32BE(pair + 28) + 1);
    SlicedEncrypt(st.Sliced, Rounds, pair, pair, 2);
    std::memcpy(Tag, pair, 16);
    std::memcpy(st.Ahead, pair + 16, 16);
    std::memcpy(st.AheadAfter, IV.data(), 16);
    st.AheadReady = true;
    SecureZero(pair, sizeof pair);
  }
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
