// The table-driven lexer of the data-access library.
//
// TParser cuts an 8-bit text (UTF-8 bytes; every byte above 127 counts as a
// letter) into lexemes and answers an integer lexeme code and the lexeme's
// text for each. Character classes are virtual tests a dialect overrides;
// which symbol and keyword texts have codes of their own is decided by two
// lexeme tables a dialect installs in InitParser. TSQLParser is the SQL
// dialect of the core (its tables, quoting and comment rules and clause
// order); the Firebird layer derives its own lexer from it.
//
// Guarantees: the lexeme tables are built once at module start-up
// (JWParser::InitializeLexemTables) and only read afterwards, so lexers on
// any number of threads may share them; their length index is built lazily
// under the table's lock and published atomically. A lexer itself belongs to
// one thread. Lexers are created through TParser::New<T> (or a
// TParserClass), which runs the virtual InitParser after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/QsTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Sync.h"

// ---- Lexeme codes ----
// Kinds (codes below 1); table codes start at 1.
constexpr int LexEnd = 0;         // end of the text
constexpr int LexSymbol = -102;   // one symbol character without a table code
constexpr int LexIdent = -103;    // identifier or quoted identifier (with its quotes)
constexpr int LexNumber = -105;   // unsigned number
constexpr int LexString = -106;   // quoted string
constexpr int LexBlank = -107;    // run of blanks (only when blanks are not skipped)
constexpr int LexComment = -108;  // comment (only when comments are not skipped)

// Symbol codes of the base table (the SQL table reuses them).
constexpr int lxExclamation = 1;
constexpr int lxDoubleQuote = 2;
constexpr int lxHash = 3;
constexpr int lxDollar = 4;
constexpr int lxPercent = 5;
constexpr int lxAmpersand = 6;
constexpr int lxSingleQuote = 7;
constexpr int lxLeftBracket = 8;
constexpr int lxRightBracket = 9;
constexpr int lxStar = 10;
constexpr int lxPlus = 11;
constexpr int lxComma = 12;
constexpr int lxMinus = 13;
constexpr int lxDot = 14;
constexpr int lxSlash = 15;
constexpr int lxColon = 16;
constexpr int lxSemicolon = 17;
constexpr int lxLess = 18;
constexpr int lxEqual = 19;
constexpr int lxGreater = 20;
constexpr int lxQuestion = 21;
constexpr int lxAt = 22;
constexpr int lxLeftSquare = 23;
constexpr int lxBackslash = 24;
constexpr int lxRightSquare = 25;
constexpr int lxCaret = 26;
constexpr int lxUnderscore = 27;
constexpr int lxBackquote = 28;
// Keywords of the base table.
constexpr int lxBaseAND = 29;
constexpr int lxBaseNOT = 30;
constexpr int lxBaseOR = 31;
// Keywords of the SQL table (100..161; the gaps are free for dialects,
// which also number their own keywords from 1000).
constexpr int lxALL = 100;
constexpr int lxAND = 101;
constexpr int lxAS = 102;
constexpr int lxBEGIN = 103;
constexpr int lxBY = 104;
constexpr int lxCASE = 105;
constexpr int lxCOMMIT = 106;
constexpr int lxDELETE = 108;
constexpr int lxDESC = 109;
constexpr int lxDISTINCT = 110;
constexpr int lxELSE = 111;
constexpr int lxEND = 112;
constexpr int lxEXECUTE = 113;
constexpr int lxFETCH = 114;
constexpr int lxFOR = 115;
constexpr int lxFROM = 116;
constexpr int lxFULL = 117;
constexpr int lxGROUP = 118;
constexpr int lxHAVING = 119;
constexpr int lxINNER = 120;
constexpr int lxINSERT = 121;
constexpr int lxINTO = 123;
constexpr int lxIS = 124;
constexpr int lxJOIN = 125;
constexpr int lxLEFT = 126;
constexpr int lxLIMIT = 127;
constexpr int lxLOCK = 128;
constexpr int lxMINUS = 129;
constexpr int lxNOT = 130;
constexpr int lxOFFSET = 131;
constexpr int lxON = 132;
constexpr int lxOR = 134;
constexpr int lxORDER = 135;
constexpr int lxOUTER = 137;
constexpr int lxRELEASE = 142;
constexpr int lxRETURNING = 143;
constexpr int lxRIGHT = 144;
constexpr int lxROLLBACK = 145;
constexpr int lxSAVEPOINT = 146;
constexpr int lxSELECT = 147;
constexpr int lxSET = 148;
constexpr int lxTHEN = 149;
constexpr int lxTO = 150;
constexpr int lxTRANSACTION = 151;
constexpr int lxUNION = 152;
constexpr int lxUPDATE = 153;
constexpr int lxWHEN = 154;
constexpr int lxWHERE = 155;
constexpr int lxWITH = 156;
constexpr int lxVALUES = 157;
constexpr int lxCONFLICT = 161;
// A clause position of the core's clause list that has no keyword text.
constexpr int lxClause122 = 122;

