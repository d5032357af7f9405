// Descriptor handles and records: defaults, the rules between type, length,
// precision and scale, the consistency checks, the valid type sets, record
// counts and copies, row addressing of bound buffers, result-column and
// bookmark records, and explicit descriptors through the entry points.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access/JWTablesInfo.h"
#include "driver/ODBC_Api.h"
#include "driver/ODBC_Connection.h"
#include "driver/ODBC_Descriptors.h"
#include "memdata/MemDataFields.h"
#include "rtl/Exceptions.h"
#include "tests/driver/DriverTestClasses.h"
#include "tests/driver/ODBC_ConnectionTestClasses.h"

namespace {

using Kind = TODBCDescriptorType;

// A statement that records which descriptors it was asked to let go of.
class TDetachingStatement : public TODBCStatementBase {
 public:
  using TODBCStatementBase::TODBCStatementBase;
  // Only the address is noted, in call order. The descriptor may be gone by the time a test reads
  // the list, so its entries are for comparing and must not be dereferenced.
  void DetachDescriptor(TODBCDescriptorsBase* descriptor) override { Detached.push_back(descriptor); }
  std::vector<TODBCDescriptorsBase*> Detached;
};

// IRD records that log their destruction.
std::vector<int>* DestroyedLog = nullptr;

// Each record writes its number to the vector behind DestroyedLog when it dies, and stays silent
// while that pointer is null. Records can outlive the test body, because the fixture's environment
// owns them in the end, so a test must set DestroyedLog back to null before its vector goes out of
// scope.
class TLoggedIRDesc : public TIRDesc {
 public:
  TLoggedIRDesc(TODBCDescriptors* owner, int number) : TIRDesc(owner), Number(number) {}
  ~TLoggedIRDesc() override {
    if (DestroyedLog != nullptr) DestroyedLog->push_back(Number);
  }
  int Number;
};

class TLoggingDescriptors : public TODBCDescriptors {
 public:
  using TODBCDescriptors::TODBCDescriptors;
  // Numbers are handed out in order of creation. Record 0 is made first and takes 0, so on a new
  // descriptor the number equals the record's index. That stops being true once a record is
  // dropped and made again, since Created never goes back.
  std::unique_ptr<TIRDesc> CreateIRDRecord() override { return std::make_unique<TLoggedIRDesc>(this, Created++); }
  int Created = 0;
};

// A catalog with fixed answers.
class TFakeCatalog : public IODBCTypeCatalog {
 public:
  // The answer is the one index that GetTypeInfo below accepts. Lookups counts the calls, so a
  // test can tell a cached index from a repeated search, and LastLookup shows the arguments of the
  // latest call.
  int FindTypeInfo(int sqlType, int subType, std::int64_t length) override {
    ++Lookups;
    LastLookup = {sqlType, subType, static_cast<int>(length)};
    return 3;
  }
  bool GetTypeInfo(int index, TODBCTypeInfoAnswers& answers) override {
    if (index != 3) return false;
    answers.TypeName = "VARCHAR";
    answers.LiteralPrefix = Variant(std::string("'"));
    answers.LiteralSuffix = Variant::Null();
    answers.LocalTypeName = Variant::Null();
    answers.CaseSensitive = 1;
    answers.Searchable = 3;
    return true;
  }
  // Four bytes per character: a length of 12 gives 48. A length of 0 gives Null, which the column
  // record has to report as 0.
  Variant GetBufferLength(int /*sqlType*/, std::int64_t length) override {
    return length > 0 ? Variant(static_cast<std::int32_t>(length * 4)) : Variant::Null();
  }
  // The -1 for a length of 0 lets a test check that a column record turns a negative size into 0
  // instead of passing it on.
  std::int64_t GetColumnSize(int /*sqlType*/, std::int64_t length, int /*scale*/, bool /*isUnsigned*/) override {
    return length == 0 ? -1 : length;
  }
  // One more position for a sign. The result therefore shows whether the column record passed the
  // right isUnsigned: a text column of 12 must come back as 12, not 13.
  std::int64_t GetDisplaySize(int /*sqlType*/, std::int64_t length, int /*scale*/, bool isUnsigned) override {
    return length + (isUnsigned ? 0 : 1);
  }
  Variant GetNumPrecRadix(int sqlType) override {
    return sqlType == SQL_INTEGER ? Variant(std::int32_t{10}) : Variant::Null();
  }
  int Lookups = 0;
  std::vector<int> LastLookup;
};

class TCatalogDescriptors : public TODBCDescriptors {
 public:
  using TODBCDescriptors::TODBCDescriptors;
  // Null until a test sets Catalog, so the same descriptor can be asked both without and with a
  // catalog. The pointer is not owned here.
  IODBCTypeCatalog* GetTypeCatalog() const override { return Catalog; }
  TFakeCatalog* Catalog = nullptr;
};

// A connection whose current catalog and schema are known.
class TCurrentNamesConnection : public ConnTest::TLogODBCConnection {
 public:
  using ConnTest::TLogODBCConnection::TLogODBCConnection;
  std::string GetCurrentCatalog() override { return "employee.fdb"; }
  std::string GetCurrentSchema() override { return "PUBLIC"; }
};

class ODBCDescriptors : public ::testing::Test {
 protected:
  // Version 3 is the base for every test, because date columns report other type codes under
  // version 2. A test that changes the version sets it back before it goes on to other checks.
  void SetUp() override {
    Environment = Classes.Create();
    Environment->ODBCVersion = SQL_OV_ODBC3;
    Connection = new TTestConnection(Environment.get());  // owned by the environment
    Connection->Connected = true;
    Connection->Register();  // whole: its handle is valid from here
  }

  // The raw pointer is for use only: a test must not delete it. It stays valid until the
  // descriptor is freed through the driver or the environment is torn down. If New throws,
  // release() is never reached.
  template <class T = TODBCDescriptors>
  T* NewDescriptors(Kind kind) {
    return TODBCDescriptors::New<T>(Connection, kind).release();  // owned by the connection
  }
  // Every call makes a descriptor of its own, so records of one test don't share a bind type,
  // offset or change count. Record 0 exists from the start; SetCount(1) adds record 1, the first
  // one for a column or parameter.
  TAppDesc* AppRecord(Kind kind = Kind::dtARD) {
    TODBCDescriptors* descriptors = NewDescriptors(kind);
    descriptors->SetCount(1);
    return descriptors->GetRecordAs<TAppDesc>(1);
  }
  TIPDesc* ParamRecord() {
    TODBCDescriptors* descriptors = NewDescriptors(Kind::dtIPD);
    descriptors->SetCount(1);
    return descriptors->GetRecordAs<TIPDesc>(1);
  }
  // The caller keeps the field. A column record holds only the pointer given to SetField, which is
  // why the loops below call SetField(nullptr) before the field of that round is destroyed.
  std::unique_ptr<TFieldDesc> Field(TDataType type, std::uint16_t length = 0, TDataType subType = 0) {
    auto field = std::make_unique<TFieldDesc>(TDataClass::Base());
    field->SetDataType(type);
    field->SetSubDataType(subType);
    field->Length = length;
    return field;
  }

