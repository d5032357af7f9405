// The ODBC escape-clause grammar and its generic renderings (see the header).
#include "odbc_firebird/ODBC_Macros.h"

#include <sqlext.h>

#include <memory>

#include "access/JWParser.h"
#include "base/QsTypes.h"
#include "rtl/FormatSettings.h"

namespace ODBC_Macros {

// Gives the lexeme in the case the user wrote it. The source slice is the lexeme's length counted
// back from the lexer's position, so this must run before the next token is read. When that slice
// would fall outside the text, the lexeme is returned as the lexer gave it.
std::string SourceLexeme(const TParser& lexer) {
  const std::string& lexeme = lexer.Lexem();
  // Table lexemes (keywords, symbols) come upper-cased; their source has
  // the same length and ends where the lexer stands.
  if (lexer.LastCode() < 1) return lexeme;
  const std::size_t end = static_cast<std::size_t>(lexer.CurrPos());
  if (end < lexeme.size() || end > lexer.Text().size()) return lexeme;
  return lexer.Text().substr(end - lexeme.size(), lexeme.size());
}

bool IsCloseBrace(const TParser& lexer) { return lexer.LastCode() == LexSymbol && lexer.Lexem() == "}"; }

// Turns a quoted literal into its content: 'O''Brien' gives O'Brien and '' gives an empty string
// with true. Blanks around the literal are allowed. On false, value keeps what it held, because
// the content is built aside and moved in last.
bool UnquoteLiteral(const std::string& text, std::string& value) {
  const std::string literal = TrimStr(text);
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return false;
  std::string content;
  content.reserve(literal.size());
  const std::size_t last = literal.size() - 1;
  for (std::size_t i = 1; i < last; ++i) {
    if (literal[i] == '\'') {
      // Inside the literal an apostrophe must be doubled.
      if (i + 1 >= last || literal[i + 1] != '\'') return false;
      ++i;
    }
    content += literal[i];
  }
  value = std::move(content);
  return true;
}

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx): the two bytes C3 A9
// count as one. The bytes are not checked for being well-formed.
std::int64_t CharCount(const std::string& text) {
  std::int64_t count = 0;
  for (char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace ODBC_Macros

using ODBC_Macros::IsCloseBrace;
using ODBC_Macros::SourceLexeme;

namespace {

// Keyword codes count as names too, so a function whose name is in the dialect's keyword table is
// still accepted after fn.
bool IsNameCode(int code) { return code == LexIdent || code >= lxALL; }

// How deep the expansion of this thread stands: one step for each nested
// clause and each bracket group read inside a clause. Each step is a few
// frames of recursion, so the limit bounds the stack (well within a
// 256 KB thread stack) and, as every level re-reads the arguments below
// it, the work; a text nested deeper is refused at once.
thread_local int NestingDepth = 0;

// Takes one step deeper for its lifetime; beyond NestingLimit it raises
// the syntax error instead.
class TNestingStep {
 public:
  // The test comes before the increment: when the constructor throws, the destructor does not run,
  // so the counter must still be unchanged. Steps already taken are given back as the exception
  // unwinds.
  TNestingStep() {
    if (NestingDepth >= ODBC_Macros::NestingLimit)
      throw EJWError(0, "Syntax error: escape sequences nested too deeply (more than " +
                            std::to_string(ODBC_Macros::NestingLimit) + " levels of clauses and brackets)",
                     "42000");
    ++NestingDepth;
  }
  ~TNestingStep() { --NestingDepth; }
  TNestingStep(const TNestingStep&) = delete;
  TNestingStep& operator=(const TNestingStep&) = delete;
};
bool IsSymbol(const TParser& lexer, const char* symbol) {
  return lexer.LastCode() == LexSymbol && lexer.Lexem() == symbol;
}

}  // namespace

TODBCMacros::TODBCMacros(const TParserClass& parserClass) : ParserClass(parserClass) {}

// Expects the lexer just behind the opening "{". The result of ExpandClause is dropped, so an
// unrecognised clause shows up as empty text.
void TODBCMacros::ExpandEscape(std::string& text, TParser& lexer) {
  text.clear();
  ExpandClause(text, lexer);
}

// Reads the clause keyword and hands the body to the matching handler. On false only the keyword
// token has been consumed and text is untouched, which lets AppendNestedEscape step back and copy
// the clause instead.
bool TODBCMacros::ExpandClause(std::string& text, TParser& lexer) {
  lexer.SkipBlanks = true;
  lexer.KeepQuotes = true;
  const int code = lexer.GetNextCode();
  // The clause keywords are no SQL keywords, but a dialect whose table
  // holds one of them (ESCAPE) must not make its clause unrecognisable.
  if (!IsNameCode(code)) return false;
  const std::string kind = UpperCaseStr(lexer.Lexem());
  if (kind == "OJ")
    ExpandOuterJoin(text, lexer);
  else if (kind == "ESCAPE")
    ExpandLikeEscape(text, lexer);
  else if (kind == "D")
    ExpandDate(text, lexer);
  else if (kind == "T")
    ExpandTime(text, lexer);
  else if (kind == "TS")
    ExpandTimestamp(text, lexer);
  else if (kind == "GUID")
    ExpandGuid(text, lexer);
  else if (kind == "FN")
    ExpandFunctionCall(text, lexer);
  else
    return false;
  // A handler may stop before the clause's "}". The remainder is then expanded and appended, so
  // that the caller goes on behind this clause and not inside it. An empty result, as from "{fn
  // }", skips this.
  if (!text.empty() && lexer.LastCode() != LexEnd && !IsCloseBrace(lexer)) {
    std::string rest;
    ExpandTokens(rest, lexer, false);
    text += rest;
  }
  return true;
}

// Handles a "{" met inside other text and appends its expansion to text. A nested clause costs two
// levels of NestingDepth while its body is read: one here and one in ExpandTokens.
void TODBCMacros::AppendNestedEscape(std::string& text, TParser& lexer) {
  const TNestingStep step;
  std::string replacement;
  const bool recognised = ExpandClause(replacement, lexer);
  // ExpandClause switched blank skipping on. It has to be off again before returning or copying,
  // or the blanks of the surrounding text would be lost.
  lexer.SkipBlanks = false;
  if (recognised) {
    text += replacement;
    return;
  }
  // Not an escape of this class: copy it as written up to its own "}".
  lexer.Back();
  std::string inner;
  ExpandTokens(inner, lexer, false);
  text += '{';
  text += inner;
  if (IsCloseBrace(lexer)) text += '}';
}

// Copies source text up to the clause's "}" or the end of the text, expanding inner clauses on the
// way. With nested set it also stops at the ")" matching a "(" the caller has already consumed.
// The "}" is not copied, the ")" is; callers look at the lexer's last code to learn which one
// ended the run.
void TODBCMacros::ExpandTokens(std::string& text, TParser& lexer, bool nested) {
  const TNestingStep step;
  std::string out;
  out.reserve(256);
  lexer.SkipBlanks = false;
  lexer.KeepQuotes = true;
  for (;;) {
    const int code = lexer.GetNextCode();
    if (code == LexEnd) break;
    if (code == LexSymbol) {
      if (lexer.Lexem() == "{") {
        AppendNestedEscape(out, lexer);
        continue;
      }
      if (lexer.Lexem() == "}") break;
    }
    out += SourceLexeme(lexer);
    // Outside nested mode brackets are ordinary tokens, so unbalanced ones do not end the clause.
    if (!nested) continue;
    if (code == lxRightBracket) break;
    if (code == lxLeftBracket) {
      std::string inner;
      ExpandTokens(inner, lexer, true);
      out += inner;
      // The inner group ended at the clause's "}" or the end of the text.
      if (lexer.LastCode() != lxRightBracket) break;
    }
  }
  text = std::move(out);
}

// Splits the first bracketed list at its top-level commas, skipping whatever stands before the
// "(". Returns false when "}" or the end of the text comes before the closing ")"; arguments may
// then hold the entries found so far.
bool TODBCMacros::SplitArguments(TParser& lexer, std::vector<std::string>& arguments) {
  arguments.clear();
  lexer.SkipBlanks = false;
  lexer.KeepQuotes = true;
  std::string current;
  bool inList = false;
  bool commaSeen = false;
  bool afterSeparator = false;  // the last significant lexeme was "(" or ","
  bool significant = false;     // current holds more than blanks
  for (;;) {
    const int code = lexer.GetNextCode();
    if (code == LexEnd || IsCloseBrace(lexer)) return false;
    if (!inList) {
      if (code == lxLeftBracket) inList = afterSeparator = true;
      continue;
    }
    if (code == lxComma || code == lxRightBracket) {
      if (code == lxComma) commaSeen = true;
      // An empty place counts only once a comma has been seen: "()" gives no arguments, "(a,)"
      // gives a and NULL, "(,)" gives two NULLs. commaSeen is set just above, so that the first
      // place in "(,b)" is already NULL.
      if (commaSeen && afterSeparator)
        arguments.emplace_back("NULL");
      else if (significant)
        arguments.push_back(current);
      current.clear();
      significant = false;
      if (code == lxRightBracket) return true;
      afterSeparator = true;
      continue;
    }
    // Blanks and comments are kept in the argument but do not make it significant, so "(a, )"
    // still ends in NULL. Arguments are not trimmed: "(a, b)" gives "a" and " b".
    if (code == LexBlank || code == LexComment) {
      current += SourceLexeme(lexer);
      continue;
    }
    afterSeparator = false;
    significant = true;
    if (IsSymbol(lexer, "{")) {
      AppendNestedEscape(current, lexer);
      continue;
    }
    current += SourceLexeme(lexer);
    // The whole inner group is read at once, so its commas do not split the outer list:
    // "(g(a,b),c)" gives g(a,b) and c.
    if (code == lxLeftBracket) {
      std::string group;
      ExpandTokens(group, lexer, true);
      current += group;
      if (lexer.LastCode() != lxRightBracket) return false;
    }
  }
}

// Runs its own lexer over text, so the caller's lexer does not move. An unclosed list gives no
// arguments at all, the same result as an empty one.
std::vector<std::string> TODBCMacros::ParseArguments(const std::string& text) {
  std::unique_ptr<TParser> lexer = ParserClass.Create(text);
  lexer->SkipComments = true;
  lexer->KeepQuotes = true;
  std::vector<std::string> arguments;
  if (!SplitArguments(*lexer, arguments)) arguments.clear();
  return arguments;
}

// Maps a type name in any case to its ODBC code and puts everything from the first "(" into size:
// "sql_varchar(20)" gives SQL_VARCHAR and "(20)". Several ODBC codes are negative, such as
// SQL_BIT, so only 0 means unknown; size is set even then.
int TODBCMacros::ParseSQLTypeName(const std::string& text, std::string& size) {
  static const struct {
    const char* Name;
    int Code;
  } Types[] = {{"SQL_BIT", SQL_BIT},
               {"SQL_TINYINT", SQL_TINYINT},
               {"SQL_SMALLINT", SQL_SMALLINT},
               {"SQL_INTEGER", SQL_INTEGER},
               {"SQL_BIGINT", SQL_BIGINT},
               {"SQL_REAL", SQL_REAL},
               {"SQL_FLOAT", SQL_FLOAT},
               {"SQL_DOUBLE", SQL_DOUBLE},
               {"SQL_DECIMAL", SQL_DECIMAL},
               {"SQL_NUMERIC", SQL_NUMERIC},
               {"SQL_GUID", SQL_GUID},
               {"SQL_CHAR", SQL_CHAR},
               {"SQL_VARCHAR", SQL_VARCHAR},
               {"SQL_LONGVARCHAR", SQL_LONGVARCHAR},
               {"SQL_WCHAR", SQL_WCHAR},
               {"SQL_WVARCHAR", SQL_WVARCHAR},
               {"SQL_WLONGVARCHAR", SQL_WLONGVARCHAR},
               {"SQL_BINARY", SQL_BINARY},
               {"SQL_VARBINARY", SQL_VARBINARY},
               {"SQL_LONGVARBINARY", SQL_LONGVARBINARY},
               {"SQL_DATE", SQL_DATE},
               {"SQL_TYPE_DATE", SQL_TYPE_DATE},
               {"SQL_TIME", SQL_TIME},
               {"SQL_TYPE_TIME", SQL_TYPE_TIME},
               {"SQL_TIMESTAMP", SQL_TIMESTAMP},
               {"SQL_TYPE_TIMESTAMP", SQL_TYPE_TIMESTAMP},
               {"SQL_INTERVAL_YEAR", SQL_INTERVAL_YEAR},
               {"SQL_INTERVAL_MONTH", SQL_INTERVAL_MONTH},
               {"SQL_INTERVAL_DAY", SQL_INTERVAL_DAY},
               {"SQL_INTERVAL_HOUR", SQL_INTERVAL_HOUR},
               {"SQL_INTERVAL_MINUTE", SQL_INTERVAL_MINUTE},
               {"SQL_INTERVAL_SECOND", SQL_INTERVAL_SECOND},
               {"SQL_INTERVAL_YEAR_TO_MONTH", SQL_INTERVAL_YEAR_TO_MONTH},
               {"SQL_INTERVAL_DAY_TO_HOUR", SQL_INTERVAL_DAY_TO_HOUR},
               {"SQL_INTERVAL_DAY_TO_MINUTE", SQL_INTERVAL_DAY_TO_MINUTE},
               {"SQL_INTERVAL_DAY_TO_SECOND", SQL_INTERVAL_DAY_TO_SECOND},
               {"SQL_INTERVAL_HOUR_TO_MINUTE", SQL_INTERVAL_HOUR_TO_MINUTE},
               {"SQL_INTERVAL_HOUR_TO_SECOND", SQL_INTERVAL_HOUR_TO_SECOND},
               {"SQL_INTERVAL_MINUTE_TO_SECOND", SQL_INTERVAL_MINUTE_TO_SECOND}};
  std::string name;
  const std::size_t open = text.find('(');
  if (open == std::string::npos) {
    name = UpperCaseStr(TrimStr(text));
    size.clear();
  } else {
    name = UpperCaseStr(TrimStr(text.substr(0, open)));
    size = TrimStr(text.substr(open));
  }
  for (const auto& type : Types)
    if (name == type.Name) return type.Code;
  return 0;
}

// Expands the clause body and, when escapes are kept, wraps it again. The keyword passed in ends
// with a blank, so "{d'2020-01-01'}" comes out as "{d '2020-01-01'}".
std::string TODBCMacros::ClauseText(TParser& lexer, const char* keyword) {
  std::string x;
  ExpandTokens(x, lexer, false);
  if (!KeepODBCEscapes()) return x;
  return std::string("{") + keyword + x + "}";
}

// arguments already contains its brackets and anything that followed them in the clause: UCASE and
// "(x)" give "{fn UCASE(x)}" or "UCASE(x)".
void TODBCMacros::ExpandFunction(std::string& result, const std::string& name, const std::string& arguments) {
  result = KeepODBCEscapes() ? "{fn " + name + arguments + "}" : name + arguments;
}

void TODBCMacros::ExpandConvert(std::string& result, const std::string& value, const std::string& type) {
  const std::string convert = "CONVERT(" + value + "," + type + ")";
  result = KeepODBCEscapes() ? "{fn " + convert + "}" : convert;
}

void TODBCMacros::ExpandOuterJoin(std::string& result, TParser& lexer) { result = ClauseText(lexer, "oj "); }

// Without kept escapes the keyword still has to be written, because ClauseText then returns the
// bare body and LIKE needs the word ESCAPE before its character.
void TODBCMacros::ExpandLikeEscape(std::string& result, TParser& lexer) {
  result = ClauseText(lexer, "escape ");
  if (!KeepODBCEscapes()) result = "ESCAPE " + result;
}

void TODBCMacros::ExpandDate(std::string& result, TParser& lexer) { result = ClauseText(lexer, "d "); }
void TODBCMacros::ExpandTime(std::string& result, TParser& lexer) { result = ClauseText(lexer, "t "); }
void TODBCMacros::ExpandTimestamp(std::string& result, TParser& lexer) { result = ClauseText(lexer, "ts "); }
void TODBCMacros::ExpandGuid(std::string& result, TParser& lexer) { result = ClauseText(lexer, "guid "); }

// Splits the clause into the function name, in its source case, and the expanded remainder, then
// leaves the rendering to ExpandFunction. An empty "{fn }" leaves result empty.
void TODBCMacros::ExpandFunctionCall(std::string& result, TParser& lexer) {
  result.clear();
  const int code = lexer.GetNextCode();
  if (code == LexEnd || IsCloseBrace(lexer)) return;
  if (IsNameCode(code)) {
    const std::string name = SourceLexeme(lexer);
    std::string arguments;
    ExpandTokens(arguments, lexer, false);
    ExpandFunction(result, name, arguments);
    return;
  }
  // What follows fn is not a name here, for example another clause as in "{fn {fn a()}}". It is
  // expanded or copied, the rest up to the outer "}" is added, and the fn wrapper is put back only
  // when escapes are kept.
  if (IsSymbol(lexer, "{"))
    AppendNestedEscape(result, lexer);
  else
    result = SourceLexeme(lexer);
  std::string rest;
  ExpandTokens(rest, lexer, false);
  result += rest;
  if (KeepODBCEscapes()) result = "{fn " + result + "}";
}
