// Start-up entries of the base library, in order: the class-test routine and
// the locale converter's owner first, then the shared encoding objects
// (the ANSI encoding reads the locale converter).
#include "base/BaseModules.h"

#include "base/QsCLRClasses.h"
#include "base/QsFunctions.h"

TModuleEntries BaseModules() {
  return {
      QsFunctions::ModuleEntry(),
      Encoding::ModuleEntry(),
  };
}
