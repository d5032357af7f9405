// Keyed message authentication (RFC 2104) over any hash class.
//
// THMAC is itself a hash object: feed it with Update/TransformBlock and
// finish it with TransformFinalBlock or ComputeHash, exactly as a plain hash.
// The key is fixed at construction; the pads derived from it are wiped when
// the object is destroyed.
#pragma once

#include <memory>

#include "crypto/QsHashAlgorithm.h"

// A hash algorithm that carries a key. It adds no operation of its own.
class TKeyedHashAlgorithm : public THashAlgorithm {
 public:
  ~TKeyedHashAlgorithm() override;

 protected:
  TBytes Key;
};

class THMAC : public TKeyedHashAlgorithm {
 public:
  // Raises "Invalid input arguments" when hashClass is null. The key may be
  // empty; a key longer than the hash's block length (GetBlockSize) is
  // hashed first, a shorter one is padded with zeros to it.
  THMAC(THashClass hashClass, const TBytes& key);
  ~THMAC() override;

  static const THashClassInfo ClassInfo;
  THashClass ClassType() const override { return &ClassInfo; }
  void Initialize() override;
  // The inner hash's digest length.
  int GetHashSize() override;

 protected:
  void HashCore(const Byte* data, std::size_t count) override;
  TBytes HashFinal() override;

 private:
  std::unique_ptr<THashAlgorithm> Inner;
  bool InnerStarted = false;
  TBytes InnerPad;
  TBytes OuterPad;
};
