// The filter language: lexemes, the trees the parser builds (precedence,
// BETWEEN, IN lists, IS NULL, functions, bracketed and dotted names, quoted
// strings), syntax errors with their exact messages, LIKE-style patterns,
// and filters evaluated over the records of an in-memory store (nulls,
// wildcards in equality, dates given as text, arithmetic, functions).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "memdata/FilterEvaluation.h"
#include "memdata/FilterExpression.h"
#include "memdata/MemDataStore.h"
#include "rtl/DateTime.h"
#include "MemDataTestHelpers.h"

using namespace MemDataTest;

namespace {

// Only the node types that the expected trees use have a name here. A question mark in a dump
// therefore means a type that has to be added to this list.
const char* OpName(TExpressionType t) {
  switch (t) {
    case ntEqual: return "=";
    case ntMore: return ">";
    case ntLess: return "<";
    case ntMoreEqual: return ">=";
    case ntLessEqual: return "<=";
    case ntNoEqual: return "<>";
    case ntAnd: return "and";
    case ntOr: return "or";
    case ntNot: return "not";
    case ntLike: return "like";
    case ntNotLike: return "notlike";
    case ntIn: return "in";
    case ntNotIn: return "notin";
    case ntPlus: return "+";
    case ntMinus: return "-";
    case ntMul: return "*";
    case ntDiv: return "/";
    case ntUpper: return "upper";
    case ntLower: return "lower";
    case ntYear: return "year";
    case ntTrim: return "trim";
    default: return "?";
  }
}

std::string ValueText(const Variant& v) {
  switch (v.VarType()) {
    case varNull: return "null";
    case varBoolean: return v.RawBool() ? "true" : "false";
    case varInt64: return std::to_string(v.RawInt());
    // The d suffix keeps a double apart from an integer in the dump: 2.5 prints as 2.5d, while 1
    // stays 1. Without it a change of number type would go unnoticed.
    case varDouble: return FloatToStr(v.RawDouble()) + "d";
    case varString: return "'" + v.AsString() + "'";
    default:
      if (v.IsArray()) {
        std::string r = "[";
        // The separator is left out only at index 0, so the output is right for arrays whose low
        // bound is 0. A list of 1, 2.5 and 'a' prints as [1 2.5d 'a'].
        for (int i = VarArrayLowBound(v, 1); i <= VarArrayHighBound(v, 1); ++i)
          r += (i ? " " : "") + ValueText(v.GetElement({i}));
        return r + "]";
      }
      return "#" + std::to_string(v.VarType());
  }
}

// An s-expression of the tree.
std::string Dump(const TExpressionNode* n) {
  // A null tree prints as an empty text, which is what a blank filter is expected to give. It also
  // lets the recursion below take a missing left operand.
  if (!n) return "";
  std::string leaf;
  if (n->NodeType == ntField) leaf = n->Value.AsString();
  if (n->NodeType == ntValue) leaf = ValueText(n->Value);
  // The node type is tested as well as the text, so that a field or value whose text is empty is
  // still treated as a leaf.
  if (!leaf.empty() || n->NodeType == ntField || n->NodeType == ntValue) {
    // A function hangs below its argument as the left operand of the leaf, not above it.
    // UPPER(Name) is a field node Name with an upper node on its left, and prints as upper(Name).
    if (n->LeftOperand) return std::string(OpName(n->LeftOperand->NodeType)) + "(" + leaf + ")";
    return leaf;
  }
  std::string r = std::string("(") + OpName(n->NodeType) + " " + Dump(n->LeftOperand);
  // A node such as not has only a left operand, so it prints with one argument, as in (not
  // Amount).
  if (n->RightOperand) r += " " + Dump(n->RightOperand);
  return r + ")";
}

// A store with the fields the cases name and eight records.
class TFilterStore {
 public:
  // The order matters: the fields are added first, then the layout is made, then the store is
  // opened, and only then are records appended. The expected ids in the cases below depend on
  // these eight records, so changing one means going through those lists again.
  TFilterStore() {
    Id = AddField(Data, dtInt32, 0, "ID");
    Name = AddField(Data, dtString, 20, "Name");
    Amount = AddField(Data, dtInt32, 0, "Amount");
    D = AddField(Data, dtDate, 0, "D");
    Flag = AddField(Data, dtBool, 0, "Flag");
    LastName = AddField(Data, dtString, 20, "Last Name");
    Nick = AddField(Data, dtString, 20, "Nick");
    // These two fields hold no data for the cases. They are there for their names: one contains a
    // dot, and the other is accepted as a field only in square brackets.
    AddField(Data, dtInt32, 0, "a.b");
    AddField(Data, dtInt32, 0, "Date");
    Layout(Data);
    Data.Open();
    const Variant null = Variant::Null();
    Add(1, Variant("Alice"), Variant(10), Variant::FromDate(EncodeDate(2020, 1, 31)), Variant(true), Variant("  x "));
    Add(2, Variant("A*"), Variant(5), Variant::FromDate(EncodeDate(2020, 2, 1)), Variant(false), null);
    Add(3, Variant("abc"), null, null, null, null);
    Add(4, Variant("ac"), Variant(0), null, null, null);
    Add(5, Variant("abcd"), Variant(-5), null, null, null);
    Add(6, Variant("O'Brien"), Variant(7), null, null, null);
    Add(7, Variant(""), Variant(3), null, null, null);
    Add(8, null, Variant(1), null, null, null);
  }
  void Add(int id, const Variant& name, const Variant& amount, const Variant& d, const Variant& flag,
           const Variant& lastName) {
    TBuf rec(Data);
    Data.PutFieldAsVariant(Id, rec, Variant(id));
    Data.PutFieldAsVariant(Name, rec, name);
    Data.PutFieldAsVariant(Amount, rec, amount);
    Data.PutFieldAsVariant(D, rec, d);
    Data.PutFieldAsVariant(Flag, rec, flag);
    Data.PutFieldAsVariant(LastName, rec, lastName);
    // Nick gets the same text as the last name because a function does not accept a bracketed
    // name. The trimming cases need a field with outer spaces that can be written plainly.
    Data.PutFieldAsVariant(Nick, rec, lastName);
    Data.AppendRecord(rec);
  }
  // Returns the ids of the records that pass the filter, in store order. The filter stays set on
  // the store afterwards, and a text that cannot be parsed or evaluated leaves through an
  // exception.
  std::vector<int> Visible(const std::string& filter) {
    Data.SetFilterText(filter);
    Data.FilterUpdated();
    std::vector<int> ids;
    TBuf rec(Data);
    Data.SetToBegin();
    // A record is fetched before the end is tested, both on entry and after each pass, so the body
    // never sees the buffer of a fetch that ran past the last record.
    for (Data.GetNextRecord(rec); !Data.GetEOF(); Data.GetNextRecord(rec)) {
      Variant v;
      Data.GetFieldAsVariant(Id, rec, v);
      ids.push_back(v.AsInteger());
    }
    return ids;
  }

