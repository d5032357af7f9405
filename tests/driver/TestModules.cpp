// Modules started for the driver layer's tests: every layer below it that
// has start-up entries, lowest first, then the driver modules.
#include "access/AccessModules.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "driver/DriverModules.h"
#include "memdata/MemdataModules.h"
#include "rtl/RtlModules.h"

TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer :
       {BaseModules(), CryptoModules(), MemdataModules(), AccessModules(), DriverModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
