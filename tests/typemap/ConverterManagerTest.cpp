// The converter registry: hashing and capacity rules, duplicates, fetch
// converters with ranges, the built-in table (pairs, size routines, shared
// routines, clones) and the mapping rules with the database-type registry.
#include <gtest/gtest.h>

#include <set>

#include "typemap/JWDataTypeMap.h"

// Checks the registry that finds a converter by its source and target type, from the bottom up:
// the hash table, fetch converters chosen by ranges, the built-in table that fills a new
// TConverterManager, and the rules that map database types to field types. Dictionaries and
// managers are local to their tests, so counts start at zero or at the 748 built-in pairs. The
// last test registers database types in the shared DBTypeInfos before adding rules, because a rule
// is checked against that registry. Its rules object supplies a manager, from which a time rule
// without a format takes one.
TEST(ConverterDictionary, HashAndCapacityRules) {
  EXPECT_EQ(TConverterDictionary::HashPair(0, 0), 43u);
  EXPECT_EQ(TConverterDictionary::HashPair(1, 0), 4162u);
  // The slot count is a power of two but not always the nearest one: 3 gets 4 slots, while 7 gets
  // 16. Half the slots is the most a table holds before it grows.
  struct { int asked, slots; } cases[] = {{256, 512}, {2048, 4096}, {3, 4}, {7, 16}, {1, 4}};
  for (auto c : cases) {
    TOnDemandConverterDictionary d(c.asked);
    EXPECT_EQ(d.Capacity(), c.slots) << c.asked;
    EXPECT_EQ(d.GrowThreshold(), c.slots / 2);
  }
  EXPECT_THROW(TOnDemandConverterDictionary(-1), EDataTypeMappingError);
  TOnDemandConverterDictionary empty;
  // A dictionary given neither a capacity nor an entry has nothing to probe, so the slot search
  // answers INT32_MIN and Find answers nullptr.
  EXPECT_EQ(empty.FindFreeSlot(5), INT32_MIN);
  EXPECT_EQ(empty.Find(1, 2), nullptr);
}

// Forty pairs share one target type and differ only in the source, so growth must place them anew
// and keep each one findable.
TEST(ConverterDictionary, DuplicatesGrowthAndClear) {
  TOnDemandConverterDictionary d;
  for (TDataType i = 1; i <= 40; ++i) d.Add(std::make_unique<TOnDemandConverter>(i, 200, nullptr, nullptr));
  EXPECT_EQ(d.Count(), 40);
  EXPECT_LE(d.Count(), d.GrowThreshold());
  for (TDataType i = 1; i <= 40; ++i) ASSERT_NE(d.Find(i, 200), nullptr) << i;
  // Caught by hand because the message is checked as well as the type.
  try {
    d.Add(std::make_unique<TOnDemandConverter>(7, 200, nullptr, nullptr));
    FAIL();
  } catch (const EDataTypeMappingError& e) {
    EXPECT_STREQ(e.what(), "List does not allow duplicates");
  }
  // A capacity below the 40 entries is refused, but 0 is a request to clear and drops them.
  EXPECT_THROW(d.SetCapacity(10), EDataTypeMappingError);
  d.SetCapacity(0);
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.Find(7, 200), nullptr);
}

