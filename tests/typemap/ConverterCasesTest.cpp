// Single conversions of the numeric converters and the helpers (text
// pieces, GUIDs, blobs, number text and parsing, dates), and the mended
// faults: float-to-integer clamping, GUID text validation, the blob
// reference count of MemoToBlob and per-call date format settings. Expected
// float digits were computed with Python (struct for single rounding,
// '%.14e' / '%.9e' for correctly rounded digits).
#include <gtest/gtest.h>

#include <cfloat>

#include <cmath>
#include <cstring>
#include <thread>

#include "memdata/SharedObject.h"
#include "typemap/JWDataTypeMap.h"
#include "typemap/StoredValues.h"

namespace {

// Runs single conversion routines directly, with no converter manager, and then the helper
// functions they rest on. For the numeric routines, Convert packs one value into a TConvertInfo,
// calls the routine and returns the status with the target bytes, which Text or Value then read.
// The target starts filled with 0xCC, so a first byte still 0xCC shows that nothing was written
// there. Many cases run strictly and again with errors ignored: a strict failure leaves the target
// alone, while the ignoring run stores a clamped or cut value and still reports the status. Blob
// and memo targets are reached through a slot holding the object's handle.
struct TRun {
  TConvertStatus Status;
  Byte Dest[64];
  TConvertInfo Info;
};

// Calls proc on one value of type S, which must be the type the routine reads, since it gets
// nothing but the bytes. The result comes back by value, so one TRun can be reused for several
// calls in a test.
template <class S>
TRun Convert(TConvertProcedure proc, S value, bool ignore, std::int32_t destLen = 0, std::int32_t destScale = 0,
         const TFormatSettings* fs = nullptr) {
  // Static because the returned Info keeps the pointer; settings passed in fs must likewise
  // outlive any later use of it.
  static const TFormatSettings defaults;
  TRun r{};
  std::memset(r.Dest, 0xCC, sizeof r.Dest);
  Byte src[16] = {};
  // A long double differs in size and padding between platforms, so it is written in its stored
  // form by WriteExtended; the other types are copied as they lie in memory.
  if constexpr (std::is_same<S, long double>::value) WriteExtended(src, value);
  else std::memcpy(src, &value, sizeof(S));
  r.Info.Source = src;
  r.Info.Dest = r.Dest;
  r.Info.DestLen = destLen;
  r.Info.DestScale = destScale;
  r.Info.IgnoreConvertErrors = ignore;
  r.Info.FormatSettings = fs ? fs : &defaults;
  r.Status = proc(r.Info);
  // Source points at the local src and Dest into this function's r, so neither may travel with the
  // returned copy. SourceLen and DestLen stay, as tests read them as results.
  r.Info.Source = nullptr;
  r.Info.Dest = nullptr;
  return r;
}

// Reads up to the first zero byte, so it suits only calls that wrote a terminated text; the 0xCC
// filling holds no terminator.
std::string Text(const TRun& r) { return std::string(reinterpret_cast<const char*>(r.Dest)); }
// T must have the width the routine stored. Reading an 8-bit result as 16 bits would take in a
// 0xCC byte of the filling.
template <class T>
T Value(const TRun& r) { return ReadStored<T>(r.Dest); }

}  // namespace

using namespace TDataConverters;

