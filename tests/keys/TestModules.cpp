// Modules started for the keys layer's tests.
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "rtl/RtlModules.h"

TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), KeysModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
