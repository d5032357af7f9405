// The Variant rules of the record store (see MemDataVariant.h): one read and
// one write function per data-type code, grouped by kind, and the table
// that names them per code.
#include "memdata/MemDataVariant.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/JWFunctions.h"
#include "base/JWMemoryUtils.h"
#include "memdata/Blob.h"
#include "memdata/JWTimeStamp.h"
#include "memdata/MemData.h"
#include "memdata/MemDataUtils.h"
#include "memdata/SharedObject.h"
#include "memdata/StringHeap.h"

using namespace MemDataUtils;

// An internal consistency failure, reported with the module and line.
#define MEMDATA_ASSERT_FAIL(message) \
  AssertionFailed(std::string(message) + " (MemDataVariant.cpp, line " + std::to_string(__LINE__) + ")")

namespace {

using MemDataVariant::TReadArgs;
using MemDataVariant::TWriteArgs;

// ---- Shared helpers ----

bool IsNumericVType(TVarType vt) {
  // In the Delphi numbering of types, dates and Booleans lie in the gap between the two ranges, so
  // they do not count as numbers here. WriteBool and WritePackedBoolean therefore test varBoolean
  // before they ask for a number.
  return (vt >= varSmallint && vt <= varCurrency) || (vt >= varShortInt && vt <= varUInt64);
}

bool IsStringVType(TVarType vt) { return vt == varOleStr || vt == varString || vt == varUString; }

// The noreturn mark lets functions with a result, such as IntegerOf and FloatOf, end in this call
// without a return statement.
[[noreturn]] void CannotConvert() { throw EConvertError(MemDataConsts::SCannotConvertType); }

void SetLen(const TWriteArgs& a, std::int64_t v) {
  // The length word is optional: with a null LenPtr nothing is stored. The unit is the caller's,
  // bytes for 8-bit text and arrays, UTF-16 units for wide text.
  if (a.LenPtr) Store<std::uint16_t>(a.LenPtr, std::uint16_t(v));
}

// A value that does not fit the field is refused, never cut to its low bits.
std::int64_t InRange(std::int64_t v, std::int64_t lo, std::int64_t hi, const Variant& source, TVarType dest) {
  // Both bounds are allowed: with 0 and 255, 255 passes and 256 is refused. Callers cast to the
  // narrow type only after this test, so it sees the full 64-bit value.
  if (v < lo || v > hi) VarOverflowError(source.VarType(), dest);
  return v;
}

// Numbers through the Variant conversion; text as a decimal number of
// 32 bits (wide64 false) or 64 bits.
std::int64_t IntegerOf(const Variant& value, bool wide64) {
  // The wide64 flag matters for text only; a numeric Variant is taken at 64 bits either way, and
  // the caller's InRange call does the narrowing.
  const TVarType vt = value.VarType();
  if (IsNumericVType(vt)) return value.AsInt64();
  if (IsStringVType(vt)) {
    const std::string text = value.AsString();
    return wide64 ? StrToInt64(text) : std::int64_t(StrToInt(text));
  }
  CannotConvert();
}

// Text of a Variant as an 8-bit string of at most capacity bytes.
std::string Clip(std::string s, std::uint16_t capacity) {
  // Text that is too long is cut, where a number that is too large is refused: with capacity 3,
  // "abcd" becomes "abc".
  if (s.size() > capacity) s.resize(capacity);
  return s;
}

// Text of a Variant as UTF-16 of at most capacity characters.
WideString ClipWide(const Variant& value, std::uint16_t capacity) {
  WideString w = value.AsWideString();
  // The capacity counts UTF-16 units, not bytes, so a capacity of 10 stands for 20 bytes in the
  // record.
  if (w.size() > capacity) w.resize(capacity);
  return w;
}

// Byte count of a byte-array Variant (element count minus the low bound).
std::int64_t ByteArrayLength(const Variant& value) {
  // Text and numbers stop here: a bytes field takes only a byte array. The subtraction below can
  // give a negative result when the low bound exceeds the count, which is why callers also test
  // for n < 0.
  if (!value.IsByteArray()) MEMDATA_ASSERT_FAIL(MemDataConsts::SInvalidVType);
  return std::int64_t(value.ByteCount()) - VarArrayLowBound(value, 1);
}

// Only values that can carry a fraction (Single, Double, Currency, text) are rounded to the
// field's scale, and noRound switches that off. A Boolean is kept out of the ordinal path, reaches
// the default case and is refused.
double FloatOf(const Variant& value, int scale, bool noRound) {
  const TVarType vt = value.VarType();
  // The integer kinds (Variant's ordinals but Boolean) convert as they are.
  if (value.IsOrdinal() && vt != varBoolean) return value.AsDouble();
  switch (vt) {
    case varSingle:
    case varDouble:
    case varCurrency: {
      const double d = value.AsDouble();
      return noRound ? d : TData::RoundToScale(scale, d);
    }
    default:
      if (IsStringVType(vt)) {
        const double d = StrToFloat(value.AsString());
        return noRound ? d : TData::RoundToScale(scale, d);
      }
      CannotConvert();
  }
}

// The slot of a blob field holds a pointer to an object that must already exist. Readers and
// writers work on that object and leave the pointer in the record as it is.
TBlob* SlotBlob(void* dataBuf) {
  auto* blob = static_cast<TBlob*>(LoadPtr(dataBuf));
  if (!blob) MEMDATA_ASSERT_FAIL("Blob object = nil");
  return blob;
}

// ---- Text: in the record (NUL-terminated) or in the string heap ----

Variant TrimmedString(const char* p, std::uint16_t len, bool trim) {
  // A null pointer, as a heap string slot can hold, reads as empty text whatever the length says.
  if (!p) return Variant(std::string());
  // Only the tail is trimmed, of spaces and NULs in any mix: "ab", a space and a NUL with length 4
  // give "ab", and text of blanks alone ends at length 0. The len > 0 test must come first, or
  // p[len - 1] would read before the buffer.
  if (trim)
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == 0)) --len;
  // The length decides where the text ends, not the first NUL, so a NUL inside the text is kept.
  return Variant(std::string(p, len));
}

