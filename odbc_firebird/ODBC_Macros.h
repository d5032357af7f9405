// The ODBC escape-clause grammar: TODBCMacros reads an escape clause
// ({oj ...}, {escape ...}, {d ...}, {t ...}, {ts ...}, {guid ...},
// {fn name(args)}) lexeme by lexeme from the statement's lexer and answers
// the SQL that replaces it. This class holds the grammar and the generic
// renderings; a server family overrides the renderings
// (TODBCCustomInterBaseMacros for Firebird and InterBase servers).
//
// Guarantees: nested clauses are expanded in place up to NestingLimit
// steps (a nested clause or a bracket group inside a clause is a step; a
// clause within a clause's arguments takes two); deeper nesting raises
// EJWError with SQLSTATE 42000 ("escape sequences nested too deeply") at
// once, so the expansion's stack and time stay bounded; the text
// between the clause keyword and the closing brace is reproduced exactly as
// written (blanks, keyword case, quotes), comments inside a clause dropped;
// a clause whose first lexeme names no escape kind (e.g. {call ...}) gives
// an empty result at the top level and is kept as written when nested; a
// "}" always ends the clause that is being read, also inside an unclosed
// parenthesis. The processor keeps no state between calls; it may raise
// only what its renderings raise (a non-numeric argument where a number
// must be read: EConvertError) and the nesting error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/ODBC_SQLRewrite.h"

class TParser;
struct TParserClass;

class TODBCMacros : public IODBCEscapeProcessor {
 public:
  // parserClass: the lexer class of the connection's commands; used for
  // the lexers that ParseArguments makes.
  explicit TODBCMacros(const TParserClass& parserClass);
  ~TODBCMacros() override = default;
  TODBCMacros(const TODBCMacros&) = delete;
  TODBCMacros& operator=(const TODBCMacros&) = delete;

  // ---- IODBCEscapeProcessor ----
  // The lexer has just returned "{". text := the replacement of the whole
  // clause; the lexer is left just past the clause's "}" (or at the end).
  // Empty: the first lexeme names no escape kind; the lexer is then on it.
  // Blanks are skipped from here on.
  void ExpandEscape(std::string& text, TParser& lexer) override;
  // text := the lexemes that follow, nested clauses expanded; not nested:
  // up to "}" (read, not copied) or the end; nested: up to and including
  // the ")" that closes a "(" already read (a "}" or the end stop it too).
  void ExpandTokens(std::string& text, TParser& lexer, bool nested) override;
  // Reads a parenthesised argument list (lexemes before the "(" are
  // skipped) and splits it at top-level commas; each argument as written,
  // blanks kept; an empty argument next to a comma is "NULL". True when
  // the closing ")" was read; the end of the text or a "}" first: false.
  bool SplitArguments(TParser& lexer, std::vector<std::string>& arguments) override;

  // The arguments of an argument text such as "(a, b)" (a new lexer of the
  // parser class, comments skipped); none without a closing ")".
  std::vector<std::string> ParseArguments(const std::string& text);
  // The ODBC SQL type code of a CONVERT type name (0 for an unknown name);
  // size := the trimmed text from the first "(" on ("(20)"), else empty.
  static int ParseSQLTypeName(const std::string& text, std::string& size);

  const TParserClass& GetParserClass() const { return ParserClass; }

 protected:
  // The renderings. Each answers the text that replaces its clause.
  virtual bool KeepODBCEscapes() const { return false; }
  // name as written; arguments: the rest of the clause ("(a, b)").
  virtual void ExpandFunction(std::string& result, const std::string& name, const std::string& arguments);
  virtual void ExpandConvert(std::string& result, const std::string& value, const std::string& type);
  // The lexer stands after the clause keyword.
  virtual void ExpandOuterJoin(std::string& result, TParser& lexer);
  virtual void ExpandLikeEscape(std::string& result, TParser& lexer);
  virtual void ExpandDate(std::string& result, TParser& lexer);
  virtual void ExpandTime(std::string& result, TParser& lexer);
  virtual void ExpandTimestamp(std::string& result, TParser& lexer);
  virtual void ExpandGuid(std::string& result, TParser& lexer);
  virtual void ExpandFunctionCall(std::string& result, TParser& lexer);

  // X of a clause: ExpandTokens(lexer, false) wrapped as "{" + keyword + X
  // + "}" while KeepODBCEscapes.
  std::string ClauseText(TParser& lexer, const char* keyword);

 private:
  // ExpandEscape's work; false when the first lexeme names no escape kind.
  bool ExpandClause(std::string& text, TParser& lexer);
  // A "{" was read inside a clause: appends the nested clause's
  // replacement, or the clause as written when it names no escape kind.
  void AppendNestedEscape(std::string& text, TParser& lexer);

  const TParserClass& ParserClass;
};

namespace ODBC_Macros {

// The deepest nesting the expansion takes (see TODBCMacros): at least 100
// clauses nested in each other's arguments.
constexpr int NestingLimit = 256;

// The exact source text of the lexer's current lexeme (keywords in the
// case they were written).
std::string SourceLexeme(const TParser& lexer);
// True when the lexer's last lexeme is the "}" symbol.
bool IsCloseBrace(const TParser& lexer);
// When text (blanks around it ignored) is one apostrophe-quoted literal,
// value := its content with doubled apostrophes made single; true then.
bool UnquoteLiteral(const std::string& text, std::string& value);
// Number of characters (code points) of UTF-8 text.
std::int64_t CharCount(const std::string& text);

}  // namespace ODBC_Macros
