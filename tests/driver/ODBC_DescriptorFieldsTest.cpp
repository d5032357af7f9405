// Descriptor field access through the entry points: header and record
// field round trips on ARDs, APDs, IPDs, IRDs and explicit descriptors, the
// widths values are written with, record selection and COUNT growth, the
// read-only and kind-specific refusals, consistency checks, the IRD's
// statement checks, SQLGetDescRec / SQLSetDescRec and SQLCopyDesc.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/ODBC_Api.h"
#include "driver/ODBC_Descriptors.h"
#include "driver/ODBC_Statement.h"
#include "memdata/MemDataFields.h"
#include "rtl/Exceptions.h"
#include "tests/driver/ODBC_StatementTestClasses.h"

namespace {

using StmtTest::StatementFixture;

// Exercises descriptors through the ODBC entry points and checks return code, value and SQLSTATE
// together. The fixture fetches a statement's four implicit descriptors as statement attributes
// and allocates explicit ones on the connection; Desc reaches the object behind a handle where a
// test needs state that the API does not offer. A typical test sets a field, reads it back and
// then tries refused variants. The state has to be read right after the call it belongs to,
// because the next call on the same descriptor clears it. Output variables start with values that
// no correct answer has, so a missing write shows.
SQLPOINTER AsValue(std::intptr_t value) { return reinterpret_cast<SQLPOINTER>(value); }

class DescriptorFields : public StatementFixture {
 protected:
  // The attribute's value is the handle itself, written into the local variable, so no buffer
  // length is needed. The descriptor belongs to the statement, and asking again gives the same
  // one.
  SQLHDESC Implicit(SQLINTEGER attribute) {
    SQLHDESC handle = nullptr;
    EXPECT_EQ(ODBC_Api::SQLGetStmtAttr(Stmt, attribute, &handle, 0, nullptr), SQL_SUCCESS);
    return handle;
  }
  SQLHDESC ARD() { return Implicit(SQL_ATTR_APP_ROW_DESC); }
  SQLHDESC APD() { return Implicit(SQL_ATTR_APP_PARAM_DESC); }
  SQLHDESC IRD() { return Implicit(SQL_ATTR_IMP_ROW_DESC); }
  SQLHDESC IPD() { return Implicit(SQL_ATTR_IMP_PARAM_DESC); }
  // Each call allocates another descriptor, so a test must keep the handle to go on using the same
  // one.
  SQLHDESC Explicit() {
    SQLHDESC handle = nullptr;
    EXPECT_EQ(ODBC_Api::SQLAllocHandle(SQL_HANDLE_DESC, Dbc, &handle), SQL_SUCCESS);
    return handle;
  }
  // A descriptor whose fields a test may set, named by its kind;
  // Application: an application descriptor (else the IPD).
  struct TSettableKind {
    const char* Kind;
    SQLHDESC Handle;
    bool Application;
  };
  // The ARD, the APD, an explicit descriptor allocated here and the IPD,
  // in that order.
  std::vector<TSettableKind> SettableKinds() {
    return {{"ARD", ARD(), true}, {"APD", APD(), true}, {"explicit", Explicit(), true}, {"IPD", IPD(), false}};
  }
  // The cast is unchecked: the handle must be a descriptor's, never a statement's or a
  // connection's.
  static TODBCDescriptors& Desc(SQLHDESC handle) { return *static_cast<TODBCDescriptors*>(handle); }
  static std::string DescState(SQLHDESC handle) { return State(handle, SQL_HANDLE_DESC); }

  // The IRD of a statement that has SQL, with one INTEGER column.
  SQLHDESC DescribedIRD() {
    // Setting the state by hand stands for a real preparation; without it, reads of the IRD are
    // refused with HY007.
    Statement().SetState(ssPrepared);
    Column = std::make_unique<TFieldDesc>(TDataClass::Base());
    Column->SetDataType(dtInt32);
    Column->Length = 10;
    Column->Name = "AMOUNT";
    Column->ActualName = "AMOUNT_COL";
    Column->Required = true;
    Column->ReadOnly = true;
    SQLHDESC handle = IRD();
    Desc(handle).SetCount(1);
    // The record gets a plain pointer, while the Column member keeps ownership. Calling this
    // method again replaces Column, so a record filled earlier must not be read after that.
    Desc(handle).GetRecordAs<TIRDesc>(1)->SetField(Column.get());
    return handle;
  }

  // The value argument carries either an integer packed into a pointer, made by AsValue, or a real
  // address, depending on the field. The length matters for text fields only.
  SQLRETURN SetField(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                     SQLINTEGER length = 0) {
    return ODBC_Api::SQLSetDescField(handle, record, field, value, length);
  }
  // T must have the width of the field: the driver writes the field's own width and does not
  // convert to the variable's type.
  template <class T>
  SQLRETURN GetField(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, T& value) {
    return ODBC_Api::SQLGetDescField(handle, record, field, &value, sizeof value, nullptr);
  }
  std::int64_t Get16(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field) {
    // If the call writes nothing, this value comes back and the caller's comparison fails too.
    SQLSMALLINT value = -12345;
    EXPECT_EQ(GetField(handle, record, field, value), SQL_SUCCESS) << field << " " << DescState(handle);
    return value;
  }

  std::unique_ptr<TFieldDesc> Column;
};

// ---- Header fields ----

TEST_F(DescriptorFields, HeaderFieldsFollowTheDescriptorKind) {
  SQLUSMALLINT statuses[4];
  SQLLEN offset = 0;
  SQLULEN processed = 0;
  const std::vector<TSettableKind> kinds = SettableKinds();
  // Array size, bind offset and bind type can be set on application descriptors only, and the
  // rows-processed pointer on the IPD only. The status pointer is open to both, and the allocation
  // type to none.
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.Kind);
    const char* refusedHere = k.Application ? "none" : "HY091";
    EXPECT_EQ(SetField(k.Handle, 0, SQL_DESC_ARRAY_SIZE, AsValue(25)), k.Application ? SQL_SUCCESS : SQL_ERROR);
    EXPECT_EQ(DescState(k.Handle), refusedHere);
    EXPECT_EQ(SetField(k.Handle, 0, SQL_DESC_BIND_OFFSET_PTR, &offset), k.Application ? SQL_SUCCESS : SQL_ERROR);
    // The low 32 bits are taken as a signed number: 0xFFFFFFF0 is -16.
    EXPECT_EQ(SetField(k.Handle, 0, SQL_DESC_BIND_TYPE, AsValue(0xFFFFFFF0)),
              k.Application ? SQL_SUCCESS : SQL_ERROR);
    EXPECT_EQ(SetField(k.Handle, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed),
              k.Application ? SQL_ERROR : SQL_SUCCESS);
    EXPECT_EQ(DescState(k.Handle), k.Application ? "HY091" : "none");
    EXPECT_EQ(SetField(k.Handle, 7, SQL_DESC_ARRAY_STATUS_PTR, statuses), SQL_SUCCESS)
        << "header fields ignore the record number";

