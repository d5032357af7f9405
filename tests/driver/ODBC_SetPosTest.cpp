// Positioned operations without a server: the state, row-number, cursor and
// operation checks of SQLSetPos and SQLBulkOperations, 64-bit row numbers,
// positioning on deleted and empty rows, rows the application marks to be
// ignored, and bookmark positioning with the row statuses and the
// rows-processed count it reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/ODBC_Api.h"
#include "driver/ODBC_SetPos.h"
#include "driver/ODBC_Statement.h"
#include "tests/driver/ODBC_StatementTestClasses.h"

namespace {

using StmtTest::StatementFixture;
using StmtTest::TTestStatement;

// Puts a statement into the middle of a fetch by setting its state and rowset directly, so that
// the API calls run their checks without executing or fetching anything.
class SetPos : public StatementFixture {
 protected:
  // A statement standing on a rowset of rows rows with stand-in items (the
  // operations under test only compare them).
  void OpenRowset(std::uint64_t rows, TCursorType cursor = ctStatic) {
    TTestStatement& statement = Statement();
    // The items are created before their addresses are taken. Assigning again may move them, so
    // the rowset is cleared and refilled on each call.
    Items.assign(static_cast<std::size_t>(rows), TItemHeader());
    statement.SetState(ssFetching);
    statement.SetCursorType(cursor);
    statement.GetARD()->ArraySize = rows;
    TRowsetState& rowset = statement.GetRowset();
    rowset.Clear();
    rowset.BeginRowset(nullptr, rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
      rowset.SetItem(i, &Items[i]);
      rowset.CountRow(false);
    }
  }
  SQLRETURN Call(SQLSETPOSIROW row, SQLUSMALLINT operation) {
    return ODBC_Api::SQLSetPos(Stmt, row, operation, SQL_LOCK_NO_CHANGE);
  }

