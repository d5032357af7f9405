// Driver identity texts, the reserved-keyword list and JoinKeywords, and
// the three SQLGetFunctions tables compared bit for bit with the function
// ids the driver reports.
#include <gtest/gtest.h>

#include <set>

#include "driver/ODBC_Consts.h"

namespace {

// Checks the driver's identity texts, its reserved-word list and its function tables against
// expected values written out here. Two small info classes supply just a DBMS name and a version,
// and the base class builds the longer texts from them. Ids expands inclusive ranges into the set
// kCommon, and the tests that follow the ODBC 3 rules add further ids to a copy of it. Output
// buffers are filled with ones before GetFunctions runs, so an entry it leaves unwritten fails the
// comparison.
class TSpacedInfo : public TODBCDriverInfo {
 public:
  std::string GetDbmsName() const override { return "My DB Server-X 2"; }
  std::string GetVersion() const override { return "1.0"; }
};

class TFirebirdInfo : public TODBCDriverInfo {
 public:
  std::string GetDbmsName() const override { return "Firebird"; }
  std::string GetVersion() const override { return "3.6.1"; }
};

TEST(ODBCConsts, DriverInfoTexts) {
  const TFirebirdInfo firebird;
  EXPECT_EQ(firebird.GetProductText(), "ODBC Driver for Firebird");
  EXPECT_EQ(firebird.GetDescription(), "Brelix ODBC Driver for Firebird");
  EXPECT_EQ(firebird.GetShortDbmsName(), "firebird");
  const TSpacedInfo spaced;
  // The short name is lower-cased and loses its spaces, while the hyphen and the digit stay.
  EXPECT_EQ(spaced.GetShortDbmsName(), "mydbserver-x2");
}

TEST(ODBCConsts, ReservedKeywords) {
  const std::vector<std::string>& words = ODBC_Consts::ReservedKeywords();
  ASSERT_EQ(words.size(), 235u);
  EXPECT_EQ(words.front(), "ABSOLUTE");
  EXPECT_EQ(words[29], "CHARACTER");  // after CHAR_LENGTH: the list's own order
  EXPECT_EQ(words[75], "END-EXEC");
  EXPECT_EQ(words.back(), "ZONE");
  // A set drops duplicates, so an equal size proves that no word is listed twice.
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), 235u);

  std::string text = "stale";
  // The old text is replaced, not appended to. SELECT and ZONE drop out because they are in the
  // reserved list; the lower-case select stays, since the comparison is case-sensitive.
  ODBC_Consts::JoinKeywords({"ACTIVE", "SELECT", "select", "GDSCODE", "ZONE", "RECREATE"}, text);
  EXPECT_EQ(text, "ACTIVE,select,GDSCODE,RECREATE");
  ODBC_Consts::JoinKeywords({"SELECT"}, text);
  EXPECT_EQ(text, "");
}

// The function ids from a list of inclusive ranges.
std::set<unsigned> Ids(std::initializer_list<std::pair<unsigned, unsigned>> ranges) {
  std::set<unsigned> ids;
  for (const auto& range : ranges)
    for (unsigned id = range.first; id <= range.second; ++id) ids.insert(id);
  return ids;
}

const std::set<unsigned> kCommon = Ids({{4, 5},
                                        {7, 9},
                                        {11, 13},
                                        {16, 16},
                                        {18, 20},
                                        {24, 24},
                                        {40, 41},
                                        {43, 45},
                                        {47, 49},
                                        {52, 54},
                                        {56, 56},
                                        {58, 63},
                                        {65, 68},
                                        {70, 70},
                                        {72, 72}});

TEST(ODBCConsts, FunctionsBitmapOfODBC3) {
  std::set<unsigned> expected = kCommon;
  for (unsigned id : Ids({{6, 6}, {1001, 1012}, {1014, 1014}, {1016, 1021}})) expected.insert(id);
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  std::fill(std::begin(bitmap), std::end(bitmap), 0xFFFF);
  ODBC_Consts::GetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, bitmap);
  // Each id owns one bit, 16 to a word: id 1001 is bit 9 of word 62, as 62 * 16 + 9 = 1001.
  for (unsigned id = 0; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id)
    EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, id) == SQL_TRUE, expected.count(id) == 1) << id;
  EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLGETCURSORNAME), SQL_FALSE);
  EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLBINDPARAM), SQL_TRUE);
}

TEST(ODBCConsts, FunctionsArrayOfODBC2) {
  // The cursor-name functions answer IM001 and are not listed.
  std::set<unsigned> expected = kCommon;
  // This form uses a whole element per id, so ids from 100 up have no place in it. Id 6 is
  // expected to be false here although the ODBC 3 bitmap lists it.
  SQLUSMALLINT array[100];
  std::fill(std::begin(array), std::end(array), 0xFFFF);
  ODBC_Consts::GetFunctions(SQL_API_ALL_FUNCTIONS, array);
  for (unsigned id = 0; id < 100; ++id) EXPECT_EQ(array[id], expected.count(id) == 1 ? SQL_TRUE : SQL_FALSE) << id;
  EXPECT_EQ(array[SQL_API_SQLCOLATTRIBUTE], SQL_FALSE);
}

TEST(ODBCConsts, FunctionsOneAtATime) {
  std::set<unsigned> expected = kCommon;
  for (unsigned id : Ids({{6, 6}, {1001, 1012}, {1014, 1014}, {1016, 1021}})) expected.insert(id);
  for (unsigned id = 0; id < 1100; ++id) {
    // These two ids ask for a whole table, which would be written past the single variable used
    // here.
    if (id == SQL_API_ALL_FUNCTIONS || id == SQL_API_ODBC3_ALL_FUNCTIONS) continue;
    SQLUSMALLINT answer = 0xFFFF;
    ODBC_Consts::GetFunctions(static_cast<SQLUSMALLINT>(id), &answer);
    EXPECT_EQ(answer, expected.count(id) == 1 ? SQL_TRUE : SQL_FALSE) << id;
  }
  SQLUSMALLINT answer = 0xFFFF;
  ODBC_Consts::GetFunctions(SQL_API_SQLBROWSECONNECT, &answer);
  EXPECT_EQ(answer, SQL_FALSE);
}

}  // namespace
