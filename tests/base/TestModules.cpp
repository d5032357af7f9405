// Modules started for the base library's tests.
#include "base/BaseModules.h"
#include "rtl/RtlModules.h"

TModuleEntries TestModules() {
  TModuleEntries all = RtlModules();
  TModuleEntries base = BaseModules();
  all.insert(all.end(), base.begin(), base.end());
  return all;
}
