// SQL dialect rules: identifier quoting, case, dotted names and name lists.
#include "access/JWSQLInfo.h"

#include "access/JWTablesInfo.h"
#include "rtl/FormatSettings.h"

namespace {

// Owned here: Initialize fills it, Finalize empties it, and DefaultSQLInfo only lends a reference,
// which must not be used after Finalize.
std::unique_ptr<TSQLInfo> DefaultInfo;

std::unique_ptr<TSQLInfo> CreateSQLInfo(const TParserClass* parserClass) {
  return std::make_unique<TSQLInfo>(parserClass);
}

bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters pass, so a name with an accented letter needs quotes under each case rule.
// icMixed and icMixedCaseSensitive share the default branch.
bool MayStart(char c, TIdentCase identCase) {
  switch (identCase) {
    case icUpper:
      return IsUpperLetter(c);
    case icLower:
      return IsLowerLetter(c);
    default:
      return IsUpperLetter(c) || IsLowerLetter(c);
  }
}

}  // namespace

const TSQLInfoClass& TSQLInfo::Class() {
  static const TSQLInfoClass cls{"TSQLInfo", &CreateSQLInfo};
  return cls;
}

void TSQLInfo::ProcessLexem(TParser&, int&, std::string&) {}

void TSQLInfo::ProcessTableName(TParser&, int&, std::string&, const std::string&) {}

bool TSQLInfo::FirstCharQuotesNeed(char ch, TIdentCase identCase) const { return !MayStart(ch, identCase); }

// Digits, '_' and '$' are accepted after the first character only: A_1 needs no quotes, _A1 does.
// Under icUpper a lower-case letter also asks for quotes, since MayStart refuses it.
bool TSQLInfo::NextCharQuotesNeed(char ch, TIdentCase identCase) const {
  return !(MayStart(ch, identCase) || IsDigit(ch) || ch == '_' || ch == '$');
}

bool TSQLInfo::IsCursorSQLType(int) const { return false; }

bool TSQLInfo::IsQuoted(const std::string& name) const {
  const char left = LeftQuote();
  const char right = RightQuote();
  if (name.size() < 2 || name.front() != left || name.back() != right) return false;
  // Every right quote inside must be doubled.
  const std::size_t last = name.size() - 1;
  // The loop covers only the text between the outer quotes; last is the closing quote. The pair ""
  // has nothing between and counts as a quoted empty identifier.
  for (std::size_t i = 1; i < last; ++i) {
    if (name[i] != right) continue;
    // The closing quote cannot serve as the second of a pair. In "a"" the quote at index 2 has
    // only the closing one at index 3 after it, so the name is not quoted.
    if (i + 1 >= last || name[i + 1] != right) return false;
    ++i;
  }
  return true;
}

std::string TSQLInfo::Quote(const std::string& name, char left, char right) const {
  if (IsQuoted(name)) return name;
  std::string result;
  result.reserve(name.size() + 2);
  result.push_back(left);
  for (char c : name) {
    result.push_back(c);
    if (c == right) result.push_back(right);
  }
  result.push_back(right);
  return result;
}

std::string TSQLInfo::Unquote(const std::string& name) const {
  if (!IsQuoted(name)) return name;
  const char right = RightQuote();
  std::string result;
  const std::size_t last = name.size() - 1;
  // IsQuoted has proved that each inner right quote is doubled, so the extra step can only pass
  // over its twin and never loses another character: "a""b" gives a"b.
  for (std::size_t i = 1; i < last; ++i) {
    result.push_back(name[i]);
    if (name[i] == right) ++i;  // the second of a doubled pair
  }
  return result;
}

bool TSQLInfo::QuotesNeeded(const std::string& name) const {
  // Without this test an empty part would fail FirstCharQuotesNeed and be turned into a pair of
  // quotes; this keeps the middle of a..b empty when quoteNames is off.
  if (name.empty()) return false;
  const TIdentCase identCase = IdentCase();
  if (FirstCharQuotesNeed(name[0], identCase)) return true;
  for (std::size_t i = 1; i < name.size(); ++i)
    if (NextCharQuotesNeed(name[i], identCase)) return true;
  return false;
}

std::string TSQLInfo::NormalizeName(const std::string& name, bool quoteNames, bool unQuote) const {
  return NormalizeNameEx(name, LeftQuote(), RightQuote(), quoteNames, unQuote);
}

