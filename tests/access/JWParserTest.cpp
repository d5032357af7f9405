// Tests of the table-driven lexer: lexeme codes and texts for the base and
// SQL dialects, options, positions, navigation, errors and dialect
// extension through own tables.
#include <gtest/gtest.h>

#include <thread>

#include "access/JWParser.h"
#include "TestDialect.h"

namespace {

// Checks the table-driven lexer by running short texts through it and comparing the lexemes it
// returns with expected pairs of code and text. A TParserClass acts as a factory: each test
// creates its own parser for one text, sets options before the first read and then pulls lexemes
// until LexEnd. The table of cases goes through Lex(), while the later tests drive the parser
// directly to observe backing up, positions, bracket counting and error messages. The last group
// works on TLexemList itself and on a derived dialect, including lookups from several threads in
// one shared table.
struct TLexeme {
  int Code;
  std::string Text;
  // Needed by EXPECT_EQ when it compares whole vectors of lexemes; both code and text must agree,
  // so a right code with wrongly cased text still fails.
  bool operator==(const TLexeme& o) const { return Code == o.Code && Text == o.Text; }
};

// Found by googletest through the namespace of TLexeme; a failed comparison then prints readable
// pairs instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const TLexeme& l) { return os << "(" << l.Code << ", \"" << l.Text << "\")"; }

// The member order is part of the contract, because the constants below fill the struct by
// position. All members are bool, so swapping two of them would still compile and silently change
// the cases.
struct TOptions {
  bool SkipBlanks = true;
  bool SkipComments = false;
  bool KeepQuotes = false;
  bool UpperKeywords = true;
};

// Runs a text to its end. The options are assigned between Create and the first GetNext, so they
// hold for every lexeme collected.
std::vector<TLexeme> Lex(const TParserClass& cls, const std::string& text, const TOptions& options = {}) {
  std::unique_ptr<TParser> parser = cls.Create(text);
  parser->SkipBlanks = options.SkipBlanks;
  parser->SkipComments = options.SkipComments;
  parser->KeepQuotes = options.KeepQuotes;
  parser->UpperKeywords = options.UpperKeywords;
  std::vector<TLexeme> result;
  std::string lexem;
  // The bound keeps a lexer that stops advancing from hanging the test: after 1000 lexemes the
  // loop ends and the comparison in the caller fails instead.
  for (int guard = 0; guard < 1000; ++guard) {
    const int code = parser->GetNext(lexem);
    if (code == LexEnd) {
      // Reaching the end must also clear the text, otherwise the last lexeme would seem to be
      // still there.
      EXPECT_EQ(lexem, "");
      break;
    }
    result.push_back({code, lexem});
  }
  return result;
}

// One row of the table. Name serves both as the failure message and, after its characters are
// replaced, as the suffix of the test name, so names must stay distinct after that replacement.
struct TLexCase {
  const char* Name;
  const TParserClass* Class;
  std::string Text;
  TOptions Options;
  std::vector<TLexeme> Expected;
};

// Baseline of the cases. Each of the four sets that follow differs from it in exactly one member,
// so a differing result can be put down to that option.
const TOptions Default;
const TOptions NoSkipBlanks{false, false, false, true};
const TOptions KeepQuotes{true, false, true, true};
const TOptions SkipComments{true, true, false, true};
const TOptions LowerKeywords{true, false, false, false};

class LexerCases : public ::testing::TestWithParam<TLexCase> {};

TEST_P(LexerCases, GivesCodesAndTexts) {
  const TLexCase& c = GetParam();
  EXPECT_EQ(Lex(*c.Class, c.Text, c.Options), c.Expected) << c.Name;
}

// Short names for the two dialects, so a table row can choose one with a single word.
const TParserClass* Base = &TParser::Class();
const TParserClass* SQL = &TSQLParser::Class();

INSTANTIATE_TEST_SUITE_P(
    Lexer, LexerCases,
    ::testing::Values(
        TLexCase{"empty", SQL, "", Default, {}},
        TLexCase{"blanks only", SQL, " \t\r\n  ", Default, {}},
        TLexCase{"blank lexeme", Base, "a  b", NoSkipBlanks, {{LexIdent, "a"}, {LexBlank, "  "}, {LexIdent, "b"}}},
        TLexCase{"trailing blanks kept as lexeme", SQL, "a \n", NoSkipBlanks, {{LexIdent, "a"}, {LexBlank, " \n"}}},
        TLexCase{"doubled quote splits a literal",
                 SQL,
                 "select Name from T where x='It''s'",
                 KeepQuotes,
                 {{lxSELECT, "SELECT"},
                  {LexIdent, "Name"},
                  {lxFROM, "FROM"},
                  {LexIdent, "T"},
                  {lxWHERE, "WHERE"},
                  {LexIdent, "x"},
                  {lxEqual, "="},
                  {LexString, "'It'"},
                  {LexString, "'s'"}}},
        TLexCase{"string without quotes", SQL, "'It''s'", Default, {{LexString, "It"}, {LexString, "s"}}},
        TLexCase{"unterminated string", SQL, "x = 'abc", KeepQuotes,
                 {{LexIdent, "x"}, {lxEqual, "="}, {LexString, "'abc"}}},
        TLexCase{"unterminated string, no quotes", SQL, "'abc", Default, {{LexString, "abc"}}},
        TLexCase{"empty string", SQL, "''", KeepQuotes, {{LexString, "''"}}},
        TLexCase{"line comment", SQL, "a--b\nc", Default, {{LexIdent, "a"}, {LexComment, "--b"}, {LexIdent, "c"}}},
        TLexCase{"line comment skipped", SQL, "a -- x ? :p\r\nc", SkipComments, {{LexIdent, "a"}, {LexIdent, "c"}}},
        TLexCase{"slash star slash", SQL, "/*/x", Default, {{LexComment, "/*/"}, {LexIdent, "x"}}},
        TLexCase{"unterminated block comment", SQL, "a /* b\n c", Default, {{LexIdent, "a"}, {LexComment, "/* b\n c"}}},
        TLexCase{"block comment skipped", SQL, "a/* ; ' */b", SkipComments, {{LexIdent, "a"}, {LexIdent, "b"}}},
        TLexCase{"base line comment is //", Base, "a//b\n--c", Default,
                 {{LexIdent, "a"}, {LexComment, "//b"}, {lxMinus, "-"}, {lxMinus, "-"}, {LexIdent, "c"}}},
        TLexCase{"SQL has no // comment", SQL, "a//b", Default,
                 {{LexIdent, "a"}, {lxSlash, "/"}, {lxSlash, "/"}, {LexIdent, "b"}}},
        TLexCase{"decimal number", SQL, "1.5", Default, {{LexNumber, "1.5"}}},
        TLexCase{"leading point", SQL, ".5", Default, {{lxDot, "."}, {LexNumber, "5"}}},
        TLexCase{"trailing point", SQL, "1.", Default, {{LexNumber, "1"}, {lxDot, "."}}},
        TLexCase{"no exponent, no sign", SQL, "-1e5", Default, {{LexSymbol, "-"}, {LexNumber, "1"}, {LexIdent, "e5"}}},
        TLexCase{"qualified name", SQL, "t.c1", Default, {{LexIdent, "t"}, {lxDot, "."}, {LexIdent, "c1"}}},
        TLexCase{"SQL # and $ are letters", SQL, "#tmp $x a$b", Default,
                 {{LexIdent, "#tmp"}, {LexIdent, "$x"}, {LexIdent, "a$b"}}},
        TLexCase{"base # is a symbol", Base, "#tmp", Default, {{lxHash, "#"}, {LexIdent, "tmp"}}},
        TLexCase{"quoted identifier never a keyword", SQL, "\"select\" \"a \"\"b\"", Default,
                 {{LexIdent, "\"select\""}, {LexIdent, "\"a \""}, {LexIdent, "\"b\""}}},
        TLexCase{"base double quote is a string quote", Base, "\"abc\" 'd'", Default,
                 {{LexString, "abc"}, {LexString, "d"}}},
        TLexCase{"not-equal is two symbols", SQL, "a<>b", Default,
                 {{LexIdent, "a"}, {LexSymbol, "<"}, {LexSymbol, ">"}, {LexIdent, "b"}}},
        TLexCase{"base symbols have codes", Base, "a<>b", Default,
                 {{LexIdent, "a"}, {lxLess, "<"}, {lxGreater, ">"}, {LexIdent, "b"}}},
        TLexCase{"lower-case keyword upper-cased", SQL, "select From", Default,
                 {{lxSELECT, "SELECT"}, {lxFROM, "FROM"}}},
        TLexCase{"keyword case kept", SQL, "select From", LowerKeywords, {{lxSELECT, "select"}, {lxFROM, "From"}}},
        TLexCase{"base keywords", Base, "a and not b Or c", Default,
                 {{LexIdent, "a"},
                  {lxBaseAND, "AND"},
                  {lxBaseNOT, "NOT"},
                  {LexIdent, "b"},
                  {lxBaseOR, "OR"},
                  {LexIdent, "c"}}},
        TLexCase{"NULL is no keyword", SQL, "is null", Default, {{lxIS, "IS"}, {LexIdent, "null"}}},
        TLexCase{"keyword prefix is an identifier", SQL, "selection fromx", Default,
                 {{LexIdent, "selection"}, {LexIdent, "fromx"}}},
        TLexCase{"letters above 127", SQL, "caf\xc3\xa9 = 1", Default,
                 {{LexIdent, "caf\xc3\xa9"}, {lxEqual, "="}, {LexNumber, "1"}}},
        TLexCase{"parameters",
                 SQL,
                 "where a = :p1 and b = ? and c=:\"Q\"",
                 Default,
                 {{lxWHERE, "WHERE"},
                  {LexIdent, "a"},
                  {lxEqual, "="},
                  {lxColon, ":"},
                  {LexIdent, "p1"},
                  {lxAND, "AND"},
                  {LexIdent, "b"},
                  {lxEqual, "="},
                  {lxQuestion, "?"},
                  {lxAND, "AND"},
                  {LexIdent, "c"},
                  {lxEqual, "="},
                  {lxColon, ":"},
                  {LexIdent, "\"Q\""}}},
        TLexCase{"operators",
                 SQL,
                 "a||b*(c+1)/2>=3,@x;[y]",
                 Default,
                 {{LexIdent, "a"},
                  {LexSymbol, "|"},
                  {LexSymbol, "|"},
                  {LexIdent, "b"},
                  {lxStar, "*"},
                  {lxLeftBracket, "("},
                  {LexIdent, "c"},
                  {LexSymbol, "+"},
                  {LexNumber, "1"},
                  {lxRightBracket, ")"},
                  {lxSlash, "/"},
                  {LexNumber, "2"},
                  {LexSymbol, ">"},
                  {lxEqual, "="},
                  {LexNumber, "3"},
                  {lxComma, ","},
                  {lxAt, "@"},
                  {LexIdent, "x"},
                  {lxSemicolon, ";"},
                  {LexSymbol, "["},
                  {LexIdent, "y"},
                  {LexSymbol, "]"}}}),
    [](const ::testing::TestParamInfo<TLexCase>& info) {
      // Test names may hold only letters, digits and underscores. For example, "base # is a
      // symbol" becomes "base___is_a_symbol".
      std::string name = info.param.Name;
      // The cast below is needed because isalnum is undefined for negative values, which a plain
      // char above 127 can have.
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Collects the parameter markers of a statement the way the command's scan
// does: "?" and ":" followed by a name, outside strings and comments.
std::vector<std::string> ParameterMarkers(const std::string& sql) {
  std::unique_ptr<TParser> parser = TSQLParser::Class().Create(sql);
  // Markers in comments vanish with the comments. Those in literals need no test of their own,
  // since a literal arrives as one LexString and its text is never examined.
  parser->SkipComments = true;
  parser->KeepQuotes = true;
  std::vector<std::string> markers;
  std::string lexem;
  int code;
  while ((code = parser->GetNext(lexem)) != LexEnd) {
    if (code == lxQuestion) {
      markers.push_back("?");
    } else if (code == lxColon) {
      // A colon alone proves nothing, so the next lexeme decides. An identifier or a code from 100
      // up is taken as the name; anything else is given back, so that in "::a" the second colon is
      // read again by the loop and yields ":a".
      const int next = parser->GetNext(lexem);
      if (next == LexIdent || next >= 100)
        markers.push_back(":" + lexem);
      else
        parser->Back();
    }
  }
  return markers;
}

TEST(Lexer, ParameterMarkersOutsideStringsAndComments) {
  // The line comment ends at the line feed, so scanning resumes at AND D. The markers inside the
  // two literals and the two comments disappear, which leaves three in the order of the text, the
  // quoted name with its quotes.
  EXPECT_EQ(ParameterMarkers("SELECT * FROM T WHERE A = ? AND B = :name AND C = '?:x' -- ? :y\n"
                             "AND D = /* :z ? */ :\"Quoted Name\" AND E = 'it''s ?'"),
            (std::vector<std::string>{"?", ":name", ":\"Quoted Name\""}));
}

TEST(Lexer, FirebirdExecuteBlockBody) {
  // Semicolons of the body are plain lexemes; strings and comments hide
  // theirs; the statement ends only at the end of the text.
  const std::string sql =
      "EXECUTE BLOCK (X INTEGER = :X) RETURNS (Y VARCHAR(10)) AS\n"
      "DECLARE V VARCHAR(10) = 'a;b';\n"
      "BEGIN\n"
      "  /* ; */ Y = V || ';'; -- ;\n"
      "  IF (X > 0) THEN Y = 'x'; SUSPEND;\n"
      "END";
  std::unique_ptr<TParser> parser = TSQLParser::Class().Create(sql);
  parser->SkipComments = true;
  std::string lexem;
  // Zero in first means that no lexeme has been seen yet, so only the first code read is stored
  // there.
  int semicolons = 0, code, first = 0, last = 0, lines = 0;
  while ((code = parser->GetNext(lexem)) != LexEnd) {
    if (first == 0) first = code;
    if (code == lxSemicolon) ++semicolons;
    last = code;
    // Taken after each lexeme, so it ends as the line of END. Lines count from 0, hence 5 for the
    // sixth line of the text.
    lines = static_cast<int>(parser->CurrLine());
  }
  EXPECT_EQ(first, lxEXECUTE);
  EXPECT_EQ(last, lxEND);
  // One semicolon ends the DECLARE line, one the assignment of V, one the assignment of 'x' and
  // one SUSPEND. Four more stand in literals and comments and must not be counted.
  EXPECT_EQ(semicolons, 4);
  EXPECT_EQ(lines, 5);
  EXPECT_EQ(ParameterMarkers(sql), (std::vector<std::string>{":X"}));
}

TEST(Lexer, UnknownSymbolMessage) {
  struct TCase {
    std::string Text;
    std::string Message;
  };
  // The text and the message with a zero byte are built with an explicit length and by appending a
  // char, because a plain C string would end at that byte.
  for (const TCase& c : {TCase{"a\fb", "Parser: The unknown symbol $0C  '\f'"},
                         TCase{std::string("a\0b", 3), std::string("Parser: The unknown symbol $00  '") + '\0' + "'"},
                         TCase{"x = \x1b", "Parser: The unknown symbol $1B  '\x1b'"}}) {
    std::unique_ptr<TParser> parser = TSQLParser::Class().Create(c.Text);
    std::string lexem;
    // Each text begins with a valid identifier, so the first read succeeds and the exception has
    // to come from a later one.
    EXPECT_EQ(parser->GetNext(lexem), LexIdent);
    try {
      while (parser->GetNext(lexem) != LexEnd) {
      }
      ADD_FAILURE() << "no exception for " << c.Text;
    } catch (const Exception& e) {
      // The message has a fixed head: two hex digits after the dollar sign, two blanks and an
      // opening quote at index 32. The offending character is therefore at index 33, which the
      // next check uses.
      EXPECT_EQ(e.Message, c.Message);
      // The position stays on the offending character.
      EXPECT_EQ(static_cast<unsigned char>(c.Text[static_cast<std::size_t>(parser->CurrPos())]),
                static_cast<unsigned char>(c.Message[33]));
    }
  }
  // Inside a string a control character is text.
  EXPECT_EQ(Lex(*SQL, "'a\fb'"), (std::vector<TLexeme>{{LexString, "a\fb"}}));
}

// ToLexem consumes the lexeme it finds. After Back the next read returns FROM once more, and
// reading then goes on normally with t and the end.
TEST(Lexer, BackRereadsTheLastLexeme) {
  std::unique_ptr<TParser> parser = TSQLParser::Class().Create("select a from t");
  EXPECT_EQ(parser->ToLexem(lxFROM), lxFROM);
  parser->Back();
  EXPECT_EQ(parser->GetNextCode(), lxFROM);
  EXPECT_EQ(parser->Lexem(), "FROM");
  EXPECT_EQ(parser->GetNextCode(), LexIdent);
  EXPECT_EQ(parser->GetNextCode(), LexEnd);
}

TEST(Lexer, PositionsLinesAndColumns) {
  std::unique_ptr<TParser> parser = TSQLParser::Class().Create("SELECT  A\r\n FROM\nT");
  EXPECT_EQ(parser->GetNextCode(), lxSELECT);
  EXPECT_EQ(parser->GetNextCode(), LexIdent);
  // SELECT takes positions 0 to 5, the blanks 6 and 7 and A position 8, so 9 characters have been
  // read. PrevPos and PrevPrevPos are the starts of the last two scans, blanks included, not the
  // starts of the lexemes.
  EXPECT_EQ(parser->CurrPos(), 9);   // characters read
  EXPECT_EQ(parser->PrevPos(), 6);   // the scan began right after SELECT
  EXPECT_EQ(parser->PrevPrevPos(), 0);
  EXPECT_EQ(parser->GetNextCode(), lxFROM);
  EXPECT_EQ(parser->CurrLine(), 1);
  EXPECT_EQ(parser->PrevLine(), 0);
  EXPECT_EQ(parser->CurrCol(), 5);
  EXPECT_EQ(parser->PrevPos(), 9);
  EXPECT_EQ(parser->PrevPrevPos(), 6);
  EXPECT_EQ(parser->GetNextCode(), LexIdent);
  EXPECT_EQ(parser->CurrLine(), 2);
  EXPECT_EQ(parser->PrevCol(), 5);  // the scan began after FROM on line 1
  EXPECT_EQ(parser->CurrCol(), 1);
  // Returns to the start of the text; line counting begins again at 0 too.
  parser->Reset();
  EXPECT_EQ(parser->GetNextCode(), lxSELECT);
  EXPECT_EQ(parser->CurrLine(), 0);
}

TEST(Lexer, ToLexemAndToOneOfLexemsCountBrackets) {
  struct TCase {
    std::string Text;
    std::vector<int> Codes;
    bool StopAtUnbalanced;
    int Expected;
    std::string Lexem;
  };
  // Codes inside brackets do not match: in "(with x) where" the WITH is passed over and WHERE is
  // returned. A closing bracket without a partner ends the search only if StopAtUnbalanced is set;
  // without it, the select behind that bracket is not accepted either and the scan runs to LexEnd
  // with an empty text.
  for (const TCase& c : {TCase{"(select 1) union select 2", {lxSELECT}, false, lxSELECT, "SELECT"},
                         TCase{"a ) select", {lxSELECT}, true, lxRightBracket, ")"},
                         TCase{"a ) select", {lxSELECT}, false, LexEnd, ""},
                         TCase{"(with x) where", {lxWITH, lxWHERE}, false, lxWHERE, "WHERE"},
                         TCase{"a b c", {lxWHERE}, false, LexEnd, ""}}) {
    std::unique_ptr<TParser> parser = TSQLParser::Class().Create(c.Text);
    EXPECT_EQ(parser->ToOneOfLexems(c.Codes, c.StopAtUnbalanced), c.Expected) << c.Text;
    EXPECT_EQ(parser->Lexem(), c.Lexem) << c.Text;
  }
  std::unique_ptr<TParser> parser = TSQLParser::Class().Create("f(a, b), c");
  // With bracket counting the comma between a and b is skipped and the one at index 7 is found, so
  // 8 characters are read. Without it the comma at index 3 matches and the position is 4.
  EXPECT_EQ(parser->ToLexem(lxComma, true), lxComma);
  EXPECT_EQ(parser->CurrPos(), 8);
  parser->Reset();
  EXPECT_EQ(parser->ToLexem(lxComma, false), lxComma);
  EXPECT_EQ(parser->CurrPos(), 4);
}

TEST(Lexer, SQLClassificationTests) {
  std::unique_ptr<TParser> created = TSQLParser::Class().Create("");
  // Create returns the base type, while the classification methods belong to TSQLParser. The
  // ASSERT stops the test before a null pointer could be used.
  auto* parser = dynamic_cast<TSQLParser*>(created.get());
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->CompareClauses(lxORDER, lxWHERE), 1);
  EXPECT_EQ(parser->CompareClauses(lxWHERE, lxORDER), -1);
  EXPECT_EQ(parser->CompareClauses(lxGROUP, lxGROUP), 0);
  // The value -2 stands apart from the three ordering results; lxFROM is a code that IsClauseLexem
  // rejects below.
  EXPECT_EQ(parser->CompareClauses(lxFROM, lxWHERE), -2);
  EXPECT_TRUE(parser->IsClauseLexem(lxClause122));
  EXPECT_FALSE(parser->IsClauseLexem(lxFROM));
  for (int code : {lxFULL, lxINNER, lxJOIN, lxLEFT, lxOUTER, lxRIGHT}) EXPECT_TRUE(parser->IsJoinLexem(code));
  EXPECT_FALSE(parser->IsJoinLexem(lxON));
  EXPECT_TRUE(parser->IsSelectModifier(lxALL));
  EXPECT_TRUE(parser->IsSelectModifier(lxDISTINCT));
  EXPECT_FALSE(parser->IsSelectModifier(lxSELECT));
  // The comparison is case-sensitive. NULL is no keyword in this dialect, so the lexer does not
  // upper-case it.
  EXPECT_TRUE(parser->IsNullLexem("NULL"));
  EXPECT_FALSE(parser->IsNullLexem("null"));
}

TEST(LexemList, SortedTableRejectsDuplicatesAndReindexes) {
  TLexemList list;
  // The keys are given unsorted on purpose: after filling, AS is at position 0, select at 1 and x
  // at 2.
  JWParser::FillLexemList(list, {{"select", 1}, {"AS", 2}, {"x", 3}});
  EXPECT_EQ(list.GetKey(0), "AS");
  EXPECT_EQ(list.MaxLength(), 6);
  ASSERT_NE(list.GetIndexItem(1), nullptr);
  // The index is looked up by key length and holds positions in the sorted table, not codes: x has
  // length 1 and position 2, while its code is 3.
  EXPECT_EQ(*list.GetIndexItem(1), std::vector<int>{2});
  // No key has 3 characters, and 7 lies beyond the longest key; both give null, so callers must
  // test the pointer before using it.
  EXPECT_EQ(list.GetIndexItem(3), nullptr);
  EXPECT_EQ(list.GetIndexItem(7), nullptr);
  try {
    // Case does not make keys differ: SELECT collides with the select filled in above.
    list.Add("SELECT", 9);
    ADD_FAILURE() << "duplicate accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "String \"SELECT\" is already in the list");
  }
  list.Add("LONGERWORD", 4);  // the index is dropped and rebuilt
  EXPECT_EQ(list.MaxLength(), 10);
  ASSERT_NE(list.GetIndexItem(10), nullptr);
}

TEST(Lexer, DerivedDialectInstallsItsTables) {
  // PLAN and DECLARE are keywords through the tables of the derived dialect, while first and
  // natural stay identifiers.
  EXPECT_EQ(Lex(TDialectParser::Class(), "select first 1 from t plan (t natural) declare"),
            (std::vector<TLexeme>{{lxSELECT, "SELECT"},
                                  {LexIdent, "first"},
                                  {LexNumber, "1"},
                                  {lxFROM, "FROM"},
                                  {LexIdent, "t"},
                                  {lxTestPLAN, "PLAN"},
                                  {lxLeftBracket, "("},
                                  {LexIdent, "t"},
                                  {LexIdent, "natural"},
                                  {lxRightBracket, ")"},
                                  {lxTestDECLARE, "DECLARE"}}));
  // The plain SQL dialect still reads the same word as an identifier, so the derived tables have
  // not leaked into it.
  EXPECT_EQ(Lex(*SQL, "declare"), (std::vector<TLexeme>{{LexIdent, "declare"}}));
}

TEST(LexemList, ConcurrentLookupsBuildTheIndexOnce) {
  // A fresh table whose index is built by whichever thread looks first.
  TLexemList table;
  JWParser::FillLexemList(table, {{"ALPHA", 1}, {"BETA", 2}, {"GAMMA", 3}, {"DELTA", 4}, {"PI", 5}});
  std::vector<std::thread> threads;
  // Atomic because all threads add to it; the result is checked only after they have been joined.
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Each thread has its own parser, so the table is the only lexer object they share.
      std::unique_ptr<TParser> parser = TSQLParser::Class().Create("alpha beta gamma delta pi omega");
      for (int i = 0; i < 200; ++i) {
        int hits = 0;
        // Starts count from 1: beta begins at index 6 of the text and is therefore passed as 7.
        // Its length is the distance to the next blank, 10 - 6 = 4.
        for (int start : {1, 7, 12, 18, 24}) {
          const std::size_t length = std::string("alpha beta gamma delta pi omega").find(' ', start - 1) - (start - 1);
          if (parser->FindLexemCode(start, static_cast<int>(length), table) >= 0) ++hits;
        }
        // omega must be missing although it has the same length as ALPHA, GAMMA and DELTA, so
        // finding the right length bucket is not enough.
        if (parser->FindLexemCode(27, 5, table) < 0) ++hits;
        // A round counts only if all five words were found and omega was not; 8 threads with 200
        // rounds each must give 1600.
        if (hits == 6) found.fetch_add(1);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(found.load(), 8 * 200);
}

}  // namespace
