// Start-up entries of the crypto layer, in order: the CPU-feature check
// first (the cores choose their paths from it), then the random generators'
// check that the operating system's generator answers, so a module that
// creates a generator at load can rely on it.
#include "crypto/CryptoModules.h"

#include "crypto/QsBigInteger.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsRNG.h"

TModuleEntries CryptoModules() {
  return {
      {"QsCpuFeatures", &QsCpuFeatures::Initialize, &QsCpuFeatures::Finalize},
      {"QsRNG", &QsRNG::Initialize, &QsRNG::Finalize},
      {"QsBigInteger", &QsBigInteger::Initialize, &QsBigInteger::Finalize},
  };
}
