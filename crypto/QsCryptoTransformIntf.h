// Interfaces of the hash and cipher objects.
//
// IHashTransform and ICryptoTransform are the reference-counted faces of the
// algorithm objects (THashAlgorithm, TSymmetricAlgorithm). They derive from
// TRefCounted virtually, so one object can implement several interfaces; the
// last RefPtr released destroys the object. Byte-array ranges given to the
// interface methods are checked: a range outside the array raises
// EArgumentOutOfRangeException before any byte is touched.
#pragma once

#include <cstddef>

#include "rtl/RefCounted.h"
#include "rtl/RtlTypes.h"

class IHashTransform : public virtual TRefCounted {
 public:
  static constexpr const char* IID = "{2FA7F01B-FBAF-4357-A302-596DA966CD45}";

  // Digest of the whole array; the object is left initialised.
  virtual TBytes ComputeHash(const TBytes& data) = 0;
  // Digest of data[offset .. offset + count).
  virtual TBytes ComputeHashRange(const TBytes& data, int offset, int count) = 0;
  // Digest length in bytes.
  virtual int GetHashSize() = 0;
};

class ICryptoTransform : public virtual TRefCounted {
 public:
  static constexpr const char* IID = "{AE5FFE08-1D09-4452-91C8-122B05513FEB}";

  // Runs the object's chosen direction over buffer[offset .. offset + count).
  virtual void TransformInPlace(TBytes& buffer, int offset, int count) = 0;
  // Transforms the input range into output at outputOffset; returns inputCount.
  virtual int TransformBlock(const TBytes& input, int inputOffset, int inputCount, TBytes& output,
                             int outputOffset) = 0;
  // As TransformInPlace; adds no padding.
  virtual void TransformFinalBlock(TBytes& buffer, int offset, int count) = 0;
  virtual void SetIVRange(const TBytes& buffer, int offset, int count) = 0;
  virtual int GetBlockSize() = 0;
};

namespace QsCryptoTransformIntf {

// Raises EArgumentOutOfRangeException unless 0 <= offset, 0 <= count and
// offset + count <= size.
void CheckRange(std::size_t size, int offset, int count);

}  // namespace QsCryptoTransformIntf
