// Tests of the provider-neutral metadata: kinds, restrictions, dispatch,
// result columns and the helpers for catalog queries (restriction values in
// string literals).
#include <gtest/gtest.h>

#include "TestProvider.h"
#include "access/JWMetaData.h"

namespace {

// Implements the tables kind only, and keeps what the dispatcher passed on. Other kinds that need
// a provider end in the base class.
class TTestMetaData : public TJWMetaData {
 public:
  std::string LastKind;
  TJWStrings LastRestrictions;

 protected:
  std::unique_ptr<TJWRecordSet> CreateRecordSet() override { return TJWRecordSet::New<TTableRecordSet>(); }
  // Returns a plain pointer. ResultData keeps the ownership, so callers must not delete the
  // result.
  TData* GetTables(const TJWStrings& restrictions) override {
    LastKind = "tables";
    LastRestrictions = restrictions;
    // The fields are defined before the result is opened.
    CreateTablesFields();
    OpenResult();
    return ResultData.get();
  }
};

// Every row of a result, columns joined by '|'.
std::vector<std::string> Rows(TData& data) {
  std::vector<std::string> rows;
  // A single record buffer is reused for each row and released after the loop, so the values are
  // turned into text before the next fetch.
  void* buf = data.AllocRecBuf();
  data.SetToBegin();
  // The end is known only after a fetch has run past the last row. Hence one fetch before the
  // first test, and an empty result gives no rows.
  for (data.GetNextRecord(buf); !data.GetEOF(); data.GetNextRecord(buf)) {
    std::string row;
    for (int i = 0; i < data.Fields->GetCount(); ++i) {
      Variant v;
      data.GetFieldAsVariant(data.Fields->GetItem(i), buf, v);
      // Null is written as "<null>" so that it differs from an empty string in the comparisons.
      row += (i ? "|" : "") + (v.IsNull() ? std::string("<null>") : v.AsString());
    }
    rows.push_back(row);
  }
  TData::FreeRecBuf(buf);
  return rows;
}

}  // namespace

TEST(JWMetaData, KindsInOrder) {
  auto md = TJWMetaData::New<TTestMetaData>();
  // An empty kind name asks for the list of kinds itself.
  TData* result = md->GetMetaData(nullptr, nullptr, "", {});
  EXPECT_EQ(Rows(*result), (std::vector<std::string>{"MetaDataKinds", "Restrictions", "Tables", "Columns", "Procedures",
                                                      "ProcedureParameters", "Indexes", "IndexColumns", "Constraints",
                                                      "ConstraintColumns"}));
  EXPECT_EQ(result->Fields->GetItem(0)->Name, "METADATA_NAME");
  EXPECT_EQ(result->Fields->GetItem(0)->Size, 53);
  EXPECT_EQ(result->Fields->GetItem(0)->Length, 50);
}

TEST(JWMetaData, KindNamesAreTrimmedAndLowerCased) {
  auto md = TJWMetaData::New<TTestMetaData>();
  TData* result = md->GetMetaData(nullptr, nullptr, " Tables ", {"TABLE_NAME=X"});
  EXPECT_EQ(md->LastKind, "tables");
  EXPECT_EQ(md->LastRestrictions, (TJWStrings{"TABLE_NAME=X"}));
  ASSERT_EQ(result->Fields->GetCount(), 4);
  EXPECT_EQ(result->Fields->GetItem(3)->Name, "TABLE_TYPE");
  // FieldNo counts from 1, while GetItem counts from 0.
  EXPECT_EQ(result->Fields->GetItem(3)->FieldNo, 4);
  EXPECT_EQ(MessageOf<Exception>([&] { md->GetMetaData(nullptr, nullptr, "sequences", {}); }),
            "Unsupported metadata kind");
  EXPECT_EQ(MessageOf<Exception>([&] { md->GetMetaData(nullptr, nullptr, "Users", {}); }),
            "Unsupported metadata kind");
  // "columns" is a known kind, so it is dispatched, but TTestMetaData does not override its
  // method. That gives EAbstractError rather than the message for unknown kinds.
  EXPECT_THROW(md->GetMetaData(nullptr, nullptr, "columns", {}), EAbstractError);
}

