// Tests of the ODBC escape processor: the escape grammar (clause kinds,
// nesting, argument splitting, type names), the generic, Firebird and
// InterBase renderings as texts, every Firebird rendering executed on the
// Firebird 3 test server with hand-computed results, and escapes sent
// through the driver manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/JWParser.h"
#include "driver/ODBC_SQLRewrite.h"
#include "firebird/ZQNConnectionString.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNParser.h"
#include "odbc_firebird/ODBC_InterBaseMacros.h"
#include "odbc_firebird/ODBC_Macros.h"
#include "rtl/Exceptions.h"
#include "tests/firebird/FirebirdTestConnection.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_macros_test {

namespace {

// The statement's escape pass over sql with processor (no bracket quoting,
// procedure calls left as written).
std::string Expand(IODBCEscapeProcessor& processor, const std::string& sql,
                   const TParserClass& lexerClass = TZQNParser::Class()) {
  // Expands a copy, because ExpandEscapes rewrites the text it is given and the callers still need
  // the original for their failure messages. The lexer class should be the one the processor was
  // built with, which is why the default is the Firebird lexer.
  std::string text = sql;
  ODBC_SQLRewrite::ExpandEscapes(text, lexerClass, &processor, std::string(), nullptr);
  return text;
}

// Builds the processor from options alone, so the text tests need no connection. One flag drives
// both FirebirdServer and Firebird3: true selects the Firebird 3 renderings, false the InterBase
// ones. charLength is the number of bytes a character takes and decides the VARCHAR size used for
// long text.
std::unique_ptr<TODBCCustomInterBaseMacros> ServerMacros(bool firebird, int charLength = 1) {
  TInterBaseMacrosOptions options;
  options.FirebirdServer = firebird;
  options.Firebird3 = firebird;
  options.CharLength = charLength;
  return std::make_unique<TODBCCustomInterBaseMacros>(TZQNParser::Class(), options);
}

// Changes a single decision of the generic processor: with KeepODBCEscapes returning true, a
// recognised clause is put back between braces instead of being replaced by its plain rendering.
// Parsing stays that of the base class.
class TKeepingMacros : public TODBCMacros {
 public:
  using TODBCMacros::TODBCMacros;

 protected:
  bool KeepODBCEscapes() const override { return true; }
};

// A dialect whose keyword table also holds ESCAPE (and FN).
class TEscapeKeywordParser : public TZQNParser {
 public:
  using TZQNParser::TZQNParser;
  // The class record is a function-local static: it is built on the first call and lives to the
  // end of the program, so references handed to processors and lexers stay valid. It pairs the
  // dialect's name with the function that creates its lexer.
  static const TParserClass& Class() {
    static const TParserClass cls{"TEscapeKeywordParser", &CreateParserOf<TEscapeKeywordParser>};
    return cls;
  }
  // The base initialisation runs first, so that the keyword table set here is the last one set and
  // stays in force. The parser receives a pointer to the table, hence the table must outlive every
  // parser of this class.
  void InitParser() override {
    TZQNParser::InitParser();
    SetKeywordLexems(&Keywords());
  }

 private:
  // Built once, on first use, and only read afterwards.
  static TLexemList& Keywords() {
    // A separate list, filled with a copy of the Firebird keywords. Adding ESCAPE and FN to the
    // list that FirebirdKeywordLexems returns would change how the Firebird lexer reads them in
    // the other tests.
    static TLexemList list;
    // The initialiser of a static local runs exactly once, even when threads race for it, so the
    // lambda serves as a one-time fill and the entries are never added twice. Its result has no
    // other use.
    static const bool filled = [] {
      TLexemList& firebird = *TZQNParser::FirebirdKeywordLexems();
      for (int i = 0; i < firebird.GetCount(); ++i) list.Add(firebird.GetKey(i), firebird.GetValue(i));
      JWParser::FillLexemList(list, {{"ESCAPE", 2000}, {"FN", 2001}});
      return true;
    }();
    // Marks the variable as used, since only its initialisation matters; without this a compiler
    // may warn about an unused variable.
    static_cast<void>(filled);
    return list;
  }
};

// One row of a table-driven test: the text that goes through the escape pass, and the text or
// server result that must come out. In some server tests Escape is a whole query or an expression
// around the escape.
struct TTextCase {
  const char* Escape;
  const char* Expected;
};

}  // namespace

// ---- Grammar and generic renderings ----

TEST(ODBC_MacrosTest, GenericRenderingsReproduceTheClauseText) {
  // Blanks before the clause keyword go, those after it stay: "{  d 'x' }" gives " 'x' ". That is
  // why the outer join has two blanks after FROM, one from the query and one from the clause.
  // ESCAPE is written with a blank of its own, so two follow it as well. Comments are dropped, and
  // a "}" inside a quoted literal does not end the clause. Function names keep their case, because
  // the generic class translates none of them.
  const TTextCase cases[] = {
      {"SELECT * FROM {oj a left outer join b on a.id = b.id}", "SELECT * FROM  a left outer join b on a.id = b.id"},
      {"WHERE x LIKE 'a\\_%' {escape '\\'}", "WHERE x LIKE 'a\\_%' ESCAPE  '\\'"},
      {"{d '2024-01-31'}", " '2024-01-31'"},
      {"{  d '2024-01-31' }", " '2024-01-31' "},
      {"{D\t'2024-01-31'}", "\t'2024-01-31'"},
      {"{t '10:00:00'}", " '10:00:00'"},
      {"{ts '2024-01-31 10:00:00'}", " '2024-01-31 10:00:00'"},
      {"{guid '6F9619FF-8B86-D011-B42D-00C04FC964FF'}", " '6F9619FF-8B86-D011-B42D-00C04FC964FF'"},
      {"{fn UCASE(x)}", "UCASE(x)"},
      {"{FN ucase (x)}", "ucase (x)"},
      {"{fn insert(a, 1, 2, 'b')}", "insert(a, 1, 2, 'b')"},
      {"{fn CONVERT(x, SQL_INTEGER)}", "CONVERT(x, SQL_INTEGER)"},
      {"{fn UCASE({fn LTRIM(name)})}", "UCASE(LTRIM(name))"},
      {"{fn f(/* note */ a)}", "f( a)"},
      {"{fn F('}', {d 'x'})}", "F('}',  'x')"},
      {"{fn (x)}", "(x)"},
      {"SELECT {d '2024-01-31'} FROM t WHERE {fn LCASE(a)} = 'x'", "SELECT  '2024-01-31' FROM t WHERE LCASE(a) = 'x'"},
      // No escape of this class: left as written.
      {"{call p(?)}", "{call p(?)}"},
      {"{?= call p}", "{?= call p}"},
      {"{foo bar}", "{foo bar}"},
      {"{}", "{}"},
      {"{fn}", "{fn}"},
  };
  TODBCMacros macros(TZQNParser::Class());
  // The case's text is added to each failure message, since every row fails at this same source
  // line. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const TTextCase& c : cases) EXPECT_EQ(Expand(macros, c.Escape), c.Expected) << c.Escape;
}

TEST(ODBC_MacrosTest, KeptEscapesAreRewrapped) {
  // The clause is rebuilt as keyword, one blank and then the clause text, which still has its own
  // leading blank: "{d 'x'}" becomes "{d  'x'}" with two blanks. The fn clause has its leading
  // blank removed before the rebuild, so "{fn UCASE(x)}" comes out unchanged.
  const TTextCase cases[] = {
      {"{oj a}", "{oj  a}"},
      {"{escape '\\'}", "{escape  '\\'}"},
      {"{d '2024-01-31'}", "{d  '2024-01-31'}"},
      {"{t 'x'}", "{t  'x'}"},
      {"{ts 'x'}", "{ts  'x'}"},
      {"{guid 'x'}", "{guid  'x'}"},
      {"{fn UCASE(x)}", "{fn UCASE(x)}"},
      {"{fn (x)}", "{fn (x)}"},
  };
  TKeepingMacros macros(TZQNParser::Class());
  for (const TTextCase& c : cases) EXPECT_EQ(Expand(macros, c.Escape), c.Expected) << c.Escape;
}

