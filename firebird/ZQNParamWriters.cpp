// The parameter writers, per data kind, and their table. Input 8-bit text
// is written as the bytes it holds, UTF-16 text in the character set the
// server takes the parameter in (ZQNTextCharsets), never with a character
// replaced; an output's size counts characters, each of up to the bytes a
// character of its place takes (the connection's, or its column's set's on
// a NONE connection), and its variable never asks for more than 32,767
// bytes; dates and times follow the connection's SQL dialect (dialect 1 has
// time stamps only).
#include "firebird/ZQNParamWriters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "access/JWParams.h"
#include "access/RNConsts.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNParamDescs.h"
#include "firebird/ZQNSQLDA.h"
#include "firebird/ZQNSQLTypes.h"
#include "firebird/ZQNShared.h"
#include "firebird/ZQNTimeZoneValues.h"
#include "memdata/JWTimeStamp.h"
#include "memdata/SharedObject.h"
#include "rtl/Bcd.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/HexText.h"
#include "rtl/TextCharsets.h"
#include "typemap/DataConverters.h"
#include "rtl/Variant.h"

namespace ZQNParamWriters {

namespace {

// The connection's bytes per character (at least 1).
int BytesPerChar(TGDSConnection& connection) { return std::max<int>(1, connection.GetCharLength()); }

// ---- Values as numbers and dates ----

// The digits of a BCD as one integer (its scale ignored); false when it
// does not fit into 64 bits.
bool BcdUnscaledInt64(const TBcd& bcd, std::int64_t& result) {
  unsigned __int128 acc = 0;
  for (int k = 0; k < bcd.Precision; ++k) {
    acc = acc * 10 + static_cast<unsigned>(bcd.Digit(k));
    if (acc > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
  }
  if (bcd.IsNegative()) {
    result = static_cast<std::int64_t>(-static_cast<__int128>(acc));
    return true;
  }
  if (acc > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) return false;
  result = static_cast<std::int64_t>(acc);
  return true;
}

// A text value (blanks around it ignored) or any other value as a BCD.
TBcd ValueAsBcd(const Variant& value) {
  if (value.IsStr()) return StrToBcd(TrimStr(value.AsString()));
  return value.AsBcd();
}

// A whole-second date-time moved on by units of 1/10,000 s (away from
// 1899-12-30 for the negative convention of earlier dates).
TDateTime AddTimeUnits(TDateTime whole, std::uint32_t units) {
  const double fraction = static_cast<double>(units) / static_cast<double>(TimeUnitsPerDay);
  return whole < 0 ? whole - fraction : whole + fraction;
}

// A text or SQL timestamp value as a date-time (fractions to the server's
// 1/10,000 s, truncated); any other value converted.
TDateTime ValueAsDateTime(const Variant& value) {
  TSQLTimeStamp ts{};
  if (value.VarType() == JWTimeStamp::VarSQLTimeStamp()) {
    ts = JWTimeStamp::VarToSQLTimeStamp(value);
  } else if (value.VarType() == JWTimeStamp::VarSQLTimeStampOffset()) {
    TSQLTimeStampOffset tso = JWTimeStamp::VarToSQLTimeStampOffset(value);
    const std::uint32_t units = tso.Fractions / NSecsPerTimeUnit;
    tso.Fractions = 0;
    return AddTimeUnits(JWTimeStamp::SQLTimeStampOffsetToDateTime(tso), units);
  } else if (value.IsStr()) {
    // The process's formats first, then the ISO form the server writes.
    const std::string text = TrimStr(value.AsString());
    if (!JWTimeStamp::TryStrToSQLTimeStamp(text, ts, 9)) {
      TFormatSettings iso = DefaultFormatSettings();
      iso.ShortDateFormat = "yyyy-mm-dd";
      iso.DateSeparator = '-';
      iso.TimeSeparator = ':';
      iso.DecimalSeparator = '.';
      if (!JWTimeStamp::TryStrToSQLTimeStampFmt(text, ts, iso, 9)) return value.AsDateTime();
    }
  } else {
    return value.AsDateTime();
  }
  const std::uint32_t units = ts.Fractions / NSecsPerTimeUnit;
  ts.Fractions = 0;
  return AddTimeUnits(JWTimeStamp::SQLTimeStampToDateTime(ts), units);
}

// ---- Shared writing steps ----

// A value longer than its row (or than the variable's length can say)
// goes no further.
[[noreturn]] void RaiseTooLong(const TZQNParamDesc& param) {
  ZQNError::RaiseError(FormatStr("Value of parameter %s is longer than the parameter's size", param.GetName().c_str()));
}

// Text bytes into the row, the variable's length set to their count;
// refused when longer than the row or TZQNParamDesc::MaxInRowBytes.
void WriteTextBytes(const TParamWrite& w, const std::string& utf8) {
  TZQNParamDesc& param = w.Param;
  if (utf8.size() > static_cast<std::size_t>(param.GetItemSize()) ||
      utf8.size() > static_cast<std::size_t>(TZQNParamDesc::MaxInRowBytes))
    RaiseTooLong(param);
  if (!utf8.empty()) std::memcpy(w.Data, utf8.data(), utf8.size());
  w.Var.SetSQLLen(static_cast<int>(utf8.size()));
}

// Whether the parameter is an INT128 or DECFLOAT of the database.
bool IsWideNumber(const TZQNParamDesc& param) {
  return param.DBType == zqnInt128 || param.DBType == zqnDecFloat16 || param.DBType == zqnDecFloat34;
}

// An INT128 or DECFLOAT input from the text of the value (a double's for
// dtFloat, a packed decimal's otherwise), encoded by the client library.
void* WriteWideNumber(const TParamWrite& w) {
  TZQNParamDesc& param = w.Param;
  const std::string text =
      param.GetDataType() == dtFloat ? FloatToStr(w.Value.AsDouble()) : BcdToStr(ValueAsBcd(w.Value));
  TOOApi* api = w.Connection.GetGDS()->GetOOApi();
  if (api == nullptr) ZQNError::RaiseError(RNConsts::sunknowndatatype);
  if (param.DBType == zqnInt128)
    api->StringToInt128(-param.GetScale(), text, w.Data);
  else
    api->StringToDecFloat(param.DBType == zqnDecFloat16 ? TOOApi::SQL_DEC16 : TOOApi::SQL_DEC34, text, w.Data);
  return w.Data;
}

// A time (with time zone when the parameter has that kind) in the form of
// the connection's dialect.
void* WriteTime(const TParamWrite& w) {
  TZQNParamDesc& param = w.Param;
  const TDateTime dt = ValueAsDateTime(w.Value);
  if (param.GetTimeZoneKind() != 0) {
    TZQNTimeStampTZ encoder(&w.Connection, param.GetTimeZoneKind());
    encoder.SetDateTime(dt);
    if (encoder.IsNull())
      ZQNError::RaiseError(FormatStr("Time zone value of parameter %s cannot be encoded", param.GetName().c_str()));
    std::memcpy(w.Data, encoder.GetValuePtr(), static_cast<std::size_t>(encoder.GetValueSize()));
    return w.Data;
  }
  if (w.Connection.GetSQLDialect() < 3)
    ZQNShared::DateTimeToISCTimeStamp(dt, *static_cast<ISC_TIMESTAMP*>(w.Data));
  else
    ZQNShared::DateTimeToISCTime(dt, *static_cast<ISC_TIME*>(w.Data));
  return w.Data;
}

// The parameter's label in messages: its name, else its position.
std::string ParamLabel(const TParamWrite& w) {
  std::string label = w.Param.GetName();
  if (label.empty()) {
    for (int k = 0; k < w.Params.GetCount(); ++k)
      if (w.Params.Items(k) == &w.Param) label = std::to_string(k + 1);
  }
  return label;
}

// A number beyond a 64-bit integer refused as the server reports an
// arithmetic overflow (SQLCODE -802, isc_arith_except), naming the
// parameter (by its position when it has no name).
[[noreturn]] void RaiseNumericOverflow(const TParamWrite& w) {
  throw EZQNError(-802, 335544321, "Numeric value of parameter " + ParamLabel(w) + " does not fit into a 64-bit integer",
                  "arithmetic exception, numeric overflow, or string truncation", "22003");
}

// ---- Writers of input values ----

void* KeepData(const TParamWrite& w) { return w.Data; }

// Text of either width (or any other value as its text): 8-bit text as its
// bytes, UTF-16 text in the character set the server takes the parameter in
// (UTF-8 where that is UTF-8 or none). A character that set cannot hold is
// refused as the server refuses it (ZQNError::RaiseTransliterationError),
// never replaced.
void* WriteText(const TParamWrite& w) {
  if (const std::string* text = w.Value.StrRef()) {
    WriteTextBytes(w, *text);
  } else if (const WideString* wide = w.Value.WideRef()) {
    const TTextCharset* charset = w.Param.GetTextCharset();
    if (charset == nullptr) {
      WriteTextBytes(w, QsFunctions::Utf8Encode(*wide));
    } else {
      std::string bytes;
      if (!charset->Encode(wide->data(), wide->size(), bytes))
        ZQNError::RaiseTransliterationError("Value of parameter " + ParamLabel(w) +
                                            " holds a character that character set " + charset->Name() +
                                            " cannot hold");
      WriteTextBytes(w, bytes);
    }
  } else {
    WriteTextBytes(w, w.Value.AsString());
  }
  return w.Data;
}

// SMALLINT: a Boolean (of the kind or the value) as 0 or 1, else the
// value's integer.
void* WriteSmallInt(const TParamWrite& w) {
  auto* bytes = static_cast<Byte*>(w.Data);
  if (w.Param.GetDataType() == dtBool || w.Value.VarType() == varBoolean) {
    bytes[0] = w.Value.AsBoolean() ? 1 : 0;
    bytes[1] = 0;
  } else {
    const auto v = static_cast<std::int16_t>(w.Value.AsInteger());
    std::memcpy(w.Data, &v, sizeof v);
  }
  return w.Data;
}

void* WriteInt32(const TParamWrite& w) {
  const std::int32_t v = w.Value.AsInteger();
  std::memcpy(w.Data, &v, sizeof v);
  return w.Data;
}

// BIGINT, from a signed or unsigned value; an unsigned one beyond the
// signed range is refused as the server refuses a number out of range.
void* WriteInt64(const TParamWrite& w) {
  std::int64_t v = 0;
  if (w.Param.GetDataType() == dtUInt64) {
    const std::uint64_t u = w.Value.AsUInt64();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) RaiseNumericOverflow(w);
    v = static_cast<std::int64_t>(u);
  } else {
    v = w.Value.AsInt64();
  }
  std::memcpy(w.Data, &v, sizeof v);
  return w.Data;
}

// The single a double rounds to, written to the row; a double past the
// largest single refused as the server refuses it (SQLCODE -802, 22003).
void* WriteSingleOf(const TParamWrite& w, double value) {
  if (!TDataConverters::FitsSingle(value))
    throw EZQNError(-802, 335544321, "Value of parameter " + ParamLabel(w) + " is beyond the range of FLOAT",
                    "arithmetic exception, numeric overflow, or string truncation", "22003");
  const float single = static_cast<float>(value);
  std::memcpy(w.Data, &single, sizeof single);
  return w.Data;
}

void* WriteSingle(const TParamWrite& w) { return WriteSingleOf(w, w.Value.AsDouble()); }

// DOUBLE PRECISION, or an INT128 or DECFLOAT of the database; for a FLOAT
// place the single the double rounds to (TGDSCommand::SetVarType sends it
// as one).
void* WriteDouble(const TParamWrite& w) {
  if (IsWideNumber(w.Param)) return WriteWideNumber(w);
  const double v = w.Value.AsDouble();
  if (w.Param.SinglePlace) return WriteSingleOf(w, v);
  std::memcpy(w.Data, &v, sizeof v);
  return w.Data;
}

// An exact number as a scaled 64-bit integer: every value whose digits
// make one (a BIGINT's whole range, every value of a NUMERIC(18,s) column,
// 19 digits included). A value with more places than fit is rounded once
// (half away from zero), as the server rounds a value with more places
// than its column keeps: to the places of an exact place (the column's
// scale), so that the server has nothing left to round; elsewhere to the
// most places that fit (an exact column of Firebird 3 keeps at most 18).
// Firebird 4 and later take any other value as text and round it to its
// column themselves; before Firebird 4 a value whose whole digits alone
// do not fit is refused (22003). An INT128 or DECFLOAT of the database
// through the client library.
void* WriteExactNumber(const TParamWrite& w) {
  if (IsWideNumber(w.Param)) return WriteWideNumber(w);
  TSQLVARAccessor& var = w.Var;
  TBcd bcd = ValueAsBcd(w.Value);
  std::int64_t unscaled = 0;
  bool fits = BcdUnscaledInt64(bcd, unscaled);
  const bool textReader = !fits && ZQNParamDescs::IsFirebird4OrLater(&w.Connection);
  const int placeScale = w.Param.GetPlaceScale();
  if (!fits && !textReader && placeScale >= 0 && placeScale < bcd.Places()) {
    // Rounded to the column's places, never first to others: '1.49...9'
    // of 19 places is 1 in a NUMERIC(18,0), not 1.5 and then 2.
    TBcd rounded;
    if (!NormalizeBcd(bcd, rounded, 64, placeScale) || !BcdUnscaledInt64(rounded, unscaled)) RaiseNumericOverflow(w);
    bcd = rounded;
    fits = true;
  }
  const int integerDigits = fits || textReader ? 20 : BcdPrecision(bcd);
  // A rounding that carries into one more digit (9.99... to 10.00...)
  // may need one place less.
  for (int places = std::min(bcd.Places(), 19 - integerDigits); !fits && places >= 0; --places) {
    TBcd rounded;
    if (NormalizeBcd(bcd, rounded, 20, places) && BcdUnscaledInt64(rounded, unscaled)) {
      bcd = rounded;
      fits = true;
    }
  }
  if (fits) {
    var.SetSQLScale(-bcd.Places());
    std::memcpy(w.Data, &unscaled, sizeof unscaled);
    var.SetSQLLen(8);
    var.SetSQLType(581);
    return w.Data;
  }
  if (!textReader) RaiseNumericOverflow(w);
  var.SetSQLType(453);
  WriteTextBytes(w, BcdToStr(bcd));
  return w.Data;
}

// Currency and BCD as a 64-bit integer of 1/10,000 units.
void* WriteCurrency(const TParamWrite& w) {
  const std::int64_t v = w.Value.AsCurrency().Raw;
  std::memcpy(w.Data, &v, sizeof v);
  return w.Data;
}

// A date (a time stamp in dialect 1).
void* WriteDate(const TParamWrite& w) {
  const TDateTime dt = ValueAsDateTime(w.Value);
  if (w.Connection.GetSQLDialect() < 3)
    ZQNShared::DateTimeToISCTimeStamp(dt, *static_cast<ISC_TIMESTAMP*>(w.Data));
  else
    ZQNShared::DateTimeToISCDate(dt, *static_cast<ISC_DATE*>(w.Data));
  return w.Data;
}

// A time stamp: with time zone as the time writer writes it; a plain SQL
// timestamp straight into the client's form.
void* WriteTimeStamp(const TParamWrite& w) {
  if (w.Param.GetTimeZoneKind() != 0) return WriteTime(w);
  const Variant& value = w.Value;
  auto* stamp = static_cast<ISC_TIMESTAMP*>(w.Data);
  if (value.VarType() == JWTimeStamp::VarSQLTimeStamp() &&
      ZQNShared::PlainSQLTimeStampToISCTimeStamp(JWTimeStamp::VarToSQLTimeStamp(value), *stamp))
    return w.Data;
  ZQNShared::DateTimeToISCTimeStamp(ValueAsDateTime(value), *stamp);
  return w.Data;
}

// BINARY and VARBINARY (behind its 2-byte length): the value's bytes, at
// most the parameter's size; refused when longer than its row (a parameter
// array's row, whose size is the declared one, at most
// TZQNParamDesc::MaxInRowBytes), never cut to it.
void* WriteBytes(const TParamWrite& w) {
  TZQNParamDesc& param = w.Param;
  const Variant& value = w.Value;
  std::size_t count = 0;
  const Byte* bytes = value.IsStr() ? reinterpret_cast<const Byte*>(value.StrRef()->data())
                                    : TZQNParamDesc::GetBytesPtr(value, count);
  if (value.IsStr()) count = value.StrRef()->size();
  const std::size_t n =
      param.GetSize() > 0 ? std::min<std::size_t>(count, static_cast<std::size_t>(param.GetSize())) : 0;
  if (n > static_cast<std::size_t>(std::max(param.GetItemSize() - 2, 0)) ||
      n > static_cast<std::size_t>(TZQNParamDesc::MaxInRowBytes))
    RaiseTooLong(param);
  w.Var.SetSQLLen(static_cast<int>(n));
  auto* target = static_cast<Byte*>(w.Data);
  if (param.GetDataType() == dtVarBytes) {
    const auto len = static_cast<std::uint16_t>(n);
    std::memcpy(target, &len, 2);
    target += 2;
  }
  if (n > 0) std::memcpy(target, bytes, n);
  return w.Data;
}

// The blob the value holds, through the command's connection and
// transaction; text travels as a text blob in its character set, which the
// server converts to the target column's (a VARCHAR or CHAR column
// included); a blob without one would be taken byte by byte as binary data.
void* WriteBlob(const TParamWrite& w) {
  auto* blob = dynamic_cast<TZQNBlob*>(SharedObjectOf(w.Value));
  if (blob == nullptr) ZQNError::RaiseError(FormatStr("Parameter %s holds no blob object", w.Param.GetName().c_str()));
  blob->SetConnection(&w.Connection);
  blob->SetTransaction(w.Transaction);
  blob->SetStreamed(w.BlobStreaming);
  const TDataType type = w.Param.GetDataType();
  if (type != dtBlob)
    blob->SetTextContent(ZQNSQLTypes::TextBlobCharset(w.Connection, w.Param, type),
                         w.Param.TextCharsetID >= 0 ? w.Param.GetTextCharset() : nullptr);
  w.Var.SetSQLSubType(blob->GetSubType());
  return blob->GetIDPtr();
}

// The array the value holds, through the command's connection and
// transaction.
void* WriteArray(const TParamWrite& w) {
  auto* array = dynamic_cast<TCustomZQNArray*>(SharedObjectOf(w.Value));
  if (array == nullptr) ZQNError::RaiseError(FormatStr("Parameter %s holds no array object", w.Param.GetName().c_str()));
  array->SetConnection(&w.Connection);
  array->SetTransaction(w.Transaction);
  w.Var.SetSQLScale(array->GetScale());
  return TZQNArrayUtils::GetArrayIDPtr(*array);
}

// ---- Preparations of output variables ----

// 8-bit text: the parameter's characters, each of up to the bytes a
// character of the place takes (ZQNParamDescs::OutputCharWidth), Use
// Unicode or not, at most ZQNParamDescs::MaxVarLength bytes: a larger count
// would not fit the variable's length, and the server sends no longer text
// (AllocParamBuffer makes room for them).
void* SizeString(const TParamWrite& w) {
  TZQNParamDesc& param = w.Param;
  if (param.GetSize() > 0)
    w.Var.SetSQLLen(ZQNParamDescs::OutputVarLength(
        param.GetSize(), ZQNParamDescs::OutputCharWidth(w.Connection, param.TextCharsetID)));
  return w.Data;
}

// UTF-16 text likewise; a GUID's characters without Use Unicode are bytes.
void* SizeWideString(const TParamWrite& w) {
  TZQNParamDesc& param = w.Param;
  if (param.GetSize() > 0)
    w.Var.SetSQLLen(ZQNParamDescs::OutputVarLength(
        param.GetSize(), w.Connection.GetUseUnicode() || param.GetDataType() != dtGuid
                             ? ZQNParamDescs::OutputCharWidth(w.Connection, param.TextCharsetID)
                             : 1));
  return w.Data;
}

// An exact number: as text (VARCHAR of up to 1,024 characters) from
// Firebird 4 and later, else with the parameter's scale and precision, or
// the variable's when the parameter has no scale. An INT128 or DECFLOAT of
// the database comes in its own form.
void* SizeExactNumber(const TParamWrite& w) {
  if (IsWideNumber(w.Param)) return w.Data;
  TZQNParamDesc& param = w.Param;
  TSQLVARAccessor& var = w.Var;
  if (ZQNParamDescs::IsFirebird4OrLater(&w.Connection)) {
    var.SetSQLType(449);
    var.SetSQLLen(std::min(1024 * (w.Connection.GetUseUnicode() ? BytesPerChar(w.Connection) : 1),
                           param.GetItemSize() - 2));
    return w.Data;
  }
  if (param.GetScale() != 0) {
    var.SetSQLScale(-param.GetScale());
    var.SetSQLPrecision(param.GetPrecision());
  } else {
    param.SetScale(-var.GetSQLScale());
    param.SetPrecision(var.GetSQLPrecision());
  }
  // A BIGINT of that scale, whatever the variable was before (a text the
  // server described, or a text of an earlier execution): the parameter's
  // row holds the 8 bytes alone.
  var.SetSQLType(581);
  var.SetSQLLen(8);
  return w.Data;
}

// Bytes: the parameter's size, at most ZQNParamDescs::MaxVarLength.
void* SizeBytes(const TParamWrite& w) {
  if (w.Param.GetSize() > 0) w.Var.SetSQLLen(ZQNParamDescs::OutputVarLength(w.Param.GetSize(), 1));
  return w.Data;
}

// A blob the value holds returns its ID into its own cell; without one the
// client writes the ID into the parameter's own row and the output's reader
// makes the blob from it.
void* ReturnBlob(const TParamWrite& w) {
  auto* blob = dynamic_cast<TZQNBlob*>(SharedObjectOf(w.Value));
  if (blob == nullptr) return w.Data;
  w.Var.SetSQLSubType(blob->GetSubType());
  return blob->GetIDPtr();
}

// An array likewise.
void* ReturnArray(const TParamWrite& w) {
  auto* array = dynamic_cast<TCustomZQNArray*>(SharedObjectOf(w.Value));
  if (array == nullptr) return w.Data;
  w.Var.SetSQLScale(array->GetScale());
  return TZQNArrayUtils::GetArrayIDPtr(*array);
}

// ---- The table ----

constexpr std::array<TParamKindWriters, KindCount> MakeWriters() {
  std::array<TParamKindWriters, KindCount> t{};
  for (TParamKindWriters& entry : t) entry = {&KeepData, &KeepData};
  t[dtString] = t[dtFixedString] = {&WriteText, &SizeString};
  t[dtWideString] = t[dtFixedWideString] = t[dtGuid] = {&WriteText, &SizeWideString};
  t[dtInt8] = t[dtInt16] = t[dtUInt8] = t[dtBool] = {&WriteSmallInt, &KeepData};
  t[dtInt32] = t[dtUInt16] = {&WriteInt32, &KeepData};
  t[dtInt64] = t[dtUInt32] = t[dtUInt64] = {&WriteInt64, &KeepData};
  t[dtSingle] = {&WriteSingle, &KeepData};
  t[dtFloat] = {&WriteDouble, &KeepData};
  t[dtFMTBCD] = {&WriteExactNumber, &SizeExactNumber};
  t[dtCurrency] = t[dtBCD] = {&WriteCurrency, &KeepData};
  t[dtDate] = {&WriteDate, &KeepData};
  t[dtTime] = {&WriteTime, &KeepData};
  t[dtDateTime] = t[dtSQLTimeStamp] = {&WriteTimeStamp, &KeepData};
  t[dtBytes] = t[dtVarBytes] = {&WriteBytes, &SizeBytes};
  t[dtBlob] = t[dtMemo] = t[dtWideMemo] = {&WriteBlob, &ReturnBlob};
  t[dtArray] = {&WriteArray, &ReturnArray};
  return t;
}

}  // namespace

constexpr std::array<TParamKindWriters, KindCount> KindWriters = MakeWriters();

void* WriteBooleanOfNumber(const TParamWrite& w) {
  const double number = w.Value.AsDouble();
  if (number != 0 && number != 1)
    throw EZQNError(-802, 335544321, "Value of parameter " + ParamLabel(w) + " is no Boolean: a number for it is 0 or 1",
                    "arithmetic exception, numeric overflow, or string truncation", "22003");
  auto* bytes = static_cast<Byte*>(w.Data);
  bytes[0] = number == 1 ? 1 : 0;
  bytes[1] = 0;
  return w.Data;
}

void* WriteGuid(const TParamWrite& w) {
  std::string text = w.Value.AsString();
  if (!text.empty() && text[0] == '{') text = text.substr(1, 36);
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  auto* bytes = static_cast<Byte*>(w.Data);
  std::memset(bytes, 0, 16);
  for (int i = 0; i < 16 && 2 * i + 1 < static_cast<int>(text.size()); ++i) {
    const int hi = ::HexText::Value(text[static_cast<std::size_t>(2 * i)]);
    const int lo = ::HexText::Value(text[static_cast<std::size_t>(2 * i + 1)]);
    if (hi < 0 || lo < 0) break;
    bytes[i] = static_cast<Byte>(hi * 16 + lo);
  }
  w.Var.SetSQLLen(16);
  return w.Data;
}

bool TimeZoneObjectData(const Variant& value, bool input, void* data, void*& address) {
  auto* obj = dynamic_cast<TZQNTimeStampTZ*>(SharedObjectOf(value));
  if (obj == nullptr) return false;
  address = !obj->IsNull() ? obj->GetValuePtr() : input ? nullptr : data;
  return true;
}

}  // namespace ZQNParamWriters
