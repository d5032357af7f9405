// Filter tree evaluation (see FilterEvaluation.h).
#include "memdata/FilterEvaluation.h"

#include <cmath>
#include <cwctype>
#include <limits>
#include <vector>

#include "base/QsFunctions.h"
#include "memdata/FilterExpression.h"
#include "memdata/MemData.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"

namespace {

// Date values closer than half the database's time unit (1/10,000 s) are equal.
constexpr double DateTolerance = 0.5 / static_cast<double>(TimeUnitsPerDay);

// The range test needs the kinds from ntYear to ntTrimRight to stay adjacent in the enum. A kind
// added between them counts as a function here and then needs its own case in ApplyFunction, whose
// default asserts.
bool IsFunctionKind(TExpressionType t) { return t == ntLower || t == ntUpper || (t >= ntYear && t <= ntTrimRight); }

// The function a field or value node carries, or ntUnknown.
TExpressionType FunctionOf(const TExpressionNode* n) {
  // The parser hangs a function as a childless node on the LeftOperand of its argument, so on a
  // field or value node that link is a function mark and not an operand. LOWER(Name) is a Name
  // field node with an ntLower node below it.
  if (n && (n->NodeType == ntField || n->NodeType == ntValue) && n->LeftOperand &&
      IsFunctionKind(n->LeftOperand->NodeType))
    return n->LeftOperand->NodeType;
  return ntUnknown;
}

bool IsCalcField(const TExpressionNode* n) {
  return n->NodeType == ntField && n->FieldDesc &&
         (n->FieldDesc->FieldDescKind == fdkCalculated || n->FieldDesc->FieldDescKind == fdkInternalCalc);
}

// Accepts null and other node kinds, so Binary can ask it about either operand without testing
// first.
bool IsDateField(const TExpressionNode* n) {
  if (!n || n->NodeType != ntField || !n->FieldDesc) return false;
  const TDataType t = n->FieldDesc->DataType();
  return t == dtDate || t == dtTime || t == dtDateTime;
}

bool IsWide(const Variant& v) { return v.VarType() == varUString || v.VarType() == varOleStr; }

// 128 bits hold both the signed and the unsigned 64-bit range, so mixed operands need no common
// 64-bit type. True counts as -1.
__int128 WideInt(const Variant& v) {
  if (v.VarType() == varUInt64) return __int128(v.RawUInt());
  if (v.VarType() == varBoolean) return v.RawBool() ? -1 : 0;
  return v.AsInt64();
}

// Picks the narrowest exact type first: signed, then unsigned, and a rounded double as the last
// resort. 9223372036854775807 + 1 no longer fits the signed type and comes back as an unsigned
// value.
Variant FromWideInt(__int128 r) {
  if (r >= std::numeric_limits<std::int64_t>::min() && r <= std::numeric_limits<std::int64_t>::max())
    return Variant(static_cast<long long>(r));
  if (r > 0 && r <= __int128(std::numeric_limits<std::uint64_t>::max()))
    return Variant(static_cast<unsigned long long>(r));
  return Variant(double(r));
}

double Apply(int kind, double a, double b) {
  switch (kind) {
    case ntPlus: return a + b;
    case ntMinus: return a - b;
    case ntMul: return a * b;
    // Every kind other than the three above divides, so callers must pass one of the four
    // arithmetic kinds.
    default: return a / b;
  }
}

// Maps one wide character to one wide character, so the length never changes, and the C locale in
// force decides which letters have a counterpart. Wide input gives wide output; other text returns
// as UTF-8.
template <class Map>
Variant MapCase(const Variant& v, Map map) {
  WideString w = VarToWideStr(v);
  for (WideChar& c : w) c = WideChar(map(wint_t(c)));
  if (IsWide(v)) return Variant(w);
  return Variant(QsFunctions::Utf8Encode(w));
}

// Cuts every character up to and including the space, so tabs and line breaks go too. Text made of
// such characters alone ends with from == to and gives an empty text, not Null. The result is wide
// whatever the input was.
Variant TrimWide(const Variant& v, bool left, bool right) {
  const WideString w = VarToWideStr(v);
  std::size_t from = 0, to = w.size();
  if (left)
    while (from < to && w[from] <= u' ') ++from;
  if (right)
    while (to > from && w[to - 1] <= u' ') --to;
  return Variant(w.substr(from, to - from));
}

TDateTime DateOfValue(const Variant& v) { return v.IsStr() ? StrToDate(VarToStr(v)) : v.AsDateTime(); }
TDateTime TimeOfValue(const Variant& v) { return v.IsStr() ? StrToTime(VarToStr(v)) : v.AsDateTime(); }

// Needs a value that is not null: ApplyOwnFunction and the ntField case of EvalNode both test for
// that first, which is how a function of Null stays Null.
Variant ApplyFunction(TExpressionType function, const Variant& v) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  switch (function) {
    case ntLower: return MapCase(v, std::towlower);
    case ntUpper: return MapCase(v, std::towupper);
    case ntYear:
    case ntMonth:
    case ntDay:
      DecodeDate(DateOfValue(v), y, mo, d);
      return Variant(std::int32_t(function == ntYear ? y : function == ntMonth ? mo : d));
    case ntHour:
    case ntMinute:
    case ntSecond:
      DecodeTime(TimeOfValue(v), h, mi, s, ms);
      return Variant(std::int32_t(function == ntHour ? h : function == ntMinute ? mi : s));
    case ntDate:
      if (v.IsStr()) return Variant::FromDate(StrToDate(VarToStr(v)));
      // Cuts toward zero, which also suits days before the epoch, where the fraction still counts
      // forward from midnight: -1.25 becomes -1, the same day at 00:00.
      return Variant::FromDate(std::trunc(v.AsDateTime()));
    case ntTime: {
      if (v.IsStr()) return Variant::FromDate(StrToTime(VarToStr(v)));
      const TDateTime dt = v.AsDateTime();
      // The fraction carries the sign of the day number, so fabs is needed: -1.25 leaves -0.25,
      // which stands for 06:00, as 0.25 does.
      return Variant::FromDate(std::fabs(dt - std::trunc(dt)));
    }
    case ntTrim: return TrimWide(v, true, true);
    case ntTrimLeft: return TrimWide(v, true, false);
    case ntTrimRight: return TrimWide(v, false, true);
    default:
      AssertionFailed("Filter: unknown function");
  }
}

