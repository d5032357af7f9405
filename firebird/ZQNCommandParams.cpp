// TGDSCommand's parameter values: the items of an execution (one per
// parameter, or per parameter and row of a batch block), the descriptor
// areas' variables set from them, each value written into the input
// message in the client's form, and the output parameters read back from
// the output message after an execution (each by its SQL type's reader,
// ZQNSQLTypes::SQLTypeEntry).
//
// Guarantees: an input item never indexes past its area; a value that
// cannot be converted raises before anything reaches the server; text
// sent as a blob is a text blob in its character set
// (ZQNSQLTypes::TextBlobCharset).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

#include "access/RNConsts.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNParser.h"
#include "firebird/ZQNSQLTypes.h"
#include "firebird/ZQNShared.h"
#include "firebird/ZQNTimeZoneValues.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/JWTimeStamp.h"
#include "memdata/SharedObject.h"
#include "rtl/Bcd.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/Guid.h"
#include "rtl/HexText.h"

using ZQNSQLTypes::TextBlobCharset;

namespace {

// Whether value is a text (narrow or wide) with no characters; read in
// place, without the copy AsString makes.
bool IsEmptyText(const Variant& value) {
  if (const std::string* text = value.StrRef()) return text->empty();
  if (const WideString* text = value.WideRef()) return text->empty();
  return false;
}

bool IsInputDirection(TParamDirection d) { return d == pdUnknown || d == pdInput || d == pdInputOutput; }

bool IsStringKind(TDataType t) {
  return t == dtString || t == dtWideString || t == dtFixedString || t == dtFixedWideString || t == dtBytes ||
         t == dtVarBytes;
}

// The shared object a value refers to, or null for any other value.
TSharedObject* ObjectOf(const Variant& value) {
  return value.VarType() == VarSharedObject() ? TSharedObject::FromVariant(value) : nullptr;
}

bool IsBlobKind(TDataType t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }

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

// Digits of a BCD from the first to the last significant one.
int BcdSignificantDigits(const TBcd& bcd) {
  int first = -1;
  for (int k = 0; k < bcd.Precision; ++k)
    if (bcd.Digit(k) != 0) {
      first = k;
      break;
    }
  if (first < 0) return 0;
  return bcd.Precision - first;
}

TBcd ValueAsBcd(const Variant& value) {
  if (value.IsStr()) return StrToBcd(TrimStr(value.AsString()));
  return value.AsBcd();
}

// A text or SQL timestamp value as a date-time (fractions to the server's
// 1/10,000 s, truncated); any other value converted.
// A whole-second date-time moved on by units of 1/10,000 s (away from
// 1899-12-30 for the negative convention of earlier dates).
TDateTime AddTimeUnits(TDateTime whole, std::uint32_t units) {
  const double fraction = static_cast<double>(units) / static_cast<double>(TimeUnitsPerDay);
  return whole < 0 ? whole - fraction : whole + fraction;
}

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

}  // namespace

// ---- Parameter values ----

void TGDSCommand::ParamItems(std::vector<TParamItem>& items) {
  items.clear();
  TGDSCommand* owner = BatchOwner;
  if (owner != nullptr && owner->GetBatchCommand() == this && owner->GetParamsInfo().Count() > 0) {
    TRNParamsInfo& positions = owner->GetParamsInfo();
    const int p = positions.Count();
    items.reserve(static_cast<std::size_t>(p) * static_cast<std::size_t>(std::max(BatchIters, 1)));
    // The positions' items of the first row, then the same for every
    // further row of the block.
    for (int i = 0; i < p && BatchIters > 0; ++i) {
      auto* param = static_cast<TZQNParamDesc*>(positions.GetItem(i)->ParamRef);
      if (param == nullptr) continue;
      items.push_back({param, IsInputDirection(param->GetParamType()), BatchOffset, 0});
    }
    const std::size_t perRow = items.size();
    for (int row = 1; row < BatchIters; ++row)
      for (std::size_t k = 0; k < perRow; ++k) {
        TParamItem item = items[k];
        item.ValueRow = row + BatchOffset;
        item.BufferRow = row;
        items.push_back(item);
      }
    return;
  }
  items.reserve(static_cast<std::size_t>(Params.Count()));
  for (int i = 0; i < Params.Count(); ++i) {
    TZQNParamDesc* param = ParamAt(i);
    items.push_back({param, IsInputDirection(param->GetParamType()), param->GetArraySize() > 1 ? BatchOffset : 0, 0});
  }
}

