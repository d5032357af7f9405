// The built-in on-demand converter table: the 748 (source, target) pairs a
// new converter manager registers, with the size routines of each pair and
// the rules that pick each pair's get and put routine from the routine
// directory (dtCurrency shares the dtFloat routines; a pair's put routine is
// the routine of the reverse direction).
//
// A pair whose routine no converter family has registered yet gets
// TDataConverters::RoutineNotAvailable in that role, so the table is always
// complete; MissingRoutines lists such roles.
#pragma once

#include <utility>
#include <vector>

#include "typemap/ConverterManager.h"

namespace TBuiltInConverters {

struct TPair {
  TDataType Source;
  TDataType Dest;
  TCalcSizeFunc LengthConverter;
  TCalcSizeFunc ScaleConverter;
};

// The pairs in registration order: by source kind (Boolean, the integers,
// the floats, currency, BCD, dates and times, texts, memos, blobs, bytes,
// Variant, GUID), each source's targets in the order its table lists them.
// Made afresh by each call.
std::vector<TPair> Pairs();
// The routine that fills the get (source to target) and put (target back
// into source) role of a pair; nullptr when none is registered.
TConvertProcedure GetRoutine(TDataType source, TDataType dest);
TConvertProcedure PutRoutine(TDataType source, TDataType dest);
// Registers every pair on the manager.
void Register(TConverterManager& manager);
// Pairs with an unfilled role: (source, dest) with false for get, true for put.
struct TMissingRole {
  TDataType Source;
  TDataType Dest;
  bool Put;
};
std::vector<TMissingRole> MissingRoutines();

}  // namespace TBuiltInConverters
