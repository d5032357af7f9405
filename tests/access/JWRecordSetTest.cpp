// Tests of the record set through an in-memory provider: open, describe,
// fetch in blocks (at and around block boundaries), uni-directional reuse,
// fetch-all, refetch, close, parameters in and out, mapping rules, updating
// table and key/data fields, encrypted fields; and of the record walker and
// the alerter base.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestProvider.h"
#include "access/JWAlerter.h"
#include "access/JWCommand.h"
#include "access/JWRecordSet.h"
#include "access/JWSQLInfo.h"
#include "access/RNConsts.h"
#include "typemap/JWDataTypeMap.h"

namespace {

// Exercises the record set against a provider that serves rows from memory, so that block fetching
// can be counted and made to fail on demand. The fixture prepares two columns and a block size of
// 25; a test fills the provider's rows, sets properties, opens the set and then walks it with a
// record buffer or inspects blocks and counters. Buffers come from AllocRecBuf and must go back
// through TData::FreeRecBuf. A derived fixture adds tables for finding the updating table and the
// key and data fields, and an encryptor class marks values with a prefix to test decryption. The
// record walker and the alerter base are tested at the end on objects of their own.
class JWRecordSetTest : public ::testing::Test {
 protected:
  // Runs before the first test of this suite and again for the derived keys suite, which inherits
  // it. The mapping rules below refer to columns by these codes, and the name TESTBYTES appears in
  // an expected message.
  static void SetUpTestSuite() {
    TDBTypeInfos& types = JWDataTypeMap::DBTypeInfos();
    types.Add(901, "TESTINT", false, false);
    types.Add(902, "TESTVARCHAR", true, false);
    types.Add(903, "TESTBYTES", true, false);
  }

  // Some tests also call this by hand inside a loop: it replaces rs, so each round starts with a
  // new, closed set.
  void SetUp() override {
    rs = TJWRecordSet::New<TMemRecordSet>();
    rs->Mem().Columns = {{"ID", dtInt32, 0}, {"NAME", dtString, 20}};
    rs->SetSQL("SELECT ID, NAME FROM T");
    // The block counts expected below rest on this 25; changing it invalidates their arithmetic.
    rs->SetProp(JWProps::prFetchRows, Variant(std::int32_t(25)));
  }

  // IDs run from 1 without gaps, so a complete forward read of n rows must equal Range(1, n).
  void SetRows(int count) {
    rs->Mem().Rows.clear();
    for (int i = 0; i < count; ++i)
      rs->Mem().Rows.push_back({Variant(std::int32_t(i + 1)), Variant("row" + std::to_string(i + 1))});
  }

  // Every ID read forward from the beginning.
  std::vector<int> ReadIds() {
    std::vector<int> ids;
    void* buf = rs->AllocRecBuf();
    // The walk starts before the first record, so the first GetNextRecord delivers row 1.
    rs->SetToBegin();
    for (;;) {
      rs->GetNextRecord(buf);
      // The end shows only after a read that finds nothing, so it is tested before the buffer is
      // used.
      if (rs->GetEOF()) break;
      Variant v;
      rs->GetFieldAsVariant(rs->FieldByName("ID"), buf, v);
      ids.push_back(v.AsInteger());
    }
    TData::FreeRecBuf(buf);
    return ids;
  }

  static std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i <= to; ++i) r.push_back(i);
    return r;
  }

  std::unique_ptr<TMemRecordSet> rs;
};

// ---- Open, describe, fetch ----

TEST_F(JWRecordSetTest, OpenDescribesAndFetchesFirstBlock) {
  struct TCase {
    int Rows;
    int RecordCountAfterOpen;
    bool AllFetchedAfterOpen;
  };
  // Block boundaries: one below, at and above one and two blocks.
  const TCase cases[] = {{0, 0, false}, {1, 1, true}, {24, 24, true}, {25, 25, false}, {26, 25, false},
                         {49, 25, false}, {50, 25, false}, {51, 25, false}};
  for (const TCase& c : cases) {
    // A new set for each case resets the counters, so BlockCalls starts from zero every time.
    SetUp();
    SetRows(c.Rows);
    rs->Open();
    ASSERT_EQ(rs->Fields->GetCount(), 2);
    EXPECT_NE(dynamic_cast<TJWFieldDesc*>(rs->Fields->GetItem(0)), nullptr);
    EXPECT_EQ(rs->GetRecordCount(), c.RecordCountAfterOpen) << c.Rows;
    // A block shorter than 25 proves that the rows are exhausted, so 24 rows count as all fetched.
    // Exactly 25 fill the block and leave the question open until a further call returns nothing.
    // With no rows the flag is also still false.
    EXPECT_EQ(rs->GetAllFetched(), c.AllFetchedAfterOpen) << c.Rows;
    EXPECT_EQ(rs->BlockCalls, 1);
    EXPECT_EQ(ReadIds(), Range(1, c.Rows)) << c.Rows;
    EXPECT_EQ(rs->GetRecordCount(), c.Rows);
    // Blocks: one per 25 rows; a full last block costs one more empty call.
    EXPECT_EQ(rs->BlockCalls, c.Rows / 25 + 1) << c.Rows;
    // Rounds up: 51 rows give 75 / 25 = 3 blocks and 50 give 74 / 25 = 2. The empty last call for
    // 50 rows raises BlockCalls to 3 but adds no block.
    EXPECT_EQ(rs->BlockCount(), (c.Rows + 24) / 25) << c.Rows;
    EXPECT_TRUE(rs->IsFetchFinished());
    // The fetch buffer is given up once the end is reached, not only when the set is closed.
    EXPECT_FALSE(rs->HasFetchBuffer());
    rs->Close();
    EXPECT_FALSE(rs->Active);
    EXPECT_EQ(rs->GetRecordCount(), 0);
  }
}

