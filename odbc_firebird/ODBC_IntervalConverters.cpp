// ODBC_IntervalConverters: interval converter routines, the interval text
// form and their registration. See the header.
#include "odbc_firebird/ODBC_IntervalConverters.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "odbc_firebird/ODBC_DataTypeMap.h"
#include "rtl/Bcd.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "typemap/ConverterManager.h"
#include "typemap/DataConverters.h"
#include "typemap/StoredValues.h"

namespace ODBC_IntervalConverters {

namespace {

// ---- Fields of the structure ----
// The value part is five 32-bit slots: year/day, month/hour, minute,
// second, fraction.
enum TIntervalField { ifYear, ifMonth, ifDay, ifHour, ifMinute, ifSecond, ifFraction };
// Indexed by TIntervalField. Because year and day share slot 0 and month and hour share slot 1, a
// slot means nothing without the interval's kind, and writing one field of a pair overwrites the
// other.
constexpr int FieldSlot[] = {0, 1, 0, 1, 2, 3, 4};
constexpr std::size_t ValueOffset = offsetof(SQL_INTERVAL_STRUCT, intval);

// Copies the slot's four bytes instead of naming a union member. With ifMinute, slot 2, it reads
// at ValueOffset + 8. The caller must know that the interval's kind has the field.
SQLUINTEGER GetField(const SQL_INTERVAL_STRUCT& interval, TIntervalField field) {
  SQLUINTEGER value;
  std::memcpy(&value, reinterpret_cast<const char*>(&interval) + ValueOffset + 4 * FieldSlot[field], 4);
  return value;
}

void SetField(SQL_INTERVAL_STRUCT& interval, TIntervalField field, SQLUINTEGER value) {
  std::memcpy(reinterpret_cast<char*>(&interval) + ValueOffset + 4 * FieldSlot[field], &value, 4);
}

void ClearValue(SQL_INTERVAL_STRUCT& interval) {
  // Clears up to the end of the structure, so all five slots become 0 while the type and sign
  // before them stay as they are.
  std::memset(reinterpret_cast<char*>(&interval) + ValueOffset, 0, sizeof(SQL_INTERVAL_STRUCT) - ValueOffset);
}

bool IsNegative(const SQL_INTERVAL_STRUCT& interval) { return interval.interval_sign == 1; }

// The fields of each kind (bit per TIntervalField, the fraction travelling
// with the second).
constexpr unsigned Bit(TIntervalField field) { return 1u << field; }
// Indexed by the SQL_IS_ kind codes, 1 (YEAR) to 13 (MINUTE TO SECOND), so the order must follow
// those codes; entry 0 stands for no kind. DAY TO SECOND, for example, is 4 + 8 + 16 + 32 = 60.
constexpr unsigned KindFields[] = {
    0,
    Bit(ifYear),
    Bit(ifMonth),
    Bit(ifDay),
    Bit(ifHour),
    Bit(ifMinute),
    Bit(ifSecond),
    Bit(ifYear) | Bit(ifMonth),
    Bit(ifDay) | Bit(ifHour),
    Bit(ifDay) | Bit(ifHour) | Bit(ifMinute),
    Bit(ifDay) | Bit(ifHour) | Bit(ifMinute) | Bit(ifSecond),
    Bit(ifHour) | Bit(ifMinute),
    Bit(ifHour) | Bit(ifMinute) | Bit(ifSecond),
    Bit(ifMinute) | Bit(ifSecond),
};
// Valid for kinds 1 to 6. Entry 0 is filler, so callers test IsSingleFieldKind before indexing.
constexpr TIntervalField SingleField[] = {ifYear, ifYear, ifMonth, ifDay, ifHour, ifMinute, ifSecond};
// In the same order as KindFields. IntervalToText writes these words and ReadIntervalQualifier
// compares tokens with the first six, which is why parsed text has to be in capitals.
const char* const Qualifiers[] = {"",
                                  "YEAR",
                                  "MONTH",
                                  "DAY",
                                  "HOUR",
                                  "MINUTE",
                                  "SECOND",
                                  "YEAR TO MONTH",
                                  "DAY TO HOUR",
                                  "DAY TO MINUTE",
                                  "DAY TO SECOND",
                                  "HOUR TO MINUTE",
                                  "HOUR TO SECOND",
                                  "MINUTE TO SECOND"};

bool ValidKind(int kind) { return kind >= SQL_IS_YEAR && kind <= SQL_IS_MINUTE_TO_SECOND; }
// An invalid kind gives an empty set, so Has is false for every field and callers need no separate
// range check.
unsigned FieldsOf(int kind) { return ValidKind(kind) ? KindFields[kind] : 0u; }
bool Has(unsigned fields, TIntervalField field) { return (fields & Bit(field)) != 0; }

void SetHeader(SQL_INTERVAL_STRUCT& interval, int kind, bool negative) {
  interval.interval_type = static_cast<SQLINTERVAL>(kind);
  interval.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
}

// A failing step: the status is kept; true when the routine must stop.
bool Stop(TConvertStatus& total, TConvertStatus step, bool ignore) {
  // The status is merged before the decision, so an ignored failure still reaches the caller in
  // the end. Called as Stop(status, status, ignore), it simply tests a status already obtained.
  total = MaxStatus(total, step);
  return step != csSuccess && !ignore;
}

constexpr std::int64_t MSecsPerDay = 86400000;

}  // namespace

int KindOfCode(TDataType code) {
  // Relies on the interval codes being consecutive and in the order of the SQL_IS_ kinds:
  // dtIntervalYear gives 1, the code after it 2. A code outside the range gives 0, which ValidKind
  // refuses.
  return code >= dtIntervalYear && code <= dtIntervalMinuteToSecond ? code - dtIntervalYear + 1 : 0;
}

bool IsSingleFieldKind(int kind) { return kind >= SQL_IS_YEAR && kind <= SQL_IS_SECOND; }

// ---------------- Numbers ----------------

TConvertStatus IntervalToInt64(const SQL_INTERVAL_STRUCT& interval, int kind, std::int64_t& value) {
  // Set before the check, so a caller that ignores errors stores 0 for a kind of several fields
  // instead of an undefined value.
  value = 0;
  if (!IsSingleFieldKind(kind)) return csInvalidDataMapping;
  value = GetField(interval, SingleField[kind]);
  // The 32-bit field is already widened to 64 bits here, so even 4294967295 can be negated without
  // wrapping.
  if (IsNegative(interval)) value = -value;
  // Whole seconds remain: 5 s with fraction 250 gives 5 and csFractionTruncated. For the other
  // kinds the fraction slot has no meaning and is not looked at.
  return kind == SQL_IS_SECOND && GetField(interval, ifFraction) != 0 ? csFractionTruncated : csSuccess;
}

TConvertStatus IntervalToDouble(const SQL_INTERVAL_STRUCT& interval, int kind, double& value) {
  value = 0.0;
  if (!IsSingleFieldKind(kind)) return csInvalidDataMapping;
  value = GetField(interval, SingleField[kind]);
  // The fraction counts milliseconds: 5 s and 250 give 5.25. The sign is applied afterwards to the
  // sum, giving -5.25; negating the seconds first would give -4.75.
  if (kind == SQL_IS_SECOND) value += GetField(interval, ifFraction) / 1000.0;
  if (IsNegative(interval)) value = -value;
  return csSuccess;
}

TConvertStatus Int64ToInterval(std::int64_t value, SQL_INTERVAL_STRUCT& dest, int kind, bool ignoreErrors) {
  const bool negative = value < 0;
  // Subtracting in unsigned arithmetic gives the magnitude of the smallest 64-bit value too
  // (2^63), where negating the signed value would overflow.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  TConvertStatus status = csSuccess;
  if (!IsSingleFieldKind(kind)) status = csInvalidDataMapping;
  // A field holds 32 bits. A larger magnitude is clamped to 4294967295, which is stored only when
  // errors are ignored.
  if (magnitude > 0xFFFFFFFFu) {
    status = MaxStatus(status, csValueOutOfRange);
    magnitude = 0xFFFFFFFFu;
  }
  // Past this point dest is changed; a refused value leaves it as it was.
  if (status != csSuccess && !ignoreErrors) return status;
  ClearValue(dest);
  // With errors ignored, a kind of several fields also gets here; its number then goes into slot
  // 0, while the header still names the requested kind.
  SetField(dest, IsSingleFieldKind(kind) ? SingleField[kind] : ifYear, static_cast<SQLUINTEGER>(magnitude));
  SetHeader(dest, kind, negative);
  return status;
}

// ---------------- Time values ----------------

TConvertStatus IntervalToTimeValue(const SQL_INTERVAL_STRUCT& interval, int kind, std::int32_t& msecs) {
  msecs = 0;
  const unsigned fields = FieldsOf(kind);
  // The kind needs at least one of hour, minute and second; YEAR TO MONTH or DAY has nothing to
  // make a time of.
  if (!Has(fields, ifHour) && !Has(fields, ifMinute) && !Has(fields, ifSecond)) return csInvalidDataMapping;
  // A field the kind lacks counts as 0 without reading its slot, which may hold something else:
  // slot 1 is the hour for one kind and the month for another.
  const SQLUINTEGER hour = Has(fields, ifHour) ? GetField(interval, ifHour) : 0;
  const SQLUINTEGER minute = Has(fields, ifMinute) ? GetField(interval, ifMinute) : 0;
  const SQLUINTEGER second = Has(fields, ifSecond) ? GetField(interval, ifSecond) : 0;
  const SQLUINTEGER fraction = Has(fields, ifSecond) ? GetField(interval, ifFraction) : 0;
  // The fields are unsigned, so upper bounds suffice. An interval of 30 hours is valid in itself
  // but is no time of day and is refused here.
  if (hour > 23 || minute > 59 || second > 59 || fraction > MaxFraction) return csInvalidDateTimeValue;
  // Cannot overflow after the check above: 23:59:59.999 gives 86399999. As an example, 1:02:03.004
  // gives 3723 * 1000 + 4 = 3723004.
  msecs = static_cast<std::int32_t>(((hour * 60 + minute) * 60 + second) * 1000 + fraction);
  return csSuccess;
}

TConvertStatus TimeStampToInterval(std::int32_t date, std::int32_t msecs, SQL_INTERVAL_STRUCT& dest, int kind,
                                   bool ignoreErrors) {
  const unsigned fields = FieldsOf(kind);
  if (!Has(fields, ifHour) && !Has(fields, ifMinute) && !Has(fields, ifSecond)) return csInvalidDataMapping;
  // DateDelta is the day number of a value without a date. Any other day would be lost in the
  // interval and counts as truncated data.
  TConvertStatus status = date != DateDelta ? csDataTruncated : csSuccess;
  if (msecs < 0 || msecs >= MSecsPerDay) status = MaxStatus(status, csInvalidDateTimeValue);
  if (status != csSuccess && !ignoreErrors) return status;
  // Reached with a bad time only when errors are ignored; midnight replaces it, so the divisions
  // below give parts within their ranges.
  if (msecs < 0 || msecs >= MSecsPerDay) msecs = 0;
  // 45296789 ms gives 12, 34, 56 and 789, that is 12:34:56.789.
  const SQLUINTEGER parts[] = {static_cast<SQLUINTEGER>(msecs / 3600000), static_cast<SQLUINTEGER>(msecs / 60000 % 60),
                               static_cast<SQLUINTEGER>(msecs / 1000 % 60), static_cast<SQLUINTEGER>(msecs % 1000)};
  const TIntervalField partFields[] = {ifHour, ifMinute, ifSecond, ifFraction};
  // Filled apart from dest, because the loop may still find a part that cannot be kept and the
  // call then has to leave dest alone.
  SQL_INTERVAL_STRUCT result;
  std::memset(&result, 0, sizeof result);
  SetHeader(result, kind, false);
  for (int i = 0; i < 4; ++i) {
    const TIntervalField field = partFields[i];
    // The fraction has no bit of its own in KindFields, so the second's bit decides for it.
    const bool kept = Has(fields, field == ifFraction ? ifSecond : field);
    // A part without a field is lost, which matters only if it is not 0: for the kind HOUR, 12:00
    // passes, 12:30 reports csValueOutOfRange, and 12:00:00.500 reports csFractionTruncated.
    if (kept)
      SetField(result, field, parts[i]);
    else if (parts[i] != 0)
      status = MaxStatus(status, field == ifFraction ? csFractionTruncated : csValueOutOfRange);
  }
  // The check above covers the input itself, this one the parts lost in the loop.
  if (status != csSuccess && !ignoreErrors) return status;
  dest = result;
  return status;
}

// ---------------- Interval to interval ----------------

TConvertStatus IntervalToInterval(const SQL_INTERVAL_STRUCT& source, int sourceKind, SQL_INTERVAL_STRUCT& dest,
                                  int destKind, bool ignoreErrors) {
  // Refused even with errors ignored, so no header is written with a kind that does not exist.
  if (!ValidKind(destKind)) return csInvalidDataMapping;
  const unsigned from = FieldsOf(sourceKind);
  const unsigned to = FieldsOf(destKind);
  // Fields are matched by meaning, not by slot: YEAR to DAY is refused although both use slot 0.
  // Nothing is carried between units either, so YEAR to MONTH has no mapping instead of
  // multiplying by 12.
  if ((from & to) == 0) return csInvalidDataMapping;
  TConvertStatus status = csSuccess;
  // A field missing from the destination may be dropped only when it is 0: DAY TO HOUR '2 0'
  // becomes DAY 2, while '2 5' reports csValueOutOfRange.
  for (TIntervalField field : {ifYear, ifMonth, ifDay, ifHour, ifMinute, ifSecond})
    if (Has(from, field) && !Has(to, field) && GetField(source, field) != 0) status = csValueOutOfRange;
  if (Has(from, ifSecond) && !Has(to, ifSecond) && GetField(source, ifFraction) != 0)
    status = MaxStatus(status, csFractionTruncated);
  if (status != csSuccess && !ignoreErrors) return status;
  SQL_INTERVAL_STRUCT result;
  std::memset(&result, 0, sizeof result);
  SetHeader(result, destKind, IsNegative(source));
  // Fields that only the destination has keep the 0 of the memset: DAY 2 becomes DAY TO SECOND 2
  // 0:0:0.
  for (TIntervalField field : {ifYear, ifMonth, ifDay, ifHour, ifMinute, ifSecond})
    if (Has(from, field) && Has(to, field)) SetField(result, field, GetField(source, field));
  if (Has(from, ifSecond) && Has(to, ifSecond)) SetField(result, ifFraction, GetField(source, ifFraction));
  dest = result;
  return status;
}

// ---------------- Text form ----------------

namespace {

// "." and the milliseconds without trailing zeros; empty for 0. A fraction
// above 999 is written as it stands and flagged.
std::string FractionText(SQLUINTEGER fraction, TConvertStatus& status) {
  if (fraction == 0) return std::string();
  if (fraction > MaxFraction) {
    status = MaxStatus(status, csInvalidIntervalValue);
    return "." + std::to_string(fraction);
  }
  std::string digits = std::to_string(fraction);
  // The zeros in front carry the place value: 50 ms becomes "050" and then ".05", not ".5".
  digits.insert(0, 3 - digits.size(), '0');
  // A digit other than 0 is certain to be found, because a fraction of 0 has returned above.
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

bool IsDigits(const std::string& token) {
  // Without this an empty token would pass as a number, as the loop finds no wrong character in
  // it.
  if (token.empty()) return false;
  for (char c : token)
    if (c < '0' || c > '9') return false;
  return true;
}

// A run of digits as a 32-bit integer (0 to 2147483647).
bool ReadNumber(const std::string& token, std::int32_t& value) {
  if (!IsDigits(token)) return false;
  std::int64_t v = 0;
  for (char c : token) {
    v = v * 10 + (c - '0');
    // Tested after each digit, so a run of any length is refused long before the 64-bit sum could
    // overflow.
    if (v > 2147483647) return false;
  }
  value = static_cast<std::int32_t>(v);
  return true;
}

// Digits after a decimal point as milliseconds; csFractionTruncated when a
// non-zero digit beyond the third is dropped.
TConvertStatus FractionDigitsToMSecs(const std::string& digits, SQLUINTEGER& msecs) {
  // Cut or filled to three places: "5" becomes "500", or 500 ms, and "0451" becomes "045", or 45
  // ms.
  std::string padded = digits.substr(0, 3);
  padded.append(3 - padded.size(), '0');
  msecs = static_cast<SQLUINTEGER>(std::stoul(padded));
  // Looks from the fourth digit on, so "0451" is reported as truncated and "0450" is not. With
  // fewer digits the search finds nothing.
  return digits.find_first_not_of('0', 3) != std::string::npos ? csFractionTruncated : csSuccess;
}

// A precision text: an integer, or empty.
bool IsPrecision(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  // Blank counts as empty, so "( )" is accepted. The number of a precision is checked for form and
  // then dropped; it has no effect on the value.
  if (first == std::string::npos) return true;
  std::int32_t value;
  return ReadNumber(text.substr(first, text.find_last_not_of(' ') - first + 1), value);
}

// "m:s" parsed as hour and minute, read again as minute and second.
int ReadAsMinuteToSecond(SQL_INTERVAL_STRUCT& interval) {
  // The order matters: the minute has to move to the second before the hour overwrites it. "5:30",
  // read as 5 hours 30 minutes, becomes 5 minutes 30 seconds.
  SetField(interval, ifSecond, GetField(interval, ifMinute));
  SetField(interval, ifMinute, GetField(interval, ifHour));
  SetField(interval, ifHour, 0);
  return SQL_IS_MINUTE_TO_SECOND;
}

}  // namespace

TConvertStatus IntervalToText(const SQL_INTERVAL_STRUCT& interval, int kind, std::string& text, std::int32_t destLen) {
  TConvertStatus status = csSuccess;
  // Numbers are written without leading zeros, so 1 day, 2 hours, 3 minutes and 4 seconds give "1
  // 2:3:4", a form TextToInterval reads back.
  auto field = [&](TIntervalField f) { return std::to_string(GetField(interval, f)); };
  std::string value;
  switch (kind) {
    case SQL_IS_YEAR: value = field(ifYear); break;
    case SQL_IS_MONTH: value = field(ifMonth); break;
    case SQL_IS_DAY: value = field(ifDay); break;
    case SQL_IS_HOUR: value = field(ifHour); break;
    case SQL_IS_MINUTE: value = field(ifMinute); break;
    case SQL_IS_SECOND: value = field(ifSecond); break;
    case SQL_IS_YEAR_TO_MONTH: value = field(ifYear) + "-" + field(ifMonth); break;
    case SQL_IS_DAY_TO_HOUR: value = field(ifDay) + " " + field(ifHour); break;
    case SQL_IS_DAY_TO_MINUTE: value = field(ifDay) + " " + field(ifHour) + ":" + field(ifMinute); break;
    case SQL_IS_DAY_TO_SECOND:
      value = field(ifDay) + " " + field(ifHour) + ":" + field(ifMinute) + ":" + field(ifSecond);
      break;
    case SQL_IS_HOUR_TO_MINUTE: value = field(ifHour) + ":" + field(ifMinute); break;
    case SQL_IS_HOUR_TO_SECOND: value = field(ifHour) + ":" + field(ifMinute) + ":" + field(ifSecond); break;
    case SQL_IS_MINUTE_TO_SECOND: value = field(ifMinute) + ":" + field(ifSecond); break;
    // A code outside the 13 kinds shows slot 0, and further down it gets no qualifier.
    default: value = field(ifYear); break;
  }
  if (Has(FieldsOf(kind), ifSecond)) value += FractionText(GetField(interval, ifFraction), status);
  // The sign stands before the quote, where TextToInterval expects it: {INTERVAL -'1 2:3:4.5' DAY
  // TO SECOND}.
  text = std::string("{INTERVAL ") + (IsNegative(interval) ? "-" : "") + "'" + value + "' " +
         (ValidKind(kind) ? Qualifiers[kind] : "") + "}";
  // The text itself stays whole; only the status tells how bad a cut at destLen would be.
  // "{INTERVAL '5.25' SECOND}" has 24 characters with the point at index 12: destLen 20 still
  // holds the whole number and gives csFractionTruncated, while 11 gives csValueOverflow.
  if (static_cast<std::int64_t>(text.size()) > destLen) {
    const std::size_t point = text.find('.');
    status = MaxStatus(status, point == std::string::npos || static_cast<std::int64_t>(point) > destLen
                                   ? csValueOverflow
                                   : csFractionTruncated);
  }
  return status;
}

// Returns the next token and moves position behind it: a quoted or bracketed piece with its
// delimiters, a run of digits, a run of capitals, or one other character. An empty result means
// the end of the text or a delimiter without its partner.
std::string NextIntervalToken(const std::string& text, std::size_t& position) {
  while (position < text.size() && static_cast<unsigned char>(text[position]) <= ' ') ++position;
  if (position >= text.size()) return std::string();
  const std::size_t start = position;
  const char c = text[start];
  const char* const openers = "\"'([{";
  const char* const closers = "\"')]}";
  if (const char* opener = std::strchr(openers, c); opener != nullptr && c != '\0') {
    // Takes the first closing character and does not count nesting. Inside braces, quotes and
    // parentheses stay part of the one token, which the caller takes apart by calling again on the
    // inner text.
    const std::size_t end = text.find(closers[opener - openers], start + 1);
    if (end == std::string::npos) {
      // Moving to the end makes later calls return empty as well, so parsing cannot resume in the
      // middle of a broken piece.
      position = text.size();
      return std::string();
    }
    position = end + 1;
    return text.substr(start, position - start);
  }
  auto run = [&](auto belongs) {
    while (position < text.size() && belongs(text[position])) ++position;
    return text.substr(start, position - start);
  };
  // Digits and letters end each other's runs, so "12DAY" gives "12" and then "DAY" even without a
  // blank. Small letters would come out one at a time, hence the capitals TextToInterval makes
  // first.
  if (c >= '0' && c <= '9') return run([](char ch) { return ch >= '0' && ch <= '9'; });
  if (c >= 'A' && c <= 'Z') return run([](char ch) { return ch >= 'A' && ch <= 'Z'; });
  ++position;
  return text.substr(start, 1);
}

// Reads one field word with an optional precision and returns its kind, 1 to 6, or 0 if the word
// is unknown or the precision is malformed. token is left holding what follows, so the caller can
// tell "TO" from the end.
int ReadIntervalQualifier(const std::string& text, std::size_t& position, std::string& token) {
  token = NextIntervalToken(text, position);
  int field = 0;
  for (int kind = SQL_IS_YEAR; kind <= SQL_IS_SECOND; ++kind)
    if (token == Qualifiers[kind]) field = kind;
  token = NextIntervalToken(text, position);
  if (!token.empty() && token[0] == '(') {
    const std::string inside = token.substr(1, token.size() - 2);
    // SECOND alone may have two numbers, as in SECOND(2,3). For the other words the comma stays in
    // the text, and IsPrecision refuses it.
    const std::size_t comma = field == SQL_IS_SECOND ? inside.find(',') : std::string::npos;
    const bool valid = comma == std::string::npos
                           ? IsPrecision(inside)
                           : IsPrecision(inside.substr(0, comma)) && IsPrecision(inside.substr(comma + 1));
    if (!valid) field = 0;
    token = NextIntervalToken(text, position);
  }
  return field;
}

void MoveSingleIntervalField(SQL_INTERVAL_STRUCT& interval, int kind) {
  // TextToInterval first puts a lone number into the year field. It is saved before the clearing,
  // because DAY uses the same slot: clearing afterwards would wipe the day just written.
  const SQLUINTEGER value = GetField(interval, ifYear);
  SetField(interval, ifYear, 0);
  SetField(interval, IsSingleFieldKind(kind) ? SingleField[kind] : ifYear, value);
  interval.interval_type = static_cast<SQLINTERVAL>(kind);
}

TConvertStatus TextToInterval(const std::string& source, SQL_INTERVAL_STRUCT& result, int kind) {
  // Every way out leaves a defined structure, which ToInterval relies on when it stores the result
  // of a failed parse with errors ignored.
  std::memset(&result, 0, sizeof result);
  if (source.empty()) return csInvalidIntervalValue;
  std::string text = UpperCaseStr(source);
  std::size_t position = 0;
  std::string token = NextIntervalToken(text, position);
  if (!token.empty() && token[0] == '{') {
    // Drops the braces and starts again at the beginning of the inner text, so the escape form and
    // the bare literal share the code below.
    text = token.substr(1, token.size() - 2);
    position = 0;
    token = NextIntervalToken(text, position);
  }
  if (token == "INTERVAL") token = NextIntervalToken(text, position);
  if (token == "-") {
    // Only the flag is set; the fields themselves are unsigned magnitudes.
    result.interval_sign = SQL_TRUE;
    token = NextIntervalToken(text, position);
  } else if (token == "+") {
    token = NextIntervalToken(text, position);
  }
  std::string value;
  if (!token.empty() && token[0] == '\'') {
    value = token.substr(1, token.size() - 2);
  } else {
    // Without quotes, all that remains is the value: for "5:30" the token is "5" and the rest
    // ":30". Nothing is left for a qualifier, so position goes to the end.
    value = token + text.substr(position);
    position = text.size();
  }
  if (value.empty()) return csInvalidIntervalValue;

  // The value's tokens: numbers and the separators between them.
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::string part = NextIntervalToken(value, at); !part.empty(); part = NextIntervalToken(value, at)) {
    // The longest form, "nn:n:n.n", has eight parts; a ninth cannot match.
    if (parts.size() == 8) return csInvalidIntervalValue;
    parts.push_back(part);
  }
  // The shape of the value, with 'n' for a number and separators as they stand; blanks vanish. "1
  // 02:03:04.5" gives "nn:n:n.n". A letter N in the text cannot pass for a number, since the text
  // is in capitals.
  std::string form;
  std::vector<std::int32_t> numbers;
  for (const std::string& part : parts) {
    if (IsDigits(part)) {
      std::int32_t number;
      if (!ReadNumber(part, number)) return csInvalidIntervalValue;
      numbers.push_back(number);
      form += 'n';
    } else {
      form += part;
    }
  }
  // Fields names the target of each 'n' of Text from left to right, so the two must agree in
  // number.
  struct TForm {
    const char* Text;
    int Kind;
    std::vector<TIntervalField> Fields;
  };
  // The kind is provisional for two forms: "n" stands for any single field and "n:n" may also be
  // minutes and seconds. The qualifier or the requested kind settles them further down.
  static const TForm Forms[] = {
      {"n", SQL_IS_YEAR, {ifYear}},
      {"nn", SQL_IS_DAY_TO_HOUR, {ifDay, ifHour}},
      {"n-n", SQL_IS_YEAR_TO_MONTH, {ifYear, ifMonth}},
      {"n:n", SQL_IS_HOUR_TO_MINUTE, {ifHour, ifMinute}},
      {"n.n", SQL_IS_SECOND, {ifSecond, ifFraction}},
      {"nn:n", SQL_IS_DAY_TO_MINUTE, {ifDay, ifHour, ifMinute}},
      {"n:n:n", SQL_IS_HOUR_TO_SECOND, {ifHour, ifMinute, ifSecond}},
      {"n:n.n", SQL_IS_MINUTE_TO_SECOND, {ifMinute, ifSecond, ifFraction}},
      {"nn:n:n", SQL_IS_DAY_TO_SECOND, {ifDay, ifHour, ifMinute, ifSecond}},
      {"n:n:n.n", SQL_IS_HOUR_TO_SECOND, {ifHour, ifMinute, ifSecond, ifFraction}},
      {"nn:n:n.n", SQL_IS_DAY_TO_SECOND, {ifDay, ifHour, ifMinute, ifSecond, ifFraction}},
  };
  const TForm* match = nullptr;
  for (const TForm& f : Forms)
    if (form == f.Text) match = &f;
  if (match == nullptr) return csInvalidIntervalValue;
  TConvertStatus status = csSuccess;
  // i runs over all parts, n over the numbers alone, so n indexes both Fields and numbers.
  for (std::size_t i = 0, n = 0; i < parts.size(); ++i) {
    if (!IsDigits(parts[i])) continue;
    const TIntervalField field = match->Fields[n];
    if (field == ifFraction) {
      SQLUINTEGER msecs = 0;
      // Uses the digits as written, not the parsed number: "5" and "05" are both the number 5, but
      // mean 500 ms and 50 ms.
      status = FractionDigitsToMSecs(parts[i], msecs);
      SetField(result, field, msecs);
    } else {
      SetField(result, field, static_cast<SQLUINTEGER>(numbers[n]));
    }
    ++n;
  }
  int parsed = match->Kind;
  result.interval_type = static_cast<SQLINTERVAL>(parsed);

