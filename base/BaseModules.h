// Start-up entries of the base library, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries BaseModules();
