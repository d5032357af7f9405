// Strict character-set converters: a single-byte set by its table and a
// multi-byte set through iconv convert every character they hold both ways
// and refuse, never replace, a character they cannot hold, a lone
// surrogate and bytes that are no character (an incomplete last one too).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtl/TextCharsets.h"

namespace text_charsets_test {

namespace {

// A small single-byte set: 0x80 is the euro sign, 0x81 no character, the
// rest of the upper half Latin-1; 0x24 ('$') is the pound sign instead.
std::unique_ptr<TTextCharset> SmallSet() {
  std::array<char16_t, 128> upper{};
  for (int i = 0; i < 128; ++i) upper[static_cast<std::size_t>(i)] = static_cast<char16_t>(0x80 + i);
  upper[0] = 0x20AC;
  upper[1] = 0;
  // A character two bytes share: the first byte encodes it.
  upper[0x7F] = 0x00E9;
  return TTextCharset::SingleByte("SMALL", upper, {{0x24, 0x00A3}});
}

}  // namespace

TEST(TextCharsets, SingleByteSetsConvertTheirCharactersAndRefuseTheRest) {
  const std::unique_ptr<TTextCharset> set = SmallSet();
  EXPECT_TRUE(set->IsSingleByte());
  EXPECT_EQ(set->Name(), "SMALL");
  struct TCase {
    std::string Bytes;
    std::u16string Text;
  };
  const TCase both[] = {
      {"abc", u"abc"},
      {std::string("\x80\xE9\x24", 3), u"\u20AC\u00E9\u00A3"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"", u""},
  };
  for (const TCase& c : both) {
    WideString decoded = u"kept:";
    EXPECT_TRUE(set->Decode(c.Bytes.data(), c.Bytes.size(), decoded));
    EXPECT_EQ(decoded, u"kept:" + c.Text) << "decoding appends";
    std::string encoded = "kept:";
    EXPECT_TRUE(set->Encode(c.Text.data(), c.Text.size(), encoded));
    EXPECT_EQ(encoded, "kept:" + c.Bytes);
  }
  // U+00E9 has two bytes (0xE9 and 0xFF): it encodes to the first.
  std::string e;
  EXPECT_TRUE(set->Encode(u"\u00E9", 1, e));
  EXPECT_EQ(e, "\xE9");
  WideString ff;
  EXPECT_TRUE(set->Decode("\xFF", 1, ff));
  EXPECT_EQ(ff, u"\u00E9");
  // Refused: a byte without a character, a character without a byte (the
  // '$' the changed byte gave up among them), a lone surrogate, a pair.
  WideString w;
  EXPECT_FALSE(set->Decode("a\x81", 2, w));
  for (const std::u16string& text : {std::u16string(u"\u0100"), std::u16string(u"$"), std::u16string(u"a\xD800"),
                                     std::u16string(u"\U0001F600"), std::u16string(1, u'\xDC00')}) {
    std::string bytes;
    EXPECT_FALSE(set->Encode(text.data(), text.size(), bytes)) << static_cast<int>(text.back());
  }
}

TEST(TextCharsets, IconvSetsConvertStrictly) {
  // Shift-JIS: two-byte characters; GB18030: every character, those beyond
  // the Basic Multilingual Plane as surrogate pairs of four bytes.
  const std::unique_ptr<TTextCharset> sjis = TTextCharset::ByIconvName("SJIS_0208", "SJIS");
  const std::unique_ptr<TTextCharset> gb = TTextCharset::ByIconvName("GB18030", "GB18030");
  ASSERT_NE(sjis, nullptr);
  ASSERT_NE(gb, nullptr);
  EXPECT_FALSE(sjis->IsSingleByte());
  EXPECT_EQ(TTextCharset::ByIconvName("NONE", "NO-SUCH-SET"), nullptr);
  const std::u16string japanese = u"a\u65E5\u672C\u8A9E";  // "a日本語"
  std::string bytes;
  ASSERT_TRUE(sjis->Encode(japanese.data(), japanese.size(), bytes));
  EXPECT_EQ(bytes, "a\x93\xFA\x96\x7B\x8C\xEA");
  WideString back;
  ASSERT_TRUE(sjis->Decode(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back, japanese);
  // A character SJIS lacks, a lone surrogate; a cut or invalid sequence.
  std::string refused;
  EXPECT_FALSE(sjis->Encode(u"\u20AC", 1, refused));
  EXPECT_FALSE(sjis->Encode(u"a\xD83D", 2, refused));
  WideString cut;
  EXPECT_FALSE(sjis->Decode("a\x93", 2, cut));
  EXPECT_FALSE(sjis->Decode("\x93\x20", 2, cut));
  const std::u16string emoji = u"\U0001F600x";
  std::string four;
  ASSERT_TRUE(gb->Encode(emoji.data(), emoji.size(), four));
  EXPECT_EQ(four.size(), 5u);
  WideString again;
  ASSERT_TRUE(gb->Decode(four.data(), four.size(), again));
  EXPECT_EQ(again, emoji);
}

// One converter serves many threads at once (the iconv set locks its
// descriptors): every thread gets its own text back.
TEST(TextCharsets, OneConverterServesManyThreads) {
  const std::unique_ptr<TTextCharset> sjis = TTextCharset::ByIconvName("SJIS_0208", "SJIS");
  ASSERT_NE(sjis, nullptr);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const std::u16string text = std::u16string(static_cast<std::size_t>(t + 1), u'\u65E5') + u"x";
      for (int i = 0; i < 2000; ++i) {
        std::string bytes;
        WideString back;
        if (!sjis->Encode(text.data(), text.size(), bytes) || !sjis->Decode(bytes.data(), bytes.size(), back) ||
            back != text)
          ++failures[static_cast<std::size_t>(t)];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace text_charsets_test
