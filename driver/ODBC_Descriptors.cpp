// Descriptor handles and descriptor records.
#include "driver/ODBC_Descriptors.h"

#include <algorithm>
#include <limits>

#include "access/JWRecordSet.h"
#include "access/JWSQLInfo.h"
#include "access/JWTablesInfo.h"
#include "driver/ODBC_Connection.h"
#include "memdata/MemDataFields.h"
#include "rtl/Exceptions.h"

namespace {

bool IsCharacterType(SQLSMALLINT type) { return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR; }

bool IsWideCharacterType(SQLSMALLINT type) {
  return type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

// The integer types are left out on purpose of the callers: TODBCDescriptor answers radix 0 and
// scale 0 for SQL_INTEGER, while HasPrecision adds the integers in a list of its own. Adding a
// type here changes radix, scale, precision defaults and IsFixedPrecScale together.
bool IsNumericType(SQLSMALLINT conciseType) {
  return conciseType == SQL_NUMERIC || conciseType == SQL_DECIMAL || conciseType == SQL_FLOAT ||
         conciseType == SQL_REAL || conciseType == SQL_DOUBLE;
}

// The concise types whose precision defaults to 6 (fractional seconds).
bool HasSecondsPrecision(SQLSMALLINT conciseType) {
  switch (conciseType) {
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND: return true;
    default: return false;
  }
}

// Relies on the ODBC interval types being one unbroken run, 101 (year) to 113 (minute to second),
// so two comparisons cover them.
bool IsIntervalConciseType(SQLSMALLINT type) {
  return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

std::string VariantText(const Variant& value) { return value.IsNull() ? std::string() : value.AsString(); }

IODBCTypeCatalog* CatalogOf(const TODBCDescriptors* owner) {
  return owner != nullptr ? owner->GetTypeCatalog() : nullptr;
}

// The type-information index of a record, looked up once into cache
// (-1 while the descriptor has no catalog).
int LookUpTypeInfo(const TODBCDescriptors* owner, int conciseType, int subType, std::int64_t length, int& cache) {
  // A negative cache means "not looked up yet". A search that itself ends negative is therefore
  // not remembered, and the next call asks the catalog again.
  if (cache < 0)
    if (IODBCTypeCatalog* catalog = CatalogOf(owner)) cache = catalog->FindTypeInfo(conciseType, subType, length);
  return cache;
}

// The answers of a type-information row; empty answers without one.
TODBCTypeInfoAnswers TypeInfoRow(const TODBCDescriptors* owner, int index) {
  TODBCTypeInfoAnswers answers;
  IODBCTypeCatalog* catalog = CatalogOf(owner);
  // The answers are built afresh when the row cannot be read, so nothing a failed GetTypeInfo may
  // have written into them reaches the caller.
  if (index < 0 || catalog == nullptr || !catalog->GetTypeInfo(index, answers)) answers = TODBCTypeInfoAnswers();
  return answers;
}

}  // namespace

// ---- TODBCBaseDescriptor ----

bool TODBCBaseDescriptor::CopyFrom(const TODBCBaseDescriptor* /*source*/) { return true; }

// The catalog turns type, length and scale into a column size; its last argument is the unsigned
// flag, hence the negation. Without a catalog the plain length stands in, and a negative size from
// the catalog is reported as 0.
std::int64_t TODBCBaseDescriptor::GetColumnLength() const {
  IODBCTypeCatalog* catalog = Owner != nullptr ? Owner->GetTypeCatalog() : nullptr;
  if (catalog == nullptr) return GetLength();
  const std::int64_t size = catalog->GetColumnSize(GetConciseType(), GetLength(), GetScale(), !IsSigned());
  return size < 0 ? 0 : size;
}

// ---- TODBCDescriptor ----

bool TODBCDescriptor::HasPrecision(SQLSMALLINT conciseType) {
  if (IsNumericType(conciseType) || HasSecondsPrecision(conciseType)) return true;
  switch (conciseType) {
    case SQL_C_DEFAULT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_TINYINT: return true;
    default: return false;
  }
}

bool TODBCDescriptor::HasScale(SQLSMALLINT conciseType) {
  return IsNumericType(conciseType) || conciseType == SQL_C_DEFAULT;
}

// Type holds the verbose type, with the date/time or interval subcode kept apart, and the concise
// type is put together on demand. SQL_DATETIME with code 3 gives 93, SQL_TYPE_TIMESTAMP;
// SQL_INTERVAL with code 8 gives 108, SQL_INTERVAL_DAY_TO_HOUR.
SQLSMALLINT TODBCDescriptor::GetConciseType() const {
  if (Type == SQL_DATETIME) return static_cast<SQLSMALLINT>(90 + DateTimeIntervalCode);
  if (Type == SQL_INTERVAL) return static_cast<SQLSMALLINT>(100 + DateTimeIntervalCode);
  return Type;
}

// Length and OctetLength describe the same buffer, and the setters usually keep one and mark the
// other NotStored, to be derived here. The terminator is taken off: 11 octets of SQL_CHAR give 10
// characters, and 22 octets of SQL_WCHAR also give 10. An octet length of zero or less answers 0.
std::int64_t TODBCDescriptor::GetLength() const {
  if (Length != NotStored) return Length;
  if (OctetLength <= 0) return 0;
  if (IsCharacterType(Type)) return OctetLength - 1;
  if (IsWideCharacterType(Type)) return OctetLength / 2 - 1;
  return OctetLength;
}

std::int64_t TODBCDescriptor::GetOctetLength() const {
  if (OctetLength != NotStored) return OctetLength;
  // Both lengths can be NotStored at once: storing an octet length drops Length, and a later
  // SetType to, say, SQL_INTEGER drops OctetLength. The length then counts as 0.
  const std::int64_t length = Length == NotStored ? 0 : Length;
  // A length whose octets pass 63 bits (a column size of 2^63 or more is
  // stored negative) answers the largest octet length.
  constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();
  if (IsCharacterType(Type)) return length < 0 || length == Largest ? Largest : length + 1;
  // Largest / 2 is 2^62 - 1. A length of 2^62 - 2 still gives 2^63 - 2 octets, which fits; one
  // character more would need 2^63 and overflow, so from there on the answer is capped.
  if (IsWideCharacterType(Type)) return length < 0 || length >= Largest / 2 ? Largest : (length + 1) * 2;
  return length;
}

std::int32_t TODBCDescriptor::GetNumPrecRadix() const { return IsNumericType(GetConciseType()) ? 10 : 0; }

SQLSMALLINT TODBCDescriptor::GetPrecision() const { return HasPrecision(GetConciseType()) ? Precision : 0; }

SQLSMALLINT TODBCDescriptor::GetScale() const { return HasScale(GetConciseType()) ? Scale : 0; }

std::int32_t TODBCDescriptor::GetIntervalPrecision() const { return Type == SQL_INTERVAL ? IntervalPrecision : 0; }

// With an owner the answer follows the current concise type, converted anew on each call, so it
// holds before DataType has been resolved. Without an owner the stored DataType decides.
bool TODBCDescriptor::IsSigned() const {
  int dataType = DataType;
  if (TODBCDescriptors* owner = GetOwner()) {
    int subType = 0;
    owner->SQLTypeToDataType(GetConciseType(), dataType, subType);
  }
  return ODBC_Common::IsSignedNumericDataType(dataType);
}

void TODBCDescriptor::SetType(SQLSMALLINT value) {
  // Setting the same type again changes nothing and keeps the binding, except for SQL_C_DEFAULT,
  // which goes through the full reset and brings the defaults back each time.
  if (value == Type && value != SQL_C_DEFAULT) return;
  ResetDataPointers();
  // The subcode has meaning beside the two verbose types only. For those it is kept, because
  // SetConciseType has stored it just before calling here.
  if (value != SQL_DATETIME && value != SQL_INTERVAL) DateTimeIntervalCode = 0;
  Type = value;
  OctetLength = NotStored;
  switch (value) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      Length = 1;
      Precision = 0;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      Precision = 38;
      Scale = 0;
      break;
    case SQL_INTERVAL: IntervalPrecision = 2; break;
    default: Precision = 0; break;
  }
  // Must follow the assignment of Type, since GetConciseType combines Type and subcode. It also
  // overrides the 0 set by the default branch: type SQL_DATETIME with code 3 is a time stamp and
  // ends with precision 6.
  if (HasSecondsPrecision(GetConciseType())) Precision = 6;
}

// Splits a concise type into verbose type and subcode, the reverse of GetConciseType: 93 becomes
// code 3 with SQL_DATETIME, 108 becomes code 8 with SQL_INTERVAL. Other values are stored as they
// are, with code 0.
void TODBCDescriptor::SetConciseType(SQLSMALLINT value) {
  SQLSMALLINT code = 0;
  SQLSMALLINT type = value;
  if (value >= SQL_TYPE_DATE && value <= SQL_TYPE_TIMESTAMP) {
    code = static_cast<SQLSMALLINT>(value - 90);
    type = SQL_DATETIME;
  } else if (IsIntervalConciseType(value)) {
    code = static_cast<SQLSMALLINT>(value - 100);
    type = SQL_INTERVAL;
  }
  // The subcode goes in first because SetType looks at the finished concise type to decide whether
  // the precision defaults to 6.
  SetDateTimeIntervalCode(code);
  SetType(type);
}

void TODBCDescriptor::SetDateTimeIntervalCode(SQLSMALLINT value) {
  if (value == DateTimeIntervalCode) return;
  ResetDataPointers();
  DateTimeIntervalCode = value;
}

// Storing one length invalidates the other, so GetOctetLength derives its answer from the new
// value instead of returning an old one. StoreOctetLength does the same in the other direction.
void TODBCDescriptor::SetLength(std::int64_t value) {
  if (value == Length) return;
  ResetDataPointers();
  Length = value;
  OctetLength = NotStored;
}

void TODBCDescriptor::StoreOctetLength(std::int64_t value) {
  if (value == OctetLength) return;
  ResetDataPointers();
  OctetLength = value;
  Length = NotStored;
}

void TODBCDescriptor::SetOctetLength(std::int64_t value) { StoreOctetLength(value); }

// Stores both lengths as given, neither derived from the other, for callers that know both. A
// single call also avoids what SetLength followed by SetOctetLength would do, namely drop the
// first value.
void TODBCDescriptor::SetLengths(std::int64_t length, std::int64_t octetLength) {
  if (length == Length && octetLength == OctetLength) return;
  ResetDataPointers();
  Length = length;
  OctetLength = octetLength;
}

// A set for a type that has no precision is ignored without an error and leaves the binding alone.
// SetScale and SetIntervalPrecision follow the same pattern for their own types.
void TODBCDescriptor::SetPrecision(SQLSMALLINT value) {
  if (!HasPrecision(GetConciseType()) || value == Precision) return;
  ResetDataPointers();
  Precision = value;
}

void TODBCDescriptor::SetScale(SQLSMALLINT value) {
  if (!HasScale(GetConciseType()) || value == Scale) return;
  ResetDataPointers();
  Scale = value;
}

void TODBCDescriptor::SetIntervalPrecision(std::int32_t value) {
  if (Type != SQL_INTERVAL || value == IntervalPrecision) return;
  ResetDataPointers();
  IntervalPrecision = value;
}

// Records the resolved data type and works out ValueSize, the room for one value. The size of the
// C type wins when it is not 0; otherwise the stored column length is used, and failing that the
// octet length.
void TODBCDescriptor::SetDataType(TDataType dataType, TDataType subType) {
  DataType = dataType;
  SubDataType = subType;
  ValueSize = ODBC_DataTypeMapping::GetCTypeSize(GetConciseType());
  if (ValueSize != 0) return;
  if (Length != NotStored) {
    // Four bytes a character. The length is ODBC's unsigned column size:
    // one whose bytes pass 63 bits (2^61 characters or more, above 2^63
    // stored as negative) is the largest size there is.
    const auto length = static_cast<std::uint64_t>(Length);
    constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();
    ValueSize = length > static_cast<std::uint64_t>(Largest / 4) ? Largest : static_cast<std::int64_t>(length * 4);
    return;
  }
  // Reached when no Length is stored. The terminator is taken off for text: 11 octets of dtString
  // give 10, and 22 octets of dtWideString give 10. Other types use the octet length unchanged.
  const std::int64_t octetLength = GetOctetLength();
  switch (dataType) {
    case dtString:
    case dtMemo: ValueSize = octetLength - 1; break;
    case dtWideString:
    case dtWideMemo: ValueSize = octetLength / 2 - 1; break;
    default: ValueSize = octetLength; break;
  }
}

// The verbose type must be SQL_DATETIME or SQL_INTERVAL for dates, times and intervals. Their
// concise values are refused here, even where IsValidType would accept them, because Type must not
// hold a subcode folded into it.
bool TODBCDescriptor::IsValidVerboseType(SQLSMALLINT type) const {
  if (type == SQL_DATETIME || type == SQL_INTERVAL) return true;
  if ((type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) || IsIntervalConciseType(type)) return false;
  return IsValidType(type);
}

// Checks the type and the ranges of precision and scale without changing anything; the derived
// classes add the resolving of the data type. Without an owner the limits are 64 for precision and
// 32 for scale.
bool TODBCDescriptor::IsConsistent(SQLPOINTER /*newDataPtr*/) {
  TODBCDescriptors* owner = GetOwner();
  const int maxPrecision = owner != nullptr ? owner->GetMaxPrecision() : 64;
  const int maxScale = owner != nullptr ? owner->GetMaxScale() : 32;
  return IsValidVerboseType(Type) && Precision >= 0 && Precision <= maxPrecision && Scale >= 0 &&
         Scale <= maxScale;
}

// Reads the source through its getters, so a result-column record, which computes its answers from
// a field, can be copied as well. DataType is not taken over; the derived CopyFrom has it resolved
// through IsConsistent.
bool TODBCDescriptor::CopyFrom(const TODBCBaseDescriptor* source) {
  if (source == nullptr) return true;
  SetLength(source->GetLength());
  Precision = source->GetPrecision();
  Scale = source->GetScale();
  IntervalPrecision = source->GetIntervalPrecision();
  DateTimeIntervalCode = source->GetDateTimeIntervalCode();
  // Assigned directly, because SetType would put its defaults over the precision, scale and
  // interval precision copied above.
  Type = source->GetType();
  return true;
}

// ---- TAppDesc ----

bool TAppDesc::IsValidType(SQLSMALLINT type) const { return ODBC_Common::IsValidCType(type); }

// Called by the setters when a value really changes, so changing the type or length of a bound
// buffer unbinds it. The data pointer has to be set after the other fields.
void TAppDesc::ResetDataPointers() {
  DataPtr = nullptr;
  DefaultTypeSize = 0;
  Changed = true;
}

void TAppDesc::SetOctetLength(std::int64_t value) {
  const int size = ODBC_DataTypeMapping::GetCTypeSize(GetConciseType());
  // A fixed-size C type has its own size whatever the application passes: for a 4-byte type, a
  // request for 100 octets stores 4. The given value counts for variable-length types.
  StoreOctetLength(size > 0 ? size : value);
}

// Checks the record and, on success, stores newDataPtr, so this is also the step that binds. When
// the check or the type conversion fails, the record stays unbound.
bool TAppDesc::IsConsistent(SQLPOINTER newDataPtr) {
  TODBCDescriptors* owner = GetOwner();
  const bool isAPD = owner != nullptr && owner->GetKind() == TODBCDescriptorType::dtAPD;
  // Two cases skip the check: replacing or removing a pointer that is already set, and passing
  // null to an unbound record. An APD record is the exception to the second: with a null pointer
  // it is still checked and its data type resolved.
  if (DataPtr != nullptr || (newDataPtr == nullptr && !isAPD)) {
    DataPtr = newDataPtr;
    return true;
  }
  if (!TODBCDescriptor::IsConsistent(newDataPtr)) return false;
  const int dataType = ODBC_DataTypeMapping::CTypeToDataType(GetConciseType());
  if (dataType < 0) return false;
  SetDataType(static_cast<TDataType>(dataType), 0);
  DataPtr = newDataPtr;
  return true;
}

bool TAppDesc::CopyFrom(const TODBCBaseDescriptor* source) {
  if (source == nullptr) return true;
  TODBCDescriptor::CopyFrom(source);
  if (auto* application = dynamic_cast<const TAppDesc*>(source)) {
    IndicatorPtr = application->IndicatorPtr;
    OctetLengthPtr = application->OctetLengthPtr;
    // The pointer is handed to IsConsistent instead of being assigned, so that an unbound target
    // has its type checked and its data type resolved before the pointer is stored.
    return IsConsistent(application->DataPtr);
  }
  return IsConsistent(nullptr);
}

// The distance from one row's value to the next. A non-zero BindType means row-wise binding, where
// it is the size of the application's row structure; with 0 the values form an array of their own,
// spaced by the size of one element.
std::int64_t TAppDesc::GetDataStride() const {
  TODBCDescriptors* owner = GetOwner();
  if (owner != nullptr && owner->BindType != 0) return owner->BindType;
  if (GetConciseType() == SQL_C_DEFAULT && DefaultTypeSize > 0) return DefaultTypeSize;
  return GetOctetLength();
}

// In column-wise binding the indicators and octet lengths are arrays of SQLLEN, so their spacing
// does not depend on the data type. Row-wise, they lie in the same structure as the value and
// share its stride.
std::int64_t TAppDesc::GetIndicatorStride() const {
  TODBCDescriptors* owner = GetOwner();
  if (owner != nullptr && owner->BindType != 0) return owner->BindType;
  return static_cast<std::int64_t>(sizeof(SQLLEN));
}

SQLPOINTER TAppDesc::RowAddress(const void* base, std::int64_t stride, std::uint64_t row) const {
  // Tested before any offset is added: an unbound pointer must stay null, and with an offset it
  // would turn into an address that looks bound.
  if (base == nullptr) return nullptr;
  std::int64_t offset = static_cast<std::int64_t>(row) * stride;
  TODBCDescriptors* owner = GetOwner();
  // The offset is read through the pointer on each call, so the application can move all its
  // buffers between operations without binding again. With a stride of 64 and an offset of 1000,
  // row 3 lies 1192 bytes after the base.
  if (owner != nullptr && owner->BindOffsetPtr != nullptr) offset += *owner->BindOffsetPtr;
  // Addresses are computed in integers: the application's layout decides
  // where they point, not this object.
  return reinterpret_cast<SQLPOINTER>(reinterpret_cast<std::intptr_t>(base) + offset);
}

SQLPOINTER TAppDesc::GetDataPtrForRow(std::uint64_t row) const { return RowAddress(DataPtr, GetDataStride(), row); }

SQLLEN* TAppDesc::GetIndicatorPtrForRow(std::uint64_t row) const {
  return static_cast<SQLLEN*>(RowAddress(IndicatorPtr, GetIndicatorStride(), row));
}

SQLLEN* TAppDesc::GetOctetLengthPtrForRow(std::uint64_t row) const {
  return static_cast<SQLLEN*>(RowAddress(OctetLengthPtr, GetIndicatorStride(), row));
}

// ---- TIPDesc ----

TIPDesc::TIPDesc(TODBCDescriptors* owner) : TODBCDescriptor(owner) {
  Type = SQL_UNKNOWN_TYPE;
  DataType = UnresolvedDataType;
}

bool TIPDesc::IsValidType(SQLSMALLINT type) const { return ODBC_Common::IsValidSQLType(type); }

// A change of type or length makes the resolved data type, the type-information row and the
// buffered value out of date, so all three go. Swapping with an empty buffer gives its memory
// back, which clear would not promise.
void TIPDesc::ResetDataPointers() {
  TypeInfoIndex = -1;
  DataType = UnresolvedDataType;
  TBytes().swap(ValueBuffer);
}

void TIPDesc::SetParameterType(SQLSMALLINT value) {
  if (value == ParameterType) return;
  ResetDataPointers();
  ParameterType = value;
}

// SQL_UNNAMED clears the name; other values have no effect, since a parameter becomes named by
// storing a name.
void TIPDesc::SetUnnamed(SQLSMALLINT value) {
  if (value == SQL_UNNAMED) Name.clear();
}

SQLSMALLINT TIPDesc::IsFixedPrecScale() const { return IsNumericType(GetConciseType()) ? SQL_TRUE : SQL_FALSE; }

// Resolves the data type once: a resolved DataType ends the check at once, and ResetDataPointers
// marks it unresolved again after a change.
bool TIPDesc::IsConsistent(SQLPOINTER newDataPtr) {
  if (DataType != UnresolvedDataType) return true;
  // A parameter whose type is still SQL_UNKNOWN_TYPE passes even when the general check refuses
  // it. It must still convert to a data type below.
  if (!TODBCDescriptor::IsConsistent(newDataPtr) && Type != SQL_UNKNOWN_TYPE) return false;
  TODBCDescriptors* owner = GetOwner();
  int dataType = -1;
  int subType = 0;
  if (owner != nullptr) {
    owner->SQLTypeToDataType(GetConciseType(), dataType, subType);
  } else {
    dataType = ODBC_DataTypeMapping::SQLTypeToDataType(GetConciseType(), subType);
  }
  if (dataType < 0) return false;
  // Comes before SetDataType so that what gets stored, and the value size worked out with it,
  // reflects the adjusted types.
  if (owner != nullptr) owner->AdjustParamDataType(owner->GetStatement(), dataType, subType);
  SetDataType(static_cast<TDataType>(dataType), static_cast<TDataType>(subType));
  return true;
}

bool TIPDesc::CopyFrom(const TODBCBaseDescriptor* source) {
  if (source == nullptr) return true;
  // Reading a result-column record throws when it has no field. Callers expect a plain yes or no
  // from CopyFrom, so standard exceptions become false.
  try {
    TODBCDescriptor::CopyFrom(source);
    if (auto* parameter = dynamic_cast<const TIPDesc*>(source)) {
      Name = parameter->Name;
      ParameterType = parameter->ParameterType;
    } else if (auto* column = dynamic_cast<const TIRDesc*>(source)) {
      Name = column->GetName();
    }
    return IsConsistent(nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

std::uint8_t* TIPDesc::AllocValueBuffer(std::size_t size) {
  // Refills the buffer with zeros and may move it, so a pointer from an earlier call must not be
  // used afterwards.
  ValueBuffer.assign(size, 0);
  return GetValueBuffer();
}

int TIPDesc::GetTypeInfoIndex() {
  return LookUpTypeInfo(GetOwner(), GetConciseType(), SubDataType, GetLength(), TypeInfoIndex);
}

std::string TIPDesc::GetTypeName() { return TypeInfoRow(GetOwner(), GetTypeInfoIndex()).TypeName; }

std::string TIPDesc::GetLocalTypeName() {
  return VariantText(TypeInfoRow(GetOwner(), GetTypeInfoIndex()).LocalTypeName);
}

SQLINTEGER TIPDesc::IsCaseSensitive() { return TypeInfoRow(GetOwner(), GetTypeInfoIndex()).CaseSensitive; }

// ---- TIRDesc ----

bool TIRDesc::CopyFrom(const TODBCBaseDescriptor* /*source*/) { return true; }

void TIRDesc::SetField(TFieldDesc* value) {
  Field = value;
  // The index belongs to the previous field's type. Kept, it would answer the type name and
  // literal prefix of another column.
  TypeInfoIndex = -1;
}

// The column getters below go through this check, directly or by way of GetConciseType, so a
// record without a field raises an exception instead of reading through null.
const TFieldDesc& TIRDesc::CheckedField() const {
  if (Field == nullptr) throw Exception(GetOwner()->ClassName() + ODBC_DescriptorsConsts::SInternalError);
  return *Field;
}

TDataType TIRDesc::GetFieldSubDataType() const {
  const TFieldDesc& field = CheckedField();
  return GetOwner() != nullptr ? GetOwner()->GetFieldSubDataType(field) : field.SubDataType();
}

// Computed from the field on each call, not stored. The owner's mapping also depends on the
// environment's ODBC version, so the same field can answer differently under another version
// setting.
SQLSMALLINT TIRDesc::GetConciseType() const {
  const TFieldDesc& field = CheckedField();
  return GetOwner()->DataTypeToSQLType(field.DataType(), GetFieldSubDataType());
}

SQLSMALLINT TIRDesc::GetType() const {
  const SQLSMALLINT concise = GetConciseType();
  if (concise >= SQL_TYPE_DATE && concise <= SQL_TYPE_TIMESTAMP) return SQL_DATETIME;
  if (IsIntervalConciseType(concise)) return SQL_INTERVAL;
  return concise;
}

SQLSMALLINT TIRDesc::GetDateTimeIntervalCode() const {
  Variant code;
  ODBC_DataTypeMapping::SplitConciseType(GetConciseType(), code);
  return code.IsNull() ? 0 : static_cast<SQLSMALLINT>(code.AsInteger());
}

std::int64_t TIRDesc::GetLength() const { return CheckedField().Length; }

SQLSMALLINT TIRDesc::GetPrecision() const {
  const SQLSMALLINT concise = GetConciseType();
  switch (concise) {
    // A number's precision is its column size (a DOUBLE's 15 digits, a
    // BIGINT's 19, not the length of their text).
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_BIGINT:
    // Capped because the field is 16 bits wide: a column size of 40000 answers 32767 and not a
    // negative number. GetColumnLength asks for the scale but not for the precision, so the two do
    // not call each other in a circle.
    case SQL_TINYINT: return static_cast<SQLSMALLINT>(std::min<std::int64_t>(GetColumnLength(), 32767));
    // A time's or time stamp's: the digits of its fraction of a second.
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: return GetScale();
    default: return IsIntervalConciseType(concise) ? static_cast<SQLSMALLINT>(GetLength()) : 0;
  }
}

SQLSMALLINT TIRDesc::GetScale() const {
  const SQLSMALLINT concise = GetConciseType();
  if (IsNumericType(concise) || HasSecondsPrecision(concise)) return static_cast<SQLSMALLINT>(CheckedField().Scale);
  return 0;
}

std::int64_t TIRDesc::GetOctetLength() const {
  IODBCTypeCatalog* catalog = GetOwner()->GetTypeCatalog();
  if (catalog == nullptr) return 0;
  const Variant answer = catalog->GetBufferLength(GetConciseType(), GetLength());
  return answer.IsNull() ? 0 : answer.AsInt64();
}

std::int32_t TIRDesc::GetNumPrecRadix() const {
  IODBCTypeCatalog* catalog = GetOwner()->GetTypeCatalog();
  if (catalog == nullptr) return 0;
  const Variant answer = catalog->GetNumPrecRadix(GetConciseType());
  return answer.IsNull() ? 0 : answer.AsInteger();
}

bool TIRDesc::IsSigned() const { return ODBC_Common::IsSignedNumericDataType(CheckedField().DataType()); }

// The leading precision is not read from the field; it is the same 2 that TODBCDescriptor::SetType
// gives a new interval type.
std::int32_t TIRDesc::GetIntervalPrecision() const { return GetType() == SQL_INTERVAL ? 2 : 0; }

int TIRDesc::GetTypeInfoIndex() {
  return LookUpTypeInfo(GetOwner(), GetConciseType(), CheckedField().SubDataType(), GetLength(), TypeInfoIndex);
}

std::string TIRDesc::GetTypeName() { return TypeInfoRow(GetOwner(), GetTypeInfoIndex()).TypeName; }

std::string TIRDesc::GetLocalTypeName() {
  return VariantText(TypeInfoRow(GetOwner(), GetTypeInfoIndex()).LocalTypeName);
}

std::string TIRDesc::GetLiteralPrefix() {
  return VariantText(TypeInfoRow(GetOwner(), GetTypeInfoIndex()).LiteralPrefix);
}

std::string TIRDesc::GetLiteralSuffix() {
  return VariantText(TypeInfoRow(GetOwner(), GetTypeInfoIndex()).LiteralSuffix);
}

SQLINTEGER TIRDesc::IsCaseSensitive() { return TypeInfoRow(GetOwner(), GetTypeInfoIndex()).CaseSensitive; }

SQLSMALLINT TIRDesc::GetSearchable() { return TypeInfoRow(GetOwner(), GetTypeInfoIndex()).Searchable; }

std::int64_t TIRDesc::GetDisplaySize() const {
  IODBCTypeCatalog* catalog = GetOwner()->GetTypeCatalog();
  if (catalog == nullptr) return 0;
  return catalog->GetDisplaySize(GetConciseType(), GetLength(), GetScale(), !IsSigned());
}

// Text, binary and decimal values travel in their full octet length. The other types are
// transferred as their default C type, so its fixed size counts, with the octet length as fallback
// when that type has no size.
std::int64_t TIRDesc::GetTransferOctetLength() const {
  const SQLSMALLINT concise = GetConciseType();
  if (IsCharacterType(concise) || IsWideCharacterType(concise) || concise == SQL_BINARY ||
      concise == SQL_VARBINARY || concise == SQL_LONGVARBINARY || concise == SQL_NUMERIC || concise == SQL_DECIMAL)
    return GetOctetLength();
  const int size = ODBC_DataTypeMapping::GetCTypeSize(GetDefaultCType());
  return size > 0 ? size : GetOctetLength();
}

SQLSMALLINT TIRDesc::GetDefaultCType() const {
  const SQLSMALLINT cType = GetOwner()->DataTypeToCType(CheckedField().DataType(), GetFieldSubDataType());
  // Numbers that map to SQL_C_NUMERIC are delivered as text by default, which is why
  // GetTransferOctetLength treats SQL_NUMERIC and SQL_DECIMAL like character types.
  return cType == SQL_C_NUMERIC ? SQLSMALLINT{SQL_C_CHAR} : cType;
}

std::string TIRDesc::GetName() const { return CheckedField().Name; }

std::string TIRDesc::GetLabel() const { return CheckedField().Name; }

SQLSMALLINT TIRDesc::IsUnnamed() const { return CheckedField().Name.empty() ? SQL_UNNAMED : SQL_NAMED; }

std::string TIRDesc::GetBaseColumnName() const { return CheckedField().ActualName; }

SQLSMALLINT TIRDesc::GetNullable() const {
  const TFieldDesc& field = CheckedField();
  const auto* accessField = dynamic_cast<const TJWFieldDesc*>(&field);
  // A TJWFieldDesc carries its own nullability, which takes precedence. For other fields, Required
  // is the nearest answer and has the opposite sense.
  const bool nullable = accessField != nullptr ? accessField->Nullable : !field.Required;
  return nullable ? SQL_NULLABLE : SQL_NO_NULLS;
}

SQLSMALLINT TIRDesc::GetUpdatable() const { return CheckedField().ReadOnly ? SQL_ATTR_READONLY : SQL_ATTR_WRITE; }

SQLINTEGER TIRDesc::IsAutoIncrement() const { return CheckedField().IsAutoIncrement ? SQL_TRUE : SQL_FALSE; }

SQLSMALLINT TIRDesc::IsFixedPrecScale() const {
  const TFieldDesc& field = CheckedField();
  switch (field.DataType()) {
    case dtFloat:
    case dtBCD:
    case dtFMTBCD:
    case dtPackedDecimal:
    case dtPackedDecimal2: return field.Fixed ? SQL_TRUE : SQL_FALSE;
    default: return SQL_FALSE;
  }
}

std::string TIRDesc::GetTableNamePart(TNamePart part) const {
  const TFieldDesc& field = CheckedField();
  TODBCDescriptors* owner = GetOwner();
  // Has to run before TableInfo is read below.
  if (TJWRecordSet* recordSet = owner->GetRecordSet()) recordSet->EnsureFieldsInfo();
  const auto* accessField = dynamic_cast<const TJWFieldDesc*>(&field);
  auto* connection = dynamic_cast<TODBCConnection*>(owner->GetConnection());
  // A column without a known table, such as a computed one, answers an empty name and does not
  // raise an error.
  if (accessField == nullptr || accessField->TableInfo == nullptr || connection == nullptr) return std::string();
  const TSQLInfo& sqlInfo = connection->GetSQLInfo();
  TSQLObjectInfo info;
  sqlInfo.SplitObjectName(accessField->TableInfo->GetTableNameFull(), info);
  switch (part) {
    case npName: return sqlInfo.Unquote(info.Name);
    case npSchema: {
      std::string schema = sqlInfo.Unquote(info.Schema);
      // An unqualified table name leaves the schema part empty, and the connection's current
      // schema is answered instead. The catalog part below works the same way.
      return schema.empty() ? connection->GetCurrentSchema() : schema;
    }
    case npCatalog: {
      std::string catalog = sqlInfo.Unquote(info.Catalog);
      return catalog.empty() ? connection->GetCurrentCatalog() : catalog;
    }
  }
  return std::string();
}

std::string TIRDesc::GetTableName() const { return GetTableNamePart(npName); }

std::string TIRDesc::GetBaseTableName() const { return GetTableNamePart(npName); }

std::string TIRDesc::GetSchemaName() const { return GetTableNamePart(npSchema); }

std::string TIRDesc::GetCatalogName() const { return GetTableNamePart(npCatalog); }

// ---- TODBCDescriptors ----

TODBCDescriptors::TODBCDescriptors(TODBCConnectionBase* connection, TODBCDescriptorType kind)
    : TODBCDescriptorsBase(connection, kind) {
  if (kind > TODBCDescriptorType::dtIPD) throw Exception(ODBC_DescriptorsConsts::SInvalidDescriptorType);
}

// Creates record 0, which exists even when COUNT is 0. GetRecord(0) depends on this having run.
void TODBCDescriptors::Init() { SetCount(0); }

TODBCDescriptors::~TODBCDescriptors() {
  // Only an explicit descriptor can be another statement's ARD or APD.
  if (!IsAutoAllocated()) {
    // The owner is asked as a handle object only: it may be in its own
    // destruction, freeing its children.
    if (TODBCObject* connection = TODBCObject::GetOwner()) {
      // The list of children is read under its lock. The catch block lets nothing escape, so the
      // unlock after it is reached on failure too, and no exception leaves the destructor.
      const std::vector<TODBCObject*>& children = connection->LockChildren();
      try {
        for (TODBCObject* child : children)
          if (auto* statement = dynamic_cast<TODBCStatementBase*>(child)) statement->DetachDescriptor(this);
      } catch (...) {
        // A statement that cannot go back to its own descriptor keeps none.
      }
      connection->UnlockChildren();
    }
  }
  // The records hold this object as their owner, so they are released here while it is still
  // whole.
  BookmarkRecord.reset();
  while (!Records.empty()) Records.pop_back();
}

void TODBCDescriptors::AdjustParamDataType(TODBCStatementBase* /*statement*/, int& /*dataType*/,
                                           int& /*subType*/) {}

TDataType TODBCDescriptors::GetFieldSubDataType(const TFieldDesc& field) const { return field.SubDataType(); }

std::unique_ptr<TIRDesc> TODBCDescriptors::CreateIRDRecord() { return std::make_unique<TIRDesc>(this); }

SQLSMALLINT TODBCDescriptors::DataTypeToCType(int dataType, int subType) const {
  return ODBC_DataTypeMapping::DataTypeToCType(dataType, subType);
}

void TODBCDescriptors::SQLTypeToDataType(int sqlType, int& dataType, int& subType) const {
  dataType = ODBC_DataTypeMapping::SQLTypeToDataType(sqlType, subType);
}

SQLSMALLINT TODBCDescriptors::DataTypeToSQLType(int dataType, int subType) const {
  return ODBC_DataTypeMapping::DataTypeToSQLType(dataType, subType, GetEnvironmentODBCVersion());
}

// Answers 0 when there is no connection or no environment to ask; the type mappings receive that 0
// as the version.
std::int32_t TODBCDescriptors::GetEnvironmentODBCVersion() const {
  TODBCConnectionBase* connection = GetConnection();
  TODBCEnvironment* environment = connection != nullptr ? connection->GetEnvironment() : nullptr;
  return environment != nullptr ? environment->ODBCVersion : 0;
}

SQLSMALLINT TODBCDescriptors::VersionedDateTimeType(int type) const {
  return ODBC_DataTypeMapping::VersionedDateTimeType(type, GetEnvironmentODBCVersion());
}

std::unique_ptr<TODBCBaseDescriptor> TODBCDescriptors::CreateRecord() {
  switch (GetKind()) {
    case TODBCDescriptorType::dtIRD: return CreateIRDRecord();
    case TODBCDescriptorType::dtIPD: return std::make_unique<TIPDesc>(this);
    default: return std::make_unique<TAppDesc>(this);
  }
}

void TODBCDescriptors::SetCount(int n) {
  // One more than COUNT because record 0 comes on top: a count of 3 keeps 4 records, and a
  // negative count is treated as 0 and keeps 1. Records are dropped from and added at the end, so
  // those that remain keep their contents.
  const std::size_t wanted = static_cast<std::size_t>(std::max(n, 0)) + 1;
  while (Records.size() > wanted) Records.pop_back();
  Records.reserve(wanted);
  while (Records.size() < wanted) Records.push_back(CreateRecord());
}

TODBCBaseDescriptor* TODBCDescriptors::GetRecord(int index) const {
  // Index 0 is valid, and so is COUNT itself, as records are numbered from 1 with record 0 before
  // them.
  if (index < 0 || index > GetCount()) throw Exception(ODBC_DescriptorsConsts::SInvalidDescriptorIndex);
  return Records[static_cast<std::size_t>(index)].get();
}

// Makes the bookmark record on first need and does nothing when it is there. An ARD gets an
// application record and an IRD a bookmark record; parameter descriptors have no bookmarks and
// raise an error.
void TODBCDescriptors::EnsureBookmarkRecord() {
  if (BookmarkRecord) return;
  switch (GetKind()) {
    case TODBCDescriptorType::dtARD: BookmarkRecord = std::make_unique<TAppDesc>(this); break;
    case TODBCDescriptorType::dtIRD: BookmarkRecord = std::make_unique<TIBookmarkDesc>(this); break;
    default: throw Exception(ClassName() + ODBC_DescriptorsConsts::SInternalError);
  }
}

bool TODBCDescriptors::CopyFrom(const TODBCDescriptors& source) {
  // Copying a descriptor onto itself would free the records it copies from.
  if (&source == this) return true;
  RowsetSize = source.RowsetSize;
  ArraySize = source.ArraySize;
  ArrayStatusPtr = source.ArrayStatusPtr;
  BindOffsetPtr = source.BindOffsetPtr;
  BindType = source.BindType;
  RowsProcessedPtr = source.RowsProcessedPtr;
  // Going through 0 discards the records above record 0, so those are copied into new ones that
  // carry no earlier binding.
  SetCount(0);
  SetCount(source.GetCount());
  for (int index = 0; index <= GetCount(); ++index) {
    const TODBCBaseDescriptor* record = source.GetRecord(index);
    // A result-column record without a field (record 0 of an IRD) describes
    // no column: there is nothing to copy from it, and asking it would fail.
    auto* column = dynamic_cast<const TIRDesc*>(record);
    if (column != nullptr && column->GetField() == nullptr && dynamic_cast<const TIBookmarkDesc*>(record) == nullptr)
      record = nullptr;
    // A null record makes CopyFrom succeed without changing the target. A real failure stops the
    // loop, with the header fields and the earlier records already taken over.
    if (!GetRecord(index)->CopyFrom(record)) return false;
  }
  return true;
}

void TODBCDescriptors::SetParamsetSize(std::uint64_t n) {
  for (int index = 0; index <= GetCount(); ++index) {
    auto* record = dynamic_cast<TODBCDescriptor*>(GetRecord(index));
    if (record == nullptr) continue;
    // Character and binary records keep the lengths the application gave them, since their element
    // size is its choice. For the other types the spacing of the array elements follows the size
    // of one value.
    switch (record->Type) {
      case SQL_WLONGVARCHAR:
      case SQL_WVARCHAR:
      case SQL_WCHAR:
      case SQL_LONGVARBINARY:
      case SQL_VARBINARY:
      case SQL_BINARY:
      case SQL_LONGVARCHAR:
      case SQL_CHAR:
      case SQL_VARCHAR: break;
      default:
        if (record->ValueSize > 0) {
          // Written straight to the members because SetOctetLength would call ResetDataPointers
          // and unbind the buffer. Length is marked NotStored so it is derived from the new octet
          // length.
          record->OctetLength = record->ValueSize;
          record->Length = TODBCDescriptor::NotStored;
        }
        break;
    }
    if (auto* application = dynamic_cast<TAppDesc*>(record)) {
      // The flags are cleared when the number of parameter sets changes; with the same number they
      // keep their values.
      if (application->RowFlags.size() != n) application->RowFlags.assign(static_cast<std::size_t>(n), 0);
    }
  }
  ArraySize = n;
}
