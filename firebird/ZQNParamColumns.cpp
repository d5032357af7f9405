// Marker-to-column matching over the Firebird lexer (see ZQNParamColumns.h).
#include "firebird/ZQNParamColumns.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "firebird/ZQNParser.h"

namespace ZQNParamColumns {

namespace {

// The kinds decide what the matchers accept. tkName and tkQuoted may both name a table, column or
// alias, but only tkName is compared with keywords, so a quoted "FROM" stays an identifier.
// tkOther is a string or number literal: its text stays empty, yet it keeps its place, so the
// tokens on either side of it never look adjacent.
enum TTokenKind { tkName, tkQuoted, tkSymbol, tkOther };

struct TToken {
  TTokenKind Kind = tkOther;
  std::string Text;  // names: as the system tables keep them; symbols: as written
  // Tells whether two symbols touch: the next one is joined to this token only when the parser's
  // PrevPos equals this offset.
  std::int64_t End = 0;  // offset after the lexeme
};

// Works byte by byte. The cast matters: toupper is undefined for negative values, which bytes
// above 127 are where char is signed.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The lexemes of sql without blanks and comments; false when the lexer
// refuses the text.
bool Tokens(const std::string& sql, std::vector<TToken>& tokens) {
  try {
    std::unique_ptr<TZQNParser> parser = TParser::New<TZQNParser>(sql);
    parser->SkipComments = true;
    std::string text;
    for (;;) {
      const int code = parser->GetNext(text);
      if (code == LexEnd) return true;
      if (code == LexBlank || code == LexComment) continue;
      TToken token;
      if (code == LexString || code == LexNumber) {
        token.Kind = tkOther;
      } else if (!text.empty() && text.front() == '"') {
        token.Kind = tkQuoted;
        // "a""b" is the name a"b.
        std::string name;
        // The loop stays between the outer quotes. The i + 2 bound keeps the closing quote from
        // being taken as the second half of a doubled one. Case is kept, unlike for unquoted
        // names, so "abc" and abc (stored as ABC) are different names, while "ABC" and abc are the
        // same.
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
          name += text[i];
          if (text[i] == '"' && i + 2 < text.size() && text[i + 1] == '"') ++i;
        }
        token.Text = name;
      } else if (!text.empty() && (std::isalpha(static_cast<unsigned char>(text.front())) || text.front() == '_' ||
                                   static_cast<unsigned char>(text.front()) > 127)) {
        token.Kind = tkName;
        token.Text = Upper(text);
      } else {
        token.Kind = tkSymbol;
        token.Text = text;
        // Two-character operators the lexer gives as two symbols.
        if (!tokens.empty() && tokens.back().Kind == tkSymbol && tokens.back().End == parser->PrevPos() &&
            text == "=" && (tokens.back().Text == "<" || tokens.back().Text == ">" || tokens.back().Text == "!" ||
                            tokens.back().Text == "^" || tokens.back().Text == "~")) {
          // The earlier token grows instead of a new one being pushed, so in A<=? the operator is
          // one token and the column sits exactly two places before the marker, where
          // MatchComparisons looks for it.
          tokens.back().Text += text;
          tokens.back().End = parser->CurrPos();
          continue;
        }
        if (!tokens.empty() && tokens.back().Kind == tkSymbol && tokens.back().End == parser->PrevPos() &&
            text == ">" && tokens.back().Text == "<") {
          tokens.back().Text += text;
          tokens.back().End = parser->CurrPos();
          continue;
        }
      }
      token.End = parser->CurrPos();
      tokens.push_back(token);
    }
  } catch (...) {
    // tokens may be partly filled here; the caller must not use it after false.
    return false;
  }
}

// Words that end a table reference (never an alias).
bool IsClauseWord(const std::string& word) {
  // Entries must be upper case, as tkName text is. The set also serves the two boundary tests
  // below, so adding or removing a word changes which operands count as standing alone, not only
  // where a table reference ends.
  static const std::set<std::string> Words = {
      "WHERE", "SET",    "JOIN",     "INNER",    "LEFT",  "RIGHT",  "FULL",   "OUTER",  "CROSS",   "ON",
      "GROUP", "ORDER",  "HAVING",   "UNION",    "PLAN",  "ROWS",   "FIRST",  "SKIP",   "VALUES",  "RETURNING",
      "MATCHING", "DEFAULT", "AS",   "NATURAL",  "FOR",   "WITH",   "USING",  "WINDOW", "SELECT",  "FROM",
      "AND",   "OR",     "NOT",      "INTO",     "UPDATE", "DELETE", "INSERT", "MERGE", "WHEN",    "THEN",
      "ELSE",  "END",    "LIMIT",    "OFFSET",   "FETCH", "IS",     "NULL",   "IN",     "BETWEEN", "LIKE"};
  return Words.count(word) != 0;
}

bool IsName(const TToken& t) { return t.Kind == tkName || t.Kind == tkQuoted; }
bool IsSymbol(const TToken& t, const char* text) { return t.Kind == tkSymbol && t.Text == text; }
bool IsMarker(const TToken& t) { return IsSymbol(t, "?"); }

bool IsComparison(const TToken& t) {
  if (t.Kind != tkSymbol) return false;
  static const std::set<std::string> Ops = {"=", "<>", "!=", "^=", "<", ">", "<=", ">=", "~="};
  return Ops.count(t.Text) != 0;
}

// A token that may stand before a lone operand: a keyword, '(' or ','.
bool IsOpenBoundary(const std::vector<TToken>& t, int i) {
  // The start of the text is a boundary too. In "A + B = ?" the token before B is "+", which is
  // none, so B is not mistaken for the whole left side.
  if (i < 0) return true;
  const TToken& k = t[static_cast<std::size_t>(i)];
  return (k.Kind == tkName && IsClauseWord(k.Text)) || IsSymbol(k, "(") || IsSymbol(k, ",");
}

// A token that may stand after a lone operand: a keyword, ')', ',' or ';'.
bool IsCloseBoundary(const std::vector<TToken>& t, int i) {
  // The end of the text is a boundary too. In "A = ? + 1" the token after the marker is "+", so
  // the marker is only part of a value and gets no column.
  if (i >= static_cast<int>(t.size())) return true;
  const TToken& k = t[static_cast<std::size_t>(i)];
  return (k.Kind == tkName && IsClauseWord(k.Text)) || IsSymbol(k, ")") || IsSymbol(k, ",") || IsSymbol(k, ";");
}

// "FROM EMP E" gives EMP -> EMP and E -> EMP in ByQualifier but only EMP in Names. A table joined
// to itself therefore still counts as one. Both cover the whole statement, so a second table in a
// subquery also leaves unqualified columns without a table.
struct TTables {
  std::map<std::string, std::string> ByQualifier;  // alias or table name -> table
  std::set<std::string> Names;                     // distinct tables named
};

// Table references after FROM, JOIN, UPDATE and INTO (with comma lists after
// FROM), each with its optional alias.
TTables TablesOf(const std::vector<TToken>& t) {
  TTables tables;
  const int n = static_cast<int>(t.size());
  for (int i = 0; i < n; ++i) {
    if (t[static_cast<std::size_t>(i)].Kind != tkName) continue;
    const std::string& word = t[static_cast<std::size_t>(i)].Text;
    if (word != "FROM" && word != "JOIN" && word != "UPDATE" && word != "INTO") continue;
    int k = i + 1;
    for (;;) {
      // A FROM followed by "(" adds nothing here; the outer scan visits each token and so meets
      // the FROM inside the parentheses by itself.
      if (k >= n || !IsName(t[static_cast<std::size_t>(k)]) ||
          (t[static_cast<std::size_t>(k)].Kind == tkName && IsClauseWord(t[static_cast<std::size_t>(k)].Text)))
        break;
      const std::string table = t[static_cast<std::size_t>(k)].Text;
      // A procedure is no table of ours (INTO's column list is no call).
      if (word != "INTO" && k + 1 < n && IsSymbol(t[static_cast<std::size_t>(k + 1)], "(")) break;
      tables.Names.insert(table);
      tables.ByQualifier[table] = table;
      ++k;
      if (k < n && t[static_cast<std::size_t>(k)].Kind == tkName && t[static_cast<std::size_t>(k)].Text == "AS") ++k;
      if (k < n && IsName(t[static_cast<std::size_t>(k)]) &&
          !(t[static_cast<std::size_t>(k)].Kind == tkName && IsClauseWord(t[static_cast<std::size_t>(k)].Text))) {
        tables.ByQualifier[t[static_cast<std::size_t>(k)].Text] = table;
        ++k;
      }
      // For "FROM EMP E, DEPT D" the first pass ends on the comma and the second takes DEPT with
      // D. After the other words a comma does not introduce another table.
      if (word != "FROM" || k >= n || !IsSymbol(t[static_cast<std::size_t>(k)], ",")) break;
      ++k;
    }
  }
  return tables;
}

// The table of a column reference: its qualifier's table, or the only table.
std::string TableOf(const TTables& tables, const std::string& qualifier) {
  // An unknown qualifier gives an empty name even when the statement has a single table; without a
  // qualifier, two or more tables are ambiguous and give an empty name as well.
  if (!qualifier.empty()) {
    const auto it = tables.ByQualifier.find(qualifier);
    return it == tables.ByQualifier.end() ? std::string() : it->second;
  }
  return tables.Names.size() == 1 ? *tables.Names.begin() : std::string();
}

// INSERT INTO table [(columns)] VALUES (values): markers that are a whole
// value, matched to their column (token index -> column).
void MatchInsertValues(const std::vector<TToken>& t, const TTables& tables, std::map<int, TMarkerColumn>& out) {
  const int n = static_cast<int>(t.size());
  for (int i = 0; i + 2 < n; ++i) {
    if (!(t[static_cast<std::size_t>(i)].Kind == tkName && t[static_cast<std::size_t>(i)].Text == "INTO")) continue;
    if (!IsName(t[static_cast<std::size_t>(i + 1)])) continue;
    const std::string table = t[static_cast<std::size_t>(i + 1)].Text;
    if (tables.Names.count(table) == 0) continue;
    int k = i + 2;
    if (k < n && !IsSymbol(t[static_cast<std::size_t>(k)], "(")) {
      // An alias between the table and its columns.
      if (t[static_cast<std::size_t>(k)].Kind == tkName && t[static_cast<std::size_t>(k)].Text == "AS") ++k;
      if (k < n && IsName(t[static_cast<std::size_t>(k)]) &&
          !(t[static_cast<std::size_t>(k)].Kind == tkName && IsClauseWord(t[static_cast<std::size_t>(k)].Text)))
        ++k;
    }
    // Without a column list this token is VALUES, and the insert is skipped because a value's
    // position alone names no column.
    if (k >= n || !IsSymbol(t[static_cast<std::size_t>(k)], "(")) continue;
    std::vector<std::string> columns;
    ++k;
    for (; k < n; ++k) {
      const TToken& c = t[static_cast<std::size_t>(k)];
      if (IsSymbol(c, ")")) break;
      if (IsSymbol(c, ",")) continue;
      if (!IsName(c)) {
        // Dropping the whole list, rather than the odd entry, keeps later columns from shifting
        // against their values; the empty list then skips this insert.
        columns.clear();
        break;
      }
      columns.push_back(c.Text);
    }
    // k is on the closing parenthesis here, and VALUES and its "(" must still follow.
    if (columns.empty() || k + 2 >= n) continue;
    ++k;
    if (!(t[static_cast<std::size_t>(k)].Kind == tkName && t[static_cast<std::size_t>(k)].Text == "VALUES") ||
        !IsSymbol(t[static_cast<std::size_t>(k + 1)], "("))
      continue;
    k += 2;
    // The values at depth 1, split at commas; a value that is one marker is matched.
    std::size_t index = 0;
    // With columns (A, B, C) and VALUES (1, ?, F(?, 2)), the second value is a lone marker and
    // gets B. The comma inside F is at depth 2 and splits nothing, and the third value spans
    // several tokens, so its marker stays unmatched. The final ")" brings depth to 0 and closes
    // the last value.
    int depth = 1, start = k;
    for (; k < n && depth > 0; ++k) {
      const TToken& v = t[static_cast<std::size_t>(k)];
      if (IsSymbol(v, "(")) ++depth;
      if (IsSymbol(v, ")")) --depth;
      if ((depth == 1 && IsSymbol(v, ",")) || depth == 0) {
        // start is a token index, the key that MatchMarkers looks up later. The index test covers
        // more values than columns.
        if (k - start == 1 && IsMarker(t[static_cast<std::size_t>(start)]) && index < columns.size())
          out[start] = TMarkerColumn{table, columns[index]};
        ++index;
        start = k + 1;
      }
    }
  }
}

// A lone column reference ending at token `last` ([qualifier.]name): its
// first token index, or -1.
int ColumnStart(const std::vector<TToken>& t, int last) {
  if (last < 0 || !IsName(t[static_cast<std::size_t>(last)])) return -1;
  if (t[static_cast<std::size_t>(last)].Kind == tkName && IsClauseWord(t[static_cast<std::size_t>(last)].Text))
    return -1;
  // Only one qualifier is taken. For S.E.ID the result is the index of E, and the caller then
  // finds "." before it, which is no open boundary, and rejects the reference.
  if (last >= 2 && IsSymbol(t[static_cast<std::size_t>(last - 1)], ".") && IsName(t[static_cast<std::size_t>(last - 2)]))
    return last - 2;
  return last;
}

// first equals last for a bare name; otherwise first is the qualifier. When no table is found the
// result is a default TMarkerColumn, and callers store a result only if Matched() holds.
TMarkerColumn ColumnAt(const std::vector<TToken>& t, int first, int last, const TTables& tables) {
  const std::string qualifier = first == last ? std::string() : t[static_cast<std::size_t>(first)].Text;
  const std::string table = TableOf(tables, qualifier);
  if (table.empty()) return TMarkerColumn{};
  return TMarkerColumn{table, t[static_cast<std::size_t>(last)].Text};
}

// column <op> ? and ? <op> column, the pair standing alone.
void MatchComparisons(const std::vector<TToken>& t, const TTables& tables, std::map<int, TMarkerColumn>& out) {
  const int n = static_cast<int>(t.size());
  for (int k = 0; k < n; ++k) {
    // Markers already matched as insert values keep their column.
    if (!IsMarker(t[static_cast<std::size_t>(k)]) || out.count(k) != 0) continue;
    // For "WHERE E.ID = ? AND" the name ends at k - 2, ColumnStart returns k - 4, and WHERE before
    // it and AND after the marker show that the pair stands alone.
    if (k >= 2 && IsComparison(t[static_cast<std::size_t>(k - 1)]) && IsCloseBoundary(t, k + 1)) {
      const int first = ColumnStart(t, k - 2);
      if (first >= 0 && IsOpenBoundary(t, first - 1)) {
        const TMarkerColumn column = ColumnAt(t, first, k - 2, tables);
        if (column.Matched()) out[k] = column;
        continue;
      }
    }
    if (k + 2 < n && IsComparison(t[static_cast<std::size_t>(k + 1)]) && IsOpenBoundary(t, k - 1)) {
      int last = k + 2;
      // In "? = E.ID" last moves from E to ID, since ColumnStart works backwards from the final
      // name. It must then land on k + 2, right after the operator; a literal or keyword there
      // gives -1 and no match.
      if (last + 2 < n && IsSymbol(t[static_cast<std::size_t>(last + 1)], ".")) last += 2;
      const int first = ColumnStart(t, last);
      if (first == k + 2 && IsCloseBoundary(t, last + 1)) {
        const TMarkerColumn column = ColumnAt(t, first, last, tables);
        if (column.Matched()) out[k] = column;
      }
    }
  }
}

}  // namespace

// The result has one entry for each "?" token in text order, unmatched ones included, so an
// entry's index is the marker's ordinal. A text the lexer refuses gives an empty list instead.
// Insert values go first because MatchComparisons skips markers already in the map.
std::vector<TMarkerColumn> MatchMarkers(const std::string& sql) {
  std::vector<TToken> tokens;
  if (!Tokens(sql, tokens)) return {};
  const TTables tables = TablesOf(tokens);
  std::map<int, TMarkerColumn> matched;
  MatchInsertValues(tokens, tables, matched);
  MatchComparisons(tokens, tables, matched);
  std::vector<TMarkerColumn> result;
  // Turns token indexes into marker order: "UPDATE T SET A = ?, B = ? + 1 WHERE ID = ?" gives T.A,
  // an empty entry, then T.ID.
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    if (!IsMarker(tokens[static_cast<std::size_t>(i)])) continue;
    const auto it = matched.find(i);
    result.push_back(it == matched.end() ? TMarkerColumn{} : it->second);
  }
  return result;
}

}  // namespace ZQNParamColumns