Variant TrimmedWideString(const WideChar* p, std::uint16_t len, bool trim) {
  // The same rules as TrimmedString, with len counted in UTF-16 units.
  if (!p) return Variant(WideString());
  if (trim)
    while (len > 0 && (p[len - 1] == u' ' || p[len - 1] == 0)) --len;
  return Variant(WideString(p, len));
}

void ReadString(const TReadArgs& a, Variant& value) {
  value = TrimmedString(static_cast<const char*>(a.DataBuf), a.DataLen, a.Trim);
}

// dtString and dtGuid.
void WriteString(const TWriteArgs& a, const Variant& value) {
  std::uint8_t* out = Bytes(a.DataBuf);
  const std::string s = Clip(value.AsString(), a.Len);
  std::memcpy(out, s.data(), s.size());
  // The terminator comes after the text and is not part of the length, so the slot needs Len + 1
  // bytes: with Len 10, full text fills bytes 0 to 9 and the NUL goes to byte 10.
  out[s.size()] = 0;
  SetLen(a, std::int64_t(s.size()));
}

void ReadExtString(const TReadArgs& a, Variant& value) {
  value = TrimmedString(static_cast<const char*>(LoadPtr(a.DataBuf)), a.DataLen, a.Trim);
}

void WriteExtString(const TWriteArgs& a, const Variant& value) {
  // The conversion runs before the old buffer is given up, so if it throws, the slot still points
  // to its old text.
  const std::string s = Clip(value.AsString(), a.Len);
  // The old buffer has to be disposed of while the slot still holds its address; the store below
  // overwrites the only copy of it here.
  a.Heap->DisposeBuf(LoadPtr(a.DataBuf));
  StorePtr(a.DataBuf, a.Heap->AllocStr(s.data(), std::int32_t(s.size())));
  SetLen(a, std::int64_t(s.size()));
}

void ReadWideString(const TReadArgs& a, Variant& value) {
  value = TrimmedWideString(static_cast<const WideChar*>(a.DataBuf), a.DataLen, a.Trim);
}

void WriteWideString(const TWriteArgs& a, const Variant& value) {
  std::uint8_t* out = Bytes(a.DataBuf);
  const WideString w = ClipWide(value, a.Len);
  std::memcpy(out, w.data(), w.size() * 2);
  // The offset is in bytes: with Len 10, full text fills bytes 0 to 19 and the 16-bit terminator
  // takes bytes 20 and 21, so the slot needs 2 * (Len + 1) bytes. Store is used because the slot
  // may lie at an odd address.
  Store<std::uint16_t>(out + 2 * w.size(), 0);
  SetLen(a, std::int64_t(w.size()));
}