  // Members are destroyed in reverse order, so Environment goes first, with the connection and
  // descriptors it owns, and Classes, which created it, goes last. Keep this order.
  TTestEnvironmentClass Classes;
  std::unique_ptr<TODBCEnvironment> Environment;
  TTestConnection* Connection = nullptr;
  // Serves as an address to bind. The tests compare pointers into it and don't look at its
  // contents.
  int Buffer[4] = {0, 0, 0, 0};
};

TEST_F(ODBCDescriptors, NewDescriptorsHaveTheirKindsDefaults) {
  const struct {
    Kind Kind_;
    SQLSMALLINT AllocType;
    SQLSMALLINT RecordType;
  } cases[] = {{Kind::dtCustom, SQL_DESC_ALLOC_USER, SQL_C_DEFAULT},
               {Kind::dtARD, SQL_DESC_ALLOC_AUTO, SQL_C_DEFAULT},
               {Kind::dtAPD, SQL_DESC_ALLOC_AUTO, SQL_C_DEFAULT},
               {Kind::dtIPD, SQL_DESC_ALLOC_AUTO, SQL_UNKNOWN_TYPE}};
  // The IRD is left out of the table and checked below for its record class alone, since its
  // records answer from a result field and not from stored defaults.
  for (const auto& c : cases) {
    TODBCDescriptors* descriptors = NewDescriptors(c.Kind_);
    EXPECT_EQ(descriptors->GetOwner(), Connection);
    EXPECT_EQ(descriptors->GetAllocType(), c.AllocType);
    EXPECT_EQ(descriptors->GetCount(), 0);
    EXPECT_EQ(descriptors->RowsetSize, 1);
    EXPECT_EQ(descriptors->ArraySize, 1u);
    EXPECT_EQ(descriptors->BindType, 0);
    EXPECT_EQ(descriptors->ArrayStatusPtr, nullptr);
    EXPECT_EQ(descriptors->BindOffsetPtr, nullptr);
    EXPECT_EQ(descriptors->RowsProcessedPtr, nullptr);
    descriptors->SetCount(1);
    // The cast goes to the base class that application and parameter records share, so one set of
    // checks fits all four kinds.
    auto* record = dynamic_cast<TODBCDescriptor*>(descriptors->GetRecord(1));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetType(), c.RecordType);
    EXPECT_EQ(record->GetConciseType(), c.RecordType);
    EXPECT_EQ(record->GetLength(), 0);
    EXPECT_EQ(record->GetOctetLength(), 0);
    EXPECT_EQ(record->GetPrecision(), 0);
    EXPECT_EQ(record->GetScale(), 0);
    EXPECT_EQ(record->GetDateTimeIntervalCode(), 0);
  }
  TODBCDescriptors* ird = NewDescriptors(Kind::dtIRD);
  // No SetCount comes before these calls: record 0 is there while the count is still 0, and its
  // class already follows the descriptor's kind.
  EXPECT_NE(dynamic_cast<TIRDesc*>(ird->GetRecord(0)), nullptr);
  EXPECT_NE(dynamic_cast<TIPDesc*>(NewDescriptors(Kind::dtIPD)->GetRecord(0)), nullptr);
  EXPECT_NE(dynamic_cast<TAppDesc*>(NewDescriptors(Kind::dtCustom)->GetRecord(0)), nullptr);
}

TEST_F(ODBCDescriptors, InternalErrorsCarryTheirTexts) {
  try {
    // The cast forces a value that is none of the kinds. New has to throw; if it returns,
    // ADD_FAILURE marks the test as failed, as in the other try blocks here.
    NewDescriptors(static_cast<Kind>(5));
    ADD_FAILURE();
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "Internal error: invalid Descriptor type");
  }
  EXPECT_EQ(Connection->GetChildCount(), 0) << "a refused descriptor leaves no child behind";
  TODBCDescriptors* descriptors = NewDescriptors(Kind::dtARD);
  descriptors->SetCount(2);
  // With a count of 2 the valid indexes are 0 to 2. The three tried are one below, one above and
  // one far above that range.
  for (int index : {-1, 3, 1000}) {
    try {
      descriptors->GetRecord(index);
      ADD_FAILURE() << index;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), "Internal error: invalid Descriptor index");
    }
  }
  // A bookmark record exists only for the row side, ARD and IRD. The parameter kinds and an
  // explicit descriptor must refuse it with an exception.
  for (Kind kind : {Kind::dtAPD, Kind::dtIPD, Kind::dtCustom}) {
    try {
      NewDescriptors(kind)->EnsureBookmarkRecord();
      ADD_FAILURE();
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), "TODBCDescriptors: Internal error");
    }
  }
}

TEST_F(ODBCDescriptors, SetTypeAppliesTheDefaults) {
  const struct {
    SQLSMALLINT Type;
    std::int64_t Length;
    std::int64_t OctetLength;
    SQLSMALLINT Precision;
  } cases[] = {{SQL_CHAR, 1, 2, 0},       {SQL_VARCHAR, 1, 2, 0},    {SQL_WCHAR, 1, 4, 0},
               {SQL_WVARCHAR, 1, 4, 0},   {SQL_NUMERIC, 0, 0, 38},   {SQL_DECIMAL, 0, 0, 38},
               {SQL_C_DOUBLE, 0, 0, 38},  {SQL_C_SLONG, 0, 0, 0},    {SQL_C_BINARY, 0, 0, 0}};
  for (const auto& c : cases) {
    TIPDesc* record = ParamRecord();
    // Character types start with a length of 1, and the octet length adds a terminator and
    // multiplies by the character size: (1 + 1) * 1 = 2 for SQL_CHAR and (1 + 1) * 2 = 4 for
    // SQL_WCHAR. Numeric types start with precision 38, and the remaining types with zeros.
    record->SetType(c.Type);
    EXPECT_EQ(record->GetLength(), c.Length) << c.Type;
    EXPECT_EQ(record->GetOctetLength(), c.OctetLength) << c.Type;
    EXPECT_EQ(record->GetPrecision(), c.Precision) << c.Type;
  }
}

TEST_F(ODBCDescriptors, ConciseTypesSetCodeAndPrecision) {
  const struct {
    SQLSMALLINT Concise;
    SQLSMALLINT Type;
    SQLSMALLINT Code;
    SQLSMALLINT Precision;
  } cases[] = {{SQL_TYPE_DATE, 9, 1, 0},       {SQL_TYPE_TIME, 9, 2, 6},  {SQL_TYPE_TIMESTAMP, 9, 3, 6},
               {SQL_INTERVAL_YEAR, 10, 1, 0},  {SQL_INTERVAL_SECOND, 10, 6, 6},
               {SQL_INTERVAL_DAY_TO_SECOND, 10, 10, 6}, {SQL_INTERVAL_MINUTE_TO_SECOND, 10, 13, 6},
               {SQL_C_CHAR, 1, 0, 0},          {SQL_C_NUMERIC, 2, 0, 38}};
  for (const auto& c : cases) {
    TAppDesc* record = AppRecord();
    // The concise code splits into a verbose type and a subcode: SQL_TYPE_DATE (91) gives 9 and 1,
    // SQL_INTERVAL_DAY_TO_SECOND (110) gives 10 and 10. Precision becomes 6 only where the type
    // has a seconds part, so a date and a year interval stay at 0.
    record->SetConciseType(c.Concise);
    EXPECT_EQ(record->GetType(), c.Type) << c.Concise;
    EXPECT_EQ(record->GetDateTimeIntervalCode(), c.Code) << c.Concise;
    EXPECT_EQ(record->GetConciseType(), c.Concise);
    EXPECT_EQ(record->GetPrecision(), c.Precision) << c.Concise;
  }
  TAppDesc* interval = AppRecord();
  // The verbose type alone sets the leading precision to 2 but leaves the seconds precision at 0,
  // because no subcode says yet whether the interval has seconds.
  interval->SetType(SQL_INTERVAL);
  EXPECT_EQ(interval->GetIntervalPrecision(), 2);
  EXPECT_EQ(interval->GetPrecision(), 0);
  interval->SetIntervalPrecision(5);
  EXPECT_EQ(interval->GetIntervalPrecision(), 5);
  // Interval precision is kept only on intervals.
  TAppDesc* other = AppRecord();
  other->SetIntervalPrecision(5);
  EXPECT_EQ(other->GetIntervalPrecision(), 0);
}

