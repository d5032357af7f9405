// Modules started for the network layer's tests.
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "net/NetModules.h"
#include "rtl/RtlModules.h"

TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), NetModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
