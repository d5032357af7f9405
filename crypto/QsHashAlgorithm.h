// THashAlgorithm: the abstract base of every message digest (and of HMAC).
//
// A hash object is initialised by its constructor, fed with Update or
// TransformBlock and finished with TransformFinalBlock (after which it must be
// re-initialised with Initialize) or with ComputeHash/ComputeHashRange (which
// finish and re-initialise in one step). HashValue keeps the last digest until
// the next completion. Objects have no lock: one thread at a time.
//
// Class references: every concrete class has a static THashClassInfo
// (ClassInfo) naming it, answering its digest size and creating an instance;
// THashClass is a pointer to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "crypto/QsCryptoTransformIntf.h"
#include "rtl/RtlTypes.h"

class THashAlgorithm;

struct THashClassInfo {
  const char* ClassName;
  int (*DigestSize)();
  std::unique_ptr<THashAlgorithm> (*Create)();
};
using THashClass = const THashClassInfo*;

class THashAlgorithm : public IHashTransform {
 public:
  THashAlgorithm() = default;
  THashAlgorithm(const THashAlgorithm&) = delete;
  THashAlgorithm& operator=(const THashAlgorithm&) = delete;
  ~THashAlgorithm() override;

  // The class reference of this object.
  virtual THashClass ClassType() const = 0;
  // Resets the running state to the algorithm's initial value.
  virtual void Initialize() = 0;
  // Digest length of this object; the base answers the class's DigestSize.
  int GetHashSize() override;
  // Digest length of the class (0 for classes whose size is known only from
  // an instance).
  static int DigestSize() { return 0; }
  // The block length B that HMAC (RFC 2104) pads its key to. The base
  // answers 128 for digests longer than 32 bytes and 64 otherwise (MD2
  // included, although its own block is 16 bytes: HMAC-MD2 values made so
  // far keep their meaning); a hash whose block breaks that rule (SHA-512/256)
  // answers its own.
  virtual int GetBlockSize() { return GetHashSize() > 32 ? 128 : 64; }

  // Feeds bytes into the running hash.
  void Update(const TBytes& buffer, int offset, int count);
  void Update(const void* data, std::size_t count);
  // Feeds the input range and copies it to output[outputOffset] unless both
  // are the same position; returns inputCount.
  int TransformBlock(const TBytes& input, int inputOffset, int inputCount, TBytes& output,
                     int outputOffset);
  // Feeds the range, finishes and stores the digest in HashValue. The object
  // is not re-initialised.
  void TransformFinalBlock(const TBytes& buffer, int offset, int count);
  void TransformFinalBuffer(const void* data, std::size_t count);
  // Feed the data, finish, keep the digest in HashValue, re-initialise and
  // return the digest.
  TBytes ComputeHash(const TBytes& data) override;
  TBytes ComputeHashRange(const TBytes& data, int offset, int count) override;
  TBytes ComputeHash(const void* data, std::size_t count);

  TBytes HashValue;  // digest of the last completed hash
  int State = 0;     // 1 while bytes have been fed since the last completion

 protected:
  // Feeds count bytes (count 0 is allowed and feeds nothing).
  virtual void HashCore(const Byte* data, std::size_t count) = 0;
  // Pads, processes the last block(s) and returns the digest.
  virtual TBytes HashFinal() = 0;
};

// The buffering every block digest shares: tops up a partly filled block
// buffer, hands whole blocks straight from the caller's memory to
// compress(blocks, blockCount) and keeps the rest. total counts all bytes fed.
template <std::size_t Block, class Compress>
void FeedBlocks(std::uint64_t& total, Byte* buffer, const Byte* data, std::size_t count, Compress compress) {
  if (count == 0) return;
  const std::size_t used = static_cast<std::size_t>(total % Block);
  total += count;
  if (used) {
    const std::size_t take = Block - used < count ? Block - used : count;
    std::memcpy(buffer + used, data, take);
    data += take;
    count -= take;
    if (used + take < Block) return;
    compress(buffer, 1);
  }
  if (count >= Block) {
    compress(data, count / Block);
    data += count / Block * Block;
    count %= Block;
  }
  std::memcpy(buffer, data, count);
}

// Creates an instance of T as the class reference's constructor.
template <class T>
std::unique_ptr<THashAlgorithm> CreateHashInstance() {
  return std::make_unique<T>();
}

// Defines T::ClassInfo for a concrete hash class.
#define QS_DEFINE_HASH_CLASS(T) \
  const THashClassInfo T::ClassInfo = {#T, &T::DigestSize, &CreateHashInstance<T>}

// Declares the class-reference members of a concrete hash class.
#define QS_DECLARE_HASH_CLASS()            \
  static const THashClassInfo ClassInfo;   \
  THashClass ClassType() const override { return &ClassInfo; }