// Converters are kept by value in chunks: a pointer Find gave stays the
// converter's through growth of the table and of the store, clones are
// copies, and a cleared dictionary fills again.
TEST(ConverterDictionary, BorrowedPointersSurviveGrowth) {
  // Starting at four slots forces several growths, and each pointer is noted right after its Add,
  // before the later ones happen.
  TOnDemandConverterDictionary d(4);
  std::vector<const TOnDemandConverter*> seen;
  for (TDataType i = 1; i <= 200; ++i) {
    d.Add(std::make_unique<TOnDemandConverter>(i, 300, nullptr, nullptr, TSizeConverters::SameSize));
    seen.push_back(d.Find(i, 300));
    ASSERT_NE(seen.back(), nullptr);
  }
  EXPECT_EQ(d.Count(), 200);
  // 256 slots would hold 128 entries, too few for 200; 512 hold 256.
  EXPECT_EQ(d.Capacity(), 512);
  for (TDataType i = 1; i <= 200; ++i) {
    EXPECT_EQ(d.Find(i, 300), seen[i - 1]) << i;
    EXPECT_EQ(seen[i - 1]->SourceDataType, i);
    EXPECT_EQ(seen[i - 1]->LengthConverter, &TSizeConverters::SameSize);
  }
  // The clones bring the count to 400, past the limit of 256, so the table grows while it is being
  // cloned. The new pairs must not be cloned in turn, and the old pointers must still hold.
  d.CloneConvertersOfType(300, 301);
  EXPECT_EQ(d.Count(), 400);
  for (TDataType i = 1; i <= 200; ++i) {
    const TOnDemandConverter* copy = d.Find(i, 301);
    ASSERT_NE(copy, nullptr) << i;
    EXPECT_NE(copy, seen[i - 1]);
    EXPECT_EQ(copy->LengthConverter, &TSizeConverters::SameSize);
    EXPECT_EQ(d.Find(i, 300), seen[i - 1]);
  }
  // Walks the raw slots, where a hash of 0 marks a free one. Looking up the key of each used slot
  // must lead back to the same object, so no entry is unreachable or doubled.
  int used = 0;
  for (const auto& e : d.Entries())
    if (e.Hash != 0) {
      ++used;
      EXPECT_EQ(d.Find(d.At(e).SourceDataType, d.At(e).DestDataType), &d.At(e));
    }
  EXPECT_EQ(used, 400);
  d.Clear();
  EXPECT_EQ(d.Find(7, 300), nullptr);
  d.Add(TOnDemandConverter(7, 300, nullptr, nullptr));
  EXPECT_EQ(d.Count(), 1);
  EXPECT_NE(d.Find(7, 300), nullptr);
}

// The bounds are the least and greatest length, then the least and greatest scale, with -1 for an
// open end. Several converters may share a database type if their field type or a bound differs.
TEST(ConverterDictionary, FetchConvertersWithRanges) {
  TConverterManager m;
  m.AddFetchConverter(407, 16);
  m.AddFetchConverterRange(407, 19, -1, -1, -1, 19);
  EXPECT_EQ(m.FindFetchConverter(407, 15, -1, 19), nullptr);
  TFetchConverter* c = m.FindFetchConverter(407, 20, -1, 19);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->DBLengthMin, 19);
  // An unknown length, passed as -1, does not rule a range out, though the known length 15 is
  // below its minimum of 19.
  EXPECT_EQ(m.FindFetchConverter(407, -1, -1, 19), c);
  EXPECT_NE(m.FindFetchConverter(407, 5, 2, 16), nullptr);
  EXPECT_THROW(m.AddFetchConverter(407, 16), EDataTypeMappingError);
  m.AddFetchConverterRange(407, 19, -1, -1, -1, 16);  // differs in a bound: allowed
  m.ClearFetchConverters();
  EXPECT_EQ(m.FindFetchConverter(407, -1, -1, 16), nullptr);
}

TEST(BuiltInTable, PairsAndAbsentPairs) {
  TConverterManager m;
  EXPECT_EQ(m.OnDemandConverters().Count(), 748);
  EXPECT_EQ(m.OnDemandConverters().Capacity(), 4096);
  EXPECT_EQ(TBuiltInConverters::Pairs().size(), 748u);
  // The set drops repeats, so an equal size proves that no pair is listed twice.
  std::set<std::pair<TDataType, TDataType>> unique;
  for (const auto& p : TBuiltInConverters::Pairs()) unique.insert({p.Source, p.Dest});
  EXPECT_EQ(unique.size(), 748u);
  const std::pair<TDataType, TDataType> absent[] = {{dtInt8, dtInt8},         {dtInt8, dtDate},
                                                    {dtString, dtExtBytes},   {dtString, dtBlob},
                                                    {dtSQLTimeStamp, dtVariant}, {dtGuid, dtInt32},
                                                    {dtVariant, dtSQLTimeStamp}};
  for (auto p : absent) EXPECT_EQ(m.GetOnDemandConverter(p.first, p.second), nullptr) << p.first << "," << p.second;
  // Growth happens only with the 2049th entry.
  for (TDataType i = 0; i < 2048 - 748; ++i) m.AddOnDemandConverter(1000 + i, 7, nullptr, nullptr);
  // The table now holds 2048 entries, exactly half of its 4096 slots, and has not grown yet; one
  // more doubles it.
  EXPECT_EQ(m.OnDemandConverters().Capacity(), 4096);
  m.AddOnDemandConverter(5000, 7, nullptr, nullptr);
  EXPECT_EQ(m.OnDemandConverters().Capacity(), 8192);
}

