// String, UTF-8/UTF-16, hex, GUID, hash, class-test and system functions.
// UTF-8 decoding of malformed input is checked against python's
// decode('utf-8', 'replace') with U+FFFD read as '?'; hash values against
// the published lookup3 with the start value 0xDEADBEEF + 4*length + seed.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdlib>
#include <thread>

#include "base/QsFunctions.h"

using namespace QsFunctions;

namespace {
// Sets LANG for one scope and restores it.
struct LangScope : TestSupport::TEnvScope {
  // A null value stands for an unset variable, as in the first row of the locale table.
  explicit LangScope(const char* value) : TEnvScope("LANG", value) {}
};
}  // namespace

TEST(QsFunctionsLocale, NamesAndCodePages) {
  // A charset after the dot is replaced by utf8 in the name, while names without a dot pass
  // through, an @ part included. The code page lookup ignores case, as PL_pl shows, and ends at
  // 1252 for names it cannot place.
  struct Case {
    const char* Lang;
    const char* Name;
    int CodePage;
  } cases[] = {
      {nullptr, "en_US", 1252},
      {"ru_RU.KOI8-R", "ru_RU.utf8", 1251},
      {"de_DE.ISO-8859-1", "de_DE.utf8", 1252},
      {"C", "C", 1252},
      {"C.UTF-8", "C.utf8", 1252},
      {"zh_TW.UTF-8", "zh_TW.utf8", 936},  // zh_tw.utf8 is not in the table
      {"zh_TW", "zh_TW", 950},
      {"zh_CN@stroke", "zh_CN@stroke", 936},
      {"zu_ZA", "zu_ZA", 1252},
      {"ja_JP.eucJP", "ja_JP.utf8", 932},
      {"PL_pl", "PL_pl", 1250},
      {"th_TH", "th_TH", 874},
      {"1x", "1x", 1252},
      {"", "", 1252},
  };
  for (const Case& c : cases) {
    // A new scope for every row means that both functions have to read LANG again on each call; a
    // cached result would fail from the second differing row on.
    LangScope scope(c.Lang);
    EXPECT_EQ(GetLocaleName(), c.Name) << (c.Lang ? c.Lang : "(unset)");
    EXPECT_EQ(GetLocaleCodePage(), c.CodePage) << (c.Lang ? c.Lang : "(unset)");
  }
}

TEST(QsFunctionsLocale, LocaleRoundTrip) {
  std::string text = "caf\xc3\xa9";
  std::string local = Utf8ToLocale(text);
  EXPECT_EQ(LocaleToUtf8(local), text);
  EXPECT_EQ(LocaleToUtf8(std::string()), "");
  // Compares addresses: the two calls must return a reference to the same object.
  EXPECT_EQ(&GetLocaleEncoding(), &GetLocaleEncoding());
}

// ---- UTF-8 ----

