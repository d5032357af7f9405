// Start-up entries of the run-time layer, in order.
#include "rtl/RtlModules.h"

#include "rtl/Variant.h"

TModuleEntries RtlModules() {
  return {
      {"Variants", &VariantModule::Initialize, &VariantModule::Finalize},
  };
}