  TMemData Data;
  TFieldDesc *Id, *Name, *Amount, *D, *Flag, *LastName, *Nick;
};

}  // namespace

TEST(FilterExpression, Lexemes) {
  struct Case {
    const char* Text;
    // Each lexeme is a code with its text. Keywords come back in capitals, and strings lose their
    // outer quotes but keep a doubled quote inside, so 'It''s' gives It''s. Comments are lexemes
    // too, a minus is separate from its number, and a string without a closing quote is accepted
    // up to the end of the text.
    std::vector<std::pair<int, std::string>> Lexemes;
  } cases[] = {
      {"a>=1", {{flxIdent, "a"}, {flxMoreEqual, ">="}, {flxNumber, "1"}}},
      {"x<>'y'", {{flxIdent, "x"}, {flxNoEqual, "<>"}, {flxString, "y"}}},
      {"'It''s'", {{flxString, "It''s"}}},
      {"\"a'b\"", {{flxString, "a'b"}}},
      {"(1, 2.5)", {{flxLeftBracket, "("}, {flxNumber, "1"}, {flxSymbol, ","}, {flxNumber, "2.5"},
                    {flxRightBracket, ")"}}},
      {"not Between", {{flxNOT, "NOT"}, {flxBETWEEN, "BETWEEN"}}},
      {"[a b]", {{flxLeftSquare, "["}, {flxIdent, "a"}, {flxIdent, "b"}, {flxRightSquare, "]"}}},
      {"a // rest", {{flxIdent, "a"}, {flxComment, "// rest"}}},
      {"a /* c */ b", {{flxIdent, "a"}, {flxComment, "/* c */"}, {flxIdent, "b"}}},
      {"-5*x$1", {{flxMinus, "-"}, {flxNumber, "5"}, {flxMul, "*"}, {flxIdent, "x$1"}}},
      {"1.", {{flxNumber, "1"}, {flxSymbol, "."}}},
      {"'open", {{flxString, "open"}}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    TBoolParser p(c.Text);
    // The separator is set explicitly so that 2.5 reads as one number whatever the parser's
    // default is.
    p.DecimalSeparator = '.';
    std::vector<std::pair<int, std::string>> got;
    std::string lexem;
    // The end code stops the loop and is not stored, which is why a blank text gives an empty
    // list.
    for (int code = p.GetNext(lexem); code != flxEnd; code = p.GetNext(lexem)) got.emplace_back(code, lexem);
    EXPECT_EQ(got, c.Lexemes) << c.Text;
  }
  TBoolParser p("a\x01");
  std::string lexem;
  // The first call takes the identifier, so that the second one meets the control character and
  // throws.
  p.GetNext(lexem);
  try {
    p.GetNext(lexem);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Parser: The unknown symbol $01  '\x01'");
  }
}

TEST(FilterExpression, Trees) {
  struct Case {
    const char* Text;
    // BETWEEN has no node of its own: it becomes two comparisons joined by and, or by or when
    // negated. A leading minus becomes a multiplication by -1, but inside an IN list it is applied
    // to the value at once. NOT binds to the operand next to it, so NOT Amount = 1 compares (not
    // Amount) with 1. An integer above 9223372036854775807 turns into a double.
    const char* Tree;
  } cases[] = {
      {"Name = 'O''Brien'", "(= Name 'O'Brien')"},
      {"[Last Name] = 'x'", "(= Last Name 'x')"},
      {"a.b = 1", "(= a.b 1)"},
      {"[Date] = 1", "(= DATE 1)"},
      {"name = 'x'", "(= name 'x')"},
      {"Amount BETWEEN 1 AND 5", "(and (>= Amount 1) (<= Amount 5))"},
      {"Amount NOT BETWEEN -1 AND 5", "(or (< Amount (* -1 1)) (> Amount 5))"},
      {"Amount IN (1, 2.5, 'a')", "(in Amount [1 2.5d 'a'])"},
      {"Amount IN (1 2)", "(in Amount [1 2])"},
      {"Amount IN (-1, +2, -'x')", "(in Amount [-1 2 '-x'])"},
      {"Name IN ('O''Brien', 'b')", "(in Name ['O'Brien' 'b'])"},
      {"Amount NOT IN (3)", "(notin Amount [3])"},
      {"Amount IS NULL", "(= Amount null)"},
      {"Amount is not null", "(<> Amount null)"},
      {"-Amount = 1", "(= (* -1 Amount) 1)"},
      {"+Amount = 1", "(= Amount 1)"},
      {"UPPER(Name) = 'A'", "(= upper(Name) 'A')"},
      {"YEAR('2020-01-01') = 2020", "(= year('2020-01-01') 2020)"},
      {"NOT Amount = 1", "(= (not Amount) 1)"},
      {"Amount = 1 OR Amount = 2 AND Amount = 3", "(or (= Amount 1) (and (= Amount 2) (= Amount 3)))"},
      {"(Amount = 1 OR Amount = 2) AND Amount = 3", "(and (or (= Amount 1) (= Amount 2)) (= Amount 3))"},
      {"Amount + 2 * 3 > 7", "(> (+ Amount (* 2 3)) 7)"},
      {"Amount - 1 - 2 <= 0", "(<= (- (- Amount 1) 2) 0)"},
      {"Amount / 2 <> 1", "(<> (/ Amount 2) 1)"},
      {"Name LIKE 'A%'", "(like Name 'A%')"},
      {"Name NOT LIKE 'A%'", "(notlike Name 'A%')"},
      {"Amount >= 1.5", "(>= Amount 1.5d)"},
      {"Flag = TRUE", "(= Flag true)"},
      {"Flag <> false", "(<> Flag false)"},
      {"Amount = 9223372036854775807", "(= Amount 9223372036854775807)"},
      {"Amount < 9223372036854775808", "(< Amount 9.22337203685478E18d)"},
      {"Name = \"it's\"", "(= Name 'it's')"},
      {"Name = ''", "(= Name '')"},
      {"  ", ""},
  };
  TFilterStore s;
  for (const Case& c : cases) {
    // Parsing needs the store, since names are looked up among its fields.
    TFilter f(&s.Data, c.Text);
    f.Parse();
    EXPECT_EQ(Dump(f.Expression), c.Tree) << c.Text;
  }
}

TEST(FilterExpression, SyntaxErrors) {
  const char* illegal = "Illegal filter expression";
  struct Case {
    const char* Text;
    // Most wrong texts share one message. A field that does not exist and a character the lexer
    // does not know report their own, so the three kinds of failure can be told apart. Comments
    // are recognised as lexemes but are not allowed in a filter, so they end up under the common
    // message.
    const char* Message;
  } cases[] = {
      {"Amount BETWEEN 1 AND Amount", illegal},
      {"Amount BETWEEN 1 OR 2", illegal},
      {"Amount NOT BETWEEN Amount AND 2", illegal},
      {"Amount IN ()", illegal},
      {"Amount IN (1", illegal},
      {"Amount IN 1", illegal},
      {"Amount IN (Amount)", illegal},
      {"Amount IS NOT 5", illegal},
      {"Amount IS 5", illegal},
      {"Amount NOT 5", illegal},
      {"-'a' = 1", illegal},
      {"UPPER(TRIM(Name)) = 'A'", illegal},
      {"UPPER Name = 'A'", illegal},
      {"UPPER(Name = 'A'", illegal},
      {"TRIM([Last Name]) = 'x'", illegal},  // a function takes a plain name or a string
      {"Amount = GETDATE()", illegal},
      {"Amount = 1 Name", illegal},
      {"Amount = 1 = 2", illegal},
      {"Amount =", illegal},
      {"(Amount = 1", illegal},
      {"Amount = 1 // note", illegal},
      {"Amount /* note */ = 1", illegal},
      {"Amount # 1", illegal},
      {"Date = 1", illegal},
      {"AND", illegal},
      {"Nope = 1", "Field Nope not found"},
      {"[No pe] = 1", "Field No pe not found"},
      {"x.y = 1", "Field x.y not found"},
      {"Amount = 1\x01", "Parser: The unknown symbol $01  '\x01'"},
  };
  TFilterStore s;
  for (const Case& c : cases) {
    TFilter f(&s.Data, c.Text);
    try {
      f.Parse();
      // This records the failure and goes on, so one wrong case does not hide those after it.
      ADD_FAILURE() << "no exception: " << c.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.Message) << c.Text;
    }
    // A failed parse must leave no partial tree behind, while the text stays available to the
    // caller.
    EXPECT_EQ(f.Expression, nullptr);
    EXPECT_EQ(f.GetText(), c.Text);
  }
  TAggregateExpression a(&s.Data, "=");
  // The inner handler checks the message and throws again, so the outer macro still sees the
  // exception. With the handler alone, a parse that did not throw would pass unnoticed.
  EXPECT_THROW(
      try { a.Parse(); } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Illegal aggregate expression");
        throw;
      },
      Exception);
  TInternalCalcExpression i(&s.Data, ")");
  EXPECT_THROW(
      try { i.Parse(); } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Illegal internal calc expression");
        throw;
      },
      Exception);
}

