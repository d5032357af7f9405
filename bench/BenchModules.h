// Module start-up of the benchmark programs that link the project's
// layers: the run-time layer, then the given layers in order.
#pragma once

#include <initializer_list>

#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"

namespace BenchSupport {

// Starts the run-time modules followed by the given layers' entries (each
// a <Layer>Modules() list), lowest layer first, in one StartModules call.
inline void StartModuleLayers(std::initializer_list<TModuleEntries> layers) {
  TModuleEntries all = RtlModules();
  for (const TModuleEntries& layer : layers) all.insert(all.end(), layer.begin(), layer.end());
  StartModules(all);
}

}  // namespace BenchSupport
