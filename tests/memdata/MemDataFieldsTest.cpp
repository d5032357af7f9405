// Field descriptors, data-type classification, record layout, unique field
// names, name lookup and the expansion of structured fields.
#include <gtest/gtest.h>

#include "memdata/MemDataStore.h"
#include "memdata/ObjectType.h"
#include "MemDataTestHelpers.h"

using namespace MemDataTest;

// Text adds a two-byte length and a terminator: dtString 40 gives 2 + 40 + 1 = 43, and
// dtWideString 10 gives 2 + (10 + 1) * 2 = 24. Byte types add just the length, and dtExtString,
// dtExtWideString and dtExtVarBytes take 10 whatever the declared length. Codes without an entry,
// such as 157, fall back to 8.
TEST(MemDataFields, BufferSizesFollowTheTypeTable) {
  struct Case {
    TDataType type;
    int length;
    int size;
  };
  const Case cases[] = {
      {dtGuid, 0, 41},       {dtGuid, 77, 41},         {dtBytes, 10, 12},       {dtVarBytes, 10, 12},
      {dtWideString, 10, 24}, {dtString, 40, 43},       {40, 0, 8},              {dtUnknown, 0, 8},
      {dtExtString, 99, 10},  {dtExtWideString, 1, 10}, {dtExtVarBytes, 5, 10},  {dtExtended, 0, 10},
      {dtInt8, 0, 2},        {dtUInt8, 0, 2},          {dtInt16, 0, 2},         {dtBool, 0, 2},
      {dtInt32, 0, 4},       {dtUInt32, 0, 4},         {dtSingle, 0, 4},        {dtInt64, 0, 8},
      {dtFloat, 0, 8},       {dtCurrency, 0, 8},       {dtBCD, 0, 8},           {dtFMTBCD, 0, 34},
      {dtDateTime, 0, 8},    {dtSQLTimeStamp, 0, 16},  {dtSQLTimeStampOffset, 0, 20},
      {dtBlob, 0, 8},        {dtVariant, 0, 8},        {dtExtBytes, 0, 8},      {dtPackedDate, 0, 6},
      {dtPackedTime, 0, 6},  {dtPackedDecimal, 0, 19}, {dtPackedDecimal2, 0, 19}, {dtPackedGuid, 0, 16},
      {dtPackedBoolean, 0, 1}, {dtIntervalDayToSecond, 0, 8}, {157, 3, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TDataClass::Base().GetBufferSize(c.type, c.length), c.size) << "type " << c.type;
}

TEST(MemDataFields, ClassificationAndCachedFlags) {
  const TDataClass& cls = TDataClass::Base();
  // Walks all codes from 0 to 255, so a type added to one group by mistake fails here even if no
  // named constant exists for it.
  for (TDataType t = 0; t < 256; ++t) {
    const bool blob = t == dtBlob || t == dtMemo || t == dtWideMemo;
    // Complex covers the blobs plus the external strings, external variable bytes and Variants; a
    // plain dtString is not in it.
    const bool complex = blob || t == dtExtString || t == dtExtWideString || t == dtExtVarBytes || t == dtVariant;
    const bool valueLen = t == 1 || t == 2 || t == 3 || t == 4 || t == 5 || t == 6 || t == 27 || t == 28 ||
                          t == 30 || t == 39;
    EXPECT_EQ(cls.IsBlobDataType(t), blob) << t;
    EXPECT_FALSE(cls.IsObjectDataType(t)) << t;
    EXPECT_EQ(cls.IsSharedObjectDataType(t), blob) << t;
    EXPECT_EQ(cls.IsComplexDataType(t), complex) << t;
    EXPECT_EQ(cls.HasValueLength(t), valueLen) << t;
    EXPECT_FALSE(cls.IsReservedDataType(t)) << t;
  }
  // The descriptor refers to the class it is given, so that class must outlive it.
  TFieldDesc f(cls);
  EXPECT_TRUE(f.Updateable);
  EXPECT_EQ(f.ActualFieldNo, -1);
  // SetDataType refreshes the cached flags. Writing the type by any other way would leave them
  // describing the old one.
  f.SetDataType(dtWideMemo);
  EXPECT_TRUE(f.IsBlob() && f.IsSharedObject() && f.IsComplex());
  EXPECT_FALSE(f.HasValueLen());
  // Changing from a memo to an external string must clear the blob flag as well as set the length
  // flag.
  f.SetDataType(dtExtString);
  EXPECT_FALSE(f.IsBlob());
  EXPECT_TRUE(f.IsComplex() && f.HasValueLen());
}

// A provider's class widens the classification; its descriptors follow it.
class TArrayAwareClass : public TDataClass {
 public:
  // One override is enough: shared and complex follow from it, because the base class asks this
  // virtual method when it classifies a type.
  bool IsObjectDataType(TDataType t) const override { return t == dtArray; }
};

TEST(MemDataFields, ProviderClassWidensClassification) {
  // Declared before f, so it is destroyed after the descriptor that refers to it.
  TArrayAwareClass cls;
  TFieldDesc f(cls);
  f.SetDataType(dtArray);
  EXPECT_TRUE(f.IsObject());
  EXPECT_TRUE(f.IsSharedObject());
  EXPECT_TRUE(f.IsComplex());
  // Comparing addresses shows that the descriptor refers to the very object passed in; a copy made
  // as the base type would lose the override.
  EXPECT_EQ(&f.DataClass(), &cls);
}

TEST(MemDataFields, AssignCopiesTheDescriptionOnly) {
  TFieldDesc a(TDataClass::Base()), b(TDataClass::Base());
  // Each member gets a value different from its default, so a member that Assign forgets shows up
  // below.
  a.Name = "N";
  a.ActualName = "A";
  a.SetDataType(dtExtString);
  a.SetSubDataType(7);
  a.Length = 12;
  a.Scale = 3;
  a.Size = 10;
  a.Offset = 5;
  a.DataOffset = 7;
  a.Required = true;
  a.FieldNo = 4;
  a.ReadOnly = true;
  a.Fixed = true;
  a.ActualFieldNo = 9;
  a.FieldDescKind = fdkCalculated;
  b.Assign(a);
  EXPECT_EQ(b.Name, "N");
  EXPECT_EQ(b.ActualName, "A");
  EXPECT_EQ(b.DataType(), dtExtString);
  EXPECT_EQ(b.SubDataType(), 7);
  EXPECT_EQ(b.Length, 12);
  EXPECT_EQ(b.Scale, 3);
  EXPECT_EQ(b.Size, 10);
  EXPECT_EQ(b.Offset, 5);
  EXPECT_EQ(b.DataOffset, 7);
  EXPECT_TRUE(b.Required);
  EXPECT_EQ(b.FieldNo, 4);
  // The flags must come across with the type, not stay at those of an untyped descriptor.
  EXPECT_TRUE(b.IsComplex() && b.HasValueLen());
  // From here on the members keep the defaults of b although a had other values. Code that needs
  // them on the copy has to set them itself.
  EXPECT_FALSE(b.ReadOnly);
  EXPECT_FALSE(b.Fixed);
  EXPECT_EQ(b.ActualFieldNo, -1);
  EXPECT_EQ(b.FieldDescKind, fdkData);
}

TEST(MemDataFields, ObjectTypeIsReferenceCounted) {
  RefPtr<TObjectType> typeOwner = MakeRef<TObjectType>();
  TObjectType* type = typeOwner.Get();
  {
    TFieldDesc f(TDataClass::Base());
    // The descriptor takes its own reference, so the count goes from the owner's 1 to 2.
    f.SetObjectType(type);
    EXPECT_EQ(type->GetRefCount(), 2);
    // Setting the same type again must leave the count at 2; an extra reference would keep the
    // type alive for good.
    f.SetObjectType(type);
    EXPECT_EQ(type->GetRefCount(), 2);
  }
  // The descriptor has left its scope and given its reference back.
  EXPECT_EQ(type->GetRefCount(), 1);
}

// offset is where the field begins in the record, dataOffset where its value begins. They differ
// by 2 when a length stands in front.
struct LayoutExpect {
  int offset;
  int dataOffset;
};

TEST(MemDataLayout, WideStringsAlignAndIndicatorsFollowTheData) {
  TMemData d;
  AddField(d, dtInt8);
  AddField(d, dtWideString, 5);
  AddField(d, dtInt32);
  Layout(d);
  // The small integer takes bytes 0 and 1. The wide string starts at 2 with its length, its text
  // at 4, and its size is 2 + (5 + 1) * 2 = 14, so the last field starts at 16 and ends at 20.
  const LayoutExpect want[] = {{0, 0}, {2, 4}, {16, 16}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.Fields->GetItem(i)->Offset, want[i].offset) << i;
    EXPECT_EQ(d.Fields->GetItem(i)->DataOffset, want[i].dataOffset) << i;
  }
  EXPECT_EQ(d.Fields->GetItem(1)->Size, 14);
  EXPECT_EQ(d.DataSize, 20);
  // Three indicator bytes follow the 20 data bytes, and 23 is rounded up to the even 24.
  EXPECT_EQ(d.RecordSize, 24);
  EXPECT_EQ(d.CalcRecordSize, 0);

  TBuf buf(d);
  // A new record starts with every field null. The indicator of field i is at DataSize + i, and 1
  // means null.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<std::uint8_t*>(buf.Get())[20 + i], 1) << "indicator " << i;
  d.SetNull(d.Fields->GetItem(1), buf, false);
  EXPECT_EQ(static_cast<std::uint8_t*>(buf.Get())[21], 0);
}

