// Firebird arrays: the client's array descriptor, the object type that
// describes an array column, and the array value.
//
// TDescAccessor reads and writes an ISC_ARRAY_DESC in either client layout
// (adGDS, 136 bytes, version 1; adGDS7, 212 bytes, version 2), chosen by the
// client version exactly as the client-library object chooses the plain or
// the "...2" array calls. TZQNArrayType describes an array column as a
// chain of object types, one per dimension, whose last attribute carries
// the element type. TCustomZQNArray links an array ID to a buffer of
// elements (row-major, last index fastest), reads and writes it with the
// client's slice calls, converts elements to and from variants, serves them
// to the record store as child fields named "[i][j]..." and renders the
// array as text "((1; 2), (3; 4))" and parses it back.
//
// Guarantees:
// - Every index and slice is checked against the bounds before the buffer
//   is touched; names, text and lengths coming back from the client are
//   read within their fields.
// - The text form keeps signs and exponents of numbers, doubles single
//   quotes inside strings (and reads them back), and refuses a text with
//   more values than the array has elements instead of wrapping around.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firebird/ZQNCall.h"
#include "memdata/ObjectType.h"
#include "rtl/RtlTypes.h"
#include "rtl/Variant.h"

class TGDSConnection;
class TGDSTransaction;

enum TARRAYDESCType { adGDS, adGDS7 };

// BLR element types of the array code.
namespace ZQNBlr {
constexpr int blr_text = 14;
constexpr int blr_text2 = 15;
constexpr int blr_short = 7;
constexpr int blr_long = 8;
constexpr int blr_quad = 9;
constexpr int blr_float = 10;
constexpr int blr_d_float = 11;
constexpr int blr_sql_date = 12;
constexpr int blr_sql_time = 13;
constexpr int blr_int64 = 16;
constexpr int blr_bool = 17;
constexpr int blr_double = 27;
constexpr int blr_timestamp = 35;
constexpr int blr_varying = 37;
constexpr int blr_varying2 = 38;
constexpr int blr_cstring = 40;
constexpr int blr_cstring2 = 41;
}  // namespace ZQNBlr

class TDescAccessor {
 public:
  static constexpr int MaxDimensions = 16;

  TDescAccessor(TARRAYDESCType descType, void* desc) : DescType(descType), Desc(static_cast<Byte*>(desc)) {}
  void SetDesc(void* desc) { Desc = static_cast<Byte*>(desc); }
  void* GetDesc() const { return Desc; }
  TARRAYDESCType GetDescType() const { return DescType; }

  void Clear();
  int GetVersion() const;
  void SetVersion(int value);
  int GetElementType() const;
  void SetElementType(int value);
  int GetScale() const;
  void SetScale(int value);
  int GetLength() const;
  void SetLength(int value);
  int GetDimensions() const;
  void SetDimensions(int value);
  std::string GetFieldName() const { return ReadName(NameOffset(false)); }
  void SetFieldName(const std::string& value) { WriteName(NameOffset(false), value); }
  std::string GetRelationName() const { return ReadName(NameOffset(true)); }
  void SetRelationName(const std::string& value) { WriteName(NameOffset(true), value); }
  // Bounds of dimension i (0-based, 0..15).
  int GetLowerBound(int i) const;
  void SetLowerBound(int i, int value);
  int GetUpperBound(int i) const;
  void SetUpperBound(int i, int value);

 private:
  int NameOffset(bool relation) const;
  int NameSize() const { return DescType == adGDS7 ? 68 : 32; }
  int BoundOffset(int i, bool upper) const;
  std::string ReadName(int offset) const;
  void WriteName(int offset, const std::string& value);
  int Word(int offset) const;
  void SetWord(int offset, int value);

  TARRAYDESCType DescType;
  Byte* Desc;
};

namespace ZQNArray {

// Variant type, data-type code and field size of an element type.
struct TElementTypeInfo {
  TVarType VarType;
  std::uint16_t DataType;
  int FieldSize;
};

int DescSize(TARRAYDESCType descType);
// The layout the loaded client's array calls take.
TARRAYDESCType DescTypeFor(TGDS* gds);
TElementTypeInfo GetElementTypeInfo(const TDescAccessor& accessor);
// Types 10 and 16, and 7 and 8 with a scale, become doubles of 8 bytes.
void NormalizeElementType(TDescAccessor& accessor);
bool IsStringElement(const TDescAccessor& accessor);
// Bytes of one element in a slice buffer.
int ElementSize(const TDescAccessor& accessor);

}  // namespace ZQNArray

