// Start-up entries of the TLS engine layer, in order. Modules of the layer
// append their entry here as they gain start-up work.
#include "tls/TlsModules.h"

TModuleEntries TlsModules() {
  return {};
}