    SQLULEN arraySize = 99;
    SQLPOINTER pointer = AsValue(1);
    SQLINTEGER bindType = 99;
    // Reading is more lenient than setting: a field of the other kind is answered with success and
    // 0 or a null pointer, and a negative record number does no harm on a header field.
    EXPECT_EQ(GetField(k.Handle, -3, SQL_DESC_ARRAY_SIZE, arraySize), SQL_SUCCESS);
    EXPECT_EQ(arraySize, k.Application ? 25u : 0u);
    EXPECT_EQ(GetField(k.Handle, 0, SQL_DESC_BIND_OFFSET_PTR, pointer), SQL_SUCCESS);
    EXPECT_EQ(pointer, k.Application ? static_cast<SQLPOINTER>(&offset) : nullptr);
    EXPECT_EQ(GetField(k.Handle, 0, SQL_DESC_BIND_TYPE, bindType), SQL_SUCCESS);
    EXPECT_EQ(bindType, k.Application ? -16 : 0) << "stored sign-extended, read as 32 bits";
    if (k.Application) {
      EXPECT_EQ(Desc(k.Handle).BindType, -16);
    }
    EXPECT_EQ(GetField(k.Handle, 0, SQL_DESC_ROWS_PROCESSED_PTR, pointer), SQL_SUCCESS);
    EXPECT_EQ(pointer, k.Application ? nullptr : static_cast<SQLPOINTER>(&processed));
    EXPECT_EQ(GetField(k.Handle, 0, SQL_DESC_ARRAY_STATUS_PTR, pointer), SQL_SUCCESS);
    EXPECT_EQ(pointer, static_cast<SQLPOINTER>(statuses));
    EXPECT_EQ(Get16(k.Handle, 0, SQL_DESC_ALLOC_TYPE),
              std::string(k.Kind) == "explicit" ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO);
    // The allocation type is refused even on the explicit descriptor, where the value would change
    // nothing.
    EXPECT_EQ(SetField(k.Handle, 0, SQL_DESC_ALLOC_TYPE, AsValue(SQL_DESC_ALLOC_USER)), SQL_ERROR);
    EXPECT_EQ(DescState(k.Handle), "HY091");
  }
}

TEST_F(DescriptorFields, ValuesAreWrittenWithTheFieldsWidth) {
  SQLHDESC ard = ARD();
  // This first write also creates record 1, which is why COUNT is expected to be 1 below. The
  // numeric type also accounts for the radix of 10.
  ASSERT_EQ(SetField(ard, 1, SQL_DESC_CONCISE_TYPE, AsValue(SQL_C_NUMERIC)), SQL_SUCCESS);
  // The low 16 bits of the argument are the value of a 16-bit field.
  ASSERT_EQ(SetField(ard, 1, SQL_DESC_PRECISION, AsValue(0x70012)), SQL_SUCCESS);
  const struct {
    SQLSMALLINT Field;
    std::size_t Width;
    std::int64_t Expected;
  } cases[] = {{SQL_DESC_COUNT, 2, 1},
               {SQL_DESC_PRECISION, 2, 0x12},
               {SQL_DESC_CONCISE_TYPE, 2, SQL_C_NUMERIC},
               {SQL_DESC_BIND_TYPE, 4, 0},
               {SQL_DESC_NUM_PREC_RADIX, 4, 10},
               {SQL_DESC_ARRAY_SIZE, 8, 1},
               {SQL_DESC_OCTET_LENGTH, 8, 0}};
  for (const auto& c : cases) {
    unsigned char buffer[16];
    // A known byte pattern makes a write beyond the field's width visible in the byte that follows
    // it.
    std::memset(buffer, 0xAA, sizeof buffer);
    SQLINTEGER length = -7;
    ASSERT_EQ(ODBC_Api::SQLGetDescField(ard, 1, c.Field, buffer, sizeof buffer, &length), SQL_SUCCESS) << c.Field;
    std::int64_t value = 0;
    if (c.Width == 2) value = *reinterpret_cast<std::int16_t*>(buffer);
    if (c.Width == 4) value = *reinterpret_cast<std::int32_t*>(buffer);
    if (c.Width == 8) value = *reinterpret_cast<std::int64_t*>(buffer);
    EXPECT_EQ(value, c.Expected) << c.Field;
    EXPECT_EQ(buffer[c.Width], 0xAA) << c.Field << ": wrote past its width";
    EXPECT_EQ(length, -7) << "the length pointer is for text fields only";
  }
  // A fixed-size field read without a place to put it writes nothing.
  EXPECT_EQ(ODBC_Api::SQLGetDescField(ard, 1, SQL_DESC_PRECISION, nullptr, 0, nullptr), SQL_SUCCESS);
}

// ---- Record selection ----

TEST_F(DescriptorFields, RecordNumbersSelectGrowOrRefuse) {
  SQLHDESC ard = ARD();
  ASSERT_EQ(SetField(ard, 1, SQL_DESC_TYPE, AsValue(SQL_C_LONG)), SQL_SUCCESS);
  SQLSMALLINT untouched = 77;
  // Reading above COUNT is no error: it gives SQL_NO_DATA without a diagnostic, leaves the output
  // alone and, unlike setting, does not create the record.
  EXPECT_EQ(GetField(ard, 3, SQL_DESC_TYPE, untouched), SQL_NO_DATA);
  EXPECT_EQ(untouched, 77);
  EXPECT_EQ(DescState(ard), "none");
  SQLSMALLINT type = 0;
  SQLLEN length = 0;
  EXPECT_EQ(ODBC_Api::SQLGetDescRec(ard, 2, nullptr, 0, nullptr, &type, nullptr, &length, nullptr, nullptr, nullptr),
            SQL_NO_DATA);

  // Negative numbers are refused everywhere, and record 0 wherever there is no bookmark record.
  // Reading a field, setting one and setting a whole record must agree on state 07009.
  const struct {
    const char* Kind;
    SQLHDESC Handle;
    SQLSMALLINT Record;
  } refused[] = {{"ARD", ard, -1},   {"ARD without bookmark record", ard, 0}, {"APD", APD(), 0},
                 {"IPD", IPD(), 0},  {"explicit", Explicit(), 0},             {"IPD", IPD(), -2}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.Kind) + " record " + std::to_string(r.Record));
    EXPECT_EQ(GetField(r.Handle, r.Record, SQL_DESC_TYPE, type), SQL_ERROR);
    EXPECT_EQ(DescState(r.Handle), "07009");
    EXPECT_EQ(SetField(r.Handle, r.Record, SQL_DESC_TYPE, AsValue(SQL_C_LONG)), SQL_ERROR);
    EXPECT_EQ(DescState(r.Handle), "07009");
    EXPECT_EQ(ODBC_Api::SQLSetDescRec(r.Handle, r.Record, SQL_C_LONG, 0, 4, 0, 0, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(DescState(r.Handle), "07009");
  }

  // Record 0 of an ARD is its bookmark record once there is one.
  Desc(ard).EnsureBookmarkRecord();
  EXPECT_EQ(SetField(ard, 0, SQL_DESC_CONCISE_TYPE, AsValue(SQL_C_VARBOOKMARK)), SQL_SUCCESS);
  EXPECT_EQ(Get16(ard, 0, SQL_DESC_CONCISE_TYPE), SQL_C_VARBOOKMARK);
  EXPECT_EQ(Desc(ard).GetBookmarkRecord()->GetConciseType(), SQL_C_VARBOOKMARK);
  EXPECT_EQ(Desc(ard).GetCount(), 1);
}

