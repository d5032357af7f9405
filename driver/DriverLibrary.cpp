// The driver library's load and unload routines.
//
// Loading starts every module of the library in one fixed order, lowest
// layer first: the run-time layer, the transport library's base, crypto and
// transport modules, then the data-access library (record store, type map,
// access core); unloading stops them in reverse. Handles still open at
// unload are not freed.
#include "access/AccessModules.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "memdata/MemdataModules.h"
#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"

namespace {

TModuleEntries LibraryModules() {
  TModuleEntries all;
  for (const TModuleEntries& layer :
       {RtlModules(), BaseModules(), CryptoModules(), MemdataModules(), AccessModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}

__attribute__((constructor)) void LibraryLoad() { StartModules(LibraryModules()); }
__attribute__((destructor)) void LibraryUnload() { StopModules(); }

}  // namespace
