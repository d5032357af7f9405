// Object types: attribute lists, path parsing into attribute chains, chain
// text, lookups that fail, and reference counting of nested types.
#include <gtest/gtest.h>

#include "memdata/ObjectType.h"
#include "rtl/Exceptions.h"

namespace {

// Checks type graphs put together by hand. Add fills a TAttribute and hands it to the parent type,
// which owns it from then on; a child type is shared through its reference count. Types uses Add
// to build one nested graph that the lookup tests walk, and after construction only the root is
// held from outside. The Find and Get lookups answer a bad path with nullptr, while the ByName
// ones raise. The last two tests build chains and a TDBObject directly, without that graph.
TAttribute* Add(TObjectType* type, const char* name, TDataType dataType, TObjectType* child = nullptr) {
  auto attr = std::make_unique<TAttribute>();
  attr->Name = name;
  attr->DataType = dataType;
  attr->SetObjectType(child);
  return type->AddAttribute(std::move(attr));
}

// O: A (int32), B (object with C), L (array of 3 objects with X).
struct Types {
  RefPtr<TObjectType> OOwner = MakeRef<TObjectType>();
  TObjectType* O = OOwner.Get();
  RefPtr<TObjectType> BOwner = MakeRef<TObjectType>();
  TObjectType* B = BOwner.Get();
  RefPtr<TObjectType> ArrOwner = MakeRef<TObjectType>();
  TObjectType* Arr = ArrOwner.Get();
  RefPtr<TObjectType> ElemOwner = MakeRef<TObjectType>();
  TObjectType* Elem = ElemOwner.Get();
  Types() {
    Add(B, "C", dtInt32);
    Add(Elem, "X", dtString);
    // An array type has one attribute, ELEMENT, that describes its elements; Size holds their
    // number. An index in a path therefore picks an element, not an attribute.
    Arr->DataType = dtArray;
    Arr->Size = 3;
    Add(Arr, "ELEMENT", dtObject, Elem);
    Add(O, "A", dtInt32);
    Add(O, "B", dtObject, B);
    Add(O, "L", dtArray, Arr);
    // The attributes hold their own references now.
    BOwner.Reset();
    ArrOwner.Reset();
    ElemOwner.Reset();
  }
  // Releasing the root is enough: its attributes hold the last references to B and Arr, and Arr's
  // attribute holds the last one to Elem.
  ~Types() { OOwner.Reset(); }
};

TEST(ObjectType, AttributesAreNumberedAndOwned) {
  Types t;
  ASSERT_EQ(t.O->GetAttributeCount(), 3);
  // AttributeNo counts from 1, while GetAttributes takes an index from 0.
  EXPECT_EQ(t.O->GetAttributes(0)->AttributeNo, 1);
  EXPECT_EQ(t.O->GetAttributes(2)->AttributeNo, 3);
  EXPECT_EQ(t.O->GetAttributes(1)->Owner, t.O);
  EXPECT_EQ(t.O->GetAttributes(1)->ObjectType()->GetRefCount(), 1);
}

TEST(ObjectType, PathsResolve) {
  Types t;
  struct Case {
    const char* path;
    const char* attribute;  // nullptr: no such path
    // Lookup ignores case but the text uses the declared names, so "b.c" prints as "B.C". ELEMENT
    // is not printed: "l[2]" ends on that attribute, yet its text is "L[2]".
    const char* chainText;
  } cases[] = {
      {"a", "A", "A"},
      {"b.c", "C", "B.C"},
      {" B . C", nullptr, nullptr},  // a blank before the dot is part of the name
      {"L[2].x", "X", "L[2].X"},
      {"l[2]", "ELEMENT", "L[2]"},
      {"A.X", nullptr, nullptr},     // A is not structured
      {"Z", nullptr, nullptr},
      {"L[x]", nullptr, nullptr},    // index is not a number
      {"L[2", nullptr, nullptr},     // unclosed
      {"B.Q", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    TAttribute* found = t.O->FindAttribute(c.path);
    if (!c.attribute) {
      EXPECT_EQ(found, nullptr) << c.path;
      EXPECT_EQ(t.O->GetAttributeChain(c.path), nullptr) << c.path;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.path;
    EXPECT_EQ(found->Name, c.attribute) << c.path;
    // This call returns the first link, from which AsString writes the whole path;
    // GetAttributeChain returns the last one.
    std::unique_ptr<TAttributeChain> first = t.O->AttributeChainByName(c.path);
    EXPECT_EQ(first->Prev, nullptr);
    EXPECT_EQ(first->AsString(), c.chainText) << c.path;
  }
}

TEST(ObjectType, ArrayTypePathStartsWithAnIndex) {
  Types t;
  std::unique_ptr<TAttributeChain> last = t.Arr->GetAttributeChain("[1].X");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Attribute->Name, "X");
  ASSERT_NE(last->Prev, nullptr);
  EXPECT_EQ(last->Prev->Index, 1);
  EXPECT_EQ(last->Prev->Attribute->Name, "ELEMENT");
  EXPECT_EQ(t.Arr->GetAttributeChain("[x]"), nullptr);
}

TEST(ObjectType, ByNameRaisesWithTheName) {
  Types t;
  try {
    t.O->AttributeByName("nope");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Attribute nope not found");
  }
  EXPECT_THROW(t.O->AttributeChainByName("A.B"), Exception);
}

TEST(ObjectType, DestroyingAnyLinkFreesTheChain) {
  // Links only borrow their attribute: this one lives on the stack and serves both chains.
  TAttribute attr;
  attr.Name = "N";
  // LeakSanitizer reports any link left behind.
  auto* first = new TAttributeChain(&attr, nullptr, -1);
  // Each new link hooks itself behind the one passed in. Index 3 prints as "[3]", and -1 means no
  // index.
  auto* second = new TAttributeChain(&attr, first, 3);
  auto* third = new TAttributeChain(&attr, second, -1);
  EXPECT_EQ(third->First(), first);
  EXPECT_EQ(first->Last(), third);
  EXPECT_EQ(first->AsString(), "N[3].N");
  delete third;

  auto* a = new TAttributeChain(&attr, nullptr, -1);
  auto* b = new TAttributeChain(&attr, a, -1);
  // The pointer is dropped on purpose, so deleting b must free its neighbours in both directions.
  new TAttributeChain(&attr, b, -1);
  delete b;  // a middle link
}

TEST(ObjectType, DBObjectBaseContract) {
  RefPtr<TObjectType> typeOwner = MakeRef<TObjectType>();
  TObjectType* type = typeOwner.Get();
  RefPtr<TDBObject> objOwner = MakeRef<TDBObject>();
  TDBObject* obj = objOwner.Get();
  obj->SetObjectType(type);
  EXPECT_EQ(type->GetRefCount(), 2);
  // The start values are the opposite of the expected ones, so the checks prove that the call
  // wrote them.
  void* buf = reinterpret_cast<void*>(1);
  std::uint16_t len = 0;
  bool blank = false, native = false;
  obj->GetAttributeValue("A", buf, len, blank, native);
  EXPECT_EQ(buf, nullptr);
  EXPECT_TRUE(blank);
  EXPECT_TRUE(native);
  EXPECT_TRUE(obj->GetAttrIsNull("A"));
  EXPECT_THROW(obj->GetIsNull(), EAbstractError);
  objOwner.Reset();
  EXPECT_EQ(type->GetRefCount(), 1);
  typeOwner.Reset();
}

}  // namespace