TEST_F(JWRecordSetTest, FetchAllOptionAndLocks) {
  SetRows(60);
  rs->SetProp(JWProps::prFetchAll, Variant(true));
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 60);
  EXPECT_TRUE(rs->GetAllFetched());
  // 60 rows arrive as 25, 25 and 10. The short third block already shows the end, so no empty
  // fourth call follows.
  EXPECT_EQ(rs->BlockCalls, 3);
  EXPECT_EQ(ReadIds(), Range(1, 60));
  rs->Close();

  Variant v;
  rs->SetProp(JWProps::prUniDirectional, Variant(true));
  // In uni-directional mode the request is accepted without an error but has no effect: the
  // property reads false even though it was true in the first half of the test.
  rs->SetProp(JWProps::prFetchAll, Variant(true));
  rs->GetProp(JWProps::prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean());
  rs->SetProp(JWProps::prUniDirectional, Variant(false));
  // The lock works in the same quiet way once uni-directional mode is off again.
  rs->SetProp(JWProps::prFetchAllLocked, Variant(true));
  rs->SetProp(JWProps::prFetchAll, Variant(true));
  rs->GetProp(JWProps::prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean());
}

TEST_F(JWRecordSetTest, ExplicitFetchAllAfterOpen) {
  SetRows(51);
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 25);
  rs->FetchAll();
  EXPECT_EQ(rs->GetRecordCount(), 51);
  // With nothing left to read, Fetch reports false instead of raising an error.
  EXPECT_FALSE(rs->Fetch(false));
  EXPECT_EQ(ReadIds(), Range(1, 51));
}

TEST_F(JWRecordSetTest, UniDirectionalReusesOneBlock) {
  SetRows(60);
  rs->SetProp(JWProps::prUniDirectional, Variant(true));
  rs->Open();
  void* buf = rs->AllocRecBuf();
  std::vector<int> ids;
  std::vector<int> recNos;
  for (;;) {
    rs->GetNextRecord(buf);
    if (rs->GetEOF()) break;
    // The block is reused rather than added to a list, so rows already passed are gone from
    // memory.
    EXPECT_LE(rs->BlockCount(), 1);
    Variant v;
    rs->GetFieldAsVariant(rs->FieldByName("ID"), buf, v);
    ids.push_back(v.AsInteger());
    recNos.push_back(rs->GetRecNo());
    // Record 30 lies in the second block, which holds 26 to 50. Stepping back goes straight to BOF
    // instead of to record 29.
    if (ids.size() == 30) {
      rs->GetPriorRecord(buf);
      EXPECT_TRUE(rs->GetBOF());
      rs->GetNextRecord(buf);  // back to the start of the kept block
      rs->GetFieldAsVariant(rs->FieldByName("ID"), buf, v);
      EXPECT_EQ(v.AsInteger(), 26);
      // Moves from 26 back to 30, which is already in ids. Without these four steps the loop would
      // collect 27 to 30 a second time.
      for (int i = 0; i < 4; ++i) rs->GetNextRecord(buf);
    }
  }
  TData::FreeRecBuf(buf);
  EXPECT_EQ(ids, Range(1, 60));
  // Record numbers go on across blocks, although only one block is in memory at a time.
  EXPECT_EQ(recNos, Range(1, 60));
  EXPECT_EQ(rs->BlockCount(), 1);
  // An empty list is accepted in uni-directional mode; only a real sort is refused, since it would
  // need all the rows at once.
  rs->SetProp(JWProps::prIndexFieldNames, Variant(""));
  try {
    rs->SetProp(JWProps::prIndexFieldNames, Variant("ID"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "IndexFieldNames must be empty when UniDirectional is True");
  }
}

// Counterpart of Range that counts down; the result is empty if from is less than to.
static std::vector<int> Descending(int from, int to) {
  std::vector<int> r;
  for (int i = from; i >= to; --i) r.push_back(i);
  return r;
}

TEST_F(JWRecordSetTest, LocalSortOrdersEveryRowNotOnlyTheFirstBlock) {
  // 60 rows arrive in blocks of 25 with IDs descending in the NAME order;
  // property 17 sorts the whole result (rows still on the server included),
  // changing it re-sorts the open set, and clearing it restores the
  // fetch order.
  SetRows(60);
  // ID 1 gets the name n60 and ID 60 gets n01, so ascending names mean descending IDs. The
  // two-digit format makes text order agree with numeric order.
  for (int i = 0; i < 60; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "n%02d", 60 - i);
    rs->Mem().Rows[std::size_t(i)][1] = Variant(std::string(name));
  }
  rs->SetProp(JWProps::prIndexFieldNames, Variant("NAME"));
  rs->Open();
  EXPECT_EQ(ReadIds(), Descending(60, 1));
  rs->SetProp(JWProps::prIndexFieldNames, Variant("ID DESC"));
  EXPECT_EQ(ReadIds(), Descending(60, 1));
  rs->SetProp(JWProps::prIndexFieldNames, Variant("ID"));
  EXPECT_EQ(ReadIds(), Range(1, 60));
  // Sorts once more before clearing, so the next read shows that the fetch order really comes back
  // from a different one.
  rs->SetProp(JWProps::prIndexFieldNames, Variant("NAME"));
  rs->SetProp(JWProps::prIndexFieldNames, Variant(""));
  EXPECT_EQ(ReadIds(), Range(1, 60));
  rs->Close();
}