// A fetch skips its bound records while their descriptor counted no
// change: every record made and every marking of a record counts, clearing
// the mark does not.
TEST_F(ODBCDescriptors, EveryMarkOfARecordCountsAChangeOfItsDescriptor) {
  // The checks compare the counter with "greater than" and not with an exact step, because one
  // setter may mark a record more than once. Only a rise matters to a reader that remembers the
  // last value.
  TODBCDescriptors* descriptors = NewDescriptors(Kind::dtARD);
  const std::uint64_t empty = descriptors->GetRecordChanges();
  descriptors->SetCount(2);
  EXPECT_GT(descriptors->GetRecordChanges(), empty) << "new records are to be applied";
  TAppDesc* record = descriptors->GetRecordAs<TAppDesc>(2);
  record->SetType(SQL_C_SLONG);
  record->DataPtr = Buffer;
  // Changed looks like a plain flag, but assigning true to it also raises the descriptor's
  // counter. Assigning false must leave the counter alone, or a fetch that clears the mark would
  // see its own work as a new change.
  record->Changed = false;
  std::uint64_t before = descriptors->GetRecordChanges();
  record->Changed = false;
  record->SetType(SQL_C_SLONG);
  EXPECT_EQ(descriptors->GetRecordChanges(), before) << "nothing changed";
  record->SetType(SQL_C_DOUBLE);
  EXPECT_GT(descriptors->GetRecordChanges(), before) << "another type unbinds";
  before = descriptors->GetRecordChanges();
  record->Changed = true;
  EXPECT_GT(descriptors->GetRecordChanges(), before);
  before = descriptors->GetRecordChanges();
  // Record 2 is dropped and made again, so count and index look as before while the binding is
  // lost. Only the counter tells a reader that the record it applied earlier is gone.
  descriptors->SetCount(1);
  descriptors->SetCount(2);
  EXPECT_GT(descriptors->GetRecordChanges(), before) << "a record made again at the same place";
}

TEST_F(ODBCDescriptors, SettersUnbindOnlyOnChange) {
  // The rule under test: a setter that stores a different value clears DataPtr and sets Changed,
  // while one that stores the same value, or ignores its input, leaves both alone. A caller must
  // therefore set type and lengths first and bind the pointer last.
  TAppDesc* record = AppRecord();
  record->SetType(SQL_C_SLONG);
  record->DataPtr = Buffer;
  record->Changed = false;
  record->SetType(SQL_C_SLONG);
  EXPECT_EQ(record->DataPtr, Buffer) << "the same type leaves the binding";
  EXPECT_FALSE(record->Changed);
  record->SetType(SQL_C_DEFAULT);
  EXPECT_EQ(record->DataPtr, nullptr);
  EXPECT_TRUE(record->Changed);
  record->DataPtr = Buffer;
  record->SetType(SQL_C_DEFAULT);
  EXPECT_EQ(record->DataPtr, nullptr) << "SQL_C_DEFAULT always re-applies the defaults";

  TAppDesc* text = AppRecord();
  text->SetType(SQL_C_CHAR);
  text->DataPtr = Buffer;
  // SQL_C_CHAR has neither precision nor scale, so both values are dropped. Dropping them is no
  // change of the record and must not cost the application its binding.
  text->SetPrecision(10);
  EXPECT_EQ(text->GetPrecision(), 0);
  EXPECT_EQ(text->DataPtr, Buffer) << "an ignored precision keeps the binding";
  text->SetScale(3);
  EXPECT_EQ(text->DataPtr, Buffer);
  // 1 is the length that SetType(SQL_C_CHAR) stored as its default, so this call changes nothing.
  // The next one, with 20, does: the octet length becomes 20 + 1 = 21 and the binding goes.
  text->SetLength(1);
  EXPECT_EQ(text->DataPtr, Buffer) << "the stored length";
  text->SetLength(20);
  EXPECT_EQ(text->DataPtr, nullptr);
  EXPECT_EQ(text->GetOctetLength(), 21);
  text->DataPtr = Buffer;
  // The code is compared with the stored 0 in the same way. A different code unbinds even on a
  // character type, where it has no meaning.
  text->SetDateTimeIntervalCode(0);
  EXPECT_EQ(text->DataPtr, Buffer);
  text->SetDateTimeIntervalCode(2);
  EXPECT_EQ(text->DataPtr, nullptr);

  TAppDesc* number = AppRecord();
  number->SetType(SQL_C_NUMERIC);
  number->SetPrecision(10);
  number->SetScale(4);
  EXPECT_EQ(number->GetPrecision(), 10);
  EXPECT_EQ(number->GetScale(), 4);
  EXPECT_EQ(number->GetNumPrecRadix(), 10);
  EXPECT_EQ(text->GetNumPrecRadix(), 0);
}

TEST_F(ODBCDescriptors, LengthAndOctetLengthDeriveEachOther) {
  const struct {
    SQLSMALLINT Type;
    std::int64_t OctetLength;
    std::int64_t Length;
  } fromOctet[] = {{SQL_CHAR, 11, 10},          {SQL_VARCHAR, 11, 10},     {SQL_LONGVARCHAR, 11, 10},
                   {SQL_WCHAR, 22, 10},         {SQL_WVARCHAR, 22, 10},    {SQL_WLONGVARCHAR, 22, 10},
                   {SQL_BINARY, 11, 11},        {SQL_CHAR, 0, 0},          {SQL_CHAR, -5, 0}};
  for (const auto& c : fromOctet) {
    TIPDesc* record = ParamRecord();
    record->SetType(c.Type);
    // The length is the octet length over the character size, less one for the terminator: 11 - 1
    // = 10 for SQL_CHAR, 22 / 2 - 1 = 10 for SQL_WCHAR. Binary data has no terminator, so 11 stays
    // 11. Zero and negative input give length 0, yet the octet length itself is kept as given, -5
    // included.
    record->SetOctetLength(c.OctetLength);
    EXPECT_EQ(record->GetLength(), c.Length) << c.Type << " " << c.OctetLength;
    EXPECT_EQ(record->GetOctetLength(), c.OctetLength);
    record->SetLength(c.Length);
    // The way back is checked only for positive values. From 0 and -5 the length became 0, and no
    // octet length can be won back from that.
    if (c.OctetLength > 0) {
      EXPECT_EQ(record->GetOctetLength(), c.OctetLength) << c.Type;
    }
  }
  TIPDesc* both = ParamRecord();
  // SetLengths stores both values as they are. Neither is derived from the other, so 7 and 100 may
  // stand side by side.
  both->SetLengths(7, 100);
  EXPECT_EQ(both->GetLength(), 7);
  EXPECT_EQ(both->GetOctetLength(), 100);
}

TEST_F(ODBCDescriptors, ApplicationRecordsKeepTheSizeOfFixedCTypes) {
  const struct {
    SQLSMALLINT Type;
    std::int64_t Stored;
  } cases[] = {{SQL_C_SLONG, 4}, {SQL_C_SBIGINT, 8}, {SQL_C_TYPE_TIMESTAMP, 16}, {SQL_C_NUMERIC, 19},
               {SQL_C_INTERVAL_DAY, 28}, {SQL_C_CHAR, 100}, {SQL_C_BINARY, 100}, {SQL_C_DEFAULT, 100}};
  for (const auto& c : cases) {
    TAppDesc* record = AppRecord();
    record->SetConciseType(c.Type);
    // For a C type of fixed size the 100 is ignored and the size of the C type stays, such as 4
    // for SQL_C_SLONG or 19 for the numeric structure. Character and binary types take the buffer
    // size they are given, and so does SQL_C_DEFAULT, whose size isn't known yet.
    record->SetOctetLength(100);
    EXPECT_EQ(record->GetOctetLength(), c.Stored) << c.Type;
    // A parameter record stores what it is given.
    TIPDesc* parameter = ParamRecord();
    // SQL_INTEGER is the case of interest: it has a fixed size too, yet a parameter record stores
    // the 100. The rule above belongs to application records only.
    parameter->SetConciseType(c.Type == SQL_C_SLONG ? SQL_INTEGER : SQL_VARCHAR);
    parameter->SetOctetLength(100);
    EXPECT_EQ(parameter->GetOctetLength(), 100);
  }
}