TEST_F(DescriptorFields, SettingARecordAboveCountRaisesCountEvenWhenRefused) {
  SQLHDESC apd = APD();
  // Writing to record 5 of an empty descriptor creates records 1 to 4 as well, with the default
  // type and no binding.
  ASSERT_EQ(SetField(apd, 5, SQL_DESC_TYPE, AsValue(SQL_C_CHAR)), SQL_SUCCESS);
  EXPECT_EQ(Get16(apd, 0, SQL_DESC_COUNT), 5);
  for (SQLSMALLINT record = 1; record <= 4; ++record) {
    EXPECT_EQ(Get16(apd, record, SQL_DESC_TYPE), SQL_C_DEFAULT) << record;
    SQLPOINTER data = AsValue(1);
    EXPECT_EQ(GetField(apd, record, SQL_DESC_DATA_PTR, data), SQL_SUCCESS);
    EXPECT_EQ(data, nullptr);
  }
  EXPECT_EQ(Get16(apd, 5, SQL_DESC_TYPE), SQL_C_CHAR);

  // A refused field still leaves the new count.
  EXPECT_EQ(SetField(apd, 8, SQL_DESC_DISPLAY_SIZE, AsValue(10)), SQL_ERROR);
  EXPECT_EQ(DescState(apd), "HY091");
  EXPECT_EQ(Get16(apd, 0, SQL_DESC_COUNT), 8);

  // COUNT itself: lowering frees the records and their bindings.
  SQLHDESC ard = ARD();
  int buffer = 0;
  ASSERT_EQ(ODBC_Api::SQLSetDescRec(ard, 3, SQL_C_LONG, 0, 4, 0, 0, &buffer, nullptr, nullptr), SQL_SUCCESS);
  // A negative count is refused before anything is freed, so the three records survive.
  EXPECT_EQ(SetField(ard, 0, SQL_DESC_COUNT, AsValue(-1)), SQL_ERROR);
  EXPECT_EQ(DescState(ard), "07009");
  EXPECT_EQ(Desc(ard).GetCount(), 3);
  EXPECT_EQ(SetField(ard, 0, SQL_DESC_COUNT, AsValue(0)), SQL_SUCCESS);
  EXPECT_EQ(Desc(ard).GetCount(), 0);
  // Raising the count again tells freeing from hiding: had record 3 only been hidden, its old data
  // pointer would reappear here.
  EXPECT_EQ(SetField(ard, 0, SQL_DESC_COUNT, AsValue(3)), SQL_SUCCESS);
  SQLPOINTER data = AsValue(1);
  EXPECT_EQ(GetField(ard, 3, SQL_DESC_DATA_PTR, data), SQL_SUCCESS);
  EXPECT_EQ(data, nullptr) << "a record above a lowered count comes back fresh";
}

// ---- Record fields ----

TEST_F(DescriptorFields, TypeFieldsCheckTheirValues) {
  SQLHDESC ard = ARD();
  // 91 is valid as a concise type only. The verbose type of a date is SQL_DATETIME with the
  // sub-code SQL_CODE_DATE, which the reads below find once the concise type is set.
  EXPECT_EQ(SetField(ard, 1, SQL_DESC_TYPE, AsValue(SQL_TYPE_DATE)), SQL_ERROR);
  EXPECT_EQ(DescState(ard), "HY021") << "a concise-only code is not a verbose type";
  EXPECT_EQ(SetField(ard, 1, SQL_DESC_CONCISE_TYPE, AsValue(SQL_TYPE_DATE)), SQL_SUCCESS);
  EXPECT_EQ(Get16(ard, 1, SQL_DESC_TYPE), SQL_DATETIME);
  EXPECT_EQ(Get16(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE), SQL_CODE_DATE);
  EXPECT_EQ(SetField(ard, 1, SQL_DESC_CONCISE_TYPE, AsValue(12345)), SQL_ERROR);
  EXPECT_EQ(DescState(ard), "HY021");
  EXPECT_EQ(Get16(ard, 1, SQL_DESC_CONCISE_TYPE), SQL_TYPE_DATE) << "a refused type changes nothing";

  SQLHDESC ipd = IPD();
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_CONCISE_TYPE, AsValue(SQL_C_ULONG)), SQL_ERROR) << "a C type is no SQL type";
  EXPECT_EQ(DescState(ipd), "HY021");
  // The other way round, an interval is built from its verbose type and then its code; the type
  // must come first, since the code is read against it. SQL_INTERVAL with code 10 gives the
  // concise type 100 + 10 = 110.
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_TYPE, AsValue(SQL_INTERVAL)), SQL_SUCCESS);
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE, AsValue(SQL_CODE_DAY_TO_SECOND)), SQL_SUCCESS);
  EXPECT_EQ(Get16(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_INTERVAL_DAY_TO_SECOND);
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_DATETIME_INTERVAL_PRECISION, AsValue(5)), SQL_SUCCESS);
  // This field is 32 bits wide, so Get16 would not fit it.
  SQLINTEGER intervalPrecision = 0;
  EXPECT_EQ(GetField(ipd, 1, SQL_DESC_DATETIME_INTERVAL_PRECISION, intervalPrecision), SQL_SUCCESS);
  EXPECT_EQ(intervalPrecision, 5);
}

