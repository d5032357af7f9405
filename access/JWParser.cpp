// The table-driven lexer: lexeme tables, the base lexer and the SQL dialect.
#include "access/JWParser.h"

#include <algorithm>
#include <cstdio>

#include "rtl/FormatSettings.h"

namespace {

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The process-wide tables, built by module start-up and read afterwards.
struct TLexemTables {
  TLexemList BaseSymbols;
  TLexemList BaseKeywords;
  TLexemList SQLSymbols;
  TLexemList SQLKeywords;
  TClauseList SQLClauses;
};
std::unique_ptr<TLexemTables> Tables;

TLexemTables& RequireTables() {
  if (!Tables) AssertionFailed("Lexeme tables are not initialised");
  return *Tables;
}

}  // namespace

// ---- TLexemList ----

TLexemList::TLexemList() = default;

TLexemList::~TLexemList() { ClearIndex(); }

void TLexemList::Changed() { ClearIndex(); }

void TLexemList::ClearIndex() {
  TLock lock(Lock);
  Index.store(nullptr, std::memory_order_release);
  IndexOwner.reset();
}

void TLexemList::BuildIndex() {
  TLock lock(Lock);
  if (Index.load(std::memory_order_acquire) != nullptr) return;
  auto index = std::make_unique<TLengthIndex>();
  for (int i = 0; i < GetCount(); ++i) {
    const std::size_t length = GetKey(i).size();
    if (length == 0) continue;
    if (index->Entries.size() < length + 1) index->Entries.resize(length + 1);
    index->Entries[length].push_back(i);
  }
  IndexOwner = std::move(index);
  Index.store(IndexOwner.get(), std::memory_order_release);
}

TLexemList::TLengthIndex& TLexemList::EnsureIndex() {
  TLengthIndex* index = Index.load(std::memory_order_acquire);
  if (index == nullptr) {
    BuildIndex();
    index = Index.load(std::memory_order_acquire);
  }
  return *index;
}

const std::vector<int>* TLexemList::GetIndexItem(int length) {
  const TLengthIndex* index = &EnsureIndex();
  if (length < 0 || static_cast<std::size_t>(length) >= index->Entries.size()) return nullptr;
  const std::vector<int>& entry = index->Entries[static_cast<std::size_t>(length)];
  return entry.empty() ? nullptr : &entry;
}

int TLexemList::MaxLength() { return static_cast<int>(EnsureIndex().Entries.size()) - 1; }

// ---- TClauseList ----

int TClauseList::IndexOf(int code) const {
  auto it = std::find(Items.begin(), Items.end(), code);
  return it == Items.end() ? -1 : static_cast<int>(it - Items.begin());
}

int TClauseList::Get(int index) const {
  if (index < 0 || index >= Count()) throw EListError(FormatStr("List index out of bounds (%d)", index));
  return Items[static_cast<std::size_t>(index)];
}

void TClauseList::Set(int index, int code) {
  if (index < 0 || index >= Count()) throw EListError(FormatStr("List index out of bounds (%d)", index));
  Items[static_cast<std::size_t>(index)] = code;
}

// ---- TParser ----

TParser::TParser(const std::string& text) : FText(text), TextLength(static_cast<int>(text.size())) {}

const TParserClass& TParser::Class() {
  static const TParserClass cls{"TParser", &CreateParserOf<TParser>};
  return cls;
}

TLexemList* TParser::BaseSymbolLexems() { return &RequireTables().BaseSymbols; }
TLexemList* TParser::BaseKeywordLexems() { return &RequireTables().BaseKeywords; }

void TParser::InitParser() {
  SetTables(BaseSymbolLexems(), BaseKeywordLexems());
  BlockCommentStart = "/*";
  BlockCommentEnd = "*/";
  DecimalSeparator = DefaultDecimalSeparator();
  SkipBlanks = true;
  UpperKeywords = true;
  KeepQuotes = false;
  Initialized = true;
  Reset();
}

void TParser::Reset() {
  Pos = 1;
  ScanStart = 1;
  PrevScanStart = 1;
  LineStart = 1;
  ScanStartLineStart = 1;
  Line = 0;
  ScanStartLine = 0;
  FLastCode = LexBlank;
  FLexem.clear();
}

bool TParser::IsSymbol(char ch) const {
  const unsigned c = static_cast<unsigned char>(ch);
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
         (c >= 123 && c <= 127);
}

bool TParser::IsAlpha(char ch) const {
  const unsigned c = static_cast<unsigned char>(ch);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 128;
}

