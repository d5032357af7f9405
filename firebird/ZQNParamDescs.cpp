// Parameters of a Firebird command: value buffers, indicators, value
// objects.
#include "firebird/ZQNParamDescs.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "access/JWCommand.h"
#include "access/RNConsts.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNSQLDA.h"
#include "firebird/ZQNTimeZoneValues.h"
#include "memdata/SharedObject.h"
#include "rtl/Exceptions.h"

namespace ZQNParamDescs {

bool IsFirebird4OrLater(TGDSConnection* connection) {
  return connection != nullptr && connection->GetConnected() && connection->IsFirebirdServer() &&
         connection->GetMajorServerVersion() >= 4;
}

int OutputVarLength(std::int64_t count, int width) {
  if (count <= 0 || width <= 0) return 0;
  // count is at most an int's range and width at most 4: no overflow.
  return static_cast<int>(std::min<std::int64_t>(count * width, MaxVarLength));
}

int OutputCharWidth(TGDSConnection& connection, int charsetID) {
  const int place = charsetID >= 0 ? connection.GetCharsetBytesPerChar(charsetID, std::string()) : 1;
  return std::max({1, static_cast<int>(connection.GetCharLength()), place});
}

}  // namespace ZQNParamDescs

namespace {

bool IsTimeZoneKind(TDataType t) { return t >= dtTimeTZEx && t <= dtTimeStampTZ; }

bool IsOutputDirection(TParamDirection d) { return d == pdOutput || d == pdInputOutput || d == pdResult; }

// Only the server writes the parameter's place (no value goes in): its
// variable is sized by the output writers of ZQNParamWriters.
bool IsOutputOnly(TParamDirection d) { return d == pdOutput || d == pdResult; }

class TZQNParamDescClass : public TParamDescClass {
 public:
  std::unique_ptr<TParamDesc> Create() const override { return std::make_unique<TZQNParamDesc>(); }
};

}  // namespace

const TParamDescClass& TZQNParamDesc::Class() {
  static const TZQNParamDescClass instance;
  return instance;
}

TZQNParamDesc::~TZQNParamDesc() { FreeParamBuffer(); }

TGDSConnection* TZQNParamDesc::GetGDSConnection() const {
  return Owner ? QsFunctions::CastTo<TGDSConnection>(Owner->GetConnection()) : nullptr;
}

TDataType TZQNParamDesc::GetTimeZoneKind() const {
  if (IsTimeZoneKind(DataType)) return DataType;
  if (IsTimeZoneKind(SubDataType)) return SubDataType;
  return 0;
}

void TZQNParamDesc::FreeBuffer() {
  if (OwnsValueArray) {
    OwnsValueArray = false;
  }
  TParamDesc::FreeBuffer();
}

bool TZQNParamDesc::GetItemNull(int index) {
  if (GetTimeZoneKind() != 0) {
    TSharedObject* obj = IsArray() ? GetItemObject(index) : Object.Get();
    if (obj != nullptr) return static_cast<TZQNTimeStampTZ*>(obj)->IsNull();
  }
  return TParamDesc::GetItemNull(index);
}

void TZQNParamDesc::SetItemNull(int index, bool value) {
  if (GetTimeZoneKind() != 0) {
    TSharedObject* obj = IsArray() ? GetItemObject(index) : Object.Get();
    if (obj != nullptr) {
      static_cast<TZQNTimeStampTZ*>(obj)->SetIsNull(value);
      return;
    }
  }
  TParamDesc::SetItemNull(index, value);
}

namespace {

// The bytes of value's narrow text: a text value read in place, any other
// kind through the copy AsString makes.
std::size_t NarrowSize(const Variant& value) {
  const std::string* text = value.StrRef();
  return text != nullptr ? text->size() : value.AsString().size();
}

}  // namespace

void TZQNParamDesc::SetValue(const Variant& value) {
  if (!value.IsArray() && HasEncryption() && (DataType == dtFixedString || DataType == dtFixedWideString)) {
    Variant converted;
    EncryptValue(converted, DataType == dtFixedString ? dtString : dtWideString, value);
    Value = converted;
    IsNull = converted.IsEmpty() || converted.IsNull();
    return;
  }
  TParamDesc::SetValue(value);
  FollowValue(value);
  if (DataType == dtUnknown && value.VarType() == varInt64) SetDataType(dtInt64);
}

void TZQNParamDesc::TakeValue(Variant&& value) {
  if (HasEncryption() || value.IsArray()) return SetValue(value);
  FollowValue(value);
  const bool wholeInt64 = value.VarType() == varInt64;
  TParamDesc::TakeValue(std::move(value));
  if (DataType == dtUnknown && wholeInt64) SetDataType(dtInt64);
}