TEST_F(DescriptorFields, RecordFieldsRoundTripOnSettableRecords) {
  SQLLEN indicator = 0, octets = 0;
  char data[32];
  const std::vector<TSettableKind> kinds = SettableKinds();
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.Kind);
    // Application descriptors take C types and the IPD takes SQL types, so the same character data
    // needs a different code on each.
    ASSERT_EQ(SetField(k.Handle, 1, SQL_DESC_TYPE, AsValue(k.Application ? SQL_C_CHAR : SQL_VARCHAR)), SQL_SUCCESS);
    EXPECT_EQ(SetField(k.Handle, 1, SQL_DESC_LENGTH, AsValue(40)), SQL_SUCCESS);
    SQLLEN value = 0;
    EXPECT_EQ(GetField(k.Handle, 1, SQL_DESC_LENGTH, value), SQL_SUCCESS);
    EXPECT_EQ(value, 40);
    EXPECT_EQ(GetField(k.Handle, 1, SQL_DESC_OCTET_LENGTH, value), SQL_SUCCESS);
    // 40 characters and the terminator make 41 octets. An octet length that is set explicitly
    // replaces the derived one, as the 32 below shows.
    EXPECT_EQ(value, 41) << "derived from the length";
    EXPECT_EQ(SetField(k.Handle, 1, SQL_DESC_OCTET_LENGTH, AsValue(sizeof data)), SQL_SUCCESS);
    EXPECT_EQ(GetField(k.Handle, 1, SQL_DESC_OCTET_LENGTH, value), SQL_SUCCESS);
    EXPECT_EQ(value, 32);

    // The indicator and octet-length pointers exist on application records only. The data pointer
    // is accepted by the IPD as well, but it is not stored there and reads back as null.
    const SQLRETURN pointerResult = k.Application ? SQL_SUCCESS : SQL_ERROR;
    EXPECT_EQ(SetField(k.Handle, 1, SQL_DESC_INDICATOR_PTR, &indicator), pointerResult);
    EXPECT_EQ(SetField(k.Handle, 1, SQL_DESC_OCTET_LENGTH_PTR, &octets), pointerResult);
    EXPECT_EQ(SetField(k.Handle, 1, SQL_DESC_DATA_PTR, data), SQL_SUCCESS);
    SQLPOINTER pointer = AsValue(1);
    for (SQLSMALLINT field : {SQL_DESC_INDICATOR_PTR, SQL_DESC_OCTET_LENGTH_PTR, SQL_DESC_DATA_PTR}) {
      EXPECT_EQ(GetField(k.Handle, 1, field, pointer), SQL_SUCCESS);
      const void* expected = field == SQL_DESC_INDICATOR_PTR ? static_cast<void*>(&indicator)
                             : field == SQL_DESC_OCTET_LENGTH_PTR ? static_cast<void*>(&octets)
                                                                  : static_cast<void*>(data);
      EXPECT_EQ(pointer, k.Application ? expected : nullptr) << field;
    }

    // Accepted, derived from the type, nothing stored.
    EXPECT_EQ(SetField(k.Handle, 1, SQL_DESC_NUM_PREC_RADIX, AsValue(2)), SQL_SUCCESS);
    SQLINTEGER radix = -1;
    EXPECT_EQ(GetField(k.Handle, 1, SQL_DESC_NUM_PREC_RADIX, radix), SQL_SUCCESS);
    // Character types have no radix, so the answer is 0 whatever was set.
    EXPECT_EQ(radix, 0);

    // Read-only and unknown identifiers.
    for (int field : {SQL_DESC_DISPLAY_SIZE, SQL_DESC_UNSIGNED, SQL_DESC_FIXED_PREC_SCALE,
                      SQL_DESC_UPDATABLE, SQL_DESC_AUTO_UNIQUE_VALUE, SQL_DESC_CASE_SENSITIVE,
                      SQL_DESC_SEARCHABLE, SQL_DESC_TYPE_NAME, SQL_DESC_TABLE_NAME, SQL_DESC_SCHEMA_NAME,
                      SQL_DESC_CATALOG_NAME, SQL_DESC_LABEL, SQL_DESC_BASE_COLUMN_NAME,
                      SQL_DESC_BASE_TABLE_NAME, SQL_DESC_LITERAL_PREFIX, SQL_DESC_LITERAL_SUFFIX,
                      SQL_DESC_LOCAL_TYPE_NAME, SQL_DESC_MAXIMUM_SCALE, SQL_DESC_MINIMUM_SCALE,
                      SQL_DESC_ROWVER, SQL_DESC_NULLABLE, 9999}) {
      EXPECT_EQ(SetField(k.Handle, 1, static_cast<SQLSMALLINT>(field), AsValue(1)), SQL_ERROR) << field;
      EXPECT_EQ(DescState(k.Handle), "HY091") << field;
    }
    // Scale limits and unknown identifiers are refused for reading too, while other read-only
    // fields can be read.
    for (int field : {SQL_DESC_MAXIMUM_SCALE, SQL_DESC_MINIMUM_SCALE, 9999}) {
      EXPECT_EQ(GetField(k.Handle, 1, static_cast<SQLSMALLINT>(field), radix), SQL_ERROR) << field;
      EXPECT_EQ(DescState(k.Handle), "HY091") << field;
    }
    // Fields this record class does not hold are not written.
    std::int64_t untouched = 0x5A5A5A5A5A5A5A5A;
    // Success alone does not mean that a value was delivered: only the unchanged variable tells
    // the caller that this record has none.
    EXPECT_EQ(GetField(k.Handle, 1, SQL_DESC_DISPLAY_SIZE, untouched), SQL_SUCCESS);
    EXPECT_EQ(untouched, 0x5A5A5A5A5A5A5A5A);
  }
}

