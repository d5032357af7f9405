// SQL text rewriting passes and catalog condition helpers (see the header).
#include "driver/ODBC_SQLRewrite.h"

#include <algorithm>
#include <sqlext.h>

#include "base/QsTypes.h"
#include "access/JWParser.h"
#include "rtl/FormatSettings.h"
#include "typemap/MapRules.h"

// Stores the range unchecked: order, overlap and bounds are settled in Apply. Offsets must count
// in the unchanged text, whatever ranges were added before.
void TSQLRewriteList::Add(std::size_t start, std::size_t end, std::string replacement) {
  Items.push_back({start, end, std::move(replacement)});
}

std::string TSQLRewriteList::Apply(const std::string& text) const {
  std::vector<const TItem*> ordered;
  ordered.reserve(Items.size());
  for (const TItem& item : Items) ordered.push_back(&item);
  // Sorting pointers leaves Items as it is. The stable sort keeps ranges with the same start in
  // the order of their Add calls, so of two that overlap there the one added first is used.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TItem* a, const TItem* b) { return a->Start < b->Start; });
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (const TItem* item : ordered) {
    // copied is the end of the last replaced range. With "abcdef", [1,3) to "X" and [2,4) to "Y",
    // the first gives "aX" and copied 3; the second starts at 2, is skipped, and the result is
    // "aXdef". A range starting exactly at copied is accepted.
    if (item->Start < copied || item->End < item->Start || item->End > text.size()) continue;
    result.append(text, copied, item->Start - copied);
    result += item->Text;
    copied = item->End;
  }
  result.append(text, copied, std::string::npos);
  return result;
}

