// The text targets of integer, float, date, time and date-time sources,
// which write their text straight into a stack buffer, against the
// routines they replaced: each reference below builds the text as the
// converters did before (std::to_string, the general float layout through
// a string, FormatDateTime / DateToStr with the settings, the fraction
// through TimeFractionText) and stores it with WriteTextTarget. Every case
// runs both ways over a table of values, capacities, targets and error
// modes; the stored bytes, the lengths and the status must agree.
#include "NumericDateHarness.h"
#include "tests/typemap/ClientCalendarFixture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "typemap/DirectText.h"
#include "typemap/TextConverters.h"

namespace {

using numdate::TTarget;

// ---- The reference routines ----

// The general float text as it was written through a std::string.
std::string OldGeneralText(long double value, int digits, char separator, int layout = 0) {
  if (layout == 0) layout = digits;
  if (std::isnan(value)) return "Nan";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return "0";
  char buf[64];
  int n;
  const double asDouble = static_cast<double>(value);
  if (static_cast<long double>(asDouble) == value) {
    auto r = std::to_chars(buf, buf + sizeof buf, asDouble, std::chars_format::scientific, digits - 1);
    n = static_cast<int>(r.ptr - buf);
  } else {
    n = std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, value);
    n = std::min(n, static_cast<int>(sizeof buf) - 1);
  }
  buf[std::min(n, static_cast<int>(sizeof buf) - 1)] = 0;
  const char* end = buf + n;
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(n)));
  if (e == nullptr) e = end;
  const bool negative = buf[0] == '-';
  std::string mant;
  for (const char* p = buf + (negative ? 1 : 0); p < e; ++p)
    if (*p >= '0' && *p <= '9') mant += *p;
  int exponent = 0;
  if (e < end) exponent = std::atoi(e + 1);
  while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
  const int m = static_cast<int>(mant.size());
  std::string out = negative ? "-" : "";
  if (exponent >= layout || exponent < -5) {
    out += mant[0];
    if (m > 1) out += separator + mant.substr(1);
    out += "E" + std::to_string(exponent);
  } else if (exponent < 0) {
    out += "0";
    out += separator;
    out += std::string(static_cast<std::size_t>(-exponent - 1), '0') + mant;
  } else if (m <= exponent + 1) {
    out += mant + std::string(static_cast<std::size_t>(exponent + 1 - m), '0');
  } else {
    out += mant.substr(0, static_cast<std::size_t>(exponent + 1)) + separator +
           mant.substr(static_cast<std::size_t>(exponent + 1));
  }
  return out;
}

// A text cut is an overflow, except a time stamp's (stamp) cut at or after
// its seconds (19 characters).
TConvertStatus StoreTextRef(TConvertInfo& ci, TDataType target, const std::string& text, TConvertStatus value,
                            bool stamp = false) {
  TConvertStatus written = TDataConverters::WriteTextTarget(ci, target, text);
  if (written == csStringTruncated && !(stamp && ci.DestLen >= 19)) written = csValueOverflow;
  return value != csSuccess ? value : written;
}

// A number's text with an exponent written without it ("-1.5E-7" ->
// "-0.00000015", "1.5E20" -> "150000000000000000000"); other text as it is.
std::string WithoutExponent(const std::string& text, char sep) {
  const std::size_t mark = text.find_first_of("eE");
  if (mark == std::string::npos) return text;
  const bool negative = text[0] == '-';
  std::string digits = text.substr(negative ? 1 : 0, mark - (negative ? 1 : 0));
  const std::size_t dot = digits.find(sep);
  const long point = static_cast<long>(dot == std::string::npos ? digits.size() : dot) + std::stol(text.substr(mark + 1));
  if (dot != std::string::npos) digits.erase(dot, 1);
  const std::string sign = negative ? "-" : "";
  if (point <= 0) return sign + "0" + sep + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= static_cast<long>(digits.size()))
    return sign + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + sep + digits.substr(static_cast<std::size_t>(point));
}

template <class S>
TConvertStatus IntRef(TConvertInfo& ci, TDataType target) {
  const S v = ReadStored<S>(ci.Source);
  return StoreTextRef(ci, target, std::to_string(v), csSuccess);
}