void TZQNParamDesc::FollowValue(const Variant& value) {
  if (!HasEncryption() && !value.IsEmpty() && !value.IsNull() && !value.IsArray()) {
    switch (DataType) {
      case dtString:
      case dtFixedString:
        Size = static_cast<int>(NarrowSize(value));
        break;
      case dtWideString:
      case dtFixedWideString: {
        const WideString* text = value.WideRef();
        Size = static_cast<int>(text != nullptr ? text->size() : value.AsWideString().size());
        break;
      }
      default:
        break;
    }
  }
  if ((DataType == dtBytes || DataType == dtVarBytes) && !value.IsEmpty() && !value.IsNull())
    Size = static_cast<int>(value.IsByteArray() ? value.ByteCount() : NarrowSize(value));
}

bool TZQNParamDesc::IsObjectDataType() const { return DataType == dtArray || TParamDesc::IsObjectDataType(); }

RefPtr<TSharedObject> TZQNParamDesc::NewValueObject() {
  if (DataType == dtArray) return MakeRef<TCustomZQNArray>(static_cast<TGDSConnection*>(nullptr), nullptr);
  if (TDataType kind = GetTimeZoneKind()) return MakeRef<TZQNTimeStampTZ>(GetGDSConnection(), kind);
  return MakeRef<TZQNBlob>(nullptr, nullptr, DataType == dtWideMemo);
}

void TZQNParamDesc::CreateObject() {
  // Only object kinds (TParamDesc::CreateObject makes nothing for others)
  // and the time-zone kinds hold objects.
  if (!IsObjectDataType() && GetTimeZoneKind() == 0) return;
  if (ArraySize < 2) {
    if (!Object) {
      Object = NewValueObject();
      SetObject(Object.Get());
    }
    return;
  }
  for (int row = 0; row < ArraySize; ++row) {
    if (GetItemObject(row) == nullptr) {
      // The row takes its own reference; the holder's goes with it.
      const RefPtr<TSharedObject> obj = NewValueObject();
      SetItemObject(row, obj.Get());
    }
  }
}

void TZQNParamDesc::AllocValueArray() {
  if (ArraySize < 2) return;
  SetValueArray(std::vector<Variant>(static_cast<std::size_t>(ArraySize)));
  OwnsValueArray = true;
}

const Byte* TZQNParamDesc::GetBytesPtr(const Variant& value, std::size_t& count) {
  count = 0;
  if (value.IsEmpty() || value.IsNull()) return nullptr;
  if (value.IsByteArray()) {
    count = value.ByteCount();
    return value.ByteData();
  }
  throw Exception("Unknown value type");
}

