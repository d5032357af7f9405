// Tests of the Firebird record set against the test server: descriptors of
// every Firebird 3 column type, large results with blobs and NULLs compared
// value by value with what the server generated, block boundaries, trimming,
// statement life (open, close, reopen, refetch, fetch-all) and the record
// slots of exact numbers and Boolean domains.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "FirebirdTestServer.h"
#include "ZQNTestUtil.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnectionString.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNRecordSet.h"
#include "memdata/MemDataUtils.h"
#include "rtl/DateTime.h"

namespace {

using FirebirdTestConnection::Execute;
using FirebirdTestConnection::ExecuteIgnoringErrors;

// Fixture that gives each test its own connection and owns the record sets the test creates, so
// that they can be released in a fixed order.
class ZQNRecordSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Connection = FirebirdTestConnection::Open();
  }
  void TearDown() override {
    // The record sets were given pointers to the connection and its transaction, so they go first,
    // then the open transaction is committed, and only then is the connection destroyed.
    RecordSets.clear();
    if (Connection && Connection->GetGDSInternalTransaction().GetInTransaction())
      Connection->GetGDSInternalTransaction().Commit();
    Connection.reset();
  }

  // Returns a record set that is not yet open, so the caller can set properties before Open. The
  // reference stays valid when RecordSets grows, because the vector moves the owning pointers and
  // not the objects. A null connection means the fixture's own.
  TGDSRecordSet& Query(const std::string& sql, TGDSConnection* connection = nullptr) {
    std::unique_ptr<TGDSRecordSet> rs = TJWRecordSet::New<TGDSRecordSet>();
    TGDSConnection* c = connection ? connection : Connection.get();
    rs->SetConnection(c);
    // Statements run in the connection's internal transaction, the same one that TearDown commits
    // for the fixture's connection.
    rs->SetTransaction(&c->GetGDSInternalTransaction());
    rs->SetSQL(sql);
    RecordSets.push_back(std::move(rs));
    return *RecordSets.back();
  }

  // Every row of an open record set as variants.
  static std::vector<std::vector<Variant>> Rows(TGDSRecordSet& rs) {
    // Rewinds first, so it can be called again on a record set that has already been read, and
    // leaves it at the end.
    std::vector<std::vector<Variant>> rows;
    MemDataUtils::TRecBuf buffer(rs);
    rs.SetToBegin();
    for (;;) {
      rs.GetNextRecord(buffer.Get());
      // The end is known only after a read has been tried, so EOF is checked before the buffer is
      // used; an empty result gives no rows.
      if (rs.GetEOF()) break;
      std::vector<Variant> row(static_cast<std::size_t>(rs.Fields->GetCount()));
      for (int i = 0; i < rs.Fields->GetCount(); ++i)
        rs.GetFieldAsVariant(rs.Fields->GetItem(i), buffer.Get(), row[static_cast<std::size_t>(i)]);
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // The cast gives access to the Firebird-specific members such as DBType and DomainName; it
  // yields null for a descriptor of another class.
  TZQNFieldDesc* Field(TGDSRecordSet& rs, int i) { return dynamic_cast<TZQNFieldDesc*>(rs.Fields->GetItem(i)); }

  std::unique_ptr<TGDSConnection> Connection;
  // Declared after Connection, so it would also be destroyed before it if TearDown had not emptied
  // it.
  std::vector<std::unique_ptr<TGDSRecordSet>> RecordSets;
};

// ---- Describing ----

struct TDescribeCase {
  const char* Column;
  TDataType DataType;
  TDataType SubDataType;
  // Bytes for the string columns, as in CHAR(10) with 4 bytes per character giving 40; the date,
  // time, blob and Boolean columns have 0.
  int Length;
  int Scale;
  // The column's server type, which survives the choice of DataType: NUMERIC(9,0) is read as
  // dtInt32 but stays zqnNumeric here.
  TDataType DBType;
  bool Fixed;
};

// One table with a column of each type is described and compared with the expected descriptors,
// entry i of the table standing for column i. No row is inserted, since describing needs none.
TEST_F(ZQNRecordSetTest, DescribesEveryFirebird3TypeIntoFieldDescriptors) {
  // The table may not exist yet, so a failed DROP is ignored; the same pattern lets the other
  // tests run again on a used database.
  ExecuteIgnoringErrors(*Connection, "DROP TABLE RS_TYPES");
  Execute(*Connection,
          "CREATE TABLE RS_TYPES (C_SMALL SMALLINT, C_INT INTEGER NOT NULL, C_BIG BIGINT, C_FLOAT FLOAT, "
          "C_DOUBLE DOUBLE PRECISION, C_N4 NUMERIC(4,0), C_N9 NUMERIC(9,0), C_N18 NUMERIC(18,0), "
          "C_N152 NUMERIC(15,2), C_D92 DECIMAL(9,2), C_DATE DATE, C_TIME TIME, C_TS TIMESTAMP, C_CHAR CHAR(10), "
          "C_VC VARCHAR(20), C_VC300 VARCHAR(300), C_BLOB BLOB, C_TEXT BLOB SUB_TYPE TEXT, C_BOOL BOOLEAN, "
          "C_BIN CHAR(8) CHARACTER SET OCTETS, C_VBIN VARCHAR(8) CHARACTER SET OCTETS)");
  // T.* gives the 21 declared columns, and the row key, named separately, becomes the 22nd.
  TGDSRecordSet& rs = Query("SELECT T.*, RDB$DB_KEY FROM RS_TYPES T");
  // With long strings off, the 1200-byte VARCHAR(300) turns into a dtMemo with dtString as its
  // subtype, while the 80-byte VARCHAR(20) stays dtString.
  rs.SetProp(JWProps::prLongStrings, Variant(false));
  rs.Open();
  const TDescribeCase cases[] = {
      {"C_SMALL", dtInt16, 0, 5, 0, zqnSmallInt, false},
      {"C_INT", dtInt32, 0, 10, 0, zqnInteger, false},
      {"C_BIG", dtInt64, 0, 20, 0, zqnBigInt, false},
      {"C_FLOAT", dtFloat, dtSingle, 7, 0, zqnFloat, false},
      {"C_DOUBLE", dtFloat, dtFloat, 20, 0, zqnDouble, false},
      {"C_N4", dtInt16, 0, 5, 0, zqnNumeric, false},
      {"C_N9", dtInt32, 0, 10, 0, zqnNumeric, false},
      {"C_N18", dtInt64, 0, 20, 0, zqnNumeric, false},
      {"C_N152", dtFloat, 0, 20, 2, zqnNumeric, false},
      {"C_D92", dtFloat, 0, 20, 2, zqnDecimal, false},
      {"C_DATE", dtDate, 0, 0, 0, zqnDate, false},
      // Times carry the server's four fraction digits (1/10,000 s).
      {"C_TIME", dtTime, 0, 0, 4, zqnTime, false},
      {"C_TS", dtDateTime, 0, 0, 4, zqnTimeStamp, false},
      {"C_CHAR", dtString, dtFixedString, 40, 0, zqnChar, true},
      {"C_VC", dtString, 0, 80, 0, zqnVarchar, false},
      {"C_VC300", dtMemo, dtString, 1200, 0, zqnVarchar, false},
      {"C_BLOB", dtBlob, 0, 0, 0, zqnBlob, false},
      {"C_TEXT", dtBlob, 0, 0, 4, zqnText, false},
      {"C_BOOL", dtBool, 0, 0, 0, zqnBoolean, false},
      {"C_BIN", dtBytes, 0, 8, 0, zqnBinary, true},
      {"C_VBIN", dtVarBytes, 0, 8, 0, zqnVarbinary, false},
  };
  // Stops the test here on a wrong count, before the loop and the later checks index the fields.
  ASSERT_EQ(rs.Fields->GetCount(), 22);
  // Covers only the declared columns; the row key at index 21 has no table entry and is checked at
  // the end.
  for (int i = 0; i < 21; ++i) {
    const TDescribeCase& c = cases[i];
    TZQNFieldDesc* f = Field(rs, i);
    SCOPED_TRACE(c.Column);
    EXPECT_EQ(f->Name, c.Column);
    EXPECT_EQ(f->DataType(), c.DataType);
    EXPECT_EQ(f->SubDataType(), c.SubDataType);
    EXPECT_EQ(f->Length, c.Length);
    EXPECT_EQ(f->Scale, c.Scale);
    EXPECT_EQ(f->DBType, c.DBType);
    EXPECT_EQ(f->Fixed, c.Fixed);
    // FieldNo counts from 1 and ActualFieldNo from 0.
    EXPECT_EQ(f->FieldNo, i + 1);
    EXPECT_EQ(f->ActualFieldNo, i);
    EXPECT_EQ(f->GetTableName(), "RS_TYPES");
    EXPECT_FALSE(f->ReadOnly);
  }
  // Character lengths: bytes as the server counts them (UTF8 database),
  // DBLength in characters.
  EXPECT_EQ(Field(rs, 13)->DBLength, 10);
  EXPECT_EQ(Field(rs, 14)->DBLength, 20);
  // Bytes per character: 10 characters times 4 make the Length of 40 expected above.
  EXPECT_EQ(Field(rs, 13)->CharLength, 4);
  // Required follows NOT NULL, which only C_INT (index 1) declares.
  EXPECT_TRUE(Field(rs, 1)->Required);
  EXPECT_FALSE(Field(rs, 0)->Required);
  // The row key is a fixed run of bytes marked by its own subtype; it can't be written, and it
  // isn't Required even though it is no ordinary nullable column.
  TZQNFieldDesc* key = Field(rs, 21);
  EXPECT_EQ(key->Name, "RDB$DB_KEY");
  EXPECT_EQ(key->DataType(), dtBytes);
  EXPECT_EQ(key->SubDataType(), dtDbKey);
  EXPECT_TRUE(key->ReadOnly);
  EXPECT_TRUE(key->Fixed);
  EXPECT_FALSE(key->Required);
  rs.Close();
}

// A 300-character VARCHAR is opened under three option pairs. The options decide only how it is
// stored in the record, so its value must read back as abc each time.
TEST_F(ZQNRecordSetTest, LongAndFlatStringOptionsPickTheStringKind) {
  struct TCase {
    bool LongStrings, FlatBuffers;
    TDataType Expected;
  } cases[] = {{false, true, dtMemo}, {true, false, dtExtString}, {true, true, dtString}};
  for (const TCase& c : cases) {
    TGDSRecordSet& rs = Query("SELECT CAST('abc' AS VARCHAR(300)) FROM RDB$DATABASE");
    rs.SetProp(JWProps::prLongStrings, Variant(c.LongStrings));
    rs.SetProp(JWProps::prFlatBuffers, Variant(c.FlatBuffers));
    rs.Open();
    EXPECT_EQ(rs.Fields->GetItem(0)->DataType(), c.Expected);
    EXPECT_EQ(VarToStr(Rows(rs).at(0).at(0)), "abc");
    rs.Close();
  }
}

TEST_F(ZQNRecordSetTest, BcdOptionDeliversScaledNumbersAsInt64) {
  // Set before Open, because the kind of each field is chosen when the statement is described.
  Connection->NumericsAsBCD = true;
  TGDSRecordSet& rs = Query("SELECT CAST(1234.56 AS NUMERIC(15,2)) FROM RDB$DATABASE");
  rs.Open();
  TZQNFieldDesc* f = Field(rs, 0);
  EXPECT_EQ(f->DataType(), dtBCD);
  EXPECT_EQ(f->Scale, 2);
  EXPECT_EQ(f->Length, 19);
  EXPECT_EQ(f->DBLength, 19);
  EXPECT_EQ(rs.GetOutSQLDA()->Vars(0).GetSQLType(), ZQNSQLType::SQL_INT64);
  // The value is asked for with four decimal places although the column has two: 1234.56 travels
  // as the integer 12345600, and the field's own Scale stays 2.
  EXPECT_EQ(rs.GetOutSQLDA()->Vars(0).GetSQLScale(), -4);
  EXPECT_EQ(VarToStr(Rows(rs).at(0).at(0)), "1234.56");
  rs.Close();
}

// Exact numbers without scale take an integer kind at least as wide as
// their storage, so a 9-digit NUMERIC (INTEGER storage) or an 18-digit one
// (BIGINT storage) is read whole.
TEST_F(ZQNRecordSetTest, ExactNumbersWithoutScaleKeepEveryDigit) {
  // A double holds each whole number only up to 2^53, about 9.0e15, so the 18-digit value would
  // lose its last digits if it were read as floating point.
  TGDSRecordSet& rs = Query(
      "SELECT CAST(1234 AS NUMERIC(4,0)), CAST(123456789 AS NUMERIC(9,0)), CAST(-123456789012345678 AS "
      "NUMERIC(18,0)), CAST(99999 AS DECIMAL(5,0)) FROM RDB$DATABASE");
  rs.Open();
  std::vector<Variant> row = Rows(rs).at(0);
  EXPECT_EQ(VarToStr(row[0]), "1234");
  EXPECT_EQ(VarToStr(row[1]), "123456789");
  EXPECT_EQ(VarToStr(row[2]), "-123456789012345678");
  EXPECT_EQ(VarToStr(row[3]), "99999");
  // Five digits can pass the 16-bit limit of 32767, as 99999 does, so the column needs the 32-bit
  // kind.
  EXPECT_EQ(rs.Fields->GetItem(3)->DataType(), dtInt32);
  rs.Close();
}

TEST_F(ZQNRecordSetTest, IntegerColumnsOfBooleanDomainsBecome16BitBooleans) {
  // The table is dropped before the domains because the server refuses to drop a domain that a
  // column still uses.
  ExecuteIgnoringErrors(*Connection, "DROP TABLE RS_BOOLDOM");
  ExecuteIgnoringErrors(*Connection, "DROP DOMAIN D_BOOLEAN_INT");
  ExecuteIgnoringErrors(*Connection, "DROP DOMAIN D_BOOLEAN_BIG");
  Execute(*Connection, "CREATE DOMAIN D_BOOLEAN_INT AS INTEGER");
  Execute(*Connection, "CREATE DOMAIN D_BOOLEAN_BIG AS BIGINT");
  Execute(*Connection, "CREATE TABLE RS_BOOLDOM (ID INTEGER, B1 D_BOOLEAN_INT, B2 D_BOOLEAN_BIG)");
  Execute(*Connection, "INSERT INTO RS_BOOLDOM VALUES (1, 1, 0)");
  // 70000000000 doesn't fit into 32 bits, so B2 is True here only if the 64-bit value is turned
  // into a Boolean, not read as a narrower integer.
  Execute(*Connection, "INSERT INTO RS_BOOLDOM VALUES (2, 0, 70000000000)");
  TGDSRecordSet& rs = Query("SELECT ID, B1, B2 FROM RS_BOOLDOM ORDER BY ID");
  rs.SetProp(ZQNRecordSetProps::prDomainNames, Variant(true));
  rs.SetProp(ZQNRecordSetProps::prBooleanDomainFields, Variant(true));
  rs.Open();
  // ID is a plain INTEGER without a domain and must keep its integer kind even with the option on.
  EXPECT_EQ(Field(rs, 0)->DataType(), dtInt32);
  for (int i : {1, 2}) {
    EXPECT_EQ(Field(rs, i)->DataType(), dtBool);
    // The record slot is two bytes wide, although the server's columns take 4 and 8 bytes.
    EXPECT_EQ(Field(rs, i)->Size, 2);
  }
  EXPECT_EQ(Field(rs, 2)->DomainName, "D_BOOLEAN_BIG");
  auto rows = Rows(rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0][1].AsBoolean());
  EXPECT_FALSE(rows[0][2].AsBoolean());
  EXPECT_FALSE(rows[1][1].AsBoolean());
  EXPECT_TRUE(rows[1][2].AsBoolean());
  rs.Close();
}

