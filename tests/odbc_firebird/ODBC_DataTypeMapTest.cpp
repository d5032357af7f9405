// Tests of the ODBC structure converter registration (count, order-free
// presence and absence of pairs, size routines, shared routines, the
// duplicate check) and of the shared raw-byte and text conventions.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "firebird/ZQNDataTypeMap.h"
#include "tests/odbc_firebird/ODBCConverterHarness.h"
#include "typemap/DataConverters.h"

using ODBCConverterHarness::Registry;
using ODBCConverterHarness::TCall;

namespace {

// The range test works only while the interval codes stay contiguous, from dtIntervalYear through
// dtIntervalMinuteToSecond, both ends included.
bool IsInterval(TDataType t) { return t >= dtIntervalYear && t <= dtIntervalMinuteToSecond; }

using TPairSet = std::set<std::pair<TDataType, TDataType>>;

// Flattens a registry's dictionary into a set of (source, destination) pairs, so tests can compare
// registries without depending on the dictionary's order.
TPairSet PairsOf(TConverterManager& m) {
  TPairSet pairs;
  const TOnDemandConverterDictionary& d = m.OnDemandConverters();
  for (const auto& e : d.Entries()) {
    // An entry with hash 0 is taken to hold no converter, so it is skipped before At is asked for
    // one.
    if (e.Hash == 0) continue;
    const TOnDemandConverter& c = d.At(e);
    pairs.insert({c.SourceDataType, c.DestDataType});
  }
  return pairs;
}

// The pairs the ODBC registration adds to a fresh registry.
struct TAdded {
  // Each pair in All is counted once, in Interval or in Other, so the two add up to All.size().
  TPairSet All;
  int Interval = 0;
  int Other = 0;
};

// Finds the pairs by difference: it notes what a new manager already holds, registers, and keeps
// what was not there before. An interval type on either side makes the pair count as Interval.
TAdded AddedPairs() {
  TConverterManager m;
  // Must be taken before RegisterConverters; taken afterwards it would contain every pair and the
  // result would be empty.
  const TPairSet before = PairsOf(m);
  TInterBaseODBCConverterManager::Class().RegisterConverters(&m);
  TAdded added;
  for (const auto& p : PairsOf(m)) {
    if (before.count(p)) continue;
    added.All.insert(p);
    if (IsInterval(p.first) || IsInterval(p.second))
      ++added.Interval;
    else
      ++added.Other;
  }
  return added;
}

}  // namespace

TEST(ODBCConverterRegistration, StructurePairCount) {
  const TAdded added = AddedPairs();
  // 100 numeric, 48 bit, 22 date, 22 time, 18 GUID and 4 array pairs.
  EXPECT_EQ(added.Other, 214);
}

TEST(ODBCConverterRegistration, TotalWithIntervals) {
  const TAdded added = AddedPairs();
  EXPECT_EQ(added.Interval, 620);
  // 620 interval pairs and the 214 others make 834.
  EXPECT_EQ(added.Interval + added.Other, 834);
}

