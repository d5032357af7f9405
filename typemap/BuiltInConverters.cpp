// The built-in on-demand converter table. See BuiltInConverters.h.
#include "typemap/BuiltInConverters.h"

#include <initializer_list>

#include "typemap/DataConverters.h"

namespace TBuiltInConverters {

namespace {

using L = std::initializer_list<TDataType>;

// The order within these lists is the order in which Destinations emits targets, so moving an
// entry changes the order in which pairs are registered.
const L Text{dtString, dtExtString, dtWideString, dtExtWideString};
const L Integers{dtInt8, dtInt16, dtInt32, dtInt64, dtUInt8, dtUInt16, dtUInt32, dtUInt64};
const L Floats{dtSingle, dtFloat, dtExtended, dtCurrency};
const L Decimals{dtBCD, dtFMTBCD};
const L DateTimes{dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset};
// Lacks dtExtBytes, so a source that adds this list gets no pair to it; only the bytes and memo
// sources add AllBytes.
const L BytesNo29{dtBytes, dtVarBytes, dtExtVarBytes};
const L AllBytes{dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes};

bool In(TDataType t, const L& set) {
  for (TDataType x : set)
    if (x == t) return true;
  return false;
}
bool IsNarrowText(TDataType t) { return t == dtString || t == dtExtString; }
bool IsWideText(TDataType t) { return t == dtWideString || t == dtExtWideString; }

// The destinations of a source, in code order.
std::vector<TDataType> Destinations(TDataType s) {
  std::vector<TDataType> d;
  // Keeps the source's own kind, so text, decimal and bytes sources also get a pair to themselves,
  // such as dtBCD to dtBCD, where precision and scale may still differ.
  auto add = [&](const L& set) {
    for (TDataType t : set) d.push_back(t);
  };
  // Drops the source's own kind: dtInt8 gets the seven other integers, and a float kind the three
  // other floats.
  auto addExcept = [&](const L& set) {
    for (TDataType t : set)
      if (t != s) d.push_back(t);
  };
  if (In(s, Text)) {
    add(Text); add(Integers); add(Floats); add(Decimals); add(DateTimes);
    d.push_back(dtBool); add(BytesNo29); d.push_back(dtVariant); d.push_back(dtGuid);
  } else if (In(s, Integers)) {
    add(Text); addExcept(Integers); add(Floats); add(Decimals); d.push_back(dtBool); add(BytesNo29);
    d.push_back(dtVariant);
  } else if (In(s, Floats)) {
    add(Text); add(Integers); addExcept(Floats); add(Decimals); d.push_back(dtBool); add(BytesNo29);
    d.push_back(dtVariant);
  } else if (In(s, Decimals)) {
    add(Text); add(Integers); add(Floats); add(Decimals); d.push_back(dtBool); add(BytesNo29);
    d.push_back(dtVariant);
  } else if (s == dtDate || s == dtTime) {
    // A date and a time have no pair to each other; both reach only the kinds that hold a full
    // date-time, besides text, bytes and Variant.
    add(Text); add({dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset}); add(BytesNo29); d.push_back(dtVariant);
  } else if (s == dtDateTime) {
    add(Text); add({dtDate, dtTime, dtSQLTimeStamp, dtSQLTimeStampOffset}); add(BytesNo29);
    d.push_back(dtVariant);
  } else if (s == dtSQLTimeStamp || s == dtSQLTimeStampOffset) {
    // Each time-stamp kind gets the other one, not itself. Neither has a dtVariant target, which
    // matches the dtVariant source below: it lists no time-stamp kinds.
    add(Text); add({dtDate, dtTime, dtDateTime}); d.push_back(s == dtSQLTimeStamp ? dtSQLTimeStampOffset : dtSQLTimeStamp);
    add(BytesNo29);
  } else if (s == dtBool) {
    add(Text); add(Integers); add(Floats); add(Decimals); add(BytesNo29); d.push_back(dtVariant);
  } else if (In(s, AllBytes)) {
    add(Text); add(Integers); add(Floats); add(Decimals); add(DateTimes); d.push_back(dtBool); add(AllBytes);
    d.push_back(dtBlob); d.push_back(dtVariant); d.push_back(dtGuid);
  } else if (s == dtBlob) {
    add(Text); add(Integers); add(Floats); add(Decimals); add(DateTimes); d.push_back(dtBool); add(BytesNo29);
    d.push_back(dtMemo); d.push_back(dtWideMemo); d.push_back(dtVariant);
  } else if (s == dtMemo || s == dtWideMemo) {
    add(Text); add(Integers); add(Floats); add(Decimals); add(DateTimes); d.push_back(dtBool); add(AllBytes);
    d.push_back(s == dtMemo ? dtWideMemo : dtMemo);
  } else if (s == dtVariant) {
    add(Text); add(Integers); add(Floats); add(Decimals); add({dtDate, dtTime, dtDateTime}); d.push_back(dtBool);
    add(BytesNo29);
  } else if (s == dtGuid) {
    add(Text); add(BytesNo29);
  }
  // A kind that no branch matches yields an empty list and so adds no pairs.
  return d;
}

void SizeRoutines(TDataType s, TDataType t, TCalcSizeFunc& length, TCalcSizeFunc& scale) {
  // Null is a valid answer: a pair such as dtInt32 to dtString matches no branch below and carries
  // no size routines.
  length = scale = nullptr;
  const bool sBytes = In(s, AllBytes), tBytes = In(t, AllBytes);
  if (s == dtGuid || t == dtGuid) {
    length = TSizeConverters::GuidTextSize;
  } else if (In(s, Text) && In(t, Text)) {
    length = TSizeConverters::SameSize;
  } else if (In(s, Text) && In(t, BytesNo29)) {
    // A wide character is a two-byte UTF-16 unit, so its length doubles on the way to bytes and
    // halves on the way back.
    length = IsWideText(s) ? TSizeConverters::DoubleSize : TSizeConverters::SameSize;
  } else if (sBytes && (IsNarrowText(t) || tBytes)) {
    length = TSizeConverters::SameSize;
  } else if (sBytes && IsWideText(t)) {
    length = TSizeConverters::HalfSize;
  } else if (In(s, Decimals) && In(t, Decimals)) {
    length = scale = TSizeConverters::SameSize;
  } else if (In(t, Decimals) && (In(s, Text) || In(s, Integers) || In(s, Floats) || s == dtBool || sBytes)) {
    // Blob, memo and Variant sources are not in this condition, so their pairs to a decimal keep
    // both routines null.
    length = scale = TSizeConverters::ZeroSize;
  }
}

// Folds dtCurrency onto dtFloat for directory lookups; other kinds pass through unchanged.
TDataType AsFloat(TDataType t) { return t == dtCurrency ? dtFloat : t; }
// These two pairs must be looked up unfolded: after AsFloat both would ask for dtFloat to dtFloat.
bool FloatCurrencyPair(TDataType s, TDataType t) {
  return (s == dtFloat && t == dtCurrency) || (s == dtCurrency && t == dtFloat);
}

}  // namespace

std::vector<TPair> Pairs() {
  // Built on each call (a manager's construction and the checks), not kept:
  // nothing reads the table after the managers are filled.
  std::vector<TPair> r;
  // The exact total of the Destinations lists: text 4 x 29, integers 8 x 22, floats 4 x 22,
  // decimals 2 x 23, dates and times 56 together, Boolean 22, bytes 4 x 31, blob 30, memos 2 x 29,
  // Variant 25 and GUID 7. A changed list changes the total; a stale number here costs at most a
  // reallocation or some spare room.
  r.reserve(748);
  // Only kinds listed here become sources, so a new branch in Destinations has no effect until its
  // kind is added to this list as well.
  const L order{dtBool,   dtInt8,    dtUInt8,     dtInt16,        dtUInt16,        dtInt32,    dtUInt32,
                dtInt64,  dtUInt64,  dtSingle,    dtFloat,        dtCurrency,      dtExtended, dtBCD,
                dtFMTBCD, dtDate,    dtTime,      dtDateTime,     dtSQLTimeStamp,  dtSQLTimeStampOffset,
                dtString, dtWideString, dtExtString, dtExtWideString, dtMemo,      dtWideMemo, dtBlob,
                dtBytes,  dtVarBytes, dtExtBytes, dtExtVarBytes,  dtVariant,       dtGuid};
  for (TDataType s : order)
    for (TDataType t : Destinations(s)) {
      TPair p{s, t, nullptr, nullptr};
      SizeRoutines(s, t, p.LengthConverter, p.ScaleConverter);
      r.push_back(p);
    }
  return r;
}

// With dtCurrency to dtString the lookup is dtFloat to dtString. dtCurrency to dtBCD is looked up
// under its own kinds instead of the folded ones.
TConvertProcedure GetRoutine(TDataType source, TDataType dest) {
  if (FloatCurrencyPair(source, dest) || (source == dtCurrency && dest == dtBCD))
    return TConverterDirectory::Find(source, dest);
  return TConverterDirectory::Find(AsFloat(source), AsFloat(dest));
}

// Swaps the roles before the lookup: for the pair dtCurrency to dtString it asks for dtString to
// dtFloat.
TConvertProcedure PutRoutine(TDataType source, TDataType dest) {
  if (FloatCurrencyPair(source, dest)) return TConverterDirectory::Find(dest, source);
  return TConverterDirectory::Find(AsFloat(dest), AsFloat(source));
}

void Register(TConverterManager& manager) {
  for (const TPair& p : Pairs()) {
    // The directory is read at this moment, so the converter families have to register their
    // routines before this runs; a family that comes later is not picked up by the pairs added
    // here.
    TConvertProcedure get = GetRoutine(p.Source, p.Dest);
    TConvertProcedure put = PutRoutine(p.Source, p.Dest);
    manager.AddOnDemandConverter(p.Source, p.Dest, get ? get : &TDataConverters::RoutineNotAvailable,
                                 put ? put : &TDataConverters::RoutineNotAvailable, p.LengthConverter,
                                 p.ScaleConverter);
  }
}

std::vector<TMissingRole> MissingRoutines() {
  std::vector<TMissingRole> r;
  for (const TPair& p : Pairs()) {
    // The roles are tested apart, so one pair can appear twice, and an empty result means that
    // every role is filled.
    if (!GetRoutine(p.Source, p.Dest)) r.push_back({p.Source, p.Dest, false});
    if (!PutRoutine(p.Source, p.Dest)) r.push_back({p.Source, p.Dest, true});
  }
  return r;
}

}  // namespace TBuiltInConverters
