// Start-up entries of the memdata layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries MemdataModules();
