// Reference-counted values that records hold by reference.
//
// TSharedObject is the base of every value a record keeps outside itself as
// an object (blobs, Variant objects, object types and values, provider
// arrays). Its count is the one intrusive atomic count of TRefCounted
// (rtl/RefCounted.h), so a shared object handed to another thread (a blob
// read by a second statement, say) is counted as safely as any other
// reference-counted value. Like every TRefCounted value an object starts
// with no reference: a new object goes straight into a RefPtr (MakeRef), and
// each holder owns one reference; the release that finds the count at 1
// destroys the object. A release of an object whose count is already below 1
// (a double release) is reported as EAssertionFailed instead of freeing
// memory twice.
//
// Bare holders (a record's object slot, a parameter item) own one reference
// each without a RefPtr: DetachShared/ShareShared give them one and
// AdoptShared takes it back into a RefPtr.
//
// A record stores an object in its 8-byte slot as the object's handle
// (GetGCHandle); FromHandle turns the slot back into the object. Inside a
// Variant an object travels as the custom kind VarSharedObject, which holds
// the reference without counting it.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/RefCounted.h"
#include "rtl/Variant.h"

class TSharedObject : public TRefCounted {
 public:
  // No reference yet: the first RefPtr that takes the object owns it.
  TSharedObject() = default;
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;
  ~TSharedObject() override = default;

  // Adds one reference.
  void AddRef() const { TRefCounted::AddRef(); }
  // Drops one reference; the last one destroys the object.
  void Release() const;
  int GetRefCount() const { return TRefCounted::GetRefCount(); }

  // Hook for objects bound to a server resource; does nothing here.
  virtual void Disconnect() {}

  // The object's stable identity, as records store it.
  void* GetGCHandle() { return static_cast<void*>(this); }
  static TSharedObject* FromHandle(void* handle) { return static_cast<TSharedObject*>(handle); }

  // V becomes a Variant that refers to this object (of the kind
  // VarSharedObject); no reference is added.
  void ToVariant(Variant& v);
  // Null for an Empty or Null Variant or a null reference; the object for a
  // Variant made by ToVariant. Any other Variant kind is an internal error
  // (EAssertionFailed).
  static TSharedObject* FromVariant(const Variant& v);

  // Name used in internal error messages.
  virtual std::string ClassName() const { return "TSharedObject"; }
};

// The Variant kind that carries shared-object references (registered at
// start-up by the memdata layer; see SharedObjectModule).
TVarType VarSharedObject();

// The object v refers to; null for a Variant of any other kind (an Empty,
// Null, number or text value).
inline TSharedObject* SharedObjectOf(const Variant& v) {
  return v.VarType() == VarSharedObject() ? TSharedObject::FromVariant(v) : nullptr;
}

namespace SharedObjectModule {
void Initialize();
void Finalize();
}  // namespace SharedObjectModule

// Takes over the reference a bare holder (a record's object slot, a
// parameter item) held, so the holder no longer owns it. No count changes.
template <class T>
RefPtr<T> AdoptShared(T* obj) {
  RefPtr<T> result(obj);
  if (obj) obj->Release();
  return result;
}

// Hands the holder's reference to a bare holder (a record's object slot, a
// parameter item) that will give it back through AdoptShared; the holder
// ends empty. No count changes.
template <class T>
T* DetachShared(RefPtr<T>&& holder) {
  T* obj = holder.Get();
  if (obj) obj->AddRef();
  holder.Reset();
  return obj;
}

// A new reference of obj for a bare holder (null gives null).
template <class T>
T* ShareShared(T* obj) {
  return DetachShared(RefPtr<T>(obj));
}


// The shared holder of one Variant: the stored form of a dtVariant field.
class TVariantObject : public TSharedObject {
 public:
  TVariantObject() = default;
  explicit TVariantObject(const Variant& value) : Value(value) {}
  std::string ClassName() const override { return "TVariantObject"; }

  Variant Value;
};
