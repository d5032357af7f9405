// Encodings (against bytes computed with python codecs), the shared objects
// and the code-page cache, string builders, raw memory and MemoryStream.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/QsCLRClasses.h"
#include "base/QsFunctions.h"

namespace {
// Takes ints so that hex constants and character literals can be mixed in one list. The cast then
// avoids the narrowing error that a list of Byte would give for values that are not constant.
TBytes B(std::initializer_list<int> v) {
  TBytes b;
  for (int x : v) b.push_back(static_cast<Byte>(x));
  return b;
}
}  // namespace

// ---- Encodings ----

// Expected bytes from python: text.encode(codec).
struct EncodingVector {
  std::uint32_t CodePage;
  const char* Utf8;
  // Kept as int and converted to Byte when the expected array is built from the range.
  std::vector<int> Bytes;
};

// The table mixes single-byte pages, double-byte pages (932, 936, 950), both UTF-16 byte orders
// and page 37, where even plain letters differ from ASCII: 'H' is 0xC8. U+1F600 is the surrogate
// pair D83D DE00, so page 1200 stores 3D D8 00 DE and page 1201 stores D8 3D DE 00.
const EncodingVector EncodingVectors[] = {
    {1250, "\x5a\x61\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\x20\x67\xc4\x99\xc5\x9b\x6c\xc4\x85\x20\x6a\x61\xc5\xba\xc5\x84",
     {0x5a, 0x61, 0xbf, 0xf3, 0xb3, 0xe6, 0x20, 0x67, 0xea, 0x9c, 0x6c, 0xb9, 0x20, 0x6a, 0x61, 0x9f, 0xf1}},
    {1251,
     "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c\x20\xd0\xb6\xd0\xb5\x20\xd0\xb5\xd1\x89\xd1\x91\x20\xd1\x8d\xd1\x82\xd0"
     "\xb8\xd1\x85\x20\xd0\xb1\xd1\x83\xd0\xbb\xd0\xbe\xd0\xba",
     {0xd1, 0xfa, 0xe5, 0xf8, 0xfc, 0x20, 0xe6, 0xe5, 0x20, 0xe5, 0xf9, 0xb8,
      0x20, 0xfd, 0xf2, 0xe8, 0xf5, 0x20, 0xe1, 0xf3, 0xeb, 0xee, 0xea}},
    {1252, "\x43\x61\x66\xc3\xa9\x20\xe2\x82\xac\x35\x20\xe2\x80\x93\x20\x6e\x61\xc3\xaf\x76\x65",
     {0x43, 0x61, 0x66, 0xe9, 0x20, 0x80, 0x35, 0x20, 0x96, 0x20, 0x6e, 0x61, 0xef, 0x76, 0x65}},
    {866, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\x2c\x20\xd0\xbc\xd0\xb8\xd1\x80",
     {0x8f, 0xe0, 0xa8, 0xa2, 0xa5, 0xe2, 0x2c, 0x20, 0xac, 0xa8, 0xe0}},
    {932, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88",
     {0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea, 0x83, 0x65, 0x83, 0x4c, 0x83, 0x58, 0x83, 0x67}},
    {936, "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6", {0xd6, 0xd0, 0xce, 0xc4, 0xd7, 0xd6, 0xb7, 0xfb}},
    {950, "\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87", {0xc1, 0x63, 0xc5, 0xe9, 0xa4, 0xa4, 0xa4, 0xe5}},
    {1200, "\x41\xe2\x82\xac\xf0\x9f\x98\x80", {0x41, 0x00, 0xac, 0x20, 0x3d, 0xd8, 0x00, 0xde}},
    {1201, "\x41\xe2\x82\xac\xf0\x9f\x98\x80", {0x00, 0x41, 0x20, 0xac, 0xd8, 0x3d, 0xde, 0x00}},
    {20127, "\x50\x6c\x61\x69\x6e\x20\x41\x53\x43\x49\x49\x21",
     {0x50, 0x6c, 0x61, 0x69, 0x6e, 0x20, 0x41, 0x53, 0x43, 0x49, 0x49, 0x21}},
    {65001, "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\xf0\xa0\x80\x80",
     {0xc3, 0xbc, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0xf0, 0xa0, 0x80, 0x80}},
    {20866, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", {0xf0, 0xd2, 0xc9, 0xd7, 0xc5, 0xd4}},
    {28605, "\xc5\x92\x75\x76\x72\x65\x20\xe2\x82\xac", {0xbc, 0x75, 0x76, 0x72, 0x65, 0x20, 0xa4}},
    {1253, "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac",
     {0xc5, 0xeb, 0xeb, 0xe7, 0xed, 0xe9, 0xea, 0xdc}},
    {37, "\x48\x65\x6c\x6c\x6f\x3f", {0xc8, 0x85, 0x93, 0x93, 0x96, 0x6f}},
};

TEST(Encoding, CodePagesMatchPythonCodecs) {
  for (const EncodingVector& v : EncodingVectors) {
    SCOPED_TRACE(v.CodePage);
    Encoding* e = Encoding::GetEncoding(v.CodePage);
    TBytes expected(v.Bytes.begin(), v.Bytes.end());
    std::string text = v.Utf8;
    // The wide text is derived from the UTF-8 text, so the wide checks depend on Utf8Decode being
    // right. The 8-bit text is UTF-8 on both sides, whichever page is being tested.
    WideString wide = QsFunctions::Utf8Decode(text);
    EXPECT_EQ(e->GetBytes(text), expected);
    EXPECT_EQ(e->GetBytesWide(wide), expected);
    EXPECT_EQ(e->GetAnsiString(expected), text);
    EXPECT_EQ(e->GetString(expected), text);
    EXPECT_EQ(e->GetWideString(expected), wide);
  }
}

TEST(Encoding, SharedObjects) {
  EXPECT_EQ(Encoding::Default(), Encoding::UTF8());
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::UTF8());
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(20127), Encoding::ASCII());
  // Page 1251 is served by a CodePageEncoding, while the pages above map to the named shared
  // objects. Callers may compare encodings by pointer, because repeated requests return the same
  // object.
  EXPECT_NE(dynamic_cast<CodePageEncoding*>(Encoding::GetEncoding(1251)), nullptr);
  EXPECT_EQ(Encoding::GetEncoding(1251), Encoding::GetEncoding(1251));
  EXPECT_NE(Encoding::GetEncoding(1251), Encoding::GetEncoding(1250));
  EXPECT_EQ(Encoding::Default()->GetBytes("abc"), B({0x61, 0x62, 0x63}));
  EXPECT_EQ(Encoding::Default()->GetAnsiString(B({0x61, 0x62, 0x63})), "abc");
  EXPECT_TRUE(Encoding::ASCII()->IsSingleByte);
  EXPECT_FALSE(Encoding::UTF8()->IsSingleByte);
  EXPECT_FALSE(Encoding::GetEncoding(932)->IsSingleByte);
  EXPECT_TRUE(Encoding::GetEncoding(1252)->IsSingleByte);
}

