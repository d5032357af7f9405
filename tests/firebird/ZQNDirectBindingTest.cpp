// Tests of the record set's direct-binding mode against the test server:
// every column kind of a table (integers, doubles, a FLOAT widened to
// double, BOOLEAN, CHAR and VARCHAR, scaled numbers, dates, times, time
// stamps, heap-held long text, NULLs) is fetched into application rows whose stride is larger
// than the values, by the record store's blocks (several per result) and by
// FetchRowsInto, on the isc_ road and the object road, with and without a
// Unicode connection; each value must hold exactly the bytes the record
// holds without the mode, the length cells the value's length, nothing be
// written past a value, and the record keep the indicators.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "ZQNServerFixtures.h"
#include "FirebirdTestServer.h"
#include "ZQNTestUtil.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnectionString.h"
#include "firebird/ZQNObjectCursor.h"
#include "firebird/ZQNRecordSet.h"
#include "memdata/MemDataUtils.h"

namespace {

using FirebirdTestConnection::Execute;
using FirebirdTestConnection::ExecuteIgnoringErrors;
using MemDataUtils::Load;

constexpr const char* Select =
    "SELECT ID, I, S, B, D, F, FLAG, C, V, N, SN, DT, TM, TS, L FROM DB_DATA ORDER BY ID";
constexpr int RowCount = 8;
constexpr int FetchRows = 3;  // blocks of 3, 3 and 2 rows
constexpr std::uint8_t Untouched = 0xAB;

// The rows of a fetch: each record's bytes, and the text each heap-held
// value of the record refers to (by field index; empty for the others).
struct TRecords {
  std::vector<std::vector<std::uint8_t>> Bytes;
  std::vector<std::vector<std::string>> Heap;
  std::size_t size() const { return Bytes.size(); }
  // withHeap: the record's heap pointers are read (a record of the
  // store without the mode).
  void Add(TGDSRecordSet& rs, const std::uint8_t* rec, std::size_t size, bool withHeap) {
    Bytes.emplace_back(rec, rec + size);
    std::vector<std::string> heap(static_cast<std::size_t>(rs.Fields->GetCount()));
    for (int i = 0; withHeap && i < rs.Fields->GetCount(); ++i) {
      TFieldDesc* f = rs.Fields->GetItem(i);
      const TDataType dt = f->DataType();
      if (dt != dtExtString && dt != dtExtWideString) continue;
      const auto* text = static_cast<const char*>(MemDataUtils::LoadPtr(rec + f->DataOffset));
      const std::size_t units = Load<std::uint16_t>(rec + f->Offset);
      if (text && !rs.GetNull(f, const_cast<std::uint8_t*>(rec)))
        heap[static_cast<std::size_t>(i)] = std::string(text, (units + 1) * (dt == dtExtWideString ? 2 : 1));
    }
    Heap.push_back(std::move(heap));
  }
};

// The application's rows: per field a value area (its ExternalValueSize and
// 8 spare bytes, 8-byte aligned) and a 64-bit length cell, one row after
// the other, filled with Untouched.
struct TApplicationRows {
  std::vector<std::size_t> ValueAt, LengthAt, Size;
  std::size_t Stride = 0;
  std::vector<std::uint64_t> Memory;

