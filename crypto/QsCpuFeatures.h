// The x86-64 instruction-set extensions the crypto cores can use, read once
// with cpuid, and the switch that limits them so every code path can be
// forced in turn.
//
// Guarantees: detection runs once (at crypto start-up, or on first use if
// that comes earlier), never throws and costs a few cpuid instructions; a
// feature is reported only when the CPU has it and, for AVX/AVX2/AVX-512
// register state, the operating system saves it (xgetbv). Code that uses a
// feature asks Has() when it chooses its path (at key installation or per
// call) and calls a function compiled for that feature only when Has() said
// yes, so the library runs on any x86-64.
#pragma once

namespace QsCpuFeatures {

enum TCpuFeature : unsigned {
  cfSSSE3 = 1u << 0,
  cfSSE41 = 1u << 1,
  cfAESNI = 1u << 2,
  cfPCLMUL = 1u << 3,
  cfAVX = 1u << 4,
  cfAVX2 = 1u << 5,
  cfSHANI = 1u << 6,
  cfBMI2 = 1u << 7,
  cfADX = 1u << 8,
  cfVAES = 1u << 9,
  cfVPCLMUL = 1u << 10,
  cfAVX512F = 1u << 11,
  cfAVX512IFMA = 1u << 12,
  cfAVX512BW = 1u << 13,
  cfAVX512VL = 1u << 14,
};

// Every feature bit above.
constexpr unsigned AllFeatures = (1u << 15) - 1;

// The features this CPU and operating system support.
unsigned Detected();
// Detected() limited by the last Restrict call: what the cores use.
unsigned Enabled();
// True when every feature in mask is enabled.
bool Has(unsigned mask);
// Test and benchmark hook: from now on use only the detected features that
// are also in mask (0 = the portable code everywhere, AllFeatures = all).
// Objects choose their path when they are keyed, so call it before keying.
void Restrict(unsigned mask);
// Names of the enabled features, space-separated (for reports).
const char* Describe(unsigned mask, char* buffer, unsigned size);

// Start-up entry: runs the detection.
void Initialize();
void Finalize();

}  // namespace QsCpuFeatures