TEST_F(JWRecordSetTest, RowsPerFetchBeyondSixteenBits) {
  // A block never holds more than 65535 items, whatever property 11 says.
  struct TCase {
    int Rows;
    int Blocks;
    bool AllFetchedAfterFirst;
  };
  // The limits lie around a full block: 65534 rows leave it short and so prove the end, 65535 fill
  // it exactly and leave the end unknown, and 65536 need a second block for one row.
  const TCase cases[] = {{65534, 1, true}, {65535, 1, false}, {65536, 2, false}};
  for (const TCase& c : cases) {
    SetUp();
    rs->Mem().Columns = {{"ID", dtInt32, 0}};
    rs->SetProp(JWProps::prFetchRows, Variant(std::int32_t(2147483647)));
    rs->Mem().Rows.assign(static_cast<std::size_t>(c.Rows), {Variant(std::int32_t(7))});
    rs->Open();
    // This is the capped size of the request and not the number of rows received: it is 65535 even
    // when only 65534 rows exist.
    EXPECT_EQ(rs->LastBlockItems, 65535);
    EXPECT_EQ(rs->GetAllFetched(), c.AllFetchedAfterFirst);
    rs->FetchAll();
    EXPECT_EQ(rs->GetRecordCount(), c.Rows);
    EXPECT_EQ(rs->BlockCount(), c.Blocks);
    rs->Close();
  }
}

TEST_F(JWRecordSetTest, ProviderReportingTooManyRowsIsRefused) {
  SetRows(3);
  // Makes the provider report more rows than were asked for. Open must then fail as a whole and
  // leave the set inactive with no items.
  rs->OverReport = true;
  EXPECT_THROW(rs->Open(), EAssertionFailed);
  EXPECT_FALSE(rs->Active);
  EXPECT_EQ(rs->GetFirstItem(), nullptr);
}

TEST_F(JWRecordSetTest, FailedBlockLeavesListAsBefore) {
  SetRows(60);
  // Open makes call 1 and succeeds; the explicit Fetch makes call 2 and fails.
  rs->FailAtCall = 2;
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 25);
  // Kept to show that the failure neither replaces the items already linked nor moves the start of
  // the list.
  PItemHeader first = rs->GetFirstItem();
  EXPECT_THROW(rs->Fetch(false), Exception);
  EXPECT_TRUE(rs->FEOF);
  EXPECT_EQ(rs->GetFirstItem(), first);
  const PItemHeader lastNext = rs->GetLastItem()->Next;
  EXPECT_EQ(lastNext, nullptr);
  EXPECT_EQ(rs->BlockCount(), 1);
  EXPECT_EQ(rs->GetRecordCount(), 25);
  // The next block fetch goes on where the command stands.
  rs->FailAtCall = 0;
  // Retrying works on the same open set: the second block is added and the count rises from 25 to
  // 50.
  EXPECT_TRUE(rs->Fetch(false));
  EXPECT_EQ(rs->GetRecordCount(), 50);
}

TEST_F(JWRecordSetTest, FailedFirstBlockFailsOpen) {
  SetRows(10);
  rs->FailAtCall = 1;
  // afterOpenSuccess starts as true, so a false at the end can only have been passed by the
  // callback.
  bool afterOpenCalled = false, afterOpenSuccess = true;
  rs->OnAfterOpen = [&](bool success) {
    afterOpenCalled = true;
    afterOpenSuccess = success;
  };
  EXPECT_THROW(rs->Open(), Exception);
  EXPECT_TRUE(afterOpenCalled);
  EXPECT_FALSE(afterOpenSuccess);
  EXPECT_FALSE(rs->Active);
  EXPECT_EQ(rs->Mem().State, csInactive);  // not prepared: reset
}

TEST_F(JWRecordSetTest, BreakFetchStopsFetchAll) {
  SetRows(100);
  rs->Open();
  // Installed after Open, so the first block is not affected. The break is requested when the
  // second block has arrived; that block is kept, which explains the 50 rows left after the
  // exception.
  rs->OnAfterFetch = [this] { rs->BreakFetch(); };
  try {
    rs->FetchAll();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Query opening was canceled during data fetching");
  }
  EXPECT_EQ(rs->GetRecordCount(), 50);
  EXPECT_TRUE(rs->FEOF);
}

TEST_F(JWRecordSetTest, BeforeFetchCancelEndsCursor) {
  SetRows(60);
  rs->Open();
  // Cancelling beforehand is not an error, unlike breaking in the middle: Fetch returns false, the
  // cursor counts as fully fetched and the remaining 35 rows are not read.
  rs->OnBeforeFetch = [](bool& cancel) { cancel = true; };
  EXPECT_FALSE(rs->Fetch(false));
  EXPECT_EQ(rs->Mem().State, csFetched);
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_TRUE(rs->IsFetchFinished());
}