// Covers both ends of the integer ranges, then targets with a scale, bool, text and raw bytes.
// Out-of-range values are clamped to the nearer bound, so 200 into Int8 gives 127 and -1 into an
// unsigned type gives 0.
TEST(IntegerConverterCases, RangeEdgesAndBCDScales) {
  auto r = Convert(&Int16ToInt8, std::int16_t(200), false);
  EXPECT_EQ(r.Status, csValueOutOfRange);
  EXPECT_EQ(r.Dest[0], 0xCC);
  EXPECT_EQ(Value<std::int8_t>(Convert(&Int16ToInt8, std::int16_t(200), true)), 127);
  EXPECT_EQ(Value<std::int8_t>(Convert(&Int16ToInt8, std::int16_t(-200), true)), -128);
  EXPECT_EQ(Value<std::uint64_t>(Convert(&Int8ToUInt64, std::int8_t(-1), true)), 0u);
  EXPECT_EQ(Value<std::int32_t>(Convert(&UInt32ToInt32, std::uint32_t(4294967295u), true)), 2147483647);
  EXPECT_EQ(Value<std::int8_t>(Convert(&UInt64ToInt8, UINT64_MAX, true)), 127);
  EXPECT_EQ(Value<std::int64_t>(Convert(&UInt64ToInt64, UINT64_MAX, true)), INT64_MAX);
  EXPECT_EQ(Value<std::int16_t>(Convert(&UInt8ToInt16, std::uint8_t(255), false)), 255);
  // The BCD target is an integer counting ten-thousandths. 922337203685478 times 10000 is
  // 9223372036854780000, above INT64_MAX, so the largest whole number that fits is stored:
  // 922337203685477 times 10000.
  r = Convert(&Int64ToBCD, std::int64_t(922337203685478), true);
  EXPECT_EQ(r.Status, csValueOutOfRange);
  EXPECT_EQ(Value<std::int64_t>(r), 9223372036854770000);
  EXPECT_EQ(Value<std::int64_t>(Convert(&Int32ToBCD, std::int32_t(-5), false)), -50000);
  // Here len is the precision and scale the digits after the point. Precision 3 with scale 1
  // leaves two whole digits, so 12345 is clamped to 99.9, the largest value of that shape, and the
  // sign is kept.
  struct { std::int32_t v, len, scale; TConvertStatus st; const char* text; } fmt[] = {
      {12345, 3, 1, csValueOutOfRange, "99.9"}, {-12345, 3, 1, csValueOutOfRange, "-99.9"},
      {7, 0, 2, csValueOutOfRange, "0"},      {100, 3, 0, csSuccess, "100"}, {0, 0, 2, csSuccess, "0"},
      // The base library's digit span counts the integer part's trailing zeros: 100 needs precision 3.
      {100, 2, 0, csValueOutOfRange, "99"}};
  for (auto c : fmt) {
    r = Convert(&Int32ToFMTBCD, c.v, true, c.len, c.scale);
    EXPECT_EQ(r.Status, c.st) << c.v;
    EXPECT_EQ(BcdToStr(Value<TBcd>(r)), c.text) << c.v;
  }
  // True is stored as -1 whatever the nonzero source value was, not as 1 or as the value itself.
  EXPECT_EQ(Value<std::int16_t>(Convert(&Int16ToBool, std::int16_t(-5), false)), -1);
  EXPECT_EQ(Value<std::int16_t>(Convert(&Int16ToBool, std::int16_t(0), false)), 0);
  // The text -12345 needs six characters. With room for three, the strict call writes nothing and
  // the ignoring call leaves the first three, but both report an overflow because whole digits are
  // lost.
  r = Convert(&Int32ToString, std::int32_t(-12345), false, 3);
  EXPECT_EQ(r.Status, csValueOverflow);
  EXPECT_EQ(r.Dest[0], 0xCC);
  r = Convert(&Int32ToString, std::int32_t(-12345), true, 3);
  EXPECT_EQ(r.Status, csValueOverflow);
  EXPECT_EQ(Text(r), "-12");
  r = Convert(&Int32ToString, std::int32_t(-12345), false, 6);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(Text(r), "-12345");
  // Both lengths are answers of the call: the length of the text made from the number, not the
  // four bytes of the source integer.
  EXPECT_EQ(r.Info.SourceLen, 6);
  EXPECT_EQ(r.Info.DestLen, 6);
  EXPECT_EQ(Text(Convert(&UInt64ToString, UINT64_MAX, false, 20)), "18446744073709551615");
  // The bytes go out low byte first, so one byte of room receives 0x34. The second byte must keep
  // its filling, which shows that the routine stops at DestLen.
  r = Convert(&Int16ToBytes, std::int16_t(0x1234), false, 1);
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_EQ(r.Dest[0], 0xCC);
  r = Convert(&Int16ToBytes, std::int16_t(0x1234), true, 1);
  EXPECT_EQ(r.Dest[0], 0x34);
  EXPECT_EQ(r.Dest[1], 0xCC);
  // Variable bytes begin with a 16-bit length, so the data starts at offset 2, again with the low
  // byte first.
  r = Convert(&Int64ToVarBytes, std::int64_t(0x0102030405060708), false, 8);
  EXPECT_EQ(Value<std::uint16_t>(r), 8);
  EXPECT_EQ(r.Dest[2], 0x08);
}

// An integer or float written to a memo becomes narrow text. A wide blob that already holds text
// is refused with an assertion, while an empty one is accepted and switched to narrow.
TEST(IntegerConverterCases, MemoTargets) {
  RefPtr<TCompressedBlob> wideOwner = MakeRef<TCompressedBlob>(true);
  TCompressedBlob* wide = wideOwner.Get();
  wide->SetAsWideString(u"x");
  void* slot = wide->GetGCHandle();
  TConvertInfo ci;
  std::int32_t v = 42;
  ci.Source = &v;
  ci.Dest = &slot;
  EXPECT_THROW(Int32ToMemo(ci), EAssertionFailed);
  wideOwner.Reset();
  RefPtr<TCompressedBlob> blobOwner = MakeRef<TCompressedBlob>(true);
  TCompressedBlob* blob = blobOwner.Get();
  // ci.Dest still points at slot, so putting another handle into slot is enough to aim the next
  // call at the new blob.
  slot = blob->GetGCHandle();
  EXPECT_EQ(Int32ToMemo(ci), csSuccess);
  EXPECT_FALSE(blob->IsUnicode());
  EXPECT_EQ(blob->GetAsString(), "42");
  EXPECT_EQ(ci.DestLen, 2);
  double d = 2.5;
  ci.Source = &d;
  // DestLen is read and written by a conversion; the 2 left by the text 42 must not act as an
  // input of the next call.
  ci.DestLen = 0;
  EXPECT_EQ(FloatToMemo(ci), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "2.5");
  blobOwner.Reset();
}