// Null counts as false here, so AND, OR and NOT have two-valued logic, and NOT of a null is true.
bool AsBool(const Variant& v) {
  if (v.IsNull()) return false;
  if (v.VarType() == varBoolean) return v.RawBool();
  return v.AsBoolean();
}

// A text value of a date field's comparison partner becomes a number.
void CoerceToDate(Variant& v) {
  if (!v.IsStr()) return;
  // The number test comes first, so '36526.5' is taken as a day count. Other text must read as a
  // date and time, or the conversion raises.
  const std::string text = VarToStr(v);
  double d = 0;
  if (TryStrToFloat(text, d))
    v = Variant(d);
  else
    v = Variant(StrToDateTime(text));
}

// Walks the tree recursively without changing it. Eval is the entry for whole conditions and turns
// stray nulls into false; Binary instead fetches its operands through OperandValue, so comparisons
// and arithmetic still see Null. Data and CalcUsed are references that must outlive the object,
// and CalcUsed is only ever set to true, so the caller clears it first.
class TEvaluator {
 public:
  TEvaluator(TData& data, bool& calcUsed) : Data(data), CalcUsed(calcUsed) {}

  // The node's value; a null result becomes false unless keepNull is set
  // by a null calculated field, a null field with a function or arithmetic.
  Variant Eval(TExpressionNode* node) {
    bool keepNull = false;
    Variant r = EvalNode(node, keepNull);
    if (r.IsNull() && !keepNull) r = Variant(false);
    return r;
  }

 private:
  Variant FieldValue(TExpressionNode* n) {
    Variant v;
    Data.GetMappedFieldAsVariant(n->FieldDesc, Data.FilterRecBuf, v, Data.Posting, false);
    // Set when the field is really read. A calculated field in a branch that AND or OR skips
    // leaves the flag alone, unlike UsesCalcFields, which the parser sets for the tree as a whole.
    if (IsCalcField(n)) CalcUsed = true;
    return v;
  }

  // The raw value of an operand (before date coercion and functions).
  Variant OperandValue(TExpressionNode* n, bool& nullKept) {
    // Functions are left out on purpose: Binary applies them itself after the date coercion. A NOT
    // operand goes through Eval and so arrives as a Boolean.
    switch (n->NodeType) {
      case ntField: {
        Variant v = FieldValue(n);
        nullKept = IsCalcField(n);
        return v;
      }
      case ntValue: return n->Value;
      case ntNot: return Eval(n);
      case ntPlus:
      case ntMinus:
      case ntMul:
      case ntDiv:
        return EvalNode(n, nullKept);
      default:
        return Variant();
    }
  }

