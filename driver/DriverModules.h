// Start-up entries of the driver layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries DriverModules();