void ReadExtWideString(const TReadArgs& a, Variant& value) {
  value = TrimmedWideString(static_cast<const WideChar*>(LoadPtr(a.DataBuf)), a.DataLen, a.Trim);
}

void WriteExtWideString(const TWriteArgs& a, const Variant& value) {
  // As in WriteExtString, convert first, then dispose of the old buffer, then replace the pointer.
  const WideString w = ClipWide(value, a.Len);
  a.Heap->DisposeBuf(LoadPtr(a.DataBuf));
  StorePtr(a.DataBuf, a.Heap->AllocWideStr(w.data(), std::int32_t(w.size())));
  SetLen(a, std::int64_t(w.size()));
}

// A GUID is its text; an empty one reads as the nil GUID.
void ReadGuid(const TReadArgs& a, Variant& value) {
  value = a.DataLen == 0 ? Variant(std::string("{00000000-0000-0000-0000-000000000000}"))
                         : Variant(std::string(static_cast<const char*>(a.DataBuf), a.DataLen));
}

// ---- Integers ----

// The 8-bit kinds: a one-byte slot, or the low byte of a 16-bit one.
void WriteByteSlot(const TWriteArgs& a, std::int64_t v) {
  // Len is the size of the slot here, not a text capacity. In a two-byte slot the whole word is
  // written, so no old high byte stays behind: 200 is stored as C8 00, and -1 as FF FF.
  if (a.Len == 1)
    Store<std::uint8_t>(a.DataBuf, std::uint8_t(v));
  else if (a.Len == 2)
    Store<std::int16_t>(a.DataBuf, std::int16_t(v));
  else
    MEMDATA_ASSERT_FAIL(MemDataConsts::SInvalidDataSize);
}

// One byte is read whatever the slot's size. This suits a two-byte slot because on a little-endian
// machine the low byte comes first.
void ReadInt8(const TReadArgs& a, Variant& value) { value = Variant(Load<std::int8_t>(a.DataBuf)); }

void WriteInt8(const TWriteArgs& a, const Variant& value) {
  // Text is parsed at 64 bits, so "3000000000" gets past the parser and is refused by the range
  // test, which names the 8-bit type.
  WriteByteSlot(a, InRange(IntegerOf(value, true), -128, 127, value, varShortInt));
}

void ReadUInt8(const TReadArgs& a, Variant& value) { value = Variant(Load<std::uint8_t>(a.DataBuf)); }

void WriteUInt8(const TWriteArgs& a, const Variant& value) {
  WriteByteSlot(a, InRange(IntegerOf(value, true), 0, 255, value, varByte));
}

void ReadInt16(const TReadArgs& a, Variant& value) { value = Variant(Load<std::int16_t>(a.DataBuf)); }

void WriteInt16(const TWriteArgs& a, const Variant& value) {
  // Text is parsed at 32 bits and then narrowed: "40000" parses, but InRange refuses it because it
  // is above 32767.
  Store<std::int16_t>(a.DataBuf,
                      std::int16_t(InRange(IntegerOf(value, false), INT16_MIN, INT16_MAX, value, varSmallint)));
}

void ReadUInt16(const TReadArgs& a, Variant& value) { value = Variant(Load<std::uint16_t>(a.DataBuf)); }

void WriteUInt16(const TWriteArgs& a, const Variant& value) {
  Store<std::uint16_t>(a.DataBuf, std::uint16_t(InRange(IntegerOf(value, false), 0, UINT16_MAX, value, varWord)));
}

void ReadInt32(const TReadArgs& a, Variant& value) { value = Variant(Load<std::int32_t>(a.DataBuf)); }

void WriteInt32(const TWriteArgs& a, const Variant& value) {
  // Text is already held to 32 bits by its parser, so the range test matters for numeric Variants:
  // an Int64 of 3,000,000,000 is refused here.
  Store<std::int32_t>(a.DataBuf,
                      std::int32_t(InRange(IntegerOf(value, false), INT32_MIN, INT32_MAX, value, varInteger)));
}

void ReadUInt32(const TReadArgs& a, Variant& value) { value = Variant(Load<std::uint32_t>(a.DataBuf)); }

