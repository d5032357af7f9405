// Firebird and InterBase renderings of the ODBC escape clauses (see the
// header).
#include "odbc_firebird/ODBC_InterBaseMacros.h"

#include <sqlext.h>

#include <algorithm>

#include "access/JWParser.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNParser.h"
#include "rtl/FormatSettings.h"

namespace {

// The largest VARCHAR of a Firebird column, in bytes.
constexpr int MaxVarCharBytes = 32765;

std::int64_t IntegerArgument(const std::string& text) { return StrToInt64(TrimStr(text)); }

// ODBC units of TIMESTAMPDIFF, as written (case-sensitive).
std::string TimestampUnit(const std::string& name) {
  static const char* const Units[][2] = {{"SQL_TSI_SECOND", "SECOND"}, {"SQL_TSI_MINUTE", "MINUTE"},
                                         {"SQL_TSI_HOUR", "HOUR"},     {"SQL_TSI_DAY", "DAY"},
                                         {"SQL_TSI_WEEK", "WEEK"},     {"SQL_TSI_MONTH", "MONTH"},
                                         {"SQL_TSI_QUARTER", "QUARTER"}, {"SQL_TSI_YEAR", "YEAR"}};
  for (const auto& unit : Units)
    if (name == unit[0]) return unit[1];
  return std::string();
}

}  // namespace

TODBCCustomInterBaseMacros::TODBCCustomInterBaseMacros(const TParserClass& parserClass,
                                                       const TInterBaseMacrosOptions& options)
    : TODBCMacros(parserClass), Options(options) {}

std::unique_ptr<TODBCCustomInterBaseMacros> TODBCCustomInterBaseMacros::Create(TGDSConnection& connection) {
  TInterBaseMacrosOptions options;
  options.FirebirdServer = connection.IsFirebirdServer();
  options.CharLength = connection.GetCharLength();
  return std::make_unique<TODBCCustomInterBaseMacros>(TZQNParser::Class(), options);
}

std::string TODBCCustomInterBaseMacros::Wrap(const std::string& text) const {
  return Options.FirebirdServer ? text : "CAST (" + text + " AS VARCHAR(80))";
}

std::string TODBCCustomInterBaseMacros::LengthOf(const std::string& value) const {
  return (Options.FirebirdServer ? "CHAR_LENGTH(" : "STRLEN(") + value + ")";
}

std::string TODBCCustomInterBaseMacros::RepeatForm(const std::string& value, const std::string& count) const {
  std::string literal;
  if (ODBC_Macros::UnquoteLiteral(value, literal)) {
    // A literal's length is known now: the result gets a CHAR type of the
    // exact size (CHAR(0) does not exist: an empty result takes the form
    // below).
    const std::int64_t k = ODBC_Macros::CharCount(literal);
    const std::int64_t n = IntegerArgument(count);
    if (k * n != 0)
      return "CAST(RPAD(" + value + "," + count + "*" + IntToStr(k) + "," + value + ") AS CHAR(" + IntToStr(k * n) +
             "))";
  }
  // Any other expression: the length of its value, read by the server.
  return "RPAD(" + value + ",(" + count + ")*" + LengthOf(value) + "," + value + ")";
}

std::string TODBCCustomInterBaseMacros::InsertForm(const std::vector<std::string>& a) const {
  if (Options.FirebirdServer)
    return "SUBSTRING(" + a[0] + " FROM 1 FOR " + a[1] + "-1)||" + a[3] + "||SUBSTRING(" + a[0] + " FROM " + a[1] +
           "+" + a[2] + ")";
  // SUBSTR of InterBase takes an end position; the tail runs to the end of
  // the value (for a literal, its written length is enough).
  std::string literal;
  const std::string end = ODBC_Macros::UnquoteLiteral(a[0], literal)
                              ? IntToStr(ODBC_Macros::CharCount(a[0]) - 1)
                              : LengthOf(a[0]);
  return "SUBSTR(" + a[0] + ",1, " + a[1] + "-1)||" + a[3] + "||SUBSTR(" + a[0] + "," + a[1] + "+" + a[2] + "," + end +
         ")";
}

std::string TODBCCustomInterBaseMacros::SubstringForm(const std::vector<std::string>& a,
                                                      const std::string& arguments) const {
  if (Options.FirebirdServer)
    return a.size() == 3 ? "SUBSTRING(" + a[0] + " FROM " + a[1] + " FOR " + a[2] + ")" : "SUBSTRING" + arguments;
  if (a.size() != 3) return Wrap("SUBSTR" + arguments);
  const std::int64_t end = IntegerArgument(a[1]) + IntegerArgument(a[2]) - 1;
  return Wrap("SUBSTR(" + a[0] + "," + a[1] + ", " + IntToStr(end) + ")");
}

