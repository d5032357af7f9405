// Positioned updates and bulk operations end to end, through the unixODBC
// driver manager against the test server: SQLSetPos updates, deletes and
// refreshes rows of a static cursor over a keyed table, SQLBulkOperations
// adds rows, and rows are fetched, updated and deleted by their bookmarks;
// the table is then read back from another statement.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"
#include "tests/odbc_firebird/StaticRowsetFixture.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_set_pos_test {

namespace {

using OdbcTest::TOdbcSession;
using OdbcTest::TOdbcStatement;

// A keyed table (one per test process, made once) filled with three rows
// before every test, and a static cursor over it with every column bound,
// a rowset of three rows fetched.
class SetPosRows : public OdbcTest::TStaticRowsetTest<SetPosRows> {
 public:
  static constexpr const char* TablePrefix = "SETPOS_ROWS_";
  static constexpr const char* NameType = "CHAR(12)";
  static std::vector<std::string> Rows() { return {"1, 'one', 10", "2, 'two', 20", "3, 'three', 30"}; }
};

TEST_F(SetPosRows, UpdateChangesOneRowAndKeepsItInMemory) {
  EXPECT_EQ(Trim(Names[1]), "two");
  SetRow(1, 2, "changed", 99);
  ASSERT_EQ(SQLSetPos(*Cursor, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(Statuses[1], SQL_ROW_UPDATED);
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1 one 10", "2 changed 99", "3 three 30"}));
  // The row held by the cursor has the new values.
  ASSERT_EQ(SQLSetPos(*Cursor, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  SetRow(1, 0, "", 0);
  ASSERT_EQ(SQLSetPos(*Cursor, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(Ids[1], 2);
  EXPECT_EQ(Trim(Names[1]), "changed");
  EXPECT_EQ(Amounts[1], 99);
}

TEST_F(SetPosRows, IgnoredAndUnboundColumnsKeepTheirValues) {
  SetRow(0, 1, "renamed", 1234);
  AmountLengths[0] = SQL_COLUMN_IGNORE;
  ASSERT_EQ(SQLSetPos(*Cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(TableRows()[0], "1 renamed 10");

  // An unbound column is neither written to the table nor lost in memory.
  ASSERT_EQ(SQLBindCol(*Cursor, 3, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  SetRow(1, 2, "second", -5);
  ASSERT_EQ(SQLSetPos(*Cursor, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(TableRows()[1], "2 second 20");
  ASSERT_EQ(SQLBindCol(*Cursor, 3, SQL_C_SLONG, Amounts, sizeof Amounts[0], AmountLengths), SQL_SUCCESS);
  ASSERT_EQ(SQLSetPos(*Cursor, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(Amounts[1], 20);
  EXPECT_EQ(Trim(Names[1]), "second");
}

TEST_F(SetPosRows, DeleteRemovesTheRow) {
  ASSERT_EQ(SQLSetPos(*Cursor, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(Statuses[2], SQL_ROW_DELETED);
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1 one 10", "2 two 20"}));
  EXPECT_EQ(SQLSetPos(*Cursor, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
}

TEST_F(SetPosRows, AllRowsSkipTheRowsMarkedIgnored) {
  SQLUSMALLINT operations[RowsetSize] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(*Cursor, SQL_ATTR_ROW_OPERATION_PTR, operations, 0)));
  ASSERT_EQ(SQLSetPos(*Cursor, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"2 two 20"}));
  EXPECT_EQ(Statuses[0], SQL_ROW_DELETED);
  EXPECT_EQ(Statuses[2], SQL_ROW_DELETED);
}

TEST_F(SetPosRows, RefreshRestoresTheBoundBuffers) {
  SetRow(0, 0, "scribbled", -1);
  ASSERT_EQ(SQLSetPos(*Cursor, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(Ids[0], 1);
  EXPECT_EQ(Trim(Names[0]), "one");
  EXPECT_EQ(Amounts[0], 10);
}

TEST_F(SetPosRows, BulkAddInsertsEveryRowOfTheRowset) {
  SetRow(0, 10, "ten", 100);
  SetRow(1, 11, "eleven", 110);
  SetRow(2, 12, "twelve", 120);
  NameLengths[2] = SQL_NULL_DATA;
  ASSERT_EQ(SQLBulkOperations(*Cursor, SQL_ADD), SQL_SUCCESS) << Cursor->Diag();
  for (SQLUSMALLINT status : Statuses) EXPECT_EQ(status, SQL_ROW_ADDED);
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1 one 10", "2 two 20", "3 three 30", "10 ten 100",
                                                   "11 eleven 110", "12 <NULL> 120"}));
  EXPECT_EQ(SQLBulkOperations(*Cursor, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
  EXPECT_EQ(OdbcTest::FirstState(SQL_HANDLE_STMT, *Cursor), "HY092");
}

TEST_F(SetPosRows, AFailedSingleRowIsNotCommitted) {
  SetRow(1, 1, "duplicate key", 0);  // row 2 takes the key of row 1
  EXPECT_EQ(SQLSetPos(*Cursor, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(Statuses[1], SQL_ROW_ERROR);
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1 one 10", "2 two 20", "3 three 30"}));
}

// The same table with bookmarks on: column 0 bound, rows named by their
// bookmarks.
class BookmarkRows : public SetPosRows {
 protected:
  void SetUp() override {
    SetPosRows::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Bookmarks are set before the query runs.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLCloseCursor(*Cursor)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(*Cursor, SQL_ATTR_USE_BOOKMARKS,
                                             reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0)))
        << Cursor->Diag();
    ASSERT_TRUE(Cursor->Exec("SELECT ID, NAME, AMOUNT FROM " + Table + " ORDER BY ID"));
    ASSERT_EQ(SQLBindCol(*Cursor, 0, SQL_C_VARBOOKMARK, Bookmarks, sizeof Bookmarks[0], BookmarkLengths),
              SQL_SUCCESS)
        << Cursor->Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(*Cursor, SQL_FETCH_NEXT, 0))) << Cursor->Diag();
    ASSERT_EQ(Fetched, RowsetSize);
    for (SQLLEN length : BookmarkLengths) ASSERT_EQ(length, 8);
  }

  std::uint64_t Bookmarks[RowsetSize] = {};
  SQLLEN BookmarkLengths[RowsetSize] = {};
};

TEST_F(BookmarkRows, RowsAreFetchedUpdatedAndDeletedByBookmark) {
  const std::uint64_t first = Bookmarks[0], third = Bookmarks[2];
  EXPECT_NE(first, third);
  // Fetch: the third row into row 1, the first into row 2, none into row 3.
  Bookmarks[0] = third;
  Bookmarks[1] = first;
  Bookmarks[2] = 0;
  SetRow(0, 0, "", 0);
  SetRow(1, 0, "", 0);
  EXPECT_EQ(SQLBulkOperations(*Cursor, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(OdbcTest::FirstState(SQL_HANDLE_STMT, *Cursor), "01S01");
  EXPECT_EQ(Ids[0], 3);
  EXPECT_EQ(Ids[1], 1);
  EXPECT_EQ(Statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(Statuses[2], SQL_ROW_NOROW);
  EXPECT_EQ(Fetched, 2u);

  // Update the third row by its bookmark (the ignored rows name rows too:
  // a row is placed before it is looked at).
  Bookmarks[2] = first;
  SetRow(0, 3, "by bookmark", 33);
  SQLUSMALLINT operations[RowsetSize] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_IGNORE};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(*Cursor, SQL_ATTR_ROW_OPERATION_PTR, operations, 0)));
  ASSERT_EQ(SQLBulkOperations(*Cursor, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1 one 10", "2 two 20", "3 by bookmark 33"}));

  // Delete the first row by its bookmark.
  Bookmarks[0] = first;
  ASSERT_EQ(SQLBulkOperations(*Cursor, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"2 two 20", "3 by bookmark 33"}));
}

// A bulk update of one row that fails is an error, as SQLSetPos's is for
// the same row; of several rows, the others are changed and the call
// answers with information.
TEST_F(BookmarkRows, AFailedRowOfABulkUpdateFailsAOneRowCall) {
  const std::uint64_t second = Bookmarks[1], third = Bookmarks[2];
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(*Cursor, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0)));
  Bookmarks[0] = second;
  SetRow(0, 1, "duplicate", 0);  // the second row takes the key of the first
  EXPECT_EQ(SQLBulkOperations(*Cursor, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
  EXPECT_EQ(OdbcTest::FirstState(SQL_HANDLE_STMT, *Cursor), "23000") << Cursor->Diag();
  EXPECT_EQ(Statuses[0], SQL_ROW_ERROR);
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1 one 10", "2 two 20", "3 three 30"}));
  // The next call on the handle works.
  SetRow(0, 2, "second", 22);
  ASSERT_EQ(SQLBulkOperations(*Cursor, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1 one 10", "2 second 22", "3 three 30"}));

  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(*Cursor, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
  Bookmarks[0] = second;
  Bookmarks[1] = third;
  SetRow(0, 1, "duplicate", 0);
  SetRow(1, 3, "third", 33);
  EXPECT_EQ(SQLBulkOperations(*Cursor, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Statuses[0], SQL_ROW_ERROR);
  EXPECT_EQ(Statuses[1], SQL_ROW_UPDATED);
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1 one 10", "2 second 22", "3 third 33"}));
}

}  // namespace

}  // namespace odbc_set_pos_test
