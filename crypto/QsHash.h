// The message digests: MD2 (RFC 1319), MD4 (RFC 1320), MD5 (RFC 1321),
// SHA-1, SHA-224, SHA-256, SHA-384, SHA-512, SHA-512/256 (FIPS 180-4) and
// BLAKE2b (RFC 7693, keyed and with a settable output length).
//
// Whole blocks are compressed straight from the caller's memory; only partial
// blocks are buffered. Byte counters are 64 bits wide in every class, so
// inputs beyond 4 GiB digest correctly. No allocation happens per block; the
// digest array is the only allocation per message. State holding message
// bytes is wiped when the object is destroyed.
#pragma once

#include <cstdint>

#include "crypto/QsHashAlgorithm.h"

class THash_MD2 : public THashAlgorithm {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_MD2() { Initialize(); }
  ~THash_MD2() override;
  static int DigestSize() { return 16; }
  void Initialize() override;

 protected:
  void HashCore(const Byte* data, std::size_t count) override;
  TBytes HashFinal() override;

 private:
  void Compress(const Byte* block);
  std::uint64_t Count = 0;
  Byte Buffer[16] = {};
  Byte Checksum[16] = {};
  Byte X[48] = {};
};

// MD4 and the families built on its 64-byte block frame (MD5, SHA-1,
// SHA-224, SHA-256).
class THash_MD4 : public THashAlgorithm {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_MD4() { Initialize(); }
  ~THash_MD4() override;
  static int DigestSize() { return 16; }
  void Initialize() override;

 protected:
  void HashCore(const Byte* data, std::size_t count) override;
  TBytes HashFinal() override;
  // Compresses count consecutive 64-byte blocks into the state.
  virtual void Transform(const Byte* blocks, std::size_t count);
  // Appends the padding and the bit length and runs the last Transform(s).
  virtual void FinalPadding();
  // Pads with the 64-bit bit count in the given byte order.
  void PadWithLength(bool bigEndian);
  // Empties the buffer and counter and loads the initial state words.
  void Reset(const std::uint32_t (&iv)[8]);

  std::uint64_t Count = 0;  // bytes fed
  Byte Buffer[64] = {};
  std::uint32_t Digest[8] = {};
  bool BigEndianDigest = false;
};

class THash_MD5 : public THash_MD4 {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_MD5() = default;

 protected:
  void Transform(const Byte* blocks, std::size_t count) override;
};

// Common base of SHA-1 and SHA-224/256: big-endian length and digest.
class THash_SHA : public THash_MD4 {
 protected:
  THash_SHA() { BigEndianDigest = true; }
  void FinalPadding() override;
};

class THash_SHA1 : public THash_SHA {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_SHA1() { Initialize(); }
  static int DigestSize() { return 20; }
  void Initialize() override;

 protected:
  void Transform(const Byte* blocks, std::size_t count) override;
};

class THash_SHA2_256 : public THash_SHA {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_SHA2_256() { Initialize(); }
  static int DigestSize() { return 32; }
  void Initialize() override;

 protected:
  void Transform(const Byte* blocks, std::size_t count) override;
};

class THash_SHA2_224 : public THash_SHA2_256 {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_SHA2_224() { Initialize(); }
  static int DigestSize() { return 28; }
  void Initialize() override;
};

class THash_SHA2_512 : public THashAlgorithm {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_SHA2_512() { Initialize(); }
  ~THash_SHA2_512() override;
  static int DigestSize() { return 64; }
  void Initialize() override;
  // 128 for every member of the family (SHA-384 and SHA-512/256 included).
  int GetBlockSize() override { return 128; }

 protected:
  void HashCore(const Byte* data, std::size_t count) override;
  TBytes HashFinal() override;
  void Transform(const Byte* blocks, std::size_t count);
  void Reset(const std::uint64_t (&iv)[8]);

  std::uint64_t Count = 0;
  Byte Buffer[128] = {};
  std::uint64_t Digest[8] = {};
};

class THash_SHA2_384 : public THash_SHA2_512 {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_SHA2_384() { Initialize(); }
  static int DigestSize() { return 48; }
  void Initialize() override;
};

// SHA-512/256: SHA-512 with its own initial values, the digest cut to 32
// bytes.
class THash_SHA2_512_256 : public THash_SHA2_512 {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_SHA2_512_256() { Initialize(); }
  static int DigestSize() { return 32; }
  void Initialize() override;
};

class THash_Blake2b : public THashAlgorithm {
 public:
  QS_DECLARE_HASH_CLASS()
  THash_Blake2b() { Initialize(); }
  ~THash_Blake2b() override;
  static int DigestSize() { return 64; }
  void Initialize() override;
  int GetBlockSize() override { return 128; }
  // Output length in bytes (1 to 64); re-initialises. GetHashSize still
  // answers 64; HashFinal returns the set length.
  void SetDigestSize(int size);
  // Turns the object into keyed BLAKE2b (key of 1 to 64 bytes; an empty key
  // changes nothing). Call after Initialize and before any data. A longer
  // key raises "Invalid input arguments" and leaves the object unchanged.
  void SetKey(const TBytes& key);

 protected:
  void HashCore(const Byte* data, std::size_t count) override;
  TBytes HashFinal() override;

 private:
  // Compresses n consecutive blocks (last: the final one, n = 1, with the
  // counter already advanced by the caller).
  void Compress(const Byte* blocks, std::size_t n, bool last);
  int OutLen = 64;
  std::uint64_t Count = 0;
  std::size_t Buffered = 0;
  Byte Buffer[128] = {};
  std::uint64_t H[8] = {};
};