TEST(Encoding, CacheGivesOneObjectPerCodePageUnderConcurrentFirstRequests) {
  // No other test here names these pages, so the threads normally compete for their first
  // creation, which is where a cache could hand out two objects for one page.
  const std::uint32_t pages[] = {1254, 1255, 1256, 1257, 1258, 874, 949, 10000};
  // Each thread appends to its own inner vector, and the outer one is sized beforehand and not
  // resized, so no lock is needed.
  std::vector<std::vector<Encoding*>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (std::uint32_t cp : pages) seen[static_cast<std::size_t>(t)].push_back(Encoding::GetEncoding(cp));
    });
  // The lists may be read only after the threads have ended.
  for (auto& th : threads) th.join();
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    Encoding* first = Encoding::GetEncoding(pages[i]);
    // Every round requests the pages in the same order, so the results for page i sit at i, i + 8,
    // i + 16 and so on in each list.
    for (const auto& list : seen)
      for (std::size_t k = i; k < list.size(); k += std::size(pages)) EXPECT_EQ(list[k], first);
  }
}

TEST(Encoding, AnsiAndAsciiUseTheLocaleCodePage) {
  // The locale code page comes from LANG; whichever it is, ANSI and ASCII
  // encode with it and ASCII is not limited to seven bits.
  Encoding* page = Encoding::GetEncoding(static_cast<std::uint32_t>(QsFunctions::GetLocaleCodePage()));
  std::string text = "\xc3\xa9t\xc3\xa9";  // "été"
  EXPECT_EQ(Encoding::ANSI()->GetBytes(text), page->GetBytes(text));
  EXPECT_EQ(Encoding::ASCII()->GetBytes(text), page->GetBytes(text));
  EXPECT_EQ(Encoding::ANSI()->GetAnsiString(page->GetBytes(text)), text);
  // An empty array with start 0 and count 0 is a valid empty range and not an index error.
  EXPECT_EQ(Encoding::ANSI()->GetAnsiStringRange(TBytes(), 0, 0), "");
  TBytes small(2);
  // Three source characters are asked for and small holds two bytes. The call must throw whichever
  // code page the locale selects, while a count of 0 just returns 0.
  EXPECT_THROW(Encoding::ANSI()->GetBytesInto(text, 1, 3, small, 0), EEncodingError);
  EXPECT_EQ(Encoding::ANSI()->GetBytesInto(text, 1, 0, small, 0), 0);
}

