// ODBC_IntervalConverters: converters between the ODBC interval structures
// (SQL_INTERVAL_STRUCT, the driver's interval type codes) and the internal
// numeric, date-time and text types, with their text form.
#pragma once

class TConverterManager;

// Registers every interval converter pair on the manager.
void RegisterIntervalConverters(TConverterManager& manager);
