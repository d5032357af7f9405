// Modules started for the data-access core's tests: every layer below it
// that has start-up entries, lowest first, then the core.
#include "access/AccessModules.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "memdata/MemdataModules.h"
#include "net/NetModules.h"
#include "rtl/RtlModules.h"
#include "typemap/TypemapModules.h"

TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), NetModules(), MemdataModules(),
                                      TypemapModules(), AccessModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
