// Number <-> text conversions and the published default settings.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rtl/FormatSettings.h"
#include "TestSupport.h"

namespace {

// Fifteen significant digits decide the form: 123456789012345 has exactly fifteen integer digits
// and stays plain, while 1e15 needs sixteen and turns to "1E15". On the small side 0.0001 is still
// plain and 0.00001 is not. 0.1 + 0.2 is 0.30000000000000004 as a double, so rounding to fifteen
// digits gives "0.3".
TEST(FormatSettings, FloatToStrUsesFifteenDigitsGeneralFormat) {
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {0.1, "0.1"},          {1e20, "1E20"},          {-1.5e-10, "-1.5E-10"},
      {0, "0"},              {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},        {0.0001, "0.0001"},      {0.00001, "1E-5"},
      {1.0 / 3, "0.333333333333333"},                 {2.5, "2.5"},
      {-100, "-100"},        {0.1 + 0.2, "0.3"},
  };
  TFormatSettings fs;
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.v, fs), c.text) << c.v;
  EXPECT_EQ(FloatToStr(INFINITY, fs), "+Inf");
  EXPECT_EQ(FloatToStr(-INFINITY, fs), "-Inf");
  EXPECT_EQ(FloatToStr(NAN, fs), "Nan");
  fs.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(2.5, fs), "2,5");
  // The shortest form keeps as many digits as it takes to read the same double back, here
  // seventeen, so the rounding error that FloatToStr hides shows up.
  EXPECT_EQ(FloatToStrShortest(0.1 + 0.2, fs), "0,30000000000000004");
}

// The two numbers after the format are precision and digits. For ffExponent the precision 4 gives
// four significant digits, so -1234.56 rounds to -1.235, and the 2 gives the exponent its two
// digits, "03". The other layouts read the 2 as decimals.
TEST(FormatSettings, FloatToStrFLayouts) {
  TFormatSettings fs;
  EXPECT_EQ(FloatToStrF(1234.5678, TFloatFormat::ffFixed, 15, 2, fs), "1234.57");
  EXPECT_EQ(FloatToStrF(1234567.891, TFloatFormat::ffNumber, 15, 2, fs), "1,234,567.89");
  EXPECT_EQ(FloatToStrF(-1234.56, TFloatFormat::ffExponent, 4, 2, fs), "-1.235E+03");
  EXPECT_EQ(FloatToStrF(0.5, TFloatFormat::ffCurrency, 15, 2, fs), "0.50$");
}

// Compiles a German locale (',' as its decimal point) with localedef from
// the C library's locale sources into a new folder, for LOCPATH (which the C
// library reads at each setlocale). The folder, or empty when it cannot be
// made.
std::string MakeGermanLocaleFolder() {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/brelix-locale-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return std::string();
  const std::string dir = pattern;
  // The last path component must be the very name later passed to setlocale, which looks for it
  // under LOCPATH.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  // Any status but 0 counts as failure, and the folder is removed here because the caller gets no
  // name to clean up.
  if (std::system(command.c_str()) == 0) return dir;
  std::filesystem::remove_all(dir);
  return std::string();
}

TEST(FormatSettings, TextIsIndependentOfTheProcessLocale) {
  // A host that switches LC_NUMERIC must not change these forms: the
  // system's German locale when it is installed, else one of the test's
  // own. The process's LC_NUMERIC and LOCPATH are set back, and the
  // compiled locale removed, when the scope ends.
  struct TNumericLocaleScope {
    // A copy, because the string setlocale returns may be overwritten by a later setlocale call.
    std::string Saved;
    std::string Folder;
    TNumericLocaleScope() {
      const char* old = std::setlocale(LC_NUMERIC, nullptr);
      Saved = old ? old : "C";
    }
    ~TNumericLocaleScope() {
      std::setlocale(LC_NUMERIC, Saved.c_str());
      // An empty Folder means LOCPATH was not touched by this test, so there is nothing more to
      // undo.
      if (Folder.empty()) return;
      unsetenv("LOCPATH");
      std::filesystem::remove_all(Folder);
    }
  } locale;
  bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  if (!german) {
    // Stored in the scope object before LOCPATH is set, so the destructor cleans up even when the
    // second setlocale fails or an assertion leaves the test early.
    locale.Folder = MakeGermanLocaleFolder();
    if (!locale.Folder.empty()) {
      setenv("LOCPATH", locale.Folder.c_str(), 1);
      german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
  }
  REQUIRE_PEER(german, "no de_DE locale, and localedef could not make one (Debian: the locales package)");
  // Proves that the C library now really uses a comma; with a point the two checks below would
  // pass without testing anything.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  TFormatSettings fs;
  EXPECT_EQ(FloatToStr(2.5, fs), "2.5");
  EXPECT_EQ(StrToFloat("2.5", fs), 2.5);
}

// Blanks around the number are accepted. A value too small for a double becomes 0, but one too
// large (1e400) is refused, as are hexadecimal text, "Inf" and a separator other than the one in
// the settings.
TEST(FormatSettings, StrToFloatReadsTheSettingsSeparator) {
  TFormatSettings fs;
  EXPECT_EQ(StrToFloat(" -1.5E3 ", fs), -1500);
  EXPECT_EQ(StrToFloat("1e-400", fs), 0);
  double v;
  const char* bad[] = {"", "1,5", "e5", "1.5.5", "Inf", "1e400", "0x10"};
  for (const char* t : bad) EXPECT_FALSE(TryStrToFloat(t, v, fs)) << t;
  try {
    StrToFloat("abc", fs);
    // Reached only when nothing was thrown; FAIL records the failure and returns from the test.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"abc\" is an invalid float");
  }
  fs.DecimalSeparator = ',';
  EXPECT_EQ(StrToFloat("1,25", fs), 1.25);
}

// Blanks may lead but not trail, and both "$" and "0x" introduce hexadecimal. The 64-bit limits
// themselves convert, while 9223372036854775808, one above INT64_MAX, is refused instead of
// wrapping.
TEST(FormatSettings, IntegerText) {
  struct Case { const char* text; bool ok; std::int64_t v; };
  const Case cases[] = {
      {"42", true, 42},   {"  -42", true, -42}, {"$FF", true, 255}, {"0x10", true, 16},
      {"+7", true, 7},    {"42 ", false, 0},    {"", false, 0},     {"1.0", false, 0},
      {"9223372036854775807", true, INT64_MAX}, {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},        {"-", false, 0},
  };
  for (const Case& c : cases) {
    std::int64_t v = 0;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.text;
    }
  }
  int i;
  // One above the largest 32-bit int; the line below takes the smallest one, which has no positive
  // counterpart.
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  EXPECT_TRUE(TryStrToInt("-2147483648", i));
  try {
    StrToInt("12a");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"12a\" is an invalid integer");
  }
  std::uint64_t u;
  EXPECT_TRUE(TryStrToUInt64("18446744073709551615", u));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_FALSE(TryStrToUInt64("-1", u));
  EXPECT_EQ(IntToHex(255, 4), "00FF");
}