TEST_F(ZQNRecordSetTest, ComputedColumnsAreReadOnlyUnlessAliased) {
  ExecuteIgnoringErrors(*Connection, "DROP TABLE RS_COMPUTED");
  Execute(*Connection, "CREATE TABLE RS_COMPUTED (A INTEGER, B COMPUTED BY (A * 2))");
  // B is selected twice, once under its own name and once as B2, to show that the alias changes
  // whether KeepReadOnly is set.
  TGDSRecordSet& rs = Query("SELECT A, B, B AS B2 FROM RS_COMPUTED");
  rs.SetProp(JWProps::prDetectReadOnly, Variant(true));
  rs.Open();
  EXPECT_FALSE(Field(rs, 0)->ReadOnly);
  EXPECT_TRUE(Field(rs, 1)->ReadOnly);
  EXPECT_TRUE(Field(rs, 1)->KeepReadOnly);
  EXPECT_FALSE(Field(rs, 2)->KeepReadOnly);
  rs.Close();
}

TEST_F(ZQNRecordSetTest, TablesAndAliasesComeFromTheServer) {
  // The condition 1 = 0 returns no rows, as only the descriptors matter. Each field must point to
  // its own table, and the two tables must be listed once each.
  TGDSRecordSet& rs =
      Query("SELECT R.RDB$RELATION_NAME, F.RDB$FIELD_NAME FROM RDB$RELATIONS R JOIN RDB$RELATION_FIELDS F ON "
            "F.RDB$RELATION_NAME = R.RDB$RELATION_NAME WHERE 1 = 0");
  rs.Open();
  EXPECT_EQ(Field(rs, 0)->TableInfo->TableName(), "RDB$RELATIONS");
  EXPECT_EQ(Field(rs, 0)->TableInfo->TableAlias(), "R");
  EXPECT_EQ(Field(rs, 1)->TableInfo->TableAlias(), "F");
  EXPECT_EQ(rs.GetTablesInfo().GetCount(), 2);
  rs.Close();
}

