// The fetched-value readers, one per record kind, and the choice of a
// column's reader. Fetched CHAR values of UTF-8 character sets keep their
// declared number of characters: the blanks the client pads beyond them are
// dropped, content never.
#include "firebird/ZQNSQLTypes.h"

#include <algorithm>
#include <cstring>

#include "base/QsFunctions.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNParamDescs.h"
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNShared.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNTextCharsets.h"
#include "firebird/ZQNTimeZone.h"
#include "firebird/ZQNTimeZoneValues.h"
#include "memdata/Blob.h"
#include "memdata/JWTimeStamp.h"
#include "memdata/MemDataUtils.h"
#include "memdata/SharedObject.h"
#include "memdata/StringHeap.h"
#include "rtl/Bcd.h"
#include "rtl/Exceptions.h"
#include "rtl/Guid.h"
#include "rtl/Variant.h"
#include "typemap/ClientTimeStamps.h"

using namespace MemDataUtils;
using namespace ZQNSQLType;

namespace ZQNSQLTypes {

namespace {

// A kind's reader proper: the value of ff goes to T (the record's value
// place or the application buffer), its length, for the kinds that carry
// one, to N when N is not null.
using TKindReader = void (*)(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                             std::uint8_t* T, std::int64_t* N);

void SetLength(std::int64_t* N, std::int64_t n) {
  if (N) Store<std::int64_t>(reinterpret_cast<std::uint8_t*>(N), n);
}

bool IsNullValue(const TFetchField& ff, const std::uint8_t* rec) {
  return Load<std::int16_t>(rec + ff.IndicatorPos) == -1;
}

// A fixed-length value's bytes without the blanks the client adds beyond
// its declared characters (multi-byte character sets).
int FixedTextLength(const TZQNFieldDesc& field, const std::uint8_t* text, int length) {
  return ZQNCall::FixedCharByteLength(reinterpret_cast<const char*>(text), length, field.CharsetID,
                                      field.CharLength);
}

// The bytes of a text or bytes value and where they start: the declared
// length of a fixed value, else the length word of its slot or the record.
struct TValueBytes {
  int L;
  const std::uint8_t* P;
};

TValueBytes ValueBytes(const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot) {
  const TZQNFieldDesc& f = *ff.Field;
  int L = 0;
  const std::uint8_t* P = slot;
  if (f.HasValueLen()) {
    const TDataType sub = f.SubDataType();
    if (f.Fixed || sub == dtFixedString || sub == dtFixedWideString) {
      L = ff.Var->GetSQLLen();
    } else if (ff.InBuffer && P) {
      L = Load<std::uint16_t>(P);
      P += 2;
    } else {
      L = Load<std::uint16_t>(rec + f.Offset);
    }
    if (f.Fixed) L = FixedTextLength(f, ff.InBuffer && P ? P : rec + f.DataOffset, L);
  }
  return {L, P};
}

// ---- Text ----

// 8-bit text kept in the record (from its place, its slot or the client's
// VARCHAR form over the length word).
void ReadString(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                std::uint8_t* T, std::int64_t* N) {
  const TZQNFieldDesc& f = *ff.Field;
  std::uint8_t* S = rec + f.DataOffset;
  auto [L, P] = ValueBytes(ff, rec, slot);
  if (ff.InBuffer && P) std::memcpy(T, P, static_cast<std::size_t>(L));
  else if (T != S) std::memcpy(T, S, static_cast<std::size_t>(L));
  if (c.Trim && f.Fixed)
    while (L > 0 && T[L - 1] == ' ') --L;
  T[L] = 0;
  SetLength(N, L);
  Store<std::uint16_t>(rec + f.Offset, static_cast<std::uint16_t>(L));
}

// 8-bit text on the string heap.
void ReadExtString(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                   std::uint8_t* T, std::int64_t* N) {
  const TZQNFieldDesc& f = *ff.Field;
  const TValueBytes v = ValueBytes(ff, rec, slot);
  std::int32_t n = v.L;
  char* copy = (c.Trim && f.Fixed) ? c.Heap->AllocTrimmedStr(reinterpret_cast<const char*>(v.P), n)
                                   : c.Heap->AllocStr(reinterpret_cast<const char*>(v.P), n);
  StorePtr(T, copy);
  SetLength(N, n);
  Store<std::uint16_t>(rec + f.Offset, static_cast<std::uint16_t>(n));
}

// UTF-16 text kept in the record, from the client's UTF-8.
void ReadWideString(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                    std::uint8_t* T, std::int64_t* N) {
  const TZQNFieldDesc& f = *ff.Field;
  auto [L, P] = ValueBytes(ff, rec, slot);
  if (c.Trim && f.Fixed)
    while (L > 0 && P[L - 1] == ' ') --L;
  int written = 2;
  if (L > 0)
    written = ZQNCall::Utf8ToWide(reinterpret_cast<const char*>(P), L, reinterpret_cast<WideChar*>(T),
                                  (f.Length + 1) * 2, true);
  else
    Store<std::uint16_t>(T, 0);
  const int bytes = std::max(written - 2, 0);
  SetLength(N, bytes);
  Store<std::uint16_t>(rec + f.Offset, static_cast<std::uint16_t>(bytes / 2));
}

// UTF-16 text on the string heap, a CHAR value padded to its declared
// characters unless trimmed.
void ReadExtWideString(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                       std::uint8_t* T, std::int64_t* N) {
  const TZQNFieldDesc& f = *ff.Field;
  auto [L, P] = ValueBytes(ff, rec, slot);
  const bool trim = c.Trim;
  if (trim && f.Fixed)
    while (L > 0 && P[L - 1] == ' ') --L;
  std::vector<WideChar>& scratch = *c.WideScratch;
  const std::size_t room = static_cast<std::size_t>(f.Length) * 2 + 2;
  if (scratch.size() < room / 2) scratch.resize(room / 2);
  int bytes = 0;
  if (L > 0)
    bytes = ZQNCall::Utf8ToWide(reinterpret_cast<const char*>(P), L, scratch.data(), static_cast<int>(room), false);
  if (f.Fixed) {
    bytes = std::min(bytes, f.Length * 2);
    // Padded to the declared number of characters (a surrogate pair is one
    // character), within the scratch buffer.
    if (!trim) {
      const int declared = ZQNCall::FixedCharCount(f.Length, f.CharsetID, f.CharLength);
      int chars = 0;
      for (int i = 0; i < bytes / 2; ++i) {
        const WideChar unit = scratch[static_cast<std::size_t>(i)];
        if (unit < 0xDC00 || unit > 0xDFFF) ++chars;
      }
      for (; chars < declared && bytes < f.Length * 2; ++chars) {
        scratch[static_cast<std::size_t>(bytes / 2)] = u' ';
        bytes += 2;
      }
    }
  }
  StorePtr(T, c.Heap->AllocWideStr(scratch.data(), bytes / 2));
  SetLength(N, bytes);
  Store<std::uint16_t>(rec + f.Offset, static_cast<std::uint16_t>(bytes / 2));
}

// Text of a memo field shown as a string: the slot's text appended to the
// field's blob (8-bit as it came, UTF-16 from UTF-8).
template <bool Wide>
void ReadMemoText(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                  std::uint8_t* T, std::int64_t* N) {
  if (IsNullValue(ff, rec) || !slot) return;
  const TZQNFieldDesc& f = *ff.Field;
  auto* blob = static_cast<TBlob*>(TSharedObject::FromHandle(LoadPtr(rec + f.DataOffset)));
  if (!blob) return;
  const bool trim = c.Trim;
  int len;
  const std::uint8_t* bytes;
  if (f.Fixed) {
    len = ff.Var->GetSQLLen();
    bytes = slot;
  } else {
    len = Load<std::uint16_t>(slot);
    bytes = slot + 2;
  }
  if (f.Fixed) len = FixedTextLength(f, bytes, len);
  if (!Wide) {
    if (f.Fixed && trim)
      while (len > 0 && bytes[len - 1] == 0) --len;
    if (len > 0) {
      PPieceHeader piece = nullptr;
      blob->AllocPiece(piece, len);
      std::memcpy(TJWBlobData::PieceData(piece), bytes, static_cast<std::size_t>(len));
      piece->Used = len;
      blob->AppendPiece(piece);
    }
    SetLength(N, len);
  } else {
    int written = 0;
    if (len > 0) {
      PPieceHeader piece = nullptr;
      blob->AllocPiece(piece, static_cast<std::int64_t>(f.Length) * 2 + 2);
      written = ZQNCall::Utf8ToWide(reinterpret_cast<const char*>(bytes), len,
                                    static_cast<WideChar*>(TJWBlobData::PieceData(piece)),
                                    static_cast<int>(piece->Size), false);
      auto* wide = static_cast<WideChar*>(TJWBlobData::PieceData(piece));
      if (f.Fixed && trim)
        while (written >= 2 && wide[written / 2 - 1] == u' ') written -= 2;
      piece->Used = written;
      blob->AppendPiece(piece);
      blob->CompressPiece(piece);
    }
    SetLength(N, written);
  }
  if (ff.ExternalIndex >= 0) StorePtr(T, blob->GetGCHandle());
}

// ---- Numbers, Booleans, dates and times ----

// An integer of a Boolean domain as a 16-bit 0 or 1.
void ReadIntegerBoolean(const TFetchContext&, const TFetchField& ff, std::uint8_t*, std::uint8_t* slot,
                        std::uint8_t* T, std::int64_t*) {
  if (!ff.IntegerBoolean || !slot) return;
  std::int64_t v = ff.SQLType == SQL_SHORT  ? Load<std::int16_t>(slot)
                   : ff.SQLType == SQL_LONG ? Load<std::int32_t>(slot)
                                            : Load<std::int64_t>(slot);
  Store<std::int16_t>(T, v != 0 ? 1 : 0);
}

// An exact number as the record's packed decimal: from the client's scaled
// integer, or through the client library's text of an INT128 or DECFLOAT.
void ReadExactNumber(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t*,
                     std::uint8_t* T, std::int64_t*) {
  const TZQNFieldDesc& f = *ff.Field;
  TSQLVARAccessor& var = *ff.Var;
  const std::uint8_t* S = rec + f.DataOffset;
  const int sqlType = ff.SQLType;
  if (sqlType == SQL_INT128 || sqlType == SQL_DEC16 || sqlType == SQL_DEC34) {
    TOOApi* api = c.GDS->GetOOApi();
    if (!api) AssertionFailed("The client library has no object interface for " + f.Name);
    const std::string text =
        sqlType == SQL_INT128 ? api->Int128ToString(S, var.GetSQLScale()) : api->DecFloatToString(S, sqlType);
    const TBcd bcd = StrToBcd(text);
    std::memcpy(T, &bcd, sizeof bcd);
    return;
  }
  std::int64_t v = 0;
  if (sqlType == SQL_LONG) v = Load<std::int32_t>(S);
  else if (sqlType == SQL_SHORT) v = Load<std::int16_t>(S);
  else v = Load<std::int64_t>(S);
  // Read before the packed decimal overwrites it (T may be S); TBcd is
  // packed, so it may lie anywhere.
  ZQNShared::ScaledInt64ToBcd(v, -var.GetSQLScale(), *reinterpret_cast<TBcd*>(T));
}

// A date, time of day or time stamp as the record's date-time, from the
// client's form (a time with time zone in the process's zone).
void ReadDateTime(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t*,
                  std::uint8_t* T, std::int64_t*) {
  const TZQNFieldDesc& f = *ff.Field;
  const std::uint8_t* S = rec + f.DataOffset;
  const int sqlType = ff.SQLType;
  TDateTime value = 0;
  switch (sqlType) {
    case SQL_TIMESTAMP: value = ZQNShared::ISCTimeStampToDateTime(Load<ISC_TIMESTAMP>(S)); break;
    case SQL_TYPE_TIME: value = ZQNShared::ISCTimeToDateTime(Load<ISC_TIME>(S)); break;
    case SQL_TYPE_DATE: value = ZQNShared::ISCDateToDateTime(Load<ISC_DATE>(S)); break;
    case SQL_TIMESTAMP_TZ:
    case SQL_TIMESTAMP_TZ_EX:
    case SQL_TIME_TZ:
    case SQL_TIME_TZ_EX: {
      TTimeZoneUtils* zones = c.GDS->GetOOApi() ? c.GDS->GetOOApi()->GetTimeZoneUtils() : nullptr;
      if (!zones) AssertionFailed("The client library has no time-zone support for " + f.Name);
      if (sqlType == SQL_TIMESTAMP_TZ || sqlType == SQL_TIMESTAMP_TZ_EX) {
        ISC_TIMESTAMP_TZ_EX stamp{};
        std::memcpy(&stamp, S, sqlType == SQL_TIMESTAMP_TZ ? 10 : sizeof stamp);
        value = zones->TimeStampTzToProcessTime(stamp);
      } else {
        ISC_TIME_TZ_EX time{};
        std::memcpy(&time, S, sqlType == SQL_TIME_TZ ? 6 : sizeof time);
        value = zones->TimeTzToProcessTime(time);
        value -= static_cast<double>(static_cast<std::int64_t>(value));
        if (value < 0) value += 1;
      }
      break;
    }
    default: return;
  }
  Store<double>(T, value);
}

// ---- Bytes ----

// BINARY bytes kept in the record.
void ReadBytes(const TFetchContext&, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot, std::uint8_t* T,
               std::int64_t* N) {
  const TZQNFieldDesc& f = *ff.Field;
  std::uint8_t* S = rec + f.DataOffset;
  const int L = ValueBytes(ff, rec, slot).L;
  if (T != S) std::memcpy(T, S, static_cast<std::size_t>(L));
  SetLength(N, L);
  Store<std::uint16_t>(rec + f.Offset, static_cast<std::uint16_t>(L));
}

// VARBINARY bytes kept in the record.
void ReadVarBytes(const TFetchContext&, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                  std::uint8_t* T, std::int64_t* N) {
  const TZQNFieldDesc& f = *ff.Field;
  std::uint8_t* S = rec + f.DataOffset;
  const auto [L, P] = ValueBytes(ff, rec, slot);
  if (ff.InBuffer && P)
    std::memcpy(T, P, static_cast<std::size_t>(L));
  else if (T != S)
    std::memcpy(T, S, static_cast<std::size_t>(L));
  SetLength(N, L);
  Store<std::uint16_t>(rec + f.Offset, static_cast<std::uint16_t>(L));
}

// Bytes on the string heap.
void ReadExtVarBytes(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                     std::uint8_t* T, std::int64_t* N) {
  const auto [L, P] = ValueBytes(ff, rec, slot);
  void* copy = c.Heap->NewBuf(std::max(L, 1));
  if (L > 0) std::memcpy(copy, P, static_cast<std::size_t>(L));
  StorePtr(T, copy);
  SetLength(N, L);
  Store<std::uint16_t>(rec + ff.Field->Offset, static_cast<std::uint16_t>(L));
}

// ---- Blobs, arrays and time-zone values ----

// A blob's ID from its slot into the field's blob object.
void ReadBlobID(const TFetchContext&, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot, std::uint8_t* T,
                std::int64_t*) {
  if (IsNullValue(ff, rec) || !slot) return;
  auto* blob =
      dynamic_cast<TZQNBlob*>(static_cast<TBlob*>(TSharedObject::FromHandle(LoadPtr(rec + ff.Field->DataOffset))));
  if (blob) blob->SetID(Load<ISC_QUAD>(slot));
  if (blob && ff.ExternalIndex >= 0) StorePtr(T, blob->GetGCHandle());
}

// An array's ID from its slot into the field's array object.
void ReadArrayID(const TFetchContext&, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                 std::uint8_t* T, std::int64_t*) {
  if (IsNullValue(ff, rec) || !slot) return;
  auto* array = static_cast<TCustomZQNArray*>(TSharedObject::FromHandle(LoadPtr(rec + ff.Field->DataOffset)));
  if (array) array->SetID(Load<ISC_QUAD>(slot));
  if (array && ff.ExternalIndex >= 0) StorePtr(T, array->GetGCHandle());
}

// A time or time stamp with time zone from its slot into the field's value
// object (an all-zero slot leaves the object as it is).
void ReadTimeZoneValue(const TFetchContext&, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot,
                       std::uint8_t*, std::int64_t*) {
  if (IsNullValue(ff, rec) || !slot) return;
  const TDataType dt = ff.Field->DataType();
  const int size = (dt == dtTimeTZEx || dt == dtTimeTZ) ? 8 : 12;
  bool zero = true;
  for (int i = 0; i < size; ++i) zero = zero && slot[i] == 0;
  if (zero) return;
  auto* tz = static_cast<TZQNTimeStampTZ*>(TSharedObject::FromHandle(LoadPtr(rec + ff.Field->DataOffset)));
  if (!tz) return;
  tz->AllocBuffer();
  std::memcpy(tz->GetValuePtr(), slot, static_cast<std::size_t>(size));
}

// ---- Readers of a column ----

// Into the record's own place.
template <TKindReader Read>
void IntoRecord(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot, int) {
  Read(c, ff, rec, slot, rec + ff.Field->DataOffset, nullptr);
}

// Into the application buffer of row row, its length cell with it.
template <TKindReader Read>
void IntoApplication(const TFetchContext& c, const TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot, int row) {
  const auto r = static_cast<std::size_t>(row);
  std::int64_t* N =
      ff.ExternalLengths ? reinterpret_cast<std::int64_t*>(ff.ExternalLengths + ff.ExternalLengthStride * r) : nullptr;
  Read(c, ff, rec, slot, ff.ExternalData + ff.ExternalStride * r, N);
}

void ReadNothing(const TFetchContext&, const TFetchField&, std::uint8_t*, std::uint8_t*, int) {}

template <TKindReader Read>
TFetchReader Pick(bool external) {
  return external ? &IntoApplication<Read> : &IntoRecord<Read>;
}

// ---- Output parameters, per SQL type ----

int ReadLE16(const Byte* p) { return static_cast<int>(p[0] | (p[1] << 8)); }

// The number the parameter's kind wants (a double, a packed decimal) from
// text (blanks around it ignored); any other kind keeps value.
void NumberFromText(TDataType type, const std::string& text, Variant& value) {
  if (type == dtFloat) value = Variant(StrToFloat(TrimStr(text)));
  else if (type == dtFMTBCD) value = Variant::FromBcd(StrToBcd(TrimStr(text)));
}

// An exact number a Firebird 4 or later server returned as text (value
// holds that text) as the packed decimal of a dtFMTBCD parameter.
void DecimalFromText(const TOutValue& out, Variant& value) {
  if (out.Param.GetDataType() == dtFMTBCD && value.IsStr() && ZQNParamDescs::IsFirebird4OrLater(&out.Connection))
    NumberFromText(dtFMTBCD, value.AsString(), value);
}

// CHAR and VARCHAR: text, bytes or a GUID as the parameter's kind wants;
// its text also stands for a number of the parameter's kind.
TOutRead ReadOutText(const TOutValue& out, Variant& value) {
  TZQNParamDesc& param = out.Param;
  TSQLVARAccessor& var = out.Var;
  const Byte* data = out.Data;
  const TDataType type = param.GetDataType();
  const int sqlType = var.GetSQLType();
  const char* text = reinterpret_cast<const char*>(data);
  int length = var.GetSQLLen();
  if (sqlType == SQL_VARYING) {
    length = std::min(ReadLE16(data), param.GetItemSize() - 2);
    text += 2;
  }
  std::string bytes(text, static_cast<std::size_t>(std::max(length, 0)));
  if (sqlType == SQL_TEXT) {
    // A CHAR(n) value in a multi-byte character set arrives padded to n
    // times the character width: keep n characters.
    const int charset = var.GetSQLSubType() & 0xFF;
    if (charset < ZQNCall::CharsetCount)
      bytes.resize(static_cast<std::size_t>(ZQNCall::FixedCharByteLength(
          bytes.data(), static_cast<int>(bytes.size()), charset, ZQNCall::GDSCharsets[charset].BytesPerChar)));
  }
  if ((type == dtFixedString || type == dtFixedWideString) && out.Trim) {
    const std::size_t end = bytes.find_last_not_of(' ');
    bytes.erase(end == std::string::npos ? 0 : end + 1);
  }
  const bool octets = (var.GetSQLSubType() & 0xFF) == 1;
  if (type == dtGuid || param.GetSubDataType() == dtGuid) {
    if (bytes.size() >= 16) {
      TGUID g;
      std::memcpy(&g, bytes.data(), 16);
      value = Variant(GUIDToString(g));
    } else {
      value = Variant(bytes);
    }
  } else if (type == dtBytes || type == dtVarBytes || type == dtExtVarBytes) {
    // A binary kind takes the bytes as the server sent them, whatever set
    // the variable names.
    value = Variant::FromBytes(bytes.data(), bytes.size());
  } else {
    const bool wide = type == dtWideString || type == dtFixedWideString;
    const TTextCharset* charset = param.GetTextCharset();
    if (wide && !octets && !out.Connection.GetUseUnicode() && charset != nullptr) {
      // UTF-16 text of a character set other than UTF-8, strictly.
      WideString decoded;
      if (!charset->Decode(bytes.data(), bytes.size(), decoded))
        ZQNError::RaiseTransliterationError("Value of parameter " + param.GetName() +
                                            " holds bytes that are no text of character set " + charset->Name());
      value = Variant(decoded);
    } else if (type == dtString || type == dtFixedString || type == dtFMTBCD || type == dtFloat ||
               !out.Connection.GetUseUnicode() || octets) {
      value = Variant(bytes);
    } else {
      value = Variant(QsFunctions::Utf8Decode(bytes));
    }
  }
  DecimalFromText(out, value);
  return TOutRead::Value;
}

TOutRead ReadOutDouble(const TOutValue& out, Variant& value) {
  double v;
  std::memcpy(&v, out.Data, sizeof v);
  value = Variant(v);
  return TOutRead::Value;
}

TOutRead ReadOutFloat(const TOutValue& out, Variant& value) {
  float v;
  std::memcpy(&v, out.Data, sizeof v);
  value = Variant(v);
  return TOutRead::Value;
}

// INTEGER for the 32-bit and unsigned 16-bit kinds; any other kind keeps
// the parameter's value.
TOutRead ReadOutLong(const TOutValue& out, Variant& value) {
  const TDataType type = out.Param.GetDataType();
  std::int32_t v;
  std::memcpy(&v, out.Data, sizeof v);
  if (type == dtInt32) value = Variant(v);
  else if (type == dtUInt16) value = Variant(static_cast<std::uint16_t>(v));
  return TOutRead::Value;
}

// SMALLINT for the 8- and 16-bit kinds and Booleans.
TOutRead ReadOutShort(const TOutValue& out, Variant& value) {
  const TDataType type = out.Param.GetDataType();
  const Byte* data = out.Data;
  std::int16_t v;
  std::memcpy(&v, data, sizeof v);
  if (type == dtInt8) value = Variant(static_cast<std::int8_t>(data[0]));
  else if (type == dtInt16) value = Variant(v);
  else if (type == dtUInt8) value = Variant(static_cast<std::uint8_t>(data[0]));
  else if (type == dtBool) value = Variant(data[0] != 0);
  return TOutRead::Value;
}

// A time stamp: for a SQL time-stamp parameter its fields with the
// server's 1/10,000 s whole (a date-time would hold milliseconds), for any
// other kind the date-time the record store holds for it.
TOutRead ReadOutTimeStamp(const TOutValue& out, Variant& value) {
  ISC_TIMESTAMP stamp;
  std::memcpy(&stamp, out.Data, sizeof stamp);
  TSQLTimeStamp fields;
  if (out.Param.GetDataType() == dtSQLTimeStamp &&
      ClientTimeStamps::ToSQLTimeStamp({stamp.timestamp_date, stamp.timestamp_time}, fields)) {
    value = JWTimeStamp::VarSQLTimeStampCreate(fields);
    return TOutRead::Value;
  }
  value = Variant::FromDate(ZQNShared::ISCTimeStampToDateTime(stamp));
  return TOutRead::Value;
}

TOutRead ReadOutTime(const TOutValue& out, Variant& value) {
  value = Variant::FromDate(ZQNShared::ISCTimeToDateTime(*reinterpret_cast<const ISC_TIME*>(out.Data)));
  return TOutRead::Value;
}

TOutRead ReadOutDate(const TOutValue& out, Variant& value) {
  value = Variant::FromDate(ZQNShared::ISCDateToDateTime(*reinterpret_cast<const ISC_DATE*>(out.Data)));
  return TOutRead::Value;
}

// BIGINT for the 64-bit integer kinds, currency and exact numbers.
TOutRead ReadOutInt64(const TOutValue& out, Variant& value) {
  std::int64_t v;
  std::memcpy(&v, out.Data, sizeof v);
  switch (out.Param.GetDataType()) {
    case dtInt64: value = Variant(static_cast<long long>(v)); break;
    case dtUInt32: value = Variant(static_cast<std::uint32_t>(v)); break;
    case dtUInt64: value = Variant(static_cast<unsigned long long>(v)); break;
    case dtCurrency:
    case dtBCD: value = Variant(Currency::FromRaw(v)); break;
    case dtFMTBCD: {
      TBcd bcd;
      ZQNShared::ScaledInt64ToBcd(v, -out.Var.GetSQLScale(), bcd);
      value = Variant::FromBcd(bcd);
      break;
    }
    default: break;
  }
  return TOutRead::Value;
}

TOutRead ReadOutBoolean(const TOutValue& out, Variant& value) {
  value = Variant(out.Data[0] != 0);
  return TOutRead::Value;
}

// A time or time stamp with time zone into the parameter's value object
// (made when the parameter holds none).
TOutRead ReadOutTimeZone(const TOutValue& out, Variant& value) {
  TZQNParamDesc& param = out.Param;
  auto* obj = value.VarType() == VarSharedObject()
                  ? dynamic_cast<TZQNTimeStampTZ*>(TSharedObject::FromVariant(value))
                  : nullptr;
  if (obj == nullptr) {
    // The parameter's reference keeps the value; the holder's goes with
    // it, also when the parameter refuses it.
    const RefPtr<TSharedObject> created = param.NewValueObject();
    param.SetItemObject(param.GetArraySize() > 1 ? out.Row : 0, created.Get());
    obj = static_cast<TZQNTimeStampTZ*>(created.Get());
  }
  if (obj->IsNull()) obj->AllocBuffer();
  std::memcpy(obj->GetValuePtr(), out.Data, static_cast<std::size_t>(obj->GetValueSize()));
  return TOutRead::Done;
}

// INT128 and DECFLOAT: read through the client library's text as the
// number the parameter's kind wants (a NUMERIC of 19 to 38 digits arrives
// as a 16-byte INT128 and is read whole); without the client's support a
// dtFMTBCD parameter's text value is read as its number.
TOutRead ReadOutWideNumber(const TOutValue& out, Variant& value) {
  TOOApi* api = out.Connection.GetGDS()->GetOOApi();
  if (api == nullptr) {
    DecimalFromText(out, value);
    return TOutRead::Value;
  }
  const int sqlType = out.Var.GetSQLType();
  const std::string text = sqlType == SQL_INT128 ? api->Int128ToString(out.Data, out.Var.GetSQLScale())
                                                 : api->DecFloatToString(out.Data, sqlType);
  NumberFromText(out.Param.GetDataType(), text, value);
  return TOutRead::Value;
}

// A blob of a blob-kind parameter: the row's blob (made from the returned
// ID when the parameter holds none) through the command's connection and
// transaction, closed, and read into memory when cached. Any other kind
// keeps its value.
TOutRead ReadOutBlob(const TOutValue& out, Variant& value) {
  TZQNParamDesc& param = out.Param;
  const TDataType type = param.GetDataType();
  if (!IsBlobKind(type)) return TOutRead::Value;
  auto* blob = dynamic_cast<TZQNBlob*>(SharedObjectOf(value));
  if (blob == nullptr) {
    const RefPtr<TSharedObject> created = param.NewValueObject();
    blob = static_cast<TZQNBlob*>(created.Get());
    blob->SetID(*reinterpret_cast<const ISC_QUAD*>(out.Data));
    param.SetItemObject(param.GetArraySize() > 1 ? out.Row : 0, blob);
  }
  blob->SetConnection(&out.Connection);
  blob->SetTransaction(out.Transaction);
  blob->SetCached(out.BlobCache);
  blob->SetStreamed(out.BlobStreaming);
  blob->CloseBlob();
  if (blob->GetCached()) blob->ReadSegments();
  return TOutRead::Done;
}

// An array of a dtArray parameter: the row's array (made when missing)
// takes the returned ID and, when arrays are cached, its elements. Any
// other kind keeps its value.
TOutRead ReadOutArray(const TOutValue& out, Variant& value) {
  TZQNParamDesc& param = out.Param;
  if (param.GetDataType() != dtArray) return TOutRead::Value;
  // The server's ID (the data may be the array's own ID cell, which the
  // client wrote into; links set below would clear it).
  const ISC_QUAD id = *reinterpret_cast<const ISC_QUAD*>(out.Data);
  auto* array = dynamic_cast<TCustomZQNArray*>(SharedObjectOf(value));
  if (array == nullptr) {
    const RefPtr<TCustomZQNArray> created = MakeRef<TCustomZQNArray>(&out.Connection, out.Transaction);
    param.SetItemObject(param.GetArraySize() > 1 ? out.Row : 0, created.Get());
    array = created.Get();
  }
  array->SetConnection(&out.Connection);
  array->SetTransaction(out.Transaction);
  array->SetID(id);
  // The column the value comes from names the array for its bounds; an
  // array that cannot be named (an expression) keeps only its ID.
  if (array->GetTableName().empty() && array->GetColumnName().empty() && array->GetDesc() != nullptr) {
    array->SetTableName(out.Var.GetRelName());
    array->SetColumnName(out.Var.GetSQLName());
  }
  if (array->GetTableName().empty() || array->GetColumnName().empty()) return TOutRead::Done;
  const bool wasCached = array->GetCached();
  array->SetCached(out.ArrayCache);  // turning the cache on reads the array
  if (wasCached && array->GetCached()) {
    if (array->GetDimensionCount() == 0) array->LookupBounds();
    array->ReadArray();
  }
  return TOutRead::Done;
}

// D_FLOAT, NULL and unknown types: the parameter's value as it is.
TOutRead ReadOutKept(const TOutValue&, Variant&) { return TOutRead::Value; }

// ---- Describing a parameter ----

// The kind a scaled or NUMERIC/DECIMAL integer parameter takes: its plain
// integer kind when it has no scale (and is not a NUMERIC under the simple
// numeric map), packed decimals for up to 4 decimal places when asked,
// floating point in dialect 1, exact decimals when asked, else floating
// point.
TDataType NumericParamKind(const TParamDescribe& d, TDataType plain, int sqlScale, int subType) {
  if (sqlScale == 0 && !(d.Connection.GetSimpleNumericMap() && subType != 0)) return plain;
  if (sqlScale >= -4 && d.NumericsAsBCD) return dtBCD;
  if (d.Connection.GetSQLDialect() == 1) return dtFloat;
  if (d.NumericsAsFMTBCD) return dtFMTBCD;
  return dtFloat;
}

// CHAR and VARCHAR: bytes for OCTETS, UTF-16 text of whole characters under
// Use Unicode, 8-bit text otherwise.
void DescribeTextParam(const TParamDescribe& d) {
  TZQNParamDesc& param = d.Param;
  TSQLVARAccessor& var = d.Var;
  const int sqlType = var.GetSQLType();
  param.SetSize(var.GetSQLLen());
  const int charset = var.GetSQLSubType() & 0xFF;
  if (charset == 1) {
    if (sqlType == SQL_TEXT) {
      param.SetSubDataType(param.GetDataType());
      param.SetDataType(dtBytes);
    } else {
      param.SetDataType(dtVarBytes);
    }
  } else if (d.Connection.GetUseUnicode()) {
    const int bpc = std::max(1, d.Connection.GetCharsetBytesPerChar(charset, var.GetRelName()));
    param.SetSize(var.GetSQLLen() / bpc);
    param.SetDataType(sqlType == SQL_TEXT ? dtFixedWideString : dtWideString);
    var.SetSQLLen(param.GetSize() * bpc);
  } else {
    param.SetDataType(sqlType == SQL_TEXT ? dtFixedString : dtString);
  }
}

// A kind and sub-kind of their own (floating point, Booleans).
template <TDataType Kind, TDataType Sub>
void DescribeKindParam(const TParamDescribe& d) {
  d.Param.SetDataType(Kind);
  d.Param.SetSubDataType(Sub);
}

// A kind of its own, the sub-kind left as it is (dates, times, arrays).
template <TDataType Kind>
void DescribePlainParam(const TParamDescribe& d) {
  d.Param.SetDataType(Kind);
}

// SMALLINT, INTEGER, BIGINT and the NUMERIC/DECIMAL held in them.
template <TDataType Plain, int Precision>
void DescribeIntegerParam(const TParamDescribe& d) {
  d.Param.SetPrecision(Precision);
  d.Param.SetScale(std::abs(d.Var.GetSQLScale()));
  d.Param.SetDataType(NumericParamKind(d, Plain, d.Var.GetSQLScale(), d.Var.GetSQLSubType()));
}

// Blobs: a text blob is a memo when memos are enabled (UTF-16 under Use
// Unicode for a database of a Unicode character set), any other a blob.
void DescribeBlobParam(const TParamDescribe& d) {
  TGDSConnection& connection = d.Connection;
  if (d.Var.GetSQLSubType() == 1 && connection.GetEnableMemos()) {
    const int dbCharset = connection.GetDBCharsetID();
    const bool unicodeCharset = dbCharset == 3 || dbCharset == 4 || dbCharset == 0 ||
                                (dbCharset == 59 && connection.GetGDS()->GetClientVersion().Version > 70000);
    d.Param.SetDataType(connection.GetUseUnicode() && unicodeCharset ? dtWideMemo : dtMemo);
  } else {
    d.Param.SetDataType(dtBlob);
  }
}

// Time-zone values: their own kind with time-zone types on, else the plain
// kind with the zoned kind (Sub) as the sub-kind.
template <TDataType Zoned, TDataType Plain, TDataType Sub>
void DescribeTimeZoneParam(const TParamDescribe& d) {
  d.Param.SetSize(d.Var.GetSQLLen());
  if (d.Connection.GetUseTimeZoneTypes()) {
    d.Param.SetDataType(Zoned);
  } else {
    d.Param.SetDataType(Plain);
    d.Param.SetSubDataType(Sub);
  }
}

// INT128 and DECFLOAT: exact decimals when asked, else floating point.
void DescribeWideNumberParam(const TParamDescribe& d) {
  d.Param.SetScale(std::abs(d.Var.GetSQLScale()));
  if (d.NumericsAsFMTBCD) {
    d.Param.SetDataType(dtFMTBCD);
    d.Param.SetPrecision(16);
  } else {
    d.Param.SetDataType(dtFloat);
    d.Param.SetPrecision(8);
  }
}

// D_FLOAT, NULL and unknown types: the kind stays as it is.
void DescribeNoParam(const TParamDescribe&) {}

// The table: the types a result column or parameter may have. Columns:
// SQL type, text length, output reader, family, integer digits, plain form
// keeps its length, parameter describing.
constexpr TSQLTypeEntry SQLTypes[] = {
    {SQL_TEXT, 0, &ReadOutText, TSQLFamily::Text, 0, false, &DescribeTextParam},
    {SQL_VARYING, 0, &ReadOutText, TSQLFamily::Text, 0, false, &DescribeTextParam},
    {SQL_SHORT, 0, &ReadOutShort, TSQLFamily::Integer, 4, false, &DescribeIntegerParam<dtInt16, 5>},
    {SQL_LONG, 0, &ReadOutLong, TSQLFamily::Integer, 9, false, &DescribeIntegerParam<dtInt32, 10>},
    {SQL_INT64, 0, &ReadOutInt64, TSQLFamily::Integer, 18, false, &DescribeIntegerParam<dtInt64, 20>},
    {SQL_INT128, 41, &ReadOutWideNumber, TSQLFamily::Integer, 41, true, &DescribeWideNumberParam},
    {SQL_FLOAT, 0, &ReadOutFloat, TSQLFamily::Other, 0, false, &DescribeKindParam<dtFloat, dtSingle>},
    {SQL_DOUBLE, 0, &ReadOutDouble, TSQLFamily::Other, 0, false, &DescribeKindParam<dtFloat, dtFloat>},
    {SQL_DEC16, 1024, &ReadOutWideNumber, TSQLFamily::Other, 0, false, &DescribeWideNumberParam},
    {SQL_DEC34, 1024, &ReadOutWideNumber, TSQLFamily::Other, 0, false, &DescribeWideNumberParam},
    {SQL_TIMESTAMP, 0, &ReadOutTimeStamp, TSQLFamily::Other, 0, false, &DescribePlainParam<dtDateTime>},
    {SQL_TYPE_TIME, 0, &ReadOutTime, TSQLFamily::Other, 0, false, &DescribePlainParam<dtTime>},
    {SQL_TYPE_DATE, 0, &ReadOutDate, TSQLFamily::Other, 0, false, &DescribePlainParam<dtDate>},
    {SQL_TIME_TZ, 80, &ReadOutTimeZone, TSQLFamily::Other, 0, false, &DescribeTimeZoneParam<dtTimeTZ, dtTime, dtTimeTZ>},
    {SQL_TIME_TZ_EX, 80, &ReadOutTimeZone, TSQLFamily::Other, 0, false, &DescribeTimeZoneParam<dtTimeTZ, dtTime, dtTimeTZEx>},
    {SQL_TIMESTAMP_TZ, 100, &ReadOutTimeZone, TSQLFamily::Other, 0, false, &DescribeTimeZoneParam<dtTimeStampTZ, dtDateTime, dtTimeStampTZ>},
    {SQL_TIMESTAMP_TZ_EX, 100, &ReadOutTimeZone, TSQLFamily::Other, 0, false, &DescribeTimeZoneParam<dtTimeStampTZ, dtDateTime, dtTimeStampTZEx>},
    {SQL_BOOLEAN, 0, &ReadOutBoolean, TSQLFamily::Other, 0, false, &DescribeKindParam<dtBool, dtBool>},
    {SQL_IB_BOOLEAN, 0, &ReadOutBoolean, TSQLFamily::Other, 0, false, &DescribeKindParam<dtBool, dtBool>},
    {SQL_BLOB, 0, &ReadOutBlob, TSQLFamily::Blob, 0, false, &DescribeBlobParam},
    {SQL_QUAD, 0, &ReadOutBlob, TSQLFamily::Blob, 0, false, &DescribeBlobParam},
    {SQL_ARRAY, 0, &ReadOutArray, TSQLFamily::Other, 0, false, &DescribePlainParam<dtArray>},
    {SQL_D_FLOAT, 0, &ReadOutKept, TSQLFamily::Other, 0, false, &DescribeNoParam},
    {SQL_NULL, 0, &ReadOutKept, TSQLFamily::Other, 0, false, &DescribeNoParam},
};

constexpr TSQLTypeEntry UnknownSQLType{0, 0, &ReadOutKept, TSQLFamily::Other, 0, false, &DescribeNoParam};

}  // namespace

const TSQLTypeEntry& SQLTypeEntry(int sqlType) {
  for (const TSQLTypeEntry& entry : SQLTypes)
    if (entry.SQLType == sqlType) return entry;
  return UnknownSQLType;
}

bool ShowsString(const TFieldDesc& field) {
  const TDataType s = field.SubDataType();
  return s == dtString || s == dtWideString || s == dtFixedString || s == dtFixedWideString;
}

int TextBlobCharset(TGDSConnection& connection, const TZQNParamDesc& param, TDataType type) {
  if (param.TextCharsetID >= 0) return param.TextCharsetID;
  if (type == dtMemo || connection.GetUseUnicode()) return connection.GetConnCharsetID();
  return connection.IsFirebirdServer() ? 4 : 59;
}

int DescribedCharsetID(const TSQLVARAccessor& var) {
  const int sqlType = var.GetSQLType();
  if (sqlType == ZQNSQLType::SQL_TEXT || sqlType == ZQNSQLType::SQL_VARYING) return var.GetSQLSubType() & 0xFF;
  if (sqlType == ZQNSQLType::SQL_BLOB && var.GetSQLSubType() == 1) return var.GetSQLScale() & 0xFF;
  return -1;
}

int DescribedPlaceScale(const TSQLVARAccessor& var) {
  switch (var.GetSQLType()) {
    case ZQNSQLType::SQL_SHORT:
    case ZQNSQLType::SQL_LONG:
    case ZQNSQLType::SQL_INT64:
    case ZQNSQLType::SQL_INT128: return std::max(-var.GetSQLScale(), 0);
    case ZQNSQLType::SQL_FLOAT:
    case ZQNSQLType::SQL_DOUBLE:
    case ZQNSQLType::SQL_D_FLOAT:
    case ZQNSQLType::SQL_DEC16:
    case ZQNSQLType::SQL_DEC34:
    case ZQNSQLType::SQL_TEXT:
    case ZQNSQLType::SQL_VARYING: return TParamDesc::AnyPlaces;
    case ZQNSQLType::SQL_BLOB: return var.GetSQLSubType() == 1 ? TParamDesc::AnyPlaces : -1;
    default: return -1;
  }
}

const TTextCharset* DescribedTextCharset(const TSQLVARAccessor& var, int connectionCharsetID) {
  const int id = DescribedCharsetID(var);
  return id < 0 ? nullptr : ZQNTextCharsets::ForValue(id, connectionCharsetID);
}

TFetchReader FetchReaderFor(const TFetchField& ff) {
  const TZQNFieldDesc& f = *ff.Field;
  const bool external = ff.ExternalIndex >= 0;
  TDataType dt = f.DataType();
  // An application buffer receives a heap-held kind as its in-record kind.
  if (external) {
    if (dt == dtExtString) dt = dtString;
    if (dt == dtExtWideString) dt = dtWideString;
    if (dt == dtExtVarBytes) dt = dtVarBytes;
  }
  switch (dt) {
    case dtBool: return Pick<ReadIntegerBoolean>(external);
    case dtString: return Pick<ReadString>(external);
    case dtExtString: return Pick<ReadExtString>(external);
    case dtWideString: return Pick<ReadWideString>(external);
    case dtExtWideString: return Pick<ReadExtWideString>(external);
    case dtFMTBCD: return Pick<ReadExactNumber>(external);
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtPackedDate:
    case dtPackedTime: return Pick<ReadDateTime>(external);
    case dtBytes: return Pick<ReadBytes>(external);
    case dtVarBytes: return Pick<ReadVarBytes>(external);
    case dtExtVarBytes: return Pick<ReadExtVarBytes>(external);
    case dtMemo:
      if (ShowsString(f)) return Pick<ReadMemoText<false>>(external);
      return Pick<ReadBlobID>(external);
    case dtWideMemo:
      if (ShowsString(f)) return Pick<ReadMemoText<true>>(external);
      return Pick<ReadBlobID>(external);
    case dtBlob: return Pick<ReadBlobID>(external);
    case dtArray: return Pick<ReadArrayID>(external);
    case dtTimeTZEx:
    case dtTimeStampTZEx:
    case dtTimeTZ:
    case dtTimeStampTZ: return Pick<ReadTimeZoneValue>(external);
    default: return &ReadNothing;
  }
}

}  // namespace ZQNSQLTypes