TEST(JWMetaData, RestrictionsReadTheAdvertisedName) {
  auto md = TJWMetaData::New<TTestMetaData>();
  // The restrictions kind advertises METADATA_NAME, and that is what it reads.
  EXPECT_EQ(Rows(*md->GetMetaData(nullptr, nullptr, "restrictions", {})).front(), "Restrictions|METADATA_NAME");
  // When one kind is asked for, its name comes back in lower case, as normalised from the
  // restriction. The unfiltered list below keeps the mixed-case names.
  const std::vector<std::string> columns{"columns|TABLE_CATALOG", "columns|TABLE_SCHEMA", "columns|TABLE_NAME",
                                         "columns|COLUMN_NAME"};
  EXPECT_EQ(Rows(*md->GetMetaData(nullptr, nullptr, "restrictions", {"METADATA_NAME=COLUMNS"})), columns);
  // METAINFO_NAME is accepted as a second name for the same restriction, and the blank before the
  // value is trimmed.
  EXPECT_EQ(Rows(*md->GetMetaData(nullptr, nullptr, "restrictions", {"METAINFO_NAME= Columns"})), columns);
  const std::vector<std::string> all = Rows(*md->GetMetaData(nullptr, nullptr, "restrictions", {}));
  // The sum is 35 rows, one term for each kind that has restrictions. The first term is the single
  // row of the restrictions kind itself.
  EXPECT_EQ(all.size(), 1u + 4 + 4 + 4 + 4 + 4 + 4 + 5 + 5);
  EXPECT_EQ(all[1], "Tables|TABLE_CATALOG");
  EXPECT_EQ(all.back(), "ConstraintColumns|COLUMN_NAME");
}

TEST(JWMetaData, AddWhereWritesValuesAsStringLiterals) {
  auto md = TJWMetaData::New<TTestMetaData>();
  // Where is the condition built so far, and Expected is the whole condition after the call. An
  // unquoted value is first put in upper case, then its apostrophes are doubled: O'Brien becomes
  // O'BRIEN and then 'O''BRIEN'. A value in double quotes loses them and keeps its case.
  struct TCase {
    const char* Where;
    const char* Value;
    bool AddIfNull;
    const char* Expected;
  };
  // The dialect of the test record set keeps unquoted names in upper case.
  const TCase cases[] = {
      {"", "orders", false, "TABLE_NAME = 'ORDERS'"},
      {"", "\"My Table\"", false, "TABLE_NAME = 'My Table'"},
      {"", "MY TABLE", false, "TABLE_NAME = 'MY TABLE'"},
      {"", "O'Brien", false, "TABLE_NAME = 'O''BRIEN'"},
      {"", "\"It's\"", false, "TABLE_NAME = 'It''s'"},
      {"", "x' OR '1'='1", false, "TABLE_NAME = 'X'' OR ''1''=''1'"},
      {"A = 1", "", true, "A = 1 AND TABLE_NAME IS NULL"},
      {"", "", true, "TABLE_NAME IS NULL"},
      {"A = 1", "", false, "A = 1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    // AddWhere extends the string in place, so each case needs its own copy. AND is written only
    // when the string already holds a condition; an empty value adds IS NULL or nothing, depending
    // on AddIfNull.
    std::string where = c.Where;
    md->AddWhere(where, "TABLE_NAME", c.Value, c.AddIfNull);
    EXPECT_EQ(where, c.Expected);
  }
}

TEST(JWMetaData, ParseTypesAndCommaLists) {
  std::vector<bool> flags;
  // An empty type list means no filter, so each flag is set.
  TJWMetaData::ParseTypes(flags, "", {"TABLE", "VIEW", "SYSTEM TABLE"});
  EXPECT_EQ(flags, (std::vector<bool>{true, true, true}));
  // Flags follow the order of the known names, not of the request. "view" sets index 1 and "table"
  // index 0, while SYSTEM TABLE is not asked for and its flag from the previous call is dropped.
  TJWMetaData::ParseTypes(flags, " view ,  table", {"TABLE", "VIEW", "SYSTEM TABLE"});
  EXPECT_EQ(flags, (std::vector<bool>{true, true, false}));
  std::vector<std::string> list;
  // Items are trimmed, put in upper case and sorted, and empty ones are dropped, so " b, a ,,"
  // gives A and B.
  TJWMetaData::ParseCommaList(" b, a ,,", list);
  EXPECT_EQ(list, (std::vector<std::string>{"A", "B"}));
  // If nothing but blanks and commas is given, the result is one empty string rather than an empty
  // list, so callers cannot test for "no items" with empty().
  TJWMetaData::ParseCommaList(" , ", list);
  EXPECT_EQ(list, (std::vector<std::string>{""}));
}