TEST(ODBC_MacrosTest, ExpandEscapeLeavesTheLexerAfterTheClause) {
  TODBCMacros macros(TZQNParser::Class());
  // Pins down where the lexer stands after ExpandEscape, because the caller goes on reading from
  // there. For a recognised clause the last lexeme is the closing brace. Otherwise the result is
  // empty and the lexer rests on the first lexeme after "{", so another reader can take over the
  // clause.
  struct {
    const char* Text;
    const char* Result;
    int LastCode;
    const char* LastLexeme;
    // Offset of the first character not yet read. In the first row "{d " takes 3 characters, the
    // quoted date 12 and "}" 1, which makes 16. In "{ call p}" the lexer has read "{ call", which
    // is 6.
    std::int64_t Position;
  } cases[] = {
      {"{d '2024-01-31'} rest", " '2024-01-31'", LexSymbol, "}", 16},
      // Not an escape of this class: the lexer stays on the first lexeme.
      {"{ call p} rest", "", LexIdent, "call", 6},
      {"{?=call p}", "", lxQuestion, "?", 2},
      // Unterminated: everything up to the end.
  };
  for (const auto& c : cases) {
    // Each row gets a new lexer, as position and last lexeme are state that ExpandEscape moves
    // forward. The two settings are made before the first read so that they hold for the whole
    // clause.
    std::unique_ptr<TParser> lexer = TZQNParser::Class().Create(c.Text);
    lexer->SkipComments = true;
    lexer->KeepQuotes = true;
    // ExpandEscape expects the opening brace to have been read already. ASSERT ends the test here,
    // since none of the later checks would mean anything with the lexer in another place.
    ASSERT_EQ(lexer->GetNextCode(), LexSymbol);
    // Starts with a non-empty text, so the rows that expect "" prove that ExpandEscape clears the
    // result for a clause it does not handle, and does not merely leave it untouched.
    std::string result = "stale";
    macros.ExpandEscape(result, *lexer);
    EXPECT_EQ(result, c.Result) << c.Text;
    EXPECT_EQ(lexer->LastCode(), c.LastCode) << c.Text;
    EXPECT_EQ(lexer->Lexem(), c.LastLexeme) << c.Text;
    EXPECT_EQ(lexer->CurrPos(), c.Position) << c.Text;
  }
}

TEST(ODBC_MacrosTest, ClauseKeywordsAreRecognisedWhateverTheLexerCallsThem) {
  // The Firebird and core lexers read ESCAPE as an identifier; a dialect
  // that reads it as a keyword must still expand the clause.
  TODBCMacros core(TSQLParser::Class());
  TODBCMacros firebird(TZQNParser::Class());
  TODBCMacros keyword(TEscapeKeywordParser::Class());
  // Uses one clause for each of the two added keywords: {escape} for ESCAPE and {fn} for FN. The
  // expected text is the same for all three dialects, so any dependence on the lexeme code shows
  // up as a difference.
  const std::string sql = "x LIKE 'a\\_b' {escape '\\'} AND {fn UCASE(y)} = 'Y'";
  const std::string expected = "x LIKE 'a\\_b' ESCAPE  '\\' AND UCASE(y) = 'Y'";
  EXPECT_EQ(Expand(core, sql, TSQLParser::Class()), expected);
  EXPECT_EQ(Expand(firebird, sql, TZQNParser::Class()), expected);
  EXPECT_EQ(Expand(keyword, sql, TEscapeKeywordParser::Class()), expected);

  // Control check: the Firebird lexer really does return ESCAPE as an identifier. If it became a
  // keyword there, the third dialect would no longer cover a case of its own.
  std::unique_ptr<TParser> lexer = TZQNParser::Class().Create("ESCAPE");
  EXPECT_EQ(lexer->GetNextCode(), LexIdent);
}

