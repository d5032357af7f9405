// Tests of the forward-only read through the client's object interface
// against the test server: the road is taken exactly where it should be
// (one-way reads of plain selects, with or without parameters, on an
// attachment made through the object interface; never with
// BRELIX_FB_ISC_ONLY=1), a statement prepared there is described exactly as
// isc_dsql_describe and isc_dsql_describe_bind describe it, it delivers the
// same values as the isc_ road for every column kind, and the
// cursor's life (reopen, the transaction ending under it, the attachment
// going away under it) neither crashes nor reports success for a failure.
// Rows read into caller-owned records (FetchRowsInto) are copied by the
// cursor's plan on the object road and hold the bytes the isc_ road puts
// there.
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
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/MemDataUtils.h"

namespace {

using FirebirdTestConnection::Execute;
using FirebirdTestConnection::ExecuteIgnoringErrors;

constexpr const char* AllKinds = "SELECT ID, NAME, FIXED, D, F, TS, DT, TM, NUM, SMALLNUM, FLAG, MEMO FROM OC_DATA ORDER BY ID";

class ZQNObjectCursorTest : public ::testing::Test, protected TZQNRecordSetRig {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Connection = FirebirdTestConnection::Open();
    ExecuteIgnoringErrors(*Connection, "DROP TABLE OC_DATA");
    Execute(*Connection,
            "CREATE TABLE OC_DATA (ID INTEGER NOT NULL, NAME VARCHAR(20) CHARACTER SET UTF8, FIXED CHAR(5), "
            "D DOUBLE PRECISION, F FLOAT, TS TIMESTAMP, DT DATE, TM TIME, NUM NUMERIC(18,4), "
            "SMALLNUM NUMERIC(4,1), FLAG BOOLEAN, MEMO BLOB SUB_TYPE TEXT)");
    Execute(*Connection,
            "INSERT INTO OC_DATA VALUES (1, 'Grüße', 'ab', 1.5, 2.25, '2024-02-29 23:59:59.1234', '2024-01-02', "
            "'12:34:56.7890', 12345678901234.5678, -123.4, TRUE, 'memo text')");
    Execute(*Connection,
            "INSERT INTO OC_DATA VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    Execute(*Connection,
            "INSERT INTO OC_DATA VALUES (3, '', 'xyzzy', -0.0, -1e10, '1900-01-01 00:00:00', '0001-01-01', "
            "'00:00:00', -0.0001, 0, FALSE, '')");
    Commit();
  }
  void TearDown() override { Close(); }

  bool ObjectRoad() const {
    TOOApi* api = Connection->GetGDS()->GetOOApi();
    return api != nullptr && api->HasObjectRoad();
  }

  // Reads on after the cursor's transaction ended: the rows the client
  // already holds may still come, then a read must fail (on the object
  // road; the isc road may end quietly). The cursor still closes.
  // Opens SELECT ID FROM OC_DATA a row at a time as rs, reads its first row
  // into buffer (made here) and commits the transaction under the open
  // cursor.
  void OpenAndEndItsTransaction(TGDSRecordSet*& rs, std::unique_ptr<MemDataUtils::TRecBuf>& buffer) {
    rs = &Query("SELECT ID FROM OC_DATA ORDER BY ID", true);
    rs->SetProp(JWProps::prFetchRows, Variant(1));
    rs->Open();
    buffer = std::make_unique<MemDataUtils::TRecBuf>(*rs);
    rs->GetNextRecord(buffer->Get());
    ASSERT_FALSE(rs->GetEOF());
    Connection->GetGDSInternalTransaction().Commit();
  }
  void ExpectReadsFailAfterTheTransactionEnded(TGDSRecordSet& rs, MemDataUtils::TRecBuf& buffer) {
    std::string message;
    for (int i = 0; i < 4 && message.empty() && !rs.GetEOF(); ++i)
      message = MessageOf([&] { rs.GetNextRecord(buffer.Get()); });
    if (ObjectRoad()) {
      EXPECT_FALSE(message.empty());
    }
    EXPECT_NO_THROW(rs.Close());
  }

