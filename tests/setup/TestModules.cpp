// Modules started for the setup program's tests: the run-time layer only
// (the tests run the built program as a separate process).
#include "rtl/RtlModules.h"

TModuleEntries TestModules() { return RtlModules(); }
