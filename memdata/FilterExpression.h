// The filter language of the record store: its lexer (TBoolParser), the
// expression tree (TExpressionNode) and the recursive-descent parser
// (TCondition and its subclasses TFilter, TAggregateExpression,
// TInternalCalcExpression).
//
// Guarantees: a parse either leaves a complete tree or none (a failure frees
// the partly built nodes and keeps the text); nodes belong to the condition
// that built them and live until the next parse or FreeExpression. Syntax
// errors raise Exception with the class's message, unknown field names
// "Field %s not found", unknown characters the lexer's "Parser: The unknown
// symbol $.." message. Strings in IN lists are read like every other string
// literal: a doubled single quote is one quote. The lexeme tables are
// constant. A condition and its lexer belong to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Variant.h"

class TData;
class TFieldDesc;

// Lexeme kinds of the filter lexer (codes below 1; table codes from 1).
constexpr int flxEnd = 0;
constexpr int flxSymbol = -102;
constexpr int flxIdent = -103;
constexpr int flxNumber = -105;
constexpr int flxString = -106;
constexpr int flxBlank = -107;
constexpr int flxComment = -108;
// Symbols.
constexpr int flxEqual = 1;
constexpr int flxMore = 2;
constexpr int flxLess = 3;
constexpr int flxMoreEqual = 4;
constexpr int flxLessEqual = 5;
constexpr int flxNoEqual = 6;
constexpr int flxLeftBracket = 7;
constexpr int flxInBracket = 8;  // no text: marks the bracket that opens an IN list
constexpr int flxRightBracket = 9;
constexpr int flxMinus = 10;
constexpr int flxPlus = 11;
constexpr int flxMul = 12;
constexpr int flxDiv = 13;
constexpr int flxLeftSquare = 14;
constexpr int flxRightSquare = 15;
// Keywords.
constexpr int flxAND = 16;
constexpr int flxFALSE = 17;
constexpr int flxIS = 18;
constexpr int flxLIKE = 19;
constexpr int flxNOT = 20;
constexpr int flxNULL = 21;
constexpr int flxOR = 22;
constexpr int flxTRUE = 23;
constexpr int flxIN = 24;
constexpr int flxLOWER = 25;
constexpr int flxUPPER = 26;
constexpr int flxBETWEEN = 27;
constexpr int flxYEAR = 28;
constexpr int flxMONTH = 29;
constexpr int flxDAY = 30;
constexpr int flxHOUR = 31;
constexpr int flxMINUTE = 32;
constexpr int flxSECOND = 33;
constexpr int flxGETDATE = 34;
constexpr int flxDATE = 35;
constexpr int flxTIME = 36;
constexpr int flxTRIM = 37;
constexpr int flxTRIMLEFT = 38;
constexpr int flxTRIMRIGHT = 39;

// The lexer of filter texts and sort specifications: the data-access
// lexer's base rules (letters, digits, blanks, "//" and "/* */" comments,
// single- and double-quoted strings, longest-match symbols) with the filter
// tables. A doubled single quote never ends a string; the lexeme text keeps
// both quotes.
class TBoolParser {
 public:
  explicit TBoolParser(const std::string& text);
  TBoolParser(const TBoolParser&) = delete;
  TBoolParser& operator=(const TBoolParser&) = delete;

  bool SkipBlanks = true;
  bool UpperKeywords = true;
  bool KeepQuotes = false;
  // While set, no character opens a string.
  bool InBracketName = false;
  char DecimalSeparator;

  void Reset();
  int GetNext(std::string& lexem);
  int GetNextCode();
  const std::string& Lexem() const { return FLexem; }
  // The scan position, to step back to a remembered place.
  int GetPos() const { return Pos; }
  void SetPos(int pos) { Pos = pos; }

 private:
  bool IsStringQuote(char ch) const;
  void SkipToChar(char ch);
  char CharAt(int pos) const { return pos >= 1 && pos <= int(Text.size()) ? Text[std::size_t(pos - 1)] : '\0'; }

  std::string Text;
  std::string FLexem;
  int Pos = 1;
};

enum TExpressionType : std::uint8_t {
  ntUnknown, ntEqual, ntMore, ntLess, ntMoreEqual, ntLessEqual, ntNoEqual, ntAnd, ntOr, ntNot, ntField, ntValue,
  ntTrue, ntFalse, ntLike, ntNotLike, ntIn, ntNotIn, ntLower, ntUpper, ntBetween, ntNotBetween, ntYear, ntMonth,
  ntDay, ntHour, ntMinute, ntSecond, ntDate, ntTime, ntTrim, ntTrimLeft, ntTrimRight, ntPlus, ntMinus, ntMul, ntDiv,
  ntMatch, ntGlob, ntRegExp, ntIsNull, ntIsNotNull
};

// One node of an expression tree. A function applied to a field or a
// constant hangs as the LeftOperand of that field or value node.
class TExpressionNode {
 public:
  TExpressionNode* NextNode = nullptr;  // the node built before this one
  TExpressionType NodeType = ntUnknown;
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  // ntValue: the constant (an array for IN lists); ntField: the name.
  Variant Value;
  // Set on the root when a calculated field takes part.
  bool UsesCalcFields = false;
};

// A parsed boolean expression over the fields of a store.
class TCondition {
 public:
  TCondition(TData* data, const std::string& text);
  virtual ~TCondition();
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  [[noreturn]] virtual void RaiseError() = 0;
  virtual TFieldDesc* FindField(const std::string& name);
  // Builds the tree from Text (none for a blank text).
  virtual void Parse();
  virtual void FreeExpression();

  const std::string& GetText() const { return Text; }
  void SetText(const std::string& text) { Text = text; }
  TExpressionNode* Expression = nullptr;

 protected:
  TData* Data;

 private:
  TExpressionNode* NewNode(TExpressionType type, TExpressionNode* left = nullptr, TExpressionNode* right = nullptr);
  TExpressionNode* NewValue(const Variant& value);
  void Read();
  // RaiseError, which never returns.
  [[noreturn]] void SyntaxError();
  TExpressionNode* OrExpression();
  TExpressionNode* AndExpression();
  TExpressionNode* Comparison();
  TExpressionNode* Between(TExpressionNode* operand, bool negated);
  TExpressionNode* Additive();
  TExpressionNode* Term();
  TExpressionNode* Primary();
  TExpressionNode* FieldNode(const std::string& name);
  std::string BracketedName();
  TExpressionNode* FunctionCall(TExpressionType function);
  TExpressionNode* InList();

  std::string Text;
  std::vector<std::unique_ptr<TExpressionNode>> Nodes;
  TExpressionNode* FirstNode = nullptr;
  std::unique_ptr<TBoolParser> Parser;
  int Code = 0;
  std::string Lexem;
};

// The filter of a record store.
class TFilter : public TCondition {
 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

class TAggregateExpression : public TCondition {
 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

class TInternalCalcExpression : public TCondition {
 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

namespace FilterExpression {
constexpr const char* SIllegalFilter = "Illegal filter expression";
constexpr const char* SIllegalAggregate = "Illegal aggregate expression";
constexpr const char* SIllegalInternalCalc = "Illegal internal calc expression";
// The inside of a single-quoted literal: each pair of single quotes is one.
std::string UnquoteLiteral(const std::string& text);
}  // namespace FilterExpression