int TZQNParamDesc::ComputeItemSize(TSQLVARAccessor& var) {
  TGDSConnection* connection = GetGDSConnection();
  // The connection's settings are read only by the types they size.
  auto useUnicode = [connection] { return connection != nullptr && connection->GetUseUnicode(); };
  auto bpc = [connection] { return connection != nullptr ? std::max<int>(1, connection->GetCharLength()) : 1; };
  auto outputWidth = [connection, this] {
    return connection != nullptr ? ZQNParamDescs::OutputCharWidth(*connection, TextCharsetID) : 1;
  };

  const bool stringKind = DataType == dtString || DataType == dtFixedString || DataType == dtWideString ||
                          DataType == dtFixedWideString || DataType == dtBytes || DataType == dtVarBytes;
  if (IsOutputDirection(ParamType) && stringKind) {
    const int maxSize = connection != nullptr ? GetMaxStringSize(connection) : 0;
    if (Size == 0 || Size == maxSize) Size = var.GetSQLLen();
  }
  if (DataType == dtGuid && (Size == 0 || (connection != nullptr && Size == GetMaxStringSize(connection))))
    Size = IsOutputDirection(ParamType) ? var.GetSQLLen() : 16;

  if (DataType == dtFMTBCD || DataType == dtFloat) {
    if (DBType == zqnInt128 || DBType == zqnDecFloat34) return 16;
    if (DBType == zqnDecFloat16) return 8;
  }
  switch (GetTimeZoneKind()) {
    case dtTimeTZEx:
    case dtTimeTZ: return 8;
    case dtTimeStampTZEx:
    case dtTimeStampTZ: return 12;
    default: break;
  }
  // An output's text or bytes take what its variable asks for (the output
  // writers of ZQNParamWriters size it so), its length word and a NUL: the
  // parameter's characters at the place's width
  // (ZQNParamDescs::OutputCharWidth), at most ZQNParamDescs::MaxVarLength
  // bytes however large the size.
  if (IsOutputOnly(ParamType)) {
    switch (DataType) {
      case dtString:
      case dtFixedString: return ZQNParamDescs::OutputVarLength(Size, outputWidth()) + 3;
      case dtWideString:
      case dtFixedWideString: return ZQNParamDescs::OutputVarLength(Size, outputWidth()) + 4;
      case dtBytes:
      case dtVarBytes: return ZQNParamDescs::OutputVarLength(Size, 1) + 2;
      case dtGuid: return ZQNParamDescs::OutputVarLength(Size, useUnicode() ? outputWidth() : 1) + 2;
      default: break;
    }
  }
  // An input's text and bytes (an input-output's too: its value goes in)
  // are sized in 64 bits: a declared size may be anything up to 2^31 - 1
  // characters. The value never passes the MaxInRowBytes of the variable's
  // length (its writers refuse a longer one), so a larger declared size is
  // sized for that much; a size no item can have is refused
  // (std::length_error) before anything is allocated.
  auto sized = [&](std::int64_t bytes, int extra) {
    if (stringKind) bytes = std::min<std::int64_t>(bytes, MaxInRowBytes);
    const std::int64_t total = bytes + extra;
    if (total > std::numeric_limits<int>::max())
      throw std::length_error("Parameter " + GetName() + " is larger than a message can hold");
    return static_cast<int>(total);
  };
  const std::int64_t size = Size;
  switch (DataType) {
    case dtUnknown: return 0;
    // A text takes up to bpc bytes a character whatever Use Unicode says:
    // an input as the UTF-8 form its writer writes; a wide text never more
    // than 4.
    case dtString:
    case dtFixedString: return sized(size * bpc(), 3);
    case dtWideString:
    case dtFixedWideString: return sized(useUnicode() ? size * bpc() : size * std::max(bpc(), 4), 4);
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtBool: return 2;
    case dtInt32:
    case dtUInt16:
    case dtSingle: return 4;
    case dtInt64:
    case dtUInt32:
    case dtUInt64:
    case dtFloat:
    case dtCurrency:
    case dtBCD: return 8;
    case dtFMTBCD:
      return ZQNParamDescs::IsFirebird4OrLater(connection) ? (useUnicode() ? 1024 * bpc() : 1024) + 3 : 8;
    // Dialects 1 and 2 send dates and times as client timestamps (8 bytes).
    case dtDate:
    case dtTime: return connection != nullptr && connection->GetSQLDialect() < 3 ? 8 : 4;
    case dtDateTime:
    case dtSQLTimeStamp: return 8;
    case dtBytes:
    case dtVarBytes: return sized(size, 2);
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtArray: return 8;
    case dtGuid: return sized(IsOutputDirection(ParamType) && useUnicode() ? size * bpc() : size, 2);
    default: throw Exception(RNConsts::sunknowndatatype);
  }
}

void TZQNParamDesc::AllocParamBuffer(int count, TSQLVARAccessor& var) {
  const int rows = std::max(1, count != 0 ? count : ArraySize);
  const int itemSize = ComputeItemSize(var);
  if (Buffer && BufferDataType == DataType && ItemCount == rows && ItemSize == itemSize) return;
  FreeParamBuffer();
  Indicators.assign(static_cast<std::size_t>(rows), -1);
  const std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(itemSize);
  Buffer.reset(new std::uint64_t[(bytes + 7) / 8 + 1]);
  BufferDataType = DataType;
  ItemCount = rows;
  ItemSize = itemSize;
}

void TZQNParamDesc::FreeParamBuffer() {
  Indicators.clear();
  Buffer.reset();
  BufferDataType = 0;
  ItemCount = 0;
  ItemSize = 0;
}

void* TZQNParamDesc::GetItemDataPtr(int row) {
  if (!Buffer) return GetItemPtr(row);
  if (row < 0 || row >= ItemCount) throw ERangeError(RNConsts::sinvalidindex);
  return reinterpret_cast<Byte*>(Buffer.get()) + static_cast<std::size_t>(row) * static_cast<std::size_t>(ItemSize);
}

std::int16_t* TZQNParamDesc::GetItemIndicatorPtr(int row) {
  return &Indicators.at(static_cast<std::size_t>(row));
}

void TZQNParamDesc::SetItemIndicator(int row, bool isNull) { *GetItemIndicatorPtr(row) = isNull ? -1 : 0; }