  // The qualifier after a quoted value: one field, or two joined by TO.
  int first = 0;
  int second = 0;
  // A value without quotes has used up the text, so a qualifier can follow only a quoted one.
  if (text.find_first_not_of(" \t\r\n", position) != std::string::npos) {
    first = ReadIntervalQualifier(text, position, token);
    if (first == 0) return csInvalidIntervalValue;
    if (!token.empty()) {
      if (token != "TO") return csInvalidIntervalValue;
      second = ReadIntervalQualifier(text, position, token);
      // The second field has to end the text; anything after it makes the literal invalid.
      if (second == 0 || !token.empty()) return csInvalidIntervalValue;
    }
  }
  if (first == 0) {
    // Without a qualifier the requested kind decides: "5" becomes 5 days for DAY. "5:30" for
    // MINUTE TO SECOND is handled in the same way by the next branch.
    if (parsed == SQL_IS_YEAR && IsSingleFieldKind(kind)) {
      MoveSingleIntervalField(result, kind);
      parsed = kind;
    } else if (parsed == SQL_IS_HOUR_TO_MINUTE && kind == SQL_IS_MINUTE_TO_SECOND) {
      parsed = ReadAsMinuteToSecond(result);
    }
  } else if (second == 0) {
    // A single qualifier fits a lone number, or a number with a fraction if it is SECOND: '5' DAY
    // and '5.25' SECOND pass, '5.25' DAY and '1 2' DAY do not.
    if (parsed == SQL_IS_YEAR) {
      MoveSingleIntervalField(result, first);
      parsed = first;
    } else if (!(parsed == SQL_IS_SECOND && first == SQL_IS_SECOND)) {
      return csInvalidIntervalValue;
    }
  } else {
    // First field, last field and the kind they form. A pair not listed, such as MONTH TO YEAR or
    // DAY TO DAY, leaves required at 0 and is refused.
    static const int Pairs[][3] = {
        {SQL_IS_YEAR, SQL_IS_MONTH, SQL_IS_YEAR_TO_MONTH},       {SQL_IS_DAY, SQL_IS_HOUR, SQL_IS_DAY_TO_HOUR},
        {SQL_IS_DAY, SQL_IS_MINUTE, SQL_IS_DAY_TO_MINUTE},       {SQL_IS_DAY, SQL_IS_SECOND, SQL_IS_DAY_TO_SECOND},
        {SQL_IS_HOUR, SQL_IS_MINUTE, SQL_IS_HOUR_TO_MINUTE},     {SQL_IS_HOUR, SQL_IS_SECOND, SQL_IS_HOUR_TO_SECOND},
        {SQL_IS_MINUTE, SQL_IS_SECOND, SQL_IS_MINUTE_TO_SECOND},
    };
    int required = 0;
    for (const auto& pair : Pairs)
      if (pair[0] == first && pair[1] == second) required = pair[2];
    // Has to come before the comparison below: '5:30' was taken for hours and minutes, and would
    // not equal MINUTE TO SECOND until it is read again.
    if (required == SQL_IS_MINUTE_TO_SECOND && parsed == SQL_IS_HOUR_TO_MINUTE) parsed = ReadAsMinuteToSecond(result);
    // The value must have all fields the qualifier names: '5' DAY TO HOUR is refused, as the lone
    // number still counts as YEAR here.
    if (required == 0 || parsed != required) return csInvalidIntervalValue;
  }
  result.interval_type = static_cast<SQLINTERVAL>(parsed);
  // A literal of another kind is not converted: '5' DAY is invalid where HOUR is wanted. The
  // result has been filled by then and carries the literal's own kind.
  if (parsed != kind) return csInvalidIntervalValue;
  return status;
}

// ---------------- Pair routines ----------------

namespace {

template <class T>
TConvertStatus Store(TConvertInfo& ci, TConvertStatus status, T value) {
  // A failed conversion leaves the destination untouched unless errors are ignored; the status is
  // returned either way.
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  WriteStored<T>(ci.Dest, value);
  return status;
}

// Two steps can fail: taking the number out of the interval (several fields, or a lost fraction)
// and fitting it into T. With errors ignored both run, and the combined status is returned.
template <class T>
TConvertStatus IntervalToInteger(TConvertInfo& ci, const SQL_INTERVAL_STRUCT& interval, int kind) {
  std::int64_t value;
  TConvertStatus status = IntervalToInt64(interval, kind, value);
  if (Stop(status, status, ci.IgnoreConvertErrors)) return status;
  T result{};
  if (Stop(status, TDataConverters::NarrowInteger<T>(value, result, ci.IgnoreConvertErrors), ci.IgnoreConvertErrors))
    return status;
  WriteStored<T>(ci.Dest, result);
  return status;
}

// A value through one of the core's float routines (the float-to-dtBCD and
// FMTBCD store rules), with the caller's destination settings.
TConvertStatus ThroughCoreFloat(TConvertInfo& ci, double value, TDataType target) {
  // Looked up when a value is converted, so the float routines have to be in the directory by
  // then; without one the pair has no mapping.
  TConvertProcedure routine = TConverterDirectory::Find(dtFloat, target);
  if (routine == nullptr) return csInvalidDataMapping;
  // A copy, so the source can be redirected to the local double while the caller's own information
  // stays unchanged. The destination fields are taken over, and the routine writes there directly.
  TConvertInfo info = ci;
  info.Source = &value;
  info.SourceLen = sizeof value;
  info.SourceScale = 0;
  return routine(info);
}

// The last step of every number-to-interval routine: the value into the
// kind's field, written when that step allows it; statuses combined.
TConvertStatus FinishInteger(TConvertInfo& ci, int kind, std::int64_t value, TConvertStatus prior, bool ignore) {
  SQL_INTERVAL_STRUCT result;
  std::memset(&result, 0, sizeof result);
  const TConvertStatus status = Int64ToInterval(value, result, kind, ignore);
  // prior does not decide about writing: callers have already returned on an earlier failure that
  // is not ignored, so only this step counts here. prior still goes into the returned status.
  if (status == csSuccess || ignore) WriteStored(ci.Dest, result);
  return MaxStatus(prior, status);
}

template <class T>
TConvertStatus IntegerToInterval(TConvertInfo& ci, int kind) {
  // Passing false for ignore costs nothing in range: the types used here have at most 32 bits, so
  // their magnitudes fit a field. FinishInteger could fail only on a kind of several fields.
  return FinishInteger(ci, kind, static_cast<std::int64_t>(ReadStored<T>(ci.Source)), csSuccess, false);
}

template <class T>
TConvertStatus FloatToInterval(TConvertInfo& ci, int kind, T x) {
  const bool ignore = ci.IgnoreConvertErrors;
  TConvertStatus status = csSuccess;
  std::int64_t value = 0;
  const long double v = x;
  // The bounds are those of a 64-bit integer, 2^63 excluded and -2^63 included, since casting
  // anything beyond them, or a NaN, is undefined. With errors ignored, such a value continues as 0
  // with csValueOutOfRange.
  if (std::isnan(v) || v >= 9223372036854775808.0L || v < -9223372036854775808.0L) {
    if (Stop(status, csValueOutOfRange, ignore)) return status;
  } else {
    const long double whole = std::trunc(v);
    // Rounds toward zero: 2.9 gives 2 and -2.9 gives -2, both reported as truncated.
    if (whole != v && Stop(status, csFractionTruncated, ignore)) return status;
    value = static_cast<std::int64_t>(whole);
  }
  return FinishInteger(ci, kind, value, status, ignore);
}

TConvertStatus WriteInterval(TConvertInfo& ci, TConvertStatus status, const SQL_INTERVAL_STRUCT& result) {
  return Store<SQL_INTERVAL_STRUCT>(ci, status, result);
}

}  // namespace

// Reads the structure once and branches on the target form. Integers go through IntervalToInt64,
// floats and BCD through IntervalToDouble, times through IntervalToTimeValue and text through
// IntervalToText; those helpers refuse kinds that do not suit them.
TConvertStatus IntervalTo(TConvertInfo& ci, int kind, TDataType target) {
  const SQL_INTERVAL_STRUCT interval = ReadStored<SQL_INTERVAL_STRUCT>(ci.Source);
  const bool ignore = ci.IgnoreConvertErrors;
  switch (target) {
    case dtInt8: return IntervalToInteger<std::int8_t>(ci, interval, kind);
    case dtUInt8: return IntervalToInteger<std::uint8_t>(ci, interval, kind);
    case dtInt16: return IntervalToInteger<std::int16_t>(ci, interval, kind);
    case dtUInt16: return IntervalToInteger<std::uint16_t>(ci, interval, kind);
    case dtInt32: return IntervalToInteger<std::int32_t>(ci, interval, kind);
    case dtUInt32: return IntervalToInteger<std::uint32_t>(ci, interval, kind);
    case dtInt64: return IntervalToInteger<std::int64_t>(ci, interval, kind);
    case dtUInt64: return IntervalToInteger<std::uint64_t>(ci, interval, kind);
    case dtBool: {
      std::int64_t value;
      const TConvertStatus status = IntervalToInt64(interval, kind, value);
      // The number is kept and not reduced to 0 or 1: 5 is stored as 5 and -1 as -1.
      // dtPackedBoolean below differs and stores 1 for anything but 0.
      return Store<std::int16_t>(ci, status, static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)));
    }
    case dtPackedBoolean: {
      std::int64_t value;
      const TConvertStatus status = IntervalToInt64(interval, kind, value);
      return Store<std::uint8_t>(ci, status, value != 0 ? 1 : 0);
    }
    case dtPackedDecimal:
    case dtPackedDecimal2: {
      std::int64_t value;
      TConvertStatus status = IntervalToInt64(interval, kind, value);
      if (Stop(status, status, ignore)) return status;
      TSqlNumeric numeric;
      if (Stop(status, TSQLODBCDataConverters::Int64ToSqlNumeric(value, numeric, ci.DestLen, ci.DestScale, ignore),
               ignore))
        return status;
      WriteStored(ci.Dest, numeric);
      return status;
    }
    case dtFloat:
    case dtSingle:
    case dtExtended:
    case dtBCD:
    case dtFMTBCD: {
      double value;
      TConvertStatus status = IntervalToDouble(interval, kind, value);
      if (Stop(status, status, ignore)) return status;
      if (target == dtFloat) return Store<double>(ci, status, value);
      if (target == dtSingle) return Store<float>(ci, status, static_cast<float>(value));
      if (target == dtExtended) {
        // Needs no Store: a status that forbids writing has already returned above.
        WriteExtended(ci.Dest, value);
        return status;
      }
      return MaxStatus(status, ThroughCoreFloat(ci, value, target));
    }
    case dtTime: {
      // The time form counts 1/10,000 s.
      std::int32_t msecs;
      const TConvertStatus status = IntervalToTimeValue(interval, kind, msecs);
      // Stays within 32 bits: the largest time, 86399999 ms, becomes 863999990 units.
      return Store<std::int32_t>(ci, status, msecs * TimeUnitsPerMSec);
    }
    case dtDateTime: {
      std::int32_t msecs;
      const TConvertStatus status = IntervalToTimeValue(interval, kind, msecs);
      // The date-time form counts milliseconds in a double. The day DateDelta is added so that the
      // value reads as a time without a date, the counterpart of the check in TimeStampToInterval.
      return Store<double>(ci, status, static_cast<double>(DateDelta) * MSecsPerDay + msecs);
    }
    case dtString:
    case dtWideString:
    case dtExtString:
    case dtExtWideString: {
      std::string text;
      // destLen serves only to judge the overflow; WriteText receives the full text and does the
      // storing.
      TConvertStatus status = IntervalToText(interval, kind, text, ci.DestLen);
      if (Stop(status, status, ignore)) return status;
      return MaxStatus(status, TSQLODBCDataConverters::WriteText(ci, target, text));
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtBytes:
    // The structure goes out byte for byte, with no look at its kind or fields.
    case dtExtVarBytes: return TSQLODBCDataConverters::WriteRaw(ci, target, &interval, IntervalSize);
    default: return csInvalidDataMapping;
  }
}