void WriteUInt32(const TWriteArgs& a, const Variant& value) {
  const TVarType vt = value.VarType();
  if (!IsNumericVType(vt) && !IsStringVType(vt)) CannotConvert();
  // An unsigned value above the Int64 maximum could turn negative in a signed conversion, so it is
  // first capped at 4,294,967,296. That is one more than UINT32_MAX, so every value that was too
  // large is still refused by InRange.
  const std::int64_t v = vt == varUInt64 ? std::int64_t(std::min<std::uint64_t>(value.AsUInt64(), UINT64_C(1) << 32))
                                         : IntegerOf(value, true);
  Store<std::uint32_t>(a.DataBuf, std::uint32_t(InRange(v, 0, UINT32_MAX, value, varLongWord)));
}

void ReadInt64(const TReadArgs& a, Variant& value) {
  // The 64-bit integer type is long on some platforms and long long on others; the cast gives the
  // Variant constructor the same type everywhere.
  value = Variant(static_cast<long long>(Load<std::int64_t>(a.DataBuf)));
}

void WriteInt64(const TWriteArgs& a, const Variant& value) { Store<std::int64_t>(a.DataBuf, IntegerOf(value, true)); }

void ReadUInt64(const TReadArgs& a, Variant& value) {
  value = Variant(static_cast<unsigned long long>(Load<std::uint64_t>(a.DataBuf)));
}

void WriteUInt64(const TWriteArgs& a, const Variant& value) {
  const TVarType vt = value.VarType();
  std::uint64_t v = 0;
  // An unsigned Variant and text have their own paths because their values may exceed the Int64
  // maximum. Other numbers must be at least 0, so -1 is refused and does not become
  // 18446744073709551615. Currency is in neither range and cannot be converted.
  if (vt == varUInt64)
    v = value.AsUInt64();
  else if (IsStringVType(vt))
    v = StrToUInt64(value.AsString());
  else if ((vt >= varSmallint && vt <= varDouble) || (vt >= varShortInt && vt <= varInt64))
    v = std::uint64_t(InRange(value.AsInt64(), 0, INT64_MAX, value, varUInt64));
  else
    CannotConvert();
  Store<std::uint64_t>(a.DataBuf, v);
}

// ---- Floating point and decimals ----

void ReadSingle(const TReadArgs& a, Variant& value) { value = Variant(Load<float>(a.DataBuf)); }

void WriteSingle(const TWriteArgs& a, const Variant& value) {
  // Rounding to the scale is done on the double; the result is then narrowed to the nearest float,
  // which may not hold the rounded decimal exactly.
  Store<float>(a.DataBuf, float(FloatOf(value, a.Scale, a.NoRound)));
}

// dtFloat and dtCurrency: a double.
void ReadDouble(const TReadArgs& a, Variant& value) { value = Variant(Load<double>(a.DataBuf)); }

void WriteDouble(const TWriteArgs& a, const Variant& value) {
  Store<double>(a.DataBuf, FloatOf(value, a.Scale, a.NoRound));
}

// The 10-byte x87 extended form.
void ReadExtended(const TReadArgs& a, Variant& value) {
  // Only ten bytes are copied, so the variable starts at zero to give its padding a defined
  // content. This relies on long double being the x87 form with its value bytes first. The Variant
  // gets a double, so digits beyond its 53 bits are lost on reading.
  long double ext = 0;
  std::memcpy(&ext, a.DataBuf, 10);
  value = Variant(double(ext));
}

void WriteExtended(const TWriteArgs& a, const Variant& value) {
  const TVarType vt = value.VarType();
  long double ext = 0;
  // Integers bypass FloatOf because a double holds only 53 bits: 9007199254740993 would become
  // 9007199254740992, while the extended form keeps all 64. An unrounded Currency is divided in
  // long double for the same reason: Raw 12345 gives 1.2345.
  if (vt == varUInt64)
    ext = static_cast<long double>(value.AsUInt64());
  else if (vt == varSmallint || vt == varInteger || (vt >= varShortInt && vt <= varInt64))
    ext = static_cast<long double>(value.AsInt64());
  else if (a.NoRound && vt == varCurrency)
    ext = static_cast<long double>(value.AsCurrency().Raw) / 10000.0L;
  else
    ext = static_cast<long double>(FloatOf(value, a.Scale, a.NoRound));
  // Exactly ten bytes: copying sizeof ext would also write the padding over whatever follows the
  // field in the record.
  std::memcpy(a.DataBuf, &ext, 10);
}