std::size_t TSQLInfo::FindNameSeparator(const std::string& name, char left, char right) const {
  // An unquoted first part ends at the first '.', wherever it stands.
  if (name.empty() || name[0] != left) return name.find('.');
  // The end of the leading quoted identifier (doubled right quotes are part
  // of it); the separator must follow it directly.
  std::size_t i = 1;
  // Leaves i on the closing quote, or at the end of the text when there is none. For "a.b".c it
  // stops at index 4, passing the '.' inside the quotes, and the answer is 5.
  while (i < name.size()) {
    if (name[i] == right) {
      if (i + 1 < name.size() && name[i + 1] == right) {
        i += 2;
        continue;
      }
      break;
    }
    ++i;
  }
  if (i + 1 < name.size() && name[i + 1] == '.') return i + 1;
  // Not a well-formed leading identifier: the first right quote followed by
  // a '.' after it.
  for (std::size_t j = i; j + 1 < name.size(); ++j)
    if (name[j] == right && name[j + 1] == '.') return j + 1;
  // npos makes the caller treat the whole text as one part, as for a single quoted name or an
  // opening quote that is never closed.
  return std::string::npos;
}

// Case is settled before quotes, because QuotesNeeded judges the folded text. Under icUpper with
// both flags off, emp becomes EMP and stays bare, while my col becomes "MY COL".
std::string TSQLInfo::NormalizePart(const std::string& part, char left, char right, bool quoteNames,
                                    bool unQuote) const {
  std::string result = part;
  // With quoteNames the spelling is kept, as quotes will preserve it; text that is already quoted
  // is never folded.
  if (!quoteNames && !IsQuoted(result)) {
    if (IdentCase() == icUpper)
      result = UpperCaseStr(result);
    else if (IdentCase() == icLower)
      result = LowerCaseStr(result);
  }
  if (!unQuote) {
    // A quoted part also counts as needing quotes, because its first character is a quote, but
    // Quote hands it back unchanged.
    if (quoteNames || QuotesNeeded(result)) result = Quote(result, left, right);
  } else {
    result = Unquote(result);
    // With both flags set, quotes stay only where the bare name needs them: under icUpper "EMP"
    // becomes EMP, while emp becomes "emp".
    if (quoteNames && QuotesNeeded(result)) result = Quote(result, left, right);
  }
  return result;
}

std::string TSQLInfo::NormalizeNameEx(const std::string& name, char left, char right, bool quoteNames,
                                      bool unQuote) const {
  if (name.empty()) return std::string();
  const std::size_t separator = FindNameSeparator(name, left, right);
  if (separator == std::string::npos) return NormalizePart(name, left, right, quoteNames, unQuote);
  // Each call normalises one part and passes the rest on, so the number of parts is not limited. A
  // trailing '.' survives, since the empty rest comes back as an empty string.
  return NormalizePart(name.substr(0, separator), left, right, quoteNames, unQuote) + "." +
         NormalizeNameEx(name.substr(separator + 1), left, right, quoteNames, unQuote);
}

void TSQLInfo::SplitObjectName(const std::string& name, TSQLObjectInfo& info) const {
  // Clearing first means that parts absent from the name come out empty rather than keeping
  // earlier values.
  info = TSQLObjectInfo();
  const char left = LeftQuote();
  const char right = RightQuote();
  std::string* parts[] = {&info.Name, &info.Schema, &info.Catalog};
  std::size_t partIndex = 0;
  std::size_t partEnd = name.size();  // one past the part's last character
  bool inQuotes = false;
  // Reads from right to left because the last part is the object name whatever precedes it: c.s.t
  // gives Name t, Schema s and Catalog c. The parts keep their quotes.
  for (std::size_t n = name.size(); n-- > 0;) {
    const char c = name[n];
    if (left == right) {
      // When both quote characters are the same, a doubled quote flips the state twice and so
      // leaves it as it was.
      if (c == left) inQuotes = !inQuotes;
    } else if (c == right) {
      // Read backwards, a right quote opens the identifier and a left quote closes it.
      inQuotes = true;
    } else if (c == left) {
      inQuotes = false;
    }
    if (c == '.' && !inQuotes) {
      // Parts beyond the third from the right are counted but not stored, so x.c.s.t loses x.
      if (partIndex < 3) *parts[partIndex] = name.substr(n + 1, partEnd - n - 1);
      ++partIndex;
      partEnd = n;
    }
  }
  if (partIndex < 3) *parts[partIndex] = name.substr(0, partEnd);
}

