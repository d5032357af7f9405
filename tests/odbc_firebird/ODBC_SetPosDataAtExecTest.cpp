// Columns sent at execution for SQLSetPos and SQLBulkOperations, and
// SQL_ATTR_ROW_NUMBER, end to end through the unixODBC driver manager
// against the test server: a bound column whose length asks for data at
// execution makes the add or update wait (SQL_NEED_DATA) until SQLParamData
// and SQLPutData have supplied it, pieces are joined, SQLCancel abandons the
// operation without touching the table, and the row number follows fetches
// and positioning.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"
#include "tests/odbc_firebird/StaticRowsetFixture.h"

namespace {

using OdbcTest::TOdbcSession;
using OdbcTest::TOdbcStatement;

constexpr int TableRowCount = 8;

using OdbcTest::RunDDL;

// Answers SQL_ATTR_ROW_NUMBER; the return code goes to rc.
SQLULEN RowNumber(SQLHSTMT statement, SQLRETURN& rc) {
  SQLULEN number = 999;
  rc = SQLGetStmtAttr(statement, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr);
  return number;
}

// A keyed table of eight rows (1 "n1" 10 ... 8 "n8" 80), refilled before
// every test, and a static cursor over it with every column bound and the
// first rowset of three rows fetched.
class SetPosDataAtExec : public OdbcTest::TStaticRowsetTest<SetPosDataAtExec> {
 public:
  static constexpr const char* TablePrefix = "SPDAE_ROWS_";
  static constexpr const char* NameType = "VARCHAR(40)";
  static std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (int id = 1; id <= TableRowCount; ++id)
      rows.push_back(std::to_string(id) + ", 'n" + std::to_string(id) + "', " + std::to_string(id * 10));
    return rows;
  }

 protected:
  std::vector<std::string> OriginalRows() const {
    std::vector<std::string> rows;
    for (int id = 1; id <= TableRowCount; ++id)
      rows.push_back(std::to_string(id) + " n" + std::to_string(id) + " " + std::to_string(id * 10));
    return rows;
  }
  // SQLParamData must name the buffer expected.
  void ExpectNextItem(const void* expected) {
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(*Cursor, &token), SQL_NEED_DATA) << Cursor->Diag();
    EXPECT_EQ(token, expected);
  }
  void Put(const char* piece) {
    ASSERT_EQ(SQLPutData(*Cursor, const_cast<char*>(piece), static_cast<SQLLEN>(std::strlen(piece))), SQL_SUCCESS)
        << Cursor->Diag();
  }
  SQLRETURN LastParamData() {
    SQLPOINTER token = nullptr;
    return SQLParamData(*Cursor, &token);
  }
};

TEST_F(SetPosDataAtExec, BulkAddTakesColumnsInPieces) {
  // Rows 1 and 3 send their names at execution (both length forms), row 2
  // has it in its buffer.
  SetRow(0, 20, "", 200);
  SetRow(1, 21, "in buffer", 210);
  SetRow(2, 22, "", 220);
  NameLengths[0] = SQL_LEN_DATA_AT_EXEC(10);
  NameLengths[2] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBulkOperations(*Cursor, SQL_ADD), SQL_NEED_DATA) << Cursor->Diag();
  ExpectNextItem(Names[0]);
  Put("abcd");
  Put("efgh");
  Put("ij");
  ExpectNextItem(Names[2]);
  Put("xyz");
  ASSERT_EQ(LastParamData(), SQL_SUCCESS) << Cursor->Diag();
  for (SQLUSMALLINT status : Statuses) EXPECT_EQ(status, SQL_ROW_ADDED);
  std::vector<std::string> expected = OriginalRows();
  expected.insert(expected.end(), {"20 abcdefghij 200", "21 in buffer 210", "22 xyz 220"});
  EXPECT_EQ(TableRows(), expected);
  // The exchange is over.
  EXPECT_EQ(SQLPutData(*Cursor, const_cast<char*>("late"), 4), SQL_ERROR);
  EXPECT_EQ(OdbcTest::FirstState(SQL_HANDLE_STMT, *Cursor), "HY010");
}