TEST_F(ODBCDescriptors, ValidTypeSets) {
  const std::set<int> cTypes = {1,   2,   4,   5,   7,   8,   9,   10,  11,  91,  92,  93,  99,  101, 102,
                                103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, -28, -27, -26, -25,
                                -18, -17, -16, -15, -11, -8,  -7,  -6,  -5,  -2};
  std::set<int> sqlTypes = {-1000, -152, -150, -11, 91, 92, 93};
  for (int code = -10; code <= -1; ++code) sqlTypes.insert(code);
  for (int code = 1; code <= 12; ++code) sqlTypes.insert(code);
  for (int code = 101; code <= 113; ++code) sqlTypes.insert(code);
  TAppDesc* app = AppRecord();
  TIPDesc* parameter = ParamRecord();
  // The sweep reaches beyond the lowest and highest code of both sets, so a code accepted by
  // mistake fails as surely as one that is missing. A new type must be added to the set here as
  // well.
  for (int code = -1200; code <= 300; ++code) {
    const auto type = static_cast<SQLSMALLINT>(code);
    EXPECT_EQ(app->IsValidType(type), cTypes.count(code) != 0) << code;
    EXPECT_EQ(parameter->IsValidType(type), sqlTypes.count(code) != 0) << code;
    // SQL_DESC_TYPE: 9 and 10 always, the concise-only codes never.
    const bool conciseOnly = (code >= 91 && code <= 93) || (code >= 101 && code <= 113);
    const bool verbose = code == 9 || code == 10 || (!conciseOnly && cTypes.count(code) != 0);
    EXPECT_EQ(app->IsValidVerboseType(type), verbose) << code;
  }
  // 3 and 6 (SQL_DECIMAL and SQL_FLOAT) are SQL types without a C type of the same code. 0 is what
  // a new parameter record holds, but it is no valid type to set. 99 (SQL_C_DEFAULT) is valid for
  // application records only.
  EXPECT_FALSE(app->IsValidType(3));
  EXPECT_FALSE(app->IsValidType(6));
  EXPECT_FALSE(parameter->IsValidType(0));
  EXPECT_FALSE(parameter->IsValidType(99));
}

TEST_F(ODBCDescriptors, ApplicationConsistencyCheck) {
  // Precision and scale limits, on an APD record of SQL_C_NUMERIC.
  const struct {
    SQLSMALLINT Precision;
    SQLSMALLINT Scale;
    bool Consistent;
  } limits[] = {{64, 32, true}, {65, 0, false}, {0, 33, false}, {-1, 0, false}, {0, -1, false}, {0, 0, true}};
  for (const auto& c : limits) {
    TAppDesc* record = AppRecord(Kind::dtAPD);
    record->SetConciseType(SQL_C_NUMERIC);
    record->SetPrecision(c.Precision);
    record->SetScale(c.Scale);
    // IsConsistent does more than answer. On success it stores the pointer in DataPtr and resolves
    // data type and value size; on failure DataPtr stays null, so a record that failed its check
    // is never left bound.
    EXPECT_EQ(record->IsConsistent(Buffer), c.Consistent) << c.Precision << "," << c.Scale;
    EXPECT_EQ(record->DataPtr, c.Consistent ? static_cast<SQLPOINTER>(Buffer) : nullptr);
    if (c.Consistent) {
      EXPECT_EQ(record->GetDataType(), dtPackedDecimal);
      EXPECT_EQ(record->GetValueSize(), 19);
    }
  }
  // A null pointer is taken without a check except on an APD.
  TAppDesc* ard = AppRecord(Kind::dtARD);
  // Precision 70 is over the limit, but a null pointer on an ARD binds nothing, so the check is
  // skipped. With a real buffer the same record fails. An APD fails even with null.
  ard->SetConciseType(SQL_C_NUMERIC);
  ard->SetPrecision(70);
  EXPECT_TRUE(ard->IsConsistent(nullptr));
  EXPECT_FALSE(ard->IsConsistent(Buffer));
  EXPECT_EQ(ard->DataPtr, nullptr);
  TAppDesc* apd = AppRecord(Kind::dtAPD);
  apd->SetConciseType(SQL_C_NUMERIC);
  apd->SetPrecision(70);
  EXPECT_FALSE(apd->IsConsistent(nullptr));
  // Once bound, a record takes a new pointer without a check.
  TAppDesc* bound = AppRecord(Kind::dtAPD);
  bound->SetConciseType(SQL_C_SLONG);
  ASSERT_TRUE(bound->IsConsistent(Buffer));
  EXPECT_EQ(bound->GetDataType(), dtInt32);
  EXPECT_EQ(bound->GetValueSize(), 4);
  // The record is already bound, so the second call only swaps the pointer. This holds because
  // every setter that changes the type or a length unbinds first, which brings the full check
  // back.
  EXPECT_TRUE(bound->IsConsistent(Buffer + 1));
  EXPECT_EQ(bound->DataPtr, static_cast<SQLPOINTER>(Buffer + 1));
}

TEST_F(ODBCDescriptors, ParameterConsistencyResolvesTheDataType) {
  // -150 is in the valid set for parameters in ValidTypeSets, yet it fails here: being a valid
  // type doesn't mean that a data type exists for it. SQL_UNKNOWN_TYPE passes and resolves to
  // dtUnknown, which is not the same as UnresolvedDataType.
  const struct {
    SQLSMALLINT Concise;
    bool Consistent;
    TDataType DataType;
    TDataType SubType;
  } cases[] = {{SQL_CHAR, true, dtString, 5},         {SQL_WVARCHAR, true, dtWideString, 0},
               {SQL_INTEGER, true, dtInt32, 0},        {SQL_TYPE_TIMESTAMP, true, dtSQLTimeStamp, 0},
               {SQL_UNKNOWN_TYPE, true, dtUnknown, 0}, {-150, false, TIPDesc::UnresolvedDataType, 0},
               {SQL_C_DEFAULT, false, TIPDesc::UnresolvedDataType, 0}};
  for (const auto& c : cases) {
    TIPDesc* record = ParamRecord();
    record->SetConciseType(c.Concise);
    EXPECT_EQ(record->IsConsistent(nullptr), c.Consistent) << c.Concise;
    EXPECT_EQ(record->GetDataType(), c.DataType) << c.Concise;
    EXPECT_EQ(record->GetSubDataType(), c.SubType) << c.Concise;
  }
  // Resolved once; a change of type makes it unresolved again.
  TIPDesc* record = ParamRecord();
  record->SetConciseType(SQL_INTEGER);
  ASSERT_TRUE(record->IsConsistent(nullptr));
  // The value buffer is sized for the resolved data type. A change of type must therefore drop it
  // together with that data type, or a later value would be written into a buffer of the wrong
  // size.
  record->AllocValueBuffer(16);
  EXPECT_EQ(record->GetValueBufferSize(), 16u);
  record->SetConciseType(SQL_VARCHAR);
  EXPECT_EQ(record->GetDataType(), TIPDesc::UnresolvedDataType);
  EXPECT_EQ(record->GetValueBuffer(), nullptr);
  record->SetName("P1");
  record->SetParameterType(SQL_PARAM_OUTPUT);
  EXPECT_EQ(record->IsUnnamed(), SQL_NAMED);
  // SQL_NAMED on a record that has a name is accepted and changes nothing. The state follows the
  // name, which is why SetName alone already made the record named.
  record->SetUnnamed(SQL_NAMED);
  EXPECT_EQ(record->GetName(), "P1");
  record->SetUnnamed(SQL_UNNAMED);
  EXPECT_EQ(record->IsUnnamed(), SQL_UNNAMED);
  EXPECT_EQ(record->GetNullable(), SQL_NULLABLE);
}

