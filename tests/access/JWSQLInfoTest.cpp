// Tests of the SQL dialect rules: quoting (including crafted names),
// quote-needed tests, normalising and splitting dotted names, name lists.
#include <gtest/gtest.h>

#include "access/JWSQLInfo.h"

namespace {

// Lets a test choose the identifier case. The quote characters stay those of the base class, so
// expected values in the case tests use double quotes.
class TCaseSQLInfo : public TSQLInfo {
 public:
  TCaseSQLInfo(TIdentCase identCase) : TSQLInfo(&TSQLParser::Class()), Case(identCase) {}
  TIdentCase IdentCase() const override { return Case; }

 private:
  TIdentCase Case;
};

// Opening and closing quote differ here, unlike in the base dialect, so a mix-up of the two would
// show.
class TBracketSQLInfo : public TSQLInfo {
 public:
  TBracketSQLInfo() : TSQLInfo(nullptr) {}
  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
};

TEST(SQLInfo, QuotedAndUnquoted) {
  TSQLInfo info(nullptr);
  // One character cannot serve as both opening and closing quote, so a quoted name has at least
  // two.
  EXPECT_FALSE(info.IsQuoted("\""));
  EXPECT_TRUE(info.IsQuoted("\"\""));
  EXPECT_EQ(info.Unquote("\"\""), "");
  EXPECT_EQ(info.Unquote("\"My Table\""), "My Table");
  EXPECT_EQ(info.Unquote("plain"), "plain");
  // A name that is already quoted comes back unchanged, so quoting twice does not add a second
  // pair.
  EXPECT_EQ(info.QuoteName("\"abc\""), "\"abc\"");
  EXPECT_EQ(info.QuoteName("abc"), "\"abc\"");
  EXPECT_EQ(TSQLInfo::QuoteString("O'Hara"), "'O''Hara'");
  // The closing character inside a name is doubled, or it would end the name early.
  EXPECT_EQ(info.Quote("a]b", '[', ']'), "[a]]b]");
  // Quotedness is judged by the dialect's own characters.
  EXPECT_EQ(info.Quote("\"x\"", '[', ']'), "\"x\"");
  TBracketSQLInfo brackets;
  EXPECT_TRUE(brackets.IsQuoted("[a]]b]"));
  EXPECT_EQ(brackets.Unquote("[a]]b]"), "a]b");
  // The single ] after a closes the name there, so the text is not one quoted name although it
  // starts and ends with brackets.
  EXPECT_FALSE(brackets.IsQuoted("[a]b]"));
}

TEST(SQLInfo, CraftedNamesStayOneIdentifier) {
  TSQLInfo info(nullptr);
  // Each pair holds the raw name and its quoted form. Three quote characters become eight: each is
  // doubled to make six, plus the outer pair. They are not taken as already quoted, because the
  // middle one stands undoubled.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"\"\"\"", "\"\"\"\"\"\"\"\""},
      {"x\" OR \"1\"=\"1", "\"x\"\" OR \"\"1\"\"=\"\"1\""},
      {"\"a\" or \"b\"", "\"\"\"a\"\" or \"\"b\"\"\""},
      {"T\"; DROP TABLE U; --", "\"T\"\"; DROP TABLE U; --\""},
  };
  for (const auto& c : cases) {
    const std::string quoted = info.QuoteName(c.first);
    EXPECT_EQ(quoted, c.second) << c.first;
    // The round trip holds because no input here counts as quoted already; such a name would pass
    // through QuoteName unchanged and then lose its quotes.
    EXPECT_EQ(info.Unquote(quoted), c.first);
    EXPECT_TRUE(info.IsQuoted(quoted));
    // The lexer reads the quoted name back as one identifier, with the
    // doubled quotes as consecutive quoted parts inside the same text.
    std::unique_ptr<TParser> lexer = TSQLParser::Class().Create("SELECT " + quoted + " FROM T");
    std::string text, joined;
    EXPECT_EQ(lexer->GetNext(text), lxSELECT);
    // Declared outside the loop because the token that ends the loop is checked afterwards.
    int code;
    while ((code = lexer->GetNext(text)) == LexIdent) joined += text;
    EXPECT_EQ(joined, quoted);
    // Had a quote inside the name ended it early, the loop would have stopped at a leftover such
    // as OR or the semicolon instead of FROM.
    EXPECT_EQ(code, lxFROM) << quoted;
  }
}

TEST(SQLInfo, QuotesNeeded) {
  struct TCase {
    std::string Name;
    // Expected answer for each identifier case; Mixed serves both the case-insensitive and the
    // case-sensitive mixed dialect.
    bool Upper, Lower, Mixed;
  };
  // A1 is already in upper case, so only the lower-case dialect needs quotes to keep it. Digits, _
  // and $ are fine after a leading letter but force quotes in first place.
  for (const TCase& c : {TCase{"", false, false, false}, TCase{"A1", false, true, false},
                         TCase{"a1", true, false, false}, TCase{"1A", true, true, true},
                         TCase{"_A", true, true, true}, TCase{"$A", true, true, true},
                         TCase{"A_$9", false, true, false}, TCase{"A B", true, true, true},
                         TCase{"A#", true, true, true}, TCase{"caf\xc3\xa9", true, true, true},
                         TCase{"\"A\"", true, true, true}}) {
    EXPECT_EQ(TCaseSQLInfo(icUpper).QuotesNeeded(c.Name), c.Upper) << c.Name;
    EXPECT_EQ(TCaseSQLInfo(icLower).QuotesNeeded(c.Name), c.Lower) << c.Name;
    EXPECT_EQ(TCaseSQLInfo(icMixed).QuotesNeeded(c.Name), c.Mixed) << c.Name;
    EXPECT_EQ(TCaseSQLInfo(icMixedCaseSensitive).QuotesNeeded(c.Name), c.Mixed) << c.Name;
  }
}