// dtBCD: a Currency (value * 10,000).
void ReadBCD(const TReadArgs& a, Variant& value) {
  value = Variant(Currency::FromRaw(Load<std::int64_t>(a.DataBuf)));
}

// Scale and NoRound play no part; the field has Currency's four decimals, so 1.5 is stored as
// 15000.
void WriteBCD(const TWriteArgs& a, const Variant& value) { Store<std::int64_t>(a.DataBuf, value.AsCurrency().Raw); }

void ReadFMTBCD(const TReadArgs& a, Variant& value) { value = VarFMTBcdCreate(Load<TBcd>(a.DataBuf)); }

// The value goes through text, with no step through a double in this function; the field's Scale
// is not applied.
void WriteFMTBCD(const TWriteArgs& a, const Variant& value) { Store<TBcd>(a.DataBuf, StrToBcd(value.AsString())); }

// ---- Dates and times: TDateTime in the record ----

void ReadDate(const TReadArgs& a, Variant& value) {
  // The type behind the untyped pointer must match the format: a 32-bit integer for dfDate and
  // dfTime, a double for dfMSecs.
  std::int32_t day = 0;
  TData::DateTimeToInternal(a.DataBuf, &day, false, dfDate);
  // The internal day count has another starting day than TDateTime, and DateDelta is the distance:
  // a day of DateDelta + 1 gives 1.0. The result is a whole number, so it has no time of day.
  value = Variant::FromDate(double(day - DateDelta));
}

void ReadTime(const TReadArgs& a, Variant& value) {
  std::int32_t units = 0;
  TData::DateTimeToInternal(a.DataBuf, &units, false, dfTime);
  // The result is a fraction of a day: half of TimeUnitsPerDay gives 0.5, which is noon. Both
  // sides are cast so that no integer division can cut it to 0.
  value = Variant::FromDate(double(units) / double(TimeUnitsPerDay));
}

void ReadDateTime(const TReadArgs& a, Variant& value) {
  double ms = 0;
  TData::DateTimeToInternal(a.DataBuf, &ms, false, dfMSecs);
  // Checked against the calendar, with the tenths of a millisecond the
  // database keeps (a value written back, or compared, is the value read).
  double day = 0;
  TData::InternalToDateTime(&day, &ms, false, dfMSecs);
  value = Variant::FromDate(day);
}

// dtDate, dtTime and dtDateTime alike: the value's day number.
void WriteDateTime(const TWriteArgs& a, const Variant& value) {
  const double d = value.AsDouble();
  // The format is the same for the three kinds, so neither the time of a dtDate nor the day of a
  // dtTime is removed on writing. The part is chosen by the format each reader passes.
  TData::InternalToDateTime(a.DataBuf, &d, false, dfDateTime);
}

// dtSQLTimeStamp and dtSQLTimeStampOffset.
void ReadSQLTimeStamp(const TReadArgs& a, Variant& value) {
  value = JWTimeStamp::VarSQLTimeStampCreate(Load<TSQLTimeStamp>(a.DataBuf));
}

void WriteSQLTimeStamp(const TWriteArgs& a, const Variant& value) {
  Store<TSQLTimeStamp>(a.DataBuf, JWTimeStamp::VarToSQLTimeStamp(value));
}

// ---- Boolean: 16 bits, 0 false ----

void ReadBool(const TReadArgs& a, Variant& value) { value = Variant(Load<std::uint16_t>(a.DataBuf) != 0); }

// A number is not reduced to 0 or 1 while it fits 16 bits: 5 is stored as 5 and -1 as 65535, and
// ReadBool takes both as true.
void WriteBool(const TWriteArgs& a, const Variant& value) {
  const TVarType vt = value.VarType();
  std::int64_t v = 0;
  if (vt == varBoolean)
    v = value.AsBoolean() ? 1 : 0;
  else if (IsNumericVType(vt))
    v = value.AsInt64();
  else if (IsStringVType(vt))
    v = StrToBool(value.AsString()) ? 1 : 0;
  else
    CannotConvert();
  // A true value whose low 16 bits are zero (65536) must not read as false.
  if (v < INT16_MIN || v > UINT16_MAX) v = 1;
  Store<std::uint16_t>(a.DataBuf, std::uint16_t(v));
}

// ---- Bytes: in the record or in the string heap ----

void ReadBytes(const TReadArgs& a, Variant& value) { value = Variant::FromBytes(a.DataBuf, a.DataLen); }

