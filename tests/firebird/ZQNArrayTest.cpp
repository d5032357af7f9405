// Array tests: descriptor layouts against the client header, element-type
// normalisation, the text and variant forms and their refusals on
// constructed arrays, and INTEGER, VARCHAR, DOUBLE PRECISION (two
// dimensions) and NUMERIC arrays written and read back through the real
// server, whole and in slices, with the server's own element access as the
// oracle.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "ZQNQuadStatement.h"
#include "ZQNServerFixtures.h"
#include "ZQNTestUtil.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNError.h"
#include "memdata/DataTypes.h"

// This file's own names: test files compile several to one translation unit.
namespace zqn_array_test {

namespace {

// A cached array on a descriptor built here: element type, length and
// (low, high) pairs.
struct TLocalArray {
  // Bounds is a flat list with two entries per dimension: {1, 2, 1, 2} makes two dimensions of
  // 1..2 each, and {5, 5} makes one dimension with a single element. The 136 zero bytes leave the
  // scale at 0 unless a test sets it.
  TLocalArray(int type, int length, const std::vector<int>& bounds) : Desc(136, 0) {
    TDescAccessor accessor(adGDS, Desc.data());
    accessor.SetElementType(type);
    accessor.SetLength(length);
    accessor.SetDimensions(static_cast<int>(bounds.size() / 2));
    for (std::size_t i = 0; i < bounds.size() / 2; ++i) {
      accessor.SetLowerBound(static_cast<int>(i), bounds[2 * i]);
      accessor.SetUpperBound(static_cast<int>(i), bounds[2 * i + 1]);
    }
    // Zero handles mean there is no server behind the array, so the cached mode set below is what
    // lets the tests set and read elements in memory.
    Array = MakeRef<TCustomZQNArray>(isc_db_handle(0), isc_tr_handle(0));
    Array->SetDesc(Desc.data());
    Array->SetCached(true);
  }
  // Declared before Array and therefore destroyed after it: the descriptor bytes outlive this
  // struct's reference to the array that was given their address.
  std::vector<Byte> Desc;
  RefPtr<TCustomZQNArray> Array;
};

}  // namespace

// The same setter calls go through an accessor of each layout. The raw bytes are then checked as
// well as the getters, because a wrong offset used by both setter and getter would still read back
// correctly.
TEST(ZQNArray, DescriptorLayouts) {
  std::vector<Byte> v1(136, 0), v2(212, 0);
  TDescAccessor a1(adGDS, v1.data()), a2(adGDS7, v2.data());
  EXPECT_EQ(ZQNArray::DescSize(adGDS), 136);
  EXPECT_EQ(ZQNArray::DescSize(adGDS7), 212);
  // 40 characters overflow the 32-byte name field of the first layout but fit in the second, so
  // one name tests both the cut and the full copy.
  const std::string name40(40, 'N');
  for (TDescAccessor* a : {&a1, &a2}) {
    a->SetElementType(ZQNBlr::blr_varying);
    a->SetScale(-2);
    a->SetLength(10);
    a->SetDimensions(2);
    // Dimension indexes are zero-based here, so this sets the second of the two dimensions.
    a->SetLowerBound(1, -3);
    a->SetUpperBound(1, 7);
    a->SetFieldName(name40);
    a->SetRelationName("T");
    a->SetRelationName("");  // an empty name leaves the field
    a->SetVersion(2);
  }
  // ISC_ARRAY_DESC of the client header: dtype 0, scale 1, length 2,
  // field name 4, relation name 36, dimensions 68, bounds from 72.
  EXPECT_EQ(v1[0], 37);
  // The scale is a signed byte: -2 is stored as 254, so the cast is needed before comparing.
  EXPECT_EQ(static_cast<std::int8_t>(v1[1]), -2);
  EXPECT_EQ(v1[2], 10);
  EXPECT_EQ(v1[68], 2);
  // Each dimension takes four bytes, low bound then high bound, two bytes each. Dimension 1
  // therefore starts at 72 + 4 = 76 with its high bound at 78. The low bound -3 is stored as FD
  // FF, low byte first.
  EXPECT_EQ(static_cast<std::int16_t>(v1[76] | (v1[77] << 8)), -3);
  EXPECT_EQ(v1[78], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&v1[36])), "T");
  // The name field covers bytes 4 to 35. Its last byte stays zero as the terminator, which leaves
  // 31 of the 40 characters.
  EXPECT_EQ(v1[4 + 31], 0);
  EXPECT_EQ(a1.GetFieldName(), std::string(31, 'N'));
  EXPECT_EQ(a2.GetFieldName(), name40);
  // SetVersion(2) was called on both accessors, but only the second layout keeps it; the first
  // still answers 1.
  EXPECT_EQ(a1.GetVersion(), 1);
  EXPECT_EQ(a2.GetVersion(), 2);
  // In the second layout the element type is at byte 2, the scale at byte 4 and the dimension
  // count at byte 144.
  EXPECT_EQ(v2[2], 37);
  EXPECT_EQ(static_cast<std::int8_t>(v2[4]), -2);
  EXPECT_EQ(v2[144], 2);
  EXPECT_EQ(a2.GetLowerBound(1), -3);
  EXPECT_EQ(a2.GetRelationName(), "T");
  // A varying element takes its declared length plus a two-byte length prefix: 10 + 2 = 12.
  EXPECT_EQ(ZQNArray::ElementSize(a1), 12);
  // Valid dimension indexes are 0 to 15, so 16 is the first one refused. Sixteen bound pairs of
  // four bytes from offset 72 end exactly at 136, the descriptor's size.
  EXPECT_EQ(MessageOf([&] { a1.GetUpperBound(16); }), "Array dimension is not valid");
}

