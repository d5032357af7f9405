// Parameters of a command: values, element vectors, blob references,
// encryption of given values, and the parameter lists.
#include "access/JWParams.h"

#include "access/JWConnection.h"
#include "access/RNConsts.h"
#include "rtl/Exceptions.h"

// Stores a command parameter's value either in one scalar Variant or in an element vector, and
// tracks who owns the blobs those Variants point to. The vector being non-empty, not ArraySize,
// decides which form is in use. Variants carry bare object pointers, so an array element's
// reference is taken and given back by hand, while a scalar's reference sits in Object, or in
// EncryptedObject for an encrypted copy. Setters release what is held before they change the type,
// size or value, and pass plain values through OnEncrypt when it is set. The lists at the end look
// parameters up by name and copy marker records.
std::unique_ptr<TParamDesc> TParamDescClass::Create() const { return std::make_unique<TParamDesc>(); }

const TParamDescClass& TParamDescClass::Base() {
  static const TParamDescClass instance;
  return instance;
}

namespace {

bool IsSharedObjectVariant(const Variant& v) { return v.VarType() == VarSharedObject(); }

// Wraps the pointer without counting it: callers pair this with ShareShared or DetachShared for an
// element, or with Object for a scalar. A null pointer gives Null, not Empty.
Variant ReferenceTo(TSharedObject* obj) {
  if (!obj) return Variant::Null();
  Variant v;
  obj->ToVariant(v);
  return v;
}

bool IsEmptyOrNull(const Variant& v) { return v.IsEmpty() || v.IsNull(); }

}  // namespace

TParamDesc::TParamDesc() = default;

// FreeObject runs again inside FreeBuffer and then finds nothing left to release. Virtual calls
// made here reach this class's own versions, so an override in a derived class is not run.
TParamDesc::~TParamDesc() {
  FreeObject();
  EncryptedObject.Reset();
  FreeBuffer();
}

// ---- Elements ----

Variant& TParamDesc::ItemRef(int index) {
  // Index 0 passes this test even when ArraySize is 0, which SetValueArray leaves after an empty
  // vector; the parameter then acts as a scalar and 0 addresses Value.
  if (index < 0 || (index >= 1 && index >= ArraySize)) throw ERangeError(RNConsts::sinvalidindex);
  if (!IsArray()) {
    if (index != 0) throw ERangeError(RNConsts::sinvalidindex);
    return Value;
  }
  if (static_cast<std::size_t>(index) >= Items.size()) throw ERangeError(RNConsts::sinvalidindex);
  return Items[static_cast<std::size_t>(index)];
}

void TParamDesc::ReleaseItemObject(Variant& item) {
  if (TSharedObject* obj = SharedObjectOf(item)) {
    // The item is cleared before the reference is dropped, so it never points to an object that
    // may just have been destroyed.
    item = Variant::Null();
    AdoptShared(obj);  // the item's reference, given back here
  }
}

void TParamDesc::AllocBuffer() {
  // Sizes 0 and 1 leave the vector empty, which is what makes the parameter a scalar.
  if (ArraySize >= 2) Items.assign(static_cast<std::size_t>(ArraySize), Variant());
}

void TParamDesc::FreeBuffer() {
  FreeObject();
  if (IsArray()) {
    // Elements of non-object types may still hold references given to
    // SetItemObject before the type changed.
    for (Variant& item : Items) ReleaseItemObject(item);
    Items.clear();
    Value = Variant();
  }
}

bool TParamDesc::GetItemNull(int index) {
  // A scalar answers from the IsNull flag, and index is not checked.
  if (!IsArray()) return IsNull;
  const Variant& item = ItemRef(index);
  if (IsObjectDataType() && IsSharedObjectVariant(item)) {
    TSharedObject* obj = SharedObjectOf(item);
    if (!obj) return true;
    TBlob* blob = dynamic_cast<TBlob*>(obj);
    // An object that is not a blob counts as not null.
    return blob && blob->IsNull();
  }
  return IsEmptyOrNull(item);
}

void TParamDesc::SetItemNull(int index, bool value) {
  if (!value) return;
  if (!IsArray()) {
    SetNull(true);
    return;
  }
  Variant& item = ItemRef(index);
  if (IsObjectDataType()) {
    // The blob is emptied in place and stays in the element, so other holders of the same blob see
    // it emptied too.
    if (TBlob* blob = dynamic_cast<TBlob*>(SharedObjectOf(item))) blob->Clear();
  } else {
    item = Variant();
  }
}

