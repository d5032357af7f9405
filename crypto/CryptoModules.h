// Start-up entries of the crypto layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries CryptoModules();