// ---- Fetching ----

TEST_F(ZQNRecordSetTest, BlocksOf25RowsEndWithTheCursorFetched) {
  // The recursive query makes the numbers 1 to 60 on the server without needing a table.
  TGDSRecordSet& rs = Query(
      "WITH RECURSIVE N (I) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT I + 1 FROM N WHERE I < 60) "
      "SELECT I FROM N");
  rs.Open();
  // Open alone fetches nothing; the first GetNextRecord brings in the first block.
  EXPECT_EQ(rs.GetRecordCount(), 0);
  MemDataUtils::TRecBuf buffer(rs);
  std::vector<int> counts;
  int seen = 0;
  for (;;) {
    rs.GetNextRecord(buffer.Get());
    if (rs.GetEOF()) break;
    Variant v;
    rs.GetFieldAsVariant(rs.Fields->GetItem(0), buffer.Get(), v);
    EXPECT_EQ(v.AsInteger(), ++seen);
    // Notes the record count only when it changes, so the list shows the size after each block:
    // 25, 50, and then 60 after a short block of 10.
    if (counts.empty() || counts.back() != rs.GetRecordCount()) counts.push_back(rs.GetRecordCount());
  }
  EXPECT_EQ(counts, (std::vector<int>{25, 50, 60}));
  EXPECT_EQ(rs.GetGDSCommand()->GetCursorState(), csFetched);
  rs.Close();
}