TEST_F(JWRecordSetTest, FetchRowsPropertyKeepsBufferWhenUnchanged) {
  SetRows(60);
  rs->Open();
  EXPECT_TRUE(rs->HasFetchBuffer());
  // Setting the value already in force must not discard the buffer. The change to 10 does discard
  // it, and the next fetch uses the new size: 25 + 10 = 35 rows.
  rs->SetProp(JWProps::prFetchRows, Variant(std::int32_t(25)));
  EXPECT_TRUE(rs->HasFetchBuffer());
  rs->SetProp(JWProps::prFetchRows, Variant(std::int32_t(10)));
  EXPECT_FALSE(rs->HasFetchBuffer());
  EXPECT_TRUE(rs->Fetch(false));
  EXPECT_EQ(rs->LastBlockItems, 10);
  EXPECT_EQ(rs->GetRecordCount(), 35);
}

TEST_F(JWRecordSetTest, ReopenRunsCommandAgain) {
  SetRows(30);
  // Preparing already describes the fields; the Open that follows runs the statement once, not
  // twice.
  rs->Prepare();
  EXPECT_TRUE(rs->Prepared);
  EXPECT_EQ(rs->Fields->GetCount(), 2);
  rs->Open();
  EXPECT_EQ(rs->Mem().Executions, 1);
  EXPECT_EQ(ReadIds(), Range(1, 30));
  // Changes the rows behind the open set; Reopen has to run the command again to see them.
  SetRows(5);
  rs->Reopen();
  EXPECT_EQ(rs->Mem().Executions, 2);
  EXPECT_TRUE(rs->Active);
  EXPECT_EQ(ReadIds(), Range(1, 5));
  rs->Close();
  EXPECT_EQ(rs->Fields->GetCount(), 2);  // still prepared
  // The field descriptions of a prepared set outlive Close and go only here.
  rs->Unprepare();
  EXPECT_FALSE(rs->Prepared);
  EXPECT_EQ(rs->Fields->GetCount(), 0);
}

TEST_F(JWRecordSetTest, ReleaseFetchedRowsKeepsCurrentBlock) {
  SetRows(80);
  rs->Open();
  rs->FetchAll();
  PItemHeader oldFirst = rs->GetFirstItem();
  // 80 rows make blocks starting at 1, 26, 51 and 76, so record 60 lies in the third one.
  // Releasing drops the two before it, and the list then begins at order 51.
  rs->SetRecNo(60);
  ASSERT_EQ(rs->GetRecNo(), 60);
  rs->ReleaseFetchedRows();
  EXPECT_EQ(rs->BlockCount(), 2);
  // The pointer now refers to a released block. It may be passed to this check but no longer
  // dereferenced.
  EXPECT_FALSE(rs->IsItemValid(oldFirst));
  const std::int32_t firstOrder = rs->GetFirstItem()->Order;
  const PItemHeader firstPrev = rs->GetFirstItem()->Prev;
  EXPECT_EQ(firstOrder, 51);
  EXPECT_EQ(firstPrev, nullptr);
  // At the beginning there is no current record and so no block to keep; the release then empties
  // the list.
  rs->SetToBegin();
  rs->ReleaseFetchedRows();
  EXPECT_EQ(rs->BlockCount(), 0);
  EXPECT_EQ(rs->GetFirstItem(), nullptr);
}

TEST_F(JWRecordSetTest, DirectFetchOpensWithoutRows) {
  SetRows(10);
  // Open runs without asking for a single block, although 10 rows are waiting.
  rs->DirectFetch = true;
  rs->Open();
  EXPECT_EQ(rs->BlockCalls, 0);
  EXPECT_EQ(rs->GetRecordCount(), 0);
}

// ---- Parameters and execution ----

TEST_F(JWRecordSetTest, ParametersInAndOut) {
  // Setting the SQL builds the parameter list: the named marker becomes a parameter called LOW,
  // and the command text keeps a question mark in its place.
  rs->SetSQL("SELECT ID, NAME FROM T WHERE ID > :LOW");
  TParamDescs& params = rs->GetCommand()->GetParams();
  ASSERT_EQ(params.GetCount(), 1);
  EXPECT_EQ(params[0]->GetName(), "LOW");
  EXPECT_EQ(rs->GetCommand()->GetSQL(), "SELECT ID, NAME FROM T WHERE ID > ?");
  params[0]->SetParamType(pdInput);
  params[0]->SetValue(Variant(std::int32_t(41)));
  // Added by hand, since the output value has no marker in the text.
  TParamDesc* out = rs->GetCommand()->AddParam();
  out->SetName("RESULT");
  out->SetParamType(pdOutput);
  SetRows(3);
  rs->Open();
  // Output values are available as soon as Open returns; with 41 passed in, the result is 42.
  EXPECT_EQ(out->GetValue().AsInteger(), 42);
  EXPECT_TRUE(rs->RowsReturn());
  rs->Close();

  // Several parameter rows go through the batch execution.
  params[0]->SetArraySize(3);
  rs->ExecCommand(3, 0);
  ASSERT_EQ(rs->Mem().BatchCalls.size(), 1u);
  EXPECT_EQ(rs->Mem().BatchCalls[0], std::make_pair(3, 0));
  params[0]->SetArraySize(1);
  // Remembered because earlier steps have run the command already. A single iteration must raise
  // this counter by one and leave the list of batch calls alone.
  const int executions = rs->Mem().Executions;
  rs->ExecCommand(1, 0);
  EXPECT_EQ(rs->Mem().BatchCalls.size(), 1u);
  EXPECT_EQ(rs->Mem().Executions, executions + 1);
}