// dtBytes and dtVarBytes: the array must fit the field.
void WriteBytes(const TWriteArgs& a, const Variant& value) {
  const std::int64_t n = ByteArrayLength(value);
  if (n > a.Len || n < 0) MEMDATA_ASSERT_FAIL(MemDataConsts::SInvalidDataSize);
  // A shorter array leaves the rest of the field as it was; the length stored below is what marks
  // the valid bytes.
  if (n) std::memcpy(a.DataBuf, value.ByteData(), std::size_t(n));
  SetLen(a, n);
}

void ReadVarBytes(const TReadArgs& a, Variant& value) {
  const void* p = a.DataBuf;
  // With a null buffer the length is replaced by 0, so the result is an empty array and nothing is
  // read.
  value = Variant::FromBytes(p, p ? a.DataLen : 0);
}

void ReadExtVarBytes(const TReadArgs& a, Variant& value) {
  // Here the pointer comes out of the slot; a null one means no bytes were stored and reads as an
  // empty array.
  const void* p = LoadPtr(a.DataBuf);
  value = Variant::FromBytes(p, p ? a.DataLen : 0);
}

void WriteExtVarBytes(const TWriteArgs& a, const Variant& value) {
  // The field's Len is not consulted: the array lives in the heap, so the limit is 65,535 bytes,
  // the largest value of the length word.
  const std::int64_t n = ByteArrayLength(value);
  // The length word is 16 bits: a longer array cannot be stored.
  if (n > UINT16_MAX || n < 0) MEMDATA_ASSERT_FAIL(MemDataConsts::SInvalidDataSize);
  // The array has been checked by now, so a refused one leaves the old buffer and its length in
  // place.
  a.Heap->DisposeBuf(LoadPtr(a.DataBuf));
  void* buf = a.Heap->NewBuf(std::int32_t(n));
  if (n) std::memcpy(buf, value.ByteData(), std::size_t(n));
  StorePtr(a.DataBuf, buf);
  SetLen(a, n);
}

// ---- Values held by reference: blobs and Variant objects ----

void ReadBlob(const TReadArgs& a, Variant& value) {
  TBlob* blob = SlotBlob(a.DataBuf);
  // The guard needs a name to live until the function ends. It must be set up before IsNull,
  // because the null test, the size and the bytes all have to come from the same store.
  TRollbackReads reads(blob, a.UseRollback);
  if (blob->IsNull()) {
    value = Variant::Null();
    return;
  }
  // A blob that is not null but has no bytes skips the read and gives an empty array, which is
  // distinct from Null.
  TBytes bytes(std::size_t(blob->GetSize()));
  if (!bytes.empty()) blob->Read(0, std::int64_t(bytes.size()), bytes.data());
  value = Variant::FromBytes(bytes);
}

void ReadMemo(const TReadArgs& a, Variant& value) {
  TBlob* blob = SlotBlob(a.DataBuf);
  TRollbackReads reads(blob, a.UseRollback);
  value = blob->IsNull() ? Variant::Null() : Variant(blob->GetAsString());
}

// dtBlob and dtMemo: a byte array as its bytes, anything else as its text.
void WriteBlob(const TWriteArgs& a, const Variant& value) {
  // The contents of the object are replaced, not the pointer in the slot, so whatever else holds
  // this blob sees the new value. The field's Len does not limit it.
  TBlob* blob = SlotBlob(a.DataBuf);
  if (value.IsByteArray())
    blob->SetAsBytes(value.AsBytes());
  else
    blob->SetAsString(VarToStr(value));
}

void ReadWideMemo(const TReadArgs& a, Variant& value) {
  TBlob* blob = SlotBlob(a.DataBuf);
  TRollbackReads reads(blob, a.UseRollback);
  value = blob->IsNull() ? Variant::Null() : Variant(blob->GetAsWideString());
}

void WriteWideMemo(const TWriteArgs& a, const Variant& value) {
  // Unlike WriteBlob there is no branch for byte arrays: every value is stored as its wide text.
  SlotBlob(a.DataBuf)->SetAsWideString(VarToWideStr(value));
}

void ReadVariant(const TReadArgs& a, Variant& value) {
  auto* obj = static_cast<TVariantObject*>(LoadPtr(a.DataBuf));
  // A slot without an object reads as an empty Variant, while WriteVariant needs the object to be
  // there because it only assigns to its Value.
  value = obj ? obj->Value : Variant();
}