// A local sort order (property 17) orders all 60 rows, those still on the
// server after the first block of 25 included, and the order holds when
// the record set is read backwards; clearing it gives the server's order.
TEST_F(ZQNRecordSetTest, LocalSortOrdersTheWholeResult) {
  // 7 and 60 share no factor, so K takes each value from 0 to 59 exactly once and the order has no
  // ties. The two largest keys, 59 and 58, belong to rows 17 and 34, so sorting just the first
  // block of 25 would give a wrong second row.
  TGDSRecordSet& rs = Query(
      "WITH RECURSIVE N (I) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT I + 1 FROM N WHERE I < 60) "
      "SELECT I, MOD(I * 7, 60) AS K FROM N");
  rs.SetProp(JWProps::prIndexFieldNames, Variant("K DESC"));
  rs.Open();
  std::vector<int> keys;
  for (const auto& row : Rows(rs)) keys.push_back(row[1].AsInteger());
  ASSERT_EQ(keys.size(), 60u);
  // Read from the back the keys must ascend, which means that they descend from the front.
  EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
  MemDataUtils::TRecBuf buffer(rs);
  // From the end, one step back lands on the last row of the sorted order, not on the last row the
  // server sent.
  rs.SetToEnd();
  rs.GetPriorRecord(buffer.Get());
  Variant last;
  rs.GetFieldAsVariant(rs.Fields->GetItem(1), buffer.Get(), last);
  EXPECT_EQ(last.AsInteger(), keys.back());
  rs.SetProp(JWProps::prIndexFieldNames, Variant(""));
  int expected = 0;
  for (const auto& row : Rows(rs)) EXPECT_EQ(row[0].AsInteger(), ++expected);
  EXPECT_EQ(expected, 60);
  rs.Close();
}