TSharedObject* TParamDesc::GetItemObject(int index) { return SharedObjectOf(ItemRef(index)); }

void TParamDesc::SetItemObject(int index, TSharedObject* obj) {
  Variant& item = ItemRef(index);
  // Setting the same object again must not release and retake its reference. A null for an array
  // element goes on, so that an element holding a plain value still becomes Null.
  if (SharedObjectOf(item) == obj && (obj || !IsArray())) return;
  if (!IsArray()) {
    // A scalar keeps its reference in Object.
    Object = RefPtr<TSharedObject>(obj);
    Value = ReferenceTo(obj);
    return;
  }
  ReleaseItemObject(item);
  item = ReferenceTo(ShareShared(obj));
}

Variant TParamDesc::GetItemValue(int index) { return ItemRef(index); }

void TParamDesc::SetItemValue(int index, const Variant& value) {
  Variant& item = ItemRef(index);
  if (IsArray() && IsSharedObjectVariant(value)) {
    // An element that holds an object holds a reference of its own.
    SetItemObject(index, SharedObjectOf(value));
    return;
  }
  // Overwriting a Variant does not give back the reference it stands for, so that has to happen
  // first.
  if (IsArray()) ReleaseItemObject(item);
  item = Variant();
  if (OnEncrypt)
    EncryptValue(item, DataType, value);
  else
    item = value;
  if (!IsArray()) IsNull = IsEmptyOrNull(value);
}

void TParamDesc::TakeItemValue(int index, Variant&& value) {
  // Only a plain array element can be moved into. The other cases need encryption, the scalar's
  // IsNull update or a counted reference, all of which SetItemValue handles.
  if (OnEncrypt || !IsArray() || IsSharedObjectVariant(value)) return SetItemValue(index, value);
  Variant& item = ItemRef(index);
  ReleaseItemObject(item);
  item = std::move(value);
}

// ---- Description ----

void TParamDesc::Assign(const TParamDesc& source) {
  Name = source.Name;
  DataType = source.DataType;
  SubDataType = source.SubDataType;
  ParamType = source.ParamType;
  Size = source.Size;
  IsNull = source.IsNull;
  IsBound = source.IsBound;
  ConvertEOL = source.ConvertEOL;
  FieldFlag = source.FieldFlag;
  TextCharset = source.TextCharset;
  PlaceScale = source.PlaceScale;
  BooleanPlace = source.BooleanPlace;
}

void TParamDesc::Clear() {
  if (ArraySize > 1) SetArraySize(1);
  if (TBlob* blob = dynamic_cast<TBlob*>(Object.Get())) blob->Clear();
}

int TParamDesc::GetMaxStringSize(TJWConnection* connection) {
  Variant value;
  connection->GetProp(JWProps::prMaxStringSize, value);
  return value.AsInteger();
}

void TParamDesc::SetDataType(TDataType value) {
  if (value == DataType) return;
  // This must come before DataType changes, because FreeObject looks at the current type to decide
  // whether there is anything to release.
  FreeObject();
  if (IsArray()) {
    for (Variant& item : Items) ReleaseItemObject(item);
    // The element count is kept but every element becomes empty.
    Items.assign(Items.size(), Variant());
  }
  DataType = value;
}

// Existing elements are not carried over: going from 3 to 5 gives five empty ones, and going from
// 3 to 1 gives an empty scalar. ArraySize is set between the two calls because AllocBuffer reads
// it.
void TParamDesc::SetArraySize(int value) {
  if (value == ArraySize) return;
  FreeBuffer();
  ArraySize = value;
  AllocBuffer();
}

void TParamDesc::SetSize(int value) {
  if (value == Size) return;
  if (IsArray()) {
    FreeBuffer();
    Size = value;
    AllocBuffer();
  } else {
    Size = value;
  }
}

Variant TParamDesc::GetValue() { return IsArray() ? VarArrayOf(Items) : Value; }

void TParamDesc::SetValue(const Variant& value) {
  if (value.VarType() == (varArray | varVariant)) {
    const TVarArrayData* data = value.ArrayRef();
    // An array without data becomes an empty vector, which leaves ArraySize at 0.
    SetValueArray(data ? data->Items : std::vector<Variant>());
    return;
  }
  if (IsArray()) {
    // A single value turns an array back into a scalar, so the elements and their references go
    // first.
    FreeBuffer();
    ArraySize = 1;
  }
  if (OnEncrypt) {
    Variant encrypted;
    EncryptValue(encrypted, DataType, value);
    Value = encrypted;
  } else {
    Value = value;
  }
  IsNull = IsEmptyOrNull(Value);
}