std::string TODBCCustomInterBaseMacros::TimestampDiffForm(const std::vector<std::string>& a,
                                                          const std::string& arguments) {
  if (a.size() != 3) return "TIMESTAMPDIFF" + arguments;
  // ODBC fractional seconds are billionths; the server counts milliseconds
  // (with one decimal on Firebird 3), which times 10^6 is a whole number.
  if (a[0] == "SQL_TSI_FRAC_SECOND") return "CAST(DATEDIFF(MILLISECOND," + a[1] + "," + a[2] + ")*1000000 AS BIGINT)";
  return "DATEDIFF(" + TimestampUnit(a[0]) + "," + a[1] + "," + a[2] + ")";
}

void TODBCCustomInterBaseMacros::ExpandFunction(std::string& result, const std::string& name,
                                                const std::string& arguments) {
  const std::string fn = UpperCaseStr(name);
  const std::vector<std::string> a = ParseArguments(arguments);
  const std::size_t n = a.size();
  const bool firebird = Options.FirebirdServer;
  // EXTRACT(part FROM a1), the ODBC date-part functions of one argument.
  // Results that end in an operator are parenthesised as a whole.
  auto extract = [&](const char* part, const char* plus) {
    if (n != 1) return "EXTRACT" + arguments;
    const std::string e = "EXTRACT(" + std::string(part) + " FROM " + a[0] + ")";
    return *plus ? "(" + e + plus + ")" : e;
  };

  if (fn == "DATABASE")
    result = "''";
  else if (fn == "IFNULL")
    result = "COALESCE" + arguments;
  else if (fn == "USER")
    result = "USER";
  else if (fn == "ASCII")
    result = "ASCII_VAL" + arguments;
  else if (fn == "CHAR")
    result = "ASCII_CHAR" + arguments;
  else if (fn == "CONCAT")
    result = n == 2 ? a[0] + "||" + a[1] : "CONCAT" + arguments;
  else if (fn == "INSERT")
    result = n == 4 ? InsertForm(a) : (firebird ? "SUBSTRING" : "SUBSTR") + arguments;
  else if (fn == "LCASE")
    result = Wrap("LOWER" + arguments);
  else if (!firebird && (fn == "CHAR_LENGTH" || fn == "CHARACTER_LENGTH"))
    result = "STRLEN" + arguments;
  else if (fn == "LENGTH")
    result = n == 1 ? "CHAR_LENGTH(TRIM(TRAILING FROM " + a[0] + "))" : "LENGTH" + arguments;
  else if (fn == "LOCATE")
    result = "POSITION" + arguments;
  else if (fn == "LTRIM")
    result = Wrap(n == 1 ? "TRIM(LEADING FROM " + a[0] + ")" : "LTRIM" + arguments);
  else if (fn == "REPEAT")
    result = n == 2 ? RepeatForm(a[0], a[1]) : "RPAD" + arguments;
  else if (fn == "RTRIM")
    result = Wrap(n == 1 ? "TRIM(TRAILING FROM " + a[0] + ")" : "RTRIM" + arguments);
  else if (fn == "SPACE")
    result = n == 1 ? "RPAD(' '," + a[0] + ",' ')" : "RPAD" + arguments;
  else if (fn == "SUBSTRING")
    result = SubstringForm(a, arguments);
  else if (fn == "UCASE")
    result = "UPPER" + arguments;
  else if (fn == "DEGREES")
    result = n == 1 ? "((" + a[0] + ")*180/ACOS(-1))" : "DEGREES" + arguments;
  else if (fn == "RADIANS")
    result = n == 1 ? "((" + a[0] + ")*ACOS(-1)/180)" : "RADIANS" + arguments;
  else if (fn == "LOG")
    result = "LN" + arguments;
  else if (fn == "RAND")
    result = "RAND()";
  else if (fn == "TRUNCATE")
    result = "TRUNC" + arguments;
  else if (fn == "CURRENT_DATE" || fn == "CURDATE")
    result = "Cast('NOW' as Date)";
  else if (fn == "CURRENT_TIME" || fn == "CURTIME")
    result = "Cast('NOW' as Time)";
  else if (fn == "CURRENT_TIMESTAMP")
    result = n > 0 && firebird ? "CURRENT_TIMESTAMP" + arguments : "CURRENT_TIMESTAMP";
  else if (fn == "DAYOFMONTH")
    result = extract("DAY", "");
  else if (fn == "DAYOFWEEK")
    result = extract("WEEKDAY", " + 1");
  else if (fn == "DAYOFYEAR")
    result = extract("YEARDAY", " + 1");
  else if (fn == "HOUR")
    result = n == 1 ? "EXTRACT(HOUR FROM CAST(" + a[0] + " AS TIMESTAMP))" : "EXTRACT" + arguments;
  else if (fn == "MINUTE")
    result = n == 1 ? "EXTRACT(MINUTE FROM CAST(" + a[0] + " AS TIMESTAMP))" : "EXTRACT" + arguments;
  else if (fn == "MONTH")
    result = extract("MONTH", "");
  else if (fn == "NOW")
    result = "Cast('NOW' as TimeStamp)";
  else if (fn == "QUARTER")
    result = n == 1 ? "((EXTRACT(MONTH FROM " + a[0] + ") - 1) / 3 + 1)" : "QUARTER" + arguments;
  else if (fn == "SECOND")
    result = n == 1 ? "EXTRACT(SECOND FROM CAST(" + a[0] + " AS TIME))" : "EXTRACT" + arguments;
  else if (fn == "WEEK")
    result = n == 1 && firebird ? "EXTRACT(WEEK FROM CAST(" + a[0] + " AS TIMESTAMP))" : "WEEK" + arguments;
  else if (fn == "YEAR")
    result = extract("YEAR", "");
  else if (fn == "TIMESTAMPDIFF")
    result = TimestampDiffForm(a, arguments);
  else if (fn == "CONVERT")
    ExpandConvert(result, n >= 1 ? a[0] : std::string("NULL"), n >= 2 ? a[1] : std::string("UNKNOWN"));
  else
    TODBCMacros::ExpandFunction(result, name, arguments);
}