bool TParser::IsNumber(char ch) const { return ch >= '0' && ch <= '9'; }

bool TParser::IsStringQuote(char ch) const { return ch == '"' || ch == '\''; }

bool TParser::IsIdentQuote(char) const { return false; }

bool TParser::IsInlineComment(char ch, int position) const {
  return ch == '/' && position + 1 <= TextLength && CharAt(position + 1) == '/';
}

void TParser::SkipToChar(char ch) {
  while (Pos <= TextLength && CharAt(Pos) != ch) ++Pos;
}

bool TParser::IsBlockCommentStart(char ch) const {
  const int length = static_cast<int>(BlockCommentStart.size());
  if (length == 0 || ch != BlockCommentStart[0]) return false;
  if (Pos + length - 1 > TextLength) return false;
  return FText.compare(static_cast<std::size_t>(Pos - 1), static_cast<std::size_t>(length), BlockCommentStart) == 0;
}

int TParser::FindLexemCode(int start, int length, TLexemList& table) const {
  const std::vector<int>* entry = table.GetIndexItem(length);
  if (entry == nullptr) return -1;
  std::string candidate = FText.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
  for (char& c : candidate) c = UpperAscii(c);
  int low = 0;
  int high = static_cast<int>(entry->size()) - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int item = (*entry)[static_cast<std::size_t>(middle)];
    const std::string& key = table.GetKey(item);
    // Bytes compare unsigned, as the table is sorted.
    int order = 0;
    for (int i = 0; i < length && order == 0; ++i) {
      const unsigned char a = static_cast<unsigned char>(key[static_cast<std::size_t>(i)]);
      const unsigned char b = static_cast<unsigned char>(candidate[static_cast<std::size_t>(i)]);
      if (a != b) order = a < b ? -1 : 1;
    }
    if (order < 0)
      low = middle + 1;
    else if (order > 0)
      high = middle - 1;
    else
      return item;
  }
  return -1;
}

void TParser::SkipLineBreak() {
  // Pos is on a line feed or a carriage return.
  if (CharAt(Pos) == '\r' && CharAt(Pos + 1) == '\n') ++Pos;
  ++Pos;
  ++Line;
  LineStart = Pos;
}

void TParser::UnknownSymbol(char ch) const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Parser: The unknown symbol $%02X  '",
                static_cast<unsigned>(static_cast<unsigned char>(ch)));
  std::string message(buffer);
  message.push_back(ch);
  message.push_back('\'');
  throw Exception(message);
}