// The text of a double that reads back as it (15 digits when they do, else
// 16 or 17, laid out as 15 are), or of a single (its general text of 10
// digits, which always reads back as it): the general text at growing
// digit counts, read back with the C library.
template <class F>
std::string RoundTripText(F value, char separator) {
  const bool single = std::is_same<F, float>::value;
  const int layout = single ? 10 : 15;
  if (!std::isfinite(value) || value == 0) return OldGeneralText(value, layout, separator);
  for (int digits = single ? 10 : 15; digits <= 17; ++digits) {
    std::string text = OldGeneralText(value, digits, separator, layout);
    std::string plain = text;
    for (char& c : plain)
      if (c == separator) c = '.';
    const bool back = single ? std::strtof(plain.c_str(), nullptr) == static_cast<float>(value)
                             : std::strtod(plain.c_str(), nullptr) == static_cast<double>(value);
    if (back) return text;
  }
  return std::string();
}

template <class F>
TConvertStatus FloatRef(TConvertInfo& ci, TDataType target) {
  const char sep = ci.FormatSettings ? ci.FormatSettings->DecimalSeparator : DefaultDecimalSeparator();
  std::string text = RoundTripText(ReadStored<F>(ci.Source), sep);
  TConvertStatus pre = csSuccess;
  if (ci.DestLen < static_cast<std::int32_t>(text.size())) {
    // A text with an exponent is judged, and cut, as the same number
    // written without it; the whole digits end at the separator.
    const std::string plain = WithoutExponent(text, sep);
    const std::size_t q = plain.find(sep);
    const std::int32_t whole = static_cast<std::int32_t>(q == std::string::npos ? plain.size() : q);
    if (ci.DestLen < whole) {
      pre = csValueOverflow;
    } else {
      text = plain;
      pre = ci.DestLen < static_cast<std::int32_t>(text.size()) ? csStringTruncated : csSuccess;
    }
  }
  const TConvertStatus copy = TDataConverters::WriteTextTarget(ci, target, text);
  return pre != csSuccess ? pre : copy;
}

TConvertStatus DateRef(TConvertInfo& ci, TDataType target) {
  const std::int32_t d = ReadStored<std::int32_t>(ci.Source);
  if (d < 1 || d > NumericDateConverters::MaxDayNumber) return StoreTextRef(ci, target, "", csInvalidDateTimeValue);
  return StoreTextRef(ci, target, DateToStr(TimeStampToDateTime(TTimeStamp{0, d}), *ci.FormatSettings), csSuccess);
}

TConvertStatus TimeRef(TConvertInfo& ci, TDataType target) {
  const std::int32_t t = ReadStored<std::int32_t>(ci.Source);
  if (t < 0 || t >= TimeUnitsPerDay) return StoreTextRef(ci, target, "", csInvalidDateTimeValue);
  const TDateTime dt = static_cast<double>(t / TimeUnitsPerMSec) / MSecsPerDay;
  std::string text = FormatDateTime(ci.FormatSettings->LongTimeFormat, dt, *ci.FormatSettings);
  if (ci.SourceScale > 0) text += TimeFractionText(t % TimeUnitsPerSecond, true, ci.SourceScale);
  return StoreTextRef(ci, target, text, csSuccess);
}

TConvertStatus DateTimeRef(TConvertInfo& ci, TDataType target) {
  const double m = ReadStored<double>(ci.Source);
  constexpr double Limit = (NumericDateConverters::MaxDayNumber + 1.0) * 86400000.0;
  if (!(std::fabs(m) < Limit)) return StoreTextRef(ci, target, "", csInvalidDateTimeValue);
  const std::int64_t whole = static_cast<std::int64_t>(m);
  const std::int64_t date = whole / MSecsPerDay;
  const std::int64_t time = whole - date * MSecsPerDay;
  if (date < 1 || time < 0) return StoreTextRef(ci, target, "", csInvalidDateTimeValue);
  const TTimeStamp ts{static_cast<std::int32_t>(time), static_cast<std::int32_t>(date)};
  const TDateTime dt = TimeStampToDateTime(ts);
  const TFormatSettings& s = *ci.FormatSettings;
  std::string text = DateToStr(dt, s) + " " + FormatDateTime(s.LongTimeFormat, dt, s);
  if (ci.SourceScale > 0) {
    const std::int64_t units = MSecsToTimeUnits(m) - whole * TimeUnitsPerMSec;
    const std::int32_t tenths = units >= 0 && units < TimeUnitsPerMSec ? static_cast<std::int32_t>(units) : 0;
    text += TimeFractionText(ts.Time % 1000 * TimeUnitsPerMSec + tenths, false, ci.SourceScale);
  }
  return StoreTextRef(ci, target, text, csSuccess, true);
}

// ---- Running both ways ----

using TRoutine = std::function<TConvertStatus(TConvertInfo&)>;

