// A static cursor's rows after positioned deletes, as an application meets
// them: every row reached by its bookmark, by absolute position from either
// end and by walking forwards, at rowsets of 1, 2 and 7 rows. The rowset
// decides how the driver keeps the rows (one to a block, two to a block,
// seven to a block), so deleted rows are freed with their block, freed
// inside a block that stays, or both, and the store either scans its
// blocks or searches an index of them. A deleted row's bookmark is refused
// (HY111) and the next call on the handle works; the rows left, in every
// order of reaching them, are the ones a fresh SELECT in the same
// transaction reads. The deletes are rolled back at the end.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/odbc_firebird/FetchSuiteFixture.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace scrollable_cursor_rows_test {

using namespace OdbcTest;

namespace {

constexpr const char* Table = "ODBC_SCROLL_ROWS";
constexpr int Rows = 60;

std::vector<std::string> Values() {
  std::vector<std::string> values;
  for (int id = 1; id <= Rows; ++id) values.push_back(std::to_string(id) + ", 'row " + std::to_string(id) + "'");
  return values;
}

// The row an absolute fetch starts its rowset at (1-based; 0 when it
// lands before the first row or after the last), for `rows` rows and a
// rowset of `rowset` rows.
std::int64_t AbsoluteStart(std::int64_t offset, std::int64_t rows, std::int64_t rowset) {
  if (offset > 0) return offset <= rows ? offset : 0;
  if (offset == 0) return 0;
  if (-offset <= rows) return rows + 1 + offset;
  return -offset <= rowset && rows > 0 ? 1 : 0;
}

class ScrollableCursorRows : public TFetchSuiteTest {
 protected:
  static void SetUpTestSuite() { MakeSuiteTable(Table, "ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20)", Values()); }
  static void TearDownTestSuite() { DropSuiteTable(Table); }

  // The IDs a fresh SELECT reads on the session (the database's answer).
  std::vector<SQLINTEGER> DatabaseIds() {
    std::vector<SQLINTEGER> ids;
    TOdbcStatement st(Session);
    EXPECT_TRUE(st.Exec(std::string("SELECT ID FROM ") + Table + " ORDER BY ID"));
    for (const auto& row : st.Rows()) ids.push_back(std::stoi(row.at(0)));
    return ids;
  }
};

// A static cursor with bookmarks over the table, ID and NAME bound for
// rowsets of Rowset rows.
struct TCursor {
  TCursor(TOdbcSession& session, SQLULEN rowset) : St(session), Rowset(rowset), Ids(rowset), Names(rowset * 24),
                                                   Marks(rowset), Statuses(rowset) {}

