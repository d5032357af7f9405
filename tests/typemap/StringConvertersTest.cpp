// Converters from the four string kinds, called through a converter
// manager's registered pairs: numbers at their type limits and one past,
// decimals at precision 1..38, Booleans, dates at 0001-01-01 and
// 9999-12-31, times with fractions, piece copies between the kinds with
// multi-byte and four-byte UTF-8, memos and blobs, bytes, variants, GUID
// text; and the conversion module's status texts and settings, including
// date parsing with different formats on several threads at once.
//
// Expected UTF-8/UTF-16 units, day numbers (date.toordinal(), 0001-01-01 =
// 1) and GUID bytes were computed with Python's codecs, datetime and uuid.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "base/QsFunctions.h"
#include "rtl/TextCharsets.h"
#include "ConverterCallHarness.h"
#include "typemap/JWDataTypeMap.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

// This file's own names: test files compile several to one translation unit.
namespace string_converters_test {

namespace {

const TDataType StringKinds[] = {dtString, dtExtString, dtWideString, dtExtWideString};

TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

// The routine that converts s to t: the get routine of the pair (s, t), or
// the put routine of the pair (t, s) for conversions registered one way.
TConvertProcedure Routine(TDataType s, TDataType t) { return ConverterCall::Routine(Manager(), s, t); }

// One call: a text source of a string kind, a target of any kind.
struct TCall : ConverterCall::TDestination<512> {
  TStringHeap Heap;
  TConvertInfo Info;
  std::string Narrow;
  WideString Wide;
  void* SourceSlot = nullptr;
  TFormatSettings Settings;

  TCall() = default;
  ~TCall() {
    ObjOwner.Reset();
  }