  static void ApplyOwnFunction(const TExpressionNode* n, Variant& v) {
    const TExpressionType f = FunctionOf(n);
    if (f != ntUnknown && !v.IsNull()) v = ApplyFunction(f, v);
  }

  bool EqualOne(TExpressionType kind, TExpressionNode* node, const Variant& l, const Variant& r) {
    // NOT binds tighter than LIKE in the parser, so NOT Name LIKE 'A*' arrives as (NOT Name) LIKE
    // 'A*'. Binary passes the value of Name itself, and this flag turns the match around.
    const bool likeNegated = (kind == ntLike || kind == ntNotLike) && node->LeftOperand->NodeType == ntNot;
    // Null equals only Null: an empty text is not null.
    if (!l.IsNull() && !r.IsNull() &&
        ((l.IsStr() && r.VarType() != varDate) || (r.IsStr() && kind != ntEqual))) {
      // A text left operand comes here for "=" and IN as well, so Name = 'A*' matches Anna and
      // list items work as patterns. A right operand that is not text is compared by its text
      // form.
      const bool m = FilterEvaluation::MatchLikePattern(VarToStr(l), VarToStr(r));
      return likeNegated ? !m : m;
    }
    const TExpressionNode* left = likeNegated ? node->LeftOperand->LeftOperand : node->LeftOperand;
    // Boolean fields compare by truth value, so a True field equals the number 1 whatever number
    // True converts to.
    if (left->NodeType == ntField && left->FieldDesc && left->FieldDesc->DataType() == dtBool) {
      // Must come before AsBool, which would turn Null into false and make a null field equal to
      // False.
      if (l.IsNull() || r.IsNull()) return VarSameValue(l, r);
      return AsBool(l) == AsBool(r);
    }
    // Day fractions are rarely exact in binary. Two moments 0.00004 s apart are equal here, while
    // 0.0001 s apart they differ.
    if (l.VarType() == varDate && r.VarType() == varDate)
      return std::fabs(l.RawDouble() - r.RawDouble()) < DateTolerance;
    return VarSameValue(l, r);
  }

  bool Equality(TExpressionType kind, TExpressionNode* node, const Variant& l, const Variant& r) {
    // A byte array is one binary value, so it is compared as a whole and not searched like a list.
    if (!r.IsArray() || r.IsByteArray()) return EqualOne(kind, node, l, r);
    const int low = VarArrayLowBound(r, 1), high = VarArrayHighBound(r, 1);
    // Reports membership for NOT IN too, because Binary does the negation. An empty list contains
    // nothing, so IN is false and NOT IN is true.
    if (kind == ntIn || kind == ntNotIn) {
      for (int i = low; i <= high; ++i)
        if (EqualOne(kind, node, l, r.GetElement({i}))) return true;
      return false;
    }
    // Outside IN, an array stands for its first element, and an empty one equals nothing.
    return high >= low && EqualOne(kind, node, l, r.GetElement({low}));
  }

  static bool Ordered(TExpressionType kind, const Variant& l, const Variant& r) {
    // The parser builds NOT BETWEEN from "<" and ">", so for a null operand both BETWEEN and NOT
    // BETWEEN are false.
    if (l.IsNull() || r.IsNull()) return false;
    const TVariantRelationship rel = VarCompareValue(l, r);
    switch (kind) {
      case ntMore: return rel == vrGreaterThan;
      case ntLess: return rel == vrLessThan;
      case ntMoreEqual: return rel == vrGreaterThan || rel == vrEqual;
      default: return rel == vrLessThan || rel == vrEqual;
    }
  }

