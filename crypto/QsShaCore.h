// Compression functions of SHA-1 and SHA-256 on the SHA extensions (SHA-NI).
//
// Guarantees: the same state transformation as the portable Transform of
// THash_SHA1 / THash_SHA2_256 over count consecutive 64-byte blocks; called
// only when QsCpuFeatures::Has(cfSHANI | cfSSSE3 | cfSSE41) holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QsShaCore {

constexpr unsigned ShaNiFeatures = (1u << 6) | (1u << 0) | (1u << 1);  // cfSHANI | cfSSSE3 | cfSSE41

void Sha1ShaNi(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);
void Sha256ShaNi(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);

}  // namespace QsShaCore
