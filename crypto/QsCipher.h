// The cipher classes: Blowfish (big- and little-endian block halves), AES
// (with GCM), DES, triple DES, CAST-128, RC2, RC4 and ChaCha20-Poly1305.
//
// Each class supplies its sizes, key schedule and block operations to the
// engine of TSymmetricAlgorithm. Key schedules are wiped by Burn, by a new
// key and on destruction. AES, GHASH, ChaCha20 and Poly1305 run in time
// independent of keys and data on every path (hardware instructions or the
// portable constant-time cores); DES, Blowfish, CAST-128, RC2 and RC4 are
// the classic table-driven legacy ciphers and are not.
#pragma once

#include <cstdint>

#include "crypto/QsSymmetricAlgorithm.h"

// The Blowfish state: P-array and S-boxes.
struct TBlowfishSchedule {
  std::uint32_t P[18];
  std::uint32_t S[4][256];
  void LoadInitial();
  // The standard key schedule: initial constants, key XOR, expansion.
  void Install(const Byte* key, std::size_t length);
  // XORs the key into P as big-endian words cycling over the key bytes.
  void XorKey(const Byte* key, std::size_t length);
  // Refills P and S with successive encryptions, XORing the salt words (if
  // any, cycling) into the block before each one.
  void Expand(const std::uint32_t* salt, std::size_t saltWords);
  void Encrypt(std::uint32_t& l, std::uint32_t& r) const;
  void Decrypt(std::uint32_t& l, std::uint32_t& r) const;
};

class TCipher_Blowfish : public TSymmetricAlgorithm {
 public:
  QS_DECLARE_CIPHER_CLASS()
  TCipher_Blowfish();
  ~TCipher_Blowfish() override;
  void EncryptBlock(Byte* block, std::size_t count) override;
  void DecryptBlock(Byte* block, std::size_t count) override;
  void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) override;
  void Burn() override;

 private:
  TBlowfishSchedule Sched;
};

// Blowfish with each block half read and written little-endian, plus the
// two key-expansion steps of bcrypt.
class TCipher_BlowfishLE : public TSymmetricAlgorithm {
 public:
  QS_DECLARE_CIPHER_CLASS()
  TCipher_BlowfishLE();
  ~TCipher_BlowfishLE() override;
  void EncryptBlock(Byte* block, std::size_t count) override;
  void DecryptBlock(Byte* block, std::size_t count) override;
  void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) override;
  void Burn() override;
  // XORs the key into P, then refills P and S by encryption from a zero block.
  void ExpandKeyXor(const TBytes& key);
  // The salted expansion; the salt length must be a positive multiple of 4
  // ("Invalid Initialization Vector" otherwise).
  void ExpandKeySalted(const TBytes& key, const TBytes& salt);

 private:
  TBlowfishSchedule Sched;
};

struct TAesState;

// AES. The key schedule, GHASH key and path are chosen at key installation:
// AES-NI with PCLMULQDQ when the CPU has them, else the portable
// constant-time cores (bitsliced AES, multiplication-based GHASH).
class TCipher_Rijndael : public TSymmetricAlgorithm {
 public:
  QS_DECLARE_CIPHER_CLASS()
  TCipher_Rijndael();
  ~TCipher_Rijndael() override;
  void EncryptBlock(Byte* block, std::size_t count) override;
  void DecryptBlock(Byte* block, std::size_t count) override;
  void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) override;
  void Burn() override;
  // In GCM the counter is the last 32 bits of the block (SP 800-38D inc32).
  void IncCounter() override;
  void InitGCM() override;
  void StartGCM() override;
  void GHashUpdate(const Byte* data, std::size_t count) override;
  void FinishGCM(std::uint64_t count) override;
  // In GCM: a 12-byte IV gives J0 = IV || 1; any other non-empty length is
  // hashed (SP 800-38D). Outside GCM the base rule applies.
  void SetIVBytes(const Byte* data, std::size_t count) override;
  // Whole-block runs of every mode on the chosen path.
  bool ProcessBlocks(TBlockRun run, Byte* data, std::size_t blocks) override;
  // The GCM steps from one buffer into another on the AES-NI path (answers
  // false on the portable one, whose messages are copied first).
  bool ProcessBlocksFrom(TBlockRun run, const Byte* source, Byte* dest, std::size_t blocks) override;
  bool HasBlocksFrom() const override { return HardwarePath; }
  // The base rule; a GCM message's first counter block takes the key stream
  // StartGCM computed ahead.
  void KeyStreamBlocks(Byte* out, std::size_t blocks, bool preIncrement) override;
  // True when the key in use runs on AES-NI/PCLMULQDQ.
  bool UsesAesNI() const { return HardwarePath; }

 private:
  void GhashBlocks(const Byte* data, std::size_t blocks);
  // Portable GCM: when the next counter block (the one after IV) is the one
  // StartGCM encrypted beside J0, advances the counter, writes its key
  // stream block to out and answers true (once per message); else false.
  bool TakeAheadStream(Byte* out);
  int Rounds = 0;
  bool HardwarePath = false;
  std::unique_ptr<TAesState> State;
};

