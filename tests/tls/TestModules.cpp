// Modules started for the TLS layer's tests.
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "rtl/RtlModules.h"
#include "tls/TlsModules.h"
#include "x509/X509Modules.h"

// Gathers the module entries the TLS tests need into one list, the RTL's first and then each
// further layer in the order written.
TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), KeysModules(), X509Modules(), TlsModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
