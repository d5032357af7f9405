// cpuid/xgetbv detection of the extensions the crypto cores use, and the
// restriction mask that tests and benchmarks set to force a path.
#include "crypto/QsCpuFeatures.h"

#include <atomic>
#include <cpuid.h>
#include <cstdio>

namespace QsCpuFeatures {

namespace {

// Finds out which instruction set extensions both the processor and the operating system support,
// and answers queries through an adjustable mask. Detection runs once and its result is kept;
// every query combines it with Limit, so a restriction takes effect on the next call.
unsigned ReadXcr0() {
  unsigned eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return eax;
}

unsigned Detect() {
  unsigned a, b, c, d;
  unsigned f = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (c & bit_SSSE3) f |= cfSSSE3;
  if (c & bit_SSE4_1) f |= cfSSE41;
  if (c & bit_AES) f |= cfAESNI;
  if (c & bit_PCLMUL) f |= cfPCLMUL;
  const bool osxsave = (c & bit_OSXSAVE) != 0;
  // xgetbv faults unless the system has enabled it, so OSXSAVE is tested first.
  const unsigned xcr0 = osxsave ? ReadXcr0() : 0;
  const bool ymm = (xcr0 & 0x6) == 0x6;     // SSE and AVX state saved
  const bool zmm = (xcr0 & 0xE6) == 0xE6;   // plus opmask and ZMM state
  if ((c & bit_AVX) && ymm) f |= cfAVX;
  unsigned max = __get_cpuid_max(0, nullptr);
  if (max >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    // Depending on cfAVX carries the saved-state check over to AVX2, and through it to VAES and
    // VPCLMUL.
    if ((b & bit_AVX2) && (f & cfAVX)) f |= cfAVX2;
    if (b & bit_BMI2) f |= cfBMI2;
    if (b & bit_ADX) f |= cfADX;
    if (b & bit_SHA) f |= cfSHANI;
    if ((c & bit_VAES) && (f & cfAVX2)) f |= cfVAES;
    if ((c & bit_VPCLMULQDQ) && (f & cfAVX2)) f |= cfVPCLMUL;
    if ((b & bit_AVX512F) && zmm) {
      f |= cfAVX512F;
      if (b & bit_AVX512IFMA) f |= cfAVX512IFMA;
      if (b & bit_AVX512BW) f |= cfAVX512BW;
      if (b & bit_AVX512VL) f |= cfAVX512VL;
    }
  }
  return f;
}

std::atomic<unsigned> Limit{AllFeatures};

}  // namespace

unsigned Detected() {
  static const unsigned features = Detect();
  return features;
}

// The mask can hide features but never add undetected ones.
unsigned Enabled() { return Detected() & Limit.load(std::memory_order_relaxed); }

// True only if all requested bits are enabled.
bool Has(unsigned mask) { return (Enabled() & mask) == mask; }

void Restrict(unsigned mask) { Limit.store(mask & AllFeatures, std::memory_order_relaxed); }

const char* Describe(unsigned mask, char* buffer, unsigned size) {
  // The order must follow the feature bits: entry i names bit i.
  static const char* const names[] = {"ssse3", "sse4.1", "aes", "pclmul", "avx", "avx2", "sha", "bmi2",
                                      "adx", "vaes", "vpclmul", "avx512f", "avx512ifma", "avx512bw", "avx512vl"};
  unsigned used = 0;
  if (size) buffer[0] = 0;
  for (unsigned i = 0; i < sizeof names / sizeof *names; ++i)
    if ((mask & (1u << i)) && used < size) {
      int n = std::snprintf(buffer + used, size - used, "%s%s", used ? " " : "", names[i]);
      // snprintf returns the untruncated length, so used may pass size, which ends the output.
      // With size 8, "ssse3" and "sse4.1" give "ssse3 s".
      if (n > 0) used += static_cast<unsigned>(n);
    }
  return buffer;
}

void Initialize() { (void)Detected(); }
void Finalize() {}

}  // namespace QsCpuFeatures