TEST_F(DescriptorFields, ParameterDirectionAndNameBelongToTheIPD) {
  SQLHDESC ipd = IPD();
  for (SQLSMALLINT direction : {SQL_PARAM_INPUT, SQL_PARAM_INPUT_OUTPUT, SQL_PARAM_OUTPUT}) {
    EXPECT_EQ(SetField(ipd, 1, SQL_DESC_PARAMETER_TYPE, AsValue(direction)), SQL_SUCCESS);
    EXPECT_EQ(Get16(ipd, 1, SQL_DESC_PARAMETER_TYPE), direction);
  }
  // The valid directions are 1, 2 and 4, so 3 lies between them and a plain range check would let
  // it through. The direction set before must survive the refusal.
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_PARAMETER_TYPE, AsValue(3)), SQL_ERROR);
  EXPECT_EQ(DescState(ipd), "HY105");
  EXPECT_EQ(Get16(ipd, 1, SQL_DESC_PARAMETER_TYPE), SQL_PARAM_OUTPUT);
  SQLHDESC apd = APD();
  EXPECT_EQ(SetField(apd, 1, SQL_DESC_PARAMETER_TYPE, AsValue(SQL_PARAM_INPUT)), SQL_ERROR);
  EXPECT_EQ(DescState(apd), "HY091");

  // The name: read by the input rule, written by the output rule.
  char name[] = "CUSTOMER_ID";
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_NAME, name, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Get16(ipd, 1, SQL_DESC_UNNAMED), SQL_NAMED);
  char out[8];
  SQLINTEGER length = 0;
  // Eight bytes hold seven characters and the terminator. The returned length is that of the full
  // name, 11, so a caller can see how large the buffer must be.
  EXPECT_EQ(ODBC_Api::SQLGetDescField(ipd, 1, SQL_DESC_NAME, out, sizeof out, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(DescState(ipd), "01004");
  EXPECT_STREQ(out, "CUSTOME");
  EXPECT_EQ(length, 11);
  EXPECT_EQ(ODBC_Api::SQLGetDescField(ipd, 1, SQL_DESC_NAME, out, -1, &length), SQL_ERROR);
  EXPECT_EQ(DescState(ipd), "HY090");
  // With an explicit length only the first four characters are taken, although the buffer holds a
  // longer terminated text.
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_NAME, name, 4), SQL_SUCCESS);
  EXPECT_EQ(ODBC_Api::SQLGetDescField(ipd, 1, SQL_DESC_NAME, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_STREQ(out, "CUST");
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_NAME, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(DescState(ipd), "HY009");
  // SQL_NTS is the only negative length allowed for a name; any other gives HY090.
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_NAME, name, -5), SQL_ERROR);
  EXPECT_EQ(DescState(ipd), "HY090");
  EXPECT_EQ(Desc(ipd).GetRecordAs<TIPDesc>(1)->GetName(), "CUST") << "a refused name is not stored";
  // Setting SQL_NAMED is accepted but changes nothing, as a record is named by having a name.
  // Setting SQL_UNNAMED below does take effect.
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_UNNAMED, AsValue(SQL_NAMED)), SQL_SUCCESS);
  EXPECT_EQ(Desc(ipd).GetRecordAs<TIPDesc>(1)->GetName(), "CUST");
  EXPECT_EQ(SetField(ipd, 1, SQL_DESC_UNNAMED, AsValue(SQL_UNNAMED)), SQL_SUCCESS);
  EXPECT_EQ(Get16(ipd, 1, SQL_DESC_UNNAMED), SQL_UNNAMED);
  EXPECT_EQ(SetField(apd, 1, SQL_DESC_NAME, name, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(DescState(apd), "HY091");
  EXPECT_EQ(SetField(apd, 1, SQL_DESC_UNNAMED, AsValue(SQL_UNNAMED)), SQL_ERROR);
  EXPECT_EQ(DescState(apd), "HY091");

  // Answers an IPD record gives from its type.
  ASSERT_EQ(SetField(ipd, 2, SQL_DESC_CONCISE_TYPE, AsValue(SQL_INTEGER)), SQL_SUCCESS);
  EXPECT_EQ(Get16(ipd, 2, SQL_DESC_UNSIGNED), SQL_FALSE);
  EXPECT_EQ(Get16(ipd, 2, SQL_DESC_NULLABLE), SQL_NULLABLE);
  EXPECT_EQ(Get16(ipd, 2, SQL_DESC_ROWVER), SQL_FALSE);
  SQLULEN arraySize = 7;
  // The array size is a header field: the record number 2 is ignored, and an IPD answers 0.
  EXPECT_EQ(GetField(ipd, 2, SQL_DESC_ARRAY_SIZE, arraySize), SQL_SUCCESS);
  EXPECT_EQ(arraySize, 0u);
}

TEST_F(DescriptorFields, DataPointerRunsTheConsistencyCheck) {
  // ARD: a null pointer unbinds without a check; APD: the check runs.
  for (SQLHDESC handle : {ARD(), APD()}) {
    const bool isAPD = Desc(handle).GetKind() == TODBCDescriptorType::dtAPD;
    SCOPED_TRACE(isAPD ? "APD" : "ARD");
    ASSERT_EQ(SetField(handle, 1, SQL_DESC_CONCISE_TYPE, AsValue(SQL_C_NUMERIC)), SQL_SUCCESS);
    // The precision is out of range but is accepted here. The fields are checked against each
    // other only when the data pointer is set, so they may pass through inconsistent values on the
    // way.
    ASSERT_EQ(SetField(handle, 1, SQL_DESC_PRECISION, AsValue(70)), SQL_SUCCESS);
    // Unbinding an ARD record has to work even when its fields are inconsistent, so null skips the
    // check there. On an APD the same null pointer fails.
    EXPECT_EQ(SetField(handle, 1, SQL_DESC_DATA_PTR, nullptr), isAPD ? SQL_ERROR : SQL_SUCCESS);
    char buffer[19];
    EXPECT_EQ(SetField(handle, 1, SQL_DESC_DATA_PTR, buffer), SQL_ERROR);
    EXPECT_EQ(DescState(handle), "HY021");
    SQLPOINTER data = AsValue(1);
    EXPECT_EQ(GetField(handle, 1, SQL_DESC_DATA_PTR, data), SQL_SUCCESS);
    EXPECT_EQ(data, nullptr) << "a failed check leaves the pointer unchanged";
    ASSERT_EQ(SetField(handle, 1, SQL_DESC_PRECISION, AsValue(18)), SQL_SUCCESS);
    EXPECT_EQ(SetField(handle, 1, SQL_DESC_DATA_PTR, buffer), SQL_SUCCESS);
    EXPECT_EQ(GetField(handle, 1, SQL_DESC_DATA_PTR, data), SQL_SUCCESS);
    EXPECT_EQ(data, static_cast<SQLPOINTER>(buffer));
    // A change of type unbinds the record.
    ASSERT_EQ(SetField(handle, 1, SQL_DESC_SCALE, AsValue(2)), SQL_SUCCESS);
    EXPECT_EQ(GetField(handle, 1, SQL_DESC_DATA_PTR, data), SQL_SUCCESS);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(Get16(handle, 1, SQL_DESC_SCALE), 2);
  }
}

// ---- The IRD ----

TEST_F(DescriptorFields, AnIRDIsReadOnlyButForItsTwoPointers) {
  SQLHDESC ird = DescribedIRD();
  SQLUSMALLINT statuses[2];
  SQLULEN processed = 0;
  EXPECT_EQ(SetField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, statuses), SQL_SUCCESS);
  EXPECT_EQ(SetField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed), SQL_SUCCESS);
  EXPECT_EQ(Desc(ird).ArrayStatusPtr, statuses);
  EXPECT_EQ(Desc(ird).RowsProcessedPtr, &processed);
  for (int field : {SQL_DESC_TYPE, SQL_DESC_COUNT, SQL_DESC_ARRAY_SIZE, SQL_DESC_NAME, 9999}) {
    // Record -1 gives 07009 and field 9999 gives HY091 on other descriptors. HY016 for both shows
    // that the check for an IRD comes before the others.
    EXPECT_EQ(SetField(ird, -1, static_cast<SQLSMALLINT>(field), AsValue(SQL_INTEGER)), SQL_ERROR) << field;
    EXPECT_EQ(DescState(ird), "HY016") << "refused before the record number is looked at";
  }
  EXPECT_EQ(ODBC_Api::SQLSetDescRec(ird, 1, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DescState(ird), "HY016");
  EXPECT_EQ(Desc(ird).GetCount(), 1);
}

