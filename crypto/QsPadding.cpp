// PKCS#7 padding: adding it, checking it in constant time, and the padded
// encrypt/decrypt helpers.
#include "crypto/QsPadding.h"

#include <cstring>

#include "base/QsConsts.h"
#include "crypto/QsCryptoBytes.h"
#include "rtl/Exceptions.h"

namespace QsPadding {

namespace {

// Padding and unpadding meet in the two helpers at the end, which run a caller-prepared cipher
// over whole blocks. Removal goes through PKCS7CheckMask, which reports validity as a mask;
// PKCS7UnpaddedLength turns a zero mask into an exception, and DecryptPadded wipes its buffer when
// that happens.
const char* const SInvalidBlockSize = "Invalid block size for padding";

// All ones when a < b, else zero, without a branch (a, b below 2^31).
inline std::uint32_t LessMask(std::uint32_t a, std::uint32_t b) { return 0u - ((a - b) >> 31); }

void CheckBlockSize(std::size_t blockSize) {
  // Zero would divide by zero in the remainders below, and a pad length above 255 would not fit in
  // one byte.
  if (blockSize == 0 || blockSize > 255) throw Exception(SInvalidBlockSize);
}

}  // namespace

TBytes PKCS7Pad(const Byte* data, std::size_t count, std::size_t blockSize) {
  CheckBlockSize(blockSize);
  // Never zero: with 16-byte blocks, 13 bytes get 3 more and 16 bytes get a whole block of 16.
  const std::size_t pad = blockSize - count % blockSize;
  TBytes out(count + pad, static_cast<Byte>(pad));
  if (count) std::memcpy(out.data(), data, count);
  return out;
}

TBytes PKCS7Pad(const TBytes& data, std::size_t blockSize) { return PKCS7Pad(data.data(), data.size(), blockSize); }

std::uint32_t PKCS7CheckMask(const Byte* data, std::size_t count, std::size_t blockSize, std::size_t& padLength) {
  CheckBlockSize(blockSize);
  padLength = 0;
  if (count == 0 || count % blockSize != 0) return 0;  // lengths are public
  const std::uint32_t pad = data[count - 1];
  // bad: all ones when pad is 0 or above the block size.
  std::uint32_t bad = LessMask(pad, 1) | LessMask(static_cast<std::uint32_t>(blockSize), pad);
  // The length check above guarantees count >= blockSize, so the index stays inside data.
  for (std::uint32_t i = 0; i < blockSize; ++i) {
    const std::uint32_t inPad = LessMask(i, pad);
    const std::uint32_t diff = data[count - 1 - i] ^ pad;  // 0..255
    // diff 0 gives 255 >> 8 = 0; diff 1 gives 256 >> 8 = 1, negated to all ones.
    bad |= inPad & (0u - ((diff + 255) >> 8));             // all ones when diff != 0
  }
  padLength = pad & ~bad;
  return ~bad;
}

std::size_t PKCS7UnpaddedLength(const Byte* data, std::size_t count, std::size_t blockSize) {
  std::size_t pad = 0;
  if (!PKCS7CheckMask(data, count, blockSize, pad)) throw Exception(QsConsts::sinvalidencdata);
  return count - pad;
}

TBytes EncryptPadded(TSymmetricAlgorithm& cipher, const TBytes& plain) {
  TBytes out = PKCS7Pad(plain, static_cast<std::size_t>(cipher.BlockSize));
  // Encrypts in place, the padded copy being both input and output.
  cipher.Encrypt(out.data(), out.data(), out.size());
  return out;
}

TBytes DecryptPadded(TSymmetricAlgorithm& cipher, const TBytes& cipherText) {
  const std::size_t b = static_cast<std::size_t>(cipher.BlockSize);
  if (cipherText.empty() || cipherText.size() % b != 0) throw Exception(QsConsts::sinvalidencdata);
  TBytes out(cipherText.size());
  cipher.Decrypt(cipherText.data(), out.data(), out.size());
  try {
    out.resize(PKCS7UnpaddedLength(out.data(), out.size(), b));
  } catch (...) {
    // The resize has not happened when the check throws, so size() still covers every decrypted
    // byte.
    QsCryptoBytes::SecureZero(out.data(), out.size());
    throw;
  }
  return out;
}

}  // namespace QsPadding
