// The descriptor type tables, row by row: data-type codes to SQL and C
// types and back, fixed C-type sizes, the concise-type split and the
// date-time types by ODBC version. Expected values are the numeric codes
// of the tables, independent of the named constants the code uses.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "driver/ODBC_DataTypeMapping.h"
#include "rtl/Exceptions.h"

namespace {

using namespace ODBC_DataTypeMapping;

// Pins the conversions between internal data-type codes, SQL types and C types to literal numbers,
// so a changed constant cannot shift both sides of a comparison. The table tests walk their rows,
// then the 13 interval codes, which map by a fixed offset. The functions that take an SQL or C
// type also get a sweep over a wide range of codes: the rows already checked are collected in a
// set, and whatever is not in it must give the no-row answer. Unknown input is treated differently
// by direction: a data-type code without a row raises an exception, while an SQL or C type without
// one gives -1, or 0 for a size.
struct TToSQLCase {
  int DataType;
  int SubType;
  int Expected;  // under ODBC 3
};

TEST(ODBCDataTypeMapping, DataTypeToSQLTypeEveryRow) {
  // The sub-type decides some rows: 1 gives 12 by default but 1 with sub-type 5 or 6, and 28 gives
  // -3 but -2 with sub-type 27. A sub-type without a meaning for the code falls back to the
  // default, as 1 with sub-type 3 gives 12.
  const std::vector<TToSQLCase> cases = {
      {1, 0, 12},   {1, 5, 1},     {1, 6, 1},     {1, 3, 12},    {2, 0, 12},   {2, 5, 1},   {2, 6, 1},
      {3, 0, -9},   {3, 5, -8},    {3, 6, -8},    {4, 0, -9},    {4, 6, -8},   {4, 5, -8},  {5, 0, 1},
      {6, 0, -8},   {7, 0, -6},    {11, 0, -6},   {8, 0, 5},     {12, 0, 5},   {9, 0, 4},   {13, 0, 4},
      {10, 0, -5},  {14, 0, -5},   {15, 0, 7},    {16, 15, 7},   {16, 0, 8},   {16, 16, 8}, {17, 0, 8},
      {18, 0, 8},   {19, 0, 3},    {20, 0, 3},    {21, 0, 91},   {151, 0, 91}, {22, 0, 92}, {152, 0, 92},
      {23, 0, 93},  {24, 0, 93},   {25, 0, 93},   {26, 0, -7},   {156, 0, -7}, {27, 0, -2}, {28, 27, -2},
      {28, 0, -3},  {30, 27, -2},  {30, 0, -3},   {31, 0, -4},   {32, 0, -1},  {33, 0, -10},
      {39, 0, -11}, {155, 0, -11}, {153, 0, 2},   {154, 0, 3},
  };
  for (const TToSQLCase& c : cases)
    EXPECT_EQ(DataTypeToSQLType(c.DataType, c.SubType, SQL_OV_ODBC3), c.Expected)
        << "data type " << c.DataType << " sub-type " << c.SubType;
  // The offset is 59: data types 160 to 172 become SQL types 101 to 113.
  for (int interval = 0; interval < 13; ++interval)
    EXPECT_EQ(DataTypeToSQLType(160 + interval, 0, SQL_OV_ODBC3), 101 + interval);
}

TEST(ODBCDataTypeMapping, DateTimeSQLTypesFollowTheODBCVersion) {
  const struct {
    int DataType;
    int Odbc2;
    int Odbc3;
  } cases[] = {{21, 9, 91}, {151, 9, 91}, {22, 10, 92}, {152, 10, 92}, {23, 11, 93}, {24, 11, 93}, {25, 11, 93}};
  for (const auto& c : cases) {
    EXPECT_EQ(DataTypeToSQLType(c.DataType, 0, SQL_OV_ODBC2), c.Odbc2) << c.DataType;
    // Only the ODBC 2 version selects the old codes; other values, 0 included, give the ODBC 3
    // ones.
    for (std::int32_t version : {0, 3, 380}) EXPECT_EQ(DataTypeToSQLType(c.DataType, 0, version), c.Odbc3);
  }
  // The C types are always the ODBC 3 codes.
  EXPECT_EQ(DataTypeToCType(21, 0), 91);
  EXPECT_EQ(DataTypeToCType(23, 0), 93);
}

// Every code without a row, for both directions out of a data-type code.
std::vector<int> CodesWithoutRow() {
  // These sit in and around the gaps of the table: 29 lies between two valid codes, 157 to 159
  // come just before the intervals and 173 just after them.
  std::vector<int> codes = {0, 29, 157, 158, 159, 173, 200, 255, -1, 1000};
  for (int code = 34; code <= 38; ++code) codes.push_back(code);
  for (int code = 40; code <= 150; ++code) codes.push_back(code);
  return codes;
}

TEST(ODBCDataTypeMapping, CodesWithoutRowRaise) {
  for (int code : CodesWithoutRow()) {
    // Both functions must raise the same error, so each code is tried once with either of them.
    for (int which = 0; which < 2; ++which) {
      try {
        if (which == 0) {
          DataTypeToSQLType(code, 0, SQL_OV_ODBC3);
        } else {
          DataTypeToCType(code, 0);
        }
        ADD_FAILURE() << "no exception for " << code;
      } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Internal error: invalid internal data type");
      }
    }
  }
}

