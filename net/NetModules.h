// Start-up entries of the network transport layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries NetModules();
