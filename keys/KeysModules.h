// Start-up entries of the keys layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries KeysModules();