// A lexeme table: (upper-case text, code) items, sorted ASCII
// case-insensitively once filled, unique. Lookups go through an index of item
// positions by text length, built on first use.
class TLexemList : public TIntValueStringList {
 public:
  TLexemList();
  ~TLexemList() override;
  TLexemList(const TLexemList&) = delete;
  TLexemList& operator=(const TLexemList&) = delete;

  // The positions (ascending) of the items whose text has exactly `length`
  // characters, or nullptr when there is none (or length > MaxLength).
  const std::vector<int>* GetIndexItem(int length);
  // Length of the longest text (builds the index when needed); -1 when the
  // list holds no non-empty text.
  int MaxLength();

 protected:
  void Changed() override;

 private:
  struct TLengthIndex {
    std::vector<std::vector<int>> Entries;  // by length; empty = none
  };
  // The index, built first when it does not exist (lock-free when it does).
  TLengthIndex& EnsureIndex();
  void BuildIndex();
  void ClearIndex();

  TCriticalSection Lock;
  std::unique_ptr<TLengthIndex> IndexOwner;  // guarded by Lock
  std::atomic<TLengthIndex*> Index{nullptr}; // published copy for lock-free reads
};

// Clause keyword codes in clause order.
class TClauseList {
 public:
  TClauseList() = default;
  TClauseList(std::initializer_list<int> codes) : Items(codes) {}
  void Add(int code) { Items.push_back(code); }
  int IndexOf(int code) const;
  int Count() const { return static_cast<int>(Items.size()); }
  int Get(int index) const;
  void Set(int index, int code);

 private:
  std::vector<int> Items;
};

class TParser;

// Class reference of a lexer: Create builds a lexer of that class over a
// text and initialises it (the virtual constructor).
struct TParserClass {
  const char* ClassName;
  std::unique_ptr<TParser> (*Create)(const std::string& text);
};

class TParser {
 public:
  explicit TParser(const std::string& text);
  virtual ~TParser() = default;
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  // Builds a lexer of class T over text and runs its InitParser.
  template <class T>
  static std::unique_ptr<T> New(const std::string& text) {
    std::unique_ptr<T> parser(new T(text));
    parser->InitParser();
    return parser;
  }
  static const TParserClass& Class();

  // Options (set between creation and the first GetNext).
  bool SkipBlanks = true;
  bool SkipComments = false;
  bool NoInlineComments = false;
  bool UpperKeywords = true;
  bool KeepQuotes = false;
  char DecimalSeparator = '.';
  std::string BlockCommentStart = "/*";  // empty: no block comments
  std::string BlockCommentEnd = "*/";