void WriteVariant(const TWriteArgs& a, const Variant& value) {
  auto* obj = static_cast<TVariantObject*>(LoadPtr(a.DataBuf));
  if (!obj) MEMDATA_ASSERT_FAIL("Variant object = nil");
  obj->Value = value;
}

// ---- Structures of the ODBC application buffers ----

// Year, month, day as 16-bit words; an impossible date reads as the
// smallest TDateTime. Read only.
void ReadPackedDate(const TReadArgs& a, Variant& value) {
  TDateTime d = 0;
  // The three words lie at byte offsets 0, 2 and 4. The Try form reports an impossible date by its
  // result, so one such row does not end the read with an exception.
  if (TryEncodeDate(Load<std::uint16_t>(a.DataBuf), Load<std::uint16_t>(Bytes(a.DataBuf) + 2),
                    Load<std::uint16_t>(Bytes(a.DataBuf) + 4), d))
    value = Variant::FromDate(d);
  else
    value = Variant::FromDate(Load<double>("\xAA\xFF\xFF\xFF\xB3\x2A\x25\xC1"));  // the smallest TDateTime
}

// Hour, minute, second as 16-bit words; an impossible time reads as the
// 8-bit 0. Read only.
void ReadPackedTime(const TReadArgs& a, Variant& value) {
  TDateTime t = 0;
  // The structure has no milliseconds, so 0 is passed for them. Callers cannot count on a date
  // Variant, since the fallback below has an integer type.
  if (TryEncodeTime(Load<std::uint16_t>(a.DataBuf), Load<std::uint16_t>(Bytes(a.DataBuf) + 2),
                    Load<std::uint16_t>(Bytes(a.DataBuf) + 4), 0, t))
    value = Variant::FromDate(t);
  else
    value = Variant(std::int8_t(0));
}

// dtPackedDecimal and dtPackedDecimal2: the ODBC numeric structure.
void ReadPackedDecimal(const TReadArgs& a, Variant& value) {
  value = VarFMTBcdCreate(JWMemoryUtils::SqlNumericToBcd(Load<TSqlNumeric>(a.DataBuf)));
}

void WritePackedDecimal(const TWriteArgs& a, const Variant& value) {
  TSqlNumeric numeric;
  // Precision and scale come from the value's own text; the Scale in the arguments is not applied.
  // The structure is filled in a local and then copied, as the record slot may be unaligned.
  JWMemoryUtils::BcdToSqlNumeric(numeric, StrToBcd(value.AsString()));
  std::memcpy(a.DataBuf, &numeric, sizeof numeric);
}

// The 16 bytes of the GUID structure. Read only.
void ReadPackedGuid(const TReadArgs& a, Variant& value) { value = Variant::FromBytes(a.DataBuf, 16); }

// The result is a number from 0 to 255, not a Boolean Variant, so a stored 255 reads as 255.
void ReadPackedBoolean(const TReadArgs& a, Variant& value) { value = Variant(Load<std::uint8_t>(a.DataBuf)); }

void WritePackedBoolean(const TWriteArgs& a, const Variant& value) {
  std::int64_t v = 0;
  if (value.VarType() == varBoolean)
    v = value.AsBoolean() ? 1 : 0;
  else
    v = IntegerOf(value, false);
  // Without this, 256 would be stored as its low byte 0 and a true value would read as false.
  // Values from -128 to 255 keep their byte, so -1 is stored as 255.
  if (v < INT8_MIN || v > UINT8_MAX) v = 1;
  Store<std::uint8_t>(a.DataBuf, std::uint8_t(v));
}

// ---- The rule of each code ----

using TReader = void (*)(const TReadArgs&, Variant&);
using TWriter = void (*)(const TWriteArgs&, const Variant&);

// A null member means that the data type has no rule in that direction.
struct TRule {
  TReader Read = nullptr;
  TWriter Write = nullptr;
};

// Codes up to the last ODBC structure; higher codes have no rule.
constexpr std::size_t RuleCount = dtPackedBoolean + 1;