struct TOutcome {
  TStringHeap Heap;
  TTarget Target;
  TConvertInfo Info;
  TConvertStatus Status = csSuccess;
  explicit TOutcome(TDataType type) : Target(type, Heap) {}
};

void Run(TOutcome& r, const TRoutine& routine, const void* value, std::int32_t destLen, std::int32_t sourceScale,
         bool ignore, const TFormatSettings* settings) {
  r.Info.StringHeap = &r.Heap;
  r.Info.Source = value;
  r.Info.Dest = r.Target.Dest();
  r.Info.DestLen = destLen;
  r.Info.SourceScale = sourceScale;
  r.Info.IgnoreConvertErrors = ignore;
  r.Info.FormatSettings = settings;
  r.Status = routine(r.Info);
}

constexpr TDataType Targets[] = {dtString, dtWideString, dtExtString, dtExtWideString};

// Runs the routine of (source, target) and the reference on value under
// every capacity around the text's length, both error modes and the given
// source scales; every outcome must agree.
void Compare(TDataType source, const void* value, const std::function<TConvertStatus(TConvertInfo&, TDataType)>& ref,
             const std::vector<std::int32_t>& scales, const TFormatSettings* settings, const std::string& what) {
  static const TConverterManager manager;
  for (TDataType target : Targets) {
    const TConvertProcedure routine = numdate::RoutineOf(manager, source, target);
    ASSERT_NE(routine, nullptr) << what;
    for (std::int32_t scale : scales) {
      // The text's length first, then capacities around it.
      TOutcome probe(target);
      Run(probe, [&](TConvertInfo& ci) { return ref(ci, target); }, value, 100, scale, true, settings);
      const std::int32_t length = probe.Info.SourceLen;
      for (std::int32_t destLen : {100, length + 1, length, length - 1, 1, 0}) {
        for (bool ignore : {false, true}) {
          TOutcome fresh(target), old(target);
          Run(fresh, routine, value, destLen, scale, ignore, settings);
          Run(old, [&](TConvertInfo& ci) { return ref(ci, target); }, value, destLen, scale, ignore, settings);
          const std::string where = what + " target " + std::to_string(target) + " destLen " +
                                    std::to_string(destLen) + " scale " + std::to_string(scale) +
                                    (ignore ? " ignoring" : "");
          EXPECT_EQ(fresh.Status, old.Status) << where;
          EXPECT_EQ(fresh.Info.SourceLen, old.Info.SourceLen) << where;
          EXPECT_EQ(fresh.Info.DestLen, old.Info.DestLen) << where;
          if (target == dtString || target == dtWideString)
            EXPECT_EQ(0, std::memcmp(fresh.Target.Buf, old.Target.Buf, sizeof fresh.Target.Buf)) << where;
          else
            EXPECT_EQ(fresh.Target.Text(), old.Target.Text()) << where;
        }
      }
    }
  }
}

using ClientCalendarFixture::DriverSettings;

template <class S>
void CompareIntegers(TDataType source, const std::vector<S>& values) {
  for (S v : values) Compare(source, &v, IntRef<S>, {0}, nullptr, "integer " + std::to_string(v));
}

TEST(DirectText, IntegerTextMatchesTheStringRoutine) {
  using L8 = std::numeric_limits<std::int8_t>;
  using L16 = std::numeric_limits<std::int16_t>;
  using L32 = std::numeric_limits<std::int32_t>;
  using L64 = std::numeric_limits<std::int64_t>;
  CompareIntegers<std::int8_t>(dtInt8, {0, 1, -1, L8::min(), L8::max()});
  CompareIntegers<std::uint8_t>(dtUInt8, {0, 9, 10, 255});
  CompareIntegers<std::int16_t>(dtInt16, {0, -10, 99, L16::min(), L16::max()});
  CompareIntegers<std::uint16_t>(dtUInt16, {0, 65535});
  CompareIntegers<std::int32_t>(dtInt32, {0, 7, -7, 1000000, -999999, L32::min(), L32::max()});
  CompareIntegers<std::uint32_t>(dtUInt32, {0, 4294967295u});
  CompareIntegers<std::int64_t>(dtInt64, {0, -1, 10000000000LL, L64::min(), L64::max(), L64::min() + 1});
  CompareIntegers<std::uint64_t>(dtUInt64, {0, 1, std::numeric_limits<std::uint64_t>::max()});
}

