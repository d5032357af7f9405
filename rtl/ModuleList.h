// Module start-up and shut-down in an explicit order.
//
// Modules that build process-wide tables expose an entry of two functions.
// Each layer lists its entries in order (see <layer>/<Layer>Modules.h); the
// driver library runs the layers lowest first from its constructor and
// finalises in reverse order from its destructor. Tests run the same lists
// for the layers they link. Nothing depends on static-initialisation order.
#pragma once

#include <vector>

struct TModuleEntry {
  const char* Name;
  void (*Initialize)();
  void (*Finalize)();
};

using TModuleEntries = std::vector<TModuleEntry>;

// Runs Initialize of each entry in order and remembers them; safe to call
// once per process (later calls with entries already started skip them).
void StartModules(const TModuleEntries& entries);
// Runs Finalize of every started entry, last started first.
void StopModules();