TEST_F(JWRecordSetTest, UnknownPropertyFailsAssertion) {
  Variant v;
  try {
    rs->SetProp(9999, Variant(1));
    FAIL();
  } catch (const EAssertionFailed& e) {
    // The message carries the number of the property, so a wrong code can be traced from the error
    // alone.
    EXPECT_NE(std::string(e.what()).find("9999"), std::string::npos);
  }
  EXPECT_THROW(rs->GetProp(10, v), EAssertionFailed);
  EXPECT_TRUE(rs->SetProp(JWProps::prRecordSetOption41, Variant(true)));
}

// ---- Record layout ----

TEST_F(JWRecordSetTest, ChangedFieldsBitMap) {
  // Set before Open, so the record layout can reserve room for the bits. They follow the field
  // data and the indicators directly.
  rs->SetProp(JWProps::prTrackChangedFields, Variant(true));
  SetRows(1);
  rs->Open();
  EXPECT_EQ(rs->GetChangedBitsPos(), rs->DataSize + rs->GetIndicatorSize());
  EXPECT_EQ(rs->RecordSize % 2, 0);
  void* buf = rs->AllocRecBuf();
  rs->InitRecord(buf);
  TFieldDesc* name = rs->FieldByName("NAME");
  TFieldDesc* id = rs->FieldByName("ID");
  EXPECT_FALSE(rs->GetChanged(name, buf));
  // Writing a field sets its own bit as a side effect and leaves the bit of ID clear; SetChanged
  // can also clear a bit without touching the value.
  rs->PutField(name, buf, "x", 1);
  EXPECT_TRUE(rs->GetChanged(name, buf));
  EXPECT_FALSE(rs->GetChanged(id, buf));
  rs->SetChanged(name, buf, false);
  EXPECT_FALSE(rs->GetChanged(name, buf));
  TData::FreeRecBuf(buf);
}

// ---- Data-type mapping ----

TEST_F(JWRecordSetTest, MappingRuleChoosesFieldType) {
  // An empty field name makes a rule apply to all columns of the type code, whereas a named one
  // applies to that column only. The more specific rule wins, although it is added later.
  TJWMapRules& rules = rs->GetMapRules();
  // A type rule and a field rule for ID: the field rule wins.
  rules.AddDBTypeRule("", 901, -1, -1, -1, -1, dtFloat, -1, -1, false, "");
  rules.AddDBTypeRule("ID", 901, -1, -1, -1, -1, dtString, -1, -1, false, "");
  // A rule asking NAME to be what it already is is ignored.
  rules.AddDBTypeRule("NAME", 902, -1, -1, -1, -1, dtString, -1, -1, false, "");
  SetRows(3);
  rs->Open();
  auto* id = static_cast<TJWFieldDesc*>(rs->FieldByName("ID"));
  auto* name = static_cast<TJWFieldDesc*>(rs->FieldByName("NAME"));
  ASSERT_NE(id->MapConverter, nullptr);
  EXPECT_EQ(id->GetMapDataType(), dtString);
  // The mapped length comes from the converter's own function if it has one; otherwise 20 is
  // expected.
  const int expectedLength = id->MapConverter->LengthConverter ? id->MapConverter->LengthConverter(id->Length) : 20;
  EXPECT_EQ(id->GetMapLength(), expectedLength);
  EXPECT_EQ(name->MapRule, nullptr);
  EXPECT_EQ(name->MapConverter, nullptr);

  void* buf = rs->AllocRecBuf();
  rs->SetToBegin();
  rs->GetNextRecord(buf);
  // The second read moves on to ID 2, which the mapped text must show.
  rs->GetNextRecord(buf);
  std::uint16_t len = 0;
  TDataType type = 0;
  bool hasParent = false, isFixed = false, isBlank = false, native = true;
  // The mapped value is a newly allocated buffer, as native turning false shows, so the caller has
  // to release it. native starts as true to make that change visible.
  void* mapped = rs->GetMappedFieldBuf(buf, id, len, type, hasParent, isFixed, isBlank, native);
  EXPECT_EQ(type, dtString);
  EXPECT_FALSE(native);
  EXPECT_EQ(std::string(static_cast<char*>(mapped), len), "2");
  std::free(mapped);

  // Writing through the mapping converts back.
  const char text[] = "77";
  // The last argument sends the text through the mapping: two characters are converted to the
  // integer 77 that the record stores.
  rs->PutField(id, buf, text, 2, true);
  Variant v;
  rs->GetFieldAsVariant(id, buf, v);
  EXPECT_EQ(v.AsInteger(), 77);
  TData::FreeRecBuf(buf);
}

TEST_F(JWRecordSetTest, MappingErrorsAndIgnoredErrors) {
  for (bool ignore : {false, true}) {
    SetUp();
    // The eighth argument limits the mapped text to 2 characters, which 12345 cannot meet. The
    // ignore flag decides between an exception and a value cut to "12".
    rs->GetMapRules().AddDBTypeRule("ID", 901, -1, -1, -1, -1, dtString, 2, -1, ignore, "");
    rs->Mem().Rows.assign(1, {Variant(std::int32_t(12345)), Variant("x")});
    rs->Open();
    auto* id = static_cast<TJWFieldDesc*>(rs->FieldByName("ID"));
    EXPECT_EQ(id->GetMapLength(), 2);
    void* buf = rs->AllocRecBuf();
    rs->SetToBegin();
    rs->GetNextRecord(buf);
    char dest[16] = {};
    std::uint16_t len = 0;
    bool blank = false;
    if (!ignore) {
      try {
        // The error comes from reading the field and not from Open, so a set with unconvertible
        // values can still be opened.
        rs->GetField(id, buf, dest, len, true, blank);
        FAIL();
      } catch (const EDataMappingError& e) {
        EXPECT_STREQ(e.what(), "Field: ID\r\nValue is too long: 12345");
      }
    } else {
      rs->GetField(id, buf, dest, len, true, blank);
      EXPECT_EQ(std::string(dest, len), "12");
    }
    TData::FreeRecBuf(buf);
  }
}

