// Helpers shared by the crypto tests: hex conversion, the deterministic byte
// pattern the oracle values were computed over, and a digest of many outputs.
//
// Pattern(n, seed)[i] = ((i * 167 + 13 + seed * 71) ^ (i >> 5)) & 0xFF; the
// expected values pasted into the tests were computed over the same bytes
// with openssl and Python (hashlib, hmac, cryptography) as oracles.
#pragma once

#include <string>
#include <vector>

#include "crypto/QsHash.h"
#include "rtl/RtlTypes.h"

namespace CryptoTest {

inline TBytes Pattern(std::size_t n, unsigned seed = 0) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(((i * 167 + 13 + seed * 71) ^ (i >> 5)) & 0xFF);
  return b;
}

inline std::string Hex(const Byte* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string Hex(const TBytes& b) { return Hex(b.data(), b.size()); }

inline TBytes FromHex(const std::string& s) {
  TBytes b;
  if (s == "-") return b;
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<Byte>(v(s[i]) * 16 + v(s[i + 1])));
  return b;
}

inline TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// SHA-256 of the concatenation of many outputs, in hex.
class TDigestOfDigests {
 public:
  void Add(const TBytes& b) { Sha.Update(b.data(), b.size()); }
  std::string Hex() {
    Sha.TransformFinalBuffer(nullptr, 0);
    return CryptoTest::Hex(Sha.HashValue);
  }

 private:
  THash_SHA2_256 Sha;
};

}  // namespace CryptoTest
