// Start-up entries of the X.509 layer, in order.
#pragma once

#include "rtl/ModuleList.h"

TModuleEntries X509Modules();
