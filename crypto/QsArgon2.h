// Argon2 (RFC 9106, version 0x13): the memory-hard password hash in its three
// variants TArgon2d, TArgon2i and TArgon2id, used to turn the passphrase of a
// key file into key material.
//
// Guarantees:
// - The tags are those of RFC 9106 for every parameter set the RFC allows
//   (memory of at least 8 KiB per lane). Smaller matrices of 4 blocks per
//   lane are computed too, by the same rules.
// - Parameters are checked before anything is allocated, in the order tag
//   length, passes, memory, parallelism; each refusal raises
//   InvalidOperationException with a fixed text.
// - Lanes are computed one after another in the calling thread;
//   DegreeOfParallelism only sets the number of lanes.
// - Key material is wiped: the H0 input (password, salt, secret, associated
//   data), H0 itself, the block function's temporaries and, when released,
//   the memory matrix (it is released at the end of every DeriveBytes call,
//   also when the call fails).
// - After DeriveBytes, MemorySize holds the rounded block count
//   m' = 4p * floor(m / 4p); a second call hashes that value, so it repeats
//   the first tag only when m was already a multiple of 4p.
//
// One object serves one call at a time; separate objects are independent.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/QsBigInteger.h"
#include "rtl/Object.h"
#include "rtl/RefCounted.h"
#include "rtl/RtlTypes.h"

// One 1 KiB block of the memory matrix.
using TArgon2Block = std::array<std::uint64_t, 128>;
// A lane: q blocks; the allocator wipes them when they are released.
using TArgon2Lane = std::vector<TArgon2Block, TWipingAllocator<TArgon2Block>>;
using TArgon2LaneArray = std::vector<TArgon2Lane>;

// The pseudo-random values (J1 in the low, J2 in the high 32 bits) of one
// segment.
class IArgon2PseudoRands : public virtual TRefCounted {
 public:
  static constexpr const char* IID = "{BC6F59B9-19B2-4830-A435-706289129BC9}";
  virtual std::uint64_t GetPseudoRand(int position, int lane, int prevIndex) = 0;
};

// Data-independent values, computed for the whole segment when created.
class TPseudoRandsArgon2i : public IArgon2PseudoRands {
 public:
  explicit TPseudoRandsArgon2i(std::vector<std::uint64_t> values);
  ~TPseudoRandsArgon2i() override;
  std::uint64_t GetPseudoRand(int position, int lane, int prevIndex) override;

 private:
  std::vector<std::uint64_t> Values;
};

// Data-dependent values: the first word of the previous block, read from the
// lanes at the moment of the call.
class TPseudoRandsArgon2d : public IArgon2PseudoRands {
 public:
  explicit TPseudoRandsArgon2d(const TArgon2LaneArray& lanes);
  std::uint64_t GetPseudoRand(int position, int lane, int prevIndex) override;

 private:
  const TArgon2LaneArray& Lanes;
};

class TArgon2 : public TObject {
 public:
  // outputLength: the tag length T in bytes (1 to 1024).
  explicit TArgon2(int outputLength);
  TArgon2(const TArgon2&) = delete;
  TArgon2& operator=(const TArgon2&) = delete;
  ~TArgon2() override;

  // The tag of the password under the fields below.
  TBytes DeriveBytes(const TBytes& password);

  TBytes AssociatedData;                 // X, may be empty
  TBytes Salt;                           // S
  TBytes Secret;                         // K, may be empty
  std::int32_t DegreeOfParallelism = 0;  // lanes p
  std::int32_t MemorySize = 0;           // m in KiB; m' after DeriveBytes
  std::int32_t Iterations = 0;           // passes t
  const std::int32_t OutputLength;       // T

  // H' of RFC 9106 over input (already prefixed with LE32(outputLength)).
  static TBytes HashPrime(const TBytes& input, int outputLength);
  // current ^= G(previous, reference), G being RFC 9106's compression.
  static void CompressBlock(const TArgon2Block& previous, const TArgon2Block& reference, TArgon2Block& current);

 protected:
  // y of RFC 9106: 0 Argon2d, 1 Argon2i, 2 Argon2id.
  virtual int GetArgon2Type() const = 0;
  virtual RefPtr<IArgon2PseudoRands> GetPseudoRands(int segmentLength, int pass, int lane, int slice) = 0;

  // The lanes of the running call (read by the data-dependent source).
  const TArgon2LaneArray& Lanes() const { return LaneArray; }

 private:
  void CheckParameters() const;
  TBytes InitialHash(const TBytes& password) const;
  void InitMemory(TBytes& h0);
  void FillSegment(int pass, int slice, int lane, int segmentLength);
  std::uint32_t ReferenceIndex(int pass, int slice, int segmentLength, int position, bool sameLane,
                               std::uint32_t j1) const;
  TBytes Finalize();

  TArgon2LaneArray LaneArray;
};

class TArgon2d : public TArgon2 {
 public:
  using TArgon2::TArgon2;

 protected:
  int GetArgon2Type() const override { return 0; }
  RefPtr<IArgon2PseudoRands> GetPseudoRands(int segmentLength, int pass, int lane, int slice) override;
};

class TArgon2i : public TArgon2 {
 public:
  using TArgon2::TArgon2;

 protected:
  int GetArgon2Type() const override { return 1; }
  RefPtr<IArgon2PseudoRands> GetPseudoRands(int segmentLength, int pass, int lane, int slice) override;
};

class TArgon2id : public TArgon2i {
 public:
  using TArgon2i::TArgon2i;

 protected:
  int GetArgon2Type() const override { return 2; }
  RefPtr<IArgon2PseudoRands> GetPseudoRands(int segmentLength, int pass, int lane, int slice) override;
};