  // Installs this dialect's tables and options, then Reset. Called once by
  // New / the class reference right after construction.
  virtual void InitParser();
  // Starts over at the beginning of the text.
  virtual void Reset();
  // The next lexeme: its code, and its text in `text`.
  virtual int GetNext(std::string& text);
  // The next lexeme's code; its text is then in Lexem().
  int GetNextCode();
  // Steps back to where the last scan began (one step only).
  void Back();
  // Reads until `code` (at bracket depth 0 when bracketAware) or the end.
  int ToLexem(int code, bool bracketAware = false);
  // Reads until one of `codes` at bracket depth 0, the end (0) or, when
  // stopAtUnbalanced, a ")" that closes more than was opened (answer 9).
  int ToOneOfLexems(const std::vector<int>& codes, bool stopAtUnbalanced = false);

  // 0-based offsets: the next character; where the last scan began; where
  // the scan before it began.
  std::int64_t CurrPos() const { return Pos - 1; }
  std::int64_t PrevPos() const { return ScanStart - 1; }
  std::int64_t PrevPrevPos() const { return PrevScanStart - 1; }
  std::int64_t CurrLine() const { return Line; }
  std::int64_t PrevLine() const { return ScanStartLine; }
  std::int64_t CurrCol() const { return Pos - LineStart; }
  std::int64_t PrevCol() const { return ScanStart - ScanStartLineStart; }

  const std::string& Lexem() const { return FLexem; }
  int LastCode() const { return FLastCode; }
  const std::string& Text() const { return FText; }

  TLexemList* SymbolLexems() const { return FSymbolLexems; }
  TLexemList* KeywordLexems() const { return FKeywordLexems; }

  // Character classes (per byte).
  virtual bool IsSymbol(char ch) const;
  virtual bool IsAlpha(char ch) const;
  virtual bool IsNumber(char ch) const;
  virtual bool IsStringQuote(char ch) const;
  virtual bool IsIdentQuote(char ch) const;
  // ch is the line-comment marker's first character and the character at
  // position + 1 its second.
  virtual bool IsInlineComment(char ch, int position) const;

  // Position of the table item whose text equals the `length` characters
  // from `start` (ASCII letters compared case-insensitively), or -1.
  int FindLexemCode(int start, int length, TLexemList& table) const;

  // The process-wide base tables (start-up builds them).
  static TLexemList* BaseSymbolLexems();
  static TLexemList* BaseKeywordLexems();

 protected:
  // Advances Pos to the next occurrence of ch (the closing quote), or past
  // the end. Dialects override it to step over escaped quotes.
  virtual void SkipToChar(char ch);
  bool IsBlockCommentStart(char ch) const;
  // Character at a 1-based position; 0 beyond the text.
  char CharAt(int position) const {
    return (position >= 1 && position <= TextLength) ? FText[static_cast<std::size_t>(position - 1)] : '\0';
  }
  void SetTables(TLexemList* symbols, TLexemList* keywords) {
    FSymbolLexems = symbols;
    FKeywordLexems = keywords;
  }
  void SetSymbolLexems(TLexemList* symbols) { FSymbolLexems = symbols; }
  void SetKeywordLexems(TLexemList* keywords) { FKeywordLexems = keywords; }

  int ScanStart = 1;
  std::int64_t PrevScanStart = 1;
  std::int64_t Line = 0;
  std::int64_t ScanStartLine = 0;
  int LineStart = 1;
  int ScanStartLineStart = 1;
  int LexemStart = -1;
  int LexemLength = 0;
  int FLastCode = LexBlank;
  std::string FLexem;
  std::string FText;
  int TextLength = 0;
  int Pos = 1;

 private:
  int InternalGetNext();
  void SkipLineBreak();
  [[noreturn]] void UnknownSymbol(char ch) const;

  TLexemList* FSymbolLexems = nullptr;
  TLexemList* FKeywordLexems = nullptr;
  bool Initialized = false;
};

// The SQL dialect of the data-access core.
class TSQLParser : public TParser {
 public:
  using TParser::TParser;
  static const TParserClass& Class();

  void InitParser() override;
  bool IsAlpha(char ch) const override;
  bool IsStringQuote(char ch) const override;
  bool IsIdentQuote(char ch) const override;
  bool IsInlineComment(char ch, int position) const override;