TEST(QsFunctionsUtf8, SupplementaryCharactersRoundTrip) {
  // Characters above U+FFFF take four bytes in UTF-8 and a surrogate pair, two units, in UTF-16.
  const std::pair<const char*, WideString> cases[] = {
      {"\xf0\x9f\x98\x80", u"\U0001F600"},      // emoji
      {"\xf0\xa0\x80\x80", u"\U00020000"},      // CJK extension B
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", u"a\u00e9\u20ac\U0001F600z"},
      {"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Decode(c.first), c.second);
    EXPECT_EQ(Utf8Encode(c.second), c.first);
  }
}

TEST(QsFunctionsUtf8, MalformedInputBecomesQuestionMarksLikePython) {
  // A cut-off but otherwise valid start counts as one error, so E2 82 gives a single question mark
  // and the letter after it survives. Where the second byte already rules the sequence out, each
  // byte is an error of its own: ED A0 80 gives three.
  const std::pair<std::string, WideString> cases[] = {
      {"\x61\x80\x62", u"a?b"},
      {"\xc3", u"?"},
      {"\xe2\x82", u"?"},
      {"\xe2\x82\x61", u"?a"},
      {"\xf0\x9f\x98", u"?"},
      {"\xed\xa0\x80", u"???"},       // encoded surrogate
      {"\xc0\xaf", u"??"},            // overlong
      {"\xf4\x90\x80\x80", u"????"},  // beyond U+10FFFF
      {"\xff\xfe", u"??"},
      {"\xe0\x80\x80", u"???"},
      {"\x6f\x6b\xf0\xa0\x80\x80\x21", u"ok\U00020000!"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8Decode(c.first), c.second);
  EXPECT_EQ(Utf8Encode(WideString(u"a") + WideChar(0xD800) + u"b"), "a?b");  // lone surrogate
}

TEST(QsFunctionsUtf8, LongTextsDecodeAsTheirPieces) {
  // ASCII runs of every length around the eight-byte step, whole
  // characters and stray bytes, in a seeded order: the text decodes as the
  // concatenation of its pieces decoded alone, at every start offset.
  const std::string pieces[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x80", "\xff", "a"};
  // The fixed seed makes a failing round repeatable.
  std::uint32_t seed = 12345;
  // The low bits of such a generator repeat after very few steps, so the users below shift them
  // away before taking a remainder.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    WideString expected;
    for (int k = 0; k < 12; ++k) {
      // About half the pieces are ASCII runs of 0 to 18 characters, the rest come from the list.
      // No piece ends in an unfinished character, so none can join with its neighbour, and
      // decoding them one by one is a valid expectation.
      std::string piece = (next() >> 8) % 2 == 0 ? std::string((next() >> 8) % 19, 'x') : pieces[(next() >> 8) % 6];
      text += piece;
      expected += Utf8Decode(piece);
    }
    EXPECT_EQ(Utf8Decode(text), expected) << round;
    // Dropping start bytes from the seven digits moves the text to a different offset: at start 5
    // it follows 67, and at start 7 nothing precedes it.
    const std::string shifted = "1234567" + text;
    for (std::size_t start = 0; start < 8; ++start)
      EXPECT_EQ(Utf8Decode(shifted.substr(start)), Utf8Decode(shifted.substr(start, 7 - std::min<std::size_t>(start, 7))) + expected);
  }
}

TEST(QsFunctionsUtf8, UnicodeToUtf8Buffers) {
  WideString w = u"a\u00e9\U0001F600";  // 1 + 2 + 4 bytes
  char buf[16];
  // A null target only asks for the size needed, here 7 bytes.
  EXPECT_EQ(UnicodeToUtf8(nullptr, 0, w.data(), w.size()), 7u);
  // After a and the accented letter 3 of the 6 bytes are left, too few for the four-byte
  // character, so the call stops at 3.
  EXPECT_EQ(UnicodeToUtf8(buf, 6, w.data(), w.size()), 3u);  // the pair never splits
  EXPECT_EQ(UnicodeToUtf8Buf(nullptr, 0, w.data(), w.size()), 7u);
  EXPECT_EQ(UnicodeToUtf8Buf(buf, 7, w.data(), w.size()), 7u);
  // The count does not include a terminator, so the length must be given when a string is built
  // from the buffer.
  EXPECT_EQ(std::string(buf, 7), "a\xc3\xa9\xf0\x9f\x98\x80");
  // Unlike UnicodeToUtf8, this one puts a question mark in place of the character that does not
  // fit: 3 bytes plus 1 give 4. With a capacity of 3 there is no room even for that.
  EXPECT_EQ(UnicodeToUtf8Buf(buf, 5, w.data(), w.size()), 4u);  // last does not fit: '?'
  EXPECT_EQ(std::string(buf, 4), "a\xc3\xa9?");
  EXPECT_EQ(UnicodeToUtf8Buf(buf, 3, w.data(), w.size()), 3u);
  EXPECT_EQ(UnicodeToUtf8Buf(buf, 0, w.data(), w.size()), 0u);
}

TEST(QsFunctionsUtf8, Utf8ToUnicodeBuffers) {
  std::string s = "a\xc3\xa9\xf0\x9f\x98\x80";
  WideChar buf[8];
  // Results count UTF-16 units, not characters: 1 + 1 + 2 = 4.
  EXPECT_EQ(Utf8ToUnicodeBuf(nullptr, 0, s.data(), s.size()), 4u);
  EXPECT_EQ(Utf8ToUnicodeBuf(buf, 8, s.data(), s.size()), 4u);
  EXPECT_EQ(WideString(buf, 4), u"a\u00e9\U0001F600");
  EXPECT_EQ(Utf8ToUnicodeBuf(buf, 3, s.data(), s.size()), 2u);  // the pair does not fit
  // An incomplete last character is left for the next block.
  EXPECT_EQ(Utf8ToUnicodeBuf(buf, 8, s.data(), s.size() - 1), 2u);
  // The two trailing bytes are neither written nor replaced by a question mark, as Utf8Decode
  // would do, so a caller reading in blocks can carry them over.
  EXPECT_EQ(Utf8ToUnicodeBuf(buf, 8, "ab\xe2\x82", 4), 2u);
}

TEST(QsFunctionsUtf8, CharacterBoundaries) {
  // Returns how many bytes at the end belong to an unfinished character. A complete ending gives
  // 0, and so does a run of continuation bytes with no lead byte in reach.
  EXPECT_EQ(GetUtf8TailLength("ab\xe2\x82", 4), 2);
  EXPECT_EQ(GetUtf8TailLength("ab\xe2\x82\xac", 5), 0);
  EXPECT_EQ(GetUtf8TailLength("ab", 2), 0);
  EXPECT_EQ(GetUtf8TailLength("\xf0\x9f\x98", 3), 3);
  EXPECT_EQ(GetUtf8TailLength("\x80\x80\x80\x80\x80\x80\x80", 7), 0);
  EXPECT_EQ(GetUtf8TailLength("", 0), 0);
  // Gives the zero-based index where the last character begins. If no lead byte is found the last
  // byte itself is taken, index 6 of 7, and an empty text gives -1.
  EXPECT_EQ(FindUtf8CharStart("ab\xe2\x82\xac", 5), 2);
  EXPECT_EQ(FindUtf8CharStart("abc", 3), 2);
  EXPECT_EQ(FindUtf8CharStart("\x80\x80\x80\x80\x80\x80\x80", 7), 6);
  EXPECT_EQ(FindUtf8CharStart("", 0), -1);
}

TEST(QsFunctionsUtf8, SwapWordBytes) {
  Byte b[5] = {1, 2, 3, 4, 5};
  // Bytes trade places in pairs; with an odd length the last one stays where it is.
  SwapWordBytes(b, 5);
  EXPECT_EQ(TBytes(b, b + 5), (TBytes{2, 1, 4, 3, 5}));
  Byte c[5] = {};
  // b was already swapped above, so swapping it again into c restores the first order.
  SwapWordBytesCopy(b, c, 5);
  EXPECT_EQ(TBytes(c, c + 5), (TBytes{1, 2, 3, 4, 5}));
}

TEST(QsFunctionsUtf8, ConvertToUtf32AndNextCharIndex) {
  int len = 0;
  std::string e = "\xc3\xa9";
  // Positions are bytes counted from 1, and the result is the single byte 0xC3, not the character
  // U+00E9 that the two bytes form. NextCharIndex below also moves on by one byte.
  EXPECT_EQ(ConvertToUtf32(e, 1, len), 0xC3);
  EXPECT_EQ(len, 1);
  try {
    ConvertToUtf32(e, 3, len);
    FAIL();
  } catch (const EArgumentOutOfRangeException& x) {
    EXPECT_EQ(x.Message, "String index out of range (3).  Must be >= 1 and <= 2");
  }
  EXPECT_THROW(ConvertToUtf32(e, 0, len), EArgumentOutOfRangeException);
  EXPECT_EQ(NextCharIndex(e, 1), 2);
  // The same bad position raises a different class here than in ConvertToUtf32.
  EXPECT_THROW(NextCharIndex(e, 3), EAssertionFailed);
}

// ---- Strings ----

TEST(QsFunctionsStrings, DequotedStr) {
  // A doubled quote inside stands for one, and the text ends at the first single one, so 'a'b
  // gives a. Without a closing quote the input comes back unchanged, except for a lone quote,
  // which gives an empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"'ab''c'", "ab'c"}, {"abc", "abc"}, {"'ab", "'ab"}, {"'a'b", "a"}, {"''", ""}, {"", ""}, {"'", ""},
      {"''x", "''x"},
  };
  for (const auto& c : cases) EXPECT_EQ(DequotedStr(c.first, '\''), c.second) << c.first;
}

TEST(QsFunctionsStrings, SplitAndWords) {
  // Neighbouring separators keep the empty field between them. Each character of the second
  // argument separates on its own, and an empty text yields no fields at all, while a lone comma
  // yields two.
  EXPECT_EQ(SplitString("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitString(",", ","), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(SplitString("a;b,c", ",;"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitString("", ",").empty());

  std::string s = "key: value: more";
  // The word and the delimiter after it are removed from s itself, so repeated calls walk through
  // the text. If the delimiter is missing, the whole text is returned and the variable is left
  // empty.
  EXPECT_EQ(ExtractFirstWord(s, ": "), "key");
  EXPECT_EQ(s, "value: more");
  std::string t = "single";
  EXPECT_EQ(ExtractFirstWord(t, ","), "single");
  EXPECT_EQ(t, "");
  EXPECT_EQ(TextBefore("a=b=c", "="), "a");
  EXPECT_EQ(TextBefore("abc", "="), "abc");
}

TEST(QsFunctionsStrings, SmallHelpers) {
  EXPECT_EQ(LeftStr("abcdef", 2), "ab");
  EXPECT_EQ(LeftStr("ab", 5), "ab");
  EXPECT_EQ(RightStr("abcdef", 2), "ef");
  EXPECT_EQ(RightStr("ab", 5), "ab");
  EXPECT_EQ(RightStr("ab", -1), "");
  // Positions and the start both count from 1, and the result is measured from the beginning of
  // the text: searching from 3 finds the second b at 5. 0 means not found, and is also the answer
  // to an empty search text or a start of 0.
  EXPECT_EQ(PosEx("b", "abcabc", 1), 2);
  EXPECT_EQ(PosEx("b", "abcabc", 3), 5);
  EXPECT_EQ(PosEx("", "abc", 1), 0);
  EXPECT_EQ(PosEx("x", "abc", 1), 0);
  EXPECT_EQ(PosEx("a", "abc", 0), 0);
  EXPECT_EQ(StringOfChar('x', 3), "xxx");
  EXPECT_EQ(StringOfChar('x', -1), "");
  EXPECT_EQ(WideStringOfChar(u'\u00e9', 2), u"\u00e9\u00e9");
  EXPECT_TRUE(CharInSet('b', MakeCharSet("abc")));
  EXPECT_FALSE(CharInSet('\xe9', MakeCharSet("abc")));
  // Where char is signed this character is negative, so the set must treat it as an unsigned byte
  // to find it.
  EXPECT_TRUE(CharInSet('\xe9', MakeCharSet("\xe9")));
  EXPECT_TRUE(CharInStr('c', "abc"));
  EXPECT_EQ(CacheMetadataToStr(cmFalse), "False");
  EXPECT_EQ(CacheMetadataToStr(cmMonth), "Month");
  EXPECT_EQ(CacheMetadataToStr(cmTrue), "True");
  std::string s = "abc";
  SetStringLength(s, 1);
  EXPECT_EQ(s, "a");
}

TEST(QsFunctionsStrings, IsInteger) {
  // Leading blanks and a sign are allowed, and decimals must fit a signed 64-bit integer. Hex may
  // use all 64 bits, so sixteen F digits pass although the value is above the signed maximum.
  for (const char* yes : {"0", "-1", "+42", "  7", "9223372036854775807", "-9223372036854775808", "$FF", "0x1f",
                          "-$10", "$FFFFFFFFFFFFFFFF"})
    EXPECT_TRUE(IsInteger(yes)) << yes;
  // A trailing blank is refused although leading ones are accepted, as are a prefix without digits
  // and a hex number of 17 digits.
  for (const char* no : {"", " ", "-", "1.5", "12a", "7 ", "9223372036854775808", "-9223372036854775809", "$",
                         "0x", "$1FFFFFFFFFFFFFFFF"})
    EXPECT_FALSE(IsInteger(no)) << no;
}

// ---- Hex ----

TEST(QsFunctionsHex, BytesToHexAndBack) {
  EXPECT_EQ(BytesToHex(TBytes{0x00, 0xab, 0xff, 0x10}), "00abff10");
  EXPECT_EQ(BytesToHex(TBytes()), "");
  EXPECT_EQ(BytesToHexSep(TBytes{0x01, 0xab}, ":"), "01:ab");
  // Only the first character of the separator is used.
  EXPECT_EQ(BytesToHexSep(TBytes{0x01, 0xab}, "-+"), "01-ab");
  EXPECT_EQ(BytesToHexSep(TBytes(), ":"), "");
  try {
    // An empty separator is an error once there is a byte to write.
    BytesToHexSep(TBytes{1}, "");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid input arguments");
  }
  // The result has half as many bytes as the text has characters, rounded up, and bad digits raise
  // nothing. With an odd length the first digit stands alone, so abc gives 0a bc. A bad pair gives
  // 00 and so do the pairs after it, as in 12zz34, but a bad lone first digit does not stop the
  // rest: z12 gives 00 12.
  const std::pair<const char*, TBytes> cases[] = {
      {"abc", {0x0a, 0xbc}},   {"0G", {0x00}},          {"1234 6", {0x12, 0x34, 0x00}}, {"", {}},
      {"ABcd", {0xab, 0xcd}},  {"g1", {0x00}},          {"12zz34", {0x12, 0x00, 0x00}}, {"z12", {0x00, 0x12}},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToBytes(c.first), c.second) << c.first;
}

// ---- GUID ----

TEST(QsFunctionsGuid, TextForms) {
  TGUID g;
  ASSERT_TRUE(TryStrToGUID("{0426c822-A1FE-4760-AB89-60B6CB2FE1F3}", g));
  EXPECT_EQ(g.D1, 0x0426C822u);
  EXPECT_EQ(g.D4[7], 0xF3);
  // The flag selects braces and capitals together; without it the text is lower case and bare, a
  // form TryStrToGUID does not read.
  EXPECT_EQ(GUIDToString(g, true), "{0426C822-A1FE-4760-AB89-60B6CB2FE1F3}");
  EXPECT_EQ(GUIDToString(g, false), "0426c822-a1fe-4760-ab89-60b6cb2fe1f3");
  for (const char* bad : {"", "0426C822-A1FE-4760-AB89-60B6CB2FE1F3", "{0426C822-A1FE-4760-AB89-60B6CB2FE1F}",
                          "{0426C822-A1FE-4760-AB89-60B6CB2FE1FG}", "{0426C822+A1FE-4760-AB89-60B6CB2FE1F3}"})
    EXPECT_FALSE(TryStrToGUID(bad, g)) << bad;
  // g must still hold the value of the first parse, so the failed attempts above may not have
  // overwritten it.
  EXPECT_EQ(IQsAsyncResult::IID, g);
}

// ---- Hash and bits ----

TEST(QsFunctionsHash, Lookup3WithTheAdjustedStartValue) {
  struct Case {
    std::string Data;
    std::uint32_t Seed;
    std::uint32_t Expected;
  } cases[] = {
      {"abc", 0, 0x40607FDFu},
      {"", 0, 0xDEADBEEFu},
      {"abc", 7, 0xA42CFE1Cu},
      {"123456789012", 0, 0xA4F6D242u},   // exactly one block, handled as the tail
      {"1234567890123", 0, 0x87F24428u},  // one mixed block and one byte
      {"Four score and seven years ago", 0, 0xA3CF528Bu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HashString(c.Data, c.Seed), c.Expected) << c.Data;
    // The text and byte forms must agree, since both hash the same bytes.
    EXPECT_EQ(HashBytes(TBytes(c.Data.begin(), c.Data.end()), c.Seed), c.Expected) << c.Data;
  }
  TBytes seq;
  for (int i = 0; i < 24; ++i) seq.push_back(static_cast<Byte>(i));
  // 24 bytes are two blocks of twelve: the first is mixed, and the last full block is handled as
  // the tail.
  EXPECT_EQ(HashBuffer(seq.data(), seq.size(), 0x12345678u), 0x6DB05520u);
  // The wide form hashes the UTF-16 bytes.
  EXPECT_EQ(HashWideString(u"ab", 0), HashBuffer("a\0b\0", 4, 0));
}

TEST(QsFunctionsHash, Bits) {
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  // 1.0 has a zero sign and fraction and the biased exponent 127, which starts at bit 23 and gives
  // 0x3F800000.
  EXPECT_EQ(JWBitConverter::SingleToInt32Bits(1.0f), 0x3F800000);
  EXPECT_EQ(JWBitConverter::Int32BitsToSingle(0x40490FDB), 3.14159274101257324f);
  // 1.0L as x87 extended: significand 0x8000000000000000, exponent 0x3FFF.
  TBytes one = JWBitConverter::GetExtendedBytes(1.0L);
  // Ten bytes with the lowest first: eight for the significand, then FF 3F for the exponent.
  EXPECT_EQ(one, (TBytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0x3f}));
  EXPECT_EQ(JWBitConverter::ToExtended(one), 1.0L);
  EXPECT_EQ(JWBitConverter::ToExtended(JWBitConverter::GetExtendedBytes(-2.5L)), -2.5L);
  // Nine bytes are one short of the format.
  EXPECT_THROW(JWBitConverter::ToExtended(TBytes(9)), EArgumentOutOfRangeException);
}

// ---- Class tests ----

namespace {
// The three types form one chain of two steps below TObject and one separate branch, so a test can
// tell an ancestor from an unrelated class.
struct TBaseThing : TObject {};
struct TDerivedThing : TBaseThing {};
struct TOtherThing : TObject {};
}  // namespace

TEST(QsFunctionsClasses, ClassTestsWalkTheParentChain) {
  TDerivedThing d;
  TOtherThing o;
  // The three functions share one signature and must give the same answers, so a single loop
  // checks them. A null object belongs to no class, not even TObject.
  for (TIsClassFunc f : {&IsClassDirect, &IsClassByName, &IsClass}) {
    EXPECT_TRUE(f(&d, typeid(TDerivedThing)));
    EXPECT_TRUE(f(&d, typeid(TBaseThing)));
    EXPECT_TRUE(f(&d, typeid(TObject)));
    EXPECT_FALSE(f(&o, typeid(TBaseThing)));
    EXPECT_FALSE(f(nullptr, typeid(TObject)));
  }
  EXPECT_TRUE(IsClass<TBaseThing>(&d));
  EXPECT_TRUE(InheritsFromName(&o, "TObject"));
  EXPECT_FALSE(InheritsFromName(nullptr, "TObject"));
  EXPECT_FALSE(InheritsFromName(&o, "TBaseThing"));
  EXPECT_EQ(ClassNameOf(typeid(TJWObjectList)), "TJWObjectList");
  // The cast gives the null pointer a type, so that the overload for objects is chosen.
  EXPECT_EQ(ClassNameOf(static_cast<const TObject*>(nullptr)), "nil");
}

// ---- Threads, clocks, system ----

TEST(QsFunctionsSystem, ThreadsAndEvents) {
  EXPECT_TRUE(IsMainThread());
  // Starts as true so that a thread which never wrote the result would fail the check.
  bool onMain = true;
  std::thread t([&] { onMain = IsMainThread(); });
  // onMain is a plain bool; the join makes the thread's write visible and rules out a data race.
  t.join();
  EXPECT_FALSE(onMain);
  EXPECT_TRUE(IsThread(std::this_thread::get_id()));
  int ran = 0;
  // On the main thread the call runs before SynchronizeMethod returns, so ran can be checked
  // without waiting.
  SynchronizeMethod([&] { ++ran; });
  Synchronize(nullptr);
  EXPECT_EQ(ran, 1);
  int x = 0, y = 0;
  EXPECT_TRUE(SameMethod({&x, &y}, {&x, &y}));
  // Both pointers have to match; here only the second differs.
  EXPECT_FALSE(SameMethod({&x, &y}, {&x, &x}));
  std::unique_ptr<TEvent> e = CreateEvent(true);
  EXPECT_TRUE(e->IsSet());
  EXPECT_EQ(e->WaitFor(0), TWaitResult::wrSignaled);  // manual reset: stays set
  EXPECT_TRUE(e->IsSet());
  EXPECT_FALSE(CreateEvent(false)->IsSet());
}

TEST(QsFunctionsSystem, SafeArrayErrors) {
  SafeArrayCheck(0);
  // Zero and positive codes count as success; only negative ones raise. The constants below have
  // their top bit set, which the cast to a signed type makes negative.
  SafeArrayCheck(5);
  try {
    SafeArrayCheck(static_cast<std::int32_t>(0x8002000Bu));
    FAIL();
  } catch (const ESafeArrayBoundsError& e) {
    EXPECT_EQ(e.Message, "Variant array bounds error");
  }
  EXPECT_THROW(SafeArrayCheck(static_cast<std::int32_t>(0x8002000Du)), ESafeArrayLockedError);
  try {
    // A code without a class of its own raises ESafeArrayError, which keeps the number and shows
    // it as eight hex digits.
    SafeArrayCheck(-1);
    FAIL();
  } catch (const ESafeArrayError& e) {
    EXPECT_EQ(e.ErrorCode, -1);
    EXPECT_EQ(e.Message, "Unexpected variant or safe array error: ffffffff");
  }
}

TEST(QsFunctionsSystem, ClocksPointersAndDivisors) {
  std::uint64_t a = GetTickCount();
  // Two calls may fall within the same tick, so equality has to pass.
  EXPECT_GE(GetTickCount(), a);
  // Unsigned subtraction carries across the wrap: 16 ticks up to zero and 16 after it make 0x20.
  EXPECT_EQ(GetTickInterval(0xFFFFFFF0u, 0x10u), 0x20u);  // one wrap
  // The arguments are start and end, and the 64-bit form is signed: 4 - 10 = -6.
  EXPECT_EQ(GetTickInterval64(10, 4), -6);
  {
    LangScope keep(nullptr);
    // POSIX zone texts give what must be added to local time to reach UTC, so the minus sign means
    // ahead of UTC and the result is +330 minutes.
    TestSupport::TZoneScope zone("UTC-5:30");
    EXPECT_EQ(GetUtcOffsetMinutes(), 330);
    // The zone changes while the scope lives, so the offset has to be worked out anew on each
    // call.
    zone.Set("UTC+3");
    EXPECT_EQ(GetUtcOffsetMinutes(), -180);
  }
  char buf[8];
  EXPECT_EQ(PtrOffset(static_cast<void*>(buf), 3), buf + 3);
  EXPECT_EQ(PtrSubtract(buf + 5, buf), 5);
  EXPECT_EQ(PtrCompare(buf, buf + 1), -1);
  EXPECT_EQ(PtrCompare(buf + 1, buf), 1);
  EXPECT_EQ(PtrCompare(buf, buf), 0);
  EXPECT_EQ(ArrayLength(std::vector<int>{1, 2}), 2);

  const int cases[][3] = {{2310, 100, 70}, {30, 30, 30}, {1000, 256, 250}, {11, 100, 1}, {64, 1000, 64},
                          {49, 10, 7},     {1, 5, 1}};
  for (const auto& c : cases) EXPECT_EQ(LargestDivisorUpTo(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST(QsFunctionsSystem, ModuleFileName) {
  std::string file = GetModuleFileName();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file[0], '/');
  EXPECT_NE(file.find("tests_base"), std::string::npos);  // statically linked into the test program
  std::string dir = GetModuleDirectory();
  // The directory keeps its closing slash, so a file name can be appended directly.
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(file.substr(0, dir.size()), dir);
}

TEST(QsFunctionsSystem, VariantArray) {
  // The bounds come in pairs, low and high for each dimension: 0 to 2 and 1 to 3. Dimensions are
  // numbered from 1 in the calls below.
  Variant v = CreateVarArray({0, 2, 1, 3}, varInteger);
  EXPECT_EQ(VarArrayDimCount(v), 2);
  EXPECT_EQ(VarArrayHighBound(v, 1), 2);
  EXPECT_EQ(VarArrayLowBound(v, 2), 1);
}