TEST(ODBC_MacrosTest, ArgumentsAreSplitAtTopLevelCommasWithTheirBlanks) {
  TODBCMacros macros(TZQNParser::Class());
  // The rules in this table: only a comma at the list's own level, outside quotes, comments and
  // inner parentheses, separates arguments. Blanks around an argument belong to it, so "(a, b)"
  // gives "a" and " b". An empty or blank position next to a comma becomes NULL, while "()" and "(
  // )" have no arguments at all. Text before the first parenthesis is skipped, and a text with no
  // list, or these unclosed ones, gives an empty vector.
  const struct {
    const char* Text;
    std::vector<std::string> Arguments;
  } cases[] = {
      {"(a, b)", {"a", " b"}},
      {"()", {}},
      {"( )", {}},
      {"(,x)", {"NULL", "x"}},
      {"(x,)", {"x", "NULL"}},
      {"(x, ,y)", {"x", "NULL", "y"}},
      {"(f(a, b), c)", {"f(a, b)", " c"}},
      {"(f(g(1), (2)), 'a,b')", {"f(g(1), (2))", " 'a,b'"}},
      {" NOW (1)", {"1"}},
      {"(a /* , b */, c)", {"a ", " c"}},
      {"(SELECT, FROM)", {"SELECT", " FROM"}},
      {"(a", {}},
      {"(f(a, b", {}},
      {"", {}},
      {"no list", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(macros.ParseArguments(c.Text), c.Arguments) << c.Text;
}

TEST(ODBC_MacrosTest, SplitArgumentsStopsAtTheClauseEnd) {
  TODBCMacros macros(TZQNParser::Class());
  // Unlike ParseArguments, this reads from a live lexer and reports whether the closing
  // parenthesis was found. When "}" comes first the answer is false, and only arguments already
  // ended by a comma are kept: "(a, b}" leaves just "a". In the first row the date has two blanks,
  // one from before the nested brace and one from after its keyword d.
  const struct {
    const char* Text;
    bool Closed;
    std::vector<std::string> Arguments;
  } cases[] = {
      {"(a, {d '2024-01-31'}) rest", true, {"a", "  '2024-01-31'"}},
      {"(a, b} rest", false, {"a"}},
      {"(a, f(b} rest", false, {"a"}},
      {"} (a)", false, {}},
  };
  for (const auto& c : cases) {
    // No lexeme is read beforehand: SplitArguments fetches the opening parenthesis itself. The
    // last row starts with "}" and shows that it stops there and does not search on for the "("
    // that follows.
    std::unique_ptr<TParser> lexer = TZQNParser::Class().Create(c.Text);
    lexer->SkipComments = true;
    lexer->KeepQuotes = true;
    std::vector<std::string> arguments;
    EXPECT_EQ(macros.SplitArguments(*lexer, arguments), c.Closed) << c.Text;
    EXPECT_EQ(arguments, c.Arguments) << c.Text;
  }
}

TEST(ODBC_MacrosTest, ProcedureCallArgumentsGetTheirEscapesExpanded) {
  // The statement reads {call ...} itself and splits the argument list
  // with the processor.
  std::unique_ptr<TODBCCustomInterBaseMacros> macros = ServerMacros(true);
  // Covers each kind of argument in one call: a plain value, a nested literal, an empty position
  // and a nested function holding a parameter marker. The leading "? =" asks for the return value.
  const std::string text = "{? = call p(1, {d '2024-01-31'}, , {fn UCASE(?)})} rest";
  std::unique_ptr<TParser> lexer = TZQNParser::Class().Create(text);
  lexer->SkipComments = true;
  lexer->KeepQuotes = true;
  ASSERT_EQ(lexer->GetNextCode(), LexSymbol);
  std::string replacement;
  // The order matters: ExpandEscape is tried first, finds no clause of its own and leaves the
  // lexer on the "?". ParseCallEscape then continues from that lexeme on the same lexer and does
  // not read the brace again.
  macros->ExpandEscape(replacement, *lexer);
  EXPECT_EQ(replacement, "");
  TProcedureCallEscape call;
  // The processor is passed as a plain pointer and stays owned by the test. It is what turns the
  // nested escapes into Firebird text while the argument list is being split.
  ODBC_SQLRewrite::ParseCallEscape(*lexer, macros.get(), call);
  EXPECT_TRUE(call.IsCall);
  EXPECT_TRUE(call.ReturnValue);
  EXPECT_EQ(call.Name, "p");
  // The empty third position becomes NULL, so later arguments keep their places. In the second
  // argument the blank before CAST belongs to the argument and the one inside the parenthesis to
  // the date clause. The marker in UPPER(?) is still there to be bound.
  EXPECT_EQ(call.Arguments,
            (std::vector<std::string>{"1", " CAST( '2024-01-31' AS DATE)", "NULL", " UPPER(?)"}));
  // The closing brace of the call has been consumed, so the rest of the statement can be copied
  // from the current position.
  EXPECT_EQ(text.substr(static_cast<std::size_t>(lexer->CurrPos())), " rest");
}

TEST(ODBC_MacrosTest, SQLTypeNames) {
  // The codes are the values of the like-named constants in the ODBC headers. Case and outer
  // blanks are ignored, and a size comes back with its parentheses and inner blanks as written, so
  // "SQL_NUMERIC ( 10, 2 )" gives 2 and "( 10, 2 )". An unrecognised name gives 0.
  const struct {
    const char* Text;
    int Code;
    const char* Size;
  } cases[] = {
      {"SQL_BIT", -7, ""},
      {"SQL_TINYINT", -6, ""},
      {"SQL_SMALLINT", 5, ""},
      {"SQL_INTEGER", 4, ""},
      {"SQL_BIGINT", -5, ""},
      {"SQL_REAL", 7, ""},
      {"SQL_FLOAT", 6, ""},
      {"SQL_DOUBLE", 8, ""},
      {"SQL_DECIMAL", 3, ""},
      {"SQL_NUMERIC", 2, ""},
      {"SQL_GUID", -11, ""},
      {"SQL_CHAR", 1, ""},
      {"SQL_VARCHAR", 12, ""},
      {"SQL_LONGVARCHAR", -1, ""},
      {"SQL_WCHAR", -8, ""},
      {"SQL_WVARCHAR", -9, ""},
      {"SQL_WLONGVARCHAR", -10, ""},
      {"SQL_BINARY", -2, ""},
      {"SQL_VARBINARY", -3, ""},
      {"SQL_LONGVARBINARY", -4, ""},
      {"SQL_DATE", 9, ""},
      {"SQL_TYPE_DATE", 91, ""},
      {"SQL_TIME", 10, ""},
      {"SQL_TYPE_TIME", 92, ""},
      {"SQL_TIMESTAMP", 11, ""},
      {"SQL_TYPE_TIMESTAMP", 93, ""},
      {"SQL_INTERVAL_YEAR", 101, ""},
      {"SQL_INTERVAL_MONTH", 102, ""},
      {"SQL_INTERVAL_DAY", 103, ""},
      {"SQL_INTERVAL_HOUR", 104, ""},
      {"SQL_INTERVAL_MINUTE", 105, ""},
      {"SQL_INTERVAL_SECOND", 106, ""},
      {"SQL_INTERVAL_YEAR_TO_MONTH", 107, ""},
      {"SQL_INTERVAL_DAY_TO_HOUR", 108, ""},
      {"SQL_INTERVAL_DAY_TO_MINUTE", 109, ""},
      {"SQL_INTERVAL_DAY_TO_SECOND", 110, ""},
      {"SQL_INTERVAL_HOUR_TO_MINUTE", 111, ""},
      {"SQL_INTERVAL_HOUR_TO_SECOND", 112, ""},
      {"SQL_INTERVAL_MINUTE_TO_SECOND", 113, ""},
      {" sql_varchar(20) ", 12, "(20)"},
      {"SQL_NUMERIC ( 10, 2 )", 2, "( 10, 2 )"},
      {"SQL_FOO", 0, ""},
      {"UNKNOWN", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    // The old content must be replaced even when the name has no size or is unknown; otherwise a
    // size from an earlier call could end up in the next CAST.
    std::string size = "stale";
    EXPECT_EQ(TODBCMacros::ParseSQLTypeName(c.Text, size), c.Code) << c.Text;
    EXPECT_EQ(size, c.Size) << c.Text;
  }
}

// ---- Firebird and InterBase renderings ----

TEST(ODBC_MacrosTest, FirebirdAndInterBaseRenderings) {
  // A literal REPEAT gets a fixed type from its length in characters: 'it''s' has 4, as the
  // doubled quote counts once, so two copies give CHAR(8). The two umlauts are 4 bytes but 2
  // characters, so three copies give CHAR(6). A zero count or empty literal takes the general RPAD
  // form, avoiding CHAR(0). InterBase's SUBSTR wants an end position, so start 2 and length 3
  // become 2 and 2 + 3 - 1 = 4. A wrong number of arguments mostly leaves the arguments as they
  // were, whether or not the name is translated.
  const struct {
    const char* Escape;
    const char* Firebird;
    const char* InterBase;
  } cases[] = {
      {"{fn DATABASE()}", "''", "''"},
      {"{fn IFNULL(a, 0)}", "COALESCE(a, 0)", "COALESCE(a, 0)"},
      {"{fn USER()}", "USER", "USER"},
      {"{fn ASCII('A')}", "ASCII_VAL('A')", "ASCII_VAL('A')"},
      {"{fn CHAR(65)}", "ASCII_CHAR(65)", "ASCII_CHAR(65)"},
      {"{fn CONCAT('a', 'b')}", "'a'|| 'b'", "'a'|| 'b'"},
      {"{fn CONCAT('a', 'b', 'c')}", "CONCAT('a', 'b', 'c')", "CONCAT('a', 'b', 'c')"},
      {"{fn INSERT(s, 2, 3, 'xy')}", "SUBSTRING(s FROM 1 FOR  2-1)|| 'xy'||SUBSTRING(s FROM  2+ 3)",
       "SUBSTR(s,1,  2-1)|| 'xy'||SUBSTR(s, 2+ 3,STRLEN(s))"},
      {"{fn INSERT('abcdef', 2, 3, 'xy')}",
       "SUBSTRING('abcdef' FROM 1 FOR  2-1)|| 'xy'||SUBSTRING('abcdef' FROM  2+ 3)",
       "SUBSTR('abcdef',1,  2-1)|| 'xy'||SUBSTR('abcdef', 2+ 3,7)"},
      {"{fn insert(s, 2)}", "SUBSTRING(s, 2)", "SUBSTR(s, 2)"},
      {"{fn LCASE(a)}", "LOWER(a)", "CAST (LOWER(a) AS VARCHAR(80))"},
      {"{fn CHAR_LENGTH(a)}", "CHAR_LENGTH(a)", "STRLEN(a)"},
      {"{fn CHARACTER_LENGTH(a)}", "CHARACTER_LENGTH(a)", "STRLEN(a)"},
      {"{fn LENGTH(name)}", "CHAR_LENGTH(TRIM(TRAILING FROM name))", "CHAR_LENGTH(TRIM(TRAILING FROM name))"},
      {"{fn LENGTH(a, b)}", "LENGTH(a, b)", "LENGTH(a, b)"},
      {"{fn LOCATE('b', s)}", "POSITION('b', s)", "POSITION('b', s)"},
      {"{fn LTRIM(a)}", "TRIM(LEADING FROM a)", "CAST (TRIM(LEADING FROM a) AS VARCHAR(80))"},
      {"{fn LTRIM(a, b)}", "LTRIM(a, b)", "CAST (LTRIM(a, b) AS VARCHAR(80))"},
      {"{fn REPEAT('ab', 3)}", "CAST(RPAD('ab', 3*2,'ab') AS CHAR(6))", "CAST(RPAD('ab', 3*2,'ab') AS CHAR(6))"},
      {"{fn REPEAT( 'it''s', 2)}", "CAST(RPAD( 'it''s', 2*4, 'it''s') AS CHAR(8))",
       "CAST(RPAD( 'it''s', 2*4, 'it''s') AS CHAR(8))"},
      {"{fn REPEAT('\xC3\xA4\xC3\xB6', 3)}", "CAST(RPAD('\xC3\xA4\xC3\xB6', 3*2,'\xC3\xA4\xC3\xB6') AS CHAR(6))",
       "CAST(RPAD('\xC3\xA4\xC3\xB6', 3*2,'\xC3\xA4\xC3\xB6') AS CHAR(6))"},
      // A column or expression: the length of its value, not of its text.
      {"{fn REPEAT(col, 3)}", "RPAD(col,( 3)*CHAR_LENGTH(col),col)", "RPAD(col,( 3)*STRLEN(col),col)"},
      {"{fn REPEAT('a' || b, n + 1)}", "RPAD('a' || b,( n + 1)*CHAR_LENGTH('a' || b),'a' || b)",
       "RPAD('a' || b,( n + 1)*STRLEN('a' || b),'a' || b)"},
      {"{fn REPEAT('ab', 0)}", "RPAD('ab',( 0)*CHAR_LENGTH('ab'),'ab')", "RPAD('ab',( 0)*STRLEN('ab'),'ab')"},
      {"{fn REPEAT('', 2)}", "RPAD('',( 2)*CHAR_LENGTH(''),'')", "RPAD('',( 2)*STRLEN(''),'')"},
      {"{fn REPEAT(a)}", "RPAD(a)", "RPAD(a)"},
      {"{fn RTRIM(a)}", "TRIM(TRAILING FROM a)", "CAST (TRIM(TRAILING FROM a) AS VARCHAR(80))"},
      {"{fn SPACE(4)}", "RPAD(' ',4,' ')", "RPAD(' ',4,' ')"},
      {"{fn SPACE()}", "RPAD()", "RPAD()"},
      {"{fn SUBSTRING(name, 2, 3)}", "SUBSTRING(name FROM  2 FOR  3)", "CAST (SUBSTR(name, 2, 4) AS VARCHAR(80))"},
      {"{fn SUBSTRING(name, 2)}", "SUBSTRING(name, 2)", "CAST (SUBSTR(name, 2) AS VARCHAR(80))"},
      {"{fn UCASE(a)}", "UPPER(a)", "UPPER(a)"},
      {"{fn DEGREES(x + 1)}", "((x + 1)*180/ACOS(-1))", "((x + 1)*180/ACOS(-1))"},
      {"{fn RADIANS(x)}", "((x)*ACOS(-1)/180)", "((x)*ACOS(-1)/180)"},
      {"{fn DEGREES(x, y)}", "DEGREES(x, y)", "DEGREES(x, y)"},
      {"{fn LOG(x)}", "LN(x)", "LN(x)"},
      {"{fn RAND(5)}", "RAND()", "RAND()"},
      {"{fn TRUNCATE(x, 2)}", "TRUNC(x, 2)", "TRUNC(x, 2)"},
      {"{fn CURDATE()}", "Cast('NOW' as Date)", "Cast('NOW' as Date)"},
      {"{fn CURRENT_DATE()}", "Cast('NOW' as Date)", "Cast('NOW' as Date)"},
      {"{fn CURTIME()}", "Cast('NOW' as Time)", "Cast('NOW' as Time)"},
      {"{fn CURRENT_TIME}", "Cast('NOW' as Time)", "Cast('NOW' as Time)"},
      {"{fn CURRENT_TIMESTAMP()}", "CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
      {"{fn CURRENT_TIMESTAMP( )}", "CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
      {"{fn CURRENT_TIMESTAMP(3)}", "CURRENT_TIMESTAMP(3)", "CURRENT_TIMESTAMP"},
      {"{fn DAYOFMONTH(d)}", "EXTRACT(DAY FROM d)", "EXTRACT(DAY FROM d)"},
      {"{fn DAYOFWEEK(d)}", "(EXTRACT(WEEKDAY FROM d) + 1)", "(EXTRACT(WEEKDAY FROM d) + 1)"},
      {"{fn DAYOFYEAR(d)}", "(EXTRACT(YEARDAY FROM d) + 1)", "(EXTRACT(YEARDAY FROM d) + 1)"},
      {"{fn HOUR(t)}", "EXTRACT(HOUR FROM CAST(t AS TIMESTAMP))", "EXTRACT(HOUR FROM CAST(t AS TIMESTAMP))"},
      {"{fn MINUTE(t)}", "EXTRACT(MINUTE FROM CAST(t AS TIMESTAMP))", "EXTRACT(MINUTE FROM CAST(t AS TIMESTAMP))"},
      {"{fn MONTH(d)}", "EXTRACT(MONTH FROM d)", "EXTRACT(MONTH FROM d)"},
      {"{fn NOW()}", "Cast('NOW' as TimeStamp)", "Cast('NOW' as TimeStamp)"},
      {"{fn QUARTER(d)}", "((EXTRACT(MONTH FROM d) - 1) / 3 + 1)", "((EXTRACT(MONTH FROM d) - 1) / 3 + 1)"},
      {"{fn QUARTER()}", "QUARTER()", "QUARTER()"},
      // Whole seconds (the server's have four decimals).
      {"{fn SECOND(t)}", "CAST(FLOOR(EXTRACT(SECOND FROM CAST(t AS TIME))) AS SMALLINT)",
       "EXTRACT(SECOND FROM CAST(t AS TIME))"},
      {"{fn WEEK(d)}", "EXTRACT(WEEK FROM CAST(d AS TIMESTAMP))", "WEEK(d)"},
      {"{fn YEAR(d)}", "EXTRACT(YEAR FROM d)", "EXTRACT(YEAR FROM d)"},
      {"{fn YEAR(d, e)}", "EXTRACT(d, e)", "EXTRACT(d, e)"},
      {"{fn HOUR()}", "EXTRACT()", "EXTRACT()"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, a, b)}", "DATEDIFF(DAY, a, b)", "DATEDIFF(DAY, a, b)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, a, b)}", "CAST(DATEDIFF(MILLISECOND, a, b)*1000000 AS BIGINT)",
       "CAST(DATEDIFF(MILLISECOND, a, b)*1000000 AS BIGINT)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_SECOND, a, b)}", "DATEDIFF(SECOND, a, b)", "DATEDIFF(SECOND, a, b)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_MINUTE, a, b)}", "DATEDIFF(MINUTE, a, b)", "DATEDIFF(MINUTE, a, b)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_HOUR, a, b)}", "DATEDIFF(HOUR, a, b)", "DATEDIFF(HOUR, a, b)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_WEEK, a, b)}", "DATEDIFF(WEEK, a, b)", "DATEDIFF(WEEK, a, b)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_MONTH, a, b)}", "DATEDIFF(MONTH, a, b)", "DATEDIFF(MONTH, a, b)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_QUARTER, a, b)}", "DATEDIFF(QUARTER, a, b)", "DATEDIFF(QUARTER, a, b)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_YEAR, a, b)}", "DATEDIFF(YEAR, a, b)", "DATEDIFF(YEAR, a, b)"},
      {"{fn TIMESTAMPDIFF(sql_tsi_day, a, b)}", "DATEDIFF(, a, b)", "DATEDIFF(, a, b)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, a)}", "TIMESTAMPDIFF(SQL_TSI_DAY, a)", "TIMESTAMPDIFF(SQL_TSI_DAY, a)"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, a)}", "TIMESTAMPADD(SQL_TSI_DAY, 1, a)", "TIMESTAMPADD(SQL_TSI_DAY, 1, a)"},
      {"{fn MyFunc (1)}", "MyFunc (1)", "MyFunc (1)"},
      {"{fn CONVERT(x, SQL_CHAR(10))}", "CAST(x AS CHAR(10))", "CAST(x AS CHAR(10))"},
      {"{fn CONVERT(x, SQL_WCHAR)}", "CAST(x AS CHAR(4000))", "CAST(x AS CHAR(4000))"},
      {"{fn CONVERT(x, SQL_VARCHAR(20))}", "CAST(x AS VARCHAR(20))", "CAST(x AS VARCHAR(20))"},
      {"{fn CONVERT(x, SQL_WVARCHAR)}", "CAST(x AS VARCHAR(4000))", "CAST(x AS VARCHAR(4000))"},
      {"{fn CONVERT(x, SQL_NUMERIC(10,2))}", "CAST(x AS NUMERIC(10,2))", "CAST(x AS NUMERIC(10,2))"},
      {"{fn CONVERT(x, SQL_NUMERIC)}", "CAST(x AS NUMERIC(18, 4))", "CAST(x AS NUMERIC(18, 4))"},
      {"{fn CONVERT(x, SQL_DECIMAL)}", "CAST(x AS DECIMAL(18, 4))", "CAST(x AS DECIMAL(18, 4))"},
      {"{fn CONVERT(x, sql_integer)}", "CAST(x AS INTEGER)", "CAST(x AS INTEGER)"},
      {"{fn CONVERT(x, SQL_INTEGER(4))}", "CAST(x AS INTEGER)", "CAST(x AS INTEGER)"},
      {"{fn CONVERT(x, SQL_SMALLINT)}", "CAST(x AS SMALLINT)", "CAST(x AS SMALLINT)"},
      // A BOOLEAN: the server casts no number to one.
      {"{fn CONVERT(x, SQL_BIT)}", "CASE WHEN (x) <> 0 THEN TRUE WHEN (x) = 0 THEN FALSE END",
       "CAST(x AS SMALLINT)"},
      {"{fn CONVERT(x, SQL_TINYINT)}", "CAST(x AS SMALLINT)", "CAST(x AS SMALLINT)"},
      {"{fn CONVERT(x, SQL_FLOAT)}", "CAST(x AS FLOAT)", "CAST(x AS FLOAT)"},
      {"{fn CONVERT(x, SQL_REAL)}", "CAST(x AS REAL)", "CAST(x AS REAL)"},
      {"{fn CONVERT(x, SQL_DOUBLE)}", "CAST(x AS DOUBLE PRECISION)", "CAST(x AS DOUBLE PRECISION)"},
      {"{fn CONVERT(x, SQL_DATE)}", "CAST(x AS DATE)", "CAST(x AS DATE)"},
      {"{fn CONVERT(x, SQL_TYPE_DATE)}", "CAST(x AS DATE)", "CAST(x AS DATE)"},
      {"{fn CONVERT(x, SQL_TIME)}", "CAST(x AS TIME)", "CAST(x AS TIME)"},
      {"{fn CONVERT(x, SQL_TYPE_TIME)}", "CAST(x AS TIME)", "CAST(x AS TIME)"},
      {"{fn CONVERT(x, SQL_TIMESTAMP)}", "CAST(x AS TIMESTAMP)", "CAST(x AS TIMESTAMP)"},
      {"{fn CONVERT(x, SQL_TYPE_TIMESTAMP)}", "CAST(x AS TIMESTAMP)", "CAST(x AS TIMESTAMP)"},
      {"{fn CONVERT(x, SQL_BIGINT)}", "CAST(x AS BIGINT)", "CAST(x AS DECIMAL(18))"},
      {"{fn CONVERT(x, SQL_LONGVARCHAR)}", "CAST(x AS VARCHAR(32765))", "CAST(x AS VARCHAR(32765))"},
      {"{fn CONVERT(x, SQL_WLONGVARCHAR)}", "CAST(x AS VARCHAR(32765))", "CAST(x AS VARCHAR(32765))"},
      {"{fn CONVERT(x, SQL_LONGVARBINARY)}", "CAST(x AS BLOB)", "CAST(x AS VARCHAR(32765))"},
      {"{fn CONVERT(x, SQL_BINARY)}", "CAST(x AS BLOB)", "CAST(x AS VARCHAR(4000))"},
      {"{fn CONVERT(x, SQL_VARBINARY)}", "CAST(x AS BLOB)", "CAST(x AS VARCHAR(4000))"},
      {"{fn CONVERT(x, SQL_GUID)}", "CHAR_TO_UUID(x)", "CHAR_TO_UUID(x)"},
      {"{fn CONVERT(x, SQL_INTERVAL_DAY)}", "CAST(x, SQL_INTERVAL_DAY)", "CAST(x, SQL_INTERVAL_DAY)"},
      {"{fn CONVERT(x)}", "CAST(x,UNKNOWN)", "CAST(x,UNKNOWN)"},
      {"{fn CONVERT()}", "CAST(NULL,UNKNOWN)", "CAST(NULL,UNKNOWN)"},
      {"{d '2024-01-31'}", "CAST( '2024-01-31' AS DATE)", "CAST( '2024-01-31' AS DATE)"},
      {"{t '10:00:00'}", "CAST( '10:00:00' AS TIME)", "CAST( '10:00:00' AS TIME)"},
      {"{ts '2024-01-31 10:00:00'}", "CAST( '2024-01-31 10:00:00' AS TIMESTAMP)",
       "CAST( '2024-01-31 10:00:00' AS TIMESTAMP)"},
      {"{guid '{6F9619FF-8B86-D011-B42D-00C04FC964FF}'}",
       "CHAR_TO_UUID(REPLACE(REPLACE(REPLACE( '{6F9619FF-8B86-D011-B42D-00C04FC964FF}',"
       "'{',''),'}',''), ' ',''))",
       " '{6F9619FF-8B86-D011-B42D-00C04FC964FF}'"},
      {"{oj a LEFT JOIN b ON 1=1}", " a LEFT JOIN b ON 1=1", " a LEFT JOIN b ON 1=1"},
      {"{escape '\\'}", "ESCAPE  '\\'", "ESCAPE  '\\'"},
  };
  // Two processors that differ only in the server kind run over the same rows, so both columns
  // come from identical input. In CONVERT the type name is matched in any case, and a size is kept
  // for character and NUMERIC types but dropped for INTEGER. TIMESTAMPDIFF units, by contrast, are
  // matched exactly: sql_tsi_day yields an empty unit.
  std::unique_ptr<TODBCCustomInterBaseMacros> firebird = ServerMacros(true);
  std::unique_ptr<TODBCCustomInterBaseMacros> interBase = ServerMacros(false);
  for (const auto& c : cases) {
    EXPECT_EQ(Expand(*firebird, c.Escape), c.Firebird) << c.Escape;
    EXPECT_EQ(Expand(*interBase, c.Escape), c.InterBase) << c.Escape;
  }
}