TEST(ODBCDataTypeMapping, DataTypeToCTypeEveryRow) {
  const std::vector<std::pair<int, int>> cases = {
      {1, 1},    {2, 1},    {5, 1},     {32, 1},    {3, -8},    {4, -8},    {6, -8},    {33, -8},
      {7, -26},  {8, -15},  {9, -16},   {10, -25},  {11, -28},  {12, -17},  {13, -18},  {14, -27},
      {15, 7},   {16, 8},   {17, 8},    {18, 8},    {19, 2},    {20, 2},    {153, 2},   {154, 2},
      {21, 91},  {151, 91}, {22, 92},   {152, 92},  {23, 93},   {24, 93},   {25, 93},   {26, -7},
      {156, -7}, {27, -2},  {28, -2},   {30, -2},   {31, -2},   {39, -11},  {155, -11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataTypeToCType(c.first, 0), c.second) << c.first;
    // Sub-type 15 turns data type 16 into SQL type 7, but its C type stays 8.
    EXPECT_EQ(DataTypeToCType(c.first, 15), c.second) << c.first << ": the sub-type is not used";
  }
  for (int interval = 0; interval < 13; ++interval) EXPECT_EQ(DataTypeToCType(160 + interval, 0), 101 + interval);
}

TEST(ODBCDataTypeMapping, SQLTypeToDataTypeEveryRow) {
  // This is no exact inverse of DataTypeToSQLType. SQL types 2 and 3 both give data type 20, which
  // goes back as 3, and 93 gives 24 although 23 and 25 also map to 93.
  const struct {
    int SQLType;
    int DataType;
    int SubType;
  } cases[] = {
      {1, 1, 5},   {12, 1, 0},  {-1, 32, 0}, {-8, 3, 6},  {-9, 3, 0},  {-10, 33, 0}, {2, 20, 0},  {3, 20, 0},
      {4, 9, 0},   {5, 8, 0},   {-6, 7, 0},  {-5, 10, 0}, {6, 16, 0},  {8, 16, 0},   {7, 15, 0},  {-7, 26, 0},
      {9, 21, 0},  {91, 21, 0}, {10, 22, 0}, {92, 22, 0}, {11, 24, 0}, {93, 24, 0},  {-2, 27, 0}, {-3, 28, 0},
      {-4, 31, 0}, {-11, 39, 0}, {0, 0, 0},
  };
  std::set<int> known;
  for (const auto& c : cases) {
    // The preset 99 is no valid answer, so a sub-type that the function fails to write is noticed.
    int subType = 99;
    EXPECT_EQ(SQLTypeToDataType(c.SQLType, subType), c.DataType) << c.SQLType;
    EXPECT_EQ(subType, c.SubType) << c.SQLType;
    known.insert(c.SQLType);
  }
  for (int interval = 0; interval < 13; ++interval) {
    int subType = 99;
    EXPECT_EQ(SQLTypeToDataType(101 + interval, subType), 160 + interval);
    EXPECT_EQ(subType, 0);
    known.insert(101 + interval);
  }
  // Everything else has no row: -1, sub-type 0, no exception.
  for (int code = -1100; code <= 300; ++code) {
    if (known.count(code) != 0) continue;
    int subType = 99;
    EXPECT_EQ(SQLTypeToDataType(code, subType), -1) << code;
    EXPECT_EQ(subType, 0);
  }
}

TEST(ODBCDataTypeMapping, CTypeToDataTypeEveryRow) {
  // Signed and unsigned variants can differ: 4 and -16 both give 9, but -18 gives 13. Dates give
  // 151 here, not the 21 that SQL types give. 99 has a row of its own with the answer 0, which is
  // not the -1 for unknown codes.
  const std::vector<std::pair<int, int>> cases = {
      {1, 1},     {-8, 3},    {2, 153},   {4, 9},     {-16, 9},  {5, 8},    {-15, 8},  {-6, 7},
      {-26, 7},   {-5, 10},   {-25, 10},  {-18, 13},  {-17, 12}, {-28, 11}, {-27, 14}, {7, 15},
      {8, 16},    {9, 151},   {91, 151},  {10, 152},  {92, 152}, {11, 24},  {93, 24},  {-7, 156},
      {-2, 27},   {-11, 155}, {99, 0},
  };
  std::set<int> known;
  for (const auto& c : cases) {
    EXPECT_EQ(CTypeToDataType(c.first), c.second) << c.first;
    known.insert(c.first);
  }
  for (int interval = 0; interval < 13; ++interval) {
    EXPECT_EQ(CTypeToDataType(101 + interval), 160 + interval);
    known.insert(101 + interval);
  }
  for (int code = -1100; code <= 300; ++code)
    if (known.count(code) == 0) {
      EXPECT_EQ(CTypeToDataType(code), -1) << code;
    }
}