// Checks the order of two tests: the whole part is compared with the target's range first, and a
// lost fraction is reported only when that part fits. Thus 127.5 into Int8 is a truncated fraction
// with 127 stored, but 1000.5 is out of range.
TEST(FloatConverterCases, Integers) {
  // stored has a meaning only when written is true; otherwise the case expects an untouched
  // target.
  struct C { double x; TConvertProcedure proc; bool ignore; TConvertStatus st; long long stored; bool written; };
  const C cases[] = {
      {2.5, &FloatToInt32, false, csFractionTruncated, 0, false},
      {2.5, &FloatToInt32, true, csFractionTruncated, 2, true},
      {-2.5, &FloatToInt32, true, csFractionTruncated, -2, true},
      {300.0, &FloatToUInt8, false, csValueOutOfRange, 0, false},
      {300.0, &FloatToUInt8, true, csValueOutOfRange, 255, true},
      {-1.0, &FloatToUInt8, true, csValueOutOfRange, 0, true},
      // Whole digits lost outrank a lost fraction; a whole part in range
      // keeps the fraction's status (-0.5 into an unsigned type is 0).
      {-1.5, &FloatToUInt8, true, csValueOutOfRange, 0, true},
      {-0.5, &FloatToUInt8, true, csFractionTruncated, 0, true},
      {1000.5, &FloatToInt8, true, csValueOutOfRange, 127, true},
      {1000.5, &FloatToInt8, false, csValueOutOfRange, 0, false},
      {127.5, &FloatToInt8, true, csFractionTruncated, 127, true},
      {-128.5, &FloatToInt8, true, csFractionTruncated, -128, true},
      {-3000000000.5, &FloatToInt32, true, csValueOutOfRange, INT32_MIN, true},
      {1000.0, &FloatToInt8, true, csValueOutOfRange, 127, true},
      // Clamped to the nearest bound (not 0) under IgnoreConvertErrors.
      {1e30, &FloatToInt8, true, csValueOutOfRange, 127, true},
      {-1e30, &FloatToInt32, true, csValueOutOfRange, INT32_MIN, true},
      {9223372036854775808.0, &FloatToInt64, true, csValueOutOfRange, INT64_MAX, true},
      {INFINITY, &FloatToInt16, true, csValueOutOfRange, 32767, true},
      {-INFINITY, &FloatToUInt16, true, csValueOutOfRange, 0, true},
      {NAN, &FloatToInt16, true, csValueOutOfRange, 0, true},
  };
  for (const C& c : cases) {
    TRun r = Convert(c.proc, c.x, c.ignore);
    EXPECT_EQ(r.Status, c.st) << c.x;
    if (!c.written) {
      EXPECT_EQ(r.Dest[0], 0xCC) << c.x;
      continue;
    }
    // The width and sign of the target decide how its bytes are read, so the reader is picked by
    // routine. A routine not named here is read as a 64-bit integer, so a new target type in the
    // table needs its own branch.
    long long got = c.proc == &FloatToInt8 ? Value<std::int8_t>(r) : c.proc == &FloatToUInt8 ? Value<std::uint8_t>(r)
                    : c.proc == &FloatToInt16 ? Value<std::int16_t>(r) : c.proc == &FloatToUInt16 ? Value<std::uint16_t>(r)
                    : c.proc == &FloatToInt32 ? Value<std::int32_t>(r) : Value<std::int64_t>(r);
    EXPECT_EQ(got, c.stored) << c.x;
  }
  // These stay outside the table because its long long cannot hold 2^63 or 1e19, though both are
  // below 2^64 and fit the unsigned target.
  EXPECT_EQ(Value<std::uint64_t>(Convert(&FloatToUInt64, 9223372036854775808.0, false)), 9223372036854775808u);
  EXPECT_EQ(Value<std::uint64_t>(Convert(&FloatToUInt64, 1e19, false)), 10000000000000000000u);
  TRun r = Convert(&SingleToUInt16, 40000.0f, false);  // within 0 .. 65535
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(Value<std::uint16_t>(r), 40000);
  r = Convert(&SingleToUInt16, 70000.0f, true);
  EXPECT_EQ(r.Status, csValueOutOfRange);
  EXPECT_EQ(Value<std::uint16_t>(r), 65535);
  EXPECT_EQ(Value<std::uint16_t>(Convert(&SingleToUInt16, -5.0f, true)), 0);
  // The whole part 2^63 - 1 fits: only the fraction is lost.
  r = Convert(&ExtendedToInt64, 9223372036854775807.5L, true);
  // This case needs a long double with at least 64 significant bits: 2^63 - 0.5 takes 63 bits for
  // the whole part and one for the fraction. A double would round it to 2^63 and change the
  // expected status.
  EXPECT_EQ(r.Status, csFractionTruncated);
  EXPECT_EQ(Value<std::int64_t>(r), INT64_MAX);
  // The whole part is now 2^63, one past the bound, so the range status wins and the bound is
  // stored.
  r = Convert(&ExtendedToInt64, 9223372036854775808.5L, true);
  EXPECT_EQ(r.Status, csValueOutOfRange);
  EXPECT_EQ(Value<std::int64_t>(r), INT64_MAX);
}