  explicit TApplicationRows(TGDSRecordSet& rs) {
    for (int i = 0; i < rs.Fields->GetCount(); ++i) {
      const auto size = static_cast<std::size_t>(rs.ExternalValueSize(i));
      EXPECT_GT(size, 0u) << rs.Fields->GetItem(i)->Name;
      ValueAt.push_back(Stride);
      Size.push_back(size);
      Stride += (size + 8 + 7) / 8 * 8;
      LengthAt.push_back(Stride);
      Stride += 8;
    }
    Memory.assign(Stride * RowCount / 8, 0);
    std::memset(Memory.data(), Untouched, Stride * RowCount);
  }
  std::uint8_t* Row(int row) { return reinterpret_cast<std::uint8_t*>(Memory.data()) + Stride * row; }
  // Every field's buffer from row first on.
  void Bind(TGDSRecordSet& rs, int first) {
    for (int i = 0; i < rs.Fields->GetCount(); ++i) {
      const auto f = static_cast<std::size_t>(i);
      rs.SetExternalBinding(i, Row(first) + ValueAt[f], Stride,
                            reinterpret_cast<std::int64_t*>(Row(first) + LengthAt[f]), Stride);
    }
  }
};

// Parameters: the isc_ road (else the object road where the client has
// it), a Unicode connection, text held on the string heap.
class ZQNDirectBindingTest : public ::testing::TestWithParam<std::tuple<bool, bool, bool>>, protected TZQNRecordSetRig {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    IscRoad = std::get<0>(GetParam());
    Unicode = std::get<1>(GetParam());
    HeapText = std::get<2>(GetParam());
    Connection = FirebirdTestConnection::Make();
    // Scaled numbers as packed decimals: converted on their way.
    Connection->NumericsAsFMTBCD = true;
    if (Unicode) {
      Connection->SetProp(ZQNProps::prUseUnicode, Variant(true));
      Connection->SetProp(ZQNProps::prCharset, Variant(std::string("UTF8")));
    }
    Connection->Connect("");
    ExecuteIgnoringErrors(*Connection, "DROP TABLE DB_DATA");
    Execute(*Connection,
            "CREATE TABLE DB_DATA (ID INTEGER NOT NULL, I INTEGER, S SMALLINT, B BIGINT, D DOUBLE PRECISION, "
            "F FLOAT, FLAG BOOLEAN, C CHAR(6), V VARCHAR(12), N NUMERIC(18,4), SN NUMERIC(4,1), DT DATE, "
            "TM TIME, TS TIMESTAMP, L VARCHAR(300))");
    for (int id = 1; id <= RowCount; ++id) {
      const std::string n = std::to_string(id);
      if (id == 4) {
        Execute(*Connection, "INSERT INTO DB_DATA (ID) VALUES (4)");
        continue;
      }
      Execute(*Connection, "INSERT INTO DB_DATA VALUES (" + n + ", " + std::to_string(-1000003 * id) + ", " +
                               std::to_string(-301 * id) + ", " + std::to_string(9000000000000LL * id + 7) +
                               ", " + n + ".0625, -" + n + ".5, " + (id % 2 ? "TRUE" : "FALSE") + ", 'c" + n +
                               "', '" + std::string(static_cast<std::size_t>(id) + 4, 'v') + "', " + n +
                               "23456789.0123, -" + n + "2.5, '2024-02-" + std::to_string(20 + id) +
                               "', '12:34:" + std::to_string(10 + id) + ".1234', '1999-12-31 23:59:" +
                               std::to_string(50 + id) + ".0001', '" +
                               std::string(static_cast<std::size_t>(id) * 37, static_cast<char>('k' + id)) + "')");
    }
    // A row of empty and zero values, and one of NULLs but a text.
    Execute(*Connection, "UPDATE DB_DATA SET C = '', V = '', I = 0, D = -0.0, N = 0 WHERE ID = 6");
    Execute(*Connection, "UPDATE DB_DATA SET I = NULL, B = NULL, N = NULL, TS = NULL WHERE ID = 7");
    Commit();
  }
  void TearDown() override { Close(); }

  TGDSRecordSet& Query() {
    std::unique_ptr<TGDSRecordSet> rs = TJWRecordSet::New<TGDSRecordSet>();
    rs->SetConnection(Connection.get());
    rs->SetTransaction(&Connection->GetGDSInternalTransaction());
    rs->SetSQL(Select);
    rs->SetProp(JWProps::prUniDirectional, Variant(true));
    rs->SetProp(JWProps::prFetchRows, Variant(FetchRows));
    rs->SetProp(JWProps::prLongStrings, Variant(true));
    rs->SetProp(JWProps::prFlatBuffers, Variant(!HeapText));
    if (IscRoad) rs->GetGDSCommand()->SetProp(ZQNCommandProps::prObjectRoad, Variant(false));
    RecordSets.push_back(std::move(rs));
    return *RecordSets.back();
  }

