// Start-up entries of the Firebird ODBC layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries OdbcFirebirdModules();