namespace ODBC_SQLRewrite {

namespace {

bool IsSymbolText(int code, const std::string& lexeme, const char* symbol) {
  return code == LexSymbol && lexeme == symbol;
}

// A dialect may give the square brackets table codes or read them as plain
// symbols.
bool IsOpenBracket(int code, const std::string& lexeme) {
  return code == lxLeftSquare || IsSymbolText(code, lexeme, "[");
}
bool IsCloseBracket(int code, const std::string& lexeme) {
  return code == lxRightSquare || IsSymbolText(code, lexeme, "]");
}

// Codes from lxALL upward count as names too, so a word with a code of its own can still be
// compared by its text.
bool IsNameLexeme(int code) { return code == LexIdent || code >= lxALL; }

std::unique_ptr<TParser> MakeLexer(const std::string& text, const TParserClass& lexerClass, bool skipBlanks) {
  std::unique_ptr<TParser> lexer = lexerClass.Create(text);
  lexer->SkipBlanks = skipBlanks;
  lexer->SkipComments = true;
  // LexemeStart depends on this: it subtracts the lexeme's length from the end position, which is
  // right only while the quotes are part of the lexeme.
  lexer->KeepQuotes = true;
  return lexer;
}

}  // namespace

std::size_t LexemeStart(const TParser& lexer) {
  const std::size_t end = static_cast<std::size_t>(lexer.CurrPos());
  const std::size_t length = lexer.Lexem().size();
  // The guard keeps the unsigned subtraction from wrapping round.
  return end >= length ? end - length : 0;
}

std::vector<TSQLLexeme> ReadLexemes(const std::string& text, const TParserClass& lexerClass, bool skipBlanks) {
  std::unique_ptr<TParser> lexer = MakeLexer(text, lexerClass, skipBlanks);
  std::vector<TSQLLexeme> lexemes;
  std::string lexeme;
  for (int code = lexer->GetNext(lexeme); code != LexEnd; code = lexer->GetNext(lexeme))
    lexemes.push_back({code, lexeme, LexemeStart(*lexer), static_cast<std::size_t>(lexer->CurrPos())});
  return lexemes;
}

void ExpandEscapes(std::string& text, const TParserClass& lexerClass, IODBCEscapeProcessor* processor,
                   const std::string& bracketQuote, const TCallEscapeHandler& onCall) {
  // A lone "]" needs no pass, since a closing bracket is replaced only after an opening one was
  // counted.
  if (text.find_first_of("{[") == std::string::npos) return;
  const bool brackets = !bracketQuote.empty();
  // Blanks must be returned here: the one in "a [b]" sets bracketAllowed again after the
  // identifier, which tells it from "a[b]".
  std::unique_ptr<TParser> lexer = MakeLexer(text, lexerClass, false);
  TSQLRewriteList rewrites;
  bool bracketAllowed = false;
  int depth = 0;
  std::string lexeme;
  for (int code = lexer->GetNext(lexeme); code != LexEnd; code = lexer->GetNext(lexeme)) {
    if (code == LexIdent || code == LexNumber || code == LexString) {
      bracketAllowed = false;
    } else if (processor != nullptr && IsSymbolText(code, lexeme, "{")) {
      const std::size_t start = LexemeStart(*lexer);
      std::string replacement;
      processor->ExpandEscape(replacement, *lexer);
      // The text ended inside the escape: running what was read would run
      // a statement the application did not write.
      if (lexer->LastCode() == LexEnd)
        throw EJWError(0, "Syntax error: the escape sequence starting at offset " + std::to_string(start) +
                              " has no closing brace", "42000");
      // The handler moves the lexer and fills replacement, so the range added below has to take
      // its end position after this call.
      if (lexer->LastCode() != LexEnd && lexer->Lexem() != "}" && onCall) onCall(*lexer, start, replacement);
      if (!replacement.empty())
        rewrites.Add(start, static_cast<std::size_t>(lexer->CurrPos()), std::move(replacement));
      lexer->SkipBlanks = true;
      if (lexer->LastCode() == LexEnd) break;
    } else if (IsOpenBracket(code, lexeme) && brackets && bracketAllowed) {
      // Only the outermost pair is replaced; inner brackets stay as part of the name. With a
      // double quote as bracketQuote, "x = [a]" goes to depth 1 at "[" and back to 0 at "]",
      // giving x = "a".
      if (++depth == 1) rewrites.Add(LexemeStart(*lexer), static_cast<std::size_t>(lexer->CurrPos()), bracketQuote);
    } else if (IsCloseBracket(code, lexeme)) {
      // In "a[1]" the opening bracket was not counted, so depth is 0 here and the closing one
      // stays too.
      if (depth > 0 && --depth == 0)
        rewrites.Add(LexemeStart(*lexer), static_cast<std::size_t>(lexer->CurrPos()), bracketQuote);
      bracketAllowed = false;
    } else {
      bracketAllowed = true;
    }
  }
  if (!rewrites.IsEmpty()) text = rewrites.Apply(text);
}

// IsCall and ReturnValue are only ever set to true here, and an early return leaves the other
// fields untouched, so a reused call must be cleared first.
void ParseCallEscape(TParser& lexer, IODBCEscapeProcessor* processor, TProcedureCallEscape& call) {
  if (lexer.LastCode() == LexEnd) return;
  lexer.SkipBlanks = true;
  lexer.SkipComments = true;
  lexer.KeepQuotes = true;
  int code = lexer.LastCode();
  // The current lexeme was read before the skip settings above took effect, so it may still be a
  // blank or comment.
  if (code == LexBlank || code == LexComment) code = lexer.GetNextCode();
  if (code == lxQuestion) {
    if (lexer.GetNextCode() != lxEqual) return;
    call.ReturnValue = true;
    code = lexer.GetNextCode();
  }
  if (!IsNameLexeme(code) || UpperCaseStr(lexer.Lexem()) != "CALL") return;
  call.Name.clear();
  for (;;) {
    code = lexer.GetNextCode();
    if (code == LexEnd || IsSymbolText(code, lexer.Lexem(), "}")) break;
    if (code == lxLeftBracket) {
      // SplitArguments expects to stand before the "(", so the one just read is put back.
      lexer.Back();
      call.Arguments.clear();
      // Whatever follows the argument list up to "}" is read and dropped;
      // without a closing ")" the argument reader already stopped at "}" or
      // the end, and nothing after the escape may be swallowed.
      if (processor != nullptr && processor->SplitArguments(lexer, call.Arguments)) {
        std::string rest;
        processor->ExpandTokens(rest, lexer, false);
      }
      break;
    }
    // The name is joined from its lexemes with blanks dropped: "S . P" becomes "S.P", and quoted
    // parts keep their quotes.
    call.Name += lexer.Lexem();
    call.IsCall = true;
  }
}

void StripDefaultQualifiers(std::string& text, const std::vector<std::string>& names) {
  std::vector<std::string> forms;
  for (const std::string& name : names) {
    forms.push_back(UpperCaseStr(name));
    forms.push_back("\"" + UpperCaseStr(name) + "\"");
  }
  const std::vector<TSQLLexeme> lexemes = ReadLexemes(text, TSQLParser::Class(), false);
  TSQLRewriteList rewrites;
  for (std::size_t i = 0; i + 1 < lexemes.size(); ++i) {
    // Blanks are lexemes of their own here, so the dot must follow the name directly; "dbo .T" is
    // left alone.
    if (!IsNameLexeme(lexemes[i].Code) || lexemes[i + 1].Code != lxDot) continue;
    if (std::find(forms.begin(), forms.end(), UpperCaseStr(lexemes[i].Text)) == forms.end()) continue;
    // With "dbo" among the names, "SELECT * FROM dbo.T" loses [14,18), the name and its dot, and
    // becomes "SELECT * FROM T".
    rewrites.Add(lexemes[i].Start, lexemes[i + 1].End, std::string());
    ++i;
  }
  if (!rewrites.IsEmpty()) text = rewrites.Apply(text);
}

void RewriteBareVarChar(std::string& text, const std::string& replacement) {
  const std::vector<TSQLLexeme> lexemes = ReadLexemes(text, TSQLParser::Class(), false);
  TSQLRewriteList rewrites;
  const std::size_t count = lexemes.size();
  for (std::size_t i = 0; i + 3 < count; ++i) {
    if (lexemes[i].Code != lxAS || lexemes[i + 1].Code != LexBlank) continue;
    const TSQLLexeme& type = lexemes[i + 2];
    if (!IsNameLexeme(type.Code) || UpperCaseStr(type.Text) != "VARCHAR") continue;
    // The closing bracket is only looked at and stays in the text. In "CAST(X AS VARCHAR)" the
    // range is [10,17); in "CAST(X AS VARCHAR(10))" the branch below takes [10,21), up to the
    // bracket that ends the length.
    if (lexemes[i + 3].Code == lxRightBracket) {
      rewrites.Add(type.Start, type.End, replacement);
    } else if (lexemes[i + 3].Code == lxLeftBracket && i + 5 < count && lexemes[i + 4].Code == LexNumber &&
               lexemes[i + 5].Code == lxRightBracket) {
      rewrites.Add(type.Start, lexemes[i + 5].End, replacement);
    }
  }
  if (!rewrites.IsEmpty()) text = rewrites.Apply(text);
}

// Markers inside escapes count as well, so "{?= call P(?)}" gives 2.
int CountParameterMarkers(const std::string& sql, const TParserClass& lexerClass) {
  std::unique_ptr<TParser> lexer = MakeLexer(sql, lexerClass, false);
  int count = 0;
  for (int code = lexer->GetNextCode(); code != LexEnd; code = lexer->GetNextCode())
    if (code == lxQuestion) ++count;
  return count;
}

std::string BuildParamList(const std::vector<std::string>& arguments, bool fromIPD, int ipdCount,
                           const TParamTypeOf& typeOf, const TParamNameOf& nameOf, bool parentheses) {
  std::string list;
  list.reserve(1024);
  if (parentheses) list += '(';
  // A flag is needed because list may already hold "(" and an item may be empty.
  bool first = true;
  auto write = [&](const std::string& item) {
    if (!first) list += ',';
    list += item;
    first = false;
  };
  // Counts the "?" arguments only, so in "5,?" the marker is parameter 1.
  int number = 1;
  for (const std::string& argument : arguments) {
    if (TrimStr(argument) != "?") {
      write(argument);
      continue;
    }
    if (fromIPD) {
      if (number > ipdCount) return std::string();
      const int type = typeOf(number);
      // Ends the whole list, later literals included, yet ")" is still written. For "?", "5", "?"
      // with an input parameter named ":A" and then an output one, the result is "(:A,5)".
      if (type != SQL_PARAM_INPUT && type != SQL_PARAM_INPUT_OUTPUT) break;
      write(nameOf(number));
    } else {
      write("?");
    }
    ++number;
  }
  if (parentheses) list += ')';
  return list;
}

// O'Brien becomes 'O''Brien'. Pass the raw value: one already quoted would be quoted again.
std::string QuoteStringLiteral(const std::string& value) {
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted += '\'';
  for (char ch : value) {
    quoted += ch;
    if (ch == '\'') quoted += '\'';
  }
  quoted += '\'';
  return quoted;
}

// text is joined without brackets, so one containing OR must bring its own.
void AppendCondition(std::string& condition, const std::string& text) {
  if (!condition.empty()) condition += " AND ";
  condition += text;
}

std::string NameCondition(const std::string& column, const std::string& value, bool usePattern, bool metadataId,
                          const std::string& likeEscapeClause) {
  // Tested first, so metadataId overrides usePattern and wildcards in value are compared
  // literally.
  if (metadataId) return "UPPER(" + column + ") = " + QuoteStringLiteral(MapRuleUpperCase(value));
  // The clause follows the literal directly and must start with its own blank. Only value is
  // quoted; column goes in as written.
  if (usePattern) return column + " LIKE " + QuoteStringLiteral(value) + likeEscapeClause;
  return column + " = " + QuoteStringLiteral(value);
}

}  // namespace ODBC_SQLRewrite
