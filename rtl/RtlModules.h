// Start-up entries of the run-time layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries RtlModules();