void TODBCCustomInterBaseMacros::ExpandConvert(std::string& result, const std::string& value,
                                               const std::string& type) {
  std::string size;
  const int code = ParseSQLTypeName(type, size);
  const bool firebird = Options.FirebirdServer;
  auto cast = [&value](const std::string& target) { return "CAST(" + value + " AS " + target + ")"; };
  auto sized = [&size](const char* name, const char* fallback) {
    return std::string(name) + (size.empty() ? std::string(fallback) : size);
  };
  const std::string longVarChar = "VARCHAR(" + IntToStr(MaxVarCharBytes / std::max(Options.CharLength, 1)) + ")";
  switch (code) {
    case SQL_CHAR:
    case SQL_WCHAR: result = cast(sized("CHAR", "(4000)")); break;
    case SQL_VARCHAR:
    case SQL_WVARCHAR: result = cast(sized("VARCHAR", "(4000)")); break;
    case SQL_NUMERIC: result = cast(sized("NUMERIC", "(18, 4)")); break;
    case SQL_DECIMAL: result = cast(sized("DECIMAL", "(18, 4)")); break;
    case SQL_INTEGER: result = cast("INTEGER"); break;
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT: result = cast("SMALLINT"); break;
    case SQL_FLOAT: result = cast("FLOAT"); break;
    case SQL_REAL: result = cast("REAL"); break;
    case SQL_DOUBLE: result = cast("DOUBLE PRECISION"); break;
    case SQL_DATE:
    case SQL_TYPE_DATE: result = cast("DATE"); break;
    case SQL_TIME:
    case SQL_TYPE_TIME: result = cast("TIME"); break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: result = cast("TIMESTAMP"); break;
    case SQL_BIGINT: result = cast(firebird ? "BIGINT" : "DECIMAL(18)"); break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: result = cast(longVarChar); break;
    case SQL_LONGVARBINARY: result = cast(firebird ? std::string("BLOB") : longVarChar); break;
    case SQL_BINARY:
    case SQL_VARBINARY: result = cast(firebird ? "BLOB" : "VARCHAR(4000)"); break;
    case SQL_GUID: result = "CHAR_TO_UUID(" + value + ")"; break;
    default: result = "CAST(" + value + "," + type + ")"; break;
  }
}

void TODBCCustomInterBaseMacros::ExpandDate(std::string& result, TParser& lexer) {
  ExpandTokens(result, lexer, false);
  result = "CAST(" + result + " AS DATE)";
}

void TODBCCustomInterBaseMacros::ExpandTime(std::string& result, TParser& lexer) {
  ExpandTokens(result, lexer, false);
  result = "CAST(" + result + " AS TIME)";
}

void TODBCCustomInterBaseMacros::ExpandTimestamp(std::string& result, TParser& lexer) {
  ExpandTokens(result, lexer, false);
  result = "CAST(" + result + " AS TIMESTAMP)";
}

void TODBCCustomInterBaseMacros::ExpandGuid(std::string& result, TParser& lexer) {
  ExpandTokens(result, lexer, false);
  if (Options.FirebirdServer)
    result = "CHAR_TO_UUID(REPLACE(REPLACE(REPLACE(" + result + ",'{',''),'}',''), ' ',''))";
}