void TParamDesc::TakeValue(Variant&& value) {
  if (OnEncrypt || value.VarType() == (varArray | varVariant)) return SetValue(value);
  if (IsArray()) {
    FreeBuffer();
    ArraySize = 1;
  }
  Value = std::move(value);
  IsNull = IsEmptyOrNull(Value);
}

// The vector's length sets ArraySize: three values give 3, and one value gives an array of size 1,
// still held in Items. IsNull becomes false whatever the elements contain.
void TParamDesc::SetValueArray(std::vector<Variant> values) {
  FreeBuffer();
  Items = std::move(values);
  // Each element holding an object holds a reference of its own.
  for (const Variant& item : Items)
    ShareShared(SharedObjectOf(item));
  ArraySize = static_cast<int>(Items.size());
  IsNull = false;
}

Variant* TParamDesc::GetItemPtr(int index) { return &ItemRef(index); }

// Fills only the places that have no object yet, so repeated calls keep existing blobs. With
// encryption set, SetObject makes a scalar's Value refer to the encrypted copy, while Object keeps
// the plain blob.
void TParamDesc::CreateObject() {
  if (!IsObjectDataType()) return;
  bool wide = DataType == dtWideMemo;
  if (IsArray()) {
    for (Variant& item : Items)
      if (!SharedObjectOf(item)) item = ReferenceTo(DetachShared(MakeRef<TBlob>(wide)));  // the element's reference
    return;
  }
  if (!Object) {
    RefPtr<TBlob> blob = MakeRef<TBlob>(wide);
    Object = blob;
    SetObject(blob.Get());
  }
}

void TParamDesc::FreeObject() {
  if (!IsObjectDataType()) return;
  if (IsArray()) {
    for (Variant& item : Items) ReleaseItemObject(item);
    return;
  }
  // Value may already hold something else, since SetValue replaces it without touching Object; in
  // that case only the reference is dropped.
  if (Object) {
    // The value must not keep referring to the object released here.
    if (SharedObjectOf(Value) == Object.Get()) Value = Variant();
    Object.Reset();
  }
}

bool TParamDesc::IsObjectDataType() const {
  return IsBlobKind(DataType) || DataType == dtObject;
}

TSharedObject* TParamDesc::GetObject() { return SharedObjectOf(Value); }

// The caller has to keep obj alive as long as Value refers to it; an encrypted copy is kept alive
// by EncryptedObject instead. IsNull is not updated here.
void TParamDesc::SetObject(TSharedObject* obj) {
  if (OnEncrypt) obj = EncryptBlob(DataType, obj);
  Value = ReferenceTo(obj);
}

bool TParamDesc::GetNull() { return IsNull; }

void TParamDesc::SetNull(bool value) {
  IsNull = value;
  // Either argument replaces a plain scalar's value, with Null for true and Empty for false, so a
  // new value must be assigned after this call. Objects and element vectors are left alone.
  if (!SharedObjectOf(Value) && ArraySize == 1 && !IsArray()) Value = value ? Variant::Null() : Variant();
}

// ---- Encryption ----

namespace {

[[noreturn]] void EncryptionNotSupported(TDataType dataType) {
  throw Exception(FormatStr(RNConsts::sencryptionnotsupported, std::to_string(dataType).c_str()));
}

}  // namespace