TEST_F(JWRecordSetTest, DisabledRulesMapNothing) {
  rs->GetMapRules().AddDBTypeRule("ID", 901, -1, -1, -1, -1, dtString, -1, -1, false, "");
  // Switching the list off keeps its rules but stops them from being applied when the fields are
  // described.
  rs->GetMapRules().Enabled = false;
  SetRows(1);
  rs->Open();
  EXPECT_EQ(static_cast<TJWFieldDesc*>(rs->FieldByName("ID"))->MapConverter, nullptr);
}

TEST_F(JWRecordSetTest, InternalDateTimeForms) {
  // 2024-02-29 12:00 as TDateTime; the date form is the day number from 0001-01-01.
  double stored = 45351.5;
  // The half day is lost in the date form: 45351.5 becomes day 738945, and converting back gives
  // 45351.0. The result is allocated and must be freed.
  void* date = TJWRecordSet::ToInternalDateTime(&stored, dtDate, false, true);
  EXPECT_EQ(*static_cast<std::int32_t*>(date), 693594 + 45351);
  double back = 0;
  TJWRecordSet::FromInternalDateTime(date, &back, dtDate, false);
  EXPECT_DOUBLE_EQ(back, 45351.0);
  std::free(date);
  int plain = 5;
  // Types that need no conversion come back as the very pointer passed in, so the caller must not
  // free it as a conversion result.
  EXPECT_EQ(TJWRecordSet::ToInternalDateTime(&plain, dtInt32, false, true), &plain);
}

// ---- Updating table, key and data fields ----

class JWRecordSetKeysTest : public JWRecordSetTest {
 protected:
  // Columns and tables are entered before Open. The single row must supply one value for each of
  // the three columns.
  void OpenWithTables(const std::vector<std::pair<std::string, std::string>>& tables) {
    rs->Mem().Columns = {{"ID", dtInt32, 0}, {"NAME", dtString, 20}, {"OTHER", dtInt32, 0}};
    for (const auto& t : tables) {
      TJWTableInfo* entry = rs->GetTablesInfo().Add();
      entry->SetTableName(t.first);
      entry->SetTableAlias(t.second);
    }
    rs->Mem().Rows = {{Variant(std::int32_t(1)), Variant("a"), Variant(std::int32_t(2))}};
    rs->Open();
  }
  // Keeps the order of the list, so comparisons with the result also check the order of the
  // fields.
  std::vector<std::string> Names(const TJWFieldDescList& list) {
    std::vector<std::string> r;
    for (TJWFieldDesc* f : list) r.push_back(f->Name);
    return r;
  }
};