  void ExpectRoad(TGDSRecordSet& rs) {
    TOOApi* api = Connection->GetGDS()->GetOOApi();
    const bool objectRoad = !IscRoad && api != nullptr && api->HasObjectRoad();
    EXPECT_EQ(rs.GetGDSCommand()->HasObjectCursor(), objectRoad);
  }

  // The records of the result read through the record store, the
  // application's buffers moved on to each block's first row when given.
  TRecords ReadStore(TGDSRecordSet& rs, TApplicationRows* app) {
    TRecords records;
    MemDataUtils::TRecBuf buffer(rs);
    const auto size = static_cast<std::size_t>(rs.GetBlockManager().RecordSize);
    for (int row = 0;; ++row) {
      if (app && row % FetchRows == 0 && row < RowCount) app->Bind(rs, row);
      rs.GetNextRecord(buffer.Get());
      if (rs.GetEOF()) break;
      records.Add(rs, static_cast<const std::uint8_t*>(buffer.Get()), size, app == nullptr);
    }
    return records;
  }

  // Each value of direct (application rows, records with the mode) against
  // reference (records without it).
  void ExpectSameValues(TGDSRecordSet& rs, TApplicationRows& app, const TRecords& direct,
                        const TRecords& reference) {
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(RowCount));
    ASSERT_EQ(direct.size(), reference.size());
    for (int row = 0; row < RowCount; ++row) {
      const auto r = static_cast<std::size_t>(row);
      auto* ref = const_cast<std::uint8_t*>(reference.Bytes[r].data());
      auto* rec = const_cast<std::uint8_t*>(direct.Bytes[r].data());
      for (int i = 0; i < rs.Fields->GetCount(); ++i) {
        TFieldDesc* f = rs.Fields->GetItem(i);
        SCOPED_TRACE(f->Name + " row " + std::to_string(row));
        const auto fi = static_cast<std::size_t>(i);
        const std::uint8_t* value = app.Row(row) + app.ValueAt[fi];
        const std::int64_t cell = Load<std::int64_t>(app.Row(row) + app.LengthAt[fi]);
        const bool null = rs.GetNull(f, ref);
        ASSERT_EQ(rs.GetNull(f, rec), null);
        // A NULL's bytes are the client's (zeros, or nothing written).
        if (null) continue;
        const TDataType dt = f->DataType();
        if (dt == dtString || dt == dtWideString || dt == dtExtString || dt == dtExtWideString) {
          // The length word's characters (UTF-16 units), then a NUL; a
          // heap-held text as an in-record one.
          const bool heap = dt == dtExtString || dt == dtExtWideString;
          const std::size_t unit = dt == dtWideString || dt == dtExtWideString ? 2 : 1;
          const std::size_t length = Load<std::uint16_t>(ref + f->Offset);
          EXPECT_EQ(Load<std::uint16_t>(rec + f->Offset), length);
          EXPECT_EQ(cell, static_cast<std::int64_t>(length * unit));
          const std::size_t bytes = (length + 1) * unit;
          const std::string expected =
              heap ? reference.Heap[r][fi] : std::string(reinterpret_cast<const char*>(ref + f->DataOffset), bytes);
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), bytes), expected);
          continue;
        }
        EXPECT_EQ(cell, static_cast<std::int64_t>(0xABABABABABABABABULL));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), app.Size[fi]),
                  std::string(reinterpret_cast<const char*>(ref + f->DataOffset), app.Size[fi]));
        // Nothing past the value.
        EXPECT_EQ(value[app.Size[fi]], Untouched);
      }
    }
  }

  bool IscRoad = false;
  bool Unicode = false;
  bool HeapText = false;
};

