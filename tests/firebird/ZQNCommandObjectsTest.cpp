// Tests of blob and array parameters of the Firebird command against the
// test server: values stored through TGDSCommand input parameters (the
// command stores a blob or puts an array slice before the execute and passes
// the ID) and read back through RETURNING output parameters, and checked
// independently by the server's own functions (lengths, bytes at segment
// boundaries, array elements). Covers UTF-8 text blobs with 4-byte
// characters in 8-bit and UTF-16 form, binary blobs of several MB with
// segments of 65535 bytes and around it, empty and NULL blobs, INTEGER,
// VARCHAR, two-dimensional DOUBLE PRECISION and NUMERIC arrays with negative
// values, NULL arrays, and the connection's array objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "ZQNServerFixtures.h"
#include "ZQNTestUtil.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNTransaction.h"

namespace {

using namespace FirebirdTestConnection;

class ZQNCommandObjectsTest : public TZQNUnicodeConnectionTest {
 protected:
  ZQNCommandObjectsTest() : TZQNUnicodeConnectionTest("BX_OBJ_") {}

  void TearDown() override {
    if (!Connection) return;
    TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
    if (tr.GetActive()) tr.Rollback();
    ExecuteIgnoringErrors(*Connection, "DROP TABLE " + Table);
  }

  void CreateTable(const std::string& columns) {
    Execute(*Connection, "CREATE TABLE " + Table + " (ID INTEGER NOT NULL PRIMARY KEY, " + columns + ")");
  }

  TGDSTransaction& Tr() {
    TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
    if (!tr.GetActive()) tr.StartTransaction();
    return tr;
  }

  // INSERT of row id with the value parameter V into column, RETURNING the
  // column; the key parameter is set, V is left to the caller.
  std::unique_ptr<TGDSCommand> NewCommand(const std::string& sql) {
    auto command = std::make_unique<TGDSCommand>();
    command->SetConnection(Connection.get());
    command->SetTransaction(&Tr());
    command->SetSQL(sql);
    return command;
  }

  std::unique_ptr<TGDSCommand> NewInsert(const std::string& column, int id) {
    auto command = NewCommand("INSERT INTO " + Table + " (ID, " + column + ") VALUES (:ID, :V) RETURNING " + column);
    command->GetParams().Items(0)->SetDataType(dtInt32);
    command->GetParams().Items(0)->SetValue(Variant(id));
    return command;
  }

  std::string Where(int id) const { return " FROM " + Table + " WHERE ID = " + std::to_string(id); }
  // "null" or "value": how the server sees column of row id.
  std::string NullState(const std::string& column, int id) {
    return Scalar(*Connection, "SELECT CASE WHEN " + column + " IS NULL THEN 'null' ELSE 'value' END" + Where(id));
  }
};

// ---- Blobs ----

// Bytes that repeat with no short period, so a lost, doubled or shifted
// segment cannot go unnoticed.
TBytes Pattern(std::size_t size) {
  TBytes bytes(size);
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<Byte>(x >> 24);
  }
  return bytes;
}

// Segments the blob's local pieces make when stored in segments of at most
// limit bytes: their number and the largest.
void ExpectedSegments(TZQNBlob& blob, std::int32_t& count, std::int32_t& largest) {
  const std::int64_t limit = std::min<std::int64_t>(blob.GetPieceSize(), TZQNBlob::MaxSegmentSize);
  count = 0;
  largest = 0;
  for (PPieceHeader piece = blob.GetFirstPiece(); piece; piece = piece->Next) {
    count += static_cast<std::int32_t>((piece->Used + limit - 1) / limit);
    largest = static_cast<std::int32_t>(std::max<std::int64_t>(largest, std::min(piece->Used, limit)));
  }
}