TEST_F(ZQNRecordSetTest, ValuesOfEachKindReadBack) {
  // One row with a literal of each kind, so each conversion from the client's format to a variant
  // is checked without a table.
  TGDSRecordSet& rs = Query(
      "SELECT CAST(1.5 AS FLOAT), TRUE, FALSE, CAST(NULL AS BOOLEAN), CAST('ab' AS CHAR(5)), "
      "CAST('xyz' AS VARCHAR(10)), DATE '2024-02-29', TIME '13:14:15.1230', TIMESTAMP '1850-03-04 05:06:07.8900', "
      "CAST(x'0102FF' AS VARCHAR(8) CHARACTER SET OCTETS), CAST(12.3456 AS NUMERIC(18,4)) FROM RDB$DATABASE");
  rs.Open();
  std::vector<Variant> row = Rows(rs).at(0);
  EXPECT_DOUBLE_EQ(row[0].AsDouble(), 1.5);
  EXPECT_TRUE(row[1].AsBoolean());
  EXPECT_FALSE(row[2].AsBoolean());
  EXPECT_TRUE(row[3].IsNull());
  // CHAR(5) comes back padded to its declared length, because trimming was not asked for.
  EXPECT_EQ(VarToStr(row[4]), "ab   ");
  EXPECT_EQ(VarToStr(row[5]), "xyz");
  EXPECT_DOUBLE_EQ(row[6].AsDouble(), EncodeDate(2024, 2, 29));
  EXPECT_NEAR(row[7].AsDouble(), EncodeTime(13, 14, 15, 123), 1e-9);
  // Date-times are counted in days from a zero day at the end of 1899. For an earlier date the day
  // number is negative and the time of day is subtracted from it, not added. The tolerance of 1e-8
  // days is just under a millisecond.
  EXPECT_NEAR(row[8].AsDouble(), EncodeDate(1850, 3, 4) - EncodeTime(5, 6, 7, 890), 1e-8);
  TBytes bytes = row[9].AsBytes();
  EXPECT_EQ(bytes, (TBytes{1, 2, 0xFF}));
  EXPECT_DOUBLE_EQ(row[10].AsDouble(), 12.3456);
  // A VARCHAR kept in the record: the client's length word, then a zero byte.
  MemDataUtils::TRecBuf buffer(rs);
  // Rows left the record set at its end, so it is rewound to load the row once more.
  rs.SetToBegin();
  rs.GetNextRecord(buffer.Get());
  TFieldDesc* vc = rs.Fields->GetItem(5);
  const std::uint8_t* rec = MemDataUtils::Bytes(buffer.Get());
  EXPECT_EQ(MemDataUtils::Load<std::uint16_t>(rec + vc->Offset), 3);
  // The text begins at DataOffset and not at Offset, where the length word is; the zero byte
  // follows its three characters.
  EXPECT_EQ(rec[vc->DataOffset + 3], 0);
  TFieldDesc* vb = rs.Fields->GetItem(9);
  // The OCTETS column has the same length word, holding the 3 bytes stored and not the declared 8.
  EXPECT_EQ(MemDataUtils::Load<std::uint16_t>(rec + vb->Offset), 3);
  rs.Close();
}

// Trimming is checked in both directions on a short column and on one kept as dtExtString, which
// flat buffers being off brings about for the 40-character column.
TEST_F(ZQNRecordSetTest, FixedCharTrimming) {
  for (bool trim : {true, false}) {
    TGDSRecordSet& rs = Query("SELECT CAST('ab' AS CHAR(5)), CAST('ab' AS CHAR(40)) FROM RDB$DATABASE");
    rs.SetProp(JWProps::prFlatBuffers, Variant(false));
    rs.SetTrimFixedChar(trim);
    rs.Open();
    EXPECT_EQ(rs.Fields->GetItem(1)->DataType(), dtExtString);
    std::vector<Variant> row = Rows(rs).at(0);
    EXPECT_EQ(VarToStr(row[0]), trim ? "ab" : "ab   ");
    // Untrimmed, the two letters are followed by 38 blanks to fill the 40 characters.
    EXPECT_EQ(VarToStr(row[1]), trim ? std::string("ab") : "ab" + std::string(38, ' '));
    rs.Close();
  }
}

TEST_F(ZQNRecordSetTest, NotNullColumnsReadAsNotNull) {
  ExecuteIgnoringErrors(*Connection, "DROP TABLE RS_NN");
  Execute(*Connection, "CREATE TABLE RS_NN (A INTEGER NOT NULL, B INTEGER)");
  // A zero in the NOT NULL column next to a real NULL shows that the two are not confused.
  Execute(*Connection, "INSERT INTO RS_NN VALUES (0, NULL)");
  TGDSRecordSet& rs = Query("SELECT A, B FROM RS_NN");
  rs.Open();
  std::vector<Variant> row = Rows(rs).at(0);
  EXPECT_FALSE(row[0].IsNull());
  EXPECT_EQ(row[0].AsInteger(), 0);
  EXPECT_TRUE(row[1].IsNull());
  rs.Close();
}