  ::testing::AssertionResult Open() {
    SQLSetStmtAttr(St, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    SQLSetStmtAttr(St, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
    SQLSetStmtAttr(St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(Rowset), 0);
    SQLSetStmtAttr(St, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0);
    SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, Statuses.data(), 0);
    SQLSetStmtAttr(St, SQL_ATTR_FETCH_BOOKMARK_PTR, &Wanted, 0);
    if (!St.Exec(std::string("SELECT ID, NAME FROM ") + Table + " ORDER BY ID"))
      return ::testing::AssertionFailure() << St.Diag();
    if (SQLBindCol(St, 0, SQL_C_VARBOOKMARK, Marks.data(), sizeof Marks[0], nullptr) != SQL_SUCCESS ||
        SQLBindCol(St, 1, SQL_C_SLONG, Ids.data(), sizeof Ids[0], nullptr) != SQL_SUCCESS ||
        SQLBindCol(St, 2, SQL_C_CHAR, Names.data(), 24, nullptr) != SQL_SUCCESS)
      return ::testing::AssertionFailure() << "bind: " << St.Diag();
    return ::testing::AssertionSuccess();
  }
  SQLRETURN Scroll(SQLSMALLINT orientation, SQLLEN offset = 0) { return SQLFetchScroll(St, orientation, offset); }
  SQLRETURN ByBookmark(std::uint64_t bookmark) {
    Wanted = bookmark;
    return Scroll(SQL_FETCH_BOOKMARK, 0);
  }
  // The IDs of the rowset just fetched, each checked against its name.
  std::vector<SQLINTEGER> RowsetIds() const {
    std::vector<SQLINTEGER> ids(Ids.begin(), Ids.begin() + static_cast<std::ptrdiff_t>(Fetched));
    for (SQLULEN i = 0; i < Fetched; ++i)
      EXPECT_EQ(std::string(&Names[i * 24]), "row " + std::to_string(Ids[i]));
    return ids;
  }

  TOdbcStatement St;
  SQLULEN Rowset;
  SQLULEN Fetched = 0;
  std::uint64_t Wanted = 0;
  std::vector<SQLINTEGER> Ids;
  std::vector<char> Names;
  std::vector<std::uint64_t> Marks;
  std::vector<SQLUSMALLINT> Statuses;
};

}  // namespace

TEST_F(ScrollableCursorRows, DeletedRowsAreRefusedAndTheRestReachedEveryWay) {
  // IDs deleted: both ends, a run in the middle, and single rows.
  const std::vector<SQLINTEGER> deleted = {1, 2, 3, 17, 29, 30, 31, 32, 33, 34, 35, 44, 58, 59, 60};
  for (const SQLULEN rowset : {1u, 2u, 7u}) {
    SCOPED_TRACE("rowset " + std::to_string(rowset));
    ASSERT_TRUE(Session.SetAutoCommit(false));
    TCursor cursor(Session, rowset);
    ASSERT_TRUE(cursor.Open());
    // The bookmark of every row, from a pass to the end.
    std::map<SQLINTEGER, std::uint64_t> bookmarks;
    for (SQLRETURN rc; (rc = cursor.Scroll(SQL_FETCH_NEXT)) != SQL_NO_DATA;) {
      ASSERT_EQ(rc, SQL_SUCCESS) << cursor.St.Diag();
      for (SQLULEN i = 0; i < cursor.Fetched; ++i) bookmarks[cursor.Ids[i]] = cursor.Marks[i];
    }
    ASSERT_EQ(bookmarks.size(), static_cast<std::size_t>(Rows));
    // Each deleted row reached by its bookmark and deleted in place.
    for (const SQLINTEGER id : deleted) {
      ASSERT_EQ(cursor.ByBookmark(bookmarks[id]), SQL_SUCCESS) << id << ": " << cursor.St.Diag();
      ASSERT_EQ(cursor.Ids[0], id);
      ASSERT_EQ(SQLSetPos(cursor.St, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << id << ": " << cursor.St.Diag();
    }
    const std::vector<SQLINTEGER> left = DatabaseIds();
    ASSERT_EQ(left.size(), static_cast<std::size_t>(Rows) - deleted.size());

    // By bookmark: a deleted row's is refused, and the next call on the
    // handle goes on as if the refused one had not been made.
    for (const auto& [id, bookmark] : bookmarks) {
      const bool gone = std::find(deleted.begin(), deleted.end(), id) != deleted.end();
      const SQLRETURN rc = cursor.ByBookmark(bookmark);
      if (gone) {
        EXPECT_EQ(rc, SQL_ERROR) << id;
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, cursor.St), "HY111") << id;
        continue;
      }
      ASSERT_EQ(rc, SQL_SUCCESS) << id << ": " << cursor.St.Diag();
      const auto at = std::find(left.begin(), left.end(), id);
      const std::vector<SQLINTEGER> expected(at, std::min(left.end(), at + static_cast<std::ptrdiff_t>(rowset)));
      EXPECT_EQ(cursor.RowsetIds(), expected) << id;
    }
    // Bookmarks that were never handed out.
    for (const std::uint64_t foreign : {std::uint64_t(0), std::uint64_t(Rows + 1), ~std::uint64_t(0)}) {
      EXPECT_EQ(cursor.ByBookmark(foreign), SQL_ERROR) << foreign;
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, cursor.St), "HY111") << foreign;
    }