void TGDSCommand::DescribeParams() {
  std::vector<TParamItem>& items = ExecItems;
  ParamItems(items);
  int inCount = 0;
  int unbound = 0;
  bool needDescribe = false;
  // Read from the connection for the first output item only: inputs never
  // need it.
  int maxString = -1;
  for (const TParamItem& item : items) {
    const TZQNParamDesc& param = *item.Param;
    if (item.Input) {
      ++inCount;
      if (!param.GetIsBound()) ++unbound;
      continue;
    }
    if (maxString < 0) maxString = TParamDesc::GetMaxStringSize(GDSConnection);
    const TDataType t = param.GetDataType();
    if (t == dtUnknown || (IsStringKind(t) && (param.GetSize() == 0 || param.GetSize() == maxString)) ||
        (t == dtFMTBCD && param.GetScale() == 0))
      needDescribe = true;
  }
  const int outCount = static_cast<int>(items.size()) - inCount;
  // Output parameters that need not match the statement's outputs take
  // their area from its description (UpdateParamDescs adds a parameter for
  // each output they leave over).
  if (FitOutputArea && outCount > 0 && StatementType == ZQNStmtType::ExecProcedure) needDescribe = true;
  AllocSQLDAs(inCount - unbound, outCount);
  if (needDescribe) UpdateParamDescs(false, inCount);

  // Bound input items take the input variables in order and output items
  // the output variables: no item ever indexes past its area.
  int inVar = 0;
  int outVar = 0;
  // The description may have added output parameters to the list.
  if (needDescribe) ParamItems(items);
  static const Variant nullValue = Variant::Null();
  for (const TParamItem& item : items) {
    TZQNParamDesc& param = *item.Param;
    if (!param.GetIsBound()) continue;
    TSQLDA& area = item.Input ? *InSQLDA : *OutSQLDA;
    const int index = item.Input ? inVar++ : outVar++;
    if (index >= area.VarCount())
      RaiseError(FormatStr("The statement has no place for parameter %s", param.GetName().c_str()));
    TSQLVARAccessor& var = area.Vars(index);
    // An input's buffer holds every row of the block: its first row's item
    // sizes it (a later row's call would find it fitting).
    if (!item.Input || item.BufferRow == 0) param.AllocParamBuffer(BatchIters, var);
    bool isNull = param.GetItemNull(item.ValueRow);
    const Variant& value = param.GetArraySize() > 1 || param.GetDataType() != dtUnknown || !isNull
                               ? *param.GetItemPtr(item.ValueRow)
                               : nullValue;
    if (!isNull && IsEmptyText(value) &&
        ((param.DBType >= zqnBoolean && param.DBType <= zqnTimeStamp) ||
         (param.DBType >= zqnInt128 && param.DBType <= zqnDecFloat34)))
      isNull = true;
    param.SetItemIndicator(item.BufferRow, isNull);
    void* data = param.GetItemDataPtr(item.BufferRow);
    void* address = data;
    if (item.Input && isNull) {
      if (IsStringKind(param.GetDataType()) || param.GetDataType() == dtGuid) var.SetSQLLen(0);
    } else {
      address = WriteParamValue(param, value, data, var);
    }
    var.SetSQLInd(param.GetItemIndicatorPtr(item.BufferRow));
    var.SetSQLPrecision(0);
    SetVarType(param, var, item.Input, isNull);
    var.SetSQLData(address);
  }
}