TEST_F(ZQNCommandObjectsTest, BinaryBlobsRoundTripByteExact) {
  CreateTable("B BLOB SUB_TYPE BINARY");
  struct TCase {
    std::size_t Size;
    std::int32_t PieceSize;  // the local piece size decides the segment length
  } cases[] = {
      {0, TJWBlobData::DefaultPieceSize},  // empty, not NULL
      {1, 65535},
      {65534, 65535},
      {65535, 65535},
      {65536, 65535},
      {65536, 65536},
      {65537, TJWBlobData::DefaultPieceSize},
      {131071, 70000},
      {3 * 1024 * 1024 + 7, TJWBlobData::DefaultPieceSize},
      {5 * 1024 * 1024 + 1, 1000000},
  };
  int id = 0;
  for (const TCase& c : cases) {
    ++id;
    SCOPED_TRACE("size " + std::to_string(c.Size) + ", pieces of " + std::to_string(c.PieceSize));
    const TBytes content = Pattern(c.Size);
    auto insert = NewInsert("B", id);
    TParamDesc* param = insert->GetParams().ParamByName("V");
    param->SetDataType(dtBlob);
    param->CreateObject();
    auto* blob = dynamic_cast<TZQNBlob*>(param->GetObject());
    ASSERT_NE(blob, nullptr);
    blob->GetData()->PieceSize = c.PieceSize;
    blob->SetAsBytes(content);
    param->SetNull(false);
    std::int32_t segments = 0, largest = 0;
    ExpectedSegments(*blob, segments, largest);
    insert->Execute();
    EXPECT_TRUE(blob->HasID());

    TParamDesc* out = insert->GetParams().ParamByName("RET_B");
    ASSERT_FALSE(out->GetNull());
    auto* back = dynamic_cast<TZQNBlob*>(out->GetObject());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetSize(), static_cast<std::int64_t>(c.Size));
    EXPECT_TRUE(back->GetAsBytes() == content);
    // The server kept the segments as sent: none cut at 16 bits.
    back->EnsureBlobInfo();
    EXPECT_EQ(back->GetTotalLength(), static_cast<std::int64_t>(c.Size));
    EXPECT_EQ(back->GetSegmentCount(), segments);
    EXPECT_EQ(back->GetMaxSegment(), largest);
    back->CloseBlob();
    Commit();

    // The server's own reading: the length and the bytes around the
    // segment boundaries.
    EXPECT_EQ(Scalar(*Connection, "SELECT OCTET_LENGTH(B)" + Where(id)), std::to_string(c.Size));
    for (std::size_t position : {std::size_t{1}, std::size_t{65534}, std::size_t{65535}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{70001}, c.Size}) {
      if (position == 0 || position > c.Size) continue;
      SCOPED_TRACE("byte " + std::to_string(position));
      EXPECT_EQ(Scalar(*Connection, "SELECT ASCII_VAL(CAST(SUBSTRING(B FROM " + std::to_string(position) +
                                        " FOR 1) AS CHAR(1) CHARACTER SET OCTETS))" + Where(id)),
                std::to_string(content[position - 1]));
    }
  }
}

TEST_F(ZQNCommandObjectsTest, BlobStreamingAndCacheOptions) {
  CreateTable("B BLOB SUB_TYPE BINARY");
  const TBytes content = Pattern(200003);
  const struct {
    bool Streaming;
    bool Cache;
  } cases[] = {{true, true}, {true, false}, {false, false}};
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    SCOPED_TRACE(std::string(c.Streaming ? "stream" : "segmented") + (c.Cache ? ", cached" : ", direct"));
    auto insert = NewInsert("B", id);
    insert->SetProp(ZQNCommandProps::prBlobStreaming, Variant(c.Streaming));
    insert->SetProp(ZQNCommandProps::prBlobCache, Variant(c.Cache));
    TParamDesc* param = insert->GetParams().ParamByName("V");
    param->SetDataType(dtBlob);
    param->CreateObject();
    auto* blob = dynamic_cast<TZQNBlob*>(param->GetObject());
    blob->SetAsBytes(content);
    param->SetNull(false);
    insert->Execute();
    EXPECT_EQ(blob->GetStreamed(), c.Streaming);
    auto* back = dynamic_cast<TZQNBlob*>(insert->GetParams().ParamByName("RET_B")->GetObject());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetStreamed(), c.Streaming);
    // A direct blob reads from the server when asked.
    if (!c.Cache) {
      EXPECT_EQ(back->GetServerLength(), static_cast<std::int64_t>(content.size()));
      EXPECT_EQ(back->GetData()->GetSize(), 0);
    }
    TBytes read(content.size());
    EXPECT_EQ(back->Read(0, static_cast<std::int64_t>(read.size()), read.data()), static_cast<std::int64_t>(read.size()));
    EXPECT_TRUE(read == content);
    back->CloseBlob();
    Commit();
    EXPECT_EQ(Scalar(*Connection, "SELECT OCTET_LENGTH(B)" + Where(id)), std::to_string(content.size()));
    EXPECT_EQ(Scalar(*Connection, "SELECT ASCII_VAL(CAST(SUBSTRING(B FROM 200003 FOR 1) AS CHAR(1) CHARACTER SET "
                                  "OCTETS))" + Where(id)),
              std::to_string(content.back()));
  }
}

