// Start-up entries of the typemap layer: the database-type registry and
// conversion settings first, then the routine directory of each converter
// family (every family before the first converter manager is created).
#include "typemap/TypemapModules.h"

#include "typemap/JWDataTypeMap.h"
#include "typemap/NumericDateConverters.h"
#include "typemap/TextConverters.h"

namespace {
void NoFinalize() {}
}  // namespace

TModuleEntries TypemapModules() {
  return {
      {"JWDataTypeMap", &JWDataTypeMap::Initialize, &JWDataTypeMap::Finalize},
      {"IntegerConverters", &IntegerConverters::RegisterRoutines, &NoFinalize},
      {"FloatConverters", &FloatConverters::RegisterRoutines, &NoFinalize},
      {"BcdConverters", &BcdConverters::RegisterRoutines, &NoFinalize},
      {"BooleanConverters", &BooleanConverters::RegisterRoutines, &NoFinalize},
      {"DateTimeConverters", &DateTimeConverters::RegisterRoutines, &NoFinalize},
      {"SQLTimeStampConverters", &SQLTimeStampConverters::RegisterRoutines, &NoFinalize},
      {"StringConverters", &StringConverters::RegisterRoutines, &NoFinalize},
      {"BlobConverters", &BlobConverters::RegisterRoutines, &NoFinalize},
      {"BytesConverters", &BytesConverters::RegisterRoutines, &NoFinalize},
      {"VariantConverters", &VariantConverters::RegisterRoutines, &NoFinalize},
      {"GuidConverters", &GuidConverters::RegisterRoutines, &NoFinalize},
  };
}
