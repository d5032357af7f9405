// Fixed answers of the Firebird driver: the SQL_DBMS_VER text of server
// versions (no part wraps), the reserved-word list and special characters,
// and the numeric SQLGetInfo table.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <sstream>
#include <vector>

#include "odbc_firebird/ODBC_FirebirdConsts.h"

using namespace ODBC_FirebirdConsts;

TEST(ODBCFirebirdConsts, DBMSVersionText) {
  struct TCase {
    const char* Server;
    const char* Expected;
  };
  const TCase cases[] = {
      {"3.0.7.33374", "03.00.0733374"},
      {"3.0.11.33703", "03.00.1133703"},
      {"2.5", "02.05.0000"},
      {"4.0", "04.00.0000"},
      {"5.0.1.1469", "05.00.011469"},
      // Build numbers beyond 16 bits keep their value.
      {"3.0.7.65536", "03.00.0765536"},
      {"3.0.7.70000", "03.00.0770000"},
      {"3.0.99999.1", "03.00.9999901"},
      // Parts that are no number count 0; missing parts are 0.
      {"", "00.00.0000"},
      {"x.1", "00.01.0000"},
      {"3.a.1", "03.00.0100"},
      // At most four parts.
      {"1.2.3.4.5", "01.02.0304"},
      // A text with parentheses is read inside them.
      {"WI-V3.0.7 (3.0.7.33374)", "03.00.0733374"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatDBMSVersion(c.Server), c.Expected) << c.Server;
}

TEST(ODBCFirebirdConsts, ReservedKeywordsAndSpecialCharacters) {
  std::vector<std::string> words;
  std::stringstream stream(ReservedKeywords());
  for (std::string word; std::getline(stream, word, ',');) words.push_back(word);
  ASSERT_EQ(words.size(), 344u);
  EXPECT_EQ(words.front(), "ABS");
  EXPECT_EQ(words[25], "BACKUP");
  EXPECT_EQ(words[237], "RDB$DB_KEY");
  EXPECT_EQ(words.back(), "YEARDAY");
  for (const std::string& word : words) {
    EXPECT_FALSE(word.empty());
    EXPECT_EQ(word.find(' '), std::string::npos) << word;
  }
  EXPECT_EQ(SpecialCharacters(), " !\"#%&'()*+,-.:;<=>?@\\`{|}~");
  EXPECT_EQ(SpecialCharacters().size(), 27u);
}

TEST(ODBCFirebirdConsts, NumericInfoTable) {
  struct TCase {
    std::uint16_t InfoType;
    std::uint32_t Value;
  };
  const TCase cases[] = {
      {SQL_IDENTIFIER_CASE, 1},          {SQL_MAX_COLUMN_NAME_LEN, 128},   {SQL_MAX_IDENTIFIER_LEN, 128},
      {SQL_MAX_CATALOG_NAME_LEN, 0},     {SQL_TXN_CAPABLE, 2},             {SQL_DROP_VIEW, 1},
      {SQL_NUMERIC_FUNCTIONS, 786175},   {SQL_STRING_FUNCTIONS, 31833},    {SQL_TIMEDATE_FUNCTIONS, 1974079},
      {SQL_ALTER_TABLE, 39403},          {SQL_MAX_COLUMNS_IN_TABLE, 16384},
      {SQL_MAX_STATEMENT_LEN, 65535},    {SQL_OJ_CAPABILITIES, 127},       {SQL_CREATE_TABLE, 15873},
      {SQL_SQL92_REVOKE, 32144},         {SQL_SQL92_STRING_FUNCTIONS, 206}, {SQL_CREATE_VIEW, 3},
  };
  for (const TCase& c : cases) {
    std::uint32_t value = 12345;
    ASSERT_TRUE(DbmsInfoValue(c.InfoType, value)) << c.InfoType;
    EXPECT_EQ(value, c.Value) << c.InfoType;
  }
  std::uint32_t value = 0;
  EXPECT_FALSE(DbmsInfoValue(SQL_CURSOR_COMMIT_BEHAVIOR, value));
  // The conversion answers are the escape processor's (its CONVERT
  // renderings), not this table's.
  EXPECT_FALSE(DbmsInfoValue(SQL_CONVERT_VARCHAR, value));
  EXPECT_FALSE(DbmsInfoValue(SQL_CONVERT_WVARCHAR, value));
}
