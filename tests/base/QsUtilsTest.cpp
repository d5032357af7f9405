// Masks, the certificate host-name matcher, the simple semaphore and the
// text, charset and environment routines of QsUtils.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "TestSupport.h"
#include "base/QsCLRClasses.h"
#include "base/QsMask.h"
#include "base/QsUtils.h"

namespace {

struct MaskCase {
  const char* Name;
  const char* Mask;
  bool Matches;
};

// Expected values from python fnmatch.fnmatchcase on upper-cased texts.
const MaskCase FnmatchCases[] = {
    {"x.p.q", "*.p.q", true},
    {"y.x.p.q", "*.p.q", true},
    {"p.q", "*.p.q", false},
    {"X.P.Q", "*.p.q", true},
    {"Bx", "[a-c]x", true},
    {"bx", "[!a-c]x", false},
    {"dx", "[!a-c]x", true},
    {"aXbXc", "*x*x*", true},
    {"abcabd", "*abd", true},
    {"mississippi", "m*iss*ppi", true},
    {"mississippi", "m*iss*iss*x", false},
    {"mississippi", "m??s*i", true},
    {"", "*", true},
    {"", "?", false},
    {"a", "?", true},
    {"abc", "a*c", true},
    {"ac", "a*c", true},
    {"ab", "a*c", false},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*b", true},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*b", false},
    {"file.TXT", "*.txt", true},
    {"file.txt.bak", "*.txt", false},
    {"a-b", "[a-c]-[b]", true},
    {"ZZ", "[x-z][X-Z]", true},
    {"report_2024.csv", "report_20[0-9][0-9].*", true},
    {"report_20a4.csv", "report_20[0-9][0-9].*", false},
    {"abc", "abc", true},
    {"abcd", "abc", false},
    {"ab", "abc", false},
    {"x", "[!x]", false},
    {"y", "[!x]", true},
};

TEST(QsMask, AgreesWithFnmatch) {
  // The failing pair is printed, since one loop covers the whole table.
  for (const MaskCase& c : FnmatchCases)
    EXPECT_EQ(QsUtils::MatchesMask(c.Name, c.Mask), c.Matches) << c.Name << " ~ " << c.Mask;
}

TEST(QsMask, QuestionMarkAfterStarIsDropped) {
  // A '?' right after '*' is dropped, so "a*?b" behaves like "a*b" and the star may match nothing.
  // In "a?*b" the '?' counts and needs a character between a and b. This departs from fnmatch,
  // which is why these cases are not in the table above.
  EXPECT_TRUE(QsUtils::MatchesMask("ab", "a*?b"));
  EXPECT_FALSE(QsUtils::MatchesMask("ab", "a?*b"));
  EXPECT_TRUE(QsUtils::MatchesMask("", "*?"));
  TQsMask mask("*.example.com");
  EXPECT_TRUE(mask.Matches("a.b.example.com"));  // the general mask crosses dots
  // The dot after the star is literal, and this name has nothing in front of "example" to match
  // it.
  EXPECT_FALSE(mask.Matches("example.com"));
}

// Masks are parsed in the constructor, so building one is enough to get the error; an empty result
// means the mask was accepted.
std::string MaskError(const std::string& mask) {
  try {
    TQsMask m(mask);
  } catch (const Exception& e) {
    return e.Message;
  }
  return "";
}

