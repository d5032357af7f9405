// Descriptor field access end to end, through the unixODBC driver manager
// against the test server: the IRD of a query read field by field and
// record by record, its refusals, and a result fetched through an explicit
// descriptor that was copied from the IRD and then given C types.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_descriptor_fields_test {

namespace {

using OdbcTest::TOdbcSession;
using OdbcTest::TOdbcStatement;

// RDB$DATABASE holds a single row, so the result is one row of constants. Both tests hard-code its
// two columns, their names and the values 42 and 'abc'.
constexpr const char* Query =
    "SELECT CAST(42 AS INTEGER) AS AMOUNT, CAST('abc' AS VARCHAR(10)) AS LABEL FROM RDB$DATABASE";

// Returns a descriptor that belongs to the statement, so callers must not free it. EXPECT is used
// because ASSERT cannot return from a function with a result.
SQLHDESC Descriptor(SQLHSTMT statement, SQLINTEGER attribute) {
  SQLHDESC handle = SQL_NULL_HDESC;
  EXPECT_EQ(SQLGetStmtAttr(statement, attribute, &handle, 0, nullptr), SQL_SUCCESS);
  return handle;
}

// Call it directly after the failing call: the next ODBC call on the same handle replaces its
// diagnostics.
std::string DescState(SQLHDESC handle) { return OdbcTest::FirstState(SQL_HANDLE_DESC, handle); }

TEST(DescriptorFieldsThroughTheDriverManager, TheIRDDescribesTheResult) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  // Fetched before anything is executed and used again afterwards: the handle stays the same while
  // execution fills in what it describes.
  SQLHDESC ird = Descriptor(statement, SQL_ATTR_IMP_ROW_DESC);
  SQLSMALLINT count = -1;
  EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(DescState(ird), "HY007") << "no statement yet";

  ASSERT_TRUE(statement.Exec(Query));
  ASSERT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  SQLSMALLINT type = 0;
  ASSERT_EQ(SQLGetDescField(ird, 1, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_INTEGER);
  char name[32] = {0};
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLGetDescField(ird, 2, SQL_DESC_NAME, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "LABEL");
  // The length leaves out the terminating null: LABEL gives 5.
  EXPECT_EQ(length, 5);
  SQLSMALLINT nameLength = 0, subType = -1, precision = -1, scale = -1, nullable = -1;
  SQLLEN octets = 0;
  // Reuses name and type, so AMOUNT replaces the LABEL left by the previous read.
  ASSERT_EQ(SQLGetDescRec(ird, 1, reinterpret_cast<SQLCHAR*>(name), sizeof name, &nameLength, &type, &subType,
                          &octets, &precision, &scale, &nullable),
            SQL_SUCCESS);
  EXPECT_STREQ(name, "AMOUNT");
  EXPECT_EQ(type, SQL_INTEGER);
  EXPECT_EQ(scale, 0);
  // Record 3 lies beyond the count of 2, which is reported as no data and not as an error.
  EXPECT_EQ(SQLGetDescRec(ird, 3, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_NO_DATA);

  // The IRD takes no field but its two pointers.
  EXPECT_EQ(SQLSetDescField(ird, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CHAR), 0), SQL_ERROR);
  EXPECT_EQ(DescState(ird), "HY016");
  SQLULEN processed = 0;
  // A header field, hence record 0. The address is kept for later fetches, so none may run once
  // processed is out of scope.
  EXPECT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
}

TEST(DescriptorFieldsThroughTheDriverManager, AResultFetchesThroughADescriptorCopiedFromTheIRD) {
  FIREBIRD_REQUIRE_SERVER();
  TOdbcSession session;
  ASSERT_TRUE(session.Connect());
  TOdbcStatement statement(session);
  ASSERT_TRUE(statement.Exec(Query));
  SQLHDESC ird = Descriptor(statement, SQL_ATTR_IMP_ROW_DESC);
  SQLHDESC rows = SQL_NULL_HDESC;
  // Allocated on the connection, not on a statement, so this test must free it itself.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, session.Dbc, &rows), SQL_SUCCESS);
  // Needs the executed statement: an IRD without one answers HY007, as the first test shows.
  ASSERT_EQ(SQLCopyDesc(ird, rows), SQL_SUCCESS) << OdbcTest::Diagnostics(SQL_HANDLE_DESC, rows);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLGetDescField(rows, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  SQLSMALLINT allocType = 0;
  ASSERT_EQ(SQLGetDescField(rows, 0, SQL_DESC_ALLOC_TYPE, &allocType, 0, nullptr), SQL_SUCCESS);
  // The allocation type is not copied: the IRD was allocated by the driver, but the target remains
  // a user descriptor.
  EXPECT_EQ(allocType, SQL_DESC_ALLOC_USER);
  // Copying the descriptor onto itself keeps it.
  ASSERT_EQ(SQLCopyDesc(rows, rows), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescField(rows, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);

  SQLINTEGER amount = 0;
  char label[16] = {0};
  SQLLEN amountIndicator = 0, labelLength = 0;
  // Sets type, length and pointers of record 1 in one call. The octet-length pointer can be null
  // because an integer has a fixed size.
  ASSERT_EQ(SQLSetDescRec(rows, 1, SQL_C_SLONG, 0, sizeof amount, 0, 0, &amount, nullptr, &amountIndicator),
            SQL_SUCCESS)
      << OdbcTest::Diagnostics(SQL_HANDLE_DESC, rows);
  ASSERT_EQ(SQLSetDescField(rows, 2, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(rows, 2, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(sizeof label), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(rows, 2, SQL_DESC_OCTET_LENGTH_PTR, &labelLength, 0), SQL_SUCCESS);
  // Length and indicator share one variable, the way SQLBindCol sets them up.
  ASSERT_EQ(SQLSetDescField(rows, 2, SQL_DESC_INDICATOR_PTR, &labelLength, 0), SQL_SUCCESS);
  // Set last, because changing a field such as the type or octet length afterwards would unbind
  // the record again.
  ASSERT_EQ(SQLSetDescField(rows, 2, SQL_DESC_DATA_PTR, label, 0), SQL_SUCCESS);
  // Replaces the statement's own row descriptor after execution but before the fetch, so SQLFetch
  // writes to amount and label.
  ASSERT_EQ(SQLSetStmtAttr(statement, SQL_ATTR_APP_ROW_DESC, rows, 0), SQL_SUCCESS) << statement.Diag();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(statement))) << statement.Diag();
  EXPECT_EQ(amount, 42);
  EXPECT_STREQ(label, "abc");
  EXPECT_EQ(labelLength, 3);
  SQLCloseCursor(statement);
  // Freed only after the cursor is closed; the statement then falls back to its own row
  // descriptor.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, rows), SQL_SUCCESS);
}

}  // namespace

}  // namespace odbc_descriptor_fields_test