void TParamDesc::EncryptValue(Variant& result, TDataType dataType, const Variant& value) {
  if (!OnEncrypt) AssertionFailed("TParamDesc.EncryptValue: no encryption routine");
  // Tested before the type, so a null passes through even for a data type that cannot be
  // encrypted.
  if (IsEmptyOrNull(value)) {
    result = value;
    return;
  }
  // These buffers are declared outside the switch because source points into one of them until
  // OnEncrypt returns.
  std::string text;
  WideString wide;
  TBytes bytes;
  const void* source = nullptr;
  std::int32_t length = 0;
  TDataType kind = dtBytes;
  switch (dataType) {
    case dtString:
    case dtExtString:
      text = value.AsString();
      source = text.data();
      length = static_cast<std::int32_t>(text.size());
      kind = dtString;
      break;
    case dtWideString:
    case dtExtWideString:
      wide = value.AsWideString();
      source = wide.data();
      // The length is in bytes: five UTF-16 units give 10.
      length = static_cast<std::int32_t>(wide.size() * 2);
      kind = dtWideString;
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      if (value.IsByteArray()) {
        bytes = value.AsBytes();
        source = bytes.data();
        length = static_cast<std::int32_t>(bytes.size());
      } else {
        text = value.AsString();
        source = text.data();
        length = static_cast<std::int32_t>(text.size());
      }
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      text = value.AsString();
      source = text.data();
      length = static_cast<std::int32_t>(text.size());
      break;
    default:
      EncryptionNotSupported(dataType);
  }
  result = Variant();
  OnEncrypt(result, source, kind, length);
  // The routine is called for zero-length input too, but its answer is then replaced by the
  // original value.
  if (length == 0) result = value;
}

// Replacing EncryptedObject drops the previous copy, which Value may still refer to, so SetObject
// must overwrite Value right afterwards. Unsupported types and objects throw before that copy is
// touched.
TSharedObject* TParamDesc::EncryptBlob(TDataType dataType, TSharedObject* obj) {
  if (!obj) return nullptr;
  if (!IsBlobKind(dataType)) EncryptionNotSupported(dataType);
  TBlob* blob = dynamic_cast<TBlob*>(obj);
  if (!blob) EncryptionNotSupported(dataType);
  // The clone gets a store of its own, so the caller's blob keeps its plain
  // content.
  EncryptedObject = blob->Clone(false, false);
  TBytes plain(static_cast<std::size_t>(blob->GetSize()));
  if (!plain.empty()) blob->Read(0, static_cast<std::int64_t>(plain.size()), plain.data());
  // For memo types the blob's own Unicode state decides the kind, not whether the data type is
  // dtWideMemo.
  TDataType kind = dataType == dtBlob ? dtBytes : (blob->IsUnicode() ? dtWideMemo : dtMemo);
  std::int32_t length = static_cast<std::int32_t>(plain.size());
  Variant result;
  OnEncrypt(result, plain.data(), kind, length);
  if (length != 0) {
    TBytes encrypted = result.IsByteArray() ? result.AsBytes() : TBytes();
    // A routine may answer with text instead of a byte array; its bytes are then taken one for
    // one.
    if (!result.IsByteArray()) {
      std::string s = result.AsString();
      encrypted.assign(s.begin(), s.end());
    }
    EncryptedObject->Write(0, static_cast<std::int64_t>(encrypted.size()), encrypted.data());
  } else {
    EncryptedObject->ShareData(*blob);
  }
  return EncryptedObject.Get();
}

// ---- Lists ----

int TParamDescs::FindParamIndex(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareKeysAsciiNoCase(GetItem(i)->GetName(), name) == 0) return i;
  return -1;
}

TParamDesc* TParamDescs::FindParam(const std::string& name) const {
  int i = FindParamIndex(name);
  return i < 0 ? nullptr : GetItem(i);
}

TParamDesc* TParamDescs::ParamByName(const std::string& name) const {
  TParamDesc* param = FindParam(name);
  if (!param) AssertionFailed("Parameter " + name + " not found");
  return param;
}

// A target of another type is silently left unchanged. The pointers are copied as they are, so
// both records refer to the same field, parameter and builder.
void TRNParamInfo::AssignTo(TObject* target) const {
  if (auto* info = dynamic_cast<TRNParamInfo*>(target)) {
    info->Field = Field;
    info->Old = Old;
    info->ParamName = ParamName;
    info->ParamType = ParamType;
    info->ParamRef = ParamRef;
    info->Builder = Builder;
    info->StartPosition = StartPosition;
    info->EndPosition = EndPosition;
  }
}

// Each item is allocated separately, so the returned pointer stays valid while the list grows,
// until the item is deleted or the list is cleared or reassigned.
TRNParamInfo* TRNParamsInfo::Add() {
  FItems.push_back(std::make_unique<TRNParamInfo>());
  return FItems.back().get();
}

void TRNParamsInfo::Assign(const TRNParamsInfo& source) {
  // Without this test, assigning a list to itself would clear the source before it is copied.
  if (&source == this) return;
  FItems.clear();
  for (int i = 0; i < source.Count(); ++i) source.GetItem(i)->AssignTo(Add());
}
