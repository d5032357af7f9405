// Evaluation of a filter tree (memdata/FilterExpression.h) against one
// record buffer of a store, with the LIKE-style pattern rule and the
// functions of the filter language.
//
// Guarantees: comparisons with a null operand are false; equality against
// Null is true only for a null value (an empty string is not null); "*" and
// "%" patterns match in time proportional to text length times pattern
// length (no exponential backtracking); division by zero gives infinities
// or NaN instead of raising. Conversion failures (text that is not a date,
// a value without a Boolean meaning) raise the run-time library's errors.
#pragma once

#include <string>

#include "rtl/Variant.h"

class TData;
class TExpressionNode;

namespace FilterEvaluation {

// The value of the tree under node for data.FilterRecBuf; calcFieldUsed
// becomes true when a calculated or internally calculated field took part.
void Evaluate(TData& data, TExpressionNode* node, Variant& result, bool& calcFieldUsed);

// Case-sensitive match of text against a pattern: "*" and "%" any run, "_"
// one character, "\" before one of "%*\_" makes it literal.
bool MatchLikePattern(const std::string& text, const std::string& pattern);

// The Variant arithmetic of the filter language (kind is ntPlus, ntMinus,
// ntMul or ntDiv). A null operand gives Null.
Variant Arithmetic(int kind, const Variant& left, const Variant& right);

}  // namespace FilterEvaluation