TEST_F(ZQNRecordSetTest, UnicodeConnectionReadsUtf16) {
  // Make returns a connection that is not yet connected, so that the Unicode and character-set
  // options can be set before Connect.
  std::unique_ptr<TGDSConnection> c = FirebirdTestConnection::Make();
  c->SetProp(ZQNProps::prUseUnicode, Variant(true));
  c->SetProp(ZQNProps::prCharset, Variant(std::string("UTF8")));
  c->Connect("");
  // Three characters of three bytes each, and one beyond the basic plane.
  TGDSRecordSet& rs = Query(
      "SELECT CAST(_UTF8 '\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC' AS VARCHAR(3) CHARACTER SET UTF8), "
      "CAST(_UTF8 'a\xF0\x9F\x98\x80' AS CHAR(4) CHARACTER SET UTF8) FROM RDB$DATABASE",
      c.get());
  rs.Open();
  TZQNFieldDesc* f = Field(rs, 0);
  EXPECT_EQ(f->DataType(), dtWideString);
  EXPECT_EQ(f->DBLength, 3);
  TZQNFieldDesc* fixed = Field(rs, 1);
  EXPECT_EQ(fixed->SubDataType(), dtFixedWideString);
  // Four characters of up to four UTF-8 bytes each make 16, while DBLength counts the characters.
  EXPECT_EQ(fixed->Length, 16);
  EXPECT_EQ(fixed->DBLength, 4);
  MemDataUtils::TRecBuf buffer(rs);
  rs.SetToBegin();
  rs.GetNextRecord(buffer.Get());
  // The length word counts UTF-16 units: the text takes 9 bytes in UTF-8 but 3 units here.
  EXPECT_EQ(MemDataUtils::Load<std::uint16_t>(MemDataUtils::Bytes(buffer.Get()) + f->Offset), 3);
  Variant v;
  rs.GetFieldAsVariant(f, buffer.Get(), v);
  EXPECT_EQ(v.AsWideString(), u"\u20AC\u20AC\u20AC");
  rs.GetFieldAsVariant(fixed, buffer.Get(), v);
  // U+1F600 takes two UTF-16 units, so with the letter a the text is 3 units long; the rest of the
  // CHAR(4) value is padding and is cut off before comparing.
  EXPECT_EQ(v.AsWideString().substr(0, 3), u"a\U0001F600");
  rs.Close();
  // This connection dies at the end of the test, ahead of TearDown, so the record sets that point
  // to it must go first and its transaction is ended here.
  RecordSets.clear();
  c->GetGDSInternalTransaction().Commit();
}