TEST_P(ZQNDirectBindingTest, BlocksFetchedIntoApplicationRowsHoldTheRecordsBytes) {
  TGDSRecordSet& plain = Query();
  plain.Open();
  ExpectRoad(plain);
  const TRecords reference = ReadStore(plain, nullptr);
  // The kinds the defaults give these columns: every way a value takes.
  EXPECT_EQ(plain.Fields->GetItem(5)->DataType(), dtFloat);
  EXPECT_EQ(plain.Fields->GetItem(6)->DataType(), dtBool);
  const TDataType text = HeapText ? (Unicode ? dtExtWideString : dtExtString) : (Unicode ? dtWideString : dtString);
  EXPECT_EQ(plain.Fields->GetItem(8)->DataType(), text);
  EXPECT_EQ(plain.Fields->GetItem(9)->DataType(), dtFMTBCD);
  EXPECT_EQ(plain.Fields->GetItem(13)->DataType(), dtDateTime);
  EXPECT_EQ(plain.Fields->GetItem(14)->DataType(), text);
  plain.Close();

  TGDSRecordSet& rs = Query();
  rs.Open();
  ExpectRoad(rs);
  EXPECT_FALSE(rs.GetDirectBinding());
  rs.SetDirectBinding(true);
  TApplicationRows app(rs);
  const TRecords direct = ReadStore(rs, &app);
  EXPECT_EQ(rs.GetGDSCommand()->GetCursorState(), csFetched);
  ExpectSameValues(rs, app, direct, reference);
  rs.Close();

  // Without the mode the bindings are kept but not used.
  rs.SetDirectBinding(false);
  rs.Open();
  TApplicationRows untouched(rs);
  untouched.Bind(rs, 0);
  EXPECT_EQ(ReadStore(rs, nullptr).size(), reference.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(untouched.Row(0)), untouched.Stride * RowCount),
            std::string(untouched.Stride * RowCount, static_cast<char>(Untouched)));
  rs.Close();
}

TEST_P(ZQNDirectBindingTest, RowsIntoRecordsFillTheApplicationRowsAsTheStoreDoes) {
  TGDSRecordSet& plain = Query();
  plain.Open();
  const TRecords reference = ReadStore(plain, nullptr);
  plain.Close();

  TGDSRecordSet& rs = Query();
  rs.DirectFetch = true;
  rs.Open();
  ExpectRoad(rs);
  rs.SetDirectBinding(true);
  TApplicationRows app(rs);
  ASSERT_TRUE(rs.CanFetchRowsInto());
  const auto size = static_cast<std::size_t>(rs.GetBlockManager().RecordSize);
  TRowScratch scratch;
  TRecords direct;
  for (int first = 0;; first += FetchRows) {
    if (first < RowCount) app.Bind(rs, first);
    std::vector<std::uint8_t> block(FetchRows * size, 0);
    const int rows = rs.FetchRowsInto(block.data(), size, FetchRows, scratch);
    if (TZQNObjectCursor* cursor = rs.GetGDSCommand()->GetObjectCursor()) {
      EXPECT_TRUE(cursor->HasRowPlan());
    }
    for (int r = 0; r < rows; ++r) direct.Add(rs, block.data() + static_cast<std::size_t>(r) * size, size, false);
    if (rows < FetchRows) break;
  }
  ExpectSameValues(rs, app, direct, reference);
  rs.Close();
}

TEST_P(ZQNDirectBindingTest, BadBindingsAreRefused) {
  TGDSRecordSet& rs = Query();
  rs.Open();
  std::int64_t value = 0;
  EXPECT_FALSE(MessageOf([&] { rs.SetExternalBinding(-1, &value, 8); }).empty());
  EXPECT_FALSE(MessageOf([&] { rs.SetExternalBinding(rs.Fields->GetCount(), &value, 8); }).empty());
  EXPECT_FALSE(MessageOf([&] { rs.SetExternalBinding(0, &value, 0); }).empty());
  EXPECT_FALSE(MessageOf([&] { rs.SetExternalBinding(0, &value, 8, &value, 0); }).empty());
  EXPECT_EQ(rs.ExternalValueSize(-1), 0);
  EXPECT_EQ(rs.ExternalValueSize(0), 4);
  EXPECT_EQ(rs.ExternalValueSize(5), 8);  // FLOAT, widened
  rs.Close();
}

INSTANTIATE_TEST_SUITE_P(Roads, ZQNDirectBindingTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "Isc" : "Object") +
                                  (std::get<1>(info.param) ? "Unicode" : "Plain") +
                                  (std::get<2>(info.param) ? "Heap" : "InRecord");
                         });

}  // namespace