  static Variant Divide(const Variant& l, const Variant& r) {
    if (l.IsNull() || r.IsNull()) return Variant::Null();
    // Caught before Arithmetic, so BcdDivide never gets a zero divisor from here. The sign of the
    // dividend decides: 5/0 is positive infinity, -5/0 negative infinity and 0/0 NaN.
    if (r.AsDouble() == 0) {
      const double left = l.AsDouble();
      if (left == 0) return Variant(std::numeric_limits<float>::quiet_NaN());
      return Variant(left > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    }
    return FilterEvaluation::Arithmetic(ntDiv, l, r);
  }

  Variant Binary(TExpressionNode* node, bool& keepNull) {
    if (!node->LeftOperand || !node->RightOperand) AssertionFailed("Filter: operand missing");
    const TExpressionType kind = node->NodeType;
    const bool like = kind == ntLike || kind == ntNotLike;
    TExpressionNode* left = (like && node->LeftOperand->NodeType == ntNot) ? node->LeftOperand->LeftOperand
                                                                            : node->LeftOperand;
    TExpressionNode* right = node->RightOperand;
    if (!left) AssertionFailed("Filter: operand missing");
    bool lKept = false, rKept = false;
    Variant l = OperandValue(left, lKept);
    Variant r = OperandValue(right, rKept);
    // Each coercion depends on the other side's node, so both raw values must be present first.
    // Functions follow and see the coerced value: next to a date field, DATE('36526.75') gets the
    // number 36526.75 and yields day 36526.
    if (IsDateField(left)) CoerceToDate(r);
    if (IsDateField(right)) CoerceToDate(l);
    ApplyOwnFunction(left, l);
    ApplyOwnFunction(right, r);
    switch (kind) {
      case ntMore:
      case ntLess:
      case ntMoreEqual:
      case ntLessEqual:
        return Variant(Ordered(kind, l, r));
      case ntEqual:
      case ntLike:
      case ntIn:
        return Variant(Equality(kind, node, l, r));
      case ntNoEqual:
      case ntNotLike:
      case ntNotIn:
        // For a null field, Equality with Null is true, so IS NOT NULL, which the parser writes as
        // "<>", comes out false.
        return Variant(!Equality(kind, node, l, r));
      case ntDiv:
        // Without keepNull, Eval would turn the Null of an expression such as A / B with an empty
        // B into False.
        keepNull = true;
        return Divide(l, r);
      default:
        keepNull = true;
        return FilterEvaluation::Arithmetic(kind, l, r);
    }
  }

  Variant EvalNode(TExpressionNode* node, bool& keepNull) {
    if (!node) AssertionFailed("Filter: node missing");
    switch (node->NodeType) {
      case ntEqual: case ntMore: case ntLess: case ntMoreEqual: case ntLessEqual: case ntNoEqual:
      case ntLike: case ntNotLike: case ntIn: case ntNotIn:
      case ntPlus: case ntMinus: case ntMul: case ntDiv:
        return Binary(node, keepNull);
      case ntAnd: {
        const bool l = AsBool(Eval(node->LeftOperand));
        // The right side is skipped when the left is false, so conversion errors there do not
        // occur. OR does the same when the left is true.
        return Variant(l && AsBool(Eval(node->RightOperand)));
      }
      case ntOr: {
        const bool l = AsBool(Eval(node->LeftOperand));
        return Variant(l || AsBool(Eval(node->RightOperand)));
      }
      case ntNot:
        return Variant(!AsBool(Eval(node->LeftOperand)));
      case ntField: {
        Variant v = FieldValue(node);
        const TExpressionType f = FunctionOf(node);
        if (v.IsNull())
          keepNull = IsCalcField(node) || f != ntUnknown;
        else if (f != ntUnknown)
          v = ApplyFunction(f, v);
        return v;
      }
      case ntValue: {
        // As a whole condition a NULL constant becomes false in Eval, since keepNull stays unset.
        // As an operand it is read by OperandValue and remains Null.
        Variant v = node->Value;
        ApplyOwnFunction(node, v);
        return v;
      }
      case ntTrue: return Variant(true);
      case ntFalse: return Variant(false);
      default:
        // Function nodes would land here too if evaluated directly; they are meant to be read
        // through FunctionOf.
        AssertionFailed("Filter: node kind cannot be evaluated");
    }
  }

  TData& Data;
  bool& CalcUsed;
};

// Pattern elements: a literal character, "_" or a run wildcard.
struct TPatternToken {
  enum : std::uint8_t { Literal, One, Any } Kind;
  // Compared for Literal tokens alone; for the wildcards it just holds the character that was
  // written.
  WideChar Char;
};

std::vector<TPatternToken> Tokenize(const WideString& p) {
  std::vector<TPatternToken> tokens;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const WideChar c = p[i];
    // A backslash before any other character, or at the end, is an ordinary character: a\b gives
    // three literals, while 50\% gives 5, 0 and a literal percent sign.
    if (c == u'\\' && i + 1 < p.size() &&
        (p[i + 1] == u'%' || p[i + 1] == u'*' || p[i + 1] == u'\\' || p[i + 1] == u'_')) {
      tokens.push_back({TPatternToken::Literal, p[++i]});
    } else if (c == u'%' || c == u'*') {
      tokens.push_back({TPatternToken::Any, c});
    } else if (c == u'_') {
      tokens.push_back({TPatternToken::One, c});
    } else {
      tokens.push_back({TPatternToken::Literal, c});
    }
  }
  return tokens;
}

}  // namespace