TEST(FilterExpression, LikePatterns) {
  struct Case {
    // Backslashes are doubled for C++, so the pattern A\\* is really A\* and matches only a
    // literal star. Before an ordinary character the backslash stands for itself, and a doubled
    // one matches a single backslash. The underscore takes one whole UTF-8 character, as the row
    // with the two-byte letter shows. Star and percent both match a run of any length, including
    // none.
    const char *Text, *Pattern;
    // The long row of letters cannot match, because the text ends in b and the pattern in c. It is
    // there for its cost: a matcher that tried each way of sharing the letters among the thirteen
    // wildcards would practically never finish.
    bool Match;
  } cases[] = {
      {"abc", "a_c", true},       {"ac", "a_c", false},          {"abcd", "a_c", false},
      {"a", "a%", true},          {"", "%", true},               {"", "_", false},
      {"abc", "*", true},         {"A*", "A\\*", true},          {"AB", "A\\*", false},
      {"a_c", "a\\_c", true},     {"abc", "a\\_c", false},       {"a%", "a\\%", true},
      {"a\\c", "a\\\\c", true},   {"a\\x", "a\\x", true},        {"abc", "ABC", false},
      {"xaybzc", "%a%b%c", true}, {"xaybz", "%a%b%c", false},    {"ab", "a%b%", true},
      {"abc", "ab", false},       {"ab", "abc", false},          {"h\xC3\xA9llo", "h_llo", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%a%a%a%a%a%a%a%a%a%c", false},
      {"mississippi", "m%iss%ppi", true}, {"mississippi", "m*si*si*pi", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TData::MatchLikePattern(c.Text, c.Pattern), c.Match) << c.Text << " / " << c.Pattern;
}

TEST(FilterExpression, FiltersOverRecords) {
  struct Case {
    const char* Filter;
    // Nulls explain several lists. Record 3 has no amount, so it fails both halves of NOT BETWEEN
    // yet passes NOT (Amount > 0). Record 8 has no name: it passes Name NOT LIKE but not the form
    // with NOT in front. For Amount / 0 > 1000, record 4 gives 0 / 0, which is not a number, and
    // record 5 gives minus infinity, so both drop out.
    std::vector<int> Ids;
  } cases[] = {
      {"", {1, 2, 3, 4, 5, 6, 7, 8}},
      // Equality against text honours wildcards; a backslash makes them literal.
      {"Name = 'A*'", {1, 2}},
      {"Name = 'A\\*'", {2}},
      {"Name <> 'A*'", {3, 4, 5, 6, 7, 8}},
      {"Name LIKE 'a_c'", {3}},
      {"Name LIKE 'a%'", {3, 4, 5}},
      {"Name NOT LIKE 'a%'", {1, 2, 6, 7, 8}},
      {"NOT Name LIKE 'a%'", {1, 2, 6, 7}},
      {"Name = 'O''Brien'", {6}},
      {"Name IN ('O''Brien', 'ac')", {4, 6}},
      {"Name IS NULL", {8}},  // an empty text is not null
      {"Name IS NOT NULL", {1, 2, 3, 4, 5, 6, 7}},
      {"Amount IS NULL", {3}},
      // Ordering comparisons with a null operand are false; NOT of that is true.
      {"Amount > 0", {1, 2, 6, 7, 8}},
      {"NOT (Amount > 0)", {3, 4, 5}},
      {"Amount <= 0", {4, 5}},
      {"Amount IN (1, 5, 10)", {1, 2, 8}},
      {"Amount NOT IN (1, 5, 10)", {3, 4, 5, 6, 7}},
      {"Amount IN (-5)", {5}},
      {"Amount BETWEEN 3 AND 7", {2, 6, 7}},
      {"Amount NOT BETWEEN 3 AND 7", {1, 4, 5, 8}},
      {"Amount * 2 = 20", {1}},
      {"Amount + 1 = 11 OR Amount - 1 = -6", {1, 5}},
      {"Amount / 0 > 1000", {1, 2, 6, 7, 8}},  // positive / 0 is +infinity
      {"Amount / 2 = 2.5", {2}},
      {"-Amount = 5", {5}},
      {"Flag = TRUE", {1}},
      {"Flag = FALSE", {2}},
      {"Flag", {1}},
      {"Flag IS NULL", {3, 4, 5, 6, 7, 8}},
      {"Name = 'A*' OR Amount = 0", {1, 2, 4}},
      {"Name = 'A*' AND Amount > 6", {1}},
      {"YEAR(D) = 2020", {1, 2}},
      {"MONTH(D) = 2", {2}},
      {"DAY(D) = 31", {1}},
      {"UPPER(Name) = 'ALICE'", {1}},
      {"LOWER(Name) LIKE 'o%'", {6}},
      {"TRIM(Nick) = 'x'", {1}},
      {"TRIMLEFT(Nick) = 'x '", {1}},
      {"TRIMRIGHT(Nick) = '  x'", {1}},
      {"[Last Name] = '  x '", {1}},
      {"'abc' = Name", {3}},
      {"TRUE", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"FALSE", {}},
  };
  TFilterStore s;
  // One store serves all the cases, and each call replaces the filter left by the one before.
  for (const Case& c : cases) EXPECT_EQ(s.Visible(c.Filter), c.Ids) << c.Filter;
  // A date field against text: the text is read as a date (in the default
  // short date format) before comparing; a number text is taken as a number.
  const std::string jan31 = "'" + DateToStr(EncodeDate(2020, 1, 31)) + "'";
  const std::string feb1 = "'" + DateToStr(EncodeDate(2020, 2, 1)) + "'";
  EXPECT_EQ(s.Visible("D = " + jan31), std::vector<int>({1}));
  EXPECT_EQ(s.Visible("D > " + jan31), std::vector<int>({2}));
  EXPECT_EQ(s.Visible(jan31 + " < D"), std::vector<int>({2}));
  EXPECT_EQ(s.Visible("D < " + feb1 + " AND D >= " + jan31), std::vector<int>({1}));
  // The number is a day count, and day 43861 is 31 January 2020, the date in record 1.
  EXPECT_EQ(s.Visible("D = '43861'"), std::vector<int>({1}));
  // Text that is neither a date nor a number raises an error instead of making the comparison
  // false.
  EXPECT_THROW(s.Visible("D = 'not a date'"), EConvertError);
  s.Data.SetFilterText("");
  s.Visible("FALSE");
  EXPECT_EQ(s.Data.GetFilterText(), "FALSE");
  EXPECT_TRUE(s.Data.IsFiltered());
  EXPECT_TRUE(s.Data.GetEOF());
}

TEST(FilterExpression, FilterTextLifecycle) {
  TFilterStore s;
  s.Data.SetFilterText("Amount > 6");
  s.Data.FilterUpdated();
  // The count covers only records that pass the filter: the amounts above 6 are 10 and 7, in
  // records 1 and 6.
  EXPECT_EQ(s.Data.GetRecordCount(), 2);
  // Reopening parses the stored text again; a bad text fails the open and
  // leaves the store closed.
  s.Data.Close();
  // Closing drops the parsed expression but keeps the text, from which the next Open builds it
  // again.
  EXPECT_FALSE(s.Data.HasFilterExpression());
  s.Data.Open();
  EXPECT_TRUE(s.Data.HasFilterExpression());
  s.Data.Close();
  // The text is set while the store is closed, so the syntax error surfaces only at Open.
  s.Data.SetFilterText("Amount >");
  EXPECT_THROW(s.Data.Open(), Exception);
  EXPECT_FALSE(s.Data.Active);
  EXPECT_FALSE(s.Data.HasFilterExpression());
  s.Data.SetFilterText("");
  s.Data.Open();
  EXPECT_FALSE(s.Data.HasFilterExpression());
  EXPECT_FALSE(s.Data.IsFiltered());
}

TEST(FilterExpression, EvaluatedValues) {
  TFilterStore s;
  // The record is optional because an expression of constants reads no field. An expression that
  // names a field needs a filled buffer.
  auto eval = [&](const char* text, void* rec = nullptr) {
    TFilter f(&s.Data, text);
    f.Parse();
    // Field nodes take their values from this buffer, so it has to be set before the evaluation.
    s.Data.FilterRecBuf = rec;
    Variant v;
    // The flag starts as true so that the check after the call shows that the evaluation cleared
    // it.
    bool calc = true;
    s.Data.EvaluateExpression(v, f.Expression, calc);
    EXPECT_FALSE(calc);
    return v;
  };
  // Division by zero raises no error. It gives an infinity with the sign of the dividend, or a
  // not-a-number value for 0 / 0, held as a single.
  const Variant plusInf = eval("5 / 0"), minusInf = eval("-5 / 0"), nan = eval("0 / 0");
  EXPECT_EQ(plusInf.VarType(), varSingle);
  EXPECT_TRUE(std::isinf(plusInf.RawSingle()) && plusInf.RawSingle() > 0);
  EXPECT_TRUE(std::isinf(minusInf.RawSingle()) && minusInf.RawSingle() < 0);
  EXPECT_TRUE(std::isnan(nan.RawSingle()));
  EXPECT_EQ(eval("7 / 2").AsDouble(), 3.5);
  EXPECT_EQ(eval("'ab' + 'cd'").AsString(), "abcd");
  // The sum is one more than a signed 64-bit integer can hold, so the result moves to the unsigned
  // type and does not wrap round.
  EXPECT_EQ(eval("9223372036854775807 + 1").VarType(), varUInt64);

  // The last record has a null Name: a field with a function stays null,
  // any other null result becomes false.
  TBuf rec(s.Data);
  s.Data.SetToEnd();
  // SetToEnd stands behind the last record, so one step back loads record 8, with a null name and
  // an amount of 1.
  s.Data.GetPriorRecord(rec);
  EXPECT_TRUE(eval("UPPER(Name)", rec).IsNull());
  const Variant plain = eval("Name", rec);
  EXPECT_EQ(plain.VarType(), varBoolean);
  EXPECT_FALSE(plain.RawBool());
  EXPECT_EQ(eval("Amount + 1", rec).AsInteger(), 2);
  // A null from arithmetic stays null here without any function involved, unlike the plain null
  // field above.
  EXPECT_TRUE(eval("Amount + NULL", rec).IsNull());
}
