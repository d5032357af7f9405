// ODBC_BinaryTextConverters: hexadecimal text of binary values. See the
// header.
#include "odbc_firebird/ODBC_BinaryTextConverters.h"

#include <algorithm>

#include "memdata/Blob.h"
#include "odbc_firebird/ODBC_DataTypeMap.h"
#include "rtl/HexText.h"
#include "typemap/DataConverters.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

namespace {

using D = TSQLODBCDataConverters;

// The whole value of a binary source (a raw kind or a blob).
TBytes SourceBytes(const TConvertInfo& ci, TDataType source) {
  if (source == dtBlob) {
    TBlob* blob = TDataConverters::BlobFromSlot(ci.Source);
    return blob != nullptr ? blob->GetAsBytes() : TBytes();
  }
  // RawSource leaves a null pointer when a pointer slot holds null, and that becomes an empty
  // value here, so callers only ever see a byte vector.
  const Byte* data = nullptr;
  std::int32_t length = 0;
  D::RawSource(ci, source, data, length);
  if (data == nullptr || length <= 0) return TBytes();
  return TBytes(data, data + length);
}

// Get: binary source -> hexadecimal text target, from the character at
// SourceOffset (SourceLen := the text's full length).
TConvertStatus BinaryToHex(TConvertInfo& ci, TDataType source, TDataType target) {
  const TBytes bytes = SourceBytes(ci, source);
  // The whole value is turned into digits on each call and the piece is chosen afterwards. The
  // offset counts characters, not bytes: for the bytes 0A FF 3C the text is 0AFF3C, and offset 4
  // continues with 3C.
  const std::string text = ODBC_BinaryTextConverters::HexText(bytes.data(), bytes.size());
  const std::int32_t offset = std::max<std::int32_t>(ci.SourceOffset, 0);
  return TDataConverters::WriteTextPiece(ci, target, text, offset);
}

// Put: text source -> binary target, read as hexadecimal pairs.
TConvertStatus HexToBinary(TConvertInfo& ci, TDataType target, TDataType textKind) {
  TBytes bytes;
  if (!ODBC_BinaryTextConverters::HexBytes(D::ReadText(ci, textKind), bytes)) return csInvalidNumericValue;
  // data() of an empty vector may be null, so an empty value is passed on as a valid pointer to
  // one unused byte with length 0.
  static const Byte none = 0;
  const Byte* data = bytes.empty() ? &none : bytes.data();
  return TDataConverters::WriteBytesPiece(ci, target, data, static_cast<std::int32_t>(bytes.size()), 0);
}

template <TDataType Binary, TDataType Text>
TConvertStatus Get(TConvertInfo& ci) {
  return BinaryToHex(ci, Binary, Text);
}
template <TDataType Binary, TDataType Text>
TConvertStatus Put(TConvertInfo& ci) {
  return HexToBinary(ci, Binary, Text);
}

template <TDataType Binary, TDataType Text>
void RegisterPair(TConverterManager& registry) {
  // A pair already in the registry is changed in place. Its length and scale converters are
  // cleared too, since they were chosen for the routines being replaced.
  if (TOnDemandConverter* existing = registry.GetOnDemandConverter(Binary, Text)) {
    existing->GetDataConverter = &Get<Binary, Text>;
    existing->PutDataConverter = &Put<Binary, Text>;
    existing->LengthConverter = nullptr;
    existing->ScaleConverter = nullptr;
  } else {
    registry.AddOnDemandConverter(Binary, Text, &Get<Binary, Text>, &Put<Binary, Text>);
  }
}

template <TDataType Binary>
void RegisterBinary(TConverterManager& registry) {
  RegisterPair<Binary, dtString>(registry);
  RegisterPair<Binary, dtWideString>(registry);
  RegisterPair<Binary, dtExtString>(registry);
  RegisterPair<Binary, dtExtWideString>(registry);
}

}  // namespace

namespace ODBC_BinaryTextConverters {

// The high four bits of a byte give the first digit of its pair and the low four the second: 0x4F
// becomes 4F. A count of 0 gives an empty text.
std::string HexText(const std::uint8_t* data, std::size_t count) {
  std::string text(count * 2, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = ::HexText::Upper(data[i] >> 4u);
    text[2 * i + 1] = ::HexText::Upper(data[i]);
  }
  return text;
}

// Empty text is a valid value of no bytes. When a bad character is met, bytes keeps the pairs
// decoded before it, so the result is usable only after true. HexToBinary returns before writing
// in that case.
bool HexBytes(const std::string& text, TBytes& bytes) {
  bytes.clear();
  if (text.size() % 2 != 0) return false;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = ::HexText::Value(text[i]);
    const int low = ::HexText::Value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

// Only the (binary, text) direction is registered. The Get routine of a pair produces the digits
// and its Put routine reads them back.
void Register(TConverterManager& registry) {
  RegisterBinary<dtBytes>(registry);
  RegisterBinary<dtVarBytes>(registry);
  RegisterBinary<dtExtBytes>(registry);
  RegisterBinary<dtExtVarBytes>(registry);
  RegisterBinary<dtBlob>(registry);
}

}  // namespace ODBC_BinaryTextConverters
