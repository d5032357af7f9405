// The data-type mapping module: the process-wide registry of database
// types (DBTypeInfos) and the conversion format settings, both built by the
// module's start-up, and the umbrella include of the converter registry,
// the mapping rules and the converter routines.
//
// The registry is filled at start-up by the providers and only read
// afterwards. The conversion settings are an immutable snapshot: the parse
// helpers copy them and change their copy, so conversions on several
// threads never see each other's formats.
#pragma once

#include <memory>

#include "rtl/FormatSettings.h"
#include "typemap/BuiltInConverters.h"
#include "typemap/ConvertInfo.h"
#include "typemap/ConverterManager.h"
#include "typemap/DataConverters.h"
#include "typemap/MapRules.h"

namespace JWDataTypeMap {

// The registry of database types (exists between start-up and shut-down;
// EAssertionFailed outside that window).
TDBTypeInfos& DBTypeInfos();
// The conversion settings: a copy of the run-time default taken at start-up.
const TFormatSettings& ConvertFormatSettings();

void Initialize();
void Finalize();

}  // namespace JWDataTypeMap
