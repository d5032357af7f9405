// Reference counting of shared record values (see SharedObject.h).
#include "memdata/SharedObject.h"

#include "rtl/Exceptions.h"

// The count is checked before the decrement: 1 is valid and destroys the object, while 0 is
// reported. Nothing may touch the object after the base call.
void TSharedObject::Release() const {
  const int count = GetRefCount();
  if (count < 1) AssertionFailed(ClassName() + ".Free RefCount = " + std::to_string(count));
  TRefCounted::Release();
}

namespace {

// Payload of a VarSharedObject Variant: the object, not counted.
class TSharedObjectRef : public TRefCounted {
 public:
  // The Variant keeps this payload alive but not the object behind it, so some other holder must
  // own a reference for as long as the Variant is read.
  explicit TSharedObjectRef(TSharedObject* obj) : Object(obj) {}
  TSharedObject* const Object;
};

class TSharedObjectVariantType : public TCustomVariantType {
 public:
  std::string Name() const override { return "SharedObject"; }
  // Equality means the same object, not the same content, and there is no ordering. Two null
  // references compare equal.
  TVariantRelationship Compare(const Variant& a, const Variant& b) const override {
    return TSharedObject::FromVariant(a) == TSharedObject::FromVariant(b) ? vrEqual : vrNotEqual;
  }
};

// Written at start-up and shut-down only.
TVarType SharedObjectVarType = 0;

}  // namespace

TVarType VarSharedObject() { return SharedObjectVarType; }

void SharedObjectModule::Initialize() {
  // A repeated call keeps the kind already registered.
  if (!SharedObjectVarType)
    SharedObjectVarType = TCustomVariantType::Register(std::make_unique<TSharedObjectVariantType>());
}

void SharedObjectModule::Finalize() {
  if (SharedObjectVarType) TCustomVariantType::Unregister(SharedObjectVarType);
  // Back at 0, ToVariant fails its assertion and a later Initialize can register the kind again.
  SharedObjectVarType = 0;
}

void TSharedObject::ToVariant(Variant& v) {
  if (!SharedObjectVarType) AssertionFailed("SharedObject variant type is not registered");
  v = Variant::MakeCustom(SharedObjectVarType, new TSharedObjectRef(this));
}

TSharedObject* TSharedObject::FromVariant(const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) return nullptr;
  if (!SharedObjectVarType || v.VarType() != SharedObjectVarType)
    AssertionFailed("Variant does not hold a SharedObject");
  // The cast gives null when the payload is missing or of another class, which is raised as an
  // ordinary Exception.
  auto* ref = dynamic_cast<TSharedObjectRef*>(v.CustomData());
  if (!ref) throw Exception("Invalid SharedObject");
  return ref->Object;
}
