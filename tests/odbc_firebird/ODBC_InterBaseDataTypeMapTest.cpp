// Tests of the Firebird array text pairs of the Firebird ODBC converter
// manager, on arrays built over a local descriptor (no server needed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firebird/ZQNArray.h"
#include "tests/odbc_firebird/ODBCConverterHarness.h"

using ODBCConverterHarness::TCall;

namespace {

// An INTEGER[1:3] array held by a record slot.
struct TArraySlot {
  TArraySlot() : Desc(136, 0) {
    TDescAccessor accessor(adGDS, Desc.data());
    accessor.SetElementType(ZQNBlr::blr_long);
    accessor.SetLength(4);
    accessor.SetDimensions(1);
    accessor.SetLowerBound(0, 1);
    accessor.SetUpperBound(0, 3);
    Array = MakeRef<TCustomZQNArray>(isc_db_handle(0), isc_tr_handle(0));
    Array->SetDesc(Desc.data());
    Array->SetCached(true);
    Slot = Array->GetGCHandle();
  }
  std::vector<Byte> Desc;
  RefPtr<TCustomZQNArray> Array;
  void* Slot;
};

}  // namespace

TEST(ODBCArrayText, BothWaysThroughTheRegisteredPairs) {
  TArraySlot array;
  TCall call;
  call.Target = &array.Slot;
  const std::string text = " ( 1 ;-2; 3 ) ";
  ASSERT_EQ(call.Get(dtString, dtArray, text.data(), static_cast<std::int32_t>(text.size()), 0), csSuccess);
  EXPECT_EQ(array.Array->GetAsString(), "(1; -2; 3)");

  TCall out;
  ASSERT_EQ(out.Get(dtArray, dtString, &array.Slot, 0, 40), csSuccess);
  EXPECT_EQ(out.Text(), "(1; -2; 3)");
  TCall wide;
  ASSERT_EQ(wide.Get(dtArray, dtWideString, &array.Slot, 0, 40), csSuccess);
  EXPECT_EQ(wide.WideText(), u"(1; -2; 3)");
  TCall shortText;
  EXPECT_EQ(shortText.Get(dtArray, dtString, &array.Slot, 0, 5), csStringTruncated);

  // The put routine of (dtArray, dtWideString) reads wide text into the array.
  const std::u16string next = u"(4; 5; 6)";
  TCall put;
  put.Target = &array.Slot;
  ASSERT_EQ(put.Put(dtArray, dtWideString, next.data(), static_cast<std::int32_t>(next.size()), 0), csSuccess);
  EXPECT_EQ(array.Array->GetAsString(), "(4; 5; 6)");
}

TEST(ODBCArrayText, RejectedTextIsAStatus) {
  TArraySlot array;
  TCall call;
  call.Target = &array.Slot;
  for (const std::string text : {"(1; 2; 3; 4)", "('x')", "(2147483648)"}) {
    EXPECT_EQ(call.Get(dtString, dtArray, text.data(), static_cast<std::int32_t>(text.size()), 0),
              csInvalidNumericValue)
        << text;
    EXPECT_EQ(call.Get(dtString, dtArray, text.data(), static_cast<std::int32_t>(text.size()), 0, 0, true),
              csInvalidNumericValue)
        << text;
  }
  // An array without a descriptor refuses every text.
  RefPtr<TCustomZQNArray> bare = MakeRef<TCustomZQNArray>(isc_db_handle(0), isc_tr_handle(0));
  void* slot = bare->GetGCHandle();
  TCall loose;
  loose.Target = &slot;
  const std::string text = "(1)";
  EXPECT_EQ(loose.Get(dtString, dtArray, text.data(), 3, 0, 0, true), csInvalidNumericValue);
}
