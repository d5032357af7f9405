// Start-up entries of the X.509 layer: none at present (the OID name
// table's index is built by its first lookup).
#include "x509/X509Modules.h"

TModuleEntries X509Modules() { return {}; }
