// Modules started for the typemap layer's tests.
#include "base/BaseModules.h"
#include "memdata/MemdataModules.h"
#include "rtl/RtlModules.h"
#include "typemap/TypemapModules.h"

// Joins the layers' module entries into one list in the order RTL, base, memdata, typemap, each
// layer's own order kept.
TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), MemdataModules(), TypemapModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}