    // Forwards from the first row.
    std::vector<SQLINTEGER> walked;
    for (SQLRETURN rc = cursor.Scroll(SQL_FETCH_FIRST); rc != SQL_NO_DATA; rc = cursor.Scroll(SQL_FETCH_NEXT)) {
      ASSERT_EQ(rc, SQL_SUCCESS) << cursor.St.Diag();
      for (const SQLINTEGER id : cursor.RowsetIds()) walked.push_back(id);
    }
    EXPECT_EQ(walked, left);

    // By absolute position from either end, past both ends, row after
    // row and jumping about.
    const std::int64_t count = static_cast<std::int64_t>(left.size());
    std::vector<std::int64_t> offsets;
    for (std::int64_t k = 1; k <= count; ++k) offsets.push_back(k);
    for (std::int64_t k = 1; k <= count; ++k) offsets.push_back(-k);
    const std::int64_t jumps[] = {count + 1, count + 7, -count - 1, -count - 2, -count - 7, 0, count, 1,
                                  -static_cast<std::int64_t>(rowset) - count, 5, -1};
    offsets.insert(offsets.end(), std::begin(jumps), std::end(jumps));
    for (const std::int64_t offset : offsets) {
      const std::int64_t start = AbsoluteStart(offset, count, static_cast<std::int64_t>(rowset));
      const SQLRETURN rc = cursor.Scroll(SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(offset));
      if (start == 0) {
        EXPECT_EQ(rc, SQL_NO_DATA) << offset;
        continue;
      }
      ASSERT_EQ(rc, SQL_SUCCESS) << offset << ": " << cursor.St.Diag();
      const auto from = left.begin() + (start - 1);
      const std::vector<SQLINTEGER> expected(from, std::min(left.end(), from + static_cast<std::ptrdiff_t>(rowset)));
      EXPECT_EQ(cursor.RowsetIds(), expected) << offset;
      // A relative step of one row from there.
      const SQLRETURN next = cursor.Scroll(SQL_FETCH_RELATIVE, 1);
      if (start == count) {
        EXPECT_EQ(next, SQL_NO_DATA) << offset;
      } else {
        ASSERT_EQ(next, SQL_SUCCESS) << offset << ": " << cursor.St.Diag();
        EXPECT_EQ(cursor.Ids[0], left[static_cast<std::size_t>(start)]) << offset;
      }
    }
    // Rows added after the deletes take the deleted rows' memory but not
    // their bookmarks: a deleted row's bookmark stays refused, and each
    // added row has a bookmark of its own that reaches it.
    for (SQLULEN i = 0; i < rowset; ++i) {
      cursor.Ids[i] = static_cast<SQLINTEGER>(1000 + i);
      std::snprintf(&cursor.Names[i * 24], 24, "row %d", cursor.Ids[i]);
    }
    ASSERT_EQ(SQLBulkOperations(cursor.St, SQL_ADD), SQL_SUCCESS) << cursor.St.Diag();
    const std::vector<std::uint64_t> added(cursor.Marks.begin(), cursor.Marks.end());
    for (SQLULEN i = 0; i < rowset; ++i) {
      for (const auto& kept : bookmarks) EXPECT_NE(added[i], kept.second) << "added row " << i;
      ASSERT_EQ(cursor.ByBookmark(added[i]), SQL_SUCCESS) << cursor.St.Diag();
      EXPECT_EQ(cursor.Ids[0], static_cast<SQLINTEGER>(1000 + i));
    }
    for (const SQLINTEGER id : deleted) {
      EXPECT_EQ(cursor.ByBookmark(bookmarks[id]), SQL_ERROR) << id;
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, cursor.St), "HY111") << id;
    }
    ASSERT_EQ(SQLCloseCursor(cursor.St), SQL_SUCCESS);
    ASSERT_TRUE(Session.EndTran(SQL_ROLLBACK));
    ASSERT_TRUE(Session.SetAutoCommit(true));
    EXPECT_EQ(DatabaseIds().size(), static_cast<std::size_t>(Rows)) << "the deletes were rolled back";
  }
}

