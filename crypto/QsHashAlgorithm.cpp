// The feeding and finishing frame shared by every hash class.
#include "crypto/QsHashAlgorithm.h"

#include <cstring>

// Public calls turn a caller's array range into a pointer and length and hand it to the concrete
// class's HashCore and HashFinal. The array forms are range-checked; the pointer forms take the
// length as given. Each way of finishing passes through TransformFinalBuffer, which stores
// HashValue, and ComputeHash alone adds Initialize, which must come after the digest is taken from
// the running state.
THashAlgorithm::~THashAlgorithm() = default;

int THashAlgorithm::GetHashSize() { return ClassType()->DigestSize(); }

void THashAlgorithm::Update(const TBytes& buffer, int offset, int count) {
  State = 1;
  if (count <= 0) return;
  QsCryptoTransformIntf::CheckRange(buffer.size(), offset, count);
  HashCore(buffer.data() + offset, static_cast<std::size_t>(count));
}

void THashAlgorithm::Update(const void* data, std::size_t count) {
  State = 1;
  if (data == nullptr || count == 0) return;
  HashCore(static_cast<const Byte*>(data), count);
}

int THashAlgorithm::TransformBlock(const TBytes& input, int inputOffset, int inputCount,
                                   TBytes& output, int outputOffset) {
  State = 1;
  if (inputCount <= 0) return inputCount;
  QsCryptoTransformIntf::CheckRange(input.size(), inputOffset, inputCount);
  const Byte* src = input.data() + inputOffset;
  HashCore(src, static_cast<std::size_t>(inputCount));
  if (&input != &output || inputOffset != outputOffset) {
    QsCryptoTransformIntf::CheckRange(output.size(), outputOffset, inputCount);
    // memmove rather than memcpy, because input and output may be the same array with overlapping
    // ranges.
    std::memmove(output.data() + outputOffset, src, static_cast<std::size_t>(inputCount));
  }
  return inputCount;
}

void THashAlgorithm::TransformFinalBlock(const TBytes& buffer, int offset, int count) {
  if (count > 0) QsCryptoTransformIntf::CheckRange(buffer.size(), offset, count);
  // A count of zero or less becomes a null pointer with length 0, so a negative int does not turn
  // into a huge size_t. HashFinal still runs and digests what was fed before.
  TransformFinalBuffer(count > 0 ? buffer.data() + offset : nullptr, count > 0 ? count : 0);
}

void THashAlgorithm::TransformFinalBuffer(const void* data, std::size_t count) {
  HashCore(static_cast<const Byte*>(data), data ? count : 0);
  HashValue = HashFinal();
  State = 0;
}

TBytes THashAlgorithm::ComputeHash(const void* data, std::size_t count) {
  TransformFinalBuffer(data, count);
  Initialize();
  return HashValue;
}

TBytes THashAlgorithm::ComputeHash(const TBytes& data) { return ComputeHash(data.data(), data.size()); }

TBytes THashAlgorithm::ComputeHashRange(const TBytes& data, int offset, int count) {
  if (count > 0) QsCryptoTransformIntf::CheckRange(data.size(), offset, count);
  return ComputeHash(count > 0 ? data.data() + offset : nullptr, count > 0 ? count : 0);
}