TEST(QsMask, InvalidMasksReportThePosition) {
  // Positions count from 1. In "[]" the fault is the bracket at 2, where a set character is
  // expected; an unclosed "[abc" is reported at 5, one past its end.
  EXPECT_EQ(MaskError("[]"), "'[]' is an invalid mask at (2)");
  EXPECT_EQ(MaskError("[abc"), "'[abc' is an invalid mask at (5)");
  EXPECT_EQ(MaskError("[-a]"), "'[-a]' is an invalid mask at (2)");
  EXPECT_EQ(MaskError("ab[!]"), "'ab[!]' is an invalid mask at (5)");
  // Here the position is that of the dash, the third and last character, not one past the end.
  EXPECT_EQ(MaskError("[a-"), "'[a-' is an invalid mask at (3)");
  EXPECT_TRUE(QsUtils::MatchesMask("z", "[z-a]"));  // an empty range; the single z stays
  EXPECT_FALSE(QsUtils::MatchesMask("m", "[z-a]"));
  std::string thirty, thirtyOne;
  // Thirty stars are accepted and one more is refused, whether or not an "a" follows it. The
  // thirty pairs take 60 characters, the extra star is character 61, and the error names the
  // position after it, 62.
  for (int i = 0; i < 30; ++i) thirty += "*a";
  thirtyOne = thirty + "*a";
  EXPECT_EQ(MaskError(thirty), "");
  EXPECT_EQ(MaskError(thirtyOne), "'" + thirtyOne + "' is an invalid mask at (62)");
  EXPECT_EQ(MaskError(thirty + "*"), "'" + thirty + "*' is an invalid mask at (62)");
  // A mask at the limit still has to match: it needs at least thirty "a" characters and the stars
  // absorb the rest.
  EXPECT_TRUE(QsUtils::MatchesMask(std::string(60, 'a'), thirty));
}

struct HostCase {
  const char* Host;
  const char* Pattern;
  bool Matches;
};

TEST(CertificateHostName, FollowsRfc6125) {
  // A star works in the leftmost label alone and at most once there. It may stand for nothing
  // beside other characters, so "foo*" accepts "foo", but a bare star needs a non-empty label. At
  // least two labels must follow, so "*.com" is refused. Case and a trailing dot on the host are
  // ignored.
  const HostCase cases[] = {
      {"www.example.com", "www.example.com", true},
      {"WWW.Example.COM", "www.example.com", true},
      {"www.example.com.", "www.example.com", true},
      {"www.example.com", "*.example.com", true},
      {"a.b.example.com", "*.example.com", false},  // never across a dot
      {"example.com", "*.example.com", false},
      {".example.com", "*.example.com", false},
      {"anything.com", "*.com", false},
      {"host", "*", false},
      {"foo1.example.com", "foo*.example.com", true},
      {"foo.example.com", "foo*.example.com", true},
      {"bar.example.com", "foo*.example.com", false},
      {"web-eu.example.com", "*-eu.example.com", true},
      {"www.example.com", "www.*.com", false},
      {"a.example.com", "*.*.com", false},
      {"ab.example.com", "a*b*.example.com", false},
      {"xn--abc.example.com", "xn--*.example.com", false},
      {"xn--abc.example.com", "*.example.com", true},
      {"a.example.com", "?.example.com", false},
      {"?.example.com", "?.example.com", true},
      {"b.example.com", "[a-c].example.com", false},
      {"10.0.0.1", "*.0.0.1", false},
      {"10.0.0.1", "10.0.0.1", true},
      {"", "*.example.com", false},
  };
  // '?' and '[' are ordinary characters here, unlike in TQsMask, so "?.example.com" matches just
  // itself. An IP address must be equal to the pattern, and a star cannot complete a label that
  // starts with "xn--", though a whole-label star may cover one.
  for (const HostCase& c : cases)
    EXPECT_EQ(QsUtils::MatchesCertificateHostName(c.Host, c.Pattern), c.Matches) << c.Host << " ~ " << c.Pattern;
}