// Float results are clamped to plus or minus FLT_MAX, while decimal results are cut toward zero
// and never rounded up. The BCD values below are ten-thousandths, so 1.2345 is 12345.
TEST(FloatConverterCases, FloatsDecimalsAndBool) {
  TRun r = Convert(&FloatToSingle, 3.5e38, false);
  EXPECT_EQ(r.Status, csValueOutOfRange);
  EXPECT_EQ(r.Dest[0], 0xCC);
  EXPECT_EQ(Value<float>(Convert(&FloatToSingle, 3.5e38, true)), FLT_MAX);
  EXPECT_EQ(Value<float>(Convert(&FloatToSingle, -3.5e38, true)), -FLT_MAX);
  // The largest single and every double that rounds to it are singles.
  EXPECT_EQ(Value<float>(Convert(&FloatToSingle, 3.402e38, false)), 3.402e38f);
  EXPECT_EQ(Value<float>(Convert(&FloatToSingle, static_cast<double>(FLT_MAX), false)), FLT_MAX);
  // The limit lies halfway between FLT_MAX and the next step above it, at about 3.40282357e38.
  // 3.4028235e38 is below that and rounds down to FLT_MAX; 3.4028236e38 is above it and fails.
  EXPECT_EQ(Value<float>(Convert(&FloatToSingle, 3.4028235e38, false)), FLT_MAX);
  EXPECT_EQ(Convert(&FloatToSingle, 3.4028236e38, false).Status, csValueOutOfRange);
  struct B { double x; TConvertProcedure proc; std::int32_t scale; bool ignore; TConvertStatus st; std::int64_t v; };
  // Scale 0 sets no limit beyond the four digits a BCD holds. With scale 2, 1.2345 is cut to 1.23
  // and stored as 12300. CurrencyToBCD accepts the tiny excess in 1.23450001 but reports the real
  // fifth digit of 1.23456.
  const B bcd[] = {
      {1.23456, &FloatToBCD, 0, false, csFractionTruncated, 0},
      {1.23456, &FloatToBCD, 0, true, csFractionTruncated, 12345},
      {1.23456, &CurrencyToBCD, 0, false, csFractionTruncated, 0},
      {1.23450001, &CurrencyToBCD, 0, false, csSuccess, 12345},
      {1.2345, &FloatToBCD, 2, false, csInvalidValueScale, 0},
      {1.2345, &FloatToBCD, 2, true, csInvalidValueScale, 12300},
      {-1.2345, &FloatToBCD, 2, true, csInvalidValueScale, -12300},
      {1.2345, &FloatToBCD, 4, false, csSuccess, 12345},
      {1e15, &FloatToBCD, 0, true, csValueOutOfRange, 9223372036854770000},
  };
  for (const B& c : bcd) {
    r = Convert(c.proc, c.x, c.ignore, 0, c.scale);
    EXPECT_EQ(r.Status, c.st) << c.x;
    // v is compared only where a value was written; a strict failure must leave the filling.
    if (c.st == csSuccess || c.ignore) EXPECT_EQ(Value<std::int64_t>(r), c.v) << c.x;
    else EXPECT_EQ(r.Dest[0], 0xCC) << c.x;
  }
  // One fraction digit is allowed, and 1.25 has two. The ignoring call cuts it to 1.2 rather than
  // rounding to 1.3.
  r = Convert(&FloatToFMTBCD, 1.25, false, 5, 1);
  EXPECT_EQ(r.Status, csInvalidValueScale);
  r = Convert(&FloatToFMTBCD, 1.25, true, 5, 1);
  EXPECT_EQ(BcdToStr(Value<TBcd>(r)), "1.2");
  // Precision 3 with scale 0 leaves three whole digits, so the value is clamped to 999. The range
  // status replaces the scale status that the lost .6 alone would give.
  r = Convert(&FloatToFMTBCD, 12345.6, true, 3, 0);
  EXPECT_EQ(r.Status, csValueOutOfRange);
  EXPECT_EQ(BcdToStr(Value<TBcd>(r)), "999");
  r = Convert(&FloatToFMTBCD, double(NAN), true);
  EXPECT_EQ(r.Status, csValueOutOfRange);
  EXPECT_EQ(Value<TBcd>(r).Places(), 2);
  // A whole number keeps every digit the float holds, also beyond the
  // digits of its general text; any other value is read from that text.
  struct W { TConvertProcedure proc; long double x; std::int32_t precision, scale; const char* text; };
  // 1000000000000000128 is the double right after 1e18, so losing its last digits would merge the
  // two. As a single, 1e20 is really 100000002004087734272, and those digits are expected in full.
  const W whole[] = {
      {&FloatToFMTBCD, -9223372036854775808.0, 19, 0, "-9223372036854775808"},
      {&FloatToFMTBCD, 1e18, 19, 0, "1000000000000000000"},
      {&FloatToFMTBCD, 1000000000000000128.0, 19, 0, "1000000000000000128"},
      {&FloatToFMTBCD, 123456789012345.0, 15, 0, "123456789012345"},
      {&FloatToFMTBCD, 0.1, 5, 1, "0.1"},
      {&FloatToFMTBCD, -2.5, 5, 1, "-2.5"},
      {&SingleToFMTBCD, 16777216.0, 10, 0, "16777216"},
      {&SingleToFMTBCD, 1e20, 21, 0, "100000002004087734272"},
  };
  for (const W& c : whole) {
    // x is held as long double for both sources, so the cast sets the format the routine receives:
    // four bytes for a single, eight for a double.
    r = c.proc == &SingleToFMTBCD ? Convert(c.proc, static_cast<float>(c.x), false, c.precision, c.scale)
                                  : Convert(c.proc, static_cast<double>(c.x), false, c.precision, c.scale);
    EXPECT_EQ(r.Status, csSuccess) << c.text;
    EXPECT_EQ(BcdToStr(Value<TBcd>(r)), c.text);
  }
  // Negative zero equals zero although its sign bit is set, so it is false. NaN equals nothing,
  // zero included, so it is true.
  EXPECT_EQ(Value<std::int16_t>(Convert(&FloatToBool, -0.0, false)), 0);
  EXPECT_EQ(Value<std::int16_t>(Convert(&FloatToBool, double(NAN), false)), -1);
  EXPECT_EQ(Value<double>(Convert(&FloatToCurrency, 1.5, false)), 1.5);
}

