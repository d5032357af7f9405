// The cipher engine: key and IV installation, the four modes and the
// interface methods shared by every cipher class.
#include "crypto/QsSymmetricAlgorithm.h"

#include <algorithm>
#include <cstring>

#include "base/QsConsts.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsRNG.h"
#include "rtl/Exceptions.h"

using namespace QsCryptoBytes;

namespace {
// Raised by GetTag outside GCM.
const char* const SGCMModeMustBeUsed = "GCM mode must be used";
}  // namespace

// Sizes are in bits. With a minimum of 128, a maximum of 256 and a step of 64, 192 passes and 160
// fails (32 % 64 is not 0). A step of 0 admits the minimum alone, whatever the maximum.
bool TKeySizes::IsValid(int bits) const {
  if (bits < MinSize || bits > MaxSize) return false;
  if (SkipSize == 0) return bits == MinSize;
  return (bits - MinSize) % SkipSize == 0;
}

// KeySize is in bytes and starts at the longest key, which is what GenerateKey produces until
// SetKey records another length. The registers get their full size here, and later code copies
// whole blocks into them without checking.
TSymmetricAlgorithm::TSymmetricAlgorithm(const TCipherSizes& sizes)
    : KeySize(sizes.MaxKeyBits / 8), BlockSize(sizes.BlockSize) {
  KeySizes.MaxSize = sizes.MaxKeyBits;
  KeySizes.MinSize = sizes.MinKeyBits;
  KeySizes.SkipSize = sizes.SkipKeyBits;
  IV.assign(static_cast<std::size_t>(BlockSize), 0);
  Chain.assign(static_cast<std::size_t>(BlockSize), 0);
  Work.assign(static_cast<std::size_t>(BlockSize), 0);
  Stream.assign(StreamBlocks * static_cast<std::size_t>(BlockSize), 0);
}

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  // Derived classes wipe their own key schedules; this wipes the rest.
  SecureZero(IV.data(), IV.size());
  SecureZero(Chain.data(), Chain.size());
  SecureZero(Work.data(), Work.size());
  SecureZero(Stream.data(), Stream.size());
  SecureZero(Tag, sizeof Tag);
  SecureZero(PendingIV.data(), PendingIV.size());
}

// Counts big-endian from the last byte and stops at the first byte that does not wrap: an ending
// of 00 FF becomes 01 00. Byte 0 is never changed, so the carry out of byte 1 is dropped.
void TSymmetricAlgorithm::IncCounter() {
  for (int i = BlockSize - 1; i >= 1; --i)
    if (++IV[static_cast<std::size_t>(i)] != 0) break;
}

void TSymmetricAlgorithm::GHashUpdate(const Byte*, std::size_t) {}
// False means that no block was handled, and the caller then runs its own block loop. An
// implementation that returns true must have done all blocks and left Chain or IV advanced,
// because the callers carry on with the tail from there.
bool TSymmetricAlgorithm::ProcessBlocks(TBlockRun, Byte*, std::size_t) { return false; }
bool TSymmetricAlgorithm::ProcessBlocksFrom(TBlockRun, const Byte*, Byte*, std::size_t) { return false; }
void TSymmetricAlgorithm::FinishGCM(std::uint64_t) {}

// Rewinds the chaining register only. Counter mode advances IV itself, so this does not take it
// back to the first counter value.
void TSymmetricAlgorithm::ResetChain() { Chain = IV; }

// Leaves the object unusable until a key is installed again, since Process checks Initialized.
// Mode and KeySize survive.
void TSymmetricAlgorithm::Burn() {
  Initialized = false;
  SecureZero(IV.data(), IV.size());
  SecureZero(Chain.data(), Chain.size());
  SecureZero(Work.data(), Work.size());
  SecureZero(Stream.data(), Stream.size());
  SecureZero(Tag, sizeof Tag);
  Wipe(PendingIV);
}

// Goes through SetIV, so an IV generated before the key is kept as pending and put in place by
// SetKey.
void TSymmetricAlgorithm::GenerateIV() {
  TBytes iv(static_cast<std::size_t>(BlockSize));
  QsRNG::OSRandomBytes(iv.data(), iv.size());
  SetIV(iv);
}

