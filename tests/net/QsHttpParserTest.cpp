// The HTTP client's text routines: URL splitting, token lists, challenge
// parameters and form encoding (checked against Python's
// urllib.parse.quote_plus).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "base/QsFunctions.h"
#include "net/QsHttpParser.h"

namespace {

// Feeds literal inputs to the static routines of TQsHttpParser and compares each result with an
// exact expected text. Table rows are independent of one another, and their failure messages name
// the input, so one run reports every row that differs. PairsOf turns what ParseParams returns
// into plain ordered pairs that can be compared whole. The last test has no expected texts of its
// own: it writes its inputs as hex to a temporary file, lets a Python process encode them, and
// matches the printed lines to the inputs by position.
struct TUrlCase {
  const char* Url;
  // Keeps its colon; it is empty unless a slash follows that colon, so "name:rest" yields host
  // "name" and port ":rest", while "http:/x" has the protocol "http:".
  const char* Protocol;
  const char* User;
  const char* Password;
  const char* Host;
  // Keeps its leading colon, which tells an absent port ("") from an empty one (":", as for
  // "ht:"). The text after the colon need not be a number.
  const char* Port;
  // "/" when the URL names no path.
  const char* Path;
  // Split off after the last slash only when the path holds a dot somewhere: "/api/items" stays
  // whole in Path, while "/a.b/items" becomes "/a.b/" and "items".
  const char* Document;
  const char* Params;
  const char* Query;
  // Starts at the first '#', so a '?' behind it belongs to the fragment: "/p?q#f?g" gives "?q" and
  // "#f?g".
  const char* Fragment;
};

TEST(HttpParser, ParseURLSplitsEveryPart) {
  const TUrlCase cases[] = {
      {"https://u:p@h:8443/a/b.html;x=1?q=2#top", "https:", "u", "p", "h", ":8443", "/a/", "b.html", ";x=1", "?q=2",
       "#top"},
      {"http://h/api/items", "http:", "", "", "h", "", "/api/items", "", "", "", ""},
      {"http://h/a.b/items", "http:", "", "", "h", "", "/a.b/", "items", "", "", ""},
      {"http://h", "http:", "", "", "h", "", "/", "", "", "", ""},
      {"http://h/p?q#f?g", "http:", "", "", "h", "", "/p", "", "", "?q", "#f?g"},
      {"//h:81/x.y", "", "", "", "h", ":81", "/", "x.y", "", "", ""},
      {"example.com/index.html?a=b", "", "", "", "example.com", "", "/", "index.html", "", "?a=b", ""},
      {"name:rest", "", "", "", "name", ":rest", "/", "", "", "", ""},
      {"/only/path", "", "", "", "", "", "/only/path", "", "", "", ""},
      {"h/a b/c?x=1", "", "", "", "h", "", "/a b/c", "", "", "?x=1", ""},
      {"svn+ssh://user@host/repo", "svn+ssh:", "user", "", "host", "", "/repo", "", "", "", ""},
      // A bracketed IPv6 literal keeps its colons; the port follows it.
      {"http://[::1]:8080/x", "http:", "", "", "[::1]", ":8080", "/x", "", "", "", ""},
      {"http://[fe80::1]/", "http:", "", "", "[fe80::1]", "", "/", "", "", "", ""},
      // The user information ends at the last '@'.
      {"http://a@b:c@d.example/", "http:", "a@b", "c", "d.example", "", "/", "", "", "", ""},
      {"", "", "", "", "", "", "/", "", "", "", ""},
      {"ht:", "", "", "", "ht", ":", "/", "", "", "", ""},
      {"http:/x", "http:", "", "", "", "", "/x", "", "", "", ""},
  };
  for (const TUrlCase& c : cases) {
    SCOPED_TRACE(c.Url);
    // The "?" marks make a part that ParseURL leaves unassigned fail even where the expected text
    // is empty.
    std::string protocol = "?", user = "?", password = "?", host = "?", port = "?", path = "?", document = "?",
                params = "?", query = "?", fragment = "?";
    TQsHttpParser::ParseURL(c.Url, protocol, user, password, host, port, path, document, params, query, fragment);
    EXPECT_EQ(protocol, c.Protocol);
    EXPECT_EQ(user, c.User);
    EXPECT_EQ(password, c.Password);
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
    EXPECT_EQ(path, c.Path);
    EXPECT_EQ(document, c.Document);
    EXPECT_EQ(params, c.Params);
    EXPECT_EQ(query, c.Query);
    EXPECT_EQ(fragment, c.Fragment);
  }
}

// RFC 3986 section 5.4: every normal and abnormal example against its base
// (strict parsing: "http:g" stands alone), and the references a Location
// field carries.
TEST(HttpParser, ResolveReferenceFollowsRFC3986) {
  // A relative path replaces what follows the base's last slash, then dot segments are resolved:
  // "../g" on "/b/c/d;p" becomes "/b/c/../g" and so "/b/g". Surplus ".." steps stop at the root,
  // and dots inside a query or fragment stay as they are. An empty segment as in "/a//b" survives,
  // and an absolute reference comes back with its letter case unchanged.
  const struct {
    const char* Base;
    const char* Reference;
    const char* Target;
  } cases[] = {
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
      {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
      {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g#s/./x"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://a/b/c/d;p?q", "http:g", "http:g"},
      // Location values.
      {"http://h:8080/a/b", "final", "http://h:8080/a/final"},
      {"http://h:8080/a/b?old=1", "?x=1", "http://h:8080/a/b?x=1"},
      {"http://h:8080/a/b", "/a//b", "http://h:8080/a//b"},
      {"http://h:8080", "next", "http://h:8080/next"},
      {"https://h/a/b", "//other:81/p?q", "https://other:81/p?q"},
      {"http://h/a/b", "HTTPS://Other/X", "HTTPS://Other/X"},
      {"http://[::1]:81/a/b", "c", "http://[::1]:81/a/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TQsHttpParser::ResolveReference(c.Base, c.Reference), c.Target) << c.Base << " + " << c.Reference;
  }
}

// Positions in GetToken count from 1. Position 0, one past the end and an empty element all give
// "", so the result alone can't tell them apart.
TEST(HttpParser, TokensAndFields) {
  EXPECT_EQ(TQsHttpParser::GetToken("a,b,c", ',', 1), "a");
  EXPECT_EQ(TQsHttpParser::GetToken("a,b,c", ',', 2), "b");
  EXPECT_EQ(TQsHttpParser::GetToken("a,b,c", ',', 3), "c");
  EXPECT_EQ(TQsHttpParser::GetToken("a,b,c", ',', 4), "");
  EXPECT_EQ(TQsHttpParser::GetToken("a,b,c", ',', 0), "");
  EXPECT_EQ(TQsHttpParser::GetToken("a,,c", ',', 2), "");
  EXPECT_EQ(TQsHttpParser::GetToken("", ',', 1), "");
  // The count is the number of separators plus one, except that an empty text has no tokens: ","
  // counts as two.
  EXPECT_EQ(TQsHttpParser::CountTokens("", ','), 0);
  EXPECT_EQ(TQsHttpParser::CountTokens("a", ','), 1);
  EXPECT_EQ(TQsHttpParser::CountTokens("a,b,c", ','), 3);
  EXPECT_EQ(TQsHttpParser::CountTokens(",", ','), 2);

  using V = std::vector<std::string>;
  // Split trims each element and keeps an empty one in the middle, but drops a blank last one:
  // "a,b, " gives two elements.
  EXPECT_EQ(TQsHttpParser::Split(" a , b ,c", ','), (V{"a", "b", "c"}));
  EXPECT_EQ(TQsHttpParser::Split("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(TQsHttpParser::Split("a,b, ", ','), (V{"a", "b"}));
  EXPECT_EQ(TQsHttpParser::Split("", ','), V{});
  EXPECT_EQ(TQsHttpParser::Split("a;b", ';'), (V{"a", "b"}));

  // Whole elements are compared, without regard to case or surrounding blanks, so "close" is not
  // found in "closed". An empty name matches nothing, even after a trailing comma.
  EXPECT_TRUE(TQsHttpParser::ContainsToken("keep-alive", "Upgrade, Keep-Alive"));
  EXPECT_TRUE(TQsHttpParser::ContainsToken("chunked", " chunked "));
  EXPECT_FALSE(TQsHttpParser::ContainsToken("close", "closed, keep-alive"));
  EXPECT_FALSE(TQsHttpParser::ContainsToken("", "a,"));
  EXPECT_FALSE(TQsHttpParser::ContainsToken("a", ""));

  // The first colon divides the line, so later ones stay in the value. Without a colon the whole
  // line is the name.
  const struct {
    const char* Line;
    const char* Name;
    const char* Value;
  } lines[] = {{"Content-Type:  text/html ", "Content-Type", "text/html"},
               {"NoColon", "NoColon", ""},
               {"A: b: c", "A", "b: c"},
               {":x", "", "x"},
               {"", "", ""}};
  for (const auto& l : lines) {
    std::string name = "?", value = "?";
    TQsHttpParser::SplitHeaderLine(l.Line, name, value);
    EXPECT_EQ(name, l.Name) << l.Line;
    EXPECT_EQ(value, l.Value) << l.Line;
  }
  EXPECT_EQ(TQsHttpParser::Trim(" \t x y \r\n"), "x y");
}

// The name matches without regard to case, and only the first match changes. An empty new value
// removes the element; a name not found is appended after ", ", or leaves the list alone if the
// new value is empty. Replacing keeps the spacing around the element, whereas removing from the
// middle takes the blanks on both sides and one comma along: "a, close, b" becomes "a,b".
TEST(HttpParser, SetTokenEditsTheFirstMatch) {
  const struct {
    const char* List;
    const char* Name;
    const char* NewValue;
    const char* Expected;
  } cases[] = {
      {"close", "close", "", ""},
      {"", "keep-alive", "keep-alive", "keep-alive"},
      {"", "close", "", ""},
      {"Upgrade", "keep-alive", "keep-alive", "Upgrade, keep-alive"},
      {"Upgrade", "close", "", "Upgrade"},
      {"close", "CLOSE", "keep-alive", "keep-alive"},
      {"close, keep-alive", "close", "", "keep-alive"},
      {"close, Upgrade", "close", "keep-alive", "keep-alive, Upgrade"},
      {"Upgrade, close", "close", "keep-alive", "Upgrade, keep-alive"},
      {"Upgrade, close", "Close", "", "Upgrade"},
      {"a, close, b", "close", "x", "a, x, b"},
      {"a, close, b", "close", "", "a,b"},
      // Without a space after the comma the next element stays whole.
      {"a,close,b", "close", "", "a,b"},
      {"close,b", "close", "", "b"},
      {"close, close", "close", "keep-alive", "keep-alive, close"},
      {"a,b", "c", "", "a,b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQsHttpParser::SetToken(c.List, c.Name, c.NewValue), c.Expected)
        << c.List << " / " << c.Name << " / " << c.NewValue;
}

using TPairs = std::vector<std::pair<std::string, std::string>>;

// Reads by index rather than by name, so that order and repeated names show in the comparison.
TPairs PairsOf(const std::string& text) {
  auto list = TQsHttpParser::ParseParams(text);
  TPairs pairs;
  for (int i = 0; i < list->GetCount(); ++i) pairs.emplace_back(list->GetKey(i), list->GetValueAt(i));
  return pairs;
}

// Commas separate the parameters except inside quotes, and a surrounding pair of braces is dropped
// together with the blanks around it.
TEST(HttpParser, ParseParams) {
  EXPECT_EQ(PairsOf("{a=1, b=\"x,y\"}"), (TPairs{{"a", "1"}, {"b", "x,y"}}));
  EXPECT_EQ(PairsOf(" \t{ a=1 }\r\n"), (TPairs{{"a", "1"}}));
  EXPECT_EQ(PairsOf("realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\""),
            (TPairs{{"realm", "r"}, {"qop", "auth,auth-int"}, {"nonce", "n"}}));
  // A colon may stand in for '=' between name and value; inside quotes both are ordinary
  // characters.
  EXPECT_EQ(PairsOf("x=\"a=b:c\",\n\ty: \"v\""), (TPairs{{"x", "a=b:c"}, {"y", "v"}}));
  EXPECT_EQ(PairsOf("\"quoted name\"=v, flag"), (TPairs{{"quoted name", "v"}, {"flag", ""}}));
  EXPECT_EQ(PairsOf(",, a=1,"), (TPairs{{"a", "1"}}));
  // An element without a name is dropped. Only the first '=' divides, so the second one in "a=="
  // is the value.
  EXPECT_EQ(PairsOf("=v, a=="), (TPairs{{"a", "="}}));
  // A quote that is never closed runs to the end of the text: it takes in the comma and "b=2", and
  // the quote mark stays in the value.
  EXPECT_EQ(PairsOf("a=\"x, b=2"), (TPairs{{"a", "\"x, b=2"}}));
  EXPECT_EQ(PairsOf(""), TPairs{});
  EXPECT_EQ(PairsOf("{}"), TPairs{});
  // A lone opening brace is not half of a pair, so it is read as a name.
  EXPECT_EQ(PairsOf("{"), (TPairs{{"{", ""}}));

  // Names differing only in case are both kept, and the lookup returns the first.
  auto dup = TQsHttpParser::ParseParams("a=1, A=2");
  EXPECT_EQ(dup->GetCount(), 2);
  EXPECT_EQ(dup->GetValue("a"), "1");
}

// Encoding goes byte by byte with uppercase hex digits, so a two-byte UTF-8 character becomes two
// escapes.
TEST(HttpParser, UrlEncodeExamples) {
  EXPECT_EQ(TQsHttpParser::UrlEncode("a b"), "a+b");
  EXPECT_EQ(TQsHttpParser::UrlEncode("/"), "%2F");
  EXPECT_EQ(TQsHttpParser::UrlEncode("?"), "%3F");
  EXPECT_EQ(TQsHttpParser::UrlEncode("\xC3\xBC"), "%C3%BC");
  EXPECT_EQ(TQsHttpParser::UrlEncode("~"), "%7E");
  EXPECT_EQ(TQsHttpParser::UrlEncode("A-z_0.9*"), "A-z_0.9*");
  // The explicit length keeps the NUL, which would otherwise end the literal. A real '+' must be
  // escaped because a bare one stands for a space.
  EXPECT_EQ(TQsHttpParser::UrlEncode(std::string("\0+", 2)), "%00%2B");
  int safe = 0;
  for (int c = 0; c < 256; ++c) safe += TQsHttpParser::IsSafeChar(static_cast<char>(c));
  // 26 uppercase and 26 lowercase letters, 10 digits and the four characters "-", "_", "." and "*"
  // make 66; the total catches an extra safe byte that no example above names.
  EXPECT_EQ(safe, 66);
}

// Python's quote_plus with safe='*' leaves the same characters alone as
// UrlEncode, apart from '~' (unreserved there, %7E here; see above), so
// the texts below hold no '~'.
TEST(HttpParser, UrlEncodeMatchesPythonQuotePlus) {
  std::vector<std::string> texts = {"",
                                    "plain",
                                    "a b&c=d",
                                    "100% sure?",
                                    "\xC3\xBC\xC3\xB6\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                    "J\xC3\xA4s\xC3\xB8n Doe",
                                    "line\r\nbreak\t",
                                    "*-._ !\"#$'()+,/:;<>@[\\]^`{|}",
                                    std::string("\0\x01\x7F\x80\xFF", 5)};
  // The fixed seed gives the same texts on every run, so a failure can be repeated. Lengths run
  // from 0 to 23.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string s(rng() % 24, '\0');
    for (char& c : s) {
      do c = static_cast<char>(rng() & 0xFF);
      while (c == '~');
    }
    texts.push_back(s);
  }
  // A writable array, because mkstemp replaces the X's in place with the name it chose.
  char name[] = "/tmp/urlencodeXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The descriptor served only to create the file; the stream below opens it again by name.
  close(fd);
  {
    // The inner block ends the stream's life, which flushes and closes the file before Python
    // reads it.
    std::ofstream out(name);
    // Hex keeps NUL, CR and LF inside a text from breaking the one-line-per-text format; an empty
    // text becomes an empty line.
    for (const std::string& t : texts) out << QsFunctions::BytesToHex(t.data(), t.size()) << "\n";
  }
  // The line break after the import is needed, as Python allows no "for" statement behind a
  // semicolon. The script uses double quotes only, since the shell's single quotes enclose it.
  std::string command = std::string("/usr/bin/python3 -c 'import sys, urllib.parse\n"
                                    "for l in open(sys.argv[1]): print(urllib.parse.quote_plus(bytes.fromhex(l.strip()), safe=\"*\"))' ") +
                        name;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // Reads to the end of the output before pclose, so the child is never stuck on a full pipe.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // Waits for the child, so the file can be removed afterwards. A missing interpreter shows up
  // here as a nonzero status, because popen itself only has to start the shell.
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(name);
  std::vector<std::string> expected;
  // Empty lines are kept, as they are the answers to empty texts and hold the later positions in
  // step.
  for (std::size_t begin = 0, end; (end = output.find('\n', begin)) != std::string::npos; begin = end + 1)
    expected.push_back(output.substr(begin, end - begin));
  // Stops the test on a mismatch, because the loop below indexes both vectors with the same
  // counter.
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(TQsHttpParser::UrlEncode(texts[i]), expected[i]) << QsFunctions::BytesToHex(texts[i].data(), texts[i].size());
}

}  // namespace
