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

// The function {fn CONVERT(v, SQL_GUID)} becomes.
constexpr const char* UuidFunction = "CHAR_TO_UUID";
// The target of {fn CONVERT(v, SQL_BIT)} where the server has BOOLEAN
// values: the number v is TRUE unless 0, NULL stays NULL (the server casts
// no number to BOOLEAN).
constexpr const char* BooleanTarget = "BOOLEAN";

// The server type (or UuidFunction) {fn CONVERT(v, type)} casts to, for the
// ODBC type code `code` with the size text written after it (empty: the
// default size); empty for a type the escape has no target for.
std::string ConvertTarget(int code, const std::string& size, const TInterBaseMacrosOptions& options) {
  const bool firebird = options.FirebirdServer;
  auto sized = [&size](const char* name, const char* fallback) {
    return std::string(name) + (size.empty() ? std::string(fallback) : size);
  };
  const std::string longVarChar = "VARCHAR(" + IntToStr(MaxVarCharBytes / std::max(options.CharLength, 1)) + ")";
  switch (code) {
    case SQL_CHAR:
    case SQL_WCHAR: return sized("CHAR", "(4000)");
    case SQL_VARCHAR:
    case SQL_WVARCHAR: return sized("VARCHAR", "(4000)");
    case SQL_NUMERIC: return sized("NUMERIC", "(18, 4)");
    case SQL_DECIMAL: return sized("DECIMAL", "(18, 4)");
    case SQL_INTEGER: return "INTEGER";
    case SQL_BIT: return options.Firebird3 ? BooleanTarget : "SMALLINT";
    case SQL_SMALLINT:
    case SQL_TINYINT: return "SMALLINT";
    case SQL_FLOAT: return "FLOAT";
    case SQL_REAL: return "REAL";
    case SQL_DOUBLE: return "DOUBLE PRECISION";
    case SQL_DATE:
    case SQL_TYPE_DATE: return "DATE";
    case SQL_TIME:
    case SQL_TYPE_TIME: return "TIME";
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case SQL_BIGINT: return firebird ? "BIGINT" : "DECIMAL(18)";
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return longVarChar;
    case SQL_LONGVARBINARY: return firebird ? std::string("BLOB") : longVarChar;
    case SQL_BINARY:
    case SQL_VARBINARY: return firebird ? "BLOB" : "VARCHAR(4000)";
    case SQL_GUID: return UuidFunction;
    default: return std::string();
  }
}

// What the server holds a value as, for its casts.
enum TValueKind : std::uint8_t { vkNone, vkText, vkBlob, vkNumber, vkBoolean, vkDate, vkTime, vkTimestamp, vkUuid };

// The kind of a CONVERT target: read off the rendered type's first word.
TValueKind TargetKind(const std::string& target) {
  if (target == UuidFunction) return vkUuid;
  if (target == BooleanTarget) return vkBoolean;
  const std::string word = target.substr(0, target.find_first_of(" ("));
  if (word == "CHAR" || word == "VARCHAR") return vkText;
  if (word == "BLOB") return vkBlob;
  if (word == "DATE") return vkDate;
  if (word == "TIME") return vkTime;
  if (word == "TIMESTAMP") return vkTimestamp;
  if (word.empty()) return vkNone;
  return vkNumber;
}

// The kind of a value the driver describes with an ODBC type. Binary
// columns are text of character set OCTETS. No value is described as
// SQL_GUID or an interval.
TValueKind SourceKind(int sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY: return vkText;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARBINARY: return vkBlob;
    case SQL_BIT: return vkBoolean;
    case SQL_TYPE_DATE: return vkDate;
    case SQL_TYPE_TIME: return vkTime;
    case SQL_TYPE_TIMESTAMP: return vkTimestamp;
    case SQL_GUID:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_SECOND: return vkNone;
    default: return vkNumber;
  }
}

// Whether the server's CAST (or the UUID function, or the comparison with
// 0 that gives a BOOLEAN) takes a value of kind `from` to a target of kind
// `to`: text goes anywhere (when it reads as such a value), blobs anywhere
// but the UUID function, numbers to numbers, Booleans, text and blobs,
// Booleans to text and blobs (not to a number, nor to the BOOLEAN the
// comparison with 0 makes of a number), dates and times to text, blobs,
// time stamps and their own kind, time stamps to dates and times as well.
bool ServerCasts(TValueKind from, TValueKind to) {
  if (to == vkNone) return false;
  switch (from) {
    case vkText: return true;
    case vkBlob: return to != vkUuid;
    case vkNumber: return to == vkText || to == vkBlob || to == vkNumber || to == vkBoolean;
    case vkBoolean: return to == vkText || to == vkBlob;
    case vkDate:
    case vkTime: return to == vkText || to == vkBlob || to == vkTimestamp || to == from;
    case vkTimestamp: return to == vkText || to == vkBlob || to == vkTimestamp || to == vkDate || to == vkTime;
    default: return false;
  }
}

