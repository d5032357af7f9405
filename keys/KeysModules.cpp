// Start-up entries of the keys layer, in order: the ASN.1 engine's entry
// (its finalisation frees the compiled templates).
#include "keys/KeysModules.h"

#include "keys/QsASN1.h"

TModuleEntries KeysModules() {
  return {
      QsASN1::ModuleEntry(),
  };
}