TEST(TSimpleSemaphore, ReentrantForOwnerExclusiveForOthers) {
  TSimpleSemaphore sem;
  ASSERT_TRUE(sem.WaitFor(0));
  // Two successful waits by the same thread need two Release calls before another thread can get
  // in.
  ASSERT_TRUE(sem.WaitFor(0));  // the owner takes it again
  std::atomic<int> result{-1};
  // Ownership goes by thread, so the refusal has to be tested from a second one; in this thread
  // the wait would succeed.
  std::thread other([&] { result = sem.WaitFor(0) ? 1 : 0; });
  other.join();
  EXPECT_EQ(result, 0);
  sem.Release();
  std::thread stillHeld([&] { result = sem.WaitFor(20) ? 1 : 0; });
  stillHeld.join();
  EXPECT_EQ(result, 0);  // released once of twice
  // Started while the semaphore is still held; the sleep gives it time to block, so the Release
  // below has to wake it. If it starts late, it finds the semaphore free and the result is the
  // same.
  std::thread waiter([&] {
    result = sem.WaitFor(5000) ? 1 : 0;
    // The waiter now owns the semaphore and must release it itself, or the last WaitFor(0) in the
    // main thread would fail.
    if (result == 1) sem.Release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sem.Release();
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(sem.WaitFor(0));
  sem.Release();
}

TEST(QsUtilsText, SplitToStrings) {
  std::vector<std::string> list{"old"};
  // The target list is emptied first, so "old" disappears, and empty pieces are dropped even
  // without trimming.
  QsUtils::SplitToStrings(&list, "a;;b", ';', false);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  // Trimming takes off spaces, tabs and line ends before the check for emptiness, so the blank
  // piece is dropped. The space inside "b c" stays.
  QsUtils::SplitToStrings(&list, " a \t; \r\n ;b c ;", ';', true);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b c"}));
  // Without trimming a piece of one space is not empty and is kept.
  QsUtils::SplitToStrings(&list, " a ; ", ';', false);
  EXPECT_EQ(list, (std::vector<std::string>{" a ", " "}));
  QsUtils::SplitToStrings(&list, "", ';', true);
  EXPECT_TRUE(list.empty());
  try {
    QsUtils::SplitToStrings(nullptr, "a", ';', true);
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seInvalidInputArgs);
  }
}

TEST(QsUtilsText, SmallRoutines) {
  // python: urllib.parse.quote('a b/é', safe='-._~')
  EXPECT_EQ(QsUtils::UrlEncode("a b/\xC3\xA9"), "a%20b%2F%C3%A9");
  // The letters, digits and "-._~" pass unchanged; the other punctuation is escaped, including
  // characters that some encoders leave alone.
  EXPECT_EQ(QsUtils::UrlEncode("AZaz09-._~!*'()"), "AZaz09-._~%21%2A%27%28%29");
  EXPECT_EQ(QsUtils::RemoveSpaces(" a b  c "), "abc");
  EXPECT_TRUE(QsUtils::IsLatinLetter('q'));
  EXPECT_FALSE(QsUtils::IsLatinLetter('1'));
  EXPECT_EQ(QsUtils::AngleBracket("id@host"), "<id@host>");
  // Text that is already bracketed is not wrapped twice, and empty text stays empty.
  EXPECT_EQ(QsUtils::AngleBracket("<id@host>"), "<id@host>");
  EXPECT_EQ(QsUtils::AngleBracket(""), "");
  // The text ends at the closing quote and the rest is dropped. Without a closing quote everything
  // after the opening one is returned, and text that does not begin with a quote is left as it is.
  EXPECT_EQ(QsUtils::UnquoteText("\"ab\"cd"), "ab");
  EXPECT_EQ(QsUtils::UnquoteText("\"abcd"), "abcd");
  EXPECT_EQ(QsUtils::UnquoteText("ab\"cd\""), "ab\"cd\"");
  // The set comes first, then the text and a start position. Positions count from 1, which leaves
  // 0 free to mean not found.
  EXPECT_EQ(QsUtils::FindCharOf(",;", "ab;c,d", 1), 3);
  EXPECT_EQ(QsUtils::FindCharOf(",;", "ab;c,d", 4), 5);
  EXPECT_EQ(QsUtils::FindCharOf("", "ab;c", 1), 0);
  EXPECT_EQ(QsUtils::FindCharOf("x", "ab;c", 1), 0);
  EXPECT_EQ(QsUtils::FindCharNotOf(" ", "  ab", 1), 3);
  // With an empty set any character qualifies, so the start position itself is returned.
  EXPECT_EQ(QsUtils::FindCharNotOf("", "  ab", 2), 2);
  EXPECT_EQ(QsUtils::FindCharNotOf(" ab", "  ab", 1), 0);
}

TEST(QsUtilsText, Charsets) {
  // Names are matched without regard to case, but punctuation matters: "ISO-8859-6" gives 28596
  // and "ISO_8859-6" gives 708, so hyphens and underscores must not be unified. Unknown and empty
  // names give 0.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"US-ASCII", 20127},  {"ansi_x3.4-1968", 20127}, {"csASCII", 20127},     {"korean", 949},
      {"ISO-2022-JP", 50220}, {"csISO2022JP", 50221},  {"latin1", 28591},      {"CP819", 28591},
      {"ISO-8859-6", 28596}, {"ISO_8859-6", 708},      {"arabic", 708},        {"ISO-8859-8-I", 38598},
      {"KOI8-R", 20866},    {"koi8-u", 21866},         {"UTF-16", 1200},       {"UTF-16LE", 1200},
      {"UTF-32LE", 12000},  {"UTF-16BE", 1201},        {"unicodeFFFE", 1201},  {"utf-8", 65001},
      {"UTF-7", 65000},     {"GBK", 936},              {"GB18030", 54936},     {"Big5", 950},
      {"Shift_JIS", 932},   {"EUC-JP", 20932},         {"EUC-KR", 51949},      {"windows-1250", 1250},
      {"Windows-1258", 1258}, {"DOS-720", 720},        {"ibm737", 737},        {"x-mac-cyrillic", 10007},
      {"x-EBCDIC-Germany", 20273}, {"x-iscii-de", 57002}, {"", 0},             {"no-such-set", 0},
  };
  for (const auto& [name, cp] : cases) EXPECT_EQ(QsUtils::GetCodePageByCharset(name), cp) << name;
}