TEST(Encoding, Utf16Forms) {
  EXPECT_EQ(Encoding::Unicode()->GetBytesWide(u"A"), B({0x41, 0x00}));
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytesWide(u"A"), B({0x00, 0x41}));
  // Three bytes hold one whole UTF-16 unit. The odd last byte is dropped instead of causing an
  // error.
  EXPECT_EQ(Encoding::Unicode()->GetWideStringRange(B({0x41, 0x00, 0x42}), 0, 3), u"A");
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetWideStringRange(B({0x00, 0x41, 0x00}), 0, 3), u"A");
  EXPECT_EQ(Encoding::Unicode()->GetWideStringRange(B({0x41, 0x00}), 0, 0), u"");

  // Into forms write at the byte index, counting UTF-16 units from 1.
  TBytes out(6, 0xEE);
  // Starting at unit 2, "yz" fills four bytes from index 1, and the result counts bytes. The 0xEE
  // at each end shows that nothing outside this range was written.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytesWideInto(u"xyz", 2, 2, out, 1), 4);
  EXPECT_EQ(out, B({0xEE, 0x00, 'y', 0x00, 'z', 0xEE}));
  TBytes tiny(3, 0);
  EXPECT_THROW(Encoding::Unicode()->GetBytesWideInto(u"xy", 1, 2, tiny, 0), EEncodingError);
  // The size is checked before writing: four bytes were needed, three were there, and the array is
  // unchanged.
  EXPECT_EQ(tiny, TBytes(3, 0));
  // 8-bit text goes through UTF-16.
  EXPECT_EQ(Encoding::Unicode()->GetBytes("\xc3\xa9"), B({0xe9, 0x00}));
  EXPECT_EQ(Encoding::Unicode()->GetAnsiString(B({0xe9, 0x00})), "\xc3\xa9");
}

TEST(Encoding, Utf8Forms) {
  TBytes one(1, 0x55);
  try {
    Encoding::UTF8()->GetBytesWideInto(u"\u00e9", 1, 1, one, 0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid buffer length");
  }
  EXPECT_EQ(one, TBytes(1, 0x55));

  TBytes out(5, 0);
  // U+1F600 takes units 2 and 3 of the text, so a count of 2 covers the whole surrogate pair and
  // yields four UTF-8 bytes.
  EXPECT_EQ(Encoding::UTF8()->GetBytesWideInto(u"a\U0001F600", 2, 2, out, 1), 4);
  EXPECT_EQ(out, B({0, 0xf0, 0x9f, 0x98, 0x80}));
  TBytes dst(3, 0);
  EXPECT_EQ(Encoding::UTF8()->GetBytesInto("abcd", 2, 2, dst, 1), 2);
  EXPECT_EQ(dst, B({0, 'b', 'c'}));
  // A negative count is handed back as it is and does not throw.
  EXPECT_EQ(Encoding::UTF8()->GetBytesInto("abcd", 2, -3, dst, 1), -3);
  EXPECT_EQ(Encoding::UTF8()->GetStringRange(B({'a', 'b', 'c'}), 1, 2), "bc");
  EXPECT_EQ(Encoding::UTF8()->GetStringRange(B({'a'}), 0, 0), "");
  // No validation when the bytes stay 8-bit text.
  EXPECT_EQ(Encoding::UTF8()->GetAnsiString(B({0xff})), "\xff");
  // Decoding to UTF-16 does validate, and the invalid byte becomes a question mark.
  EXPECT_EQ(Encoding::UTF8()->GetWideString(B({0xff})), u"?");
}

TEST(Encoding, ConvertRange) {
  TBytes text = {'x', 0xd0, 0x96, 'y'};  // "xЖy" in UTF-8
  // Same object: a plain copy without decoding.
  TBytes junk = {0xff, 0xfe, 0xfd};
  // These bytes cannot occur in valid UTF-8, so a trip through UTF-16 would change them and the
  // test would notice.
  EXPECT_EQ(Encoding::ConvertRange(Encoding::UTF8(), Encoding::UTF8(), junk, 1, 2), B({0xfe, 0xfd}));
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::GetEncoding(1251), text), B({'x', 0xc6, 'y'}));
  // Start and count are in bytes: 1 and 2 select D0 96, which is U+0416.
  EXPECT_EQ(Encoding::ConvertRange(Encoding::UTF8(), Encoding::BigEndianUnicode(), text, 1, 2), B({0x04, 0x16}));
  EXPECT_EQ(Encoding::Convert(Encoding::GetEncoding(1251), Encoding::GetEncoding(866), B({0xc6})), B({0x86}));
}