TEST(SQLInfo, NormalizeName) {
  struct TCase {
    TIdentCase Case;
    std::string Name;
    // UnQuote alone strips quotes even where the name needs them. With both flags set, quotes stay
    // only where needed: under icUpper abc keeps them, since it would otherwise turn into ABC,
    // while ABC goes without.
    bool QuoteNames, UnQuote;
    std::string Expected;
  };
  for (const TCase& c : {
           TCase{icUpper, "abc.def", false, false, "ABC.DEF"},
           TCase{icUpper, "\"abc\".def", false, false, "\"abc\".DEF"},
           TCase{icUpper, "\"abc\".def", false, true, "abc.DEF"},
           TCase{icLower, "ABC.\"Def\"", false, false, "abc.\"Def\""},
           TCase{icMixed, "my table", false, false, "\"my table\""},
           TCase{icMixed, "abc", true, false, "\"abc\""},
           TCase{icUpper, "abc", true, true, "\"abc\""},
           TCase{icUpper, "ABC", true, true, "ABC"},
           TCase{icUpper, "", false, false, ""},
           // A quoted part holding a doubled quote and a dot is one part.
           TCase{icUpper, "\"a\"\".b\".c", false, false, "\"a\"\".b\".C"},
           TCase{icUpper, "\"a\"\".b\".c", false, true, "a\".b.C"},
           TCase{icUpper, "\"a\"\".b\".c", true, true, "\"a\"\".b\".\"c\""},
           TCase{icMixed, "s.\"x.y\".t", false, false, "s.\"x.y\".t"},
       }) {
    EXPECT_EQ(TCaseSQLInfo(c.Case).NormalizeName(c.Name, c.QuoteNames, c.UnQuote), c.Expected) << c.Name;
  }
}

TEST(SQLInfo, SplitObjectName) {
  TSQLInfo info(nullptr);
  struct TCase {
    std::string Name;
    std::string Object, Schema, Catalog;
  };
  // Parts are assigned from the right, so in A.B.C.D the leading A is dropped. Quotes stay on the
  // parts, and a dot inside them does not split.
  for (const TCase& c : {TCase{"A.B.C.D", "D", "C", "B"}, TCase{"\"x.y\".T", "T", "\"x.y\"", ""},
                         TCase{"T", "T", "", ""}, TCase{"\"a\"\".b\".c", "c", "\"a\"\".b\"", ""},
                         TCase{"S.\"My.Table\"", "\"My.Table\"", "S", ""}, TCase{"", "", "", ""}}) {
    TSQLObjectInfo parts;
    // Filled beforehand to prove that the call clears a field it has no part for.
    parts.Extra = "stale";
    info.SplitObjectName(c.Name, parts);
    EXPECT_EQ(parts.Name, c.Object) << c.Name;
    EXPECT_EQ(parts.Schema, c.Schema) << c.Name;
    EXPECT_EQ(parts.Catalog, c.Catalog) << c.Name;
    EXPECT_EQ(parts.Extra, "");
  }
}

TEST(SQLInfo, NameLists) {
  TSQLInfo info(nullptr);
  std::vector<std::string> names;
  // Both separators work in one list, blanks around a name are trimmed and the empty item between
  // the two semicolons is dropped.
  info.NamesFromList(" a , b;;c ", names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  // Separators inside a quoted name belong to the name.
  info.NamesFromList("\"a,b\"; c", names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"\"a,b\"", "c"}));
  // The list still holds the names of the previous call, so this also shows that old content is
  // replaced. The item "" leaves no entry.
  info.NamesFromList("\"a,b\"; c ,\"\"", names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"a,b", "c"}));
  TCaseSQLInfo upper(icUpper);
  // Unquoting also applies the dialect's case: x becomes X, while the quoted y keeps its own.
  upper.NamesFromList("x, \"y\"", names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"X", "y"}));
  // With the flag set, only b c gains quotes: a needs none and "D" already has them.
  EXPECT_EQ(info.NamesToList({"a", "b c", "\"D\""}, true, ", "), "a, \"b c\", \"D\"");
  EXPECT_EQ(info.NamesToList({"a", "b c"}, false, ";"), "a;b c");
}

TEST(SQLInfo, DefaultInstanceAndAnswers) {
  TSQLInfo& info = DefaultSQLInfo();
  EXPECT_EQ(info.ParserClass, nullptr);
  EXPECT_EQ(info.LeftQuote(), '"');
  EXPECT_EQ(info.RightQuote(), '"');
  EXPECT_EQ(info.IdentCase(), icMixed);
  EXPECT_EQ(info.ParamPrefix(), ':');
  EXPECT_TRUE(info.ParamQuoteAllowed());
  EXPECT_TRUE(info.TableAliasAsAllowed());
  EXPECT_FALSE(info.SkipOnlyKeyword());
  EXPECT_FALSE(info.DetectReturningSQLType());
  EXPECT_FALSE(info.IsCursorSQLType(lxSELECT));
  std::unique_ptr<TSQLInfo> created = TSQLInfo::Class().Create(&TSQLParser::Class());
  EXPECT_EQ(created->ParserClass, &TSQLParser::Class());
}

}  // namespace