namespace FilterEvaluation {

void Evaluate(TData& data, TExpressionNode* node, Variant& result, bool& calcFieldUsed) {
  // Cleared here because the evaluator never resets it. If evaluation raises, result keeps its
  // former value.
  calcFieldUsed = false;
  if (!node) AssertionFailed("Filter: node missing");
  TEvaluator evaluator(data, calcFieldUsed);
  result = evaluator.Eval(node);
}

bool MatchLikePattern(const std::string& text, const std::string& pattern) {
  // Matching on decoded text lets "_" take a whole wide character and not one byte of a UTF-8
  // sequence.
  const WideString t = QsFunctions::Utf8Decode(text);
  const std::vector<TPatternToken> p = Tokenize(QsFunctions::Utf8Decode(pattern));
  // Greedy scan that remembers only the last run wildcard: trying a later
  // wildcard's positions never needs an earlier one's again.
  std::size_t ti = 0, pi = 0, starP = SIZE_MAX, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi].Kind == TPatternToken::One ||
                          (p[pi].Kind == TPatternToken::Literal && p[pi].Char == t[ti]))) {
      ++ti;
      ++pi;
    } else if (pi < p.size() && p[pi].Kind == TPatternToken::Any) {
      starP = pi++;
      starT = ti;
    } else if (starP != SIZE_MAX) {
      // On a mismatch the last run wildcard takes one more character and the rest is tried again.
      // With "*b" on "abcb", the b at index 1 matches but text is left over, so the scan resumes
      // at index 2 and succeeds at index 3.
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].Kind == TPatternToken::Any) ++pi;
  // Trailing run wildcards may match nothing, but any other token left over means the text was too
  // short.
  return pi == p.size();
}

Variant Arithmetic(int kind, const Variant& left, const Variant& right) {
  if (left.IsNull() || right.IsNull()) return Variant::Null();
  // Two texts are joined, so '1' + '2' is '12'. Text with a number goes on to the numeric cases
  // below.
  if (kind == ntPlus && left.IsStr() && right.IsStr()) {
    if (IsWide(left) || IsWide(right)) return Variant(left.AsWideString() + right.AsWideString());
    return Variant(left.AsString() + right.AsString());
  }
  const bool leftDate = left.VarType() == varDate, rightDate = right.VarType() == varDate;
  if (leftDate || rightDate) {
    const double r = Apply(kind, left.AsDouble(), right.AsDouble());
    // A date plus or minus a number stays a date, while the difference of two dates is a plain day
    // count: 45001.5 - 45000 gives 1.5.
    if ((kind == ntPlus || kind == ntMinus) && leftDate != rightDate) return Variant::FromDate(r);
    return Variant(r);
  }
  // One BCD operand is enough to keep the calculation decimal. Dates were dealt with above, so a
  // date with a BCD value is computed in doubles.
  if (VarIsFMTBcd(left) || VarIsFMTBcd(right)) {
    const TBcd a = left.AsBcd(), b = right.AsBcd();
    switch (kind) {
      case ntPlus: return VarFMTBcdCreate(BcdAdd(a, b));
      case ntMinus: return VarFMTBcdCreate(BcdSubtract(a, b));
      case ntMul: return VarFMTBcdCreate(BcdMultiply(a, b));
      default: return VarFMTBcdCreate(BcdDivide(a, b));
    }
  }
  // Division is left out so that 7 / 2 reaches the last line and gives 3.5.
  if (kind != ntDiv && left.IsOrdinal() && right.IsOrdinal()) {
    const __int128 a = WideInt(left), b = WideInt(right);
    __int128 r = 0;
    // Sums and differences of 64-bit values always fit 128 bits, but a product may not: the
    // largest unsigned value squared is close to 2^128. Such a product is computed in doubles.
    if (kind == ntMul && __builtin_mul_overflow(a, b, &r)) return Variant(double(a) * double(b));
    return FromWideInt(kind == ntPlus ? a + b : kind == ntMinus ? a - b : r);
  }
  return Variant(Apply(kind, left.AsDouble(), right.AsDouble()));
}

}  // namespace FilterEvaluation