void TSymmetricAlgorithm::GenerateKey() {
  TBytes key(static_cast<std::size_t>(KeySize));
  QsRNG::OSRandomBytes(key.data(), key.size());
  SetKey(key);
  SecureZero(key.data(), key.size());
}

// A cipher with block size 1 may be given an empty IV, which changes nothing. An IV shorter than
// the block replaces the leading bytes and leaves the others as they were. Chain is reloaded, so
// the next CBC data starts a new chain.
void TSymmetricAlgorithm::SetIVBytes(const Byte* data, std::size_t count) {
  if (GetBlockSize() == 1 && count == 0) return;
  if (count == 0 || count > static_cast<std::size_t>(BlockSize)) throw Exception(QsConsts::sinvalidiv);
  std::memcpy(IV.data(), data, count);
  Chain = IV;
}

void TSymmetricAlgorithm::SetKey(const TBytes& key) { SetKey(key.data(), key.size()); }

void TSymmetricAlgorithm::SetKey(const Byte* key, std::size_t length) {
  TBytes pending;
  // The pending IV is moved out first because Burn, called from CheckKeySize, wipes PendingIV.
  pending.swap(PendingIV);
  KeySize = static_cast<int>(length);
  try {
    InitKey(key, length, IV.data());
    // An IV given before the key would otherwise be lost to the wipe that
    // starts every key installation.
    if (!pending.empty()) SetIVBytes(pending.data(), pending.size());
  } catch (...) {
    // The local copy has to be wiped on this path too, as the wipe after the block is skipped by
    // the rethrow.
    SecureZero(pending.data(), pending.size());
    throw;
  }
  SecureZero(pending.data(), pending.size());
}

void TSymmetricAlgorithm::SetIV(const TBytes& iv) { SetIVRange(iv, 0, static_cast<int>(iv.size())); }

void TSymmetricAlgorithm::SetIVRange(const TBytes& buffer, int offset, int count) {
  QsCryptoTransformIntf::CheckRange(buffer.size(), offset, count);
  const Byte* data = buffer.data() + offset;
  // Validation comes first: if the length is refused, the exception leaves PendingIV as it was.
  // With a key installed the IV is in force at once and nothing stays pending; otherwise a copy
  // waits for SetKey.
  SetIVBytes(data, static_cast<std::size_t>(count));
  SecureZero(PendingIV.data(), PendingIV.size());
  if (Initialized || count == 0)
    PendingIV.clear();
  else
    PendingIV.assign(data, data + count);
}

// GCM needs a block size divisible by 16, so a cipher with 8-byte blocks is refused. With a key
// installed InitGCM runs here; without one, InitIV runs it later. Mode is assigned last, so an
// exception keeps the former mode.
void TSymmetricAlgorithm::SetMode(TCipherMode mode) {
  if (mode == Mode) return;
  if (mode == cmGCM) {
    if (BlockSize % 16 != 0) throw Exception(QsConsts::sgcmcannotbeused);
    if (Initialized) InitGCM();
  }
  Mode = mode;
}

TBytes TSymmetricAlgorithm::GetTag() const {
  if (Mode != cmGCM) throw Exception(SGCMModeMustBeUsed);
  return TBytes(Tag, Tag + sizeof Tag);
}

// Must be called before decrypting in GCM. The length is not checked here; one that differs from
// the size of Tag makes the decryption fail.
void TSymmetricAlgorithm::SetTag(const TBytes& buffer, int offset, int count) {
  QsCryptoTransformIntf::CheckRange(buffer.size(), offset, count);
  ExpectedTag.assign(buffer.begin() + offset, buffer.begin() + offset + count);
}

// The old state is wiped before the new length is judged, so a rejected key leaves the cipher
// without any key rather than with the former one.
void TSymmetricAlgorithm::CheckKeySize(std::size_t length) {
  Initialized = false;
  Burn();
  // The bound is tested before the multiplication so that a huge length cannot wrap to a valid
  // one: 0x20000010 * 8 cut to 32 bits would be 128.
  if (length > 0x10000000u || !KeySizes.IsValid(static_cast<int>(length * 8)))
    throw Exception(FormatStr(QsConsts::sinvalidkeysize, ClassName(), KeySizes.MinSize / 8, KeySizes.MaxSize / 8));
}

