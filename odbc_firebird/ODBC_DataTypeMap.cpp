// ODBC_DataTypeMap: the operations the ODBC structure converters share and
// the registration of every structure converter pair. See the header.
#include "odbc_firebird/ODBC_DataTypeMap.h"

#include <algorithm>
#include <cstring>

#include "odbc_firebird/ODBC_BinaryTextConverters.h"
#include "odbc_firebird/ODBC_IntervalConverters.h"
#include "odbc_firebird/ODBC_NumericConverters.h"
#include "odbc_firebird/ODBC_StructConverters.h"
#include "typemap/DataConverters.h"
#include "typemap/NumericDateConverters.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

using UInt128 = unsigned __int128;

namespace {

// The largest magnitude the structure's 16 bytes can hold.
constexpr UInt128 UInt128Max = ~static_cast<UInt128>(0);

// Val holds the magnitude with its least significant byte first, so the loop runs from index 15
// down. Val[0] = 0x39 and Val[1] = 0x30 with the rest zero give 0x3039, which is 12345.
UInt128 ReadMagnitude(const TSqlNumeric& numeric) {
  UInt128 m = 0;
  for (int i = 15; i >= 0; --i) m = (m << 8) | numeric.Val[i];
  return m;
}

// The inverse of ReadMagnitude. All 16 bytes are written, so no old high bytes survive a smaller
// magnitude.
void WriteMagnitude(TSqlNumeric& numeric, UInt128 m) {
  for (int i = 0; i < 16; ++i) {
    numeric.Val[i] = static_cast<std::uint8_t>(m & 0xFF);
    m >>= 8;
  }
}

// The digits come out by repeated division, last digit first, and are reversed at the end. Zero
// needs its own case because the loop would produce no digit for it.
std::string MagnitudeDigits(UInt128 m) {
  if (m == 0) return "0";
  std::string digits;
  while (m != 0) {
    digits += static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Holds the scale within a signed byte, so that a larger number cannot wrap round to a different
// scale.
std::int8_t ClampScaleByte(std::int32_t scale) {
  return static_cast<std::int8_t>(std::max<std::int32_t>(-128, std::min<std::int32_t>(127, scale)));
}

// The magnitude scaled to no fraction digits (truncated), limited to limit.
// False when it exceeds the limit; fraction reports a non-zero digit lost.
bool WholeMagnitude(const TSqlNumeric& numeric, UInt128 limit, UInt128& whole, bool& fraction) {
  UInt128 m = ReadMagnitude(numeric);
  const std::int32_t scale = TSQLODBCDataConverters::SqlNumericScale(numeric);
  fraction = false;
  // A positive scale drops that many digits without rounding: 12345 with scale 2 leaves 123 and
  // sets fraction because 5 and 4 were lost. Stopping at zero is enough, as no non-zero digit can
  // follow.
  for (std::int32_t i = 0; i < scale && m != 0; ++i) {
    if (m % 10 != 0) fraction = true;
    m /= 10;
  }
  for (std::int32_t i = 0; i < -scale && m != 0; ++i) {
    // A negative scale appends zeros: 12 with scale -2 becomes 1200. The test comes before the
    // multiplication, so m never passes the limit and cannot wrap in 128 bits. On false, whole is
    // left unassigned.
    if (m > limit / 10) return false;
    m *= 10;
  }
  if (m > limit) return false;
  whole = m;
  return true;
}

// Multiplies an integer magnitude by ten for each wanted fraction digit: 5 with scale 2 is stored
// as 500 with Scale 2. A scale of zero or less adds no digits and stores Scale 0. The precision
// stored is the maximum, not the count of digits in use.
TConvertStatus MagnitudeToSqlNumeric(UInt128 magnitude, bool negative, TSqlNumeric& dest, std::int32_t scale,
                                     bool ignoreErrors) {
  TSqlNumeric r;
  r.Precision = SqlNumericMaxPrecision;
  r.Sign = negative ? 0 : 1;
  TConvertStatus status = csSuccess;
  std::int32_t reached = 0;
  const std::int32_t target = std::min<std::int32_t>(scale, 127);
  while (reached < target) {
    // One more factor of ten would overflow. The value stays numerically right with the fraction
    // digits reached so far, and that shorter form is stored only when errors are ignored;
    // otherwise dest is untouched.
    if (magnitude > UInt128Max / 10) {
      status = csValueOutOfRange;
      break;
    }
    magnitude *= 10;
    ++reached;
  }
  r.Scale = static_cast<std::uint8_t>(reached);
  WriteMagnitude(r, magnitude);
  if (status == csSuccess || ignoreErrors) dest = r;
  return status;
}

}  // namespace

// ---------------- Text and raw-byte conventions ----------------

std::shared_ptr<const TFormatSettings> TSQLODBCDataConverters::Settings(const TConvertInfo& ci) {
  return NumericDateConverters::SettingsOf(ci);
}

TConvertStatus TSQLODBCDataConverters::WriteText(TConvertInfo& ci, TDataType target, const std::string& text) {
  return TDataConverters::WriteTextPiece(ci, target, text, 0);
}

std::string TSQLODBCDataConverters::ReadText(const TConvertInfo& ci, TDataType source) {
  std::string text = TDataConverters::WorkingText(source, ci);
  // A C buffer's text ends at its first NUL.
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

TConvertStatus TSQLODBCDataConverters::WriteRaw(TConvertInfo& ci, TDataType target, const void* data,
                                                std::int32_t n) {
  return TDataConverters::WriteRawBytesTarget(ci, target, data, n);
}

// Finds the bytes behind each of the four raw layouts without copying them. The plain kinds take
// their length from SourceLen, the Var kinds from a 16-bit count in front of the data. For the Ext
// kinds the slot holds a pointer to the block, and a null pointer gives null data and length 0.
// The result points into the caller's buffer and lives only as long as that does.
void TSQLODBCDataConverters::RawSource(const TConvertInfo& ci, TDataType source, const Byte*& data,
                                       std::int32_t& length) {
  data = nullptr;
  length = 0;
  switch (source) {
    case dtBytes:
      data = static_cast<const Byte*>(ci.Source);
      length = ci.SourceLen;
      break;
    case dtExtBytes:
      data = ReadStored<const Byte*>(ci.Source);
      length = data ? ci.SourceLen : 0;
      break;
    case dtVarBytes:
      // The data starts after the two bytes of the length prefix.
      data = static_cast<const Byte*>(ci.Source) + 2;
      length = ReadStored<std::uint16_t>(ci.Source);
      break;
    case dtExtVarBytes: {
      const Byte* block = ReadStored<const Byte*>(ci.Source);
      if (block != nullptr) {
        data = block + 2;
        length = ReadStored<std::uint16_t>(block);
      }
      break;
    }
    default: AssertionFailed("Not a raw-byte data type: " + std::to_string(source));
  }
  // SourceLen is signed, so a negative length is treated as no data before anyone uses it as a
  // size.
  if (length < 0) length = 0;
}

// Fills a fixed-size structure of n bytes, so only an exact length is a success. With
// IgnoreConvertErrors the bytes common to both sizes are still copied, but the status remains
// csInvalidBinaryValue, and when the source is shorter the tail of dest keeps what it held.
TConvertStatus TSQLODBCDataConverters::ReadRaw(const TConvertInfo& ci, TDataType source, void* dest,
                                               std::int32_t n) {
  const Byte* data;
  std::int32_t length;
  RawSource(ci, source, data, length);
  if (length == n) {
    std::memcpy(dest, data, static_cast<std::size_t>(n));
    return csSuccess;
  }
  if (ci.IgnoreConvertErrors && length > 0) std::memcpy(dest, data, static_cast<std::size_t>(std::min(length, n)));
  return csInvalidBinaryValue;
}

// ---------------- Numeric structure ----------------

bool TSQLODBCDataConverters::SqlNumericMulAdd(std::uint8_t* magnitude, int digit) {
  // Computes magnitude * 10 + digit in place, from the least significant byte up. For a digit of 0
  // to 9 the carry never exceeds 9, since 255 * 10 + 9 = 2559 and 2559 >> 8 is 9. A carry left
  // after the last byte means the result did not fit, and the array then holds only its low 128
  // bits.
  unsigned carry = static_cast<unsigned>(digit);
  for (int i = 0; i < 16; ++i) {
    const unsigned v = magnitude[i] * 10u + carry;
    magnitude[i] = static_cast<std::uint8_t>(v & 0xFF);
    carry = v >> 8;
  }
  return carry == 0;
}

namespace {

// The plain decimal text ("-0.015") of number text with an exponent
// ("-1.5E-2", blanks around it kept), or false when the text has an
// exponent marker but is no number. Text without one is left as it is.
// Exponents beyond 1000 are held at it: the value is then out of every
// structure's range, or a fraction no scale keeps.
bool ExponentToPlain(const std::string& text, std::string& plain) {
  // Works on text alone, so no digit is lost to floating point. For -1.5E-2 the digits are 15 with
  // the point after 1 digit; the exponent moves the point to -1, two zeros go in front, and 0015
  // with the point after the first digit gives -0.015.
  const std::size_t mark = text.find_first_of("eE");
  if (mark == std::string::npos) {
    plain = text;
    return true;
  }
  std::size_t begin = 0;
  while (begin < mark && text[begin] == ' ') ++begin;
  std::string sign;
  if (begin < mark && (text[begin] == '-' || text[begin] == '+')) sign = text[begin++];
  std::string digits;
  // Counts the digits in front of the decimal point; -1 means no point was seen yet. A second
  // point falls through to the last branch and is rejected.
  long point = -1;
  for (std::size_t i = begin; i < mark; ++i) {
    const char c = text[i];
    if (c == '.' && point < 0) {
      point = static_cast<long>(digits.size());
    } else if (c >= '0' && c <= '9') {
      digits += c;
    } else {
      return false;
    }
  }
  if (digits.empty()) return false;
  if (point < 0) point = static_cast<long>(digits.size());
  std::size_t i = mark + 1;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long exponent = 0;
  const std::size_t expBegin = i;
  // The cap is applied at each digit, so a very long exponent cannot overflow the long.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1000L);
  if (i == expBegin) return false;
  for (; i < text.size(); ++i)
    if (text[i] != ' ') return false;
  point += negative ? -exponent : exponent;
  // The point lies at or before the first digit, so zeros are inserted until exactly one digit
  // stands in front of it.
  if (point <= 0) {
    digits.insert(0, static_cast<std::size_t>(1 - point), '0');
    point = 1;
  }
  // The point lies at or past the last digit, so zeros fill the gap and no point is written: 1.5E3
  // has digits 15 and point 4 and becomes 1500.
  if (point >= static_cast<long>(digits.size())) {
    digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
    plain = sign + digits;
  } else {
    plain = sign + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return true;
}

}  // namespace

TConvertStatus TSQLODBCDataConverters::TextToSqlNumeric(const std::string& source, TSqlNumeric& dest,
                                                        std::int32_t precision, std::int32_t scale) {
  TSqlNumeric r;  // zero magnitude, sign 1
  // Plain decimal text with "." as its point, or a number with an exponent;
  // blanks, tabs and other control characters around it go, as every
  // number target's text loses them.
  std::size_t end = std::min(source.find('\0'), source.size());
  std::size_t begin = 0;
  while (begin < end && static_cast<unsigned char>(source[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(source[end - 1]) <= 32) --end;
  std::string text;
  // After this call the text has no exponent, so the parser below deals only with a sign, digits
  // and one point.
  if (!ExponentToPlain(source.substr(begin, end - begin), text)) return csInvalidNumericValue;
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::int32_t digits = 0, fraction = 0;
  // The magnitude is gathered in one 128-bit integer (the structure's
  // 16 bytes) and written once at the end.
  UInt128 magnitude = 0;
  // Tests by division before multiplying, because the 128-bit product would wrap silently. On
  // false the magnitude is unchanged.
  auto mulAdd = [&magnitude](int digit) {
    const UInt128 limit = ~UInt128(0);
    if (magnitude > (limit - static_cast<unsigned>(digit)) / 10) return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(digit);
    return true;
  };
  // Stores the result for both the exact and the truncated case. The fraction digits gathered
  // become the scale, and the precision is at least the one asked for.
  auto finish = [&](TConvertStatus status) {
    // Zero has no sign: "-0" is positive zero.
    if (magnitude == 0) r.Sign = 1;
    WriteMagnitude(r, magnitude);
    r.Precision = static_cast<std::uint8_t>(std::min<std::int32_t>(std::max(digits, precision), 255));
    r.Scale = static_cast<std::uint8_t>(ClampScaleByte(fraction));
    dest = r;
    return status;
  };
  // Used when the number has too many digits. For precision 5 and scale 2 it stores 99999 with
  // scale 2, that is 999.99, or -999.99 after a minus sign. Unlike the csInvalidNumericValue
  // returns, this one does write dest.
  auto outOfRange = [&]() {
    // The largest value of the precision and scale, with the sign read.
    const std::int32_t p = std::max<std::int32_t>(0, std::min(precision, SqlNumericMaxPrecision));
    UInt128 m = 0;
    for (std::int32_t k = 0; k < p; ++k) m = m * 10 + 9;
    WriteMagnitude(r, m);
    r.Precision = static_cast<std::uint8_t>(p);
    // A negative scale is kept in two's complement form, so -2 is stored as the byte 254.
    r.Scale = static_cast<std::uint8_t>(ClampScaleByte(scale));
    dest = r;
    return csValueOutOfRange;
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

  while (i < n && text[i] == ' ') ++i;
  if (i < n && text[i] == '-') {
    r.Sign = 0;
    ++i;
  } else if (i < n && text[i] == '+') {
    ++i;
  }
  // Empty or blank text, or a sign alone, is no number.
  if (i >= n || (text[i] != '.' && (text[i] < '0' || text[i] > '9'))) return csInvalidNumericValue;
  // Remembers where the number starts, so the check for a leading point can tell .5 from 0.5. The
  // leading zeros are skipped after that and do not count against the precision.
  const std::size_t numberBegin = i;
  while (i < n && text[i] == '0') ++i;
  bool separator = false;
  for (; i < n && text[i] != ' '; ++i) {
    const char c = text[i];
    if (c == '.') {
      // A point needs a digit on one side of it ("5." and ".5" are numbers).
      if (separator || (i == numberBegin && (i + 1 >= n || !isDigit(text[i + 1])))) return csInvalidNumericValue;
      separator = true;
      continue;
    }
    if (!isDigit(c)) return csInvalidNumericValue;
    // The extra digits are cut, not rounded: 1.239 with scale 2 gives 1.23 and
    // csFractionTruncated, while 1.230 is exact and gives csSuccess.
    if (separator && fraction >= scale) {
      // Beyond the scale: zeros lose nothing, any other digit is cut off.
      if (c == '0') continue;
      return finish(csFractionTruncated);
    }
    // Integer and fraction digits share one count, as the precision covers both.
    if (++digits > precision) return outOfRange();
    if (separator) ++fraction;
    if (!mulAdd(c - '0')) return outOfRange();
  }
  for (; i < n; ++i)
    if (text[i] != ' ') return csInvalidNumericValue;
  // Pads the fraction so the magnitude matches the full scale: 1.5 with scale 3 becomes 1500. The
  // zeros count against the precision, so 123 with precision 4 and scale 2 would need five digits
  // and is out of range.
  while (fraction < scale) {
    if (++digits > precision) return outOfRange();
    ++fraction;
    if (!mulAdd(0)) return outOfRange();
  }
  return finish(csSuccess);
}

std::string TSQLODBCDataConverters::SqlNumericToPlainText(const TSqlNumeric& numeric) {
  const UInt128 m = ReadMagnitude(numeric);
  const std::int32_t scale = SqlNumericScale(numeric);
  // Zero is written without a sign whatever Sign says, and keeps its fraction digits: scale 2
  // gives 0.00.
  if (m == 0) return scale > 0 ? "0." + std::string(static_cast<std::size_t>(scale), '0') : "0";
  std::string digits = MagnitudeDigits(m);
  if (scale < 0) {
    digits.append(static_cast<std::size_t>(-scale), '0');
  } else if (scale > 0) {
    const std::size_t s = static_cast<std::size_t>(scale);
    // A value below 1 has too few digits for its scale, so zeros are added to leave one digit
    // before the point. Magnitude 5 with scale 3 becomes 0005 and then 0.005.
    if (digits.size() <= s) digits.insert(0, s - digits.size() + 1, '0');
    digits.insert(digits.size() - s, 1, '.');
  }
  return numeric.Sign != 1 ? "-" + digits : digits;
}

std::string TSQLODBCDataConverters::SqlNumericToText(const TSqlNumeric& numeric, const TFormatSettings& settings) {
  std::string text = SqlNumericToPlainText(numeric);
  const std::size_t dot = text.find('.');
  // The plain text has at most one point and no thousands separators, so replacing that character
  // is all the localisation needed.
  if (dot != std::string::npos) text[dot] = settings.DecimalSeparator;
  return text;
}

TConvertStatus TSQLODBCDataConverters::SqlNumericToInt64(const TSqlNumeric& numeric, std::int64_t& value) {
  const bool negative = numeric.Sign != 1;
  // The negative range reaches one further than the positive one: 2^63 is allowed with a minus
  // sign, 2^63 - 1 without.
  const UInt128 limit = negative ? (static_cast<UInt128>(1) << 63) : (static_cast<UInt128>(1) << 63) - 1;
  UInt128 whole;
  bool fraction;
  // The range is tested before fraction is looked at, so csValueOutOfRange takes precedence over a
  // lost fraction.
  if (!WholeMagnitude(numeric, limit, whole, fraction)) {
    value = 0;
    return csValueOutOfRange;
  }
  // Two's complement negation of the magnitude, defined for 2^63.
  value = negative ? static_cast<std::int64_t>(~static_cast<std::uint64_t>(whole) + 1)
                   : static_cast<std::int64_t>(whole);
  return fraction ? csFractionTruncated : csSuccess;
}

TConvertStatus TSQLODBCDataConverters::SqlNumericToUInt64(const TSqlNumeric& numeric, std::uint64_t& value) {
  UInt128 whole;
  bool fraction;
  // A negative value is out of range when its whole part is not 0 (-0.5
  // is 0 with a lost fraction).
  if (!WholeMagnitude(numeric, static_cast<UInt128>(~static_cast<std::uint64_t>(0)), whole, fraction) ||
      (numeric.Sign != 1 && whole != 0)) {
    value = 0;
    return csValueOutOfRange;
  }
  value = static_cast<std::uint64_t>(whole);
  return fraction ? csFractionTruncated : csSuccess;
}

TConvertStatus TSQLODBCDataConverters::Int64ToSqlNumeric(std::int64_t value, TSqlNumeric& dest, std::int32_t,
                                                         std::int32_t scale, bool ignoreErrors) {
  // The magnitude of INT64_MIN is 2^63; computed without signed overflow.
  const std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  // The unnamed precision parameter plays no part in the result. A value of -7 with scale 2 is
  // stored as magnitude 700 with Sign 0.
  return MagnitudeToSqlNumeric(magnitude, value < 0, dest, scale, ignoreErrors);
}

TConvertStatus TSQLODBCDataConverters::UInt64ToSqlNumeric(std::uint64_t value, TSqlNumeric& dest, std::int32_t,
                                                          std::int32_t scale, bool ignoreErrors) {
  return MagnitudeToSqlNumeric(value, false, dest, scale, ignoreErrors);
}

// ---------------- Date and time structures ----------------

TConvertStatus TSQLODBCDataConverters::PackedDateToDateTime(const TODBCDateStruct& date, TDateTime& value) {
  // The all-zero structure is no date either (year 0 does not exist).
  if (!TryEncodeDate(date.Year, date.Month, date.Day, value)) {
    // A failed conversion leaves a defined value of 0, so the caller has to look at the status to
    // tell it from a real date.
    value = 0;
    return csInvalidDateTimeValue;
  }
  return csSuccess;
}

TConvertStatus TSQLODBCDataConverters::PackedTimeToDateTime(const TODBCTimeStruct& time, TDateTime& value) {
  // The structure is read only down to the second, so the part below it is passed as 0.
  if (!TryEncodeTime(time.Hour, time.Minute, time.Second, 0, value)) {
    value = 0;
    return csInvalidDateTimeValue;
  }
  return csSuccess;
}

// ---------------- GUID ----------------

TConvertStatus TSQLODBCDataConverters::TextToGuid(const std::string& text, TGUID& dest, bool ignoreErrors) {
  std::string t = TrimStr(text);
  // Braces are optional in the source and are added on whichever side lacks them before parsing. A
  // text of one character or none is left alone and goes to the parser as it is.
  if (t.size() > 1) {
    if (t.front() != '{') t.insert(0, 1, '{');
    if (t.back() != '}') t += '}';
    t = TrimStr(t);
  }
  TGUID guid;
  if (TryStringToGUID(t, guid)) {
    dest = guid;
    return csSuccess;
  }
  // On failure dest keeps its old content unless errors are ignored, in which case it becomes the
  // null GUID. The status is csInvalidGUIDValue either way.
  if (ignoreErrors) dest = GUID_NULL;
  return csInvalidGUIDValue;
}

// ---------------- Registration ----------------

namespace {

using namespace ODBC_NumericConverters;
using namespace ODBC_StructConverters;

bool HasZeroSize(TDataType kind) { return kind == dtBCD || kind == dtFMTBCD; }

// One registration: (source, dest) with its get and put routine.
void Add(TConverterManager& m, TDataType source, TDataType dest, TConvertProcedure get, TConvertProcedure put,
         bool zeroSize) {
  // The same function serves as both size routines of the pair, and a null pointer means the pair
  // has none.
  TCalcSizeFunc size = zeroSize ? &TSizeConverters::ZeroSize : nullptr;
  m.AddOnDemandConverter(source, dest, get, put, size, size);
}

// The pairs of a structure code with each partner: first every
// (code, partner), then, when mirrored, every (partner, code).
template <TODBCKindRoutine From, TODBCKindRoutine To, class List = std::initializer_list<TDataType>>
void AddFamily(TConverterManager& m, TDataType code, const List& partners, bool mirror) {
  // In a pair (source, dest) the get routine converts source to dest and the put routine converts
  // dest back to source. The mirrored pair therefore uses the same two routines with their places
  // exchanged.
  for (TDataType x : partners) Add(m, code, x, ODBCBindKind<From>(x), ODBCBindKind<To>(x), HasZeroSize(x));
  if (mirror)
    for (TDataType x : partners) Add(m, x, code, ODBCBindKind<To>(x), ODBCBindKind<From>(x), HasZeroSize(x));
}

// Shared by both loops of RegisterNumeric, so a kind added here is registered in both directions
// for both numeric codes and needs a routine from NumericTo and from ToNumeric.
const TDataType NumericPartners[] = {
    dtInt8,  dtUInt8, dtInt16,        dtUInt16,   dtInt32,       dtUInt32,        dtInt64, dtUInt64,
    dtSingle, dtFloat, dtCurrency,     dtExtended, dtBCD,         dtFMTBCD,        dtBool,  dtPackedBoolean,
    dtString, dtWideString, dtExtString, dtExtWideString, dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes};

void RegisterNumeric(TConverterManager& m) {
  // The two numeric codes use the same routines. Each is also paired with the other and with
  // itself, where one routine serves for get and put. Mirroring is off because the loop below adds
  // the reverse pairs once both codes are done.
  for (TDataType code : {dtPackedDecimal, dtPackedDecimal2}) {
    AddFamily<NumericTo, ToNumeric>(m, code, NumericPartners, false);
    const TDataType other = code == dtPackedDecimal ? dtPackedDecimal2 : dtPackedDecimal;
    Add(m, code, other, &NumericToNumeric, &NumericToNumeric, false);
    Add(m, code, code, &NumericToNumeric, &NumericToNumeric, false);
  }
  for (TDataType code : {dtPackedDecimal, dtPackedDecimal2})
    for (TDataType x : NumericPartners)
      Add(m, x, code, ODBCBindKind<ToNumeric>(x), ODBCBindKind<NumericTo>(x), HasZeroSize(x));
}

void RegisterBit(TConverterManager& m) {
  for (TDataType x : {dtBool, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtSingle, dtFloat,
                      dtCurrency, dtExtended, dtBCD, dtFMTBCD, dtString, dtExtString, dtWideString, dtExtWideString,
                      dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtVariant})
    Add(m, dtPackedBoolean, x, ODBCBindKind<BitTo>(x), ODBCBindKind<ToBit>(x), HasZeroSize(x));
  // The bit-to-dtUInt64 and bit-to-blob routines serve only as put routines.
  for (TDataType x : {dtBool, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64, dtSingle,
                      dtFloat, dtCurrency, dtExtended, dtBCD, dtFMTBCD, dtString, dtWideString, dtExtString,
                      dtExtWideString, dtBlob, dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtVariant})
    Add(m, x, dtPackedBoolean, ODBCBindKind<ToBit>(x), ODBCBindKind<BitTo>(x), false);
}

}  // namespace

void TSQLODBCConverterManager::RegisterConverters(TConverterManager* registry) const {
  // Checked before the reference is formed, as dereferencing a null registry would be undefined.
  if (registry == nullptr) AssertionFailed("Converter registry is not assigned");
  TConverterManager& m = *registry;
  RegisterIntervalConverters(m);
  RegisterNumeric(m);
  RegisterBit(m);
  AddFamily<DateTo, ToDate>(m, dtPackedDate,
                            {dtDate, dtDateTime, dtSQLTimeStamp, dtString, dtWideString, dtExtString,
                             dtExtWideString, dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes},
                            true);
  AddFamily<TimeTo, ToTime>(m, dtPackedTime,
                            {dtTime, dtDateTime, dtSQLTimeStamp, dtString, dtWideString, dtExtString,
                             dtExtWideString, dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes},
                            true);
  AddFamily<GuidTo, ToGuid>(m, dtPackedGuid, {dtGuid, dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes}, true);
  // Adds the text partners of dtPackedGuid, which the family above leaves out. They have their own
  // method so that they can also be registered alone.
  RegisterGuidConverters(registry);
  // Replaces the routines of any (binary, text) pair found in the registry at this moment, so
  // byte-copying pairs have to be registered before this call to be replaced.
  ODBC_BinaryTextConverters::Register(m);
}

void TSQLODBCConverterManager::RegisterGuidConverters(TConverterManager* registry) const {
  if (registry == nullptr) AssertionFailed("Converter registry is not assigned");
  AddFamily<GuidTo, ToGuid>(*registry, dtPackedGuid, {dtString, dtWideString, dtExtString, dtExtWideString}, true);
}

const TSQLODBCConverterManager& TSQLODBCConverterManager::Class() {
  // Built on the first call and shared from then on. C++ guarantees that this initialisation runs
  // once even when several threads arrive together.
  static const TSQLODBCConverterManager instance;
  return instance;
}
