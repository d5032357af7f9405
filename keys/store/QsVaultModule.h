// The key-store module's process-wide values besides its random source
// (QsVault.h): the start-up directory and the folder of the CRL cache,
// both recorded once when the library loads.
//
// Guarantees: start-up only reads the current directory and the
// environment (no file is created or opened; the cache folder is made by
// the store when it first saves) and never throws out of the load routine;
// the values are written only by start-up and shut-down, under the
// module's lock. The CRL cache lies only under the user's own home folder:
// with "HOME" unset, empty or not an absolute path there is no cache
// folder (an empty path), never a shared folder such as "/CRL".
#pragma once

#include <string>

#include "rtl/ModuleList.h"

namespace QsVault {

// The process's current directory at load time; empty when it could not
// be read, before start-up and after shut-down. File key stores resolve a
// path beginning with "." against it.
std::string StartupDirectory();
// "HOME" + "/CRL" as read at load time; empty when there is no cache
// folder (see above), before start-up and after shut-down.
std::string CRLCachePath();
// The cache folder for a given value of "HOME" (nullptr: unset).
std::string CRLCachePathFor(const char* home);
// Start-up entry: records both values; finalisation clears them.
TModuleEntry StoreModuleEntry();

}  // namespace QsVault
