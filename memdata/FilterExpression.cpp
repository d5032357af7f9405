// The filter language: lexer, tree and parser (see FilterExpression.h).
#include "memdata/FilterExpression.h"

#include <cstring>
#include <exception>
#include <utility>

#include "memdata/MemData.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"

namespace {

// Turns filter text into a tree of nodes by recursive descent. TBoolParser cuts the text into
// lexemes, and TCondition keeps the current one in Code and Lexem. The grammar methods run from OR
// down through AND, comparison, sum and product to single operands; they start with their first
// lexeme already current and leave the first one they do not use. Nodes belong to the condition,
// not to their parents, so one node may be used twice. An error discards the partial tree and
// passes the exception on.
struct TLexemEntry {
  const char* Text;
  int Code;
};

// The filter tables. Lookups are few and the tables tiny: a linear scan.
constexpr TLexemEntry SymbolTable[] = {{"=", flxEqual},       {">", flxMore},        {"<", flxLess},
                                       {">=", flxMoreEqual},  {"<=", flxLessEqual},  {"<>", flxNoEqual},
                                       {"(", flxLeftBracket}, {")", flxRightBracket}, {"-", flxMinus},
                                       {"+", flxPlus},        {"*", flxMul},         {"/", flxDiv},
                                       {"[", flxLeftSquare},  {"]", flxRightSquare}};
// GetNextCode tries no longer run than this, so a longer entry in SymbolTable needs a higher
// value.
constexpr int MaxSymbolLength = 2;

// The texts must be in capitals, because FindLexem raises the case of the candidate alone. A field
// whose name equals a keyword has to be written in square brackets, as in [Date].
constexpr TLexemEntry KeywordTable[] = {
    {"AND", flxAND},         {"FALSE", flxFALSE},     {"IS", flxIS},         {"LIKE", flxLIKE},
    {"NOT", flxNOT},         {"NULL", flxNULL},       {"OR", flxOR},         {"TRUE", flxTRUE},
    {"IN", flxIN},           {"LOWER", flxLOWER},     {"UPPER", flxUPPER},   {"BETWEEN", flxBETWEEN},
    {"YEAR", flxYEAR},       {"MONTH", flxMONTH},     {"DAY", flxDAY},       {"HOUR", flxHOUR},
    {"MINUTE", flxMINUTE},   {"SECOND", flxSECOND},   {"GETDATE", flxGETDATE}, {"DATE", flxDATE},
    {"TIME", flxTIME},       {"TRIM", flxTRIM},       {"TRIMLEFT", flxTRIMLEFT}, {"TRIMRIGHT", flxTRIMRIGHT}};

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// The entry whose text equals the candidate (ASCII letters in any case).
template <std::size_t N>
const TLexemEntry* FindLexem(const TLexemEntry (&table)[N], const char* start, std::size_t length) {
  for (const TLexemEntry& e : table) {
    // Equal length is required first, so TRIM does not match TRIMLEFT. The candidate is a slice of
    // the filter text with no terminator of its own.
    if (std::strlen(e.Text) != length) continue;
    std::size_t i = 0;
    while (i < length && UpperAscii(start[i]) == e.Text[i]) ++i;
    if (i == length) return &e;
  }
  return nullptr;
}

bool IsBlank(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool IsSymbolChar(char c) {
  const unsigned u = static_cast<unsigned char>(c);
  // Covers the ASCII punctuation except "_" (95), which counts as a letter. Both quotes are in the
  // range, so string literals start from the symbol branch.
  return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 94) || u == 96 || (u >= 123 && u <= 127);
}
bool IsAlphaChar(char c) {
  const unsigned u = static_cast<unsigned char>(c);
  // Bytes from 128 up are parts of UTF-8 sequences, so names with non-English letters need no
  // brackets. The unsigned cast matters where char is signed.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || u >= 128;
}
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- TBoolParser ----

TBoolParser::TBoolParser(const std::string& text) : DecimalSeparator(DefaultDecimalSeparator()), Text(text) {}

void TBoolParser::Reset() {
  // Positions count from 1, hence the "- 1" wherever Pos is used to index Text.
  Pos = 1;
  FLexem.clear();
}

// Inside square brackets a quote is an ordinary character, so a name such as [Driver's] can be
// read.
bool TBoolParser::IsStringQuote(char ch) const { return !InBracketName && (ch == '"' || ch == '\''); }

void TBoolParser::SkipToChar(char ch) {
  const int length = int(Text.size());
  while (Pos <= length) {
    // A doubled apostrophe is text and not an end, so 'it''s' is one literal. If the closing
    // character is missing, Pos ends one past the text, which the caller takes as unclosed.
    if (CharAt(Pos) == '\'' && CharAt(Pos + 1) == '\'' && Pos + 1 <= length) {
      Pos += 2;
      continue;
    }
    if (CharAt(Pos) == ch) return;
    ++Pos;
  }
}

int TBoolParser::GetNext(std::string& lexem) {
  const int code = GetNextCode();
  lexem = FLexem;
  return code;
}

int TBoolParser::GetNextCode() {
  const int length = int(Text.size());
  FLexem.clear();
  for (;;) {
    if (Pos > length) return flxEnd;
    const int blankStart = Pos;
    while (Pos <= length && IsBlank(CharAt(Pos))) ++Pos;
    // Blanks become lexemes only while a bracketed name is read, where they belong to the name.
    if (Pos > blankStart && !SkipBlanks) {
      FLexem = Text.substr(std::size_t(blankStart - 1), std::size_t(Pos - blankStart));
      return flxBlank;
    }
    if (Pos > length) return flxEnd;
    const int start = Pos;
    bool comment = false;
    if (CharAt(Pos) == '/' && CharAt(Pos + 1) == '/') {
      comment = true;
      while (Pos <= length && CharAt(Pos) != 13 && CharAt(Pos) != 10) ++Pos;
    } else if (CharAt(Pos) == '/' && CharAt(Pos + 1) == '*') {
      comment = true;
      // A block comment that is never closed runs to the end of the text.
      while (Pos <= length) {
        if (CharAt(Pos) == '*' && CharAt(Pos + 1) == '/' && Pos > start) {
          Pos += 2;
          break;
        }
        ++Pos;
      }
    }
    if (comment) {
      // Comments are returned as lexemes; the filter grammar has no place for them.
      FLexem = Text.substr(std::size_t(start - 1), std::size_t(Pos - start));
      return flxComment;
    }
    break;
  }

  const int start = Pos;
  const char c = CharAt(Pos);
  if (IsAlphaChar(c)) {
    while (Pos <= length && (IsAlphaChar(CharAt(Pos)) || IsDigitChar(CharAt(Pos)) || CharAt(Pos) == '$')) ++Pos;
    FLexem = Text.substr(std::size_t(start - 1), std::size_t(Pos - start));
    // The whole word is looked up, so ORDER is a name although it starts with OR.
    if (const TLexemEntry* k = FindLexem(KeywordTable, FLexem.data(), FLexem.size())) {
      if (UpperKeywords) FLexem = UpperCaseStr(FLexem);
      return k->Code;
    }
    return flxIdent;
  }
  if (IsDigitChar(c)) {
    while (IsDigitChar(CharAt(Pos))) ++Pos;
    // The separator joins the number only if a digit follows. With a comma as separator, 1,5 is
    // one number here, but inside an IN list, where InList sets ".", it is two items.
    if (CharAt(Pos) == DecimalSeparator && IsDigitChar(CharAt(Pos + 1))) {
      ++Pos;
      while (IsDigitChar(CharAt(Pos))) ++Pos;
    }
    FLexem = Text.substr(std::size_t(start - 1), std::size_t(Pos - start));
    return flxNumber;
  }
  if (IsSymbolChar(c)) {
    if (IsStringQuote(c)) {
      ++Pos;
      SkipToChar(c);
      const int textEnd = Pos;  // the closing quote, or past the end
      const bool closed = Pos <= length;
      if (closed) ++Pos;
      // For 'ab' at position 1 the closing quote is at 4: positions 2 to 3 give ab, and with
      // KeepQuotes 1 to 4 give the quotes as well. An unclosed literal takes the rest of the text.
      const int from = KeepQuotes ? start : start + 1;
      const int to = (KeepQuotes && closed) ? textEnd + 1 : textEnd;
      FLexem = Text.substr(std::size_t(from - 1), std::size_t(to - from));
      return flxString;
    }
    const TLexemEntry* found = nullptr;
    // A longer match replaces a shorter one: for ">=" the first pass finds ">" and the second
    // ">=". For ">(" the second pass finds nothing and ">" stands.
    for (int n = 1; n <= MaxSymbolLength && start + n - 1 <= length && IsSymbolChar(CharAt(start + n - 1)); ++n)
      if (const TLexemEntry* e = FindLexem(SymbolTable, Text.data() + start - 1, std::size_t(n))) found = e;
    if (found) {
      Pos = start + int(std::strlen(found->Text));
      FLexem = found->Text;
      return found->Code;
    }
    // Punctuation without a table entry is returned one character at a time. Primary relies on
    // this for the "." in names and InList for the ",".
    ++Pos;
    FLexem = std::string(1, c);
    return flxSymbol;
  }
  // Reached by control characters other than tab, line feed and carriage return; all other bytes
  // are handled above.
  throw Exception(FormatStr("Parser: The unknown symbol $%02X  '%c'", unsigned(static_cast<unsigned char>(c)), c));
}

// ---- TCondition ----

TCondition::TCondition(TData* data, const std::string& text) : Data(data), Text(text) {}

TCondition::~TCondition() = default;

// Without a data object no name is found, and FieldNode then reports the field as missing.
TFieldDesc* TCondition::FindField(const std::string& name) { return Data ? Data->FindField(name) : nullptr; }

// Frees every node, so node pointers kept from an earlier Parse are invalid afterwards.
void TCondition::FreeExpression() {
  Expression = nullptr;
  FirstNode = nullptr;
  Nodes.clear();
}

TExpressionNode* TCondition::NewNode(TExpressionType type, TExpressionNode* left, TExpressionNode* right) {
  // The nodes are allocated separately, so their addresses hold when the vector grows. NextNode
  // also chains them, newest first, for the walk in Parse.
  Nodes.push_back(std::make_unique<TExpressionNode>());
  TExpressionNode* n = Nodes.back().get();
  n->NextNode = FirstNode;
  n->NodeType = type;
  n->LeftOperand = left;
  n->RightOperand = right;
  FirstNode = n;
  return n;
}

TExpressionNode* TCondition::NewValue(const Variant& value) {
  TExpressionNode* n = NewNode(ntValue);
  n->Value = value;
  return n;
}

void TCondition::Read() { Code = Parser->GetNext(Lexem); }

// Must not return: callers go on as if the lexeme were right, and the NOT case in Comparison would
// run into the IN case.
void TCondition::SyntaxError() {
  RaiseError();
  AssertionFailed("RaiseError returned");
}

void TCondition::Parse() {
  FreeExpression();
  // Blank text is valid and leaves Expression null. FilterEvaluation::Evaluate asserts on a null
  // node, so callers have to test for it.
  if (TrimStr(Text).empty()) return;
  try {
    Parser = std::make_unique<TBoolParser>(Text);
    Parser->Reset();
    Read();
    TExpressionNode* root = OrExpression();
    // The flag goes on the root alone, so one look tells whether the tree contains a calculated
    // field.
    for (TExpressionNode* n = FirstNode; n; n = n->NextNode)
      if (n->NodeType == ntField && n->FieldDesc &&
          (n->FieldDesc->FieldDescKind == fdkCalculated || n->FieldDesc->FieldDescKind == fdkInternalCalc))
        root->UsesCalcFields = true;
    // Text left after a complete expression is an error, as in "A = 1 )". Expression is assigned
    // after this test, so a rejected text never shows a tree.
    if (Code != flxEnd) SyntaxError();
    Expression = root;
  } catch (...) {
    Parser.reset();
    FreeExpression();
    throw;
  }
  Parser.reset();
}

// AND is read one level down and so binds tighter: A = 1 OR B = 2 AND C = 3 becomes A = 1 OR (B =
// 2 AND C = 3).
TExpressionNode* TCondition::OrExpression() {
  TExpressionNode* left = AndExpression();
  while (Code == flxOR) {
    Read();
    left = NewNode(ntOr, left, AndExpression());
  }
  return left;
}

TExpressionNode* TCondition::AndExpression() {
  TExpressionNode* left = Comparison();
  while (Code == flxAND) {
    Read();
    left = NewNode(ntAnd, left, Comparison());
  }
  return left;
}

// Takes one comparison and does not loop, so the second "=" in A = B = C stays unread and Parse
// rejects the text. Without a comparison the operand itself is returned.
TExpressionNode* TCondition::Comparison() {
  TExpressionNode* a = Additive();
  TExpressionType kind = ntUnknown;
  switch (Code) {
    case flxEqual: kind = ntEqual; break;
    case flxMore: kind = ntMore; break;
    case flxLess: kind = ntLess; break;
    case flxMoreEqual: kind = ntMoreEqual; break;
    case flxLessEqual: kind = ntLessEqual; break;
    case flxNoEqual: kind = ntNoEqual; break;
    case flxLIKE: kind = ntLike; break;
    case flxIS: {
      Read();
      // IS NULL becomes an equality with a Null constant and IS NOT NULL an inequality, so the
      // evaluator needs no extra node kind.
      TExpressionType isKind = ntEqual;
      if (Code == flxNOT) {
        isKind = ntNoEqual;
        Read();
      }
      if (Code != flxNULL) SyntaxError();
      // The NULL lexeme stays current and is read as the right operand.
      return NewNode(isKind, a, Additive());
    }
    case flxNOT:
      Read();
      if (Code == flxLIKE) {
        Read();
        return NewNode(ntNotLike, a, Additive());
      }
      if (Code == flxIN) {
        Read();
        if (Code != flxLeftBracket) SyntaxError();
        return NewNode(ntNotIn, a, InList());
      }
      if (Code == flxBETWEEN) {
        Read();
        if (Code != flxString && Code != flxNumber && Code != flxMinus) SyntaxError();
        return Between(a, true);
      }
      SyntaxError();
    case flxIN:
      Read();
      if (Code != flxLeftBracket) SyntaxError();
      return NewNode(ntIn, a, InList());
    case flxBETWEEN:
      Read();
      return Between(a, false);
    default:
      return a;
  }
  Read();
  return NewNode(kind, a, Additive());
}

TExpressionNode* TCondition::Between(TExpressionNode* operand, bool negated) {
  // Additive stops at AND, so the AND between the bounds is not taken for a logical one.
  TExpressionNode* low = Additive();
  if (Code != flxAND) SyntaxError();
  Read();
  if (Code != flxString && Code != flxNumber && Code != flxMinus) SyntaxError();
  TExpressionNode* high = Additive();
  if (negated) return NewNode(ntOr, NewNode(ntLess, operand, low), NewNode(ntMore, operand, high));
  // Age BETWEEN 18 AND 65 becomes Age >= 18 AND Age <= 65. Both comparisons share the operand
  // node, which is possible because Nodes owns it; it may be evaluated twice for a record.
  return NewNode(ntAnd, NewNode(ntMoreEqual, operand, low), NewNode(ntLessEqual, operand, high));
}

TExpressionNode* TCondition::Additive() {
  TExpressionNode* left = Term();
  while (Code == flxPlus || Code == flxMinus) {
    const TExpressionType kind = Code == flxPlus ? ntPlus : ntMinus;
    Read();
    // Building on the left result keeps the written order: 10 - 3 - 2 is (10 - 3) - 2 = 5. Term
    // does the same for products and quotients.
    left = NewNode(kind, left, Term());
  }
  return left;
}

TExpressionNode* TCondition::Term() {
  TExpressionNode* left = Primary();
  while (Code == flxMul || Code == flxDiv) {
    const TExpressionType kind = Code == flxMul ? ntMul : ntDiv;
    Read();
    left = NewNode(kind, left, Primary());
  }
  return left;
}

TExpressionNode* TCondition::FieldNode(const std::string& name) {
  TFieldDesc* field = FindField(name);
  if (!field) throw Exception(FormatStr("Field %s not found", name.c_str()));
  TExpressionNode* n = NewNode(ntField);
  n->FieldDesc = field;
  n->Value = Variant(name);
  return n;
}

std::string TCondition::BracketedName() {
  // The current lexeme is "["; blanks belong to the name.
  Parser->SkipBlanks = false;
  Parser->InBracketName = true;
  std::string name;
  try {
    // Joins the raw lexemes, so [Unit Price] is put together from "Unit", " " and "Price". The "]"
    // stays current for the caller.
    for (Read(); Code != flxRightSquare && Code != flxEnd; Read()) name += Lexem;
  } catch (...) {
    Parser->SkipBlanks = true;
    Parser->InBracketName = false;
    throw;
  }
  // Both switches must be back before the caller reads on, or the next blank would arrive as a
  // lexeme; the handler above does the same when reading fails.
  Parser->SkipBlanks = true;
  Parser->InBracketName = false;
  return name;
}

TExpressionNode* TCondition::FunctionCall(TExpressionType function) {
  Read();
  if (Code != flxLeftBracket) SyntaxError();
  Read();
  // The argument must start with a plain name or a string literal, so nested calls and bracketed
  // names are refused.
  if (Code != flxIdent && Code != flxString) SyntaxError();
  TExpressionNode* argument = Primary();
  if (Code != flxRightBracket) SyntaxError();
  Read();
  // The function goes below its argument, which is where the evaluator's FunctionOf looks for it.
  argument->LeftOperand = NewNode(function);
  return argument;
}

TExpressionNode* TCondition::Primary() {
  switch (Code) {
    case flxString: {
      TExpressionNode* n = NewValue(Variant(FilterExpression::UnquoteLiteral(Lexem)));
      Read();
      return n;
    }
    case flxNumber: {
      std::int64_t i = 0;
      // Whole numbers within 64 bits stay integers and are calculated exactly; fractions and
      // larger numbers become doubles.
      TExpressionNode* n = TryStrToInt64(Lexem, i) ? NewValue(Variant(static_cast<long long>(i)))
                                                   : NewValue(Variant(StrToFloat(Lexem, DefaultFormatSettings())));
      Read();
      return n;
    }
    case flxIdent: {
      std::string name = Lexem;
      Read();
      while (Code == flxSymbol && Lexem == ".") {
        // Saved so that the lexeme after the "." can be given back if it is not a name. A keyword
        // there is not taken as a name part either.
        const int afterDot = Parser->GetPos();
        Read();
        if (Code != flxIdent) {
          // Not a name part: the "." stays the current lexeme.
          Parser->SetPos(afterDot);
          Code = flxSymbol;
          Lexem = ".";
          break;
        }
        name += "." + Lexem;
        Read();
      }
      return FieldNode(name);
    }
    case flxLeftSquare: {
      const std::string name = BracketedName();
      TExpressionNode* n = FieldNode(name);
      Read();
      return n;
    }
    case flxLeftBracket: {
      Read();
      TExpressionNode* n = OrExpression();
      if (Code != flxRightBracket) SyntaxError();
      Read();
      return n;
    }
    case flxMinus: {
      Read();
      if (Code != flxIdent && Code != flxNumber && Code != flxLeftBracket && Code != flxPlus) SyntaxError();
      TExpressionNode* minusOne = NewValue(Variant(static_cast<long long>(-1)));
      // A negative number is a product with -1, so -5 is (-1) * 5. Since it takes just the next
      // primary, -2 * 3 is ((-1) * 2) * 3.
      return NewNode(ntMul, minusOne, Primary());
    }
    case flxPlus:
      Read();
      if (Code != flxIdent && Code != flxNumber && Code != flxLeftBracket && Code != flxPlus && Code != flxMinus)
        SyntaxError();
      return Primary();
    case flxNOT:
      Read();
      // NOT covers the next primary and not a whole comparison, so negating a comparison takes
      // round brackets. For LIKE the evaluator moves the NOT outward itself.
      return NewNode(ntNot, Primary());
    case flxTRUE:
    case flxFALSE:
    case flxNULL: {
      TExpressionNode* n =
          NewValue(Code == flxNULL ? Variant::Null() : Variant(Code == flxTRUE));
      Read();
      return n;
    }
    case flxGETDATE: {
      // The clock is read once, while parsing, so all records are compared with the same moment
      // until the next Parse. The keyword takes no brackets.
      TExpressionNode* n = NewValue(Variant::FromDate(Now()));
      Read();
      return n;
    }
    case flxLOWER: return FunctionCall(ntLower);
    case flxUPPER: return FunctionCall(ntUpper);
    case flxYEAR: return FunctionCall(ntYear);
    case flxMONTH: return FunctionCall(ntMonth);
    case flxDAY: return FunctionCall(ntDay);
    case flxHOUR: return FunctionCall(ntHour);
    case flxMINUTE: return FunctionCall(ntMinute);
    case flxSECOND: return FunctionCall(ntSecond);
    case flxDATE: return FunctionCall(ntDate);
    case flxTIME: return FunctionCall(ntTime);
    case flxTRIM: return FunctionCall(ntTrim);
    case flxTRIMLEFT: return FunctionCall(ntTrimLeft);
    case flxTRIMRIGHT: return FunctionCall(ntTrimRight);
    default:
      SyntaxError();
  }
}

TExpressionNode* TCondition::InList() {
  // The current lexeme is the "(" after IN; numbers in the list use ".".
  Code = flxInBracket;
  const char savedSeparator = Parser->DecimalSeparator;
  // Has to change before the Read below, which already scans the first number of the list.
  Parser->DecimalSeparator = '.';
  std::vector<Variant> items;
  try {
    Read();
    if (Code == flxRightBracket || Code == flxEnd) SyntaxError();
    while (Code != flxRightBracket && Code != flxEnd) {
      // Commas are skipped, not demanded, so (1 2) holds two items and (,) none.
      if (Lexem == "," && Code == flxSymbol) {
        Read();
        continue;
      }
      std::string sign;
      if (Code == flxMinus || Code == flxPlus) {
        sign = Lexem;
        Read();
      }
      if (Code == flxNumber) {
        const std::string text = sign + Lexem;
        std::int64_t i = 0;
        if (TryStrToInt64(text, i)) {
          items.emplace_back(static_cast<long long>(i));
        } else {
          // The list uses ".", but StrToFloat expects the default separator, so 1.5 is rewritten
          // as 1,5 where that is a comma.
          std::string local = text;
          for (char& ch : local)
            if (ch == '.') ch = DefaultDecimalSeparator();
          items.emplace_back(StrToFloat(local, DefaultFormatSettings()));
        }
      } else if (Code == flxString) {
        items.emplace_back(sign + FilterExpression::UnquoteLiteral(Lexem));
      } else {
        SyntaxError();
      }
      Read();
    }
    if (Code != flxRightBracket) SyntaxError();
  } catch (...) {
    Parser->DecimalSeparator = savedSeparator;
    throw;
  }
  // Restored before the last Read, so the lexeme after ")" is scanned by the normal rule again.
  Parser->DecimalSeparator = savedSeparator;
  // The list becomes a single value node holding an array, which Equality in the evaluator
  // searches item by item.
  TExpressionNode* n = NewValue(VarArrayOf(items));
  Read();
  return n;
}

// The three kinds of condition share the whole grammar and differ here in the message of a syntax
// error.
void TFilter::RaiseError() { throw Exception(FilterExpression::SIllegalFilter); }
void TAggregateExpression::RaiseError() { throw Exception(FilterExpression::SIllegalAggregate); }
void TInternalCalcExpression::RaiseError() { throw Exception(FilterExpression::SIllegalInternalCalc); }

std::string FilterExpression::UnquoteLiteral(const std::string& text) {
  std::string r;
  r.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    r += text[i];
    // Skips the second apostrophe of a pair, so it''s becomes it's. A single one stays, and double
    // quotes are not touched.
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
  }
  return r;
}
