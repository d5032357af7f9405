// Value comparison of the record store: integer edges (signed and unsigned
// at every width), floats, exact BCD, dates with their tolerance, packed
// structures, 8-bit and wide text (trimming, case, ordinal, partial keys and
// matches, conversion of the other operand to text), bytes, Variants,
// GUIDs, Booleans, and the field-level wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/JWMemoryUtils.h"
#include "memdata/Blob.h"
#include "memdata/JWTimeStamp.h"
#include "memdata/MemDataCompare.h"
#include "memdata/MemDataSort.h"
#include "memdata/MemDataStore.h"
#include "rtl/Guid.h"
#include "memdata/SharedObject.h"
#include "MemDataTestHelpers.h"

using namespace MemDataTest;

namespace {

// A stored value: raw bytes with room for the widest fixed kind.
struct TValue {
  // Holds at least one byte after each factory below, so data() gives the comparison an address it
  // can read.
  std::vector<std::uint8_t> Bytes;
  // Counts characters for text, 16-bit units for wide text and bytes for raw data, without the
  // terminator. Fixed-size kinds built by Of leave it at 0, because their type alone fixes the
  // size.
  int Len = 0;
  // Copies the object representation of v, so T must be trivially copyable. The type code passed
  // beside the value decides how many of these bytes count and how they are read.
  template <class T>
  static TValue Of(T v) {
    TValue r;
    r.Bytes.resize(sizeof v);
    std::memcpy(r.Bytes.data(), &v, sizeof v);
    return r;
  }
  // The terminator is stored but not counted: "ab" gives three bytes and Len 2. Embedded zero
  // bytes would be kept and counted, since the size comes from the string object.
  static TValue Text(const std::string& s) {
    TValue r;
    r.Bytes.assign(s.begin(), s.end());
    r.Bytes.push_back(0);
    r.Len = int(s.size());
    return r;
  }
  // Reserves two bytes for each unit and two more for the terminator, so u"ab" takes six bytes
  // with Len 2.
  static TValue Wide(const WideString& s) {
    TValue r;
    r.Bytes.resize((s.size() + 1) * 2);
    std::memcpy(r.Bytes.data(), s.c_str(), r.Bytes.size());
    r.Len = int(s.size());
    return r;
  }
  // Len is read before the move empties b. An empty input still gets one dummy byte, with Len left
  // at 0, because data() of an empty vector may be null.
  static TValue Raw(std::vector<std::uint8_t> b) {
    TValue r;
    r.Len = int(b.size());
    r.Bytes = std::move(b);
    if (r.Bytes.empty()) r.Bytes.push_back(0);
    return r;
  }
};

// Value 1 is a and value 2 is b. The order matters: with partial options value 1 is the key and
// value 2 the text searched. The fixed flag chooses which trim setting of TData applies.
int Compare(TData& d, TDataType t1, const TValue& a, TDataType t2, const TValue& b, TCompareOptions o = 0,
            bool fixed = false) {
  return d.CompareFieldValue(a.Bytes.data(), a.Len, t1, b.Bytes.data(), b.Len, t2, false, fixed, o);
}

int Compare(TData& d, TDataType t, const TValue& a, const TValue& b, TCompareOptions o = 0) {
  return Compare(d, t, a, t, b, o);
}

// Reduces a result to its sign. Tests that wrap a text comparison in it pin the order, not the
// size of the number returned.
int Sgn(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

// Each pattern is stored as a full 64-bit value, and a narrower type must read just its own low
// bytes, which relies on a little-endian machine. For dtInt8 the pattern 0x80 reads as -128;
// reading two bytes would give 128 and turn the expected -1 into 1.
TEST(MemDataCompare, IntegerEdgesByWidthAndSignedness) {
  struct Case {
    TDataType Type;
    // Unsigned storage lets one table hold both readings: 0xFF is -1 as dtInt8 and 255 as dtUInt8.
    std::uint64_t A, B;  // bit patterns, low bytes first
    int Expected;
  } cases[] = {
      {dtInt8, 0x80, 0x7F, -1},                        // -128 < 127
      {dtInt8, 0xFF, 0x00, -1},                        // -1 < 0
      {dtUInt8, 0xFF, 0x01, 1},                        // 255 > 1
      {dtInt16, 0x8000, 0x7FFF, -1},
      {dtUInt16, 0xFFFF, 0x0000, 1},
      {dtInt32, 0x80000000, 0x7FFFFFFF, -1},
      {dtUInt32, 0xFFFFFFFF, 0x00000001, 1},
      {dtInt32, 5, 5, 0},
      {dtInt64, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, -1},
      {dtInt64, 0xFFFFFFFFFFFFFFFFull, 0, -1},
      // Unsigned 64-bit values order as unsigned: 2^63 is above 1.
      {dtUInt64, 0x8000000000000000ull, 1, 1},
      {dtUInt64, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 1},
      {dtUInt64, 0, 0xFFFFFFFFFFFFFFFFull, -1},
      {dtUInt64, 0x8000000000000000ull, 0x8000000000000000ull, 0},
  };
  TData d;
  for (const Case& c : cases)
    EXPECT_EQ(Compare(d, c.Type, TValue::Of(c.A), TValue::Of(c.B)), c.Expected)
        << "type " << c.Type << " " << c.A << " vs " << c.B;
}

TEST(MemDataCompare, FloatsAreExactAndNaNIsEqual) {
  TData d;
  // In doubles 0.1 + 0.2 is slightly above 0.3, so the result 1 shows that plain floats get no
  // tolerance.
  EXPECT_EQ(Compare(d, dtFloat, TValue::Of(0.1 + 0.2), TValue::Of(0.3)), 1);
  EXPECT_EQ(Compare(d, dtCurrency, TValue::Of(-1.5), TValue::Of(-1.5)), 0);
  // The second value is the next float after 1, the smallest step there is, and it must still
  // count as a difference.
  EXPECT_EQ(Compare(d, dtSingle, TValue::Of(1.0f), TValue::Of(std::nextafter(1.0f, 2.0f))), -1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN is neither less nor greater than 1, so a comparison built from those two tests ends at
  // 0. Sorting code can't use 0 as proof that two floats are equal.
  EXPECT_EQ(Compare(d, dtSingle, TValue::Of(nan), TValue::Of(1.0f)), 0);
}

TEST(MemDataCompare, BcdComparesExactly) {
  // dtBCD holds value * 10,000 in 64 bits; neighbours above 2^53 are equal
  // as doubles but must not compare equal.
  struct Case {
    // Scaled by 10,000: 150000 stands for 15 and -1 for -0.0001.
    std::int64_t A, B;
    int Expected;
  } cases[] = {
      {9223372036854775807LL, 9223372036854775806LL, 1},
      {1234567890123456789LL, 1234567890123456788LL, 1},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), -1},
      {-1, 0, -1},
      {150000, 150000, 0},
  };
  TData d;
  for (const Case& c : cases) EXPECT_EQ(Compare(d, dtBCD, TValue::Of(c.A), TValue::Of(c.B)), c.Expected) << c.A;
  // Guards the table above: both numbers round to 2^63 as doubles, so a comparison through double
  // would return 0 for the first case instead of 1.
  ASSERT_EQ(double(9223372036854775807LL), double(9223372036854775806LL));

  // These go through StrToBcd. The long numbers have more digits than a double or a 64-bit integer
  // can hold, 1.50 against 1.5 shows that trailing zeros carry no weight, and -2 against -10 shows
  // that the sign reverses the order of magnitudes.
  struct FmtCase {
    const char *A, *B;
    int Expected;
  } fmt[] = {
      {"12345678901234567890123456789.01", "12345678901234567890123456789.02", -1},
      {"1.50", "1.5", 0},
      {"-0.001", "0", -1},
      {"-2", "-10", 1},
      {"99999999999999999999999999999999", "99999999999999999999999999999998", 1},
  };
  for (const FmtCase& c : fmt)
    EXPECT_EQ(Compare(d, dtFMTBCD, TValue::Of(StrToBcd(c.A)), TValue::Of(StrToBcd(c.B))), c.Expected) << c.A;
}

TEST(MemDataCompare, DecimalStructuresCompareAsBcd) {
  // Builds magnitude / 10^scale with a separate sign, so num(12345, 2, true) is 123.45. The
  // magnitude fills the low 8 bytes of Val.
  auto num = [](std::uint64_t magnitude, int scale, bool positive) {
    TSqlNumeric n;
    n.Precision = 38;
    n.Scale = std::uint8_t(scale);
    n.Sign = positive ? 1 : 0;
    std::memcpy(n.Val, &magnitude, 8);
    return TValue::Of(n);
  };
  TData d;
  EXPECT_EQ(Compare(d, dtPackedDecimal, num(12345, 2, true), num(12346, 2, true)), -1);
  // 1230 with scale 1 and 12300 with scale 2 are both 123, so the scales must be applied before
  // the magnitudes are compared.
  EXPECT_EQ(Compare(d, dtPackedDecimal2, num(1230, 1, true), num(12300, 2, true)), 0);
  EXPECT_EQ(Compare(d, dtPackedDecimal, num(1, 0, false), num(0, 0, true)), -1);
  // The operands are 2^64 - 1 and 2^64 - 2. Neither fits a signed 64-bit integer, and both round
  // to the same double.
  EXPECT_EQ(Compare(d, dtPackedDecimal, num(18446744073709551615ull, 0, true), num(18446744073709551614ull, 0, true)),
            1);
}

// Dates compare to the database's 1/10,000 s: values a tenth of a
// millisecond apart differ, the rounding noise of a double does not count,
// at the last day of the calendar too.
TEST(MemDataCompare, DatesToATenthOfAMillisecond) {
  // Whole days count from 1899-12-30 and the fraction is the time of day, so 0.5 is noon.
  const double day = 43861.0;  // 2020-01-31
  const double lastDay = 2958465.0;  // 9999-12-31
  // A day has 86,400 s, or 864,000,000 steps of 0.1 ms; unit is one such step as a fraction of a
  // day, and unit / 4 is 25 microseconds.
  const double unit = 1.0 / 864000000.0;
  TData d;
  // Neighbouring doubles near lastDay lie about 40 microseconds apart. Adding unit there lands two
  // steps away, about 80 microseconds, and must differ, while the single step from nextafter must
  // not. A changed tolerance has to stay between the two.
  struct Case {
    TDataType Type;
    double A, B;
    int Expected;
  } cases[] = {
      {dtDate, day, day + 10 * unit, -1},  // 1 ms apart: not equal
      {dtDateTime, day, day + unit, -1},   // 0.1 ms apart
      {dtTime, 0.5, 0.5 - unit, 1},
      {dtDateTime, day, day + unit / 4, 0},
      {dtDateTime, day, day, 0},
      {dtDateTime, lastDay + 0.5, lastDay + 0.5 + unit, -1},
      {dtDateTime, lastDay + 0.5, std::nextafter(lastDay + 0.5, 3e6), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Compare(d, c.Type, TValue::Of(c.A), TValue::Of(c.B)), c.Expected) << c.Type << " " << c.B;
  // A float against a date takes the date rule.
  EXPECT_EQ(Compare(d, dtFloat, TValue::Of(day), dtDateTime, TValue::Of(day + unit / 4)), 0);
  // A whole unit still counts when one operand is a float, so the date rule brings its tolerance
  // and its resolution with it.
  EXPECT_EQ(Compare(d, dtFloat, TValue::Of(day), dtDateTime, TValue::Of(day + unit)), -1);
  // The same two numbers that were equal as float against date differ here, because two floats
  // compare exactly.
  EXPECT_EQ(Compare(d, dtFloat, TValue::Of(day), dtFloat, TValue::Of(day + unit / 4)), -1);

  // Packed date and time structures are decoded, not read as doubles.
  auto packed = [](std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    std::uint16_t v[3] = {a, b, c};
    return TValue::Raw(std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(v),
                                                 reinterpret_cast<std::uint8_t*>(v) + 6));
  };
  // January 31 comes before February 1 although its day number is larger, so the month has to
  // decide before the day. The next case asks the same of the year.
  EXPECT_EQ(Compare(d, dtPackedDate, packed(2020, 1, 31), packed(2020, 2, 1)), -1);
  EXPECT_EQ(Compare(d, dtPackedDate, packed(2021, 1, 1), packed(2020, 12, 31)), 1);
  EXPECT_EQ(Compare(d, dtPackedDate, packed(2020, 2, 29), packed(2020, 2, 29)), 0);
  EXPECT_EQ(Compare(d, dtPackedTime, packed(10, 0, 0), packed(9, 59, 59)), 1);

  // The two stamps differ in their last member alone, so ignoring the fraction would make them
  // equal.
  TSQLTimeStamp t1{2020, 1, 31, 10, 0, 0, 0}, t2{2020, 1, 31, 10, 0, 0, 1000000};
  EXPECT_EQ(Compare(d, dtSQLTimeStamp, TValue::Of(t1), TValue::Of(t2)), -1);
  EXPECT_EQ(Compare(d, dtSQLTimeStamp, TValue::Of(t2), TValue::Of(t2)), 0);
}

TEST(MemDataCompare, BooleansFalseFirst) {
  TData d;
  // The widths differ: dtBool is read from 16 bits and dtPackedBoolean from one byte.
  EXPECT_EQ(Compare(d, dtBool, TValue::Of(std::uint16_t(0)), TValue::Of(std::uint16_t(0xFFFF))), -1);
  // Any non-zero pattern is true, so 1 equals 0xFFFF. Comparing the raw numbers would order these
  // two.
  EXPECT_EQ(Compare(d, dtBool, TValue::Of(std::uint16_t(1)), TValue::Of(std::uint16_t(0xFFFF))), 0);
  EXPECT_EQ(Compare(d, dtPackedBoolean, TValue::Of(std::uint8_t(1)), TValue::Of(std::uint8_t(0))), 1);
}

TEST(MemDataCompare, EightBitTextRules) {
  TData d;
  // A is value 1, the K of the notes below, and B is value 2, the V. Partial key "ab" against "a"
  // gives 1 because V ends before K does. A partial compare without a match gives 1 here, which
  // means "not found" rather than "greater".
  struct Case {
    std::string A, B;
    TCompareOptions Options;
    int Expected;
  } cases[] = {
      {"abc", "abd", 0, -1},
      {"abc", "ABC", coCaseInsensitive, 0},
      {"a", "B", coCaseInsensitive, -1},
      {"B", "a", coOrdinalCompare, -1},  // byte order: 'B' (66) before 'a' (97)
      {"ab", "abc", coOrdinalCompare, -1},
      {"\xC3\xA9", "z", coOrdinalCompare, 1},  // unsigned bytes
      // Partial key: K against the start of V; an empty K matches only an empty V.
      {"ab", "abc", coPartialKey, 0},
      {"ab", "a", coPartialKey, 1},
      {"ab", "ac", coPartialKey, -1},
      {"", "", coPartialKey, 0},
      {"", "x", coPartialKey, -1},
      {"AB", "abz", coPartialKey | coCaseInsensitive, 0},
      // Partial compare: K anywhere in V.
      {"bc", "abcd", coPartialCompare, 0},
      {"BC", "abcd", coPartialCompare | coCaseInsensitive, 0},
      {"BC", "abcd", coPartialCompare, 1},
      {"xy", "abcd", coPartialCompare, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sgn(Compare(d, dtString, TValue::Text(c.A), TValue::Text(c.B), c.Options)), c.Expected)
        << c.A << " vs " << c.B << " options " << int(c.Options);
}

TEST(MemDataCompare, TrailingBlanksOfFixedAndVariableFields) {
  TData d;
  // Len is 2 for a and 4 for b, so without trimming the shorter value sorts first.
  const TValue a = TValue::Text("ab"), b = TValue::Text("ab  ");
  d.TrimFixedChar = true;
  // The last argument marks the values as fixed-length, so TrimFixedChar applies and the two
  // blanks are ignored. The flag is passed per call, while the trim settings belong to the store.
  EXPECT_EQ(Compare(d, dtString, a, dtString, b, coOrdinalCompare, true), 0);
  EXPECT_EQ(Compare(d, dtString, a, dtString, b, coOrdinalCompare, false), -1);  // TrimVarChar off
  d.TrimFixedChar = false;
  // TrimFixedChar is off now, so the blanks count even for fixed fields.
  EXPECT_EQ(Compare(d, dtString, a, dtString, b, coOrdinalCompare, true), -1);
  d.TrimVarChar = true;
  EXPECT_EQ(Compare(d, dtString, a, dtString, b, 0, false), 0);
  EXPECT_EQ(Compare(d, dtWideString, TValue::Wide(u"ab"), dtWideString, TValue::Wide(u"ab \0"), 0, false), 0);
}

TEST(MemDataCompare, WideTextRules) {
  TData d;
  // Most rules match the 8-bit ones, but not the empty key: against u"xyz" it returns 0, where the
  // 8-bit rule gives -1 for "" against "x". With coOrdinalCompare, u"AB" against u"abz" is -1,
  // since 'A' is 65 and 'a' is 97.
  struct Case {
    WideString A, B;
    TCompareOptions Options;
    int Expected;
  } cases[] = {
      {u"abc", u"abd", 0, -1},
      {u"abc", u"ABC", coCaseInsensitive, 0},
      {u"B", u"a", coOrdinalCompare, -1},
      {u"ab", u"abc", coOrdinalCompare, -1},
      {u"ab", u"abc", coPartialKey, 0},
      {u"ab", u"a", coPartialKey, 1},
      {u"", u"xyz", coPartialKey, 0},  // an empty wide K matches every V
      {u"AB", u"abz", coPartialKey | coCaseInsensitive, 0},
      {u"AB", u"abz", coPartialKey | coOrdinalCompare, -1},
      {u"cd", u"abcde", coPartialCompare, 0},
      {u"zz", u"abcde", coPartialCompare, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sgn(Compare(d, dtWideString, TValue::Wide(c.A), TValue::Wide(c.B), c.Options)), c.Expected)
        << int(c.Options);
  // A wide value against 8-bit text, and the other way round.
  EXPECT_EQ(Compare(d, dtWideString, TValue::Wide(u"h\u00E9"), dtString, TValue::Text("h\xC3\xA9")), 0);
  // The 8-bit bytes C3 A9 are UTF-8 for the single unit U+00E9, so lengths of 3 and 2 still
  // compare equal after conversion.
  EXPECT_EQ(Compare(d, dtString, TValue::Text("h\xC3\xA9"), dtWideString, TValue::Wide(u"h\u00E9")), 0);
}

TEST(MemDataCompare, TextAgainstOtherTypesGoesThroughText) {
  // The first case shows the effect on numbers: "10" sorts before "9" because '1' is below '9',
  // although 10 is the larger number.
  TData d;
  // Value 2 becomes text, then the text rule decides.
  EXPECT_EQ(Sgn(Compare(d, dtString, TValue::Text("10"), dtInt32, TValue::Of(std::int32_t(9)))), -1);
  // The largest unsigned value must be written as unsigned; read as signed it would become "-1"
  // and the comparison would fail. The 32-bit case below checks the same.
  EXPECT_EQ(Compare(d, dtString, TValue::Text("18446744073709551615"), dtUInt64,
                    TValue::Of(std::uint64_t(0xFFFFFFFFFFFFFFFFull))),
            0);
  EXPECT_EQ(Compare(d, dtString, TValue::Text("4294967295"), dtUInt32, TValue::Of(std::uint32_t(0xFFFFFFFF))), 0);
  // 125000 / 10,000 must become "12.5", not "12.5000", since the texts have to match.
  EXPECT_EQ(Compare(d, dtString, TValue::Text("12.5"), dtBCD, TValue::Of(std::int64_t(125000))), 0);
  EXPECT_EQ(Compare(d, dtString, TValue::Text("922337203685477.5807"), dtBCD,
                    TValue::Of(std::numeric_limits<std::int64_t>::max())),
            0);
  EXPECT_EQ(Compare(d, dtString, TValue::Text("-0.5"), dtFMTBCD, TValue::Of(StrToBcd("-0.50"))), 0);
  EXPECT_EQ(Compare(d, dtWideString, TValue::Wide(u"7"), dtInt8, TValue::Of(std::int8_t(7))), 0);
  const char* guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  // The two spellings differ in the case of their hex digits and still compare equal with no
  // option set.
  EXPECT_EQ(Compare(d, dtString, TValue::Text("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), dtGuid, TValue::Text(guid)),
            0);

  // Written as try and catch because the message is checked too; EXPECT_THROW checks the type
  // alone.
  try {
    Compare(d, dtString, TValue::Text("1"), dtExtended, TValue::Of(1.0));
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot convert type");
  }
  // A GUID can stand against 8-bit text, as above, but against wide text the conversion is
  // refused.
  EXPECT_THROW(Compare(d, dtWideString, TValue::Wide(u"x"), dtGuid, TValue::Text(guid)), EConvertError);
}

TEST(MemDataCompare, ByteRules) {
  TData d;
  using B = std::vector<std::uint8_t>;
  // Bytes compare as unsigned, and the first difference decides before the length: {1, 3} is above
  // {1, 2, 9}. Partial compare needs a contiguous run, so {2, 3} is found in {1, 2, 3} and {3, 2}
  // is not. A partial key longer than the value, as in the last row, gives 1.
  struct Case {
    TDataType Type;
    B A, Bv;
    TCompareOptions Options;
    int Expected;
  } cases[] = {
      {dtBytes, {1, 2}, {1, 2, 0, 0}, 0, 0},  // zero padding of fixed values
      {dtBytes, {0, 0}, {0, 0, 0}, 0, 0},
      {dtBytes, {1, 2, 0, 0}, {1, 2}, 0, 0},
      {dtBytes, {1, 2, 0, 1}, {1, 2}, 0, 1},
      {dtVarBytes, {1, 2}, {1, 2, 0}, 0, -1},  // no padding rule for variable bytes
      {dtVarBytes, {1, 3}, {1, 2, 9}, 0, 1},
      {dtVarBytes, {0xFF}, {0x01}, 0, 1},
      {dtVarBytes, {2, 3}, {1, 2, 3}, coPartialCompare, 0},
      {dtVarBytes, {1, 2, 3}, {1, 2, 3}, coPartialCompare, 0},
      {dtVarBytes, {3, 2}, {1, 2, 3}, coPartialCompare, 1},
      {dtVarBytes, {1, 2}, {1, 2, 3}, coPartialKey, 0},
      {dtVarBytes, {1, 2, 3, 4}, {1, 2, 3}, coPartialKey, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Compare(d, c.Type, TValue::Raw(c.A), TValue::Raw(c.Bv), c.Options), c.Expected) << int(c.Options);
}

TEST(MemDataCompare, VariantRules) {
  TData d;
  // A stored Variant is a pointer to its object, so the comparison receives the address of that
  // pointer. The two owners keep the objects alive across the call, and length 0 is passed for
  // both.
  auto cmp = [&](const Variant& a, const Variant& b, TCompareOptions o = 0) {
    RefPtr<TVariantObject> oaOwner = MakeRef<TVariantObject>(a);
    TVariantObject* oa = oaOwner.Get();
    RefPtr<TVariantObject> obOwner = MakeRef<TVariantObject>(b);
    TVariantObject* ob = obOwner.Get();
    const int r = d.CompareFieldValue(&oa, 0, dtVariant, &ob, 0, dtVariant, false, false, o);
    oaOwner.Reset();
    obOwner.Reset();
    return r;
  };
  // Numbers of different types compare by value: 2 is above 1.5, and a 32-bit 2 equals a 64-bit 2.
  EXPECT_EQ(cmp(Variant(std::int32_t(2)), Variant(1.5)), 1);
  EXPECT_EQ(cmp(Variant(std::int32_t(2)), Variant(static_cast<long long>(2))), 0);
  // Casting 2^63 to a signed type would make it negative and put it below 1.
  EXPECT_EQ(cmp(Variant(static_cast<unsigned long long>(0x8000000000000000ull)), Variant(static_cast<long long>(1))),
            1);
  EXPECT_EQ(cmp(Variant::Null(), Variant(std::int32_t(1))), -1);  // by type code
  EXPECT_EQ(cmp(Variant(std::string("abc")), Variant(std::int32_t(5))), 1);
  // Equal types use the Variant operators (case-sensitive); a string against
  // a wide string goes through the text rule with the options.
  EXPECT_EQ(cmp(Variant(std::string("ABC")), Variant(std::string("abc")), coCaseInsensitive), -1);
  EXPECT_EQ(cmp(Variant(std::string("ABC")), Variant(WideString(u"abc")), coCaseInsensitive), 0);
  // Byte arrays: fewer elements first; equal counts compare value 2 against value 1.
  EXPECT_EQ(cmp(Variant::FromBytes(TBytes{1, 2}), Variant::FromBytes(TBytes{1, 2, 3})), -1);
  // The counts match, so the reversed order applies: 2 is below 3 and the result is -1, the
  // opposite of what the same arrays give as dtVarBytes.
  EXPECT_EQ(cmp(Variant::FromBytes(TBytes{1, 3}), Variant::FromBytes(TBytes{1, 2})), -1);
  EXPECT_EQ(cmp(Variant::FromBytes(TBytes{1, 2}), Variant::FromBytes(TBytes{1, 2})), 0);
  EXPECT_EQ(cmp(Variant::Null(), Variant::FromBytes(TBytes{1})), -1);
}

TEST(MemDataCompare, GuidOrders) {
  TData d;
  TGUID g1, g2;
  g1.D1 = 1;
  g2.D1 = 2;
  // The packed form orders in reverse; its text form in text order.
  EXPECT_EQ(Compare(d, dtPackedGuid, TValue::Of(g1), TValue::Of(g2)), 1);
  EXPECT_EQ(Compare(d, dtPackedGuid, TValue::Of(g2), TValue::Of(g1)), -1);
  EXPECT_EQ(Compare(d, dtPackedGuid, TValue::Of(g1), TValue::Of(g1)), 0);
  EXPECT_EQ(Sgn(Compare(d, dtGuid, TValue::Text(GUIDToString(g1)), TValue::Text(GUIDToString(g2)))), -1);
}

TEST(MemDataCompare, BlobAgainstText) {
  TData d;
  RefPtr<TCompressedBlob> blobOwner = MakeRef<TCompressedBlob>();
  TCompressedBlob* blob = blobOwner.Get();
  blob->SetAsString("hello");
  // The record slot of a memo holds a reference to the blob, so the address of that slot is
  // passed. Its length is 0, and the text comes from the blob object itself.
  void* ref = blob;
  // The temporary TValue lives until the end of the full expression, so its buffer stays valid
  // during the call.
  EXPECT_EQ(d.CompareFieldValue(&ref, 0, dtMemo, TValue::Text("hello").Bytes.data(), 5, dtString, false, false, 0),
            0);
  EXPECT_EQ(Sgn(d.CompareFieldValue(&ref, 0, dtMemo, TValue::Text("hellp").Bytes.data(), 5, dtString, false, false,
                                    0)),
            -1);
  blobOwner.Reset();
}

TEST(MemDataCompare, NoRuleIsAnAssertion) {
  TData d;
  // The same type raises EConvertError when it meets text. Here no conversion is tried, and the
  // missing rule itself is reported.
  EXPECT_THROW(Compare(d, dtExtended, TValue::Of(1.0), TValue::Of(1.0)), EAssertionFailed);
  EXPECT_THROW(Compare(d, dtIntervalDay, TValue::Of(1.0), TValue::Of(1.0)), EAssertionFailed);
}

TEST(MemDataCompare, FieldWithValueReadsTheRecord) {
  TMemData d;
  TFieldDesc* s = AddField(d, dtString, 10, "S");
  TFieldDesc* n = AddField(d, dtUInt64, 0, "N");
  // The layout must exist before TBuf is created and fields are written, because offsets and
  // record size come from it.
  Layout(d);
  TBuf rec(d);
  d.PutField(s, rec, "abc", 3);
  const std::uint64_t big = 0x8000000000000000ull;
  d.PutField(n, rec, &big, 0);
  // The given value is value 1 and the record's field is value 2: "abd" against the stored "abc"
  // gives 1. Swapping them would flip the signs and also the roles in the partial-key case below.
  EXPECT_EQ(d.CompareFieldWithValue("abd", 3, dtString, s, rec, 0, false), 1);
  EXPECT_EQ(d.CompareFieldWithValue("ab", 2, dtString, s, rec, coPartialKey, true), 0);
  const std::uint64_t one = 1;
  // The stored 2^63 stays unsigned on its way through the record, so 1 is below it.
  EXPECT_EQ(d.CompareFieldWithValue(&one, 0, dtUInt64, n, rec, 0, false), -1);
}

TEST(MemDataCompare, SortOptionsOfColumns) {
  TData d;
  TSortColumn c;
  // A fresh column adds no option, so its text compares with case and without byte order.
  EXPECT_EQ(d.GetSortOptions(c), 0);
  c.SortType = stCaseInsensitive;
  EXPECT_EQ(d.GetSortOptions(c), coCaseInsensitive);
  c.SortType = stBinary;
  EXPECT_EQ(d.GetSortOptions(c), coOrdinalCompare);
}