// A null source makes the IV by encrypting what the register holds, so the key schedule must be
// ready by then. A pointer to the register itself keeps it as it is; any other source must supply
// a full block.
void TSymmetricAlgorithm::InitIV(const Byte* source) {
  if (source == nullptr)
    EncryptBlock(IV.data(), 0);
  else if (source != IV.data())
    std::memcpy(IV.data(), source, IV.size());
  Chain = IV;
  Initialized = true;
  if (Mode == cmGCM) InitGCM();
}

void TSymmetricAlgorithm::CheckInitialized() const {
  if (!Initialized) throw Exception(FormatStr(QsConsts::snotinitialized, ClassName()));
}

void TSymmetricAlgorithm::Encrypt(const void* source, void* dest, std::size_t count) {
  Transform(static_cast<const Byte*>(source), static_cast<Byte*>(dest), count, true);
}

void TSymmetricAlgorithm::Decrypt(const void* source, void* dest, std::size_t count) {
  Transform(static_cast<const Byte*>(source), static_cast<Byte*>(dest), count, false);
}

// Works in place after a memmove, which copes with overlap. Only GCM with separate buffers and a
// two-buffer block routine skips the copy. On the copying path dest is already overwritten when
// Process finds that no key is set.
void TSymmetricAlgorithm::Transform(const Byte* source, Byte* dest, std::size_t count, bool encrypt) {
  if (source != dest && count) {
    const auto s = reinterpret_cast<std::uintptr_t>(source), d = reinterpret_cast<std::uintptr_t>(dest);
    // Touching ranges count as apart: with 16 bytes at 100, a dest of 116 passes, while 108
    // overlaps and takes the copy.
    const bool apart = s + count <= d || d + count <= s;
    if (apart && Mode == cmGCM && HasBlocksFrom()) {
      // ProcessGCM does not check this itself; the other path gets the check from Process.
      CheckInitialized();
      ProcessGCM(source, dest, count, encrypt);
      return;
    }
    std::memmove(dest, source, count);
  }
  Process(dest, count, encrypt);
}

void TSymmetricAlgorithm::RangeTransform(const TBytes& input, int inputOffset, int inputCount,
                                         TBytes& output, int outputOffset, bool encrypt) {
  // Both ranges are checked before a byte is written. The output needs inputCount bytes too,
  // because no mode here adds padding. Input and output may be the same buffer.
  QsCryptoTransformIntf::CheckRange(input.size(), inputOffset, inputCount);
  QsCryptoTransformIntf::CheckRange(output.size(), outputOffset, inputCount);
  const Byte* src = input.data() + inputOffset;
  Byte* dst = output.data() + outputOffset;
  if (encrypt)
    Encrypt(src, dst, static_cast<std::size_t>(inputCount));
  else
    Decrypt(src, dst, static_cast<std::size_t>(inputCount));
}

void TSymmetricAlgorithm::EncryptRange(const TBytes& input, int inputOffset, int inputCount, TBytes& output,
                                       int outputOffset) {
  RangeTransform(input, inputOffset, inputCount, output, outputOffset, true);
}

void TSymmetricAlgorithm::DecryptRange(const TBytes& input, int inputOffset, int inputCount, TBytes& output,
                                       int outputOffset) {
  RangeTransform(input, inputOffset, inputCount, output, outputOffset, false);
}

void TSymmetricAlgorithm::EncryptAndResetChain(void* buffer, std::size_t count) {
  Encrypt(buffer, buffer, count);
  ResetChain();
}

// Returns this same object, so the transform shares key, IV and chain with it. The direction is
// shared as well: a later CreateDecryptor also turns round handles obtained here.
RefPtr<ICryptoTransform> TSymmetricAlgorithm::CreateEncryptor() {
  EncryptDirection = true;
  return RefPtr<ICryptoTransform>(this);
}

RefPtr<ICryptoTransform> TSymmetricAlgorithm::CreateDecryptor() {
  EncryptDirection = false;
  return RefPtr<ICryptoTransform>(this);
}