TEST_F(SetPosDataAtExec, UpdateTakesAColumnAtExecution) {
  // The cursor stands on row 3; the update names row 2.
  ASSERT_EQ(SQLSetPos(*Cursor, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  SetRow(1, 2, "", 99);
  NameLengths[1] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLSetPos(*Cursor, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Cursor->Diag();
  ExpectNextItem(Names[1]);
  Put("new ");
  Put("name");
  ASSERT_EQ(LastParamData(), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(Statuses[1], SQL_ROW_UPDATED);
  std::vector<std::string> expected = OriginalRows();
  expected[1] = "2 new name 99";
  EXPECT_EQ(TableRows(), expected);
  // The row held by the cursor has the new value too.
  std::strcpy(Names[1], "scribbled");
  NameLengths[1] = 0;
  ASSERT_EQ(SQLSetPos(*Cursor, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_STREQ(Names[1], "new name");
  EXPECT_EQ(NameLengths[1], 8);
  EXPECT_EQ(Amounts[1], 99);
}

TEST_F(SetPosDataAtExec, CancelLeavesTheRowUntouched) {
  SetRow(0, 1, "", 77);
  NameLengths[0] = SQL_LEN_DATA_AT_EXEC(5);
  ASSERT_EQ(SQLSetPos(*Cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Cursor->Diag();
  ExpectNextItem(Names[0]);
  Put("abc");
  ASSERT_EQ(SQLCancel(*Cursor), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_EQ(TableRows(), OriginalRows());
  EXPECT_EQ(SQLPutData(*Cursor, const_cast<char*>("de"), 2), SQL_ERROR);
  // The cursor is usable again: the row still holds its stored values, and
  // an update without data at execution runs.
  ASSERT_EQ(SQLSetPos(*Cursor, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  EXPECT_STREQ(Names[0], "n1");
  EXPECT_EQ(Amounts[0], 10);
  SetRow(0, 1, "direct", 11);
  ASSERT_EQ(SQLSetPos(*Cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Cursor->Diag();
  std::vector<std::string> expected = OriginalRows();
  expected[0] = "1 direct 11";
  EXPECT_EQ(TableRows(), expected);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(*Cursor, SQL_FETCH_NEXT, 0))) << Cursor->Diag();
  EXPECT_EQ(Ids[0], 4);
}

TEST_F(SetPosDataAtExec, APieceOfNullDataMakesTheColumnNull) {
  SetRow(2, 3, "", 33);
  NameLengths[2] = SQL_LEN_DATA_AT_EXEC(0);
  ASSERT_EQ(SQLSetPos(*Cursor, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Cursor->Diag();
  ExpectNextItem(Names[2]);
  ASSERT_EQ(SQLPutData(*Cursor, nullptr, SQL_NULL_DATA), SQL_SUCCESS) << Cursor->Diag();
  ASSERT_EQ(LastParamData(), SQL_SUCCESS) << Cursor->Diag();
  std::vector<std::string> expected = OriginalRows();
  expected[2] = "3 <NULL> 33";
  EXPECT_EQ(TableRows(), expected);
}

TEST_F(SetPosDataAtExec, WideTextPiecesAreJoinedWithoutSplittingCharacters) {
  // The name column read and written as UTF-16; the pieces end between
  // characters outside ASCII ("é" U+00E9, "€" U+20AC).
  SQLWCHAR wide[RowsetSize][32] = {};
  SQLLEN wideLengths[RowsetSize] = {};
  ASSERT_EQ(SQLBindCol(*Cursor, 2, SQL_C_WCHAR, wide, sizeof wide[0], wideLengths), SQL_SUCCESS);
  SetRow(0, 1, "", 10);
  wideLengths[0] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLSetPos(*Cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Cursor->Diag();
  ExpectNextItem(wide[0]);
  SQLWCHAR first[] = {u'a', 0xE9};
  SQLWCHAR second[] = {0x20AC, u'z'};
  ASSERT_EQ(SQLPutData(*Cursor, first, sizeof first), SQL_SUCCESS) << Cursor->Diag();
  ASSERT_EQ(SQLPutData(*Cursor, second, sizeof second), SQL_SUCCESS) << Cursor->Diag();
  ASSERT_EQ(LastParamData(), SQL_SUCCESS) << Cursor->Diag();
  std::vector<std::string> expected = OriginalRows();
  expected[0] = "1 a\xC3\xA9\xE2\x82\xACz 10";
  EXPECT_EQ(TableRows(), expected);
}

TEST_F(SetPosDataAtExec, NarrowPiecesMaySplitAUtf8Character) {
  // "a\u00E9z" sent as "a" + the first byte of the character, then its
  // second byte + "z".
  SetRow(0, 1, "", 10);
  NameLengths[0] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLSetPos(*Cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Cursor->Diag();
  ExpectNextItem(Names[0]);
  ASSERT_EQ(SQLPutData(*Cursor, const_cast<char*>("a\xC3"), 2), SQL_SUCCESS) << Cursor->Diag();
  ASSERT_EQ(SQLPutData(*Cursor, const_cast<char*>("\xA9z"), 2), SQL_SUCCESS) << Cursor->Diag();
  ASSERT_EQ(LastParamData(), SQL_SUCCESS) << Cursor->Diag();
  std::vector<std::string> expected = OriginalRows();
  expected[0] = "1 a\xC3\xA9z 10";
  EXPECT_EQ(TableRows(), expected);
}

TEST_F(SetPosDataAtExec, WarningsOfEarlierItemsComeWithTheLastCall) {
  // The amounts of rows 1 and 2 as text at execution: "1.5" is cut to 1
  // (01S07) by the call that asks for row 2's; the warning comes with the
  // last call, naming its row.
  char amounts[RowsetSize][16] = {"", "", ""};
  SQLLEN amountLengths[RowsetSize] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, SQL_COLUMN_IGNORE};
  ASSERT_EQ(SQLBindCol(*Cursor, 3, SQL_C_CHAR, amounts, sizeof amounts[0], amountLengths), SQL_SUCCESS);
  SetRow(0, 1, "one", 0);
  SetRow(1, 2, "two", 0);
  SetRow(2, 3, "three", 0);
  ASSERT_EQ(SQLSetPos(*Cursor, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Cursor->Diag();
  ExpectNextItem(amounts[0]);
  Put("1.5");
  ExpectNextItem(amounts[1]);
  Put("2");
  ASSERT_EQ(LastParamData(), SQL_SUCCESS_WITH_INFO) << Cursor->Diag();
  EXPECT_EQ(OdbcTest::FirstState(SQL_HANDLE_STMT, *Cursor), "01S07");
  SQLLEN row = 0;
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, *Cursor, 1, SQL_DIAG_ROW_NUMBER, &row, SQL_IS_INTEGER, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(row, 1);
  std::vector<std::string> expected = OriginalRows();
  expected[0] = "1 one 1";
  expected[1] = "2 two 2";
  expected[2] = "3 three 30";
  EXPECT_EQ(TableRows(), expected);

  // Parameters alike: the first of two values at execution cut.
  TOdbcStatement insert(Session);
  SQLLEN lengths[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
  ASSERT_EQ(SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0,
                             reinterpret_cast<SQLPOINTER>(1), 0, &lengths[0]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0,
                             reinterpret_cast<SQLPOINTER>(2), 0, &lengths[1]),
            SQL_SUCCESS);
  const std::string sql = "INSERT INTO " + Table + " (ID, AMOUNT) VALUES (?, ?)";
  ASSERT_EQ(SQLExecDirect(insert, OdbcTest::Text(sql), SQL_NTS), SQL_NEED_DATA) << insert.Diag();
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(insert, &token), SQL_NEED_DATA) << insert.Diag();
  ASSERT_EQ(SQLPutData(insert, const_cast<char*>("9.75"), 4), SQL_SUCCESS) << insert.Diag();
  ASSERT_EQ(SQLParamData(insert, &token), SQL_NEED_DATA) << insert.Diag();
  ASSERT_EQ(SQLPutData(insert, const_cast<char*>("90"), 2), SQL_SUCCESS) << insert.Diag();
  ASSERT_EQ(SQLParamData(insert, &token), SQL_SUCCESS_WITH_INFO) << insert.Diag();
  EXPECT_EQ(OdbcTest::FirstState(SQL_HANDLE_STMT, insert), "01S07");
  expected.push_back("9 <NULL> 90");
  EXPECT_EQ(TableRows(), expected);
}

TEST_F(SetPosDataAtExec, RowNumberFollowsFetchesAndPositioning) {
  SQLRETURN rc = SQL_ERROR;
  EXPECT_EQ(RowNumber(*Cursor, rc), 1u);
  EXPECT_EQ(rc, SQL_SUCCESS) << Cursor->Diag();
  const struct {
    const char* Step;
    SQLSMALLINT Orientation;  // 0: SQLSetPos(Offset, SQL_POSITION)
    SQLLEN Offset;
    SQLULEN Expected;
  } steps[] = {
      {"absolute 5", SQL_FETCH_ABSOLUTE, 5, 5},  {"position 2", 0, 2, 6},
      {"position 3", 0, 3, 7},                   {"prior", SQL_FETCH_PRIOR, 0, 2},
      {"relative 2", SQL_FETCH_RELATIVE, 2, 4},  {"last", SQL_FETCH_LAST, 0, 6},
      {"first", SQL_FETCH_FIRST, 0, 1},          {"absolute -1", SQL_FETCH_ABSOLUTE, -1, 8},
  };
  for (const auto& step : steps) {
    if (step.Orientation == 0)
      ASSERT_EQ(SQLSetPos(*Cursor, static_cast<SQLSETPOSIROW>(step.Offset), SQL_POSITION, SQL_LOCK_NO_CHANGE),
                SQL_SUCCESS)
          << step.Step << ": " << Cursor->Diag();
    else
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(*Cursor, step.Orientation, step.Offset)))
          << step.Step << ": " << Cursor->Diag();
    EXPECT_EQ(RowNumber(*Cursor, rc), step.Expected) << step.Step;
    EXPECT_EQ(rc, SQL_SUCCESS) << step.Step;
  }
  // Past the end no row is current.
  ASSERT_EQ(SQLFetchScroll(*Cursor, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  RowNumber(*Cursor, rc);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(OdbcTest::FirstState(SQL_HANDLE_STMT, *Cursor), "24000");
}

TEST_F(SetPosDataAtExec, RowNumberOfAForwardOnlyCursorCountsEveryRow) {
  TOdbcStatement forward(Session);
  ASSERT_TRUE(forward.Exec("SELECT ID FROM " + Table + " ORDER BY ID"));
  SQLINTEGER id = 0;
  SQLLEN idLength = 0;
  ASSERT_EQ(SQLBindCol(forward, 1, SQL_C_SLONG, &id, sizeof id, &idLength), SQL_SUCCESS);
  for (int row = 1; row <= TableRowCount; ++row) {
    ASSERT_EQ(SQLFetch(forward), SQL_SUCCESS) << forward.Diag();
    SQLRETURN rc = SQL_ERROR;
    EXPECT_EQ(RowNumber(forward, rc), static_cast<SQLULEN>(row));
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(id, row);
  }
  EXPECT_EQ(SQLFetch(forward), SQL_NO_DATA);
}

}  // namespace
