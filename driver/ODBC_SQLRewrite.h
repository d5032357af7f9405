// Rewriting of the SQL text an application hands to a statement, before the
// statement gives it to its record set, and the text helpers the catalog
// functions build their WHERE conditions with.
//
// The passes work on byte offsets of UTF-8 text and collect the ranges they
// change in a rewrite list; the text is rebuilt once at the end of a pass.
// Lexemes come from the access layer's lexers (TParser and its dialects), so
// nothing inside string literals, quoted identifiers or comments is ever
// rewritten or counted as a parameter marker.
//
// The translation of the ODBC escape sequences themselves ({d ...},
// {fn ...}, {oj ...}, ...) is the provider's: it is reached through
// IODBCEscapeProcessor. Without a processor, escape sequences reach the
// server as they were written (only bracket quoting applies).
//
// Guarantees: AddNameCondition-style conditions always enclose the value in
// single quotes with every inner quote doubled, so no catalog argument can
// end the literal; the LIKE escape clause of a provider whose pattern
// escape character is the backslash is LikeBackslashEscapeClause, with one
// backslash (the form Firebird accepts).
#pragma once

#include <functional>
#include <string>
#include <vector>

class TParser;
struct TParserClass;

// The escape-sequence processor of a connection. Every operation reads the
// lexemes of the escape from the lexer it is given and may raise (the
// caller reports a failed translation).
class IODBCEscapeProcessor {
 public:
  virtual ~IODBCEscapeProcessor() = default;
  // The lexer stands just after "{". text := the translation of the escape
  // (empty when the first lexeme names no escape kind; the lexer is then on
  // that lexeme). From here on the lexer skips blanks.
  virtual void ExpandEscape(std::string& text, TParser& lexer) = 0;
  // Copies lexemes into text, translating nested escapes, up to "}" (read,
  // not copied) or the end; with nested, also stops after the ")" that
  // closes the current level.
  virtual void ExpandTokens(std::string& text, TParser& lexer, bool nested) = 0;
  // The lexer stands before "(": fills arguments with the texts of the
  // parenthesised arguments (blanks kept); true when ")" was read.
  virtual bool SplitArguments(TParser& lexer, std::vector<std::string>& arguments) = 0;
};

// What ParseCallEscape found in a procedure-call escape.
struct TProcedureCallEscape {
  bool IsCall = false;         // a procedure name was found
  bool ReturnValue = false;    // the escape began with "?="
  std::string Name;            // the procedure name as written
  std::vector<std::string> Arguments;
  void Clear() { *this = TProcedureCallEscape(); }
};

// One lexeme with its byte range [Start, End) in the text.
struct TSQLLexeme {
  int Code = 0;
  std::string Text;
  std::size_t Start = 0;
  std::size_t End = 0;
};

// Ranges of a text to be replaced, collected in ascending order.
class TSQLRewriteList {
 public:
  TSQLRewriteList() { Items.reserve(8); }
  // Replaces [start, end) by replacement (empty: the range is removed).
  void Add(std::size_t start, std::size_t end, std::string replacement);
  bool IsEmpty() const { return Items.empty(); }
  // The text with every range replaced; ranges that overlap an earlier one
  // or lie outside the text are ignored.
  std::string Apply(const std::string& text) const;

 private:
  struct TItem {
    std::size_t Start;
    std::size_t End;
    std::string Text;
  };
  std::vector<TItem> Items;
};

namespace ODBC_SQLRewrite {

// The LIKE escape clause for a pattern escape character '\': blank,
// ESCAPE, blank, apostrophe, one backslash, apostrophe.
constexpr const char* LikeBackslashEscapeClause = " ESCAPE '\\'";

// The lexeme start of the lexer's current lexeme (the lexeme text is the
// source text: quotes kept).
std::size_t LexemeStart(const TParser& lexer);
// All lexemes of text read by a lexer of lexerClass with comments skipped,
// quotes kept and blanks returned unless skipBlanks.
std::vector<TSQLLexeme> ReadLexemes(const std::string& text, const TParserClass& lexerClass, bool skipBlanks);

// Runs when ExpandEscapes meets an escape that the processor left
// untranslated and that does not end where the processor stopped: the
// lexer stands on the first lexeme the processor did not take; the
// handler reads the escape up to its "}" and gives the replacement of the
// whole escape from escapeStart to the lexer's position (empty: keep).
using TCallEscapeHandler = std::function<void(TParser& lexer, std::size_t escapeStart, std::string& replacement)>;

// Expands the escapes of text and, when bracketQuote is not empty, replaces
// "[" and "]" around names with it. A "[" opens a quoted name only after a
// keyword, symbol or blank (not after an identifier, number, string or
// "]", so "a[1]" stays); once an escape has been met blanks are skipped.
// processor may be null: escapes are then left as written. An escape whose
// text ends before its closing "}" raises EJWError with SQLSTATE 42000.
void ExpandEscapes(std::string& text, const TParserClass& lexerClass, IODBCEscapeProcessor* processor,
                   const std::string& bracketQuote, const TCallEscapeHandler& onCall);

// Reads a procedure-call escape ("?=" optional, then CALL name and an
// optional argument list) from the lexer's current lexeme on; call is
// filled. The lexer is left after the escape's "}" (or at the end).
void ParseCallEscape(TParser& lexer, IODBCEscapeProcessor* processor, TProcedureCallEscape& call);

// Removes "<name>." qualifiers whose name equals (ASCII case-insensitively)
// one of names, bare or in double quotes.
void StripDefaultQualifiers(std::string& text, const std::vector<std::string>& names);

// Replaces "AS VARCHAR)" and "AS VARCHAR(n))" (VARCHAR together with its
// length) by replacement after the keyword AS and one blank.
void RewriteBareVarChar(std::string& text, const std::string& replacement);

// The number of "?" parameter markers of sql read by a lexer of lexerClass.
int CountParameterMarkers(const std::string& sql, const TParserClass& lexerClass);

// Parameter type of the IPD record n (1-based) and the call name of
// parameter n, for BuildParamList.
using TParamTypeOf = std::function<int(int number)>;
using TParamNameOf = std::function<std::string(int number)>;

// The argument list of a procedure call. Arguments other than "?" are
// written as they are. A "?" is written as "?" unless fromIPD; then: past
// the IPD's records (ipdCount) the whole list is empty, a parameter that is
// not an input or input/output one ends the list, any other is written as
// nameOf(n). Items are separated by ","; "(" ")" around when parentheses.
std::string BuildParamList(const std::vector<std::string>& arguments, bool fromIPD, int ipdCount,
                           const TParamTypeOf& typeOf, const TParamNameOf& nameOf, bool parentheses);

// value between single quotes, inner single quotes doubled.
std::string QuoteStringLiteral(const std::string& value);
// Appends " AND " (when condition is not empty) and text.
void AppendCondition(std::string& condition, const std::string& text);
// One name condition: with usePattern and not metadataId,
// column LIKE 'value' + likeEscapeClause; otherwise column = 'value'. With
// metadataId the column is wrapped in UPPER() and the value upper-cased.
std::string NameCondition(const std::string& column, const std::string& value, bool usePattern, bool metadataId,
                          const std::string& likeEscapeClause);

}  // namespace ODBC_SQLRewrite