// Normalisation rewrites type and length inside the descriptor. A scaled integer becomes an 8-byte
// double (type 27) so that it can hold its fraction, while an unscaled long stays a 4-byte
// integer. An unscaled 64-bit integer and a float also become doubles.
TEST(ZQNArray, ElementTypes) {
  struct Case {
    int Type, Scale, Length;
    int NormalType, NormalLength;
    std::uint16_t DataType;
  } cases[] = {
      {ZQNBlr::blr_long, -2, 4, 27, 8, dtFloat},  // NUMERIC(9,2)
      {ZQNBlr::blr_short, 0, 2, 7, 2, dtInt16},
      {ZQNBlr::blr_long, 0, 4, 8, 4, dtInt32},
      {ZQNBlr::blr_int64, 0, 8, 27, 8, dtFloat},
      {ZQNBlr::blr_float, 0, 4, 27, 8, dtFloat},
      {ZQNBlr::blr_varying, 0, 10, 37, 10, dtString},
      {ZQNBlr::blr_timestamp, 0, 8, 35, 8, dtDateTime},
      {ZQNBlr::blr_bool, 0, 1, 17, 1, dtBool},
      {99, 0, 1, 99, 1, dtUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    std::vector<Byte> desc(136, 0);
    TDescAccessor a(adGDS, desc.data());
    a.SetElementType(c.Type);
    a.SetScale(c.Scale);
    a.SetLength(c.Length);
    // This must run before the checks below, since the type information is looked up from the
    // normalised descriptor. The unknown type 99 passes through unchanged and answers dtUnknown
    // instead of raising.
    ZQNArray::NormalizeElementType(a);
    EXPECT_EQ(a.GetElementType(), c.NormalType);
    EXPECT_EQ(a.GetLength(), c.NormalLength);
    EXPECT_EQ(ZQNArray::GetElementTypeInfo(a).DataType, c.DataType);
  }
}

// Input may separate values by comma or semicolon and may carry blanks, plus signs and exponents.
// Output has one form: a semicolon between values, a comma between nested arrays, and a doubled
// quote inside strings.
TEST(ZQNArray, TextForm) {
  struct Case {
    int Type, Length;
    std::vector<int> Bounds;
    const char* Text;
    const char* Expected;
  } cases[] = {
      {ZQNBlr::blr_long, 4, {1, 3}, "(1; -2; 3)", "(1; -2; 3)"},
      {ZQNBlr::blr_long, 4, {1, 3}, " ( +7 ;-2147483648 ; 2147483647 ) ", "(7; -2147483648; 2147483647)"},
      {ZQNBlr::blr_short, 2, {0, 1}, "(-32768, 32767)", "(-32768; 32767)"},
      {ZQNBlr::blr_double, 8, {1, 2, 1, 2}, "((1.5; -2e3), (-0.25; 4E-2))", "((1.5; -2000), (-0.25; 0.04))"},
      {ZQNBlr::blr_varying, 10, {0, 2}, "('a', 'it''s', '')", "('a'; 'it''s'; '')"},
      {ZQNBlr::blr_long, 4, {5, 5}, "(42)", "(42)"},
      {ZQNBlr::blr_long, 4, {1, 2, 1, 2, 1, 2}, "(((1;2),(3;4)),((5;6),(7;8)))",
       "(((1; 2), (3; 4)), ((5; 6), (7; 8)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TLocalArray local(c.Type, c.Length, c.Bounds);
    // An array with a descriptor but no values yet counts as null; assigning text ends that.
    EXPECT_TRUE(local.Array->GetIsNull());
    local.Array->SetAsString(c.Text);
    EXPECT_FALSE(local.Array->GetIsNull());
    EXPECT_EQ(local.Array->GetAsString(), c.Expected);
    // The text form reads back to itself.
    TLocalArray again(c.Type, c.Length, c.Bounds);
    // A second, fresh array is used so that the result cannot be left over from the first
    // assignment.
    again.Array->SetAsString(c.Expected);
    EXPECT_EQ(again.Array->GetAsString(), c.Expected);
  }
}

TEST(ZQNArray, Refusals) {
  TLocalArray local(ZQNBlr::blr_long, 4, {1, 3});
  TCustomZQNArray& array = *local.Array;
  EXPECT_EQ(MessageOf([&] { array.SetAsString("(1; 2; 3; 4)"); }),
            "Array text has more values than the array has elements");
  EXPECT_EQ(MessageOf([&] { array.SetAsString("('x')"); }), "Invalid value");
  // One more than the largest 32-bit integer: the value is refused, not wrapped. The next check
  // shows that a fraction is refused too, not rounded.
  EXPECT_EQ(MessageOf([&] { array.SetAsString("(2147483648)"); }), "Invalid value");
  EXPECT_EQ(MessageOf([&] { array.SetAsString("(1.5)"); }), "Invalid value");
  EXPECT_EQ(MessageOf([&] { array.SetItemAsVariant({4}, Variant(1)); }), "Array index out of bounds (4)");
  EXPECT_EQ(MessageOf([&] { array.GetItemAsVariant({1, 1}); }), "Arrays dimesions are different");
  EXPECT_EQ(MessageOf([&] { array.SetDimensions(17); }), "Array dimension is not valid");
  // The dimension argument is zero-based, so 0 is the only valid one for this one-dimensional
  // array.
  EXPECT_EQ(MessageOf([&] { array.GetHighBound(1); }), "Array dimension is not valid");
  EXPECT_EQ(MessageOf([&] { array.SetAsVariant(Variant(5)); }), "Variant does not contain an array");
  // One dimension, as in the array, but with bounds 1..2 instead of 1..3. The next case has the
  // right first dimension and one dimension too many, which gives a different message.
  EXPECT_EQ(MessageOf([&] { array.SetAsVariant(VarArrayCreate({1, 2}, varInteger)); }), "Array dimension is not valid");
  EXPECT_EQ(MessageOf([&] { array.SetAsVariant(VarArrayCreate({1, 3, 1, 1}, varInteger)); }),
            "Arrays dimesions are different");
  // The names are checked in the constructor, so the refusal comes even with zero handles.
  EXPECT_EQ(MessageOf([] { TCustomZQNArray a(isc_db_handle(0), isc_tr_handle(0), "", "C"); }), "Invalid table name");
  EXPECT_EQ(MessageOf([] { TCustomZQNArray a(isc_db_handle(0), isc_tr_handle(0), "T", ""); }), "Invalid column name");
  // Child fields address the elements by their own index values.
  array.SetAttributeValue("[2]", "\x05\x00\x00\x00", 4);
  EXPECT_EQ(array.GetItemAsInteger({2}), 5);
  EXPECT_EQ(MessageOf([&] { array.SetAttributeValue("[9]", "\0\0\0\0", 4); }), "Array index out of bounds (9)");
  void* buffer = nullptr;
  std::uint16_t len = 0;
  // Both flags start as true so that the false results below prove the call sets them.
  bool blank = true, native = true;
  array.GetAttributeValue("[2]", buffer, len, blank, native);
  ASSERT_NE(buffer, nullptr);
  EXPECT_FALSE(blank);
  EXPECT_FALSE(native);
  EXPECT_EQ(*static_cast<std::int32_t*>(buffer), 5);
  // The caller owns the buffer that GetAttributeValue hands out and releases it with std::free.
  std::free(buffer);
  EXPECT_EQ(MessageOf([&] { array.SetCached(false); }), "Can't disable array cache");
  // Typed access of another element type answers empty values.
  EXPECT_EQ(array.GetItemAsString({2}), "");
  EXPECT_EQ(array.GetItemAsFloat({2}), 0);
}

// A table of the array kinds the tests store, made fresh for each test.
class ZQNArrayServer : public TZQNServerTableTest {
 protected:
  // The columns differ on purpose: V starts at index 0, so V[1] is its second value; D has two
  // dimensions of different size; N is a scaled number.
  ZQNArrayServer()
      : TZQNServerTableTest("ZQN_ARR_",
                            "A INTEGER[1:5], V VARCHAR(10)[0:2], D DOUBLE PRECISION[1:2, 1:3], N NUMERIC(9,2)[1:3]") {}

  // A described array of a column (the type is shared, as the record set does).
  RefPtr<TCustomZQNArray> NewArray(const std::string& column, bool cached) {
    auto type = MakeRef<TZQNArrayType>(Connection.get(), &Tr(), Table, column, true);
    auto array = MakeRef<TCustomZQNArray>(Connection.get(), &Tr(), Table, column);
    array->SetObjectType(type.Get());
    // A cached array keeps changes in memory until WriteArray, while an uncached one exchanges
    // single elements with the server directly.
    array->SetCached(cached);
    return array;
  }
  // Inserts row key with the array, or (update) sets the array of row key.
  void Store(TCustomZQNArray& array, int key, const std::string& column, bool update = false) {
    // The row receives the array's ID, not its elements, so the elements must have been written
    // first. The array's marker comes before the key's in the UPDATE and after it in the INSERT;
    // the extra true goes with the first order.
    if (update)
      ZQNQuadStatement::ExecuteWithID(*Connection, Tr(), "UPDATE " + Table + " SET " + column + " = ? WHERE ID = ?",
                                      key, ZQNQuadStatement::SQL_ARRAY, array.GetIDPtr(), true);
    else
      ZQNQuadStatement::ExecuteWithID(*Connection, Tr(), "INSERT INTO " + Table + " (ID, " + column + ") VALUES (?, ?)",
                                      key, ZQNQuadStatement::SQL_ARRAY, array.GetIDPtr());
  }
  RefPtr<TCustomZQNArray> Fetch(int key, const std::string& column, bool cached) {
    ISC_QUAD id;
    if (!ZQNQuadStatement::QueryID(*Connection, Tr(), "SELECT " + column + " FROM " + Table + " WHERE ID = " + std::to_string(key), id))
      return RefPtr<TCustomZQNArray>();
    // The array starts uncached and takes the requested mode only after its ID is set. When
    // QueryID finds no ID, the caller gets an empty reference instead, which is why the tests
    // check the result.
    auto array = NewArray(column, false);
    array->SetID(id);
    array->SetCached(cached);
    return array;
  }
};

// There is one type object per dimension. For D[1:2, 1:3] the outer type has size 2 and a single
// attribute, whose own type has size 3 and the float elements.
TEST_F(ZQNArrayServer, TypeChain) {
  auto type = MakeRef<TZQNArrayType>(Connection.get(), &Tr(), Table, "D", true);
  EXPECT_EQ(type->Name, Table + ".D");
  EXPECT_EQ(type->DataType, dtArray);
  EXPECT_EQ(type->Size, 2);
  ASSERT_EQ(type->GetAttributeCount(), 1);
  TAttribute* outer = type->GetAttributes(0);
  EXPECT_EQ(outer->DataType, dtArray);
  ASSERT_NE(outer->ObjectType(), nullptr);
  EXPECT_EQ(outer->ObjectType()->Name, Table + ".D[1]");
  EXPECT_EQ(outer->ObjectType()->Size, 3);
  EXPECT_EQ(outer->ObjectType()->GetAttributes(0)->DataType, dtFloat);
  auto numeric = MakeRef<TZQNArrayType>(Connection.get(), &Tr(), Table, "N", true);
  EXPECT_EQ(numeric->GetAttributes(0)->DataType, dtFloat);
  // The column's two decimals appear here as a positive 2, whereas the descriptor holds the scale
  // as -2.
  EXPECT_EQ(numeric->GetAttributes(0)->Scale, 2);
  EXPECT_THROW(TZQNArrayType(Connection.get(), &Tr(), Table, "NO_SUCH", true), EZQNError);
  Commit();
}

TEST_F(ZQNArrayServer, RoundTrips) {
  struct Case {
    const char* Column;
    const char* Text;
    const char* Element;   // SQL element expression
    const char* Expected;  // its value as the server reads it
    const char* ReadBack;  // the text form read from the server
  } cases[] = {
      {"A", "(1; -2; 30000; -2147483648; 2147483647)", "A[2]", "-2", "(1; -2; 30000; -2147483648; 2147483647)"},
      {"V", "('abc'; 'it''s'; 'ten chars!')", "V[1]", "it's", "('abc'; 'it''s'; 'ten chars!')"},
      {"D", "((1.5; -2.25; 3), (-4e10; 5.125; -0.5))", "D[2,1]", "-40000000000.00000",
       "((1.5; -2.25; 3), (-40000000000; 5.125; -0.5))"},
      {"N", "(12.34; -0.05; 9999999.99)", "N[2]", "-0.05", "(12.34; -0.05; 9999999.99)"},
  };
  // Rows are numbered 1 to 4 in the order of the cases. The second loop restarts the count, so
  // both loops must walk the same table in the same order.
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Column);
    auto array = NewArray(c.Column, true);
    array->SetAsString(c.Text);
    EXPECT_TRUE(array->GetModified());
    // WriteArray has to come before Store, which puts the array's ID into the row.
    array->WriteArray();
    Store(*array, ++key, c.Column);
  }
  Commit();
  key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Column);
    ++key;
    const std::string where = " FROM " + Table + " WHERE ID = " + std::to_string(key);
    std::string value = Scalar(std::string("SELECT ") + c.Element + where);
    // The cast gives the double a fixed text with five decimals, so -4e10 reads as
    // -40000000000.00000.
    if (std::string(c.Column) == "D") value = Scalar(std::string("SELECT CAST(") + c.Element + " AS NUMERIC(18,5))" + where);
    EXPECT_EQ(value, c.Expected);
    auto cached = Fetch(key, c.Column, true);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->GetAsString(), c.ReadBack);
  }
  Commit();
}

