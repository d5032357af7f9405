// The fetch rules of a statement that stand on their own: the one table
// from converter statuses to SQLSTATEs, row statuses, when a stored value
// is copied without a converter, the fetch orientations and the signed and
// unsigned integer C types.
#include <gtest/gtest.h>

#include "driver/ODBC_Fetch.h"

using namespace ODBC_Fetch;

TEST(ODBCFetch, ConverterStatusesMapThroughOneTable) {
  const struct {
    TConvertStatus Status;
    TSQLState State;
  } cases[] = {
      {csSuccess, ssSuccess},
      {csBinaryTruncated, ss01004},
      {csStringTruncated, ss01004},
      {csDataTruncated, ss01S07},
      {csFractionTruncated, ss01S07},
      {csInvalidBinaryValue, ss07006},
      {csInvalidBlobValue, ss07006},
      {csInvalidDataMapping, ss07006},
      {csInvalidValueScale, ss22003},
      {csValueOverflow, ss22003},
      {csValueOutOfRange, ss22003},
      {csInvalidBooleanValue, ss22018},
      {csInvalidGUIDValue, ss22018},
      {csInvalidIntervalValue, ss22018},
      {csInvalidDateTimeValue, ss22007},
      {csInvalidSQLTimeStampValue, ss22007},
      {csInvalidIntegerValue, ss22018},
      {csInvalidNumericValue, ss22018},
      {csInvalidCharacterValue, ss22018},
  };
  static_assert(sizeof cases / sizeof cases[0] == ConvertStatusCount, "every status has a row");
  for (const auto& c : cases) EXPECT_EQ(ConvertStatusState(c.Status), c.State) << int(c.Status);
  // Truncations are warnings, the others errors.
  EXPECT_EQ(RowStatusOfState(ss01004), SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(RowStatusOfState(ss01S07), SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(RowStatusOfState(ss22002), SQL_ROW_ERROR);
  EXPECT_EQ(RowStatusOfState(ss07006), SQL_ROW_ERROR);
  EXPECT_EQ(RowStatusOfState(ssSuccess), SQL_ROW_SUCCESS);
}

TEST(ODBCFetch, DirectReadsNeedTheSameFormAndRoom) {
  const struct {
    TDataType Field;
    int Length;
    TDataType App;
    std::int64_t Capacity;
    bool Piecewise;
    bool Expected;
  } cases[] = {
      {dtString, 40, dtString, 40, false, true},        // fits with its terminator
      {dtString, 41, dtString, 40, false, false},       // may not fit: a converter reports truncation
      {dtString, 10, dtString, 40, true, false},        // pieces always convert
      {dtExtString, 10, dtString, 40, false, true},
      {dtWideString, 10, dtWideString, 10, false, true},
      {dtString, 10, dtWideString, 100, false, false},  // UTF-8 to UTF-16 converts
      {dtBytes, 8, dtBytes, 8, false, true},
      {dtVarBytes, 8, dtBytes, 8, false, false},        // only with fetching into buffers
      {dtInt32, 0, dtInt32, 4, true, true},
      {dtInt32, 0, dtInt64, 8, false, false},
      {dtInt32, 0, dtUInt32, 4, false, false},
      {dtBool, 0, dtInt16, 2, false, true},
      {dtFloat, 0, dtFloat, 8, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CanReadColumnDirectly(c.Field, c.Length, 0, c.App, c.Capacity, 0, 0, c.Piecewise, false), c.Expected)
        << int(c.Field) << " " << int(c.App) << " " << c.Length << "/" << c.Capacity;
  // Packed decimals only with the same precision and scale.
  EXPECT_TRUE(CanReadColumnDirectly(dtPackedDecimal, 18, 4, dtPackedDecimal, 19, 18, 4, false, false));
  EXPECT_FALSE(CanReadColumnDirectly(dtPackedDecimal, 18, 4, dtPackedDecimal, 19, 18, 2, false, false));
}

TEST(ODBCFetch, OrientationsAndIntegerTypes) {
  const struct {
    SQLSMALLINT Value;
    TFetchOrientation Orientation;
  } orientations[] = {{SQL_FETCH_NEXT, foNext},         {SQL_FETCH_FIRST, foFirst},
                      {SQL_FETCH_LAST, foLast},         {SQL_FETCH_PRIOR, foPrior},
                      {SQL_FETCH_ABSOLUTE, foAbsolute}, {SQL_FETCH_RELATIVE, foRelative},
                      {SQL_FETCH_BOOKMARK, foBookmark}};
  for (const auto& c : orientations) {
    TFetchOrientation mapped = foNext;
    EXPECT_TRUE(MapOrientation(c.Value, mapped));
    EXPECT_EQ(mapped, c.Orientation);
  }
  TFetchOrientation unused;
  EXPECT_FALSE(MapOrientation(7, unused));
  EXPECT_FALSE(MapOrientation(0, unused));

  EXPECT_EQ(AdjustIntegerCType(SQL_C_LONG, dtInt32), SQL_C_SLONG);
  EXPECT_EQ(AdjustIntegerCType(SQL_C_LONG, dtUInt32), SQL_C_ULONG);
  EXPECT_EQ(AdjustIntegerCType(SQL_C_SHORT, dtFloat), SQL_C_SSHORT);
  EXPECT_EQ(AdjustIntegerCType(SQL_C_TINYINT, dtUInt8), SQL_C_UTINYINT);
  EXPECT_EQ(AdjustIntegerCType(SQL_BIGINT, dtPackedDecimal), SQL_C_SBIGINT);
  EXPECT_EQ(AdjustIntegerCType(SQL_BIGINT, dtUInt64), SQL_C_UBIGINT);
  EXPECT_EQ(AdjustIntegerCType(SQL_C_LONG, dtString), SQL_C_LONG);
  EXPECT_EQ(AdjustIntegerCType(SQL_C_CHAR, dtInt32), SQL_C_CHAR);

  // Lengths: bytes for 8-bit text and binary data, twice the units for UTF-16.
  EXPECT_EQ(ReportedLength(dtString, 16, 0), 16);
  EXPECT_EQ(ReportedLength(dtWideString, 16, 0), 32);
  EXPECT_EQ(ReportedLength(dtBytes, 70000, 0), 70000);
  EXPECT_EQ(ReportedLength(dtInt32, 0, 4), 4);
}