// Handles, client library and status vector shared by the array type and
// the array value.
class TZQNArrayLink {
 public:
  TZQNArrayLink(TGDSConnection* connection, TGDSTransaction* transaction);
  TZQNArrayLink(isc_db_handle dbHandle, isc_tr_handle trHandle);

  TGDS* GetGDS() const;
  isc_db_handle* DbHandleCell() { return &DbHandle; }
  isc_tr_handle* TrHandleCell() { return &TrHandle; }
  ISC_STATUS* Status() { return StatusVector; }
  // Raises EZQNError from the status vector for a result above 0.
  void CheckResult(ISC_STATUS result);

  TGDSConnection* Connection = nullptr;
  TGDSTransaction* Transaction = nullptr;
  isc_db_handle DbHandle = 0;
  isc_tr_handle TrHandle = 0;

 private:
  TISCStatusVector StatusVector = {};
};

class TZQNArrayType : public TObjectType {
 public:
  TZQNArrayType(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::string& tableName,
                const std::string& columnName, bool describe);
  TZQNArrayType(TGDSConnection* connection, TGDSTransaction* transaction, const std::string& tableName,
                const std::string& columnName, bool describe);
  std::string ClassName() const override { return "TZQNArrayType"; }

  void Describe(const std::string& tableName, const std::string& columnName);

  void SetConnection(TGDSConnection* value);
  void SetTransaction(TGDSTransaction* value);
  isc_db_handle GetDbHandle() const { return Link.DbHandle; }
  void SetDbHandle(isc_db_handle value) { Link.DbHandle = value; }
  isc_tr_handle GetTrHandle() const { return Link.TrHandle; }
  void SetTrHandle(isc_tr_handle value) { Link.TrHandle = value; }
  int GetLowBound() const { return LowBound; }
  void SetLowBound(int value) { LowBound = value; }
  const std::string& GetTableName() const { return TableName; }
  const std::string& GetColumnName() const { return ColumnName; }
  void* GetDesc() { return Desc.data(); }
  TDescAccessor& GetDescAccessor() { return Accessor; }
  TARRAYDESCType GetDescType() const { return DescType; }

 private:
  void Init();
  void BuildChain();

  TZQNArrayLink Link;
  std::string TableName;
  std::string ColumnName;
  TARRAYDESCType DescType;
  std::vector<Byte> Desc;
  TDescAccessor Accessor;
  int LowBound = 0;
};

class TCustomZQNArray : public TDBObject {
 public:
  TCustomZQNArray(isc_db_handle dbHandle, isc_tr_handle trHandle);
  TCustomZQNArray(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::string& tableName,
                  const std::string& columnName);
  TCustomZQNArray(TGDSConnection* connection, TGDSTransaction* transaction);
  TCustomZQNArray(TGDSConnection* connection, TGDSTransaction* transaction, const std::string& tableName,
                  const std::string& columnName);
  std::string ClassName() const override { return "TCustomZQNArray"; }

  // ---- TDBObject ----
  // Drops the descriptor and the ID; usable again after SetObjectType or SetDesc.
  void Disconnect() override;
  void SetObjectType(TObjectType* value) override;
  bool GetIsNull() override;
  void GetAttributeValue(const std::string& path, void*& valueBuf, std::uint16_t& len, bool& isBlank,
                         bool& nativeBuffer) override;
  void SetAttributeValue(const std::string& path, const void* source, std::uint16_t len) override;
  bool GetAttrIsNull(const std::string& path) override;

  // ---- Descriptor and links ----
  // Takes desc (not owned; nullptr for none) into use.
  void SetDesc(void* desc);
  void* GetDesc() const { return Desc; }
  void SetConnection(TGDSConnection* value);
  void SetTransaction(TGDSTransaction* value);
  isc_db_handle GetDbHandle() const { return Link.DbHandle; }
  void SetDbHandle(isc_db_handle value);
  isc_tr_handle GetTrHandle() const { return Link.TrHandle; }
  void SetTrHandle(isc_tr_handle value);
  ISC_QUAD GetID() const { return ID; }
  void SetID(const ISC_QUAD& value) { ID = value; }
  ISC_QUAD* GetIDPtr() { return &ID; }
  const std::string& GetTableName() const { return TableName; }
  void SetTableName(const std::string& value);
  const std::string& GetColumnName() const { return ColumnName; }
  void SetColumnName(const std::string& value);
  bool GetCached() const { return Cached; }
  void SetCached(bool value);
  bool GetModified() const { return Modified; }
  void SetNull();
  void Assign(TCustomZQNArray& source);