TEST_F(ZQNArrayServer, SlicesItemsAndBounds) {
  auto array = NewArray("A", true);
  array->SetAsString("(10; -20; 30; -40; 50)");
  array->WriteArray();
  Store(*array, 1, "A");
  Commit();
  // One element of a non-cached array: only that element is transferred,
  // and the whole array reads correctly afterwards.
  auto direct = Fetch(1, "A", false);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->GetItemAsInteger({4}), -40);
  EXPECT_FALSE(direct->HasElements());
  EXPECT_EQ(direct->GetAsString(), "(10; -20; 30; -40; 50)");
  // A written element goes to the server alone.
  direct->SetItemAsInteger({2}, 222);
  // No WriteArray is needed here, because the uncached array has already sent the element; the row
  // only has to receive the array's ID. A[3] still being 30 shows that the other elements were
  // kept.
  Store(*direct, 1, "A", true);
  EXPECT_EQ(Scalar("SELECT A[2] FROM " + Table + " WHERE ID = 1"), "222");
  EXPECT_EQ(Scalar("SELECT A[3] FROM " + Table + " WHERE ID = 1"), "30");
  // Slices.
  auto slice = Fetch(1, "A", true);
  slice->ReadArraySlice({2, 4});
  // Elements 2 to 4 are three integers of four bytes, 12 bytes in all.
  EXPECT_EQ(slice->GetElements().size(), 12u);
  // Indexes stay those of the column after a slice read: 3 still means the value 30, not the third
  // element of the slice, which is -40.
  EXPECT_EQ(slice->GetItemAsInteger({3}), 30);
  EXPECT_EQ(MessageOf([&] { slice->ReadArraySlice({0, 3}); }), "Array low bound out of bounds (0)");
  auto bounds = Fetch(1, "A", true);
  EXPECT_EQ(MessageOf([&] { bounds->ReadArraySlice({1, 6}); }), "Array high bound out of bounds (6)");
  EXPECT_EQ(MessageOf([&] { bounds->GetItemAsVariant({0}); }), "Array index out of bounds (0)");
  // Variant form with the column's bounds.
  Variant v = bounds->GetAsVariant();
  // The variant keeps the bounds 1..5 instead of starting at 0, so index 4 is again -40. The
  // refused calls above have left the array usable.
  EXPECT_EQ(VarArrayLowBound(v, 1), 1);
  EXPECT_EQ(VarArrayHighBound(v, 1), 5);
  EXPECT_EQ(v.GetElement({4}).AsInteger(), -40);
  Commit();
}

}  // namespace zqn_array_test
