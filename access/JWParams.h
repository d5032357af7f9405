// Parameters of a command.
//
// TParamDesc describes one parameter: name, data type, direction, size,
// precision and scale, and its value, which is one Variant (a scalar
// parameter) or, for batch and array execution, one Variant per row (an
// array parameter, ArraySize >= 2). Blob values are shared TBlob objects held
// by reference: inside a Variant as the VarSharedObject kind. A parameter can
// encrypt the values it is given through an encryption routine (OnEncrypt).
// TParamDescs is a command's owning list with case-insensitive lookup by
// name; TRNParamInfo records one occurrence of a parameter marker in a final
// SQL text, TRNParamsInfo is the list of them.
//
// Guarantees: every element of an array parameter that holds a blob holds
// one reference of its own, and so does the blob a scalar parameter made for
// itself; they are released when the element or the value is replaced, the
// data type or array size changes, or the parameter is destroyed. A value
// never keeps referring to a blob the parameter has released. Element access
// with an index outside the parameter raises ERangeError "Array index out of
// range" and changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/JWAccess.h"
#include "access/JWServices.h"
#include "base/QsTypes.h"
#include "memdata/Blob.h"
#include "rtl/Object.h"
#include "rtl/Variant.h"

class TFieldDesc;
class TTextCharset;
class AnsiStringBuilder;

// Element index outside a parameter's elements.
BRELIX_DECLARE_EXCEPTION(ERangeError, Exception);

class TParamDesc : public TObject {
 public:
  TParamDesc();
  ~TParamDesc() override;
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;

  // ---- Elements ----
  // ArraySize >= 2: the element vector becomes ArraySize empty Variants.
  virtual void AllocBuffer();
  // FreeObject, then drops the element vector (the value becomes empty).
  virtual void FreeBuffer();
  virtual bool GetItemNull(int index);
  // Only true has an effect: the element (or the scalar) becomes null.
  virtual void SetItemNull(int index, bool value);
  virtual TSharedObject* GetItemObject(int index);
  // The element takes a reference of obj (null clears it).
  virtual void SetItemObject(int index, TSharedObject* obj);
  virtual Variant GetItemValue(int index);
  virtual void SetItemValue(int index, const Variant& value);
  // SetItemValue with value taken over rather than copied (value is left
  // empty or as it was); the element ends as SetItemValue leaves it.
  void TakeItemValue(int index, Variant&& value);

  // Copies name, types, direction, size, flags, character set and place
  // (its scale and Boolean mark; not the value, precision, scale or array
  // size).
  virtual void Assign(const TParamDesc& source);
  virtual void Clear();
  virtual int GetDefaultSize() { return 0; }
  // The connection's longest string (its property 26).
  static int GetMaxStringSize(TJWConnection* connection);

  virtual void SetDataType(TDataType value);
  virtual void SetSubDataType(TDataType value) { SubDataType = value; }
  virtual void SetParamType(TParamDirection value) { ParamType = value; }
  virtual void SetArraySize(int value);
  virtual void SetSize(int value);
  virtual Variant GetValue();
  // A Variant array of Variants becomes the element vector
  // (SetValueArray); any other value replaces the scalar value.
  virtual void SetValue(const Variant& value);
  // SetValue with value taken over rather than copied (value is left empty
  // or as it was); the parameter ends as SetValue leaves it.
  virtual void TakeValue(Variant&& value);
  virtual void SetValueArray(std::vector<Variant> values);
  virtual void SetValues(std::vector<Variant> values) { SetValueArray(std::move(values)); }
  // The scalar value (index 0) or the element; ERangeError outside.
  virtual Variant* GetItemPtr(int index);
  // Object data types: every element, or the scalar, gets a blob.
  virtual void CreateObject();
  virtual void FreeObject();
  virtual bool IsObjectDataType() const;
  virtual TSharedObject* GetObject();
  // The value refers to obj (or to its encrypted copy); no reference added.
  virtual void SetObject(TSharedObject* obj);
  virtual bool GetNull();
  virtual void SetNull(bool value);
  virtual void SetIsBound(bool value) { IsBound = value; }
  virtual bool GetFieldFlag() { return FieldFlag; }
  virtual void SetFieldFlag(bool value) { FieldFlag = value; }
  virtual bool GetOptionFlagA() { return false; }
  virtual bool GetOptionFlagB() { return false; }