TEST(ODBC_MacrosTest, LongVarCharSizeFollowsTheCharacterSet) {
  // The limit is 32765 bytes, divided by the bytes per character and rounded down: 32765 / 3 =
  // 10921.67 gives 10921, and 32765 / 4 = 8191.25 gives 8191. Rounding up would ask for more bytes
  // than the limit allows.
  const struct {
    int CharLength;
    const char* Expected;
  } cases[] = {
      {1, "CAST(x AS VARCHAR(32765))"},
      {2, "CAST(x AS VARCHAR(16382))"},
      {3, "CAST(x AS VARCHAR(10921))"},
      {4, "CAST(x AS VARCHAR(8191))"},
      // Unknown (a connection that is not attached): one byte per character.
      {0, "CAST(x AS VARCHAR(32765))"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Expand(*ServerMacros(true, c.CharLength), "{fn CONVERT(x, SQL_LONGVARCHAR)}"), c.Expected)
        << c.CharLength;
}

TEST(ODBC_MacrosTest, NestedClausesExpandInsideOut) {
  // Inner clauses are rendered first and the outer one works on the result. In the second row
  // UCASE gives UPPER('a') and the date gives a CAST, CONCAT joins them with ||, and CONVERT wraps
  // the whole in VARCHAR(30). A comma inside an inner call does not split the outer list: f(a,
  // UPPER(b)) is one argument to LENGTH. With "{fn LENGTH(f(a})" the list never closes, so LENGTH
  // is not translated.
  const TTextCase cases[] = {
      {"{fn UCASE({fn LTRIM(name)})}", "UPPER(TRIM(LEADING FROM name))"},
      {"{fn CONVERT({fn CONCAT({fn UCASE('a')}, {d '2024-01-31'})}, SQL_VARCHAR(30))}",
       "CAST(UPPER('a')|| CAST( '2024-01-31' AS DATE) AS VARCHAR(30))"},
      {"{fn LENGTH(f(a, {fn UCASE(b)}))}", "CHAR_LENGTH(TRIM(TRAILING FROM f(a, UPPER(b))))"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, {d '2024-01-01'}, {fn NOW()})}",
       "DATEDIFF(DAY, CAST( '2024-01-01' AS DATE), Cast('NOW' as TimeStamp))"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.d = {d '2024-01-01'}} WHERE {fn YEAR(a.d)} > 2000",
       "SELECT * FROM  a LEFT OUTER JOIN b ON a.d = CAST( '2024-01-01' AS DATE) WHERE EXTRACT(YEAR FROM a.d) > 2000"},
      // A nested clause of no known kind is kept as written.
      {"{fn UCASE({call p})}", "UPPER({call p})"},
      {"{fn UCASE({ x {d 'y'} })}", "UPPER({ x CAST( 'y' AS DATE) })"},
      // A "}" ends the clause even inside an open parenthesis; the rest of
      // the text stays.
      {"{fn LENGTH(f(a}) + 1", "LENGTH(f(a) + 1"},
  };
  std::unique_ptr<TODBCCustomInterBaseMacros> firebird = ServerMacros(true);
  for (const TTextCase& c : cases) EXPECT_EQ(Expand(*firebird, c.Escape), c.Expected) << c.Escape;
}