// 100,000 rows of five kinds with NULLs and blobs, generated on the server
// by formula and compared value by value; once kept in memory (fetch-all),
// once forward-only.
class ZQNRecordSetLargeTest : public ZQNRecordSetTest {
 protected:
  static constexpr int RowCount = 100000;
  static void CreateData(TGDSConnection& c) {
    // Makes the table once per test process, as both large tests read the same rows.
    static bool created = false;
    if (created) return;
    created = true;
    ExecuteIgnoringErrors(c, "DROP TABLE RS_LARGE");
    Execute(c, "CREATE TABLE RS_LARGE (ID INTEGER NOT NULL, NAME VARCHAR(40), D DOUBLE PRECISION, TS TIMESTAMP, "
               "NUM NUMERIC(18,4), B BLOB SUB_TYPE BINARY)");
    // The loop runs inside one server-side block, sparing a call per row. Each multiple of 1000
    // gets a 70,000-byte blob, each other multiple of 30 gets two bytes, and the remaining rows
    // get NULL; multiples of 7, 11 and 13 have NULL in NAME, D and NUM. Check repeats these rules
    // and must change along with them.
    Execute(c, "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(RowCount) +
                   ") DO BEGIN INSERT INTO RS_LARGE VALUES (:I, IIF(MOD(:I, 7) = 0, NULL, 'Name ' || :I), "
                   "IIF(MOD(:I, 11) = 0, NULL, :I * 0.5e0), DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 00:00:00'), "
                   "IIF(MOD(:I, 13) = 0, NULL, CAST(:I AS BIGINT) * 12345 / 10000.0000), "
                   "IIF(MOD(:I, 1000) = 0, CAST(LPAD('', 30000, 'blob' || :I) AS BLOB SUB_TYPE BINARY) || LPAD('', 30000, "
                   "'blob' || :I) || LPAD('', 10000, 'blob' || :I), IIF(MOD(:I, 30) = 0, x'00FF', NULL))); "
                   "I = I + 1; END END");
  }
  // Three pieces of the repeated unit: 30000, 30000 and 10000 bytes.
  static std::string BlobText(int i) {
    // Each piece starts the unit afresh, as LPAD does on the server. For row 10000 the unit is 9
    // bytes long, so a 30000-byte piece ends in blo and the next begins with blob10000 again.
    const std::string unit = "blob" + std::to_string(i);
    std::string s;
    while (s.size() < 30000) s += unit;
    const std::string piece = s.substr(0, 30000);
    return piece + piece + piece.substr(0, 10000);
  }
  // Compares one row with the formulas of CreateData. A failed ASSERT only leaves this helper, so
  // callers must test HasFatalFailure to stop their own loop.
  void Check(const std::vector<Variant>& row, int i) {
    ASSERT_EQ(row[0].AsInteger(), i);
    if (i % 7 == 0)
      ASSERT_TRUE(row[1].IsNull()) << i;
    else
      ASSERT_EQ(VarToStr(row[1]), "Name " + std::to_string(i));
    if (i % 11 == 0)
      ASSERT_TRUE(row[2].IsNull()) << i;
    else
      ASSERT_EQ(row[2].AsDouble(), i * 0.5);
    // Each row is one second later than the row before, and 1e-9 days is less than a tenth of a
    // millisecond.
    ASSERT_NEAR(row[3].AsDouble(), EncodeDate(2020, 1, 1) + i / 86400.0, 1e-9) << i;
    if (i % 13 == 0) {
      ASSERT_TRUE(row[4].IsNull()) << i;
    } else {
      // The expected text is built from integers to avoid rounding. Row 1 gives 12345, hence
      // 1.2345; row 30 gives 370350, hence 37 and 350, which is padded to 0350 and stripped to
      // 37.035.
      const std::int64_t scaled = static_cast<std::int64_t>(i) * 12345;
      const std::string expected = std::to_string(scaled / 10000) + "." + [&] {
        std::string f = std::to_string(scaled % 10000);
        f = std::string(4 - f.size(), '0') + f;
        while (!f.empty() && f.back() == '0') f.pop_back();
        return f;
      }();
      std::string got = VarToStr(row[4]);
      // A value without a fraction has no decimal point: row 2000 gives 24690000 and the text
      // 2469.
      if (scaled % 10000 == 0) ASSERT_EQ(got, std::to_string(scaled / 10000)) << i;
      else ASSERT_EQ(got, expected) << i;
    }
    // The test for 1000 comes before the one for 30, as in CreateData, because a row such as 3000
    // meets both.
    if (i % 1000 == 0)
      ASSERT_EQ(row[5].AsString(), BlobText(i)) << i;
    else if (i % 30 == 0)
      ASSERT_EQ(row[5].AsString(), std::string("\x00\xFF", 2)) << i;
    else
      ASSERT_TRUE(row[5].IsNull()) << i;
  }
};

TEST_F(ZQNRecordSetLargeTest, FetchAllComparesEveryValue) {
  CreateData(*Connection);
  TGDSRecordSet& rs = Query("SELECT ID, NAME, D, TS, NUM, B FROM RS_LARGE ORDER BY ID");
  // The option belongs to the connection and is set before Open, so NUM is described as dtBCD.
  Connection->NumericsAsBCD = true;
  rs.SetProp(JWProps::prFetchAll, Variant(true));
  rs.SetProp(JWProps::prFetchRows, Variant(500));
  rs.Open();
  // With fetch-all on, the whole result is in memory as soon as Open returns, before a row is
  // read.
  EXPECT_EQ(rs.GetRecordCount(), RowCount);
  EXPECT_EQ(rs.Fields->GetItem(4)->DataType(), dtBCD);
  auto rows = Rows(rs);
  ASSERT_EQ(static_cast<int>(rows.size()), RowCount);
  for (int i = 1; i <= RowCount; ++i) {
    Check(rows[static_cast<std::size_t>(i - 1)], i);
    // Ends the test at the first wrong row, which keeps one fault from being reported up to
    // 100,000 times.
    if (HasFatalFailure()) return;
  }
  rs.Close();
}

TEST_F(ZQNRecordSetLargeTest, ForwardOnlyFetchKeepsOneBlock) {
  CreateData(*Connection);
  TGDSRecordSet& rs = Query("SELECT ID, NAME, D, TS, NUM, B FROM RS_LARGE ORDER BY ID");
  Connection->NumericsAsFMTBCD = true;
  rs.SetProp(JWProps::prUniDirectional, Variant(true));
  rs.SetProp(JWProps::prFetchRows, Variant(1000));
  rs.Open();
  EXPECT_EQ(rs.Fields->GetItem(4)->DataType(), dtFMTBCD);
  // Rows are read straight from the cursor here, since the Rows helper rewinds first and would
  // gather the whole result.
  MemDataUtils::TRecBuf buffer(rs);
  std::vector<Variant> row(6);
  int i = 0;
  for (;;) {
    rs.GetNextRecord(buffer.Get());
    if (rs.GetEOF()) break;
    ++i;
    for (int k = 0; k < 6; ++k) rs.GetFieldAsVariant(rs.Fields->GetItem(k), buffer.Get(), row[static_cast<std::size_t>(k)]);
    Check(row, i);
    if (HasFatalFailure()) return;
    // Walks the list of blocks after each row: a forward-only record set must hold just the
    // current block, however many rows have passed.
    int blocks = 0;
    for (PBlockHeader b = rs.GetBlockManager().FirstBlock; b; b = b->Next) ++blocks;
    ASSERT_EQ(blocks, 1);
  }
  EXPECT_EQ(i, RowCount);
  rs.Close();
}

