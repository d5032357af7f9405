// Start-up entries of the Firebird access layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries FirebirdModules();
