// Start-up entries of the keys layer, in order: the ASN.1 engine's entry
// (the template cache; its finalisation frees the compiled templates), then QsVault: the key
// classes' global random source, then the start-up directory and the CRL
// cache folder.
#include "keys/KeysModules.h"

#include "keys/asn1/QsASN1.h"
#include "keys/key/QsVault.h"
#include "keys/store/QsVaultModule.h"

TModuleEntries KeysModules() {
  return {
      QsASN1::ModuleEntry(),
      QsVault::ModuleEntry(),
      QsVault::StoreModuleEntry(),
  };
}
