// Reference counting of shared objects, their Variant form and the Variant
// holder object.
#include <gtest/gtest.h>

#include "memdata/SharedObject.h"
#include "rtl/Exceptions.h"

namespace {

// Counts destructions so tests can see when an object dies.
class TTracked : public TSharedObject {
 public:
  explicit TTracked(int* deaths) : Deaths(deaths) {}
  ~TTracked() override { ++*Deaths; }
  std::string ClassName() const override { return "TTracked"; }
  int* Deaths;
};

TEST(SharedObject, StartsWithOneReferenceAndLastReleaseDestroys) {
  int deaths = 0;
  auto* obj = new TTracked(&deaths);
  EXPECT_EQ(obj->GetRefCount(), 1);
  obj->AddRef();
  obj->Release();
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(obj->GetRefCount(), 1);
  TSharedObject::Free(obj);
  EXPECT_EQ(deaths, 1);
  TSharedObject::Free(nullptr);  // null-safe
}

TEST(SharedObject, VariantRoundTripKeepsCount) {
  int deaths = 0;
  auto* obj = new TTracked(&deaths);
  Variant v;
  obj->ToVariant(v);
  Variant copy = v;
  EXPECT_EQ(TSharedObject::FromVariant(copy), obj);
  EXPECT_EQ(obj->GetRefCount(), 1);
  EXPECT_EQ(obj->GetGCHandle(), static_cast<void*>(obj));
  EXPECT_EQ(TSharedObject::FromHandle(obj->GetGCHandle()), obj);
  obj->Release();
  EXPECT_EQ(deaths, 1);
}

TEST(SharedObject, FromVariantOfOtherKinds) {
  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::Null()), nullptr);
  EXPECT_THROW(TSharedObject::FromVariant(Variant(42)), EAssertionFailed);
  EXPECT_THROW(TSharedObject::FromVariant(Variant("text")), EAssertionFailed);
}

TEST(SharedObject, RefPtrAdoptsTheCreatorsReference) {
  int deaths = 0;
  {
    RefPtr<TTracked> a = AdoptShared(new TTracked(&deaths));
    EXPECT_EQ(a->GetRefCount(), 1);
    RefPtr<TTracked> b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(SharedObject, VariantObjectHoldsItsValue) {
  auto* holder = new TVariantObject(Variant(std::string("abc")));
  EXPECT_EQ(holder->Value.AsString(), "abc");
  holder->Value = Variant(7);
  EXPECT_EQ(holder->Value.AsInteger(), 7);
  holder->Release();
}

}  // namespace