// Size routines turn a source length or scale into that of the target. A null routine means that
// the pair has none, so a caller must test for it before the call.
TEST(BuiltInTable, SizeRoutinesAndSharedRoutines) {
  TConverterManager m;
  auto* c = m.GetOnDemandConverter(dtWideString, dtBytes);
  ASSERT_NE(c, nullptr);
  // Ten wide characters take 20 bytes. On the way back 21 bytes give 10 characters, and the odd
  // byte is not counted.
  EXPECT_EQ(c->LengthConverter(10), 20);
  EXPECT_EQ(m.GetOnDemandConverter(dtBytes, dtWideString)->LengthConverter(21), 10);
  c = m.GetOnDemandConverter(dtInt32, dtFMTBCD);
  EXPECT_EQ(c->LengthConverter(10), 0);
  EXPECT_EQ(c->ScaleConverter(3), 0);
  c = m.GetOnDemandConverter(dtBCD, dtFMTBCD);
  EXPECT_EQ(c->LengthConverter(18), 18);
  EXPECT_EQ(c->ScaleConverter(4), 4);
  EXPECT_EQ(m.GetOnDemandConverter(dtGuid, dtString)->LengthConverter(16), 38);
  EXPECT_EQ(m.GetOnDemandConverter(dtInt32, dtString)->LengthConverter, nullptr);
  // The value is halved as unsigned: -1 is 4294967295, and half of that is 2147483647. A signed
  // shift would give -1 again.
  EXPECT_EQ(TSizeConverters::HalfSize(-1), 2147483647);
  // Both sizes are fixed, 20 and 32, whatever length is passed in.
  EXPECT_EQ(TSizeConverters::Size20(5) + TSizeConverters::Size32(5), 52);
  // dtCurrency is converted with the dtFloat routines.
  EXPECT_EQ(m.GetOnDemandConverter(dtCurrency, dtInt32)->GetDataConverter,
            m.GetOnDemandConverter(dtFloat, dtInt32)->GetDataConverter);
  EXPECT_EQ(m.GetOnDemandConverter(dtInt32, dtCurrency)->GetDataConverter, &TDataConverters::Int32ToFloat);
  // BCD is an exception to the sharing: currency has a routine of its own there.
  EXPECT_EQ(m.GetOnDemandConverter(dtCurrency, dtBCD)->GetDataConverter, &TDataConverters::CurrencyToBCD);
  EXPECT_EQ(m.GetOnDemandConverter(dtFloat, dtCurrency)->PutDataConverter, &TDataConverters::FloatToCurrency);
  // A pair serves both directions: get converts from its source to its target, put from its target
  // back to its source.
  EXPECT_EQ(m.GetOnDemandConverter(dtInt16, dtUInt8)->GetDataConverter, &TDataConverters::Int16ToUInt8);
  EXPECT_EQ(m.GetOnDemandConverter(dtInt16, dtUInt8)->PutDataConverter, &TDataConverters::UInt8ToInt16);
  EXPECT_EQ(m.GetOnDemandConverter(dtBlob, dtMemo)->GetDataConverter, &TDataConverters::MemoToBlob);
  EXPECT_EQ(m.GetOnDemandConverter(dtBlob, dtWideMemo)->PutDataConverter, &TDataConverters::MemoToBlob);
}

