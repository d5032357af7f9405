// Inline byte-order loads and stores, rotations and wiping for the hash and
// cipher cores.
//
// These are the hot-loop forms of the base library's byte routines: they are
// header-only so the compiler can fold them into single loads, byte swaps and
// rotate instructions. SecureZero writes zeros with memset followed by a
// compiler barrier that takes the buffer as read, so wiping key material is
// not optimised away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

#if defined(BRELIX_CT_DECLASSIFY)
#include <valgrind/memcheck.h>
#endif

namespace QsCryptoBytes {

inline std::uint32_t Load32LE(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint32_t Load32BE(const void* p) { return __builtin_bswap32(Load32LE(p)); }
inline std::uint64_t Load64LE(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t Load64BE(const void* p) { return __builtin_bswap64(Load64LE(p)); }
inline void Store32LE(void* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store32BE(void* p, std::uint32_t v) { Store32LE(p, __builtin_bswap32(v)); }
inline void Store64LE(void* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline void Store64BE(void* p, std::uint64_t v) { Store64LE(p, __builtin_bswap64(v)); }
inline std::uint16_t Load16LE(const void* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16LE(void* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

inline std::uint32_t Rol32(std::uint32_t x, unsigned n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }
inline std::uint32_t Ror32(std::uint32_t x, unsigned n) { return (x >> (n & 31)) | (x << ((32 - n) & 31)); }
inline std::uint64_t Ror64(std::uint64_t x, unsigned n) { return (x >> (n & 63)) | (x << ((64 - n) & 63)); }

// dst := a XOR b over count bytes (dst may be a, or apart from both).
inline void XorBytes(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) Store64LE(dst + i, Load64LE(a + i) ^ Load64LE(b + i));
  for (; i < count; ++i) dst[i] = a[i] ^ b[i];
}

// XORs count bytes of src into dst.
inline void XorBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) { XorBytes(dst, dst, src, count); }

// Zeroes memory in a way the optimiser keeps (for key material).
inline void SecureZero(void* p, std::size_t count) {
  if (count == 0) return;
  std::memset(p, 0, count);
  // The compiler must assume the zeros are read through p, so the stores
  // (wide, as memset makes them) stay.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Zero-fills bytes as SecureZero does, then empties it.
inline void Wipe(TBytes& bytes) {
  if (!bytes.empty()) SecureZero(bytes.data(), bytes.size());
  bytes.clear();
}

// Zero-fills text's characters as SecureZero does, then empties it.
inline void Wipe(std::string& text) {
  if (!text.empty()) SecureZero(&text[0], text.size());
  text.clear();
}

// Wipes the listed buffers when the scope ends, however it ends (the
// buffers must outlive the guard).
class TWipeGuard {
 public:
  explicit TWipeGuard(std::initializer_list<TBytes*> items) : Items(items) {}
  TWipeGuard(const TWipeGuard&) = delete;
  TWipeGuard& operator=(const TWipeGuard&) = delete;
  ~TWipeGuard() {
    for (TBytes* b : Items) Wipe(*b);
  }

 private:
  std::vector<TBytes*> Items;
};

// Compares count bytes in time independent of their content: true when equal.
inline bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < count; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// Marks octets computed from secrets as public: a verdict or result the
// caller reveals anyway (a signature, whether a candidate was in range).
// The constant-time check (valgrind's memcheck) builds the sources with
// BRELIX_CT_DECLASSIFY, so only what is declared here may steer a branch
// or an address; elsewhere it does nothing.
#if defined(BRELIX_CT_DECLASSIFY)
inline void Declassify(const void* p, std::size_t count) { VALGRIND_MAKE_MEM_DEFINED(p, count); }
#else
inline void Declassify(const void*, std::size_t) {}
#endif

// Whether count bytes are all zero, in time independent of their content:
// every byte is read and OR-ed in; only the verdict is public (declared so
// for the constant-time check).
inline bool IsZero(const std::uint8_t* p, std::size_t count) {
  std::uint8_t bits = 0;
  for (std::size_t i = 0; i < count; ++i) bits |= p[i];
  // 1 exactly when no bit was set, without a comparison on the bits.
  std::uint32_t zero = (static_cast<std::uint32_t>(bits) - 1u) >> 31;
  Declassify(&zero, sizeof zero);
  return zero != 0;
}

}  // namespace QsCryptoBytes
