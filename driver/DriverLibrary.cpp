// The driver library's load and unload routines.
//
// Loading starts every module of the library in one fixed order, lowest
// layer first; unloading stops them in reverse. Handles still open at unload
// are not freed.
#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"

namespace {

TModuleEntries LibraryModules() {
  TModuleEntries all;
  for (const TModuleEntries& layer : {RtlModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}

__attribute__((constructor)) void LibraryLoad() { StartModules(LibraryModules()); }
__attribute__((destructor)) void LibraryUnload() { StopModules(); }

}  // namespace
