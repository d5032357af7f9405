// PKCS#7 padding for the callers of the block-cipher modes (encrypted key
// files, PEM, PBES2, CMS): one routine that adds it and one that checks and
// removes it, plus encrypt/decrypt helpers that combine them with a cipher in
// CBC or ECB.
//
// Guarantees: the check reads the same bytes and does the same work whatever
// the padding holds (no branch or index on the padding value) and gives one
// answer, valid or not, so no caller can turn it into a padding oracle by
// timing or by message. Every refusal (a length that is not a positive
// multiple of the block size, a bad padding byte) raises the same
// "Encrypted data is corrupt" error; DecryptPadded refuses a bad length
// before decrypting anything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/QsSymmetricAlgorithm.h"
#include "rtl/RtlTypes.h"

namespace QsPadding {

// data followed by 1..blockSize bytes each holding the number of bytes added
// (blockSize 1..255; else EArgumentException-style Exception).
TBytes PKCS7Pad(const Byte* data, std::size_t count, std::size_t blockSize);
TBytes PKCS7Pad(const TBytes& data, std::size_t blockSize);

// The length of data without its padding; raises "Encrypted data is corrupt"
// unless count is a positive multiple of blockSize and the padding is
// well-formed. Constant-time over the last blockSize bytes.
std::size_t PKCS7UnpaddedLength(const Byte* data, std::size_t count, std::size_t blockSize);

// The branch-free core of the check: all ones when count is a positive
// multiple of blockSize and the padding is well-formed, else zero; the
// padding length goes to padLength either way. Callers that must keep the
// answer secret themselves use this instead of the raising form.
std::uint32_t PKCS7CheckMask(const Byte* data, std::size_t count, std::size_t blockSize, std::size_t& padLength);

// Pads plain and encrypts it with cipher (keyed, IV set, mode CBC or ECB).
TBytes EncryptPadded(TSymmetricAlgorithm& cipher, const TBytes& plain);
// Refuses a ciphertext whose length is not a positive multiple of the block
// size, decrypts it with cipher, checks and strips the padding. On a refusal
// after decryption the decrypted bytes are wiped before the error.
TBytes DecryptPadded(TSymmetricAlgorithm& cipher, const TBytes& cipherText);

}  // namespace QsPadding