// Raw counts ten-thousandths: 15000 is 1.5 and 1 is 0.0001. Text with more decimals is rounded to
// that unit, so "1.23455" is 12345.5 units and becomes 12346, and "-0.00004" is -0.4 units and
// becomes 0.
TEST(FormatSettings, CurrencyText) {
  TFormatSettings fs;
  EXPECT_EQ(CurrToStr(Currency::FromRaw(15000), fs), "1.5");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(-120000), fs), "-12");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(1), fs), "0.0001");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(INT64_MIN), fs), "-922337203685477.5808");
  EXPECT_EQ(StrToCurr("1.23455", fs).Raw, 12346);
  EXPECT_EQ(StrToCurr("-0.00004", fs).Raw, 0);
  EXPECT_EQ(StrToCurr("1E2", fs).Raw, 1000000);
  EXPECT_EQ(StrToCurr("-922337203685477.5808", fs).Raw, INT64_MIN);
  Currency c;
  // As a raw value this would be 2^63, one above INT64_MAX; only the negative limit above fits.
  EXPECT_FALSE(TryStrToCurr("922337203685477.5808", c, fs));
  try {
    StrToCurr("x", fs);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid currency: \"x\"");
  }
  EXPECT_EQ(DoubleToCurr(1.00005).Raw, 10001);  // 1.00005 * 10000 is 10000.500000000002
  EXPECT_THROW(DoubleToCurr(1e300), EOverflow);
}

TEST(FormatSettings, BooleanText) {
  struct Case { const char* text; bool ok; bool v; };
  const Case cases[] = {{"True", true, true},  {"false", true, false}, {"TRUE", true, true},
                        {"0", true, false},    {"-1", true, true},     {"0.5", true, true},
                        {"yes", false, false}, {"", false, false}};
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a conversion that reports success without
    // writing v fails.
    bool v = !c.v;
    EXPECT_EQ(TryStrToBool(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.text;
    }
  }
  EXPECT_THROW(StrToBool("maybe"), EConvertError);
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(true), "-1");
}

TEST(FormatSettings, DefaultIsAnImmutableSnapshot) {
  // Held through the whole test, to compare the old object after a new one is published.
  auto before = DefaultFormatSettingsPtr();
  EXPECT_EQ(before->DecimalSeparator, '.');
  EXPECT_EQ(before->ShortDateFormat, "d/m/y");
  EXPECT_EQ(before->LongTimeFormat, "hh:nn:ss");
  TFormatSettings changed = *before;
  changed.DecimalSeparator = ',';
  // Readers racing a publication see either object, never a torn one.
  std::vector<std::thread> readers;
  // Started before the publication, so their reads may fall before, during or after it; both
  // separators are therefore valid answers.
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        auto s = DefaultFormatSettingsPtr();
        ASSERT_TRUE(s->DecimalSeparator == '.' || s->DecimalSeparator == ',');
      }
    });
  SetDefaultFormatSettings(changed);
  for (auto& r : readers) r.join();
  EXPECT_EQ(before->DecimalSeparator, '.');  // the old snapshot is unchanged
  EXPECT_EQ(DefaultDecimalSeparator(), ',');
  EXPECT_EQ(FloatToStr(0.5), "0,5");
  // The default is shared by the process, so it is put back for the tests that follow.
  ResetDefaultFormatSettings();
  EXPECT_EQ(FloatToStr(0.5), "0.5");
  // Unlike a default-constructed object, whose separator is a point, Empty() leaves the separator
  // as NUL and the month names blank.
  TFormatSettings empty = TFormatSettings::Empty();
  EXPECT_EQ(empty.DecimalSeparator, '\0');
  EXPECT_TRUE(empty.LongMonthNames[0].empty());
}

}  // namespace
