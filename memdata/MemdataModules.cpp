// Start-up entries of the memdata layer: the Variant kinds of shared-object
// references and of the two SQL time-stamp records.
#include "memdata/MemdataModules.h"

#include "memdata/JWTimeStamp.h"
#include "memdata/SharedObject.h"

TModuleEntries MemdataModules() {
  return {
      {"SharedObject", &SharedObjectModule::Initialize, &SharedObjectModule::Finalize},
      {"JWTimeStamp", &JWTimeStamp::Initialize, &JWTimeStamp::Finalize},
  };
}