// The string ends at byte 5, so one byte is skipped to put the wide string on an even offset: 5 +
// 1 + 2 + (1 + 1) * 2 = 12.
TEST(MemDataLayout, PadByteCountsTowardsTheWideString) {
  TMemData d;
  AddField(d, dtString, 2);
  AddField(d, dtWideString, 1);
  Layout(d);
  EXPECT_EQ(d.Fields->GetItem(0)->Size, 5);
  EXPECT_EQ(d.Fields->GetItem(1)->Offset, 6);
  EXPECT_EQ(d.DataSize, 12);
}

TEST(MemDataLayout, ExternalWideStringIsNotAligned) {
  TMemData d;
  AddField(d, dtString, 2);
  AddField(d, dtExtWideString);
  Layout(d);
  // The record holds a two-byte length and an eight-byte reference here, not the wide characters,
  // so the odd offset 5 is kept and the data ends at 5 + 10 = 15.
  EXPECT_EQ(d.Fields->GetItem(1)->Offset, 5);
  EXPECT_EQ(d.Fields->GetItem(1)->DataOffset, 7);
  EXPECT_EQ(d.DataSize, 15);
}

TEST(MemDataLayout, CalculatedFieldsFollowTheRecord) {
  TMemData d;
  AddField(d, dtInt64);
  TFieldDesc* calc = AddField(d, dtInt32, 0, "C", 0, fdkCalculated);
  Layout(d);
  EXPECT_EQ(d.DataSize, 8);
  // Just the data field's indicator counts here: 8 + 1 = 9, rounded up to 10. The calculated part
  // has the same shape, 4 + 1 rounded up to 6.
  EXPECT_EQ(d.RecordSize, 10);
  // Calculated offsets count from the start of the whole buffer, so the first one equals
  // RecordSize.
  EXPECT_EQ(calc->Offset, 10);
  EXPECT_EQ(calc->ActualFieldNo, 1);
  EXPECT_EQ(d.CalcDataSize, 4);
  EXPECT_EQ(d.CalcRecordSize, 6);

  // One buffer has to hold both parts; sizing it by RecordSize alone would put calculated fields
  // past its end.
  std::vector<std::uint8_t> buf(std::size_t(d.RecordSize + d.CalcRecordSize), 0);
  d.SetNull(calc, buf.data(), true);
  // Indicators of calculated fields follow their own data and count from zero again: 10 + 4 + 0 =
  // 14.
  EXPECT_EQ(buf[14], 1);
  EXPECT_TRUE(d.GetNull(calc, buf.data()));
}

