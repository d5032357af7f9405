// Start-up entries of the data-access core, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries AccessModules();