TEST(ODBCConverterRegistration, PresenceAndAbsence) {
  TConverterManager& m = Registry();
  struct TCase {
    TDataType Source, Dest;
    bool Present;
  };
  // Direction matters in these cases: bit to dtUInt64 must be missing while dtUInt64 to bit must
  // be present, so a pair cannot be assumed from its mirror.
  const TCase cases[] = {
      {dtPackedBoolean, dtUInt64, false}, {dtPackedBoolean, dtBlob, false},  {dtUInt64, dtPackedBoolean, true},
      {dtBlob, dtPackedBoolean, true},    {dtCurrency, dtPackedDecimal, true}, {dtCurrency, dtPackedDecimal2, true},
      {dtCurrency, dtPackedBoolean, true}, {dtPackedBoolean, dtCurrency, true},
      {dtPackedDecimal, dtPackedDecimal, true},
      {dtPackedDecimal2, dtPackedDecimal2, true}, {dtPackedDecimal, dtPackedDecimal2, true},
      {dtPackedDecimal2, dtPackedDecimal, true}, {dtPackedBoolean, dtVariant, true}, {dtVariant, dtPackedBoolean, true},
      {dtPackedDate, dtDate, true},       {dtDate, dtPackedDate, true},       {dtPackedDate, dtTime, false},
      {dtPackedTime, dtTime, true},       {dtPackedTime, dtDate, false},      {dtPackedDate, dtSQLTimeStamp, true},
      {dtPackedGuid, dtGuid, true},       {dtGuid, dtPackedGuid, true},       {dtPackedGuid, dtString, true},
      {dtExtWideString, dtPackedGuid, true}, {dtPackedGuid, dtBlob, false}, {dtPackedDecimal, dtMemo, false},
      {dtString, dtArray, true},          {dtArray, dtString, true},          {dtWideString, dtArray, true},
      {dtArray, dtWideString, true},      {dtExtString, dtArray, false},      {dtPackedDecimal, dtDate, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(m.GetOnDemandConverter(c.Source, c.Dest) != nullptr, c.Present)
        << "(" << c.Source << ", " << c.Dest << ")";
  // Relies on the same contiguous codes as IsInterval. No interval type converts to itself, and
  // dtCurrency has no interval destination, although it does convert to the packed decimals.
  for (TDataType i = dtIntervalYear; i <= dtIntervalMinuteToSecond; ++i) {
    EXPECT_EQ(m.GetOnDemandConverter(dtCurrency, i), nullptr) << i;
    EXPECT_EQ(m.GetOnDemandConverter(i, i), nullptr) << i;
  }
}

TEST(ODBCConverterRegistration, SizeRoutinesOnlyOnDecimalPairs) {
  TConverterManager& m = Registry();
  // The pairs come from a fresh manager but are looked up in Registry(), so this also checks that
  // Registry() holds each of them.
  for (const auto& p : AddedPairs().All) {
    const TOnDemandConverter* c = m.GetOnDemandConverter(p.first, p.second);
    ASSERT_NE(c, nullptr);
    // A decimal on either side counts, but a bit destination cancels it: (dtPackedDecimal, dtBCD)
    // must carry ZeroSize for both length and scale, while (dtBCD, dtPackedBoolean) must carry
    // null for both.
    const bool decimal = p.first == dtBCD || p.first == dtFMTBCD || p.second == dtBCD || p.second == dtFMTBCD;
    // The (dtBCD, bit) and (dtFMTBCD, bit) pairs carry none.
    const bool zero = decimal && p.second != dtPackedBoolean;
    // Interval pairs are left out of the size checks only; the lookup above has already required
    // them to exist.
    if (IsInterval(p.first) || IsInterval(p.second)) continue;
    EXPECT_EQ(c->LengthConverter, zero ? &TSizeConverters::ZeroSize : nullptr) << p.first << "," << p.second;
    EXPECT_EQ(c->ScaleConverter, zero ? &TSizeConverters::ZeroSize : nullptr) << p.first << "," << p.second;
  }
}

TEST(ODBCConverterRegistration, MirrorsShareRoutines) {
  TConverterManager& m = Registry();
  // A pair and its mirror swap the get and put routine; both numeric codes
  // use the same routines.
  for (TDataType x : {dtInt8, dtUInt64, dtCurrency, dtBCD, dtString, dtExtVarBytes, dtPackedBoolean}) {
    const TOnDemandConverter* a = m.GetOnDemandConverter(dtPackedDecimal, x);
    const TOnDemandConverter* b = m.GetOnDemandConverter(x, dtPackedDecimal);
    const TOnDemandConverter* a2 = m.GetOnDemandConverter(dtPackedDecimal2, x);
    // Stops the test before the comparisons below would dereference a missing converter.
    ASSERT_TRUE(a && b && a2) << x;
    EXPECT_EQ(a->GetDataConverter, b->PutDataConverter) << x;
    EXPECT_EQ(a->PutDataConverter, b->GetDataConverter) << x;
    EXPECT_EQ(a->GetDataConverter, a2->GetDataConverter) << x;
  }
  // dtCurrency uses the dtFloat routines' behaviour: a double either way.
  TCall call;
  // Passed as the raw 8 bytes of a double. With one decimal place 2.5 becomes the integer 25,
  // which is hexadecimal 19.
  const double d = 2.5;
  ASSERT_EQ(call.Get(dtCurrency, dtPackedDecimal, &d, 8, 10, 1), csSuccess);
  EXPECT_EQ(ODBCConverterHarness::HexMagnitude(call.As<TSqlNumeric>()), "19");
}

TEST(ODBCConverterRegistration, SecondRegistrationIsRefused) {
  // A manager of its own, because the test registers twice and should not disturb the one other
  // tests share.
  TConverterManager m;
  TInterBaseODBCConverterManager::Class().RegisterConverters(&m);
  try {
    TInterBaseODBCConverterManager::Class().RegisterConverters(&m);
    // Reached only if the second registration returns normally. An exception of another type is
    // not caught here and fails the test through the framework.
    FAIL() << "no exception";
  } catch (const EDataTypeMappingError& e) {
    EXPECT_STREQ(e.what(), "List does not allow duplicates");
  }
}

TEST(ODBCConverterRegistration, FitsTheFirebirdRegistry) {
  // The registry the driver registers into at start-up: its own pairs and
  // fetch converters meet none of the ODBC pairs.
  TZQNConverterManager m;
  // The count is compared as a difference because this manager starts with pairs of its own. An
  // overlap would show as a duplicate exception or as a smaller difference.
  const int before = m.OnDemandConverters().Count();
  TInterBaseODBCConverterManager::Class().RegisterConverters(&m);
  EXPECT_EQ(m.OnDemandConverters().Count() - before, static_cast<int>(AddedPairs().All.size()));
}

TEST(ODBCConverterRegistration, ManagerClassesForTheEnvironment) {
  const TODBCConverterManagerClass& base = TSQLODBCConverterManager::Class();
  const TODBCConverterManagerClass& firebird = TInterBaseODBCConverterManager::Class();
  // Compares addresses, so the two Class() calls must return distinct objects, not merely objects
  // that behave differently.
  EXPECT_NE(&base, &firebird);
  TConverterManager m;
  base.RegisterConverters(&m);
  // The base class registers the GUID pairs but not the array pairs, so dtString to dtArray has to
  // be missing here.
  EXPECT_EQ(m.GetOnDemandConverter(dtString, dtArray), nullptr);
  EXPECT_NE(m.GetOnDemandConverter(dtString, dtPackedGuid), nullptr);
}

// ---- Raw-byte conventions (shared by every structure) ----

TEST(ODBCRawConventions, DestinationKinds) {
  // Three 16-bit fields, six bytes in all, which is where the lengths 6 and 4 below come from.
  const TODBCDateStruct date{2024, 5, 6};
  {
    TCall call;
    ASSERT_EQ(call.Get(dtPackedDate, dtBytes, &date, 0, 6), csSuccess);
    EXPECT_EQ(std::memcmp(call.Dest, &date, 6), 0);
    // The call passed 0 as the source length; the structure's own size is reported back.
    EXPECT_EQ(call.Info.SourceLen, 6);
  }
  {
    TCall call;
    // Six bytes do not fit into four, and plain dtBytes must then leave the destination alone
    // instead of writing a part.
    EXPECT_EQ(call.Get(dtPackedDate, dtBytes, &date, 0, 4), csBinaryTruncated);
    EXPECT_TRUE(call.Untouched(6));
    // With the last argument true the part that fits is written: a two-byte count of 4, then year
    // and month, still with the truncated status.
    EXPECT_EQ(call.Get(dtPackedDate, dtVarBytes, &date, 0, 4, 0, true), csBinaryTruncated);
    EXPECT_EQ(call.As<std::uint16_t>(), 4);
    EXPECT_EQ(std::memcmp(call.Dest + 2, &date, 4), 0);
    // Count and data fill offsets 0 to 5, so offset 6 must still hold the fill byte.
    EXPECT_EQ(call.Dest[6], 0xCC);
  }
  {
    TCall call;
    call.EmptySlot();
    ASSERT_EQ(call.Get(dtPackedDate, dtExtVarBytes, &date, 0, 100), csSuccess);
    // The destination receives a pointer to a block, not the bytes themselves. The block starts
    // with a two-byte length, low byte first, and the data follows at offset 2.
    const Byte* block = call.As<const Byte*>();
    EXPECT_EQ(block[0] | block[1] << 8, 6);
    EXPECT_EQ(std::memcmp(block + 2, &date, 6), 0);
  }
}

TEST(ODBCRawConventions, SourceLengthMustMatch) {
  // Little-endian 0x07E8 is 2024, followed by 2 and 29. The two 0x77 bytes lie past the structure
  // and serve only the case that is too long.
  const Byte bytes[8] = {0xE8, 0x07, 2, 0, 29, 0, 0x77, 0x77};
  {
    TCall call;
    ASSERT_EQ(call.Get(dtBytes, dtPackedDate, bytes, 6, 6), csSuccess);
    const auto d = call.As<TODBCDateStruct>();
    EXPECT_EQ(d.Year, 2024);
    EXPECT_EQ(d.Month, 2);
    EXPECT_EQ(d.Day, 29);
  }
  {
    TCall call;
    EXPECT_EQ(call.Get(dtBytes, dtPackedDate, bytes, 8, 6), csInvalidBinaryValue);
    EXPECT_TRUE(call.Untouched(6));
    // A short source is still an error with the last argument true, but its four bytes are copied
    // and the byte after them keeps its fill.
    EXPECT_EQ(call.Get(dtBytes, dtPackedDate, bytes, 4, 6, 0, true), csInvalidBinaryValue);
    EXPECT_EQ(std::memcmp(call.Dest, bytes, 4), 0);
    EXPECT_EQ(call.Dest[4], 0xCC);
  }
  {
    // dtVarBytes: the stored length counts, not SourceLen.
    Byte var[8] = {6, 0};
    // The value starts after the two-byte count of 6. The call then passes 0 as the source length,
    // which must not matter.
    std::memcpy(var + 2, bytes, 6);
    TCall call;
    EXPECT_EQ(call.Get(dtVarBytes, dtPackedDate, var, 0, 6), csSuccess);
    EXPECT_EQ(std::memcmp(call.Dest, bytes, 6), 0);
  }
}
