// Start-up entries of the Firebird access layer, in order: the registry of
// client-library objects and its unload lock first (shut-down destroys the
// objects, which disconnects connections still bound to them), then the
// two event locks.
#include "firebird/FirebirdModules.h"

#include "firebird/ZQNCall.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNEvents.h"
#include "firebird/ZQNParser.h"
#include "firebird/ZQNShared.h"

TModuleEntries FirebirdModules() {
  return {
      {"ZQNParser", &ZQNParser::Initialize, &ZQNParser::Finalize},
      {"ZQNDataTypeMap", &ZQNDataTypeMap::Initialize, &ZQNDataTypeMap::Finalize},
      {"ZQNCall", &TGDSList::Initialize, &TGDSList::Finalize},
      {"ZQNShared", &ZQNShared::Initialize, &ZQNShared::Finalize},
      {"ZQNEvents", &ZQNEvents::Initialize, &ZQNEvents::Finalize},
  };
}