// Checks which digits are written, when an exponent appears, and what happens when the text does
// not fit. Cutting is allowed after the decimal separator, never among the whole digits.
TEST(FloatConverterCases, Text) {
  // A single's text has 10 significant digits (it reads back as the same
  // single); a double's reads back as the same double: 15 digits where
  // they do, else the shortest digits that do.
  EXPECT_EQ(Text(Convert(&SingleToString, 0.1f, false, 20)), "0.1000000015");
  EXPECT_EQ(Text(Convert(&SingleToString, FLT_MAX, false, 20)), "3.402823466E38");
  EXPECT_EQ(Text(Convert(&SingleToString, 16777216.0f, false, 20)), "16777216");
  EXPECT_EQ(Text(Convert(&SingleToString, 2.5f, false, 20)), "2.5");
  EXPECT_EQ(Text(Convert(&SingleToString, -0.0f, false, 20)), "0");
  // The rows sit on the borders of the two forms: 999999999999999 is written out but 1e15 has an
  // exponent, and 0.00001 is written out but 1e-6 is not. 0.1 + 0.2 needs 17 digits to read back,
  // so it does not shorten to 0.3.
  struct T { double x; const char* text; } texts[] = {
      {0.1, "0.1"},       {1e20, "1E20"},      {-0.0, "0"},         {1e-7, "1E-7"},        {-2.5e-10, "-2.5E-10"},
      {0.00001, "0.00001"}, {100, "100"},      {2.5, "2.5"},        {1.0 / 3, "0.3333333333333333"},
      {123456789012345678.0, "1.2345678901234568E17"}, {1.5e20, "1.5E20"}, {double(NAN), "Nan"},
      {double(-INFINITY), "-Inf"}, {1e15, "1E15"}, {999999999999999.0, "999999999999999"},
      {-1.25e-5, "-0.0000125"}, {1e-6, "1E-6"}, {1e300, "1E300"}, {-4.9e-324, "-4.94065645841247E-324"},
      {0.1 + 0.2, "0.30000000000000004"}, {DBL_MAX, "1.7976931348623157E308"}, {-DBL_MAX, "-1.7976931348623157E308"},
      {1234.5, "1234.5"}, {120000, "120000"}};
  for (auto c : texts) EXPECT_EQ(Text(Convert(&FloatToString, c.x, false, 40)), c.text) << c.x;
  // The six whole digits do not fit in four characters, which is an overflow. In eight characters
  // they fit with the point and one digit, and the next digit, 8, is dropped without rounding the
  // 7 up.
  TRun r = Convert(&FloatToString, 123456.789, false, 4);
  EXPECT_EQ(r.Status, csValueOverflow);
  r = Convert(&FloatToString, 123456.789, true, 8);
  EXPECT_EQ(r.Status, csStringTruncated);
  EXPECT_EQ(Text(r), "123456.7");
  // A text with an exponent is never cut inside it: its whole digits are
  // the number's (1E20 has 21), 22003 when they do not fit; when they do,
  // the number goes without the exponent and only fraction digits are cut.
  struct TCut {
    double x;
    std::int32_t room;
    TConvertStatus status;
    const char* text;  // what the target holds ("" for an overflow)
  };
  // 1.5E20 fits exactly in six characters, but in five its 21 whole digits would be needed.
  // -2.5e-10 needs two characters for the sign and zero, so one is an overflow. The last value has
  // a 21-character exponent form but 18 whole digits, so room for 20 loses nothing and 17 fails.
  const TCut cuts[] = {
      {1e20, 3, csValueOverflow, ""},
      {1.5e20, 5, csValueOverflow, ""},
      {-1.5e20, 6, csValueOverflow, ""},
      {1.5e20, 6, csSuccess, "1.5E20"},
      {1.5e-20, 6, csStringTruncated, "0.0000"},
      {-2.5e-10, 5, csStringTruncated, "-0.00"},
      {-2.5e-10, 1, csValueOverflow, ""},
      {1e-7, 3, csStringTruncated, "0.0"},
      {1e-7, 1, csStringTruncated, "0"},
      {1e-7, 4, csSuccess, "1E-7"},
      {1.2345678901234568E17, 20, csSuccess, "123456789012345680"},
      {1.2345678901234568E17, 17, csValueOverflow, ""},
  };
  for (const TCut& c : cuts) {
    SCOPED_TRACE(std::to_string(c.x) + " in " + std::to_string(c.room));
    r = Convert(&FloatToString, c.x, true, c.room);
    EXPECT_EQ(r.Status, c.status);
    if (*c.text != '\0') {
      EXPECT_EQ(Text(r), c.text);
    }
    // The strict call must report the same status; ignoring errors changes what is written, not
    // what is answered.
    EXPECT_EQ(Convert(&FloatToString, c.x, false, c.room).Status, c.status);
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(Text(Convert(&FloatToString, 2.5, false, 10, 0, &comma)), "2,5");
  // The separator of the settings must also be used when a number is rewritten without its
  // exponent.
  EXPECT_EQ(Text(Convert(&FloatToString, 1.5e-20, true, 6, 0, &comma)), "0,0000");
  EXPECT_EQ(Text(Convert(&ExtendedToString, 0.1L, false, 40)), "0.1");
}

// Calls the text helpers on their own. The parsing helpers follow the same rule as the converters:
// a strict failure leaves the variable as it was, and an ignored one stores the nearest or cut
// value.
TEST(Helpers, NumberTextAndParsing) {
  const TFormatSettings fs;
  // v counts ten-thousandths, so 10 is 0.001 and 9 is 0.0009. Trailing zeros and a bare separator
  // are dropped.
  struct { std::int64_t v; const char* t; } cur[] = {{12345678, "1234.5678"}, {10000, "1"}, {-5000, "-0.5"},
                                                     {10, "0.001"}, {0, "0"}, {-10000, "-1"}, {9, "0.0009"}};
  for (auto c : cur) {
    std::string t;
    CurrencyToText(t, c.v, fs);
    EXPECT_EQ(t, c.t);
  }
  // Precision minus scale gives the whole digits allowed. The lone zero in -0.50 does not count as
  // one, so 2 and 2 suffice, while 123.4 has three whole digits where 3 and 1 allow two.
  EXPECT_EQ(CheckNumericStr("-0.50", 2, 2, fs), csSuccess);
  EXPECT_EQ(CheckNumericStr("123.4", 3, 1, fs), csValueOverflow);
  EXPECT_EQ(CheckNumericStr("1.2345", 4, 2, fs), csFractionTruncated);
  // Zeros are added up to two fraction digits, but a longer fraction is kept, so 1.234 is not cut.
  for (auto c : {std::pair<const char*, const char*>{"12", "12.00"}, {"1.5", "1.50"}, {"1.234", "1.234"}}) {
    std::string t = c.first;
    PadToScale(t, 2, 10, fs);
    EXPECT_EQ(t, c.second);
  }
  std::int8_t i8 = 5;
  EXPECT_EQ(StrToInt8Checked(" 300 ", i8, false), csValueOutOfRange);
  EXPECT_EQ(i8, 5);
  EXPECT_EQ(StrToInt8Checked(" 300 ", i8, true), csValueOutOfRange);
  EXPECT_EQ(i8, 127);
  // The ignoring call above stored 127, so the variable is set back; otherwise the next check
  // could not show that the strict call left it alone.
  i8 = 5;
  EXPECT_EQ(StrToInt8Checked("12.5", i8, false), csFractionTruncated);
  EXPECT_EQ(i8, 5);
  EXPECT_EQ(StrToInt8Checked("12.5", i8, true), csFractionTruncated);
  EXPECT_EQ(i8, 12);
  EXPECT_EQ(StrToInt8Checked("abc", i8, false), csInvalidIntegerValue);
  float f = 0;
  // A comma is accepted as the decimal separator although no format settings are passed.
  EXPECT_EQ(StrToSingleValue("1,5", f, false), csSuccess);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(StrToSingleValue("1e39", f, true), csValueOutOfRange);
  EXPECT_EQ(f, FLT_MAX);
  EXPECT_EQ(StrToSingleValue("3.4028235E38", f, false), csSuccess);
  EXPECT_EQ(f, FLT_MAX);
  double d = 0;
  EXPECT_EQ(StrToFloatValue(" 2.25 ", d, false), csSuccess);
  EXPECT_EQ(d, 2.25);
  std::int64_t cur64 = 0;
  // 1.2345 at scale 2 becomes 1.23, and -1.2345 becomes -1.23: the cut goes toward zero on both
  // sides.
  EXPECT_EQ(ApplyBcdScale(12345, cur64, 0, 2, true), csInvalidValueScale);
  EXPECT_EQ(cur64, 12300);
  EXPECT_EQ(ApplyBcdScale(-12345, cur64, 0, 2, true), csInvalidValueScale);
  EXPECT_EQ(cur64, -12300);
  EXPECT_EQ(StrToBcdValue("12.5", cur64, 0, 0, false), csSuccess);
  EXPECT_EQ(cur64, 125000);
  TBcd bcd;
  EXPECT_EQ(StrToFmtBcdValue("123.456", bcd, 5, 2, true), csInvalidValueScale);
  EXPECT_EQ(BcdToStr(bcd), "123.45");
  std::int16_t b = 1;
  EXPECT_EQ(StrToBoolValue(" true ", b, false), csSuccess);
  EXPECT_EQ(b, -1);
}

// The length arguments are read and then overwritten with what was used, so they are set again
// before a call that depends on them.
TEST(Helpers, PiecesGuidsAndBytes) {
  char dest[16];
  // A source length of -1 means the text runs to its terminator. A target length counts characters
  // without the terminator, so the buffer needs one more.
  std::int32_t srcLen = -1, destLen = 4;
  EXPECT_EQ(CopyStrPiece("0123456789", 0, srcLen, dest, 0, destLen, false), csStringTruncated);
  srcLen = -1;
  destLen = 4;
  EXPECT_EQ(CopyStrPiece("0123456789", 0, srcLen, dest, 0, destLen, true), csStringTruncated);
  EXPECT_STREQ(dest, "0123");
  EXPECT_EQ(destLen, 4);
  srcLen = 10;
  destLen = 4;
  CopyStrPiece("0123456789", 4, srcLen, dest, 0, destLen, true);
  EXPECT_STREQ(dest, "4567");

  char guid[40];
  // Text without braces gains them, so 36 characters become 38 plus a terminator. destLen arrives
  // with whatever the last copy left, and the full text is still written, so the buffer itself
  // must be large enough.
  EXPECT_EQ(CopyGuidText("6F9619FF-8B86-D011-B42D-00C04FC964FF", srcLen, guid, destLen, false), csSuccess);
  EXPECT_STREQ(guid, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(destLen, 38);
  EXPECT_EQ(CopyGuidText("nonsense", srcLen, guid, destLen, true), csInvalidGUIDValue);
  EXPECT_STREQ(guid, "{00000000-0000-0000-0000-000000000000}");

  Byte bytes[16];
  std::memset(bytes, 0xAA, sizeof bytes);
  const char* good = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  EXPECT_EQ(GuidTextToBytes(good, 38, bytes, 16, false), csSuccess);
  // The bytes follow the order of the text. A first byte of 0xFF would mean that the first group
  // had been stored low byte first.
  EXPECT_EQ(bytes[0], 0x6F);
  EXPECT_EQ(bytes[15], 0xFF);
  srcLen = 16;
  EXPECT_EQ(GuidBytesToText(bytes, srcLen, guid, destLen, false), csSuccess);
  EXPECT_STREQ(guid, good);
  // Invalid text fails instead of reporting success.
  std::memset(bytes, 0xAA, sizeof bytes);
  EXPECT_EQ(GuidTextToBytes("{6F9619FF-XXXX-D011-B42D-00C04FC964FF}", 38, bytes, 16, false), csInvalidGUIDValue);
  EXPECT_EQ(bytes[0], 0xAA);
  EXPECT_EQ(GuidTextToBytes("6F9619FF", 8, bytes, 16, true), csInvalidGUIDValue);
  // With errors ignored, invalid text yields a zero GUID instead of leaving old bytes behind, but
  // the status still reports it.
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(GuidTextToBytes(good, 38, bytes, 8, false), csBinaryTruncated);

  const Byte ab[5] = {'a', 'b', 0, 0, 0};
  std::string text;
  std::int32_t len = 5;
  // Trailing zero bytes are padding and not text, so the length drops from 5 to 2.
  BytesToAnsiText(ab, len, text);
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(len, 2);

  // The first call allocates the buffer behind the null slot. The second writes at offset 3, keeps
  // abc and answers the total length, 5. The slot may point elsewhere after a call, and its buffer
  // must be given back to the same heap.
  TStringHeap heap;
  void* slot = nullptr;
  srcLen = 3;
  destLen = 10;
  EXPECT_EQ(CopyStrPieceToHeap(&heap, "abc", 0, srcLen, &slot, 0, destLen, false), csSuccess);
  srcLen = 2;
  destLen = 10;
  EXPECT_EQ(CopyStrPieceToHeap(&heap, "de", 0, srcLen, &slot, 3, destLen, false), csSuccess);
  EXPECT_STREQ(static_cast<char*>(slot), "abcde");
  EXPECT_EQ(destLen, 5);
  heap.DisposeBuf(slot);
}

// A source length of 0 stands for the rest of the blob, so offset 2 of ten characters gives the
// last eight.
TEST(Helpers, BlobPieces) {
  RefPtr<TCompressedBlob> blobOwner = MakeRef<TCompressedBlob>();
  TCompressedBlob* blob = blobOwner.Get();
  blob->SetAsString("0123456789");
  std::string text;
  std::int32_t offset = 2, srcLen = 0;
  EXPECT_EQ(BlobToAnsiText(blob, offset, srcLen, 1, 0, text), csSuccess);  // DestLen = DestOffset - 1: no limit
  EXPECT_EQ(text, "23456789");
  Byte buf[8];
  std::int32_t destLen = 4;
  EXPECT_EQ(CopyBlobPiece(blob, 0, srcLen, buf, 0, destLen, false), csBinaryTruncated);
  EXPECT_EQ(CopyBlobPiece(blob, 0, srcLen, buf, 0, destLen, true), csBinaryTruncated);
  // A blob piece has no terminator, so exactly the four copied bytes are compared.
  EXPECT_EQ(std::memcmp(buf, "0123", 4), 0);
  std::int32_t len = 3;
  destLen = 0;
  // Writing at offset 0 replaces the whole content: nothing of the longer old text remains after
  // xyz.
  EXPECT_EQ(CopyPieceToBlob("xyz", 0, len, blob, 0, destLen, false), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "xyz");
  blobOwner.Reset();
}

// MemoToBlob shares the source blob instead of copying it. The target slot must gain a reference
// to the new blob and give up the one it held on the old, or one blob would leak or be freed while
// still in use.
TEST(MendedFaults, MemoToBlobCountsTheReference) {
  RefPtr<TCompressedBlob> sourceOwner = MakeRef<TCompressedBlob>();
  TCompressedBlob* source = sourceOwner.Get();
  source->SetAsString("shared");
  RefPtr<TCompressedBlob> previousOwner = MakeRef<TCompressedBlob>();
  TCompressedBlob* previous = previousOwner.Get();
  void* sourceSlot = source->GetGCHandle();
  void* destSlot = previous->GetGCHandle();
  static_cast<void>(ShareShared(previous));  // the slot's own reference, which the conversion gives back
  TConvertInfo ci;
  ci.Source = &sourceSlot;
  ci.Dest = &destSlot;
  EXPECT_EQ(MemoToBlob(ci), csSuccess);
  EXPECT_EQ(destSlot, sourceSlot);
  // One reference belongs to sourceOwner and one to the target slot; sourceSlot was filled from
  // the handle without counting. The previous blob went from 2 back to the 1 of its owner.
  EXPECT_EQ(source->GetRefCount(), 2);
  EXPECT_EQ(previous->GetRefCount(), 1);
  previousOwner.Reset();
  // Both slots release their reference; the blob dies with the last one.
  AdoptShared(TSharedObject::FromHandle(destSlot)).Reset();
  // The slot's reference was adopted without counting up, so releasing it brought the count from 2
  // to 1 and left the text intact.
  EXPECT_EQ(source->GetRefCount(), 1);
  EXPECT_EQ(source->GetAsString(), "shared");
  sourceOwner.Reset();
}

// A format is cut to the characters available without leaving a loose separator: at eight, both
// the blank before AM/PM and the point before zzz go too.
TEST(Helpers, DatesAndTimeStamps) {
  std::string r;
  FitDateTimeFormat(r, "hh:nn:ss AM/PM", 8);
  EXPECT_EQ(r, "hh:nn:ss");
  FitDateTimeFormat(r, "hh:nn:ss.zzz", 8);
  EXPECT_EQ(r, "hh:nn:ss");
  FitDateTimeFormat(r, "hh:nn:ss.zzz", 10);
  EXPECT_EQ(r, "hh:nn:ss.z");
  std::int32_t day = 0;
  EXPECT_EQ(StrToDateValue("2024-03-05", "yyyy-mm-dd", day, false), csSuccess);
  EXPECT_EQ(day, DateTimeToTimeStamp(EncodeDate(2024, 3, 5)).Date);
  // The date is valid, but the time after it would be lost, which a strict call reports.
  // Unreadable text with errors ignored gives DateDelta as the day.
  EXPECT_EQ(StrToDateValue("2024-03-05 10:20:30", "yyyy-mm-dd", day, false), csDataTruncated);
  EXPECT_EQ(StrToDateValue("garbage", "yyyy-mm-dd", day, true), csInvalidDateTimeValue);
  EXPECT_EQ(day, DateDelta);
  // The all-zero stamp passes as valid although month and day are 0. 2024 is a leap year, so its
  // February 29 is accepted and that of 2023 is not.
  TSQLTimeStamp ok[] = {{0, 0, 0, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0, 0}};
  for (auto ts : ok) EXPECT_EQ(ValidateSQLTimeStamp(ts), csSuccess);
  TSQLTimeStamp bad[] = {{2023, 2, 29, 0, 0, 0, 0}, {2023, 13, 1, 0, 0, 0, 0}, {2023, 1, 1, 24, 0, 0, 0}};
  // The loop takes a copy because validation rewrites a bad stamp in place to 1899-12-30.
  for (auto ts : bad) {
    EXPECT_EQ(ValidateSQLTimeStamp(ts), csInvalidSQLTimeStampValue);
    EXPECT_EQ(ts.Year, 1899);
    EXPECT_EQ(ts.Month, 12);
    EXPECT_EQ(ts.Day, 30);
  }
  TTimeStamp t;
  EXPECT_EQ(DateTimeToTimeStampChecked(-5.0, t), csInvalidDateTimeValue);
  EXPECT_EQ(t.Time, 0);
  const TFormatSettings fs;
  std::string text;
  // 37234567 ten-thousandths are 3723.4567 seconds, or 1 hour, 2 minutes and 3.4567 seconds. Two
  // fraction digits are kept by cutting, so the text ends in .45 and not .46.
  EXPECT_EQ(TimeToText(37234567, 2, text, "hh:nn:ss", fs), csSuccess);  // 1/10,000 s
  EXPECT_EQ(text, "01:02:03.45");
  EXPECT_EQ(DateToText(0, text, "", fs), csInvalidDateTimeValue);
  TSQLTimeStamp sts{2024, 3, 5, 0, 0, 0, 0};
  // The format names only the date, yet the time is added with three fraction digits, even at
  // midnight.
  EXPECT_EQ(SQLTimeStampToText(sts, 3, text, "yyyy-mm-dd", fs), csSuccess);
  EXPECT_EQ(text, "2024-03-05 00:00:00.000");
}

// If parsing put its format into shared settings, one thread would at times read its text with the
// other's format, and that would show as a failed status or a wrong day.
TEST(MendedFaults, DateParsingFormatsStayPerCall) {
  // Two threads parse with different formats at once; each sees only its own.
  auto worker = [](const char* text, const char* format, std::int32_t expected, int* failures) {
    for (int i = 0; i < 2000; ++i) {
      // Reset in each round, so a day left from an earlier success cannot pass for a new result.
      std::int32_t day = 0;
      if (StrToDateValue(text, format, day, false) != csSuccess || day != expected) ++*failures;
    }
  };
  const std::int32_t a = DateTimeToTimeStamp(EncodeDate(2024, 3, 5)).Date;
  const std::int32_t b = DateTimeToTimeStamp(EncodeDate(2021, 12, 31)).Date;
  // Each thread counts into its own variable, so no lock is needed; the counts may be read only
  // after both joins.
  int fa = 0, fb = 0;
  std::thread t1(worker, "2024-03-05", "yyyy-mm-dd", a, &fa);
  std::thread t2(worker, "31.12.2021", "dd.mm.yyyy", b, &fb);
  t1.join();
  t2.join();
  EXPECT_EQ(fa, 0);
  EXPECT_EQ(fb, 0);
  // The shared settings must still hold the default format after the 4000 calls.
  EXPECT_EQ(JWDataTypeMap::ConvertFormatSettings().ShortDateFormat, DefaultFormatSettings().ShortDateFormat);
}
