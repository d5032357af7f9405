// Tests of the Firebird SQL dialect: keyword codes, clause order in the
// core's statement editors, comments and quoted identifiers, and the
// identifier rules.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "firebird/ZQNParser.h"

namespace {

// (code, text) of every lexeme of sql, blanks skipped.
std::vector<std::pair<int, std::string>> Lex(const std::string& sql, const TParserClass& cls,
                                             bool skipComments = true) {
  // Both skip flags are set before the first lexeme is read, so they hold for the whole text; with
  // skipComments false a comment comes back as a LexComment lexeme.
  std::unique_ptr<TParser> lexer = cls.Create(sql);
  lexer->SkipBlanks = true;
  lexer->SkipComments = skipComments;
  std::vector<std::pair<int, std::string>> result;
  // LexEnd stops the loop and is not stored, so the sizes the tests compare count real lexemes
  // only.
  for (int code = lexer->GetNextCode(); code != LexEnd; code = lexer->GetNextCode())
    result.emplace_back(code, lexer->Lexem());
  return result;
}

// The dialect's own words run from 1000 to 1025 without a gap, while DECLARE, SELECT, RETURNING
// and WITH have codes below 1000. The lower-case and mixed-case entries check that keywords match
// whatever their case.
TEST(ZQNParserTest, FirebirdKeywordsHaveTheirCodes) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"ALTER", 1000},   {"AUTODDL", 1001}, {"BATCH", 1002},    {"BLOCK", 1003},     {"CONNECT", 1004},
      {"CREATE", 1005},  {"DATABASE", 1006}, {"DECLARE", 107},  {"DIALECT", 1007},   {"DROP", 1008},
      {"FUNCTION", 1009}, {"GENERATOR", 1010}, {"GRANT", 1011}, {"NAMES", 1012},     {"PLAN", 1013},
      {"PROCEDURE", 1014}, {"RECONNECT", 1015}, {"RETAIN", 1016}, {"REVOKE", 1017},  {"ROWS", 1018},
      {"SCHEMA", 1019},  {"SQL", 1020},     {"START", 1021},    {"TERM", 1022},      {"TRIGGER", 1023},
      {"type", 1024},    {"first", 1025},   {"select", 147},    {"Returning", 143},  {"WITH", 156}};
  for (const auto& c : cases) {
    auto lexemes = Lex(c.first, TZQNParser::Class());
    ASSERT_EQ(lexemes.size(), 1u) << c.first;
    EXPECT_EQ(lexemes[0].first, c.second) << c.first;
  }
}

// The same text gives different codes by parser class: where the core class has no such keyword,
// the word falls back to a plain identifier.
TEST(ZQNParserTest, DeclareIsAKeywordOnlyInTheFirebirdDialect) {
  EXPECT_EQ(Lex("DECLARE", TZQNParser::Class())[0].first, lxDECLARE);
  EXPECT_EQ(Lex("DECLARE", TSQLParser::Class())[0].first, LexIdent);
  EXPECT_EQ(Lex("PLAN", TSQLParser::Class())[0].first, LexIdent);
}

TEST(ZQNParserTest, SelectWithFirstAndPlan) {
  // NATURAL has no keyword code, so inside the brackets it is an identifier just like the table
  // name t.
  auto lexemes = Lex("select first 10 * from t plan (t natural)", TZQNParser::Class());
  const std::vector<int> expected = {lxSELECT, lxFIRST, LexNumber, lxStar, lxFROM, LexIdent, lxPLAN,
                                     lxLeftBracket, LexIdent, LexIdent, lxRightBracket};
  ASSERT_EQ(lexemes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lexemes[i].first, expected[i]) << i;
  EXPECT_EQ(lexemes[2].second, "10");
}

TEST(ZQNParserTest, ExecuteBlockCommentsAndQuotedIdentifiers) {
  // The comments hold :c and :d, which look like parameters, and the quoted name holds a blank; it
  // must come back as one lexeme with its quotes kept.
  const std::string sql =
      "EXECUTE BLOCK (X INTEGER = ?) RETURNS (\"Y z\" INTEGER) AS -- line :c\n"
      "/* block :d */ BEGIN \"Y z\" = :X; SUSPEND; END";
  auto withComments = Lex(sql, TZQNParser::Class(), false);
  int comments = 0;
  bool quoted = false;
  for (const auto& l : withComments) {
    if (l.first == LexComment) ++comments;
    if (l.first == LexIdent && l.second == "\"Y z\"") quoted = true;
  }
  EXPECT_EQ(comments, 2);
  EXPECT_TRUE(quoted);
  auto lexemes = Lex(sql, TZQNParser::Class());
  EXPECT_EQ(lexemes[0].first, lxEXECUTE);
  EXPECT_EQ(lexemes[1].first, lxBLOCK);
  for (const auto& l : lexemes) EXPECT_NE(l.first, LexComment);
}

TEST(ZQNParserTest, ClauseOrderPlacesOrderByAfterPlanAndWhereBeforeIt) {
  const std::string sql = "SELECT * FROM T PLAN (T NATURAL)";
  const std::string ordered = JWParser::SetOrderBy(sql, "A", TZQNParser::Class());
  EXPECT_LT(ordered.find("PLAN"), ordered.find("ORDER BY A")) << ordered;
  // A missing WHERE would make find return npos, the largest value, so the comparison below also
  // fails when no condition was added.
  const std::string filtered = JWParser::AddWhere(sql, "A = 1", TZQNParser::Class(), true, "&");
  EXPECT_LT(filtered.find("WHERE"), filtered.find("PLAN")) << filtered;
  // Here the new WHERE has to go ahead of ROWS, not just ahead of the FOR UPDATE at the end.
  const std::string forUpdate = JWParser::AddWhere("SELECT * FROM T ROWS 5 FOR UPDATE", "B = 2",
                                                   TZQNParser::Class(), true, "&");
  EXPECT_LT(forUpdate.find("WHERE"), forUpdate.find("ROWS")) << forUpdate;
}

// Unquoted names are folded to upper case, abc to ABC, while a quoted name keeps its case and its
// quotes. The parser class is compared by address, so it must be the shared object.
TEST(ZQNParserTest, SQLInfoRules) {
  TZQNSQLInfo& info = ZQNParser::SharedSQLInfo();
  EXPECT_EQ(info.IdentCase(), icUpper);
  EXPECT_TRUE(info.DetectReturningSQLType());
  EXPECT_EQ(info.NormalizeName("abc"), "ABC");
  EXPECT_EQ(info.NormalizeName("\"abc\""), "\"abc\"");
  EXPECT_EQ(info.ParserClass, &TZQNParser::Class());
}

}  // namespace
