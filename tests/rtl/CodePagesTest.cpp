// Code-page table and converter: pages glibc knows convert, pages it lacks
// give '?', unconvertible text gives the page's own '?', and the checked
// range forms refuse bad indexes without writing.
#include <gtest/gtest.h>

#include "rtl/CodePages.h"

TEST(CodePages, KnownPagesHaveWorkingConverters) {
  for (std::uint32_t cp : {37u, 437u, 708u, 850u, 866u, 874u, 932u, 936u, 949u, 950u, 1200u, 1201u, 1250u, 1251u,
                           1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 1361u, 10000u, 10007u, 12000u, 20127u,
                           20866u, 21866u, 28591u, 28605u, 50220u, 51932u, 54936u, 65000u, 65001u}) {
    SCOPED_TRACE(cp);
    ASSERT_NE(CodePageToIconvName(cp), nullptr);
    TCodePageConverter conv(cp);
    EXPECT_TRUE(conv.IsSupported());
  }
}

TEST(CodePages, SingleByteFlag) {
  EXPECT_TRUE(IsSingleByteCodePage(1252));
  EXPECT_TRUE(IsSingleByteCodePage(866));
  EXPECT_FALSE(IsSingleByteCodePage(932));
  EXPECT_FALSE(IsSingleByteCodePage(65001));
  EXPECT_FALSE(TCodePageConverter(936).IsSingleByte());
}

TEST(CodePages, PagesWithoutConverterGiveQuestionMarks) {
  for (std::uint32_t cp : {720u, 57002u, 52936u, 10001u, 12345u}) {
    SCOPED_TRACE(cp);
    EXPECT_EQ(CodePageToIconvName(cp), nullptr);
    TCodePageConverter conv(cp);
    EXPECT_FALSE(conv.IsSupported());
    // One '?' per character; a surrogate pair is one character.
    WideString w = u"ab\U0001F600";
    EXPECT_EQ(conv.Encode(w.data(), w.size()), "???");
    const Byte bytes[] = {0x41, 0xC3, 0xA9};
    EXPECT_EQ(conv.Decode(bytes, 3), u"???");
  }
}

TEST(CodePages, UnconvertibleTextBecomesThePagesQuestionMark) {
  struct Case {
    std::uint32_t CodePage;
    WideString Text;
    std::string Expected;
  } cases[] = {
      {1252, u"a\u0416b", "a?b"},               // Cyrillic in Western
      {1252, u"x\U0001F600y", "x?y"},          // a pair becomes one '?'
      {1252, u"x\xD800y", "x?y"},              // lone surrogate
      {866, u"\u20AC1", "?1"},                 // no euro in DOS Cyrillic
      {37, u"\u20AC", std::string(1, '\x6F')},  // EBCDIC question mark
      {932, u"\u0416\u00E9", "\x84\x47?"},     // Zhe exists in Shift-JIS, e-acute does not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CodePage);
    TCodePageConverter conv(c.CodePage);
    EXPECT_EQ(conv.Encode(c.Text.data(), c.Text.size()), c.Expected);
  }
}

TEST(CodePages, UndecodableBytesBecomeQuestionMarks) {
  struct Case {
    std::uint32_t CodePage;
    std::string Bytes;
    WideString Expected;
  } cases[] = {
      {1252, "a\x81z", u"a?z"},                   // undefined in Windows-1252
      {932, "A\x83", u"A?"},                      // lead byte cut off at the end
      {65001, "a\xFF" "b", u"a?b"},
      {1201, std::string("\0A\xD8\x3D\xDE\x00", 6), u"A\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CodePage);
    TCodePageConverter conv(c.CodePage);
    EXPECT_EQ(conv.Decode(reinterpret_cast<const Byte*>(c.Bytes.data()), c.Bytes.size()), c.Expected);
  }
}

TEST(CodePages, StatefulPagesFlushTheirShiftState) {
  // ISO-2022-JP must return to ASCII at the end: ESC $ B ... ESC ( B.
  TCodePageConverter conv(50220);
  WideString w = u"\u65E5";
  std::string b = conv.Encode(w.data(), w.size());
  EXPECT_EQ(b, "\x1B$BF|\x1B(B");
  EXPECT_EQ(conv.Decode(reinterpret_cast<const Byte*>(b.data()), b.size()), w);
}

TEST(CodePages, RangeFormsCheckIndexesAndWriteNothingOnError) {
  TCodePageConverter conv(1251);
  WideString w = u"\u0410\u0411\u0412";  // three Cyrillic letters
  TBytes out(4, 0xEE);
  EXPECT_EQ(conv.GetBytesInto(w, 2, 2, out, 1), 2);
  EXPECT_EQ(out, (TBytes{0xEE, 0xC1, 0xC2, 0xEE}));

  struct Bad {
    int CharIndex, CharCount, ByteIndex;
    std::size_t ArraySize;
  } bad[] = {
      {0, 1, 0, 4},   // character index below 1
      {3, 2, 0, 4},   // range beyond the text
      {1, -1, 0, 4},  // negative count
      {1, 1, -1, 4},  // byte index below 0
      {1, 1, 5, 4},   // byte index beyond the array
      {1, 3, 2, 4},   // result does not fit
      {1, 1, 0, 0},   // empty array, positive count
  };
  for (const Bad& b : bad) {
    TBytes arr(b.ArraySize, 0x55);
    EXPECT_THROW(conv.GetBytesInto(w, b.CharIndex, b.CharCount, arr, b.ByteIndex), EEncodingError);
    EXPECT_EQ(arr, TBytes(b.ArraySize, 0x55));
  }

  TBytes bytes = {0xC0, 0xC1, 0xC2};
  EXPECT_EQ(conv.GetString(bytes, 1, 2), u"\u0411\u0412");
  EXPECT_THROW(conv.GetString(bytes, -1, 1), EEncodingError);
  EXPECT_THROW(conv.GetString(bytes, 2, 2), EEncodingError);
  EXPECT_THROW(conv.GetString(bytes, 0, -1), EEncodingError);
}