TEST(ODBC_MacrosTest, NumbersThatMustBeReadRaiseConversionErrors) {
  // These renderings do arithmetic while rewriting, so the argument must be an integer literal.
  // REPEAT of a literal needs the count for its CHAR size, and InterBase's SUBSTRING needs start
  // and length to work out the end position. A column, a marker or 2.5 cannot supply that. REPEAT
  // of a column takes any count expression, as the server computes the length there.
  const struct {
    bool Firebird;
    const char* Escape;
    const char* Message;
  } cases[] = {
      {true, "{fn REPEAT('ab', n)}", "\"n\" is an invalid integer"},
      {true, "{fn REPEAT('ab', ?)}", "\"?\" is an invalid integer"},
      {false, "{fn SUBSTRING(s, p, 3)}", "\"p\" is an invalid integer"},
      {false, "{fn SUBSTRING(s, 1, 2.5)}", "\"2.5\" is an invalid integer"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TODBCCustomInterBaseMacros> macros = ServerMacros(c.Firebird);
    try {
      // Returning normally is the failing outcome, hence ADD_FAILURE on the next line. An
      // exception of another type is not caught here and fails the test through the framework.
      Expand(*macros, c.Escape);
      ADD_FAILURE() << c.Escape << " expanded";
    } catch (const EConvertError& error) {
      // The message must quote the offending argument without its surrounding blanks: the source
      // has " n", the text names "n".
      EXPECT_EQ(std::string(error.what()), c.Message) << c.Escape;
    }
  }
}

// ---- On the Firebird 3 server ----

class ODBC_MacrosServerTest : public ::testing::Test {
 protected:
  // The connection is opened before the processor is created, because Create takes its options,
  // the server kind and character length among them, from that connection.
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Connection = FirebirdTestConnection::Open();
    Macros = TODBCCustomInterBaseMacros::Create(*Connection);
  }

  // The first value of the expanded query, as text.
  std::string Query(const std::string& sql) { return FirebirdTestConnection::Scalar(*Connection, Expand(*Macros, sql)); }
  // A query of an expression's value between brackets, so blanks show.
  static std::string ValueQuery(const std::string& expression) {
    // Concatenation turns the value into text, so one comparison serves numbers, dates and
    // strings, and padding shows, as in "[ab  ]". The inner parentheses keep operators in the
    // expression, such as "* 10", apart from the ||. A NULL would make the whole text NULL, so
    // NULL results are tested through CASE or without brackets. RDB$DATABASE has exactly one row.
    return "SELECT '[' || (" + expression + ") || ']' FROM RDB$DATABASE";
  }
  // Runs the expanded query; a server error is a failure with the text.
  void ExpectResult(const std::string& sql, const std::string& expected) {
    // Expansion stands outside the try block, so a rewriting error is not reported as a refusal by
    // the server. Keeping the expanded text lets a failure show both what was written and what was
    // sent.
    const std::string expanded = Expand(*Macros, sql);
    try {
      EXPECT_EQ(FirebirdTestConnection::Scalar(*Connection, expanded), expected) << sql << " -> " << expanded;
    } catch (const Exception& error) {
      // Recording the error here instead of letting it escape keeps the loop in the caller going,
      // so one refused rendering does not hide the results of the rows after it.
      ADD_FAILURE() << sql << " -> " << expanded << ": " << error.what();
    }
  }

  // Declared before Macros, so it is destroyed after it: members are destroyed in reverse order,
  // and the processor was made from this connection.
  std::unique_ptr<TGDSConnection> Connection;
  std::unique_ptr<TODBCCustomInterBaseMacros> Macros;
};