TEST(DirectText, FloatTextMatchesTheGeneralLayout) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> doubles = {0.0, -0.0, 1.0, -1.0, 0.5, 123456.789, -98765.4321, 1e15, 1e14,
                                       999999999999999.0, 1e16, 1.5e300, -2.5e-300, 1e-5, 1e-6, 0.000123,
                                       3.141592653589793, 2.0 / 3.0, 1e21, 5e-324,
                                       std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                                       inf, -inf, std::numeric_limits<double>::quiet_NaN()};
  // Values of few decimals and of many, near the 15-digit and the 10-digit
  // limits and across the fixed / exponent boundaries.
  std::vector<double> generated = {0.1, 0.2, 0.1 + 0.2, 0.3, 1.0 / 3.0, 123.4567, 99999.99999, 1e14 + 0.5,
                                   999999999999999.9, 123456789012345.0, 12345678901234.5, 1234567.125,
                                   0.000001, 0.00001, 0.0000123456, 9999999999.0, 99999999999.0, 1e-7};
  for (int i = 1; i <= 300; ++i) {
    generated.push_back(i * 0.25);
    generated.push_back(i * 0.001);
    generated.push_back(i / 3.0);
    generated.push_back(-i * 1.2345);
    generated.push_back(i * 1e-7);
    generated.push_back(i * 1234567.891);
  }
  for (double v : generated) {
    Compare(dtFloat, &v, FloatRef<double>, {0}, nullptr, "double " + std::to_string(v));
    const float f = static_cast<float>(v);
    Compare(dtSingle, &f, FloatRef<float>, {0}, nullptr, "single " + std::to_string(f));
  }
  const TFormatSettings driver = DriverSettings();
  TFormatSettings comma = driver;
  comma.DecimalSeparator = ',';
  const TFormatSettings* const settingsList[] = {nullptr, &driver, &comma};
  for (const TFormatSettings* settings : settingsList) {
    for (double v : doubles) Compare(dtFloat, &v, FloatRef<double>, {0}, settings, "double " + std::to_string(v));
    for (double d : doubles) {
      const float v = static_cast<float>(d);
      Compare(dtSingle, &v, FloatRef<float>, {0}, settings, "single " + std::to_string(v));
    }
  }
}

// The double writer gives the long double writer's text for the double's
// value, at every digit count the converters use and both separators:
// special values, the fixed / exponent boundaries and a seeded spread of
// bit patterns and of few-decimal values.
TEST(DirectText, DoubleFloatTextMatchesTheLongDoubleText) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 1e15, 1e14, 999999999999999.0, 1e16, 1e-5, 1e-6,
                                5e-324, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), 0.1 + 0.2, 2.0 / 3.0, 123456.789};
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 2000000001) - 1000000000) /
                     std::pow(10.0, static_cast<int>(random() % 9)));
  }
  for (const double v : values)
    for (const int digits : {7, 10, 15, 17, 18})
      for (const char separator : {'.', ','}) {
        char wide[DirectText::MaxBufferText];
        char narrow[DirectText::MaxBufferText];
        const int wideLength = DirectText::WriteGeneralFloat(static_cast<long double>(v), digits, separator, wide);
        const int narrowLength = DirectText::WriteGeneralFloat(v, digits, separator, narrow);
        ASSERT_EQ(std::string(narrow, static_cast<std::size_t>(narrowLength)),
                  std::string(wide, static_cast<std::size_t>(wideLength)))
            << v << " digits " << digits;
      }
}