TEST_F(ODBCDescriptors, ValueSizeFollowsTheDataType) {
  TIPDesc* text = ParamRecord();
  text->SetConciseType(SQL_VARCHAR);
  // After SetOctetLength the value size comes from the octet length: 41 - 1 = 40 for a string, 41
  // / 2 = 20 and less one 19 for a wide string, and the full 41 for bytes, which have no
  // terminator.
  text->SetOctetLength(41);
  text->SetDataType(dtString, 0);
  EXPECT_EQ(text->GetValueSize(), 40);
  text->SetDataType(dtWideString, 0);
  EXPECT_EQ(text->GetValueSize(), 19);
  text->SetDataType(dtBytes, 0);
  EXPECT_EQ(text->GetValueSize(), 41);
  // After SetLength the size comes from the character count, 10 * 4 = 40, and no longer from the
  // octet length. Which of the two setters ran last decides.
  text->SetLength(10);
  text->SetDataType(dtString, 0);
  EXPECT_EQ(text->GetValueSize(), 40) << "four bytes per character of a stored length";
  // A column size whose bytes pass 63 bits (an SQLULEN of 2^63 or more is
  // stored negative) is the largest size, never a wrapped or negative one.
  constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();
  // 2^61 is the first size that fails: times 4 it is 2^63, one more than the largest signed value.
  // 2^62 * 4 would wrap to 0, 2^63 is stored as the smallest negative number, and the last value
  // is stored as -2.
  for (const std::uint64_t size : {std::uint64_t{1} << 61, std::uint64_t{1} << 62, std::uint64_t{1} << 63,
                                   ~std::uint64_t{0} - 1}) {
    text->SetLength(static_cast<std::int64_t>(size));
    text->SetDataType(dtString, 0);
    EXPECT_EQ(text->GetValueSize(), Largest) << size;
  }
  // The octet length has to stop at the limit too. For SQL_VARCHAR adding the terminator to the
  // largest value overflows. For SQL_WVARCHAR the half is 2^62 - 1, and (2^62 - 1 + 1) * 2 = 2^63
  // is just one too many. Negative lengths count as sizes beyond the limit.
  const struct {
    SQLSMALLINT Type;
    std::int64_t Length;
  } octets[] = {{SQL_VARCHAR, Largest}, {SQL_VARCHAR, std::numeric_limits<std::int64_t>::min()},
                {SQL_WVARCHAR, Largest / 2}, {SQL_WVARCHAR, std::numeric_limits<std::int64_t>::min()}};
  for (const auto& c : octets) {
    TIPDesc* column = ParamRecord();
    column->SetConciseType(c.Type);
    column->SetLength(c.Length);
    EXPECT_EQ(column->GetOctetLength(), Largest) << c.Type << " " << c.Length;
  }
  TIPDesc* number = ParamRecord();
  number->SetConciseType(SQL_INTEGER);
  number->SetDataType(dtInt32, 0);
  EXPECT_EQ(number->GetValueSize(), 4);
}

TEST_F(ODBCDescriptors, SignedFollowsTheMappedDataType) {
  const struct {
    SQLSMALLINT Concise;
    bool Signed;
  } cases[] = {{SQL_INTEGER, true},  {SQL_SMALLINT, true}, {SQL_DOUBLE, true}, {SQL_NUMERIC, true},
               {SQL_VARCHAR, false}, {SQL_BIT, false},     {SQL_TYPE_DATE, false}};
  for (const auto& c : cases) {
    TIPDesc* record = ParamRecord();
    record->SetConciseType(c.Concise);
    // IsConsistent has not been called, so the record's own data type is still unresolved. The
    // answer must come from mapping the concise type on the spot.
    EXPECT_EQ(record->IsSigned(), c.Signed) << c.Concise;
  }
}

TEST_F(ODBCDescriptors, CountShrinksHighestFirstAndGrowsFresh) {
  std::vector<int> destroyed;
  DestroyedLog = &destroyed;
  auto* ird = NewDescriptors<TLoggingDescriptors>(Kind::dtIRD);
  // Together with record 0 six records now exist, numbered 0 to 5. Shrinking to 2 destroys 5, 4
  // and 3 in that order and leaves 0 to 2.
  ird->SetCount(5);
  EXPECT_EQ(ird->GetCount(), 5);
  ird->SetCount(2);
  EXPECT_EQ(destroyed, (std::vector<int>{5, 4, 3}));
  ird->SetCount(-3);
  EXPECT_EQ(ird->GetCount(), 0) << "never below record 0";
  // Record 0 lives on until the fixture is torn down, after the local vector is gone. Without this
  // line its destructor would write into a dead vector.
  DestroyedLog = nullptr;

  TODBCDescriptors* ard = NewDescriptors(Kind::dtARD);
  ard->SetCount(3);
  auto* kept = ard->GetRecordAs<TAppDesc>(1);
  kept->SetConciseType(SQL_C_SLONG);
  ard->GetRecordAs<TAppDesc>(3)->SetConciseType(SQL_C_CHAR);
  ard->SetCount(1);
  ard->SetCount(3);
  // A record below the new count keeps its address and contents, so pointers to it remain good.
  // Record 3 was destroyed and comes back with defaults, so a pointer taken before the shrink must
  // not be used.
  EXPECT_EQ(ard->GetRecordAs<TAppDesc>(1), kept);
  EXPECT_EQ(kept->GetConciseType(), SQL_C_SLONG);
  EXPECT_EQ(ard->GetRecordAs<TAppDesc>(3)->GetConciseType(), SQL_C_DEFAULT);
}

TEST_F(ODBCDescriptors, RowAddressing) {
  // Three rows of four 8-byte values make 32 bytes per row, the same number that serves as the
  // bind type below. Rows are counted from 0.
  std::int64_t rows[3][4] = {};
  TODBCDescriptors* ard = NewDescriptors(Kind::dtARD);
  ard->SetCount(1);
  auto* record = ard->GetRecordAs<TAppDesc>(1);
  record->SetConciseType(SQL_C_CHAR);
  record->SetOctetLength(10);
  record->DataPtr = rows;
  SQLLEN indicators[3];
  record->IndicatorPtr = indicators;
  record->OctetLengthPtr = indicators;
  auto* base = reinterpret_cast<char*>(rows);
  // Column-wise: the octet length and 8 bytes.
  EXPECT_EQ(record->GetDataPtrForRow(2), base + 20);
  EXPECT_EQ(record->GetIndicatorPtrForRow(2), indicators + 2);
  EXPECT_EQ(record->GetOctetLengthPtrForRow(1), indicators + 1);
  // Row-wise: the row size for all three, plus the bind offset.
  ard->BindType = 32;
  EXPECT_EQ(record->GetDataStride(), 32);
  EXPECT_EQ(record->GetIndicatorStride(), 32);
  EXPECT_EQ(record->GetDataPtrForRow(2), base + 64);
  SQLLEN offset = 8;
  // The offset is added once and not per row: row 1 is at 8 + 1 * 32 = 40. It shifts the indicator
  // address as well, by 8 bytes and not by 8 elements.
  ard->BindOffsetPtr = &offset;
  EXPECT_EQ(record->GetDataPtrForRow(1), base + 40);
  EXPECT_EQ(reinterpret_cast<char*>(record->GetIndicatorPtrForRow(0)), reinterpret_cast<char*>(indicators) + 8);
  // A null pointer has to stay null before any arithmetic. Otherwise row 1 would give 8 + 32 = 40,
  // an address that looks bound.
  record->IndicatorPtr = nullptr;
  EXPECT_EQ(record->GetIndicatorPtrForRow(1), nullptr) << "an unbound buffer has no row address";
}

