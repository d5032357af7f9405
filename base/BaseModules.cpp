// Start-up entries of the base library, in order.
#include "base/BaseModules.h"

TModuleEntries BaseModules() { return {}; }