// The SQL_CONVERT_* information types and the type of the values each asks
// about.
struct TConvertSource {
  std::uint16_t InfoType;
  int SqlType;
};
constexpr TConvertSource ConvertSources[] = {
    {SQL_CONVERT_BIGINT, SQL_BIGINT},
    {SQL_CONVERT_BINARY, SQL_BINARY},
    {SQL_CONVERT_BIT, SQL_BIT},
    {SQL_CONVERT_CHAR, SQL_CHAR},
    {SQL_CONVERT_DATE, SQL_TYPE_DATE},
    {SQL_CONVERT_DECIMAL, SQL_DECIMAL},
    {SQL_CONVERT_DOUBLE, SQL_DOUBLE},
    {SQL_CONVERT_FLOAT, SQL_FLOAT},
    {SQL_CONVERT_INTEGER, SQL_INTEGER},
    {SQL_CONVERT_LONGVARCHAR, SQL_LONGVARCHAR},
    {SQL_CONVERT_NUMERIC, SQL_NUMERIC},
    {SQL_CONVERT_REAL, SQL_REAL},
    {SQL_CONVERT_SMALLINT, SQL_SMALLINT},
    {SQL_CONVERT_TIME, SQL_TYPE_TIME},
    {SQL_CONVERT_TIMESTAMP, SQL_TYPE_TIMESTAMP},
    {SQL_CONVERT_TINYINT, SQL_TINYINT},
    {SQL_CONVERT_VARBINARY, SQL_VARBINARY},
    {SQL_CONVERT_VARCHAR, SQL_VARCHAR},
    {SQL_CONVERT_LONGVARBINARY, SQL_LONGVARBINARY},
    {SQL_CONVERT_WCHAR, SQL_WCHAR},
    {SQL_CONVERT_INTERVAL_DAY_TIME, SQL_INTERVAL_DAY_TO_SECOND},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, SQL_INTERVAL_YEAR_TO_MONTH},
    {SQL_CONVERT_WLONGVARCHAR, SQL_WLONGVARCHAR},
    {SQL_CONVERT_WVARCHAR, SQL_WVARCHAR},
    {SQL_CONVERT_GUID, SQL_GUID},
};

const TConvertSource* FindConvertSource(std::uint16_t infoType) {
  for (const TConvertSource& source : ConvertSources)
    if (source.InfoType == infoType) return &source;
  return nullptr;
}

// The target bits of the SQL_CONVERT_* answers and a type code of each.
struct TConvertTargetBit {
  int SqlType;
  std::uint32_t Bit;
};
constexpr TConvertTargetBit ConvertTargetBits[] = {
    {SQL_CHAR, SQL_CVT_CHAR},
    {SQL_NUMERIC, SQL_CVT_NUMERIC},
    {SQL_DECIMAL, SQL_CVT_DECIMAL},
    {SQL_INTEGER, SQL_CVT_INTEGER},
    {SQL_SMALLINT, SQL_CVT_SMALLINT},
    {SQL_FLOAT, SQL_CVT_FLOAT},
    {SQL_REAL, SQL_CVT_REAL},
    {SQL_DOUBLE, SQL_CVT_DOUBLE},
    {SQL_VARCHAR, SQL_CVT_VARCHAR},
    {SQL_LONGVARCHAR, SQL_CVT_LONGVARCHAR},
    {SQL_BINARY, SQL_CVT_BINARY},
    {SQL_VARBINARY, SQL_CVT_VARBINARY},
    {SQL_BIT, SQL_CVT_BIT},
    {SQL_TINYINT, SQL_CVT_TINYINT},
    {SQL_BIGINT, SQL_CVT_BIGINT},
    {SQL_TYPE_DATE, SQL_CVT_DATE},
    {SQL_TYPE_TIME, SQL_CVT_TIME},
    {SQL_TYPE_TIMESTAMP, SQL_CVT_TIMESTAMP},
    {SQL_LONGVARBINARY, SQL_CVT_LONGVARBINARY},
    {SQL_INTERVAL_YEAR_TO_MONTH, SQL_CVT_INTERVAL_YEAR_MONTH},
    {SQL_INTERVAL_DAY_TO_SECOND, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_WCHAR, SQL_CVT_WCHAR},
    {SQL_WLONGVARCHAR, SQL_CVT_WLONGVARCHAR},
    {SQL_WVARCHAR, SQL_CVT_WVARCHAR},
    {SQL_GUID, SQL_CVT_GUID},
};

}  // namespace

TODBCCustomInterBaseMacros::TODBCCustomInterBaseMacros(const TParserClass& parserClass,
                                                       const TInterBaseMacrosOptions& options)
    : TODBCMacros(parserClass), Options(options) {}

std::unique_ptr<TODBCCustomInterBaseMacros> TODBCCustomInterBaseMacros::Create(TGDSConnection& connection) {
  TInterBaseMacrosOptions options;
  options.FirebirdServer = connection.IsFirebirdServer();
  options.Firebird3 = options.FirebirdServer && connection.GetMajorServerVersion() >= 3;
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
    // ODBC's seconds are whole (0-59); the server's have four decimals.
    result = n != 1              ? "EXTRACT" + arguments
             : Options.Firebird3 ? "CAST(FLOOR(EXTRACT(SECOND FROM CAST(" + a[0] + " AS TIME))) AS SMALLINT)"
                                 : "EXTRACT(SECOND FROM CAST(" + a[0] + " AS TIME))";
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
  const std::string target = ConvertTarget(code, size, Options);
  if (target.empty())
    result = "CAST(" + value + "," + type + ")";
  else if (target == UuidFunction)
    result = target + "(" + value + ")";
  else if (target == BooleanTarget)
    // A CASE, not the comparison alone: the server takes a comparison as a
    // value only where a Boolean stands by itself.
    result = "CASE WHEN (" + value + ") <> 0 THEN TRUE WHEN (" + value + ") = 0 THEN FALSE END";
  else
    result = "CAST(" + value + " AS " + target + ")";
}

bool TODBCCustomInterBaseMacros::ConvertInfo(std::uint16_t infoType, const TInterBaseMacrosOptions& options,
                                             std::uint32_t& value) {
  const TConvertSource* source = FindConvertSource(infoType);
  if (source == nullptr) return false;
  const TValueKind from = SourceKind(source->SqlType);
  value = 0;
  for (const TConvertTargetBit& target : ConvertTargetBits)
    if (ServerCasts(from, TargetKind(ConvertTarget(target.SqlType, std::string(), options)))) value |= target.Bit;
  return true;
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