int TParser::InternalGetNext() {
  PrevScanStart = ScanStart;
  ScanStart = Pos;
  ScanStartLine = Line;
  ScanStartLineStart = LineStart;
  LexemStart = -1;
  LexemLength = 0;

  char c = '\0';
  for (;;) {
    if (Pos > TextLength) return LexEnd;
    // Blanks.
    LexemStart = -1;
    LexemLength = 0;
    const int blankStart = Pos;
    for (;;) {
      const char b = CharAt(Pos);
      if (Pos > TextLength) break;
      if (b == ' ' || b == '\t')
        ++Pos;
      else if (b == '\n' || b == '\r')
        SkipLineBreak();
      else
        break;
    }
    if (Pos > blankStart) {
      LexemStart = blankStart;
      LexemLength = Pos - blankStart;
      if (!SkipBlanks) return LexBlank;
    }
    if (Pos > TextLength) return LexEnd;
    // Comments.
    LexemStart = -1;
    LexemLength = 0;
    bool comment = false;
    c = CharAt(Pos);
    if (!NoInlineComments && IsInlineComment(c, Pos)) {
      comment = true;
      LexemStart = Pos;
      while (Pos <= TextLength && CharAt(Pos) != '\r' && CharAt(Pos) != '\n') ++Pos;
      LexemLength = Pos - LexemStart;
    } else if (IsBlockCommentStart(c)) {
      comment = true;
      LexemStart = Pos;
      const std::size_t endLength = BlockCommentEnd.size();
      while (Pos <= TextLength) {
        const char x = CharAt(Pos);
        if (x == '\n' || x == '\r') {
          SkipLineBreak();
        } else if (endLength > 0 && Pos + static_cast<int>(endLength) - 1 <= TextLength &&
                   FText.compare(static_cast<std::size_t>(Pos - 1), endLength, BlockCommentEnd) == 0) {
          Pos += static_cast<int>(endLength);
          break;
        } else {
          ++Pos;
        }
      }
      LexemLength = Pos - LexemStart;
    }
    if (!comment) break;
    if (!SkipComments) return LexComment;
  }

  // The lexeme proper; c is the character at Pos.
  LexemStart = Pos;
  if (IsAlpha(c)) {
    ++Pos;
    while (Pos <= TextLength && (IsAlpha(CharAt(Pos)) || IsNumber(CharAt(Pos)) || CharAt(Pos) == '$')) ++Pos;
    LexemLength = Pos - LexemStart;
    return LexIdent;
  }
  if (IsNumber(c)) {
    ++Pos;
    while (Pos <= TextLength && IsNumber(CharAt(Pos))) ++Pos;
    if (Pos <= TextLength && CharAt(Pos) == DecimalSeparator && Pos + 1 <= TextLength && IsNumber(CharAt(Pos + 1))) {
      Pos += 2;
      while (Pos <= TextLength && IsNumber(CharAt(Pos))) ++Pos;
    }
    LexemLength = Pos - LexemStart;
    return LexNumber;
  }
  if (IsSymbol(c)) {
    if (IsStringQuote(c)) {
      if (!KeepQuotes) LexemStart = Pos + 1;
      ++Pos;
      SkipToChar(c);
      if (Pos <= TextLength) {
        LexemLength = (KeepQuotes ? Pos + 1 : Pos) - LexemStart;
        ++Pos;
      } else {
        LexemLength = Pos - LexemStart;
      }
      return LexString;
    }
    if (IsIdentQuote(c)) {
      ++Pos;
      SkipToChar(c);
      if (Pos <= TextLength) ++Pos;
      LexemLength = Pos - LexemStart;
      return LexIdent;
    }
    // The longest run of symbol characters that the symbol table knows.
    int found = -1;
    int foundLength = 0;
    if (FSymbolLexems != nullptr) {
      const int maxLength = FSymbolLexems->MaxLength();
      for (int length = 1; length <= maxLength && Pos + length - 1 <= TextLength; ++length) {
        if (length > 1 && !IsSymbol(CharAt(Pos + length - 1))) break;
        const int item = FindLexemCode(Pos, length, *FSymbolLexems);
        if (item >= 0) {
          found = item;
          foundLength = length;
        }
      }
    }
    if (found >= 0) {
      Pos += foundLength;
      LexemLength = foundLength;
      return FSymbolLexems->GetValue(found);
    }
    ++Pos;
    LexemLength = 1;
    return LexSymbol;
  }
  UnknownSymbol(c);
}

int TParser::GetNextCode() {
  if (!Initialized) AssertionFailed("Parser is used before InitParser");
  const int code = InternalGetNext();
  FLastCode = code;
  if (code < 1) {
    if (code != LexEnd && LexemStart > 0 && LexemLength > 0)
      FLexem.assign(FText, static_cast<std::size_t>(LexemStart - 1), static_cast<std::size_t>(LexemLength));
    else
      FLexem.clear();
  } else {
    // A symbol-table answer: the table's text.
    FLexem.assign(FText, static_cast<std::size_t>(LexemStart - 1), static_cast<std::size_t>(LexemLength));
    for (char& ch : FLexem) ch = UpperAscii(ch);
  }
  if (code == LexIdent && FKeywordLexems != nullptr && LexemLength > 0) {
    const int item = FindLexemCode(LexemStart, LexemLength, *FKeywordLexems);
    if (item >= 0) {
      FLastCode = FKeywordLexems->GetValue(item);
      if (UpperKeywords)
        for (char& ch : FLexem) ch = UpperAscii(ch);
    }
  }
  return FLastCode;
}

int TParser::GetNext(std::string& text) {
  const int code = GetNextCode();
  text = FLexem;
  return code;
}

void TParser::Back() {
  Pos = ScanStart;
  Line = ScanStartLine;
  LineStart = ScanStartLineStart;
}

int TParser::ToLexem(int code, bool bracketAware) {
  int depth = 0;
  for (;;) {
    const int c = GetNextCode();
    if (c == LexEnd) return LexEnd;
    if (bracketAware) {
      if (c == lxLeftBracket)
        ++depth;
      else if (c == lxRightBracket)
        --depth;
    }
    if (c == code && (!bracketAware || depth == 0)) return c;
  }
}

int TParser::ToOneOfLexems(const std::vector<int>& codes, bool stopAtUnbalanced) {
  int depth = 0;
  for (;;) {
    const int c = GetNextCode();
    if (c == LexEnd) return LexEnd;
    if (c == lxLeftBracket) {
      ++depth;
    } else if (c == lxRightBracket) {
      --depth;
      if (stopAtUnbalanced && depth < 0) return lxRightBracket;
    } else if (depth == 0 && std::find(codes.begin(), codes.end(), c) != codes.end()) {
      return c;
    }
  }
}

