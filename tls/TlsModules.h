// Start-up entries of the TLS engine layer, in order.
#pragma once

#include "rtl/ModuleList.h"

// The TLS engine's start-up entries, run after the X.509 layer's. Each entry
// is cheap and never throws out of the load routine.
TModuleEntries TlsModules();
