// Reference counting of shared objects, their Variant form and the Variant
// holder object.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

// Like every reference-counted value, a shared object starts with no
// reference; the first RefPtr owns it and the last one destroys it. A
// release without a reference is refused instead of freeing twice.
TEST(SharedObject, StartsWithNoReferenceAndLastHolderDestroys) {
  int deaths = 0;
  auto* obj = new TTracked(&deaths);
  EXPECT_EQ(obj->GetRefCount(), 0);
  EXPECT_THROW(obj->Release(), EAssertionFailed);
  EXPECT_EQ(obj->GetRefCount(), 0);
  {
    RefPtr<TTracked> owner(obj);
    EXPECT_EQ(obj->GetRefCount(), 1);
    {
      RefPtr<TSharedObject> second(obj);
      EXPECT_EQ(obj->GetRefCount(), 2);
    }
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(SharedObject, VariantRoundTripKeepsCount) {
  int deaths = 0;
  RefPtr<TTracked> owner = MakeRef<TTracked>(&deaths);
  TTracked* obj = owner.Get();
  Variant v;
  obj->ToVariant(v);
  Variant copy = v;
  EXPECT_EQ(TSharedObject::FromVariant(copy), obj);
  EXPECT_EQ(obj->GetRefCount(), 1);
  EXPECT_EQ(obj->GetGCHandle(), static_cast<void*>(obj));
  EXPECT_EQ(TSharedObject::FromHandle(obj->GetGCHandle()), obj);
  owner.Reset();
  EXPECT_EQ(deaths, 1);
}

TEST(SharedObject, FromVariantOfOtherKinds) {
  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::Null()), nullptr);
  EXPECT_THROW(TSharedObject::FromVariant(Variant(42)), EAssertionFailed);
  EXPECT_THROW(TSharedObject::FromVariant(Variant("text")), EAssertionFailed);
}

TEST(SharedObject, RefPtrsShareOneCount) {
  int deaths = 0;
  {
    RefPtr<TTracked> a = MakeRef<TTracked>(&deaths);
    EXPECT_EQ(a->GetRefCount(), 1);
    RefPtr<TTracked> b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
  }
  EXPECT_EQ(deaths, 1);
}

// A bare holder (a record slot) takes a reference from a RefPtr and gives it
// back through AdoptShared; the count is shared with every other holder,
// from any thread.
TEST(SharedObject, BareHoldersHandReferencesThroughRefPtr) {
  int deaths = 0;
  void* slot = nullptr;
  {
    RefPtr<TTracked> owner = MakeRef<TTracked>(&deaths);
    slot = ShareShared(owner.Get())->GetGCHandle();
    EXPECT_EQ(owner->GetRefCount(), 2);
    RefPtr<TTracked> moved = owner;
    TTracked* bare = DetachShared(std::move(moved));
    EXPECT_FALSE(moved);
    EXPECT_EQ(bare, owner.Get());
    EXPECT_EQ(owner->GetRefCount(), 3);
    AdoptShared(bare);
    EXPECT_EQ(owner->GetRefCount(), 2);
    EXPECT_EQ(ShareShared<TTracked>(nullptr), nullptr);
    EXPECT_FALSE(DetachShared(RefPtr<TTracked>()));
  }
  EXPECT_EQ(deaths, 0);  // the slot still holds it
  {
    TSharedObject* held = TSharedObject::FromHandle(slot);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([held] {
        for (int i = 0; i < 10000; ++i) AdoptShared(ShareShared(held));
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(held->GetRefCount(), 1);
  }
  AdoptShared(TSharedObject::FromHandle(slot));
  EXPECT_EQ(deaths, 1);
}

TEST(SharedObject, VariantObjectHoldsItsValue) {
  const RefPtr<TVariantObject> holder = MakeRef<TVariantObject>(Variant(std::string("abc")));
  EXPECT_EQ(holder->Value.AsString(), "abc");
  holder->Value = Variant(7);
  EXPECT_EQ(holder->Value.AsInteger(), 7);
}

}  // namespace
