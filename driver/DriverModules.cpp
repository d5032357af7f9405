// Start-up entries of the driver layer: the driver's format settings
// (published as the process default), then the registry of live handles.
// The SQLSTATE table and the driver constants need no start-up.
#include "driver/DriverModules.h"

#include "driver/ODBC_Base.h"
#include "driver/ODBC_Common.h"

namespace {

void StopCommon() {
  ODBC_Common::UnregisterDriver();
  ODBC_Common::DoneFormatSettings();
}

}  // namespace

TModuleEntries DriverModules() {
  return {
      {"ODBC_Common", &ODBC_Common::InitFormatSettings, &StopCommon},
      {"ODBC_Base", &ODBC_Base::InitHandleList, &ODBC_Base::DoneHandleList},
  };
}
