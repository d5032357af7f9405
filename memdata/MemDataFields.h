// Field descriptors of the record store and the classification of data types.
//
// TDataClass is the class-level behaviour of a record store class: how many
// bytes each data-type code occupies in a record and which codes are blobs,
// objects, values held by reference or values with a length word. A
// provider derives its own class object to widen the answers; every
// descriptor remembers the class object that created it (DataClass) and
// keeps the five answers for its DataType cached, recomputed whenever the
// type changes.
//
// TFieldDesc describes one column: type, length, scale, position in the
// record, flags and, for structured values, its parent field and object
// type (held with one reference). TFieldDescs is the owning list of a store's
// descriptors with the name lookups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/QsTypes.h"
#include "memdata/DataTypes.h"
#include "rtl/Object.h"
#include "rtl/RefCounted.h"

class TFieldDesc;
class TObjectType;
class TTextCharset;

// Messages of the record store.
namespace MemDataConsts {
constexpr const char* SFieldNotFound = "Field %s not found";
constexpr const char* SCannotConvertType = "Cannot convert type";
constexpr const char* SNeedBlobType = "Field is not BLOB";
constexpr const char* SInvalidVType = "Invalid VType";
constexpr const char* SInvalidDataSize = "Invalid data size";
constexpr const char* SMemoryAllocation = "Memory can't be allocated for %s rows, size of %s each";
}  // namespace MemDataConsts

enum TFieldDescKind : std::uint8_t { fdkData, fdkCached, fdkCalculated, fdkInternalCalc };

// The class reference of a descriptor class: builds descriptors of its class.
class TFieldDescClass {
 public:
  virtual ~TFieldDescClass() = default;
  virtual std::unique_ptr<TFieldDesc> Create(const class TDataClass& dataClass) const;
  // The class object of TFieldDesc itself.
  static const TFieldDescClass& Base();
};

// The class-level functions of a record store class (TData's answers here).
// Class objects are immutable statics; a provider overrides the functions.
class TDataClass {
 public:
  virtual ~TDataClass() = default;

  virtual bool IsBlobDataType(TDataType dataType) const;
  virtual bool IsObjectDataType(TDataType dataType) const;
  virtual bool IsSharedObjectDataType(TDataType dataType) const;
  virtual bool IsComplexDataType(TDataType dataType) const;
  virtual bool HasValueLength(TDataType dataType) const;
  virtual bool IsReservedDataType(TDataType dataType) const;
  // Bytes a value of the type occupies in a record (length word included).
  virtual int GetBufferSize(TDataType dataType, int length) const;
  virtual const TFieldDescClass& GetFieldDescClass() const;

  // The class object of TData.
  static const TDataClass& Base();
};

class TFieldDesc : public TObject {
 public:
  explicit TFieldDesc(const TDataClass& dataClass);
  ~TFieldDesc() override;
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  // The length and data type after data-type mapping (here: unmapped).
  virtual int GetMapLength() const { return Length; }
  virtual TDataType GetMapDataType() const { return FDataType; }
  // Stores the type and recomputes the cached classification flags.
  virtual void SetDataType(TDataType value);
  virtual void SetSubDataType(TDataType value) { FSubDataType = value; }
  // Copies the description, character set included (not the object type,
  // parent, kind or flags of use).
  virtual void Assign(const TFieldDesc& source);

  // Reference-counted: releases the old type, adds a reference to the new one.
  void SetObjectType(TObjectType* value);
  void SetParentField(TFieldDesc* value) { FParentField = value; }

  const TDataClass& DataClass() const { return *FDataClass; }
  TDataType DataType() const { return FDataType; }
  TDataType SubDataType() const { return FSubDataType; }
  TObjectType* ObjectType() const { return FObjectType.Get(); }
  TFieldDesc* ParentField() const { return FParentField; }
  bool HasParent() const { return FParentField != nullptr; }
  bool IsBlob() const { return FIsBlob; }
  bool IsObject() const { return FIsObject; }
  bool IsSharedObject() const { return FIsSharedObject; }
  bool IsComplex() const { return FIsComplex; }
  bool HasValueLen() const { return FHasValueLen; }

  bool Updateable = true;
  std::string Name;
  std::string ActualName;
  std::uint16_t Length = 0;
  std::uint16_t Scale = 0;
  std::uint16_t FieldNo = 0;
  std::int32_t ActualFieldNo = -1;
  std::int32_t Size = 0;
  std::int32_t Offset = 0;
  std::int32_t DataOffset = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Fixed = false;
  bool DuplicateName = false;
  TFieldDescKind FieldDescKind = fdkData;
  bool IsAutoIncrement = false;
  // The character set of the field's 8-bit text, used where it changes
  // width to or from UTF-16 (rtl/TextCharsets.h); null: UTF-8. Set by the
  // provider that describes the field.
  const TTextCharset* TextCharset = nullptr;

 private:
  const TDataClass* FDataClass;
  TDataType FDataType = 0;
  TDataType FSubDataType = 0;
  RefPtr<TObjectType> FObjectType;
  TFieldDesc* FParentField = nullptr;
  bool FIsBlob = false;
  bool FIsObject = false;
  bool FIsSharedObject = false;
  bool FIsComplex = false;
  bool FHasValueLen = false;
};

class TFieldDescs : public TJWObjectList {
 public:
  TFieldDesc* GetItem(int index) const { return static_cast<TFieldDesc*>(TJWObjectList::GetItem(index)); }
  TFieldDesc* operator[](int index) const { return GetItem(index); }
  // Top-level Name first, then a child's Name or any ActualName; null if none.
  TFieldDesc* FindField(const std::string& name) const;
  // FindField, or Exception "Field %s not found".
  TFieldDesc* FieldByName(const std::string& name) const;
  TFieldDesc* FindFieldByActualNo(int no) const;
};

namespace MemDataFields {
// The locale's case-insensitive comparison of two 8-bit names (-1, 0, 1).
int CompareNames(const std::string& a, const std::string& b);
}  // namespace MemDataFields