  // ---- Plain accessors ----
  TJWCommand* GetOwner() const { return Owner; }
  void SetOwner(TJWCommand* owner) { Owner = owner; }
  const std::string& GetName() const { return Name; }
  void SetName(const std::string& value) { Name = value; }
  TDataType GetDataType() const { return DataType; }
  TDataType GetSubDataType() const { return SubDataType; }
  TParamDirection GetParamType() const { return ParamType; }
  int GetArraySize() const { return ArraySize; }
  int GetSize() const { return Size; }
  int GetPrecision() const { return Precision; }
  void SetPrecision(int value) { Precision = value; }
  int GetScale() const { return Scale; }
  void SetScale(int value) { Scale = value; }
  bool GetIsBound() const { return IsBound; }
  bool GetConvertEOL() const { return ConvertEOL; }
  void SetConvertEOL(bool value) { ConvertEOL = value; }
  // The character set of the parameter's 8-bit text where it changes width
  // to or from UTF-16 (rtl/TextCharsets.h); null: UTF-8. Set by the
  // provider that describes the parameter.
  const TTextCharset* GetTextCharset() const { return TextCharset; }
  void SetTextCharset(const TTextCharset* value) { TextCharset = value; }
  // The places of a number the statement's place for the parameter keeps,
  // as the provider describes it: an exact number's scale (its column's),
  // AnyPlaces where a number keeps every place (floating point, text), -1
  // where the place was not described or holds no number.
  int GetPlaceScale() const { return PlaceScale; }
  void SetPlaceScale(int value) { PlaceScale = value; }
  // The statement's place for the parameter holds a Boolean, as the
  // provider describes it (false where the place was not described).
  bool GetBooleanPlace() const { return BooleanPlace; }
  void SetBooleanPlace(bool value) { BooleanPlace = value; }
  static constexpr int AnyPlaces = 63;
  void SetEncryption(TEncryptionMethod method) { OnEncrypt = std::move(method); }
  bool HasEncryption() const { return static_cast<bool>(OnEncrypt); }

 protected:
  // An element vector exists (AllocBuffer or SetValueArray made one).
  bool IsArray() const { return !Items.empty(); }
  // The element at index (checked); the scalar value for a scalar.
  Variant& ItemRef(int index);
  // result := the value encrypted by OnEncrypt (Empty/Null unchanged).
  void EncryptValue(Variant& result, TDataType dataType, const Variant& value);
  // A clone of blob with encrypted content, kept in EncryptedObject.
  TSharedObject* EncryptBlob(TDataType dataType, TSharedObject* blob);
  // Releases the reference an element holds (object data types).
  void ReleaseItemObject(Variant& item);

  TJWCommand* Owner = nullptr;
  std::string Name;
  TDataType DataType = dtUnknown;
  TDataType SubDataType = dtUnknown;
  TParamDirection ParamType = pdUnknown;
  int Size = 0;
  int Precision = 0;
  int Scale = 0;
  // The scalar value (ArraySize <= 1 or no element vector).
  Variant Value;
  // The element vector of an array parameter.
  std::vector<Variant> Items;
  bool IsNull = true;
  bool IsBound = true;
  bool ConvertEOL = false;
  bool FieldFlag = false;
  // The object a scalar holds a reference of (CreateObject's blob or the
  // object given to SetItemObject).
  RefPtr<TSharedObject> Object;
  int ArraySize = 1;
  const TTextCharset* TextCharset = nullptr;
  int PlaceScale = -1;
  bool BooleanPlace = false;
  TEncryptionMethod OnEncrypt;
  // The parameter's own encrypted copy of a blob (one reference).
  RefPtr<TBlob> EncryptedObject;
};

// Owning list of parameters.
class TParamDescs : public TJWObjectListOf<TParamDesc> {
 public:
  TParamDesc* Items(int index) const { return GetItem(index); }
  // The first parameter named `name` (ASCII letters compared
  // case-insensitively), -1 / null when none.
  int FindParamIndex(const std::string& name) const;
  TParamDesc* FindParam(const std::string& name) const;
  // FindParam; an assertion failure when there is none.
  TParamDesc* ParamByName(const std::string& name) const;
};

// One occurrence of a parameter marker in a final SQL text.
class TRNParamInfo : public TObject {
 public:
  // Copies all fields when target is a TRNParamInfo.
  virtual void AssignTo(TObject* target) const;

  TFieldDesc* Field = nullptr;   // field the parameter was generated for
  bool Old = false;              // the generator meant the old value
  std::string ParamName;
  TParamDirection ParamType = pdUnknown;  // recorded by the generator
  TParamDesc* ParamRef = nullptr;
  AnsiStringBuilder* Builder = nullptr;   // builder holding the marker
  std::int32_t StartPosition = 0;         // 1-based position of the '?'
  std::int32_t EndPosition = 0;           // position after it
};

class TRNParamsInfo : public TObject {
 public:
  TRNParamsInfo() = default;
  TRNParamsInfo(const TRNParamsInfo&) = delete;
  TRNParamsInfo& operator=(const TRNParamsInfo&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TRNParamInfo* GetItem(int index) const { return FItems.at(static_cast<std::size_t>(index)).get(); }
  // Assigns the fields of value to the item at index.
  void SetItem(int index, const TRNParamInfo& value) { value.AssignTo(GetItem(index)); }
  TRNParamInfo* Add();
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  void Clear() { FItems.clear(); }
  // Makes this list a copy of source.
  void Assign(const TRNParamsInfo& source);

 private:
  std::vector<std::unique_ptr<TRNParamInfo>> FItems;
};