TEST(BuiltInTable, IntegerAndFloatRolesAreFilled) {
  // Every role whose routine belongs to the integer or float family exists.
  const std::set<TDataType> family{dtInt8,  dtInt16, dtInt32,  dtInt64,  dtUInt8,   dtUInt16, dtUInt32,
                                   dtUInt64, dtSingle, dtFloat, dtCurrency, dtExtended};
  for (const auto& miss : TBuiltInConverters::MissingRoutines()) {
    // A put routine runs backwards, so the type it reads is the pair's target; a missing role is
    // charged to the type that is read.
    const TDataType reader = miss.Put ? miss.Dest : miss.Source;
    EXPECT_EQ(family.count(reader), 0u) << miss.Source << "->" << miss.Dest << (miss.Put ? " put" : " get");
  }
}

TEST(BuiltInTable, Clones) {
  TConverterManager m;
  // Counts the pairs with t on either side. A pair of t with itself counts once, which matches the
  // single clone it gets.
  auto countWith = [&](TDataType t) {
    int n = 0;
    for (const auto& p : TBuiltInConverters::Pairs()) n += (p.Source == t || p.Dest == t) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(countWith(dtInt8), 48);
  EXPECT_EQ(countWith(dtString), 61);
  m.CloneConvertersOfType(dtInt8, 200);
  EXPECT_EQ(m.OnDemandConverters().Count(), 748 + 48);
  EXPECT_EQ(m.GetOnDemandConverter(200, dtInt16)->GetDataConverter, &TDataConverters::Int8ToInt16);
  // m already holds the clones made for 200, and any of those paired with dtString would be cloned
  // too and spoil the count.
  TConverterManager fresh;
  fresh.CloneConvertersOfType(dtString, 201);
  EXPECT_EQ(fresh.OnDemandConverters().Count(), 748 + 61);
  // The pair of dtString with itself is cloned with the new type as source only, so the opposite
  // pair does not appear.
  EXPECT_NE(fresh.GetOnDemandConverter(201, dtString), nullptr);
  EXPECT_EQ(fresh.GetOnDemandConverter(dtString, 201), nullptr);
  // The clone would be the pair of dtInt32 and dtInt16, which is registered already, so it fails
  // as a duplicate.
  EXPECT_THROW(m.CloneForSource(dtInt8, dtInt16, dtInt32), EDataTypeMappingError);
  m.CloneForDest(dtInt8, dtInt16, 202);
  EXPECT_EQ(m.GetOnDemandConverter(dtInt8, 202)->GetDataConverter, &TDataConverters::Int8ToInt16);
  m.CloneForSource(dtInt8, dtDate, 203);  // not registered: nothing
  EXPECT_EQ(m.GetOnDemandConverter(203, dtDate), nullptr);
}

// The value follows the message for some statuses and leads it for others. MaxStatus keeps the
// graver status, here a lost range over a lost fraction.
TEST(ConvertStatus, Messages) {
  EXPECT_EQ(ConvertStatusMessage(csSuccess, "x"), "");
  EXPECT_EQ(ConvertStatusMessage(csValueOutOfRange, "300"), "Value is out of range: 300");
  EXPECT_EQ(ConvertStatusMessage(csInvalidValueScale, "1.25"), "1.25 has invalid scale");
  EXPECT_EQ(ConvertStatusMessage(csInvalidNumericValue, "abc"), "abc is an invalid numeric value");
  EXPECT_EQ(MaxStatus(csFractionTruncated, csValueOutOfRange), csValueOutOfRange);
}

namespace {
// Supplies the time format that a dtTime rule receives when it is added without one.
class TTestManager : public TConverterManager {
 public:
  void GetTimeFormat(std::string& format) const override { format = "hh:nn:ss"; }
};
class TTestRules : public TJWMapRules {
 public:
  TConverterManager* GetConverterManager() const override { return &Manager; }
  // Mutable because the const getter must hand out a pointer through which the manager can be
  // changed.
  mutable TTestManager Manager;
};
}  // namespace

TEST(MapRules, RegistryAndRules) {
  TDBTypeInfos& infos = JWDataTypeMap::DBTypeInfos();
  // The two flags say whether the type takes a length and a scale. Boolean takes neither and Char
  // a length alone, which the errors below depend on.
  infos.Add(901, "Boolean", false, false);
  infos.Add(907, "Decimal", true, true);
  infos.Add(912, "Char", true, false);
  // A second type with the same number does not replace the first, so the name stays Decimal.
  infos.Add(907, "Other", false, false);
  EXPECT_EQ(infos.FindTypeInfo(907)->Name, "Decimal");
  // Names match without regard to case or outer blanks. The number passed along limits the search:
  // 900 finds type 907, and 100 does not.
  EXPECT_EQ(infos.FindTypeByName("  decimal ", 900)->DBType, 907);
  EXPECT_EQ(infos.FindTypeByName("Decimal", 100), nullptr);

  TTestRules rules;
  // Expects AddDBTypeRule to throw the given message. A missing exception is recorded without
  // ending the test, so the remaining cases still run.
  auto expectError = [&](TDataType db, int lmin, int lmax, int smin, int smax, const char* message) {
    try {
      rules.AddDBTypeRule("", db, lmin, lmax, smin, smax, dtString, -1, -1, false, "");
      ADD_FAILURE() << message;
    } catch (const EInvalidDBTypeMapping& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  expectError(0, -1, -1, -1, -1, "Database type is not defined");
  expectError(901, 1, -1, -1, -1, "Length can't be specified for the \"Boolean\" database type");
  expectError(999, -1, -1, -1, -1, "Unsupported database type: 999");
  expectError(912, -1, -1, -1, 0, "Scale can't be specified for the \"Char\" database type");
  // With invalid rules ignored, the same call answers nullptr instead of throwing, so callers must
  // check the result. The switch is put back for the rules that follow.
  rules.IgnoreInvalidRules = true;
  EXPECT_EQ(rules.AddDBTypeRule("", 999, -1, -1, -1, -1, dtString, -1, -1, false, ""), nullptr);
  rules.IgnoreInvalidRules = false;

  TJWMapRule* byName = rules.AddDBTypeRule("PK_NAME", 0, -1, -1, -1, -1, dtString, 64, -1, false, "");
  TJWMapRule* byType = rules.AddDBTypeRule("", 907, 10, 18, 2, 2, dtFMTBCD, -1, -1, false, "");
  TJWMapRule* time = rules.AddDBTypeRule("", 912, -1, -1, -1, -1, dtTime, -1, -1, false, "");
  TJWMapRule* timeFmt = rules.AddDBTypeRule("T", 912, -1, -1, -1, -1, dtTime, -1, -1, false, "hh:nn");
  // This rule has a name and no type, so it matches by name alone, in any case, even for a type
  // number that was never registered.
  EXPECT_EQ(rules.FindRuleForField("pk_name", 412, 10, 0), byName);
  EXPECT_EQ(byName->FieldLength, 64);
  // The rule covers lengths 10 to 18. An unknown length of -1 matches and so does 12, but 9 falls
  // below the range.
  EXPECT_EQ(rules.FindRuleForType(907, -1, 2), byType);
  EXPECT_EQ(rules.FindRuleForType(907, 12, 2), byType);
  EXPECT_EQ(rules.FindRuleForType(907, 9, 2), nullptr);
  EXPECT_EQ(time->Format, "hh:nn:ss");
  EXPECT_EQ(timeFmt->Format, "hh:nn");
  TJWMapRule copy;
  byType->AssignTo(&copy);
  EXPECT_EQ(copy.FieldType, dtFMTBCD);
  EXPECT_EQ(copy.DBLengthMax, 18);
  // The base rules have no converter manager to ask, so adding a rule fails with an assertion; a
  // usable class must override GetConverterManager.
  TJWMapRules base;
  EXPECT_THROW(base.AddDBTypeRule("", 912, -1, -1, -1, -1, dtDate, -1, -1, false, ""), EAssertionFailed);
}
