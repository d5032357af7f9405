// Random generators: IQsRandom, TQsRandom and TQsRandomLFSR.
//
// Every byte these generators hand out comes from the operating system's
// generator (getrandom), which is what keys, IVs, nonces, padding and prime
// candidates need. The classes keep their interface: Seed is accepted from
// any caller but cannot make the output predictable (the kernel's pool is not
// replaced by caller data), so two Seed calls with the same data do not
// repeat the output. Seed and Random are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtl/RefCounted.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"
#include "rtl/Sync.h"

class IQsRandom : public virtual TRefCounted {
 public:
  // Seeds with the whole array.
  virtual void Seed(const TBytes& data) = 0;
  // Fills count bytes of buffer from offset.
  virtual void Random(TBytes& buffer, int offset, int count) = 0;
  // Fills count bytes at buffer.
  virtual void Random(void* buffer, int count) = 0;
};

class TQsRandom : public IQsRandom {
 public:
  TQsRandom();
  ~TQsRandom() override;

  // Selects the generator size in bits (32 for the base class).
  virtual void SetDefaultRegister();
  // Seeds from count bytes of buffer at offset; 0 resets, a negative count
  // asks for a reseed from the clock. Output always comes from the OS.
  virtual void SeedRange(const TBytes& buffer, int offset, int count);
  // Fills count bytes (nothing for count < 1).
  void Random(void* buffer, int count) override;

  void SeedBytes(const TBytes& data) { SeedRange(data, 0, static_cast<int>(data.size())); }
  void RandomRange(TBytes& buffer, int offset, int count);
  // Seeds with the stream's whole content, read from position 0.
  void SeedFromStream(TStream& stream);

  // IQsRandom
  void Seed(const TBytes& data) override { SeedBytes(data); }
  void Random(TBytes& buffer, int offset, int count) override { RandomRange(buffer, offset, count); }

  int RegisterSize() const { return RegisterBits; }
  // Bytes handed out so far (wraps at 2^32).
  std::uint32_t ProducedCount() const { return Produced; }

 protected:
  int RegisterBits = 32;
  std::uint32_t Produced = 0;
  TCriticalSection Lock;
};

// The generator the modules create: a 128-bit register size, drawing from
// the operating system like its base.
class TQsRandomLFSR : public TQsRandom {
 public:
  TQsRandomLFSR();
  void SetDefaultRegister() override;
};

namespace QsRNG {

// Fills count bytes from the operating system's generator (getrandom);
// raises EOSError when the kernel refuses.
void OSRandomBytes(void* buffer, std::size_t count);

// Start-up check: the OS generator answers.
void Initialize();
void Finalize();

}  // namespace QsRNG
