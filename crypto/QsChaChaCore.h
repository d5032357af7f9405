// ChaCha20 key-stream kernels: eight blocks at once on AVX2 (AVX-512VL rotates
// and registers when present), four at once on
// SSE2 (part of every x86-64).
//
// Guarantees: XorKeyStream gives the same bytes as the RFC 8439 block
// function applied block by block, with the 32-bit block counter wrapping;
// it picks the widest kernel QsCpuFeatures enables at the call. No branch
// or index depends on key or data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QsChaChaCore {

// Stores the key stream of blocks 64-byte blocks XORed with in to out, in
// one pass: block i uses the state (sixteen little-endian words at state)
// with word 12 := counter + i. in and out are the same buffer (in place) or
// do not overlap.
void XorKeyStream(const std::uint8_t* state, std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t blocks);

// Writes the key stream of two blocks (counter, counter + 1) to out.
void KeyStream2(const std::uint8_t* state, std::uint32_t counter, std::uint8_t out[128]);

// The kernels themselves (XorKeyStream dispatches); Avx2 only when the CPU
// has AVX2.
void XorKeyStreamSse2(const std::uint8_t* state, std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks);
void XorKeyStreamAvx2(const std::uint8_t* state, std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks);

}  // namespace QsChaChaCore