  int GetDimensionCount() const { return DimensionCount; }
  void SetDimensions(int count);
  int GetHighBound(int i) const;
  void SetHighBound(int i, int value);
  int GetLowBound(int i) const;
  void SetLowBound(int i, int value);
  int GetElementSize() const;
  int GetScale() const;
  int GetLength() const;
  std::uint16_t GetElementDataType() const { return ElementDataType; }
  bool HasElements() const { return !Elements.empty(); }
  // The element buffer (for the record store and tests).
  const std::vector<Byte>& GetElements() const { return Elements; }

  // ---- Server transfers ----
  void LookupBounds();
  void ReadArray();
  // pairs: (low, high) per dimension, within the descriptor's bounds.
  void ReadArraySlice(const std::vector<int>& pairs);
  void ReadArrayItem(const std::vector<int>& indices);
  void WriteArray();
  void WriteSlice(std::int64_t offset, std::int64_t size);
  void NewArray();

  // ---- Variant and text forms ----
  Variant GetAsVariant();
  void SetAsVariant(const Variant& value);
  std::string GetAsString();
  void SetAsString(const std::string& text);
  Variant GetItemAsVariant(const std::vector<int>& indices);
  void SetItemAsVariant(const std::vector<int>& indices, const Variant& value);
  std::string GetItemAsString(const std::vector<int>& indices);
  void SetItemAsString(const std::vector<int>& indices, const std::string& value);
  WideString GetItemAsWideString(const std::vector<int>& indices);
  void SetItemAsWideString(const std::vector<int>& indices, const WideString& value);
  std::int32_t GetItemAsInteger(const std::vector<int>& indices);
  void SetItemAsInteger(const std::vector<int>& indices, std::int32_t value);
  std::int16_t GetItemAsSmallInt(const std::vector<int>& indices);
  void SetItemAsSmallInt(const std::vector<int>& indices, std::int16_t value);
  double GetItemAsFloat(const std::vector<int>& indices);
  void SetItemAsFloat(const std::vector<int>& indices, double value);
  TDateTime GetItemAsDateTime(const std::vector<int>& indices);
  void SetItemAsDateTime(const std::vector<int>& indices, TDateTime value);

 private:
  void Init(const std::string& tableName, const std::string& columnName, bool checkNames);
  // Normalises the descriptor in use and copies its bounds and element type.
  void TakeDescIntoUse();
  std::int64_t BufferSize() const;
  void AllocElements();
  void FreeElements() { Elements.clear(); }
  void EnsureLoaded();
  // Raises the bound messages for indices outside (lows, highs).
  void CheckIndices(const std::vector<int>& indices, bool againstDesc) const;
  // Byte offset of an element in a buffer of the descriptor's bounds.
  std::int64_t ElementOffset(const std::vector<int>& indices) const;
  Variant ElementToVariant(std::int64_t offset);
  void VariantToElement(std::int64_t offset, const Variant& value);
  void ClearZero();
  std::vector<int> ParseIndices(const std::string& path) const;
  // Advances indices over the descriptor's bounds (last fastest); false
  // when they ran past the last element.
  bool NextIndices(std::vector<int>& indices) const;
  std::vector<Byte> SaveDesc() const;

  TZQNArrayLink Link;
  ISC_QUAD ID = {0, 0};
  void* Desc = nullptr;
  std::vector<Byte> OwnDesc;
  std::string TableName;
  std::string ColumnName;
  std::vector<Byte> Elements;
  bool Cached = false;
  bool FirstWrite = true;
  int DimensionCount = 0;
  std::vector<int> HighBounds;
  std::vector<int> LowBounds;
  bool Modified = false;
  std::uint16_t ElementDataType = 0;
  TARRAYDESCType DescType;
  TDescAccessor Accessor;
};

namespace TZQNArrayUtils {
void SetArrayDesc(TCustomZQNArray& array, void* desc);
ISC_QUAD* GetArrayIDPtr(TCustomZQNArray& array);
}  // namespace TZQNArrayUtils