std::string TSQLInfo::NamesToList(const std::vector<std::string>& names, bool normalize,
                                  const std::string& separator) const {
  std::string result;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += separator;
    result += normalize ? NormalizeName(names[i]) : names[i];
  }
  return result;
}

void TSQLInfo::NamesFromList(const std::string& text, std::vector<std::string>& names, bool normalize) const {
  names.clear();
  const std::string source = TrimStr(text);
  const char left = LeftQuote();
  const char right = RightQuote();
  auto addPiece = [&](const std::string& piece) {
    std::string name = TrimStr(piece);
    // Normalising also strips the quotes, so the text a;"b,c" yields a and b,c, the first with its
    // case adjusted to the dialect.
    if (normalize) name = NormalizeName(name, false, true);
    if (!name.empty()) names.push_back(name);
  };
  bool inQuotes = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (!inQuotes && c == left) {
      inQuotes = true;
    } else if (inQuotes && c == right) {
      // With equal quote characters, a doubled quote closes the identifier here and the next
      // character reopens it, so separators after the pair are still inside.
      inQuotes = false;
    } else if (!inQuotes && (c == ',' || c == ';')) {
      addPiece(source.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece has no separator behind it. For blank text this is the only piece, and addPiece
  // drops it.
  addPiece(source.substr(start));
}

std::string TSQLInfo::QuoteString(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result.push_back(c);
    if (c == '\'') result.push_back('\'');
  }
  result.push_back('\'');
  return result;
}

// ---- Reading the tables and columns of a SELECT ----

namespace {

// Rests on the numeric order of the lexeme codes: any code placed above lxBackquote is taken as a
// keyword, and the readers below then accept it as a name.
bool IsKeywordCode(int code) { return code > lxBackquote; }

// The lexer's SQL answers (a lexer that is not an SQL lexer knows none).
struct TSelectLexer {
  // With a lexer that is not a TSQLParser, Sql is null: no code counts as a join or a clause, and
  // only ALL and DISTINCT are select modifiers.
  explicit TSelectLexer(TParser& parser) : P(parser), Sql(dynamic_cast<TSQLParser*>(&parser)) {}
  int Next() { return P.GetNextCode(); }
  bool IsJoin(int code) const { return Sql && Sql->IsJoinLexem(code); }
  bool IsClause(int code) const { return Sql && Sql->IsClauseLexem(code); }
  bool IsSelectModifier(int code) const { return Sql ? Sql->IsSelectModifier(code) : (code == lxALL || code == lxDISTINCT); }
  bool IsNull(const std::string& text) const { return Sql ? Sql->IsNullLexem(text) : text == "NULL"; }
  // From a '(' to its matching ')' (or the end); answers that lexeme's code.
  int SkipGroup() {
    // The opening bracket is already the current lexeme, so the count starts at 1. The LexEnd test
    // ends the loop when the bracket is never closed.
    int depth = 1;
    int code = LexEnd;
    while (depth > 0) {
      code = Next();
      if (code == LexEnd) break;
      if (code == lxLeftBracket) ++depth;
      if (code == lxRightBracket) --depth;
    }
    return code;
  }
  TParser& P;
  TSQLParser* Sql;
};

std::unique_ptr<TParser> CreateSelectLexer(const TParserClass* parserClass, const std::string& sql) {
  // The shared default instance holds a null lexer class, so both SELECT readers end here when
  // called on it.
  if (!parserClass) AssertionFailed("TSQLInfo: no lexer class to read SQL text with");
  return parserClass->Create(sql);
}

}  // namespace

// Reads a table list from the current lexeme (code); answers the code that
// ended it: the end, a ')' of this level or, outside brackets, a clause.
static int ReadTableList(TSQLInfo& info, TSelectLexer& lx, int code, bool inBrackets, TJWTablesInfo& tables) {
  TParser& p = lx.P;
  for (;;) {
    if (code == LexEnd || code == lxRightBracket) return code;
    // Inside brackets only the ')' or the end of the text closes the list.
    if (!inBrackets && lx.IsClause(code)) return code;
    // Commas and join words are skipped one at a time, so a join written with several words needs
    // no special handling.
    if (lx.IsJoin(code) || code == lxComma) {
      code = lx.Next();
      continue;
    }
    if (code == lxLeftBracket) {
      code = lx.Next();
      if (code == lxSELECT || code == lxWITH) {
        // A derived table: passed over up to its ')'.
        int depth = 1;
        while (code != LexEnd) {
          if (code == lxLeftBracket) ++depth;
          if (code == lxRightBracket && --depth == 0) break;
          code = lx.Next();
        }
      } else {
        // A bracketed join such as (A JOIN B) is read by recursion into the same tables; the call
        // returns on its own ')', which is then stepped over.
        code = ReadTableList(info, lx, code, true, tables);
      }
      if (code == lxRightBracket) code = lx.Next();
      continue;
    }
    // A table reference.
    if (info.SkipOnlyKeyword() && code == 133) code = lx.Next();
    std::string name;
    if (code == LexIdent || IsKeywordCode(code)) {
      name = p.Lexem();
      code = lx.Next();
      while (code == lxDot) {
        name += ".";
        code = lx.Next();
        if (code != LexIdent && !IsKeywordCode(code)) break;
        name += p.Lexem();
        code = lx.Next();
      }
    }
    if (!name.empty()) {
      if (code == lxAS && info.TableAliasAsAllowed()) code = lx.Next();
      std::string lexem = p.Lexem();
      // code is passed by reference: a dialect's hook may read further, and the alias test below
      // works with whatever code it leaves.
      info.ProcessTableName(p, code, lexem, name);
      std::string alias;
      // A keyword may serve as an alias, except for those that continue the FROM part: in EMP LEFT
      // JOIN DEPT, LEFT must not become the alias of EMP.
      if (code == LexIdent ||
          (IsKeywordCode(code) && !lx.IsJoin(code) && code != lxON && !lx.IsClause(code))) {
        alias = p.Lexem();
        code = lx.Next();
      }
      // A name followed by '(' is a call, as in F(1), and is not entered as a table; the loop
      // below skips its arguments.
      if (code != lxLeftBracket) {
        const std::string normName = info.NormalizeName(name);
        const std::string normAlias = info.NormalizeName(alias);
        // The loose alias match also accepts an entry without alias: EMP, EMP E adds only the
        // first, whereas EMP E, EMP F adds both.
        if (!tables.FindByNameAndAlias(normName, normAlias, false)) {
          TJWTableInfo* entry = tables.Add();
          entry->SetTableName(normName);
          entry->SetTableAlias(normAlias);
        }
      }
    }
    // Up to the next table reference.
    for (;;) {
      if (code == LexEnd || code == lxRightBracket) return code;
      if (!inBrackets && lx.IsClause(code)) return code;
      if (code == lxLeftBracket) {
        // A bracketed group, as in ON (A.X = B.X), is passed as a whole, so that its commas and
        // its ')' do not end the reference or the list.
        code = lx.SkipGroup();
        if (code == LexEnd) return code;
        code = lx.Next();
        continue;
      }
      if (lx.IsJoin(code) || code == lxComma) {
        code = lx.Next();
        break;
      }
      code = lx.Next();
    }
  }
}

void TSQLInfo::ParseTablesInfo(const std::string& sql, TJWTablesInfo& tablesInfo) {
  std::unique_ptr<TParser> parser = CreateSelectLexer(ParserClass, sql);
  parser->SkipBlanks = true;
  parser->SkipComments = true;
  TSelectLexer lx(*parser);
  // Update mode puts off sorting the indexes until the list is complete. EndUpdate must run on
  // both the normal and the exception path, or lookups would go on scanning the list.
  tablesInfo.BeginUpdate();
  try {
    int code = parser->ToOneOfLexems({lxWITH, lxSELECT});
    if (code == lxWITH) code = parser->ToLexem(lxSELECT, true);
    if (code == lxSELECT && parser->ToLexem(lxFROM, true) == lxFROM) ReadTableList(*this, lx, lx.Next(), false, tablesInfo);
  } catch (...) {
    tablesInfo.EndUpdate();
    throw;
  }
  tablesInfo.EndUpdate();
}

void TSQLInfo::ParseColumnsInfo(const std::string& sql, TJWColumnsInfo& columnsInfo) {
  std::unique_ptr<TParser> parser = CreateSelectLexer(ParserClass, sql);
  parser->SkipBlanks = true;
  parser->SkipComments = true;
  parser->KeepQuotes = true;
  TSelectLexer lx(*parser);
  TParser& p = *parser;
  int code = p.ToOneOfLexems({lxWITH, lxSELECT});
  if (code == LexEnd) return;
  // Hands back the SELECT just read so that the search on the next line meets it again; after WITH
  // that search simply goes on.
  if (code != lxWITH) p.Back();
  if (p.ToLexem(lxSELECT, true) != lxSELECT) return;
  // FROM is left out although it is a keyword, since it ends the select list; the star is let in,
  // so * and T.* are read as names.
  const auto isNamePart = [](int c) { return c == LexIdent || c == lxStar || (IsKeywordCode(c) && c != lxFROM); };
  for (;;) {
    code = lx.Next();
    while (lx.IsSelectModifier(code)) code = lx.Next();
    if (code == LexEnd || code == lxFROM) break;
    std::string name, table, alias, expr;
    int prev = lxSELECT;
    if (isNamePart(code)) {
      name = p.Lexem();
      code = lx.Next();
      for (int parts = 0; code == lxDot && parts < 3; ++parts) {
        code = lx.Next();
        if (code != LexIdent && code != lxStar && !IsKeywordCode(code)) break;
        // All but the last part goes to table: S.T.C ends with table S.T and name C.
        table = table.empty() ? name : table + "." + name;
        name = p.Lexem();
        code = lx.Next();
      }
      prev = LexIdent;
      std::string lexem = p.Lexem();
      ProcessLexem(p, code, lexem);
      if (code == lxAS) {
        prev = lxAS;
        code = lx.Next();
      }
      if (code == LexIdent || (IsKeywordCode(code) && code != lxFROM)) {
        alias = p.Lexem();
        prev = LexIdent;
        code = lx.Next();
      }
    }
    bool isExpr = false;
    if (code != LexEnd && code != lxComma && code != lxFROM) {
      // Anything more makes the column an expression.
      isExpr = true;
      expr = table.empty() ? name : table + "." + name;
      alias.clear();
      std::string pending;
      int depth = 0;
      // Only a comma or FROM outside brackets ends the column, so F(A, B) stays one column and the
      // FROM in EXTRACT(YEAR FROM D) does not end the list.
      while (code != LexEnd && !(depth == 0 && (code == lxComma || code == lxFROM))) {
        if (code == lxLeftBracket) ++depth;
        if (code == lxRightBracket) --depth;
        if (!pending.empty()) {
          expr += pending;
          pending.clear();
        }
        if (depth == 0) {
          const bool prevTakesAlias = prev == LexIdent || prev == LexNumber || prev == LexString ||
                                      IsKeywordCode(prev) || prev == lxRightBracket;
          if (code == lxAS) {
            // passed over
          } else if ((code == LexIdent || IsKeywordCode(code)) && prevTakesAlias) {
            // A word right after an operand may be the alias, so it is held back. If another
            // lexeme follows, it joins expr; if the column ends, it is the alias. A + B X gives
            // expr A+B and alias X.
            pending = p.Lexem();
          } else {
            expr += p.Lexem();
          }
        }
        prev = code;
        code = lx.Next();
      }
      alias = pending;
    } else if (table.empty() && lx.IsNull(name)) {
      // A bare NULL was read as a name but is a constant, so it is recorded as an expression.
      isExpr = true;
      expr = name;
    }
    auto column = std::make_unique<TJWColumnInfo>();
    if (isExpr) {
      column->Expr = expr;
    } else {
      column->Name = NormalizeName(name, false, true);
      column->Table = NormalizeName(table, false, true);
    }
    column->TableIndex = -1;
    column->Alias = NormalizeName(alias, false, true);
    columnsInfo.Add(std::move(column));
    if (code != lxComma) break;
  }
}

TSQLInfo& DefaultSQLInfo() {
  if (!DefaultInfo) AssertionFailed("DefaultSQLInfo is not initialised");
  return *DefaultInfo;
}

namespace JWSQLInfo {

void Initialize() {
  // A repeated call keeps the existing instance, so references already handed out stay valid.
  if (!DefaultInfo) DefaultInfo = std::make_unique<TSQLInfo>(nullptr);
}

void Finalize() { DefaultInfo.reset(); }

}  // namespace JWSQLInfo