TEST(Encoding, MaxCounts) {
  EXPECT_EQ(Encoding::Unicode()->GetMaxByteCount(10), 20);
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetMaxCharCount(10), 5);
  // Three bytes per UTF-16 unit is enough for any text: a surrogate pair needs four bytes but
  // counts as two units, for which six are reserved.
  EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(10), 30);
  EXPECT_EQ(Encoding::UTF8()->GetMaxCharCount(10), 10);
  EXPECT_EQ(Encoding::ANSI()->GetMaxByteCount(10), 10);
  EXPECT_EQ(Encoding::GetEncoding(1251)->GetMaxByteCount(10), 10);
}

TEST(Encoding, CodePageRangeFormsCheckIndexes) {
  Encoding* e = Encoding::GetEncoding(1251);
  EXPECT_EQ(e->GetWideStringRange(B({0xc0, 0xc1}), 1, 1), u"\u0411");
  EXPECT_EQ(e->GetWideStringRange(B({0xc0}), 0, 0), u"");
  EXPECT_THROW(e->GetWideStringRange(B({0xc0}), 0, 2), EEncodingError);
  TBytes arr(1);
  EXPECT_EQ(e->GetBytesWideInto(u"\u0411", 1, 0, arr, 0), 0);
  // Wide text is indexed from 1, so start 0 is refused. Byte arrays are indexed from 0, as the
  // calls above show.
  EXPECT_THROW(e->GetBytesWideInto(u"\u0411", 0, 1, arr, 0), EEncodingError);
}

// ---- String builders ----

TEST(StringBuilder, GrowthRule) {
  AnsiStringBuilder sb(0);
  // When space runs out, the new capacity is the characters needed plus the length plus half the
  // old capacity. Here that is 3 + 0 + 0 = 3, and for the next character 1 + 3 + 3 div 2 = 5.
  sb.Append("abc");
  EXPECT_EQ(sb.GetCapacity(), 3);
  sb.AppendChar('d');
  EXPECT_EQ(sb.GetCapacity(), 5);
  EXPECT_EQ(sb.GetLength(), 4);
  sb.Append("");
  EXPECT_EQ(sb.GetCapacity(), 5);
  sb.Append("efgh");  // needs 4, has 1: 4 + 4 + 5 div 2
  EXPECT_EQ(sb.GetCapacity(), 10);
  sb.SetLength(20);   // needs 20 more than length 8 allows: 20 + 8 + 5
  EXPECT_EQ(sb.GetCapacity(), 33);
  EXPECT_EQ(sb.GetLength(), 20);
  // Only the first eight characters are compared, because SetLength extended the text over buffer
  // space that was not written by Append.
  EXPECT_EQ(sb.ToString().substr(0, 8), "abcdefgh");
}

TEST(StringBuilder, GetCharReadsTheSpareBuffer) {
  AnsiStringBuilder sb(8);
  sb.Append("hello");
  // The limit is the capacity, not the length: -1 and 8 lie outside the buffer and give '\0',
  // while index 6 is inside it and reads an unused zero.
  EXPECT_EQ(sb.GetChar(-1), '\0');
  EXPECT_EQ(sb.GetChar(8), '\0');
  EXPECT_EQ(sb.GetChar(4), 'o');
  EXPECT_EQ(sb.GetChar(6), '\0');
  sb.SetLength(2);
  EXPECT_EQ(sb.GetChar(4), 'o');  // shortened: the old text is still there
  EXPECT_EQ(sb.ToString(), "he");
}

