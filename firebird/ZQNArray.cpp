// Firebird arrays: descriptor layouts, the array column type chain and the
// array value with its slice transfers, variant and text forms (see
// ZQNArray.h).
#include "firebird/ZQNArray.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "firebird/ZQNConnection.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNShared.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/DataTypes.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"

using namespace ZQNBlr;

namespace {

// Moves Firebird array columns between server and memory and converts their elements to variants,
// text and raw field bytes. One descriptor, reached through the accessor, decides everything else:
// its bounds size the element buffer, locate an element in it and tell the client library which
// slice to transfer. A value either keeps the whole array in its buffer (cached) or fetches and
// writes single elements by narrowing the descriptor for one call and restoring it afterwards. The
// descriptor must therefore be assigned and its element type normalized before elements are
// touched. Calls into the client library run under the library object's lock, and their status is
// checked once the lock is released.
struct TGDSCall {
  explicit TGDSCall(TGDS* gds) : GDS(gds) { GDS->Lock(); }
  ~TGDSCall() { GDS->Unlock(); }
  TGDS* GDS;
};

[[noreturn]] void RaiseDimension() { ZQNError::RaiseError("Array dimension is not valid"); }

// Descriptor fields and array elements lie at arbitrary byte offsets, so values are copied out
// with memcpy; reading through a cast pointer could break the alignment and aliasing rules.
template <class T>
T Load(const Byte* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
template <class T>
void Store(Byte* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

}  // namespace

// ---- TDescAccessor ----

int TDescAccessor::Word(int offset) const { return Load<std::int16_t>(Desc + offset); }
void TDescAccessor::SetWord(int offset, int value) { Store<std::int16_t>(Desc + offset, static_cast<std::int16_t>(value)); }

// Zeroes the whole structure, names and bounds included, so the caller has to fill it again before
// the next slice transfer.
void TDescAccessor::Clear() { std::memset(Desc, 0, static_cast<std::size_t>(ZQNArray::DescSize(DescType))); }

// The older layout has no version field: it reads as version 1, and SetVersion leaves its bytes
// alone.
int TDescAccessor::GetVersion() const { return DescType == adGDS7 ? Load<std::uint16_t>(Desc) : 1; }
void TDescAccessor::SetVersion(int value) {
  if (DescType == adGDS7) Store<std::uint16_t>(Desc, static_cast<std::uint16_t>(value));
}
int TDescAccessor::GetElementType() const { return Desc[DescType == adGDS7 ? 2 : 0]; }
void TDescAccessor::SetElementType(int value) { Desc[DescType == adGDS7 ? 2 : 0] = static_cast<Byte>(value); }
// The scale is a signed byte. Without the int8 cast a stored 254 would read as 254 instead of -2.
int TDescAccessor::GetScale() const { return static_cast<std::int8_t>(Desc[DescType == adGDS7 ? 4 : 1]); }
void TDescAccessor::SetScale(int value) { Desc[DescType == adGDS7 ? 4 : 1] = static_cast<Byte>(static_cast<std::int8_t>(value)); }
int TDescAccessor::GetLength() const { return Load<std::uint16_t>(Desc + (DescType == adGDS7 ? 6 : 2)); }
void TDescAccessor::SetLength(int value) {
  Store<std::uint16_t>(Desc + (DescType == adGDS7 ? 6 : 2), static_cast<std::uint16_t>(value));
}
// The dimension count follows directly after the two name slots, and the bounds start 4 bytes
// further on in both layouts.
int TDescAccessor::GetDimensions() const { return Word(DescType == adGDS7 ? 144 : 68); }
void TDescAccessor::SetDimensions(int value) { SetWord(DescType == adGDS7 ? 144 : 68, value); }

// The field name comes first, then the relation name. The slots are 68 bytes apart in the newer
// layout (8, 76, then the count at 144) and 32 bytes apart in the older one (4, 36, then 68).
int TDescAccessor::NameOffset(bool relation) const {
  if (DescType == adGDS7) return relation ? 76 : 8;
  return relation ? 36 : 4;
}

// Each dimension takes 4 bytes, a 16-bit lower bound followed by a 16-bit upper bound. The upper
// bound of dimension 1 is thus at 148 + 4 + 2 = 154 in the newer layout and at 72 + 4 + 2 = 78 in
// the older one. The index check keeps a wrong dimension from reaching memory behind the
// descriptor.
int TDescAccessor::BoundOffset(int i, bool upper) const {
  if (i < 0 || i >= MaxDimensions) RaiseDimension();
  return (DescType == adGDS7 ? 148 : 72) + 4 * i + (upper ? 2 : 0);
}

// Bounds are read as signed 16-bit words, so a dimension declared as -5:5 comes back with its
// negative lower bound.
int TDescAccessor::GetLowerBound(int i) const { return Word(BoundOffset(i, false)); }
void TDescAccessor::SetLowerBound(int i, int value) { SetWord(BoundOffset(i, false), value); }
int TDescAccessor::GetUpperBound(int i) const { return Word(BoundOffset(i, true)); }
void TDescAccessor::SetUpperBound(int i, int value) { SetWord(BoundOffset(i, true), value); }

std::string TDescAccessor::ReadName(int offset) const {
  const char* p = reinterpret_cast<const char*>(Desc + offset);
  // A name that fills its slot has no terminating NUL, so the search for one stops at the slot
  // size.
  return std::string(p, strnlen(p, static_cast<std::size_t>(NameSize())));
}

void TDescAccessor::WriteName(int offset, const std::string& value) {
  // An empty name leaves the slot as it is, so a name already in the descriptor survives.
  if (value.empty()) return;
  // One byte is kept for the NUL, and a longer name is cut. Bytes of an older, longer name may
  // remain behind the NUL; ReadName stops before them.
  const std::size_t n = std::min(value.size(), static_cast<std::size_t>(NameSize() - 1));
  std::memcpy(Desc + offset, value.data(), n);
  Desc[offset + static_cast<int>(n)] = 0;
}

// ---- Element types ----

namespace ZQNArray {

// Both sizes are the offset of the bounds plus 16 pairs of 4 bytes: 148 + 64 = 212 and 72 + 64 =
// 136.
int DescSize(TARRAYDESCType descType) { return descType == adGDS7 ? 212 : 136; }

TARRAYDESCType DescTypeFor(TGDS* gds) {
  // Without a library object the older layout is chosen. The layout has to match the loaded
  // client, because the library reads and fills the structure by its own offsets.
  return gds && gds->GetClientVersion().Version >= 70000 ? adGDS7 : adGDS;
}

// Gives the size of the value as a field, which is not the width of an element in the slice
// buffer; ElementSize gives that one. For a length of 10, a text element has a field size of 11
// with its NUL, while in the buffer CHAR takes 10 bytes and VARCHAR 12.
TElementTypeInfo GetElementTypeInfo(const TDescAccessor& accessor) {
  switch (accessor.GetElementType()) {
    case blr_short:
      return {varSmallint, dtInt16, 2};
    case blr_long:
      return {varInteger, dtInt32, 4};
    case blr_float:
    case blr_d_float:
    case blr_int64:
    case blr_double:
      return {varDouble, dtFloat, 8};
    case blr_sql_date:
      return {varDate, dtDate, 8};
    case blr_sql_time:
      return {varDate, dtTime, 8};
    case blr_timestamp:
      return {varDate, dtDateTime, 8};
    case blr_text:
    case blr_text2:
    case blr_varying:
    case blr_varying2:
    case blr_cstring:
    case blr_cstring2:
      return {varVariant, dtString, accessor.GetLength() + 1};
    case blr_bool:
      return {varBoolean, dtBool, 2};
    default:
      return {varVariant, dtUnknown, 0};
  }
}

// Rewrites the descriptor so that floats, 64-bit integers and scaled integers are exchanged as
// 8-byte doubles. A blr_long with scale -2, for instance, becomes blr_double with length 8, while
// an unscaled blr_long stays as it is. This must happen before a buffer is sized, since type and
// length together give the element width.
void NormalizeElementType(TDescAccessor& accessor) {
  const int type = accessor.GetElementType();
  if (type == blr_float || type == blr_int64 || ((type == blr_short || type == blr_long) && accessor.GetScale() != 0)) {
    accessor.SetElementType(blr_double);
    accessor.SetLength(8);
  }
}

bool IsStringElement(const TDescAccessor& accessor) {
  switch (accessor.GetElementType()) {
    case blr_text:
    case blr_text2:
    case blr_varying:
    case blr_varying2:
    case blr_cstring:
    case blr_cstring2:
      return true;
    default:
      return false;
  }
}

// Gives the distance between neighbouring elements in the slice buffer. The varying types take two
// bytes more than their declared length.
int ElementSize(const TDescAccessor& accessor) {
  const int type = accessor.GetElementType();
  return accessor.GetLength() + (type == blr_varying || type == blr_varying2 ? 2 : 0);
}

}  // namespace ZQNArray

// ---- TZQNArrayLink ----

TZQNArrayLink::TZQNArrayLink(TGDSConnection* connection, TGDSTransaction* transaction)
    : Connection(connection), Transaction(transaction) {
  // The handles are taken only when both objects are given; with one of them missing, neither
  // handle is set here.
  if (connection && transaction) {
    DbHandle = connection->GetDatabaseHandle();
    TrHandle = transaction->GetHandle();
  }
}

TZQNArrayLink::TZQNArrayLink(isc_db_handle dbHandle, isc_tr_handle trHandle) : DbHandle(dbHandle), TrHandle(trHandle) {}

TGDS* TZQNArrayLink::GetGDS() const {
  TGDS* gds = Connection ? Connection->GetGDS() : nullptr;
  // Without a connection, or with one that has no library object, the object comes from the global
  // list.
  return gds ? gds : TGDSList::GetGDS("");
}

void TZQNArrayLink::CheckResult(ISC_STATUS result) {
  // Only a positive result counts as an error. The message is built from this link's own status
  // vector, so the check has to follow the call before the link is used for another one.
  if (result > 0) GetGDS()->RaiseStatusError(StatusVector);
}

// ---- TZQNArrayType ----

TZQNArrayType::TZQNArrayType(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::string& tableName,
                             const std::string& columnName, bool describe)
    : Link(dbHandle, trHandle), TableName(tableName), ColumnName(columnName), DescType(ZQNArray::DescTypeFor(Link.GetGDS())),
      Desc(static_cast<std::size_t>(ZQNArray::DescSize(DescType)), 0), Accessor(DescType, Desc.data()) {
  // Nested types of the chain are created with describe off: BuildChain copies the descriptor into
  // them and so saves a server lookup per dimension.
  if (describe) Describe(tableName, columnName);
}

TZQNArrayType::TZQNArrayType(TGDSConnection* connection, TGDSTransaction* transaction, const std::string& tableName,
                             const std::string& columnName, bool describe)
    : Link(connection, transaction), TableName(tableName), ColumnName(columnName),
      DescType(ZQNArray::DescTypeFor(Link.GetGDS())), Desc(static_cast<std::size_t>(ZQNArray::DescSize(DescType)), 0),
      Accessor(DescType, Desc.data()) {
  if (describe) Describe(tableName, columnName);
}

void TZQNArrayType::SetConnection(TGDSConnection* value) {
  // Passing null detaches the object but keeps the last handle, so the link can go on working by
  // handle alone.
  if (value) Link.DbHandle = value->GetDatabaseHandle();
  Link.Connection = value;
}

void TZQNArrayType::SetTransaction(TGDSTransaction* value) {
  if (value) Link.TrHandle = value->GetHandle();
  Link.Transaction = value;
}

void TZQNArrayType::Describe(const std::string& tableName, const std::string& columnName) {
  // Attributes of an earlier description are dropped first, otherwise a repeated call would append
  // a second chain to the first.
  ClearAttributes();
  TableName = tableName;
  ColumnName = columnName;
  TGDS* gds = Link.GetGDS();
  ISC_STATUS result;
  {
    // The lock covers just the library call. The block ends before CheckResult, so an error is
    // raised with the library already unlocked.
    TGDSCall call(gds);
    result = gds->isc_array_lookup_bounds(Link.Status(), Link.DbHandleCell(), Link.TrHandleCell(), tableName.c_str(),
                                          columnName.c_str(), Desc.data());
  }
  Link.CheckResult(result);
  Name = tableName + "." + columnName;
  const int dims = Accessor.GetDimensions();
  // A column without dimensions gets size 0 and no chain of attributes.
  if (dims < 1) {
    Size = 0;
    return;
  }
  if (dims > TDescAccessor::MaxDimensions) RaiseDimension();
  // This type stands for the first dimension, and both bounds are inclusive: 0:9 gives 10
  // elements. BuildChain adds the remaining dimensions.
  Size = Accessor.GetUpperBound(0) - Accessor.GetLowerBound(0) + 1;
  LowBound = Accessor.GetLowerBound(0);
  DataType = dtArray;
  BuildChain();
}

// Builds one type per dimension, each with a single attribute that leads to the next type; the
// last attribute describes the element itself. For an integer column with bounds 1:3 and 0:4, this
// type has low bound 1 and size 3, its attribute refers to a nested type with low bound 0 and size
// 5, and that type's attribute is the integer.
void TZQNArrayType::BuildChain() {
  const int dims = Accessor.GetDimensions();
  TZQNArrayType* type = this;
  for (int d = 1;; ++d) {
    ZQNArray::NormalizeElementType(Accessor);
    auto attribute = std::make_unique<TAttribute>();
    // Firebird gives decimal places as a negative scale, while the attribute holds them unsigned:
    // -2 becomes 2.
    attribute->Scale = static_cast<std::uint16_t>(std::abs(Accessor.GetScale()));
    attribute->Length = static_cast<std::uint16_t>(Accessor.GetLength());
    TAttribute* added = type->AddAttribute(std::move(attribute));
    // The innermost level has been reached, so this attribute takes the element's data type and
    // field size instead of another array.
    if (d == dims) {
      const ZQNArray::TElementTypeInfo info = ZQNArray::GetElementTypeInfo(Accessor);
      added->DataType = info.DataType;
      added->Size = info.FieldSize;
      return;
    }
    added->DataType = dtArray;
    added->Size = 8;
    const RefPtr<TZQNArrayType> nested =
        Link.Connection && Link.Transaction
            ? MakeRef<TZQNArrayType>(Link.Connection, Link.Transaction, TableName, ColumnName, false)
            : MakeRef<TZQNArrayType>(Link.DbHandle, Link.TrHandle, TableName, ColumnName, false);
    nested->Name = type->Name + "[" + std::to_string(type->GetAttributeCount()) + "]";
    // Copying between vectors of equal size reuses the existing storage, so the pointer that the
    // nested accessor took in its constructor stays valid. A copy that reallocated would leave
    // that accessor pointing at freed memory.
    if (nested->Desc.size() == Desc.size()) nested->Desc = Desc;
    // Bounds are counted from 0 and the loop from 1, so index d names the dimension after the one
    // that the current type stands for.
    nested->LowBound = Accessor.GetLowerBound(d);
    nested->Size = Accessor.GetUpperBound(d) - Accessor.GetLowerBound(d) + 1;
    nested->DataType = dtArray;
    added->SetObjectType(nested.Get());  // the attribute holds its own reference
    // The raw pointer outlives the local reference, which ends with this pass, because the
    // attribute keeps the nested type alive.
    type = nested.Get();
  }
}

// ---- TCustomZQNArray: construction and links ----

TCustomZQNArray::TCustomZQNArray(isc_db_handle dbHandle, isc_tr_handle trHandle)
    : Link(dbHandle, trHandle), DescType(ZQNArray::DescTypeFor(Link.GetGDS())), Accessor(DescType, nullptr) {
  Init("", "", false);
}

TCustomZQNArray::TCustomZQNArray(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::string& tableName,
                                 const std::string& columnName)
    : Link(dbHandle, trHandle), DescType(ZQNArray::DescTypeFor(Link.GetGDS())), Accessor(DescType, nullptr) {
  Init(tableName, columnName, true);
}

TCustomZQNArray::TCustomZQNArray(TGDSConnection* connection, TGDSTransaction* transaction)
    : Link(connection, transaction), DescType(ZQNArray::DescTypeFor(Link.GetGDS())), Accessor(DescType, nullptr) {
  Init("", "", false);
}

TCustomZQNArray::TCustomZQNArray(TGDSConnection* connection, TGDSTransaction* transaction,
                                 const std::string& tableName, const std::string& columnName)
    : Link(connection, transaction), DescType(ZQNArray::DescTypeFor(Link.GetGDS())), Accessor(DescType, nullptr) {
  Init(tableName, columnName, true);
}

// Gives the value a zeroed descriptor of its own and connects the accessor, which the constructors
// create with a null pointer. The names are set last because their setters write into the
// descriptor as well.
void TCustomZQNArray::Init(const std::string& tableName, const std::string& columnName, bool checkNames) {
  if (checkNames) {
    if (tableName.empty()) ZQNError::RaiseError("Invalid table name");
    if (columnName.empty()) ZQNError::RaiseError("Invalid column name");
  }
  OwnDesc.assign(static_cast<std::size_t>(ZQNArray::DescSize(DescType)), 0);
  Desc = OwnDesc.data();
  Accessor.SetDesc(Desc);
  SetTableName(tableName);
  SetColumnName(columnName);
}

// Drops the descriptor and the array ID but leaves the links and any loaded elements alone. Until
// a descriptor is set again, sizes read as 0 and methods such as LookupBounds raise an error.
void TCustomZQNArray::Disconnect() {
  OwnDesc.clear();
  Desc = nullptr;
  Accessor.SetDesc(nullptr);
  ID = {0, 0};
}

void TCustomZQNArray::SetObjectType(TObjectType* value) {
  TDBObject::SetObjectType(value);
  // A type that is not an array type, or null, leaves the value without a descriptor.
  auto* type = dynamic_cast<TZQNArrayType*>(value);
  SetDesc(type ? type->GetDesc() : nullptr);
}

// Uses the given memory in place and does not copy it, so it must live as long as this value uses
// it, and changes made here show up for whoever else reads it. The value's own descriptor is given
// up. Null also resets the bounds and the element type.
void TCustomZQNArray::SetDesc(void* desc) {
  OwnDesc.clear();
  Desc = desc;
  Accessor.SetDesc(desc);
  if (!desc) {
    DimensionCount = 0;
    HighBounds.clear();
    LowBounds.clear();
    ElementDataType = dtUnknown;
    return;
  }
  TakeDescIntoUse();
}

// Brings a freshly filled or assigned descriptor into the form the element methods expect and
// copies its bounds into this value. The copies keep describing the whole array while a
// single-element transfer has the descriptor narrowed.
void TCustomZQNArray::TakeDescIntoUse() {
  ZQNArray::NormalizeElementType(Accessor);
  Accessor.SetScale(std::abs(Accessor.GetScale()));
  // Must come before the loop, because it resizes the bound lists that the loop writes into.
  SetDimensions(Accessor.GetDimensions());
  for (int i = 0; i < DimensionCount; ++i) {
    HighBounds[static_cast<std::size_t>(i)] = Accessor.GetUpperBound(i);
    LowBounds[static_cast<std::size_t>(i)] = Accessor.GetLowerBound(i);
  }
  ElementDataType = ZQNArray::GetElementTypeInfo(Accessor).DataType;
}

void TCustomZQNArray::SetConnection(TGDSConnection* value) {
  if (value) SetDbHandle(value->GetDatabaseHandle());
  Link.Connection = value;
}

void TCustomZQNArray::SetTransaction(TGDSTransaction* value) {
  if (value) SetTrHandle(value->GetHandle());
  Link.Transaction = value;
}

void TCustomZQNArray::SetDbHandle(isc_db_handle value) {
  // An array ID belongs to the database and transaction it was obtained in, so a changed handle
  // drops it. The comparison has to come before the new handle is stored.
  if (value != Link.DbHandle) ID = {0, 0};
  Link.DbHandle = value;
}

void TCustomZQNArray::SetTrHandle(isc_tr_handle value) {
  if (value != Link.TrHandle) ID = {0, 0};
  Link.TrHandle = value;
}

void TCustomZQNArray::SetTableName(const std::string& value) {
  TableName = value;
  if (Desc) Accessor.SetRelationName(value);
}

void TCustomZQNArray::SetColumnName(const std::string& value) {
  ColumnName = value;
  if (Desc) Accessor.SetFieldName(value);
}

void TCustomZQNArray::SetCached(bool value) {
  // Setting the current mode again does nothing, so it causes no extra server read.
  if (value == Cached) return;
  // Elements in the buffer may hold values not yet written, so the cache cannot be turned off
  // until they are freed, for example by SetNull.
  if (!value && HasElements()) ZQNError::RaiseError("Can't disable array cache");
  if (ID.gds_quad_high != 0 || ID.gds_quad_low != 0) {
    // The bounds come first, because ReadArray sizes its buffer from the descriptor.
    LookupBounds();
    ReadArray();
  }
  Cached = value;
}

void TCustomZQNArray::SetNull() {
  ID = {0, 0};
  FreeElements();
}

// A value counts as null only when it has neither a stored array nor elements in memory; a new
// array that was filled but not yet written is not null.
bool TCustomZQNArray::GetIsNull() { return ID.gds_quad_high == 0 && ID.gds_quad_low == 0 && !HasElements(); }

// Single elements have no null state of their own, so the answer is that of the whole array,
// whatever the name.
bool TCustomZQNArray::GetAttrIsNull(const std::string&) { return GetIsNull(); }

// Takes over links, names, ID and elements of the source. The descriptor is shared with it and not
// copied, so the source's descriptor memory must outlive its use here.
void TCustomZQNArray::Assign(TCustomZQNArray& source) {
  Cached = source.Cached;
  SetDbHandle(source.Link.DbHandle);
  SetTrHandle(source.Link.TrHandle);
  TableName = source.TableName;
  ColumnName = source.ColumnName;
  // The ID is copied after the handles, because setting a different handle clears it.
  ID = source.ID;
  SetDesc(source.Desc);
  // Old elements of another size do not fit the new descriptor and go, even when the source has
  // none to copy.
  if (Elements.size() != source.Elements.size()) FreeElements();
  if (source.HasElements()) Elements = source.Elements;
}

// Keeps the count, both bound lists and the descriptor in step. Newly added bounds are 0 until
// they are set.
void TCustomZQNArray::SetDimensions(int count) {
  if (count < 0 || count > TDescAccessor::MaxDimensions) RaiseDimension();
  DimensionCount = count;
  HighBounds.resize(static_cast<std::size_t>(count));
  LowBounds.resize(static_cast<std::size_t>(count));
  if (Desc) Accessor.SetDimensions(count);
}

int TCustomZQNArray::GetHighBound(int i) const {
  if (i < 0 || i >= DimensionCount || static_cast<int>(HighBounds.size()) != DimensionCount) RaiseDimension();
  return HighBounds[static_cast<std::size_t>(i)];
}

void TCustomZQNArray::SetHighBound(int i, int value) {
  // Called for its range check alone; the result is not needed.
  GetHighBound(i);
  HighBounds[static_cast<std::size_t>(i)] = value;
  if (Desc) Accessor.SetUpperBound(i, value);
}

int TCustomZQNArray::GetLowBound(int i) const {
  if (i < 0 || i >= DimensionCount || static_cast<int>(LowBounds.size()) != DimensionCount) RaiseDimension();
  return LowBounds[static_cast<std::size_t>(i)];
}

void TCustomZQNArray::SetLowBound(int i, int value) {
  GetLowBound(i);
  LowBounds[static_cast<std::size_t>(i)] = value;
  if (Desc) Accessor.SetLowerBound(i, value);
}

int TCustomZQNArray::GetElementSize() const { return Desc ? ZQNArray::ElementSize(Accessor) : 0; }
int TCustomZQNArray::GetScale() const { return Desc ? Accessor.GetScale() : 0; }
int TCustomZQNArray::GetLength() const { return Desc ? Accessor.GetLength() : 0; }

// ---- Buffer and indices ----

std::int64_t TCustomZQNArray::BufferSize() const {
  if (!Desc) ZQNError::RaiseError("Array descriptor is not assigned");
  const int dims = Accessor.GetDimensions();
  if (dims < 0 || dims > TDescAccessor::MaxDimensions) RaiseDimension();
  std::int64_t count = dims > 0 ? 1 : 0;
  for (int i = 0; i < dims; ++i) {
    const int extent = Accessor.GetUpperBound(i) - Accessor.GetLowerBound(i) + 1;
    if (extent < 1) RaiseDimension();
    count *= extent;
    // Checked after each factor, so the 64-bit product cannot overflow. The limit is 32 bits
    // because the slice calls take the length as an ISC_LONG.
    if (count > std::numeric_limits<std::int32_t>::max()) RaiseDimension();
  }
  const std::int64_t size = count * GetElementSize();
  if (size > std::numeric_limits<std::int32_t>::max()) RaiseDimension();
  return size;
}

void TCustomZQNArray::AllocElements() { Elements.assign(static_cast<std::size_t>(BufferSize()), 0); }

void TCustomZQNArray::EnsureLoaded() {
  // Without the cache each call reads afresh from the server; with it, elements already in memory
  // are kept, including changes not yet written.
  if (!(Cached && HasElements())) ReadArray();
}

// Raises unless there is exactly one index per dimension and each lies within its inclusive
// bounds. The flag chooses between the descriptor's current bounds and the copies held by this
// value.
void TCustomZQNArray::CheckIndices(const std::vector<int>& indices, bool againstDesc) const {
  if (!Desc) ZQNError::RaiseError("Array descriptor is not assigned");
  const int dims = againstDesc ? Accessor.GetDimensions() : DimensionCount;
  if (static_cast<int>(indices.size()) != dims) ZQNError::RaiseError("Arrays dimesions are different");
  for (int i = 0; i < dims; ++i) {
    const int low = againstDesc ? Accessor.GetLowerBound(i) : LowBounds[static_cast<std::size_t>(i)];
    const int high = againstDesc ? Accessor.GetUpperBound(i) : HighBounds[static_cast<std::size_t>(i)];
    const int index = indices[static_cast<std::size_t>(i)];
    if (index < low || index > high) ZQNError::RaiseError(FormatStr("Array index out of bounds (%d)", index));
  }
}

// The last index varies fastest. With bounds 1:3 and 0:4 and 8-byte elements, indices 2, 3 give (2
// - 1) * 5 + (3 - 0) = 8, so byte 64. There is no range check here: the indices must have passed
// CheckIndices.
std::int64_t TCustomZQNArray::ElementOffset(const std::vector<int>& indices) const {
  std::int64_t linear = 0;
  const int dims = Accessor.GetDimensions();
  for (int k = 0; k < dims; ++k) {
    const int extent = Accessor.GetUpperBound(k) - Accessor.GetLowerBound(k) + 1;
    linear = linear * extent + (indices[static_cast<std::size_t>(k)] - Accessor.GetLowerBound(k));
  }
  return linear * GetElementSize();
}

// Advances like an odometer from the last dimension, in the same order in which the elements lie
// in the buffer. With bounds 1:3 and 0:4, indices 1, 4 are followed by 2, 0. After the last
// element it returns false and the indices are back at the lower bounds.
bool TCustomZQNArray::NextIndices(std::vector<int>& indices) const {
  for (int k = static_cast<int>(indices.size()) - 1; k >= 0; --k) {
    if (++indices[static_cast<std::size_t>(k)] <= Accessor.GetUpperBound(k)) return true;
    indices[static_cast<std::size_t>(k)] = Accessor.GetLowerBound(k);
  }
  return false;
}

// Copies the raw structure, so the descriptor must be assigned; the callers have CheckIndices
// confirm that first.
std::vector<Byte> TCustomZQNArray::SaveDesc() const {
  const auto* p = static_cast<const Byte*>(Desc);
  return std::vector<Byte>(p, p + ZQNArray::DescSize(DescType));
}

// Collects the numbers in square brackets and ignores the text around them: a path ending in
// [2][3] gives 2 and 3. A path without brackets gives an empty list, which CheckIndices then
// refuses for an array that has dimensions.
std::vector<int> TCustomZQNArray::ParseIndices(const std::string& path) const {
  std::vector<int> indices;
  std::size_t pos = 0;
  while ((pos = path.find('[', pos)) != std::string::npos) {
    const std::size_t end = path.find(']', pos);
    if (end == std::string::npos) RaiseDimension();
    std::int64_t value = 0;
    if (!TryStrToInt64(path.substr(pos + 1, end - pos - 1), value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
      ZQNError::RaiseError("Invalid value");
    indices.push_back(static_cast<int>(value));
    pos = end + 1;
  }
  return indices;
}

// ---- Server transfers ----

void TCustomZQNArray::LookupBounds() {
  if (!Desc) ZQNError::RaiseError("Array descriptor is not assigned");
  // Nothing of the previous description may remain. The lookup does not depend on the names in the
  // descriptor, as both are passed separately.
  Accessor.Clear();
  TGDS* gds = Link.GetGDS();
  ISC_STATUS result;
  {
    TGDSCall call(gds);
    result = gds->isc_array_lookup_bounds(Link.Status(), Link.DbHandleCell(), Link.TrHandleCell(), TableName.c_str(),
                                          ColumnName.c_str(), Desc);
  }
  Link.CheckResult(result);
  // The library reports the column's declared type and scale, so the result has to be normalized
  // again before a buffer is sized from it.
  TakeDescIntoUse();
}

void TCustomZQNArray::ReadArray() {
  AllocElements();
  // No ID names no array of the database (one never stored, or a NULL):
  // there is nothing to read, and the elements stay zero. The client
  // library is not asked: its read of a null ID fails and leaves the
  // connection's transaction unusable.
  if (ID.gds_quad_high == 0 && ID.gds_quad_low == 0) return;
  // The library takes the buffer size through this variable and may write the transferred length
  // back, hence a local copy.
  auto length = static_cast<ISC_LONG>(Elements.size());
  TGDS* gds = Link.GetGDS();
  ISC_STATUS result;
  {
    TGDSCall call(gds);
    result = gds->isc_array_get_slice(Link.Status(), Link.DbHandleCell(), Link.TrHandleCell(), &ID, Desc,
                                      Elements.data(), &length);
  }
  Link.CheckResult(result);
}

// Reads part of the array, given as low and high bound for each dimension. The descriptor stays
// narrowed to the slice afterwards, and offsets then count from the slice's first element. A
// caller that needs the whole array again must save the descriptor before and restore it after.
void TCustomZQNArray::ReadArraySlice(const std::vector<int>& pairs) {
  if (!Desc) ZQNError::RaiseError("Array descriptor is not assigned");
  const int dims = Accessor.GetDimensions();
  if (static_cast<int>(pairs.size()) != 2 * dims) ZQNError::RaiseError("Arrays dimesions are different");
  // All pairs are checked before the first bound is changed, so a refused slice leaves the
  // descriptor untouched.
  for (int i = 0; i < dims; ++i) {
    const int low = pairs[static_cast<std::size_t>(2 * i)], high = pairs[static_cast<std::size_t>(2 * i + 1)];
    if (low < Accessor.GetLowerBound(i)) ZQNError::RaiseError(FormatStr("Array low bound out of bounds (%d)", low));
    if (high > Accessor.GetUpperBound(i)) ZQNError::RaiseError(FormatStr("Array high bound out of bounds (%d)", high));
    if (low > high) RaiseDimension();
  }
  for (int i = 0; i < dims; ++i) {
    Accessor.SetLowerBound(i, pairs[static_cast<std::size_t>(2 * i)]);
    Accessor.SetUpperBound(i, pairs[static_cast<std::size_t>(2 * i + 1)]);
  }
  ReadArray();
}

// Turns each index into a slice of one element: 2, 3 becomes 2:2 and 3:3.
void TCustomZQNArray::ReadArrayItem(const std::vector<int>& indices) {
  std::vector<int> pairs;
  for (int index : indices) {
    pairs.push_back(index);
    pairs.push_back(index);
  }
  ReadArraySlice(pairs);
}

// Sends bytes of the buffer to the server. The descriptor's bounds decide which elements they are,
// so offset and size must match it. Without elements there is nothing to send and the ID stays as
// it was.
void TCustomZQNArray::WriteSlice(std::int64_t offset, std::int64_t size) {
  if (!HasElements()) return;
  if (offset < 0 || size < 0 || offset + size > static_cast<std::int64_t>(Elements.size()))
    ZQNError::RaiseError("Array slice is out of the element buffer");
  // A zero ID makes the library store a new array and return its ID in the same variable. A cached
  // array written again is therefore stored anew as a whole; without the cache the ID stays, and
  // the call names the same array once more.
  if (!FirstWrite && Cached) ID = {0, 0};
  auto length = static_cast<ISC_LONG>(size);
  TGDS* gds = Link.GetGDS();
  ISC_STATUS result;
  {
    TGDSCall call(gds);
    result = gds->isc_array_put_slice(Link.Status(), Link.DbHandleCell(), Link.TrHandleCell(), &ID, Desc,
                                      Elements.data() + offset, &length);
  }
  Link.CheckResult(result);
  // Reached only after a successful write; on an error the value still counts as modified.
  Modified = false;
  FirstWrite = false;
}

void TCustomZQNArray::WriteArray() { WriteSlice(0, BufferSize()); }

// Stores an array of zeroed elements. The ID is cleared so that a new array is created and the one
// it named before is not written to.
void TCustomZQNArray::NewArray() {
  AllocElements();
  ID = {0, 0};
  Accessor.SetVersion(2);
  WriteArray();
  if (!Cached) FreeElements();
}

// ---- Elements and variants ----

Variant TCustomZQNArray::ElementToVariant(std::int64_t offset) {
  const Byte* p = Elements.data() + offset;
  const int length = Accessor.GetLength();
  const int size = GetElementSize();
  switch (Accessor.GetElementType()) {
    case blr_short:
      return Variant(Load<std::int16_t>(p));
    case blr_long:
      return Variant(Load<std::int32_t>(p));
    case blr_float:
      return Variant(Load<float>(p));
    case blr_double:
      return Variant(Load<double>(p));
    case blr_int64:
      if (Accessor.GetScale() != 0) return Variant(Load<double>(p));
      return Variant(static_cast<long long>(Load<std::int64_t>(p)));
    case blr_bool:
      return Variant(Load<std::int16_t>(p) == 1);
    case blr_sql_date:
      return Variant::FromDate(ZQNShared::ISCDateToDateTime(Load<ISC_DATE>(p)));
    case blr_sql_time:
      // Whole seconds, as the client's time decoding gives them.
      return Variant::FromDate(ZQNShared::ISCTimeToDateTime(Load<ISC_TIME>(p) / 10000 * 10000));
    case blr_timestamp: {
      ISC_TIMESTAMP ts = Load<ISC_TIMESTAMP>(p);
      // Times count in units of 1/10000 second, and the integer division drops the fraction:
      // 10:00:00.5 is 360005000 and becomes 360000000.
      ts.timestamp_time = ts.timestamp_time / 10000 * 10000;
      return Variant::FromDate(ZQNShared::ISCTimeStampToDateTime(ts));
    }
    case blr_text:
    case blr_text2:
      // Fixed-length text is taken at its full length, so padding blanks remain part of the value.
      return Variant(std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(std::min(length, size))));
    case blr_cstring:
    case blr_cstring2:
    case blr_varying:
    case blr_varying2: {
      const char* text = reinterpret_cast<const char*>(p);
      // These types end at the first NUL; the search is limited to the element so that it cannot
      // run into the next one.
      return Variant(std::string(text, strnlen(text, static_cast<std::size_t>(size))));
    }
    default:
      return Variant();
  }
}

// Encodes a value at a byte offset. Plain numbers and booleans are stored only from the exactly
// matching variant type, and another type leaves the element unchanged, so callers must build the
// right one, as SetAsString does. Dates, times and text are converted from whatever the variant
// holds.
void TCustomZQNArray::VariantToElement(std::int64_t offset, const Variant& value) {
  Byte* p = Elements.data() + offset;
  const TVarType vt = value.VarType();
  switch (Accessor.GetElementType()) {
    case blr_short:
      if (vt == varSmallint) Store<std::int16_t>(p, static_cast<std::int16_t>(value.RawInt()));
      return;
    case blr_long:
      if (vt == varInteger) Store<std::int32_t>(p, static_cast<std::int32_t>(value.RawInt()));
      return;
    case blr_float:
      if (vt == varSingle) Store<float>(p, value.RawSingle());
      return;
    case blr_double:
      if (vt == varDouble) Store<double>(p, value.RawDouble());
      return;
    case blr_bool:
      if (vt == varBoolean) Store<std::int16_t>(p, value.RawBool() ? 1 : 0);
      return;
    case blr_int64:
      Store<double>(p, value.AsDouble());
      return;
    case blr_sql_date: {
      ISC_DATE date;
      ZQNShared::DateTimeToISCDate(value.AsDateTime(), date);
      Store(p, date);
      return;
    }
    case blr_sql_time: {
      ISC_TIME time;
      ZQNShared::DateTimeToISCTime(value.AsDateTime(), time);
      Store(p, time);
      return;
    }
    case blr_timestamp: {
      ISC_TIMESTAMP ts;
      ZQNShared::DateTimeToISCTimeStamp(value.AsDateTime(), ts);
      Store(p, ts);
      return;
    }
    case blr_text:
    case blr_text2:
    case blr_varying:
    case blr_varying2:
    case blr_cstring:
    case blr_cstring2: {
      const std::string text = value.AsString();
      if (text.empty()) return;
      const int length = Accessor.GetLength();
      // The whole element is cleared first, so a shorter text leaves no tail of the old one
      // behind. Text beyond the declared length is cut.
      std::memset(p, 0, static_cast<std::size_t>(GetElementSize()));
      std::memcpy(p, text.data(), std::min(text.size(), static_cast<std::size_t>(length)));
      return;
    }
    default:
      ZQNError::RaiseError("Data type is not supported");
  }
}

void TCustomZQNArray::ClearZero() { std::fill(Elements.begin(), Elements.end(), 0); }

// With the cache the element comes from the buffer, which is loaded on first use. Without it, just
// this one element is fetched from the server and the buffer is freed again.
Variant TCustomZQNArray::GetItemAsVariant(const std::vector<int>& indices) {
  if (Cached) {
    CheckIndices(indices, true);
    EnsureLoaded();
    return ElementToVariant(ElementOffset(indices));
  }
  CheckIndices(indices, false);
  // The descriptor is narrowed to the element for the read and restored
  // afterwards, so later reads see the whole array again.
  const std::vector<Byte> saved = SaveDesc();
  Variant result;
  try {
    ReadArrayItem(indices);
    // The narrowed read returns a single element, so it lies at offset 0 whatever its indices are.
    result = ElementToVariant(0);
  } catch (...) {
    std::memcpy(Desc, saved.data(), saved.size());
    FreeElements();
    throw;
  }
  std::memcpy(Desc, saved.data(), saved.size());
  FreeElements();
  return result;
}

void TCustomZQNArray::SetItemAsVariant(const std::vector<int>& indices, const Variant& value) {
  if (Cached) {
    CheckIndices(indices, true);
    if (!HasElements()) AllocElements();
    VariantToElement(ElementOffset(indices), value);
    // The change stays in memory here; WriteArray sends it to the server.
    Modified = true;
    return;
  }
  CheckIndices(indices, false);
  const std::vector<Byte> saved = SaveDesc();
  try {
    // Narrowing every dimension to one index makes AllocElements reserve a single element and
    // makes the write touch that element alone.
    for (int i = 0; i < static_cast<int>(indices.size()); ++i) {
      Accessor.SetLowerBound(i, indices[static_cast<std::size_t>(i)]);
      Accessor.SetUpperBound(i, indices[static_cast<std::size_t>(i)]);
    }
    AllocElements();
    VariantToElement(0, value);
    WriteSlice(0, GetElementSize());
  } catch (...) {
    // The descriptor must be restored on an error too, since otherwise the array would keep bounds
    // of one element.
    std::memcpy(Desc, saved.data(), saved.size());
    FreeElements();
    throw;
  }
  std::memcpy(Desc, saved.data(), saved.size());
  FreeElements();
}

// Copies all elements into a variant array with the same bounds as the column. The buffer is
// walked byte by byte offset while NextIndices advances in the same order, so no offset has to be
// computed per element.
Variant TCustomZQNArray::GetAsVariant() {
  EnsureLoaded();
  const int dims = Accessor.GetDimensions();
  std::vector<int> bounds, indices;
  for (int i = 0; i < dims; ++i) {
    bounds.push_back(Accessor.GetLowerBound(i));
    bounds.push_back(Accessor.GetUpperBound(i));
    indices.push_back(Accessor.GetLowerBound(i));
  }
  Variant result = VarArrayCreate(bounds, ZQNArray::GetElementTypeInfo(Accessor).VarType);
  const int size = GetElementSize();
  if (dims > 0 && size > 0) {
    // A last piece smaller than one element is not decoded.
    for (std::int64_t offset = 0; offset + size <= static_cast<std::int64_t>(Elements.size()); offset += size) {
      result.PutElement(indices, ElementToVariant(offset));
      if (!NextIndices(indices)) break;
    }
  }
  if (!Cached) FreeElements();
  return result;
}

void TCustomZQNArray::SetAsVariant(const Variant& value) {
  if (value.IsEmpty() || value.IsNull()) {
    // Without the cache a null value is stored at once as an array of zeroed elements.
    if (!Cached) {
      AllocElements();
      WriteArray();
      FreeElements();
    } else {
      ClearZero();
    }
    return;
  }
  if (!value.IsArray()) ZQNError::RaiseError("Variant does not contain an array");
  const int dims = Accessor.GetDimensions();
  if (VarArrayDimCount(value) != dims) ZQNError::RaiseError("Arrays dimesions are different");
  std::vector<int> indices;
  for (int i = 0; i < dims; ++i) {
    // Variant arrays count their dimensions from 1, hence i + 1. Comparing high minus low compares
    // the number of elements.
    if (VarArrayHighBound(value, i + 1) - VarArrayLowBound(value, i + 1) !=
        Accessor.GetUpperBound(i) - Accessor.GetLowerBound(i))
      RaiseDimension();
    indices.push_back(VarArrayLowBound(value, i + 1));
  }
  if (!HasElements()) AllocElements();
  if (dims > 0) {
    do {
      CheckIndices(indices, true);
      VariantToElement(ElementOffset(indices), value.GetElement(indices));
      int k = dims - 1;
      for (; k >= 0; --k) {
        if (++indices[static_cast<std::size_t>(k)] <= VarArrayHighBound(value, k + 1)) break;
        indices[static_cast<std::size_t>(k)] = VarArrayLowBound(value, k + 1);
      }
      // The index falls to -1 only when every dimension has wrapped around, which means that the
      // last element has been stored.
      if (k < 0) break;
    } while (true);
  }
  if (Cached) {
    Modified = true;
  } else {
    WriteArray();
    FreeElements();
  }
}

// ---- Text form ----

std::string TCustomZQNArray::GetAsString() {
  const Variant values = GetAsVariant();
  const int dims = VarArrayDimCount(values);
  if (dims == 0) return std::string();
  std::vector<int> indices;
  for (int i = 0; i < dims; ++i) indices.push_back(VarArrayLowBound(values, i + 1));
  auto valueText = [](const Variant& v) -> std::string {
    switch (v.VarType()) {
      case varSmallint:
      case varInteger:
      case varInt64:
        return IntToStr(v.AsInt64());
      case varSingle:
      case varDouble:
        return FloatToStr(v.AsDouble());
      case varDate:
        return DateTimeToStr(v.AsDateTime());
      case varBoolean:
        return v.RawBool() ? "True" : "False";
      default:
        return ZQNConnection::QuoteSQLString(VarToStr(v));
    }
  };
  std::string text(static_cast<std::size_t>(dims), '(');
  for (;;) {
    text += valueText(values.GetElement(indices));
    int k = dims - 1;
    int completed = 0;
    for (; k >= 0; --k) {
      if (++indices[static_cast<std::size_t>(k)] <= VarArrayHighBound(values, k + 1)) break;
      indices[static_cast<std::size_t>(k)] = VarArrayLowBound(values, k + 1);
      // Each dimension that wraps closes its group. The same number of groups is opened again
      // below unless the whole array is finished.
      text += ')';
      ++completed;
    }
    if (k < 0) return text;
    text += completed == 0 ? "; " : ", " + std::string(static_cast<std::size_t>(completed), '(');
  }
}

// Fills the elements in storage order with the values found in the text; parentheses and
// separators carry no meaning. A name is skipped as a whole, so the digit in COL1 is not taken for
// a value. Each value passes through SetItemAsVariant, which without the cache means a separate
// write to the server.
void TCustomZQNArray::SetAsString(const std::string& text) {
  if (!Desc) ZQNError::RaiseError("Array descriptor is not assigned");
  const int dims = Accessor.GetDimensions();
  std::vector<int> indices;
  for (int i = 0; i < dims; ++i) indices.push_back(Accessor.GetLowerBound(i));
  bool full = dims == 0;
  TFormatSettings settings = DefaultFormatSettings();
  // The scanner below accepts only a point as decimal separator, so the conversion must do the
  // same whatever the default settings say.
  settings.DecimalSeparator = '.';

  auto store = [&](const Variant& value) {
    if (full) ZQNError::RaiseError("Array text has more values than the array has elements");
    SetItemAsVariant(indices, value);
    // After the last element the array is merely marked as full; the error comes only if another
    // value follows. Fewer values than elements are accepted, and the rest is not touched.
    full = !NextIndices(indices);
  };
  auto numberValue = [&](const std::string& token) -> Variant {
    std::int64_t integer = 0;
    double real = 0;
    // Builds the exact variant type that VariantToElement requires. A value that cannot be
    // converted or is out of range leaves the switch and raises the error below: 40000 for a
    // 16-bit element is refused, not wrapped.
    switch (ElementDataType) {
      case dtInt16:
        if (!TryStrToInt64(token, integer) || integer < -32768 || integer > 32767) break;
        return Variant(static_cast<std::int16_t>(integer));
      case dtInt32:
        if (!TryStrToInt64(token, integer) || integer < std::numeric_limits<std::int32_t>::min() ||
            integer > std::numeric_limits<std::int32_t>::max())
          break;
        return Variant(static_cast<std::int32_t>(integer));
      case dtFloat:
        if (!TryStrToFloat(token, real, settings)) break;
        return Variant(real);
      case dtDate:
      case dtTime:
      case dtDateTime: {
        TDateTime value = 0;
        if (!TryStrToDateTime(token, value)) break;
        return Variant::FromDate(value);
      }
      case dtBool: {
        bool flag = false;
        if (!TryStrToBool(token, flag)) break;
        return Variant(flag);
      }
      default:
        break;
    }
    ZQNError::RaiseError("Invalid value");
  };

  const std::size_t n = text.size();
  std::size_t i = 0;
  auto isDigit = [&](std::size_t at) { return at < n && std::isdigit(static_cast<unsigned char>(text[at])); };
  while (i < n) {
    const char c = text[i];
    if (c == '\'') {
      // A string; two quotes inside stand for one.
      std::string value;
      bool closed = false;
      for (++i; i < n; ++i) {
        // The text 'it''s' gives it's; a single quote ends the string, and reaching the end of the
        // text without one is an error.
        if (text[i] == '\'') {
          if (i + 1 < n && text[i + 1] == '\'') {
            value += '\'';
            ++i;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        value += text[i];
      }
      if (!closed) ZQNError::RaiseError("Invalid value");
      if (ElementDataType == dtString) {
        store(Variant(value));
      } else if (ElementDataType == dtBool) {
        // A quoted word is also accepted for a boolean element, while the other non-text types
        // refuse quotes.
        bool flag = false;
        if (!TryStrToBool(value, flag)) ZQNError::RaiseError("Invalid value");
        store(Variant(flag));
      } else {
        ZQNError::RaiseError("Invalid value");
      }
      continue;
    }
    // A number keeps its sign, fraction and exponent.
    std::size_t j = i;
    if (c == '-' || c == '+') ++j;
    // A sign or point counts as the start of a number only if digits follow; otherwise it is
    // skipped like a separator. Both .5 and 5. are read as numbers.
    if (isDigit(j) || (j < n && text[j] == '.' && isDigit(j + 1))) {
      while (isDigit(j)) ++j;
      if (j < n && text[j] == '.') {
        ++j;
        while (isDigit(j)) ++j;
      }
      if (j < n && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < n && (text[k] == '-' || text[k] == '+')) ++k;
        // The exponent belongs to the number only if it has digits: 1.5e-3 is read as a whole, but
        // in 3em the number ends after 3 and the letters are skipped as a name.
        if (isDigit(k)) {
          while (isDigit(k)) ++k;
          j = k;
        }
      }
      store(numberValue(text.substr(i, j - i)));
      i = j;
      continue;
    }
    // Parentheses, separators, blanks and names are skipped.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '$')) ++i;
    } else {
      ++i;
    }
  }
}

// ---- Child fields ----

void TCustomZQNArray::GetAttributeValue(const std::string& path, void*& valueBuf, std::uint16_t& len, bool& isBlank,
                                        bool& nativeBuffer) {
  valueBuf = nullptr;
  len = 0;
  // A null array returns here with no buffer, before the path is examined.
  isBlank = GetIsNull();
  nativeBuffer = true;
  if (isBlank) return;
  EnsureLoaded();
  const std::vector<int> indices = ParseIndices(path);
  CheckIndices(indices, true);
  TObjectType* type = ObjectType();
  TAttribute* attribute = type && type->GetAttributeCount() > 0 ? type->GetAttributes(0) : nullptr;
  // Follows the chain made by BuildChain one level per further index, so that a full path ends at
  // the attribute that describes the element.
  for (std::size_t level = 1; level < indices.size() && attribute && attribute->ObjectType(); ++level) {
    TObjectType* nested = attribute->ObjectType();
    attribute = nested->GetAttributeCount() > 0 ? nested->GetAttributes(0) : nullptr;
  }
  const int length = Accessor.GetLength();
  // The buffer must hold the largest of three sizes: that of the attribute, that of the element's
  // field type, and the declared length plus a NUL.
  const int fieldSize = std::max<int>(attribute ? attribute->Size : 0, ZQNArray::GetElementTypeInfo(Accessor).FieldSize);
  const std::size_t bufferSize = static_cast<std::size_t>(std::max(fieldSize, length + 1));
  // Zeroed memory, so bytes behind a shorter element read as zero. It is handed over to the caller
  // and not freed here; nativeBuffer set to false tells that it is a separate copy.
  auto* buffer = static_cast<Byte*>(std::calloc(bufferSize, 1));
  if (!buffer) throw EOutOfMemory("Out of memory");
  const std::int64_t offset = ElementOffset(indices);
  if (ZQNArray::IsStringElement(Accessor)) {
    const char* text = reinterpret_cast<const char*>(Elements.data() + offset);
    const std::size_t n = strnlen(text, static_cast<std::size_t>(std::min(length, GetElementSize())));
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    // The length is reported for text only and stays 0 for the other types.
    len = static_cast<std::uint16_t>(n);
  } else {
    std::memcpy(buffer, Elements.data() + offset, static_cast<std::size_t>(std::min(length, GetElementSize())));
  }
  // Must come after the copying, because the source bytes lie in the element buffer.
  if (!Cached) FreeElements();
  valueBuf = buffer;
  nativeBuffer = false;
}

// Changes the element in the buffer and marks the value as modified, with or without the cache;
// nothing is sent to the server until WriteArray is called.
void TCustomZQNArray::SetAttributeValue(const std::string& path, const void* source, std::uint16_t len) {
  const std::vector<int> indices = ParseIndices(path);
  CheckIndices(indices, true);
  if (!HasElements()) AllocElements();
  Byte* p = Elements.data() + ElementOffset(indices);
  const int length = std::min(Accessor.GetLength(), GetElementSize());
  if (!source) {
    // An element cannot be null, so a missing source is stored as zero bytes.
    std::memset(p, 0, static_cast<std::size_t>(GetElementSize()));
  } else if (ZQNArray::IsStringElement(Accessor) && len < length) {
    // A text shorter than the element is copied by its own length, and the rest is cleared so that
    // no older characters remain.
    std::memset(p, 0, static_cast<std::size_t>(GetElementSize()));
    std::memcpy(p, source, len);
  } else {
    std::memcpy(p, source, static_cast<std::size_t>(length));
  }
  Modified = true;
}

// ---- Typed element access ----

std::string TCustomZQNArray::GetItemAsString(const std::vector<int>& indices) {
  // The typed accessors do not convert between kinds: for an element of another data type a read
  // gives an empty or zero value and a write is ignored.
  return ElementDataType == dtString ? VarToStr(GetItemAsVariant(indices)) : std::string();
}
void TCustomZQNArray::SetItemAsString(const std::vector<int>& indices, const std::string& value) {
  if (ElementDataType == dtString) SetItemAsVariant(indices, Variant(value));
}
WideString TCustomZQNArray::GetItemAsWideString(const std::vector<int>& indices) {
  return ElementDataType == dtString || ElementDataType == dtWideString ? VarToWideStr(GetItemAsVariant(indices))
                                                                        : WideString();
}
void TCustomZQNArray::SetItemAsWideString(const std::vector<int>& indices, const WideString& value) {
  if (ElementDataType == dtString || ElementDataType == dtWideString) SetItemAsVariant(indices, Variant(value));
}
std::int32_t TCustomZQNArray::GetItemAsInteger(const std::vector<int>& indices) {
  // A scaled integer column has been normalized to doubles, so it gives 0 here and is read through
  // GetItemAsFloat.
  return ElementDataType == dtInt32 ? GetItemAsVariant(indices).AsInteger() : 0;
}
void TCustomZQNArray::SetItemAsInteger(const std::vector<int>& indices, std::int32_t value) {
  if (ElementDataType == dtInt32) SetItemAsVariant(indices, Variant(value));
}
std::int16_t TCustomZQNArray::GetItemAsSmallInt(const std::vector<int>& indices) {
  return ElementDataType == dtInt16 ? static_cast<std::int16_t>(GetItemAsVariant(indices).AsInteger()) : 0;
}
void TCustomZQNArray::SetItemAsSmallInt(const std::vector<int>& indices, std::int16_t value) {
  // The parameter's 16-bit type matters, because the element is stored only from a variant of
  // exactly that type.
  if (ElementDataType == dtInt16) SetItemAsVariant(indices, Variant(value));
}
double TCustomZQNArray::GetItemAsFloat(const std::vector<int>& indices) {
  return ElementDataType == dtFloat ? GetItemAsVariant(indices).AsDouble() : 0;
}
void TCustomZQNArray::SetItemAsFloat(const std::vector<int>& indices, double value) {
  if (ElementDataType == dtFloat) SetItemAsVariant(indices, Variant(value));
}
TDateTime TCustomZQNArray::GetItemAsDateTime(const std::vector<int>& indices) {
  return ElementDataType == dtDate || ElementDataType == dtTime || ElementDataType == dtDateTime
             ? GetItemAsVariant(indices).AsDateTime()
             : 0;
}
void TCustomZQNArray::SetItemAsDateTime(const std::vector<int>& indices, TDateTime value) {
  // One accessor serves dates, times and timestamps; VariantToElement stores the part that the
  // element type has room for.
  if (ElementDataType == dtDate || ElementDataType == dtTime || ElementDataType == dtDateTime)
    SetItemAsVariant(indices, Variant::FromDate(value));
}

// ---- TZQNArrayUtils ----

namespace TZQNArrayUtils {
// The caller keeps ownership of the descriptor, which is put into use at once and may be changed
// in place: scaled types become doubles and the scale loses its sign.
void SetArrayDesc(TCustomZQNArray& array, void* desc) { array.SetDesc(desc); }
ISC_QUAD* GetArrayIDPtr(TCustomZQNArray& array) { return array.GetIDPtr(); }
}  // namespace TZQNArrayUtils
