// Modules started for the run-time layer's tests.
#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"

TModuleEntries TestModules() { return RtlModules(); }