TEST(StringBuilder, AppendFormsAndInsert) {
  AnsiStringBuilder sb("x", 1);
  // Starts are counted from 0: this adds "cde", and the byte form below adds "23".
  sb.AppendRange(std::string("abcdef"), 2, 3);
  sb.AppendRange(TBytes{'1', '2', '3'}, 1, 2);
  sb.AppendChars('-', 3);
  sb.AppendRange(std::string("q"), 0, 0);
  AnsiStringBuilder other(4);
  other.Append("END");
  sb.AppendBuilder(&other);
  sb.AppendBuilder(nullptr);
  EXPECT_EQ(sb.ToString(), "xcde23---END");
  sb.Insert(0, "<");
  sb.Insert(sb.GetLength(), ">");
  // The index refers to the text after the two inserts before it: "<xcd" is followed by "__".
  // Inserting at GetLength, as above, appends.
  sb.Insert(4, "__");
  EXPECT_EQ(sb.ToString(), "<xcd__e23---END>");
}

TEST(StringBuilder, Replace) {
  struct Case {
    const char* Text;
    const char* Old;
    const char* New;
    const char* Expected;
  } cases[] = {
      {"aaaa", "aa", "a", "aa"},
      {"aa", "a", "aa", "aaaa"},  // inserted text is not searched again
      {"abc", "x", "y", "abc"},
      {"abc", "", "zz", "abc"},   // empty pattern: unchanged, no endless loop
      {"one two one", "one", "three", "three two three"},
      {"abcabc", "bc", "XY", "aXYaXY"},
      {"aXbXc", "X", "", "abc"},
      {"ab", "abc", "z", "ab"},
  };
  for (const Case& c : cases) {
    AnsiStringBuilder sb(0);
    sb.Append(c.Text);
    sb.Replace(c.Old, c.New);
    EXPECT_EQ(sb.ToString(), c.Expected) << c.Text << " / " << c.Old << " / " << c.New;
  }
}

TEST(StringBuilder, WideBuilder) {
  WideStringBuilder sb(0);
  sb.Append(u"h\u00e9llo");
  sb.AppendChar(u'!');
  // One unit is replaced by three, since U+1F600 takes two. The text grows during the replacement,
  // and both occurrences must still be found at their shifted places.
  sb.Replace(u"l", u"L\U0001F600");
  sb.Insert(0, u"[");
  EXPECT_EQ(sb.ToString(), u"[h\u00e9L\U0001F600L\U0001F600o!");
  EXPECT_EQ(sb.GetChar(1), u'h');
}

// ---- Buffer, BitConverter, Marshal ----

TEST(RawMemory, BufferCopiesAreOverlapSafe) {
  TBytes a = {1, 2, 3, 4, 5, 6};
  // Source indexes 0 to 3 overlap target indexes 2 to 5. A plain forward byte loop would read
  // values it had already overwritten and give 1, 2, 1, 2, 1, 2.
  Buffer::BlockCopy(a, 0, a, 2, 4);
  EXPECT_EQ(a, B({1, 2, 1, 2, 3, 4}));
  TBytes b(4, 0);
  Buffer::BlockCopyToPtr(a, 2, b.data(), 1, 3);
  EXPECT_EQ(b, B({0, 1, 2, 3}));
  Buffer::BlockCopy(a, 0, b, 0, 0);
  // Zero and negative counts copy nothing and do not throw.
  Buffer::BlockCopy(a, 0, b, 0, -5);
  EXPECT_EQ(b, B({0, 1, 2, 3}));
  Buffer::BlockCopyIntPtrToIntPtr(reinterpret_cast<std::intptr_t>(a.data()), 4,
                                  reinterpret_cast<std::intptr_t>(b.data()), 0, 2);
  EXPECT_EQ(b, B({3, 4, 2, 3}));
  Buffer::BlockCopyFromIntPtrToBytes(reinterpret_cast<std::intptr_t>(a.data()), 0, b, 2, 2);
  EXPECT_EQ(b, B({3, 4, 1, 2}));
  Buffer::SetByte(b, 0, 9);
  EXPECT_EQ(Buffer::GetByte(b, 0), 9);
}

