// Module QsVault: the process-wide state the key classes share, set up at
// library load: the global random source that key operations use when they
// are given none.
//
// Guarantees: the source draws every byte from the operating system's
// generator (TQsRandomLFSR over getrandom); it exists between module
// start-up and shut-down; GlobalRandom hands out a counted reference, so an
// operation running while the module stops keeps a live source.
#pragma once

#include <cstddef>

#include "crypto/QsRNG.h"
#include "rtl/ModuleList.h"
#include "rtl/RefCounted.h"
#include "rtl/RtlTypes.h"

namespace QsVault {

// The global random source; null before start-up and after shut-down.
RefPtr<IQsRandom> GlobalRandom();
// random when given (not counted: the caller keeps it alive), else the
// global source, held in holder for the caller's scope; Exception "Internal
// Error" when neither exists.
IQsRandom* RandomOrGlobal(IQsRandom* random, RefPtr<IQsRandom>& holder);
// count bytes from the global source; Exception "Internal Error" when it
// does not exist.
TBytes RandomBytes(std::size_t count);
// Start-up entry: creates the global source; finalisation releases it.
TModuleEntry ModuleEntry();

}  // namespace QsVault
