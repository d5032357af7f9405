// Modules started for the crypto layer's tests.
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "rtl/RtlModules.h"

TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules()}) all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