TEST_F(ODBC_MacrosServerTest, ProcessorTakesTheServerKindAndCharacterLength) {
  // Checks the options against the live connection and not against a fixed character set. The
  // lower bound of 1 matters because the character length is used as a divisor for VARCHAR sizes.
  EXPECT_TRUE(Macros->GetOptions().FirebirdServer);
  EXPECT_EQ(Macros->GetOptions().CharLength, Connection->GetCharLength());
  EXPECT_GE(Macros->GetOptions().CharLength, 1);
}

TEST_F(ODBC_MacrosServerTest, ScalarFunctions) {
  // The extra arithmetic around some escapes tests their outer parentheses. 2024-02-29 is a
  // Thursday, WEEKDAY 4, so (4 + 1) * 10 is 50, where 4 + 1 * 10 would be 14. December is quarter
  // (12 - 1) / 3 + 1 = 4 in integer division, and 10 - 4 is 6, where the bare text would give 8.
  // DEGREES(1 + ACOS(-1) - 1) does the same for the argument. Clock values are compared within
  // 5000 ms, as two readings need not be equal.
  const TTextCase cases[] = {
      {"{fn DATABASE()}", "[]"},
      {"{fn IFNULL(NULL, 5)}", "[5]"},
      {"{fn IFNULL(7, 5)}", "[7]"},
      {"{fn USER()}", "[SYSDBA]"},
      {"{fn ASCII('A')}", "[65]"},
      {"{fn CHAR(66)}", "[B]"},
      {"{fn CONCAT('a', 'b')}", "[ab]"},
      {"{fn INSERT('abcdef', 2, 3, 'XY')}", "[aXYef]"},
      {"{fn INSERT('abcdef', 1, 0, 'XY')}", "[XYabcdef]"},
      {"{fn LCASE('AbC')}", "[abc]"},
      {"{fn CHAR_LENGTH('abc')}", "[3]"},
      {"{fn LENGTH('abc  ')}", "[3]"},
      {"{fn LOCATE('c', 'abcabc')}", "[3]"},
      {"{fn LOCATE('c', 'abcabc', 4)}", "[6]"},
      {"{fn LTRIM('  x ')}", "[x ]"},
      {"{fn RTRIM(' x  ')}", "[ x]"},
      {"{fn REPEAT('ab', 3)}", "[ababab]"},
      {"{fn REPEAT('it''s', 2)}", "[it'sit's]"},
      {"{fn REPEAT('ab', 0)}", "[]"},
      {"{fn REPEAT('', 2)}", "[]"},
      {"{fn SPACE(3)}", "[   ]"},
      {"{fn SUBSTRING('abcdef', 2, 3)}", "[bcd]"},
      {"{fn UCASE('abc')}", "[ABC]"},
      {"CAST({fn DEGREES(1 + ACOS(-1) - 1)} * 2 AS NUMERIC(18,6))", "[360.000000]"},
      {"CAST({fn RADIANS(90 + 90)} AS NUMERIC(18,6))", "[3.141593]"},
      {"CAST({fn LOG(1)} AS NUMERIC(18,6))", "[0.000000]"},
      {"CASE WHEN {fn RAND()} >= 0 AND {fn RAND()} < 1 THEN 'in range' END", "[in range]"},
      {"{fn TRUNCATE(2.567, 1)} * 10", "[25.000]"},
      {"CASE WHEN {fn CURDATE()} = CURRENT_DATE THEN 'today' END", "[today]"},
      {"CASE WHEN ABS(DATEDIFF(MILLISECOND, {fn CURTIME()}, CURRENT_TIME)) < 5000 THEN 'now' END", "[now]"},
      {"CASE WHEN ABS(DATEDIFF(MILLISECOND, {fn NOW()}, CURRENT_TIMESTAMP)) < 5000 THEN 'now' END", "[now]"},
      {"CASE WHEN ABS(DATEDIFF(MILLISECOND, {fn CURRENT_TIMESTAMP(3)}, CURRENT_TIMESTAMP)) < 5000 THEN 'now' END",
       "[now]"},
      {"CASE WHEN {fn CURRENT_TIMESTAMP()} = CURRENT_TIMESTAMP THEN 'now' END", "[now]"},
      {"{fn DAYOFMONTH({d '2024-02-29'})}", "[29]"},
      // Thursday; ODBC counts Sunday as 1.
      {"{fn DAYOFWEEK({d '2024-02-29'})} * 10", "[50]"},
      {"{fn DAYOFWEEK({d '2024-03-03'})}", "[1]"},
      {"{fn DAYOFYEAR({d '2024-02-29'})} * 10", "[600]"},
      {"{fn DAYOFYEAR({d '2024-01-01'})}", "[1]"},
      {"{fn HOUR({ts '2024-02-29 13:45:56'})}", "[13]"},
      {"{fn HOUR({t '13:45:56'})}", "[13]"},
      {"{fn MINUTE({t '13:45:56'})}", "[45]"},
      // Whole seconds, the fraction cut.
      {"{fn SECOND({ts '2024-02-29 13:45:56'})}", "[56]"},
      {"{fn SECOND({ts '2024-02-29 13:45:59.9999'})}", "[59]"},
      {"{fn MONTH({d '2024-02-29'})}", "[2]"},
      {"{fn YEAR({d '2024-02-29'})}", "[2024]"},
      {"{fn QUARTER({d '2024-02-29'})}", "[1]"},
      {"{fn QUARTER({d '2024-07-01'})}", "[3]"},
      {"10 - {fn QUARTER({d '2024-12-01'})}", "[6]"},
      {"{fn WEEK({d '2024-02-29'})}", "[9]"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, {d '2024-01-01'}, {d '2024-03-01'})}", "[60]"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, {ts '2024-01-01 00:00:00'}, {ts '2024-01-01 00:00:01.5'})}",
       "[1500000000]"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, {ts '2024-01-01 00:00:00.0003'}, {ts '2024-01-01 00:00:00'})}",
       "[-300000]"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_SECOND, {ts '2024-01-01 00:00:00'}, {ts '2024-01-01 00:01:30'})}", "[90]"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_MINUTE, {ts '2024-01-01 00:00:00'}, {ts '2024-01-01 02:30:00'})}", "[150]"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_HOUR, {ts '2024-01-01 00:00:00'}, {ts '2024-01-02 06:00:00'})}", "[30]"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_WEEK, {d '2024-01-01'}, {d '2024-03-01'})}", "[8]"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_MONTH, {d '2024-01-15'}, {d '2024-03-15'})}", "[2]"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_YEAR, {d '2020-06-01'}, {d '2024-06-01'})}", "[4]"},
  };
  // More sums by hand: INSERT('abcdef', 2, 3, 'XY') keeps 1 character, adds XY and resumes at
  // position 2 + 3 = 5, giving aXYef. 1.5 seconds are 1500 ms, times 1000000 is 1500000000
  // nanoseconds; the 0.3 ms row shows that fractions of a millisecond survive too. 2024-01-01 to
  // 2024-03-01 is 31 + 29 = 60 days.
  for (const TTextCase& c : cases) ExpectResult(ValueQuery(c.Escape), c.Expected);
}