TEST_F(DescriptorFields, IRDRecordsAnswerFromTheirColumn) {
  SQLHDESC ird = DescribedIRD();
  EXPECT_EQ(Get16(ird, 0, SQL_DESC_COUNT), 1);
  EXPECT_EQ(Get16(ird, 1, SQL_DESC_CONCISE_TYPE), SQL_INTEGER);
  EXPECT_EQ(Get16(ird, 1, SQL_DESC_TYPE), SQL_INTEGER);
  // The answers come from the column set up by DescribedIRD: Required gives SQL_NO_NULLS, and
  // ReadOnly gives SQL_ATTR_READONLY. The name and label come from Name, the base column name from
  // ActualName.
  EXPECT_EQ(Get16(ird, 1, SQL_DESC_NULLABLE), SQL_NO_NULLS);
  EXPECT_EQ(Get16(ird, 1, SQL_DESC_UPDATABLE), SQL_ATTR_READONLY);
  EXPECT_EQ(Get16(ird, 1, SQL_DESC_UNSIGNED), SQL_FALSE);
  EXPECT_EQ(Get16(ird, 1, SQL_DESC_UNNAMED), SQL_NAMED);
  EXPECT_EQ(Get16(ird, 1, SQL_DESC_ROWVER), SQL_FALSE);
  char text[32];
  SQLINTEGER length = 0;
  const struct {
    SQLSMALLINT Field;
    const char* Expected;
  } texts[] = {{SQL_DESC_NAME, "AMOUNT"}, {SQL_DESC_LABEL, "AMOUNT"}, {SQL_DESC_BASE_COLUMN_NAME, "AMOUNT_COL"}};
  for (const auto& t : texts) {
    ASSERT_EQ(ODBC_Api::SQLGetDescField(ird, 1, t.Field, text, sizeof text, &length), SQL_SUCCESS) << t.Field;
    EXPECT_STREQ(text, t.Expected);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(t.Expected)));
  }
  // Pointers of application records and the parameter direction: none here.
  SQLPOINTER pointer = AsValue(1);
  EXPECT_EQ(GetField(ird, 1, SQL_DESC_DATA_PTR, pointer), SQL_SUCCESS);
  EXPECT_EQ(pointer, nullptr);
  SQLSMALLINT untouched = 42;
  // A parameter direction has no meaning for a result column, so the call succeeds and leaves the
  // variable alone.
  EXPECT_EQ(GetField(ird, 1, SQL_DESC_PARAMETER_TYPE, untouched), SQL_SUCCESS);
  EXPECT_EQ(untouched, 42);

  SQLCHAR name[4];
  SQLSMALLINT nameLength = 0, type = 0, subType = -1, precision = -1, scale = -1, nullable = -1;
  SQLLEN octets = -1;
  // A truncated name is only a warning: three characters and the terminator fit, the full length 6
  // is reported, and the remaining outputs are still filled. The precision of 10 is the column's
  // Length.
  EXPECT_EQ(ODBC_Api::SQLGetDescRec(ird, 1, name, sizeof name, &nameLength, &type, &subType, &octets, &precision,
                                    &scale, &nullable),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(DescState(ird), "01004");
  EXPECT_STREQ(reinterpret_cast<char*>(name), "AMO");
  EXPECT_EQ(nameLength, 6);
  EXPECT_EQ(type, SQL_INTEGER);
  EXPECT_EQ(subType, 0);
  EXPECT_EQ(precision, 10);
  EXPECT_EQ(scale, 0);
  EXPECT_EQ(nullable, SQL_NO_NULLS);

  // Record 0 with bookmarks on: the bookmark record's constants.
  EXPECT_EQ(GetField(ird, 0, SQL_DESC_TYPE, type), SQL_ERROR);
  EXPECT_EQ(DescState(ird), "07009");
  // Until this call, record 0 is refused like on the other descriptors. Afterwards it answers
  // fixed values without needing a column behind it.
  Desc(ird).EnsureBookmarkRecord();
  EXPECT_EQ(Get16(ird, 0, SQL_DESC_TYPE), SQL_BINARY);
  EXPECT_EQ(Get16(ird, 0, SQL_DESC_NULLABLE), SQL_NO_NULLS);
  EXPECT_EQ(Get16(ird, 0, SQL_DESC_UNNAMED), SQL_UNNAMED);
  SQLLEN octetLength = 0;
  EXPECT_EQ(GetField(ird, 0, SQL_DESC_OCTET_LENGTH, octetLength), SQL_SUCCESS);
  EXPECT_EQ(octetLength, 8);
  // The old content shows that an empty name is really written as an empty string, not just
  // skipped.
  std::strcpy(text, "junk");
  EXPECT_EQ(ODBC_Api::SQLGetDescField(ird, 0, SQL_DESC_NAME, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(length, 0);
}

TEST_F(DescriptorFields, ReadingAnIRDNeedsItsStatementsSQL) {
  SQLHDESC ird = IRD();
  SQLSMALLINT count = 0;
  // The fixture's statement has no SQL yet, so even the count cannot be answered.
  EXPECT_EQ(GetField(ird, 0, SQL_DESC_COUNT, count), SQL_ERROR);
  EXPECT_EQ(DescState(ird), "HY007");
  EXPECT_EQ(Message(ird, SQL_HANDLE_DESC), "[Brelix][ODBC]Associated statement is not prepared");
  EXPECT_EQ(ODBC_Api::SQLGetDescRec(ird, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
            SQL_ERROR);
  EXPECT_EQ(DescState(ird), "HY007");
  SQLHDESC target = Explicit();
  // The copy fails while the source is being read, so the diagnostic belongs to the source. When
  // the target is what refuses, the diagnostic goes to the target instead.
  EXPECT_EQ(ODBC_Api::SQLCopyDesc(ird, target), SQL_ERROR);
  EXPECT_EQ(DescState(ird), "HY007") << "the source's diagnostics";
  EXPECT_EQ(DescState(target), "none");
  // Setting the two pointers needs no SQL.
  SQLULEN processed = 0;
  EXPECT_EQ(SetField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed), SQL_SUCCESS);
}

// A statement whose preparation is counted and fails on demand.
class TPrepareProbeStatement : public StmtTest::TTestStatement {
 public:
  using TTestStatement::TTestStatement;
  // The count is raised before the exception, so failed attempts are counted as well. On success
  // the state changes as after a real preparation, which is what lets the IRD be read.
  void Prepare() override {
    ++Prepares;
    if (!FailWith.empty()) throw Exception(FailWith);
    SetState(ssPrepared);
  }
  int Prepares = 0;
  std::string FailWith;
};

TEST_F(DescriptorFields, ReadingAnIRDRunsAPendingPreparation) {
  // Owned by the connection, like a statement the application allocates.
  auto* statement = TODBCStatement::New<TPrepareProbeStatement>(&Connection()).release();
  SQLHDESC ird = statement->GetIRD()->GetHandle();
  statement->SetState(ssSqlParsed);
  // From here on the preparation is only pending; the first read of the IRD has to run it, as the
  // count is not known before.
  statement->DeferPrepare();
  statement->FailWith = "Table unknown: NO_SUCH_TABLE";
  SQLSMALLINT count = -1;
  EXPECT_EQ(GetField(ird, 0, SQL_DESC_COUNT, count), SQL_ERROR);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(DescState(ird), "HY000");
  // An exception from the preparation carries the DBMS name as a third prefix, whereas the
  // driver's own HY007 message has only two.
  EXPECT_EQ(Message(ird, SQL_HANDLE_DESC), "[Brelix][ODBC][Firebird]Table unknown: NO_SUCH_TABLE");
  EXPECT_FALSE(statement->IsPrepareDeferred()) << "the pending mark is cleared";
  EXPECT_EQ(statement->Prepares, 1);

  // The failed attempt cleared the mark, so the preparation must be deferred again before a read
  // will retry it.
  statement->DeferPrepare();
  statement->FailWith.clear();
  EXPECT_EQ(GetField(ird, 0, SQL_DESC_COUNT, count), SQL_SUCCESS);
  // The probe prepares without creating columns, so 0 is a true answer here and not a leftover;
  // count was -1 before.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(statement->Prepares, 2);
  EXPECT_EQ(statement->GetState(), ssPrepared);
  // Prepared once: no further preparation.
  EXPECT_EQ(ODBC_Api::SQLGetDescRec(ird, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
            SQL_NO_DATA);
  EXPECT_EQ(statement->Prepares, 2);
}

TEST_F(DescriptorFields, ExceptionsBecomeDiagnostics) {
  SQLHDESC ird = IRD();
  Statement().SetState(ssPrepared);
  // Reading a field of such a record raises an internal error inside the driver. It must not leave
  // the C entry point as an exception, so it arrives as SQL_ERROR with state HY000.
  Desc(ird).SetCount(1);  // a result-column record without its column
  SQLSMALLINT type = 0;
  EXPECT_EQ(GetField(ird, 1, SQL_DESC_TYPE, type), SQL_ERROR);
  EXPECT_EQ(DescState(ird), "HY000");
  EXPECT_NE(Message(ird, SQL_HANDLE_DESC).find("TODBCDescriptors: Internal error"), std::string::npos);
  SQLHDESC target = Explicit();
  EXPECT_EQ(ODBC_Api::SQLCopyDesc(ird, target), SQL_SUCCESS) << "a record without column copies as empty";
}

// ---- SQLGetDescRec / SQLSetDescRec ----

TEST_F(DescriptorFields, DescRecSetsAndReadsTheWholeRecord) {
  SQLHDESC ard = ARD();
  SQLLEN indicator = 0, octets = 0;
  char buffer[20];
  // Setting record 2 first also creates record 1, which is used further down. The length passed is
  // 20, but the numeric type fixes its own size of 19, as the read below shows.
  ASSERT_EQ(ODBC_Api::SQLSetDescRec(ard, 2, SQL_C_NUMERIC, 0, sizeof buffer, 12, 3, buffer, &octets, &indicator),
            SQL_SUCCESS);
  TAppDesc* record = Desc(ard).GetRecordAs<TAppDesc>(2);
  EXPECT_EQ(record->DataPtr, buffer);
  EXPECT_EQ(record->IndicatorPtr, &indicator);
  EXPECT_EQ(record->OctetLengthPtr, &octets);
  EXPECT_EQ(Desc(ard).GetCount(), 2);

  SQLCHAR name[8] = "junk";
  SQLSMALLINT nameLength = -1, type = 0, subType = -1, precision = 0, scale = 0, nullable = -1;
  SQLLEN length = 0;
  EXPECT_EQ(ODBC_Api::SQLGetDescRec(ard, 2, name, sizeof name, &nameLength, &type, &subType, &length, &precision,
                                    &scale, &nullable),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "");
  EXPECT_EQ(nameLength, 0);
  EXPECT_EQ(type, SQL_C_NUMERIC);
  EXPECT_EQ(subType, 0);
  EXPECT_EQ(length, 19) << "SQL_C_NUMERIC stores its own size";
  EXPECT_EQ(precision, 12);
  EXPECT_EQ(scale, 3);
  EXPECT_EQ(nullable, 0);
  // Each output is optional: with null for all of them the call still succeeds, so it can serve to
  // ask whether a record exists.
  EXPECT_EQ(ODBC_Api::SQLGetDescRec(ard, 2, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
            SQL_SUCCESS);

  // The datetime code follows the type; a failed check ends the call.
  ASSERT_EQ(ODBC_Api::SQLSetDescRec(ard, 1, SQL_DATETIME, SQL_CODE_TIMESTAMP, 16, 0, 0, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(Get16(ard, 1, SQL_DESC_CONCISE_TYPE), SQL_C_TYPE_TIMESTAMP);
  // A precision of 80 fails the consistency check. Record 1 had no indicator pointer from the call
  // above, so the null below shows that the failed call did not go on to store one.
  EXPECT_EQ(ODBC_Api::SQLSetDescRec(ard, 1, SQL_C_NUMERIC, 0, 19, 80, 0, buffer, &octets, &indicator), SQL_ERROR);
  EXPECT_EQ(DescState(ard), "HY021");
  EXPECT_EQ(Desc(ard).GetRecordAs<TAppDesc>(1)->IndicatorPtr, nullptr);

  // An IPD record: its name and SQL_NULLABLE.
  SQLHDESC ipd = IPD();
  // The two length pointers do not make this call fail on an IPD, although setting them one by one
  // is refused with HY091.
  ASSERT_EQ(ODBC_Api::SQLSetDescRec(ipd, 1, SQL_VARCHAR, 0, 30, 0, 0, nullptr, &octets, &indicator), SQL_SUCCESS);
  char paramName[] = "P1";
  ASSERT_EQ(SetField(ipd, 1, SQL_DESC_NAME, paramName, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(ODBC_Api::SQLGetDescRec(ipd, 1, name, sizeof name, &nameLength, &type, nullptr, &length, nullptr,
                                    nullptr, &nullable),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "P1");
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(length, 30);
  EXPECT_EQ(nullable, SQL_NULLABLE);
}

// ---- SQLCopyDesc ----

TEST_F(DescriptorFields, CopyDescCopiesHeaderAndRecords) {
  SQLHDESC ard = ARD();
  SQLLEN indicator = 0;
  SQLUSMALLINT statuses[3];
  std::int32_t values[3];
  ASSERT_EQ(ODBC_Api::SQLSetDescRec(ard, 1, SQL_C_LONG, 0, 4, 0, 0, values, nullptr, &indicator), SQL_SUCCESS);
  ASSERT_EQ(SetField(ard, 2, SQL_DESC_CONCISE_TYPE, AsValue(SQL_C_CHAR)), SQL_SUCCESS);
  ASSERT_EQ(SetField(ard, 0, SQL_DESC_ARRAY_SIZE, AsValue(3)), SQL_SUCCESS);
  ASSERT_EQ(SetField(ard, 0, SQL_DESC_ARRAY_STATUS_PTR, statuses), SQL_SUCCESS);

  SQLHDESC target = Explicit();
  // The target starts with four records, so the count of 2 after the copy proves that surplus
  // records are removed and not merged.
  ASSERT_EQ(SetField(target, 4, SQL_DESC_TYPE, AsValue(SQL_C_DOUBLE)), SQL_SUCCESS);
  ASSERT_EQ(ODBC_Api::SQLCopyDesc(ard, target), SQL_SUCCESS);
  EXPECT_EQ(Get16(target, 0, SQL_DESC_COUNT), 2);
  EXPECT_EQ(Get16(target, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER) << "the target keeps its kind";
  EXPECT_EQ(Get16(target, 1, SQL_DESC_CONCISE_TYPE), SQL_C_LONG);
  EXPECT_EQ(Get16(target, 2, SQL_DESC_CONCISE_TYPE), SQL_C_CHAR);
  SQLULEN arraySize = 0;
  EXPECT_EQ(GetField(target, 0, SQL_DESC_ARRAY_SIZE, arraySize), SQL_SUCCESS);
  EXPECT_EQ(arraySize, 3u);
  TAppDesc* copied = Desc(target).GetRecordAs<TAppDesc>(1);
  // The addresses are copied, not the buffers. Both descriptors now point to the same application
  // memory, which has to outlive the use of either.
  EXPECT_EQ(copied->DataPtr, values);
  EXPECT_EQ(copied->IndicatorPtr, &indicator);

  // An implicit APD can be a target; the IRD cannot (diagnostic on the target).
  SQLHDESC apd = APD();
  EXPECT_EQ(ODBC_Api::SQLCopyDesc(target, apd), SQL_SUCCESS);
  EXPECT_EQ(Desc(apd).GetCount(), 2);
  // The IRD is described first, so the refusal that follows comes from its being an IRD and not
  // from a statement without SQL.
  SQLHDESC ird = DescribedIRD();
  EXPECT_EQ(ODBC_Api::SQLCopyDesc(ard, ird), SQL_ERROR);
  EXPECT_EQ(DescState(ird), "HY016");
  EXPECT_EQ(DescState(ard), "none");
  EXPECT_EQ(ODBC_Api::SQLCopyDesc(ard, nullptr), SQL_INVALID_HANDLE);
  // A statement handle is a valid handle of the wrong type. It is refused like a null one, and no
  // diagnostic is involved.
  EXPECT_EQ(ODBC_Api::SQLCopyDesc(Stmt, target), SQL_INVALID_HANDLE);

  // The described IRD copies into an IPD as parameter records.
  SQLHDESC ipd = IPD();
  // Fields that both kinds have are carried over: the column's SQL type becomes the parameter's
  // type, and its name the parameter's name.
  ASSERT_EQ(ODBC_Api::SQLCopyDesc(ird, ipd), SQL_SUCCESS) << DescState(ipd);
  EXPECT_EQ(Get16(ipd, 0, SQL_DESC_COUNT), 1);
  EXPECT_EQ(Get16(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_INTEGER);
  char name[16];
  ASSERT_EQ(ODBC_Api::SQLGetDescField(ipd, 1, SQL_DESC_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "AMOUNT");
}

TEST_F(DescriptorFields, CopyDescOntoItselfKeepsTheDescriptor) {
  SQLHDESC ard = ARD();
  std::int32_t value = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(ODBC_Api::SQLSetDescRec(ard, 2, SQL_C_LONG, 0, 4, 0, 0, &value, nullptr, &indicator), SQL_SUCCESS);
  // Source and target are the same object here. A copy that emptied the target before reading the
  // source would lose both records and the binding.
  EXPECT_EQ(ODBC_Api::SQLCopyDesc(ard, ard), SQL_SUCCESS);
  EXPECT_EQ(Get16(ard, 0, SQL_DESC_COUNT), 2);
  EXPECT_EQ(Get16(ard, 2, SQL_DESC_CONCISE_TYPE), SQL_C_LONG);
  SQLPOINTER data = nullptr;
  EXPECT_EQ(GetField(ard, 2, SQL_DESC_DATA_PTR, data), SQL_SUCCESS);
  EXPECT_EQ(data, static_cast<SQLPOINTER>(&value)) << "the binding survives";
}

TEST_F(DescriptorFields, CopyDescReportsARecordThatRefusesItsCopy) {
  // An APD record with an inconsistent precision: its copy into another APD
  // fails the consistency check of the target.
  SQLHDESC source = Explicit();
  ASSERT_EQ(SetField(source, 1, SQL_DESC_CONCISE_TYPE, AsValue(SQL_C_NUMERIC)), SQL_SUCCESS);
  // No data pointer is set, so the source accepts the precision of 90 unchecked and the
  // inconsistency stays hidden until the copy.
  ASSERT_EQ(SetField(source, 1, SQL_DESC_PRECISION, AsValue(90)), SQL_SUCCESS);
  SQLHDESC apd = APD();
  EXPECT_EQ(ODBC_Api::SQLCopyDesc(source, apd), SQL_ERROR);
  // The source could be read without trouble, so its diagnostics stay empty and the target, which
  // refused the record, holds the state.
  EXPECT_EQ(DescState(apd), "HY021");
  EXPECT_EQ(DescState(source), "none");
}

}  // namespace
