// Start-up shared by the key-file fuzz targets: the module initialisations
// of the layers the key object needs.
#pragma once

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "rtl/RtlModules.h"

inline void StartKeyModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), KeysModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  StartModules(all);
}