// ---- TSQLParser ----

const TParserClass& TSQLParser::Class() {
  static const TParserClass cls{"TSQLParser", &CreateParserOf<TSQLParser>};
  return cls;
}

TLexemList* TSQLParser::SQLSymbolLexems() { return &RequireTables().SQLSymbols; }
TLexemList* TSQLParser::SQLKeywordLexems() { return &RequireTables().SQLKeywords; }
TClauseList* TSQLParser::SQLClauseList() { return &RequireTables().SQLClauses; }

void TSQLParser::InitParser() {
  TParser::InitParser();
  SetKeywordLexems(SQLKeywordLexems());
  SetSymbolLexems(SQLSymbolLexems());
  FClauseList = SQLClauseList();
  DecimalSeparator = '.';
}

bool TSQLParser::IsAlpha(char ch) const { return TParser::IsAlpha(ch) || ch == '#' || ch == '$'; }

bool TSQLParser::IsStringQuote(char ch) const { return ch == '\''; }

bool TSQLParser::IsIdentQuote(char ch) const { return ch == '"'; }

bool TSQLParser::IsInlineComment(char ch, int position) const {
  return ch == '-' && position + 1 <= TextLength && CharAt(position + 1) == '-';
}

bool TSQLParser::IsJoinLexem(int code) const {
  return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxOUTER ||
         code == lxRIGHT;
}

bool TSQLParser::IsSelectModifier(int code) const { return code == lxALL || code == lxDISTINCT; }

bool TSQLParser::IsNullLexem(const std::string& text) const { return text == "NULL"; }

bool TSQLParser::IsClauseLexem(int code) const { return FClauseList != nullptr && FClauseList->IndexOf(code) >= 0; }

int TSQLParser::CompareClauses(int a, int b) const {
  if (FClauseList == nullptr) return -2;
  const int ia = FClauseList->IndexOf(a);
  const int ib = FClauseList->IndexOf(b);
  if (ia < 0 || ib < 0) return -2;
  return ia > ib ? 1 : (ia < ib ? -1 : 0);
}

// ---- Tables ----

namespace JWParser {

void FillLexemList(TLexemList& list, std::initializer_list<std::pair<const char*, int>> items) {
  for (const auto& item : items) {
    std::string text(item.first);
    for (char& c : text) c = UpperAscii(c);
    list.Add(text, item.second);
  }
  list.Sort();
}

void InitializeLexemTables() {
  if (Tables) return;
  auto tables = std::make_unique<TLexemTables>();
  FillLexemList(tables->BaseSymbols,
                {{"!", 1},  {"\"", 2}, {"#", 3},  {"$", 4},  {"%", 5},  {"&", 6},  {"'", 7},
                 {"(", 8},  {")", 9},  {"*", 10}, {"+", 11}, {",", 12}, {"-", 13}, {".", 14},
                 {"/", 15}, {":", 16}, {";", 17}, {"<", 18}, {"=", 19}, {">", 20}, {"?", 21},
                 {"@", 22}, {"[", 23}, {"\\", 24}, {"]", 25}, {"^", 26}, {"_", 27}, {"`", 28}});
  FillLexemList(tables->BaseKeywords, {{"AND", 29}, {"NOT", 30}, {"OR", 31}});
  FillLexemList(tables->SQLSymbols, {{"(", 8},
                                     {")", 9},
                                     {"*", 10},
                                     {",", 12},
                                     {".", 14},
                                     {"/", 15},
                                     {":", 16},
                                     {";", 17},
                                     {"=", 19},
                                     {"?", 21},
                                     {"@", 22}});
  FillLexemList(tables->SQLKeywords,
                {{"ALL", 100},        {"AND", 101},       {"AS", 102},        {"BEGIN", 103},
                 {"BY", 104},         {"CASE", 105},      {"COMMIT", 106},    {"DELETE", 108},
                 {"DESC", 109},       {"DISTINCT", 110},  {"ELSE", 111},      {"END", 112},
                 {"EXECUTE", 113},    {"FETCH", 114},     {"FOR", 115},       {"FROM", 116},
                 {"FULL", 117},       {"GROUP", 118},     {"HAVING", 119},    {"INNER", 120},
                 {"INSERT", 121},     {"INTO", 123},      {"IS", 124},        {"JOIN", 125},
                 {"LEFT", 126},       {"LIMIT", 127},     {"LOCK", 128},      {"MINUS", 129},
                 {"NOT", 130},        {"OFFSET", 131},    {"ON", 132},        {"OR", 134},
                 {"ORDER", 135},      {"OUTER", 137},     {"RELEASE", 142},   {"RETURNING", 143},
                 {"RIGHT", 144},      {"ROLLBACK", 145},  {"SAVEPOINT", 146}, {"SELECT", 147},
                 {"SET", 148},        {"THEN", 149},      {"TO", 150},        {"TRANSACTION", 151},
                 {"UNION", 152},      {"UPDATE", 153},    {"WHEN", 154},      {"WHERE", 155},
                 {"WITH", 156},       {"VALUES", 157},    {"CONFLICT", 161}});
  for (int code : {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxClause122, lxMINUS, lxORDER}) tables->SQLClauses.Add(code);
  Tables = std::move(tables);
}

void FinalizeLexemTables() { Tables.reset(); }

}  // namespace JWParser