TEST(QsUtilsText, EncodingByCharsetAndBase64Url) {
  EXPECT_EQ(QsUtils::GetEncodingByCharset(""), Encoding::Default());
  // An unknown charset falls back to the default encoding, not to null. Comparing pointers works
  // because the same shared object is returned.
  EXPECT_EQ(QsUtils::GetEncodingByCharset("no-such-set"), Encoding::Default());
  EXPECT_EQ(QsUtils::GetEncodingByCharset("utf-16"), Encoding::Unicode());
  EXPECT_EQ(QsUtils::GetEncodingByCharset("US-ASCII"), Encoding::ASCII());
  Encoding* latin1 = QsUtils::GetEncodingByCharset("latin1");
  ASSERT_NE(latin1, nullptr);
  // The single Latin-1 byte E9 comes back as two bytes, since strings here hold UTF-8.
  EXPECT_EQ(latin1->GetString(TBytes{0xE9}), "\xC3\xA9");
  // python: base64.urlsafe_b64encode(bytes([0xfb, 0xff, 0xbf, 0x01])).rstrip(b'=')
  EXPECT_EQ(QsUtils::Base64UrlEncode(TBytes{0xFB, 0xFF, 0xBF, 0x01}), "-_-_AQ");
  EXPECT_EQ(QsUtils::Base64UrlEncode(TBytes{}), "");
}

TEST(QsUtilsEnvironment, HomeAndTempFiles) {
  {
    TestSupport::TEnvScope home("HOME", "/tmp/qs-home");
    EXPECT_EQ(QsUtils::GetHomeDirectory(), "/tmp/qs-home");
    home.Set(nullptr);
    // With no home directory set the result is an empty string and not an exception.
    EXPECT_EQ(QsUtils::GetHomeDirectory(), "");
  }

  std::string a = QsUtils::GetTempFileName("/tmp");
  // A trailing slash on the directory is accepted.
  std::string b = QsUtils::GetTempFileName("/tmp/");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("/tmp/QVault", 0), 0u);
  // The file has been created, not just named, so the caller has to delete it.
  EXPECT_EQ(access(a.c_str(), F_OK), 0);
  unlink(a.c_str());
  unlink(b.c_str());
  EXPECT_THROW(QsUtils::GetTempFileName("/nonexistent-dir-qs"), EOSError);
}

}  // namespace
