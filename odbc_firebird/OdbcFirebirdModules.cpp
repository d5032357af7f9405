// Start-up entries of the Firebird ODBC layer. None of its modules builds a
// process-wide table at start-up yet: the converter registration runs when
// the driver library registers its environment class, after every layer
// has started.
#include "odbc_firebird/OdbcFirebirdModules.h"

TModuleEntries OdbcFirebirdModules() { return {}; }