void TSymmetricAlgorithm::TransformInPlace(TBytes& buffer, int offset, int count) {
  RangeTransform(buffer, offset, count, buffer, offset, EncryptDirection);
}

int TSymmetricAlgorithm::TransformBlock(const TBytes& input, int inputOffset, int inputCount, TBytes& output,
                                        int outputOffset) {
  RangeTransform(input, inputOffset, inputCount, output, outputOffset, EncryptDirection);
  return inputCount;
}

// Neither adds nor removes padding; a count that is not a whole number of blocks is dealt with by
// the tail rule of the mode.
void TSymmetricAlgorithm::TransformFinalBlock(TBytes& buffer, int offset, int count) {
  RangeTransform(buffer, offset, count, buffer, offset, EncryptDirection);
}

// ---------------------------------------------------------------- the modes

void TSymmetricAlgorithm::Process(Byte* data, std::size_t count, bool encrypt) {
  CheckInitialized();
  const std::size_t b = static_cast<std::size_t>(BlockSize);
  switch (Mode) {
    case cmECB: {
      // Rounds down to whole blocks: 35 bytes with 16-byte blocks give 32, leaving a tail of 3.
      const std::size_t whole = count / b * b;
      if (whole && !ProcessBlocks(encrypt ? brEncryptECB : brDecryptECB, data, whole / b))
        for (std::size_t i = 0; i < whole; i += b) {
          if (encrypt)
            EncryptBlock(data + i, 0);
          else
            DecryptBlock(data + i, 0);
        }
      // A tail goes forward through the block routine (keystream rule).
      if (const std::size_t r = count - whole) {
        // The tail borrows a full block of room in Work, and only r bytes go back, so nothing past
        // count is written in the caller's buffer.
        std::memcpy(Work.data(), data + whole, r);
        EncryptBlock(Work.data(), r);
        std::memcpy(data + whole, Work.data(), r);
      }
      break;
    }
    case cmCBC:
      ProcessCBC(data, count, encrypt);
      break;
    case cmCTR: {
      const std::size_t whole = count / b * b;
      // After a bulk run only the tail is left, and it continues from the counter in IV. A short
      // tail uses up a whole counter value, so a message split over several calls gives the same
      // result only if the cuts fall on block boundaries.
      if (whole && ProcessBlocks(brCounter, data, whole / b))
        CounterStream(data + whole, count - whole, false, false);
      else
        CounterStream(data, count, false, false);
      break;
    }
    case cmGCM:
      ProcessGCM(data, data, count, encrypt);
      break;
  }
}

void TSymmetricAlgorithm::ProcessCBC(Byte* data, std::size_t count, bool encrypt) {
  const std::size_t b = static_cast<std::size_t>(BlockSize);
  const std::size_t whole = count / b * b;
  if (whole && ProcessBlocks(encrypt ? brEncryptCBC : brDecryptCBC, data, whole / b)) {
    // done in bulk
  } else if (encrypt) {
    // prev points at the ciphertext block just written in data, which saves a copy per block; only
    // the last one has to reach Chain.
    const Byte* prev = Chain.data();
    for (std::size_t i = 0; i < whole; i += b) {
      XorBytes(data + i, prev, b);
      EncryptBlock(data + i, 0);
      prev = data + i;
    }
    if (whole) std::memcpy(Chain.data(), prev, b);
  } else {
    for (std::size_t i = 0; i < whole; i += b) {
      // Decrypting in place destroys the ciphertext block, yet the next block needs it for
      // chaining, so it is saved first.
      std::memcpy(Work.data(), data + i, b);
      DecryptBlock(data + i, 0);
      XorBytes(data + i, Chain.data(), b);
      std::memcpy(Chain.data(), Work.data(), b);
    }
  }
  // A tail is XORed with the encrypted chaining register, both directions.
  if (const std::size_t r = count - whole) {
    // Chain holds the last ciphertext block in either direction, so both sides derive the same
    // mask. Chain is then XORed with it, so that a further call does not start from the same
    // register value.
    std::memcpy(Work.data(), Chain.data(), b);
    EncryptBlock(Work.data(), r);
    XorBytes(data + whole, Work.data(), r);
    XorBytes(Chain.data(), Work.data(), b);
  }
}

