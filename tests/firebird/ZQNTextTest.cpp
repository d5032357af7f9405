// Character-set table and text conversion: UTF-8 to UTF-16 with
// characters beyond the basic plane, malformed input, buffer limits, the
// client-text helpers, and a round trip of such text through a real server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FirebirdTestServer.h"
#include "ZQNRawClient.h"
#include "ZQNTestUtil.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNSQLDA.h"

// This file's own names: test files compile several to one translation unit.
namespace zqn_text_test {

namespace {

// "aü€😀" in UTF-8 (python: "aü€😀".encode()) and UTF-16 ("...".encode("utf-16-le")).
const char kMixedUtf8[] = "\x61\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";
const std::u16string kMixedUtf16 = u"\x0061\x00FC\x20AC\xD83D\xDE00";

std::u16string Decode(const std::string& bytes, int destBytes = 256, bool addNull = false, int* written = nullptr) {
  std::vector<WideChar> buffer(static_cast<std::size_t>(destBytes / 2 + 2), u'#');
  int n = ZQNCall::Utf8ToWide(bytes.data(), static_cast<int>(bytes.size()), buffer.data(), destBytes, addNull);
  if (written) *written = n;
  return std::u16string(buffer.data(), static_cast<std::size_t>(n / 2));
}

}  // namespace

TEST(ZQNText, CharsetTable) {
  std::uint16_t cp = 1;
  EXPECT_TRUE(ZQNCall::GetCharsetInfo(4, cp, true));
  EXPECT_EQ(cp, 65001);
  EXPECT_TRUE(ZQNCall::GetCharsetInfo(58, cp, true));
  EXPECT_EQ(cp, 1255);
  EXPECT_TRUE(ZQNCall::GetCharsetInfo(58, cp, false));
  EXPECT_EQ(cp, 20866);
  cp = 7;
  EXPECT_FALSE(ZQNCall::GetCharsetInfo(71, cp, true));
  EXPECT_FALSE(ZQNCall::GetCharsetInfo(-1, cp, true));
  EXPECT_EQ(cp, 7);
  for (int i = 0; i < ZQNCall::CharsetCount; ++i) EXPECT_EQ(ZQNCall::GDSCharsets[i].ID, i);
  EXPECT_STREQ(ZQNCall::GDSCharsets[70].Name, "BASE64 ");
  EXPECT_EQ(ZQNCall::GDSCharsets[69].BytesPerChar, 4);
}

TEST(ZQNText, Utf8ToWideDecodes) {
  struct Case {
    std::string Bytes;
    std::u16string Expected;
  } cases[] = {
      {"plain", u"plain"},
      {"\xC3\xBC\xE2\x82\xAC", u"\x00FC\x20AC"},  // 252 and 8364
      {kMixedUtf8, kMixedUtf16},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},  // U+10FFFF
      {"\xF0\x90\x80\x80", u"\xD800\xDC00"},  // U+10000
      {std::string("ab\0cd", 5), u"ab"},      // a zero byte ends the text
      {"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.Bytes), c.Expected) << c.Bytes;
}

TEST(ZQNText, Utf8ToWideRefusesMalformedInput) {
  struct Case {
    std::string Bytes;
    const char* Message;
  } cases[] = {
      {"a\xC3", "Utf8ToWs: Incomplete multibyte char"},
      {"\xE2\x82", "Utf8ToWs: Incomplete multibyte char"},
      {"\xF0\x9F\x98", "Utf8ToWs: Incomplete multibyte char"},
      {"\xC3\x41", "Utf8ToWs: Malformed trail byte"},
      {"\xE2\x41\xAC", "Utf8ToWs: Malformed trail byte or out of range char"},
      {"\xE2\x82\x41", "Utf8ToWs: Malformed trail byte"},
      {"\xF0\x9F\x41\x80", "Utf8ToWs: Malformed trail byte or out of range char"},
      {"\x80\x80", "Utf8ToWs: Malformed trail byte or out of range char"},
      {"\xF8\x88\x80\x80\x80", "Utf8ToWs: Malformed trail byte or out of range char"},
      {"\xF4\x90\x80\x80", "Utf8ToWs: Malformed trail byte or out of range char"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf([&] { Decode(c.Bytes); }), c.Message);
  WideChar out[4];
  EXPECT_EQ(MessageOf([&] { ZQNCall::Utf8ToWs(nullptr, 1, out, 8, false); }), "Utf8ToWs: Source is nil");
  EXPECT_EQ(MessageOf([&] { ZQNCall::Utf8ToWs("a", 1, nullptr, 8, false); }), "Utf8ToWs: Destination is nil");
  EXPECT_THROW(Decode("\xC3"), EAssertionFailed);
}

TEST(ZQNText, Utf8ToWideBufferLimits) {
  int written = 0;
  // Ten bytes, a terminator and six characters: four characters and the zero.
  std::u16string r = Decode("abcdef", 10, true, &written);
  EXPECT_EQ(written, 10);
  EXPECT_EQ(r, std::u16string(u"abcd\0", 5));
  // An odd size is used as the even size below it.
  r = Decode("abcdef", 5, false, &written);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(r, u"ab");
  // A surrogate pair is never split: it does not fit after "a" in 4 bytes.
  r = Decode("a\xF0\x9F\x98\x80", 4, false, &written);
  EXPECT_EQ(r, u"a");
  // With the terminator the pair is dropped whole.
  r = Decode("\xF0\x9F\x98\x80", 4, true, &written);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(r, std::u16string(u"\0", 1));
  r = Decode("\xF0\x9F\x98\x80", 6, true, &written);
  EXPECT_EQ(r, std::u16string(u"\xD83D\xDE00\0", 3));
}

TEST(ZQNText, EightBitAndUtf8Buffers) {
  char out[32];
  std::memset(out, '#', sizeof out);
  // The whole text with its terminator.
  EXPECT_EQ(ZQNCall::Utf8ToAnsiBuffer(kMixedUtf8, 10, out, 32), 11);
  EXPECT_STREQ(out, kMixedUtf8);
  // Cut to the room, never inside a character: "aü" (3 bytes) of 5 chars.
  EXPECT_EQ(ZQNCall::Utf8ToAnsiBuffer(kMixedUtf8, 10, out, 5), 4);
  EXPECT_STREQ(out, "a\xC3\xBC");
  std::string text;
  ZQNCall::Utf8ToAnsi(text, kMixedUtf8, 10);
  EXPECT_EQ(text, kMixedUtf8);

  // A text longer than the room writes exactly the room when characters end there.
  EXPECT_EQ(ZQNCall::AnsiToUtf8Buffer("abcdefgh", out, 5), 5);
  EXPECT_EQ(std::string(out, 5), "abcde");
  // ...and stops before a character that would be cut.
  EXPECT_EQ(ZQNCall::AnsiToUtf8Buffer(kMixedUtf8, out, 5), 3);
  EXPECT_EQ(ZQNCall::AnsiToUtf8Buffer(nullptr, out, 5), 0);
  EXPECT_EQ(ZQNCall::WideToUtf8Buffer(kMixedUtf16.c_str(), out, 32), 10);
  EXPECT_EQ(std::string(out, 10), kMixedUtf8);
  EXPECT_EQ(ZQNCall::WideToUtf8Buffer(kMixedUtf16.c_str(), out, 8), 6);  // the pair needs 4 bytes
  EXPECT_EQ(ZQNCall::WideToUtf8Buffer(nullptr, out, 8), 0);
}

TEST(ZQNText, ClientTextHelpers) {
  ZQNCall::TClientText plain = ZQNCall::StringToClientText("", false);
  EXPECT_STREQ(plain.c_str(), "");
  ZQNCall::TClientText utf8 = ZQNCall::StringToClientText(kMixedUtf8, true);
  EXPECT_STREQ(utf8.c_str(), kMixedUtf8);
  std::string text;
  ZQNCall::ClientBufferToString(text, kMixedUtf8, 3, true);
  EXPECT_EQ(text, "a\xC3\xBC");
  ZQNCall::ClientTextToString(text, nullptr, true);
  EXPECT_EQ(text, "");
  ZQNCall::ClientTextToString(text, kMixedUtf8, false);
  EXPECT_EQ(text, kMixedUtf8);
}

// A value with characters beyond the basic plane fetched from the server on
// a UTF8 attachment through a descriptor area, then decoded to UTF-16.
TEST(ZQNText, EmojiRoundTripThroughTheServer) {
  FIREBIRD_REQUIRE_SERVER();
  TGDS* gds = TGDSList::GetGDS("libfbclient.so");
  TRawAttachment att(gds);
  att.AttachTestDatabase();
  att.StartTransaction();
  std::string sql = std::string("SELECT CAST('") + kMixedUtf8 + "' AS VARCHAR(10) CHARACTER SET UTF8) AS \"T\xC3\xBC\" FROM RDB$DATABASE";
  ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
  isc_stmt_handle stmt = 0;
  gds->isc_dsql_alloc_statement2(sv, &att.Database, &stmt);
  gds->CheckStatus(sv);
  TSQLDA out(vtGDS, true);
  out.AllocSQLDA(1);
  gds->isc_dsql_prepare(sv, &att.Transaction, &stmt, static_cast<unsigned short>(sql.size()), sql.c_str(), 3,
                        out.GetXSQLDA());
  gds->CheckStatus(sv);
  ASSERT_EQ(out.GetSQLD(), 1);
  TSQLVARAccessor& v = out.Vars(0);
  EXPECT_EQ(v.GetSQLType(), 448);  // VARYING
  EXPECT_EQ(v.GetSQLSubType(), 4);  // UTF8
  EXPECT_EQ(v.GetSQLLen(), 40);
  EXPECT_EQ(v.GetAliasName(), "T\xC3\xBC");
  std::vector<char> data(static_cast<std::size_t>(v.GetSQLLen()) + 2);
  std::int16_t ind = 0;
  v.SetSQLData(data.data());
  v.SetSQLInd(&ind);
  v.SetSQLType(449);
  gds->isc_dsql_execute(sv, &att.Transaction, &stmt, 1, nullptr);
  gds->CheckStatus(sv);
  ASSERT_EQ(gds->isc_dsql_fetch(sv, &stmt, 1, out.GetXSQLDA()), 0);
  EXPECT_EQ(ind, 0);
  std::uint16_t length;
  std::memcpy(&length, data.data(), 2);
  ASSERT_EQ(length, 10);
  std::vector<WideChar> wide(16);
  int bytes = ZQNCall::Utf8ToWide(data.data() + 2, length, wide.data(), 32, false);
  EXPECT_EQ(std::u16string(wide.data(), static_cast<std::size_t>(bytes / 2)), kMixedUtf16);
  gds->isc_dsql_free_statement(sv, &stmt, 2);
}

}  // namespace zqn_text_test