// ---- Statement life ----

TEST_F(ZQNRecordSetTest, OpeningAnInsertExecutesItAndReportsNoRows) {
  ExecuteIgnoringErrors(*Connection, "DROP TABLE RS_INS");
  Execute(*Connection, "CREATE TABLE RS_INS (A INTEGER)");
  TGDSRecordSet& rs = Query("INSERT INTO RS_INS VALUES (1)");
  // Open raises an error because there are no rows to deliver, yet the INSERT has run by then;
  // after the commit the count of 1 proves that it ran exactly once.
  EXPECT_EQ(MessageOf([&] { rs.Open(); }), ZQNRecordSetConsts::SNotRows);
  Connection->GetGDSInternalTransaction().Commit();
  EXPECT_EQ(FirebirdTestConnection::Scalar(*Connection, "SELECT COUNT(*) FROM RS_INS"), "1");
}

TEST_F(ZQNRecordSetTest, ExecCommandKeepsSelectsPreparedAndUnpreparesStatements) {
  ExecuteIgnoringErrors(*Connection, "DROP TABLE RS_EXEC");
  Execute(*Connection, "CREATE TABLE RS_EXEC (A INTEGER)");
  TGDSRecordSet& select = Query("SELECT A FROM RS_EXEC");
  // Executing a query this way leaves an open cursor and a prepared command, while the UPDATE
  // below is unprepared as soon as it is done and its command type is reset.
  select.ExecCommand();
  EXPECT_EQ(select.GetCommand()->CommandType, ctCursor);
  EXPECT_TRUE(select.GetGDSCommand()->GetPrepared());
  TGDSRecordSet& update = Query("UPDATE RS_EXEC SET A = 1");
  update.ExecCommand();
  EXPECT_FALSE(update.GetGDSCommand()->GetPrepared());
  EXPECT_EQ(update.GetCommand()->CommandType, ctUnknown);
}

TEST_F(ZQNRecordSetTest, CloseReopenRefetchAndFetchAllToEnd) {
  TGDSRecordSet& rs = Query(
      "WITH RECURSIVE N (I) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT I + 1 FROM N WHERE I < 100) "
      "SELECT I FROM N");
  // Prepared once ahead of the loop, so that the rounds show Close keeping the statement prepared
  // for the next Open.
  rs.Prepare();
  for (int round = 0; round < 3; ++round) {
    rs.Open();
    MemDataUtils::TRecBuf buffer(rs);
    rs.GetNextRecord(buffer.Get());
    Variant v;
    rs.GetFieldAsVariant(rs.Fields->GetItem(0), buffer.Get(), v);
    EXPECT_EQ(v.AsInteger(), 1);
    // Fetches the remaining rows. 100 is a multiple of the block size of 25, so the cursor has to
    // be recognised as fetched even though its last block is full.
    rs.SetToEnd();
    EXPECT_EQ(rs.GetRecordCount(), 100);
    EXPECT_EQ(rs.GetGDSCommand()->GetCursorState(), csFetched);
    // Only the middle round reopens while the record set is open; the Close that follows then has
    // to end the reopened cursor.
    if (round == 1)
      rs.Reopen();
    rs.Close();
  }
  EXPECT_TRUE(rs.Prepared);
  rs.Unprepare();
}

TEST_F(ZQNRecordSetTest, ClosingInAnEndedTransactionDoesNotCallTheClient) {
  TGDSRecordSet& rs = Query("SELECT 1 FROM RDB$DATABASE");
  rs.Open();
  // Ends the transaction under an open cursor, so the Close that follows has to cope with a cursor
  // that is already gone.
  Connection->GetGDSInternalTransaction().Commit();
  EXPECT_NO_THROW(rs.Close());
}

TEST_F(ZQNRecordSetTest, PropertiesAndCachedServerFacts) {
  TGDSRecordSet& rs = Query("SELECT 1 FROM RDB$DATABASE");
  Variant v;
  rs.GetProp(ZQNRecordSetProps::prCursorName, v);
  EXPECT_EQ(v.AsString(), rs.GetGDSCommand()->GetCursorName());
  // Auto-close is off and blocks hold 25 rows unless set otherwise.
  EXPECT_FALSE(rs.AutoCloseCursor());
  rs.SetProp(ZQNRecordSetProps::prAutoClose, Variant(true));
  EXPECT_TRUE(rs.AutoCloseCursor());
  EXPECT_EQ(rs.GetFetchRows(), 25);
  rs.Open();
  rs.SetToEnd();
  rs.Close();
  // Both facts are read while connected, so that the record set can answer the same after the
  // connection is closed.
  const bool firebird = rs.IsFirebirdServer();
  const int major = rs.GetMajorServerVersion();
  EXPECT_TRUE(firebird);
  EXPECT_GE(major, 3);
  rs.Disconnect();
  // The transaction is committed before the connection is closed; TearDown then finds none left to
  // commit.
  Connection->GetGDSInternalTransaction().Commit();
  Connection->Disconnect();
  EXPECT_EQ(rs.IsFirebirdServer(), firebird);
  EXPECT_EQ(rs.GetMajorServerVersion(), major);
}

}  // namespace