TEST_F(ZQNCommandObjectsTest, NullBlobs) {
  CreateTable("B BLOB SUB_TYPE BINARY, T BLOB SUB_TYPE TEXT CHARACTER SET UTF8");
  // 1: no blob object; 2: a blob object with content, the parameter NULL.
  for (int id = 1; id <= 2; ++id) {
    SCOPED_TRACE(id);
    auto insert = NewInsert("B", id);
    TParamDesc* param = insert->GetParams().ParamByName("V");
    param->SetDataType(dtBlob);
    if (id == 2) {
      param->CreateObject();
      dynamic_cast<TZQNBlob*>(param->GetObject())->SetAsBytes(Pattern(10));
    }
    param->SetNull(true);
    insert->Execute();
    if (id == 2) {
      EXPECT_FALSE(dynamic_cast<TZQNBlob*>(param->GetObject())->HasID());
    }
    EXPECT_TRUE(insert->GetParams().ParamByName("RET_B")->GetNull());
    Commit();
    EXPECT_EQ(NullState("B", id), "null");
  }
  // A text blob parameter that holds no blob object is refused by name.
  auto insert = NewInsert("T", 3);
  TParamDesc* param = insert->GetParams().ParamByName("V");
  param->SetDataType(dtMemo);
  param->SetValue(Variant(std::string("plain text")));
  EXPECT_EQ(MessageOf([&] { insert->Execute(); }), "Parameter V holds no blob object");
}

// Text of 4-byte characters and smaller ones: "a", U+00E9, U+20AC, U+1F600
// and U+1D11E, 5 code points, 14 bytes of UTF-8, 7 UTF-16 units.
const char kUnitUtf8[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF0\x9D\x84\x9E";
const char16_t kUnitUtf16[] = u"a\u00E9\u20AC\U0001F600\U0001D11E";

TEST_F(ZQNCommandObjectsTest, Utf8TextBlobsWithFourByteCharacters) {
  CreateTable("T BLOB SUB_TYPE TEXT CHARACTER SET UTF8");
  // Text blobs are described as memos (UTF-16 ones with Use Unicode).
  Connection->SetProp(ZQNProps::prEnableMemos, Variant(true));
  // 8-bit memo holding UTF-8: 6000 units, 84000 bytes, segments of 65502.
  std::string utf8;
  for (int i = 0; i < 6000; ++i) utf8 += kUnitUtf8;
  {
    auto insert = NewInsert("T", 1);
    TParamDesc* param = insert->GetParams().ParamByName("V");
    param->SetDataType(dtMemo);
    param->CreateObject();
    dynamic_cast<TZQNBlob*>(param->GetObject())->SetAsString(utf8);
    param->SetNull(false);
    insert->Execute();
    auto* back = dynamic_cast<TZQNBlob*>(insert->GetParams().ParamByName("RET_T")->GetObject());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetAsString(), utf8);
    Commit();
  }
  // UTF-16 memo: 21830 "a" put the high surrogate of U+1F600 last in the
  // first chunk of 21834 units that the blob encodes into one segment; the
  // pair must arrive whole.
  WideString wide(21830, u'a');
  for (int i = 0; i < 20000; ++i) wide += kUnitUtf16;
  {
    auto insert = NewInsert("T", 2);
    TParamDesc* param = insert->GetParams().ParamByName("V");
    param->SetDataType(dtWideMemo);
    param->CreateObject();
    auto* blob = dynamic_cast<TZQNBlob*>(param->GetObject());
    ASSERT_TRUE(blob->IsUnicode());
    blob->SetAsWideString(wide);
    param->SetNull(false);
    insert->Execute();
    TParamDesc* out = insert->GetParams().ParamByName("RET_T");
    EXPECT_EQ(out->GetDataType(), dtWideMemo);
    auto* back = dynamic_cast<TZQNBlob*>(out->GetObject());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->GetAsWideString() == wide);
    Commit();
  }
  // The server counts characters and bytes and finds every character in
  // place.
  const struct {
    int Id;
    const char* CharLength;
    const char* OctetLength;
    const char* Position;  // of the first U+1F600
  } checks[] = {{1, "30000", "84000", "4"}, {2, "121830", "301830", "21834"}};
  for (const auto& c : checks) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(Scalar(*Connection, "SELECT CHAR_LENGTH(T)" + Where(c.Id)), c.CharLength);
    EXPECT_EQ(Scalar(*Connection, "SELECT OCTET_LENGTH(T)" + Where(c.Id)), c.OctetLength);
    EXPECT_EQ(Scalar(*Connection, "SELECT POSITION('\xF0\x9F\x98\x80' IN T)" + Where(c.Id)), c.Position);
    EXPECT_EQ(Scalar(*Connection, "SELECT CASE WHEN SUBSTRING(T FROM " + std::string(c.Position) +
                                      " FOR 2) = '\xF0\x9F\x98\x80\xF0\x9D\x84\x9E' THEN 'ok' ELSE 'differs' END" +
                                      Where(c.Id)),
              "ok");
  }
  // Empty text: stored as an empty blob, not as NULL.
  auto insert = NewInsert("T", 3);
  TParamDesc* param = insert->GetParams().ParamByName("V");
  param->SetDataType(dtWideMemo);
  param->CreateObject();
  param->SetNull(false);
  insert->Execute();
  TParamDesc* out = insert->GetParams().ParamByName("RET_T");
  ASSERT_FALSE(out->GetNull());
  EXPECT_EQ(dynamic_cast<TZQNBlob*>(out->GetObject())->GetSize(), 0);
  Commit();
  EXPECT_EQ(Scalar(*Connection, "SELECT COALESCE(CHAR_LENGTH(T), -1)" + Where(3)), "0");
}