  virtual bool IsJoinLexem(int code) const;
  virtual bool IsSelectModifier(int code) const;
  virtual bool IsNullLexem(const std::string& text) const;
  bool IsClauseLexem(int code) const;
  // -2 when a or b is not a clause; else 1 when a comes after b, -1 when
  // before, 0 when equal.
  int CompareClauses(int a, int b) const;

  const TClauseList* ClauseList() const { return FClauseList; }

  static TLexemList* SQLSymbolLexems();
  static TLexemList* SQLKeywordLexems();
  static TClauseList* SQLClauseList();

 protected:
  void SetClauseList(TClauseList* list) { FClauseList = list; }

 private:
  TClauseList* FClauseList = nullptr;
};

// Builds the class reference of a lexer class T.
template <class T>
std::unique_ptr<TParser> CreateParserOf(const std::string& text) {
  return TParser::New<T>(text);
}

namespace JWParser {

// Module start-up: builds the base symbol and keyword tables, the SQL symbol
// and keyword tables and the SQL clause list, in this order; Finalize frees
// them.
void InitializeLexemTables();
void FinalizeLexemTables();

// Fills a lexeme table from (text, code) pairs and sorts it; texts are
// stored upper-cased. Dialects build their own tables with it.
void FillLexemList(TLexemList& list, std::initializer_list<std::pair<const char*, int>> items);

// ---- SQL text editing ----
// Each routine creates one lexer of lexerClass over the text (the dialect's
// class, so that its keywords and clause list apply) and frees it before
// returning. The "main SELECT" is the first SELECT at bracket depth 0 (after
// a WITH prefix); a text without one is returned unchanged. A keyword right
// after a lexeme equal to macroChar does not count as a clause keyword.
// FindConditionPlace and the four clause editors (AddWhere, SetWhere,
// DeleteWhere, SetOrderBy) find the clause in one walk: the next clause ends
// a condition or an ORDER BY list wherever it stands, also right after a
// bracket or a quote, and text put next to it is kept apart from it by a
// blank; a semicolon that closes the statement stays at its end, and edits
// go before it and before a comment that closes the text.

// The text of one clause of the main SELECT (empty when missing).
std::string GetClause(const std::string& sql, const TParserClass& lexerClass, bool skipComments, int clauseCode,
                      const std::string& macroChar);
std::string GetFromClause(const std::string& sql, const TParserClass& lexerClass, bool skipComments,
                          const std::string& macroChar);
std::string GetWhereClause(const std::string& sql, const TParserClass& lexerClass, bool skipComments,
                           const std::string& macroChar);
// The ORDER BY list of the main SELECT, trimmed, or empty.
std::string GetOrderBy(const std::string& sql, const TParserClass& lexerClass);
// Where a condition goes (1-based condStart/condEnd, -1 without a main
// SELECT) and, in `condition`, the text to insert there.
void FindConditionPlace(const std::string& sql, std::string& condition, const TParserClass& lexerClass,
                        bool skipComments, const std::string& macroChar, int& condStart, int& condEnd);
// sql with condition joined to its WHERE clause by AND (the old condition
// bracketed), or with a new WHERE clause.
std::string AddWhere(const std::string& sql, const std::string& condition, const TParserClass& lexerClass,
                     bool skipComments, const std::string& macroChar);
// sql with its WHERE condition replaced, or with a new WHERE clause.
std::string SetWhere(const std::string& sql, const std::string& condition, const TParserClass& lexerClass,
                     bool skipComments, const std::string& macroChar);
// sql without its WHERE clause (empty condition) or with its condition set.
std::string DeleteWhere(const std::string& sql, const std::string& condition, const TParserClass& lexerClass,
                        bool skipComments);
// sql with its ORDER BY list replaced, added or removed (empty orderFields);
// ';' in orderFields separates fields like ','.
std::string SetOrderBy(const std::string& sql, const std::string& orderFields, const TParserClass& lexerClass);

}  // namespace JWParser
