// The processor classes the crypto benchmarks measure on one machine:
// "--cpu avx2" runs our code and OpenSSL as on an x86-64 processor without
// AVX-512. Kept apart from BenchSupport.h, which the driver-manager
// benchmarks include without the crypto layer.
#pragma once

#include <string>

#include "crypto/QsCpuFeatures.h"

namespace BenchSupport {

// --cpu avx2 among the arguments (taken out of them, so the positional
// ones keep their places): measure as on an x86-64 processor without
// AVX-512 - our code limited to the extensions up to AVX2 (with AES-NI,
// VAES, VPCLMULQDQ, SHA-NI, BMI2 and ADX where present) and OpenSSL held to
// the same by OPENSSL_ia32cap (the AVX-512 bits of CPUID leaf 7 cleared).
inline bool TakeCpuAvx2(int& argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--cpu" && std::string(argv[i + 1]) == "avx2") {
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      return true;
    }
  return false;
}
constexpr const char* OpensslAvx2Cap = ":~0x00005842DC230000";
constexpr unsigned Avx2ClassFeatures = QsCpuFeatures::AllFeatures &
                                       ~unsigned(QsCpuFeatures::cfAVX512F | QsCpuFeatures::cfAVX512IFMA |
                                                 QsCpuFeatures::cfAVX512BW | QsCpuFeatures::cfAVX512VL);

}  // namespace BenchSupport