TEST(DirectText, DateAndTimeTextMatchesTheFormatRoutines) {
  const TFormatSettings driver = DriverSettings();
  const std::vector<std::int32_t> scales = {0, 1, 2, 3, 4, 9};
  // Days: the first, years below 1000 and 100, 1899-12-30, leap days, the
  // last; and days outside the calendar.
  for (std::int32_t d : {1, 2, 365, 366, 36524, 36890, 364877, DateDelta, DateDelta + 60, 730120, 738000,
                         NumericDateConverters::MaxDayNumber, 0, -5, NumericDateConverters::MaxDayNumber + 1})
    Compare(dtDate, &d, DateRef, {0}, &driver, "date " + std::to_string(d));
  // Times in 1/10,000 s: midnight, fractions with and without the fourth
  // digit, the last unit of the day; and times outside the day.
  for (std::int32_t t : {0, 1, 9, 10, 1230, 10000, 12345678, 45296789, 863999999, 863999990, -1, 864000000})
    Compare(dtTime, &t, TimeRef, scales, &driver, "time " + std::to_string(t));
  // Date-times in milliseconds with tenths: midnights, fractions, years
  // below 1000, the last moment of 9999; and values before or after the
  // calendar.
  auto at = [](double day, double msec) { return day * 86400000.0 + msec; };
  for (double m : {at(1, 0), at(1, 0.1), at(365, 45296789.5), at(DateDelta, 0), at(DateDelta, 1),
                   at(730120, 86399999.9), at(738000, 43200000.0), at(100000, 123.4), at(3652059, 86399999.9),
                   at(738000, 999.0), at(738000, 0.5), at(0, 5), at(-1, 0), at(3652060, 0), -0.5,
                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    Compare(dtDateTime, &m, DateTimeRef, scales, &driver, "date-time " + std::to_string(m));
}

// The one-copy text store against the piece copy of the 8-bit string
// routines it stands in for (in-place text and text held by reference, an
// empty reference), at every offset and capacity around the text's
// length, over a table of lengths and a seeded spread; a target without
// room for its NUL (null) reports what the routine reports into scratch.
TEST(DirectText, TextCopyMatchesTheStringRoutines) {
  std::mt19937 random(20261215);
  std::vector<std::string> texts = {"", "a", "ab", "row name number 1", std::string(40, 'x'), std::string(255, 'y')};
  for (int i = 0; i < 40; ++i) {
    std::string t(random() % 300, ' ');
    for (char& c : t) c = static_cast<char>(random() % 256);
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    const auto n = static_cast<std::int32_t>(text.size());
    std::vector<std::int32_t> offsets = {0, 1, n - 1, n, n + 3, static_cast<std::int32_t>(random() % (n + 1))};
    std::vector<std::int32_t> capacities = {0, 1, 2, n - 1, n, n + 1, 400,
                                            static_cast<std::int32_t>(random() % (n + 2))};
    for (const bool byReference : {false, true})
      for (const bool empty : {false, true}) {
        if (empty && !byReference) continue;
        const char* chars = empty ? nullptr : text.c_str();
        for (std::int32_t offset : offsets)
          for (std::int32_t capacity : capacities) {
            if (offset < 0 || capacity < 0) continue;
            for (const bool scratch : {false, true}) {
              if (scratch && capacity != 0) continue;
              const std::string where = "length " + std::to_string(n) + " offset " + std::to_string(offset) +
                                        " capacity " + std::to_string(capacity) + (byReference ? " ref" : "") +
                                        (empty ? " empty" : "") + (scratch ? " scratch" : "");
              std::vector<char> expected(static_cast<std::size_t>(capacity) + 8, 0x5A);
              TConvertInfo ci;
              ci.Source = byReference ? static_cast<const void*>(&chars) : static_cast<const void*>(chars);
              ci.SourceOffset = offset;
              ci.SourceLen = n;
              ci.Dest = expected.data();
              ci.DestLen = capacity;
              ci.IgnoreConvertErrors = true;
              const TConvertStatus status =
                  byReference ? TDataConverters::ExtStringToString(ci) : TDataConverters::StringToString(ci);
              std::vector<char> got(expected.size(), 0x5A);
              std::int32_t sourceLen = -7;
              const TConvertStatus copy = DirectText::CopyText(chars, chars != nullptr ? n : 0, offset,
                                                               scratch ? nullptr : got.data(), capacity, sourceLen);
              EXPECT_EQ(copy, status) << where;
              EXPECT_EQ(sourceLen, ci.SourceLen) << where;
              if (scratch) {
                EXPECT_EQ(got, std::vector<char>(expected.size(), 0x5A)) << where;
              } else {
                EXPECT_EQ(got, expected) << where;
              }
            }
          }
      }
  }
}

TEST(DirectText, FixedWritersGiveFixedLayouts) {
  char out[DirectText::MaxBufferText];
  EXPECT_EQ(std::string(out, DirectText::WriteDate(7, 3, 9, out)), "0007-03-09");
  EXPECT_EQ(std::string(out, DirectText::WriteTime(23, 5, 0, out)), "23:05:00");
  EXPECT_EQ(std::string(out, DirectText::WriteFraction(120, 9, 9, out)), ".000000120");
  EXPECT_EQ(std::string(out, DirectText::WriteFraction(120, 3, 9, out)), ".000");
  EXPECT_EQ(DirectText::WriteFraction(5, 0, 9, out), 0);
  EXPECT_EQ(std::string(out, DirectText::WriteTimeFraction(1230, false, 4, out)), ".123");
  EXPECT_EQ(std::string(out, DirectText::WriteTimeFraction(1234, false, 4, out)), ".1234");
  EXPECT_EQ(DirectText::WriteTimeFraction(0, true, 4, out), 0);
  EXPECT_EQ(std::string(out, DirectText::WriteInt(std::numeric_limits<std::int64_t>::min(), out)),
            "-9223372036854775808");
}

}  // namespace
