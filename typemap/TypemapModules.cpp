// Start-up entries of the typemap layer: the database-type registry and
// conversion settings first, then the routine directory of each converter
// family (every family before the first converter manager is created).
#include "typemap/TypemapModules.h"

#include "typemap/JWDataTypeMap.h"

namespace {
void NoFinalize() {}
}  // namespace

TModuleEntries TypemapModules() {
  return {
      {"JWDataTypeMap", &JWDataTypeMap::Initialize, &JWDataTypeMap::Finalize},
      {"IntegerConverters", &IntegerConverters::RegisterRoutines, &NoFinalize},
      {"FloatConverters", &FloatConverters::RegisterRoutines, &NoFinalize},
  };
}