constexpr std::array<TRule, RuleCount> MakeRules() {
  // The braces set every entry to null, so a code without a line below can be neither read nor
  // written. A code above dtPackedBoolean needs a larger RuleCount before it can have a line.
  std::array<TRule, RuleCount> r{};
  r[dtString] = {ReadString, WriteString};
  r[dtExtString] = {ReadExtString, WriteExtString};
  r[dtWideString] = {ReadWideString, WriteWideString};
  r[dtExtWideString] = {ReadExtWideString, WriteExtWideString};
  // Only reading differs from a plain string, for the empty value; writing clips and terminates
  // the text in the same way.
  r[dtGuid] = {ReadGuid, WriteString};
  r[dtInt8] = {ReadInt8, WriteInt8};
  r[dtUInt8] = {ReadUInt8, WriteUInt8};
  r[dtInt16] = {ReadInt16, WriteInt16};
  r[dtUInt16] = {ReadUInt16, WriteUInt16};
  r[dtInt32] = {ReadInt32, WriteInt32};
  r[dtUInt32] = {ReadUInt32, WriteUInt32};
  r[dtInt64] = {ReadInt64, WriteInt64};
  r[dtUInt64] = {ReadUInt64, WriteUInt64};
  r[dtSingle] = {ReadSingle, WriteSingle};
  r[dtFloat] = {ReadDouble, WriteDouble};
  r[dtCurrency] = {ReadDouble, WriteDouble};
  r[dtExtended] = {ReadExtended, WriteExtended};
  r[dtBCD] = {ReadBCD, WriteBCD};
  r[dtFMTBCD] = {ReadFMTBCD, WriteFMTBCD};
  r[dtDate] = {ReadDate, WriteDateTime};
  r[dtTime] = {ReadTime, WriteDateTime};
  r[dtDateTime] = {ReadDateTime, WriteDateTime};
  r[dtSQLTimeStamp] = {ReadSQLTimeStamp, WriteSQLTimeStamp};
  r[dtSQLTimeStampOffset] = {ReadSQLTimeStamp, WriteSQLTimeStamp};
  r[dtBool] = {ReadBool, WriteBool};
  r[dtBytes] = {ReadBytes, WriteBytes};
  r[dtVarBytes] = {ReadVarBytes, WriteBytes};
  r[dtExtVarBytes] = {ReadExtVarBytes, WriteExtVarBytes};
  r[dtBlob] = {ReadBlob, WriteBlob};
  r[dtMemo] = {ReadMemo, WriteBlob};
  r[dtWideMemo] = {ReadWideMemo, WriteWideMemo};
  r[dtVariant] = {ReadVariant, WriteVariant};
  // With a null writer, Write throws the conversion error and CanWrite answers false.
  r[dtPackedDate] = {ReadPackedDate, nullptr};
  r[dtPackedTime] = {ReadPackedTime, nullptr};
  r[dtPackedDecimal] = {ReadPackedDecimal, WritePackedDecimal};
  r[dtPackedDecimal2] = {ReadPackedDecimal, WritePackedDecimal};
  r[dtPackedGuid] = {ReadPackedGuid, nullptr};
  r[dtPackedBoolean] = {ReadPackedBoolean, WritePackedBoolean};
  return r;
}

// The table is computed at compile time, so it is ready even for code that runs while static
// objects are being constructed.
constexpr std::array<TRule, RuleCount> Rules = MakeRules();

// The bound is tested before the table is indexed, so an unknown code gives null and no access
// past the end.
TReader ReaderOf(TDataType dataType) { return dataType < RuleCount ? Rules[dataType].Read : nullptr; }

TWriter WriterOf(TDataType dataType) { return dataType < RuleCount ? Rules[dataType].Write : nullptr; }

}  // namespace

void MemDataVariant::Read(TDataType dataType, const TReadArgs& args, Variant& value) {
  const TReader read = ReaderOf(dataType);
  // The data type code is added to the message, since the code is what has no rule; the value has
  // not been touched at this point.
  if (!read) throw EConvertError(std::string(MemDataConsts::SCannotConvertType) + " " + std::to_string(dataType));
  read(args, value);
}

void MemDataVariant::Write(TDataType dataType, const TWriteArgs& args, const Variant& value) {
  const TWriter write = WriterOf(dataType);
  // The rule is looked up before the slot is used, so a code that cannot be written leaves the
  // record unchanged.
  if (!write) CannotConvert();
  write(args, value);
}

// This asks the same table as Read, so true means that a rule exists, not that a given slot will
// convert. For dtPackedGuid this is true and CanWrite is false.
bool MemDataVariant::CanRead(TDataType dataType) { return ReaderOf(dataType) != nullptr; }

bool MemDataVariant::CanWrite(TDataType dataType) { return WriterOf(dataType) != nullptr; }
