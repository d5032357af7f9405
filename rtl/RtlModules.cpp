// Start-up entries of the run-time layer, in order.
#include "rtl/RtlModules.h"

TModuleEntries RtlModules() { return {}; }
