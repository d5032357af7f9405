// Start-up entries of the crypto layer, in order: the random generators'
// check that the operating system's generator answers comes first, so a
// module that creates a generator at load can rely on it.
#include "crypto/CryptoModules.h"

#include "crypto/QsBigInteger.h"
#include "crypto/QsRNG.h"

TModuleEntries CryptoModules() {
  return {
      {"QsRNG", &QsRNG::Initialize, &QsRNG::Finalize},
      {"QsBigInteger", &QsBigInteger::Initialize, &QsBigInteger::Finalize},
  };
}
