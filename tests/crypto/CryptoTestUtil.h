// Helpers shared by the crypto tests: hex conversion, the deterministic byte
// pattern the oracle values were computed over, the error code a call
// throws, a digest of many outputs and the CPU code paths.
//
// Pattern(n, seed)[i] = ((i * 167 + 13 + seed * 71) ^ (i >> 5)) & 0xFF; the
// expected values pasted into the tests were computed over the same bytes
// with openssl and Python (hashlib, hmac, cryptography) as oracles.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCpuFeatures.h"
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

// The error code of the EQsError f throws; seSuccess when it throws nothing.
inline TQsErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQsError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}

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

// The feature limits that select each code path this CPU can run: every
// feature, without AVX-512, without AVX/AVX2 (SSE and AES-NI/SHA only), and
// the portable code (no extension at all). Limits that come to the same
// features on this CPU are listed once.
inline std::vector<std::pair<std::string, unsigned>> CpuPaths() {
  using namespace QsCpuFeatures;
  const unsigned avx512 = cfAVX512F | cfAVX512IFMA | cfAVX512BW | cfAVX512VL;
  const unsigned wide = avx512 | cfAVX | cfAVX2 | cfVAES | cfVPCLMUL;
  const std::pair<std::string, unsigned> all[] = {
      {"all", AllFeatures}, {"no-avx512", AllFeatures & ~avx512}, {"sse", AllFeatures & ~wide}, {"portable", 0}};
  std::vector<std::pair<std::string, unsigned>> paths;
  std::vector<unsigned> seen;
  for (const auto& p : all) {
    const unsigned effective = Detected() & p.second;
    bool dup = false;
    for (unsigned s : seen) dup = dup || s == effective;
    if (dup) continue;
    seen.push_back(effective);
    paths.push_back(p);
  }
  return paths;
}

// Limits the CPU features the cores use (QsCpuFeatures::Restrict) for a
// scope; every feature is enabled again when the scope ends, also when an
// assertion left it early.
class TCpuLimitScope {
 public:
  explicit TCpuLimitScope(unsigned mask) { Set(mask); }
  ~TCpuLimitScope() { QsCpuFeatures::Restrict(QsCpuFeatures::AllFeatures); }
  TCpuLimitScope(const TCpuLimitScope&) = delete;
  TCpuLimitScope& operator=(const TCpuLimitScope&) = delete;

  // Another limit inside the same scope.
  void Set(unsigned mask) { QsCpuFeatures::Restrict(mask); }
};

// Runs body once per code path (CpuPaths), the objects it creates choosing
// that path; every feature is enabled again afterwards.
inline void ForEachCpuPath(const std::function<void()>& body) {
  TCpuLimitScope limit(QsCpuFeatures::AllFeatures);
  for (const auto& p : CpuPaths()) {
    SCOPED_TRACE("code path " + p.first);
    limit.Set(p.second);
    body();
  }
}

}  // namespace CryptoTest
