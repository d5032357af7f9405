// Memory, text, time-stamp and numeric-structure utilities. Numeric
// expectations were computed with Python's decimal module.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "base/JWMemoryUtils.h"

namespace {

using namespace JWMemoryUtils;

// Writes the magnitude into Val with the least significant byte first, so 1250 (0x04E2) gives
// Val[0] = 0xE2 and Val[1] = 0x04. Precision is stored as given and is not derived from the
// magnitude, which lets a test pass a precision that disagrees with the digits.
TSqlNumeric Num(unsigned __int128 magnitude, int scale, int sign = 1, int precision = 38) {
  TSqlNumeric n;
  n.Precision = std::uint8_t(precision);
  n.Scale = std::uint8_t(scale);
  n.Sign = std::uint8_t(sign);
  for (int i = 0; i < 16; ++i) n.Val[i] = std::uint8_t(magnitude >> (8 * i));
  return n;
}

// Inverse of the byte loop in Num. It starts at the top byte so that each shift makes room for the
// next lower one. Sign and scale are ignored.
unsigned __int128 Mag(const TSqlNumeric& n) {
  unsigned __int128 m = 0;
  for (int i = 15; i >= 0; --i) m = (m << 8) | n.Val[i];
  return m;
}

// 2^128 - 1, the largest value that Val can hold. It has 39 decimal digits, one more than the
// default precision of 38.
const unsigned __int128 kMax = ~(unsigned __int128)0;

TEST(JWMemoryUtils, TimeStamps) {
  EXPECT_EQ(JWMemoryUtils::TimeStampToDateTime({43200000, 693594}), 0.5);
  // Day 693594 is day zero, so 693593 is day -1. Before day zero the time of day is subtracted:
  // 21600000 ms is a quarter of a day, which gives -1 - 0.25 = -1.25, not -0.75.
  EXPECT_EQ(JWMemoryUtils::TimeStampToDateTime({21600000, 693593}), -1.25);
  try {
    JWMemoryUtils::TimeStampToDateTime({1000, 0});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.1000' is not a valid timestamp");
  }
}

TEST(JWMemoryUtils, EncodeDateAndTime) {
  TDateTime v;
  EXPECT_TRUE(JWMemoryUtils::TryEncodeDate(2000, 2, 29, v));
  // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 has one.
  EXPECT_FALSE(JWMemoryUtils::TryEncodeDate(1900, 2, 29, v));
  ASSERT_TRUE(JWMemoryUtils::TryEncodeDate(1899, 12, 30, v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(JWMemoryUtils::TryEncodeDate(0, 1, 1, v));
  ASSERT_TRUE(JWMemoryUtils::TryEncodeTime(12, 0, 0, 0, v));
  EXPECT_EQ(v, 0.5);
  // Milliseconds run from 0 to 999; 1000 is refused instead of being carried into the next second.
  EXPECT_FALSE(JWMemoryUtils::TryEncodeTime(23, 59, 59, 1000, v));
  ASSERT_TRUE(JWMemoryUtils::TryEncodeDateTime(1899, 12, 29, 6, 0, 0, 0, v));
  EXPECT_EQ(v, -1.25);
  try {
    JWMemoryUtils::EncodeDateTime(2023, 2, 29, 0, 0, 0, 0);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
}

TEST(JWMemoryUtils, SqlNumericToStr) {
  struct Case { unsigned __int128 m; int scale; int sign; const char* text; };
  // The scale counts digits after the point: 5 with scale 3 is padded to 0.005, and 10 with scale
  // 1 keeps its zero as 1.0. Sign bytes 0 and 2 both print a minus, but a zero magnitude prints
  // without one.
  const Case cases[] = {
      {12345, 2, 1, "123.45"}, {5, 3, 1, "0.005"}, {0, 2, 1, "0.00"}, {0, 0, 0, "0"},
      {7, 0, 0, "-7"},         {7, 0, 2, "-7"},    {100, 0, 1, "100"}, {10, 1, 1, "1.0"},
      {kMax, 5, 1, "3402823669209384634633746074317682.11455"},
      {kMax, 0, 1, "340282366920938463463374607431768211455"},
  };
  for (const Case& c : cases) EXPECT_EQ(SqlNumericToStr(Num(c.m, c.scale, c.sign)), c.text) << c.text;
}

TEST(JWMemoryUtils, SqlNumericToBcdKeepsEveryDigit) {
  TFormatSettings fs;
  // The precision byte is not trusted: a zero-initialised one loses nothing.
  TBcd b = SqlNumericToBcd(Num(12345678, 2, 1, 0));
  EXPECT_EQ(BcdToStr(b, fs), "123456.78");
  EXPECT_EQ(b.Precision, 8);
  b = SqlNumericToBcd(Num(12345678, 2, 1, 4));
  EXPECT_EQ(BcdToStr(b, fs), "123456.78");
  // A larger precision byte keeps its leading zeros.
  b = SqlNumericToBcd(Num(125, 2, 1, 10));
  EXPECT_EQ(b.Precision, 10);
  EXPECT_EQ(BcdToStr(b, fs), "1.25");
  // Here the precision is smaller than the scale, and the three places still survive.
  b = SqlNumericToBcd(Num(5, 3, 1, 1));
  EXPECT_EQ(BcdToStr(b, fs), "0.005");
  b = SqlNumericToBcd(Num(kMax, 5, 0, 38));
  EXPECT_EQ(BcdToStr(b, fs), "-3402823669209384634633746074317682.11455");
  // One sign rule everywhere: only 1 is positive.
  EXPECT_TRUE(SqlNumericToBcd(Num(7, 0, 2)).IsNegative());
  EXPECT_FALSE(SqlNumericToBcd(Num(7, 0, 1)).IsNegative());
  // Zero: positive, precision 8, 2 places.
  b = SqlNumericToBcd(Num(0, 4, 0));
  EXPECT_EQ(b.Precision, 8);
  EXPECT_EQ(b.Places(), 2);
  EXPECT_FALSE(b.IsNegative());
  // Places beyond 63 only when zeros can go.
  EXPECT_EQ(BcdToStr(SqlNumericToBcd(Num(1000, 65)), fs), "0." + std::string(61, '0') + "1");
  // 1000 with scale 65 can shed three zeros and becomes 1 with 62 places, which fits. 1001 ends in
  // a nonzero digit, so it would need all 65 places and throws.
  EXPECT_THROW(SqlNumericToBcd(Num(1001, 65)), EBcdOverflowException);
}

TEST(JWMemoryUtils, SqlNumericToDoubleIsExact) {
  EXPECT_EQ(SqlNumericToDouble(Num(12345, 2)), 123.45);
  EXPECT_EQ(SqlNumericToDouble(Num(7, 0, 0)), -7.0);
  // More than 16 digits with a precision byte that does not say so.
  unsigned __int128 m = (unsigned __int128)1234567890123456789ULL * 10000000000ULL + 123456789ULL * 10ULL;
  EXPECT_EQ(SqlNumericToStr(Num(m, 10)), "1234567890123456789.1234567890");
  // The 29 digits exceed what a double holds, so the expected value is the nearest double. The
  // precision byte of 0 must not select a shortcut meant for short numbers.
  EXPECT_EQ(SqlNumericToDouble(Num(m, 10, 1, 0)), 1.2345678901234568e+18);
  EXPECT_EQ(SqlNumericToDouble(Num(kMax, 5)), 3.402823669209385e+33);
  EXPECT_EQ(SqlNumericToDouble(Num(0, 3, 0)), 0.0);
}

TEST(JWMemoryUtils, BcdToSqlNumeric) {
  TSqlNumeric n;
  // The trailing zero counts: "-12.50" has four digits, two of them after the point, so the
  // magnitude is 1250 and not 125.
  BcdToSqlNumeric(n, StrToBcd("-12.50", TFormatSettings()));
  EXPECT_EQ(n.Precision, 4);
  EXPECT_EQ(n.Scale, 2);
  EXPECT_EQ(n.Sign, 0);
  EXPECT_TRUE(Mag(n) == 1250);
  BcdToSqlNumeric(n, StrToBcd("340282366920938463463374607431768211455", TFormatSettings()));
  EXPECT_TRUE(Mag(n) == kMax);
  try {
    // One more than kMax needs 129 bits. Both numbers have 39 digits, so the limit is the binary
    // size of Val and not a digit count.
    BcdToSqlNumeric(n, StrToBcd("340282366920938463463374607431768211456", TFormatSettings()));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Numeric overflow");
  }
}

TEST(JWMemoryUtils, DoubleToSqlNumeric) {
  TSqlNumeric n;
  // With precision and scale both 0 the scale comes from the value's short decimal form, so 0.1
  // gives magnitude 1 and scale 1 instead of the long binary expansion.
  DoubleToSqlNumeric(n, 0, 0, 0.1);
  EXPECT_EQ(n.Scale, 1);
  EXPECT_TRUE(Mag(n) == 1);
  // The requested scale of 3 pads the value to magnitude 2500. The stored precision is the 4
  // digits in use, not the requested 10.
  DoubleToSqlNumeric(n, 10, 3, -2.5);
  EXPECT_EQ(SqlNumericToStr(n), "-2.500");
  EXPECT_EQ(n.Precision, 4);
  // 1e20 is above 2^64, so the magnitude spills into the upper half of Val.
  DoubleToSqlNumeric(n, 0, 0, 1e20);
  EXPECT_EQ(SqlNumericToStr(n), "100000000000000000000");
}

TEST(JWMemoryUtils, HexText) {
  const Byte data[] = {0x4A, 0x00, 0xFF};
  // Two characters per byte and no room for a terminator, so the checks below build their strings
  // with an explicit length.
  char hex[6];
  BinToHex(data, hex, 3);
  EXPECT_EQ(std::string(hex, 6), "4A00FF");
  WideChar whex[6];
  BinToHexW(data, whex, 3);
  EXPECT_EQ(WideString(whex, 6), u"4A00FF");
  Byte out[2] = {0x11, 0x22};
  // The return value counts whole bytes converted. "4a" succeeds, then 'G' spoils the second pair
  // and conversion stops with out[1] untouched.
  EXPECT_EQ(HexToBin("4a5G", out, 2), 1);
  EXPECT_EQ(out[0], 0x4A);
  EXPECT_EQ(out[1], 0x22);  // not reached
  EXPECT_EQ(HexToBin("a0ff", out, 2), 2);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(HexToBinW(u"0\u01001", out, 1), 0);
  EXPECT_EQ(HexToBinW(u"7e", out, 1), 1);
  EXPECT_EQ(out[0], 0x7E);
}

TEST(JWMemoryUtils, TrimmingAndCopies) {
  char buf[8] = {'a', 'b', ' ', '\0', ' ', 'x', 'x', 'x'};
  // Blanks and NULs are both trimmed: from index 4 the scan passes ' ', '\0' and ' ' and stops
  // after 'b'. The terminator then replaces the blank at index 2.
  EXPECT_EQ(TrimBufferRight(buf, 5), 2);
  EXPECT_EQ(buf[2], '\0');
  char blank[5] = {' ', ' ', ' ', ' ', 'z'};
  EXPECT_EQ(TrimBufferRight(blank, 4), 0);
  EXPECT_EQ(blank[0], '\0');
  EXPECT_EQ(BufferToTrimmedString("    ", 4), "");
  EXPECT_EQ(BufferToTrimmedString("ab  ", 4), "ab");
  // A length of -1 means up to the terminator, so "zz" is not reached and the blank before the NUL
  // is trimmed.
  EXPECT_EQ(BufferToTrimmedString("ab \0zz", -1), "ab");
  WideChar w[6] = {u'h', u'i', u' ', 0, 0, u'q'};
  EXPECT_EQ(TrimBufferRightW(w, 5), 2);
  EXPECT_EQ(BufferToTrimmedStringW(u"xy  ", 4), u"xy");
  EXPECT_EQ(StrLenW(nullptr), 0u);
  EXPECT_EQ(StrLenW(u"abc"), 3u);
  WideChar dst[4] = {u'z', u'z', u'z', u'z'};
  // The limit of 3 excludes the terminator, which takes dst[3]. Without it the WideString built
  // below would read past the array.
  StrLCopyW(dst, u"abcdef", 3);
  EXPECT_EQ(WideString(dst), u"abc");
  StrCopyW(dst, u"");
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(WideToEncodedBytes("ab\0cd", 5), (TBytes{'a', 'b'}));
  EXPECT_EQ(BytesFromBuffer("xyz", 0).size(), 0u);
  EXPECT_EQ(BytesFromBufferZ("xy", 2), (TBytes{'x', 'y', 0}));
  TBytes a{1, 2, 3, 4}, b(4, 0);
  CopyArrayPart(a, 1, b, 0, 3);
  EXPECT_EQ(b, (TBytes{2, 3, 4, 0}));
  char overlap[] = "abcdef";
  // The source comes first and the destination second, the reverse of memmove: "abcd" moves one
  // place to the right over itself.
  MemMove(overlap, overlap + 1, 4);
  EXPECT_STREQ(overlap, "aabcdf");
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Swap64(0x0102030405060708ULL), 0x0807060504030201ULL);
  void* rb = AllocRecordBuffer();
  ASSERT_NE(rb, nullptr);
  FillBuffer(rb, 8, 0xAB);
  EXPECT_EQ(static_cast<Byte*>(rb)[7], 0xAB);
  FreeRecordBuffer(rb);
}

TEST(JWMemoryUtils, Comparisons) {
  EXPECT_NE(CompareWideBufs(u"abc", u"axc", 3), 0);
  EXPECT_EQ(CompareWideBufs(u"abX", u"abY", 2), 0);
  EXPECT_EQ(CompareWideBufsText(u"ABC", u"abc", 3), 0);
  EXPECT_LT(CompareWideStr(u"a", u"b"), 0);
  EXPECT_EQ(CompareWideText(u"Abc", u"aBC"), 0);
  // Case folding beyond ASCII comes from the process locale.
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  // setlocale returns null when the locale is not installed, and the checks inside are then
  // skipped.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    EXPECT_EQ(CompareWideText(u"\u00c9t\u00e9", u"\u00e9T\u00c9"), 0);
    EXPECT_EQ(CompareText("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"), 0);
    // The locale is process-wide, so it is put back for later tests. saved is a copy because a
    // later setlocale call may overwrite the string returned earlier.
    std::setlocale(LC_CTYPE, saved.c_str());
  }
  EXPECT_EQ(CompareText("Hello", "hELLO"), 0);
  EXPECT_GT(CompareStr("b", "a"), 0);
  EXPECT_LT(CompareText("abc", "abd"), 0);
}

TEST(JWMemoryUtils, VarEqual) {
  EXPECT_TRUE(VarEqual(NullVariant(), Variant::Null()));
  EXPECT_FALSE(VarEqual(Variant::Null(), Variant("")));
  EXPECT_TRUE(VarEqual(Variant(""), Variant(u"")));
  // Text is not converted to a number for the comparison, while two numeric types (3 and 3.0
  // below) compare by value.
  EXPECT_FALSE(VarEqual(Variant(""), Variant(0)));
  EXPECT_TRUE(VarEqual(Variant::FromBytes(TBytes{1, 2}), Variant::FromBytes(TBytes{1, 2})));
  EXPECT_FALSE(VarEqual(Variant::FromBytes(TBytes{1, 2}), Variant::FromBytes(TBytes{1, 2, 3})));
  EXPECT_FALSE(VarEqual(Variant::FromBytes(TBytes{1}), Variant(1)));
  EXPECT_TRUE(VarEqual(Variant(u"abc"), Variant("abc")));
  EXPECT_FALSE(VarEqual(Variant(u"abc"), Variant("ABC")));
  EXPECT_TRUE(VarEqual(Variant(3), Variant(3.0)));
  EXPECT_TRUE(IsEqualGUID("0123456789abcdef", "0123456789abcdef"));
  EXPECT_FALSE(IsEqualGUID("0123456789abcdef", "0123456789abcdeF"));
}

}  // namespace