  // Owns the items; the rowset keeps only their addresses, so this vector must not change size
  // while a test uses the rowset.
  std::vector<TItemHeader> Items;
};

TEST_F(SetPos, StatesRowNumbersCursorsAndOperationsAreChecked) {
  // States without a statement text or still waiting for data give a sequence error. A prepared or
  // executed statement without an open cursor gives an invalid cursor state instead.
  const struct {
    TStatementState State;
    const char* Expected;
  } states[] = {{ssInactive, "HY010"},        {ssNeedParamData, "HY010"}, {ssParamDataAvailable, "HY010"},
                {ssNeedColumnData, "HY010"}, {ssPrepared, "24000"},      {ssExecuted, "24000"}};
  for (const auto& s : states) {
    Statement().SetState(s.State);
    EXPECT_EQ(Call(1, SQL_POSITION), SQL_ERROR) << s.State;
    EXPECT_EQ(State(Stmt), s.Expected) << s.State;
    EXPECT_EQ(ODBC_Api::SQLBulkOperations(Stmt, SQL_ADD), SQL_ERROR) << "a bulk operation needs a cursor too";
    EXPECT_EQ(State(Stmt), s.Expected) << s.State;
  }

  OpenRowset(3);
  EXPECT_EQ(Call(4, SQL_UPDATE), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY107");
  // Row 0 stands for the whole rowset in SQLSetPos, but a position needs one row, so the error
  // differs from that of a row past the end.
  EXPECT_EQ(Call(0, SQL_POSITION), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY109");
  EXPECT_EQ(Call(1, 9), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY092");
  EXPECT_EQ(ODBC_Api::SQLBulkOperations(Stmt, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY092") << "no bound bookmark column";
  EXPECT_EQ(ODBC_Api::SQLBulkOperations(Stmt, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY092");

  // A forward-only cursor positions on its rows and refuses every other
  // operation; SQL_ADD is not bound to the rows fetched.
  OpenRowset(3, ctForwardOnly);
  EXPECT_EQ(Call(2, SQL_POSITION), SQL_SUCCESS);
  for (SQLUSMALLINT operation : {SQL_REFRESH, SQL_UPDATE, SQL_DELETE}) {
    EXPECT_EQ(Call(1, operation), SQL_ERROR) << operation;
    EXPECT_EQ(State(Stmt), "HY109") << operation;
  }
  // Row 10 lies outside the rowset of three, yet the error is that of the cursor type and not
  // HY107: the row-number check does not apply to SQL_ADD.
  EXPECT_EQ(Call(10, SQL_ADD), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY109");
}

TEST_F(SetPos, RowNumbersAboveSixteenBitsReachTheirRow) {
  OpenRowset(70000);
  TTestStatement& statement = Statement();
  // Cut to 16 bits, 65537 would become row 1, 65536 row 0 and 70000 row 4464. Row numbers start at
  // 1 and rowset places at 0, hence the row - 1 below.
  for (SQLSETPOSIROW row : {SQLSETPOSIROW{65537}, SQLSETPOSIROW{65536}, SQLSETPOSIROW{70000}, SQLSETPOSIROW{1}}) {
    ASSERT_EQ(Call(row, SQL_POSITION), SQL_SUCCESS) << row;
    EXPECT_EQ(statement.GetRowset().CurrentRow(), row - 1);
    EXPECT_EQ(statement.GetRowset().CurrentItem(), &Items[row - 1]);
  }
  EXPECT_EQ(Call(70001, SQL_POSITION), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY107");
  // This is 4294967297, which would become 1 if cut to 32 bits.
  EXPECT_EQ(Call(SQLSETPOSIROW{1} << 32 | 1, SQL_POSITION), SQL_ERROR) << "not row 1";
  EXPECT_EQ(State(Stmt), "HY107");
  // Row 1 was the last successful position, and the two refused calls have not moved it.
  EXPECT_EQ(statement.GetRowset().CurrentRow(), 0u);
}

TEST_F(SetPos, PositioningRefusesDeletedAndEmptyRows) {
  OpenRowset(4);
  TTestStatement& statement = Statement();
  // Rowset places count from 0, so places 1, 2 and 3 are rows 2, 3 and 4 in the calls below.
  statement.GetRowset().SetStatus(1, SQL_ROW_DELETED);
  statement.GetRowset().SetStatus(2, SQL_ROW_NOROW);
  statement.GetRowset().SetItem(3, nullptr);
  // Leaves a piecewise read of column 3 under way, so that a kept progress can be told from a
  // reset one.
  statement.GetColumnReads().StartPiece(0, 3);
  statement.GetColumnReads().AdvancePiece(100, false);
  EXPECT_EQ(Call(2, SQL_POSITION), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY109");
  EXPECT_EQ(Call(3, SQL_POSITION), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY109");
  // Row 4 still has a good status but no item, which is reported as a cursor error and not as a
  // bad row.
  EXPECT_EQ(Call(4, SQL_POSITION), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "24000");
  EXPECT_EQ(statement.GetColumnReads().Piece().Column, 3) << "a refused position keeps the SQLGetData progress";
  ASSERT_EQ(Call(1, SQL_POSITION), SQL_SUCCESS);
  EXPECT_EQ(statement.GetColumnReads().Piece().Column, 0) << "SQLGetData starts the new row from its beginning";
  EXPECT_EQ(statement.GetColumnReads().Piece().Offset, 0);
}

// Bookmark positioning with a forward-only cursor: no record set is placed
// and no data converted, so stand-in items serve.
class BookmarkPositioning : public SetPos {
 protected:
  void SetUp() override {
    // The base set-up comes first because the rest needs its statement.
    SetPos::SetUp();
    OpenRowset(5, ctForwardOnly);
    TTestStatement& statement = Statement();
    statement.SetRetrieveData(false);
    statement.SetUseBookmarks(ubVariable);
    ASSERT_NE(statement.GetBookmarks(), nullptr);
    statement.GetARD()->EnsureBookmarkRecord();
    auto* bookmark = dynamic_cast<TAppDesc*>(statement.GetARD()->GetBookmarkRecord());
    ASSERT_NE(bookmark, nullptr);
    bookmark->SetConciseType(SQL_C_UBIGINT);
    bookmark->SetOctetLength(8);  // the row stride, as SQLBindCol sets it
    // The consistency check also takes the address of the values; no other call here names them.
    // It follows the type and length because it judges the record as it then stands, and it is
    // repeated when a test changes the type.
    ASSERT_TRUE(bookmark->IsConsistent(Values));
    bookmark->IndicatorPtr = Indicators;
    statement.GetIRD()->ArrayStatusPtr = Statuses;
    statement.GetIRD()->RowsProcessedPtr = &Processed;
  }

  // The descriptors keep the addresses of these arrays and of the counter, so they are members
  // that last through the whole test.
  std::uint64_t Values[5] = {};
  SQLLEN Indicators[5] = {};
  SQLUSMALLINT Statuses[5] = {};
  // Starts at a value no test expects, so that a count of 0 proves it was written.
  SQLULEN Processed = 99;
};

TEST_F(BookmarkPositioning, FetchByBookmarkReportsEachRow) {
  TODBCBookmarks& bookmarks = *Statement().GetBookmarks();
  const std::uint64_t third = bookmarks.GetBookmark(&Items[2]);
  const std::uint64_t first = bookmarks.GetBookmark(&Items[0]);
  Values[0] = first;
  Values[1] = 0;         // no row
  Values[2] = 4000000;   // unknown bookmark
  Values[3] = third;
  Values[4] = third;
  // Row 5 has a valid bookmark, but the null indicator takes precedence and the row ends up as no
  // row.
  Indicators[4] = SQL_NULL_DATA;
  Statuses[1] = SQL_ROW_DELETED;  // a deleted row keeps its status
  // One unknown bookmark does not fail the call: the other rows are still handled, and the error
  // in a row is reported as a warning.
  EXPECT_EQ(ODBC_Api::SQLBulkOperations(Stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(Stmt), "01S01");
  const SQLUSMALLINT expected[5] = {SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_ERROR, SQL_ROW_SUCCESS, SQL_ROW_NOROW};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Statuses[i], expected[i]) << i;
  // Rows 1 and 4 are counted; the deleted, unknown and null ones are not.
  EXPECT_EQ(Processed, 2u) << "only the rows fetched";
  EXPECT_EQ(Statement().GetRowset().Entry(3).Item, &Items[2]) << "the row now holds the bookmarked item";
  EXPECT_EQ(Statement().GetRowset().Entry(1).Item, nullptr);
}

TEST_F(BookmarkPositioning, RowsMarkedIgnoredAreSkipped) {
  TODBCBookmarks& bookmarks = *Statement().GetBookmarks();
  for (int i = 0; i < 5; ++i) Values[i] = bookmarks.GetBookmark(&Items[i]);
  // The application row descriptor's status array is input, saying which rows to process. The one
  // of the implementation descriptor, set up above, receives the results. Two of five rows are
  // ignored here, which leaves a count of 3.
  SQLUSMALLINT operations[5] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
  Statement().GetARD()->ArrayStatusPtr = operations;
  EXPECT_EQ(ODBC_Api::SQLBulkOperations(Stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS);
  EXPECT_EQ(Processed, 3u);
  EXPECT_EQ(Statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(Statuses[3], SQL_ROW_SUCCESS);
}

TEST_F(BookmarkPositioning, ABookmarkColumnOfAnotherTypeIsRefused) {
  auto* bookmark = dynamic_cast<TAppDesc*>(Statement().GetARD()->GetBookmarkRecord());
  bookmark->SetConciseType(SQL_C_BINARY);
  bookmark->SetOctetLength(8);
  ASSERT_TRUE(bookmark->IsConsistent(Values));
  // The binary type takes each row's length from here. The stride stays 8, but 4 bytes cannot hold
  // a 64-bit bookmark.
  SQLLEN lengths[5] = {4, 4, 4, 4, 4};  // too short for a bookmark
  bookmark->OctetLengthPtr = lengths;
  // The bookmark itself is valid, so the refusal comes from the length alone.
  Values[0] = Statement().GetBookmarks()->GetBookmark(&Items[0]);
  EXPECT_EQ(ODBC_Api::SQLBulkOperations(Stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(Stmt), "HY003");
  EXPECT_EQ(Processed, 0u);
  // The array starts at zero, which is SQL_ROW_SUCCESS, so this proves that a status was written
  // for each row.
  for (SQLUSMALLINT status : Statuses) EXPECT_EQ(status, SQL_ROW_NOROW);
}

}  // namespace
