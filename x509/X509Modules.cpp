// Start-up entries of the X.509 layer, in order: the OID name table builds
// its index.
#include "x509/X509Modules.h"

#include "x509/QsOIdNames.h"

TModuleEntries X509Modules() {
  return {
      QsOIdNames::ModuleEntry(),
  };
}