TEST_F(ODBC_MacrosServerTest, LengthsAreTakenFromColumnValues) {
  // The derived table supplies the values as columns, so the renderings cannot take a length from
  // a literal. S is shorter than its declared size, C is padded to 3 characters, and Z is NULL.
  const std::string from =
      " FROM (SELECT CAST('xy' AS VARCHAR(10)) AS S, CAST('xy' AS CHAR(3)) AS C, 3 AS N,"
      " CAST('abcdefgh' AS VARCHAR(20)) AS W, CAST(NULL AS VARCHAR(5)) AS Z FROM RDB$DATABASE)";
  // REPEAT uses the full value and LENGTH the trimmed one: C holds "xy ", so three copies make 9
  // characters with blanks, while its length is 2. INSERT at 7 over 2 characters with an empty
  // text keeps positions 1 to 6 and resumes at 9, past the end, leaving abcdef. "(null)" is how
  // Scalar shows a NULL.
  const TTextCase cases[] = {
      {"SELECT '[' || {fn REPEAT(S, 3)} || ']'", "[xyxyxy]"},
      {"SELECT '[' || {fn REPEAT(C, 3)} || ']'", "[xy xy xy ]"},
      {"SELECT '[' || {fn REPEAT(S, N - 1)} || ']'", "[xyxy]"},
      {"SELECT '[' || {fn REPEAT(S || 'z', 2)} || ']'", "[xyzxyz]"},
      {"SELECT {fn REPEAT(Z, 3)}", "(null)"},
      {"SELECT '[' || {fn INSERT(W, 2, 3, 'XY')} || ']'", "[aXYefgh]"},
      {"SELECT '[' || {fn INSERT(W, 7, 2, '')} || ']'", "[abcdef]"},
      {"SELECT {fn LENGTH(C)}", "2"},
      {"SELECT {fn LENGTH(W)}", "8"},
  };
  // The FROM clause is appended before the expansion, so the whole statement goes through the
  // escape pass; it contains no escape and comes out as it went in.
  for (const TTextCase& c : cases) ExpectResult(c.Escape + from, c.Expected);
}

TEST_F(ODBC_MacrosServerTest, ConvertAndLiterals) {
  // Adding 1 proves the type as well as the value: a DATE of 2024-02-29 moves to 2024-03-01, a
  // string would not. Numeric text is rounded with halves away from zero: 1.005 to 1.01 and -2.25
  // to -2.3. The floating values 0.5, 0.25 and 0.75 are exact in binary and are scaled to
  // integers, so the check does not depend on how the server prints them. Blobs are cast back to
  // VARCHAR and UUIDs to their text form for the comparison.
  const TTextCase cases[] = {
      {"{fn CONVERT('12', SQL_INTEGER)} + 1", "[13]"},
      {"{fn CONVERT('7', SQL_SMALLINT)} * 2", "[14]"},
      // A BOOLEAN: any number but 0 is TRUE, NULL stays NULL.
      {"{fn CONVERT(1, SQL_BIT)}", "[TRUE]"},
      {"{fn CONVERT(0, SQL_BIT)}", "[FALSE]"},
      {"{fn CONVERT(-2.5, SQL_BIT)}", "[TRUE]"},
      {"CASE WHEN {fn CONVERT(CAST(NULL AS INTEGER), SQL_BIT)} IS NULL THEN 'null' END", "[null]"},
      {"{fn CONVERT('3', SQL_TINYINT)}", "[3]"},
      {"{fn CONVERT('9000000000', SQL_BIGINT)} + 1", "[9000000001]"},
      {"{fn CONVERT('ab', SQL_CHAR(4))}", "[ab  ]"},
      {"{fn CONVERT('ab', SQL_WCHAR(3))}", "[ab ]"},
      {"{fn CONVERT(' ab ', SQL_VARCHAR(6))}", "[ ab ]"},
      {"CHAR_LENGTH({fn CONVERT('ab', SQL_CHAR)})", "[4000]"},
      {"{fn CONVERT('1.005', SQL_NUMERIC(10,2))}", "[1.01]"},
      {"{fn CONVERT('1.5', SQL_NUMERIC)}", "[1.5000]"},
      {"{fn CONVERT('-2.25', SQL_DECIMAL(5,1))}", "[-2.3]"},
      {"{fn CONVERT('1.5', SQL_DECIMAL)}", "[1.5000]"},
      {"CAST({fn CONVERT('0.5', SQL_DOUBLE)} * 4 AS INTEGER)", "[2]"},
      {"CAST({fn CONVERT('0.25', SQL_FLOAT)} * 8 AS INTEGER)", "[2]"},
      {"CAST({fn CONVERT('0.75', SQL_REAL)} * 4 AS INTEGER)", "[3]"},
      {"{fn CONVERT('2024-02-29', SQL_DATE)} + 1", "[2024-03-01]"},
      {"{fn CONVERT('2024-02-29', SQL_TYPE_DATE)}", "[2024-02-29]"},
      {"{fn CONVERT('13:45:56', SQL_TIME)}", "[13:45:56.0000]"},
      {"{fn CONVERT('13:45:56', SQL_TYPE_TIME)}", "[13:45:56.0000]"},
      {"{fn CONVERT('2024-02-29 13:45:56', SQL_TIMESTAMP)}", "[2024-02-29 13:45:56.0000]"},
      {"{fn CONVERT('2024-02-29 13:45:56.5', SQL_TYPE_TIMESTAMP)}", "[2024-02-29 13:45:56.5000]"},
      {"{fn CONVERT('abc', SQL_LONGVARCHAR)}", "[abc]"},
      {"{fn CONVERT('abc', SQL_WLONGVARCHAR)}", "[abc]"},
      {"CAST({fn CONVERT('abc', SQL_LONGVARBINARY)} AS VARCHAR(10))", "[abc]"},
      {"CAST({fn CONVERT('abc', SQL_VARBINARY)} AS VARCHAR(10))", "[abc]"},
      {"CAST({fn CONVERT('abc', SQL_BINARY)} AS VARCHAR(10))", "[abc]"},
      {"UUID_TO_CHAR({fn CONVERT('6F9619FF-8B86-D011-B42D-00C04FC964FF', SQL_GUID)})",
       "[6F9619FF-8B86-D011-B42D-00C04FC964FF]"},
      {"{d '2024-02-29'}", "[2024-02-29]"},
      {"{ d '2024-02-29' } + 1", "[2024-03-01]"},
      {"{t '13:45:56'}", "[13:45:56.0000]"},
      {"{ts '2024-02-29 13:45:56.123'}", "[2024-02-29 13:45:56.1230]"},
      {"UUID_TO_CHAR({guid '{6F9619FF-8B86-D011-B42D-00C04FC964FF}'})", "[6F9619FF-8B86-D011-B42D-00C04FC964FF]"},
      {"UUID_TO_CHAR({guid '6f9619ff-8b86-d011-b42d-00c04fc964ff'})", "[6F9619FF-8B86-D011-B42D-00C04FC964FF]"},
  };
  for (const TTextCase& c : cases) ExpectResult(ValueQuery(c.Escape), c.Expected);
}