// ---- SQL text editing ----

namespace {

// 1-based string operations of the classic run-time library.
std::string CopyStr(const std::string& s, std::int64_t start, std::int64_t count) {
  if (start < 1) start = 1;
  if (count <= 0 || start > static_cast<std::int64_t>(s.size())) return std::string();
  return s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

void DeleteStr(std::string& s, std::int64_t start, std::int64_t count) {
  if (start < 1 || start > static_cast<std::int64_t>(s.size()) || count <= 0) return;
  s.erase(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

void InsertStr(const std::string& sub, std::string& s, std::int64_t position) {
  if (position < 1) position = 1;
  if (position > static_cast<std::int64_t>(s.size()) + 1) position = static_cast<std::int64_t>(s.size()) + 1;
  s.insert(static_cast<std::size_t>(position - 1), sub);
}

bool IsTrimmedEmpty(const std::string& s) { return TrimStr(s).empty(); }

// A lexer over a text with the dialect's clause tests.
struct TEditLexer {
  TEditLexer(const TParserClass& lexerClass, const std::string& text)
      : Lexer(lexerClass.Create(text)), SQL(dynamic_cast<TSQLParser*>(Lexer.get())) {}

  bool IsClause(int code) const { return SQL != nullptr && SQL->IsClauseLexem(code); }
  int CompareClauses(int a, int b) const { return SQL != nullptr ? SQL->CompareClauses(a, b) : -2; }

  // Moves past the main SELECT; false when there is none.
  bool FindMainSelect() {
    int code = Lexer->ToOneOfLexems({lxWITH, lxSELECT}, false);
    if (code == lxWITH) code = Lexer->ToLexem(lxSELECT, true);
    return code == lxSELECT;
  }

  std::unique_ptr<TParser> Lexer;
  TSQLParser* SQL;
};

// After a keyword read with blanks returned: steps over the blank that
// follows it and answers the position of the text after it. When no blank
// follows (a bracket right after the keyword), nothing is consumed and
// `blankMissing` is set, so that the caller separates inserted text.
std::int64_t StartAfterKeyword(TParser& lexer, bool& blankMissing) {
  blankMissing = lexer.GetNextCode() != LexBlank;
  if (blankMissing) lexer.Back();
  return lexer.CurrPos() + 1;
}

// The next lexeme that is not a blank.
int NextNonBlank(TParser& lexer) {
  int code;
  do {
    code = lexer.GetNextCode();
  } while (code == LexBlank);
  return code;
}

}  // namespace

namespace JWParser {

std::string GetClause(const std::string& sql, const TParserClass& lexerClass, bool skipComments, int clauseCode,
                      const std::string& macroChar) {
  TEditLexer edit(lexerClass, sql);
  TParser& lexer = *edit.Lexer;
  lexer.SkipComments = skipComments;
  if (!edit.FindMainSelect()) return std::string();
  std::int64_t start = 0;
  int depth = 0;
  bool afterMacro = false;
  std::string text;
  int code;
  do {
    code = lexer.GetNext(text);
    if (code == clauseCode && !afterMacro && depth == 0)
      start = lexer.CurrPos() + 2;
    else if (code == lxLeftBracket)
      ++depth;
    else if (code == lxRightBracket)
      --depth;
    afterMacro = code != LexString && text == macroChar;
    if (depth == 0 && code != clauseCode && edit.IsClause(code)) {
      lexer.Back();
      break;
    }
  } while (code != LexEnd);
  if (start <= 0) return std::string();
  return CopyStr(sql, start, lexer.CurrPos() - start + 1);
}

std::string GetFromClause(const std::string& sql, const TParserClass& lexerClass, bool skipComments,
                          const std::string& macroChar) {
  return GetClause(sql, lexerClass, skipComments, lxFROM, macroChar);
}

std::string GetWhereClause(const std::string& sql, const TParserClass& lexerClass, bool skipComments,
                           const std::string& macroChar) {
  return GetClause(sql, lexerClass, skipComments, lxWHERE, macroChar);
}

std::string GetOrderBy(const std::string& sql, const TParserClass& lexerClass) {
  TEditLexer edit(lexerClass, sql);
  TParser& lexer = *edit.Lexer;
  lexer.SkipComments = true;
  if (!edit.FindMainSelect()) return std::string();
  if (lexer.ToLexem(lxORDER, true) != lxORDER || lexer.GetNextCode() != lxBY) return std::string();
  const std::int64_t start = lexer.CurrPos() + 2;
  int depth = 0;
  for (;;) {
    const int code = lexer.GetNextCode();
    if (code == LexEnd) break;
    if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      --depth;
    } else if (depth == 0 && (code == lxOFFSET || edit.IsClause(code))) {
      lexer.Back();
      break;
    }
  }
  return TrimStr(CopyStr(sql, start, lexer.CurrPos() - start + 1));
}

}  // namespace JWParser

namespace {

// How FindClauseRange walks the main SELECT.
struct TClauseWalk {
  int Keyword = lxWHERE;     // lxWHERE, or lxORDER (which needs BY after it)
  bool SkipComments = true;  // false: comments are lexemes of the range
  std::string MacroChar;     // a keyword right after this lexeme is a macro reference; empty: no macros
  bool AfterFrom = false;    // a clause ends a WHERE range only after the main SELECT's FROM
};

// Where the text of the main SELECT's WHERE or ORDER BY clause stands
// (1-based positions), for the functions that add, replace or remove it.
struct TClauseRange {
  bool Select = false;           // the statement has a main SELECT
  std::int64_t ClauseStart = 0;  // the blank before the keyword (or the keyword); 0: the clause is absent
  std::int64_t KeywordEnd = 0;   // the character right after WHERE
  std::int64_t TextStart = 0;    // the first character after the keyword (BY for ORDER BY) and its blank
  std::int64_t End = 0;          // last character of the range, or the one a new clause follows
                                 // (at the end of the text: the last one before a closing comment)
  std::int64_t TextEnd = 0;      // the last character a replaced clause takes: End, or at the end of
                                 // the text its last character (a closing comment goes with it)
  bool BlankMissing = false;     // no blank after the keyword: text put there needs one
  bool EndsInComment = false;    // the last lexeme of the range is a comment
  bool EndsInLineComment = false;  // ... a line comment: text put after it needs a new line
  bool ClauseNext = false;       // a clause follows the range
  bool ClauseGlued = false;      // ... without a blank: text put before it needs one

  bool Found() const { return ClauseStart > 0; }
};

// The clause-range finder of AddWhere, SetWhere, DeleteWhere and SetOrderBy.
// Walks the top level of the main SELECT with blanks returned up to the
// first clause that follows the keyword's (for ORDER BY, whose list ends at
// the first keyword outside CASE ... END, DESC excepted: a clause after
// ORDER in the dialect's order). A clause ends the range wherever it
// stands, also right after a bracket or a quote. Trailing blanks are left
// out of the range, and a semicolon and the skipped comments that close the
// text too, so that edits go before them.
TClauseRange FindClauseRange(const std::string& sql, const TParserClass& lexerClass, const TClauseWalk& walk) {
  TClauseRange range;
  TEditLexer edit(lexerClass, sql);
  TParser& lexer = *edit.Lexer;
  lexer.SkipBlanks = false;
  lexer.SkipComments = walk.SkipComments;
  if (!edit.FindMainSelect()) return range;
  range.Select = true;
  const bool order = walk.Keyword == lxORDER;
  std::int64_t end = 0;  // the character before the blanks just read; 0 after any other lexeme
  // The last lexeme that is not a blank, the one before it, and where the
  // range would end without it (for a closing semicolon).
  int last = 0;
  int beforeLast = 0;
  std::int64_t lastStart = 0;
  std::int64_t beforeLastStart = 0;
  std::int64_t endBeforeLast = 0;
  const auto solid = [&](int code, std::int64_t endBefore) {
    beforeLast = last;
    beforeLastStart = lastStart;
    last = code;
    lastStart = lexer.PrevPos() + 1;
    endBeforeLast = endBefore;
  };
  int depth = 0;
  int prevCode = 0;
  bool afterMacro = false;
  bool inFrom = !walk.AfterFrom;
  bool listScanned = false;
  int code = lexer.GetNextCode();
  while (code != LexEnd) {
    if (code == LexBlank) {
      if (end == 0) end = lexer.PrevPos();
    } else {
      solid(code, order || end == 0 ? lexer.PrevPos() : end);
      end = 0;
      const bool keyword = code == walk.Keyword && depth == 0 && !afterMacro;
      if (code == lxFROM && depth == 0 && !afterMacro) inFrom = true;
      afterMacro = !walk.MacroChar.empty() && code != LexString && lexer.Lexem() == walk.MacroChar;
      if (keyword) {
        range.ClauseStart = (prevCode == LexBlank ? lexer.PrevPrevPos() : lexer.PrevPos()) + 1;
        if (!order) {
          range.KeywordEnd = lexer.CurrPos() + 1;
          range.TextStart = StartAfterKeyword(lexer, range.BlankMissing);
          if (!range.BlankMissing) lexer.Back();
        } else if ((prevCode = NextNonBlank(lexer)) != lxBY) {
          range.ClauseStart = 0;
          if (prevCode == LexEnd) lexer.Back();  // read again below, to end before a closing comment
        } else {
          range.TextStart = StartAfterKeyword(lexer, range.BlankMissing);
          if (!range.BlankMissing) prevCode = LexBlank;
          bool inCase = false;
          for (;;) {
            const int c = lexer.GetNextCode();
            if (c == LexEnd) {
              code = LexEnd;
              break;
            }
            if (c != LexBlank) solid(c, lexer.PrevPos());
            if (c == lxLeftBracket) {
              ++depth;
            } else if (c == lxRightBracket) {
              --depth;
            } else if (c == lxCASE) {
              inCase = true;
            } else if (c == lxEND) {
              inCase = false;
            } else if (c != lxDESC && c >= 100 && !inCase && depth == 0) {
              range.ClauseNext = true;
              range.ClauseGlued = prevCode != LexBlank;
              end = range.ClauseGlued ? lexer.PrevPos() : lexer.PrevPos() - 1;
              break;
            }
            prevCode = c;
          }
          listScanned = true;
          break;
        }
      } else if (code == lxLeftBracket) {
        ++depth;
      } else if (code == lxRightBracket) {
        if (!order || depth > 0) --depth;
      }
    }
    if (code == LexEnd) break;
    prevCode = code;
    code = lexer.GetNextCode();
    if (code != LexEnd && depth == 0 &&
        (order ? edit.CompareClauses(code, lxORDER) >= 1 : inFrom && edit.IsClause(code) && code != lxWHERE)) {
      range.ClauseNext = true;
      range.ClauseGlued = end == 0;
      if (end == 0) end = lexer.PrevPos();
      break;
    }
  }
  const bool atEnd = code == LexEnd || (listScanned && lexer.LastCode() == LexEnd);
  if (atEnd && last == lxSemicolon) {
    end = endBeforeLast;
    last = beforeLast;
    lastStart = beforeLastStart;
  }
  range.EndsInComment = last == LexComment;
  range.EndsInLineComment =
      range.EndsInComment && lexer.IsInlineComment(sql[static_cast<std::size_t>(lastStart - 1)], static_cast<int>(lastStart));
  // At the end of the text: before a comment that closes it.
  range.End = end != 0 ? end : lexer.PrevPos();
  range.TextEnd = end != 0 ? end : static_cast<std::int64_t>(sql.size());
  return range;
}

// A WHERE walk for the functions that know the macro character.
TClauseRange FindWhere(const std::string& sql, const TParserClass& lexerClass, bool skipComments,
                       const std::string& macroChar) {
  TClauseWalk walk;
  walk.SkipComments = skipComments;
  walk.MacroChar = macroChar;
  walk.AfterFrom = true;
  return FindClauseRange(sql, lexerClass, walk);
}

// sql with the clause text from `start` to the range's end replaced by text
// (removed when text is empty), or, where the clause is absent, with
// " <keyword> text" added after the range's end, on a new line when the
// statement is written on several lines. The text is unchanged without a
// main SELECT.
std::string ReplaceClause(const std::string& sql, const TClauseRange& range, std::int64_t start,
                          const std::string& keyword, const std::string& text) {
  std::string result = sql;
  if (!range.Select) return result;
  if (range.Found()) DeleteStr(result, start, range.TextEnd - start + 1);
  // What stays or comes before the next clause is kept apart from it.
  if (text.empty()) {
    if (range.Found() && range.ClauseGlued) InsertStr(" ", result, start);
    return result;
  }
  const bool touches = range.ClauseGlued || (range.Found() && range.ClauseNext && range.TextEnd < start);
  const std::string after = touches ? " " : "";
  if (range.Found()) {
    InsertStr((range.BlankMissing ? " " + text : text) + after, result, start);
  } else {
    std::string clause = " " + keyword + " " + text + after;
    const std::int64_t at = range.End + 1;
    if (CopyStr(result, 1, at).find('\r') != std::string::npos)
      clause = "\n " + clause;
    else if (range.EndsInLineComment)
      clause = "\n" + clause;  // the comment would take it in
    InsertStr(clause, result, at);
  }
  return result;
}

// A replaced clause keeps its keyword; a removed one goes with the blank
// before it.
std::string EditClause(const std::string& sql, const TClauseRange& range, const std::string& keyword,
                       const std::string& text) {
  return ReplaceClause(sql, range, text.empty() ? range.ClauseStart : range.TextStart, keyword, text);
}

}  // namespace

namespace JWParser {

}  // namespace JWParser

namespace {

// FindConditionPlace's answer from the range of the WHERE clause.
void PlaceCondition(const TClauseRange& range, std::string& condition, int& condStart, int& condEnd) {
  if (!range.Select) {
    condStart = -1;
    condEnd = -1;
    return;
  }
  condEnd = static_cast<int>(range.End);
  if (!range.Found()) {
    condition = "\nWHERE " + condition + " ";
    condStart = condEnd + 1;
    return;
  }
  // The condition starts after the one blank character that follows WHERE.
  condStart = static_cast<int>(range.BlankMissing ? range.KeywordEnd : range.KeywordEnd + 1);
  if (range.EndsInComment) {
    condition = "\n) AND " + condition + " ";
  } else if (condEnd < condStart) {
    condition = " " + condition;
    condStart = condEnd + 1;
  } else {
    condition = ") AND " + condition + " ";
  }
  if (range.ClauseGlued && condition.back() != ' ') condition += ' ';
}

}  // namespace

namespace JWParser {

void FindConditionPlace(const std::string& sql, std::string& condition, const TParserClass& lexerClass,
                        bool skipComments, const std::string& macroChar, int& condStart, int& condEnd) {
  PlaceCondition(FindWhere(sql, lexerClass, skipComments, macroChar), condition, condStart, condEnd);
}

std::string AddWhere(const std::string& sql, const std::string& condition, const TParserClass& lexerClass,
                     bool skipComments, const std::string& macroChar) {
  std::string result = sql;
  if (IsTrimmedEmpty(condition)) return result;
  std::string prepared = condition;
  int condStart = 0;
  int condEnd = 0;
  FindConditionPlace(sql, prepared, lexerClass, skipComments, macroChar, condStart, condEnd);
  if (condStart == -1) return result;
  InsertStr(prepared, result, condEnd + 1);
  if (condStart <= condEnd) InsertStr("(", result, condStart);
  return result;
}

std::string SetWhere(const std::string& sql, const std::string& condition, const TParserClass& lexerClass,
                     bool skipComments, const std::string& macroChar) {
  std::string result = sql;
  if (IsTrimmedEmpty(condition)) return result;
  const TClauseRange range = FindWhere(sql, lexerClass, skipComments, macroChar);
  std::string replacement = " " + condition + (range.ClauseGlued ? " " : "");
  std::string prepared = condition;
  int condStart = 0;
  int condEnd = 0;
  PlaceCondition(range, prepared, condStart, condEnd);
  if (condStart == -1) return result;
  if (condEnd < condStart)
    replacement = prepared;
  else
    DeleteStr(result, condStart, condEnd - condStart + 1);
  InsertStr(replacement, result, condStart);
  return result;
}

std::string DeleteWhere(const std::string& sql, const std::string& condition, const TParserClass& lexerClass,
                        bool skipComments) {
  TClauseWalk walk;
  walk.SkipComments = skipComments;
  return EditClause(sql, FindClauseRange(sql, lexerClass, walk), "WHERE", condition);
}

std::string SetOrderBy(const std::string& sql, const std::string& orderFields, const TParserClass& lexerClass) {
  std::string fields = orderFields;
  for (char& c : fields)
    if (c == ';') c = ',';
  TClauseWalk walk;
  walk.Keyword = lxORDER;
  return EditClause(sql, FindClauseRange(sql, lexerClass, walk), "ORDER BY", fields);
}

}  // namespace JWParser