TEST(RawMemory, BitConverterIsLittleEndian) {
  EXPECT_EQ(BitConverter::GetBytes(std::int32_t{1}), B({1, 0, 0, 0}));
  EXPECT_EQ(BitConverter::GetBytes(std::int16_t{0x0102}), B({2, 1}));
  EXPECT_EQ(BitConverter::GetBytes(std::int64_t{0x0102030405060708}), B({8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(BitConverter::GetBytes(1.0), B({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
  EXPECT_EQ(BitConverter::GetBytes(1.0f), B({0, 0, 0x80, 0x3f}));
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(-2.0), static_cast<std::int64_t>(0xC000000000000000ull));
  EXPECT_EQ(BitConverter::Int64BitsToDouble(0x3FF0000000000000), 1.0);
  TBytes b = {0xff, 0x01, 0x80, 0xff, 0xff, 0xff};
  // Index 1 is not aligned for a 16-bit read. The bytes 01 80 give 0x8001, which is 32769 unsigned
  // and 32769 - 65536 = -32767 signed.
  EXPECT_EQ(BitConverter::ToUInt16(b, 1), 0x8001);
  EXPECT_EQ(BitConverter::ToInt16(b, 1), -32767);
  EXPECT_EQ(BitConverter::ToInt32(b, 2), -128);
  EXPECT_EQ(BitConverter::ToUInt32(b.data(), 2), 0xffffff80u);
  EXPECT_TRUE(BitConverter::IsLittleEndian);
}

TEST(RawMemory, Marshal) {
  void* p = Marshal::AllocHGlobal(16);
  ASSERT_NE(p, nullptr);
  Marshal::WriteInt32(p, 0x11223344);
  Marshal::WriteInt16(p, 5, std::int16_t{-2});  // unaligned
  // The three values occupy bytes 0 to 3, 5 to 6 and 8 to 15, so they do not overlap and the last
  // one ends exactly at the end of the block.
  Marshal::WriteDouble(p, 8, 2.5);
  EXPECT_EQ(Marshal::ReadByte(p), 0x44);
  EXPECT_EQ(Marshal::ReadInt32(p), 0x11223344);
  EXPECT_EQ(Marshal::ReadInt16(p, 5), -2);
  EXPECT_EQ(Marshal::ReadUInt16(p, 5), 0xfffe);
  EXPECT_EQ(Marshal::ReadDouble(p, 8), 2.5);
  // The block may move, so the old pointer must be replaced by the result. The contents are kept.
  p = Marshal::ReAllocHGlobal(p, 64);
  EXPECT_EQ(Marshal::ReadInt32(p), 0x11223344);

  TBytes bytes = {1, 2, 3, 4};
  Marshal::CopyToPtr(bytes, 1, p, 0);  // length 0 touches nothing
  EXPECT_EQ(Marshal::ReadByte(p), 0x44);
  // Copies two bytes from array index 1, that is 2 and 3, which read back in little-endian order
  // as 0x0302.
  Marshal::CopyToPtr(bytes, 1, p, 2);
  EXPECT_EQ(Marshal::ReadUInt16(p), 0x0302);
  TBytes back(4, 0);
  Marshal::CopyFromPtr(p, back, 2, 2);
  EXPECT_EQ(back, B({0, 0, 2, 3}));
  Marshal::FreeHGlobal(p);
  Marshal::FreeHGlobal(nullptr);

  std::string s = "text";
  // The pointer is the string's own buffer and not a new block. It stays valid only while s is
  // alive and unchanged, and must not be passed to FreeHGlobal.
  EXPECT_EQ(Marshal::StringToHGlobalAnsi(s), s.c_str());
  EXPECT_EQ(Marshal::PtrToStringAnsi(s.c_str()), "text");
  EXPECT_EQ(Marshal::PtrToStringAnsi(s.c_str(), 2), "te");
  EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr), "");
  WideString w = u"wide";
  EXPECT_EQ(Marshal::PtrToStringUni(Marshal::StringToHGlobalUni(w)), u"wide");
  EXPECT_EQ(Marshal::PtrToStringUni(w.c_str(), 3), u"wid");
}

TEST(RawMemory, MarshalReferenceCounts) {
  struct Counted : TRefCounted {};
  RefPtr<Counted> held = MakeRef<Counted>();
  EXPECT_EQ(held->GetRefCount(), 1);
  {
    // intf holds a second reference until the inner scope ends. The raw AddRef and Release below
    // must balance, and both return the new count.
    RefPtr<Counted> intf = Marshal::GetIUnknownForObject(held.Get());
    EXPECT_EQ(held->GetRefCount(), 2);
    EXPECT_EQ(Marshal::AddRef(held.Get()), 3);
    EXPECT_EQ(Marshal::Release(held.Get()), 2);
  }
  EXPECT_EQ(held->GetRefCount(), 1);
  // The template argument is needed because nullptr carries no type to deduce. The result is an
  // empty pointer.
  EXPECT_FALSE(Marshal::GetIUnknownForObject<Counted>(nullptr));
}

// ---- MemoryStream ----

TEST(MemoryStreamTest, GrowthPositionAndToArray) {
  MemoryStream ms(2);
  TBytes data = {7, 8, 9};
  // The capacity grows to the larger of the size needed and one and a half times the old capacity:
  // max(3, 2 + 1) = 3.
  ms.WriteBuffer(data.data(), 3);
  EXPECT_EQ(ms.GetCapacity(), 3);
  EXPECT_EQ(ms.GetPosition(), 3);
  EXPECT_EQ(ms.ToArray(), data);
  ms.Seek(0, soBeginning);
  // ToArray returns the bytes before the position, not the whole length, so after seeking to 0 it
  // is empty although three bytes are stored.
  EXPECT_EQ(ms.ToArray(), TBytes());
  ms.WriteByte(1);  // overwrites inside the length
  EXPECT_EQ(ms.GetLength(), 3);
  ms.SetLength(10);  // max(10, 3 + 1)
  EXPECT_EQ(ms.GetCapacity(), 10);
  ms.SetLength(11);  // max(11, 10 + 5)
  EXPECT_EQ(ms.GetCapacity(), 15);
  // Moving past the capacity grows it by the same rule: max(20, 15 + 7) = 22.
  ms.SetPosition(20);  // beyond the length: the length follows
  EXPECT_EQ(ms.GetLength(), 20);
  EXPECT_EQ(ms.GetCapacity(), 22);
}

TEST(MemoryStreamTest, ReadsStopAtTheLengthNotTheCapacity) {
  MemoryStream ms(100);
  ms.WriteBuffer("abc", 3);
  ms.Seek(0, soBeginning);
  char buf[10] = {};
  EXPECT_EQ(ms.Read(buf, 10), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(ms.Read(buf, 10), 0);
  // At the end ReadByte returns -1, which no stored byte from 0 to 255 can be mistaken for.
  EXPECT_EQ(ms.ReadByte(), -1);
  ms.Seek(1, soBeginning);
  EXPECT_EQ(ms.ReadByte(), 'b');
  EXPECT_EQ(ms.GetSize(), 3);
}

TEST(MemoryStreamTest, SeekFromTheEndCountsFromTheLength) {
  MemoryStream ms(64);
  ms.WriteBuffer("0123456789", 10);
  // 10 - 3 = 7. Counting from the capacity of 64 would give 61.
  EXPECT_EQ(ms.Seek(-3, soEnd), 7);
  EXPECT_EQ(ms.ReadByte(), '7');
  EXPECT_EQ(ms.Seek(5, soEnd), 10);      // clamped to the length
  EXPECT_EQ(ms.Seek(-50, soCurrent), 0);  // clamped to 0
  EXPECT_EQ(ms.Seek(4, soCurrent), 4);
}

TEST(MemoryStreamTest, ClearThenWriteStaysInsideTheArray) {
  MemoryStream ms(4);
  ms.WriteBuffer("abcdef", 6);
  // Clear drops the storage and also puts the position back to 0. With the old position of 6, the
  // next write would not start at the beginning of the array.
  ms.Clear();
  EXPECT_EQ(ms.GetCapacity(), 0);
  EXPECT_EQ(ms.GetLength(), 0);
  ms.WriteBuffer("xy", 2);
  EXPECT_EQ(ms.ToArray(), B({'x', 'y'}));
  TBytes into(4, 0);
  ms.Seek(0, soBeginning);
  // Three bytes are requested at array index 1 but two remain, so the result is 2 and the last
  // element keeps its zero.
  EXPECT_EQ(ms.ReadBytes(into, 1, 3), 2);
  EXPECT_EQ(into, B({0, 'x', 'y', 0}));
  EXPECT_EQ(ms.Read(into.data(), 0), 0);
}