  // Source of kind `kind` holding utf8 (as UTF-16 for the wide kinds); the
  // length is the whole text unless given.
  void Source(TDataType kind, const std::string& utf8, std::int32_t len = -2) {
    const bool wide = kind == dtWideString || kind == dtExtWideString;
    Narrow = utf8;
    Wide = QsFunctions::Utf8Decode(utf8);
    Info.SourceLen = len != -2 ? len : static_cast<std::int32_t>(wide ? Wide.size() : Narrow.size());
    if (kind == dtString) Info.Source = Narrow.c_str();
    if (kind == dtWideString) Info.Source = Wide.c_str();
    if (kind == dtExtString) SourceSlot = Heap.AllocStr(Narrow);
    if (kind == dtExtWideString) SourceSlot = Heap.AllocWideStr(Wide);
    if (kind == dtExtString || kind == dtExtWideString) Info.Source = &SourceSlot;
  }
  void Target(TDataType t, std::int32_t destLen = 64) {
    Info.StringHeap = &Heap;
    Info.Dest = Dest;
    Info.DestLen = destLen;
    Info.FormatSettings = &Settings;
    Aim(Info, t, true);
  }
  TConvertStatus Run(TDataType s, TDataType t, bool ignore) { return ConverterCall::Run(Manager(), Info, s, t, ignore); }
  TBlob* Blob() { return static_cast<TBlob*>(Obj); }
  const Variant& Var() { return static_cast<TVariantObject*>(Obj)->Value; }
  std::string NarrowDest(TDataType t) {
    const char* p = t == dtExtString ? static_cast<const char*>(Slot) : reinterpret_cast<const char*>(Dest);
    return p ? std::string(p, static_cast<std::size_t>(Info.DestLen)) : std::string();
  }
  WideString WideDest(TDataType t) {
    const WideChar* p = t == dtExtWideString ? static_cast<const WideChar*>(Slot) : reinterpret_cast<const WideChar*>(Dest);
    return p ? WideString(p, static_cast<std::size_t>(Info.DestLen)) : WideString();
  }
};

// Runs text -> target for every string kind; the same outcome is expected of all four.
template <class Check>
void ForEachKind(const std::string& text, TDataType target, bool ignore, Check check, std::int32_t destLen = 0,
                 std::int32_t destScale = 0, bool odbcRules = false) {
  for (TDataType kind : StringKinds) {
    TCall c;
    c.Source(kind, text);
    c.Target(target, destLen);
    c.Info.DestScale = destScale;
    c.Info.OdbcRules = odbcRules;
    if (odbcRules) {
      // The driver's layouts.
      c.Settings.ShortDateFormat = "yyyy-mm-dd";
      c.Settings.DateSeparator = '-';
      c.Settings.LongTimeFormat = "hh:nn:ss";
    }
    const TConvertStatus st = c.Run(kind, target, ignore);
    check(c, st, "kind " + std::to_string(kind) + " text '" + text + "'" + (ignore ? " ignore" : ""));
  }
}

struct TIntCase {
  const char* Text;
  TDataType Target;
  TConvertStatus Status;
  long long Value;  // stored with IgnoreConvertErrors; without it only on csSuccess
  // Status without IgnoreConvertErrors when it differs: the reading's own
  // problem is returned before the range is looked at.
  TConvertStatus StatusKept = csSuccess;
};

long long StoredInt(const Byte* d, TDataType t) {
  switch (t) {
    case dtInt8: return ReadStored<std::int8_t>(d);
    case dtUInt8: return ReadStored<std::uint8_t>(d);
    case dtInt16: return ReadStored<std::int16_t>(d);
    case dtUInt16: return ReadStored<std::uint16_t>(d);
    case dtInt32: return ReadStored<std::int32_t>(d);
    case dtUInt32: return ReadStored<std::uint32_t>(d);
    default: return ReadStored<std::int64_t>(d);
  }
}

void CheckIntCase(const TIntCase& k, bool odbcRules = false) {
  for (bool ignore : {false, true})
    ForEachKind(
        k.Text, k.Target, ignore,
        [&](TCall& c, TConvertStatus st, const std::string& where) {
          EXPECT_EQ(st, ignore || k.StatusKept == csSuccess ? k.Status : k.StatusKept) << where << " -> " << k.Target;
          if (st == csSuccess || ignore) EXPECT_EQ(StoredInt(c.Dest, k.Target), k.Value) << where << " -> " << k.Target;
          else EXPECT_EQ(c.Dest[0], 0xCC) << where << " target written";
        },
        0, 0, odbcRules);
}

}  // namespace

TEST(StringToNumber, IntegerLimitsAndOnePast) {
  struct TLimit {
    TDataType Type;
    const char *Min, *Max, *BelowMin, *AboveMax;
    long long MinV, MaxV;
  };
  const TLimit limits[] = {
      {dtInt8, "-128", "127", "-129", "128", -128, 127},
      {dtUInt8, "0", "255", "-1", "256", 0, 255},
      {dtInt16, "-32768", "32767", "-32769", "32768", -32768, 32767},
      {dtUInt16, "0", "65535", "-1", "65536", 0, 65535},
      {dtInt32, "-2147483648", "2147483647", "-2147483649", "2147483648", INT32_MIN, INT32_MAX},
      {dtUInt32, "0", "4294967295", "-1", "4294967296", 0, 4294967295LL},
      {dtInt64, "-9223372036854775808", "9223372036854775807", "-9223372036854775809", "9223372036854775808",
       INT64_MIN, INT64_MAX},
  };
  for (const TLimit& l : limits) {
    CheckIntCase({l.Min, l.Type, csSuccess, l.MinV});
    CheckIntCase({l.Max, l.Type, csSuccess, l.MaxV});
    // Past a 64-bit bound the text is read as a float and is out of range: 0 is stored.
    const bool wide = l.Type == dtInt64;
    CheckIntCase({l.BelowMin, l.Type, csValueOutOfRange, wide ? 0 : l.MinV});
    CheckIntCase({l.AboveMax, l.Type, csValueOutOfRange, wide ? 0 : l.MaxV});
  }
  CheckIntCase({"18446744073709551615", dtUInt64, csSuccess, -1});
  CheckIntCase({"0", dtUInt64, csSuccess, 0});
  CheckIntCase({"18446744073709551616", dtUInt64, csValueOutOfRange, 0});
  CheckIntCase({"-1", dtUInt64, csValueOutOfRange, 0});
}

TEST(StringToNumber, IntegerForms) {
  const TIntCase cases[] = {
      {"12.7", dtInt8, csFractionTruncated, 12},
      {"300", dtInt8, csValueOutOfRange, 127},
      {"300.5", dtInt8, csValueOutOfRange, 127, csFractionTruncated},
      {"1e3", dtInt16, csSuccess, 1000},
      {"99999999999999999999", dtInt8, csValueOutOfRange, 0},
      {"99999999999999999999", dtUInt64, csValueOutOfRange, 0},
      // Base prefixes: "$", "x", "0x" hexadecimal, "%" binary, "&" octal;
      // other bases keep the bits of up to 64.
      {"-0x10", dtInt32, csSuccess, -16},
      {"-$10", dtInt16, csSuccess, -16},
      {"0X1f", dtInt32, csSuccess, 31},
      {"0x10", dtInt64, csSuccess, 16},
      {"x1F", dtInt32, csSuccess, 31},
      {"&17", dtInt32, csSuccess, 15},
      {"%101", dtInt8, csSuccess, 5},
      {"$FF", dtUInt8, csSuccess, 255},
      {"$FF", dtInt8, csValueOutOfRange, 127},
      {"$FFFFFFFFFFFFFFFF", dtInt64, csSuccess, -1},
      {"$FFFFFFFFFFFFFFFF", dtUInt64, csSuccess, -1},
      {"0x1G", dtInt32, csInvalidIntegerValue, 0},
      {"-$10", dtUInt64, csInvalidIntegerValue, 0},
      {"1e309", dtInt64, csValueOutOfRange, 0},
      {"-0.5", dtInt32, csFractionTruncated, 0},
      {"-0.5", dtUInt64, csFractionTruncated, 0},
      {"-12.9", dtInt16, csFractionTruncated, -12},
      {"1,5", dtInt32, csInvalidIntegerValue, 0},
      {"", dtInt32, csInvalidIntegerValue, 0},
      {"   ", dtUInt16, csInvalidIntegerValue, 0},
      {"abc", dtInt64, csInvalidIntegerValue, 0},
      // Only a numeric literal is a number: no Inf or NaN.
      {"Inf", dtInt32, csInvalidIntegerValue, 0},
      {"-inf", dtInt64, csInvalidIntegerValue, 0},
      {"NaN", dtInt32, csInvalidIntegerValue, 0},
      // The whole part of long text, cut toward zero, never rounded.
      {"1.99999999999999999999", dtInt16, csFractionTruncated, 1},
      {"1.99999999999999999999", dtInt32, csFractionTruncated, 1},
      {"1.99999999999999999999", dtInt64, csFractionTruncated, 1},
      {"1.99999999999999999999", dtUInt64, csFractionTruncated, 1},
      {"-1.99999999999999999999", dtInt64, csFractionTruncated, -1},
      {"0.99999999999999999999", dtInt32, csFractionTruncated, 0},
      {"7640844652560498531.75563", dtInt64, csFractionTruncated, 7640844652560498531LL},
      {"1.000000000000000000001", dtInt32, csFractionTruncated, 1},
      {"9223372036854775807.99999999999", dtInt64, csFractionTruncated, INT64_MAX},
      {"-9223372036854775808.99999999999", dtInt64, csFractionTruncated, INT64_MIN},
      {"9223372036854775808.5", dtInt64, csValueOutOfRange, 0},
      {"18446744073709551615.999999999", dtUInt64, csFractionTruncated, -1},
      {"32767.9999999999999999999", dtInt16, csFractionTruncated, 32767},
      {"32768.0000000000000000001", dtInt16, csValueOutOfRange, 32767, csFractionTruncated},
      {"922337203685477580.7e1", dtInt64, csSuccess, INT64_MAX},
      {"0.000000000000000000042e22", dtInt32, csSuccess, 420},
      {"42000e-3", dtInt32, csSuccess, 42},
      {"42001e-3", dtInt32, csFractionTruncated, 42},
      {"1e-400", dtInt32, csFractionTruncated, 0},
      {"-1e-400", dtInt64, csFractionTruncated, 0},
      {"1e999999999999999999", dtInt64, csValueOutOfRange, 0},
      {"0e999999999999999999", dtInt64, csSuccess, 0},
      // A point needs a digit on one side of it.
      {"5.", dtInt32, csSuccess, 5},
      {"-5.", dtInt64, csSuccess, -5},
      {".5", dtInt32, csFractionTruncated, 0},
      {".", dtInt32, csInvalidIntegerValue, 0},
      {"-.e1", dtInt32, csInvalidIntegerValue, 0},
      {"5.e1", dtInt32, csSuccess, 50},
      {"1e+", dtInt32, csInvalidIntegerValue, 0},
      {"e5", dtInt32, csInvalidIntegerValue, 0},
      {"1.5.", dtInt32, csInvalidIntegerValue, 0},
      {"1e30", dtInt64, csValueOutOfRange, 0},
      {" \t42\r\n", dtInt32, csSuccess, 42},
      {"+7", dtUInt8, csSuccess, 7},
      {"12a", dtInt32, csInvalidIntegerValue, 0},
  };
  for (const TIntCase& k : cases) CheckIntCase(k);
  // Under ODBC's rules number text is decimal alone: a base prefix makes it
  // no number.
  const TIntCase odbcCases[] = {
      {"-0x10", dtInt32, csInvalidIntegerValue, 0}, {"-$10", dtInt16, csInvalidIntegerValue, 0},
      {"0x10", dtInt64, csInvalidIntegerValue, 0},  {"x1F", dtInt32, csInvalidIntegerValue, 0},
      {"&17", dtInt32, csInvalidIntegerValue, 0},   {"%101", dtInt8, csInvalidIntegerValue, 0},
      {"$FF", dtUInt8, csInvalidIntegerValue, 0},   {"16", dtInt32, csSuccess, 16},
  };
  for (const TIntCase& k : odbcCases) CheckIntCase(k, true);
  // Trailing NULs (part of SourceLen) are trimmed; a NUL inside ends the number.
  for (TDataType kind : {dtString, dtWideString}) {
    TCall c;
    c.Source(kind, std::string("42\0\0", 4));
    c.Target(dtInt32);
    EXPECT_EQ(c.Run(kind, dtInt32, false), csSuccess);
    EXPECT_EQ(ReadStored<std::int32_t>(c.Dest), 42);
  }
  // Any length of text reads: leading zeros, trailing fraction zeros, long
  // fractions.
  CheckIntCase({(std::string(254, '0') + "7").c_str(), dtInt32, csSuccess, 7});
  CheckIntCase({(std::string(5000, '0') + "7").c_str(), dtInt32, csSuccess, 7});
  CheckIntCase({("-" + std::string(30, '0') + "12.5").c_str(), dtInt16, csFractionTruncated, -12});
  CheckIntCase({("7." + std::string(5000, '0')).c_str(), dtInt64, csSuccess, 7});
  CheckIntCase({("7." + std::string(5000, '0') + "1").c_str(), dtInt64, csFractionTruncated, 7});
  CheckIntCase({("7." + std::string(300, '9')).c_str(), dtInt8, csFractionTruncated, 7});
  CheckIntCase({("1" + std::string(300, '0')).c_str(), dtInt64, csValueOutOfRange, 0});
  // A negative SourceLen is an empty text.
  TCall c;
  c.Source(dtString, "5", -1);
  c.Target(dtInt32);
  EXPECT_EQ(c.Run(dtString, dtInt32, false), csInvalidIntegerValue);
}

TEST(StringToNumber, Floats) {
  struct C {
    const char* Text;
    TDataType Target;
    TConvertStatus Status;
    long double Value;
  };
  const long double inf = std::numeric_limits<long double>::infinity();
  const C cases[] = {
      {"1,5", dtFloat, csInvalidNumericValue, 0},
      {"1,", dtSingle, csInvalidNumericValue, 0},
      {"0x10", dtFloat, csInvalidNumericValue, 0},
      {"1.5", dtSingle, csSuccess, 1.5L},
      {" -2.5e-3 ", dtExtended, csSuccess, -2.5e-3L},
      {"1,000.5", dtFloat, csInvalidNumericValue, 0},
      {"", dtFloat, csInvalidNumericValue, 0},
      {"1e39", dtSingle, csValueOutOfRange, FLT_MAX},
      {"-1e39", dtSingle, csValueOutOfRange, -FLT_MAX},
      // The largest single, in its shortest text and as every text that
      // rounds to it; past that it would be an infinity.
      {"3.4028235E38", dtSingle, csSuccess, FLT_MAX},
      {"-3.40282356e38", dtSingle, csSuccess, -FLT_MAX},
      {"3.4028236e38", dtSingle, csValueOutOfRange, FLT_MAX},
      {"1e39", dtFloat, csSuccess, 1e39L},
      {"Inf", dtFloat, csInvalidNumericValue, 0},
      {"-inf", dtExtended, csInvalidNumericValue, 0},
      {"+INF", dtSingle, csInvalidNumericValue, 0},
      {"NaN", dtFloat, csInvalidNumericValue, 0},
      {"-nan", dtExtended, csInvalidNumericValue, 0},
      {"Infinity", dtFloat, csInvalidNumericValue, 0},
      {"5.", dtFloat, csSuccess, 5},
      {".5e1", dtFloat, csSuccess, 5},
      {".", dtFloat, csInvalidNumericValue, 0},
      {"1e-400", dtFloat, csSuccess, 0},
      {"1e999999999999999999", dtFloat, csValueOutOfRange, DBL_MAX},
      {"-1e999999999999999999", dtExtended, csValueOutOfRange, -LDBL_MAX},
      {"1e400", dtFloat, csValueOutOfRange, DBL_MAX},
      {"1e400", dtExtended, csSuccess, 1e400L},
      {"1e5000", dtExtended, csValueOutOfRange, LDBL_MAX},
      {"0.1", dtCurrency, csSuccess, 0.1L},
      {"1e", dtFloat, csInvalidNumericValue, 0},
  };
  for (const C& k : cases)
    for (bool ignore : {false, true})
      ForEachKind(k.Text, k.Target, ignore, [&](TCall& c, TConvertStatus st, const std::string& where) {
        EXPECT_EQ(st, k.Status) << where << " -> " << k.Target;
        if (st != csSuccess && !ignore) {
          EXPECT_EQ(c.Dest[0], 0xCC) << where;
          return;
        }
        long double got = k.Target == dtSingle ? ReadStored<float>(c.Dest)
                          : k.Target == dtExtended ? ReadExtended(c.Dest)
                                                   : ReadStored<double>(c.Dest);
        long double want = k.Target == dtSingle ? static_cast<float>(k.Value)
                           : k.Target == dtExtended ? k.Value
                                                    : static_cast<double>(k.Value);
        EXPECT_EQ(got, want) << where << " -> " << k.Target;
      });
  (void)inf;
}

// A double is the one nearest the text's value, however many digits the
// text has: halfway cases decided by a digit far out, and text longer than
// any buffer of digits. Expected doubles from Python's float() (correctly
// rounded).
TEST(StringToNumber, DoublesCorrectlyRounded) {
  struct C {
    std::string Text;
    double Value;
  };
  const std::string half53 = "9007199254740993";  // 2^53 + 1: halfway between two doubles
  const C cases[] = {
      {half53, 9007199254740992.0},
      {half53 + ".0000000000000000000000000000001", 9007199254740994.0},
      {half53 + "." + std::string(400, '0') + "1", 9007199254740994.0},
      {half53 + "." + std::string(400, '0'), 9007199254740992.0},
      {"9007199254740992.9999999999999999999", 9007199254740992.0},
      // 1 + 2^-53 (halfway between 1 and the next double) and a hair above.
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      {"1.00000000000000011102230246251565404236316680908203125001", 1.0000000000000002},
      {"2.2250738585072011e-308", 2.225073858507201e-308},
      {"0.1", 0.1},
      {"5" + std::string(300, '0'), 5e300},
      {"0." + std::string(330, '0') + "5", 0.0},
      {"123456789012345678901234567890e-10", 12345678901234567890.0},
      {"7640844652560498531.75563", 7.640844652560499e18},
      {" \t1.5\t ", 1.5},
  };
  for (const C& k : cases)
    ForEachKind(k.Text, dtFloat, false, [&](TCall& c, TConvertStatus st, const std::string& where) {
      EXPECT_EQ(st, csSuccess) << where;
      EXPECT_EQ(ReadStored<double>(c.Dest), k.Value) << where;
    });
}

TEST(StringToNumber, BcdTargets) {
  struct C {
    const char* Text;
    std::int32_t Len, Scale;
    TConvertStatus Status;
    long long Stored;  // with IgnoreConvertErrors
  };
  const C cases[] = {
      {"12.345", 0, 2, csInvalidValueScale, 123400},
      {"12.34", 0, 2, csSuccess, 123400},
      {"x", 0, 0, csInvalidNumericValue, 0},
      {"", 0, 0, csInvalidNumericValue, 0},
      {"  ", 0, 0, csInvalidNumericValue, 0},
      {"922337203685477.5807", 0, 0, csSuccess, INT64_MAX},
      {"-922337203685477.5808", 0, 0, csSuccess, INT64_MIN},
      {"922337203685477.5808", 0, 0, csValueOutOfRange, INT64_MAX},
      {"1.23456", 0, 0, csFractionTruncated, 12345},
      {"1,5", 0, 0, csInvalidNumericValue, 0},
      {"1.2,5", 0, 0, csInvalidNumericValue, 0},
      {"1e3", 0, 0, csSuccess, 10000000},
      // A number beyond any decimal: out of range (the bound stored).
      {"1e1000", 0, 0, csValueOutOfRange, INT64_MAX},
      {"-1e309", 0, 0, csValueOutOfRange, INT64_MIN},
      {"1e-1000", 0, 0, csFractionTruncated, 0},
  };
  for (const C& k : cases)
    ForEachKind(k.Text, dtBCD, true, [&](TCall& c, TConvertStatus st, const std::string& where) {
      EXPECT_EQ(st, k.Status) << where;
      EXPECT_EQ(ReadStored<std::int64_t>(c.Dest), k.Stored) << where;
    }, k.Len, k.Scale);
}

TEST(StringToNumber, FmtBcdPrecisionOneTo38) {
  for (int p = 1; p <= 38; ++p) {
    for (int s : {0, p / 2, p}) {
      const std::string whole = s < p ? std::string(static_cast<std::size_t>(p - s), '9') : "0";
      const std::string fits = whole + (s > 0 ? "." + std::string(static_cast<std::size_t>(s), '9') : "");
      const std::string wider = "1" + std::string(static_cast<std::size_t>(p - s), '0') +
                                (s > 0 ? "." + std::string(static_cast<std::size_t>(s), '1') : "");
      ForEachKind(fits, dtFMTBCD, false, [&](TCall& c, TConvertStatus st, const std::string& where) {
        EXPECT_EQ(st, csSuccess) << where << " p=" << p << " s=" << s;
        EXPECT_EQ(BcdToStr(ReadStored<TBcd>(c.Dest)), fits == "0" ? "0" : fits) << where;
      }, p, s);
      ForEachKind("-" + wider, dtFMTBCD, true, [&](TCall& c, TConvertStatus st, const std::string& where) {
        EXPECT_EQ(st, csValueOutOfRange) << where << " p=" << p << " s=" << s;
        EXPECT_EQ(BcdToStr(ReadStored<TBcd>(c.Dest)), fits == "0" ? "0" : "-" + fits) << where;
      }, p, s);
    }
  }
  // More decimals than the scale: a scale failure, cut (not rounded) with errors ignored.
  ForEachKind("1.259", dtFMTBCD, true, [](TCall& c, TConvertStatus st, const std::string& where) {
    EXPECT_EQ(st, csInvalidValueScale) << where;
    EXPECT_EQ(BcdToStr(ReadStored<TBcd>(c.Dest)), "1.25") << where;
  }, 5, 2);
  ForEachKind("abc", dtFMTBCD, true, [](TCall& c, TConvertStatus st, const std::string& where) {
    EXPECT_EQ(st, csInvalidNumericValue) << where;
    EXPECT_EQ(BcdToStr(ReadStored<TBcd>(c.Dest)), "0") << where;
  });
  ForEachKind("abc", dtFMTBCD, false, [](TCall& c, TConvertStatus st, const std::string& where) {
    EXPECT_EQ(st, csInvalidNumericValue) << where;
    EXPECT_EQ(c.Dest[0], 0xCC) << where;
  });
}

TEST(StringToBoolean, Words) {
  struct C {
    const char* Text;
    TConvertStatus Status;
    std::int16_t Value;
  };
  const C cases[] = {{"true", csSuccess, -1},  {" TRUE ", csSuccess, -1}, {"False", csSuccess, 0},
                     {"1", csSuccess, -1},     {"-2.5", csSuccess, -1},   {"1e3", csSuccess, -1},
                     {"0", csSuccess, 0},      {"0.0", csSuccess, 0},     {"yes", csInvalidBooleanValue, 0},
                     {"on", csInvalidBooleanValue, 0}, {"", csInvalidBooleanValue, 0},
                     {"0,5", csInvalidBooleanValue, 0}};
  for (const C& k : cases)
    for (bool ignore : {false, true})
      ForEachKind(k.Text, dtBool, ignore, [&](TCall& c, TConvertStatus st, const std::string& where) {
        EXPECT_EQ(st, k.Status) << where;
        if (st == csSuccess || ignore) EXPECT_EQ(ReadStored<std::int16_t>(c.Dest), k.Value) << where;
        else EXPECT_EQ(c.Dest[0], 0xCC) << where;
      });
}

TEST(StringToDateTime, DatesTimesAndStamps) {
  constexpr double MsPerDay = 86400000.0;
  struct C {
    const char* Text;
    TDataType Target;
    TConvertStatus Status;
    double Value;  // day number, 1/10,000 s of a time, or milliseconds of a date-time
  };
  const C cases[] = {
      {"15.01.2024", dtDate, csSuccess, 738900},
      {"01.01.0001", dtDate, csSuccess, 1},
      {"31.12.9999", dtDate, csSuccess, 3652059},
      {"15/01/2024", dtDate, csInvalidDateTimeValue, 693594},
      {"2024-01-15", dtDate, csInvalidDateTimeValue, 693594},
      {"29.02.2023", dtDate, csInvalidDateTimeValue, 693594},
      {"32.01.2024", dtDate, csInvalidDateTimeValue, 693594},
      {"15.01.2024 10:30:00", dtDate, csDataTruncated, 738900},
      {"10:30", dtDate, csDataTruncated, 693594},  // a time on the day of TDateTime 0
      {"12", dtTime, csSuccess, 432000000},        // the parser's bare hour
      // Times in 1/10,000 s, the fraction as written.
      {"10:30:00", dtTime, csSuccess, 378000000},
      {"23:59:59", dtTime, csSuccess, 863990000},
      {"10:30:00.1234", dtTime, csSuccess, 378001234},
      {"10:30:00.5", dtTime, csSuccess, 378005000},
      {"15.01.2024 10:30:00", dtTime, csSuccess, 378000000},
      {"25:00:00", dtTime, csInvalidDateTimeValue, 0},
      {"15.01.2024 10:30:00", dtDateTime, csSuccess, 738900 * MsPerDay + 37800000},
      {"01.01.0001 00:00:00", dtDateTime, csSuccess, 1 * MsPerDay},
      {"31.12.9999 23:59:59", dtDateTime, csSuccess, 3652059 * MsPerDay + 86399000},
      {"nonsense", dtDateTime, csInvalidDateTimeValue, 693594 * MsPerDay},
  };
  for (const C& k : cases)
    for (bool ignore : {false, true})
      ForEachKind(k.Text, k.Target, ignore, [&](TCall& c, TConvertStatus st, const std::string& where) {
        EXPECT_EQ(st, k.Status) << where << " -> " << k.Target;
        if (st != csInvalidDateTimeValue || ignore) {
          const double got = k.Target == dtDateTime ? ReadStored<double>(c.Dest) : ReadStored<std::int32_t>(c.Dest);
          EXPECT_EQ(got, k.Value) << where << " -> " << k.Target;
        } else {
          EXPECT_EQ(c.Dest[0], 0xCC) << where << " target written";
        }
      });

  // The caller's short date format decides the order and separator.
  TCall iso;
  iso.Settings.ShortDateFormat = "yyyy-mm-dd";
  iso.Source(dtString, "2024-01-15");
  iso.Target(dtDate);
  EXPECT_EQ(iso.Run(dtString, dtDate, false), csSuccess);
  EXPECT_EQ(ReadStored<std::int32_t>(iso.Dest), 738900);

  // Time stamps keep the fraction in nanoseconds; the offset kind gets zone 0:00.
  struct S {
    const char* Text;
    TConvertStatus Status;
    TSQLTimeStamp Value;
  };
  const S stamps[] = {
      {"15.01.2024 10:30:00.5", csSuccess, {2024, 1, 15, 10, 30, 0, 500000000}},
      {"15.01.2024 10:30:00.123456789", csSuccess, {2024, 1, 15, 10, 30, 0, 123456789}},
      {"15.01.2024 10:30:00", csSuccess, {2024, 1, 15, 10, 30, 0, 0}},
      {"31.12.9999 23:59:59.999", csSuccess, {9999, 12, 31, 23, 59, 59, 999000000}},
      {"01.01.0001", csSuccess, {1, 1, 1, 0, 0, 0, 0}},
      {"garbage", csInvalidDateTimeValue, {1899, 12, 30, 0, 0, 0, 0}},
  };
  for (const S& k : stamps)
    for (TDataType t : {dtSQLTimeStamp, dtSQLTimeStampOffset})
      for (bool ignore : {false, true})
        ForEachKind(k.Text, t, ignore, [&](TCall& c, TConvertStatus st, const std::string& where) {
          EXPECT_EQ(st, k.Status) << where << " -> " << t;
          if (st != csSuccess && !ignore) {
            EXPECT_EQ(c.Dest[0], 0xCC) << where;
            return;
          }
          EXPECT_EQ(std::memcmp(c.Dest, &k.Value, sizeof k.Value), 0) << where << " -> " << t;
          if (t == dtSQLTimeStampOffset) {
            const auto v = ReadStored<TSQLTimeStampOffset>(c.Dest);
            EXPECT_EQ(v.TimeZoneHour, 0);
            EXPECT_EQ(v.TimeZoneMinute, 0);
          }
        });
}

TEST(StringToDateTime, OdbcRulesReadLiteralsAlone) {
  constexpr double MsPerDay = 86400000.0;
  const std::int32_t today = DateTimeToTimeStamp(Date()).Date;
  enum TOutcome { Refused, Read, Cut };
  struct C {
    const char* Text;
    TDataType Target;
    TOutcome Outcome;
    double Value;  // day number, 1/10,000 s of a time, or milliseconds of a date-time
  };
  const C cases[] = {
      // A bare number is no date, time or time stamp (the parser reads it
      // as a time of day).
      {"12", dtDate, Refused, 0},
      {"12", dtTime, Refused, 0},
      {"12", dtDateTime, Refused, 0},
      {"0", dtTime, Refused, 0},
      {" 23 ", dtDateTime, Refused, 0},
      {"\t7\t", dtTime, Refused, 0},
      {"12.5", dtTime, Refused, 0},
      {"", dtDate, Refused, 0},
      {" \t ", dtTime, Refused, 0},
      // A date with an hour lacking its ':' is no time stamp.
      {"2024-01-15 12", dtDateTime, Refused, 0},
      {"2024-01-15 12", dtDate, Refused, 0},
      // Dates: a time alone is none; a time stamp's time is dropped.
      {"2024-01-15", dtDate, Read, 738900},
      {" \t2024-01-15\t ", dtDate, Read, 738900},
      {"10:30:00", dtDate, Refused, 0},
      {"2024-01-15 10:30:00", dtDate, Cut, 738900},
      // Times: a date alone is none; a time stamp's date is dropped.
      {"10:30:00", dtTime, Read, 378000000},
      {"\t10:30:00 ", dtTime, Read, 378000000},
      {"2024-01-15", dtTime, Refused, 0},
      {"2024-01-15 10:30:00", dtTime, Cut, 378000000},
      // Time stamps: a date at midnight, a time on today's date.
      {"2024-01-15", dtDateTime, Read, 738900 * MsPerDay},
      {"2024-01-15 10:30:00", dtDateTime, Read, 738900 * MsPerDay + 37800000},
      {"10:30:00", dtDateTime, Read, today * MsPerDay + 37800000},
  };
  for (const C& k : cases)
    ForEachKind(
        k.Text, k.Target, false,
        [&](TCall& c, TConvertStatus st, const std::string& where) {
          const TConvertStatus want = k.Outcome == Refused ? csInvalidDateTimeValue
                                      : k.Outcome == Cut   ? csDataTruncated
                                                           : csSuccess;
          EXPECT_EQ(st, want) << where << " -> " << k.Target;
          if (k.Outcome == Refused) return;
          const double got = k.Target == dtDateTime ? ReadStored<double>(c.Dest) : ReadStored<std::int32_t>(c.Dest);
          EXPECT_EQ(got, k.Value) << where << " -> " << k.Target;
        },
        0, 0, true);

  // SQL time stamps: a bare number refused, a time alone on today's date
  // (on 1899-12-30 outside ODBC's rules, as the parser reads it).
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  struct S {
    const char* Text;
    bool Odbc;
    TConvertStatus Status;
    TSQLTimeStamp Value;
  };
  const S stamps[] = {
      {"12", true, csInvalidDateTimeValue, {}},
      {" 3 ", true, csInvalidDateTimeValue, {}},
      {"2024-01-15 7", true, csInvalidDateTimeValue, {}},
      {"10:30:00", true, csSuccess,
       {static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(d), 10, 30, 0, 0}},
      {" 10:30:00.5 ", true, csSuccess,
       {static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(d), 10, 30, 0,
        500000000}},
      {"2024-01-15", true, csSuccess, {2024, 1, 15, 0, 0, 0, 0}},
      {"10:30:00", false, csSuccess, {1899, 12, 30, 10, 30, 0, 0}},
  };
  for (const S& k : stamps)
    for (TDataType t : {dtSQLTimeStamp, dtSQLTimeStampOffset})
      ForEachKind(
          k.Text, t, false,
          [&](TCall& c, TConvertStatus st, const std::string& where) {
            EXPECT_EQ(st, k.Status) << where << " -> " << t << (k.Odbc ? " (ODBC)" : "");
            if (st == csSuccess) {
              EXPECT_EQ(std::memcmp(c.Dest, &k.Value, sizeof k.Value), 0) << where << " -> " << t;
            }
          },
          0, 0, k.Odbc);
}

TEST(StringKinds, PieceCopiesAcrossWidths) {
  // a, e-acute (2 bytes), euro (3 bytes), U+1F600 (4 bytes, a surrogate pair), z.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  const WideString wide = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'z'};
  for (TDataType s : StringKinds)
    for (TDataType t : StringKinds) {
      const std::string where = std::to_string(s) + " -> " + std::to_string(t);
      TCall c;
      c.Source(s, text);
      c.Target(t, 64);
      ASSERT_EQ(c.Run(s, t, false), csSuccess) << where;
      if (t == dtString || t == dtExtString) {
        EXPECT_EQ(c.NarrowDest(t), text) << where;
        EXPECT_EQ(c.Info.SourceLen, 11) << where;
      } else {
        EXPECT_EQ(c.WideDest(t), wide) << where;
        EXPECT_EQ(c.Info.SourceLen, 6) << where;
      }
      // The U+20000 ideograph (F0 A0 80 80 / D840 DC00) survives too.
      TCall cjk;
      cjk.Source(s, "\xF0\xA0\x80\x80");
      cjk.Target(t, 8);
      ASSERT_EQ(cjk.Run(s, t, false), csSuccess) << where;
      if (t == dtString || t == dtExtString) EXPECT_EQ(cjk.NarrowDest(t), "\xF0\xA0\x80\x80") << where;
      else EXPECT_EQ(cjk.WideDest(t), (WideString{0xD840, 0xDC00})) << where;
    }
  // Short targets: truncation counts units of the target width.
  for (TDataType s : StringKinds)
    for (TDataType t : StringKinds) {
      const bool narrowTarget = t == dtString || t == dtExtString;
      for (bool ignore : {false, true}) {
        TCall c;
        c.Source(s, text);
        c.Target(t, 4);
        EXPECT_EQ(c.Run(s, t, ignore), csStringTruncated) << s << " -> " << t;
        if (!ignore) continue;
        EXPECT_EQ(c.Info.DestLen, 4);
        if (narrowTarget) EXPECT_EQ(c.NarrowDest(t), text.substr(0, 4));
        else EXPECT_EQ(c.WideDest(t), wide.substr(0, 4));
      }
    }
}

TEST(StringKinds, SameWidthPieces) {
  // SourceLen -1: up to the NUL.
  TCall c;
  c.Source(dtString, "hello", -1);
  c.Target(dtString, 10);
  EXPECT_EQ(c.Run(dtString, dtString, false), csSuccess);
  EXPECT_STREQ(reinterpret_cast<const char*>(c.Dest), "hello");
  EXPECT_EQ(c.Info.DestLen, 5);
  // A 10-character text into 4: nothing without ignore, 4 and a NUL with it.
  TCall t;
  t.Source(dtString, "0123456789");
  t.Target(dtString, 4);
  EXPECT_EQ(t.Run(dtString, dtString, false), csStringTruncated);
  EXPECT_EQ(t.Dest[0], 0xCC);
  t.Info.DestLen = 4;
  t.Info.SourceLen = 10;
  EXPECT_EQ(t.Run(dtString, dtString, true), csStringTruncated);
  EXPECT_STREQ(reinterpret_cast<const char*>(t.Dest), "0123");
  EXPECT_EQ(t.Info.DestLen, 4);
  // Three 4-character pieces into one heap string.
  TCall h;
  h.Target(dtExtString);
  const char* pieces[] = {"abcd", "efgh", "ijkl"};
  for (int i = 0; i < 3; ++i) {
    h.Narrow = pieces[i];
    h.Info.Source = h.Narrow.c_str();
    h.Info.SourceLen = 4;
    h.Info.DestOffset = 4 * i;
    h.Info.DestLen = 12;
    EXPECT_EQ(h.Run(dtString, dtExtString, false), csSuccess);
    EXPECT_EQ(h.Info.DestLen, 4 * (i + 1));
  }
  EXPECT_STREQ(static_cast<const char*>(h.Slot), "abcdefghijkl");
  // SourceOffset at the end copies an empty piece.
  TCall e;
  e.Source(dtWideString, "abc");
  e.Target(dtWideString, 10);
  e.Info.SourceOffset = 3;
  e.Info.DestOffset = 2;
  EXPECT_EQ(e.Run(dtWideString, dtWideString, false), csSuccess);
  EXPECT_EQ(e.Info.DestLen, 2);
  EXPECT_EQ(reinterpret_cast<const WideChar*>(e.Dest)[2], 0);
}

TEST(StringKinds, MemosAndBlobs) {
  const std::string text = "x\xF0\x9F\x98\x80y";  // x, U+1F600, y
  for (TDataType s : StringKinds) {
    // dtMemo: UTF-8 text; DestOffset 0 replaces, later offsets continue.
    TCall m;
    m.Source(s, text);
    m.Target(dtMemo, 0);
    m.Blob()->SetAsString("old content");
    EXPECT_EQ(m.Run(s, dtMemo, false), csSuccess) << s;
    EXPECT_EQ(m.Blob()->GetAsString(), text) << s;
    m.Info.DestOffset = m.Info.DestLen;
    m.Info.DestLen = 0;
    m.Info.SourceLen = s == dtWideString || s == dtExtWideString ? 4 : 6;
    EXPECT_EQ(m.Run(s, dtMemo, false), csSuccess) << s;
    EXPECT_EQ(m.Blob()->GetAsString(), text + text) << s;
    // dtWideMemo: UTF-16 units, the pair intact.
    TCall w;
    w.Source(s, text);
    w.Target(dtWideMemo, 0);
    EXPECT_EQ(w.Run(s, dtWideMemo, false), csSuccess) << s;
    EXPECT_EQ(w.Blob()->GetAsWideString(), (WideString{u'x', 0xD83D, 0xDE00, u'y'})) << s;
    EXPECT_EQ(w.Info.DestLen, 4);
    // A short memo target.
    TCall t;
    t.Source(s, "abcdef");
    t.Target(dtMemo, 3);
    EXPECT_EQ(t.Run(s, dtMemo, false), csStringTruncated);
    EXPECT_EQ(t.Blob()->GetSize(), 0);
    t.Info.SourceLen = 6;
    t.Info.DestLen = 3;
    EXPECT_EQ(t.Run(s, dtMemo, true), csStringTruncated);
    EXPECT_EQ(t.Blob()->GetAsString(), "abc");
  }
  // dtBlob: 8-bit text as its bytes, UTF-16 text as its units (low byte first).
  TCall b;
  b.Source(dtWideString, "a\xC3\xA9z");
  b.Target(dtBlob, 0);
  EXPECT_EQ(b.Run(dtWideString, dtBlob, false), csSuccess);
  EXPECT_EQ(b.Blob()->GetSize(), 6);
  EXPECT_EQ(b.Info.DestLen, 3);
  Byte raw[6];
  b.Blob()->Read(0, 6, raw);
  const Byte want[6] = {0x61, 0, 0xE9, 0, 0x7A, 0};
  EXPECT_EQ(std::memcmp(raw, want, 6), 0);
  TCall b8;
  b8.Source(dtExtString, "a\xC3\xA9z");
  b8.Target(dtBlob, 0);
  EXPECT_EQ(b8.Run(dtExtString, dtBlob, false), csSuccess);
  EXPECT_EQ(b8.Blob()->GetAsString(), "a\xC3\xA9z");
}

// 8-bit text of another character set (the conversion's Charset) changes
// width through that set, strictly: every character it holds both ways, in
// pieces too; bytes that are no character of it and characters it cannot
// hold are csInvalidCharacterValue, with nothing written (whatever
// IgnoreConvertErrors says: there is no value to stand in).
TEST(StringKinds, OtherCharacterSetsConvertStrictly) {
  std::array<char16_t, 128> upper{};
  for (int i = 0; i < 128; ++i) upper[static_cast<std::size_t>(i)] = static_cast<char16_t>(0x80 + i);
  upper[0] = 0x20AC;  // 0x80: the euro sign
  upper[1] = 0;       // 0x81: no character
  const std::unique_ptr<TTextCharset> set = TTextCharset::SingleByte("LATIN", upper, {});
  const std::string bytes = "a\xE9\x80z";  // a, e-acute, euro, z in the set
  const WideString wide = {u'a', 0x00E9, 0x20AC, u'z'};
  for (TDataType s : {dtString, dtExtString})
    for (TDataType t : {dtWideString, dtExtWideString})
      for (bool ignore : {false, true}) {
        const std::string where = std::to_string(s) + " -> " + std::to_string(t);
        TCall c;
        c.Source(s, bytes);
        c.Target(t, 64);
        c.Info.Charset = set.get();
        ASSERT_EQ(c.Run(s, t, ignore), csSuccess) << where;
        EXPECT_EQ(c.WideDest(t), wide) << where;
        // A piece from the second character on, cut to two.
        TCall p;
        p.Source(s, bytes);
        p.Target(t, 2);
        p.Info.Charset = set.get();
        p.Info.SourceOffset = 1;
        EXPECT_EQ(p.Run(s, t, true), csStringTruncated) << where;
        EXPECT_EQ(p.WideDest(t), wide.substr(1, 2)) << where;
        TCall bad;
        bad.Source(s, "a\x81");
        bad.Target(t, 64);
        bad.Info.Charset = set.get();
        EXPECT_EQ(bad.Run(s, t, ignore), csInvalidCharacterValue) << where;
        if (t == dtWideString) {
          EXPECT_EQ(bad.Dest[0], 0xCC) << where;
        } else {
          EXPECT_EQ(bad.Slot, nullptr) << where;
        }
      }
  for (TDataType s : {dtWideString, dtExtWideString})
    for (TDataType t : {dtString, dtExtString, dtMemo}) {
      const std::string where = std::to_string(s) + " -> " + std::to_string(t);
      TCall c;
      c.Source(s, "a\xC3\xA9\xE2\x82\xAC" "z");
      c.Target(t, t == dtMemo ? 0 : 64);
      c.Info.Charset = set.get();
      ASSERT_EQ(c.Run(s, t, false), csSuccess) << where;
      EXPECT_EQ(t == dtMemo ? c.Blob()->GetAsString() : c.NarrowDest(t), bytes) << where;
      TCall bad;
      bad.Source(s, "a\xCE\xA9");  // a, Greek capital omega
      bad.Target(t, t == dtMemo ? 0 : 64);
      bad.Info.Charset = set.get();
      EXPECT_EQ(bad.Run(s, t, true), csInvalidCharacterValue) << where;
      if (t == dtMemo) {
        EXPECT_EQ(bad.Blob()->GetSize(), 0) << where;
      }
    }
  // Memos read at the other width through the set; a memo byte that is no
  // character of it.
  for (const bool narrowMemo : {true, false}) {
    const TDataType memo = narrowMemo ? dtMemo : dtWideMemo;
    const TDataType target = narrowMemo ? dtWideString : dtString;
    TCall m;
    m.Target(memo, 0);
    if (narrowMemo) m.Blob()->SetAsString(bytes);
    else m.Blob()->SetAsWideString(wide);
    TCall r;
    r.Target(target, 64);
    r.Info.Charset = set.get();
    r.Info.Source = &m.Slot;
    ASSERT_EQ(r.Run(memo, target, false), csSuccess) << memo;
    if (narrowMemo) {
      EXPECT_EQ(r.WideDest(target), wide);
      m.Blob()->SetAsString("\x81");
      r.Info.DestLen = 64;
      EXPECT_EQ(r.Run(memo, target, true), csInvalidCharacterValue);
    } else {
      EXPECT_EQ(r.NarrowDest(target), bytes);
    }
  }
}

TEST(StringKinds, BytesTargets) {
  TCall a;
  a.Source(dtString, "ABC");
  a.Target(dtBytes, 10);
  EXPECT_EQ(a.Run(dtString, dtBytes, false), csSuccess);
  EXPECT_EQ(a.Info.DestLen, 3);
  EXPECT_EQ(std::memcmp(a.Dest, "ABC", 3), 0);
  EXPECT_EQ(a.Dest[3], 0xCC);
  for (bool ignore : {false, true}) {
    TCall w;
    w.Source(dtExtWideString, "AB");
    w.Target(dtBytes, 3);
    EXPECT_EQ(w.Run(dtExtWideString, dtBytes, ignore), csBinaryTruncated);
    const Byte want[] = {0x41, 0x00, 0x42};
    if (ignore) EXPECT_EQ(std::memcmp(w.Dest, want, 3), 0);
    else EXPECT_EQ(w.Dest[0], 0xCC);
  }
  // dtVarBytes at DestOffset 2: the length word counts the earlier bytes.
  TCall v;
  v.Source(dtString, "xyz");
  v.Target(dtVarBytes, 10);
  v.Info.DestOffset = 2;
  EXPECT_EQ(v.Run(dtString, dtVarBytes, false), csSuccess);
  EXPECT_EQ(ReadStored<std::uint16_t>(v.Dest), 5);
  EXPECT_EQ(std::memcmp(v.Dest + 4, "xyz", 3), 0);
  // dtExtVarBytes pieces keep the earlier bytes.
  TCall e;
  e.Target(dtExtVarBytes);
  for (const char* piece : {"\xF0\x9F", "\x98\x80"}) {
    e.Narrow = piece;
    e.Info.Source = e.Narrow.c_str();
    e.Info.SourceLen = 2;
    e.Info.DestOffset = e.Slot ? ReadStored<std::uint16_t>(e.Slot) : 0;
    e.Info.DestLen = 16;
    EXPECT_EQ(e.Run(dtString, dtExtVarBytes, false), csSuccess);
  }
  EXPECT_EQ(ReadStored<std::uint16_t>(e.Slot), 4);
  EXPECT_EQ(std::memcmp(static_cast<Byte*>(e.Slot) + 2, "\xF0\x9F\x98\x80", 4), 0);
  // dtExtBytes is reached as the put routine of (dtExtBytes, dtString).
  TCall x;
  x.Source(dtWideString, "\xF0\x9F\x98\x80");
  x.Target(dtExtBytes, 16);
  EXPECT_EQ(x.Run(dtWideString, dtExtBytes, false), csSuccess);
  EXPECT_EQ(x.Info.DestLen, 4);
  EXPECT_EQ(std::memcmp(x.Slot, "\x3D\xD8\x00\xDE", 4), 0);
}

TEST(StringKinds, VariantsAndGuids) {
  for (TDataType s : StringKinds) {
    TCall v;
    v.Source(s, "\xF0\x9F\x98\x80!");
    v.Target(dtVariant);
    v.Info.SourceOffset = 2;
    EXPECT_EQ(v.Run(s, dtVariant, false), csSuccess);
    const bool wide = s == dtWideString || s == dtExtWideString;
    EXPECT_EQ(v.Var().VarType(), wide ? varUString : varString) << s;
    EXPECT_EQ(v.Var().AsString(), "\xF0\x9F\x98\x80!") << s;
  }
  struct G {
    const char* Text;
    TConvertStatus Status;
    const char* Written;
  };
  const G guids[] = {
      {"00000000-0000-0000-0000-000000000000", csSuccess, "{00000000-0000-0000-0000-000000000000}"},
      {" {6f9619ff-8b86-d011-b42d-00c04fc964ff}\t", csSuccess, "{6f9619ff-8b86-d011-b42d-00c04fc964ff}"},
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF", csSuccess, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {"6F9619FF-8B86-D011-B42D-00C04FC964F", csInvalidGUIDValue, nullptr},
      {"6F9619FF-8B86-D011-B42D-00C04FC964FFF", csInvalidGUIDValue, nullptr},
      {"6F9619FF8-B86-D011-B42D-00C04FC964FF", csInvalidGUIDValue, nullptr},
      {"6F9619FG-8B86-D011-B42D-00C04FC964FF", csInvalidGUIDValue, nullptr},
      {"", csInvalidGUIDValue, nullptr},
      {"{", csInvalidGUIDValue, nullptr},
  };
  for (const G& g : guids)
    for (bool ignore : {false, true})
      ForEachKind(g.Text, dtGuid, ignore, [&](TCall& c, TConvertStatus st, const std::string& where) {
        EXPECT_EQ(st, g.Status) << where;
        const char* written = g.Written ? g.Written : ignore ? "{00000000-0000-0000-0000-000000000000}" : nullptr;
        if (written) {
          EXPECT_STREQ(reinterpret_cast<const char*>(c.Dest), written) << where;
        } else {
          EXPECT_EQ(c.Dest[0], 0xCC) << where;
        }
        if (st == csSuccess) {
          EXPECT_EQ(c.Info.DestLen, 38);
        }
      }, 38);
}

TEST(ConversionModule, StatusTextsAndSettings) {
  for (int s = 1; s < ConvertStatusCount; ++s) {
    const std::string text = ConvertStatusMessages[s];
    const std::size_t p = text.find("%s");
    ASSERT_NE(p, std::string::npos) << s;
    EXPECT_EQ(text.find("%s", p + 1), std::string::npos) << s;
  }
  EXPECT_EQ(ConvertStatusMessage(csInvalidGUIDValue, "x"), "x is an invalid GUID value");
  const TFormatSettings& fs = JWDataTypeMap::ConvertFormatSettings();
  const auto defaults = DefaultFormatSettingsPtr();
  EXPECT_EQ(fs.ShortDateFormat, defaults->ShortDateFormat);
  EXPECT_EQ(fs.LongTimeFormat, defaults->LongTimeFormat);
  EXPECT_EQ(fs.DateSeparator, defaults->DateSeparator);
  EXPECT_EQ(fs.TimeSeparator, defaults->TimeSeparator);
  EXPECT_EQ(fs.DecimalSeparator, defaults->DecimalSeparator);
  EXPECT_EQ(fs.TimeAMString, defaults->TimeAMString);
  EXPECT_EQ(fs.TimePMString, defaults->TimePMString);
}

// Two threads read dates with different formats at the same time; each
// must see only its own format.
TEST(ConversionModule, DateFormatsOfConcurrentCallsStayApart) {
  auto worker = [](const char* dateFormat, const char* text, std::int32_t day, int& failures) {
    for (int i = 0; i < 2000; ++i) {
      TCall c;
      c.Settings.ShortDateFormat = dateFormat;
      c.Source(dtString, text);
      c.Target(dtDate);
      if (c.Run(dtString, dtDate, false) != csSuccess || ReadStored<std::int32_t>(c.Dest) != day) ++failures;
    }
  };
  Routine(dtString, dtDate);  // the manager exists before the threads start
  int f1 = 0, f2 = 0;
  std::thread a(worker, "yyyy-mm-dd", "2024-01-15", 738900, std::ref(f1));
  std::thread b(worker, "d/m/y", "03.02.2001", 730519, std::ref(f2));
  a.join();
  b.join();
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 0);
}

}  // namespace string_converters_test