TEST_F(ODBCDescriptors, ParamsetSizeSizesRowFlagsAndFixedLengths) {
  TODBCDescriptors* apd = NewDescriptors(Kind::dtAPD);
  apd->SetCount(2);
  auto* number = apd->GetRecordAs<TAppDesc>(1);
  number->SetConciseType(SQL_C_SLONG);
  ASSERT_TRUE(number->IsConsistent(Buffer));
  number->SetLength(50);  // octet length now derived
  auto* text = apd->GetRecordAs<TAppDesc>(2);
  text->SetConciseType(SQL_C_CHAR);
  text->SetOctetLength(30);
  ASSERT_TRUE(text->IsConsistent(Buffer));
  // One flag is the wrong size for four rows, so the array must be made anew with zeros, and the
  // old 1 must not survive in the first place.
  text->RowFlags = {1};
  apd->SetParamsetSize(4);
  EXPECT_EQ(apd->ArraySize, 4u);
  EXPECT_EQ(number->GetOctetLength(), 4) << "the value size is stored";
  EXPECT_EQ(text->GetOctetLength(), 30) << "character types keep their own";
  EXPECT_EQ(std::vector<std::uint8_t>(text->RowFlags.begin(), text->RowFlags.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // Record 0 gets its flags too, although it is not part of the count.
  EXPECT_EQ(apd->GetRecordAs<TAppDesc>(0)->RowFlags.size(), 4u);
  text->RowFlags[2] = 7;
  apd->SetParamsetSize(4);
  EXPECT_EQ(text->RowFlags[2], 7) << "an array of the right size is left alone";
}

TEST_F(ODBCDescriptors, CopyFromTakesHeaderAndFreshRecords) {
  TODBCDescriptors* source = NewDescriptors(Kind::dtARD);
  SQLUSMALLINT statuses[2];
  SQLLEN offset = 0;
  source->ArraySize = 2;
  source->RowsetSize = 3;
  source->BindType = 24;
  source->ArrayStatusPtr = statuses;
  source->BindOffsetPtr = &offset;
  source->SetCount(2);
  auto* bound = source->GetRecordAs<TAppDesc>(2);
  bound->SetConciseType(SQL_C_CHAR);
  bound->SetOctetLength(16);
  SQLLEN indicator = 0;
  bound->IndicatorPtr = &indicator;
  // The pointer is bound last, after type and octet length, because each of those setters would
  // clear it again.
  ASSERT_TRUE(bound->IsConsistent(Buffer));

  TODBCDescriptors* target = NewDescriptors(Kind::dtCustom);
  // The target starts with more records than the source and with a changed one among them. After
  // the copy the count must be 2, and record 1 must be back at SQL_C_DEFAULT, since the source's
  // record 1 was never set.
  target->SetCount(4);
  auto* stale = target->GetRecordAs<TAppDesc>(1);
  stale->SetConciseType(SQL_C_DOUBLE);
  ASSERT_TRUE(target->CopyFrom(*source));
  // Kind and allocation type belong to the target's own identity and are not overwritten. All
  // other header fields checked here come from the source.
  EXPECT_EQ(target->GetKind(), Kind::dtCustom);
  EXPECT_EQ(target->GetAllocType(), SQL_DESC_ALLOC_USER);
  EXPECT_EQ(target->GetCount(), 2);
  EXPECT_EQ(target->ArraySize, 2u);
  EXPECT_EQ(target->RowsetSize, 3);
  EXPECT_EQ(target->BindType, 24);
  EXPECT_EQ(target->ArrayStatusPtr, statuses);
  EXPECT_EQ(target->BindOffsetPtr, &offset);
  auto* copy = target->GetRecordAs<TAppDesc>(2);
  EXPECT_EQ(copy->GetConciseType(), SQL_C_CHAR);
  EXPECT_EQ(copy->GetOctetLength(), 16);
  EXPECT_EQ(copy->DataPtr, static_cast<SQLPOINTER>(Buffer));
  EXPECT_EQ(copy->IndicatorPtr, &indicator);
  EXPECT_EQ(target->GetRecordAs<TAppDesc>(1)->GetConciseType(), SQL_C_DEFAULT) << "records are fresh";

  // A copy onto itself keeps the records and their bindings.
  ASSERT_TRUE(source->CopyFrom(*source));
  EXPECT_EQ(source->GetCount(), 2);
  EXPECT_EQ(source->GetRecordAs<TAppDesc>(2)->DataPtr, static_cast<SQLPOINTER>(Buffer));

  // A record that fails its check stops the copy.
  TODBCDescriptors* apd = NewDescriptors(Kind::dtAPD);
  apd->SetCount(1);
  auto* bad = apd->GetRecordAs<TAppDesc>(1);
  bad->SetConciseType(SQL_C_NUMERIC);
  // The record is unbound, so this works only with an APD target: there the check runs on a null
  // pointer too, and 70 is over the limit of 64. On an ARD the same record would be taken without
  // a check.
  bad->SetPrecision(70);
  TODBCDescriptors* apdTarget = NewDescriptors(Kind::dtAPD);
  EXPECT_FALSE(apdTarget->CopyFrom(*apd));
}

TEST_F(ODBCDescriptors, ParameterRecordsCopyNames) {
  TODBCDescriptors* ipd = NewDescriptors(Kind::dtIPD);
  ipd->SetCount(1);
  auto* parameter = ipd->GetRecordAs<TIPDesc>(1);
  parameter->SetConciseType(SQL_INTEGER);
  parameter->SetName("AMOUNT");
  parameter->SetParameterType(SQL_PARAM_INPUT_OUTPUT);
  TODBCDescriptors* target = NewDescriptors(Kind::dtIPD);
  ASSERT_TRUE(target->CopyFrom(*ipd));
  auto* copy = target->GetRecordAs<TIPDesc>(1);
  EXPECT_EQ(copy->GetName(), "AMOUNT");
  EXPECT_EQ(copy->GetParameterType(), SQL_PARAM_INPUT_OUTPUT);
  // The data type was never resolved on the source. The copy has it because CopyFrom runs the
  // consistency check on each record it fills.
  EXPECT_EQ(copy->GetDataType(), dtInt32);

  // From an IRD: the column's name; a column without a field refuses.
  TODBCDescriptors* ird = NewDescriptors(Kind::dtIRD);
  ird->SetCount(1);
  auto field = Field(dtInt16);
  field->Name = "QTY";
  ird->GetRecordAs<TIRDesc>(1)->SetField(field.get());
  TODBCDescriptors* fromIrd = NewDescriptors(Kind::dtIPD);
  ASSERT_TRUE(fromIrd->CopyFrom(*ird));
  EXPECT_EQ(fromIrd->GetRecordAs<TIPDesc>(1)->GetName(), "QTY");
  EXPECT_EQ(fromIrd->GetRecordAs<TIPDesc>(1)->GetConciseType(), SQL_SMALLINT);

  // Into an explicit ARD: the column's type and length, unbound.
  TODBCDescriptors* ard = NewDescriptors(Kind::dtCustom);
  ASSERT_TRUE(ard->CopyFrom(*ird));
  EXPECT_EQ(ard->GetRecordAs<TAppDesc>(1)->GetConciseType(), SQL_SMALLINT);
  EXPECT_EQ(ard->GetRecordAs<TAppDesc>(1)->DataPtr, nullptr);

  // A column record without a field (as record 0 of every IRD) gives
  // nothing to copy.
  ird->GetRecordAs<TIRDesc>(1)->SetField(nullptr);
  TODBCDescriptors* empty = NewDescriptors(Kind::dtIPD);
  ASSERT_TRUE(empty->CopyFrom(*ird));
  EXPECT_EQ(empty->GetRecordAs<TIPDesc>(1)->GetConciseType(), SQL_UNKNOWN_TYPE);
  EXPECT_EQ(empty->GetRecordAs<TIPDesc>(1)->GetName(), "");
}

TEST_F(ODBCDescriptors, ResultColumnsAnswerFromTheirField) {
  auto* ird = NewDescriptors<TCatalogDescriptors>(Kind::dtIRD);
  ird->SetCount(1);
  auto* column = ird->GetRecordAs<TIRDesc>(1);
  const struct {
    TDataType DataType;
    TDataType SubType;
    std::uint16_t Length;
    std::uint16_t Scale;
    SQLSMALLINT Concise;
    SQLSMALLINT Type;
    SQLSMALLINT Code;
    SQLSMALLINT Precision;
    SQLSMALLINT ReportedScale;
    bool Signed;
  } cases[] = {
      {dtString, 5, 20, 0, SQL_CHAR, SQL_CHAR, 0, 0, 0, false},
      {dtString, 0, 20, 0, SQL_VARCHAR, SQL_VARCHAR, 0, 0, 0, false},
      {dtInt32, 0, 10, 0, SQL_INTEGER, SQL_INTEGER, 0, 10, 0, true},
      {dtFMTBCD, 0, 18, 4, SQL_DECIMAL, SQL_DECIMAL, 0, 18, 4, true},
      {dtDate, 0, 10, 0, SQL_TYPE_DATE, SQL_DATETIME, 1, 0, 0, false},
      // A time stamp's precision: the digits of its fraction of a second.
      {dtSQLTimeStamp, 0, 24, 4, SQL_TYPE_TIMESTAMP, SQL_DATETIME, 3, 4, 4, false},
      {dtIntervalDayToSecond, 0, 9, 6, SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL, 10, 9, 6, false},
  };
  for (const auto& c : cases) {
    // For numbers the field's length is the precision, 18 for dtFMTBCD, and for the interval it is
    // 9. The time stamp is the exception: its precision is the scale, 4, and the length of 24 is
    // ignored. Text and dates report 0.
    auto field = Field(c.DataType, c.Length, c.SubType);
    field->Scale = c.Scale;
    column->SetField(field.get());
    EXPECT_EQ(column->GetConciseType(), c.Concise) << c.DataType;
    EXPECT_EQ(column->GetType(), c.Type) << c.DataType;
    EXPECT_EQ(column->GetDateTimeIntervalCode(), c.Code) << c.DataType;
    EXPECT_EQ(column->GetLength(), c.Length);
    EXPECT_EQ(column->GetPrecision(), c.Precision) << c.DataType;
    EXPECT_EQ(column->GetScale(), c.ReportedScale) << c.DataType;
    EXPECT_EQ(column->IsSigned(), c.Signed) << c.DataType;
    EXPECT_EQ(column->GetIntervalPrecision(), c.Type == SQL_INTERVAL ? 2 : 0);
    column->SetField(nullptr);
  }
  // Under ODBC 2 a date column is SQL_DATE, also as its verbose type.
  Environment->ODBCVersion = SQL_OV_ODBC2;
  // In version 2 there is no split into SQL_DATETIME and a subcode, so both getters return the
  // same code. The record reads the version from the environment at the time of the call.
  auto date = Field(dtDate, 10);
  column->SetField(date.get());
  EXPECT_EQ(column->GetConciseType(), SQL_DATE);
  EXPECT_EQ(column->GetType(), SQL_DATE);
  Environment->ODBCVersion = SQL_OV_ODBC3;

  // Names, flags and catalog answers.
  auto field = Field(dtString, 0);
  field->Name = "LABEL";
  field->ActualName = "NAME";
  field->Required = true;
  field->ReadOnly = true;
  column->SetField(field.get());
  EXPECT_EQ(column->GetName(), "LABEL");
  EXPECT_EQ(column->GetLabel(), "LABEL");
  EXPECT_EQ(column->GetBaseColumnName(), "NAME");
  EXPECT_EQ(column->IsUnnamed(), SQL_NAMED);
  EXPECT_EQ(column->GetNullable(), SQL_NO_NULLS);
  EXPECT_EQ(column->GetUpdatable(), SQL_ATTR_READONLY);
  EXPECT_EQ(column->IsAutoIncrement(), SQL_FALSE);
  EXPECT_EQ(column->GetRowVer(), SQL_FALSE);
  EXPECT_EQ(column->GetTableName(), "") << "no table information";
  EXPECT_EQ(column->GetTypeName(), "") << "no catalog yet";
  EXPECT_EQ(column->GetOctetLength(), 0);
  EXPECT_EQ(column->GetColumnLength(), 0);

  TFakeCatalog catalog;
  // Set only after the checks without a catalog. From here the same getters go to the fake, whose
  // size for a length of 0 is -1.
  ird->Catalog = &catalog;
  EXPECT_EQ(column->GetColumnLength(), 0) << "a negative column size reports 0";
  field->Length = 12;
  column->SetField(field.get());
  EXPECT_EQ(column->GetColumnLength(), 12);
  // The fake's numbers, traced through: 12 * 4 = 48 bytes, a display size of 12 because text is
  // unsigned, and a Null radix, since only SQL_INTEGER has one there.
  EXPECT_EQ(column->GetOctetLength(), 48);
  EXPECT_EQ(column->GetDisplaySize(), 12) << "unsigned";
  EXPECT_EQ(column->GetNumPrecRadix(), 0) << "a Null radix reports 0";
  EXPECT_EQ(column->GetTypeName(), "VARCHAR");
  EXPECT_EQ(column->GetLiteralPrefix(), "'");
  EXPECT_EQ(column->GetLiteralSuffix(), "");
  EXPECT_EQ(column->GetLocalTypeName(), "");
  EXPECT_EQ(column->IsCaseSensitive(), 1);
  EXPECT_EQ(column->GetSearchable(), 3);
  // The type name, both literals, the local name, case sensitivity and searchability were all
  // read, yet the catalog was searched once. The length of 12 in the last lookup shows that the
  // search used the field as it is now.
  EXPECT_EQ(catalog.Lookups, 1) << "the type-information index is cached";
  EXPECT_EQ(catalog.LastLookup, (std::vector<int>{SQL_VARCHAR, 0, 12}));
}

TEST_F(ODBCDescriptors, FixedPrecScaleOfResultColumns) {
  TODBCDescriptors* ird = NewDescriptors(Kind::dtIRD);
  ird->SetCount(1);
  auto* column = ird->GetRecordAs<TIRDesc>(1);
  for (TDataType type : {dtFloat, dtBCD, dtFMTBCD, dtPackedDecimal, dtPackedDecimal2, dtInt32}) {
    for (bool fixed : {false, true}) {
      auto field = Field(type, 10);
      field->Fixed = fixed;
      column->SetField(field.get());
      // The field's Fixed flag counts only for the floating and decimal types. For dtInt32 the
      // answer is SQL_FALSE even when the flag is set.
      EXPECT_EQ(column->IsFixedPrecScale(), fixed && type != dtInt32 ? SQL_TRUE : SQL_FALSE) << type;
      column->SetField(nullptr);
    }
  }
}

TEST_F(ODBCDescriptors, BookmarkRecordAnswersConstants) {
  TODBCDescriptors* ird = NewDescriptors(Kind::dtIRD);
  ird->EnsureBookmarkRecord();
  auto* bookmark = dynamic_cast<TIBookmarkDesc*>(ird->GetBookmarkRecord());
  ASSERT_NE(bookmark, nullptr);
  // There is no field behind this record, so every getter below has to answer without one. The
  // four sizes agree: the bookmark is 8 bytes of binary data.
  EXPECT_EQ(bookmark->GetField(), nullptr);
  EXPECT_EQ(bookmark->GetConciseType(), SQL_BINARY);
  EXPECT_EQ(bookmark->GetType(), SQL_BINARY);
  EXPECT_EQ(bookmark->GetLength(), 8);
  EXPECT_EQ(bookmark->GetOctetLength(), 8);
  EXPECT_EQ(bookmark->GetDisplaySize(), 8);
  EXPECT_EQ(bookmark->GetColumnLength(), 8);
  EXPECT_EQ(bookmark->GetName(), "");
  EXPECT_EQ(bookmark->GetLabel(), "");
  EXPECT_EQ(bookmark->GetTableName(), "");
  EXPECT_EQ(bookmark->GetTypeName(), "");
  EXPECT_EQ(bookmark->IsUnnamed(), SQL_UNNAMED);
  EXPECT_EQ(bookmark->GetNullable(), SQL_NO_NULLS);
  EXPECT_EQ(bookmark->GetUpdatable(), SQL_ATTR_READONLY);
  EXPECT_EQ(bookmark->GetSearchable(), SQL_PRED_NONE);
  EXPECT_FALSE(bookmark->IsSigned());
  ird->EnsureBookmarkRecord();
  EXPECT_EQ(ird->GetBookmarkRecord(), bookmark) << "created once";
  // The pointer held in the test is dead after this call and is not used again. A second
  // EnsureBookmarkRecord would have to make a new record.
  ird->FreeBookmarkRecord();
  EXPECT_EQ(ird->GetBookmarkRecord(), nullptr);
  TODBCDescriptors* ard = NewDescriptors(Kind::dtARD);
  ard->EnsureBookmarkRecord();
  EXPECT_NE(dynamic_cast<TAppDesc*>(ard->GetBookmarkRecord()), nullptr);
}

TEST_F(ODBCDescriptors, ExplicitDescriptorsThroughTheEntryPoints) {
  SQLHDESC handle = nullptr;
  ASSERT_EQ(ODBC_Api::SQLAllocHandle(SQL_HANDLE_DESC, Connection->GetHandle(), &handle), SQL_SUCCESS);
  // The handle is an untyped pointer to a TODBCObject, so it must first be cast back to exactly
  // that class. Only then can dynamic_cast find the descriptor class in it.
  auto* explicitDescriptor = dynamic_cast<TODBCDescriptors*>(static_cast<TODBCObject*>(handle));
  ASSERT_NE(explicitDescriptor, nullptr);
  EXPECT_EQ(explicitDescriptor->GetKind(), Kind::dtCustom);
  EXPECT_EQ(explicitDescriptor->GetAllocType(), SQL_DESC_ALLOC_USER);
  EXPECT_EQ(explicitDescriptor->GetOwner(), Connection);
  EXPECT_EQ(explicitDescriptor->GetCount(), 0);

  // Statements of the connection let go of it before it is freed.
  auto* statement = new TDetachingStatement(Connection);
  auto* implicit = Connection->CreateDescriptors(Kind::dtARD, nullptr).release();
  // The connection tells its statements before the descriptor is destroyed, so none of them keeps
  // a pointer to it. The comparison below uses only the old address.
  EXPECT_EQ(ODBC_Api::SQLFreeHandle(SQL_HANDLE_DESC, handle), SQL_SUCCESS);
  EXPECT_EQ(statement->Detached, (std::vector<TODBCDescriptorsBase*>{explicitDescriptor}));
  // Freeing the same handle again must be answered without touching the freed object, hence
  // SQL_INVALID_HANDLE. The implicit descriptor below gives SQL_ERROR instead: its handle is
  // valid, but the application may not free it.
  EXPECT_EQ(ODBC_Api::SQLFreeHandle(SQL_HANDLE_DESC, handle), SQL_INVALID_HANDLE);
  // An implicit descriptor is refused and detaches nobody when its owner frees it.
  EXPECT_EQ(ODBC_Api::SQLFreeHandle(SQL_HANDLE_DESC, implicit->GetHandle()), SQL_ERROR);
  TODBCObject::Free(implicit);
  // Still one entry, so freeing the implicit descriptor directly told no statement. Only explicit
  // descriptors can be shared by statements and need that step.
  EXPECT_EQ(statement->Detached.size(), 1u);
}

TEST_F(ODBCDescriptors, ResultColumnTableNamesSplitTheFullName) {
  // A separate connection, because the current catalog and schema fill the parts that a table name
  // leaves out. The fixture's own connection doesn't have these fixed answers.
  TODBCConnection* connection = TODBCConnection::New<TCurrentNamesConnection>(Environment.get()).release();
  TODBCDescriptors* ird = TODBCDescriptors::New<TODBCDescriptors>(connection, Kind::dtIRD).release();
  ird->SetCount(1);
  auto* column = ird->GetRecordAs<TIRDesc>(1);
  TJWTablesInfo tables;
  // Full names are read from the right: the last part is the table, then schema, then catalog.
  // Quotes are removed and may enclose a blank. A missing part comes from the connection, so S2.T2
  // takes only its catalog from there, and "T1" takes both.
  const struct {
    const char* FullName;
    const char* Table;
    const char* Schema;
    const char* Catalog;
  } cases[] = {{"CAT.S.\"My Table\"", "My Table", "S", "CAT"},
               {"\"T1\"", "T1", "PUBLIC", "employee.fdb"},
               {"S2.T2", "T2", "S2", "employee.fdb"}};
  for (const auto& c : cases) {
    TJWFieldDesc field(TJWDataClass::Instance());
    field.SetDataType(dtInt32);
    TJWTableInfo* table = tables.Add();
    table->SetTableName(c.FullName);
    field.TableInfo = table;
    field.Nullable = false;
    column->SetField(&field);
    EXPECT_EQ(column->GetTableName(), c.Table) << c.FullName;
    EXPECT_EQ(column->GetBaseTableName(), c.Table) << c.FullName;
    EXPECT_EQ(column->GetSchemaName(), c.Schema) << c.FullName;
    EXPECT_EQ(column->GetCatalogName(), c.Catalog) << c.FullName;
    EXPECT_EQ(column->GetNullable(), SQL_NO_NULLS);
    // The name is asked for again without a new SetField, so it must be worked out from the field
    // on each call and not kept from the checks above.
    field.TableInfo = nullptr;
    EXPECT_EQ(column->GetCatalogName(), "") << "without table information";
    column->SetField(nullptr);
  }
}

TEST_F(ODBCDescriptors, TypesWithPrecisionAndScale) {
  // Every type with a scale also has a precision. The integer SQL types (4, 5, -5, -6) have a
  // precision but no scale, and of the intervals from 101 to 113 only the four that end in seconds
  // are listed. SQL_C_SLONG is absent, which is why its default precision above is 0.
  const std::set<int> precision = {2, 3, 6, 7, 8, 99, 10, 11, 92, 93, 106, 110, 112, 113, 4, 5, -5, -6};
  const std::set<int> scale = {2, 3, 6, 7, 8, 99};
  for (int code = -1200; code <= 300; ++code) {
    const auto type = static_cast<SQLSMALLINT>(code);
    EXPECT_EQ(TODBCDescriptor::HasPrecision(type), precision.count(code) != 0) << code;
    EXPECT_EQ(TODBCDescriptor::HasScale(type), scale.count(code) != 0) << code;
  }
}

}  // namespace