// ---- Arrays ----

TEST_F(ZQNCommandObjectsTest, ConnectionCreatesArrayObjects) {
  const RefPtr<TSharedObject> object = Connection->CreateObject(dtArray, nullptr);
  auto* array = dynamic_cast<TCustomZQNArray*>(object.Get());
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->GetDbHandle(), Connection->GetDatabaseHandle());
  EXPECT_TRUE(array->GetIsNull());
  EXPECT_EQ(MessageOf([&] { Connection->CreateObject(dtBlob, nullptr); }), "Invalid object type");
}

TEST_F(ZQNCommandObjectsTest, ArraysRoundTrip) {
  CreateTable(
      "AI INTEGER[1:5], AV VARCHAR(10)[0:2] CHARACTER SET UTF8, AD DOUBLE PRECISION[1:2, 1:3], "
      "AN NUMERIC(9,2)[1:3]");
  const struct TCase {
    const char* Column;
    const char* Text;                                   // given to the array
    const char* ReadBack;                               // text form of the RETURNING array
    std::vector<std::pair<const char*, const char*>> Elements;  // server's element expressions and values
  } cases[] = {
      {"AI", "(1; -2; 2147483647; -2147483648; 0)", "(1; -2; 2147483647; -2147483648; 0)",
       {{"AI[1]", "1"}, {"AI[2]", "-2"}, {"AI[3]", "2147483647"}, {"AI[4]", "-2147483648"}, {"AI[5]", "0"}}},
      {"AV", "('abc'; ''; 'h\xC3\xA9llo w\xC3\xB6rl')", "('abc'; ''; 'h\xC3\xA9llo w\xC3\xB6rl')",
       {{"AV[0]", "abc"}, {"CHAR_LENGTH(AV[1])", "0"}, {"AV[2]", "h\xC3\xA9llo w\xC3\xB6rl"}}},
      {"AD", "((1.5; -2.25; 3), (-4e10; 5.125; -0.5))", "((1.5; -2.25; 3), (-40000000000; 5.125; -0.5))",
       {{"CAST(AD[1,2] AS NUMERIC(18,4))", "-2.2500"},
        {"CAST(AD[2,1] AS NUMERIC(18,4))", "-40000000000.0000"},
        {"CAST(AD[2,3] AS NUMERIC(18,4))", "-0.5000"}}},
      {"AN", "(-1.23; -0.05; -9999999.99)", "(-1.23; -0.05; -9999999.99)",
       {{"AN[1]", "-1.23"}, {"AN[2]", "-0.05"}, {"AN[3]", "-9999999.99"}}},
  };
  int id = 0;
  for (const TCase& c : cases) {
    ++id;
    SCOPED_TRACE(c.Column);
    RefPtr<TSharedObject> object = Connection->CreateObject(dtArray, nullptr);
    auto* array = dynamic_cast<TCustomZQNArray*>(object.Get());
    ASSERT_NE(array, nullptr);
    array->SetTransaction(&Tr());
    array->SetTableName(Table);
    array->SetColumnName(c.Column);
    array->LookupBounds();
    array->SetCached(true);
    array->SetAsString(c.Text);

    auto insert = NewInsert(c.Column, id);
    TParamDesc* param = insert->GetParams().ParamByName("V");
    param->SetDataType(dtArray);
    param->SetItemObject(0, array);
    object.Reset();  // the parameter holds its own reference
    param->SetNull(false);
    insert->Execute();
    // The command put the slice and passed the new array's ID.
    EXPECT_FALSE(array->GetModified());
    EXPECT_NE(array->GetID().gds_quad_high | array->GetID().gds_quad_low, 0u);

    TParamDesc* out = insert->GetParams().ParamByName("RET_" + std::string(c.Column));
    EXPECT_EQ(out->GetDataType(), dtArray);
    ASSERT_FALSE(out->GetNull());
    auto* back = dynamic_cast<TCustomZQNArray*>(out->GetObject());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->GetCached());
    EXPECT_EQ(back->GetTableName(), Table);
    EXPECT_EQ(back->GetAsString(), c.ReadBack);
    Commit();
    for (const auto& element : c.Elements) {
      SCOPED_TRACE(element.first);
      EXPECT_EQ(Scalar(*Connection, std::string("SELECT ") + element.first + Where(id)), element.second);
    }
  }
  // Elements as values: a NUMERIC array reads doubles.
  auto select = NewCommand("UPDATE " + Table + " SET ID = ID WHERE ID = 4 RETURNING AN");
  select->Execute();
  auto* numeric = dynamic_cast<TCustomZQNArray*>(select->GetParams().ParamByName("RET_AN")->GetObject());
  ASSERT_NE(numeric, nullptr);
  EXPECT_DOUBLE_EQ(numeric->GetItemAsVariant({1}).AsDouble(), -1.23);
  EXPECT_DOUBLE_EQ(numeric->GetItemAsVariant({3}).AsDouble(), -9999999.99);
  Commit();
}

