// TSymmetricAlgorithm: the base of every cipher and the engine that runs a
// cipher's block operation over a buffer in ECB, CBC, CTR or GCM mode.
//
// A cipher class supplies its sizes, key schedule and block operations (and,
// for authenticated encryption, the GCM hooks); key and IV handling,
// chaining, the counter, the tag check and the interface object live here.
// Guarantees:
// - GCM decryption authenticates the whole message first and compares the
//   tag in constant time; on a mismatch no plaintext is produced, the output
//   range is zeroed and "Encrypted data is corrupt" is raised.
// - GCM message and AAD lengths are counted in 64 bits.
// - GenerateKey and GenerateIV draw their bytes from the operating system.
// - An IV set before the key is kept: SetKey applies it again after the key
//   schedule (the key installation itself starts from a wiped IV).
// - Whole blocks go to the class's bulk routines (ProcessBlocks) when it has
//   them, so hardware paths can keep several blocks in flight; a GCM
//   message into a separate output reads its source once when the class
//   has two-buffer routines (ProcessBlocksFrom).
// - Key schedules, IV, chaining and work blocks are wiped by Burn, by a new
//   key and on destruction.
// Cipher objects have no lock: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/QsCryptoTransformIntf.h"
#include "rtl/RtlTypes.h"

enum TCipherMode : std::uint8_t { cmECB, cmCBC, cmCTR, cmGCM };
enum TPaddingMode : std::uint8_t { pmNone, pmPKCS7, pmZeros };

// Legal key lengths in bits: MinSize + k * SkipSize up to MaxSize (only
// MinSize when SkipSize is 0).
class TKeySizes {
 public:
  int MaxSize = 0;
  int MinSize = 0;
  int SkipSize = 0;
  bool IsValid(int bits) const;
};

class TSymmetricAlgorithm;

// The whole-block steps of the modes a class may run in bulk (see
// ProcessBlocks).
enum TBlockRun : std::uint8_t {
  brEncryptECB,   // each block encrypted
  brDecryptECB,   // each block decrypted
  brEncryptCBC,   // CBC from the chaining register, which ends as the last ciphertext block
  brDecryptCBC,   // likewise, decrypting
  brCounter,      // CTR: key stream of the counter, advanced after each block
  brGcmEncrypt,   // per block: advance the counter, XOR its key stream, authenticate the ciphertext
  brGcmCounter,   // per block: advance the counter, XOR its key stream
  brGcmHash,      // per block: authenticate it (GHashUpdate)
};

struct TCipherClassInfo {
  const char* ClassName;
  std::unique_ptr<TSymmetricAlgorithm> (*Create)();
};
using TCipherClass = const TCipherClassInfo*;

// What a cipher class reports about itself (its GetSizes).
struct TCipherSizes {
  int BlockSize;  // bytes
  int MaxKeyBits;
  int MinKeyBits;
  int SkipKeyBits;
};

class TSymmetricAlgorithm : public ICryptoTransform {
 public:
  explicit TSymmetricAlgorithm(const TCipherSizes& sizes);
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;
  ~TSymmetricAlgorithm() override;

  virtual TCipherClass ClassType() const = 0;
  const char* ClassName() const { return ClassType()->ClassName; }

  // ---- virtual operations (hooks of the engine)
  // Advances the counter block: the last BlockSize - 1 bytes of IV as a
  // big-endian number (byte 0 never changes).
  virtual void IncCounter();
  virtual void InitGCM() {}
  virtual void StartGCM() {}
  // Authenticates count bytes of ciphertext (at most one block).
  virtual void GHashUpdate(const Byte* data, std::size_t count);
  // Completes the tag of a message of count bytes.
  virtual void FinishGCM(std::uint64_t count);
  // Chaining register := IV.
  virtual void ResetChain();
  // Encrypts one block in place; count 0 means a whole block, otherwise the
  // number of bytes to process (only keystream ciphers use it).
  virtual void EncryptBlock(Byte* block, std::size_t count) = 0;
  virtual void DecryptBlock(Byte* block, std::size_t count) = 0;
  // Installs a key and then the IV (see InitIV).
  virtual void InitKey(const Byte* key, std::size_t length, const Byte* ivSource) = 0;
  // Clears the initialised flag and zeroes IV, chaining register, work block,
  // tag and key schedule.
  virtual void Burn();
  int GetBlockSize() override { return BlockSize; }
  // A random IV of BlockSize bytes / key of KeySize bytes from the OS.
  virtual void GenerateIV();
  virtual void GenerateKey();
  // Sets the IV from count bytes (see the class rules).
  virtual void SetIVBytes(const Byte* data, std::size_t count);
  // Writes blocks (at most StreamBlocks) consecutive key-stream blocks of
  // the counter mode to out: each is the encrypted counter block, the
  // counter advancing before (preIncrement) or after each block. Classes
  // that can compute several blocks at once override it.
  virtual void KeyStreamBlocks(Byte* out, std::size_t blocks, bool preIncrement);
  static constexpr std::size_t StreamBlocks = 4;
  // Runs blocks whole blocks of one mode step in place, with the same result
  // as the engine's block-by-block loop; answers false (doing nothing) when
  // the class has no bulk routine for it, and the engine runs its loop.
  virtual bool ProcessBlocks(TBlockRun run, Byte* data, std::size_t blocks);
  // The GCM steps (brGcmEncrypt, brGcmCounter, brGcmHash) from source into a
  // separate dest that does not overlap it, with the result ProcessBlocks
  // would leave in dest had source been copied there first; brGcmHash reads
  // source and leaves dest alone. Answers false (doing nothing) when the
  // class has no such routine.
  virtual bool ProcessBlocksFrom(TBlockRun run, const Byte* source, Byte* dest, std::size_t blocks);
  // True when ProcessBlocksFrom serves the GCM steps: a GCM message into a
  // separate output is then never copied first.
  virtual bool HasBlocksFrom() const { return false; }