// A bookmark of a cursor that was closed names no row of the next one.
TEST_F(ScrollableCursorRows, BookmarksOfAClosedCursorAreRefused) {
  for (const SQLULEN rowset : {1u, 7u}) {
    TCursor cursor(Session, rowset);
    ASSERT_TRUE(cursor.Open());
    ASSERT_EQ(cursor.Scroll(SQL_FETCH_LAST), SQL_SUCCESS) << cursor.St.Diag();
    const std::uint64_t last = cursor.Marks[cursor.Fetched - 1];
    ASSERT_EQ(SQLCloseCursor(cursor.St), SQL_SUCCESS);
    ASSERT_TRUE(cursor.St.Exec(std::string("SELECT ID, NAME FROM ") + Table + " WHERE ID <= 3 ORDER BY ID"));
    EXPECT_EQ(cursor.ByBookmark(last), SQL_ERROR) << rowset;
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, cursor.St), "HY111");
    ASSERT_EQ(cursor.Scroll(SQL_FETCH_NEXT), SQL_SUCCESS) << cursor.St.Diag();
    EXPECT_EQ(cursor.Ids[0], 1);
  }
}

// A forward-only cursor with bookmarks keeps only the rows it stands on: a
// bulk operation by the bookmark of a row it has passed is refused for that
// row (its memory is gone), and the handle stays usable.
TEST_F(ScrollableCursorRows, ForwardOnlyBulkOperationsRefusePassedRows) {
  TOdbcStatement st(Session);
  SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
  SQLUSMALLINT status = 0;
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
  ASSERT_TRUE(st.Exec(std::string("SELECT ID, NAME FROM ") + Table + " ORDER BY ID"));
  std::uint64_t mark = 0;
  SQLINTEGER id = 0;
  ASSERT_EQ(SQLBindCol(st, 0, SQL_C_VARBOOKMARK, &mark, sizeof mark, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st, 1, SQL_C_SLONG, &id, sizeof id, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
  const std::uint64_t first = mark;
  int rows = 1;
  while (SQLFetch(st) == SQL_SUCCESS) ++rows;
  ASSERT_EQ(rows, Rows);
  for (const SQLSMALLINT operation : {SQL_FETCH_BY_BOOKMARK, SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK}) {
    mark = first;
    id = -1;
    status = 0;
    const SQLRETURN rc = SQLBulkOperations(st, operation);
    EXPECT_TRUE(rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) << operation << " returned " << rc;
    EXPECT_EQ(status, SQL_ROW_ERROR) << operation;
    EXPECT_EQ(id, -1) << operation;
  }
  EXPECT_EQ(SQLCloseCursor(st), SQL_SUCCESS) << st.Diag();
  EXPECT_EQ(st.Scalar(std::string("SELECT COUNT(*) FROM ") + Table), std::to_string(Rows));
}

// Each row of a forward-only cursor with bookmarks has a bookmark of its
// own: the bookmark names the row's place in the driver's memory, which a
// forward-only cursor fills again with every row.
TEST_F(ScrollableCursorRows, KnownFault_ForwardOnlyCursorGivesEveryRowOneBookmark) {
  TOdbcStatement st(Session);
  SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
  ASSERT_TRUE(st.Exec(std::string("SELECT ID FROM ") + Table + " WHERE ID <= 3 ORDER BY ID"));
  std::uint64_t mark = 0;
  ASSERT_EQ(SQLBindCol(st, 0, SQL_C_VARBOOKMARK, &mark, sizeof mark, nullptr), SQL_SUCCESS);
  std::vector<std::uint64_t> marks;
  while (SQLFetch(st) == SQL_SUCCESS) marks.push_back(mark);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(std::set<std::uint64_t>(marks.begin(), marks.end()).size(), 3u)
      << "bookmarks " << marks[0] << ", " << marks[1] << ", " << marks[2];
}

}  // namespace scrollable_cursor_rows_test
