// ODBC_IntervalConverters: interval converter routines and their registration.
#include "odbc_firebird/ODBC_IntervalConverters.h"

void RegisterIntervalConverters(TConverterManager& /*manager*/) {}