  // ---- operations
  // Installs a key; an IV set while the object had no key is applied again
  // afterwards, otherwise the IV is zero (callers set it after the key).
  void SetKey(const TBytes& key);
  void SetKey(const Byte* key, std::size_t length);
  void SetIV(const TBytes& iv);
  void SetIVRange(const TBytes& buffer, int offset, int count) override;
  void SetMode(TCipherMode mode);
  TCipherMode GetMode() const { return Mode; }
  // The tag of the last GCM message (raises "GCM mode must be used" outside
  // GCM).
  TBytes GetTag() const;
  // The tag a GCM decryption must match (exactly 16 bytes to pass).
  void SetTag(const TBytes& buffer, int offset, int count);
  void SetTag(const TBytes& tag) { SetTag(tag, 0, static_cast<int>(tag.size())); }
  // Transform count bytes of source into dest: the same buffer, or any two
  // ranges (overlapping ones as if source were copied to dest first). A GCM
  // message into a separate, non-overlapping output goes through in one pass
  // when the class has ProcessBlocksFrom; otherwise source is copied to dest
  // and transformed in place.
  void Encrypt(const void* source, void* dest, std::size_t count);
  void Decrypt(const void* source, void* dest, std::size_t count);
  void EncryptRange(const TBytes& input, int inputOffset, int inputCount, TBytes& output, int outputOffset);
  void DecryptRange(const TBytes& input, int inputOffset, int inputCount, TBytes& output, int outputOffset);
  void EncryptAndResetChain(void* buffer, std::size_t count);
  // Choose the direction of the interface methods and hand out the object.
  // The returned reference takes part in the object's reference count: hold
  // an object through RefPtr (MakeRef) when using these, never through a
  // unique_ptr.
  RefPtr<ICryptoTransform> CreateEncryptor();
  RefPtr<ICryptoTransform> CreateDecryptor();
  bool IsValidKeySize(int bits) const { return KeySizes.IsValid(bits); }
  bool IsInitialized() const { return Initialized; }

  // ---- ICryptoTransform
  void TransformInPlace(TBytes& buffer, int offset, int count) override;
  int TransformBlock(const TBytes& input, int inputOffset, int inputCount, TBytes& output,
                     int outputOffset) override;
  void TransformFinalBlock(TBytes& buffer, int offset, int count) override;

  TPaddingMode Padding = pmNone;  // kept for callers; the engine does not add padding
  TKeySizes KeySizes;
  int KeySize;                    // bytes: MaxSize / 8, then the length of the last key
  const int BlockSize;            // bytes
  TBytes AAD;                     // additional authenticated data of the next GCM message
  TBytes IV;                      // IV; the counter block in CTR and GCM

 protected:
  // Burn, then raise the key-size message unless length bytes are legal.
  void CheckKeySize(std::size_t length);
  // Installs the IV after a new key schedule: encrypts IV in place when
  // source is null, copies BlockSize bytes from a different source; then
  // chaining := IV, marks the key installed and prepares GCM.
  void InitIV(const Byte* source);
  void CheckInitialized() const;

  TCipherMode Mode = cmCBC;
  bool Initialized = false;
  TBytes Chain;
  TBytes Work;
  TBytes Stream;  // StreamBlocks blocks of key stream
  Byte Tag[16] = {};
  TBytes ExpectedTag;
  TBytes PendingIV;  // an IV set while no key was installed, applied by SetKey

 private:
  void Process(Byte* data, std::size_t count, bool encrypt);
  void ProcessCBC(Byte* data, std::size_t count, bool encrypt);
  void Transform(const Byte* source, Byte* dest, std::size_t count, bool encrypt);
  // GCM from source into data: source == data (in place) or apart.
  void ProcessGCM(const Byte* source, Byte* data, std::size_t count, bool encrypt);
  bool GcmBlocks(TBlockRun run, const Byte* source, Byte* data, std::size_t blocks);
  void CounterStream(Byte* data, std::size_t count, bool preIncrement, bool authenticate);
  void RangeTransform(const TBytes& input, int inputOffset, int inputCount, TBytes& output,
                      int outputOffset, bool encrypt);
  bool EncryptDirection = true;
};

template <class T>
std::unique_ptr<TSymmetricAlgorithm> CreateCipherInstance() {
  return std::make_unique<T>();
}

#define QS_DECLARE_CIPHER_CLASS()          \
  static const TCipherClassInfo ClassInfo; \
  TCipherClass ClassType() const override { return &ClassInfo; }

#define QS_DEFINE_CIPHER_CLASS(T) const TCipherClassInfo T::ClassInfo = {#T, &CreateCipherInstance<T>}