TEST(ODBCDataTypeMapping, FixedCTypeSizes) {
  // Types without a fixed size, such as 1, -2 and -8, are left out on purpose; the sweep below
  // then requires 0 for them.
  const std::vector<std::pair<int, int>> cases = {
      {-28, 1}, {-26, 1}, {-7, 1}, {-6, 1}, {-17, 2}, {-15, 2}, {5, 2},  {-18, 4}, {-16, 4}, {4, 4},   {7, 4},
      {-27, 8}, {-25, 8}, {-5, 8}, {6, 8},  {8, 8},   {2, 19},  {3, 19}, {9, 6},   {10, 6},  {91, 6},  {92, 6},
      {11, 16}, {93, 16}, {-11, 16},
  };
  std::set<int> known;
  for (const auto& c : cases) {
    EXPECT_EQ(GetCTypeSize(c.first), c.second) << c.first;
    known.insert(c.first);
  }
  // The interval structure of the ODBC headers: 28 bytes on this platform.
  for (int interval = 101; interval <= 113; ++interval) {
    // The size is a 4-byte type, a 2-byte sign padded to 4, and a union whose largest member has
    // five 4-byte fields: 4 + 4 + 20 = 28.
    EXPECT_EQ(GetCTypeSize(interval), 28) << interval;
    known.insert(interval);
  }
  for (int code = -1100; code <= 300; ++code)
    if (known.count(code) == 0) {
      EXPECT_EQ(GetCTypeSize(code), 0) << code;
    }
}

TEST(ODBCDataTypeMapping, SplitConciseType) {
  // Old and new date-time codes split alike, so 9 and 91 both give type 9 with code 1. 90, 100 and
  // 114 lie just outside the converted ranges and must come back unchanged with a Null code.
  const struct {
    int Concise;
    int Type;
    int Code;  // -1: Null
  } cases[] = {{9, 9, 1},   {91, 9, 1},  {10, 9, 2},  {92, 9, 2},  {11, 9, 3},  {93, 9, 3}, {1, 1, -1},
               {12, 12, -1}, {-2, -2, -1}, {99, 99, -1}, {100, 100, -1}, {114, 114, -1}, {90, 90, -1}};
  for (const auto& c : cases) {
    Variant code;
    EXPECT_EQ(SplitConciseType(c.Concise, code), c.Type) << c.Concise;
    if (c.Code < 0) {
      EXPECT_TRUE(code.IsNull()) << c.Concise;
    } else {
      EXPECT_EQ(code.AsInteger(), c.Code) << c.Concise;
    }
  }
  for (int concise = 101; concise <= 113; ++concise) {
    Variant code;
    EXPECT_EQ(SplitConciseType(concise, code), 10);
    // For example, 107 splits into type 10 and code 7.
    EXPECT_EQ(code.AsInteger(), concise - 100);
  }
}

TEST(ODBCDataTypeMapping, VersionedDateTimeType) {
  // The conversion works both ways: 9 becomes 91 under ODBC 3, and 91 becomes 9 under ODBC 2. 94
  // and 101 check that neighbouring codes and intervals pass through.
  const struct {
    int Code;
    int Odbc2;
    int Odbc3;
  } cases[] = {{9, 9, 91},   {10, 10, 92}, {11, 11, 93}, {91, 9, 91}, {92, 10, 92}, {93, 11, 93},
               {1, 1, 1},    {12, 12, 12}, {8, 8, 8},    {94, 94, 94}, {12, 12, 12}, {101, 101, 101}};
  for (const auto& c : cases) {
    EXPECT_EQ(VersionedDateTimeType(c.Code, SQL_OV_ODBC2), c.Odbc2) << c.Code;
    EXPECT_EQ(VersionedDateTimeType(c.Code, SQL_OV_ODBC3), c.Odbc3) << c.Code;
    EXPECT_EQ(VersionedDateTimeType(c.Code, SQL_OV_ODBC3_80), c.Odbc3) << c.Code;
  }
}

TEST(ODBCDataTypeMapping, FixedStringSubTypeRoundTrips) {
  int subType = 0;
  EXPECT_EQ(SQLTypeToDataType(SQL_CHAR, subType), 1);
  EXPECT_EQ(subType, dtFixedString);
  // The sub-type has to travel with the data type: with sub-type 0, data type 1 would come back as
  // 12, the variable-length type.
  EXPECT_EQ(DataTypeToSQLType(1, subType, SQL_OV_ODBC3), SQL_CHAR);
  EXPECT_EQ(SQLTypeToDataType(SQL_WCHAR, subType), 3);
  EXPECT_EQ(subType, dtFixedWideString);
  EXPECT_EQ(DataTypeToSQLType(3, subType, SQL_OV_ODBC3), SQL_WCHAR);
}

}  // namespace