// The reverse of IntervalTo. Numbers of any form are first brought to a 64-bit integer and end in
// FinishInteger, so the range check of the field lies in one place; times and text fill a
// structure of their own.
TConvertStatus ToInterval(TConvertInfo& ci, TDataType source, int kind) {
  const bool ignore = ci.IgnoreConvertErrors;
  switch (source) {
    case dtInt8: return IntegerToInterval<std::int8_t>(ci, kind);
    case dtUInt8: return IntegerToInterval<std::uint8_t>(ci, kind);
    case dtInt16: return IntegerToInterval<std::int16_t>(ci, kind);
    case dtUInt16: return IntegerToInterval<std::uint16_t>(ci, kind);
    case dtInt32: return IntegerToInterval<std::int32_t>(ci, kind);
    case dtUInt32: return IntegerToInterval<std::uint32_t>(ci, kind);
    case dtBool: return IntegerToInterval<std::int16_t>(ci, kind);
    case dtPackedBoolean: return IntegerToInterval<std::uint8_t>(ci, kind);
    // Unlike the shorter integers, this one can exceed a 32-bit field, so the ignore setting is
    // passed on and allows the clamped value to be stored.
    case dtInt64: return FinishInteger(ci, kind, ReadStored<std::int64_t>(ci.Source), csSuccess, ignore);
    case dtUInt64: {
      // Every value of 2^63 or more is far beyond a field: the largest
      // signed value stands for it, so the field's own range check reports
      // it (and clamps it with IgnoreConvertErrors).
      const std::uint64_t value = ReadStored<std::uint64_t>(ci.Source);
      const std::int64_t fitted = value > 0x7FFFFFFFFFFFFFFFull ? INT64_MAX : static_cast<std::int64_t>(value);
      return FinishInteger(ci, kind, fitted, csSuccess, ignore);
    }
    case dtFloat: return FloatToInterval(ci, kind, ReadStored<double>(ci.Source));
    case dtSingle: return FloatToInterval(ci, kind, ReadStored<float>(ci.Source));
    case dtExtended: return FloatToInterval(ci, kind, ReadExtended(ci.Source));
    case dtBCD: {
      std::int64_t value;
      TConvertStatus status = csSuccess;
      if (Stop(status, TDataConverters::CurrencyToInt64Value(ReadStored<std::int64_t>(ci.Source), value), ignore))
        return status;
      return FinishInteger(ci, kind, value, status, ignore);
    }
    case dtFMTBCD: {
      std::int64_t value = 0;
      TConvertStatus status = csSuccess;
      TConvertStatus step;
      // The exception has to end here as a status, so that Stop can apply the ignore setting as
      // for the other sources.
      try {
        step = TDataConverters::FmtBcdToInt64Value(ReadStored<TBcd>(ci.Source), value);
      } catch (const Exception&) {
        // An integral part beyond 64 bits.
        value = 0;
        step = csValueOutOfRange;
      }
      if (Stop(status, step, ignore)) return status;
      return FinishInteger(ci, kind, value, status, ignore);
    }
    case dtPackedDecimal:
    case dtPackedDecimal2: {
      std::int64_t value = 0;
      TConvertStatus status = csSuccess;
      if (Stop(status, TSQLODBCDataConverters::SqlNumericToInt64(ReadStored<TSqlNumeric>(ci.Source), value), ignore))
        return status;
      return FinishInteger(ci, kind, value, status, ignore);
    }
    case dtTime: {
      // 1/10,000 s of the day; the interval's fraction keeps milliseconds, a
      // tenth of a millisecond beyond them is a truncated fraction.
      const std::int32_t units = ReadStored<std::int32_t>(ci.Source);
      const bool valid = units >= 0 && units < TimeUnitsPerDay;
      SQL_INTERVAL_STRUCT result;
      // -1 marks a value outside the day and lets TimeStampToInterval report it. Dividing first
      // would hide small negative values: -5 units / 10 is 0, a valid midnight.
      TConvertStatus status = TimeStampToInterval(DateDelta, valid ? units / TimeUnitsPerMSec : -1, result, kind, ignore);
      // For this status the structure was never filled, so it must not be stored even when errors
      // are ignored.
      if (status == csInvalidDataMapping) return status;
      if (valid && units % TimeUnitsPerMSec != 0) status = MaxStatus(status, csFractionTruncated);
      return WriteInterval(ci, status, result);
    }
    case dtDateTime: {
      TTimeStamp stamp;
      TConvertStatus status = TDataConverters::DateTimeToTimeStampChecked(ReadStored<double>(ci.Source), stamp);
      if (Stop(status, status, ignore)) return status;
      SQL_INTERVAL_STRUCT result;
      const TConvertStatus step = TimeStampToInterval(stamp.Date, stamp.Time, result, kind, ignore);
      // Stop runs first and merges step into status, so the status returned on the right-hand
      // condition already includes it. That condition is needed because result is unfilled after
      // csInvalidDataMapping.
      if (Stop(status, step, ignore) || step == csInvalidDataMapping) return status;
      return WriteInterval(ci, status, result);
    }
    case dtString:
    case dtWideString:
    case dtExtString:
    case dtExtWideString: {
      SQL_INTERVAL_STRUCT result;
      const TConvertStatus status = TextToInterval(TSQLODBCDataConverters::ReadText(ci, source), result, kind);
      return WriteInterval(ci, status, result);
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtBytes:
    case dtExtVarBytes: {
      SQL_INTERVAL_STRUCT result;
      // Gives the structure defined contents before ReadRaw puts the source's bytes into it.
      std::memset(&result, 0, sizeof result);
      const TConvertStatus status = TSQLODBCDataConverters::ReadRaw(ci, source, &result, IntervalSize);
      return WriteInterval(ci, status, result);
    }
    default: return csInvalidDataMapping;
  }
}

}  // namespace ODBC_IntervalConverters

