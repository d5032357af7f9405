// Modules started for the Firebird layer's tests: every layer below it that
// has start-up entries, lowest first, then the Firebird layer.
#include "access/AccessModules.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "firebird/FirebirdModules.h"
#include "memdata/MemdataModules.h"
#include "net/NetModules.h"
#include "rtl/RtlModules.h"
#include "typemap/TypemapModules.h"

TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), NetModules(), MemdataModules(),
                                      TypemapModules(), AccessModules(), FirebirdModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
