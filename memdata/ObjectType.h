// Structured value types: object types with named attributes, arrays and
// nested tables, the attribute path parser, and the contract of a
// structured value object.
//
// TObjectType and TDBObject are shared objects (reference counted); an
// attribute holds a counted reference to its own type, never to its owner.
// A path names attributes separated by "." and element indexes as "[n]"
// ("A.B", "A[2].X", "[1].X"); names match case-insensitively (ASCII).
// GetAttributeChain returns null for a path that does not resolve;
// AttributeByName and AttributeChainByName raise "Attribute %s not found".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/QsTypes.h"
#include "memdata/DataTypes.h"
#include "memdata/SharedObject.h"
#include "rtl/Object.h"

class TObjectType;

class TAttribute : public TObject {
 public:
  TAttribute() = default;
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;
  ~TAttribute() override;

  virtual std::string GetName() const { return Name; }
  // Provider hook; does nothing here.
  virtual void Initialize() {}

  // The type of an object, array or table attribute (counted reference).
  TObjectType* ObjectType() const { return FObjectType.Get(); }
  void SetObjectType(TObjectType* value);

  std::string Name;
  TDataType DataType = dtUnknown;
  std::uint16_t Length = 0;
  std::uint16_t Scale = 0;
  std::int32_t Size = 0;
  std::uint16_t AttributeNo = 0;  // 1-based number in the owner's list
  TObjectType* Owner = nullptr;   // not counted
  bool Fixed = false;

 private:
  RefPtr<TObjectType> FObjectType;
};

// One step of a parsed attribute path. Destroying any link destroys the
// whole chain.
class TAttributeChain {
 public:
  // Appends the new link after prev (when given).
  TAttributeChain(TAttribute* attribute, TAttributeChain* prev, std::int32_t index);
  TAttributeChain(const TAttributeChain&) = delete;
  TAttributeChain& operator=(const TAttributeChain&) = delete;
  ~TAttributeChain();

  TAttributeChain* First();
  TAttributeChain* Last();
  // The path from this link to the end: names joined by ".", indexes as "[n]".
  std::string AsString() const;

  TAttribute* Attribute;
  std::int32_t Index;  // -1 when the step has no index
  TAttributeChain* Prev = nullptr;
  TAttributeChain* Next = nullptr;
};

class TObjectType : public TSharedObject {
 public:
  TObjectType() = default;
  ~TObjectType() override;
  std::string ClassName() const override { return "TObjectType"; }

  int GetAttributeCount() const { return Attributes.GetCount(); }
  TAttribute* GetAttributes(int index) const { return Attributes.GetItem(index); }
  // Appends an attribute: sets its Owner and AttributeNo; returns it.
  TAttribute* AddAttribute(std::unique_ptr<TAttribute> attribute);
  void ClearAttributes() { Attributes.Clear(); }

  // The last link of the parsed path, or null; the caller owns the chain.
  std::unique_ptr<TAttributeChain> GetAttributeChain(const std::string& name) const;
  // The attribute the path ends at, or null.
  virtual TAttribute* FindAttribute(const std::string& name) const;
  // As FindAttribute; raises Exception "Attribute %s not found".
  TAttribute* AttributeByName(const std::string& name) const;
  // The first link of the parsed path; raises as AttributeByName.
  std::unique_ptr<TAttributeChain> AttributeChainByName(const std::string& name) const;

  std::string Name;
  TDataType DataType = dtObject;  // dtObject, dtArray or dtTable
  std::int32_t Size = 0;          // element count of an array

 private:
  TJWObjectListOf<TAttribute> Attributes;
};

// A structured value (object, array, table) held by a record.
class TDBObject : public TSharedObject {
 public:
  TDBObject() = default;
  ~TDBObject() override;
  std::string ClassName() const override { return "TDBObject"; }

  TObjectType* ObjectType() const { return FObjectType.Get(); }
  virtual void SetObjectType(TObjectType* value);
  // The whole value is null; abstract here.
  virtual bool GetIsNull();
  // Address of the attribute's value in its stored form, its length for
  // kinds with a length word, its null flag, and whether the buffer belongs
  // to the object (nativeBuffer) or must be freed by the caller with
  // std::free. Here: null, blank, native.
  virtual void GetAttributeValue(const std::string& path, void*& valueBuf, std::uint16_t& len, bool& isBlank,
                                 bool& nativeBuffer);
  // Stores a value given in its stored form (null source: null); does nothing here.
  virtual void SetAttributeValue(const std::string& path, const void* source, std::uint16_t len);
  // Null test of one attribute; true here.
  virtual bool GetAttrIsNull(const std::string& path);

 private:
  RefPtr<TObjectType> FObjectType;
};
