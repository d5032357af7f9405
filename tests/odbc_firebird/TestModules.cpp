// Modules started for the Firebird driver layer's tests: every layer below
// it that has start-up entries, and its own, lowest first.
#include "access/AccessModules.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "driver/DriverModules.h"
#include "firebird/FirebirdModules.h"
#include "memdata/MemdataModules.h"
#include "odbc_firebird/OdbcFirebirdModules.h"
#include "rtl/RtlModules.h"
#include "typemap/TypemapModules.h"

TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), MemdataModules(), TypemapModules(),
                                      AccessModules(), DriverModules(), FirebirdModules(),
                                      OdbcFirebirdModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