TEST_F(JWRecordSetKeysTest, UpdatingTableDetection) {
  OpenWithTables({{"ORDERS", "o"}, {"LINES", ""}});
  rs->EnsureFieldsInfo();
  // Without a chosen table the first one in the list is used. An alias is accepted as a choice as
  // well, but the entry found still reports the real table name.
  EXPECT_EQ(rs->GetUpdatingTableInfo()->TableName(), "ORDERS");
  rs->SetProp(JWProps::prUpdatingTable, Variant("o"));  // an alias
  EXPECT_EQ(rs->GetUpdatingTableInfo()->TableName(), "ORDERS");
  rs->SetProp(JWProps::prUpdatingTable, Variant("LINES"));
  EXPECT_EQ(rs->GetUpdatingTableInfo()->TableName(), "LINES");
  try {
    // While tables are known, a name that matches none of them is refused at the moment it is set.
    rs->SetProp(JWProps::prUpdatingTable, Variant("NOPE"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Wrong UpdatingTable value - table NOPE is unknown");
  }
}

TEST_F(JWRecordSetKeysTest, UpdatingTableAddedWithoutTables) {
  OpenWithTables({});
  rs->EnsureFieldsInfo();
  EXPECT_EQ(rs->GetUpdatingTableInfo(), nullptr);
  // With an empty table list the same property adds the named table instead of rejecting it.
  rs->SetProp(JWProps::prUpdatingTable, Variant("T"));
  ASSERT_NE(rs->GetUpdatingTableInfo(), nullptr);
  EXPECT_EQ(rs->GetUpdatingTableInfo()->TableName(), "T");
}

TEST_F(JWRecordSetKeysTest, KeyFieldsFromPropertyIdentityAndCallback) {
  OpenWithTables({{"T", ""}, {"U", ""}});
  rs->EnsureFieldsInfo();
  TJWFieldDescList keys;
  // Blanks after a separator and a trailing separator are ignored, and the order given here is the
  // order of the keys.
  rs->SetProp(JWProps::prKeyFields, Variant("NAME; ID;"));
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(Names(keys), (std::vector<std::string>{"NAME", "ID"}));
  rs->FindFirstKeyField();
  EXPECT_EQ(rs->GetFirstKeyField()->Name, "NAME");
  // The unknown name is accepted here; the error comes only when the fields are looked up.
  rs->SetProp(JWProps::prKeyFields, Variant("ID;MISSING"));
  try {
    rs->GetKeyFieldDescs(keys);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field MISSING not found");
  }
  // No key fields: the callback names the key of the updating table.
  rs->SetProp(JWProps::prKeyFields, Variant(""));
  int calls = 0;
  // Names from the callback are treated more leniently than those from the property: UNKNOWN is
  // dropped and OTHER remains.
  rs->OnGetKeyFields = [&calls](std::string& names, const std::string& table, bool) {
    ++calls;
    EXPECT_EQ(table, "T");
    names = "OTHER;UNKNOWN";
  };
  // Clearing the property has discarded the earlier key list, so this call has to ask the
  // callback. The list passed in is replaced, not extended.
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(Names(keys), (std::vector<std::string>{"OTHER"}));
  rs->GetKeyFieldDescs(keys);  // cached
  EXPECT_EQ(calls, 1);
}

TEST_F(JWRecordSetKeysTest, IdentityFieldIsTheKey) {
  // Set before the set is opened, because the identity field is found among the described columns.
  rs->AutoIncrementId = true;
  OpenWithTables({{"T", ""}});
  rs->EnsureFieldsInfo();
  ASSERT_NE(rs->GetIdentityField(), nullptr);
  EXPECT_EQ(rs->GetIdentityField()->Name, "ID");
  TJWFieldDescList keys;
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(Names(keys), (std::vector<std::string>{"ID"}));
  // The identity field is not a data field unless the provider allows it.
  TJWFieldDescList data;
  rs->GetDataFieldDescs(data, 0);
  EXPECT_EQ(Names(data), (std::vector<std::string>{"NAME", "OTHER"}));
}

TEST_F(JWRecordSetKeysTest, DataFieldsByKind) {
  OpenWithTables({{"T", ""}, {"U", ""}});
  rs->EnsureFieldsInfo();
  rs->FieldByName("NAME")->ReadOnly = true;
  TKeyAndDataFields fields;
  rs->SetProp(JWProps::prKeyFields, Variant("ID"));
  // Kind 0 leaves out OTHER, which is not tied to the updating table; kind 1 below includes it.
  // NAME is missing from both because it is read-only. Being a key does not keep ID from being a
  // data field too.
  rs->GetKeyAndDataFields(fields, 0);
  EXPECT_EQ(Names(fields.KeyFieldDescs), (std::vector<std::string>{"ID"}));
  EXPECT_EQ(Names(fields.DataFieldDescs), (std::vector<std::string>{"ID"}));
  TJWFieldDescList all;
  rs->GetDataFieldDescs(all, 1);
  EXPECT_EQ(Names(all), (std::vector<std::string>{"ID", "OTHER"}));
  // Read-only marking: fields of other tables become read-only.
  rs->SetProp(JWProps::prRecordSetOption82, Variant(true));
  rs->SetFieldsReadOnly();
  EXPECT_TRUE(rs->FieldByName("OTHER")->ReadOnly);
  EXPECT_FALSE(rs->FieldByName("ID")->ReadOnly);
}

// ---- Encrypted fields ----

// Values starting "ENC:" decrypt to the rest; "BAD" reports an error;
// anything else is not encrypted.
class TTestEncryptor : public TJWEncryptor {
 public:
  void EncryptValue(Variant& result, const void* source, TDataType, std::int32_t& length) override {
    result = Variant("ENC:" + std::string(static_cast<const char*>(source), static_cast<std::size_t>(length)));
  }
  // Works in place: the plain text overwrites the encrypted one, and length is both input and
  // output. "ENC:secret" arrives with length 10 and leaves as "secret" with 6.
  void DecryptValue(void* value, TDataType kind, std::int32_t& length, TJWDecryptedDataType& status) override {
    Kinds.push_back(kind);
    auto* p = static_cast<char*>(value);
    // A copy, because the buffer has no terminator to rely on and is changed below while the
    // original size is still needed.
    const std::string s(p, static_cast<std::size_t>(length));
    if (s.rfind("ENC:", 0) == 0) {
      // Source and target overlap, which memcpy does not allow.
      std::memmove(p, p + 4, s.size() - 4);
      length -= 4;
      status = ddtDecrypted;
    } else if (s.rfind("BAD", 0) == 0) {
      status = ddtError;
    } else {
      status = ddtNonEncrypted;
    }
  }
  // One entry for each call, so a test can tell which values were handed over at all.
  std::vector<TDataType> Kinds;
};

TEST_F(JWRecordSetTest, EncryptedFieldsAreDecryptedOnFetch) {
  TTestEncryptor encryptor;
  rs->SetEncryptor(&encryptor);
  // Lower case on purpose: the name must still match the column NAME.
  rs->SetProp(JWProps::prEncryptedFields, Variant("name"));
  rs->Mem().Rows = {{Variant(std::int32_t(1)), Variant("ENC:secret")}, {Variant(std::int32_t(2)), Variant("plain")},
                    {Variant(std::int32_t(3)), Variant::Null()}};
  rs->Open();
  TFieldDesc* name = rs->FieldByName("NAME");
  EXPECT_TRUE(static_cast<TJWFieldDesc*>(name)->IsEncrypted());
  EXPECT_FALSE(static_cast<TJWFieldDesc*>(rs->FieldByName("ID"))->IsEncrypted());
  EXPECT_TRUE(rs->IsEncryptedField("NAME"));
  void* buf = rs->AllocRecBuf();
  rs->SetToBegin();
  std::vector<std::string> values;
  std::vector<bool> bits;
  for (rs->GetNextRecord(buf); !rs->GetEOF(); rs->GetNextRecord(buf)) {
    Variant v;
    rs->GetFieldAsVariant(name, buf, v);
    values.push_back(v.IsNull() ? "<null>" : v.AsString());
    // The flag belongs to the value in this record, not to the column: a plain value in an
    // encrypted field reports false.
    bits.push_back(rs->GetFieldEncrypted(name, buf));
  }
  TData::FreeRecBuf(buf);
  EXPECT_EQ(values, (std::vector<std::string>{"secret", "plain", "<null>"}));
  EXPECT_EQ(bits, (std::vector<bool>{true, false, false}));
  // Two calls for three rows: the null value never reaches the encryptor, and neither does ID.
  EXPECT_EQ(encryptor.Kinds, (std::vector<TDataType>{dtString, dtString}));
}

TEST_F(JWRecordSetTest, DecryptionErrorIsNeverAPlainValue) {
  TTestEncryptor encryptor;
  rs->SetEncryptor(&encryptor);
  rs->SetProp(JWProps::prEncryptedFields, Variant("NAME"));
  // The prefix makes the encryptor report an error. Open has to fail and discard the row, so that
  // the unreadable text is not taken for a value.
  rs->Mem().Rows = {{Variant(std::int32_t(1)), Variant("BADDATA")}};
  try {
    rs->Open();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Encrypted value of field NAME can't be decrypted");
  }
  EXPECT_FALSE(rs->Active);
  EXPECT_EQ(rs->GetFirstItem(), nullptr);
}

TEST_F(JWRecordSetTest, EncryptingUnsupportedTypeIsRefused) {
  TTestEncryptor encryptor;
  rs->SetEncryptor(&encryptor);
  // No rows are supplied: the type of the column alone is enough to make Open fail.
  rs->Mem().Columns = {{"ID", dtInt32, 0}, {"RAW", dtBytes, 8}};
  rs->SetProp(JWProps::prEncryptedFields, Variant("RAW"));
  try {
    rs->Open();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Data type can't be encrypted: TESTBYTES");
  }
}

// ---- Record walker and alerter ----

TEST_F(JWRecordSetTest, DataHelperFillsAndWalksAStore) {
  TMemData store;
  for (const char* n : {"A", "B"}) {
    std::unique_ptr<TFieldDesc> f = store.CreateFieldDesc();
    f->Name = n;
    // The type must be set before the size is computed from it two lines further down.
    f->SetDataType(n[0] == 'A' ? dtInt32 : dtExtString);
    f->Length = 10;
    f->Size = store.GetBufferSize(f->DataType(), 10);
    // Field numbers start at 1. The count is taken before the field is added, and Add takes over
    // ownership, so f must not be used afterwards.
    f->FieldNo = static_cast<std::uint16_t>(store.Fields->GetCount() + 1);
    store.Fields->Add(std::move(f));
  }
  // The fields are made by hand here, so automatic initialisation is turned off and InitFields is
  // called once all of them are in place.
  store.AutoInitFields = false;
  store.InitFields();
  store.Open();
  TDataHelper helper(store);
  helper.AllocBuffer();
  store.SetToBegin();
  EXPECT_FALSE(helper.Next());  // empty store
  for (int i = 1; i <= 3; ++i) {
    // Each record starts from an initialised buffer, so no value of the previous one is carried
    // over.
    helper.InitRecord();
    helper.SetFieldValue(1, Variant(std::int32_t(i * 10)));
    helper.SetFieldValue(2, Variant("v" + std::to_string(i)));
    helper.AppendRecord();
  }
  helper.InitRecord();  // filled but not appended: released by the helper
  helper.SetFieldValue(2, Variant("dropped"));
  // Only appended records are found by the walk; the pending one with "dropped" must not appear
  // among them.
  store.SetToBegin();
  std::vector<std::string> seen;
  while (helper.Next()) seen.push_back(helper.GetFieldValue(1).AsString() + helper.GetFieldValue(2).AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"10v1", "20v2", "30v3"}));
}

TEST(JWAlerterTest, BaseBehaviour) {
  TJWAlerter alerter;
  EXPECT_FALSE(alerter.IsActive());
  // The base accepts code 5 for writing but not for reading; other codes such as 6 fail an
  // assertion.
  EXPECT_TRUE(alerter.SetProp(5, Variant(true)));
  EXPECT_THROW(alerter.SetProp(6, Variant(true)), EAssertionFailed);
  Variant v;
  EXPECT_THROW(alerter.GetProp(5, v), EAssertionFailed);
  // Starting and sending are left to derived classes, so the base raises an abstract error for
  // both.
  EXPECT_THROW(alerter.Start(), EAbstractError);
  EXPECT_THROW(alerter.SendEvent("E"), EAbstractError);
  // The list is returned by reference: the name added here is still there on the next call.
  alerter.GetEventNames().push_back("E1");
  EXPECT_EQ(alerter.GetEventNames().size(), 1u);
}

}  // namespace
