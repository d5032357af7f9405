// Start-up entries of the typemap layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries TypemapModules();
