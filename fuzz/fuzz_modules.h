// Start-up shared by the fuzz targets: the module initialisations of the
// layers a target's readers need, started once from LLVMFuzzerInitialize.
// Each function starts the run-time, base, crypto and key layers in that
// order; StartX509Modules adds the X.509 layer on top (its targets link
// brelix_x509). FuzzKDFLimits are the derivation limits every target that
// reads password-protected files sets on its reader.
#pragma once

#include <initializer_list>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsKeyDerivation.h"
#include "keys/KeysModules.h"
#include "rtl/RtlModules.h"
#include "tls/TlsModules.h"
#include "x509/X509Modules.h"

// Starts the run-time modules followed by the given layers, in order.
inline void StartModuleLayers(std::initializer_list<TModuleEntries> layers) {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : layers) all.insert(all.end(), layer.begin(), layer.end());
  StartModules(all);
}

// Starts what the key object needs: run-time, base, crypto and key modules.
inline void StartKeyModules() { StartModuleLayers({BaseModules(), CryptoModules(), KeysModules()}); }

// Starts what the certificate objects need: the key layers plus X.509.
inline void StartX509Modules() { StartModuleLayers({BaseModules(), CryptoModules(), KeysModules(), X509Modules()}); }

// Starts what the TLS engine needs: the X.509 layers plus TLS (its targets
// link brelix_tls).
inline void StartTlsModules() {
  StartModuleLayers({BaseModules(), CryptoModules(), KeysModules(), X509Modules(), TlsModules()});
}

// Tight limits for the costs an input names, so that no input's key
// derivation takes more than milliseconds in the fuzz build (sanitizers and
// coverage make a derivation ten or more times slower than in a Release
// build): a few thousand iterations (what the seed files use), two bcrypt
// rounds, Argon2 of 64 KiB with the work of two passes over it and two
// lanes. Costs above them are refused at once, which the targets cover
// too.
inline TQsKDFLimits FuzzKDFLimits() {
  TQsKDFLimits limits;
  limits.MaxIterations = 4096;
  limits.MaxBcryptRounds = 2;
  limits.MaxArgon2MemoryKiB = 64;
  limits.MaxArgon2Work = 128;  // two passes over 64 KiB
  limits.MaxArgon2Lanes = 2;
  return limits;
}