TEST_F(ZQNCommandObjectsTest, ArrayParameterIsWrittenAnewOnEachExecute) {
  CreateTable("AI INTEGER[1:5]");
  auto insert = NewCommand("INSERT INTO " + Table + " (ID, AI) VALUES (:ID, :V)");
  insert->Prepare();
  TParamDesc* key = insert->GetParams().ParamByName("ID");
  key->SetDataType(dtInt32);
  TParamDesc* param = insert->GetParams().ParamByName("V");
  param->SetDataType(dtArray);
  param->CreateObject();
  auto* array = dynamic_cast<TCustomZQNArray*>(param->GetObject());
  ASSERT_NE(array, nullptr);
  array->SetConnection(Connection.get());
  array->SetTransaction(&Tr());
  array->SetTableName(Table);
  array->SetColumnName("AI");
  array->LookupBounds();
  array->SetCached(true);
  param->SetNull(false);
  // One prepared statement, one array object, three rows of their own.
  const char* texts[] = {"(1; 2; 3; 4; 5)", "(-1; -2; -3; -4; -5)", "(0; 0; 0; 0; -7)"};
  for (int id = 1; id <= 3; ++id) {
    array->SetAsString(texts[id - 1]);
    key->SetValue(Variant(id));
    insert->Execute();
  }
  // A NULL array: the object stays, the parameter is NULL.
  param->SetNull(true);
  key->SetValue(Variant(4));
  insert->Execute();
  insert->Unprepare();
  Commit();
  EXPECT_EQ(Scalar(*Connection, "SELECT AI[5]" + Where(1)), "5");
  EXPECT_EQ(Scalar(*Connection, "SELECT AI[2]" + Where(2)), "-2");
  EXPECT_EQ(Scalar(*Connection, "SELECT AI[5]" + Where(3)), "-7");
  EXPECT_EQ(NullState("AI", 4), "null");
}

TEST_F(ZQNCommandObjectsTest, NullArrays) {
  CreateTable("AI INTEGER[1:5]");
  auto insert = NewInsert("AI", 1);
  TParamDesc* param = insert->GetParams().ParamByName("V");
  param->SetDataType(dtArray);
  param->SetNull(true);
  insert->Execute();
  EXPECT_TRUE(insert->GetParams().ParamByName("RET_AI")->GetNull());
  Commit();
  EXPECT_EQ(NullState("AI", 1), "null");
  // A non-NULL array parameter that holds no array object is refused by name.
  auto second = NewInsert("AI", 2);
  TParamDesc* plain = second->GetParams().ParamByName("V");
  plain->SetDataType(dtArray);
  plain->SetValue(Variant(std::string("(1; 2; 3; 4; 5)")));
  EXPECT_EQ(MessageOf([&] { second->Execute(); }), "Parameter V holds no array object");
}

}  // namespace