void TGDSCommand::SetVarType(TZQNParamDesc& param, TSQLVARAccessor& var, bool input, bool isNull) {
  auto set = [&](int type, int len = -1, int scale = std::numeric_limits<int>::min()) {
    var.SetSQLType(type);
    if (len >= 0) var.SetSQLLen(len);
    if (scale != std::numeric_limits<int>::min()) var.SetSQLScale(scale);
  };
  switch (param.GetTimeZoneKind()) {
    case dtTimeTZ: set(32757, 8); return;
    case dtTimeStampTZ: set(32755, 12); return;
    case dtTimeTZEx: set(32751, 8); return;
    case dtTimeStampTZEx: set(32749, 12); return;
    default: break;
  }
  if (param.DBType == zqnInt128) return set(32753, 16);
  if (param.DBType == zqnDecFloat16) return set(32761, 8);
  if (param.DBType == zqnDecFloat34) return set(32763, 16);
  switch (param.GetDataType()) {
    case dtUnknown:
      if (input && isNull) return set(453);
      throw Exception(FormatStr("Unknown data type of parameter %s", param.GetName().c_str()));
    case dtString: return set(input ? 453 : 449);
    case dtFixedString:
    case dtBytes:
    case dtFixedWideString:
    case dtGuid: return set(453);
    case dtWideString: return set(param.GetParamType() == pdOutput ? 449 : 453);
    case dtVarBytes: return set(449);
    case dtInt8:
    case dtInt16:
    case dtUInt8: return set(501, 2, 0);
    case dtInt32:
    case dtUInt16: return set(497, 4, 0);
    case dtInt64:
    case dtUInt32:
    case dtUInt64: return set(581, 8, 0);
    case dtSingle: return set(483, 4, 0);
    case dtFloat: return set(481, 8, 0);
    case dtCurrency:
    case dtBCD: return set(581, 8, -4);
    case dtFMTBCD:
      if (var.GetSQLType() == ZQNSQLType::SQL_VARYING || var.GetSQLType() == ZQNSQLType::SQL_TEXT)
        return set(input ? 453 : 449);  // WriteParamValue chose text
      return set(581, 8);
    case dtDate: return set(GDSConnection->GetSQLDialect() < 3 ? 511 : 571, GDSConnection->GetSQLDialect() < 3 ? 8 : 4);
    case dtTime: return set(GDSConnection->GetSQLDialect() < 3 ? 511 : 561, GDSConnection->GetSQLDialect() < 3 ? 8 : 4);
    case dtDateTime:
    case dtSQLTimeStamp: return set(511, 8);
    case dtBool: {
      const std::int64_t client = GDSConnection->GetGDS()->GetClientVersion().Version;
      if (client >= 70000) return set(591, 2, 0);
      if (GDSConnection->IsFirebirdServer() && client >= 30000 &&
          (param.GetSubDataType() == dtBool || param.GetSubDataType() == 0))
        return set(32765, 1, 0);
      return set(501, 2, 0);
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: return set(521, 8, 0);
    case dtArray: return set(541, 8);
    default: return;
  }
}

void TGDSCommand::WriteTextValue(TZQNParamDesc& param, const std::string& utf8, void* data, TSQLVARAccessor& var) {
  if (utf8.size() > static_cast<std::size_t>(param.GetItemSize()) || utf8.size() > 65535)
    RaiseError(FormatStr("Value of parameter %s is longer than the parameter's size", param.GetName().c_str()));
  if (!utf8.empty()) std::memcpy(data, utf8.data(), utf8.size());
  var.SetSQLLen(static_cast<int>(utf8.size()));
}

void TGDSCommand::WriteBcdValue(TZQNParamDesc& param, const Variant& value, void* data, TSQLVARAccessor& var) {
  TBcd bcd = ValueAsBcd(value);
  std::int64_t unscaled = 0;
  bool fits = BcdSignificantDigits(bcd) < 19 && BcdUnscaledInt64(bcd, unscaled);
  // More digits than 18 only through its fraction: the fraction is rounded
  // (half away from zero) to the places that fit, as the server rounds a
  // value with more places than its column keeps; 18 digits hold every
  // place an exact column of Firebird 3 can declare beside that integer
  // part.
  const int integerDigits = fits ? 0 : BcdPrecision(bcd);
  if (!fits && integerDigits <= 18 && bcd.Places() > 18 - integerDigits) {
    const int places = 18 - integerDigits;
    TBcd rounded;
    if (NormalizeBcd(bcd, rounded, 19, places)) {
      bcd = rounded;
      fits = BcdSignificantDigits(bcd) < 19 && BcdUnscaledInt64(bcd, unscaled);
    }
  }
  if (fits) {
    var.SetSQLScale(-bcd.Places());
    std::memcpy(data, &unscaled, sizeof unscaled);
    var.SetSQLLen(8);
    var.SetSQLType(581);
    return;
  }
  if (!IsFirebird4OrLater()) {
    // A value out of the parameter's range, as the server reports an
    // arithmetic overflow (SQLCODE -802, isc_arith_except).
    std::string label = param.GetName();
    if (label.empty()) {
      for (int k = 0; k < GetParams().GetCount(); ++k)
        if (GetParams().Items(k) == &param) label = std::to_string(k + 1);
    }
    throw EZQNError(-802, 335544321, "Numeric value of parameter " + label + " does not fit into 18 digits",
                    "arithmetic exception, numeric overflow, or string truncation", "22003");
  }
  // Firebird 4 and later read more than 18 digits from text.
  var.SetSQLType(453);
  WriteTextValue(param, BcdToStr(bcd), data, var);
}

void TGDSCommand::WriteTimeValue(TZQNParamDesc& param, const Variant& value, void* data) {
  const TDateTime dt = ValueAsDateTime(value);
  if (param.GetTimeZoneKind() != 0) {
    TZQNTimeStampTZ encoder(GDSConnection, param.GetTimeZoneKind());
    encoder.SetDateTime(dt);
    if (encoder.IsNull()) RaiseError(FormatStr("Time zone value of parameter %s cannot be encoded", param.GetName().c_str()));
    std::memcpy(data, encoder.GetValuePtr(), static_cast<std::size_t>(encoder.GetValueSize()));
    return;
  }
  if (GDSConnection->GetSQLDialect() < 3)
    ZQNShared::DateTimeToISCTimeStamp(dt, *static_cast<ISC_TIMESTAMP*>(data));
  else
    ZQNShared::DateTimeToISCTime(dt, *static_cast<ISC_TIME*>(data));
}

void TGDSCommand::WriteTimeStampValue(TZQNParamDesc& param, const Variant& value, void* data) {
  if (param.GetTimeZoneKind() != 0) {
    WriteTimeValue(param, value, data);
    return;
  }
  // A plain SQL timestamp goes straight into the client's form.
  if (value.VarType() == JWTimeStamp::VarSQLTimeStamp() &&
      ZQNShared::PlainSQLTimeStampToISCTimeStamp(JWTimeStamp::VarToSQLTimeStamp(value),
                                                 *static_cast<ISC_TIMESTAMP*>(data)))
    return;
  ZQNShared::DateTimeToISCTimeStamp(ValueAsDateTime(value), *static_cast<ISC_TIMESTAMP*>(data));
}

void* TGDSCommand::WriteParamValue(TZQNParamDesc& param, const Variant& value, void* data, TSQLVARAccessor& var) {
  const bool input = IsInputDirection(param.GetParamType());
  const bool useUnicode = GDSConnection->GetUseUnicode();
  const int bpc = std::max<int>(1, GDSConnection->GetCharLength());
  const TDataType type = param.GetDataType();

  if (param.GetTimeZoneKind() != 0) {
    if (auto* obj = dynamic_cast<TZQNTimeStampTZ*>(ObjectOf(value))) {
      if (!obj->IsNull()) return obj->GetValuePtr();
      return input ? nullptr : data;
    }
  }
  if (input && (type == dtGuid || param.GetSubDataType() == dtGuid)) {
    std::string text = value.AsString();
    if (!text.empty() && text[0] == '{') text = text.substr(1, 36);
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    auto* bytes = static_cast<Byte*>(data);
    std::memset(bytes, 0, 16);
    for (int i = 0; i < 16 && 2 * i + 1 < static_cast<int>(text.size()); ++i) {
      const int hi = ::HexText::Value(text[static_cast<std::size_t>(2 * i)]);
      const int lo = ::HexText::Value(text[static_cast<std::size_t>(2 * i + 1)]);
      if (hi < 0 || lo < 0) break;
      bytes[i] = static_cast<Byte>(hi * 16 + lo);
    }
    var.SetSQLLen(16);
    return data;
  }
  switch (type) {
    case dtString:
    case dtFixedString:
      // An output's size counts characters, and the server sends each in
      // up to bpc bytes of the connection's character set, Use Unicode or
      // not (AllocParamBuffer makes room for them).
      if (!input) {
        if (param.GetSize() > 0) var.SetSQLLen(param.GetSize() * bpc);
      } else if (const std::string* text = value.StrRef()) {
        WriteTextValue(param, *text, data, var);
      } else {
        WriteTextValue(param, value.AsString(), data, var);
      }
      return data;
    case dtWideString:
    case dtFixedWideString:
    case dtGuid:
      if (!input) {
        if (param.GetSize() > 0) var.SetSQLLen(useUnicode || type != dtGuid ? param.GetSize() * bpc : param.GetSize());
      } else {
        if (const std::string* text = value.StrRef())
          WriteTextValue(param, *text, data, var);
        else
          WriteTextValue(param, QsFunctions::Utf8Encode(value.AsWideString()), data, var);
      }
      return data;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtBool:
      if (input) {
        auto* bytes = static_cast<Byte*>(data);
        if (type == dtBool || value.VarType() == varBoolean) {
          bytes[0] = value.AsBoolean() ? 1 : 0;
          bytes[1] = 0;
        } else {
          const auto v = static_cast<std::int16_t>(value.AsInteger());
          std::memcpy(data, &v, sizeof v);
        }
      }
      return data;
    case dtInt32:
    case dtUInt16:
      if (input) {
        const std::int32_t v = value.AsInteger();
        std::memcpy(data, &v, sizeof v);
      }
      return data;
    case dtInt64:
    case dtUInt32:
    case dtUInt64:
      if (input) {
        const std::int64_t v = value.AsInt64();
        std::memcpy(data, &v, sizeof v);
      }
      return data;
    case dtSingle:
      if (input) {
        const float v = static_cast<float>(value.AsDouble());
        std::memcpy(data, &v, sizeof v);
      }
      return data;
    case dtFloat:
    case dtFMTBCD:
      if (param.DBType == zqnInt128 || param.DBType == zqnDecFloat16 || param.DBType == zqnDecFloat34) {
        if (input) {
          const std::string text = type == dtFloat ? FloatToStr(value.AsDouble()) : BcdToStr(ValueAsBcd(value));
          TOOApi* api = GDSConnection->GetGDS()->GetOOApi();
          if (api == nullptr) RaiseError(RNConsts::sunknowndatatype);
          if (param.DBType == zqnInt128)
            api->StringToInt128(-param.GetScale(), text, data);
          else
            api->StringToDecFloat(param.DBType == zqnDecFloat16 ? TOOApi::SQL_DEC16 : TOOApi::SQL_DEC34, text, data);
        }
        return data;
      }
      if (type == dtFloat) {
        if (input) {
          const double v = value.AsDouble();
          std::memcpy(data, &v, sizeof v);
        }
        return data;
      }
      if (!input) {
        if (IsFirebird4OrLater()) {
          var.SetSQLType(449);
          var.SetSQLLen(std::min(1024 * (useUnicode ? bpc : 1), param.GetItemSize() - 2));
        } else if (param.GetScale() != 0) {
          var.SetSQLScale(-param.GetScale());
          var.SetSQLPrecision(param.GetPrecision());
        } else {
          param.SetScale(-var.GetSQLScale());
          param.SetPrecision(var.GetSQLPrecision());
        }
        return data;
      }
      WriteBcdValue(param, value, data, var);
      return data;
    case dtCurrency:
    case dtBCD:
      if (input) {
        const std::int64_t v = value.AsCurrency().Raw;
        std::memcpy(data, &v, sizeof v);
      }
      return data;
    case dtDate:
      if (input) {
        const TDateTime dt = ValueAsDateTime(value);
        if (GDSConnection->GetSQLDialect() < 3)
          ZQNShared::DateTimeToISCTimeStamp(dt, *static_cast<ISC_TIMESTAMP*>(data));
        else
          ZQNShared::DateTimeToISCDate(dt, *static_cast<ISC_DATE*>(data));
      }
      return data;
    case dtTime:
      if (input) WriteTimeValue(param, value, data);
      return data;
    case dtDateTime:
    case dtSQLTimeStamp:
      if (input) WriteTimeStampValue(param, value, data);
      return data;
    case dtBytes:
    case dtVarBytes: {
      if (!input) {
        if (param.GetSize() > 0) var.SetSQLLen(param.GetSize());
        return data;
      }
      std::size_t count = 0;
      const Byte* bytes = value.IsStr() ? reinterpret_cast<const Byte*>(value.StrRef()->data())
                                        : TZQNParamDesc::GetBytesPtr(value, count);
      if (value.IsStr()) count = value.StrRef()->size();
      std::size_t n = param.GetSize() > 0 ? std::min<std::size_t>(count, static_cast<std::size_t>(param.GetSize())) : 0;
      n = std::min<std::size_t>(n, static_cast<std::size_t>(param.GetItemSize() - 2));
      var.SetSQLLen(static_cast<int>(n));
      auto* target = static_cast<Byte*>(data);
      if (type == dtVarBytes) {
        const auto len = static_cast<std::uint16_t>(n);
        std::memcpy(target, &len, 2);
        target += 2;
      }
      if (n > 0) std::memcpy(target, bytes, n);
      return data;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = dynamic_cast<TZQNBlob*>(ObjectOf(value));
      if (blob == nullptr) {
        if (input) RaiseError(FormatStr("Parameter %s holds no blob object", param.GetName().c_str()));
        // The client writes the returned ID into the parameter's own row;
        // ReadOutValue makes the blob from it.
        return data;
      }
      if (input) {
        blob->SetConnection(GDSConnection);
        blob->SetTransaction(GDSTransaction);
        blob->SetStreamed(BlobStreaming);
        // Text travels as a text blob in its character set, which the
        // server converts to the target column's (a VARCHAR or CHAR
        // column included); a blob without one would be taken byte by
        // byte as binary data.
        if (type != dtBlob) blob->SetTextContent(TextBlobCharset(*GDSConnection, type));
      }
      var.SetSQLSubType(blob->GetSubType());
      return blob->GetIDPtr();
    }
    case dtArray: {
      auto* array = dynamic_cast<TCustomZQNArray*>(ObjectOf(value));
      if (array == nullptr) {
        if (input) RaiseError(FormatStr("Parameter %s holds no array object", param.GetName().c_str()));
        return data;
      }
      if (input) {
        array->SetConnection(GDSConnection);
        array->SetTransaction(GDSTransaction);
      }
      var.SetSQLScale(array->GetScale());
      return TZQNArrayUtils::GetArrayIDPtr(*array);
    }
    default: return data;
  }
}

void TGDSCommand::ReadOutParams() {
  // No output variable: no item has anything to read.
  if (!OutSQLDA || OutSQLDA->GetXSQLDA() == nullptr || OutSQLDA->VarCount() == 0) return;
  int outVar = 0;
  ParamItems(ExecItems);
  for (const TParamItem& item : ExecItems) {
    if (item.Input || !item.Param->GetIsBound()) continue;
    if (outVar >= OutSQLDA->VarCount()) break;
    // A parameter after the statement's last output (prFitOutputArea)
    // got no value: it reads NULL.
    const bool returned = outVar < OutSQLDA->GetSQLD();
    TSQLVARAccessor& var = OutSQLDA->Vars(outVar++);
    TZQNParamDesc& param = *item.Param;
    const bool isNull = !returned || *param.GetItemIndicatorPtr(item.BufferRow) == -1;
    if (param.GetArraySize() > 1) {
      if (isNull) param.SetItemNull(item.ValueRow, true);
    } else {
      param.SetNullFlag(isNull);
    }
    if (isNull) continue;
    ReadOutValue(param, item.ValueRow, var, static_cast<const Byte*>(var.GetSQLData()));
  }
}

void TGDSCommand::ReadOutValue(TZQNParamDesc& param, int row, TSQLVARAccessor& var, const Byte* data) {
  using namespace ZQNSQLType;
  const TDataType type = param.GetDataType();
  Variant* target = param.GetItemPtr(row);
  Variant value = *target;
  const int sqlType = var.GetSQLType();
  const ZQNSQLTypes::TOutValue out{param, row, var, data, *GDSConnection, TrimFixedChar};
  const ZQNSQLTypes::TOutRead read = ZQNSQLTypes::SQLTypeEntry(sqlType).ReadOut(out, value);
  if (read == ZQNSQLTypes::TOutRead::Done) return;
  const bool numericText = read == ZQNSQLTypes::TOutRead::NumericText;
  if (numericText) {
    std::string text;
    bool haveText = false;
    TOOApi* api = GDSConnection->GetGDS()->GetOOApi();
    // The value's SQL type decides, not its database type: a NUMERIC of
    // 19 to 38 digits arrives as a 16-byte INT128 and is read whole.
    if (sqlType == SQL_INT128 && api != nullptr) {
      text = api->Int128ToString(data, var.GetSQLScale());
      haveText = true;
    } else if ((sqlType == SQL_DEC16 || sqlType == SQL_DEC34) && api != nullptr) {
      text = api->DecFloatToString(data, sqlType);
      haveText = true;
    } else if (IsFirebird4OrLater() && type == dtFMTBCD && value.IsStr()) {
      text = value.AsString();
      haveText = true;
    }
    if (haveText) {
      text = TrimStr(text);
      if (type == dtFloat) value = Variant(StrToFloat(text));
      else if (type == dtFMTBCD) value = Variant::FromBcd(StrToBcd(text));
    }
  }
  if (IsBlobKind(type) && (sqlType == SQL_BLOB || sqlType == SQL_QUAD)) {
    auto* blob = dynamic_cast<TZQNBlob*>(ObjectOf(value));
    if (blob == nullptr) {
      const RefPtr<TSharedObject> created = param.NewValueObject();
      blob = static_cast<TZQNBlob*>(created.Get());
      blob->SetID(*reinterpret_cast<const ISC_QUAD*>(data));
      param.SetItemObject(param.GetArraySize() > 1 ? row : 0, blob);
    }
    blob->SetConnection(GDSConnection);
    blob->SetTransaction(GDSTransaction);
    blob->SetCached(BlobCache);
    blob->SetStreamed(BlobStreaming);
    blob->CloseBlob();
    if (blob->GetCached()) blob->ReadSegments();
    return;
  }
  if (type == dtArray && sqlType == SQL_ARRAY) {
    ReadOutArray(param, row, var, value, data);
    return;
  }
  *target = value;
}

void TGDSCommand::ReadOutArray(TZQNParamDesc& param, int row, TSQLVARAccessor& var, const Variant& value,
                               const Byte* data) {
  // The server's ID (data may be the array's own ID cell, which the client
  // wrote into; links set below would clear it).
  const ISC_QUAD id = *reinterpret_cast<const ISC_QUAD*>(data);
  auto* array = dynamic_cast<TCustomZQNArray*>(ObjectOf(value));
  if (array == nullptr) {
    const RefPtr<TCustomZQNArray> created = MakeRef<TCustomZQNArray>(GDSConnection, GDSTransaction);
    param.SetItemObject(param.GetArraySize() > 1 ? row : 0, created.Get());
    array = created.Get();
  }
  array->SetConnection(GDSConnection);
  array->SetTransaction(GDSTransaction);
  array->SetID(id);
  // The column the value comes from names the array for its bounds; an
  // array that cannot be named (an expression) keeps only its ID.
  if (array->GetTableName().empty() && array->GetColumnName().empty() && array->GetDesc() != nullptr) {
    array->SetTableName(var.GetRelName());
    array->SetColumnName(var.GetSQLName());
  }
  if (array->GetTableName().empty() || array->GetColumnName().empty()) return;
  const bool wasCached = array->GetCached();
  array->SetCached(ArrayCache);  // turning the cache on reads the array
  if (wasCached && array->GetCached()) {
    if (array->GetDimensionCount() == 0) array->LookupBounds();
    array->ReadArray();
  }
}