  TGDSRecordSet& Query(const std::string& sql, bool forwardOnly) {
    std::unique_ptr<TGDSRecordSet> rs = TJWRecordSet::New<TGDSRecordSet>();
    rs->SetConnection(Connection.get());
    rs->SetTransaction(&Connection->GetGDSInternalTransaction());
    rs->SetSQL(sql);
    rs->SetProp(JWProps::prUniDirectional, Variant(forwardOnly));
    rs->SetProp(JWProps::prFetchRows, Variant(2));
    RecordSets.push_back(std::move(rs));
    return *RecordSets.back();
  }

  // A forward-only query kept on the isc_ functions: the reference.
  TGDSRecordSet& IscQuery(const std::string& sql) {
    TGDSRecordSet& rs = Query(sql, true);
    rs.GetGDSCommand()->SetProp(ZQNCommandProps::prObjectRoad, Variant(false));
    return rs;
  }

  // Every row of an open record set as text (NULL as "<null>").
  static std::vector<std::vector<std::string>> Rows(TGDSRecordSet& rs) {
    std::vector<std::vector<std::string>> rows;
    MemDataUtils::TRecBuf buffer(rs);
    for (;;) {
      rs.GetNextRecord(buffer.Get());
      if (rs.GetEOF()) break;
      std::vector<std::string> row;
      for (int i = 0; i < rs.Fields->GetCount(); ++i) {
        Variant value;
        rs.GetFieldAsVariant(rs.Fields->GetItem(i), buffer.Get(), value);
        row.push_back(value.IsNull() ? std::string("<null>") : VarToStr(value));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
};

TEST_F(ZQNObjectCursorTest, AttachmentAndTransactionCarryTheObjectInterfaceExactlyOnItsRoad) {
  TGDSTransaction& transaction = Connection->GetGDSInternalTransaction();
  transaction.StartTransaction();
  EXPECT_EQ(Connection->GetAttachmentIntf() != nullptr, ObjectRoad());
  EXPECT_EQ(transaction.GetTransactionIntf() != nullptr, ObjectRoad());
  transaction.Commit();
  EXPECT_EQ(transaction.GetTransactionIntf(), nullptr);
}

TEST_F(ZQNObjectCursorTest, ForwardOnlyReadGivesTheValuesOfTheIscRoad) {
  TGDSRecordSet& reference = Query(AllKinds, false);
  reference.Open();
  EXPECT_FALSE(reference.GetGDSCommand()->HasObjectCursor());
  const auto expected = Rows(reference);
  reference.Close();
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[0][1], "Grüße");
  EXPECT_EQ(expected[1][1], "<null>");

  TGDSRecordSet& forward = Query(AllKinds, true);
  // Prepared, the record set keeps its statement across the reopen.
  forward.Prepare();
  forward.Open();
  EXPECT_EQ(forward.GetGDSCommand()->HasObjectCursor(), ObjectRoad());
  EXPECT_EQ(Rows(forward), expected);
  forward.Close();
  // Opened again, the prepared statement reads the same rows again.
  forward.Open();
  EXPECT_EQ(forward.GetGDSCommand()->HasObjectCursor(), ObjectRoad());
  EXPECT_EQ(Rows(forward), expected);
  forward.Close();
}

TEST_F(ZQNObjectCursorTest, SelectsWithParametersReadTheIscRoadsRows) {
  const std::string sql = "SELECT ID, NAME, NUM FROM OC_DATA WHERE ID > ? AND (NAME = ? OR ? IS NULL) ORDER BY ID";
  struct TRun {
    std::int32_t Low;
    Variant Name;  // also the third marker
  };
  const std::vector<TRun> runs = {{0, Variant()}, {1, Variant()}, {0, Variant(std::string("Grüße"))}, {5, Variant()}};
  auto readAll = [&](TGDSRecordSet& rs, bool objectRoad) {
    std::vector<std::vector<std::vector<std::string>>> all;
    for (const TRun& run : runs) {
      TParamDescs& params = rs.GetCommand()->GetParams();
      params.Items(0)->SetDataType(dtInt32);
      params.Items(0)->SetValue(Variant(run.Low));
      for (int i : {1, 2}) {
        params.Items(i)->SetDataType(dtString);
        params.Items(i)->SetValue(run.Name);
      }
      rs.Open();
      EXPECT_EQ(rs.GetGDSCommand()->HasObjectCursor(), objectRoad);
      all.push_back(Rows(rs));
      rs.Close();
    }
    return all;
  };
  TGDSRecordSet& isc = IscQuery(sql);
  isc.Prepare();
  const auto expected = readAll(isc, false);
  ASSERT_EQ(expected.size(), runs.size());
  EXPECT_EQ(expected[0].size(), 3u);
  EXPECT_EQ(expected[1].size(), 2u);
  EXPECT_EQ(expected[2].size(), 1u);
  EXPECT_EQ(expected[3].size(), 0u);
  TGDSRecordSet& forward = Query(sql, true);
  forward.Prepare();
  EXPECT_EQ(forward.GetGDSCommand()->IsObjectPrepared(), ObjectRoad());
  EXPECT_EQ(readAll(forward, ObjectRoad()), expected);
}

TEST_F(ZQNObjectCursorTest, AFailedPrepareRaisesTheServersErrorOnBothRoads) {
  for (const bool objectRoad : {true, false}) {
    SCOPED_TRACE(objectRoad ? "object road" : "statement handle");
    TGDSRecordSet& rs = objectRoad ? Query("SELECT X FROM OC_NO_SUCH_TABLE", true)
                                   : IscQuery("SELECT X FROM OC_NO_SUCH_TABLE");
    const std::string message = MessageOf([&] { rs.Open(); });
    EXPECT_NE(message.find("OC_NO_SUCH_TABLE"), std::string::npos) << message;
    EXPECT_FALSE(rs.GetGDSCommand()->HasStatement());
  }
}

// Every variable of an area as one text: type with its NULL bit, sub-type,
// scale, length and the four names.
std::vector<std::string> AreaText(TSQLDA& area) {
  std::vector<std::string> text;
  for (int i = 0; i < area.GetSQLD(); ++i) {
    TSQLVARAccessor& var = area.Vars(i);
    text.push_back(std::to_string(var.GetSQLType() | (var.IsNullable() ? 1 : 0)) + " " +
                   std::to_string(var.GetSQLSubType()) + " " + std::to_string(var.GetSQLScale()) + " " +
                   std::to_string(var.GetSQLLen()) + " [" + var.GetSQLName() + "] [" + var.GetRelName() + "] [" +
                   var.GetOwnName() + "] [" + var.GetAliasName() + "]");
  }
  return text;
}

TEST_F(ZQNObjectCursorTest, AStatementPreparedOnTheObjectRoadIsDescribedAsTheHandleDescribesIt) {
  const std::string sql =
      "SELECT ID, NAME, FIXED, D, F, TS, DT, TM, NUM, SMALLNUM, FLAG, MEMO, ID + 1, NAME || 'x', "
      "CAST(NULL AS VARCHAR(7) CHARACTER SET WIN1252) AS THIRTY_ONE_CHARACTERS_LONG_NAME, "
      "CAST(? AS BIGINT), SUBSTRING(MEMO FROM 1 FOR 3), CURRENT_TIMESTAMP "
      "FROM OC_DATA O WHERE ID > ? AND NAME <> ? AND NUM < ? AND TS < ? AND MEMO <> ? AND FLAG = ?";
  TGDSRecordSet& rs = Query(sql, true);
  rs.Prepare();
  TGDSCommand& cmd = *rs.GetGDSCommand();
  EXPECT_EQ(cmd.IsObjectPrepared(), ObjectRoad());
  EXPECT_EQ(cmd.GetStatementType(), ZQNStmtType::Select);
  // The command's description, on whichever road it was prepared.
  TSQLDA output(vtGDS, true);
  output.AllocSQLDA(1);
  cmd.DescribeOutput(output);
  ASSERT_EQ(output.GetSQLD(), 18);
  output.AllocSQLDA(output.GetSQLD());
  cmd.DescribeOutput(output);
  cmd.DescribeInputArea();
  const std::vector<std::string> input = AreaText(*cmd.GetInSQLDA());
  ASSERT_EQ(input.size(), 7u);
  // The statement handle's own description of the same text.
  TGDS* gds = Connection->GetGDS();
  TGDSTransaction& transaction = Connection->GetGDSInternalTransaction();
  if (!transaction.GetActive()) transaction.StartTransaction();
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  isc_stmt_handle handle = 0;
  ASSERT_EQ(gds->isc_dsql_alloc_statement2(status, Connection->GetDatabaseHandleCell(), &handle), 0);
  ASSERT_EQ(gds->isc_dsql_prepare(status, transaction.GetHandleCell(), &handle, 0, sql.c_str(),
                                  static_cast<unsigned short>(Connection->GetSQLDialect()), nullptr),
            0);
  TSQLDA iscOutput(vtGDS, true);
  iscOutput.AllocSQLDA(18);
  TSQLDA iscInput(vtGDS, true);
  iscInput.AllocSQLDA(7);
  EXPECT_EQ(gds->isc_dsql_describe(status, &handle, 3, iscOutput.GetXSQLDA()), 0);
  EXPECT_EQ(gds->isc_dsql_describe_bind(status, &handle, 3, iscInput.GetXSQLDA()), 0);
  gds->isc_dsql_free_statement(status, &handle, 2);  // DSQL_drop
  EXPECT_EQ(AreaText(output), AreaText(iscOutput));
  EXPECT_EQ(input, AreaText(iscInput));
}

TEST_F(ZQNObjectCursorTest, AReadAfterItsTransactionEndedFailsAndTheCursorStillCloses) {
  TGDSRecordSet* rs = nullptr;
  std::unique_ptr<MemDataUtils::TRecBuf> buffer;
  ASSERT_NO_FATAL_FAILURE(OpenAndEndItsTransaction(rs, buffer));
  ExpectReadsFailAfterTheTransactionEnded(*rs, *buffer);
}

TEST_F(ZQNObjectCursorTest, DisconnectingUnderAnOpenCursorLeavesNothingToCrashOn) {
  TGDSRecordSet* rs = nullptr;
  std::unique_ptr<MemDataUtils::TRecBuf> buffer;
  ASSERT_NO_FATAL_FAILURE(OpenAndEndItsTransaction(rs, buffer));
  Connection->Disconnect();
  try {
    rs->Close();
  } catch (const std::exception&) {
  }
  RecordSets.clear();
  Connection->Connect("");
  EXPECT_EQ(FirebirdTestConnection::Scalar(*Connection, "SELECT COUNT(*) FROM OC_DATA"), "3");
}

// The rows of a forward-only select read by FetchRowsInto (rowsets of
// two, so the last one ends part-way) into zero-filled records, with each
// heap-held value's pointer replaced by the bytes it refers to: one text
// per row, comparable across roads and runs.
std::vector<std::string> RecordsOf(TGDSRecordSet& rs, bool& planned) {
  std::vector<std::string> records;
  const std::size_t size = static_cast<std::size_t>(rs.GetBlockManager().RecordSize);
  TRowScratch scratch;
  EXPECT_TRUE(rs.CanFetchRowsInto());
  for (;;) {
    std::vector<std::uint8_t> block(2 * size, 0);
    const int rows = rs.FetchRowsInto(block.data(), size, 2, scratch);
    if (TZQNObjectCursor* cursor = rs.GetGDSCommand()->GetObjectCursor()) planned = cursor->HasRowPlan();
    for (int r = 0; r < rows; ++r) {
      std::uint8_t* rec = block.data() + static_cast<std::size_t>(r) * size;
      std::string heap;
      for (int i = 0; i < rs.Fields->GetCount(); ++i) {
        TFieldDesc* f = rs.Fields->GetItem(i);
        const TDataType dt = f->DataType();
        if (dt != dtExtString && dt != dtExtWideString && dt != dtExtVarBytes) continue;
        const auto* value = static_cast<const char*>(MemDataUtils::LoadPtr(rec + f->DataOffset));
        const std::size_t units = MemDataUtils::Load<std::uint16_t>(rec + f->Offset);
        heap += "|" + std::string(value, units * (dt == dtExtWideString ? 2 : 1) + 1);
        std::memset(rec + f->DataOffset, 0, sizeof(void*));
      }
      records.push_back(std::string(reinterpret_cast<const char*>(rec), size) + heap);
    }
    if (rows < 2) break;
  }
  return records;
}

}  // namespace

TEST_F(ZQNObjectCursorTest, RowsIntoRecordsHoldTheIscRoadsBytes) {
  // Every kind FetchRowsInto takes: a NOT NULL integer, UTF-8 text at and
  // under its length, padded CHAR, widened FLOAT and BOOLEAN, scaled
  // integers, the client's date-time forms, and a row of NULLs.
  const std::string columns = "ID, NAME, FIXED, D, F, TS, DT, TM, NUM, SMALLNUM, FLAG";
  Execute(*Connection, "UPDATE OC_DATA SET NAME = 'twenty characters..!' WHERE ID = 3");
  Commit();
  TGDSRecordSet& isc = IscQuery("SELECT " + columns + " FROM OC_DATA WHERE ID > ? ORDER BY ID");
  isc.DirectFetch = true;
  TParamDesc* low = isc.GetCommand()->GetParams().Items(0);
  low->SetDataType(dtInt32);
  low->SetValue(Variant(static_cast<std::int32_t>(0)));
  isc.Open();
  ASSERT_FALSE(isc.GetGDSCommand()->HasObjectCursor());
  bool planned = false;
  const auto expected = RecordsOf(isc, planned);
  EXPECT_FALSE(planned);
  isc.Close();
  ASSERT_EQ(expected.size(), 3u);

  TGDSRecordSet& forward = Query("SELECT " + columns + " FROM OC_DATA ORDER BY ID", true);
  forward.DirectFetch = true;
  forward.Prepare();
  // Twice: the plan follows the cursor's new layout when it is opened again.
  for (int run = 0; run < 2; ++run) {
    forward.Open();
    ASSERT_EQ(forward.GetGDSCommand()->HasObjectCursor(), ObjectRoad());
    planned = false;
    EXPECT_EQ(RecordsOf(forward, planned), expected) << "run " << run;
    EXPECT_EQ(planned, ObjectRoad()) << "run " << run;
    forward.Close();
  }
}

// One call of many rows whose texts take from nothing to their whole
// length: the rows' scratch spans several chunks, and every record still
// refers to its own row's text once the call has read them all, on both
// roads, and again in a second call that reuses the room with other
// lengths.
TEST_F(ZQNObjectCursorTest, ManyRowsOfOneCallKeepEachRowsText) {
  constexpr int Rows = 700;
  // Row i's text: its number, ':' and (i * 37) % 190 letters.
  auto expectedText = [](int i, int shift) {
    std::string text = std::to_string(i) + ":";
    const int letters = (i * 37 + shift) % 190;
    for (int k = 0; k < letters; ++k) text += static_cast<char>('a' + k % 7);
    return text;
  };
  for (const bool iscRoad : {true, false}) {
    for (const int shift : {0, 91}) {
      SCOPED_TRACE(std::string(iscRoad ? "isc_ road" : "object road") + ", shift " + std::to_string(shift));
      const std::string sql =
          "WITH RECURSIVE N (I) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT I + 1 FROM N WHERE I < " +
          std::to_string(Rows) + ") SELECT I, CAST(I || ':' || LPAD('', MOD(I * 37 + " + std::to_string(shift) +
          ", 190), 'abcdefg') AS VARCHAR(200)) AS T FROM N";
      TGDSRecordSet& rs = iscRoad ? IscQuery(sql) : Query(sql, true);
      rs.DirectFetch = true;
      // Text on the string heap, as the driver keeps it: in the scratch.
      rs.SetProp(JWProps::prLongStrings, Variant(true));
      rs.SetProp(JWProps::prFlatBuffers, Variant(false));
      rs.Open();
      ASSERT_TRUE(rs.CanFetchRowsInto());
      const std::size_t size = static_cast<std::size_t>(rs.GetBlockManager().RecordSize);
      TFieldDesc* id = rs.Fields->GetItem(0);
      TFieldDesc* text = rs.Fields->GetItem(1);
      ASSERT_EQ(text->DataType(), dtExtString);
      TRowScratch scratch;
      for (int call = 0; call < 2; ++call) {
        // The second call reads the rest of the rows (none) into the same
        // room: the first call's rows are checked before it.
        std::vector<std::uint8_t> records(Rows * size, 0);
        const int rows = rs.FetchRowsInto(records.data(), size, Rows, scratch);
        ASSERT_EQ(rows, call == 0 ? Rows : 0);
        for (int r = 0; r < rows; ++r) {
          const std::uint8_t* rec = records.data() + static_cast<std::size_t>(r) * size;
          const int i = MemDataUtils::Load<std::int32_t>(rec + id->DataOffset);
          const auto* value = static_cast<const char*>(MemDataUtils::LoadPtr(rec + text->DataOffset));
          const std::size_t length = MemDataUtils::Load<std::uint16_t>(rec + text->Offset);
          ASSERT_EQ(i, r + 1);
          ASSERT_EQ(std::string(value, length), expectedText(i, shift)) << "row " << i;
          ASSERT_EQ(value[length], '\0') << "row " << i;
        }
      }
      rs.Close();
    }
  }
}

// The client lets a cursor's object go some time after its transaction
// ended: the cursor is closed when the transaction ends, so neither a later
// read nor the close touches it, however many transactions came between.
TEST_F(ZQNObjectCursorTest, ACursorOutlivingItsTransactionsIsNeverTouchedAgain) {
  for (const bool rollback : {false, true}) {
    for (const int ends : {1, 3}) {
      SCOPED_TRACE(std::string(rollback ? "rollback" : "commit") + " x" + std::to_string(ends));
      TGDSRecordSet& rs = Query("SELECT ID FROM OC_DATA ORDER BY ID", true);
      rs.SetProp(JWProps::prFetchRows, Variant(1));
      rs.Open();
      EXPECT_EQ(rs.GetGDSCommand()->HasObjectCursor(), ObjectRoad());
      MemDataUtils::TRecBuf buffer(rs);
      rs.GetNextRecord(buffer.Get());
      ASSERT_FALSE(rs.GetEOF());
      TGDSTransaction& transaction = Connection->GetGDSInternalTransaction();
      for (int i = 0; i < ends; ++i) {
        if (!transaction.GetActive()) transaction.StartTransaction();
        if (rollback)
          transaction.Rollback();
        else
          transaction.Commit();
      }
      ExpectReadsFailAfterTheTransactionEnded(rs, buffer);
    }
  }
}

namespace {

// A record set that reads every row at its opening (a static cursor) reads
// its server cursor forward once: it goes through the object interface as a
// one-way read does, gives the isc road's rows, and still gives them after
// its transaction ended. A record set that reads by demand in both
// directions keeps the isc road.
TEST_F(ZQNObjectCursorTest, AReadOfEveryRowAtTheOpeningTakesTheObjectRoad) {
  // No blob: its value is read by the record set on demand, through the
  // transaction, on both roads.
  const std::string sql = "SELECT ID, NAME, FIXED, D, F, TS, DT, TM, NUM, SMALLNUM, FLAG FROM OC_DATA ORDER BY ID";
  TGDSRecordSet& reference = IscQuery(sql);
  reference.Open();
  const auto expected = Rows(reference);
  reference.Close();
  ASSERT_EQ(expected.size(), 3u);

  struct TCase {
    const char* Name;
    bool FetchAll;
    bool ObjectAllowed;
    bool ObjectExpected;  // when the connection has the object road
  };
  const TCase cases[] = {{"fetch all", true, true, true},
                         {"fetch all, isc road", true, false, false},
                         {"by demand", false, true, false}};
  for (const TCase& c : cases) {
    for (const bool rollback : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (rollback ? ", rollback" : ", commit"));
      TGDSRecordSet& rs = Query(sql, false);
      rs.SetProp(JWProps::prFetchAll, Variant(c.FetchAll));
      if (!c.ObjectAllowed) rs.GetGDSCommand()->SetProp(ZQNCommandProps::prObjectRoad, Variant(false));
      rs.Open();
      EXPECT_EQ(rs.GetGDSCommand()->GetObjectExecution(), c.ObjectExpected && ObjectRoad());
      if (c.FetchAll) {
        TGDSTransaction& transaction = Connection->GetGDSInternalTransaction();
        if (transaction.GetActive()) {
          if (rollback)
            transaction.Rollback();
          else
            transaction.Commit();
        }
      }
      EXPECT_EQ(Rows(rs), expected);
      EXPECT_NO_THROW(rs.Close());
    }
  }
}

}  // namespace