// ---------------- Registration ----------------

namespace {

using namespace ODBC_IntervalConverters;

// A converter routine receives nothing but TConvertInfo, so both type codes are bound as template
// arguments; each pair thereby gets a function address of its own to register.
template <TDataType I, TDataType X>
TConvertStatus GetIntervalTo(TConvertInfo& ci) {
  return IntervalTo(ci, KindOfCode(I), X);
}

template <TDataType I, TDataType X>
TConvertStatus GetToInterval(TConvertInfo& ci) {
  return ToInterval(ci, X, KindOfCode(I));
}

template <TDataType I, TDataType J>
TConvertStatus GetIntervalToInterval(TConvertInfo& ci) {
  SQL_INTERVAL_STRUCT result;
  const TConvertStatus status = IntervalToInterval(ReadStored<SQL_INTERVAL_STRUCT>(ci.Source), KindOfCode(I), result,
                                                   KindOfCode(J), ci.IgnoreConvertErrors);
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  // Applies even with errors ignored: IntervalToInterval returns this status before it sets
  // result, so there is nothing to store.
  if (status == csInvalidDataMapping) return status;
  WriteStored(ci.Dest, result);
  return status;
}

template <TDataType... Ts>
using TTypes = std::integer_sequence<TDataType, Ts...>;

// The partners of the single-field codes, then of every code.
using TNumberPartners =
    TTypes<dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64, dtFloat, dtSingle, dtExtended,
           dtBCD, dtFMTBCD, dtBool, dtPackedBoolean, dtPackedDecimal, dtPackedDecimal2>;
using TCommonPartners = TTypes<dtTime, dtDateTime, dtString, dtWideString, dtExtString, dtExtWideString, dtBytes,
                               dtVarBytes, dtExtBytes, dtExtVarBytes>;
using TIntervalCodes =
    TTypes<dtIntervalYear, dtIntervalMonth, dtIntervalDay, dtIntervalHour, dtIntervalMinute, dtIntervalSecond,
           dtIntervalYearToMonth, dtIntervalDayToHour, dtIntervalDayToMinute, dtIntervalDayToSecond,
           dtIntervalHourToMinute, dtIntervalHourToSecond, dtIntervalMinuteToSecond>;

// get converts source to dest and put converts back; a registration seen from the other side has
// to swap the routines together with the codes.
void Add(TConverterManager& m, TDataType source, TDataType dest, TConvertProcedure get, TConvertProcedure put) {
  TCalcSizeFunc size =
      source == dtBCD || source == dtFMTBCD || dest == dtBCD || dest == dtFMTBCD ? &TSizeConverters::ZeroSize : nullptr;
  m.AddOnDemandConverter(source, dest, get, put, size, size);
}

// Registers each partner from both sides, once with the interval as source and once as
// destination, with get and put exchanged.
template <TDataType I, TDataType... Xs>
void AddPartners(TConverterManager& m, TTypes<Xs...>) {
  (Add(m, I, Xs, &GetIntervalTo<I, Xs>, &GetToInterval<I, Xs>), ...);
  (Add(m, Xs, I, &GetToInterval<I, Xs>, &GetIntervalTo<I, Xs>), ...);
}

// Skips the code paired with itself. The opposite direction of a pair is added when AddCode runs
// for the other code.
template <TDataType I, TDataType... Js>
void AddIntervalPairs(TConverterManager& m, TTypes<Js...>) {
  ((I != Js ? Add(m, I, Js, &GetIntervalToInterval<I, Js>, &GetIntervalToInterval<Js, I>) : void()), ...);
}

template <TDataType I>
void AddCode(TConverterManager& m) {
  // Relies on the six single-field codes coming before the combined ones. Numbers are limited to
  // them because IntervalToInt64 and IntervalToDouble refuse an interval of several fields.
  if constexpr (I <= dtIntervalSecond) AddPartners<I>(m, TNumberPartners{});
  AddPartners<I>(m, TCommonPartners{});
  AddIntervalPairs<I>(m, TIntervalCodes{});
}

template <TDataType... Is>
void AddCodes(TConverterManager& m, TTypes<Is...>) {
  (AddCode<Is>(m), ...);
}

}  // namespace

// The 13 codes yield 620 registrations: 6 * 17 * 2 = 204 with numbers, 13 * 10 * 2 = 260 with
// times, text and bytes, and 13 * 12 = 156 between intervals. A new partner type needs an entry in
// its list and a case in both IntervalTo and ToInterval.
void RegisterIntervalConverters(TConverterManager& manager) { AddCodes(manager, TIntervalCodes{}); }
