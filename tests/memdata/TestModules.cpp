// Modules started for the memdata layer's tests.
#include "base/BaseModules.h"
#include "memdata/MemdataModules.h"
#include "rtl/RtlModules.h"

TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), MemdataModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