namespace {

// Returns the names in field order, so position i of the result belongs to input i.
std::vector<std::string> UniqueNames(const std::vector<std::string>& names) {
  TMemData d;
  for (const std::string& n : names) AddField(d, dtInt32, 0, n);
  d.MakeFieldNamesUnique();
  std::vector<std::string> out;
  for (int i = 0; i < d.Fields->GetCount(); ++i) out.push_back(d.Fields->GetItem(i)->Name);
  return out;
}

}  // namespace

TEST(MemDataFields, DuplicateNamesGetNumberedSuffixes) {
  struct Case {
    std::vector<std::string> in, out;
  };
  // Names match without regard to case, and the first holder keeps its name. In the second case
  // id_1 already belongs to a later field, so the numbering moves on to id_2 and ID_3. An empty
  // name gets a number even when alone, and with one in front the first A is numbered too. Each
  // name has its own counter, as X and Y show.
  const Case cases[] = {
      {{"ID", "id", "ID"}, {"ID", "id_1", "ID_2"}},
      {{"ID", "id", "ID", "id_1"}, {"ID", "id_2", "ID_3", "id_1"}},
      {{"", ""}, {"_0", "_1"}},
      {{""}, {"_0"}},
      {{"", "A", "A"}, {"_0", "A_1", "A_2"}},
      {{"A", "B", "C"}, {"A", "B", "C"}},
      {{"X", "Y", "x", "y", "X"}, {"X", "Y", "x_1", "y_1", "X_2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(UniqueNames(c.in), c.out);
}

TEST(MemDataFields, FindFieldPrefersTopLevelNamesThenActualNames) {
  TMemData d;
  TFieldDesc* parent = AddField(d, dtInt32, 0, "P");
  TFieldDesc* child = AddField(d, dtInt32, 0, "Name");
  // Having a parent is what makes this a child, so the lookup passes over it while a top-level
  // field matches, although it was added earlier.
  child->SetParentField(parent);
  TFieldDesc* top = AddField(d, dtInt32, 0, "name");
  TFieldDesc* renamed = AddField(d, dtInt32, 0, "Other");
  renamed->ActualName = "SOURCE";
  EXPECT_EQ(d.FindField("NAME"), top);
  // The field is called Other, so this match can come just from its ActualName, again without
  // regard to case.
  EXPECT_EQ(d.FindField("source"), renamed);
  EXPECT_EQ(d.FindField("missing"), nullptr);
  // FindField reports a miss with nullptr, while FieldByName throws and names the field in its
  // message.
  try {
    d.FieldByName("missing");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Field missing not found");
  }
  // Without the top-level field the child is found by its Name.
  top->Name = "zz";
  // Both names must change, because a top-level field is also found by its ActualName.
  top->ActualName = "zz";
  EXPECT_EQ(d.FindField("name"), child);
}

TEST(MemDataFields, FindFieldByActualNo) {
  TMemData d;
  AddField(d, dtInt32, 0, "A")->ActualFieldNo = 3;
  TFieldDesc* b = AddField(d, dtInt32, 0, "B");
  b->ActualFieldNo = 7;
  // The number is matched against ActualFieldNo and not the position in the list: B is second but
  // is found by 7.
  EXPECT_EQ(d.Fields->FindFieldByActualNo(7), b);
  EXPECT_EQ(d.Fields->FindFieldByActualNo(8), nullptr);
}

TEST(MemDataFields, HasFieldOfTypes) {
  TMemData d;
  AddField(d, dtInt32);
  AddField(d, dtMemo);
  Layout(d);
  // One match among the listed types is enough; there is no dtBlob field here.
  EXPECT_TRUE(d.HasFieldOfTypes({dtMemo, dtBlob}));
  EXPECT_FALSE(d.HasFieldOfTypes({dtString}));
  // A code above 255 must give a plain false, not an access outside a table of 256 types.
  EXPECT_FALSE(d.HasFieldOfTypes({300}));
  // The single memo sets both flags, since blobs count as complex too.
  EXPECT_TRUE(d.HasBlobFields);
  EXPECT_TRUE(d.HasComplexFields);
}

namespace {

// The caller must keep the returned owner while it uses the raw pointer taken from it.
RefPtr<TObjectType> MakeType(TDataType kind, int size, const std::string& name) {
  RefPtr<TObjectType> t = MakeRef<TObjectType>();
  t->DataType = kind;
  t->Size = size;
  t->Name = name;
  return t;
}

// The type takes ownership of the attribute, so the returned pointer is valid as long as the type
// keeps it. Size is computed with length 0, which suits the fixed-size types used here.
TAttribute* AddAttr(TObjectType* t, const std::string& name, TDataType type, TObjectType* sub = nullptr) {
  auto a = std::make_unique<TAttribute>();
  a->Name = name;
  a->DataType = type;
  a->Size = TDataClass::Base().GetBufferSize(type, 0);
  if (sub) a->SetObjectType(sub);
  return t->AddAttribute(std::move(a));
}

}  // namespace

TEST(MemDataFields, ArrayColumnExpandsIntoElementFields) {
  TMemData d;
  TFieldDesc* col = AddField(d, dtArray, 0, "ARR");
  // Set before the expansion, because the element fields take the flag from their column.
  col->ReadOnly = true;
  const RefPtr<TObjectType> typeOwner = MakeType(dtArray, 3, "T.ARR");
  TObjectType* type = typeOwner.Get();
  AddAttr(type, "ELEMENT", dtInt32);
  // Appends one field per element after the column: Size is 3, which gives 1 + 3 = 4 fields. The
  // short name is the index and ActualName adds the column's name in front.
  d.CreateObjectFields(type, col);
  ASSERT_EQ(d.Fields->GetCount(), 4);
  for (int i = 0; i < 3; ++i) {
    TFieldDesc* f = d.Fields->GetItem(i + 1);
    EXPECT_EQ(f->Name, "[" + std::to_string(i) + "]");
    EXPECT_EQ(f->ActualName, "ARR[" + std::to_string(i) + "]");
    EXPECT_EQ(f->FieldNo, i + 2);
    EXPECT_EQ(f->ParentField(), col);
    EXPECT_EQ(f->DataType(), dtInt32);
    EXPECT_TRUE(f->ReadOnly);
  }
  // Child fields take no room in the record but have an indicator each.
  Layout(d);
  EXPECT_EQ(d.DataSize, 8);
  // The column's 8 bytes are the whole data part, followed by four indicators, one for the column
  // and three for its elements: 8 + 4 = 12.
  EXPECT_EQ(d.RecordSize, 12);

  type->Size = 250;
  TMemData big;
  TFieldDesc* col2 = AddField(big, dtArray, 0, "B");
  big.CreateObjectFields(type, col2);
  // Expansion stops at 100 elements, so a Size of 250 gives the column and 100 children.
  EXPECT_EQ(big.Fields->GetCount(), 101);
}

TEST(MemDataFields, NestedObjectsExpandDepthFirst) {
  const RefPtr<TObjectType> innerOwner = MakeType(dtObject, 0, "INNER");
  TObjectType* inner = innerOwner.Get();
  AddAttr(inner, "C", dtInt16);
  const RefPtr<TObjectType> outerOwner = MakeType(dtObject, 0, "OUTER");
  TObjectType* outer = outerOwner.Get();
  AddAttr(outer, "A", dtInt32);
  // The attribute refers to the inner type, and this lets the expansion go down another level and
  // reach C.
  AddAttr(outer, "B", dtObject, inner);
  TMemData d;
  TFieldDesc* col = AddField(d, dtObject, 0, "O");
  d.CreateObjectFields(outer, col);
  // The fields are O, A, B and C. ActualName gathers the whole path from the column, while Name
  // holds the last part alone.
  ASSERT_EQ(d.Fields->GetCount(), 4);
  const char* names[] = {"A", "B", "C"};
  const char* actual[] = {"O.A", "O.B", "O.B.C"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.Fields->GetItem(i + 1)->Name, names[i]);
    EXPECT_EQ(d.Fields->GetItem(i + 1)->ActualName, actual[i]);
  }
  EXPECT_EQ(d.Fields->GetItem(3)->ParentField(), d.Fields->GetItem(2));
  EXPECT_EQ(d.Fields->GetItem(2)->ObjectType(), inner);
  TFieldDesc* root = nullptr;
  std::string path;
  // Climbs the parents from C through B to O and returns the names passed below the root, so the
  // path leaves out "O" itself.
  d.GetRootField(d.Fields->GetItem(3), root, path);
  EXPECT_EQ(root, col);
  EXPECT_EQ(path, "B.C");
}

TEST(MemDataFields, InitFieldsRebuildsThroughTheProviderHook) {
  // Counts how often the hook runs and adds two names that clash apart from case, so the renaming
  // done by InitFields can be seen.
  struct TProvider : TMemData {
    int built = 0;
    void InternalInitFieldDescs() override {
      ++built;
      AddField(*this, dtInt32, 0, "ID");
      AddField(*this, dtExtString, 20, "id");
    }
  } d;
  int changed = 0, after = 0;
  d.OnFieldsChanged = [&] { ++changed; };
  d.OnAfterInitFieldDescs = [&] { ++after; };
  d.InitFields();
  EXPECT_EQ(d.built, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(changed, 1);  // clearing inside the rebuild fires nothing
  EXPECT_EQ(d.Fields->GetItem(1)->Name, "id_1");
  // ActualName keeps the name the provider gave, so the field can still be matched to its source
  // after the rename.
  EXPECT_EQ(d.Fields->GetItem(1)->ActualName, "id");
  EXPECT_TRUE(d.HasComplexFields);
  EXPECT_FALSE(d.HasBlobFields);
  d.ClearFields();
  // Called directly, clearing does report a change, which brings the count from 1 to 2.
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(d.Fields->GetCount(), 0);
}