// With an IV ending in 01 and two blocks, preIncrement encrypts 02 and 03, otherwise 01 and 02;
// both leave 03. So GCM keeps the last counter used and CTR the next one to use, and the two must
// not be mixed within a message.
void TSymmetricAlgorithm::KeyStreamBlocks(Byte* out, std::size_t blocks, bool preIncrement) {
  const std::size_t b = static_cast<std::size_t>(BlockSize);
  for (std::size_t i = 0; i < blocks; ++i, out += b) {
    if (preIncrement) IncCounter();
    std::memcpy(out, IV.data(), b);
    EncryptBlock(out, 0);
    if (!preIncrement) IncCounter();
  }
}

void TSymmetricAlgorithm::CounterStream(Byte* data, std::size_t count, bool preIncrement, bool authenticate) {
  const std::size_t b = static_cast<std::size_t>(BlockSize);
  for (std::size_t off = 0; off < count;) {
    const std::size_t len = std::min(b * StreamBlocks, count - off);
    // Rounds up to whole blocks: 20 bytes need (20 + 15) / 16 = 2. Only the final chunk can be
    // partial, so no keystream is dropped in the middle.
    KeyStreamBlocks(Stream.data(), (len + b - 1) / b, preIncrement);
    XorBytes(data + off, Stream.data(), len);
    // Hashing follows the XOR because the tag covers ciphertext, so this flag fits encryption
    // only. Decryption has hashed its input beforehand and passes false.
    if (authenticate)
      for (std::size_t i = 0; i < len; i += b) GHashUpdate(data + off + i, std::min(b, len - i));
    off += len;
  }
}

// A whole-block GCM step in place (source == data) or from source into data.
bool TSymmetricAlgorithm::GcmBlocks(TBlockRun run, const Byte* source, Byte* data, std::size_t blocks) {
  return source == data ? ProcessBlocks(run, data, blocks) : ProcessBlocksFrom(run, source, data, blocks);
}

// The tail (and everything when the bulk step is missing) is copied to data
// and runs in place; the tag covers the ciphertext wherever it lies.
void TSymmetricAlgorithm::ProcessGCM(const Byte* source, Byte* data, std::size_t count, bool encrypt) {
  // Every call is one complete GCM message with its own start and tag, so the data cannot be fed
  // in pieces.
  StartGCM();
  const std::size_t b = static_cast<std::size_t>(BlockSize);
  std::size_t whole = count / b * b;
  if (encrypt) {
    // If the bulk step declines, whole drops to 0 and CounterStream encrypts and hashes
    // everything. If it runs, it must do both for its blocks and leave IV at the last counter
    // used, as the tail increments first.
    if (!whole || !GcmBlocks(brGcmEncrypt, source, data, whole / b)) whole = 0;
    if (source != data) std::memcpy(data + whole, source + whole, count - whole);
    CounterStream(data + whole, count - whole, true, true);
    FinishGCM(count);
    return;
  }
  // Authenticate the ciphertext before any plaintext is produced.
  std::size_t hashed = whole && GcmBlocks(brGcmHash, source, data, whole / b) ? whole : 0;
  // Covers the tail, or all the data if bulk hashing declined. It reads source because data may
  // not hold the ciphertext yet.
  for (std::size_t off = hashed; off < count; off += b) GHashUpdate(source + off, std::min(b, count - off));
  FinishGCM(count);
  // The size test comes first, so a tag that was never set fails here and the comparison does not
  // read past a short one.
  const bool ok = ExpectedTag.size() == sizeof Tag && ConstantTimeEqual(ExpectedTag.data(), Tag, sizeof Tag);
  if (!ok) {
    // In place this wipes the ciphertext too, so a caller who wants to retry needs a copy.
    SecureZero(data, count);
    throw Exception(QsConsts::sinvalidencdata);
  }
  // The result of the hash step was kept in hashed, so whole still has the full count here and
  // decryption can run in bulk even if hashing could not.
  if (!whole || !GcmBlocks(brGcmCounter, source, data, whole / b)) whole = 0;
  if (source != data) std::memcpy(data + whole, source + whole, count - whole);
  CounterStream(data + whole, count - whole, true, false);
}