class TCipher_1DES : public TSymmetricAlgorithm {
 public:
  QS_DECLARE_CIPHER_CLASS()
  TCipher_1DES();
  ~TCipher_1DES() override;
  void EncryptBlock(Byte* block, std::size_t count) override;
  void DecryptBlock(Byte* block, std::size_t count) override;
  void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) override;
  void Burn() override;

 protected:
  explicit TCipher_1DES(const TCipherSizes& sizes);
  // 16 rounds x 8 six-bit subkeys.
  struct TDESKeys {
    Byte K[16][8];
  };
  static void MakeSchedule(const Byte* key8, TDESKeys& enc, TDESKeys& dec);
  static void Crypt(std::uint32_t& l, std::uint32_t& r, const TDESKeys& keys);
  static void InitialPermutation(const Byte* in, std::uint32_t& l, std::uint32_t& r);
  static void FinalPermutation(std::uint32_t l, std::uint32_t r, Byte* out);
  TDESKeys Keys[6];  // DES: enc, dec; triple DES: enc/dec of K1, K2, K3
};

class TCipher_3DES : public TCipher_1DES {
 public:
  QS_DECLARE_CIPHER_CLASS()
  TCipher_3DES();
  void EncryptBlock(Byte* block, std::size_t count) override;
  void DecryptBlock(Byte* block, std::size_t count) override;
  void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) override;
};

class TCipher_Cast128 : public TSymmetricAlgorithm {
 public:
  QS_DECLARE_CIPHER_CLASS()
  TCipher_Cast128();
  ~TCipher_Cast128() override;
  void EncryptBlock(Byte* block, std::size_t count) override;
  void DecryptBlock(Byte* block, std::size_t count) override;
  void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) override;
  void Burn() override;
  int RoundCount() const { return Rounds; }

 private:
  int Rounds = 16;
  std::uint32_t Km[16];
  std::uint32_t Kr[16];
};

class TCipher_RC2 : public TSymmetricAlgorithm {
 public:
  QS_DECLARE_CIPHER_CLASS()
  TCipher_RC2();
  ~TCipher_RC2() override;
  void EncryptBlock(Byte* block, std::size_t count) override;
  void DecryptBlock(Byte* block, std::size_t count) override;
  void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) override;
  void Burn() override;
  // Effective key bits: fixed by the first key of the object (length x 8)
  // unless set before it.
  int EffectiveKeyBits = 0;

 private:
  std::uint16_t K[64];
};

class TCipher_RC4 : public TSymmetricAlgorithm {
 public:
  QS_DECLARE_CIPHER_CLASS()
  TCipher_RC4();
  ~TCipher_RC4() override;
  void EncryptBlock(Byte* block, std::size_t count) override;
  void DecryptBlock(Byte* block, std::size_t count) override;
  void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) override;
  void Burn() override;
  // Restores the key stream to its start (after the base rule).
  void ResetChain() override;
  int GetBlockSize() override { return 1; }

 private:
  Byte State[256];
  Byte InitialState[256];
  Byte I = 0, J = 0;
};

class TCipher_Chacha20Poly1305 : public TSymmetricAlgorithm {
 public:
  QS_DECLARE_CIPHER_CLASS()
  TCipher_Chacha20Poly1305();
  ~TCipher_Chacha20Poly1305() override;
  // One 64-byte key-stream block from the state in IV (block holds a copy).
  void EncryptBlock(Byte* block, std::size_t count) override;
  void DecryptBlock(Byte* block, std::size_t count) override;
  void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) override;
  void Burn() override;
  // Block counter (state word 12) + 1.
  void IncCounter() override;
  // Several blocks at a time (the multi-block kernels).
  void KeyStreamBlocks(Byte* out, std::size_t blocks, bool preIncrement) override;
  // Counter and AEAD runs of whole blocks; Poly1305 over whole runs. The
  // two-buffer form reads the source once and stores key stream XOR source
  // to dest (authenticating dest, or for brGcmHash the source).
  bool ProcessBlocks(TBlockRun run, Byte* data, std::size_t blocks) override;
  bool ProcessBlocksFrom(TBlockRun run, const Byte* source, Byte* dest, std::size_t blocks) override;
  bool HasBlocksFrom() const override { return true; }
  void StartGCM() override;
  void GHashUpdate(const Byte* data, std::size_t count) override;
  void FinishGCM(std::uint64_t count) override;
  // The first 12 bytes become the nonce; fewer raise "Invalid Initialization
  // Vector".
  void SetIVBytes(const Byte* data, std::size_t count) override;

 private:
  void PolyBlocks(const Byte* data, std::size_t count);
  std::uint64_t PolyH[3];  // accumulator, below 2^131
  std::uint64_t PolyR[2];  // clamped r
  std::uint64_t PolyS[2];  // s
  std::uint64_t PolyPow[4][5];  // r, r^2, r^3, r^4 in 26-bit limbs (for the AVX2 kernel)
  bool PolyPowReady = false;
  std::uint64_t PolyPow44[8][3];  // r .. r^8 in 44-bit limbs (for the IFMA kernel)
  bool PolyPow44Ready = false;
  // Key-stream blocks 0 and 1 of the message made in one two-block run
  // (StartGCM): block 0 gives the Poly1305 key and is wiped at once, block 1
  // serves the message's first block; PreparedValid tells whether it
  // belongs to the current key and nonce.
  alignas(16) Byte Prepared[2 * 64];
  bool PreparedValid = false;
};