TEST_F(ODBC_MacrosServerTest, OuterJoinAndLikeEscape) {
  // ON 1 = 0 matches nothing, so the outer join returns the single RDB$DATABASE row with NULLs on
  // the right: COUNT(*) is 1 and COUNT of the right column is 0. An inner join would give 0 for
  // both. The LIKE cases come in pairs: the escaped wildcard matches itself, but no longer matches
  // another character. "\\" in the C++ source is one backslash in the SQL.
  const TTextCase cases[] = {
      {"SELECT COUNT(*) FROM {oj RDB$DATABASE d LEFT OUTER JOIN RDB$RELATIONS r ON 1 = 0}", "1"},
      {"SELECT COUNT(r.RDB$RELATION_NAME) FROM {oj RDB$DATABASE d LEFT OUTER JOIN RDB$RELATIONS r ON 1 = 0}", "0"},
      {"SELECT COUNT(*) FROM RDB$DATABASE WHERE 'a_b' LIKE 'a\\_b' {escape '\\'}", "1"},
      {"SELECT COUNT(*) FROM RDB$DATABASE WHERE 'axb' LIKE 'a\\_b' {escape '\\'}", "0"},
      {"SELECT COUNT(*) FROM RDB$DATABASE WHERE '10%' LIKE '10!%' {escape '!'}", "1"},
      {"SELECT COUNT(*) FROM RDB$DATABASE WHERE '10x' LIKE '10!%' {escape '!'}", "0"},
  };
  for (const TTextCase& c : cases) ExpectResult(c.Escape, c.Expected);
}

TEST_F(ODBC_MacrosServerTest, MalformedEscapesAreRejectedByTheServer) {
  // Texts the processor passes on as written or with an empty unit; the
  // server refuses them when the statement is prepared (an unterminated
  // escape is refused before).
  const char* const cases[] = {
      "SELECT {fn CONVERT(1)} FROM RDB$DATABASE",
      "SELECT {fn CONVERT(1, SQL_INTERVAL_DAY)} FROM RDB$DATABASE",
      "SELECT {fn TIMESTAMPDIFF(sql_tsi_day, CURRENT_DATE, CURRENT_DATE)} FROM RDB$DATABASE",
      "SELECT {fn NOW( FROM RDB$DATABASE",
      "SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, CURRENT_DATE)} FROM RDB$DATABASE",
  };
  for (const char* sql : cases) {
    try {
      // Query expands and runs inside the try block, so a refusal at either stage reaches the same
      // handler. The returned value is not needed, since getting one at all is the failure.
      Query(sql);
      ADD_FAILURE() << sql << " -> " << Expand(*Macros, sql) << " ran";
    } catch (const EJWError& error) {
      // Refused by the server, or (an escape without its closing brace) by
      // the driver as a syntax error.
      EXPECT_FALSE(error.SQLState.empty()) << sql;
    }
  }
}

TEST(ODBC_MacrosServerCharsetTest, LongVarCharFitsAUtf8Connection) {
  FIREBIRD_REQUIRE_SERVER();
  // Does not use the fixture, which opens its connection in SetUp: the character set has to be in
  // place before Connect, so this test starts from a connection that is not yet open.
  std::unique_ptr<TGDSConnection> connection = FirebirdTestConnection::Make();
  connection->SetProp(ZQNProps::prCharset, Variant(std::string("UTF8")));
  connection->Connect("");
  // Created only after Connect, since the character length belongs to the attached connection; the
  // tests above treat 0 as the value when there is none.
  std::unique_ptr<TODBCCustomInterBaseMacros> macros = TODBCCustomInterBaseMacros::Create(*connection);
  EXPECT_EQ(macros->GetOptions().CharLength, 4);
  // The umlaut takes two bytes in UTF-8, so the value has two characters in three bytes. At 4
  // bytes per character the size is 32765 / 4 = 8191, and the round trip shows that the server
  // accepts it and returns the bytes unchanged.
  const std::string sql = "SELECT '[' || {fn CONVERT('\xC3\xA4' || 'b', SQL_LONGVARCHAR)} || ']' FROM RDB$DATABASE";
  EXPECT_EQ(Expand(*macros, sql), "SELECT '[' || CAST('\xC3\xA4' || 'b' AS VARCHAR(8191)) || ']' FROM RDB$DATABASE");
  // The expected literal is in two pieces because a hex escape in C++ takes every hex digit that
  // follows, and "b" is one; written together, \xA4b would be read as a single, oversized escape.
  EXPECT_EQ(FirebirdTestConnection::Scalar(*connection, Expand(*macros, sql)), "[\xC3\xA4" "b]");
}

// ---- Through the driver ----

TEST(ODBC_MacrosDriverTest, EscapesAreRewrittenBeforeTheServerSeesThem) {
  FIREBIRD_REQUIRE_SERVER();
  OdbcTest::TOdbcSession session;
  // ASSERT ends the test if the session cannot connect, as each statement below needs it.
  ASSERT_TRUE(session.Connect());
  // A selection of the cases above, now sent as plain ODBC statements with the driver doing the
  // rewriting. The trailing '|' makes the two blanks of SPACE(2) visible. In the nested case
  // REPEAT makes "ababab" from a column-like CAST, and LENGTH counts 6.
  const TTextCase cases[] = {
      {"SELECT {fn UCASE(CAST('ab' AS VARCHAR(5)))} || {fn SPACE(2)} || '|' FROM RDB$DATABASE", "AB  |"},
      {"SELECT {fn DAYOFWEEK({d '2024-02-29'})} * 10 FROM RDB$DATABASE", "50"},
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, {ts '2024-01-01 00:00:00'}, {ts '2024-01-01 00:00:01.5'})}"
       " FROM RDB$DATABASE",
       "1500000000"},
      {"SELECT {fn CONVERT('12', SQL_INTEGER)} + 1 FROM RDB$DATABASE", "13"},
      {"SELECT {fn LENGTH({fn REPEAT(CAST('ab' AS VARCHAR(5)), 3)})} + 0 FROM RDB$DATABASE", "6"},
      {"SELECT COUNT(*) FROM {oj RDB$DATABASE d LEFT OUTER JOIN RDB$RELATIONS r ON 1 = 0}", "1"},
      {"SELECT COUNT(*) FROM RDB$DATABASE WHERE 'a_b' LIKE 'a\\_b' {escape '\\'}", "1"},
      {"SELECT COUNT(*) FROM RDB$DATABASE WHERE 'axb' LIKE 'a\\_b' {escape '\\'}", "0"},
  };
  for (const TTextCase& c : cases) {
    // A new statement for each row, so neither an open result nor diagnostics from one query can
    // affect the next.
    OdbcTest::TOdbcStatement statement(session);
    EXPECT_EQ(statement.Scalar(c.Escape), c.Expected) << c.Escape;
  }
}

TEST(ODBC_MacrosDriverTest, EscapeErrorsReachTheApplication) {
  FIREBIRD_REQUIRE_SERVER();
  OdbcTest::TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  {
    // A number the processor must read: a failed rewriting, 42000.
    OdbcTest::TOdbcStatement statement(session);
    // The count n is not a number, so the rewriting throws a conversion error inside the driver.
    // Across the ODBC interface it must appear as the return code SQL_ERROR with a diagnostic
    // record, not as a C++ exception.
    EXPECT_EQ(SQLExecDirect(statement, OdbcTest::Text("SELECT {fn REPEAT('ab', n)} FROM RDB$DATABASE"), SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(OdbcTest::FirstState(SQL_HANDLE_STMT, statement), "42000") << statement.Diag();
  }
  {
    // A rendering the server refuses: HY000 with the server's message.
    OdbcTest::TOdbcStatement statement(session);
    EXPECT_EQ(SQLExecDirect(statement, OdbcTest::Text("SELECT {fn CONVERT(1)} FROM RDB$DATABASE"), SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(OdbcTest::FirstState(SQL_HANDLE_STMT, statement), "42000") << statement.Diag();
    // The code -104 is Firebird's for a token it cannot parse, here in CAST(1,UNKNOWN). Finding it
    // in the diagnostics shows that the server's own message was passed through and not replaced
    // by a general one.
    EXPECT_NE(statement.Diag().find("SQL error code = -104"), std::string::npos) << statement.Diag();
  }
}

}  // namespace odbc_macros_test
